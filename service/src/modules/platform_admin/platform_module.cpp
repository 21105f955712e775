// The platform's console over the central system: its hospitals (the central organisations),
// their first administrators, the document reviews across hospitals, the platform's own
// operators, the hospitals' role defaults, and the platform's lists (practices, enquiries,
// search summary, launch switches). Every route is for the platform's roles only.
#include "modules/platform_admin/platform_admin.h"

#include "access/central.h"
#include "access/role_groups.h"
#include "access/roles_matrix.h"
#include "access/step_up.h"
#include "core/crypto.h"
#include "core/log.h"
#include "core/module.h"
#include "core/numbers.h"
#include "core/records.h"
#include "core/request.h"
#include "modules/configuration/mail_outbox.h"
#include "modules/partners/partners.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <set>

namespace svc::platform {
namespace {

// The six names from here to kSwitches are collections of the central document store, and routes()
// declares each of them. They are keys of stored data: under a changed name, reads no longer reach
// the documents written before.
constexpr const char* kHospitals = "platform_hospitals";
constexpr const char* kAudit = "platform_audit";
constexpr const char* kRoleDefaults = "platform_role_defaults";
constexpr const char* kPractices = "platform_practices";
constexpr const char* kEnquiries = "platform_enquiries";
constexpr const char* kSwitches = "platform_launch_switches";
// The search console's connection, as the marketplace keeps it.
constexpr const char* kSearchConsole = "market_settings";

// Tests only: a move fails after the accounts moved, to show that nothing stays half-moved.
std::atomic<bool> failMoveHalfway{false};

void requirePlatform(const Request& q) {
    if (!groups::isPlatformRole(q.user().role))
        throw HttpError::forbidden("Only the platform's operators can do this.");
}

// The wider check runs first, so someone from a hospital is told that the route is for the
// platform's operators, while a support operator is told that it needs the Super Admin.
void requireSuper(const Request& q) {
    requirePlatform(q);
    if (q.user().role != "PLATFORM_SUPER_ADMIN")
        throw HttpError::forbidden("Only the Platform Super Admin can do this.");
}

// Handlers get their Central here, so that requireOnline() runs before their first central read or
// write. noteClinic differs on purpose: it tests online() itself and returns quietly, because it
// has no request to answer.
Central& online(const Request& q) {
    Central& central = Central::of(*q.service);
    central.requireOnline();
    return central;
}

// Every document of a collection as the platform sees it (all organisations).
std::vector<CentralDocument> all(CentralDocuments& docs, const std::string& collection,
                                 const std::string& scope = {}) {
    // Reads in pages of 500 and carries each page's next marker into the following query until the
    // marker comes back empty. With 1,200 documents that makes three reads of 500, 500 and 200.
    // The whole collection ends up in memory, so this suits the platform's short lists better than
    // records that grow without bound.
    std::vector<CentralDocument> out;
    CentralQuery query;
    query.limit = 500;
    for (;;) {
        CentralPage page = docs.list(scope, collection, query);
        for (auto& d : page.items)
            out.push_back(std::move(d));
        if (page.next.empty())
            return out;
        query.after = page.next;
    }
}

Json dataOf(const std::vector<CentralDocument>& docs) {
    Json data = Json::array();
    for (const auto& d : docs) {
        Json row = d.body;
        // The document's id is written over whatever the body holds under "id", so the id in a row
        // is the one that the routes taking an :id can look up.
        row["id"] = d.id;
        data.push_back(std::move(row));
    }
    return data;
}

// Callers write the entry after their change has gone through, so a change that throws leaves no
// entry behind. The entry is stored in the platform's scope (""), and the hospital it is about is
// named in the body. Role defaults belong to no hospital and pass an empty organizationId.
void audit(CentralDocuments& docs, const Caller& by, const std::string& organizationId,
           const std::string& action, const Json& detail) {
    CentralChange ch;
    ch.collection = kAudit;
    ch.body = {{"organizationId", organizationId},
               {"action", action},
               {"detail", detail},
               {"byEmail", by.email},
               {"byName", by.name},
               {"at", nowIso()}};
    docs.apply("", {ch});
}

bool looksLikeEmail(const std::string& e) {
    const auto at = e.find('@');
    if (at == std::string::npos || at == 0 || e.find('@', at + 1) != std::string::npos)
        return false;
    if (std::any_of(e.begin(), e.end(), [](unsigned char c) { return std::isspace(c); }))
        return false;
    const std::string domain = e.substr(at + 1);
    const auto dot = domain.find('.', 1);
    return dot != std::string::npos && dot + 1 < domain.size();
}

// ---- Hospitals ----

struct Hospital {
    Json org;
    Json noted = Json::object();
    long long notedVersion = 0;
};

// The operators' own organisation is not one of the hospitals, on any route.
Hospital hospital(Central& central, const Request& q, const std::string& id) {
    const bool operators = id == q.user().organizationId;
    auto org = id.empty() || operators ? std::nullopt : central.organization(id);
    auto doc = id.empty() ? std::nullopt : central.documents().get("", kHospitals, id);
    if (!org || (doc && doc->body.value("isActive", true) == false))
        throw HttpError::notFound("The hospital was not found.");
    Hospital h{*org};
    if (doc) {
        h.noted = doc->body;
        h.notedVersion = doc->version;
    }
    return h;
}

// A hospital's staff: its accounts, without any of the platform's own.
std::size_t staffOf(Central& central, const std::string& id) {
    std::size_t n = 0;
    for (const auto& a : central.accountsOf(id))
        n += !groups::isPlatformRole(a.role);
    return n;
}

// The row the console shows, and also what deleteHospital judges emptiness by. Sites and users are
// read from the central system at the moment of the call, while the patients' count is the figure
// the hospital's clinic last noted about itself. The users figure costs one read of the hospital's
// accounts for each row.
Json hospitalRow(Central& central, const std::string& id, const Json& org, const Json& noted) {
    const auto sites = org.value("sites", Json::array());
    return {{"id", id},
            {"name", org.value("name", std::string())},
            {"patients", noted.value("patients", 0LL)},
            {"sites", sites.is_array() ? sites.size() : 0},
            {"users", staffOf(central, id)},
            {"isTest", noted.value("isTest", false) == true}};
}

Json listHospitals(Request& q) {
    requirePlatform(q);
    Central& central = online(q);
    Json data = Json::array();
    for (const auto& h : hospitals(central, q.user().organizationId))
        data.push_back(hospitalRow(central, h.id, h.organization, h.noted));
    // Names are compared in lower case, so "alder" and "Alder" sort together, and the stable sort
    // keeps hospitals with equal names in the order they were read. The comparison may read the
    // name without a check because hospitalRow puts a string there for every row, an empty one if
    // need be.
    std::stable_sort(data.begin(), data.end(), [](const Json& a, const Json& b) {
        return lower(a["name"].get<std::string>()) < lower(b["name"].get<std::string>());
    });
    return {{"data", data}, {"total", data.size()}};
}

// scope: the platform's view (""), or the hospital noting itself.
void noteHospital(CentralDocuments& docs, const std::string& id, const Json& body,
                  const std::string& scope = {}, long long expectedVersion = -1) {
    CentralChange ch;
    ch.collection = kHospitals;
    ch.id = id;
    ch.body = body;
    // The id has to be in the body as well as on the change: routes() declares this collection
    // with "id" as its party field, and that field is how a hospital is recognised as the one a
    // record names.
    ch.body["id"] = id;
    ch.expectedVersion = expectedVersion;
    docs.apply(scope, {ch});
}

Json renameHospital(Request& q) {
    requirePlatform(q);
    Central& central = online(q);
    const Json body = q.jsonObject();
    const std::string name = trim(fieldText(body, "name"));
    if (name.size() < 2)
        throw HttpError::badRequest("A hospital's name has at least 2 characters.", "INVALID_NAME");
    Hospital h = hospital(central, q, q.param("id"));
    const std::string before = h.org.value("name", std::string());
    h.org["name"] = name;
    // The name is kept twice, in the central organisation and in the platform's record, and both
    // are written here. The list and the confirmation checks read the organisation's name, so that
    // one is written first.
    central.putOrganization(h.org);
    h.noted["name"] = name;
    noteHospital(central.documents(), q.param("id"), h.noted);
    audit(central.documents(), q.user(), q.param("id"), "RENAMED",
          {{"from", before}, {"to", name}});
    return hospitalRow(central, q.param("id"), h.org, h.noted);
}

Json listingStatus(Request& q) {
    requirePlatform(q);
    Central& central = online(q);
    Hospital h = hospital(central, q, q.param("id"));
    int pending = 0, verified = 0, rejected = 0;
    for (const auto& c : partners::reviewRows(central.documents(), q.param("id"))) {
        const std::string s = c.value("verificationStatus", std::string());
        pending += s == "PENDING";
        verified += s == "VERIFIED";
        rejected += s == "REJECTED";
    }
    // One word for the whole set of documents, with open work first: anything pending outweighs
    // the rest, then one verified document outweighs rejections. With 1 pending and 4 verified the
    // status is PENDING; with 0 pending, 1 verified and 3 rejected it is VERIFIED. NOT_SUBMITTED
    // means that all three counts are zero.
    const std::string verification = pending > 0    ? "PENDING"
                                     : verified > 0 ? "VERIFIED"
                                     : rejected > 0 ? "REJECTED"
                                                    : "NOT_SUBMITTED";
    const Json sites = h.org.value("sites", Json::array());
    bool hasAdmin = false;
    for (const auto& a : central.accountsOf(q.param("id")))
        hasAdmin = hasAdmin || (a.isActive && roles::isAdminPortalRole(a.role));
    // Collects everything that stands in the way instead of stopping at the first, so the console
    // can show the full list at once. The listing is ready exactly when this stays empty, which
    // means a new condition needs only another entry here.
    Json missing = Json::array();
    if (!sites.is_array() || sites.empty())
        missing.push_back("A site");
    if (!hasAdmin)
        missing.push_back("An active administrator");
    if (verification != "VERIFIED")
        missing.push_back("Verified documents");
    return {{"organizationId", q.param("id")},
            {"name", h.org.value("name", std::string())},
            {"verification",
             {{"status", verification},
              {"pendingDocuments", pending},
              {"verifiedDocuments", verified},
              {"rejectedDocuments", rejected}}},
            {"listing", {{"ready", missing.empty()}, {"missing", missing}}}};
}

// Guards the two actions that empty or retire a hospital. Case and outer spaces are forgiven, so "
// north clinic " confirms "North Clinic". An empty text is refused first, since otherwise it would
// match an organisation that has no name.
void requireConfirmName(const Json& body, const Json& org) {
    const std::string typed = lower(trim(fieldText(body, "confirmName")));
    if (typed.empty() || typed != lower(trim(org.value("name", std::string()))))
        throw HttpError::badRequest("Type the hospital's name exactly to confirm.",
                                    "CONFIRM_NAME_MISMATCH");
}

// What the hospital holds centrally, as the console counts it.
bool holdsAnything(const Json& row) {
    return row.value("patients", 0LL) > 0 || row.value("sites", 0LL) > 0 ||
           row.value("users", 0LL) > 0;
}

// What the hospital keeps online beyond its sites and staff: its records' copies (it has
// patients), the website's booking requests, and the documents of every collection kept per
// organisation (held records, credentials, compliance assignments, the network's records).
// A move carries sites and staff only, so such a hospital is not moved.
std::vector<std::string> onlineHoldings(Central& central, const std::string& org,
                                        const Json& noted) {
    std::vector<std::string> held;
    if (noted.value("patients", 0LL) > 0)
        held.push_back("patients' records");
    if (!central.bookings(org).empty())
        held.push_back("booking requests");
    CentralDocuments& docs = central.documents();
    // Counts collections, not documents: 40 documents in one collection and 3 in another give "2
    // kinds".
    int kinds = 0;
    for (const auto& name : docs.perOrganisation()) {
        try {
            kinds += docs.count(org, name, CentralQuery{}) > 0;
        } catch (const HttpError& e) {
            // A collection that the store does not have yet holds nothing for this hospital, so it
            // counts as zero. Other errors are passed on, because treating them as "nothing held"
            // would let a move go ahead while records are left behind.
            if (e.code != "NO_COLLECTION")
                throw;
        }
    }
    if (kinds > 0)
        held.push_back("network, compliance or held records of " + std::to_string(kinds) +
                       (kinds == 1 ? " kind" : " kinds"));
    return held;
}

// Moves a hospital's sites and staff to another hospital. All refusals come before the first
// change: role, step-up, typed name, target, then records held online. After that the new state of
// both organisations and the accounts is prepared in memory and handed to the store in one call,
// so there is no moment at which one side is changed and the other is not.
Json moveData(Request& q) {
    requireSuper(q);
    Central& central = online(q);
    stepup::require(q);
    const Json body = q.jsonObject();
    const std::string fromId = q.param("id");
    const std::string toId = trim(fieldText(body, "targetId"));
    Hospital from = hospital(central, q, fromId);
    // The typed name is that of the hospital being emptied, not of the target, and it is checked
    // before the target is looked at.
    requireConfirmName(body, from.org);
    if (toId.empty())
        throw HttpError::badRequest("Choose the hospital to move the data to.", "MISSING_TARGET");
    if (toId == fromId)
        throw HttpError::badRequest("Choose another hospital to move the data to.",
                                    "SAME_HOSPITAL");
    Hospital to = hospital(central, q, toId);
    if (to.noted.value("isTest", false) == true)
        throw HttpError::badRequest("Data cannot be moved into a test hospital.", "TEST_TARGET");
    const auto held = onlineHoldings(central, fromId, from.noted);
    if (!held.empty()) {
        std::string list;
        for (const auto& h : held)
            list += (list.empty() ? "" : ", ") + h;
        throw HttpError::conflict(
            "This hospital keeps records online (" + list +
                "), which a move does not carry: nothing was moved. Only a hospital with "
                "nothing but its sites and staff can be moved.",
            "HOLDS_ONLINE_RECORDS");
    }

    // The platform's own operators never belong to a hospital, so they never move.
    std::vector<CentralAccount> accounts;
    for (const auto& a : central.accountsOf(fromId))
        if (!groups::isPlatformRole(a.role))
            accounts.push_back(a);
    const Json fromSites = from.org.value("sites", Json::array());
    Json toSites = to.org.value("sites", Json::array());
    // An organisation whose sites are missing or not a list starts from an empty list, so the
    // append below is valid. The target's own sites stay first and the moved ones follow them.
    if (!toSites.is_array())
        toSites = Json::array();
    if (fromSites.is_array())
        for (const auto& s : fromSites)
            toSites.push_back(s);
    to.org["sites"] = toSites;
    from.org["sites"] = Json::array();
    // A copy, because the test failure below may add an account to it. The audit entry and the
    // answer count from accounts, which keeps the true number of staff.
    std::vector<CentralAccount> moved = accounts;
    for (auto& a : moved)
        a.organizationId = toId;
    // The tests' failure halfway: a last account with the first one's e-mail, which the store
    // refuses after it wrote the sites and the other accounts.
    if (failMoveHalfway.load() && !moved.empty()) {
        CentralAccount clash = moved.front();
        clash.id = crypto::uuid();
        clash.passwordHash = crypto::hashPassword(crypto::randomToken(18));
        moved.push_back(clash);
    }
    // One transaction of the central store: a failure on the way leaves both as they were.
    try {
        central.putTogether({to.org, from.org}, moved);
    } catch (const std::exception& e) {
        logLine(std::string("platform: move of a hospital's data not made: ") + e.what());
        // The cause goes to the log and the caller gets one fixed message. The audit entry is
        // written after this block, so a failed move leaves no DATA_MOVED entry.
        throw HttpError::conflict("The data could not be moved; both hospitals are as they were.",
                                  "MOVE_FAILED");
    }
    const std::size_t sites = fromSites.is_array() ? fromSites.size() : 0;
    audit(central.documents(), q.user(), fromId, "DATA_MOVED",
          {{"to", toId},
           {"toName", to.org.value("name", std::string())},
           {"sites", sites},
           {"users", accounts.size()}});
    // Patients are always 0 here, since a hospital with noted patients was refused above. The two
    // rows count staff afresh from the central system and so show the state after the move.
    return {{"ok", true},
            {"moved", {{"sites", sites}, {"users", accounts.size()}, {"patients", 0}}},
            {"from", hospitalRow(central, fromId, from.org, from.noted)},
            {"to", hospitalRow(central, toId, to.org, to.noted)}};
}

// Retires a hospital without removing anything. A newly created hospital already has one site and
// one administrator, so it is refused as well until moveData has emptied it. Afterwards hospital()
// and hospitals() both pass over it, and a second delete answers "not found".
Json deleteHospital(Request& q) {
    requireSuper(q);
    Central& central = online(q);
    const Json body = q.jsonObject();
    Hospital h = hospital(central, q, q.param("id"));
    requireConfirmName(body, h.org);
    const Json row = hospitalRow(central, q.param("id"), h.org, h.noted);
    if (holdsAnything(row))
        throw HttpError::conflict("This hospital still holds sites, staff or patients. Move its "
                                  "data first.",
                                  "HOSPITAL_NOT_EMPTY");
    // Kept as deactivated, so its audit history keeps a name to belong to.
    h.noted["isActive"] = false;
    h.noted["deactivatedAt"] = nowIso();
    // The body was read together with its version, and that version goes along as the expected
    // one, because the whole record is written back.
    noteHospital(central.documents(), q.param("id"), h.noted, {}, h.notedVersion);
    audit(central.documents(), q.user(), q.param("id"), "DEACTIVATED",
          {{"name", h.org.value("name", std::string())}});
    return {{"ok", true}, {"deactivated", true}};
}

// Sixteen characters drawn from 55. The alphabet leaves out I, O, i, l, o, 0 and 1, which are
// easily mistaken for one another when a password is typed from a mail.
std::string temporaryPassword() {
    static const std::string alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghjkmnpqrstuvwxyz23456789";
    std::string out;
    for (int i = 0; i < 16; ++i)
        out += alphabet[crypto::randomBelow(std::uint32_t(alphabet.size()))];
    return out;
}

// Sets up a hospital in a fixed order: the organisation with its first site, then the
// administrator who points at both, then the platform's record, then the audit entry, and the
// welcome mail last. All input is checked before the first write. The mail comes last because its
// failure is reported in emailStatus and does not undo the hospital.
Json createOrganisation(Request& q) {
    requirePlatform(q);
    Central& central = online(q);
    const Json body = q.jsonObject();
    const std::string name = trim(fieldText(body, "organisationName"));
    const std::string first = trim(fieldText(body, "adminFirstName"));
    const std::string last = trim(fieldText(body, "adminLastName"));
    const std::string email = lower(trim(fieldText(body, "adminEmail")));
    if (name.size() < 2)
        throw HttpError::badRequest("A hospital's name has at least 2 characters.", "INVALID_NAME");
    if (first.empty() || last.empty())
        throw HttpError::badRequest("Enter the administrator's first and last name.",
                                    "MISSING_NAME");
    if (!looksLikeEmail(email))
        throw HttpError::badRequest("Enter the administrator's e-mail address.", "INVALID_EMAIL");
    if (central.accountByEmail(email))
        throw HttpError::conflict("An account with this e-mail address exists already.",
                                  "EMAIL_TAKEN");
    const std::string orgId = crypto::uuid();
    const std::string siteId = crypto::uuid();
    Json org = {
        {"id", orgId},
        {"name", name},
        {"sites", Json::array({{{"id", siteId}, {"name", "Main site"}, {"code", "MAIN"}}})}};
    central.putOrganization(org);
    CentralAccount admin;
    admin.id = crypto::uuid();
    admin.email = email;
    admin.fullName = first + " " + last;
    admin.role = "ORG_ADMIN";
    admin.organizationId = orgId;
    admin.siteId = siteId;
    const std::string password = temporaryPassword();
    admin.passwordHash = crypto::hashPassword(password);
    admin.mustChangePassword = true;
    central.putAccount(admin);
    // Without this record the hospital would exist but stay out of the console's list, because
    // hospitals() starts from the platform's records and not from the organisations.
    noteHospital(central.documents(), orgId, {{"name", name}, {"patients", 0}});
    audit(central.documents(), q.user(), orgId, "CREATED",
          {{"name", name}, {"administrator", email}});

    // The welcome mail leaves through this computer's outbox; the password is only in it.
    std::string emailStatus = "FAILED";
    ClinicContext& clinic = q.clinic();
    if (mail::configured(clinic)) {
        try {
            clinic.db.write([&](Tx& tx) {
                mail::queueMessage(
                    clinic, tx, email, "Your Velmora Vuvove account",
                    "Hello " + first +
                        ",\n\nAn account was made for you as the "
                        "administrator of " +
                        name +
                        ".\n\nSign in with this e-mail "
                        "address and the temporary password " +
                        password + "\nYou will choose your own password at the first sign-in.\n");
            });
            emailStatus = "QUEUED";
        } catch (const std::exception& e) {
            logLine(std::string("platform: welcome mail not queued: ") + e.what());
        }
    }
    return {{"id", orgId},
            {"name", name},
            {"administrator", {{"id", admin.id}, {"email", email}, {"fullName", admin.fullName}}},
            {"emailStatus", emailStatus}};
}

// ---- Document reviews ----

// The organisations whose providers' uploads the platform decides on: every hospital. The
// operators' own organisation is none (a decision there is refused).
std::vector<std::pair<std::string, std::string>> uploaders(Central& central, const Request& q) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& h : hospitals(central, q.user().organizationId))
        out.emplace_back(h.id, h.organization.value("name", std::string()));
    return out;
}

