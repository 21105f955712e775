/*
 * Lets an operator unlock an online review session, filter the held records, open one and apply,
 * defer or reject it. What is drawn follows the state: rebuild() picks the unlock form, the list
 * or the detail from unlocked and openRecord, and the widgets' handlers change that state or start
 * a coroutine. Server calls run as a step inside _run, which raises busy, turns a failure into
 * message and rebuilds before and after the step. Steps that need the list await _fetch, which
 * stores records and leaves the drawing to _run. The screen can be destroyed during an await, so
 * coroutines that go on to use members test a QPointer first.
 */
#include "screens/platform_admin/review_screen.h"
#include "kit/words.h"

#include "api/api_base.h"
#include "api/desktop_api.h"
#include "kit/layouts.h"
#include "kit/list_view.h"
#include "kit/review_labels.h"
#include "kit/web_kit.h"
#include "kit/web_ui.h"
#include "theme.h"

#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace review {

// Status codes in the order the filter menu offers them. The code itself is what query() sends,
// while the menu shows statusLabel's wording, so editing an entry changes the question put to the
// service and not just the text.
const QStringList kStatuses = {QStringLiteral("AWAITING_REVIEW"),
                               QStringLiteral("READY"),
                               QStringLiteral("MISSING_DEPENDENCY"),
                               QStringLiteral("DUPLICATE_SUSPECTED"),
                               QStringLiteral("CONFLICT"),
                               QStringLiteral("DEFERRED"),
                               QStringLiteral("APPLIED"),
                               QStringLiteral("REJECTED")};
// Record type codes for the second filter menu, sent as the entity value and shown through
// entityLabel. Order here is menu order.
const QStringList kKinds = {QStringLiteral("patients"),           QStringLiteral("visits"),
                            QStringLiteral("appointments"),       QStringLiteral("doctor_notes"),
                            QStringLiteral("prescription_items"), QStringLiteral("lab_orders"),
                            QStringLiteral("lab_results"),        QStringLiteral("invoices"),
                            QStringLiteral("payments"),           QStringLiteral("stock_movements"),
                            QStringLiteral("care_releases")};

// Tint for a card or badge, chosen by severity and not by the status code: 0 is green, 1 is amber,
// and any other severity falls to red, so an unexpected value stands out instead of looking
// harmless.
QColor color(const std::optional<QString>& status) {
    switch (statusSeverity(status)) {
    case 0:
        return QColor(200, 230, 201);
    case 1:
        return QColor(255, 236, 179);
    default:
        return QColor(255, 205, 210);
    }
}

// Wording for the action codes found in a record's history. A code that is not listed comes back
// unchanged, so a new kind of action still shows up in the history, as its raw code.
QString actionLabel(const QString& code) {
    if (code == QStringLiteral("DESKTOP_SYNC_MERGE"))
        return QStringLiteral("Applied");
    if (code == QStringLiteral("DESKTOP_SYNC_REJECT"))
        return QStringLiteral("Rejected");
    if (code == QStringLiteral("DESKTOP_SYNC_DEFER"))
        return QStringLiteral("Deferred");
    return code;
}

// Builds the list request's parameters from the filters that are set; an unset one is left out,
// not sent empty. With status READY and a start of 1 March 2024 the result is status=READY,
// from=2024-03-01. Each date is tested by itself here, although _pickDates sets the two together.
std::vector<std::pair<QString, QString>> query(const std::optional<QString>& status,
                                               const std::optional<QString>& entity,
                                               std::optional<QDate> from, std::optional<QDate> to) {
    std::vector<std::pair<QString, QString>> q;
    if (status)
        q.emplace_back(QStringLiteral("status"), *status);
    if (entity)
        q.emplace_back(QStringLiteral("entity"), *entity);
    if (from)
        q.emplace_back(QStringLiteral("from"), from->toString(Qt::ISODate));
    if (to)
        q.emplace_back(QStringLiteral("to"), to->toString(Qt::ISODate));
    return q;
}

