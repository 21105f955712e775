/*
 * Shows telemedicine appointments as a list or, once one is selected, as a detail view with
 * payment, session controls and a consultation note. State lives in members and the widgets are
 * thrown away: each action awaits the service, stores the reply in session, summary or payment,
 * then calls rebuild, which draws the view that the state calls for. Typed notes sit in
 * controllers outside the widgets, so a redraw keeps them. Since the screen can be destroyed while
 * a request is pending, the coroutines hold a QPointer to it and test that before touching members
 * after a wait.
 */
#include "screens/diagnostics/telemed_screen.h"

#include "api/desktop_api.h"
#include "kit/roles.h"
#include "kit/words.h"
#include "platform/opener.h"
#include "screens/patients/patient_ui.h"

#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Key, label and hint of each note field. The key does several jobs: it names the field in the
// encounter-summary JSON, indexes the controllers in notes and ends the widget's object name. A
// row added here therefore reaches the editor, the saved body and the finalized view without other
// edits.
const std::vector<std::tuple<const char*, const char*, const char*>> kNoteFields = {
    {"chiefComplaint", "Chief Complaint", "Patient's main complaint"},
    {"assessment", "Assessment", "Clinical assessment"},
    {"plan", "Plan", "Treatment plan"},
    {"prescriptions", "Prescriptions", "Medications prescribed"},
    {"followUpNotes", "Follow-up Notes", "Follow-up instructions"}};

// Used for both the list's paymentStatus and the detail's payment record. PAID is green and
// REQUIRED is amber; any other status is grey with its own wording, and an empty one reads "N/A".
QLabel* paymentBadge(const QString& status) {
    if (status == QLatin1String("PAID"))
        return webBadge(QStringLiteral("Paid"), Theme::green, false);
    if (status == QLatin1String("REQUIRED"))
        return webBadge(QStringLiteral("Unpaid"), Theme::amber, false);
    return webBadge(status.isEmpty() ? QStringLiteral("N/A") : statusWord(status), Theme::grey,
                    false);
}

// Only a web address opens in the browser: an http or https address with a host.
bool webAddress(const QString& text) {
    // Strict parsing makes malformed text invalid instead of repairing it, and empty text is
    // invalid too. QUrl lowercases the scheme, so "HTTPS" passes the comparison below, while
    // "file" or "mailto" does not.
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
           !url.host().isEmpty();
}

} // namespace

TelemedScreen::TelemedScreen(DesktopApi& api, QString role, QWidget* parent)
    : QWidget(parent), api(api), role(std::move(role)) {
    setObjectName(QStringLiteral("TelemedScreen"));
    // One controller per key is made here and kept for the life of the screen, which is why the
    // later notes[key]-> uses need no null check.
    for (const auto& [key, label, hint] : kNoteFields)
        notes[key] = std::make_unique<TextController>();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    // The region is a layout of its own, so rebuild can empty it without touching the margins or
    // the stretch that keeps the content at the top.
    _region = new QVBoxLayout;
    column->addLayout(_region);
    column->addStretch();
    // Draws the empty list at once; _load then fills it. The returned task is not awaited, because
    // a QCoro task starts when called and carries on by itself.
    rebuild();
    _load();
}

bool TelemedScreen::_admin() const {
    // Decides whether _detail adds the override button to an unpaid appointment.
    return organisationAdminRoles().contains(role);
}

// Fetches the sites, then the appointments of the first one, and redraws. On failure the earlier
// appointments stay in place and only message changes; the next successful load clears it.
QCoro::Task<> TelemedScreen::_load() {
    QPointer<TelemedScreen> self(this);
    try {
        const Json sites = co_await api.listSites();
        if (!self)
            co_return;
        const JsonList list = rows(sites);
        // Only the first site is used. With no sites the id is empty and the request still goes
        // out, with an empty siteId.
        const QString site = list.isEmpty() ? QString() : jsonText(jv(list.first(), "id"));
        const Json reply =
            co_await call(QStringLiteral("GET"),
                          QStringLiteral("/api/telemed/appointments?siteId=") + queryValue(site));
        if (!self)
            co_return;
        // The reply may be a bare array or an object that rows() unwraps; both end up as the same
        // list.
        appointments = reply.is_array() ? jl(reply) : rows(reply);
        message.reset();
    } catch (...) {
        if (!self)
            co_return;
        message = failureMessage(std::current_exception());
    }
    rebuild();
}

