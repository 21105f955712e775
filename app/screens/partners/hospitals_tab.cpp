/*
 * Shows one hospital at a time with its departments and linked units, as the network service
 * reports them. The constructor draws a loading text and starts _init, which fetches the hospital
 * list, selects the first entry and hands over to _loadOne for that hospital's details; choose
 * comes back to _loadOne for another pick. The widgets are not the state: a step changes
 * hospitals, selected, overview or error and then calls _rebuild, which draws the column anew from
 * those fields. After a wait the code checks that the tab still exists before it touches them.
 */
#include "screens/partners/hospitals_tab.h"

#include "api/desktop_api.h"
#include "kit/layouts.h"
#include "screens/partners/partner_ui.h"

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace partners {

namespace {
// The trading name wins; the legal entity name is used only when there is no trading name.
QString nameOf(const Json& p) {
    return js(p, "tradingName").isEmpty() ? js(p, "legalEntityName") : js(p, "tradingName");
}
} // namespace

QString unitTypeLabel(const QString& providerType) {
    if (providerType == QLatin1String("AMBULANCE_SERVICE"))
        return QStringLiteral("Ambulance service (no dispatch or arrival times)");
    return NetKit::friendly(Json(providerType.toStdString()));
}

HospitalsTab::HospitalsTab(DesktopApi& api, QWidget* parent) : QWidget(parent), _api(api) {
    setObjectName(QStringLiteral("hospitalsTab"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _rebuild();
    _init();
}

QCoro::Task<> HospitalsTab::_init() {
    // The pointer turns null when the widget is destroyed, which is how the coroutine learns after
    // a wait that its members are gone.
    QPointer<HospitalsTab> self(this);
    try {
        const QByteArray bytes =
            co_await _api.sendBytes(QStringLiteral("/api/network/providers?type=HOSPITAL"));
        if (!self)
            co_return;
        const Json reply = jsonDecodeBytes(bytes);
        // The list may come wrapped in an object under "providers" or as the bare reply.
        hospitals = jl(reply.is_object() ? jv(reply, "providers") : reply);
        if (!hospitals->isEmpty())
            selected = jsonText(jv(hospitals->first(), "id"));
        // Drawn before the overview is asked for, so the picker is already there while the details
        // load.
        _rebuild();
    } catch (...) {
        if (!self)
            co_return;
        error = err(std::current_exception());
        // An empty list, not an unset one: without a value _rebuild would stop at "Loading…" and
        // never reach the error text.
        hospitals = JsonList();
        _rebuild();
        co_return;
    }
    if (!selected.isEmpty())
        co_await _loadOne();
}

QCoro::Task<> HospitalsTab::_loadOne() {
    QPointer<HospitalsTab> self(this);
    // Numbers the request. If hospital A is load 1 and B is load 2, A's late reply finds mine 1
    // against _loads 2 and is dropped, so it cannot replace B's details.
    const int mine = ++_loads;
    // Cleared before the redraw, so the previous hospital's details do not stand under the new
    // choice while its reply is awaited.
    overview.reset();
    error.reset();
    _rebuild();
    const QString path = QStringLiteral("/api/network/institutions/") + pathSegment(selected) +
                         QStringLiteral("/overview");
    try {
        const Json reply = co_await call(QStringLiteral("GET"), path);
        if (!self || mine != _loads)
            co_return;
        overview = reply;
    } catch (...) {
        if (!self || mine != _loads)
            co_return;
        error = err(std::current_exception());
    }
    _rebuild();
}

// An empty id keeps the current selection, and the call then simply loads that hospital again.
void HospitalsTab::choose(const QString& id) {
    if (!id.isEmpty())
        selected = id;
    _loadOne();
}

void HospitalsTab::_rebuild() {
    clearLayout(_column);
    if (!hospitals) {
        _column->addWidget(center(QStringLiteral("Loading…")));
        _column->addStretch(1);
        return;
    }
    QList<QWidget*> items;
    if (!hospitals->isEmpty()) {
        Options choices;
        for (const Json& h : *hospitals)
            choices << qMakePair(jsonText(jv(h, "id")), nameOf(h));
        QComboBox* pick = dd(selected, choices, [this](QString v) { choose(v); });
        pick->setObjectName(QStringLiteral("hospitalChoice"));
        items << pick;
    }
    if (error)
        items << errText(error);
    // Shown only without an error, because a failed load also leaves the list empty and would
    // otherwise read as a network without hospitals.
    if (hospitals->isEmpty() && !error)
        items << grey(QStringLiteral("No hospital providers yet."), QStringLiteral("noHospitals"));
    if (!selected.isEmpty() && !overview && !error)
        items << center(QStringLiteral("Loading…"));
    if (overview) {
        const Json& h = jv(*overview, "hospital");
        items << row({strong(js(h, "name"), 15, QStringLiteral("hospitalName")),
                      nbadge(jv(h, "networkStatus"))});
        const JsonList departments = jl(jv(*overview, "departments"));
        items << strong(QStringLiteral("Departments (%1)").arg(departments.size()), 14,
                        QStringLiteral("departmentsHeading"));
        if (departments.isEmpty()) {
            // An empty department list has two explanations; the linked organisation's id decides
            // which one is shown.
            items << grey(js(h, "linkedOrganizationId").isEmpty()
                              ? QStringLiteral("This hospital is not linked to an organisation, "
                                               "so departments are not shown.")
                              : QStringLiteral("No departments set up."),
                          QStringLiteral("noDepartments"));
        } else {
            QList<QWidget*> badges;
            for (const Json& d : departments)
                badges << webBadge(js(d, "name"));
            items << wrap(badges);
        }
        items << _units(QStringLiteral("Hospital-owned units"),
                        QStringLiteral("Run by this hospital."), jv(*overview, "hospitalOwned"));
        items << _units(QStringLiteral("Independent affiliates"),
                        QStringLiteral("Separate businesses that work with this hospital."),
                        jv(*overview, "independentAffiliated"));
    }
    QWidget* card = section(QStringLiteral("Hospitals and linked services"), {column(items, 8)},
                            QStringLiteral("Link a listing to its hospital from the Partner "
                                           "Providers screen."));
    _column->addWidget(card);
    _column->addStretch(1);
}

QWidget* HospitalsTab::_units(const QString& title, const QString& subtitle, const Json& units) {
    const JsonList list = jl(units);
    QList<QWidget*> items = {strong(title + QStringLiteral(" (%1)").arg(list.size()), 14),
                             grey(subtitle)};
    if (list.isEmpty())
        items << grey(QStringLiteral("None linked."));
    for (const Json& u : list) {
        // Each part on one line; the row wraps between them.
        auto part = [](QLabel* l) {
            l->setWordWrap(false);
            return l;
        };
        QList<QWidget*> parts = {part(lbl(js(u, "name"))),
                                 part(grey(unitTypeLabel(js(u, "providerType"))))};
        if (!js(u, "locationName").isEmpty())
            parts << part(grey(QStringLiteral("· ") + js(u, "locationName")));
        parts << nbadge(jv(u, "networkStatus"))
              << part(grey(QString::number(static_cast<qint64>(jn(jv(u, "referralsReceived")))) +
                           QStringLiteral(" referral(s) received")));
        items << wrap(parts);
    }
    return column(items, 4);
}

} // namespace partners
