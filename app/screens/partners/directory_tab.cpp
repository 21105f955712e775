/*
 * Shows a network's service directory as two switchable views: a paged, filtered list of provider
 * offerings and an editable master catalogue. Data takes one path: _load() asks the server for the
 * current view's records, keeps them in rows, total, next and error, and _rebuildBody() draws
 * whatever those fields hold. Label lists and filter choices arrive separately and redraw the
 * whole tab. Approving, editing, switching or publishing sends a request through the kit and, on
 * success, runs _load() again instead of patching rows. Coroutines here can outlive the widget, so
 * they check a QPointer after waiting before they touch members.
 */
#include "screens/partners/directory_tab.h"

#include "api/desktop_api.h"
#include "kit/layouts.h"
#include "screens/partners/partner_ui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace partners {

namespace {

// Selection, filter values, request paths and object names take their ids from here, so an id has
// the same text form wherever it is compared or sent.
QString idText(const Json& record) {
    return jsonText(jv(record, "id"));
}

// Prefers the provider's own name for the service and falls back to serviceName. The result is
// empty when both are.
QString offeringName(const Json& r) {
    const QString own = js(r, "providerServiceName");
    return own.isEmpty() ? js(r, "serviceName") : own;
}

// Takes the first non-empty field in list order, so a trading name wins over a legal one. With
// none of the three filled in, the label is empty.
QString providerLabel(const Json& p) {
    for (const char* k : {"tradingName", "legalEntityName", "name"})
        if (!js(p, k).isEmpty())
            return js(p, k);
    return {};
}

// Builds dropdown entries as value and text pairs. The raw code stays the value while the user
// reads the friendly form, and the first entry pairs an empty value with the "all" text.
Options friendlyOptions(const QString& all, const QStringList& codes) {
    Options out = {{QString(), all}};
    for (const QString& c : codes)
        out << qMakePair(c, NetKit::friendly(Json(c.toStdString())));
    return out;
}

// Makes one list row. The eight cells must stay in the order of the column titles and widths given
// to the ListView in _rebuildBody(), since they are matched by position only.
QList<TableCell> offeringCells(const Json& r) {
    QString status = NetKit::friendly(jv(r, "status"));
    const Theme::BadgeColors colors = NetKit::nbadgeColors(jv(r, "status"));
    if (jv(r, "hasPendingChanges") == Json(true))
        status += QStringLiteral(" · changes pending");
    // Three outcomes: a null acceptsRequests leaves the cell blank, true reads "Online booking",
    // and anything else reads "No online booking".
    QString booking;
    if (!jv(r, "acceptsRequests").is_null())
        booking = jv(r, "acceptsRequests") == Json(true) ? QStringLiteral("Online booking")
                                                         : QStringLiteral("No online booking");
    TableCell eligibility;
    const Json& e = jv(r, "eligibility");
    // No eligibility object, or an empty one, leaves the cell blank instead of claiming
    // "Ineligible". With a filled object, only a literal true counts as eligible.
    if (e.is_object() && !e.empty()) {
        if (jv(e, "eligible") == Json(true)) {
            eligibility.text = QStringLiteral("Eligible");
            eligibility.color = QColor(0x15, 0x80, 0x3D);
        } else {
            // Reasons are joined behind the word, for example "Ineligible: Provider suspended,
            // Agreement expired". With no reasons the colon is dropped too.
            QStringList reasons;
            for (const Json& reason : jl(jv(e, "reasons")))
                reasons << eligibilityReason(reason);
            eligibility.text =
                QStringLiteral("Ineligible") +
                (reasons.isEmpty() ? QString()
                                   : QStringLiteral(": ") + reasons.join(QStringLiteral(", ")));
            eligibility.color = QColor(0xDC, 0x26, 0x26);
        }
    }
    const QString category = NetKit::friendly(jv(r, "serviceCategory"));
    return {TableCell{offeringName(r) +
                          (category.isEmpty() ? QString() : QStringLiteral(" · ") + category),
                      std::nullopt, true, std::nullopt},
            TableCell{js(r, "providerName")},
            TableCell{js(r, "locationName")},
            TableCell{status, BadgeOptions{colors.background, colors.text, true}},
            TableCell{offeringPrice(r)},
            TableCell{_turn(r)},
            TableCell{booking},
            eligibility};
}

} // namespace

