/*
 * Draws the partner providers tab: a searchable list with summary tiles and panels, or the detail
 * of one provider, plus the dialog that registers a new one. Requests run as coroutines that store
 * their replies in members and then call _rebuild, which picks the screen from those members
 * through _phase. A list already on screen is refreshed in place, while a change of screen clears
 * the page and builds it anew. The chosen institution lives in the shared
 * NetScope::organizationId, which the tab clears when it opens and closes. A coroutine must check
 * its QPointer after a wait before it touches the tab again.
 */
#include "screens/partners/providers_tab.h"

#include "api/api_base.h"
#include "api/desktop_api.h"
#include "kit/layouts.h"
#include "kit/list_view.h"
#include "kit/web_ui.h"
#include "screens/partners/partner_panels.h"
#include "screens/partners/partner_ui.h"
#include "screens/partners/provider_detail.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace partners {

namespace {

QString idText(const Json& record) {
    return jsonText(jv(record, "id"));
}

// Falls back to the legal entity name when the trading name is empty, so a provider registered
// without one still has a title.
QString nameOf(const Json& provider) {
    const QString trading = js(provider, "tradingName");
    return trading.isEmpty() ? js(provider, "legalEntityName") : trading;
}

// Pairs each code with its label, in the order given. The code becomes the filter value, and the
// label is only what the user reads.
Options withLabels(const QStringList& codes, const std::function<QString(QString)>& label) {
    Options out;
    for (const QString& code : codes)
        out << qMakePair(code, label(code));
    return out;
}

// Wraps the code in Json because NetKit::friendly is used on record values elsewhere; this gives
// it the plain QString signature that withLabels expects.
QString friendlyOf(const QString& code) {
    return NetKit::friendly(Json(code.toStdString()));
}

// Builds one table row. The eight cells must stay in the order of the TableColumns headings and
// widths in _buildList, since they are matched by position.
QList<TableCell> providerCells(const Json& p) {
    QList<TableCell> cells;
    const QString trading = js(p, "tradingName");
    // The legal name is added as a note only when a trading name exists; otherwise nameOf already
    // shows the legal name and it would appear twice.
    cells << TableCell{.text = nameOf(p),
                       .bold = true,
                       .note = trading.isEmpty() ? QString() : js(p, "legalEntityName")};
    cells << TableCell{typeLabel(js(p, "providerType"))};
    const Json& primary = jv(p, "primaryLocation");
    QString where = QStringLiteral("None");
    if (primary.is_object()) {
        where = js(primary, "locationName") + QStringLiteral(", ") + js(primary, "cityOrDistrict");
        // The count includes the primary location, so the suffix is one less: 3 locations give
        // "Name, City +2", and 1 location gives no suffix.
        const qint64 count = static_cast<qint64>(jn(jv(p, "locationCount")));
        if (count > 1)
            where += QStringLiteral(" +") + QString::number(count - 1);
    }
    cells << TableCell{where};
    const Theme::BadgeColors colors = NetKit::nbadgeColors(jv(p, "networkStatus"));
    cells << TableCell{NetKit::friendly(jv(p, "networkStatus")),
                       BadgeOptions{colors.background, colors.text, true}};
    cells << TableCell{eligibilityLabel(jv(p, "eligibilityStatus")), BadgeOptions{}};
    const Json& required = jv(p, "requiredCredentials");
    // Shows how many of the required credentials are valid, for example 2 valid of 3 required as
    // "2/3 valid".
    cells << TableCell{jsonText(jv(required, "valid")) + QLatin1Char('/') +
                       jsonText(jv(required, "total")) + QStringLiteral(" valid")};
    const Json& expiry = jv(jv(p, "licenceExpiry"), "expiryDate");
    cells << TableCell{expiry.is_null() ? QStringLiteral("—") : day(expiry)};
    QStringList actions;
    // Each outstanding action becomes its own bulleted line in the one cell. Anything but an
    // array, or an empty array, ends up as "None".
    const Json& outstanding = jv(p, "outstandingActions");
    if (outstanding.is_array())
        for (const Json& a : outstanding)
            actions << QStringLiteral("• ") + jsonText(a);
    cells << TableCell{actions.isEmpty() ? QStringLiteral("None")
                                         : actions.join(QLatin1Char('\n'))};
    return cells;
}

// A provider waits for a decision when pendingStage has a text for its network status;
// _refreshList shows that same text beside the name.
bool isPending(const Json& p) {
    return !pendingStage(js(p, "networkStatus")).isEmpty();
}

} // namespace

// ---- The tab ----

