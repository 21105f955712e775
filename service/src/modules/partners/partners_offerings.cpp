// A provider's offerings: one service at one location, drafted from the network catalogue or
// the clinic's own, decided, shown or hidden, and removed; the network catalogue itself, and
// the hospital's one participation record in network bookings.
#include "access/role_groups.h"
#include "core/audit.h"
#include "core/crypto.h"
#include "core/request.h"
#include "modules/partners/directory.h"
#include "modules/partners/network_common.h"
#include "modules/partners/partners_internal.h"
#include "modules/partners/partners_labels.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <set>

namespace svc::partners {
namespace {

// Bounds the list idsOf accepts, so the visibility and remove routes share one ceiling. The
// refusal text in idsOf spells the number out, so the two change together.
constexpr std::size_t kMaxIds = 20000;
// Caps what the search of the clinic's own services returns. add-all reads the same services
// through internalServices but passes SIZE_MAX, so this cap does not shorten a bulk offer.
constexpr std::size_t kInternalLimit = 50;

// The words oneOf accepts for pricingType, spelled exactly as stored. The static vector is built
// on the first call and returned by reference afterwards. FIXED has to stay in it, because terms
// falls back to that word.
const std::vector<std::string>& pricingTypes() {
    static const std::vector<std::string> v = {"FIXED",     "FROM",    "PER_KM",
                                               "PER_VISIT", "PER_DAY", "QUOTE_ONLY"};
    return v;
}
// terms falls back to BUSINESS_HOURS, so that word has to stay in this list for the default to
// remain one a client may also send.
const std::vector<std::string>& availabilityTypes() {
    static const std::vector<std::string> v = {"ALWAYS", "BUSINESS_HOURS", "SCHEDULED",
                                               "ON_REQUEST", "EMERGENCY_24_7"};
    return v;
}
// terms checks this list itself instead of going through oneOf, because an empty unit is stored as
// null and not replaced by a default. Its refusal names the three words, so a new unit needs that
// text changed too.
const std::vector<std::string>& turnaroundUnits() {
    static const std::vector<std::string> v = {"MINUTES", "HOURS", "DAYS"};
    return v;
}

// Reads a number that may be left out. A missing key and an explicit null both come back as null,
// which lets a client clear a stored amount. A number sent as text, such as "12", is refused and
// not converted. Zero is accepted, and the value keeps the JSON number form it arrived in.
Json optionalNumber(const Json& body, const std::string& key, bool allowNegative = false) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null())
        return nullptr;
    if (!it->is_number())
        throw HttpError::badRequest(key + " must be a number.", "INVALID_FIELD");
    if (!allowNegative && it->get<double>() < 0)
        throw HttpError::badRequest(key + " cannot be below 0.", "VALIDATION");
    return *it;
}

// An empty value gives the fallback passed in, not the stored value. On an edit, sending
// pricingType as "" therefore turns a stored PER_KM into FIXED, while leaving the key out keeps
// PER_KM.
std::string oneOf(const Json& body, const std::string& key, const std::vector<std::string>& words,
                  const std::string& fallback) {
    const std::string v = bodyText(body, key);
    if (v.empty())
        return fallback;
    if (!among(words, v))
        throw HttpError::badRequest("There is no " + key + " " + v + ".", "VALIDATION");
    return v;
}

