/*
 * Builds three panels that fetch their data in coroutines and redraw by emptying one column and
 * filling it with fresh widgets. Each load and save holds a QPointer to its panel and tests it
 * after the wait, because the panel may be destroyed while a request is running. In the two panels
 * that can be edited, the field callbacks write into the panel's state and the rebuild reads from
 * it, so a redraw keeps what the user has chosen.
 */
#include "screens/partners/partner_panels.h"

#include "api/desktop_api.h"
#include "kit/layouts.h"
#include "kit/web_ui.h"
#include "screens/partners/partner_rules.h"
#include "screens/partners/partner_ui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace partners {

namespace {
// Ids are compared as text, so it does not matter whether the server sends them as numbers or
// strings.
QString idText(const Json& record) {
    return jsonText(jv(record, "id"));
}
QVBoxLayout* plainColumn(QWidget* owner) {
    // Giving the owner to the constructor installs the layout on it, so widgets added later become
    // the owner's children.
    auto* v = new QVBoxLayout(owner);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    return v;
}
} // namespace

// ---- Credential requirements ----

RequirementsEditor::RequirementsEditor(DesktopApi& api, std::function<void()> onSaved,
                                       QWidget* parent)
    : QWidget(parent), _api(api), _onSaved(std::move(onSaved)) {
    setObjectName(QStringLiteral("requirementsEditor"));
    _column = plainColumn(this);
    // Rows are still unset here, so this first build shows the loading text. The load is not
    // awaited; it redraws by itself when it ends.
    _rebuild();
    _load();
}

QCoro::Task<> RequirementsEditor::_load() {
    QPointer<RequirementsEditor> self(this);
    JsonList loaded;
    // The flag starts from its present value, so a failed request leaves it as it was.
    bool builtIn = isDefault;
    try {
        const Json reply = co_await call(QStringLiteral("GET"),
                                         QStringLiteral("/api/network/provider-requirements"));
        for (Json r : jl(jv(reply, "rows"))) {
            // Thresholds are edited as one line of text: [60, 30] is kept as "60, 30" under
            // "days", and body() turns it back into numbers.
            r["days"] = warningDaysText(jv(r, "warningDays")).toStdString();
            loaded << r;
        }
        builtIn = jv(reply, "isDefault") == Json(true);
    } catch (...) {
        // the editor opens on no rows
    }
    // The local copies above exist so that no member is written before this test.
    if (!self)
        co_return;
    rows = loaded;
    isDefault = builtIn;
    _rebuild();
}

// Works on the rows it is given and touches no panel state. A row's "days" text goes through
// warningDays(), so "60, x, 0" is sent as [60].
Json RequirementsEditor::body(const JsonList& rows) {
    Json list = Json::array();
    for (const Json& r : rows) {
        const QString type = js(r, "providerType");
        Json days = Json::array();
        for (int d : warningDays(js(r, "days")))
            days.push_back(d);
        // An empty provider type stands for all types and is sent as null. A missing flag counts
        // as false for the first two and as true for "active". Keys not named here, such as the
        // helper "days", are not sent.
        list.push_back({{"providerType", type.isEmpty() ? Json(nullptr) : Json(type.toStdString())},
                        {"credentialType", jv(r, "credentialType")},
                        {"requiredForActivation", jv(r, "requiredForActivation") == Json(true)},
                        {"mustHaveExpiryDate", jv(r, "mustHaveExpiryDate") == Json(true)},
                        {"active", jv(r, "active") != Json(false)},
                        {"warningDays", days}});
    }
    return {{"rows", list}};
}

QCoro::Task<> RequirementsEditor::_save() {
    QPointer<RequirementsEditor> self(this);
    // The body is built before the wait, so edits made while the request is running do not alter
    // what is sent.
    const Json sent = body(rows.value_or(JsonList{}));
    Action put = [this, sent]() -> QCoro::Task<> {
        co_await call(QStringLiteral("PUT"), QStringLiteral("/api/network/provider-requirements"),
                      sent);
    };
    const bool ok = co_await run(
        put,
        QStringLiteral("Requirements saved. Eligibility was recalculated for every provider."));
    // After a failed save the rows stay as typed, because the reload below is skipped.
    if (!ok || !self)
        co_return;
    // The reload comes before the callback so that the editor already shows the stored rows when
    // its owner reacts. It waits too, which is why the panel is tested again afterwards.
    co_await _load();
    if (self && _onSaved)
        _onSaved();
}

