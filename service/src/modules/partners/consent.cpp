// Patients' consent to partners' access to their records: the wording patients read, kept as
// numbered versions per consent type, the access grants and consent records patients decide,
// and the log of access attempts. Staff publish and switch wording; everything else here is
// read-only to them (the patient's side writes it). The records live in the central system's
// general store, kept per organisation.
#include "access/roles_matrix.h"
#include "core/crypto.h"
#include "core/request.h"
#include "modules/partners/partners_internal.h"
#include "modules/partners/partners_labels.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace svc::partners {
namespace {

// Names of the four collections in the store. Each one is declared in routes below and passed to
// the lookups and writes, so a changed name would leave existing records behind under the old one.
constexpr const char* kTemplates = "partners_consent_templates";
constexpr const char* kGrants = "partners_access_grants";
constexpr const char* kConsents = "partners_consents";
constexpr const char* kEvents = "partners_access_events";
// The LL suffix makes the product 64-bit. One day is 86,400,000 ms, which summary multiplies by
// seven.
constexpr long long kDayMs = 24LL * 60 * 60 * 1000;

// Free-text match for the list handlers: case and outer spaces in q don't count, and a blank q
// matches any record. The line break between the two fields stops a search from matching across
// them, so with patient "Ann" and grantee "Clinic" the search "nc" finds nothing.
bool mentions(const Json& record, const std::string& q) {
    const std::string needle = lower(trim(q));
    return needle.empty() ||
           lower(text(record, "patientName") + "\n" + text(record, "granteeLabel")).find(needle) !=
               std::string::npos;
}
// The clinic's day of a stored time or date.
std::string dayOf(const Json& record, const char* key) {
    return localDayOf(text(record, key));
}
// The empty check is needed because all_of is true for an empty string. Only capitals, digits and
// underscores of plain ASCII pass, up to 64 of them: "DATA_SHARING" is taken, "data-sharing" is
// not.
bool isCode(const std::string& s) {
    return !s.empty() && s.size() <= 64 && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}
// Compares the stored times as text, which gives the order in time as long as they share one ISO
// format. The stable sort keeps records with equal times in the order they came.
void newestFirst(std::vector<Json>& list, const char* key) {
    std::stable_sort(list.begin(), list.end(),
                     [key](const Json& a, const Json& b) { return text(a, key) > text(b, key); });
}
// Moves the records out of the list, so the caller's vector holds emptied values afterwards and
// must not be read again.
Json array(std::vector<Json>& list) {
    Json out = Json::array();
    for (auto& r : list)
        out.push_back(std::move(r));
    return out;
}
// Returns an empty string for a missing or blank parameter, which the handlers take as no filter.
// Any other value has to be in the allowed list, so a mistyped filter is answered with an error
// and not with an empty list.
std::string filterOf(Request& req, const char* key, const std::vector<std::string>& allowed) {
    const std::string v = trim(req.queryValue(key).value_or(""));
    if (!v.empty() && !among(allowed, v))
        throw HttpError::badRequest(std::string(key) + " is not one of the values it takes.",
                                    "INVALID_FILTER");
    return v;
}

// An active grant whose end has passed reads as ended.
Json grantNow(Json g) {
    // Works on days, with a strict comparison, so a grant stays active through its last day: one
    // ending on 2027-03-01 reads EXPIRED from 2027-03-02. A grant without an end never expires,
    // and a REVOKED one keeps its status. The change is made on the copy passed in; nothing is
    // written back.
    if (text(g, "status") == "ACTIVE" && !text(g, "expiresAt").empty() &&
        dayOf(g, "expiresAt") < localDate(nowMs()))
        g["status"] = "EXPIRED";
    return g;
}

// A second gate behind the routes' own role check: those let the partner roles in, this narrows
// the two wording changes to administrators. It throws, so it must run before the handler touches
// the store.
void requireAdministrator(Scope& s) {
    if (!roles::isOrganisationAdmin(s.caller().role))
        throw HttpError::forbidden(
            "Only the organisation's administrators change consent wording.");
}

Response summary(Request& req) {
    Scope s = scopeOf(req);
    // The three statuses start at zero so that they appear in the reply even when no grant has
    // them.
    Json grants = {{"ACTIVE", 0}, {"REVOKED", 0}, {"EXPIRED", 0}};
    for (const auto& g : all(s.docs, s.org, kGrants)) {
        // Counted by the status as of today, so a grant stored as ACTIVE whose end has passed adds
        // to EXPIRED.
        const std::string status = text(grantNow(g), "status");
        grants[status] = grants.value(status, 0) + 1;
    }
    // PENDING is the one consent status that is always present. Others, such as GRANTED or
    // REVOKED, get a key when the first consent with that status is counted.
    Json consents = {{"PENDING", 0}};
    for (const auto& c : all(s.docs, s.org, kConsents)) {
        const std::string status = text(c, "status");
        consents[status] = consents.value(status, 0) + 1;
    }
    // The boundary day itself counts: on 2027-03-08 this gives 2027-03-01, and refusals from that
    // day onwards are included. Both sides are days written as text, so comparing them as strings
    // follows the calendar.
    const std::string since = localDate(nowMs() - 7 * kDayMs);
    long long denied = 0;
    for (const auto& e : all(s.docs, s.org, kEvents, "outcome", "DENIED"))
        if (dayOf(e, "createdAt") >= since)
            ++denied;
    return Response(Json{{"grants", grants}, {"consents", consents}, {"deniedLast7Days", denied}});
}

Response grants(Request& req) {
    Scope s = scopeOf(req);
    const std::string q = req.queryValue("q").value_or("");
    const std::string status = filterOf(req, "status", {"ACTIVE", "REVOKED", "EXPIRED"});
    std::vector<Json> out;
    for (auto& g : all(s.docs, s.org, kGrants)) {
        // The status is brought up to date before filtering. Otherwise a grant past its end would
        // be listed under ACTIVE and missed under EXPIRED.
        Json now = grantNow(std::move(g));
        if (mentions(now, q) && (status.empty() || text(now, "status") == status))
            out.push_back(std::move(now));
    }
    newestFirst(out, "validFrom");
    return Response(array(out));
}

// Builds one grant's detail view: the grant with its current status, a short reference to its
// consent, and the access attempts logged against it, newest first.
Response grant(Request& req) {
    Scope s = scopeOf(req);
    auto d = find(s.docs, s.org, kGrants, req.param("id"));
    if (!d)
        throw HttpError::notFound("The access grant was not found.");
    Json g = grantNow(d->body);
    g["id"] = d->id;
    // The consent is looked up only when the grant names one. If it isn't found, the reply simply
    // has no consent field; if it has no version, the version is null.
    if (!text(g, "consentId").empty())
        if (auto c = find(s.docs, s.org, kConsents, text(g, "consentId")))
            g["consent"] = {{"id", c->id}, {"version", c->body.value("version", Json())}};
    std::vector<Json> events = all(s.docs, s.org, kEvents, "grantId", d->id);
    newestFirst(events, "createdAt");
    g["events"] = array(events);
    return Response(g);
}

Response consents(Request& req) {
    Scope s = scopeOf(req);
    std::vector<Json> out = all(s.docs, s.org, kConsents);
    newestFirst(out, "createdAt");
    return Response(array(out));
}

// The outcome filter goes to the store, while the text search runs here on what comes back.
// Without an outcome, both the field name and the value are passed empty.
Response history(Request& req) {
    Scope s = scopeOf(req);
    const std::string q = req.queryValue("q").value_or("");
    const std::string outcome = filterOf(req, "outcome", {"ALLOWED", "DENIED"});
    std::vector<Json> out;
    for (auto& e : all(s.docs, s.org, kEvents, outcome.empty() ? "" : "outcome", outcome))
        if (mentions(e, q))
            out.push_back(std::move(e));
    newestFirst(out, "createdAt");
    return Response(array(out));
}

Response templates(Request& req) {
    Scope s = scopeOf(req);
    // Counts consents per wording id in one pass, so the store isn't queried again for each
    // wording. Reading a missing key of the map yields 0, which gives unused wording a usedCount
    // of 0.
    std::map<std::string, long long> used;
    for (const auto& c : all(s.docs, s.org, kConsents))
        ++used[text(c, "templateId")];
    std::vector<Json> out = all(s.docs, s.org, kTemplates);
    for (auto& t : out)
        t["usedCount"] = used[text(t, "id")];
    // Groups the versions by consent type, in alphabetical order, with the highest version first
    // within a type.
    std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) {
        if (text(a, "consentType") != text(b, "consentType"))
            return text(a, "consentType") < text(b, "consentType");
        return a.value("version", 0) > b.value("version", 0);
    });
    return Response(array(out));
}

