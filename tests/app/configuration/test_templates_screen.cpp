// The site templates page against the real service: a main hospital and a satellite, an
// administrator and reception.
#include "api/desktop_api.h"
#include "platform/message_box.h"
#include "screens/configuration/templates_screen.h"
#include "service_session.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

namespace {
// Presses the button once it can be pressed and gives the dialog it opens.
QDialog* openDialog(QWidget* screen, const QString& button) {
    // One deadline of ten seconds covers both loops: if the button takes nine seconds to become
    // clickable, the dialog has about one second left to appear.
    QDeadlineTimer deadline(10000);
    while (!canClick(screen, button) && !deadline.hasExpired())
        QTest::qWait(10);
    // A failed click gives nullptr, which the caller's QVERIFY turns into a test failure at the
    // step that asked for the dialog.
    if (!clickNamed(screen, button))
        return nullptr;
    QDialog* dlg = nullptr;
    // The assignment stands before the time check, so the dialog is looked for at least once even
    // when the first loop used up the deadline. On a timeout dlg is still null.
    while (!(dlg = visibleDialog(QStringLiteral("kitDialog"))) && !deadline.hasExpired())
        QTest::qWait(10);
    return dlg;
}
bool okEnabled(QDialog* dlg) {
    // A dialog with no button of that name reads as not enabled.
    auto* ok = dlg->findChild<QPushButton*>(QStringLiteral("dialogOk"));
    return ok && ok->isEnabled();
}
QString label(QWidget* root, const QString& name) {
    // A missing label gives an empty string instead of a crash, so QTRY_COMPARE can keep asking
    // until the row has been built.
    auto* l = root->findChild<QLabel*>(name);
    return l ? l->text() : QString();
}
} // namespace

// The two tests share one service session, and Qt Test runs them in the order they are declared.
// The first creates a template, edits it, deploys it and deletes it again; the second starts from
// the same empty list, so the deletion at the end of the first is a precondition of the second.
// The checks read both the screen's own fields and the service's answers.
class TestTemplatesScreen : public QObject {
    Q_OBJECT
    ServiceSession _s;
    // Id of the main hospital, read from the service in initTestCase. It is the value chosen in
    // the deploy dialog and the parent expected on the new site.
    QString _mainId;

private Q_SLOTS:
    void initTestCase() {
        // When initTestCase fails, Qt Test runs none of the test functions, so they can rely on a
        // running service.
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        Toaster::setDuration(30);
        const Json sites = _s.request("GET", "/api/sites");
        // The main hospital is taken by position, so this check has to hold before its id is
        // stored.
        QCOMPARE(sites["data"][0]["siteType"], "MAIN_HOSPITAL");
        _mainId = QString::fromStdString(sites["data"][0]["id"].get<std::string>());
        // This second site gives the deploy dialog something to leave out of its parent list, and
        // brings the number of sites to two before the template is deployed.
        _s.request("POST", "/api/sites",
                   {{"name", "Kira Satellite"},
                    {"code", "KIRA"},
                    {"siteType", "SATELLITE_CLINIC"},
                    {"parentSiteId", _mainId.toStdString()}});
    }

