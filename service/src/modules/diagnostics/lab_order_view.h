// What other modules embed of a laboratory order.
#pragma once

#include "core/module.h"

namespace svc::diag {

// The order as a visit lists it: what was asked for, how urgently, by whom and where it
// stands; not its results or the tests' prices.
Json labOrderView(const Json& order);

} // namespace svc::diag
