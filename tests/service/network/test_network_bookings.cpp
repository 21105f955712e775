// Network bookings at the front desk: the list and its filters, participation by its two
// roles, each step once and in order, patient matching among look-alikes, and check-in opening
// exactly one visit, also when two computers press at once.
#include "api/api_base.h"
#include "service_session.h"

#include <httplib.h>

#include <QDateTime>
#include <QFile>
#include <QtTest>

#include <future>
#include <set>

namespace {
// The status is only overwritten when a request is refused, so 200 here means "not refused",
// whatever success code the service sent.
struct Outcome {
    int status = 200;
    QString message, code;
    Json body;
};

// A time relative to now, as UTC text with milliseconds. Negative hours lie in the past and
// fractions work: -2 is two hours ago, 0.5 is 1800 seconds ahead.
std::string inHours(double hours) {
    return QDateTime::currentDateTimeUtc()
        .addSecs(static_cast<qint64>(hours * 3600))
        .toString(Qt::ISODateWithMs)
        .toStdString();
}
} // namespace

// Walks bookings through the desk's routes on one running service, with several roles signed in.
// The slots share its data and run in declaration order: the first counts exactly the four
// bookings made in initTestCase, and later ones add their own under new names in _b. Steps that
// must succeed use _s.request or booking(), which throw on a refusal; steps whose refusal is the
// point use call(), which turns it into values to compare. The offline slot stays last because it
// leaves its setting in place.
class TestNetworkBookings : public QObject {
    Q_OBJECT

    ServiceSession _s;
    QString _reception, _site, _doctor;
    std::map<std::string, QString> _b;     // bookings by the fixture's name
    std::map<std::string, std::string> _p; // patients by the fixture's name

    // Only ApiException becomes an Outcome; another exception leaves the slot. A refused call
    // keeps a null body, so check the status before reading fields from it.
    Outcome call(const QString& method, const QString& path, const Json& body = nullptr,
                 QString token = {}) {
        Outcome o;
        try {
            o.body = _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            o.status = e.status;
            o.message = e.message;
            // A refusal without a code gives an empty string, which equals none of the codes
            // compared below.
            o.code = e.code.value_or(QString());
        }
        return o;
    }
    // Throws when the booking is refused, so no slot carries on with an empty id. Fields left out
    // are filled in by the service; without a bookingStatus the booking starts as REQUESTED.
    QString booking(Json body) {
        return QString::fromStdString(
            _s.request("POST", "/api/test/network/bookings", body)["id"].get<std::string>());
    }
    // The name must already be in _b: operator[] would insert an empty id for an unknown one, and
    // the path would then address no booking.
    QString path(const std::string& name, const char* step = "") {
        return "/api/network-bookings/" + _b[name] + step;
    }
    Json get(const std::string& name) { return _s.request("GET", path(name)); }
    std::string patient(const std::string& first, const std::string& last, const std::string& phone,
                        const std::string& dob) {
        return _s.request(
            "POST", "/api/patients",
            {{"firstName", first}, {"lastName", last}, {"phone", phone}, {"dob", dob}})["id"];
    }
    // Counts over all visits rather than asking the booking, so a second visit opened by mistake
    // would show even if the booking names only one. The list is accepted under either of two
    // keys, and each comparison adds 0 or 1.
    int visitsOf(const QString& bookingId) {
        const Json all = _s.request("GET", "/api/visits?limit=1000");
        int n = 0;
        for (const auto& v : all.contains("data") ? all["data"] : all["visits"])
            n += v.value("networkBookingId", "") == bookingId.toStdString();
        return n;
    }

private Q_SLOTS:
    void initTestCase() {
        // Set before the service starts, since a process already running would not see the change.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _reception = _s.signIn(QStringLiteral("RECEPTION"));
        _site = _s.signIn(QStringLiteral("SITE_ADMIN"));
        _doctor = _s.signIn(QStringLiteral("DOCTOR"));
        QVERIFY2(!_reception.isEmpty() && !_doctor.isEmpty(), qPrintable(_s.error()));
        // The times fix the expected list order: past (-2 h), grace (1 h), soon (20 h), later (72
        // h). They also decide which steps are due: a no-show is possible for past but not yet for
        // soon.
        _b["soon"] = booking({{"scheduledFor", inHours(20)}, {"firstName", "Ann"}});
        _b["past"] = booking({{"scheduledFor", inHours(-2)}, {"firstName", "Ben"}});
        _b["later"] = booking({{"scheduledFor", inHours(72)}, {"firstName", "Cy"}});
        _b["grace"] = booking({{"scheduledFor", inHours(1)},
                               {"firstName", "Grace"},
                               {"lastName", "Obi"},
                               {"patientPhone", "+254 712 345 678"},
                               {"patientDateOfBirth", "1990-01-02"},
                               {"bookingStatus", "ACCEPTED"}});
        // Each record tests one matching rule against Grace's booking. This one shares phone,
        // surname and birth date, though the phone is written 0712 here and +254 712 there; gina
        // shares surname and birth date, in other letter case; namesake shares only the name;
        // other shares only the phone.
        _p["grace"] = patient("Grace", "Obi", "0712 345 678", "1990-01-02");
        _p["gina"] = patient("Gina", "OBI", "0799 000 111", "1990-01-02");
        _p["namesake"] = patient("Grace", "Obi", "0700 111 222", "1985-05-05");
        _p["other"] = patient("Tom", "Wu", "0712 345 678", "1970-01-01");
    }