    // Follows a single template, always in row 0, through its whole life. The steps build on one
    // another: the rename decides the text of the delete question, and the satellite created by
    // the deployment serves later as a parent that must be refused.
    void createEditDeployAndDelete() {
        auto api = _s.api(_s.adminToken);
        TemplatesScreen screen(*api);
        screen.show();
        // The screen fills itself while the event loop runs, so the test waits for the
        // organisation id before it touches a button.
        QTRY_VERIFY(!screen.organisationId.isEmpty());
        QTRY_VERIFY(showsText(&screen, QStringLiteral("No templates yet. Click \"New Template\" to "
                                                      "create one.")));

        QDialog* dlg = openDialog(&screen, QStringLiteral("newTemplate"));
        QVERIFY(dlg);
        // Three blanks do not count as a name: OK stays disabled although the field is not empty.
        QVERIFY(typeInto(dlg, QStringLiteral("templateName"), QStringLiteral("   ")));
        QTRY_VERIFY(!okEnabled(dlg));
        QVERIFY(typeInto(dlg, QStringLiteral("templateName"), QStringLiteral("  Starter  ")));
        QTRY_VERIFY(okEnabled(dlg));
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        // The toast texts awaited in this method differ from one another, so an earlier toast
        // still held in recent() cannot satisfy a later wait.
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Template created")));
        // The toast alone does not prove that the list has been loaded again; waiting for the size
        // makes templates[0] valid on the next line.
        QTRY_COMPARE(screen.templates.size(), 1);
        const Json made = screen.templates[0];
        // Creation keeps the outer blanks as typed, while the edit below stores the name without
        // them.
        QCOMPARE(made["name"], "  Starter  ");
        QCOMPARE(made["organizationId"], _s.organizationId.toStdString());
        // The test entered no roles, so these three are what a new template gets by default.
        QCOMPARE(made["defaultRoles"], Json::array({"RECEPTION", "NURSE", "DOCTOR"}));
        QTRY_COMPARE(label(&screen, QStringLiteral("templateDescription0")),
                     QStringLiteral("No description"));
        // Day first, local time: "Created: 27 Dec 2026, 14:05".
        QVERIFY(QRegularExpression(
                    QStringLiteral("^Created: \\d{2} [A-Z][a-z]{2} 20\\d\\d, \\d\\d:\\d\\d$"))
                    .match(label(&screen, QStringLiteral("templateCreated0")))
                    .hasMatch());

        // Edited: trimmed, switched off; a switched-off template is not deployed.
        QVERIFY((dlg = openDialog(&screen, QStringLiteral("editTemplate0"))));
        // The blanks on both sides must be gone after saving, leaving "Starter kit".
        QVERIFY(typeInto(dlg, QStringLiteral("templateName"), QStringLiteral("  Starter kit ")));
        dlg->findChild<QCheckBox*>(QStringLiteral("templateActive"))->setChecked(false);
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Template updated")));
        QTRY_COMPARE(screen.templates[0]["name"], "Starter kit");
        QCOMPARE(screen.templates[0]["isActive"], false);
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Inactive")));
        // A template that is switched off still opens the deploy dialog. The refusal comes after
        // OK is pressed and is shown inside the dialog, which stays open.
        QVERIFY((dlg = openDialog(&screen, QStringLiteral("deployTemplate0"))));
        QVERIFY(typeInto(dlg, QStringLiteral("clinicName"), QStringLiteral("Mukono Branch")));
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        QTRY_VERIFY(showsText(dlg, QStringLiteral("Error: This template is switched off. Switch it "
                                                  "on first.")));
        // The refused dialog has to be closed first, because openDialog takes a visible
        // "kitDialog" and could otherwise return this old one.
        TRY_CLICK(dlg, QStringLiteral("dialogCancel"));
        // Switched on again by a direct request and not through the edit dialog, so that the next
        // deployment is accepted.
        _s.request("PATCH", "/api/site-templates/" + jsonText(screen.templates[0]["id"]),
                   {{"isActive", true}});

        // Deployed under the main hospital; only main hospitals are offered.
        QVERIFY((dlg = openDialog(&screen, QStringLiteral("deployTemplate0"))));
        auto* parent = dlg->findChild<QComboBox*>(QStringLiteral("parentHospital"));
        // Two entries are the placeholder and the one main hospital; "Kira Satellite" is not among
        // them.
        QCOMPARE(parent->count(), 2);
        QCOMPARE(parent->itemText(0), QStringLiteral("Select main hospital"));
        QVERIFY(typeInto(dlg, QStringLiteral("clinicName"), QStringLiteral(" Mukono Branch ")));
        // OK is enabled with only a name typed, although an empty parent disables it below. The
        // dialog therefore opens with a main hospital already selected.
        QTRY_VERIFY(okEnabled(dlg));
        // The empty value selects the placeholder, which counts as no parent.
        QVERIFY(choose(dlg, QStringLiteral("parentHospital"), QString()));
        QTRY_VERIFY(!okEnabled(dlg));
        QVERIFY(choose(dlg, QStringLiteral("parentHospital"), _mainId));
        QTRY_VERIFY(okEnabled(dlg));
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Satellite clinic created")));
        // The main hospital, "Kira Satellite" and the newly deployed clinic make three.
        QTRY_COMPARE(screen.sites.size(), 3);
        // Asked from the service again, so the checks below rest on what was stored and not on the
        // screen's copy.
        const Json sites = _s.request("GET", "/api/sites");
        Json satellite;
        // The exact comparison also proves that the name was trimmed. If no site matches,
        // satellite stays null and the next QCOMPARE fails.
        for (const Json& s : sites["data"])
            if (s["name"] == "Mukono Branch")
                satellite = s;
        QCOMPARE(satellite["siteType"], "SATELLITE_CLINIC");
        QCOMPARE(satellite["parentSiteId"], _mainId.toStdString());
        // Neither currency nor roles were entered in the deploy dialog; the roles equal those the
        // template received when it was created.
        QCOMPARE(satellite["settings"]["currency"], "UGX");
        QCOMPARE(satellite["defaultRoles"], Json::array({"RECEPTION", "NURSE", "DOCTOR"}));
        // The dialog was given no code, yet the new site must have one.
        QVERIFY(!satellite.value("code", "").empty());

        // A parent that is no main hospital, and another organisation's template.
        const QString tplPath = "/api/site-templates/" + jsonText(screen.templates[0]["id"]);
        // The first body names a site that exists but is a satellite, the second an id that
        // belongs to no site. Both must give the same status.
        for (const Json& body : {Json{{"name", "X"}, {"parentSiteId", satellite["id"]}},
                                 Json{{"name", "X"}, {"parentSiteId", "nope"}}}) {
            try {
                // A refused request arrives as an ApiException, so QFAIL is reached only if the
                // service accepted the body.
                _s.request("POST", tplPath + "/apply", body);
                QFAIL("applied");
            } catch (const ApiException& e) {
                QCOMPARE(e.status, 400);
            }
        }
        try {
            _s.request("POST", "/api/site-templates", {{"organizationId", "other"}, {"name", "X"}});
            QFAIL("created");
        } catch (const ApiException& e) {
            // Here the status is 403 and not 400: the refusal concerns the organisation named, not
            // the form of the request.
            QCOMPARE(e.status, 403);
        }

        // Deleted only after the question is answered yes.
        MessageBox::setNextAnswer(false);
        TRY_CLICK(&screen, QStringLiteral("deleteTemplate0"));
        // The answer is set before the click because the question is asked during it, which is why
        // lastText can be compared without waiting. The question quotes the trimmed name from the
        // edit.
        QCOMPARE(MessageBox::lastText,
                 QStringLiteral("Delete template \"Starter kit\"? This cannot be undone."));
        MessageBox::setNextAnswer(true);
        // That this button can still be clicked shows the template survived the first answer,
        // which was no.
        TRY_CLICK(&screen, QStringLiteral("deleteTemplate0"));
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Template deleted")));
        QTRY_VERIFY(screen.templates.isEmpty());
    }