// The offering's terms from a body; an edit keeps what the body leaves out.
Json terms(const Json& body, const Json& before) {
    // The result carries the full set of terms, whatever the body sent. editOffering relies on
    // this: it can park the whole object as pending changes or copy it over the offering key by
    // key. A member added here is therefore carried by both paths, and by new drafts.
    Json t = Json::object();
    // Presence of the key decides, not its value: a key sent as null counts as sent and goes
    // through the validating branch.
    auto has = [&](const char* k) { return body.contains(k); };
    // The fallback applies just when the stored offering lacks the key; a stored null stays null.
    // The contains test has to come first, because before is const and indexing a const object by
    // a missing key is not allowed.
    auto keep = [&](const char* k, Json fallback) {
        return before.contains(k) ? before[k] : fallback;
    };
    t["pricingType"] = has("pricingType")
                           ? Json(oneOf(body, "pricingType", pricingTypes(), "FIXED"))
                           : keep("pricingType", "FIXED");
    t["availabilityType"] =
        has("availabilityType")
            ? Json(oneOf(body, "availabilityType", availabilityTypes(), "BUSINESS_HOURS"))
            : keep("availabilityType", "BUSINESS_HOURS");
    // For a new offering the comparison makes acceptsRequests default to true and the other three
    // flags to false. On an edit, a flag the body leaves out keeps its stored value.
    for (const char* k : {"pricePublic", "acceptsRequests", "bookingRequired", "referralRequired"})
        t[k] =
            has(k) ? Json(bodyFlag(body, k, false)) : keep(k, std::string(k) == "acceptsRequests");
    t["cashPrice"] =
        has("cashPrice") ? optionalNumber(body, "cashPrice") : keep("cashPrice", nullptr);
    // Trimmed and upper-cased before the check, so " ugx " is stored as UGX while "US" and "U5X"
    // are refused. An empty text stores null. The range test on A to Z does not depend on the
    // locale.
    if (has("currency")) {
        std::string c = trim(bodyText(body, "currency"));
        c = upper(c);
        if (!c.empty() && (c.size() != 3 || !std::all_of(c.begin(), c.end(), [](char ch) {
                               return ch >= 'A' && ch <= 'Z';
                           })))
            throw HttpError::badRequest("The currency is a three-letter code such as UGX.",
                                        "VALIDATION");
        t["currency"] = c.empty() ? Json() : Json(c);
    } else {
        t["currency"] = keep("currency", nullptr);
    }
    t["estimatedTurnaroundValue"] = has("estimatedTurnaroundValue")
                                        ? optionalNumber(body, "estimatedTurnaroundValue")
                                        : keep("estimatedTurnaroundValue", nullptr);
    // An empty text clears the unit to null, and any other text must match a listed word exactly,
    // including its case.
    if (has("estimatedTurnaroundUnit")) {
        const std::string u = bodyText(body, "estimatedTurnaroundUnit");
        if (!u.empty() && !among(turnaroundUnits(), u))
            throw HttpError::badRequest("The turnaround unit is MINUTES, HOURS or DAYS.",
                                        "VALIDATION");
        t["estimatedTurnaroundUnit"] = u.empty() ? Json() : Json(u);
    } else {
        t["estimatedTurnaroundUnit"] = keep("estimatedTurnaroundUnit", nullptr);
    }
    if (has("notes")) {
        const std::string n = trim(bodyText(body, "notes"));
        t["notes"] = n.empty() ? Json() : Json(n);
    } else {
        t["notes"] = keep("notes", nullptr);
    }
    // Merges into the stored config. With {baseFee: 10, perKm: 2} stored, sending {perKm: 3} gives
    // {baseFee: 10, perKm: 3}; sending null gives {}; leaving pricingConfig out keeps the stored
    // object.
    if (has("pricingConfig")) {
        const Json& c = body["pricingConfig"];
        if (!c.is_null() && !c.is_object())
            throw HttpError::badRequest("pricingConfig must be an object.", "INVALID_FIELD");
        // An edit changes the members it sends; the rest of the stored config (a surcharge,
        // a per-km rate) stays. A null config clears it.
        Json cfg = keep("pricingConfig", Json::object());
        // A stored value that is not an object is replaced too, since the member assignments below
        // need an object to write into.
        if (!cfg.is_object() || c.is_null())
            cfg = Json::object();
        if (c.is_object()) {
            // Copies just these names, so an unknown member of the body is dropped without an
            // error. A listed member sent as null is stored as null, which clears that one figure
            // and leaves the others.
            for (const char* k : {"baseFee", "perKm", "minCharge", "maxDistanceKm",
                                  "waitingPerHour", "minUnits", "maxUnits"})
                if (c.contains(k))
                    cfg[k] = optionalNumber(c, k);
            // Three cases: an object replaces the stored surcharge as a whole, so its label, kind
            // and value are sent together; null clears it; a body without the key leaves the
            // stored one alone.
            if (c.contains("surcharge") && !c["surcharge"].is_null()) {
                const Json& sc = c["surcharge"];
                if (!sc.is_object())
                    throw HttpError::badRequest("The surcharge must be an object.",
                                                "INVALID_FIELD");
                const std::string kind = bodyText(sc, "kind");
                if (kind != "FLAT" && kind != "PERCENT")
                    throw HttpError::badRequest("The surcharge is FLAT or PERCENT.", "VALIDATION");
                // The value may be left out and is then stored as null. A negative one is refused
                // by optionalNumber, for FLAT and PERCENT alike, and no upper limit is set here.
                cfg["surcharge"] = {{"label", trim(bodyText(sc, "label"))},
                                    {"kind", kind},
                                    {"value", optionalNumber(sc, "value")}};
            } else if (c.contains("surcharge")) {
                cfg["surcharge"] = nullptr;
            }
        }
        t["pricingConfig"] = cfg;
    } else {
        t["pricingConfig"] = keep("pricingConfig", Json::object());
    }
    return t;
}

} // namespace

// The clinic's own services, as the offer dialog and add-all read them.
std::vector<Json> internalServices(Request& req, const std::string& q, std::size_t limit) {
    ClinicContext& clinic = req.clinic();
    std::vector<Json> out;
    // The callback fills out by reference, so its early return ends the walk over the records and
    // the rows gathered so far are still handed back.
    clinic.db.read([&](Conn& c) {
        for (auto& s : clinic.records.list(c, "service-catalog", ListQuery{}).items) {
            // Just an explicit false hides a service; a record with no isActive counts as active.
            if (s.value("isActive", Json(true)) == Json(false))
                continue;
            // The three fields are joined by spaces and searched as one text. A service named
            // "Blood Test" with code "BT01" and category "Lab" becomes "blood test bt01 lab", so
            // "test bt" matches across two fields. An empty query matches every active service.
            const std::string hay =
                lower(text(s, "name") + " " + text(s, "serviceCode") + " " + text(s, "category"));
            if (!q.empty() && hay.find(lower(q)) == std::string::npos)
                continue;
            out.push_back(std::move(s));
            if (out.size() >= limit)
                return;
        }
    });
    return out;
}

// The network catalogue's entry of a clinic service, made on first use.
std::pair<std::string, std::vector<CentralChange>> catalogueEntryFor(Scope& s,
                                                                     const Json& service) {
    // Looks the entry up by the clinic service's id. When there is none, it only builds the change
    // and writes nothing: the caller must apply the returned changes, or the id it received will
    // name no entry. An existing entry comes back with an empty list and is not refreshed from the
    // service's current name or price.
    const std::string sid = text(service, "id");
    auto existing = all(s.docs, s.org, kCatalogue, "internalServiceId", sid);
    if (!existing.empty())
        return {text(existing.front(), "id"), {}};
    const std::string id = crypto::uuid();
    Json entry = {{"id", id},
                  {"name", service.value("name", Json())},
                  {"category", service.value("category", Json())},
                  {"serviceCode", service.value("serviceCode", Json())},
                  {"internalServiceId", sid},
                  {"price", service.value("price", Json())},
                  {"active", true},
                  {"createdAt", nowIso()}};
    return {id, {{CentralChange::Kind::Put, kCatalogue, id, entry, 0}}};
}