// What hospitals and providers uploaded, of every organisation, each row naming its owner so
// that its decision reaches it.
std::vector<Json> uploadedDocuments(Central& central, const Request& q) {
    std::vector<Json> out;
    for (const auto& [org, name] : uploaders(central, q))
        for (auto& c : partners::reviewRows(central.documents(), org)) {
            c["ownerOrganizationId"] = org;
            c["ownerOrganizationName"] = name;
            out.push_back(std::move(c));
        }
    return out;
}

// The console asks page by page (limit, after) and the count apart (count=true), or without
// limit the whole list; rows come by id, after naming the last id of the previous page.
Json documentReviews(Request& q) {
    requirePlatform(q);
    Central& central = online(q);
    const std::string status = q.queryValue("status").value_or("");
    const std::string type = q.queryValue("type").value_or("");
    const std::string text = trim(q.queryValue("q").value_or(""));
    const Paging paging = pagingOf(q);
    std::vector<Json> rows;
    for (auto& r : uploadedDocuments(central, q))
        if ((status.empty() || r.value("verificationStatus", std::string()) == status) &&
            (type.empty() || r.value("credentialType", std::string()) == type) &&
            holdsText(r, text))
            rows.push_back(std::move(r));
    std::sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
        return a.value("id", std::string()) < b.value("id", std::string());
    });
    Json out = {{"canReview", true}};
    if (!paging.limit) {
        out["data"] = rows;
        out["total"] = rows.size();
        return out;
    }
    // Finds the first row whose id is greater than after; the search depends on the sort above
    // using the same order. With ids a to e, limit 2 and after "b", it lands on c, the page is c
    // and d, and next is "d". The row named by after need not exist any more, since only its
    // position counts.
    auto from = std::upper_bound(rows.begin(), rows.end(), paging.after,
                                 [](const std::string& after, const Json& r) {
                                     return after < r.value("id", std::string());
                                 });
    if (paging.after.empty())
        from = rows.begin();
    Json data = Json::array();
    for (auto it = from; it != rows.end() && int(data.size()) < *paging.limit; ++it)
        data.push_back(*it);
    const bool more = from + std::ptrdiff_t(data.size()) != rows.end();
    out["data"] = data;
    // data.back() is only read when more rows follow. As the limit is at least 1, the page then
    // holds at least one row.
    out["next"] = more ? data.back().value("id", std::string()) : std::string();
    if (paging.count)
        out["total"] = rows.size();
    return out;
}

