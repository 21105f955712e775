// Staff accounts kept by the clinic's administrators: /api/admin/users and its actions.
#pragma once

#include "core/core.h"

namespace svc {
class ServiceContext;
void addStaffRoutes(Router& router, ServiceContext& service);
} // namespace svc