namespace {

// Shapes one offering for the list without touching the stored one. A location that is no longer
// found gives a null locationName. The catalogue's current name wins over the name stored in the
// offering, while its category just fills a gap.
Json present(Scope& s, const Json& offering, const std::map<std::string, Json>& locations,
             const std::map<std::string, Json>& catalogue, bool providerEligible) {
    Json o = offering;
    // The parked terms stay out of the answer, but hasPendingChanges remains, so a client can
    // still tell that an approval is waiting.
    o.erase("pendingChanges");
    auto li = locations.find(text(o, "locationId"));
    o["locationName"] = li == locations.end() ? Json() : li->second.value("locationName", Json());
    auto ci = catalogue.find(text(o, "catalogServiceId"));
    if (ci != catalogue.end()) {
        o["serviceName"] = ci->second.value("name", Json());
        if (!o.contains("serviceCategory") || o["serviceCategory"].is_null())
            o["serviceCategory"] = ci->second.value("category", Json());
    }
    // Both sides must hold: a DRAFT offering of an eligible provider is not eligible, and neither
    // is an ACTIVE offering of a provider that is not.
    const bool eligible = providerEligible && text(o, "status") == "ACTIVE";
    o["eligibility"] = {{"eligible", eligible}};
    (void)s;
    return o;
}

// What listing and adding need about one provider, read once per request. Both maps are keyed by
// document id, so present can look up each offering's location and catalogue entry without a
// further read.
struct ProviderOfferings {
    CentralDocument provider;
    std::map<std::string, Json> locations, catalogue;
    bool eligible = false;
};

// providerOf comes first, so the maps and the eligibility are read for the provider it returned.
// The catalogue map holds the whole catalogue of the scope's organisation, not just the entries
// this provider offers. Eligibility is worked out once here and shared by each row.
ProviderOfferings context(Scope& s, const std::string& providerId) {
    ProviderOfferings p{providerOf(s, providerId), {}, {}, false};
    for (auto& l : locationsOf(s, providerId))
        p.locations[text(l, "id")] = l;
    for (auto& c : all(s.docs, s.org, kCatalogue))
        p.catalogue[text(c, "id")] = c;
    p.eligible = eligibilityNow(s, p.provider).value("eligible", false);
    return p;
}

Json offerings(Request& req) {
    Scope s = scopeOf(req);
    ProviderOfferings p = context(s, req.param("id"));
    auto list = all(s.docs, s.org, kServices, "providerId", p.provider.id);
    // Oldest first, comparing createdAt as text. The stable sort leaves offerings with the same
    // time in the order they were read, which matters after add-all, where one timestamp is shared
    // by the whole run.
    std::stable_sort(list.begin(), list.end(), [](const Json& a, const Json& b) {
        return text(a, "createdAt") < text(b, "createdAt");
    });
    Json data = Json::array();
    for (const auto& o : list)
        data.push_back(present(s, o, p.locations, p.catalogue, p.eligible));
    return {{"data", data}, {"total", data.size()}};
}

// Creates one DRAFT offering. All checks run before the single write at the end, so a refusal
// leaves neither an offering nor a new catalogue entry behind. When both ids are sent,
// internalServiceId decides and catalogServiceId is overwritten.
Response addOffering(Request& req) {
    Scope s = scopeOf(req);
    const Json body = req.jsonObject();
    ProviderOfferings p = context(s, req.param("id"));
    refuseWhenClosed(p.provider.body);
    const std::string locationId = bodyText(body, "locationId");
    // The lookup is limited to this provider's own locations, so the id of another provider's
    // location is refused like an unknown one.
    auto li = p.locations.find(locationId);
    if (locationId.empty() || li == p.locations.end())
        throw HttpError::badRequest("Choose one of the provider's locations.", "VALIDATION");
    if (li->second.value("isActive", true) == false)
        throw HttpError::badRequest("The location is not active.", "VALIDATION");
    std::string catalogId = bodyText(body, "catalogServiceId");
    const std::string internalId = bodyText(body, "internalServiceId");
    Json o = terms(body, Json::object());
    std::vector<CentralChange> changes;
    Json internal;
    // A service of the clinic's own catalogue can be offered just when the scope's organisation is
    // the clinic's own. Otherwise the new entry would be written to another organisation's
    // catalogue with an internalServiceId that refers to this clinic's records.
    if (!internalId.empty()) {
        if (s.org != s.own)
            throw HttpError::badRequest(
                "Services from the clinic's own catalogue go to the clinic's own providers.",
                "VALIDATION");
        auto svc = req.clinic().db.read(
            [&](Conn& c) { return req.clinic().records.get(c, "service-catalog", internalId); });
        if (!svc)
            throw HttpError::badRequest("The service was not found in the clinic's catalogue.",
                                        "VALIDATION");
        internal = *svc;
        // The entry may be new and still unwritten. Its change is kept in changes and goes out
        // together with the offering, so the offering's catalogServiceId has something to point
        // to.
        auto [id, made] = catalogueEntryFor(s, internal);
        catalogId = id;
        changes = made;
    } else if (catalogId.empty() || !p.catalogue.count(catalogId)) {
        throw HttpError::badRequest("Choose a service of the network catalogue.", "VALIDATION");
    }
    // One catalogue service is offered once per provider and location, whatever the status of the
    // existing offering: a REJECTED or INACTIVE one also gives the 409. existingId lets the client
    // open it instead.
    for (const auto& o : all(s.docs, s.org, kServices, "providerId", p.provider.id))
        if (text(o, "catalogServiceId") == catalogId && text(o, "locationId") == locationId)
            return Response(Json{{"message", "This service is already offered at that location."},
                                 {"code", "DUPLICATE"},
                                 {"existingId", o["id"]}},
                            409);
    const std::string id = crypto::uuid(), now = nowIso();
    // p.catalogue was read before the entry was made, so a new entry is not in it and the name and
    // category come from the clinic's service instead. With a network catalogue id the lookup
    // succeeds, because the check above required it.
    const Json& entry = p.catalogue.count(catalogId) ? p.catalogue[catalogId] : internal;
    o["id"] = id;
    o["providerId"] = p.provider.id;
    o["locationId"] = locationId;
    o["catalogServiceId"] = catalogId;
    o["serviceName"] = entry.value("name", Json());
    o["serviceCategory"] = entry.value("category", Json());
    if (!internalId.empty())
        o["internalServiceId"] = internalId;
    o["status"] = "DRAFT";
    o["hasPendingChanges"] = false;
    o["publicVisible"] = false;
    o["createdAt"] = now;
    o["updatedAt"] = now;
    // The trailing 0 goes with a document that does not exist yet, as the other creating writes
    // here do; edits pass the version they read.
    changes.push_back({CentralChange::Kind::Put, kServices, id, o, 0});
    applyWithColumns(s.docs, s.org, changes);
    return Response(o, 201);
}

// The offering of the path with its provider; 409 when the provider's record is closed.
std::pair<CentralDocument, CentralDocument> offeringOf(Scope& s, const std::string& id) {
    // The offering is looked up by its own id and the provider is then taken from its body,
    // because these routes carry no provider id. Both documents are returned as read, so callers
    // can use the offering's version for their write.
    auto o = find(s.docs, s.org, kServices, id);
    if (!o)
        throw HttpError::notFound("The service offering was not found.");
    CentralDocument p = providerOf(s, text(o->body, "providerId"));
    refuseWhenClosed(p.body);
    return {*o, p};
}

// Starts from the full stored body and changes just the terms. Status, location and catalogue
// service cannot be altered by an edit, because terms does not return them.
Response editOffering(Request& req) {
    Scope s = scopeOf(req);
    const Json body = req.jsonObject();
    auto [o, p] = offeringOf(s, req.param("id"));
    Json next = o.body;
    const Json changed = terms(body, o.body);
    // A listed offering's new terms wait for approval; others change at once.
    if (text(o.body, "status") == "ACTIVE") {
        // Holds every term, not just those sent, since terms filled the rest from the listed
        // offering. The terms on display stay as they are until decide copies these over them.
        next["pendingChanges"] = changed;
        next["hasPendingChanges"] = true;
    } else {
        for (auto& [k, v] : changed.items())
            next[k] = v;
    }
    next["updatedAt"] = nowIso();
    // Passes the version read by offeringOf, tying the write to the state the new terms were
    // worked out from.
    applyWithColumns(s.docs, s.org, {{CentralChange::Kind::Put, kServices, o.id, next, o.version}});
    // Erased after the write, from the answer alone; the stored document keeps its parked terms.
    next.erase("pendingChanges");
    return Response(next);
}

// Moves an offering between statuses, or settles its parked terms. Pending changes take precedence
// for approve and reject: on an ACTIVE offering they settle the terms and leave it ACTIVE. Without
// pending changes, both need PENDING_APPROVAL.
Response decide(Request& req) {
    Scope s = scopeOf(req);
    const std::string action = req.param("action");
    // The action is part of the path, so an unknown word is answered as a missing route, before
    // the body is read.
    if (action != "approve" && action != "reject" && action != "activate" && action != "deactivate")
        throw HttpError::notFound("There is no such decision on a service.", "NO_ROUTE");
    const Json body = req.jsonObject();
    const std::string reason = trim(bodyText(body, "reason"));
    // Measured after trimming, so blanks do not count as a reason. The other actions accept a
    // reason but do not store it.
    if (action == "reject" && charLength(reason) < 3)
        throw HttpError::badRequest("A reason of at least 3 characters is required to reject.",
                                    "VALIDATION");
    auto [o, p] = offeringOf(s, req.param("id"));
    Json next = o.body;
    const std::string status = text(o.body, "status");
    const bool pending = o.body.value("hasPendingChanges", false) == true;
    // Throws in every case, so the code after a call to it does not run and next stays unwritten.
    // The wording adds a "d" for the remaining two actions: "activate" gives "activated",
    // "deactivate" gives "deactivated".
    auto refuse = [&] {
        throw HttpError::conflict("A service that is " + lower(status) + " cannot be " +
                                      (action == "approve"  ? std::string("approved")
                                       : action == "reject" ? std::string("rejected")
                                                            : action + "d") +
                                      ".",
                                  "INVALID_TRANSITION");
    };
    if (action == "approve") {
        // Copies the parked terms over the listed ones key by key. The status is left alone here,
        // because the approval concerns the terms and not the listing.
        if (pending) {
            if (next.contains("pendingChanges") && next["pendingChanges"].is_object())
                for (auto& [k, v] : next["pendingChanges"].items())
                    next[k] = v;
        } else if (status == "PENDING_APPROVAL") {
            next["status"] = "ACTIVE";
        } else {
            refuse();
        }
    } else if (action == "reject") {
        if (pending) {
            // Stored apart from rejectionReason, which belongs to a rejected offering. Here the
            // offering keeps its status and its listed terms, and just the proposed change is
            // turned down.
            next["lastChangeRejection"] = reason;
        } else if (status == "PENDING_APPROVAL") {
            next["status"] = "REJECTED";
            next["rejectionReason"] = reason;
        } else {
            refuse();
        }
    } else if (action == "activate") {
        // PENDING_APPROVAL is left out of these starting points, so such an offering goes through
        // approve or reject on this route.
        if (status != "DRAFT" && status != "INACTIVE" && status != "REJECTED")
            refuse();
        next["status"] = "ACTIVE";
    } else {
        if (status != "ACTIVE")
            refuse();
        next["status"] = "INACTIVE";
    }
    // Clearing comes after the copy above, which still needs pendingChanges. Object and flag go
    // together, so that a settled change cannot be approved a second time. activate and deactivate
    // leave both as they are.
    if (action == "approve" || action == "reject") {
        next.erase("pendingChanges");
        next["hasPendingChanges"] = false;
    }
    next["updatedAt"] = nowIso();
    applyWithColumns(s.docs, s.org, {{CentralChange::Kind::Put, kServices, o.id, next, o.version}});
    next.erase("pendingChanges");
    return Response(next);
}

// Checks the size before copying, and refuses the whole request at the first id that is not a
// text. An empty list is accepted and leads to no changes. Repeats stay in the result; the callers
// drop them by building a set.
std::vector<std::string> idsOf(const Json& body) {
    if (!body.contains("ids") || !body["ids"].is_array())
        throw HttpError::badRequest("ids must be a list of service ids.", "INVALID_FIELD");
    if (body["ids"].size() > kMaxIds)
        throw HttpError::badRequest("At most 20000 services change at once.", "VALIDATION");
    std::vector<std::string> ids;
    for (const auto& v : body["ids"]) {
        if (!v.is_string())
            throw HttpError::badRequest("Each id is a text.", "INVALID_FIELD");
        ids.push_back(v.get<std::string>());
    }
    return ids;
}

// Writes the changed offerings in batches of a few hundred.
void applyAll(Scope& s, std::vector<CentralChange>& changes) {
    // With 950 changes the parts hold 400, 400 and 150; std::min keeps the last end iterator
    // inside the vector. No changes means no call at all. Parts go out in list order, so a change
    // that another one refers to must come earlier in the list.
    for (std::size_t i = 0; i < changes.size(); i += 400) {
        std::vector<CentralChange> part(changes.begin() + i,
                                        changes.begin() + std::min(changes.size(), i + 400));
        applyWithColumns(s.docs, s.org, part);
    }
}

// Sets publicVisible, acceptsRequests or both on many offerings of one provider. It walks the
// provider's offerings and picks the wanted ones, so ids of another provider or unknown ids are
// passed over without an error, and the count returned covers the offerings found.
Json visibility(Request& req) {
    Scope s = scopeOf(req);
    const Json body = req.jsonObject();
    CentralDocument p = providerOf(s, req.param("id"));
    refuseWhenClosed(p.body);
    const auto ids = idsOf(body);
    // A null counts as not sent. The two has-flags are needed because bodyFlag returns false for
    // an absent key as well, and writing that would hide offerings the caller did not mean to
    // hide.
    const bool hasVisible = body.contains("visible") && !body["visible"].is_null();
    const bool hasRequests = body.contains("acceptsRequests") && !body["acceptsRequests"].is_null();
    if (!hasVisible && !hasRequests)
        throw HttpError::badRequest("Say whether the services are visible or take requests.",
                                    "VALIDATION");
    const bool visible = bodyFlag(body, "visible", false);
    const bool requests = bodyFlag(body, "acceptsRequests", false);
    const std::set<std::string> wanted(ids.begin(), ids.end());
    std::vector<CentralChange> changes;
    const std::string now = nowIso();
    for (auto o : all(s.docs, s.org, kServices, "providerId", p.id)) {
        if (!wanted.count(text(o, "id")))
            continue;
        if (hasVisible)
            o["publicVisible"] = visible;
        if (hasRequests)
            o["acceptsRequests"] = requests;
        o["updatedAt"] = now;
        // all returns bodies without their versions, so the bulk writes pass -1 where the single
        // edit passes the version it read.
        changes.push_back({CentralChange::Kind::Put, kServices, text(o, "id"), o, -1});
    }
    applyAll(s, changes);
    return {{"updated", changes.size()}};
}

// An offering counts as used when referralIds or paymentIds is a list with at least one entry, or
// when its inUse flag is true. Empty lists and missing keys do not hold it back.
bool inUse(const Json& o) {
    auto named = [&](const char* k) { return o.contains(k) && o[k].is_array() && !o[k].empty(); };
    return named("referralIds") || named("paymentIds") || o.value("inUse", false) == true;
}

// Deletes the chosen offerings of one provider but leaves those in use, counting them in kept.
// With five ids of which two are in use and one is unknown, the answer is removed 2, kept 2. The
// rest of the request goes through even when some are kept.
Json removeOfferings(Request& req) {
    Scope s = scopeOf(req);
    const Json body = req.jsonObject();
    CentralDocument p = providerOf(s, req.param("id"));
    refuseWhenClosed(p.body);
    const auto ids = idsOf(body);
    const std::set<std::string> wanted(ids.begin(), ids.end());
    std::vector<CentralChange> changes;
    int kept = 0;
    for (const auto& o : all(s.docs, s.org, kServices, "providerId", p.id)) {
        if (!wanted.count(text(o, "id")))
            continue;
        if (inUse(o)) {
            ++kept;
            continue;
        }
        changes.push_back({CentralChange::Kind::Remove, kServices, text(o, "id"), {}, -1});
    }
    applyAll(s, changes);
    return {{"removed", changes.size()}, {"kept", kept}};
}

// Takes no list: it covers every offering of the provider in one of the four statuses below.
// PENDING_APPROVAL is among them, unlike in decide's activate. Offerings already ACTIVE are
// skipped, so they keep their updatedAt and are not counted.
Json activateAll(Request& req) {
    Scope s = scopeOf(req);
    CentralDocument p = providerOf(s, req.param("id"));
    refuseWhenClosed(p.body);
    std::vector<CentralChange> changes;
    const std::string now = nowIso();
    for (auto o : all(s.docs, s.org, kServices, "providerId", p.id)) {
        const std::string st = text(o, "status");
        if (st != "DRAFT" && st != "INACTIVE" && st != "REJECTED" && st != "PENDING_APPROVAL")
            continue;
        o["status"] = "ACTIVE";
        o["updatedAt"] = now;
        changes.push_back({CentralChange::Kind::Put, kServices, text(o, "id"), o, -1});
    }
    applyAll(s, changes);
    return {{"activated", changes.size()}};
}

// Drafts an offering at one location for each active service of the clinic that is not offered
// there yet. Running it again adds just what is new, because existing catalogue entries and
// offerings are looked up first. Names and prices of earlier offerings are left as they are.
Json addAll(Request& req) {
    Scope s = scopeOf(req);
    const Json body = req.jsonObject();
    ProviderOfferings p = context(s, req.param("id"));
    refuseWhenClosed(p.provider.body);
    if (s.org != s.own)
        throw HttpError::badRequest(
            "Services from the clinic's own catalogue go to the clinic's own providers.",
            "VALIDATION");
    const std::string locationId = bodyText(body, "locationId");
    auto li = p.locations.find(locationId);
    if (locationId.empty() || li == p.locations.end() ||
        li->second.value("isActive", true) == false)
        throw HttpError::badRequest("Choose one of the provider's active locations.", "VALIDATION");
    // Built once from the catalogue already read, so the loop needs no catalogueEntryFor call, and
    // so no lookup, per service.
    std::map<std::string, std::string> byInternal; // clinic service -> catalogue entry
    for (const auto& [id, c] : p.catalogue)
        if (!text(c, "internalServiceId").empty())
            byInternal[text(c, "internalServiceId")] = id;
    // Limited to the chosen location: a service offered at another location of the same provider
    // is still drafted here.
    std::set<std::string> offered;
    for (const auto& o : all(s.docs, s.org, kServices, "providerId", p.provider.id))
        if (text(o, "locationId") == locationId)
            offered.insert(text(o, "catalogServiceId"));
    std::vector<CentralChange> changes;
    const std::string now = nowIso();
    int count = 0;
    for (const auto& svc : internalServices(req, "", SIZE_MAX)) {
        const std::string sid = text(svc, "id");
        std::string catalogId;
        if (auto it = byInternal.find(sid); it != byInternal.end()) {
            catalogId = it->second;
        } else {
            catalogId = crypto::uuid();
            // The new entry is put in the list before the offering that names it, so applyAll
            // writes it in the same batch or an earlier one. Its fields match those
            // catalogueEntryFor gives an entry; a change to one belongs in both.
            changes.push_back({CentralChange::Kind::Put,
                               kCatalogue,
                               catalogId,
                               {{"id", catalogId},
                                {"name", svc.value("name", Json())},
                                {"category", svc.value("category", Json())},
                                {"serviceCode", svc.value("serviceCode", Json())},
                                {"internalServiceId", sid},
                                {"price", svc.value("price", Json())},
                                {"active", true},
                                {"createdAt", now}},
                               0});
        }
        // Tested by catalogue id, the same pairing with the location that addOffering uses for its
        // duplicate check. A freshly made id cannot be in the set, so just services with an
        // existing entry are skipped.
        if (offered.count(catalogId))
            continue;
        const std::string id = crypto::uuid();
        const auto price = amountOf(svc.value("price", Json()));
        // Two empty objects give the plain defaults: FIXED, BUSINESS_HOURS, requests accepted and
        // no price. The price and currency are then set from the clinic's service.
        Json o = terms(Json::object(), Json::object());
        o["id"] = id;
        o["providerId"] = p.provider.id;
        o["locationId"] = locationId;
        o["catalogServiceId"] = catalogId;
        o["internalServiceId"] = sid;
        o["serviceName"] = svc.value("name", Json());
        o["serviceCategory"] = svc.value("category", Json());
        // Price and currency are set together or not at all: a service without a usable price gets
        // null for both, so no currency stands without an amount.
        o["cashPrice"] = price ? Json(*price) : Json();
        o["currency"] = price ? Json("UGX") : Json();
        o["status"] = "DRAFT";
        o["hasPendingChanges"] = false;
        o["publicVisible"] = false;
        o["createdAt"] = now;
        o["updatedAt"] = now;
        changes.push_back({CentralChange::Kind::Put, kServices, id, o, 0});
        ++count;
    }
    applyAll(s, changes);
    return {{"offered", count}};
}

Json internalSearch(Request& req) {
    scopeOf(req);
    const std::string q = trim(req.queryValue("q").value_or(""));
    Json data = Json::array();
    // Rows are trimmed to five fields, so the rest of the clinic's service record does not leave
    // with the answer. The id is indexed directly on a const object and must therefore be present.
    for (const auto& svc : internalServices(req, q, kInternalLimit))
        data.push_back({{"id", svc["id"]},
                        {"name", svc.value("name", Json())},
                        {"category", svc.value("category", Json())},
                        {"serviceCode", svc.value("serviceCode", Json())},
                        {"price", svc.value("price", Json())}});
    return {{"data", data}};
}

Json catalogueList(Request& req) {
    Scope s = scopeOf(req);
    return {{"data", catalogueRows(s, req.queryValue("q").value_or(""))}};
}

// Adds an entry that is not tied to a clinic service, so it has no internalServiceId. Besides the
// role check on the route, requireCatalogueAdmin is applied before the body is read.
Response catalogueAdd(Request& req) {
    Scope s = scopeOf(req);
    requireCatalogueAdmin(s);
    const Json body = req.jsonObject();
    // The key's presence decides: if name is sent, even empty, serviceName is not looked at.
    const std::string name = trim(bodyText(body, body.contains("name") ? "name" : "serviceName"));
    if (charLength(name) < 2)
        throw HttpError::badRequest("The service's name needs at least 2 characters.",
                                    "VALIDATION");
    // Names are compared trimmed and lower-cased, so "x-ray " and "X-Ray" count as the same
    // service. Inactive entries are compared too, so a name stays taken after its entry is
    // switched off.
    for (const auto& c : all(s.docs, s.org, kCatalogue))
        if (lower(trim(text(c, "name"))) == lower(name))
            return Response(Json{{"message", "A service named " + name +
                                                 " is already in the network catalogue."},
                                 {"code", "DUPLICATE"},
                                 {"existingId", c["id"]}},
                            409);
    const std::string id = crypto::uuid();
    Json entry = {{"id", id},
                  {"name", name},
                  {"category", trim(bodyText(body, "category"))},
                  {"active", bodyFlag(body, "active", true)},
                  {"createdAt", nowIso()}};
    // Runs before the write, so what it returns is both what is stored and what the client
    // receives.
    entry = withCatalogueFields(body, std::move(entry));
    s.docs.apply(s.org, {{CentralChange::Kind::Put, kCatalogue, id, entry, 0}});
    return Response(entry, 201);
}

} // namespace

