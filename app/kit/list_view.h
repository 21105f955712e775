#pragma once

#include "json.h"
#include "kit/common.h"
#include "kit/web_ui.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

#include <functional>

class QLabel;

// A list that can hold hundreds or thousands of records: a model over the records, a view,
// and a delegate that paints each one as the kit's card row (webCardRow) — avatar, title,
// badge, grey line and chevron. Only the rows on screen are read and painted, so 10,000 rows
// show as fast as ten. A page of rows (up to a few hundred) stays widgets (webCardRow).

// The records and how one of them reads as a card row (through the kit's readers).
class RecordListModel : public QAbstractListModel {
public:
    using RowOf = std::function<CardRow(const Json& record)>;
    explicit RecordListModel(RowOf rowOf, QObject* parent = nullptr);

    void setRecords(JsonList records);
    const JsonList& records() const { return _records; }
    CardRow cardRow(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    // The title (display and accessible text) of each row.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    RowOf _rowOf;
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

// The view: tapping a row (a click, or Return, Enter or Space on the current row) calls
// onTap with its index and record; the arrow keys, Home, End and the page keys move the
// current row; with no records it shows the empty text in the middle.
class ListView : public QListView {
public:
    ListView(RecordListModel::RowOf rowOf, const QString& emptyText, QWidget* parent = nullptr);

    void setRecords(JsonList records);
    const JsonList& records() const { return _model->records(); }
    void setEmptyText(const QString& text);
    RecordListModel* recordModel() const { return _model; }

    std::function<void(int index, const Json& record)> onTap;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void tap(const QModelIndex& index);
    void showEmpty();
    RecordListModel* _model;
    QLabel* _empty;
};
