/*
 * Builds the widgets that screens are put together from: titles, page headers, tabs, cards,
 * tables, badges and list rows. The widget builders return a new widget without a parent, which
 * owns what was added to it, so the caller has to place it in a layout or give it a parent;
 * scrollPage instead fills a widget it is given. Larger pieces are made from smaller ones:
 * pageHeader holds a webTitle, webTable ends inside a webCard, and webCardRow adds a webBadge.
 * Labels and rows take their look from the theme through the "kit" property, tabs carry their own
 * style sheet, and cards and badges paint themselves. What is shown is fixed from the arguments at
 * build time, so a new state such as another active tab needs a rebuild.
 */
#include "kit/web_ui.h"
#include "kit/words.h"

#include "kit/common.h"
#include "kit/flow_layout.h"
#include "kit/icons.h"
#include "kit/table_layout.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {
// Styled by the theme's rules for its "kit" property. A style sheet of the widget's own would
// cost a parse and a polish of its own for every label of every row.
QLabel* plainLabel(const QString& text, const char* kit, bool wrap = true) {
    auto* label = new QLabel(text);
    // Without this, QLabel guesses the format, and a text such as "<b>x</b>" would be shown as
    // markup instead of as typed.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    // Set before the label is first shown, because style rules that select on a property are
    // matched when the widget is polished; a later change would need a fresh polish to take
    // effect.
    label->setProperty("kit", QLatin1String(kit));
    return label;
}

constexpr int kBadgePadX = 10, kBadgePadY = 2;

// Measuring and painting a badge both go through this function, so the text drawn has the width
// that was reserved for it. The family of the given font is kept; size and weight are replaced.
QFont badgeFont(QFont f) {
    f.setPixelSize(12);
    f.setWeight(QFont::DemiBold);
    return f;
}

// The card paints its faint shadow, background and border itself: a graphics effect would
// render the whole card (inputs and all) into a blurred picture at every repaint.
class CardFrame : public QFrame {
public:
    static constexpr int kShadow = 3; // room for the shadow around the card
    CardFrame() { setAttribute(Qt::WA_OpaquePaintEvent, false); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The card sits 3 pixels in from the left and right, 2 from the top and 4 from the bottom,
        // which lets the shadow fall slightly downwards. webCard's margins repeat these numbers
        // and must change with them.
        const QRectF card = QRectF(rect()).adjusted(kShadow, kShadow - 1, -kShadow, -kShadow - 1);
        p.setPen(Qt::NoPen);
        // Three nearly transparent layers, the largest first. At i = 3 the layer fills the widget
        // exactly; the smaller ones lie over it, so the shadow darkens towards the card.
        for (int i = kShadow; i >= 1; --i) {
            p.setBrush(QColor(0x0F, 0x17, 0x2A, 5));
            p.drawRoundedRect(card.adjusted(-i, -i + 1, i, i + 1), 10 + i, 10 + i);
        }
        p.setPen(QPen(Theme::lines, 1));
        p.setBrush(Theme::surface);
        // The half-pixel inset puts the 1-pixel border on pixel centres, so its straight edges
        // stay sharp under antialiasing.
        p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
};

// A pill painted from its colours, so that a badge needs no style sheet of its own.
class BadgeLabel : public QLabel {
public:
    BadgeLabel(const QString& text, const BadgeOptions& o) : QLabel(text), _o(o) {
        setTextFormat(Qt::PlainText);
        // The size hint is the upper limit for the width and the exact height, so a layout with
        // room to spare doesn't stretch the pill.
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return webBadgeSize(font(), text()); }
    // Equal to the size hint, so a layout doesn't squeeze the badge below the width of its text.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintWebBadge(p, rect(), text(), _o);
    }

private:
    BadgeOptions _o;
};
} // namespace

