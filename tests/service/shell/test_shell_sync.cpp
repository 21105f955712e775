// Online synchronisation as the sync bar and the sync page see it: records waiting, a run,
// a conflict with the online copy, booking requests from the website, sharing choices.
#include "signin_harness.h"

#include <QtTest>

using namespace signin;

// Drives the desktop sync routes over HTTP-style calls and checks the replies, with writeSeed
// planting what the online side holds before a run picks it up. The slots share one service, one
// administrator token and one patient, and Qt Test runs them in the order they are declared, so
// each builds on the state the earlier ones left. The patient made while testing the sharing
// choices is the record the first run sends and the one the conflict rows then edit. The slot that
// marks the computer as revoked comes last, because nothing afterwards restores it.
class TestShellSync : public QObject {
    Q_OBJECT

    Service service;
    std::string admin;
    std::string siteId;
    std::string org;
    // Stays empty until sharingChoices has created the patient; the conflict rows build their seed
    // and their paths from it.
    std::string patientId;

    // Asks the service again on each call, so a check made after a change sees the new state. A
    // slot that needs several values from one moment keeps the reply in a local instead.
    Json syncStatus() { return service.get("/api/desktop/sync/status", admin).body; }

private Q_SLOTS:
    // When a check fails here, Qt Test runs none of the other slots, so they may take the token,
    // site and organisation as set.
    void initTestCase() {
        const FirstAdmin first = startAsFirstAdmin(service);
        QVERIFY(!first.token.empty());
        admin = first.token;
        siteId = first.siteId;
        org = organizationOf(service);
    }

    // Holds only ahead of the other slots: a null lastSyncAt needs a service that has not run a
    // sync, and a pending count of 0 needs one with no unsent patient.
    void pageStatusBeforeAnyRun() {
        const Json s = syncStatus();
        QCOMPARE(s["linked"], true);
        QCOMPARE(s["online"], true);
        QCOMPARE(s["needsSignIn"], false);
        QCOMPARE(s["email"], "admin@clinic.local");
        QVERIFY(s["lastSyncAt"].is_null());
        QCOMPARE(s["pending"], 0);
        QCOMPARE(s["settings"].size(), 3u);
        // The patients kind has to come first in the list, since sharingChoices reads its change
        // back through index 0 as well.
        QCOMPARE(s["settings"][0]["entity"], "patients");
        QCOMPARE(s["settings"][0]["enabled"], true);
        QCOMPARE(s["settings"][0]["includeSensitive"], false);
    }

    void sharingChoices() {
        Reply on = service.call("PUT", "/api/desktop/sync/settings/patients",
                                Json{{"enabled", true}, {"includeSensitive", true}}, admin);
        QCOMPARE(on.status, 200);
        QCOMPARE(syncStatus()["settings"][0]["includeSensitive"], true);
        // The %20 stands for a space, so this name fails on its form and gives 400. A well-formed
        // name that is not on the list, such as sites below, gives 404 instead.
        QCOMPARE(service
                     .call("PUT", "/api/desktop/sync/settings/Bad%20Name", Json{{"enabled", true}},
                           admin)
                     .status,
                 400);
        // An empty body is an error, not a request to leave the settings as they are.
        QCOMPARE(service.call("PUT", "/api/desktop/sync/settings/patients", Json::object(), admin)
                     .status,
                 400);
        // Only the kinds the status lists can change: another word would share a whole
        // collection online.
        QCOMPARE(service
                     .call("PUT", "/api/desktop/sync/settings/sites",
                           Json{{"enabled", true}, {"includeSensitive", false}}, admin)
                     .status,
                 404);
        // The refused names must not have left a fourth setting behind.
        QCOMPARE(syncStatus()["settings"].size(), 3u);
        // A new patient waits to be sent.
        patientId =
            service.post("/api/patients", {{"firstName", "Ann"}, {"lastName", "Ade"}}, admin)
                .text("id");
        QVERIFY(!patientId.empty());
        // The count shows up as soon as the patient is saved, before any run. The general status
        // route, asked here without a token, must give the same number.
        QCOMPARE(syncStatus()["pending"], 1);
        QCOMPARE(service.get("/api/desktop/status").body["sync"]["pending"], 1);
    }

    // The one record sent is the patient from sharingChoices, so this slot fails if that one did
    // not get as far as creating it.
    void runSendsWhatWaits() {
        Reply run = service.call("POST", "/api/desktop/sync/run", std::nullopt, admin);
        QCOMPARE(run.status, 200);
        QCOMPARE(run.body["ok"], true);
        QCOMPARE(run.body["sent"], 1);
        QCOMPARE(run.body["conflicts"], 0);
        QCOMPARE(run.body["bookings"], 0);
        const Json s = syncStatus();
        QCOMPARE(s["pending"], 0);
        QVERIFY(s["lastSyncAt"].is_string());
        Reply queue = service.get("/api/desktop/sync/queue", admin);
        // A lower bound, so a run may log further entries without breaking the test; one sent
        // record already goes with at least two.
        QVERIFY(queue.body["log"].size() >= 2);
        QCOMPARE(queue.body["log"][0]["outcome"], "OK");
        QVERIFY(queue.body["log"][0].contains("direction"));
        QVERIFY(queue.body["log"][0].contains("at"));
    }

