/*
 * Implements two admin pages, an incident register and a tracker of money owed between sites,
 * which share one pattern. The constructor draws an empty page and starts _init, which fetches the
 * sites; _load then fetches the records into members, and rebuild redraws the page from those
 * members. Buttons start coroutines that send a change and, if it succeeds, load again, so the
 * tables show the server's state and not a local guess. A screen can be destroyed while a reply is
 * pending, so the coroutines hold a QPointer to it and test that before touching members after a
 * wait.
 */
#include "screens/finance/incidents_settlements_screens.h"

#include "api/desktop_api.h"
#include "kit/layouts.h"
#include "kit/network_kit.h"
#include "kit/web_ui.h"
#include "kit/words.h"
#include "screens/finance/finance_parts.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

using namespace fin_ui;

namespace {

// Marks finished records on both pages: RESOLVED and CLOSED incidents, and SETTLED settlements.
const BadgeOptions kDark{QColor(0x1F, 0x29, 0x37), Theme::surface, false};

} // namespace

// ---- Incidents ----

IncidentsAdminScreen::IncidentsAdminScreen(DesktopApi& api, QWidget* parent)
    : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("IncidentsAdminScreen"));
    _root = scrollingPage(this);
    // Drawn once before any data is there, so the page has its header and an empty register while
    // the first requests run.
    rebuild();
    // A QCoro task starts at once and keeps running after its Task object is dropped, so letting
    // the local go out of scope does not cancel the loading. The button handlers below rely on the
    // same thing.
    auto start = _init();
}

QCoro::Task<> IncidentsAdminScreen::_init() {
    // Becomes null when the screen is destroyed. Past each co_await, this may no longer exist, so
    // self has to be tested before a member is read or written.
    QPointer<IncidentsAdminScreen> self(this);
    try {
        const Json reply1 = co_await api.listSites();
        // The leading :: picks the free function; inside the class, the member rows would hide it.
        JsonList s = ::rows(reply1);
        if (self)
            sites = s;
    } catch (...) {
    }
    // A failed site request does not end the start-up: loading goes on with whatever sites already
    // holds.
    if (!self)
        co_return;
    auto load = _load();
}

// Gathers incidents site by site, one request after the other, and then swaps the result in. With
// sites 3 and 7 and the filter "all", it sends two requests and lists the rows of 3 before those
// of 7; with the filter "7", it sends one.
QCoro::Task<> IncidentsAdminScreen::_load() {
    QPointer<IncidentsAdminScreen> self(this);
    // The ids are copied out before the first wait, so a change to sites or siteFilter during the
    // requests cannot disturb the loop.
    QStringList ids;
    if (siteFilter == QStringLiteral("all")) {
        for (const Json& s : sites)
            ids << jsonText(jv(s, "id"));
    } else {
        ids << siteFilter;
    }
    // Collected locally, so the page keeps its former rows until the last site has answered.
    JsonList all;
    for (const QString& id : ids) {
        try {
            // One site's failure leaves the others on show.
            const Json reply2 = co_await api.sendJson(
                QStringLiteral("GET"),
                NetScope::q(QStringLiteral("/api/incidents?site_id=") + queryValue(id)), true);
            const JsonList got = ::rows(reply2);
            if (!self)
                co_return;
            all.append(got);
            // The category list for the report dialog comes along with the incidents. The last
            // reply with a non-empty list wins, and an empty one does not wipe the choices already
            // known.
            QStringList named;
            for (const Json& c : jv(reply2, "categories"))
                named << jsonText(c);
            if (!named.isEmpty())
                categories = named;
        } catch (...) {
            // The exception may also arrive after the screen has gone, so the test is needed on
            // this path too before the loop goes on.
            if (!self)
                co_return;
        }
    }
    rows = all;
    error.reset();
    rebuild();
}

// Picks the colour from the raw code and uses the readable word just as the label. CRITICAL and
// HIGH share the danger colour; LOW and any unknown code fall through to the plain badge, so a new
// code still shows.
QLabel* IncidentsAdminScreen::_sev(const QString& severity) {
    const QString word = statusWord(severity); // "HIGH" "High"
    if (severity == QStringLiteral("CRITICAL") || severity == QStringLiteral("HIGH"))
        return webBadge(word, BadgeOptions{Theme::danger, Theme::surface, false});
    if (severity == QStringLiteral("MEDIUM"))
        return webBadge(word, BadgeOptions{Theme::grey.background, Theme::ink, false});
    return webBadge(word);
}