// Title, explanation, button caption and whether a reason is required, in that order. Merge asks
// for no reason; reject and defer do. The last return has no test, so any action other than merge
// or reject gets the defer wording. For reject and a kind of "Visit" the title reads "Reject this
// Visit?".
Ask askFor(const QString& action, const QString& kind) {
    if (action == QStringLiteral("merge"))
        return {QStringLiteral("Apply this %1?").arg(kind),
                QStringLiteral("It will be added to the central records under its original "
                               "author and time. This cannot be undone here."),
                QStringLiteral("Apply"), false};
    if (action == QStringLiteral("reject"))
        return {QStringLiteral("Reject this %1?").arg(kind),
                QStringLiteral("It will not be added. The reason is saved with the record "
                               "history."),
                QStringLiteral("Reject"), true};
    return {QStringLiteral("Defer this %1?").arg(kind),
            QStringLiteral("It stays waiting. Say what is needed first."), QStringLiteral("Defer"),
            true};
}

// Tells "may not confirm yet" (no value) from "confirmed without a text" ("-"). Three spaces give
// no value when a reason is needed and "-" when it is not; " wrong date " gives "wrong date". _act
// turns "-" back into no reason before sending.
std::optional<QString> reasonResult(const QString& typed, bool needsReason) {
    const QString t = typed.trimmed();
    if (needsReason && t.isEmpty())
        return std::nullopt;
    return t.isEmpty() ? QStringLiteral("-") : t;
}

} // namespace review

namespace {

// Gives no value for JSON null, so that callers pick their own fallback with value_or or drop the
// line altogether. Values of other types go through jsonText.
std::optional<QString> textOf(const Json& record, const char* key) {
    const Json& v = jv(record, key);
    if (v.is_null())
        return std::nullopt;
    return jsonText(v);
}

// Plain text is set on purpose: a QLabel guesses the format by default, and a name or reason from
// the service that contains tags would otherwise be rendered as rich text.
QLabel* line(const QString& text, bool bold = false) {
    auto* l = new QLabel(text);
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    if (bold)
        l->setStyleSheet(QStringLiteral("font-weight: 600;"));
    return l;
}

// Up to this many records the cards are widgets (tinted, one per record); more are painted.
constexpr int kWidgetRows = 200;

// A card's lines under its title.
QStringList cardLines(const Json& r) {
    // The order matters to both forms of the list: the widget cards join these lines with line
    // breaks, the painted rows with dots. Author and creation time have fallback wording, whereas
    // a record without a site or a reason simply has fewer lines.
    QStringList more;
    more << QStringLiteral("By %1").arg(textOf(r, "author").value_or(QStringLiteral("unknown")));
    if (auto site = textOf(r, "siteName"))
        more << *site;
    more << QStringLiteral("Made %1").arg(
        textOf(r, "originalCreatedAt").value_or(QStringLiteral("time not sent")));
    more << QStringLiteral("Sent %1").arg(textOf(r, "submittedAt").value_or(QString()));
    const Json& a = jv(r, "attempts");
    // A missing or non-numeric count is read as 0, which adds no line.
    const qint64 attempts = a.is_number() ? a.get<qint64>() : 0;
    if (attempts > 0)
        more << plural(attempts, QStringLiteral("earlier action"));
    if (auto reason = textOf(r, "reason"))
        more << *reason;
    return more;
}

QPushButton* button(const QString& caption, const QString& name, bool enabled) {
    auto* b = new QPushButton(caption);
    b->setObjectName(name);
    b->setEnabled(enabled);
    return b;
}

} // namespace

ReviewScreen::ReviewScreen(DesktopApi& api, QWidget* parent) : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("ReviewScreen"));
    auto* col = scrollPage(this, 24);
    // Everything that changes lives in this inner layout, so rebuild() can empty it without
    // disturbing the scroll page or the stretch that keeps the content at the top.
    _region = new QVBoxLayout;
    _region->setSpacing(12);
    col->addLayout(_region);
    col->addStretch();
    // Drawn once before the service is asked, then _state() runs on by itself; nobody awaits it
    // here, and its result reaches the screen through the rebuild at the end of _run.
    rebuild();
    _state();
}

