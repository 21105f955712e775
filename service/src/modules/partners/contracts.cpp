// Practitioner contracts: drafts with their documents, sending, the practitioner's acceptance
// (or a signed copy on paper), activation, termination, cancellation and the expiry sweep, and
// the policy that makes an active contract a condition of a practitioner's eligibility.
#include "modules/partners/contracts.h"

#include "access/roles_matrix.h"
#include "core/crypto.h"
#include "core/module.h"
#include "core/request.h"
#include "modules/kit/kit_documents.h"
#include "modules/partners/network_common.h"
#include "modules/partners/partners.h"
#include "modules/partners/partners_labels.h"

#include <algorithm>
#include <mutex>

namespace svc::partners::contracts {
namespace {

// 10,485,760 bytes for the uploaded form. The two upload routes allow 64 KB more for the request
// body, so that this limit is the one that decides.
constexpr std::size_t kUploadLimit = 10u * 1024 * 1024;
// An active contract shows as EXPIRING this many days before its end.
constexpr long long kExpiringDays = 30;

// The values the list filter takes. EXPIRING is never stored by the code here: displayStatusOf
// works it out, and the filter can still ask for it because list also compares the displayed
// status.
const std::vector<std::string>& statuses() {
    static const std::vector<std::string> s = {"DRAFT",      "SENT",     "VIEWED",   "ACCEPTED",
                                               "SIGNED",     "ACTIVE",   "EXPIRING", "EXPIRED",
                                               "TERMINATED", "CANCELLED"};
    return s;
}
// create checks the form against this list and falls back to its first entry when no type is
// given.
const std::vector<std::string>& contractTypes() {
    static const std::vector<std::string> t = {
        "INDEPENDENT_PRACTITIONER_AGREEMENT", "TELEMEDICINE_PRACTITIONER_AGREEMENT",
        "CONSULTANT_AGREEMENT", "FACILITY_AFFILIATED_PRACTITIONER_AGREEMENT", "OTHER"};
    return t;
}
const std::vector<std::string>& remunerationModels() {
    static const std::vector<std::string> m = {"PER_CONSULTATION", "REVENUE_SHARE", "SESSION_RATE",
                                               "RETAINER", "CUSTOM"};
    return m;
}

// The id is built from the contract and the kind, so a file is fetched directly without a search,
// and a contract has at most one file of each kind. Contract "c1" keeps its documents under
// "c1-MAIN" and "c1-SIGNED".
std::string fileIdOf(const std::string& contractId, const std::string& kind) {
    return contractId + "-" + kind;
}

// One entry of a contract's history, which the code here only appends to. An empty name is stored
// as null, as for the sweep's own entries, which have the role SYSTEM and no person.
Json event(const std::string& type, const std::string& name, const std::string& role) {
    return {{"at", nowIso()},
            {"eventType", type},
            {"byName", name.empty() ? Json() : Json(name)},
            {"byRole", role}};
}

// The status the clock gives a contract: an active one past its end has expired.
std::string sweptStatus(const Json& c, const std::string& day) {
    const std::string status = text(c, "status");
    const std::string expiry = text(c, "expiryDate");
    // Days are compared as text, which is right as long as both are written like 2027-03-01. The
    // comparison is strict, so the contract still holds on its last day and expires the day after.
    // Only ACTIVE moves; a signed contract that was never activated keeps its status, as does one
    // without an end.
    if (status == "ACTIVE" && !expiry.empty() && expiry < day)
        return "EXPIRED";
    return status;
}

// Starts from the swept status, so an expired contract is never shown as expiring. With an end on
// 2027-03-31, 2027-02-28 is 31 days before and shows ACTIVE, 2027-03-01 is 30 days before and
// shows EXPIRING, and so does the last day itself. The stored status stays ACTIVE throughout.
std::string displayStatusOf(const Json& c, const std::string& day) {
    const std::string status = sweptStatus(c, day);
    const std::string expiry = text(c, "expiryDate");
    if (status == "ACTIVE" && !expiry.empty() &&
        dayNumber(expiry) - dayNumber(day) <= kExpiringDays)
        return "EXPIRING";
    return status;
}

// The contracts of the organisation (optionally of one practitioner), with the sweep's moves
// written back; one changed meanwhile keeps its newer form and is shown as the clock has it.
std::vector<CentralDocument> sweep(CentralDocuments& docs, const std::string& org,
                                   const std::string& practitionerId = {}) {
    CentralQuery q;
    // Without a practitioner the query has no condition and covers the whole organisation.
    if (!practitionerId.empty())
        q.where["practitionerId"] = practitionerId;
    auto list = network::listAll(docs, org, kContracts, q);
    const std::string day = today();
    for (auto& d : list) {
        const std::string now = sweptStatus(d.body, day);
        // Contracts the clock doesn't move are left alone, so a sweep writes each expiry once and
        // later sweeps pass over it.
        if (now == text(d.body, "status"))
            continue;
        Json b = d.body;
        b["status"] = now;
        b["history"].push_back(event("EXPIRED", "", "SYSTEM"));
        b["updatedAt"] = nowIso();
        try {
            auto out =
                docs.apply(org, {{CentralChange::Kind::Put, kContracts, d.id, b, d.version}});
            // Takes the stored result in place of the one read, so the caller gets the new version
            // number. A following write with the old one would be refused as a conflict.
            d = out.front();
        } catch (const HttpError&) {
            // A failed write doesn't fail the reading request. The entry shows the expired status
            // in memory, without the history event, and a later sweep tries again if the stored
            // contract is still due.
            d.body["status"] = now;
        }
    }
    // Newest first by creation time, an order the contract lists keep because they go through the
    // result in sequence.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return text(a.body, "createdAt") > text(b.body, "createdAt");
    });
    return list;
}