// Turns any failure into nullopt, so a caller can treat a record that could not be fetched as
// absent and go on to its next request.
QCoro::Task<std::optional<Json>> TelemedScreen::_try(QString path) {
    try {
        co_return co_await call(QStringLiteral("GET"), path);
    } catch (...) {
        co_return std::nullopt;
    }
}

// The appointment is taken by value because the coroutine outlives the tap: a reload may replace
// the appointments list, and a reference into it would then dangle.
QCoro::Task<> TelemedScreen::_select(Json appointment) {
    QPointer<TelemedScreen> self(this);
    // Each opening takes a new number. If A is opened as 4 and B as 5 while A's replies are
    // pending, A's coroutine finds 4 != 5 and stops, so its data never lands on B.
    const quint64 mine = ++_selection;
    selected = appointment;
    // The previous appointment's records and note text are dropped before the first redraw, so
    // they are not shown under the new heading while the requests run.
    session.reset();
    summary.reset();
    payment.reset();
    for (auto& [k, c] : notes)
        c->clear();
    rebuild();
    const QString id = pathSegment(jsonText(jv(appointment, "id")));
    auto s = co_await _try(QStringLiteral("/api/telemed/sessions/") + id);
    if (!self || mine != _selection)
        co_return;
    auto n = co_await _try(QStringLiteral("/api/telemed/encounter-summary/") + id);
    if (!self || mine != _selection)
        co_return;
    auto p = co_await _try(QStringLiteral("/api/telemed/appointment-payment/") + id);
    if (!self || mine != _selection)
        co_return; // another appointment was opened meanwhile
    // Stored together only after the last check, so the view goes from no records to the full set
    // in one redraw.
    session = s;
    summary = n;
    payment = p;
    if (summary)
        for (auto& [k, c] : notes)
            c->setText(js(*summary, k));
    rebuild();
}

// Creates the session by one of two routes: the normal one names the appointment in the body, the
// override names it in the path and sends an empty object. The session is replaced only when run
// reports success.
QCoro::Task<> TelemedScreen::_start(bool override) {
    QPointer<TelemedScreen> self(this);
    if (!selected)
        co_return;
    const Json appointment = *selected;
    // Shared because the lambda is moved into run: both sides keep the same Json, and the reply
    // can be read here afterwards.
    auto made = std::make_shared<Json>();
    Action send = [this, appointment, override, made]() -> QCoro::Task<> {
        if (override) {
            *made = co_await call(QStringLiteral("POST"),
                                  QStringLiteral("/api/telemed/") +
                                      pathSegment(jsonText(jv(appointment, "id"))) +
                                      QStringLiteral("/override-start"),
                                  Json::object());
        } else {
            const Json body = {{"appointmentId", jv(appointment, "id")}};
            *made = co_await call(QStringLiteral("POST"), QStringLiteral("/api/telemed/sessions"),
                                  body);
        }
    };
    // A conditional inside co_await is destroyed twice by GCC 12: made first.
    const QString done =
        override
            ? QStringLiteral("Session created (admin override) – payment verification was bypassed")
            : QStringLiteral("Telemed session created");
    const bool ok = co_await run(std::move(send), done);
    if (!ok || !self)
        co_return;
    session = *made;
    rebuild();
}

QCoro::Task<> TelemedScreen::_openUrl(QString url) {
    // A result that tests true means the opener failed; the toast then gives the user the link to
    // open by hand.
    if (auto failed = Opener::instance().open(url))
        toast(QStringLiteral("Open this link in your browser: ") + url);
    // There is nothing to await here, but this statement is what makes the function a coroutine,
    // so it can return a Task.
    co_return;
}

