// The site a report is asked for, as every report route reads it.
#pragma once

#include "core/module.h"

namespace svc::reports {

// The query's siteId (or site_id): 400 when there is none; 403 when a person of one site asks
// for another. The roles that choose the site on the report screen (the organisation's
// administrators, the owner, the platform's administrators, accountants) work across sites.
std::string siteAsked(const Request& req);

} // namespace svc::reports
