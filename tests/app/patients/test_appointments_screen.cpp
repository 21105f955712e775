// The appointments screen against the real service, and its refresh against a stub.
#include "api/desktop_api.h"
#include "http_stub.h"
#include "kit/web_kit.h"
#include "platform/message_box.h"
#include "screens/patients/appointments_screen.h"
#include "service_session.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

// The tests share one running service with a single provider and patient, both created in
// initTestCase, so appointments made by one test remain for the next. The refresh test leaves the
// service alone and counts requests at a stub.
class TestAppointmentsScreen : public QObject {
    Q_OBJECT
    ServiceSession _s;
    // The service's replies to the setup requests. The provider's id is needed again to pick it in
    // the dialog and to query its slots.
    Json _provider, _patient;

    // Drives the dialog from the search to the confirm button and returns without waiting for the
    // outcome, so a caller can expect either a booking or a refusal. A failed check here ends only
    // this helper, so callers must test currentTestFailed before going on.
    void book(AppointmentsScreen& screen, const QDateTime& at, bool withProvider,
              const QString& notes = {}) {
        TRY_CLICK(&screen, QStringLiteral("bookAppointment"));
        QDialog* dlg = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dlg = visibleDialog(QStringLiteral("bookDialog"))), 5000);
        // The text changes twice, as it does under real typing, so a second search follows
        // straight after the first.
        typeInto(dlg, QStringLiteral("bookSearch"), QStringLiteral("W"));
        typeInto(dlg, QStringLiteral("bookSearch"), QStringLiteral("Wanjiru"));
        // Enter in the search searches and books nothing.
        QTest::keyClick(dlg->findChild<QLineEdit*>(QStringLiteral("bookSearch")), Qt::Key_Return);
        // Enter in a QDialog can press a default button. The dialog must still be open, with
        // nothing submitted.
        QVERIFY(visibleDialog(QStringLiteral("bookDialog")));
        QListWidget* list = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (list = dlg->findChild<QListWidget*>(QStringLiteral("bookResults"))), 5000);
        // Emits the list's own signal for the first result, which spares the test from working out
        // a click position inside the row.
        Q_EMIT list->itemClicked(list->item(0));
        QTRY_VERIFY_WITH_TIMEOUT(dlg->findChild<QLabel*>(QStringLiteral("bookChosen")), 5000);
        auto* ok = dlg->findChild<QPushButton*>(QStringLiteral("bookConfirm"));
        QVERIFY(!ok->isEnabled()); // no time chosen yet
        // The pickers take these prepared answers in place of a user's choice, so both must be set
        // before the button that opens them is clicked.
        Pickers::setNextDate(at.date());
        Pickers::setNextTime(at.time());
        TRY_CLICK(dlg, QStringLiteral("bookWhen"));
        // Looks the button up again on each try and does not reuse the earlier pointer, so the
        // check holds even if choosing a time rebuilds that part of the dialog.
        QTRY_VERIFY_WITH_TIMEOUT(
            dlg->findChild<QPushButton*>(QStringLiteral("bookConfirm"))->isEnabled(), 5000);
        if (withProvider) {
            // Picks the entry by the provider's id, not by the name shown.
            QVERIFY(choose(dlg, QStringLiteral("bookProvider"),
                           QString::fromStdString(_provider["id"])));
        }
        if (!notes.isEmpty())
            typeInto(dlg, QStringLiteral("bookNotes"), notes);
        TRY_CLICK(dlg, QStringLiteral("bookConfirm"));
    }

    // Gives an empty text while there is no refusal label, so a polling comparison can start
    // before the label exists.
    static QString refusedText(QWidget* dlg) {
        auto* l = dlg->findChild<QLabel*>(QStringLiteral("bookWhenRefused"));
        return l ? l->text() : QString();
    }

    static QString bar(QWidget* screen) {
        for (auto* l : screen->findChildren<QLabel*>())
            if (!l->isHidden() && l->parentWidget() &&
                l->parentWidget()->objectName() == QLatin1String("appointmentsMessage"))
                return l->text();
        auto* l = screen->findChild<QLabel*>(QStringLiteral("appointmentsMessage"));
        return l ? l->text() : QString();
    }

