// The role permissions page: a session against the real service (edit by the rules, save,
// sidebar and routes follow, recommended panels, resets, custom roles, a refused own role),
// and the request shapes and failures against a stub.
#include "api/desktop_api.h"
#include "http_stub.h"
#include "kit/web_kit.h"
#include "screens/staff/role_permissions_screen.h"
#include "service_session.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {
// Returns the first visible box of that name, or null. Boxes on a tab that is not open count as
// hidden, so the tab has to be opened before its boxes can be found.
QCheckBox* box(QWidget* screen, const QString& name) {
    for (auto* b : screen->findChildren<QCheckBox*>(name))
        if (b->isVisible())
            return b;
    return nullptr;
}
// Builds the name from module and right, so "finance" and "canView" give chk_finance_canView. A
// box that is missing reads the same as one not ticked, so a negated check means something only
// once the box is there.
bool ticked(QWidget* screen, const QString& key, const QString& flag) {
    auto* b = box(screen, QStringLiteral("chk_") + key + QLatin1Char('_') + flag);
    return b && b->isChecked();
}
// Clicks, and so toggles: a box that is ticked gets unticked. If the box never shows, the macro
// ends this helper alone; the failure is recorded but the calling slot runs on.
void tick(QWidget* screen, const QString& name) {
    QCheckBox* b = nullptr;
    QTRY_VERIFY((b = box(screen, name)));
    b->click();
}
// Matches a whole toast, not a part of one, which is why the last slot searches by prefix itself.
bool toasted(const QString& text) {
    return Toaster::recent().contains(text);
}
// Gives up after about three seconds, 300 looks 10 ms apart, and then returns null. Callers that
// must not go on without the dialog check for that.
QDialog* dialogNamed(const QString& name) {
    QDialog* d = nullptr;
    for (int i = 0; i < 300 && !(d = visibleDialog(name)); ++i)
        QTest::qWait(10);
    return d;
}
// Waits for the question and accepts it. The result is returned instead of verified here, so that
// a QVERIFY in the slot stops the slot itself.
bool confirmIt() {
    QDialog* d = dialogNamed(QStringLiteral("confirmDialog"));
    return d && clickNamed(d, QStringLiteral("dialogOk"));
}
} // namespace

// The first three slots share one running service and the last replaces it with a stub, which
// allows odd replies and lost connections that the service would not produce. Slots run in the
// order they are declared and leave their changes in the service, so those that edit a role also
// reset or delete it. A slot works the page through named widgets, waits for the toast, and then
// compares the page's state or asks the service what the role may really do.
class TestRolePermissionsScreen : public QObject {
    Q_OBJECT
    ServiceSession _s;
    // Id of the second site, created once in initTestCase and given to the custom role.
    QString _siteB;

    // Turns the sections of a my-role answer into a list that can be searched with contains(). The
    // key has to be present, and an entry that is no text makes get() throw.
    static QStringList sections(const Json& myRole) {
        QStringList out;
        for (const Json& s : myRole["sections"])
            out << QString::fromStdString(s.get<std::string>());
        return out;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        Toaster::setDuration(20);
        const Json b = _s.request("POST", "/api/sites", {{"name", "Annex"}, {"code", "ANX"}});
        _siteB = QString::fromStdString(b["id"]);
    }

