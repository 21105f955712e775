// Service requests patients send the clinic through the network: a service that needs a price
// before it is booked. The clinic answers with a quotation (each one a new revision, none
// deleted), confirms once the patient accepted (or at once for a fixed price) or declines; an
// open quotation lapses when its validity has passed.
#include "core/crypto.h"
#include "core/module.h"
#include "core/request.h"
#include "modules/partners/network_common.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace svc {
namespace {

using namespace network;

// The section a user needs for the clinic's routes below. The test routes ask only for a user.
constexpr const char* kSection = "network-bookings";
constexpr long long kDayMs = 24LL * 3600 * 1000;
// What the validity may be off by between the page building the request and it arriving.
constexpr long long kSlackMs = 10LL * 60 * 1000;

// Suites move the requests' clock to make quotations lapse.
std::atomic<long long> clockOffsetMs{0};
// The handlers take the time from here, for stamps as well as for validity, so that a moved clock
// stays consistent: with the offset at 172,800,000 a quotation good for one day has lapsed. The
// offset is atomic because one request may set it while others read it.
long long now() {
    return nowEpochMs() + clockOffsetMs.load();
}

// Statuses of the request, not of its quotations, which have their own: SENT, SUPERSEDED, EXPIRED,
// WITHDRAWN, ACCEPTED and DECLINED.
const std::vector<std::string>& statuses() {
    static const std::vector<std::string> s = {"PENDING_HOSPITAL_REVIEW",
                                               "QUOTATION_SENT",
                                               "ACCEPTED_BY_PATIENT",
                                               "DECLINED_BY_PATIENT",
                                               "CONFIRMED",
                                               "EXPIRED",
                                               "CANCELLED"};
    return s;
}

// Takes the words in place, so a handler can list the statuses it allows where it checks them. The
// match is exact.
bool oneOf(std::initializer_list<const char*> words, const std::string& w) {
    return std::any_of(words.begin(), words.end(), [&](const char* x) { return w == x; });
}

// The type alone is not enough: a FIXED request whose price is missing or has a null amount still
// needs a quotation. An amount of 0 counts as a price.
bool fixedPrice(const Json& r) {
    const Json price = r.value("price", Json(nullptr));
    return text(r, "pricingType") == "FIXED" && price.is_object() &&
           !price.value("amount", Json(nullptr)).is_null();
}

// A quotation takes the currency of the request's estimate, and UGX when there is no estimate or
// it names none.
std::string currencyOf(const Json& r) {
    const Json est = r.value("estimate", Json(nullptr));
    const std::string c = est.is_object() ? trimmedText(est, "currency") : std::string();
    return c.empty() ? "UGX" : c;
}

// A request is looked up within the scope's organisation; callers pass the result through swept
// before they judge its status.
CentralDocument requireRequest(const Scope& s, const std::string& id) {
    return require(s.docs, s.org, kServiceRequests, id, "The service request was not found.");
}

// The request moved to a status, with the step in its history; 409 when it changed meanwhile.
CentralDocument moved(const Scope& s, const CentralDocument& d, Json body, const std::string& to,
                      const std::string& action, const Json& notes = nullptr) {
    // Taken from the document as read, not from body, which the caller has already altered.
    const std::string from = text(d.body, "status");
    body["status"] = to;
    body["updatedAt"] = isoFromEpochMs(now());
    // A missing or malformed history is started afresh, since the push below needs an array.
    if (!body.contains("history") || !body["history"].is_array())
        body["history"] = Json::array();
    body["history"].push_back({{"action", action},
                               {"fromStatus", from},
                               {"toStatus", to},
                               {"at", isoFromEpochMs(now())},
                               {"byName", s.caller.name},
                               {"notes", notes}});
    try {
        return put(s.docs, s.org, kServiceRequests, d.id, body, d.version);
    } catch (const HttpError& e) {
        // Only the version conflict is put into words for the user; other errors pass on
        // unchanged.
        if (e.status == 409)
            throw wrongStep("The request was changed meanwhile. Refresh and try again.",
                            "VERSION_CHANGED");
        throw;
    }
}

// A sent quotation whose validity has passed lapses; the request then shows as expired.
CentralDocument swept(const Scope& s, const CentralDocument& d) {
    // Runs on reads as well as before each step, so no timer is needed. What comes back may be a
    // newly written document with a higher version, so callers have to go on with the result and
    // not with what they passed in.
    if (text(d.body, "status") != "QUOTATION_SENT")
        return d;
    Json body = d.body;
    Json& quotes = body["quotations"];
    if (!quotes.is_array() || quotes.empty())
        return d;
    // The newest quotation stands first, so it is the one to check. It lapses at the very
    // millisecond of expiresAt, as only a later time keeps it open; a time that cannot be read
    // keeps it open too.
    const auto until = parseIso(text(quotes[0], "expiresAt"));
    if (!until || *until > now())
        return d;
    quotes[0]["status"] = "EXPIRED";
    try {
        return moved(s, d, body, "EXPIRED", "QUOTATION_EXPIRED");
    } catch (const HttpError&) {
        return d; // changed meanwhile; the next read sweeps it
    }
}

// Reading the list can write: each request goes through swept first, so a lapsed quotation is
// shown and stored as expired.
Json list(Request& req) {
    Scope s = sectionScope(req);
    std::vector<CentralDocument> all;
    for (const auto& d : listAll(s.docs, s.org, kServiceRequests))
        all.push_back(swept(s, d));
    // Newest first; requests of the same time are put in order of id, so that they do not change
    // places between two reads.
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
        const std::string x = text(a.body, "createdAt"), y = text(b.body, "createdAt");
        return x != y ? x > y : a.id < b.id;
    });
    Json rows = Json::array();
    for (const auto& d : all)
        rows.push_back(withId(d));
    return {{"requests", rows}};
}

