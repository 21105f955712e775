#include "kit/placeholder_screen.h"

#include "kit/web_ui.h"
#include "theme.h"

#include <QLabel>
#include <QLayout>
#include <QVBoxLayout>

PlaceholderScreen::PlaceholderScreen(QString screen, QString title, QWidget* parent)
    : QWidget(parent), _screen(std::move(screen)) {
    setObjectName(QStringLiteral("placeholderScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    if (!title.isEmpty())
        column->addWidget(pageHeader(title));
    auto* text = new QLabel(title.isEmpty() ? QStringLiteral("This page is not available yet.")
                                            : title + QStringLiteral(" is not available yet."));
    text->setObjectName(QStringLiteral("placeholderText"));
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignCenter);
    text->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::muted.name()));
    column->addWidget(text, 1);
}

void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            clearLayout(inner);
            delete inner;
            continue;
        }
        delete item;
    }
}
