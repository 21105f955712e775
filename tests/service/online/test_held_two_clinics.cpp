// Two organisations on two local services sharing one central system: each one's held
// records stay its own (neither listed nor decided from the other, a look-alike only within
// one organisation), another organisation is not named through the online pages, offline 503.
#include "signin_harness.h"

#include <QtTest>

using namespace signin;

namespace {
// Both administrators use the same password, so it cannot be what keeps the clinics apart.
const std::string kPassword = "Correct-Horse-42";
// Posted unchanged three times. It has no national id, so a match rests on name, sex and birth
// date.
const Json kAnn = {
    {"firstName", "Ann"}, {"lastName", "Ade"}, {"gender", "FEMALE"}, {"dateOfBirth", "1990-04-02"}};
} // namespace

// The slots build on one another in their declared order: the look-alike slot stores the id of
// Alder's held record, and the later ones try to reach or re-read it.
class TestHeldTwoClinics : public QObject {
    Q_OBJECT

    QTemporaryDir shared;
    // Declared after the shared directory, so both services are destroyed before the directory is
    // removed.
    std::unique_ptr<Service> alder, birch;
    // alderHeld stays empty until the look-alike slot has filled it.
    std::string alderAdmin, birchAdmin, alderOrg, birchOrg, alderHeld;

    // Both services get the same central directory but their own name and administrator address,
    // which makes them two organisations on one central system.
    std::unique_ptr<Service> clinicService(const QString& name, const QString& email) {
        return std::make_unique<Service>(
            QStringList{"VELMORA_CENTRAL_DIR=" + shared.path() + "/central",
                        "VELMORA_ADMIN_EMAIL=" + email, "VELMORA_CLINIC_NAME=" + name});
    }
    Reply sync(Service& s, const std::string& token) {
        return s.call("POST", "/api/desktop/sync/run", std::nullopt, token);
    }
    // Reads through Alder's own service, so the result shows what Alder sees after Birch has tried
    // something.
    Json alderRecord() {
        return alder->get("/api/desktop/review/records/" + alderHeld, alderAdmin).body;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(shared.isValid());
        alder = clinicService("Alder Clinic", "admin@alder.example");
        birch = clinicService("Birch Clinic", "admin@birch.example");
        const FirstAdmin a = startAsFirstAdmin(*alder, kPassword);
        const FirstAdmin b = startAsFirstAdmin(*birch, kPassword);
        QVERIFY(!a.token.empty() && !b.token.empty());
        alderAdmin = a.token;
        birchAdmin = b.token;
        alderOrg = organizationOf(*alder);
        birchOrg = organizationOf(*birch);
        // The pairs borrow the service pointers and copy the tokens; the unique_ptr members keep
        // ownership.
        for (auto [s, t] : {std::pair{alder.get(), alderAdmin}, std::pair{birch.get(), birchAdmin}})
            QCOMPARE(s->post("/api/desktop/review/unlock", {{"password", kPassword}}, t)
                         .body["unlocked"],
                     true);
    }

    void aLookAlikeOnlyWithinOneOrganisation() {
        QVERIFY(!alder->post("/api/patients", kAnn, alderAdmin).text("id").empty());
        QCOMPARE(sync(*alder, alderAdmin).body["sent"], 1);
        // The same person at Birch is Birch's first Ann: sent, not held.
        QVERIFY(!birch->post("/api/patients", kAnn, birchAdmin).text("id").empty());
        // Were look-alikes sought across the whole central system, this would be 0 and Birch would
        // learn of a patient at Alder.
        QCOMPARE(sync(*birch, birchAdmin).body["sent"], 1);
        QVERIFY(birch->get("/api/desktop/review/records", birchAdmin).body["records"].empty());
        // A second Ann at Alder is held there.
        QVERIFY(!alder->post("/api/patients", kAnn, alderAdmin).text("id").empty());
        QCOMPARE(sync(*alder, alderAdmin).body["sent"], 0);
        const Json list = alder->get("/api/desktop/review/records", alderAdmin).body["records"];
        // Exactly one row, so the entry at index 0 is surely the second Ann.
        QCOMPARE(list.size(), 1u);
        QCOMPARE(list[0]["status"], "DUPLICATE_SUSPECTED");
        alderHeld = list[0]["id"].get<std::string>();
    }

    void neitherListedNorDecidedFromTheOther() {
        const Json before = alderRecord();
        QVERIFY(birch->get("/api/desktop/review/records", birchAdmin).body["records"].empty());
        QCOMPARE(birch->get("/api/desktop/review/records/" + alderHeld, birchAdmin).status, 404);
        // The body carries the right version and a reason, so the 404 cannot be blamed on either;
        // the record is simply not there for Birch.
        for (const char* action : {"merge", "defer", "reject"}) {
            Reply r = birch->post("/api/desktop/review/records/" + alderHeld + "/" + action,
                                  {{"expectedVersion", before["version"]}, {"reason", "not ours"}},
                                  birchAdmin);
            QCOMPARE(r.status, 404);
            QVERIFY(!r.message().empty());
        }
        // Comparing whole records also catches a changed version or a new history entry, not just
        // another status.
        QCOMPARE(alderRecord(), before);
    }

    // Birch asks with its own valid token but gives Alder's organisation id, and is refused with
    // 403 before getting any details.
    void anotherOrganisationIsNotNamed() {
        Reply r = birch->get(
            "/api/desktop/online/any/network/hospital-verification?organizationId=" + alderOrg,
            birchAdmin);
        QCOMPARE(r.status, 403);
        QVERIFY(!r.message().empty());
    }

    void offline() {
        birch->setCentralOffline(true);
        // Both the state and the list have to say that the internet is needed, rather than show an
        // empty review.
        for (const char* path : {"/api/desktop/review/state", "/api/desktop/review/records"}) {
            Reply r = birch->get(path, birchAdmin);
            QCOMPARE(r.status, 503);
            QCOMPARE(r.code(), std::string("NEEDS_INTERNET"));
        }
        // Ends the offline state again before Alder's record is read one last time.
        birch->setCentralOffline(false);
        // Alder's record was not touched by any of it.
        QCOMPARE(alderRecord()["status"], "DUPLICATE_SUSPECTED");
    }
};

// This test has a main of its own and is therefore built as a separate program.
QTEST_GUILESS_MAIN(TestHeldTwoClinics)
#include "test_held_two_clinics.moc"
