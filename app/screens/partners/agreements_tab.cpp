/*
 * Shows provider agreements as a tab that runs in two modes: one provider's list with its policy
 * line, or the whole network's list with counts, filters and the policy switch. A load stores the
 * reply in the tab's public fields, then the whole view is built again from them, so widgets hold
 * no state of their own. Changes go to the server first and are read back by a new load instead of
 * being patched in locally. Each load takes a number, and its reply is used only while that number
 * is still the latest. The dialogs keep their state in shared objects, because their content is
 * rebuilt while they are open and requests can finish later.
 */
#include "screens/partners/agreements_tab.h"

#include "api/desktop_api.h"
#include "kit/layouts.h"
#include "screens/partners/partner_ui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace partners {

namespace {

// These codes go to the server unchanged, as the type in a new draft and as the value of the
// "type" filter; only the text shown is passed through friendly. The create form starts on the
// first one.
const QStringList kTypes = {QStringLiteral("NETWORK_PARTICIPATION_AGREEMENT"),
                            QStringLiteral("REFERRAL_PARTNER_AGREEMENT"),
                            QStringLiteral("DIAGNOSTIC_SERVICES_AGREEMENT"),
                            QStringLiteral("HOSPITAL_PARTNERSHIP_AGREEMENT"),
                            QStringLiteral("DATA_SHARING_AGREEMENT"),
                            QStringLiteral("SERVICE_LEVEL_AGREEMENT"),
                            QStringLiteral("COMMERCIAL_AGREEMENT"),
                            QStringLiteral("OTHER")};
const QStringList kModels = {QStringLiteral("NO_COMMERCIAL_FEE"),
                             QStringLiteral("PLATFORM_FEE"),
                             QStringLiteral("FIXED_SERVICE_FEE"),
                             QStringLiteral("SUBSCRIPTION"),
                             QStringLiteral("REVENUE_SHARE"),
                             QStringLiteral("COORDINATION_FEE"),
                             QStringLiteral("CUSTOM")};
// The filter offers all ten statuses, while the agreement dialog compares the same codes to choose
// its buttons. A status added here also needs a place in those comparisons, or its agreements open
// with no action buttons.
const QStringList kStatuses = {QStringLiteral("DRAFT"),      QStringLiteral("SENT"),
                               QStringLiteral("VIEWED"),     QStringLiteral("ACCEPTED"),
                               QStringLiteral("SIGNED"),     QStringLiteral("ACTIVE"),
                               QStringLiteral("EXPIRING"),   QStringLiteral("EXPIRED"),
                               QStringLiteral("TERMINATED"), QStringLiteral("CANCELLED")};
const QStringList kProviderTypes = {QStringLiteral("HOSPITAL"),
                                    QStringLiteral("CLINIC"),
                                    QStringLiteral("LABORATORY"),
                                    QStringLiteral("IMAGING_CENTRE"),
                                    QStringLiteral("PHARMACY"),
                                    QStringLiteral("PHYSIOTHERAPY"),
                                    QStringLiteral("SPECIALIST_CENTRE"),
                                    QStringLiteral("HOME_CARE"),
                                    QStringLiteral("DENTAL_CLINIC"),
                                    QStringLiteral("MENTAL_HEALTH_SERVICE"),
                                    QStringLiteral("EYE_CARE_CENTRE"),
                                    QStringLiteral("AMBULANCE_SERVICE"),
                                    QStringLiteral("OTHER")};
// The order matters twice: it is the order of the query's pairs, and _rebuild pairs each key by
// index with its list of dropdown options. Adding or moving a key means changing that options list
// in the same way.
const QStringList kFilterKeys = {QStringLiteral("providerId"), QStringLiteral("providerType"),
                                 QStringLiteral("type"), QStringLiteral("status"),
                                 QStringLiteral("expiryDays")};

// The first entry has an empty value, which agreementsQuery leaves out, so choosing it removes the
// filter. A key that was not set yet also reads as empty and therefore selects this entry.
Options codes(const QString& all, const QStringList& list) {
    Options out = {{QString(), all}};
    for (const QString& c : list)
        out << qMakePair(c, NetKit::friendly(Json(c.toStdString())));
    return out;
}

// The first name that is not empty wins, in the order trading name, legal name, plain name. A
// provider with none of them gets an empty label.
QString providerLabel(const Json& p) {
    for (const char* k : {"tradingName", "legalEntityName", "name"})
        if (!js(p, k).isEmpty())
            return js(p, k);
    return {};
}

// Null, a number or an empty string all give the dash; only a string with text reaches jd. Callers
// can therefore pass optional dates straight from the reply.
QString dayOr(const Json& v) {
    return v.is_string() && !v.get<std::string>().empty() ? jd(v) : QStringLiteral("—");
}

// An exact, case-sensitive match: "ACTIVE" matches "ACTIVE" but not "Active".
bool isOneOf(const QString& s, std::initializer_list<const char*> list) {
    for (const char* x : list)
        if (s == QLatin1String(x))
            return true;
    return false;
}

} // namespace

