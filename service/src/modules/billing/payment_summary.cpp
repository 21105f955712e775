// The day's money: the finance summary of a period, and the cashier's summary of one day at
// one site (collections by method, the invoices paid that day).
#include "modules/billing/payment_summary.h"

#include "access/roles_matrix.h"
#include "modules/patients/patients_common.h"

#include <algorithm>
#include <map>
#include <vector>

namespace svc::billing {

using pat::text;

LocalDay localDay(const std::string& date) {
    const auto start = pat::isDate(date) ? pat::localMidnight(date) : std::nullopt;
    if (!start)
        throw HttpError::badRequest("Write the date as YYYY-MM-DD.", "INVALID_DATE");
    // A day is 23 to 25 hours long: 36 hours on is always within the next one.
    const auto next = pat::localMidnight(pat::localDate(*start + 36LL * 3600 * 1000));
    return {date, *start, next.value_or(*start + 24LL * 3600 * 1000)};
}

LocalDay dayOfQuery(const Request& req, const std::string& key) {
    const std::string date = pat::trim(req.queryValue(key).value_or(""));
    return localDay(date.empty() ? pat::localDate(nowEpochMs()) : date);
}

namespace {

double amount(const Json& v) {
    return pat::money(v).value_or(0);
}

// When a payment entry was taken: its receipt time, else its creation.
std::optional<long long> takenAt(const Json& payment) {
    const std::string at = text(payment, "receivedAt");
    return pat::parseIso(at.empty() ? text(payment, "createdAt") : at);
}

bool within(const std::optional<long long>& at, long long from, long long to) {
    return at && *at >= from && *at < to;
}

// Invoices changed since `from` (a payment writes the invoice, so every payment taken since
// then is on one of them), of one site when one is named.
std::vector<Json> touchedSince(Conn& c, long long from, const std::string& site) {
    std::string sql = "SELECT body FROM records WHERE collection = 'invoices' AND updated_at >= ?";
    std::vector<Value> params = {isoFromEpochMs(from)};
    if (!site.empty()) {
        sql += " AND site_id = ?";
        params.emplace_back(site);
    }
    sql += " ORDER BY seq";
    std::vector<Json> out;
    c.each(sql, params, [&](const Row& r) { out.push_back(Json::parse(r.text(0))); });
    return out;
}

long long instantOf(const Request& req, const std::string& key, long long fallback) {
    const std::string v = pat::trim(req.queryValue(key).value_or(""));
    if (v.empty())
        return fallback;
    const auto at = pat::parseIso(v);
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

Json paymentSummary(Request& req) {
    const LocalDay day = dayOfQuery(req);
    const std::string site =
        pat::trim(req.queryValue("site_id").value_or(req.queryValue("siteId").value_or("")));
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        std::map<std::string, double> by;
        double total = 0;
        struct Paid {
            long long at;
            Json row;
        };
        std::vector<Paid> paid;
        for (const auto& inv : touchedSince(c, day.from, site)) {
            if (text(inv, "status") == "VOID")
                continue;
            long long last = -1;
            Json methods = Json::array();
            for (const auto& p : pat::objects(inv, "payments")) {
                const auto at = takenAt(p);
                const double a = amount(p.value("amount", Json(0)));
                if (a > 0)
                    methods.push_back({{"method", p.value("method", Json("CASH"))}, {"amount", a}});
                if (!within(at, day.from, day.to))
                    continue;
                std::string m = text(p, "method");
                by[m.empty() ? "CASH" : m] += a; // a refund is a negative entry
                total += a;
                if (a > 0)
                    last = std::max(last, *at);
            }
            if (last < 0 || text(inv, "status") != "PAID")
                continue;
            Json row = {{"id", inv.value("id", Json())},
                        {"invoiceNumber", inv.value("invoiceNumber", Json(""))},
                        {"patient", nullptr},
                        {"payments", methods},
                        {"lastPaymentAt", isoFromEpochMs(last)},
                        {"totalAmount", amount(inv.value("totalAmount", Json(0)))}};
            if (auto pt = clinic.records.get(c, "patients", text(inv, "patientId")))
                row["patient"] = {{"firstName", pt->value("firstName", Json(""))},
                                  {"lastName", pt->value("lastName", Json(""))}};
            paid.push_back({last, std::move(row)});
        }
        std::stable_sort(paid.begin(), paid.end(),
                         [](const Paid& a, const Paid& b) { return a.at > b.at; });
        Json breakdown = Json::object();
        for (const auto& m : methodOrder())
            if (auto it = by.find(m); it != by.end()) {
                breakdown[m] = pat::round2(it->second);
                by.erase(it);
            }
        for (const auto& [m, a] : by)
            breakdown[m] = pat::round2(a);
        Json recent = Json::array();
        for (auto& p : paid)
            recent.push_back(std::move(p.row));
        return Json{{"date", day.date},
                    {"siteId", site},
                    {"breakdown", breakdown},
                    {"totalPaid", pat::round2(total)},
                    {"recentPaid", recent}};
    });
}

bool readsMoney(const Request& req) {
    const Caller& caller = req.user();
    return roles::allow(caller, RouteAccess::inSection("billing"), req) ||
           roles::allow(caller, RouteAccess::inSection("finance"), req);
}

class BillingFiguresModule : public Module {
public:
    std::string name() const override { return "billing-figures"; }

    void routes(Router& r, ServiceContext&) override {
        r.get("/api/reports/finance-summary", RouteAccess::user(), [](Request& q) {
            if (!readsMoney(q))
                throw HttpError::forbidden(
                    "Your role does not allow this. Ask an administrator for access.");
            const LocalDay today = localDay(pat::localDate(nowEpochMs()));
            const long long from = instantOf(q, "from", today.from);
            // `to` names the period's last instant.
            const long long to = instantOf(q, "to", today.to - 1);
            if (to < from)
                throw HttpError::badRequest("The period ends before it begins.", "INVALID_DATE");
            ClinicContext& clinic = q.clinic();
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

Json financeSummary(Conn& c, long long fromMs, long long toMs) {
    double collected = 0, outstanding = 0;
    for (const auto& inv : touchedSince(c, fromMs, "")) {
        if (text(inv, "status") == "VOID")
            continue;
        for (const auto& p : pat::objects(inv, "payments"))
            if (within(takenAt(p), fromMs, toMs))
                collected += amount(p.value("amount", Json(0)));
    }
    // Open invoices raised in the period; one untouched since is still open as it was.
    c.each("SELECT r.body FROM record_index i JOIN records r ON r.seq = i.seq WHERE "
           "i.collection = 'invoices' AND i.field = 'status' AND i.value IN ('ISSUED', "
           "'PART_PAID', 'DRAFT') AND r.created_at >= ? AND r.created_at < ?",
           {isoFromEpochMs(fromMs), isoFromEpochMs(toMs)}, [&](const Row& r) {
               const Json inv = Json::parse(r.text(0));
               outstanding += std::max(0.0, amount(inv.value("balance", Json(0))));
           });
    return Json{{"totalCollected", pat::round2(collected)},
                {"totalOutstanding", pat::round2(outstanding)}};
}

} // namespace svc::billing

VELMORA_SERVICE_MODULE(svc::billing::BillingFiguresModule)
