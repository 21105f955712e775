// The stay's bill: charges waiting for an invoice, the bed days of the ward's rate, and the
// invoices raised for the admission. Finalising turns what is not yet invoiced (bed days past
// those already billed, and the pending charges) into one invoice; with nothing new it
// answers the last invoice again, so a double press never bills twice.
#include "core/module.h"
#include "modules/billing/invoice_store.h"
#include "modules/inpatient/inpatient_common.h"
#include "modules/patients/patients_common.h"

#include <algorithm>
#include <cmath>

namespace svc {
namespace {

// Matching is exact and case-sensitive, so "bed_day" is refused where "BED_DAY" passes. A BED_DAY
// charge added by hand is a pending charge like the others: it does not move billedDays, which
// finalize keeps for the days it counts itself.
const std::vector<std::string> kChargeTypes = {
    "BED_DAY", "PROCEDURE", "MEDICATION", "CONSUMABLE", "INVESTIGATION", "CONSULTATION", "OTHER"};

RouteAccess section() {
    return RouteAccess::inSection("inpatient");
}
// Builds the error without throwing it, so callers must write "throw refused(...)".
HttpError refused(const std::string& message) {
    return HttpError(400, "VALIDATION", message);
}

// Turns a missing record into a 404, so callers can use the admission without testing it. It takes
// the caller's connection, which lets finalize and addCharge read inside their own write
// transaction.
Json requireAdmission(Conn& c, Records& records, const std::string& id) {
    auto a = records.get(c, "admissions", id);
    if (!a)
        throw HttpError(404, "NOT_FOUND", "The admission was not found.");
    return *a;
}

// The stay in whole days, at least 1: to the discharge once discharged, else to now.
long long stayDays(const Json& a, long long nowMs) {
    // A missing or unreadable admission date falls back to now, which makes a stay still running
    // count as 1 day.
    const long long start = parseIso(text(a, "admissionDate")).value_or(nowMs);
    long long end = nowMs;
    if (text(a, "status") == "DISCHARGED")
        if (auto d = parseIso(text(a, "dischargeDate")))
            end = *d;
    // Whole 24-hour periods are counted and one is added, so a started day counts in full: 23
    // hours give 0 + 1 = 1 day, 25 hours give 1 + 1 = 2. The division works on elapsed time, not
    // on calendar dates. The lower bound covers a discharge dated before the admission, where the
    // sum could be zero or negative.
    return std::max(1LL, (end - start) / 86400000LL + 1);
}

// A missing or unreadable rate becomes 0, and with 0 finalize writes no bed-day line.
double rateOf(const Json& a) {
    return amountOf(a.value("dailyRate", Json(nullptr))).value_or(0);
}

// Shared by the charge list and finalize, so what the ward sees as pending is what the next
// invoice takes, in the same order. The two equality keys must stay declared as filters of the
// "ipd-charges" collection.
std::vector<Json> pendingOf(Conn& c, Records& records, const std::string& admissionId) {
    ListQuery q;
    q.equals["admissionId"] = admissionId;
    q.equals["status"] = "PENDING";
    auto items = listAll(c, records, "ipd-charges", q);
    std::reverse(items.begin(), items.end());
    return items;
}

Json listCharges(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        // Without this check an unknown admission would look like one with no charges; with it the
        // answer is 404.
        requireAdmission(c, clinic.records, req.param("id"));
        Json data = Json::array();
        for (auto& ch : pendingOf(c, clinic.records, req.param("id")))
            data.push_back(ch);
        return Json{{"data", data}, {"total", data.size()}};
    });
}

