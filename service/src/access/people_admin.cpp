/*
 * Handles the administrators' work on staff accounts and answers which sites a caller may manage
 * or read. A handler loads the person as a copy, checks the caller's rank and site against them,
 * checks the input, then changes the copy and saves it in one write. Accounts live in two stores,
 * the clinic's database and the central one; changes to password, role, name, site and active
 * state go to the central account first. Some of those refuse to run offline, others then change
 * the clinic's copy alone. The site checks at the end are shared: managing goes through
 * managesSite, reading through readsSite, and both look up extra sites in the site_access table.
 */
#include "access/people_admin.h"

#include "access/central_store.h"
#include "access/people_store.h"
#include "access/role_groups.h"
#include "access/roles_matrix.h"
#include "core/crypto.h"
#include "core/module.h"
#include "core/request.h"

#include <regex>

namespace svc {
namespace {

// Accepts 2 to 64 characters: a capital letter, then capitals, digits or underscores. "SITE_ADMIN"
// passes; "A", "site_admin" and an empty string do not, so a missing role fails here too.
bool validRoleCode(const std::string& role) {
    static const std::regex code("^[A-Z][A-Z0-9_]{1,63}$");
    return std::regex_match(role, code);
}

// Nobody gives a role ranked above their own (the owner above the organisation's
// administrators, both above site administrators); platform roles stay the platform's.
void checkRoleGrant(ClinicContext& clinic, const Caller& caller, const std::string& role) {
    // The shape is checked before the database is asked, so malformed text never reaches the role
    // lookup.
    if (!validRoleCode(role))
        throw HttpError::badRequest("Choose a role for the account.", "INVALID_ROLE");
    if (!clinic.db.read([&](Conn& c) { return roles::isKnownRole(c, role); }))
        throw HttpError::badRequest("This role is not known.", "INVALID_ROLE");
    // This comes before the rank comparison, so a platform role is refused to a clinic's
    // administrator whatever its rank.
    if (roles::isPlatformRole(role) && !roles::isPlatformRole(caller.role))
        throw HttpError::forbidden("Only platform operators can give a platform role.");
    // The comparison is strict: a role of the caller's own rank can be given, which lets an
    // administrator appoint a peer. Platform callers skip it.
    if (!roles::isPlatformRole(caller.role) && roles::rank(role) > roles::rank(caller.role))
        throw HttpError::forbidden("You cannot give a role ranked above your own.",
                                   "ROLE_FORBIDDEN");
}

// Treats a deleted account like an unknown id, so both give 404. The result is a copy: nothing is
// kept until the handler passes it to people::save. It can run inside a read or a write, because
// it takes the connection it is given.
people::User requireUser(Conn& c, const std::string& id) {
    auto u = people::byId(c, id);
    if (!u || u->deleted)
        throw HttpError::notFound("The staff member was not found.");
    return *u;
}

// An empty siteId refuses a site administrator, so accounts without a site stay out of their
// reach.
void checkSite(ClinicContext& clinic, const Caller& caller, const std::string& siteId) {
    people::requireManagedSite(clinic, caller, siteId,
                               "You can only manage accounts at the sites you manage.");
}

// An account ranked above the caller's is not theirs to change, switch off or delete.
void checkTarget(ClinicContext& clinic, const Caller& caller, const people::User& target) {
    // Strict as in checkRoleGrant, so an account of equal rank may be changed. The site check
    // below still applies to that account.
    if (!roles::isPlatformRole(caller.role) && roles::rank(target.role) > roles::rank(caller.role))
        throw HttpError::forbidden("You cannot change the account of someone ranked above you.",
                                   "ROLE_FORBIDDEN");
    checkSite(clinic, caller, target.siteId);
}

// Applies a change to the central account too; `needed` changes refuse to run offline.
void toCentral(Central& central, const std::string& id, bool needed,
               const std::function<void(CentralAccount&)>& change) {
    // The seed is applied before online() and account() are asked, so both answer from the current
    // test data.
    central.applyTestSeedIfChanged();
    // Offline, a needed change throws before the handler has saved anything locally. Any other
    // change returns quietly, and the handler goes on to save the clinic's copy alone.
    if (!central.online()) {
        if (needed)
            throw needsInternet();
        return;
    }
    // The whole account is read, changed by the callback and put back, so a callback sets just the
    // fields it means to change. An id the central store does not hold is passed over without an
    // error.
    if (auto acc = central.account(id)) {
        change(*acc);
        central.putAccount(*acc);
    }
}

// Opens a read of its own, so the handlers call it once their write has finished.
Json staffRecord(ClinicContext& clinic, const people::User& u) {
    return clinic.db.read([&](Conn& c) { return people::record(clinic, c, u); });
}

Json listStaff(Request& req) {
    ClinicContext& clinic = req.clinic();
    // One read covers the list and each person's record, so the rows come from the same
    // connection. total is the number of rows returned; there is no paging.
    return clinic.db.read([&](Conn& c) {
        Json data = Json::array();
        for (const auto& u : people::all(c))
            data.push_back(people::record(clinic, c, u));
        return Json{{"data", data}, {"total", data.size()}};
    });
}

// Runs from the cheapest refusal to the costliest: fields, role, password, site, then the
// connection and the email. The central account is stored first and the local one is built from
// it, so both carry the same id.
Json createStaff(Request& req) {
    const Json body = req.jsonObject();
    const Caller& caller = req.user();
    ClinicContext& clinic = req.clinic();
    // Name and email are trimmed, so a name of spaces counts as empty. The password is taken
    // exactly as typed.
    const std::string fullName = trim(fieldText(body, "fullName"));
    const std::string email = trim(fieldText(body, "email"));
    const std::string role = fieldText(body, "role");
    const std::string password = fieldText(body, "password");
    std::string siteId = fieldText(body, "siteId");
    if (fullName.empty())
        throw HttpError::badRequest("Enter the person's full name.", "MISSING_FIELDS");
    if (email.find('@') == std::string::npos || email.size() > 254)
        throw HttpError::badRequest("Enter a valid email address.", "INVALID_EMAIL");
    checkRoleGrant(clinic, caller, role);
    people::checkNewPassword(password);
    // Without a site the new account gets the caller's. A caller who has none creates an account
    // that belongs to the whole organisation, which is why the lookup below skips an empty id.
    if (siteId.empty())
        siteId = caller.siteId;
    if (!siteId.empty() && !clinic.records.get("sites", siteId))
        throw HttpError::badRequest("The site was not found.", "INVALID_SITE");
    // Checked on the resolved id, after the fallback, so the site that will be stored is the one
    // that is vetted.
    checkSite(clinic, caller, siteId);

    Central& central = Central::of(*req.service);
    central.requireOnline(); // the account is the person's website account too
    // Both stores are asked, and a hit in either refuses the address: the email must be free
    // centrally as well as in this clinic.
    if (central.accountByEmail(email) ||
        clinic.db.read([&](Conn& c) { return people::byEmail(c, email); }))
        throw HttpError::conflict("An account with this email already exists.", "EMAIL_TAKEN");
    CentralAccount acc;
    acc.id = crypto::uuid();
    acc.email = email;
    acc.fullName = fullName;
    acc.role = role;
    acc.organizationId = clinic.organizationId;
    acc.siteId = siteId;
    acc.passwordHash = crypto::hashPassword(password);
    // The administrator knows this first password, so the person has to replace it.
    acc.mustChangePassword = true;
    central.putAccount(acc);
    auto user = clinic.db.write([&](Tx& tx) {
        people::User u = people::adoptCentral(tx, acc, false, 0);
        u.passwordHash = acc.passwordHash; // offline log-in stays closed until it is changed
        people::save(tx, u);
        return u;
    });
    return staffRecord(clinic, user);
}

// Works in two halves: everything in the body is checked first, then each field present is applied
// to the central account and to the local copy, and one save at the end stores the copy. A new
// field needs its check in the first half, or a refusal could come after the central account has
// changed.
Json updateStaff(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    Central& central = Central::of(*req.service);
    auto user = clinic.db.read([&](Conn& c) { return requireUser(c, req.param("id")); });
    checkTarget(clinic, req.user(), user);
    // Compares with a real false, so another type falls through to the boolean check further down.
    if (body.contains("isActive") && body["isActive"] == Json(false) &&
        user.id == req.user().userId)
        throw HttpError::badRequest("You cannot switch off your own account.", "SELF_DEACTIVATE");

    // Every refusal comes before anything is written, here or in the central account.
    const bool hasPassword = body.contains("password") && !body["password"].is_null();
    // A null password counts as not sent. A number or an object becomes an empty string and still
    // goes through checkNewPassword instead of being ignored.
    const std::string password = hasPassword && body["password"].is_string()
                                     ? body["password"].get<std::string>()
                                     : std::string();
    if (hasPassword)
        people::checkNewPassword(password);
    if (body.contains("isActive") && !body["isActive"].is_boolean())
        throw HttpError::badRequest("isActive must be true or false.", "INVALID_FIELD");
    const std::string name = body.contains("fullName") && body["fullName"].is_string()
                                 ? trim(body["fullName"].get<std::string>())
                                 : std::string();
    // A fullName that is blank, null or not text ends up empty here and is refused; leaving the
    // key out keeps the name.
    if (body.contains("fullName") && name.empty())
        throw HttpError::badRequest("Enter the person's full name.", "MISSING_FIELDS");
    // A siteId that is not text, null included, leaves the site as it is without an error.
    const bool moves = body.contains("siteId") && body["siteId"].is_string();
    const std::string siteId = moves ? body["siteId"].get<std::string>() : std::string();
    if (moves) {
        if (!clinic.records.get("sites", siteId))
            throw HttpError::badRequest("The site was not found.", "INVALID_SITE");
        // checkTarget vetted the site the person is at now; this vets the one they move to. A site
        // administrator needs both.
        checkSite(clinic, req.user(), siteId);
    }
    // Null is let through for these keys and is stored as null, which is how a value is cleared.
    const std::vector<const char*> profileKeys = {"specialization", "department", "phone",
                                                  "licenseNumber"};
    for (const char* key : profileKeys)
        if (body.contains(key) && !body[key].is_null() && !body[key].is_string())
            throw HttpError::badRequest(std::string(key) + " must be text.", "INVALID_FIELD");

    if (hasPassword) {
        // Hashed once and given to both stores, so they hold the same hash.
        const std::string hash = crypto::hashPassword(password);
        toCentral(central, user.id, true, [&](CentralAccount& a) {
            a.passwordHash = hash;
            a.mustChangePassword = true;
            // The count of failures and the lock go in both stores, so a lock from the old
            // password does not outlast it.
            a.failedCount = 0;
            a.lockedUntilMs = 0;
        });
        user.passwordHash = hash;
        user.mustChangePassword = true;
        user.failedCount = 0;
        user.lockedUntilMs = 0;
    }
    if (body.contains("isActive")) {
        // The new value doubles as the `needed` flag of toCentral: with false and no connection
        // the clinic's copy is still switched off, with true and no connection the request is
        // refused.
        const bool active = body["isActive"].get<bool>();
        // Switching someone off works offline too; switching on needs the central account.
        toCentral(central, user.id, active, [&](CentralAccount& a) { a.isActive = active; });
        user.isActive = active;
    }
    if (body.contains("fullName")) {
        toCentral(central, user.id, false, [&](CentralAccount& a) { a.fullName = name; });
        user.fullName = name;
        // The name is held twice, in its own field and in the profile, and both have to change
        // together.
        user.profile["fullName"] = name;
    }
    if (moves) {
        toCentral(central, user.id, false, [&](CentralAccount& a) { a.siteId = siteId; });
        user.siteId = siteId;
    }
    // The profile fields stay in the clinic's database; they have no counterpart sent to the
    // central account.
    for (const char* key : profileKeys)
        if (body.contains(key))
            user.profile[key] = body[key];
    clinic.db.write([&](Tx& tx) { people::save(tx, user); });
    return staffRecord(clinic, user);
}

// Checks the caller against the person's present role and then against the new one, so neither may
// rank above the caller. The vetCaller hook reads the role from the database, so the change holds
// from the person's next request.
Json changeRole(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    auto user = clinic.db.read([&](Conn& c) { return requireUser(c, req.param("id")); });
    checkTarget(clinic, req.user(), user);
    // A missing role or one that is not text becomes an empty string, which checkRoleGrant refuses
    // as INVALID_ROLE.
    const std::string role =
        body.contains("role") && body["role"].is_string() ? body["role"].get<std::string>() : "";
    checkRoleGrant(clinic, req.user(), role);
    if (user.id == req.user().userId)
        throw HttpError::badRequest("You cannot change the role of your own account.", "SELF_ROLE");
    // Must come before the local save: offline it throws, and the clinic's copy keeps the old
    // role.
    toCentral(Central::of(*req.service), user.id, true, [&](CentralAccount& a) { a.role = role; });
    user.role = role;
    clinic.db.write([&](Tx& tx) { people::save(tx, user); });
    return staffRecord(clinic, user);
}

// The supervisor mark is kept in the clinic's database alone, so this needs no connection.
Json setSupervisor(Request& req) {
    const Json body = req.jsonObject();
    if (!body.contains("isSupervisor") || !body["isSupervisor"].is_boolean())
        throw HttpError::badRequest("isSupervisor must be true or false.", "INVALID_FIELD");
    ClinicContext& clinic = req.clinic();
    auto user = clinic.db.read([&](Conn& c) { return requireUser(c, req.param("id")); });
    checkTarget(clinic, req.user(), user);
    user.isSupervisor = body["isSupervisor"].get<bool>();
    clinic.db.write([&](Tx& tx) { people::save(tx, user); });
    return staffRecord(clinic, user);
}

// Marks the account instead of removing its row. Afterwards requireUser answers 404 for it and
// vetCaller refuses its requests, while the reason and who deleted it stay in the profile.
Json removeStaff(Request& req) {
    const Json body = req.jsonObject();
    const std::string reason = trim(body.value("reason", std::string()));
    if (reason.empty())
        throw HttpError::badRequest("Give a reason to delete a user.", "MISSING_FIELDS");
    ClinicContext& clinic = req.clinic();
    auto user = clinic.db.read([&](Conn& c) { return requireUser(c, req.param("id")); });
    checkTarget(clinic, req.user(), user);
    if (user.id == req.user().userId)
        throw HttpError::badRequest("You cannot delete your own account.", "SELF_DELETE");
    // Not a needed change, so a deletion works offline too. The central account is switched off,
    // not removed.
    toCentral(Central::of(*req.service), user.id, false,
              [](CentralAccount& a) { a.isActive = false; });
    user.deleted = true;
    user.isActive = false;
    user.profile["deletedReason"] = reason;
    user.profile["deletedBy"] = req.user().userId;
    clinic.db.write([&](Tx& tx) { people::save(tx, user); });
    return {{"ok", true}, {"id", user.id}};
}

Json siteAccessList(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        // Called for its 404: without it an unknown person would look like one with no granted
        // sites.
        requireUser(c, req.param("id"));
        Json data = Json::array();
        // Lists the granted sites, oldest grant first. The person's primary site is part of their
        // account and does not come from this table.
        c.each("SELECT site_id, granted_by, granted_by_name, created_at FROM site_access "
               "WHERE user_id = ? ORDER BY created_at",
               {req.param("id")}, [&](const Row& r) {
                   data.push_back({{"userId", req.param("id")},
                                   {"siteId", r.text(0)},
                                   {"grantedBy", r.text(1)},
                                   {"grantedByName", r.text(2)},
                                   {"createdAt", r.text(3)}});
               });
        return Json{{"data", data}};
    });
}

