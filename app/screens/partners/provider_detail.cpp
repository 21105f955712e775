/*
 * Shows one provider's record with its status moves and sections, and sends the user's changes to
 * the service. A load fills the provider, the credentials and the profile texts, then the whole
 * view is rebuilt from those members. Each edit or dialog runs as a coroutine that sends its
 * request and, if the view still exists, goes through _changed, which loads again and tells the
 * owner. Section builders read the loaded provider without checking it, so they may run only after
 * _rebuild has found one. Typed profile text lives in controllers outside the widgets, because a
 * rebuild replaces the widgets.
 */
#include "screens/partners/provider_detail.h"

#include "api/desktop_api.h"
#include "kit/await.h"
#include "kit/icons.h"
#include "kit/layouts.h"
#include "kit/web_ui.h"
#include "screens/partners/agreements_tab.h"
#include "screens/partners/partner_panels.h"
#include "screens/partners/partner_ui.h"
#include "screens/partners/providers_tab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace partners {

namespace {
QString idText(const Json& record) {
    return jsonText(jv(record, "id"));
}
// Null becomes an empty text here, so that a form field for a missing value starts blank.
QString textOr(const Json& value) {
    return value.is_null() ? QString() : jsonText(value);
}
QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color:#E2E8F0;"));
    return line;
}
} // namespace

// This one list drives three places: the texts _load fills, the inputs _overview shows and the
// keys _save sends. A field added here takes part in all of them. The legal entity name and the
// notes are left out because each of those places handles them separately.
const QList<QPair<QString, QString>>& ProviderDetail::profileFields() {
    static const QList<QPair<QString, QString>> fields = {
        {QStringLiteral("tradingName"), QStringLiteral("Trading name")},
        {QStringLiteral("registrationNumber"), QStringLiteral("Registration number")},
        {QStringLiteral("regulatoryAuthority"), QStringLiteral("Regulatory authority")},
        {QStringLiteral("website"), QStringLiteral("Website")},
        {QStringLiteral("primaryContactName"), QStringLiteral("Primary contact name")},
        {QStringLiteral("primaryContactEmail"), QStringLiteral("Primary contact email")},
        {QStringLiteral("primaryContactPhone"), QStringLiteral("Primary contact phone")},
        {QStringLiteral("clinicalContactName"), QStringLiteral("Clinical contact name")},
        {QStringLiteral("clinicalContactEmail"), QStringLiteral("Clinical contact email")},
        {QStringLiteral("clinicalContactPhone"), QStringLiteral("Clinical contact phone")},
        {QStringLiteral("billingContactName"), QStringLiteral("Billing contact name")},
        {QStringLiteral("billingContactEmail"), QStringLiteral("Billing contact email")},
        {QStringLiteral("billingContactPhone"), QStringLiteral("Billing contact phone")},
        {QStringLiteral("supervisingPractitionerName"), QStringLiteral("Supervising practitioner")},
        {QStringLiteral("supervisingPractitionerRegistration"),
         QStringLiteral("Supervising practitioner registration")}};
    return fields;
}

// The layout must exist before _rebuild uses it. The first _rebuild finds neither a provider nor
// an error and shows the loading text; _load then replaces it when the replies arrive.
ProviderDetail::ProviderDetail(DesktopApi& api, QString id, bool verify,
                               std::function<void()> onBack, std::function<void()> onChanged,
                               QWidget* parent)
    : QWidget(parent), providerId(std::move(id)), canVerify(verify), _api(api),
      _onBack(std::move(onBack)), _onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("providerDetail"));
    _root = new QVBoxLayout(this);
    _root->setContentsMargins(0, 0, 0, 0);
    _rebuild();
    _load();
}

// A terminated provider is kept for viewing only, and the builders leave out their edit buttons
// when this is true. Before the first load there is no provider and the answer is false, which
// does no harm as _rebuild stops at the loading text.
bool ProviderDetail::readOnly() const {
    return provider && js(*provider, "networkStatus") == QLatin1String("TERMINATED");
}

// Fetches the provider first and its credentials second, and takes over the data only when both
// replies are in. On failure the error is stored instead. Both outcomes end in _rebuild, except
// when the view has gone or a newer load has started.
QCoro::Task<> ProviderDetail::_load() {
    // The view can be destroyed while a request is pending. After each co_await this pointer is
    // tested before any member is touched.
    QPointer<ProviderDetail> self(this);
    // Each load takes the next number, and a reply counts only while its number is still the
    // latest. If loads 4 and 5 overlap and 4 finishes last, 4 != 5 and its older data is dropped
    // instead of covering the newer.
    const quint64 ticket = ++_ticket;
    const QString base = QStringLiteral("/api/network/providers/") + pathSegment(providerId);
    try {
        const Json record = co_await call(QStringLiteral("GET"), base);
        if (!self)
            co_return;
        const QByteArray bytes =
            co_await _api.sendBytes(NetScope::q(base + QStringLiteral("/credentials")));
        if (!self || ticket != _ticket)
            co_return;
        QStringList keys;
        for (const auto& field : profileFields())
            keys << field.first;
        // These two have their own inputs in _overview, so they need controllers as well.
        keys << QStringLiteral("legalEntityName") << QStringLiteral("notes");
        for (const QString& key : keys) {
            const QString stored = textOr(jv(record, key.toStdString()));
            // A controller is created once and then reused by later loads, so the text in it
            // outlives the inputs that each rebuild replaces.
            auto& controller = profile[key];
            if (!controller)
                controller = std::make_shared<TextController>();
            // A field edited since the last load keeps what the user typed.
            const bool edited = _loaded.contains(key) && controller->text() != _loaded[key];
            if (!edited)
                controller->setText(stored);
            // Updated even when the typed text was kept. Say \"a\" was loaded, the user typed
            // \"b\" and the service now sends \"c\": the input stays \"b\" and the remembered
            // value becomes \"c\". The next load compares \"b\" with \"c\" and still sees an edit.
            // On the first load nothing is remembered, so the stored text is taken.
            _loaded[key] = stored;
        }
        provider = record;
        credentials = jl(jsonDecodeBytes(bytes));
        // Only a stored false counts as opted out; a missing or null value means the provider is
        // listed.
        directoryOptOut = jv(record, "publicDirectoryListed") == Json(false);
        error.reset();
    } catch (...) {
        // A failure of an outdated load is dropped too, or it would replace the newer load's view
        // with an error.
        if (!self || ticket != _ticket)
            co_return;
        error = err(std::current_exception());
    }
    _rebuild();
}