// Joins the value and its lower-cased friendly unit with a space. A null value and a zero both
// read "Not set", so a zero estimate is never shown as a duration.
QString _turn(const Json& r) {
    const Json& v = jv(r, "estimatedTurnaroundValue");
    // Zero is tested twice: the text test catches a zero sent as the string "0", the numeric one a
    // number that equals zero however it is printed.
    if (v.is_null() || jsonText(v) == QLatin1String("0") || (v.is_number() && v == Json(0)))
        return QStringLiteral("Not set");
    return jsonText(v) + QLatin1Char(' ') +
           NetKit::friendly(jv(r, "estimatedTurnaroundUnit")).toLower();
}

// Only a null price reads "Not set"; unlike the turnaround, a price of 0 is formatted as an
// amount. Trimming removes the trailing space left when the record has no currency.
QString offeringPrice(const Json& r) {
    const Json& price = jv(r, "cashPrice");
    if (price.is_null())
        return QStringLiteral("Not set");
    return (jfmt(jn(price)) + QLatin1Char(' ') + js(r, "currency")).trimmed();
}

// Looks the reason's code up in a fixed table, so AGREEMENT_REQUIRED becomes "Agreement required".
// A code that is not in the table is returned as it came, which keeps new server codes visible.
QString eligibilityReason(const Json& reason) {
    static const QList<QPair<const char*, const char*>> texts = {
        {"PROVIDER_INELIGIBLE", "Provider ineligible"},
        {"PROVIDER_SUSPENDED", "Provider suspended"},
        {"FACILITY_LICENCE_EXPIRED", "Facility licence expired"},
        {"AGREEMENT_REQUIRED", "Agreement required"},
        {"AGREEMENT_EXPIRED", "Agreement expired"},
        {"SERVICE_INACTIVE", "Service not active"},
        {"LOCATION_INACTIVE", "Location inactive"}};
    const QString code = js(reason, "code");
    for (const auto& [c, text] : texts)
        if (code == QLatin1String(c))
            return QString::fromUtf8(text);
    return code;
}

// Returns pairs of action key and button text, in display order. The key is more than a label:
// decideOffering() puts it at the end of the request path, and _rebuildActions() uses it in the
// button's object name. "edit" is the exception, handled by a dialog of its own, and is offered
// whatever the status.
QList<QPair<QString, QString>> offeringActions(const Json& r) {
    const QString status = js(r, "status");
    const bool pending = jv(r, "hasPendingChanges") == Json(true);
    QList<QPair<QString, QString>> out;
    // Pending changes call for a decision even on a live offering. An ACTIVE record with
    // hasPendingChanges gets Approve changes, Reject, Deactivate and Edit; a PENDING_APPROVAL one
    // without them gets Approve, Reject and Edit.
    if (status == QLatin1String("PENDING_APPROVAL") || pending) {
        out << qMakePair(QStringLiteral("approve"),
                         pending ? QStringLiteral("Approve changes") : QStringLiteral("Approve"));
        out << qMakePair(QStringLiteral("reject"), QStringLiteral("Reject"));
    }
    if (status == QLatin1String("DRAFT") || status == QLatin1String("INACTIVE") ||
        status == QLatin1String("REJECTED"))
        out << qMakePair(QStringLiteral("activate"), QStringLiteral("Activate"));
    if (status == QLatin1String("ACTIVE"))
        out << qMakePair(QStringLiteral("deactivate"), QStringLiteral("Deactivate"));
    out << qMakePair(QStringLiteral("edit"), QStringLiteral("Edit"));
    return out;
}

// Accepts the catalogue reply either as a bare array or as an object that wraps the records. Both
// _loadOptions() and _load() read it through here.
JsonList catalogueEntries(const Json& reply) {
    return reply.is_array() ? jl(reply) : rows(reply);
}

