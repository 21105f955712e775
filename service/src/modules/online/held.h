// Records a synchronisation sends that the central system holds back for a person: one that
// names a patient, visit or invoice with no online copy yet, a patient who looks like one
// already online, or a change to a copy written online after the version it was based on.
// They wait in the central general store (per organisation) for review.
#pragma once

#include "core/core.h"

#include <string>

namespace svc {
class ClinicContext;
} // namespace svc

namespace svc::online {

// Before a sync run writes a record's online copy: true when it is held instead (nothing is
// written online then). local is the record as kept here, shared the form that goes online.
bool holdBack(ClinicContext& clinic, const std::string& entity, const std::string& id,
              const Json& local, const Json& shared, long long baseVersion);

// The record changed online after baseVersion: held as a conflict.
void holdConflict(ClinicContext& clinic, const std::string& entity, const std::string& id,
                  const Json& local, const Json& shared, long long baseVersion);

// After a record's online copy was written: the held records waiting for it become ready, and
// a patient joins the index the duplicate check reads.
void arrived(ClinicContext& clinic, const std::string& entity, const std::string& id,
             const Json& local);

} // namespace svc::online