// ---- Participation in network bookings: the hospital's one record ----

// The network bookings page keeps the same record (its switch and its participation); the
// services panel reads and changes it here on the hospital's request.
Json participationOf(Scope& s, const Json& provider) {
    // The record and the switch are separate documents under the same settings. A missing record
    // reads as NOT_ACCEPTED and a missing switch as off, so an organisation that has set up
    // nothing accepts no bookings.
    auto d = s.docs.get(s.org, network::kSettings, "participation");
    const Json rec = d ? d->body : Json::object();
    auto sw = s.docs.get(s.org, network::kSettings, "network");
    const bool enabled = sw && sw->body.value("enabled", Json(false)) == Json(true);
    // The hospital behind the listing: the provider itself, or the hospital it belongs to.
    std::optional<CentralDocument> hospital;
    // A provider of type HOSPITAL stands for itself even when it has a parent; others are followed
    // one step up. With neither, or when the document is not found, hospital stays empty and the
    // blocker says so.
    if (text(provider, "providerType") == "HOSPITAL")
        hospital = find(s.docs, s.org, kProviders, text(provider, "id"));
    else if (!text(provider, "parentProviderId").empty())
        hospital = find(s.docs, s.org, kProviders, text(provider, "parentProviderId"));
    bool verified = false;
    Json blocker;
    if (!hospital) {
        blocker = "no hospital listing is linked to this provider";
    } else {
        CentralDocument h = *hospital;
        const Json e = eligibilityNow(s, h);
        // Needs both an ACTIVE listing and current eligibility. The blocker names the listing's
        // status first, so a SUSPENDED listing is reported as suspended even if it is not eligible
        // either.
        verified = text(h.body, "networkStatus") == "ACTIVE" && e.value("eligible", false);
        if (!verified)
            blocker =
                text(h.body, "networkStatus") != "ACTIVE"
                    ? Json("the hospital's listing is " + lower(text(h.body, "networkStatus")))
                    : Json("the hospital's listing is not eligible");
    }
    const std::string status = text(rec, "status").empty() ? "NOT_ACCEPTED" : text(rec, "status");
    Json out = {{"status", status},
                {"networkEnabled", enabled},
                {"verified", verified},
                {"acceptingBookings", status == "ACCEPTED" && enabled && verified},
                {"hospitalProviderId", hospital ? Json(hospital->id) : Json()},
                {"changedAt", rec.value("changedAt", Json())},
                {"changedByName", rec.value("changedByName", Json())},
                {"reason", rec.value("reason", Json())}};
    if (!blocker.is_null())
        out["verificationBlocker"] = blocker;
    return out;
}

