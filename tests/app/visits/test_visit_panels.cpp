// The visit workspace's panels and optional tabs against the real service: critical alerts
// with their reloads and acknowledgement, network documentation with an exception request,
// custom forms, the workflow, a physiotherapy referral, HIV care and the admission.
#include "api/desktop_api.h"
#include "http_stub.h"
#include "screens/visits/visit_alerts.h"
#include "screens/visits/visit_extra_tabs.h"
#include "screens/visits/visit_workspace.h"
#include "service_session.h"
#include "visit_suite.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace visit_suite;

// Puts each panel or tab into the states it can show, acting on its widgets and comparing both the
// text on screen and the stored record. Events from outside the workspace, such as a raised alert,
// an approval or an imaging report, are sent straight to the service, and the screen then catches
// up by timer, by its refresh button or by a direct reload. The slots share one service and one
// site, so a slot that turns the site flags on or shortens the alert interval puts them back at
// its end. The physiotherapy slot needs no service and runs its tab alone against a stub.
class TestVisitPanels : public QObject {
    Q_OBJECT

    ServiceSession _s;
    std::unique_ptr<KitSandbox> _sandbox;
    // Declared after _s, so they are destroyed before the session they came from.
    std::unique_ptr<DesktopApi> _admin, _doctor;
    Json _patient;

    // A null patient means the shared one. The keys of extra are written last, so they add to the
    // body or replace patientId and siteId: {"visitType", "OPD"} adds a third key.
    Json visit(Json extra = Json::object(), const Json& patient = Json()) {
        Json body = {{"patientId", patient.is_null() ? _patient["id"] : patient["id"]},
                     {"siteId", _s.siteId.toStdString()}};
        for (auto& [k, v] : extra.items())
            body[k] = v;
        return _s.request("POST", "/api/visits", body);
    }
    // A child that exists but is hidden counts as absent. The alerts panel needs this, because its
    // widget is there even when it has nothing to show.
    static bool has(QWidget* w, const QString& name) {
        auto* c = w->findChild<QWidget*>(name);
        return c && c->isVisibleTo(w);
    }
    // Switches both builders together. Call it before opening a workspace, because the flags
    // decide which tabs there are and so where each one stands.
    void siteFlags(bool on) {
        _s.request(
            "PATCH", "/api/sites/" + _s.siteId,
            {{"settings",
              {{"featureFlags", {{"configBuilderEnabled", on}, {"workflowBuilderEnabled", on}}}}}});
    }

private Q_SLOTS:
    void initTestCase() {
        // Has to be set before the service starts, so that the environment is in place by then.
        // Later slots use routes under /api/test/ to raise alerts, add workflows and change
        // visits.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _sandbox = std::make_unique<KitSandbox>(30);
        _admin = _s.api(_s.adminToken);
        _doctor = _s.api(_s.signIn("DOCTOR"));
        _patient = _s.request("POST", "/api/patients",
                              {{"firstName", "Sarah"}, {"lastName", "Namuli"}, {"sex", "F"}});
        // Tabs are chosen by place: the switches are known, so no tab moves under a click.
        siteFlags(false);
    }
    void cleanupTestCase() { _sandbox.reset(); }

