// The network's switch, its practitioners (profile, eligibility, status moves, invitation to
// an online account) and their credential documents with the review queue.
#include "core/crypto.h"
#include "core/module.h"
#include "core/request.h"
#include "modules/configuration/mail_outbox.h"
#include "modules/kit/kit_documents.h"
#include "modules/partners/licensing.h"
#include "modules/partners/network_common.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>

namespace svc {
namespace {

using namespace network;

// 10,485,760 bytes, the limit given to the form parser; the upload route allows 64 KB more for the
// form's other fields.
constexpr std::size_t kMaxDocumentBytes = 10u * 1024 * 1024;
// The LL keeps products in 64 bits: the 30 days used for the licence warning are 2,592,000,000 ms,
// too many for a 32-bit int.
constexpr long long kDayMs = 24LL * 3600 * 1000;
constexpr long long kInviteMs = 7 * kDayMs;

// Serves to check the list's status filter. A status that moves() can set must also stand here, or
// it could not be filtered by.
const std::vector<std::string>& statuses() {
    static const std::vector<std::string> s = {"DRAFT",        "APPLICATION_SUBMITTED",
                                               "UNDER_REVIEW", "VERIFIED",
                                               "ACTIVE",       "SUSPENDED",
                                               "EXPIRED",      "REJECTED",
                                               "TERMINATED"};
    return s;
}

const std::vector<std::string>& relationships() {
    static const std::vector<std::string> r = {"INTERNAL", "INDEPENDENT_CONTRACTOR",
                                               "PARTNER_FACILITY", "OTHER"};
    return r;
}

// eligibilityOf looks only at the professional registration and the annual practising licence; the
// other types are stored and reviewed without affecting eligibility.
const std::vector<std::string>& credentialTypes() {
    static const std::vector<std::string> t = {
        "PROFESSIONAL_REGISTRATION",  "ANNUAL_PRACTISING_LICENCE",
        "SPECIALIST_REGISTRATION",    "DEGREE",
        "POSTGRADUATE_QUALIFICATION", "IDENTIFICATION",
        "PROFESSIONAL_INDEMNITY",     "OTHER"};
    return t;
}

// The match is exact and case-sensitive, so "active" is not taken for "ACTIVE".
bool oneOf(const std::vector<std::string>& words, const std::string& w) {
    return std::find(words.begin(), words.end(), w) != words.end();
}

// One row of the status machine: the action is allowed when the current status is in `from`, and
// leads to `to`.
struct Move {
    const char* action;
    std::vector<std::string> from;
    const char* to;
    // The request must then carry notes, which end up in the status history.
    bool needsReason;
    // Eligibility is then worked out anew from the credentials at the moment of the move.
    bool needsEligible;
};

// TERMINATED is in no `from` list, so no action leads out of it, while a REJECTED practitioner can
// be submitted again. transition() keeps a pointer to a row, which stays valid because the list is
// static.
const std::vector<Move>& moves() {
    static const std::vector<Move> m = {
        {"SUBMIT", {"DRAFT", "REJECTED"}, "APPLICATION_SUBMITTED", false, false},
        {"START_REVIEW", {"APPLICATION_SUBMITTED"}, "UNDER_REVIEW", false, false},
        {"VERIFY", {"UNDER_REVIEW"}, "VERIFIED", false, false},
        {"ACTIVATE", {"VERIFIED"}, "ACTIVE", false, true},
        {"SUSPEND", {"ACTIVE", "VERIFIED"}, "SUSPENDED", true, false},
        {"REINSTATE", {"SUSPENDED", "EXPIRED"}, "ACTIVE", false, true},
        {"REJECT", {"APPLICATION_SUBMITTED", "UNDER_REVIEW"}, "REJECTED", true, false},
        {"TERMINATE", {"ACTIVE", "VERIFIED", "SUSPENDED", "EXPIRED"}, "TERMINATED", true, false}};
    return m;
}

bool plausibleEmail(const std::string& e) {
    const auto at = e.find('@');
    if (at == std::string::npos || at == 0 || at + 1 >= e.size() || e.size() > 254)
        return false;
    if (e.find('@', at + 1) != std::string::npos || e.find('.', at) == std::string::npos)
        return false;
    // Blanks and control characters are refused. The unsigned char matters: where char is signed,
    // bytes above 0x7F would be negative and be refused as if they were control characters.
    return std::none_of(e.begin(), e.end(), [](unsigned char c) { return c <= ' ' || c == 0x7F; });
}

// Turns an address into a document id of fixed length. The caller must pass the lower-cased
// address, or two spellings would get two ids and the uniqueness check in createPractitioner would
// not see the clash.
std::string emailDocId(const std::string& emailKey) {
    return crypto::toHex(crypto::sha256(emailKey));
}

// ---- The switch ----

Json switchState(const Scope& s) {
    auto doc = s.docs.get(s.org, kSettings, "network");
    // The network is off unless the stored value is exactly true, so a missing document or a value
    // of another type reads as off.
    return {{"enabled", doc && doc->body.value("enabled", Json(false)) == Json(true)},
            {"canChange", allowed(s.caller.role, Need::Switch)}};
}

Json setSwitch(Request& req) {
    Scope s = scope(req, Need::Switch);
    const Json body = req.jsonObject();
    if (!body.contains("enabled") || !body["enabled"].is_boolean())
        throw refused("Say whether the network is on (enabled: true or false).", "INVALID_FIELD");
    // Read first for its version; 0 is passed when the switch was never set. The body is replaced
    // whole, so only the latest change and who made it are kept here.
    auto doc = s.docs.get(s.org, kSettings, "network");
    put(s.docs, s.org, kSettings, "network",
        {{"enabled", body["enabled"]},
         {"changedAt", nowIso()},
         {"changedBy", s.caller.userId},
         {"changedByName", s.caller.name}},
        doc ? doc->version : 0);
    return switchState(s);
}

// ---- Practitioners ----

// The profile keys of a create or PATCH body, checked; other keys are the service's own.
Json profileOf(const Json& body, bool creating) {
    // Only keys present in the body reach the result, so a PATCH leaves the rest of the profile
    // alone. The e-mail address is not among them: its uniqueness document is made from it at
    // creation and would no longer match.
    Json out = Json::object();
    if (body.contains("legalName") || creating)
        out["legalName"] = requiredText(body, "legalName", "Enter the practitioner's legal name.");
    for (const char* key : {"phone", "specialty", "subspecialty", "registrationNumber",
                            "regulatoryBody", "qualifications", "currentWorkplaces"}) {
        if (!body.contains(key))
            continue;
        // A blank text clears the field: "  " is stored as null, not as an empty string.
        const std::string v = trim(textField(body, key).value_or(""));
        out[key] = v.empty() ? Json(nullptr) : Json(v);
    }
    if (body.contains("telemedicineEnabled")) {
        if (!body["telemedicineEnabled"].is_boolean())
            throw refused("Telemedicine is on or off (true or false).", "INVALID_FIELD");
        out["telemedicineEnabled"] = body["telemedicineEnabled"];
    }
    if (body.contains("languages")) {
        Json list = Json::array();
        const Json& v = body["languages"];
        // Null is accepted and gives an empty list. Entries are trimmed and blank ones dropped, so
        // [" English ", ""] becomes ["English"].
        if (!v.is_null() && !v.is_array())
            throw refused("Languages are a list of texts.", "INVALID_FIELD");
        if (v.is_array())
            for (const auto& item : v) {
                if (!item.is_string())
                    throw refused("Languages are a list of texts.", "INVALID_FIELD");
                const std::string t = trim(item.get<std::string>());
                if (!t.empty())
                    list.push_back(t);
            }
        out["languages"] = list;
    }
    if (body.contains("consultationFee")) {
        const Json& v = body["consultationFee"];
        if (v.is_null()) {
            out["consultationFee"] = nullptr;
        } else {
            // The fee may come as a number or in another form that amountOf can read; a value it
            // cannot read is refused just like a negative one.
            const auto fee = v.is_number() ? std::optional<double>(v.get<double>()) : amountOf(v);
            if (!fee || *fee < 0)
                throw refused("The consultation fee is a number of 0 or more.", "INVALID_FIELD");
            // A number is kept as it was sent, so 50 stays an integer instead of turning into
            // 50.0.
            out["consultationFee"] = v.is_number() ? v : Json(*fee);
        }
    }
    if (body.contains("employmentRelationship") || creating) {
        // On creation a missing or blank value takes the default below. In a PATCH a blank one
        // fails the check against the list, so the relationship can be changed but not cleared.
        std::string rel = trim(textField(body, "employmentRelationship").value_or(""));
        if (rel.empty() && creating)
            rel = "INDEPENDENT_CONTRACTOR";
        if (!oneOf(relationships(), rel))
            throw refused("Choose the employment relationship.", "INVALID_FIELD");
        out["employmentRelationship"] = rel;
    }
    return out;
}

// One query counts for all practitioners at once, so the list needs no query per row. A
// practitioner with nothing pending has no entry, which callers must read as 0.
std::map<std::string, int> pendingCounts(const Scope& s) {
    CentralQuery q;
    q.where["verificationStatus"] = "PENDING";
    std::map<std::string, int> counts;
    for (const auto& c : listAll(s.docs, s.org, kCredentials, q))
        ++counts[text(c.body, "practitionerId")];
    return counts;
}

std::vector<CentralDocument> credentialsOf(const Scope& s, const std::string& practitionerId) {
    CentralQuery q;
    q.where["practitionerId"] = practitionerId;
    auto list = listAll(s.docs, s.org, kCredentials, q);
    // Oldest upload first; the ISO times compare correctly as text.
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return text(a.body, "uploadedAt") < text(b.body, "uploadedAt");
    });
    return list;
}

