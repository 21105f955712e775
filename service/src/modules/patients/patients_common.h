// Small helpers shared by the patient, appointment, billing and HIV routes.
#pragma once

#include "core/core.h"
#include "core/db.h"
#include "core/records.h"
#include "core/request.h"

#include <optional>
#include <string>
#include <vector>

namespace svc::pat {

// The next number of a named counter of the clinic (1, 2, ...), in the caller's transaction.
long long nextNumber(Tx& tx, const std::string& counter);
// The same counter drawn in a transaction of its own on a server, so that writers do not queue
// on its row for the whole of their transactions; a write that then fails leaves its number
// unused. Only for numbers where a rare gap is harmless (patient codes, receipts), never
// invoices.
long long nextNumberApart(Db& db, const std::string& counter);
std::string padded(long long number, int width);

// Insured: bill mode INSURANCE with an insurer named or chosen. The list filter, the list's
// badge (insuranceProvider) and the coverage all follow this one rule.
bool insured(const Json& patient);
// The insurer's name of an insured patient; empty otherwise.
std::string insurerName(const Json& patient);
// A patient record as routes answer it: without the fields kept for the search index, the
// insurer under insuranceProvider only when insured, and the figures worked out from the
// stored visits and invoices (firstVisitDate, lastVisitDate, opdOutstanding,
// extraBillOutstanding, outstanding).
Json patientReply(Conn& c, Records& records, Json patient);
// The same for a list of patients, their visits and invoices read once for the whole list.
Json patientsReply(Conn& c, Records& records, std::vector<Json> patients);
// Digits only: "0772 000 001" and "+256-772" compare as 0772000001 and 256772.
std::string digitsOf(const std::string& text);
// The stored patient, or 404 "The patient was not found.".
Json requirePatient(Conn& c, Records& records, const std::string& id);
// firstName and lastName joined by a blank, trimmed.
std::string fullName(const Json& patient);

// Text safe inside HTML.
std::string html(const std::string& text);

} // namespace svc::pat
