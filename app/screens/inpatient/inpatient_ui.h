// Small building blocks the inpatient page's cards share.
#pragma once

#include <QLabel>
#include <QString>

namespace inpatient {

// A label of record text: plain text, wrapped, with an optional object name and style.
inline QLabel* txt(const QString& text, const QString& name = {}, const QString& style = {}) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    if (!name.isEmpty())
        l->setObjectName(name);
    if (!style.isEmpty())
        l->setStyleSheet(style);
    return l;
}

} // namespace inpatient
