// The short online session: opened with the signed-in person's online password (and code,
// when the online account has a second factor) for 20 minutes, and held by this service
// alone. It belongs to the one sign-in that opened it, so another person signing in on this
// computer, or the same person after signing out, finds it closed. The review of held
// records and the online pages ask it before they answer.
#pragma once

#include "core/core.h"

namespace svc {
class ServiceContext;
} // namespace svc

namespace svc::online {

constexpr long long kSessionMs = 20LL * 60 * 1000;

// The service clock the session runs on (moved forward by the suites' test route).
long long clockMs();

// Throws 503 NEEDS_INTERNET offline, 423 REVIEW_LOCKED while no session of this sign-in is open.
void requireSession(const Request& req);

// state, unlock, lock, and the forwarding of the online pages' requests.
void addSessionRoutes(Router& router, ServiceContext& service);

} // namespace svc::online
