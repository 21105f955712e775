// The shift clock over HTTP in a clinic of two sites: a night shift stays on the live board
// after midnight, a clock-in is taken only from two hours before the shift's start until its
// end, a shift that ended unworked is settled as absent when its own nurse looks, understaffing
// is measured at the rule's own site, and a clinical handover names a shift of its list and a
// clinical colleague of the same site. The service's clock is set per request (x-test-now).
#include "api/api_base.h"
#include "api/desktop_api.h"
#include "service_session.h"

#include <QUrl>
#include <QtTest>

// The tests share one service and its data, made in initTestCase: two sites, a ward at each, a
// night type and a day type. Each test that needs a shift gets its own nurse through rostered(),
// moves the clock with at() and then acts with that nurse's token. The live board counts the
// shifts of a whole site, so the tests keep to separate dates; a new shift at the north clinic on
// a date already used can change another test's numbers.
class TestShiftClock : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // Ids the service gave out in initTestCase, except _adminNorth, which is a sign-in token. The
    // tests only read them.
    QString _main, _north;
    QString _night, _day, _deptNorth, _deptMain;
    QString _adminNorth;

    // Gives an empty string when the field is absent or isn't text, so a wrong answer shows up as
    // a failed comparison instead of an exception in the middle of a test.
    static QString str(const Json& r, const char* k) {
        return r.contains(k) && r[k].is_string() ? QString::fromStdString(r[k].get<std::string>())
                                                 : QString();
    }
    // The header stays set for the requests that follow until the next at() or cleanup(). Time
    // therefore stands still between calls, and it may also be moved backwards.
    static void at(const QString& localTime) { ApiExtras::headers["x-test-now"] = localTime; }
    static QString q(const QString& v) { return QString::fromUtf8(QUrl::toPercentEncoding(v)); }
    Json req(const QString& method, const QString& path, const Json& body = nullptr,
             const QString& token = {}) {
        return _s.request(method, path, body, token);
    }
    // Gives the refusal's status and code, with an empty code if it has none. A request that
    // doesn't throw gives 200 and an empty code, so an unexpected success fails the comparison
    // too.
    std::pair<int, QString> refused(const QString& method, const QString& path, const Json& body,
                                    const QString& token) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            return {e.status, e.code.value_or(QString())};
        }
        return {200, {}};
    }
    // Asks the service whose token it is. The route is one of the test routes, so it relies on the
    // variable set in initTestCase.
    QString idOf(const QString& token) {
        return str(req("GET", "/api/test/whoami", nullptr, token), "userId");
    }
    // A nurse of the site with a shift of the type on the date; gives the nurse's token and the
    // shift's id.
    std::pair<QString, QString> rostered(const QString& email, const QString& site,
                                         const QString& type, const QString& date) {
        // Each caller passes an email of its own, so no test finds shifts that another one left
        // with its nurse.
        const QString token = _s.signIn("NURSE", email, site);
        const QString uid = idOf(token);
        // The department comes before the shift because the shift request names none, and coverage
        // is measured by department. A site other than the north clinic gets the main ward.
        req("PUT", "/api/users/" + uid + "/departments",
            {{"departmentIds", {(site == _north ? _deptNorth : _deptMain).toStdString()}}});
        const Json shift = req("POST", "/api/shifts",
                               {{"userId", uid.toStdString()},
                                {"shiftTypeId", type.toStdString()},
                                {"siteId", site.toStdString()},
                                {"shiftDate", date.toStdString()}});
        return {token, str(shift, "id")};
    }

