// The visitor passes page in a session against the real service: a pass issued for a found
// patient, an expired one shown, one completed, one printed with its values escaped.
#include "api/desktop_api.h"
#include "platform/printing.h"
#include "screens/staff/visitors_screen.h"
#include "service_session.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace {
// Polls for the dialog up to 300 times with 10 ms waits, about three seconds in all. qWait keeps
// the event loop running, so a dialog opened by a queued event can appear meanwhile. A timeout
// returns null, so callers check the pointer before using it.
QDialog* dialogNamed(const QString& name) {
    QDialog* d = nullptr;
    for (int i = 0; i < 300 && !(d = visibleDialog(name)); ++i)
        QTest::qWait(10);
    return d;
}
} // namespace

// The slots share one service session, and the first one builds up state step by step: it starts
// with a single expired pass, issues a second through the dialog, prints that one, then completes
// it. The second slot calls only static functions of the screen and needs none of that data.
class TestVisitorsScreen : public QObject {
    Q_OBJECT
    ServiceSession _s;
    // Not owned here: Printing takes the object over in initTestCase, and this pointer stays only
    // to read what was captured.
    CapturingPrinting* _printing = nullptr;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        auto printing = std::make_unique<CapturingPrinting>();
        // The raw pointer has to be taken before the move, which leaves the unique_ptr empty.
        _printing = printing.get();
        Printing::setInstance(std::move(printing));
    }

    void issueCompletePrintAndExpired() {
        const Json patient =
            _s.request("POST", "/api/patients", {{"firstName", "Grace"}, {"lastName", "Nambi"}});
        // Stored before the screen opens, with an end in 2020, so the first load shows exactly one
        // pass and it is already expired.
        _s.request("POST", "/api/visitor-passes",
                   {{"patientId", patient["id"]},
                    {"visitorName", "Old Visitor"},
                    {"siteId", _s.siteId.toStdString()},
                    {"validUntil", "2020-01-01T10:00:00.000Z"}});
        auto api = _s.api(_s.adminToken);
        VisitorsScreen screen(*api);
        screen.resize(1200, 800);
        screen.show();
        QTRY_VERIFY(!screen.loading && screen.passes.size() == 1);
        QTRY_VERIFY(showsText(&screen, QStringLiteral("EXPIRED")));
        QTRY_VERIFY(!screen.findChild<QWidget*>(QStringLiteral("activePanel")));
        QTRY_VERIFY(!screen.findChild<QPushButton*>(QStringLiteral("completePass")));

        TRY_CLICK(&screen, QStringLiteral("issuePass"));
        QDialog* d = dialogNamed(QStringLiteral("issuePassDialog"));
        QVERIFY(d);
        // Pressing OK on an empty form leaves the dialog open with a message, and the same dialog
        // is filled in below.
        TRY_CLICK(d, QStringLiteral("dialogOk"));
        QTRY_VERIFY(showsText(d, QStringLiteral("Please select a patient and enter visitor name")));
        typeInto(d, QStringLiteral("passSearch"), QStringLiteral("G"));
        // An absence can't be polled for, since it would hold at once. The short wait gives a
        // search on the single letter time to show a result before the check.
        QTest::qWait(50);
        QVERIFY(!d->findChild<QPushButton*>(QStringLiteral("patientResult")));
        typeInto(d, QStringLiteral("passSearch"), QStringLiteral("Gra"));
        TRY_CLICK(d, QStringLiteral("patientResult"));
        QTRY_VERIFY(!d->findChild<QPushButton*>(QStringLiteral("patientResult")));
        typeInto(d, QStringLiteral("passVisitorName"), QStringLiteral(" <b>Peter</b> & Co "));
        typeInto(d, QStringLiteral("passVisitorPhone"), QStringLiteral("0700 000000"));
        const QDate tomorrow = QDate::currentDate().addDays(1);
        // The picker answers are queued before the click that opens the pickers. Tomorrow keeps
        // the pass valid whatever day the test runs.
        Pickers::setNextDate(tomorrow);
        Pickers::setNextTime(QTime(10, 30));
        QVERIFY(clickNamed(d, QStringLiteral("passValidUntil")));
        QTRY_VERIFY(d->findChild<QPushButton*>(QStringLiteral("passValidUntil"))
                        ->text()
                        .contains(QStringLiteral(", 10:30")));
        QVERIFY(clickNamed(d, QStringLiteral("dialogOk")));
        QTRY_COMPARE(screen.passes.size(), 2);
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("activePanel")));
        // Two passes are listed but the count is 1, because the expired one is left out.
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Active Today (1)")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("<b>Peter</b> & Co")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Clinic Administrator (Org Admin)")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("No ID")));
        const Json stored =
            _s.request("GET", QStringLiteral("/api/visitor-passes?site_id=") + _s.siteId)["data"];
        const auto until =
            parseIsoDateTime(QString::fromStdString(stored[0]["validUntil"].get<std::string>()));
        QVERIFY(until);
        // Compares instants, so the stored time may be in UTC while the expected one is local. The
        // 2020 pass at index 0 would fail here.
        QCOMPARE(*until, QDateTime(tomorrow, QTime(10, 30)));

        // Printed as text: the markup of the name is escaped.
        QWidget* active = screen.findChild<QWidget*>(QStringLiteral("activeActions"));
        QVERIFY(active);
        // Searching inside the active panel's actions picks the new pass, not a button belonging
        // to another row.
        TRY_CLICK(active, QStringLiteral("printPass"));
        QTRY_COMPARE(_printing->printed.size(), 1);
        const QString html = _printing->printed.first();
        QVERIFY(html.contains(QStringLiteral("&lt;b&gt;Peter&lt;/b&gt; &amp; Co")));
        QVERIFY(!html.contains(QStringLiteral("<b>Peter")));
        QVERIFY(html.contains(QStringLiteral("VISITOR PASS")));
        QVERIFY(html.contains(QStringLiteral("Grace Nambi")));

        TRY_CLICK(active, QStringLiteral("completePass"));
        QTRY_VERIFY(!screen.findChild<QWidget*>(QStringLiteral("activePanel")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("COMPLETED")));
        QVERIFY(!screen.message); // the reload cleared "Visitor pass completed"
    }

    void derivedValues() {
        // Built in local time and sent as UTC, so the expected text holds in any zone. At UTC-5
        // the string reads 04:59 on 20 December, and _dt must bring it back to 23:59 on the 19th.
        const QDateTime late(QDate(2026, 12, 19), QTime(23, 59));
        QCOMPARE(VisitorsScreen::_dt(Json(late.toUTC().toString(Qt::ISODate).toStdString())),
                 QStringLiteral("19 Dec 2026, 23:59"));
        // Text that is not a date gives an empty string.
        QCOMPARE(VisitorsScreen::_dt(Json("never")), QString());
        // A pass without validUntil does not expire, so its status alone decides whether it is
        // active.
        QVERIFY(!VisitorsScreen::_expired({{"status", "ACTIVE"}}));
        QVERIFY(VisitorsScreen::_activeNow({{"status", "ACTIVE"}}));
        QVERIFY(!VisitorsScreen::_activeNow({{"status", "REVOKED"}}));
        QCOMPARE(VisitorsScreen::_issuer({{"issuer", nullptr}}), QStringLiteral("Staff"));
        QCOMPARE(VisitorsScreen::_pname({{"patient", nullptr}}, QStringLiteral("N/A")),
                 QStringLiteral("N/A"));
        QVERIFY(VisitorsScreen::passHtml({{"id", "abc"}}).contains(QStringLiteral("ID: ABC")));
    }
};

QTEST_MAIN(TestVisitorsScreen)
#include "test_visitors_screen.moc"
