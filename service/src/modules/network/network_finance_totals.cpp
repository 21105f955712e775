/*
 * Reduces each financial record to an array of figures and keeps daily sums by adding and
 * subtracting such arrays. On the write side, totalsChanges takes a record's old share from
 * shareOf out of its day and currency and puts the new one in; it only returns changes, which the
 * caller must apply. On the read side, storedTotals sums the day documents, and storedPage uses
 * their record counts to choose which day lists to open. countedTotals gets the figures straight
 * from the records. Amounts stay in cents until totalsJson, and keys() ties array positions to
 * stored names both ways.
 */
#include "modules/network/network_finance_totals.h"

#include "core/request.h"
#include "modules/partners/network_common.h"

#include <algorithm>
#include <cmath>

namespace svc::network {
namespace {

// A missing, null or non-numeric amount counts as 0, as do NaN and infinity, which llround cannot
// convert. Rounding matters: 0.29 * 100.0 lands just below 29, and cutting it off would lose a
// cent.
long long cents(const Json& b, const char* key) {
    const Json v = b.value(key, Json(nullptr));
    if (!v.is_number())
        return 0;
    const double d = v.get<double>();
    return std::isfinite(d) ? std::llround(d * 100.0) : 0;
}

// The order must match the enum in FinanceFigures, since position i here names v[i]. The names are
// also the stored keys, so after a rename figuresOf would read 0 from the documents already
// written.
const std::array<const char*, FinanceFigures::Count>& keys() {
    static const std::array<const char*, FinanceFigures::Count> k = {
        "services",       "gross",   "patient",   "thirdParty",    "collected",      "outstanding",
        "partnerPayable", "settled", "unsettled", "claimsPending", "claimsRejected", "records"};
    return k;
}

// Figures not listed here are cents and get divided by 100 in totalsJson; a count left out would
// show 3 as 0.03.
bool isCount(std::size_t i) {
    return i == FinanceFigures::Services || i == FinanceFigures::ClaimsPending ||
           i == FinanceFigures::ClaimsRejected || i == FinanceFigures::Records;
}

// Both collections use this id, so a day's totals and its list are found by the same name. Days
// written as YYYY-MM-DD sort by name in date order, which the listing below relies on.
std::string dayId(const std::string& day) {
    return "d" + day;
}

FinanceFigures figuresOf(const Json& stored) {
    FinanceFigures f;
    for (std::size_t i = 0; i < FinanceFigures::Count; ++i) {
        const Json v = stored.value(keys()[i], Json(nullptr));
        // An absent key reads as 0, so a document that lacks one of the figures still loads.
        f.v[i] = v.is_number_integer() ? v.get<long long>() : 0;
    }
    return f;
}

Json storedOf(const FinanceFigures& f) {
    Json out = Json::object();
    for (std::size_t i = 0; i < FinanceFigures::Count; ++i)
        out[keys()[i]] = f.v[i];
    return out;
}

} // namespace

void FinanceFigures::add(const FinanceFigures& o, long long sign) {
    for (std::size_t i = 0; i < Count; ++i)
        v[i] += sign * o.v[i];
}

// Empty means that each figure is zero, not that they sum to zero.
bool FinanceFigures::empty() const {
    for (long long x : v)
        if (x != 0)
            return false;
    return true;
}

std::optional<FinanceShare> shareOf(const Json& b) {
    if (!b.is_object())
        return std::nullopt;
    FinanceShare s;
    s.currency = text(b, "currency");
    s.day = text(b, "serviceDate").substr(0, 10);
    auto& v = s.figures.v;
    // Set before the voided check, so a voided record still counts here while its other figures
    // keep their initial zero.
    v[FinanceFigures::Records] = 1;
    if (text(b, "status") == "VOIDED")
        return s;
    const long long gross = cents(b, "grossAmount"), collected = cents(b, "collectedAmount");
    const long long payable = cents(b, "providerPayableAmount");
    v[FinanceFigures::Services] = 1;
    v[FinanceFigures::Gross] = gross;
    v[FinanceFigures::Patient] = cents(b, "patientAmount");
    v[FinanceFigures::ThirdParty] =
        cents(b, "insurerAmount") + cents(b, "corporateAmount") + cents(b, "otherAmount");
    v[FinanceFigures::Collected] = collected;
    // Gross 150.00 with 40.50 collected leaves 10950 cents; gross 100.00 with 120.00 collected
    // gives 0, so an overpaid record does not hide what others owe.
    v[FinanceFigures::Outstanding] = std::max(0LL, gross - collected);
    v[FinanceFigures::PartnerPayable] = payable;
    // The whole payable goes to one side, so Settled and Unsettled add up to PartnerPayable. A
    // status other than SETTLED, or none, counts as unsettled.
    v[text(b, "payableStatus") == "SETTLED" ? FinanceFigures::Settled : FinanceFigures::Unsettled] =
        payable;
    const std::string claim = text(b, "claimStatus");
    // The comparison yields 1 or 0. A record whose claim status is in neither test adds to neither
    // claim count.
    v[FinanceFigures::ClaimsPending] =
        claim == "DRAFT" || claim == "SUBMITTED" || claim == "QUERIED" || claim == "APPROVED";
    v[FinanceFigures::ClaimsRejected] = claim == "REJECTED";
    return s;
}

std::vector<CentralChange> totalsChanges(CentralDocuments& docs, const std::string& org,
                                         const std::vector<RecordMove>& moves) {
    // day -> currency -> change
    std::map<std::string, std::map<std::string, FinanceFigures>> delta;
    for (const auto& [id, before, after] : moves) {
        // Voiding a record of 150.00 gives Records -1 + 1 = 0, Services -1 and Gross -15000. A
        // record that changes day or currency is taken out of the old slot and added to the new
        // one.
        if (before)
            if (auto s = shareOf(*before))
                delta[s->day][s->currency].add(s->figures, -1);
        if (after)
            if (auto s = shareOf(*after))
                delta[s->day][s->currency].add(s->figures);
    }
    std::vector<CentralChange> out;
    // day -> [serviceDate, id, currency] of the records new in the batch
    std::map<std::string, std::vector<Json>> joining;
    // The element order is fixed: storedPage sorts by the first two and filters by the third.
    for (const auto& [id, before, after] : moves)
        if (!before && after && after->is_object())
            joining[text(*after, "serviceDate").substr(0, 10)].push_back(
                Json::array({text(*after, "serviceDate"), id, text(*after, "currency")}));
    for (const auto& [day, rows] : joining) {
        const auto stored = docs.get(org, kFinanceDays, dayId(day));
        Json body = stored ? stored->body : Json{{"day", day}, {"rows", Json::array()}};
        for (const auto& r : rows)
            body["rows"].push_back(r);
        // Version 0 stands for a day without a document yet; otherwise the version read is
        // expected, so rows added by another writer in between are not overwritten.
        out.push_back({CentralChange::Kind::Put, kFinanceDays, dayId(day), body,
                       stored ? stored->version : 0});
    }
    for (const auto& [day, byCurrency] : delta) {
        bool any = false;
        for (const auto& [_, f] : byCurrency)
            any = any || !f.empty();
        // An edit that touches no figure cancels to zero, and its day is not written at all.
        if (!any)
            continue;
        const auto stored = docs.get(org, kFinanceTotals, dayId(day));
        Json body = stored ? stored->body : Json{{"day", day}, {"currencies", Json::object()}};
        for (const auto& [currency, f] : byCurrency) {
            FinanceFigures now = figuresOf(body["currencies"].value(currency, Json::object()));
            now.add(f);
            // A currency that falls back to zero is removed rather than kept as a row of zeros.
            if (now.empty())
                body["currencies"].erase(currency);
            else
                body["currencies"][currency] = storedOf(now);
        }
        out.push_back({CentralChange::Kind::Put, kFinanceTotals, dayId(day), body,
                       stored ? stored->version : 0});
    }
    return out;
}

std::map<std::string, FinanceFigures> storedTotals(CentralDocuments& docs, const std::string& org,
                                                   const std::string& from, const std::string& to,
                                                   const std::string& currency) {
    std::map<std::string, FinanceFigures> out;
    CentralQuery q;
    // Day documents are named by their day and listed by name: the first page starts just
    // before the first day asked.
    if (!from.empty())
        q.after = dayId(from).substr(0, dayId(from).size() - 1);
    for (const auto& d : listAll(docs, org, kFinanceTotals, q)) {
        const std::string day = text(d.body, "day");
        // The page start is coarse: from 2024-05-17 starts after "d2024-05-1", so the 10th to the
        // 16th are still listed and are dropped here.
        if ((!from.empty() && day < from) || (!to.empty() && day > to))
            continue;
        const Json byCurrency = d.body.value("currencies", Json::object());
        for (const auto& [code, stored] : byCurrency.items())
            if (currency.empty() || code == currency)
                out[code].add(figuresOf(stored));
    }
    return out;
}

FinancePage storedPage(CentralDocuments& docs, const std::string& org, const std::string& from,
                       const std::string& to, const std::string& currency, long long offset,
                       long long limit) {
    // How many records each day holds, from the day totals.
    std::vector<std::pair<std::string, long long>> days;
    CentralQuery q;
    if (!from.empty())
        q.after = dayId(from).substr(0, dayId(from).size() - 1);
    FinancePage page;
    for (const auto& d : listAll(docs, org, kFinanceTotals, q)) {
        const std::string day = text(d.body, "day");
        if (!to.empty() && day > to)
            continue;
        long long n = 0;
        const Json byCurrency = d.body.value("currencies", Json::object());
        for (const auto& [code, stored] : byCurrency.items())
            if (currency.empty() || code == currency)
                n += figuresOf(stored).v[FinanceFigures::Records];
        if (n > 0)
            days.emplace_back(day, n);
        // The total covers the listed days whatever the offset and limit, so it stays the same
        // from page to page.
        page.total += n;
    }
    long long skipped = 0;
    for (auto it = days.rbegin();
         it != days.rend() && static_cast<long long>(page.ids.size()) < limit; ++it) {
        // With days of 3, 5 and 4 records, offset 4 and limit 3, the first day is passed over
        // unread (0 + 3 <= 4), the second is opened, its first row skipped and the next three
        // taken; the third is not read.
        if (skipped + it->second <= offset) {
            skipped += it->second;
            continue;
        }
        const auto listed = docs.get(org, kFinanceDays, dayId(it->first));
        if (!listed)
            continue;
        std::vector<std::pair<std::string, std::string>> rows;
        for (const auto& r : listed->body.value("rows", Json::array()))
            if (r.is_array() && r.size() == 3 && (currency.empty() || r[2] == currency))
                rows.emplace_back(r[0].get<std::string>(), r[1].get<std::string>());
        // Pairs compare by service date and then id, so records with equal dates keep one order
        // and pages do not overlap on ties.
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a > b; });
        for (const auto& [_, id] : rows) {
            if (skipped++ < offset)
                continue;
            if (static_cast<long long>(page.ids.size()) == limit)
                break;
            page.ids.push_back(id);
        }
    }
    return page;
}

