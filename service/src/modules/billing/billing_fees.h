// Custom fees: the clinic's tariffs per payer (a corporate account or an insurance scheme).
#pragma once

#include "core/module.h"

#include <optional>
#include <string>

namespace svc::fees {

// One row per payer that has custom fees at the site (all sites when empty) or for every
// site: {name, source_type, item_count}.
Json payers(Conn& c, Records& records, const std::string& siteId);

// An amount as forms send it: a number, or a text with or without thousands separators
// ("25000", "1,000,000", "12.50"); none for anything else.
std::optional<double> typedAmount(const Json& value);

} // namespace svc::fees