Json credentialView(const CentralDocument& d) {
    Json out = withId(d);
    // The file's id stays inside the service; clients fetch the file through the credential's own
    // id, which document() resolves within the caller's organisation.
    out.erase("fileId");
    return out;
}

// INVITATION_EXPIRED is worked out on reading and not written back: the stored status remains
// INVITED after the date has passed. Code that needs the current state must ask here instead of
// reading the field.
std::string accountStatusOf(const Json& p) {
    std::string status = text(p, "accountStatus");
    if (status.empty())
        status = "NONE";
    if (status == "INVITED") {
        const auto until = parseIso(text(p, "inviteExpiresAt"));
        // An expiry that cannot be parsed leaves the status at INVITED.
        if (until && *until < nowEpochMs())
            status = "INVITATION_EXPIRED";
    }
    return status;
}

// Eligible: a verified professional registration and a verified practising licence that has
// not expired; a warning when that licence ends within 30 days. A document without an expiry
// date does not expire.
Json eligibilityOf(const std::vector<CentralDocument>& creds, Json* licence) {
    // Dates are compared as YYYY-MM-DD text, which orders them as dates. Both limits are taken as
    // local days, not as moments in time.
    const std::string today = localDate(nowEpochMs());
    const std::string soon = localDate(nowEpochMs() + 30 * kDayMs);
    bool registration = false;
    const Json* best = nullptr;
    for (const auto& c : creds) {
        const Json& b = c.body;
        if (text(b, "verificationStatus") != "VERIFIED")
            continue;
        const std::string expiry = text(b, "expiryDate");
        // The last day still counts: on 2025-03-10 a document expiring that day is used and one
        // that expired on 2025-03-09 is skipped. This holds for registrations as well as licences.
        if (!expiry.empty() && expiry < today)
            continue;
        const std::string type = text(b, "credentialType");
        if (type == "PROFESSIONAL_REGISTRATION")
            registration = true;
        if (type == "ANNUAL_PRACTISING_LICENCE") {
            const std::string bestExpiry = best ? text(*best, "expiryDate") : std::string();
            // Keeps the licence that lasts longest. One without an expiry date beats a dated one
            // and is not replaced afterwards: 2025-06-30, then 2026-06-30, then no date, then
            // 2027-06-30 ends with the undated one.
            if (!best || (!bestExpiry.empty() && (expiry.empty() || expiry > bestExpiry)))
                best = &b;
        }
    }
    Json reasons = Json::array(), warnings = Json::array();
    if (!registration)
        reasons.push_back({{"code", "NO_VERIFIED_REGISTRATION"},
                           {"message", "No verified professional registration."}});
    if (!best)
        reasons.push_back({{"code", "NO_VALID_LICENCE"},
                           {"message", "No verified practising licence that is still valid."}});
    if (best) {
        const std::string expiry = text(*best, "expiryDate");
        // On 2025-03-10 the limit is 2025-04-09, that day included. A warning does not change the
        // status, which depends on the reasons alone.
        if (!expiry.empty() && expiry <= soon)
            warnings.push_back({{"code", "LICENCE_EXPIRING"},
                                {"message", "The practising licence expires on " + expiry + "."}});
        // `best` points into the caller's list, so the licence is copied out. Without a valid
        // licence the caller's value stays as it was.
        if (licence)
            *licence = *best;
    }
    return {{"status", reasons.empty() ? "ELIGIBLE" : "INELIGIBLE"},
            {"reasons", reasons},
            {"warnings", warnings}};
}

