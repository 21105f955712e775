/*
 * Holds the fixed table of record kinds and searches it by type or by collection; the pointers it
 * gives out lead into that static table, so they stay valid and must not be freed.
 */
#include "access/record_sections.h"

namespace svc::roles {

const std::vector<RecordKind>& recordKinds() {
    // No type and no collection appears twice, which the lookups count on: both stop at the first
    // match.
    static const std::vector<RecordKind> table = {
        {"patient", "patients", "patients", false},
        {"appointment", "appointments", "appointments", false},
        {"visit", "visits", "visits", true},
        {"clinical_note", "doctor-notes", "visits", true},
        {"triage", "triage", "visits", true},
        {"lab_result", "lab-results", "lab-queue", true},
        {"prescription", "prescription-items", "visits", true},
        {"invoice", "invoices", "billing", false},
        {"billing", "invoice-items", "billing", true},
        {"admission", "admissions", "inpatient", true},
    };
    return table;
}

const RecordKind* kindOfType(const std::string& type) {
    for (const auto& k : recordKinds())
        if (k.type == type)
            return &k;
    return nullptr;
}

const RecordKind* kindOfCollection(const std::string& collection) {
    for (const auto& k : recordKinds())
        if (k.collection == collection)
            return &k;
    return nullptr;
}

} // namespace svc::roles