// One version in force per consent type: switching one on switches the others of its type off.
std::vector<CentralChange> othersOff(Scope& s, const std::string& type, const std::string& keep) {
    // Only collects the changes and writes nothing. The caller puts them in the same batch as its
    // own change, so that switching one wording on and the others off travel together.
    std::vector<CentralChange> changes;
    for (auto& d : documents(s.docs, s.org, kTemplates, "consentType", type))
        if (d.id != keep && d.body.value("active", false) == true) {
            // The id is taken out of the body because the change carries it separately. The
            // version read here goes along, so the store can tell if the wording was changed in
            // between.
            d.body["active"] = false;
            d.body.erase("id");
            changes.push_back({CentralChange::Kind::Put, kTemplates, d.id, d.body, d.version});
        }
    return changes;
}

// Adds a new version and puts it in force at once. Published text is never edited by this handler;
// a correction is a further version, so earlier consents still point at the words they were given
// on.
Response publish(Request& req) {
    Scope s = scopeOf(req);
    requireAdministrator(s);
    const Json body = req.jsonObject();
    const std::string type = trim(bodyText(body, "consentType"));
    if (!isCode(type))
        throw HttpError::badRequest("Choose the consent type the wording is for.", "VALIDATION");
    Json t = {{"consentType", type}};
    for (const char* k : {"title", "summary", "body"}) {
        // The trimmed text is used only for the emptiness check. The wording is stored as it was
        // sent, with its own spacing and line breaks.
        const std::string v = bodyText(body, k);
        if (trim(v).empty())
            throw HttpError::badRequest(std::string("The wording needs its ") + k + ".",
                                        "VALIDATION");
        t[k] = v;
    }
    // Takes the highest number found for the type and adds one, counting inactive versions too:
    // with versions 1 and 3 the next is 4, and the first wording of a type gets 1.
    long long version = 0;
    for (const auto& d : all(s.docs, s.org, kTemplates, "consentType", type))
        version = std::max<long long>(version, d.value("version", 0));
    const std::string id = crypto::uuid();
    t["version"] = version + 1;
    t["effectiveDate"] = localDate(nowMs());
    t["active"] = true;
    t["publishedByName"] = s.caller().name;
    t["createdAt"] = nowIso();
    std::vector<CentralChange> changes = othersOff(s, type, id);
    changes.push_back({CentralChange::Kind::Put, kTemplates, id, t, 0});
    s.docs.apply(s.org, changes);
    // Added after the write, so the id and the usage count reach the reply but not the stored
    // body. The count is 0 because the id is new and no consent can refer to it yet.
    t["id"] = id;
    t["usedCount"] = 0;
    return Response(t, 201);
}

