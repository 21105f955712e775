// The platform's compliance documents: their versions and the life of each wording, the
// administrative decisions and legal reviews bound to a wording's hash, comparisons, and the
// assignment of a published version to people, who read and accept it online.
#include "access/online_session.h"
#include "access/role_groups.h"
#include "core/crypto.h"
#include "core/module.h"
#include "core/numbers.h"
#include "core/request.h"
#include "modules/compliance/compliance_store.h"
#include "modules/compliance/compliance_text.h"
#include "modules/configuration/mail_outbox.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

namespace svc::compliance {
namespace {

const std::set<std::string> kClasses = {"PUBLIC_LEGAL",
                                        "PATIENT_CONSENT",
                                        "PRACTITIONER_AGREEMENT",
                                        "PROVIDER_AGREEMENT",
                                        "DATA_GOVERNANCE_AGREEMENT",
                                        "CONTROLLED_POLICY",
                                        "SOP",
                                        "FINANCIAL_POLICY",
                                        "CREDENTIAL_REQUIREMENT"};
const std::set<std::string> kAudiences = {"PATIENT", "PRACTITIONER", "PROVIDER", "STAFF", "PUBLIC"};
const std::set<std::string> kModes = {"DRAFT", "MONITOR_ONLY", "ENFORCED"};
const std::set<std::string> kChangeClasses = {"EDITORIAL",        "MATERIAL_CONTRACTUAL",
                                              "MATERIAL_PRIVACY", "MATERIAL_CONSENT",
                                              "SAFETY_CRITICAL",  "OPERATIONAL"};
const std::set<std::string> kAssignableRoles = {
    "DOCTOR",    "NURSE",   "MIDWIFE",    "PHARMACIST", "LAB_TECHNICIAN", "RADIOLOGIST",
    "RECEPTION", "CASHIER", "ACCOUNTANT", "ORG_ADMIN",  "SITE_ADMIN",     "MEDICAL_DIRECTOR"};
const std::set<std::string> kDecidable = {"DRAFT", "IN_REVIEW", "APPROVED"};
constexpr const char* kSuperAdmin = "PLATFORM_SUPER_ADMIN";
constexpr const char* kRetired = "RETIRED";

// ---- Reading requests ----

void requirePlatform(const Request& req) {
    if (!groups::isPlatformRole(req.user().role))
        throw HttpError::forbidden("Only the platform's administrators manage compliance records.");
}

void requireSuperAdmin(const Request& req, const std::string& what) {
    if (req.user().role != kSuperAdmin)
        throw HttpError::forbidden("Only a Platform Super Admin may " + what + ".");
}

bool flag(const Json& body, const std::string& key, bool fallback = false) {
    if (!body.contains(key) || body[key].is_null())
        return fallback;
    if (!body[key].is_boolean())
        throw HttpError::badRequest("'" + key + "' must be true or false.", "INVALID_FIELD");
    return body[key].get<bool>();
}

std::string atLeast(const Json& body, const std::string& key, std::size_t n,
                    const std::string& what) {
    const std::string t = trim(fieldText(body, key));
    if (charLength(t) < n)
        throw HttpError::badRequest(what + " needs at least " + std::to_string(n) + " characters.",
                                    "INVALID_FIELD");
    return t;
}

std::string s(const Json& body, const char* key) {
    return text(body, key);
}

void sortNewestFirst(std::vector<CentralDocument>& list) {
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return s(a.body, "createdAt") > s(b.body, "createdAt");
    });
}

CentralChange change(const std::string& collection, const std::string& id, const Json& body,
                     long long expectedVersion) {
    CentralChange c;
    c.collection = collection;
    c.id = id;
    c.body = body;
    c.expectedVersion = expectedVersion;
    return c;
}

Json versionSummary(const CentralDocument& v) {
    return {{"id", v.id},
            {"versionLabel", v.body.value("versionLabel", Json(""))},
            {"status", v.body.value("status", Json(""))},
            {"changeClassification", v.body.value("changeClassification", Json("EDITORIAL"))},
            {"contentHash", v.body.value("contentHash", Json(""))},
            {"publishedAt", v.body.value("publishedAt", Json())}};
}

// ---- Documents ----

Json documentView(Store& st, const CentralDocument& d) {
    Json out = withId(d);
    auto versions = st.all(kVersions, {{"documentId", d.id}});
    sortNewestFirst(versions);
    Json list = Json::array();
    for (const auto& v : versions) {
        const Json one = versionSummary(v);
        list.push_back(one);
        if (v.id == s(d.body, "publishedVersionId"))
            out["published"] = one;
        if (v.id == s(d.body, "openVersionId"))
            out["openVersion"] = one;
    }
    out["versions"] = list;
    return out;
}

Json listDocuments(Request& req) {
    requirePlatform(req);
    Store st(req, "");
    auto docs = st.all(kDocuments);
    sortNewestFirst(docs);
    Json rows = Json::array();
    for (const auto& d : docs) {
        Json r = withId(d);
        r.erase("openVersionId");
        rows.push_back(r);
    }
    return {{"data", rows}, {"total", rows.size()}};
}

Json createDocument(Request& req) {
    requirePlatform(req);
    const Json body = req.jsonObject();
    std::string code = trim(fieldText(body, "code"));
    code = upper(code);
    if (code.empty() || code.size() > 64 ||
        !std::all_of(code.begin(), code.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; }))
        throw HttpError::badRequest("Give the document a code of letters, digits, '_' or '-'.",
                                    "INVALID_FIELD");
    const std::string title = trim(fieldText(body, "title"));
    if (title.empty())
        throw HttpError::badRequest("Give the document a title.", "INVALID_FIELD");
    const std::string cls = trim(fieldText(body, "documentClass"));
    if (!kClasses.count(cls))
        throw HttpError::badRequest("Choose the document's class.", "INVALID_FIELD");
    const Json audiences = body.value("audiences", Json());
    if (!audiences.is_array() || audiences.empty() ||
        !std::all_of(audiences.begin(), audiences.end(), [](const Json& a) {
            return a.is_string() && kAudiences.count(a.get<std::string>());
        }))
        throw HttpError::badRequest("Choose the document's audience.", "INVALID_FIELD");
    const std::string jurisdiction = body.contains("jurisdiction")
                                         ? trim(fieldText(body, "jurisdiction"))
                                         : std::string("Uganda");
    Json doc = {{"code", code},
                {"title", title},
                {"documentClass", cls},
                {"audiences", audiences},
                {"jurisdiction", jurisdiction},
                {"status", "ACTIVE"},
                {"requiresAcknowledgement", flag(body, "requiresAcknowledgement")},
                {"requiresAcceptance", flag(body, "requiresAcceptance")},
                {"publiclyVisible", flag(body, "publiclyVisible")},
                {"legalReviewRequired", false},
                {"enforcement", "DRAFT"},
                {"publishedVersionId", ""},
                {"openVersionId", ""},
                {"createdById", req.user().userId},
                {"createdAt", nowIso()}};
    Store st(req, "");
    const std::string id = crypto::uuid();
    try {
        st.apply({change(kCodes, code, {{"documentId", id}}, 0), change(kDocuments, id, doc, 0),
                  st.auditEntry("DOCUMENT_CREATED", id, {{"code", code}})});
    } catch (const HttpError& e) {
        if (e.status == 409)
            throw HttpError::conflict("A document with the code " + code + " already exists.",
                                      "CODE_TAKEN");
        throw;
    }
    return documentView(st, st.need(kDocuments, id, "The document was not found."));
}