// Holds the one condition that setEligibilityCondition installs. Until then it is empty and the
// credential rule decides alone. Being created on first use, it does not depend on the order in
// which modules start.
EligibilityCondition& condition() {
    static EligibilityCondition c;
    return c;
}

// The credential rule with the other module's condition added.
Json eligibilityWith(const Scope& s, const std::string& id, Json e) {
    // The condition can only add a reason against the practitioner; it cannot make an ineligible
    // one eligible.
    if (condition())
        if (auto reason = condition()(s.docs, s.org, id)) {
            // The reason needs a "message" like those of eligibilityOf, because transition()
            // strings the messages together for its refusal.
            e["reasons"].push_back(*reason);
            e["status"] = "INELIGIBLE";
        }
    return e;
}

// The pending count comes from the caller, as it lives in another collection. Missing fields get a
// default, so each row has the same keys.
Json practitionerRow(const CentralDocument& d, int pending) {
    const Json& b = d.body;
    return {{"id", d.id},
            {"legalName", b.value("legalName", Json(""))},
            {"email", b.value("email", Json(""))},
            {"phone", b.value("phone", Json(nullptr))},
            {"specialty", b.value("specialty", Json(nullptr))},
            {"employmentRelationship", b.value("employmentRelationship", Json(nullptr))},
            {"networkStatus", b.value("networkStatus", Json("DRAFT"))},
            {"accountStatus", accountStatusOf(b)},
            {"pendingCredentials", pending},
            {"createdAt", b.value("createdAt", Json(nullptr))}};
}

