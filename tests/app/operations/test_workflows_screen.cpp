// The workflow builder in a session against the real service: a workflow built from its
// dialogs (stage orders and keys, seven roles shown as five badges and "+2 more", a refused
// key keeping the dialog's text, a transition saved without approval keeping no roles), the
// switch's toasts, deleting the selected workflow clearing the editor, and pending approvals
// whose cards keep their own notes.
#include "api/desktop_api.h"
#include "kit/web_kit.h"
#include "screens/operations/workflows_screen.h"
#include "service_session.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

namespace {
// Polls up to 300 times with 10 ms between, about 3 seconds, and returns null if the dialog never
// shows. `qWait` runs the event loop, without which a dialog opened by a queued event could not
// appear.
QDialog* dialogNamed(const QString& name) {
    QDialog* d = nullptr;
    for (int i = 0; i < 300 && !(d = visibleDialog(name)); ++i)
        QTest::qWait(10);
    return d;
}
// Asks the toaster's list of recent texts instead of looking for a toast on the screen.
bool toasted(const QString& text) {
    return Toaster::recent().contains(text);
}
QString textOf(QWidget* root, const QString& name) {
    if (auto* l = root->findChild<QLabel*>(name))
        return l->text();
    if (auto* e = root->findChild<QLineEdit*>(name))
        return e->text();
    if (auto* p = root->findChild<QPlainTextEdit*>(name))
        return p->toPlainText();
    return QStringLiteral("<none>");
}
// Sends key presses, as a user would. In a line edit they replace the old text, because all of it
// is selected first; in a plain text edit they go in at the cursor and keep what is there. If no
// widget has the name, nothing happens.
void typeText(QWidget* root, const QString& name, const QString& text) {
    if (auto* e = root->findChild<QLineEdit*>(name)) {
        e->setFocus();
        e->selectAll();
        QTest::keyClicks(e, text);
    } else if (auto* p = root->findChild<QPlainTextEdit*>(name)) {
        p->setFocus();
        QTest::keyClicks(p, text);
    }
}
} // namespace

// The two tests share one service session, so what the first leaves behind is there for the
// second, and the order of the slots counts. Both drive the screen through its widgets and then
// ask the service itself what was saved, using `workflowNamed` or a direct request.
class TestWorkflowsScreen : public QObject {
    Q_OBJECT
    ServiceSession _s;
    // The role that starts and moves the instances in the approvals test; a different role decides
    // on them.
    QString _doctor;
    Json _patient;

    // Fetches the list anew on each call, so the result is a snapshot of that moment. It gives a
    // null Json when no workflow has the name, which the delete check relies on.
    Json workflowNamed(const std::string& name) {
        const Json all = _s.request("GET", "/api/admin/workflows");
        for (const auto& w : all["data"])
            if (w["name"] == Json(name))
                return w;
        return nullptr;
    }
    // Adds a stage by its name alone, leaving the proposed order and the key as the dialog fills
    // them in. It checks first that the order is the expected one and that OK stays off until a
    // name is typed.
    void addStage(WorkflowsScreen& screen, const QString& name, const QString& expectOrder) {
        TRY_CLICK(&screen, QStringLiteral("addStage"));
        QDialog* d = dialogNamed(QStringLiteral("kitDialog"));
        QVERIFY(d);
        QCOMPARE(textOf(d, QStringLiteral("stageOrderField")), expectOrder);
        QVERIFY(!canClick(d, QStringLiteral("dialogOk")));
        typeText(d, QStringLiteral("stageNameField"), name);
        TRY_CLICK(d, QStringLiteral("dialogOk"));
        // Waits for the dialog to go, so that the next search for "kitDialog" cannot find this one
        // again.
        QTRY_VERIFY(!visibleDialog(QStringLiteral("kitDialog")));
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        Toaster::setDuration(20);
        _doctor = _s.signIn(QStringLiteral("DOCTOR"));
        _patient = _s.request("POST", "/api/patients",
                              {{"firstName", "Grace"}, {"lastName", "Auma"}, {"sex", "F"}});
    }

