// What other modules ask of the alerts module: it alone keeps the critical alerts.
#pragma once

#include "core/module.h"

namespace svc::alerts {

// Raises a critical imaging finding as an open alert, in the caller's transaction, when the
// clinic's clinical reviewer has switched imaging alerts on; none otherwise.
std::optional<Json> raiseImaging(Tx& tx, Records& records, Json alert, const Caller& by);

// Compares each numeric value of a laboratory order's saved result lines (testName,
// parameterName, value, unit) with its parameter's approved critical limits and raises one
// open alert per parameter outside them, in the caller's transaction. Saving again updates an
// open alert's value; a value back inside the limits leaves the alert for acknowledgement.
// Gives the alerts raised or updated.
std::vector<Json> raiseLab(Tx& tx, Records& records, const Json& order, const Json& lines,
                           const Caller& by);

} // namespace svc::alerts
