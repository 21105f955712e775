// Small helpers shared by the patient, appointment, billing and HIV routes.
#pragma once

#include "core/core.h"
#include "core/db.h"
#include "core/records.h"

#include <optional>
#include <string>
#include <vector>

namespace svc::pat {

std::string trim(const std::string& text);
// The value under key as text: a text as it is, a number as written, "" otherwise.
std::string text(const Json& record, const std::string& key);
bool isBlank(const Json& record, const std::string& key);

// A number, or a text that holds one ("5000", " 12.50 "); none otherwise.
std::optional<double> money(const Json& value);
// A positive amount, else 400 with "<what> must be a number above 0, such as 5000.".
double positiveAmount(const Json& value, const std::string& what);
// Amounts are kept to two decimals.
double round2(double value);

// The next number of a named counter of the clinic (1, 2, ...), in the caller's transaction.
long long nextNumber(Tx& tx, const std::string& counter);
std::string padded(long long number, int width);

// ISO 8601 date or date-time to milliseconds since the epoch; a text without a zone is local
// time, a date alone local midnight.
std::optional<long long> parseIso(const std::string& text);
// The local calendar date (YYYY-MM-DD) and the local weekday (0 Sunday) of an instant.
std::string localDate(long long epochMs);
int localWeekday(long long epochMs);
// Local midnight of a YYYY-MM-DD date.
std::optional<long long> localMidnight(const std::string& date);
bool isDate(const std::string& text); // YYYY-MM-DD of a real day
// The day after a YYYY-MM-DD date.
std::string dayAfter(const std::string& date);
// The first instant of a local day as the store writes times (UTC, milliseconds): stored
// times of that day and later compare as texts at or after it.
std::string localDayStartIso(const std::string& date);

// The JSON-object elements of the list under key; empty otherwise.
std::vector<Json> objects(const Json& record, const std::string& key);

// Every document of a collection whose indexed field equals value, newest first.
std::vector<Json> listWhere(Conn& c, Records& records, const std::string& collection,
                            const std::string& field, const std::string& value,
                            std::size_t limit = 1000);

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
// Digits only: "0772 000 001" and "+256-772" compare as 0772000001 and 256772.
std::string digitsOf(const std::string& text);
// The stored patient, or 404 "The patient was not found.".
Json requirePatient(Conn& c, Records& records, const std::string& id);
// firstName and lastName joined by a blank, trimmed.
std::string fullName(const Json& patient);

// Text safe inside HTML.
std::string html(const std::string& text);

// Role groups of these routes.
const std::vector<std::string>& hospitalAdminRoles();
const std::vector<std::string>& clinicalCareRoles();
const std::vector<std::string>& billingRoles();

} // namespace svc::pat