ProvidersTab::ProvidersTab(DesktopApi& api, std::optional<QString> providerId, QWidget* parent)
    : QWidget(parent), _api(api) {
    setObjectName(QStringLiteral("ProvidersTab"));
    // The institution scope is shared beyond this object, so a choice left from an earlier tab
    // must not leak into the first requests made below.
    NetScope::organizationId.reset();
    // Must be set before _rebuild: with an id given, the first screen is already that provider's
    // detail and the list loads behind it.
    selected = providerId;
    // The network page around it scrolls: the tab only grows.
    _page = new QVBoxLayout(this);
    _page->setContentsMargins(0, 0, 0, 0);
    _rebuild();
    // Neither request waits for the other. Whichever reply comes first is drawn, and the second
    // one updates the page through its own _rebuild.
    _load();
    _loadCtx();
}

ProvidersTab::~ProvidersTab() {
    // Without this the institution picked here would still apply to scoped requests after the tab
    // is gone.
    NetScope::organizationId.reset();
}

// False until the context has arrived. Comparing with Json(true) also makes a missing, null or
// non-boolean value count as no permission.
bool ProvidersTab::canVerify() const {
    return context && jv(*context, "canVerify") == Json(true);
}

// The question mark is added only when some filter yields a query, so an unfiltered list asks for
// the bare path.
QString ProvidersTab::listPath() const {
    const QString query = filterQuery(filters);
    return QStringLiteral("/api/network/providers") +
           (query.isEmpty() ? QString() : QLatin1Char('?') + query);
}

// Fetches the list and then the summary counts, and stores them only if no newer load has begun.
// The task goes on after the caller drops it, hence the QPointer checks after each wait.
QCoro::Task<> ProvidersTab::_load() {
    QPointer<ProvidersTab> self(this);
    // For example, typing "a" starts load 5 and "ab" load 6. If the reply to 5 comes last, 5 no
    // longer equals _ticket, which is 6, and the newer list stays.
    const quint64 ticket = ++_ticket;
    // The path is fixed before the first wait, so the request matches the filters and institution
    // at the moment of the call even if they change meanwhile.
    const QString path = NetScope::q(listPath());
    try {
        const QByteArray bytes = co_await _api.sendBytes(path);
        if (!self)
            co_return; // the tab was closed while the list came
        const JsonList list = jl(jsonDecodeBytes(bytes));
        const Json counts =
            co_await call(QStringLiteral("GET"), QStringLiteral("/api/network/providers/summary"));
        // A reply to an earlier query (a keystroke, a filter, an institution) is dropped.
        if (!self || ticket != _ticket)
            co_return;
        // The list is held locally until the counts are there, so rows and tiles change together.
        // Clearing the error lets _phase leave the failed screen.
        providers = list;
        summary = counts;
        error.reset();
    } catch (...) {
        // A late failure of an old query must not replace the result of a newer one, so the same
        // test applies here as on success.
        if (!self || ticket != _ticket)
            co_return;
        // The rows of an earlier load are kept, but _phase looks at the error first, so the failed
        // screen is shown until a load succeeds.
        error = err(std::current_exception());
    }
    _rebuild();
}

// Fetches the caller's rights and the institutions on offer. On failure the context keeps its
// former value, which is empty if no request has succeeded yet.
QCoro::Task<> ProvidersTab::_loadCtx() {
    QPointer<ProvidersTab> self(this);
    try {
        const Json reply =
            co_await call(QStringLiteral("GET"), QStringLiteral("/api/network/provider-context"));
        if (!self)
            co_return;
        context = reply;
    } catch (...) {
        co_return; // the picker stays hidden and nothing may be verified
    }
    _rebuild();
}

// Every change sends a request at once, without a delay for typing; the ticket in _load sorts out
// the overlapping replies.
void ProvidersTab::_setF(const QString& key, const QString& value) {
    setFilter(filters, key, value);
    _load();
}

// Opens the detail of a provider, or returns to the list when given no id. Going back first draws
// the rows already held and then reloads them, since the detail may have changed the provider.
void ProvidersTab::select(const std::optional<QString>& id) {
    selected = id;
    _rebuild();
    if (!id)
        _load();
}

// An empty id means the caller's own institution and removes the scope. The scope must be set
// before the loads, because _load builds its path from it.
void ProvidersTab::chooseInstitution(const QString& id) {
    if (id.isEmpty())
        NetScope::organizationId.reset();
    else
        NetScope::organizationId = id;
    // Dropping the old rows and counts makes _phase report Loading, so one institution's providers
    // are not shown under another's name while the reply is awaited.
    providers.reset();
    summary.reset();
    selected.reset();
    _rebuild();
    _load();
    _loadCtx();
}