// The common end of each successful change. The reload is started but not awaited, so the owner's
// callback runs while the requests are still under way and must not expect the new record here
// yet.
void ProviderDetail::_changed() {
    _load();
    if (_onChanged)
        _onChanged();
}

// The right to verify only decides which buttons appear, so the view is rebuilt from the data at
// hand without a new request. An unchanged value returns early and leaves the widgets alone.
void ProviderDetail::setCanVerify(bool verify) {
    if (verify == canVerify)
        return;
    canVerify = verify;
    _rebuild();
}

// The key should be one of those listed in _rebuild. Any other key shows the overview with no
// section button highlighted.
void ProviderDetail::showSection(const QString& key) {
    section = key;
    _rebuild();
}

// Empties the root layout and builds the view again from the members. There are three outcomes,
// tested in this order: an error, no provider yet, and the full card with header, moves, section
// buttons and the open section.
void ProviderDetail::_rebuild() {
    // The services panel keeps its rows, filters and limit while its section stays open.
    QWidget* keep = nullptr;
    if (section == QLatin1String("services") && _services) {
        keep = _services;
        // Detached before the layout is cleared, since a widget still inside the old card would be
        // destroyed along with it.
        keep->setParent(nullptr);
    } else if (_services) {
        // Another section is open now, so the panel is dropped and a later visit to the services
        // starts with a new one.
        _services->deleteLater();
        _services = nullptr;
    }
    clearLayout(_root);
    // Tested before the provider, so a failed reload hides the record loaded earlier and leaves
    // only the way back. The error stays until a load succeeds.
    if (error) {
        auto* back = btn(QStringLiteral("Back"), _onBack);
        back->setObjectName(QStringLiteral("detailBack"));
        _root->addWidget(row({back}));
        _root->addWidget(errText(error));
        _root->addStretch(1);
        // The error view has no place for the detached panel, which has no parent to delete it any
        // more. The next successful load builds a new one.
        if (keep)
            keep->deleteLater();
        _services = nullptr;
        return;
    }
    if (!provider) {
        _root->addWidget(center(QStringLiteral("Loading…")));
        return;
    }
    auto* back = btn(QStringLiteral("All providers"), _onBack,
                     BtnOptions{false, false, std::nullopt, QStringLiteral("arrow_back")});
    back->setObjectName(QStringLiteral("allProviders"));
    _root->addWidget(row({back}));
    QList<QWidget*> parts{_header(), _transitions()};
    static const QList<QPair<QString, QString>> sections = {
        {QStringLiteral("overview"), QStringLiteral("OVERVIEW")},
        {QStringLiteral("locations"), QStringLiteral("LOCATIONS")},
        {QStringLiteral("credentials"), QStringLiteral("CREDENTIALS")},
        {QStringLiteral("agreements"), QStringLiteral("AGREEMENTS")},
        {QStringLiteral("services"), QStringLiteral("SERVICES")},
        {QStringLiteral("status"), QStringLiteral("STATUS")},
        {QStringLiteral("eligibility"), QStringLiteral("ELIGIBILITY")}};
    QList<QWidget*> buttons;
    // The key is copied into the capture by name because a structured binding cannot be captured
    // directly in C++17. The copy also keeps the key valid for clicks that come after this loop.
    for (const auto& [key, label] : sections) {
        auto* b = btn(
            label, [this, key = key] { showSection(key); }, BtnOptions{key == section});
        b->setObjectName(QStringLiteral("section_") + key);
        buttons << b;
    }
    parts << wrap(buttons);
    if (section == QLatin1String("services")) {
        // The cast holds because keep is only ever set from _services. It is null when the section
        // has just been opened, and then a new panel is made.
        auto* panel = static_cast<ProviderServicesPanel*>(keep);
        if (!panel)
            panel = new ProviderServicesPanel(_api, providerId);
        // Called for a kept panel as well as a new one, so that its locations and read-only state
        // follow the latest load.
        panel->setProvider(jl(jv(*provider, "locations")), readOnly());
        _services = panel;
        parts << panel;
    } else {
        parts << _section();
    }
    _root->addWidget(webCard(column(parts, 10), 16));
    _root->addStretch(1);
    if (keep)
        keep->show(); // taken out of the old card, it was hidden
}

// The title is the trading name, with the legal name moved to the line below. Without a trading
// name the legal name becomes the title and the line shows the type alone, so the same name never
// appears twice.
QWidget* ProviderDetail::_header() {
    const Json& p = *provider;
    const QString trading = js(p, "tradingName");
    auto* title = strong(trading.isEmpty() ? js(p, "legalEntityName") : trading, 18,
                         QStringLiteral("detailTitle"));
    const QString line =
        (trading.isEmpty() ? QString() : js(p, "legalEntityName") + QStringLiteral(" · ")) +
        typeLabel(js(p, "providerType"));
    auto* elig = webBadge(eligibilityLabel(jv(jv(p, "eligibility"), "status")));
    elig->setObjectName(QStringLiteral("eligibilityBadge"));
    auto* status = nbadge(jv(p, "networkStatus"));
    status->setObjectName(QStringLiteral("statusBadge"));
    return column({title, grey(line, QStringLiteral("detailLine")), row({status, elig})});
}

