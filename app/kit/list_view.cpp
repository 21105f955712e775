#include "kit/list_view.h"

#include "theme.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>

// ---- Model ----

RecordListModel::RecordListModel(RowOf rowOf, QObject* parent)
    : QAbstractListModel(parent), _rowOf(std::move(rowOf)) {}

void RecordListModel::setRecords(JsonList records) {
    beginResetModel();
    _records = std::move(records);
    endResetModel();
}

CardRow RecordListModel::cardRow(int row) const {
    if (row < 0 || row >= _records.size() || !_rowOf)
        return {};
    return _rowOf(_records[row]);
}

int RecordListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_records.size());
}

QVariant RecordListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
        return {};
    return cardRow(index.row()).title;
}

// ---- Delegate ----

namespace {

QFont sized(QFont font, int px, QFont::Weight weight = QFont::Normal) {
    font.setPixelSize(px);
    font.setWeight(weight);
    return font;
}

// The card's inner height: the avatar, or the title line over the grey line.
int innerHeight(const QFont& base) {
    const int texts = QFontMetrics(sized(base, 14, QFont::DemiBold)).height() + 4 +
                      QFontMetrics(sized(base, 12)).height();
    return std::max(2 * kCardRowAvatarRadius, texts);
}

} // namespace

QSize CardRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), innerHeight(option.font) + 2 * kPadding + kGap};
}

void CardRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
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
    p->drawRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);

    QRect inner = card.adjusted(kPadding, kPadding, -kPadding, -kPadding);
    const Theme::BadgeColors& avatarColors = Theme::blue; // as the widget rows' avatar
    if (row.avatar) {
        const int d = 2 * kCardRowAvatarRadius;
        const QRect circle(inner.left(), inner.center().y() - d / 2 + 1, d, d);
        p->setPen(Qt::NoPen);
        p->setBrush(avatarColors.background);
        p->drawEllipse(circle);
        p->setPen(avatarColors.text);
        p->setFont(sized(option.font, 13, QFont::DemiBold));
        p->drawText(circle, Qt::AlignCenter, *row.avatar);
        inner.setLeft(circle.right() + 1 + 10);
    }
    if (row.chevron) {
        const QFont chevronFont = sized(option.font, 18);
        const int w = QFontMetrics(chevronFont).horizontalAdvance(QStringLiteral("›"));
        p->setFont(chevronFont);
        p->setPen(Theme::muted);
        p->drawText(QRect(inner.right() - w + 1, inner.top(), w, inner.height()), Qt::AlignCenter,
                    QStringLiteral("›"));
        inner.setRight(inner.right() - w - 10);
    }

    const QFont titleFont = sized(option.font, 14, QFont::DemiBold);
    const QFont lineFont = sized(option.font, 12);
    const QFontMetrics tm(titleFont), lm(lineFont);
    const int textsHeight = tm.height() + (row.subtitle.isEmpty() ? 0 : 4 + lm.height());
    int y = inner.top() + (inner.height() - textsHeight) / 2;
    int badgeWidth = 0;
    QSize badgeSize;
    if (row.badge) {
        badgeSize = webBadgeSize(option.font, row.badge->text);
        badgeWidth = std::min(badgeSize.width() + 8, inner.width() / 2);
    }
    const QString title =
        tm.elidedText(row.title, Qt::ElideRight, std::max(0, inner.width() - badgeWidth));
    p->setFont(titleFont);
    p->setPen(Theme::ink);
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

// ---- View ----

ListView::ListView(RecordListModel::RowOf rowOf, const QString& emptyText, QWidget* parent)
    : QListView(parent), _model(new RecordListModel(std::move(rowOf), this)) {
    setObjectName(QStringLiteral("listView"));
    setModel(_model);
    setItemDelegate(new CardRowDelegate(this));
    // Every row is the same height: the view never measures the rows one by one.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    viewport()->setCursor(Qt::PointingHandCursor);
    setProperty("kit", QStringLiteral("cardList")); // on the page's background
    _empty = new QLabel(emptyText, viewport());
    _empty->setObjectName(QStringLiteral("listViewEmpty"));
    _empty->setTextFormat(Qt::PlainText);
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setWordWrap(true);
    _empty->setProperty("kit", QStringLiteral("tableEmpty"));
    connect(this, &QListView::clicked, this, [this](const QModelIndex& i) { tap(i); });
    connect(_model, &QAbstractItemModel::modelReset, this, [this] { showEmpty(); });
    showEmpty();
}

void ListView::setRecords(JsonList records) {
    _model->setRecords(std::move(records));
}

void ListView::setEmptyText(const QString& text) {
    _empty->setText(text);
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
        if (currentIndex().isValid()) {
            tap(currentIndex());
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    QListView::keyPressEvent(event);
}

void ListView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    _empty->setGeometry(viewport()->rect().adjusted(32, 32, -32, -32));
}

void ListView::showEmpty() {
    _empty->setVisible(_model->rowCount() == 0);
    _empty->setGeometry(viewport()->rect().adjusted(32, 32, -32, -32));
}
