/*
 * Shows the network bookings page: service requests, participation, filters, one booking whole,
 * and the list of the rest. State lives in members, and rebuild() draws the whole page again from
 * them, so a change shows only after a rebuild. _load() fetches bookings, participation and
 * service requests together. Buttons go through _bookingAction or _requestAction, which may open a
 * dialog and then send through _act(), the step that holds the busy flag and reloads after
 * success. Coroutines and callbacks keep a QPointer to the screen and test it after each wait,
 * since the page can be closed while a reply or a dialog is pending.
 */
#include "screens/network/network_bookings_screen.h"

#include "api/desktop_api.h"
#include "kit/await.h"
#include "kit/layouts.h"
#include "kit/list_view.h"
#include "kit/network_kit.h"
#include "kit/roles.h"
#include "kit/web_ui.h"
#include "kit/words.h"
#include "screens/network/bookings_dialogs.h"
#include "screens/network/bookings_logic.h"
#include "screens/network/network_logic.h"
#include "screens/network/network_ui.h"
#include "theme.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>

using network::bold;
using network::grey;

namespace {

// Maps a tone name from the bookings logic to a background and text colour pair. The comparison is
// case-sensitive, and a tone not listed here, an empty one included, falls through to grey, so a
// new tone needs a line here to stand out.
Theme::BadgeColors toneColors(const QString& tone) {
    if (tone == QLatin1String("amber"))
        return Theme::amber;
    if (tone == QLatin1String("blue"))
        return Theme::blue;
    if (tone == QLatin1String("green"))
        return Theme::green;
    if (tone == QLatin1String("red"))
        return Theme::red;
    if (tone == QLatin1String("purple"))
        return {QColor(0xF3, 0xE8, 0xFF), QColor(0x6B, 0x21, 0xA8)};
    if (tone == QLatin1String("white"))
        return {QColor(Qt::white), QColor(0x1F, 0x29, 0x37)};
    return Theme::grey;
}

QLabel* badge(const bookings::Badge& b, bool outline = true) {
    return webBadge(b.text, toneColors(b.tone), outline);
}

// A text box that keeps at most max characters, with its counter.
QPlainTextEdit* boundedBox(const QString& name, const QString& hint, int max, QLabel* counter) {
    auto* box = new QPlainTextEdit;
    box->setObjectName(name);
    box->setPlaceholderText(hint);
    box->setFixedHeight(box->fontMetrics().lineSpacing() * 3 + 16);
    QObject::connect(box, &QPlainTextEdit::textChanged, box, [box, max, counter] {
        const QString t = box->toPlainText();
        if (t.size() > max) {
            // setPlainText fires textChanged again, so this handler runs nested once. With max 500
            // and 501 characters typed, the inner run sees 500, skips this branch and writes
            // 500/500; then the outer run goes on. The text is cut from its end, wherever the
            // typing took place.
            box->setPlainText(t.left(max));
            // setPlainText puts the cursor at the start, so without this move the next key typed
            // would land before the text.
            QTextCursor c = box->textCursor();
            c.movePosition(QTextCursor::End);
            box->setTextCursor(c);
        }
        if (counter)
            counter->setText(QStringLiteral("%1/%2").arg(box->toPlainText().size()).arg(max));
    });
    // Set by hand once, because textChanged does not fire for a box that starts empty.
    if (counter)
        counter->setText(QStringLiteral("0/%1").arg(max));
    return box;
}

// Takes the first letter of the first two words: "mary ann lee" gives "MA", and "Lee" gives "L".
// Repeated spaces make no empty words, and an empty name gives an empty string.
QString initialsOf(const QString& name) {
    QString out;
    for (const QString& part : name.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        if (out.size() < 2)
            out += part.left(1).toUpper();
    return out;
}

// Builds the address of one booking, with an optional tail such as "/accept". The id goes through
// pathSegment so that it stays one part of the path.
QString bookingPath(const Json& booking, const QString& tail = {}) {
    return QStringLiteral("/api/network-bookings/") + pathSegment(js(booking, "id")) + tail;
}

} // namespace

// Builds the page frame, draws it once, then starts the first load without waiting for it. _root
// must exist before rebuild(), which clears and refills it.
NetworkBookingsScreen::NetworkBookingsScreen(DesktopApi& api, std::optional<QString> role,
                                             std::function<void()> onOpenQueue, QWidget* parent)
    : QWidget(parent), api(api), role(std::move(role)), onOpenQueue(std::move(onOpenQueue)) {
    setObjectName(QStringLiteral("NetworkBookingsScreen"));
    QVBoxLayout* col = scrollPage(this, kPageMargin);
    // The rebuilt content has a layout of its own inside the page column. rebuild() can then clear
    // it while the stretch after it stays in place and keeps the content at the top.
    _root = new QVBoxLayout;
    _root->setSpacing(12);
    col->addLayout(_root);
    col->addStretch();
    rebuild();
    _load();
}

// The parameters are taken by value because a coroutine outlives the call expression: its frame
// needs its own path and body after the first suspension. The other methods here that wait take
// their arguments by value for the same reason.
QCoro::Task<Json> NetworkBookingsScreen::_call(QString path, QString method,
                                               std::optional<Json> body) {
    co_return co_await api.sendJson(method, path, true, std::move(body));
}

JsonList NetworkBookingsScreen::_list(const Json& value) {
    return jl(value);
}

// Fetches the three parts of the page in turn and stores them together at the end, so a failure in
// either of the first two calls leaves the old lists on screen under the error. The selection,
// opened histories and the gaps panel are left alone.
QCoro::Task<> NetworkBookingsScreen::_load() {
    QPointer<NetworkBookingsScreen> self(this);
    // Overlapping loads: the latest request's replies win.
    const quint64 mine = ++_loadRequest;
    loading = true;
    error.reset();
    // Drawn at once so that the spinner shows and Refresh loses its handler while the requests
    // run. The bookings already held stay visible meanwhile.
    rebuild();
    // The path is fixed before the first wait, so the filters used are those set when this load
    // began, even if they change later.
    const QString path = network::bookingsPath(statusFilter, dateFilter);
    Action steps = [this, self, mine, path]() -> QCoro::Task<> {
        // The check after each wait comes before the next _call, which uses this and must not run
        // on a destroyed screen.
        const Json b = co_await _call(path);
        if (!self)
            co_return;
        const Json p = co_await _call(QStringLiteral("/api/network-bookings/participation"));
        if (!self)
            co_return;
        Json r = Json::object();
        try {
            r = co_await _call(QStringLiteral("/api/service-requests"));
        } catch (...) {
            // A failed service-request list is an empty one.
        }
        // The only place where the replies are stored, and it comes after the last wait. No redraw
        // can therefore show new bookings beside old participation or requests.
        if (!self || mine != _loadRequest)
            co_return;
        bookings = _list(jv(b, "bookings"));
        participation = p;
        requests = _list(jv(r, "requests"));
    };
    // An overtaken load must not report its failure over the result of the newer one, so the
    // request number is tested here as well.
    const auto onError = [this, self, mine](QString text) {
        if (self && mine == _loadRequest)
            error = text;
    };
    co_await attempt(this, std::move(steps), onError);
    // An overtaken load leaves the loading flag on, because the newer load still runs and will
    // clear it itself.
    if (!self || mine != _loadRequest)
        co_return;
    loading = false;
    rebuild();
}

// The id need not be in the current list: rebuild() falls back to the first booking when no row
// matches, and then writes that booking's id here.
void NetworkBookingsScreen::selectBooking(const QString& id) {
    selectedId = id;
    rebuild();
}

// Runs one change on the server for the whole page. Returns true when the action succeeded, and
// false when it failed or when another action was already running; in the second case nothing is
// sent and no error is set. On success the page is loaded again before the toast appears.
QCoro::Task<bool> NetworkBookingsScreen::_act(Action action, QString okText) {
    if (busy)
        co_return false;
    QPointer<NetworkBookingsScreen> self(this);
    // Set before the first wait, so a second click handled in between meets the guard above. The
    // rebuild that follows redraws the guarded buttons without a handler.
    busy = true;
    error.reset();
    rebuild();
    const auto onError = [this, self](QString text) {
        if (!self)
            return;
        // The error must be in the member before this method returns false, since the dialogs that
        // send from inside read it through their failure callback.
        error = text;
        rebuild();
    };
    const bool ok = co_await attempt(this, std::move(action), onError);
    // The caller still gets the true outcome when the screen has gone, but from here on no member
    // may be touched.
    if (!self)
        co_return ok;
    // Cleared on success and on failure alike, and before the reload, so the buttons work again
    // while the fresh lists are on their way.
    busy = false;
    rebuild();
    if (ok) {
        error.reset();
        // The server's answer to the action itself is not used; the new state of the booking or
        // request comes from this reload. The screen can close during it, hence the test before
        // the toast.
        co_await _load();
        if (self)
            Toaster::show(this, okText);
    }
    co_return ok;
}

// ---- Dialogs ----

QCoro::Task<std::optional<QString>> NetworkBookingsScreen::_ask(QString title, QString body,
                                                                QString hint, QString yes,
                                                                bool danger, int min,
                                                                SendText send) {
    auto* d = new bookings::SmallDialog(this, QStringLiteral("askDialog"), title, body, 480);
    auto* counter = grey(QString(), 11);
    QPlainTextEdit* field = boundedBox(QStringLiteral("askReason"), hint, 500, counter);
    d->fields->addWidget(field);
    d->fields->addWidget(counter, 0, Qt::AlignRight);
    d->addButtons(QStringLiteral("Close"), yes, danger);
    QPushButton* ok = d->yes;
    // Counts trimmed characters, so spaces alone do not enable the button. With min 3, "no " has
    // two and stays disabled, while "old" passes; with min 0 the button is enabled from the start.
    const auto check = [ok, field, min] {
        ok->setEnabled(field->toPlainText().trimmed().size() >= min);
    };
    QObject::connect(field, &QPlainTextEdit::textChanged, ok, check);
    // Run once by hand, as no change signal has come yet and the button needs its first state.
    check();
    // The text is read before the dialog goes.
    auto typed = std::make_shared<QString>();
    QObject::connect(field, &QPlainTextEdit::textChanged, field,
                     [typed, field] { *typed = field->toPlainText().trimmed(); });
    QPointer<NetworkBookingsScreen> self(this);
    // The callback reads typed at the moment of the click, not now, so it sends the latest text.
    if (send)
        d->onYes = [send, typed]() { return send(*typed); };
    // Hands the dialog the error that _act() left on the screen, or an empty string if there is
    // none or the screen is gone.
    d->failure = [self] { return self && self->error ? *self->error : QString(); };
    if (!co_await d->ask())
        co_return std::nullopt;
    co_return *typed;
}

QCoro::Task<bool> NetworkBookingsScreen::_confirm(QString title, QString body, QString yes,
                                                  bool danger, QString no) {
    auto* d = new bookings::SmallDialog(this, QStringLiteral("confirmDialog"), title, body, 480);
    d->addButtons(no, yes, danger);
    co_return co_await d->ask();
}

// Lets the user choose a new moment and posts it once the dialog has been accepted. Unlike a
// quotation it is sent after the dialog, so a refusal shows in the error box of the page.
QCoro::Task<> NetworkBookingsScreen::_reschedule(Json booking) {
    QPointer<NetworkBookingsScreen> self(this);
    auto* d =
        new bookings::SmallDialog(this, QStringLiteral("rescheduleDialog"),
                                  QStringLiteral("Reschedule booking ") + js(booking, "reference"),
                                  QStringLiteral("The booking reference stays the same."), 440);
    auto moment = std::make_shared<std::optional<QDateTime>>();
    // The refresh callback is made before either button exists. It holds this shared pair, which
    // is filled further down, so it sees the buttons once they are there, and each is tested for
    // null before use.
    auto parts = std::make_shared<std::pair<QPointer<QPushButton>, QPointer<QPushButton>>>();
    QPointer<bookings::SmallDialog> guard(d);
    auto refresh = [this, self, moment, parts] {
        // The order of the test matters: self is checked before busy, because busy is a member of
        // the screen. Without a chosen moment the button stays disabled.
        if (parts->second)
            parts->second->setEnabled(moment->has_value() && self && !busy);
        // The button shows the choice through the same utcMoment conversion that the request uses
        // below, so the label and the value sent come from one calculation.
        if (*moment && parts->first)
            parts->first->setText(bookings::_fmt(
                Json(bookings::utcMoment((*moment)->date(), (*moment)->time()).toStdString())));
    };
    QPushButton* choose =
        btn(QStringLiteral("Choose date and time"),
            [guard, moment, refresh] {
                if (!guard)
                    return;
                const QDate today = QDate::currentDate();
                // Offers today up to 365 days ahead and starts at 09:00. The result comes through
                // a callback, by which time the dialog may be closed, so the guard is tested again
                // inside it.
                pickMomentThen(guard, today, today, today.addDays(365), QTime(9, 0),
                               [guard, moment, refresh](QDateTime at) {
                                   if (!guard)
                                       return;
                                   *moment = at;
                                   refresh();
                               });
            },
            {.icon = QStringLiteral("x-office-calendar")});
    choose->setObjectName(QStringLiteral("chooseMoment"));
    d->fields->addWidget(choose, 0, Qt::AlignLeft);
    d->addButtons(QStringLiteral("Close"), QStringLiteral("Reschedule"), false);
    // d->yes is read after addButtons, which takes the button's label. The refresh that follows
    // gives that button its first, disabled state.
    parts->first = choose;
    parts->second = d->yes;
    refresh();
    // Three ways to stop: the dialog was dismissed, the screen closed meanwhile, or no moment was
    // chosen. The last test also makes the double dereference below valid.
    if (!co_await d->ask() || !self || !*moment)
        co_return;
    const QDateTime at = **moment;
    const Json moved = {{"scheduledFor", bookings::utcMoment(at.date(), at.time()).toStdString()}};
    const QString path = bookingPath(booking, QStringLiteral("/reschedule"));
    Action send = [this, path, moved]() -> QCoro::Task<> {
        co_await _call(path, QStringLiteral("POST"), moved);
    };
    co_await _act(std::move(send), QStringLiteral("Booking rescheduled"));
}

// Builds the quotation form and sends it from inside the dialog. The same form serves a first
// quotation and a revision; the price field starts with whatever quotedPriceStart draws from the
// request.
QCoro::Task<> NetworkBookingsScreen::_quote(Json request) {
    QPointer<NetworkBookingsScreen> self(this);
    auto* d = new bookings::SmallDialog(
        this, QStringLiteral("quoteDialog"),
        QStringLiteral("Quotation for ") + js(request, "service"),
        QStringLiteral("The patient sees this price, the charges and your notes, then accepts or "
                       "declines. Quotations are never deleted: a revision replaces the open one."),
        480);
    auto* price = new QLineEdit(bookings::quotedPriceStart(request));
    price->setObjectName(QStringLiteral("quotedPrice"));
    price->setPlaceholderText(QStringLiteral("Quoted price"));
    price->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    d->fields->addWidget(grey(QStringLiteral("Quoted price"), 12));
    d->fields->addWidget(price);
    auto* rows = new QVBoxLayout;
    d->fields->addLayout(rows);
    // QPointers turn null when their field is destroyed, so a row that has gone is skipped when
    // the charges are gathered.
    struct Row {
        QPointer<QLineEdit> label, amount;
    };
    // Shared because the rows are added by one callback and read by another, both of which run
    // after this function has reached its wait.
    auto charges = std::make_shared<QList<Row>>();
    QPushButton* add = btn(QStringLiteral("Add charge"), [rows, charges] {
        auto* line = new QHBoxLayout;
        auto* label = new QLineEdit;
        label->setPlaceholderText(QStringLiteral("Additional charge"));
        // The row number is the list size before the append, so the first pair is chargeLabel0 and
        // chargeAmount0. The append must stay after both names are set.
        label->setObjectName(QStringLiteral("chargeLabel%1").arg(charges->size()));
        auto* amount = new QLineEdit;
        amount->setPlaceholderText(QStringLiteral("Amount"));
        amount->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        amount->setObjectName(QStringLiteral("chargeAmount%1").arg(charges->size()));
        line->addWidget(label, 2);
        line->addWidget(amount, 1);
        rows->addLayout(line);
        charges->append(Row{label, amount});
    });
    add->setObjectName(QStringLiteral("addCharge"));
    d->fields->addWidget(add, 0, Qt::AlignLeft);
    d->fields->addWidget(grey(QStringLiteral("Notes for the patient"), 12));
    auto* counter = grey(QString(), 11);
    QPlainTextEdit* notes = boundedBox(QStringLiteral("quoteNotes"), QString(), 1000, counter);
    d->fields->addWidget(notes);
    d->fields->addWidget(counter, 0, Qt::AlignRight);
    d->fields->addWidget(grey(QStringLiteral("Valid for (days)"), 12));
    auto* days = new QLineEdit(QStringLiteral("7"));
    days->setObjectName(QStringLiteral("validDays"));
    days->setInputMethodHints(Qt::ImhDigitsOnly);
    d->fields->addWidget(days);
    d->addButtons(QStringLiteral("Cancel"), QStringLiteral("Send quotation"), false);
    QPushButton* ok = d->yes;
    // The price alone decides whether the quotation can be sent: the button is enabled while
    // quotedPrice can read the text. Charges, notes and days do not affect it.
    const auto check = [ok, price] {
        ok->setEnabled(bookings::quotedPrice(price->text()).has_value());
    };
    QObject::connect(price, &QLineEdit::textChanged, ok, check);
    check();
    // Sent from the dialog, so that a refusal keeps what was typed.
    const QString path = QStringLiteral("/api/service-requests/") + pathSegment(js(request, "id")) +
                         QStringLiteral("/quotation");
    QPointer<QLineEdit> p(price), n(days);
    QPointer<QPlainTextEdit> t(notes);
    // The fields are read at the click, so everything typed up to then is included. If the screen
    // or one of the main fields is gone, false is returned and nothing is sent.
    d->onYes = [this, self, path, p, n, t, charges]() -> QCoro::Task<bool> {
        if (!self || !p || !n || !t)
            co_return false;
        QList<QPair<QString, QString>> typed;
        // Rows are gathered in the order they were added, and rows left blank are passed on too.
        // What becomes of them is up to quotationBody.
        for (const Row& r : *charges)
            if (r.label && r.amount)
                typed.append({r.label->text(), r.amount->text()});
        const Json sent = bookings::quotationBody(p->text(), typed, t->toPlainText(), n->text(),
                                                  QDateTime::currentDateTime());
        Action post = [this, path, sent]() -> QCoro::Task<> {
            co_await _call(path, QStringLiteral("POST"), sent);
        };
        // Returns the outcome of _act() to the dialog: true after a successful post, false after a
        // refusal or when another action holds the busy flag.
        co_return co_await _act(std::move(post), QStringLiteral("Quotation sent"));
    };
    d->failure = [self] { return self && self->error ? *self->error : QString(); };
    co_await d->ask();
}

// ---- Actions ----

QCoro::Task<> NetworkBookingsScreen::_bookingAction(Json booking, QString key) {
    QPointer<NetworkBookingsScreen> self(this);
    // Wraps a path and a body in an Action that has its own copies, so it can run after the branch
    // that made it has moved on.
    const auto post = [this](QString path, Json body) -> Action {
        return [this, path, body]() -> QCoro::Task<> {
            co_await _call(path, QStringLiteral("POST"), body);
        };
    };
    // Opening the queue and showing the history change nothing on the server, so they come before
    // the busy test and stay usable while an action runs.
    if (key == QLatin1String("openVisit")) {
        if (onOpenQueue)
            onOpenQueue();
        co_return;
    }
    if (key == QLatin1String("history")) {
        co_await _history_(booking);
        co_return;
    }
    if (busy)
        co_return;
    // The remaining keys either post at once or ask first. Each ends in _act(), which tests busy
    // again, because another action can have started while a dialog was open.
    if (key == QLatin1String("accept")) {
        Action send = post(bookingPath(booking, QStringLiteral("/accept")), Json::object());
        co_await _act(std::move(send), QStringLiteral("Booking accepted"));
    } else if (key == QLatin1String("match")) {
        co_await _match(booking);
    } else if (key == QLatin1String("checkIn")) {
        Action send = post(bookingPath(booking, QStringLiteral("/check-in")), Json::object());
        co_await _act(std::move(send), QStringLiteral("Patient checked in"));
    } else if (key == QLatin1String("emergency")) {
        const bool yes = co_await _confirm(
            QStringLiteral("Emergency check-in"),
            QStringLiteral("Registers an emergency visit now. Identity, acceptance and "
                           "practitioner checks do not block emergency care. A provisional "
                           "record is created if none is matched."),
            QStringLiteral("Check in as emergency"), true);
        if (!yes || !self)
            co_return;
        // Uses the same address as the ordinary check-in; only the emergency flag in the body
        // tells the two apart.
        Action send =
            post(bookingPath(booking, QStringLiteral("/check-in")), {{"emergency", true}});
        co_await _act(std::move(send), QStringLiteral("Emergency visit registered"));
    } else if (key == QLatin1String("reschedule")) {
        co_await _reschedule(booking);
    } else if (key == QLatin1String("cancel")) {
        // The reason is optional, so min is 0. Leaving the box blank gives an empty string and the
        // cancellation goes ahead; closing the dialog gives nullopt and the booking is kept.
        const std::optional<QString> reason = co_await _ask(
            QStringLiteral("Cancel booking ") + js(booking, "reference") + QStringLiteral("?"),
            QStringLiteral("The patient will see the booking as cancelled."),
            QStringLiteral("Reason (optional)"), QStringLiteral("Cancel booking"), true, 0);
        if (!reason || !self)
            co_return;
        Action send = post(bookingPath(booking, QStringLiteral("/cancel")),
                           {{"reason", reason->toStdString()}});
        co_await _act(std::move(send), QStringLiteral("Booking cancelled"));
    } else if (key == QLatin1String("noShow")) {
        Action send = post(bookingPath(booking, QStringLiteral("/no-show")), Json::object());
        co_await _act(std::move(send), QStringLiteral("Marked as no-show"));
    }
}

// Carries out a button of a service request by its key. A quotation and a refusal send from their
// dialogs, while a confirmation posts straight away. There is no busy test here, as _act() turns
// away a second action itself.
QCoro::Task<> NetworkBookingsScreen::_requestAction(Json request, QString key) {
    QPointer<NetworkBookingsScreen> self(this);
    const QString base = QStringLiteral("/api/service-requests/") + pathSegment(js(request, "id"));
    if (key == QLatin1String("quote")) {
        co_await _quote(request);
    } else if (key == QLatin1String("confirm")) {
        const QString path = base + QStringLiteral("/confirm");
        Action send = [this, path]() -> QCoro::Task<> {
            co_await _call(path, QStringLiteral("POST"), Json::object());
        };
        co_await _act(std::move(send), QStringLiteral("Booking confirmed"));
    } else if (key == QLatin1String("decline")) {
        // Sent from the dialog, so that a refusal keeps the reason typed.
        const QString path = base + QStringLiteral("/decline");
        // Returns the result of _act() to the dialog that _ask() opens. The reason arrives trimmed
        // and with at least three characters, the minimum passed below.
        SendText send = [this, self, path](QString reason) -> QCoro::Task<bool> {
            if (!self)
                co_return false;
            const Json why = {{"reason", reason.toStdString()}};
            Action post = [this, path, why]() -> QCoro::Task<> {
                co_await _call(path, QStringLiteral("POST"), why);
            };
            co_return co_await _act(std::move(post), QStringLiteral("Request declined"));
        };
        co_await _ask(QStringLiteral("Decline this request"),
                      QStringLiteral("The patient sees your reason."), QString(),
                      QStringLiteral("Decline"), false, 3, std::move(send));
    }
}

// Opens or closes the history under a booking card. An id present in the map means open, so
// closing removes the entry and opening again fetches it afresh. A reload does not refresh an open
// history.
QCoro::Task<> NetworkBookingsScreen::_history_(Json booking) {
    QPointer<NetworkBookingsScreen> self(this);
    const QString id = js(booking, "id");
    if (history.contains(id)) {
        history.remove(id);
        rebuild();
        co_return;
    }
    // The reply is shared so that it is still there after the action has finished. It is read only
    // when the attempt succeeded; a failure leaves the history closed.
    auto reply = std::make_shared<Json>();
    Action fetch = [this, id, reply]() -> QCoro::Task<> {
        *reply = co_await _call(QStringLiteral("/api/network-bookings/") + pathSegment(id));
    };
    const auto onError = [this, self](QString text) {
        if (self)
            error = text;
    };
    const bool ok = co_await attempt(this, std::move(fetch), onError);
    if (!self)
        co_return;
    if (ok)
        history.insert(id, _list(jv(*reply, "history")));
    rebuild();
}

// Asks before changing the hospital's participation to the target status. The wording depends on
// that status, and "Not now" or a closed dialog sends nothing.
QCoro::Task<> NetworkBookingsScreen::_participation(QString target) {
    QPointer<NetworkBookingsScreen> self(this);
    const auto [title, body] = bookings::participationQuestion(target);
    if (!co_await _confirm(title, body, QStringLiteral("Confirm"), false,
                           QStringLiteral("Not now")) ||
        !self)
        co_return;
    const Json payload = {{"status", target.toStdString()}};
    Action put = [this, payload]() -> QCoro::Task<> {
        co_await _call(QStringLiteral("/api/network-bookings/participation"), QStringLiteral("PUT"),
                       payload);
    };
    co_await _act(std::move(put), QStringLiteral("Participation updated"));
}

// Fetches the documentation gaps on request. It reads only, so it goes around _act(): no busy
// flag, no reload and no toast. A failed fetch keeps the gaps already shown.
QCoro::Task<> NetworkBookingsScreen::_loadGaps() {
    QPointer<NetworkBookingsScreen> self(this);
    auto reply = std::make_shared<Json>();
    Action fetch = [this, reply]() -> QCoro::Task<> {
        *reply = co_await _call(QStringLiteral("/api/network-bookings/documentation-gaps"));
    };
    const auto onError = [this, self](QString text) {
        if (self)
            error = text;
    };
    const bool ok = co_await attempt(this, std::move(fetch), onError);
    if (!self)
        co_return;
    if (ok)
        gaps = *reply;
    rebuild();
}

// Offers dates from the start of 2024 to 730 days ahead. Dismissing the picker keeps the present
// filter and loads nothing.
QCoro::Task<> NetworkBookingsScreen::_pickDateFilter() {
    QPointer<NetworkBookingsScreen> self(this);
    const QDate today = QDate::currentDate();
    const std::optional<QDate> picked =
        co_await Pickers::date(this, today, QDate(2024, 1, 1), today.addDays(730));
    if (!picked || !self)
        co_return;
    // Kept as year-month-day text, for instance 2025-03-09, because the same string goes into the
    // request path and tells rebuild(), when empty, that no date is set.
    dateFilter = picked->toString(QStringLiteral("yyyy-MM-dd"));
    co_await _load();
}

// ---- Matching a booking to a patient ----

QCoro::Task<> NetworkBookingsScreen::_match(Json booking) {
    QPointer<NetworkBookingsScreen> self(this);
    // Kept outside the content callback, which runs again on each dialog rebuild. Candidates go
    // through three states: nullopt while searching, an empty list when none was found, and a
    // filled list.
    struct MatchState {
        std::optional<JsonList> candidates;
        bool asked = false;
    };
    auto state = std::make_shared<MatchState>();
    auto* dialog = new network::NetDialog(this, QStringLiteral("matchDialog"), 480);
    QPointer<network::NetDialog> guard(dialog);
    dialog->title = [] {
        QLabel* t = bold(QStringLiteral("Match or register patient"), 18);
        t->setObjectName(QStringLiteral("dialogTitle"));
        return t;
    };
    auto choice = std::make_shared<std::optional<Json>>();
    const bool disabled = busy;
    dialog->content = [this, self, guard, state, choice, disabled, booking]() -> QWidget* {
        // The flag makes the search run once. Without it, the rebuild made when the reply arrives
        // would start another search, whose reply would rebuild again, and so on.
        if (!state->asked) {
            state->asked = true;
            replyThen(
                this, _call(bookingPath(booking, QStringLiteral("/candidates"))),
                [state, guard](Json reply) {
                    // The list is stored even if the dialog has closed, which does no harm as the
                    // state is shared; only the rebuild needs the dialog to exist.
                    state->candidates = _list(jv(reply, "candidates"));
                    if (guard)
                        guard->rebuild();
                },
                [state, guard] {
                    // A failed search shows as no candidates; registering stays possible.
                    state->candidates = JsonList{};
                    if (guard)
                        guard->rebuild();
                });
        }
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(
            grey(QStringLiteral("Only records at this hospital are shown. Confirm identity "
                                "with the patient before choosing. Nothing is merged "
                                "automatically."),
                 13));
        if (!state->candidates) {
            v->addWidget(grey(QStringLiteral("Looking for possible matches…"), 13));
            return w;
        }
        if (state->candidates->isEmpty()) {
            QLabel* none =
                grey(QStringLiteral("No existing record at this hospital looks like a match."), 13);
            none->setObjectName(QStringLiteral("noCandidates"));
            v->addWidget(none);
        }
        // Numbers the rows for their object names. The candidate line and its button share one
        // number, so the increment waits until the button, the last to use it.
        int i = 0;
        for (const Json& c : *state->candidates) {
            auto* box = new QFrame;
            box->setProperty("kit", QStringLiteral("card"));
            auto* h = new QHBoxLayout(box);
            auto* words = new QVBoxLayout;
            words->addWidget(bold(js(c, "name")));
            QString line = js(c, "patientCode");
            if (!js(c, "dateOfBirth").isEmpty())
                line += QStringLiteral(" · ") + js(c, "dateOfBirth");
            QLabel* l = grey(line);
            l->setObjectName(QStringLiteral("candidateLine%1").arg(i));
            words->addWidget(l);
            h->addLayout(words, 1);
            QPushButton* pick =
                btn(QStringLiteral("This is the patient"),
                    disabled ? std::function<void()>() : std::function<void()>([guard, choice, c] {
                        *choice = Json{{"patientId", jv(c, "patientId")}};
                        if (guard)
                            guard->done(QDialog::Accepted);
                    }),
                    {.primary = true});
            pick->setObjectName(QStringLiteral("pickCandidate%1").arg(i++));
            h->addWidget(pick);
            v->addWidget(box);
        }
        return w;
    };
    QPushButton* provisional =
        dialog->addButton(QStringLiteral("Register as new provisional patient"),
                          QStringLiteral("registerProvisional"), true, [guard, choice] {
                              *choice = Json{{"createProvisional", true}};
                              if (guard)
                                  guard->done(QDialog::Accepted);
                          });
    provisional->setEnabled(!disabled);
    co_await dialog->showAndWait();
    // The choice itself, not the dialog's result, decides: an empty one means that neither a
    // candidate nor the provisional record was picked.
    if (!self || !*choice)
        co_return;
    const Json body = **choice;
    // The two kinds of body differ by key, so the presence of createProvisional selects the
    // message to show afterwards.
    const QString okText = body.contains("createProvisional")
                               ? QStringLiteral("Provisional patient registered")
                               : QStringLiteral("Patient record matched");
    const QString path = bookingPath(booking, QStringLiteral("/associate-patient"));
    Action associate = [this, path, body]() -> QCoro::Task<> {
        co_await _call(path, QStringLiteral("POST"), body);
    };
    co_await _act(std::move(associate), okText);
}

// ---- Layout ----

QWidget* NetworkBookingsScreen::_participationCard() {
    QPointer<NetworkBookingsScreen> self(this);
    const Json p = participation.value_or(Json::object());
    auto* body = new QWidget;
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    QLabel* label = bold(QStringLiteral("Network participation:"), 14);
    label->setWordWrap(false);
    row->addWidget(label);
    QLabel* b = badge(bookings::participationBadge(p));
    b->setObjectName(QStringLiteral("participationStatus"));
    row->addWidget(b);
    // Compared with a real JSON true, so a missing field, null or the text "true" counts as not
    // enabled. The acceptingBookings test below works in the same way.
    if (jv(p, "networkEnabled") != Json(true)) {
        QLabel* note =
            grey(QStringLiteral("The Healthcare Network is not enabled for this hospital."), 12);
        note->setObjectName(QStringLiteral("networkOffNote"));
        row->addWidget(note);
    } else if (js(p, "status") == QStringLiteral("ACCEPTED") &&
               jv(p, "acceptingBookings") != Json(true)) {
        // Joined, yet no booking comes: say what stands in the way.
        const QString why = js(p, "verificationBlocker");
        QLabel* note =
            grey(QStringLiteral("No bookings are received until the hospital is "
                                "verified") +
                     (why.isEmpty() ? QString() : QStringLiteral(": ") + why) + QStringLiteral("."),
                 12);
        note->setObjectName(QStringLiteral("unverifiedNote"));
        row->addWidget(note);
    }
    row->addStretch(1);
    for (const bookings::ParticipationButton& pb : bookings::participationButtons(p, role)) {
        QPushButton* button = btn(pb.label,
                                  pb.enabled ? std::function<void()>([self, status = pb.status] {
                                      if (self)
                                          self->_participation(status);
                                  })
                                             : std::function<void()>(),
                                  {.primary = pb.filled});
        button->setObjectName(QStringLiteral("participation_") + pb.status);
        row->addWidget(button);
    }
    return webCard(body, 14);
}

// Draws one service request whole. The index i goes into the object names of its parts, so it must
// be unique among the panels on the page.
QWidget* NetworkBookingsScreen::_requestPanel(const Json& r, int i) {
    QPointer<NetworkBookingsScreen> self(this);
    auto* panel = new QFrame;
    panel->setObjectName(QStringLiteral("request%1").arg(i));
    // The rule names this one frame. QLabel derives from QFrame, so a plain QFrame rule would also
    // draw a border round every label inside the panel.
    panel->setStyleSheet(QStringLiteral("QFrame#request%1{border:1px solid #E2E8F0;"
                                        "border-radius:8px;}")
                             .arg(i));
    auto* pv = new QVBoxLayout(panel);
    auto* top = new QHBoxLayout;
    QLabel* name = bold(js(r, "service"), 14);
    name->setWordWrap(false);
    top->addWidget(name);
    if (!js(r, "pricingLabel").isEmpty()) {
        QLabel* price = grey(QStringLiteral("· ") + js(r, "pricingLabel"), 13);
        price->setWordWrap(false);
        top->addWidget(price);
    }
    top->addStretch(1);
    QLabel* status = badge(bookings::requestBadge(jv(r, "status")), false);
    status->setObjectName(QStringLiteral("requestStatus%1").arg(i));
    top->addWidget(status);
    pv->addLayout(top);
    pv->addWidget(grey(bookings::requestPatientLine(r), 12));
    for (const QString& line : {bookings::requestPickupLine(r), bookings::requestLocationLine(r)})
        if (!line.isEmpty())
            pv->addWidget(grey(line, 12));
    const Json details = jm(jv(r, "details"));
    if (!js(details, "requirements").isEmpty())
        pv->addWidget(grey(QStringLiteral("Needs: ") + js(details, "requirements"), 12));
    QLabel* summary = new QLabel(bookings::requestSummary(r));
    // Plain text is set explicitly because QLabel otherwise guesses, and would render words from a
    // request that look like markup.
    summary->setTextFormat(Qt::PlainText);
    summary->setWordWrap(true);
    summary->setStyleSheet(QStringLiteral("font-size:12px;"));
    summary->setObjectName(QStringLiteral("requestSummary%1").arg(i));
    pv->addWidget(summary);
    const bookings::RequestActions can = bookings::requestActions(r);
    QList<QWidget*> buttons;
    // This helper refers to the locals and is used only within this function, but the click
    // handler inside it copies the request and the key, which it needs long after the panel was
    // built.
    const auto make = [&](const QString& key, const QString& label, bool primary) {
        QPushButton* b =
            btn(label, busy ? std::function<void()>() : std::function<void()>([self, r, key] {
                    if (self)
                        self->_requestAction(r, key);
                }),
                {.primary = primary});
        b->setObjectName(key + QString::number(i));
        buttons << b;
    };
    if (can.quote)
        make(QStringLiteral("quote"),
             jl(jv(r, "quotations")).isEmpty() ? QStringLiteral("Send quotation")
                                               : QStringLiteral("Revise quotation"),
             true);
    if (can.confirm)
        make(QStringLiteral("confirm"), QStringLiteral("Confirm booking"), true);
    if (can.decline)
        make(QStringLiteral("decline"), QStringLiteral("Decline"), false);
    if (!buttons.isEmpty())
        pv->addWidget(network::wrapRow(buttons));
    return panel;
}

// Shows the requests in one of two layouts. Up to kWholeRequests, each gets its full panel; beyond
// that, only the chosen one does, with a list below for changing the choice.
QWidget* NetworkBookingsScreen::_serviceRequests() {
    QPointer<NetworkBookingsScreen> self(this);
    auto* body = new QWidget;
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(bold(QStringLiteral("Service requests and quotations"), 15));
    if (requests.isEmpty()) {
        QLabel* none = grey(QStringLiteral("No service requests yet."), 13);
        none->setObjectName(QStringLiteral("noRequests"));
        v->addWidget(none);
    }
    // A few show whole; a long list shows the chosen one whole above a list of them all.
    if (requests.size() <= kWholeRequests) {
        for (int i = 0; i < requests.size(); ++i)
            v->addWidget(_requestPanel(requests[i], i));
        return webCard(body, 16);
    }
    // Falls back to the first request when the remembered id is unset or no longer listed. The id
    // is then written back, so the panel, the marked row and the member agree.
    int chosen = 0;
    for (int i = 0; i < requests.size(); ++i)
        if (js(requests[i], "id") == selectedRequestId)
            chosen = i;
    selectedRequestId = js(requests[chosen], "id");
    v->addWidget(_requestPanel(requests[chosen], chosen));
    auto* view = new ListView(
        [](const Json& r) {
            const bookings::Badge st = bookings::requestBadge(jv(r, "status"));
            return CardRow{.title = js(r, "service"),
                           .badge =
                               CardRowBadge{st.text, BadgeOptions{toneColors(st.tone).background,
                                                                  toneColors(st.tone).text, false}},
                           .subtitle = bookings::requestPatientLine(r)};
        },
        QStringLiteral("No service requests yet."));
    view->setObjectName(QStringLiteral("requestList"));
    view->setGrowsWithRows(true);
    view->setRecords(requests);
    view->setCurrentIndex(view->model()->index(chosen, 0));
    view->onTap = [self](int, const Json& r) {
        if (!self)
            return;
        // The id is remembered rather than the row number, so the choice survives a reload that
        // changes the order.
        self->selectedRequestId = js(r, "id");
        self->rebuild();
    };
    v->addWidget(view);
    return webCard(body, 16);
}

// Lists the gaps fetched by _loadGaps(). It reads *gaps without a test, so it may be called only
// while gaps holds a value, as rebuild() makes sure.
QWidget* NetworkBookingsScreen::_gapsPanel() {
    QPointer<NetworkBookingsScreen> self(this);
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("gapsPanel"));
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    auto* head = new QHBoxLayout;
    head->addWidget(bold(QStringLiteral("Documentation gaps on network visits"), 15), 1);
    QPushButton* close = btn(QStringLiteral("Close"), [self] {
        if (!self)
            return;
        // An empty optional is what hides the panel; the next press of "Documentation gaps"
        // fetches the list again.
        self->gaps.reset();
        self->rebuild();
    });
    close->setObjectName(QStringLiteral("closeGaps"));
    head->addWidget(close);
    v->addLayout(head);
    v->addWidget(
        grey(QStringLiteral("For information only. Nothing is blocked or penalised."), 12));
    const JsonList items = _list(jv(*gaps, "gaps"));
    if (items.isEmpty()) {
        QLabel* none = grey(QStringLiteral("No gaps found."), 13);
        none->setObjectName(QStringLiteral("noGaps"));
        v->addWidget(none);
    }
    int i = 0;
    for (const Json& g : items) {
        QList<QWidget*> parts;
        // Takes the first of booking reference, visit code and visit id that is not empty, so a
        // visit without a booking reference can still be told apart.
        QString ref = js(g, "bookingReference");
        if (ref.isEmpty())
            ref = js(g, "visitCode");
        if (ref.isEmpty())
            ref = js(g, "visitId");
        auto* code = new QLabel(ref);
        code->setTextFormat(Qt::PlainText);
        code->setStyleSheet(QStringLiteral("font-family:monospace;font-size:13px;"));
        code->setObjectName(QStringLiteral("gapRef%1").arg(i));
        parts << code;
        const Json words = jv(g, "gaps");
        if (words.is_array())
            for (const Json& w : words)
                parts << webBadge(
                    jsonText(w).toLower().replace(QLatin1Char('_'), QLatin1Char(' ')));
        QPushButton* open = btn(QStringLiteral("Open visit"), [self] {
            if (self && self->onOpenQueue)
                self->onOpenQueue();
        });
        open->setObjectName(QStringLiteral("gapOpen%1").arg(i++));
        parts << open;
        v->addWidget(network::wrapRow(parts));
    }
    return webCard(body, 14);
}

