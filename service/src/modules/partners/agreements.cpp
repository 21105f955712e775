// Written agreements between the network's owner and its partner providers: drafts, their
// documents, sending, the partner's acceptance, activation, termination and cancellation, the
// expiry sweep, and the policy that makes an agreement in force a condition of a provider's
// eligibility. The records live in the central system's general store, kept per organisation.
#include "access/roles_matrix.h"
#include "core/crypto.h"
#include "core/request.h"
#include "modules/kit/kit_documents.h"
#include "modules/partners/partners_internal.h"
#include "modules/partners/partners_labels.h"

#include <algorithm>
#include <cctype>
#include <memory>

namespace svc::partners {
namespace {

// These names are the keys under which records are already stored, so renaming one would leave the
// existing agreements, files or policy unread.
constexpr const char* kAgreements = "partners_agreements";
constexpr const char* kAgreementFiles = "partners_agreement_files";
constexpr const char* kAgreementPolicy = "partners_agreement_policy";
// The policy is one document per organisation under this fixed id, so setPolicy overwrites it and
// policyRequired reads it without a search.
constexpr const char* kPolicyId = "agreement-policy";
// 10 * 1024 * 1024 is 10,485,760 bytes; upload hands it to the multipart parser as its limit.
constexpr std::size_t kUploadLimit = 10u * 1024 * 1024;
// An agreement in force turns EXPIRING this many days before its end.
constexpr long long kExpiringDays = 30;

// create refuses a type outside this list, and the type filter of list refuses it too. A value
// removed here could no longer be filtered for, though agreements holding it would stay stored.
const std::vector<std::string>& agreementTypes() {
    static const std::vector<std::string> t = {"NETWORK_PARTICIPATION_AGREEMENT",
                                               "REFERRAL_PARTNER_AGREEMENT",
                                               "DIAGNOSTIC_SERVICES_AGREEMENT",
                                               "HOSPITAL_PARTNERSHIP_AGREEMENT",
                                               "DATA_SHARING_AGREEMENT",
                                               "SERVICE_LEVEL_AGREEMENT",
                                               "COMMERCIAL_AGREEMENT",
                                               "OTHER"};
    return t;
}
const std::vector<std::string>& commercialModels() {
    static const std::vector<std::string> m = {
        "NO_COMMERCIAL_FEE", "PLATFORM_FEE", "FIXED_SERVICE_FEE", "SUBSCRIPTION", "REVENUE_SHARE",
        "COORDINATION_FEE",  "CUSTOM"};
    return m;
}
// The usual path is DRAFT, SENT, VIEWED, then ACCEPTED or SIGNED, then ACTIVE, EXPIRING, EXPIRED.
// TERMINATED is reached only from ACTIVE or EXPIRING, CANCELLED only from DRAFT, SENT or VIEWED.
// The last two moves in force, to EXPIRING and EXPIRED, come from the clock and not from a request
// of their own.
const std::vector<std::string>& statuses() {
    static const std::vector<std::string> s = {"DRAFT",      "SENT",     "VIEWED",   "ACCEPTED",
                                               "SIGNED",     "ACTIVE",   "EXPIRING", "EXPIRED",
                                               "TERMINATED", "CANCELLED"};
    return s;
}
// A kind is also part of the file's id and the key of its digest. A new kind needs its own branch
// in flagOf, which otherwise counts it as the signed copy.
const std::vector<std::string>& documentKinds() {
    static const std::vector<std::string> k = {"MAIN", "DATA_SHARING", "SLA", "SIGNED"};
    return k;
}
// Maps a document kind to the flag that create sets to false, upload sets to true and act tests
// before sending. Anything unknown falls through to the signed copy's flag, so callers must check
// the kind against documentKinds first.
const char* flagOf(const std::string& kind) {
    if (kind == "MAIN")
        return "hasMainDocument";
    if (kind == "DATA_SHARING")
        return "hasDataSharingDocument";
    if (kind == "SLA")
        return "hasSlaDocument";
    return "hasSignedDocument";
}

// EXPIRING is still in force: it only warns that the end is near. Code that tests for ACTIVE alone
// would drop agreements in their last 30 days.
bool inForceStatus(const std::string& s) {
    return s == "ACTIVE" || s == "EXPIRING";
}

// One id for each agreement and kind, such as "a1-MAIN" for agreement "a1", so a second upload of
// a kind goes to the same record and fileOf can find it without a search.
std::string fileIdOf(const std::string& agreementId, const std::string& kind) {
    return agreementId + "-" + kind;
}

// The routes admit every partner role, for reading as well as for changes, so each handler that
// changes something must call this itself before it does any work.
void requireAdministrator(Scope& s) {
    if (!roles::isOrganisationAdmin(s.caller().role))
        throw HttpError::forbidden("Only the organisation's administrators may change agreements.");
}

// Builds one history entry. An empty id or name is stored as null, which is how the sweep's SYSTEM
// entries (no id, no name) and the PARTNER entries (a name, no id) differ from those of signed-in
// users.
Json event(const std::string& type, const std::string& name, const std::string& role,
           const std::string& id) {
    return {{"createdAt", nowIso()},
            {"eventType", type},
            {"actorId", id.empty() ? Json() : Json(id)},
            {"actorName", name.empty() ? Json() : Json(name)},
            {"actorRole", role}};
}
Json eventBy(Scope& s, const std::string& type) {
    const Caller& c = s.caller();
    return event(type, c.name, c.role, c.userId);
}

// An organisation that never set the policy has no document and counts as not requiring
// agreements, so eligibility is unaffected until setPolicy is called.
bool policyRequired(CentralDocuments& docs, const std::string& org) {
    auto d = docs.get(org, kAgreementPolicy, kPolicyId);
    return d && d->body.value("providerAgreementRequired", false) == true;
}

// The status the clock gives an agreement in force: EXPIRED past its end, EXPIRING near it.
std::string sweptStatus(const Json& a, const std::string& day) {
    const std::string status = text(a, "status");
    const std::string expiry = text(a, "expiryDate");
    // Only statuses in force move with the clock. A draft or an accepted agreement past its end
    // keeps its status, which is why activation checks the end date itself; an agreement with no
    // end date never expires.
    if (!inForceStatus(status) || expiry.empty())
        return status;
    // The end date is the last day in force. With an end of 2027-03-31, 2027-03-01 leaves 30 days
    // and gives EXPIRING, 2027-02-28 leaves 31 and changes nothing, 2027-03-31 leaves 0 and is
    // still EXPIRING, and 2027-04-01 leaves -1 and gives EXPIRED.
    const long long left = dayNumber(expiry) - dayNumber(day);
    if (left < 0)
        return "EXPIRED";
    if (left <= kExpiringDays)
        return "EXPIRING";
    return status;
}

// The agreements of the scope (optionally of one provider), with the sweep's moves written
// back; a document changed meanwhile keeps its newer form.
std::vector<CentralDocument> sweep(CentralDocuments& docs, const std::string& org,
                                   const std::string& providerId = {}) {
    // An empty providerId leaves the field filter empty too, which asks for all the organisation's
    // agreements.
    auto list =
        documents(docs, org, kAgreements, providerId.empty() ? "" : "providerId", providerId);
    const std::string day = today();
    for (auto& d : list) {
        const std::string now = sweptStatus(d.body, day);
        if (now == text(d.body, "status"))
            continue;
        // The change is made on a copy, so if the write is refused, d.body does not carry a
        // history entry that was never stored.
        Json b = d.body;
        b["status"] = now;
        b["history"].push_back(event(now == "EXPIRED" ? "EXPIRED" : "EXPIRING", "", "SYSTEM", ""));
        b["updatedAt"] = nowIso();
        try {
            // The version read with the document goes along with the write, so a concurrent change
            // makes this write fail instead of being overwritten.
            auto out =
                docs.apply(org, {{CentralChange::Kind::Put, kAgreements, d.id, b, d.version}});
            d.body = b;
            // Callers such as act write again with this version in the same request. Keeping the
            // old one would make that write look stale.
            d.version = out.front().version;
        } catch (const HttpError&) {
            d.body["status"] = now; // shown as the clock has it; the next read writes it
        }
    }
    return list;
}

// Whether an agreement of the provider is in force, and whether one has lapsed.
struct Standing {
    // Both can be true at once, for example when an old agreement expired and its successor runs;
    // verdictFrom settles which one counts.
    bool inForce = false, lapsed = false;
};
// Works out each status from the clock in memory and writes nothing, so it gives the same result
// for swept and unswept lists. An empty list gives neither flag.
Standing standingOf(const std::vector<CentralDocument>& list, const std::string& day) {
    Standing st;
    for (const auto& d : list) {
        const std::string s = sweptStatus(d.body, day);
        const std::string eff = text(d.body, "effectiveDate");
        // An agreement can be activated before its effective date, and until that day it does not
        // count. Comparing the dates as text is correct because they are written year first, with
        // leading zeros: "2027-02-28" < "2027-03-01".
        if (inForceStatus(s) && (eff.empty() || eff <= day))
            st.inForce = true;
        if (s == "EXPIRED")
            st.lapsed = true;
    }
    return st;
}

// An empty result means no objection. An agreement in force is tested first, so a renewed provider
// is not refused over its old expired agreement. An agreement that was terminated, or is not yet
// effective, leads to the "required" verdict, not the "expired" one.
std::optional<AgreementVerdict> verdictFrom(const std::vector<CentralDocument>& agreements,
                                            const std::string& day) {
    const Standing st = standingOf(agreements, day);
    if (st.inForce)
        return std::nullopt;
    if (st.lapsed)
        return AgreementVerdict{"INELIGIBLE_AGREEMENT_EXPIRED",
                                "The provider's agreement with the network has expired."};
    return AgreementVerdict{"INELIGIBLE_AGREEMENT_REQUIRED",
                            "The network requires an agreement in force with this provider."};
}

// Checks a single provider. The policy comes first, so the agreements are not read at all when
// none is required. For many providers use verdictsOf, which avoids a read for each.
std::optional<AgreementVerdict> verdictOf(CentralDocuments& docs, const std::string& org,
                                          const Json& provider) {
    if (!policyRequired(docs, org))
        return std::nullopt;
    return verdictFrom(documents(docs, org, kAgreements, "providerId", text(provider, "id")),
                       today());
}

// The verdicts of many providers: the policy read once and, when it asks for agreements, every
// agreement of the organisation read once.
AgreementCheck verdictsOf(CentralDocuments& docs, const std::string& org) {
    // With the policy off, the check handed back accepts every provider and holds no data.
    if (!policyRequired(docs, org))
        return [](const std::string&, const Json&) { return std::optional<AgreementVerdict>(); };
    // The shared pointer lets copies of the returned check use one map rather than duplicate every
    // agreement.
    auto byProvider = std::make_shared<std::map<std::string, std::vector<CentralDocument>>>();
    for (auto& a : documents(docs, org, kAgreements))
        (*byProvider)[text(a.body, "providerId")].push_back(std::move(a));
    // The check is a snapshot: the agreements and the day are fixed when it is built. Build a new
    // one for each run, since it sees neither later changes nor the passing of midnight.
    return [byProvider, day = today()](const std::string&, const Json& provider) {
        auto it = byProvider->find(text(provider, "id"));
        return verdictFrom(it == byProvider->end() ? std::vector<CentralDocument>() : it->second,
                           day);
    };
}

// Takes the first name that is not empty, in this order, and returns an empty string when the
// provider has none of them.
std::string providerName(const Json& p) {
    for (const char* k : {"tradingName", "legalEntityName", "name"})
        if (!text(p, k).empty())
            return text(p, k);
    return {};
}

// The form in which an agreement leaves the service. The id is kept beside the body in the store
// and has to be added, while the digests are internal; what the partner accepted stays visible
// through acceptedDocumentSha256.
Json present(const CentralDocument& d) {
    Json a = d.body;
    a["id"] = d.id;
    a.erase("fileDigests");
    return a;
}

// Reads the agreement as stored, without the sweep, so its status may lag behind the clock. Use
// currentOf wherever the status decides something.
CentralDocument agreementOf(Scope& s, const std::string& id) {
    auto d = find(s.docs, s.org, kAgreements, id);
    if (!d)
        throw HttpError::notFound("The agreement was not found.");
    return *d;
}

// The agreement after the sweep, so a move is decided on the status the clock gives it.
CentralDocument currentOf(Scope& s, const std::string& id) {
    // The first read turns an unknown id into "not found" and yields the provider, whose
    // agreements are then all swept. The swept copy is returned because it carries the version a
    // following write needs. Even a plain read through here can therefore write to the store.
    CentralDocument d = agreementOf(s, id);
    for (auto& x : sweep(s.docs, s.org, text(d.body, "providerId")))
        if (x.id == id)
            return x;
    return d;
}

// A terminated provider's record is closed, its agreements with it.
void refuseClosedProvider(Scope& s, const CentralDocument& d) {
    // When the provider's record is not found, nothing is refused and the change goes ahead.
    if (auto p = find(s.docs, s.org, kProviders, text(d.body, "providerId")))
        refuseWhenClosed(p->body);
}

// The body must have been built from d, because d.version is what ties the write to the state the
// decision was made on. Passing a freshly read version with an older body would overwrite someone
// else's change.
void write(Scope& s, const CentralDocument& d, Json body) {
    refuseClosedProvider(s, d);
    body["updatedAt"] = nowIso();
    s.docs.apply(s.org, {{CentralChange::Kind::Put, kAgreements, d.id, body, d.version}});
}

// Guards a status move. It judges the status in the given body, so it must run before the caller
// sets the new one.
void refuseUnless(const Json& a, std::initializer_list<const char*> allowed,
                  const std::string& sentence) {
    const std::string st = text(a, "status");
    for (const char* x : allowed)
        if (st == x)
            return;
    throw HttpError::conflict(sentence, "INVALID_STATUS");
}

// Strips white space at both ends before measuring: "  late " has its first letter at 2 and its
// last at 5, so 4 characters remain and it passes, while " ok " leaves 2 and is refused. A missing
// or blank reason ends up empty and is refused too.
std::string reasonOf(const Json& body) {
    std::string r = bodyText(body, "reason");
    const auto b = r.find_first_not_of(" \t\r\n");
    const auto e = r.find_last_not_of(" \t\r\n");
    r = b == std::string::npos ? std::string() : r.substr(b, e - b + 1);
    if (charLength(r) < 3)
        throw HttpError::badRequest("Give a reason of at least 3 characters.", "VALIDATION");
    return r;
}

Response list(Request& req) {
    Scope s = scopeOf(req);
    auto opt = [&](const char* k) { return req.queryValue(k).value_or(""); };
    const std::string providerId = opt("providerId"), providerType = opt("providerType"),
                      type = opt("type"), status = opt("status"), days = opt("expiryDays");
    // An unknown filter value is refused rather than answered with an empty list, so a misspelt
    // filter is not taken for "no agreements".
    if (!providerType.empty() && !among(providerTypes(), providerType))
        throw HttpError::badRequest("providerType is not a provider type.", "INVALID_FILTER");
    if (!type.empty() && !among(agreementTypes(), type))
        throw HttpError::badRequest("type is not an agreement type.", "INVALID_FILTER");
    if (!status.empty() && !among(statuses(), status))
        throw HttpError::badRequest("status is not an agreement status.", "INVALID_FILTER");
    // -1 stands for no expiry filter. 0 is a real value and asks for the agreements that end
    // today.
    long long within = -1;
    if (!days.empty()) {
        const auto n = wholeFromText(days, {.limit = 99999});
        if (!n)
            throw HttpError::badRequest("expiryDays is a number of days.", "INVALID_FILTER");
        within = *n;
    }
    // The type is looked up in the providers' records, not in the copy an agreement took at its
    // creation, so the filter follows a provider whose type was changed since.
    std::vector<std::string> ofType;
    if (!providerType.empty())
        for (const auto& p : all(s.docs, s.org, kProviders, "providerType", providerType))
            ofType.push_back(text(p, "id"));
    const long long day = dayNumber(today());
    Json out = Json::array();
    // The sweep runs before the filters, so a filter on EXPIRED also finds an agreement that
    // lapsed since the last read.
    auto docs = sweep(s.docs, s.org, providerId);
    // Newest first. The timestamps are compared as text, and agreements with equal ones keep the
    // order in which they were read.
    std::stable_sort(docs.begin(), docs.end(), [](const auto& a, const auto& b) {
        return text(a.body, "createdAt") > text(b.body, "createdAt");
    });
    for (const auto& d : docs) {
        const Json& a = d.body;
        if (!providerType.empty() &&
            std::find(ofType.begin(), ofType.end(), text(a, "providerId")) == ofType.end())
            continue;
        if (!type.empty() && text(a, "agreementType") != type)
            continue;
        if (!status.empty() && text(a, "status") != status)
            continue;
        if (within >= 0) {
            const std::string exp = text(a, "expiryDate");
            // With expiryDays=60 on 2027-03-01, an end of 2027-04-30 is 60 days away and is
            // listed, and 2027-05-01 is 61 and is not. Agreements without an end date or already
            // past it are left out.
            const long long left = exp.empty() ? -1 : dayNumber(exp) - day;
            if (exp.empty() || left < 0 || left > within)
                continue;
        }
        out.push_back(present(d));
    }
    return Response(out);
}

Response summary(Request& req) {
    Scope s = scopeOf(req);
    const long long day = dayNumber(today());
    Json sum = {{"active", 0},     {"awaitingPartner", 0}, {"expiring60", 0},
                {"expiring30", 0}, {"expiring14", 0},      {"expiring7", 0},
                {"expired", 0},    {"terminated", 0},      {"missingRequiredAgreement", 0}};
    auto bump = [&](const char* k) { sum[k] = sum[k].get<int>() + 1; };
    // One sweep supplies both the counts and the check for missing agreements, so the two parts of
    // the answer rest on the same list.
    const auto docs = sweep(s.docs, s.org);
    for (const auto& d : docs) {
        const std::string st = text(d.body, "status");
        if (inForceStatus(st)) {
            bump("active");
            const std::string exp = text(d.body, "expiryDate");
            if (!exp.empty()) {
                const long long left = dayNumber(exp) - day;
                // The windows overlap on purpose of the test: an agreement with 10 days left adds
                // to the 60, 30 and 14 day counts but not to the 7 day one. Adding the four
                // together would count it several times.
                for (auto [n, key] : {std::pair{60, "expiring60"}, std::pair{30, "expiring30"},
                                      std::pair{14, "expiring14"}, std::pair{7, "expiring7"}})
                    if (left >= 0 && left <= n)
                        bump(key);
            }
        } else if (st == "SENT" || st == "VIEWED") {
            // SENT and VIEWED are the statuses in which the partner's answer is still due. Drafts
            // and accepted, signed or cancelled agreements appear in none of the counts.
            bump("awaitingPartner");
        } else if (st == "EXPIRED") {
            bump("expired");
        } else if (st == "TERMINATED") {
            bump("terminated");
        }
    }
    // With the policy off, missingRequiredAgreement stays 0 whatever agreements the providers
    // have.
    const bool required = policyRequired(s.docs, s.org);
    if (required) {
        std::map<std::string, std::vector<CentralDocument>> byProvider;
        for (const auto& d : docs)
            byProvider[text(d.body, "providerId")].push_back(d);
        const std::string t = today();
        for (const auto& p : all(s.docs, s.org, kProviders, "networkStatus", "ACTIVE"))
            if (!standingOf(byProvider[text(p, "id")], t).inForce)
                bump("missingRequiredAgreement");
    }
    sum["policyRequired"] = required;
    return Response(sum);
}

Response ofProvider(Request& req) {
    Scope s = scopeOf(req);
    CentralDocument p = providerOf(s, req.param("id"));
    auto docs = sweep(s.docs, s.org, p.id);
    std::stable_sort(docs.begin(), docs.end(), [](const auto& a, const auto& b) {
        return text(a.body, "createdAt") > text(b.body, "createdAt");
    });
    Json rows = Json::array();
    for (const auto& d : docs)
        rows.push_back(present(d));
    // "ok" is true whenever the policy is off, so a reader needs "required" beside it to tell an
    // agreement in force from one that is not asked for.
    const bool required = policyRequired(s.docs, s.org);
    return Response(
        Json{{"agreements", rows},
             {"agreementEligibility",
              {{"required", required}, {"ok", !required || standingOf(docs, today()).inForce}}}});
}

Response create(Request& req) {
    Scope s = scopeOf(req);
    requireAdministrator(s);
    CentralDocument p = providerOf(s, req.param("id"));
    refuseWhenClosed(p.body);
    const Json body = req.jsonObject();
    const std::string ref = bodyText(body, "agreementReference");
    std::string trimmed = ref;
    trimmed.erase(0, trimmed.find_first_not_of(' '));
    if (trimmed.find_last_not_of(' ') != std::string::npos)
        trimmed.erase(trimmed.find_last_not_of(' ') + 1);
    if (charLength(trimmed) < 2)
        throw HttpError::badRequest("Give the agreement a reference of at least 2 characters.",
                                    "VALIDATION");
    std::string type = bodyText(body, "agreementType");
    if (type.empty())
        type = "NETWORK_PARTICIPATION_AGREEMENT";
    if (!among(agreementTypes(), type))
        throw HttpError::badRequest("Choose one of the agreement types.", "VALIDATION");
    std::string model = bodyText(body, "commercialModel");
    if (model.empty())
        model = "NO_COMMERCIAL_FEE";
    if (!among(commercialModels(), model))
        throw HttpError::badRequest("Choose one of the commercial models.", "VALIDATION");
    std::string effective = bodyText(body, "effectiveDate");
    if (effective.empty())
        effective = today();
    const std::string expiry = bodyText(body, "expiryDate");
    // Both dates must have passed this check before they are compared as text below. A missing end
    // date is allowed and is stored as null.
    if (!isDate(effective) || (!expiry.empty() && !isDate(expiry)))
        throw HttpError::badRequest("Dates are days such as 2027-03-01.", "VALIDATION");
    // An agreement may start and end on the same day; only an earlier end is refused.
    if (!expiry.empty() && expiry < effective)
        throw HttpError::badRequest("The agreement cannot end before it takes effect.",
                                    "VALIDATION");
    std::string version = bodyText(body, "agreementVersion");
    if (version.empty())
        version = "v1";
    Json terms = body.value("commercialTerms", Json());
    if (!terms.is_null() && !terms.is_object())
        throw HttpError::badRequest("commercialTerms must be an object.", "INVALID_FIELD");
    const std::string id = crypto::uuid(), now = nowIso();
    // The provider's name and type are copied as they stand now and do not follow later changes to
    // its record. The document flags and the empty digest object must exist from the start: send
    // tests the flags, and acceptance reads a digest from the object.
    Json a = {{"providerId", p.id},
              {"providerName", providerName(p.body)},
              {"providerType", text(p.body, "providerType")},
              {"agreementReference", ref},
              {"agreementType", type},
              {"agreementVersion", version},
              {"effectiveDate", effective},
              {"expiryDate", expiry.empty() ? Json() : Json(expiry)},
              {"commercialModel", model},
              {"commercialTerms", terms},
              {"dataSharingRequired", bodyFlag(body, "dataSharingRequired", false)},
              {"slaRequired", bodyFlag(body, "slaRequired", false)},
              {"digitalAcceptanceRequired", bodyFlag(body, "digitalAcceptanceRequired", true)},
              {"status", "DRAFT"},
              {"hasMainDocument", false},
              {"hasDataSharingDocument", false},
              {"hasSlaDocument", false},
              {"hasSignedDocument", false},
              {"fileDigests", Json::object()},
              {"createdAt", now},
              {"updatedAt", now},
              {"history", Json::array({eventBy(s, "CREATED")})}};
    auto out = s.docs.apply(s.org, {{CentralChange::Kind::Put, kAgreements, id, a, 0}});
    return Response(present(out.front()), 201);
}

Response detail(Request& req) {
    Scope s = scopeOf(req);
    return Response(present(currentOf(s, req.param("id"))));
}

// Stores the file and marks the agreement in one step. MAIN, DATA_SHARING and SLA can change only
// in a draft, so what the partner later views and accepts is what was sent.
Response upload(Request& req) {
    Scope s = scopeOf(req);
    requireAdministrator(s);
    CentralDocument d = currentOf(s, req.param("id"));
    // Called here directly because this handler stores two documents with its own apply and so
    // does not pass through write, where the other moves make this check.
    refuseClosedProvider(s, d);
    const kit::MultipartForm form = kit::parseMultipart(req, kUploadLimit);
    const std::string kind = form.field("kind");
    if (!among(documentKinds(), kind))
        throw HttpError::badRequest(
            "Choose the kind of document: MAIN, DATA_SHARING, SLA or SIGNED.", "VALIDATION");
    const std::string st = text(d.body, "status");
    if (kind == "SIGNED")
        refuseUnless(
            d.body, {"SENT", "VIEWED", "ACCEPTED", "SIGNED", "ACTIVE", "EXPIRING"},
            "A signed copy is added once the agreement was sent, and while it is in force.");
    else
        refuseUnless(d.body, {"DRAFT"},
                     "The agreement's documents change only while it is a draft.");
    if (!form.file || form.file->bytes.empty())
        throw HttpError::badRequest("Choose the document to upload.", "VALIDATION");
    // The type is worked out from the bytes, not from the file name or what the client declared,
    // and it is the type fileOf later serves the file with.
    const auto type = kit::documentType(form.file->bytes);
    if (!type)
        throw HttpError(415, "UNSUPPORTED_TYPE",
                        "The document must be a PDF, JPG, PNG or WebP file.");
    const std::string fileId = fileIdOf(d.id, kind);
    Json file = {{"agreementId", d.id},
                 {"kind", kind},
                 {"contentType", *type},
                 {"fileName", form.file->fileName},
                 {"data", crypto::base64url(form.file->bytes)}};
    Json b = d.body;
    b[flagOf(kind)] = true;
    // The digest is replaced with each upload of the same kind. The one for MAIN is copied into
    // the agreement when the partner accepts it.
    b["fileDigests"][kind] = crypto::toHex(crypto::sha256(form.file->bytes));
    Json e = eventBy(s, "DOCUMENT_UPLOADED");
    e["documentKind"] = kind;
    b["history"].push_back(e);
    // A signed copy before activation is the partner's signature on paper.
    if (kind == "SIGNED" && (st == "SENT" || st == "VIEWED" || st == "ACCEPTED")) {
        // From SIGNED, ACTIVE or EXPIRING the copy is only added and the status stays, so a late
        // scan does not take a running agreement out of force.
        b["status"] = "SIGNED";
        b["history"].push_back(eventBy(s, "SIGNED"));
    }
    b["updatedAt"] = nowIso();
    // The file and the agreement go in one apply call, and the agreement must remain the last
    // change, because the answer is built from out.back().
    auto out = s.docs.apply(s.org, {{CentralChange::Kind::Put, kAgreementFiles, fileId, file, -1},
                                    {CentralChange::Kind::Put, kAgreements, d.id, b, d.version}});
    return Response(present(out.back()), 201);
}

// Needs no sweep, since the documents can be read in any status. The kind is checked first, so an
// unknown one and one that was not uploaded give different messages.
Response fileOf(Request& req) {
    Scope s = scopeOf(req);
    CentralDocument d = agreementOf(s, req.param("id"));
    const std::string kind = req.param("kind");
    if (!among(documentKinds(), kind))
        throw HttpError::notFound("There is no such document of an agreement.");
    auto f = find(s.docs, s.org, kAgreementFiles, fileIdOf(d.id, kind));
    if (!f)
        throw HttpError::notFound("That document was not uploaded.");
    auto bytes = crypto::fromBase64url(text(f->body, "data"));
    if (!bytes)
        throw HttpError::notFound("The document cannot be read.");
    return Response::raw(*bytes, text(f->body, "contentType"));
}

// Carries out the administrator's moves. Each branch checks the status, edits the copy b and may
// throw at any point; nothing is stored until the one write at the end, so a refused move leaves
// the agreement as it was.
Response act(Request& req, const std::string& action) {
    Scope s = scopeOf(req);
    requireAdministrator(s);
    const Json body = req.jsonObject();
    CentralDocument d = currentOf(s, req.param("id"));
    Json b = d.body;
    if (action == "send") {
        refuseUnless(b, {"DRAFT"}, "Only a draft is sent to the partner.");
        // The main document is needed for every agreement, the other two only when the agreement's
        // own flags ask for them. The separate code lets a client tell the missing main document
        // from the others.
        if (b.value("hasMainDocument", false) != true)
            throw HttpError::conflict("Upload the main agreement before sending it.",
                                      "MAIN_DOCUMENT_REQUIRED");
        if (b.value("dataSharingRequired", false) == true &&
            b.value("hasDataSharingDocument", false) != true)
            throw HttpError::conflict("Upload the data-sharing document before sending it.",
                                      "DOCUMENT_REQUIRED");
        if (b.value("slaRequired", false) == true && b.value("hasSlaDocument", false) != true)
            throw HttpError::conflict("Upload the service-level document before sending it.",
                                      "DOCUMENT_REQUIRED");
        b["status"] = "SENT";
        b["sentAt"] = nowIso();
        b["history"].push_back(eventBy(s, "SENT"));
    } else if (action == "activate") {
        refuseUnless(b, {"ACCEPTED", "SIGNED"},
                     "Only an agreement the partner accepted or signed is activated.");
        const std::string exp = text(b, "expiryDate");
        // The sweep does not touch ACCEPTED or SIGNED agreements, so one of them may already be
        // past its end. An end date of today still passes.
        if (!exp.empty() && exp < today())
            throw HttpError::conflict("The agreement's end date has passed.", "EXPIRED");
        b["status"] = "ACTIVE";
        b["activatedAt"] = nowIso();
        b["history"].push_back(eventBy(s, "ACTIVATED"));
        // The status must be ACTIVE before this call, because sweptStatus moves only agreements in
        // force. One activated with 20 days left is thus stored as EXPIRING at once, without
        // waiting for the next sweep.
        b["status"] = sweptStatus(b, today());
    } else if (action == "terminate") {
        refuseUnless(b, {"ACTIVE", "EXPIRING"}, "Only an agreement in force is terminated.");
        const std::string date = bodyText(body, "terminationDate");
        if (!isDate(date))
            throw HttpError::badRequest("Give the termination date, a day such as 2027-03-01.",
                                        "VALIDATION");
        // The effective date itself is accepted. A past date is fine as long as it is not before
        // that day.
        if (date < text(b, "effectiveDate"))
            throw HttpError::badRequest("An agreement cannot end before its effective date (" +
                                            text(b, "effectiveDate") + ").",
                                        "VALIDATION");
        b["terminationReason"] = reasonOf(body);
        b["terminationDate"] = date;
        b["status"] = "TERMINATED";
        b["history"].push_back(eventBy(s, "TERMINATED"));
    } else {
        // This branch takes every action not named above, which is "cancel" for the routes
        // registered below. Once accepted, an agreement can no longer be cancelled and ends by
        // termination or expiry.
        refuseUnless(b, {"DRAFT", "SENT", "VIEWED"},
                     "Only an agreement the partner has not accepted yet is cancelled.");
        b["cancellationReason"] = reasonOf(body);
        b["status"] = "CANCELLED";
        b["history"].push_back(eventBy(s, "CANCELLED"));
    }
    write(s, d, b);
    // Read again after the write, so the answer shows what the store holds, including the new
    // updatedAt.
    return Response(present(agreementOf(s, d.id)));
}

Response setPolicy(Request& req) {
    Scope s = scopeOf(req);
    requireAdministrator(s);
    const Json body = req.jsonObject();
    auto it = body.find("providerAgreementRequired");
    // The value must be present and a real boolean: "true" as text or 1 is refused, so a malformed
    // request cannot switch the policy by accident.
    if (it == body.end() || !it->is_boolean())
        throw HttpError::badRequest("providerAgreementRequired must be true or false.",
                                    "INVALID_FIELD");
    s.docs.apply(s.org, {{CentralChange::Kind::Put,
                          kAgreementPolicy,
                          kPolicyId,
                          {{"providerAgreementRequired", it->get<bool>()},
                           {"updatedAt", nowIso()},
                           {"updatedById", s.caller().userId}},
                          -1}});
    return Response(Json{{"providerAgreementRequired", it->get<bool>()}});
}

// The representatives' side until their own page lands: viewing and accepting. On the
// service of the organisation that runs the provider, `from` names the one that sent the
// agreement, and the caller must be one of the provider's representatives there; without it,
// the sender's own service stands for a partner outside this system.
Response partnerMove(Request& req, const std::string& move) {
    Scope s = scopeOf(req);
    const Json body = req.jsonObject();
    const std::string from = trim(req.queryValue("from").value_or(""));
    if (!from.empty() && from != s.own) {
        if (!Central::of(*req.service).organization(from))
            throw HttpError::notFound("The agreement was not found.");
        // From here on every read and write goes to the sender's records, since the helpers all
        // work on s.org. The scope is local to this request, so nothing carries over to the next
        // one.
        s.org = from;
        const CentralDocument a = agreementOf(s, req.param("id"));
        const auto p = find(s.docs, s.org, kProviders, text(a.body, "providerId"));
        // Stays false when the provider's record is missing or lists no representatives, so both
        // cases are refused.
        bool named = false;
        if (p && p->body.contains("representatives") && p->body["representatives"].is_array())
            for (const auto& r : p->body["representatives"])
                named =
                    named ||
                    (!s.caller().email.empty() &&
                     lower(text(r, "email")) == lower(s.caller().email) &&
                     r.value("invitation", Json::object()).value("revokedAt", Json()).is_null());
        if (!named)
            throw HttpError::forbidden(
                "Only the provider's representatives answer its agreements.");
    }
    CentralDocument d = currentOf(s, req.param("id"));
    Json b = d.body;
    const std::string name = bodyText(body, "name");
    if (name.empty())
        throw HttpError::badRequest("Give the representative's name.", "VALIDATION");
    if (move == "view") {
        // Viewing again is allowed: it refreshes viewedAt and the name, and adds another history
        // entry.
        refuseUnless(b, {"SENT", "VIEWED"}, "Only a sent agreement is viewed by the partner.");
        b["status"] = "VIEWED";
        b["viewedAt"] = nowIso();
        b["viewedByName"] = name;
        b["history"].push_back(event("VIEWED", name, "PARTNER", ""));
    } else {
        // An agreement can be accepted straight from SENT, without having been viewed first. A
        // second acceptance is refused, since the status is then ACCEPTED.
        refuseUnless(b, {"SENT", "VIEWED"}, "Only a sent agreement is accepted by the partner.");
        const std::string ip = bodyText(body, "ip");
        b["status"] = "ACCEPTED";
        b["acceptedAt"] = nowIso();
        b["acceptedByName"] = name;
        b["acceptedIp"] = ip.empty() ? Json(req.remoteAddr) : Json(ip);
        // Records which text was accepted. Sending requires the main document and it is locked
        // after the draft, so this is the digest of the document that was sent.
        b["acceptedDocumentSha256"] = b["fileDigests"].value("MAIN", "");
        b["history"].push_back(event("ACCEPTED", name, "PARTNER", ""));
    }
    write(s, d, b);
    return Response(present(agreementOf(s, d.id)));
}

// Holds no state of its own: everything lives in the central store, and routes only declares the
// collections, installs the eligibility checks and registers the handlers.
class PartnerAgreementsModule : public Module {
public:
    std::string name() const override { return "partner-agreements"; }

