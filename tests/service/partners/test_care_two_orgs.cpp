// Two organisations on two local services sharing one central system: Alder's care records and
// transfers stay Alder's. Birch's service answers 404 for them and lists none, Birch's
// administrator cannot name Alder's organisation, and the platform's staff signed in at Birch
// read Alder's record when they choose Alder.
#include "partners_support.h"

#include <QtTest>

#include <memory>

using namespace partners_test;

// Starts two services over one central directory, each with its own clinic name and first
// administrator, and asks both for the same care record. The set-up leaves three tokens, both
// organisation ids and the record's id in the members, and the single test slot reads them. The
// requests differ only in the service asked, the token and the organisationId query, so each
// status shows which of the three decides the answer.
class TestCareTwoOrgs : public QObject {
    Q_OBJECT

    QTemporaryDir shared;
    // Declared after the shared directory, so both services are destroyed before the directory is
    // removed.
    std::unique_ptr<Service> alder, birch;
    std::string alderAdmin, birchAdmin, platform, alderOrg, birchOrg, recordId;
    Json birchAccounts = Json::array();

    // The two services differ only in clinic name and administrator; the same central path is what
    // makes them share records.
    std::unique_ptr<Service> clinicService(const QString& name, const QString& email) {
        return std::make_unique<Service>(QStringList{
            "VELMORA_CENTRAL_DIR=" + shared.path() + "/central", "VELMORA_ADMIN_EMAIL=" + email,
            "VELMORA_CLINIC_NAME=" + name, "VELMORA_SERVICE_TEST_ROUTES=1"});
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(shared.isValid());
        alder = clinicService("Alder Clinic", "admin@alder.example");
        birch = clinicService("Birch Clinic", "admin@birch.example");
        const auto a = signin::startAsFirstAdmin(*alder);
        QVERIFY2(!a.token.empty(), alder->errors().constData());
        const auto b = signin::startAsFirstAdmin(*birch);
        QVERIFY2(!b.token.empty(), birch->errors().constData());
        alderAdmin = a.token;
        birchAdmin = b.token;
        alderOrg = signin::organizationOf(*alder);
        birchOrg = signin::organizationOf(*birch);
        // With equal ids the refusals below would prove nothing about keeping organisations apart.
        QVERIFY(alderOrg != birchOrg);
        // The support account is signed in through Birch and under Birch's organisation, so
        // reaching Alder's record later depends on naming Alder in the query.
        platform = seededSignIn(*birch, birchAccounts, "carer@platform.example",
                                "PLATFORM_SUPPORT_ADMIN", birchOrg, b.siteId);
        QVERIFY(!platform.empty());
        // The record is left unassigned, which makes it the one UNASSIGNED_REVIEWS that Alder's
        // board counts below.
        Reply made =
            alder->post("/api/test/partners/care/records",
                        {{"type", "RESULT_REVIEW"}, {"patientName", "Alder Patient"}}, alderAdmin);
        QCOMPARE(made.status, 201);
        recordId = made.text("id");
    }

    void alderRecordsStayAlders() {
        // Alder's own read comes first: it shows the id is good, so the 404 from Birch means
        // hidden and not missing.
        QCOMPARE(alder->get("/api/network/responsibility/" + recordId, alderAdmin).status, 200);
        QCOMPARE(birch->get("/api/network/responsibility/" + recordId, birchAdmin).status, 404);
        QCOMPARE(birch
                     ->post("/api/network/responsibility/" + recordId + "/cancel-handover",
                            Json::object(), birchAdmin)
                     .status,
                 404);
        // A list or a count must not give the record away either, so both are zero at Birch while
        // Alder counts 1.
        QCOMPARE(birch->get("/api/network/responsibility", birchAdmin).body["total"], 0);
        const Json board = birch->get("/api/network/care-continuity", birchAdmin).body;
        QCOMPARE(board["counts"]["UNASSIGNED_REVIEWS"], 0);
        QCOMPARE(alder->get("/api/network/care-continuity", alderAdmin)
                     .body["counts"]["UNASSIGNED_REVIEWS"],
                 1);
        // Naming another organisation is itself refused, hence 403 here and 404 when none is
        // named.
        QCOMPARE(
            birch
                ->get("/api/network/responsibility/" + recordId + "?organizationId=" + alderOrg,
                      birchAdmin)
                .status,
            403);
        // The same address on the same service as the refusal above; only the token has changed.
        Reply chosen = birch->get(
            "/api/network/responsibility/" + recordId + "?organizationId=" + alderOrg, platform);
        QCOMPARE(chosen.status, 200);
        QCOMPARE(chosen.body["patientName"], "Alder Patient");
    }
};

QTEST_MAIN(TestCareTwoOrgs)
#include "test_care_two_orgs.moc"
