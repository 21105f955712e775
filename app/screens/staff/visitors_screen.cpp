/*
 * Shows a site's visitor passes as a panel of the currently usable ones and a history of all of
 * them, and lets staff issue, complete and print passes. The page state sits in public fields, and
 * rebuild() redraws the whole body from them, so a changed field shows only after rebuild() runs.
 * Requests are coroutines run through _try, which puts the text of a reported problem into
 * message. After a pass is issued or completed, _load fetches the list again. The issue dialog has
 * its own shared state, because a search or picker can finish after the dialog has gone.
 */
#include "screens/staff/visitors_screen.h"

#include "api/desktop_api.h"
#include "kit/icons.h"
#include "kit/web_kit.h"
#include "kit/words.h"
#include "platform/printing.h"
#include "screens/staff/staff_ui.h"

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
const QColor kGreen(0x16, 0xA3, 0x4A);
const QColor kBlue(0x1D, 0x4E, 0xD8);

// The order of the tests decides the badge: COMPLETED wins over any date, and expiry is looked at
// only for an ACTIVE pass. With validUntil yesterday, an ACTIVE pass shows EXPIRED while a
// COMPLETED one still shows COMPLETED.
QLabel* statusBadge(const Json& pass) {
    const QString status = js(pass, "status");
    if (status == QLatin1String("COMPLETED"))
        return webBadge(QStringLiteral("COMPLETED"), Theme::green);
    if (status != QLatin1String("ACTIVE"))
        return webBadge(status, BadgeOptions{Theme::danger, Theme::surface, false});
    // Expiry is worked out when drawing and the stored status stays ACTIVE, so a pass that runs
    // out while the page is open changes its badge at the next rebuild().
    if (VisitorsScreen::_expired(pass))
        return webBadge(QStringLiteral("EXPIRED"), Theme::grey);
    return webBadge(QStringLiteral("ACTIVE"));
}
} // namespace

// _body must be set before the first rebuild(), which empties and fills it. The task returned by
// _load is dropped; the coroutine carries on by itself and redraws the page when the data is
// there.
VisitorsScreen::VisitorsScreen(DesktopApi& api, QWidget* parent) : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("VisitorsScreen"));
    _body = sui::scrollPage(this, kPageMargin);
    rebuild();
    _load();
}

const QStringList& VisitorsScreen::relationships() {
    static const QStringList list = {"Spouse", "Parent",   "Child", "Sibling",
                                     "Friend", "Guardian", "Other"};
    return list;
}

const QStringList& VisitorsScreen::purposes() {
    static const QStringList list = {"Visit Patient", "Accompany to Clinic", "Deliver Items",
                                     "Other"};
    return list;
}

// A missing, non-text or unreadable validUntil counts as not expired, so such a pass stays usable
// for as long as its status is ACTIVE.
bool VisitorsScreen::_expired(const Json& pass, const QDateTime& now) {
    const Json& until = jv(pass, "validUntil");
    if (!until.is_string())
        return false;
    const auto when = parseIsoDateTime(QString::fromStdString(until.get<std::string>()));
    // The comparison is strict: a pass valid until 14:00:00.000 is still valid at that instant and
    // expired one millisecond later.
    return when && *when < now;
}

// Decides both which passes enter the active panel and which history rows get a Complete button,
// so the two agree. The status must be exactly the text ACTIVE.
bool VisitorsScreen::_activeNow(const Json& pass) {
    return jv(pass, "status") == Json("ACTIVE") && !_expired(pass);
}

// Gives an empty string for null, for a value that is not text and for a date that cannot be
// parsed, so the cell or printed field stays blank instead of failing.
QString VisitorsScreen::_dt(const Json& value) {
    if (!value.is_string())
        return {};
    const auto when = parseIsoDateTime(QString::fromStdString(value.get<std::string>()));
    return when ? dayDateTime(*when) : QString();
}

// The fallback is used when there is no patient object at all, and each caller picks its own: N/A
// on paper, a dash in the active panel, Unknown in the history. An object with blank names does
// not trigger it.
QString VisitorsScreen::_pname(const Json& pass, const QString& fallback) {
    const Json& p = jv(pass, "patient");
    if (!p.is_object())
        return fallback;
    return js(p, "firstName") + QLatin1Char(' ') + js(p, "lastName");
}

