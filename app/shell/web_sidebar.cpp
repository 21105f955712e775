/*
 * Builds the application's navigation column and keeps its marked entry up to date. The
 * constructor settles dark or light first, then one of two builders lays out head, list and
 * footer; both take the list from the same routine, which creates the tiles. Later calls find the
 * tiles and the scroll area again by object name, so those names tie building, marking, scrolling
 * and keyboard movement together. Clicks go out through the callbacks given at construction and do
 * not move the mark themselves; that happens in setSelected.
 */
#include "shell/web_sidebar.h"

#include "kit/icons.h"
#include "kit/roles.h"
#include "platform/service_bundle.h"
#include "shell/sync_status_bar.h"
#include "theme.h"

#include <QDir>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A row that reacts to a tap anywhere outside its own buttons.
class TapRow : public QFrame {
public:
    explicit TapRow(std::function<void()> onTap) : _onTap(std::move(onTap)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // A left release counts only while the pointer is still inside the row, so dragging away
    // before letting go cancels the tap. Plain labels leave mouse events unhandled, which passes
    // them up to this row; a button accepts its own, so its click does not tap the row as well.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            _onTap();
        QFrame::mouseReleaseEvent(event);
    }

private:
    // Called without a check for an empty function, so a row must be given a callable.
    std::function<void()> _onTap;
};

// Plain text is forced because QLabel otherwise guesses the format, and a clinic or site name that
// contains markup would be rendered instead of shown as typed.
QLabel* plain(const QString& text, const QString& name = {}) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

// An entry of the list: its icon, then its whole label, wrapped onto a second line when the
// column is too narrow for it (a cut label hid what the entry opens).
class NavTile : public QPushButton {
public:
    // The base class gets the mnemonic-safe text, while measuring and painting use the raw label:
    // those calls do not pass Qt::TextShowMnemonic, so an ampersand is drawn as it stands.
    explicit NavTile(const QString& label) : QPushButton(mnemonicSafe(label)), _label(label) {
        // Without this flag in the policy a layout would not ask for heightForWidth, and a wrapped
        // label would get the height of the size hint.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        // Measures the wrapped text in a box far taller than any label, so the height is not
        // limited. With an 18 px icon and a width of 200 the text gets 154 px; one 16 px line
        // gives max(18, 16) + 16 = 34, two lines give 32 + 16 = 48. The qMax keeps the box valid
        // when the tile is narrower than its paddings and icon.
        const QRect text = fontMetrics().boundingRect(QRect(0, 0, qMax(1, textWidth(width)), 10000),
                                                      Qt::TextWordWrap, _label);
        return qMax(iconSize().height(), text.height()) + 2 * kPadY;
    }
    QSize sizeHint() const override { return {kMinWidth, heightForWidth(kMinWidth)}; }
    // A width of 1 lets the column squeeze the tile, so the label wraps rather than forcing the
    // list wider.
    QSize minimumSizeHint() const override { return {1, heightForWidth(kMinWidth)}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        // Text and icon are taken out of the option so the style draws only the button's
        // background and state; both are painted by hand below because a push button does not wrap
        // its text.
        option.text.clear();
        option.icon = QIcon();
        painter.drawControl(QStyle::CE_PushButton, option);
        const QSize icon = iconSize();
        // Uses the same text width as heightForWidth. If the two differed, the text could wrap
        // into more lines than the tile has room for.
        const QRect textBox(kPadX + icon.width() + kGap, kPadY, textWidth(width()),
                            height() - 2 * kPadY);
        // A one-line label centres its icon on the row, a wrapped one beside its first line.
        const int line = fontMetrics().height();
        // Text taller than one font line means it wrapped. With an 18 px icon and 20 px lines, a
        // wrapped label puts the icon at 8 + (20 - 18) / 2 = 9; a one-line tile 36 px high also
        // gives (36 - 18) / 2 = 9, but there the value follows the tile's height.
        const int top =
            fontMetrics().boundingRect(textBox, Qt::TextWordWrap, _label).height() > line
                ? kPadY + qMax(0, (line - icon.height()) / 2)
                : (height() - icon.height()) / 2;
        this->icon().paint(&painter, QRect(QPoint(kPadX, top), icon), Qt::AlignCenter,
                           isEnabled() ? QIcon::Normal : QIcon::Disabled);
        painter.setPen(palette().color(QPalette::ButtonText));
        painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, _label);
    }
    void resizeEvent(QResizeEvent* event) override {
        QPushButton::resizeEvent(event);
        // The height follows the width: one line or two.
        if (heightForWidth(width()) != height())
            updateGeometry();
    }