// The callbacks made here find their row by its position, so any change in the number of rows must
// be followed by a rebuild. If row 1 of 0 to 2 were removed without one, the fields of the last
// row would still write to index 2, which no longer exists.
void RequirementsEditor::_rebuild() {
    clearLayout(_column);
    // Unset rows mean that the first load has not ended. An empty list is different: it shows the
    // introduction and the two buttons.
    if (!rows) {
        _column->addWidget(center(QStringLiteral("Loading…")));
        return;
    }
    QList<QWidget*> items;
    items << grey((isDefault ? QStringLiteral("Showing the built-in starting policy (not yet saved "
                                              "for your organisation). ")
                             : QString()) +
                      QStringLiteral("Choose which credentials each provider type must hold before "
                                     "activation. Warning days are the thresholds at which "
                                     "reminders are raised."),
                  QStringLiteral("requirementsIntro"));
    // The types a provider can have, so that every row can match a provider.
    Options types{{QString(), QStringLiteral("All types")}};
    for (const QString& t : providerTypes())
        types << qMakePair(t, typeLabel(t));
    Options creds;
    for (const QString& c : credentialTypes())
        creds << qMakePair(c, credentialLabel(c));
    for (int i = 0; i < rows->size(); ++i) {
        Json& r = (*rows)[i];
        auto* type = dd(js(r, "providerType"), types,
                        [this, i](QString v) { (*rows)[i]["providerType"] = v.toStdString(); });
        type->setObjectName(QStringLiteral("reqType%1").arg(i));
        auto* cred = dd(js(r, "credentialType"), creds, [this, i](QString v) {
            // An empty choice is ignored, so the row keeps its last credential type.
            if (!v.isEmpty())
                (*rows)[i]["credentialType"] = v.toStdString();
        });
        cred->setObjectName(QStringLiteral("reqCredential%1").arg(i));
        auto* days = new TextController(js(r, "days"));
        auto* daysField =
            tf(*days, TfOptions{QStringLiteral("60, 30, 14, 7, 1"), 1, false,
                                [this, i](QString t) { (*rows)[i]["days"] = t.toStdString(); }});
        daysField->setObjectName(QStringLiteral("reqDays%1").arg(i));
        days->setParent(daysField); // the text lives as long as its field
        // The row's index is fixed when the button is made; the rebuild after the removal gives
        // the remaining rows new buttons with new indexes.
        auto* remove = btn(QStringLiteral("Remove"), [this, i] {
            rows->removeAt(i);
            _rebuild();
        });
        remove->setToolTip(QStringLiteral("Remove requirement"));
        remove->setObjectName(QStringLiteral("reqRemove%1").arg(i));
        QList<QWidget*> ticks;
        for (const auto& [key, label] : QList<QPair<const char*, const char*>>{
                 {"requiredForActivation", "Required for activation"},
                 {"mustHaveExpiryDate", "Must have an expiry date"},
                 {"active", "Active"}}) {
            auto* box = tick(QString::fromLatin1(label), jv(r, key) == Json(true),
                             QStringLiteral("req_%1_%2").arg(QString::fromLatin1(key)).arg(i));
            // The lambda needs a plain variable, since capturing a structured binding is standard
            // only from C++20 on.
            const std::string k = key;
            // Using the panel as context ends the connection when the panel is destroyed, so the
            // lambda cannot run on a dead one.
            QObject::connect(box, &QCheckBox::toggled, this,
                             [this, i, k](bool on) { (*rows)[i][k] = on; });
            ticks << box;
        }
        items << partners::box({row({type, cred, daysField, remove}), row(ticks)},
                               QStringLiteral("requirementBox"));
    }
    auto* add = btn(
        QStringLiteral("Add requirement"),
        [this] {
            // A new row applies to all provider types and has its three flags on. It exists only
            // in the editor until the save, where its days text becomes [60, 30, 14, 7, 1].
            rows->append(Json{{"providerType", ""},
                              {"credentialType", "FACILITY_LICENCE"},
                              {"requiredForActivation", true},
                              {"mustHaveExpiryDate", true},
                              {"active", true},
                              {"days", "60, 30, 14, 7, 1"}});
            _rebuild();
        },
        BtnOptions{false, false, std::nullopt, QStringLiteral("add")});
    add->setObjectName(QStringLiteral("addRequirement"));
    auto* save = btn(
        QStringLiteral("Save requirements"), [this] { _save(); }, BtnOptions{true});
    save->setObjectName(QStringLiteral("saveRequirements"));
    items << row({add, save});
    _column->addWidget(webCard(column(items), 14));
}

// ---- Public listing readiness ----

