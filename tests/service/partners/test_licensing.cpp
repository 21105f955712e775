// Licence monitoring over HTTP as the roles concerned: the counts and rows of four
// practitioners (two current, one without a licence, one whose licence lapsed with a renewal
// waiting), the filters, the licence check, a reminder, and the future bookings of
// practitioners who are no longer eligible, reassigned, left pending or cancelled; offline,
// every route of licensing, contracts and hospitals answers 503.
#include "practitioner_calls.h"

#include <QFile>
#include <QtTest>

using namespace practitioner_calls;

namespace {

// Gives a local calendar date, with negative days in the past: on 2030-01-30, inDays(5) is
// "2030-02-04" and inDays(-3) is "2030-01-27".
std::string inDays(int days) {
    return QDate::currentDate().addDays(days).toString(Qt::ISODate).toStdString();
}

// Gives a UTC date and time ending in "Z", as bookings need a moment where licences need only a
// day.
std::string atInDays(int days) {
    return QDateTime::currentDateTimeUtc().addDays(days).toString(Qt::ISODate).toStdString();
}

} // namespace

// The slots share one service and run in the order declared, each building on the records before
// it. The exact counts in countsAndRows hold only while there are four practitioners, the filters
// need the one it adds, and the offline slot must stay last. A new slot that makes practitioners
// belongs after the filters.
class TestLicensing : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // The first two are sign-in tokens, used to try routes as another role; the other three are
    // practitioner ids.
    QString _site, _doctor, _ann, _ben, _cara;

    Outcome call(const QString& method, const QString& path, const Json& body = nullptr,
                 const QString& token = {}) {
        return practitioner_calls::call(_s, method, path, body, token);
    }
    QString practitioner(const std::string& name, const std::string& email,
                         const std::string& specialty) {
        return practitioner_calls::practitioner(_s, name, email, specialty);
    }
    // An empty expiry makes a credential with no end date. With verify false the credential stays
    // unverified, which is how a renewal still waiting is set up.
    QString credential(const QString& who, const char* type, const std::string& expiry,
                       bool verify = true) {
        return practitioner_calls::credential(_s, who, type, expiry, verify);
    }
    // The actions are posted one by one in the order given, since each starts from the status the
    // one before it left. Replies are not checked here; a refused step shows in the later
    // expectations.
    void move(const QString& who, const QStringList& actions) {
        for (const QString& a : actions)
            call("POST", "/api/network/practitioners/" + who + "/transition",
                 {{"action", a.toStdString()}});
    }
    Json summary(const QString& query = {}) {
        return _s.request("GET", "/api/network/licensing/summary" + query);
    }
    // The test route stores the booking as already ACCEPTED, with whatever practitioner and day it
    // is given. That allows bookings in the past and bookings for practitioners who are not
    // eligible.
    QString booking(const QString& who, const std::string& name, int days,
                    const std::string& patient) {
        const Outcome o = call("POST", "/api/test/network/bookings",
                               {{"firstName", patient},
                                {"lastName", "Nansubuga"},
                                {"scheduledFor", atInDays(days)},
                                {"bookingStatus", "ACCEPTED"},
                                {"practitionerId", who.toStdString()},
                                {"practitionerName", name}});
        return QString::fromStdString(o.body.value("id", ""));
    }
    // List replies come wrapped under "data" by the client.
    Json affected() { return _s.request("GET", "/api/network/affected-appointments")["data"]; }
    bool listedAffected(const QString& id) {
        // The list is held in a variable so that begin() and end() belong to the same reply; two
        // calls to affected() would give iterators into two different ones.
        const Json list = affected();
        return std::any_of(list.begin(), list.end(),
                           [&](const Json& a) { return a["id"] == id.toStdString(); });
    }