private:
    // The horizontal and vertical paddings repeat the "8px 10px" of the tile rule in both style
    // sheets. Text and icon are placed by these constants, not by the sheet, so change them
    // together.
    static constexpr int kPadX = 10;
    static constexpr int kPadY = 8;
    static constexpr int kGap = 8;
    // Feeds the size hints only; a tile may be laid out narrower or wider.
    static constexpr int kMinWidth = 200;

    // What is left for the label after both side paddings, the icon and the gap. It can go below
    // zero for a very narrow tile, which heightForWidth guards against.
    int textWidth(int width) const { return width - 2 * kPadX - iconSize().width() - kGap; }

    QString _label;
};

// The prefix starts with "nav" like the tiles' names, but headings are labels, so searches for
// push buttons pass them by.
QString objectNameForGroup(const QString& group) {
    return QStringLiteral("navGroup_") + group;
}

} // namespace

WebSidebar::WebSidebar(NavItems entries, int selected, std::function<void(int)> onSelect,
                       std::optional<QString> role, std::optional<QString> clinic,
                       std::optional<QString> siteName, std::function<void()> onLogout,
                       QWidget* parent)
    : QFrame(parent), _entries(std::move(entries)), _selected(selected),
      _onSelect(std::move(onSelect)), _role(std::move(role)), _clinic(std::move(clinic)),
      _siteName(std::move(siteName)), _onLogout(std::move(onLogout)) {
    setObjectName(QStringLiteral("webSidebar"));
    // Must be settled before either builder runs: _list and _markTile read it to choose headings
    // and icon colours.
    _dark = usesAdminPortal(_role) || isPlatformRole(_role);
    setProperty("dark", _dark);
    if (_dark)
        _darkSidebar();
    else
        _lightSidebar();
}

// Searches all descendants, since the tiles sit inside the scroll area's body. Id 7 is found as
// "nav7"; an id without an entry gives null.
QPushButton* WebSidebar::tile(int id) const {
    return findChild<QPushButton*>(QStringLiteral("nav%1").arg(id));
}

QPushButton* WebSidebar::_tile(const NavItem& item) {
    auto* tile = new NavTile(item.label);
    // tile() looks entries up by this name and the arrow keys recognise them by its "nav" prefix,
    // so the format must stay the same in all three places.
    tile->setObjectName(QStringLiteral("nav%1").arg(item.id));
    tile->setFlat(true);
    tile->setCursor(Qt::PointingHandCursor);
    tile->setProperty("navTile", true);
    // Kept on the tile so that _markTile can draw the icon again in another colour without going
    // back to the entry.
    tile->setProperty("navIcon", item.icon);
    tile->setIconSize(QSize(18, 18));
    // A long label wraps at the column's edge instead of widening the list.
    tile->setMinimumWidth(1);
    tile->setAccessibleName(item.label);
    // Sends the tile's key presses through eventFilter, which handles the arrows and Enter.
    tile->installEventFilter(this);
    _markTile(tile, item.id == _selected);
    // The id is copied for the lambda, as the item is only a reference during this call.
    const int id = item.id;
    connect(tile, &QPushButton::clicked, this, [this, id] {
        if (_onSelect)
            _onSelect(id);
    });
    return tile;
}

