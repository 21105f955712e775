// The documentation exceptions a clinic asks for its network visits, as the central system
// keeps them for the platform's reviewers: sent when asked (or by the next sync when offline),
// their decisions taken back into the clinic's own records at each sync.
#pragma once

#include "core/core.h"
#include "core/db.h"

namespace svc {
class ClinicContext;
} // namespace svc

namespace svc::netdoc {

// Sends one exception (a stored record of the clinic, with the obligation it was asked for)
// when the central system can be reached; quietly leaves it for the sync otherwise.
void share(ClinicContext& clinic, const Json& exception, const Json& obligation);
// Inside a sync's transaction: sends what was not sent yet and takes back decisions.
// {sent, decided}.
Json sync(ClinicContext& clinic, Tx& tx);

} // namespace svc::netdoc
