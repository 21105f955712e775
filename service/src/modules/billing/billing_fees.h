// Custom fees: the clinic's tariffs per payer (a corporate account or an insurance scheme).
#pragma once

#include "core/module.h"

#include <string>

namespace svc::fees {

// One row per payer that has custom fees at the site (all sites when empty) or for every
// site: {name, source_type, item_count}.
Json payers(Conn& c, Records& records, const std::string& siteId);

} // namespace svc::fees
