// Two organisations on two local services sharing one central system: Birch refers a patient
// to Alder, Alder accepts and schedules, each sees the referral from its side and Alder's event
// reaches Birch; neither reaches the other's practitioners or bookings.
#include "signin_harness.h"

#include <QDateTime>
#include <QtTest>

using namespace signin;

// Qt Test runs the private slots in the order they are declared, and here the order matters: the
// first test stores the referral's id, the later ones read it, and the cancellation comes last
// because it takes the referral out of Alder's reservations. Run alone, a later test would have no
// referral to look for.
class TestNetworkTwoOrgs : public QObject {
    Q_OBJECT

    QTemporaryDir shared;
    // Declared after the shared directory, so both services are destroyed before the directory is
    // removed.
    std::unique_ptr<Service> alder, birch;
    std::string alderAdmin, birchAdmin, alderOrg, birchOrg, alderSite;
    // Ids filled in by the tests as they go; a QCOMPARE that fails returns from its slot at once,
    // so an id assigned after it stays empty.
    std::string referral, alderPractitioner, alderBooking;

    // Both services get the same central directory, and that is the link between them; only the
    // administrator's e-mail and the clinic's name differ.
    std::unique_ptr<Service> clinicService(const QString& name, const QString& email) {
        return std::make_unique<Service>(QStringList{
            "VELMORA_CENTRAL_DIR=" + shared.path() + "/central", "VELMORA_ADMIN_EMAIL=" + email,
            "VELMORA_CLINIC_NAME=" + name, "VELMORA_SERVICE_TEST_ROUTES=1"});
    }
    // Walks the list and returns a copy of the first entry with that id, or a null Json when none
    // matches. Callers therefore test is_object() to tell found from absent.
    Json find(const Json& list, const std::string& id) {
        for (const auto& r : list)
            if (r.value("id", "") == id)
                return r;
        return Json();
    }

private Q_SLOTS:
    // When a check fails here, Qt Test skips all the tests, so they can rely on both tokens and on
    // Alder's site and organisation.
    void initTestCase() {
        QVERIFY(shared.isValid());
        alder = clinicService("Alder Clinic", "admin@alder.example");
        birch = clinicService("Birch Clinic", "admin@birch.example");
        const FirstAdmin a = startAsFirstAdmin(*alder);
        // An empty token means the start or the first sign-in did not succeed, so the service's
        // own error output becomes the failure message.
        QVERIFY2(!a.token.empty(), alder->errors().constData());
        const FirstAdmin b = startAsFirstAdmin(*birch);
        QVERIFY2(!b.token.empty(), birch->errors().constData());
        alderAdmin = a.token;
        birchAdmin = b.token;
        alderSite = a.siteId;
        alderOrg = organizationOf(*alder);
        birchOrg = organizationOf(*birch);
        // The refusals tested later mean something only if the two clinics really are different
        // organisations.
        QVERIFY(!alderOrg.empty() && alderOrg != birchOrg);
    }

    void birchRefersAndAlderAcceptsAndSchedules() {
        // Birch records the referral as OUTGOING with Alder as the other side; the same id must
        // then appear on Alder's service as INCOMING.
        Reply made = birch->post("/api/test/network/referrals",
                                 {{"direction", "OUTGOING"},
                                  {"otherOrganizationId", alderOrg},
                                  {"providerName", "Alder Clinic"},
                                  {"patientName", "Nia Bell"},
                                  {"serviceName", "Echocardiogram"}},
                                 birchAdmin);
        QCOMPARE(made.status, 201);
        referral = made.text("id");

        const Json incoming =
            alder->get("/api/network/referrals?direction=INCOMING", alderAdmin).body;
        const Json seen = find(incoming["referrals"], referral);
        QVERIFY2(seen.is_object(), incoming.dump().c_str());
        // Alder still owes an answer at this point; after it accepts and schedules, the same field
        // is expected to be null.
        QCOMPARE(seen["actionRequired"], Json("RESPOND"));
        QCOMPARE(seen["direction"], Json("INCOMING"));

        QCOMPARE(alder
                     ->post("/api/test/network/referrals/" + referral + "/move",
                            {{"status", "ACCEPTED"}}, alderAdmin)
                     .status,
                 200);
        // This exact text, milliseconds included, is compared again in Alder's reservations and in
        // Birch's view, so changing it here means changing it there too.
        Reply scheduled = alder->post(
            "/api/network/referrals/" + referral + "/schedule",
            {{"scheduledAt", "2031-06-01T08:00:00.000Z"}, {"location", "Cardiology, level 2"}},
            alderAdmin);
        QCOMPARE(scheduled.status, 200);

        // Alder's incoming transfers list it, with its appointment.
        const Json res =
            alder->get("/api/inpatients/reservations?siteId=" + alderSite, alderAdmin).body;
        const Json held = find(res["incoming"], referral);
        QVERIFY2(held.is_object(), res.dump().c_str());
        QCOMPARE(held["scheduledAt"], Json("2031-06-01T08:00:00.000Z"));
        QCOMPARE(find(alder->get("/api/network/referrals?direction=INCOMING", alderAdmin)
                          .body["referrals"],
                      referral)["actionRequired"],
                 Json(nullptr));
    }

