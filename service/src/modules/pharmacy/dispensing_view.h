// What other modules embed of a dispensation.
#pragma once

#include "core/module.h"

namespace svc::pharmacy {

// The dispensation as a visit lists it: each medicine with the quantity handed over, the
// prescriptions it served, who handed it over and when; not the batches it came from.
Json dispensingView(const Json& dispensation);

} // namespace svc::pharmacy