Json siteAccessGrant(Request& req) {
    const Json body = req.jsonObject();
    const std::string siteId = body.value("siteId", std::string());
    ClinicContext& clinic = req.clinic();
    if (siteId.empty() || !clinic.records.get("sites", siteId))
        throw HttpError::badRequest("The site was not found.", "INVALID_SITE");
    const Caller& caller = req.user();
    // The caller needs the right over the person and, in the next check, over the site: a site
    // administrator can pass on just the sites they manage.
    checkTarget(clinic, caller,
                clinic.db.read([&](Conn& c) { return requireUser(c, req.param("id")); }));
    checkSite(clinic, caller, siteId);
    const std::string now = nowIso();
    clinic.db.write([&](Tx& tx) {
        // Read again inside the write, so the role is tested in the same transaction that inserts
        // the grant.
        auto user = requireUser(tx, req.param("id"));
        // managesSite and readsSite consult site_access for this role alone, so a grant to anyone
        // else would have no effect.
        if (user.role != "SITE_ADMIN")
            throw HttpError::badRequest("Only site administrators manage further sites.",
                                        "NOT_SITE_ADMIN");
        // Granting a site twice is not an error: the row from the first grant stays as it was.
        tx.exec("INSERT INTO site_access (user_id, site_id, granted_by, granted_by_name, "
                "created_at) VALUES (?, ?, ?, ?, ?) ON CONFLICT (user_id, site_id) DO NOTHING",
                {user.id, siteId, caller.userId, caller.name, now});
    });
    return {{"userId", req.param("id")},
            {"siteId", siteId},
            {"grantedBy", caller.userId},
            {"grantedByName", caller.name},
            {"createdAt", now}};
}

