/*
 * Builds a tab that lists care responsibilities, with count tiles as filters, a paged list and a
 * dialog for one record's handover, reassignment and history. Free functions turn replies into
 * query strings, sentences and option lists, while the tab's coroutines fetch the data and draw
 * it. Filter and page changes go through _load(), which stores both replies and calls _rebuild().
 * A record's dialog is redrawn from a shared RecordForm, so typed input and errors outlive its
 * widgets. Coroutines hold guarded pointers and check them after a wait, because the tab or dialog
 * may be gone by then.
 */
#include "screens/partners/responsibility_tab.h"

#include "api/desktop_api.h"
#include "kit/layouts.h"
#include "screens/network/network_ui.h"
#include "screens/partners/partner_ui.h"

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>

namespace partners {

using network::NetDialog;

// The first word of a pair serves three purposes: the bucket filter in the query, the key into the
// summary's counts and the suffix of the tile's object name. The order here is the order of the
// tiles.
const QList<QPair<QString, QString>>& responsibilityBuckets() {
    static const QList<QPair<QString, QString>> buckets = {
        {QStringLiteral("ACTIVE"), QStringLiteral("Active")},
        {QStringLiteral("PENDING_ACCEPTANCE"), QStringLiteral("Pending acceptance")},
        {QStringLiteral("HANDOVER_PENDING"), QStringLiteral("Handover pending")},
        {QStringLiteral("REASSIGNMENT_REQUIRED"), QStringLiteral("Reassignment required")},
        {QStringLiteral("OVERDUE"), QStringLiteral("Overdue")},
        {QStringLiteral("UNASSIGNED"), QStringLiteral("Unassigned")},
        {QStringLiteral("COMPLETED_TODAY"), QStringLiteral("Completed today")}};
    return buckets;
}

// These words go into the type filter unchanged, and the type box derives its labels from them
// with friendly().
const QStringList& careTypes() {
    static const QStringList types = {QStringLiteral("CONSULTATION"),
                                      QStringLiteral("TELEMEDICINE_CONSULTATION"),
                                      QStringLiteral("REFERRAL_COORDINATION"),
                                      QStringLiteral("DIAGNOSTIC_SERVICE"),
                                      QStringLiteral("SPECIALIST_CARE"),
                                      QStringLiteral("PROCEDURE"),
                                      QStringLiteral("INPATIENT_CARE"),
                                      QStringLiteral("RESULT_RETURN"),
                                      QStringLiteral("RESULT_REVIEW"),
                                      QStringLiteral("FOLLOW_UP"),
                                      QStringLiteral("CARE_COORDINATION"),
                                      QStringLiteral("DISCHARGE_FOLLOW_UP"),
                                      QStringLiteral("OTHER")};
    return types;
}

// An empty filter is left out instead of being sent blank. Page 2 with bucket OVERDUE, no type and
// the search " knee pain " gives "page=2&limit=25&bucket=OVERDUE&q=knee%20pain".
QString responsibilityQuery(int page, const QString& bucket, const QString& type,
                            const QString& search) {
    // The limit of 25 has to match the 25 that _fillBody() uses to decide whether there is a next
    // page.
    QStringList parts = {QStringLiteral("page=%1").arg(page), QStringLiteral("limit=25")};
    if (!bucket.isEmpty())
        parts << QStringLiteral("bucket=") + bucket;
    if (!type.isEmpty())
        parts << QStringLiteral("type=") + type;
    // The search is free text, so it is percent-encoded; a typed "&" or "=" would otherwise split
    // the query. Bucket and type are fixed words from the tables above and go in as they are.
    const QString q = search.trimmed();
    if (!q.isEmpty())
        parts << QStringLiteral("q=") + QString::fromLatin1(QUrl::toPercentEncoding(q));
    return parts.join(QLatin1Char('&'));
}

// Cuts a timestamp to the minute without any time zone conversion. "YYYY-MM-DDTHH:MM:SS" has its T
// replaced by a space and keeps 16 characters: 10 for the date, 1 for the space and 5 for "HH:MM".
// Null becomes a dash, and a value that is not a string is shown as its JSON text.
QString shortTime(const Json& value) {
    if (value.is_null())
        return QStringLiteral("—");
    QString t = value.is_string() ? QString::fromStdString(value.get<std::string>())
                                  : QString::fromStdString(value.dump());
    const int at = t.indexOf(QLatin1Char('T'));
    if (at >= 0)
        t[at] = QLatin1Char(' ');
    return t.left(16);
}

// Joins up to two sentences; the first ends in a space so that the second can follow it. With 3
// stale handovers and nothing needing action only the first appears, and with neither the result
// is empty, which _fillBody() takes as no warning line.
QString responsibilityWarning(const Json& summary) {
    const auto stale = static_cast<qint64>(jn(jv(summary, "staleHandovers")));
    const auto action = static_cast<qint64>(jn(jv(summary, "actionRequired")));
    QString out;
    if (stale > 0)
        out += QString::number(stale) + QStringLiteral(" handover(s) waiting a long time. ");
    if (action > 0)
        out += QString::number(action) +
               QStringLiteral(" need action because care already has no holder.");
    return out;
}

// Location and reference are added only when present, so no stray separator appears. The due part
// is added in either case and shows a dash when dueAt is null.
QString holderLine(const Json& record) {
    const Json& holder = jv(record, "holder");
    QString out = js(holder, "name");
    if (!js(holder, "location").isEmpty())
        out += QStringLiteral(" · ") + js(holder, "location");
    if (!js(record, "reference").isEmpty())
        out += QStringLiteral(" · ") + js(record, "reference");
    return out + QStringLiteral(" · due ") + shortTime(jv(record, "dueAt"));
}

// A referral takes precedence: when referredBy is an object the sentence names the referrer and
// the current coordinator, and a pending handover is not mentioned. Otherwise it names the holder
// and, if handoverTo is an object, the doctor the care is moving to.
QString holderSentence(const Json& record) {
    const QString holder = js(jv(record, "holder"), "name");
    const Json& referred = jv(record, "referredBy");
    if (referred.is_object())
        return QStringLiteral("Referred by ") + js(referred, "name") +
               QStringLiteral(". Current coordinator: ") + holder + QLatin1Char('.');
    QString out = QStringLiteral("Held by ") + holder;
    const Json& to = jv(record, "handoverTo");
    if (to.is_object())
        out += QStringLiteral(", moving to ") + js(to, "name");
    return out + QLatin1Char('.');
}

// Holder and reason are optional. With both, the line reads "time — label (holder): reason"; a
// null one drops out together with its punctuation.
QString historyLine(const Json& event) {
    QString out = shortTime(jv(event, "at")) + QStringLiteral(" — ") + js(event, "label");
    if (!jv(event, "holder").is_null())
        out += QStringLiteral(" (") + js(event, "holder") + QLatin1Char(')');
    if (!jv(event, "reason").is_null())
        out += QStringLiteral(": ") + js(event, "reason");
    return out;
}

// Three things must hold together: a type that can be handed over here, a status in which someone
// may pass it on, and no handover already under way. An ACTIVE FOLLOW_UP whose handoverTo is an
// object is therefore refused.
bool handoverOffered(const Json& record) {
    const QString type = js(record, "type"), status = js(record, "status");
    return (type == QLatin1String("FOLLOW_UP") || type == QLatin1String("RESULT_REVIEW")) &&
           (status == QLatin1String("ACTIVE") || status == QLatin1String("ACCEPTED") ||
            status == QLatin1String("REASSIGNMENT_REQUIRED")) &&
           !jv(record, "handoverTo").is_object();
}

// Brings ids to one text form so they can be compared and put into paths. The number 42 and the
// string "42" both give 42; dumping the string would have kept its quotes. Null gives an empty
// string, which callers read as no id.
QString recordId(const Json& v) {
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>());
    return v.is_null() ? QString() : QString::fromStdString(v.dump());
}

