#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QLayout>
#include <QPalette>
#include <QVBoxLayout>
#include <QWidget>

#include "kit/await.h"
#include "kit/web_kit.h"

#include <QCoro/QCoroTask>

namespace billing_ui {

// Empties a region that is rebuilt from state: its widgets leave the window at once (so no
// stale copy is found or shown) and are deleted once their own signals have returned.
inline void clear(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        } else if (QLayout* inner = item->layout())
            clear(inner);
        delete item;
    }
}

// A question in the kit's dialog; true only when its action is pressed.
inline QCoro::Task<bool> confirm(WebKit& kit, QString title, QString message, QString okLabel,
                                 bool destructive = false) {
    DialogBuilder build = [message](std::function<void()>) -> QWidget* {
        auto* text = new QLabel(message);
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        return text;
    };
    DialogOptions options{.destructive = destructive};
    co_return co_await confirmed(kit, std::move(title), std::move(build), std::move(okLabel),
                                 std::move(options));
}

// A plain-text label styled by its font and palette, not a style sheet: pages that draw many
// rows at once stay quick.
inline QLabel* label(const QString& text, int px = 13, int weight = 400,
                     const QColor& colour = QColor(0x0F, 0x17, 0x2A), const QString& name = {}) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    QFont f = l->font();
    f.setPixelSize(px);
    f.setWeight(static_cast<QFont::Weight>(weight));
    l->setFont(f);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, colour);
    l->setPalette(pal);
    if (!name.isEmpty())
        l->setObjectName(name);
    return l;
}

} // namespace billing_ui