// Applies everything that depends on selection to one tile: the property the style sheet matches,
// the Tab stop and the icon colour. It does not touch _selected, so the caller must keep at most
// one tile marked.
void WebSidebar::_markTile(QPushButton* tile, bool selected) {
    tile->setProperty("selected", selected);
    // The list is one stop for Tab (the entry shown); arrows move within it.
    tile->setFocusPolicy(selected ? Qt::StrongFocus : Qt::ClickFocus);
    // The dark value is the same colour the dark sheet gives the tile text, so icon and label
    // match while idle.
    const QColor idle = _dark ? QColor(0xA5, 0xB4, 0xCF) : Theme::muted;
    tile->setIcon(
        kitIcon(tile->property("navIcon").toString(), selected ? QColor(Qt::white) : idle));
    // A style sheet does not re-evaluate property selectors when a property changes. Polishing
    // again makes the "selected" rule take effect or drop away.
    tile->style()->unpolish(tile);
    tile->style()->polish(tile);
    tile->update();
}

void WebSidebar::setSelected(int id) {
    if (id == _selected)
        return;
    // The old tile is looked up through _selected, so this has to come before the new id is
    // stored.
    if (QPushButton* before = tile(_selected))
        _markTile(before, false);
    // Stored even when no tile has this id; then nothing is marked and the list does not scroll.
    _selected = id;
    if (QPushButton* now = tile(id))
        _markTile(now, true);
    _revealSelected();
}

int WebSidebar::scrollPosition() const {
    auto* scroll = findChild<QScrollArea*>(QStringLiteral("navScroll"));
    return scroll ? scroll->verticalScrollBar()->value() : 0;
}

// Restores a position taken from scrollPosition, then makes sure the marked tile can be seen, so
// the final position may differ from the value asked for.
void WebSidebar::setScrollPosition(int value) {
    // A scroll bar clamps a value to its current range. The list is therefore brought to its full
    // size before the value is set.
    if (auto* scroll = findChild<QScrollArea*>(QStringLiteral("navScroll"))) {
        if (QWidget* body = scroll->widget())
            body->adjustSize();
        scroll->verticalScrollBar()->setValue(value);
    }
    _revealSelected();
}

namespace {
// Scrolls the list up or down just enough to show the tile; never sideways.
void reveal(QScrollArea* scroll, QWidget* tile) {
    if (!scroll || !tile || !scroll->widget())
        return;
    // Leaves 8 px free above and below the tile. With a 400 px view at position 0 and a 34 px tile
    // at y = 500, top is 492 and bottom 542, so the bar moves to 142 and the tile ends 8 px above
    // the view's lower edge.
    const int top = tile->mapTo(scroll->widget(), QPoint()).y() - 8;
    const int bottom = top + tile->height() + 16;
    QScrollBar* bar = scroll->verticalScrollBar();
    const int view = scroll->viewport()->height();
    // A tile already in view with its margins matches neither case, and the list stays where it
    // is. A negative top, for a tile close to the start, is clamped to 0 by the scroll bar.
    if (top < bar->value())
        bar->setValue(top);
    else if (bottom > bar->value() + view)
        bar->setValue(bottom - view);
    scroll->horizontalScrollBar()->setValue(0);
}
} // namespace

void WebSidebar::_revealSelected() {
    reveal(findChild<QScrollArea*>(QStringLiteral("navScroll")), tile(_selected));
}

