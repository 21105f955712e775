// The cash office: cashier shifts, the daily cashbook, other income and expenditures, refund
// requests with their ledger, the invoice searches and the sales report. Money taken and given
// back lives in the invoices' payments (charged through the invoice store).
#include "access/role_groups.h"
#include "core/bulk_records.h"
#include "core/crypto.h"
#include "core/module.h"
#include "core/request.h"
#include "modules/billing/invoice_store.h"
#include "modules/finance/finance_common.h"
#include "modules/patients/patients_common.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <simdjson.h>
#include <string_view>

namespace svc {
namespace {

using fin::dayOf;
using fin::listReply;

// These names are stored with the records and used by the declarations, the searches and the bulk
// routes alike. Changing one would leave the records already stored under the old name out of
// every list.
constexpr const char* kShifts = "cashier-shifts";
constexpr const char* kIncome = "other-income";
constexpr const char* kSpent = "expenditures";
constexpr const char* kRefunds = "refund-requests";
// A finance day is a plain 24 hours because its offset is fixed at UTC+3, so a day's window can be
// had by adding this to its midnight.
constexpr long long kDayMs = 24LL * 3600 * 1000;

// Writes an amount for a message, rounded to a whole number, with commas and without its sign:
// 1234567.4 gives 1,234,567.
std::string whole(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", std::fabs(v));
    std::string digits = buf, out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the digits still to come are a multiple of three. For 12345
        // that is at i = 2, with three digits left, giving 12,345; the test on i prevents a
        // leading comma.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

// Reads an amount without ever refusing the record: a missing key, a value that is no amount or a
// record that is no object counts as 0. Input that must be valid goes through positive instead.
double num(const Json& record, const char* key) {
    if (!record.is_object() || !record.contains(key))
        return 0;
    return amountOf(record[key]).value_or(0);
}

bool isOneOf(const std::string& v, const std::vector<std::string>& set) {
    return std::find(set.begin(), set.end(), v) != set.end();
}

// The page's expenditures must match one of these texts exactly, and listExpenditures sends the
// same list to the form. The text itself is stored and the sales report sums by it, so respelling
// an entry would split its total between the old and the new spelling.
const std::vector<std::string>& categories() {
    static const std::vector<std::string> c = {"Bio-Medical-024",
                                               "Call Centre-019",
                                               "Cardiology-023",
                                               "Cash-025",
                                               "Cleaning Dept-029",
                                               "Clinic Master-020",
                                               "Dental-003",
                                               "ENT-005",
                                               "Eye-018",
                                               "Generator-017",
                                               "DRELLIN-016",
                                               "Gyneocology-007",
                                               "HR-025",
                                               "I.T-015",
                                               "IVF-004",
                                               "Kitchen-009",
                                               "Laboratory-002",
                                               "Laundry-011",
                                               "Legal Fee and Insurance-028",
                                               "OPD-024",
                                               "Peadiatric-023",
                                               "Pharmacy-001",
                                               "Physiotherapy-021",
                                               "Professional Fee",
                                               "Radiology-014",
                                               "Reception-026",
                                               "Security-027",
                                               "Theatre-006",
                                               "Transport-010",
                                               "URA(VVH)-013",
                                               "Utilities-012",
                                               "Wound Care-022"};
    return c;
}

// The sign test is made on the rounded value, so a tiny amount that rounds to 0 is refused as
// well. Infinite values are refused too, and the caller gets the rounded figure to store.
double positive(const Json& body, const char* key, const std::string& what) {
    const auto v = amountOf(body.value(key, Json()));
    if (!v || !std::isfinite(*v) || round2(*v) <= 0)
        throw HttpError::badRequest(what + " must be a number above 0, such as 5000.",
                                    "INVALID_FIELD");
    return round2(*v);
}

// The cashier form's method: a word of its list, whatever its letter case (CASH when none), so
// that the shift's cash counts every cash entry.
std::string shiftMethod(const Json& body) {
    std::string m = trim(text(body, "method"));
    // Trimmed and raised to capitals before the list is checked, so "momo " is stored as MOMO.
    // closeShift compares with CASH letter by letter and depends on this.
    m = upper(m);
    if (m.empty())
        return "CASH";
    // This list belongs to the shift form. Refund payouts use their own words, such as
    // MOMO_MANUAL, and methodGroup later brings both kinds together.
    if (!isOneOf(m, {"CASH", "MOMO", "CARD", "BANK", "OTHER"}))
        throw HttpError::badRequest("The method must be CASH, MOMO, CARD, BANK or OTHER.",
                                    "INVALID_FIELD");
    return m;
}

// ---- Shifts ----

// The number, patient and payments of every invoice written since the instant (a payment
// taken then changed its invoice), without reading the rest of each invoice.
std::vector<Json> paymentsSince(Conn& c, long long sinceMs) {
    std::vector<Json> out;
    // The values arrive in the order the fields are named here, so v[0] to v[2] must change
    // together with that list. An array of another length is skipped.
    for (auto& v : fin::pick(c, "invoices", "updated_at >= ?", {isoFromEpochMs(sinceMs)},
                             {"invoiceNumber", "patientName", "payments"}))
        if (v.size() == 3)
            out.push_back({{"invoiceNumber", std::move(v[0])},
                           {"patientName", std::move(v[1])},
                           {"payments", std::move(v[2])}});
    return out;
}

// Finds the shift that new income and expenditures are attached to, and the one that stops a
// second from being opened. No result means the cashier has none open.
std::optional<Json> openShiftOf(Conn& c, Records& records, const std::string& userId) {
    for (auto& s : listWhere(c, records, kShifts, "openedByUserId", userId))
        if (text(s, "status") == "OPEN")
            return s;
    return std::nullopt;
}

Json openShift(Request& req) {
    const Json body = req.jsonObject();
    const auto fl = amountOf(body.value("openingFloatAmount", Json()));
    // Unlike other amounts a float of 0 is allowed, for a till that starts empty. The finite test
    // is needed besides the sign test, because NaN is not below 0 either.
    if (!fl || *fl < 0 || !std::isfinite(*fl))
        throw HttpError::badRequest("The opening float must be a number of 0 or more.",
                                    "INVALID_FIELD");
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        // The lock is taken before the check, so two openings by the same cashier go one after the
        // other and the second finds the first one's shift. It is named after the user, so other
        // cashiers do not wait.
        tx.lock("shift-of-cashier:" + req.user().userId); // one open shift a cashier
        if (openShiftOf(tx, clinic.records, req.user().userId))
            throw HttpError::conflict("You already have an open shift; close it first.",
                                      "SHIFT_OPEN");
        const std::string now = nowIso();
        // The finance day is fixed at the opening, and the shift list is filtered by it. A shift
        // that runs past midnight therefore stays under the day it began.
        return clinic.records.create(tx, kShifts,
                                     {{"status", "OPEN"},
                                      {"openedByUserId", req.user().userId},
                                      {"openedByName", req.user().name},
                                      {"openedAt", now},
                                      {"financeDay", fin::financeDay(nowEpochMs())},
                                      {"openingFloatAmount", round2(*fl)}},
                                     &req.user());
    });
}

// Refund requests paid out without an invoice: their money left the till with no invoice
// payment to show it.
std::vector<Json> refundsPaidOut(Conn& c, Records& records) {
    std::vector<Json> out;
    // Refunds that do name an invoice are left out because refundStep has put them on that invoice
    // as a negative payment. Including them here would count the same money twice in the shift and
    // in the cashbook.
    for (auto& r : listWhere(c, records, kRefunds, "status", "PAID"))
        if (isBlank(r, "invoiceId"))
            out.push_back(std::move(r));
    return out;
}

// The money of one cashier from one instant to another: their payments and refunds (on
// invoices and without), and the expenditures and other income of the shift.
std::vector<Json> shiftEntries(Conn& c, Records& records, const Json& shift) {
    // Gathers rows with signed amounts, money out being negative, which is what closeShift relies
    // on to tell cash in from cash out. The transactions route shows the same rows, so the list
    // and the closing figures come from one source.
    std::vector<Json> out;
    const std::string user = text(shift, "openedByUserId");
    const long long from = parseIso(text(shift, "openedAt")).value_or(0);
    // A closed shift ends at its closedAt. An open one runs to a second past the present, and that
    // is also the case while closeShift is at work, since it reads the entries before it writes
    // closedAt.
    const long long to = shift.contains("closedAt") && shift["closedAt"].is_string()
                             ? parseIso(text(shift, "closedAt")).value_or(nowEpochMs())
                             : nowEpochMs() + 1000;
    // The search finds invoices changed since the opening, and such an invoice can also hold older
    // payments. With one payment taken yesterday and one today, both come back, and the time test
    // below keeps today's alone.
    for (const auto& inv : paymentsSince(c, from))
        for (const auto& p : objects(inv, "payments")) {
            if (text(p, "receivedByUserId") != user)
                continue;
            // A payment whose time does not read gets -1, which lies before the start of the
            // shift, and is left out.
            const long long at = parseIso(text(p, "createdAt")).value_or(-1);
            if (at < from || at > to)
                continue;
            // The sign decides the type, since a refund on an invoice is stored as a payment with
            // a negative amount.
            const double amount = num(p, "amount");
            out.push_back({{"createdAt", p.value("createdAt", Json())},
                           {"type", amount < 0 ? "REFUND" : "PAYMENT"},
                           {"method", p.value("method", Json(""))},
                           {"amount", amount},
                           {"description", "Invoice " + text(inv, "invoiceNumber")}});
        }
    // These requests hold their amount as a positive figure, so it is negated for the row. They
    // belong to the shift of the person who paid them out, at the time of payment, whoever made
    // the request.
    for (const auto& r : refundsPaidOut(c, records)) {
        if (text(r, "paidByUserId") != user)
            continue;
        const long long at = parseIso(text(r, "paidAt")).value_or(-1);
        if (at < from || at > to)
            continue;
        out.push_back({{"createdAt", r["paidAt"]},
                       {"type", "REFUND"},
                       {"method", r.value("method", Json("CASH"))},
                       {"amount", -num(r, "amount")},
                       {"description", "Refund: " + text(r, "reason")}});
    }
    // Expenditures and income are found by the shift id they were saved with, not by time or user.
    // Those recorded with no shift open carry a null there and appear in no shift.
    for (const char* col : {kSpent, kIncome})
        for (const auto& e : listWhere(c, records, col, "shiftId", text(shift, "id"))) {
            const bool spent = std::string(col) == kSpent;
            // The two collections name the same things differently: method and description for an
            // expenditure, paymentMethod and incomeSource for income. A record without a method is
            // shown as CASH.
            Json row = {{"createdAt", e.value("createdAt", Json())},
                        {"type", spent ? "EXPENDITURE" : "OTHER_INCOME"},
                        {"method", e.value(spent ? "method" : "paymentMethod", Json("CASH"))},
                        {"amount", spent ? -num(e, "amount") : num(e, "amount")},
                        {"description", e.value(spent ? "description" : "incomeSource", Json(""))}};
            if (spent)
                row["givenTo"] = e.value("givenTo", Json(""));
            out.push_back(row);
        }
    // Times are compared as text, which follows the clock as long as they share one ISO format.
    // The stable sort leaves rows of the same time in the order they were gathered: payments,
    // refunds, expenditures, income.
    std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) {
        return text(a, "createdAt") < text(b, "createdAt");
    });
    return out;
}

