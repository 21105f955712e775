// Two organisations on two local services sharing one central system, as network bookings see
// them: a booking for Alder shows on Alder's list only and Birch's service answers 404 for it;
// Alder pauses its participation and a new booking for Alder is refused while one for Birch is
// taken; Alder checks a patient in and the booking the central system keeps carries the visit.
#include "signin_harness.h"

#include <QDateTime>
#include <QtTest>

using namespace signin;

class TestNetworkBookingsTwoOrgs : public QObject {
    Q_OBJECT

    QTemporaryDir shared;
    std::unique_ptr<Service> alder, birch;
    std::string alderAdmin, birchAdmin;

    std::unique_ptr<Service> clinicService(const QString& name, const QString& email) {
        return std::make_unique<Service>(QStringList{
            "VELMORA_CENTRAL_DIR=" + shared.path() + "/central", "VELMORA_ADMIN_EMAIL=" + email,
            "VELMORA_CLINIC_NAME=" + name, "VELMORA_SERVICE_TEST_ROUTES=1"});
    }
    static Json inHours(int hours) {
        return QDateTime::currentDateTimeUtc()
            .addSecs(hours * 3600)
            .toString(Qt::ISODateWithMs)
            .toStdString();
    }
    static bool lists(const Json& reply, const std::string& id) {
        for (const auto& b : reply["bookings"])
            if (b.value("id", "") == id)
                return true;
        return false;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(shared.isValid());
        alder = clinicService("Alder Clinic", "admin@alder.example");
        birch = clinicService("Birch Clinic", "admin@birch.example");
        const FirstAdmin a = startAsFirstAdmin(*alder);
        QVERIFY2(!a.token.empty(), alder->errors().constData());
        const FirstAdmin b = startAsFirstAdmin(*birch);
        QVERIFY2(!b.token.empty(), birch->errors().constData());
        alderAdmin = a.token;
        birchAdmin = b.token;
        for (auto* s : {alder.get(), birch.get()}) {
            const std::string& token = s == alder.get() ? alderAdmin : birchAdmin;
            QCOMPARE(s->call("PUT", "/api/network/flag", Json{{"enabled", true}}, token).status,
                     200);
            QCOMPARE(s->call("PUT", "/api/network-bookings/participation",
                             Json{{"status", "ACCEPTED"}}, token)
                         .status,
                     200);
        }
    }

    void eachSeesItsOwnAndPausingStopsOnlyItsOwn() {
        Reply made = alder->post("/api/test/network/bookings",
                                 {{"scheduledFor", inHours(4)},
                                  {"firstName", "Nia"},
                                  {"lastName", "Bell"},
                                  {"bookingStatus", "ACCEPTED"}},
                                 alderAdmin);
        QCOMPARE(made.status, 201);
        const std::string id = made.text("id");
        QVERIFY(lists(alder->get("/api/network-bookings", alderAdmin).body, id));
        QVERIFY(!lists(birch->get("/api/network-bookings", birchAdmin).body, id));
        QCOMPARE(birch->get("/api/network-bookings/" + id, birchAdmin).status, 404);
        QCOMPARE(birch->post("/api/network-bookings/" + id + "/accept", Json::object(), birchAdmin)
                     .status,
                 404);

        QCOMPARE(alder
                     ->call("PUT", "/api/network-bookings/participation",
                            Json{{"status", "SUSPENDED"}}, alderAdmin)
                     .status,
                 200);
        const Reply refused =
            alder->post("/api/test/network/bookings",
                        {{"scheduledFor", inHours(6)}, {"firstName", "Late"}}, alderAdmin);
        QCOMPARE(refused.status, 409);
        QCOMPARE(birch
                     ->post("/api/test/network/bookings",
                            {{"scheduledFor", inHours(6)}, {"firstName", "Taken"}}, birchAdmin)
                     .status,
                 201);
        QCOMPARE(birch->get("/api/network-bookings/participation", birchAdmin).body["status"],
                 Json("ACCEPTED"));

        // The booking made before the pause is still worked on: checked in, its visit kept
        // centrally where the other service reads nothing of it.
        Reply in = alder->post("/api/network-bookings/" + id + "/check-in", {{"emergency", true}},
                               alderAdmin);
        QCOMPARE(in.status, 200);
        const std::string visit = in.text("visitId");
        QVERIFY(!visit.empty());
        QCOMPARE(alder->get("/api/network-bookings/" + id, alderAdmin).body["visitId"],
                 Json(visit));
        QCOMPARE(alder->get("/api/visits/" + visit, alderAdmin).body["networkBookingId"], Json(id));
        QCOMPARE(birch->get("/api/visits/" + visit, birchAdmin).status, 404);
    }
};

QTEST_MAIN(TestNetworkBookingsTwoOrgs)
#include "test_network_bookings_two_orgs.moc"
