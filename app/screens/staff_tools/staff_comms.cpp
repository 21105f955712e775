/*
 * Opens the staff chat dialog, lets staff chat with the site, a department or one colleague, and
 * lists and starts calls. The panel keeps its whole state in fields, and rebuild() draws the
 * header, tabs and body anew from them. The loaders fetch over the API, store the reply and
 * redraw, while a timer refreshes the room in view. So that a growing room need not be drawn
 * again, _messages points at the painted view and _shown says how many messages it holds, and both
 * must change together with the room's list. ChatRoomView lays its rows out in _place() and
 * paints, scrolls and hit-tests from those stored rectangles.
 */
#include "screens/staff_tools/staff_comms.h"

#include "api/desktop_api.h"
#include "kit/common.h"
#include "kit/icons.h"
#include "kit/layouts.h"
#include "kit/roles.h"
#include "platform/beeper.h"
#include "screens/staff_tools/call_panel.h"
#include "theme.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace staff_comms {

// Turns a role code into words for display, so "LAB_TECH" reads "LAB TECH"; the case is left as it
// came.
QString roleLabel(const QString& role) {
    QString out = role;
    out.replace(QLatin1Char('_'), QLatin1Char(' '));
    return out;
}

QString initials(const QString& name) {
    QString out;
    for (const QString& part : name.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        out += part.at(0);
        if (out.size() == 2)
            break;
    }
    return out.isEmpty() ? QStringLiteral("??") : out.toUpper();
}

// A missing or unreadable time gives an empty string, so the message is still drawn, just without
// its time.
QString timeOf(const Json& value) {
    const auto at = parseIsoDateTime(jsonText(value));
    return at ? at->toLocalTime().toString(QStringLiteral("HH:mm")) : QString();
}

// Decides on the newest message alone. With 1 and 2 known, a reply of 1, 2, 3 sounds when 3 comes
// from someone else and stays silent when 3 is one's own. If 2 was deleted, the newest is 1, which
// is already known, so a shrinking room makes no sound.
bool soundsNew(const JsonList& before, const JsonList& after, const QString& me) {
    if (after.isEmpty())
        return false;
    const Json& newest = after.last();
    if (jsonText(jv(newest, "from_user_id")) == me)
        return false;
    const QString id = jsonText(jv(newest, "id"));
    for (const Json& m : before)
        if (jsonText(jv(m, "id")) == id)
            return false;
    return true;
}

// Leaves out the user's own entry, then matches the search against name or department, ignoring
// case. An empty search matches everyone else. The role is displayed in the lists but is not
// searched.
bool listedStaff(const Json& member, const QString& me, const QString& search) {
    if (jsonText(jv(member, "id")) == me)
        return false;
    const QString s = search.toLower();
    return js(member, "full_name").toLower().contains(s) ||
           js(member, "department").toLower().contains(s);
}

bool listedDepartment(const Json& department, const QString& search) {
    return js(department, "name").toLower().contains(search.toLower());
}

} // namespace staff_comms

using namespace staff_comms;

namespace {

// Names, messages and errors come from outside, so the label is held to plain text: a name such as
// "<b>Ann</b>" appears as typed instead of being read as markup, which a label's automatic format
// would do.
QLabel* plain(const QString& text, const QString& style = {}, const QString& name = {}) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!style.isEmpty())
        label->setStyleSheet(style);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

QToolButton* iconButton(const QString& icon, const QString& tip, const QColor& colour,
                        const QString& name) {
    auto* b = new QToolButton;
    b->setIcon(kitIcon(icon, colour));
    b->setToolTip(tip);
    b->setAutoRaise(true);
    b->setObjectName(name);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

QLabel* avatar(const QString& name) {
    auto* a = new QLabel(initials(name));
    a->setTextFormat(Qt::PlainText);
    a->setAlignment(Qt::AlignCenter);
    a->setFixedSize(34, 34);
    a->setStyleSheet(QStringLiteral("background:#DBEAFE;color:#1E40AF;border-radius:17px;"
                                    "font-weight:600;"));
    return a;
}

QWidget* empty(const QString& text, const QString& name) {
    auto* l = plain(text, QStringLiteral("color:#64748B;padding:24px;"), name);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

// A dialog that also closes when the user clicks outside it (while it is the active window,
// so a call opened from it does not close it).
class OutsideClickCloses : public QObject {
public:
    // The filter sits on the application because a press outside the dialog goes to some other
    // widget and would not reach a filter on the dialog itself. The dialog owns this object, so
    // the filter goes when the dialog does.
    explicit OutsideClickCloses(QDialog* dialog) : QObject(dialog), _dialog(dialog) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonPress || !_dialog ||
            QApplication::activeWindow() != _dialog)
            return false;
        const auto* press = static_cast<QMouseEvent*>(event);
        // Both sides are in screen coordinates, and frameGeometry() includes the title bar, so
        // dragging the window by its title does not count as outside. The queued call lets the
        // press finish its delivery before the dialog closes.
        if (!_dialog->frameGeometry().contains(press->globalPosition().toPoint()))
            QMetaObject::invokeMethod(_dialog, &QDialog::reject, Qt::QueuedConnection);
        // The press is only watched, not swallowed, so the widget under it still gets the click.
        return false;
    }

private:
    QPointer<QDialog> _dialog;
};

} // namespace

// Shows the dialog and resumes once it is closed. The api is kept by reference in the panel, so it
// must outlive the dialog.
QCoro::Task<> showStaffComms(QWidget* where, DesktopApi& api) {
    QPointer<QDialog> dialog = new QDialog(where ? where->window() : nullptr);
    dialog->setObjectName(QStringLiteral("staffCommsDialog"));
    dialog->setWindowTitle(QStringLiteral("Staff Comms"));
    dialog->setFixedSize(460, 620);
    auto* v = new QVBoxLayout(dialog);
    v->setContentsMargins(0, 0, 0, 0);
    // The panel's close callback holds a guarded pointer, so calling it after the dialog is gone
    // does nothing.
    QPointer<QDialog> closing = dialog;
    v->addWidget(new StaffCommsPanel(api, [closing] {
        if (closing)
            closing->accept();
    }));
    new OutsideClickCloses(dialog);
    co_await waitForDialog(dialog);
    // The parent window may have been destroyed during the wait and taken the dialog with it,
    // hence the check before deleting.
    if (dialog)
        dialog->deleteLater();
}

