// A fresh second-factor proof for the platform's operators before an operation that cannot be
// undone lightly (moving a hospital's data, making another operator): the six-digit code or an
// unused recovery code buys a token of 600 s, bound to the operator and kept hashed.
#pragma once

#include "core/core.h"

#include <string>
#include <vector>

namespace svc {
class ServiceContext;
}

namespace svc::stepup {

constexpr long long kTokenSeconds = 600;
constexpr int kMaxWrongCodes = 5;
constexpr long long kLockMs = 15LL * 60 * 1000;

// Now in ms, moved on by the test route's clock offset.
long long nowMs();

// POST /api/auth/mfa/step-up, the collections it keeps, and (with the test routes) the seed of
// recovery codes and the clock.
void addRoutes(Router& r, ServiceContext& service);

// 403 STEP_UP_REQUIRED without a token, STEP_UP_INVALID for one that is expired, unknown or
// another operator's.
void require(const Request& req);

// Stores an operator's recovery codes (hashed), replacing earlier ones.
void putRecoveryCodes(ServiceContext& service, const std::string& organizationId,
                      const std::string& email, const std::vector<std::string>& codes);

// X-Act-As-Org is for the platform's roles only (403 for anyone else); while acting, routes over
// this computer's own clinic records answer 409 ACTING_FOR_HOSPITAL.
void vetActingFor(const Caller& caller, const Request& req);

} // namespace svc::stepup