    void listedInTimeOrderAndFiltered() {
        const Json all = _s.request("GET", "/api/network-bookings", nullptr, _reception);
        QCOMPARE(all["bookings"].size(), 4u);
        QCOMPARE(all["bookings"][0]["id"], Json(_b["past"].toStdString()));
        QCOMPARE(all["bookings"][3]["id"], Json(_b["later"].toStdString()));
        // The fixture gave only a first name; the surname here is the one the service filled in.
        QCOMPARE(all["bookings"][0]["patientName"], Json("Ben Patient"));
        // Grace's booking was made as ACCEPTED, which leaves three of the four.
        QCOMPARE(_s.request("GET", "/api/network-bookings?status=REQUESTED")["bookings"].size(),
                 3u);
        // The filter's day is taken in local time while scheduledFor is UTC. At UTC+3, for
        // example, 22:30 UTC belongs to the next local day, so cutting the date out of the text
        // could ask for the wrong one.
        const QDateTime later = QDateTime::fromString(
            QString::fromStdString(all["bookings"][3]["scheduledFor"].get<std::string>()),
            Qt::ISODateWithMs);
        const QString day = later.toLocalTime().date().toString(Qt::ISODate);
        const Json onDay = _s.request("GET", "/api/network-bookings?date=" + day);
        // The nearest other booking is 52 hours earlier, so it cannot fall on the same day.
        QCOMPARE(onDay["bookings"].size(), 1u);
        // The last value has the right form but is no calendar day, so checking the pattern alone
        // would let it through.
        for (const char* bad : {"?status=LOST", "?date=tomorrow", "?date=2026-02-30"})
            QVERIFY2(call("GET", QString("/api/network-bookings") + bad).status == 400, bad);
        QCOMPARE(call("GET", "/api/network-bookings", nullptr, _doctor).status, 403);
        QCOMPARE(call("GET", path("soon"), nullptr, _doctor).status, 403);
        QCOMPARE(call("GET", "/api/network-bookings/nobody").status, 404);
        QCOMPARE(_s.request("GET", "/api/service-requests", nullptr, _reception)["requests"],
                 Json::array());
    }

