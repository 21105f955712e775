// The imaging inbox against the real service: the status chips, scheduling with the picked
// local time sent as UTC, marking done, and a critical report.
#include "api/desktop_api.h"
#include "screens/diagnostics/radiology_screen.h"
#include "service_session.h"

#include <QCheckBox>
#include <QLabel>
#include <QtTest>

namespace {
QString sid(const Json& r) {
    return QString::fromStdString(r["id"].get<std::string>());
}
// A label that does not exist yet reads as empty text, so a QTRY_COMPARE on it keeps polling while
// the screen is still building instead of dereferencing null. An empty result therefore does not
// tell a missing label from a blank one.
QString labelText(QWidget* root, const QString& name) {
    auto* l = root ? root->findChild<QLabel*>(name) : nullptr;
    return l ? l->text() : QString();
}
} // namespace

// Both tests run against one service session, in the order they are declared. The second builds on
// the first: its total must exceed the 10,002 requests it adds itself, and its Reported filter
// reads the inbox that the first test left behind.
class TestRadiologyScreen : public QObject {
    Q_OBJECT
    ServiceSession _s;

private Q_SLOTS:
    void initTestCase() {
        // Set before start(), so that the variable is already in the environment when the service
        // comes up; the second test posts to the bulk route under /api/test.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1"); // a busy inbox seeded in one request
        QVERIFY2(_s.start(), qPrintable(_s.error()));
    }

