/*
 * Shows JSON records as cards or as table rows painted by delegates, without a widget per row. The
 * model keeps the records and turns one into a CardRow or a list of cells whenever a delegate
 * asks; the view adds taps, keys, the empty text and, for tables, a header strip above the
 * scrolling part. New records reset the model, and that signal makes the view run place again.
 * Header and rows take their columns from the same cellRects with the same least widths, which
 * keeps them in line.
 */
#include "kit/list_view.h"

#include "theme.h"

#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollArea>

#include <cmath>
#include <memory>

// ---- Model ----

RecordListModel::RecordListModel(RowOf rowOf, CellsOf cellsOf, QObject* parent)
    : QAbstractListModel(parent), _rowOf(std::move(rowOf)), _cellsOf(std::move(cellsOf)) {}

// A full reset: the selection and the current row are dropped, and the view hears modelReset once
// the new records are in place.
void RecordListModel::setRecords(JsonList records) {
    beginResetModel();
    _records = std::move(records);
    endResetModel();
}

// Builds the row anew on each call, so the callback runs again for every paint of that row and
// should be quick. A row out of range, or a model made for a table, gives an empty CardRow.
CardRow RecordListModel::cardRow(int row) const {
    if (row < 0 || row >= _records.size() || !_rowOf)
        return {};
    return _rowOf(_records[row]);
}

QList<TableCell> RecordListModel::cells(int row) const {
    if (row < 0 || row >= _records.size() || !_cellsOf)
        return {};
    return _cellsOf(_records[row]);
}

// A flat list: a valid parent is one of the rows, and rows have no children.
int RecordListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_records.size());
}

// The delegates read the model's rows directly. This text serves screen readers and Qt's jump to a
// row by typing its first letters: the first cell of a table row, or the title of a card.
QVariant RecordListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
        return {};
    if (_cellsOf) {
        const QList<TableCell> c = cells(index.row());
        return c.isEmpty() ? QString() : c.first().text;
    }
    return cardRow(index.row()).title;
}

// ---- Delegate ----

namespace {

QFont sized(QFont font, int px, QFont::Weight weight = QFont::Normal) {
    font.setPixelSize(px);
    font.setWeight(weight);
    return font;
}

// The fonts of a row and their metrics, made once per view font rather than per painted row.
struct RowFonts {
    explicit RowFonts(const QFont& base)
        : title(sized(base, 14, QFont::DemiBold)), line(sized(base, 12)),
          avatar(sized(base, 13, QFont::DemiBold)), chevron(sized(base, 18)), cell(sized(base, 13)),
          cellBold(sized(base, 13, QFont::DemiBold)), note(sized(base, 12)), titleM(title),
          lineM(line), cellM(cell), cellBoldM(cellBold), noteM(note),
          chevronWidth(QFontMetrics(chevron).horizontalAdvance(QStringLiteral("›"))) {}
    // Members are initialised in the order declared here, not in that of the constructor's list,
    // so the fonts must stay above the metrics built from them.
    QFont title, line, avatar, chevron, cell, cellBold, note;
    QFontMetrics titleM, lineM, cellM, cellBoldM, noteM;
    int chevronWidth;
};

const RowFonts& rowFonts(const QFont& base) {
    // Holds pointers so that a reference given out earlier stays valid when the hash grows and
    // moves its entries. Entries are kept for the rest of the run, one per view font.
    static QHash<QString, std::shared_ptr<RowFonts>> cache; // by the font's key
    auto& slot = cache[base.key()];
    if (!slot)
        slot = std::make_shared<RowFonts>(base);
    return *slot;
}

// The card's inner height: the avatar, or the title line over the grey line.
int innerHeight(const QFont& base) {
    const RowFonts& f = rowFonts(base);
    return std::max(2 * kCardRowAvatarRadius, f.titleM.height() + 4 + f.lineM.height());
}

} // namespace

// Takes nothing from the record: a card without subtitle or avatar is as tall as a full one, as
// the view's uniform item sizes require. kGap is the empty strip under the card.
QSize CardRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), innerHeight(option.font) + 2 * kPadding + kGap};
}

void CardRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    // The row data does not come through data(), so a proxy model between the view and its records
    // would leave the rows blank.
    const auto* model = dynamic_cast<const RecordListModel*>(index.model());
    if (!model)
        return;
    const CardRow row = model->cardRow(index.row());
    const bool selected = option.state & QStyle::State_Selected;
    const bool hovered = option.state & QStyle::State_MouseOver;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect card = option.rect.adjusted(0, 0, -1, -kGap - 1);
    p->setPen(QPen(selected ? Theme::primary : Theme::lines, selected ? 2 : 1));
    p->setBrush(hovered && !selected ? Theme::page : Theme::surface);
    // The half pixel puts the one-pixel border on pixel centres, so that antialiasing does not
    // smear it over two.
    p->drawRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);

    QRect inner = card.adjusted(kPadding, kPadding, -kPadding, -kPadding);
    const Theme::BadgeColors& avatarColors = Theme::blue; // as the widget rows' avatar
    if (row.avatar) {
        const int d = 2 * kCardRowAvatarRadius;
        // QRect rounds the centre of an even height down, hence the 1: with a top of 0, a height
        // of 36 and d of 36 the centre is 17, and 17 - 18 + 1 starts the circle at 0.
        const QRect circle(inner.left(), inner.center().y() - d / 2 + 1, d, d);
        p->setPen(Qt::NoPen);
        p->setBrush(avatarColors.background);
        p->drawEllipse(circle);
        p->setPen(avatarColors.text);
        p->setFont(rowFonts(option.font).avatar);
        p->drawText(circle, Qt::AlignCenter, *row.avatar);
        // Avatar and chevron each cut their share off inner, so the texts below are measured
        // against what is left. right() is the last pixel inside the circle, so 1 more is the
        // first free one.
        inner.setLeft(circle.right() + 1 + 10);
    }
    if (row.chevron) {
        const int w = rowFonts(option.font).chevronWidth;
        p->setFont(rowFonts(option.font).chevron);
        p->setPen(Theme::muted);
        p->drawText(QRect(inner.right() - w + 1, inner.top(), w, inner.height()), Qt::AlignCenter,
                    QStringLiteral("›"));
        inner.setRight(inner.right() - w - 10);
    }

    const RowFonts& fonts = rowFonts(option.font);
    const QFont& titleFont = fonts.title;
    const QFont& lineFont = fonts.line;
    const QFontMetrics &tm = fonts.titleM, &lm = fonts.lineM;
    // Without a subtitle the title alone is centred in the card.
    const int textsHeight = tm.height() + (row.subtitle.isEmpty() ? 0 : 4 + lm.height());
    int y = inner.top() + (inner.height() - textsHeight) / 2;
    int badgeWidth = 0;
    QSize badgeSize;
    if (row.badge) {
        badgeSize = webBadgeSize(option.font, row.badge->text);
        // The badge and the 8 pixels before it get at most half the width, and the title is
        // shortened to the rest. With 300 free and a badge of 60, 68 are set aside and the title
        // may take 232; with 100 free and a badge of 80, the limit is 50 and the badge shrinks to
        // 42.
        badgeWidth = std::min(badgeSize.width() + 8, inner.width() / 2);
    }
    const QString title =
        tm.elidedText(row.title, Qt::ElideRight, std::max(0, inner.width() - badgeWidth));
    p->setFont(titleFont);
    p->setPen(Theme::ink);
    // As wide as the shortened title itself, so the badge follows the words instead of standing at
    // the right edge.
    const QRect titleRect(inner.left(), y, tm.horizontalAdvance(title), tm.height());
    p->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter, title);
    if (row.badge) {
        const QRect badge(titleRect.right() + 1 + 8, y + (tm.height() - badgeSize.height()) / 2,
                          badgeWidth - 8, badgeSize.height());
        paintWebBadge(*p, badge, row.badge->text, row.badge->colors);
    }
    if (!row.subtitle.isEmpty()) {
        y += tm.height() + 4;
        p->setFont(lineFont);
        p->setPen(Theme::muted);
        p->drawText(QRect(inner.left(), y, inner.width(), lm.height()),
                    Qt::AlignLeft | Qt::AlignVCenter,
                    lm.elidedText(row.subtitle, Qt::ElideRight, inner.width()));
    }
    p->restore();
}