    void birchSeesAldersEvent() {
        Reply d = birch->get("/api/network/referrals/" + referral, birchAdmin);
        QCOMPARE(d.status, 200);
        QCOMPARE(d.body["direction"], Json("OUTGOING"));
        QCOMPARE(d.body["schedule"]["at"], Json("2031-06-01T08:00:00.000Z"));
        // Events are expected oldest first: Alder accepted and then scheduled, so the last one
        // must be SCHEDULED, with Alder's organisation as the actor although Birch is reading.
        const Json last = d.body["events"].back();
        QCOMPARE(last["eventType"], Json("SCHEDULED"));
        QCOMPARE(last["actorOrganizationId"], Json(alderOrg));
        QCOMPARE(last["actorType"], Json("DESTINATION_FACILITY"));
        // Birch's copy for the bed reservations holds only what is addressed to Birch.
        const Json res = birch->get("/api/inpatients/reservations", birchAdmin).body;
        QVERIFY(!find(res["incoming"], referral).is_object());
    }

    void neitherReachesTheOthersOwnRecords() {
        Reply p =
            alder->post("/api/network/practitioners",
                        {{"legalName", "Ola Alder"}, {"email", "ola@alder.example"}}, alderAdmin);
        QCOMPARE(p.status, 201);
        alderPractitioner = p.text("id");
        Reply b = alder->post("/api/test/network/bookings",
                              {{"scheduledFor", "2031-06-02T09:00:00Z"}, {"firstName", "Pat"}},
                              alderAdmin);
        QCOMPARE(b.status, 201);
        alderBooking = b.text("id");

        struct Case {
            std::string method, path;
            int status;
        };
        // The expected status depends on how Birch asks. A record of Alder's addressed by its id
        // answers 404, as though it did not exist, while a list requested for Alder's organisation
        // answers 403.
        const std::vector<Case> cases = {
            {"GET", "/api/network/practitioners/" + alderPractitioner, 404},
            {"PATCH", "/api/network/practitioners/" + alderPractitioner, 404},
            {"POST", "/api/network/practitioners/" + alderPractitioner + "/transition", 404},
            {"GET", "/api/network-bookings/" + alderBooking, 404},
            {"POST", "/api/network-bookings/" + alderBooking + "/accept", 404},
            {"GET", "/api/network/practitioners?organizationId=" + alderOrg, 403},
            {"GET", "/api/network/referrals?organizationId=" + alderOrg, 403},
        };
        for (const Case& c : cases) {
            // PATCH and POST share one body whatever the path, and GET sends none. For example,
            // the POST to the practitioner's transition carries SUBMIT and must still end in 404.
            const Json body = c.method == "GET" ? Json() : Json{{"action", "SUBMIT"}};
            Reply r = birch->call(c.method, c.path,
                                  c.method == "GET" ? std::nullopt : std::optional<Json>(body),
                                  birchAdmin);
            QVERIFY2(r.status == c.status, (c.method + " " + c.path).c_str());
        }
        // Birch creates no practitioner or booking in any test, so an entry in either list could
        // only have come from elsewhere.
        QCOMPARE(birch->get("/api/network/practitioners", birchAdmin).body["data"].size(), 0u);
        QCOMPARE(birch->get("/api/network-bookings", birchAdmin).body["bookings"].size(), 0u);
        // Alder's records are as they were.
        const Json still =
            alder->get("/api/network/practitioners/" + alderPractitioner, alderAdmin).body;
        // A refused status alone would not show that nothing was written. DRAFT shows that Birch's
        // SUBMIT had no effect, and REQUESTED below shows the same for its accept.
        QCOMPARE(still["networkStatus"], Json("DRAFT"));
        QCOMPARE(
            alder->get("/api/network-bookings/" + alderBooking, alderAdmin).body["bookingStatus"],
            Json("REQUESTED"));
    }

    // Alder's bed reservations read the referrals addressed to it afresh while online.
    void birchCancelsAndAldersReservationsFollow() {
        QCOMPARE(birch
                     ->post("/api/network/referrals/" + referral + "/cancel",
                            {{"reason", "The patient chose another hospital"}}, birchAdmin)
                     .status,
                 200);
        const Json res =
            alder->get("/api/inpatients/reservations?siteId=" + alderSite, alderAdmin).body;
        // The same query found this referral after scheduling, so its absence now comes from
        // Birch's cancellation.
        QVERIFY2(!find(res["incoming"], referral).is_object(), res.dump().c_str());
        const Json d = alder->get("/api/network/referrals/" + referral, alderAdmin).body;
        // Cancelling does not delete: Alder can still open the referral by its id, and its newest
        // event now names the referring side instead of the destination.
        QCOMPARE(d["status"], Json("CANCELLED"));
        QCOMPARE(d["events"].back()["actorType"], Json("REFERRING_FACILITY"));
    }
};

QTEST_MAIN(TestNetworkTwoOrgs)
#include "test_network_two_orgs.moc"