ListingReadinessPanel::ListingReadinessPanel(DesktopApi& api, QWidget* parent)
    : QWidget(parent), _api(api) {
    setObjectName(QStringLiteral("readinessPanel"));
    _column = plainColumn(this);
    // Nothing is drawn before the load, so the panel stays blank until a reply or an error
    // arrives.
    _load();
}

QCoro::Task<> ListingReadinessPanel::_load() {
    QPointer<ListingReadinessPanel> self(this);
    try {
        const Json r = co_await call(QStringLiteral("GET"),
                                     QStringLiteral("/api/network/providers/listing-readiness"));
        // The reply waits in a local until the panel is known to be alive.
        if (!self)
            co_return;
        reply = r;
    } catch (...) {
        if (!self)
            co_return;
        // The current exception exists only inside the handler, so its text is taken here and
        // drawn later.
        error = err(std::current_exception());
    }
    _rebuild();
}

void ListingReadinessPanel::_rebuild() {
    clearLayout(_column);
    // An error takes the place of the whole panel, including the heading.
    if (error) {
        _column->addWidget(grey(*error));
        return;
    }
    if (!reply)
        return;
    QList<QWidget*> items{strong(QStringLiteral("Public listing readiness"))};
    // A count missing from the reply is shown as 0: with no "listedPublicly" and a total of 4 the
    // line begins "0 of 4 providers".
    items << grey(
        jsonText(jv(*reply, "listedPublicly").is_null() ? Json(0) : jv(*reply, "listedPublicly")) +
            QStringLiteral(" of ") +
            jsonText(jv(*reply, "total").is_null() ? Json(0) : jv(*reply, "total")) +
            QStringLiteral(" providers appear in public Find care. Nothing here changes "
                           "a provider; complete the items below through the normal "
                           "verification steps."),
        QStringLiteral("readinessCount"));
    if (jn(jv(*reply, "total")) == 0)
        items << grey(QStringLiteral("No provider profile exists yet. Use \"Add provider\", "
                                     "complete the credential review, then activate it."));
    for (const Json& p : jl(jv(*reply, "providers"))) {
        // Only a JSON true counts as listed; a missing flag reads as not listed.
        const bool listed = jv(p, "listedPublicly") == Json(true);
        auto* name = new QLabel(js(p, "name"));
        // QLabel guesses the format by default, so a name containing tags would otherwise be
        // rendered as markup.
        name->setTextFormat(Qt::PlainText);
        name->setStyleSheet(QStringLiteral("font-weight:500;"));
        auto* line = new QWidget;
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(0, 0, 0, 0);
        // The stretch gives the name all spare width and pushes the status to the right edge.
        h->addWidget(name, 1);
        h->addWidget(
            coloured(listed ? QStringLiteral("Listed publicly") : QStringLiteral("Not listed yet"),
                     listed ? QStringLiteral("#16A34A") : QStringLiteral("#D97706")));
        items << line;
        const Json& blockers = jv(p, "blockers");
        // Blockers are listed whatever the listed flag says; a value that is not an array adds no
        // lines.
        if (blockers.is_array())
            for (const Json& b : blockers)
                items << grey(QStringLiteral("• ") + jsonText(b));
    }
    _column->addWidget(webCard(column(items, 4), 14));
}

// ---- Hospital link ----

InstitutionLinkPanel::InstitutionLinkPanel(DesktopApi& api, Json provider, bool readOnly,
                                           std::function<void()> onChanged, QWidget* parent)
    : QWidget(parent), _api(api), _provider(std::move(provider)), _readOnly(readOnly),
      _onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("institutionLink"));
    _column = plainColumn(this);
    // The form starts from the saved link, with hospital-owned as the relationship when none is
    // stored.
    hospital = js(_provider, "parentProviderId");
    relationship = js(_provider, "ownershipType");
    if (relationship.isEmpty())
        relationship = QStringLiteral("HOSPITAL_OWNED");
    // A hospital gets no link of its own: the panel stays empty and sends no request.
    if (js(_provider, "providerType") == QLatin1String("HOSPITAL"))
        return;
    // The form is drawn at once with "Not linked" as its only choice, then again when the
    // hospitals have arrived.
    _rebuild();
    _load();
}