QWidget* webTitle(const QString& title, const std::optional<QString>& subtitle) {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("webTitle"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* head = plainLabel(title, "pageTitle");
    head->setObjectName(QStringLiteral("webTitleText"));
    column->addWidget(head);
    // Tests for presence, not content: an empty but present subtitle still adds its label and the
    // spacing above it.
    if (subtitle) {
        auto* sub = plainLabel(*subtitle, "pageSubtitle");
        sub->setObjectName(QStringLiteral("webSubtitle"));
        column->addWidget(sub);
    }
    return box;
}

QWidget* pageHeader(const QString& title, const std::optional<QString>& subtitle,
                    const QList<QWidget*>& actions) {
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("kitPageHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, kPageHeaderGap);
    row->setSpacing(8);
    // The stretch of 1 gives the title the spare width and so pushes the actions to the right
    // edge.
    row->addWidget(webTitle(title, subtitle), 1);
    for (QWidget* action : actions)
        if (action)
            row->addWidget(action, 0, Qt::AlignVCenter);
    return header;
}

QLabel* markdownLabel(const QString& markdown) {
    QTextDocument document;
    // The document only serves to turn markdown into the rich text the label keeps. MarkdownNoHTML
    // stops HTML tags within the source from being taken as formatting.
    document.setMarkdown(markdown,
                         QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                                         QTextDocument::MarkdownNoHTML));
    auto* label = new QLabel;
    label->setTextFormat(Qt::RichText);
    label->setText(document.toHtml());
    label->setWordWrap(true);
    label->setOpenExternalLinks(false);
    // Text can be selected and copied, but links don't react to clicks, since the link flags are
    // left out.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// The screen must not have a layout yet, as this installs one. Callers add their content to the
// returned layout, which belongs to the scrolled page and not to the screen; area, when given,
// receives the scroll area.
QVBoxLayout* scrollPage(QWidget* screen, int margin, QScrollArea** area) {
    auto* outer = new QVBoxLayout(screen);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* page = new QWidget;
    auto* body = new QVBoxLayout(page);
    body->setContentsMargins(margin, margin, margin, margin);
    // The page needs its layout before it is handed to the scroll area; content added to that
    // layout afterwards still resizes it.
    scroll->setWidget(page);
    if (area)
        *area = scroll;
    return body;
}

QFrame* webCard(QWidget* child, std::optional<int> padding) {
    auto* card = new CardFrame;
    card->setObjectName(QStringLiteral("webCard"));
    auto* layout = new QVBoxLayout(card);
    const int inside = padding.value_or(0) + CardFrame::kShadow;
    // Matches the card painted by CardFrame: with no padding the margins are 3, 2, 3 and 4, so the
    // child fills the card up to its edge and stays off the shadow.
    layout->setContentsMargins(inside, inside - 1, inside, inside + 1);
    layout->setSpacing(0);
    if (child)
        layout->addWidget(child);
    return card;
}

QWidget* webTabs(const QStringList& labels, int active, std::function<void(int)> onTap) {
    auto* strip = new QFrame;
    strip->setObjectName(QStringLiteral("webTabs"));
    strip->setStyleSheet(QStringLiteral("QFrame#webTabs{border-bottom:1px solid #D3DEEF;}"));
    // Tabs wrap onto a second line rather than widen the page past its window.
    auto* row = new FlowLayout(strip, 0, 0);
    for (int i = 0; i < labels.size(); ++i) {
        auto* tab = new QPushButton(mnemonicSafe(labels[i]));
        tab->setObjectName(QStringLiteral("webTab%1").arg(i));
        tab->setFlat(true);
        tab->setCursor(Qt::PointingHandCursor);
        // An index outside the labels, such as -1, leaves every tab inactive.
        const bool isActive = i == active;
        tab->setProperty("active", isActive);
        // Inactive tabs keep a transparent 2-pixel underline, so they are as tall as the active
        // one and their texts line up.
        tab->setStyleSheet(
            QStringLiteral("QPushButton{font-size:14px;font-weight:500;padding:10px "
                           "16px;border:none;border-bottom:2px solid %1;color:%2;"
                           "background:transparent;}")
                .arg(isActive ? QStringLiteral("#1D4ED8") : QStringLiteral("transparent"),
                     isActive ? QStringLiteral("#1D4ED8") : QStringLiteral("#64748B")));
        QObject::connect(tab, &QPushButton::clicked, strip, [onTap, i] {
            if (onTap)
                onTap(i);
        });
        row->addWidget(tab);
    }
    return strip;
}

QWidget* webTable(const QString& emptyText, const QList<int>& flex, const QStringList& headers,
                  const QList<QList<QWidget*>>& rows) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* head = new QFrame;
    head->setObjectName(QStringLiteral("webTableHead"));
    head->setProperty("kit", QStringLiteral("tableHead"));
    // The header and every row are laid out on the same columns.
    QList<int> weights;
    // One weight per header: a missing one counts as 1 and surplus ones are ignored. With three
    // headers, a flex of 3, 1 gives 3, 1, 1.
    for (int i = 0; i < headers.size(); ++i)
        weights << (i < flex.size() ? flex[i] : 1);
    const auto columns = std::make_shared<SharedColumns>(weights, 8);
    auto* headRow = new TableRowLayout(columns, head);
    // The same margins as the rows below, so that header and cells start at the same inset.
    headRow->setContentsMargins(12, 12, 12, 12);
    for (int i = 0; i < headers.size(); ++i)
        headRow->addWidget(plainLabel(headers[i], "tableHeadText"));
    column->addWidget(head);

    if (rows.isEmpty()) {
        auto* empty = plainLabel(emptyText, "tableEmpty");
        empty->setObjectName(QStringLiteral("webTableEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setContentsMargins(32, 32, 32, 32);
        column->addWidget(empty);
    }
    for (int r = 0; r < rows.size(); ++r) {
        auto* line = new QFrame;
        line->setObjectName(QStringLiteral("webTableRow%1").arg(r));
        line->setProperty("kit", QStringLiteral("tableRow"));
        auto* cells = new TableRowLayout(columns, line);
        cells->setContentsMargins(12, 12, 12, 12);
        // A null cell becomes an empty widget instead of being skipped, which would move the later
        // cells of the row one column to the left.
        for (int c = 0; c < rows[r].size(); ++c)
            cells->addWidget(rows[r][c] ? rows[r][c] : new QWidget);
        column->addWidget(line);
    }
    return webCard(body);
}

QLabel* webBadge(const QString& text, BadgeOptions options) {
    auto* badge = new BadgeLabel(text, options);
    badge->setObjectName(QStringLiteral("webBadge"));
    // The properties expose the colours for reading from outside; painting uses the badge's own
    // copy of the options, so setting them later doesn't recolour it.
    badge->setProperty("badgeBackground", options.bg.name());
    badge->setProperty("badgeText", options.fg.name());
    badge->setProperty("badgeOutline", options.outline);
    return badge;
}

QSize webBadgeSize(const QFont& font, const QString& text) {
    const QFontMetrics m(badgeFont(font));
    // Padding on both sides plus 2 pixels for the outline: a text 40 wide and 15 high gives 62 by
    // 21.
    return {m.horizontalAdvance(text) + 2 * kBadgePadX + 2, m.height() + 2 * kBadgePadY + 2};
}

// Shared by the badge widget and code that paints with its own painter, whose state is restored at
// the end. The rectangle should be at least webBadgeSize for the same font, as text beyond it is
// clipped. A radius of half the height makes the ends round.
void paintWebBadge(QPainter& p, const QRect& rect, const QString& text,
                   const BadgeOptions& options) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(options.outline ? QPen(Theme::lines, 1) : QPen(Qt::NoPen));
    p.setBrush(options.bg);
    p.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), rect.height() / 2.0,
                      rect.height() / 2.0);
    p.setPen(options.fg);
    p.setFont(badgeFont(p.font()));
    p.drawText(rect, Qt::AlignCenter, text);
    p.restore();
}