// The common way to load a contract before changing it. An empty id is answered as not found
// without asking the store.
CentralDocument contractOf(CentralDocuments& docs, const std::string& org, const std::string& id) {
    auto d = id.empty() ? std::nullopt : docs.get(org, kContracts, id);
    if (!d)
        throw HttpError::notFound("The contract was not found.");
    // A move is decided on the status the clock gives it.
    const std::string now = sweptStatus(d->body, today());
    // When the contract is due to expire, the sweep of that practitioner's contracts writes the
    // move and the swept entry is returned. A contract that ended yesterday therefore reaches the
    // callers as EXPIRED, and their status checks refuse it.
    if (now != text(d->body, "status"))
        for (auto& x : sweep(docs, org, text(d->body, "practitionerId")))
            if (x.id == id)
                return x;
    return *d;
}

// Saves a changed contract against the version it was read at, so two people changing it at once
// can't overwrite each other: the second gets VERSION_CHANGED and has to reload. Errors other than
// a conflict pass through unchanged. Callers pass the document as read in d and the changed copy
// in body.
CentralDocument write(CentralDocuments& docs, const std::string& org, const CentralDocument& d,
                      Json body) {
    body["updatedAt"] = nowIso();
    try {
        return docs.apply(org, {{CentralChange::Kind::Put, kContracts, d.id, body, d.version}})
            .front();
    } catch (const HttpError& e) {
        if (e.status == 409)
            throw HttpError::conflict("The contract was changed meanwhile. Refresh and try again.",
                                      "VERSION_CHANGED");
        throw;
    }
}

// Guards a step by the stored status, so it has to run before the body's status is changed.
// EXPIRING never needs listing, because such a contract is stored as ACTIVE.
void refuseUnless(const Json& c, std::initializer_list<const char*> allowed,
                  const std::string& sentence) {
    const std::string st = text(c, "status");
    for (const char* x : allowed)
        if (st == x)
            return;
    throw HttpError::conflict(sentence, "INVALID_STATUS");
}

// The handlers here ask for a scope with the need to read, also where they change something. This
// call is what limits creating, signing and the other moves to administrators, so a new changing
// handler must make it too.
void requireAdministrator(const network::Scope& s) {
    if (!roles::isOrganisationAdmin(s.caller.role))
        throw HttpError::forbidden(
            "Only the organisation's administrators may change practitioner contracts.");
}

