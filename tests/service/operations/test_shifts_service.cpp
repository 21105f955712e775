// Staff shifts in the real service: types with a night type, the day's roster, clock actions in
// their order on the caller's own shift only, lateness and absence with their alerts, the live
// board with presence, handover notes, coverage against a rule, and the attendance report.
// The service's clock is set per request (x-test-now, local times), so nothing waits.
#include "api/api_base.h"
#include "api/desktop_api.h"
#include "service_session.h"

#include <QDateTime>
#include <QUrl>
#include <QtTest>

// The tests form one story and must run in the order they are declared, which is the order Qt Test
// uses. shiftTypes() makes the types, rosterWithANightShift() uses them for two shifts on 10
// March, and the later tests work one shift through its day and let the other end unworked. The
// members carry the ids from step to step, so a test run alone, or moved, lacks what it builds on.
// The clock may jump back between tests, as each sets the time it needs.
class TestShiftsService : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // Sign-in tokens; the ids below are the users behind the two nurses' tokens.
    QString _nurse1, _nurse2, _reception;
    QString _nurse1Id, _nurse2Id;
    // The service's answers, kept whole: shiftTypes() fills the types, initTestCase the department
    // and rosterWithANightShift() the shifts. Until then they are null.
    Json _day, _night, _dept, _dayShift, _nightShift;

    // For answers that must carry an id as text; it has no fallback. Where a field may be missing,
    // use str(), which gives an empty string instead.
    static QString id(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }
    static QString str(const Json& r, const char* k) {
        return r.contains(k) && r[k].is_string() ? QString::fromStdString(r[k].get<std::string>())
                                                 : QString();
    }
    // Reads the user's id out of the token itself: the middle of its three dot-separated parts is
    // base64url-encoded JSON. The signature is not checked. Parsing is told not to throw, so a
    // malformed token ends as an empty string. The claim userId is preferred, and sub is used when
    // it is missing or empty.
    static QString userOf(const QString& token) {
        const auto parts = token.split('.');
        const Json claims = Json::parse(
            QByteArray::fromBase64(parts.value(1).toUtf8(),
                                   QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                .toStdString(),
            nullptr, false);
        return str(claims, "userId").isEmpty() ? str(claims, "sub") : str(claims, "userId");
    }
    // Holds for the requests that follow, not just the next one, until it is set again or
    // cleanup() removes it.
    static void at(const QString& localTime) { ApiExtras::headers["x-test-now"] = localTime; }

    Json req(const QString& method, const QString& path, const Json& body = nullptr,
             const QString& token = {}) {
        return _s.request(method, path, body, token);
    }
    // The refusal's status and sentence; 200 when the request went through.
    std::pair<int, QString> refused(const QString& method, const QString& path, const Json& body,
                                    const QString& token = {}) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            return {e.status, e.message};
        }
        return {200, {}};
    }
    // Looks the shift up on the live board of the moment set by at(). It gives null when the shift
    // isn't listed, and str() then reads an empty status from it.
    Json attendanceOf(const QString& shiftId) {
        // The answer needs a name of its own: looping directly over a field of the returned
        // temporary would leave the loop with a reference into a destroyed object.
        const Json live = req("GET", "/api/shifts/live");
        for (const Json& a : live["attendance"])
            if (str(a, "shiftId") == shiftId)
                return a;
        return nullptr;
    }
    // The report has a row for each status with its count; a status without a row counts as 0.
    static qint64 countOf(const Json& report, const char* status) {
        for (const Json& r : report["data"])
            if (str(r, "attendance_status") == status)
                return r["count"].get<qint64>();
        return 0;
    }

