// The payer routes of the real service: who may change insurers, schemes, claims and fees;
// what each refuses; memberships and their expiry; the cover's share left to the patient.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QtTest>

// Drives one started service through a session shared by every test, signing in as cashier or
// accountant where the caller's role matters. The refusals pair is table driven: one slot lists
// requests with the expected status and code, the other fills in real ids and sends them. The two
// remaining tests build their own records and follow them through insurer cover and the claim
// cycle. Records stay in the service between tests, so a new test should create its own scheme,
// patient or insurer instead of counting on an empty list.
class TestBillingCover : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // Tokens from initTestCase, passed with a request to act in that role.
    QString _cashier, _accountant;

    // The answer's id has to be a JSON string; a number or null makes get throw and stops the
    // test.
    static QString id(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }

    // Turns the ApiException a refused request throws into a pair that QCOMPARE can check. A
    // request that returns normally gives 200 whatever success status the service sent, so 201 and
    // 200 look alike here. An exception of another type passes through.
    std::pair<int, QString> refusal(const QString& method, const QString& path, const Json& body,
                                    const QString& token = {}) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            // A refusal without a code becomes a null QString, which compares equal to an empty
            // one.
            return {e.status, e.code.value_or(QString())};
        }
        return {200, {}};
    }

private Q_SLOTS:
    // Qt Test runs this before the other slots and skips them if a check here fails, so no test
    // runs with a missing token.
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _cashier = _s.signIn("CASHIER");
        _accountant = _s.signIn("ACCOUNTANT");
        QVERIFY2(!_cashier.isEmpty() && !_accountant.isEmpty(), qPrintable(_s.error()));
    }

    // Qt Test calls refusals once for each row. Names in braces stand for ids that don't exist
    // until refusals creates them, in the path and in the body alike. The body column must be
    // valid JSON once they are filled in, so a request without a body carries null.
    void refusals_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("who");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("account of an unknown type") << "PATCH"
                                                    << "/api/group-accounts/{account}"
                                                    << R"({"type":"FRIENDS"})"
                                                    << "" << 400 << "INVALID_FIELD";
        QTest::newRow("account status unknown") << "PATCH"
                                                << "/api/group-accounts/{account}"
                                                << R"({"status":"GONE"})"
                                                << "" << 400 << "INVALID_FIELD";
        QTest::newRow("account limit below 0") << "PATCH"
                                               << "/api/group-accounts/{account}"
                                               << R"({"creditLimit":"-5"})"
                                               << "" << 400 << "INVALID_AMOUNT";
        // An accepted request, unlike its neighbours: the service takes the PATCH but must leave
        // the balance alone. The row sends 900, and refusals then reads the account back expecting
        // 0.
        QTest::newRow("account balance is not edited") << "PATCH"
                                                       << "/api/group-accounts/{account}"
                                                       << R"({"balance":900})"
                                                       << "" << 200 << "";
        QTest::newRow("unknown insurer deleted") << "DELETE"
                                                 << "/api/insurers/nope"
                                                 << "null"
                                                 << "" << 404 << "NOT_FOUND";
        QTest::newRow("scheme by a cashier") << "PATCH"
                                             << "/api/schemes/{scheme}"
                                             << R"({"isActive":false})"
                                             << "cashier" << 403 << "FORBIDDEN";
        QTest::newRow("scheme of an unknown type") << "PATCH"
                                                   << "/api/schemes/{scheme}"
                                                   << R"({"type":"BANK"})"
                                                   << "" << 400 << "INVALID_FIELD";
        QTest::newRow("scheme at an unknown site") << "PATCH"
                                                   << "/api/schemes/{scheme}"
                                                   << R"({"siteId":"nowhere"})"
                                                   << "" << 400 << "NOT_FOUND";
        QTest::newRow("credit limit not a number") << "POST"
                                                   << "/api/schemes/{scheme}/credit-account"
                                                   << R"({"creditLimit":"lots"})"
                                                   << "accountant" << 400 << "INVALID_AMOUNT";
        // The patient in this path is a literal x, which matches no patient created here. The row
        // still expects 400, so the status has to be judged without a complaint about the patient.
        QTest::newRow("membership set EXPIRED") << "PATCH"
                                                << "/api/patients/x/schemes/{member}"
                                                << R"({"status":"EXPIRED"})"
                                                << "" << 400 << "INVALID_FIELD";
        // This membership was given a past expiry date and nobody set its status, so the date by
        // itself must block the change to ACTIVE.
        QTest::newRow("expired membership reactivated") << "PATCH"
                                                        << "/api/patients/x/schemes/{expired}"
                                                        << R"({"status":"ACTIVE"})"
                                                        << "" << 409 << "MEMBERSHIP_EXPIRED";
        QTest::newRow("unknown membership") << "PATCH"
                                            << "/api/patients/x/schemes/nope"
                                            << R"({"status":"ACTIVE"})"
                                            << "" << 404 << "NOT_FOUND";
        // The scheme is a real one, which leaves the expiry date as the bad field.
        QTest::newRow("expiry not a date") << "POST"
                                           << "/api/patients/{patient}/schemes"
                                           << R"({"schemeId":"{scheme}","expiryDate":"soon"})"
                                           << "" << 400 << "INVALID_FIELD";
        // {plain} is an invoice that never had its payers set, so the scheme has no share of it to
        // claim.
        QTest::newRow("claim of an invoice without a portion")
            << "POST"
            << "/api/claims/batch"
            << R"({"schemeId":"{scheme}","invoiceIds":["{plain}"]})"
            << "" << 400 << "NOT_CLAIMABLE";
        // An empty list counts as a missing field, not as a claim for zero.
        QTest::newRow("claim of nothing") << "POST"
                                          << "/api/claims/batch"
                                          << R"({"schemeId":"{scheme}","invoiceIds":[]})"
                                          << "" << 400 << "MISSING_FIELDS";
        // The body lacks most of a fee's fields and yet 403 is expected: the role is refused
        // before the fields are looked at.
        QTest::newRow("fee by an accountant") << "POST"
                                              << "/api/custom-fees"
                                              << R"({"sourceType":"ACCOUNT"})"
                                              << "accountant" << 403 << "FORBIDDEN";
        // Every text field and the fee are filled in, so the insurer is what is missing for an
        // INSURANCE fee.
        QTest::newRow("fee without its insurer")
            << "POST"
            << "/api/custom-fees"
            << R"({"sourceType":"INSURANCE","accountName":"A","itemCode":"C","itemName":"N","itemCategory":"Drug","customFee":"5"})"
            << "" << 400 << "MISSING_FIELDS";
        // The other fields are absent too, so INVALID_FIELD shows that the payer kind is judged
        // ahead of them.
        QTest::newRow("fee of another payer kind") << "POST"
                                                   << "/api/custom-fees"
                                                   << R"({"sourceType":"CASH"})"
                                                   << "" << 400 << "INVALID_FIELD";
        QTest::newRow("import by a cashier") << "POST"
                                             << "/api/admin/import-custom-fees"
                                             << "null"
                                             << "cashier" << 403 << "FORBIDDEN";
        // Nothing in this class names a source for the market rate, hence a conflict with the
        // service's setup and not a failed fetch.
        QTest::newRow("live rate") << "GET"
                                   << "/api/finance/usd-rate/live"
                                   << "null"
                                   << "accountant" << 409 << "NOT_CONFIGURED";
    }
    void refusals() {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QString, body);
        QFETCH(QString, who);
        QFETCH(int, status);
        QFETCH(QString, code);
        // Static because refusals runs afresh for each row: the first row creates the records and
        // later rows reuse their ids. A row that changed one of them would be felt by the rows
        // after it.
        static std::map<QString, QString> ids;
        if (ids.empty()) {
            ids["{account}"] = id(
                _s.request("POST", "/api/group-accounts", {{"name", "Acme"}, {"ownerName", "O"}}));
            ids["{scheme}"] = id(_s.request("POST", "/api/schemes", {{"name", "Plan"}}));
            const Json p =
                _s.request("POST", "/api/patients", {{"firstName", "Ruth"}, {"lastName", "A"}});
            ids["{patient}"] = id(p);
            ids["{member}"] = id(_s.request("POST", "/api/patients/" + id(p) + "/schemes",
                                            {{"schemeId", ids["{scheme}"].toStdString()}}));
            // A second patient holds the expired membership, so both memberships can name the same
            // scheme without one patient joining it twice.
            const Json other =
                _s.request("POST", "/api/patients", {{"firstName", "Sam"}, {"lastName", "A"}});
            ids["{expired}"] = id(_s.request(
                "POST", "/api/patients/" + id(other) + "/schemes",
                {{"schemeId", ids["{scheme}"].toStdString()}, {"expiryDate", "2021-06-30"}}));
            const Json v =
                _s.request("POST", "/api/visits",
                           {{"patientId", p["id"]}, {"siteId", _s.siteId.toStdString()}});
            ids["{plain}"] = id(_s.request("POST", "/api/invoices", {{"visitId", v["id"]}}));
        }
        // Each key keeps its braces, so no key can match inside another and the order of
        // replacement doesn't matter. This has to come before the body is parsed, while it is
        // still text.
        for (const auto& [key, value] : ids) {
            path.replace(key, value);
            body.replace(key, value);
        }
        // A who other than these two names falls to the last branch, so a misspelt role would not
        // sign in as anybody listed.
        const QString token = who == "cashier" ? _cashier : who == "accountant" ? _accountant : "";
        // Parsing happens before refusal is entered and so outside its try; a malformed body fails
        // the test instead of passing for a refusal.
        const auto got = refusal(method, path, Json::parse(body.toStdString()), token);
        QCOMPARE(got.first, status);
        QCOMPARE(got.second, code);
        // The path already holds the real account id, so the same address can be read back.
        if (path.startsWith("/api/group-accounts/") && status == 200)
            QCOMPARE(_s.request("GET", path)["balance"], Json(0));
    }

    // The insurer's share and the patient's make a whole; none recorded, none claimed.
    void thePatientsShareOfTheCover() {
        const Json ins = _s.request("POST", "/api/insurers", {{"name", "Tamarind"}});
        // A cover of 80 leaves the patient 100 - 80 = 20. With null the share must be null too,
        // neither 0 nor 100, while hasInsurance stays true in both cases.
        for (const auto& [coverage, patient] :
             std::vector<std::pair<Json, Json>>{{Json(80), Json(20.0)}, {Json(), Json()}}) {
            const Json p = _s.request("POST", "/api/patients",
                                      {{"firstName", "Paul"},
                                       {"lastName", "O"},
                                       {"defaultBillMode", "INSURANCE"},
                                       {"insurerId", ins["id"]},
                                       {"insuranceCardNo", "SL-1"},
                                       {"insuranceCoverage", coverage}});
            const Json s = _s.request("GET", "/api/patients/" + id(p) + "/insurance-summary");
            QCOMPARE(s["hasInsurance"], Json(true));
            QCOMPARE(s["patientPercentage"], patient);
        }
        // While patients name it the insurer stays.
        QCOMPARE(refusal("DELETE", "/api/insurers/" + id(ins), nullptr),
                 (std::pair<int, QString>{409, "INSURER_IN_USE"}));
    }

    // A rejected claim frees its portions for another claim.
    void aRejectedClaimsPortionsAreClaimableAgain() {
        // A scheme of its own keeps other tests' invoices out of the unclaimed list, which is read
        // by index and by size below.
        const Json scheme = _s.request("POST", "/api/schemes", {{"name", "Again"}});
        const Json p =
            _s.request("POST", "/api/patients", {{"firstName", "Ann"}, {"lastName", "B"}});
        const Json v = _s.request("POST", "/api/visits",
                                  {{"patientId", p["id"]}, {"siteId", _s.siteId.toStdString()}});
        const Json inv = _s.request("POST", "/api/invoices", {{"visitId", v["id"]}});
        _s.request("POST", "/api/invoices/" + id(inv) + "/items",
                   {{"description", "Ward"}, {"unitPrice", 5000}});
        // The scheme carries the whole 5000 of the one line. The extra pair of braces makes payers
        // an array with one object in it; one pair fewer would make it a plain object.
        _s.request(
            "PUT", "/api/invoices/" + id(inv) + "/payers",
            {{"payers",
              {{{"payerType", "SCHEME"}, {"schemeId", scheme["id"]}, {"portionAmount", 5000}}}}});
        // Read three times: the invoice is listed before the claim, gone while a claim holds it,
        // and back after the rejection.
        const QString path = "/api/schemes/" + id(scheme) + "/unclaimed-invoices";
        QCOMPARE(_s.request("GET", path)["data"][0]["portion_amount"], Json(5000.0));
        const Json claim =
            _s.request("POST", "/api/claims/batch",
                       {{"schemeId", scheme["id"]}, {"invoiceIds", {inv["id"]}}}, _cashier);
        QCOMPARE(claim["status"], Json("DRAFT"));
        QCOMPARE(claim["total_amount"], Json(5000.0));
        // A DRAFT claim already takes the portion off the list, so it can't be put into a second
        // claim before the first is submitted.
        QVERIFY(_s.request("GET", path)["data"].empty());
        // The claim goes from DRAFT to SUBMITTED by the cashier and on to REJECTED by the
        // accountant. A refusal at either step would throw and end the test.
        _s.request("PATCH", "/api/claims/" + id(claim) + "/status", {{"status", "SUBMITTED"}},
                   _cashier);
        _s.request("PATCH", "/api/claims/" + id(claim) + "/status", {{"status", "REJECTED"}},
                   _accountant);
        QCOMPARE(_s.request("GET", path)["data"].size(), std::size_t(1));
    }
};

// Supplies main, which runs the private slots in the order they are declared. The moc file has to
// be included below it because the Q_OBJECT class lives in this source file.
QTEST_MAIN(TestBillingCover)
#include "test_billing_cover.moc"