CentralDocument practitionerOf(const network::Scope& s, const std::string& id) {
    return network::require(s.docs, s.org, network::kPractitioners, id,
                            "The practitioner was not found.");
}

// The uploaded document, checked: a PDF or an image told by its first bytes.
Json fileDocument(const std::string& contractId, const std::string& kind,
                  const kit::UploadedFile& file) {
    if (file.bytes.empty())
        throw HttpError::badRequest("Choose the document to upload.", "VALIDATION");
    // The type comes from the content, not from the file name or what the browser claims, and it
    // is the type later sent back with the document.
    const auto type = kit::documentType(file.bytes);
    if (!type)
        throw HttpError(415, "UNSUPPORTED_TYPE",
                        "The document must be a PDF, JPG, PNG or WebP file.");
    // The hash is taken over the raw bytes, before encoding, so it can be checked against the
    // original file. The bytes are stored as base64url because JSON holds text only; documentOf
    // decodes them.
    return {{"contractId", contractId},
            {"kind", kind},
            {"contentType", *type},
            {"fileName", file.fileName},
            {"sha256", crypto::toHex(crypto::sha256(file.bytes))},
            {"data", crypto::base64url(file.bytes)}};
}

// The first four characters of today's date are the year, giving references that start like
// "PC-2027-" and end in random upper-case hex digits. They are no counter, so they say nothing
// about order or number of contracts.
std::string reference() {
    std::string hex = crypto::randomHex(3);
    hex = upper(hex);
    return "PC-" + today().substr(0, 4) + "-" + hex;
}

// Reading the list also runs the sweep, so a plain GET may write expiries. The filter is applied
// afterwards, to up-to-date statuses.
Response list(Request& req) {
    network::Scope s = network::scope(req, network::Need::Read);
    const std::string status = trim(req.queryValue("status").value_or(""));
    if (!status.empty() && !among(statuses(), status))
        throw HttpError::badRequest("status is not a contract status.", "INVALID_FILTER");
    Json out = Json::array();
    for (const auto& d : sweep(s.docs, s.org)) {
        Json c = present(d);
        // Matches the stored or the displayed status. An active contract ten days before its end
        // is found under both ACTIVE and EXPIRING.
        if (status.empty() || text(c, "status") == status || text(c, "displayStatus") == status)
            out.push_back(c);
    }
    return Response(out);
}

Response ofOne(Request& req) {
    network::Scope s = network::scope(req, network::Need::Read);
    // Looked up first so that an unknown practitioner gives a not-found error and not an empty
    // list.
    CentralDocument p = practitionerOf(s, req.param("id"));
    Json out = Json::array();
    for (auto& c : ofPractitioner(s.docs, s.org, p.id))
        out.push_back(std::move(c));
    return Response(out);
}