Json getDocument(Request& req) {
    requirePlatform(req);
    Store st(req, "");
    return documentView(st, st.need(kDocuments, req.param("id"), "The document was not found."));
}

bool isOpen(const std::string& status) {
    return kDecidable.count(status) > 0;
}

Json startVersion(Request& req) {
    requirePlatform(req);
    req.jsonObject();
    Store st(req, "");
    const auto d = st.need(kDocuments, req.param("id"), "The document was not found.");
    if (s(d.body, "status") != "ACTIVE")
        throw HttpError::conflict("Only an active document takes a new version.", "NOT_ACTIVE");
    auto versions = st.all(kVersions, {{"documentId", d.id}});
    for (const auto& v : versions)
        if (isOpen(s(v.body, "status")))
            throw HttpError::conflict("This document already has a version under work (v" +
                                          s(v.body, "versionLabel") + ").",
                                      "VERSION_OPEN");
    Json sections = Json::array();
    if (const auto pub = st.find(kVersions, s(d.body, "publishedVersionId")))
        sections = pub->body.value("sections", Json::array());
    const std::string id = crypto::uuid();
    const Json version = {{"documentId", d.id},
                          {"versionLabel", std::to_string(versions.size() + 1)},
                          {"status", "DRAFT"},
                          {"sections", sections},
                          {"contentHash", contentHash(sections)},
                          {"effectiveDate", nullptr},
                          {"changeClassification", "EDITORIAL"},
                          {"reacceptanceRequired", false},
                          {"reacknowledgementRequired", false},
                          {"reconsentRequired", false},
                          {"preparedById", st.caller.userId},
                          {"preparedByName", st.caller.name},
                          {"createdAt", nowIso()}};
    Json doc = d.body;
    doc["openVersionId"] = id;
    // The document's version guards the rule of one open version against a second writer.
    st.apply({change(kDocuments, d.id, doc, d.version), change(kVersions, id, version, 0),
              st.auditEntry("VERSION_CREATED", id, {{"documentId", d.id}})});
    return {{"id", id}, {"status", "DRAFT"}};
}

Json patchDocument(Request& req, const std::string& what) {
    requirePlatform(req);
    const Json body = req.jsonObject();
    Store st(req, "");
    const auto d = st.need(kDocuments, req.param("id"), "The document was not found.");
    Json doc = d.body;
    if (what == "legal") {
        if (!body.contains("required") || !body["required"].is_boolean())
            throw HttpError::badRequest("'required' must be true or false.", "INVALID_FIELD");
        doc["legalReviewRequired"] = body["required"];
    } else {
        const std::string mode = trim(fieldText(body, "mode"));
        if (!kModes.count(mode))
            throw HttpError::badRequest("Choose DRAFT, MONITOR_ONLY or ENFORCED.", "INVALID_FIELD");
        doc["enforcement"] = mode;
    }
    st.apply({change(kDocuments, d.id, doc, d.version),
              st.auditEntry(what == "legal" ? "LEGAL_REVIEW_SETTING" : "ENFORCEMENT", d.id,
                            what == "legal" ? Json{{"required", doc["legalReviewRequired"]}}
                                            : Json{{"mode", doc["enforcement"]}})});
    return documentView(st, st.need(kDocuments, d.id, "The document was not found."));
}

// ---- Versions ----

CentralDocument needVersion(Store& st, const std::string& id) {
    return st.need(kVersions, id, "The version was not found.");
}

Json versionView(Store& st, const CentralDocument& v) {
    Json out = withId(v);
    if (const auto d = st.find(kDocuments, s(v.body, "documentId"))) {
        out["documentTitle"] = d->body.value("title", Json(""));
        out["documentCode"] = d->body.value("code", Json(""));
        out["documentClass"] = d->body.value("documentClass", Json(""));
    }
    return out;
}

Json getVersion(Request& req) {
    requirePlatform(req);
    Store st(req, "");
    return versionView(st, needVersion(st, req.param("id")));
}

// Reviews of a wording that has since changed stop counting.
std::vector<CentralChange> invalidateReviews(Store& st, const std::string& versionId,
                                             const std::string& hash) {
    std::vector<CentralChange> out;
    for (const auto& r : st.all(kReviews, {{"versionId", versionId}})) {
        if (s(r.body, "contentHash") == hash || s(r.body, "status") == "WITHDRAWN" ||
            !r.body.value("invalidatedAt", Json()).is_null())
            continue;
        Json b = r.body;
        b["invalidatedAt"] = nowIso();
        out.push_back(change(kReviews, r.id, b, r.version));
    }
    return out;
}

Json saveVersion(Request& req) {
    requirePlatform(req);
    const Json body = req.jsonObject();
    Store st(req, "");
    const auto v = needVersion(st, req.param("id"));
    if (s(v.body, "status") != "DRAFT")
        throw HttpError::conflict("Only a draft can be edited. Create a new version to change "
                                  "the wording.",
                                  "NOT_DRAFT");
    Json next = v.body;
    if (body.contains("sections"))
        next["sections"] = canonicalSections(body["sections"]);
    if (body.contains("versionLabel")) {
        const std::string label = trim(fieldText(body, "versionLabel"));
        if (label.empty() || charLength(label) > 40)
            throw HttpError::badRequest("Give the version a label of up to 40 characters.",
                                        "INVALID_FIELD");
        next["versionLabel"] = label;
    }
    if (body.contains("effectiveDate")) {
        const auto date = optionalText(body, "effectiveDate");
        const std::string d = date ? trim(*date) : std::string();
        if (!d.empty() && !isDate(d.substr(0, 10)))
            throw HttpError::badRequest("The effective date must be a day written YYYY-MM-DD.",
                                        "INVALID_FIELD");
        next["effectiveDate"] = d.empty() ? Json() : Json(d);
    }
    if (body.contains("changeClassification")) {
        const std::string c = trim(fieldText(body, "changeClassification"));
        // A stored code this service no longer offers may be sent back unchanged.
        if (!kChangeClasses.count(c) && c != s(v.body, "changeClassification"))
            throw HttpError::badRequest("Choose one of the change classifications.",
                                        "INVALID_FIELD");
        next["changeClassification"] = c.empty() ? "EDITORIAL" : c;
    }
    for (const char* f : {"reacceptanceRequired", "reacknowledgementRequired", "reconsentRequired"})
        if (body.contains(f))
            next[f] = flag(body, f);
    next["contentHash"] = contentHash(next["sections"]);
    next["preparedById"] = st.caller.userId;
    next["preparedByName"] = st.caller.name;
    next["updatedAt"] = nowIso();
    std::vector<CentralChange> batch = {change(kVersions, v.id, next, v.version)};
    if (next["contentHash"] != v.body.value("contentHash", Json("")))
        for (auto& c : invalidateReviews(st, v.id, s(next, "contentHash")))
            batch.push_back(std::move(c));
    st.apply(batch);
    return versionView(st, needVersion(st, v.id));
}

