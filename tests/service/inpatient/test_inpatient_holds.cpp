// Beds held for accepted transfers in the real service: the refusals of a hold, arrival as an
// admission into the held bed, release with a reason and expiry with a moved clock.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QtTest>

// Places holds on beds for accepted referrals and follows them to their three ends: arrival,
// release and expiry. Referrals are seeded through a test route, while the beds and holds use the
// ordinary ones. After a step the bed is read again from the service, because the JSON kept from
// its creation does not change. The refusals run first and must leave no hold behind, since the
// next slot counts the active ones exactly.
class TestInpatientHolds : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // The shared ward. Its rate of 30000 is what the admission made on arrival must carry.
    Json _ward;

    // Lets refusals be compared as plain numbers: the exception's status, or 200 when nothing was
    // thrown.
    int status(const QString& method, const QString& path, const Json& body,
               QString* message = nullptr) {
        try {
            _s.request(method, path, body);
        } catch (const ApiException& e) {
            if (message)
                *message = e.message;
            return e.status;
        }
        return 200;
    }
    static QString id(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }
    Json bed(const std::string& number) {
        return _s.request("POST", "/api/beds", {{"wardId", _ward["id"]}, {"bedNumber", number}});
    }
    // Seeds a referral that is already ACCEPTED, so a hold can be tried at once. The consent flag
    // becomes accessValid; false leads to the consent refusal.
    Json referral(const std::string& ref, bool consent) {
        return _s.request("POST", "/api/test/inpatient/referrals",
                          {{"reference", ref},
                           {"status", "ACCEPTED"},
                           {"urgency", "URGENT"},
                           {"patientName", "Transferred " + ref},
                           {"accessValid", consent},
                           {"siteId", _s.siteId.toStdString()}});
    }
    // Finds the bed by id in a new listing of the ward. If it is absent the result is null, whose
    // status equals no text, so the caller's comparison fails.
    Json bedNow(const Json& b) {
        // Kept in a variable because the loop refers into it; a temporary could be gone before the
        // first pass.
        const Json all = _s.request("GET", "/api/wards/" + id(_ward) + "/beds");
        for (const auto& x : all["data"])
            if (x["id"] == b["id"])
                return x;
        return nullptr;
    }
    Json lists() { return _s.request("GET", "/api/inpatients/reservations?siteId=" + _s.siteId); }