// The input is checked before the write transaction opens, so a malformed request is refused
// without starting a write. The admission's status is checked inside, next to the insert that
// depends on it.
Json addCharge(Request& req) {
    ClinicContext& clinic = req.clinic();
    const Json in = req.jsonObject();
    const std::string type = text(in, "chargeType");
    if (std::find(kChargeTypes.begin(), kChargeTypes.end(), type) == kChargeTypes.end())
        throw refused("Choose a charge type.");
    const std::string description = trim(text(in, "description"));
    if (description.empty())
        throw refused("Choose what is charged.");
    const auto qty = amountOf(in.value("qty", Json(nullptr)));
    // The empty case must come first, since the later tests read the value. 2.5 fails because its
    // floor is 2, 0 fails the minimum, and 1,000,000 is the largest quantity accepted. These
    // bounds also make the later cast to a whole number exact.
    if (!qty || *qty < 1 || *qty != std::floor(*qty) || *qty > 1e6)
        throw refused("The quantity must be a whole number, 1 or more.");
    const auto price = amountOf(in.value("unitPrice", Json(nullptr)));
    // Zero is allowed, so a free item can still be recorded on the bill.
    if (!price || *price < 0)
        throw refused("The unit price must be a number, such as 5000.");
    return clinic.db.write([&](Tx& tx) {
        Json a = requireAdmission(tx, clinic.records, req.param("id"));
        if (text(a, "status") != "ADMITTED")
            throw HttpError(409, "NOT_ADMITTED",
                            "The patient has been discharged; charges can no longer be added.");
        // The patient and site are copied from the admission, not taken from the request, so a
        // caller cannot file the charge under another patient. PENDING is what makes pendingOf
        // find it.
        return clinic.records.create(tx, "ipd-charges",
                                     {{"admissionId", a["id"]},
                                      {"patientId", a.value("patientId", Json(nullptr))},
                                      {"siteId", a.value("siteId", Json(nullptr))},
                                      {"chargeType", type},
                                      {"description", description},
                                      {"qty", static_cast<long long>(*qty)},
                                      {"unitPrice", round2(*price)},
                                      {"status", "PENDING"},
                                      {"addedBy", req.user().userId}},
                                     &req.user());
    });
}

Json removeCharge(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        Json ch = clinic.records.require("ipd-charges", req.param("chargeId"));
        // Once finalize has marked a charge INVOICED, an invoice line carries its id and amount.
        // Deleting the charge then would leave that line pointing at nothing.
        if (text(ch, "status") != "PENDING")
            throw HttpError(409, "INVOICED", "This charge is on an invoice already.");
        clinic.records.remove(tx, "ipd-charges", text(ch, "id"));
        return Json{{"ok", true}};
    });
}

// Keeps the stored order, which is oldest first because finalize appends each new id at the end. A
// missing list gives an empty result, and entries that are not strings are skipped.
std::vector<std::string> invoiceIdsOf(const Json& a) {
    std::vector<std::string> ids;
    if (a.contains("invoiceIds") && a["invoiceIds"].is_array())
        for (const auto& v : a["invoiceIds"])
            if (v.is_string())
                ids.push_back(v.get<std::string>());
    return ids;
}

// Reshapes a stored invoice for the bill screen: item fields are renamed (unitPrice to unit_price,
// amount to line_total) and voided lines are left out. The totals are copied as stored, not added
// up again from the items shown.
Json billInvoice(const Json& inv) {
    Json items = Json::array();
    for (const auto& i : objects(inv, "items")) {
        if (text(i, "status") == "VOID")
            continue;
        items.push_back({{"description", i.value("description", Json(""))},
                         {"quantity", i.value("quantity", Json(0))},
                         {"unit_price", i.value("unitPrice", Json(0))},
                         {"line_total", i.value("amount", Json(0))}});
    }
    Json payments = Json::array();
    for (const auto& p : objects(inv, "payments"))
        payments.push_back({{"method", p.value("method", Json(""))},
                            {"reference", p.value("reference", Json(nullptr))},
                            {"amount", p.value("amount", Json(0))}});
    return {{"id", inv["id"]},
            {"invoiceNumber", inv.value("invoiceNumber", Json(""))},
            {"status", inv.value("status", Json(""))},
            {"createdAt", inv.value("createdAt", Json(nullptr))},
            {"items", items},
            {"payments", payments},
            {"totalAmount", inv.value("totalAmount", Json(0))},
            {"totalPaid", inv.value("totalPaid", Json(0))},
            {"balance", inv.value("balance", Json(0))}};
}

