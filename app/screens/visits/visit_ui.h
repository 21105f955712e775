#pragma once

#include "json.h"
#include "kit/web_kit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QList>
#include <QString>
#include <QWidget>

// Small layout helpers of the visit screens. Every text goes in as plain text.
namespace visit_ui {

inline QLabel* plain(const QString& text, const QString& style = {}, const QString& name = {}) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    if (!style.isEmpty())
        l->setStyleSheet(style);
    if (!name.isEmpty())
        l->setObjectName(name);
    return l;
}
inline QLabel* grey(const QString& text, const QString& name = {}) {
    return plain(text, QStringLiteral("color:#64748B;font-size:12px;"), name);
}
// A row of views; a null item stands for a stretch.
inline QWidget* line(const QList<QWidget*>& items, int spacing = 8) {
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(spacing);
    for (QWidget* i : items)
        if (i)
            h->addWidget(i);
        else
            h->addStretch();
    return w;
}
template <class W> W* named(W* w, const QString& name) {
    w->setObjectName(name);
    return w;
}
// The key holds something other than null or an empty text.
inline bool present(const Json& record, const char* key) {
    const Json& v = jv(record, key);
    return !v.is_null() && !(v.is_string() && v.get<std::string>().empty());
}

} // namespace visit_ui
