// Periodic work of a clinic whose records several computers share: each pass runs on one
// computer only. On a database server a pass takes a session lock of the job (the others skip
// it while it runs) and records the pass it did (the others skip that pass once it is done); a
// computer that dies holding the lock loses it with its connection, so the next pass runs
// elsewhere. An embedded SQLite clinic has one computer: its passes always run.
#pragma once

#include "core/db.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace svc {

// The pass a job of this period is in now: the same number on every computer of the clinic.
std::int64_t passOf(std::chrono::milliseconds period);

// Runs fn for this pass of the job unless another computer runs it or ran it; gives whether fn
// ran. fn's failure leaves the pass undone (the next computer takes it up) and is rethrown.
// A negative pass records nothing: the job only runs on one computer at a time (a sender that
// takes what is due, whenever it is woken).
bool runOnce(Db& db, const std::string& job, std::int64_t pass, const std::function<void()>& fn);

// The last pass of the job that a computer of the clinic finished; -1 when none did (and on an
// embedded SQLite clinic, which records none).
std::int64_t lastPass(Db& db, const std::string& job);

} // namespace svc