// Reads the admission and its invoices on one connection and changes nothing, so opening the bill
// never invoices anything.
Json bill(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        Json a = requireAdmission(c, clinic.records, req.param("id"));
        const long long days = stayDays(a, nowEpochMs());
        const double rate = rateOf(a);
        Json invoices = Json::array();
        double invoiced = 0, paid = 0, balance = 0;
        for (const auto& id : invoiceIdsOf(a)) {
            auto inv = clinic.records.get(c, "invoices", id);
            // An id whose invoice no longer exists is passed over, so one lost record does not
            // block the whole bill.
            if (!inv)
                continue;
            // A voided invoice stays in the list but out of the sums. With one invoice of 100,000
            // and a voided one of 50,000, both are listed and invoicedTotal is 100,000.
            if (text(*inv, "status") != "VOID") {
                invoiced += amountOf(inv->value("totalAmount", Json(0))).value_or(0);
                paid += amountOf(inv->value("totalPaid", Json(0))).value_or(0);
                balance += amountOf(inv->value("balance", Json(0))).value_or(0);
            }
            invoices.push_back(billInvoice(*inv));
        }
        // The ward total covers the whole stay, including days already on an invoice, so adding it
        // to invoicedTotal would count those days twice. At 20,000 a day for 5 days it is 100,000,
        // whatever has been billed. Pending charges are not part of any figure here.
        return Json{{"wardCharges",
                     {{"dailyRate", rate},
                      {"daysAdmitted", days},
                      {"total", round2(rate * static_cast<double>(days))}}},
                    {"invoices", invoices},
                    {"invoicedTotal", round2(invoiced)},
                    {"totalPaid", round2(paid)},
                    {"totalBalance", round2(balance)}};
    });
}

// The reads, the invoice, the marks on the charges and the new billedDays share one write
// transaction. Splitting it would open a gap in which a second call could find the same charges
// still pending and bill them again.
Json finalize(ClinicContext& clinic, const std::string& admissionId, const Caller& who) {
    return clinic.db.write([&](Tx& tx) {
        Json a = requireAdmission(tx, clinic.records, admissionId);
        const long long days = stayDays(a, nowEpochMs());
        // An admission never invoiced has no billedDays and counts as 0, so its first invoice
        // carries every day so far.
        const long long billed =
            static_cast<long long>(amountOf(a.value("billedDays", Json(0))).value_or(0));
        const double rate = rateOf(a);
        std::vector<Json> lines;
        // Only the difference is billed: a stay of 5 days with 3 billed gives one line of 2 days
        // at the daily rate.
        if (rate > 0 && days > billed)
            lines.push_back(invoices::makeLine(
                "Ward/Bed charges — " + text(a, "wardName") + " (" + std::to_string(days - billed) +
                    " day" + (days - billed == 1 ? "" : "s") + ")",
                rate, days - billed, who.userId,
                {{"source", "INPATIENT"}, {"admissionId", a["id"]}, {"chargeType", "BED_DAY"}}));
        // Read once and used twice, for the lines here and for the marks below, so the charges
        // marked INVOICED are exactly those that got a line.
        const auto pending = pendingOf(tx, clinic.records, admissionId);
        for (const auto& ch : pending)
            lines.push_back(invoices::makeLine(
                text(ch, "description"), amountOf(ch.value("unitPrice", Json(0))).value_or(0),
                static_cast<long long>(amountOf(ch.value("qty", Json(1))).value_or(1)), who.userId,
                {{"source", "INPATIENT"},
                 {"admissionId", a["id"]},
                 {"chargeId", ch["id"]},
                 {"chargeType", ch.value("chargeType", Json("OTHER"))}}));
        auto ids = invoiceIdsOf(a);
        // Must come before an invoice is created, or a repeated press would leave an empty one
        // behind. The ids are walked from the newest back, and the first invoice that still exists
        // is returned; if none does, the answer is 409.
        if (lines.empty()) {
            for (auto it = ids.rbegin(); it != ids.rend(); ++it)
                if (auto inv = clinic.records.get(tx, "invoices", *it))
                    return *inv;
            throw HttpError(409, "NOTHING_TO_INVOICE", "There is nothing to invoice yet.");
        }
        Json inv;
        // A stay tied to a visit is invoiced through that visit. A visit id that leads nowhere
        // stops with 404 and does not fall through to the patient's branch.
        if (!text(a, "visitId").empty()) {
            auto visit = clinic.records.get(tx, "visits", text(a, "visitId"));
            if (!visit)
                throw HttpError(404, "NOT_FOUND", "The admission's visit was not found.");
            inv = invoices::createForVisit(tx, clinic.records, *visit, who);
        } else {
            // With no visit to start from, the invoice is built from the patient, and the site has
            // to be set from the admission.
            Json patient = pat::requirePatient(tx, clinic.records, text(a, "patientId"));
            Json doc = invoices::newInvoice(tx, patient);
            doc["siteId"] = a.value("siteId", Json(nullptr));
            inv = clinic.records.create(tx, "invoices", doc, &who);
        }
        inv = clinic.records.update(tx, "invoices", text(inv, "id"), {{"admissionId", a["id"]}});
        // The result replaces inv, so the caller receives the invoice with its new lines.
        inv = invoices::appendLines(tx, clinic.records, text(inv, "id"), lines);
        for (const auto& ch : pending)
            clinic.records.update(tx, "ipd-charges", text(ch, "id"),
                                  {{"status", "INVOICED"}, {"invoiceId", inv["id"]}});
        ids.push_back(text(inv, "id"));
        // The larger value is kept so the counter never falls. If a corrected discharge date
        // shortens a stay from 5 days to 4 after 5 were billed, billedDays remains 5.
        clinic.records.update(tx, "admissions", text(a, "id"),
                              {{"invoiceIds", ids}, {"billedDays", std::max(days, billed)}});
        return inv;
    });
}

