// What the sign-in and the sync ask of the platform's records: this clinic noted in the
// platform's list of hospitals, and the last copy of the platform's role defaults kept here.
#pragma once

#include "core/module.h"

namespace svc::platform {

// Notes the open clinic among the platform's hospitals (its name and record count) and
// refreshes the local copy of the role defaults. Does nothing offline; never throws.
void noteClinic(ClinicContext& clinic);

} // namespace svc::platform
