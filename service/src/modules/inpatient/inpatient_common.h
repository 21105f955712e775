// Who may change what on the wards. Reading a stay is the inpatient section's; changing its
// clinical and billing record is for the clinical roles of the visits (doctors and the other
// prescribers, nurses, midwives and the hospital's administrators), so a role that only
// has the section, the kitchen's for one, reads the wards and nothing more.
#pragma once

#include "access/role_groups.h"
#include "core/core.h"
#include "modules/visits/visits_common.h"

#include <string>
#include <vector>

namespace svc::inpatient {

inline RouteAccess readAccess() {
    return RouteAccess::inSection("inpatient");
}
inline RouteAccess careAccess() {
    RouteAccess a = RouteAccess::inSection("inpatient");
    a.roles = groups::ward();
    return a;
}
inline RouteAccess doctorNoteAccess() {
    RouteAccess a = RouteAccess::inSection("inpatient");
    a.roles = groups::noteWriters();
    return a;
}

} // namespace svc::inpatient