// A rejection that asked for a replacement stays open until the replacement is uploaded.
Json documentRequests(Request& q) {
    requirePlatform(q);
    Central& central = online(q);
    Json data = Json::array();
    for (const auto& c : uploadedDocuments(central, q)) {
        // A request is open when all three hold: the document was rejected, a replacement was
        // asked for, and no document has replaced it. The rest are skipped, which is why the
        // status below can be a fixed OPEN.
        if (c.value("verificationStatus", std::string()) != "REJECTED" ||
            c.value("replacementRequested", false) != true ||
            !c.value("replacedById", Json()).is_null())
            continue;
        data.push_back({{"id", c.value("id", Json())},
                        {"organizationId", c["ownerOrganizationId"]},
                        {"hospital", c["ownerOrganizationName"]},
                        {"providerName", c.value("providerName", Json())},
                        {"credentialType", c.value("credentialType", Json())},
                        {"reason", c.value("verificationNotes", Json())},
                        {"requestedAt", c.value("decidedAt", Json())},
                        {"requestedByName", c.value("verifiedByName", Json())},
                        {"status", "OPEN"}});
    }
    std::stable_sort(data.begin(), data.end(), [](const Json& a, const Json& b) {
        return a.value("requestedAt", std::string()) < b.value("requestedAt", std::string());
    });
    return {{"data", data}, {"total", data.size()}};
}