// The order is the priority: an open provider hides a failed or unfinished list load, and an error
// hides older rows. The list needs both the rows and the counts.
ProvidersTab::Phase ProvidersTab::_phase() const {
    if (selected)
        return Phase::Detail;
    if (error)
        return Phase::Failed;
    if (!providers || !summary)
        return Phase::Loading;
    return Phase::List;
}

// Brings the page in line with the members. It is called after each change of state, so it avoids
// rebuilding whatever can stay.
void ProvidersTab::_rebuild() {
    const Phase phase = _phase();
    // An open detail for the same provider is kept, because a list or context reply arriving
    // behind it would otherwise throw away what the user is doing there.
    if (phase == Phase::Detail && _detail && _detail->providerId == *selected) {
        _detail->setCanVerify(canVerify());
        return;
    }
    // Refreshing in place keeps the search fields alive, so typing is not interrupted each time a
    // reply to a keystroke arrives.
    if (phase == Phase::List && _shown == Phase::List && _list) {
        _refreshList();
        return;
    }
    clearLayout(_page);
    // The cleared widgets must not be reached through the old pointers, since the tests above and
    // _refreshList rely on them.
    _list = nullptr;
    _detail = nullptr;
    // No list has -1 rows, so the next _refreshList is sure to fill the new, empty readiness area.
    _readinessCount = -1;
    _shown = phase;
    switch (phase) {
    case Phase::Detail: {
        // The first callback closes the detail and returns to the list; the second reloads the
        // list data while this detail stays open.
        _detail = new ProviderDetail(
            _api, *selected, canVerify(), [this] { select(std::nullopt); }, [this] { _load(); });
        _page->addWidget(_detail);
        break;
    }
    case Phase::Failed: {
        _page->addWidget(errText(error));
        // The error is not cleared on the click, so this screen stays until the new attempt
        // succeeds, or is drawn again with the new error.
        auto* retry = btn(QStringLiteral("Retry"), [this] { _load(); });
        retry->setObjectName(QStringLiteral("retryLoad"));
        _page->addWidget(row({retry}));
        _page->addStretch(1);
        break;
    }
    case Phase::Loading:
        _page->addWidget(center(QStringLiteral("Loading…")));
        _page->addStretch(1);
        break;
    case Phase::List:
        // The frame must exist first, as _refreshList fills the layouts that _buildList creates.
        _buildList();
        _refreshList();
        break;
    }
}

// Returns null, and so no picker, unless the context has arrived, allows a choice and carries an
// array of institutions.
QWidget* ProvidersTab::_orgPicker() {
    if (!context || jv(*context, "canChooseOrganisation") != Json(true) ||
        !jv(*context, "organisations").is_array())
        return nullptr;
    const Json& own = jv(*context, "organization");
    // The caller's own institution has the empty id, which chooseInstitution turns into no scope.
    // It is skipped in the loop below so that it is not offered twice.
    Options choices{{QString(), js(own, "name") + QStringLiteral(" (my organisation)")}};
    for (const Json& org : jl(jv(*context, "organisations")))
        if (idText(org) != idText(own))
            choices << qMakePair(idText(org), js(org, "name"));
    auto* picker = dd(NetScope::organizationId.value_or(QString()), choices,
                      [this](QString id) { chooseInstitution(id); });
    picker->setObjectName(QStringLiteral("institutionPicker"));
    return row({grey(QStringLiteral("Institution  ")), picker});
}

