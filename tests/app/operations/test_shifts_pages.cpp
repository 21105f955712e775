// The shift pages offscreen against the real service, with a small clinic: two nurses, a
// receptionist and the administrator; a ward department with its nurses; an admitted patient.
// The administration tick reloads only on its first tab, the intelligence ticks in two modes
// only; my shift reports presence at once and per tick, clocks in once however often pressed,
// at the shift's own site, and splits incoming from own notes; two handover reports of a day,
// one opened and printed; the reception summary of a morning and a night, printed.
#include "api/desktop_api.h"
#include "kit/list_view.h"
#include "kit_ui.h"
#include "platform/printing.h"
#include "screens/operations/handover_screen.h"
#include "screens/operations/my_shift_screen.h"
#include "screens/operations/shift_summary_screen.h"
#include "screens/operations/shifts_admin_screen.h"
#include "screens/operations/shifts_intelligence_screen.h"
#include "service_session.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {
// Gives an empty string for a value that is no object, a missing key or a value that is no text.
// The order matters: a const Json must not be indexed by a key it lacks.
QString str(const Json& r, const char* k) {
    return r.is_object() && r.contains(k) && r[k].is_string()
               ? QString::fromStdString(r[k].get<std::string>())
               : QString();
}
// Takes the middle part of the token, decodes it as base64url without padding and reads the user's
// id from the claims, with "sub" in place of a missing "userId". Parsing without exceptions means
// a malformed token ends as an empty id.
QString userOf(const QString& token) {
    const Json claims = Json::parse(
        QByteArray::fromBase64(token.split('.').value(1).toUtf8(),
                               QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
            .toStdString(),
        nullptr, false);
    return str(claims, "userId").isEmpty() ? str(claims, "sub") : str(claims, "userId");
}
// Polls for about three seconds (300 times 10 ms) with the event loop running, so the dialog can
// open meanwhile. It returns null when none came, and callers check that. The QTRY macros do not
// fit a function that returns a value.
QDialog* dialogNamed(const QString& name) {
    QDialog* d = nullptr;
    for (int i = 0; i < 300 && !(d = visibleDialog(name)); ++i)
        QTest::qWait(10);
    return d;
}
} // namespace

// The slots build on each other in the order written: the administration case creates the shifts,
// the coverage case clocks nurse 1 in, and the shift case starts from that clocked-in state.
// Moving or removing one changes what the later ones find.
class TestShiftsPages : public QObject {
    Q_OBJECT
    ServiceSession _s;
    // Not owned: Printing holds the object, and this pointer serves to read what was printed.
    CapturingPrinting* _printing = nullptr;
    QString _nurse1, _nurse2, _reception, _nurse1Id, _nurse2Id, _satellite;
    Json _allDay, _dept;
    // Taken once, so the shifts, notes and reports made by the suite carry the same date.
    const QString _today = QDate::currentDate().toString(Qt::ISODate);

private Q_SLOTS:
    void initTestCase() {
        // Set before the service starts; later cases post to routes under /api/test/.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        auto printing = std::make_unique<CapturingPrinting>();
        // The pointer must be taken before the move, which leaves the unique_ptr empty.
        _printing = printing.get();
        Printing::setInstance(std::move(printing));
        const Json sat = _s.request("POST", "/api/sites",
                                    {{"name", "Hill Clinic"},
                                     {"code", "HILL"},
                                     {"siteType", "SATELLITE_CLINIC"},
                                     {"parentSiteId", _s.siteId.toStdString()}});
        _satellite = QString::fromStdString(sat["id"].get<std::string>());
        _nurse1 = _s.signIn("NURSE");
        _nurse2 = _s.signIn("NURSE");
        _reception = _s.signIn("RECEPTION");
        // Requests name users by id while signing in gives a token, so the ids are read from the
        // tokens.
        _nurse1Id = userOf(_nurse1);
        _nurse2Id = userOf(_nurse2);
        _dept =
            _s.request("POST", "/api/departments",
                       {{"name", "Ward A"}, {"code", "WA"}, {"siteId", _s.siteId.toStdString()}});
        // Both nurses join Ward A, the department that the coverage rule is set for.
        for (const QString& uid : {_nurse1Id, _nurse2Id})
            _s.request("PUT", "/api/users/" + uid + "/departments",
                       {{"departmentIds", {_dept["id"]}}});
        // A shift of the whole day (midnight to midnight), so a suite runs at any hour.
        _allDay = _s.request("POST", "/api/shifts/types",
                             {{"name", "All day"},
                              {"code", "ALL"},
                              {"defaultStartTime", "00:00"},
                              {"defaultEndTime", "00:00"}});
        // Ends earlier on the clock than it starts, so it runs past midnight.
        _s.request("POST", "/api/shifts/types",
                   {{"name", "Night"},
                    {"code", "NIGHT"},
                    {"defaultStartTime", "21:00"},
                    {"defaultEndTime", "07:00"}});
        const Json ward = _s.request("POST", "/api/wards",
                                     {{"name", "Ward 1"}, {"siteId", _s.siteId.toStdString()}});
        const Json bed =
            _s.request("POST", "/api/beds", {{"wardId", ward["id"]}, {"bedNumber", "B1"}});
        const Json patient =
            _s.request("POST", "/api/patients", {{"firstName", "Ruth"}, {"lastName", "Akello"}});
        // The one admission is what the handover dialog lists, so its first key issues field is
        // for this patient.
        _s.request("POST", "/api/admissions",
                   {{"patientId", patient["id"]}, {"wardId", ward["id"]}, {"bedId", bed["id"]}});
    }