    void criticalAlerts() {
        // The interval is shared by all alert panels, so it is shortened before the workspace
        // opens and restored at the end of the slot.
        VisitCriticalAlerts::setRefreshMs(150);
        const Json v = visit();
        auto w = open(*_doctor, v, "DOCTOR");
        // Looks for the object only, hidden or not; the check after the wait is the one that asks
        // about visibility.
        QTRY_VERIFY(w->findChild<QWidget*>("criticalAlerts"));
        // Two refresh periods of 150 ms, long enough for the panel to have had an empty answer and
        // still stay hidden.
        QTest::qWait(300);
        QVERIFY(!has(w.get(), "criticalAlerts"));
        // Raised behind the workspace's back, so only the panel's own polling can show it.
        const Json a = _s.request(
            "POST", "/api/test/critical-alerts",
            {{"visitId", v["id"]}, {"parameter", "Potassium"}, {"detail", "6.9 mmol/L"}});
        // The next tick brings it.
        QTRY_VERIFY(has(w.get(), "alert0"));
        QTRY_COMPARE(text(w.get(), "alertParameter0"), QStringLiteral("Potassium"));
        // Typed but not sent. The reloads that follow must not wipe it, which is checked once the
        // escalation shows.
        QVERIFY(typeInto(w.get(), "alertNote0", "Calcium gluconate given"));
        // Passes a time one hour ahead, so the alert counts as overdue without any waiting.
        _s.request("POST", "/api/test/critical-alerts/escalate",
                   {{"nowMs", QDateTime::currentDateTimeUtc().addSecs(3600).toMSecsSinceEpoch()}});
        QTRY_VERIFY(has(w.get(), "alertEscalated0"));
        // The escalation mark proves that a reload has happened since the typing, so the text has
        // survived it.
        QTRY_COMPARE(w->findChild<QLineEdit*>("alertNote0")->text(),
                     QStringLiteral("Calcium gluconate given"));
        TRY_CLICK(w.get(), "alertAcknowledge0");
        QTRY_VERIFY(has(w.get(), "alertAcknowledged0"));
        // An acknowledged alert loses both its escalation mark and its note field, so it cannot be
        // answered twice.
        QTRY_VERIFY(!has(w.get(), "alertEscalated0"));
        QTRY_VERIFY(!has(w.get(), "alertNote0"));
        const Json stored = _s.request("GET", "/api/critical-alerts/by-visit/" + id(v))["data"][0];
        QCOMPARE(stored["acknowledgementNote"], Json("Calcium gluconate given"));
        // Confirms that the acknowledged alert is the one raised above.
        QCOMPARE(stored["id"], a["id"]);
        // The timer stops with the panel.
        auto* timer = w->findChild<VisitCriticalAlerts*>("criticalAlerts")->timer;
        QVERIFY(timer->isActive());
        w.reset();
        // Back to one minute; otherwise the workspaces of later slots would go on polling every
        // 150 ms.
        VisitCriticalAlerts::setRefreshMs(60000);
    }

    void networkDocumentation() {
        const Json plainVisit = visit();
        auto none = open(*_doctor, plainVisit, "DOCTOR");
        // Waits until the tabs are built, so that the missing panel below means a plain visit and
        // not a page still loading.
        QTRY_VERIFY(none->findChild<QWidget*>("workspaceTabs"));
        QTRY_VERIFY(!none->findChild<QWidget*>("documentationStatus"));

        // These two keys are the only difference from the plain visit, and the origin among them
        // brings up the documentation panel.
        const Json v = visit({{"origin", "VELMORA_NETWORK"}, {"networkBookingReference", "NB-42"}});
        auto w = open(*_doctor, v, "DOCTOR");
        QTRY_VERIFY(has(w.get(), "documentationStatus"));
        QTRY_COMPARE(text(w.get(), "obligationService0"), QStringLiteral("Doctor consultation"));
        QCOMPARE(text(w.get(), "obligationStatus0"), QStringLiteral("Awaiting documentation"));
        // The outstanding parts are listed on one line, separated by semicolons.
        QCOMPARE(text(w.get(), "obligationMissing0"),
                 QStringLiteral("Outstanding: Doctor's note; Diagnosis"));
        TRY_CLICK(w.get(), "requestException0");
        QDialog* d = dialogOpen();
        QVERIFY(d);
        QVERIFY(text(d, "exceptionLine").startsWith("Booking NB-42 · Doctor consultation."));
        QVERIFY(choose(d, "exceptionReason", "SYSTEM_OUTAGE"));
        // Without its outer blanks this is 9 characters, which is too short, although 13 were
        // typed. "Power is out" has 12 and passes, so the blanks do not help to reach the minimum.
        QVERIFY(typeInto(d, "exceptionExplanation", "  nine char  "));
        QTRY_VERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        QVERIFY(typeInto(d, "exceptionExplanation", "  Power is out  "));
        confirm(d);
        QTRY_COMPARE(text(w.get(), "obligationStatus0"), QStringLiteral("Exception under review"));
        // With a request under review the button is gone, so a second one cannot be sent.
        QVERIFY(!has(w.get(), "requestException0"));
        const Json doc = _s.request("GET", "/api/network-documentation/visits/" + id(v));
        // The blanks are ignored only for the length check; the explanation is stored just as it
        // was typed.
        QCOMPARE(doc["obligations"][0]["exception"]["explanation"], Json("  Power is out  "));
        QCOMPARE(doc["obligations"][0]["exception"]["reasonType"], Json("SYSTEM_OUTAGE"));
    }

