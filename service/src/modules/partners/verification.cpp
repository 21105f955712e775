/*
 * Serves the verification of a hospital: reading its state, starting its profile and uploading
 * documents. Each request resolves a Scope, and hospitalOf then looks up the provider record on
 * which the rest depends. Starting is refused when that record exists and uploading when it does
 * not, so the profile has to come first. Reading joins the eligibility result with a checklist
 * made from the policy rows and the latest credential of each type. An upload goes through
 * applyWithColumns, so the provider's stored columns follow the new credential.
 */
#include "modules/partners/verification.h"

#include "access/online_session.h"
#include "core/crypto.h"
#include "core/request.h"
#include "modules/kit/kit_documents.h"
#include "modules/partners/partners_internal.h"
#include "modules/partners/partners_labels.h"

#include <algorithm>
#include <set>

namespace svc::partners {

namespace {

constexpr std::size_t kUploadLimit = 10u * 1024 * 1024;

// The contains() test must come before j[key], because indexing a const JSON object with an absent
// key is undefined behaviour.
bool flagOf(const Json& j, const char* key, bool fallback) {
    return j.is_object() && j.contains(key) && j[key].is_boolean() ? j[key].get<bool>() : fallback;
}

// The one credential that speaks for a type: the newest upload that nothing replaced.
const Json* latestOf(const std::vector<Json>& creds, const std::string& type) {
    // The result points into creds, so the vector must stay alive and unchanged while it is used.
    // checklistOf also compares this address with its own loop element, which a copied list would
    // break.
    const Json* best = nullptr;
    for (const auto& c : creds) {
        // A rejected credential still speaks for its type until a replacement is recorded on it,
        // which lets the checklist show the rejection.
        if (text(c, "credentialType") != type || !text(c, "replacedById").empty())
            continue;
        if (!best || text(c, "createdAt") > text(*best, "createdAt"))
            best = &c;
    }
    return best;
}

// Works out the status to show and changes nothing in the store. PENDING becomes UPLOADED, and a
// verified credential turns EXPIRED the day after its expiry date, the same boundary eligibilityOf
// uses. Other stored values, such as REJECTED, pass through as they are.
std::string statusOf(const Json* c, long long now) {
    if (!c)
        return "MISSING";
    const std::string v = text(*c, "verificationStatus");
    if (v == "PENDING")
        return "UPLOADED";
    if (v == "VERIFIED") {
        const std::string exp = text(*c, "expiryDate").substr(0, 10);
        if (!exp.empty() && dayNumber(exp) < dayNumber(localDate(now)))
            return "EXPIRED";
        return "VERIFIED";
    }
    return v;
}

// Names each member it passes on, so a new member of the credential record does not reach the page
// until it is added here. Absent members come out as null.
Json credentialView(const Json& c) {
    return {{"id", c.value("id", Json())},
            {"createdAt", c.value("createdAt", Json())},
            {"uploadedByName", c.value("uploadedByName", Json())},
            {"uploadedOnBehalf", flagOf(c, "uploadedOnBehalf", false)},
            {"receivedFrom", c.value("receivedFrom", Json())},
            {"receivedAt", c.value("receivedAt", Json())},
            {"receivedNote", c.value("receivedNote", Json())},
            {"expiryDate", c.value("expiryDate", Json())},
            {"verificationStatus", c.value("verificationStatus", Json())},
            {"verificationNotes", c.value("verificationNotes", Json())}};
}

// Collects the rows from the policy first, then adds those that only a replacement request calls
// for, and last gives each row its status.
Json checklistOf(Scope& s, const CentralDocument& p, long long now) {
    const std::vector<Json> creds = credentialsOf(s.docs, s.org, p.id);
    struct Row {
        std::string type;
        bool required, needsExpiry;
    };
    std::vector<Row> rows;
    std::set<std::string> seen;
    for (const auto& r : policyOf(s.docs, s.org).rows) {
        const std::string rowType = text(r, "providerType"), type = text(r, "credentialType");
        if (!r.is_object() || !flagOf(r, "active", true) || type.empty() ||
            (!rowType.empty() && rowType != text(p.body, "providerType")))
            continue;
        // The first matching row for a type sets both flags. Rows not required for activation are
        // kept as optional, whereas eligibilityOf skips them.
        if (seen.insert(type).second)
            rows.push_back({type, flagOf(r, "requiredForActivation", false),
                            flagOf(r, "mustHaveExpiryDate", false)});
    }
    Json requests = Json::array();
    for (const auto& c : creds) {
        const std::string type = text(c, "credentialType");
        // A request stands only while the rejected credential is still the latest of its type.
        // Once a newer upload exists, the older rejection asks for nothing.
        if (text(c, "verificationStatus") != "REJECTED" ||
            !flagOf(c, "replacementRequested", false) || latestOf(creds, type) != &c)
            continue;
        requests.push_back(
            {{"credentialType", type}, {"reason", c.value("verificationNotes", Json())}});
        // A type the policy does not name still gets an optional row, so the requested document
        // appears in the list.
        if (seen.insert(type).second)
            rows.push_back({type, false, false});
    }
    Json items = Json::array();
    int requiredMissing = 0;
    bool complete = true;
    for (const auto& r : rows) {
        // While a renewal waits, the newest upload speaks for the type. The row then reads
        // UPLOADED, even though eligibilityOf still accepts the verified credential that stays
        // current.
        const Json* c = latestOf(creds, r.type);
        const std::string st = statusOf(c, now);
        if (r.required && (st == "MISSING" || st == "REJECTED" || st == "EXPIRED"))
            ++requiredMissing;
        // An upload awaiting verification is not counted as missing but does hold back completion.
        // With one required row VERIFIED and one UPLOADED, requiredMissing is 0 and complete is
        // false. A list with no required rows is complete.
        if (r.required && st != "VERIFIED")
            complete = false;
        Json item = {{"credentialType", r.type},
                     {"label", credentialLabel(r.type)},
                     {"status", st},
                     {"required", r.required},
                     {"needsExpiry", r.needsExpiry}};
        // A type without an upload has no credential member at all, not a null one.
        if (c)
            item["credential"] = credentialView(*c);
        items.push_back(item);
    }
    return {{"summary",
             {{"requiredMissing", requiredMissing},
              {"complete", complete},
              {"total", static_cast<int>(rows.size())}}},
            {"requests", requests},
            {"items", items}};
}

// Builds the whole answer for the page. startProfile returns it too, so both routes give the same
// shape.
Json record(Scope& s) {
    const long long now = nowMs();
    auto p = hospitalOf(s);
    const bool closed = p && text(p->body, "networkStatus") == "TERMINATED";
    // Verifying is offered only to platform staff who are looking at an organisation other than
    // their own. A terminated participation switches off both flags; uploadDocument makes its own
    // test through refuseWhenClosed.
    Json out = {{"viewer",
                 {{"platform", s.platform},
                  {"canUpload", !closed},
                  {"canVerify", s.platform && s.org != s.own && p && !closed}}}};
    // Without a profile the checklist keeps its usual shape with empty lists, so a reader can
    // treat both answers alike. Only the profile member is left out.
    if (!p) {
        out["verification"] = {{"eligible", false},
                               {"reason", "The hospital has not started verification yet."}};
        out["participation"] = "NOT_STARTED";
        out["checklist"] = {
            {"summary", {{"requiredMissing", 0}, {"complete", false}, {"total", 0}}},
            {"requests", Json::array()},
            {"items", Json::array()}};
        return out;
    }
    CentralDocument doc = *p;
    Json e = eligibilityNow(s, doc);
    const bool eligible = flagOf(e, "eligible", false);
    Json v = {{"eligible", eligible}};
    // Just the first reason is passed on, and none is given when the list is empty.
    if (!eligible && e.contains("reasons") && e["reasons"].is_array() && !e["reasons"].empty())
        v["reason"] = e["reasons"][0].value("message", Json());
    out["verification"] = v;
    const std::string status = text(doc.body, "networkStatus");
    // Both conditions are needed: a hospital that is ACTIVE but has an expired licence is
    // NOT_PARTICIPATING.
    out["participation"] = status == "ACTIVE" && eligible ? "PARTICIPATING" : "NOT_PARTICIPATING";
    out["profile"] = {{"id", doc.id},
                      {"networkStatus", status},
                      {"name", doc.body.value("legalEntityName", Json())}};
    out["checklist"] = checklistOf(s, doc, now);
    return out;
}

Response startProfile(Request& req) {
    Scope s = scopeOf(req);
    if (hospitalOf(s))
        throw HttpError::conflict("Verification was already started for this hospital.",
                                  "ALREADY_STARTED");
    auto org = Central::of(*req.service).organization(s.org);
    std::string name = org ? trim(text(*org, "name")) : std::string();
    // An unknown organisation leaves the name empty, so it takes the same fallback as a name that
    // is too short after trimming.
    if (charLength(name) < 2)
        name = "Hospital";
    const std::string id = crypto::uuid(), now = nowIso();
    const Caller& c = s.caller();
    // A new profile starts as DRAFT, which eligibilityOf answers with NOT_ACTIVE whatever
    // documents are uploaded. The history opens with the creation itself, so the first status also
    // has a time and a person.
    Json doc = {{"id", id},
                {"organizationId", s.org},
                {"legalEntityName", name},
                {"providerType", "HOSPITAL"},
                {"tradingName", nullptr},
                {"primaryContactEmail", nullptr},
                {"notes", nullptr},
                {"linkedOrganizationId", s.org},
                {"linkedSiteId", nullptr},
                {"parentProviderId", nullptr},
                {"ownershipType", nullptr},
                {"networkStatus", "DRAFT"},
                {"statusReason", nullptr},
                {"publicDirectoryListed", true},
                {"representatives", Json::array()},
                {"statusHistory", Json::array({{{"fromStatus", ""},
                                                {"toStatus", "DRAFT"},
                                                {"action", "CREATE"},
                                                {"notes", nullptr},
                                                {"at", now},
                                                {"byId", c.userId},
                                                {"byName", c.name},
                                                {"byRole", c.role}}})},
                {"createdAt", now},
                {"updatedAt", now},
                {"createdById", c.userId},
                {"createdByName", c.name}};
    s.docs.apply(s.org, withHospitalClaim(s, {CentralChange::Kind::Put, kProviders, id, doc, 0}));
    // record() looks the hospital up again after the write instead of reusing the document built
    // above.
    return Response(record(s), 201);
}

// Runs through every refusal before it writes anything, so a rejected request leaves no file or
// credential behind.
Response uploadDocument(Request& req) {
    Scope s = scopeOf(req);
    auto found = hospitalOf(s);
    if (!found)
        throw HttpError::conflict("Start verification before uploading documents.", "NO_PROFILE");
    CentralDocument p = *found;
    // Tested before the form is parsed, so a closed participation costs no work on a large body.
    refuseWhenClosed(p.body);
    const kit::MultipartForm form = kit::parseMultipart(req, kUploadLimit);
    const std::string type = form.field("credentialType");
    if (!among(credentialTypes(), type))
        throw HttpError::badRequest("Choose the kind of document.", "VALIDATION");
    const std::string number = form.field("credentialNumber"), expiry = form.field("expiryDate");
    // A day number of 0 stands for text that is not a date. An empty expiry is let through here
    // and judged by the policy rows below.
    if (!expiry.empty() && !dayNumber(expiry))
        throw HttpError::badRequest("The expiry date is a day such as 2027-03-01.", "VALIDATION");
    // Any active row that fits a hospital can demand the details, not only the first one for the
    // type. It asks for both, so an expiry date without a number is refused.
    for (const auto& r : policyOf(s.docs, s.org).rows) {
        const std::string rowType = text(r, "providerType");
        if (text(r, "credentialType") == type && flagOf(r, "active", true) &&
            flagOf(r, "mustHaveExpiryDate", false) && (rowType.empty() || rowType == "HOSPITAL") &&
            (expiry.empty() || number.empty()))
            throw HttpError::badRequest("This document needs its number and expiry date.",
                                        "VALIDATION");
    }
    // The platform's staff upload what the hospital handed over, and say from whom.
    const bool onBehalf = s.platform && s.org != s.own;
    // When a hospital uploads for itself these fields are neither required nor kept; the record
    // then holds null for them.
    const std::string from = form.field("receivedFrom"), at = form.field("receivedAt");
    if (onBehalf && from.empty())
        throw HttpError::badRequest("Say who handed the document over.", "VALIDATION");
    if (onBehalf && !at.empty() && !dayNumber(at))
        throw HttpError::badRequest("The date received is a day such as 2026-03-01.", "VALIDATION");
    const std::string replaces = form.field("replacesCredentialId");
    std::optional<CentralDocument> old;
    if (!replaces.empty()) {
        // find() searches the whole organisation, so the provider has to be compared separately.
        old = find(s.docs, s.org, kCredentials, replaces);
        if (!old || text(old->body, "providerId") != p.id)
            throw HttpError::badRequest("The document to replace is not one of this hospital's.",
                                        "VALIDATION");
        if (text(old->body, "credentialType") != type)
            throw HttpError::badRequest("A replacement keeps the document's kind.", "VALIDATION");
        // A document can be replaced once, which keeps the replacements in a single line and
        // leaves latestOf one end to find.
        if (!text(old->body, "replacedById").empty())
            throw HttpError::conflict("That document was already replaced.", "ALREADY_REPLACED");
    }
    if (!form.file || form.file->bytes.empty())
        throw HttpError::badRequest("Choose the document to upload.", "VALIDATION");
    // The type is read from the bytes, not from the file name, and that result is what gets stored
    // as contentType.
    const auto kind = kit::documentType(form.file->bytes);
    if (!kind)
        throw HttpError(415, "UNSUPPORTED_TYPE",
                        "The document must be a PDF, JPG, PNG or WebP file.");
    const std::string id = crypto::uuid(), fileId = crypto::uuid(), now = nowIso();
    // Empty form fields are stored as null, so absent values look the same whether the field was
    // left blank or not sent.
    auto opt = [](const std::string& v) { return v.empty() ? Json() : Json(v); };
    const Caller& c = s.caller();
    // Starts as PENDING and not current. eligibilityOf wants VERIFIED and isCurrent together, so a
    // fresh upload cannot make a hospital eligible by itself.
    Json cred = {{"id", id},
                 {"providerId", p.id},
                 {"credentialType", type},
                 {"credentialNumber", opt(number)},
                 {"issuingAuthority", nullptr},
                 {"issuedDate", nullptr},
                 {"expiryDate", opt(expiry)},
                 {"locationId", nullptr},
                 {"replacesCredentialId", opt(replaces)},
                 {"verificationStatus", "PENDING"},
                 {"isCurrent", false},
                 {"replacedById", nullptr},
                 {"verifiedAt", nullptr},
                 {"verificationMethod", nullptr},
                 {"verificationSource", nullptr},
                 {"verificationNotes", nullptr},
                 {"uploadedOnBehalf", onBehalf},
                 {"receivedFrom", onBehalf ? opt(from) : Json()},
                 {"receivedAt", onBehalf ? opt(at) : Json()},
                 {"receivedNote", onBehalf ? opt(form.field("receivedNote")) : Json()},
                 {"fileId", fileId},
                 {"fileName", form.file->fileName},
                 {"contentType", *kind},
                 {"uploadedAt", now},
                 {"uploadedById", c.userId},
                 {"uploadedByName", c.name},
                 {"createdAt", now}};
    std::vector<CentralChange> changes =
        credentialUpload(p, cred, fileId, form.file->fileName, form.file->bytes, now);
    // A rejected or lapsed document gives way to its replacement at once; a verified one
    // stays current until the replacement is verified.
    if (old && text(old->body, "verificationStatus") != "VERIFIED") {
        // Both ends of the link go into one batch: the new record names the old one in
        // replacesCredentialId, and the old one names the new in replacedById. From then on
        // latestOf passes over the old record.
        Json ob = old->body;
        ob["replacedById"] = id;
        changes.push_back({CentralChange::Kind::Put, kCredentials, old->id, ob, old->version});
    }
    applyWithColumns(s.docs, s.org, changes);
    Json out = cred;
    // The id of the stored file is kept out of the answer.
    out.erase("fileId");
    return Response(out, 201);
}

} // namespace

void addVerificationRoutes(Router& r, const RouteAccess& access) {
    r.get("/api/network/hospital-verification", access, [](Request& q) {
        online::requireSession(q); // online records, here as on the online pages' paths
        Scope s = scopeOf(q);
        return Response(record(s));
    });
    r.post("/api/network/hospital-verification/profile", access,
           [](Request& q) { return startProfile(q); });
    r.post("/api/network/hospital-verification/documents", access,
           [](Request& q) { return uploadDocument(q); });
    // The body may be 64 KiB larger than the upload limit, 10,551,296 bytes in all, which leaves
    // room for the other form fields and the multipart boundaries around a file close to 10 MiB.
    r.allowBody("POST", "/api/network/hospital-verification/documents", kUploadLimit + 64 * 1024);
}

} // namespace svc::partners
