// Staff accounts kept by the clinic's administrators: /api/admin/users and its actions.
#pragma once

#include "core/core.h"

namespace svc {
class ClinicContext;
class Conn;
class ServiceContext;
void addStaffRoutes(Router& router, ServiceContext& service);

namespace people {
// A site administrator changes only their primary site and the sites granted to them; every
// other administrator changes every site. An empty id (organisation-wide) is not theirs.
bool managesSite(ClinicContext& clinic, const Caller& caller, const std::string& siteId);
// 403 with the sentence unless the caller manages the site.
void requireManagedSite(ClinicContext& clinic, const Caller& caller, const std::string& siteId,
                        const std::string& sentence);

// Whether the caller may read the site's records: their own site, a caller of no site or the
// organisation's and the platform's administrators every site, a site administrator their
// granted sites too. Inside a transaction, pass its connection as within.
bool readsSite(ClinicContext& clinic, const Caller& caller, const std::string& siteId,
               Conn* within = nullptr);
// The site a read route works on: the query's siteId (or site_id) when the caller may read
// it (403 SITE_FORBIDDEN otherwise); without one, the caller's own site, or every site ("")
// for a caller who reads across sites.
std::string siteToRead(Request& req);
// 403 SITE_FORBIDDEN unless the caller may act on a record of the site (a record of no site
// belongs to the whole clinic).
void requireSiteOf(Request& req, const std::string& siteId, Conn* within = nullptr);
} // namespace people
} // namespace svc
