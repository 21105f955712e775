// The providers page against the real service.
#include "api/desktop_api.h"
#include "screens/patients/providers_screen.h"
#include "service_session.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

// Drives the providers widget by typing and clicking, then checks its labels, its members, the
// toasts and the service's own answers. One ServiceSession is started first and shared by the
// tests, so a record made in one is there for the next. Qt Test runs the slots in the order they
// are declared, and that order matters: the first test needs a service without departments and
// ends by adding one, which the second picks for its provider.
class TestProvidersScreen : public QObject {
    Q_OBJECT
    ServiceSession _s;

private Q_SLOTS:
    void initTestCase() {
        // A failure in initTestCase makes Qt Test skip the test functions, so a service that did
        // not start is reported once, with its own error text.
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        Toaster::setDuration(30);
    }

    // No department yet: the dialog says why Save stays disabled and where to add one.
    void addProviderSaysToAddADepartmentFirst() {
        auto api = _s.api(_s.adminToken);
        ProvidersScreen screen(*api);
        screen.show();
        QTRY_VERIFY(!screen.siteId.isEmpty());
        TRY_CLICK(&screen, QStringLiteral("addProvider"));
        QDialog* dlg = nullptr;
        // The inner parentheses hold an assignment: the lookup is repeated while events run, until
        // it yields a dialog and dlg is no longer null.
        QTRY_VERIFY((dlg = visibleDialog(QStringLiteral("kitDialog"))));
        typeInto(dlg, QStringLiteral("providerDisplayName"), QStringLiteral("Dr. Nobody"));
        QTRY_VERIFY(dlg->findChild<QLabel*>(QStringLiteral("noDepartments")));
        QVERIFY(dlg->findChild<QLabel*>(QStringLiteral("noDepartments"))
                    ->text()
                    .startsWith(QStringLiteral("Add a department first")));
        // The name is already typed, so the missing department is what keeps the button disabled.
        QVERIFY(!dlg->findChild<QPushButton*>(QStringLiteral("dialogOk"))->isEnabled());
        // The types read as words, not codes.
        QCOMPARE(dlg->findChild<QComboBox*>(QStringLiteral("providerType"))->currentText(),
                 QStringLiteral("Doctor"));
        dlg->reject();
        QTRY_VERIFY(!visibleDialog(QStringLiteral("kitDialog")));
        // Added last, because the dialog above had to open without a department. A check that
        // fails earlier returns before this line and leaves the next test without its department
        // too.
        _s.request("POST", "/api/departments", {{"name", "Dental"}, {"code", "DEN"}});
    }

    void addProviderScheduleAndSlots() {
        auto api = _s.api(_s.adminToken);
        ProvidersScreen screen(*api);
        screen.show();
        QTRY_VERIFY(!screen.siteId.isEmpty());
        QTRY_VERIFY(showsText(&screen, QStringLiteral("No providers found for this site.")));
        TRY_CLICK(&screen, QStringLiteral("addProvider"));
        QDialog* dlg = nullptr;
        QTRY_VERIFY((dlg = visibleDialog(QStringLiteral("kitDialog"))));
        auto* ok = dlg->findChild<QPushButton*>(QStringLiteral("dialogOk"));
        typeInto(dlg, QStringLiteral("providerDisplayName"), QStringLiteral("Dr. Tooth"));
        QTRY_VERIFY(!dlg->findChild<QPushButton*>(QStringLiteral("dialogOk"))->isEnabled());
        Q_UNUSED(ok);
        auto* dep = dlg->findChild<QComboBox*>(QStringLiteral("providerDepartment"));
        // Entry 0 leaves Save disabled, so the department is taken from entry 1 by its stored
        // data, not its label.
        QVERIFY(choose(dlg, QStringLiteral("providerDepartment"), dep->itemData(1).toString()));
        QTRY_VERIFY(dlg->findChild<QPushButton*>(QStringLiteral("dialogOk"))->isEnabled());
        QVERIFY(choose(dlg, QStringLiteral("providerType"), QStringLiteral("DENTIST")));
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Provider added")));
        QTRY_COMPARE(screen.providers.size(), 1);
        QCOMPARE(jsonText(jv(screen.providers[0], "providerType")), QStringLiteral("DENTIST"));

        QWidget* card = nullptr;
        QTRY_VERIFY((card = screen.findChild<QWidget*>(QStringLiteral("providerCard0"))));
        // A click on the provider's name opens the card, as on its empty part.
        auto* name = card->findChild<QLabel*>(QStringLiteral("providerName"));
        QVERIFY(name);
        // Through the window, as a pointer's click reaches the widget under it.
        QTest::mouseClick(screen.window()->windowHandle(), Qt::LeftButton, {},
                          name->mapTo(screen.window(), name->rect().center()));
        // A provider just added has no schedule, so this text proves that the click opened the
        // details.
        QTRY_VERIFY(showsText(&screen, QStringLiteral("No schedules configured.")));
        TRY_CLICK(&screen, QStringLiteral("addSchedule"));
        QTRY_VERIFY((dlg = visibleDialog(QStringLiteral("kitDialog"))));
        // Days count from Sunday as 0, so 3 is the "Wed" expected below.
        QVERIFY(choose(dlg, QStringLiteral("scheduleDayOfWeek"), QStringLiteral("3")));
        // Text that is not a number does not block saving: the schedule falls back to the 20
        // minute slots checked below.
        typeInto(dlg, QStringLiteral("scheduleMinutes"), QStringLiteral("abc"));
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Wed")));
        QVERIFY(showsText(&screen, QStringLiteral("08:00 – 17:00")));
        QVERIFY(showsText(&screen, QStringLiteral("(20 min slots)")));

        TRY_CLICK(&screen, QStringLiteral("generateSlots"));
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Slots generated for next 14 days")));
        // Asks the service directly, so the slots are proved to be stored and not merely announced
        // by the toast.
        const Json slots = _s.request(
            "GET", "/api/admin/providers/" +
                       QString::fromStdString(jv(screen.providers[0], "id").get<std::string>()) +
                       "/slots");
        // 08:00 to 17:00 is 540 minutes, and 540 / 20 gives 27 slots a day; 14 days in a row hold
        // two Wednesdays, hence at least 54.
        QVERIFY(slots["data"].size() >= 27 * 2); // two Wednesdays of 27 slots, or more
        TRY_CLICK(&screen, QStringLiteral("deleteProvider"));
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Provider deleted")));
        QTRY_VERIFY(
            showsText(&screen, QStringLiteral("Select a provider to view details and schedules")));
    }

    // Days outside the week are clamped to its ends: 9 becomes 6, "Sat", and -1 becomes 0, "Sun".
    // A null value reads as 0.
    void dayNames() {
        QCOMPARE(ProvidersScreen::_day(Json(9)), QStringLiteral("Sat"));
        QCOMPARE(ProvidersScreen::_day(Json(-1)), QStringLiteral("Sun"));
        QCOMPARE(ProvidersScreen::_day(Json()), QStringLiteral("Sun"));
    }
};

QTEST_MAIN(TestProvidersScreen)
#include "test_providers_screen.moc"