Json practitionerDetail(const Scope& s, const CentralDocument& d) {
    // Read once and used for the eligibility, the pending count and the list, so the three agree
    // within one answer.
    const auto creds = credentialsOf(s, d.id);
    Json licence;
    Json out = withId(d);
    out.erase("emailKey");
    out["accountStatus"] = accountStatusOf(d.body);
    out["eligibility"] = eligibilityWith(s, d.id, eligibilityOf(creds, &licence));
    // Number and expiry come from the licence that eligibilityOf chose, so both are null when the
    // only licence on file is expired, rejected or still pending.
    out["licenceNumber"] =
        licence.is_object() ? licence.value("credentialNumber", Json(nullptr)) : Json(nullptr);
    out["licenceExpiryDate"] =
        licence.is_object() ? licence.value("expiryDate", Json(nullptr)) : Json(nullptr);
    int pending = 0;
    Json list = Json::array();
    for (const auto& c : creds) {
        pending += text(c.body, "verificationStatus") == "PENDING";
        list.push_back(credentialView(c));
    }
    out["credentials"] = list;
    out["pendingCredentials"] = pending;
    return out;
}

CentralDocument requirePractitioner(const Scope& s, const std::string& id) {
    return require(s.docs, s.org, kPractitioners, id, "The practitioner was not found.");
}

Json listPractitioners(Request& req) {
    Scope s = scope(req, Need::Read);
    CentralQuery q;
    const std::string status = trim(req.queryValue("status").value_or(""));
    if (!status.empty()) {
        if (!oneOf(statuses(), status))
            throw refused("The status is not a practitioner status.", "INVALID_FILTER");
        q.where["networkStatus"] = status;
    }
    q.search = trim(req.queryValue("q").value_or(""));
    const std::string pendingOnly = trim(req.queryValue("pendingCredentials").value_or(""));
    if (!pendingOnly.empty() && pendingOnly != "true" && pendingOnly != "false")
        throw refused("pendingCredentials is true or false.", "INVALID_FILTER");
    // Status and search are left to the query, while the pending filter has to wait for the counts
    // from the credentials and is applied row by row below.
    auto list = listAll(s.docs, s.org, kPractitioners, q);
    const auto pending = pendingCounts(s);
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        const std::string x = lower(text(a.body, "legalName")),
                          y = lower(text(b.body, "legalName"));
        // The id breaks ties, so people of the same name keep their order between requests.
        return x != y ? x < y : a.id < b.id;
    });
    Json rows = Json::array();
    for (const auto& d : list) {
        auto it = pending.find(d.id);
        const int n = it == pending.end() ? 0 : it->second;
        // Only "true" filters; "false" is accepted and lists everyone, as does leaving it out.
        if (pendingOnly == "true" && n == 0)
            continue;
        rows.push_back(practitionerRow(d, n));
    }
    return {{"data", rows}, {"total", rows.size()}};
}

// Writes two documents in one batch, the practitioner and a document named after the e-mail
// address, so that neither exists without the other.
Json createPractitioner(Request& req) {
    Scope s = scope(req, Need::Read);
    const Json body = req.jsonObject();
    Json doc = profileOf(body, true);
    const std::string email = trim(textField(body, "email").value_or(""));
    if (!plausibleEmail(email))
        throw refused("Enter the practitioner's e-mail address.", "INVALID_EMAIL");
    const std::string key = lower(email);
    const std::string id = crypto::uuid();
    const std::string now = nowIso();
    Json stored = {{"id", id},        {"legalName", doc["legalName"]}, {"email", email},
                   {"emailKey", key}, {"networkStatus", "DRAFT"},      {"accountStatus", "NONE"}};
    for (const auto& [k, v] : doc.items())
        stored[k] = v;
    // These two are stored as null when they were not given, so a new practitioner has the keys
    // from the start.
    for (const char* k : {"phone", "specialty"})
        if (!stored.contains(k))
            stored[k] = nullptr;
    stored["statusHistory"] = Json::array();
    stored["createdAt"] = now;
    stored["createdBy"] = s.caller.userId;
    CentralChange p, e;
    p.collection = kPractitioners;
    p.id = id;
    p.body = stored;
    p.expectedVersion = 0;
    // The e-mail's own document makes it unique even when two computers add at once.
    e.collection = kPractitionerEmails;
    e.id = emailDocId(key);
    e.body = {{"practitionerId", id}};
    e.expectedVersion = 0;
    try {
        // The practitioner must stay first in the batch, because the first document written is
        // taken as the one to show.
        auto written = s.docs.apply(s.org, {p, e});
        return practitionerDetail(s, written.front());
    } catch (const HttpError& err) {
        // The practitioner's id is freshly drawn, so a conflict is put down to the e-mail
        // document; other errors pass through unchanged.
        if (err.status == 409)
            throw HttpError::conflict("A practitioner with this e-mail address is already in the "
                                      "network.",
                                      "EMAIL_TAKEN");
        throw;
    }
}