    void anImagingRequestFromInboxToReport() {
        KitSandbox sandbox;
        const QString doctor = _s.signIn("DOCTOR");
        const Json patient =
            _s.request("POST", "/api/patients", {{"firstName", "Juma"}, {"lastName", "Okot"}});
        const Json v =
            _s.request("POST", "/api/visits",
                       {{"patientId", patient["id"]}, {"siteId", _s.siteId.toStdString()}});
        // The clinical text carries angle brackets on purpose: it must later appear on the screen
        // exactly as typed, not be swallowed as markup.
        const Json chest = _s.request("POST", "/api/visits/" + sid(v) + "/radiology-orders",
                                      {{"studyType", "Chest X-Ray (PA)"},
                                       {"bodyPart", "Chest"},
                                       {"priority", "STAT"},
                                       {"clinicalInfo", "Cough <3 weeks>"}},
                                      doctor);
        // A second order on the same visit, moved to DONE through the service before the screen
        // opens, so that the status chips have one request each to count and to filter.
        const Json head = _s.request("POST", "/api/visits/" + sid(v) + "/radiology-orders",
                                     {{"studyType", "CT Head"}}, doctor);
        _s.request("PATCH", "/api/imaging/requests/" + sid(head) + "/status", {{"status", "DONE"}});

        auto api = _s.api(_s.signIn("RADIOLOGIST"));
        RadiologyScreen screen(*api);
        screen.resize(1200, 800);
        screen.show();
        QTRY_COMPARE(screen.rowsLoaded.size(), 2);
        QTRY_COMPARE(buttonNamed(&screen, "radChip_ALL")->text(), QStringLiteral("All"));
        QTRY_COMPARE(buttonNamed(&screen, "radChip_REQUESTED")->text(),
                     QStringLiteral("Requested (1)"));
        QTRY_COMPARE(buttonNamed(&screen, "radChip_DONE")->text(), QStringLiteral("Done (1)"));
        TRY_CLICK(&screen, "radChip_DONE");
        QTRY_COMPARE(screen.rowsLoaded.size(), 1);
        // The counts follow the loaded list, not the whole inbox: with the Done filter on, the one
        // requested exam is no longer among the rows and its chip drops from 1 to 0.
        QTRY_COMPARE(buttonNamed(&screen, "radChip_REQUESTED")->text(),
                     QStringLiteral("Requested (0)"));
        TRY_CLICK(&screen, "radChip_ALL");
        QTRY_COMPARE(screen.rowsLoaded.size(), 2);

        // Open the chest request: its facts and actions.
        int row = screen.rowsLoaded[0]["id"] == chest["id"] ? 0 : 1;
        // The row was looked up by id, so the test does not depend on which of the two requests is
        // listed first. The wait is needed because rowsLoaded can be filled before the table has
        // built its row widgets.
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("tableRow%1").arg(row)));
        clickOn(screen.findChild<QWidget*>(QStringLiteral("tableRow%1").arg(row)));
        // The title joins the kind of exam and the body part; the study type sent above, "Chest
        // X-Ray (PA)", is not what it shows.
        QTRY_COMPARE(labelText(&screen, "requestTitle"), QStringLiteral("X-ray — Chest"));
        QVERIFY(showsText(&screen, "Cough <3 weeks>"));
        QVERIFY(showsText(&screen, "STAT"));
        QVERIFY(buttonNamed(&screen, "scheduleExam") && buttonNamed(&screen, "writeReport"));

        // Scheduling: cancelling either picker sends nothing; the local time goes as UTC.
        const QDate day = QDate::currentDate().addDays(3);
        // A picker's answer has to be set before the click that asks for it. An empty date stands
        // for a cancelled picker; the second click then gets a day and 14:30.
        Pickers::setNextDate(std::nullopt);
        TRY_CLICK(&screen, "scheduleExam");
        Pickers::setNextDate(day);
        Pickers::setNextTime(QTime(14, 30));
        TRY_CLICK(&screen, "scheduleExam");
        QTRY_COMPARE(labelText(&screen, "requestStatus"), QStringLiteral("Scheduled"));
        const QString sent = QString::fromStdString(
            _s.request("GET", "/api/radiology-orders/" + sid(chest))["scheduledFor"]);
        // The expected text is worked out from the machine's own time zone, so the test holds in
        // any zone. At UTC+3, for example, 14:30 must be stored as 11:30:00.000Z on the same day.
        QCOMPARE(sent,
                 QDateTime(day, QTime(14, 30), Qt::LocalTime).toUTC().toString(Qt::ISODateWithMs));
        QVERIFY(sent.endsWith("Z"));
        QVERIFY(showsText(&screen, "Exam scheduled"));
        // The title and status are rebuilt with the actions: once an exam is scheduled, the button
        // for scheduling is gone, not merely disabled.
        QVERIFY(!buttonNamed(&screen, "scheduleExam"));

        TRY_CLICK(&screen, "markDone");
        QTRY_COMPARE(labelText(&screen, "requestStatus"), QStringLiteral("Done"));
        QVERIFY(!buttonNamed(&screen, "markDone"));

        // A critical report: blank text is refused in the dialog.
        TRY_CLICK(&screen, "writeReport");
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog("kitDialog")));
        // Three spaces count as no report, so OK must stay off although the field is not empty.
        typeInto(d, "reportText", "   ");
        QTRY_VERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        // The spaces at both ends are deliberate: the report label is compared with them further
        // down, so trimming the text on the way would fail the test.
        typeInto(d, "reportText", " Right lower lobe consolidation ");
        d->findChild<QCheckBox*>("reportCritical")->setChecked(true);
        // The field for the finding is there only after the box is ticked, so it has to be awaited
        // before anything is typed into it.
        QTRY_VERIFY(d->findChild<QWidget*>("criticalFinding"));
        typeInto(d, "criticalFinding", "Tension pneumothorax");
        QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_COMPARE(labelText(&screen, "requestStatus"), QStringLiteral("Reported"));
        QCOMPARE(labelText(&screen, "reportText0"),
                 QStringLiteral(" Right lower lobe consolidation "));
        QVERIFY(!buttonNamed(&screen, "writeReport"));
        const Json stored = _s.request("GET", "/api/radiology-orders/" + sid(chest));
        QCOMPARE(stored["reports"][0]["criticalFinding"], Json("Tension pneumothorax"));
        // Screen and service use different words for the same state: the request reads "Reported"
        // on the screen while the radiology order is stored as COMPLETED.
        QCOMPARE(stored["status"], Json("COMPLETED"));

        TRY_CLICK(&screen, "backToInbox");
        QTRY_COMPARE(buttonNamed(&screen, "radChip_REPORTED")->text(),
                     QStringLiteral("Reported (1)"));
    }

    // More requests than any page: page 1 shows the newest, the pager walks the rest.
    void aBusyInboxPagesNewestFirst() {
        KitSandbox sandbox;
        const Json exam = {{"siteId", _s.siteId.toStdString()},
                           {"status", "ORDERED"},
                           {"examType", "XRAY"},
                           {"bodyPart", "Hand"}};
        _s.request("POST", "/api/test/radiology-orders/bulk", {{"count", 10001}, {"doc", exam}});
        Json newest = exam;
        newest["bodyPart"] = "Newest";
        // Sent in a request of its own after the 10,001 others, so that it is created last. Its
        // body part is the mark by which the first row of page 1 is recognised.
        _s.request("POST", "/api/test/radiology-orders/bulk", {{"count", 1}, {"doc", newest}});
        // Only the total is wanted, so a single row is asked for. The expected pages are derived
        // from this figure rather than from a fixed number.
        const qint64 total =
            _s.request("GET", "/api/imaging/inbox?limit=1&siteId=" + _s.siteId)["total"];
        QVERIFY(total > 10002);
        // Division rounded up, for pages of 50. If both orders of the first test are counted, the
        // total is 10,004 and (10,004 + 49) / 50 gives 201 pages.
        const qint64 lastPage = (total + 49) / 50;

        auto api = _s.api(_s.signIn("RADIOLOGIST"));
        RadiologyScreen screen(*api);
        screen.resize(1200, 800);
        screen.show();
        QTRY_COMPARE(screen.rowsLoaded.size(), 50);
        QCOMPARE(screen.rowsLoaded[0]["body_part"], Json("Newest"));
        QCOMPARE(screen.total, total);
        QTRY_COMPARE(labelText(&screen, "radPagerText"),
                     QStringLiteral("Showing 1–50 of ") + jfmt(double(total)) + " requests");
        QTRY_VERIFY(!buttonNamed(&screen, "radPrev")->isEnabled());

        // Kept to prove two things: page 2 starts with another request, and going back brings the
        // same first row again.
        const Json firstId = screen.rowsLoaded[0]["id"];
        TRY_CLICK(&screen, "radNext");
        QTRY_COMPARE(labelText(&screen, "radPagerText"),
                     QStringLiteral("Showing 51–100 of ") + jfmt(double(total)) + " requests");
        QCOMPARE(screen.rowsLoaded.size(), 50);
        QVERIFY(screen.rowsLoaded[0]["id"] != firstId);
        TRY_CLICK(&screen, "radPrev");
        QTRY_COMPARE(screen.page, 1);
        QTRY_COMPARE(screen.rowsLoaded[0]["id"], firstId);

        // The last page ends at the total; Next is then off.
        screen.page = int(lastPage);
        // Setting the page and loading directly reaches the end without clicking Next some two
        // hundred times.
        screen._load();
        // What is left after the full pages: with a total of 10,004 and 201 pages, 10,004 - 200 *
        // 50 leaves 4 rows.
        QTRY_COMPARE(screen.rowsLoaded.size(), int(total - (lastPage - 1) * 50));
        QTRY_VERIFY(!buttonNamed(&screen, "radNext")->isEnabled());
        QTRY_VERIFY(buttonNamed(&screen, "radPrev")->isEnabled());
        // A page past the end (the list shrank) shows the last one instead.
        screen.page = int(lastPage) + 5;
        // With 201 pages this asks for page 206. The screen has to correct its own page number and
        // load rows again, hence the waits on both.
        screen._load();
        QTRY_COMPARE(screen.page, int(lastPage));
        QTRY_VERIFY(!screen.rowsLoaded.isEmpty());

        // A filter starts again at its first page; a short list has no pager.
        TRY_CLICK(&screen, "radChip_REPORTED");
        QTRY_COMPARE(screen.filter, QStringLiteral("REPORTED"));
        // The filter changes before its reply arrives. Waiting for the load to end makes sure that
        // the page and total checked next belong to the filtered list and not to the full one.
        QTRY_VERIFY(!screen.loadingInbox);
        QCOMPARE(screen.page, 1);
        QVERIFY(screen.total < 50);
        QTRY_VERIFY(!buttonNamed(&screen, "radNext"));
    }
};

// The class is declared in a .cpp file, so the .moc include that follows has to bring in its
// generated meta-object code; without it the test does not link.
QTEST_MAIN(TestRadiologyScreen)
#include "test_radiology_screen.moc"