private Q_SLOTS:
    void initTestCase() {
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _main = _s.siteId;
        // The order below matters: the departments and the north administrator need the site's id,
        // and the later tests need the ids of the shift types.
        _north = str(req("POST", "/api/sites",
                         {{"name", "North Clinic"},
                          {"code", "NORTH"},
                          {"siteType", "SATELLITE_CLINIC"},
                          {"parentSiteId", _main.toStdString()}}),
                     "id");
        _night = str(req("POST", "/api/shifts/types",
                         {{"name", "Night"},
                          {"code", "NIGHT"},
                          {"defaultStartTime", "21:00"},
                          {"defaultEndTime", "07:00"}}),
                     "id");
        _day = str(req("POST", "/api/shifts/types",
                       {{"name", "Day"},
                        {"code", "DAY"},
                        {"defaultStartTime", "07:00"},
                        {"defaultEndTime", "15:00"}}),
                   "id");
        _deptNorth =
            str(req("POST", "/api/departments",
                    {{"name", "North Ward"}, {"code", "NW"}, {"siteId", _north.toStdString()}}),
                "id");
        _deptMain =
            str(req("POST", "/api/departments",
                    {{"name", "Main Ward"}, {"code", "MW"}, {"siteId", _main.toStdString()}}),
                "id");
        _adminNorth = _s.signIn("SITE_ADMIN", "admin.north@clinic.test", _north);
        // str() turns a missing id into an empty string, so a failed setup is caught here. When
        // initTestCase fails, Qt Test runs none of the tests.
        QVERIFY(!_north.isEmpty() && !_night.isEmpty() && !_day.isEmpty() &&
                !_deptNorth.isEmpty() && !_deptMain.isEmpty() && !_adminNorth.isEmpty());
    }

    // Runs after each test, failed ones included. The headers are shared by the whole process, so
    // without this the next test would start at the last one's time.
    void cleanup() { ApiExtras::headers.remove("x-test-now"); }

    // The shift is dated 1 April and runs from 21:00 to 07:00. At 02:00 on 2 April the calendar
    // date no longer matches the shift's own, yet both the board and the nurse's page must still
    // find it.
    void aNightShiftStaysOnTheBoardAfterMidnight() {
        const auto [nurse, shift] = rostered("night@clinic.test", _north, _night, "2026-04-01");
        at("2026-04-01T21:05:00");
        const Json in =
            req("POST", "/api/shifts/clock-in", {{"shiftId", shift.toStdString()}}, nurse);
        // Five minutes after the start still counts as on time.
        QCOMPARE(str(in, "attendanceStatus"), QStringLiteral("ON_TIME"));

        at("2026-04-02T02:00:00");
        const Json live = req("GET", "/api/shifts/live?siteId=" + q(_north), nullptr, _adminNorth);
        // The count is exact: the night is the only shift at the north clinic around this time.
        QCOMPARE(live["stats"]["scheduled"], Json(1));
        QCOMPARE(live["stats"]["clockedIn"], Json(1));
        QCOMPARE(live["attendance"].size(), 1u);
        QCOMPARE(str(live["attendance"][0], "shiftId"), shift);
        QCOMPARE(str(live["attendance"][0], "attendanceStatus"), QStringLiteral("ON_TIME"));
        QVERIFY(!str(live["attendance"][0], "clockInAt").isEmpty());
        QCOMPARE(str(req("GET", "/api/shifts/me/today", nullptr, nurse)["shift"], "id"), shift);

        // The next evening the ended night is off the board.
        req("POST", "/api/shifts/clock-out", {{"shiftId", shift.toStdString()}}, nurse);
        // The clock-out just above was still made at 02:00, as the clock hadn't moved since. Only
        // now does it pass the shift's planned end of 07:00.
        at("2026-04-02T20:00:00");
        QCOMPARE(req("GET", "/api/shifts/live?siteId=" + q(_north), nullptr,
                     _adminNorth)["stats"]["scheduled"],
                 Json(0));
    }

    // The shift starts at 07:00, so the earliest clock-in is 05:00. The test tries a moment a week
    // before, then 04:59, one minute too soon, and at last 05:00 itself, which is accepted.
    void aClockInIsTakenOnlyAroundItsShift() {
        const auto [nurse, shift] = rostered("day@clinic.test", _north, _day, "2026-04-08");
        const Json mine = {{"shiftId", shift.toStdString()}};
        struct Case {
            QString now, code;
        };
        for (const Case& c : std::vector<Case>{{"2026-04-01T10:00:00", "TOO_EARLY"},
                                               {"2026-04-08T04:59:00", "TOO_EARLY"}}) {
            at(c.now);
            QCOMPARE(refused("POST", "/api/shifts/clock-in", mine, nurse),
                     std::make_pair(409, c.code));
        }
        // Nothing was kept: on the day, two hours before the start, she clocks in on time.
        at("2026-04-08T05:00:00");
        // Read before the clock-in that succeeds, to show that the two refusals left the shift's
        // status as it was.
        QCOMPARE(str(req("GET", "/api/shifts/me/today", nullptr, nurse)["shift"], "status"),
                 QStringLiteral("SCHEDULED"));
        QCOMPARE(str(req("POST", "/api/shifts/clock-in", mine, nurse), "attendanceStatus"),
                 QStringLiteral("ON_TIME"));
    }

    // Three nurses reach the end of a 07:00 to 15:00 shift without clocking in. The first tries at
    // 16:00, the second only opens her page at 15:30, and the third tries at the very minute of
    // the end.
    void anEndedShiftIsClosedAsAbsent() {
        const auto [late, lateShift] = rostered("late@clinic.test", _north, _day, "2026-04-03");
        at("2026-04-03T16:00:00");
        QCOMPARE(
            refused("POST", "/api/shifts/clock-in", {{"shiftId", lateShift.toStdString()}}, late),
            std::make_pair(409, QStringLiteral("OUT_OF_ORDER")));
        // The refused action settled it: the roster (which settles nothing) says so.
        const Json roster = req("GET", "/api/shifts?date=2026-04-03");
        // Stays empty if the roster doesn't list the shift, so a missing shift fails the
        // comparison as well as a wrong status.
        QString stored;
        for (const Json& s : roster["data"])
            if (str(s, "id") == lateShift)
                stored = str(s, "status");
        QCOMPARE(stored, QStringLiteral("ABSENT"));
        const Json seen = req("GET", "/api/shifts/me/today", nullptr, late);
        QCOMPARE(str(seen["shift"], "status"), QStringLiteral("ABSENT"));
        QCOMPARE(str(seen["attendance"], "attendanceStatus"), QStringLiteral("ABSENT"));

        // Her own page settles it, before anyone opens the board.
        const auto [away, awayShift] = rostered("away@clinic.test", _north, _day, "2026-04-04");
        // The clock moves on to the second nurse's day, and her page is the first request made at
        // this time. The absence it shows must therefore be settled by that request itself.
        at("2026-04-04T15:30:00");
        const Json today = req("GET", "/api/shifts/me/today", nullptr, away);
        QCOMPARE(str(today["shift"], "id"), awayShift);
        QCOMPARE(str(today["attendance"], "attendanceStatus"), QStringLiteral("ABSENT"));
        // An ended shift is never clocked in, absent or not.
        at("2026-04-04T14:00:00");
        // The clock was set back to 14:00 first, so this shift is made while it is still running
        // and is not ended from the outset.
        const auto [gone, goneShift] = rostered("gone@clinic.test", _north, _day, "2026-04-04");
        at("2026-04-04T15:00:00");
        // At 15:00 exactly the shift has ended: the end is no longer part of the time in which a
        // clock-in is taken.
        QCOMPARE(
            refused("POST", "/api/shifts/clock-in", {{"shiftId", goneShift.toStdString()}}, gone)
                .first,
            409);
    }

    // The main site wants one nurse at night and has none, but no night is rostered there, so no
    // alert is due. The north clinic wants two and has one clocked in, so 1 < 2 raises one.
    void understaffingIsMeasuredAtTheRulesSite() {
        // A night runs at the north clinic only; the main site's rule waits for its own.
        const auto [nurse, shift] = rostered("cover@clinic.test", _north, _night, "2026-04-10");
        at("2026-04-10T21:10:00");
        req("POST", "/api/shifts/clock-in", {{"shiftId", shift.toStdString()}}, nurse);
        for (const auto& [site, dept, minimum] : std::vector<std::tuple<QString, QString, int>>{
                 {_main, _deptMain, 1}, {_north, _deptNorth, 2}})
            req("POST", "/api/shifts/coverage-rules",
                {{"siteId", site.toStdString()},
                 {"departmentId", dept.toStdString()},
                 {"role", "NURSE"},
                 {"shiftTypeId", _night.toStdString()},
                 {"minimumRequired", minimum}});
        at("2026-04-10T23:00:00");
        // The answer is dropped on purpose: the request is made so that staffing is measured
        // before the alerts are read.
        req("GET", "/api/shifts/coverage-status");
        const Json alerts = req("GET", "/api/shifts/alerts?status=ACTIVE");
        QStringList understaffed;
        for (const Json& a : alerts["data"])
            if (str(a, "alert_type") == "UNDERSTAFFED")
                understaffed << str(a, "site_id");
        // Comparing the whole list also catches a second alert for the north clinic, not just one
        // for the main site.
        QCOMPARE(understaffed, QStringList{_north});
    }

    // Four people are signed in so that each candidate differs in one respect: the pharmacist is
    // of the right site but not clinical, the other nurse is clinical but of the main site, and
    // only the colleague is both.
    void aHandoverNamesItsShiftAndAColleagueOfTheSite() {
        const QString from = _s.signIn("NURSE", "from@clinic.test", _north);
        const QString colleague = idOf(_s.signIn("NURSE", "to@clinic.test", _north));
        const QString elsewhere = idOf(_s.signIn("NURSE", "main.to@clinic.test", _main));
        const QString pharmacist = idOf(_s.signIn("PHARMACIST", "ph@clinic.test", _north));
        const Json base = {
            {"siteId", _north.toStdString()}, {"shiftDate", "2026-04-10"}, {"shiftType", "NIGHT"}};
        struct Case {
            const char* key;
            QString value;
            int status;
        };
        // The lower-case "night" is refused although NIGHT is accepted, so the shift's name must
        // match in case too. The accepted case comes last.
        for (const Case& c : std::vector<Case>{{"shiftType", "EVENING", 400},
                                               {"shiftType", "night", 400},
                                               {"handoverToUserId", pharmacist, 400},
                                               {"handoverToUserId", elsewhere, 400},
                                               {"handoverToUserId", colleague, 200}}) {
            // Each case starts from a fresh copy, so a wrong value from one case can't cause the
            // refusal of the next. The key either replaces a field of the base or adds one.
            Json body = base;
            body[c.key] = c.value.toStdString();
            QCOMPARE(refused("POST", "/api/clinical-handovers", body, from).first, c.status);
        }
        // Five requests were sent and one accepted, so a single entry shows that the refused ones
        // stored nothing.
        QCOMPARE(req("GET", "/api/clinical-handovers?siteId=" + q(_north) + "&date=2026-04-10",
                     nullptr, from)["data"]
                     .size(),
                 1u);
    }
};

QTEST_GUILESS_MAIN(TestShiftClock)
#include "test_shift_clock.moc"
