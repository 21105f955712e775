// What other modules ask of the service-level engine: it alone keeps the trackers.
#pragma once

#include "core/module.h"

#include <string_view>

namespace svc::sla {

// Called in the same transaction whenever a record of a tracked kind (APPOINTMENT, VISIT,
// LAB_ORDER, IMAGING_REQUEST, REFERRAL_BOOKING, ADMISSION) is made or changes status:
// starts a tracker for every active rule that the new status matches and resolves the open
// trackers of the record whose status it left.
void track(Tx& tx, std::string_view entityType, std::string_view id, std::string_view status,
           std::string_view siteId, std::string_view departmentId);

// The same for the stage a record's workflow instance enters: rules with a stage key follow
// the stage, rules without one the status, so neither change resolves the other's trackers.
void trackStage(Tx& tx, std::string_view entityType, std::string_view id, std::string_view stageKey,
                std::string_view siteId, std::string_view departmentId);

// track() for a stored document: its id, status, siteId and departmentId.
void trackRecord(Tx& tx, std::string_view entityType, const Json& record);
// trackRecord, then the record itself: a module wraps the write it returns.
Json tracked(Tx& tx, std::string_view entityType, Json record);

} // namespace svc::sla
