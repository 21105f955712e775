// Network documentation as the platform governs it: the exceptions clinics ask, reviewed
// centrally; cases (an overdue obligation, a rejected exception); pattern reviews when one
// reason keeps coming back for one kind of care; and the documentation policy of each kind of
// care, confirmed by a clinical governance approval.
#include "access/central.h"
#include "access/role_groups.h"
#include "core/module.h"
#include "core/numbers.h"
#include "core/request.h"
#include "modules/marketplace/netdoc.h"

#include <algorithm>
#include <map>

namespace svc::netdoc {
namespace {

// Carries a clinic's documentation exceptions to shared central collections, where the platform
// reviews them, and brings the decisions back. share() and sync() both go through sendOne(), which
// applies the batch built by arrival() and then marks the clinic's own record; a later sync()
// copies a decision into that record. The route handlers work on the central documents alone:
// readers are narrowed by scopeOf(), reviewers pass requirePlatform(). Document ids are built from
// the organisation and the local ids, so that sending something again meets the same document.
const char* kExceptions = "compliance_netdoc_exceptions";
const char* kCases = "compliance_netdoc_cases";
const char* kPatterns = "compliance_netdoc_patterns";
const char* kObligations = "compliance_netdoc_obligations";
const char* kPolicies = "compliance_netdoc_policies";
const char* kLocal = "network-documentation-exceptions";
// 2,592,000,000 milliseconds, which does not fit in 32 bits; the LL on the first factor makes the
// whole product 64 bits wide.
constexpr long long kPatternWindowMs = 30LL * 24 * 3600 * 1000;
// Includes the exception that is just arriving, so two earlier ones are enough.
constexpr int kPatternCount = 3;

// The first value of an entry is also the id of its policy document and the value that
// approvePolicy() accepts in the path; renaming one would separate it from an approval already
// stored. config() lists the policies in this order.
const std::vector<std::pair<std::string, std::vector<std::string>>>& serviceTypes() {
    static const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
        {"DOCTOR_CONSULTATION", {"Doctor's note", "Diagnosis"}},
        {"LABORATORY", {"Results of every ordered test"}},
        {"PHARMACY", {"Dispensing of every prescription"}},
        {"IMAGING", {"Report of every imaging study"}},
        {"INPATIENT", {"Discharge summary"}}};
    return table;
}

// Names organizationId as the field that says whose a document is, so a document written to such a
// collection has to carry it, as those built in arrival() and reviewException() do.
CentralCollection withParties(const char* name, std::vector<std::string> filters) {
    CentralCollection c;
    c.name = name;
    c.shared = true;
    c.filters = std::move(filters);
    c.parties = {"organizationId"};
    return c;
}

// expectedVersion is 0 for a document that must be new, the version read for an update, and -1
// where the same document may be reported again and no particular version is expected.
CentralChange change(const std::string& collection, const std::string& id, const Json& body,
                     long long expectedVersion) {
    CentralChange c;
    c.collection = collection;
    c.id = id;
    c.body = body;
    c.expectedVersion = expectedVersion;
    return c;
}

// org is passed to the store as the reader's organisation; an empty one is the platform's view
// across organisations. Pages are followed until no continuation mark is left.
std::vector<CentralDocument> all(CentralDocuments& docs, const std::string& org,
                                 const std::string& collection,
                                 std::map<std::string, Json> where = {}) {
    std::vector<CentralDocument> out;
    CentralQuery q;
    q.where = std::move(where);
    q.limit = 500;
    for (;;) {
        CentralPage page = docs.list(org, collection, q);
        for (auto& d : page.items)
            out.push_back(std::move(d));
        if (page.next.empty())
            return out;
        q.after = page.next;
    }
}

Json withId(const CentralDocument& d) {
    Json out = {{"id", d.id}};
    for (auto& [k, v] : d.body.items())
        if (k != "id")
            out[k] = v;
    return out;
}

// Sorts pointers and not the documents, so the bodies are not moved about; list has to live until
// the function returns. newestBy names a field with an ISO time, compared as text in descending
// order, and equal times keep the store's order.
Json rows(const std::vector<CentralDocument>& list, const char* newestBy) {
    std::vector<const CentralDocument*> sorted;
    for (const auto& d : list)
        sorted.push_back(&d);
    std::stable_sort(sorted.begin(), sorted.end(), [&](const auto* a, const auto* b) {
        return text(a->body, newestBy) > text(b->body, newestBy);
    });
    Json out = Json::array();
    for (const auto* d : sorted)
        out.push_back(withId(*d));
    return out;
}

// Whose records the caller reads: the platform's roles all, a clinic's administrators their
// own organisation's.
std::string scopeOf(Request& req) {
    const Caller& c = req.user();
    // The empty string means no narrowing at all, so it may be returned only after this role
    // check.
    if (groups::isPlatformRole(c.role))
        return "";
    if (!groups::has(groups::adminRoles(), c.role))
        throw HttpError::forbidden("Network documentation is read by administrators.");
    // A caller without an organisation of their own is taken to belong to the one this service is
    // active for.
    const std::string org =
        c.organizationId.empty() ? req.service->activeOrganizationId() : c.organizationId;
    // An empty organisation must not get through here: the callers would hand it to the store as
    // the platform's view, and a clinic's administrator would read every organisation's records.
    if (org.empty())
        throw HttpError::forbidden("Network documentation is read by administrators.");
    return org;
}

void requirePlatform(const Request& req) {
    if (!groups::isPlatformRole(req.user().role))
        throw HttpError::forbidden("Only the platform's reviewers decide network documentation.");
}

CentralDocuments& store(Request& req) {
    Central& central = Central::of(*req.service);
    central.requireOnline();
    return central.documents();
}

// Measured after trimming, so "  ok  " counts as two characters and is refused. Shared by the
// reviews of exceptions and cases; pattern reviews accept any note that is not blank.
std::string note(const Json& body) {
    const std::string n = trim(fieldText(body, "note"));
    if (charLength(n) < 5)
        throw HttpError::badRequest("Write a review note of at least 5 characters.",
                                    "INVALID_FIELD");
    return n;
}

// The central copy of one exception, and what its arrival opens: a case for an overdue
// obligation, a pattern review for a third exception of one reason and kind in 30 days.
std::vector<CentralChange> arrival(CentralDocuments& docs, const std::string& org, const Json& ex,
                                   const Json& obligation) {
    // The clinic's id is unique only within the clinic, hence the prefix. With the expected
    // version 0 below, sending the same exception again is a conflict instead of a second copy,
    // and sendOne() depends on that.
    const std::string id = org + "." + text(ex, "id");
    std::vector<CentralChange> out;
    out.push_back(change(kExceptions, id,
                         {{"organizationId", org},
                          {"localId", text(ex, "id")},
                          {"obligationId", ex.value("obligationId", Json(""))},
                          {"visitId", ex.value("visitId", Json(""))},
                          {"serviceType", ex.value("serviceType", Json(""))},
                          {"reasonType", ex.value("reasonType", Json(""))},
                          {"explanation", ex.value("explanation", Json(""))},
                          {"requestedByName", ex.value("requestedByName", Json(""))},
                          {"requestedAt", ex.value("createdAt", Json(nowIso()))},
                          {"status", "PENDING"},
                          {"reviewNote", ""}},
                         0));
    const std::string oid = text(ex, "obligationId");
    // Expects no particular version because several exceptions may be asked for one obligation,
    // and each of them reports it under the same id.
    out.push_back(change(kObligations, org + "." + oid,
                         {{"organizationId", org},
                          {"obligationId", oid},
                          {"visitId", ex.value("visitId", Json(""))},
                          {"serviceType", ex.value("serviceType", Json(""))},
                          {"status", obligation.value("status", Json(""))},
                          {"missing", obligation.value("missing", Json::array())},
                          {"reportedAt", nowIso()}},
                         -1));
    // The id is built from the obligation and not from the exception, so two exceptions for one
    // overdue obligation share a case.
    if (text(obligation, "status") == "OVERDUE")
        out.push_back(change(kCases, "overdue." + org + "." + oid,
                             {{"organizationId", org},
                              {"kind", "OVERDUE_OBLIGATION"},
                              {"obligationId", oid},
                              {"serviceType", ex.value("serviceType", Json(""))},
                              {"status", "OPEN"},
                              {"openedAt", nowIso()}},
                             -1));
    const long long since = nowEpochMs() - kPatternWindowMs;
    // Starts at 1 for the arriving exception, which is not stored yet; the id test below keeps it
    // from being counted twice if it was. With two others of the same reason and kind within 30
    // days the count is 3 and a review opens. A request time that cannot be parsed becomes 0 and
    // falls outside the window.
    int same = 1;
    for (const auto& e : all(docs, org, kExceptions,
                             {{"organizationId", org},
                              {"reasonType", ex.value("reasonType", Json(""))},
                              {"serviceType", ex.value("serviceType", Json(""))}}))
        if (e.id != id && parseIso(text(e.body, "requestedAt")).value_or(0) >= since)
            ++same;
    if (same >= kPatternCount) {
        const std::string pid =
            "pattern." + org + "." + text(ex, "serviceType") + "." + text(ex, "reasonType");
        const auto open = docs.get(org, kPatterns, pid);
        // While a review is open nothing is written, so a fourth exception leaves its stored count
        // at 3. Once it was reviewed, the next arrival that still finds three in the window opens
        // it again under the same id, which is why the stored version is used when there is one.
        if (!open || text(open->body, "status") != "OPEN")
            out.push_back(change(kPatterns, pid,
                                 {{"organizationId", org},
                                  {"serviceType", ex.value("serviceType", Json(""))},
                                  {"reasonType", ex.value("reasonType", Json(""))},
                                  {"exceptions", same},
                                  {"windowDays", 30},
                                  {"status", "OPEN"},
                                  {"openedAt", nowIso()}},
                                 open ? open->version : 0));
    }
    return out;
}

// The central batch goes first and the local mark second. If the mark is lost, for instance
// because the caller's transaction rolls back, centralId stays blank and the next sync sends
// again; the central system answers 409, and this time the mark is made. In the opposite order a
// failed sending would leave a record marked as sent that never arrived.
bool sendOne(ClinicContext& clinic, Tx& tx, const Json& ex, const Json& obligation) {
    Central& central = Central::of(clinic.service);
    auto& docs = central.documents();
    const std::string& org = clinic.organizationId;
    try {
        docs.apply(org, arrival(docs, org, ex, obligation));
    } catch (const HttpError& e) {
        if (e.status != 409) // sent before, by a request that did not record it here
            throw;
    }
    // sync() tells sent from unsent by centralId and uses it to look up the decision, so it must
    // equal the id built in arrival().
    clinic.records.update(tx, kLocal, text(ex, "id"),
                          {{"centralId", org + "." + text(ex, "id")}, {"sentAt", nowIso()}});
    return true;
}

// ---- Routes ----

Json listExceptions(Request& req) {
    const std::string org = scopeOf(req);
    auto& docs = store(req);
    std::map<std::string, Json> where;
    // An empty status is treated like none and lists the exceptions whatever their state.
    if (const auto s = req.queryValue("status"); s && !s->empty())
        where["status"] = *s;
    return {{"data", rows(all(docs, org, kExceptions, where), "requestedAt")}};
}

Json reviewException(Request& req) {
    requirePlatform(req);
    const Json body = req.jsonObject();
    const std::string decision = trim(fieldText(body, "decision"));
    if (decision != "APPROVE" && decision != "REJECT")
        throw HttpError::badRequest("Choose APPROVE or REJECT.", "INVALID_FIELD");
    const std::string n = note(body);
    auto& docs = store(req);
    const auto e = docs.get("", kExceptions, req.param("id"));
    if (!e)
        throw HttpError::notFound("The exception was not found.");
    // An exception is decided once. If two reviewers both read it as PENDING, the version in the
    // batch refuses the second. The clinic learns of the decision at its next sync.
    if (text(e->body, "status") != "PENDING")
        throw HttpError::conflict("This exception was already reviewed.", "REVIEWED");
    Json next = e->body;
    next["status"] = decision == "APPROVE" ? "APPROVED" : "REJECTED";
    next["reviewNote"] = n;
    next["reviewedByName"] = req.user().name;
    next["reviewedAt"] = nowIso();
    std::vector<CentralChange> batch = {change(kExceptions, e->id, next, e->version)};
    // A rejection leaves the obligation to be followed up, so its case is opened in the same batch
    // as the decision. Version 0 suits it because only a PENDING exception gets here, and
    // therefore only one rejection.
    if (decision == "REJECT")
        batch.push_back(change(kCases, "rejected." + e->id,
                               {{"organizationId", text(e->body, "organizationId")},
                                {"kind", "REJECTED_EXCEPTION"},
                                {"exceptionId", e->id},
                                {"obligationId", e->body.value("obligationId", Json(""))},
                                {"serviceType", e->body.value("serviceType", Json(""))},
                                {"status", "OPEN"},
                                {"openedAt", nowIso()}},
                               0));
    docs.apply("", batch);
    return withId(*docs.get("", kExceptions, e->id));
}

Json listCases(Request& req) {
    const std::string org = scopeOf(req);
    auto& docs = store(req);
    return {{"data", rows(all(docs, org, kCases), "openedAt")},
            {"patternReviews", rows(all(docs, org, kPatterns), "openedAt")}};
}

// A case may be set to UNDER_REVIEW repeatedly, with a note added each time; CLOSED_REVIEWED is
// the end, and later attempts get a conflict.
Json reviewCase(Request& req) {
    requirePlatform(req);
    const Json body = req.jsonObject();
    const std::string status = trim(fieldText(body, "status"));
    if (status != "UNDER_REVIEW" && status != "CLOSED_REVIEWED")
        throw HttpError::badRequest("Choose UNDER_REVIEW or CLOSED_REVIEWED.", "INVALID_FIELD");
    const std::string n = note(body);
    auto& docs = store(req);
    const auto c = docs.get("", kCases, req.param("id"));
    if (!c)
        throw HttpError::notFound("The case was not found.");
    if (text(c->body, "status") == "CLOSED_REVIEWED")
        throw HttpError::conflict("This case is closed.", "CLOSED");
    Json next = c->body;
    next["status"] = status;
    // value() returns a copy, and an empty list for a case without notes, so the extended list has
    // to be put back into next. Each note keeps the status it was written with, which makes the
    // list the case's history.
    Json notes = next.value("notes", Json::array());
    notes.push_back({{"note", n}, {"status", status}, {"by", req.user().name}, {"at", nowIso()}});
    next["notes"] = notes;
    docs.apply("", {change(kCases, c->id, next, c->version)});
    return withId(*docs.get("", kCases, c->id));
}

Json reviewPattern(Request& req) {
    requirePlatform(req);
    const Json body = req.jsonObject();
    const std::string n = trim(fieldText(body, "note"));
    if (n.empty())
        throw HttpError::badRequest("Write a review note.", "INVALID_FIELD");
    auto& docs = store(req);
    const auto p = docs.get("", kPatterns, req.param("id"));
    if (!p)
        throw HttpError::notFound("The pattern review was not found.");
    // Only an open review can be closed. REVIEWED is not final, though: arrival() may open the
    // same document again when the reason keeps coming back.
    if (text(p->body, "status") != "OPEN")
        throw HttpError::conflict("This pattern was already reviewed.", "REVIEWED");
    Json next = p->body;
    next["status"] = "REVIEWED";
    next["reviewNote"] = n;
    next["reviewedByName"] = req.user().name;
    next["reviewedAt"] = nowIso();
    docs.apply("", {change(kPatterns, p->id, next, p->version)});
    return withId(*docs.get("", kPatterns, p->id));
}

Json listObligations(Request& req) {
    const std::string org = scopeOf(req);
    auto& docs = store(req);
    return {{"data", rows(all(docs, org, kObligations), "reportedAt")}};
}

Json config(Request& req) {
    // Called only for its check that the caller is an administrator; the result is not needed
    // because the policies belong to no organisation.
    scopeOf(req);
    auto& docs = store(req);
    Json policies = Json::array();
    for (const auto& [type, items] : serviceTypes()) {
        const auto p = docs.get("", kPolicies, type);
        // The defaults for a kind of care that has no stored approval yet, so the answer lists
        // every kind in the table.
        Json one = {{"serviceType", type},     {"requiredItems", items},
                    {"overdueAfterHours", 72}, {"governanceApproved", false},
                    {"reference", ""},         {"approvedAt", nullptr}};
        // Only the approval's fields are taken from the stored document. The required items and
        // the hours come from the code, so changing them here takes effect for approved kinds too.
        if (p)
            for (const char* k :
                 {"governanceApproved", "reference", "approvedAt", "approvedByName"})
                if (p->body.contains(k))
                    one[k] = p->body[k];
        policies.push_back(one);
    }
    return {{"policies", policies}};
}

Json approvePolicy(Request& req) {
    // Stricter than requirePlatform(): the other platform roles may review but not record an
    // approval.
    if (req.user().role != "PLATFORM_SUPER_ADMIN")
        throw HttpError::forbidden("Only a Platform Super Admin records a governance approval.");
    const Json body = req.jsonObject();
    const std::string reference = trim(fieldText(body, "reference"));
    if (reference.empty())
        throw HttpError::badRequest("Give the clinical governance approval's reference.",
                                    "INVALID_FIELD");
    const std::string type = req.param("serviceType");
    const auto& types = serviceTypes();
    // Checked against the table because the value becomes a document id; otherwise a mistyped kind
    // would store an approval that config() never shows.
    if (std::none_of(types.begin(), types.end(), [&](const auto& t) { return t.first == type; }))
        throw HttpError::notFound("There is no documentation policy for that kind of care.");
    auto& docs = store(req);
    const auto p = docs.get("", kPolicies, type);
    // Approving again replaces the reference, time and name of the earlier approval, using its
    // version; the first approval creates the document.
    docs.apply("", {change(kPolicies, type,
                           {{"serviceType", type},
                            {"governanceApproved", true},
                            {"reference", reference},
                            {"approvedAt", nowIso()},
                            {"approvedByName", req.user().name}},
                           p ? p->version : 0)});
    return config(req);
}

Json overview(Request& req) {
    requirePlatform(req);
    auto& docs = store(req);
    // Reads the matching documents in full and counts them, so the cost grows with the
    // collections. Open cases are the sum of two states: four OPEN and two UNDER_REVIEW give 6.
    auto count = [&](const char* coll, const char* status) {
        return all(docs, "", coll, {{"status", status}}).size();
    };
    return {{"exceptionsPending", count(kExceptions, "PENDING")},
            {"casesOpen", count(kCases, "OPEN") + count(kCases, "UNDER_REVIEW")},
            {"patternReviewsOpen", count(kPatterns, "OPEN")},
            {"obligationsReported", all(docs, "", kObligations).size()}};
}

class NetworkDocumentationModule : public Module {
public:
    std::string name() const override { return "network-documentation"; }

