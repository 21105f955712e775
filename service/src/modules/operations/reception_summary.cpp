// The reception's summary of one shift at a site: patients registered, visits by type,
// referrals by status, payments by method and their sum, and incidents, between the shift's
// start and end in the clinic's local time. A night shift (an end before its start) runs into
// the next day. Read from the records the patients, visits, billing and finance modules keep.
#include "access/people_admin.h"
#include "core/module.h"
#include "core/request.h"
#include "modules/operations/shift_rules.h"

#include <map>
#include <vector>

namespace svc {
namespace {

// One window in two forms: the text is compared with created_at and updated_at in SQL, the
// milliseconds with payment times in code. The start belongs to the window and the end does not,
// so a record made exactly at 14:00 counts for the shift starting then and not for the one ending
// then.
struct Span {
    std::string from, to; // ISO instants as the store writes them
    long long fromMs = 0, toMs = 0;
};

// A blank parameter counts as absent. The format is not checked here; windowOf does that later.
std::string timeOf(const Request& req, const char* key, const char* fallback) {
    const std::string v = trim(req.queryValue(key).value_or(""));
    return v.empty() ? fallback : v;
}

// Records of a collection at the site made inside the span, with one field read per row.
std::vector<std::string> madeIn(Conn& c, const std::string& collection, const std::string& site,
                                const Span& span, const std::string& field,
                                const std::string& siteField = {}) {
    const auto& d = c.dialect();
    // With no field the query selects an empty text, so there is still one result per record and
    // the size of the list is the count. Field names become part of the SQL text and come from
    // literals in shiftSummary; the values are bound.
    std::string sql = "SELECT " + (field.empty() ? std::string("''") : d.text(d.doc(), field)) +
                      " FROM records WHERE collection = ? AND created_at >= ? AND created_at < ?";
    // The order must follow the question marks: collection, start, end, then the site.
    std::vector<Value> params = {collection, span.from, span.to};
    if (siteField.empty()) {
        sql += " AND site_id = ?";
        params.emplace_back(site);
    } else {
        // A record matches by its own site or by the site named in siteField. One that matches
        // both is still a single row and counts once, but the site must be bound twice.
        sql += " AND (site_id = ? OR " + d.text(d.doc(), siteField) + " = ?)";
        params.emplace_back(site);
        params.emplace_back(site);
    }
    std::vector<std::string> out;
    c.each(sql, params, [&](const Row& r) { out.push_back(r.text(0)); });
    return out;
}

// Groups equal values and puts empty ones under the fallback. With the fallback OPD, the values
// OPD, empty and LAB give LAB 1 and OPD 2; the map puts the rows in key order.
Json counted(const std::vector<std::string>& values, const char* key, const char* fallback) {
    std::map<std::string, long long> by;
    for (const auto& v : values)
        ++by[v.empty() ? fallback : v];
    Json out = Json::array();
    for (const auto& [k, n] : by)
        out.push_back({{key, k}, {"count", n}});
    return out;
}

// Payments received inside the span on the site's invoices (a refund is a negative entry).
std::map<std::string, double> payments(Conn& c, const std::string& site, const Span& span) {
    const auto& d = c.dialect();
    // Invoices last updated before the start are left out to keep the scan small. There is no
    // upper limit on purpose: an invoice updated after the shift can still hold a payment taken
    // during it.
    const std::string sql = "SELECT " + d.fields(d.doc(), {"status", "payments"}) +
                            " FROM records WHERE collection = 'invoices' AND site_id = ? AND "
                            "updated_at >= ?";
    std::map<std::string, double> by;
    c.each(sql, {site, span.from}, [&](const Row& r) {
        const Json k = Json::parse(r.text(0), nullptr, false);
        // Parsing does not throw, so unreadable text ends up here as a non-array and is skipped.
        // Payments on a VOID invoice do not count.
        if (!k.is_array() || k.size() != 2 || k[0] == Json("VOID") || !k[1].is_array())
            return;
        for (const Json& p : k[1]) {
            if (!p.is_object())
                continue;
            const std::string when = text(p, "receivedAt");
            // The time of receipt decides, with createdAt used when it is empty. A payment with
            // neither, or with a time that cannot be read, is left out of the sums.
            const auto at = parseIso(when.empty() ? text(p, "createdAt") : when);
            if (!at || *at < span.fromMs || *at >= span.toMs)
                continue;
            // A payment with no method goes under CASH, and an amount that cannot be read adds 0.
            // Entries of 50 and -20 in cash give CASH 30.
            const std::string method = text(p, "method");
            by[method.empty() ? "CASH" : method] +=
                amountOf(p.value("amount", Json(0))).value_or(0);
        }
    });
    return by;
}

Json shiftSummary(Request& req) {
    // The site asked for wins over the caller's own; if both are empty the request ends as not
    // found below.
    std::string site = siteFilter(req);
    if (site.empty())
        site = req.user().siteId;
    const std::string dateText = trim(req.queryValue("date").value_or(""));
    const std::string date = dateText.empty() ? localDate(nowEpochMs()) : dateText;
    const std::string start = timeOf(req, "shiftStart", "00:00");
    const std::string end = timeOf(req, "shiftEnd", "00:00");
    if (!isDate(date))
        throw HttpError::badRequest("Write the date as YYYY-MM-DD.", "INVALID_DATE");
    // An empty result means that the times could not be read. The date is checked first, so each
    // mistake gets its own message.
    const auto w = shifts::windowOf(date, start, end);
    if (!w)
        throw HttpError::badRequest("Write the shift's start and end as HH:MM, such as 07:00.",
                                    "INVALID_TIME");
    // Both forms are made from the same two instants, so records and payments are cut off at the
    // same moment.
    const Span span{isoFromEpochMs(w->start), isoFromEpochMs(w->end), w->start, w->end};
    ClinicContext& clinic = req.clinic();
    // The counts and sums come from one read, so the totals and their breakdowns describe the same
    // state.
    return clinic.db.read([&](Conn& c) {
        if (site.empty() || !clinic.records.get(c, "sites", site))
            throw HttpError::notFound("The site was not found.");
        // Runs after the site is known to exist and before anything is counted, so the figures are
        // not gathered for a site this check refuses.
        people::requireSiteOf(req, site, &c);
        const auto patients = madeIn(c, "patients", site, span, "");
        const auto visits = madeIn(c, "visits", site, span, "visitType");
        // Referrals also match on createdAtSiteId, so one made here counts even when its record
        // belongs to another site.
        const auto referrals =
            madeIn(c, "referrals-bookings", site, span, "status", "createdAtSiteId");
        const auto incidents = madeIn(c, "incidents", site, span, "");
        const auto paid = payments(c, site, span);
        // Adds the unrounded amounts and rounds once in the answer. The method rows are rounded
        // separately, so their sum can differ slightly from the total.
        double total = 0;
        Json byMethod = Json::array();
        for (const auto& [method, amount] : paid) {
            total += amount;
            byMethod.push_back({{"method", method}, {"amount", round2(amount)}});
        }
        return Json{{"siteId", site},
                    {"date", date},
                    {"shiftStart", start},
                    {"shiftEnd", end},
                    {"windowStart", span.from},
                    {"windowEnd", span.to},
                    {"summary",
                     {{"patientsRegistered", patients.size()},
                      {"visitsCreated", visits.size()},
                      {"referralsMade", referrals.size()},
                      {"paymentsCollected", round2(total)},
                      {"incidentsReported", incidents.size()}}},
                    {"breakdowns",
                     {{"visitsByType", counted(visits, "type", "OPD")},
                      {"paymentsByMethod", byMethod},
                      {"referralsByStatus", counted(referrals, "status", "UNKNOWN")}}}};
    });
}

// Records of the reception's kinds made at chosen local times, for the suites and the
// benchmark: {siteId, patients: [at], visits: [{type, at}], referrals: [{status, at}],
// incidents: [at], payments: [{method, amount, at}]}.
Json seedDay(Request& req) {
    const Json body = req.jsonObject();
    const std::string site = fieldText(body, "siteId");
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        // Creates the record and then overwrites created_at, since madeIn selects by that column;
        // otherwise the rows would fall at the moment of seeding. The time is parsed and written
        // again through isoFromEpochMs, the same form as the window's limits, because the two are
        // compared as text.
        auto stamp = [&](const std::string& collection, Json doc, const std::string& when) {
            const auto ms = parseIso(when);
            if (!ms)
                throw HttpError::badRequest("Write each time as an ISO date and time.",
                                            "INVALID_DATE");
            doc["siteId"] = site;
            Json made = clinic.records.create(tx, collection, doc, &req.user());
            tx.exec("UPDATE records SET created_at = ? WHERE collection = ? AND id = ?",
                    {isoFromEpochMs(*ms), collection, text(made, "id")});
        };
        // A key that is absent or not a list gives an empty list, so a body may name just the
        // kinds it needs.
        auto list = [&](const char* key) {
            return body.contains(key) && body[key].is_array() ? body[key] : Json::array();
        };
        for (const Json& at : list("patients"))
            stamp("patients", {{"firstName", "Seed"}, {"lastName", "Patient"}},
                  at.is_string() ? at.get<std::string>() : "");
        for (const Json& v : list("visits"))
            stamp("visits", {{"visitType", text(v, "type")}, {"status", "COMPLETED"}},
                  text(v, "at"));
        // Both site fields get the same site, so these rows match either half of the referral
        // condition.
        for (const Json& v : list("referrals"))
            stamp("referrals-bookings", {{"status", text(v, "status")}, {"createdAtSiteId", site}},
                  text(v, "at"));
        for (const Json& at : list("incidents"))
            stamp("incidents", {{"title", "Seeded"}, {"status", "OPEN"}},
                  at.is_string() ? at.get<std::string>() : "");
        // The payments go into one PAID invoice and are not stamped: payments() reads receivedAt
        // from each entry, and the invoice's updated_at only has to be no earlier than the
        // window's start. It therefore suits windows that have already begun.
        Json pays = Json::array();
        for (const Json& p : list("payments"))
            pays.push_back({{"method", text(p, "method")},
                            {"amount", p.value("amount", Json(0))},
                            {"receivedAt", text(p, "at")}});
        // No invoice is made when there are no payments.
        if (!pays.empty())
            clinic.records.create(tx, "invoices",
                                  {{"siteId", site}, {"status", "PAID"}, {"payments", pays}},
                                  &req.user());
        return Json{{"ok", true}};
    });
}

// Declares no collection of its own: the summary reads records, and the seed writes them, in
// collections other modules keep.
class ReceptionSummaryModule : public Module {
public:
    std::string name() const override { return "reception-summary"; }
    int order() const override { return 120; }

    void routes(Router& r, ServiceContext& service) override {
        r.get("/api/reception/shift-summary", RouteAccess::inSection("shift-summary"),
              [](Request& q) { return Response(shiftSummary(q)); });
        // The seeding route exists only when the service is started with this flag, so an ordinary
        // service cannot have made-up records added through it.
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES"))
            r.post("/api/test/reception/seed", RouteAccess::user(),
                   [](Request& q) { return Response(seedDay(q), 201); });
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::ReceptionSummaryModule)
