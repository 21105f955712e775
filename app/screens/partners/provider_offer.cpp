/*
 * Runs the dialog that adds a service to a partner provider or edits one it already offers. _offer
 * fills a shared OfferState from the given row, loads the choices, then passes the dialog a
 * builder that draws the form from that state and an action that sends it. Widgets write back into
 * the same state, so the form can be redrawn without losing what was entered. findInternal
 * refreshes the hospital's own service matches, once before the dialog opens and again from the
 * search field. Because each wait on the network or the dialog can outlast the panel, guarded
 * pointers are checked before the panel is used again.
 */
#include "api/desktop_api.h"
#include "screens/partners/directory_tab.h"
#include "screens/partners/net_labels.h"
#include "screens/partners/partner_panels.h"
#include "screens/partners/partner_rules.h"
#include "screens/partners/partner_ui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>

namespace partners {

namespace {
// Shared by the coroutine, the builder, the widget callbacks and the save action through a
// shared_ptr, so it lives as long as the last of them. Choices and flags sit in form, while typed
// text stays in the controllers in text until saving.
struct OfferState {
    OfferingForm form;
    QMap<QString, std::shared_ptr<TextController>> text;
    // internal holds the latest search matches and is replaced as a whole by each accepted search.
    JsonList catalogue, internal;
    std::optional<QString> catalogueError;
    bool catalogueLoaded = false;
    // Empty until the dialog first builds its content, so callers test it before calling.
    std::function<void()> rebuild;
    // Number of the newest search; a reply carrying an older number is dropped.
    quint64 searchTicket = 0;
};

// Takes its arguments by value because the coroutine goes on after the caller has returned. The
// raw panel pointer is used only to start the call; afterwards alive tells whether the panel still
// exists.
QCoro::Task<> findInternal(ProviderServicesPanel* panel, QPointer<QWidget> alive,
                           std::shared_ptr<OfferState> state, QString text) {
    // Numbered before the request goes out, so replies may arrive in any order. If the opening
    // search took 1 and two edits take 2 and 3, a late reply to 2 fails the test 2 == 3 and cannot
    // overwrite the newer matches.
    const quint64 ticket = ++state->searchTicket;
    // Declared outside the try so that a failed request leaves it empty, and the previous matches
    // are then cleared instead of staying under a different search text.
    JsonList found;
    try {
        const Json reply = co_await panel->call(
            QStringLiteral("GET"),
            QStringLiteral("/api/network/internal-services?q=") + queryValue(text));
        found = rows(reply);
    } catch (...) {
        // only "Select…" is offered
    }
    if (!alive || ticket != state->searchTicket)
        co_return;
    state->internal = found;
    // The opening search finishes before any dialog exists, so there is nothing to redraw then;
    // the first build reads the matches straight from the state.
    if (state->rebuild)
        state->rebuild();
}
} // namespace

// Without a row this adds a service, and with one it edits that row. The catalogue, own-service
// and location pickers exist only when adding, so an edit skips their requests too.
QCoro::Task<> ProviderServicesPanel::_offer(std::optional<Json> given) {
    QPointer<ProviderServicesPanel> self(this);
    QPointer<QWidget> alive(this);
    auto state = std::make_shared<OfferState>();
    // An empty object stands in for a missing row, so the same prefill code below serves both
    // cases.
    const Json r = given.value_or(Json::object());
    const bool isNew = !given.has_value();
    OfferingForm& f = state->form;
    f.isNew = isNew;
    // Text choices are copied only when the row has a value; otherwise the form's own default
    // stands.
    if (!js(r, "pricingType").isEmpty())
        f.pricingType = js(r, "pricingType");
    // The flags treat a missing value differently: the public price needs an explicit true, while
    // accepting requests stays on unless the row says false. A row with neither key gives
    // pricePublic false and acceptsRequests true.
    f.pricePublic = jv(r, "pricePublic") == Json(true);
    f.acceptsRequests = jv(r, "acceptsRequests") != Json(false);
    if (!js(r, "availabilityType").isEmpty())
        f.availabilityType = js(r, "availabilityType");
    f.bookingRequired = jv(r, "bookingRequired") == Json(true);
    f.referralRequired = jv(r, "referralRequired") == Json(true);
    if (!js(r, "estimatedTurnaroundUnit").isEmpty())
        f.turnaroundUnit = js(r, "estimatedTurnaroundUnit");
    const Json config = jm(jv(r, "pricingConfig"));
    const Json surcharge = jm(jv(config, "surcharge"));
    if (!js(surcharge, "kind").isEmpty())
        f.surchargeKind = js(surcharge, "kind");
    // Preselects the first location not marked inactive. The isEmpty test stops later ones from
    // replacing it, and a location without an isActive value counts as active.
    for (const Json& l : _locations)
        if (f.locationId.isEmpty() && jv(l, "isActive") != Json(false))
            f.locationId = jsonText(jv(l, "id"));
    const auto field = [&](const QString& key, const QString& value) {
        state->text[key] = std::make_shared<TextController>(value);
    };
    // This assignment replaces the whole map, so the extra fields must be added after it or they
    // would be lost.
    state->text = offeringTexts(r);
    field(QStringLiteral("search"), QString());
    field(QStringLiteral("surchargeValue"), valueText(jv(surcharge, "value")));
    field(QStringLiteral("surchargeLabel"), valueText(jv(surcharge, "label")));

    if (isNew) {
        // A failed catalogue request doesn't stop the dialog: the error is kept and shown in the
        // form, and a service can still be picked from the hospital's own list.
        try {
            const Json reply = co_await call(QStringLiteral("GET"),
                                             QStringLiteral("/api/network/service-catalog"));
            state->catalogue = rows(reply);
            state->catalogueLoaded = true;
        } catch (...) {
            state->catalogueError = err(std::current_exception());
        }
        // The panel may have been destroyed during the wait, and the next lines use this, so the
        // check has to come first.
        if (!self)
            co_return;
        // Awaited, unlike the searches from the field, so the first matches are in place when the
        // form is first drawn.
        co_await findInternal(this, alive, state, QString());
        if (!self)
            co_return;
    }
    // The availability and unit choices are the network labels' lists, as in the directory.
    const NetLabels held = co_await loadNetLabels();
    if (!self)
        co_return;
    const Json labels = held ? *held : Json::object();
    // A copy, so the builder doesn't depend on the panel's list while the dialog is open.
    const JsonList locations = _locations;
    ProviderServicesPanel* panel = this;
    // Called again for each redraw, so it must take everything it shows from state. Anything kept
    // only in a widget would vanish with that widget.
    DialogBuilder content = [state, isNew, locations, panel, alive,
                             labels](std::function<void()> rebuild) -> QWidget* {
        // Stored so that a search reply arriving later can redraw the open dialog.
        state->rebuild = rebuild;
        OfferingForm& f = state->form;
        QList<QWidget*> items{grey(QStringLiteral("Price and turnaround are optional."))};
        const auto input = [state](const QString& key, const QString& hint = {}) {
            // The key must already be in state->text: operator[] would insert a null pointer for
            // an unknown key, and it is dereferenced here. A new field therefore needs its
            // controller created before the dialog opens.
            auto* w = tf(*state->text[key], TfOptions{hint});
            w->setObjectName(QStringLiteral("offer_") + key);
            return w;
        };
        if (isNew) {
            Options catalogue{{QString(), QStringLiteral("Select…")}};
            bool anyOn = false;
            for (const Json& c : state->catalogue) {
                // A switched-off service stays in the list with a suffix. anyOn records whether at
                // least one is on, which decides the hint further down.
                const bool off = jv(c, "active") == Json(false);
                anyOn |= !off;
                const QString name = js(c, "name").isEmpty() ? js(c, "serviceName") : js(c, "name");
                catalogue << qMakePair(jsonText(jv(c, "id")),
                                       name +
                                           (off ? QStringLiteral(" (switched off)") : QString()));
            }
            auto* cat = dd(f.catalogServiceId, catalogue, [state, rebuild](QString id) {
                state->form.catalogServiceId = id;
                // The two service pickers exclude each other: a real choice in one clears the
                // other. Going back to the blank entry clears only this one, and the redraw shows
                // the result in both.
                if (!id.isEmpty())
                    state->form.internalServiceId.clear();
                rebuild();
            });
            cat->setObjectName(QStringLiteral("offerCatalogue"));
            items << lbl(QStringLiteral("Service")) << cat;
            items << lbl(QStringLiteral("Or pick from this hospital's own Service Catalog"));
            auto* searchField = tf(*state->text[QStringLiteral("search")],
                                   TfOptions{QStringLiteral("Search by name, code or category"), 1,
                                             false, [panel, alive, state](QString t) {
                                                 // The task is not awaited; it runs on by itself, and
                                                 // the search ticket sorts out overlapping replies.
                                                 findInternal(panel, alive, state, t);
                                             }});
            searchField->setObjectName(QStringLiteral("offerSearch"));
            Options own{{QString(), QStringLiteral("Select…")}};
            for (const Json& s : state->internal)
                own << qMakePair(jsonText(jv(s, "id")),
                                 js(s, "name") + QStringLiteral(" (") + js(s, "category") +
                                     QStringLiteral(") - ") + js(s, "price"));
            auto* ownPick = dd(f.internalServiceId, own, [state, rebuild](QString id) {
                state->form.internalServiceId = id;
                if (!id.isEmpty()) {
                    state->form.catalogServiceId.clear();
                    auto& price = *state->text[QStringLiteral("cashPrice")];
                    // The service's own price is only a suggestion for an empty box. With a list
                    // price of 250, an empty field becomes 250, but a typed 200 is kept.
                    if (price.text().isEmpty())
                        for (const Json& s : state->internal)
                            if (jsonText(jv(s, "id")) == id) {
                                price.setText(js(s, "price"));
                                break;
                            }
                }
                rebuild();
            });
            ownPick->setObjectName(QStringLiteral("offerOwn"));
            items << searchField << ownPick
                  << grey(QStringLiteral("Showing up to 50 matches. The service is added to the "
                                         "network catalogue automatically."));
            // There is no blank entry here because a location is already preselected. With no
            // active location the list is empty, locationId stays empty and the enabled test below
            // holds back saving.
            Options where;
            bool anyActive = false;
            for (const Json& l : locations)
                if (jv(l, "isActive") != Json(false)) {
                    anyActive = true;
                    where << qMakePair(jsonText(jv(l, "id")), js(l, "locationName"));
                }
            auto* loc =
                dd(f.locationId, where, [state](QString id) { state->form.locationId = id; });
            loc->setObjectName(QStringLiteral("offerLocation"));
            items << lbl(QStringLiteral("Location")) << loc;
            if (state->catalogueError)
                items << coloured(*state->catalogueError, QStringLiteral("#DC2626"));
            // Shown only after a successful load of a catalogue that has entries; a failed load
            // shows its error above instead.
            if (state->catalogueLoaded && !state->catalogue.isEmpty() && !anyOn)
                items << grey(QStringLiteral("Every service in the catalogue is switched off. Turn "
                                             "one on in Service Catalog first."));
            if (!anyActive)
                items << grey(QStringLiteral("This hospital has no active location yet. Add one "
                                             "under Locations first."),
                              QStringLiteral("noActiveLocation"));
        }
        Options availability;
        for (const QString& a : partners::_list(labels, QStringLiteral("availability")))
            availability << qMakePair(a, NetKit::friendly(Json(a.toStdString())));
        items << lbl(QStringLiteral("Availability"))
              << dd(f.availabilityType, availability, [state](QString v) {
                     // A blank value is ignored, so the last real choice survives; the pricing,
                     // surcharge and unit pickers do the same.
                     if (!v.isEmpty())
                         state->form.availabilityType = v;
                 });
        const Options pricing = {
            {QStringLiteral("FIXED"), QStringLiteral("Fixed price")},
            {QStringLiteral("FROM"),
             QStringLiteral("Starting from (final price after assessment)")},
            {QStringLiteral("PER_KM"), QStringLiteral("Base fee + per kilometre (ambulance)")},
            {QStringLiteral("PER_VISIT"), QStringLiteral("Price per visit (home care)")},
            {QStringLiteral("PER_DAY"), QStringLiteral("Price per day (home care)")},
            {QStringLiteral("QUOTE_ONLY"), QStringLiteral("Quote only (no price shown)")}};
        auto* pricingPick = dd(f.pricingType, pricing, [state, rebuild](QString v) {
            if (!v.isEmpty())
                state->form.pricingType = v;
            // Needed because the fields below depend on the pricing type. Text in fields that
            // disappear stays in its controller and is back when the type is chosen again.
            rebuild();
        });
        pricingPick->setObjectName(QStringLiteral("offerPricing"));
        items << lbl(QStringLiteral("Pricing type")) << pricingPick;
        const QString type = f.pricingType;
        if (type == QLatin1String("PER_KM")) {
            for (const auto& [key, label] : QList<QPair<const char*, const char*>>{
                     {"baseFee", "Base fee"},
                     {"perKm", "Price per km"},
                     {"minCharge", "Minimum charge (optional)"},
                     {"maxDistanceKm", "Maximum distance km (optional)"},
                     {"waitingPerHour", "Waiting charge per hour (optional)"}})
                items << lbl(QString::fromLatin1(label)) << input(QString::fromLatin1(key));
            auto* kind = dd(f.surchargeKind,
                            {{QStringLiteral("FLAT"), QStringLiteral("Flat amount")},
                             {QStringLiteral("PERCENT"), QStringLiteral("Percent")}},
                            [state](QString v) {
                                if (!v.isEmpty())
                                    state->form.surchargeKind = v;
                            });
            items << lbl(QStringLiteral("Night/emergency surcharge"))
                  << row({kind, input(QStringLiteral("surchargeValue"), QStringLiteral("Value"))},
                         false)
                  << input(QStringLiteral("surchargeLabel"), QStringLiteral("Surcharge label"));
        }
        if (type == QLatin1String("PER_VISIT") || type == QLatin1String("PER_DAY")) {
            const QString unit = type == QLatin1String("PER_DAY") ? QStringLiteral("days")
                                                                  : QStringLiteral("visits");
            items << lbl(QStringLiteral("Minimum (optional) ") + unit)
                  << input(QStringLiteral("minUnits"))
                  << lbl(QStringLiteral("Maximum (optional) ") + unit)
                  << input(QStringLiteral("maxUnits"));
        }
        // Writes through a raw pointer into state->form, which stays valid because the state
        // outlives the boxes. No redraw follows, since no other field depends on these flags.
        const auto toggle = [](const QString& text, bool* value, const QString& name) {
            auto* box = tick(text, *value, name);
            QObject::connect(box, &QCheckBox::toggled, [value](bool on) { *value = on; });
            return box;
        };
        items << toggle(QStringLiteral("Show the pricing on the public Find care page"),
                        &f.pricePublic, QStringLiteral("offerPricePublic"))
              << toggle(QStringLiteral("Accept online booking requests"), &f.acceptsRequests,
                        QStringLiteral("offerAccepts"));
        // PER_KM has its base fee fields instead and QUOTE_ONLY shows no price. The remaining
        // types share the single cashPrice text and differ only in its label, with FIXED falling
        // through to the last one.
        if (type != QLatin1String("PER_KM") && type != QLatin1String("QUOTE_ONLY")) {
            const QString label =
                type == QLatin1String("PER_VISIT") ? QStringLiteral("Price per visit")
                : type == QLatin1String("PER_DAY") ? QStringLiteral("Price per day")
                : type == QLatin1String("FROM")    ? QStringLiteral("Starting price")
                                                   : QStringLiteral("Cash price (optional)");
            items << lbl(label) << input(QStringLiteral("cashPrice"));
        }
        items << lbl(QStringLiteral("Currency")) << input(QStringLiteral("currency"));
        Options units;
        for (const QString& u : partners::_list(labels, QStringLiteral("turnaround")))
            units << qMakePair(u, NetKit::friendly(Json(u.toStdString())));
        auto* unit = dd(f.turnaroundUnit, units, [state](QString v) {
            if (!v.isEmpty())
                state->form.turnaroundUnit = v;
        });
        unit->setObjectName(QStringLiteral("offerUnit"));
        items << lbl(QStringLiteral("Estimated turnaround (optional)"))
              << row({input(QStringLiteral("turnaround")), unit}, false)
              << grey(QStringLiteral(
                     "Estimated turnaround is an estimate only, not a contracted SLA."))
              << toggle(QStringLiteral("Booking required"), &f.bookingRequired,
                        QStringLiteral("offerBookingRequired"))
              << toggle(QStringLiteral("Referral required"), &f.referralRequired,
                        QStringLiteral("offerReferralRequired"))
              << lbl(QStringLiteral("Notes")) << input(QStringLiteral("notes"));
        return column(items, 4);
    };
    const QString id = jsonText(jv(r, "id"));
    // Adding posts to the provider's own services, while an edit addresses the row by its id,
    // escaped as a path segment.
    const QString path = isNew
                             ? _base() + QStringLiteral("/services")
                             : QStringLiteral("/api/network/provider-services/") + pathSegment(id);
    // As a lambda coroutine it reads its captures from the closure, not from its own frame, so the
    // Action must stay alive until the task ends.
    Action send = [this, state, path, isNew]() -> QCoro::Task<> {
        QPointer<QWidget> alive(this); // a reply may come after the view has gone
        // Works on a copy, so the typed texts are merged in for this request only and another try
        // starts from the same form state. The surcharge texts are read separately because _offer
        // added them to the map itself.
        OfferingForm f = state->form;
        readOfferingTexts(f, state->text);
        f.surchargeValue = state->text[QStringLiteral("surchargeValue")]->text();
        f.surchargeLabel = state->text[QStringLiteral("surchargeLabel")]->text();
        const QString method = isNew ? QStringLiteral("POST") : QStringLiteral("PATCH");
        const Json body = offeringBody(f);
        co_await call(method, path, body);
        // Reached only when the call did not throw, so the toast never announces a failed save.
        if (!alive)
            co_return;
        toast(isNew ? QStringLiteral("Service added as draft") : QStringLiteral("Service updated"));
    };
    DialogOptions options;
    options.width = 560;
    options.name = QStringLiteral("offerDialog");
    // A new service needs a location and one of the two service choices. An edit shows neither
    // picker, so it gets no such condition.
    if (isNew)
        options.enabled = [state] {
            return !state->form.locationId.isEmpty() && (!state->form.catalogServiceId.isEmpty() ||
                                                         !state->form.internalServiceId.isEmpty());
        };
    const QString title =
        isNew ? QStringLiteral("Add a service") : QStringLiteral("Edit ") + js(r, "serviceName");
    const bool ok = co_await dialog(title, content, QStringLiteral("Save"), send, options);
    // Reloads only after a successful save, and only if the panel outlived the dialog.
    if (ok && self)
        co_await _load();
}

} // namespace partners