Json siteAccessRevoke(Request& req) {
    ClinicContext& clinic = req.clinic();
    checkTarget(clinic, req.user(),
                clinic.db.read([&](Conn& c) { return requireUser(c, req.param("id")); }));
    checkSite(clinic, req.user(), req.param("siteId"));
    // The number of deleted rows decides the answer, so a second revoke gives 404. No role is
    // asked for here, so grants left over after a change of role can still be taken away.
    const auto removed = clinic.db.write([&](Tx& tx) {
        return tx.exec("DELETE FROM site_access WHERE user_id = ? AND site_id = ?",
                       {req.param("id"), req.param("siteId")});
    });
    if (removed == 0)
        throw HttpError::notFound("This site was not granted.");
    return {{"ok", true}};
}

} // namespace

// Not a check of roles: it answers true for every role but SITE_ADMIN, so the route must already
// have limited who gets in, as addStaffRoutes does. It opens its own read and takes no connection.
bool people::managesSite(ClinicContext& clinic, const Caller& caller, const std::string& siteId) {
    if (caller.role != "SITE_ADMIN")
        return true;
    // Must come before the next comparison: an administrator whose own siteId is empty would
    // otherwise match an empty id.
    if (siteId.empty())
        return false;
    if (siteId == caller.siteId)
        return true;
    return clinic.db.read([&](Conn& c) {
        return c
            .one("SELECT 1 FROM site_access WHERE user_id = ? AND site_id = ?",
                 {caller.userId, siteId})
            .has_value();
    });
}

