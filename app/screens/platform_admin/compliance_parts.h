#pragma once

#include "kit/common.h"
#include "kit/web_kit.h"
#include "screens/platform_admin/platform_context.h"

#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

// Small widget helpers the compliance dialogs share; record texts show as plain text.
namespace PlatformMore::parts {

inline QPushButton* named(QPushButton* b, const QString& name) {
    b->setObjectName(name);
    return b;
}
inline QLabel* plainLabel(const QString& text, const QString& style = {}) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    if (!style.isEmpty())
        l->setStyleSheet(style);
    return l;
}
inline QLabel* greyNote(const QString& text) {
    return plainLabel(text, QStringLiteral("color:#6B7280;font-size:12px;"));
}
// Each code labelled by friendlyText.
inline Options labelled(const QStringList& values) {
    Options out;
    for (const QString& v : values)
        out.append({v, friendlyText(Json(v.toStdString()))});
    return out;
}
inline QWidget* column(QWidget* box, int spacing = 10) {
    auto* c = new QVBoxLayout(box);
    c->setContentsMargins(0, 0, 0, 0);
    c->setSpacing(spacing);
    return box;
}
inline void add(QWidget* box, QWidget* w) {
    box->layout()->addWidget(w);
}
inline QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color:#E5E7EB;"));
    return line;
}
// A framed box with rounded corners around a column of its own.
inline QFrame* borderedBox(const QString& name, const QString& background = {}) {
    auto* frame = new QFrame;
    frame->setObjectName(name);
    frame->setStyleSheet(QStringLiteral("QFrame#%1{border:1px solid #D3DEEF;border-radius:6px;%2}")
                             .arg(name, background.isEmpty()
                                            ? QString()
                                            : QStringLiteral("background:%1;").arg(background)));
    auto* l = new QVBoxLayout(frame);
    l->setContentsMargins(10, 8, 10, 8);
    l->setSpacing(6);
    return frame;
}
// The edit inside a field() box, named so suites and focus find it again.
template <typename Edit> QWidget* nameEdit(QWidget* fieldBox, const QString& name) {
    if (auto* e = fieldBox->findChild<Edit*>())
        e->setObjectName(name);
    return fieldBox;
}

} // namespace PlatformMore::parts
