/*
 * Builds the small widgets that the shift screens are put together from. Most functions return a
 * new widget without a parent, so it belongs to the caller until a layout or another widget takes
 * it in. Contents are made first and then wrapped: labels go into rows or columns, and those into
 * cards or tiles. Frames are styled through a selector on their object name, so the name must be
 * set before the style sheet is written.
 */
#include "screens/operations/shifts_ui.h"

#include "kit/layouts.h"
#include "kit/web_ui.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace shiftui {

// Plain text format makes markup in the data show as typed. An invalid colour adds no colour rule,
// so the label keeps the inherited one.
QLabel* text(const QString& t, int px, int weight, const QColor& color, const QString& name) {
    auto* l = new QLabel(t);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    QString css = QStringLiteral("font-size:%1px;font-weight:%2;").arg(px).arg(weight);
    if (color.isValid())
        css += QStringLiteral("color:%1;").arg(color.name());
    l->setStyleSheet(css);
    if (!name.isEmpty())
        l->setObjectName(name);
    return l;
}

QLabel* grey(const QString& t, int px, const QString& name) {
    return text(t, px, 400, Theme::muted, name);
}

// Null items are skipped, so a caller can list an optional part without testing for it.
QWidget* row(const QList<QWidget*>& items, int spacing, bool stretchAtEnd) {
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(spacing);
    for (QWidget* i : items) {
        if (!i)
            continue;
        // A short label beside others keeps its line; a wrapping one would give its width
        // to the row's stretch.
        if (auto* l = qobject_cast<QLabel*>(i); l && l->wordWrap() && l->text().size() <= 60)
            l->setWordWrap(false);
        h->addWidget(i);
    }
    if (stretchAtEnd)
        h->addStretch(1);
    return w;
}

// Each item gets the same stretch of 1, so spare width is shared evenly; unlike in row, labels
// keep their wrapping.
QWidget* equalRow(const QList<QWidget*>& items, int spacing) {
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(spacing);
    for (QWidget* i : items)
        if (i)
            h->addWidget(i, 1);
    return w;
}

QFrame* card(QWidget* content) {
    return webCard(content, 14);
}

QWidget* column(const QList<QWidget*>& items, int spacing) {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(spacing);
    for (QWidget* i : items) {
        if (!i)
            continue;
        // The same limit as in row: a label of 60 characters stays on one line, one of 61 still
        // wraps.
        if (auto* l = qobject_cast<QLabel*>(i); l && l->wordWrap() && l->text().size() <= 60)
            l->setWordWrap(false);
        v->addWidget(i);
    }
    return w;
}

QFrame* cardBox(QWidget* content, const QString& name) {
    auto* f = new QFrame;
    f->setObjectName(name.isEmpty() ? QStringLiteral("shiftCard") : name);
    // The selector names this one frame. A bare QFrame rule would also reach the labels inside,
    // since QLabel is a QFrame, and draw a border around each.
    f->setStyleSheet(QStringLiteral("QFrame#%1{background:#FFFFFF;border:1px solid #D3DEEF;"
                                    "border-radius:10px;}")
                         .arg(f->objectName()));
    auto* v = new QVBoxLayout(f);
    v->setContentsMargins(14, 14, 14, 14);
    v->addWidget(content);
    return f;
}

QFrame* tinted(QWidget* content, const QColor& color, const QString& name) {
    auto* f = new QFrame;
    f->setObjectName(name.isEmpty() ? QStringLiteral("shiftTile") : name);
    QColor light = color;
    // An alpha of 28 out of 255 is about 11 percent, so a strong colour becomes a pale background
    // while the content keeps its own colours.
    light.setAlpha(28);
    f->setStyleSheet(QStringLiteral("QFrame#%1{background:rgba(%2,%3,%4,%5);border-radius:8px;}")
                         .arg(f->objectName())
                         .arg(light.red())
                         .arg(light.green())
                         .arg(light.blue())
                         .arg(light.alpha()));
    auto* v = new QVBoxLayout(f);
    v->setContentsMargins(12, 10, 12, 10);
    v->addWidget(content);
    return f;
}

QWidget* bar(double fill, const QColor& color, const QString& name) {
    auto* track = new QFrame;
    track->setObjectName(name.isEmpty() ? QStringLiteral("coverageBar") : name);
    track->setFixedHeight(6);
    // Keeps the exact share readable on the widget; the drawing below uses the stretch factors
    // instead.
    track->setProperty("fill", fill);
    track->setStyleSheet(QStringLiteral("QFrame#%1{background:#E5E7EB;border-radius:3px;}")
                             .arg(track->objectName()));
    auto* h = new QHBoxLayout(track);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    auto* part = new QFrame;
    part->setStyleSheet(QStringLiteral("background:%1;border-radius:3px;").arg(color.name()));
    // Stretch factors are whole numbers, so the share is counted in thousandths: 0.75 gives 750
    // for the coloured part and 250 for the rest. The fill must lie between 0 and 1, as
    // coverageBar returns it.
    const int filled = static_cast<int>(fill * 1000);
    h->addWidget(part, filled);
    if (filled < 1000)
        h->addStretch(1000 - filled);
    // A stretch of 0 does not by itself take a widget out of the layout, so the empty part is
    // hidden.
    if (filled == 0)
        part->hide();
    return track;
}

// Call it once per screen, because a widget holds only one layout. Callers fill the returned inner
// layout; the stretch after it lies outside, so emptying and refilling the body leaves the content
// pushed to the top.
QVBoxLayout* scrollPage(QWidget* screen) {
    auto* outer = new QVBoxLayout(screen);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* area = new QScrollArea;
    area->setObjectName(QStringLiteral("shiftScroll"));
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget;
    auto* v = new QVBoxLayout(inner);
    v->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    v->setSpacing(10);
    area->setWidget(inner);
    outer->addWidget(area);
    auto* body = new QVBoxLayout;
    body->setSpacing(10);
    v->addLayout(body);
    v->addStretch(1);
    return body;
}

void clear(QLayout* layout) {
    clearLayout(layout);
}

// A widget, not a layout stretch, so it can stand between others in the list given to row and push
// them apart.
QWidget* spacer() {
    auto* w = new QWidget;
    w->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return w;
}

} // namespace shiftui