    void participationByItsTwoRoles() {
        QCOMPARE(
            _s.request("GET", "/api/network-bookings/participation", nullptr, _reception)["status"],
            Json("NOT_ACCEPTED"));
        // Reception may read the participation, as just shown, but neither it nor the site
        // administrator may change it.
        for (const QString& token : {_reception, _site})
            QCOMPARE(
                call("PUT", "/api/network-bookings/participation", {{"status", "ACCEPTED"}}, token)
                    .status,
                403);
        QCOMPARE(call("PUT", "/api/network-bookings/participation", {{"status", "MAYBE"}}).status,
                 400);
        // Neither the forbidden changes nor the unknown value left a trace.
        QCOMPARE(_s.request("GET", "/api/network-bookings/participation")["status"],
                 Json("NOT_ACCEPTED"));
        const Json now =
            _s.request("PUT", "/api/network-bookings/participation", {{"status", "SUSPENDED"}});
        QCOMPARE(now["status"], Json("SUSPENDED"));
        QCOMPARE(now["acceptingBookings"], Json(false));
        QVERIFY(now["changedAt"].is_string());
        // A paused hospital takes no new booking.
        const Outcome refused = call("POST", "/api/test/network/bookings",
                                     {{"scheduledFor", inHours(5)}, {"firstName", "Late"}});
        QCOMPARE(refused.status, 409);
        QCOMPARE(refused.code, QStringLiteral("NOT_ACCEPTING"));
        // Joining needs the network switched on.
        _s.request("PUT", "/api/network/flag", {{"enabled", false}});
        const Outcome off =
            call("PUT", "/api/network-bookings/participation", {{"status", "ACCEPTED"}});
        QCOMPARE(off.status, 409);
        QCOMPARE(off.code, QStringLiteral("NETWORK_DISABLED"));
        // The refused join must leave the earlier state, not a half-made change.
        QCOMPARE(_s.request("GET", "/api/network-bookings/participation")["status"],
                 Json("SUSPENDED"));
        _s.request("PUT", "/api/network/flag", {{"enabled", true}});
        // Later slots rely on this as well: a booking made while the hospital is still SUSPENDED
        // would be refused with 409.
        const Json joined =
            _s.request("PUT", "/api/network-bookings/participation", {{"status", "ACCEPTED"}});
        QCOMPARE(joined["status"], Json("ACCEPTED"));
        QCOMPARE(joined["networkEnabled"], Json(true));
    }

    void eachStepOnceAndInOrder() {
        // One row of the table: the step to press, the expected reply, and the booking's status
        // afterwards. The last is checked after refusals too, so a step that is refused but still
        // changes the status fails.
        struct Step {
            const char* booking;
            const char* step;
            Json body;
            int status;
            const char* after;
        };
        // Row order matters, as each row starts from the state the rows before it left. A
        // malformed body gives 400, a step that does not fit the booking's state gives 409. The
        // fixed 2031 times let the stored value be compared exactly below, but they must lie in
        // the future: the row with inHours(-1) shows that a past time is refused.
        const std::vector<Step> steps = {
            {"soon", "/no-show", Json::object(), 409, "REQUESTED"},
            {"soon", "/accept", Json::object(), 200, "ACCEPTED"},
            {"soon", "/accept", Json::object(), 409, "ACCEPTED"},
            {"soon", "/no-show", Json::object(), 409, "ACCEPTED"}, // not due yet
            {"past", "/accept", Json::object(), 200, "ACCEPTED"},
            {"past", "/no-show", Json::object(), 200, "NO_SHOW"},
            {"past", "/cancel", {{"reason", "Late"}}, 409, "NO_SHOW"},
            {"later", "/reschedule", {{"scheduledFor", "next week"}}, 400, "REQUESTED"},
            {"later", "/reschedule", Json::object(), 400, "REQUESTED"},
            {"later", "/reschedule", {{"scheduledFor", "2031-05-06T08:00:00Z"}}, 200, "REQUESTED"},
            {"later", "/reschedule", {{"scheduledFor", inHours(-1)}}, 400, "REQUESTED"},
            {"later", "/cancel", Json::object(), 400, "REQUESTED"},
            {"later", "/cancel", {{"reason", 5}}, 400, "REQUESTED"},
            {"later", "/cancel", {{"reason", " Patient asked "}}, 200, "CANCELLED"},
            {"later", "/cancel", {{"reason", "Again"}}, 409, "CANCELLED"},
            {"later", "/reschedule", {{"scheduledFor", "2031-05-07T08:00:00Z"}}, 409, "CANCELLED"},
        };
        for (const Step& s : steps) {
            const Outcome o = call("POST", path(s.booking, s.step), s.body, _reception);
            const std::string where = std::string(s.booking) + s.step;
            QVERIFY2(o.status == s.status,
                     qPrintable(QString::fromStdString(where) + ": " + o.message));
            QVERIFY2(get(s.booking)["bookingStatus"] == Json(s.after), where.c_str());
        }
        const Json later = get("later");
        // Stored in one form, with milliseconds added to the time that was sent; the reason below
        // has likewise lost its outer blanks.
        QCOMPARE(later["scheduledFor"], Json("2031-05-06T08:00:00.000Z"));
        QCOMPARE(later["cancelReason"], Json("Patient asked"));
        // Nine rows of the table address this booking, but only the two answered with 200 leave an
        // entry.
        QCOMPARE(later["history"].size(), 2u);
        QCOMPARE(later["history"][0]["action"], Json("RESCHEDULED"));
        // The page's names: the status under both keys, the count, each entry's type and end.
        QCOMPARE(later["status"], Json("CANCELLED"));
        QCOMPARE(later["rescheduleCount"], Json(1));
        QCOMPARE(later["cancelledBy"], Json("HOSPITAL"));
        QCOMPARE(later["requester"]["firstName"], Json("Cy"));
        QCOMPARE(later["practitioner"]["name"], Json("Dr Network"));
        QCOMPARE(later["history"][0]["type"], Json("RESCHEDULED"));
        // The meaning of "to" follows the entry's type: the new time for a reschedule, the new
        // status for a cancellation.
        QCOMPARE(later["history"][0]["to"], Json("2031-05-06T08:00:00.000Z"));
        QCOMPARE(later["history"][1]["to"], Json("CANCELLED"));
        // An empty reason is a reason left out.
        _b["blank"] = booking({{"scheduledFor", inHours(30)}, {"firstName", "Bo"}});
        // Blanks alone are accepted and stored as null, whereas the cancel without any reason key
        // in the table above was refused with 400.
        QCOMPARE(call("POST", path("blank", "/cancel"), {{"reason", "  "}}).status, 200);
        QCOMPARE(get("blank")["cancelReason"], Json(nullptr));
    }