Response switchTemplate(Request& req) {
    Scope s = scopeOf(req);
    requireAdministrator(s);
    const Json body = req.jsonObject();
    // The presence check comes first because body is const, and reading a missing key of a const
    // Json object is not allowed.
    if (!body.contains("active") || !body["active"].is_boolean())
        throw HttpError::badRequest("active must be true or false.", "INVALID_FIELD");
    auto d = find(s.docs, s.org, kTemplates, req.param("id"));
    if (!d)
        throw HttpError::notFound("The consent wording was not found.");
    Json t = d->body;
    t.erase("id");
    t["active"] = body["active"];
    std::vector<CentralChange> changes;
    // Switching on takes the type's other versions out of force in the same batch, with this one's
    // id left out so it isn't written twice. Switching off touches this wording alone and can
    // leave the type with none in force; patientConsent then answers NO_WORDING.
    if (body["active"] == true)
        changes = othersOff(s, text(t, "consentType"), d->id);
    changes.push_back({CentralChange::Kind::Put, kTemplates, d->id, t, d->version});
    s.docs.apply(s.org, changes);
    t["id"] = d->id;
    return Response(t);
}

// ---- The patient's side, for suites and the gallery ----

std::string required(const Json& body, const char* key) {
    const std::string v = trim(bodyText(body, key));
    if (v.empty())
        throw HttpError::badRequest(std::string(key) + " is required.", "VALIDATION");
    return v;
}

