// What other modules ask of the appointments module: it alone writes appointments.
#pragma once

#include "core/module.h"

#include <string>

namespace svc::appointments {

// A pending in-person appointment of the patient with no provider, at the caller's site, for
// a follow-up another module plans (a dental recall, an antenatal contact, a vaccine dose).
// `at` is checked by the caller. The stored appointment.
Json bookFollowUp(Tx& tx, Records& records, const Json& patient, long long at,
                  const std::string& notes, const Caller& by);

// Books an appointment from a booking body by the rules of the booking route (scheduledFor not
// past, type, status, site, provider and slot free, the patient not busy), in the caller's
// transaction. The stored appointment with its patient; 4xx with a sentence when refused.
Json book(Tx& tx, Records& records, const Json& body, const Caller& by);

// Thrown inside a booking when an appointment already carries the booking request's id.
struct AlreadyBooked {
    std::string appointmentId;
};

} // namespace svc::appointments