StaffCommsPanel::StaffCommsPanel(DesktopApi& api, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), api(api), me(userIdFromToken(api.accessToken).value_or(QString())),
      site(siteIdFromToken(api.accessToken)), _onClose(std::move(onClose)) {
    setObjectName(QStringLiteral("staffComms"));
    // The bin icon is made once here and handed to every room view, as rebuild() makes a new view
    // each time.
    _bin = kitIcon(QStringLiteral("delete"), Theme::muted);
    _root = new QVBoxLayout(this);
    _root->setContentsMargins(0, 0, 0, 0);
    _root->setSpacing(0);
    // Needs _root, which must exist before the first drawing; from here on rebuild() only empties
    // and refills it.
    rebuild();
    // The task is not awaited: the coroutine runs on by itself and may come back after the panel
    // has been closed. This is why the loaders hold a QPointer to the panel and test it after the
    // wait before touching a field.
    loadSite(true);
    _poll = new QTimer(this);
    _poll->setInterval(pollInterval);
    connect(_poll, &QTimer::timeout, this, [this] { refresh(); });
    _poll->start();
}

StaffCommsPanel::~StaffCommsPanel() = default;

// Gives the room that belongs to the open tab. The calls tab falls through to directRoom as well,
// but no view is drawn there, so _messages is null and nothing is appended to a view on its
// account.
JsonList& StaffCommsPanel::_current() {
    if (tab == QLatin1String("site"))
        return siteRoom;
    if (tab == QLatin1String("dept"))
        return departmentRoom;
    return directRoom;
}

// A failed request leaves here as an exception; the loaders catch it, and each decides whether the
// user is told.
QCoro::Task<JsonList> StaffCommsPanel::_get(QString path) {
    const Json reply = co_await call(QStringLiteral("GET"), path);
    co_return rows(reply);
}

// Puts a fresh reply into a room with as little redrawing as possible. An unchanged room is left
// alone, a room that only grew gets its new rows appended, and anything else, such as a deleted
// message, leads to a full rebuild.
void StaffCommsPanel::_apply(JsonList& room, JsonList fresh, bool first) {
    // Has to come before the move below, as it compares the old room with the new one. A first
    // load is silent, otherwise opening a room would beep for messages that were already there.
    if (!first && soundsNew(room, fresh, me))
        Beeper::instance().beep();
    const bool same = room == fresh;
    // Messages that only arrived after the shown ones join the room's end; the rest stays.
    const bool shownHere = &room == &_current() && _messages && _shown == room.size();
    // With 3 messages shown and 5 fetched, of which the first 3 are equal, only the last 2 are
    // appended. The size test must stay in front, because std::equal reads as many elements from
    // fresh as the room has.
    const bool grows = shownHere && fresh.size() > room.size() &&
                       std::equal(room.begin(), room.end(), fresh.begin());
    room = std::move(fresh);
    if (grows && !first) {
        _messages->append(room, _shown);
        _shown = room.size();
        return;
    }
    if (!same || first)
        rebuild();
}

