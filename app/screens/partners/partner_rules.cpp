/*
 * Turns codes, typed text and form fields into what the partner screens show and send, as plain
 * functions that hold no screen state. Code lists and their labels are read from the same constant
 * tables, and a code without a label is passed on as text instead of failing. The two form
 * builders at the end use the number parser above them, so text that is not a number goes out as
 * null.
 */
#include "screens/partners/partner_rules.h"

#include "kit/common.h"
#include "kit/network_kit.h"

#include <QRegularExpression>

namespace partners {

// Changes the entry in place or appends a new one, so a list filled only through here holds a key
// once and keeps its order. Clearing a filter leaves its entry with an empty value, which the
// functions below treat as not set.
void setFilter(Filters& filters, const QString& key, const QString& value) {
    for (auto& [k, v] : filters)
        if (k == key) {
            v = value;
            return;
        }
    filters.append({key, value});
}

// An unknown key gives the same empty text as a cleared filter.
QString filterValue(const Filters& filters, const QString& key) {
    for (const auto& [k, v] : filters)
        if (k == key)
            return v;
    return {};
}

bool anyFilter(const Filters& filters) {
    for (const auto& entry : filters)
        if (!entry.second.isEmpty())
            return true;
    return false;
}

// Entries keep their list order and empty ones are dropped: status "ACTIVE" with an empty type
// gives "status=ACTIVE". Keys are inserted as they are, so they must already suit a URL. No
// question mark is added, and no filters give an empty text.
QString filterQuery(const Filters& filters) {
    QStringList parts;
    for (const auto& [k, v] : filters)
        if (!v.isEmpty())
            parts << k + QLatin1Char('=') + queryValue(v);
    return parts.join(QLatin1Char('&'));
}

QString day(const Json& value) {
    if (value.is_null())
        return QStringLiteral("—");
    const QString text = jsonText(value);
    // The first ten characters of an ISO timestamp are its date. The day is therefore the one
    // written there, not one converted to local time.
    return text.size() < 10 ? text : text.left(10);
}

const QStringList& providerTypes() {
    static const QStringList types = {QStringLiteral("HOSPITAL"),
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
    return types;
}

QString typeLabel(const QString& type) {
    // The one type with wording of its own; the others get their text from friendly().
    if (type == QLatin1String("AMBULANCE_SERVICE"))
        return QStringLiteral("Ambulance service (no dispatch or arrival times)");
    return NetKit::friendly(Json(type.toStdString()));
}

const QStringList& networkStatuses() {
    static const QStringList statuses = {
        QStringLiteral("DRAFT"),        QStringLiteral("APPLICATION_SUBMITTED"),
        QStringLiteral("UNDER_REVIEW"), QStringLiteral("VERIFIED"),
        QStringLiteral("ACTIVE"),       QStringLiteral("SUSPENDED"),
        QStringLiteral("EXPIRED"),      QStringLiteral("REJECTED"),
        QStringLiteral("TERMINATED")};
    return statuses;
}

// Only three statuses have a stage text. The others give an empty one, which a caller can use to
// leave the stage out.
QString pendingStage(const QString& status) {
    if (status == QLatin1String("APPLICATION_SUBMITTED"))
        return QStringLiteral("Review not started");
    if (status == QLatin1String("UNDER_REVIEW"))
        return QStringLiteral("Under review, ready to verify");
    if (status == QLatin1String("VERIFIED"))
        return QStringLiteral("Verified, ready to activate");
    return {};
}

namespace {
// A list instead of a map keeps the rows in written order, and eligibilityCodes() returns the
// codes in that same order.
const QList<QPair<QString, QString>>& eligibilityTable() {
    static const QList<QPair<QString, QString>> table = {
        {QStringLiteral("ELIGIBLE"), QStringLiteral("Eligible")},
        {QStringLiteral("EXPIRING"), QStringLiteral("Eligible – renewal due")},
        {QStringLiteral("INELIGIBLE_CREDENTIAL_EXPIRED"),
         QStringLiteral("Ineligible – credential expired")},
        {QStringLiteral("INELIGIBLE_MISSING_CREDENTIAL"),
         QStringLiteral("Ineligible – credential missing")},
        {QStringLiteral("SUSPENDED"), QStringLiteral("Suspended")},
        {QStringLiteral("TERMINATED"), QStringLiteral("Terminated")},
        {QStringLiteral("NOT_ACTIVE"), QStringLiteral("Not active yet")},
        {QStringLiteral("INELIGIBLE_AGREEMENT_REQUIRED"),
         QStringLiteral("Ineligible – agreement required")},
        {QStringLiteral("INELIGIBLE_AGREEMENT_EXPIRED"),
         QStringLiteral("Ineligible – agreement expired")}};
    return table;
}

const QList<QPair<QString, QString>>& credentialTable() {
    static const QList<QPair<QString, QString>> table = {
        {QStringLiteral("FACILITY_LICENCE"), QStringLiteral("Facility licence")},
        {QStringLiteral("BUSINESS_REGISTRATION"), QStringLiteral("Business registration")},
        {QStringLiteral("LABORATORY_LICENCE"), QStringLiteral("Laboratory licence")},
        {QStringLiteral("PHARMACY_LICENCE"), QStringLiteral("Pharmacy licence")},
        {QStringLiteral("PHARMACIST_REGISTRATION"),
         QStringLiteral("Responsible pharmacist registration")},
        {QStringLiteral("DIAGNOSTIC_OR_IMAGING_LICENCE"),
         QStringLiteral("Diagnostic / imaging licence")},
        {QStringLiteral("AMBULANCE_LICENCE"), QStringLiteral("Ambulance service licence")},
        {QStringLiteral("PROFESSIONAL_INDEMNITY"), QStringLiteral("Professional indemnity")},
        {QStringLiteral("OTHER_REGULATORY_LICENCE"), QStringLiteral("Other regulatory licence")},
        {QStringLiteral("OTHER"), QStringLiteral("Other document")}};
    return table;
}
} // namespace

const QStringList& eligibilityCodes() {
    // Filled once, on first use, by a lambda called on the spot. Taking the codes from the label
    // table means that a code added there appears here with its label.
    static const QStringList codes = [] {
        QStringList out;
        for (const auto& entry : eligibilityTable())
            out << entry.first;
        return out;
    }();
    return codes;
}

QString eligibilityLabel(const Json& status) {
    // A missing status is treated as NOT_ACTIVE and so reads "Not active yet". A code outside the
    // table is returned unchanged.
    const QString code = status.is_null() ? QStringLiteral("NOT_ACTIVE") : jsonText(status);
    for (const auto& [c, label] : eligibilityTable())
        if (c == code)
            return label;
    return code;
}

const QStringList& credentialTypes() {
    static const QStringList types = [] {
        QStringList out;
        for (const auto& entry : credentialTable())
            out << entry.first;
        return out;
    }();
    return types;
}

QString credentialLabel(const QString& type) {
    for (const auto& [code, label] : credentialTable())
        if (code == type)
            return label;
    // Unlike the eligibility and state labels, an unknown credential type is passed through
    // friendly() and not returned raw.
    return NetKit::friendly(Json(type.toStdString()));
}

QString credentialStateLabel(const QString& state) {
    static const QList<QPair<QString, QString>> table = {
        {QStringLiteral("VALID"), QStringLiteral("Valid")},
        {QStringLiteral("EXPIRING"), QStringLiteral("Expiring soon")},
        {QStringLiteral("EXPIRED"), QStringLiteral("Expired")},
        {QStringLiteral("MISSING"), QStringLiteral("Missing")},
        {QStringLiteral("PENDING"), QStringLiteral("Awaiting verification")}};
    for (const auto& [code, label] : table)
        if (code == state)
            return label;
    return state;
}

// Collects the table rows for the status and holds back those the user may not perform.
// UNDER_REVIEW without canVerify offers nothing and sets waiting, as both its moves are
// restricted. EXPIRED without it still offers Suspend and Terminate, and also sets waiting.
// REJECTED and TERMINATED have no rows, so they offer nothing.
Moves movesFor(const QString& status, bool canVerify) {
    struct Row {
        const char* status;
        Move move;
    };
    // The reason flag fills the last two members of Move alike.
    const auto m = [](const char* action, const char* label, bool reason) {
        return Move{QString::fromLatin1(action), QString::fromLatin1(label), reason, reason};
    };
    // A status can have several rows, so the loop below runs through the whole table. Row order is
    // the order in which moves are offered.
    static const QList<Row> table = {
        {"DRAFT", m("SUBMIT", "Submit for review", false)},
        {"APPLICATION_SUBMITTED", m("START_REVIEW", "Start review", false)},
        {"APPLICATION_SUBMITTED", m("REJECT", "Reject", true)},
        {"UNDER_REVIEW", m("VERIFY", "Verify provider", false)},
        {"UNDER_REVIEW", m("REJECT", "Reject", true)},
        {"VERIFIED", m("ACTIVATE", "Activate in network", false)},
        {"VERIFIED", m("REJECT", "Reject", true)},
        {"ACTIVE", m("SUSPEND", "Suspend", true)},
        {"ACTIVE", m("TERMINATE", "Terminate", true)},
        {"SUSPENDED", m("REINSTATE", "Reinstate", false)},
        {"SUSPENDED", m("TERMINATE", "Terminate", true)},
        {"EXPIRED", m("REINSTATE", "Reactivate", false)},
        {"EXPIRED", m("SUSPEND", "Suspend", true)},
        {"EXPIRED", m("TERMINATE", "Terminate", true)}};
    // These actions need canVerify; SUBMIT, SUSPEND and TERMINATE are offered without it.
    static const QStringList platformOnly = {
        QStringLiteral("START_REVIEW"), QStringLiteral("VERIFY"), QStringLiteral("REJECT"),
        QStringLiteral("ACTIVATE"), QStringLiteral("REINSTATE")};
    Moves out;
    for (const Row& row : table) {
        if (status != QLatin1String(row.status))
            continue;
        if (!canVerify && platformOnly.contains(row.move.action)) {
            out.waiting = true;
            continue;
        }
        out.offered << row.move;
    }
    return out;
}

// The order of the tests decides: acceptance comes before revocation, and revocation before
// expiry. An invitation accepted in time therefore still reads "Accepted" after its expiry has
// passed. The present time is a parameter, so the same input gives the same answer.
QString invitationState(const Json& representative, const QDateTime& now) {
    const Json& raw = jv(representative, "invitation");
    if (raw.is_null())
        return QStringLiteral("Invited");
    const Json invitation = jm(raw);
    if (!jv(invitation, "acceptedAt").is_null())
        return QStringLiteral("Accepted ") + day(jv(invitation, "acceptedAt"));
    if (!jv(invitation, "revokedAt").is_null())
        return QStringLiteral("Superseded");
    const Json& expires = jv(invitation, "expiresAt");
    // An expiry that is missing, not text or unreadable does not count as expired.
    if (expires.is_string()) {
        const auto at = parseIsoDateTime(jsonText(expires));
        // The comparison is strict: at the exact moment of expiry the invitation is still open.
        if (at && *at < now)
            return QStringLiteral("Invitation expired");
    }
    return QStringLiteral("Invited");
}

// Reads the comma-separated thresholds and silently drops pieces that are not positive whole
// numbers: "60, 30, x, 7.5, 0" gives 60 and 30. Order and duplicates are kept.
QList<int> warningDays(const QString& typed) {
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    QList<int> out;
    for (const QString& piece : typed.split(QLatin1Char(','))) {
        const QString t = piece.trimmed();
        if (!whole.match(t).hasMatch())
            continue;
        bool ok = false;
        const int n = t.toInt(&ok);
        // The pattern lets signs through, so "+7" gives 7 while "-7" is dropped here. A number too
        // large for an int fails the conversion and is dropped as well.
        if (ok && n > 0)
            out << n;
    }
    return out;
}

// The counterpart of warningDays(): [60, 30] becomes "60, 30", which that function reads back to
// the same numbers. Anything but an array gives an empty text.
QString warningDaysText(const Json& days) {
    QStringList out;
    if (days.is_array())
        for (const Json& d : days)
            out << jsonText(d);
    return out.join(QStringLiteral(", "));
}

std::optional<double> typedNumber(const QString& text) {
    static const QRegularExpression number(QStringLiteral("^[+-]?([0-9]+([.][0-9]*)?|[.][0-9]+)$"));
    const QString t = text.trimmed();
    if (!number.match(t).hasMatch())
        return std::nullopt;
    return t.toDouble();
}

namespace {
// Does not trim; callers that want a field of blanks to become null trim it first.
Json textOrNull(const QString& text) {
    return text.isEmpty() ? Json(nullptr) : Json(text.toStdString());
}
// Blank and unreadable input both end up as null, so the caller cannot tell them apart.
Json numberOrNull(const QString& text) {
    const auto n = typedNumber(text);
    return n ? Json(*n) : Json(nullptr);
}
} // namespace

const QStringList& countries() {
    static const QStringList names = {QStringLiteral("Uganda"),
                                      QStringLiteral("Kenya"),
                                      QStringLiteral("Tanzania"),
                                      QStringLiteral("Rwanda"),
                                      QStringLiteral("Burundi"),
                                      QStringLiteral("South Sudan"),
                                      QStringLiteral("DR Congo"),
                                      QStringLiteral("Ethiopia"),
                                      QStringLiteral("Somalia"),
                                      QStringLiteral("Nigeria"),
                                      QStringLiteral("Ghana"),
                                      QStringLiteral("South Africa"),
                                      QStringLiteral("United Kingdom"),
                                      QStringLiteral("United States"),
                                      QStringLiteral("India"),
                                      QStringLiteral("China"),
                                      QStringLiteral("United Arab Emirates")};
    return names;
}

// All keys are present in the body. Optional texts are trimmed and sent as null when blank, while
// the name, first address line, city and country go out as typed. A latitude of "abc" becomes
// null.
Json locationBody(const LocationForm& f) {
    Json body = Json::object();
    body["locationName"] = f.locationName.toStdString();
    body["addressLine1"] = f.addressLine1.toStdString();
    body["addressLine2"] = textOrNull(f.addressLine2.trimmed());
    body["cityOrDistrict"] = f.cityOrDistrict.toStdString();
    body["region"] = textOrNull(f.region.trimmed());
    body["country"] = f.country.toStdString();
    body["telephone"] = textOrNull(f.telephone.trimmed());
    body["email"] = textOrNull(f.email.trimmed());
    body["latitude"] = numberOrNull(f.latitude);
    body["longitude"] = numberOrNull(f.longitude);
    // The hours are one free text, wrapped in an object under "text".
    body["operatingHours"] =
        f.hours.isEmpty() ? Json(nullptr) : Json{{"text", f.hours.toStdString()}};
    body["isPrimary"] = f.isPrimary;
    body["isActive"] = f.isActive;
    return body;
}

Json offeringBody(const OfferingForm& f) {
    // These two pricing types have no fixed price. A cash price left in the form from an earlier
    // choice is therefore sent as null.
    const bool noCash =
        f.pricingType == QLatin1String("PER_KM") || f.pricingType == QLatin1String("QUOTE_ONLY");
    const QString currency = f.currency.trimmed().toUpper();
    Json body = Json::object();
    body["availabilityType"] = f.availabilityType.toStdString();
    body["bookingRequired"] = f.bookingRequired;
    body["notes"] = textOrNull(f.notes.trimmed());
    body["cashPrice"] = noCash ? Json(nullptr) : numberOrNull(f.cashPrice);
    // Without a cash price the currency is still sent, with UGX when the field is blank. With
    // fixed pricing it belongs to the price, so a blank price sends null even if a currency was
    // typed. In both cases " usd " becomes "USD".
    if (noCash)
        body["currency"] = currency.isEmpty() ? std::string("UGX") : currency.toStdString();
    else
        body["currency"] = f.cashPrice.trimmed().isEmpty() ? Json(nullptr) : textOrNull(currency);
    body["estimatedTurnaroundValue"] = numberOrNull(f.turnaround);
    // The unit depends on the turnaround text: when that is blank, value and unit are both null.
    body["estimatedTurnaroundUnit"] =
        f.turnaround.trimmed().isEmpty() ? Json(nullptr) : Json(f.turnaroundUnit.toStdString());
    body["pricingType"] = f.pricingType.toStdString();
    body["pricePublic"] = f.pricePublic;
    body["acceptsRequests"] = f.acceptsRequests;
    body["referralRequired"] = f.referralRequired;
    // Only fields of the chosen pricing type are copied in, so values typed for another type are
    // not sent. Types without a branch below send an empty object.
    Json config = Json::object();
    if (f.pricingType == QLatin1String("PER_KM")) {
        const auto base = typedNumber(f.baseFee);
        // A blank base fee means 0, whereas the other amounts here become null when blank.
        config["baseFee"] = base ? *base : 0.0;
        config["perKm"] = numberOrNull(f.perKm);
        config["minCharge"] = numberOrNull(f.minCharge);
        config["maxDistanceKm"] = numberOrNull(f.maxDistanceKm);
        config["waitingPerHour"] = numberOrNull(f.waitingPerHour);
        const auto value = typedNumber(f.surchargeValue);
        // A surcharge of zero, or one that is not a number, sends null for the whole object, so
        // its label and kind are dropped too.
        if (!value || *value == 0)
            config["surcharge"] = nullptr;
        else {
            const QString label = f.surchargeLabel.trimmed();
            // A value of "20" with a blank label is sent as 20 under the default label, together
            // with the chosen kind.
            config["surcharge"] = {{"label", label.isEmpty()
                                                 ? std::string("Night/emergency surcharge")
                                                 : label.toStdString()},
                                   {"kind", f.surchargeKind.toStdString()},
                                   {"value", *value}};
        }
    } else if (f.pricingType == QLatin1String("PER_VISIT") ||
               f.pricingType == QLatin1String("PER_DAY")) {
        // Visits and days share the same two limits, and a blank limit is sent as null.
        config["minUnits"] = numberOrNull(f.minUnits);
        config["maxUnits"] = numberOrNull(f.maxUnits);
    }
    body["pricingConfig"] = config;
    // Service and location are sent only when the offering is created; the body of an edit leaves
    // these keys out.
    if (f.isNew) {
        // Exactly one of the two service ids is sent, and the internal one wins when both are
        // filled.
        if (!f.internalServiceId.isEmpty())
            body["internalServiceId"] = f.internalServiceId.toStdString();
        else
            body["catalogServiceId"] = f.catalogServiceId.toStdString();
        body["locationId"] = f.locationId.toStdString();
    }
    return body;
}

} // namespace partners
