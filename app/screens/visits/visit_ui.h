#pragma once

#include "json.h"
#include "kit/flow_layout.h"
#include "kit/web_kit.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QList>
#include <QString>
#include <QVBoxLayout>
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
// A row of views that wraps onto further lines when the width runs out; null items are left
// out.
inline QWidget* flow(const QList<QWidget*>& items, int spacing = 6) {
    auto* w = new QWidget;
    auto* f = new FlowLayout(w, spacing, spacing);
    for (QWidget* i : items)
        if (i)
            f->addWidget(i);
    return w;
}
inline QLabel* bold(const QString& text, int px = 14, const QString& name = {}) {
    return plain(text, QStringLiteral("font-size:%1px;font-weight:600;").arg(px), name);
}
// A column of views; null items are left out.
inline QWidget* column(const QList<QWidget*>& items, int spacing = 4) {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(spacing);
    for (QWidget* i : items)
        if (i)
            v->addWidget(i);
    return w;
}
// The content in a rounded, bordered frame of its own name.
inline QFrame* framed(QWidget* content, const QString& bg, const QString& border,
                      const QString& name) {
    auto* f = new QFrame;
    f->setObjectName(name);
    f->setStyleSheet(QStringLiteral("QFrame#%1{background:%2;border:1px solid %3;"
                                    "border-radius:8px;}")
                         .arg(name, bg, border));
    auto* v = new QVBoxLayout(f);
    v->setContentsMargins(10, 8, 10, 8);
    v->addWidget(content);
    return f;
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
