// The cash office's routes of the real service: shifts, the cashbook and its scoping, other
// income and expenditures, refund requests with their roles and cap, the ledger, the invoice
// searches, the sales report and the side pages' lists.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QDateTime>
#include <QtTest>

#include <algorithm>

// Drives the real service through its routes as signed-in staff and compares the answers with
// amounts worked out by hand. The test slots share one session and its stored records, and Qt Test
// runs them in the order they are declared, so a later slot may count on what an earlier one
// stored: the cashbook and the sales report include the shift test's payment. For that reason
// totals of the whole day are checked as lower bounds or as differences, while a single invoice,
// shift or past date is checked exactly. req is for calls that must succeed, refusal turns a
// thrown ApiException into a status to compare, and paidInvoice prepares the billed patient most
// slots start from.
class TestFinanceService : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // Tokens from signIn, not names. They go last into req and refusal and decide whose role and
    // whose entries a call counts under.
    QString _cashier1, _cashier2, _accountant, _doctor;

    // Lets an ApiException escape, so an unexpected refusal fails the running slot. A call that
    // leaves the token out hands the session an empty one, as the calls that create patients and
    // invoices do.
    Json req(const QString& method, const QString& path, const Json& body = nullptr,
             const QString& token = {}) {
        return _s.request(method, path, body, token);
    }
    // Expects an object whose id is a text; a number there would throw from get.
    static QString id(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }
    // Gives the status and message of a refused call. The 200 with an empty message means only
    // that no ApiException was thrown; it is not read from the answer, so a call that wrongly
    // succeeds shows up as 200 against the expected 4xx.
    std::pair<int, QString> refusal(const QString& method, const QString& path, const Json& body,
                                    const QString& token = {}) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            return {e.status, e.message};
        }
        return {200, {}};
    }
    // The finance day runs three hours ahead of UTC (10800 seconds), whatever the zone of the
    // machine. At 22:30 UTC on 7 March it is already 01:30 on 8 March, so the result is the 8th.
    // Filters built from the machine's own date could miss records made near midnight.
    static QString financeDay() {
        return QDateTime::currentDateTimeUtc().addSecs(10800).date().toString(Qt::ISODate);
    }
    // An invoice of one line, paid in part by the cashier.
    Json paidInvoice(const char* name, double price, double paid, const QString& cashier,
                     const char* method = "CASH") {
        // Patient, invoice and line are made without a token; only the payment carries the
        // cashier's, which is what puts the money in that cashier's cashbook.
        const Json p = req("POST", "/api/patients",
                           {{"firstName", name}, {"lastName", "Finance"}, {"sex", "F"}});
        const Json inv = req("POST", "/api/invoices", {{"patientId", p["id"]}});
        req("POST", "/api/invoices/" + id(inv) + "/items",
            {{"description", "Consultation"}, {"unitPrice", price}, {"quantity", 1}});
        // With a payment the result is the payment route's answer, otherwise the invoice as first
        // created, before its line was added. Callers use either as the invoice, so the payment's
        // answer has to carry the invoice's own id and invoiceNumber.
        if (paid > 0)
            return req("POST", "/api/invoices/" + id(inv) + "/payments",
                       {{"amount", paid}, {"method", method}}, cashier);
        return inv;
    }