// Builds the parts that stay while the list is shown: the head, the filters, the table and empty
// areas for the rest. What depends on loaded data is filled in by _refreshList.
void ProvidersTab::_buildList() {
    auto* pickerHost = new QWidget;
    _picker = new QVBoxLayout(pickerHost);
    _picker->setContentsMargins(0, 0, 0, 0);
    _page->addWidget(pickerHost);

    auto* intro = grey(QStringLiteral("Partner facilities (hospitals, clinics, laboratories…) in "
                                      "your network. These are organisations, separate from "
                                      "individual practitioners."));
    auto* reqButton = btn(QStringLiteral("Credential requirements"), [this] {
        // The flag is a member, so an open requirements editor comes back after the page has been
        // rebuilt, for example on return from a detail.
        requirementsShown = !requirementsShown;
        clearLayout(_requirements);
        if (requirementsShown)
            _requirements->addWidget(new RequirementsEditor(_api, [this] { _load(); }));
    });
    reqButton->setObjectName(QStringLiteral("toggleRequirements"));
    auto* addButton = btn(
        QStringLiteral("Add provider"), [this] { _add(); },
        BtnOptions{true, false, std::nullopt, QStringLiteral("add")});
    addButton->setObjectName(QStringLiteral("addProvider"));
    auto* head = new QWidget;
    auto* h = new QHBoxLayout(head);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(intro, 1);
    h->addWidget(reqButton);
    h->addWidget(addButton);
    _page->addWidget(head);

    // Adds an empty host to the page and returns its layout. The order of these calls is the order
    // on screen, and each area can be cleared without moving the others.
    const auto area = [this]() {
        auto* host = new QWidget;
        auto* v = new QVBoxLayout(host);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(8);
        _page->addWidget(host);
        return v;
    };
    _requirements = area();
    if (requirementsShown)
        _requirements->addWidget(new RequirementsEditor(_api, [this] { _load(); }));
    _tiles = area();
    _pending = area();
    _readiness = area();
    _review = new ReviewPanel(_api, canVerify(), [this] { _load(); });
    _page->addWidget(_review);

    auto* searchField = tf(search, TfOptions{QStringLiteral("Search name"), 1, false,
                                             [this](QString t) { _setF(QStringLiteral("q"), t); }});
    searchField->setObjectName(QStringLiteral("providerSearch"));
    auto* locationField =
        tf(location, TfOptions{QStringLiteral("Location (city, region)"), 1, false,
                               [this](QString t) { _setF(QStringLiteral("location"), t); }});
    locationField->setObjectName(QStringLiteral("locationSearch"));
    // Makes one labelled drop-down whose first entry has the empty code. It starts from the stored
    // filter, so a rebuilt page shows the filters still in force. The key is captured by value
    // because the callback outlives this call.
    const auto fld = [this](const QString& label, const QString& key, const Options& choices,
                            const QString& emptyLabel) {
        Options all{{QString(), emptyLabel}};
        all << choices;
        auto* drop =
            dd(filterValue(filters, key), all, [this, key](QString value) { _setF(key, value); });
        drop->setObjectName(QStringLiteral("filter_") + key);
        return column({grey(label), drop}, 2);
    };
    // This choice is put ahead of the single eligibility codes and is sent to the server as a code
    // like them.
    Options eligibility{{QStringLiteral("INELIGIBLE"), QStringLiteral("Any ineligible")}};
    eligibility << withLabels(eligibilityCodes(),
                              [](QString c) { return eligibilityLabel(Json(c.toStdString())); });
    Options expiry;
    // The number is the filter value and the text its label: 30 gives the code "30" and "Expires
    // within 30 days".
    for (int n : {7, 14, 30, 60, 90})
        expiry << qMakePair(QString::number(n), QStringLiteral("Expires within %1 days").arg(n));
    auto* clear = btn(QStringLiteral("Clear filters"), [this] {
        filters.clear();
        search.clear();
        location.clear();
        // The name prefix limits the reset to the drop-downs made by fld, where index 0 is the
        // empty choice. The institution picker is a combo box too and must keep its value.
        for (auto* drop : findChildren<QComboBox*>())
            if (drop->objectName().startsWith(QLatin1String("filter_")))
                drop->setCurrentIndex(0);
        filters.clear();
        _load();
    });
    clear->setObjectName(QStringLiteral("clearFilters"));
    _clear = clear;
    _page->addWidget(
        wrap({searchField,
              fld(QStringLiteral("Type"), QStringLiteral("type"),
                  withLabels(providerTypes(), typeLabel), QStringLiteral("All types")),
              fld(QStringLiteral("Status"), QStringLiteral("status"),
                  withLabels(networkStatuses(), friendlyOf), QStringLiteral("All statuses")),
              fld(QStringLiteral("Eligibility"), QStringLiteral("eligibility"), eligibility,
                  QStringLiteral("All eligibility")),
              fld(QStringLiteral("Credential status"), QStringLiteral("credentialStatus"),
                  withLabels({QStringLiteral("PENDING"), QStringLiteral("VERIFIED"),
                              QStringLiteral("REJECTED"), QStringLiteral("EXPIRED")},
                             friendlyOf),
                  QStringLiteral("Any credential status")),
              fld(QStringLiteral("Expiry window"), QStringLiteral("expiryDays"), expiry,
                  QStringLiteral("Any expiry")),
              locationField, clear}));

    _list = new ListView(
        TableColumns{{QStringLiteral("Provider"), QStringLiteral("Type"),
                      QStringLiteral("Primary location"), QStringLiteral("Network status"),
                      QStringLiteral("Eligibility"), QStringLiteral("Required credentials"),
                      QStringLiteral("Licence expiry"), QStringLiteral("Outstanding actions")},
                     {3, 2, 3, 2, 3, 2, 2, 3}},
        providerCells, QString());
    _list->setObjectName(QStringLiteral("providerList"));
    _list->setGrowsWithRows(true);
    _list->setRowsFitLines(true);
    // The row number is ignored and the id taken from the record itself, so the right provider
    // opens whatever its position.
    _list->onTap = [this](int, const Json& record) { select(idText(record)); };
    _page->addWidget(_list);
    _page->addStretch(1);
}