// All three must hold: a hospital, under no parent, and linked to the scope's own organisation. A
// hospital record linked elsewhere or not linked fails the test.
bool isHospitalItself(const Scope& s, const Json& provider) {
    return text(provider, "providerType") == "HOSPITAL" &&
           text(provider, "parentProviderId").empty() &&
           text(provider, "linkedOrganizationId") == s.org;
}

// Ids are random and an organisation may hold two hospital records from before only one was
// taken: the one registered as the hospital itself comes first, then the oldest, then the id.
std::optional<CentralDocument> hospitalOf(Scope& s) {
    std::optional<CentralDocument> best;
    // Gives a total order, so the choice does not depend on the order documents are read in. A
    // linked hospital from 2024 beats an unlinked one from 2020; between two of the same kind the
    // earlier createdAt wins, and equal times fall back to the id.
    auto before = [&](const CentralDocument& a, const CentralDocument& b) {
        const bool ia = isHospitalItself(s, a.body), ib = isHospitalItself(s, b.body);
        if (ia != ib)
            return ia;
        const std::string ca = text(a.body, "createdAt"), cb = text(b.body, "createdAt");
        return ca != cb ? ca < cb : a.id < b.id;
    };
    for (auto& d : documents(s.docs, s.org, kProviders, "providerType", "HOSPITAL")) {
        // A hospital under a parent is passed over, so it cannot be chosen even when no other
        // exists.
        if (!text(d.body, "parentProviderId").empty())
            continue;
        if (!best || before(d, *best))
            best = std::move(d);
    }
    return best;
}

