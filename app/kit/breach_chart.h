// Daily columns painted in one widget: each column's count above a bar of rounded upper
// corners and the day below it; hovering a column shows its label and count.
#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

struct ChartColumn {
    double count = 0;
    QString countText; // the count as the service sent it
    QString dayText;   // under the bar: the day without the year
    QString tip;       // on hover: "27 Dec 2026: 3"
};

class BreachChart : public QWidget {
    Q_OBJECT
public:
    explicit BreachChart(QList<ChartColumn> columns, QColor color = QColor(0xE1, 0x1D, 0x48),
                         QWidget* parent = nullptr);

    const QList<ChartColumn>& columns() const { return _columns; }
    // The bar's height in pixels: count × 100 / the highest count (at least 1), plus 2.
    double barHeight(int column) const;
    // The column under a point of the widget; -1 for none.
    int columnAt(const QPoint& point) const;
    QRect columnRect(int column) const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QList<ChartColumn> _columns;
    QColor _color;
    double _max = 1;
};
