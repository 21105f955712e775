#pragma once

#include "json.h"

#include <QColor>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

// Small layout helpers of the patient, appointment and provider screens. Every text goes in
// as plain text.
namespace pui {

inline QLabel* text(const QString& value, const QString& style = {}, const QString& name = {}) {
    auto* label = new QLabel(value);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (!style.isEmpty())
        label->setStyleSheet(style);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}
inline QLabel* grey(const QString& value, int px = 12, const QString& name = {}) {
    return text(value, QStringLiteral("color:#64748B;font-size:%1px;").arg(px), name);
}
inline QLabel* bold(const QString& value, int px = 14, int weight = 600, const QString& name = {}) {
    return text(value, QStringLiteral("font-size:%1px;font-weight:%2;").arg(px).arg(weight), name);
}

// Empties a layout, deleting its widgets and nested layouts.
inline void clear(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        else if (QLayout* inner = item->layout())
            clear(inner);
        delete item;
    }
}

inline QWidget* row(std::initializer_list<QWidget*> items, int spacing = 8, bool stretch = true) {
    auto* box = new QWidget;
    auto* h = new QHBoxLayout(box);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(spacing);
    for (QWidget* w : items)
        if (w)
            h->addWidget(w);
    if (stretch)
        h->addStretch();
    return box;
}

inline QWidget* column(std::initializer_list<QWidget*> items, int spacing = 4) {
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(spacing);
    for (QWidget* w : items)
        if (w)
            v->addWidget(w);
    return box;
}

// A box with a background, a border and rounded corners around its content.
inline QFrame* box(QWidget* content, const QColor& bg, const QColor& border, int padding = 12,
                   const QString& name = {}) {
    auto* frame = new QFrame;
    if (!name.isEmpty())
        frame->setObjectName(name);
    const QString id = name.isEmpty() ? QStringLiteral("puiBox") : name;
    if (name.isEmpty())
        frame->setObjectName(id);
    frame->setStyleSheet(
        QStringLiteral("QFrame#%1{background:%2;border:1px solid %3;border-radius:8px;}")
            .arg(id, bg.name(), border.name()));
    auto* v = new QVBoxLayout(frame);
    v->setContentsMargins(padding, padding, padding, padding);
    v->addWidget(content);
    return frame;
}

inline QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color:#D3DEEF;"));
    return line;
}

// "M" Male, "F" Female, any other recorded value Other; empty when none is recorded.
inline QString sexLabel(const QString& code) {
    const QString c = code.trimmed();
    if (c.isEmpty())
        return {};
    if (c.compare(QLatin1String("M"), Qt::CaseInsensitive) == 0 ||
        c.compare(QLatin1String("Male"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Male");
    if (c.compare(QLatin1String("F"), Qt::CaseInsensitive) == 0 ||
        c.compare(QLatin1String("Female"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Female");
    return QStringLiteral("Other");
}

inline QString underscoresToSpaces(QString t) {
    return t.replace(QLatin1Char('_'), QLatin1Char(' '));
}

} // namespace pui