Json patchPractitioner(Request& req) {
    Scope s = scope(req, Need::Read);
    const Json body = req.jsonObject();
    CentralDocument d = requirePractitioner(s, req.param("id"));
    Json doc = d.body;
    const Json profile = profileOf(body, false);
    // Laid over the stored body, so status, history and account fields survive the edit.
    for (const auto& [k, v] : profile.items())
        doc[k] = v;
    doc["updatedAt"] = nowIso();
    // Written over the version read above, so a change made meanwhile is not lost without notice.
    return practitionerDetail(s, put(s.docs, s.org, kPractitioners, d.id, doc, d.version));
}

// Moves a practitioner one step along moves(). The checks run from cheap to costly: the action,
// the current status, the reason and last the eligibility, which has to read the credentials.
Json transition(Request& req) {
    Scope s = scope(req, Need::Read);
    const Json body = req.jsonObject();
    const std::string action = trim(textField(body, "action").value_or(""));
    const std::string notes = trim(textField(body, "notes").value_or(""));
    const Move* move = nullptr;
    for (const auto& m : moves())
        if (action == m.action)
            move = &m;
    if (!move)
        throw refused("Choose a status action.", "INVALID_ACTION");
    CentralDocument d = requirePractitioner(s, req.param("id"));
    const std::string from = text(d.body, "networkStatus");
    // SUSPEND, for example, starts from ACTIVE or VERIFIED, so for a DRAFT practitioner it is
    // refused and nothing is written.
    if (!oneOf(move->from, from))
        throw wrongStep("A practitioner who is " + lower(from) + " cannot be moved this way.",
                        "INVALID_TRANSITION");
    if (move->needsReason && notes.empty())
        throw refused("Give a reason for this action.", "REASON_REQUIRED");
    if (move->needsEligible) {
        // No licence details are needed here, hence the null pointer. ACTIVATE and REINSTATE both
        // pass this way, so a licence that ran out during a suspension blocks the return.
        const Json e = eligibilityWith(s, d.id, eligibilityOf(credentialsOf(s, d.id), nullptr));
        if (e["status"] != "ELIGIBLE") {
            std::string why;
            for (const auto& r : e["reasons"])
                why.append(" ").append(text(r, "message"));
            throw wrongStep("The practitioner is not eligible yet:" + why, "NOT_ELIGIBLE");
        }
    }
    Json doc = d.body;
    doc["networkStatus"] = move->to;
    doc["updatedAt"] = nowIso();
    // A body without a usable history gets an empty one, since push_back needs an array.
    if (!doc.contains("statusHistory") || !doc["statusHistory"].is_array())
        doc["statusHistory"] = Json::array();
    // Entries are only appended, and the name is copied in, so the history can be read without
    // looking up the user.
    doc["statusHistory"].push_back({{"action", action},
                                    {"fromStatus", from},
                                    {"toStatus", move->to},
                                    {"notes", notes.empty() ? Json(nullptr) : Json(notes)},
                                    {"at", nowIso()},
                                    {"byName", s.caller.name}});
    return practitionerDetail(s, put(s.docs, s.org, kPractitioners, d.id, doc, d.version));
}

// ---- Invitation ----

std::string outboxStatus(ClinicContext& clinic, const std::string& id) {
    // Gives an empty text when the row is not there, which differs from QUEUED and so ends the
    // waiting loop in invite().
    return clinic.db.read([&](Conn& c) {
        auto row = c.one("SELECT status FROM mail_outbox WHERE id = ?", {id});
        return row ? row->text(0) : std::string();
    });
}

