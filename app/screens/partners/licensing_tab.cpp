/*
 * Draws the licence monitoring page and sends its actions to the network service. Two loads feed
 * it independently: _load fetches the filtered summary, and _loadExtra fetches the policy, the
 * affected appointments and the reassignment options, each with its own request counter so that
 * late replies are dropped. Both store what they got in the fields and call _rebuild, which
 * recreates the widgets from those fields alone. Actions go through run as one step that sends the
 * request and then repeats the load whose data it changed: _do repeats _load, while _resolve and
 * _setPolicy repeat _loadExtra.
 */
#include "screens/partners/licensing_tab.h"

#include "api/desktop_api.h"
#include "kit/await.h"
#include "kit/layouts.h"
#include "screens/partners/partner_ui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace partners {

namespace {

// These codes go into the query as they stand; only their captions pass through friendly.
const QStringList kCredentialTypes = {
    QStringLiteral("PROFESSIONAL_REGISTRATION"),  QStringLiteral("ANNUAL_PRACTISING_LICENCE"),
    QStringLiteral("SPECIALIST_REGISTRATION"),    QStringLiteral("DEGREE"),
    QStringLiteral("POSTGRADUATE_QUALIFICATION"), QStringLiteral("IDENTIFICATION"),
    QStringLiteral("PROFESSIONAL_INDEMNITY"),     QStringLiteral("OTHER")};
const QStringList kStates = {QStringLiteral("VALID"), QStringLiteral("EXPIRING"),
                             QStringLiteral("EXPIRED"), QStringLiteral("MISSING"),
                             QStringLiteral("RENEWAL_PENDING")};
// Caption and key of each count, in display order. The key is looked up in the summary's "cards"
// and also names the widget, as in "card_expiring30".
const QList<QPair<QString, const char*>> kCards = {
    {QStringLiteral("Eligible"), "eligible"},
    {QStringLiteral("Expiring ≤60d"), "expiring60"},
    {QStringLiteral("Expiring ≤30d"), "expiring30"},
    {QStringLiteral("Expiring ≤14d"), "expiring14"},
    {QStringLiteral("Expiring ≤7d"), "expiring7"},
    {QStringLiteral("Expired"), "expired"},
    {QStringLiteral("Missing required"), "missingRequired"},
    {QStringLiteral("Renewal pending"), "renewalPending"}};

// The first choice has an empty value, which licensingQuery leaves out, so picking it lifts the
// filter.
Options codes(const QString& all, const QStringList& list) {
    Options out = {{QString(), all}};
    for (const QString& c : list)
        out << qMakePair(c, NetKit::friendly(Json(c.toStdString())));
    return out;
}

} // namespace

// The sign is tested before the fraction is cut off: 12.7 gives "12d", 0 gives "0d", -3 gives "3d
// overdue", and -0.5 still counts as overdue and gives "0d overdue".
QString daysCell(const Json& days) {
    if (days.is_null())
        return QStringLiteral("—");
    const double n = jn(days);
    if (n < 0)
        return QString::number(static_cast<qint64>(std::trunc(-n))) + QStringLiteral("d overdue");
    return QString::number(static_cast<qint64>(std::trunc(n))) + QStringLiteral("d");
}

QString requiredCredentialsLine(const Json& policy) {
    QStringList parts;
    for (const Json& r : jl(jv(policy, "requirements"))) {
        // Only a literal true counts as active; a requirement with any other value is left out of
        // the line.
        if (jv(r, "active") != Json(true))
            continue;
        QString part = NetKit::friendly(jv(r, "credentialType"));
        if (jv(r, "requiredForBooking") == Json(true))
            part += QStringLiteral(" (booking)");
        parts << part;
    }
    return QStringLiteral("Required credentials: ") + parts.join(QStringLiteral(", ")) +
           QLatin1Char('.');
}

// Builds the part after the question mark without the mark itself. Specialty "General Surgery"
// with state "EXPIRED" gives "specialty=General%20Surgery&status=EXPIRED"; note that the state
// travels under the name "status". With no filter set the result is empty and _load adds no
// question mark.
QString licensingQuery(const QString& specialty, const QString& credentialType,
                       const QString& state, const QString& expiryWindow) {
    QStringList parts;
    // The specialty is free text from the service, so an "&" or a space in it must be encoded or
    // it would break the query apart. The other three filters are picked from fixed codes and
    // numbers.
    if (!specialty.isEmpty())
        parts << QStringLiteral("specialty=") +
                     QString::fromLatin1(QUrl::toPercentEncoding(specialty));
    if (!credentialType.isEmpty())
        parts << QStringLiteral("credentialType=") + credentialType;
    if (!state.isEmpty())
        parts << QStringLiteral("status=") + state;
    if (!expiryWindow.isEmpty())
        parts << QStringLiteral("expiryWindow=") + expiryWindow;
    return parts.join(QLatin1Char('&'));
}