// Checks the caller, the practitioner and the form fields, then writes the draft together with its
// document, if one was uploaded. Nothing is stored when a check fails.
Response create(Request& req) {
    network::Scope s = network::scope(req, network::Need::Read);
    requireAdministrator(s);
    CentralDocument p = practitionerOf(s, req.param("id"));
    if (text(p.body, "networkStatus") == "TERMINATED")
        throw HttpError::conflict("The practitioner's participation was terminated.", "TERMINATED");
    const kit::MultipartForm form = kit::parseMultipart(req, kUploadLimit);
    // Contract type, remuneration model and effective date have defaults for an empty field. A
    // value that was given but isn't valid is refused, not replaced.
    std::string type = form.field("contractType");
    if (type.empty())
        type = "INDEPENDENT_PRACTITIONER_AGREEMENT";
    if (!among(contractTypes(), type))
        throw HttpError::badRequest("Choose one of the contract types.", "VALIDATION");
    std::string model = form.field("remunerationModel");
    if (model.empty())
        model = "PER_CONSULTATION";
    if (!among(remunerationModels(), model))
        throw HttpError::badRequest("Choose one of the remuneration models.", "VALIDATION");
    std::string effective = form.field("effectiveDate");
    if (effective.empty())
        effective = today();
    const std::string expiry = form.field("expiryDate");
    // The format check must come before the comparison below, since comparing text orders only
    // well-formed days. An empty expiry is allowed and means a contract without an end.
    if (!isDate(effective) || (!expiry.empty() && !isDate(expiry)))
        throw HttpError::badRequest("Dates are days such as 2027-03-01.", "VALIDATION");
    // Ending on the day it takes effect is allowed, which makes a contract of a single day.
    if (!expiry.empty() && expiry < effective)
        throw HttpError::badRequest("The contract cannot end before it takes effect.",
                                    "VALIDATION");
    const std::string id = crypto::uuid(), now = nowIso();
    std::vector<CentralChange> batch;
    // The file goes into the batch before the contract, because the reply is built from the
    // batch's last result.
    if (form.file)
        batch.push_back({CentralChange::Kind::Put, kContractFiles, fileIdOf(id, "MAIN"),
                         fileDocument(id, "MAIN", *form.file), 0});
    const std::string details = form.field("remunerationDetails");
    // The practitioner's name is stored with the contract as it is now, so a later change of name
    // doesn't alter it here. Optional details and the end are null when not given.
    Json c = {{"practitionerId", p.id},
              {"practitionerName", p.body.value("legalName", Json(""))},
              {"contractReference", reference()},
              {"contractType", type},
              {"remunerationModel", model},
              {"remunerationDetails", details.empty() ? Json() : Json(details)},
              {"effectiveDate", effective},
              {"expiryDate", expiry.empty() ? Json() : Json(expiry)},
              {"status", "DRAFT"},
              {"hasMainDocument", form.file.has_value()},
              {"hasSignedDocument", false},
              {"createdAt", now},
              {"updatedAt", now},
              {"createdByName", s.caller.name},
              {"history", Json::array({event("CREATED", s.caller.name, s.caller.role)})}};
    batch.push_back({CentralChange::Kind::Put, kContracts, id, c, 0});
    auto out = s.docs.apply(s.org, batch);
    return Response(present(out.back()), 201);
}

// Records a contract signed on paper. It takes the place of the online steps: a draft goes
// straight to SIGNED without being sent or viewed, and can then be activated like an accepted one.
Response signedCopy(Request& req) {
    network::Scope s = network::scope(req, network::Need::Read);
    requireAdministrator(s);
    CentralDocument d = contractOf(s.docs, s.org, req.param("id"));
    refuseUnless(d.body, {"DRAFT", "SENT", "VIEWED"},
                 "A signed copy is recorded only before the contract was accepted or signed.");
    const kit::MultipartForm form = kit::parseMultipart(req, kUploadLimit);
    if (!form.file)
        throw HttpError::badRequest("Choose the document to upload.", "VALIDATION");
    // The upload is checked before the contract's copy is changed, so an empty or unsupported file
    // ends the request with nothing written.
    Json file = fileDocument(d.id, "SIGNED", *form.file);
    Json b = d.body;
    b["hasSignedDocument"] = true;
    b["status"] = "SIGNED";
    b["signedAt"] = nowIso();
    b["history"].push_back(event("SIGNED", s.caller.name, s.caller.role));
    b["updatedAt"] = nowIso();
    // The file and the status change go in one batch, so SIGNED isn't recorded apart from its
    // document. The contract comes last because the reply is built from the last result, and it
    // carries the version read above. The main document has its own id and is kept.
    auto out = s.docs.apply(
        s.org, {{CentralChange::Kind::Put, kContractFiles, fileIdOf(d.id, "SIGNED"), file, -1},
                {CentralChange::Kind::Put, kContracts, d.id, b, d.version}});
    return Response(present(out.back()));
}