// ---- Platform users ----

Json userRow(const CentralAccount& a) {
    return {
        {"id", a.id},     {"fullName", a.fullName}, {"email", a.email},
        {"role", a.role}, {"isActive", a.isActive}, {"mustChangePassword", a.mustChangePassword}};
}

// The gate for changing an operator by id. An account of a hospital, or one in the operators'
// organisation without a platform role, gives the same "not found" as an unknown id, so these
// routes cannot reach hospital staff.
CentralAccount platformUser(Central& central, const Request& q) {
    auto a = central.account(q.param("id"));
    if (!a || a->organizationId != q.user().organizationId || !groups::isPlatformRole(a->role))
        throw HttpError::notFound("The platform user was not found.");
    return *a;
}

Json listUsers(Request& q) {
    requireSuper(q);
    Central& central = online(q);
    Json data = Json::array();
    for (const auto& a : central.accountsOf(q.user().organizationId))
        if (groups::isPlatformRole(a.role))
            data.push_back(userRow(a));
    return {{"data", data}};
}

// Creates another operator. Someone still on a temporary password is turned away before the
// step-up check, with a message that names the way out. The new account joins the caller's own
// organisation, which is where listUsers and platformUser look for operators.
Json createUser(Request& q) {
    requireSuper(q);
    Central& central = online(q);
    auto me = central.accountByEmail(q.user().email);
    if (me && me->mustChangePassword)
        throw HttpError::conflict("Change your own temporary password first, then try again.",
                                  "PASSWORD_CHANGE_REQUIRED");
    stepup::require(q);
    const Json body = q.jsonObject();
    const std::string first = trim(fieldText(body, "firstName"));
    const std::string last = trim(fieldText(body, "lastName"));
    const std::string email = lower(trim(fieldText(body, "email")));
    const std::string role = fieldText(body, "role");
    const std::string password = fieldText(body, "password");
    if (first.size() < 2 || last.size() < 2)
        throw HttpError::badRequest("First and last name have at least 2 characters each.",
                                    "INVALID_NAME");
    if (!looksLikeEmail(email))
        throw HttpError::badRequest("Enter a valid e-mail address.", "INVALID_EMAIL");
    if (role != "PLATFORM_SUPER_ADMIN" && role != "PLATFORM_SUPPORT_ADMIN")
        throw HttpError::badRequest("Choose Platform Super Admin or Platform Support Admin.",
                                    "INVALID_ROLE");
    if (password.size() < 12)
        throw HttpError::badRequest("The temporary password has at least 12 characters.",
                                    "WEAK_PASSWORD");
    if (body.contains("authorisation") && !body["authorisation"].is_object())
        throw HttpError::badRequest("authorisation must be an object.", "INVALID_FIELD");
    if (central.accountByEmail(email))
        throw HttpError::conflict("An account with this e-mail address exists already.",
                                  "EMAIL_TAKEN");
    CentralAccount a;
    a.id = crypto::uuid();
    a.email = email;
    a.fullName = first + " " + last;
    a.role = role;
    a.organizationId = q.user().organizationId;
    a.siteId = q.user().siteId;
    a.passwordHash = crypto::hashPassword(password);
    a.mustChangePassword = true;
    central.putAccount(a);
    // The optional authorisation object is kept in the audit entry only; it is not stored on the
    // account. The password is not written to the entry.
    audit(central.documents(), q.user(), q.user().organizationId, "PLATFORM_USER_CREATED",
          {{"email", email},
           {"role", role},
           {"authorisation", body.value("authorisation", Json::object())}});
    return userRow(a);
}

