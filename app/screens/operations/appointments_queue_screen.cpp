/*
 * Draws one page that is either a filtered list of appointments or the detail of one, depending on
 * whether `selected` holds a record. At start it takes the first listed site as the working site,
 * asks for the departments, then loads the appointments. Filter changes, Refresh and a saved
 * status change all lead to _load, which numbers its requests so that a late reply cannot replace
 * a newer one. The state lives in the fields and the widgets are thrown away and redrawn from it,
 * so a changed field shows only after rebuild.
 */
#include "screens/operations/appointments_queue_screen.h"

#include "api/desktop_api.h"
#include "kit/layouts.h"
#include "kit/list_view.h"
#include "kit/words.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
// Choices of the status filter in the order shown. The raw text goes into the request, while
// statusWord supplies what the user reads.
const QStringList kStatuses = {QStringLiteral("REQUESTED"), QStringLiteral("CONFIRMED"),
                               QStringLiteral("CANCELLED"), QStringLiteral("COMPLETED"),
                               QStringLiteral("NO_SHOW")};

// Shared by _colours and _actions, so that the badge and the offered buttons agree on which
// appointments still wait for confirmation.
bool requested(const QString& status) {
    return status == QLatin1String("REQUESTED") || status == QLatin1String("PENDING");
}

QLabel* statusPill(const QString& status) {
    return webBadge(statusWord(status), AppointmentsQueueScreen::_colours(status), false);
}

// Builds one label-over-value cell for the detail grid. The fixed width keeps the columns aligned
// whatever the length of the value, and an empty value becomes a dash so that the cell does not
// look broken.
QWidget* pair(const QString& label, const QString& value) {
    auto* box = new QWidget;
    box->setFixedWidth(260);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    auto* l = new QLabel(label);
    l->setProperty("kit", QStringLiteral("rowText"));
    auto* shown = new QLabel(value.isEmpty() ? QStringLiteral("—") : value);
    // The value comes from a record. QLabel would otherwise guess the format and could render text
    // that looks like HTML as markup.
    shown->setTextFormat(Qt::PlainText);
    QFont f = shown->font();
    f.setWeight(QFont::DemiBold);
    shown->setFont(f);
    v->addWidget(l);
    v->addWidget(shown);
    return box;
}
} // namespace

AppointmentsQueueScreen::AppointmentsQueueScreen(DesktopApi& api, QWidget* parent)
    : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("AppointmentsQueueScreen"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    // Drawn before the first request, so the empty queue and its filters are there while the
    // replies are awaited. _init draws again through _load or on failure.
    rebuild();
    _init();
}

// Falls back to "Unknown Patient" when the patient is missing, not an object, an empty object, or
// has a name made only of spaces, which trimming reduces to nothing.
QString AppointmentsQueueScreen::_patient(const Json& appointment) {
    const Json& p = jv(appointment, "patient");
    const QString name = p.is_object() && !p.empty() ? pname(p).trimmed() : QString();
    return name.isEmpty() ? QStringLiteral("Unknown Patient") : name;
}

Theme::BadgeColors AppointmentsQueueScreen::_colours(const QString& status) {
    if (status == QLatin1String("CONFIRMED"))
        return Theme::blue;
    if (status == QLatin1String("COMPLETED"))
        return Theme::green;
    if (requested(status))
        return Theme::grey;
    // Reached by CANCELLED and NO_SHOW, but also by an empty or unfamiliar status, so a new status
    // shows red until it gets a branch above.
    return Theme::red;
}

// Each target status is sent to the server as it stands by _set. A no-show is offered only once an
// appointment is confirmed, whereas completing and cancelling are open from both states.
QList<QPair<QString, QString>> AppointmentsQueueScreen::_actions(const QString& status) {
    if (requested(status))
        return {{QStringLiteral("Confirm Appointment"), QStringLiteral("CONFIRMED")},
                {QStringLiteral("Mark Complete"), QStringLiteral("COMPLETED")},
                {QStringLiteral("Cancel"), QStringLiteral("CANCELLED")}};
    if (status == QLatin1String("CONFIRMED"))
        return {{QStringLiteral("Mark Complete"), QStringLiteral("COMPLETED")},
                {QStringLiteral("Cancel"), QStringLiteral("CANCELLED")},
                {QStringLiteral("Mark No Show"), QStringLiteral("NO_SHOW")}};
    // Completed, cancelled, no-show and unfamiliar statuses are final here: the detail then has no
    // action buttons.
    return {};
}