// Updates everything that depends on the rows, counts or context. It may run only in the List
// phase, since it reads summary and providers without testing them.
void ProvidersTab::_refreshList() {
    if (_review)
        _review->setCanVerify(canVerify());
    // The picker is made again each time because the context may arrive, or change, after the list
    // was built.
    clearLayout(_picker);
    if (QWidget* picker = _orgPicker())
        _picker->addWidget(picker);

    clearLayout(_tiles);
    static const QList<QPair<const char*, const char*>> tiles = {
        {"total", "Total"},
        {"draft", "Draft"},
        {"awaitingReview", "Awaiting review"},
        {"verified", "Verified"},
        {"active", "Active"},
        {"suspended", "Suspended"},
        {"expired", "Expired"},
        {"missingRequiredCredential", "Missing required credential"},
        {"renewalPending", "Renewal pending"}};
    QList<QWidget*> boxes;
    // The first part is the key in the summary reply and the second the caption. A count that is
    // null shows as 0 rather than as an empty tile.
    for (const auto& [key, label] : tiles) {
        const Json& value = jv(*summary, key);
        auto* count = strong(value.is_null() ? QStringLiteral("0") : jsonText(value), 20,
                             QStringLiteral("tile_") + QString::fromLatin1(key));
        // The name on one line: the tiles flow onto the next line instead.
        QLabel* name = grey(QString::fromLatin1(label));
        name->setWordWrap(false);
        boxes << box({count, name}, QStringLiteral("tileBox"));
    }
    _tiles->addWidget(wrap(boxes));

    clearLayout(_pending);
    // The waiting providers are taken from the loaded rows, so an active filter narrows this box
    // as well as the table.
    QList<Json> waiting;
    for (const Json& p : *providers)
        if (isPending(p))
            waiting << p;
    // The box appears only for users who may verify and only if something waits. One row reads "1
    // application waiting for your decision", three read "3 applications…".
    if (canVerify() && !waiting.isEmpty()) {
        QList<QWidget*> lines;
        lines << strong(QString::number(waiting.size()) + QStringLiteral(" application") +
                            (waiting.size() == 1 ? QString() : QStringLiteral("s")) +
                            QStringLiteral(" waiting for your decision"),
                        14, QStringLiteral("pendingHeading"));
        for (const Json& p : waiting) {
            const QString id = idText(p);
            auto* decide = btn(
                QStringLiteral("Review and decide"), [this, id] { select(id); }, BtnOptions{true});
            decide->setObjectName(QStringLiteral("decide_") + id);
            lines << row({new QLabel(nameOf(p) + QStringLiteral(" - ") +
                                     pendingStage(js(p, "networkStatus"))),
                          decide});
        }
        lines << grey(QStringLiteral("Opening it shows the documents, and the buttons to start "
                                     "review, verify, activate or reject."));
        _pending->addWidget(box(lines, QStringLiteral("pendingBox"), QStringLiteral("#FFFBEB")));
    }

    const int count = static_cast<int>(providers->size());
    // The panel is replaced only when the number of rows differs from last time, for example 12
    // after 11, or after a rebuild. Other refreshes leave it standing.
    if (count != _readinessCount) {
        _readinessCount = count;
        clearLayout(_readiness);
        _readiness->addWidget(new ListingReadinessPanel(_api));
    }

    // Tells an empty search result from a network with no providers, and shows the clear button
    // only when there is something to clear.
    const bool filtered = anyFilter(filters);
    if (_clear)
        _clear->setVisible(filtered);
    _list->setEmptyText(filtered ? QStringLiteral("No providers match these filters.")
                                 : QStringLiteral("No partner providers yet. Add the first "
                                                  "facility to begin onboarding."));
    _list->setRecords(*providers);
}

// ---- Adding a provider ----