Json patchUser(Request& q) {
    requireSuper(q);
    Central& central = online(q);
    const Json body = q.jsonObject();
    // Asking with a Json default returns the value as it came, without conversion. A missing field
    // becomes null and a text "true" stays a text, and both end in this refusal and not in a
    // conversion error.
    if (!body.value("isActive", Json()).is_boolean())
        throw HttpError::badRequest("isActive must be true or false.", "INVALID_FIELD");
    CentralAccount a = platformUser(central, q);
    const bool active = body["isActive"].get<bool>();
    // Keeps an operator from locking themselves out. Switching one's own account on is allowed, as
    // it changes nothing for somebody who is signed in.
    if (!active && lower(a.email) == lower(q.user().email))
        throw HttpError::conflict("You cannot switch off your own account.", "SELF");
    a.isActive = active;
    central.putAccount(a);
    audit(central.documents(), q.user(), a.organizationId,
          active ? "PLATFORM_USER_REACTIVATED" : "PLATFORM_USER_DEACTIVATED", {{"email", a.email}});
    return userRow(a);
}

Json deleteUser(Request& q) {
    requireSuper(q);
    Central& central = online(q);
    CentralAccount a = platformUser(central, q);
    if (lower(a.email) == lower(q.user().email))
        throw HttpError::conflict("You cannot delete your own account.", "SELF");
    // The central system keeps every account that ever existed: a deleted operator is
    // switched off, so the audit trail still names them.
    a.isActive = false;
    central.putAccount(a);
    // The account ends in the same state as after a switch-off through patchUser; the different
    // action name is what tells a deletion from a pause in the audit trail. patchUser can switch
    // such an account on again.
    audit(central.documents(), q.user(), a.organizationId, "PLATFORM_USER_DELETED",
          {{"email", a.email}});
    return {{"ok", true}, {"deactivated", true}, {"user", userRow(a)}};
}

// ---- Roles ----

const std::vector<std::string>& hospitalRoles() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> out;
        for (const auto& r : roles::builtInRoles())
            if (!groups::isPlatformRole(r))
                out.push_back(r);
        return out;
    }();
    return list;
}

// Turns a role's key into a title: "ORG_ADMIN" becomes "Org Admin". The casts to unsigned char are
// needed because toupper and tolower are undefined for negative values.
std::string roleLabel(const std::string& role) {
    std::string out;
    bool start = true;
    for (char c : role) {
        if (c == '_') {
            out += ' ';
            start = true;
            continue;
        }
        out += start ? char(std::toupper((unsigned char)c)) : char(std::tolower((unsigned char)c));
        start = false;
    }
    return out;
}

std::string tierOf(const std::string& role) {
    switch (roles::rank(role)) {
    case 3:
        return "Owner";
    case 2:
        return "Organisation";
    case 1:
        return "Site";
    default:
        return role == "MEDICAL_DIRECTOR" ? "Clinical lead" : "Staff";
    }
}

// Gives the same shape that putRolePermissions stores, one entry for each page with four flags, so
// roleRecord can treat built-in and stored permissions alike.
Json builtInPermissions(const std::string& role) {
    Json out = Json::array();
    for (const auto& key : roles::moduleKeys()) {
        const auto p = roles::defaultPermission(role, key);
        out.push_back({{"feature", key},
                       {"canView", p.canView},
                       {"canCreate", p.canCreate},
                       {"canEdit", p.canEdit},
                       {"canDelete", p.canDelete}});
    }
    return out;
}

// A stored document replaces the built-in permissions as a whole; the two are never merged.
// "customised" says which one is shown. "editable" applies the same rule as requireEditable, so
// the console does not offer an edit that the server would refuse.
Json roleRecord(const std::string& role, const std::optional<CentralDocument>& stored,
                const std::string& operatorRole) {
    const Json perms =
        stored ? stored->body.value("permissions", Json::array()) : builtInPermissions(role);
    Json can = Json::array();
    for (const auto& p : perms)
        if (p.value("canView", false) == true)
            can.push_back({{"feature", p["feature"]}});
    return {{"role", role},
            {"label", roleLabel(role)},
            {"tier", tierOf(role)},
            {"can", can},
            {"customised", stored.has_value()},
            {"editable", roles::rank(role) < roles::rank(operatorRole)},
            {"perms", perms}};
}

// Turns the :id of a route into a known role or refuses it. The platform's own roles are not in
// the list, so their permissions cannot be read or changed by this way. The reference points into
// the static list and outlives the request.
const std::string& hospitalRole(const Request& q) {
    const std::string& role = q.param("id");
    const auto& list = hospitalRoles();
    auto it = std::find(list.begin(), list.end(), role);
    if (it == list.end())
        throw HttpError::notFound("There is no hospital role " + role + ".", "UNKNOWN_ROLE");
    return *it;
}