QFrame* webCardRow(const CardRow& row, const QString& name, std::function<void()> onTap) {
    auto* card = new QFrame;
    card->setObjectName(name);
    card->setProperty("kit", QStringLiteral("cardRow"));
    auto* line = new QHBoxLayout(card);
    line->setContentsMargins(10, 10, 10, 10);
    line->setSpacing(10);
    if (row.avatar) {
        auto* avatar = plainLabel(*row.avatar, "avatar", false);
        avatar->setFixedSize(2 * kCardRowAvatarRadius, 2 * kCardRowAvatarRadius);
        avatar->setAlignment(Qt::AlignCenter);
        line->addWidget(avatar);
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    auto* title = plainLabel(row.title, "rowTitle");
    if (!row.titleName.isEmpty())
        title->setObjectName(row.titleName);
    head->addWidget(title);
    if (row.badge)
        head->addWidget(webBadge(row.badge->text, row.badge->colors));
    // Takes up the rest of the line, so the badge stays beside the title instead of drifting to
    // the right edge.
    head->addStretch();
    texts->addLayout(head);
    if (!row.subtitle.isEmpty())
        texts->addWidget(plainLabel(row.subtitle, "rowText"));
    line->addLayout(texts, 1);
    if (row.chevron)
        line->addWidget(plainLabel(QStringLiteral("›"), "chevron", false));
    // Without an action the row keeps the normal cursor and gets no click handler.
    if (onTap) {
        card->setCursor(Qt::PointingHandCursor);
        onClick(card, std::move(onTap));
    }
    return card;
}

QWidget* webRows(const QList<QWidget*>& rows, int spacing) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    for (QWidget* row : rows)
        column->addWidget(row);
    return box;
}

QString webTime(const Json& value) {
    return clockTime(value);
}