// `first` marks a load the user is waiting for: it shows the loading text and redraws in any case.
// A poll passes false and leaves the screen as it is unless something changed.
QCoro::Task<> StaffCommsPanel::loadSite(bool first) {
    QPointer<StaffCommsPanel> self(this);
    // Without a site there is nothing to ask for. This is the loader that tells the user so; the
    // others just return.
    if (!site) {
        error = QStringLiteral("Your account is not tied to a site, so chat is unavailable.");
        rebuild();
        co_return;
    }
    if (first) {
        loading = true;
        rebuild();
    }
    // The failure is kept and handled after the try block, so that the check for a destroyed panel
    // comes first for both outcomes.
    std::exception_ptr failure;
    JsonList fresh;
    try {
        fresh =
            co_await _get(QStringLiteral("/api/site-chat/messages?siteId=") + queryValue(*site));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Must be cleared before _apply() redraws, because _chat() draws the loading text instead of
    // the messages while it is set.
    if (first)
        loading = false;
    if (failure) {
        error = failureMessage(failure);
        rebuild();
    } else {
        // _apply() does not redraw when the messages are unchanged, so the old error line has to
        // be taken off the screen here.
        const bool hadError = error.has_value();
        error.reset();
        if (hadError)
            rebuild();
        _apply(siteRoom, std::move(fresh), first);
    }
    _toEnd();
}

QCoro::Task<> StaffCommsPanel::loadDepartment(bool first) {
    return _loadRoom(first, &department, &departmentRoom, QStringLiteral("departmentId"));
}

QCoro::Task<> StaffCommsPanel::loadDirect(bool first) {
    return _loadRoom(first, &partner, &directRoom, QStringLiteral("dmWith"));
}

// Shared by the department and direct rooms. `chosen` and `room` point at fields of the panel, so
// that after the wait they show the state of that moment; they may be followed only once `self` is
// known to be alive.
QCoro::Task<> StaffCommsPanel::_loadRoom(bool first, std::optional<Json>* chosen, JsonList* room,
                                         QString key) {
    QPointer<StaffCommsPanel> self(this);
    if (!site || !*chosen)
        co_return;
    // Remembers whom the request is for. If the user opens department A and then B before A's
    // reply arrives, A's id no longer matches and its messages do not land in B's room.
    const QString id = jsonText(jv(**chosen, "id"));
    if (first) {
        loading = true;
        rebuild();
    }
    // Stays empty when the request fails. The room then keeps what it has and no error is shown; a
    // first load still redraws below to take the loading text away.
    std::optional<JsonList> fresh;
    try {
        fresh =
            co_await _get(QStringLiteral("/api/site-chat/messages?siteId=") + queryValue(*site) +
                          QLatin1Char('&') + key + QLatin1Char('=') + queryValue(id));
    } catch (...) {
    }
    if (!self)
        co_return;
    if (first)
        loading = false;
    // A reply for a department or partner no longer chosen is dropped.
    if (fresh && *chosen && jsonText(jv(**chosen, "id")) == id)
        _apply(*room, std::move(*fresh), first);
    else if (first)
        rebuild();
    _toEnd();
}

QCoro::Task<> StaffCommsPanel::loadDepartments() {
    return _loadList(&departments, QStringLiteral("/api/site-chat/departments?siteId="), true);
}

QCoro::Task<> StaffCommsPanel::loadStaff() {
    return _loadList(&staff, QStringLiteral("/api/site-chat/staff?siteId="), true);
}

QCoro::Task<> StaffCommsPanel::loadHistory() {
    return _loadList(&history, QStringLiteral("/api/site-chat/calls/history"), false);
}

// When `ofSite` is set, the path must end in "siteId=", since the site's value is added straight
// to it. A failed request changes nothing, so a list that is still empty is asked for again on the
// next call.
QCoro::Task<> StaffCommsPanel::_loadList(JsonList* into, QString path, bool ofSite) {
    QPointer<StaffCommsPanel> self(this);
    // The site's lists are asked once while they are empty; the history every time.
    if (ofSite) {
        if (!site || !into->isEmpty())
            co_return;
        path += queryValue(*site);
    }
    try {
        JsonList fresh = co_await _get(path);
        if (self) {
            *into = std::move(fresh);
            rebuild();
        }
    } catch (...) {
    }
}

// Runs on each tick of the timer and asks only for the room in view. The calls tab and the two
// pick lists are not polled.
QCoro::Task<> StaffCommsPanel::refresh() {
    if (tab == QLatin1String("site"))
        co_await loadSite(false);
    else if (tab == QLatin1String("dept") && department)
        co_await loadDepartment(false);
    else if (tab == QLatin1String("dm") && partner)
        co_await loadDirect(false);
}

// A newly made view gets its real size only when the event loop runs, and its scroll range with
// it, so the jump to the end waits for one turn. The guarded pointer covers a rebuild() that
// replaces the view in between.
void StaffCommsPanel::_toEnd() {
    QPointer<ChatRoomView> area = _messages;
    QTimer::singleShot(0, this, [area] {
        if (area && area->isVisible())
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    });
}

// Draws the tab at once from what is already held, then asks for what it needs. A department or
// partner chosen earlier stays chosen, and its room is brought up to date by the timer.
void StaffCommsPanel::select(const QString& key) {
    tab = key;
    rebuild();
    if (key == QLatin1String("dept"))
        loadDepartments();
    else if (key == QLatin1String("dm"))
        loadStaff();
    else if (key == QLatin1String("calls")) {
        // Both halves of the calls tab are loaded, so the switch between directory and history has
        // something to show straight away.
        loadHistory();
        loadStaff();
    } else
        loadSite(true);
}

// The new choice is set before loading because _loadRoom() reads it. The room is cleared so that
// the previous department's messages cannot appear under the new name if the request fails.
void StaffCommsPanel::chooseDepartment(const Json& d) {
    department = d;
    departmentRoom.clear();
    loadDepartment(true);
}

void StaffCommsPanel::choosePartner(const Json& member) {
    partner = member;
    directRoom.clear();
    loadDirect(true);
}

// Posts the draft to the room in view. The draft is cleared only after the service has accepted
// the message, so a failed send leaves the text in the input for another try.
QCoro::Task<> StaffCommsPanel::send() {
    QPointer<StaffCommsPanel> self(this);
    const QString text = _draft.trimmed();
    // `sending` stops a second Enter from posting the same text again while the first request is
    // under way.
    if (text.isEmpty() || sending || !site)
        co_return;
    // The input is disabled while the message goes; the typist keeps it afterwards.
    const bool typing = _input && _input->hasFocus();
    const auto refocus = [this, typing] {
        if (typing && _input)
            _input->setFocus(Qt::OtherFocusReason);
    };
    sending = true;
    _showSending();
    // With neither of the two fields below, the message goes to the whole site; departmentId or
    // toUserId narrows it down.
    Json body = {{"siteId", site->toStdString()}, {"content", text.toStdString()}};
    if (tab == QLatin1String("dept") && department)
        body["departmentId"] = jsonText(jv(*department, "id")).toStdString();
    else if (tab == QLatin1String("dm") && partner)
        body["toUserId"] = jsonText(jv(*partner, "id")).toStdString();
    // Picked before the wait, so that after a switch of tab the sent message still joins the room
    // of the tab it was written on.
    JsonList* room = &_current();
    std::exception_ptr failure;
    Json made;
    try {
        made =
            co_await call(QStringLiteral("POST"), QStringLiteral("/api/site-chat/messages"), body);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    sending = false;
    if (failure) {
        toast(QStringLiteral("Message not sent: ") + failureMessage(failure));
        _showSending();
        refocus();
        co_return;
    }
    // The sent message joins the room's end; the room is drawn again only when it is not shown.
    const bool shown = room == &_current() && _messages && _shown == room->size();
    room->append(made);
    if (shown) {
        // Only the last entry is new. _shown must follow at once, otherwise the next poll would
        // find it different from the room's size and rebuild instead of appending.
        _messages->append(*room, room->size() - 1);
        _shown = room->size();
        if (_input)
            _input->clear(); // clears the draft and the send button through textChanged
        _showSending();
    } else {
        _draft.clear();
        rebuild();
    }
    _toEnd();
    refocus();
}

void StaffCommsPanel::_showSending() {
    if (_input)
        _input->setEnabled(!sending);
    if (_sendButton)
        _sendButton->setEnabled(!sending && !_draft.trimmed().isEmpty());
}

// Removes the message from the service first and from the screen only when that succeeded, so a
// refused delete leaves it in view with a toast.
QCoro::Task<> StaffCommsPanel::removeMessage(Json message) {
    QPointer<StaffCommsPanel> self(this);
    const QString id = jsonText(jv(message, "id"));
    try {
        co_await call(QStringLiteral("DELETE"),
                      QStringLiteral("/api/site-chat/messages/") + pathSegment(id));
    } catch (...) {
        if (self)
            toast(QStringLiteral("Could not delete: ") + failureMessage(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    // The id is looked for in all three rooms, as the user may have changed tab during the wait. A
    // room without it stays as it was.
    for (JsonList* room : {&siteRoom, &departmentRoom, &directRoom})
        room->erase(std::remove_if(room->begin(), room->end(),
                                   [&](const Json& m) { return jsonText(jv(m, "id")) == id; }),
                    room->end());
    // The view can only be filled anew or added to at its end, so taking out a row needs a full
    // redraw.
    rebuild();
}

QCoro::Task<> StaffCommsPanel::removeCall(Json entry) {
    QPointer<StaffCommsPanel> self(this);
    const QString id = jsonText(jv(entry, "id"));
    try {
        co_await call(QStringLiteral("DELETE"),
                      QStringLiteral("/api/site-chat/calls/") + pathSegment(id));
    } catch (...) {
        if (self)
            toast(QStringLiteral("Could not delete: ") + failureMessage(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    history.erase(std::remove_if(history.begin(), history.end(),
                                 [&](const Json& c) { return jsonText(jv(c, "id")) == id; }),
                  history.end());
    rebuild();
}

// Resumes when the call dialog has closed, then fetches the history again so that it can include
// the call just made.
QCoro::Task<> StaffCommsPanel::callMember(Json member) {
    QPointer<StaffCommsPanel> self(this);
    co_await showCallDialog(QPointer<QWidget>(this), api, member, std::nullopt);
    if (self)
        co_await loadHistory();
}

// ---- Drawing ----

void StaffCommsPanel::rebuild() {
    // The message input keeps its focus and place across a redraw of the room.
    const bool typing = _input && _input->hasFocus();
    const int cursor = _input ? _input->cursorPosition() : 0;
    // Focus and cursor are read above this line because the old input goes away here. The pointers
    // are reset right after, and _chat() sets them again if the open tab has a room.
    clearLayout(_root);
    _messages = nullptr;
    // No room has a size of -1, so _apply() and send() cannot mistake a cleared screen for a view
    // that is up to date.
    _shown = -1;
    _input = nullptr;
    _sendButton = nullptr;
    _root->addWidget(_header());
    _root->addWidget(_tabs());
    // Drawn on whichever tab is open, although only loadSite() sets and clears it.
    if (error)
        _root->addWidget(plain(*error,
                               QStringLiteral("color:#DC2626;font-size:12px;padding:4px 12px;"),
                               QStringLiteral("commsError")));
    QWidget* body = nullptr;
    if (tab == QLatin1String("site"))
        body = _chat(QStringLiteral("Message the whole site…"));
    else if (tab == QLatin1String("dept"))
        body = _departmentTab();
    else if (tab == QLatin1String("dm"))
        body = _directTab();
    else
        body = _callsTab();
    _root->addWidget(body, 1);
    if (_input && typing) {
        _input->setFocus();
        _input->setCursorPosition(cursor);
    }
}

QWidget* StaffCommsPanel::_header() {
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("commsHeader"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral("#commsHeader{background:%1;}").arg(Theme::primary.name()));
    auto* h = new QHBoxLayout(bar);
    h->setContentsMargins(12, 8, 8, 8);
    h->addWidget(iconLabel(QStringLiteral("forum"), 20, Qt::white));
    h->addWidget(plain(QStringLiteral("Staff Comms"),
                       QStringLiteral("color:white;font-weight:600;font-size:15px;")),
                 1);
    auto* close = iconButton(QStringLiteral("close"), QStringLiteral("Close"), Qt::white,
                             QStringLiteral("commsClose"));
    connect(close, &QToolButton::clicked, this, [this] {
        if (_onClose)
            _onClose();
    });
    h->addWidget(close);
    return bar;
}

QWidget* StaffCommsPanel::_tabs() {
    auto* strip = new QWidget;
    auto* h = new QHBoxLayout(strip);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    const struct {
        const char *key, *label, *icon;
    } tabs[] = {{"site", "Site", "forum"},
                {"dept", "Departments", "tag"},
                {"dm", "Direct", "person"},
                {"calls", "Calls", "call"}};
    for (const auto& t : tabs) {
        const QString key = QString::fromLatin1(t.key);
        const bool on = tab == key;
        const QColor colour = on ? Theme::primary : Theme::muted;
        auto* b = new QToolButton;
        b->setObjectName(QStringLiteral("commsTab_") + key);
        b->setText(QString::fromLatin1(t.label));
        b->setIcon(kitIcon(QString::fromLatin1(t.icon), colour));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setAutoRaise(true);
        b->setCheckable(true);
        b->setChecked(on);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        b->setCursor(Qt::PointingHandCursor);
        b->setStyleSheet(
            QStringLiteral("QToolButton{color:%1;border:none;border-bottom:2px solid %2;"
                           "padding:6px 2px;font-size:12px;background:transparent;}")
                .arg(colour.name(), on ? Theme::primary.name() : QStringLiteral("transparent")));
        connect(b, &QToolButton::clicked, this, [this, key] { select(key); });
        h->addWidget(b);
    }
    return strip;
}

// Draws the messages and input line for the room _current() gives, so department and partner must
// be set before the call. The input starts with _draft, which all rooms share: text typed on one
// tab is still there on the next.
QWidget* StaffCommsPanel::_chat(const QString& hint) {
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    const JsonList& list = _current();
    if (loading) {
        v->addWidget(empty(QStringLiteral("Loading…"), QStringLiteral("commsLoading")), 1);
    } else if (list.isEmpty()) {
        auto* none = new QWidget;
        none->setObjectName(QStringLiteral("commsEmpty"));
        auto* nv = new QVBoxLayout(none);
        nv->addStretch();
        auto* icon = iconLabel(QStringLiteral("chat"), 40, Theme::lines);
        nv->addWidget(icon, 0, Qt::AlignHCenter);
        auto* first = plain(QStringLiteral("No messages yet"), QStringLiteral("color:#334155;"));
        first->setAlignment(Qt::AlignCenter);
        nv->addWidget(first);
        auto* second =
            plain(QStringLiteral("Start the conversation!"), QStringLiteral("color:#64748B;"));
        second->setAlignment(Qt::AlignCenter);
        nv->addWidget(second);
        nv->addStretch();
        v->addWidget(none, 1);
    } else {
        auto* area = new ChatRoomView(me, _bin);
        area->setObjectName(QStringLiteral("commsMessages"));
        area->onDelete = [this](const Json& m) { removeMessage(m); };
        area->setMessages(list);
        _messages = area;
        // Recorded together with _messages; the two say which part of the room is on the screen
        // and decide later whether a reply can be appended.
        _shown = list.size();
        v->addWidget(area, 1);
    }
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(10, 6, 10, 10);
    auto* input = new QLineEdit(_draft);
    input->setObjectName(QStringLiteral("commsInput"));
    input->setPlaceholderText(hint);
    input->setEnabled(!sending);
    auto* sendButton = iconButton(QStringLiteral("send"), QStringLiteral("Send"), Theme::primary,
                                  QStringLiteral("commsSend"));
    sendButton->setEnabled(!sending && !_draft.trimmed().isEmpty());
    connect(input, &QLineEdit::textChanged, this, [this, sendButton](const QString& t) {
        _draft = t;
        sendButton->setEnabled(!sending && !t.trimmed().isEmpty());
    });
    connect(input, &QLineEdit::returnPressed, this, [this] { send(); });
    connect(sendButton, &QToolButton::clicked, this, [this] { send(); });
    h->addWidget(input, 1);
    h->addWidget(sendButton);
    _input = input;
    _sendButton = sendButton;
    v->addWidget(row);
    return box;
}

// The handler keeps `value` by reference for as long as the field lives, so it must be a field of
// the panel, not a local. Staff search is one such field used on two tabs: what is typed under
// Direct also filters the call directory.
QWidget* StaffCommsPanel::_search(QString& value, const QString& hint, const QString& name) {
    auto* field = new QLineEdit(value);
    field->setObjectName(name);
    field->setPlaceholderText(hint);
    field->setClearButtonEnabled(true);
    // The list below is drawn again; the field keeps its focus.
    connect(field, &QLineEdit::textChanged, this, [this, &value, name](const QString& t) {
        value = t;
        rebuild();
        if (auto* again = findChild<QLineEdit*>(name)) {
            again->setFocus();
            again->setCursorPosition(int(t.size()));
        }
    });
    auto* wrap = new QWidget;
    auto* h = new QHBoxLayout(wrap);
    h->setContentsMargins(10, 8, 10, 4);
    h->addWidget(field);
    return wrap;
}

QWidget* StaffCommsPanel::_back(const QString& title, std::function<void()> onBack) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(6, 4, 10, 4);
    auto* back = iconButton(QStringLiteral("arrow_back"), QStringLiteral("Back"), Theme::ink,
                            QStringLiteral("commsBack"));
    connect(back, &QToolButton::clicked, this, [onBack] { onBack(); });
    h->addWidget(back);
    h->addWidget(plain(title, QStringLiteral("font-weight:600;")), 1);
    return row;
}

// Shows the chosen department's room, or the list to choose from when none is set; _directTab()
// works the same way with `partner`.
QWidget* StaffCommsPanel::_departmentTab() {
    if (department) {
        auto* box = new QWidget;
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        const QString name = js(*department, "name");
        v->addWidget(_back(QStringLiteral("# ") + name, [this] {
            // Resetting the choice also makes _loadRoom() drop a reply that is still on its way,
            // so the cleared room is not filled again.
            department.reset();
            departmentRoom.clear();
            rebuild();
        }));
        v->addWidget(_chat(QStringLiteral("Message #") + name + QStringLiteral("…")), 1);
        return box;
    }
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(_search(departmentSearch, QStringLiteral("Search departments…"),
                         QStringLiteral("commsDeptSearch")));
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget;
    auto* iv = new QVBoxLayout(inner);
    int shown = 0;
    for (const Json& d : departments) {
        if (!listedDepartment(d, departmentSearch))
            continue;
        auto* b = new QPushButton;
        // Numbers the rows that are listed, not those in the data: if the search leaves only the
        // third department, its button is commsDept0.
        b->setObjectName(QStringLiteral("commsDept%1").arg(shown++));
        b->setFlat(true);
        b->setCursor(Qt::PointingHandCursor);
        auto* h = new QHBoxLayout(b);
        h->setContentsMargins(8, 6, 8, 6);
        h->addWidget(iconLabel(QStringLiteral("tag"), 18, Theme::muted));
        auto* words = new QVBoxLayout;
        words->addWidget(plain(js(d, "name"), QStringLiteral("font-weight:500;")));
        if (!js(d, "code").isEmpty())
            words->addWidget(plain(js(d, "code"), QStringLiteral("color:#64748B;font-size:11px;")));
        h->addLayout(words, 1);
        // A push button sizes itself by its own text, which is empty here, and not by the layout
        // inside it; the minimum height makes room for the labels.
        b->setMinimumHeight(44);
        connect(b, &QPushButton::clicked, this, [this, d] { chooseDepartment(d); });
        iv->addWidget(b);
    }
    if (shown == 0)
        iv->addWidget(
            empty(QStringLiteral("No departments found"), QStringLiteral("commsNoDepts")));
    iv->addStretch();
    area->setWidget(inner);
    v->addWidget(area, 1);
    return box;
}

QWidget* StaffCommsPanel::_directTab() {
    if (partner) {
        auto* box = new QWidget;
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        const QString name = js(*partner, "full_name");
        v->addWidget(_back(name, [this] {
            partner.reset();
            directRoom.clear();
            rebuild();
        }));
        v->addWidget(_chat(QStringLiteral("Message ") + name + QStringLiteral("…")), 1);
        return box;
    }
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(
        _search(staffSearch, QStringLiteral("Search staff…"), QStringLiteral("commsStaffSearch")));
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget;
    auto* iv = new QVBoxLayout(inner);
    int shown = 0;
    for (const Json& m : staff) {
        if (!listedStaff(m, me, staffSearch))
            continue;
        auto* b = new QPushButton;
        b->setObjectName(QStringLiteral("commsStaff%1").arg(shown++));
        b->setFlat(true);
        b->setCursor(Qt::PointingHandCursor);
        auto* h = new QHBoxLayout(b);
        h->setContentsMargins(8, 6, 8, 6);
        h->addWidget(avatar(js(m, "full_name")));
        auto* words = new QVBoxLayout;
        words->addWidget(plain(js(m, "full_name"), QStringLiteral("font-weight:500;")));
        // There is one line for this, so the department wins and the role stands in only when
        // there is none. The call directory shows both.
        const QString under =
            js(m, "department").isEmpty() ? roleLabel(js(m, "role")) : js(m, "department");
        words->addWidget(plain(under, QStringLiteral("color:#64748B;font-size:11px;")));
        h->addLayout(words, 1);
        h->addWidget(iconLabel(QStringLiteral("chat"), 18, Theme::muted));
        b->setMinimumHeight(50);
        connect(b, &QPushButton::clicked, this, [this, m] { choosePartner(m); });
        iv->addWidget(b);
    }
    if (shown == 0)
        iv->addWidget(empty(QStringLiteral("No staff found"), QStringLiteral("commsNoStaff")));
    iv->addStretch();
    area->setWidget(inner);
    v->addWidget(area, 1);
    return box;
}

QWidget* StaffCommsPanel::_callsTab() {
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    auto* switcher = new QWidget;
    auto* sh = new QHBoxLayout(switcher);
    sh->setContentsMargins(10, 6, 10, 0);
    for (const auto& [key, label] :
         {std::pair{"directory", "Staff directory"}, std::pair{"history", "Call history"}}) {
        // A named copy for the handler below, which outlives this loop and its temporary list.
        const QString k = QString::fromLatin1(key);
        auto* b = new QPushButton(QString::fromLatin1(label));
        b->setObjectName(QStringLiteral("commsCalls_") + k);
        b->setFlat(true);
        b->setCursor(Qt::PointingHandCursor);
        b->setStyleSheet(callsView == k ? QStringLiteral("font-weight:700;")
                                        : QStringLiteral("font-weight:400;"));
        connect(b, &QPushButton::clicked, this, [this, k] {
            callsView = k;
            // Shows what is already held under the new heading; the load that follows redraws when
            // its reply comes.
            rebuild();
            if (k == QLatin1String("history"))
                loadHistory();
            else
                loadStaff();
        });
        sh->addWidget(b, 1);
    }
    v->addWidget(switcher);
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget;
    auto* iv = new QVBoxLayout(inner);
    if (callsView == QLatin1String("history")) {
        if (history.isEmpty())
            iv->addWidget(empty(QStringLiteral("No calls yet"), QStringLiteral("commsNoCalls")));
        for (int i = 0; i < history.size(); ++i) {
            const Json c = history[i];
            // The other party is the one to name: the callee for a call this user made, otherwise
            // the caller.
            const bool outgoing = jsonText(jv(c, "caller_id")) == me;
            const bool ended = js(c, "status") == QLatin1String("ended");
            auto* row = new QWidget;
            row->setObjectName(QStringLiteral("commsCall%1").arg(i));
            auto* h = new QHBoxLayout(row);
            h->setContentsMargins(8, 4, 4, 4);
            h->addWidget(
                iconLabel(outgoing ? QStringLiteral("call_made") : QStringLiteral("call_received"),
                          18, ended ? QColor(0x16, 0xA3, 0x4A) : Theme::danger));
            auto* words = new QVBoxLayout;
            words->addWidget(plain(outgoing ? js(c, "callee_name") : js(c, "caller_name"),
                                   QStringLiteral("font-weight:500;")));
            words->addWidget(plain(js(c, "status") + QStringLiteral(" · ") +
                                       jd(jv(c, "created_at"), {.time = true}),
                                   QStringLiteral("color:#64748B;font-size:11px;")));
            h->addLayout(words, 1);
            auto* remove = iconButton(QStringLiteral("delete"), QStringLiteral("Delete"),
                                      Theme::muted, QStringLiteral("commsCallDelete%1").arg(i));
            connect(remove, &QToolButton::clicked, this, [this, c] { removeCall(c); });
            h->addWidget(remove);
            iv->addWidget(row);
        }
    } else {
        // Added to the outer layout before the scroll area, so the search field stays in place
        // while the directory scrolls below it.
        v->addWidget(_search(staffSearch, QStringLiteral("Search staff…"),
                             QStringLiteral("commsDirectorySearch")));
        int shown = 0;
        for (const Json& m : staff) {
            if (!listedStaff(m, me, staffSearch))
                continue;
            auto* row = new QWidget;
            row->setObjectName(QStringLiteral("commsMember%1").arg(shown));
            auto* h = new QHBoxLayout(row);
            h->setContentsMargins(8, 4, 4, 4);
            h->addWidget(avatar(js(m, "full_name")));
            auto* words = new QVBoxLayout;
            words->addWidget(plain(js(m, "full_name"), QStringLiteral("font-weight:500;")));
            QString under = roleLabel(js(m, "role"));
            if (!js(m, "department").isEmpty())
                under += QStringLiteral(" · ") + js(m, "department");
            words->addWidget(plain(under, QStringLiteral("color:#64748B;font-size:11px;")));
            h->addLayout(words, 1);
            auto* dial =
                iconButton(QStringLiteral("call"), QStringLiteral("Call"), QColor(0x16, 0xA3, 0x4A),
                           QStringLiteral("commsDial%1").arg(shown));
            connect(dial, &QToolButton::clicked, this, [this, m] { callMember(m); });
            h->addWidget(dial);
            iv->addWidget(row);
            // Counted at the end because the row and its dial button share the same number in
            // their names.
            ++shown;
        }
        if (shown == 0)
            iv->addWidget(empty(QStringLiteral("No staff found"), QStringLiteral("commsNoStaff")));
    }
    iv->addStretch();
    area->setWidget(inner);
    v->addWidget(area, 1);
    return box;
}

// ---- The painted room ----

namespace {

// Pixel measures for _place(): the side margin, the gap, the bin's square, the padding inside a
// bubble and the widest bubble. kMaxBubble includes the padding, so text gets at most 300 - 2 * 10
// = 280.
constexpr int kSide = 10, kGap = 4, kBin = 22, kPadX = 10, kPadY = 6, kMaxBubble = 300;

QFont sized(const QFont& base, int px) {
    QFont f = base;
    f.setPixelSize(px);
    return f;
}

// Used for measuring and for painting alike. With different options the painted text could break
// into other lines than those the bubble was sized for. A long word without spaces is broken
// inside rather than running out of the bubble.
QTextOption wrapping() {
    QTextOption o;
    o.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return o;
}

// The size of the text wrapped to at most `width`.
QSize wrapped(const QString& text, const QFont& font, int width) {
    QTextLayout layout(text, font);
    layout.setTextOption(wrapping());
    layout.beginLayout();
    qreal height = 0, widest = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    // Rounded up, since a box even a fraction too narrow would make the painter wrap the text once
    // more. The height is at least one line, so a message without text still gets a proper bubble.
    return {int(std::ceil(widest)), std::max(int(std::ceil(height)), QFontMetrics(font).height())};
}

} // namespace

ChatRoomView::ChatRoomView(QString me, QIcon bin, QWidget* parent)
    : QAbstractScrollArea(parent), _me(std::move(me)), _bin(std::move(bin)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A click gives the view keyboard focus, which the copy shortcut needs.
    setFocusPolicy(Qt::ClickFocus);
    // Without tracking, move events arrive only while a button is held, and the bin's cursor and
    // tooltip would not show on hover.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(true);
    viewport()->setBackgroundRole(QPalette::Base);
}

void ChatRoomView::setMessages(const JsonList& list) {
    _rows.clear();
    _selected = -1;
    append(list, 0);
}

// Adds the messages from index `from` on. It takes the whole list, not just the new part, because
// the message before the first new one decides whether a heading is due. The view must already
// hold the first `from` messages.
void ChatRoomView::append(const JsonList& list, qsizetype from) {
    for (qsizetype i = from; i < list.size(); ++i) {
        const Json& m = list[i];
        Row r;
        r.message = m;
        const QString sender = jsonText(jv(m, "from_user_id"));
        r.mine = sender == _me;
        r.text = js(m, "content");
        r.time = timeOf(jv(m, "created_at"));
        // The heading with name and role stands only above the first of several messages in a row
        // from one sender, and one's own messages have none.
        const bool firstOfRun = i == 0 || jsonText(jv(list[i - 1], "from_user_id")) != sender;
        if (!r.mine && firstOfRun) {
            r.head = js(m, "from_user_name");
            const QString role = roleLabel(js(m, "from_user_role"));
            if (!role.isEmpty())
                r.head += QStringLiteral(" · ") + role;
        }
        _rows.push_back(std::move(r));
    }
    // Index of the first row added: with 3 rows held and a list of 5 from index 3, there are now 5
    // rows and 5 - (5 - 3) = 3.
    _place(qsizetype(_rows.size()) - (list.size() - from));
}

QString ChatRoomView::textAt(qsizetype i) const {
    return i >= 0 && i < count() ? _rows[size_t(i)].text : QString();
}

// Gives the heading as drawn, so it is empty for one's own messages and for later messages of a
// run, as well as for an index out of range.
QString ChatRoomView::senderAt(qsizetype i) const {
    return i >= 0 && i < count() ? _rows[size_t(i)].head : QString();
}

int ChatRoomView::_offset() const {
    return verticalScrollBar()->value();
}

// Lays out the rows from `from` on at the viewport's width; earlier rows keep their place.
void ChatRoomView::_place(qsizetype from) {
    // All rectangles are in content coordinates, with 0 at the top of the room whatever the scroll
    // position. Painting and mouse handling apply _offset() to get from one to the other.
    from = std::max<qsizetype>(from, 0);
    const int width = viewport()->width();
    const QFont body = font(), head = sized(font(), 11), time = sized(font(), 10);
    const int headH = QFontMetrics(head).height(), timeH = QFontMetrics(time).height();
    // The bubble gets what margins, bin and gap leave, up to kMaxBubble. At 460 wide that is
    // min(300, 414) - 20 = 280 for text, at 200 wide 154 - 20 = 134, and a very narrow view still
    // gets 40.
    const int textMax =
        std::max(40, std::min(kMaxBubble, width - 2 * kSide - kBin - kGap) - 2 * kPadX);
    int y = from > 0 ? _rows[size_t(from - 1)].top + _rows[size_t(from - 1)].height + kGap : 8;
    for (size_t i = size_t(from); i < _rows.size(); ++i) {
        Row& r = _rows[i];
        r.top = y;
        int at = y;
        if (!r.head.isEmpty()) {
            r.head_ = QRect(kSide, at, width - 2 * kSide, headH);
            at += headH + 2;
        } else
            r.head_ = {};
        const QSize t = wrapped(r.text, body, textMax);
        const QSize b(t.width() + 2 * kPadX, t.height() + 2 * kPadY);
        // One's own messages sit at the right with the bin outermost. At 440 wide with a bubble of
        // 120, the bin starts at 440 - 10 - 22 = 408 and the bubble at 408 - 4 - 120 = 284.
        if (r.mine) {
            r.bin = QRect(width - kSide - kBin, at + (b.height() - kBin) / 2, kBin, kBin);
            r.bubble = QRect(QPoint(r.bin.left() - kGap - b.width(), at), b);
        } else {
            r.bin = QRect(kSide, at + (b.height() - kBin) / 2, kBin, kBin);
            // QRect::right() is the last pixel inside, hence the + 1: the bin covers 10 to 31 and
            // the bubble starts at 36.
            r.bubble = QRect(QPoint(r.bin.right() + 1 + kGap, at), b);
        }
        // A bubble lower than the bin would give a negative centring offset and push the bin up
        // into the heading; it then starts level with the bubble instead.
        r.bin.moveTop(std::max(r.bin.top(), at));
        r.textBox = r.bubble.adjusted(kPadX, kPadY, -kPadX, -kPadY);
        at += std::max(b.height(), kBin) + 2;
        r.when = QRect(kSide, at, width - 2 * kSide, timeH);
        at += timeH;
        r.height = at - y;
        y = at + kGap;
    }
    _contentHeight = _rows.empty() ? 0 : y + 4;
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(20);
    // A new range can make the scroll bar appear or vanish, which changes the viewport's width;
    // resizeEvent() then lays all rows out again.
    verticalScrollBar()->setRange(0, std::max(0, _contentHeight - viewport()->height()));
    viewport()->update();
}

// A binary search, which works because _place() stacks the rows from top to bottom. With bottoms
// at 50 and 100, y = 50 gives row 0, 51 gives row 1 and 101 gives count(). A point in the gap
// gives the row after it, so callers must still test the rectangle they mean.
qsizetype ChatRoomView::_rowAt(int y) const {
    // The first row whose bottom lies below y.
    auto it = std::lower_bound(_rows.begin(), _rows.end(), y,
                               [](const Row& r, int v) { return r.top + r.height < v; });
    return it - _rows.begin();
}

void ChatRoomView::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    const int top = _offset(), bottom = top + viewport()->height();
    // From here the stored rectangles can be painted as they are, without adding the scroll offset
    // to each.
    p.translate(0, -top);
    const QFont body = font(), head = sized(font(), 11), time = sized(font(), 10);
    // Starts at the first row in view and stops below the last, so the cost of a repaint depends
    // on the window's height and not on the length of the room.
    for (qsizetype i = _rowAt(top); i < count(); ++i) {
        const Row& r = _rows[size_t(i)];
        if (r.top > bottom)
            break;
        if (!r.head.isEmpty()) {
            p.setFont(head);
            p.setPen(QColor(0x64748B));
            p.drawText(r.head_, Qt::AlignLeft | Qt::AlignVCenter, r.head);
        }
        // Only the selected bubble gets an outline. The pen is set again before the text, which
        // could not be drawn without one.
        p.setPen(i == _selected ? QPen(QColor(0xF59E0B), 2) : Qt::NoPen);
        p.setBrush(r.mine ? Theme::primary : QColor(0xF1F5F9));
        p.drawRoundedRect(r.bubble, 10, 10);
        p.setFont(body);
        p.setPen(r.mine ? QColor(Qt::white) : QColor(0x0F172A));
        p.drawText(QRectF(r.textBox), r.text, wrapping());
        if (!_bin.isNull())
            _bin.paint(&p, r.bin.adjusted(3, 3, -3, -3));
        else { // no icon font: a cross keeps the delete target in sight
            p.setPen(QPen(Theme::muted, 1.5));
            const QRect x = r.bin.adjusted(7, 7, -7, -7);
            p.drawLine(x.topLeft(), x.bottomRight());
            p.drawLine(x.topRight(), x.bottomLeft());
        }
        p.setFont(time);
        p.setPen(QColor(0x94A3B8));
        p.drawText(r.when, (r.mine ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, r.time);
    }
}

void ChatRoomView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // Keep the end in view when the room was scrolled to it.
    const bool atEnd = verticalScrollBar()->value() == verticalScrollBar()->maximum();
    _place(0);
    if (atEnd)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void ChatRoomView::mousePressEvent(QMouseEvent* event) {
    // Turns the viewport point into content coordinates: a click at 40 in a room scrolled by 500
    // is looked up at 540.
    const QPoint at = event->position().toPoint() + QPoint(0, _offset());
    const qsizetype i = _rowAt(at.y());
    if (i >= count())
        return;
    const Row& r = _rows[size_t(i)];
    if (event->button() == Qt::LeftButton && r.bin.contains(at)) {
        // The view only reports the wish to delete and keeps the row; the panel removes it once
        // the service has agreed.
        if (onDelete)
            onDelete(r.message);
        return;
    }
    if (r.bubble.contains(at)) {
        // Remembers the bubble for the copy shortcut. A press beside the bubbles leaves the
        // selection as it is.
        _selected = i;
        viewport()->update();
    }
}

void ChatRoomView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint() + QPoint(0, _offset());
    const qsizetype i = _rowAt(at.y());
    const bool onBin = i < count() && _rows[size_t(i)].bin.contains(at);
    viewport()->setCursor(onBin ? Qt::PointingHandCursor : Qt::ArrowCursor);
    viewport()->setToolTip(onBin ? QStringLiteral("Delete message") : QString());
}

void ChatRoomView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy) && _selected >= 0) {
        _copy(_selected);
        return;
    }
    // Keys other than copy go on to the base class, so scrolling by keyboard keeps working.
    QAbstractScrollArea::keyPressEvent(event);
}

void ChatRoomView::contextMenuEvent(QContextMenuEvent* event) {
    const QPoint at = event->pos() + QPoint(0, _offset());
    const qsizetype i = _rowAt(at.y());
    // The row lookup goes by height alone, so a right click beside a bubble is ruled out here and
    // opens no menu.
    if (i >= count() || !_rows[size_t(i)].bubble.contains(at))
        return;
    _selected = i;
    viewport()->update();
    QMenu menu(this);
    menu.addAction(QStringLiteral("Copy text"), this, [this, i] { _copy(i); });
    const Json message = _rows[size_t(i)].message;
    menu.addAction(QStringLiteral("Delete message"), this, [this, message] {
        if (onDelete)
            onDelete(message);
    });
    menu.exec(event->globalPos());
}

void ChatRoomView::_copy(qsizetype i) const {
    QGuiApplication::clipboard()->setText(textAt(i));
}

// Scrolls the row into view if needed and returns the wanted rectangle in viewport coordinates.
// `part` names the member of Row to use, so bubble and bin share this code; an index out of range
// gives an empty rectangle.
QRect ChatRoomView::_shownRect(qsizetype i, QRect Row::*part) {
    if (i < 0 || i >= count())
        return {};
    const QRect box = _rows[size_t(i)].*part;
    const int value = verticalScrollBar()->value(), page = viewport()->height();
    // Leaves 8 pixels above the box: a bubble at 900 with a page of 500 scrolls to 892 and is
    // returned with its top at 8. Near the end the scroll bar stops at its maximum, so the offset
    // is read again below instead of being assumed.
    if (box.top() < value || box.bottom() > value + page)
        verticalScrollBar()->setValue(box.top() - 8);
    return box.translated(0, -_offset());
}

QRect ChatRoomView::bubbleRect(qsizetype i) {
    return _shownRect(i, &Row::bubble);
}

QRect ChatRoomView::deleteRect(qsizetype i) {
    return _shownRect(i, &Row::bin);
}
