/*
 * Settles the instant a request works at, turns a date with two clock times into epoch
 * milliseconds, and ties what a request writes to the signed-in user. The functions share no state
 * and need no order of calls. Bad times come back from windowOf as none, for the caller to report,
 * while refuseOtherUser throws by itself.
 */
#include "modules/operations/shift_rules.h"

#include "access/people_store.h"

namespace svc::shifts {

long long nowOf(const Request& req) {
    if (req.service && req.service->config.flag("VELMORA_SERVICE_TEST_ROUTES")) {
        const std::string at = req.header("x-test-now");
        if (!at.empty())
            if (auto ms = parseIso(at))
                return *ms;
    }
    return nowEpochMs();
}

std::optional<Window> windowOf(const std::string& date, const std::string& startHm,
                               const std::string& endHm) {
    const auto a = clockMinutes(startHm);
    const auto b = clockMinutes(endHm);
    if (!isDate(date) || !a || !b)
        return std::nullopt;
    const auto start = parseIso(date + "T" + startHm + ":00");
    // Equal times roll over too: 07:00 to 07:00 lasts a full day, and 22:00 to 06:00 ends the next
    // morning.
    const std::string endDay = *b <= *a ? dayAfter(date) : date;
    const auto end = parseIso(endDay + "T" + endHm + ":00");
    if (!start || !end)
        return std::nullopt;
    return Window{*start, *end};
}

std::string callerName(Conn& c, const Caller& caller) {
    // The staff list's name first: it follows a change of name, the token keeps the old one.
    if (auto u = people::byId(c, caller.userId); u && !u->fullName.empty())
        return u->fullName;
    if (!trim(caller.name).empty())
        return caller.name;
    return caller.userId;
}

void refuseOtherUser(const Json& body, const Caller& caller,
                     std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        // A missing or null key passes; a value that is not text is refused.
        if (!body.contains(key) || body[key].is_null())
            continue;
        if (!body[key].is_string() || body[key].get<std::string>() != caller.userId)
            throw HttpError::forbidden("You can only act for yourself; this names another user.",
                                       "NOT_YOURS");
    }
}

} // namespace svc::shifts
