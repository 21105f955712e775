// The practitioner's own network record, as their online page reads and changes it: the
// profile, their credential documents and the contracts sent to them. The rules are the
// practitioners' and the contracts' modules'; this only finds whose record it is.
#include "core/module.h"
#include "core/request.h"
#include "modules/kit/kit_documents.h"
#include "modules/partners/contracts.h"
#include "modules/partners/network_common.h"

#include <algorithm>
#include <cctype>

namespace svc {
namespace {

using namespace network;

// The keys a practitioner keeps themselves; the rest of the record is the administrators'.
constexpr const char* kOwnKeys[] = {
    "phone",     "regulatoryBody", "specialty",        "subspecialty",
    "languages", "qualifications", "currentWorkplaces"};

// The caller's practitioner record: the one their invitation linked to this account, else the
// one of their e-mail address that no other account took.
CentralDocument mine(const Scope& s) {
    // An empty userId still allows the e-mail match below, but the search by account then matches
    // nothing, because its comparison requires a non-empty id.
    const std::string userId = s.caller.userId;
    // A record with no accountId counts as unclaimed. One linked to another account is passed over
    // even when its address matches, so a shared or reassigned address does not open somebody
    // else's record.
    auto ownedBy = [&](const CentralDocument& d) {
        const std::string account = text(d.body, "accountId");
        return account.empty() || account == userId;
    };
    if (!s.caller.email.empty()) {
        CentralQuery q;
        // The address is trimmed and lowercased to the form looked up in emailKey; a raw
        // comparison would miss a record over a capital letter.
        q.where["emailKey"] = lower(trim(s.caller.email));
        for (const auto& d : listAll(s.docs, s.org, kPractitioners, q))
            if (ownedBy(d))
                return d;
    }
    // The address may have changed since the invitation; the store has no filter on the
    // account, so this reads the organisation's practitioners.
    for (const auto& d : listAll(s.docs, s.org, kPractitioners))
        if (!userId.empty() && text(d.body, "accountId") == userId)
            return d;
    // The handlers here reach the record through mine, so an account without one gets this same
    // answer on each route of the module.
    throw HttpError::notFound("No network practitioner record is linked to your account.",
                              "NOT_A_PRACTITIONER");
}

// The page's words for credential types, as the network stores them.
std::string credentialType(const std::string& word) {
    // NATIONAL_ID, for example, is passed on as IDENTIFICATION. A word outside these three goes
    // through unchanged, so the network's own terms work too and an unknown one is left for
    // uploadCredential to judge.
    if (word == "PRACTISING_LICENCE")
        return "ANNUAL_PRACTISING_LICENCE";
    if (word == "NATIONAL_ID")
        return "IDENTIFICATION";
    if (word == "INDEMNITY_INSURANCE")
        return "PROFESSIONAL_INDEMNITY";
    return word;
}

// The record with its eligibility spelled out per document, as the practitioner reads it.
Json profile(const Scope& s, const CentralDocument& d) {
    Json out = practitionerView(s, d);
    // The account link, the creator and the status history are dropped from the answer; the stored
    // record keeps them.
    for (const char* k : {"accountId", "createdBy", "statusHistory"})
        out.erase(k);
    // Indexing adds a null eligibility when the view has none, and the object check then leaves it
    // at null instead of filling it in.
    Json& e = out["eligibility"];
    if (e.is_object()) {
        e["eligible"] = e.value("status", std::string()) == "ELIGIBLE";
        const std::string today = localDate(nowEpochMs());
        Json rows = Json::array();
        for (const auto& c : out["credentials"]) {
            const std::string expiry = text(c, "expiryDate");
            std::string state = text(c, "verificationStatus");
            // Dates compare as YYYY-MM-DD text. The comparison is strict, so a verified document
            // expiring on 2030-03-31 still reads VERIFIED that day and EXPIRED from 2030-04-01.
            // This changes the answer alone; the stored status stays as it was.
            if (state == "VERIFIED" && !expiry.empty() && expiry < today)
                state = "EXPIRED";
            rows.push_back({{"credentialType", c.value("credentialType", Json(nullptr))},
                            {"state", state},
                            {"expiryDate", expiry.empty() ? Json(nullptr) : Json(expiry)}});
        }
        // Replaces whatever list the eligibility carried with these short rows; the full documents
        // remain in the outer credentials.
        e["credentials"] = rows;
    }
    return out;
}

// Copies the permitted keys, passes them through practitionerChanges, merges the result into the
// caller's record and answers with the same view as the GET route.
Json patchProfile(Request& req) {
    const Scope s = sectionScope(req);
    const Json body = req.jsonObject();
    // Keys outside kOwnKeys are dropped without an error, so a body of phone and accountId changes
    // the phone alone. If nothing is left, the request is refused.
    Json own = Json::object();
    for (const char* k : kOwnKeys)
        if (body.contains(k))
            own[k] = body[k];
    if (own.empty())
        throw refused("Send the fields of your profile to change.", "NOTHING_TO_CHANGE");
    const Json changes = practitionerChanges(own);
    CentralDocument d = mine(s);
    Json doc = d.body;
    // The merge starts from the whole stored body, so keys not sent keep their values, the account
    // link included.
    for (const auto& [k, v] : changes.items())
        doc[k] = v;
    doc["updatedAt"] = nowIso();
    // The version read together with the record goes to put, which ties the write to the copy the
    // changes were merged into. Reading the version again here would break that tie.
    return profile(s, put(s.docs, s.org, kPractitioners, d.id, doc, d.version));
}

Json uploadOwn(Request& req) {
    const Scope s = sectionScope(req);
    const CentralDocument d = mine(s);
    kit::MultipartForm form = kit::parseMultipart(req, maxCredentialBytes());
    // The type is rewritten inside the form before uploadCredential sees it, so the upload works
    // with the network's words and not the page's.
    for (auto& [name, value] : form.fields)
        if (name == "credentialType")
            value = credentialType(trim(value));
    return uploadCredential(s, d, form);
}

Response credentialDocument(Request& req) {
    const Scope s = sectionScope(req);
    const CentralDocument d = mine(s);
    auto c = s.docs.get(s.org, kCredentials, req.param("id"));
    // A document that does not exist, belongs to another practitioner or lies in another
    // organisation gets the same answer, so the caller cannot tell these apart. The organisation
    // must match because the file itself is then read through this clinic.
    if (!c || text(c->body, "practitionerId") != d.id || s.org != req.clinic().organizationId)
        throw HttpError::notFound("The document was not found.");
    return kit::documentResponse(req.clinic(), text(c->body, "fileId"));
}

Json contractsOf(Request& req) {
    const Scope s = sectionScope(req);
    const CentralDocument d = mine(s);
    Json rows = Json::array();
    for (auto& c : partners::contracts::ofPractitioner(s.docs, s.org, d.id))
        rows.push_back(std::move(c));
    return {{"data", rows}};
}

// Reading the agreement is what moves a sent contract to VIEWED.
Response contractDocument(Request& req) {
    const Scope s = sectionScope(req);
    const CentralDocument d = mine(s);
    const std::string id = req.param("id");
    // The id comes from the path, so it is first looked for among this practitioner's own
    // contracts; documentOf and markViewed run only once it is found there.
    const auto own = partners::contracts::ofPractitioner(s.docs, s.org, d.id);
    if (std::none_of(own.begin(), own.end(), [&](const Json& c) { return text(c, "id") == id; }))
        throw HttpError::notFound("The contract was not found.");
    auto f = partners::contracts::documentOf(s.docs, s.org, id);
    if (!f)
        throw HttpError::notFound("The contract has no document.");
    // Marked after the bytes were found, so a contract without a document is not recorded as
    // viewed.
    partners::contracts::markViewed(s.docs, s.org, id, d.id);
    return Response::raw(f->bytes, f->contentType);
}

Json acceptContract(Request& req) {
    const Scope s = sectionScope(req);
    const Json body = req.jsonObject();
    const auto it = body.find("declarations");
    // Both values must be the JSON value true: the text "true" or the number 1 does not count. The
    // object check has to come first, because value() throws on anything else.
    const bool declared = it != body.end() && it->is_object() &&
                          it->value("readAndUnderstood", Json(false)) == Json(true) &&
                          it->value("authorisedToAccept", Json(false)) == Json(true);
    if (!declared)
        throw refused("Confirm that you have read and understood the agreement and that you are "
                      "authorised to accept it.",
                      "DECLARATIONS_REQUIRED");
    const CentralDocument d = mine(s);
    std::string name = s.caller.name;
    // The accepting name is the account's, or the record's legalName when the account has none.
    if (name.empty())
        name = text(d.body, "legalName");
    return partners::contracts::accept(s.docs, s.org, req.param("id"), d.id, name, req.remoteAddr);
}

// Binds the routes to the handlers above. None of the routes takes a practitioner id; the record
// follows from who is calling.
class NetworkMeModule : public Module {
public:
    std::string name() const override { return "network-me"; }