// Draws the chosen booking whole: badges, facts, matching line, warnings, buttons and, when
// opened, its history. The index is its place in the list and makes the object names unique.
QWidget* NetworkBookingsScreen::_card(const Json& booking, int index) {
    QPointer<NetworkBookingsScreen> self(this);
    // Read once, so that the handover warning and the choice of buttons are judged against the
    // same moment.
    const QDateTime now = QDateTime::currentDateTime();
    const std::optional<QString> warning = bookings::_incomplete(booking, now);
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("booking%1").arg(index));
    // Tied to this frame's name, so the border does not spread to the labels inside. It turns
    // amber when there is a handover warning.
    frame->setStyleSheet(QStringLiteral("QFrame#booking%1{background:white;border-radius:10px;"
                                        "border:1px solid %2;}")
                             .arg(index)
                             .arg(warning ? QStringLiteral("#F59E0B") : QStringLiteral("#D7DEE8")));
    auto* v = new QVBoxLayout(frame);
    v->setContentsMargins(14, 12, 14, 12);
    v->setSpacing(6);
    auto* top = new QHBoxLayout;
    top->addWidget(badge({QStringLiteral("Velmora Network"), QStringLiteral("purple")}));
    QLabel* status = badge(bookings::bookingBadge(jv(booking, "status")));
    status->setObjectName(QStringLiteral("bookingStatus%1").arg(index));
    top->addWidget(status);
    if (jv(booking, "emergency") == Json(true))
        top->addWidget(webBadge(QStringLiteral("Emergency"),
                                BadgeOptions{QColor(0xDC, 0x26, 0x26), QColor(Qt::white)}));
    top->addStretch(1);
    auto* ref = new QLabel(js(booking, "reference"));
    ref->setTextFormat(Qt::PlainText);
    ref->setStyleSheet(QStringLiteral("font-family:monospace;font-size:13px;"));
    top->addWidget(ref);
    v->addLayout(top);

    QList<QWidget*> facts;
    const auto fact = [&](const QString& label, const QString& value, const QString& name) {
        // The label is coloured through rich text, so the value is escaped and a "<" in a name
        // shows as typed. Both parts go into one arg call, which keeps a "%2" inside the label
        // from being taken for a placeholder.
        auto* l = new QLabel(QStringLiteral("<span style='color:#64748B'>%1: </span>%2")
                                 .arg(label.toHtmlEscaped(), value.toHtmlEscaped()));
        l->setTextFormat(Qt::RichText);
        l->setObjectName(name + QString::number(index));
        facts << l;
    };
    fact(QStringLiteral("Patient"), bookings::patientFact(booking), QStringLiteral("factPatient"));
    fact(QStringLiteral("Practitioner"), js(jm(jv(booking, "practitioner")), "name"),
         QStringLiteral("factPractitioner"));
    fact(QStringLiteral("When"), bookings::whenFact(booking), QStringLiteral("factWhen"));
    fact(QStringLiteral("Site"), js(booking, "site"), QStringLiteral("factSite"));
    if (!js(booking, "reason").isEmpty())
        fact(QStringLiteral("Reason"), js(booking, "reason"), QStringLiteral("factReason"));
    v->addWidget(network::wrapRow(facts, 16));
    QLabel* matching = grey(bookings::matchingLine(booking), 12);
    matching->setObjectName(QStringLiteral("bookingRecord%1").arg(index));
    v->addWidget(matching);
    const QString cancelled = bookings::cancelLine(booking);
    if (!cancelled.isEmpty()) {
        QLabel* c = network::redText(cancelled, QStringLiteral("cancelLine%1").arg(index));
        v->addWidget(c);
    }
    if (warning) {
        auto* w = new QLabel(QStringLiteral("\u26A0 Incomplete handover: ") + *warning);
        w->setTextFormat(Qt::PlainText);
        w->setWordWrap(true);
        w->setObjectName(QStringLiteral("handoverWarning%1").arg(index));
        w->setStyleSheet(QStringLiteral("color:#92400E;background:#FEF3C7;padding:6px;"
                                        "border-radius:6px;font-size:12px;"));
        v->addWidget(w);
    }
    const QString id = js(booking, "id");
    QList<QWidget*> buttons;
    using Kind = bookings::CardButton::Kind;
    for (const bookings::CardButton& cb :
         bookings::cardButtons(booking, history.contains(id), now)) {
        // Only guarded buttons lose their handler while an action runs; the others keep theirs.
        const bool off = cb.guarded && busy;
        QPushButton* b = btn(
            cb.label,
            off ? std::function<void()>() : std::function<void()>([self, booking, key = cb.key] {
                if (self)
                    self->_bookingAction(booking, key);
            }),
            {.primary = cb.kind == Kind::Filled, .danger = cb.kind == Kind::Danger});
        if (cb.kind == Kind::Secondary)
            b->setStyleSheet(QStringLiteral("QPushButton{background:#E5E7EB;color:#1F2937;}"));
        if (cb.kind == Kind::Ghost)
            b->setFlat(true);
        b->setObjectName(cb.key + QString::number(index));
        buttons << b;
    }
    v->addWidget(network::wrapRow(buttons));
    // Presence in the map is the test for an open history, so an opened one with no entries still
    // counts as open. Indexing without this test would add the id and so mark it as open.
    if (history.contains(id)) {
        auto* list = new QVBoxLayout;
        list->setContentsMargins(16, 0, 0, 0);
        for (const Json& e : history[id])
            list->addWidget(grey(bookings::historyLine(e), 12));
        v->addLayout(list);
    }
    return frame;
}