private Q_SLOTS:
    // Runs before the other slots, and a failure here keeps them from running. The two cashiers
    // need addresses of their own to be two users; the other roles take signIn's default.
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _cashier1 = _s.signIn("CASHIER", "cash.one@clinic.test");
        _cashier2 = _s.signIn("CASHIER", "cash.two@clinic.test");
        _accountant = _s.signIn("ACCOUNTANT");
        _doctor = _s.signIn("DOCTOR");
        QVERIFY2(!_cashier1.isEmpty() && !_cashier2.isEmpty() && !_accountant.isEmpty(),
                 qPrintable(_s.error()));
    }

    void aShiftOpensOnceTakesEntriesAndClosesOnce() {
        // Both refusals come before the shift is opened: the first must fail for its amount and
        // the next for the missing shift, and an open shift would hide the second.
        QCOMPARE(
            refusal("POST", "/api/finance/shifts/open", {{"openingFloatAmount", "-5"}}, _cashier1)
                .first,
            400);
        // Entries of the shift form need an open shift.
        QCOMPARE(refusal("POST", "/api/finance/expenditure",
                         {{"type", "EXPENDITURE"}, {"method", "CASH"}, {"amount", "100"}},
                         _cashier1)
                     .first,
                 409);
        // Amounts arrive as the form's text, thousands separators included: "50,000" must be
        // stored as 50000.
        const Json shift =
            req("POST", "/api/finance/shifts/open", {{"openingFloatAmount", "50,000"}}, _cashier1);
        QCOMPARE(shift["status"], Json("OPEN"));
        QCOMPARE(shift["openingFloatAmount"].get<double>(), 50000.0);
        // An opening float of 0 is not negative, so the 409 here is about the shift already open
        // and not about the amount, which would answer 400.
        QCOMPARE(
            refusal("POST", "/api/finance/shifts/open", {{"openingFloatAmount", "0"}}, _cashier1)
                .first,
            409);
        paidInvoice("Shifty", 30000, 30000, _cashier1);
        // One body serves both shift routes. Below only the type, amount and category change, so
        // the income entry still carries the description and givenTo of the expense.
        Json body = {{"type", "EXPENDITURE"}, {"method", "CASH"},      {"amount", "5000"},
                     {"category", "Fuel"},    {"description", "Taxi"}, {"reference", ""},
                     {"givenTo", "Driver"}};
        req("POST", "/api/finance/expenditure", body, _cashier1);
        body["type"] = "OTHER_INCOME";
        body["amount"] = "2000";
        body["category"] = "Parking";
        const Json oi = req("POST", "/api/finance/other-income", body, _cashier1);
        // The body named no shift: the service itself has to attach the entry to the cashier's
        // open one.
        QCOMPARE(oi["shiftId"], shift["id"]);

        const Json today =
            req("GET", "/api/finance/shifts?date=" + financeDay(), nullptr, _cashier1);
        // Exactly one shift for the day, so neither of the refused openings left a row behind.
        QCOMPARE(today["data"].size(), 1u);
        const Json tx =
            req("GET", "/api/finance/shifts/" + id(shift) + "/transactions", nullptr, _cashier1);
        // The kinds are sorted before comparing, so the test does not depend on the order in which
        // the route lists the transactions. The invoice payment must be among them although it was
        // made through the invoice's route.
        QStringList kinds;
        for (const auto& t : tx["data"])
            kinds << QString::fromStdString(t["type"].get<std::string>());
        kinds.sort();
        QCOMPARE(kinds, QStringList({"EXPENDITURE", "OTHER_INCOME", "PAYMENT"}));

        // The cash in is the 30,000 payment plus 2,000 of other income. All three entries are CASH
        // and have to be stored before the close, as the answer to the close already carries the
        // expected sum.
        const Json closed =
            req("POST", "/api/finance/shifts/" + id(shift) + "/close", Json::object(), _cashier1);
        QCOMPARE(closed["status"], Json("CLOSED"));
        // Float 50,000 + cash in 32,000 - cash out 5,000.
        QCOMPARE(closed["expectedCash"].get<double>(), 77000.0);
        // Closing is a step that cannot be repeated: the second close meets a shift that is no
        // longer open and answers 409.
        QCOMPARE(refusal("POST", "/api/finance/shifts/" + id(shift) + "/close", Json::object(),
                         _cashier1)
                     .first,
                 409);
    }

    void theCashbookScopesCashiersToTheirOwnEntries() {
        // The first cashier's shift is closed by now, and the payment is still taken: payments,
        // unlike the entries of the shift form, do not need an open shift.
        paidInvoice("Own", 10000, 7000, _cashier1);
        paidInvoice("Other", 20000, 11000, _cashier2, "MOMO_MANUAL");
        const QString day = financeDay();
        // The colons of the times are percent-encoded for the query. The range spans the finance
        // day from its first to its last second, and localDate names the same day.
        const QString path = "/api/finance/daily-cashbook?from=" + day + "T00%3A00%3A00&to=" + day +
                             "T23%3A59%3A59&localDate=" + day;
        // The second cashier has taken one payment so far, so the total is exactly 11,000; the
        // 7,000 of the first cashier must stay out. It was paid by MOMO_MANUAL, so totalPayments
        // is not limited to cash. A slot placed earlier that takes money as this cashier would
        // break the figure.
        const Json mine = req("GET", path, nullptr, _cashier2);
        QCOMPARE(mine["scopedToUser"], Json(true));
        QCOMPARE(mine["totalPayments"].get<double>(), 11000.0);
        // Comparing with the first row shows that all rows have one receiver without needing to
        // know how the service writes that user.
        for (const auto& t : mine["transactions"])
            QCOMPARE(t["received_by"], mine["transactions"][0]["received_by"]);
        const Json all = req("GET", path, nullptr, _accountant);
        QCOMPARE(all["scopedToUser"], Json(false));
        // 30,000 from the shift test, 7,000 and 11,000 from this one make 48,000. It is a lower
        // bound because the accountant sees the payments of both cashiers.
        QVERIFY(all["totalPayments"].get<double>() >= 48000.0);
        QVERIFY(all["transactions"].size() > mine["transactions"].size());
        QVERIFY(all["summary"].contains("netCash"));
        QCOMPARE(
            refusal("GET", "/api/finance/daily-cashbook?from=soon", nullptr, _accountant).first,
            400);
    }

    void otherIncomeIsNumberedAndChecked() {
        // Read before posting, as the number is a forecast of the next entry: other income
        // recorded between this call and the post would take the number and break the comparison.
        const Json next = req("GET", "/api/finance/other-income/next-no", nullptr, _accountant);
        // The tendered 10 USD at a rate of 3800 make the 38,000 of the amount, which is sent as
        // grouped text with decimals. documentNo and notes may be null.
        Json body = {{"incomeDate", financeDay().toStdString()},
                     {"incomeSource", "Laundry"},
                     {"paymentMethod", "CASH"},
                     {"currency", "USD"},
                     {"amountTendered", "10"},
                     {"exchangeRate", "3800"},
                     {"amount", "38,000.00"},
                     {"documentNo", nullptr},
                     {"notes", nullptr}};
        const Json made = req("POST", "/api/finance/other-income", body, _accountant);
        QCOMPARE(made["incomeNo"], next["incomeNo"]);
        // rfind from position 0 can match only at the start, so this checks the prefix and leaves
        // the last digits open.
        QVERIFY(made["incomeNo"].get<std::string>().rfind("OI-0000", 0) == 0);
        QCOMPARE(made["amount"].get<double>(), 38000.0);
        // Each row spoils one field of the accepted body. "38,00" shows that commas must group the
        // digits properly, as in "38,000.00", and are not simply stripped. The key is a plain C
        // string because it doubles as the failure message.
        const struct {
            const char* key;
            Json value;
        } bad[] = {{"amount", "0"},       {"amount", "38,00"},  {"currency", "JPY"},
                   {"exchangeRate", "0"}, {"incomeSource", ""}, {"incomeDate", "tomorrow"}};
        for (const auto& b : bad) {
            // A fresh copy for each row keeps the earlier faults out, so a 400 can only come from
            // the field under test.
            Json wrong = body;
            wrong[b.key] = b.value;
            QVERIFY2(refusal("POST", "/api/finance/other-income", wrong, _accountant).first == 400,
                     b.key);
        }
        // The same day as both ends must still find the entry, so the range includes its last day.
        const Json list =
            req("GET", "/api/finance/other-income?from=" + financeDay() + "&to=" + financeDay(),
                nullptr, _accountant);
        QVERIFY(list["data"].size() >= 1u);
    }

    void expendituresKeepOneStoreWithTheirFilters() {
        // The fixed date lies far from the entries of the shift test, so the one-day filter below
        // can expect exact counts.
        Json body = {{"category", "Pharmacy-001"},
                     {"amount", "1,500"},
                     {"description", "Gloves"},
                     {"reference", ""},
                     {"givenTo", ""},
                     {"expenditureDate", "2025-03-07"},
                     {"siteId", _s.siteId.toStdString()}};
        req("POST", "/api/expenditures", body, _accountant);
        // "Fuel" was accepted by the shift form's route above but is refused here: this route
        // takes only the categories of its own list.
        Json wrong = body;
        wrong["category"] = "Fuel";
        QCOMPARE(refusal("POST", "/api/expenditures", wrong, _accountant).first, 400);
        wrong = body;
        wrong["description"] = "";
        QCOMPARE(refusal("POST", "/api/expenditures", wrong, _accountant).first, 400);
        const Json hit = req("GET",
                             "/api/expenditures?site_id=" + _s.siteId +
                                 "&date_from=2025-03-07&date_to=2025-03-07",
                             nullptr, _accountant);
        // The two refused bodies carried the same date and site, so a count of one also proves
        // that neither was stored.
        QCOMPARE(hit["data"].size(), 1u);
        QCOMPARE(hit["data"][0]["amount"].get<double>(), 1500.0);
        // The categories the store takes are the ones the list names for the page to offer.
        const Json& named = hit["categories"];
        QVERIFY(std::find(named.begin(), named.end(), Json("Pharmacy-001")) != named.end());
        QVERIFY(std::find(named.begin(), named.end(), Json("Fuel")) == named.end());
        QCOMPARE(req("GET", "/api/expenditures?date_from=2025-03-08&date_to=2025-03-08", nullptr,
                     _accountant)["data"]
                     .size(),
                 0u);
    }

    void refundsFollowTheirStepsRolesAndCap() {
        // 9,000 billed and 6,000 paid: the cap on refunds follows the amount paid, not the amount
        // billed.
        const Json inv = paidInvoice("Refunded", 9000, 6000, _cashier1);
        // Looked up by number in any case, without voided lines, with what was refunded.
        const QString lower =
            QString::fromStdString(inv["invoiceNumber"].get<std::string>()).toLower();
        const Json found = req("GET", "/api/invoices/lookup?number=" + lower, nullptr, _cashier1);
        QCOMPARE(found["id"], inv["id"]);
        QCOMPARE(found["items"][0]["lineTotal"].get<double>(), 9000.0);
        QCOMPARE(found["totalRefunded"].get<double>(), 0.0);

        const Json r1 =
            req("POST", "/api/finance/refunds",
                {{"invoiceId", inv["id"]}, {"amount", "4000.00"}, {"reason", "Dup"}}, _cashier1);
        // 6,000 paid, 4,000 asked already.
        const auto over =
            refusal("POST", "/api/finance/refunds",
                    {{"invoiceId", inv["id"]}, {"amount", "2500"}, {"reason", "x"}}, _cashier1);
        QCOMPARE(over.first, 409);
        QVERIFY2(over.second.contains("2,000"), qPrintable(over.second));

        const QString base = "/api/finance/refunds/" + id(r1);
        // The order of these calls separates the reasons for refusal. The cashier is refused
        // approval while the request still waits, so 403 is about the role; the same cashier may
        // pay, so 409 is about the missing approval.
        QCOMPARE(refusal("PATCH", base + "/approve", Json::object(), _cashier1).first, 403);
        QCOMPARE(refusal("PATCH", base + "/pay", {{"method", "CASH"}}, _cashier1).first, 409);
        QCOMPARE(req("PATCH", base + "/approve", Json::object(), _accountant)["status"],
                 Json("APPROVED"));
        QCOMPARE(refusal("PATCH", base + "/approve", Json::object(), _accountant).first, 409);
        // Tried after the approval, so that the doctor is refused for the role and not for the
        // step.
        QCOMPARE(refusal("PATCH", base + "/pay", {{"method", "CASH"}}, _doctor).first, 403);
        const Json paid = req("PATCH", base + "/pay", {{"method", "CASH"}}, _cashier1);
        QCOMPARE(paid["status"], Json("PAID"));
        QCOMPARE(refusal("PATCH", base + "/pay", {{"method", "CASH"}}, _cashier1).first, 409);
        // A refund paid out lowers what the invoice counts as paid: 6,000 - 4,000 = 2,000.
        const Json after = req("GET", "/api/invoices/" + id(inv), nullptr, _accountant);
        QCOMPARE(after["totalPaid"].get<double>(), 2000.0);
        const Json ledger =
            req("GET", "/api/payments/refunds?dateFrom=" + financeDay() + "&dateTo=" + financeDay(),
                nullptr, _accountant);
        // The day's ledger may hold other refunds, so the row is found by its invoice number.
        // Without the flag, a ledger that lacks the row would pass unnoticed.
        bool listed = false;
        for (const auto& row : ledger["data"])
            if (row["invoiceNumber"] == inv["invoiceNumber"]) {
                listed = true;
                QCOMPARE(row["reason"], Json("REFUND: Dup"));
                QCOMPARE(row["refType"], Json("Refund"));
                QCOMPARE(row["amount"].get<double>(), 4000.0);
            }
        QVERIFY(listed);
        // A rejected request frees its amount again.
        const Json r2 =
            req("POST", "/api/finance/refunds",
                {{"invoiceId", inv["id"]}, {"amount", "2000"}, {"reason", "y"}}, _cashier1);
        req("PATCH", "/api/finance/refunds/" + id(r2) + "/reject", Json::object(), _accountant);
        // 4,000 refunded and 2,000 asked use up the 6,000, so this last request fits only if the
        // rejected one no longer counts. The 200 is refusal's sign that nothing was thrown.
        QCOMPARE(refusal("POST", "/api/finance/refunds",
                         {{"invoiceId", inv["id"]}, {"amount", "2000"}, {"reason", "z"}}, _cashier1)
                     .first,
                 200);
        // Still 4,000: the request just made waits for approval, and it counts against the cap but
        // not as refunded.
        QCOMPARE(
            req("GET", "/api/invoices/lookup?number=" + lower, nullptr, _cashier1)["totalRefunded"]
                .get<double>(),
            4000.0);
    }

    void searchesAndTheSalesReportCountStoredInvoices() {
        const Json inv = paidInvoice("Searched", 5000, 5000, _cashier2, "CARD_MANUAL");
        const QString number = QString::fromStdString(inv["invoiceNumber"].get<std::string>());
        const Json byNumber =
            req("GET", "/api/payments/search?q=" + number.toLower(), nullptr, _cashier2);
        QCOMPARE(byNumber["data"].size(), 1u);
        QCOMPARE(byNumber["data"][0]["itemCount"], Json(1));
        // Wildcards of the search are plain characters.
        for (const char* q : {"%25", "_", "INV-%25"})
            QCOMPARE(req("GET", QStringLiteral("/api/payments/search?q=") + q, nullptr,
                         _cashier2)["data"]
                         .size(),
                     0u);
        const Json byDate =
            req("GET", "/api/payments/search?dateFrom=" + financeDay(), nullptr, _cashier2);
        // The five are the invoices Shifty, Own, Other, Refunded and Searched. This cashier took
        // money for two of them, so the search, unlike the cashbook, is not scoped to the caller.
        QVERIFY(byDate["data"].size() >= 5u);
        QCOMPARE(req("GET", "/api/payments/search?dateFrom=2001-01-01&dateTo=2001-01-02", nullptr,
                     _cashier2)["data"]
                     .size(),
                 0u);

        const QString day = financeDay();
        const Json rep = req("GET",
                             "/api/reports/sales-report?from=" + day + "T00%3A00%3A00&to=" + day +
                                 "T23%3A59%3A59",
                             nullptr, _accountant);
        // A reference into rep, which has to outlive it.
        const Json& s = rep["summary"];
        QCOMPARE(rep["totalRows"], Json(rep["rows"].size()));
        QCOMPARE(s["invoiceCount"], rep["totalRows"]);
        // Lower bounds that lean on earlier slots: 5,000 by card from this one, 11,000 from the
        // cashbook test, the 4,000 refund, and the two other incomes of 2,000 and 38,000.
        QVERIFY(s["byCard"].get<double>() >= 5000.0);
        QVERIFY(s["byMomo"].get<double>() >= 11000.0);
        QVERIFY(s["totalRefunded"].get<double>() >= 4000.0);
        QVERIFY(rep["otherIncome"]["count"].get<int>() >= 2);
        // netCash is built from totalCollected, which covers card and MOMO payments as well as
        // cash; other income is added and expenditures are taken off. Refunds are not a separate
        // term.
        QCOMPARE(s["netCash"].get<double>(), s["totalCollected"].get<double>() +
                                                 rep["otherIncome"]["total"].get<double>() -
                                                 rep["expenditures"]["total"].get<double>());
    }

    // Every payment of an invoice counts by its method, however many it has, in the sums and
    // in the invoice's row.
    void theSalesReportSumsEveryPaymentOfAnInvoice() {
        const QString day = financeDay();
        const QString path =
            "/api/reports/sales-report?from=" + day + "T00%3A00%3A00&to=" + day + "T23%3A59%3A59";
        // The day already holds other invoices, so the sums are taken before and after and only
        // their differences are checked.
        const Json before = req("GET", path, nullptr, _accountant)["summary"];
        const Json inv = paidInvoice("Fivefold", 10000, 1000, _cashier2, "CASH");
        // CASH and MOMO_MANUAL each occur twice, counting the first 1,000, so a report that kept
        // one payment per method would fail: 1,000 + 1,500 cash, 2,000 + 500 MOMO and 3,000 card
        // make 8,000. Only the first element spells out std::pair; it fixes the type the other
        // braces convert to.
        for (const auto& [amount, method] : {std::pair{2000, "MOMO_MANUAL"},
                                             {3000, "CARD_MANUAL"},
                                             {1500, "CASH"},
                                             {500, "MOMO_MANUAL"}})
            req("POST", "/api/invoices/" + id(inv) + "/payments",
                {{"amount", amount}, {"method", method}}, _cashier2);
        const Json rep = req("GET", path, nullptr, _accountant);
        const Json& after = rep["summary"];
        for (const auto& [key, more] : {std::pair{"byCash", 2500.0},
                                        {"byMomo", 2500.0},
                                        {"byCard", 3000.0},
                                        {"totalBilled", 10000.0},
                                        {"totalCollected", 8000.0},
                                        {"totalOutstanding", 2000.0},
                                        {"invoiceCount", 1.0}})
            QCOMPARE(after[key].get<double>() - before[key].get<double>(), more);
        // Starts as null and becomes an object only when the invoice has a row, which the check
        // after the loop relies on.
        Json row;
        for (const auto& r : rep["rows"])
            if (r["invoiceNo"] == inv["invoiceNumber"])
                row = r;
        QVERIFY(row.is_object());
        QCOMPARE(row["cashPaid"].get<double>(), 2500.0);
        QCOMPARE(row["momoPaid"].get<double>(), 2500.0);
        QCOMPARE(row["cardPaid"].get<double>(), 3000.0);
        QCOMPARE(row["totalPaid"].get<double>(), 8000.0);
        QCOMPARE(row["outstanding"].get<double>(), 2000.0);
    }

    void theSidePagesListsAnswer() {
        // The 30 is the value before anyone has saved a setting, so it has to be read before the
        // PUT below changes it.
        const Json settings = req("GET", "/api/critical-alerts/settings", nullptr, _accountant);
        QCOMPARE(settings["escalationMinutes"], Json(30));
        QCOMPARE(req("PUT", "/api/critical-alerts/settings",
                     {{"escalationMinutes", 45}})["escalationMinutes"],
                 Json(45));
        QCOMPARE(refusal("PUT", "/api/critical-alerts/settings", {{"escalationMinutes", 0}}).first,
                 400);
        req("POST", "/api/critical-alerts/limits",
            {{"parameterName", "Potassium"},
             {"unit", "mmol/L"},
             {"lowLimit", "2.5"},
             {"highLimit", "6.5"}});
        QCOMPARE(req("GET", "/api/critical-alerts/limits")["data"].size(), 1u);
        // Storing a limit raises no alert by itself.
        QCOMPARE(req("GET", "/api/critical-alerts?status=OPEN")["data"].size(), 0u);
        const Json countries = req("GET", "/api/pesapal/countries");
        // Checked first, as the loop below would pass over an empty list without testing anything.
        QVERIFY(countries["data"].size() > 0);
        for (const auto& c : countries["data"])
            QCOMPARE(c["ipnRegistered"], Json(false));

        const Json p = req("POST", "/api/patients",
                           {{"firstName", "Referred"}, {"lastName", "Person"}, {"sex", "M"}});
        const Json other =
            req("POST", "/api/sites",
                {{"name", "East Wing"}, {"code", "EAST"}, {"siteType", "SATELLITE_CLINIC"}});
        const Json closed =
            req("POST", "/api/sites", {{"name", "Old Wing"}, {"code", "OLD"}, {"isActive", false}});
        const std::string here = _s.siteId.toStdString();
        req("POST", "/api/referrals-bookings",
            {{"createdAtSiteId", here},
             {"referredToSiteId", here},
             {"patientId", p["id"]},
             {"bookingType", "XRAY"},
             {"bookingNotes", ""},
             {"status", "SENT"}});
        // Three destinations an external referral cannot have: the site it comes from, an inactive
        // site and one that is not stored.
        for (const Json& dest : {Json(here), closed["id"], Json("no-such-site")})
            QCOMPARE(refusal("POST", "/api/cross-site-bookings",
                             {{"originSiteId", here},
                              {"destinationSiteId", dest},
                              {"patientId", p["id"]},
                              {"bookingNotes", ""}})
                         .first,
                     400);
        req("POST", "/api/cross-site-bookings",
            {{"originSiteId", here},
             {"destinationSiteId", other["id"]},
             {"patientId", p["id"]},
             {"bookingNotes", "Scan"}});
        // The filter matches either end of a referral. The home site sees the internal one and the
        // one it sent, East Wing only the one it receives; the three refused ones appear nowhere.
        QCOMPARE(req("GET", "/api/referrals-bookings?site_id=" + _s.siteId)["data"].size(), 2u);
        QCOMPARE(req("GET", "/api/referrals-bookings?site_id=" + id(other))["data"].size(), 1u);

        req("POST", "/api/incidents",
            {{"siteId", here},
             {"category", "Patient Fall"},
             {"severity", "LOW"},
             {"description", "Fall"}});
        QCOMPARE(req("GET", "/api/incidents?site_id=" + _s.siteId)["data"].size(), 1u);
        QCOMPARE(req("GET", "/api/incidents?site_id=" + id(other))["data"].size(), 0u);
        // No slot stores records for these lists, so only the shape of the answer is checked.
        QVERIFY(req("GET", "/api/anc-packages")["data"].is_array());
        QVERIFY(req("GET", "/api/anc-packages/ANC%20Package%201/services")["data"].is_array());
        QVERIFY(req("GET", "/api/wallet-accounts?site_id=" + _s.siteId)["data"].is_array());
        QVERIFY(req("GET", "/api/anc-accounts")["data"].is_array());
    }
};

// Runs the slots under a QCoreApplication, without a GUI. The moc file comes after the class
// because its code needs the full definition.
QTEST_GUILESS_MAIN(TestFinanceService)
#include "test_finance_service.moc"
