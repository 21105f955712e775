// Routes of the staff and organisation pages, one function per group.
#pragma once

#include "core/core.h"

namespace svc::staff {

// Role permissions, custom roles and the sites of the custom-role scope.
void addRightsRoutes(Router& router);
// Creating, changing and deleting sites.
void addSiteRoutes(Router& router);
// Visitor passes of a site.
void addVisitorRoutes(Router& router);

} // namespace svc::staff