// Works out what the till should hold and closes the shift in one write, so the figures stored
// with it are those of the entries read just before.
Json closeShift(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        auto shift = clinic.records.get(tx, kShifts, req.param("id"));
        if (!shift)
            throw HttpError::notFound("The shift was not found.");
        // A closed shift cannot be closed again, which protects its stored figures and its closing
        // time.
        if (text(*shift, "status") != "OPEN")
            throw HttpError::conflict("This shift is closed already.", "SHIFT_CLOSED");
        // The owner may close the shift, and so may a finance administrator, for instance when a
        // cashier has left with it open.
        if (text(*shift, "openedByUserId") != req.user().userId &&
            !isOneOf(req.user().role, groups::financeAdministrators()))
            throw HttpError::forbidden("Only the cashier who opened this shift may close it.");
        double in = 0, out = 0;
        for (const auto& e : shiftEntries(tx, clinic.records, *shift)) {
            // Card, mobile money and other methods never pass through the till, so they stay in
            // the shift's list of entries but out of its cash figures.
            if (text(e, "method") != "CASH")
                continue;
            // The sign picks the sum and the size is added to it, so cashIn and cashOut are both
            // stored as positive amounts.
            const double a = num(e, "amount");
            (a >= 0 ? in : out) += std::fabs(a);
        }
        const double fl = num(*shift, "openingFloatAmount");
        // With a float of 50000, 120000 in cash taken, a refund of 20000 and an expenditure of
        // 5000, cashOut is 25000 and expectedCash 145000. The result is stored, so a later change
        // to an invoice does not alter it.
        return clinic.records.update(tx, kShifts, req.param("id"),
                                     {{"status", "CLOSED"},
                                      {"closedAt", nowIso()},
                                      {"closedByName", req.user().name},
                                      {"cashIn", round2(in)},
                                      {"cashOut", round2(out)},
                                      {"expectedCash", round2(fl + in - out)}});
    });
}

// ---- Other income and expenditures ----

const std::vector<std::string>& currencies() {
    static const std::vector<std::string> c = {"UGX", "USD", "KES", "EUR", "GBP"};
    return c;
}

// The number the next income record will get (the counter moves only when one is saved).
std::string nextIncomeNo(Conn& c) {
    // A counter at 41 gives OI-00042, and no counter row yet gives OI-00001. This is a preview for
    // the form: someone else may save first, and recordIncome draws the real number itself.
    auto row =
        c.one("SELECT value FROM patient_counters WHERE name = ?", {std::string("other-income")});
    return "OI-" + pat::padded(row ? row->integer(0) + 1 : 1, 5);
}

// Serves two forms on one route and tells them apart by whether the body has an incomeSource key.
// Both are checked completely before the write begins, and both end as the same kind of record.
Json recordIncome(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    // The shift form sends its own seven texts; the income tab names the source.
    const bool fromShift = !body.contains("incomeSource");
    Json doc;
    if (fromShift) {
        const double amount = positive(body, "amount", "The amount");
        // The source is the category, or else the description, or else Other, so the shift form
        // can be sent with an amount alone.
        std::string source = trim(text(body, "category"));
        if (source.empty())
            source = trim(text(body, "description"));
        if (source.empty())
            source = "Other";
        // The shift form deals in UGX, so the rate is 1 and the amount tendered equals the amount.
        // The date is today's finance day, and blank texts are stored as null.
        doc = {{"incomeDate", fin::financeDay(nowEpochMs())},
               {"incomeSource", source},
               {"paymentMethod", shiftMethod(body)},
               {"currency", "UGX"},
               {"amountTendered", amount},
               {"exchangeRate", 1},
               {"amount", amount},
               {"documentNo", trim(text(body, "reference")).empty() ? Json() : body["reference"]},
               {"notes", trim(text(body, "description")).empty() ? Json() : body["description"]}};
    } else {
        const std::string source = trim(text(body, "incomeSource"));
        const std::string date = trim(text(body, "incomeDate"));
        // Even an empty incomeSource key leads to this branch, so a blank source has to be refused
        // here and does not fall back to Other.
        if (source.empty())
            throw HttpError::badRequest("Choose or describe the income source.", "MISSING_FIELDS");
        if (!isDate(date))
            throw HttpError::badRequest("The income date must be a date such as 2025-03-07.",
                                        "INVALID_FIELD");
        const double amount = positive(body, "amount", "The amount");
        std::string currency = trim(text(body, "currency"));
        if (currency.empty())
            currency = "UGX";
        if (!isOneOf(currency, currencies()))
            throw HttpError::badRequest("The currency must be UGX, USD, KES, EUR or GBP.",
                                        "INVALID_FIELD");
        // The rate is 1 when left out, and the amount tendered is the amount itself. The figures
        // are stored as sent; none of them is calculated from the others.
        const double rate = body.contains("exchangeRate") && !text(body, "exchangeRate").empty()
                                ? positive(body, "exchangeRate", "The exchange rate")
                                : 1;
        double tendered = amount;
        if (!text(body, "amountTendered").empty())
            tendered = positive(body, "amountTendered", "The amount tendered");
        doc = {{"incomeDate", date},
               {"incomeSource", source},
               {"paymentMethod",
                trim(text(body, "paymentMethod")).empty() ? "CASH" : text(body, "paymentMethod")},
               {"currency", currency},
               {"amountTendered", tendered},
               {"exchangeRate", rate},
               {"amount", amount},
               {"documentNo", body.value("documentNo", Json())},
               {"notes", body.value("notes", Json())}};
    }
    return clinic.db.write([&](Tx& tx) {
        auto shift = openShiftOf(tx, clinic.records, req.user().userId);
        // The shift form cannot do without an open shift. The income tab can: its record joins the
        // caller's shift when one is open and otherwise gets a null shiftId.
        if (fromShift && !shift)
            throw HttpError::conflict("Open a cashier shift first.", "NO_OPEN_SHIFT");
        // The number is drawn after the shift check, so a refused request does not use one up, and
        // in the same write that saves the record.
        doc["incomeNo"] = "OI-" + pat::padded(pat::nextNumber(tx, "other-income"), 5);
        doc["shiftId"] = shift ? (*shift)["id"] : Json();
        doc["recordedByUserId"] = req.user().userId;
        doc["recordedBy"] = req.user().name;
        return clinic.records.create(tx, kIncome, doc, &req.user());
    });
}

