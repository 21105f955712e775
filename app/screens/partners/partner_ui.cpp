/*
 * Builds the small widgets the partner screens are put together from: styled labels, layout
 * containers and a tick box. The three label builders share one helper, while the containers take
 * finished widgets and make their layout the owner's child. Nothing is kept between calls. A
 * result has no parent yet, so the caller must place it in a layout or delete it.
 */
#include "screens/partners/partner_ui.h"

#include "kit/flow_layout.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace partners {

namespace {
QLabel* label(const QString& text, const QString& style, const QString& name) {
    auto* l = new QLabel(text);
    // Plain text keeps names and notes that contain markup characters readable as typed, where
    // QLabel would otherwise guess at rich text.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setStyleSheet(style);
    if (!name.isEmpty())
        l->setObjectName(name);
    return l;
}
} // namespace

QLabel* grey(const QString& text, const QString& name) {
    return label(text, QStringLiteral("color:#64748B;font-size:12px;"), name);
}

QLabel* strong(const QString& text, int px, const QString& name) {
    return label(text, QStringLiteral("font-weight:600;font-size:%1px;").arg(px), name);
}

QLabel* coloured(const QString& text, const QString& color, const QString& name) {
    return label(text, QStringLiteral("color:%1;font-size:13px;").arg(color), name);
}

QWidget* row(const QList<QWidget*>& items, bool stretchAtEnd) {
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    for (QWidget* item : items)
        if (item)
            h->addWidget(item);
    if (stretchAtEnd)
        h->addStretch(1);
    return w;
}

QWidget* wrap(const QList<QWidget*>& items) {
    auto* w = new QWidget;
    auto* flow = new FlowLayout(w, 6, 6);
    flow->setContentsMargins(0, 0, 0, 0);
    for (QWidget* item : items)
        if (item)
            flow->addWidget(item);
    return w;
}

// Neither side may be null here, unlike the list builders, which skip nulls.
QWidget* spread(QWidget* left, QWidget* right) {
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(left, 1);
    // A wrapping label would give up its width to the stretched left side and break into several
    // lines.
    if (auto* label = qobject_cast<QLabel*>(right))
        label->setWordWrap(false);
    h->addWidget(right);
    return w;
}

QWidget* column(const QList<QWidget*>& items, int spacing) {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(spacing);
    for (QWidget* item : items)
        if (item)
            v->addWidget(item);
    return w;
}

QWidget* box(const QList<QWidget*>& items, const QString& name, const QString& background) {
    auto* frame = new QFrame;
    const QString id = name.isEmpty() ? QStringLiteral("partnerBox") : name;
    frame->setObjectName(id);
    // The selector names this one frame. QLabel is itself a QFrame, so a bare QFrame rule would
    // draw the border around each label inside.
    frame->setStyleSheet(
        QStringLiteral("QFrame#%1{background:%2;border:1px solid #E2E8F0;border-radius:8px;}")
            .arg(id, background));
    auto* v = new QVBoxLayout(frame);
    v->setContentsMargins(12, 10, 12, 10);
    v->setSpacing(4);
    for (QWidget* item : items)
        if (item)
            v->addWidget(item);
    return frame;
}

QCheckBox* tick(const QString& text, bool checked, const QString& name) {
    auto* c = new QCheckBox(text);
    // Set before the caller can connect to toggled, so the starting state triggers no handler.
    c->setChecked(checked);
    if (!name.isEmpty())
        c->setObjectName(name);
    return c;
}

} // namespace partners