// "ALL" is a marker of this page and is not sent; a filter set to it simply drops its parameter.
// With site 7, department 3 and all statuses the path is
// /api/appointments?site_id=7&department_id=3.
QString AppointmentsQueueScreen::_path() const {
    QString path = QStringLiteral("/api/appointments?site_id=") + queryValue(siteId);
    if (departmentFilter != QLatin1String("ALL"))
        path += QStringLiteral("&department_id=") + queryValue(departmentFilter);
    if (statusFilter != QLatin1String("ALL"))
        path += QStringLiteral("&status=") + queryValue(statusFilter);
    return path;
}

// The steps run in this order because _path needs siteId. Failing to list the sites ends the
// start-up with an error on the page, while failing to get the departments only shortens that
// filter and the appointments are still loaded.
QCoro::Task<> AppointmentsQueueScreen::_init() {
    // The page can be destroyed while a reply is awaited. The pointer then turns null, and it must
    // be tested after every co_await before a member is touched.
    QPointer<AppointmentsQueueScreen> self(this);
    try {
        const Json sites = co_await api.listSites();
        if (!self)
            co_return;
        const JsonList list = rows(sites);
        // Without a site the id stays empty and the appointments are still asked for, with an
        // empty site_id.
        siteId = list.isEmpty() ? QString() : jsonText(jv(list.first(), "id"));
    } catch (...) {
        if (self) {
            error = failureMessage(std::current_exception());
            rebuild();
        }
        co_return;
    }
    try {
        const Json deps = co_await call(QStringLiteral("GET"), QStringLiteral("/api/departments"));
        if (!self)
            co_return;
        departments = rows(deps);
    } catch (...) {
        // only "All Departments" is offered
    }
    if (self)
        co_await _load();
}

QCoro::Task<> AppointmentsQueueScreen::_load() {
    QPointer<AppointmentsQueueScreen> self(this);
    // Each call takes the next number and compares it after the wait. If load 1 is still out when
    // a filter change starts load 2, the reply to 1 finds _loads at 2 and is dropped, whichever
    // arrives first. The same test guards the failure path, so an outdated error is not shown
    // either.
    const int load = ++_loads;
    try {
        const Json reply = co_await call(QStringLiteral("GET"), _path());
        if (!self || load != _loads)
            co_return;
        appointments = rows(reply);
        error.reset();
    } catch (...) {
        if (!self || load != _loads)
            co_return;
        // The appointments loaded earlier are kept, so the queue shows the error above the old
        // rows rather than an empty list.
        error = failureMessage(std::current_exception());
    }
    rebuild();
}

// Takes the status by value because a coroutine outlives the call that started it; a reference
// could dangle after the first wait.
QCoro::Task<> AppointmentsQueueScreen::_set(QString status) {
    QPointer<AppointmentsQueueScreen> self(this);
    if (!selected)
        co_return;
    // Read before the wait, since the user may go back or open another appointment while the
    // change is being saved.
    const QString id = jsonText(jv(*selected, "id"));
    // Turns the status code into words for the success message: NO_SHOW gives "Appointment no
    // show".
    const QString okText = QStringLiteral("Appointment ") +
                           status.toLower().replace(QLatin1Char('_'), QLatin1Char(' '));
    Action change = [this, id, status]() -> QCoro::Task<> {
        const Json body = {{"status", status.toStdString()}};
        co_await call(QStringLiteral("PATCH"),
                      QStringLiteral("/api/appointments/") + pathSegment(id) +
                          QStringLiteral("/status"),
                      body);
    };
    const bool ok = co_await run(std::move(change), okText);
    if (!ok || !self)
        co_return;
    // Updates the open record only if it is still the one that was changed. Without the id test, a
    // reply for appointment 5 could write its status onto appointment 6 opened in the meantime.
    if (selected && jsonText(jv(*selected, "id")) == id)
        (*selected)["status"] = status.toStdString();
    // Redraws at once so that the badge and buttons follow the new status. _load then refreshes
    // the rows behind the detail; it does not touch `selected`, which is why the status had to be
    // written there by hand.
    rebuild();
    _load();
}

