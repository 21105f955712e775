// Records reached from another section follow their own section in the role matrix: a
// patient's invoices, the billing accounts registration offers, and the one table of record
// kinds and sections; fields of the wrong kind in a staff account are refused by name.
#include "signin_harness.h"

#include "access/record_sections.h"
#include "access/roles_matrix.h"

#include <QtTest>

#include <map>

using namespace signin;

// Starts the service with one patient, one invoice and one billing account, and checks how much of
// them each role is handed. initTestCase() fills the tokens and ids that the later slots use. The
// reading test compares both the status and the fields of the single row returned, so a role can
// be refused, given a short row or given the whole one. The other slots send malformed staff
// accounts and a deeply nested body, and check the table of record kinds against the section keys
// of the role matrix.
class TestSections : public QObject {
    Q_OBJECT

    Service service;
    std::string siteId;
    std::map<QString, std::string> tokens; // role -> access token
    std::string patientId;

private Q_SLOTS:
    // The order matters: the administrator's token creates the staff and the patient, and the
    // invoice needs both the cashier's token and the patient's id.
    void initTestCase() {
        const FirstAdmin first = startAsFirstAdmin(service);
        QVERIFY(!first.token.empty());
        tokens["ORG_ADMIN"] = first.token;
        siteId = first.siteId;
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
        // Exactly one invoice is made for this patient, and one account below; the reading test
        // expects a single row from either path.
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

    // The column "whole" tells whether the row must also carry the fields kept for the billing
    // section; a 200 with false means a shortened row.
    void readsFollowTheSectionOfWhatTheyHandOut_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("role");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("whole");
        // PATIENT stands for the id of the patient from initTestCase() and is replaced in the
        // test; the accounts path does not contain it and stays as it is.
        const QString invoices = "/api/patients/PATIENT/invoices";
        QTest::newRow("invoices, administrator") << invoices << "ORG_ADMIN" << 200 << true;
        QTest::newRow("invoices, cashier") << invoices << "CASHIER" << 200 << true;
        // The profile's billing tab shows for every role: its rows only.
        QTest::newRow("invoices, reception") << invoices << "RECEPTION" << 200 << false;
        QTest::newRow("invoices, laboratory") << invoices << "LAB_TECHNICIAN" << 200 << false;
        QTest::newRow("invoices, pharmacist") << invoices << "PHARMACIST" << 200 << false;
        QTest::newRow("invoices, guest") << invoices << "GUEST" << 403 << false;
        const QString accounts = "/api/custom-fees/accounts";
        QTest::newRow("accounts, administrator") << accounts << "ORG_ADMIN" << 200 << true;
        QTest::newRow("accounts, cashier") << accounts << "CASHIER" << 200 << true;
        // Registration offers them by name and number.
        QTest::newRow("accounts, reception") << accounts << "RECEPTION" << 200 << false;
        QTest::newRow("accounts, guest") << accounts << "GUEST" << 403 << false;
    }
    void readsFollowTheSectionOfWhatTheyHandOut() {
        QFETCH(QString, path);
        QFETCH(QString, role);
        QFETCH(int, status);
        QFETCH(bool, whole);
        const bool invoices = path.contains("invoices");
        Reply r = service.get(
            path.replace("PATIENT", QString::fromStdString(patientId)).toStdString(), tokens[role]);
        QCOMPARE(r.status, status);
        // A refusal carries no rows to look at, so the guest's rows end here.
        if (status != 200)
            return;
        QCOMPARE(r.body["data"].size(), 1u);
        const Json row = r.body["data"][0];
        // What the screens show is always there; the rest only with the billing section.
        const std::vector<const char*> shown =
            invoices
                ? std::vector<const char*>{"id",        "invoiceNumber", "status",   "totalAmount",
                                           "totalPaid", "balance",       "createdAt"}
                : std::vector<const char*>{"name", "account_no", "source_type"};
        for (const char* key : shown)
            QVERIFY2(row.contains(key), key);
        if (!invoices)
            QCOMPARE(row["account_no"], "ACC-7");
        // Comparing with "whole" works both ways: the cashier must get patientName and createdBy
        // on an invoice, and reception must not get them. For accounts the same holds for id and
        // item_count.
        QCOMPARE(row.contains(invoices ? "patientName" : "id"), whole);
        QCOMPARE(row.contains(invoices ? "createdBy" : "item_count"), whole);
    }