    // The imaging obligation is met by the report the radiology route stores.
    void networkImagingReport() {
        const Json v = visit({{"origin", "VELMORA_NETWORK"}});
        // Ordered before the workspace opens, so the imaging obligation is already in the first
        // load.
        const Json order =
            _s.request("POST", "/api/radiology-orders",
                       {{"visitId", v["id"]}, {"examType", "XRAY"}, {"bodyPart", "Chest"}},
                       _s.signIn("DOCTOR", "imaging.orderer@clinic.test"));
        auto w = open(*_doctor, v, "DOCTOR");
        QTRY_COMPARE(text(w.get(), "obligationService1"), QStringLiteral("Imaging"));
        // The stored exam type XRAY is shown as X-ray, followed by the body part.
        QCOMPARE(text(w.get(), "obligationMissing1"),
                 QStringLiteral("Outstanding: Report for X-ray, Chest"));
        // Stored directly through the service. The open workspace is not told, which is why the
        // refresh button is pressed next.
        _s.request("POST", "/api/imaging/requests/" + id(order) + "/report",
                   {{"reportText", "Clear lung fields"}});
        TRY_CLICK(w.get(), "documentationRefresh");
        QTRY_COMPARE(text(w.get(), "obligationStatus1"), QStringLiteral("Complete"));
        // A met obligation keeps its row, but its outstanding text becomes empty.
        QCOMPARE(text(w.get(), "obligationMissing1"), QString());
    }

    void customForms() {
        siteFlags(true);
        // The picklist and its items are created before the form, whose severity field refers to
        // the list by its key.
        const Json set = _s.request("POST", "/api/admin/config/picklists",
                                    {{"key", "SEVERITY"}, {"name", "Severity"}});
        _s.request("POST", "/api/admin/config/picklists/" + id(set) + "/items",
                   {{"value", "MILD"}, {"label", "Mild"}});
        _s.request("POST", "/api/admin/config/picklists/" + id(set) + "/items",
                   {{"value", "SEVERE"}, {"label", "Severe"}});
        // Covers four field types. The severity field has both a picklist and an option of its
        // own, "x", so that the two sources can be told apart.
        _s.request(
            "POST", "/api/admin/config/forms",
            {{"key", "PAIN"},
             {"title", "Pain assessment"},
             {"appliesTo", "VISIT"},
             {"schemaJson",
              {{"fields",
                Json::array({{{"name", "score"},
                              {"label", "Score"},
                              {"type", "number"},
                              {"required", true}},
                             {{"name", "severity"},
                              {"type", "select"},
                              {"picklistKey", "SEVERITY"},
                              {"options", {"x"}}},
                             {{"name", "radiates"}, {"label", "Radiates"}, {"type", "checkbox"}},
                             {{"name", "sites"},
                              {"label", "Sites"},
                              {"type", "multiselect"},
                              {"options", {"Back", "Leg"}}}})}}}});
        // Opened only after the flags are on and the form exists, so the tab and its card are
        // there from the start.
        const Json v = visit();
        auto w = open(*_doctor, v, "DOCTOR");
        tab(w.get(), "Custom Forms");
        QTRY_VERIFY(has(w.get(), "formCard0"));
        clickOn(w->findChild<QWidget*>("formCard0"));
        QTRY_VERIFY(has(w.get(), "formField_score"));
        // A required field is marked by an asterisk after its label.
        QTRY_VERIFY(showsText(w.get(), "Score *"));
        QVERIFY(typeInto(w.get(), "formField_score", "12"));
        // The picklist's items replace the field's own options.
        QTRY_COMPARE(w->findChild<QComboBox*>("formField_severity")->count(), 2);
        QVERIFY(choose(w.get(), "formField_severity", "SEVERE"));
        QTRY_VERIFY(w->findChild<QCheckBox*>("formField_radiates"));
        w->findChild<QCheckBox*>("formField_radiates")->click();
        // Chips count from 0, so chip 1 is "Leg", the second option.
        QTRY_VERIFY(w->findChild<QPushButton*>("formField_sites_chip1"));
        w->findChild<QPushButton*>("formField_sites_chip1")->click();
        // Read again after the other fields were changed: filling one field must not reset
        // another.
        QTRY_COMPARE(w->findChild<QLineEdit*>("formField_score")->text(), QStringLiteral("12"));
        TRY_CLICK(w.get(), "formSubmit");
        QTRY_VERIFY(has(w.get(), "responseCard0"));
        QVERIFY(Toaster::recent().contains("Form submitted"));
        // The entry fields close after submitting, and the answers remain as a card.
        QTRY_VERIFY(!has(w.get(), "formField_score"));
        const Json r =
            _s.request("GET", "/api/config/entities/VISIT/" + id(v) + "/forms")["data"][0];
        QCOMPARE(r["form_title"], Json("Pain assessment"));
        // A number is stored as the text that was typed, a checkbox as true, and a multiselect as
        // a list of the chosen options.
        QCOMPARE(
            r["response_json"],
            Json(
                {{"score", "12"}, {"severity", "SEVERE"}, {"radiates", true}, {"sites", {"Leg"}}}));
        // The first number in the name is the response and the second its field, shown by label
        // rather than by key.
        QCOMPARE(text(w.get(), "response0_0"), QStringLiteral("Score: 12"));
        // Later slots choose tabs by place, so the optional ones are removed again.
        siteFlags(false);
    }

