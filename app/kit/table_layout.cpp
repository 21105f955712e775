/*
 * Gives the rows of a table the same column edges by letting them share one SharedColumns object.
 * Adding an item to a TableRowLayout registers its widget under the item's position, so widths
 * come from the cells of all sharing rows together. The size queries and setGeometry go through
 * _arrange, which asks slots for the edges at the given width, and only setGeometry moves
 * anything. Cell measurements are cached and taken again at the next query after a cell was added.
 */
#include "kit/table_layout.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

SharedColumns::SharedColumns(QList<int> flex, int spacing)
    : _flex(std::move(flex)), _spacing(spacing), _cells(_flex.size()) {
    // A weight of at least 1 keeps the sum of weights above zero while any column still shares the
    // room.
    for (int& f : _flex)
        f = std::max(1, f);
}

void SharedColumns::add(int column, QWidget* cell) {
    if (column < 0 || !cell)
        return;
    // A cell past the last column appends columns of weight 1 up to its own. _flex and _cells grow
    // together because both are indexed by column.
    while (column >= count()) {
        _flex.append(1);
        _cells.append(QList<QPointer<QWidget>>());
    }
    _cells[column].append(cell);
    _dirty = true;
}

void SharedColumns::_measure() const {
    if (!_dirty)
        return;
    _least = QList<int>(count(), 0);
    _preferred = QList<int>(count(), 0);
    for (int c = 0; c < count(); ++c)
        for (const QPointer<QWidget>& w : _cells[c])
            if (w && !w->isHidden()) {
                const int least = std::max(w->minimumSizeHint().width(), w->minimumWidth());
                _least[c] = std::max(_least[c], least);
                // Preferred is never below least, so preferredWidth cannot come out smaller than
                // minimumWidth.
                _preferred[c] = std::max(_preferred[c], std::max(least, w->sizeHint().width()));
            }
    _dirty = false;
}

QList<QPair<int, int>> SharedColumns::slots(int width) const {
    _measure();
    const int n = count();
    QList<QPair<int, int>> out;
    if (n == 0)
        return out;
    const double room = std::max(0, width - _spacing * (n - 1));
    // Each column takes its weight's share; one whose share is below what a cell needs takes
    // that, and the others share what is left.
    QList<double> share(n, 0);
    QList<bool> held(n, false);
    // With weights 1, 1, 2, spacing 10 and width 420, the room is 400 and the shares are 100, 100,
    // 200. If the first column needs 150 it is held there, and the next pass splits the other 250
    // into 83.3 and 166.7. Each repeat holds at least one more column, so the loop ends. Least
    // widths that exceed the room are kept, and the row then overflows.
    for (bool again = true; again;) {
        again = false;
        double left = room;
        int weights = 0;
        for (int c = 0; c < n; ++c) {
            if (held[c])
                left -= _least[c];
            else
                weights += _flex[c];
        }
        for (int c = 0; c < n; ++c) {
            if (held[c]) {
                share[c] = _least[c];
                continue;
            }
            share[c] = weights > 0 ? std::max(0.0, left) * _flex[c] / weights : 0;
            if (share[c] < _least[c]) {
                held[c] = true;
                again = true;
            }
        }
    }
    // Edges rounded from the running sum, so the columns fill the row to the pixel.
    double x = 0;
    // The example above gives widths 150, 83 and 167 at 0, 160 and 253, ending exactly at 420.
    for (int c = 0; c < n; ++c) {
        const int from = static_cast<int>(std::lround(x));
        x += share[c];
        const int to = static_cast<int>(std::lround(x));
        out.append({from + c * _spacing, to - from});
    }
    return out;
}

int SharedColumns::minimumWidth() const {
    _measure();
    int w = _spacing * std::max(0, count() - 1);
    for (int least : _least)
        w += least;
    return w;
}

int SharedColumns::preferredWidth() const {
    _measure();
    int w = _spacing * std::max(0, count() - 1);
    for (int p : _preferred)
        w += p;
    return w;
}

TableRowLayout::TableRowLayout(std::shared_ptr<SharedColumns> columns, QWidget* parent)
    : QLayout(parent), _columns(std::move(columns)) {
    // Slots count from the inner left edge, so the style's default margins would shift and narrow
    // the columns.
    setContentsMargins(0, 0, 0, 0);
}

TableRowLayout::~TableRowLayout() {
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void TableRowLayout::addItem(QLayoutItem* item) {
    // Must run before the append, while the size still equals the new item's column.
    _columns->add(static_cast<int>(_items.size()), item->widget());
    _items.append(item);
}

QLayoutItem* TableRowLayout::takeAt(int index) {
    if (index < 0 || index >= _items.size())
        return nullptr;
    return _items.takeAt(index);
}

int TableRowLayout::heightForWidth(int width) const {
    return _arrange(QRect(0, 0, width, 0), false);
}

QSize TableRowLayout::minimumSize() const {
    const QMargins m = contentsMargins();
    const int width = _columns->minimumWidth() + m.left() + m.right();
    return {width, heightForWidth(width)};
}

QSize TableRowLayout::sizeHint() const {
    const QMargins m = contentsMargins();
    const int width = _columns->preferredWidth() + m.left() + m.right();
    return {width, heightForWidth(width)};
}

void TableRowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    _arrange(rect, true);
}

int TableRowLayout::_arrange(const QRect& rect, bool apply) const {
    const QMargins m = contentsMargins();
    const QRect inner = rect.marginsRemoved(m);
    const auto slots = _columns->slots(inner.width());
    // A cell's height at its column's width; the row takes the tallest.
    QList<int> heights(_items.size(), 0);
    int tallest = 0;
    for (int i = 0; i < _items.size() && i < slots.size(); ++i) {
        const QLayoutItem* item = _items[i];
        if (item->isEmpty())
            continue;
        const int w = slots[i].second;
        const int h =
            item->hasHeightForWidth() ? item->heightForWidth(w) : item->sizeHint().height();
        heights[i] = std::max(h, item->minimumSize().height());
        tallest = std::max(tallest, heights[i]);
    }
    if (apply) {
        const int rowHeight = std::max(tallest, inner.height());
        for (int i = 0; i < _items.size(); ++i) {
            QLayoutItem* item = _items[i];
            // An item without a widget registers no column, so a row can hold more items than
            // there are slots; the surplus gets no size.
            if (i >= slots.size()) {
                item->setGeometry(QRect(inner.topLeft(), QSize(0, 0)));
                continue;
            }
            const auto [x, w] = slots[i];
            int width = w;
            QWidget* widget = item->widget();
            if (widget && !(widget->sizePolicy().horizontalPolicy() & QSizePolicy::GrowFlag))
                width = std::min(w, item->sizeHint().width());
            const int height = std::min(rowHeight, heights[i]);
            // Centres the cell: a 24 px cell in a 40 px row starts 8 px down.
            const int y = inner.top() + (rowHeight - height) / 2;
            item->setGeometry(QRect(inner.left() + x, y, width, height));
        }
    }
    return tallest + m.top() + m.bottom();
}