// An empty object stands for no hospital, so callers can read fields from the result without
// testing for presence.
Json hospitalListing(Scope& s) {
    auto h = hospitalOf(s);
    return h ? h->body : Json::object();
}

std::optional<Json> hospitalExists(Scope& s) {
    const auto existing = hospitalOf(s);
    // Testing the one candidate is enough, because hospitalOf puts the hospital itself ahead of
    // the others: if any record qualified, it would be the one returned. A hospital that is not
    // linked to the organisation does not block a registration.
    if (!existing || !isHospitalItself(s, existing->body))
        return std::nullopt;
    const std::string name = text(existing->body, "legalEntityName");
    return Json{{"message", "This organisation already has its hospital listing" +
                                (name.empty() ? std::string() : ", " + name) +
                                ": add departments and services under it."},
                {"code", "HOSPITAL_EXISTS"},
                {"existingId", existing->id}};
}

// Returns the hospital's change with its claim; nothing is written here. The caller has to apply
// both in one go, or the claim no longer guards the registration. The earlier check gives the
// readable refusal, and the claim covers two requests that both passed it.
std::vector<CentralChange> withHospitalClaim(Scope& s, CentralChange hospital) {
    if (auto refusal = hospitalExists(s))
        throw HttpError(409, "HOSPITAL_EXISTS", text(*refusal, "message"));
    // One claim per organisation, made with the hospital: of two computers registering it at
    // once, the second is refused.
    CentralChange claim{CentralChange::Kind::Put, network::kSettings, "hospital-itself",
                        Json{{"providerId", hospital.id}, {"at", nowIso()}}, 0};
    return {std::move(hospital), std::move(claim)};
}