// Splits a row by weight. A missing weight, or one below 1, counts as 1, and a missing least width
// as 0. With 300 to share, weights 1, 1, 4 and a least width of 80 for the first column, the first
// pass gives 50, 50, 200; the first is then held at 80 and the other two share 220 as 44 and 176.
QList<QRect> TableRowDelegate::cellRects(const QRect& row, const QList<int>& flex, int count,
                                         const QList<int>& least) {
    QList<QRect> out;
    const QRect inner = row.adjusted(kPadding, 0, -kPadding, 0);
    auto weight = [&flex](int i) { return i < flex.size() ? std::max(1, flex[i]) : 1; };
    auto floor = [&least](int i) { return i < least.size() ? least[i] : 0; };
    // A column whose share is below its least width takes that; the others share the rest.
    QList<bool> held(count, false);
    QList<double> share(count, 0);
    // Holding a column shrinks the rest and may push another below its least width, so the split
    // is repeated. A further pass needs a newly held column, which bounds the loop. When the least
    // widths exceed the row, the columns run past its right edge.
    for (bool again = true; again;) {
        again = false;
        double left = inner.width();
        int weights = 0;
        for (int i = 0; i < count; ++i) {
            if (held[i])
                left -= floor(i);
            else
                weights += weight(i);
        }
        for (int i = 0; i < count; ++i) {
            share[i] = held[i] ? floor(i) : std::max(0.0, left) * weight(i) / std::max(1, weights);
            if (!held[i] && share[i] < floor(i))
                held[i] = again = true;
        }
    }
    double x = inner.left();
    for (int i = 0; i < count; ++i) {
        // Rounds the edges rather than the widths, so neighbours meet without a gap: 100 over
        // three equal columns gives 33, 34 and 33.
        const int from = static_cast<int>(std::lround(x));
        x += share[i];
        out << QRect(from, row.top(), static_cast<int>(std::lround(x)) - from, row.height());
    }
    return out;
}

QList<QRect> TableRowDelegate::rowCells(const QStyleOptionViewItem& option, int cells) const {
    // An item may be laid out narrower than the view; the header strip spans the viewport.
    QRect row = option.rect;
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget))
        row.setWidth(view->viewport()->width() - row.left());
    // The number of headings decides, not that of the cells, so a row with a cell too few still
    // stands under the right headings.
    return cellRects(row, _flex, _columns > 0 ? _columns : cells, _least);
}

namespace {

constexpr int kNoteGap = 2; // between a cell's text and its grey note

// The first line of a row: a line of text, or a badge when that is taller.
int leadHeight(const QFont& base) {
    // Any short text gives the badge's height; the letter itself does not matter.
    const int text = rowFonts(base).cellM.height();
    return std::max(text, webBadgeSize(base, QStringLiteral("X")).height());
}

// A text cell's height: its first line in the lead line, the others and the note under it.
int cellHeight(const QFont& base, const TableCell& cell) {
    // Must add up to what paint draws. Three lines and a note make the lead line, two more text
    // lines, the gap and the note's height; a badge cell stays within the lead line.
    const RowFonts& fonts = rowFonts(base);
    int height = leadHeight(base);
    if (cell.badge)
        return height;
    height += static_cast<int>(cell.text.count(QLatin1Char('\n'))) * fonts.cellM.height();
    if (!cell.note.isEmpty())
        height += kNoteGap + fonts.noteM.height();
    return height;
}

} // namespace

// Unless rows fit their lines, the record is not consulted and the rows share one height.
QSize TableRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    int height = leadHeight(option.font);
    const auto* model = dynamic_cast<const RecordListModel*>(index.model());
    if (_fitLines && model)
        for (const TableCell& cell : model->cells(index.row()))
            height = std::max(height, cellHeight(option.font, cell));
    return {option.rect.width(), height + 2 * kPadding};
}

void TableRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    const auto* model = dynamic_cast<const RecordListModel*>(index.model());
    if (!model)
        return;
    const QList<TableCell> cells = model->cells(index.row());
    p->save();
    // Keeps columns held at their least width, or further lines in a row of fixed height, from
    // painting over what lies next to the row.
    p->setClipRect(option.rect);
    if (option.state & QStyle::State_Selected)
        p->fillRect(option.rect, Theme::blue.background);
    else if (option.state & QStyle::State_MouseOver)
        p->fillRect(option.rect, Theme::page);
    p->setPen(Theme::lines);
    p->drawLine(option.rect.topLeft(), option.rect.topRight());
    const QList<QRect> rects = rowCells(option, static_cast<int>(cells.size()));
    const RowFonts& fonts = rowFonts(option.font);
    // The first line of every cell on one line; a cell's further lines and note under it.
    const int lead = leadHeight(option.font);
    const int firstTop = option.rect.top() + kPadding;
    // Cells beyond the last column are not drawn.
    for (int i = 0; i < cells.size() && i < rects.size(); ++i) {
        const TableCell& cell = cells[i];
        // The 8 pixels are the space between columns; paintedCells and the headings take off the
        // same amount.
        const QRect r = rects[i].adjusted(0, 0, -8, 0);
        const QRect leadLine(r.left(), firstTop, r.width(), lead);
        if (cell.badge) {
            // A badge wider than its column ends in "…" rather than losing both its ends.
            QString text = cell.text;
            QSize size = webBadgeSize(option.font, text);
            // Drops one character at a time until the badge fits: "Completed", "Complete…",
            // "Complet…". At least one character stays, and the width of the pill is limited below
            // in case even that is too wide.
            for (qsizetype keep = text.size() - 1; size.width() > r.width() && keep > 0; --keep) {
                text = cell.text.left(keep).trimmed() + QStringLiteral("…");
                size = webBadgeSize(option.font, text);
            }
            const QRect pill(r.left(), leadLine.center().y() - size.height() / 2 + 1,
                             std::min(size.width(), r.width()), size.height());
            paintWebBadge(*p, pill, text, *cell.badge);
            continue;
        }
        const QFontMetrics& metrics = cell.bold ? fonts.cellBoldM : fonts.cellM;
        p->setFont(cell.bold ? fonts.cellBold : fonts.cell);
        p->setPen(cell.color.value_or(Theme::ink));
        // An empty text still splits into one empty line, so a note without text sits under the
        // lead line and not on it.
        const QStringList lines = cell.text.split(QLatin1Char('\n'));
        QRect line = leadLine;
        for (const QString& text : lines) {
            p->drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                        metrics.elidedText(text, Qt::ElideRight, r.width()));
            // After the last text line this is the free place beneath it, where the note starts.
            line = QRect(r.left(), line.bottom() + 1, r.width(), metrics.height());
        }
        if (!cell.note.isEmpty()) {
            p->setFont(fonts.note);
            p->setPen(Theme::muted);
            p->drawText(QRect(r.left(), line.top() + kNoteGap, r.width(), fonts.noteM.height()),
                        Qt::AlignLeft | Qt::AlignVCenter,
                        fonts.noteM.elidedText(cell.note, Qt::ElideRight, r.width()));
        }
    }
    p->restore();
}

// ---- View ----

ListView::ListView(RecordListModel* model, const QString& emptyText, QWidget* parent)
    : QListView(parent), _model(model) {
    // The view owns the model from here on.
    _model->setParent(this);
    setObjectName(QStringLiteral("listView"));
    setModel(_model);
    // Every row is the same height: the view never measures the rows one by one.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Hover tracking lets the delegates get State_MouseOver while no button is pressed.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    viewport()->setCursor(Qt::PointingHandCursor);
    _empty = new QLabel(emptyText, viewport());
    _empty->setObjectName(QStringLiteral("listViewEmpty"));
    _empty->setTextFormat(Qt::PlainText);
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setWordWrap(true);
    _empty->setProperty("kit", QStringLiteral("tableEmpty"));
    connect(this, &QListView::clicked, this, [this](const QModelIndex& i) { tap(i); });
    // Connected after setModel, so the view's own handling of the reset comes first. The empty
    // text may come or go, and a growing list has a new height.
    connect(_model, &QAbstractItemModel::modelReset, this, [this] {
        place();
        if (_grows)
            updateGeometry();
    });
}