// Checks an amount and rounds it. With positive set, 0 is refused, as for the quoted price;
// without it, 0 passes, as for a charge that costs nothing. what opens the message to the user.
double amountField(const Json& value, const std::string& what, bool positive) {
    if (!value.is_number())
        throw refused(what + " is a number.", "INVALID_AMOUNT");
    const double v = value.get<double>();
    if (!std::isfinite(v) || (positive ? v <= 0 : v < 0))
        throw refused(what + (positive ? " must be above 0." : " cannot be below 0."),
                      "INVALID_AMOUNT");
    return round2(v);
}

// Everything sent in is checked before the request is read, so a bad form is refused without
// touching the store.
Json quotation(Request& req) {
    Scope s = sectionScope(req);
    const Json in = req.jsonObject();
    const double base =
        amountField(in.value("baseAmount", Json(nullptr)), "The quoted price", true);
    const Json charges = in.value("additionalCharges", Json::array());
    if (!charges.is_array())
        throw refused("additionalCharges is a list of charges.", "INVALID_FIELD");
    Json kept = Json::array();
    // Adds up the price and the charges, which amountField has already rounded; the sum is rounded
    // once more when stored, to clear what adding doubles leaves behind. 50,000 with charges of
    // 1,500 and 0 gives 51,500.
    double total = base;
    for (const Json& c : charges) {
        if (!c.is_object())
            throw refused("Each additional charge has a label and an amount.", "INVALID_FIELD");
        const std::string label = trim(textField(c, "label").value_or(""));
        const double amount =
            amountField(c.value("amount", Json(nullptr)), "A charge's amount", false);
        kept.push_back({{"label", label}, {"amount", amount}});
        total += amount;
    }
    const std::string notes = trim(textField(in, "notes").value_or(""));
    if (charLength(notes) > 4000)
        throw refused("The notes for the patient are too long (at most 1000 characters).",
                      "INVALID_FIELD");
    const std::string expires = requiredText(in, "expiresAt", "Say until when the price holds.");
    const auto until = parseIso(expires);
    if (!until || expires.find('T') == std::string::npos)
        throw refused("expiresAt is a date and time such as 2026-03-04T09:00:00Z.", "INVALID_DATE");
    // The slack widens both ends by ten minutes. A validity of exactly one day that takes five
    // seconds to arrive has 86,395,000 ms left, above the 85,800,000 required, and is taken.
    if (*until < now() + kDayMs - kSlackMs || *until > now() + 90 * kDayMs + kSlackMs)
        throw refused("A quotation holds for 1 to 90 days.", "INVALID_DATE");

    // Swept first, so that a quotation already lapsed is recorded as EXPIRED and not as SUPERSEDED
    // by the new one.
    CentralDocument d = swept(s, requireRequest(s, req.param("id")));
    const std::string status = text(d.body, "status");
    // A quotation can follow a decline by the patient or a lapse, which opens the request again.
    // Once accepted, confirmed or cancelled, a request takes none.
    if (!oneOf({"PENDING_HOSPITAL_REVIEW", "QUOTATION_SENT", "DECLINED_BY_PATIENT", "EXPIRED"},
               status))
        throw wrongStep("A request that is " + status + " takes no new quotation.");
    Json body = d.body;
    Json quotes = body.value("quotations", Json::array());
    if (!quotes.is_array())
        quotes = Json::array();
    // A revision replaces the open one, which stays on the record.
    for (Json& q : quotes)
        if (text(q, "status") == "SENT")
            q["status"] = "SUPERSEDED";
    // The revision follows from the number on record, which works because none is removed: with
    // two there, the new one is revision 3.
    Json q = {{"id", crypto::uuid()},
              {"revision", static_cast<long long>(quotes.size()) + 1},
              {"baseAmount", base},
              {"additionalCharges", kept},
              {"totalAmount", round2(total)},
              {"currency", currencyOf(d.body)},
              {"notes", notes},
              {"expiresAt", isoFromEpochMs(*until)},
              {"status", "SENT"},
              {"createdAt", isoFromEpochMs(now())},
              {"byName", s.caller.name}};
    // Put in front, because swept and testRespond take the first quotation as the open one.
    quotes.insert(quotes.begin(), q);
    body["quotations"] = quotes;
    return withId(moved(s, d, body, "QUOTATION_SENT", "QUOTATION_SENT"));
}

