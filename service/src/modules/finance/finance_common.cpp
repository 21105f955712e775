/*
 * Reads times at UTC+3 and fetches stored documents for the finance routes. instantAt3 turns a
 * typed or stored time into an instant, financeDay turns an instant into a calendar date, and
 * dayOf chains the two. The document readers build SQL over the one records table and return rows
 * in seq order; most share one parsing helper, while pick lets the database extract single fields.
 * A row that does not parse to the expected shape is dropped without an error.
 */
#include "modules/finance/finance_common.h"

#include "modules/patients/patients_common.h"

#include <algorithm>

namespace svc::fin {

namespace {
constexpr long long kOffsetMs = 3LL * 3600 * 1000;

// The search for a sign starts at position 10, past the date, so the hyphens of 2025-03-07 are not
// taken for an offset. In 2025-03-07T08:00:00-05:00 it finds the one at position 19.
bool hasZone(const std::string& t) {
    if (t.size() <= 10)
        return false;
    if (t.back() == 'Z' || t.back() == 'z')
        return true;
    const auto plus = t.find('+', 10);
    const auto minus = t.find('-', 10);
    return plus != std::string::npos || minus != std::string::npos;
}

std::vector<Json> bodies(Conn& c, const std::string& sql, const std::vector<Value>& params) {
    std::vector<Json> out;
    c.each(sql, params, [&](const Row& row) {
        // The false makes a broken body come back as a discarded value instead of an exception,
        // and the object test then skips it.
        Json doc = Json::parse(row.text(0), nullptr, false);
        if (doc.is_object())
            out.push_back(std::move(doc));
    });
    return out;
}
} // namespace

std::string financeDay(long long epochMs) {
    // Shifting first and then taking the UTC date gives the local day: 22:30 UTC on 7 March
    // becomes 01:30 on 8 March.
    return utcDate(epochMs + kOffsetMs);
}

std::optional<long long> instantAt3(const std::string& raw) {
    std::string t = trim(raw);
    if (t.size() < 10)
        return std::nullopt;
    // 2025-03-07 becomes 2025-03-07T00:00:00+03:00, which is 21:00 UTC on 6 March. A time that
    // names its own zone is left as it is.
    if (!hasZone(t)) {
        if (t.size() == 10)
            t += "T00:00:00";
        t += "+03:00";
    }
    return parseIso(t);
}

std::string dayOf(const Json& value) {
    if (!value.is_string())
        return {};
    const auto at = instantAt3(value.get<std::string>());
    return at ? financeDay(*at) : std::string();
}

std::vector<Json> changedSince(Conn& c, const std::string& collection, long long sinceMs) {
    return bodies(c,
                  "SELECT body FROM records WHERE collection = ? AND updated_at >= ? ORDER BY seq",
                  {collection, isoFromEpochMs(sinceMs)});
}

std::vector<Json> createdBetween(Conn& c, const std::string& collection, long long fromMs,
                                 long long toMs) {
    return bodies(c,
                  "SELECT body FROM records WHERE collection = ? AND created_at >= ? AND "
                  "created_at <= ? ORDER BY seq",
                  {collection, isoFromEpochMs(fromMs), isoFromEpochMs(toMs)});
}

// The condition is pasted into the SQL, so it must be fixed text with a question mark for each
// value. The collection is bound first and params follow in order; a limit of 0 means no limit.
std::vector<Json> pick(Conn& c, const std::string& collection, const std::string& condition,
                       std::vector<Value> params, const std::vector<std::string>& paths,
                       std::size_t limit) {
    std::string sql = "SELECT " + c.dialect().fields(c.dialect().doc(), paths) +
                      " FROM records WHERE collection = ?";
    std::vector<Value> bound = {collection};
    if (!condition.empty())
        sql += " AND " + condition;
    for (auto& v : params)
        bound.push_back(std::move(v));
    sql += " ORDER BY seq";
    if (limit > 0)
        sql += " LIMIT " + std::to_string(limit);
    std::vector<Json> out;
    c.each(sql, bound, [&](const Row& row) {
        Json values = Json::parse(row.text(0), nullptr, false);
        if (values.is_array())
            out.push_back(std::move(values));
    });
    return out;
}

std::vector<Json> invoicesNumbered(Conn& c, const std::string& number, bool exact) {
    std::string pattern;
    if (exact) {
        pattern = number;
    } else {
        pattern = "%";
        // The characters LIKE treats specially are escaped, so a typed A_1 becomes %A\_1% and
        // matches a real underscore.
        for (char ch : number) {
            if (ch == '%' || ch == '_' || ch == '\\')
                pattern.push_back('\\');
            pattern.push_back(ch);
        }
        pattern += "%";
    }
    const std::string op = exact ? " = ?" : " LIKE ? ESCAPE '\\'";
    std::string upperText = pattern;
    upperText = upper(upperText);
    const Dialect& d = c.dialect();
    // The same text is bound twice, once for the invoice number and once for the receipt numbers,
    // so both question marks must stay.
    return bodies(c,
                  "SELECT body FROM records WHERE collection = 'invoices' AND (upper(coalesce(" +
                      d.text(d.doc(), "invoiceNumber") + ", ''))" + op +
                      " OR EXISTS (SELECT 1 FROM " + d.elements(d.doc("records"), "payments", "p") +
                      " WHERE upper(coalesce(" + d.text("p.value", "receiptNo") + ", ''))" + op +
                      ")) ORDER BY seq",
                  {upperText, upperText});
}

std::vector<Json> allOf(Conn& c, const std::string& collection) {
    return bodies(c, "SELECT body FROM records WHERE collection = ? ORDER BY seq", {collection});
}

Json listReply(std::vector<Json> items) {
    Json data = Json::array();
    for (auto& i : items)
        data.push_back(std::move(i));
    return {{"data", data}, {"total", data.size()}};
}

bool scopedToOwn(const Caller& caller) {
    return caller.role == "CASHIER" || caller.role == "CASHIER_EXTRA";
}

} // namespace svc::fin
