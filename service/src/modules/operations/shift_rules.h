// What the shift routes share: the moment a request works at, the window of a shift type on a
// day, and the caller's own identity for the records they write.
#pragma once

#include "core/module.h"
#include "core/request.h"

#include <optional>
#include <string>

namespace svc::shifts {

// Now, or the instant of the header x-test-now where the test routes are served (so a suite
// can be late or absent without waiting).
long long nowOf(const Request& req);

// The start and end of a shift of the type's clock times on a day, in the clinic's local time;
// an end at or before the start is on the next day (a night shift). None for a bad time.
struct Window {
    long long start = 0, end = 0;
};
std::optional<Window> windowOf(const std::string& date, const std::string& startHm,
                               const std::string& endHm);

// The signed-in user's name as the staff list keeps it, else as the token gives it, else the id.
std::string callerName(Conn& c, const Caller& caller);

// 403 when the body names a user other than the caller under any of the keys.
void refuseOtherUser(const Json& body, const Caller& caller,
                     std::initializer_list<const char*> keys);

// Grace before a clock-in counts as late.
constexpr long long kGraceMs = 15LL * 60 * 1000;
// How long before its start a shift may be clocked in.
constexpr long long kClockInLeadMs = 2LL * 3600 * 1000;
// Seen within this long counts as online.
constexpr long long kOnlineMs = 2LL * 60 * 1000;

} // namespace svc::shifts