private Q_SLOTS:
    void initTestCase() {
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _site = _s.signIn(QStringLiteral("SITE_ADMIN"));
        _doctor = _s.signIn(QStringLiteral("DOCTOR"));
        _ann = practitioner("Dr Ann Ober", "ann@lic.test", "Family medicine");
        _ben = practitioner("Dr Ben Kato", "ben@lic.test", "Cardiology");
        _cara = practitioner("Dr Cara Lule", "cara@lic.test", "Family medicine");
        // Ann current (licence ends in 20 days), Ben current, Cara has only her registration
        // (ending in 5 days).
        credential(_ann, "PROFESSIONAL_REGISTRATION", "");
        // The days are picked to fall on different sides of the windows: 20 is inside 30 and 60
        // but outside 7, Ben's 200 is outside all three, and Cara's 5 is inside all three.
        credential(_ann, "ANNUAL_PRACTISING_LICENCE", inDays(20));
        credential(_ben, "PROFESSIONAL_REGISTRATION", "");
        credential(_ben, "ANNUAL_PRACTISING_LICENCE", inDays(200));
        credential(_cara, "PROFESSIONAL_REGISTRATION", inDays(5));
        // Cara is left out, so only Ann and Ben reach the active status and count as eligible.
        for (const QString& who : {_ann, _ben})
            move(who, {"SUBMIT", "START_REVIEW", "VERIFY", "ACTIVATE"});
    }

    void countsAndRows() {
        const QString dan = practitioner("Dr Dan Were", "dan@lic.test", "Cardiology");
        credential(dan, "PROFESSIONAL_REGISTRATION", "");
        // Dan gets a verified licence that ended three days ago and an unverified one for the
        // coming year. The unverified one must not stand in for the lapsed one: he counts as
        // expired and as waiting for renewal at once.
        credential(dan, "ANNUAL_PRACTISING_LICENCE", inDays(-3));
        credential(dan, "ANNUAL_PRACTISING_LICENCE", inDays(360), false);
        const Json s = summary();
        const Json& cards = s["cards"];
        QCOMPARE(cards["eligible"], 2);   // Ann and Ben
        QCOMPARE(cards["expiring30"], 2); // Ann's licence, Cara's registration
        QCOMPARE(cards["expiring7"], 1);  // Cara's registration
        // The windows overlap, so a credential ending in 5 days counts in all three cards. The
        // 60-day card still has just Ann and Cara, as Dan's new end date is 360 days off.
        QCOMPARE(cards["expiring60"], 2);
        QCOMPARE(cards["expired"], 1);         // Dan's licence
        QCOMPARE(cards["missingRequired"], 1); // Cara's licence
        QCOMPARE(cards["renewalPending"], 1);  // Dan's renewal
        // Four practitioners share two specialties, and each is listed once, in alphabetical
        // order.
        QCOMPARE(s["specialties"], Json::array({"Cardiology", "Family medicine"}));
        // This stays null if no row matches, and the comparisons below then fail.
        Json danLicence;
        for (const Json& r : s["rows"])
            if (r["practitionerId"] == dan.toStdString() &&
                r["credentialType"] == "ANNUAL_PRACTISING_LICENCE")
                danLicence = r;
        // Days remaining go below zero after the end date and are not held at 0.
        QCOMPARE(danLicence["daysRemaining"], -3);
        QCOMPARE(danLicence["state"], "EXPIRED");
        QCOMPARE(danLicence["renewalPending"], true);
        QCOMPARE(danLicence["eligibilityStatus"], "INELIGIBLE");
        QCOMPARE(danLicence["expiryDate"], inDays(-3));
    }

    void filtersTakeTheirValues() {
        struct Case {
            const char* query;
            std::size_t rows;
        };
        // Rows are counted per practitioner and required credential. Family medicine has Ann and
        // Cara with two each, so 4, and 2 once narrowed to the licence. A 30-day window in
        // Cardiology gives 0: Ben's licence has 200 days left, and Dan's has already ended, so it
        // is expired and not expiring. The "+" and "%20" forms must both be read as a space.
        const std::vector<Case> cases = {
            {"?specialty=Family+medicine", 4},
            {"?specialty=Family%20medicine&credentialType=ANNUAL_PRACTISING_LICENCE", 2},
            {"?status=MISSING", 1},
            {"?status=EXPIRED", 1},
            {"?status=RENEWAL_PENDING", 1},
            {"?status=EXPIRING", 2},
            {"?expiryWindow=7", 1},
            {"?expiryWindow=30&specialty=Cardiology", 0},
            {"?specialty=Dentistry", 0},
        };
        for (const auto& c : cases)
            QVERIFY2(summary(QString::fromLatin1(c.query))["rows"].size() == c.rows, c.query);
        // An unknown type, an unknown status, a window that is not offered and one that is not a
        // number are each refused with a message, so a mistyped filter cannot pass for an empty
        // result.
        for (const char* bad :
             {"?credentialType=PASSPORT", "?status=FINE", "?expiryWindow=9", "?expiryWindow=abc"}) {
            const Outcome o = call("GET", QStringLiteral("/api/network/licensing/summary") +
                                              QString::fromLatin1(bad));
            QVERIFY2(o.status == 400 && !o.message.isEmpty(), bad);
        }
        QCOMPARE(call("GET", "/api/network/licensing/summary", nullptr, _doctor).status, 403);
        QCOMPARE(call("GET", "/api/network/licensing/summary", nullptr, _site).status, 200);
    }

    void thePolicyNamesTheRequiredCredentials() {
        const Json p = _s.request("GET", "/api/network/policy");
        QCOMPARE(p["contractRequired"], false);
        // These two requirements are why a practitioner has two rows in the summary, and why Cara,
        // with only a registration, is counted as missing one.
        QCOMPARE(p["requirements"].size(), 2u);
        QCOMPARE(p["requirements"][0]["credentialType"], "PROFESSIONAL_REGISTRATION");
        QCOMPARE(p["requirements"][1]["requiredForBooking"], true);
    }

    void aReminderIsQueued() {
        // Cara has something to be reminded of: a registration ending in 5 days and no licence.
        const Outcome o = call("POST", "/api/network/practitioners/" + _cara + "/notify-licensing",
                               Json::object());
        QCOMPARE(o.status, 200);
        QVERIFY(!o.body.value("message", "").empty());
        QCOMPARE(call("POST", "/api/network/practitioners/nobody/notify-licensing", Json::object())
                     .status,
                 404);
        QCOMPARE(call("POST", "/api/network/practitioners/" + _cara + "/notify-licensing",
                      Json::object(), _doctor)
                     .status,
                 403);
    }

    void bookingsOfIneligiblePractitionersAreResolved() {
        // Ben's only licence lapses: Eve, an active and eligible practitioner, is offered.
        const QString eve = practitioner("Dr Eve Akello", "eve@lic.test", "Cardiology");
        credential(eve, "PROFESSIONAL_REGISTRATION", "");
        credential(eve, "ANNUAL_PRACTISING_LICENCE", inDays(300));
        move(eve, {"SUBMIT", "START_REVIEW", "VERIFY", "ACTIVATE"});
        // Fay is the practitioner whose bookings need resolving: she has a registration but no
        // licence, and is verified without being activated.
        const QString fay = practitioner("Dr Fay Opio", "fay@lic.test", "Cardiology");
        credential(fay, "PROFESSIONAL_REGISTRATION", "");
        move(fay, {"SUBMIT", "START_REVIEW", "VERIFY"});
        // Three future bookings give one for each way of resolving. The other two must stay off
        // the list, one because its time has passed and one because Eve is eligible.
        const QString toMove = booking(fay, "Dr Fay Opio", 2, "Grace");
        const QString toCancel = booking(fay, "Dr Fay Opio", 3, "Hope");
        const QString toLeave = booking(fay, "Dr Fay Opio", 4, "Ivy");
        const QString past = booking(fay, "Dr Fay Opio", -1, "June");
        const QString fine = booking(eve, "Dr Eve Akello", 2, "Kate");
        QVERIFY(listedAffected(toMove) && listedAffected(toCancel) && listedAffected(toLeave));
        QVERIFY(!listedAffected(past) && !listedAffected(fine));
        // Grace's booking is the soonest of the three, two days ahead, and is expected at the head
        // of the list.
        const Json first = affected()[0];
        QCOMPARE(first["patientName"], "Grace Nansubuga");
        QCOMPARE(first["practitionerName"], "Dr Fay Opio");
        QVERIFY(!first["reasons"].empty());

        const Json options = _s.request("GET", "/api/network/reassign-options")["data"];
        QVERIFY(std::any_of(options.begin(), options.end(),
                            [&](const Json& o) { return o["id"] == eve.toStdString(); }));
        // Fay must not be offered, or a booking could be moved from one ineligible practitioner to
        // another.
        QVERIFY(std::none_of(options.begin(), options.end(),
                             [&](const Json& o) { return o["id"] == fay.toStdString(); }));

        const QString resolve = "/api/network/affected-appointments/" + toMove + "/resolve";
        struct Refusal {
            Json body;
            int status;
        };
        // In order: no action, an unknown action, a reassignment without a target, one to an
        // ineligible practitioner, and one whose target is a number instead of a text id.
        const std::vector<Refusal> refusals = {
            {Json::object(), 400},
            {{{"action", "POSTPONE"}}, 400},
            {{{"action", "REASSIGN"}}, 400},
            {{{"action", "REASSIGN"}, {"newProviderId", fay.toStdString()}}, 400},
            {{{"action", "REASSIGN"}, {"newProviderId", 7}}, 400},
        };
        for (const auto& r : refusals) {
            const Outcome o = call("POST", resolve, r.body);
            QVERIFY2(o.status == r.status && !o.message.isEmpty(), r.body.dump().c_str());
        }
        // After all the refusals the booking is still waiting, so a refused request has not
        // resolved it.
        QVERIFY(listedAffected(toMove));
        QCOMPARE(call("POST", "/api/network/affected-appointments/nothing/resolve",
                      {{"action", "CANCEL"}})
                     .status,
                 404);
        // This booking exists but needs no decision, so it gets a code of its own, unlike the
        // unknown id above, which gives 404.
        QCOMPARE(call("POST", "/api/network/affected-appointments/" + fine + "/resolve",
                      {{"action", "CANCEL"}})
                     .code,
                 "NOT_AFFECTED");

        const Outcome moved =
            call("POST", resolve, {{"action", "REASSIGN"}, {"newProviderId", eve.toStdString()}});
        // Id and name must change together, since the booking carries both, while its ACCEPTED
        // status is kept.
        QCOMPARE(moved.body["practitionerId"], eve.toStdString());
        QCOMPARE(moved.body["practitionerName"], "Dr Eve Akello");
        QCOMPARE(moved.body["bookingStatus"], "ACCEPTED");
        const Outcome cancelled =
            call("POST", "/api/network/affected-appointments/" + toCancel + "/resolve",
                 {{"action", "CANCEL"}});
        QCOMPARE(cancelled.body["bookingStatus"], "CANCELLED");
        // Leaving a booking pending changes neither its status nor its practitioner, yet it still
        // counts as a decision: the next check expects it off the list.
        QCOMPARE(call("POST", "/api/network/affected-appointments/" + toLeave + "/resolve",
                      {{"action", "LEAVE_PENDING"}})
                     .body["bookingStatus"],
                 "ACCEPTED");
        QVERIFY(!listedAffected(toMove) && !listedAffected(toCancel) && !listedAffected(toLeave));
        // The booking now belongs to Eve, so a second decision on it is refused instead of
        // cancelling it.
        QCOMPARE(call("POST", resolve, {{"action", "CANCEL"}}).code, "NOT_AFFECTED");
    }

    void theCheckExpiresLapsedPractitioners() {
        const QString gil = practitioner("Dr Gil Mugabe", "gil@lic.test", "Surgery");
        credential(gil, "PROFESSIONAL_REGISTRATION", "");
        // The licence ends tomorrow, so Gil can be activated and the first check has nothing to
        // expire.
        credential(gil, "ANNUAL_PRACTISING_LICENCE", inDays(1));
        move(gil, {"SUBMIT", "START_REVIEW", "VERIFY", "ACTIVATE"});
        QCOMPARE(call("POST", "/api/network/licensing/run-check", Json::object(), _doctor).status,
                 403);
        Json r = _s.request("POST", "/api/network/licensing/run-check", Json::object());
        // Dan's licence has lapsed and Fay has none, but neither was ever activated, so the check
        // does not count them as expired.
        QCOMPARE(r["expired"], 0);
        // Only a lower bound is asked for, because earlier slots add practitioners too.
        QVERIFY(r["checked"].get<int>() >= 3);
        QCOMPARE(summary()["lastCheckAt"], r["lastCheckAt"]);
        // Time passes (a test route moves the licence's end): the check expires Gil.
        const Json creds = _s.request("GET", "/api/network/practitioners/" + gil)["credentials"];
        // Every credential is posted back, but only the licence gets a new date, moving from
        // tomorrow to yesterday. The registration is sent its own expiryDate, so the licence alone
        // causes what follows.
        for (const Json& c : creds)
            call("POST",
                 "/api/test/network/credentials/" + QString::fromStdString(c.value("id", "")) +
                     "/expiry",
                 {{"expiryDate", c["credentialType"] == "ANNUAL_PRACTISING_LICENCE"
                                     ? Json(inDays(-1))
                                     : c["expiryDate"]}});
        r = _s.request("POST", "/api/network/licensing/run-check", Json::object());
        QCOMPARE(r["expired"], 1);
        const Json after = _s.request("GET", "/api/network/practitioners/" + gil);
        QCOMPARE(after["networkStatus"], "EXPIRED");
        // The check records its change as the latest entry of the practitioner's history, under an
        // action of its own.
        QCOMPARE(after["statusHistory"].back()["action"], "LICENCE_CHECK");
        // Gil is already EXPIRED, so running the check again must not count him a second time.
        QCOMPARE(_s.request("POST", "/api/network/licensing/run-check", Json::object())["expired"],
                 0);
    }

    // Last: the central system goes offline for the rest of the suite.
    void everyRouteNeedsTheCentralSystem() {
        // The setting is written while the service is running, with no restart, and replaces
        // whatever the file held. It has to be closed before the requests, so that the text is on
        // disk when the service reads it.
        QFile setting(_s.serviceDataDir() + "/central.json");
        QVERIFY(setting.open(QIODevice::WriteOnly | QIODevice::Truncate));
        setting.write("{\"offline\": true}");
        setting.close();
        // The id "any" matches no record, yet the answer must be 503 and not 404: being offline is
        // reported before any record is looked up.
        for (const char* path :
             {"/api/network/licensing/summary", "/api/network/policy",
              "/api/network/affected-appointments", "/api/network/reassign-options",
              "/api/network/contracts", "/api/network/institutions/any/overview"}) {
            const Outcome o = call("GET", path);
            QVERIFY2(o.status == 503 && o.code == QStringLiteral("NEEDS_INTERNET"), path);
        }
        for (const char* path :
             {"/api/network/licensing/run-check", "/api/network/contracts/any/send",
              "/api/network/affected-appointments/any/resolve"}) {
            // All three routes get the same body. It is a valid decision for the resolve route, so
            // a 400 for a missing action cannot hide the 503.
            const Outcome o = call("POST", path, {{"action", "CANCEL"}});
            QVERIFY2(o.status == 503 && o.code == QStringLiteral("NEEDS_INTERNET"), path);
        }
    }
};

QTEST_GUILESS_MAIN(TestLicensing)
#include "test_licensing.moc"