// Replaces the whole content, so pointers to widgets of the former page must not be kept across a
// call.
void AppointmentsQueueScreen::rebuild() {
    clearLayout(_column);
    _column->addWidget(selected ? _detail() : _queue(), 1);
}

QWidget* AppointmentsQueueScreen::_queue() {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(12);
    auto* refresh =
        btn(QStringLiteral("Refresh"), [this] { _load(); }, {.icon = QStringLiteral("refresh")});
    refresh->setObjectName(QStringLiteral("queueRefresh"));
    v->addWidget(pageHeader(QStringLiteral("Appointments Queue"),
                            QStringLiteral("Requested, confirmed and completed appointments"),
                            {refresh}));
    v->addWidget(messageBar(error));

    auto* filters = new QHBoxLayout;
    // The first entry carries the "ALL" marker that _path tests for; the two must stay the same
    // text.
    Options deps = {{QStringLiteral("ALL"), QStringLiteral("All Departments")}};
    for (const Json& d : departments)
        deps.append({jsonText(jv(d, "id")), js(d, "name")});
    auto* dep = dd(departmentFilter, deps, [this](QString value) {
        // An empty choice is treated as no filter, so _path does not send an empty department_id.
        departmentFilter = value.isEmpty() ? QStringLiteral("ALL") : value;
        _load();
    });
    dep->setObjectName(QStringLiteral("departmentFilter"));
    Options statuses = {{QStringLiteral("ALL"), QStringLiteral("All Statuses")}};
    for (const QString& s : kStatuses)
        statuses.append({s, statusWord(s)});
    auto* status = dd(statusFilter, statuses, [this](QString value) {
        statusFilter = value.isEmpty() ? QStringLiteral("ALL") : value;
        _load();
    });
    status->setObjectName(QStringLiteral("statusFilter"));
    // Counts the loaded rows, which the server has already narrowed by the filters, not all
    // appointments of the site.
    auto* count = webBadge(plural(appointments.size(), QStringLiteral("appointment")));
    count->setObjectName(QStringLiteral("queueCount"));
    filters->addWidget(dep);
    filters->addWidget(status);
    filters->addWidget(count);
    filters->addStretch();
    v->addLayout(filters);

    // The headings, the five numbers and the cells made below match by position, so a new column
    // needs an entry in all three.
    auto* list = new ListView(
        {{QStringLiteral("Patient"), QStringLiteral("Provider"), QStringLiteral("Type"),
          QStringLiteral("Scheduled"), QStringLiteral("Status")},
         {4, 3, 2, 3, 2}},
        [](const Json& a) {
            const QString provider = js(jv(a, "provider"), "displayName");
            const QString status = js(a, "status");
            const auto colours = _colours(status);
            return QList<TableCell>{
                {.text = _patient(a), .bold = true},
                {.text = provider.isEmpty() ? QStringLiteral("No Provider") : provider},
                {.text = codeWords(js(a, "appointmentType"))},
                {.text = jd(jv(a, "scheduledFor"), {.time = true})},
                {.text = statusWord(status),
                 .badge = BadgeOptions{colours.background, colours.text, false}}};
        },
        QStringLiteral("No appointments found"));
    list->setObjectName(QStringLiteral("listView"));
    list->onTap = [this](int, const Json& a) {
        // Keeps a copy of the record, so the open detail stays valid when a later load replaces
        // the appointments.
        selected = a;
        rebuild();
    };
    list->setRecords(appointments);
    v->addWidget(list, 1);
    return page;
}