    void routes(Router& r, ServiceContext& service) override {
        auto& docs = Central::of(service).documents();
        // The filters cover the fields that the queries name: arrival() looks for earlier
        // exceptions by organisation, reason and kind, the lists and counts by status. A query on
        // a further field needs it added here.
        docs.declare(
            withParties(kExceptions, {"organizationId", "status", "serviceType", "reasonType"}));
        docs.declare(withParties(kCases, {"organizationId", "status", "kind"}));
        docs.declare(withParties(kPatterns, {"organizationId", "status"}));
        docs.declare(withParties(kObligations, {"organizationId", "status"}));
        // Declared without parties because a policy holds for the whole network and carries no
        // organizationId; config() reads it with an empty organisation for clinics as well.
        CentralCollection policies;
        policies.name = kPolicies;
        policies.shared = true;
        docs.declare(policies);
        const auto u = RouteAccess::user();
        const std::string base = "/api/network-documentation";
        r.get(base + "/overview", u, overview);
        r.get(base + "/exceptions", u, listExceptions);
        r.post(base + "/exceptions/:id/review", u, reviewException);
        r.get(base + "/cases", u, listCases);
        r.post(base + "/cases/:id/review", u, reviewCase);
        r.post(base + "/pattern-reviews/:id/review", u, reviewPattern);
        r.get(base + "/obligations", u, listObligations);
        r.get(base + "/config", u, config);
        r.post(base + "/config/:serviceType/approve", u, approvePolicy);
    }
};

} // namespace