Json discardVersion(Request& req) {
    requirePlatform(req);
    Store st(req, "");
    const auto v = needVersion(st, req.param("id"));
    if (s(v.body, "status") != "DRAFT")
        throw HttpError::conflict("Only a draft can be discarded.", "NOT_DRAFT");
    std::vector<CentralChange> batch;
    CentralChange rm;
    rm.kind = CentralChange::Kind::Remove;
    rm.collection = kVersions;
    rm.id = v.id;
    rm.expectedVersion = v.version;
    batch.push_back(rm);
    if (const auto d = st.find(kDocuments, s(v.body, "documentId"));
        d && s(d->body, "openVersionId") == v.id) {
        Json doc = d->body;
        doc["openVersionId"] = "";
        batch.push_back(change(kDocuments, d->id, doc, d->version));
    }
    batch.push_back(st.auditEntry("VERSION_DISCARDED", v.id));
    st.apply(batch);
    return {{"id", v.id}, {"deleted", true}};
}

// A legal review counts for the wording when its result stands for that very wording, and an
// external opinion once another administrator verified its evidence.
bool reviewCounts(const Json& r, const std::string& hash) {
    return s(r, "status") == "REVIEW_COMPLETED" && s(r, "contentHash") == hash &&
           r.value("invalidatedAt", Json()).is_null() &&
           (s(r, "evidenceClass") != "EXTERNAL_OPINION" ||
            !r.value("evidenceVerifiedAt", Json()).is_null());
}

void refuse(const std::string& status, const std::set<std::string>& allowed,
            const std::string& what) {
    if (!allowed.count(status))
        throw HttpError::conflict("A version that is " + status + " cannot be " + what + ".",
                                  "WRONG_STATE");
}

Json step(Request& req) {
    requirePlatform(req);
    const Json body = req.jsonObject();
    const std::string action = req.param("action");
    Store st(req, "");
    const auto v = needVersion(st, req.param("id"));
    const std::string status = s(v.body, "status");
    Json next = v.body;
    std::vector<CentralChange> batch;
    Json details = Json::object();
    if (action == "submit") {
        refuse(status, {"DRAFT"}, "submitted for review");
        next["status"] = "IN_REVIEW";
        next["submittedAt"] = nowIso();
    } else if (action == "return") {
        refuse(status, {"IN_REVIEW", "APPROVED"}, "returned to draft");
        next["status"] = "DRAFT";
    } else if (action == "approve") {
        refuse(status, {"IN_REVIEW"}, "approved");
        if (s(v.body, "preparedById") == st.caller.userId) {
            if (isBlank(body, "overrideReason"))
                throw HttpError::forbidden("You prepared this version; it must be approved by a "
                                           "different authorised person.",
                                           "FOUR_EYES");
            requireSuperAdmin(req, "approve their own version with an override");
            details["overrideReason"] = atLeast(body, "overrideReason", 20, "The override reason");
            next["approvalOverride"] = {{"reason", details["overrideReason"]},
                                        {"byId", st.caller.userId},
                                        {"at", nowIso()}};
        }
        next["status"] = "APPROVED";
        next["approvedById"] = st.caller.userId;
        next["approvedByName"] = st.caller.name;
        next["approvedAt"] = nowIso();
    } else if (action == "publish") {
        refuse(status, {"APPROVED"}, "published");
        const auto d = st.need(kDocuments, s(v.body, "documentId"), "The document was not found.");
        if (d.body.value("legalReviewRequired", false) == true) {
            const auto reviews = st.all(kReviews, {{"versionId", v.id}});
            const bool reviewed =
                std::any_of(reviews.begin(), reviews.end(), [&](const CentralDocument& r) {
                    return reviewCounts(r.body, s(v.body, "contentHash"));
                });
            if (!reviewed) {
                if (flag(body, "waiveLegalReview") != true)
                    throw HttpError::conflict(
                        "This document needs a completed legal counsel review of this wording "
                        "before publication; only a separately authorised waiver is permitted.",
                        "LEGAL_REVIEW_REQUIRED");
                requireSuperAdmin(req, "publish without a completed legal review");
                details["waiverReason"] = atLeast(body, "waiverReason", 20, "The waiver reason");
                details["waiverAuthorisationReference"] =
                    atLeast(body, "waiverAuthorisationReference", 6,
                            "The separate authorisation reference");
                next["legalReviewWaiver"] = {{"reason", details["waiverReason"]},
                                             {"reference", details["waiverAuthorisationReference"]},
                                             {"byId", st.caller.userId},
                                             {"at", nowIso()}};
            }
        }
        next["status"] = "PUBLISHED";
        next["publishedAt"] = nowIso();
        Json doc = d.body;
        if (const auto earlier = st.find(kVersions, s(d.body, "publishedVersionId"));
            earlier && earlier->id != v.id) {
            Json e = earlier->body;
            e["status"] = "SUPERSEDED";
            e["supersededAt"] = nowIso();
            batch.push_back(change(kVersions, earlier->id, e, earlier->version));
        }
        doc["publishedVersionId"] = v.id;
        if (s(doc, "openVersionId") == v.id)
            doc["openVersionId"] = "";
        batch.push_back(change(kDocuments, d.id, doc, d.version));
    } else if (action == "retire") {
        refuse(status, {"PUBLISHED", "SUPERSEDED"}, "retired");
        next["status"] = kRetired;
        next["retiredAt"] = nowIso();
        if (const auto d = st.find(kDocuments, s(v.body, "documentId"));
            d && s(d->body, "publishedVersionId") == v.id) {
            Json doc = d->body;
            doc["publishedVersionId"] = "";
            batch.push_back(change(kDocuments, d->id, doc, d->version));
        }
    } else {
        throw HttpError::notFound("There is no such step for a version.", "NO_ROUTE");
    }
    batch.insert(batch.begin(), change(kVersions, v.id, next, v.version));
    std::string upper = svc::upper(action);
    if (details.contains("overrideReason"))
        upper = "APPROVE_WITH_OVERRIDE";
    if (details.contains("waiverReason"))
        upper = "PUBLISH_WITH_WAIVER";
    batch.push_back(st.auditEntry("VERSION_" + upper, v.id, details));
    st.apply(batch);
    return versionView(st, needVersion(st, v.id));
}

// ---- Governance decisions ----

bool clinicalRequired(Store& st, const CentralDocument& v) {
    const auto d = st.find(kDocuments, s(v.body, "documentId"));
    const std::string cls = d ? s(d->body, "documentClass") : "";
    return cls == "PATIENT_CONSENT" || cls == "SOP";
}

