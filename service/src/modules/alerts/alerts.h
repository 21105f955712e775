// What other modules ask of the alerts module: it alone keeps the critical alerts.
#pragma once

#include "core/module.h"

namespace svc::alerts {

// Raises a critical imaging finding as an open alert, in the caller's transaction, when the
// clinic's clinical reviewer has switched imaging alerts on; none otherwise.
std::optional<Json> raiseImaging(Tx& tx, Records& records, Json alert, const Caller& by);

} // namespace svc::alerts
