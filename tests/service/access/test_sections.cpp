// Records reached from another section follow their own section in the role matrix: a
// patient's invoices, the billing accounts registration offers, and the one table of record
// kinds and sections; fields of the wrong kind in a staff account are refused by name.
#include "signin_harness.h"

#include "access/record_sections.h"
#include "access/roles_matrix.h"

#include <QtTest>

#include <map>

using namespace signin;

class TestSections : public QObject {
    Q_OBJECT

    Service service;
    std::string siteId;
    std::map<QString, std::string> tokens; // role -> access token
    std::string patientId;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(service.start());
        Reply r = completeFirstRun(service, "Correct-Horse-42");
        QCOMPARE(r.status, 200);
        tokens["ORG_ADMIN"] = r.text("accessToken");
        siteId = claimsOf(tokens["ORG_ADMIN"]).value("siteId", "");
        for (const char* role : {"CASHIER", "RECEPTION", "LAB_TECHNICIAN", "PHARMACIST", "GUEST"}) {
            tokens[role] =
                signInStaff(service, tokens["ORG_ADMIN"], siteId,
                            QString(role).toLower().toStdString() + "@clinic.local", role);
            QVERIFY2(!tokens[role].empty(), role);
        }
        Reply p = service.post("/api/patients", {{"firstName", "Amina"}, {"lastName", "Okello"}},
                               tokens["ORG_ADMIN"]);
        QCOMPARE(p.status, 201);
        patientId = p.text("id");
        QCOMPARE(
            service.post("/api/invoices", {{"patientId", patientId}}, tokens["CASHIER"]).status,
            201);
        svc::Collection accounts;
        accounts.name = "group-accounts";
        accounts.filters = {{"memberPatientIds", "memberPatientIds"}, {"status", "status"}};
        accounts.search = {"name"};
        accounts.newestFirst = false;
        putRecord(service, accounts,
                  {{"name", "Acme Holdings"}, {"accountNo", "ACC-7"}, {"status", "ACTIVE"}});
    }

    void patientInvoicesFollowTheBillingSection_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("whole");
        QTest::newRow("administrator") << "ORG_ADMIN" << 200 << true;
        QTest::newRow("cashier") << "CASHIER" << 200 << true;
        // The profile's billing tab shows for every role: its rows only.
        QTest::newRow("reception") << "RECEPTION" << 200 << false;
        QTest::newRow("laboratory") << "LAB_TECHNICIAN" << 200 << false;
        QTest::newRow("pharmacist") << "PHARMACIST" << 200 << false;
        QTest::newRow("guest") << "GUEST" << 403 << false;
    }
    void patientInvoicesFollowTheBillingSection() {
        QFETCH(QString, role);
        QFETCH(int, status);
        QFETCH(bool, whole);
        Reply r = service.get("/api/patients/" + patientId + "/invoices", tokens[role]);
        QCOMPARE(r.status, status);
        if (status != 200)
            return;
        QCOMPARE(r.body["data"].size(), 1u);
        const Json inv = r.body["data"][0];
        for (const char* key :
             {"id", "invoiceNumber", "status", "totalAmount", "totalPaid", "balance", "createdAt"})
            QVERIFY2(inv.contains(key), key);
        QCOMPARE(inv.contains("patientName"), whole);
        QCOMPARE(inv.contains("createdBy"), whole);
    }

    void billingAccountsFollowTheSections_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("whole");
        QTest::newRow("administrator") << "ORG_ADMIN" << 200 << true;
        QTest::newRow("cashier") << "CASHIER" << 200 << true;
        // Registration offers them by name and number.
        QTest::newRow("reception") << "RECEPTION" << 200 << false;
        QTest::newRow("guest") << "GUEST" << 403 << false;
    }
    void billingAccountsFollowTheSections() {
        QFETCH(QString, role);
        QFETCH(int, status);
        QFETCH(bool, whole);
        Reply r = service.get("/api/custom-fees/accounts", tokens[role]);
        QCOMPARE(r.status, status);
        if (status != 200)
            return;
        QCOMPARE(r.body["data"].size(), 1u);
        const Json a = r.body["data"][0];
        QCOMPARE(a["name"], "Acme Holdings");
        QCOMPARE(a["account_no"], "ACC-7");
        QCOMPARE(a["source_type"], "GROUP_ACCOUNT");
        QCOMPARE(a.contains("id"), whole);
    }

    void staffFieldsOfTheWrongKindAreRefused_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::newRow("full name") << "fullName"
                                   << "5";
        QTest::newRow("email") << "email"
                               << R"(["a@b.c"])";
        QTest::newRow("role") << "role"
                              << R"({"code":"NURSE"})";
        QTest::newRow("password") << "password"
                                  << "12345678901";
        QTest::newRow("site") << "siteId"
                              << "true";
    }
    void staffFieldsOfTheWrongKindAreRefused() {
        QFETCH(QString, field);
        QFETCH(QString, value);
        Json body = {{"fullName", "Wrong Kind"},
                     {"email", "wrong@clinic.local"},
                     {"role", "NURSE"},
                     {"password", "Starting-pass-1"}};
        body[field.toStdString()] = Json::parse(value.toStdString());
        Reply r = service.post("/api/admin/users", body, tokens["ORG_ADMIN"]);
        QCOMPARE(r.status, 400);
        QCOMPARE(r.code(), std::string("INVALID_FIELD"));
        QCOMPARE(r.message(), field.toStdString() + " must be a text.");
    }

    void deeplyNestedRecordIsRefused() {
        const std::string deep = std::string(60000, '[') + std::string(60000, ']');
        Reply r = service.call("POST", "/api/patients",
                               Json::parse(R"({"firstName":"A","lastName":"B","x":0})"),
                               tokens["ORG_ADMIN"]);
        QCOMPARE(r.status, 201);
        httplib::Client c("127.0.0.1", service.port());
        auto raw =
            c.Post("/api/patients",
                   {{"x-desktop-token", service.desktopToken()},
                    {"authorization", "Bearer " + tokens["ORG_ADMIN"]}},
                   R"({"firstName":"A","lastName":"B","x":)" + deep + "}", "application/json");
        QVERIFY(raw);
        QCOMPARE(raw->status, 400);
        QCOMPARE(Json::parse(raw->body).value("code", ""), std::string("BAD_JSON"));
        QCOMPARE(service.get("/api/patients?q=ab%00c", tokens["ORG_ADMIN"]).status, 200);
    }

    void recordKindsNameSectionsOfTheMatrix() {
        const auto& keys = svc::roles::sectionKeys();
        for (const auto& kind : svc::roles::recordKinds()) {
            QVERIFY2(std::find(keys.begin(), keys.end(), kind.section) != keys.end(),
                     kind.section.c_str());
            QCOMPARE(svc::roles::kindOfType(kind.type), &kind);
        }
        QCOMPARE(svc::roles::kindOfType("admission")->section, std::string("inpatient"));
        QCOMPARE(svc::roles::kindOfCollection("patients")->section, std::string("patients"));
        QVERIFY(!svc::roles::kindOfCollection("sites"));
    }
};

QTEST_GUILESS_MAIN(TestSections)
#include "test_sections.moc"