// The state of one approval type from the decisions in force on the current wording.
std::string approvalState(const std::vector<CentralDocument>& decisions, const std::string& type,
                          const std::string& hash) {
    std::string state = "AWAITING_DECISION";
    bool stale = false;
    std::string latest;
    for (const auto& d : decisions) {
        if (s(d.body, "approvalType") != type || !d.body.value("withdrawnAt", Json()).is_null() ||
            s(d.body, "decision") == "COMMENT")
            continue;
        if (s(d.body, "contentHash") != hash) {
            stale = true;
            continue;
        }
        if (s(d.body, "decidedAt") >= latest) {
            latest = s(d.body, "decidedAt");
            state = s(d.body, "decision");
        }
    }
    if (latest.empty() && stale)
        return "DECISION_ON_EARLIER_WORDING";
    return state;
}

Json governance(Request& req) {
    requirePlatform(req);
    Store st(req, "");
    const auto v = needVersion(st, req.param("id"));
    const std::string hash = s(v.body, "contentHash");
    auto decisions = st.all(kApprovals, {{"versionId", v.id}});
    std::stable_sort(decisions.begin(), decisions.end(), [](const auto& a, const auto& b) {
        return s(a.body, "decidedAt") < s(b.body, "decidedAt");
    });
    Json records = Json::array();
    for (const auto& d : decisions)
        records.push_back(withId(d));
    const bool clinical = clinicalRequired(st, v);
    return {{"contentHash", hash},
            {"owner", {{"state", approvalState(decisions, "OWNER", hash)}}},
            {"clinical",
             {{"required", clinical},
              {"state", clinical ? approvalState(decisions, "CLINICAL_GOVERNANCE", hash)
                                 : std::string("NOT_REQUIRED")}}},
            {"ownerRecords", records}};
}

Json recordDecision(Request& req) {
    requirePlatform(req);
    const Json body = req.jsonObject();
    Store st(req, "");
    const auto v = needVersion(st, req.param("id"));
    const std::string type = trim(fieldText(body, "approvalType"));
    if (type != "OWNER" && type != "CLINICAL_GOVERNANCE")
        throw HttpError::badRequest("Choose the approval type: OWNER or CLINICAL_GOVERNANCE.",
                                    "INVALID_FIELD");
    if (type == "CLINICAL_GOVERNANCE" && !clinicalRequired(st, v))
        throw HttpError::badRequest("This document needs no clinical governance approval.",
                                    "INVALID_FIELD");
    const std::string decision = trim(fieldText(body, "decision"));
    if (decision != "APPROVED" && decision != "CHANGES_REQUESTED" && decision != "COMMENT")
        throw HttpError::badRequest("Choose APPROVED, CHANGES_REQUESTED or COMMENT.",
                                    "INVALID_FIELD");
    const std::string comments = trim(fieldText(body, "comments"));
    if (decision != "APPROVED" && comments.empty())
        throw HttpError::badRequest("Say what should change, or what the comment is.",
                                    "INVALID_FIELD");
    if (!kDecidable.count(s(v.body, "status")))
        throw HttpError::conflict("Decisions are recorded only before a version is published.",
                                  "WRONG_STATE");
    if (trim(fieldText(body, "contentHash")) != s(v.body, "contentHash"))
        throw HttpError::conflict("The wording changed since you loaded it; reload the version "
                                  "and decide on the current wording.",
                                  "STALE_HASH");
    const Json record = {{"versionId", v.id},
                         {"approvalType", type},
                         {"decision", decision},
                         {"contentHash", s(v.body, "contentHash")},
                         {"comments", comments},
                         {"evidenceReference", trim(fieldText(body, "evidenceReference"))},
                         {"approverId", st.caller.userId},
                         {"approverName", st.caller.name},
                         {"decidedAt", nowIso()},
                         {"withdrawnAt", nullptr}};
    // The version's own version ties the decision to the wording it was read with.
    const auto written =
        st.apply({change(kVersions, v.id, v.body, v.version), change(kApprovals, "", record, 0),
                  st.auditEntry("DECISION_RECORDED", v.id,
                                {{"approvalType", type}, {"decision", decision}})});
    return withId(written[1]);
}

Json withdrawDecision(Request& req) {
    requirePlatform(req);
    const Json body = req.jsonObject();
    const std::string reason = atLeast(body, "reason", 10, "The reason");
    Store st(req, "");
    const auto d = st.need(kApprovals, req.param("id"), "The decision was not found.");
    if (s(d.body, "decision") == "COMMENT")
        throw HttpError::conflict("A comment cannot be withdrawn.", "COMMENT");
    if (!d.body.value("withdrawnAt", Json()).is_null())
        throw HttpError::conflict("This decision is already withdrawn.", "WITHDRAWN");
    Json next = d.body;
    next["withdrawnAt"] = nowIso();
    next["withdrawnById"] = st.caller.userId;
    next["withdrawReason"] = reason;
    st.apply({change(kApprovals, d.id, next, d.version),
              st.auditEntry("DECISION_WITHDRAWN", d.id, {{"reason", reason}})});
    return withId(st.need(kApprovals, d.id, "The decision was not found."));
}

// ---- Legal reviews ----

Json reviewList(Store& st, const std::map<std::string, Json>& where) {
    auto reviews = st.all(kReviews, where);
    std::stable_sort(reviews.begin(), reviews.end(), [](const auto& a, const auto& b) {
        return s(a.body, "requestedAt") < s(b.body, "requestedAt");
    });
    Json rows = Json::array();
    for (const auto& r : reviews) {
        Json one = withId(r);
        one.erase("sections");
        rows.push_back(one);
    }
    return {{"data", rows}};
}

Json versionReviews(Request& req) {
    requirePlatform(req);
    Store st(req, "");
    const auto v = needVersion(st, req.param("id"));
    return reviewList(st, {{"versionId", v.id}});
}

Json documentReviews(Request& req) {
    requirePlatform(req);
    Store st(req, "");
    const auto d = st.need(kDocuments, req.param("id"), "The document was not found.");
    return reviewList(st, {{"documentId", d.id}});
}

Json requestReview(Request& req) {
    requirePlatform(req);
    const Json body = req.jsonObject();
    Store st(req, "");
    const auto v = needVersion(st, req.param("id"));
    if (!kDecidable.count(s(v.body, "status")))
        throw HttpError::conflict("A legal review is requested only before publication.",
                                  "WRONG_STATE");
    for (const auto& r : st.all(kReviews, {{"versionId", v.id}}))
        if (s(r.body, "status") == "REVIEW_REQUESTED")
            throw HttpError::conflict("A legal review of this version is already requested.",
                                      "REVIEW_OPEN");
    const Json review = {
        {"versionId", v.id},
        {"documentId", s(v.body, "documentId")},
        {"versionLabel", s(v.body, "versionLabel")},
        {"status", "REVIEW_REQUESTED"},
        {"contentHash", s(v.body, "contentHash")},
        {"sections", v.body.value("sections", Json::array())},
        {"assignedReviewerName", trim(fieldText(body, "assignedReviewerName"))},
        {"assignedReviewerOrganisation", trim(fieldText(body, "assignedReviewerOrganisation"))},
        {"requestNote", trim(fieldText(body, "requestNote"))},
        {"requestedById", st.caller.userId},
        {"requestedAt", nowIso()},
        {"evidenceVerifiedAt", nullptr},
        {"invalidatedAt", nullptr}};
    // Written against the version's own version: two requests at once cannot both pass.
    const auto written =
        st.apply({change(kVersions, v.id, v.body, v.version), change(kReviews, "", review, 0),
                  st.auditEntry("REVIEW_REQUESTED", v.id)});
    Json out = withId(written[1]);
    out.erase("sections");
    return out;
}