// Shared frame for the server steps. The action is taken by value because a coroutine lambda reads
// its captures from the closure object; held in this frame, the closure outlives the await below.
// Exceptions end here, so callers that start a step from a click need no handling of their own.
QCoro::Task<> ReviewScreen::_run(Action action) {
    QPointer<ReviewScreen> self(this);
    // Busy is raised before the rebuild so that the buttons that depend on it are drawn disabled
    // while the step runs. The old message is dropped now, not at the end, because the step may
    // set a new one that the last rebuild has to show.
    busy = true;
    message.reset();
    rebuild();
    try {
        co_await action();
    } catch (const ApiException& e) {
        if (self) {
            message = e.needsInternet() ? QStringLiteral("Offline. ") + e.message : e.message;
            // The service has closed the session, so the final rebuild goes back to the unlock
            // form, with the message above it. Other error codes leave the current view in place.
            if (e.code == QStringLiteral("REVIEW_LOCKED"))
                unlocked = false;
        }
    } catch (...) {
        // Unreachable, timed out or an unreadable reply: said too, not swallowed.
        if (self)
            message = failureMessage(std::current_exception());
    }
    // The screen may have been closed during the await; from here on members are used, so leave if
    // it is gone.
    if (!self)
        co_return;
    busy = false;
    rebuild();
}

// Asks whether a review session is already open, so that a returning user skips the password.
// State and first list share one step and therefore one busy period.
QCoro::Task<> ReviewScreen::_state() {
    QPointer<ReviewScreen> self(this);
    Action step = [this, self]() -> QCoro::Task<> {
        const Json r = co_await api.reviewState();
        if (!self)
            co_return;
        // Anything but a JSON true counts as locked.
        unlocked = jv(r, "unlocked") == true;
        if (unlocked)
            co_await _fetch();
    };
    co_await _run(std::move(step));
}

// Loads the list for the current filters. It has no error handling and no rebuild, so it must be
// awaited inside a step given to _run. Calling _load from within a step instead would nest a
// second _run, which clears the message and drops busy too early.
QCoro::Task<> ReviewScreen::_fetch() {
    QPointer<ReviewScreen> self(this);
    // Numbers the requests so that a slow reply cannot overwrite a later one. If load 1 is still
    // out when a filter change starts load 2, _loads is 2, and the reply to load 1 is dropped
    // whichever arrives first.
    const int mine = ++_loads;
    auto q = review::query(statusFilter, typeFilter, fromDate, toDate);
    const Json r = co_await api.reviewList(std::move(q));
    if (!self || mine != _loads)
        co_return; // a newer filter's load answers instead
    // A reply without a records array empties the list instead of keeping the rows of the previous
    // filter.
    records = jv(r, "records").is_array() ? rows(r, {QStringLiteral("records")}) : JsonList{};
}

// The filters and Refresh come through here: _fetch wrapped in _run, for callers that are not
// already inside a step.
QCoro::Task<> ReviewScreen::_load() {
    QPointer<ReviewScreen> self(this);
    Action step = [this]() -> QCoro::Task<> { co_await _fetch(); };
    co_await _run(std::move(step));
}

// Serves both stages of signing in. Without a ticket it sends the password; if the service then
// wants a second factor, the ticket is kept, the form is redrawn with the code field, and the next
// click sends ticket and code instead.
QCoro::Task<> ReviewScreen::_unlock() {
    QPointer<ReviewScreen> self(this);
    Action step = [this, self]() -> QCoro::Task<> {
        std::optional<QString> pass, ticket, typed;
        // Read from the controllers, not the input widgets, as _run has already rebuilt the form
        // by the time this step starts. The code is trimmed; the password is sent exactly as
        // typed, since spaces may belong to it.
        if (mfaTicket) {
            ticket = mfaTicket;
            typed = code.text().trimmed();
        } else {
            pass = password.text();
        }
        const Json r = co_await api.reviewUnlock(pass, ticket, typed);
        if (!self)
            co_return;
        // Both inputs are wiped as soon as the service has answered, before the reply is examined,
        // so the password does not linger while the code is being asked for. When the call throws,
        // this is not reached.
        password.clear();
        code.clear();
        if (jv(r, "mfaRequired") == true) {
            // The stored ticket is what switches _lock() to the code field. If the reply has no
            // usable ticket it is cleared, and the password field is shown again.
            mfaTicket = jv(r, "mfaTicket").is_string() ? textOf(r, "mfaTicket") : std::nullopt;
            message = jv(r, "message").is_string() ? textOf(r, "message") : std::nullopt;
            co_return;
        }
        unlocked = true;
        // The ticket is spent; left in place, the next time the form is shown it would ask for a
        // code instead of a password.
        mfaTicket.reset();
        co_await _fetch();
    };
    co_await _run(std::move(step));
}

