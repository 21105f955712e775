// The equipment page as a manager and as a nurse against the real service.
#include "api/api_base.h"
#include "api/desktop_api.h"
#include "screens/staff_tools/equipment_screen.h"
#include "service_session.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

// Works through the equipment page with two roles on one running service, and the tests depend on
// their order. The manager starts from an empty list, adds a pump and completes its maintenance;
// the nurse then finds that equipment, files a request and is refused when deciding it; the
// manager finally approves that same request. Each test builds its own screen, so what it sees of
// the earlier steps has come back from the service. Actions go through named widgets, and their
// result is read from toasts, visible text and the screen's data.
class TestEquipmentScreen : public QObject {
    Q_OBJECT
    ServiceSession _s;
    QString _manager, _nurse;

    static bool toasted(const QString& text) { return Toaster::recent().contains(text); }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _manager = _s.signIn(QStringLiteral("SITE_ADMIN"));
        _nurse = _s.signIn(QStringLiteral("NURSE"));
        QVERIFY2(!_manager.isEmpty() && !_nurse.isEmpty(), qPrintable(_s.error()));
    }

    void asManager() {
        KitSandbox sandbox;
        auto api = _s.api(_manager);
        EquipmentScreen screen(*api, QStringLiteral("SITE_ADMIN"));
        screen.resize(1280, 800);
        screen.show();
        // The screen learns its site after it is shown, and the lists can only belong to the right
        // site once this holds.
        QTRY_COMPARE(screen.site, _s.siteId);
        QTRY_VERIFY(showsText(&screen, QStringLiteral("No equipment recorded")));
        TRY_CLICK(&screen, "webTab1");
        QTRY_VERIFY(showsText(&screen, QStringLiteral("No maintenance scheduled")));
        // The button may not exist yet while the tab is being built, so it is looked up first and
        // tested second; the wait repeats both.
        QTRY_VERIFY(buttonNamed(&screen, "scheduleMaintenance") &&
                    !buttonNamed(&screen, "scheduleMaintenance")->isEnabled()); // no equipment yet
        TRY_CLICK(&screen, "webTab0");

        // A refused add keeps what was typed in the dialog.
        TRY_CLICK(&screen, "addEquipment");
        QDialog* d = nullptr;
        // The assignment sits inside the wait, which repeats it until a dialog is found, so d is
        // set when the check passes.
        QTRY_VERIFY((d = visibleDialog("formDialog")));
        QVERIFY(typeInto(d, "Model", "M3"));
        TRY_CLICK(d, "dialogOk");
        // Joining the labels allows a search for part of a text; contains() on the list itself
        // would match only a whole label.
        QTRY_VERIFY(labelTexts(d).join("|").contains("Enter the equipment's name."));
        QVERIFY(d->isVisible());
        // The model typed before the refusal is still there, so only the missing fields are filled
        // in for the second try.
        QCOMPARE(d->findChild<QLineEdit*>("Model")->text(), QStringLiteral("M3"));
        QVERIFY(typeInto(d, "Name", "Infusion pump"));
        QVERIFY(typeInto(d, "Serial Number", "SN-77"));
        TRY_CLICK(d, "dialogOk");
        QTRY_VERIFY(toasted("Equipment added"));
        QTRY_COMPARE(screen.equipment.size(), 1);
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Equipment (1)")) ||
                    buttonNamed(&screen, "webTab0")->text() == QStringLiteral("Equipment (1)"));

        // The search filters at every keystroke; the count stays.
        QVERIFY(typeInto(&screen, "equipmentSearch", "pump m3"));
        // The search text takes one word from the name and one from the model, in another case, so
        // it must match across fields.
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Infusion pump")));
        QVERIFY(typeInto(&screen, "equipmentSearch", "ventilator"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("No equipment recorded")));
        // The number in the tab counts all equipment, not the rows left by the search, which are
        // none at this point.
        QCOMPARE(buttonNamed(&screen, "webTab0")->text(), QStringLiteral("Equipment (1)"));

        // Maintenance for the first equipment, completed once.
        TRY_CLICK(&screen, "webTab1");
        TRY_CLICK(&screen, "scheduleMaintenance");
        QTRY_VERIFY((d = visibleDialog("formDialog")));
        QVERIFY(labelTexts(d).contains(QStringLiteral("Schedule maintenance for Infusion pump")));
        // Accepted without touching a field, so the type "ROUTINE" checked below is the form's own
        // default.
        TRY_CLICK(d, "dialogOk");
        QTRY_VERIFY(toasted("Maintenance scheduled"));
        QTRY_COMPARE(screen.maintenance.size(), 1);
        QCOMPARE(jsonText(screen.maintenance[0]["maintenanceType"]), QStringLiteral("ROUTINE"));
        TRY_CLICK(&screen, "complete0");
        QTRY_VERIFY(toasted("Maintenance completed"));
        // Once the entry is complete its button goes, so it cannot be completed a second time.
        QTRY_VERIFY(!screen.findChild<QPushButton*>("complete0"));
    }

    void asNurse() {
        KitSandbox sandbox;
        // Filed with the nurse's own token before the screen opens, so the first load already has
        // a request to show.
        _s.request("POST", "/api/equipment-requests",
                   {{"equipmentName", "Oximeter"}, {"justification", "Broken"}}, _nurse);
        auto api = _s.api(_nurse);
        EquipmentScreen screen(*api, QStringLiteral("NURSE"));
        screen.resize(1280, 800);
        screen.show();
        QTRY_VERIFY(!screen.equipment.isEmpty());
        QTRY_VERIFY(!screen.findChild<QPushButton*>("addEquipment"));
        TRY_CLICK(&screen, "webTab1");
        QTRY_VERIFY(screen.findChild<QWidget*>("maintenanceTable"));
        QTRY_VERIFY(!screen.findChild<QPushButton*>("scheduleMaintenance"));
        TRY_CLICK(&screen, "webTab3");
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Oximeter")));
        // Checked without waiting, which has meaning only because the row itself was seen just
        // before.
        QVERIFY(!screen.findChild<QPushButton*>("approve0"));
        // Even sent by hand, the service refuses the nurse.
        const QString id = jsonText(screen.requests[0]["id"]);
        // A refusal arrives as an exception carrying the HTTP status, so the line after the
        // request is reached only if the service let the nurse decide.
        try {
            _s.request("PATCH", "/api/equipment-requests/" + id, {{"status", "APPROVED"}}, _nurse);
            QFAIL("the nurse decided a request");
        } catch (const ApiException& e) {
            QCOMPARE(e.status, 403);
        }
        // Empty fields are sent as the words of the form.
        TRY_CLICK(&screen, "webTab2");
        TRY_CLICK(&screen, "submitShiftReport");
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog("formDialog")));
        // Nothing was typed or chosen, so the stored report must hold the values the form
        // displays: the morning shift and today's date.
        TRY_CLICK(d, "dialogOk");
        QTRY_COMPARE(screen.shiftReports.size(), 1);
        QCOMPARE(jsonText(screen.shiftReports[0]["shiftType"]), QStringLiteral("MORNING"));
        QCOMPARE(jsonText(screen.shiftReports[0]["shiftDate"]),
                 QDate::currentDate().toString("yyyy-MM-dd"));
    }

    void approvedOnce() {
        KitSandbox sandbox;
        auto api = _s.api(_manager);
        EquipmentScreen screen(*api, QStringLiteral("SITE_ADMIN"));
        screen.show();
        // This is the nurse's request from the test before; run alone, this test would find
        // nothing to approve.
        QTRY_VERIFY(!screen.requests.isEmpty());
        TRY_CLICK(&screen, "webTab3");
        TRY_CLICK(&screen, "approve0");
        QTRY_VERIFY(toasted("Request approved"));
        QTRY_VERIFY(!screen.findChild<QPushButton*>("approve0"));
        // The status is read from the screen's own list, so the approval must have reached its
        // data as well as removed the button.
        QCOMPARE(jsonText(screen.requests[0]["status"]), QStringLiteral("APPROVED"));
    }
};

QTEST_MAIN(TestEquipmentScreen)
#include "test_equipment_screen.moc"