    void workflow() {
        siteFlags(true);
        const Json v = visit();
        auto w = open(*_doctor, v, "DOCTOR");
        tab(w.get(), "Workflow");
        // Clicked before any workflow exists, to get the refusal. The same button works below
        // without reopening the workspace.
        TRY_CLICK(w.get(), "startWorkflow");
        QTRY_VERIFY(Toaster::recent().contains("Error: No active VISIT workflows found."));
        // The last stage gives its sort order as text while the others use numbers; it must still
        // come third.
        _s.request("POST", "/api/test/workflows",
                   {{"name", "OPD flow"},
                    {"entityType", "VISIT"},
                    {"stages",
                     Json::array({{{"id", "s1"}, {"stage_name", "Intake"}, {"sort_order", 1}},
                                  {{"id", "s2"},
                                   {"stage_name", "Review"},
                                   {"sort_order", 2},
                                   {"requires_approval", true}},
                                  {{"id", "s3"}, {"stage_name", "Done"}, {"sort_order", "3"}}})}});
        TRY_CLICK(w.get(), "startWorkflow");
        QTRY_COMPARE(text(w.get(), "currentStage"), QStringLiteral("Intake"));
        // From Intake both later stages are offered, in sort order. The buttons are numbered by
        // place and not by stage.
        QCOMPARE(buttonNamed(w.get(), "moveStage0")->text(), QStringLiteral("Move to Review"));
        QCOMPARE(buttonNamed(w.get(), "moveStage1")->text(), QStringLiteral("Move to Done"));
        // Goes along with the move and turns up later in the event's detail.
        QVERIFY(typeInto(w.get(), "workflowNotes", "Checked in"));
        TRY_CLICK(w.get(), "moveStage0");
        QTRY_VERIFY(
            Toaster::recent().contains("Approval Requested: this transition requires approval."));
        QTRY_VERIFY(Toaster::recent().contains("Stage Moved"));
        // The move waits for approval.
        QTRY_COMPARE(text(w.get(), "currentStage"), QStringLiteral("Intake"));
        // Fetched for its id, needed for the approval, and its workflow id, needed for the second
        // start.
        const Json inst = _s.request("GET", "/api/workflows/instances?entityType=VISIT&entityId=" +
                                                id(v))["data"][0];
        // A visit with a running instance cannot start another. QFAIL returns from the slot when
        // the request goes through, and the handler accepts only status 409.
        try {
            _s.request("POST", "/api/workflows/instances",
                       {{"entityType", "VISIT"},
                        {"entityId", v["id"]},
                        {"workflowId", inst["workflow_id"]}});
            QFAIL("a second instance started");
        } catch (const ApiException& e) {
            QCOMPARE(e.status, 409);
        }
        _s.request("POST", "/api/workflows/instances/" + id(inst) + "/approve", Json::object());
        // The approval went straight to the service, so the tab is told to reload before its stage
        // is checked.
        w->findChild<VisitWorkflowTab*>("workflowTab")->_load();
        QTRY_COMPARE(text(w.get(), "currentStage"), QStringLiteral("Review"));
        QCOMPARE(text(w.get(), "eventDetail1"),
                 QStringLiteral("Target: Review  ·  \"Checked in\""));
        // At Review the only button left is for Done, so moveStage0 now means a different stage
        // than before. Reaching the last stage completes the workflow.
        TRY_CLICK(w.get(), "moveStage0");
        QTRY_COMPARE(text(w.get(), "workflowStatus"), QStringLiteral("COMPLETED"));
        // A completed workflow takes no more moves, so its notes field is gone as well.
        QVERIFY(!has(w.get(), "workflowNotes"));
        siteFlags(false);
    }