    void editByTheRulesSaveAndTheNurseFollows() {
        // Signed in before the rights are edited, and the same token is used to the end. The
        // checks therefore show that a change reaches a session already open.
        const QString nurse = _s.signIn(QStringLiteral("NURSE"));
        auto api = _s.api(_s.adminToken);
        RolePermissionsScreen screen(*api);
        screen.resize(1100, 800);
        screen.show();
        QTRY_VERIFY(!screen.loading);
        TRY_CLICK(&screen, QStringLiteral("roleTile_NURSE"));
        // The totals 36 and 23 add up to the 59 entries that a saved role sends, as the stub slot
        // checks.
        QTRY_VERIFY(
            showsText(&screen, QStringLiteral("19 of 36 modules · 6 of 23 widgets enabled")));
        // Nothing has been edited, so there is nothing to save, and a role that still has its
        // defaults cannot be reset.
        QVERIFY(!canClick(&screen, QStringLiteral("saveChanges")));
        QVERIFY(!canClick(&screen, QStringLiteral("resetRole")));

        tick(&screen, QStringLiteral("chk_patients_canView")); // off: all four go
        QTRY_VERIFY(!ticked(&screen, "patients", "canDelete"));
        tick(&screen, QStringLiteral("chk_finance_canDelete")); // on: View comes with it
        QTRY_VERIFY(ticked(&screen, "finance", "canView"));
        // Delete brings View along but not the rights in between.
        QTRY_VERIFY(!ticked(&screen, "finance", "canEdit"));
        QTRY_VERIFY(
            showsText(&screen, QStringLiteral("You have unsaved changes. Click Save Changes to "
                                              "apply.")));
        TRY_CLICK(&screen, QStringLiteral("group_Reception")); // "Grant all", never Delete
        QTRY_VERIFY(ticked(&screen, "visitors", "canEdit"));
        QTRY_VERIFY(!ticked(&screen, "visitors", "canDelete"));
        // With the group granted, the same button now offers the reverse.
        QTRY_VERIFY(buttonText(&screen, QStringLiteral("Remove all")));
        TRY_CLICK(&screen, QStringLiteral("saveChanges"));
        QTRY_VERIFY(toasted(QStringLiteral("Nurse permissions updated successfully.")));
        // Both flags have to clear before the service is asked, so that the reads below see the
        // stored rights.
        QTRY_VERIFY(!screen.unsaved && !screen.saving);

        const QStringList after =
            sections(_s.request("GET", "/api/role-permissions/my-role", nullptr, nurse));
        // Finance was never ticked for View directly; it is a section now because Delete brought
        // View with it.
        QVERIFY(after.contains(QStringLiteral("finance")));
        QVERIFY(after.contains(QStringLiteral("visitors")));
        QVERIFY(!after.contains(QStringLiteral("patients")));
        try {
            // The page could merely hide patients from the sidebar; this call shows that the
            // service itself turns the nurse away. A refused request arrives as an ApiException,
            // so reaching the next line is the failure, and any status but 403 fails as well.
            _s.request("GET", "/api/patients?q=ab", nullptr, nurse);
            QFAIL("the nurse still reads patients");
        } catch (const ApiException& e) {
            QCOMPARE(e.status, 403);
        }

        // Recommended panels for the nurse, then reset the one role.
        screen.findChild<QPushButton*>(QStringLiteral("webTab1"))->click();
        TRY_CLICK(&screen, QStringLiteral("loadRecommended"));
        QTRY_VERIFY(toasted(QStringLiteral("Widget defaults loaded. Review and save to apply.")));
        QTRY_VERIFY(box(&screen, QStringLiteral("wchk_widget:today-visits")));
        // Goes through every panel and compares its box with the defaults the page has loaded, so
        // panels that should be off are checked as well as those that should be on.
        for (const auto& p : RolePermissionsScreen::panels()) {
            auto* b = box(&screen, QStringLiteral("wchk_") + p.key);
            QVERIFY(b);
            QTRY_COMPARE(b->isChecked(),
                         screen.panelDefaults.value(p.key).contains(QStringLiteral("NURSE")));
        }
        // The recommended set comes to six panels, the base for the count of 8 further down.
        QCOMPARE(screen._wids(QStringLiteral("NURSE")), 6);
        // A group's button turns the whole group on, then reads the other way.
        auto* lab = buttonNamed(&screen, QStringLiteral("wgroup_Lab"));
        QVERIFY(lab);
        QTRY_COMPARE(lab->text(), QStringLiteral("Enable all"));
        lab->click();
        // No waiting is needed: click() runs the connected code before it returns. The same button
        // object stays and just its text changes, so the pointer remains good.
        QCOMPARE(lab->text(), QStringLiteral("Disable all"));
        QVERIFY(box(&screen, QStringLiteral("wchk_widget:lab-walkin-count"))->isChecked());
        // Turning a panel on grants the view and leaves the other rights off.
        QCOMPARE(screen._p(QStringLiteral("widget:lab-walkin-count"))["canCreate"], false);
        box(&screen, QStringLiteral("wchk_widget:lab-walkin-count"))->click();
        // A single panel switched off is enough for the button to offer the whole group again.
        QCOMPARE(lab->text(), QStringLiteral("Enable all"));
        // From the six recommended, the group's button added three and the click above took one
        // away: 6 + 3 - 1 = 8.
        QCOMPARE(screen._wids(QStringLiteral("NURSE")), 8);
        TRY_CLICK(&screen, QStringLiteral("resetRole"));
        QVERIFY(confirmIt());
        QTRY_VERIFY(toasted(QStringLiteral("Nurse reverted to system defaults.")));
        // The service is asked again on each try, until patients is back among the nurse's
        // sections.
        QTRY_VERIFY(sections(_s.request("GET", "/api/role-permissions/my-role", nullptr, nurse))
                        .contains(QStringLiteral("patients")));
    }