Json recordResult(Request& req) {
    requirePlatform(req);
    requireSuperAdmin(req, "record counsel's result");
    const Json body = req.jsonObject();
    const std::string decision = trim(fieldText(body, "decision"));
    if (decision != "REVIEW_COMPLETED" && decision != "CHANGES_REQUIRED")
        throw HttpError::badRequest("Choose REVIEW_COMPLETED or CHANGES_REQUIRED.",
                                    "INVALID_FIELD");
    const std::string basis = trim(fieldText(body, "evidenceBasis"));
    if (basis != "EXTERNAL_OPINION" && basis != "INTERNAL_COUNSEL")
        throw HttpError::badRequest("Choose EXTERNAL_OPINION or INTERNAL_COUNSEL.",
                                    "INVALID_FIELD");
    Json result = {{"decision", decision}, {"evidenceBasis", basis}};
    for (const char* k : {"reviewerName", "reviewerDesignation", "reviewerOrganisation",
                          "jurisdiction", "comments"}) {
        result[k] = trim(fieldText(body, k));
        if (s(result, k).empty())
            throw HttpError::badRequest(std::string("'") + k + "' is required.", "INVALID_FIELD");
    }
    const std::string on = trim(fieldText(body, "reviewedOn"));
    if (!isDate(on))
        throw HttpError::badRequest("The review date must be a day written YYYY-MM-DD.",
                                    "INVALID_FIELD");
    for (const char* k : {"reviewerQualification", "reviewerLicenceReference", "requiredAmendments",
                          "evidenceReference"})
        result[k] = trim(fieldText(body, k));
    if (decision == "CHANGES_REQUIRED" && s(result, "requiredAmendments").empty())
        throw HttpError::badRequest("Say which amendments counsel requires.", "INVALID_FIELD");
    if (basis == "EXTERNAL_OPINION" && s(result, "reviewerQualification").empty())
        throw HttpError::badRequest("Give the reviewer's qualification as the evidence states it.",
                                    "INVALID_FIELD");
    if (basis == "EXTERNAL_OPINION" && decision == "REVIEW_COMPLETED" &&
        s(result, "evidenceReference").empty())
        throw HttpError::badRequest("Give the reference of the supporting evidence.",
                                    "INVALID_FIELD");
    Store st(req, "");
    const auto r = st.need(kReviews, req.param("id"), "The legal review was not found.");
    if (s(r.body, "status") != "REVIEW_REQUESTED")
        throw HttpError::conflict("Only a requested review takes a result.", "WRONG_STATE");
    Json next = r.body;
    for (auto& [k, val] : result.items())
        next[k] = val;
    next["reviewedOn"] = on;
    next["status"] = decision;
    next["evidenceClass"] = basis;
    next["evidenceLabel"] = basis == "EXTERNAL_OPINION"
                                ? "External legal opinion, recorded by an administrator: " +
                                      s(result, "evidenceReference")
                                : "Internal counsel review, recorded by an administrator";
    next["recordedById"] = st.caller.userId;
    next["recordedAt"] = nowIso();
    // The result stands for the wording put to counsel; a wording changed meanwhile does not
    // inherit it.
    if (const auto v = st.find(kVersions, s(r.body, "versionId"));
        v && s(v->body, "contentHash") != s(r.body, "contentHash"))
        next["invalidatedAt"] = nowIso();
    st.apply({change(kReviews, r.id, next, r.version),
              st.auditEntry("REVIEW_RESULT", r.id, {{"decision", decision}, {"basis", basis}})});
    Json out = withId(st.need(kReviews, r.id, "The legal review was not found."));
    out.erase("sections");
    return out;
}

Json verifyEvidence(Request& req) {
    requirePlatform(req);
    const Json body = req.jsonObject();
    const std::string note = atLeast(body, "note", 10, "What you inspected");
    Store st(req, "");
    const auto r = st.need(kReviews, req.param("id"), "The legal review was not found.");
    if (s(r.body, "status") != "REVIEW_COMPLETED" ||
        s(r.body, "evidenceClass") != "EXTERNAL_OPINION")
        throw HttpError::conflict("Only a completed external opinion has evidence to verify.",
                                  "WRONG_STATE");
    if (!r.body.value("evidenceVerifiedAt", Json()).is_null() ||
        !r.body.value("invalidatedAt", Json()).is_null())
        throw HttpError::conflict("This evidence is already verified or no longer counts.",
                                  "WRONG_STATE");
    if (s(r.body, "recordedById") == st.caller.userId)
        throw HttpError::forbidden("You recorded this result; another administrator must verify "
                                   "its evidence.",
                                   "FOUR_EYES");
    Json next = r.body;
    next["evidenceVerifiedAt"] = nowIso();
    next["evidenceVerifiedById"] = st.caller.userId;
    next["verificationNote"] = note;
    st.apply({change(kReviews, r.id, next, r.version), st.auditEntry("EVIDENCE_VERIFIED", r.id)});
    Json out = withId(st.need(kReviews, r.id, "The legal review was not found."));
    out.erase("sections");
    return out;
}

Json withdrawReview(Request& req) {
    requirePlatform(req);
    const Json body = req.jsonObject();
    const std::string reason = atLeast(body, "reason", 10, "The reason");
    Store st(req, "");
    const auto r = st.need(kReviews, req.param("id"), "The legal review was not found.");
    if (s(r.body, "status") == "WITHDRAWN")
        throw HttpError::conflict("This review is already withdrawn.", "WITHDRAWN");
    Json next = r.body;
    next["status"] = "WITHDRAWN";
    next["withdrawnAt"] = nowIso();
    next["withdrawReason"] = reason;
    st.apply({change(kReviews, r.id, next, r.version),
              st.auditEntry("REVIEW_WITHDRAWN", r.id, {{"reason", reason}})});
    Json out = withId(st.need(kReviews, r.id, "The legal review was not found."));
    out.erase("sections");
    return out;
}

// ---- Comparison ----

Json wordingOf(Store& st, const std::string& ref) {
    const auto colon = ref.find(':');
    const std::string kind = colon == std::string::npos ? "" : ref.substr(0, colon);
    const std::string id = colon == std::string::npos ? "" : ref.substr(colon + 1);
    if ((kind != "version" && kind != "review") || id.empty())
        throw HttpError::badRequest("Name each wording as version:<id> or review:<id>.",
                                    "INVALID_FIELD");
    if (kind == "version")
        return needVersion(st, id).body.value("sections", Json::array());
    return st.need(kReviews, id, "The legal review was not found.")
        .body.value("sections", Json::array());
}

