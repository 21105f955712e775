// Roles and the role -> permission-section matrix: built-in defaults plus the overrides an
// administrator stores in the clinic's `role_permissions` table.
#pragma once

#include "core/core.h"
#include "core/db.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace svc {
class ClinicContext;
}

namespace svc::roles {

// The permission sections (module keys) in their fixed order.
const std::vector<std::string>& sectionKeys();
// The permission matrix's keys: the 36 modules in table order, then the 23 dashboard panels
// (`widget:<id>`) in table order.
const std::vector<std::string>& moduleKeys();
const std::vector<std::string>& panelKeys();
const std::vector<std::string>& matrixKeys();
// The 28 built-in role codes in catalogue order.
const std::vector<std::string>& builtInRoles();

bool isBuiltInRole(const std::string& role);
bool isPlatformRole(const std::string& role);
bool isAdminPortalRole(const std::string& role); // INSTITUTIONAL_OWNER, ORG_ADMIN, SITE_ADMIN
bool isAdminRole(const std::string& role);
// Roles that administer the whole organisation: every section, every staff action.
bool isOrganisationAdmin(const std::string& role);

// The built-in sections of a role (empty for an unknown or custom role).
const std::set<std::string>& defaultSections(const std::string& role);
// Standing among the administrators: platform super 5, platform support 4, owner 3,
// organisation admin 2, site admin 1, every other role (custom roles too) 0.
int rank(const std::string& role);

// A role an administrator made: its code (`roleName`) is given by the service.
struct CustomRole {
    std::string id, roleName, displayName, description, siteId, baseRole, createdAt;
};
std::vector<CustomRole> customRoles(Conn& c);
std::optional<CustomRole> customRole(Conn& c, const std::string& roleName);
// A built-in role or a stored custom role.
bool isKnownRole(Conn& c, const std::string& role);
// 400 INVALID_ROLE naming the first text of the list that is no known role ("<what> <code> is
// not a role of this clinic.").
void requireKnownRoles(Conn& c, const Json& list, const std::string& what);
// A code that was ever given to a custom role or that an account still holds: a deleted
// role's code is never given again, so its people do not inherit another role's rights.
bool isRoleCodeUsed(Conn& c, const std::string& code);
// Records a custom role's code as given.
void noteRoleCode(Tx& tx, const std::string& code);
// A custom role limited to one site grants nothing to a person of another site.
bool grantsAt(Conn& c, const std::string& role, const std::string& siteId);

struct Permission {
    bool canView = false, canCreate = false, canEdit = false, canDelete = false;
    bool fromDb = false; // a stored override, not the default
};
// The built-in default for one key: all four flags for a default section, View alone for a
// panel of the role; nothing for a custom role.
Permission defaultPermission(const std::string& role, const std::string& key);
// What the role has without the clinic's own override: the platform's copy, else built-in.
Permission inheritedPermission(Conn& c, const std::string& role, const std::string& key);
// The role's permission for one key (a section or a `widget:` key): the stored override
// when there is one, else the default.
Permission permission(Conn& c, const std::string& role, const std::string& key);
// The sections the role may view, in section order (defaults merged with overrides).
std::vector<std::string> permittedSections(Conn& c, const std::string& role);
// The same for a signed-in person: none when their custom role belongs to another site.
std::vector<std::string> permittedSections(Conn& c, const Caller& caller);

// The platform's defaults as this clinic last fetched them: [{role, permissions: [{feature,
// canView, canCreate, canEdit, canDelete}]}], replacing the copy held before. permission()
// reads the clinic's own override, then this copy, then the built-in default.
void keepPlatformDefaults(Tx& tx, const Json& roles);
// Fetches the platform's defaults from the central system into that copy (at online sign-in
// and sync). Keeps the copy held when offline or when the fetch fails; never throws.
void refreshPlatformDefaults(ClinicContext& clinic);

// Clinic schema of the overrides (owned by the roles module).
std::vector<std::string> migrations();

// The service-wide access check: route roles, then the section's flag for the request's
// method (GET view, POST create, PUT/PATCH edit, DELETE delete).
bool allow(const Caller& caller, const RouteAccess& access, const Request& request);

} // namespace svc::roles
