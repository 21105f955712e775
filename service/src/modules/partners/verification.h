// The hospital's verification page: its own hospital listing, the checklist of documents the
// network's policy asks of it, and uploads made by the hospital or on its behalf.
#pragma once

#include "core/module.h"

namespace svc::partners {

void addVerificationRoutes(Router& r, const RouteAccess& access);

} // namespace svc::partners