// Gives an empty string for an id that is not in sites, unlike SettlementsScreen::siteName, which
// falls back to the id itself.
QString IncidentsAdminScreen::_siteName(const QString& id) const {
    for (const Json& s : sites)
        if (jsonText(jv(s, "id")) == id)
            return js(s, "name");
    return {};
}

// Sends the new status and reloads the list only if that succeeded. The row is not changed
// locally, so after a failure it still shows its old status and button.
QCoro::Task<> IncidentsAdminScreen::_status(QString id, QString status) {
    QPointer<IncidentsAdminScreen> self(this);
    const Json body = {{"status", status.toStdString()}};
    // A coroutine lambda keeps its captures in the closure, not in the coroutine frame, so the
    // Action has to stay alive until its task has finished. It captures id and body by copy for
    // that reason and is moved into run.
    Action send = [this, id, body]() -> QCoro::Task<> {
        co_await call(QStringLiteral("PATCH"), QStringLiteral("/api/incidents/") + pathSegment(id),
                      body);
    };
    // Built from the code itself: "RESOLVED" gives "Incident resolved".
    const QString okText = QStringLiteral("Incident ") + status.toLower();
    // The wait comes first and the self test second; swapped, the test would say nothing about a
    // screen destroyed during the request.
    if (!co_await run(std::move(send), okText) || !self)
        co_return;
    co_await _load();
}

// The report is sent from the open dialog: a refusal keeps what was typed there.
QCoro::Task<> IncidentsAdminScreen::_report() {
    QPointer<IncidentsAdminScreen> self(this);
    struct Form {
        QString site, category, severity = QStringLiteral("LOW");
        TextController description;
    };
    // Shared by the body builder, the send action and the enabled test, so all three see the same
    // values and the form lives as long as any of them does.
    auto f = std::make_shared<Form>();
    // The first site is preselected. Without sites the field stays empty, and the enabled test
    // below then stays false.
    if (!sites.isEmpty())
        f->site = jsonText(jv(sites.first(), "id"));
    // Builds the fields from the form, not from earlier widgets, so it can run again at any time
    // without losing input. Handlers store the new value first and then call again, so that the
    // redraw sees it.
    DialogBuilder body = [this, f](std::function<void()> again) -> QWidget* {
        Options siteOptions;
        for (const Json& s : sites)
            siteOptions.append({jsonText(jv(s, "id")), js(s, "name")});
        auto* site = dd(f->site, siteOptions, [f, again](QString v) {
            f->site = v;
            again();
        });
        site->setObjectName(QStringLiteral("incidentDlgSite"));
        Options cats;
        for (const QString& c : categories)
            cats.append({c, c});
        // No category is chosen at first, and that is passed as an empty optional instead of an
        // empty string, which is not among the options.
        auto* category = dd(f->category.isEmpty() ? std::optional<QString>() : f->category, cats,
                            [f, again](QString v) {
                                f->category = v;
                                again();
                            });
        category->setObjectName(QStringLiteral("incidentDlgCategory"));
        auto* severity = dd(f->severity,
                            {{QStringLiteral("LOW"), QStringLiteral("Low")},
                             {QStringLiteral("MEDIUM"), QStringLiteral("Medium")},
                             {QStringLiteral("HIGH"), QStringLiteral("High")},
                             {QStringLiteral("CRITICAL"), QStringLiteral("Critical")}},
                            [f](QString v) {
                                // An empty choice is ignored, so severity keeps a valid code from
                                // LOW on. There is no again() here because severity plays no part
                                // in the enabled test.
                                if (!v.isEmpty())
                                    f->severity = v;
                            });
        severity->setObjectName(QStringLiteral("incidentDlgSeverity"));
        QWidget* description =
            tf(f->description, {.hint = QStringLiteral("Describe the incident..."),
                                .lines = 3,
                                .onChanged = [again](QString) { again(); }});
        description->setObjectName(QStringLiteral("incidentDlgDescription"));
        return vbox({lbl(QStringLiteral("Site")), site, lbl(QStringLiteral("Category")), category,
                     lbl(QStringLiteral("Severity")), severity, lbl(QStringLiteral("Description")),
                     description});
    };
    // Reads the form when it is run, not when the dialog opens, so it sends the latest input. It
    // uses call directly, so a failure leaves this lambda as an exception for the dialog to deal
    // with.
    Action send = [this, f]() -> QCoro::Task<> {
        const Json b = {{"siteId", f->site.toStdString()},
                        {"category", f->category.toStdString()},
                        {"severity", f->severity.toStdString()},
                        {"description", f->description.text().toStdString()}};
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/incidents"), b);
    };
    DialogOptions options;
    options.name = QStringLiteral("incidentDialog");
    // Site, category and description must all be filled in; severity needs no test because it
    // starts as LOW.
    options.enabled = [f] {
        return !f->category.isEmpty() && !f->description.text().isEmpty() && !f->site.isEmpty();
    };
    const bool done = co_await dialog(QStringLiteral("Report Incident"), std::move(body),
                                      QStringLiteral("Report"), std::move(send), options);
    // A cancelled dialog and a destroyed screen both end here. The test must come before toast and
    // _load, which use the screen.
    if (!self || !done)
        co_return;
    toast(QStringLiteral("Incident reported"));
    co_await _load();
}