QCoro::Task<> TelemedScreen::_join() {
    QPointer<TelemedScreen> self(this);
    if (!selected)
        co_return;
    const QString id = pathSegment(jsonText(jv(*selected, "id")));
    Action send = [this, id]() -> QCoro::Task<> {
        // The lambda is a coroutine with waits of its own, so it needs its own guard; the outer
        // one is only tested after run returns.
        QPointer<TelemedScreen> self(this);
        const Json reply =
            co_await call(QStringLiteral("GET"),
                          QStringLiteral("/api/telemed/sessions/") + id + QStringLiteral("/join"));
        if (!self)
            co_return;
        // The link comes from the service, so it is opened only if webAddress accepts it. A
        // missing or empty joinUrl takes the toast branch.
        const QString url = js(reply, "joinUrl");
        if (webAddress(url))
            co_await _openUrl(url);
        else
            toast(QStringLiteral("Simulated session is active"));
        // A reply without a session object leaves the current session as it was.
        if (self && jv(reply, "session").is_object())
            session = jv(reply, "session");
    };
    co_await run(std::move(send), QStringLiteral("Opening the call in your browser"));
    if (self)
        rebuild();
}

QCoro::Task<> TelemedScreen::_end() {
    QPointer<TelemedScreen> self(this);
    if (!selected || !session)
        co_return;
    // Two ids are needed: ending is addressed by the session's id, while the lookup afterwards
    // goes by the appointment's id, as in _select. Both are read before the wait, when selected
    // and session are known to be set.
    const QString sessionId = pathSegment(jsonText(jv(*session, "id")));
    const QString appointmentId = pathSegment(jsonText(jv(*selected, "id")));
    Action send = [this, sessionId, appointmentId]() -> QCoro::Task<> {
        QPointer<TelemedScreen> self(this);
        co_await call(QStringLiteral("POST"),
                      QStringLiteral("/api/telemed/sessions/") + sessionId + QStringLiteral("/end"),
                      Json::object());
        // Fetched again so that the redraw shows the stored status and end time.
        auto again = co_await _try(QStringLiteral("/api/telemed/sessions/") + appointmentId);
        if (self)
            session = again;
    };
    co_await run(std::move(send), QStringLiteral("Session ended"));
    if (self)
        rebuild();
}

QCoro::Task<> TelemedScreen::_save() {
    QPointer<TelemedScreen> self(this);
    if (!selected)
        co_return;
    // The text is copied into the body before the request, so typing during the wait does not
    // alter what is sent.
    Json body = {{"appointmentId", jv(*selected, "id")}};
    for (const auto& [key, label, hint] : kNoteFields)
        body[key] = notes[key]->text().toStdString();
    auto saved = std::make_shared<Json>();
    Action send = [this, body, saved]() -> QCoro::Task<> {
        *saved = co_await call(QStringLiteral("POST"),
                               QStringLiteral("/api/telemed/encounter-summary"), body);
    };
    const bool ok = co_await run(std::move(send), QStringLiteral("Encounter notes saved"));
    if (!ok || !self)
        co_return;
    // Having a summary is also what enables the Finalize button at the next redraw.
    summary = *saved;
    rebuild();
}

// The typed note is saved first, so nothing written after the last draft is lost.
QCoro::Task<> TelemedScreen::_finalize() {
    QPointer<TelemedScreen> self(this);
    // Finalizing needs a summary that was loaded or saved earlier; _detail gives the button no
    // handler until then.
    if (!selected || !summary)
        co_return;
    Json body = {{"appointmentId", jv(*selected, "id")}};
    for (const auto& [key, label, hint] : kNoteFields)
        body[key] = notes[key]->text().toStdString();
    auto done = std::make_shared<Json>();
    Action send = [this, body, done]() -> QCoro::Task<> {
        // The finalize path uses the id from this save's reply, so the order is fixed. If the save
        // throws, the finalize request is not sent.
        const Json saved = co_await call(QStringLiteral("POST"),
                                         QStringLiteral("/api/telemed/encounter-summary"), body);
        *done =
            co_await call(QStringLiteral("POST"),
                          QStringLiteral("/api/telemed/encounter-summary/") +
                              pathSegment(jsonText(jv(saved, "id"))) + QStringLiteral("/finalize"),
                          Json::object());
    };
    const bool ok = co_await run(
        std::move(send),
        QStringLiteral("Encounter finalized – the patient can now view the visit summary"));
    if (!ok || !self)
        co_return;
    // The stored reply is what _detail reads for its finalized flag, which switches the note to
    // read-only text. The list is then reloaded as well.
    summary = *done;
    rebuild();
    _load();
}

