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

void requirePaging(const Request& q) {
    for (const char* key : {"limit", "offset", "page", "pageSize"}) {
        const std::string v = q.queryValue(key).value_or("");
        if (!std::all_of(v.begin(), v.end(),
                         [](unsigned char ch) { return ch >= '0' && ch <= '9'; }))
            throw HttpError::badRequest(std::string("The ") + key +
                                            " must be a whole number of 0 or more.",
                                        "INVALID_QUERY");
    }
}

std::string siteOf(const Request& q) {
    if (auto s = q.query.find("siteId"); s != q.query.end() && !s->second.empty())
        return s->second;
    return q.user().siteId;
}

std::optional<long long> wholeNumber(const Json& value) {
    if (value.is_number_integer())
        return value.get<long long>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
            return static_cast<long long>(d);
        return std::nullopt;
    }
    if (value.is_string()) {
        const std::string t = pat::trim(value.get<std::string>());
        if (t.empty() || t.size() > 15)
            return std::nullopt;
        std::size_t i = (t[0] == '-') ? 1 : 0;
        if (i == t.size())
            return std::nullopt;
        for (std::size_t k = i; k < t.size(); ++k)
            if (t[k] < '0' || t[k] > '9')
                return std::nullopt;
        return std::stoll(t);
    }
    return std::nullopt;
}

std::string staffName(Conn& c, const std::string& userId) {
    if (userId.empty())
        return {};
    auto u = people::byId(c, userId);
    return u && !u->deleted ? u->fullName : std::string();
}

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

long long daysSince(long long epochMs) {
    const long long days = (nowMs() - epochMs) / 86400000LL;
    return days < 1 ? 1 : days;
}

} // namespace svc::theatre