// Clears the layout and creates each widget afresh, so anything that must survive a redraw belongs
// in a member, as siteFilter does. A pointer to a widget from an earlier draw must not be kept.
void IncidentsAdminScreen::rebuild() {
    clearLayout(_root);
    auto* report = btn(QStringLiteral("Report Incident"), [this] { auto t = _report(); },
                       {.primary = true, .icon = QStringLiteral("add")});
    report->setObjectName(QStringLiteral("incidentReport"));
    _root->addWidget(pageHeader(
        QStringLiteral("Incidents Register"),
        QStringLiteral("Track and manage clinical and operational incidents"), {report}));
    if (error) {
        QWidget* bar = messageBar(error);
        bar->setObjectName(QStringLiteral("sideError"));
        _root->addWidget(bar);
    }
    // "all" is a marker, not a site id. _load and the count line below compare with the same word,
    // so the three must change together.
    Options options = {{QStringLiteral("all"), QStringLiteral("All Sites")}};
    for (const Json& s : sites)
        options.append({jsonText(jv(s, "id")), js(s, "name")});
    // An emptied choice counts as "all". The handler does not redraw by itself; _load does that
    // when the replies are in.
    auto* filter = dd(siteFilter, options, [this](QString v) {
        siteFilter = v.isEmpty() ? QStringLiteral("all") : v;
        auto t = _load();
    });
    filter->setObjectName(QStringLiteral("incidentSite"));
    filter->setMinimumWidth(220);
    filter->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    _root->addWidget(hrow({text(QStringLiteral("Site:  ")), filter}));
    _root->addWidget(heading(QStringLiteral("Reported Incidents")));
    // With two rows and the filter "all", the line reads "2 total incidents across all sites"; for
    // a single site it ends with " at " and the site's name.
    const QString where = siteFilter == QStringLiteral("all")
                              ? QStringLiteral(" across all sites")
                              : QStringLiteral(" at ") + _siteName(siteFilter);
    _root->addWidget(
        named(text(QString::number(rows.size()) + QStringLiteral(" total incidents") + where,
                   QStringLiteral("color:#64748B;")),
              QStringLiteral("incidentCount")));
    if (rows.isEmpty()) {
        _root->addWidget(named(center(QStringLiteral("No incidents reported.")),
                               QStringLiteral("incidentNone")));
    } else {
        QList<QList<QWidget*>> cells;
        for (const Json& r : rows) {
            const QString id = jsonText(jv(r, "id"));
            const QString status = js(r, "status");
            // Both finished states get the dark badge, although RESOLVED can still be moved on to
            // CLOSED.
            const bool dark =
                status == QStringLiteral("RESOLVED") || status == QStringLiteral("CLOSED");
            QLabel* badge = dark ? webBadge(status, kDark) : webBadge(status);
            badge->setObjectName(QStringLiteral("incidentStatus"));
            // An incident moves one step per click: OPEN to INVESTIGATING, then RESOLVED, then
            // CLOSED. CLOSED or an unknown status leaves next empty, and so gets no button. The
            // commas make each branch a single statement; a semicolon in their place would break
            // the else-if chain.
            QString label, next, name;
            if (status == QStringLiteral("OPEN"))
                label = QStringLiteral("Investigate"), next = QStringLiteral("INVESTIGATING"),
                name = QStringLiteral("incidentInvestigate");
            else if (status == QStringLiteral("INVESTIGATING"))
                label = QStringLiteral("Resolve"), next = QStringLiteral("RESOLVED"),
                name = QStringLiteral("incidentResolve");
            else if (status == QStringLiteral("RESOLVED"))
                label = QStringLiteral("Close"), next = QStringLiteral("CLOSED"),
                name = QStringLiteral("incidentClose");
            QWidget* action = nullptr;
            if (!next.isEmpty()) {
                // id and next are captured by copy, since the loop's variables are gone by the
                // time of the click.
                auto* b = btn(label, [this, id, next] { auto t = _status(id, next); });
                b->setObjectName(name);
                action = b;
            } else {
                // An empty widget fills the last column, so that each row keeps its six cells.
                action = new QWidget;
            }
            cells << QList<QWidget*>{
                cell(js(r, "category")),    hrow({_sev(js(r, "severity"))}), hrow({badge}),
                cell(js(r, "description")), cell(jd(jv(r, "createdAt"))),    action};
        }
        // Widths, headings and the cells above are matched by position, so a new column has to be
        // added in the same place in all three.
        QWidget* table = webTable(QString(), {2, 2, 2, 4, 2, 2},
                                  {QStringLiteral("Category"), QStringLiteral("Severity"),
                                   QStringLiteral("Status"), QStringLiteral("Description"),
                                   QStringLiteral("Date"), QStringLiteral("Actions")},
                                  cells);
        table->setObjectName(QStringLiteral("incidentTable"));
        _root->addWidget(table);
    }
    // Takes up the spare height, so the content stays at the top of the page.
    _root->addStretch();
}