// Two ways lead here: the patient accepted a quotation, or the request is still waiting for review
// and has a fixed price. Sweeping first keeps a lapsed quotation from being taken as an open one.
Json confirm(Request& req) {
    Scope s = sectionScope(req);
    req.jsonObject();
    CentralDocument d = swept(s, requireRequest(s, req.param("id")));
    const std::string status = text(d.body, "status");
    const bool ready = status == "ACCEPTED_BY_PATIENT" ||
                       (status == "PENDING_HOSPITAL_REVIEW" && fixedPrice(d.body));
    if (!ready)
        throw wrongStep(status == "PENDING_HOSPITAL_REVIEW"
                            ? "This request has no fixed price: send a quotation first."
                            : "Only a request the patient accepted can be confirmed.");
    Json body = d.body;
    body["confirmedAt"] = isoFromEpochMs(now());
    return withId(moved(s, d, body, "CONFIRMED", "CONFIRMED"));
}

// Ends the request from the clinic's side. It is allowed even after the patient accepted, but not
// once the request is confirmed or cancelled.
Json decline(Request& req) {
    Scope s = sectionScope(req);
    const Json in = req.jsonObject();
    const std::string reason = trim(textField(in, "reason").value_or(""));
    if (charLength(reason) < 3)
        throw refused("Give the patient a reason of at least 3 characters.", "INVALID_FIELD");
    CentralDocument d = swept(s, requireRequest(s, req.param("id")));
    const std::string status = text(d.body, "status");
    if (status == "CONFIRMED" || status == "CANCELLED")
        throw wrongStep("A request that is " + status + " cannot be declined.");
    Json body = d.body;
    body["declineReason"] = reason;
    // An open quotation is withdrawn along with the request, so that none is left marked SENT on a
    // cancelled one; those already answered, lapsed or superseded keep their status.
    if (body.contains("quotations") && body["quotations"].is_array())
        for (Json& q : body["quotations"])
            if (text(q, "status") == "SENT")
                q["status"] = "WITHDRAWN";
    // The status becomes CANCELLED; that the clinic declined shows in the history's action and in
    // declineReason.
    return withId(moved(s, d, body, "CANCELLED", "DECLINED_BY_HOSPITAL", reason));
}

// ---- The patients' side, for the suites ----

