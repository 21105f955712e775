// The billing desk's routes of the real service: the invoice list and detail, invoices for
// visits, voids, payments in dollars and over a cashier's limit, the wallet, the dollar rate and
// its market rate from the source the clinic names.
#include "api/desktop_api.h"
#include "http_stub.h"
#include "service_session.h"

#include <QDate>
#include <QtTest>

// Runs the desk's work against one started service, with tokens for three roles to show who is let
// through. Most tests call billed for a fresh patient, visit and invoice, act on that invoice and
// compare the service's answer or a later GET. Refusals are usually tried first, so the accepted
// request that follows also shows they changed nothing. The service keeps its records from test to
// test; the dollar rate and the rate source belong to the site or the clinic, so the tests that
// set them begin by checking that none is there.
class TestBillingDesk : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // Filled once in initTestCase. The nurse stands for a signed-in role that may not void or
    // correct an invoice.
    QString _cashier, _accountant, _nurse;

    // A refused POST throws ApiException, so a setup step that fails ends the test there; expected
    // refusals go through refusal instead.
    Json post(const QString& path, const Json& body, const QString& token = {}) {
        return _s.request("POST", path, body, token);
    }
    static QString id(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }

    // The status and code of a refusal; 200 when the request went through.
    std::pair<int, QString> refusal(const QString& method, const QString& path, const Json& body,
                                    const QString& token = {}) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            return {e.status, e.code.value_or(QString())};
        }
        return {200, {}};
    }

    // A patient with a visit at the clinic's site and its invoice holding one line.
    Json billed(const char* first, double price) {
        // Each step needs the id from the one before: patient, visit, invoice, line. The tests
        // compare EMERGENCY and the first name with what is set here.
        const Json p =
            post("/api/patients", {{"firstName", first}, {"lastName", "Test"}, {"sex", "F"}});
        const Json v = post("/api/visits", {{"patientId", p["id"]},
                                            {"visitType", "EMERGENCY"},
                                            {"siteId", _s.siteId.toStdString()}});
        const Json inv = post("/api/invoices", {{"visitId", v["id"]}});
        // The answer to adding a line is the whole invoice, not the line, which is why callers can
        // take its id, status and items.
        return post("/api/invoices/" + id(inv) + "/items",
                    {{"description", "Consultation"}, {"unitPrice", price}, {"quantity", 1}});
    }