// Builds the list of all loaded bookings below the card. rebuild() must settle selectedId first,
// because the row to mark is found by that id.
QWidget* NetworkBookingsScreen::_bookingList() {
    QPointer<NetworkBookingsScreen> self(this);
    auto* view = new ListView(
        [](const Json& b) {
            const bookings::Badge st = bookings::bookingBadge(jv(b, "status"));
            const Json r = jm(jv(b, "requester"));
            // Trimmed because a missing part leaves a stray space. "Ana" and "Lopez" give the
            // title "Ana Lopez" with the initials AL; with neither, the text is empty and the
            // booking reference becomes the title.
            const QString name =
                (js(r, "firstName") + QLatin1Char(' ') + js(r, "lastName")).trimmed();
            QStringList line{bookings::whenFact(b)};
            if (!js(jm(jv(b, "practitioner")), "name").isEmpty())
                line << js(jm(jv(b, "practitioner")), "name");
            line << js(b, "reference");
            return CardRow{.avatar = initialsOf(name),
                           .title = name.isEmpty() ? js(b, "reference") : name,
                           .badge =
                               CardRowBadge{st.text, BadgeOptions{toneColors(st.tone).background,
                                                                  toneColors(st.tone).text}},
                           .subtitle = line.join(QStringLiteral(" · "))};
        },
        bookings::emptyLine(false));
    view->setObjectName(QStringLiteral("bookingList"));
    view->setGrowsWithRows(true);
    view->setRecords(bookings);
    for (int i = 0; i < bookings.size(); ++i)
        if (js(bookings[i], "id") == selectedId)
            view->setCurrentIndex(view->model()->index(i, 0));
    view->onTap = [self](int, const Json& b) {
        if (self)
            self->selectBooking(js(b, "id"));
    };
    return view;
}