QCoro::Task<> InstitutionLinkPanel::_load() {
    QPointer<InstitutionLinkPanel> self(this);
    try {
        const Json reply = co_await call(QStringLiteral("GET"),
                                         QStringLiteral("/api/network/providers?type=HOSPITAL"));
        if (!self)
            co_return;
        // The array may sit under "providers", under "data" or be the reply itself, tried in that
        // order. The reference points into the reply, which has to live until the loop is done.
        const Json& list = jv(reply, "providers").is_array() ? jv(reply, "providers")
                           : jv(reply, "data").is_array()    ? jv(reply, "data")
                                                             : reply;
        hospitals.clear();
        // The provider itself is skipped, so it can never be offered as its own parent.
        for (const Json& h : jl(list))
            if (idText(h) != idText(_provider))
                hospitals << h;
    } catch (...) {
        co_return; // only "Not linked" is offered
    }
    _rebuild();
}

void InstitutionLinkPanel::_rebuild() {
    clearLayout(_column);
    Options choices{{QString(), QStringLiteral("— Not linked —")}};
    for (const Json& h : hospitals) {
        // The trading name is shown where there is one, otherwise the legal name.
        const QString trading = js(h, "tradingName");
        choices << qMakePair(idText(h), trading.isEmpty() ? js(h, "legalEntityName") : trading);
    }
    // A saved hospital may be absent from the choices, for example before the load ends. The
    // dropdown then shows "Not linked" and saving is off, but the id stays in the panel, so the
    // rebuild after the load can select it.
    bool known = false;
    for (const Json& h : hospitals)
        known |= idText(h) == hospital;
    auto* pick = dd(known ? hospital : QString(), choices, [this](QString id) {
        if (_readOnly)
            return;
        hospital = id;
        // Whether the save button is enabled depends on the chosen hospital, so the form is built
        // again.
        _rebuild();
    });
    pick->setObjectName(QStringLiteral("linkHospital"));
    pick->setEnabled(!_readOnly);
    auto* kind =
        dd(relationship,
           {{QStringLiteral("HOSPITAL_OWNED"), QStringLiteral("Hospital-owned")},
            {QStringLiteral("INDEPENDENT_AFFILIATED"), QStringLiteral("Independent affiliate")}},
           [this](QString v) {
               // Nothing else in the form depends on the relationship, so storing it needs no
               // rebuild.
               if (!_readOnly && !v.isEmpty())
                   relationship = v;
           });
    kind->setObjectName(QStringLiteral("linkRelationship"));
    kind->setEnabled(!_readOnly);
    auto* save = btn(
        QStringLiteral("Save link"), [this] { _save(false); }, BtnOptions{true});
    save->setObjectName(QStringLiteral("saveLink"));
    // Saving needs a hospital found in the list. Clearing a link is done with the remove button,
    // not by saving "Not linked".
    save->setEnabled(!_readOnly && !hospital.isEmpty() && known);
    // This stays null without a saved link, so row() below has to accept a null entry.
    QPushButton* remove = nullptr;
    // The stored record decides here, not the current choice: picking another hospital neither
    // adds nor hides the button.
    if (!js(_provider, "parentProviderId").isEmpty()) {
        remove = btn(QStringLiteral("Remove link"), [this] { _save(true); });
        remove->setObjectName(QStringLiteral("removeLink"));
        remove->setEnabled(!_readOnly);
    }
    _column->addWidget(box({strong(QStringLiteral("Hospital link")),
                            grey(QStringLiteral("Shows which hospital this listing belongs to. It "
                                                "does not change licences or eligibility.")),
                            lbl(QStringLiteral("Hospital")), pick,
                            lbl(QStringLiteral("Relationship")), kind, row({save, remove})},
                           QStringLiteral("linkBox")));
}

QCoro::Task<> InstitutionLinkPanel::_save(bool remove) {
    QPointer<InstitutionLinkPanel> self(this);
    // Removal sends both fields as null, so no relationship is left behind without its hospital.
    // The choices in the form are ignored then.
    const Json body = remove ? Json{{"parentProviderId", nullptr}, {"ownershipType", nullptr}}
                             : Json{{"parentProviderId", hospital.toStdString()},
                                    {"ownershipType", relationship.toStdString()}};
    const QString path = QStringLiteral("/api/network/providers/") +
                         pathSegment(idText(_provider)) + QStringLiteral("/institution");
    Action put = [this, path, body]() -> QCoro::Task<> {
        co_await call(QStringLiteral("PUT"), path, body);
    };
    const QString done =
        remove ? QStringLiteral("Hospital link removed") : QStringLiteral("Linked to hospital");
    const bool ok = co_await run(put, done);
    // The panel's own copy of the record is not changed by a save, so showing the new link is up
    // to the owner.
    if (ok && self && _onChanged)
        _onChanged();
}

} // namespace partners