    void physioReferral() {
        HttpStub stub;
        stub.on("POST", "/api/physio/referrals", StubReply::json({{"id", "r1"}}, 201));
        DesktopApi api(stub.port(), QStringLiteral("desk"));
        api.accessToken = QStringLiteral("t");
        // The tab is built on its own, without a workspace, and gets its visit and patient ids
        // directly.
        VisitPhysioTab t(api, "v1", "p1", "");
        t.show();
        TRY_CLICK(&t, "referPhysio");
        QDialog* d = dialogOpen();
        QVERIFY(typeInto(d, "physioDiagnosis", "   "));
        QTRY_VERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        QVERIFY(typeInto(d, "physioDiagnosis", " Low back pain "));
        confirm(d);
        QTRY_VERIFY(Toaster::recent().contains("Physio referral created"));
        // Compares the whole body, so a missing or additional key fails too. The diagnosis keeps
        // its outer blanks, although blanks alone are not accepted.
        QCOMPARE(stub.last().json(), Json({{"patientId", "p1"},
                                           {"visitId", "v1"},
                                           {"siteId", ""},
                                           {"diagnosis", " Low back pain "},
                                           {"treatmentGoal", ""}}));
    }

    void hivCare() {
        // Enrolment belongs to the patient and not to the visit, so this slot uses a patient of
        // its own and leaves the shared one unenrolled.
        const Json p = _s.request("POST", "/api/patients",
                                  {{"firstName", "Esther"}, {"lastName", "Nabirye"}, {"sex", "F"}});
        const Json v = visit({{"visitType", "OPD"}}, p);
        auto w = open(*_doctor, v, "DOCTOR");
        tab(w.get(), "HIV Care");
        QTRY_VERIFY(has(w.get(), "hivNotEnrolled"));
        // Without an enrolment there is nothing to record against, so the recording buttons are
        // missing.
        QTRY_VERIFY(!has(w.get(), "hivRecordCd4"));
        // Closed before enrolling and opened again afterwards, so that the tab loads the new
        // enrolment from the start.
        w.reset();
        _s.request("POST", "/api/hiv/enrollments",
                   {{"patientId", p["id"]},
                    {"artNumber", "ART-1"},
                    {"enrollmentDate", "2026-01-05"},
                    {"whoStage", 2},
                    {"entryPoint", "VCT"},
                    {"tbCoinfection", true}});
        w = open(*_doctor, v, "DOCTOR");
        tab(w.get(), "HIV Care");
        QTRY_COMPARE(text(w.get(), "hivArt"), QStringLiteral("ART-1"));
        QTRY_VERIFY(has(w.get(), "hivTbBanner"));
        // A dash stands for a count that has not been recorded yet.
        QTRY_COMPARE(text(w.get(), "hivLastCd4"), QStringLiteral("—"));
        QTRY_COMPARE(text(w.get(), "hivRegimenLine"),
                     QStringLiteral("Current regimen: none recorded"));
        // This is an ordinary OPD visit; the section appears only for the antenatal visit at the
        // end.
        QVERIFY(!has(w.get(), "hivPmtct"));

        TRY_CLICK(w.get(), "hivRecordCd4");
        QDialog* d = dialogOpen();
        QVERIFY(typeInto(d, "hivDate", "2026-02-01"));
        // A CD4 count must be a whole number: 12.5 keeps the button disabled, 350 enables it.
        QVERIFY(typeInto(d, "hivCd4", "12.5"));
        QTRY_VERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        QVERIFY(typeInto(d, "hivCd4", "350"));
        confirm(d);
        QTRY_COMPARE(text(w.get(), "hivLastCd4"), QStringLiteral("350 (01 Feb 2026)"));

        TRY_CLICK(w.get(), "hivRecordVl");
        d = dialogOpen();
        QVERIFY(typeInto(d, "hivDate", "2026-02-02"));
        QVERIFY(typeInto(d, "hivCopies", "400"));
        // A number of copies is entered as well, but the tick takes precedence: the tab shows
        // "Undetectable" and not 400.
        d->findChild<QCheckBox*>("hivUndetectable")->click();
        confirm(d);
        QTRY_COMPARE(text(w.get(), "hivViralLoad"), QStringLiteral("Undetectable (02 Feb 2026)"));

        TRY_CLICK(w.get(), "hivRecordAdherence");
        d = dialogOpen();
        QVERIFY(typeInto(d, "hivDate", "2026-02-03"));
        // Adherence is the share of dispensed doses not returned: (30 - 3) / 30 = 90%.
        QVERIFY(typeInto(d, "hivDispensed", "30"));
        QVERIFY(typeInto(d, "hivReturned", "3"));
        confirm(d);
        QTRY_COMPARE(text(w.get(), "hivAdherence0"), QStringLiteral("03 Feb 2026  ·  90%"));

        TRY_CLICK(w.get(), "hivRegimenButton");
        d = dialogOpen();
        // Reads the title from the dialog's label if there is one, and otherwise from the window
        // title.
        QCOMPARE(d->findChild<QLabel*>("dialogTitle") ? d->findChild<QLabel*>("dialogTitle")->text()
                                                      : d->windowTitle(),
                 QStringLiteral("Start ARV Regimen"));
        // The line is set before the regimen, and both appear in the summary as regimen and line.
        QVERIFY(choose(d, "hivLine", "SECOND"));
        TRY_CHOOSE(d, "hivRegimen", "AZT/3TC/ATV/r");
        confirm(d);
        QTRY_COMPARE(text(w.get(), "hivRegimenLine"),
                     QStringLiteral("Current regimen: AZT/3TC/ATV/r (SECOND)"));
        QCOMPARE(buttonNamed(w.get(), "hivRegimenButton")->text(),
                 QStringLiteral("Switch Regimen"));
        TRY_CLICK(w.get(), "hivRegimenButton");
        d = dialogOpen();
        // No line is chosen this time. The result reads FIRST although the current regimen is
        // SECOND, so the dialog starts from its default and not from the current line.
        TRY_CHOOSE(d, "hivRegimen", "TDF/3TC/DTG");
        QVERIFY(typeInto(d, "hivStopReason", "Side effects"));
        confirm(d);
        QTRY_COMPARE(text(w.get(), "hivRegimenLine"),
                     QStringLiteral("Current regimen: TDF/3TC/DTG (FIRST)"));

        TRY_CLICK(w.get(), "hivRecordOi");
        d = dialogOpen();
        QVERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        // The infection is the one thing this dialog needs before it can be confirmed.
        QVERIFY(choose(d, "hivInfection", "Herpes zoster"));
        confirm(d);
        QTRY_VERIFY(Toaster::recent().contains("OI recorded"));
        TRY_CLICK(w.get(), "hivUpdateStatus");
        d = dialogOpen();
        QVERIFY(choose(d, "hivStatus", "LTFU"));
        confirm(d);
        QTRY_VERIFY(Toaster::recent().contains("Status updated"));
        // One read at the end covers the status, both regimens and the infection recorded above.
        const Json status = _s.request("GET", "/api/hiv/patient-status/" + id(p));
        QCOMPARE(status["enrollment"]["status"], Json("LTFU"));
        QCOMPARE(status["regimens"].size(), std::size_t(2));
        // The reason typed during the switch is found on entry 1 of the two regimens.
        QCOMPARE(status["regimens"][1]["stopReason"], Json("Side effects"));
        QCOMPARE(status["enrollment"]["ois"][0]["oiName"], Json("Herpes zoster"));

        // An antenatal visit offers the PMTCT link.
        const Json anc = visit({{"visitType", "OPD"}, {"category", "ANC"}}, p);
        // The visit is created as OPD and its type is then changed through a test route, before
        // the workspace opens and reads it.
        _s.request("PATCH", "/api/test/visits/" + id(anc), {{"visitType", "ANC"}});
        auto a = open(*_doctor, anc, "DOCTOR");
        tab(a.get(), "HIV Care");
        QTRY_VERIFY(has(a.get(), "hivLinkAnc"));
        TRY_CLICK(a.get(), "hivLinkAnc");
        QTRY_COMPARE(text(a.get(), "hivPmtctText"),
                     QStringLiteral("PMTCT Active: this ANC visit is linked to the patient's HIV "
                                    "Care enrollment."));
    }

