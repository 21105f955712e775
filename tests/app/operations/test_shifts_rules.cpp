// The shift pages' pure rules, case by case: times and days, alert texts, coverage rows and
// bars, attendance counts, money, the report's range, and the two printed documents with every
// value escaped. Times are built in local time, so the cases read alike in any zone.
#include "kit/web_kit.h"
#include "screens/operations/shifts_intelligence_screen.h"
#include "screens/operations/shifts_rules.h"

#include <QtTest>

using namespace shiftrules;

namespace {
// Takes the parts as wall-clock time in the machine's own zone and returns the same instant as UTC
// text with milliseconds. A rule that turns it back into local time shows the parts given here,
// whatever the offset.
Json local(int y, int mo, int d, int h, int mi, int s = 0) {
    return Json(QDateTime(QDate(y, mo, d), QTime(h, mi, s))
                    .toUTC()
                    .toString(Qt::ISODateWithMs)
                    .toStdString());
}
} // namespace

// The slots share no members, so a case can run alone or in another order. Qt Test finds them
// through the private slots section and treats a slot ending in _data as the table of its
// namesake.
class TestShiftsRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void times() {
        QCOMPARE(hm(local(2026, 3, 10, 7, 5)), QStringLiteral("07:05"));
        // A missing time and an unreadable one both give dashes in hm, while timeOfDay gives an
        // empty text for a missing one, so the two are not interchangeable.
        QCOMPARE(hm(Json()), QStringLiteral("--"));
        QCOMPARE(hm(Json("not a time")), QStringLiteral("--"));
        QCOMPARE(timeOfDay(Json()), QString());
        QCOMPARE(timeOfDay(local(2026, 3, 10, 23, 59)), QStringLiteral("23:59"));
        QCOMPARE(hms(QDateTime(QDate(2026, 3, 10), QTime(7, 5, 9))), QStringLiteral("07:05:09"));
    }

    void dayText() {
        // A bare date has no zone and must keep its day wherever the test runs.
        QCOMPARE(day(Json("2026-03-10")), QStringLiteral("Tuesday, 10 Mar 2026"));
        // A full timestamp goes by its local day. In a zone ten hours ahead, 09:00 on 1 March is
        // 23:00 on 28 February in UTC, so reading the day from the raw text would give the wrong
        // date.
        QCOMPARE(day(local(2026, 3, 1, 9, 0)), QStringLiteral("Sunday, 01 Mar 2026"));
        QCOMPARE(day(Json("someday")), QString());
        QCOMPARE(day(Json()), QString());
    }

    void wordsAndBanner() {
        QCOMPARE(statusWord(QStringLiteral("ON_TIME")), QStringLiteral("ON TIME"));
        // Only the first underscore becomes a space; the second one stays.
        QCOMPARE(statusWord(QStringLiteral("EARLY_EXIT_X")), QStringLiteral("EARLY EXIT_X"));
        QCOMPARE(bannerText(1), QStringLiteral("1 handover note from the previous shift"));
        QCOMPARE(bannerText(2), QStringLiteral("2 handover notes from the previous shift"));
    }

    void alertTexts() {
        // The id stands in the message twice, so replacing just its first occurrence would fail
        // here.
        const Json named = {{"message", "d-7 has 1 NURSE on duty; d-7 needs 2."},
                            {"department_id", "d-7"},
                            {"department_name", "Ward A"}};
        QCOMPARE(alertText(named), QStringLiteral("Ward A has 1 NURSE on duty; Ward A needs 2."));
        // Without a department name there is nothing to put in, and the message keeps the id.
        const Json unnamed = {{"message", "d-7 is short"}, {"department_id", "d-7"}};
        QCOMPARE(alertText(unnamed), QStringLiteral("d-7 is short"));
    }

    void coverage() {
        // The rules mix a number, a number sent as text and a minimum of zero, and the second has
        // no department name.
        const Json rules = Json::parse(R"([
            {"department_id":"a","department_name":"Ward A","role":"NURSE","minimum_required":3},
            {"department_id":"b","role":"DOCTOR","minimum_required":"2"},
            {"department_id":"c","department_name":"Lab","role":"LAB_TECHNICIAN","minimum_required":0}])");
        // Two rows repeat Ward A's nurses with different counts, and the doctors' row matches no
        // rule.
        const Json live = Json::parse(R"([
            {"department_id":"a","role":"NURSE","active_count":1},
            {"department_id":"a","role":"DOCTOR","active_count":5},
            {"department_id":"a","role":"NURSE","active_count":2}])");
        // There is one row for each rule, in the rules' order. The later of the two nurse counts
        // wins, giving 2 and not 1 or the sum 3, and the five doctors add no row of their own.
        const QList<Json> rows = coverageRows(rules, live);
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0],
                 Json({{"dept", "Ward A"}, {"role", "NURSE"}, {"required", 3.0}, {"active", 2.0}}));
        QCOMPARE(rows[1]["dept"], Json("b")); // no department name: its id
        // No live row matches this rule, so its active count is 0 and not left out.
        QCOMPARE(rows[1]["active"], Json(0.0));
        QCOMPARE(coverageRows(Json("bad"), Json()).size(), 0);

        struct Case {
            double required, active, fill;
            bool met;
        };
        // With 2 of 3 the bar is two thirds full and unmet; 4 of 3 is held at 1. A minimum of 0
        // counts as met with a full bar, which also avoids dividing zero by zero.
        for (const Case& c : {Case{3, 2, 2.0 / 3, false}, Case{3, 4, 1, true}, Case{0, 0, 1, true},
                              Case{2, 0, 0, false}}) {
            const Bar b = coverageBar(c.required, c.active);
            QVERIFY(qAbs(b.fill - c.fill) < 1e-9);
            QCOMPARE(b.met, c.met);
            // The colour follows whether the minimum is met, not how full the bar is.
            QCOMPARE(b.color, c.met ? QColor(0x16, 0xA3, 0x4A) : QColor(0xDC, 0x26, 0x26));
        }
    }

    void attendanceCounts() {
        // The first LATE count of 2.6 rounds to 3, and the later 9 is neither added nor used.
        const QList<Json> rows = {Json{{"attendance_status", "LATE"}, {"count", 2.6}},
                                  Json{{"attendance_status", "ON_TIME"}, {"count", 10}},
                                  Json{{"attendance_status", "LATE"}, {"count", 9}}};
        QCOMPARE(attendanceCount(rows, "LATE"), 3); // the first row of a status
        QCOMPARE(attendanceCount(rows, "ON_TIME"), 10);
        QCOMPARE(attendanceCount(rows, "ABSENT"), 0);
        QCOMPARE(attendanceCount({}, "OVERTIME"), 0);
    }

    // Fills the table for money(), which runs once for each row. The value is JSON text, so a
    // number, a quoted number and null can share one column.
    void money_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("halves up") << "1234567.5"
                                   << "1,234,568";
        QTest::newRow("small") << "999"
                               << "999";
        QTest::newRow("text") << "\"250000\""
                              << "250,000";
        QTest::newRow("negative") << "-1500.4"
                                  << "-1,500";
        // Halves round away from zero on both sides, so -2.5 gives -3, while -1500.4 simply goes
        // to the nearer -1,500.
        QTest::newRow("negative half") << "-2.5"
                                       << "-3";
        QTest::newRow("missing") << "null"
                                 << "0";
        QTest::newRow("not a number") << "\"abc\""
                                      << "0";
        QTest::newRow("millions") << "1000000"
                                  << "1,000,000";
    }
    void money() {
        QFETCH(QString, value);
        QFETCH(QString, text);
        // The name must be qualified, because inside the class the slot money() hides the rule of
        // the same name.
        QCOMPARE(shiftrules::money(Json::parse(value.toStdString())), text);
    }

    void reportRangeOfThirtyDays() {
        // The moment is passed in, so the case does not depend on the clock. Thirty days back from
        // 31 March is 1 March, which makes 31 calendar days with both ends counted.
        const auto [from, to] =
            ShiftsIntelligenceScreen::reportRange(QDateTime(QDate(2026, 3, 31), QTime(12, 0)));
        QCOMPARE(from, QStringLiteral("2026-03-01"));
        QCOMPARE(to, QStringLiteral("2026-03-31"));
    }

    void handoverReportEscapesAndNames() {
        // The receiver's name is null, so the id u2 must stand in for it, and the patient has only
        // an id. Markup is placed in a name, a table cell and the notes because each is written
        // out separately.
        const Json report = {
            {"shiftType", "NIGHT"},
            {"shiftDate", "2026-03-10"},
            {"handoverByUserId", "u1"},
            {"handoverByName", "Ruth <Akello>"},
            {"handoverToUserId", "u2"},
            {"handoverToName", nullptr},
            {"patientSummaries",
             {{{"patientId", "p9"}, {"keyIssues", "<script>x</script>"}, {"alerts", ""}}}},
            {"generalNotes", "Oxygen <b>low</b> & fans"}};
        const QString html = handoverHtml(report);
        QVERIFY(html.contains("Date: 10 Mar 2026 | Shift: Night (7pm-7am)"));
        QVERIFY2(html.contains("Handed over by: Ruth &lt;Akello&gt; | To: u2"), qPrintable(html));
        QVERIFY(html.contains("&lt;script&gt;x&lt;/script&gt;"));
        QVERIFY(!html.contains("<script>"));
        QVERIFY(html.contains(">p9<"));
        QCOMPARE(html.count(QStringLiteral(">—<")), 2); // pending and alerts are empty
        QVERIFY(html.contains("Oxygen &lt;b&gt;low&lt;/b&gt; &amp; fans"));

        // A report with no receiver, patients or notes, and with a shift type that has no wording
        // of its own, which is therefore printed as it came.
        const Json bare = {
            {"shiftType", "LONG"}, {"shiftDate", "2026-03-10"}, {"handoverByUserId", "u1"}};
        const QString plain = handoverHtml(bare);
        QVERIFY(plain.contains("Shift: LONG"));
        QVERIFY(plain.contains("| To: —"));
        QVERIFY(!plain.contains("<table"));
        QVERIFY(!plain.contains("General Notes"));
        Json empty = bare;
        // The notes' heading depends on the key being there, not on its text: an empty note still
        // prints it, a missing one does not.
        empty["generalNotes"] = "";
        QVERIFY(handoverHtml(empty).contains("General Notes"));
    }

    void summarySheet() {
        // The collected total of 250000 differs on purpose from the single payment row of 1234.5,
        // so the checks can tell which of them the total line uses.
        const Json reply = {
            {"summary", {{"patientsRegistered", 2}, {"paymentsCollected", "250000"}}},
            {"breakdowns",
             {{"visitsByType", Json::array()},
              {"paymentsByMethod", {{{"method", "CASH"}, {"amount", 1234.5}}}},
              {"referralsByStatus", {{{"status", "COMPLETED"}, {"count", 1}}}}}}};
        // The fields are filled by position, so their order matters. The site is empty, and the
        // sheet then prints Current Site.
        const SheetContext x{QString(),
                             QStringLiteral("Amos <A>"),
                             QStringLiteral("2026-03-10"),
                             QStringLiteral("Night (9PM-7AM)"),
                             QStringLiteral("21:00"),
                             QStringLiteral("07:00"),
                             QDateTime(QDate(2026, 3, 11), QTime(7, 2))};
        const QString html = summarySheetHtml(reply, x);
        QVERIFY(html.contains(
            "Site: Current Site | Date: 10 Mar 2026 | Shift: Night (9PM-7AM) (21:00 - 07:00)"));
        QVERIFY(html.contains("Generated by: Amos &lt;A&gt; on 11 Mar 2026, 07:02"));
        // Figures missing from the summary print as 0, and the total sent as text is still grouped
        // by thousands.
        QVERIFY(html.contains("Patients Registered: 2 | Visits Created: 0 | Referrals Made: 0 | "
                              "Payments Collected: 250,000 UGX | Incidents Reported: 0"));
        QVERIFY(html.contains("No visits recorded"));
        QVERIFY(html.contains(">1,235<"));
        QVERIFY(html.contains("<b>Total</b>"));
        QVERIFY(html.contains("<b>250,000</b>")); // the service's total, not the rows' sum
        QVERIFY(html.contains(">completed<"));
        QVERIFY(html.contains("Name: ________________________"));

        // An empty reply gives a sentence in place of the payment and referral rows, and the total
        // row goes with them.
        const QString none = summarySheetHtml(Json::object(), x);
        QVERIFY(none.contains("No payments recorded"));
        QVERIFY(none.contains("No referrals recorded"));
        QVERIFY(!none.contains("<b>Total</b>"));
        QVERIFY(none.contains("Payments Collected: 0 UGX"));
    }
};

// This runner creates no GUI application, so a case added here must not build a widget. QColor is
// a plain value, and reportRange is called without a screen.
QTEST_GUILESS_MAIN(TestShiftsRules)
#include "test_shifts_rules.moc"