// A consent on the type's wording in force: PENDING (requested) or GRANTED with its grant.
Response patientConsent(Request& req) {
    Scope s = scopeOf(req);
    const Json body = req.jsonObject();
    const std::string type = required(body, "consentType");
    const bool grant = bodyFlag(body, "grant", true);
    // Stays null unless an active wording is found, which is what the is_object check relies on.
    Json wording;
    for (const auto& t : all(s.docs, s.org, kTemplates, "consentType", type))
        if (t.value("active", false) == true)
            wording = t;
    if (!wording.is_object())
        throw HttpError::conflict("No wording of that consent type is in force.", "NO_WORDING");
    const std::string consentId = crypto::uuid();
    // A given createdAt lets a suite place the consent in the past. The same value becomes
    // grantedAt and the grant's validFrom, so the three agree.
    const std::string now = body.value("createdAt", nowIso());
    // The wording's id and version are recorded with the consent, so it stays tied to the text in
    // force at that moment even after a newer version is published.
    Json c = {{"patientName", required(body, "patientName")},
              {"patientCode", bodyText(body, "patientCode")},
              {"consentType", type},
              {"templateId", wording["id"]},
              {"version", wording["version"]},
              {"granteeLabel", required(body, "granteeLabel")},
              {"status", grant ? "GRANTED" : "PENDING"},
              {"createdAt", now}};
    if (grant)
        c["grantedAt"] = now;
    std::vector<CentralChange> changes = {{CentralChange::Kind::Put, kConsents, consentId, c, 0}};
    Json reply = {{"consentId", consentId}};
    // The grant is prepared before anything is written. If purpose is missing or scopes isn't a
    // list, the request fails here and no consent is left without its grant.
    if (grant) {
        const std::string grantId = crypto::uuid();
        Json scopes = body.value("scopes", Json::array());
        if (!scopes.is_array())
            throw HttpError::badRequest("scopes is a list of codes.", "INVALID_FIELD");
        // Patient and grantee are repeated from the consent because the grant list searches and
        // shows them without loading it. An empty expiresAt means the grant has no end.
        Json g = {{"patientName", c["patientName"]},
                  {"patientCode", c["patientCode"]},
                  {"granteeLabel", c["granteeLabel"]},
                  {"consentId", consentId},
                  {"status", "ACTIVE"},
                  {"purpose", required(body, "purpose")},
                  {"scopes", scopes},
                  {"validFrom", now},
                  {"expiresAt", bodyText(body, "expiresAt")}};
        changes.push_back({CentralChange::Kind::Put, kGrants, grantId, g, 0});
        reply["grantId"] = grantId;
    }
    s.docs.apply(s.org, changes);
    return Response(reply, 201);
}