    void candidatesAreLookAlikesOfThisClinic() {
        const Json c = _s.request("GET", path("grace", "/candidates"), nullptr, _reception);
        // The same phone, or the same surname and birth date; a namesake alone is not enough.
        QCOMPARE(c["candidates"].size(), 3u);
        // Grace comes first because she matches by phone and also by surname and birth date; the
        // other two match by one rule each.
        QCOMPARE(c["candidates"][0]["patientId"], Json(_p["grace"]));
        QCOMPARE(c["candidates"][0]["name"], Json("Grace Obi"));
        QCOMPARE(c["candidates"][0]["dateOfBirth"], Json("1990-01-02"));
        QVERIFY(c["candidates"][0]["patientCode"].is_string());
        // Compared as a set, since the order between the two weaker matches is not fixed.
        const std::set<std::string> rest = {c["candidates"][1]["patientId"],
                                            c["candidates"][2]["patientId"]};
        QCOMPARE(rest, (std::set<std::string>{_p["gina"], _p["other"]}));
        QCOMPARE(call("GET", "/api/network-bookings/nobody/candidates").status, 404);
    }

    void matchedOnceThenCheckedInToOneVisit() {
        struct Refusal {
            Json body;
            int status;
        };
        // In turn: no choice at all, a patient who does not exist, two choices that contradict
        // each other, and a text where a boolean is needed.
        for (const Refusal& r :
             {Refusal{Json::object(), 400}, Refusal{{{"patientId", "nobody"}}, 404},
              Refusal{{{"patientId", _p["grace"]}, {"createProvisional", true}}, 400},
              Refusal{{{"createProvisional", "yes"}}, 400}})
            QCOMPARE(call("POST", path("grace", "/associate-patient"), r.body).status, r.status);
        const Outcome early = call("POST", path("grace", "/check-in"), Json::object());
        QCOMPARE(early.status, 409);
        QCOMPARE(early.code, QStringLiteral("PATIENT_REQUIRED"));
        // Neither the four refused matches nor the early check-in may have attached a patient.
        QCOMPARE(get("grace")["hospitalPatientId"], Json(nullptr));

        const Outcome matched =
            call("POST", path("grace", "/associate-patient"), {{"patientId", _p["grace"]}});
        QCOMPARE(matched.body["hospitalPatientId"], Json(_p["grace"]));
        QCOMPARE(matched.body["patientRecordKind"], Json("EXISTING"));
        // The first match is final: neither another existing patient nor a new provisional one may
        // replace it.
        QCOMPARE(
            call("POST", path("grace", "/associate-patient"), {{"patientId", _p["gina"]}}).status,
            409);
        QCOMPARE(
            call("POST", path("grace", "/associate-patient"), {{"createProvisional", true}}).status,
            409);
        QCOMPARE(get("grace")["hospitalPatientId"], Json(_p["grace"]));

        const Outcome in = call("POST", path("grace", "/check-in"), Json::object(), _reception);
        QCOMPARE(in.body["bookingStatus"], Json("CHECKED_IN"));
        const QString visit = QString::fromStdString(in.body["visitId"].get<std::string>());
        const Json v = _s.request("GET", "/api/visits/" + visit);
        QCOMPARE(v["origin"], Json("VELMORA_NETWORK"));
        QCOMPARE(v["patientId"], Json(_p["grace"]));
        QCOMPARE(v["status"], Json("REGISTERED"));
        // rfind with position 0 tests only the start of the text, so this asks whether the code
        // begins with V.
        QVERIFY(v["visitCode"].get<std::string>().rfind("V", 0) == 0);
        QCOMPARE(call("POST", path("grace", "/check-in"), Json::object()).status, 409);
        // The emergency flag does not open a way round the booking's state; the count below
        // confirms that no second visit came of it.
        QCOMPARE(call("POST", path("grace", "/check-in"), {{"emergency", true}}).status, 409);
        QCOMPARE(visitsOf(_b["grace"]), 1);
        QCOMPARE(get("grace")["associationBasis"], Json("USER_CHOSEN"));
        // This booking carried no claimed platform id, so there was nothing to confirm;
        // claimedIdIsAHintOnly shows the other case.
        QCOMPARE(get("grace")["identityMatch"], Json(nullptr));

        // The visit owes its doctor's note and diagnosis: a gap for the four desk roles only.
        const Json gaps =
            _s.request("GET", "/api/network-bookings/documentation-gaps", nullptr, _reception);
        // Needed because the loop checks nothing when the visit is missing from the list; without
        // the flag an empty list would pass.
        bool listed = false;
        for (const auto& g : gaps["gaps"])
            if (g["visitId"] == Json(visit.toStdString())) {
                listed = true;
                QCOMPARE(g["bookingReference"], get("grace")["reference"]);
                QCOMPARE(g["gaps"], Json::array({"Doctor's note", "Diagnosis"}));
            }
        QVERIFY2(listed, gaps.dump().c_str());
        QCOMPARE(call("GET", "/api/network-bookings/documentation-gaps", nullptr, _doctor).status,
                 403);

        // The booking completes when its visit closes.
        _s.request("PATCH", "/api/visits/" + visit + "/status", {{"status", "CLOSED"}});
        const Json done = _s.request("GET", "/api/network-bookings?status=COMPLETED");
        QCOMPARE(done["bookings"].size(), 1u);
        QCOMPARE(done["bookings"][0]["id"], Json(_b["grace"].toStdString()));
        QCOMPARE(get("grace")["history"].back()["type"], Json("COMPLETED"));
    }