// Name and role are handled separately: a missing name becomes Staff and the role is still added,
// which gives Staff followed by the role word in brackets.
QString VisitorsScreen::_issuer(const Json& pass) {
    const Json& issuer = jv(pass, "issuer");
    QString name = js(issuer, "fullName");
    if (name.isEmpty())
        name = QStringLiteral("Staff");
    if (jv(issuer, "role").is_string())
        name += QStringLiteral(" (") + roleWord(js(issuer, "role")) + QLatin1Char(')');
    return name;
}

// Builds a complete HTML page with its own styles, so it depends on nothing from the screen. The
// printed ID is the first eight characters in capitals: 3fa9c21b-77d0 is printed as 3FA9C21B, and
// a shorter id is printed whole.
QString VisitorsScreen::passHtml(const Json& pass) {
    auto e = [](const QString& t) { return WebKit::_htmlEsc(t); };
    const QString id = js(pass, "id");
    // Escapes label and value in one place; a new line on the pass should go through it, since
    // names and purposes are free text that could contain markup characters.
    auto field = [&](const QString& label, const QString& value) {
        return QStringLiteral("<div class=\"field\"><span class=\"label\">") + e(label) +
               QStringLiteral("</span> ") + e(value) + QStringLiteral("</div>");
    };
    return QStringLiteral(
               "<html><head><style>body{font-family:sans-serif;padding:20px;}"
               ".pass{border:2px solid #000;padding:20px;max-width:400px;margin:0 auto;"
               "border-radius:8px;}.header{text-align:center;border-bottom:1px solid #ccc;"
               "padding-bottom:10px;margin-bottom:15px;}.field{margin-bottom:10px;}"
               ".label{font-weight:bold;}</style></head><body><div class=\"pass\">"
               "<div class=\"header\"><h2>VISITOR PASS</h2><div>ID: ") +
           e(id.left(8).toUpper()) + QStringLiteral("</div></div>") +
           field(QStringLiteral("Visitor:"), js(pass, "visitorName")) +
           field(QStringLiteral("Patient:"), _pname(pass, QStringLiteral("N/A"))) +
           field(QStringLiteral("Relationship:"), js(pass, "relationship")) +
           field(QStringLiteral("Purpose:"), js(pass, "purpose")) +
           field(QStringLiteral("Valid From:"), _dt(jv(pass, "validFrom"))) +
           field(QStringLiteral("Valid Until:"), _dt(jv(pass, "validUntil"))) +
           field(QStringLiteral("Issued By:"), _issuer(pass)) +
           QStringLiteral("</div></body></html>");
}

// Runs a request through attempt and gives back its result; callers go on only when it is true.
// The callback holds a QPointer because the screen may be deleted while the request is running.
QCoro::Task<bool> VisitorsScreen::_try(Action action) {
    QPointer<VisitorsScreen> self(this);
    auto pending = attempt(this, std::move(action), [self](QString text) {
        if (!self)
            return;
        self->message = text;
        self->rebuild();
    });
    co_return co_await std::move(pending);
}

// Finds the site if none is known yet, then fetches its passes. The old list stays in place until
// the new one has arrived.
QCoro::Task<> VisitorsScreen::_load() {
    QPointer<VisitorsScreen> self(this);
    // Set before the redraw, so that Refresh loses its handler and an empty history reads Loading…
    // while the request runs.
    loading = true;
    rebuild();
    // A coroutine lambda keeps its captures in the callable, not in the coroutine's own frame, so
    // the Action has to live until the request ends. It is therefore moved into _try, which is
    // awaited here.
    Action load = [this, self]() -> QCoro::Task<> {
        // The first site of the reply is taken once and kept; later loads skip this request and
        // reuse it.
        if (!siteId) {
            Json reply = co_await api.listSites();
            if (!self)
                co_return;
            const JsonList list = rows(reply);
            if (!list.isEmpty())
                siteId = jsonText(jv(list.first(), "id"));
        }
        // With no site there is nothing to ask for: the load ends without an error and passes
        // keeps its content.
        if (!siteId)
            co_return;
        Json reply = co_await api.getList(QStringLiteral("/api/visitor-passes?site_id=") +
                                          queryValue(*siteId));
        if (!self)
            co_return;
        passes = rows(reply);
        // Cleared only once the list has arrived, so an earlier message stays readable while the
        // reload is running.
        message.reset();
    };
    co_await _try(std::move(load));
    if (!self)
        co_return;
    // Reached whether the load worked or not, so a failed request does not leave Refresh without
    // its handler.
    loading = false;
    rebuild();
}