// Fetches the full record for the detail view. If the call fails, openRecord is not touched, so
// the list stays with the error above it.
QCoro::Task<> ReviewScreen::_open(QString id) {
    QPointer<ReviewScreen> self(this);
    Action step = [this, self, id]() -> QCoro::Task<> {
        const Json r = co_await api.reviewDetail(id);
        if (self)
            openRecord = r;
    };
    co_await _run(std::move(step));
}

// Shows the confirmation and waits for it. No value means cancelled, closed or destroyed along
// with the screen; otherwise the result is the trimmed reason, or "-" if none was typed.
QCoro::Task<std::optional<QString>> ReviewScreen::_ask(QString title, QString text, QString confirm,
                                                       bool needsReason) {
    // The screen is the dialog's parent and may be destroyed while the dialog is open, taking the
    // dialog with it. The QPointer makes that visible after the await.
    QPointer<QDialog> dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("review-dialog"));
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(440);
    auto* v = new QVBoxLayout(dialog);
    auto* head = line(title, true);
    head->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600;"));
    v->addWidget(head);
    v->addWidget(line(text));
    QLineEdit* reason = nullptr;
    if (needsReason) {
        v->addWidget(WebKit::lbl(QStringLiteral("Reason (kept in the record history)")));
        reason = new QLineEdit;
        reason->setObjectName(QStringLiteral("review-reason"));
        reason->setMaxLength(500);
        v->addWidget(reason);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = button(QStringLiteral("Cancel"), QStringLiteral("review-cancel"), true);
    auto* ok = button(confirm, QStringLiteral("review-confirm"), true);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    v->addLayout(buttons);
    // The dialog is also the context object of both connections, so they end with it. The reason
    // field is its child and lives just as long, which is why the handler can hold a plain
    // pointer.
    QDialog* d = dialog;
    connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    // With a reason needed and none typed the button does nothing.
    connect(ok, &QPushButton::clicked, d, [d, reason, needsReason] {
        if (review::reasonResult(reason ? reason->text() : QString(), needsReason))
            d->accept();
    });
    const int result = co_await waitForDialog(dialog);
    if (!dialog)
        co_return std::nullopt;
    // The text has to be copied out first, because the field is deleted with the dialog.
    const QString typed = reason ? reason->text() : QString();
    dialog->deleteLater();
    if (result != QDialog::Accepted)
        co_return std::nullopt;
    co_return review::reasonResult(typed, needsReason);
}

// Confirms and then carries out merge, defer or reject on the open record.
QCoro::Task<> ReviewScreen::_act(QString action) {
    if (!openRecord)
        co_return;
    QPointer<ReviewScreen> self(this);
    // Taken as a copy before the dialog: id and version must be those of the record the user was
    // looking at, even if openRecord changes while the question is open.
    const Json record = *openRecord;
    const QString id = js(record, "id");
    const qint64 version =
        jv(record, "version").is_number_integer() ? jv(record, "version").get<qint64>() : 0;
    const review::Ask ask = review::askFor(action, entityLabel(textOf(record, "entity")));
    const std::optional<QString> result =
        co_await _ask(ask.title, ask.text, ask.confirm, ask.needsReason);
    if (!self || !result)
        co_return;
    std::optional<QString> reason;
    if (*result != QStringLiteral("-"))
        reason = *result;
    Action step = [this, self, id, action, version, reason]() -> QCoro::Task<> {
        co_await api.reviewAct(id, action, version, reason);
        if (!self)
            co_return;
        // Cleared before the list is reloaded, so that a failing reload does not leave the user on
        // the detail of a record that has already been handled.
        openRecord.reset();
        co_await _fetch();
        // Set last, after the reload has succeeded, and shown by the rebuild that ends _run.
        if (self)
            message = action == QStringLiteral("merge")    ? QStringLiteral("Applied.")
                      : action == QStringLiteral("reject") ? QStringLiteral("Rejected.")
                                                           : QStringLiteral("Deferred.");
    };
    co_await _run(std::move(step));
}

// Picks the range in two dialogs. The members change after the second answer, so cancelling either
// dialog leaves the earlier range and the list as they were.
QCoro::Task<> ReviewScreen::_pickDates() {
    QPointer<ReviewScreen> self(this);
    const QDate first(2024, 1, 1);
    // The latest day on offer is tomorrow: at 15:00 on 10 March, adding 24 hours gives 11 March.
    const QDate last = QDateTime::currentDateTime().addSecs(24 * 3600).date();
    const std::optional<QDate> from =
        co_await Pickers::date(this, std::min(QDate::currentDate(), last), first, last);
    if (!self || !from)
        co_return;
    // The first answer is the earliest day allowed in the second picker, which keeps the end from
    // falling before the start; a single day is possible.
    const std::optional<QDate> to = co_await Pickers::date(this, *from, *from, last);
    if (!self || !to)
        co_return;
    fromDate = from;
    toDate = to;
    co_await _load();
}