ListView::ListView(RecordListModel::RowOf rowOf, const QString& emptyText, QWidget* parent)
    : ListView(new RecordListModel(std::move(rowOf), {}), emptyText, parent) {
    setItemDelegate(new CardRowDelegate(this));
    setFrameShape(QFrame::NoFrame);
    setProperty("kit", QStringLiteral("cardList")); // on the page's background
    place();
}

ListView::ListView(TableColumns columns, RecordListModel::CellsOf cellsOf, const QString& emptyText,
                   QWidget* parent)
    : ListView(new RecordListModel({}, std::move(cellsOf)), emptyText, parent) {
    setItemDelegate(
        new TableRowDelegate(columns.flex, static_cast<int>(columns.headers.size()), this));
    setProperty("kit", QStringLiteral("tableList")); // a card around the table
    // The header strip sits above the rows, outside the part that scrolls.
    _head = new QFrame(this);
    _head->setObjectName(QStringLiteral("listViewHead"));
    _head->setProperty("kit", QStringLiteral("tableHead"));
    _flex = columns.flex;
    for (const QString& header : columns.headers) {
        auto* text = new QLabel(header, _head);
        text->setTextFormat(Qt::PlainText);
        // A heading wider than its column goes on two lines rather than lose its end.
        text->setWordWrap(true);
        text->setProperty("kit", QStringLiteral("tableHeadText"));
        // Applies the style sheet now, since place measures the headings and would otherwise use
        // the font from before styling.
        text->ensurePolished();
        _headers << text;
    }
    // Comes last: it needs the delegate and the complete row of headings.
    place();
}

void ListView::setRecords(JsonList records) {
    _model->setRecords(std::move(records));
}

// Gives the cells of a row as paint leaves them, in the coordinates of the whole view and not of
// its viewport. A card list or a row out of range gives an empty list.
QList<QRect> ListView::paintedCells(int row) const {
    const auto* table = dynamic_cast<const TableRowDelegate*>(itemDelegate());
    if (!table || row < 0 || row >= _model->rowCount())
        return {};
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(_model->index(row));
    QList<QRect> out;
    for (const QRect& r : table->rowCells(option, static_cast<int>(_model->cells(row).size())))
        out << r.adjusted(0, 0, -8, 0).translated(viewport()->geometry().topLeft());
    return out;
}

void ListView::setEmptyText(const QString& text) {
    _empty->setText(text);
}

