// What a clinical service's routes check before they act.
#pragma once

#include "core/core.h"
#include "core/db.h"
#include "core/module.h"
#include "core/records.h"

#include <string>

namespace svc::specialty {

// 403 without the caller's right (read, or write when asked) in the service; 409 SERVICE_OFF
// while the service is switched off at that site (a caller without a site has none on).
void requireService(Request& q, const std::string& key, bool write);

// The patient's e-mail address when the patient agreed to e-mail reminders; else empty.
std::string reminderAddress(Conn& c, Records& records, const std::string& patientId);

// The dental services into the service catalogue, once: when it holds none yet.
void addDentalServices(ClinicContext& clinic);

} // namespace svc::specialty