// The exception must already be stored in the clinic's records, since sendOne() marks that record,
// in a write transaction opened here. A failure does not reach the caller: the record keeps its
// PENDING status and blank centralId, and these two are what sync() looks for.
void share(ClinicContext& clinic, const Json& exception, const Json& obligation) {
    Central& central = Central::of(clinic.service);
    if (!central.online())
        return;
    try {
        clinic.db.write([&](Tx& tx) { sendOne(clinic, tx, exception, obligation); });
    } catch (const std::exception&) {
        // Kept here; the next sync sends it.
    }
}

Json sync(ClinicContext& clinic, Tx& tx) {
    // A clinic whose records do not include this collection has nothing to exchange.
    if (!clinic.records.has(kLocal))
        return {{"sent", 0}, {"decided", 0}};
    auto& docs = Central::of(clinic.service).documents();
    int sent = 0, decided = 0;
    // Only records still PENDING locally take part. Of three such records, one unsent, one
    // approved centrally and one still waiting, the first is sent, the second takes its decision
    // and the third is left alone, giving sent 1 and decided 1.
    for (const auto& ex : listWhere(tx, clinic.records, kLocal, "status", "PENDING")) {
        if (isBlank(ex, "centralId")) {
            // Uses the obligation kept inside the exception. If there is none, the empty object
            // has no OVERDUE status and so opens no case. An error here is not caught, unlike in
            // share(), and goes to the sync that owns the transaction.
            sendOne(clinic, tx, ex, ex.value("obligation", Json::object()));
            ++sent;
            continue;
        }
        const auto copy = docs.get(clinic.organizationId, kExceptions, text(ex, "centralId"));
        if (!copy || text(copy->body, "status") == "PENDING")
            continue;
        // Copying the status takes the record out of PENDING, so later syncs pass over it and a
        // decision is taken back and counted once.
        clinic.records.update(tx, kLocal, text(ex, "id"),
                              {{"status", copy->body["status"]},
                               {"reviewNote", copy->body.value("reviewNote", Json(""))},
                               {"reviewedByName", copy->body.value("reviewedByName", Json(""))},
                               {"reviewedAt", copy->body.value("reviewedAt", Json())}});
        ++decided;
    }
    return {{"sent", sent}, {"decided", decided}};
}

} // namespace svc::netdoc

VELMORA_SERVICE_MODULE(svc::netdoc::NetworkDocumentationModule)