    // Runs after each test, a failed one too. The intervals and the page size are static and
    // shared by all screens in the process, so a short tick left behind would disturb the tests
    // that follow.
    void cleanup() {
        ShiftsAdminScreen::refreshIntervalMs = 30000;
        ShiftsIntelligenceScreen::refreshIntervalMs = 30000;
        ShiftsIntelligenceScreen::alertsPageSize = 50;
        MyShiftScreen::clockIntervalMs = 1000;
        MyShiftScreen::presenceIntervalMs = 60000;
    }

    void administrationTicksOnlyOnTheLiveTab() {
        // Nurse 1 works all day at the satellite, nurse 2 the night at the main site.
        _s.request("POST", "/api/shifts",
                   {{"userId", _nurse1Id.toStdString()},
                    {"shiftTypeId", _allDay["id"]},
                    {"siteId", _satellite.toStdString()},
                    {"shiftDate", _today.toStdString()}});
        // The second type in the reply has to be Night: the roster check below looks for that name
        // and its hours.
        const Json types = _s.request("GET", "/api/shifts/types");
        _s.request("POST", "/api/shifts",
                   {{"userId", _nurse2Id.toStdString()},
                    {"shiftTypeId", types["data"][1]["id"]},
                    {"siteId", _s.siteId.toStdString()},
                    {"shiftDate", _today.toStdString()}});
        // Short enough for several ticks within a test; the 400 ms waited below is five of them.
        ShiftsAdminScreen::refreshIntervalMs = 80;
        auto api = _s.api(_s.adminToken);
        auto screen = std::make_unique<ShiftsAdminScreen>(*api);
        screen->resize(1280, 800);
        screen->show();
        QTRY_COMPARE(screen->roster.size(), 2);
        QTRY_VERIFY(screen->liveLoads >= 3); // the first load and ticks
        QTRY_VERIFY(showsText(screen.get(), QStringLiteral("Today's Attendance")));
        // Counts both shifts, though they are at different sites.
        QCOMPARE(jv(jv(screen->live, "stats"), "scheduled"), Json(2));

        screen->selectTab(1);
        ListView* list = nullptr;
        // The list is there once the tab has been built, so the pointer is assigned anew on each
        // poll. The extra brackets mark the assignment as meant.
        QTRY_VERIFY((list = screen->findChild<ListView*>(QStringLiteral("rosterList"))));
        QCOMPARE(list->records().size(), 2);
        bool night = false;
        // Looks for the night shift in either row, so the order of the roster does not matter.
        for (int i = 0; i < 2; ++i) {
            const auto cells = list->recordModel()->cells(i);
            night = night || (cells[1].text == QStringLiteral("Night") &&
                              cells[3].text == QStringLiteral("21:00 - 07:00"));
        }
        QVERIFY(night);
        // Noted after the tab was changed, so loads made by the first tab do not count against the
        // roster tab.
        const int loads = screen->liveLoads;
        QTest::qWait(400);
        QCOMPARE(screen->liveLoads, loads); // the roster tab does not reload the board

        // Assigning again what the roster holds is refused: the dialog stays with what was typed.
        TRY_CLICK(screen.get(), QStringLiteral("assignShift"));
        QDialog* again = dialogNamed(QStringLiteral("assignDialog"));
        QVERIFY(again);
        // Staff, type and site repeat the shift posted at the start; the date stays as the dialog
        // offers it.
        QVERIFY(choose(again, QStringLiteral("assignStaff"), _nurse1Id));
        QVERIFY(choose(again, QStringLiteral("assignType"),
                       QString::fromStdString(_allDay["id"].get<std::string>())));
        QVERIFY(choose(again, QStringLiteral("assignSite"), _satellite));
        QVERIFY(
            typeInto(again, QStringLiteral("assignNotes"), QStringLiteral("Second <b>time</b>")));
        TRY_CLICK(again, QStringLiteral("dialogOk"));
        QLabel* error = nullptr;
        // Waits until the label is visible as well as found, since a hidden one would say nothing
        // about a refusal.
        QTRY_VERIFY((error = again->findChild<QLabel*>(QStringLiteral("dialogError"))) &&
                    error->isVisible());
        // The message goes on with a date, so just its beginning is compared.
        QVERIFY(error->text().startsWith(
            QStringLiteral("Error: Nurse Tester already has this shift on ")));
        QVERIFY(again->isVisible());
        // What was typed is still there character for character, tags included, so the user can
        // correct it and try again.
        QCOMPARE(again->findChild<QLineEdit*>(QStringLiteral("assignNotes"))->text(),
                 QStringLiteral("Second <b>time</b>"));
        TRY_CLICK(again, QStringLiteral("dialogCancel"));
        QTRY_VERIFY(!visibleDialog(QStringLiteral("assignDialog")));
        screen->selectTab(0);
        // Coming back to the first tab loads the board again, above the count that stood still on
        // the roster tab.
        QTRY_VERIFY(screen->liveLoads > loads);
        // A QPointer turns null when its object is destroyed, so it can show after the reset that
        // the timer went with the screen.
        QPointer<QTimer> timer = screen->timer;
        screen.reset();
        QVERIFY(!timer); // leaving the tab ends its timer with it
    }