Json listRoles(Request& q) {
    requirePlatform(q);
    Central& central = online(q);
    std::map<std::string, CentralDocument> stored;
    // One read for all roles instead of one for each. Moving d in the same call is fine: the map's
    // pair builds its key from d.id before it takes the document.
    for (auto& d : all(central.documents(), kRoleDefaults))
        stored.emplace(d.id, std::move(d));
    Json list = Json::array();
    for (const auto& role : hospitalRoles()) {
        auto it = stored.find(role);
        list.push_back(roleRecord(
            role, it == stored.end() ? std::nullopt : std::optional<CentralDocument>(it->second),
            q.user().role));
    }
    return {{"roles", list}};
}

// Compares ranks strictly: an operator may change roles below their own rank, and an equal rank is
// already refused.
void requireEditable(const Request& q, const std::string& role) {
    if (roles::rank(role) >= roles::rank(q.user().role))
        throw HttpError::forbidden("This role is at or above your level, so you cannot change it.");
}

Json putRolePermissions(Request& q) {
    requirePlatform(q);
    Central& central = online(q);
    const std::string role = hospitalRole(q);
    requireEditable(q, role);
    const Json body = q.jsonObject();
    const Json list = body.value("permissions", Json());
    const auto& keys = roles::moduleKeys();
    // The length check works together with the two checks in the loop. When the list has as many
    // entries as there are pages, none unknown and none named twice, each page must be present
    // exactly once. That is why byKey[key] further down finds an entry for every page and never
    // adds an empty one.
    if (!list.is_array() || list.size() != keys.size())
        throw HttpError::badRequest("Send one entry for each of the " +
                                        std::to_string(keys.size()) + " pages.",
                                    "INVALID_PERMISSIONS");
    std::map<std::string, Json> byKey;
    for (const auto& p : list) {
        if (!p.is_object() || !p.value("feature", Json()).is_string())
            throw HttpError::badRequest("Each entry names its page as feature.",
                                        "INVALID_PERMISSIONS");
        const std::string key = p["feature"].get<std::string>();
        if (std::find(keys.begin(), keys.end(), key) == keys.end())
            throw HttpError::badRequest("There is no page " + key + ".", "INVALID_PERMISSIONS");
        if (byKey.count(key))
            throw HttpError::badRequest("The page " + key + " is listed twice.",
                                        "INVALID_PERMISSIONS");
        Json flags = {{"feature", key}};
        for (const char* f : {"canView", "canCreate", "canEdit", "canDelete"}) {
            // A flag that is left out counts as false, but one that is present must be true or
            // false; null is refused.
            const Json v = p.value(f, Json(false));
            if (!v.is_boolean())
                throw HttpError::badRequest(std::string(f) + " must be true or false.",
                                            "INVALID_FIELD");
            flags[f] = v;
        }
        // Adding, editing or deleting in a page means seeing it.
        if (flags["canCreate"] == true || flags["canEdit"] == true || flags["canDelete"] == true)
            flags["canView"] = true;
        byKey[key] = flags;
    }
    // Rebuilt in the order of moduleKeys(), whatever order the request used, so stored and
    // built-in permissions list their pages alike.
    Json perms = Json::array();
    for (const auto& key : keys)
        perms.push_back(byKey[key]);
    CentralChange ch;
    ch.collection = kRoleDefaults;
    ch.id = role;
    ch.body = {{"role", role},
               {"permissions", perms},
               {"updatedAt", nowIso()},
               {"updatedBy", q.user().email}};
    auto written = central.documents().apply("", {ch});
    audit(central.documents(), q.user(), "", "ROLE_DEFAULTS_SAVED", {{"role", role}});
    return roleRecord(role, written.front(), q.user().role);
}

Json resetRole(Request& q) {
    requirePlatform(q);
    Central& central = online(q);
    const std::string role = hospitalRole(q);
    requireEditable(q, role);
    // Resetting a role that has no stored defaults writes nothing and leaves no audit entry. The
    // answer is the built-in permissions either way, so the call can be repeated without harm.
    if (central.documents().get("", kRoleDefaults, role)) {
        CentralChange ch;
        ch.kind = CentralChange::Kind::Remove;
        ch.collection = kRoleDefaults;
        ch.id = role;
        central.documents().apply("", {ch});
        audit(central.documents(), q.user(), "", "ROLE_DEFAULTS_RESET", {{"role", role}});
    }
    return roleRecord(role, std::nullopt, q.user().role);
}

// ---- The platform's lists ----

Json listOf(Request& q, const char* collection) {
    requirePlatform(q);
    Central& central = online(q);
    return {{"data", dataOf(all(central.documents(), collection))}};
}

Json patchEnquiry(Request& q) {
    requirePlatform(q);
    Central& central = online(q);
    const Json body = q.jsonObject();
    const std::string status = fieldText(body, "status");
    if (status != "NEW" && status != "IN_PROGRESS" && status != "CLOSED")
        throw HttpError::badRequest("Choose New, In progress or Closed.", "INVALID_STATUS");
    auto doc = central.documents().get("", kEnquiries, q.param("id"));
    if (!doc)
        throw HttpError::notFound("The enquiry was not found.");
    CentralChange ch;
    ch.collection = kEnquiries;
    ch.id = doc->id;
    // The full body is copied and two fields are changed, so the rest of the enquiry survives the
    // write. As the whole document is written back, the version it was read at goes along as the
    // expected one.
    ch.body = doc->body;
    ch.body["status"] = status;
    ch.body["statusChangedAt"] = nowIso();
    ch.expectedVersion = doc->version;
    auto written = central.documents().apply("", {ch});
    Json out = written.front().body;
    out["id"] = doc->id;
    return out;
}

// A registered practice verified from the platform's list; the practice's own clinic takes
// the verification up when it next reads its practice.
Json verifyPractice(Request& q) {
    requirePlatform(q);
    Central& central = online(q);
    auto doc = central.documents().get("", kPractices, q.param("id"));
    if (!doc)
        throw HttpError::notFound("The practice was not found.");
    // A second verification is refused here, so the time and the name of the first one are not
    // overwritten.
    if (doc->body.value("status", std::string()) != "PENDING_VERIFICATION")
        throw HttpError::conflict("Only a practice waiting for verification is verified.",
                                  "NOT_PENDING");
    CentralChange ch;
    ch.collection = kPractices;
    ch.id = doc->id;
    ch.body = doc->body;
    ch.body["status"] = "VERIFIED";
    ch.body["verifiedAt"] = nowIso();
    ch.body["verifiedByName"] = q.user().name;
    ch.expectedVersion = doc->version;
    auto written = central.documents().apply("", {ch});
    audit(central.documents(), q.user(), doc->body.value("organizationId", std::string()),
          "PRACTICE_VERIFIED", {{"practice", doc->body.value("practiceName", Json())}});
    Json out = written.front().body;
    out["id"] = doc->id;
    return out;
}