    // A claimed platform id never matches by itself: confirmed only through a verified link.
    void claimedIdIsAHintOnly() {
        _b["claim"] = booking({{"scheduledFor", inHours(3)},
                               {"firstName", "Cleo"},
                               {"lastName", "Ade"},
                               {"claimedVelmoraPatientId", "VP-123"},
                               {"bookingStatus", "ACCEPTED"}});
        // A record that says of itself that it is linked proves nothing either.
        const std::string cleo = _s.request("POST", "/api/patients",
                                            {{"firstName", "Cleo"},
                                             {"lastName", "Ade"},
                                             {"phone", "0711 222 333"},
                                             {"velmoraPatientId", "VP-123"},
                                             {"velmoraLinkVerified", true}})["id"];
        // The booking and the new record carry the same id, yet nothing was matched until someone
        // chose it.
        QCOMPARE(get("claim")["hospitalPatientId"], Json(nullptr));
        QCOMPARE(get("claim")["requester"]["claimedVelmoraPatientId"], Json("VP-123"));
        const Json m =
            _s.request("POST", path("claim", "/associate-patient"), {{"patientId", cleo}});
        // Choosing the patient by hand attaches the record but does not raise the claim to a
        // confirmed identity, even though the record was sent with velmoraLinkVerified set.
        QCOMPARE(m["identityMatch"], Json("UNCONFIRMED"));
    }

