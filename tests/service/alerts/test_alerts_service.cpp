// Critical alerts of a visit: listed by visit, acknowledged once by the signed-in user, and
// marked escalated by the periodic pass once they waited past the escalation minutes.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QDateTime>
#include <QtTest>

// Raises alerts on one shared visit through a test route and follows them through listing,
// acknowledgement and escalation. The slots run in the order they are declared, and the first one
// expects a single alert on the visit, so a slot that raises alerts must come after it. The
// escalation slot then tells its own alerts apart by id, since earlier ones are still stored.
class TestAlertsService : public QObject {
    Q_OBJECT

    ServiceSession _s;
    QString _doctor;
    Json _visit;

    static QString id(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }
    // Gives the status of a refused request, or 200 when it was accepted, so both outcomes can be
    // compared as a number.
    int refused(const QString& method, const QString& path, const Json& body) {
        try {
            _s.request(method, path, body);
        } catch (const ApiException& e) {
            return e.status;
        }
        return 200;
    }
    // Without raisedAt the request leaves the time to the service; with it an alert can be made as
    // old as a test needs, with no waiting.
    Json raise(const char* parameter, const QString& raisedAt = {}) {
        Json body = {{"visitId", _visit["id"]}, {"parameter", parameter}, {"detail", "K 6.8"}};
        if (!raisedAt.isEmpty())
            body["raisedAt"] = raisedAt.toStdString();
        return _s.request("POST", "/api/test/critical-alerts", body);
    }

private Q_SLOTS:
    void initTestCase() {
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _doctor = _s.signIn("DOCTOR");
        const Json p = _s.request("POST", "/api/patients",
                                  {{"firstName", "Moses"}, {"lastName", "Okot"}, {"sex", "M"}});
        _visit = _s.request("POST", "/api/visits",
                            {{"patientId", p["id"]}, {"siteId", _s.siteId.toStdString()}});
    }

    void byVisitAndAcknowledgement() {
        const Json a = raise("Potassium");
        const Json other =
            _s.request("POST", "/api/visits",
                       {{"patientId", _visit["patientId"]}, {"siteId", _s.siteId.toStdString()}});
        const Json list = _s.request("GET", "/api/critical-alerts/by-visit/" + id(_visit));
        QCOMPARE(list["data"].size(), std::size_t(1));
        QCOMPARE(list["data"][0]["status"], Json("OPEN"));
        // raise() sends no patient, so the alert must have taken it from its visit.
        QCOMPARE(list["data"][0]["patientId"], _visit["patientId"]);
        QCOMPARE(_s.request("GET", "/api/critical-alerts/by-visit/" + id(other))["data"].size(),
                 std::size_t(0));

        const Json done = _s.request("POST", "/api/critical-alerts/" + id(a) + "/acknowledge",
                                     {{"note", "Repeat sample sent"}}, _doctor);
        QCOMPARE(done["status"], Json("ACKNOWLEDGED"));
        QCOMPARE(done["acknowledgementNote"], Json("Repeat sample sent"));
        // The name belongs to the signed-in doctor; the request sends only a note.
        QCOMPARE(done["acknowledgedByName"], Json("Doctor Tester"));
        QVERIFY(!done["acknowledgedAt"].get<std::string>().empty());
        // Once only; an unknown alert is not found; a note must be a text.
        QCOMPARE(refused("POST", "/api/critical-alerts/" + id(a) + "/acknowledge", {{"note", ""}}),
                 409);
        QCOMPARE(refused("POST", "/api/critical-alerts/nope/acknowledge", {{"note", ""}}), 404);
        // A fresh alert is raised for this case, because one already acknowledged would answer 409
        // and hide the check of the note.
        QCOMPARE(refused("POST", "/api/critical-alerts/" + id(raise("Sodium")) + "/acknowledge",
                         {{"note", 5}}),
                 400);
    }

    void escalationPastTheMinutes() {
        // One instant serves both for the ages and as the pass's nowMs, so the time the test takes
        // cannot push the 29-minute alert over the limit.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const Json old = raise("Glucose", now.addSecs(-31 * 60).toString(Qt::ISODateWithMs));
        const Json fresh = raise("Troponin", now.addSecs(-29 * 60).toString(Qt::ISODateWithMs));
        // The oldest of the three, but acknowledged before the pass, so its age must not matter.
        const Json seen = raise("Calcium", now.addSecs(-90 * 60).toString(Qt::ISODateWithMs));
        _s.request("POST", "/api/critical-alerts/" + id(seen) + "/acknowledge", {{"note", ""}});
        const Json pass = _s.request("POST", "/api/test/critical-alerts/escalate",
                                     {{"nowMs", now.toMSecsSinceEpoch()}});
        // Of 31, 29 and 90 minutes only the first is both open and late enough, which puts the
        // limit in force between 29 and 31 minutes.
        QCOMPARE(pass["escalated"], Json(1));
        QMap<QString, bool> escalated;
        const Json list = _s.request("GET", "/api/critical-alerts/by-visit/" + id(_visit));
        for (const auto& a : list["data"])
            escalated[QString::fromStdString(a["id"])] =
                a.contains("escalatedAt") && !a["escalatedAt"].is_null();
        QVERIFY(escalated[id(old)]);
        QVERIFY(!escalated[id(fresh)]);
        QVERIFY(!escalated[id(seen)]);
        // Escalated once.
        QCOMPARE(_s.request("POST", "/api/test/critical-alerts/escalate",
                            {{"nowMs", now.toMSecsSinceEpoch()}})["escalated"],
                 Json(0));
    }
};

QTEST_MAIN(TestAlertsService)
#include "test_alerts_service.moc"