// Offers the moves that movesFor allows from the current status. An empty offer has two meanings:
// with waiting set, the next step belongs to platform staff; without it, the record is closed.
// When there are both offered moves and waiting ones, a note explains the missing buttons above
// the rest.
QWidget* ProviderDetail::_transitions() {
    const Moves moves = movesFor(js(*provider, "networkStatus"), canVerify);
    if (moves.offered.isEmpty())
        return grey(moves.waiting
                        ? QStringLiteral("Waiting for VELMORA platform verification. Your "
                                         "organisation cannot verify or activate its own "
                                         "provider profile.")
                        : QStringLiteral("No further actions: this provider's record is closed "
                                         "and is kept for history."),
                    QStringLiteral("transitionLine"));
    QList<QWidget*> items;
    if (moves.waiting)
        items << grey(QStringLiteral("Verification and activation are done by VELMORA platform "
                                     "verification staff."),
                      QStringLiteral("transitionNote"));
    QList<QWidget*> buttons;
    for (int i = 0; i < moves.offered.size(); ++i) {
        // Copied, because the click handler runs long after the local list of moves has gone.
        const Move move = moves.offered[i];
        auto* b = btn(
            move.label, [this, move] { _transition(move); },
            BtnOptions{i == 0 && !move.danger, move.danger});
        b->setObjectName(QStringLiteral("move_") + move.action);
        buttons << b;
    }
    items << wrap(buttons);
    return column(items);
}

// Builds the open section other than the services, which _rebuild handles itself in order to keep
// their panel. The overview is the fallback for any key not matched here.
QWidget* ProviderDetail::_section() {
    if (section == QLatin1String("locations"))
        return _locations();
    if (section == QLatin1String("credentials"))
        return _credentials();
    if (section == QLatin1String("agreements"))
        return new AgreementsTab(_api, jsonText(jv(*provider, "id")));
    if (section == QLatin1String("status"))
        return _status();
    if (section == QLatin1String("eligibility"))
        return _eligibility();
    return _overview();
}

// Lays out the editable profile: the institution link, the texts, the directory choice, the save
// button and the representatives. The inputs work on the controllers in profile, which is where
// _save reads them, so nothing has to be collected from the widgets.
QWidget* ProviderDetail::_overview() {
    QList<QWidget*> items;
    items << new InstitutionLinkPanel(_api, *provider, readOnly(), [this] { _changed(); });
    const auto field = [this](const QString& key, const QString& label, int lines) {
        // The controller must already exist: looking up an unknown key would insert a null pointer
        // and dereference it. A key shown here therefore has to be among the keys _load prepares.
        auto* input = tf(*profile[key], TfOptions{QString(), lines});
        input->setObjectName(QStringLiteral("profile_") + key);
        return column({lbl(label), input}, 2);
    };
    items << field(QStringLiteral("legalEntityName"), QStringLiteral("Legal entity name"), 1);
    for (const auto& [key, label] : profileFields())
        items << field(key, label, 1);
    auto* optOut = tick(QStringLiteral("Hide this provider from the public directory"),
                        directoryOptOut, QStringLiteral("directoryOptOut"));
    optOut->setEnabled(!readOnly());
    // The choice is held in the member because the tick box itself is replaced on a rebuild; _save
    // reads the member.
    QObject::connect(optOut, &QCheckBox::toggled, this, [this](bool on) { directoryOptOut = on; });
    items << optOut;
    items << grey(QStringLiteral("Active, eligible providers are listed by default. The directory "
                                 "shows the name, location, telephone, website and active service "
                                 "names to patients. Tick this to opt out."));
    items << field(QStringLiteral("notes"),
                   QStringLiteral("Administrator notes (never shown to the provider)"), 3);
    if (!readOnly()) {
        auto* save = btn(
            QStringLiteral("Save profile"), [this] { _save(); }, BtnOptions{true});
        save->setObjectName(QStringLiteral("saveProfile"));
        items << row({save});
    }
    items << divider() << _representatives();
    return column(items, 6);
}

// Sends the whole profile in one PATCH, whether or not a field was changed. The body is put
// together before the request starts, so typing during the request does not alter what is sent.
QCoro::Task<> ProviderDetail::_save() {
    QPointer<ProviderDetail> self(this);
    Json body = Json::object();
    const auto text = [this](const QString& key) {
        const QString t = profile[key]->text();
        // An emptied input is sent as null, which clears the value, not as an empty text.
        return t.isEmpty() ? Json(nullptr) : Json(t.toStdString());
    };
    // The legal name does not go through the helper above: it is sent as text even when empty,
    // never as null.
    body["legalEntityName"] = profile[QStringLiteral("legalEntityName")]->text().toStdString();
    body["notes"] = text(QStringLiteral("notes"));
    for (const auto& field : profileFields())
        body[field.first.toStdString()] = text(field.first);
    // The tick says \"hide\" while the service stores \"listed\", hence the negation here and the
    // comparison with false in _load.
    body["publicDirectoryListed"] = !directoryOptOut;
    const QString path = QStringLiteral("/api/network/providers/") + pathSegment(providerId);
    // A lambda coroutine reads its captures from the lambda object, not from its own frame. The
    // object must therefore last until the task ends, which it does as a local of this waiting
    // coroutine.
    Action send = [this, path, body]() -> QCoro::Task<> {
        QPointer<QWidget> alive(this); // a reply may come after the view has gone
        co_await call(QStringLiteral("PATCH"), path, body);
        if (!alive)
            co_return;
    };
    const bool ok = co_await run(send, QStringLiteral("Profile saved"));
    if (ok && self) {
        // What was saved is what is stored: the reload may take every field.
        _loaded.clear();
        _changed();
    }
}