LicensingTab::LicensingTab(DesktopApi& api, std::function<void(const QString&)> onOpenPractitioner,
                           QWidget* parent)
    : QWidget(parent), _api(api), _onOpenPractitioner(std::move(onOpenPractitioner)) {
    setObjectName(QStringLiteral("licensingTab"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _rebuild();
    _load();
    _loadExtra();
}

QCoro::Task<> LicensingTab::_load() {
    QPointer<LicensingTab> self(this);
    // Filters can change faster than replies arrive; only the reply to the newest request may be
    // stored, whichever arrives last.
    const int mine = ++_loads;
    // The filters are read here, before the wait, so a caller must set them before it calls _load.
    const QString query = licensingQuery(specialty, credentialType, state, expiryWindow);
    const QString path = QStringLiteral("/api/network/licensing/summary") +
                         (query.isEmpty() ? QString() : QStringLiteral("?") + query);
    try {
        const Json reply = co_await call(QStringLiteral("GET"), path);
        if (!self || mine != _loads)
            co_return;
        summary = reply;
        error.reset();
    } catch (...) {
        if (!self || mine != _loads)
            co_return;
        // The summary is kept on failure. The last good table stays below the error, and so do the
        // filter choices, which _rebuild draws only when there is a summary.
        error = err(std::current_exception());
    }
    _rebuild();
}

QCoro::Task<> LicensingTab::_loadExtra() {
    QPointer<LicensingTab> self(this);
    // A newer call overtakes this one: the older run still goes through its remaining requests but
    // stores nothing and does not redraw.
    const int mine = ++_extras;
    // Each step on its own: a failure leaves that part as it was.
    try {
        const Json p = co_await call(QStringLiteral("GET"), QStringLiteral("/api/network/policy"));
        if (!self)
            co_return;
        if (mine == _extras)
            policy = p;
    } catch (...) {
    }
    try {
        const QByteArray bytes =
            co_await _api.sendBytes(QStringLiteral("/api/network/affected-appointments"));
        if (!self)
            co_return;
        if (mine == _extras)
            appointments = jl(jsonDecodeBytes(bytes));
    } catch (...) {
    }
    try {
        const QByteArray bytes =
            co_await _api.sendBytes(QStringLiteral("/api/network/reassign-options"));
        if (!self)
            co_return;
        if (mine == _extras)
            options = jl(jsonDecodeBytes(bytes));
    } catch (...) {
    }
    // One redraw for all three parts, after the last request has succeeded or failed.
    if (self && mine == _extras)
        _rebuild();
}

// Runs a button's action with the page's action buttons held back, then refreshes the summary. The
// reload sits inside the step after the action, so an action that throws skips it. A reload that
// fails is caught in _load and shown as the page's error, without making the action itself fail.
QCoro::Task<> LicensingTab::_do(Action action, QString okText) {
    QPointer<LicensingTab> self(this);
    // Set before the redraw, because _rebuild and _table look at busy when they decide whether
    // "Run check now" and "Notify" get a handler.
    busy = true;
    _rebuild();
    Action step = [this, action]() -> QCoro::Task<> {
        co_await action();
        co_await _load();
    };
    co_await run(step, okText);
    if (!self)
        co_return;
    // The redraw made by _load inside the step still saw busy as true, so a further one is needed
    // to give the buttons their handlers back.
    busy = false;
    _rebuild();
}

// Settles one affected appointment with REASSIGN, LEAVE_PENDING or CANCEL as the action, then
// loads the extras again, since the appointment list comes from there.
QCoro::Task<> LicensingTab::_resolve(QString id, QString action,
                                     std::optional<QString> newProviderId) {
    QPointer<LicensingTab> self(this);
    Json body = {{"action", action.toStdString()}};
    // The key is sent only when a provider is given, which in this tab is the case for REASSIGN.
    if (newProviderId)
        body["newProviderId"] = newProviderId->toStdString();
    const QString path = QStringLiteral("/api/network/affected-appointments/") + pathSegment(id) +
                         QStringLiteral("/resolve");
    Action step = [this, path, body]() -> QCoro::Task<> {
        co_await call(QStringLiteral("POST"), path, body);
        co_await _loadExtra();
    };
    co_await run(step, QStringLiteral("Appointment updated"));
}

// Stores the switch and then reads the policy back through _loadExtra, so the card shows what the
// service holds. Failures while reading back are caught there and do not count as a refusal of the
// change.
QCoro::Task<> LicensingTab::_setPolicy(bool required) {
    const Json body = {{"contractRequired", required}};
    Action step = [this, body]() -> QCoro::Task<> {
        co_await call(QStringLiteral("PUT"), QStringLiteral("/api/network/policy"), body);
        co_await _loadExtra();
    };
    const QString ok = required ? QStringLiteral("Active contract now required")
                                : QStringLiteral("Active contract no longer required");
    QPointer<LicensingTab> self(this);
    const bool done = co_await run(step, ok);
    // A refused switch shows the stored value again.
    if (self && !done)
        _rebuild();
}

// The pointer leads to one of the tab's own filter fields. It is written first because _load
// builds its query from the fields at once; the old table stays until the reply comes.
void LicensingTab::setFilter(QString* filter, const QString& value) {
    *filter = value;
    _load();
}

// Throws away the whole column and builds it again, so anything that must survive a redraw, such
// as a filter or a chosen replacement, has to be kept in a field and not in its widget.
void LicensingTab::_rebuild() {
    clearLayout(_column);
    QList<QWidget*> items;
    // While an action runs the button gets an empty function instead of a handler, so a second
    // check cannot be started from it.
    auto* check = btn(QStringLiteral("Run check now"),
                      busy ? std::function<void()>() : std::function<void()>([this] {
                          Action a = [this]() -> QCoro::Task<> {
                              co_await call(QStringLiteral("POST"),
                                            QStringLiteral("/api/network/licensing/run-check"),
                                            Json::object());
                          };
                          _do(a, QStringLiteral("Licence check completed"));
                      }),
                      BtnOptions{false, false, std::nullopt, QStringLiteral("view-refresh")});
    check->setObjectName(QStringLiteral("runCheck"));
    items << spread(
        grey(QStringLiteral("LICENCE & CREDENTIAL MONITORING"), QStringLiteral("licensingTitle")),
        check);
    if (error)
        items << errText(error);
    // Only for the first load: later loads keep the old summary on screen, and a failed first load
    // shows its error here instead.
    if (!summary && !error)
        items << center(QStringLiteral("Loading…"));
    if (summary) {
        QList<QWidget*> cards;
        const Json& counts = jv(*summary, "cards");
        for (const auto& [caption, key] : kCards) {
            auto* t = stat(caption, QString::number(static_cast<qint64>(jn(jv(counts, key)))),
                           QColor(0x1F, 0x29, 0x37));
            t->setObjectName(QStringLiteral("card_") + QLatin1String(key));
            cards << t;
        }
        items << wrap(cards);
        Options specialties = {{QString(), QStringLiteral("All specialties")}};
        // Without an array in the reply the loop has nothing to add and only "All specialties" can
        // be chosen. A specialty has no separate code, so its text is both value and caption.
        for (const Json& s :
             jv(*summary, "specialties").is_array() ? jv(*summary, "specialties") : Json::array()) {
            const QString v = jsonText(s);
            specialties << qMakePair(v, v);
        }
        Options windows = {{QString(), QStringLiteral("Any expiry date")}};
        // The value is the bare number: picking "Within 14 days" sends expiryWindow=14.
        for (const char* d : {"7", "14", "30", "60"})
            windows << qMakePair(QString::fromLatin1(d),
                                 QStringLiteral("Within %1 days").arg(QLatin1String(d)));
        // Each entry carries a pointer to the field it filters, so one loop can both show the
        // current value and write the new one through setFilter.
        const QList<std::tuple<QString*, Options, QString>> filters = {
            {&specialty, specialties, QStringLiteral("filterSpecialty")},
            {&credentialType, codes(QStringLiteral("All credential types"), kCredentialTypes),
             QStringLiteral("filterCredentialType")},
            {&expiryWindow, windows, QStringLiteral("filterExpiryWindow")},
            {&state, codes(QStringLiteral("All states"), kStates), QStringLiteral("filterState")}};
        QList<QWidget*> drops;
        for (const auto& [target, opts, name] : filters) {
            // The lambda takes this copy of the pointer, since it runs long after the local list
            // is gone; the field it leads to belongs to the tab.
            QString* t = target;
            QComboBox* d = dd(*t, opts, [this, t](QString v) { setFilter(t, v); });
            d->setObjectName(name);
            drops << d;
        }
        items << wrap(drops) << _table();
    }
    if (policy)
        items << _policyCard();
    // Added whatever became of the summary, because the appointments come from the other load.
    items << _apptCard();
    _column->addWidget(column(items, 12));
    _column->addStretch(1);
}

// Needs a summary, which it reads without a check; _rebuild calls it only inside its own test for
// one.
QWidget* LicensingTab::_table() {
    const JsonList rows = jl(jv(*summary, "rows"));
    if (rows.isEmpty()) {
        QLabel* none = center(QStringLiteral("No credentials match these filters."));
        none->setObjectName(QStringLiteral("noCredentialRows"));
        return none;
    }
    QList<CellRow> cells;
    // Numbers the widgets' object names by position: "view0", "notify0" and "days0" belong to the
    // first row shown, so a different filter can put another practitioner behind the same name.
    int i = 0;
    for (const Json& r : rows) {
        const QString specialtyText = js(r, "specialty");
        QWidget* who = column({strong(js(r, "practitionerName"), 13),
                               grey(specialtyText.isEmpty() ? QStringLiteral("—") : specialtyText)},
                              2);
        QList<QWidget*> credential = {lbl(friendly(jv(r, "credentialType")))};
        if (jv(r, "renewalPending") == Json(true))
            credential << grey(QStringLiteral("Renewal pending"));
        const QString expiry = js(r, "expiryDate");
        const QString id = jsonText(jv(r, "practitionerId"));
        // The callback may be empty, and calling an empty std::function throws.
        auto* view = btn(QStringLiteral("View / review"), [this, id] {
            if (_onOpenPractitioner)
                _onOpenPractitioner(id);
        });
        view->setObjectName(QStringLiteral("view%1").arg(i));
        // The reminder is addressed by practitioner and not by credential: two rows of the same
        // practitioner send the same request.
        auto* notify = btn(QStringLiteral("Notify"),
                           busy ? std::function<void()>() : std::function<void()>([this, id] {
                               const QString path = QStringLiteral("/api/network/practitioners/") +
                                                    pathSegment(id) +
                                                    QStringLiteral("/notify-licensing");
                               Action a = [this, path]() -> QCoro::Task<> {
                                   co_await call(QStringLiteral("POST"), path, Json::object());
                               };
                               _do(a, QStringLiteral("Reminder sent"));
                           }),
                           BtnOptions{false, false, std::nullopt, QStringLiteral("mail-send")});
        notify->setObjectName(QStringLiteral("notify%1").arg(i));
        QLabel* days = cell(daysCell(jv(r, "daysRemaining")));
        days->setObjectName(QStringLiteral("days%1").arg(i));
        cells << CellRow{who,
                         column(credential, 2),
                         cell(expiry.isEmpty() ? QStringLiteral("—") : expiry),
                         days,
                         nbadge(jv(r, "eligibilityStatus")),
                         row({view, notify})};
        ++i;
    }
    // Headings, cells and the column numbers are matched by position, six of each; a new column
    // has to be added in all three places.
    QWidget* t = table({QStringLiteral("Practitioner"), QStringLiteral("Credential"),
                        QStringLiteral("Expiry"), QStringLiteral("Days"),
                        QStringLiteral("Eligibility"), QStringLiteral("Actions")},
                       cells, {3, 2, 2, 2, 3, 4});
    t->setObjectName(QStringLiteral("credentialTable"));
    return t;
}

// Needs a loaded policy; _rebuild leaves the card out until there is one.
QWidget* LicensingTab::_policyCard() {
    QCheckBox* sw =
        tick(QStringLiteral("Require an active practitioner contract to accept new "
                            "bookings"),
             jv(*policy, "contractRequired") == Json(true), QStringLiteral("contractRequired"));
    // Connected after the box has received its stored value, so drawing the card does not send the
    // policy back; only a later toggle does.
    connect(sw, &QCheckBox::toggled, this, [this](bool on) { _setPolicy(on); });
    QWidget* card =
        section(QStringLiteral("Eligibility policy"), {sw}, requiredCredentialsLine(*policy));
    card->setObjectName(QStringLiteral("policyCard"));
    return card;
}

// Lists the affected appointments, each with its own replacement choice and buttons. The choices
// are held in replacement under the appointment's id, so they stay with the right appointment
// across redraws and reloads.
QWidget* LicensingTab::_apptCard() {
    QList<QWidget*> items;
    if (appointments.isEmpty())
        items << grey(QStringLiteral("No appointments need review."),
                      QStringLiteral("noAppointments"));
    int i = 0;
    for (const Json& a : appointments) {
        const QString id = jsonText(jv(a, "id"));
        const QString patient =
            js(a, "patientName").isEmpty() ? QStringLiteral("Patient") : js(a, "patientName");
        const QString line = patient + QStringLiteral(" with ") + js(a, "practitionerName") +
                             QStringLiteral(" · ") + jd(jv(a, "scheduledFor"), {.time = true}) +
                             QStringLiteral(" · ") + friendly(jv(a, "appointmentType"));
        // The empty first entry matches what replacement.value gives for an appointment without a
        // choice, so such a row starts at "Reassign to…". The same candidates are offered for
        // every appointment.
        Options choices = {{QString(), QStringLiteral("Reassign to…")}};
        for (const Json& o : options)
            choices << qMakePair(jsonText(jv(o, "id")), jsonText(jv(o, "name")));
        // The redraw is what switches the "Reassign" button: its handler is decided while the row
        // is built, from the choice stored at that moment.
        QComboBox* to = dd(replacement.value(id), choices, [this, id](QString v) {
            replacement[id] = v;
            _rebuild();
        });
        to->setObjectName(QStringLiteral("reassignTo%1").arg(i));
        const QString chosen = replacement.value(id);
        // No handler without a chosen practitioner, so REASSIGN is not sent from here with an
        // empty provider id. Going back to "Reassign to…" takes the handler away again.
        auto* reassign = btn(
            QStringLiteral("Reassign"),
            chosen.isEmpty() ? std::function<void()>() : std::function<void()>([this, id, chosen] {
                _resolve(id, QStringLiteral("REASSIGN"), chosen);
            }));
        reassign->setObjectName(QStringLiteral("reassign%1").arg(i));
        auto* leave = btn(QStringLiteral("Leave pending"),
                          [this, id] { _resolve(id, QStringLiteral("LEAVE_PENDING")); });
        leave->setObjectName(QStringLiteral("leavePending%1").arg(i));
        // Cancelling a patient's appointment is asked first.
        auto* cancel = btn(
            QStringLiteral("Cancel appointment"),
            [this, id, line] {
                // The answer comes only when the dialog is closed, and the tab may be destroyed by
                // then; the continuation tests this pointer before it uses the tab.
                QPointer<LicensingTab> self(this);
                DialogBuilder content = [line](std::function<void()>) -> QWidget* {
                    return lbl(QStringLiteral("Cancel ") + line +
                               QStringLiteral("? The patient's appointment is cancelled."));
                };
                DialogOptions ask;
                ask.destructive = true;
                ask.name = QStringLiteral("cancelAppointmentDialog");
                confirmed(*this, QStringLiteral("Cancel appointment"), content,
                          QStringLiteral("Cancel appointment"), ask)
                    .then([self, id](bool yes) {
                        // Any answer but yes leaves the appointment untouched and sends nothing.
                        if (yes && self)
                            self->_resolve(id, QStringLiteral("CANCEL"));
                    });
            },
            BtnOptions{false, true});
        cancel->setObjectName(QStringLiteral("cancelAppointment%1").arg(i));
        QLabel* text = lbl(line);
        text->setObjectName(QStringLiteral("appointment%1").arg(i));
        items << box({text, row({to, reassign, leave, cancel})},
                     QStringLiteral("appointmentCard%1").arg(i));
        ++i;
    }
    QWidget* card = section(QStringLiteral("Appointments needing review"), items,
                            QStringLiteral("Future appointments of practitioners who are no "
                                           "longer eligible. Nothing is cancelled automatically."));
    card->setObjectName(QStringLiteral("appointmentsCard"));
    return card;
}

} // namespace partners
