// What other modules ask of the patients module: it alone registers patients.
#pragma once

#include "core/module.h"

#include <exception>
#include <optional>
#include <string>

namespace svc::pat {

// Registers a patient from a registration body by the rules of the registration route (names
// trimmed, insurer known, fields checked, site known), in the caller's transaction. The code is
// the next PT- number unless `code` names one (an import keeps the file's codes). The stored
// record; 400 with a sentence for a body the route refuses.
Json registerPatient(Tx& tx, Records& records, Json body, const Caller* by,
                     const std::string& code = {});

// A registration worked out before its transaction, on any thread: what needs no stored
// record (the checks, the document, its index rows). A body with an insurer to look up or
// without a code is kept as it is, and registered from the start.
struct PatientDraft {
    Json body;
    const Caller* by = nullptr;
    std::string code;
    std::optional<Records::Draft> record;
    std::exception_ptr refused;      // a check before the site's
    std::exception_ptr refusedLater; // the record's own checks, after the site's
    bool siteKnown = false;          // its site was found in this transaction already
};
PatientDraft draftPatient(const Records& records, Json body, const Caller* by,
                          const std::string& code = {});
// Registers a drafted patient exactly as registerPatient would have.
Json registerDrafted(Tx& tx, Records& records, PatientDraft draft);

} // namespace svc::pat