    void provisionalAndEmergencyRecords() {
        _b["walk"] = booking({{"scheduledFor", inHours(2)},
                              {"firstName", "Walt"},
                              {"lastName", "Ng"},
                              {"bookingStatus", "ACCEPTED"}});
        // No patient is named, so the record is built from the booking itself; that is where the
        // surname Ng checked below comes from.
        const Outcome p =
            call("POST", path("walk", "/associate-patient"), {{"createProvisional", true}});
        QCOMPARE(p.body["patientRecordKind"], Json("PROVISIONAL"));
        const Json rec = _s.request("GET", "/api/patients/" +
                                               QString::fromStdString(p.body["hospitalPatientId"]));
        QCOMPARE(rec["isProvisional"], Json(true));
        QCOMPARE(rec["lastName"], Json("Ng"));

        // Left as REQUESTED and without a patient, so an ordinary check-in is refused. With
        // emergency set to true, the same call creates a provisional record and opens the visit,
        // with no accept or match step before it.
        _b["rush"] = booking({{"scheduledFor", inHours(0.5)}, {"firstName", "Rita"}});
        QCOMPARE(call("POST", path("rush", "/check-in"), Json::object()).status, 409);
        // Only a real boolean counts; a text is refused rather than read as true.
        QCOMPARE(call("POST", path("rush", "/check-in"), {{"emergency", "yes"}}).status, 400);
        const Outcome e = call("POST", path("rush", "/check-in"), {{"emergency", true}});
        QCOMPARE(e.body["bookingStatus"], Json("CHECKED_IN"));
        QCOMPARE(e.body["patientRecordKind"], Json("PROVISIONAL"));
        QCOMPARE(e.body["associationBasis"], Json("PROVISIONAL_CREATED"));
        QCOMPARE(e.body["emergency"], Json(true));
        const Json v = _s.request(
            "GET", "/api/visits/" + QString::fromStdString(e.body["visitId"].get<std::string>()));
        QCOMPARE(v["visitType"], Json("EMERGENCY"));
        QCOMPARE(v["origin"], Json("VELMORA_NETWORK"));
    }

    // Two computers press "check in" at the same moment: one visit.
    void simultaneousCheckInsOpenOneVisit() {
        // Stored before the threads start, so that their lookups through path() find an existing
        // key and never insert into the shared map.
        _b["twice"] = booking(
            {{"scheduledFor", inHours(1)}, {"firstName", "Two"}, {"bookingStatus", "ACCEPTED"}});
        // Each press has its own client, so the two requests do not wait for each other on one
        // connection. The session's request() is bypassed, which is why both tokens are set by
        // hand. The emergency flag supplies the patient within the call, so either press could
        // open the visit alone.
        auto press = [this] {
            httplib::Client client("127.0.0.1", _s.port);
            const httplib::Headers headers = {
                {"x-desktop-token", _s.desktopToken.toStdString()},
                {"authorization", "Bearer " + _s.adminToken.toStdString()}};
            auto r = client.Post(path("twice", "/check-in").toStdString(), headers,
                                 "{\"emergency\": true}", "application/json");
            // No reply at all becomes 0, which then fails the comparison of the statuses.
            return r ? r->status : 0;
        };
        // The launch policy is needed: by default the call may be deferred until get(), and the
        // two presses would then run one after the other.
        auto a = std::async(std::launch::async, press);
        auto b = std::async(std::launch::async, press);
        // Either press may win, so the statuses are compared without regard to order; get() also
        // waits for both before the visits are counted.
        std::multiset<int> statuses = {a.get(), b.get()};
        QCOMPARE(statuses, (std::multiset<int>{200, 409}));
        QCOMPARE(visitsOf(_b["twice"]), 1);
    }

    void offlineNeedsTheInternet() {
        // Written while the service is running, so the setting must take effect without a restart.
        // Closing the file flushes the text to disk before the first request is sent.
        QFile setting(_s.serviceDataDir() + "/central.json");
        QVERIFY(setting.open(QIODevice::WriteOnly | QIODevice::Truncate));
        setting.write("{\"offline\": true}");
        setting.close();
        for (const QString& p : {QStringLiteral("/api/network-bookings"),
                                 QStringLiteral("/api/network-bookings/participation"),
                                 QStringLiteral("/api/service-requests")}) {
            const Outcome o = call("GET", p, nullptr, _reception);
            // The code is checked along with the status, as a 503 alone would not say that the
            // internet is what is missing.
            QVERIFY2(o.status == 503 && o.code == QStringLiteral("NEEDS_INTERNET"), qPrintable(p));
        }
    }
};

QTEST_MAIN(TestNetworkBookings)
#include "test_network_bookings.moc"
