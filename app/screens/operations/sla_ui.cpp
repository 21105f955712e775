/*
 * Builds plain Qt widgets with one look for the operations pages: labels, rows, columns, check-box
 * switches and a thin bar. Each function returns a new widget without a parent, and the caller
 * hands it over by adding it to a layout. row() and column() do this for their children, so nested
 * calls form one tree that is freed with its outermost widget.
 */
#include "screens/operations/sla_ui.h"

#include "kit/web_ui.h"
#include "theme.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace opsui {

QVBoxLayout* scrollPage(QWidget* screen, int margin) {
    // The leading :: selects the global function of the same name rather than this one.
    auto* body = ::scrollPage(screen, margin);
    body->setSpacing(12);
    return body;
}

QLabel* text(const QString& text, int px, int weight, QColor color, const QString& name) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    // Wrapping is on by default; a caller that needs a single line turns it off on the returned
    // label.
    l->setWordWrap(true);
    QFont f = l->font();
    f.setPixelSize(px);
    f.setWeight(QFont::Weight(weight));
    l->setFont(f);
    // The default QColor() is invalid and means no style sheet, so the label keeps the inherited
    // colour.
    if (color.isValid())
        l->setStyleSheet(QStringLiteral("color:%1;").arg(color.name()));
    if (!name.isEmpty())
        l->setObjectName(name);
    return l;
}

QLabel* grey(const QString& t, int px, const QString& name) {
    return text(t, px, 400, Theme::muted, name);
}

QWidget* row(const QList<QWidget*>& widgets, int spacing, int stretch) {
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(spacing);
    // Null entries are skipped but still counted, so stretch refers to the position in the list as
    // passed.
    for (int i = 0; i < widgets.size(); ++i)
        if (widgets[i])
            h->addWidget(widgets[i], i == stretch ? 1 : 0);
    // With no stretching widget, the spare width goes to the end and the widgets stay packed at
    // the left.
    if (stretch < 0)
        h->addStretch();
    return w;
}

QWidget* column(const QList<QWidget*>& widgets, int spacing) {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(spacing);
    for (QWidget* child : widgets)
        if (child)
            v->addWidget(child);
    return w;
}

QCheckBox* toggle(bool on, const QString& name, std::function<void(bool)> onToggled,
                  const QString& label) {
    auto* box = new QCheckBox(label);
    box->setObjectName(name);
    // Set before connecting, so onToggled hears later changes and not the initial state.
    box->setChecked(on);
    box->setCursor(Qt::PointingHandCursor);
    if (onToggled)
        QObject::connect(box, &QCheckBox::toggled, box, std::move(onToggled));
    return box;
}

namespace {
class Bar : public QWidget {
public:
    // Values outside the range are clamped: 1.4 draws a full bar and -0.2 an empty one.
    Bar(double value, QColor color, int height)
        : _value(std::clamp(value, 0.0, 1.0)), _color(std::move(color)) {
        setFixedHeight(height);
        setMinimumWidth(40);
        // Makes the clamped value readable from outside through property("value").
        setProperty("value", _value);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const qreal r = height() / 2.0;
        p.setBrush(QColor(0xE5, 0xE7, 0xEB));
        p.drawRoundedRect(rect(), r, r);
        if (_value > 0) {
            p.setBrush(_color);
            // The fill is a share of the current width: 0.25 on a bar 200 pixels wide paints 50.
            p.drawRoundedRect(QRectF(0, 0, width() * _value, height()), r, r);
        }
    }

private:
    double _value;
    QColor _color;
};
} // namespace

QWidget* progress(double value, const QColor& color, int height, const QString& name) {
    auto* bar = new Bar(value, color, height);
    if (!name.isEmpty())
        bar->setObjectName(name);
    return bar;
}

} // namespace opsui
