// The day's money: the finance summary of a period, and the cashier's summary of one day at
// one site (collections by method, the invoices paid that day).
#include "modules/billing/payment_summary.h"

#include "access/roles_matrix.h"
#include "modules/patients/patients_common.h"

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

namespace svc::billing {

// Gives the day as a half-open span, `from` included and `to` excluded. Text that is not a date,
// or a date for which no local midnight is found, is answered with a 400.
LocalDay localDay(const std::string& date) {
    const auto start = isDate(date) ? localMidnight(date) : std::nullopt;
    if (!start)
        throw HttpError::badRequest("Write the date as YYYY-MM-DD.", "INVALID_DATE");
    // A day is 23 to 25 hours long: 36 hours on is always within the next one.
    const auto next = localMidnight(localDate(*start + 36LL * 3600 * 1000));
    return {date, *start, next.value_or(*start + 24LL * 3600 * 1000)};
}

// A missing or blank parameter means today by the local calendar, not by UTC.
LocalDay dayOfQuery(const Request& req, const std::string& key) {
    const std::string date = trim(req.queryValue(key).value_or(""));
    return localDay(date.empty() ? localDate(nowEpochMs()) : date);
}

namespace {

// A stored amount as the database reads it out of the document: a number, or a text holding one.
double amount(const Value& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v))
        return static_cast<double>(*i);
    if (const auto* d = std::get_if<double>(&v))
        return *d;
    if (const auto* t = std::get_if<std::string>(&v))
        return amountOf(Json(*t)).value_or(0);
    return 0;
}

// One payment entry of an invoice changed since `from`, read by the database out of the documents
// (a day of a large clinic is thousands of invoices: parsing each whole costs more).
struct Entry {
    // `at` stays empty when the entry's date cannot be parsed; `within` then rejects it, so the
    // entry counts towards no period.
    std::string invoiceId, status, number, patientId, method;
    Json total;
    double amount = 0;
    std::optional<long long> at;
};

// Reports each payment entry of the invoices that are not void, in the order the invoices were
// stored. The filter is on the invoice's last change and has no upper end, so entries from before
// `from` or after the period come through too: callers must test `at` themselves.
void eachEntry(Conn& c, long long from, const std::string& site,
               const std::function<void(const Entry&)>& fn) {
    // The key list fixes the positions read below: `k[0]` is the status and `k[4]` the payments. A
    // key added or moved here must be matched there and in the size check.
    std::string sql = "SELECT id, " +
                      c.dialect().fields(c.dialect().doc(), {"status", "invoiceNumber", "patientId",
                                                             "totalAmount", "payments"}) +
                      " FROM records WHERE collection = 'invoices' AND updated_at >= ?";
    std::vector<Value> params = {isoFromEpochMs(from)};
    if (!site.empty()) {
        sql += " AND site_id = ?";
        params.emplace_back(site);
    }
    sql += " ORDER BY seq";
    // The database picks the few keys out of each document once; only they are parsed here.
    c.each(sql, params, [&](const Row& r) {
        // With exceptions off, text that does not parse gives a discarded value, which is no
        // array, so that row is skipped instead of failing the whole summary.
        const Json k = Json::parse(r.text(1), nullptr, false);
        if (!k.is_array() || k.size() != 5)
            return;
        auto textAt = [&](std::size_t i) {
            return k[i].is_string() ? k[i].get<std::string>() : std::string();
        };
        // One entry is reused for all payments of the invoice, so a callback must copy what it
        // wants to keep.
        Entry e;
        e.invoiceId = r.text(0);
        e.status = textAt(0);
        if (e.status == "VOID")
            return;
        e.number = textAt(1);
        e.patientId = textAt(2);
        e.total = k[3];
        for (const auto& p : k[4].is_array() ? k[4] : Json::array()) {
            if (!p.is_object())
                continue;
            e.method = text(p, "method");
            e.amount = amountOf(p.value("amount", Json(0))).value_or(0);
            // The creation time stands in only when `receivedAt` is empty.
            const std::string at = text(p, "receivedAt");
            e.at = parseIso(at.empty() ? text(p, "createdAt") : at);
            fn(e);
        }
    });
}