// Ends the online session. Local state is cleared after the service has confirmed, so if the call
// fails the review stays open and the error is shown. The filters are kept for the next unlock.
QCoro::Task<> ReviewScreen::_closeReview() {
    QPointer<ReviewScreen> self(this);
    Action step = [this, self]() -> QCoro::Task<> {
        co_await api.reviewLock();
        if (!self)
            co_return;
        unlocked = false;
        openRecord.reset();
        records.clear();
    };
    co_await _run(std::move(step));
}

// Redraws the whole region from the members; anything that must survive, such as typed text, has
// to live outside the widgets. Locked is tested first, so a record still held in openRecord is not
// drawn without a session, and _detailView runs only with openRecord set.
void ReviewScreen::rebuild() {
    clearLayout(_region);
    _region->addWidget(pageHeader(QStringLiteral("Review incoming records")));
    if (message) {
        auto* m = line(*message);
        m->setObjectName(QStringLiteral("review-message"));
        _region->addWidget(m);
    }
    if (!unlocked)
        _region->addWidget(_lock());
    else if (!openRecord)
        _region->addWidget(_list());
    else
        _region->addWidget(_detailView());
}

QWidget* ReviewScreen::_lock() {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);
    v->addWidget(line(QStringLiteral(
        "Reviewing records needs your online sign-in. Your password is used once to open a 20 "
        "minute online session and is not saved.")));
    QWidget* input = nullptr;
    if (!mfaTicket) {
        auto* pf = new PasswordField(password, {.label = QStringLiteral("Online password")});
        pf->setObjectName(QStringLiteral("review-password"));
        input = pf;
    } else {
        auto* box = new QWidget;
        auto* bv = new QVBoxLayout(box);
        bv->setContentsMargins(0, 0, 0, 0);
        bv->addWidget(WebKit::lbl(QStringLiteral("6-digit code")));
        auto* edit = new QLineEdit;
        edit->setObjectName(QStringLiteral("review-code"));
        bindLineEdit(edit, code);
        // Enter does nothing here: only the button opens the review.
        submitOnEnter(edit, [] {});
        bv->addWidget(edit);
        input = box;
    }
    input->setFixedWidth(320);
    v->addWidget(input);
    // Disabled during a step, so a second click cannot send the same password or code again.
    auto* open = button(QStringLiteral("Open review"), QStringLiteral("review-unlock"), !busy);
    QPointer<ReviewScreen> self(this);
    connect(open, &QPushButton::clicked, this, [self] {
        if (self)
            self->_unlock();
    });
    v->addWidget(open, 0, Qt::AlignLeft);
    return w;
}