// Prints from the record held by the button and makes no request, so the paper shows the values of
// the last load.
void VisitorsScreen::_print(const Json& pass) {
    Printing::instance().printHtml(this, passHtml(pass), QString());
}

// The id is taken by value because the coroutine outlives the call that started it. On failure it
// returns before message is set, so the error text is not replaced by the success text.
QCoro::Task<> VisitorsScreen::_complete(QString id) {
    QPointer<VisitorsScreen> self(this);
    Action send = [this, id]() -> QCoro::Task<> {
        auto request = api.patchJson(QStringLiteral("/api/visitor-passes/") + pathSegment(id),
                                     Json{{"status", "COMPLETED"}});
        co_await std::move(request);
    };
    if (!co_await _try(std::move(send)) || !self)
        co_return;
    message = QStringLiteral("Visitor pass completed");
    rebuild();
    co_await _load();
}

namespace {
// The issue dialog's values, kept while it is open.
struct IssueState {
    // These pointers turn null when their widget is deleted. The state itself is kept alive by the
    // handlers and coroutines that share it, so they test the pointers before touching the dialog.
    QPointer<QDialog> dialog;
    QPointer<QLineEdit> search;
    QPointer<QVBoxLayout> results;
    QPointer<QPushButton> validButton;
    QPointer<QLabel> error;
    // The whole record picked from the results. Typing in the search field empties it again, so a
    // pass cannot be issued for a patient whose name has since been edited away.
    std::optional<Json> patient;
    // Kept in local time, as the pickers use it, and converted to UTC only when the request is
    // built.
    QDateTime validUntil;
    // Number of the latest search; a reply carrying an older number is dropped.
    quint64 searchTicket = 0;
    // True while the code itself writes the chosen name into the search field, so that the change
    // is not taken for typing.
    bool filling = false;
};

// Replaces the result list as a whole; an empty list just clears it. Does nothing when the
// dialog's layout no longer exists.
void showResults(const std::shared_ptr<IssueState>& state, const JsonList& found) {
    if (!state->results)
        return;
    sui::clear(state->results);
    if (found.isEmpty())
        return;
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    for (const Json& p : found) {
        auto* line =
            sui::link(sui::amp(js(p, "firstName") + QLatin1Char(' ') + js(p, "lastName") +
                               QStringLiteral(" (") + js(p, "patientCode") + QLatin1Char(')')),
                      Theme::ink, {}, QStringLiteral("patientResult"));
        // The button is made with an empty press handler and gets its click through the connection
        // below, so it is enabled explicitly.
        line->setEnabled(true);
        // The record is copied into the handler, since the list it comes from is gone by the time
        // of the click.
        QObject::connect(line, &QPushButton::clicked, line, [state, p] {
            state->patient = p;
            // setText emits textChanged at once, and that handler would reset the patient just
            // stored and start a new search. The flag makes it return early.
            state->filling = true;
            if (state->search)
                state->search->setText(js(p, "firstName") + QLatin1Char(' ') + js(p, "lastName"));
            state->filling = false;
            // Clearing is queued until the click has been dealt with, because it removes the very
            // button whose signal is still being delivered.
            if (state->results)
                QMetaObject::invokeMethod(
                    state->search, [state] { showResults(state, {}); }, Qt::QueuedConnection);
        });
        v->addWidget(line);
    }
    auto* scroll = new QScrollArea;
    scroll->setWidget(box);
    scroll->setWidgetResizable(true);
    scroll->setMaximumHeight(128);
    state->results->addWidget(scroll);
}

// Each text change takes a new ticket. If "an" gets ticket 1 and "ann" ticket 2, a late reply to
// the first finds 1 against 2 and is ignored, so slow replies cannot overwrite newer results.
QCoro::Task<> searchPatients(DesktopApi* api, std::shared_ptr<IssueState> state, QString text) {
    const quint64 ticket = ++state->searchTicket;
    // Fewer than two characters clear the list without a request. The ticket has already gone up,
    // so a search still under way for the longer text is dropped too.
    if (text.size() < 2) {
        showResults(state, {});
        co_return;
    }
    try {
        Json reply = co_await api->getList(QStringLiteral("/api/patients?q=") + queryValue(text));
        if (ticket == state->searchTicket && state->dialog)
            showResults(state, rows(reply));
    } catch (...) {
        // a failed search leaves the list as it was
    }
}

// Asks for the day, then the time. validUntil is assigned only after both answers, so cancelling
// either picker leaves the old value whole.
QCoro::Task<> pickValidity(QWidget* where, std::shared_ptr<IssueState> state) {
    const std::optional<QDate> date = co_await Pickers::date(where, state->validUntil.date());
    if (!date || !state->dialog)
        co_return;
    const QDate today = QDate::currentDate();
    // Today and the day 365 days ahead are both accepted; a day outside that range ends the
    // picking with the old value kept.
    if (*date < today || *date > today.addDays(365))
        co_return;
    const std::optional<QTime> time = co_await Pickers::time(where, state->validUntil.time());
    if (!time || !state->dialog)
        co_return;
    // Only hour and minute are taken over, so a picked 14:30:45 becomes 14:30:00.
    state->validUntil = QDateTime(*date, QTime(time->hour(), time->minute()));
    if (state->validButton)
        state->validButton->setText(
            VisitorsScreen::_dt(Json(state->validUntil.toString(Qt::ISODate).toStdString())));
}
} // namespace