// Sends one status move to the service. A move without a reason goes out at once; one that needs a
// reason first opens a dialog and adds the text as notes. The move is taken by value because the
// coroutine goes on after the click handler that started it has returned.
QCoro::Task<> ProviderDetail::_transition(Move move) {
    QPointer<ProviderDetail> self(this);
    Json body = {{"action", move.action.toStdString()}};
    const QString path = QStringLiteral("/api/network/providers/") + pathSegment(providerId) +
                         QStringLiteral("/transition");
    if (!move.needsReason) {
        Action send = [this, path, body]() -> QCoro::Task<> {
            QPointer<QWidget> alive(this); // a reply may come after the view has gone
            co_await call(QStringLiteral("POST"), path, body);
            if (!alive)
                co_return;
        };
        const bool ok = co_await run(send, move.label + QStringLiteral(" done"));
        if (ok && self)
            _changed();
        co_return;
    }
    // Shared by the dialog's content, its enabled test and the send action, so all three see the
    // same text, and it lasts as long as any of them.
    auto reason = std::make_shared<TextController>();
    DialogBuilder content = [reason](std::function<void()> rebuild) -> QWidget* {
        auto* input =
            tf(*reason, TfOptions{QString(), 3, false, [rebuild](QString) { rebuild(); }});
        input->setObjectName(QStringLiteral("moveReason"));
        return column({grey(QStringLiteral("A reason is required and is kept in the audit trail.")),
                       lbl(QStringLiteral("Reason")), input});
    };
    Action send = [this, path, body, reason, move]() -> QCoro::Task<> {
        QPointer<QWidget> alive(this); // a reply may come after the view has gone
        Json withNotes = body;
        // Trimmed in the same way as in the enabled test below, so a reason of blanks alone can
        // neither be confirmed nor sent with its padding.
        withNotes["notes"] = reason->text().trimmed().toStdString();
        co_await call(QStringLiteral("POST"), path, withNotes);
        if (!alive)
            co_return;
        toast(move.label + QStringLiteral(" done"));
    };
    DialogOptions options;
    options.destructive = true;
    options.name = QStringLiteral("moveDialog");
    options.enabled = [reason] { return !reason->text().trimmed().isEmpty(); };
    const bool ok = co_await dialog(move.label, content, QStringLiteral("Confirm"), send, options);
    if (ok && self)
        _changed();
}

// Shows the status badge with the latest recorded reason, or a fixed sentence when the reason is
// null.
QWidget* ProviderDetail::_status() {
    const Json& reason = jv(*provider, "statusReason");
    return column({row({new QLabel(QStringLiteral("Network status: ")),
                        nbadge(jv(*provider, "networkStatus"))}),
                   grey(reason.is_null() ? QStringLiteral("No status reason recorded.")
                                         : QStringLiteral("Latest reason: ") + jsonText(reason),
                        QStringLiteral("statusReason"))});
}

// Presents the service's own eligibility verdict: the overall mark, the reasons against it, the
// warnings, the required credentials and the resulting capabilities. Nothing is worked out here,
// so the view can only be as fresh as the last load.
QWidget* ProviderDetail::_eligibility() {
    const Json e = jm(jv(*provider, "eligibility"));
    // Only a real true gives the green mark; a missing or null value counts as not eligible. The
    // capabilities below follow the same rule.
    const bool eligible = jv(e, "eligible") == Json(true);
    QList<QWidget*> items;
    auto* mark = iconLabel(eligible ? QStringLiteral("check_circle") : QStringLiteral("cancel"), 20,
                           eligible ? QColor(0x16, 0xA3, 0x4A) : QColor(0xDC, 0x26, 0x26));
    mark->setObjectName(eligible ? QStringLiteral("eligibleMark")
                                 : QStringLiteral("ineligibleMark"));
    items << row({mark, webBadge(eligibilityLabel(jv(e, "status")))});
    for (const Json& r : jl(jv(e, "reasons")))
        items << row({iconLabel(QStringLiteral("close"), 14, QColor(0xDC, 0x26, 0x26)),
                      coloured(js(r, "message"), QStringLiteral("#DC2626"))});
    for (const Json& w : jl(jv(e, "warnings")))
        items << row({iconLabel(QStringLiteral("warning"), 14, QColor(0xEA, 0x58, 0x0C)),
                      coloured(js(w, "message"), QStringLiteral("#EA580C"))});
    items << strong(QStringLiteral("Required credentials"));
    const JsonList required = jl(jv(e, "credentials"));
    if (required.isEmpty())
        items << grey(QStringLiteral("No credentials are required by the current policy."));
    for (const Json& c : required) {
        const QString state = js(c, "state");
        // The right side grows from the state label: the expiry follows only if there is one, then
        // the renewal note. A valid credential with both reads as its label, \" · expires \" with
        // the day, and \" · renewal pending\".
        QString right = credentialStateLabel(state);
        if (!jv(c, "expiryDate").is_null())
            right += QStringLiteral(" · expires ") + day(jv(c, "expiryDate"));
        // The note is meant for a credential in some other state whose renewal is under way. When
        // the state itself is pending, it would only say so twice.
        if (jv(c, "renewalPending") == Json(true) && state != QLatin1String("PENDING"))
            right += QStringLiteral(" · renewal pending");
        auto* left = new QLabel(credentialLabel(js(c, "credentialType")));
        items << spread(left, grey(right, QStringLiteral("requirementState")));
    }
    const Json caps = jm(jv(e, "capabilities"));
    for (const auto& [key, label] : QList<QPair<const char*, const char*>>{
             {"canAppearInNetwork", "Can appear in network"},
             {"canReceiveNewReferrals", "Can receive new referrals"},
             {"canAcceptNewPatients", "Can accept new patients"}}) {
        const bool yes = jv(caps, key) == Json(true);
        auto* value = coloured(yes ? QStringLiteral("Yes") : QStringLiteral("No"),
                               yes ? QStringLiteral("#16A34A") : QStringLiteral("#DC2626"),
                               QStringLiteral("cap_") + QString::fromLatin1(key));
        items << spread(new QLabel(QString::fromLatin1(label)), value);
    }
    return column(items);
}