Json testRequest(Request& req) {
    // Makes a request as if a patient had sent it, in any known status. It starts without
    // quotations, so one made as QUOTATION_SENT has nothing for swept to lapse.
    ClinicContext& clinic = req.clinic();
    Central& central = Central::of(*req.service);
    central.requireOnline();
    const Json in = req.jsonObject();
    const std::string status = trim(textField(in, "status").value_or("PENDING_HOSPITAL_REVIEW"));
    if (std::find(statuses().begin(), statuses().end(), status) == statuses().end())
        throw refused("The status is not a service request status.", "INVALID_FIELD");
    Json body = {{"reference", "SR-" + crypto::randomHex(4)},
                 {"service", textField(in, "service").value_or("Home nursing")},
                 {"pricingType", textField(in, "pricingType").value_or("QUOTE")},
                 {"pricingLabel", textField(in, "pricingLabel").value_or("Quotation needed")},
                 {"status", status},
                 {"scheduledFor", textField(in, "scheduledFor").value_or(isoFromEpochMs(now()))},
                 {"quotations", Json::array()},
                 {"history", Json::array()},
                 {"createdAt", isoFromEpochMs(now())}};
    // These members may be left out and are then stored as null; a value that is neither null nor
    // an object is refused.
    for (const char* key : {"patient", "details", "price", "estimate"}) {
        const Json v = in.value(key, Json(nullptr));
        if (!v.is_null() && !v.is_object())
            throw refused(std::string(key) + " is a record.", "INVALID_FIELD");
        body[key] = v;
    }
    if (in.contains("distanceKm") && !in["distanceKm"].is_number())
        throw refused("distanceKm is a number.", "INVALID_FIELD");
    body["distanceKm"] = in.value("distanceKm", Json(nullptr));
    body["cartReference"] =
        textField(in, "cartReference") ? Json(*textField(in, "cartReference")) : Json(nullptr);
    return withId(put(central.documents(), clinic.organizationId, kServiceRequests, "", body, 0));
}

// The patient accepts or declines the open quotation.
Json testRespond(Request& req) {
    Scope s = sectionScope(req);
    const Json in = req.jsonObject();
    if (!in.contains("accept") || !in["accept"].is_boolean())
        throw refused("accept is true or false.", "INVALID_FIELD");
    // Swept before the status check, so an answer that comes after the validity has passed finds
    // the request EXPIRED and is refused.
    CentralDocument d = swept(s, requireRequest(s, req.param("id")));
    if (text(d.body, "status") != "QUOTATION_SENT")
        throw wrongStep("There is no open quotation to answer.");
    const bool yes = in["accept"].get<bool>();
    Json body = d.body;
    body["quotations"][0]["status"] = yes ? "ACCEPTED" : "DECLINED";
    return withId(moved(s, d, body, yes ? "ACCEPTED_BY_PATIENT" : "DECLINED_BY_PATIENT",
                        yes ? "ACCEPTED_BY_PATIENT" : "DECLINED_BY_PATIENT"));
}

// Sets the offset and does not add to it: sending 1,000 twice leaves 1,000, and 0 restores the
// real time. It holds for the whole process, so it moves the clock for all organisations it
// serves.
Json testClock(Request& req) {
    const Json in = req.jsonObject();
    if (!in.contains("offsetMs") || !in["offsetMs"].is_number_integer())
        throw refused("offsetMs is a whole number of milliseconds.", "INVALID_FIELD");
    clockOffsetMs = in["offsetMs"].get<long long>();
    return {{"offsetMs", clockOffsetMs.load()}};
}

// Ties the handlers to their routes. It declares no collection of its own and relies on
// declareCollections, which the referrals module calls as well.
class NetworkRequestsModule : public Module {
public:
    std::string name() const override { return "network-service-requests"; }

    void routes(Router& r, ServiceContext& service) override {
        declareCollections(service);
        const RouteAccess section = RouteAccess::inSection(kSection);
        r.get("/api/service-requests", section, [](Request& q) { return Response(list(q)); });
        r.post("/api/service-requests/:id/quotation", section,
               [](Request& q) { return Response(quotation(q)); });
        r.post("/api/service-requests/:id/confirm", section,
               [](Request& q) { return Response(confirm(q)); });
        r.post("/api/service-requests/:id/decline", section,
               [](Request& q) { return Response(decline(q)); });
        // Registered only when the flag is set, so that without it neither the patients' side nor
        // the clock can be reached.
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES")) {
            r.post("/api/test/network/service-requests", RouteAccess::user(),
                   [](Request& q) { return Response(testRequest(q), 201); });
            r.post("/api/test/network/service-requests/:id/respond", RouteAccess::user(),
                   [](Request& q) { return Response(testRespond(q)); });
            r.post("/api/test/network/service-requests-clock", RouteAccess::user(),
                   [](Request& q) { return Response(testClock(q)); });
        }
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::NetworkRequestsModule)