// The route decides which form this is: true for the cashier's shift form, false for the
// expenditures page. Both save to the same collection, so the cashbook and the report need not
// tell them apart.
Json recordExpenditure(Request& req, bool fromShift) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    const double amount = positive(body, "amount", "The amount");
    std::string category = trim(text(body, "category"));
    const std::string description = trim(text(body, "description"));
    // The page must give a listed category and a description. The shift form may leave both out,
    // and a blank category is then stored as Other.
    if (!fromShift) {
        if (!isOneOf(category, categories()))
            throw HttpError::badRequest("Choose one of the expenditure categories.",
                                        "INVALID_FIELD");
        if (description.empty())
            throw HttpError::badRequest("Describe the expenditure.", "MISSING_FIELDS");
    }
    std::string date = trim(text(body, "expenditureDate"));
    // An expenditure without a date gets today's at UTC+3. The sales report places expenditures by
    // this date, while the cashbook goes by the time they were saved.
    if (date.empty())
        date = fin::financeDay(nowEpochMs());
    if (!isDate(date))
        throw HttpError::badRequest("The date must be a date such as 2025-03-07.", "INVALID_FIELD");
    return clinic.db.write([&](Tx& tx) {
        // The shift is looked up for both forms, so an expenditure entered on the page by a
        // cashier with an open shift counts in that shift.
        auto shift = openShiftOf(tx, clinic.records, req.user().userId);
        if (fromShift && !shift)
            throw HttpError::conflict("Open a cashier shift first.", "NO_OPEN_SHIFT");
        Json doc = {
            {"category", category.empty() ? "Other" : category},
            {"amount", amount},
            {"method",
             fromShift ? Json(shiftMethod(body))
                       : Json(trim(text(body, "method")).empty() ? "CASH" : text(body, "method"))},
            {"description", body.value("description", Json(""))},
            {"reference", body.value("reference", Json(""))},
            {"givenTo", body.value("givenTo", Json(""))},
            {"expenditureDate", date},
            {"shiftId", shift ? (*shift)["id"] : Json()},
            {"recordedByUserId", req.user().userId},
            {"recordedBy", req.user().name}};
        // The site is stored only when one was sent. An expenditure without it shows in the
        // unfiltered list but not under any site.
        if (!isBlank(body, "siteId"))
            doc["siteId"] = body["siteId"];
        return clinic.records.create(tx, kSpent, doc, &req.user());
    });
}

// Both ends are included and an empty bound is open. Dates written as 2025-03-07 sort as text in
// calendar order, so no parsing is needed. A record without a date passes only when neither bound
// is set.
bool dayWithin(const std::string& day, const std::string& from, const std::string& to) {
    if (day.empty())
        return from.empty() && to.empty();
    return (from.empty() || day >= from) && (to.empty() || day <= to);
}

Json listExpenditures(Request& req) {
    ClinicContext& clinic = req.clinic();
    const std::string site =
        req.queryValue("site_id").value_or(req.queryValue("siteId").value_or(""));
    const std::string from = req.queryValue("date_from").value_or("");
    const std::string to = req.queryValue("date_to").value_or("");
    return clinic.db.read([&](Conn& c) {
        std::vector<Json> out;
        auto all = fin::allOf(c, kSpent);
        // allOf returns the oldest first, so walking it backwards lists the newest on top.
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if ((site.empty() || text(*it, "siteId") == site) &&
                dayWithin(text(*it, "expenditureDate"), from, to))
                out.push_back(*it);
        Json reply = listReply(std::move(out));
        reply["categories"] = categories(); // the page's filter and form offer these
        return reply;
    });
}

// ---- The cashbook ----

long long windowEdge(Request& req, const char* key, long long fallback) {
    // A blank or absent value takes the caller's default, while one that does not read is refused
    // so that a typing error cannot quietly widen or move the window. Times without a zone are
    // read at UTC+3.
    const auto v = req.queryValue(key);
    if (!v || trim(*v).empty())
        return fallback;
    const auto at = fin::instantAt3(*v);
    if (!at)
        throw HttpError::badRequest(std::string("The ") + key +
                                        " time must be a date-time such as 2025-03-07T08:00:00.",
                                    "INVALID_FIELD");
    // An end on a whole second (HH:MM:59, what the pages send) runs to the end of that second.
    return std::string_view(key) == "to" ? periodEndMs(*at) : *at;
}