private Q_SLOTS:
    // The order matters: the provider needs the department's id, the schedules need the provider,
    // and slots are generated from the schedules.
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        const Json dep =
            _s.request("POST", "/api/departments", {{"name", "General"}, {"code", "GEN"}});
        _provider = _s.request("POST", "/api/admin/providers",
                               {{"displayName", "Dr. Ouma"},
                                {"providerType", "DOCTOR"},
                                {"departmentId", dep["id"]},
                                {"siteId", _s.siteId.toStdString()}});
        const QString pid = QString::fromStdString(_provider["id"]);
        // The same hours for all seven weekdays, so the tests do not depend on the day they run.
        // From 00:00 to 23:40 is 1420 minutes, or 71 slots of 20 minutes, the last one starting at
        // 23:20.
        for (int d = 0; d < 7; ++d)
            _s.request("POST", "/api/admin/providers/" + pid + "/schedules",
                       {{"dayOfWeek", d},
                        {"startTime", "00:00"},
                        {"endTime", "23:40"},
                        {"slotMinutes", 20}});
        // Taken in UTC, as the service expects its timestamps. The range starts an hour back and
        // runs three days on, so the hour chosen for a booking today lies inside it.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        _s.request("POST", "/api/admin/providers/" + pid + "/generate-slots",
                   {{"startDate", now.addSecs(-3600).toString(Qt::ISODateWithMs).toStdString()},
                    {"endDate", now.addDays(3).toString(Qt::ISODateWithMs).toStdString()}});
        _patient =
            _s.request("POST", "/api/patients",
                       {{"firstName", "Esther"}, {"lastName", "Wanjiru"}, {"phone", "0701"}});
    }

    void bookIntoASlotTwiceThenCancel() {
        auto api = _s.api(_s.adminToken);
        AppointmentsScreen screen(*api);
        screen.show();
        // The site and the provider list arrive with the first load; booking before that would
        // open the dialog without them.
        QTRY_VERIFY(screen.siteId.has_value());
        QTRY_COMPARE(screen.providers.size(), 1);
        // Later today in a 20-minute slot (tomorrow when too close to midnight).
        QDateTime at = QDateTime::currentDateTime().addSecs(3600);
        // Rounding down an hour ahead gives the next full hour: at 14:25 it is 15:25 and then
        // 15:00, still in the future and exactly on a slot's start.
        at.setTime(QTime(at.time().hour(), 0));
        // From 23:00 on, the hour ahead falls on the next day, which today's list would not show,
        // so the test is skipped.
        if (at.date() != QDate::currentDate())
            QSKIP("too close to midnight");
        book(screen, at, true);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE(screen.appointments.size(), 1);
        // Said in a toast, which the reload that follows leaves alone.
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Appointment booked successfully")));
        // The message bar is for what the reload may replace; the success text must not land there
        // as well.
        QVERIFY(!screen.message.has_value());
        QCOMPARE(jsonText(jv(screen.appointments[0], "providerName")), QStringLiteral("Dr. Ouma"));
        // The same slot again is refused with the service's sentence, in the dialog, which
        // keeps the notes typed.
        const QString notes = QStringLiteral("Bring the referral letter");
        // Five minutes later is a different time in the same slot: 15:05 lies within 15:00 to
        // 15:20. The refusal therefore has to go by the slot and not by equal start times.
        book(screen, at.addSecs(300), true, notes);
        if (QTest::currentTestFailed())
            return;
        QDialog* refused = visibleDialog(QStringLiteral("bookDialog"));
        QVERIFY(refused);
        QLabel* why = nullptr;
        // The pointer is assigned inside the polled condition and then tested for visibility, as a
        // label that exists may still be hidden.
        QTRY_VERIFY((why = refused->findChild<QLabel*>(QStringLiteral("bookError"))) &&
                    why->isVisible());
        QCOMPARE(why->text(),
                 QStringLiteral("This time is already booked with Dr. Ouma. Choose another time."));
        QCOMPARE(refused->findChild<QPlainTextEdit*>(QStringLiteral("bookNotes"))->toPlainText(),
                 notes);
        // The chosen patient stays and the confirm button remains usable, so the user can pick
        // another time without starting over.
        QVERIFY(refused->findChild<QLabel*>(QStringLiteral("bookChosen")));
        QVERIFY(refused->findChild<QPushButton*>(QStringLiteral("bookConfirm"))->isEnabled());
        QVERIFY(screen.message != QStringLiteral("Appointment booked successfully"));
        TRY_CLICK(refused, QStringLiteral("bookCancel"));
        QTRY_VERIFY(!visibleDialog(QStringLiteral("bookDialog")));
        // The refused booking must not have added a second entry.
        QCOMPARE(screen.appointments.size(), 1);
        // Cancelling asks first; "Keep" keeps it.
        MessageBox::setNextAnswer(false);
        // The answer was set beforehand because the question is answered during the click; nobody
        // is there to press a button.
        TRY_CLICK(&screen, QStringLiteral("cancelAppointment"));
        QCOMPARE(MessageBox::lastText,
                 QStringLiteral("Cancel this appointment? Its time becomes free."));
        QCOMPARE(jsonText(jv(screen.appointments[0], "status")), QStringLiteral("PENDING"));
        // The answer is set again for the second question, this time to go ahead.
        MessageBox::setNextAnswer(true);
        TRY_CLICK(&screen, QStringLiteral("cancelAppointment"));
        // The status is polled because the cancellation goes through the service and the list is
        // read again before it shows.
        QTRY_COMPARE(jsonText(jv(screen.appointments[0], "status")), QStringLiteral("CANCELLED"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Cancelled"))); // the status as a word
        QVERIFY(!showsText(&screen, QStringLiteral("CANCELLED")));
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Appointment cancelled")));
        // Either form is accepted: the button may be gone or merely hidden, as long as a cancelled
        // appointment cannot be cancelled again from the screen.
        QTRY_VERIFY(
            !screen.findChild<QPushButton*>(QStringLiteral("cancelAppointment")) ||
            !screen.findChild<QPushButton*>(QStringLiteral("cancelAppointment"))->isVisible());
        // Cancelled: the slot is free again.
        const Json slots =
            _s.request("GET", "/api/admin/providers/" + QString::fromStdString(_provider["id"]) +
                                  "/slots?status=BOOKED");
        // Asked of the service and limited to booked slots. Zero shows both that the cancelled
        // slot was released and that the refused attempt took none.
        QCOMPARE(slots["data"].size(), std::size_t(0));
    }

    // Today to two years ahead; a date outside is refused with the reason, not dropped, and
    // so is a time of today that has passed.
    void theBookingDateSaysWhyItWasRefused() {
        auto api = _s.api(_s.adminToken);
        AppointmentsScreen screen(*api);
        screen.show();
        QTRY_VERIFY(screen.siteId.has_value());
        TRY_CLICK(&screen, QStringLiteral("bookAppointment"));
        QDialog* dlg = nullptr;
        QTRY_VERIFY((dlg = visibleDialog(QStringLiteral("bookDialog"))));
        const QDate today = QDate::currentDate();
        // One day beyond each end of the allowed range: yesterday and day 731, where day 730 is
        // the last one allowed.
        for (const QDate& day : {today.addDays(-1), today.addDays(731)}) {
            // Only a date is prepared, because the refusal is expected before a time matters.
            Pickers::setNextDate(day);
            TRY_CLICK(dlg, QStringLiteral("bookWhen"));
            QTRY_VERIFY(dlg->findChild<QLabel*>(QStringLiteral("bookWhenRefused")));
            // The expected sentence comes from the pickers' own function. The fixed opening words
            // checked next keep this from being a comparison of that function with itself alone.
            QCOMPARE(dlg->findChild<QLabel*>(QStringLiteral("bookWhenRefused"))->text(),
                     Pickers::refusal(day, today, today.addDays(730)));
            QVERIFY(dlg->findChild<QLabel*>(QStringLiteral("bookWhenRefused"))
                        ->text()
                        .startsWith(QStringLiteral("Choose a date from ")));
            // The button still shows its prompt, so the refused date was not taken over as the
            // choice.
            QCOMPARE(dlg->findChild<QPushButton*>(QStringLiteral("bookWhen"))->text(),
                     QStringLiteral("Choose date and time"));
        }
        const QDateTime now = QDateTime::currentDateTime();
        // The passed time used here is midnight. In the first minutes of a day it would hardly lie
        // in the past, so this part is left out until 00:05.
        if (now.time() >= QTime(0, 5)) {
            const QTime passed(0, 0);
            Pickers::setNextDate(today);
            Pickers::setNextTime(passed);
            TRY_CLICK(dlg, QStringLiteral("bookWhen"));
            // The expected text is built from the same moment that was compared above, with
            // midnight of today as the refused time.
            QTRY_COMPARE(refusedText(dlg), pastSlotRefusal(QDateTime(today, passed), now));
            QTRY_VERIFY(dlg->findChild<QLabel*>(QStringLiteral("bookWhenRefused"))
                            ->text()
                            .endsWith(QStringLiteral(" has passed. Choose a later time.")));
            QTRY_COMPARE(dlg->findChild<QPushButton*>(QStringLiteral("bookWhen"))->text(),
                         QStringLiteral("Choose date and time"));
        }
        // Day 730 itself is allowed. Accepting it must also remove the refusal left by the choices
        // before.
        Pickers::setNextDate(today.addDays(730));
        Pickers::setNextTime(QTime(10, 0));
        TRY_CLICK(dlg, QStringLiteral("bookWhen"));
        QTRY_VERIFY(!dlg->findChild<QLabel*>(QStringLiteral("bookWhenRefused")));
        // Closes the dialog without booking, so no appointment is left two years ahead.
        dlg->reject();
    }

    void refreshRunsUntilThePageCloses() {
        HttpStub stub;
        int todays = 0, providers = 0;
        // The space in the site's id is deliberate input: it must be encoded in the query and come
        // back as the same text, or the handler below answers 400.
        stub.on("GET", "/api/sites", StubReply::json({{"data", Json::array({{{"id", "s 1"}}})}}));
        // Counts each read, including refused ones, so the totals further down reflect what the
        // screen really sent.
        stub.on("GET", "/api/appointments/today", [&todays](const StubRequest& r) {
            ++todays;
            if (r.queryValue(QStringLiteral("site_id")) != QStringLiteral("s 1"))
                return StubReply::json({{"message", "wrong site"}}, 400);
            return StubReply::json({{"data", Json::array()}});
        });
        stub.on("GET", "/api/providers", [&providers](const StubRequest&) {
            ++providers;
            return StubReply::json({{"data", Json::array()}});
        });
        DesktopApi api(stub.port(), QStringLiteral("desk"));
        // The interval is static and set before the screen is built, so the new screen runs on 100
        // ms. The end of the test sets it back to 30 seconds for screens built later.
        AppointmentsScreen::refreshInterval = std::chrono::milliseconds(100);
        // Created on the heap because the test has to destroy it halfway through and then go on
        // watching the stub.
        auto* screen = new AppointmentsScreen(api);
        screen->show();
        // The first load accounts for one read, so three mean the timer has fired at least twice.
        QTRY_VERIFY(todays >= 3);
        QCOMPARE(providers, 1); // the timer reloads only today's list
        delete screen;
        // A request sent just before may still be on its way to the stub: let it land, then
        // none may follow.
        QTest::qWait(300);
        const int after = todays;
        // The wait covers six intervals of 100 ms; a timer that survived the screen would raise
        // the count several times over.
        QTest::qWait(600);
        QCOMPARE(todays, after);
        AppointmentsScreen::refreshInterval = std::chrono::seconds(30);
    }
};

QTEST_MAIN(TestAppointmentsScreen)
#include "test_appointments_screen.moc"