// Up and Down move between the entries, Enter or Space opens the one in focus.
bool WebSidebar::eventFilter(QObject* watched, QEvent* event) {
    auto* tile = qobject_cast<QPushButton*>(watched);
    if (!tile || event->type() != QEvent::KeyPress)
        return QFrame::eventFilter(watched, event);
    // Space is not handled here; it reaches the button, whose own key handling clicks it.
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        tile->click();
        return true;
    }
    if (key == Qt::Key_Down || key == Qt::Key_Up) {
        // The search also returns the footer's buttons. Their names start with "sidebar", so the
        // prefix check keeps them out of arrow movement.
        const QList<QPushButton*> tiles = findChildren<QPushButton*>();
        QList<QPushButton*> entries;
        for (QPushButton* t : tiles)
            if (t->objectName().startsWith(QLatin1String("nav")))
                entries << t;
        const qsizetype at = entries.indexOf(tile);
        const qsizetype next = key == Qt::Key_Down ? at + 1 : at - 1;
        // No wrapping at the ends: Up on the first tile gives -1 and moves nothing. Moving the
        // focus neither marks a tile nor opens its page; that takes Enter, Space or a click.
        if (at >= 0 && next >= 0 && next < entries.size()) {
            entries[next]->setFocus(Qt::TabFocusReason);
            reveal(findChild<QScrollArea*>(QStringLiteral("navScroll")), entries[next]);
        }
        // The key is consumed even at the ends of the list, so the button does not apply its own
        // arrow-key focus handling.
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

// Entries under their group headings, groups in order of first appearance.
QWidget* WebSidebar::_list() {
    // Entries of one group need not be adjacent. Groups A, B, A give the headings A and B, with
    // both A entries under the first, so display order can differ from the order of _entries.
    QStringList groups;
    for (const NavItem& item : _entries)
        if (!groups.contains(item.group))
            groups << item.group;

    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("navList"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(2);
    for (const QString& group : groups) {
        // An empty group gets no heading in the dark column; the light one adds a heading with
        // empty text.
        if (!_dark || !group.isEmpty()) {
            auto* heading = plain(group.toUpper(), objectNameForGroup(group));
            heading->setProperty("navHeading", true);
            column->addWidget(heading);
        }
        for (const NavItem& item : _entries)
            if (item.group == group)
                column->addWidget(_tile(item));
    }
    // Takes up the spare height so that a short list stays at the top instead of spreading out.
    column->addStretch(1);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("navScroll"));
    // Makes the body follow the viewport's width, which is what causes long labels to wrap.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(body);
    // Focus moving into the list must not scroll it sideways.
    connect(scroll->horizontalScrollBar(), &QScrollBar::valueChanged, scroll, [scroll](int value) {
        if (value != 0)
            scroll->horizontalScrollBar()->setValue(0);
    });
    return scroll;
}

void WebSidebar::_lightSidebar() {
    setFixedWidth(248);
    // The placeholders are, in order, the line, muted, ink and primary colours; muted serves both
    // the headings and the clinic name. The bracketed selectors match the properties set on the
    // headings and tiles.
    setStyleSheet(
        QStringLiteral(
            "#webSidebar { background: white; border-right: 1px solid %1; }"
            "#navList, #navScroll { background: white; }"
            "QLabel[navHeading=\"true\"] { color: %2; font-size: 11px; font-weight: 600;"
            " padding: 10px 6px 4px 6px; }"
            "QPushButton[navTile=\"true\"] { text-align: left; padding: 8px 10px; border: none;"
            " border-radius: 8px; color: %3; font-weight: 500; background: transparent; }"
            "QPushButton[navTile=\"true\"][selected=\"true\"] { background: %4; color: white;"
            " font-weight: 600; }"
            "#sidebarClinic { color: %2; font-size: 11px; }")
            .arg(Theme::lines.name(), Theme::muted.name(), Theme::ink.name(),
                 Theme::primary.name()));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* head = new QWidget;
    auto* headRow = new QHBoxLayout(head);
    headRow->setContentsMargins(16, 16, 16, 12);
    auto* mark = new QLabel;
    mark->setObjectName(QStringLiteral("sidebarMark"));
    mark->setPixmap(kitPixmap(QStringLiteral("local_hospital"), 20, Qt::white));
    mark->setFixedSize(32, 32);
    mark->setAlignment(Qt::AlignCenter);
    mark->setStyleSheet(QStringLiteral("background: %1; color: white; border-radius: 8px;")
                            .arg(Theme::primary.name()));
    headRow->addWidget(mark);
    auto* name = plain(QStringLiteral("Velmora Vuvove"), QStringLiteral("sidebarAppName"));
    name->setStyleSheet(QStringLiteral("font-weight: bold;"));
    headRow->addWidget(name, 1);
    column->addWidget(head);

    column->addWidget(_list(), 1);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::lines.name()));
    column->addWidget(divider);

    // The whole footer opens the profile page, except for the logout button, which handles its own
    // clicks.
    auto* footer = new TapRow([this] {
        if (_onSelect)
            _onSelect(Page::profile);
    });
    footer->setObjectName(QStringLiteral("sidebarProfile"));
    auto* footRow = new QHBoxLayout(footer);
    footRow->setContentsMargins(14, 10, 10, 10);
    auto* avatar = new QLabel;
    avatar->setObjectName(QStringLiteral("sidebarAvatar"));
    avatar->setPixmap(kitPixmap(QStringLiteral("person"), 20, Theme::muted));
    avatar->setFixedSize(32, 32);
    avatar->setAlignment(Qt::AlignCenter);
    avatar->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 16px;").arg(Theme::page.name()));
    footRow->addWidget(avatar);
    auto* who = new QVBoxLayout;
    who->setSpacing(0);
    // The column has a fixed width, so a long role name is shortened instead of pushing the logout
    // button out.
    auto* role = new ElidedLabel(roleLabel(_role));
    role->setObjectName(QStringLiteral("sidebarRole"));
    who->addWidget(role);
    if (_clinic)
        who->addWidget(plain(*_clinic, QStringLiteral("sidebarClinic")));
    footRow->addLayout(who, 1);
    auto* logout = new QToolButton;
    logout->setObjectName(QStringLiteral("sidebarLogout"));
    logout->setToolTip(QStringLiteral("Logout"));
    logout->setIcon(kitIcon(QStringLiteral("logout"), Theme::muted));
    logout->setIconSize(QSize(20, 20));
    logout->setAutoRaise(true);
    connect(logout, &QToolButton::clicked, this, [this] {
        if (_onLogout)
            _onLogout();
    });
    footRow->addWidget(logout);
    column->addWidget(footer);
}

