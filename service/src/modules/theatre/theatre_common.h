// Small helpers of the theatre, mortuary and physiotherapy routes.
#pragma once

#include "core/core.h"
#include "core/db.h"
#include "core/records.h"
#include "core/request.h"

#include <set>
#include <string>

namespace svc::theatre {

// 403 unless the caller's role is one of these.
void requireRole(const Request& q, const std::set<std::string>& roles, const std::string& what);
// The staff member's full name; empty when unknown.
std::string staffName(Conn& c, const std::string& userId);
// Whole days from the instant to now, at least 1.
long long daysSince(long long epochMs);

} // namespace svc::theatre