// ---- Representatives ----

QWidget* ProviderDetail::_representatives() {
    QList<QWidget*> items;
    // Stays null for a read-only provider; row skips nulls, so the heading then stands alone.
    QPushButton* invite = nullptr;
    if (!readOnly()) {
        invite = btn(
            QStringLiteral("Invite representative"), [this] { _invite(); },
            BtnOptions{false, false, std::nullopt, QStringLiteral("mail")});
        invite->setObjectName(QStringLiteral("inviteRepresentative"));
    }
    items << row({strong(QStringLiteral("Provider representatives")), invite});
    const JsonList reps = jl(jv(*provider, "representatives"));
    if (reps.isEmpty())
        items << grey(QStringLiteral("No representative has been invited. A representative can "
                                     "complete the profile, add locations and upload credentials "
                                     "for this facility only."));
    // Read once before the loop, so that all invitations are judged at the same moment.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const Json& r : reps) {
        auto* who = new QLabel(js(r, "name") + QStringLiteral(" · ") + js(r, "email"));
        who->setTextFormat(Qt::PlainText);
        auto* state = webBadge(invitationState(r, now));
        state->setObjectName(QStringLiteral("invitationState"));
        auto* line = new QWidget;
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(who, 1);
        h->addWidget(state);
        items << line;
    }
    return column(items);
}

// Opens the invitation dialog and reloads after a successful send, which makes the new
// representative appear in the list. The three controllers are shared between the dialog's inputs
// and the send action.
QCoro::Task<> ProviderDetail::_invite() {
    QPointer<ProviderDetail> self(this);
    auto first = std::make_shared<TextController>();
    auto last = std::make_shared<TextController>();
    // Starts with the provider's primary contact address as a suggestion that the user can
    // overwrite.
    auto email = std::make_shared<TextController>(js(*provider, "primaryContactEmail"));
    DialogBuilder content = [first, last, email](std::function<void()>) -> QWidget* {
        auto* f = tf(*first);
        f->setObjectName(QStringLiteral("inviteFirst"));
        auto* l = tf(*last);
        l->setObjectName(QStringLiteral("inviteLast"));
        auto* e = tf(*email);
        e->setObjectName(QStringLiteral("inviteEmail"));
        return column({grey(QStringLiteral("They receive a single-use link (valid 72 hours) to set "
                                           "their own password. They can only see this facility.")),
                       lbl(QStringLiteral("First name")), f, lbl(QStringLiteral("Last name")), l,
                       lbl(QStringLiteral("Email")), e});
    };
    const QString path = QStringLiteral("/api/network/providers/") + pathSegment(providerId) +
                         QStringLiteral("/invite");
    Action send = [this, path, first, last, email]() -> QCoro::Task<> {
        QPointer<QWidget> alive(this); // a reply may come after the view has gone
        // The texts are read when the action runs, not when the dialog opens, so they are the
        // final ones. Blanks around them are removed.
        Json body = {{"firstName", first->text().trimmed().toStdString()},
                     {"lastName", last->text().trimmed().toStdString()},
                     {"email", email->text().trimmed().toStdString()}};
        co_await call(QStringLiteral("POST"), path, body);
        if (!alive)
            co_return;
        toast(QStringLiteral("Invitation sent"));
    };
    DialogOptions options;
    options.name = QStringLiteral("inviteDialog");
    const bool ok = co_await dialog(QStringLiteral("Invite a facility representative"), content,
                                    QStringLiteral("Send invitation"), send, options);
    if (ok && self)
        _changed();
}

// ---- Locations ----

QWidget* ProviderDetail::_locations() {
    QList<QWidget*> items;
    QPushButton* add = nullptr;
    if (!readOnly()) {
        add = btn(
            QStringLiteral("Add location"), [this] { _location(std::nullopt); },
            BtnOptions{true, false, std::nullopt, QStringLiteral("add")});
        add->setObjectName(QStringLiteral("addLocation"));
    }
    items << row({strong(QStringLiteral("Locations")), add});
    const JsonList locations = jl(jv(*provider, "locations"));
    if (locations.isEmpty())
        items << grey(QStringLiteral("No locations yet. At least one active location is needed "
                                     "before submitting for review."));
    for (const Json& l : locations) {
        QList<QWidget*> title{strong(js(l, "locationName"))};
        if (jv(l, "isPrimary") == Json(true))
            title << webBadge(QStringLiteral("Primary"));
        // Anything but a real true gets the badge, so a location without the value is shown as
        // inactive.
        if (jv(l, "isActive") != Json(true))
            title << webBadge(QStringLiteral("Inactive"));
        // Empty parts are left out before joining, so no doubled commas appear. With a street, no
        // second line, a city, no region and a country, three parts remain and two commas are set.
        QStringList address;
        for (const char* key :
             {"addressLine1", "addressLine2", "cityOrDistrict", "region", "country"})
            if (!js(l, key).isEmpty())
                address << js(l, key);
        QList<QWidget*> lines{row(title), grey(address.join(QStringLiteral(", ")))};
        QStringList contact;
        for (const char* key : {"telephone", "email"})
            if (!jv(l, key).is_null())
                contact << js(l, key);
        if (!contact.isEmpty())
            lines << grey(contact.join(QStringLiteral(" · ")));
        const Json& hours = jv(l, "operatingHours");
        // The hours are shown only if they are an object with a text in it. Any other shape is
        // passed over.
        if (hours.is_object() && !jv(hours, "text").is_null())
            lines << grey(js(hours, "text"));
        QPushButton* edit = nullptr;
        if (!readOnly()) {
            // The location is captured by value, since the list it comes from is a local of this
            // method.
            edit = btn(QStringLiteral("Edit"), [this, l] { _location(l); });
            edit->setObjectName(QStringLiteral("editLocation_") + idText(l));
        }
        auto* inner = new QWidget;
        auto* h = new QHBoxLayout(inner);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(column(lines, 2), 1);
        if (edit)
            h->addWidget(edit, 0, Qt::AlignTop);
        items << box({inner}, QStringLiteral("locationBox"));
    }
    return column(items);
}