private Q_SLOTS:
    void initTestCase() {
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _ward = _s.request(
            "POST", "/api/wards",
            {{"name", "Holds"}, {"dailyRate", 30000}, {"siteId", _s.siteId.toStdString()}});
    }

    // The first column picks which part of the request is bad, and "ok" leaves only the hours to
    // blame. Empty hours mean that the field is left out, which is not the same as sending 0.
    void holdsAreRefused_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("hours");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("zero hours") << "ok"
                                    << "0" << 400 << "Hold a bed for at least one hour.";
        QTest::newRow("negative hours") << "ok"
                                        << "-3" << 400 << "Hold a bed for at least one hour.";
        QTest::newRow("no consent")
            << "consent"
            << "" << 409 << "The patient's consent for this referral is no longer valid.";
        QTest::newRow("bed in maintenance") << "maintenance"
                                            << "" << 409 << "Bed H-M is not available.";
    }
    void holdsAreRefused() {
        QFETCH(QString, which);
        QFETCH(QString, hours);
        QFETCH(int, code);
        QFETCH(QString, message);
        // Static, so referrals and beds are made once and shared by the rows, instead of repeating
        // the same references and bed numbers.
        static const Json ok = referral("R-OK", true), none = referral("R-NO", false);
        // The bed is created first and then moved to MAINTENANCE. The returned JSON still shows
        // the state before that change, but only its id is used.
        static const Json free = bed("H-F"), broken = [this] {
            Json b = bed("H-M");
            _s.request("PATCH", "/api/beds/" + id(b), {{"status", "MAINTENANCE"}});
            return b;
        }();
        Json body = {{"referralId", which == "consent" ? none["id"] : ok["id"]},
                     {"bedId", which == "maintenance" ? broken["id"] : free["id"]},
                     {"siteId", _s.siteId.toStdString()}};
        if (!hours.isEmpty())
            body["holdHours"] = hours.toInt();
        QString got;
        QCOMPARE(status("POST", "/api/inpatients/reservations", body, &got), code);
        QCOMPARE(got, message);
        // A refused hold must leave the bed free; one marked as reserved before the refusal would
        // show up here.
        QCOMPARE(bedNow(free)["status"], "AVAILABLE");
    }

    // Three holds, one for each ending: h1 arrives, h2 is released and h3 runs out. They are all
    // made first, so that the active list can be counted before any of them ends.
    void arrivalReleaseAndExpiry() {
        const Json a = referral("R-A", true), b = referral("R-B", true), c = referral("R-C", true);
        const Json b1 = bed("H-1"), b2 = bed("H-2"), b3 = bed("H-3");
        // Sent without holdHours, so the length is left to the service.
        const Json h1 = _s.request(
            "POST", "/api/inpatients/reservations",
            {{"referralId", a["id"]}, {"bedId", b1["id"]}, {"siteId", _s.siteId.toStdString()}});
        QCOMPARE(bedNow(b1)["status"], "RESERVED");
        // The second bed is free, so the refusal comes from the referral, which may have only one
        // hold at a time. The bed is then used for h2.
        QCOMPARE(status("POST", "/api/inpatients/reservations",
                        {{"referralId", a["id"]}, {"bedId", b2["id"]}}),
                 409);
        // A held bed keeps its status against an edit.
        QCOMPARE(status("PATCH", "/api/beds/" + id(b1), {{"status", "AVAILABLE"}}), 409);
        const Json h2 =
            _s.request("POST", "/api/inpatients/reservations",
                       {{"referralId", b["id"]}, {"bedId", b2["id"]}, {"holdHours", 12}});
        const Json h3 =
            _s.request("POST", "/api/inpatients/reservations",
                       {{"referralId", c["id"]}, {"bedId", b3["id"]}, {"holdHours", 48}});
        Json l = lists();
        QCOMPARE(l["active"].size(), 3u);
        for (const auto& r : l["incoming"])
            QVERIFY(r["reference"] != "R-A");

        const Json p =
            _s.request("POST", "/api/patients", {{"firstName", "Arrived"}, {"lastName", "Here"}});
        // Only the patient is sent. The bed comes from the hold and the daily rate from the bed's
        // ward.
        const Json adm = _s.request("POST", "/api/inpatients/reservations/" + id(h1) + "/arrive",
                                    {{"patientId", p["id"]}});
        QCOMPARE(adm["bedId"], b1["id"]);
        QCOMPARE(adm["dailyRate"], 30000.0);
        QCOMPARE(bedNow(b1)["status"], "OCCUPIED");
        // The hold was used up by the first arrival and cannot admit the patient twice.
        QCOMPARE(status("POST", "/api/inpatients/reservations/" + id(h1) + "/arrive",
                        {{"patientId", p["id"]}}),
                 409);

        // A blank reason is refused and the hold stays in force, which lets the proper release
        // below succeed.
        QCOMPARE(status("POST", "/api/inpatients/reservations/" + id(h2) + "/release",
                        {{"reason", "  "}}),
                 400);
        _s.request("POST", "/api/inpatients/reservations/" + id(h2) + "/release",
                   {{"reason", "Went elsewhere"}});
        QCOMPARE(bedNow(b2)["status"], "AVAILABLE");

        // Thirteen hours on: only the 48-hour hold is still in force.
        QCOMPARE(_s.request("POST", "/api/test/inpatient/clock", {{"advanceHours", 13}})["ended"],
                 0);
        // 49 hours is past the 48 of h3, the one hold still open, so exactly one ends.
        QCOMPARE(_s.request("POST", "/api/test/inpatient/clock", {{"advanceHours", 49}})["ended"],
                 1);
        _s.request("POST", "/api/test/inpatient/clock", {{"advanceHours", 0}});
        // Expiry alone frees the bed, with no release request.
        QCOMPARE(bedNow(b3)["status"], "AVAILABLE");
        l = lists();
        QCOMPARE(l["active"].size(), 0u);
        // Reference and status are joined, as in "R-B:RELEASED", so each check ties an ending to
        // its own referral whatever the order of the list.
        QStringList ended;
        for (const auto& r : l["recent"])
            ended << QString::fromStdString(r["reference"].get<std::string>() + ":" +
                                            r["status"].get<std::string>());
        QVERIFY(ended.contains("R-A:CONVERTED"));
        QVERIFY(ended.contains("R-B:RELEASED"));
        QVERIFY(ended.contains("R-C:EXPIRED"));
    }
};

// A main without a GUI is enough, as the slots only exchange requests and replies.
QTEST_GUILESS_MAIN(TestInpatientHolds)
#include "test_inpatient_holds.moc"