Json compare(Request& req) {
    requirePlatform(req);
    Store st(req, "");
    const Json a = wordingOf(st, req.queryValue("a").value_or(""));
    const Json b = wordingOf(st, req.queryValue("b").value_or(""));
    return compareWordings(a, b);
}

// ---- Assignments ----

std::string acceptanceRoute(const Json& doc) {
    return s(doc, "documentClass") == "PATIENT_CONSENT" ? "CARE_CONSENT" : "ACCEPTANCE";
}

Json newAssignment(const CentralDocument& doc, const CentralDocument& version,
                   const CentralAccount& person, const std::string& dueAt,
                   const std::string& ruleId) {
    return {{"documentId", doc.id},
            {"versionId", version.id},
            {"title", s(doc.body, "title")},
            {"code", s(doc.body, "code")},
            {"versionLabel", s(version.body, "versionLabel")},
            {"accountId", person.id},
            {"personName", person.fullName},
            {"personRole", person.role},
            {"organizationId", person.organizationId},
            {"ruleId", ruleId},
            {"status", "ASSIGNED"},
            {"stages", {{"viewed", false}}},
            {"required", s(doc.body, "enforcement") == "ENFORCED" ||
                             doc.body.value("requiresAcceptance", false) == true},
            {"acceptanceRoute", acceptanceRoute(doc.body)},
            {"dueAt", dueAt.empty() ? Json() : Json(dueAt)},
            {"assignedAt", nowIso()}};
}

// One person has one assignment of a version.
std::string assignmentId(const std::string& versionId, const std::string& accountId) {
    return "a-" + crypto::toHex(crypto::sha256(versionId + "\n" + accountId)).substr(0, 40);
}

Json assign(Request& req) {
    requirePlatform(req);
    const Json body = req.jsonObject();
    const Json targets = body.value("targets", Json());
    if (!targets.is_array() || targets.empty() || targets.size() > 100)
        throw HttpError::badRequest("Name whom to assign: a role or a person.", "INVALID_FIELD");
    const std::string dueAt = body.contains("dueAt") && !body["dueAt"].is_null()
                                  ? trim(fieldText(body, "dueAt"))
                                  : std::string();
    if (!dueAt.empty() && !isDate(dueAt))
        throw HttpError::badRequest("The due date must be a day written YYYY-MM-DD.",
                                    "INVALID_FIELD");
    for (const auto& t : targets) {
        if (!t.is_object() || (text(t, "type") != "ROLE" && text(t, "type") != "USER") ||
            trimmedText(t, "id").empty())
            throw HttpError::badRequest("Each target needs a type (ROLE or USER) and an id.",
                                        "INVALID_FIELD");
        if (text(t, "type") == "ROLE" && !kAssignableRoles.count(text(t, "id")))
            throw HttpError::badRequest("That role cannot be assigned documents.", "INVALID_FIELD");
    }
    Store st(req, "");
    const auto d = st.need(kDocuments, req.param("id"), "The document was not found.");
    const auto v = st.find(kVersions, s(d.body, "publishedVersionId"));
    if (!v)
        throw HttpError::conflict("Only a published document can be assigned.", "NOT_PUBLISHED");
    int created = 0, already = 0;
    for (const auto& t : targets) {
        const std::string id = trimmedText(t, "id");
        if (text(t, "type") == "ROLE") {
            // The rule reaches the role's accounts of every organisation as they come online.
            const std::string ruleId =
                "r-" + crypto::toHex(crypto::sha256(d.id + "\n" + id)).substr(0, 40);
            const auto rule = st.find(kRules, ruleId);
            if (rule && s(rule->body, "versionId") == v->id &&
                s(rule->body, "activation") == "ACTIVE") {
                ++already;
                continue;
            }
            Json r = rule ? rule->body : Json::object();
            r["documentId"] = d.id;
            r["title"] = s(d.body, "title");
            r["code"] = s(d.body, "code");
            r["role"] = id;
            r["versionId"] = v->id;
            r["versionLabel"] = s(v->body, "versionLabel");
            r["activation"] = "ACTIVE";
            r["dueAt"] = dueAt.empty() ? Json() : Json(dueAt);
            if (!rule)
                r["createdAt"] = nowIso();
            st.apply(
                {change(kRules, ruleId, r, rule ? rule->version : 0),
                 st.auditEntry("ASSIGNED_TO_ROLE", d.id, {{"role", id}, {"versionId", v->id}})});
            ++created;
        } else {
            const auto person = st.central.account(id);
            if (!person)
                throw HttpError::notFound("The person was not found.");
            const std::string aid = assignmentId(v->id, person->id);
            if (st.find(kAssignments, aid)) {
                ++already;
                continue;
            }
            st.apply({change(kAssignments, aid, newAssignment(d, *v, *person, dueAt, ""), 0),
                      st.auditEntry("ASSIGNED_TO_PERSON", d.id,
                                    {{"accountId", person->id}, {"versionId", v->id}})});
            ++created;
        }
    }
    return {{"created", created}, {"alreadyAssigned", already}, {"versionId", v->id}};
}

Json listAssignments(Request& req) {
    requirePlatform(req);
    Store st(req, "");
    std::map<std::string, Json> where;
    if (const auto status = req.queryValue("status"); status && !status->empty())
        where["status"] = *status;
    auto list = st.all(kAssignments, where);
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return s(a.body, "assignedAt") > s(b.body, "assignedAt");
    });
    Json rows = Json::array();
    for (const auto& a : list)
        rows.push_back(withId(a));
    return {{"data", rows}, {"total", rows.size()}};
}

Json listRules(Request& req) {
    requirePlatform(req);
    Store st(req, "");
    Json rows = Json::array();
    for (const auto& r : st.all(kRules))
        rows.push_back(withId(r));
    return {{"data", rows}};
}

Json setRule(Request& req, const std::string& to) {
    requirePlatform(req);
    Store st(req, "");
    const auto r = st.need(kRules, req.param("id"), "The assignment rule was not found.");
    Json next = r.body;
    next["activation"] = to;
    st.apply({change(kRules, r.id, next, r.version), st.auditEntry("RULE_" + to, r.id)});
    return withId(st.need(kRules, r.id, "The assignment rule was not found."));
}

Json deleteRule(Request& req) {
    requirePlatform(req);
    Store st(req, "");
    const auto r = st.need(kRules, req.param("id"), "The assignment rule was not found.");
    if (s(r.body, "activation") == "ACTIVE")
        throw HttpError::conflict("Deactivate the rule before deleting it.", "RULE_ACTIVE");
    CentralChange rm;
    rm.kind = CentralChange::Kind::Remove;
    rm.collection = kRules;
    rm.id = r.id;
    rm.expectedVersion = r.version;
    st.apply({rm, st.auditEntry("RULE_DELETED", r.id)});
    return {{"id", r.id}, {"deleted", true}};
}