// Prepares the account, the new invitation and the practitioner's changed state, stores them
// together with the queued mail, and then waits briefly for the sending. It can be repeated: each
// call replaces the invitation that was open before.
Json invite(Request& req) {
    Scope s = scope(req, Need::Read);
    ClinicContext& clinic = req.clinic();
    Central& central = Central::of(*req.service);
    CentralDocument d = requirePractitioner(s, req.param("id"));
    const std::string email = text(d.body, "email");
    // Only a working account stops the invitation; one that is still open or has expired may be
    // sent again.
    if (accountStatusOf(d.body) == "ACTIVE")
        throw wrongStep("The practitioner already has an online account.", "ALREADY_ACTIVE");
    const std::string accountId =
        invitedAccount(central, email, text(d.body, "legalName"), "NETWORK_PRACTITIONER", s.org,
                       text(d.body, "accountId"))
            .id;
    // The code itself goes only into the mail text. The invitation document keeps its SHA-256, so
    // the code cannot be read back from there.
    const std::string ticket = crypto::randomToken(32);
    const std::string expiresAt = isoFromEpochMs(nowEpochMs() + kInviteMs);
    std::vector<CentralChange> changes;
    CentralQuery open;
    open.where["practitionerId"] = d.id;
    for (const auto& old : listAll(s.docs, s.org, kInvites, open)) {
        // Open invitations are marked REPLACED in the same batch that adds the new one, so that
        // only the latest code remains open. Those with another status keep it as a record.
        if (text(old.body, "status") != "OPEN")
            continue;
        Json b = old.body;
        b["status"] = "REPLACED";
        changes.push_back({CentralChange::Kind::Put, kInvites, old.id, b, old.version});
    }
    changes.push_back({CentralChange::Kind::Put,
                       kInvites,
                       "",
                       {{"practitionerId", d.id},
                        {"accountId", accountId},
                        {"ticketHash", crypto::toHex(crypto::sha256(ticket))},
                        {"status", "OPEN"},
                        {"expiresAt", expiresAt},
                        {"createdAt", nowIso()},
                        {"createdBy", s.caller.userId}},
                       0});
    Json doc = d.body;
    doc["accountStatus"] = "INVITED";
    doc["accountId"] = accountId;
    doc["invitedAt"] = nowIso();
    doc["inviteExpiresAt"] = expiresAt;
    // In the batch with the invitation, so the practitioner is not shown as INVITED without one.
    // The version read makes the batch depend on nobody having changed the practitioner since.
    changes.push_back({CentralChange::Kind::Put, kPractitioners, d.id, doc, d.version});

    const bool configured = mail::configured(clinic);
    std::string outboxId;
    // The central write comes last, so if queueing the mail throws, no invitation is stored
    // either.
    clinic.db.write([&](Tx& tx) {
        if (configured) {
            const std::string text =
                "Dear " + doc.value("legalName", std::string()) +
                ",\r\n\r\nYou are invited to join the healthcare network with an online "
                "account.\r\nYour invitation code: " +
                ticket + "\r\nIt can be used once, until " + expiresAt.substr(0, 10) + ".\r\n";
            outboxId = mail::queueMessage(clinic, tx, email,
                                          "Your invitation to the healthcare network", text);
        }
        // The mail leaves only if the invitation was stored.
        s.docs.apply(s.org, changes);
    });
    Json out = {{"accountStatus", "INVITED"}, {"expiresAt", expiresAt}};
    // The invitation stands, but its code reached nobody and only the hash is left, so sending
    // later means making a new one.
    if (!configured) {
        out["emailStatus"] = "NOT_CONFIGURED";
        out["message"] = "The invitation was made, but the clinic has no mail server set up: set "
                         "one up in the e-mail settings and send the invitation again.";
        return out;
    }
    // The outbox sends on its own thread; wait a little so a quick send is reported as sent.
    std::string status;
    // At most 30 rounds of 100 ms, so the request is held for about 3 seconds. A status other than
    // QUEUED ends the wait early.
    for (int i = 0; i < 30; ++i) {
        status = outboxStatus(clinic, outboxId);
        if (status != "QUEUED")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (status == "SENT") {
        out["emailStatus"] = "SENT";
        out["message"] = "The invitation was e-mailed to " + email + ".";
    } else {
        out["emailStatus"] = "QUEUED";
        out["message"] = "The invitation is waiting in the clinic's outbox and will be e-mailed "
                         "as soon as the mail server takes it.";
    }
    return out;
}

// ---- Credentials ----

Json storeCredential(const Scope& s, const CentralDocument& p, const kit::MultipartForm& form);

// The practitioner is looked up before the form is parsed, so an unknown id is refused without
// working through the document.
Json upload(Request& req) {
    Scope s = scope(req, Need::Read);
    CentralDocument p = requirePractitioner(s, req.param("id"));
    return storeCredential(s, p, kit::parseMultipart(req, kMaxDocumentBytes));
}

// Used by the upload route here and, through uploadCredential, by other modules, so the checks on
// type, file and dates belong here and not in the route.
Json storeCredential(const Scope& s, const CentralDocument& p, const kit::MultipartForm& form) {
    ClinicContext& clinic = s.req.clinic();
    // The bytes go into this clinic's own file store while the credential goes to the
    // organisation's central documents, so the two must belong together. document() makes the
    // matching check when reading.
    if (s.org != clinic.organizationId)
        throw HttpError::forbidden("Documents are uploaded by the practitioner's own clinic.");
    const std::string type = form.field("credentialType");
    if (!oneOf(credentialTypes(), type))
        throw refused("Choose the credential type.", "INVALID_FIELD");
    if (!form.file || form.file->bytes.empty())
        throw refused("Choose the document to upload.", "MISSING_FILE");
    // The type is found from the bytes, not from the file name or what the client declares, and is
    // the one stored for serving the file.
    const auto contentType = kit::documentType(form.file->bytes);
    if (!contentType)
        throw HttpError(415, "UNSUPPORTED_TYPE", "Upload a PDF, JPEG, PNG or WebP file.");
    const std::string issued = form.field("issuedDate"), expiry = form.field("expiryDate");
    for (const auto* d : {&issued, &expiry})
        if (!d->empty() && !isDate(*d))
            throw refused("Dates are written as YYYY-MM-DD.", "INVALID_DATE");
    // Both texts have passed isDate by now, so comparing them as text is comparing dates. The same
    // day for both is allowed, and with either one missing there is nothing to compare.
    if (!issued.empty() && !expiry.empty() && expiry < issued)
        throw refused("The expiry date cannot be before the issue date.", "INVALID_DATE");
    auto optional = [](const std::string& v) { return v.empty() ? Json(nullptr) : Json(v); };
    // The file is put first because the document needs its id. Both steps run inside the clinic's
    // transaction, so an exception from the central write leaves it before the file is committed.
    return clinic.db.write([&](Tx& tx) {
        const std::string fileId = clinic.putFile(tx, form.file->fileName, *contentType,
                                                  form.file->bytes, {{"practitionerId", p.id}});
        Json doc = {{"organizationId", s.org},
                    {"practitionerId", p.id},
                    {"practitionerName", p.body.value("legalName", Json(""))},
                    {"credentialType", type},
                    {"credentialNumber", optional(form.field("credentialNumber"))},
                    {"issuingAuthority", optional(form.field("issuingAuthority"))},
                    {"issuedDate", optional(issued)},
                    {"expiryDate", optional(expiry)},
                    {"verificationStatus", "PENDING"},
                    {"verificationNotes", nullptr},
                    {"fileId", fileId},
                    {"fileName", form.file->fileName},
                    {"contentType", *contentType},
                    {"size", form.file->bytes.size()},
                    {"uploadedAt", nowIso()},
                    {"uploadedBy", s.caller.userId}};
        // A fresh id with version 0 means a new credential. Uploads and decisions both go through
        // putCredential, and a new way of writing credentials should do the same.
        return credentialView(
            partners::licensing::putCredential(s.docs, s.org, crypto::uuid(), doc, 0));
    });
}

Json queue(Request& req) {
    Scope s = scope(req, Need::Read);
    CentralQuery q;
    const std::string status = trim(req.queryValue("status").value_or(""));
    if (!status.empty()) {
        if (status != "PENDING" && status != "VERIFIED" && status != "REJECTED")
            throw refused("The status is PENDING, VERIFIED or REJECTED.", "INVALID_FILTER");
        q.where["verificationStatus"] = status;
    }
    const std::string who = trim(req.queryValue("practitionerId").value_or(""));
    if (!who.empty())
        q.where["practitionerId"] = who;
    auto list = listAll(s.docs, s.org, kCredentials, q);
    // Oldest first, so those who have waited longest are at the top.
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return text(a.body, "uploadedAt") < text(b.body, "uploadedAt");
    });
    std::map<std::string, std::string> names;
    for (const auto& p : listAll(s.docs, s.org, kPractitioners))
        names[p.id] = text(p.body, "legalName");
    Json rows = Json::array();
    for (const auto& c : list) {
        Json row = credentialView(c);
        // The practitioner's present name replaces the one copied at upload, which may be
        // outdated. If the practitioner is not found, the copy is shown.
        if (auto it = names.find(text(c.body, "practitionerId")); it != names.end())
            row["practitionerName"] = it->second;
        rows.push_back(row);
    }
    return {{"data", rows}, {"total", rows.size()}};
}