// Checks neither the caller's role nor whether the hospital may accept; that is for the caller, as
// setParticipation does. Recording the same status again still adds a history entry.
void recordParticipation(Scope& s, const std::string& status, const std::string& reason,
                         const std::string& providerId) {
    auto d = s.docs.get(s.org, network::kSettings, "participation");
    Json rec = d ? d->body : Json::object();
    // Taken before rec is overwritten, since the audit entry needs the old status.
    const std::string before = text(rec, "status").empty() ? "NOT_ACCEPTED" : text(rec, "status");
    const Caller& c = s.caller();
    // value returns a copy, so the extended list has to be put back into rec below. Entries are
    // appended, and the top-level fields repeat the latest one so that readers need not search the
    // history.
    Json history = rec.value("history", Json::array());
    history.push_back({{"status", status},
                       {"reason", reason},
                       {"at", nowIso()},
                       {"byId", c.userId},
                       {"byName", c.name},
                       {"byRole", c.role},
                       {"providerId", providerId},
                       {"fromOrganizationId", s.own}});
    rec["status"] = status;
    rec["changedAt"] = nowIso();
    rec["changedByName"] = c.name;
    rec["reason"] = reason;
    rec["history"] = history;
    // Writes against the version read above, or 0 for the first record, so that a history extended
    // from an older copy is not meant to replace a newer one.
    s.docs.apply(s.org, {{CentralChange::Kind::Put, network::kSettings, "participation", rec,
                          d ? d->version : 0}});
    // Comes after the central write, so a change refused there leaves no audit entry. It goes to
    // the database of the clinic making the request, which is why entityId names the organisation
    // whose record changed.
    s.req.clinic().db.write([&](Tx& tx) {
        audit::write(tx, {.action = "NETWORK_PARTICIPATION",
                          .entity = "network-participation",
                          .entityId = s.org,
                          .before = {{"status", before}},
                          .after = {{"status", status}},
                          .meta = {{"reason", reason}, {"providerId", providerId}}});
    });
}