    // Opens one screen per mode. Alerts and coverage have to reach three loads, the first and two
    // ticks; attendance has to stay at one.
    void intelligenceTicksInTwoModesOnly() {
        ShiftsIntelligenceScreen::refreshIntervalMs = 80;
        auto api = _s.api(_s.adminToken);
        for (const QString& mode :
             {QStringLiteral("alerts"), QStringLiteral("coverage"), QStringLiteral("attendance")}) {
            ShiftsIntelligenceScreen screen(*api, mode);
            screen.show();
            QTRY_VERIFY(screen.loaded);
            if (mode == QLatin1String("attendance")) {
                // Five tick periods pass, which gives a wrong timer time to show up as a second
                // load.
                QTest::qWait(400);
                QCOMPARE(screen.loads, 1);
                QVERIFY(
                    showsText(&screen, QStringLiteral("Aggregated metrics for the last 30 days")));
            } else {
                // The mode is given as the message, so a failure tells which turn of the loop it
                // was.
                QTRY_VERIFY2(screen.loads >= 3, qPrintable(mode));
            }
        }
    }

    void coverageRuleOfTwoWithOneClockedIn() {
        // Asks for two nurses on the all-day shift in Ward A, while one gets clocked in below.
        _s.request("POST", "/api/shifts/coverage-rules",
                   {{"departmentId", _dept["id"]},
                    {"role", "NURSE"},
                    {"shiftTypeId", _allDay["id"]},
                    {"minimumRequired", 2}});
        // Finds nurse 1's shift of today, which the administration case assigned, and clocks in
        // with the nurse's own token. Nurse 2 stays out, so one of two is active.
        const Json mine = _s.request("GET", "/api/shifts/me/today", nullptr, _nurse1);
        _s.request("POST", "/api/shifts/clock-in", {{"shiftId", mine["shift"]["id"]}}, _nurse1);
        auto api = _s.api(_s.adminToken);
        ShiftsIntelligenceScreen screen(*api, QStringLiteral("coverage"));
        screen.show();
        QTRY_COMPARE(screen.coverage.size(), 1);
        // Json compares numbers by value, so a whole 1 in the reply would match as well.
        QCOMPARE(screen.coverage[0]["active"], Json(1.0));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Ward A")));
        auto* active = screen.findChild<QLabel*>(QStringLiteral("coverageActive0"));
        QVERIFY(active && active->text() == QStringLiteral("1"));
        // One is below the minimum of two, and the count has to be drawn in this colour.
        QVERIFY(active->styleSheet().contains(QStringLiteral("#dc2626")));
        auto* bar = screen.findChild<QWidget*>(QStringLiteral("coverageBar0"));
        // One of two fills half the bar; the small tolerance is for comparing doubles.
        QVERIFY(bar && qAbs(bar->property("fill").toDouble() - 0.5) < 1e-9);

        ShiftsIntelligenceScreen alerts(*api, QStringLiteral("alerts"));
        alerts.show();
        QTRY_VERIFY(alerts.loaded);
        bool understaffed = false;
        // Other alerts may be active too, so the list is searched and no position is assumed.
        for (const Json& a : alerts.alerts)
            understaffed = understaffed || str(a, "alert_type") == "UNDERSTAFFED";
        QVERIFY(understaffed);
        QTRY_VERIFY(
            showsText(&alerts, QStringLiteral("Ward A has 1 NURSE on duty of the 2 required.")));
    }

