// The role permission matrix as administrators edit it, and the custom roles.
#include "access/role_groups.h"
#include "access/roles_matrix.h"
#include "core/crypto.h"
#include "core/module.h"
#include "modules/patients/patients_common.h"
#include "modules/staff/staff_routes.h"

#include <algorithm>
#include <cctype>

namespace svc::staff {
namespace {

// Answers the administrators' requests that show and change the role permission matrix, make and
// delete custom roles, and list the sites. The table role_permissions holds overrides:
// listPermissions lays them over the defaults, while savePermissions and createCustomRole both
// write through store, which leaves no row where a role would have the same rights anyway. Each
// write handler does its reads and its changes in one transaction, and takes the role and record
// checks there before the first change. addRightsRoutes binds the handlers to their paths.
const std::vector<std::string>& baseRoles() {
    // The only roles createCustomRole accepts as a source of rights to copy. A custom role's code
    // is not among them, so one custom role cannot be built on another.
    static const std::vector<std::string> list = {
        "DOCTOR",           "NURSE",      "MIDWIFE",    "PHARMACIST", "LAB_TECHNICIAN",
        "RADIOLOGIST",      "CASHIER",    "ACCOUNTANT", "RECEPTION",  "SITE_ADMIN",
        "MEDICAL_DIRECTOR", "CONSULTANT", "THERAPIST"};
    return list;
}

// Makes one cell of the matrix. savePermissions reads the feature and the four flags under these
// same names, so the two must change together; fromDb only goes out and is ignored if a client
// sends it back.
Json entry(const std::string& key, const roles::Permission& p) {
    Json e = Json::object();
    e.emplace("feature", key);
    e.emplace("canView", p.canView);
    e.emplace("canCreate", p.canCreate);
    e.emplace("canEdit", p.canEdit);
    e.emplace("canDelete", p.canDelete);
    e.emplace("fromDb", p.fromDb);
    return e;
}

// Optional texts are empty strings in the struct and null in the answer, the counterpart of the
// NULLs createCustomRole writes.
Json customJson(const roles::CustomRole& r) {
    auto orNull = [](const std::string& s) { return s.empty() ? Json() : Json(s); };
    return {{"id", r.id},
            {"roleName", r.roleName},
            {"displayName", r.displayName},
            {"description", orNull(r.description)},
            {"siteId", orNull(r.siteId)},
            {"baseRole", orNull(r.baseRole)},
            {"createdAt", r.createdAt}};
}

using Stored = std::map<std::string, std::map<std::string, roles::Permission>>;

// Every key of the role: stored overrides over the defaults.
Json roleEntries(const Stored& stored, const std::string& role) {
    // A lasting empty map for roles without a stored row, so that own can be a reference in both
    // cases and nothing is copied.
    static const std::map<std::string, roles::Permission> none;
    auto found = stored.find(role);
    const auto& own = found == stored.end() ? none : found->second;
    Json list = Json::array();
    // Walks the matrix keys, not the stored rows, so the list has a fixed length and order, and a
    // row whose feature is no longer a key does not show. A stored row replaces the default as a
    // whole; flags of the two are not mixed.
    for (const auto& key : roles::matrixKeys()) {
        auto it = own.find(key);
        list.push_back(
            entry(key, it != own.end() ? it->second : roles::defaultPermission(role, key)));
    }
    return list;
}

// Reads all overrides once, grouped by role and feature, and builds every role's list from that
// map instead of querying per role. Rows of a role that is neither built in nor custom are read
// but not sent.
Json listPermissions(Request& req) {
    return req.clinic().db.read([&](Conn& c) {
        Stored stored;
        c.each("SELECT role, feature, can_view, can_create, can_edit, can_delete FROM "
               "role_permissions",
               {}, [&](const Row& r) {
                   // Permission is filled by position, so the column order of the SELECT and the
                   // order of the struct's members must stay in step.
                   stored[r.text(0)][r.text(1)] = {r.integer(2) != 0, r.integer(3) != 0,
                                                   r.integer(4) != 0, r.integer(5) != 0, true};
               });
        Json permissions = Json::object();
        for (const auto& role : roles::builtInRoles())
            permissions.emplace(role, roleEntries(stored, role));
        Json custom = Json::array();
        for (const auto& r : roles::customRoles(c)) {
            permissions.emplace(r.roleName, roleEntries(stored, r.roleName));
            custom.push_back(customJson(r));
        }
        // The roles each dashboard panel suits by default, which the matrix offers as recommended.
        Json panelDefaults = Json::object();
        // Uses the defaults alone: a role that was given a panel by an override is still absent
        // from that panel's list.
        for (const auto& key : roles::panelKeys()) {
            Json suits = Json::array();
            for (const auto& role : roles::builtInRoles())
                if (roles::defaultPermission(role, key).canView)
                    suits.push_back(role);
            panelDefaults[key] = std::move(suits);
        }
        return Json{{"permissions", permissions},
                    {"customRoles", custom},
                    {"panelDefaults", panelDefaults}};
    });
}

// Nobody changes the rights of their own role or of a role above it.
void checkManages(const Caller& caller, const std::string& role) {
    // A different role of the same rank is refused too: with a caller of rank 5, a role of rank 5
    // fails and one of rank 4 passes.
    if (role == caller.role || roles::rank(role) >= roles::rank(caller.role))
        throw HttpError::forbidden("You cannot change the permissions of this role.",
                                   "ROLE_FORBIDDEN");
}

// Runs before checkManages, so that an unknown code ends in INVALID_ROLE and its rank is never
// asked for.
void requireKnown(Conn& c, const std::string& role) {
    if (!roles::isKnownRole(c, role))
        throw HttpError::badRequest("This role is not known.", "INVALID_ROLE");
}

// Keeps only what differs from the role's defaults.
void store(Tx& tx, const std::string& role, const std::string& key, const roles::Permission& p) {
    // Equal to what the role would have anyway is no override; the platform's copy counts.
    const roles::Permission d = roles::inheritedPermission(tx, role, key);
    // Only the four flags count; fromDb tells where a permission came from and must not make two
    // equal ones differ. If the role inherits view alone, saving view alone ends in the DELETE,
    // while saving view and edit stores 1, 0, 1, 0.
    if (p.canView == d.canView && p.canCreate == d.canCreate && p.canEdit == d.canEdit &&
        p.canDelete == d.canDelete) {
        // Also removes an override left from an earlier save, so setting a cell back to the
        // inherited value leaves no row behind.
        tx.exec("DELETE FROM role_permissions WHERE role = ? AND feature = ?", {role, key});
        return;
    }
    // The upsert needs a unique key on role and feature. It writes all four flags, since a stored
    // row stands for the whole cell.
    tx.exec("INSERT INTO role_permissions (role, feature, can_view, can_create, can_edit, "
            "can_delete, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (role, feature) DO "
            "UPDATE SET can_view = excluded.can_view, can_create = excluded.can_create, "
            "can_edit = excluded.can_edit, can_delete = excluded.can_delete, "
            "updated_at = excluded.updated_at",
            {role, key, std::int64_t(p.canView), std::int64_t(p.canCreate), std::int64_t(p.canEdit),
             std::int64_t(p.canDelete), nowIso()});
}

// Checks the whole list before it opens the transaction, so one bad entry refuses the request with
// nothing written. Features the list leaves out keep their rows.
Json savePermissions(Request& req) {
    const Json body = req.jsonObject();
    const std::string role = text(body, "roleName");
    if (!body.contains("permissions") || !body["permissions"].is_array())
        throw HttpError::badRequest("permissions must be a list.", "INVALID_FIELD");
    const auto& keys = roles::matrixKeys();
    std::vector<std::pair<std::string, roles::Permission>> entries;
    for (const Json& e : body["permissions"]) {
        // An element that is no object gets an empty key and so ends in an error instead of being
        // skipped.
        const std::string key = e.is_object() ? text(e, "feature") : std::string();
        if (std::find(keys.begin(), keys.end(), key) == keys.end())
            throw HttpError::badRequest("Unknown permission: " + key + ".", "INVALID_FEATURE");
        roles::Permission p;
        // The two arrays are paired by index and must keep the same order.
        bool* flags[] = {&p.canView, &p.canCreate, &p.canEdit, &p.canDelete};
        const char* names[] = {"canView", "canCreate", "canEdit", "canDelete"};
        for (int i = 0; i < 4; ++i) {
            // All four flags are required, as real booleans. A missing flag is an error and is not
            // read as false, so an incomplete entry cannot take a right away.
            if (!e.contains(names[i]) || !e[names[i]].is_boolean())
                throw HttpError::badRequest(std::string(names[i]) + " of " + key +
                                                " must be true or false.",
                                            "INVALID_FIELD");
            *flags[i] = e[names[i]].get<bool>();
        }
        entries.emplace_back(key, p);
    }
    ClinicContext& clinic = req.clinic();
    clinic.db.write([&](Tx& tx) {
        requireKnown(tx, role);
        checkManages(req.user(), role);
        // Entries are stored in list order, so if a feature comes twice the last one stands.
        for (const auto& [key, p] : entries)
            store(tx, role, key, p);
    });
    return {{"ok", true}, {"roleName", role}};
}

// With a roleName it resets that one role or fails with the reason; without one, or with null, it
// resets every built-in role the caller may manage.
Json resetPermissions(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    if (body.contains("roleName") && !body["roleName"].is_null()) {
        const std::string role = text(body, "roleName");
        return clinic.db.write([&](Tx& tx) {
            requireKnown(tx, role);
            // The rights copied into a custom role exist as rows of this table, so deleting them
            // would lose the copy rather than restore a default.
            if (!roles::isBuiltInRole(role))
                throw HttpError::badRequest("A custom role has no defaults to return to.",
                                            "CUSTOM_ROLE");
            checkManages(caller, role);
            const auto n = tx.exec("DELETE FROM role_permissions WHERE role = ?", {role});
            return Json{{"ok", true}, {"removed", n}};
        });
    }
    return clinic.db.write([&](Tx& tx) {
        std::int64_t n = 0;
        // The same rule as checkManages, but roles out of the caller's reach are passed over
        // instead of raising an error. Custom roles are not in this list and keep their rows.
        for (const auto& role : roles::builtInRoles())
            if (role != caller.role && roles::rank(role) < roles::rank(caller.role))
                n += tx.exec("DELETE FROM role_permissions WHERE role = ?", {role});
        return Json{{"ok", true}, {"removed", n}};
    });
}

// A new code each time: the code of a deleted role stays with its former holders.
std::string roleCodeFor(Conn& c, const std::string& displayName) {
    std::string slug;
    // The unsigned type matters: isalnum and toupper are undefined for negative values, which a
    // plain char can give for bytes outside ASCII.
    for (unsigned char ch : displayName) {
        // A run of other characters becomes one underscore, and none at the start: "Ward (night)
        // nurse" gives WARD_NIGHT_NURSE.
        if (std::isalnum(ch))
            slug.push_back(static_cast<char>(std::toupper(ch)));
        else if (!slug.empty() && slug.back() != '_')
            slug.push_back('_');
        // Each pass adds at most one character, so the slug stops at exactly 40 and the code at 47
        // with its prefix, before any number.
        if (slug.size() >= 40)
            break;
    }
    // An underscore can be left at the end by closing punctuation or by the cut at 40.
    while (!slug.empty() && slug.back() == '_')
        slug.pop_back();
    // A name without a usable character still gets a code, CUSTOM_ROLE.
    std::string code = "CUSTOM_" + (slug.empty() ? std::string("ROLE") : slug);
    std::string candidate = code;
    // The first code has no number and the next ones count from 2: CUSTOM_NURSE, CUSTOM_NURSE_2,
    // CUSTOM_NURSE_3. The caller must hold the custom-roles lock, or two requests could settle on
    // the same free code.
    for (int n = 2; roles::isRoleCodeUsed(c, candidate); ++n)
        candidate = code + "_" + std::to_string(n);
    return candidate;
}

Json createCustomRole(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    const std::string name = trim(text(body, "displayName"));
    if (name.empty())
        throw HttpError::badRequest("Enter the role's name.", "MISSING_FIELDS");
    // The limit counts bytes, so 41 letters of two bytes each are already too long.
    if (name.size() > 80)
        throw HttpError::badRequest("The role's name is too long.", "INVALID_FIELD");
    std::string siteId;
    // A missing or null siteId stays an empty string here, which is stored as NULL: a role tied to
    // no site.
    if (body.contains("siteId") && !body["siteId"].is_null()) {
        if (!body["siteId"].is_string())
            throw HttpError::badRequest("siteId must be a site's id or null.", "INVALID_SITE");
        siteId = body["siteId"].get<std::string>();
    }
    const std::string base = isBlank(body, "baseRole") ? std::string() : text(body, "baseRole");
    if (!base.empty() &&
        std::find(baseRoles().begin(), baseRoles().end(), base) == baseRoles().end())
        throw HttpError::badRequest("Permissions can only be copied from a listed role.",
                                    "INVALID_ROLE");
    const roles::CustomRole made = clinic.db.write([&](Tx& tx) {
        if (!siteId.empty() && !clinic.records.get(tx, "sites", siteId))
            throw HttpError::badRequest("The site was not found.", "INVALID_SITE");
        // A name and the role code made from it are taken once, whichever computer asks.
        tx.lock("custom-roles");
        // Names are compared without regard to case, so "Night Nurse" and "night nurse" collide.
        if (tx.one("SELECT 1 FROM custom_roles WHERE lower(display_name) = lower(?)", {name}))
            throw HttpError::conflict("A custom role with this name already exists.",
                                      "ROLE_NAME_TAKEN");
        // Different names can still give the same slug: "Night nurse" and "Night-nurse" both pass
        // the name check, and roleCodeFor numbers the second.
        roles::CustomRole r{crypto::uuid(), roleCodeFor(tx, name),
                            name,           trim(text(body, "description")),
                            siteId,         base,
                            nowIso()};
        auto orNull = [](const std::string& s) { return s.empty() ? Value(nullptr) : Value(s); };
        tx.exec("INSERT INTO custom_roles (id, role_name, display_name, description, site_id, "
                "base_role, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                {r.id, r.roleName, r.displayName, orNull(r.description), orNull(r.siteId),
                 orNull(r.baseRole), r.createdAt});
        // Notes the code apart from the custom_roles row. deleteCustomRole does not undo this,
        // which keeps a deleted role's code from being given to a new role.
        roles::noteRoleCode(tx, r.roleName);
        // Copies the base role's rights as they are now; a later savePermissions on the base
        // leaves these rows alone. The role's own row is inserted first, so it is there when store
        // asks what the new role inherits.
        if (!base.empty())
            for (const auto& key : roles::matrixKeys())
                store(tx, r.roleName, key, roles::permission(tx, base, key));
        return r;
    });
    return customJson(made);
}

Json deleteCustomRole(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        // The permissions are keyed by role code, not by id, so the code has to be read before the
        // row is deleted. Built-in roles are not reached through this lookup in custom_roles.
        auto row = tx.one("SELECT role_name FROM custom_roles WHERE id = ?", {req.param("id")});
        if (!row)
            throw HttpError::notFound("The custom role was not found.");
        tx.exec("DELETE FROM role_permissions WHERE role = ?", {row->text(0)});
        tx.exec("DELETE FROM custom_roles WHERE id = ?", {req.param("id")});
        return Json{{"ok", true}, {"roleName", row->text(0)}};
    });
}

