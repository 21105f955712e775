// Synchronisation of this computer's records with the central system: what waits to be
// sent, conflicts between the two copies, booking requests from the website, and the
// sharing choices per kind of record.
#pragma once

#include "core/core.h"
#include "core/db.h"

#include <functional>
#include <string>
#include <vector>

namespace svc {
class ClinicContext;
class ServiceContext;
} // namespace svc

namespace svc::sync {

std::vector<std::string> migrations();

// The record the status bar and the sync page read: linked, deviceStatus, syncing,
// lastSyncAt, pending, failed, conflictsOpen (and, for the page, online, needsSignIn, email,
// lastError, settings).
Json status(ClinicContext& clinic, bool withSettings);
// One synchronisation: {ok, sent, conflicts, bookings, message}.
Json run(ClinicContext& clinic);

void addRoutes(Router& router);

} // namespace svc::sync
