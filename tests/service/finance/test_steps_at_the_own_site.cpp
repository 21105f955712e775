// A referral, an incident and a critical alert move on only at their own site, in a clinic of
// two sites: a nurse of the other site is refused and changes nothing; the site's own staff and
// the organisation's administrators take the step.
#include "api/api_base.h"
#include "api/desktop_api.h"
#include "service_session.h"

#include <QtTest>

#include <functional>

// Tries one step on a fresh record of the main site twice, first as a nurse of the other site and
// then as someone allowed to take it, and compares the record's state after each try. make() hides
// what differs between the three kinds behind a Step, so a single data-driven test covers them
// all. initTestCase() prepares the users, the patient and the department that make() draws on.
// Both tries send the same request, so the token alone decides the outcome.
class TestStepsAtTheOwnSite : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // Tokens of the main site's nurse, the north site's nurse, the organisation administrator, and
    // a north administrator granted the main site as well.
    QString _nurse, _northNurse, _org, _granted;
    Json _patient, _department;

    // Gives an empty string when the key is absent or holds something other than text, so a lookup
    // never throws.
    static QString str(const Json& r, const char* k) {
        return r.contains(k) && r[k].is_string() ? QString::fromStdString(r[k].get<std::string>())
                                                 : QString();
    }
    // Every success is reported as 200, whatever the service answered exactly; only refusals keep
    // their own status.
    int status(const QString& method, const QString& path, const Json& body, const QString& token) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            return e.status;
        }
        return 200;
    }
    // The main site's id, under which make() files the referral and the incident.
    std::string here() const { return _s.siteId.toStdString(); }
    // The record of the list by its id; null when the list does not hold it.
    Json find(const QString& path, const QString& id, const QString& token) {
        // Depends on the list's reply holding its records under "data", as all three lists used
        // here do.
        const Json list = _s.request("GET", path, nullptr, token);
        for (const Json& x : list["data"])
            if (str(x, "id") == id)
                return x;
        return Json();
    }
    // A new record of the main site and the step that moves it on.
    struct Step {
        // make() fills these by position, so a change to the order of the fields has to be made in
        // its returns too.
        QString method, path, stateKey;
        Json body;
        // Fetches the record afresh with the given token, so the state compared is what the
        // service holds and not the reply to the step.
        std::function<Json(const QString&)> read;
    };
    // Each call creates a new record, because a step that succeeds changes it and the next data
    // row needs an unmoved one. Any kind other than "referral" and "incident" gives a critical
    // alert.
    Step make(const QString& kind) {
        if (kind == "referral") {
            // Made at the main site and referred to the same site, so the north clinic has no part
            // in it at either end.
            const Json r = _s.request("POST", "/api/referrals-bookings",
                                      {{"organizationId", _s.organizationId.toStdString()},
                                       {"createdAtSiteId", here()},
                                       {"referredToSiteId", here()},
                                       {"patientId", _patient["id"]},
                                       {"bookingType", "XRAY"},
                                       {"bookingNotes", "Chest"},
                                       {"status", "SENT"},
                                       {"departmentId", _department["id"]}},
                                      _nurse);
            const QString id = str(r, "id");
            // The lambda keeps its own copy of id, since it is called after make() has returned.
            return {"PATCH",
                    "/api/referrals-bookings/" + id + "/status",
                    "status",
                    {{"status", "RECEIVED"}},
                    [this, id](const QString& token) {
                        return find("/api/referrals-bookings?site_id=" + _s.siteId, id, token);
                    }};
        }
        if (kind == "incident") {
            // Reported by the main site's nurse, who in one data row is also the one who moves it
            // on.
            const Json i = _s.request("POST", "/api/incidents",
                                      {{"siteId", here()},
                                       {"category", "Needle Stick"},
                                       {"severity", "HIGH"},
                                       {"description", "Stuck while recapping"}},
                                      _nurse);
            const QString id = str(i, "id");
            return {"PATCH",
                    "/api/incidents/" + id,
                    "status",
                    {{"status", "INVESTIGATING"}},
                    [this, id](const QString& token) {
                        return find("/api/incidents?siteId=" + _s.siteId, id, token);
                    }};
        }
        // Comes from a test route, which is why VELMORA_SERVICE_TEST_ROUTES is set in
        // initTestCase().
        const Json a = _s.request("POST", "/api/test/critical-alerts",
                                  {{"parameter", "Potassium"}, {"detail", "7.1"}});
        const QString id = str(a, "id");
        // The body carries a note and no new state, so the test can only ask that the state
        // changed, not name the value it should have.
        return {
            "POST",
            "/api/critical-alerts/" + id + "/acknowledge",
            "status",
            {{"note", "Called the ward"}},
            [this, id](const QString& token) { return find("/api/critical-alerts", id, token); }};
    }

