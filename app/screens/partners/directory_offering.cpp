// The directory's offering form: how one provider service is offered, sent whole in one edit.
#include "api/desktop_api.h"
#include "screens/partners/directory_tab.h"
#include "screens/partners/partner_ui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>

namespace partners {

namespace {

// The typed text as a number: whole when typed whole, else decimal; null for no number.
Json typed(const QString& text) {
    // Text that gives no number becomes JSON null, which is also how an empty optional field
    // travels in the body.
    const auto n = typedNumber(text);
    if (!n)
        return nullptr;
    // The decimal point decides as well as the value: "15" goes out as the integer 15, "15.0" as a
    // decimal, "2.5" as 2.5.
    if (!text.contains(QLatin1Char('.')) && *n == static_cast<double>(static_cast<qint64>(*n)))
        return static_cast<qint64>(*n);
    return *n;
}

// The codes and captions of the pricing dropdown, built once on first use. The codes are compared
// again in directoryOfferingBody and in the dialog, so a new type needs a look at both; without a
// branch there it gets a cash price and an empty pricingConfig.
const QList<QPair<const char*, const char*>>& pricingTypes() {
    static const QList<QPair<const char*, const char*>> types = {
        {"FIXED", "Fixed price"},
        {"FROM", "Starting from (final price after assessment)"},
        {"PER_KM", "Base fee + per kilometre (ambulance)"},
        {"PER_VISIT", "Price per visit (home care)"},
        {"PER_DAY", "Price per day (home care)"},
        {"QUOTE_ONLY", "Quote only (no price shown)"}};
    return types;
}

} // namespace

// Makes one controller for each typed field, filled from the record. The keys must match those
// readOfferingTexts asks for and those the dialog passes to input, which looks them up directly.
OfferingTexts offeringTexts(const Json& r) {
    OfferingTexts out;
    const auto field = [&](const QString& key, const QString& value) {
        out[key] = std::make_shared<TextController>(value);
    };
    field(QStringLiteral("cashPrice"), valueText(jv(r, "cashPrice")));
    // A record without a currency starts with UGX in the field.
    field(QStringLiteral("currency"),
          js(r, "currency").isEmpty() ? QStringLiteral("UGX") : js(r, "currency"));
    field(QStringLiteral("turnaround"), valueText(jv(r, "estimatedTurnaroundValue")));
    field(QStringLiteral("notes"), js(r, "notes"));
    // The seven pricing numbers sit in the nested pricingConfig, not on the record itself.
    // Controllers are made for all of them whatever the pricing type, so the dialog can switch
    // type without creating any.
    const Json config = jm(jv(r, "pricingConfig"));
    for (const char* key : {"baseFee", "perKm", "minCharge", "maxDistanceKm", "waitingPerHour",
                            "minUnits", "maxUnits"})
        field(QString::fromLatin1(key), valueText(jv(config, key)));
    return out;
}

// Copies the typed texts into the form as they are; turning them into numbers is left to
// directoryOfferingBody. A key with no controller reads as empty text.
void readOfferingTexts(OfferingForm& f, const OfferingTexts& texts) {
    const auto t = [&texts](const char* key) {
        const auto it = texts.find(QString::fromLatin1(key));
        return it == texts.end() ? QString() : (*it)->text();
    };
    f.cashPrice = t("cashPrice");
    f.currency = t("currency");
    f.turnaround = t("turnaround");
    f.notes = t("notes");
    f.baseFee = t("baseFee");
    f.perKm = t("perKm");
    f.minCharge = t("minCharge");
    f.maxDistanceKm = t("maxDistanceKm");
    f.waitingPerHour = t("waitingPerHour");
    f.minUnits = t("minUnits");
    f.maxUnits = t("maxUnits");
}

// Writes every top-level key each time, with null for what is empty, so a note or price the user
// clears is sent as cleared and not merely left out.
Json directoryOfferingBody(const OfferingForm& f) {
    const QString type = f.pricingType;
    // These two types have no single cash price: a price still in the hidden field from an earlier
    // type is ignored and null is sent.
    const bool noCash = type == QLatin1String("PER_KM") || type == QLatin1String("QUOTE_ONLY");
    const bool priced = !noCash && !f.cashPrice.isEmpty();
    const Json currency = f.currency.isEmpty() ? Json("UGX") : Json(f.currency.toStdString());
    Json body = Json::object();
    body["availabilityType"] = f.availabilityType.toStdString();
    body["bookingRequired"] = f.bookingRequired;
    body["notes"] = f.notes.isEmpty() ? Json(nullptr) : Json(f.notes.toStdString());
    body["cashPrice"] = priced ? typed(f.cashPrice) : Json(nullptr);
    // The currency goes with a price, or with the two types that have no cash price. FIXED with
    // "5000" sends 5000 and the currency; FIXED with an empty price sends null for both; PER_KM
    // sends a null price but keeps the currency.
    body["currency"] = priced || noCash ? currency : Json(nullptr);
    // Value and unit stand or fall together: "24" with HOURS sends both, while an empty value
    // sends null for both, whatever unit is picked.
    const bool turnaround = !f.turnaround.isEmpty();
    body["estimatedTurnaroundValue"] = turnaround ? typed(f.turnaround) : Json(nullptr);
    body["estimatedTurnaroundUnit"] =
        turnaround ? Json(f.turnaroundUnit.toStdString()) : Json(nullptr);
    body["pricingType"] = type.toStdString();
    body["pricePublic"] = f.pricePublic;
    body["acceptsRequests"] = f.acceptsRequests;
    body["referralRequired"] = f.referralRequired;
    // Holds only the numbers of the chosen type, so those typed under another type don't leak in.
    // FIXED, FROM and QUOTE_ONLY send an empty object.
    Json config = Json::object();
    if (type == QLatin1String("PER_KM")) {
        const Json base = typed(f.baseFee);
        // Only the base fee falls back to 0; the other numbers stay null when empty. With just
        // "2500" typed per km, the result is baseFee 0, perKm 2500 and three nulls.
        config["baseFee"] = base.is_null() ? Json(0) : base;
        config["perKm"] = typed(f.perKm);
        config["minCharge"] = typed(f.minCharge);
        config["maxDistanceKm"] = typed(f.maxDistanceKm);
        config["waitingPerHour"] = typed(f.waitingPerHour);
    } else if (type == QLatin1String("PER_VISIT") || type == QLatin1String("PER_DAY")) {
        config["minUnits"] = typed(f.minUnits);
        config["maxUnits"] = typed(f.maxUnits);
    }
    body["pricingConfig"] = config;
    return body;
}

// Takes the record by value, since the coroutine waits on the dialog while the tab's own data may
// be reloaded.
QCoro::Task<> ServiceDirectoryTab::_editOffering(Json r) {
    QPointer<ServiceDirectoryTab> self(this);
    struct State {
        OfferingForm form;
        OfferingTexts text;
    };
    // Shared by the content builder and the send action, so the edits survive each redraw of the
    // dialog.
    auto state = std::make_shared<State>();
    OfferingForm& f = state->form;
    f.availabilityType = js(r, "availabilityType").isEmpty() ? QStringLiteral("AVAILABLE")
                                                             : js(r, "availabilityType");
    f.pricingType = js(r, "pricingType").isEmpty() ? QStringLiteral("FIXED") : js(r, "pricingType");
    f.turnaroundUnit = js(r, "estimatedTurnaroundUnit").isEmpty()
                           ? QStringLiteral("HOURS")
                           : js(r, "estimatedTurnaroundUnit");
    // A missing flag counts as off for these three, but as on for acceptsRequests, which only an
    // explicit false turns off.
    f.bookingRequired = jv(r, "bookingRequired") == Json(true);
    f.referralRequired = jv(r, "referralRequired") == Json(true);
    f.pricePublic = jv(r, "pricePublic") == Json(true);
    f.acceptsRequests = jv(r, "acceptsRequests") != Json(false);
    state->text = offeringTexts(r);
    const QStringList availability = _list(QStringLiteral("availability"));
    const QStringList units = _list(QStringLiteral("turnaround"));

    DialogBuilder content = [state, availability,
                             units](std::function<void()> rebuild) -> QWidget* {
        OfferingForm& f = state->form;
        // The widget is new on each redraw but its controller is not: a base fee typed under
        // PER_KM is still there after switching to FIXED and back. The key also ends the object
        // name, as in dirOffer_cashPrice.
        const auto input = [state](const QString& key, bool number) {
            auto* w = tf(*state->text[key], TfOptions{QString(), 1, number});
            w->setObjectName(QStringLiteral("dirOffer_") + key);
            return w;
        };
        // The tick writes through a pointer into state->form, so value must point to a field of
        // the shared state and not to a local.
        const auto toggle = [rebuild](const QString& text, bool* value, const QString& name) {
            auto* box = tick(text, *value, name);
            QObject::connect(box, &QCheckBox::toggled, [value](bool on) { *value = on; });
            return box;
        };
        const auto friendlyOf = [](const QStringList& codes) {
            Options out;
            for (const QString& c : codes)
                out << qMakePair(c, friendly(Json(c.toStdString())));
            return out;
        };
        QList<QWidget*> items{grey(QStringLiteral("Price and turnaround are optional."))};
        auto* avail = dd(f.availabilityType, friendlyOf(availability),
                         [state](QString v) { state->form.availabilityType = v; });
        avail->setObjectName(QStringLiteral("dirOfferAvailability"));
        items << lbl(QStringLiteral("Availability")) << avail;
        Options pricing;
        for (const auto& [code, text] : pricingTypes())
            pricing << qMakePair(QString::fromLatin1(code), QString::fromUtf8(text));
        // The pricing type decides which inputs are shown, so this dropdown redraws the dialog,
        // while those for availability and unit only store their value.
        auto* pricingPick = dd(f.pricingType, pricing, [state, rebuild](QString v) {
            state->form.pricingType = v;
            rebuild();
        });
        pricingPick->setObjectName(QStringLiteral("dirOfferPricing"));
        items << lbl(QStringLiteral("Pricing type")) << pricingPick;
        const QString type = f.pricingType;
        if (type == QLatin1String("PER_KM"))
            for (const auto& [key, label] : QList<QPair<const char*, const char*>>{
                     {"baseFee", "Base fee"},
                     {"perKm", "Price per km"},
                     {"minCharge", "Minimum charge (optional)"},
                     {"maxDistanceKm", "Maximum distance km (optional)"},
                     {"waitingPerHour", "Waiting charge per hour (optional)"}})
                items << lbl(QString::fromLatin1(label)) << input(QString::fromLatin1(key), true);
        // Both types use the same minUnits and maxUnits; only the word in the label changes
        // between days and visits.
        if (type == QLatin1String("PER_VISIT") || type == QLatin1String("PER_DAY")) {
            const QString unit = type == QLatin1String("PER_DAY") ? QStringLiteral("days")
                                                                  : QStringLiteral("visits");
            items << lbl(QStringLiteral("Minimum (optional) ") + unit)
                  << input(QStringLiteral("minUnits"), true)
                  << lbl(QStringLiteral("Maximum (optional) ") + unit)
                  << input(QStringLiteral("maxUnits"), true);
        }
        items << toggle(QStringLiteral("Show the pricing on the public Find care page"),
                        &f.pricePublic, QStringLiteral("dirOfferPricePublic"))
              << toggle(QStringLiteral("Accept online booking requests"), &f.acceptsRequests,
                        QStringLiteral("dirOfferAccepts"));
        // The same two types that directoryOfferingBody sends without a cash price; keep the two
        // tests alike, or the form would ask for a price that is then ignored.
        if (type != QLatin1String("PER_KM") && type != QLatin1String("QUOTE_ONLY")) {
            // FIXED, like a type not named here, falls through to the optional cash price.
            const QString label =
                type == QLatin1String("PER_VISIT") ? QStringLiteral("Price per visit")
                : type == QLatin1String("PER_DAY") ? QStringLiteral("Price per day")
                : type == QLatin1String("FROM")    ? QStringLiteral("Starting price")
                                                   : QStringLiteral("Cash price (optional)");
            items << lbl(label) << input(QStringLiteral("cashPrice"), true);
        }
        auto* unit = dd(f.turnaroundUnit, friendlyOf(units),
                        [state](QString v) { state->form.turnaroundUnit = v; });
        unit->setObjectName(QStringLiteral("dirOfferUnit"));
        items << lbl(QStringLiteral("Currency")) << input(QStringLiteral("currency"), false)
              << lbl(QStringLiteral("Estimated turnaround (optional)"))
              << input(QStringLiteral("turnaround"), true) << lbl(QStringLiteral("Unit")) << unit
              << grey(QStringLiteral(
                     "Estimated turnaround is an estimate only, not a contracted SLA."))
              << toggle(QStringLiteral("Booking required"), &f.bookingRequired,
                        QStringLiteral("dirOfferBookingRequired"))
              << toggle(QStringLiteral("Referral required"), &f.referralRequired,
                        QStringLiteral("dirOfferReferralRequired"))
              << lbl(QStringLiteral("Notes")) << input(QStringLiteral("notes"), false);
        return column(items, 4);
    };
    const QString path =
        QStringLiteral("/api/network/provider-services/") + pathSegment(jsonText(jv(r, "id")));
    // Sent from the dialog's OK: a refusal leaves the dialog open with what was typed.
    Action send = [this, state, path]() -> QCoro::Task<> {
        // The dialog's request may outlast the tab, so the toast is shown only if the tab still
        // exists.
        QPointer<QWidget> alive(this);
        // A copy, so that collecting the texts leaves the shared form alone.
        OfferingForm f = state->form;
        // Dropdowns and ticks write to the form as they change, but typed texts stay in their
        // controllers until this point; the body must be built after it.
        readOfferingTexts(f, state->text);
        const Json body = directoryOfferingBody(f);
        co_await call(QStringLiteral("PATCH"), path, body);
        if (alive)
            toast(QStringLiteral("Service updated"));
    };
    DialogOptions options;
    options.width = 520;
    options.name = QStringLiteral("directoryOfferDialog");
    // The provider's own name for the service comes first in the title, with the general service
    // name as the fallback.
    const QString name = js(r, "providerServiceName").isEmpty() ? js(r, "serviceName")
                                                                : js(r, "providerServiceName");
    const bool ok = co_await dialog(QStringLiteral("Edit ") + name, content, QStringLiteral("Save"),
                                    send, options);
    // Reloads only after a confirmed save and while the tab exists; a cancelled dialog leaves the
    // list untouched.
    if (ok && self)
        co_await _load();
}

} // namespace partners