// Draws the error or loading state and returns true when the caller must not go on to fill its
// content. The error is tested before ready, so a failed reload replaces content that was loaded
// earlier.
bool careTabWaits(QVBoxLayout* column, QWidget*& frame, const std::optional<QString>& error,
                  bool ready, const QString& retryName, std::function<void()> retry) {
    if (error) {
        clearLayout(column);
        // Clearing the column removes the frame as well, so the caller's pointer is reset here;
        // the next successful rebuild sees null and builds a new frame.
        frame = nullptr;
        // A failed load offers another try rather than leaving the tab empty.
        QPushButton* again = WebKit::btn(QStringLiteral("Retry"), std::move(retry));
        again->setObjectName(retryName);
        column->addWidget(network::redText(*error, retryName + QStringLiteral("Error")));
        column->addWidget(row({again}));
        column->addStretch(1);
        return true;
    }
    if (ready)
        return false;
    // The spinner is drawn only while there is no frame. A frame that already stands is left in
    // place.
    if (!frame) {
        clearLayout(column);
        column->addWidget(network::spinner());
        column->addStretch(1);
    }
    return true;
}

// The first option has an empty id and works as the prompt: while it is selected, maySend() stays
// false. A non-empty except leaves out one doctor, which the handover picker uses for the current
// holder.
Options doctorOptions(const JsonList& doctors, const QString& firstLabel, const QString& except) {
    Options out = {{QString(), firstLabel}};
    for (const Json& d : doctors) {
        const QString id = recordId(jv(d, "id"));
        if (!except.isEmpty() && id == except)
            continue;
        QString label = js(d, "name");
        if (!js(d, "specialty").isEmpty())
            label += QStringLiteral(" — ") + js(d, "specialty");
        out << qMakePair(id, label);
    }
    return out;
}