// The four moves an administrator makes, told apart by the action the route passes. Each checks
// the status first, changes the copy b and adds a history event; the single write at the end uses
// d for the id and the version.
Response act(Request& req, const std::string& action) {
    network::Scope s = network::scope(req, network::Need::Read);
    requireAdministrator(s);
    const Json body = req.jsonObject();
    CentralDocument d = contractOf(s.docs, s.org, req.param("id"));
    Json b = d.body;
    if (action == "send") {
        refuseUnless(b, {"DRAFT"}, "Only a draft is sent to the practitioner.");
        // The practitioner reads and accepts the document itself.
        if (b.value("hasMainDocument", false) != true)
            throw HttpError::conflict("Upload the contract document before sending it.",
                                      "DOCUMENT_REQUIRED");
        b["status"] = "SENT";
        b["sentAt"] = nowIso();
        b["history"].push_back(event("SENT", s.caller.name, s.caller.role));
    } else if (action == "activate") {
        refuseUnless(b, {"ACCEPTED", "SIGNED"},
                     "Only a contract the practitioner accepted or signed is activated.");
        const std::string exp = text(b, "expiryDate");
        // A contract ending today can still be activated. One whose end has passed is refused,
        // since the next sweep would expire it straight away.
        if (!exp.empty() && exp < today())
            throw HttpError::conflict("The contract's end date has passed.", "EXPIRED");
        b["status"] = "ACTIVE";
        b["activatedAt"] = nowIso();
        b["history"].push_back(event("ACTIVATED", s.caller.name, s.caller.role));
    } else if (action == "terminate") {
        // The status was already swept when the contract was loaded, so one past its end arrives
        // as EXPIRED and can't be terminated any more.
        refuseUnless(b, {"ACTIVE"}, "Only an active contract is terminated.");
        const std::string date = network::textField(body, "terminationDate").value_or("");
        if (!isDate(date))
            throw HttpError::badRequest("Give the termination date, a day such as 2027-03-01.",
                                        "VALIDATION");
        const std::string reason = trim(network::textField(body, "reason").value_or(""));
        // Counted after trimming, so spaces don't help to reach three characters: "ab " has two
        // and is refused.
        if (charLength(reason) < 3)
            throw HttpError::badRequest("Give a reason of at least 3 characters.", "VALIDATION");
        b["status"] = "TERMINATED";
        b["terminationDate"] = date;
        b["terminationReason"] = reason;
        b["terminatedAt"] = nowIso();
        b["history"].push_back(event("TERMINATED", s.caller.name, s.caller.role));
    } else {
        refuseUnless(b, {"DRAFT", "SENT", "VIEWED", "ACCEPTED", "SIGNED"},
                     "Only a contract that is not in force yet is cancelled.");
        b["status"] = "CANCELLED";
        b["cancelledAt"] = nowIso();
        b["history"].push_back(event("CANCELLED", s.caller.name, s.caller.role));
    }
    // Reached only when the checks of the chosen move passed, as each of them throws. The reply
    // shows the contract as stored, with its new version.
    return Response(present(write(s.docs, s.org, d, b)));
}

Response document(Request& req) {
    network::Scope s = network::scope(req, network::Need::Read);
    // Loaded first so that an unknown contract and a contract without a document give different
    // messages.
    CentralDocument d = contractOf(s.docs, s.org, req.param("id"));
    auto f = documentOf(s.docs, s.org, d.id);
    if (!f)
        throw HttpError::notFound("The contract has no document.");
    return Response::raw(f->bytes, f->contentType);
}

// The practitioner's side, for suites, as their online account would move it.
Response practitionerMove(Request& req, const std::string& move) {
    network::Scope s = network::sectionScope(req);
    const Json body = req.jsonObject();
    CentralDocument d = contractOf(s.docs, s.org, req.param("id"));
    const std::string who = text(d.body, "practitionerId");
    if (move == "view")
        return Response(markViewed(s.docs, s.org, d.id, who));
    // The address and the name can be given by the suite; without them the request's own address
    // and the contract's practitioner name are recorded.
    const std::string ip = network::textField(body, "ip").value_or(req.remoteAddr);
    return Response(
        accept(s.docs, s.org, d.id, who,
               network::textField(body, "name").value_or(text(d.body, "practitionerName")), ip));
}

class PractitionerContractsModule : public Module {
public:
    std::string name() const override { return "practitioner-contracts"; }