    void routes(Router& r, ServiceContext& service) override {
        CentralDocuments& docs = Central::of(service).documents();
        docs.declare({kAgreements, false, {"providerId", "status"}, {"agreementReference"}, {}});
        docs.declare({kAgreementFiles, false, {"agreementId"}, {}, {}, true});
        docs.declare({kAgreementPolicy, false, {}, {}, {}});
        // Hands the rest of the partner code its way to ask about agreements, one provider at a
        // time here and in bulk below. Both checks keep a reference to the store, which must
        // therefore outlive them.
        setAgreementCheck([&docs](const std::string& org, const Json& provider) {
            return verdictOf(docs, org, provider);
        });
        setAgreementChecks([&docs](const std::string& org) { return verdictsOf(docs, org); });
        // This admits the partner roles to reads and changes alike; the narrower rule for changes
        // is in requireAdministrator.
        const RouteAccess access = RouteAccess::onlyRoles(partnerRoles());
        // This path has the same shape as the one with :id further down, where "summary" would
        // otherwise be read as an agreement's id.
        r.get("/api/network/provider-agreements/summary", access,
              [](Request& q) { return summary(q); });
        r.get("/api/network/provider-agreements", access, [](Request& q) { return list(q); });
        r.put("/api/network/provider-agreement-policy", access,
              [](Request& q) { return setPolicy(q); });
        r.get("/api/network/providers/:id/agreements", access,
              [](Request& q) { return ofProvider(q); });
        r.post("/api/network/providers/:id/agreements", access,
               [](Request& q) { return create(q); });
        r.get("/api/network/provider-agreements/:id", access, [](Request& q) { return detail(q); });
        r.post("/api/network/provider-agreements/:id/documents", access,
               [](Request& q) { return upload(q); });
        r.get("/api/network/provider-agreements/:id/documents/:kind", access,
              [](Request& q) { return fileOf(q); });
        for (const char* a : {"send", "activate", "terminate", "cancel"}) {
            // Each handler captures its own copy of the name, since it runs long after the loop. A
            // further action added to the list needs its own branch in act, or it would cancel the
            // agreement.
            const std::string action = a;
            r.post("/api/network/provider-agreements/:id/" + action, access,
                   [action](Request& q) { return act(q, action); });
        }
        // VIEWED and ACCEPTED are set by partnerMove alone, so where this flag is off, an
        // agreement reaches activation through an uploaded signed copy.
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES"))
            for (const char* m : {"view", "accept"}) {
                const std::string move = m;
                r.post("/api/test/partners/agreements/:id/" + move, RouteAccess::user(),
                       [move](Request& q) { return partnerMove(q, move); });
            }
    }
};

} // namespace
} // namespace svc::partners

// Stands outside the namespaces and so needs the full name. The class sits in an unnamed
// namespace, so it can be named only within this source file.
VELMORA_SERVICE_MODULE(svc::partners::PartnerAgreementsModule)
