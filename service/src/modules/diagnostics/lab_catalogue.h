// The laboratory's rules for a catalogue test and for a result recorded after the fact, for
// callers outside the laboratory's routes (the data import).
#pragma once

#include "core/core.h"
#include "core/db.h"
#include "core/records.h"

#include <string>

namespace svc::diag {

// A test as the catalogue keeps it, from its fields (name, code, labDepartment, specimenType,
// price, normalRange, unitMeasure, resultDataType; texts as typed): 400 with a sentence for a
// missing name, a price that is no number of 0 or more, an unknown result type or a numeric
// range that is not "low-high", "<high" or ">low".
Json labTestRecord(const Json& fields);

// LOW, HIGH or NORMAL of a numeric result against a range of the forms above; empty when the
// result or the range is not numeric.
std::string flagAgainst(const std::string& result, const std::string& range);

// A completed order on the visit holding one result line (testName, result, unit,
// referenceRange, flag), entered by the caller. The range and unit come from the site's
// catalogue test of that name when the line has none; the flag from the range when not given.
Json recordPastResult(Tx& tx, Records& records, const Json& visit, Json line, const Caller& by);

} // namespace svc::diag