// Settles a pending credential either way; a rejection must say why, while notes on a verification
// are optional.
Json decide(Request& req, bool verify) {
    Scope s = scope(req, Need::Read);
    const Json body = req.jsonObject();
    const std::string notes = trim(textField(body, "notes").value_or(""));
    if (!verify && notes.empty())
        throw refused("Say why the credential is rejected.", "REASON_REQUIRED");
    CentralDocument c =
        require(s.docs, s.org, kCredentials, req.param("id"), "The credential was not found.");
    // A decision is final for this document: changing it takes a new upload, which starts as
    // PENDING again.
    if (text(c.body, "verificationStatus") != "PENDING")
        throw wrongStep("This credential was already " + lower(text(c.body, "verificationStatus")) +
                            ".",
                        "ALREADY_DECIDED");
    Json doc = c.body;
    doc["verificationStatus"] = verify ? "VERIFIED" : "REJECTED";
    doc["verificationNotes"] = notes.empty() ? Json(nullptr) : Json(notes);
    doc["decidedAt"] = nowIso();
    doc["decidedBy"] = s.caller.userId;
    doc["decidedByName"] = s.caller.name;
    try {
        return credentialView(
            partners::licensing::putCredential(s.docs, s.org, c.id, doc, c.version));
    } catch (const HttpError& e) {
        // Two reviewers may both read PENDING; the first write raises the version, the second then
        // fails with 409, which is reported as already decided instead of as a bare conflict.
        if (e.status == 409)
            throw wrongStep("This credential was decided meanwhile.", "ALREADY_DECIDED");
        throw;
    }
}