Json searchSummary(Request& q) {
    requirePlatform(q);
    Central& central = online(q);
    long long listed = 0, hospitals = 0;
    // Applies the same conditions as hospitals(): not the operators' own organisation, a central
    // organisation behind the record, and not deactivated. Test hospitals count as hospitals but
    // not as listed. Of 5 records with one deactivated, one without an organisation and one test,
    // 3 are hospitals and 2 are listed.
    for (const auto& d : all(central.documents(), kHospitals)) {
        if (d.id == q.user().organizationId)
            continue;
        if (!central.organization(d.id) || d.body.value("isActive", true) == false)
            continue;
        ++hospitals;
        listed += d.body.value("isTest", false) != true;
    }
    long long open = 0;
    // An enquiry without a status counts as NEW, and so as open.
    for (const auto& d : all(central.documents(), kEnquiries))
        open += d.body.value("status", std::string("NEW")) != "CLOSED";
    // The connection as the marketplace keeps it (its disconnect writes the same record).
    const auto connection = central.documents().get("", kSearchConsole, "search-console");
    const bool connected = connection && connection->body.value("connected", false) == true;
    return {{"hospitals", hospitals},
            {"listedHospitals", listed},
            {"openEnquiries", open},
            {"searchConsoleConnected", connected}};
}

// The platform's lists are shared: every organisation's computer may read them, a list with
// parties only the documents that name it.
void declare(CentralDocuments& docs, const char* name, std::vector<std::string> filters = {},
             std::vector<std::string> parties = {}) {
    CentralCollection c;
    c.name = name;
    c.shared = true;
    c.filters = std::move(filters);
    c.parties = std::move(parties);
    docs.declare(c);
}

class PlatformModule : public Module {
public:
    std::string name() const override { return "platform-admin"; }

    void routes(Router& r, ServiceContext& service) override {
        // The partner providers' organisation picker lists the console's hospitals.
        partners::setPlatformHospitals([](Central& central, const std::string& operators) {
            std::vector<partners::PickedOrganisation> out;
            for (const auto& h : hospitals(central, operators))
                out.push_back({h.id, h.organization.value("name", Json())});
            return out;
        });
        CentralDocuments& docs = Central::of(service).documents();
        // The party field is the record's own id, so a hospital's computer can read the record
        // about itself but not those about others. noteClinic depends on this when it reads its
        // own record in its own scope.
        declare(docs, kHospitals, {}, {"id"});
        declare(docs, kAudit, {"organizationId"});
        declare(docs, kRoleDefaults);
        declare(docs, kPractices);
        declare(docs, kEnquiries, {"status"});
        declare(docs, kSwitches);

        // The routes ask for a user and leave the role to the handlers: each function called below
        // begins with requirePlatform or requireSuper. A new handler needs such a line of its own.
        const auto user = RouteAccess::user();
        r.get("/api/platform/hospitals", user,
              [](Request& q) { return Response(listHospitals(q)); });
        r.patch("/api/platform/hospitals/:id", user,
                [](Request& q) { return Response(renameHospital(q)); });
        r.del("/api/platform/hospitals/:id", user,
              [](Request& q) { return Response(deleteHospital(q)); });
        r.get("/api/platform/hospitals/:id/listing-status", user,
              [](Request& q) { return Response(listingStatus(q)); });
        r.post("/api/platform/hospitals/:id/move-data", user,
               [](Request& q) { return Response(moveData(q)); });
        r.post("/api/platform/organisations", user,
               [](Request& q) { return Response(createOrganisation(q), 201); });
        r.get("/api/platform/document-reviews", user,
              [](Request& q) { return Response(documentReviews(q)); });
        r.get("/api/platform/document-requests", user,
              [](Request& q) { return Response(documentRequests(q)); });
        r.get("/api/platform/users", user, [](Request& q) { return Response(listUsers(q)); });
        r.post("/api/platform/users", user,
               [](Request& q) { return Response(createUser(q), 201); });
        r.patch("/api/platform/users/:id", user, [](Request& q) { return Response(patchUser(q)); });
        r.del("/api/platform/users/:id", user, [](Request& q) { return Response(deleteUser(q)); });
        r.get("/api/platform/roles", user, [](Request& q) { return Response(listRoles(q)); });
        r.put("/api/platform/roles/:id/permissions", user,
              [](Request& q) { return Response(putRolePermissions(q)); });
        r.post("/api/platform/roles/:id/reset", user,
               [](Request& q) { return Response(resetRole(q)); });
        r.get("/api/platform/practices", user,
              [](Request& q) { return Response(listOf(q, kPractices)); });
        r.post("/api/platform/practices/:id/verify", user,
               [](Request& q) { return Response(verifyPractice(q)); });
        r.get("/api/admin/enquiries", user,
              [](Request& q) { return Response(listOf(q, kEnquiries)); });
        r.patch("/api/admin/enquiries/:id", user,
                [](Request& q) { return Response(patchEnquiry(q)); });
        r.get("/api/platform/seo/intelligence", user,
              [](Request& q) { return Response(searchSummary(q)); });
        r.get("/api/platform/launch-switches", user,
              [](Request& q) { return Response(listOf(q, kSwitches)); });

        // Everything after this return exists only when the flag is set, so a new production route
        // belongs above it.
        if (!service.config.flag("VELMORA_SERVICE_TEST_ROUTES"))
            return;
        // Records the platform's lists hold, written as the website or the network would (a
        // body "remove": true takes the record away).
        r.post("/api/test/platform/records", RouteAccess::desktop(), [](Request& q) {
            const Json body = q.jsonObject();
            const std::string collection = fieldText(body, "collection");
            static const std::set<std::string> open = {kPractices, kEnquiries, kSwitches,
                                                       kHospitals};
            // Providers and their uploads are kept per organisation (organizationId).
            static const std::set<std::string> perOrganisation = {partners::kProviders,
                                                                  partners::kCredentials};
            const std::string scope = fieldText(body, "organizationId");
            // The platform's lists may be written in any scope, but providers and credentials only
            // together with an organizationId, since they are kept per organisation. The audit
            // trail and the role defaults are in neither set, so tests cannot write them directly.
            if (!open.count(collection) && !(perOrganisation.count(collection) && !scope.empty()))
                throw HttpError::badRequest("Not a platform list.", "INVALID_COLLECTION");
            CentralChange ch;
            ch.collection = collection;
            ch.id = body.value("id", std::string());
            ch.body = body.value("body", Json::object());
            if (body.value("remove", false) == true)
                ch.kind = CentralChange::Kind::Remove;
            auto written = Central::of(*q.service).documents().apply(scope, {ch});
            return Response(Json{{"id", written.front().id}}, 201);
        });
        r.post("/api/test/platform/fail-move", RouteAccess::desktop(), [](Request& q) {
            failMoveHalfway = q.jsonObject().value("halfway", false) == true;
            return Response(Json{{"halfway", failMoveHalfway.load()}});
        });
        r.post("/api/test/platform/note-clinic", RouteAccess::desktop(), [](Request& q) {
            noteClinic(q.clinic());
            return Response(Json{{"ok", true}});
        });
    }
};

} // namespace