// Builds the dialog, waits for it, then gathers the values and sends them. The dialog belongs to
// the window and not to this screen, so after the wait the screen has to be checked separately.
QCoro::Task<> VisitorsScreen::_issue() {
    QPointer<VisitorsScreen> self(this);
    auto state = std::make_shared<IssueState>();
    // A new pass runs until 23:59 of the current day unless another end is picked.
    state->validUntil = QDateTime(QDate::currentDate(), QTime(23, 59));
    auto* dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("issuePassDialog"));
    dialog->setWindowTitle(QStringLiteral("Issue Visitor Pass"));
    state->dialog = dialog;
    auto* v = new QVBoxLayout(dialog);
    v->addWidget(sui::bold(QStringLiteral("Issue Visitor Pass"), 18, 600));
    v->addWidget(sui::grey(QStringLiteral("Create a temporary access pass for a visitor."), 13));
    auto* form = new QWidget;
    form->setFixedWidth(448);
    auto* fv = new QVBoxLayout(form);
    auto* search = new QLineEdit;
    search->setObjectName(QStringLiteral("passSearch"));
    search->setPlaceholderText(QStringLiteral("Patient name or ID..."));
    state->search = search;
    fv->addWidget(sui::text(QStringLiteral("Search Patient")));
    fv->addWidget(search);
    auto* results = new QVBoxLayout;
    state->results = results;
    fv->addLayout(results);
    auto* name = new QLineEdit;
    name->setObjectName(QStringLiteral("passVisitorName"));
    auto* phone = new QLineEdit;
    phone->setObjectName(QStringLiteral("passVisitorPhone"));
    phone->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    auto* nationalId = new QLineEdit;
    nationalId->setObjectName(QStringLiteral("passNationalId"));
    auto* relationship = new QComboBox;
    relationship->setObjectName(QStringLiteral("passRelationship"));
    // Each entry carries its text as item data too; the request reads that data, and the
    // preselection below looks it up, so it does not depend on the position in the list.
    for (const QString& r : relationships())
        relationship->addItem(r, r);
    relationship->setCurrentIndex(relationship->findData(QStringLiteral("Friend")));
    auto* purpose = new QComboBox;
    purpose->setObjectName(QStringLiteral("passPurpose"));
    for (const QString& p : purposes())
        purpose->addItem(p, p);
    purpose->setCurrentIndex(0);
    auto pair = [](const QString& a, QWidget* wa, const QString& b, QWidget* wb) {
        return sui::row({sui::column({sui::text(a), wa}), sui::column({sui::text(b), wb})}, 8,
                        false);
    };
    fv->addWidget(
        pair(QStringLiteral("Visitor Name"), name, QStringLiteral("Visitor Phone"), phone));
    fv->addWidget(pair(QStringLiteral("National ID"), nationalId, QStringLiteral("Relationship"),
                       relationship));
    fv->addWidget(sui::text(QStringLiteral("Purpose")));
    fv->addWidget(purpose);
    fv->addWidget(sui::text(QStringLiteral("Valid Until")));
    auto* valid = new QPushButton(kitIcon(QStringLiteral("event")),
                                  _dt(Json(state->validUntil.toString(Qt::ISODate).toStdString())));
    valid->setObjectName(QStringLiteral("passValidUntil"));
    state->validButton = valid;
    fv->addWidget(valid);
    auto* error =
        sui::text(QString(), QStringLiteral("color:#DC2626;"), QStringLiteral("passError"));
    error->setVisible(false);
    state->error = error;
    fv->addWidget(error);
    auto* scroll = new QScrollArea;
    scroll->setWidget(form);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMinimumWidth(468);
    v->addWidget(scroll);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(sui::outlined(
        QStringLiteral("Cancel"), Theme::ink, [dialog] { dialog->reject(); },
        QStringLiteral("dialogCancel")));
    QPointer<QLineEdit> nameEdit(name);
    // The one place that closes the dialog with result 1, and only after the checks; Cancel
    // rejects it, which gives 0.
    buttons->addWidget(sui::filled(
        QStringLiteral("Issue Pass"), kBlue,
        [state, nameEdit] {
            if (!state->dialog)
                return;
            // A name made only of spaces counts as missing. The dialog stays open with the error
            // shown, so nothing typed is lost.
            if (!state->patient || !nameEdit || nameEdit->text().trimmed().isEmpty()) {
                state->error->setText(QStringLiteral("Please select a patient and enter visitor "
                                                     "name"));
                state->error->setVisible(true);
                return;
            }
            state->dialog->done(1);
        },
        QStringLiteral("dialogOk")));
    v->addLayout(buttons);
    DesktopApi* client = &api;
    // The dialog is the context object, so the connection ends with it. The handler holds the API
    // client and the shared state rather than the screen.
    connect(search, &QLineEdit::textChanged, dialog, [client, state](const QString& text) {
        if (state->filling)
            return;
        state->patient.reset();
        searchPatients(client, state, text);
    });
    QPointer<QWidget> where(this);
    connect(valid, &QPushButton::clicked, dialog, [where, state] {
        if (where)
            pickValidity(where, state);
    });
    // The fields are read after the wait, when the dialog's widgets may have been deleted, so they
    // are reached through pointers that turn null.
    QPointer<QLineEdit> phoneEdit(phone), idEdit(nationalId);
    QPointer<QComboBox> rel(relationship), why(purpose);
    const int result = co_await waitForDialog(dialog);
    if (result != 1 || !self || !nameEdit || !phoneEdit || !idEdit || !rel || !why) {
        if (dialog)
            dialog->deleteLater();
        co_return;
    }
    // The patient is set here, because result 1 comes only from the button that checks it. Both
    // times go out in UTC: 23:59 picked at UTC+2 is sent as 21:59. Without a known site, siteId is
    // sent as null.
    Json body = {
        {"patientId", jv(*state->patient, "id")},
        {"visitorName", nameEdit->text().trimmed().toStdString()},
        {"visitorPhone", phoneEdit->text().trimmed().toStdString()},
        {"visitorNationalId", idEdit->text().trimmed().toStdString()},
        {"relationship", rel->currentData().toString().toStdString()},
        {"purpose", why->currentData().toString().toStdString()},
        {"siteId", siteId ? Json(siteId->toStdString()) : Json()},
        {"validFrom", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString()},
        {"validUntil", state->validUntil.toUTC().toString(Qt::ISODateWithMs).toStdString()}};
    dialog->deleteLater();
    // The body is copied into the request, which no longer needs the dialog's fields. The dialog
    // is closed by now, so a failure appears in the page's message bar.
    Action send = [this, body]() -> QCoro::Task<> {
        co_await api.postJson(QStringLiteral("/api/visitor-passes"), body);
    };
    if (!co_await _try(std::move(send)) || !self)
        co_return;
    message = QStringLiteral("Visitor pass issued successfully");
    rebuild();
    co_await _load();
}

