/*
 * Reads records, payments and filtered lists for the diagnostics modules. selectSql turns a
 * Selection into one FROM and WHERE with its parameters; eachOnPage and countBy put their own
 * SELECT in front, so the rows, the total and the counts cover the same records. Lookup remembers
 * the documents and payments it has read, and its prefetch methods fill that memory in groups
 * before get() and payment() ask for single ones. The SQL uses positional marks throughout, so a
 * clause that moves must take its parameters along.
 */
#include "modules/diagnostics/diagnostics_common.h"

#include "access/role_groups.h"
#include "core/module.h"
#include "core/request.h"
#include "modules/patients/patients_common.h"
#include "modules/visits/visits_common.h"

#include <algorithm>
#include <cctype>

namespace svc::diag {

const std::vector<std::string>& radiologyOrderRoles() {
    // Built once, on first use, so it does not depend on the order in which static objects of
    // other files are set up. The returned reference stays valid.
    static const std::vector<std::string> r = [] {
        std::vector<std::string> all = {"DOCTOR"};
        for (const auto& a : groups::siteAdministrators())
            all.push_back(a);
        return all;
    }();
    return r;
}

namespace {
// The payment of a visit's invoices, oldest first: the first open one is the one charged.
Payment paymentOf(const std::vector<Json>& all) {
    // Void invoices count for nothing. With PAID, then an unpaid one, then VOID, the visit is not
    // paid and the status is that of the unpaid one.
    Payment out;
    bool any = false, allPaid = true;
    std::string open, newest;
    for (const auto& inv : all) {
        const std::string s = text(inv, "status");
        if (s == "VOID")
            continue;
        any = true;
        newest = s;
        if (s != "PAID") {
            allPaid = false;
            if (open.empty())
                open = s;
        }
    }
    // Without any invoice that counts, the visit is not paid and its status is empty; allPaid
    // alone would call it paid.
    out.paid = any && allPaid;
    out.status = open.empty() ? newest : open;
    return out;
}

// Ids read per statement; the last group is filled with its own last one, so that one
// prepared statement serves every group.
constexpr std::size_t kGroup = 200;

// Runs sql (whose last parameter list is kGroup placeholders) over ids in groups.
void inGroups(Conn& c, const std::string& sql, const std::vector<Value>& first,
              const std::vector<std::string>& ids, const std::function<void(const Row&)>& each) {
    std::vector<Value> params;
    for (std::size_t at = 0; at < ids.size(); at += kGroup) {
        // The parameters of first stand for the marks ahead of the IN list, so sql must have them
        // in that order.
        params = first;
        for (std::size_t i = at; i < std::min(ids.size(), at + kGroup); ++i)
            params.emplace_back(ids[i]);
        // With 450 ids the third group holds 50 and is topped up with 150 repeats of the last one.
        // Repeats within IN do not return a row twice.
        while (params.size() < first.size() + kGroup)
            params.emplace_back(ids.back());
        c.each(sql, params, each);
    }
}

std::string placeholders() {
    std::string out = "?";
    for (std::size_t i = 1; i < kGroup; ++i)
        out += ", ?";
    return out;
}
} // namespace

Payment visitPayment(Conn& c, Records& records, const std::string& visitId) {
    // An empty id, or a store without an invoices collection, gives a default Payment without a
    // query.
    if (visitId.empty() || !records.has("invoices"))
        return {};
    return paymentOf(visits::listBy(c, "invoices", "visitId", visitId));
}

const Json& Lookup::get(const std::string& collection, const std::string& id) {
    // The line break keeps the two parts apart; without a separator, "ab" with "c" and "a" with
    // "bc" would share a key.
    const std::string key = collection + '\n' + id;
    auto it = docs_.find(key);
    if (it != docs_.end())
        return it->second;
    std::optional<Json> doc;
    if (!id.empty() && records_.has(collection))
        doc = records_.get(c_, collection, id);
    // A missing record is remembered as null, so asking again costs no query. Entries are not
    // refreshed: a later change to the record is not seen through the same Lookup.
    return docs_.emplace(key, doc ? *doc : Json()).first->second;
}

const Payment& Lookup::payment(const std::string& visitId) {
    auto it = payments_.find(visitId);
    if (it != payments_.end())
        return it->second;
    return payments_.emplace(visitId, visitPayment(c_, records_, visitId)).first->second;
}

void Lookup::prefetch(const std::string& collection, const std::vector<std::string>& ids) {
    std::vector<std::string> wanted;
    for (const auto& id : ids)
        if (!id.empty() && !docs_.count(collection + '\n' + id))
            wanted.push_back(id);
    std::sort(wanted.begin(), wanted.end());
    // unique only removes neighbours that are equal, which is why the list is sorted first.
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    if (wanted.empty() || !records_.has(collection))
        return;
    // The loop after this query covers every wanted id, but emplace leaves existing keys alone, so
    // only the ids that returned no row become null.
    inGroups(c_,
             "SELECT id, body FROM records WHERE collection = ? AND id IN (" + placeholders() + ")",
             {collection}, wanted, [&](const Row& row) {
                 docs_.emplace(collection + '\n' + row.text(0), Json::parse(row.text(1)));
             });
    // Ids without a record are remembered as such, as get() does.
    for (const auto& id : wanted)
        docs_.emplace(collection + '\n' + id, Json());
}

void Lookup::prefetchPayments(const std::vector<std::string>& visitIds) {
    std::vector<std::string> wanted;
    for (const auto& id : visitIds)
        if (!id.empty() && !payments_.count(id))
            wanted.push_back(id);
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    if (wanted.empty() || !records_.has("invoices"))
        return;
    // Each visit's invoices in the order visitPayment reads them.
    std::map<std::string, std::vector<std::pair<std::int64_t, Json>>> found;
    inGroups(c_,
             "SELECT i.value, i.seq, r.body FROM record_index i JOIN records r ON r.seq = i.seq "
             "WHERE i.collection = 'invoices' AND i.field = 'visitId' AND i.value IN (" +
                 placeholders() + ")",
             {}, wanted, [&](const Row& row) {
                 found[row.text(0)].emplace_back(row.integer(1), Json::parse(row.text(2)));
             });
    for (const auto& id : wanted) {
        // A visit without invoices gets an empty list here and so a remembered default Payment,
        // which spares payment() a query later.
        auto& list = found[id];
        // The query states no order and paymentOf depends on oldest first, so the invoices are
        // sorted by their sequence number.
        std::sort(list.begin(), list.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<Json> invoices;
        for (auto& [seq, doc] : list)
            invoices.push_back(std::move(doc));
        payments_.emplace(id, paymentOf(invoices));
    }
}

// A row without a site belongs to every site, and an empty siteId asks for all of them.
bool ofSite(const Json& row, const std::string& siteId) {
    const std::string s = text(row, "siteId");
    return s.empty() || siteId.empty() || s == siteId;
}

Json siteCatalogue(Request& req, const std::string& collection) {
    std::string site = req.queryValue("site_id").value_or("");
    if (site.empty())
        site = req.queryValue("siteId").value_or("");
    ListQuery all;
    Json data = Json::array();
    // Every record of the collection is read and the site is tested in memory.
    for (auto& row : listAll(req.clinic().records, collection, all))
        if (ofSite(row, site))
            data.push_back(std::move(row));
    return Json{{"data", data}};
}

// ---- Lists over every match ----

namespace {

constexpr std::size_t kMaxLimit = 10000;
constexpr std::size_t kFarthest = 1000000000000; // offsets past any list

std::optional<std::size_t> wholeQuery(const Request& req, const char* key, const char* what) {
    return countFromText(what, req.queryValue(key).value_or(""), kFarthest);
}

// The result of localMidnight is used unchecked, so day must be a valid date. periodOf makes sure
// of that with isDate.
std::string isoOfDay(const std::string& day) {
    return isoFromEpochMs(*localMidnight(day));
}

// Midnight after the day, in local time (a day is not always 24 hours long).
std::string isoAfterDay(const std::string& day) {
    // Local midnight plus 36 hours is noon of the next day, or 11:00 or 13:00 when the clock
    // changes by an hour, so the date is right in each case.
    const long long noonAfter = *localMidnight(day) + 36LL * 3600 * 1000;
    return isoOfDay(localDate(noonAfter));
}

std::string marks(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += i ? ", ?" : "?";
    return out;
}

void bindAll(std::vector<Value>& params, const std::vector<std::string>& values) {
    for (const auto& v : values)
        params.emplace_back(v);
}

// params holds one value for each mark in from, in the same order. Callers may put marks after
// from only by appending values, and marks before it only by inserting them in front.
struct SelectSql {
    std::string from; // FROM ... WHERE ..., records joined as r
    std::string seq;  // the driving sequence column
    std::vector<Value> params;
};

// The filter of the fewest documents drives (counted up to a bound, past which all are
// alike); the others are looked up per row, as the store's own lists do.
constexpr std::int64_t kProbe = 4096;

SelectSql selectSql(Conn& c, const Selection& s) {
    SelectSql q;
    std::size_t driver = 0;
    if (s.anyOf.size() > 1) {
        // This is above the highest count a probe can return, kProbe + 1, so the first filter is
        // always accepted as a start.
        std::int64_t fewest = kProbe + 2;
        for (std::size_t k = 0; k < s.anyOf.size(); ++k) {
            const auto& [field, values] = s.anyOf[k];
            std::vector<Value> params{s.collection, field};
            bindAll(params, values);
            // Counting stops at 4097 rows, which keeps the probe cheap on common values. With
            // counts of 4097 and 12 the second filter drives; on a tie the earlier one stays.
            params.emplace_back(kProbe + 1);
            auto r = c.one("SELECT count(*) FROM (SELECT 1 FROM record_index WHERE collection = "
                           "? AND field = ? AND value IN (" +
                               marks(values.size()) + ") LIMIT ?) AS probe",
                           params);
            const std::int64_t n = r ? r->integer(0) : 0;
            if (n < fewest) {
                fewest = n;
                driver = k;
            }
        }
    }
    if (s.anyOf.empty()) {
        q.from = " FROM records r WHERE r.collection = ?";
        q.seq = "r.seq";
        q.params = {s.collection};
    } else {
        const auto& [field, values] = s.anyOf[driver];
        q.from = " FROM record_index i JOIN records r ON r.seq = i.seq WHERE i.collection "
                 "= ? AND i.field = ? AND i.value IN (" +
                 marks(values.size()) + ")";
        q.seq = "i.seq";
        q.params = {s.collection, field};
        bindAll(q.params, values);
    }
    // The remaining filters become EXISTS tests on the same sequence number, so they narrow the
    // result without adding rows to it. All filters have to match, each through any one of its
    // values.
    for (std::size_t k = 0; k < s.anyOf.size(); ++k) {
        if (k == driver)
            continue;
        const auto& [field, values] = s.anyOf[k];
        q.from += " AND EXISTS (SELECT 1 FROM record_index x WHERE x.collection = ? AND x.field "
                  "= ? AND x.value IN (" +
                  marks(values.size()) + ") AND x.seq = " + q.seq + ")";
        q.params.insert(q.params.end(), {s.collection, field});
        bindAll(q.params, values);
    }
    // A record drops out only if it has exactly this value. One with no value in the field stays.
    for (const auto& [field, value] : s.without) {
        q.from += " AND NOT EXISTS (SELECT 1 FROM record_index x WHERE x.collection = ? AND "
                  "x.field = ? AND x.value = ? AND x.seq = " +
                  q.seq + ")";
        q.params.insert(q.params.end(), {s.collection, field, value});
    }
    // Stored creation times are all written alike (UTC, milliseconds), so texts compare.
    if (!s.period.from.empty()) {
        q.from += " AND r.created_at >= ?";
        q.params.emplace_back(s.period.from);
    }
    // The upper end is exclusive, to fit a period that ends at the midnight after its last day.
    if (!s.period.before.empty()) {
        q.from += " AND r.created_at < ?";
        q.params.emplace_back(s.period.before);
    }
    return q;
}

} // namespace

Paging pagingOf(const Request& req, std::size_t defaultLimit) {
    Paging p;
    p.limit = std::min(defaultLimit, kMaxLimit);
    // pageSize is read only when limit is not given. Whichever is used is cut to kMaxLimit.
    auto limit = wholeQuery(req, "limit", "limit");
    if (!limit)
        limit = wholeQuery(req, "pageSize", "page size");
    if (limit)
        p.limit = std::min(*limit, kMaxLimit);
    const auto offset = wholeQuery(req, "offset", "offset");
    const auto page = wholeQuery(req, "page", "page");
    // An offset wins over a page. Pages count from 1: page 3 with a limit of 50 starts at 100, and
    // page 0 starts at 0 like page 1. The max lets pages advance even with a limit of 0.
    if (offset)
        p.offset = *offset;
    else if (page && *page > 0)
        p.offset = std::min((*page - 1) * std::max<std::size_t>(p.limit, 1), kFarthest);
    return p;
}

Period periodOf(const Request& req, const std::vector<std::string>& fromKeys,
                const std::vector<std::string>& toKeys) {
    auto day = [&](const std::vector<std::string>& keys) {
        // The first key with a value decides and later ones are not looked at; a malformed date is
        // refused rather than skipped.
        for (const auto& k : keys) {
            const std::string d = trim(req.queryValue(k).value_or(""));
            if (d.empty())
                continue;
            if (!isDate(d))
                throw HttpError::badRequest("Dates are written YYYY-MM-DD, such as 2024-03-05.",
                                            "INVALID_DATE");
            return d;
        }
        return std::string();
    };
    const std::string from = day(fromKeys), to = day(toKeys);
    // The last day is included whole: from and to both 2024-03-05 cover local midnight to the next
    // local midnight. An empty end leaves the period open on that side.
    return {from.empty() ? "" : isoOfDay(from), to.empty() ? "" : isoAfterDay(to)};
}

// Passes on the rows of one page, newest first, and returns the number of all matches, not just
// those on the page.
std::size_t eachOnPage(Conn& c, const Selection& s, const Paging& page,
                       const std::function<void(const std::string&)>& each) {
    const SelectSql q = selectSql(c, s);
    std::vector<Value> params = q.params;
    if (!page.all) {
        // Limit and offset go last, as their marks follow the WHERE. They are added to a copy so
        // that q.params still fits the count below.
        params.emplace_back(static_cast<std::int64_t>(page.limit));
        params.emplace_back(static_cast<std::int64_t>(page.offset));
    }
    // With limit 50 and offset 100, a page of 20 rows means 120 matches without a second query.
    std::size_t rows = 0;
    c.each("SELECT " + s.column + q.from + " ORDER BY " + q.seq + " DESC" +
               (page.all ? "" : " LIMIT ? OFFSET ?"),
           params, [&](const Row& row) {
               ++rows;
               each(row.text(0));
           });
    // A page that ends short of its limit, and is not past the end, gives the count itself.
    if (page.all || (rows < page.limit && (rows > 0 || page.offset == 0)))
        return (page.all ? 0 : page.offset) + rows;
    // Needed when the page is full, or when it is empty with an offset above 0, since neither
    // tells where the list ends.
    auto n = c.one("SELECT count(*)" + q.from, q.params);
    return n ? static_cast<std::size_t>(n->integer(0)) : 0;
}

std::map<std::string, std::size_t> countBy(Conn& c, const Selection& s, const std::string& field) {
    const SelectSql q = selectSql(c, s);
    // The marks of the inner SELECT come before those of the WHERE, so its collection and field
    // lead the list.
    std::vector<Value> params{s.collection, field};
    params.insert(params.end(), q.params.begin(), q.params.end());
    std::map<std::string, std::size_t> out;
    // Each row is counted under one value, which LIMIT 1 makes sure of, and under "" when it has
    // none, so the counts add up to the number of rows.
    c.each("SELECT coalesce((SELECT g.value FROM record_index g WHERE g.collection = ? AND g.field "
           "= ? AND g.seq = " +
               q.seq + " LIMIT 1), ''), count(*)" + q.from + " GROUP BY 1",
           params,
           [&](const Row& row) { out[row.text(0)] = static_cast<std::size_t>(row.integer(1)); });
    return out;
}

} // namespace svc::diag
