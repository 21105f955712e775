// Sign-in routes: the sign-in status, offline log-in, online sign-in with its steps (code,
// password change, other clinic, computer registration), password reset and changes.
#pragma once

#include "core/core.h"

namespace svc {
class ServiceContext;
void addAuthRoutes(Router& router, ServiceContext& service);
} // namespace svc