// Builds the rows and the totals in the same pass, from four sources: payments on invoices,
// refunds paid without one, expenditures and other income. Everything is read in one transaction,
// so the totals match the rows sent with them.
Json cashbook(Request& req) {
    ClinicContext& clinic = req.clinic();
    const long long now = nowEpochMs();
    const std::string today = fin::financeDay(now);
    // The result can be used without a check because financeDay has just produced a plain date,
    // which instantAt3 reads.
    const long long dayStart = *fin::instantAt3(today);
    const long long from = windowEdge(req, "from", dayStart);
    // The default window ends on the last millisecond of the day, since both ends count as inside;
    // the next midnight belongs to the next day.
    const long long to = windowEdge(req, "to", dayStart + kDayMs - 1);
    const Caller& me = req.user();
    // For the roles scopedToOwn names, each source below is narrowed to the caller's entries, and
    // so are the totals and floats. A new source needs the same test.
    const bool own = fin::scopedToOwn(me);
    return clinic.db.read([&](Conn& c) {
        Json tx = Json::array();
        double payments = 0, refunds = 0, spent = 0, income = 0;
        auto inside = [&](const Json& v) {
            // A time that is missing or does not read becomes -1, which falls outside any window
            // that starts in 1970 or later.
            const long long at = parseIso(v.is_string() ? v.get<std::string>() : "").value_or(-1);
            return at >= from && at <= to;
        };
        std::vector<Json> rowsOut;
        // The search has a lower bound only, because an invoice paid inside the window may have
        // been changed again after it. The upper bound is tested payment by payment.
        for (const auto& inv : paymentsSince(c, from))
            for (const auto& p : objects(inv, "payments")) {
                if (!inside(p.value("createdAt", Json())))
                    continue;
                if (own && text(p, "receivedByUserId") != me.userId)
                    continue;
                const double a = num(p, "amount");
                const bool refund = a < 0;
                // Amounts are shown without a sign and the type tells the direction, unlike the
                // rows of shiftEntries, where money out is negative.
                Json row = {{"type", refund ? "REFUND" : "PAYMENT"},
                            {"createdAt", p["createdAt"]},
                            {"amount", std::fabs(a)},
                            {"method", p.value("method", Json(""))},
                            {"patient_name", inv.value("patientName", Json(""))},
                            {"invoice_number", inv.value("invoiceNumber", Json(""))},
                            {"reference", p.value("receiptNo", p.value("reference", Json()))}};
                // The person stored as receivedBy took the money for a payment but handed it out
                // for a refund, so the name goes under a different key. Refunds also get a
                // description.
                if (refund) {
                    row["description"] = p.value("reason", p.value("reference", Json("")));
                    row["issued_by"] = p.value("receivedBy", Json(""));
                    refunds += std::fabs(a);
                } else {
                    row["received_by"] = p.value("receivedBy", Json(""));
                    payments += a;
                }
                rowsOut.push_back(row);
            }
        // The same source shiftEntries uses, here for all cashiers unless the caller is limited to
        // their own. Such a refund has no invoice to name, so the typed reference and an empty
        // patient name fill those columns.
        for (const auto& r : refundsPaidOut(c, clinic.records)) {
            if (!inside(r.value("paidAt", Json())))
                continue;
            if (own && text(r, "paidByUserId") != me.userId)
                continue;
            const double a = num(r, "amount");
            rowsOut.push_back({{"type", "REFUND"},
                               {"createdAt", r["paidAt"]},
                               {"amount", a},
                               {"method", r.value("method", Json(""))},
                               {"patient_name", ""},
                               {"invoice_number", r.value("invoiceRef", Json(""))},
                               {"reference", r.value("invoiceRef", Json())},
                               {"description", r.value("reason", Json(""))},
                               {"issued_by", r.value("paidByName", Json(""))}});
            refunds += a;
        }
        for (const char* col : {kSpent, kIncome}) {
            const bool isSpent = std::string(col) == kSpent;
            // Chosen by when they were saved, not by the date written on them. An expenditure
            // saved today but dated last week is in today's cashbook and in last week's sales
            // report.
            for (const auto& e : fin::createdBetween(c, col, from, to)) {
                if (own && text(e, "recordedByUserId") != me.userId)
                    continue;
                const double a = num(e, "amount");
                Json row = {{"type", isSpent ? "EXPENDITURE" : "OTHER_INCOME"},
                            {"createdAt", e.value("createdAt", Json())},
                            {"amount", a},
                            {"method", e.value(isSpent ? "method" : "paymentMethod", Json("CASH"))},
                            {"category", e.value(isSpent ? "category" : "incomeSource", Json(""))},
                            {"description", e.value(isSpent ? "description" : "notes", Json(""))},
                            {"reference", isSpent ? e.value("reference", Json(""))
                                                  : e.value("incomeNo", Json(""))},
                            {"recorded_by", e.value("recordedBy", Json(""))}};
                (isSpent ? spent : income) += a;
                rowsOut.push_back(row);
            }
        }
        // The sources were gathered one after another, so the rows are put in order of time here;
        // equal times keep the order in which they were added.
        std::stable_sort(rowsOut.begin(), rowsOut.end(), [](const Json& a, const Json& b) {
            return text(a, "createdAt") < text(b, "createdAt");
        });
        for (auto& r : rowsOut)
            tx.push_back(std::move(r));
        double floatSum = 0;
        int active = 0;
        for (const auto& s : fin::allOf(c, kShifts)) {
            if (own && text(s, "openedByUserId") != me.userId)
                continue;
            const long long at = parseIso(text(s, "openedAt")).value_or(-1);
            const bool open = text(s, "status") == "OPEN";
            // A shift's float counts when it was opened inside the window, or earlier and is still
            // open. Yesterday's shift that was never closed adds its float today; one that was
            // closed does not. Only open shifts raise the count.
            if ((at >= from && at <= to) || (open && at <= to)) {
                floatSum += num(s, "openingFloatAmount");
                if (open)
                    ++active;
            }
        }
        // The totals are rounded before the net is taken, so the net agrees with the figures shown
        // beside it.
        payments = round2(payments);
        refunds = round2(refunds);
        spent = round2(spent);
        income = round2(income);
        // Payments of 200000 and income of 30000, less refunds of 10000 and expenditures of 25000,
        // give 195000. Every method is included and the float is not, so this differs from a
        // shift's expectedCash.
        const double net = round2(payments + income - refunds - spent);
        Json summary = {{"from", isoFromEpochMs(from)},
                        {"to", isoFromEpochMs(to)},
                        {"totalPayments", payments},
                        {"totalOtherIncome", income},
                        {"totalRefunds", refunds},
                        {"totalExpenditures", spent},
                        {"netCash", net},
                        {"openingFloat", round2(floatSum)},
                        {"transactionCount", tx.size()}};
        // The totals appear at the top level and again under summary, from the same variables; a
        // change to one set belongs in the other too.
        return Json{{"totalPayments", payments},
                    {"totalRefunds", refunds},
                    {"totalExpenditures", spent},
                    {"totalOtherIncome", income},
                    {"netCash", net},
                    {"openingFloat", round2(floatSum)},
                    {"shifts", active},
                    {"scopedToUser", own},
                    {"summary", summary},
                    {"transactions", tx}};
    });
}

// ---- Invoices found by number and date ----

bool matchesNumber(const Json& inv, const std::string& q, bool exact) {
    // The value is raised to capitals here but q is not, so callers must pass q in capitals
    // already. In the loose search an empty number is no match, and in the exact one the whole
    // text has to be equal.
    auto hit = [&](const std::string& v) {
        const std::string u = upper(v);
        return exact ? u == q : (!u.empty() && u.find(q) != std::string::npos);
    };
    if (hit(text(inv, "invoiceNumber")))
        return true;
    for (const auto& p : objects(inv, "payments"))
        if (hit(text(p, "receiptNo")))
            return true;
    return false;
}

// Finds invoices by part of a number, by date of creation, or by both. At least one is required,
// which keeps an empty form from listing everything.
Json searchPayments(Request& req) {
    ClinicContext& clinic = req.clinic();
    const std::string q = upper(trim(req.queryValue("q").value_or("")));
    const std::string from = trim(req.queryValue("dateFrom").value_or(""));
    const std::string to = trim(req.queryValue("dateTo").value_or(""));
    if (q.empty() && from.empty() && to.empty())
        throw HttpError::badRequest("Give a number or a date to search by.", "MISSING_FIELDS");
    return clinic.db.read([&](Conn& c) {
        std::vector<Json> found;
        std::vector<Json> all;
        // Open ends become real instants: the start falls back to 1970 and the end to a day from
        // now. A given date that does not read leaves its value empty and is refused below.
        const auto start = from.empty() ? std::optional<long long>(0) : fin::instantAt3(from);
        const auto end =
            to.empty() ? std::optional<long long>(nowEpochMs() + kDayMs) : fin::instantAt3(to);
        if (!start || !end)
            throw HttpError::badRequest("The dates must be dates such as 2025-03-07.",
                                        "INVALID_FIELD");
        // With a number the database searches by that, and the dates are applied in the loop. With
        // dates alone it searches by creation time, going a day past the end because 2025-03-07 is
        // read as its midnight; dayWithin then drops an invoice from the midnight that follows.
        if (!q.empty())
            all = fin::invoicesNumbered(c, q, false);
        else
            all = fin::createdBetween(c, "invoices", *start, *end + kDayMs);
        std::map<std::string, std::optional<Json>> patients;
        // Walked backwards for the newest first and stopped at 500 matches, so a short number does
        // not return a huge reply. The total in the reply is the number of rows sent.
        for (auto it = all.rbegin(); it != all.rend() && found.size() < 500; ++it) {
            const Json& inv = *it;
            if (!q.empty() && !matchesNumber(inv, q, false))
                continue;
            if (!dayWithin(dayOf(inv.value("createdAt", Json())), from, to))
                continue;
            const std::string pid = text(inv, "patientId");
            // Each patient is read once, however many invoices they have. One that was not found
            // is remembered too, as an empty optional, and leaves the phone null.
            auto pit = patients.find(pid);
            if (pit == patients.end())
                pit = patients.emplace(pid, clinic.records.get(c, "patients", pid)).first;
            int count = 0;
            // Voided lines are not counted, as lookupInvoice leaves them out of its items as well.
            for (const auto& i : objects(inv, "items"))
                if (text(i, "status") != "VOID")
                    ++count;
            found.push_back(
                {{"id", inv["id"]},
                 {"invoiceNumber", inv.value("invoiceNumber", Json())},
                 {"createdAt", inv.value("createdAt", Json())},
                 {"patientName", inv.value("patientName", Json())},
                 {"patientPhone", pit->second ? pit->second->value("phone", Json()) : Json()},
                 {"status", inv.value("status", Json())},
                 {"totalAmount", inv.value("totalAmount", Json(0))},
                 {"totalPaid", inv.value("totalPaid", Json(0))},
                 {"balance", inv.value("balance", Json(0))},
                 {"itemCount", count}});
        }
        return listReply(std::move(found));
    });
}