    // Reception may open the page and the dialog; the role is judged when the template is saved.
    // The error then appears in the dialog, and nothing is stored.
    void receptionIsRefused() {
        const QString token = _s.signIn(QStringLiteral("RECEPTION"));
        auto api = _s.api(token);
        TemplatesScreen screen(*api);
        screen.show();
        QTRY_VERIFY(!screen.organisationId.isEmpty());
        QTRY_VERIFY(showsText(&screen, QStringLiteral("No templates yet. Click \"New Template\" "
                                                      "to create one.")));
        QDialog* dlg = openDialog(&screen, QStringLiteral("newTemplate"));
        QVERIFY(dlg);
        QVERIFY(typeInto(dlg, QStringLiteral("templateName"), QStringLiteral("Mine")));
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        QTRY_VERIFY(showsText(dlg, QStringLiteral("Error: Your role does not allow this. Ask an "
                                                  "administrator for access.")));
        TRY_CLICK(dlg, QStringLiteral("dialogCancel"));
        // The list is empty only because the earlier test deleted its own template, so a template
        // saved in spite of the refusal would show here.
        QVERIFY(_s.request("GET", "/api/site-templates")["data"].empty());
    }
};

// The screens are widgets and need the application object this macro creates. The moc file is
// included below because the Q_OBJECT class is declared in a source file.
QTEST_MAIN(TestTemplatesScreen)
#include "test_templates_screen.moc"
