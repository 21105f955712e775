#pragma once

#include <QLayout>
#include <QList>
#include <QPointer>

#include <memory>

// The columns of one table, shared by its header and every row: a column's edges come from
// the row's width, the columns' weights and the least width any of its cells needs, never
// from what one row's cells would like, so every cell stands under its heading.
class SharedColumns {
public:
    SharedColumns(QList<int> flex, int spacing);

    int count() const { return static_cast<int>(_flex.size()); }
    int spacing() const { return _spacing; }
    // Counts a cell in its column's least width.
    void add(int column, QWidget* cell);
    // The left edge (from 0) and the width of each column in a row this wide.
    QList<QPair<int, int>> slots(int width) const;
    int minimumWidth() const;
    int preferredWidth() const;

private:
    void _measure() const;
    QList<int> _flex;
    int _spacing;
    QList<QList<QPointer<QWidget>>> _cells;
    mutable bool _dirty = true;
    mutable QList<int> _least;
    mutable QList<int> _preferred;
};

// One line of a table (its header or a row): its items, one a column, laid out on the
// table's shared columns. A cell that does not grow (a badge, a button) keeps its own width
// at the column's left edge; the row is as tall as its tallest cell at its column's width.
class TableRowLayout : public QLayout {
public:
    TableRowLayout(std::shared_ptr<SharedColumns> columns, QWidget* parent = nullptr);
    ~TableRowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(_items.size()); }
    QLayoutItem* itemAt(int index) const override { return _items.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    int _arrange(const QRect& rect, bool apply) const;
    std::shared_ptr<SharedColumns> _columns;
    QList<QLayoutItem*> _items;
};