    // The active alerts come a page at a time: the badge and the range give the total of them
    // all, and the pager turns the pages.
    void alertsArePagedWithTheirTotal() {
        const std::string site = _s.siteId.toStdString();
        // Adds five alerts to whatever the earlier cases left active, which is why the total is
        // then asked of the service and not taken to be five.
        _s.request("POST", "/api/test/shifts/alerts/bulk",
                   {{"count", 5},
                    {"doc",
                     {{"alert_type", "LATE_ARRIVAL"},
                      {"status", "ACTIVE"},
                      {"site_id", site},
                      {"siteId", site},
                      {"message", "Late"}}}});
        // One alert a page is requested, yet "total" counts them all; the screen has to show that
        // same number.
        const long long total =
            _s.request("GET", "/api/shifts/alerts?status=ACTIVE&limit=1")["total"].get<long long>();
        QVERIFY(total >= 5);
        // With at least five alerts and two a page there are three pages or more, so there is a
        // next page to turn to.
        ShiftsIntelligenceScreen::alertsPageSize = 2;
        auto api = _s.api(_s.adminToken);
        ShiftsIntelligenceScreen screen(*api, QStringLiteral("alerts"));
        screen.resize(1280, 720);
        screen.show();
        QTRY_VERIFY(screen.loaded);
        QCOMPARE(screen.alerts.size(), 2);
        QCOMPARE(screen.alertsTotal, total);
        auto* badge = screen.findChild<QLabel*>(QStringLiteral("activeCount"));
        QVERIFY(badge && badge->text() == QStringLiteral("%1 Active").arg(total));
        // Finds the label anew at each call, as turning the page may replace it, and gives an
        // empty text while there is none.
        const auto range = [&screen] {
            auto* l = screen.findChild<QLabel*>(QStringLiteral("alertsRange"));
            return l ? l->text() : QString();
        };
        const QString of = QStringLiteral(" of %1 alerts").arg(total);
        // Page 1 at two a page runs from 1 to 2, and page 2 from 3 to 4.
        QCOMPARE(range(), QStringLiteral("Showing 1–2") + of);
        // There is nothing before the first page, so the button back cannot be used.
        QVERIFY(!canClick(&screen, QStringLiteral("alertsPrev")));
        TRY_CLICK(&screen, QStringLiteral("alertsNext"));
        QTRY_COMPARE(range(), QStringLiteral("Showing 3–4") + of);
        QCOMPARE(screen.alertsPage, 2);
    }