private Q_SLOTS:
    // A failed check here makes Qt Test skip the other slots, so they can count on all three
    // tokens.
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _cashier = _s.signIn("CASHIER");
        _accountant = _s.signIn("ACCOUNTANT");
        _nurse = _s.signIn("NURSE");
        QVERIFY2(!_cashier.isEmpty() && !_accountant.isEmpty() && !_nurse.isEmpty(),
                 qPrintable(_s.error()));
    }

    void aVisitsInvoiceIsItsPatientsAndListedByDay() {
        const Json inv = billed("Lydia", 12000);
        QCOMPARE(inv["status"], Json("ISSUED"));
        QCOMPARE(inv["visitType"], Json("EMERGENCY"));
        // One invoice per visit.
        QCOMPARE(refusal("POST", "/api/invoices", {{"visitId", inv["visitId"]}}).first, 409);

        const QString today = QDate::currentDate().toString(Qt::ISODate);
        const QString tomorrow = QDate::currentDate().addDays(1).toString(Qt::ISODate);
        const QString site = "/api/invoices?site_id=" + _s.siteId;
        const Json list = _s.request("GET", site + "&dateFrom=" + today + "&dateTo=" + today);
        // Stays null unless the loop finds the invoice, and then the is_object check fails.
        // Searching by id keeps the test free of the list's order and of other invoices made
        // today.
        Json row;
        for (const Json& r : list["data"])
            if (r["id"] == inv["id"])
                row = r;
        QVERIFY(row.is_object());
        QCOMPARE(row["patient"]["firstName"], Json("Lydia"));
        QCOMPARE(row["visitType"], Json("EMERGENCY"));
        // List rows leave out lines and payments; the detail route carries them, as the next test
        // checks.
        QVERIFY(!row.contains("items") && !row.contains("payments"));
        // An open dateTo must be accepted as no upper bound. From tomorrow on there is nothing,
        // since the invoices are made today.
        QCOMPARE(_s.request("GET", site + "&dateFrom=" + tomorrow + "&dateTo=")["data"].size(), 0u);
        // An unknown site gives an empty list, not an error.
        QCOMPARE(
            _s.request("GET", "/api/invoices?site_id=elsewhere&dateFrom=&dateTo=")["data"].size(),
            0u);
        // Dates have to be in ISO form like today's above; another form is refused and not
        // ignored.
        QCOMPARE(refusal("GET", site + "&dateFrom=05/01/2024", nullptr).first, 400);
    }

    void theDetailCarriesPatientVisitSiteAndLineKeys() {
        const Json inv = billed("Miriam", 8000);
        // 3000 of 8000 leaves 5000 open, hence PART_PAID below. The amount goes in as text here
        // and as a number in other tests; both forms must be accepted.
        post("/api/invoices/" + id(inv) + "/payments", {{"amount", "3000"}, {"method", "CASH"}});
        const Json got = _s.request("GET", "/api/invoices/" + id(inv));
        QCOMPARE(got["patient"]["firstName"], Json("Miriam"));
        QCOMPARE(got["visit"]["visitType"], Json("EMERGENCY"));
        QVERIFY(!got["siteName"].get<std::string>().empty());
        // The line's total appears under two keys, lineTotal and amount, and both must hold 8000
        // for one unit at 8000.
        QCOMPARE(got["items"][0]["lineTotal"], Json(8000.0));
        QCOMPARE(got["items"][0]["amount"], Json(8000.0));
        // No payers were set on this invoice, so the line falls to the patient.
        QCOMPARE(got["items"][0]["payerType"], Json("PATIENT"));
        QVERIFY(got["payments"][0]["receivedAt"].is_string());
        QCOMPARE(got["status"], Json("PART_PAID"));
    }

    void voidsNeedAReasonARoleAndAnOpenInvoice() {
        const Json inv = billed("Ruth", 5000);
        const QString path = "/api/invoices/" + id(inv) + "/void";
        // A reason made of spaces counts as none. This refusal and the nurse's leave the invoice
        // open, or the cashier's void after them would fail.
        QCOMPARE(refusal("POST", path, {{"reason", "   "}}, _cashier).first, 400);
        QCOMPARE(refusal("POST", path, {{"reason", "Duplicate"}}, _nurse).first, 403);
        QCOMPARE(post(path, {{"reason", "Duplicate"}}, _cashier)["status"], Json("VOID"));
        // A void invoice can't be voided again, even with a good reason and the right role.
        QCOMPARE(refusal("POST", path, {{"reason", "Again"}}, _cashier).first, 409);

        // 1000 of 5000 is enough to block the void: money taken on an invoice keeps it from being
        // cancelled this way.
        const Json part = billed("Sarah", 5000);
        post("/api/invoices/" + id(part) + "/payments", {{"amount", 1000}, {"method", "CASH"}});
        QCOMPARE(refusal("POST", "/api/invoices/" + id(part) + "/void", {{"reason", "x"}}).first,
                 409);
    }

    void paymentsInDollarsOverTheLimitAndNotFromTheWallet() {
        // The invoice is larger than every payment tried, so a refusal of 2,000,001 must come from
        // the cashier's limit and not from paying too much.
        const Json inv = billed("Doreen", 3000000);
        const QString pay = "/api/invoices/" + id(inv) + "/payments";
        // Wallet money has its own pay route, used in the next test; naming WALLET as the method
        // here is refused.
        QCOMPARE(refusal("POST", pay, {{"amount", "1000"}, {"method", "WALLET"}}).first, 400);
        // One shilling above the limit of 2,000,000.
        QCOMPARE(refusal("POST", pay, {{"amount", "2000001"}, {"method", "CASH"}}, _cashier),
                 std::make_pair(403, QStringLiteral("REQUIRES_APPROVAL")));
        // Asking records a PENDING request and takes no payment. Nobody approves it in this test.
        const Json asked = post("/api/payment-approvals",
                                {{"invoiceId", inv["id"]},
                                 {"requestedAmount", "2000001"},
                                 {"reason", "Exceeds cashier limit of 2,000,000 UGX"}},
                                _cashier);
        QCOMPARE(asked["status"], Json("PENDING"));
        // The cashier's limit is the cashier's: an accountant takes the same amount.
        post(pay, {{"amount", "2000001"}, {"method", "CASH"}}, _accountant);
        // The amount is in shillings, 50 x 3700 = 185,000, and the dollars and rate travel in the
        // reference. That is under the cashier's limit, so no approval is needed.
        const Json paid = post(pay,
                               {{"amount", "185000"},
                                {"method", "USD_CASH"},
                                {"reference", "USD 50.00 @ 3700 UGX/USD"}},
                               _cashier);
        // Index 1 because the accountant's payment came first; the refused ones left no entry.
        // Paid so far is 2,000,001 + 185,000 = 2,185,001 of 3,000,000.
        QCOMPARE(paid["payments"][1]["method"], Json("USD_CASH"));
        QCOMPARE(paid["status"], Json("PART_PAID"));
    }

    void theWalletTakesDepositsAndPaysWhatItHolds() {
        const Json inv = billed("Agnes", 20000);
        const QString wallet =
            "/api/patients/" + QString::fromStdString(inv["patientId"]) + "/wallet";
        // A patient who never paid in still has a wallet to read, with a balance of 0 and not a
        // 404.
        QCOMPARE(_s.request("GET", wallet)["balance"], Json(0));
        post(wallet + "/deposit", {{"amount", "15000"}, {"method", "CASH"}});
        // The invoice could take 16,000 of its 20,000, but the wallet holds 15,000, so the wallet
        // is the bound being tested.
        QCOMPARE(
            refusal("POST", wallet + "/pay", {{"invoiceId", inv["id"]}, {"amount", "16000"}}).first,
            400);
        const Json paid = post(wallet + "/pay", {{"invoiceId", inv["id"]}, {"amount", "15000"}});
        QCOMPARE(paid["payments"][0]["method"], Json("WALLET"));
        // This balance is the invoice's, 20,000 - 15,000 = 5000. The wallet's own is read next and
        // is 0.
        QCOMPARE(paid["balance"], Json(5000.0));
        QCOMPARE(_s.request("GET", wallet)["balance"], Json(0.0));
        const Json tx = _s.request("GET", wallet + "/transactions")["data"];
        // One deposit and one payment: the refused 16,000 must leave no transaction behind.
        QCOMPARE(tx.size(), 2u);
        QCOMPARE(tx[0]["type"], Json("PAYMENT")); // newest first
        QCOMPARE(tx[1]["type"], Json("DEPOSIT"));
    }

    void oneOfficialDollarRatePerSite() {
        const QString path = "/api/finance/usd-rate?site_id=" + _s.siteId;
        // Has to run before a rate is set for this site. No other test in this class sets the
        // official one.
        QCOMPARE(refusal("GET", path, nullptr), std::make_pair(404, QStringLiteral("NO_RATE")));
        const Json body = {{"siteId", _s.siteId.toStdString()}, {"rate", "3650"}};
        QCOMPARE(refusal("PUT", "/api/finance/usd-rate", body, _cashier).first, 403);
        _s.request("PUT", "/api/finance/usd-rate", body, _accountant);
        // The second PUT replaces the first, 3650 giving way to 3700, and shows that the rate may
        // come as text or as a number.
        _s.request("PUT", "/api/finance/usd-rate",
                   {{"siteId", _s.siteId.toStdString()}, {"rate", 3700}}, _accountant);
        const Json got = _s.request("GET", path);
        QCOMPARE(got["rate"], Json(3700.0));
        QVERIFY(got["setByName"].is_string() && got["setAt"].is_string());
    }
    // The market rate is read from the source the clinic names, with when it was read.
    void theMarketRateComesFromTheClinicsSource() {
        const QString live = "/api/finance/usd-rate/live";
        const QString source = "/api/finance/usd-rate/source";
        // Filled in the catch block. If the GET went through without a refusal it would stay empty
        // and the check after it would fail.
        QString message;
        try {
            _s.request("GET", live, nullptr, _accountant);
        } catch (const ApiException& e) {
            QCOMPARE(e.status, 409);
            QCOMPARE(e.code.value_or(QString()), QStringLiteral("NOT_CONFIGURED"));
            message = e.message;
        }
        QVERIFY2(message.contains(QStringLiteral("No market rate source is set up")),
                 qPrintable(message));
        // A local HTTP server plays the rate source, so the test needs no network.
        HttpStub rates;
        Json answer = {{"base", "USD"}, {"date", "2026-12-28"}, {"rates", {{"UGX", 3712.5}}}};
        // The handler holds answer by reference: assigning to answer later changes what the source
        // replies, without registering it again.
        rates.on("GET", "/latest", [&](const StubRequest&) { return StubReply::json(answer); });
        const std::string at = "http://127.0.0.1:" + std::to_string(rates.port()) + "/latest";
        QCOMPARE(refusal("PUT", source, {{"address", at}}, _cashier).first, 403);
        // Plain http is accepted for the local stub but not for another host. The other cases are
        // a scheme that is not http, a number in place of text, and no address at all.
        for (const Json& bad :
             {Json{{"address", "http://rates.example.org/latest"}},
              Json{{"address", "ftp://rates.example.org"}}, Json{{"address", 5}}, Json::object()})
            QCOMPARE(refusal("PUT", source, bad, _accountant).first, 400);
        // Spaces around the address are dropped before it is stored, so the reply must equal the
        // bare address.
        QCOMPARE(_s.request("PUT", source, {{"address", " " + at + " "}}, _accountant)["address"],
                 Json(at));
        // A cashier may read the source though the same role was refused when setting it.
        QCOMPARE(_s.request("GET", source, nullptr, _cashier)["address"], Json(at));
        // The rate is the UGX entry under rates, and sourceDate is the source's own date, kept
        // apart from readAt, the time of reading.
        const Json got = _s.request("GET", live, nullptr, _accountant);
        QCOMPARE(got["rate"], Json(3712.5));
        QCOMPARE(got["source"], Json("live"));
        QCOMPARE(got["sourceDate"], Json("2026-12-28"));
        QVERIFY(got["readAt"].is_string() && !got["readAt"].get<std::string>().empty());
        // An answer that is not the dollar's rate in shillings is refused, not guessed at.
        for (const Json& wrong : {Json{{"base", "EUR"}, {"rates", {{"UGX", 4000}}}},
                                  Json{{"base", "USD"}, {"rates", {{"KES", 129}}}},
                                  Json{{"base", "USD"}, {"rates", {{"UGX", -1}}}}, Json::array()}) {
            answer = wrong;
            QCOMPARE(refusal("GET", live, nullptr, _accountant),
                     std::make_pair(502, QStringLiteral("RATE_SOURCE_FAILED")));
        }
        // Names under .invalid are reserved and never resolve, so the source can't be reached.
        // That has its own answer, 503, apart from the 502 for a source that replies with
        // something unusable.
        _s.request("PUT", source, {{"address", "https://rates.invalid/latest"}}, _accountant);
        QCOMPARE(refusal("GET", live, nullptr, _accountant),
                 std::make_pair(503, QStringLiteral("NEEDS_INTERNET")));
        // After this PUT the address reads back as null and the live route answers as it did when
        // the test began.
        _s.request("PUT", source, {{"address", ""}}, _accountant);
        QVERIFY(_s.request("GET", source, nullptr, _accountant)["address"].is_null());
        QCOMPARE(refusal("GET", live, nullptr, _accountant),
                 std::make_pair(409, QStringLiteral("NOT_CONFIGURED")));
    }
    // A supervisor's password gives a token for one correction; the line keeps who approved.
    void correctionsNeedASupervisorOnce() {
        const QString supEmail = QStringLiteral("supervisor@clinic.test");
        // The account starts without the supervisor flag; being SITE_ADMIN is not enough to
        // approve a correction.
        const QString supToken = _s.signIn("SITE_ADMIN", supEmail);
        QVERIFY(!supToken.isEmpty());
        // The account's id is the token's subject.
        const Json claims = Json::parse(
            QByteArray::fromBase64(supToken.section('.', 1, 1).toUtf8(),
                                   QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                .toStdString());
        // The payload is the middle of the token's three parts separated by dots. userId is
        // preferred, and sub is used when it is absent.
        const QString supId =
            QString::fromStdString(claims.value("userId", claims.value("sub", "")));
        QVERIFY(!supId.isEmpty());
        const QString verify = QStringLiteral("/api/audit/verify-supervisor");
        // The spaces around the email check that it is trimmed. The password must be the one
        // signIn gave the account, or the verified answer below can't come.
        const Json good = {{"supervisorEmail",
                            (QStringLiteral(" ") + supEmail + QStringLiteral(" ")).toStdString()},
                           {"password", "Staff-Passw0rd!9"}};
        // Not yet a supervisor, then a wrong password, then verified.
        QCOMPARE(post(verify, good, _cashier)["verified"], Json(false));
        _s.request("PATCH", "/api/admin/users/" + supId + "/supervisor", {{"isSupervisor", true}});
        const Json wrong = post(
            verify, {{"supervisorEmail", supEmail.toStdString()}, {"password", "nope"}}, _cashier);
        QCOMPARE(wrong["verified"], Json(false));
        QVERIFY(!wrong["message"].get<std::string>().empty());
        const Json ok = post(verify, good, _cashier);
        QCOMPARE(ok["verified"], Json(true));
        // The token lasts 300 seconds, five minutes.
        QCOMPARE(ok["expiresInSeconds"], Json(300));
        const std::string token = ok["verificationToken"];

        Json inv = billed("Hope", 1000);
        const QString invPath = "/api/invoices/" + id(inv);
        // Taking the answer into inv again brings in the new line. The invoice is now 1000 + 3 x
        // 500 = 2500.
        inv = post(invPath + "/items",
                   {{"description", "Gauze"}, {"unitPrice", 500}, {"quantity", 3}});
        // Index 1 is the gauze; the consultation from billed is at 0.
        const QString gauze = QString::fromStdString(inv["items"][1]["id"]);
        const QString qty = "/api/invoice-items/" + gauze + "/qty";
        const Json reduce = {
            {"newQuantity", 1}, {"reason", "Only one used"}, {"supervisorToken", token}};
        // Role, quantity and reason refusals leave the token unused.
        QCOMPARE(refusal("PATCH", qty, reduce, _nurse).first, 403);
        // 3 is the present quantity and so no reduction, 0 would remove the line, which has a
        // route of its own, 1.5 is not whole and "two" is not a number.
        for (const Json& n : {Json(3), Json(0), Json(1.5), Json("two")}) {
            Json b = reduce;
            b["newQuantity"] = n;
            QCOMPARE(refusal("PATCH", qty, b, _cashier).first, 400);
        }
        Json noReason = reduce;
        noReason["reason"] = " ";
        QCOMPARE(refusal("PATCH", qty, noReason, _cashier).first, 400);
        // Goes through with the same token after six refusals. The total becomes 1000 + 1 x 500 =
        // 1500.
        const Json reduced = _s.request("PATCH", qty, reduce, _cashier);
        QCOMPARE(reduced["totalAmount"], Json(1500.0));
        // The token served once.
        QCOMPARE(refusal("DELETE", "/api/invoice-items/" + gauze,
                         {{"reason", "x"}, {"supervisorToken", token}}, _cashier),
                 std::make_pair(403, QStringLiteral("SUPERVISOR_REQUIRED")));
        // Each correction needs a fresh verification; the same supervisor may give another at
        // once.
        const std::string second = post(verify, good, _cashier)["verificationToken"];
        _s.request("DELETE", "/api/invoice-items/" + gauze,
                   {{"reason", "Not used"}, {"supervisorToken", second}}, _cashier);
        // The removed line leaves items but is kept under voidedItems with its reason and
        // approver. The approver is the supervisor, not the cashier who sent the request, and the
        // total drops by 500 to 1000.
        const Json got = _s.request("GET", invPath);
        QCOMPARE(got["items"].size(), 1u);
        QCOMPARE(got["voidedItems"][0]["voidReason"], Json("Not used"));
        QCOMPARE(got["voidedItems"][0]["voidApprovedBy"], Json("Site_admin Tester"));
        QCOMPARE(got["totalAmount"], Json(1000.0));
    }
    void refundsAreAFinanceRolesAndAtMostTheNetPaid() {
        const Json inv = billed("Irene", 6000);
        const QString path = "/api/invoices/" + id(inv);
        // Paid in full, so 6000 is the most that could be refunded.
        post(path + "/payments", {{"amount", 6000}, {"method", "CASH"}});
        const Json body = {{"amount", "6000"}, {"reason", "Cancelled"}, {"method", "CASH"}};
        // The cashier is refused for the role. The accountant's refusal next has the same status,
        // 403, and is told apart by its code.
        QCOMPARE(refusal("POST", path + "/refund", body, _cashier).first, 403);
        // Without an approval, then more than was paid.
        QCOMPARE(refusal("POST", path + "/refund", body, _accountant),
                 std::make_pair(403, QStringLiteral("SUPERVISOR_REQUIRED")));
        // One shilling above the net paid. It also carries no approval, yet 400 is expected, so
        // the amount is judged before the approval is asked for.
        Json over = body;
        over["amount"] = "6001";
        QCOMPARE(refusal("POST", path + "/refund", over, _accountant).first, 400);
    }
};

// Provides main for this test program; the moc include after it is needed since the Q_OBJECT class
// is defined in a source file.
QTEST_MAIN(TestBillingDesk)
#include "test_billing_desk.moc"