// ---- Settlements ----

SettlementsScreen::SettlementsScreen(DesktopApi& api, std::optional<QString> role, QWidget* parent)
    : QWidget(parent), api(api), role(std::move(role)) {
    // In this body, role means the constructor's parameter, which has already been moved from;
    // rebuild reads the member.
    setObjectName(QStringLiteral("SettlementsScreen"));
    _root = scrollingPage(this);
    rebuild();
    auto start = _init();
}

QCoro::Task<> SettlementsScreen::_init() {
    QPointer<SettlementsScreen> self(this);
    try {
        const Json reply3 = co_await api.listSites();
        JsonList s = ::rows(reply3);
        if (self)
            sites = s;
    } catch (...) {
    }
    // The list of sites may be missing here after a failure; the page is then redrawn with just
    // the "Choose a site" entry.
    if (!self)
        co_return;
    // A clinic of one site has nothing to choose.
    if (chosen.isEmpty() && sites.size() == 1) {
        // The id is set before _load starts, because _load returns at once when chosen is empty.
        chosen = jsonText(jv(sites.first(), "id"));
        auto t = _load();
    }
    // Puts the fetched sites into the picker. With several sites nothing else would redraw the
    // page before the user chooses one.
    rebuild();
}

// Fetches the two lists and then the summary for the chosen site, and redraws on success and on
// failure alike.
QCoro::Task<> SettlementsScreen::_load() {
    QPointer<SettlementsScreen> self(this);
    if (chosen.isEmpty())
        co_return;
    try {
        const Json lists =
            co_await call(QStringLiteral("GET"),
                          QStringLiteral("/api/settlements?site_id=") + queryValue(chosen));
        if (!self)
            co_return;
        const Json sum = co_await call(QStringLiteral("GET"),
                                       QStringLiteral("/api/reports/settlement-summary?site_id=") +
                                           queryValue(chosen));
        if (!self)
            co_return;
        // Assigned only after both replies have arrived, so lists and summary change together. If
        // either request fails, all three keep their former values and the message appears above
        // them.
        incoming = jl(jv(lists, "incoming"));
        outgoing = jl(jv(lists, "outgoing"));
        summary = sum;
        error.reset();
    } catch (...) {
        if (!self)
            co_return;
        // std::current_exception gives the failure only inside the handler, so the text has to be
        // made here. Setting error writes to a member, hence the self test before it.
        error = failureMessage(std::current_exception());
    }
    rebuild();
}

// Works like the incidents' _status, but with the status as a path of its own: id 12 goes to
// /api/settlements/12/status. The reload afterwards also refreshes the summary cards, not just the
// table.
QCoro::Task<> SettlementsScreen::_status(QString id, QString status) {
    QPointer<SettlementsScreen> self(this);
    const Json body = {{"status", status.toStdString()}};
    Action send = [this, id, body]() -> QCoro::Task<> {
        co_await call(QStringLiteral("PATCH"),
                      QStringLiteral("/api/settlements/") + pathSegment(id) +
                          QStringLiteral("/status"),
                      body);
    };
    const QString okText = QStringLiteral("Settlement ") + status.toLower();
    if (!co_await run(std::move(send), okText) || !self)
        co_return;
    co_await _load();
}