    // Both rows run on the same patient, one after the other. The digit ending each expected name
    // must agree with the round worked out in the test body.
    void conflictWithTheOnlineCopy_data() {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("nameAfter");
        QTest::newRow("keep this computer's") << "KEEP_LOCAL"
                                              << "Changed here 1";
        QTest::newRow("accept the online one") << "ACCEPTED_ONLINE"
                                               << "Changed online 2";
    }

    // Row one has "Changed online 1" against "Changed here 1" and keeps the local name; row two
    // has "Changed online 2" against "Changed here 2" and takes the online name.
    void conflictWithTheOnlineCopy() {
        QFETCH(QString, choice);
        QFETCH(QString, nameAfter);
        // Gives each row its own names, so the second row cannot pass on a value left over from
        // the first.
        const std::string round = choice == "KEEP_LOCAL" ? "1" : "2";
        // The online copy carries the same organisation, entity and id as the local patient. It is
        // planted before the run, so that the run meets both changes at once.
        service.writeSeed({{"records",
                            {{{"organizationId", org},
                              {"entity", "patients"},
                              {"id", patientId},
                              {"body",
                               {{"id", patientId},
                                {"firstName", "Changed online " + round},
                                {"lastName", "Ade"}}}}}}});
        QCOMPARE(service
                     .call("PATCH", "/api/patients/" + patientId,
                           Json{{"firstName", "Changed here " + round}}, admin)
                     .status,
                 200);
        Reply run = service.call("POST", "/api/desktop/sync/run", std::nullopt, admin);
        QCOMPARE(run.body["conflicts"], 1);
        QCOMPARE(syncStatus()["conflictsOpen"], 1);
        QCOMPARE(service.get("/api/desktop/status").body["sync"]["conflictsOpen"], 1);

        Reply list = service.get("/api/desktop/sync/conflicts", admin);
        const Json c = list.body["conflicts"][0];
        QCOMPARE(c["status"], "OPEN");
        QCOMPARE(c["entity"], "patients");
        QCOMPARE(c["entityId"], patientId);
        QCOMPARE(c["local"]["firstName"], "Changed here " + round);
        QCOMPARE(c["remote"]["firstName"], "Changed online " + round);

        // The conflict id is a JSON number, so it is turned into text for the path.
        const std::string path =
            "/api/desktop/sync/conflicts/" + std::to_string(c["id"].get<long long>()) + "/resolve";
        // An unknown word and a value of the wrong type both give 400 and leave the conflict open,
        // which is why the valid choice after them still succeeds.
        QCOMPARE(service.post(path, {{"choice", "EITHER"}}, admin).status, 400);
        QCOMPARE(service.post(path, {{"choice", 1}}, admin).status, 400);
        QCOMPARE(service.post(path, {{"choice", choice.toStdString()}}, admin).status, 200);
        // A settled conflict can no longer be resolved: repeating even the same choice gives 404,
        // so a caller cannot treat the request as repeatable.
        QCOMPARE(service.post(path, {{"choice", choice.toStdString()}}, admin).status, 404);
        QCOMPARE(syncStatus()["conflictsOpen"], 0);
        // Nothing waits after either choice, even when the local copy was kept and no further run
        // has taken place.
        QCOMPARE(syncStatus()["pending"], 0);
        QCOMPARE(service.get("/api/patients/" + patientId, admin).body["firstName"],
                 nameAfter.toStdString());
    }