    void routes(Router& r, ServiceContext& service) override {
        network::declareCollections(service);
        CentralDocuments& docs = Central::of(service).documents();
        declareCollections(docs);
        // Hooks contracts into the practitioners' eligibility. An empty result means nothing
        // stands in the way, either because the organisation doesn't require a contract or because
        // one is in force; otherwise the returned code and message give the reason.
        network::setEligibilityCondition(
            [](CentralDocuments& d, const std::string& org,
               const std::string& practitionerId) -> std::optional<Json> {
                if (!contractRequired(d, org))
                    return std::nullopt;
                return missingContract(ofPractitioner(d, org, practitionerId));
            });
        const RouteAccess user = RouteAccess::user();
        r.get("/api/network/contracts", user, [](Request& q) { return list(q); });
        r.get("/api/network/practitioners/:id/contracts", user,
              [](Request& q) { return ofOne(q); });
        r.post("/api/network/practitioners/:id/contracts", user,
               [](Request& q) { return create(q); });
        // Without this allowance the request body would be held to the router's general limit. The
        // extra 64 KB leave room for the form's other fields and separators around a file close to
        // the upload limit.
        r.allowBody("POST", "/api/network/practitioners/:id/contracts", kUploadLimit + 64 * 1024);
        r.post("/api/network/contracts/:id/signed-document", user,
               [](Request& q) { return signedCopy(q); });
        r.allowBody("POST", "/api/network/contracts/:id/signed-document", kUploadLimit + 64 * 1024);
        r.get("/api/network/contracts/:id/document", user, [](Request& q) { return document(q); });
        for (const char* a : {"send", "activate", "terminate", "cancel"}) {
            // The handler runs long after this loop has ended, so it captures its own copy of the
            // action by value.
            const std::string action = a;
            r.post("/api/network/contracts/:id/" + action, user,
                   [action](Request& q) { return act(q, action); });
        }
        // The practitioner's moves get routes here only when the flag is on. The functions behind
        // them are outside the unnamed namespace, so other code can call them without these
        // routes.
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES"))
            for (const char* m : {"view", "accept"}) {
                const std::string move = m;
                r.post("/api/test/network/contracts/:id/" + move, user,
                       [move](Request& q) { return practitionerMove(q, move); });
            }
    }
};

} // namespace

void declareCollections(CentralDocuments& docs) {
    static std::once_flag once;
    // Declares the collections on the first call in the process and does nothing on later ones, so
    // it can be called from several places. Capturing docs by reference is fine because call_once
    // runs the function before it returns.
    std::call_once(once, [&docs] {
        docs.declare({kContracts, false, {"practitionerId", "status"}, {"contractReference"}, {}});
        docs.declare({kContractFiles, false, {"contractId"}, {}, {}, true});
        docs.declare({kPractitionerPolicy, false, {}, {}, {}});
    });
}

// The form in which contracts leave this code. It adds to a copy of the stored body what isn't
// kept there: the id, the version, the displayed status and whether a document exists. The result
// must not be written back as a body, or these computed values would be stored and go stale.
Json present(const CentralDocument& d) {
    Json c = d.body;
    c["id"] = d.id;
    c["version"] = d.version;
    c["displayStatus"] = displayStatusOf(d.body, today());
    c["hasDocument"] =
        c.value("hasMainDocument", false) == true || c.value("hasSignedDocument", false) == true;
    return c;
}

// Sweeps before presenting, so the statuses are those of today. The practitioner's id must not be
// empty: the sweep takes an empty one as no condition and would return the whole organisation's
// contracts.
std::vector<Json> ofPractitioner(CentralDocuments& docs, const std::string& org,
                                 const std::string& practitionerId) {
    std::vector<Json> out;
    for (const auto& d : sweep(docs, org, practitionerId))
        out.push_back(present(d));
    return out;
}

std::optional<ContractFile> documentOf(CentralDocuments& docs, const std::string& org,
                                       const std::string& contractId) {
    // The signed copy comes first, so once it exists it is served in place of the main document. A
    // file that is missing or can't be decoded is passed over, and the other kind is tried before
    // giving up.
    for (const char* kind : {"SIGNED", "MAIN"}) {
        auto f = docs.get(org, kContractFiles, fileIdOf(contractId, kind));
        if (!f)
            continue;
        auto bytes = crypto::fromBase64url(text(f->body, "data"));
        if (!bytes)
            continue;
        return ContractFile{*bytes, text(f->body, "contentType"), text(f->body, "fileName")};
    }
    return std::nullopt;
}