    // The values are JSON texts that the test parses, so 5 and 12345678901 become numbers, true a
    // boolean, and the other two an array and an object.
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
        // The body starts out with texts in every field, and the row then spoils just one, so the
        // refusal can only be about that one. siteId is not among the starting fields and is added
        // by the assignment.
        Json body = {{"fullName", "Wrong Kind"},
                     {"email", "wrong@clinic.local"},
                     {"role", "NURSE"},
                     {"password", "Starting-pass-1"}};
        body[field.toStdString()] = Json::parse(value.toStdString());
        Reply r = service.post("/api/admin/users", body, tokens["ORG_ADMIN"]);
        QCOMPARE(r.status, 400);
        QCOMPARE(r.code(), std::string("INVALID_FIELD"));
        // The message starts with the field's own name, for instance "siteId must be a text."
        QCOMPARE(r.message(), field.toStdString() + " must be a text.");
    }

    void deeplyNestedRecordIsRefused() {
        // 60000 opening and as many closing brackets: well-formed JSON of 120000 characters whose
        // only oddity is its depth.
        const std::string deep = std::string(60000, '[') + std::string(60000, ']');
        // The same body with a plain 0 in x is accepted first, which shows that the unknown field
        // is not what gets the nested one refused.
        Reply r = service.call("POST", "/api/patients",
                               Json::parse(R"({"firstName":"A","lastName":"B","x":0})"),
                               tokens["ORG_ADMIN"]);
        QCOMPARE(r.status, 201);
        // The nested text goes out as it stands through a plain client, so the desktop token and
        // the bearer token have to be set by hand.
        httplib::Client c("127.0.0.1", service.port());
        auto raw =
            c.Post("/api/patients",
                   {{"x-desktop-token", service.desktopToken()},
                    {"authorization", "Bearer " + tokens["ORG_ADMIN"]}},
                   R"({"firstName":"A","lastName":"B","x":)" + deep + "}", "application/json");
        // The result is false when no answer came at all, so a service that went down while
        // parsing would fail here rather than at the status.
        QVERIFY(raw);
        QCOMPARE(raw->status, 400);
        QCOMPARE(Json::parse(raw->body).value("code", ""), std::string("BAD_JSON"));
        // %00 is a zero byte inside the search text; the search must still be answered, which also
        // shows the service is running after the refused body.
        QCOMPARE(service.get("/api/patients?q=ab%00c", tokens["ORG_ADMIN"]).status, 200);
    }

    void recordKindsNameSectionsOfTheMatrix() {
        const auto& keys = svc::roles::sectionKeys();
        for (const auto& kind : svc::roles::recordKinds()) {
            // A kind whose section is missing from the matrix fails here, with that section's name
            // as the message.
            QVERIFY2(std::find(keys.begin(), keys.end(), kind.section) != keys.end(),
                     kind.section.c_str());
            // This compares addresses, so the lookup must return this very entry of the table. Two
            // kinds with the same type would fail for one of them, and looping by value instead of
            // by reference would fail for all.
            QCOMPARE(svc::roles::kindOfType(kind.type), &kind);
        }
        QCOMPARE(svc::roles::kindOfType("admission")->section, std::string("inpatient"));
        QCOMPARE(svc::roles::kindOfCollection("patients")->section, std::string("patients"));
        // A collection without a record kind yields null, so callers have to test the pointer
        // before reading its section.
        QVERIFY(!svc::roles::kindOfCollection("sites"));
    }
};

QTEST_GUILESS_MAIN(TestSections)
#include "test_sections.moc"
