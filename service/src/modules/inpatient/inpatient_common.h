// Who may change what on the wards. Reading a stay is the inpatient section's; changing its
// clinical and billing record is for the clinical roles of the visits (doctors and the other
// prescribers, nurses, midwives and the hospital's administrators), so a role that only
// has the section, the kitchen's for one, reads the wards and nothing more.
#pragma once

#include "core/core.h"
#include "modules/visits/visits_common.h"

#include <string>
#include <vector>

namespace svc::inpatient {

// Admit, discharge, transfer, bed holds, nursing notes, fluids, care plans, doses,
// pre-authorisations, charges and the stay's invoice.
inline const std::vector<std::string>& careRoles() {
    return visits::clinicalRoles();
}
// The doctor notes of the admission's visit: those who write a visit's doctor notes.
inline const std::vector<std::string>& doctorNoteRoles() {
    return visits::noteWriterRoles();
}

inline RouteAccess readAccess() {
    return RouteAccess::inSection("inpatient");
}
inline RouteAccess careAccess() {
    RouteAccess a = RouteAccess::inSection("inpatient");
    a.roles = careRoles();
    return a;
}
inline RouteAccess doctorNoteAccess() {
    RouteAccess a = RouteAccess::inSection("inpatient");
    a.roles = doctorNoteRoles();
    return a;
}

} // namespace svc::inpatient