namespace {

// What one opening of a record's dialog holds.
struct RecordForm {
    // The form is held by shared_ptr in the dialog's callbacks, the button handlers and the
    // running coroutines, so it lives until the last of them lets go.
    QString id;
    // Empty until the first successful load; recordContent() dereferences it without a check, so
    // no dialog may be built before it is set.
    std::optional<Json> record;
    // Refilled only when the loaded record has canReassign set to true.
    JsonList candidates;
    // The id of the picked doctor, or empty while the prompt is selected. The handover and
    // reassignment sections both read and write it.
    QString chosen;
    // Kept here and not in the widget, so that a dialog rebuild does not lose the typed text.
    TextController reason;
    std::optional<QString> error;
    // True while a POST is in flight; change() refuses a second one and maySend() disables the
    // buttons.
    bool sending = false;
    // Guarded pointers, because a rebuild of the dialog can delete these buttons while the form
    // lives on.
    QList<QPointer<QPushButton>> sendButtons;
};
using Tab = QPointer<ResponsibilityTab>;
using Dialog = QPointer<NetDialog>;
using Form = std::shared_ptr<RecordForm>;

// The tail is appended as given, so it must bring its own leading slash, as in
// "/coordination-candidates".
QString recordPath(const QString& id, const QString& tail = {}) {
    return QStringLiteral("/api/network/responsibility/") + pathSegment(id) + tail;
}

// Needs a live tab on entry. A failure ends in a toast and does not reach the caller, so callers
// look at form->record to learn whether there is anything to show. If only the candidates request
// fails, the new record is already stored and can still be displayed.
QCoro::Task<> reloadRecord(Tab tab, Form form) {
    try {
        const Json rec = co_await tab->call(QStringLiteral("GET"), recordPath(form->id));
        if (!tab)
            co_return;
        form->record = rec;
        if (jv(rec, "canReassign") == Json(true)) {
            const Json c = co_await tab->call(
                QStringLiteral("GET"),
                recordPath(form->id, QStringLiteral("/coordination-candidates")));
            if (!tab)
                co_return;
            form->candidates = jl(jv(c, "items"));
        }
    } catch (...) {
        if (tab)
            tab->toast(QStringLiteral("Error: ") + NetKit::err(std::current_exception()));
    }
}

// A reason of spaces alone does not count, since the text is trimmed before the test.
bool maySend(const Form& form) {
    return !form->chosen.isEmpty() && !form->reason.text().trimmed().isEmpty() && !form->sending;
}

void refreshSend(const Form& form) {
    for (const auto& b : form->sendButtons)
        if (b)
            b->setEnabled(maySend(form));
}

// Posts one action and then brings the form, the dialog and the list up to date. The parameters
// are taken by value because the button handler that starts this returns at the first wait, while
// the coroutine still needs them.
QCoro::Task<> change(Tab tab, Dialog dialog, Form form, QString action, Json body, QString ok) {
    if (!tab || form->sending)
        co_return;
    // Set before the wait, so a second press during the request returns at the check above.
    form->sending = true;
    refreshSend(form);
    Json reply;
    bool done = true;
    try {
        reply = co_await tab->call(QStringLiteral("POST"),
                                   recordPath(form->id, QLatin1Char('/') + action), body);
    } catch (...) {
        done = false;
        form->error = NetKit::err(std::current_exception());
    }
    form->sending = false;
    if (!tab)
        co_return;
    // On failure the chosen doctor and the reason stay in the form, and the rebuild shows the
    // error beside them so that the user can try again.
    if (!done) {
        if (dialog)
            dialog->rebuild();
        co_return;
    }
    tab->toast(ok);
    // The request went through, so the input is emptied; otherwise the rebuilt dialog would offer
    // the same doctor and reason again.
    form->chosen.clear();
    form->reason.clear();
    form->error.reset();
    // A reassignment may answer with the id of another record. When it has none, the code falls
    // through and reloads the current one.
    const QString next = recordId(jv(reply, "id"));
    if (action == QLatin1String("reassign-coordination") && !next.isEmpty()) {
        // The new record's own dialog takes over; closing this one reloads the list.
        if (dialog)
            dialog->reject();
        tab->_open(next);
        co_return;
    }
    // The record is fetched again before the rebuild because the action changes what the dialog
    // offers; a requested handover, for example, can turn the request section into the cancel
    // button.
    co_await reloadRecord(tab, form);
    if (!tab)
        co_return;
    if (dialog)
        dialog->rebuild();
    tab->_load();
}

// Runs again on each dialog rebuild and makes new widgets from the form, so anything that must
// survive a rebuild belongs in RecordForm.
QWidget* recordContent(ResponsibilityTab* tab, Dialog dialog, Form form) {
    const Json& r = *form->record;
    Tab guard(tab);
    QList<QWidget*> items;
    items << row({NetKit::nbadge(jv(r, "status"), js(r, "statusLabel"))});
    items << network::bold(holderSentence(r));
    if (jv(r, "attentionRequired") == Json(true))
        items << coloured(js(r, "attentionReason"), QStringLiteral("#B91C1C"),
                          QStringLiteral("respAttention"));
    // Drops the buttons of the previous pass, so that refreshSend() deals only with those made
    // below.
    form->sendButtons.clear();
    // Typing only re-evaluates the send buttons. The dialog is not rebuilt, so the field being
    // typed in is not replaced.
    auto reasonField = [form](const QString& name) {
        QWidget* f = WebKit::tf(form->reason, TfOptions{QStringLiteral("Reason"), 2, false,
                                                        [form](QString) { refreshSend(form); }});
        f->setObjectName(name);
        return f;
    };
    auto picker = [form, dialog](const Options& options, const QString& name) {
        QComboBox* d = WebKit::dd(form->chosen, options, [form, dialog](QString v) {
            form->chosen = v;
            if (dialog)
                dialog->rebuild();
        });
        d->setObjectName(name);
        return d;
    };
    // This lambda captures by reference and is used only while recordContent() runs. The press
    // handler inside it runs later, so it copies what it needs.
    auto send = [&](const QString& text, const QString& name, const QString& action,
                    const QString& ok) {
        QPushButton* b =
            WebKit::btn(text,
                        [guard, dialog, form, action, ok] {
                            // The body is put together at the press, so it carries the doctor and
                            // reason as they stand then, not as they were when the button was
                            // made.
                            const Json body = {{"toPractitionerId", form->chosen.toStdString()},
                                               {"reason", form->reason.text().toStdString()}};
                            change(guard, dialog, form, action, body, ok);
                        },
                        {.primary = true});
        b->setObjectName(name);
        form->sendButtons << b;
        return b;
    };
    // The current holder is passed as the exception, so nobody is offered a handover to
    // themselves.
    if (handoverOffered(r)) {
        items << network::bold(QStringLiteral("Request a handover"));
        items << picker(doctorOptions(tab->doctors, QStringLiteral("Choose a doctor"),
                                      recordId(jv(jv(r, "holder"), "id"))),
                        QStringLiteral("respHandoverDoctor"));
        items << reasonField(QStringLiteral("respHandoverReason"));
        items << row(
            {send(QStringLiteral("Request handover"), QStringLiteral("respRequestHandover"),
                  QStringLiteral("handover"), QStringLiteral("Handover requested"))});
    }
    // The server decides who may reassign, through canReassign. The choices are the candidates
    // fetched by reloadRecord(), not the tab's general doctor list.
    if (jv(r, "canReassign") == Json(true)) {
        items << grey(QStringLiteral(
            "Choose who coordinates this referral now. The referral still shows who referred it."));
        items << picker(
            doctorOptions(form->candidates, QStringLiteral("Choose an eligible doctor")),
            QStringLiteral("respReassignDoctor"));
        if (form->candidates.isEmpty())
            items << grey(QStringLiteral("No eligible doctor is available right now."),
                          QStringLiteral("respNoCandidates"));
        items << reasonField(QStringLiteral("respReassignReason"));
        items << row({send(QStringLiteral("Reassign coordination"), QStringLiteral("respReassign"),
                           QStringLiteral("reassign-coordination"),
                           QStringLiteral("Coordination reassigned"))});
    }
    // Cancelling needs neither doctor nor reason, so this button stays out of sendButtons. A press
    // during another request is still dropped by change().
    if (js(r, "status") == QLatin1String("TRANSFER_PENDING")) {
        QPushButton* cancel = WebKit::btn(QStringLiteral("Cancel handover"), [guard, dialog, form] {
            change(guard, dialog, form, QStringLiteral("cancel-handover"), Json::object(),
                   QStringLiteral("Handover cancelled"));
        });
        cancel->setObjectName(QStringLiteral("respCancelHandover"));
        items << row({cancel});
    }
    if (form->error)
        items << network::redText(*form->error, QStringLiteral("respDialogError"));
    items << network::bold(QStringLiteral("Handover history"));
    for (const Json& e : jl(jv(r, "events")))
        items << grey(historyLine(e), QStringLiteral("respHistoryLine"));
    // New buttons get their enabled state only after they have all been registered; after a failed
    // send, with input still in the form, they come up enabled again.
    refreshSend(form);
    return column(items, 8);
}

} // namespace