// The platform's records decide who is listed, and each is then joined with its central
// organisation. An organisation without a record stays out of this list, although hospital() still
// finds it by id. A record whose organisation is gone, or that is marked inactive, is skipped.
std::vector<HospitalEntry> hospitals(Central& central, const std::string& operators) {
    std::vector<HospitalEntry> out;
    for (const auto& d : all(central.documents(), kHospitals)) {
        // The operators' own organisation is not one of the hospitals.
        if (d.id == operators)
            continue;
        auto org = central.organization(d.id);
        if (!org || d.body.value("isActive", true) == false)
            continue;
        out.push_back({d.id, *org, d.body});
    }
    return out;
}

// Looks for the text in each top-level value of the row, ignoring case; field names, nulls and
// nested values are not searched. Numbers and booleans are searched as they would be written, so
// "pend" finds a status PENDING and "tru" finds a flag that is true. An empty text matches every
// row.
bool holdsText(const Json& row, const std::string& text) {
    const std::string lowered = lower(text);
    if (lowered.empty())
        return true;
    for (const auto& [key, v] : row.items()) {
        (void)key;
        std::string shown;
        if (v.is_string())
            shown = v.get<std::string>();
        else if (v.is_number() || v.is_boolean())
            shown = v.dump();
        else
            continue;
        if (lower(shown).find(lowered) != std::string::npos)
            return true;
    }
    return false;
}

// Fills one page of rows from the platform's view. The row function may leave a document out by
// returning nothing, so one read from the store may not be enough, and the loop goes on until the
// page is full or the collection ends. An empty next means the end.
ListPage listPage(CentralDocuments& docs, const std::string& collection,
                  const std::map<std::string, Json>& where, const RowOf& row, std::string after,
                  int limit) {
    ListPage out;
    CentralQuery query;
    query.where = where;
    query.after = std::move(after);
    for (;;) {
        // Asks for no more than the page still lacks, so no row is read that would not fit, and
        // page.next points just behind the last document looked at. With limit 3, if one of the
        // first 3 documents is left out, the second read asks for 1. Asking for more would
        // overfill the page or lose rows between two pages.
        query.limit = std::clamp(limit - int(out.rows.size()), 1, 500);
        CentralPage page;
        try {
            page = docs.list("", collection, query);
        } catch (const HttpError& e) {
            if (e.code != "NO_COLLECTION")
                throw;
            return out;
        }
        for (const auto& d : page.items)
            if (auto r = row(d))
                out.rows.push_back(std::move(*r));
        if (page.next.empty())
            return out;
        query.after = page.next;
        if (int(out.rows.size()) >= limit) {
            // There are more documents, but the row function may leave all of them out, so a page
            // with a next marker can be followed by an empty one.
            out.next = page.next;
            return out;
        }
    }
}

namespace {
Json everyRow(CentralDocuments& docs, const std::string& collection,
              const std::map<std::string, Json>& where, const RowOf& row) {
    Json out = Json::array();
    std::string after;
    // The test is at the end because an empty marker means both "from the start" and "nothing
    // left". A loop that tested first would never begin.
    do {
        ListPage page = listPage(docs, collection, where, row, after, 500);
        for (auto& r : page.rows)
            out.push_back(std::move(r));
        after = page.next;
    } while (!after.empty());
    return out;
}
} // namespace

// Reads the list parameters strictly, so a misspelt count is an error and not a silent false.
// Without a limit p.limit stays unset, which callers take as a request for the whole list. A limit
// of 0 or 501 is refused; 500 is also the most that listPage asks of the store in one read.
Paging pagingOf(const Request& q) {
    Paging p;
    const std::string countText = q.queryValue("count").value_or("false");
    if (countText != "true" && countText != "false")
        throw HttpError::badRequest("count is true or false.", "INVALID_FIELD");
    p.count = countText == "true";
    p.after = q.queryValue("after").value_or("");
    if (const auto limitText = q.queryValue("limit")) {
        const auto limit = readWhole(Json(*limitText));
        if (!limit || *limit < 1 || *limit > 500)
            throw HttpError::badRequest("limit is a whole number from 1 to 500.", "INVALID_FIELD");
        p.limit = int(*limit);
    }
    return p;
}

// Answers a list either whole or page by page. leavesOut must be true when the row function can
// drop documents, because the store's count knows nothing of that. With 120 matching documents of
// which 20 are dropped, the store would say 120 while the pages show 100. The exact count then
// costs a read of the whole collection.
Json pagedList(const Request& q, CentralDocuments& docs, const std::string& collection,
               const std::map<std::string, Json>& where, const RowOf& row, bool leavesOut) {
    const Paging paging = pagingOf(q);
    if (!paging.limit) {
        const Json rows = everyRow(docs, collection, where, row);
        return {{"data", rows}, {"total", rows.size()}};
    }
    ListPage page = listPage(docs, collection, where, row, paging.after, *paging.limit);
    Json out = {{"data", std::move(page.rows)}, {"next", page.next}};
    if (paging.count) {
        CentralQuery counted;
        counted.where = where;
        long long total = 0;
        try {
            total = leavesOut ? (long long)everyRow(docs, collection, where, row).size()
                              : docs.count("", collection, counted);
        } catch (const HttpError& e) {
            // This is for the store's count: a collection that does not exist yet has a total of
            // 0, in line with listPage, which returns no rows for it.
            if (e.code != "NO_COLLECTION")
                throw;
        }
        out["total"] = total;
    }
    return out;
}

// The clinic's side of the platform's record: it reports its name and its number of patients,
// which the console then shows. Being offline or unknown to the central system ends it without a
// write, and errors go to the log, so the caller can go on whatever happens here.
void noteClinic(ClinicContext& clinic) {
    try {
        Central& central = Central::of(clinic.service);
        if (!central.online())
            return;
        auto org = central.organization(clinic.organizationId);
        if (!org)
            return;
        CentralDocuments& docs = central.documents();
        // The platform's marks (test, deactivated) stay; the name and the count follow.
        auto held = docs.get(clinic.organizationId, kHospitals, clinic.organizationId);
        Json body = held ? held->body : Json::object();
        body["name"] = org->value("name", std::string());
        // This figure is what later stops a hospital from being moved or deleted while it has
        // patients. It is as recent as notedAt.
        body["patients"] = clinic.records.count("patients");
        body["notedAt"] = nowIso();
        noteHospital(docs, clinic.organizationId, body, clinic.organizationId,
                     held ? held->version : 0);
        roles::refreshPlatformDefaults(clinic);
    } catch (const std::exception& e) {
        logLine(std::string("platform: clinic not noted: ") + e.what());
    }
}

} // namespace svc::platform

VELMORA_SERVICE_MODULE(svc::platform::PlatformModule)
