// The check-in board against the real service, and its refresh against a stub.
#include "api/desktop_api.h"
#include "http_stub.h"
#include "kit/web_kit.h"
#include "screens/patients/checkin_screen.h"
#include "service_session.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

// The first test works on a real service through a reception account. The second uses a stub,
// because it needs a failure at a chosen moment and a short refresh interval.
class TestCheckinScreen : public QObject {
    Q_OBJECT
    ServiceSession _s;

    // Reads one count of the board by the name of its label. A missing label gives an empty text,
    // so a comparison can poll while the board is still being built.
    static QString stat(QWidget* s, const char* name) {
        auto* l = s->findChild<QLabel*>(QStringLiteral("stat_") + QLatin1String(name));
        return l ? l->text() : QString();
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(_s.start(), qPrintable(_s.error())); }

    void checkInAPendingAppointment() {
        // The board shows today's appointments, so one two minutes ahead must still be today;
        // after about 23:58 the test is skipped.
        const QDateTime soon = QDateTime::currentDateTime().addSecs(120);
        if (soon.date() != QDate::currentDate())
            QSKIP("too close to midnight");
        const Json p =
            _s.request("POST", "/api/patients", {{"firstName", "Joseph"}, {"lastName", "Mugisha"}});
        // The time goes out in UTC with milliseconds, although it was worked out in local time.
        _s.request("POST", "/api/appointments",
                   {{"patientId", p["id"]},
                    {"siteId", _s.siteId.toStdString()},
                    {"scheduledFor", soon.toUTC().toString(Qt::ISODateWithMs).toStdString()},
                    {"appointmentType", "IN_PERSON"},
                    {"status", "PENDING"}});
        // A cancelled appointment is not expected.
        const Json other =
            _s.request("POST", "/api/patients", {{"firstName", "Lydia"}, {"lastName", "Nabirye"}});
        const Json dropped =
            _s.request("POST", "/api/appointments",
                       {{"patientId", other["id"]},
                        {"siteId", _s.siteId.toStdString()},
                        {"scheduledFor", soon.toUTC().toString(Qt::ISODateWithMs).toStdString()},
                        {"status", "PENDING"}});
        // The check-in route also takes other statuses. Here it cancels the second appointment,
        // which must then be left out of the expected count.
        _s.request("PATCH",
                   "/api/appointments/" + QString::fromStdString(dropped["id"]) + "/check-in",
                   {{"status", "CANCELLED"}});
        // The setup used the session's own rights; the board itself runs with those of a
        // receptionist.
        const QString reception = _s.signIn(QStringLiteral("RECEPTION"));
        QVERIFY2(!reception.isEmpty(), qPrintable(_s.error()));
        auto api = _s.api(reception);
        CheckInScreen screen(*api);
        screen.show();
        // Two appointments exist for today, and the count is one because the cancelled one is not
        // included.
        QTRY_COMPARE(stat(&screen, "TotalExpected"), QStringLiteral("1"));
        QTRY_COMPARE(stat(&screen, "Waiting"), QStringLiteral("1"));
        // The code is typed in lower case, so finding the patient shows that the search ignores
        // case.
        typeInto(&screen, QStringLiteral("checkinSearch"),
                 QString::fromStdString(p["patientCode"]).toLower());
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Joseph Mugisha")));
        typeInto(&screen, QStringLiteral("checkinSearch"), QStringLiteral("zzz"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("No appointments match your search.")));
        // The counts cover the whole day and not the search: no row matches, yet the total stays
        // at one.
        QCOMPARE(stat(&screen, "TotalExpected"), QStringLiteral("1"));
        // The search must be emptied first, or there would be no row with a button to click.
        typeInto(&screen, QStringLiteral("checkinSearch"), QString());
        TRY_CLICK(&screen, QStringLiteral("checkInButton"));
        QTRY_COMPARE(stat(&screen, "Arrived"), QStringLiteral("1"));
        // Said in a toast, which the reload after it leaves alone.
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Patient checked in successfully")));
        QVERIFY(!screen.message.has_value());
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Arrived")));
        // A patient who has arrived cannot be checked in a second time.
        QTRY_VERIFY(!screen.findChild<QPushButton*>(QStringLiteral("checkInButton")));
    }

    void refreshStopsWhenClosedAndLoadingBrackets() {
        HttpStub stub;
        int todays = 0;
        // From the second read on the board fails until the suite has seen it fail: a failure
        // shown for one refresh alone can pass between two looks on a loaded machine.
        bool recovered = false;
        stub.on("GET", "/api/sites", StubReply::json({{"data", Json::array({{{"id", "s1"}}})}}));
        // Read 1 succeeds, and from read 2 on the reply is a 500 until the test sets the flag.
        // Both variables are captured by reference so the test can steer the handler while the
        // screen runs.
        stub.on("GET", "/api/appointments/today", [&todays, &recovered](const StubRequest&) {
            ++todays;
            StubReply r =
                todays >= 2 && !recovered
                    ? StubReply::json({{"message", "Board unavailable"}}, 500)
                    : StubReply::json(
                          {{"data", Json::array({{{"id", "a1"}, {"status", "CANCELLED"}}})}});
            // Keeps each reply out for a moment, yet well inside the 150 ms between refreshes.
            r.delayMs = 30;
            return r;
        });
        DesktopApi api(stub.port(), QStringLiteral("desk"));
        CheckInScreen::refreshInterval = std::chrono::milliseconds(150);
        auto* screen = new CheckInScreen(api);
        screen->show();
        // No events have been processed since the screen was built, so no reply can have been
        // handled and the flag must still be set.
        QVERIFY(screen->loading);
        QTRY_VERIFY(!screen->loading);
        QTRY_VERIFY(screen->message == QStringLiteral("Board unavailable"));
        QCOMPARE(screen->appointments.size(), 1); // kept after the failure
        recovered = true;
        // The scripted appointment names no patient, so the row falls back to this text.
        QTRY_VERIFY(showsText(screen, QStringLiteral("Unknown Patient")));
        QTRY_VERIFY(showsText(screen, QStringLiteral("Cancelled")));
        // The next good read clears the failure message without any action by the user.
        QTRY_VERIFY(!screen->message.has_value());
        delete screen;
        // A request sent just before the close may still reach the service; none follows it.
        QTest::qWait(200);
        const int after = todays;
        // Three refresh intervals of 150 ms: a timer still running would add reads in this time.
        QTest::qWait(450);
        QCOMPARE(todays, after);
        CheckInScreen::refreshInterval = std::chrono::seconds(30);
    }
};

QTEST_MAIN(TestCheckinScreen)
#include "test_checkin_screen.moc"