// The first _rebuild() has no data yet and puts up the spinner. The two loads then run side by
// side, so the list does not wait for the doctors.
ResponsibilityTab::ResponsibilityTab(DesktopApi& api, QWidget* parent)
    : QWidget(parent), _api(api) {
    setObjectName(QStringLiteral("responsibilityTab"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _rebuild();
    _load();
    _loadDoctors();
}

// The doctors are read when a record's dialog builds its content. A dialog already open when they
// arrive shows them from its next rebuild.
QCoro::Task<> ResponsibilityTab::_loadDoctors() {
    QPointer<ResponsibilityTab> self(this);
    try {
        const QByteArray bytes =
            co_await _api.sendBytes(QStringLiteral("/api/network/care-continuity/doctors"));
        if (!self)
            co_return;
        doctors = jl(jsonDecodeBytes(bytes));
        _rebuild();
    } catch (...) {
        // the handover then offers no doctor
    }
}

QCoro::Task<> ResponsibilityTab::_load() {
    QPointer<ResponsibilityTab> self(this);
    // Numbers this load. If a filter changes while load 4 is waiting, load 5 starts and the late
    // answer of load 4 is dropped, whether it succeeded or failed.
    const int mine = ++_loads;
    // Built before the first wait, so the request matches the filters as they were when this load
    // began.
    const QString query = responsibilityQuery(page, bucket, type, search.text());
    try {
        const Json sum = co_await call(QStringLiteral("GET"),
                                       QStringLiteral("/api/network/responsibility/summary"));
        if (!self || mine != _loads)
            co_return;
        const Json list = co_await call(QStringLiteral("GET"),
                                        QStringLiteral("/api/network/responsibility?") + query);
        if (!self || mine != _loads)
            co_return;
        // Both replies are stored only after both have arrived, so the tiles and the list come
        // from the same load.
        summary = sum;
        pageReply = list;
        error.reset();
    } catch (...) {
        if (!self || mine != _loads)
            co_return;
        error = err(std::current_exception());
    }
    _rebuild();
}

// A press on the bucket already chosen clears the filter: with OVERDUE active, OVERDUE again shows
// all buckets, while UNASSIGNED switches to that one. The page returns to 1 because the new result
// may have fewer pages.
void ResponsibilityTab::chooseBucket(const QString& word) {
    bucket = bucket == word ? QString() : word;
    page = 1;
    _load();
}

// The frame with the type box and search field is built once and kept across successful loads, and
// only the tiles and the list are refilled. A reload caused by typing therefore does not replace
// the search field.
void ResponsibilityTab::_rebuild() {
    if (careTabWaits(_column, _frame, error, summary && pageReply, QStringLiteral("respRetry"),
                     [this] { _load(); }))
        return;
    if (!_frame) {
        // Removes the spinner or the error view that stood here before the frame.
        clearLayout(_column);
        _frame = new QWidget;
        auto* v = new QVBoxLayout(_frame);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(10);
        v->addWidget(strong(QStringLiteral("Care responsibility"), 18));
        auto* top = new QWidget;
        _top = new QVBoxLayout(top);
        _top->setContentsMargins(0, 0, 0, 0);
        v->addWidget(top);
        // The empty first value means no type filter, since responsibilityQuery() leaves out an
        // empty type.
        Options types = {{QString(), QStringLiteral("All types")}};
        for (const QString& t : careTypes())
            types << qMakePair(t, friendly(Json(t.toStdString())));
        QComboBox* typeBox = dd(type, types, [this](QString v) {
            type = v;
            page = 1;
            _load();
        });
        typeBox->setObjectName(QStringLiteral("respType"));
        QWidget* searchField = tf(search, TfOptions{QStringLiteral("Search reference or name"), 1,
                                                    false, [this](QString) {
                                                        page = 1;
                                                        _load();
                                                    }});
        searchField->setObjectName(QStringLiteral("respSearch"));
        v->addWidget(row({typeBox, searchField}, false));
        auto* body = new QWidget;
        _body = new QVBoxLayout(body);
        _body->setContentsMargins(0, 0, 0, 0);
        _body->setSpacing(8);
        v->addWidget(body);
        v->addWidget(grey(QStringLiteral("This shows who is handling each part of care. It is an "
                                         "operational record, not a statement about legal "
                                         "responsibility.")));
        _column->addWidget(_frame);
        _column->addStretch(1);
    }
    _fillBody();
}

// Requires both summary and pageReply; _rebuild() gets here only when they are set and no error is
// pending.
void ResponsibilityTab::_fillBody() {
    clearLayout(_top);
    QList<QWidget*> tiles;
    const Json& counts = jv(*summary, "counts");
    for (const auto& [word, label] : responsibilityBuckets()) {
        const Json& n = jv(counts, word.toStdString());
        // A missing count is shown as a dash, so it is not mistaken for a real zero.
        const QString value = n.is_null()     ? QStringLiteral("–")
                              : n.is_string() ? QString::fromStdString(n.get<std::string>())
                                              : QString::fromStdString(n.dump());
        // The count in large digits over the label; the labels let the press through.
        auto* tile = new QPushButton;
        tile->setObjectName(QStringLiteral("respTile_") + word);
        tile->setCursor(Qt::PointingHandCursor);
        tile->setMinimumSize(150, 64);
        tile->setStyleSheet(
            QStringLiteral("QPushButton#respTile_%1{background:white;border:%2px solid %3;"
                           "border-radius:8px;}")
                .arg(word)
                .arg(bucket == word ? 3 : 1)
                .arg(bucket == word ? QStringLiteral("#2563EB") : QStringLiteral("#E2E8F0")));
        auto* inside = new QVBoxLayout(tile);
        inside->setContentsMargins(12, 6, 12, 6);
        inside->setSpacing(0);
        for (QLabel* l : {strong(value, 22, QStringLiteral("respTileCount")), grey(label)}) {
            l->setAttribute(Qt::WA_TransparentForMouseEvents);
            l->setStyleSheet(l->styleSheet() +
                             QStringLiteral("background:transparent;border:none;"));
            inside->addWidget(l);
        }
        connect(tile, &QPushButton::clicked, this, [this, w = word] { chooseBucket(w); });
        tiles << tile;
    }
    _top->addWidget(wrap(tiles));
    const QString warning = responsibilityWarning(*summary);
    if (!warning.isEmpty())
        _top->addWidget(
            coloured(warning, QStringLiteral("#B45309"), QStringLiteral("respWarning")));

    clearLayout(_body);
    const JsonList records = jl(jv(*pageReply, "rows"));
    if (records.isEmpty())
        _body->addWidget(grey(QStringLiteral("Nothing matches."), QStringLiteral("respNothing")));
    for (const Json& r : records) {
        const QString id = recordId(jv(r, "id"));
        auto* open = btn(QStringLiteral("Open"), [this, id] { _open(id); });
        open->setObjectName(QStringLiteral("respOpen_") + id);
        _body->addWidget(
            box({strong(js(r, "typeLabel") + QStringLiteral(" — ") + js(r, "patientName")),
                 grey(holderLine(r), QStringLiteral("respHolderLine")),
                 spread(row({nbadge(jv(r, "status"), js(r, "statusLabel"))}), open)},
                QStringLiteral("respCard")));
    }
    const auto total = static_cast<qint64>(jn(jv(*pageReply, "total")));
    // The page moves before the request. If that load fails, Retry asks for the same new page,
    // because _load() reads the current value.
    auto* prev = btn(QStringLiteral("Previous"), [this] {
        --page;
        _load();
    });
    prev->setObjectName(QStringLiteral("respPrev"));
    prev->setEnabled(page > 1);
    auto* next = btn(QStringLiteral("Next"), [this] {
        ++page;
        _load();
    });
    next->setObjectName(QStringLiteral("respNext"));
    // There is a next page only if rows remain after this one. With a total of 60, page 2 gives 50
    // < 60 and the button is enabled, while page 3 gives 75 < 60 and it is not; a total of exactly
    // 50 ends at page 2.
    next->setEnabled(static_cast<qint64>(page) * 25 < total);
    _body->addWidget(
        row({grey(QString::number(total) + QStringLiteral(" total"), QStringLiteral("respTotal")),
             prev, next}));
}

// Loads the record before creating the dialog. If that fails, reloadRecord() has already raised a
// toast and no dialog appears.
QCoro::Task<> ResponsibilityTab::_open(QString id) {
    QPointer<ResponsibilityTab> self(this);
    auto form = std::make_shared<RecordForm>();
    form->id = id;
    co_await reloadRecord(self, form);
    if (!self || !form->record)
        co_return;
    auto* dialog = new NetDialog(this, QStringLiteral("respDialog"), 600);
    Dialog guard(dialog);
    // Title and content are callbacks that read the form when called, so a rebuild after an action
    // shows the reloaded record.
    dialog->title = [form] {
        const Json& r = *form->record;
        QLabel* t =
            network::bold(js(r, "typeLabel") + QStringLiteral(" — ") + js(r, "patientName"), 18);
        t->setObjectName(QStringLiteral("dialogTitle"));
        return t;
    };
    dialog->content = [this, guard, form] { return recordContent(this, guard, form); };
    // Waits until the dialog closes, then reloads the list and counts whatever was done in it.
    co_await dialog->showAndWait();
    if (self)
        _load();
}

} // namespace partners