Json processRenewals(Request& req) {
    requirePlatform(req);
    req.jsonObject();
    // A reminder is a message in the clinic's outbox: without outgoing mail none is sent.
    ClinicContext& clinic = req.clinic();
    if (!mail::configured(clinic))
        throw HttpError::conflict("Outgoing mail is not set up, so no reminder can be sent. Set "
                                  "up the mail server first.",
                                  "MAIL_NOT_CONFIGURED");
    Store st(req, "");
    const std::string today = localDate(nowEpochMs());
    int reminded = 0;
    for (const auto& a : st.all(kAssignments, {{"status", "ASSIGNED"}})) {
        if (s(a.body, "lastRemindedOn") == today)
            continue;
        const auto person = st.central.account(s(a.body, "accountId"));
        const std::string to = person ? trim(person->email) : std::string();
        if (to.empty())
            continue; // nobody to write to
        Json next = a.body;
        next["lastRemindedOn"] = today;
        next["reminders"] = a.body.value("reminders", 0) + 1;
        try {
            st.apply({change(kAssignments, a.id, next, a.version)});
        } catch (const HttpError& e) {
            if (e.status != 409) // accepted or reminded meanwhile
                throw;
            continue;
        }
        clinic.db.write([&](Tx& tx) {
            mail::queueMessage(clinic, tx, to, "Reminder: " + s(a.body, "title"),
                               "Please read and accept \"" + s(a.body, "title") + "\" (" +
                                   s(a.body, "versionLabel") + ")" +
                                   (s(a.body, "dueAt").empty()
                                        ? std::string(".")
                                        : " by " + s(a.body, "dueAt") + ".") +
                                   " Sign in and open your agreements to do so.");
        });
        ++reminded;
    }
    if (reminded > 0)
        st.apply({st.auditEntry("RENEWAL_REMINDERS", "", {{"reminded", reminded}})});
    return {{"reminded", reminded}};
}

Json dashboard(Request& req) {
    requirePlatform(req);
    Store st(req, "");
    const auto docs = st.all(kDocuments);
    int published = 0, open = 0;
    for (const auto& d : docs) {
        published += !s(d.body, "publishedVersionId").empty();
        open += !s(d.body, "openVersionId").empty();
    }
    int assigned = 0, completed = 0, overdue = 0;
    const std::string today = localDate(nowEpochMs());
    for (const auto& a : st.all(kAssignments)) {
        if (s(a.body, "status") == "COMPLETED") {
            ++completed;
            continue;
        }
        ++assigned;
        if (!s(a.body, "dueAt").empty() && s(a.body, "dueAt") < today)
            ++overdue;
    }
    return {{"documents", docs.size()},
            {"published", published},
            {"openVersions", open},
            {"assignmentsOpen", assigned},
            {"assignmentsCompleted", completed},
            {"overdue", overdue}};
}

Json consents(Request& req) {
    requirePlatform(req);
    Store st(req, "");
    Json rows = Json::array();
    for (const auto& a : st.all(kAssignments, {{"status", "COMPLETED"}}))
        rows.push_back({{"id", a.id},
                        {"title", a.body.value("title", Json(""))},
                        {"versionLabel", a.body.value("versionLabel", Json(""))},
                        {"personName", a.body.value("personName", Json(""))},
                        {"organizationId", a.body.value("organizationId", Json(""))},
                        {"acceptedAt", a.body.value("acceptedAt", Json())},
                        {"evidenceReference", a.body["evidence"].value("reference", Json(""))}});
    return {{"data", rows}};
}

Json auditTrail(Request& req) {
    requirePlatform(req);
    Store st(req, "");
    auto list = st.all(kAudit);
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return s(a.body, "at") > s(b.body, "at");
    });
    Json rows = Json::array();
    for (const auto& e : list)
        rows.push_back(withId(e));
    return {{"data", rows}};
}

// ---- The caller's own assignments ----

std::string orgOf(Request& req) {
    const std::string org = req.user().organizationId;
    return org.empty() ? req.service->activeOrganizationId() : org;
}

// Active role rules reach the caller once they read their list, with the document's version
// published now (a rule names the document; the version it was made with may be replaced).
void reachCaller(Request& req, Store& st) {
    const auto person = st.central.account(req.user().userId);
    if (!person)
        return;
    Store platform(req, "");
    for (const auto& rule :
         platform.all(kRules, {{"role", person->role}, {"activation", "ACTIVE"}})) {
        const auto d = platform.find(kDocuments, s(rule.body, "documentId"));
        if (!d)
            continue;
        const auto v = platform.find(kVersions, s(d->body, "publishedVersionId"));
        if (!v || s(v->body, "status") != "PUBLISHED")
            continue;
        const std::string aid = assignmentId(v->id, person->id);
        if (st.find(kAssignments, aid))
            continue;
        try {
            st.apply({change(kAssignments, aid,
                             newAssignment(*d, *v, *person, s(rule.body, "dueAt"), rule.id), 0)});
        } catch (const HttpError& e) {
            if (e.status != 409) // reached by a request of the same person at the same time
                throw;
        }
    }
}

CentralDocument mine(Store& st, const Request& req) {
    const auto a = st.find(kAssignments, req.param("id"));
    if (!a || s(a->body, "accountId") != req.user().userId)
        throw HttpError::notFound("The assignment was not found.");
    return *a;
}

Json myAssignments(Request& req) {
    online::requireSession(req); // online records, here as on the online pages' paths
    Store st(req, orgOf(req));
    reachCaller(req, st);
    auto list = st.all(kAssignments, {{"accountId", req.user().userId}});
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return s(a.body, "assignedAt") > s(b.body, "assignedAt");
    });
    Store platform(req, "");
    std::map<std::string, bool> current;
    Json rows = Json::array();
    for (const auto& a : list) {
        Json r = withId(a);
        const std::string vid = s(a.body, "versionId");
        if (!current.count(vid)) {
            const auto v = platform.find(kVersions, vid);
            current[vid] = v && s(v->body, "status") == "PUBLISHED";
        }
        // A retired or superseded version is no longer accepted.
        r["canAct"] = current[vid] || s(a.body, "status") == "COMPLETED";
        rows.push_back(r);
    }
    return {{"data", rows}};
}

Json viewMine(Request& req) {
    req.jsonObject();
    Store st(req, orgOf(req));
    const auto a = mine(st, req);
    Store platform(req, "");
    const auto v = platform.need(kVersions, s(a.body, "versionId"), "The version was not found.");
    if (a.body["stages"].value("viewed", false) != true) {
        Json next = a.body;
        next["stages"]["viewed"] = true;
        next["viewedAt"] = nowIso();
        st.apply({change(kAssignments, a.id, next, a.version)});
    }
    return {{"id", a.id},
            {"title", a.body.value("title", Json(""))},
            {"code", a.body.value("code", Json(""))},
            {"versionLabel", a.body.value("versionLabel", Json(""))},
            {"acceptanceRoute", a.body.value("acceptanceRoute", Json("ACCEPTANCE"))},
            {"contentHash", v.body.value("contentHash", Json(""))},
            {"sections", v.body.value("sections", Json::array())}};
}

