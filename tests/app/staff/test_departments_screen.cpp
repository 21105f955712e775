// The departments page in a session against the real service: departments per site,
// specialties, staff assignments and the cascade of a deleted department.
#include "api/desktop_api.h"
#include "kit/web_kit.h"
#include "screens/staff/departments_screen.h"
#include "service_session.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace {
// Looks up to 300 times with 10 ms between, so about three seconds, and returns null if the dialog
// never shows. The waits run the event loop, without which a dialog still to be opened could not
// appear.
QDialog* dialogNamed(const QString& name) {
    QDialog* d = nullptr;
    for (int i = 0; i < 300 && !(d = visibleDialog(name)); ++i)
        QTest::qWait(10);
    return d;
}
// Asks the record of recent toasts and not the screen, as a toast may be gone before the next
// look. The whole text has to match. An earlier entry would match too, so the texts awaited below
// all differ.
bool toasted(const QString& text) {
    return Toaster::recent().contains(text);
}
} // namespace

// One long slot walks a single department through its life on the page: created, given a specialty
// and staff, then deleted. The later steps live on what the earlier ones stored in the shared
// service, so their order is fixed. The page's own state, its toasts and the service's answers are
// compared along the way, and some changes are made behind the page's back through _s.request.
class TestDepartmentsScreen : public QObject {
    Q_OBJECT
    ServiceSession _s;
    // Id of the second site, set in initTestCase; it stays without departments throughout.
    QString _siteB;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        Toaster::setDuration(20);
        // With this site there are two, so the page has a real choice to make and starts with none
        // selected.
        const Json b = _s.request("POST", "/api/sites", {{"name", "Annex"}, {"code", "ANX"}});
        _siteB = QString::fromStdString(b["id"]);
        // The fixed address lets the slot find this account in the page's user list and name its
        // row.
        QVERIFY(!_s.signIn(QStringLiteral("NURSE"), QStringLiteral("nurse@clinic.test")).isEmpty());
    }

    void departmentsSpecialtiesAndMembersPerSite() {
        auto api = _s.api(_s.adminToken);
        DepartmentsScreen screen(*api);
        screen.resize(1000, 800);
        screen.show();
        // Waits for the users as well as the sites, because the assignment steps look people up in
        // screen.users.
        QTRY_VERIFY(screen.sites.size() == 2 && !screen.users.isEmpty());
        QTRY_VERIFY(
            showsText(&screen, QStringLiteral("Select a site above to view its departments.")));
        // A department belongs to a site, so none can be created until one is chosen.
        QTRY_VERIFY(!canClick(&screen, QStringLiteral("newDepartment")));
        // The site is chosen by the id that its entry carries, not by the text shown.
        QVERIFY(choose(&screen, QStringLiteral("departmentSite"), _s.siteId));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("0 departments at this site.")));

        // Fills in and confirms the dialog but does not wait for the outcome, so it serves both
        // the accepted and the refused case. A failed check inside leaves just the lambda, not the
        // slot.
        auto create = [&](const QString& name, const QString& code) {
            TRY_CLICK(&screen, QStringLiteral("newDepartment"));
            QDialog* d = dialogNamed(QStringLiteral("kitDialog"));
            typeInto(d, QStringLiteral("deptNameInput"), name);
            QVERIFY(!canClick(d, QStringLiteral("dialogOk"))); // a new one needs its code
            typeInto(d, QStringLiteral("deptCodeInput"), code);
            TRY_CLICK(d, QStringLiteral("dialogOk"));
        };
        create(QStringLiteral("Surgery & Theatre"), QStringLiteral("SURG"));
        QTRY_VERIFY(toasted(QStringLiteral("Department created")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("1 department at this site.")));
        // The name is new and the code is not, so it is the code that gets this refused.
        create(QStringLiteral("Second surgery"), QStringLiteral("SURG"));
        // The refused dialog stays open and carries the message itself, so this lookup returns the
        // one that create() has just confirmed.
        QDialog* refused = dialogNamed(QStringLiteral("kitDialog"));
        QTRY_VERIFY(showsText(refused, QStringLiteral("Error: Another department of this site has "
                                                      "the code SURG.")));
        QVERIFY(clickNamed(refused, QStringLiteral("dialogCancel")));
        // The dialogs for departments, specialties and staff share the name kitDialog, so this one
        // has to be gone before the next is looked up.
        QTRY_VERIFY(!visibleDialog(QStringLiteral("kitDialog")));
        QVERIFY(showsText(&screen, QStringLiteral("1 department at this site.")));

        // The tabs are numbered from 0: departments, specialties, staff.
        screen.findChild<QPushButton*>(QStringLiteral("webTab1"))->click();
        TRY_CLICK(&screen, QStringLiteral("newSpecialty"));
        QDialog* d = dialogNamed(QStringLiteral("kitDialog"));
        typeInto(d, QStringLiteral("specNameInput"), QStringLiteral("Orthopaedics"));
        // A name alone is not enough: a specialty also needs its department.
        QVERIFY(!canClick(d, QStringLiteral("dialogOk")));
        auto* dept = d->findChild<QComboBox*>(QStringLiteral("specDeptInput"));
        // The service made up the department's id, so the test takes it from the entry's data
        // instead of knowing it.
        QVERIFY(choose(d, QStringLiteral("specDeptInput"), dept->itemData(1).toString()));
        TRY_CLICK(d, QStringLiteral("dialogOk"));
        QTRY_VERIFY(toasted(QStringLiteral("Specialty created")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Dept: Surgery & Theatre")));
        QVERIFY(buttonText(&screen, QStringLiteral("Surgery && Theatre"))); // "&" shows as itself

        screen.findChild<QPushButton*>(QStringLiteral("webTab2"))->click();
        // The button's name ends in the department's code, and pressing it chooses whose staff are
        // listed.
        TRY_CLICK(&screen, QStringLiteral("assignDept_SURG"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("No staff assigned to this department.")));
        TRY_CLICK(&screen, QStringLiteral("assignStaff"));
        d = dialogNamed(QStringLiteral("kitDialog"));
        QVERIFY(!canClick(d, QStringLiteral("dialogOk")));
        // The dialog's entries are chosen by user id, which the test does not know, so it is found
        // through the address.
        QString nurseId;
        for (const Json& u : screen.users)
            if (js(u, "email") == QLatin1String("nurse@clinic.test"))
                nurseId = js(u, "id");
        QVERIFY(choose(d, QStringLiteral("assignMember"), nurseId));
        TRY_CLICK(d, QStringLiteral("dialogOk"));
        QTRY_VERIFY(toasted(QStringLiteral("Staff assigned to department")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("nurse@clinic.test")));

        // Someone else put the administrator in meanwhile: the second assignment is refused.
        const QString deptId = screen.deptId;
        // The inner braces around one string make an array holding one id.
        _s.request("PUT",
                   QStringLiteral("/api/users/") + js(screen.users[0], "id") +
                       QStringLiteral("/departments"),
                   {{"departmentIds", {deptId.toStdString()}}});
        QString adminId;
        for (const Json& u : screen.users)
            if (js(u, "email") == QLatin1String("admin@clinic.local"))
                adminId = js(u, "id");
        // Sent past the page, whose member list does not know of it yet. That is why the dialog
        // still offers the administrator and the refusal has to come from the service.
        _s.request("PUT", QStringLiteral("/api/users/") + adminId + QStringLiteral("/departments"),
                   {{"departmentIds", {deptId.toStdString()}}});
        TRY_CLICK(&screen, QStringLiteral("assignStaff"));
        d = dialogNamed(QStringLiteral("kitDialog"));
        QVERIFY(choose(d, QStringLiteral("assignMember"), adminId));
        TRY_CLICK(d, QStringLiteral("dialogOk"));
        QTRY_VERIFY(toasted(QStringLiteral("Error: Staff member is already in this department.")));

        // The button's name does not say whose it is, so it is searched for inside the nurse's
        // row.
        TRY_CLICK(screen.findChild<QWidget*>(QStringLiteral("member_nurse@clinic.test")),
                  QStringLiteral("unassign"));
        d = dialogNamed(QStringLiteral("confirmDialog"));
        QVERIFY(clickNamed(d, QStringLiteral("dialogOk")));
        QTRY_VERIFY(toasted(QStringLiteral("Staff removed from department")));
        // The toast tells of the removal; the row itself goes once the list has been refreshed,
        // hence the second wait.
        QTRY_VERIFY(!screen.findChild<QWidget*>(QStringLiteral("member_nurse@clinic.test")));

        screen.findChild<QPushButton*>(QStringLiteral("webTab0"))->click();
        TRY_CLICK(&screen, QStringLiteral("deleteDepartment"));
        d = dialogNamed(QStringLiteral("confirmDialog"));
        // The question names the department with a single "&": this is plain text, unlike the
        // button's caption above.
        QVERIFY(
            showsText(d, QStringLiteral("Delete department \"Surgery & Theatre\"? This will also "
                                        "remove its specialties and staff assignments.")));
        QVERIFY(clickNamed(d, QStringLiteral("dialogOk")));
        QTRY_VERIFY(toasted(QStringLiteral("Department deleted")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("0 departments at this site.")));
        // The service is asked directly, so the cascade is proved in the stored data and not just
        // on the page.
        QCOMPARE(_s.request("GET", "/api/specialties")["data"].size(), 0u);
        // The nurse had been taken out by hand but the administrator was still a member, so this
        // empty list can come only from deleting the department.
        QCOMPARE(_s.request("GET", QStringLiteral("/api/users/") + adminId +
                                       QStringLiteral("/departments"))["data"]
                     .size(),
                 0u);

        // The other site keeps its own list.
        QVERIFY(choose(&screen, QStringLiteral("departmentSite"), _siteB));
        QTRY_VERIFY(screen.siteId == _siteB && screen.departments.isEmpty());
    }
};

QTEST_MAIN(TestDepartmentsScreen)
#include "test_departments_screen.moc"