// The patient's visit that is still open, at the site when one is named; an empty record
// when there is none.
Json activeVisit(Request& req) {
    ClinicContext& clinic = req.clinic();
    // Either spelling of the parameter is accepted, and siteId wins when both are sent.
    const std::string site =
        req.queryValue("siteId").value_or(req.queryValue("site_id").value_or(""));
    return clinic.db.read([&](Conn& c) {
        pat::requirePatient(c, clinic.records, req.param("id"));
        for (const auto& v : listWhere(c, clinic.records, "visits", "patientId", req.param("id"))) {
            const std::string s = text(v, "status");
            if (s == "CLOSED" || s == "COMPLETED" || s == "CANCELLED" || s == "DISCHARGED")
                continue;
            // The text "null" counts as no site given. A visit without a site matches any site:
            // asked for site A, a visit at B is skipped and one with no site is returned.
            if (!site.empty() && site != "null" && !text(v, "siteId").empty() &&
                text(v, "siteId") != site)
                continue;
            return v;
        }
        // Having no open visit is a normal answer, so it is an empty object and not an error.
        return Json::object();
    });
}

// The site's catalogue rows with those shared by every site.
Json catalogue(Request& req, const std::string& collection) {
    const std::string site =
        req.queryValue("site_id").value_or(req.queryValue("siteId").value_or(""));
    ListQuery all;
    Json data = Json::array();
    // When no site is given, only the shared rows remain.
    for (auto& row : listAll(req.clinic().records, collection, all))
        if (text(row, "siteId").empty() || text(row, "siteId") == site)
            data.push_back(std::move(row));
    return Json{{"data", data}};
}

class InpatientBillingModule : public Module {
public:
    std::string name() const override { return "inpatient-billing"; }
    int order() const override { return 112; }

    // The two charge filters serve the equality keys that pendingOf sets; renaming one means
    // changing both places.
    void collections(Records& r) override {
        Collection charges;
        charges.name = "ipd-charges";
        charges.label = "charge";
        charges.filters = {{"admissionId", "admissionId"}, {"status", "status"}};
        r.declare(charges);
        for (const auto& [name, label] : std::vector<std::pair<std::string, std::string>>{
                 {"procedures-catalog", "procedure"}, {"extra-charges-catalog", "extra charge"}}) {
            Collection cat;
            cat.name = name;
            cat.label = label;
            cat.newestFirst = false;
            cat.search = {"name"};
            r.declare(cat);
        }
    }