// Adds up the negative payments and turns the sum positive: payments of 50000 and -20000 give
// 20000.
double refundedOf(const Json& inv) {
    double r = 0;
    for (const auto& p : objects(inv, "payments"))
        if (num(p, "amount") < 0)
            r += -num(p, "amount");
    return round2(r);
}

// Finds one invoice by its complete number or by the number of one of its receipts, and returns it
// with what the refund form needs: its live lines, the amount refunded, the patient and the visit.
Json lookupInvoice(Request& req) {
    ClinicContext& clinic = req.clinic();
    const std::string q = upper(trim(req.queryValue("number").value_or("")));
    if (q.empty())
        throw HttpError::badRequest("Enter an invoice or receipt number.", "MISSING_FIELDS");
    return clinic.db.read([&](Conn& c) {
        // The loop returns on its first pass, so if several invoices match the oldest is used.
        // Reaching the end means that none matched.
        for (const auto& inv : fin::invoicesNumbered(c, q, true)) {
            Json out = inv;
            Json items = Json::array();
            // Each line is copied, so adding lineTotal changes the reply and not the invoice being
            // read.
            for (auto i : objects(inv, "items")) {
                if (text(i, "status") == "VOID")
                    continue;
                i["lineTotal"] = num(i, "amount");
                items.push_back(i);
            }
            out["items"] = items;
            out["totalRefunded"] = refundedOf(inv);
            // The patient and the visit are added only when they are found; the reply simply lacks
            // the key otherwise.
            if (auto p = clinic.records.get(c, "patients", text(inv, "patientId")))
                out["patient"] = {{"id", (*p)["id"]},
                                  {"firstName", p->value("firstName", Json(""))},
                                  {"lastName", p->value("lastName", Json(""))},
                                  {"patientCode", p->value("patientCode", Json(""))}};
            if (!isBlank(inv, "visitId"))
                if (auto v = clinic.records.get(c, "visits", text(inv, "visitId")))
                    out["visit"] = {{"visitCode", v->value("visitCode", Json())},
                                    {"visitType", v->value("visitType", Json())}};
            const auto pays = objects(inv, "payments");
            // The first payment with a positive amount gives the method, passing over refunds. An
            // invoice without one gets no payMethod.
            for (const auto& p : pays)
                if (num(p, "amount") > 0) {
                    out["payMethod"] = p.value("method", Json());
                    break;
                }
            return out;
        }
        throw HttpError::notFound("No invoice or receipt has that number.");
    });
}

// ---- Refund requests ----

double pendingRefunds(Conn& c, Records& records, const std::string& invoiceId) {
    double sum = 0;
    for (const auto& r : listWhere(c, records, kRefunds, "invoiceId", invoiceId)) {
        // Requests still waiting or approved hold back part of what was paid. A rejected one frees
        // its share, and a paid one is already on the invoice as a negative payment, so counting
        // it here would subtract it twice.
        const std::string s = text(r, "status");
        if (s == "REQUESTED" || s == "APPROVED")
            sum += num(r, "amount");
    }
    return sum;
}

// Takes a request in three forms: tied to an invoice, with just a typed reference, or with
// neither. No money moves here; the request waits as REQUESTED until refundStep takes it further.
Json requestRefund(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    const double amount = positive(body, "amount", "The amount");
    const std::string reason = trim(text(body, "reason"));
    if (reason.empty())
        throw HttpError::badRequest("Give a reason for the refund.", "MISSING_FIELDS");
    return clinic.db.write([&](Tx& tx) {
        Json doc = {{"status", "REQUESTED"},
                    {"amount", amount},
                    {"reason", reason},
                    {"requestedByUserId", req.user().userId},
                    {"requestedByName", req.user().name}};
        if (!isBlank(body, "invoiceId")) {
            Json inv = invoices::requireInvoice(tx, clinic.records, text(body, "invoiceId"));
            // The invoice is settled before its totalPaid is read, so the limit does not rest on
            // the figures as they were stored. This copy is not saved.
            invoices::settle(inv);
            // With 100000 paid and 30000 in requests still waiting, 70000 is left. Counting the
            // waiting ones stops several requests from promising the same money.
            const double left =
                round2(num(inv, "totalPaid") - pendingRefunds(tx, clinic.records, text(inv, "id")));
            // The half-cent margin lets a request for the full remainder pass despite rounding in
            // the sums. The message shows 0 and not a negative figure when nothing is left.
            if (amount > left + 0.005)
                throw HttpError::conflict("Refunds of this invoice can be at most UGX " +
                                              whole(std::max(0.0, left)) + " more.",
                                          "OVERREFUND");
            // The invoiceId is what makes the payout a payment on the invoice. invoiceRef carries
            // the number for the lists and is the only link when a reference was typed by hand.
            doc["invoiceId"] = inv["id"];
            doc["invoiceNumber"] = inv.value("invoiceNumber", Json());
            doc["invoiceRef"] = inv.value("invoiceNumber", Json());
            doc["patientId"] = inv.value("patientId", Json());
        } else if (!isBlank(body, "invoiceRef")) {
            doc["invoiceRef"] = body["invoiceRef"];
        }
        return clinic.records.create(tx, kRefunds, doc, &req.user());
    });
}

// Moves a request from REQUESTED to APPROVED or REJECTED, and from APPROVED to PAID. The three
// routes pass their own name as step, so any word other than approve or reject that arrives here
// is treated as a payout.
Json refundStep(Request& req, const std::string& step) {
    const bool pay = step == "pay";
    // Approving and paying are tested against different role lists: finance administrators decide,
    // and the billing desk hands out the money.
    if (!isOneOf(req.user().role, pay ? groups::billingDesk() : groups::financeAdministrators()))
        throw HttpError::forbidden(pay ? "Your role may not pay out refunds."
                                       : "Your role may not approve or reject refunds.");
    const Json body = req.jsonObject();
    std::string method = trim(text(body, "method"));
    if (method.empty())
        method = "CASH";
    // The method matters only for a payout, so approving or rejecting does not check it. Here it
    // must be written exactly as in the list.
    if (pay && !isOneOf(method, {"CASH", "MOMO_MANUAL", "CARD_MANUAL"}))
        throw HttpError::badRequest("The refund method is not known.", "INVALID_FIELD");
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        auto r = clinic.records.get(tx, kRefunds, req.param("id"));
        if (!r)
            throw HttpError::notFound("The refund request was not found.");
        const std::string status = text(*r, "status");
        const std::string need = pay ? "APPROVED" : "REQUESTED";
        // Tested inside the write on the request as it is now stored, so a second payout finds it
        // PAID and is refused. A rejected request can be neither approved nor paid.
        if (status != need)
            throw HttpError::conflict("This refund request is " + status + "; it cannot be " +
                                          (pay                 ? "paid"
                                           : step == "approve" ? "approved"
                                                               : "rejected") +
                                          " now.",
                                      "REFUND_STATE");
        const std::string now = nowIso();
        Json patch;
        if (step == "approve")
            patch = {
                {"status", "APPROVED"}, {"approvedByName", req.user().name}, {"approvedAt", now}};
        else if (step == "reject")
            patch = {
                {"status", "REJECTED"}, {"rejectedByName", req.user().name}, {"rejectedAt", now}};
        else {
            const double amount = num(*r, "amount");
            if (!isBlank(*r, "invoiceId")) {
                Json inv = invoices::requireInvoice(tx, clinic.records, text(*r, "invoiceId"));
                invoices::settle(inv);
                // Checked again at payout, because the invoice may have changed since the request
                // was made. The other waiting requests are not subtracted here; what counts is
                // that the invoice still holds enough.
                if (amount > num(inv, "totalPaid") + 0.005)
                    throw HttpError::conflict("The invoice holds only UGX " +
                                                  whole(std::max(0.0, num(inv, "totalPaid"))) +
                                                  " paid; this refund is more.",
                                              "OVERREFUND");
                // The refund becomes a payment with a negative amount. Its receivedByUserId and
                // createdAt put it in the payer's shift and in the cashbook, and refundRequestId
                // leads back to the request.
                inv["payments"].push_back({{"id", crypto::uuid()},
                                           {"amount", -amount},
                                           {"method", method},
                                           {"reference", "Refund: " + text(*r, "reason")},
                                           {"reason", text(*r, "reason")},
                                           {"refund", true},
                                           {"refundRequestId", (*r)["id"]},
                                           {"approvedBy", r->value("approvedByName", Json())},
                                           {"receivedBy", req.user().name},
                                           {"receivedByUserId", req.user().userId},
                                           {"receivedAt", now},
                                           {"createdAt", now}});
                // Settled a second time so that the totals saved with the invoice take in the
                // payment just added.
                invoices::settle(inv);
                // The invoice and the request change in the same write; apart, a failure between
                // them could leave money refunded on the invoice with the request still payable.
                clinic.records.update(tx, "invoices", text(inv, "id"), inv);
            }
            // paidAt and paidByUserId are what refundsPaidOut's callers use to date a refund
            // without an invoice and to credit it to a cashier.
            patch = {{"status", "PAID"},
                     {"method", method},
                     {"paidByName", req.user().name},
                     {"paidByUserId", req.user().userId},
                     {"paidAt", now}};
        }
        return clinic.records.update(tx, kRefunds, req.param("id"), patch);
    });
}

