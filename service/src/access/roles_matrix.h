// Roles and the role -> permission-section matrix: built-in defaults plus the overrides an
// administrator stores in the clinic's `role_permissions` table.
#pragma once

#include "core/core.h"
#include "core/db.h"

#include <set>
#include <string>
#include <vector>

namespace svc::roles {

// The permission sections (module keys) in their fixed order.
const std::vector<std::string>& sectionKeys();
// The 28 built-in role codes in catalogue order.
const std::vector<std::string>& builtInRoles();

bool isPlatformRole(const std::string& role);
bool isAdminPortalRole(const std::string& role); // INSTITUTIONAL_OWNER, ORG_ADMIN, SITE_ADMIN
bool isAdminRole(const std::string& role);
// Roles that administer the whole organisation: every section, every staff action.
bool isOrganisationAdmin(const std::string& role);

// The built-in sections of a role (empty for an unknown or custom role).
const std::set<std::string>& defaultSections(const std::string& role);

struct Permission {
    bool canView = false, canCreate = false, canEdit = false, canDelete = false;
    bool fromDb = false; // a stored override, not the default
};
// The role's permission for one key (a section or a `widget:` key): the stored override
// when there is one, else the default (all four flags set for a default section).
Permission permission(Conn& c, const std::string& role, const std::string& key);
// The sections the role may view, in section order (defaults merged with overrides).
std::vector<std::string> permittedSections(Conn& c, const std::string& role);

// Clinic schema of the overrides (owned by the roles module).
std::vector<std::string> migrations();

// The service-wide access check: route roles, then the section's flag for the request's
// method (GET view, POST create, PUT/PATCH edit, DELETE delete).
bool allow(const Caller& caller, const RouteAccess& access, const Request& request);

} // namespace svc::roles