// Serves both adding and editing. Without a location the form starts from an empty object and is
// sent with POST to the provider's locations; with one it starts from the record and is sent with
// PATCH to that location's own path.
QCoro::Task<> ProviderDetail::_location(std::optional<Json> location) {
    QPointer<ProviderDetail> self(this);
    struct Form {
        QMap<QString, std::shared_ptr<TextController>> text;
        QString country;
        bool primary = false;
        bool active = true;
    };
    // The dialog's inputs write into this shared form and the send action reads it, so the values
    // outlive the widgets.
    auto form = std::make_shared<Form>();
    const Json l = location.value_or(Json::object());
    // Being static, the list can be used inside the content lambda without a capture. Its order is
    // the order of the inputs.
    static const QList<QPair<const char*, const char*>> fields = {
        {"locationName", "Location name *"},
        {"addressLine1", "Address line 1 *"},
        {"addressLine2", "Address line 2"},
        {"cityOrDistrict", "City / district *"},
        {"region", "Region"},
        {"country", "Country *"},
        {"telephone", "Telephone"},
        {"email", "Email"},
        {"latitude", "Latitude"},
        {"longitude", "Longitude"},
        {"operatingHours", "Operating hours (free text, e.g. Mon–Fri 08:00–17:00)"}};
    for (const auto& [key, label] : fields) {
        const QString k = QString::fromLatin1(key);
        // The hours are nested one level deeper than the other values, as a text inside an object.
        const QString value = k == QLatin1String("operatingHours")
                                  ? textOr(jv(jv(l, "operatingHours"), "text"))
                                  : textOr(jv(l, key));
        form->text[k] = std::make_shared<TextController>(value);
    }
    // A new location, or one stored without a country, starts with Uganda.
    form->country = js(l, "country").isEmpty() ? QStringLiteral("Uganda") : js(l, "country");
    bool anyActive = false;
    for (const Json& other : jl(jv(*provider, "locations")))
        anyActive |= jv(other, "isActive") == Json(true);
    // An existing location keeps its own flag. A new one is proposed as primary only if no active
    // location exists: with two inactive ones the box starts ticked, with a single active one it
    // does not.
    form->primary = location ? jv(l, "isPrimary") == Json(true) : !anyActive;
    // Only a stored false clears this, so the empty object of a new location starts as active.
    form->active = jv(l, "isActive") != Json(false);
    const bool editing = location.has_value();
    DialogBuilder content = [form, editing](std::function<void()>) -> QWidget* {
        QList<QWidget*> items;
        for (const auto& [key, label] : fields) {
            const QString k = QString::fromLatin1(key);
            // The labels hold characters outside Latin-1, such as the dash in the hours example,
            // and need UTF-8. The keys are plain ASCII.
            items << lbl(QString::fromUtf8(label));
            if (k == QLatin1String("country")) {
                Options names;
                // A stored country that the fixed list lacks is offered first, so that opening and
                // saving the form does not silently change it.
                if (!countries().contains(form->country))
                    names << qMakePair(form->country, form->country);
                for (const QString& c : countries())
                    names << qMakePair(c, c);
                auto* drop = dd(form->country, names, [form](QString c) { form->country = c; });
                drop->setObjectName(QStringLiteral("location_country"));
                items << drop;
                continue;
            }
            auto* input = tf(*form->text[k]);
            input->setObjectName(QStringLiteral("location_") + k);
            items << input;
        }
        auto* primary = tick(QStringLiteral("Primary location"), form->primary,
                             QStringLiteral("locationPrimary"));
        QObject::connect(primary, &QCheckBox::toggled, [form](bool on) { form->primary = on; });
        items << primary;
        // A new location has no such tick box, and the send action below makes it active.
        if (editing) {
            auto* active =
                tick(QStringLiteral("Active"), form->active, QStringLiteral("locationActive"));
            QObject::connect(active, &QCheckBox::toggled, [form](bool on) { form->active = on; });
            items << active;
        }
        return column(items, 4);
    };
    const QString path =
        editing ? QStringLiteral("/api/network/provider-locations/") + pathSegment(idText(l))
                : QStringLiteral("/api/network/providers/") + pathSegment(providerId) +
                      QStringLiteral("/locations");
    Action send = [this, form, path, editing]() -> QCoro::Task<> {
        QPointer<QWidget> alive(this); // a reply may come after the view has gone
        const auto t = [form](const char* key) {
            return form->text[QString::fromLatin1(key)]->text();
        };
        LocationForm f;
        f.locationName = t("locationName");
        f.addressLine1 = t("addressLine1");
        f.addressLine2 = t("addressLine2");
        f.cityOrDistrict = t("cityOrDistrict");
        f.region = t("region");
        // Taken from the form's own member, which the drop-down writes, not from the text
        // controllers.
        f.country = form->country;
        f.telephone = t("telephone");
        f.email = t("email");
        f.latitude = t("latitude");
        f.longitude = t("longitude");
        f.hours = t("operatingHours");
        f.isPrimary = form->primary;
        f.isActive = editing ? form->active : true;
        const QString method = editing ? QStringLiteral("PATCH") : QStringLiteral("POST");
        const Json body = locationBody(f);
        co_await call(method, path, body);
        if (!alive)
            co_return;
        toast(QStringLiteral("Location saved"));
    };
    DialogOptions options;
    options.name = QStringLiteral("locationDialog");
    const QString title =
        editing ? QStringLiteral("Edit location") : QStringLiteral("Add location");
    const bool ok = co_await dialog(title, content, QStringLiteral("Save location"), send, options);
    if (ok && self)
        _changed();
}