// Lists the refunds actually paid, in one shape, from the two places they are kept: negative
// payments on invoices and paid requests without an invoice. Requests still waiting do not appear.
Json ledger(Request& req) {
    ClinicContext& clinic = req.clinic();
    const std::string from = trim(req.queryValue("dateFrom").value_or(""));
    const std::string to = trim(req.queryValue("dateTo").value_or(""));
    return clinic.db.read([&](Conn& c) {
        std::vector<Json> out;
        std::vector<Json> invs;
        // A refund made since the start also changed its invoice since then, so older unchanged
        // invoices need not be read. The end date cannot narrow the search in this way, because an
        // invoice may change again later. Without a usable start all invoices are read.
        if (!from.empty() && fin::instantAt3(from))
            invs = fin::changedSince(c, "invoices", *fin::instantAt3(from));
        else
            invs = fin::allOf(c, "invoices");
        for (const auto& inv : invs)
            for (const auto& p : objects(inv, "payments")) {
                // Positive and zero payments are passed over, and the day is the payment's own,
                // not the invoice's.
                if (num(p, "amount") >= 0 ||
                    !dayWithin(dayOf(p.value("createdAt", Json())), from, to))
                    continue;
                std::string reason = text(p, "reason");
                if (reason.empty()) {
                    reason = text(p, "reference");
                    // Without a reason of its own, a refund is described by its reference. The
                    // eight characters of "Refund: " are cut off, so the prefix added below is not
                    // doubled.
                    if (reason.rfind("Refund: ", 0) == 0)
                        reason = reason.substr(8);
                }
                out.push_back({{"date", p["createdAt"]},
                               {"patientName", inv.value("patientName", Json())},
                               {"patientCode", inv.value("patientCode", Json())},
                               {"invoiceNumber", inv.value("invoiceNumber", Json())},
                               {"refType", "Refund"},
                               {"amount", -num(p, "amount")},
                               {"method", p.value("method", Json(""))},
                               {"reason", "REFUND: " + reason},
                               {"processedBy", p.value("receivedBy", Json())}});
            }
        // Refunds paid without an invoice.
        for (const auto& r : listWhere(c, clinic.records, kRefunds, "status", "PAID")) {
            // A paid request that names an invoice was already listed above through its negative
            // payment.
            if (!isBlank(r, "invoiceId") || !dayWithin(dayOf(r.value("paidAt", Json())), from, to))
                continue;
            out.push_back({{"date", r["paidAt"]},
                           {"patientName", Json()},
                           {"patientCode", Json()},
                           {"invoiceNumber", r.value("invoiceRef", Json())},
                           {"refType", "Refund"},
                           {"amount", num(r, "amount")},
                           {"method", r.value("method", Json(""))},
                           {"reason", "REFUND: " + text(r, "reason")},
                           {"processedBy", r.value("paidByName", Json())}});
        }
        // The newest come first, the other way round from the cashbook and the shift lists.
        std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) {
            return text(a, "date") > text(b, "date");
        });
        return listReply(std::move(out));
    });
}

// ---- The sales report ----

// The method groups the report sums payments by.
std::string methodGroup(const std::string& m) {
    if (m == "CASH")
        return "byCash";
    // The payment forms and the refund payout use different words for the same kind of money, and
    // one group takes them all, so a new word has to be added here to be counted.
    if (m == "MOMO_MANUAL" || m == "MOMO" || m == "MOBILE_MONEY" || m == "MPESA")
        return "byMomo";
    if (m == "CARD_MANUAL" || m == "CARD")
        return "byCard";
    if (m == "GROUP_ACCOUNT" || m == "ACCOUNT")
        return "byAccount";
    if (m == "WALLET")
        return "byWallet";
    if (m == "PESAPAL")
        return "byPesapal";
    if (m == "USD_CASH")
        return "byUsd";
    // An unknown method gives an empty name. The report then adds the payment to no group, though
    // it is still part of the invoice's totalPaid, so the groups can add up to less than the total
    // collected.
    return {};
}

// An amount of a stored invoice as the report reads it: a number, or text as amountOf reads
// it; 0 for anything else.
double amountIn(simdjson::ondemand::value v) {
    simdjson::ondemand::json_type type;
    // simdjson hands back an error code, and a non-zero one means failure; each failure here ends
    // in 0, so one odd field does not spoil the whole invoice.
    if (v.type().get(type))
        return 0;
    if (type == simdjson::ondemand::json_type::number) {
        double d = 0;
        return v.get_double().get(d) ? 0 : d;
    }
    std::string_view t;
    if (type != simdjson::ondemand::json_type::string || v.get_string().get(t))
        return 0;
    // The view points into the parser's buffer, so its text is copied before it is given to
    // amountOf.
    return amountOf(Json(std::string(t))).value_or(0);
}

// A text field of a stored invoice: a string as it is, another scalar as written.
std::string textIn(simdjson::ondemand::value v) {
    simdjson::ondemand::json_type type;
    // A null reads as an empty text, the same as a field that is missing.
    if (v.type().get(type) || type == simdjson::ondemand::json_type::null)
        return {};
    std::string_view t;
    if (type == simdjson::ondemand::json_type::string)
        return v.get_string().get(t) ? std::string() : std::string(t);
    if (type == simdjson::ondemand::json_type::object ||
        type == simdjson::ondemand::json_type::array)
        return {};
    // The raw token can carry the white space that follows it in the JSON, so it is trimmed.
    return std::string(trim(std::string(v.raw_json_token())));
}

// The figures of one invoice the report sums.
struct InvoiceFigures {
    // Follows from status and is set at the end of readFigures; the report leaves such invoices
    // out completely.
    bool voided = false;
    std::string patientId, status;
    double billed = 0, paid = 0, balance = 0;
    std::vector<std::pair<std::string, double>> payments; // method, amount
};

// Reads an invoice's stored body; false when it is not a JSON object.
bool readFigures(simdjson::ondemand::parser& parser, std::string_view body, std::string& padded,
                 InvoiceFigures& out) {
    // The caller reuses one InvoiceFigures for all rows, so it is cleared first; otherwise a body
    // without payments would keep those of the invoice before it.
    out = InvoiceFigures();
    padded.assign(body);
    // simdjson may read past the end of the JSON, so it needs spare bytes there. The copy goes
    // into the caller's string, whose memory is used again for the next invoice.
    padded.append(simdjson::SIMDJSON_PADDING, '\0');
    simdjson::ondemand::document doc;
    simdjson::ondemand::object o;
    // The real length and the padded one are passed separately: parsing stops at the first, and
    // the second says how much may be touched.
    if (parser.iterate(padded.data(), body.size(), padded.size()).get(doc) ||
        doc.get_object().get(o))
        return false;
    // The on-demand parser moves forward through the text once, so each value is used as its key
    // comes up. The fields may come in any order, and those not named here are passed over.
    for (auto field : o) {
        std::string_view key;
        simdjson::ondemand::value v;
        if (field.unescaped_key().get(key) || field.value().get(v))
            return false;
        if (key == "patientId") {
            out.patientId = textIn(v);
        } else if (key == "status") {
            out.status = textIn(v);
        } else if (key == "totalAmount") {
            out.billed = amountIn(v);
        } else if (key == "totalPaid") {
            out.paid = amountIn(v);
        } else if (key == "balance") {
            out.balance = amountIn(v);
        } else if (key == "payments") {
            simdjson::ondemand::array list;
            // Payments that are not a list count as none, and below an element that is not an
            // object is skipped. The invoice's other figures still count.
            if (v.get_array().get(list))
                continue;
            for (auto element : list) {
                simdjson::ondemand::object p;
                if (element.get_object().get(p))
                    continue;
                std::string method;
                double amount = 0;
                for (auto pf : p) {
                    std::string_view k;
                    simdjson::ondemand::value pv;
                    // An error within a payment makes the whole invoice unreadable, so it is left
                    // out and not counted with half its payments.
                    if (pf.unescaped_key().get(k) || pf.value().get(pv))
                        return false;
                    if (k == "method")
                        method = textIn(pv);
                    else if (k == "amount")
                        amount = amountIn(pv);
                }
                // A payment lacking a method or amount is kept with an empty text or 0; the report
                // then finds no group for it or nothing to add.
                out.payments.emplace_back(std::move(method), amount);
            }
        }
    }
    // Set after the loop because status may stand anywhere in the body.
    out.voided = out.status == "VOID";
    return true;
}