QWidget* TelemedScreen::_list() {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    auto* refresh =
        btn(QStringLiteral("Refresh"), [this] { _load(); }, {.icon = QStringLiteral("refresh")});
    refresh->setObjectName(QStringLiteral("telemedRefresh"));
    v->addWidget(pageHeader(QStringLiteral("Telemedicine"),
                            QStringLiteral("Video, audio, and chat appointments"), {refresh}));
    v->addWidget(messageBar(message));
    if (appointments.isEmpty()) {
        v->addWidget(center(QStringLiteral("No telemedicine appointments found")));
        return w;
    }
    QList<CellRow> cells;
    for (const Json& a : appointments) {
        QString patient = js(a, "patientName");
        // Without a name, the first 8 characters of the patient id stand in: "3f2a9c41-77b0" shows
        // as "3f2a9c41", and a shorter "ab12" is padded with spaces to 8.
        if (patient.isEmpty() && !jv(a, "patientId").is_null())
            patient = jsonText(jv(a, "patientId")).left(8).leftJustified(8, QLatin1Char(' '));
        // The cells must keep the order of the header row and the column widths passed to table
        // below, seven of each.
        cells << CellRow{
            cell(js(a, "appointmentType")),
            cell(jd(jv(a, "scheduledFor"), {.time = true})),
            cell(patient),
            cell(js(a, "providerName").isEmpty() ? QStringLiteral("—") : js(a, "providerName")),
            webBadge(statusWord(js(a, "status"))),
            paymentBadge(js(a, "paymentStatus")),
            cell(js(a, "reason").isEmpty() ? QStringLiteral("—") : js(a, "reason"))};
    }
    v->addWidget(table({"Type", "Scheduled", "Patient", "Provider", "Status", "Payment", "Reason"},
                       cells, {2, 3, 3, 3, 2, 2, 3}, {.onTap = [this](int i) {
                           // The row number is checked against the current list, since
                           // appointments is a member that can change after the table was built.
                           if (i >= 0 && i < appointments.size())
                               _select(appointments[i]);
                       }}));
    return w;
}

