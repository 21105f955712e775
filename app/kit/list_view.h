#pragma once

#include "json.h"
#include "kit/common.h"
#include "kit/web_ui.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

#include <functional>

class QFrame;
class QLabel;

// A list that can hold hundreds or thousands of records: a model over the records, a view,
// and a delegate that paints each record as the kit's card row (webCardRow: avatar, title,
// badge, grey line, chevron) or as a table row (webTable's look: cells by weight under a
// header strip). Only the rows on screen are read and painted, so 10,000 rows show as fast
// as ten. A page of rows (up to a few hundred) may stay widgets (webCardRow, webTable).

// One cell of a table row: a text, or a badge when badge is set. A text may hold several lines
// ("\n"), and a note is a line in small grey type under it; a table with such cells sets
// ListView::setRowsFitLines so that each row is as tall as its lines.
struct TableCell {
    QString text{};
    std::optional<BadgeOptions> badge{};
    bool bold = false;
    std::optional<QColor> color{};
    QString note{};
};
struct TableColumns {
    QStringList headers;
    QList<int> flex; // the weights; 1 for a column without one
};

// The records and how one of them reads as a card row or as table cells (through the kit's
// readers); read only for the rows being painted.
class RecordListModel : public QAbstractListModel {
public:
    using RowOf = std::function<CardRow(const Json& record)>;
    using CellsOf = std::function<QList<TableCell>(const Json& record)>;
    RecordListModel(RowOf rowOf, CellsOf cellsOf, QObject* parent = nullptr);

    void setRecords(JsonList records);
    const JsonList& records() const { return _records; }
    CardRow cardRow(int row) const;
    QList<TableCell> cells(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    // The title, or the first cell's text (display and accessible text) of each row.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    RowOf _rowOf;
    CellsOf _cellsOf;
    JsonList _records;
};

// Paints a card row into the view's row rectangle; every row is the same height.
class CardRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    static constexpr int kGap = 8;      // between two cards
    static constexpr int kPadding = 10; // inside a card
};

// Paints a table row: the cells side by side by weight, a line above every row but the first.
class TableRowDelegate : public QStyledItemDelegate {
public:
    // columns: how many the header strip names; a row is cut to them, so its cells stand under
    // the same edges as the headings.
    TableRowDelegate(QList<int> flex, int columns, QObject* parent)
        : QStyledItemDelegate(parent), _flex(flex), _columns(columns) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Rows as tall as their cells' lines; else every row is one line high.
    void setRowsFitLines(bool fit) { _fitLines = fit; }
    // The cells' rectangles in a row (shared with the header strip's labels): each column
    // takes its weight's share, or its least width when that is more (a heading's longest
    // word), and the others share what is left.
    static QList<QRect> cellRects(const QRect& row, const QList<int>& flex, int count,
                                  const QList<int>& least = {});
    void setLeastWidths(QList<int> least) { _least = std::move(least); }
    // Where the row of the option paints its cells: the view's whole width, in its columns.
    // A table without headings takes the row's own count of cells.
    QList<QRect> rowCells(const QStyleOptionViewItem& option, int cells) const;
    static constexpr int kPadding = 12;

private:
    QList<int> _flex;
    QList<int> _least;
    int _columns;
    bool _fitLines = false;
};

// The view: tapping a row (a click, or Return, Enter or Space on the current row) calls
// onTap with its index and record; the arrow keys, Home, End and the page keys move the
// current row; with no records it shows the empty text in the middle.
class ListView : public QListView {
public:
    // Card rows.
    ListView(RecordListModel::RowOf rowOf, const QString& emptyText, QWidget* parent = nullptr);
    // Table rows under a header strip, inside a card.
    ListView(TableColumns columns, RecordListModel::CellsOf cellsOf, const QString& emptyText,
             QWidget* parent = nullptr);

    void setRecords(JsonList records);
    const JsonList& records() const { return _model->records(); }
    void setEmptyText(const QString& text);
    // As tall as its rows (or its empty text), for a list in a page that scrolls as a whole:
    // the page has one scroll area.
    void setGrowsWithRows(bool grows);
    // Table rows as tall as their lines (several lines in a cell, or a cell's grey note): each
    // row is measured, so this is for a table of at most a few hundred rows.
    void setRowsFitLines(bool fit);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    RecordListModel* recordModel() const { return _model; }
    // A table row's cells as painted, in the view's coordinates; empty for card rows.
    QList<QRect> paintedCells(int row) const;

    std::function<void(int index, const Json& record)> onTap;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    ListView(RecordListModel* model, const QString& emptyText, QWidget* parent);
    void tap(const QModelIndex& index);
    void place();
    void revealInPage(const QModelIndex& index);
    RecordListModel* _model;
    QLabel* _empty;
    QFrame* _head = nullptr;
    QList<QLabel*> _headers;
    QList<int> _flex;
    bool _grows = false;
};