// Only keys in kFilterKeys are sent, whatever else the map holds. With type OTHER, status ACTIVE
// and an empty providerId the result is "type=OTHER&status=ACTIVE"; with no filters set it is an
// empty string.
QString agreementsQuery(const QMap<QString, QString>& filters) {
    QStringList pairs;
    for (const QString& k : kFilterKeys)
        if (!filters.value(k).isEmpty())
            pairs << k + QLatin1Char('=') + queryValue(filters.value(k));
    return pairs.join(QLatin1Char('&'));
}

QString agreementTableLabel(const QString& code) {
    QString c = code;
    // "_AGREEMENT" is ten characters, the underscore included, so REFERRAL_PARTNER_AGREEMENT
    // becomes REFERRAL_PARTNER. OTHER lacks the ending and stays whole. The chop and the tested
    // suffix must change together.
    if (c.endsWith(QLatin1String("_AGREEMENT")))
        c.chop(10);
    return NetKit::friendly(Json(c.toStdString()));
}

QString acceptedLine(const Json& a) {
    // The acceptance date decides the whole line: without it the name, address and digest are not
    // shown even if the reply has them.
    if (js(a, "acceptedAt").isEmpty())
        return QStringLiteral("Accepted: —");
    QString out = QStringLiteral("Accepted: ") + jd(jv(a, "acceptedAt"));
    if (!js(a, "acceptedByName").isEmpty())
        out += QStringLiteral(" by ") + js(a, "acceptedByName");
    const QString ip = js(a, "acceptedIp");
    out += QStringLiteral(" (IP ") + (ip.isEmpty() ? QStringLiteral("n/a") : ip) + QLatin1Char(')');
    // The ellipsis marks the digest as shortened: a SHA-256 in hex has 64 digits, of which 12 are
    // shown. Without a digest the document part is left out.
    const QString digest = js(a, "acceptedDocumentSha256");
    if (!digest.isEmpty())
        out += QStringLiteral(" · document ") + digest.left(12) + QChar(0x2026);
    return out;
}