namespace {

Json participation(Request& req) {
    Scope s = scopeOf(req);
    CentralDocument p = providerOf(s, req.param("id"));
    return participationOf(s, p.body);
}

// Stricter than the route's own role list: platform staff or one of two administrator roles.
// NOT_ACCEPTED cannot be sent; it is just how a missing record reads.
Json setParticipation(Request& req) {
    Scope s = scopeOf(req);
    const Json body = req.jsonObject();
    const std::string role = s.caller().role;
    if (!s.platform && role != "ORG_ADMIN" && role != "INSTITUTIONAL_OWNER")
        throw HttpError::forbidden(
            "Only the platform's staff or the hospital's administrators change its participation.");
    const std::string status = bodyText(body, "status");
    if (status != "ACCEPTED" && status != "SUSPENDED")
        throw HttpError::badRequest("The status is ACCEPTED or SUSPENDED.", "VALIDATION");
    const std::string reason = trim(bodyText(body, "reason"));
    if (charLength(reason) < 5)
        throw HttpError::badRequest("Say who asked for this and why (at least 5 characters).",
                                    "VALIDATION");
    CentralDocument p = providerOf(s, req.param("id"));
    const Json before = participationOf(s, p.body);
    // The conditions apply to ACCEPTED alone, so a hospital can be suspended even when its listing
    // is no longer verified. If both are missing, the message names the network switch, since the
    // blocker text speaks just of the listing.
    if (status == "ACCEPTED" &&
        (!before.value("networkEnabled", false) || !before.value("verified", false)))
        throw HttpError::conflict(
            "The hospital cannot accept network bookings yet: " +
                (before.value("networkEnabled", false)
                     ? text(before, "verificationBlocker")
                     : std::string("the healthcare network is not enabled for it")) +
                ".",
            "NOT_VERIFIED");
    recordParticipation(s, status, reason, p.id);
    // Read again after the write, so the answer shows the stored record with its new changedAt and
    // not the copy taken before.
    return participationOf(s, p.body);
}

} // namespace

// One role list covers all routes here; catalogueAdd and setParticipation narrow it further
// themselves. Handlers returning Json are wrapped in a Response, while those that choose their own
// status, such as 201 or 409, return it directly.
void addOfferingRoutes(Router& r) {
    const RouteAccess access = RouteAccess::onlyRoles(partnerRoles());
    r.get("/api/network/providers/:id/services", access,
          [](Request& q) { return Response(offerings(q)); });
    r.post("/api/network/providers/:id/services", access,
           [](Request& q) { return addOffering(q); });
    r.post("/api/network/providers/:id/services/visibility", access,
           [](Request& q) { return Response(visibility(q)); });
    r.post("/api/network/providers/:id/services/remove", access,
           [](Request& q) { return Response(removeOfferings(q)); });
    r.post("/api/network/providers/:id/services/activate-all", access,
           [](Request& q) { return Response(activateAll(q)); });
    r.post("/api/network/providers/:id/services/add-all", access,
           [](Request& q) { return Response(addAll(q)); });
    r.patch("/api/network/provider-services/:id", access,
            [](Request& q) { return editOffering(q); });
    // One route serves the four decisions, and decide itself refuses any other word. A further
    // action on a single offering is added there and not as a new route.
    r.post("/api/network/provider-services/:id/:action", access,
           [](Request& q) { return decide(q); });
    r.get("/api/network/internal-services", access,
          [](Request& q) { return Response(internalSearch(q)); });
    r.get("/api/network/service-catalog", access,
          [](Request& q) { return Response(catalogueList(q)); });
    r.post("/api/network/service-catalog", access, [](Request& q) { return catalogueAdd(q); });
    r.get("/api/network/providers/:id/booking-participation", access,
          [](Request& q) { return Response(participation(q)); });
    r.put("/api/network/providers/:id/booking-participation", access,
          [](Request& q) { return Response(setParticipation(q)); });
}

} // namespace svc::partners