namespace {
// Loads a contract for a practitioner and checks that it is theirs. Someone else's contract gets
// the same answer as one that doesn't exist, so ids can't be probed. An empty practitioner id is
// refused outright, as it would otherwise equal that of a contract naming nobody.
CentralDocument theirs(CentralDocuments& docs, const std::string& org, const std::string& id,
                       const std::string& practitionerId) {
    CentralDocument d = contractOf(docs, org, id);
    if (practitionerId.empty() || text(d.body, "practitionerId") != practitionerId)
        throw HttpError::notFound("The contract was not found.");
    return d;
}
} // namespace

Json markViewed(CentralDocuments& docs, const std::string& org, const std::string& contractId,
                const std::string& practitionerId) {
    CentralDocument d = theirs(docs, org, contractId, practitionerId);
    // Only the first reading of a sent contract is recorded. Opening it again, or reading it in a
    // later status, returns it unchanged, so viewedAt keeps the first time and a status such as
    // ACTIVE is never set back.
    if (text(d.body, "status") != "SENT")
        return present(d);
    Json b = d.body;
    b["status"] = "VIEWED";
    b["viewedAt"] = nowIso();
    b["history"].push_back(event("VIEWED", text(b, "practitionerName"), "PRACTITIONER"));
    return present(write(docs, org, d, b));
}

Json accept(CentralDocuments& docs, const std::string& org, const std::string& contractId,
            const std::string& practitionerId, const std::string& name, const std::string& ip) {
    CentralDocument d = theirs(docs, org, contractId, practitionerId);
    // Acceptance has to follow viewing: a contract still at SENT is refused until markViewed has
    // run. A second acceptance is refused as well, which keeps the first name and time.
    refuseUnless(d.body, {"VIEWED"}, "Only a contract the practitioner has read is accepted.");
    Json b = d.body;
    b["status"] = "ACCEPTED";
    b["acceptedAt"] = nowIso();
    b["acceptedByName"] = name;
    b["acceptedIp"] = ip.empty() ? Json() : Json(ip);
    // Keeps the hash of the main document as it stands at acceptance, so it can be shown later
    // which text was accepted. When there is no such file, the field is left out.
    if (auto f = docs.get(org, kContractFiles, fileIdOf(d.id, "MAIN")))
        b["acceptedDocumentSha256"] = f->body.value("sha256", Json());
    b["history"].push_back(event("ACCEPTED", name, "PRACTITIONER"));
    return present(write(docs, org, d, b));
}

// A contract is required only where the organisation's policy says so with a true flag. Without a
// policy record or without the flag the answer is false.
bool contractRequired(CentralDocuments& docs, const std::string& org) {
    auto d = docs.get(org, kPractitionerPolicy, kPolicyId);
    return d && d->body.value("contractRequired", false) == true;
}

// Needs contracts that went through present, because it reads displayStatus. An empty result means
// the condition is met; an empty list of contracts gives the reason.
std::optional<Json> missingContract(const std::vector<Json>& contracts) {
    const std::string day = today();
    for (const auto& c : contracts) {
        const std::string shown = text(c, "displayStatus");
        // EXPIRING counts as in force, since such a contract hasn't ended. An activated contract
        // whose effective date lies ahead doesn't count yet: effective on 2027-04-01, it leaves
        // the practitioner without a contract on 2027-03-31 and satisfies the rule from the next
        // day.
        if ((shown == "ACTIVE" || shown == "EXPIRING") && text(c, "effectiveDate") <= day)
            return std::nullopt;
    }
    return Json{{"code", "NO_ACTIVE_CONTRACT"},
                {"message", "The network requires an active contract with this practitioner."}};
}

} // namespace svc::partners::contracts

VELMORA_SERVICE_MODULE(svc::partners::contracts::PractitionerContractsModule)