    // The starting rows carry no siteId, which is why catalogue offers them at every site.
    void seed(ClinicContext& clinic) override {
        clinic.db.write([&](Tx& tx) {
            for (const auto& [name, price] :
                 std::vector<std::pair<std::string, int>>{{"Wound dressing", 15000},
                                                          {"Urinary catheterisation", 25000},
                                                          {"Nasogastric tube insertion", 20000},
                                                          {"Blood transfusion", 80000},
                                                          {"Minor suturing", 30000}})
                clinic.records.create(tx, "procedures-catalog", {{"name", name}, {"price", price}});
            for (const auto& [name, price] :
                 std::vector<std::pair<std::string, int>>{{"Oxygen per day", 40000},
                                                          {"Nursing care per day", 20000},
                                                          {"Special meal", 10000},
                                                          {"Ambulance transfer", 60000}})
                clinic.records.create(tx, "extra-charges-catalog",
                                      {{"name", name}, {"price", price}});
        });
    }

    void routes(Router& r, ServiceContext& service) override {
        // The flag governs only the bulk route; the routes after it are registered either way.
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES"))
            // Many pending charges of one stay, written at once, for suites.
            r.post("/api/test/inpatients/:id/charges/bulk", RouteAccess::user(), [](Request& q) {
                const auto n = wholeOf(q.jsonObject().value("count", Json()));
                // The count is checked before anything is built, which bounds the records held in
                // memory at 50,000.
                if (!n || *n < 1 || *n > 50000)
                    throw HttpError::badRequest("Give count (1 to 50,000).", "VALIDATION");
                ClinicContext& clinic = q.clinic();
                return Response(clinic.db.write([&](Tx& tx) {
                    const Json a = requireAdmission(tx, clinic.records, q.param("id"));
                    std::vector<Json> bodies;
                    // Numbering starts at 0: a count of 3 makes "Charge 0" to "Charge 2", each
                    // with quantity 1 at 100, so finalize would add 300 for them.
                    for (long long i = 0; i < *n; ++i)
                        bodies.push_back({{"admissionId", a["id"]},
                                          {"patientId", a.value("patientId", Json(nullptr))},
                                          {"siteId", a.value("siteId", Json(nullptr))},
                                          {"chargeType", "OTHER"},
                                          {"description", "Charge " + std::to_string(i)},
                                          {"qty", 1},
                                          {"unitPrice", 100},
                                          {"status", "PENDING"}});
                    clinic.records.createMany(tx, "ipd-charges", std::move(bodies), &q.user());
                    return Json{{"created", *n}};
                }),
                                201);
            });
        r.get("/api/inpatients/:id/charges", section(),
              [](Request& q) { return Response(listCharges(q)); });
        // Adding, removing and finalising ask for care access, while the charge list and the bill
        // need only the inpatient section.
        r.post("/api/inpatients/:id/charges", inpatient::careAccess(),
               [](Request& q) { return Response(addCharge(q), 201); });
        // The path names the charge alone; no admission id is needed to remove it.
        r.del("/api/inpatients/charges/:chargeId", inpatient::careAccess(),
              [](Request& q) { return Response(removeCharge(q)); });
        r.get("/api/inpatients/:id/bill", section(), [](Request& q) { return Response(bill(q)); });
        r.post("/api/inpatients/:id/finalize-invoice", inpatient::careAccess(),
               [](Request& q) { return Response(finalize(q.clinic(), q.param("id"), q.user())); });
        r.get("/api/patients/:id/active-visit", RouteAccess::user(),
              [](Request& q) { return Response(activeVisit(q)); });
        r.get("/api/procedures-catalog", RouteAccess::user(),
              [](Request& q) { return Response(catalogue(q, "procedures-catalog")); });
        r.get("/api/extra-charges-catalog", RouteAccess::user(),
              [](Request& q) { return Response(catalogue(q, "extra-charges-catalog")); });
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::InpatientBillingModule)