// Sums the invoices created in the window, then adds the expenditures and other income of the same
// days. It works in three reads: the period's row numbers, their bodies in groups for the totals,
// and the fields of at most 500 invoices for the rows.
Json salesReport(Request& req) {
    ClinicContext& clinic = req.clinic();
    const long long now = nowEpochMs();
    const long long dayStart = *fin::instantAt3(fin::financeDay(now));
    const long long from = windowEdge(req, "from", dayStart);
    const long long to = windowEdge(req, "to", dayStart + kDayMs - 1);
    // Expenditures and income carry a date without a time, so they are matched by whole days. A
    // window from 08:00 to 12:00 still takes in all of that day's.
    const std::string fromDay = fin::financeDay(from), toDay = fin::financeDay(to);
    // A month holds tens of thousands of invoices. Their figures are read here from the stored
    // bodies, with simdjson: having the database pick a dozen fields out of each body parsed
    // every one of them at a tenth of the speed. The period's invoices are found in the
    // creation-time index first and then read in the order they are stored: read in the
    // index's order, each sat on another page than the last, and with a page cache much
    // smaller than the table nearly every invoice was a read from the file. Only the rows
    // sent are read whole.
    const std::vector<Value> span = {isoFromEpochMs(from), isoFromEpochMs(to)};
    // Invoices read per statement; the last group is filled with its own last one, so that
    // one prepared statement serves every group.
    constexpr std::size_t kGroup = 500;
    return clinic.db.read([&](Conn& c) {
        const Dialect& d = c.dialect();
        const std::string body = d.doc();
        std::vector<std::int64_t> inPeriod;
        c.each("SELECT seq FROM records WHERE collection = 'invoices' AND created_at >= ? AND "
               "created_at <= ?",
               span, [&](const Row& row) { inPeriod.push_back(row.integer(0)); });
        std::sort(inPeriod.begin(), inPeriod.end());
        // Builds one text with kGroup question marks. It must hold exactly as many as group has
        // values, which is why a short last group is filled up below.
        std::string bodies = "SELECT seq, body FROM records WHERE seq IN (?";
        for (std::size_t i = 1; i < kGroup; ++i)
            bodies += ", ?";
        bodies += ") ORDER BY seq";
        std::map<std::string, double> by;
        double refunded = 0, billed = 0, collected = 0, outstanding = 0;
        std::size_t count = 0;
        std::set<std::string> patients;
        std::vector<std::int64_t> seqs;
        simdjson::ondemand::parser parser;
        std::string padded;
        InvoiceFigures f;
        // Called once for each body. A row that is not text, does not parse or belongs to a void
        // invoice leaves before any sum is touched, so the count, the totals and the rows all
        // cover the same invoices.
        auto invoice = [&](const Row& row) {
            const auto* text = std::get_if<std::string>(&row[1]);
            if (!text || !readFigures(parser, *text, padded, f) || f.voided)
                return;
            seqs.push_back(row.integer(0));
            for (const auto& [method, a] : f.payments) {
                // Groups take in payments received and not refunds, which are summed on their own.
                // Subtracting a negative amount adds its size: -20000 raises refunded by 20000.
                if (a > 0) {
                    const std::string group = methodGroup(method);
                    if (!group.empty())
                        by[group] += a;
                } else if (a < 0) {
                    refunded -= a;
                }
            }
            ++count;
            // A set holds each patient once, so its size is the number of different patients and
            // not of invoices.
            patients.insert(f.patientId);
            billed += f.billed;
            collected += f.paid;
            // An overpaid invoice has a negative balance and counts as 0, so it does not hide what
            // other patients owe.
            outstanding += std::max(0.0, f.balance);
        };
        std::vector<Value> group;
        group.reserve(kGroup);
        // 1200 invoices take three statements. The last has 200 numbers and 300 repeats of the
        // final one; a repeated value in an IN list returns its row once, so nothing is counted
        // twice.
        for (std::size_t at = 0; at < inPeriod.size(); at += kGroup) {
            group.clear();
            for (std::size_t i = at; i < std::min(inPeriod.size(), at + kGroup); ++i)
                group.emplace_back(inPeriod[i]);
            while (group.size() < kGroup)
                group.emplace_back(inPeriod.back());
            c.each(bodies, group, invoice);
        }
        // The rows sent: the first 500 invoices as stored, read by their numbers rather than
        // sorting every invoice of the period with its lines.
        std::sort(seqs.begin(), seqs.end());
        // Cuts the rows and not the totals, which were complete before this point. totalRows in
        // the reply tells how many invoices there were.
        seqs.resize(std::min<std::size_t>(seqs.size(), 500));
        Json rowsOut = Json::array();
        std::string picked = "SELECT " +
                             d.fields(body, {"invoiceNumber", "createdAt", "patientName",
                                             "patientCode", "totalAmount", "totalPaid", "balance",
                                             "payments", "items", "createdBy"}) +
                             " FROM records WHERE seq IN (";
        std::vector<Value> bound;
        for (std::int64_t seq : seqs) {
            picked += bound.empty() ? "?" : ", ?";
            bound.emplace_back(seq);
        }
        picked += ") ORDER BY seq";
        std::vector<Json> chosen;
        // With no invoice the list of numbers would be empty, so the statement is not run and the
        // report goes out without rows.
        if (!seqs.empty())
            c.each(picked, bound, [&](const Row& row) {
                Json values = Json::parse(row.text(0), nullptr, false);
                if (values.is_array())
                    chosen.push_back(std::move(values));
            });
        for (const auto& v : chosen) {
            // The values are used by position, in the order of the field list above: payments are
            // 7, items 8 and createdBy 9. A field added in the middle of that list shifts the
            // rest, and this length must follow it.
            if (v.size() < 10)
                continue;
            std::map<std::string, double> paid;
            std::string cashier;
            for (const auto& p : v[7].is_array() ? v[7] : Json::array()) {
                const double a = num(p, "amount");
                // Refunds are passed over, so the method columns show money received, while
                // totalPaid is the invoice's own stored figure and can differ from their sum.
                if (a <= 0)
                    continue;
                paid[methodGroup(text(p, "method"))] += a;
                // Overwritten by each payment, so the cashier named is the one who took the last
                // positive payment. If that leaves no name, the row shows who created the invoice.
                cashier = text(p, "receivedBy");
            }
            std::string services;
            // The lines that are not void are joined into one text, such as "Consultation, X-ray";
            // the comma is added only when something stands before it.
            for (const auto& i : v[8].is_array() ? v[8] : Json::array())
                if (i.is_object() && text(i, "status") != "VOID")
                    services += (services.empty() ? "" : ", ") + text(i, "description");
            const double owed = std::max(0.0, amountOf(v[6]).value_or(0));
            rowsOut.push_back({{"invoiceNo", v[0]},
                               {"invoiceDate", v[1]},
                               {"patientName", v[2]},
                               {"patientCode", v[3]},
                               {"billed", amountOf(v[4]).value_or(0)},
                               {"cashPaid", round2(paid["byCash"])},
                               {"momoPaid", round2(paid["byMomo"])},
                               {"cardPaid", round2(paid["byCard"])},
                               {"accountPaid", round2(paid["byAccount"])},
                               {"totalPaid", amountOf(v[5]).value_or(0)},
                               {"outstanding", owed},
                               {"cashier", cashier.empty() ? v[9] : Json(cashier)},
                               {"services", services}});
        }
        double spent = 0;
        std::map<std::string, double> byCat;
        // The whole collection is read and then filtered by the date written on each expenditure,
        // which need not be the day it was saved.
        for (const auto& e : fin::allOf(c, kSpent))
            if (dayWithin(text(e, "expenditureDate"), fromDay, toDay)) {
                spent += num(e, "amount");
                byCat[text(e, "category")] += num(e, "amount");
            }
        double income = 0;
        int incomeCount = 0;
        for (const auto& e : fin::allOf(c, kIncome))
            if (dayWithin(text(e, "incomeDate"), fromDay, toDay)) {
                income += num(e, "amount");
                ++incomeCount;
            }
        Json cats = Json::array();
        // The map keeps its keys sorted, so the categories come out in alphabetical order, rounded
        // only after they were summed.
        for (const auto& [k, v] : byCat)
            cats.push_back({{"category", k}, {"total", round2(v)}});
        Json summary = {{"totalBilled", round2(billed)}};
        // Looking up a group that had no payments creates it with 0, so all seven keys are present
        // in each reply.
        for (const char* k :
             {"byCash", "byMomo", "byCard", "byAccount", "byWallet", "byPesapal", "byUsd"})
            summary[k] = round2(by[k]);
        summary["totalCollected"] = round2(collected);
        summary["totalOutstanding"] = round2(outstanding);
        summary["totalRefunded"] = round2(refunded);
        // 900000 collected, 50000 of other income and 120000 spent give 830000. The collected
        // figure is the sum of the invoices' stored totalPaid; refunds are reported beside it and
        // not taken off at this point.
        summary["netCash"] = round2(collected + income - spent);
        summary["invoiceCount"] = count;
        summary["patientCount"] = patients.size();
        return Json{{"summary", summary},
                    {"expenditures", {{"total", round2(spent)}, {"byCategory", cats}}},
                    {"otherIncome", {{"total", round2(income)}, {"count", incomeCount}}},
                    {"rows", rowsOut},
                    {"totalRows", count}};
    });
}

