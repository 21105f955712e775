// What the sync asks of an independent practice: the booking requests from its website.
#pragma once

#include "core/module.h"

#include <string>

namespace svc::practice {

// Takes a request from the website, as it first arrives, into the practice's booking list, in
// the sync's transaction. A clinic that is no independent practice keeps none.
void bookingFromWebsite(Tx& tx, ClinicContext& clinic, const std::string& cloudId,
                        const Json& payload);

} // namespace svc::practice