Json adminSites(Request& req) {
    ClinicContext& clinic = req.clinic();
    ListQuery q;
    Json data = Json::array();
    // Sends only id and name, enough to choose the site a custom role is limited to.
    for (const Json& s : clinic.records.list("sites", q).items)
        data.push_back({{"id", s.value("id", "")}, {"name", s.value("name", "")}});
    return {{"data", data}};
}

} // namespace

void addRightsRoutes(Router& r) {
    // Opens all the routes below to administrators alone. Which roles an administrator may then
    // change is decided by rank inside savePermissions and resetPermissions.
    const auto admins = RouteAccess::onlyRoles(groups::administrators());
    r.get("/api/admin/role-permissions", admins,
          [](Request& q) { return Response(listPermissions(q)); });
    r.put("/api/admin/role-permissions", admins,
          [](Request& q) { return Response(savePermissions(q)); });
    r.post("/api/admin/role-permissions/reset-defaults", admins,
           [](Request& q) { return Response(resetPermissions(q)); });
    r.post("/api/admin/custom-roles", admins,
           [](Request& q) { return Response(createCustomRole(q), 201); });
    r.del("/api/admin/custom-roles/:id", admins,
          [](Request& q) { return Response(deleteCustomRole(q)); });
    r.get("/api/admin/sites", admins, [](Request& q) { return Response(adminSites(q)); });
}

} // namespace svc::staff