QWidget* TelemedScreen::_detail() {
    // Requires selected to be set; rebuild calls this function only in that case.
    const Json a = *selected;
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    auto* back = btn(QStringLiteral("Back"),
                     [this] {
                         // Advancing the number makes a _select still waiting for replies stop, so
                         // it cannot refill the records cleared below.
                         ++_selection;
                         selected.reset();
                         session.reset();
                         summary.reset();
                         payment.reset();
                         rebuild();
                     },
                     {.icon = QStringLiteral("arrow_back")});
    back->setObjectName(QStringLiteral("telemedBack"));
    v->addWidget(pui::row({back, pui::bold(QStringLiteral("Telemedicine Appointment"), 20, 700)}));
    v->addWidget(messageBar(message));

    auto* card = new QWidget;
    auto* cv = new QVBoxLayout(card);
    cv->addWidget(pui::bold(js(a, "appointmentType") + QStringLiteral(" Session"), 16, 700));
    cv->addWidget(
        pui::text(QStringLiteral("Scheduled: ") + jd(jv(a, "scheduledFor"), {.time = true})));
    cv->addWidget(
        pui::row({pui::text(QStringLiteral("Status: ")), webBadge(statusWord(js(a, "status")))}));
    if (!js(a, "reason").isEmpty())
        cv->addWidget(pui::text(QStringLiteral("Reason: ") + js(a, "reason")));
    if (payment) {
        cv->addWidget(pui::grey(QStringLiteral("Payment Status")));
        auto* badge = paymentBadge(js(*payment, "status"));
        badge->setObjectName(QStringLiteral("paymentBadge"));
        cv->addWidget(pui::row({badge, pui::text(js(*payment, "requiredAmount") + QLatin1Char(' ') +
                                                     js(*payment, "currency"),
                                                 {}, QStringLiteral("paymentDue"))}));
    }
    cv->addWidget(pui::bold(QStringLiteral("Session Controls"), 14, 600));
    auto* controls = new QHBoxLayout;
    auto add = [&](QPushButton* b, const QString& name) {
        b->setObjectName(name);
        controls->addWidget(b);
    };
    if (!session) {
        // A loaded payment record with any status but PAID takes this branch, an empty status
        // included. The create button is then drawn without a handler, and the override is added
        // for administrators.
        if (payment && js(*payment, "status") != QLatin1String("PAID")) {
            add(btn(QStringLiteral("Create Session (Payment Required)"), nullptr),
                QStringLiteral("createSession"));
            if (_admin())
                add(btn(QStringLiteral("Admin Override — Start Without Payment"),
                        [this] { _start(true); }, {.color = Theme::danger}),
                    QStringLiteral("overrideStart"));
            controls->addStretch();
            cv->addLayout(controls);
            cv->addWidget(
                pui::grey(QStringLiteral("Patient has not yet paid for this appointment."), 12,
                          QStringLiteral("unpaidNote")));
        } else {
            add(btn(QStringLiteral("Create Session"), [this] { _start(); }, {.primary = true}),
                QStringLiteral("createSession"));
            controls->addStretch();
            cv->addLayout(controls);
        }
    } else if (js(*session, "status") != QLatin1String("ENDED")) {
        // Any status other than ENDED offers Join and End; only LIVE gets the green badge, the
        // rest are amber.
        const QString st = js(*session, "status");
        auto* badge =
            webBadge(st, st == QLatin1String("LIVE") ? Theme::green : Theme::amber, false);
        badge->setObjectName(QStringLiteral("sessionStatus"));
        cv->addWidget(
            pui::row({badge, pui::text(QStringLiteral("Provider: ") + js(*session, "provider"))}));
        add(btn(QStringLiteral("Join Call"), [this] { _join(); }, {.primary = true}),
            QStringLiteral("joinCall"));
        add(btn(QStringLiteral("End Session"), [this] { _end(); }, {.danger = true}),
            QStringLiteral("endSession"));
        controls->addStretch();
        cv->addLayout(controls);
    } else {
        cv->addWidget(pui::text(QStringLiteral("Session ended at ") +
                                    jd(jv(*session, "endedAt"), {.time = true}),
                                QStringLiteral("color:#16A34A;"), QStringLiteral("sessionEnded")));
    }
    v->addWidget(webCard(card));

    auto* noteCard = new QWidget;
    auto* nv = new QVBoxLayout(noteCard);
    // Only a JSON true counts as finalized; a missing field or the text "true" leaves the note
    // editable.
    const bool finalized = summary && jv(*summary, "finalized") == Json(true);
    nv->addWidget(
        webTitle(QStringLiteral("Consultation Note"),
                 finalized ? QStringLiteral("Finalized")
                           : QStringLiteral("Write encounter notes and finalize when complete")));
    if (finalized) {
        nv->addWidget(pui::text(QStringLiteral("Encounter Finalized"),
                                QStringLiteral("color:#16A34A;"), QStringLiteral("noteFinalized")));
        // The finalized view reads the stored summary rather than the controllers, and leaves out
        // fields that are empty.
        for (const auto& [key, label, hint] : kNoteFields)
            if (!js(*summary, key).isEmpty()) {
                nv->addWidget(lbl(QString::fromUtf8(label)));
                nv->addWidget(pui::text(js(*summary, key), {}, QStringLiteral("noteValue_") + key));
            }
    } else {
        for (const auto& [key, label, hint] : kNoteFields) {
            nv->addWidget(lbl(QString::fromUtf8(label)));
            // The field is tied to the long-lived controller, so text typed before a redraw
            // reappears in the new widget.
            auto* f = tf(*notes[key], {.hint = QString::fromUtf8(hint), .lines = 3});
            f->setObjectName(QStringLiteral("note_") + key);
            nv->addWidget(f);
        }
        auto* save = btn(QStringLiteral("Save Draft"), [this] { _save(); });
        save->setObjectName(QStringLiteral("saveDraft"));
        // The lambda is wrapped in std::function because a bare lambda and nullptr have no common
        // type for the conditional. Without a summary the handler is empty.
        auto* fin = btn(QStringLiteral("Finalize"),
                        summary ? std::function<void()>([this] { _finalize(); }) : nullptr,
                        {.primary = true});
        fin->setObjectName(QStringLiteral("finalizeNote"));
        nv->addWidget(pui::row({save, fin}));
    }
    v->addWidget(webCard(noteCard));
    return w;
}

void TelemedScreen::rebuild() {
    // Must run after any state change that should be visible, as the widgets do not follow the
    // members by themselves. The presence of selected alone picks the view.
    pui::clear(_region);
    _region->addWidget(selected ? _detail() : _list());
}