    void myShiftReportsClocksAndNotes() {
        // A note of the day from a nurse of the satellite, and one of nurse 1's own (a nurse
        // of the main site writes no note there).
        const QString satelliteNurse =
            _s.signIn("NURSE", QStringLiteral("satellite.nurse@clinic.test"), _satellite);
        // Written by the other nurse at the same site and day as nurse 1's shift, so nurse 1
        // should see it as incoming and not as an own note.
        _s.request("POST", "/api/shifts/handover",
                   {{"siteId", _satellite.toStdString()},
                    {"shiftDate", _today.toStdString()},
                    {"notes", "Bed 4 <b>needs</b> obs"}},
                   satelliteNurse);
        // The clock ticks faster than presence is reported, and both fast enough to be seen
        // several times in the test.
        MyShiftScreen::clockIntervalMs = 50;
        MyShiftScreen::presenceIntervalMs = 150;
        // Nurse 1's shift is at the satellite: the first site of the list would be the wrong one.
        auto api = _s.api(_nurse1);
        // Held by a pointer so that it can be destroyed inside the test, to see its timers go.
        auto screen = std::make_unique<MyShiftScreen>(*api);
        screen->resize(1280, 900);
        screen->show();
        // Compared without waiting: the first report must not be left to the first tick.
        QCOMPARE(screen->heartbeatsSent, 1); // at once
        QTRY_VERIFY(!screen->loading);
        QVERIFY(screen->shift);
        QCOMPARE(str(*screen->shift, "site_id"), _satellite);
        QCOMPARE(screen->incoming.size(), 1);
        QTRY_VERIFY(showsText(screen.get(), QStringLiteral("Bed 4 <b>needs</b> obs")));
        QTRY_VERIFY(
            showsText(screen.get(), QStringLiteral("1 handover note from the previous shift")));
        // The one sent at once and at least two from the timer.
        QTRY_VERIFY(screen->heartbeatsSent >= 3);
        const Json live = _s.request("GET", "/api/shifts/live");
        bool present = false;
        // Id, online state and module must all match in one entry; three separate matches could
        // come from different people.
        for (const Json& p : live["presence"])
            present =
                present || (str(p["user"], "id") == _nurse1Id && p["isOnline"] == Json(true) &&
                            str(p, "currentModule") == "MY_SHIFT");
        QVERIFY(present);
        // The administrator's board says in words where each person is.
        {
            // The block ends the board and its connection before the shift test goes on; the
            // board, declared last, is destroyed first, while the connection it uses still exists.
            auto admin = _s.api(_s.adminToken);
            ShiftsAdminScreen board(*admin);
            board.resize(1280, 800);
            board.show();
            QTRY_VERIFY(showsText(&board, QStringLiteral("My shift")));
            QCOMPARE(codesShown(&board), QStringList());
        }
        // The text has to change by itself, which shows that the clock keeps running and is not
        // just set once.
        const QString before = screen->findChild<QLabel*>(QStringLiteral("myShiftNow"))->text();
        QTRY_VERIFY(screen->findChild<QLabel*>(QStringLiteral("myShiftNow"))->text() != before);

        // Clocked in already (the coverage case): a break, whose end pressed twice sends one
        // action (a second would be refused as out of order and say so).
        TRY_CLICK(screen.get(), QStringLiteral("breakStart"));
        // The end of the break is offered after its start has gone through, so this waits for the
        // page to follow.
        QTRY_VERIFY(canClick(screen.get(), QStringLiteral("breakEnd")));
        QVERIFY(clickNamed(screen.get(), QStringLiteral("breakEnd")));
        // Checked straight after the click, without waiting: the flag has to be up before the
        // reply arrives, or a quick second press would get through.
        QVERIFY(screen->acting);
        QVERIFY(!canClick(screen.get(), QStringLiteral("breakEnd"))); // disabled while it runs
        // A disabled button takes no clicks, so the action is called directly to show that a
        // second one is stopped there as well.
        screen->_act(QStringLiteral("break-end"));
        QTRY_VERIFY(!screen->acting);
        // Gives a second action, had one been sent, time to come back and replace the success
        // message.
        QTest::qWait(200);
        QVERIFY(showsText(screen.get(), QStringLiteral("Successfully performed break end")));
        QVERIFY(screen->findChild<QLabel*>(QStringLiteral("breakLine"))
                    ->text()
                    .startsWith(QStringLiteral("Break taken: ")));
        QVERIFY(canClick(screen.get(), QStringLiteral("clockOut")));
        // One break a shift: a second is not offered, as the service would refuse it.
        QVERIFY(!canClick(screen.get(), QStringLiteral("breakStart")));

        // A saved note goes first among the own notes, sent as typed.
        typeInto(screen.get(), QStringLiteral("handoverNote"), QStringLiteral("  Drip in bed 2  "));
        TRY_CLICK(screen.get(), QStringLiteral("saveNote"));
        QTRY_VERIFY(showsText(screen.get(), QStringLiteral("Handover note saved")));
        // The satellite nurse's note is not counted here: it is among the incoming ones.
        QCOMPARE(screen->own.size(), 1);
        // The blanks at both ends are kept, so the note is not trimmed on its way to the service
        // and back.
        QCOMPARE(str(screen->own[0], "notes"), QStringLiteral("  Drip in bed 2  "));
        // The draft is emptied after saving, so another press cannot send the same text again.
        QCOMPARE(screen->note.text(), QString());

        // After clock-out: the shift is completed, the break line gone, the clock-out shown.
        TRY_CLICK(screen.get(), QStringLiteral("clockOut"));
        QTRY_VERIFY(screen->findChild<QLabel*>(QStringLiteral("shiftCompleted")));
        QVERIFY(!screen->findChild<QLabel*>(QStringLiteral("breakLine")));
        // The time of day follows, so just the beginning is compared.
        QVERIFY(screen->findChild<QLabel*>(QStringLiteral("clockedOutAt"))
                    ->text()
                    .startsWith(QStringLiteral("Clocked out at ")));
        // A completed shift cannot be clocked in to again.
        QVERIFY(!canClick(screen.get(), QStringLiteral("clockIn")));

        // Taken before the reset, since the members cannot be read once the screen is gone.
        QPointer<QTimer> clock = screen->clock, presence = screen->presence;
        screen.reset();
        QVERIFY(!clock && !presence);
    }

