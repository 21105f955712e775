/*
 * Settles which site a report may cover: the request must name one, and a caller who belongs to a
 * site may name another only if their role is among those listed as working across sites.
 */
#include "modules/reports/report_site.h"

#include "core/request.h"

#include <set>

namespace svc::reports {

std::string siteAsked(const Request& req) {
    const std::string s = siteFilter(req);
    if (s.empty())
        throw HttpError::badRequest("Choose the site to report on.", "MISSING_FIELDS");
    static const std::set<std::string> across = {"ORG_ADMIN", "INSTITUTIONAL_OWNER",
                                                 "PLATFORM_SUPER_ADMIN", "PLATFORM_SUPPORT_ADMIN",
                                                 "ACCOUNTANT"};
    const Caller& u = req.user();
    if (!u.siteId.empty() && s != u.siteId && !across.count(u.role))
        throw HttpError::forbidden("You can report only on your own site.");
    return s;
}

} // namespace svc::reports