QWidget* ReviewScreen::_filters() {
    auto* w = new QWidget;
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    QPointer<ReviewScreen> self(this);
    // The empty string stored with the first entry stands for "no filter"; the handler maps it
    // back to an unset member, which query() leaves out.
    auto* status = new QComboBox;
    status->setObjectName(QStringLiteral("filter-status"));
    status->setToolTip(QStringLiteral("Status"));
    status->addItem(QStringLiteral("All statuses"), QString());
    for (const QString& s : review::kStatuses)
        status->addItem(statusLabel(s), s);
    status->setCurrentIndex(statusFilter ? status->findData(*statusFilter) : 0);
    // The activated signal comes from a user's choice, not from setCurrentIndex, so restoring the
    // selection on a rebuild does not start another load.
    connect(status, &QComboBox::activated, this, [self, status](int i) {
        if (!self)
            return;
        const QString v = status->itemData(i).toString();
        self->statusFilter = v.isEmpty() ? std::nullopt : std::optional<QString>(v);
        self->_load();
    });
    auto* kind = new QComboBox;
    kind->setObjectName(QStringLiteral("filter-entity"));
    kind->setToolTip(QStringLiteral("Record type"));
    kind->addItem(QStringLiteral("All types"), QString());
    for (const QString& k : review::kKinds)
        kind->addItem(entityLabel(k), k);
    kind->setCurrentIndex(typeFilter ? kind->findData(*typeFilter) : 0);
    connect(kind, &QComboBox::activated, this, [self, kind](int i) {
        if (!self)
            return;
        const QString v = kind->itemData(i).toString();
        self->typeFilter = v.isEmpty() ? std::nullopt : std::optional<QString>(v);
        self->_load();
    });
    row->addWidget(status);
    row->addWidget(kind);
    const QString dates = fromDate && toDate
                              ? QStringLiteral("%1 to %2").arg(dayDate(*fromDate), dayDate(*toDate))
                              : QStringLiteral("Any date");
    auto* date = button(dates, QStringLiteral("filter-dates"), true);
    connect(date, &QPushButton::clicked, this, [self] {
        if (self)
            self->_pickDates();
    });
    row->addWidget(date);
    if (fromDate) {
        auto* clear = button(QStringLiteral("Clear dates"), QStringLiteral("filter-clear"), true);
        connect(clear, &QPushButton::clicked, this, [self] {
            if (!self)
                return;
            self->fromDate.reset();
            self->toDate.reset();
            self->_load();
        });
        row->addWidget(clear);
    }
    auto* refresh = button(QStringLiteral("Refresh"), QStringLiteral("review-refresh"), !busy);
    connect(refresh, &QPushButton::clicked, this, [self] {
        if (self)
            self->_load();
    });
    row->addWidget(refresh);
    auto* close = button(QStringLiteral("Close review"), QStringLiteral("review-close"), true);
    connect(close, &QPushButton::clicked, this, [self] {
        if (self)
            self->_closeReview();
    });
    row->addWidget(close);
    row->addStretch();
    return w;
}

// Draws the filters and the records in one of two forms: up to 200 as widget cards, from 201 on as
// painted rows. Both open a record by its id.
QWidget* ReviewScreen::_list() {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    v->addWidget(_filters());
    if (records.isEmpty())
        v->addWidget(line(QStringLiteral("No records match.")));
    QPointer<ReviewScreen> self(this);
    if (records.size() > kWidgetRows) {
        // Thousands of held records: painted rows, only those on screen.
        auto* view = new ListView(
            [](const Json& r) {
                const auto status = textOf(r, "status");
                CardRow row;
                row.title = entityLabel(textOf(r, "entity"));
                row.badge =
                    CardRowBadge{statusLabel(status), {review::color(status), Theme::ink, false}};
                row.subtitle = cardLines(r).join(QStringLiteral(" \u00b7 "));
                return row;
            },
            QStringLiteral("No records match."));
        view->setObjectName(QStringLiteral("review-list"));
        view->setMinimumHeight(560);
        view->setRecords(records);
        view->onTap = [self](int, const Json& r) {
            if (self)
                self->_open(js(r, "id"));
        };
        v->addWidget(view);
        return w;
    }
    QList<QWidget*> cards;
    for (const Json& r : records) {
        const auto status = textOf(r, "status");
        auto* card = new QFrame;
        const QString id = js(r, "id");
        card->setObjectName(QStringLiteral("review-row-") + id);
        card->setCursor(Qt::PointingHandCursor);
        // The selector names this one card because QLabel derives from QFrame: a bare QFrame rule
        // would give the labels inside their own background and rounded corners too.
        card->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 8px; }")
                                .arg(card->objectName(), review::color(status).name()));
        auto* cv = new QVBoxLayout(card);
        cv->addWidget(line(
            entityLabel(textOf(r, "entity")) + QStringLiteral(" · ") + statusLabel(status), true));
        cv->addWidget(line(cardLines(r).join(QLatin1Char('\n'))));
        // The id is captured, not the record, as records may have been replaced by a newer load
        // when the click comes.
        onClick(card, [self, id] {
            if (self)
                self->_open(id);
        });
        cards << card;
    }
    v->addWidget(webRows(cards));
    return w;
}

