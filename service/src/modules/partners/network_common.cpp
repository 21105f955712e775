/*
 * Common ground for the healthcare network's request handling: it settles who may act and for
 * which organisation, wraps reading and writing of central documents, and keeps a clinic's local
 * copies of the referrals sent to it. A request first passes through scope or sectionScope, which
 * yield the organisation and the central documents that the helpers below take as arguments.
 * Failures leave as HttpError exceptions, except in refreshReceived, which logs them. The referral
 * copies flow one way, from the central store into the clinic's database, and are matched by
 * version number.
 */
#include "modules/partners/network_common.h"

#include "access/roles_matrix.h"
#include "core/crypto.h"
#include "core/log.h"
#include "core/request.h"

#include <map>
#include <mutex>

namespace svc::network {

// Each Need maps to its own set of roles. The switch has no default, so a value outside the three
// cases falls through to the final return and is refused.
bool allowed(const std::string& role, Need need) {
    switch (need) {
    case Need::Read:
        return roles::isAdminRole(role);
    case Need::Switch:
        return roles::isOrganisationAdmin(role);
    case Need::Participation:
        return role == "ORG_ADMIN" || role == "INSTITUTIONAL_OWNER";
    }
    return false;
}

bool canManage(const std::string& role) {
    return roles::isOrganisationAdmin(role) || role == "MEDICAL_DIRECTOR";
}

namespace {

// Picks the organisation to work on: the caller's own unless the organizationId query parameter
// names another. A blank parameter, or one equal to the caller's own organisation, counts as no
// choice and needs no special role.
Scope resolve(Request& req) {
    const Caller& caller = req.user();
    std::string org = req.clinic().organizationId;
    Central& central = Central::of(*req.service);
    const std::string asked = trim(req.queryValue("organizationId").value_or(""));
    if (!asked.empty() && asked != org) {
        // The role is checked before the lookup, so a caller without a platform role gets the same
        // refusal whether or not the organisation exists.
        if (!roles::isPlatformRole(caller.role))
            throw HttpError::forbidden(
                "Only the platform's staff can work on another organisation's network.");
        central.requireOnline();
        if (!central.organization(asked))
            throw HttpError::notFound("The organisation was not found.");
        org = asked;
    }
    // Needed for the caller's own organisation too, since that path skips the check inside the
    // block above.
    central.requireOnline();
    return Scope{req, central.documents(), org, caller};
}

} // namespace

// The role is tested before resolve runs, so a refused caller never causes a central lookup.
Scope scope(Request& req, Need need) {
    if (!allowed(req.user().role, need))
        throw HttpError::forbidden(need == Need::Read
                                       ? "Only administrators can work on the healthcare network."
                                       : "Your role cannot change this setting of the network.");
    return resolve(req);
}

// Takes no Need, so the role matters here only when another organisation is asked for. Any further
// limit by role has to come from the calling code.
Scope sectionScope(Request& req) {
    return resolve(req);
}

void declareCollections(ServiceContext& service) {
    // Declares once per process, through the first service passed in. If a declaration throws, the
    // flag stays unset and the next call tries again.
    static std::once_flag once;
    std::call_once(once, [&] {
        CentralDocuments& d = Central::of(service).documents();
        // Only the name and filters are required. Search fields and parties default to none and a
        // collection is not shared unless it says so, so a shared one has to state that along with
        // its parties.
        auto declare = [&d](const char* name, std::vector<std::string> filters,
                            std::vector<std::string> search = {}, bool shared = false,
                            std::vector<std::string> parties = {}) {
            CentralCollection c;
            c.name = name;
            c.shared = shared;
            c.filters = std::move(filters);
            c.search = std::move(search);
            c.parties = std::move(parties);
            d.declare(c);
        };
        declare(kSettings, {});
        declare(kPractitioners, {"networkStatus", "emailKey"}, {"legalName", "email"});
        declare(kPractitionerEmails, {});
        // Shared, so the platform's document review reads every organisation's; each is named
        // by its organisation.
        declare(kCredentials, {"practitionerId", "verificationStatus", "organizationId"}, {}, true,
                {"organizationId"});
        declare(kInvites, {"practitionerId"});
        // Two organisations take part in a referral, the sender and the receiver, so both fields
        // are named as parties. The destination filter is the one refreshReceived queries by.
        declare(kReferrals,
                {"status", "urgency", "referringOrganizationId", "destinationOrganizationId"},
                {"reference", "patientSurname", "patientName"}, true,
                {"referringOrganizationId", "destinationOrganizationId"});
        declare(kBookings, {"bookingStatus", "scheduledDay"});
        declare(kServiceRequests, {"status"});
    });
}

std::vector<CentralDocument> listAll(CentralDocuments& docs, const std::string& org,
                                     const std::string& collection, CentralQuery query) {
    return docs.listAll(org, collection, std::move(query));
}

CentralDocument require(CentralDocuments& docs, const std::string& org,
                        const std::string& collection, const std::string& id,
                        const std::string& missing) {
    // An empty id skips the lookup and ends in the same not-found error as an unknown one, with
    // the caller's sentence.
    auto doc = id.empty() ? std::nullopt : docs.get(org, collection, id);
    if (!doc)
        throw HttpError::notFound(missing);
    return *doc;
}

CentralDocument put(CentralDocuments& docs, const std::string& org, const std::string& collection,
                    const std::string& id, Json body, long long expectedVersion) {
    CentralChange change;
    change.collection = collection;
    change.id = id;
    change.body = std::move(body);
    change.expectedVersion = expectedVersion;
    // The batch holds a single change, so the first result is the document just written.
    return docs.apply(org, {change}).front();
}

Json withId(const CentralDocument& doc) {
    Json out = {{"id", doc.id}};
    // Fields named id or version inside the body are skipped, so the document's own values are the
    // ones given out.
    for (const auto& [k, v] : doc.body.items())
        if (k != "id" && k != "version")
            out[k] = v;
    out["version"] = doc.version;
    return out;
}

std::optional<std::string> textField(const Json& body, const std::string& key) {
    return optionalText(body, key);
}

std::string requiredText(const Json& body, const std::string& key, const std::string& sentence) {
    // Text of spaces alone counts as missing, and the value returned is trimmed.
    const std::string value = trim(textField(body, key).value_or(""));
    if (value.empty())
        throw refused(sentence, "MISSING_FIELD");
    return value;
}

HttpError refused(const std::string& sentence, const std::string& code) {
    return HttpError::badRequest(sentence, code);
}

HttpError wrongStep(const std::string& sentence, const std::string& code) {
    return HttpError::conflict(sentence, code);
}

// Finds or creates the account behind an invitation. Inviting the same address again returns the
// existing account, provided role and organisation match and, when knownId is given, the id as
// well; otherwise it is a conflict.
CentralAccount invitedAccount(Central& central, const std::string& email,
                              const std::string& fullName, const std::string& role,
                              const std::string& org, const std::string& knownId) {
    if (auto existing = central.accountByEmail(email)) {
        if (existing->role != role || existing->organizationId != org ||
            (!knownId.empty() && existing->id != knownId))
            throw HttpError::conflict("Another online account already uses this e-mail address.",
                                      "EMAIL_TAKEN");
        return *existing;
    }
    CentralAccount a;
    a.id = crypto::uuid();
    a.email = email;
    a.fullName = fullName;
    a.role = role;
    a.organizationId = org;
    // The random token is hashed and then dropped, so nobody holds a password for this account,
    // which also starts inactive.
    a.passwordHash = crypto::hashPassword(crypto::randomToken(32));
    a.isActive = false;
    central.putAccount(a);
    return a;
}

Json event(const Scope& s, const std::string& type, const Json& extra) {
    Json e = {{"id", crypto::uuid()},       {"eventType", type},
              {"createdAt", nowIso()},      {"actorOrganizationId", s.org},
              {"actorName", s.caller.name}, {"actorUserId", s.caller.userId}};
    // Extra fields are written last, so one named like a standard field, such as eventType,
    // replaces it.
    for (const auto& [k, v] : extra.items())
        e[k] = v;
    return e;
}

// Works in three steps: read the versions of the local copies, pick the referrals that differ,
// then write only those in one transaction. With a copy at version 3, a referral at 3 is skipped
// and one at 4 is rewritten. It does nothing when org is not this clinic's own organisation.
void refreshCopies(ClinicContext& clinic, const std::string& org,
                   const std::vector<CentralDocument>& referrals) {
    if (!clinic.records.has(kReferralCopies) || org != clinic.organizationId)
        return;
    std::map<std::string, long long> known;
    std::map<std::string, bool> sites;
    std::string firstSite;
    clinic.db.read([&](Conn& c) {
        // The copies' versions alone: a few by id, many as one narrow read.
        if (referrals.size() <= 20) {
            for (const auto& r : referrals)
                if (auto copy = clinic.records.get(c, kReferralCopies, r.id))
                    known[r.id] = copy->value("networkVersion", 0LL);
        } else {
            std::size_t n = 0;
            const Json rows = Json::parse(clinic.records.rowsJson(
                c, kReferralCopies, ListQuery{}, {{"id", "id"}, {"v", "networkVersion"}}, n));
            for (const auto& r : rows)
                known[text(r, "id")] = r["v"].is_number_integer() ? r["v"].get<long long>() : 0;
        }
        for (const auto& site : clinic.records.list(c, "sites", ListQuery{}).items) {
            // The map serves as a set of known site ids, and the first one listed is kept as the
            // fallback.
            sites[text(site, "id")] = true;
            if (firstSite.empty())
                firstSite = text(site, "id");
        }
    });
    // These pointers refer into the caller's vector, which must stay unchanged until the write
    // below is done.
    std::vector<const CentralDocument*> changed;
    for (const auto& r : referrals) {
        // Referrals addressed to other organisations, such as those this one sent, get no local
        // copy.
        if (text(r.body, "destinationOrganizationId") != org)
            continue;
        auto it = known.find(r.id);
        if (it == known.end() || it->second != r.version)
            changed.push_back(&r);
    }
    // Leaving here avoids opening a write transaction when the copies are already current.
    if (changed.empty())
        return;
    clinic.db.write([&](Tx& tx) {
        for (const CentralDocument* r : changed) {
            const Json& b = r->body;
            const Json dest = b.value("destination", Json());
            std::string site = dest.is_object() ? text(dest, "locationId") : std::string();
            // A referral naming no location, or one that is not a site of this clinic, goes to the
            // first site. With no sites at all, the id stays empty.
            if (!sites.count(site))
                site = firstSite;
            const Json schedule = b.value("schedule", Json());
            Json copy = {{"id", r->id},
                         {"status", b.value("status", Json(""))},
                         {"reference", b.value("reference", Json(""))},
                         {"urgency", b.value("urgency", Json(""))},
                         {"service", b.value("service", Json(nullptr))},
                         {"scheduledAt", schedule.is_object() ? schedule.value("at", Json(nullptr))
                                                              : Json(nullptr)},
                         {"accessValid", b.value("accessValid", Json(true))},
                         {"patientName", b.value("patientName", Json(nullptr))},
                         {"networkVersion", r->version},
                         {"siteId", site}};
            // The ids read earlier decide between replacing a copy and creating it.
            if (known.count(r->id))
                clinic.records.replace(tx, kReferralCopies, r->id, copy);
            else
                clinic.records.create(tx, kReferralCopies, copy);
        }
    });
}

// A best-effort refresh: offline it returns at once and leaves the copies as they are, and a
// failure while listing or writing is logged instead of failing the request.
void refreshReceived(Request& req) {
    ClinicContext& clinic = req.clinic();
    Central& central = Central::of(*req.service);
    if (!central.online())
        return;
    try {
        CentralQuery q;
        q.where["destinationOrganizationId"] = clinic.organizationId;
        refreshCopies(clinic, clinic.organizationId,
                      listAll(central.documents(), clinic.organizationId, kReferrals, q));
    } catch (const std::exception& e) {
        logLine(std::string("network referrals not refreshed: ") + e.what());
    }
}

} // namespace svc::network