std::set<std::string> storedIds(CentralDocuments& docs, const std::string& org) {
    std::set<std::string> out;
    for (const auto& d : listAll(docs, org, kFinanceDays))
        for (const auto& r : d.body.value("rows", Json::array()))
            if (r.is_array() && r.size() == 3 && r[1].is_string())
                out.insert(r[1].get<std::string>());
    return out;
}

// Uses the same shareOf as totalsChanges, so the result can be compared with storedTotals over an
// open range.
std::map<std::string, FinanceFigures> countedTotals(const std::vector<CentralDocument>& records) {
    std::map<std::string, FinanceFigures> out;
    for (const auto& d : records)
        if (auto s = shareOf(d.body))
            out[s->currency].add(s->figures);
    return out;
}

Json totalsJson(const std::map<std::string, FinanceFigures>& totals) {
    Json list = Json::array();
    for (const auto& [currency, f] : totals) {
        // A currency that has only voided records has Records above 0 but Services at 0, and is
        // left out.
        if (f.v[FinanceFigures::Services] <= 0)
            continue;
        Json t = {{"currency", currency}};
        for (std::size_t i = 0; i < FinanceFigures::Count; ++i)
            t[keys()[i]] = isCount(i) ? Json(f.v[i]) : Json(double(f.v[i]) / 100.0);
        list.push_back(t);
    }
    return list;
}

} // namespace svc::network