// ---- Credentials ----

QWidget* ProviderDetail::_credentials() {
    QList<QWidget*> items;
    QPushButton* upload = nullptr;
    if (!readOnly()) {
        upload = btn(
            QStringLiteral("Upload credential"), [this] { _upload(std::nullopt); },
            BtnOptions{true, false, std::nullopt, QStringLiteral("upload")});
        upload->setObjectName(QStringLiteral("uploadCredential"));
    }
    items << row({strong(QStringLiteral("Credentials")), upload});
    items << grey(QStringLiteral("“Verified” means this network's reviewers checked the document "
                                 "and recorded how. It is not an endorsement by any regulator."));
    if (credentials.isEmpty())
        items << grey(QStringLiteral("No credentials uploaded yet."));
    for (const Json& c : credentials) {
        const QString id = idText(c);
        const QString status = js(c, "verificationStatus");
        QList<QWidget*> head{strong(credentialLabel(js(c, "credentialType"))),
                             nbadge(jv(c, "verificationStatus"))};
        if (jv(c, "isCurrent") == Json(true))
            head << webBadge(QStringLiteral("Current"));
        // A credential that names its successor is history: it keeps its View button but cannot be
        // renewed again.
        const bool replaced = !jv(c, "replacedById").is_null();
        if (replaced)
            head << webBadge(QStringLiteral("Replaced"));
        auto* headRow = new QWidget;
        auto* h = new QHBoxLayout(headRow);
        h->setContentsMargins(0, 0, 0, 0);
        for (QWidget* w : head)
            h->addWidget(w);
        h->addStretch(1);
        const QString doc = QStringLiteral("/api/network/provider-credentials/") + pathSegment(id) +
                            QStringLiteral("/document");
        auto* view = btn(
            QStringLiteral("View"), [this, doc] { openDoc(doc, QStringLiteral("credential")); },
            BtnOptions{false, false, std::nullopt, QStringLiteral("description")});
        view->setObjectName(QStringLiteral("viewCredential_") + id);
        h->addWidget(view);
        // Reviewing needs both the right to verify and a credential that still waits for a
        // decision. It does not depend on readOnly.
        if (canVerify && status == QLatin1String("PENDING")) {
            auto* review = btn(
                QStringLiteral("Review"), [this, c] { _review(c); }, BtnOptions{true});
            review->setObjectName(QStringLiteral("reviewCredential_") + id);
            h->addWidget(review);
        }
        // A renewal can follow only a decided or expired credential, and only the last one in a
        // chain. A pending one is still waiting for its review and gets no such button.
        if (!readOnly() && !replaced &&
            (status == QLatin1String("VERIFIED") || status == QLatin1String("EXPIRED") ||
             status == QLatin1String("REJECTED"))) {
            auto* renew = btn(status == QLatin1String("REJECTED") ? QStringLiteral("Replace")
                                                                  : QStringLiteral("Renew"),
                              [this, c] { _upload(c); });
            renew->setObjectName(QStringLiteral("renewCredential_") + id);
            h->addWidget(renew);
        }
        const auto orDash = [](const QString& t) { return t.isEmpty() ? QStringLiteral("—") : t; };
        QList<QWidget*> lines{headRow,
                              grey(QStringLiteral("No. ") + orDash(js(c, "credentialNumber")) +
                                   QStringLiteral(" · ") + orDash(js(c, "issuingAuthority")) +
                                   QStringLiteral(" · issued ") + day(jv(c, "issuedDate")) +
                                   QStringLiteral(" · expires ") + day(jv(c, "expiryDate")))};
        if (status == QLatin1String("VERIFIED")) {
            // The method is a code in capitals with underscores: SITE_VISIT would read \"site
            // visit\". Without a method the line says \"review\".
            const Json& method = jv(c, "verificationMethod");
            QString text =
                QStringLiteral("Verified ") + day(jv(c, "verifiedAt")) + QStringLiteral(" by ") +
                (method.is_null()
                     ? QStringLiteral("review")
                     : jsonText(method).toLower().replace(QLatin1Char('_'), QLatin1Char(' ')));
            if (!jv(c, "verificationSource").is_null())
                text += QStringLiteral(" (") + js(c, "verificationSource") + QLatin1Char(')');
            lines << grey(text, QStringLiteral("verifiedLine"));
        }
        // The notes are shown only with a rejection, and only if some were recorded.
        if (status == QLatin1String("REJECTED") && !jv(c, "verificationNotes").is_null())
            lines << coloured(QStringLiteral("Rejected: ") + js(c, "verificationNotes"),
                              QStringLiteral("#DC2626"));
        items << box(lines, QStringLiteral("credentialBox"));
    }
    return column(items);
}

// The credential is taken by value, as the coroutine continues after the click and after the list
// may have been replaced. The change below touches only this copy.
QCoro::Task<> ProviderDetail::_review(Json credential) {
    QPointer<ProviderDetail> self(this);
    credential["providerName"] = nullptr;
    co_await reviewCredential(*this, credential);
    // The outcome of the review is not looked at, so the view reloads even if nothing was decided.
    if (self)
        _changed();
}