    void aWorkflowBuiltFromItsDialogs() {
        auto api = _s.api(_s.adminToken);
        WorkflowsScreen screen(*api);
        screen.resize(1280, 900);
        screen.show();
        QTRY_VERIFY(!screen.loading);
        // Holds only while the service has no workflow, so this test has to stay ahead of the one
        // that creates "Waivers".
        QTRY_VERIFY(showsText(&screen, QStringLiteral("No workflows yet.")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Select a workflow to edit")));

        TRY_CLICK(&screen, QStringLiteral("newWorkflow"));
        QDialog* d = dialogNamed(QStringLiteral("kitDialog"));
        QVERIFY(!canClick(d, QStringLiteral("dialogOk")));
        typeText(d, QStringLiteral("workflowNameField"), QStringLiteral("Discharge <b>flow</b>"));
        QVERIFY(choose(d, QStringLiteral("workflowScope"), QStringLiteral("SITE")));
        TRY_CLICK(d, QStringLiteral("dialogOk"));
        QTRY_VERIFY(toasted(QStringLiteral("Workflow created")));
        // The new workflow is selected; its name is shown as typed, not as markup.
        QTRY_COMPARE(textOf(&screen, QStringLiteral("editorName")),
                     QStringLiteral("Discharge <b>flow</b>"));
        QCOMPARE(textOf(&screen, QStringLiteral("editorSummary")),
                 QStringLiteral("Clinical Visit · Site-specific · 0 stages · 0 transitions"));
        // With no stages there is nothing to link, so a transition cannot be added yet.
        QTRY_VERIFY(!canClick(&screen, QStringLiteral("addTransition")));

        // The key follows the name: blanks become one "_", capitals small.
        TRY_CLICK(&screen, QStringLiteral("addStage"));
        d = dialogNamed(QStringLiteral("kitDialog"));
        QCOMPARE(textOf(d, QStringLiteral("stageOrderField")), QStringLiteral("1"));
        typeText(d, QStringLiteral("stageNameField"), QStringLiteral("Doctor  Review"));
        QCOMPARE(textOf(d, QStringLiteral("stageKeyField")), QStringLiteral("doctor_review"));
        TRY_CLICK(d, QStringLiteral("stageRolesChoose"));
        // The picker opens from the stage dialog and has its own object name, so `d` still refers
        // to the stage dialog and is used again once the picker is confirmed.
        QDialog* picker = dialogNamed(QStringLiteral("rolePicker"));
        QVERIFY(picker);
        // Each box is named "role_" followed by the role's code. Seven are ticked because the
        // stage shows at most five badges: the rest, 7 - 5 = 2, go into the "+2 more" label.
        for (const char* role :
             {"DOCTOR", "NURSE", "MIDWIFE", "CASHIER", "ACCOUNTANT", "RECEPTION", "LAB_TECHNICIAN"})
            picker->findChild<QCheckBox*>(QStringLiteral("role_") + role)->setChecked(true);
        TRY_CLICK(picker, QStringLiteral("dialogOk"));
        QTRY_COMPARE(textOf(d, QStringLiteral("stageRolesText")),
                     QStringLiteral("Doctor, Nurse, Midwife, Cashier, Accountant, Reception, "
                                    "Lab Technician"));
        TRY_CLICK(d, QStringLiteral("dialogOk"));
        QTRY_VERIFY(toasted(QStringLiteral("Stage added")));
        QTRY_COMPARE(textOf(&screen, QStringLiteral("stageKey0")), QStringLiteral("doctor_review"));
        // Badges count from 0, so index 4 is the fifth and last, and index 5 must not exist. The
        // dialog's own text above lists all seven.
        QTRY_VERIFY(screen.findChild<QLabel*>(QStringLiteral("stageRole0_4")));
        QTRY_VERIFY(!screen.findChild<QLabel*>(QStringLiteral("stageRole0_5")));
        QCOMPARE(textOf(&screen, QStringLiteral("stageMore0")), QStringLiteral("+2 more"));
        QCOMPARE(textOf(&screen, QStringLiteral("stageRole0_4")), QStringLiteral("Accountant"));

        // The first stage has order 1, so the dialog proposes 2; the next one opened proposes 3.
        addStage(screen, QStringLiteral("Pharmacy"), QStringLiteral("2"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Pharmacy")));
        // A key taken in this workflow: refused, the dialog keeps what was typed.
        TRY_CLICK(&screen, QStringLiteral("addStage"));
        d = dialogNamed(QStringLiteral("kitDialog"));
        QCOMPARE(textOf(d, QStringLiteral("stageOrderField")), QStringLiteral("3"));
        typeText(d, QStringLiteral("stageNameField"), QStringLiteral("Pharmacy"));
        TRY_CLICK(d, QStringLiteral("dialogOk"));
        QTRY_VERIFY(showsText(d, QStringLiteral("Error: Another stage of this workflow has the "
                                                "key pharmacy.")));
        QCOMPARE(textOf(d, QStringLiteral("stageNameField")), QStringLiteral("Pharmacy"));
        // A key typed by hand replaces the one made from the name, so the same stage is accepted
        // without typing its name again.
        typeText(d, QStringLiteral("stageKeyField"), QStringLiteral("home"));
        TRY_CLICK(d, QStringLiteral("dialogOk"));
        QTRY_VERIFY(!visibleDialog(QStringLiteral("kitDialog")));
        QTRY_COMPARE(textOf(&screen, QStringLiteral("stageKey2")), QStringLiteral("home"));
        // Three stages, although OK was clicked four times: the refused attempt added nothing.
        QCOMPARE(textOf(&screen, QStringLiteral("editorSummary")),
                 QStringLiteral("Clinical Visit · Site-specific · 3 stages · 0 transitions"));

        // Approval ticked, roles chosen, then unticked: saved without roles.
        TRY_CLICK(&screen, QStringLiteral("addTransition"));
        d = dialogNamed(QStringLiteral("kitDialog"));
        // Read from the service because the two stage pickers are set by id. Stages 0 and 1 are
        // "Doctor  Review" and "Pharmacy", in sort order.
        const Json wf = workflowNamed("Discharge <b>flow</b>");
        const QString first = QString::fromStdString(wf["stages"][0]["id"]);
        const QString second = QString::fromStdString(wf["stages"][1]["id"]);
        QVERIFY(choose(d, QStringLiteral("fromStage"), first));
        QVERIFY(choose(d, QStringLiteral("toStage"), second));
        // The blanks around the label are there to be trimmed: the transition is later listed as
        // "Dispense".
        typeText(d, QStringLiteral("transitionLabel"), QStringLiteral("  Dispense  "));
        d->findChild<QCheckBox*>(QStringLiteral("requiresApproval"))->setChecked(true);
        TRY_CLICK(d, QStringLiteral("approverRolesChoose"));
        picker = dialogNamed(QStringLiteral("rolePicker"));
        picker->findChild<QCheckBox*>(QStringLiteral("role_ACCOUNTANT"))->setChecked(true);
        TRY_CLICK(picker, QStringLiteral("dialogOk"));
        QTRY_COMPARE(textOf(d, QStringLiteral("approverRolesText")), QStringLiteral("Accountant"));
        // Unticked only after a role was chosen and shown, so the dialog still has a role to
        // discard when it saves.
        d->findChild<QCheckBox*>(QStringLiteral("requiresApproval"))->setChecked(false);
        TRY_CLICK(d, QStringLiteral("dialogOk"));
        QTRY_VERIFY(toasted(QStringLiteral("Transition added")));
        QTRY_COMPARE(textOf(&screen, QStringLiteral("transitionName0")),
                     QStringLiteral("Dispense"));
        QCOMPARE(textOf(&screen, QStringLiteral("stageOut0_0")), QStringLiteral("  → Pharmacy"));
        // A fresh read is needed, since `wf` was fetched before the transition existed. The roles
        // must be null, not an empty list.
        const Json saved = workflowNamed("Discharge <b>flow</b>")["transitions"][0];
        QCOMPARE(saved["requires_approval"], Json(false));
        QVERIFY(saved["approver_roles_json"].is_null());

        // The switch says what it did.
        screen.findChild<QCheckBox*>(QStringLiteral("activeSwitch"))->setChecked(false);
        // The toast is awaited before the switch is turned back, so the two changes do not
        // overlap.
        QTRY_VERIFY(toasted(QStringLiteral("Workflow deactivated")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Inactive")));
        screen.findChild<QCheckBox*>(QStringLiteral("activeSwitch"))->setChecked(true);
        QTRY_VERIFY(toasted(QStringLiteral("Workflow activated")));

        // Deleting the selected workflow clears the editor.
        const QString id = QString::fromStdString(wf["id"]);
        // The delete button's name ends in the workflow's id, taken from the earlier snapshot; the
        // id has not changed since.
        TRY_CLICK(&screen, QStringLiteral("deleteWorkflow_") + id);
        TRY_CLICK(dialogNamed(QStringLiteral("confirmDialog")), QStringLiteral("dialogOk"));
        QTRY_VERIFY(toasted(QStringLiteral("Workflow deleted")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Select a workflow to edit")));
        // The screen must drop its selection as well as the editor's content, and the next line
        // checks that the service no longer lists the workflow.
        QVERIFY(!screen.selectedId);
        QVERIFY(workflowNamed("Discharge <b>flow</b>").is_null());
    }

    void approvalCardsKeepTheirOwnNotes() {
        const Json wf = _s.request("POST", "/api/admin/workflows",
                                   {{"name", "Waivers"}, {"entityType", "VISIT"}});
        // Posts a stage with its key as its name and returns the reply, whose id the transition
        // and the moves below need.
        const auto stage = [&](const std::string& key) {
            return _s.request(
                "POST", "/api/admin/workflows/" + QString::fromStdString(wf["id"]) + "/stages",
                {{"stageKey", key}, {"stageName", key}});
        };
        const Json a = stage("asked"), b = stage("done");
        // Because this transition requires approval, each move the doctor asks for below ends up
        // as a pending approval for the ACCOUNTANT role.
        _s.request("POST",
                   "/api/admin/workflows/" + QString::fromStdString(wf["id"]) + "/transitions",
                   {{"fromStageId", a["id"]},
                    {"toStageId", b["id"]},
                    {"transitionName", "Waive"},
                    {"requiresApproval", true},
                    {"approverRolesJson", {"ACCOUNTANT"}}});
        // Each round creates its own visit and starts an instance on it, so the two requests
        // belong to different records and give two cards.
        for (int i = 0; i < 2; ++i) {
            const Json v =
                _s.request("POST", "/api/visits",
                           {{"patientId", _patient["id"]}, {"siteId", _s.siteId.toStdString()}});
            const Json in = _s.request(
                "POST", "/api/workflows/instances",
                {{"entityType", "VISIT"}, {"entityId", v["id"]}, {"workflowId", wf["id"]}},
                _doctor);
            _s.request("PATCH",
                       "/api/workflows/instances/" + QString::fromStdString(in["id"]) + "/move",
                       {{"toStageId", b["id"]}}, _doctor);
        }
        auto api = _s.api(_s.signIn(QStringLiteral("ACCOUNTANT")));
        WorkflowsScreen screen(*api);
        screen.resize(1280, 900);
        screen.show();
        QTRY_VERIFY(!screen.loading);
        QTRY_COMPARE(buttonNamed(&screen, QStringLiteral("webTab2"))->text(),
                     QStringLiteral("Pending Approvals"));
        // The tab's label has no count until the tab is opened; then it gains "(2)".
        TRY_CLICK(&screen, QStringLiteral("webTab2"));
        QTRY_COMPARE(screen.approvals.size(), qsizetype(2));
        QTRY_COMPARE(buttonNamed(&screen, QStringLiteral("webTab2"))->text(),
                     QStringLiteral("Pending Approvals (2)"));
        QCOMPARE(textOf(&screen, QStringLiteral("approvers0")),
                 QStringLiteral("Approvers: Accountant"));
        // Both notes are typed before either decision. Approving the first card moves the second
        // from position 1 to 0, so notes tied to a position and not to an approval would show up
        // on the wrong card.
        typeText(&screen, QStringLiteral("approvalNotes0"), QStringLiteral("First waiver"));
        typeText(&screen, QStringLiteral("approvalNotes1"), QStringLiteral("Second waiver"));
        // Copied out now, because the list is about to shrink and index 1 will be gone.
        const std::string secondId = screen.approvals[1]["id"];
        TRY_CLICK(&screen, QStringLiteral("approve0"));
        QTRY_VERIFY(toasted(QStringLiteral("Approved successfully")));
        QTRY_COMPARE(screen.approvals.size(), qsizetype(1));
        QCOMPARE(screen.approvals[0]["id"], Json(secondId));
        // The other card's notes stay where they were typed.
        QTRY_COMPARE(textOf(&screen, QStringLiteral("approvalNotes0")),
                     QStringLiteral("Second waiver"));
        // Reading back from the service proves that the note went with the right decision, which
        // the screen alone could not show. One approval has been granted so far, so entry 0 is the
        // one just made.
        const Json approved = _s.request("GET", "/api/approvals?status=APPROVED");
        QCOMPARE(approved["data"][0]["decision_notes"], Json("First waiver"));
        // "reject0" is now the button of the card that began as number 1, so the note saved with
        // the rejection must be "Second waiver".
        TRY_CLICK(&screen, QStringLiteral("reject0"));
        QTRY_VERIFY(toasted(QStringLiteral("Rejected")));
        const Json rejected = _s.request("GET", "/api/approvals?status=REJECTED");
        QCOMPARE(rejected["data"][0]["decision_notes"], Json("Second waiver"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("No pending approvals — all clear!")));
    }
};

QTEST_MAIN(TestWorkflowsScreen)
#include "test_workflows_screen.moc"