// Draws first and fetches afterwards. _rebuild() creates the layouts that the later redraws fill,
// and the three loads are started without being awaited, so they may finish in any order; each
// redraws what it affects.
ServiceDirectoryTab::ServiceDirectoryTab(DesktopApi& api, QWidget* parent)
    : QWidget(parent), _api(api) {
    setObjectName(QStringLiteral("serviceDirectoryTab"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _rebuild();
    _takeLabels();
    _load();
    _loadOptions();
}

// Looks up one code list in the loaded labels. labels is dereferenced without a check, and the
// filter bar asks for lists before _takeLabels() has finished, so labels must hold something from
// construction on.
QStringList ServiceDirectoryTab::_list(const QString& key) const {
    return partners::_list(*labels, key);
}

// Redraws the whole tab and not just the body, because the filter dropdowns take their entries
// from these labels.
QCoro::Task<> ServiceDirectoryTab::_takeLabels() {
    QPointer<ServiceDirectoryTab> self(this);
    const NetLabels loaded = co_await loadNetLabels();
    if (!self || !loaded)
        co_return; // a failed load leaves the codes raw and the lists empty
    labels = loaded;
    _rebuild();
}

// Fetches the entries of the service and provider dropdowns. Each request has its own try block,
// so a failure of the first still lets the second run, and a single _rebuild() at the end shows
// whatever arrived.
QCoro::Task<> ServiceDirectoryTab::_loadOptions() {
    QPointer<ServiceDirectoryTab> self(this);
    try {
        const QByteArray bytes =
            co_await _api.sendBytes(NetScope::q(QStringLiteral("/api/network/service-catalog")));
        if (!self)
            co_return;
        catalogue = catalogueEntries(jsonDecodeBytes(bytes));
    } catch (...) {
        // the service filter then offers "All services" alone
    }
    if (!self)
        co_return;
    try {
        const QByteArray bytes =
            co_await _api.sendBytes(NetScope::q(QStringLiteral("/api/network/providers")));
        if (!self)
            co_return;
        // The providers may come inside an object under "providers" or as the reply itself.
        const Json reply = jsonDecodeBytes(bytes);
        providers = jl(reply.is_object() ? jv(reply, "providers") : reply);
    } catch (...) {
        // the provider filter then offers "All providers" alone
    }
    if (self)
        _rebuild();
}

// Offerings come a page at a time with their total; "Show more" adds the next page.
constexpr int kOfferingPage = 200;

// Gives the request path for the current view and filters. If query() returns "status=ACTIVE", the
// offerings path ends in "?status=ACTIVE&limit=200"; with an empty query it ends in "?limit=200".
// A parameter is present either way, which lets _more() append "&after=".
QString ServiceDirectoryTab::_path() const {
    if (view != QLatin1String("offerings"))
        return QStringLiteral("/api/network/service-catalog?q=") + queryValue(catalogSearch);
    const QString q = query();
    return QStringLiteral("/api/network/provider-services?") + (q.isEmpty() ? QString() : q + '&') +
           QStringLiteral("limit=") + QString::number(kOfferingPage);
}

// Replaces the records with the first page for the current view. The view and path are read before
// the wait, so the reply is decoded for the view that asked for it.
QCoro::Task<> ServiceDirectoryTab::_load() {
    QPointer<ServiceDirectoryTab> self(this);
    // Each load takes a new number, and a reply is used only if its number is still the latest. If
    // two quick filter edits start loads 5 and 6 and the reply to 5 comes last, 5 no longer equals
    // _ticket and is dropped, so old results can't overwrite newer ones.
    const quint64 mine = ++_ticket;
    const bool offerings = view == QLatin1String("offerings");
    const QString path = _path();
    try {
        const QByteArray bytes = co_await _api.sendBytes(NetScope::q(path));
        // self must be tested first: _ticket is a member, and reading it after the widget has gone
        // would touch freed memory.
        if (!self || mine != _ticket)
            co_return;
        const Json reply = jsonDecodeBytes(bytes);
        if (offerings) {
            rows = jl(jv(reply, "data"));
            total = static_cast<qint64>(jn(jv(reply, "total")));
            next = js(reply, "next");
        } else {
            rows = catalogueEntries(reply);
        }
        error.reset();
    } catch (...) {
        if (!self || mine != _ticket)
            co_return;
        // An empty list, not an unset one. Unset rows mean "still loading" to _rebuildBody(),
        // which would then show "Loading…" beneath the error for good.
        rows = JsonList{};
        total = 0;
        next.clear();
        error = err(std::current_exception());
    }
    _rebuildBody();
}

// Appends the page after the cursor in next. It does nothing without a cursor, before the first
// page is in, or in the catalogue view, which is not paged. It reads _ticket without raising it,
// so fetching another page does not cancel a running load.
QCoro::Task<> ServiceDirectoryTab::_more() {
    if (next.isEmpty() || !rows || view != QLatin1String("offerings"))
        co_return;
    QPointer<ServiceDirectoryTab> self(this);
    const quint64 mine = _ticket; // a newer load drops this page
    const QString path = _path() + QStringLiteral("&after=") + queryValue(next);
    try {
        const QByteArray bytes = co_await _api.sendBytes(NetScope::q(path));
        if (!self || mine != _ticket || !rows)
            co_return;
        const Json reply = jsonDecodeBytes(bytes);
        *rows += jl(jv(reply, "data"));
        total = static_cast<qint64>(jn(jv(reply, "total")));
        next = js(reply, "next");
    } catch (...) {
        if (!self || mine != _ticket)
            co_return;
        // Unlike a failed _load(), this keeps the rows and the cursor, so the list stays on screen
        // with the error above it and "Show more" can be pressed again.
        error = err(std::current_exception());
    }
    _rebuildBody();
}

// view must change before _load(), because _path() reads it. Dropping rows before the redraw gives
// "Loading…" in the meantime; otherwise the old view's records would be drawn with the new view's
// columns.
void ServiceDirectoryTab::setView(const QString& next) {
    view = next;
    rows.reset();
    _rebuild();
    _load();
}

// Reloads without calling _rebuild(), so the field being typed in is not replaced under the user.
// The old rows stay visible until the reply arrives.
void ServiceDirectoryTab::setOfferingFilter(const QString& key, const QString& value) {
    setFilter(filters, key, value);
    _load();
}

// Redraws only the action bar. The list that reported the tap is left standing while its own
// handler runs.
void ServiceDirectoryTab::select(const QString& id) {
    selectedId = id;
    _rebuildActions();
}

// Builds the tab from nothing: view buttons, then the filters or the catalogue tools, then an
// empty body that _rebuildBody() fills. It can run at any time, since the records and filter
// choices live in members and not in the widgets.
void ServiceDirectoryTab::_rebuild() {
    clearLayout(_column);
    // Both point into the content just cleared, so they are reset before anything can follow them.
    // _body is given its new layout further down, before _rebuildBody() uses it.
    _actions = nullptr;
    _table = nullptr;
    const bool offerings = view == QLatin1String("offerings");
    auto* toOfferings = btn(
        QStringLiteral("Provider offerings"), [this] { setView(QStringLiteral("offerings")); },
        BtnOptions{offerings});
    toOfferings->setObjectName(QStringLiteral("viewOfferings"));
    auto* toCatalog = btn(
        QStringLiteral("Master catalogue"), [this] { setView(QStringLiteral("catalog")); },
        BtnOptions{!offerings});
    toCatalog->setObjectName(QStringLiteral("viewCatalog"));
    _column->addWidget(row({toOfferings, toCatalog}));
    if (offerings) {
        _column->addWidget(_offeringFilters());
    } else {
        auto* field =
            tf(search, TfOptions{QStringLiteral("Search services"), 1, false, [this](QString text) {
                                     catalogSearch = text;
                                     _load();
                                 }});
        field->setObjectName(QStringLiteral("catalogSearch"));
        auto* publish = btn(QStringLiteral("Publish my Service Catalog"), [this] { _publish(); });
        publish->setObjectName(QStringLiteral("publishCatalog"));
        auto* create = btn(
            QStringLiteral("New service"), [this] { _editCatalog(std::nullopt); },
            BtnOptions{true, false, std::nullopt, QStringLiteral("list-add")});
        create->setObjectName(QStringLiteral("newCatalogService"));
        _column->addWidget(row({field, publish, create}));
    }
    auto* body = new QWidget;
    _body = new QVBoxLayout(body);
    _body->setContentsMargins(0, 0, 0, 0);
    _column->addWidget(body, 1);
    _rebuildBody();
}

// Builds the filter bar. Each control is tied to one filter key, which names the widget and is
// passed to setOfferingFilter() on a change. Dropdowns start from the stored filter value, so a
// choice survives the redraws that follow late labels or options.
QWidget* ServiceDirectoryTab::_offeringFilters() {
    const auto text = [this](TextController& c, const QString& key, const QString& hint,
                             bool number) {
        // The inner handler copies key because it runs long after this helper and its reference
        // parameter are gone.
        auto* w = tf(
            c, TfOptions{hint, 1, number, [this, key](QString t) { setOfferingFilter(key, t); }});
        w->setObjectName(QStringLiteral("filter_") + key);
        return w;
    };
    const auto drop = [this](const QString& key, const Options& options) {
        auto* w = dd(filterValue(filters, key), options,
                     [this, key](QString v) { setOfferingFilter(key, v); });
        w->setObjectName(QStringLiteral("filter_") + key);
        return w;
    };
    Options services = {{QString(), QStringLiteral("All services")}};
    for (const Json& c : catalogue)
        services << qMakePair(idText(c), js(c, "serviceName").isEmpty() ? js(c, "name")
                                                                        : js(c, "serviceName"));
    Options provs = {{QString(), QStringLiteral("All providers")}};
    for (const Json& p : providers)
        provs << qMakePair(idText(p), providerLabel(p));
    const Options eligibility = {{QString(), QStringLiteral("Any eligibility")},
                                 {QStringLiteral("ELIGIBLE"), QStringLiteral("Eligible")},
                                 {QStringLiteral("INELIGIBLE"), QStringLiteral("Ineligible")}};
    return wrap({text(search, QStringLiteral("q"), QStringLiteral("Search"), false),
                 drop(QStringLiteral("serviceId"), services),
                 drop(QStringLiteral("category"),
                      friendlyOptions(QStringLiteral("All categories"),
                                      _list(QStringLiteral("serviceCategories")))),
                 text(specialty, QStringLiteral("specialty"), QStringLiteral("Specialty"), false),
                 drop(QStringLiteral("providerId"), provs),
                 drop(QStringLiteral("providerType"),
                      friendlyOptions(QStringLiteral("All provider types"), providerTypes())),
                 text(place, QStringLiteral("location"), QStringLiteral("Location / city"), false),
                 drop(QStringLiteral("availability"),
                      friendlyOptions(QStringLiteral("Any availability"),
                                      _list(QStringLiteral("availability")))),
                 text(maxPrice, QStringLiteral("maxPrice"), QStringLiteral("Max price"), true),
                 drop(QStringLiteral("eligibility"), eligibility),
                 drop(QStringLiteral("status"),
                      friendlyOptions(QStringLiteral("Any status"),
                                      _list(QStringLiteral("providerServiceStatuses"))))});
}

// Draws the state of the fields. An error goes on top and does not end the drawing; below it comes
// "Loading…" for unset rows, the catalogue table, an empty-list note or the offerings list.
void ServiceDirectoryTab::_rebuildBody() {
    if (!_body)
        return;
    clearLayout(_body);
    _actions = nullptr;
    _table = nullptr;
    if (error)
        _body->addWidget(errText(error));
    if (!rows) {
        _body->addWidget(center(QStringLiteral("Loading…")));
        _body->addStretch(1);
        return;
    }
    if (view != QLatin1String("offerings")) {
        _body->addWidget(_catalogTable());
        _body->addStretch(1);
        return;
    }
    if (rows->isEmpty()) {
        _body->addWidget(grey(QStringLiteral("No services found."), QStringLiteral("noOfferings")));
        _body->addStretch(1);
        return;
    }
    // The rows are painted by the kit's list view; a tapped row's decisions stand above it.
    auto* bar = new QWidget;
    // Stays null in the loading, catalogue and empty states, which is how _rebuildActions() knows
    // there is no bar to fill.
    _actions = new QVBoxLayout(bar);
    _actions->setContentsMargins(0, 0, 0, 0);
    _body->addWidget(bar);
    _table = new ListView(TableColumns{{QStringLiteral("Service"), QStringLiteral("Provider"),
                                        QStringLiteral("Location"), QStringLiteral("Status"),
                                        QStringLiteral("Price"), QStringLiteral("Est. turnaround"),
                                        QStringLiteral("Booking"), QStringLiteral("Eligibility")},
                                       {3, 3, 2, 2, 2, 2, 2, 3}},
                          offeringCells, QStringLiteral("No services found."));
    _table->setObjectName(QStringLiteral("offeringList"));
    _table->setGrowsWithRows(true);
    _table->onTap = [this](int, const Json& record) { select(idText(record)); };
    _table->setRecords(*rows);
    _body->addWidget(_table);
    // The total is raised to at least the number of rows shown. 200 rows of 450 read "Showing 200
    // of 450 services", while a reply with 5 rows and a total of 0 reads "5 of 5" and not "5 of
    // 0".
    QList<QWidget*> count{grey(QStringLiteral("Showing %1 of %2 services")
                                   .arg(rows->size())
                                   .arg(std::max<qint64>(total, rows->size())),
                               QStringLiteral("offeringCount"))};
    if (!next.isEmpty()) {
        auto* more = btn(QStringLiteral("Show more"), [this] { _more(); });
        more->setObjectName(QStringLiteral("moreOfferings"));
        count << more;
    }
    _body->addWidget(row(count));
    _body->addWidget(grey(QStringLiteral("\u201cEst. turnaround\u201d is the provider's estimate. "
                                         "It is not a contracted SLA; contracted service levels "
                                         "live in the provider's service-level agreement.")));
    _rebuildActions();
}

// Fills the bar above the list for the selected record. The selection is kept as an id and looked
// up again each time, so it survives a reload and picks up the record's new status; if the record
// is no longer among the loaded rows, the hint comes back.
void ServiceDirectoryTab::_rebuildActions() {
    if (!_actions)
        return;
    clearLayout(_actions);
    std::optional<Json> chosen;
    if (rows)
        for (const Json& r : *rows)
            if (idText(r) == selectedId)
                chosen = r;
    if (!chosen) {
        _actions->addWidget(grey(QStringLiteral("Choose a service to approve, reject, activate, "
                                                "deactivate or edit it.")));
        return;
    }
    // The button handlers hold their own copy of the record, since rows may be replaced before one
    // is pressed.
    const Json r = *chosen;
    QList<QWidget*> items{
        strong(offeringName(r) + QStringLiteral(" · ") + js(r, "providerName"), 13)};
    for (const auto& [action, text] : offeringActions(r)) {
        // A named copy of the key gives the handler a plain variable to capture in place of a
        // structured binding.
        const QString a = action;
        auto* b = btn(
            text,
            [this, r, a] {
                if (a == QLatin1String("edit"))
                    _editOffering(r);
                else
                    _decide(r, a);
            },
            BtnOptions{a == QLatin1String("approve")});
        b->setObjectName(a + QLatin1Char('_') + idText(r));
        items << b;
    }
    _actions->addWidget(box({wrap(items)}, QStringLiteral("offeringActions")));
}

// Builds the catalogue table. The caller must have checked that rows is set, as it is dereferenced
// at once; an empty list gives a note in place of the table.
QWidget* ServiceDirectoryTab::_catalogTable() {
    if (rows->isEmpty())
        return grey(QStringLiteral("No services in the catalogue yet."),
                    QStringLiteral("noCatalogue"));
    QList<CellRow> cells;
    for (const Json& e : *rows) {
        auto* on = tick(QString(), jv(e, "active") == Json(true),
                        QStringLiteral("catalogActive_") + idText(e));
        // clicked comes from user action and not from setChecked(), so setting the box from code
        // sends no request.
        connect(on, &QCheckBox::clicked, this, [this, e](bool) { _switch(e); });
        auto* edit = btn(QStringLiteral("Edit"), [this, e] { _editCatalog(e); });
        edit->setObjectName(QStringLiteral("catalogEdit_") + idText(e));
        cells << CellRow{cell(js(e, "serviceCode")),
                         cell(js(e, "serviceName")),
                         cell(friendly(jv(e, "serviceType"))),
                         cell(friendly(jv(e, "serviceCategory"))),
                         cell(QString::number(static_cast<qint64>(jn(jv(e, "offeringCount"))))),
                         on,
                         edit};
    }
    return table({QStringLiteral("Code"), QStringLiteral("Name"), QStringLiteral("Type"),
                  QStringLiteral("Category"), QStringLiteral("Offered by"),
                  QStringLiteral("Active"), QString()},
                 cells, {2, 4, 3, 3, 2, 1, 1});
}

// Sends one decision about an offering, first asking for a reason if it is a rejection. The result
// is true when the caller should reload. The record and action are taken by value so that they
// live in the coroutine's frame; the button handler that supplied them may be gone before the
// reply comes.
QCoro::Task<bool> decideOffering(WebKit& screen, Json r, QString action) {
    const QString path = QStringLiteral("/api/network/provider-services/") +
                         pathSegment(idText(r)) + QLatin1Char('/') + action;
    // Forms the past tense from the last letter: "approve" gives "Service approved" and "reject"
    // gives "Service rejected". A new action key has to fit this pattern as well as the server's
    // path.
    const QString done =
        QStringLiteral("Service ") + action +
        (action.endsWith(QLatin1Char('e')) ? QStringLiteral("d") : QStringLiteral("ed"));
    WebKit* kit = &screen;
    if (action != QLatin1String("reject")) {
        Action send = [kit, path]() -> QCoro::Task<> {
            co_await kit->call(QStringLiteral("POST"), path, Json::object());
        };
        co_return co_await screen.run(send, done);
    }
    // Shared by the input, the button's enabled test and the request, so all three see the same
    // text for as long as one of them exists.
    auto reason = std::make_shared<TextController>();
    DialogBuilder content = [reason](std::function<void()> rebuild) -> QWidget* {
        auto* input =
            WebKit::tf(*reason, TfOptions{QString(), 2, false, [rebuild](QString) { rebuild(); }});
        input->setObjectName(QStringLiteral("rejectReason"));
        return column({WebKit::lbl(QStringLiteral("Reason for rejecting?")), input});
    };
    QPointer<QWidget> alive(screen.kitWidget()); // a reply may come after the view has gone
    Action send = [kit, alive, path, reason, done]() -> QCoro::Task<> {
        const Json body = {{"reason", reason->text().trimmed().toStdString()}};
        co_await kit->call(QStringLiteral("POST"), path, body);
        if (alive)
            kit->toast(done);
    };
    DialogOptions options;
    options.destructive = true;
    // This name and the object names above identify the dialog and its field from outside.
    options.name = QStringLiteral("rejectServiceDialog");
    // Under three characters the button stays disabled rather than doing nothing.
    options.enabled = [reason] { return reason->text().trimmed().size() >= 3; };
    co_return co_await screen.dialog(QStringLiteral("Reject service"), content,
                                     QStringLiteral("Reject"), send, options);
}

// Reloads after a decision that went through, because a new status also changes which actions the
// offering allows.
QCoro::Task<> ServiceDirectoryTab::_decide(Json r, QString action) {
    QPointer<ServiceDirectoryTab> self(this);
    const bool ok = co_await decideOffering(*this, r, action);
    if (ok && self)
        co_await _load();
}

// Flips a catalogue entry between active and inactive.
QCoro::Task<> ServiceDirectoryTab::_switch(Json e) {
    QPointer<ServiceDirectoryTab> self(this);
    const QString path = QStringLiteral("/api/network/service-catalog/") + pathSegment(idText(e));
    // The new value is the opposite of the stored one and is not read from the checkbox. An entry
    // whose active field is missing or null counts as inactive, so true is sent.
    const Json body = {{"active", jv(e, "active") != Json(true)}};
    Action send = [this, path, body]() -> QCoro::Task<> {
        co_await call(QStringLiteral("PATCH"), path, body);
    };
    const bool ok = co_await run(send, QStringLiteral("Updated"));
    if (!self)
        co_return;
    if (ok)
        co_await _load();
    else
        _rebuildBody(); // the switch shows the stored value again
}

// Opens the form for a new service when entry is empty, or for the given one otherwise. Both cases
// share the fields and differ in method, path and title.
QCoro::Task<> ServiceDirectoryTab::_editCatalog(std::optional<Json> entry) {
    QPointer<ServiceDirectoryTab> self(this);
    const Json e = entry.value_or(Json::object());
    struct Form {
        TextController code, name, specialty, description;
        QString type, category;
    };
    // Held by a shared pointer because the builder, the enabled test and the request all use it.
    // The builder can run again on each keystroke, so typed text and choices must live outside the
    // widgets it creates.
    auto f = std::make_shared<Form>();
    f->code.setText(js(e, "serviceCode"));
    f->name.setText(js(e, "serviceName"));
    f->specialty.setText(js(e, "specialty"));
    f->description.setText(js(e, "description"));
    // A new service, or an entry without a type or category, starts from these codes. They are
    // sent even if the label lists are empty and the dropdowns have nothing to offer.
    f->type =
        js(e, "serviceType").isEmpty() ? QStringLiteral("CONSULTATION") : js(e, "serviceType");
    f->category = js(e, "serviceCategory").isEmpty() ? QStringLiteral("GENERAL_MEDICINE")
                                                     : js(e, "serviceCategory");
    // Copied when the dialog opens, so labels that arrive while it is open do not change its
    // choices.
    const QStringList types = _list(QStringLiteral("serviceTypes"));
    const QStringList categories = _list(QStringLiteral("serviceCategories"));
    DialogBuilder content = [f, types, categories](std::function<void()> rebuild) -> QWidget* {
        const auto input = [rebuild](TextController& c, const QString& name) {
            auto* w = tf(c, TfOptions{QString(), 1, false, [rebuild](QString) { rebuild(); }});
            w->setObjectName(name);
            return w;
        };
        Options typeOptions, categoryOptions;
        for (const QString& t : types)
            typeOptions << qMakePair(t, friendly(Json(t.toStdString())));
        for (const QString& c : categories)
            categoryOptions << qMakePair(c, friendly(Json(c.toStdString())));
        auto* type = dd(f->type, typeOptions, [f](QString v) { f->type = v; });
        type->setObjectName(QStringLiteral("catalogType"));
        auto* category = dd(f->category, categoryOptions, [f](QString v) { f->category = v; });
        category->setObjectName(QStringLiteral("catalogCategory"));
        return column({lbl(QStringLiteral("Code")), input(f->code, QStringLiteral("catalogCode")),
                       lbl(QStringLiteral("Name")), input(f->name, QStringLiteral("catalogName")),
                       lbl(QStringLiteral("Type")), type, lbl(QStringLiteral("Category")), category,
                       lbl(QStringLiteral("Specialty")),
                       input(f->specialty, QStringLiteral("catalogSpecialty")),
                       lbl(QStringLiteral("Description")),
                       input(f->description, QStringLiteral("catalogDescription"))},
                      4);
    };
    const bool isNew = !entry.has_value();
    const QString path =
        isNew ? QStringLiteral("/api/network/service-catalog")
              : QStringLiteral("/api/network/service-catalog/") + pathSegment(idText(e));
    // Sent from the dialog's OK: a refusal leaves the dialog open with what was typed.
    Action send = [this, f, path, isNew]() -> QCoro::Task<> {
        QPointer<QWidget> alive(this);
        // An empty optional field is sent as an explicit null, not as an empty string and not left
        // out, so clearing a specialty during an edit is part of the request.
        const auto orNull = [](const QString& t) {
            return t.isEmpty() ? Json(nullptr) : Json(t.toStdString());
        };
        const Json body = {{"serviceCode", f->code.text().toStdString()},
                           {"serviceName", f->name.text().toStdString()},
                           {"serviceType", f->type.toStdString()},
                           {"serviceCategory", f->category.toStdString()},
                           {"specialty", orNull(f->specialty.text())},
                           {"description", orNull(f->description.text())}};
        const QString method = isNew ? QStringLiteral("POST") : QStringLiteral("PATCH");
        co_await call(method, path, body);
        if (alive)
            toast(QStringLiteral("Service saved"));
    };
    DialogOptions options;
    options.name = QStringLiteral("catalogDialog");
    // Code and name are the two required fields. Save stays disabled while either is empty.
    options.enabled = [f] { return !f->code.text().isEmpty() && !f->name.text().isEmpty(); };
    const QString title = isNew ? QStringLiteral("New service") : QStringLiteral("Edit service");
    const bool ok = co_await dialog(title, content, QStringLiteral("Save"), send, options);
    if (ok && self)
        co_await _load();
}

// Asks for confirmation, has the server import the hospital's own services, then reloads the
// catalogue.
QCoro::Task<> ServiceDirectoryTab::_publish() {
    QPointer<ServiceDirectoryTab> self(this);
    DialogBuilder content = [](std::function<void()>) -> QWidget* {
        return grey(QStringLiteral("Add every active service from this hospital's own Service "
                                   "Catalog to the network catalogue? Services already added are "
                                   "skipped."));
    };
    // Carries the count out of the request, which runs inside the dialog, to the code that
    // continues after it closes. It stays 0 until a reply has been read.
    auto imported = std::make_shared<qint64>(0);
    Action send = [this, imported]() -> QCoro::Task<> {
        const Json reply = co_await call(
            QStringLiteral("POST"), QStringLiteral("/api/network/service-catalog/import-internal"),
            Json::object());
        *imported = static_cast<qint64>(jn(jv(reply, "imported")));
    };
    DialogOptions options;
    options.name = QStringLiteral("publishCatalogDialog");
    const bool ok = co_await dialog(QStringLiteral("Publish my Service Catalog"), content,
                                    QStringLiteral("Publish"), send, options);
    if (!ok || !self)
        co_return;
    co_await _load();
    // The reload waits on the network as well, so the widget has to be checked a second time
    // before a message is shown on it.
    if (!self)
        co_return;
    toast(*imported > 0
              ? QString::number(*imported) + QStringLiteral(" services added to the network "
                                                            "catalogue")
              : QStringLiteral("Nothing new to add"));
    toast(QStringLiteral("Done"));
}

} // namespace partners
