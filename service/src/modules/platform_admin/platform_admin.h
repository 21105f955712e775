// What the sign-in and the sync ask of the platform's records: this clinic noted in the
// platform's list of hospitals, and the last copy of the platform's role defaults kept here.
#pragma once

#include "access/central.h"
#include "core/module.h"

#include <string>
#include <vector>

namespace svc::platform {

// Notes the open clinic among the platform's hospitals (its name and record count) and
// refreshes the local copy of the role defaults. Does nothing offline; never throws.
void noteClinic(ClinicContext& clinic);

// The platform's hospitals: the central organisations noted here and not deactivated, without
// the operators' own organisation.
struct HospitalEntry {
    std::string id;
    Json organization, noted;
};
std::vector<HospitalEntry> hospitals(Central& central, const std::string& operators);

} // namespace svc::platform
