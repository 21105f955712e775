// Reading what a request sends and what the store holds, one way for every module: texts,
// amounts and whole numbers (the rule of numbers.h), days and instants, the caller's site.
#pragma once

#include "core/core.h"
#include "core/db.h"
#include "core/numbers.h"
#include "core/records.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace svc {

// ---- Texts ----

// Without the blanks (space, tab, line breaks) around it.
std::string trim(std::string_view text);
// The ASCII letters in lower (upper) case; other bytes, UTF-8 letters among them, stay as
// they are, so a code or an e-mail address compares alike however it was typed.
std::string lower(std::string_view text);
std::string upper(std::string_view text);
// Trimmed and in lower case: the form a name or code is compared in where neither counts.
std::string folded(std::string_view text);
// A value as text: a text as it is, a number as written, "" otherwise.
std::string textOf(const Json& value);
// The text a value holds, without a copy: empty for no value or one that is no text.
std::string_view textOf(const Json* value);
// The text under key without a copy, for lists that read many records; empty otherwise.
std::string_view textOf(const Json& record, std::string_view key);
// The value under key as text, as textOf.
std::string text(const Json& record, const std::string& key);
// The value under key trimmed; "" when it is no text or number.
std::string trimmedText(const Json& record, const std::string& key);
bool isBlank(const Json& record, const std::string& key);
// None when key is missing or null; 400 INVALID_FIELD when it is no text.
std::optional<std::string> optionalText(const Json& body, const std::string& key);

// ---- Numbers ----

// A figure sent or stored, either sign, by the one rule of readAmount: a number, or a text
// with digits, thousands commas in groups of three and a decimal point. Callers that take
// only positive amounts check the sign.
std::optional<double> amountOf(const Json& value);
// A whole number by the same rule, either sign.
std::optional<long long> wholeOf(const Json& value);
// A positive amount, else 400 INVALID_AMOUNT "<what> must be a number above 0, such as 5000.".
double positiveAmount(const Json& value, const std::string& what);
// Amounts are kept to two decimals.
double round2(double value);
// The query's whole number under name by readWhole's rule: none when absent or blank; 400
// INVALID_FIELD "The <what> must be a whole number of 0 or more." (or "a whole number." where
// the rule allows a minus) for anything else. what is the name unless given.
std::optional<long long> queryWhole(const Request& req, const std::string& name,
                                    const std::string& what = {}, NumberRule rule = {});

// The query's count under name (a limit, an offset, a page) by countFromText's rule: digits
// only; none when absent or empty; 400 INVALID_FIELD with a sentence otherwise.
std::optional<std::size_t> queryCount(const Request& req, const std::string& name);
// 400 when the query's limit, offset, page or pageSize is sent and is no count.
void requirePaging(const Request& req);

// ---- Days and instants ----

bool isDate(const std::string& text); // YYYY-MM-DD of a real day
// ISO 8601 date or date-time to milliseconds since the epoch; a text without a zone is local
// time, a date alone local midnight.
std::optional<long long> parseIso(const std::string& text);
// The local calendar date (YYYY-MM-DD) and the local weekday (0 Sunday) of an instant.
std::string localDate(long long epochMs);
// The clinic's day (the computer's local day) of a stored text: an instant
// ("2026-01-31T21:30:00.000Z") gives its local date, a local date-time or a plain date its own
// date; "" for a text that reads as neither. Stored instants are UTC, so their first ten
// characters name UTC's day, not the clinic's.
std::string localDayOf(const std::string& text);
int localWeekday(long long epochMs);
// Local midnight of a YYYY-MM-DD date.
std::optional<long long> localMidnight(const std::string& date);
// "HH:MM" (00:00 to 23:59) to minutes after midnight; none for anything else.
std::optional<int> clockMinutes(const std::string& text);
// The day after a YYYY-MM-DD date, and the date n days later (earlier when n is negative);
// the date itself when it is none.
std::string dayAfter(const std::string& date);
std::string addDays(const std::string& date, long long n);
// The UTC calendar date of an instant, for a day cut at a fixed offset from UTC (the instant
// moved by that offset); the clinic's own days are localDate's.
std::string utcDate(long long epochMs);
// The last instant a period's end covers: an end on a whole second (23:59:59.000, what the
// screens send for the end of a day) runs to the end of that second.
long long periodEndMs(long long endMs);
// The first instant of a local day as the store writes times (UTC, milliseconds): stored
// times of that day and later compare as texts at or after it.
std::string localDayStartIso(const std::string& date);
// Now and instants as the store writes them are nowEpochMs() and isoFromEpochMs() (core.h).

// ---- Sites ----

// The site a request works in: the caller's own (from the token), or the query's siteId
// where the route lets this caller choose one (404 when that site does not exist).
std::string siteOf(Request& req, bool mayChoose);
// The query's siteId (or site_id) as a list filter, trimmed; "" (every site) when absent
// or "null".
std::string siteFilter(const Request& req);

// ---- Stored documents ----

// The document with its members' camel-case keys in snake case ("patientId" is "patient_id"),
// for the screens that read records so.
Json snakeKeys(const Json& doc);
// The JSON-object elements of the list under key; empty otherwise.
std::vector<Json> objects(const Json& record, const std::string& key);
// Every document of a collection whose declared filter field equals value, newest first
// (served from the filter index), page after page: a read that is whole.
std::vector<Json> listWhere(Conn& c, Records& records, const std::string& collection,
                            const std::string& field, const std::string& value);
// How many documents a read that is bounded on purpose takes: a constant of one page at most,
// so a read asking more does not build.
struct FirstFew {
    consteval FirstFew(std::size_t n) : n(n) {
        if (n < 1 || n > ListQuery::kPage)
            throw "a bounded read takes 1 to one page of documents";
    }
    std::size_t n;
};
// The first `few` documents, in the collection's order, whose filter field equals value, or
// of the query (its limit and offset are not read): for a lookup that wants the first match
// or a handful shown as such, never for a read that must see every document.
std::vector<Json> listFirst(Conn& c, Records& records, const std::string& collection,
                            const std::string& field, const std::string& value, FirstFew few);
std::vector<Json> listFirst(Conn& c, Records& records, const std::string& collection, ListQuery q,
                            FirstFew few);
std::vector<Json> listFirst(Records& records, const std::string& collection, ListQuery q,
                            FirstFew few); // in a read of its own
// Every document of the query, page after page (its limit and offset are not read): what
// Records::list gives a query without a limit, named for a read that must be whole.
std::vector<Json> listAll(Conn& c, Records& records, const std::string& collection, ListQuery q);
// The same in a read of its own.
std::vector<Json> listAll(Records& records, const std::string& collection, ListQuery q);

} // namespace svc
