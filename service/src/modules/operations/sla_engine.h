// The service-level engine's own work: the periodic pass and what the monitor and the
// metrics read. Times are milliseconds since the epoch, given by the caller (the clock is
// the caller's, so suites and benchmarks choose it).
#pragma once

#include "core/module.h"

#include <cstddef>
#include <optional>
#include <string>

namespace svc::sla {

// The engine's one clock: the wall clock, unless a suite moved it to a moment of its choice
// (the test pass route). Trackers are stamped, passed and counted by it alike, so the
// metrics' days hold the breaches the pass made.
long long now();
void moveClockTo(long long atMs);

struct PassResult {
    long long warned = 0;
    long long breached = 0;
    long long tasks = 0;
};
// Marks WARNED at the target less the lead and BREACHED at the target; a breach of a rule
// that creates tasks makes one for each escalation role.
PassResult pass(Tx& tx, long long nowMs);

// Open trackers (of the site, and those of no site), the soonest due first: every one, or with
// a limit the page from offset with the total of them all.
Json live(Conn& c, const std::string& siteId, long long nowMs,
          std::optional<std::size_t> limit = std::nullopt, std::size_t offset = 0);
// Of one site (or every site): counts by status, mean resolution, breaches per day over 30
// days and the five stages that breached most in them.
Json metrics(Conn& c, const std::string& siteId, long long nowMs);

} // namespace svc::sla
