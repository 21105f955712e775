// What the finance routes share: the finance day (the calendar date at UTC+3, whatever the
// computer's zone), amounts as cashiers type them, and the documents of a window of time.
#pragma once

#include "core/module.h"
#include "core/request.h"

#include <optional>
#include <string>
#include <vector>

namespace svc::fin {

// The finance day of an instant: its date at UTC+3.
std::string financeDay(long long epochMs);
// An ISO date or date-time; one without a zone is read at UTC+3, a date alone as its
// midnight there. None when it is no date.
std::optional<long long> instantAt3(const std::string& text);
// The finance day of a stored time; empty when it does not read.
std::string dayOf(const Json& value);

// The documents of a collection written (created or changed) at or after the instant.
std::vector<Json> changedSince(Conn& c, const std::string& collection, long long sinceMs);
// The documents of a collection created from one instant to the other (both included).
std::vector<Json> createdBetween(Conn& c, const std::string& collection, long long fromMs,
                                 long long toMs);
// For each document of the collection that meets the condition (an SQL expression of ours
// over the records table, with bound parameters), the values of the fields ("status"), in one
// array per document, oldest first. The database reads them out of the stored document, so a
// long list is never parsed whole here.
std::vector<Json> pick(Conn& c, const std::string& collection, const std::string& condition,
                       std::vector<Value> params, const std::vector<std::string>& paths,
                       std::size_t limit = 0);
// The invoices whose number, or the receipt number of one of whose payments, is the text
// (exact) or holds it, in any case; oldest first.
std::vector<Json> invoicesNumbered(Conn& c, const std::string& number, bool exact);
// Every document of a collection, oldest first.
std::vector<Json> allOf(Conn& c, const std::string& collection);

// A list reply: {"data": [...], "total": n}.
Json listReply(std::vector<Json> items);

// Roles that see only their own entries in the cashbook.
bool scopedToOwn(const Caller& caller);

} // namespace svc::fin