// Draws the page again from the members and sends no request itself. The widgets made before are
// cleared first, so no pointer to one may be kept between calls; callbacks reach the screen
// through self instead.
void NetworkBookingsScreen::rebuild() {
    clearLayout(_root);
    QPointer<NetworkBookingsScreen> self(this);
    QPushButton* refresh = btn(QStringLiteral("Refresh"),
                               loading ? std::function<void()>() : std::function<void()>([self] {
                                   if (self)
                                       self->_load();
                               }),
                               {.icon = QStringLiteral("view-refresh")});
    refresh->setObjectName(QStringLiteral("bookingsRefresh"));
    _root->addWidget(pageHeader(QStringLiteral("Velmora Network Bookings"),
                                QStringLiteral("Patients who booked one of your practitioners "
                                               "through Velmora. Your own walk-ins and "
                                               "appointments are unchanged."),
                                {refresh}));
    _root->addWidget(_serviceRequests());
    if (error) {
        auto* box = new QLabel(*error);
        box->setObjectName(QStringLiteral("bookingsError"));
        box->setTextFormat(Qt::PlainText);
        box->setWordWrap(true);
        box->setStyleSheet(QStringLiteral("background:#FEE2E2;color:#991B1B;padding:10px;"
                                          "border:1px solid #DC2626;border-radius:6px;"));
        _root->addWidget(box);
    }
    // Unset until the first load has succeeded, so the card does not show a status that is not yet
    // known.
    if (participation)
        _root->addWidget(_participationCard());

    Options statuses;
    for (const auto& [value, label] : bookings::statusChoices())
        statuses.append({value, label});
    QComboBox* status = dd(statusFilter, statuses, [self](QString value) {
        if (!self)
            return;
        self->statusFilter = value;
        // Started without waiting; the new filter is already stored, and _load() reads it as it
        // begins.
        self->_load();
    });
    status->setObjectName(QStringLiteral("bookingStatusFilter"));
    status->setFixedWidth(180);
    QPushButton* date =
        btn(dateFilter.isEmpty() ? QStringLiteral("Filter by date") : dayDateOf(dateFilter),
            [self] {
                if (self)
                    self->_pickDateFilter();
            },
            {.icon = QStringLiteral("x-office-calendar")});
    date->setObjectName(QStringLiteral("bookingDateFilter"));
    auto* filters = new QHBoxLayout;
    filters->addWidget(status);
    filters->addWidget(date);
    if (!dateFilter.isEmpty()) {
        QPushButton* clear = btn(QStringLiteral("Clear date"),
                                 [self] {
                                     if (!self)
                                         return;
                                     // An empty string means no date filter, which also takes this
                                     // button away at the next rebuild.
                                     self->dateFilter.clear();
                                     self->_load();
                                 },
                                 {.icon = QStringLiteral("window-close")});
        clear->setObjectName(QStringLiteral("bookingDateClear"));
        filters->addWidget(clear);
    }
    // The counts of the bookings listed, by status.
    QMap<QString, int> counts;
    for (const Json& b : bookings)
        ++counts[js(b, "bookingStatus")];
    QStringList parts{QStringLiteral("%1 listed").arg(bookings.size())};
    // Follows the order of the filter choices and leaves out zero counts and the choice with an
    // empty value. Five bookings split three and two read "5 listed", then the two counts. A
    // status outside the choices is still part of the total.
    for (const auto& [value, label] : bookings::statusChoices())
        if (!value.isEmpty() && counts.value(value))
            parts << QStringLiteral("%1 %2").arg(counts.value(value)).arg(label.toLower());
    QLabel* countLine = grey(parts.join(QStringLiteral(" · ")), 12);
    countLine->setWordWrap(false);
    countLine->setObjectName(QStringLiteral("bookingCounts"));
    filters->addWidget(countLine);
    filters->addStretch(1);
    // Without a role the button is not offered; with one, it must be among the roles named by
    // networkDocumentationGapRoles().
    if (role && networkDocumentationGapRoles().contains(*role)) {
        QPushButton* g = btn(QStringLiteral("Documentation gaps"), [self] {
            if (self)
                self->_loadGaps();
        });
        g->setObjectName(QStringLiteral("documentationGaps"));
        filters->addWidget(g);
    }
    _root->addLayout(filters);
    if (gaps)
        _root->addWidget(_gapsPanel());
    if (loading)
        _root->addWidget(network::spinner(QStringLiteral("bookingsLoading")));
    if (bookings.isEmpty()) {
        // The empty line waits until loading is over and there is no error, since in either case
        // it is not known that there are no bookings. Its wording depends on whether a filter is
        // set.
        if (!loading && !error) {
            QLabel* none =
                grey(bookings::emptyLine(!statusFilter.isEmpty() || !dateFilter.isEmpty()), 13);
            none->setObjectName(QStringLiteral("noBookings"));
            none->setAlignment(Qt::AlignCenter);
            _root->addWidget(none);
        }
        return;
    }
    // The first booking is chosen when the remembered one is not in the list, for example after a
    // filter change. The id is stored before the list is built, so the card and the marked row
    // show the same booking.
    int chosen = 0;
    for (int i = 0; i < bookings.size(); ++i)
        if (js(bookings[i], "id") == selectedId)
            chosen = i;
    selectedId = js(bookings[chosen], "id");
    _root->addWidget(_card(bookings[chosen], chosen));
    _root->addWidget(_bookingList());
}