void WebSidebar::_darkSidebar() {
    setFixedWidth(256);
    // The list, its viewport and its body must be transparent, or they would cover the gradient
    // painted on the sidebar itself.
    setStyleSheet(QStringLiteral(
        "#webSidebar { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #0B1B3F,"
        " stop:1 #13296B); }"
        "#navList, #navScroll, #navScroll > QWidget > QWidget { background: transparent; }"
        "QLabel { color: #E2E8F0; }"
        "QLabel[caption=\"true\"] { color: #94A3B8; font-size: 10px; font-weight: 600; }"
        "QLabel[navHeading=\"true\"] { color: #94A3B8; font-size: 11px; font-weight: 600;"
        " padding: 10px 6px 4px 6px; }"
        "#sidebarSiteName { color: #93C5FD; font-weight: 600; }"
        "#sidebarHead { border-bottom: 1px solid rgba(255,255,255,0.12); }"
        "#sidebarTitle { color: white; font-weight: bold; }"
        "QPushButton[navTile=\"true\"] { text-align: left; padding: 8px 10px; border: none;"
        " border-radius: 8px; color: #A5B4CF; font-weight: 500; background: transparent; }"
        "QPushButton[navTile=\"true\"][selected=\"true\"] { background: qlineargradient(x1:0,"
        " y1:0, x2:1, y2:0, stop:0 #4F46E5, stop:1 #6366F1); color: white; font-weight: 600; }"
        "#sidebarFooter { border-top: 1px solid rgba(255,255,255,0.12); }"
        "QScrollBar::handle:vertical { background: rgba(255,255,255,0.22); }"
        "QScrollBar::handle:vertical:hover { background: rgba(255,255,255,0.4); }"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* head = new QFrame;
    head->setObjectName(QStringLiteral("sidebarHead"));
    head->setFixedHeight(64);
    auto* headRow = new QHBoxLayout(head);
    headRow->setContentsMargins(16, 0, 16, 0);
    auto* markBox = new QLabel;
    markBox->setObjectName(QStringLiteral("sidebarMark"));
    markBox->setFixedSize(32, 32);
    markBox->setAlignment(Qt::AlignCenter);
    markBox->setStyleSheet(QStringLiteral("background: white; border-radius: 8px;"));
    // The mark is read from the install folder at run time. If it cannot be loaded the pixmap is
    // null and the white box stays empty.
    const QPixmap mark(ServiceBundle::instance().installFolder() +
                       QStringLiteral("/data/assets/mark.png"));
    if (!mark.isNull())
        markBox->setPixmap(mark.scaled(24, 24, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    headRow->addWidget(markBox);
    // The initials come from the site name when there is one, otherwise from the clinic.
    const QString initials = siteInitials(_siteName ? _siteName : _clinic);
    headRow->addWidget(plain(initials + QStringLiteral(" Admin"), QStringLiteral("sidebarTitle")),
                       1);
    column->addWidget(head);

    auto* block = new QWidget;
    auto* blockColumn = new QVBoxLayout(block);
    blockColumn->setContentsMargins(16, 12, 16, 8);
    blockColumn->setSpacing(2);
    const auto caption = [](const QString& text) {
        auto* label = plain(text.toUpper());
        label->setProperty("caption", true);
        return label;
    };
    if (_siteName) {
        blockColumn->addWidget(caption(QStringLiteral("Your Site")));
        blockColumn->addWidget(plain(*_siteName, QStringLiteral("sidebarSiteName")));
        blockColumn->addSpacing(6);
    }
    // Unlike the site block above, this one is shown even without a clinic; its value is then
    // empty.
    blockColumn->addWidget(caption(QStringLiteral("Organization")));
    blockColumn->addWidget(plain(_clinic.value_or(QString()), QStringLiteral("sidebarClinic")));
    column->addWidget(block);

    column->addWidget(_list(), 1);

    auto* footer = new QFrame;
    footer->setObjectName(QStringLiteral("sidebarFooter"));
    auto* footColumn = new QVBoxLayout(footer);
    footColumn->setContentsMargins(10, 8, 10, 10);
    // An ordinary push button that shares the tiles' look through the navTile property. It is not
    // a NavTile and has no event filter, so it keeps the normal Tab and arrow behaviour, and the
    // line break in its text gives the two lines.
    auto* profile = new QPushButton(QStringLiteral("My Profile\n") + roleLabel(_role));
    profile->setObjectName(QStringLiteral("sidebarProfile"));
    profile->setProperty("navTile", true);
    profile->setFlat(true);
    profile->setIcon(kitIcon(QStringLiteral("person"), QColor(0xA5, 0xB4, 0xCF)));
    profile->setIconSize(QSize(18, 18));
    connect(profile, &QPushButton::clicked, this, [this] {
        if (_onSelect)
            _onSelect(Page::profile);
    });
    footColumn->addWidget(profile);
    auto* logout = new QPushButton(QStringLiteral("Logout"));
    logout->setObjectName(QStringLiteral("sidebarLogout"));
    logout->setProperty("navTile", true);
    logout->setFlat(true);
    logout->setIcon(kitIcon(QStringLiteral("logout"), QColor(0xA5, 0xB4, 0xCF)));
    logout->setIconSize(QSize(18, 18));
    connect(logout, &QPushButton::clicked, this, [this] {
        if (_onLogout)
            _onLogout();
    });
    footColumn->addWidget(logout);
    column->addWidget(footer);
}