namespace {
// Holds the dialog's input outside its widgets, because these are thrown away and built again on
// each rebuild. An empty site means no specific site, and an empty parent means none chosen yet.
struct AddForm {
    QString relationship = QStringLiteral("HOSPITAL");
    QString type = QStringLiteral("CLINIC");
    QString site, parent;
    TextController name, trading, email, notes;
    std::optional<QPair<QString, QString>> duplicate; // the sentence and the existing id
    std::function<void()> rebuild;
};

// For the hospital itself the type is fixed, whatever the type field holds: the default form has
// CLINIC there but is registered as HOSPITAL.
QString effectiveType(const AddForm& f) {
    return f.relationship == QLatin1String("HOSPITAL") ? QStringLiteral("HOSPITAL") : f.type;
}

// Together with onSite this sorts the relationships: HOSPITAL has only a site, OWNED a site and a
// parent, AFFILIATE only a parent, EXTERNAL neither.
bool needsParent(const AddForm& f) {
    return f.relationship == QLatin1String("OWNED") || f.relationship == QLatin1String("AFFILIATE");
}

bool onSite(const AddForm& f) {
    return f.relationship == QLatin1String("HOSPITAL") || f.relationship == QLatin1String("OWNED");
}

// Sends an untouched optional field as JSON null instead of an empty string.
Json orNull(const QString& text) {
    return text.isEmpty() ? Json(nullptr) : Json(text.toStdString());
}
} // namespace

