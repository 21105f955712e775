// Corrections of saved records follow the section of the record's kind: an admission is
// corrected by the inpatient roles and by no one without that section.
#include "signin_harness.h"

#include <QtTest>

using namespace signin;

// Qt Test runs initTestCase first, and both data rows then work on the one admission saved there.
class TestKitCorrections : public QObject {
    Q_OBJECT

    Service service;
    std::string admin, siteId, admissionId;

private Q_SLOTS:
    void initTestCase() {
        const FirstAdmin first = startAsFirstAdmin(service);
        QVERIFY(!first.token.empty());
        admin = first.token;
        siteId = first.siteId;
        // The label matches the recordType that the corrections below send, which is how a
        // correction finds its kind of record.
        svc::Collection admissions;
        admissions.name = "admissions";
        admissions.filters = {{"patientId", "patientId"}, {"status", "status"}};
        admissions.label = "admission";
        admissionId =
            putRecord(service, admissions,
                      {{"patientId", "p-1"}, {"wardName", "Ward A"}, {"status", "ADMITTED"}})
                .value("id", "");
        // An answer without an id gives an empty string, so the setup stops here.
        QVERIFY(!admissionId.empty());
    }

    void admissionCorrectedByTheInpatientRoles_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<int>("status");
        QTest::newRow("nurse") << "NURSE" << 201;
        QTest::newRow("reception, without the inpatient section") << "RECEPTION" << 403;
    }
    void admissionCorrectedByTheInpatientRoles() {
        QFETCH(QString, role);
        QFETCH(int, status);
        const std::string token =
            signInStaff(service, admin, siteId, role.toLower().toStdString() + "@clinic.local",
                        role.toStdString());
        QVERIFY(!token.empty());
        const std::string ward = "Ward " + role.toStdString();
        Reply r = service.post("/api/record-corrections",
                               {{"recordType", "admission"},
                                {"recordId", admissionId},
                                {"reason", "Moved on the first day"},
                                {"fields", {{"wardName", ward}}}},
                               token);
        QCOMPARE(r.status, status);
        Reply history = service.get(
            "/api/record-corrections?recordType=admission&recordId=" + admissionId, token);
        // Reading the history follows the same rule as correcting: a role refused with 403 on the
        // post is refused on the get too.
        QCOMPARE(history.status, status == 201 ? 200 : 403);
        if (status == 201) {
            // Exactly one entry holds because only the nurse row saves a correction. A second
            // allowed role would find two on this shared admission.
            QCOMPARE(history.body["data"].size(), 1u);
            // The field name is part of the stored text, for example "wardName: Ward NURSE".
            QCOMPARE(history.body["data"][0]["after_value"], "wardName: " + ward);
        }
    }
};

QTEST_GUILESS_MAIN(TestKitCorrections)
#include "test_kit_corrections.moc"