// Draws the open record. The reference into openRecord is used only while building; the handlers
// capture the screen pointer, so Back may reset openRecord without leaving them a dangling
// reference.
QWidget* ReviewScreen::_detailView() {
    const Json& r = *openRecord;
    const auto status = textOf(r, "status");
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    QPointer<ReviewScreen> self(this);
    auto* back =
        button(QStringLiteral("\u2190 Back to the list"), QStringLiteral("review-back"), true);
    connect(back, &QPushButton::clicked, this, [self] {
        if (!self)
            return;
        self->openRecord.reset();
        self->rebuild();
    });
    v->addWidget(back, 0, Qt::AlignLeft);
    auto* head =
        line(entityLabel(textOf(r, "entity")) + QStringLiteral(" · ") + statusLabel(status));
    head->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600;"));
    v->addWidget(head);
    v->addWidget(line(QStringLiteral("Made by %1 · sent %2")
                          .arg(textOf(r, "author").value_or(QStringLiteral("unknown")),
                               textOf(r, "submittedAt").value_or(QString()))));
    if (auto reason = textOf(r, "reason"))
        v->addWidget(line(QStringLiteral("Why it is held: ") + *reason, true));
    const Json& changes = jv(r, "changes");
    if (changes.is_array() && !changes.empty()) {
        v->addWidget(line(QStringLiteral("What would change")));
        // The three values go into one arg call, which fills the places in a single pass; chained
        // calls would treat a "%2" inside a field's value as a placeholder. A null on either side
        // is shown as "(empty)".
        for (const Json& c : changes)
            v->addWidget(
                line(QStringLiteral("\u2022 %1: %2 \u2192 %3")
                         .arg(js(c, "field"), textOf(c, "from").value_or(QStringLiteral("(empty)")),
                              textOf(c, "to").value_or(QStringLiteral("(empty)")))));
    } else {
        // Without a list of changes, just the names of the sent fields are shown. A value that is
        // not an array is read as an empty list.
        QStringList names;
        for (const Json& f : jv(r, "fieldsSent").is_array() ? jv(r, "fieldsSent") : Json::array())
            names << jsonText(f);
        v->addWidget(line(QStringLiteral("Details sent: %1. The content is not shown here.")
                              .arg(names.join(QStringLiteral(", ")))));
    }
    auto* buttons = new QHBoxLayout;
    const bool decide = canDecideStatus(status);
    // Apply needs three things: no step running, a status that allows it, and the service's own
    // canApply being true. Defer and Reject need just an open decision, so a blocked record can
    // still be put off or turned down.
    auto* apply = button(QStringLiteral("Apply"), QStringLiteral("review-apply"),
                         !busy && canApplyStatus(status) && jv(r, "canApply") == true);
    auto* defer = button(QStringLiteral("Defer"), QStringLiteral("review-defer"), !busy && decide);
    auto* reject =
        button(QStringLiteral("Reject"), QStringLiteral("review-reject"), !busy && decide);
    apply->setStyleSheet(QStringLiteral("QPushButton:enabled { background: %1; color: white; }")
                             .arg(Theme::primary.name()));
    for (auto [b, action] :
         {std::pair{apply, QStringLiteral("merge")}, std::pair{defer, QStringLiteral("defer")},
          std::pair{reject, QStringLiteral("reject")}}) {
        // The handler runs long after the loop has ended, so it captures its own copy of the
        // action name.
        const QString a = action;
        connect(b, &QPushButton::clicked, this, [self, a] {
            if (self)
                self->_act(a);
        });
        buttons->addWidget(b);
    }
    buttons->addStretch();
    v->addLayout(buttons);
    // Explains a greyed Apply beside working Defer and Reject buttons. For a status that can no
    // longer be decided the note would be pointless and is left out.
    if (!canApplyStatus(status) && decide)
        v->addWidget(line(QStringLiteral(
            "This record cannot be applied until the problem above is resolved. The online "
            "service re-checks every record before it writes.")));
    auto* rule = new QFrame;
    rule->setFrameShape(QFrame::HLine);
    v->addWidget(rule);
    auto* hist = line(QStringLiteral("History"));
    hist->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 600;"));
    v->addWidget(hist);
    const Json& history = jv(r, "history");
    if (!history.is_array() || history.empty())
        v->addWidget(line(QStringLiteral("No earlier actions.")));
    else
        for (const Json& h : history) {
            // A rejected entry by an unnamed user reads "time: Rejected by unknown", followed by a
            // dash and the reason if one was saved.
            QString t = QStringLiteral("\u2022 %1: %2 by %3")
                            .arg(js(h, "at"), review::actionLabel(js(h, "action")),
                                 textOf(h, "by").value_or(QStringLiteral("unknown")));
            if (auto reason = textOf(h, "reason"))
                t += QStringLiteral(" \u2014 ") + *reason;
            v->addWidget(line(t));
        }
    return w;
}
