// What other modules ask of the patients module: it alone registers patients.
#pragma once

#include "core/module.h"

#include <string>

namespace svc::pat {

// Registers a patient from a registration body by the rules of the registration route (names
// trimmed, insurer known, fields checked, site known), in the caller's transaction. The code is
// the next PT- number unless `code` names one (an import keeps the file's codes). The stored
// record; 400 with a sentence for a body the route refuses.
Json registerPatient(Tx& tx, Records& records, Json body, const Caller* by,
                     const std::string& code = {});

} // namespace svc::pat