// Uploads a first credential when nothing is given, or the renewal of the given one. A renewal
// starts with the earlier type, number, authority and location, but its dates and document start
// empty, as these belong to the new paper.
QCoro::Task<> ProviderDetail::_upload(std::optional<Json> given) {
    QPointer<ProviderDetail> self(this);
    struct Form {
        QString type;
        TextController number, authority;
        QString issued, expiry, locationId;
        std::optional<PickedDoc> doc;
    };
    auto form = std::make_shared<Form>();
    const Json g = given.value_or(Json::object());
    const bool renewal = given.has_value();
    form->type = renewal ? js(g, "credentialType") : QStringLiteral("FACILITY_LICENCE");
    form->number.setText(js(g, "credentialNumber"));
    form->authority.setText(js(g, "issuingAuthority"));
    form->locationId = js(g, "locationId");
    // Only active locations are offered. The list is copied into the dialog's content and does not
    // change while the dialog is open.
    JsonList active;
    for (const Json& l : jl(jv(*provider, "locations")))
        if (jv(l, "isActive") == Json(true))
            active << l;
    QPointer<ProviderDetail> host(this);
    DialogBuilder content = [this, host, form, renewal,
                             active](std::function<void()> rebuild) -> QWidget* {
        Options types;
        for (const QString& t : credentialTypes())
            types << qMakePair(t, credentialLabel(t));
        auto* type = dd(form->type, types, [form, renewal](QString t) {
            // A renewal must stay of the same type as the credential it replaces, so a choice made
            // in the list is ignored then.
            if (!renewal && !t.isEmpty())
                form->type = t;
        });
        type->setObjectName(QStringLiteral("uploadType"));
        auto* number = tf(form->number);
        number->setObjectName(QStringLiteral("uploadNumber"));
        auto* authority = tf(form->authority);
        authority->setObjectName(QStringLiteral("uploadAuthority"));
        const auto pickInto = [this, host, rebuild](QString* into) {
            const QString initial = into->isEmpty() ? today() : *into;
            pickDateThen(*this, initial, [host, into, rebuild](QString picked) {
                if (!host)
                    return;
                *into = picked;
                rebuild();
            });
        };
        auto* issued = btn(form->issued.isEmpty() ? QStringLiteral("Issued date")
                                                  : QStringLiteral("Issued ") + form->issued,
                           [pickInto, form] { pickInto(&form->issued); });
        issued->setObjectName(QStringLiteral("uploadIssued"));
        auto* expiry = btn(form->expiry.isEmpty() ? QStringLiteral("Expiry date")
                                                  : QStringLiteral("Expires ") + form->expiry,
                           [pickInto, form] { pickInto(&form->expiry); });
        expiry->setObjectName(QStringLiteral("uploadExpiry"));
        QList<QWidget*> items{
            grey(renewal ? QStringLiteral("The earlier record stays in history. The renewal "
                                          "becomes current once verified.")
                         : QStringLiteral("PDF, JPG, PNG or WebP. It stays private and is reviewed "
                                          "before it counts.")),
            lbl(QStringLiteral("Type")),
            type,
            lbl(QStringLiteral("Credential number")),
            number,
            lbl(QStringLiteral("Issuing authority")),
            authority,
            row({issued, expiry})};
        // With a single active location or none there is nothing to choose, so the question is
        // left out.
        if (active.size() > 1) {
            // The empty id stands for the whole facility, and the send action leaves an empty id
            // out of the request.
            Options where{{QString(), QStringLiteral("Whole facility")}};
            for (const Json& l : active)
                where << qMakePair(idText(l), js(l, "locationName"));
            auto* location =
                dd(form->locationId, where, [form](QString id) { form->locationId = id; });
            location->setObjectName(QStringLiteral("uploadLocation"));
            items << lbl(QStringLiteral("Location (optional)")) << location;
        }
        auto* choose = btn(form->doc ? form->doc->name : QStringLiteral("Choose file"),
                           [this, host, form, rebuild] {
                               auto picked = pickDoc();
                               // The view may have gone while the file was being picked. If no
                               // file was picked, the earlier choice stays.
                               if (!host || !picked)
                                   return;
                               form->doc = picked;
                               rebuild();
                           });
        choose->setObjectName(QStringLiteral("uploadChoose"));
        items << lbl(QStringLiteral("Document")) << row({choose});
        return column(items, 4);
    };
    const QString path = QStringLiteral("/api/network/providers/") + pathSegment(providerId) +
                         QStringLiteral("/credentials");
    // Read from the record before sending, so the action needs only this id and not the whole
    // credential.
    const QString replaces = renewal ? idText(g) : QString();
    Action send = [this, form, path, renewal, replaces]() -> QCoro::Task<> {
        QPointer<QWidget> alive(this); // a reply may come after the view has gone
        // The type is always sent. The other values are added only when filled in, so the service
        // sees a missing field instead of an empty one.
        FormFields fields{{QStringLiteral("credentialType"), form->type}};
        if (!form->number.text().isEmpty())
            fields << qMakePair(QStringLiteral("credentialNumber"), form->number.text());
        if (!form->authority.text().isEmpty())
            fields << qMakePair(QStringLiteral("issuingAuthority"), form->authority.text());
        if (!form->issued.isEmpty())
            fields << qMakePair(QStringLiteral("issuedDate"), form->issued);
        if (!form->expiry.isEmpty())
            fields << qMakePair(QStringLiteral("expiryDate"), form->expiry);
        if (!form->locationId.isEmpty())
            fields << qMakePair(QStringLiteral("locationId"), form->locationId);
        // This id links the upload to the earlier record; without it the service would receive an
        // unrelated new credential.
        if (renewal)
            fields << qMakePair(QStringLiteral("replacesCredentialId"), replaces);
        co_await multipart(path, fields, form->doc);
        if (!alive)
            co_return;
        if (!alive)
            co_return;
        toast(renewal ? QStringLiteral("Renewal uploaded – awaiting verification")
                      : QStringLiteral("Credential uploaded – awaiting verification"));
    };
    DialogOptions options;
    options.name = QStringLiteral("uploadDialog");
    const QString title =
        renewal ? QStringLiteral("Upload renewal") : QStringLiteral("Upload credential");
    const bool ok = co_await dialog(title, content, QStringLiteral("Upload"), send, options);
    // After the reload the new credential appears in the list.
    if (ok && self)
        _changed();
}

} // namespace partners