// Runs the whole registration: gets the context, shows the dialog, then opens either the new
// provider or an existing one named by a duplicate error. The dialog's lambdas report back through
// the shared strings.
QCoro::Task<> ProvidersTab::_add() {
    QPointer<ProvidersTab> self(this);
    // A copy of the context, so the dialog keeps the same choices even if the tab's context is
    // replaced while it is open.
    Json ctx;
    if (context)
        ctx = *context;
    else {
        try {
            ctx = co_await call(QStringLiteral("GET"),
                                QStringLiteral("/api/network/provider-context"));
        } catch (...) {
            co_return;
        }
        if (!self)
            co_return;
    }
    // The institution the provider is registered under: the one the platform's staff picked,
    // else the caller's own.
    const Json institution = jv(ctx, "scopedOrganization").is_object()
                                 ? jv(ctx, "scopedOrganization")
                                 : jv(ctx, "organization");
    auto form = std::make_shared<AddForm>();
    // Both strings stay empty unless the create action or the duplicate notice fills them, and
    // they are read only after the dialog has closed.
    auto created = std::make_shared<QString>();
    auto openExisting = std::make_shared<QString>();
    static const Options relationships = {
        {QStringLiteral("HOSPITAL"),
         QStringLiteral("The hospital itself (registered under this institution)")},
        {QStringLiteral("OWNED"), QStringLiteral("Hospital-owned department or service")},
        {QStringLiteral("AFFILIATE"),
         QStringLiteral("Independent affiliate working with the hospital")},
        {QStringLiteral("EXTERNAL"),
         QStringLiteral("External partner (not part of this institution)")}};
    const auto relationshipLabel = [](const QString& code) {
        for (const auto& [c, l] : relationships)
            if (c == code)
                return l;
        return code;
    };
    // Called anew for each rebuild, it makes fresh widgets from the form. It captures copies and
    // shared pointers but not the tab, so it can draw without it.
    DialogBuilder content = [form, ctx, institution, relationshipLabel,
                             openExisting](std::function<void()> rebuild) -> QWidget* {
        // Kept so that the create action, which is not given this function, can redraw the dialog
        // when it learns of a duplicate.
        form->rebuild = rebuild;
        QList<QWidget*> items;
        items << grey(QStringLiteral("Registers a marketplace profile under an existing "
                                     "institution. No new organisation and no separate "
                                     "subscription is created."));
        const QString type = effectiveType(*form);
        items << new QLabel(QStringLiteral("Parent institution: ") + js(institution, "name"));
        items << new QLabel(QStringLiteral("Provider type: ") + typeLabel(type));
        items << new QLabel(QStringLiteral("Ownership: ") + relationshipLabel(form->relationship));
        items << WebKit::lbl(QStringLiteral("Relationship to the institution *"));
        auto* relationship =
            WebKit::dd(form->relationship, relationships, [form, rebuild](QString code) {
                if (code.isEmpty())
                    return;
                // A new relationship sets a fitting start type: EXTERNAL gives CLINIC, OWNED and
                // AFFILIATE give PHARMACY. The parent and the duplicate notice belonged to the
                // former choice and are dropped.
                form->relationship = code;
                form->type = code == QLatin1String("HOSPITAL")   ? QStringLiteral("HOSPITAL")
                             : code == QLatin1String("EXTERNAL") ? QStringLiteral("CLINIC")
                                                                 : QStringLiteral("PHARMACY");
                form->parent.clear();
                form->duplicate.reset();
                rebuild();
            });
        relationship->setObjectName(QStringLiteral("addRelationship"));
        items << relationship;
        if (onSite(*form)) {
            Options sites{{QString(), QStringLiteral("No specific site")}};
            for (const Json& s : jl(jv(ctx, "sites")))
                sites << qMakePair(jsonText(jv(s, "id")), js(s, "name"));
            auto* site = WebKit::dd(form->site, sites, [form, rebuild](QString id) {
                form->site = id;
                rebuild();
            });
            site->setObjectName(QStringLiteral("addSite"));
            items << WebKit::lbl(QStringLiteral("Hospital site")) << site;
        }
        if (needsParent(*form)) {
            Options parents{{QString(), QStringLiteral("Choose the hospital…")}};
            const JsonList hospitals = jl(jv(ctx, "hospitals"));
            for (const Json& h : hospitals)
                parents << qMakePair(jsonText(jv(h, "id")),
                                     js(h, "name") + QStringLiteral(" (") +
                                         NetKit::friendly(jv(h, "networkStatus")) +
                                         QLatin1Char(')'));
            auto* parent = WebKit::dd(form->parent, parents, [form, rebuild](QString id) {
                form->parent = id;
                rebuild();
            });
            parent->setObjectName(QStringLiteral("addParent"));
            items << WebKit::lbl(QStringLiteral("Parent hospital *")) << parent;
            if (hospitals.isEmpty())
                items << grey(QStringLiteral("Register the hospital itself first; departments "
                                             "attach to it."));
        }
        // The hospital itself has a fixed type and gets no type field. HOSPITAL is offered as a
        // type only for an external partner, not for a department or an affiliate.
        if (form->relationship != QLatin1String("HOSPITAL")) {
            QStringList offered = providerTypes();
            if (form->relationship != QLatin1String("EXTERNAL"))
                offered.removeAll(QStringLiteral("HOSPITAL"));
            Options types;
            for (const QString& t : offered)
                types << qMakePair(t, typeLabel(t));
            auto* typeField =
                WebKit::dd(offered.contains(form->type) ? form->type : offered.first(), types,
                           [form, rebuild](QString t) {
                               if (!t.isEmpty())
                                   form->type = t;
                               rebuild();
                           });
            typeField->setObjectName(QStringLiteral("addType"));
            items << WebKit::lbl(form->relationship == QLatin1String("EXTERNAL")
                                     ? QStringLiteral("Type *")
                                     : QStringLiteral("Department or service type *"))
                  << typeField;
        }
        const QString nameLabel = form->relationship == QLatin1String("HOSPITAL")
                                      ? QStringLiteral("Hospital legal name *")
                                  : form->relationship == QLatin1String("OWNED")
                                      ? QStringLiteral("Department or service name *")
                                      : QStringLiteral("Legal entity name *");
        // A changed name makes an earlier duplicate notice out of date. The text is held by the
        // form's controller, so the rebuild does not lose it.
        auto* name =
            WebKit::tf(form->name, TfOptions{QString(), 1, false, [form, rebuild](QString) {
                                                 form->duplicate.reset();
                                                 rebuild();
                                             }});
        name->setObjectName(QStringLiteral("addName"));
        auto* trading = WebKit::tf(form->trading);
        trading->setObjectName(QStringLiteral("addTrading"));
        auto* email = WebKit::tf(form->email);
        email->setObjectName(QStringLiteral("addEmail"));
        auto* notes = WebKit::tf(form->notes, TfOptions{QString(), 3});
        notes->setObjectName(QStringLiteral("addNotes"));
        items << WebKit::lbl(nameLabel) << name << WebKit::lbl(QStringLiteral("Trading name"))
              << trading << WebKit::lbl(QStringLiteral("Primary contact email")) << email
              << WebKit::lbl(QStringLiteral("Administrator notes")) << notes;
        items << new QLabel(QStringLiteral("Required licences and credentials for ") +
                            typeLabel(type));
        int listed = 0;
        // Lists the active rows needed for activation. A row without a provider type applies to
        // all types: for PHARMACY, rows with "" or "PHARMACY" are listed and one with "CLINIC" is
        // not.
        for (const Json& r : jl(jv(jv(ctx, "requirements"), "rows"))) {
            const QString forType = js(r, "providerType");
            if (jv(r, "active") == Json(true) && jv(r, "requiredForActivation") == Json(true) &&
                (forType.isEmpty() || forType == type)) {
                items << grey(QStringLiteral("• ") + credentialLabel(js(r, "credentialType")));
                ++listed;
            }
        }
        if (listed == 0)
            items << grey(QStringLiteral("None configured."));
        items << grey(QStringLiteral("Each department is checked against its own requirements. "
                                     "A licence is verified, and the profile activated, by "
                                     "VELMORA platform verification staff."));
        if (form->duplicate) {
            QList<QWidget*> notice{new QLabel(form->duplicate->first)};
            if (!form->duplicate->second.isEmpty()) {
                const QString id = form->duplicate->second;
                // The button gets an empty action and is connected below instead, because the
                // handler needs the button's own pointer to find the dialog around it.
                auto* open = WebKit::btn(QStringLiteral("Open existing record"), [] {});
                open->setObjectName(QStringLiteral("openExisting"));
                // Stores the id before closing, as _add reads it once the dialog returns. Closing
                // as rejected means that nothing is created.
                QObject::connect(open, &QPushButton::clicked, open, [open, id, openExisting] {
                    *openExisting = id;
                    if (auto* dialog = qobject_cast<QDialog*>(open->window()))
                        dialog->done(QDialog::Rejected);
                });
                notice << row({open});
            }
            items << box(notice, QStringLiteral("duplicateNotice"), QStringLiteral("#FFFBEB"));
        }
        return column(items);
    };
    // Posts the form and stores the new id. The tab may be closed while the reply is awaited, so
    // messages are shown only if self still holds.
    Action create = [this, self, form, institution, created]() -> QCoro::Task<> {
        const QString type = effectiveType(*form);
        Json body = Json::object();
        body["legalEntityName"] = form->name.text().trimmed().toStdString();
        body["providerType"] = type.toStdString();
        body["tradingName"] = orNull(form->trading.text());
        body["primaryContactEmail"] = orNull(form->email.text());
        body["notes"] = orNull(form->notes.text());
        // The form can still hold a site or parent from an earlier relationship, so each link is
        // sent only where the current one uses it: a site picked for HOSPITAL goes out as null
        // after a switch to EXTERNAL.
        body["linkedOrganizationId"] = onSite(*form) ? jv(institution, "id") : Json(nullptr);
        body["linkedSiteId"] = onSite(*form) ? orNull(form->site) : Json(nullptr);
        body["parentProviderId"] = needsParent(*form) ? orNull(form->parent) : Json(nullptr);
        // Only OWNED and AFFILIATE state an ownership; for the hospital itself and an external
        // partner it is null.
        body["ownershipType"] =
            form->relationship == QLatin1String("OWNED")       ? Json("HOSPITAL_OWNED")
            : form->relationship == QLatin1String("AFFILIATE") ? Json("INDEPENDENT_AFFILIATED")
                                                               : Json(nullptr);
        try {
            const Json reply = co_await call(QStringLiteral("POST"),
                                             QStringLiteral("/api/network/providers"), body);
            *created = jsonText(jv(reply, "id"));
        } catch (...) {
            // Saved because the exception is needed twice: once to look for an API reply inside
            // it, and once to pass it on to the caller.
            const auto failure = std::current_exception();
            const QString text = err(failure);
            if (self) {
                toast(QStringLiteral("Could not create provider: ") + text);
                // A duplicate is recognised by the word "already" in the error text, in upper or
                // lower case. Other failures only get the message above.
                if (text.toLower().contains(QStringLiteral("already"))) {
                    QString existing;
                    try {
                        std::rethrow_exception(failure);
                    } catch (const ApiException& e) {
                        // Only an API error carries a reply with the existing id. Without one the
                        // id stays empty, and the notice appears without its open button.
                        const Json& id = jv(e.reply, "existingId");
                        existing = id.is_null() ? QString() : jsonText(id);
                    } catch (...) {
                    }
                    form->duplicate = qMakePair(text, existing);
                    if (form->rebuild)
                        form->rebuild();
                }
            }
            // Passing the failure on keeps it from looking like success to whoever awaits this
            // action; the created id is still empty.
            std::rethrow_exception(failure);
        }
        if (self)
            toast(QStringLiteral("Provider created"));
    };
    DialogOptions options;
    options.name = QStringLiteral("addProviderDialog");
    // The name needs two characters after trimming, so " a " is refused and "ab" accepted. OWNED
    // and AFFILIATE also need a parent hospital.
    options.enabled = [form] {
        return form->name.text().trimmed().size() >= 2 &&
               (!needsParent(*form) || !form->parent.isEmpty());
    };
    co_await dialog(QStringLiteral("Add partner provider"), content,
                    QStringLiteral("Create provider"), create, options);
    if (!self)
        co_return;
    // Comes before the test for a created id, because choosing the existing record leaves that id
    // empty and would otherwise end here with nothing opened.
    if (!openExisting->isEmpty()) {
        select(*openExisting);
        co_return;
    }
    if (created->isEmpty())
        co_return;
    // Selecting an id does not reload the list, so it is loaded first and already has the new
    // provider when the user goes back. The tab may close during this wait, hence the last check.
    co_await _load();
    if (self)
        select(*created);
}

} // namespace partners