void people::requireManagedSite(ClinicContext& clinic, const Caller& caller,
                                const std::string& siteId, const std::string& sentence) {
    if (!managesSite(clinic, caller, siteId))
        throw HttpError::forbidden(sentence, "SITE_FORBIDDEN");
}

namespace {
// Decides who reads without a site limit. Callers with no site count as belonging to the whole
// organisation, whatever their role.
bool acrossSites(const Caller& caller) {
    return caller.siteId.empty() || groups::isPlatformRole(caller.role) ||
           groups::has(groups::organisationAdministrators(), caller.role);
}
} // namespace

bool people::readsSite(ClinicContext& clinic, const Caller& caller, const std::string& siteId,
                       Conn* within) {
    if (siteId == caller.siteId || acrossSites(caller))
        return true;
    // From here a grant is the one way left to say yes, and grants count for site administrators
    // alone. An empty id is refused before the lookup.
    if (caller.role != "SITE_ADMIN" || siteId.empty())
        return false;
    auto granted = [&](Conn& c) {
        return c
            .one("SELECT 1 FROM site_access WHERE user_id = ? AND site_id = ?",
                 {caller.userId, siteId})
            .has_value();
    };
    // With a connection passed in, the lookup runs in that transaction and also sees grants it has
    // written but not yet committed.
    return within ? granted(*within) : clinic.db.read(granted);
}