    void routes(Router& r, ServiceContext& service) override {
        // The collections of both the network and the contracts are declared here because the
        // handlers read and write both.
        declareCollections(service);
        partners::contracts::declareCollections(Central::of(service).documents());
        const RouteAccess user = RouteAccess::user();
        r.get("/api/network/me", user, [](Request& q) {
            const Scope s = sectionScope(q);
            return Response(profile(s, mine(s)));
        });
        r.patch("/api/network/me", user, [](Request& q) { return Response(patchProfile(q)); });
        r.post("/api/network/me/credentials", user,
               [](Request& q) { return Response(uploadOwn(q), 201); });
        // The body allowance is 65536 bytes above the document limit, leaving room for the
        // multipart boundaries and the other form fields. Without it a document right at the limit
        // would make the body too large.
        r.allowBody("POST", "/api/network/me/credentials", maxCredentialBytes() + 64 * 1024);
        r.get("/api/network/me/credentials/:id/document", user,
              [](Request& q) { return credentialDocument(q); });
        r.get("/api/network/me/contracts", user,
              [](Request& q) { return Response(contractsOf(q)); });
        r.get("/api/network/me/contracts/:id/document", user,
              [](Request& q) { return contractDocument(q); });
        r.post("/api/network/me/contracts/:id/accept", user,
               [](Request& q) { return Response(acceptContract(q)); });
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::NetworkMeModule)
