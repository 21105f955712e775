/*
 * Paints a row of bars and answers hovering with a tooltip. columnRect divides the widget's width
 * into columns, and painting, columnAt and the tooltip area all go by it, so what is drawn and
 * what is hit agree. Bar heights are scaled to the highest count, which the constructor finds
 * once, as the columns do not change afterwards.
 */
#include "kit/breach_chart.h"

#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>

namespace {
// The tallest bar is 100 + 2 pixels; with the two bands of 14 that makes 130, so 10 of the 140
// stay free at the top.
constexpr int kHeight = 140;
constexpr int kCountBand = 14;
constexpr int kDayBand = 14;
} // namespace

BreachChart::BreachChart(QList<ChartColumn> columns, QColor color, QWidget* parent)
    : QWidget(parent), _columns(std::move(columns)), _color(std::move(color)) {
    setObjectName(QStringLiteral("breachChart"));
    setFixedHeight(kHeight);
    setMouseTracking(true);
    // _max starts at 1, so barHeight never divides by zero when all counts are 0.
    for (const ChartColumn& c : _columns)
        _max = std::max(_max, c.count);
}

double BreachChart::barHeight(int column) const {
    if (column < 0 || column >= _columns.size())
        return 0;
    // With a highest count of 12, a count of 3 gives 25 + 2 = 27. A zero or negative count still
    // shows a stub of 2 pixels.
    return std::max(0.0, _columns[column].count) * 100.0 / _max + 2.0;
}

QRect BreachChart::columnRect(int column) const {
    if (_columns.isEmpty())
        return {};
    const double w = double(width()) / double(_columns.size());
    // Both edges are rounded down from the same products, so neighbours meet without gap or
    // overlap: 100 pixels for three columns give widths of 33, 33 and 34.
    return QRect(int(column * w), 0, std::max(1, int((column + 1) * w) - int(column * w)),
                 height());
}

int BreachChart::columnAt(const QPoint& point) const {
    for (int i = 0; i < _columns.size(); ++i)
        if (columnRect(i).contains(point))
            return i;
    return -1;
}

QSize BreachChart::sizeHint() const {
    return {std::max(200, int(_columns.size()) * 24), kHeight};
}

void BreachChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QFont small = font();
    for (int i = 0; i < _columns.size(); ++i) {
        const QRect col = columnRect(i);
        const double bar = barHeight(i);
        const int barWidth = std::max(2, std::min(28, col.width() - 4));
        const double left = col.left() + (col.width() - barWidth) / 2.0;
        const double bottom = height() - kDayBand;
        QPainterPath path;
        // The corner may not be larger than the bar: a stub 2 pixels high gets a radius of 2
        // instead of 3.
        const double r = std::min(3.0, std::min(bar, barWidth / 2.0));
        path.moveTo(left, bottom);
        path.lineTo(left, bottom - bar + r);
        path.quadTo(left, bottom - bar, left + r, bottom - bar);
        path.lineTo(left + barWidth - r, bottom - bar);
        path.quadTo(left + barWidth, bottom - bar, left + barWidth, bottom - bar + r);
        path.lineTo(left + barWidth, bottom);
        path.closeSubpath();
        p.fillPath(path, _color);
        p.setPen(QColor(0x64, 0x74, 0x8B));
        small.setPixelSize(9);
        p.setFont(small);
        p.drawText(QRectF(col.left(), bottom - bar - kCountBand, col.width(), kCountBand),
                   Qt::AlignHCenter | Qt::AlignBottom, _columns[i].countText);
        small.setPixelSize(8);
        p.setFont(small);
        p.drawText(QRectF(col.left(), bottom, col.width(), kDayBand), Qt::AlignCenter,
                   _columns[i].dayText);
    }
}

bool BreachChart::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int i = columnAt(help->pos());
        // The column's rectangle is passed along so that the tip goes away once the cursor leaves
        // that column.
        if (i >= 0)
            QToolTip::showText(help->globalPos(), _columns[i].tip, this, columnRect(i));
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}