Response patientRevoke(Request& req) {
    Scope s = scopeOf(req);
    auto d = find(s.docs, s.org, kGrants, req.param("id"));
    if (!d)
        throw HttpError::notFound("The access grant was not found.");
    Json g = d->body;
    g.erase("id");
    g["status"] = "REVOKED";
    g["revokedAt"] = nowIso();
    std::vector<CentralChange> changes = {
        {CentralChange::Kind::Put, kGrants, d->id, g, d->version}};
    // The linked consent is revoked in the same batch and with the same time as the grant. When no
    // consent is found, the grant is revoked alone.
    if (auto c = find(s.docs, s.org, kConsents, text(g, "consentId"))) {
        Json cb = c->body;
        cb.erase("id");
        cb["status"] = "REVOKED";
        cb["revokedAt"] = g["revokedAt"];
        changes.push_back({CentralChange::Kind::Put, kConsents, c->id, cb, c->version});
    }
    s.docs.apply(s.org, changes);
    return Response(Json{{"id", d->id}, {"status", "REVOKED"}});
}

Response accessAttempt(Request& req) {
    Scope s = scopeOf(req);
    const Json body = req.jsonObject();
    const std::string outcome = required(body, "outcome");
    if (outcome != "ALLOWED" && outcome != "DENIED")
        throw HttpError::badRequest("outcome is ALLOWED or DENIED.", "VALIDATION");
    // Optional details are stored as null when absent, and reasonCodes as an empty list. The
    // grantId is what later lists this attempt in the grant's detail view.
    Json e = {{"patientName", required(body, "patientName")},
              {"granteeLabel", body.value("granteeLabel", Json())},
              {"actorRole", body.value("actorRole", Json())},
              {"eventType", required(body, "eventType")},
              {"scope", body.value("scope", Json())},
              {"reasonCodes", body.value("reasonCodes", Json::array())},
              {"grantId", bodyText(body, "grantId")},
              {"outcome", outcome},
              {"createdAt", body.value("createdAt", nowIso())}};
    const std::string id = crypto::uuid();
    s.docs.apply(s.org, {{CentralChange::Kind::Put, kEvents, id, e, 0}});
    return Response(Json{{"id", id}}, 201);
}

class PartnerConsentModule : public Module {
public:
    std::string name() const override { return "partner-consent"; }

    void routes(Router& r, ServiceContext& service) override {
        // The fields that the handlers filter on in the store are named here: consentType for
        // wording, outcome and grantId for events. A new filter on another field belongs in these
        // declarations too.
        CentralDocuments& docs = Central::of(service).documents();
        docs.declare({kTemplates, false, {"consentType"}, {}, {}});
        docs.declare({kGrants, false, {"status"}, {}, {}});
        docs.declare({kConsents, false, {"status"}, {}, {}});
        docs.declare({kEvents, false, {"outcome", "grantId"}, {}, {}});
        const RouteAccess access = RouteAccess::onlyRoles(partnerRoles());
        r.get("/api/network/consent-summary", access, [](Request& q) { return summary(q); });
        r.get("/api/network/access-grants", access, [](Request& q) { return grants(q); });
        r.get("/api/network/access-grants/:id", access, [](Request& q) { return grant(q); });
        r.get("/api/network/consents", access, [](Request& q) { return consents(q); });
        r.get("/api/network/access-history", access, [](Request& q) { return history(q); });
        r.get("/api/network/consent-templates", access, [](Request& q) { return templates(q); });
        r.post("/api/network/consent-templates", access, [](Request& q) { return publish(q); });
        r.patch("/api/network/consent-templates/:id", access,
                [](Request& q) { return switchTemplate(q); });
        // The handlers that write consents, grants and events are reachable only with this flag
        // on. Without it the module's routes write nothing but wording.
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES")) {
            r.post("/api/test/partners/consent", RouteAccess::user(),
                   [](Request& q) { return patientConsent(q); });
            r.post("/api/test/partners/consent/revoke/:id", RouteAccess::user(),
                   [](Request& q) { return patientRevoke(q); });
            r.post("/api/test/partners/consent/access", RouteAccess::user(),
                   [](Request& q) { return accessAttempt(q); });
        }
    }
};

} // namespace
} // namespace svc::partners

VELMORA_SERVICE_MODULE(svc::partners::PartnerConsentModule)