// Declares the four collections of the cash office and opens its routes. Invoices and patients
// belong to other modules and are used here without being declared.
class FinanceModule : public Module {
public:
    std::string name() const override { return "finance"; }

    void collections(Records& r) override {
        Collection shifts;
        shifts.name = kShifts;
        // financeDay lets the shift list be asked for one day, and openedByUserId is how
        // openShiftOf finds a cashier's shifts.
        shifts.filters = {{"openedByUserId", "openedByUserId"},
                          {"status", "status"},
                          {"financeDay", "financeDay"}};
        shifts.label = "shift";
        r.declare(shifts);

        Collection income;
        income.name = kIncome;
        // shiftId is the field shiftEntries collects a shift's records by, for income here and for
        // expenditures below.
        income.filters = {{"shiftId", "shiftId"}, {"incomeDate", "incomeDate"}};
        income.label = "income record";
        // Income is the one collection here that turns off listing the newest first.
        income.newestFirst = false;
        r.declare(income);

        Collection spent;
        spent.name = kSpent;
        spent.filters = {{"shiftId", "shiftId"}, {"expenditureDate", "expenditureDate"}};
        spent.label = "expenditure";
        r.declare(spent);

        Collection refunds;
        refunds.name = kRefunds;
        // refundsPaidOut and the ledger search by status, and pendingRefunds by invoiceId.
        refunds.filters = {{"status", "status"}, {"invoiceId", "invoiceId"}};
        refunds.label = "refund request";
        r.declare(refunds);
    }

    void routes(Router& r, ServiceContext& service) override {
        const auto finance = RouteAccess::inSection("finance");
        // A month of invoices for the report's suites, written at once.
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES")) {
            // These routes write records without the checks the ordinary ones make, so they exist
            // only when the test flag is set.
            serveBulk(r, "/api/test/invoices/bulk", "invoices");
            serveBulk(r, "/api/test/finance/shifts/bulk", kShifts);
            serveBulk(r, "/api/test/finance/refunds/bulk", kRefunds);
        }
        r.get("/api/finance/shifts", finance, [](Request& q) {
            ClinicContext& clinic = q.clinic();
            const std::string date = trim(q.queryValue("date").value_or(""));
            return Response(clinic.db.read([&](Conn& c) {
                // Every shift (of the day, when one is named): the list is read whole.
                ListQuery lq;
                if (!date.empty())
                    lq.equals["financeDay"] = date;
                return listReply(listAll(c, clinic.records, kShifts, lq));
            }));
        });
        r.post("/api/finance/shifts/open", finance,
               [](Request& q) { return Response(openShift(q), 201); });
        r.post("/api/finance/shifts/:id/close", finance,
               [](Request& q) { return Response(closeShift(q)); });
        // For an open shift this list grows with each call, as its window runs to the present; for
        // a closed one the window ends at closedAt.
        r.get("/api/finance/shifts/:id/transactions", finance, [](Request& q) {
            ClinicContext& clinic = q.clinic();
            return Response(clinic.db.read([&](Conn& c) {
                auto s = clinic.records.get(c, kShifts, q.param("id"));
                if (!s)
                    throw HttpError::notFound("The shift was not found.");
                return listReply(shiftEntries(c, clinic.records, *s));
            }));
        });
        r.post("/api/finance/expenditure", finance,
               [](Request& q) { return Response(recordExpenditure(q, true), 201); });
        // Only shows the number. Calling it does not reserve one, so the saved record can end up
        // with a later number.
        r.get("/api/finance/other-income/next-no", finance, [](Request& q) {
            ClinicContext& clinic = q.clinic();
            return Response(clinic.db.read([&](Conn& c) {
                return Json{{"incomeNo", nextIncomeNo(c)}};
            }));
        });
        r.get("/api/finance/other-income", finance, [](Request& q) {
            ClinicContext& clinic = q.clinic();
            const std::string from = trim(q.queryValue("from").value_or(""));
            const std::string to = trim(q.queryValue("to").value_or(""));
            return Response(clinic.db.read([&](Conn& c) {
                std::vector<Json> out;
                // Filtered by the income date, with both ends included and a blank end left open;
                // the oldest come first, as allOf returns them.
                for (auto& e : fin::allOf(c, kIncome))
                    if (dayWithin(text(e, "incomeDate"), from, to))
                        out.push_back(std::move(e));
                return listReply(std::move(out));
            }));
        });
        r.post("/api/finance/other-income", finance,
               [](Request& q) { return Response(recordIncome(q), 201); });
        r.get("/api/finance/daily-cashbook", finance,
              [](Request& q) { return Response(cashbook(q)); });
        // Lists the requests in every state. The refunds already paid, including those stored on
        // invoices alone, are under /api/payments/refunds.
        r.get("/api/finance/refunds", finance, [](Request& q) {
            return Response(listReply(listAll(q.clinic().records, kRefunds, {})));
        });
        r.post("/api/finance/refunds", finance,
               [](Request& q) { return Response(requestRefund(q), 201); });
        // One loop opens three PATCH routes. Each handler copies step, because the loop's variable
        // is gone by the time a request arrives; the text it points to is a literal and stays.
        for (const char* step : {"approve", "reject", "pay"})
            r.patch(std::string("/api/finance/refunds/:id/") + step, finance,
                    [step](Request& q) { return Response(refundStep(q, step)); });
        r.get("/api/payments/search", finance,
              [](Request& q) { return Response(searchPayments(q)); });
        r.get("/api/payments/refunds", finance, [](Request& q) { return Response(ledger(q)); });
        r.get("/api/invoices/lookup", finance,
              [](Request& q) { return Response(lookupInvoice(q)); });
        r.get("/api/reports/sales-report", finance,
              [](Request& q) { return Response(salesReport(q)); });

        // The expenditures page has a section of its own, so access to it is decided apart from
        // the rest of finance.
        const auto spending = RouteAccess::inSection("expenditures");
        r.get("/api/expenditures", spending,
              [](Request& q) { return Response(listExpenditures(q)); });
        // Passing false asks for a listed category and a description, and lets the expenditure be
        // saved without an open shift.
        r.post("/api/expenditures", spending,
               [](Request& q) { return Response(recordExpenditure(q, false), 201); });
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::FinanceModule)