Json acceptMine(Request& req) {
    const Json body = req.jsonObject();
    Store st(req, orgOf(req));
    const auto a = mine(st, req);
    if (s(a.body, "acceptanceRoute") != "ACCEPTANCE")
        throw HttpError::conflict("This document is not accepted on this page.", "WRONG_ROUTE");
    if (s(a.body, "status") == "COMPLETED")
        throw HttpError::conflict("You have already accepted this document.", "ALREADY_ACCEPTED");
    if (a.body["stages"].value("viewed", false) != true)
        throw HttpError::conflict("Open and read the document before accepting it.", "NOT_VIEWED");
    if (body.value("confirmed", Json()) != Json(true))
        throw HttpError::badRequest("Tick the confirmation to accept the document.",
                                    "NOT_CONFIRMED");
    Store platform(req, "");
    const auto v = platform.need(kVersions, s(a.body, "versionId"), "The version was not found.");
    if (s(v.body, "status") != "PUBLISHED")
        throw HttpError::conflict("This version of the document was " +
                                      std::string(s(v.body, "status") == kRetired
                                                      ? "retired"
                                                      : "replaced by a newer one") +
                                      ", so it can no longer be accepted.",
                                  "VERSION_NOT_CURRENT");
    const auto org = st.central.organization(s(a.body, "organizationId"));
    const Caller& me = req.user();
    Json next = a.body;
    next["status"] = "COMPLETED";
    next["stages"]["accepted"] = true;
    next["acceptedAt"] = nowIso();
    next["methodLabel"] = "Accepted online by ticking the confirmation after reading";
    const std::string signer = me.name.empty() ? s(a.body, "personName") : me.name;
    const std::string orgName = org ? text(*org, "name") : std::string();
    next["signatory"] = {
        {"name", signer}, {"role", me.role}, {"organisation", orgName}, {"accountId", me.userId}};
    next["evidence"] = {{"reference", "ACC-" + crypto::randomHex(6)},
                        {"contentHash", s(v.body, "contentHash")}};
    st.apply({change(kAssignments, a.id, next, a.version),
              platform.auditEntry(
                  "ACCEPTED", a.id,
                  {{"versionId", v.id}, {"organizationId", s(a.body, "organizationId")}})});
    Json out = withId(st.need(kAssignments, a.id, "The assignment was not found."));
    return out;
}

Json copyMine(Request& req) {
    Store st(req, orgOf(req));
    const auto a = mine(st, req);
    if (s(a.body, "status") != "COMPLETED")
        throw HttpError::conflict("This document has not been accepted yet.", "NOT_ACCEPTED");
    Store platform(req, "");
    const auto v = platform.find(kVersions, s(a.body, "versionId"));
    const Json sections = v ? v->body.value("sections", Json::array()) : Json::array();
    Json evidence = a.body.value("evidence", Json::object());
    // Recomputed from the stored wording now, not taken from what was kept at acceptance.
    evidence["hashMatchesVersion"] =
        v.has_value() && contentHash(sections) == s(evidence, "contentHash");
    return {{"id", a.id},
            {"title", a.body.value("title", Json(""))},
            {"code", a.body.value("code", Json(""))},
            {"versionLabel", a.body.value("versionLabel", Json(""))},
            {"methodLabel", a.body.value("methodLabel", Json(""))},
            {"acceptedAt", a.body.value("acceptedAt", Json())},
            {"signatory", a.body.value("signatory", Json::object())},
            {"evidence", evidence},
            {"sections", sections}};
}

// Tests only: a stored version's wording changed behind the service's back.
Json tamper(Request& req) {
    const Json body = req.jsonObject();
    Store st(req, "");
    const auto v = needVersion(st, req.param("id"));
    Json next = v.body;
    next["sections"] = canonicalSections(body.value("sections", Json::array()));
    st.put(kVersions, v.id, next, v.version);
    return withId(st.need(kVersions, v.id, "The version was not found."));
}

class ComplianceModule : public Module {
public:
    std::string name() const override { return "compliance"; }

    void routes(Router& r, ServiceContext& service) override {
        declareCollections(Central::of(service).documents());
        const auto u = RouteAccess::user();
        const std::string base = "/api/compliance";
        r.get(base + "/documents", u, listDocuments);
        r.post(base + "/documents", u, [](Request& q) { return Response(createDocument(q), 201); });
        r.get(base + "/documents/:id", u, getDocument);
        r.post(base + "/documents/:id/versions", u,
               [](Request& q) { return Response(startVersion(q), 201); });
        r.patch(base + "/documents/:id/legal-review-required", u,
                [](Request& q) { return Response(patchDocument(q, "legal")); });
        r.patch(base + "/documents/:id/enforcement", u,
                [](Request& q) { return Response(patchDocument(q, "mode")); });
        r.get(base + "/documents/:id/reviews", u, documentReviews);
        r.post(base + "/documents/:id/assignments", u, assign);
        r.get(base + "/versions/:id", u, getVersion);
        r.put(base + "/versions/:id", u, saveVersion);
        r.del(base + "/versions/:id", u, discardVersion);
        r.post(base + "/versions/:id/:action", u, step);
        r.get(base + "/versions/:id/governance", u, governance);
        r.post(base + "/versions/:id/approvals", u,
               [](Request& q) { return Response(recordDecision(q), 201); });
        r.post(base + "/approvals/:id/withdraw", u, withdrawDecision);
        r.get(base + "/versions/:id/reviews", u, versionReviews);
        r.post(base + "/versions/:id/reviews", u,
               [](Request& q) { return Response(requestReview(q), 201); });
        r.post(base + "/reviews/:id/result", u, recordResult);
        r.post(base + "/reviews/:id/verify-evidence", u, verifyEvidence);
        r.post(base + "/reviews/:id/withdraw", u, withdrawReview);
        r.get(base + "/compare", u, compare);
        r.get(base + "/assignments", u, listAssignments);
        r.get(base + "/assignment-rules", u, listRules);
        r.post(base + "/assignment-rules/:id/activate", u,
               [](Request& q) { return Response(setRule(q, "ACTIVE")); });
        r.post(base + "/assignment-rules/:id/deactivate", u,
               [](Request& q) { return Response(setRule(q, "INACTIVE")); });
        r.del(base + "/assignment-rules/:id", u, deleteRule);
        r.post(base + "/assignment-renewals/process", u, processRenewals);
        r.get(base + "/dashboard", u, dashboard);
        r.get(base + "/consents", u, consents);
        r.get(base + "/audit", u, auditTrail);
        r.get(base + "/my-assignments", u, myAssignments);
        r.post(base + "/my-assignments/:id/view", u, viewMine);
        r.post(base + "/my-assignments/:id/accept", u, acceptMine);
        r.get(base + "/my-assignments/:id/copy", u, copyMine);
        const char* testRoutes = std::getenv("VELMORA_SERVICE_TEST_ROUTES");
        if (testRoutes && std::string(testRoutes) == "1")
            r.put("/api/test/compliance/versions/:id/sections", u, tamper);
    }
};

} // namespace
} // namespace svc::compliance

VELMORA_SERVICE_MODULE(svc::compliance::ComplianceModule)