std::string people::siteToRead(Request& req) {
    const Caller& caller = req.user();
    const std::string asked = siteFilter(req);
    // A site administrator at site A with a grant for B gets A when no site is asked for, B when B
    // is asked for, and 403 for C. The sites are not merged into one answer, so B has to be asked
    // for by name.
    if (asked.empty())
        return acrossSites(caller) ? std::string() : caller.siteId;
    if (!readsSite(req.clinic(), caller, asked))
        throw HttpError::forbidden("You can only see the records of your own site.",
                                   "SITE_FORBIDDEN");
    return asked;
}

void people::requireSiteOf(Request& req, const std::string& siteId, Conn* within) {
    // The empty id is let through here because readsSite would refuse it to a caller tied to one
    // site.
    if (!siteId.empty() && !readsSite(req.clinic(), req.user(), siteId, within))
        throw HttpError::forbidden("This record belongs to another site.", "SITE_FORBIDDEN");
}

void addStaffRoutes(Router& r, ServiceContext&) {
    const auto admins = RouteAccess::onlyRoles(groups::administrators());
    // A copy of the administrators' roles with one more added. It is used for the list alone;
    // reading grants and changing anything stay with the administrators.
    std::vector<std::string> readers = groups::administrators();
    readers.push_back("MEDICAL_DIRECTOR");
    r.get("/api/admin/users", RouteAccess::onlyRoles(readers),
          [](Request& q) { return Response(listStaff(q)); });
    r.post("/api/admin/users", admins, [](Request& q) { return Response(createStaff(q), 201); });
    r.patch("/api/admin/users/:id", admins, [](Request& q) { return Response(updateStaff(q)); });
    r.del("/api/admin/users/:id", admins, [](Request& q) { return Response(removeStaff(q)); });
    r.patch("/api/admin/users/:id/role", admins,
            [](Request& q) { return Response(changeRole(q)); });
    r.patch("/api/admin/users/:id/supervisor", admins,
            [](Request& q) { return Response(setSupervisor(q)); });
    r.get("/api/admin/users/:id/site-access", admins,
          [](Request& q) { return Response(siteAccessList(q)); });
    r.post("/api/admin/users/:id/site-access", admins,
           [](Request& q) { return Response(siteAccessGrant(q), 201); });
    r.del("/api/admin/users/:id/site-access/:siteId", admins,
          [](Request& q) { return Response(siteAccessRevoke(q)); });
}

} // namespace svc