private Q_SLOTS:
    void initTestCase() {
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _nurse1 = _s.signIn("NURSE");
        _nurse2 = _s.signIn("NURSE");
        _reception = _s.signIn("RECEPTION");
        QVERIFY(!_nurse1.isEmpty() && !_nurse2.isEmpty() && !_reception.isEmpty());
        // Taken from the tokens, and needed below to give the nurses their department.
        _nurse1Id = userOf(_nurse1);
        _nurse2Id = userOf(_nurse2);
        _dept = req("POST", "/api/departments",
                    {{"name", "Ward A"}, {"code", "WA"}, {"siteId", _s.siteId.toStdString()}});
        // Both nurses belong to this one department. The shift requests name none, so the
        // department that rosterWithANightShift() finds on a shift comes from here.
        for (const QString& uid : {_nurse1Id, _nurse2Id})
            req("PUT", "/api/users/" + uid + "/departments", {{"departmentIds", {_dept["id"]}}});
    }

    // Also runs after a failed test, so a time set in one test never reaches the next.
    void cleanup() { ApiExtras::headers.remove("x-test-now"); }

    // The requests don't say whether a type is overnight; the service works it out from the times.
    // 07:00 to 15:00 is not overnight, while 21:00 to 07:00 ends earlier in the day than it starts
    // and so is.
    void shiftTypes() {
        _day = req("POST", "/api/shifts/types",
                   {{"name", "Day"},
                    {"code", "DAY"},
                    {"defaultStartTime", "07:00"},
                    {"defaultEndTime", "15:00"}});
        QCOMPARE(_day["isActive"], Json(true));
        QCOMPARE(_day["overnight"], Json(false));
        _night = req("POST", "/api/shifts/types",
                     {{"name", "Night"},
                      {"code", "NIGHT"},
                      {"defaultStartTime", "21:00"},
                      {"defaultEndTime", "07:00"}});
        QCOMPARE(_night["overnight"], Json(true));
        // Taken once both types exist. The same text at the end shows that none of the refused
        // requests added or changed a type.
        const std::string before = req("GET", "/api/shifts/types").dump();
        struct Case {
            Json body;
            QString token;
            int status;
            QString sentence;
        };
        // The name is new and only the code repeats, so the code by itself must be what makes a
        // type a duplicate.
        const Json dup = {{"name", "Day 2"},
                          {"code", "DAY"},
                          {"defaultStartTime", "07:00"},
                          {"defaultEndTime", "15:00"}};
        // An empty sentence means that the wording is left open, but some message must still come.
        // The last body is valid and its code unused, so only the nurse's role can be the reason
        // for its 403.
        const std::vector<Case> cases = {
            {dup, {}, 409, "Another shift type has the code DAY."},
            {{{"name", "Odd"},
              {"code", "ODD"},
              {"defaultStartTime", "7am"},
              {"defaultEndTime", "15:00"}},
             {},
             400,
             "Write the start and end times as HH:MM, such as 07:00."},
            {{{"code", "X"}}, {}, 400, "Enter the shift type's name and code."},
            {{{"name", 5}, {"code", "N5"}}, {}, 400, ""},
            {{{"name", "Nurse's"},
              {"code", "NN"},
              {"defaultStartTime", "07:00"},
              {"defaultEndTime", "15:00"}},
             _nurse1,
             403,
             ""}};
        for (const Case& c : cases) {
            const auto [status, message] = refused("POST", "/api/shifts/types", c.body, c.token);
            QCOMPARE(status, c.status);
            QVERIFY(!message.isEmpty());
            if (!c.sentence.isEmpty())
                QCOMPARE(message, c.sentence);
        }
        QCOMPARE(req("GET", "/api/shifts/types").dump(), before);
    }

    // Gives the first nurse the day shift and the second the night shift of the same date, then
    // checks the times, the roster and what is refused. _dayShift and _nightShift made here are
    // used by the tests that follow.
    void rosterWithANightShift() {
        const Json base = {{"siteId", _s.siteId.toStdString()}, {"shiftDate", "2026-03-10"}};
        Json a = base;
        a["userId"] = _nurse1Id.toStdString();
        a["shiftTypeId"] = _day["id"];
        _dayShift = req("POST", "/api/shifts", a);
        Json b = base;
        b["userId"] = _nurse2Id.toStdString();
        b["shiftTypeId"] = _night["id"];
        b["notes"] = "Cover bay 3";
        _nightShift = req("POST", "/api/shifts", b);
        // The request named no department: the service filled in the nurse's own.
        QCOMPARE(str(_nightShift, "department_id"), id(_dept));

        // The night shift ends on the next day.
        auto localDay = [](const Json& s, const char* key) {
            return QDateTime::fromString(str(s, key), Qt::ISODateWithMs).toLocalTime().date();
        };
        // The shift is dated 10 March, starts that day at 21:00 and must end on 11 March at 07:00.
        // The times are turned into local ones first, since a date read in another zone could be a
        // day off.
        QCOMPARE(localDay(_nightShift, "expected_start_at"), QDate(2026, 3, 10));
        QCOMPARE(localDay(_nightShift, "expected_end_at"), QDate(2026, 3, 11));
        QCOMPARE(QDateTime::fromString(str(_nightShift, "expected_end_at"), Qt::ISODateWithMs)
                     .toLocalTime()
                     .time(),
                 QTime(7, 0));

        // Both shifts are on the list under the date they start, the night included. The checks
        // below rely on the order, day first and night second.
        const Json roster = req("GET", "/api/shifts?date=2026-03-10&siteId=" +
                                           QString::fromUtf8(QUrl::toPercentEncoding(_s.siteId)));
        QCOMPARE(roster["data"].size(), 2u);
        QCOMPARE(str(roster["data"][0], "staff_name"), QStringLiteral("Nurse Tester"));
        QCOMPARE(str(roster["data"][0]["user"], "role"), QStringLiteral("NURSE"));
        QCOMPARE(str(roster["data"][1], "shift_type_name"), QStringLiteral("Night"));
        QVERIFY(!str(roster["data"][1]["site"], "name").isEmpty());

        const std::string before = roster.dump();
        struct Case {
            Json body;
            int status;
        };
        // The same nurse, type and date as the day shift already made, hence the 409. The other
        // bodies are copies of it with a single field spoiled, and must be refused for that field
        // with 400 before the duplicate is noticed.
        Json dup = a;
        Json noUser = a;
        noUser["userId"] = "nobody";
        Json badDate = a;
        badDate["shiftDate"] = "10/03/2026";
        Json badType = a;
        badType["shiftTypeId"] = 7;
        for (const Case& c : std::vector<Case>{{dup, 409},
                                               {noUser, 400},
                                               {badDate, 400},
                                               {badType, 400},
                                               {Json::object(), 400}}) {
            const auto [status, message] = refused("POST", "/api/shifts", c.body);
            QCOMPARE(status, c.status);
            QVERIFY(!message.isEmpty());
        }
        // This body repeats the night shift and would be a duplicate, but the answer is 403 and
        // not 409: the caller's role is checked first.
        QCOMPARE(refused("POST", "/api/shifts", b, _nurse1).first, 403);
        // The roster must read the same, character for character, as before the refusals.
        QCOMPARE(req("GET", "/api/shifts?date=2026-03-10&siteId=" + _s.siteId).dump(), before);
    }

    // Follows the first nurse through her day shift from 07:40 to 15:30. Every action is tried out
    // of turn as well as in turn: clock in, start the break, end it, clock out. The live board and
    // the coverage are checked in between, because they need someone at work.
    void lateClockInBreaksAndClockOut() {
        const QString site = _s.siteId;
        const Json mine = {{"shiftId", _dayShift["id"]}, {"siteId", site.toStdString()}};
        at("2026-03-10T07:40:00");
        // Another's shift, another user named in the body, another site: refused, nothing kept.
        QCOMPARE(refused("POST", "/api/shifts/clock-in", mine, _nurse2).first, 403);
        // Here no shift is named, only the other nurse's user id. The caller is known by the
        // token, and a different user in the body is refused.
        Json naming = {{"userId", _nurse1Id.toStdString()}};
        QCOMPARE(refused("POST", "/api/shifts/clock-in", naming, _nurse2).first, 403);
        Json elsewhere = {{"shiftId", _dayShift["id"]}, {"siteId", "another-site"}};
        QCOMPARE(refused("POST", "/api/shifts/clock-in", elsewhere, _nurse1),
                 std::make_pair(400, QStringLiteral("This shift is at another site.")));
        // A refusal for the wrong order is a 409 with a sentence that tells the nurse what to do
        // first.
        QCOMPARE(refused("POST", "/api/shifts/break-start", mine, _nurse1),
                 std::make_pair(409, QStringLiteral("Clock in first.")));
        // Forty minutes after the start and after four refusals, the shift is still merely
        // expected, neither late nor absent.
        QCOMPARE(str(attendanceOf(id(_dayShift)), "attendanceStatus"), QStringLiteral("EXPECTED"));

        // The shift began at 07:00 and the clock says 07:40, so she is 40 minutes late, the figure
        // that the alert's message must give.
        const Json in = req("POST", "/api/shifts/clock-in", mine, _nurse1);
        QCOMPARE(str(in, "attendanceStatus"), QStringLiteral("LATE"));
        QCOMPARE(
            refused("POST", "/api/shifts/clock-in", mine, _nurse1),
            std::make_pair(409, QStringLiteral("You have already clocked in for this shift.")));
        const Json alerts = req("GET", "/api/shifts/alerts?status=ACTIVE");
        // One alert is expected although the clock-in was tried twice: the refused second attempt
        // must not raise another.
        QCOMPARE(alerts["data"].size(), 1u);
        QCOMPARE(str(alerts["data"][0], "alert_type"), QStringLiteral("LATE_ARRIVAL"));
        QCOMPARE(str(alerts["data"][0], "department_name"), QStringLiteral("Ward A"));
        QCOMPARE(str(alerts["data"][0], "message"),
                 QStringLiteral("Nurse Tester clocked in 40 minutes late for the Day shift."));
        // A started shift is not cancelled.
        QCOMPARE(refused("DELETE", "/api/shifts/" + id(_dayShift), nullptr).first, 409);

        at("2026-03-10T11:00:00");
        QCOMPARE(refused("POST", "/api/shifts/break-end", mine, _nurse1),
                 std::make_pair(409, QStringLiteral("Start your break first.")));
        QVERIFY(
            !str(req("POST", "/api/shifts/break-start", mine, _nurse1), "breakStartAt").isEmpty());
        // A clock-out during an open break is refused rather than ending the break by itself.
        QCOMPARE(refused("POST", "/api/shifts/clock-out", mine, _nurse1),
                 std::make_pair(409, QStringLiteral("End your break before clocking out.")));
        at("2026-03-10T11:30:00");
        QVERIFY(!str(req("POST", "/api/shifts/break-end", mine, _nurse1), "breakEndAt").isEmpty());
        // The first break is over, and still a second one is refused: a shift has one break.
        QCOMPARE(refused("POST", "/api/shifts/break-start", mine, _nurse1).first, 409);

        // The live board while she works, with presence from heartbeats.
        at("2026-03-10T12:04:00");
        req("POST", "/api/presence/heartbeat", {{"currentModule", "MY_SHIFT"}}, _nurse1);
        at("2026-03-10T12:05:00");
        // Presence, like the clock actions, can't be reported for someone else. If this were
        // accepted, the second nurse could make the first appear online.
        QCOMPARE(refused("POST", "/api/presence/heartbeat",
                         {{"currentModule", "MY_SHIFT"}, {"userId", _nurse1Id.toStdString()}},
                         _nurse2)
                     .first,
                 403);
        const Json live = req("GET", "/api/shifts/live");
        // Both shifts of the day are scheduled, the night included, but only the day nurse has
        // clocked in. She counts as clocked in and as late at once. Her report of 12:04 is one
        // minute old, so she is online.
        QCOMPARE(
            live["stats"],
            Json({{"scheduled", 2}, {"clockedIn", 1}, {"late", 1}, {"absent", 0}, {"online", 1}}));
        QCOMPARE(live["presence"].size(), 1u);
        QCOMPARE(str(live["presence"][0], "currentModule"), QStringLiteral("MY_SHIFT"));
        QCOMPARE(live["presence"][0]["isOnline"], Json(true));
        QCOMPARE(req("GET", "/api/shifts/live?siteId=" + _s.siteId)["stats"]["online"], Json(1));
        at("2026-03-10T12:07:00"); // three minutes after the last report: no longer online
        const Json later = req("GET", "/api/shifts/live");
        QCOMPARE(later["stats"]["online"], Json(0));
        QCOMPARE(later["presence"].size(), 0u); // and no longer listed either

        // Coverage: two nurses wanted on the day shift, one clocked in.
        QCOMPARE(refused("POST", "/api/shifts/coverage-rules",
                         {{"departmentId", _dept["id"]},
                          {"role", "NURSE"},
                          {"shiftTypeId", _day["id"]},
                          {"minimumRequired", -1}})
                     .first,
                 400);
        // A minimum that isn't a number must be refused too, not read as 0.
        QCOMPARE(refused("POST", "/api/shifts/coverage-rules",
                         {{"departmentId", _dept["id"]},
                          {"role", "NURSE"},
                          {"shiftTypeId", _day["id"]},
                          {"minimumRequired", "abc"}})
                     .first,
                 400);
        QCOMPARE(refused("POST", "/api/shifts/coverage-rules",
                         {{"departmentId", "none"},
                          {"role", "NURSE"},
                          {"shiftTypeId", _day["id"]},
                          {"minimumRequired", 2}})
                     .first,
                 400);
        // None of the three refused rules was kept, so the one added next is the only rule that
        // gets measured.
        QCOMPARE(req("GET", "/api/shifts/coverage-rules")["data"].size(), 0u);
        req("POST", "/api/shifts/coverage-rules",
            {{"departmentId", _dept["id"]},
             {"role", "NURSE"},
             {"shiftTypeId", _day["id"]},
             {"minimumRequired", 2}});
        // The clock still says 12:07. The rule wants two nurses and one is clocked in, so 1 < 2
        // must raise an alert. She counts although she is no longer online: coverage goes by the
        // clock-in, not by presence.
        const Json cov = req("GET", "/api/shifts/coverage-status");
        QCOMPARE(cov["rules"].size(), 1u);
        QCOMPARE(cov["rules"][0]["minimum_required"], Json(2));
        QCOMPARE(cov["liveStaff"].size(), 1u);
        QCOMPARE(str(cov["liveStaff"][0], "department_id"), id(_dept));
        QCOMPARE(str(cov["liveStaff"][0], "role"), QStringLiteral("NURSE"));
        QCOMPARE(cov["liveStaff"][0]["active_count"], Json(1));
        // Stays null if no such alert is found, which the check after the loop turns into a
        // failure before its id is used.
        Json under;
        const Json active = req("GET", "/api/shifts/alerts?status=ACTIVE");
        for (const Json& a : active["data"])
            if (str(a, "alert_type") == "UNDERSTAFFED")
                under = a;
        QVERIFY(under.is_object());
        req("GET", "/api/shifts/coverage-status"); // one alert while it stays open
        // The two are the late arrival and the understaffing. A third would mean that the repeated
        // measurement had raised its alert again.
        QCOMPARE(req("GET", "/api/shifts/alerts?status=ACTIVE")["data"].size(), 2u);
        QCOMPARE(
            str(req("POST", "/api/shifts/alerts/" + id(under) + "/acknowledge", nullptr), "status"),
            QStringLiteral("ACKNOWLEDGED"));
        req("POST", "/api/shifts/alerts/" + id(under) + "/resolve", nullptr);
        // An alert is resolved once: a second time is a conflict, 409, while an id that doesn't
        // exist is 404.
        QCOMPARE(refused("POST", "/api/shifts/alerts/" + id(under) + "/resolve", nullptr).first,
                 409);
        QCOMPARE(refused("POST", "/api/shifts/alerts/nope/resolve", nullptr).first, 404);

        // Half an hour past the planned end of 15:00. The clock-out replaces LATE with OVERTIME,
        // so the report later counts this shift under OVERTIME alone.
        at("2026-03-10T15:30:00");
        const Json out = req("POST", "/api/shifts/clock-out", mine, _nurse1);
        QCOMPARE(str(out, "attendanceStatus"), QStringLiteral("OVERTIME"));
        QCOMPARE(refused("POST", "/api/shifts/clock-out", mine, _nurse1).first, 409);
    }

    // The second nurse hasn't clocked in to her night from 21:00 to 07:00. Her page must show it
    // before and after midnight, and it stays unsettled because it hasn't ended yet.
    void myShiftAcrossMidnight() {
        at("2026-03-10T23:00:00");
        Json today = req("GET", "/api/shifts/me/today", nullptr, _nurse2);
        QCOMPARE(str(today["shift"], "id"), id(_nightShift));
        QCOMPARE(str(today["shift"], "site_id"), _s.siteId);
        // Two hours after the start there is still no attendance: a missed start alone doesn't
        // make her absent.
        QVERIFY(today["attendance"].is_null());
        at("2026-03-11T03:00:00");
        QCOMPARE(str(req("GET", "/api/shifts/me/today", nullptr, _nurse2)["shift"], "id"),
                 id(_nightShift));
        // Someone without a shift gets an answer with a null shift, not an error.
        QVERIFY(req("GET", "/api/shifts/me/today", nullptr, _reception)["shift"].is_null());
    }

    // Relies on what the earlier tests left: a day shift closed as OVERTIME and a night shift
    // nobody clocked in to. At 08:00 the night has been over for an hour.
    void absenceAndTheReport() {
        at("2026-03-11T08:00:00");
        // The first request made after the night's end, and it must already count the absence: the
        // report settles ended shifts before it counts.
        const Json report =
            req("GET", "/api/shifts/attendance-report?startDate=2026-02-09&endDate=2026-03-11");
        QCOMPARE(countOf(report, "OVERTIME"), 1);
        QCOMPARE(countOf(report, "ABSENT"), 1);
        bool absenceAlert = false;
        // The settling also raised an alert, which is looked for by type because other alerts may
        // still be active.
        const Json active = req("GET", "/api/shifts/alerts?status=ACTIVE");
        for (const Json& a : active["data"])
            absenceAlert = absenceAlert || str(a, "alert_type") == "ABSENCE";
        QVERIFY(absenceAlert);
        // An absent shift takes no clock-in afterwards.
        QCOMPARE(refused("POST", "/api/shifts/clock-in", {{"shiftId", _nightShift["id"]}}, _nurse2)
                     .first,
                 409);

        // Thirty days of attendance of another site's staff, made in one go.
        Json attendance = Json::array();
        // Day 1 is 9 February and day 30 is 10 March, which are exactly the limits of the report
        // below. Four rows a day, with ON_TIME named twice, make 60 ON_TIME, 30 LATE and 30
        // EARLY_EXIT.
        for (int d = 1; d <= 30; ++d)
            for (const char* status : {"ON_TIME", "ON_TIME", "LATE", "EARLY_EXIT"})
                attendance.push_back(
                    {{"shift_id", "old"},
                     {"user_id", "u"},
                     {"shift_date",
                      QDate(2026, 2, 8).addDays(d).toString(Qt::ISODate).toStdString()},
                     {"attendanceStatus", status}});
        req("POST", "/api/test/shifts/seed", {{"attendance", attendance}});
        const Json month =
            req("GET", "/api/shifts/attendance-report?startDate=2026-02-09&endDate=2026-03-10");
        // Both limits belong to the range: leaving out one of them would give 58 here. The two
        // real shifts are included as well, and the night counts under 10 March, the date it
        // started, although it ended on the 11th.
        QCOMPARE(countOf(month, "ON_TIME"), 60);
        QCOMPARE(countOf(month, "LATE"), 30);
        QCOMPARE(countOf(month, "EARLY_EXIT"), 30);
        QCOMPARE(countOf(month, "OVERTIME"), 1);
        QCOMPARE(countOf(month, "ABSENT"), 1);
        // A range that runs backwards, a date that can't be read and a missing start are all
        // refused, rather than answered with an empty report.
        for (const QString& q : {QStringLiteral("startDate=2026-03-10&endDate=2026-03-01"),
                                 QStringLiteral("startDate=bad&endDate=2026-03-01"),
                                 QStringLiteral("endDate=2026-03-01")})
            QCOMPARE(refused("GET", "/api/shifts/attendance-report?" + q, nullptr).first, 400);
        // The range is valid this time, so the 403 is about the nurse's role.
        QCOMPARE(refused("GET",
                         "/api/shifts/attendance-report?startDate=2026-03-01&endDate=2026-03-02",
                         nullptr, _nurse1)
                     .first,
                 403);
    }

    // The first nurse writes a note for her ward, and the second tries to write in her name, then
    // to leave a blank one, and finally reads the list.
    void handoverNotes() {
        at("2026-03-10T14:50:00");
        const Json body = {{"siteId", _s.siteId.toStdString()},
                           {"departmentId", _dept["id"]},
                           {"shiftTypeId", _day["id"]},
                           {"shiftDate", "2026-03-10"},
                           {"notes", "  Bed 4 <b>needs</b> obs & fluids  "}};
        const Json note = req("POST", "/api/shifts/handover", body, _nurse1);
        QCOMPARE(str(note, "written_by_user_id"), _nurse1Id);
        QCOMPARE(str(note, "author_name"), QStringLiteral("Nurse Tester"));
        // The text must come back exactly as written, with its outer spaces, its tags and its
        // ampersand. Whoever displays a note therefore has to escape it.
        QCOMPARE(str(note, "notes"), QStringLiteral("  Bed 4 <b>needs</b> obs & fluids  "));
        QCOMPARE(str(note, "shift_type_name"), QStringLiteral("Day"));
        Json other = body;
        // The author is taken from the token. Naming somebody else is refused, not silently
        // corrected.
        other["writtenByUserId"] = _nurse1Id.toStdString();
        QCOMPARE(refused("POST", "/api/shifts/handover", other, _nurse2).first, 403);
        Json blank = body;
        // Spaces alone count as empty, although the outer spaces of a real note are kept.
        blank["notes"] = "   ";
        QCOMPARE(refused("POST", "/api/shifts/handover", blank, _nurse2).first, 400);
        const Json list = req(
            "GET",
            "/api/shifts/handover?siteId=" + QString::fromUtf8(QUrl::toPercentEncoding(_s.siteId)) +
                "&date=2026-03-10",
            nullptr, _nurse2);
        // One note, so the two refused ones weren't stored; the reader is not its author, so
        // colleagues can see each other's notes.
        QCOMPARE(list["data"].size(), 1u);
        QCOMPARE(req("GET", "/api/shifts/handover?date=2026-03-09")["data"].size(), 0u);
        QCOMPARE(refused("GET", "/api/shifts/handover?date=March", nullptr).first, 400);
    }

    // Uses 12 March, a date without other shifts, so that an empty roster at the end proves the
    // removal. The day shift of 10 March couldn't serve, since a shift that has been clocked in to
    // is no longer cancelled.
    void cancelBeforeClockIn() {
        Json c = {{"siteId", _s.siteId.toStdString()},
                  {"shiftDate", "2026-03-12"},
                  {"userId", _nurse2Id.toStdString()},
                  {"shiftTypeId", _day["id"]}};
        const Json s = req("POST", "/api/shifts", c);
        // The shift is her own, and still a nurse may not cancel it.
        QCOMPARE(refused("DELETE", "/api/shifts/" + id(s), nullptr, _nurse2).first, 403);
        req("DELETE", "/api/shifts/" + id(s), nullptr);
        QCOMPARE(req("GET", "/api/shifts?date=2026-03-12")["data"].size(), 0u);
        // A cancelled shift is gone for the service: cancelling it again gives 404, not the 409 of
        // a shift that has started.
        QCOMPARE(refused("DELETE", "/api/shifts/" + id(s), nullptr).first, 404);
    }
};

QTEST_GUILESS_MAIN(TestShiftsService)
#include "test_shifts_service.moc"