QWidget* AppointmentsQueueScreen::_detail() {
    const Json a = *selected;
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    auto* back = btn(QStringLiteral("Back to queue"),
                     [this] {
                         // Clearing the choice is enough to return: the queue is drawn from the
                         // rows and filters still in memory, without a new request.
                         selected.reset();
                         rebuild();
                     },
                     {.icon = QStringLiteral("chevron_left")});
    back->setObjectName(QStringLiteral("backToQueue"));
    auto* backRow = new QHBoxLayout;
    backRow->addWidget(back);
    backRow->addStretch();
    v->addLayout(backRow);

    auto* card = new QWidget;
    auto* c = new QVBoxLayout(card);
    auto* head = new QHBoxLayout;
    auto* name = new QLabel(_patient(a));
    name->setTextFormat(Qt::PlainText);
    name->setObjectName(QStringLiteral("detailPatient"));
    QFont f = name->font();
    f.setPixelSize(18);
    f.setBold(true);
    name->setFont(f);
    head->addWidget(name, 1);
    auto* badge = statusPill(js(a, "status"));
    badge->setObjectName(QStringLiteral("detailStatus"));
    head->addWidget(badge);
    c->addLayout(head);
    auto* pid = new QLabel(QStringLiteral("Patient ID: ") + js(a, "patientId"));
    pid->setTextFormat(Qt::PlainText);
    pid->setProperty("kit", QStringLiteral("rowText"));
    c->addWidget(pid);

    auto* grid = new QGridLayout;
    QList<QWidget*> pairs;
    const QString provider = js(jv(a, "provider"), "displayName");
    const QString department = js(jv(a, "department"), "name");
    pairs << pair(QStringLiteral("Appointment Type"), codeWords(js(a, "appointmentType")))
          << pair(QStringLiteral("Scheduled For"), jd(jv(a, "scheduledFor"), {.time = true}))
          << pair(QStringLiteral("Provider"),
                  provider.isEmpty() ? QStringLiteral("Not assigned") : provider)
          << pair(QStringLiteral("Department"),
                  department.isEmpty() ? QStringLiteral("General") : department)
          << pair(QStringLiteral("Site"), js(jv(a, "site"), "name"));
    // Service is optional and is left out when absent, unlike the pairs above, which keep their
    // place and show a substitute text.
    if (jv(a, "service").is_object())
        pairs << pair(QStringLiteral("Service"), js(jv(a, "service"), "name"));
    // Fills three columns row by row. The five fixed pairs take row 0 and the first two places of
    // row 1; a service has index 5 and lands in row 1, column 2.
    for (int i = 0; i < pairs.size(); ++i)
        grid->addWidget(pairs[i], i / 3, i % 3);
    c->addLayout(grid);

    const QString reason = js(a, "reason");
    if (!reason.isEmpty()) {
        auto* h = new QLabel(QStringLiteral("Reason for Visit"));
        h->setProperty("kit", QStringLiteral("rowText"));
        c->addWidget(h);
        auto* r = new QLabel(reason);
        r->setTextFormat(Qt::PlainText);
        r->setWordWrap(true);
        r->setObjectName(QStringLiteral("detailReason"));
        r->setStyleSheet(QStringLiteral("background:#F3F4F6;padding:8px;border-radius:6px;"));
        c->addWidget(r);
    }
    const QString type = js(a, "appointmentType");
    // Payment is shown for remote visits only, and only if the record carries a payment object; a
    // video visit without one gets no payment section.
    const bool remote = type == QLatin1String("VIDEO") || type == QLatin1String("AUDIO") ||
                        type == QLatin1String("CHAT");
    if (remote && jv(a, "telemedPayment").is_object()) {
        auto* h = new QLabel(QStringLiteral("Payment Status"));
        h->setProperty("kit", QStringLiteral("rowText"));
        c->addWidget(h);
        auto* pay = webBadge(statusWord(js(jv(a, "telemedPayment"), "status")));
        pay->setObjectName(QStringLiteral("paymentStatus"));
        auto* payRow = new QHBoxLayout;
        payRow->addWidget(pay);
        payRow->addStretch();
        c->addLayout(payRow);
    }
    auto* actions = new QHBoxLayout;
    int i = 0;
    for (const auto& [label, target] : _actions(js(a, "status"))) {
        // The click comes long after the list returned by _actions is gone, so the handler needs
        // its own copy of the target.
        const QString to = target;
        auto* b = btn(label, [this, to] { _set(to); },
                      {.primary = to == QLatin1String("CONFIRMED"),
                       .danger = to == QLatin1String("CANCELLED")});
        // Numbered by position, not by meaning: statusAction0 confirms a requested appointment but
        // completes a confirmed one.
        b->setObjectName(QStringLiteral("statusAction%1").arg(i++));
        actions->addWidget(b);
    }
    actions->addStretch();
    c->addLayout(actions);
    v->addWidget(webCard(card));
    v->addStretch();
    // Set last, when the page has its layout and content; the scroll area takes ownership of it.
    scroll->setWidget(page);
    return scroll;
}