// The end is excluded, so a payment at exactly midnight belongs to the day that begins and is
// never counted in two adjoining days.
bool within(const std::optional<long long>& at, long long from, long long to) {
    return at && *at >= from && *at < to;
}

long long instantOf(const Request& req, const std::string& key, long long fallback) {
    const std::string v = trim(req.queryValue(key).value_or(""));
    if (v.empty())
        return fallback;
    const auto at = parseIso(v);
    if (!at)
        throw HttpError::badRequest("Write " + key + " as an ISO 8601 date and time.",
                                    "INVALID_DATE");
    return *at;
}

// Methods in the order the desk lists them; others follow by name.
const std::vector<std::string>& methodOrder() {
    static const std::vector<std::string> order = {
        "CASH",   "MOMO_MANUAL", "MPESA",  "CARD_MANUAL", "CARD",         "BANK",
        "CHEQUE", "USD_CASH",    "WALLET", "PESAPAL",     "GROUP_ACCOUNT"};
    return order;
}

// An empty site means every site. `siteId` is looked at only when `site_id` is absent from the
// query.
Json paymentSummary(Request& req) {
    const LocalDay day = dayOfQuery(req);
    const std::string site =
        trim(req.queryValue("site_id").value_or(req.queryValue("siteId").value_or("")));
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        std::map<std::string, double> by;
        double total = 0;
        // `at` is the latest positive payment within the day; -1 means there was none.
        struct Paid {
            long long at = -1;
            Json row;
        };
        // The map sorts by id, so `order` keeps the sequence in which invoices were first seen.
        std::vector<std::string> order;
        std::map<std::string, Paid> invoices;
        eachEntry(c, day.from, site, [&](const Entry& e) {
            auto it = invoices.find(e.invoiceId);
            if (it == invoices.end()) {
                order.push_back(e.invoiceId);
                Json row = {{"id", e.invoiceId},
                            {"invoiceNumber", e.number},
                            {"patientId", e.patientId},
                            {"status", e.status},
                            {"payments", Json::array()},
                            {"lastPaymentAt", nullptr},
                            {"totalAmount", amountOf(e.total).value_or(0)}};
                it = invoices.emplace(e.invoiceId, Paid{-1, std::move(row)}).first;
            }
            const std::string method = e.method.empty() ? "CASH" : e.method;
            // This comes before the day test on purpose: the row lists the invoice's positive
            // payments from any day. If 40 was paid yesterday and 60 today, both are listed but
            // only 60 enters the day's totals.
            if (e.amount > 0)
                it->second.row["payments"].push_back({{"method", method}, {"amount", e.amount}});
            if (!within(e.at, day.from, day.to))
                return;
            by[method] += e.amount; // a refund is a negative entry
            total += e.amount;
            // A refund lowers the totals but does not count as a payment time, so an invoice with
            // only a refund that day is not listed as paid.
            if (e.amount > 0)
                it->second.at = std::max(it->second.at, *e.at);
        });
        std::vector<Paid> paid;
        std::map<std::string, Json> patients;
        for (const auto& id : order) {
            Paid& p = invoices[id];
            // A part-paid invoice stays in the breakdown and total, yet is not listed among the
            // paid ones.
            if (p.at < 0 || text(p.row, "status") != "PAID")
                continue;
            const std::string pid = text(p.row, "patientId");
            // Each patient is looked up once, however many invoices they have; a patient not found
            // is remembered as null.
            auto pt = patients.find(pid);
            if (pt == patients.end()) {
                auto doc = clinic.records.get(c, "patients", pid);
                pt = patients
                         .emplace(pid, doc ? Json{{"firstName", doc->value("firstName", Json(""))},
                                                  {"lastName", doc->value("lastName", Json(""))}}
                                           : Json())
                         .first;
            }
            p.row["patient"] = pt->second;
            p.row["lastPaymentAt"] = isoFromEpochMs(p.at);
            // These two keys served only the test and the lookup above, so they can go only after
            // both.
            p.row.erase("patientId");
            p.row.erase("status");
            paid.push_back(std::move(p));
        }
        // Latest payment first; the stable sort leaves invoices paid at the same instant in stored
        // order.
        std::stable_sort(paid.begin(), paid.end(),
                         [](const Paid& a, const Paid& b) { return a.at > b.at; });
        Json breakdown = Json::object();
        for (const auto& m : methodOrder())
            if (auto it = by.find(m); it != by.end()) {
                // Listed methods are erased once written, so the loop after this one adds just the
                // remaining ones.
                breakdown[m] = round2(it->second);
                by.erase(it);
            }
        for (const auto& [m, a] : by)
            breakdown[m] = round2(a);
        Json recent = Json::array();
        for (auto& p : paid)
            recent.push_back(std::move(p.row));
        return Json{{"date", day.date},
                    {"siteId", site},
                    {"breakdown", breakdown},
                    {"totalPaid", round2(total)},
                    {"recentPaid", recent}};
    });
}