// Falls back to the id, so a settlement with a site missing from the list can still be told apart
// in the table.
QString SettlementsScreen::siteName(const QString& id) const {
    for (const Json& s : sites)
        if (jsonText(jv(s, "id")) == id)
            return js(s, "name");
    return id;
}

namespace {
// Darkens with progress: plain for PENDING or any unknown status, grey for ACKNOWLEDGED, dark for
// SETTLED. Both tables use it, so a status looks the same on either tab.
QLabel* settlementBadge(const QString& status) {
    QLabel* b = nullptr;
    if (status == QStringLiteral("SETTLED"))
        b = webBadge(status, kDark);
    else if (status == QStringLiteral("ACKNOWLEDGED"))
        b = webBadge(status, BadgeOptions{Theme::grey.background, Theme::ink, false});
    else
        b = webBadge(status);
    b->setObjectName(QStringLiteral("settlementStatus"));
    return b;
}

// The name is attached to the value's label, not to the card around it, so a search by that name
// finds the amount itself.
QWidget* figure(const QString& value, const QString& label, const QString& name) {
    QWidget* card =
        webCard(vbox({named(text(value, QStringLiteral("font-size:20px; font-weight:700;")), name),
                      text(label, QStringLiteral("font-size:12px; color:#64748B;"))},
                     4),
                14);
    return card;
}
} // namespace