    void resetAllAndTheSiteAdministratorsOwnRole() {
        // Stores a setting of its own for GUEST past the page, so that resetting everything has
        // something to remove that can be seen.
        _s.request("PUT", "/api/admin/role-permissions",
                   {{"roleName", "GUEST"},
                    {"permissions", Json::array({{{"feature", "help"},
                                                  {"canView", false},
                                                  {"canCreate", false},
                                                  {"canEdit", false},
                                                  {"canDelete", false}}})}});
        const QString sa = _s.signIn(QStringLiteral("SITE_ADMIN"));
        auto api = _s.api(sa);
        RolePermissionsScreen screen(*api);
        screen.resize(1100, 800);
        screen.show();
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("roleTile_GUEST")));
        // Makes sure the stored setting reached the page; otherwise its absence after the reset
        // would prove nothing.
        QVERIFY(screen._hasOverrides(QStringLiteral("GUEST")));
        TRY_CLICK(&screen, QStringLiteral("roleTile_SITE_ADMIN"));
        // The page lets a site administrator edit this role, and the refusal comes from the
        // service when saving.
        tick(&screen, QStringLiteral("chk_help_canView"));
        TRY_CLICK(&screen, QStringLiteral("saveChanges"));
        QTRY_VERIFY(toasted(QStringLiteral("Save failed: You cannot change the permissions of this "
                                           "role.")));
        QVERIFY(screen.unsaved); // the edits stay
        // Resetting everything is offered even while refused edits are still pending.
        TRY_CLICK(&screen, QStringLiteral("resetAll"));
        QVERIFY(confirmIt());
        QTRY_VERIFY(toasted(QStringLiteral("All permissions reset.")));
        QTRY_VERIFY(!screen._hasOverrides(QStringLiteral("GUEST")));
    }

    void customRoleFromABaseRoleAtOneSite() {
        auto api = _s.api(_s.adminToken);
        RolePermissionsScreen screen(*api);
        screen.resize(1100, 800);
        screen.show();
        QTRY_VERIFY(!screen.loading && screen.sites.size() == 2);
        QTRY_VERIFY(
            showsText(&screen, QStringLiteral("No custom roles yet.\nClick New to create one.")));
        // This button belongs to the notice shown while there are no custom roles; the later
        // attempts use newCustomRole.
        TRY_CLICK(&screen, QStringLiteral("createCustomRole"));
        QDialog* d = dialogNamed(QStringLiteral("customRoleDialog"));
        QVERIFY(d);
        // Spaces alone do not count as a name, so OK stays off.
        typeInto(d, QStringLiteral("customRoleName"), QStringLiteral("   "));
        QVERIFY(!canClick(d, QStringLiteral("dialogOk")));
        // The spaces around the name are dropped, as the later toasts show: they say "Triage
        // Nurse" without them.
        typeInto(d, QStringLiteral("customRoleName"), QStringLiteral(" Triage Nurse "));
        QVERIFY(choose(d, QStringLiteral("customRoleSite"), _siteB));
        QVERIFY(choose(d, QStringLiteral("customRoleBase"), QStringLiteral("NURSE")));
        TRY_CLICK(d, QStringLiteral("dialogOk"));
        QTRY_VERIFY(toasted(QStringLiteral("Custom role created.")));
        // The selection can be empty, so it is tested before it is read. The new role is selected
        // by itself, under a code that begins with CUSTOM_.
        QTRY_VERIFY(screen.selected && screen.selected->startsWith(QLatin1String("CUSTOM_")));
        // The numbers equal those of the nurse in the first slot, which ended by resetting that
        // role; the site and the base role are added to the line.
        QTRY_VERIFY(
            showsText(&screen, QStringLiteral("19 of 36 modules · 6 of 23 widgets enabled · "
                                              "Annex · Based on Nurse")));
        QVERIFY(showsText(&screen, QStringLiteral("Custom")));
        // Copied now because deleting the role clears the selection, while the last check still
        // needs the code for the tile's name.
        const QString code = *screen.selected;
        tick(&screen, QStringLiteral("chk_finance_canView"));
        TRY_CLICK(&screen, QStringLiteral("saveChanges"));
        QTRY_VERIFY(toasted(QStringLiteral("Triage Nurse permissions updated successfully.")));
        // One more right to view takes the count from 19 to 20.
        QTRY_COMPARE(screen._mods(code), 20);

        // The same name again is refused and the dialog stays editable.
        TRY_CLICK(&screen, QStringLiteral("newCustomRole"));
        d = dialogNamed(QStringLiteral("customRoleDialog"));
        // Differs from the existing name in its capitals alone, so the refusal shows that names
        // are compared without regard to case.
        typeInto(d, QStringLiteral("customRoleName"), QStringLiteral("triage nurse"));
        TRY_CLICK(d, QStringLiteral("dialogOk"));
        QTRY_VERIFY(toasted(QStringLiteral("Creation failed: A custom role with this name already "
                                           "exists.")));
        QTRY_VERIFY(canClick(d, QStringLiteral("dialogOk")));
        QVERIFY(clickNamed(d, QStringLiteral("dialogCancel")));

        TRY_CLICK(&screen, QStringLiteral("deleteRole"));
        QVERIFY(confirmIt());
        QTRY_VERIFY(toasted(QStringLiteral("\"Triage Nurse\" has been removed.")));
        // After the deletion no other role is selected in its place.
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Select a role to configure permissions")));
        QTRY_VERIFY(!screen.findChild<QWidget*>(QStringLiteral("roleTile_") + code));
    }

    void saveBodyAndLoadedShapesAgainstAStub() {
        HttpStub stub;
        // Holds values of the wrong type on purpose: canView is the text "true" and canEdit the
        // number 1, next to a proper true. The panel has canCreate set, a right the page does not
        // grant when it turns a panel on.
        Json nurse = Json::array({{{"feature", "patients"},
                                   {"canView", "true"},
                                   {"canCreate", true},
                                   {"canEdit", 1},
                                   {"canDelete", false}},
                                  {{"feature", "widget:visitor-count"},
                                   {"canView", true},
                                   {"canCreate", true},
                                   {"canEdit", false},
                                   {"canDelete", false}}});
        stub.on("GET", "/api/admin/role-permissions",
                StubReply::json({{"data",
                                  {{"permissions", {{"NURSE", nurse}, {"GUEST", Json::array()}}},
                                   {"customRoles", Json::array()}}}}));
        // The sites fail to load, yet the roles must still be shown and stay editable.
        stub.on("GET", "/api/admin/sites", StubReply::json({{"message", "no"}}, 500));
        stub.on("PUT", "/api/admin/role-permissions", StubReply::json({{"ok", true}}));
        // Given as a function because the reply is not a body but a connection dropped without an
        // answer.
        stub.on("POST", "/api/admin/custom-roles", [](const StubRequest&) {
            StubReply r;
            r.drop = true;
            return r;
        });
        DesktopApi api(stub.port(), QStringLiteral("desk"));
        RolePermissionsScreen screen(api);
        screen.resize(1100, 800);
        screen.show();
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("roleTile_GUEST")));
        // The reply names NURSE and GUEST but not DOCTOR, so there is no tile for it; a role with
        // an empty list, as GUEST has, still gets one.
        QTRY_VERIFY(!screen.findChild<QWidget*>(QStringLiteral("roleTile_DOCTOR")));
        // An empty list counts as no modules and no widgets.
        QTRY_VERIFY(showsText(&screen, QStringLiteral("0m 0w")));
        // Part of a name in small letters is enough to find the nurse, and the heading of the
        // group stays with the match.
        _filter(screen, QStringLiteral("nur"));
        QTRY_VERIFY(!screen.findChild<QWidget*>(QStringLiteral("roleTile_GUEST")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("CLINICAL")));
        // An empty filter brings the tiles back before the next one is clicked.
        _filter(screen, QString());
        TRY_CLICK(&screen, QStringLiteral("roleTile_NURSE"));
        // Waits for the box itself, because the negated check that follows would also pass while
        // it is missing.
        QTRY_VERIFY(box(&screen, QStringLiteral("chk_patients_canView")));
        QTRY_VERIFY(!ticked(&screen, "patients", "canView")); // a text is no true
        QTRY_VERIFY(ticked(&screen, "patients", "canCreate"));
        // The box at the head of the Delete column works on the whole column, and the View column
        // has to follow, as it does for a single module.
        tick(&screen, QStringLiteral("col_canDelete"));
        QTRY_VERIFY(box(&screen, QStringLiteral("col_canView")) &&
                    box(&screen, QStringLiteral("col_canView"))->isChecked());
        TRY_CLICK(&screen, QStringLiteral("saveChanges"));
        // The click returns before the request has arrived, so the slot waits for a PUT among
        // those recorded.
        QTRY_VERIFY(std::any_of(stub.requests.begin(), stub.requests.end(),
                                [](const StubRequest& r) { return r.method == "PUT"; }));
        Json sent;
        // Runs through all recorded requests and keeps the last PUT, since loads may stand before
        // or after it.
        for (const StubRequest& r : stub.requests)
            if (r.method == "PUT")
                sent = r.json();
        QCOMPARE(sent["roleName"], "NURSE");
        // All 36 modules and 23 panels are sent, 59 in all, though the loaded role named just two
        // features.
        QCOMPARE(sent["permissions"].size(), 59u);
        QCOMPARE(sent["permissions"][0]["feature"], "dashboard");
        // Modules take the places 0 to 35 and panels start at 36, so place 53 below is the
        // eighteenth panel.
        QCOMPARE(sent["permissions"][35]["feature"], "sla");
        QCOMPARE(sent["permissions"][36]["feature"], "widget:today-visits");
        // Whatever was loaded, the rights go out as real booleans, and the page's own mark fromDb
        // is left out of the body.
        for (const Json& e : sent["permissions"]) {
            QVERIFY(!e.contains("fromDb"));
            QVERIFY(e["canView"].is_boolean() && e["canDelete"].is_boolean());
        }
        QCOMPARE(sent["permissions"][53]["feature"], "widget:visitor-count");
        QCOMPARE(sent["permissions"][53]["canCreate"], true); // kept until the tab rewrites it

        // A lost connection while creating reads like a refusal and leaves the dialog usable.
        TRY_CLICK(&screen, QStringLiteral("newCustomRole"));
        QDialog* d = dialogNamed(QStringLiteral("customRoleDialog"));
        typeInto(d, QStringLiteral("customRoleName"), QStringLiteral("Clerk"));
        TRY_CLICK(d, QStringLiteral("dialogOk"));
        QTRY_VERIFY(
            std::any_of(Toaster::recent().begin(), Toaster::recent().end(),
                        [](const QString& t) { return t.startsWith("Creation failed: "); }));
        // The buttons come back once the failure has been handled, so another try or a cancel is
        // possible.
        QTRY_VERIFY(canClick(d, QStringLiteral("dialogOk")));
        QVERIFY(canClick(d, QStringLiteral("dialogCancel")));
        QVERIFY(clickNamed(d, QStringLiteral("dialogCancel")));
    }

private:
    // setText emits textChanged just as typing does, so the page filters at once. The field is not
    // checked for null, so the page must have been built before this is called.
    static void _filter(RolePermissionsScreen& screen, const QString& text) {
        screen.findChild<QLineEdit*>(QStringLiteral("roleFilter"))->setText(text);
    }
};

QTEST_MAIN(TestRolePermissionsScreen)
#include "test_role_permissions_screen.moc"