private Q_SLOTS:
    void initTestCase() {
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        // The north site comes first, as the two north users sign in with its id.
        const Json north = _s.request(
            "POST", "/api/sites",
            {{"name", "North Clinic"}, {"code", "NORTH"}, {"siteType", "SATELLITE_CLINIC"}});
        _nurse = _s.signIn("NURSE");
        _northNurse = _s.signIn("NURSE", "north.nurse@clinic.test", str(north, "id"));
        _org = _s.signIn("ORG_ADMIN");
        // The north clinic's administrator, granted the main site too.
        _granted = _s.signIn("SITE_ADMIN", "north.admin@clinic.test", str(north, "id"));
        // The grant needs the user's id, which whoami tells from the token. That token was issued
        // before the grant and is not renewed, so the access must count for a session already
        // open.
        _s.request("POST",
                   "/api/admin/users/" +
                       str(_s.request("GET", "/api/test/whoami", nullptr, _granted), "userId") +
                       "/site-access",
                   {{"siteId", here()}});
        QVERIFY2(!_nurse.isEmpty() && !_northNurse.isEmpty() && !_org.isEmpty(),
                 qPrintable(_s.error()));
        // Referrals refer to this patient and department by id, so both exist before the first
        // make().
        _patient = _s.request("POST", "/api/patients",
                              {{"firstName", "Side"}, {"lastName", "Records"}, {"sex", "F"}});
        _department =
            _s.request("POST", "/api/departments", {{"name", "Imaging"}, {"code", "IMG"}});
    }

    void aStepIsTakenAtTheRecordsSite_data() {
        // The columns are QString; the plain literals streamed into the rows are stored as such.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("who");
        // Three kinds by three users make nine rows, each with its own record and its own refused
        // try.
        for (const char* kind : {"referral", "incident", "critical alert"}) {
            QTest::newRow(qPrintable(QString(kind) + " by its site's nurse")) << kind << "nurse";
            QTest::newRow(qPrintable(QString(kind) + " by the organisation administrator"))
                << kind << "org";
            QTest::newRow(qPrintable(QString(kind) + " by an administrator granted the site"))
                << kind << "granted";
        }
    }
    void aStepIsTakenAtTheRecordsSite() {
        QFETCH(QString, kind);
        QFETCH(QString, who);
        const Step step = make(kind);
        // Read as the organisation administrator here and below, so every comparison sees the
        // record through the same eyes.
        const Json before = step.read(_org);
        // find() gives null when the list lacks the record; stopping here keeps a missing record
        // from being taken for an unchanged one.
        QVERIFY(before.is_object());
        // The refused try comes first, while the record is still in its starting state; after the
        // allowed step a refusal could have another cause.
        QCOMPARE(status(step.method, step.path, step.body, _northNurse), 403);
        // The 403 alone would not show that nothing was written, so the state is read again.
        QCOMPARE(step.read(_org)[step.stateKey.toStdString()], before[step.stateKey.toStdString()]);
        // Any value of who other than "org" and "granted" means the site's own nurse.
        const QString token = who == "org" ? _org : who == "granted" ? _granted : _nurse;
        QCOMPARE(status(step.method, step.path, step.body, token), 200);
        // Compared with the state before both tries, so it proves that the allowed step, and not
        // only its 200, took effect.
        QVERIFY(step.read(_org)[step.stateKey.toStdString()] !=
                before[step.stateKey.toStdString()]);
    }
};

// No window system is needed, as everything goes through requests to the service.
QTEST_GUILESS_MAIN(TestStepsAtTheOwnSite)
#include "test_steps_at_the_own_site.moc"