    void admission() {
        // Two wards are needed: this one has a daily rate and a single bed, while the other has
        // neither and shows the dialog with nothing to offer.
        const Json ward = _s.request("POST", "/api/wards",
                                     {{"name", "Surgical"},
                                      {"wardType", "GENERAL"},
                                      {"dailyRate", 30000},
                                      {"siteId", _s.siteId.toStdString()}});
        const Json bare = _s.request("POST", "/api/wards",
                                     {{"name", "Annex"}, {"siteId", _s.siteId.toStdString()}});
        const Json bed =
            _s.request("POST", "/api/beds", {{"wardId", ward["id"]}, {"bedNumber", "S1"}});
        const Json p = _s.request("POST", "/api/patients",
                                  {{"firstName", "Alex"}, {"lastName", "Mugisha"}, {"sex", "M"}});
        const Json v = visit({{"notes", "Appendicitis"}}, p);
        auto w = open(*_doctor, v, "DOCTOR");
        TRY_CLICK(w.get(), "admitPatient");
        QDialog* d = dialogOpen();
        QVERIFY(d);
        // The visit's notes are carried over as the first text of the admission diagnosis.
        QCOMPARE(d->findChild<QPlainTextEdit*>("admitDiagnosis")->toPlainText(),
                 QStringLiteral("Appendicitis"));
        QVERIFY(choose(d, "admitWard", id(bare)));
        // The single entry is only the notice that there are no beds, so the admission cannot be
        // confirmed.
        QTRY_COMPARE(d->findChild<QComboBox*>("admitBed")->count(), 1);
        QTRY_VERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        QVERIFY(choose(d, "admitWard", id(ward)));
        // Choosing the ward fills in its daily rate.
        QTRY_COMPARE(d->findChild<QLineEdit*>("admitRate")->text(), QStringLiteral("30000"));
        TRY_CHOOSE(d, "admitBed", id(bed));
        confirm(d);
        QTRY_VERIFY(Toaster::recent().contains("Patient admitted"));
        const Json stored = _s.request("GET", "/api/visits/" + id(v));
        QCOMPARE(stored["isIPD"], Json(true));
        // Admitting changes two records: the visit becomes an inpatient one, and the bed is taken.
        const Json taken = _s.request("GET", "/api/beds?wardId=" + id(ward))["data"][0];
        QCOMPARE(taken["status"], Json("OCCUPIED"));
        // The bed is no longer offered.
        const Json other = visit();
        auto again = open(*_doctor, other, "DOCTOR");
        TRY_CLICK(again.get(), "admitPatient");
        d = dialogOpen();
        QVERIFY(choose(d, "admitWard", id(ward)));
        // The ward's only bed is occupied, so the notice stands first in the list in its place.
        QTRY_COMPARE(d->findChild<QComboBox*>("admitBed")->itemText(0),
                     QStringLiteral("No available beds"));
        // Closes the dialog without admitting anyone, before its workspace is destroyed at the end
        // of the slot.
        buttonText(d, "Cancel")->click();
    }
};

// Supplies main with a QApplication; the moc file must follow because the Q_OBJECT class is
// defined in this .cpp file.
QTEST_MAIN(TestVisitPanels)
#include "test_visit_panels.moc"
