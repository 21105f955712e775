// The specialty page against the real service: switching a service, its tab by role, and a
// home visit carried out in the home-care tab.
#include "specialty_suite.h"

#include "kit/list_view.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

// Follows one home visit through the page and the real service: an administrator enables the
// service, a dentist is shown nothing of it, and a nurse carries out an accepted request and
// schedules a second visit. The session _s and the helpers come from the SpecialtySuite base, with
// QObject first among the bases as moc requires. Prompts are answered in the order in which they
// open, and the steps of the long slot build on one another, so they cannot be reordered. Results
// are checked both on the screen and by asking the service directly.
class TestSpecialtyScreen : public QObject, SpecialtySuite {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // Has to be set before start(), so that the service begins with it; the long slot posts to
        // a route under /api/test.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        // A failure in initTestCase makes Qt Test skip the slots, so none of them runs without a
        // service.
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        Toaster::setDuration(30);
    }

    void locFormat() {
        // The moment is built in local time and handed over in UTC, so _loc has to convert it
        // back. That way the expected 09:05 holds in whatever time zone the test runs.
        const QDateTime t(QDate(2025, 3, 7), QTime(9, 5));
        QCOMPARE(SpecialtyScreen::_loc(Json(t.toUTC().toString(Qt::ISODate).toStdString())),
                 QStringLiteral("07 Mar 2025, 09:05"));
        // Text that is no date gives an empty string, not the raw text.
        QCOMPARE(SpecialtyScreen::_loc(Json("soon")), QString());
    }

    void enableThenCarryOutAHomeVisit() {
        // The tokens are fetched before HOME_CARE is enabled, so the nurse's session below also
        // shows that the switch reaches someone already signed in.
        const QString nurseToken = _s.signIn(QStringLiteral("NURSE"));
        const QString dentistToken = _s.signIn(QStringLiteral("DENTIST"));
        QVERIFY(!nurseToken.isEmpty() && !dentistToken.isEmpty());
        {
            // The block ends the administrator's screen before the next role's opens, so lookups
            // and prompts belong to one page at a time.
            auto api = _s.api(_s.adminToken);
            SpecialtyScreen screen(*api, QStringLiteral("ORG_ADMIN"));
            screen.show();
            TRY_CLICK(&screen, QStringLiteral("spToggle_HOME_CARE"));
            answer({}); // a cancelled prompt sends nothing
            // That nothing happened cannot be polled for, so the slot waits a moment and then
            // checks that the service is still off.
            QTest::qWait(50);
            QVERIFY(!screen._on(QStringLiteral("HOME_CARE")));
            TRY_CLICK(&screen, QStringLiteral("spToggle_HOME_CARE"));
            // The answers go to two prompts in turn. The first is the reviewer, as the line
            // awaited below shows, so swapping them would put the wrong text there.
            answer(QStringLiteral("Dr. Okello"));
            answer(QStringLiteral("Minute 4"));
            QTRY_VERIFY(screen._on(QStringLiteral("HOME_CARE")));
            QTRY_VERIFY(showsText(&screen, QStringLiteral("Updated")));
            QTRY_VERIFY(showsText(&screen, QStringLiteral("Reviewer: Dr. Okello")));
        }
        {
            // HOME_CARE is enabled by now, so the empty page is due to the role and not to the
            // switch.
            auto api = _s.api(dentistToken);
            SpecialtyScreen screen(*api, QStringLiteral("DENTIST"));
            screen.show();
            QTRY_VERIFY(showsText(
                &screen, QStringLiteral("No clinical service is enabled for your role yet.")));
            QVERIFY(!screen.findChild<QPushButton*>(QStringLiteral("spToggle_HOME_CARE")));
        }
        // An accepted request becomes the nurse's visit.
        const Json patient = _s.request(
            "POST", "/api/patients",
            {{"firstName", "Rita"}, {"lastName", "Nakato"}, {"email", "rita@example.org"}});
        // The request is tied to the patient just created, which is how the visit turns up under
        // that patient. Its address comes back in the visit's line later on.
        const Json req = _s.request(
            "POST", "/api/test/home-visit-requests",
            {{"service", "WOUND_CARE"},
             {"patientId", patient["id"]},
             {"patient", {{"firstName", "Rita"}, {"lastName", "Nakato"}, {"address", "Ntinda"}}}});
        const QString reqPath =
            "/api/home-visit-requests/" + QString::fromStdString(req["id"].get<std::string>());
        // Takes the first clinician offered for this request. The name is not spelled out in the
        // test but read back as assignedName when the line is checked.
        const std::string nurse =
            _s.request("GET", reqPath + "/clinicians")["clinicians"][0]["id"].get<std::string>();
        // Tomorrow at ten local time, so the visit lies ahead on whatever day the test runs. The
        // time has no fraction of a second, so the form with milliseconds sent here and the one
        // without used below mean the same moment.
        const QDateTime when(QDate::currentDate().addDays(1), QTime(10, 0));
        _s.request("POST", reqPath + "/accept",
                   {{"scheduledFor", when.toUTC().toString(Qt::ISODateWithMs).toStdString()},
                    {"assignedUserId", nurse}});

        auto api = _s.api(nurseToken);
        SpecialtyScreen screen(*api, QStringLiteral("NURSE"));
        screen.show();
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("spSearchField")));
        // One letter finds nothing although it begins the patient's name; the full first name,
        // typed next, does.
        QVERIFY(typeInto(&screen, QStringLiteral("spSearchField"), QStringLiteral("R")));
        TRY_CLICK(&screen, QStringLiteral("spSearch"));
        QTest::qWait(50);
        QVERIFY(!screen.findChild<QWidget*>(QStringLiteral("spResult0")));
        QVERIFY(typeInto(&screen, QStringLiteral("spSearchField"), QStringLiteral("Rita")));
        TRY_CLICK(&screen, QStringLiteral("spSearch"));
        TRY_CLICK(&screen, QStringLiteral("spResult0"));
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("spTab_HOME_CARE")));
        // The services are the kit's tab strip, the first one open.
        auto* strip = screen.findChild<QWidget*>(QStringLiteral("spTab_HOME_CARE"))->parentWidget();
        QCOMPARE(strip->objectName(), QStringLiteral("webTabs"));
        QVERIFY(strip->findChildren<QAbstractButton*>().first()->property("active").toBool());
        QCheckBox* consent = nullptr;
        // The pointer is fetched anew on each try, because the page may replace the box while it
        // loads. Being enabled is part of the condition, so the click below is not lost on a box
        // that is still disabled.
        QTRY_VERIFY((consent = screen.findChild<QCheckBox*>(QStringLiteral("spConsentBox"))) &&
                    consent->isEnabled() && !consent->isChecked());
        QTRY_VERIFY(
            showsText(&screen, QStringLiteral("Email delivery is not configured, so reminders "
                                              "are not sent yet. SMS reminders are not "
                                              "operational.")));
        consent->click();
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Reminder consent recorded")));
        // Found again instead of reusing the old pointer, so the tick is read from the box the
        // page shows after saving.
        QTRY_VERIFY((consent = screen.findChild<QCheckBox*>(QStringLiteral("spConsentBox"))) &&
                    consent->isChecked());
        // The visits are painted rows: a tap on one shows it with its actions.
        ListView* visits = nullptr;
        QTRY_VERIFY((visits = screen.findChild<ListView*>(QStringLiteral("hcList"))) &&
                    visits->isVisible() && visits->records().size() == 1);
        // No action is offered before a row has been chosen.
        QVERIFY(!screen.findChild<QWidget*>(QStringLiteral("hcSTART_0")));
        // An item view takes its mouse events on the viewport, and visualRect gives the row in the
        // viewport's coordinates.
        QTest::mouseClick(visits->viewport(), Qt::LeftButton, {},
                          visits->visualRect(visits->model()->index(0, 0)).center());
        // The expected line is put together with _loc, so it follows the local time zone: a visit
        // on 8 March 2025 would read "Rita Nakato - 08 Mar 2025, 10:00 - Ntinda (name)". The macro
        // evaluates the whole expression on each try, the GET for the name included.
        QTRY_VERIFY(showsText(
            &screen,
            QStringLiteral("Rita Nakato - ") +
                SpecialtyScreen::_loc(Json(when.toUTC().toString(Qt::ISODate).toStdString())) +
                QStringLiteral(" - Ntinda (") +
                QString::fromStdString(
                    _s.request("GET", reqPath)["assignedName"].get<std::string>()) +
                QStringLiteral(")")));
        // The steps have a fixed order, and the click on each waits for the button that the step
        // before brings up. The ending of the names is the row number, 0 for the one visit.
        TRY_CLICK(&screen, QStringLiteral("hcSTART_0"));
        TRY_CLICK(&screen, QStringLiteral("hcARRIVE_0"));
        TRY_CLICK(&screen, QStringLiteral("hcCOMPLETE_0"));
        // The first answer ends up as the visit's findings, which is checked further down, so the
        // order of the two matters.
        answer(QStringLiteral("Wound clean, dressed"));
        answer(QStringLiteral("Review in a week"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("COMPLETED")));
        // A visit scheduled here, once the day and the time are both chosen.
        QVERIFY(!canClick(&screen, QStringLiteral("hcSchedule")));
        Pickers::setNextDate(QDate::currentDate().addDays(2));
        // A date with no time stands for a time picker that was cancelled: the choice is
        // incomplete and scheduling stays off.
        Pickers::setNextTime(std::nullopt);
        TRY_CLICK(&screen, QStringLiteral("hcWhen"));
        QTest::qWait(50);
        QVERIFY(!canClick(&screen, QStringLiteral("hcSchedule")));
        // Both values are set again for the second opening of the pickers, this time with a time
        // as well.
        Pickers::setNextDate(QDate::currentDate().addDays(2));
        Pickers::setNextTime(QTime(11, 0));
        TRY_CLICK(&screen, QStringLiteral("hcWhen"));
        QVERIFY(typeInto(&screen, QStringLiteral("hcAddress"), QStringLiteral("Kira road")));
        TRY_CLICK(&screen, QStringLiteral("hcSchedule"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Home visit scheduled")));
        // The accepted request's visit and the one scheduled here make two.
        QTRY_COMPARE(_s.request("GET", "/api/specialty/home-visits")["data"].size(), 2u);
        const Json done = _s.request("GET", reqPath);
        // Completing the visit also completes the request it came from.
        QCOMPARE(done["status"], Json("COMPLETED"));
        Json visit;
        const Json all = _s.request("GET", "/api/specialty/home-visits");
        // The visit scheduled on the page has no request, so the one with a requestId is the visit
        // carried out above. Should none match, visit stays null and the comparisons below fail
        // instead of throwing.
        for (const auto& v : all["data"])
            if (v.contains("requestId") && !v["requestId"].is_null())
                visit = v;
        // Vitals that nobody entered are stored as an empty text, not as null.
        QCOMPARE(visit["documentation"]["vitals"], Json(""));
        QCOMPARE(visit["documentation"]["findings"], Json("Wound clean, dressed"));
        // Choosing the other row shows that visit and its own actions.
        QTRY_VERIFY((visits = screen.findChild<ListView*>(QStringLiteral("hcList"))) &&
                    visits->isVisible() && visits->records().size() == 2);
        // The order of the rows is not assumed. With the statuses COMPLETED and SCHEDULED in that
        // order, fresh becomes 1 and the names looked up are hcRow1, hcSTART_1 and hcCANCEL_1; -1
        // means that no such row was found.
        int fresh = -1;
        for (int i = 0; i < visits->records().size(); ++i)
            if (visits->records()[i]["status"] == Json("SCHEDULED"))
                fresh = i;
        QVERIFY(fresh >= 0);
        QTest::mouseClick(visits->viewport(), Qt::LeftButton, {},
                          visits->visualRect(visits->model()->index(fresh, 0)).center());
        QLabel* chosen = nullptr;
        QTRY_VERIFY((chosen = screen.findChild<QLabel*>(QStringLiteral("hcRow%1").arg(fresh))) &&
                    chosen->text().contains(QStringLiteral("Kira road")));
        QTRY_VERIFY(canClick(&screen, QStringLiteral("hcSTART_%1").arg(fresh)));
        QVERIFY(canClick(&screen, QStringLiteral("hcCANCEL_%1").arg(fresh)));
    }
};

QTEST_MAIN(TestSpecialtyScreen)
#include "test_specialty_screen.moc"