    // Works on a patient of its own, so the outcome does not hang on which copy won in the slot
    // before.
    void conflictsFollowTheSections() {
        Reply p = service.post("/api/patients", {{"firstName", "Joy"}, {"lastName", "Ade"}}, admin);
        QCOMPARE(p.status, 201);
        const std::string id = p.text("id");
        // The patient has to be sent once before the two copies can drift apart. A count of
        // exactly 1 also shows that the earlier slot left nothing waiting.
        QCOMPARE(service.call("POST", "/api/desktop/sync/run", std::nullopt, admin).body["sent"],
                 1);
        service.writeSeed(
            {{"records",
              {{{"organizationId", org},
                {"entity", "patients"},
                {"id", id},
                {"body", {{"id", id}, {"firstName", "Online"}, {"lastName", "Ade"}}}}}}});
        QCOMPARE(
            service.call("PATCH", "/api/patients/" + id, Json{{"firstName", "Here"}}, admin).status,
            200);
        QCOMPARE(
            service.call("POST", "/api/desktop/sync/run", std::nullopt, admin).body["conflicts"],
            1);
        // Filters on kind and state because the list also holds settled conflicts, such as those
        // of the two earlier rows.
        auto patientConflicts = [&](const std::string& token) {
            Json found = Json::array();
            const Reply all = service.get("/api/desktop/sync/conflicts", token);
            for (const Json& c : all.body["conflicts"])
                if (c["entity"] == "patients" && c["status"] == "OPEN")
                    found.push_back(c);
            return found;
        };
        const Json open = patientConflicts(admin);
        qWarning("%s", service.get("/api/desktop/sync/conflicts", admin).body.dump().c_str());
        QCOMPARE(open.size(), 1u);
        const std::string path = "/api/desktop/sync/conflicts/" +
                                 std::to_string(open[0]["id"].get<long long>()) + "/resolve";

        // A role without the patients section neither sees nor settles it; one with it does.
        const std::string guest =
            signInStaff(service, admin, siteId, "guest@clinic.local", "GUEST");
        const std::string desk =
            signInStaff(service, admin, siteId, "desk@clinic.local", "RECEPTION");
        QCOMPARE(patientConflicts(guest).size(), 0u);
        // The guest gets the same 404 as for a settled conflict, not a 403.
        QCOMPARE(service.post(path, {{"choice", "ACCEPTED_ONLINE"}}, guest).status, 404);
        // The guest's refused attempt must not have touched the record, so the local name still
        // stands.
        QCOMPARE(service.get("/api/patients/" + id, admin).body["firstName"], "Here");
        QCOMPARE(patientConflicts(desk).size(), 1u);
        QCOMPARE(service.post(path, {{"choice", "ACCEPTED_ONLINE"}}, desk).status, 200);
        // Accepting the online copy overwrites the local patient at once, without another run.
        QCOMPARE(service.get("/api/patients/" + id, admin).body["firstName"], "Online");
        // Conflicts of kinds outside any section are the administrators' alone.
        const Reply seen = service.get("/api/desktop/sync/conflicts", desk);
        // Without this check an empty list would let the loop below pass with nothing compared.
        // The conflicts made so far are settled by now, so the list keeps settled ones too.
        QVERIFY(!seen.body["conflicts"].empty());
        for (const Json& c : seen.body["conflicts"])
            QCOMPARE(c["entity"], "patients");
    }

    // A booking planted online arrives with a run as NEW and turns to SEEN once acknowledged.
    void bookingRequestsFromTheWebsite() {
        service.writeSeed({{"bookings",
                            {{{"organizationId", org},
                              {"id", "web-77"},
                              {"payload",
                               {{"patientName", "Joy Ade"},
                                {"scheduledFor", "2030-01-02 10:00"},
                                {"reason", "Check-up"}}}}}}});
        Reply run = service.call("POST", "/api/desktop/sync/run", std::nullopt, admin);
        QCOMPARE(run.body["bookings"], 1);
        Reply list = service.get("/api/desktop/sync/bookings", admin);
        QCOMPARE(list.body["bookings"].size(), 1u);
        QCOMPARE(list.body["bookings"][0]["status"], "NEW");
        // The online id is kept as cloudAppointmentId, and it is also the key in the acknowledge
        // path.
        QCOMPARE(list.body["bookings"][0]["cloudAppointmentId"], "web-77");
        QCOMPARE(list.body["bookings"][0]["payload"]["patientName"], "Joy Ade");
        QCOMPARE(
            service
                .call("POST", "/api/desktop/sync/bookings/web-77/acknowledge", std::nullopt, admin)
                .status,
            200);
        QCOMPARE(service.get("/api/desktop/sync/bookings", admin).body["bookings"][0]["status"],
                 "SEEN");
        // The seeded booking was not taken away by the test, yet a second run does not count it
        // again.
        QCOMPARE(
            service.call("POST", "/api/desktop/sync/run", std::nullopt, admin).body["bookings"], 0);
        QCOMPARE(
            service.call("POST", "/api/desktop/sync/bookings/nope/acknowledge", std::nullopt, admin)
                .status,
            404);
    }

    void runNeedsTheInternet() {
        service.setCentralOffline(true);
        Reply run = service.call("POST", "/api/desktop/sync/run", std::nullopt, admin);
        QCOMPARE(run.status, 503);
        QCOMPARE(run.code(), std::string("NEEDS_INTERNET"));
        // The status route still answers while offline; only a run is refused.
        QCOMPARE(syncStatus()["online"], false);
        // Put back for the next slot, which expects its run to be answered with 200.
        service.setCentralOffline(false);
    }

    void removedComputerSendsNothing() {
        service.writeSeed({{"devices", {{{"organizationId", org}, {"status", "REVOKED"}}}}});
        Reply run = service.call("POST", "/api/desktop/sync/run", std::nullopt, admin);
        // The refusal comes inside a 200 reply, unlike the 503 when offline, so a caller must read
        // ok and the message rather than the status alone.
        QCOMPARE(run.status, 200);
        QCOMPARE(run.body["ok"], false);
        QVERIFY(!run.message().empty());
        QCOMPARE(service.get("/api/desktop/status").body["sync"]["deviceStatus"], "REVOKED");
    }
};

QTEST_GUILESS_MAIN(TestShellSync)
#include "test_shell_sync.moc"
