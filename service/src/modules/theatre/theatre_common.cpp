/*
 * Gates theatre actions by the caller's role, looks up staff names and counts the days since an
 * instant, keeping no state between calls.
 */
#include "modules/theatre/theatre_common.h"

#include "access/people_store.h"
#include "modules/patients/patients_common.h"

#include <chrono>
#include <cmath>

namespace svc::theatre {

void requireRole(const Request& q, const std::set<std::string>& roles, const std::string& what) {
    if (!roles.count(q.user().role))
        throw HttpError::forbidden("Your role does not allow you to " + what + ".");
}

std::string staffName(Conn& c, const std::string& userId) {
    if (userId.empty())
        return {};
    auto u = people::byId(c, userId);
    return u && !u->deleted ? u->fullName : std::string();
}

long long daysSince(long long epochMs) {
    // Integer division drops the part day: 50 hours give 2, while 3 hours give 0, raised to 1.
    const long long days = (nowEpochMs() - epochMs) / 86400000LL;
    return days < 1 ? 1 : days;
}

} // namespace svc::theatre