AgreementsTab::AgreementsTab(DesktopApi& api, std::optional<QString> providerId, QWidget* parent)
    : QWidget(parent), _api(api), _providerId(std::move(providerId)) {
    setObjectName(QStringLiteral("agreementsTab"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    // Nothing is loaded yet, so this first build shows "Loading…" until _load builds the view
    // again.
    _rebuild();
    _load();
    // The provider names serve the provider filter and the provider choice of a new draft. A tab
    // bound to one provider has neither, so it skips this request.
    if (!_providerId)
        _loadProviders();
}

// This runs beside _load and does not touch its counter, so the two can finish in either order. If
// the names arrive first, the rebuild still shows "Loading…", as summary is not set yet; if they
// arrive last, it adds them to the dropdown.
QCoro::Task<> AgreementsTab::_loadProviders() {
    QPointer<AgreementsTab> self(this);
    try {
        const QString path = NetScope::q(QStringLiteral("/api/network/providers"));
        const QByteArray bytes = co_await _api.sendBytes(path);
        if (!self)
            co_return;
        const Json reply = jsonDecodeBytes(bytes);
        // The reply may be an object with a "providers" list or the bare list itself; both are
        // accepted.
        providers = jl(reply.is_object() ? jv(reply, "providers") : reply);
        _rebuild();
    } catch (...) {
        // the filters then offer "All providers" alone
    }
}

// The tab can be destroyed, or a newer load started, during each wait, so both are checked after
// every co_await before a member is touched. For example, two quick filter changes start loads 4
// and 5; when the reply of load 4 arrives, mine is 4 but _loads is 5, and it is dropped without a
// rebuild.
QCoro::Task<> AgreementsTab::_load() {
    QPointer<AgreementsTab> self(this);
    const int mine = ++_loads;
    try {
        if (_providerId) {
            const QString path = QStringLiteral("/api/network/providers/") +
                                 pathSegment(*_providerId) + QStringLiteral("/agreements");
            const Json reply = co_await call(QStringLiteral("GET"), path);
            if (!self || mine != _loads)
                co_return;
            agreements = jl(jv(reply, "agreements"));
            const Json& elig = jv(reply, "agreementEligibility");
            // Only a JSON true counts. A missing field, null or the text "true" all read as false.
            policyRequired = jv(elig, "required") == Json(true);
            policySatisfied = jv(elig, "ok") == Json(true);
            // The single-provider view has no counts, but _rebuild takes an unset summary to mean
            // that nothing has loaded. The empty object marks the load as finished.
            summary = Json::object();
        } else {
            const Json sum = co_await call(
                QStringLiteral("GET"), QStringLiteral("/api/network/provider-agreements/summary"));
            if (!self || mine != _loads)
                co_return;
            // The filters are read after the summary has arrived, yet they still belong to this
            // load: setFilter starts a new load right after changing them, and the check above
            // would then have ended this one.
            const QString path = NetScope::q(QStringLiteral("/api/network/provider-agreements?") +
                                             agreementsQuery(filters));
            const QByteArray bytes = co_await _api.sendBytes(path);
            if (!self || mine != _loads)
                co_return;
            // The summary is stored only once the list has arrived too, so the tiles and the table
            // change together. If the second request fails, both keep their earlier values.
            summary = sum;
            agreements = jl(jsonDecodeBytes(bytes));
        }
        // The old error stays set, and on screen, while a retry is running; it goes only when a
        // load succeeds.
        error.reset();
    } catch (...) {
        // A failure of an outdated load is dropped like its reply would be, so it cannot cover a
        // newer result with an error.
        if (!self || mine != _loads)
            co_return;
        error = err(std::current_exception());
    }
    _rebuild();
}

// QCoro tasks start running when called, so the load's number is taken before this returns and the
// task need not be awaited. An empty value stays in the map but is left out of the query.
void AgreementsTab::setFilter(const QString& key, const QString& value) {
    filters[key] = value;
    _load();
}

QCoro::Task<> AgreementsTab::_policy(bool required) {
    QPointer<AgreementsTab> self(this);
    // A read already on its way would bring back the old policy after this change.
    ++_loads;
    const Json body = {{"providerAgreementRequired", required}};
    const QString ok = required ? QStringLiteral("Agreements now required for eligibility")
                                : QStringLiteral("Agreements no longer required for eligibility");
    // A coroutine lambda reads its captures from the lambda object, not from its own frame, so
    // that object must live until the task ends. Here it is a local of this coroutine, which
    // awaits the run.
    Action put = [this, body]() -> QCoro::Task<> {
        co_await call(QStringLiteral("PUT"),
                      QStringLiteral("/api/network/provider-agreement-policy"), body);
    };
    const bool done = co_await run(put, ok);
    if (!self)
        co_return;
    if (done) {
        // The switch and the missing-agreement count both come from the summary, so they are read
        // again instead of being set here.
        _load();
        co_return;
    }
    // The switch has already moved on screen when the request fails. Rebuilding creates it again
    // from the summary, which still holds the old setting.
    _rebuild();
}

// The whole tab is replaced each time, so anything that must survive belongs in the fields. An
// error comes first, then the loading text, then the content: a failed reload therefore hides a
// list that had loaded before.
void AgreementsTab::_rebuild() {
    clearLayout(_column);
    if (error) {
        // A failed load offers another try rather than leaving the view empty.
        auto* retry = btn(QStringLiteral("Retry"), [this] { _load(); });
        retry->setObjectName(QStringLiteral("agreementsRetry"));
        _column->addWidget(column({errText(error), row({retry})}));
        _column->addStretch(1);
        return;
    }
    if (!summary) {
        _column->addWidget(center(QStringLiteral("Loading…")));
        return;
    }
    QList<QWidget*> items;
    auto* create = btn(
        QStringLiteral("New agreement"), [this] { _create(); },
        BtnOptions{true, false, std::nullopt, QStringLiteral("list-add")});
    create->setObjectName(QStringLiteral("newAgreement"));
    if (_providerId) {
        // policySatisfied matters only when the policy requires an agreement; otherwise it is
        // ignored.
        const QString line = policyRequired
                                 ? QStringLiteral("Agreement required by policy — ") +
                                       (policySatisfied ? QStringLiteral("satisfied")
                                                        : QStringLiteral("not satisfied")) +
                                       QLatin1Char('.')
                                 : QStringLiteral("No agreement is required by network policy.");
        items << spread(grey(line, QStringLiteral("agreementPolicyLine")), create);
        items << _table(false);
    } else {
        auto* sw =
            tick(QStringLiteral("Require an active agreement for provider eligibility"),
                 jv(*summary, "policyRequired") == Json(true), QStringLiteral("agreementPolicy"));
        // Connected after the box has been given its starting state, so building the view does not
        // itself send a policy change.
        connect(sw, &QCheckBox::toggled, this, [this](bool on) { _policy(on); });
        items << spread(sw, create);
        const QList<QPair<QString, const char*>> tiles = {
            {QStringLiteral("Active"), "active"},
            {QStringLiteral("Awaiting partner"), "awaitingPartner"},
            {QStringLiteral("Expiring ≤60d"), "expiring60"},
            {QStringLiteral("Expiring ≤30d"), "expiring30"},
            {QStringLiteral("Expiring ≤14d"), "expiring14"},
            {QStringLiteral("Expiring ≤7d"), "expiring7"},
            {QStringLiteral("Expired"), "expired"},
            {QStringLiteral("Terminated"), "terminated"},
            {QStringLiteral("Missing required"), "missingRequiredAgreement"}};
        QList<QWidget*> cards;
        for (const auto& [caption, key] : tiles) {
            // The number is cut to a whole one before it is printed, so a count cannot show a
            // decimal part or an exponent.
            auto* t = stat(caption, QString::number(static_cast<qint64>(jn(jv(*summary, key)))),
                           QColor(0x1F, 0x29, 0x37));
            t->setObjectName(QStringLiteral("tile_") + QLatin1String(key));
            cards << t;
        }
        items << wrap(cards);
        Options provs = {{QString(), QStringLiteral("All providers")}};
        for (const Json& p : providers)
            provs << qMakePair(js(p, "id"), providerLabel(p));
        Options expiry = {{QString(), QStringLiteral("Any expiry")}};
        for (const char* d : {"7", "14", "30", "60"})
            expiry << qMakePair(QString::fromLatin1(d),
                                QStringLiteral("Expires within %1 days").arg(QLatin1String(d)));
        // One entry for each key of kFilterKeys, in the same order: provider, provider type,
        // agreement type, status, expiry. The loop below reads options[i] for key i, so a shorter
        // list would be read past its end, and a swapped one would send values under the wrong
        // key.
        const QList<Options> options = {provs,
                                        codes(QStringLiteral("All provider types"), kProviderTypes),
                                        codes(QStringLiteral("All agreement types"), kTypes),
                                        codes(QStringLiteral("All statuses"), kStatuses), expiry};
        QList<QWidget*> drops;
        for (int i = 0; i < kFilterKeys.size(); ++i) {
            const QString key = kFilterKeys[i];
            auto* d =
                dd(filters.value(key), options[i], [this, key](QString v) { setFilter(key, v); });
            d->setObjectName(QStringLiteral("filter_") + key);
            drops << d;
        }
        items << wrap(drops) << _table(true);
    }
    auto* page = column(items, 12);
    _column->addWidget(page);
    _column->addStretch(1);
}

// Headers, widths and cells must agree in number and order. With the provider column there are
// six, with widths 3, 3, 3, 2, 2, 1; without it there are five. The last header is empty because
// it stands above the "Open" buttons.
QWidget* AgreementsTab::_table(bool withProvider) {
    if (agreements.isEmpty())
        return grey(QStringLiteral("No agreements."), QStringLiteral("noAgreements"));
    QStringList headers = {QStringLiteral("Reference")};
    QList<int> flex = {3};
    if (withProvider) {
        headers << QStringLiteral("Provider");
        flex << 3;
    }
    headers << QStringLiteral("Type") << QStringLiteral("Status") << QStringLiteral("Expires")
            << QString();
    flex << 3 << 2 << 2 << 1;
    QList<CellRow> rows;
    for (const Json& a : agreements) {
        CellRow r = {cell(js(a, "agreementReference"))};
        if (withProvider)
            r << cell(js(a, "providerName"));
        const QString id = jsonText(jv(a, "id"));
        auto* open = btn(QStringLiteral("Open"), [this, id] { _detail(id); });
        open->setObjectName(QStringLiteral("open_") + id);
        r << cell(agreementTableLabel(js(a, "agreementType"))) << nbadge(jv(a, "status"))
          << cell(dayOr(jv(a, "expiryDate"))) << open;
        rows << r;
    }
    return table(headers, rows, flex);
}

// Asks for the new agreement's data, creates the draft, reloads the list and then opens the new
// agreement, where the documents are uploaded. The form lives in a shared object, since the
// content is built anew on each change and must find the earlier input.
QCoro::Task<> AgreementsTab::_create() {
    QPointer<AgreementsTab> self(this);
    struct Form {
        QString provider, type = QStringLiteral("NETWORK_PARTICIPATION_AGREEMENT"),
                          model = QStringLiteral("NO_COMMERCIAL_FEE");
        TextController reference, version{QStringLiteral("v1")};
        // Set once when the form opens and not shown in it: a draft created here takes that day as
        // its effective date.
        QString effective = NetKit::today();
        bool dataSharing = false, sla = false, digital = true;
    };
    auto f = std::make_shared<Form>();
    if (_providerId)
        f->provider = *_providerId;
    // A copy, so the choices stay the same while the dialog is open, even if the tab's own list is
    // replaced.
    const JsonList choices = providers;
    const bool chooseProvider = !_providerId;
    // Carries the new id out of the send step, which runs inside the dialog, to the code after it.
    auto created = std::make_shared<QString>();
    auto content = [f, choices, chooseProvider](std::function<void()> rebuild) -> QWidget* {
        QList<QWidget*> items;
        items << grey(QStringLiteral("Created as a draft. Upload the documents next, then send "
                                     "it to the partner."));
        if (chooseProvider) {
            Options provs = {{QString(), QStringLiteral("Select…")}};
            for (const Json& p : choices)
                provs << qMakePair(js(p, "id"), providerLabel(p));
            // The provider and the reference ask for a rebuild because the "Create draft"
            // condition depends on them. Type, version, model and the switches only store their
            // value.
            auto* d = dd(f->provider, provs, [f, rebuild](QString v) {
                f->provider = v;
                rebuild();
            });
            d->setObjectName(QStringLiteral("form_provider"));
            items << lbl(QStringLiteral("Provider")) << d;
        }
        auto* ref =
            tf(f->reference, TfOptions{QString(), 1, false, [rebuild](QString) { rebuild(); }});
        ref->setObjectName(QStringLiteral("form_reference"));
        Options types, models;
        for (const QString& t : kTypes)
            types << qMakePair(t, NetKit::friendly(Json(t.toStdString())));
        for (const QString& m : kModels)
            models << qMakePair(m, NetKit::friendly(Json(m.toStdString())));
        auto* version = tf(f->version);
        version->setObjectName(QStringLiteral("form_version"));
        items << lbl(QStringLiteral("Reference")) << ref << lbl(QStringLiteral("Type"))
              << dd(f->type, types, [f](QString v) { f->type = v; })
              << lbl(QStringLiteral("Version")) << version
              << lbl(QStringLiteral("Commercial model"))
              << dd(f->model, models, [f](QString v) { f->model = v; });
        // The pointers lead into the shared form, which this function keeps alive until the dialog
        // has ended.
        const QList<std::pair<QString, bool*>> switches = {
            {QStringLiteral("Data-sharing document required"), &f->dataSharing},
            {QStringLiteral("Service-level document required"), &f->sla},
            {QStringLiteral("Partner accepts digitally"), &f->digital}};
        for (const auto& [text, value] : switches) {
            auto* t = tick(text, *value);
            bool* target = value;
            QObject::connect(t, &QCheckBox::toggled, t, [target](bool on) { *target = on; });
            items << t;
        }
        return column(items);
    };
    // Sent from the dialog, so a refusal keeps what was typed.
    auto send = [this, f, created]() -> QCoro::Task<> {
        const Json body = {{"agreementReference", f->reference.text().toStdString()},
                           {"agreementType", f->type.toStdString()},
                           {"agreementVersion", f->version.text().toStdString()},
                           {"effectiveDate", f->effective.toStdString()},
                           {"commercialModel", f->model.toStdString()},
                           {"dataSharingRequired", f->dataSharing},
                           {"slaRequired", f->sla},
                           {"digitalAcceptanceRequired", f->digital}};
        const QString path = QStringLiteral("/api/network/providers/") + pathSegment(f->provider) +
                             QStringLiteral("/agreements");
        const Json reply = co_await call(QStringLiteral("POST"), path, body);
        *created = jsonText(jv(reply, "id"));
    };
    DialogOptions options;
    // Spaces around the reference do not count: "A " has one character and is refused, "A1" is
    // enough. In a tab bound to one provider the provider is filled in beforehand, so only the
    // reference decides.
    options.enabled = [f] {
        return !f->provider.isEmpty() && f->reference.text().trimmed().size() >= 2;
    };
    options.name = QStringLiteral("newAgreementDialog");
    const bool ok = co_await dialog(QStringLiteral("New agreement"), content,
                                    QStringLiteral("Create draft"), send, options);
    if (!self || !ok)
        co_return;
    toast(QStringLiteral("Draft agreement created"));
    // Awaited so that the table already holds the draft when its dialog opens over it. If the
    // reply carried no id, the flow ends with the refreshed list.
    co_await _load();
    if (self && !created->isEmpty())
        co_await _detail(*created);
}

namespace {

// One opening of the agreement dialog.
struct DetailState {
    // The address of this agreement; every request of the dialog is this path or one that extends
    // it.
    QString id, base;
    Json agreement;
    // While busy is set, the content is built with empty callbacks for its requests, so a second
    // one is not started from there. terminating shows the box with the reason in place of the
    // "Terminate…" button.
    bool busy = false, terminating = false;
    QString terminationDate;
    TextController reason;
    // Set each time the content is built; before that redraw does nothing.
    std::function<void()> rebuild;
    void redraw() {
        if (rebuild)
            rebuild();
    }
};

// A failed reload keeps the agreement shown before and reports it in a toast. The exception stops
// here, so the callers go on to clear busy. The arguments are taken by value because they must
// last through the wait, after the clicked button may be gone.
QCoro::Task<> detailReload(QPointer<AgreementsTab> tab, std::shared_ptr<DetailState> st) {
    try {
        const Json reply = co_await tab->call(QStringLiteral("GET"), st->base);
        st->agreement = reply;
    } catch (...) {
        if (tab)
            tab->toast(QStringLiteral("Could not load agreement: ") +
                       NetKit::err(std::current_exception()));
    }
}

// Posts one action, such as base + "/send", and reads the agreement again, since its status
// decides which buttons come next. A refused action skips both the reload and the reset of
// terminating, so the termination box stays open with its reason.
QCoro::Task<> detailAct(QPointer<AgreementsTab> tab, std::shared_ptr<DetailState> st,
                        QString action, Json body, QString okText) {
    st->busy = true;
    st->redraw();
    const QString path = st->base + QLatin1Char('/') + action;
    Action post = [tab, path, body]() -> QCoro::Task<> {
        co_await tab->call(QStringLiteral("POST"), path, body);
    };
    const bool done = co_await tab->run(post, okText);
    if (done && tab) {
        st->terminating = false;
        co_await detailReload(tab, st);
    }
    // Cleared only after the reload; earlier, the buttons of the old status would work again for a
    // moment.
    st->busy = false;
    st->redraw();
}

QCoro::Task<> detailUpload(QPointer<AgreementsTab> tab, std::shared_ptr<DetailState> st,
                           QString kind, QString label) {
    std::optional<PickedDoc> doc = tab->pickDoc();
    // Closing the file choice without a document ends here, before busy is set, so there is
    // nothing to undo.
    if (!doc)
        co_return;
    st->busy = true;
    st->redraw();
    const QString path = st->base + QStringLiteral("/documents");
    // The kind tells the server which document this is, while the label is only for the message:
    // kind SLA gives "Service-level document uploaded".
    const FormFields fields = {{QStringLiteral("kind"), kind}};
    Action send = [tab, path, fields, doc]() -> QCoro::Task<> {
        co_await tab->multipart(path, fields, doc);
    };
    const bool done = co_await tab->run(send, label + QStringLiteral(" uploaded"));
    if (done && tab)
        co_await detailReload(tab, st);
    st->busy = false;
    st->redraw();
}

// The reason is asked in a second dialog; its button stays disabled under three characters.
QCoro::Task<> askCancel(QPointer<AgreementsTab> tab, std::shared_ptr<DetailState> st) {
    auto reason = std::make_shared<TextController>();
    DialogBuilder content = [reason](std::function<void()> rebuild) -> QWidget* {
        auto* field =
            WebKit::tf(*reason, TfOptions{QString(), 1, false, [rebuild](QString) { rebuild(); }});
        field->setObjectName(QStringLiteral("cancelReason"));
        return field;
    };
    DialogOptions options;
    options.enabled = [reason] { return reason->text().trimmed().size() >= 3; };
    options.name = QStringLiteral("cancelAgreementDialog");
    // With an empty action the dialog only returns the answer. The request is sent afterwards by
    // detailAct, so the agreement dialog shows the busy state and the new status.
    const bool ok =
        co_await tab->dialog(QStringLiteral("Reason for cancelling this agreement?"), content,
                             QStringLiteral("Cancel agreement"), Action(), options);
    if (!ok || !tab)
        co_return;
    const Json body = {{"reason", reason->text().trimmed().toStdString()}};
    co_await detailAct(tab, st, QStringLiteral("cancel"), body,
                       QStringLiteral("Agreement cancelled"));
}
} // namespace

// Loads the agreement before opening its dialog, so a failure gives a toast and no empty window.
// The content is a function of the shared state: actions change that state and call redraw, and
// the same code then builds the view for the new status.
QCoro::Task<> AgreementsTab::_detail(QString id) {
    QPointer<AgreementsTab> self(this);
    auto st = std::make_shared<DetailState>();
    st->id = id;
    // The day the dialog was opened; the termination box shows it as plain text and sends the same
    // value.
    st->terminationDate = NetKit::today();
    st->base = QStringLiteral("/api/network/provider-agreements/") + pathSegment(id);
    const QString base = st->base;
    try {
        st->agreement = co_await call(QStringLiteral("GET"), base);
    } catch (...) {
        if (self)
            toast(QStringLiteral("Could not load agreement: ") + err(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    AgreementsTab* tab = this;
    // The call returns at the first wait, and the rest goes on from the event loop. This wrapper
    // is not a coroutine itself, so a redraw may destroy the button that holds it while the
    // request is running.
    auto act = [tab, st](QString action, Json body, QString okText) {
        detailAct(tab, st, action, body, okText);
    };
    auto upload = [tab, st](QString kind, QString label) { detailUpload(tab, st, kind, label); };
    auto content = [this, st, base, act, upload](std::function<void()> rebuild) {
        st->rebuild = rebuild;
        const Json& a = st->agreement;
        const QString status = js(a, "status");
        QList<QWidget*> items;
        items << grey(js(a, "providerName") + QStringLiteral(" · ") +
                      friendly(jv(a, "agreementType")));
        items << row({nbadge(jv(a, "status")),
                      lbl(QStringLiteral("Version ") + (js(a, "agreementVersion").isEmpty()
                                                            ? QStringLiteral("—")
                                                            : js(a, "agreementVersion"))),
                      lbl(QStringLiteral("Effective ") + dayOr(jv(a, "effectiveDate"))),
                      lbl(QStringLiteral("Expires ") + dayOr(jv(a, "expiryDate")))});
        items << heading(QStringLiteral("Documents"));
        struct Kind {
            const char *kind, *label, *flag;
            bool listed, uploadable;
        };
        const bool draft = status == QLatin1String("DRAFT");
        // A signed copy can be added from sending until the agreement ends, also when it is
        // already active. The other documents can be changed only in a draft.
        const bool signable =
            isOneOf(status, {"SENT", "VIEWED", "ACCEPTED", "SIGNED", "ACTIVE", "EXPIRING"});
        // listed decides whether a row appears, uploadable whether it has an upload button. An
        // ACTIVE agreement with slaRequired true and dataSharingRequired false shows the main,
        // service-level and signed rows, and only the signed one can be uploaded. In a draft it is
        // the other way round: the signed row has no button.
        const QList<Kind> kinds = {{"MAIN", "Main agreement", "hasMainDocument", true, draft},
                                   {"DATA_SHARING", "Data-sharing document",
                                    "hasDataSharingDocument",
                                    jv(a, "dataSharingRequired") == Json(true), draft},
                                   {"SLA", "Service-level document", "hasSlaDocument",
                                    jv(a, "slaRequired") == Json(true), draft},
                                   {"SIGNED", "Signed copy", "hasSignedDocument", true, signable}};
        for (const Kind& k : kinds) {
            if (!k.listed)
                continue;
            const bool onFile = jv(a, k.flag) == Json(true);
            const QString label = QString::fromUtf8(k.label);
            const QString kind = QString::fromLatin1(k.kind);
            // Stays null when there is nothing to open, as the upload button does when uploading
            // is closed; the row is handed the null pointers as they are.
            QPushButton* open = nullptr;
            if (onFile)
                open = btn(QStringLiteral("Open"), [this, base, kind] {
                    openDoc(base + QStringLiteral("/documents/") + kind,
                            QStringLiteral("agreement"));
                });
            QPushButton* up = nullptr;
            if (k.uploadable) {
                up =
                    btn(onFile ? QStringLiteral("Replace") : QStringLiteral("Upload"),
                        st->busy
                            ? std::function<void()>()
                            : std::function<void()>([upload, kind, label] { upload(kind, label); }),
                        BtnOptions{false, false, std::nullopt, QStringLiteral("document-send")});
                up->setObjectName(QStringLiteral("upload_") + kind);
            }
            items << row(
                {lbl(label + (onFile ? QString() : QStringLiteral(" — not uploaded"))), open, up});
        }
        QString sent =
            QStringLiteral("Sent: ") + dayOr(jv(a, "sentAt")) + QStringLiteral(" · Viewed: ");
        if (js(a, "viewedAt").isEmpty())
            sent += QStringLiteral("—");
        else
            sent += jd(jv(a, "viewedAt")) + (js(a, "viewedByName").isEmpty()
                                                 ? QString()
                                                 : QStringLiteral(" by ") + js(a, "viewedByName"));
        items << lbl(sent) << grey(acceptedLine(a), QStringLiteral("acceptedLine"));
        items << grey(QStringLiteral("Digital acceptance is recorded as evidence of review; the "
                                     "network owner decides whether a signed copy is also "
                                     "required."));
        if (!js(a, "terminationReason").isEmpty())
            items << coloured(QStringLiteral("Terminated ") + dayOr(jv(a, "terminationDate")) +
                                  QStringLiteral(": ") + js(a, "terminationReason"),
                              QStringLiteral("#B91C1C"));
        if (st->terminating) {
            auto* reason =
                tf(st->reason, TfOptions{QString(), 1, false, [rebuild](QString) { rebuild(); }});
            reason->setObjectName(QStringLiteral("terminationReason"));
            // Judged anew at each keystroke, because the field asks for a rebuild. The reason
            // needs three characters besides the spaces around it, and a running request blocks
            // the button as well. The text is kept in the shared state, so rebuilding does not
            // lose it.
            const bool ready = !st->busy && st->reason.text().trimmed().size() >= 3;
            auto* confirm = btn(QStringLiteral("Confirm termination"),
                                ready ? std::function<void()>([act, st] {
                                    act(QStringLiteral("terminate"),
                                        Json{{"terminationDate", st->terminationDate.toStdString()},
                                             {"reason", st->reason.text().toStdString()}},
                                        QStringLiteral("Agreement terminated"));
                                })
                                      : std::function<void()>(),
                                BtnOptions{false, true});
            confirm->setObjectName(QStringLiteral("confirmTermination"));
            const QList<QWidget*> parts = {
                lbl(QStringLiteral("Termination date ") + st->terminationDate),
                lbl(QStringLiteral("Reason")), reason, confirm};
            items << box(parts, QStringLiteral("terminationBox"), QStringLiteral("#FEF2F2"));
        }
        QList<QWidget*> actions;
        // busy is read when the content is built, not when the button is clicked; this is why the
        // request functions redraw right after changing it.
        auto idle = [st](std::function<void()> f) {
            return st->busy ? std::function<void()>() : std::move(f);
        };
        // The status decides the buttons from here on: DRAFT can be sent or cancelled, SENT and
        // VIEWED cancelled, ACCEPTED and SIGNED activated, ACTIVE and EXPIRING terminated.
        // EXPIRED, TERMINATED and CANCELLED leave the row empty.
        if (draft) {
            auto* b = btn(QStringLiteral("Send to partner"),
                          jv(a, "hasMainDocument") == Json(true) ? idle([act] {
                              act(QStringLiteral("send"), Json::object(),
                                  QStringLiteral("Agreement sent to partner"));
                          })
                                                                 : std::function<void()>(),
                          BtnOptions{true});
            b->setObjectName(QStringLiteral("sendAgreement"));
            actions << b;
        }
        if (isOneOf(status, {"ACCEPTED", "SIGNED"})) {
            auto* b = btn(QStringLiteral("Activate"), idle([act] {
                              act(QStringLiteral("activate"), Json::object(),
                                  QStringLiteral("Agreement activated"));
                          }),
                          BtnOptions{true});
            b->setObjectName(QStringLiteral("activateAgreement"));
            actions << b;
        }
        if (isOneOf(status, {"ACTIVE", "EXPIRING"}) && !st->terminating) {
            auto* b = btn(
                QStringLiteral("Terminate…"),
                [st, rebuild] {
                    // Only opens the box; nothing is sent until the termination is confirmed
                    // there.
                    st->terminating = true;
                    rebuild();
                },
                BtnOptions{false, true});
            b->setObjectName(QStringLiteral("terminateAgreement"));
            actions << b;
        }
        if (isOneOf(status, {"DRAFT", "SENT", "VIEWED"})) {
            auto* b = btn(QStringLiteral("Cancel agreement"),
                          idle([tab = this, st] { askCancel(tab, st); }));
            b->setObjectName(QStringLiteral("cancelAgreement"));
            actions << b;
        }
        items << row(actions);
        items << heading(QStringLiteral("History"));
        for (const Json& e : jl(jv(a, "history"))) {
            QString line =
                dayOr(jv(e, "createdAt")) + QStringLiteral(" — ") + friendly(jv(e, "eventType"));
            // A named actor comes first; "(system)" is added only when there is no name and the
            // role is SYSTEM. Other entries without a name show just the date and the event.
            if (!js(e, "actorName").isEmpty())
                line += QStringLiteral(" by ") + js(e, "actorName");
            else if (js(e, "actorRole") == QLatin1String("SYSTEM"))
                line += QStringLiteral(" (system)");
            items << grey(line);
        }
        QWidget* shown = column(items);
        // The property belongs to the widget, and each rebuild makes a new one, so it has to be
        // set here every time.
        shown->setProperty("kitCloseOnly", true);
        return shown;
    };
    DialogOptions options;
    options.width = 640;
    options.name = QStringLiteral("agreementDialog");
    // Taken once at opening; later reloads change the content but not the title.
    const QString title = js(st->agreement, "agreementReference").isEmpty()
                              ? QStringLiteral("Agreement")
                              : js(st->agreement, "agreementReference");
    co_await dialog(title, content, QStringLiteral("Close"), Action(), options);
    // Reloads whether or not something was changed, so the list and counts take in what happened
    // in the dialog.
    if (self)
        co_await _load();
}

} // namespace partners