Response document(Request& req) {
    Scope s = scope(req, Need::Read);
    CentralDocument c =
        require(s.docs, s.org, kCredentials, req.param("id"), "The credential was not found.");
    // The file lies in the store of the clinic that uploaded it, so for another organisation there
    // is nothing to serve here, and the answer is the same as for a missing document.
    if (s.org != req.clinic().organizationId)
        throw HttpError::notFound("The document was not found.");
    return kit::documentResponse(req.clinic(), text(c.body, "fileId"));
}

// Binds the functions above to their paths. The handlers hold no state of their own: each works
// out its scope from the request and answers from the central documents.
class NetworkPractitionersModule : public Module {
public:
    std::string name() const override { return "network-practitioners"; }

    void routes(Router& r, ServiceContext& service) override {
        // Declares the collections before the first route that reads them is registered.
        declareCollections(service);
        const RouteAccess user = RouteAccess::user();
        r.get("/api/network/status", user,
              [](Request& q) { return Response(switchState(scope(q, Need::Read))); });
        r.put("/api/network/flag", user, [](Request& q) { return Response(setSwitch(q)); });
        r.get("/api/network/practitioners", user,
              [](Request& q) { return Response(listPractitioners(q)); });
        r.post("/api/network/practitioners", user,
               [](Request& q) { return Response(createPractitioner(q), 201); });
        r.get("/api/network/practitioners/:id", user, [](Request& q) {
            Scope s = scope(q, Need::Read);
            return Response(practitionerDetail(s, requirePractitioner(s, q.param("id"))));
        });
        r.patch("/api/network/practitioners/:id", user,
                [](Request& q) { return Response(patchPractitioner(q)); });
        r.post("/api/network/practitioners/:id/transition", user,
               [](Request& q) { return Response(transition(q)); });
        r.post("/api/network/practitioners/:id/invite", user,
               [](Request& q) { return Response(invite(q)); });
        r.post("/api/network/practitioners/:id/credentials", user,
               [](Request& q) { return Response(upload(q), 201); });
        // The form around a document of at most 10 MB.
        r.allowBody("POST", "/api/network/practitioners/:id/credentials",
                    kMaxDocumentBytes + 64 * 1024);
        r.get("/api/network/credentials", user, [](Request& q) { return Response(queue(q)); });
        // Verify and reject are one function with a flag, so both follow the same rules on pending
        // state and conflicts.
        r.post("/api/network/credentials/:id/verify", user,
               [](Request& q) { return Response(decide(q, true)); });
        r.post("/api/network/credentials/:id/reject", user,
               [](Request& q) { return Response(decide(q, false)); });
        // Returns the file's own response, not JSON like its neighbours.
        r.get("/api/network/credentials/:id/document", user,
              [](Request& q) { return document(q); });
    }
};

} // namespace

namespace network {

// Lets other modules check profile edits by the same rules as PATCH: nothing is filled in by
// default and unknown keys are dropped.
Json practitionerChanges(const Json& body) {
    return profileOf(body, false);
}

Json practitionerView(const Scope& s, const CentralDocument& practitioner) {
    return practitionerDetail(s, practitioner);
}

// The form arrives already parsed, so the size limit is the caller's to apply, with
// maxCredentialBytes as the figure to use.
Json uploadCredential(const Scope& s, const CentralDocument& practitioner,
                      const kit::MultipartForm& form) {
    return storeCredential(s, practitioner, form);
}

std::size_t maxCredentialBytes() {
    return kMaxDocumentBytes;
}

// The credential rule alone: the installed condition is not asked, because there is no scope or
// practitioner id to ask it with.
Json credentialEligibility(const std::vector<CentralDocument>& credentials) {
    return eligibilityOf(credentials, nullptr);
}

// There is room for one condition, so a second call replaces the first.
void setEligibilityCondition(EligibilityCondition c) {
    condition() = std::move(c);
}

} // namespace network
} // namespace svc

VELMORA_SERVICE_MODULE(svc::NetworkPractitionersModule)