// Throws away the widgets in the body and makes new ones, so a pointer to a widget of this page
// must not be kept across a call.
void VisitorsScreen::rebuild() {
    sui::clear(_body);
    QPointer<VisitorsScreen> self(this);
    auto* refresh = WebKit::btn(QStringLiteral("⟳ Refresh"),
                                loading ? std::function<void()>() : std::function<void()>([self] {
                                    if (self)
                                        self->_load();
                                }));
    refresh->setObjectName(QStringLiteral("passRefresh"));
    auto* issue = WebKit::btn(QStringLiteral("+ Issue Pass"),
                              [self] {
                                  if (self)
                                      self->_issue();
                              },
                              {.primary = true});
    issue->setObjectName(QStringLiteral("issuePass"));
    _body->addWidget(pageHeader(QStringLiteral("Visitor Management"),
                                QStringLiteral("Manage hospital visitor passes and tracking"),
                                {refresh, issue}));
    auto* bar = messageBar(message);
    bar->setObjectName(QStringLiteral("passMessage"));
    _body->addWidget(bar);

    // Makes a new button per call, since a widget can sit in only one place and an active pass
    // needs one in each table. The record is copied, so the button still prints its own pass after
    // passes is replaced.
    auto printButton = [self](const Json& p) {
        auto* b = WebKit::btn(QString(),
                              [self, p] {
                                  if (self)
                                      self->_print(p);
                              },
                              {.icon = QStringLiteral("print")});
        describeButton(b, QStringLiteral("Print pass"));
        b->setObjectName(QStringLiteral("printPass"));
        return b;
    };
    auto completeButton = [self](const Json& p) {
        const QString id = jsonText(jv(p, "id"));
        auto* b = WebKit::btn(QStringLiteral("Complete"),
                              [self, id] {
                                  if (self)
                                      self->_complete(id);
                              },
                              {.primary = true, .color = kGreen, .icon = QStringLiteral("check")});
        b->setObjectName(QStringLiteral("completePass"));
        return b;
    };
    // Picked out afresh at each redraw by status and expiry; with none left, the whole panel is
    // omitted.
    JsonList active;
    for (const Json& p : passes)
        if (_activeNow(p))
            active << p;
    if (!active.isEmpty()) {
        QList<QList<QWidget*>> lines;
        for (const Json& p : active) {
            auto* actions = sui::row({printButton(p), completeButton(p)}, 6, false);
            actions->setObjectName(QStringLiteral("activeActions"));
            lines.append({sui::column({sui::bold(js(p, "visitorName"), 13, 600,
                                                 QStringLiteral("activeVisitor")),
                                       sui::grey(js(p, "visitorPhone"))}),
                          sui::text(_pname(p, QStringLiteral("—"))),
                          sui::text(_dt(jv(p, "validUntil"))), actions});
        }
        auto* panel =
            sui::column({withIcon(QStringLiteral("check_circle"),
                                  sui::bold(QStringLiteral("Active Today (") +
                                                QString::number(active.size()) + QLatin1Char(')'),
                                            15, 600, QStringLiteral("activeHeading")),
                                  kGreen, 18),
                         webTable(QString(), {1, 1, 1, 1},
                                  {QStringLiteral("Visitor"), QStringLiteral("Patient"),
                                   QStringLiteral("Valid Until"), QStringLiteral("Actions")},
                                  lines)});
        panel->setObjectName(QStringLiteral("activePanel"));
        _body->addWidget(panel);
    }
    QList<QList<QWidget*>> history;
    // Lists every pass, so an active one appears here as well as in the panel above.
    for (const Json& p : passes) {
        auto* actions = new QWidget;
        auto* ah = new QHBoxLayout(actions);
        ah->setContentsMargins(0, 0, 0, 0);
        ah->addWidget(printButton(p));
        if (_activeNow(p))
            ah->addWidget(completeButton(p));
        actions->setObjectName(QStringLiteral("historyActions"));
        const QString phone = js(p, "visitorPhone"), nid = js(p, "visitorNationalId");
        history.append(
            {sui::column(
                 {sui::bold(js(p, "visitorName"), 13, 600, QStringLiteral("historyVisitor")),
                  sui::grey(phone.isEmpty() ? QStringLiteral("No phone") : phone),
                  sui::grey(nid.isEmpty() ? QStringLiteral("No ID") : nid)}),
             sui::text(_pname(p, QStringLiteral("Unknown"))), sui::text(js(p, "relationship")),
             sui::text(js(p, "purpose")),
             sui::column({sui::grey(QStringLiteral("From: ") + _dt(jv(p, "validFrom"))),
                          sui::grey(QStringLiteral("To: ") + _dt(jv(p, "validUntil")))}),
             statusBadge(p), sui::text(_issuer(p)), actions});
    }
    // Eight widths, eight headings and eight cells per row belong together; a new column has to be
    // added to all three.
    auto* card = sui::column(
        {sui::bold(QStringLiteral("Pass History"), 15, 600),
         webTable(loading ? QStringLiteral("Loading…") : QStringLiteral("No visitor passes found"),
                  {3, 3, 2, 2, 3, 2, 3, 2},
                  {QStringLiteral("Visitor Info"), QStringLiteral("Patient"),
                   QStringLiteral("Relationship"), QStringLiteral("Purpose"),
                   QStringLiteral("Validity"), QStringLiteral("Status"),
                   QStringLiteral("Issued By"), QStringLiteral("Actions")},
                  history)});
    _body->addWidget(webCard(card));
    _body->addStretch();
}