    // Nurse 2's report is posted to the service first; nurse 1 then writes the second one through
    // the dialog, opens it and prints it.
    void handoverReportsOpenedAndPrinted() {
        _s.request("POST", "/api/clinical-handovers",
                   {{"siteId", _s.siteId.toStdString()},
                    {"shiftDate", _today.toStdString()},
                    {"shiftType", "NIGHT"},
                    {"generalNotes", "Night <i>calm</i>"}},
                   _nurse2);
        auto api = _s.api(_nurse1);
        HandoverScreen screen(*api);
        screen.resize(1280, 800);
        screen.show();
        QTRY_COMPARE(screen.reports.size(), 1);
        // The patient admitted in initTestCase().
        QTRY_COMPARE(screen.admissions.size(), 1);
        QCOMPARE(screen.nurses.size(), 1); // the other nurse, never the signed-in one
        QCOMPARE(str(screen.nurses[0], "id"), _nurse2Id);

        TRY_CLICK(&screen, QStringLiteral("newHandover"));
        QDialog* d = dialogNamed(QStringLiteral("handoverDialog"));
        QVERIFY(d);
        QVERIFY(choose(d, QStringLiteral("handoverTo"), _nurse2Id));
        // Both texts hold characters that mean something in HTML, so the checks below can tell
        // text shown as typed from text taken as markup.
        typeInto(d, QStringLiteral("keyIssues0"), QStringLiteral("Fever <38>"));
        typeInto(d, QStringLiteral("generalNotes"), QStringLiteral("Oxygen <b>low</b>"));
        TRY_CLICK(d, QStringLiteral("dialogOk"));
        // Nurse 2's report and the one just made.
        QTRY_COMPARE(screen.reports.size(), 2);
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Handover report created")));

        // The report is found by its author, so the order of the list does not matter; -1 stands
        // for not found.
        int mine = -1;
        for (int i = 0; i < screen.reports.size(); ++i)
            if (str(screen.reports[i], "handoverByUserId") == _nurse1Id)
                mine = i;
        QVERIFY(mine >= 0);
        screen.open(mine);
        QTRY_VERIFY(screen.findChild<QPushButton*>(QStringLiteral("handoverPrint")));
        // Both nurses have the same display name, so this line cannot tell them apart; the id
        // checked in the list of nurses does. The time of creation is left out of the comparison.
        const QString people = screen.findChild<QLabel*>(QStringLiteral("detailPeople"))->text();
        QVERIFY2(
            people.startsWith(QStringLiteral("By: Nurse Tester | To: Nurse Tester | Created: ")),
            qPrintable(people));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Fever <38>")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Oxygen <b>low</b>")));
        // Earlier prints may be on record, so the check is for one more than before. It does not
        // wait, so printing must be done when the click returns.
        const int printed = _printing->printed.size();
        TRY_CLICK(&screen, QStringLiteral("handoverPrint"));
        QCOMPARE(_printing->printed.size(), printed + 1);
        const QString html = _printing->printed.last();
        QVERIFY(html.contains(QStringLiteral("Handed over by: Nurse Tester | To: Nurse Tester")));
        // The printed page is HTML, so typed text has to be escaped there; left raw, "<b>" would
        // turn into bold type and "<38>" into a broken tag.
        QVERIFY(html.contains(QStringLiteral("Oxygen &lt;b&gt;low&lt;/b&gt;")));
        QVERIFY(html.contains(QStringLiteral("Fever &lt;38&gt;")));
        // With the brackets on both sides the name has to be the whole text of an element, not
        // part of a longer line.
        QVERIFY(html.contains(QStringLiteral(">Ruth Akello<")));
        // The second row is back in the list, so closing the detail kept both reports.
        TRY_CLICK(&screen, QStringLiteral("handoverBack"));
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("handoverRow1")));
    }

    void receptionSummaryMorningAndNight() {
        const QString day = QStringLiteral("2026-03-10");
        // Morning, 7:00 to 14:00, holds one patient, one visit and 20000 in cash. Night, 21:00 to
        // 7:00, holds the patients of 22:30 and 06:30, the visit at 02:00 and the payment of 1500,
        // three of these four falling on the next date.
        _s.request(
            "POST", "/api/test/reception/seed",
            {{"siteId", _s.siteId.toStdString()},
             {"patients", {"2026-03-10T08:00:00", "2026-03-10T22:30:00", "2026-03-11T06:30:00"}},
             {"visits",
              {{{"type", "OPD"}, {"at", "2026-03-10T09:00:00"}},
               {{"type", "EMERGENCY"}, {"at", "2026-03-11T02:00:00"}}}},
             {"payments",
              {{{"method", "CASH"}, {"amount", 20000}, {"at", "2026-03-10T09:30:00"}},
               {{"method", "MPESA"}, {"amount", 1500}, {"at", "2026-03-11T06:00:00"}}}}});
        auto api = _s.api(_reception);
        // No site is passed in, so the wait below is also for the screen to find one itself.
        ShiftSummaryScreen screen(*api, std::nullopt, QStringLiteral("Amos"));
        screen.resize(1280, 800);
        screen.show();
        QTRY_VERIFY(!screen.loading && screen.siteId);
        // Setting the date is followed by choose(), and the wait then is for figures of that day.
        screen.date = day;
        screen.choose(QStringLiteral("Morning (7AM-2PM)"));
        // The sum is part of the condition, because loading can be false with the reply for
        // another shift still in place.
        QTRY_VERIFY(!screen.loading && screen.reply &&
                    jv(screen._sum(), "paymentsCollected") == Json(20000));
        QTRY_COMPARE(screen.findChild<QLabel*>(QStringLiteral("statPatients"))->text(),
                     QStringLiteral("1"));
        // A preset has fixed times, so its start cannot be picked.
        QTRY_VERIFY(!screen.findChild<QPushButton*>(QStringLiteral("summaryStart"))->isEnabled());

        // Custom keeps the times and lets them be picked; a preset puts its own back.
        QVERIFY(choose(&screen, QStringLiteral("summaryShift"), QStringLiteral("Custom")));
        QTRY_VERIFY(!screen.loading);
        // The start of the morning preset is carried over into Custom.
        QCOMPARE(screen.start, QStringLiteral("07:00"));
        // Set before the click, so that the picker has its answer ready and nobody has to work it.
        Pickers::setNextTime(QTime(9, 5));
        TRY_CLICK(&screen, QStringLiteral("summaryStart"));
        QTRY_COMPARE(screen.start, QStringLiteral("09:05"));
        // From 09:05 the patient registered at 08:00 falls outside, so one becomes none.
        QTRY_VERIFY(!screen.loading && jv(screen._sum(), "patientsRegistered") == Json(0));
        QVERIFY(choose(&screen, QStringLiteral("summaryShift"), QStringLiteral("Night (9PM-7AM)")));
        // Two patients, one from before midnight and one from the morning after: the range has to
        // run on into the next date.
        QTRY_VERIFY(!screen.loading && jv(screen._sum(), "patientsRegistered") == Json(2));
        // The preset puts its own start in place of the picked 09:05.
        QCOMPARE(screen.start, QStringLiteral("21:00"));
        QCOMPARE(screen.end, QStringLiteral("07:00"));
        // The visit at 02:00 counts, and the one at 09:00 lies outside the night.
        QCOMPARE(jv(screen._sum(), "visitsCreated"), Json(1));
        QTRY_COMPARE(screen.findChild<QLabel*>(QStringLiteral("paymentsTotal"))->text(),
                     QStringLiteral("1,500"));
        // No referrals were seeded, so the card says so, and the printed page does too.
        QTRY_VERIFY(screen.findChild<QLabel*>(QStringLiteral("referralsCardEmpty")));
        TRY_CLICK(&screen, QStringLiteral("summaryPrint"));
        // The record also holds what earlier cases printed; the newest is at its end.
        const QString html = _printing->printed.last();
        QVERIFY(html.contains(QStringLiteral(
            "Site: Current Site | Date: 10 Mar 2026 | Shift: Night (9PM-7AM) (21:00 - 07:00)")));
        QVERIFY(html.contains(QStringLiteral("Payments Collected: 1,500 UGX")));
        QVERIFY(html.contains(QStringLiteral("<b>1,500</b>")));
        QVERIFY(html.contains(QStringLiteral("No referrals recorded")));
        // The time of printing follows, so the comparison stops before it.
        QVERIFY(html.contains(QStringLiteral("Generated by: Amos on ")));
    }
};

QTEST_MAIN(TestShiftsPages)
#include "test_shifts_pages.moc"