// Draws the page from chosen, sites, summary, tab and the two lists without fetching anything, so
// it may be called whenever one of them changes.
void SettlementsScreen::rebuild() {
    clearLayout(_root);
    _root->addWidget(pageHeader(QStringLiteral("Settlement Tracking"),
                                QStringLiteral("Inter-site payment collections and settlements")));
    if (error) {
        QWidget* bar = messageBar(error);
        bar->setObjectName(QStringLiteral("sideError"));
        _root->addWidget(bar);
    }
    // The first entry has an empty id, which _load takes to mean that no site is chosen.
    Options options = {{QString(), QStringLiteral("Choose a site")}};
    for (const Json& s : sites)
        options.append({jsonText(jv(s, "id")), js(s, "name")});
    auto* pick = dd(chosen, options, [this](QString v) {
        // Choosing nothing loads nothing: the former site's figures stay shown.
        chosen = v;
        auto t = _load();
    });
    pick->setObjectName(QStringLiteral("settlementSite"));
    pick->setMinimumWidth(220);
    _root->addWidget(hrow({text(QStringLiteral("Select Site:  ")), pick}));
    // There is no summary before the first successful load, and the cards are left out until then
    // instead of showing zeros.
    if (summary) {
        const Json in = jm(jv(*summary, "incoming"));
        const Json out = jm(jv(*summary, "outgoing"));
        auto* cards = new QWidget;
        auto* row = new QHBoxLayout(cards);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(figure(QStringLiteral("UGX ") + jfmt(jn(jv(*summary, "netBalance"))),
                              QStringLiteral("Net Balance"), QStringLiteral("settlementNet")),
                       1);
        // The large figure is the pending amount, while the number in brackets is the separate
        // total field, cast to an integer so that it prints without decimals: a total of 4 gives
        // "Pending Incoming (4 total)".
        row->addWidget(figure(QStringLiteral("UGX ") + jfmt(jn(jv(in, "pending"))),
                              QStringLiteral("Pending Incoming (") +
                                  QString::number(static_cast<qint64>(jn(jv(in, "total")))) +
                                  QStringLiteral(" total)"),
                              QStringLiteral("settlementIncoming")),
                       1);
        row->addWidget(figure(QStringLiteral("UGX ") + jfmt(jn(jv(out, "pending"))),
                              QStringLiteral("Pending Outgoing (") +
                                  QString::number(static_cast<qint64>(jn(jv(out, "total")))) +
                                  QStringLiteral(" total)"),
                              QStringLiteral("settlementOutgoing")),
                       1);
        _root->addWidget(cards);
    }
    _root->addWidget(
        webTabs({QStringLiteral("Incoming"), QStringLiteral("Outgoing")}, tab, [this](int i) {
            // A redraw is enough here: _load has fetched both lists together, so changing tabs
            // needs no request.
            tab = i;
            rebuild();
        }));
    auto amount = [](const Json& s) { return QStringLiteral("UGX ") + jfmt(jn(jv(s, "amount"))); };
    // Shared by both tables; a null reason shows as a dash instead of a blank cell.
    auto reason = [](const Json& s) {
        return jv(s, "reason").is_null() ? QStringLiteral("—") : js(s, "reason");
    };
    if (tab == 0) {
        _root->addWidget(heading(QStringLiteral("Money Owed to This Site")));
        if (incoming.isEmpty()) {
            _root->addWidget(named(center(QStringLiteral("No incoming settlements")),
                                   QStringLiteral("settlementNone")));
        } else {
            // One role sees the table without buttons. An empty optional compares unequal to any
            // string, so a screen built without a role does show them.
            const bool mayMove = role != QStringLiteral("PLATFORM_SUPPORT_ADMIN");
            QList<QList<QWidget*>> cells;
            for (const Json& s : incoming) {
                const QString id = jsonText(jv(s, "id"));
                const QString status = js(s, "status");
                QString date;
                if (!jv(s, "acknowledgedAt").is_null())
                    date = QStringLiteral("Ack: ") + jd(jv(s, "acknowledgedAt"));
                else if (!jv(s, "settledAt").is_null())
                    date = QStringLiteral("Settled: ") + jd(jv(s, "settledAt"));
                else
                    date = jd(jv(s, "createdAt"));
                QWidget* action = new QWidget;
                // Acknowledging comes before settling: PENDING offers the first step, ACKNOWLEDGED
                // the second, and any other status none.
                if (mayMove && status == QStringLiteral("PENDING")) {
                    auto* b = btn(QStringLiteral("Acknowledge"), [this, id] {
                        auto t = _status(id, QStringLiteral("ACKNOWLEDGED"));
                    });
                    b->setObjectName(QStringLiteral("settlementAcknowledge"));
                    action = b;
                } else if (mayMove && status == QStringLiteral("ACKNOWLEDGED")) {
                    auto* b = btn(QStringLiteral("Mark Settled"),
                                  [this, id] { auto t = _status(id, QStringLiteral("SETTLED")); },
                                  {.primary = true});
                    b->setObjectName(QStringLiteral("settlementSettle"));
                    action = b;
                }
                // The first column names the other party, which is fromSiteId here and toSiteId in
                // the outgoing table.
                cells << QList<QWidget*>{cell(siteName(jsonText(jv(s, "fromSiteId")))),
                                         cell(amount(s)),
                                         cell(reason(s)),
                                         hrow({settlementBadge(status)}),
                                         named(cell(date), QStringLiteral("settlementDate")),
                                         action};
            }
            QWidget* table = webTable(QString(), {2, 2, 3, 2, 2, 2},
                                      {QStringLiteral("From Site"), QStringLiteral("Amount"),
                                       QStringLiteral("Reason"), QStringLiteral("Status"),
                                       QStringLiteral("Date"), QStringLiteral("Actions")},
                                      cells);
            // Both tables carry the same object name, which stays unambiguous because a draw
            // creates just one of them.
            table->setObjectName(QStringLiteral("settlementTable"));
            _root->addWidget(table);
        }
    } else {
        _root->addWidget(heading(QStringLiteral("Money This Site Owes")));
        if (outgoing.isEmpty()) {
            _root->addWidget(named(center(QStringLiteral("No outgoing settlements")),
                                   QStringLiteral("settlementNone")));
        } else {
            // The outgoing side is read-only: five columns with no actions, so the status is moved
            // on from the incoming list.
            QList<QList<QWidget*>> cells;
            for (const Json& s : outgoing)
                cells << QList<QWidget*>{
                    cell(siteName(jsonText(jv(s, "toSiteId")))), cell(amount(s)), cell(reason(s)),
                    hrow({settlementBadge(js(s, "status"))}), cell(jd(jv(s, "createdAt")))};
            QWidget* table = webTable(QString(), {2, 2, 3, 2, 2},
                                      {
                                          QStringLiteral("To Site"),
                                          QStringLiteral("Amount"),
                                          QStringLiteral("Reason"),
                                          QStringLiteral("Status"),
                                          QStringLiteral("Created"),
                                      },
                                      cells);
            table->setObjectName(QStringLiteral("settlementTable"));
            _root->addWidget(table);
        }
    }
    _root->addStretch();
}
