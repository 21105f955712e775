// Staff accounts kept by the clinic's administrators: /api/admin/users and its actions.
#pragma once

#include "core/core.h"

namespace svc {
class ClinicContext;
class ServiceContext;
void addStaffRoutes(Router& router, ServiceContext& service);

namespace people {
// A site administrator changes only their primary site and the sites granted to them; every
// other administrator changes every site. An empty id (organisation-wide) is not theirs.
bool managesSite(ClinicContext& clinic, const Caller& caller, const std::string& siteId);
// 403 with the sentence unless the caller manages the site.
void requireManagedSite(ClinicContext& clinic, const Caller& caller, const std::string& siteId,
                        const std::string& sentence);
} // namespace people
} // namespace svc