// A growing list takes the height of all its rows and leaves scrolling to the page around it, so
// its own bar is off and its height is fixed to sizeHint.
void ListView::setGrowsWithRows(bool grows) {
    _grows = grows;
    setVerticalScrollBarPolicy(grows ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    setSizePolicy(sizePolicy().horizontalPolicy(),
                  grows ? QSizePolicy::Fixed : QSizePolicy::Expanding);
    updateGeometry();
}

// Works for tables and leaves a card list as it was. Uniform sizes must go off with it, or the
// view would use the first row's height for all; the price is that rows are measured one by one.
void ListView::setRowsFitLines(bool fit) {
    auto* table = dynamic_cast<TableRowDelegate*>(itemDelegate());
    if (!table)
        return;
    table->setRowsFitLines(fit);
    setUniformItemSizes(!fit);
    // The positions worked out so far rest on the old heights.
    doItemsLayout();
    if (_grows)
        updateGeometry();
}

QSize ListView::sizeHint() const {
    if (!_grows)
        return QListView::sizeHint();
    // Rows of one height (uniform sizes) unless they fit their lines; room for the empty text
    // without rows.
    const int rows = _model->rowCount();
    int body = 120;
    if (rows > 0 && uniformItemSizes())
        body = rows * sizeHintForRow(0);
    else if (rows > 0) {
        body = 0;
        for (int row = 0; row < rows; ++row)
            body += sizeHintForRow(row);
    }
    // The top margin is the header strip. Ten rows of 40 under a strip of 34 with a frame of 1
    // make 400 + 34 + 2 = 436.
    return {QListView::sizeHint().width(), body + viewportMargins().top() + 2 * frameWidth()};
}

QSize ListView::minimumSizeHint() const {
    // A growing list has no scroll bar, so a layout that squeezed it would cut rows off.
    return _grows ? sizeHint() : QListView::minimumSizeHint();
}

void ListView::tap(const QModelIndex& index) {
    if (!index.isValid() || !onTap)
        return;
    const int row = index.row();
    // A copy: the tap may give the view new records.
    const Json record = _model->records().at(row);
    onTap(row, record);
}

void ListView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // Enter and Space act as a click on the current row and do not reach QListView. Without a
        // current row they are handled like other keys.
        if (currentIndex().isValid()) {
            tap(currentIndex());
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    const QModelIndex before = currentIndex();
    QListView::keyPressEvent(event);
    // Follows the keyboard just when the current row has moved, so that other keys do not make the
    // page jump.
    if (_grows && currentIndex().isValid() && currentIndex() != before)
        revealInPage(currentIndex());
}

void ListView::revealInPage(const QModelIndex& index) {
    // The list does not scroll: the page around it brings the row into view.
    for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
        auto* page = qobject_cast<QScrollArea*>(up);
        if (!page || !page->widget())
            continue;
        const QRect row = visualRect(index).translated(viewport()->mapTo(page->widget(), QPoint()));
        // ensureVisible works on a point in the page's coordinates, so the margin of half a row
        // and 8 makes the whole row visible with some room: 28 above and below the centre for a
        // row of 40.
        page->ensureVisible(row.center().x(), row.center().y(), 0, row.height() / 2 + 8);
        return;
    }
}

void ListView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    place();
}

// Fits the empty text and the header strip to the present width. It runs after construction,
// resizing and a model reset, and may set off a further run of itself by changing the viewport's
// margin.
void ListView::place() {
    _empty->setVisible(_model->rowCount() == 0);
    _empty->setGeometry(viewport()->rect().adjusted(32, 32, -32, -32));
    if (_head) {
        // A column is at least as wide as its heading's longest word, so a heading breaks
        // between words, and the strip is as tall as its tallest heading.
        const int count = static_cast<int>(_headers.size());
        QList<int> least;
        static const QRegularExpression blanks(QStringLiteral("\\s+"));
        for (QLabel* heading : _headers) {
            int word = 0;
            for (const QString& w : heading->text().split(blanks, Qt::SkipEmptyParts))
                word = std::max(word, heading->fontMetrics().horizontalAdvance(w));
            const QMargins m = heading->contentsMargins();
            // Covers the 8 pixels taken off each cell, and 1 more because cellRects may round a
            // column down.
            least << word + m.left() + m.right() + 2 * heading->margin() + 8 + 1;
        }
        // The rows must get the same least widths, or they would be split differently from the
        // headings.
        if (auto* table = dynamic_cast<TableRowDelegate*>(itemDelegate()))
            table->setLeastWidths(least);
        const QList<QRect> columns = TableRowDelegate::cellRects(
            QRect(0, 0, viewport()->geometry().width(), 1), _flex, count, least);
        int lines = 0;
        for (int i = 0; i < count; ++i)
            lines =
                std::max(lines, _headers[i]->heightForWidth(std::max(1, columns[i].width() - 8)));
        const int top = lines + 2 * TableRowDelegate::kPadding;
        // A new margin resizes the viewport, which leads through resizeEvent back here. Setting it
        // just when it differs ends that circle.
        if (top != viewportMargins().top()) {
            setViewportMargins(0, top, 0, 0);
            if (_grows)
                updateGeometry();
        }
        // The header texts over the columns of the rows.
        const QRect area = viewport()->geometry();
        _head->setGeometry(area.left(), frameWidth(), area.width(), area.top() - frameWidth());
        const QList<QRect> cells = TableRowDelegate::cellRects(_head->rect(), _flex, count, least);
        for (int i = 0; i < count; ++i)
            _headers[i]->setGeometry(cells[i].adjusted(0, 0, -8, 0));
    }
}