// Access to either section is enough.
bool readsMoney(const Request& req) {
    const Caller& caller = req.user();
    return roles::allow(caller, RouteAccess::inSection("billing"), req) ||
           roles::allow(caller, RouteAccess::inSection("finance"), req);
}

class BillingFiguresModule : public Module {
public:
    std::string name() const override { return "billing-figures"; }
    // A day's figures read the records written since it began (a payment or a result
    // rewrites its record), and the records made in it (the pharmacy's index).
    std::vector<std::string> migrations() const override {
        // `collection` leads both indexes because the queries fix it by equality and then take a
        // range of times.
        return {
            "CREATE INDEX IF NOT EXISTS records_by_updated ON records (collection, updated_at);",
            "CREATE INDEX IF NOT EXISTS records_by_created ON records (collection, created_at);"};
    }

    void routes(Router& r, ServiceContext&) override {
        // The route admits any signed-in user, so the handler itself must check the role before
        // reading figures.
        r.get("/api/reports/finance-summary", RouteAccess::user(), [](Request& q) {
            if (!readsMoney(q))
                throw HttpError::forbidden(
                    "Your role does not allow this. Ask an administrator for access.");
            const LocalDay today = localDay(localDate(nowEpochMs()));
            const long long from = instantOf(q, "from", today.from);
            // `to` names the period's last instant.
            const long long to = periodEndMs(instantOf(q, "to", today.to - 1));
            if (to < from)
                throw HttpError::badRequest("The period ends before it begins.", "INVALID_DATE");
            ClinicContext& clinic = q.clinic();
            // `to` is the last instant included, while financeSummary excludes its end, hence the
            // added millisecond.
            return Response(
                clinic.db.read([&](Conn& c) { return financeSummary(c, from, to + 1); }));
        });
        r.get("/api/billing/payment-summary",
              RouteAccess::onlyRoles({"CASHIER", "CASHIER_EXTRA", "ACCOUNTANT", "SITE_ADMIN",
                                      "ORG_ADMIN", "INSTITUTIONAL_OWNER", "PLATFORM_SUPER_ADMIN"}),
              [](Request& q) { return Response(paymentSummary(q)); });
    }
};

} // namespace

// The two figures follow different dates: collected money goes by payment time, outstanding by
// invoice creation. An invoice raised in March and paid in April adds to April's collections, not
// March's. Refunds reduce what was collected, and all sites are counted together.
Json financeSummary(Conn& c, long long fromMs, long long toMs) {
    double collected = 0, outstanding = 0;
    eachEntry(c, fromMs, "", [&](const Entry& e) {
        if (within(e.at, fromMs, toMs))
            collected += e.amount;
    });
    // Open invoices raised in the period; one untouched since is still open as it was.
    const Dialect& d = c.dialect();
    c.each("SELECT " + d.text(d.doc(), "status") + ", " + d.text(d.doc(), "balance") +
               " FROM records WHERE collection = 'invoices' AND created_at >= ? AND created_at < ?",
           {isoFromEpochMs(fromMs), isoFromEpochMs(toMs)}, [&](const Row& r) {
               // The balance is the one held now, not as it stood when the period ended. A
               // negative balance counts as zero so that it cannot hide another invoice's debt: 80
               // and -5 give 80, not 75.
               const std::string status = r.text(0);
               if (status == "ISSUED" || status == "PART_PAID" || status == "DRAFT")
                   outstanding += std::max(0.0, amount(r[1]));
           });
    return Json{{"totalCollected", round2(collected)}, {"totalOutstanding", round2(outstanding)}};
}

} // namespace svc::billing

VELMORA_SERVICE_MODULE(svc::billing::BillingFiguresModule)
