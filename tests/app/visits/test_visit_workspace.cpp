// The visit workspace against the real service: loading and failure, tabs per role and
// site switches, the header's moves, deletion, and the clinical tabs.
#include "api/desktop_api.h"
#include "screens/patients/patient_links.h"
#include "screens/visits/visit_workspace.h"
#include "service_session.h"

#include <QComboBox>
#include <QDate>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

// Drives the visit workspace widget by clicking and typing, then checks the outcome on the page
// and in the records the service returns. initTestCase starts one service session, prepares an
// administrator, a doctor and a nurse client, and creates a patient that later slots share. A slot
// makes a visit through the service, may change its status there, shows it with open(), and reads
// the page through tabs(), tab() and text(). The page loads asynchronously, so checks poll with
// the QTRY macros until a widget appears. Slots run in declared order against the same data, so
// visits made in one are still there for the next unless it deletes them.
class TestVisitWorkspace : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // Members are destroyed in reverse order of declaration, so the clients go first, then the
    // sandbox, and the session last.
    std::unique_ptr<KitSandbox> _sandbox;
    // The client settles whose token a request carries. The role given to open() is a separate
    // argument, so the two can differ: the administrator's client is also used under THERAPIST and
    // RECEPTION.
    std::unique_ptr<DesktopApi> _admin, _doctor, _nurse;
    // Filled by initTestCase. Each call of visit() adds to this patient's history, so a history
    // count depends on which slots have run before.
    Json _patient;

    // Keys in extra are written after the defaults, so they add to the body or replace patientId
    // and siteId. The answer is the created visit, whose id the other helpers need.
    Json visit(Json extra = Json::object()) {
        Json body = {{"patientId", _patient["id"]}, {"siteId", _s.siteId.toStdString()}};
        for (auto& [k, v] : extra.items())
            body[k] = v;
        return _s.request("POST", "/api/visits", body);
    }
    // The record must hold an id key, because a const object is indexed here; a value that is not
    // a string makes get throw.
    static QString id(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }
    // Changes the visit behind the page's back. A workspace that is already open has to be told
    // with _load() before it is checked for the new status.
    void setStatus(const Json& v, const char* status) {
        _s.request("PATCH", "/api/visits/" + id(v) + "/status", {{"status", status}});
    }

    // Pairs a workspace with the number of times its close callback has run, so a test can tell a
    // page that asked to be closed from one that stayed.
    struct Open {
        std::unique_ptr<VisitWorkspace> w;
        int closed = 0;
    };
    // Open lives on the heap because the close callback keeps its address. Returning the
    // unique_ptr moves the pointer and leaves the counter where it is.
    std::unique_ptr<Open> open(DesktopApi& api, const Json& v, const QString& role) {
        auto o = std::make_unique<Open>();
        // The callback captures this plain pointer by value; a reference to the local o would
        // dangle once the function returns.
        Open* raw = o.get();
        o->w = std::make_unique<VisitWorkspace>(api, id(v), role, [raw] { ++raw->closed; });
        o->w->resize(1280, 900);
        o->w->show();
        return o;
    }
    // Reads labels by button number, so the result is in tab order whatever the order of the child
    // widgets. Without a strip the list is empty, which lets a QTRY comparison keep polling while
    // the page loads. Numbers from 0 to 19 are tried and gaps are skipped.
    static QStringList tabs(QWidget* w) {
        QStringList out;
        auto* strip = w->findChild<QWidget*>("workspaceTabs");
        for (int i = 0; strip && i < 20; ++i)
            if (auto* b = strip->findChild<QPushButton*>(QStringLiteral("webTab%1").arg(i)))
                out << b->text();
        return out;
    }
    // Matches the start of the label because some labels carry a count: "History" finds "History
    // (1)". The strip is used without a null check, so it must be on the page before the call.
    // QFAIL leaves this helper alone, and the calling slot carries on to its next check.
    static void tab(QWidget* w, const QString& startsWith) {
        auto* strip = w->findChild<QWidget*>("workspaceTabs");
        for (auto* b : strip->findChildren<QPushButton*>())
            if (b->text().startsWith(startsWith)) {
                // Handlers run inside click(), and returning straight after it ends the walk over
                // button pointers that were collected before the page could change.
                b->click();
                return;
            }
        QFAIL("no such tab");
    }
    // A missing label and an empty one both compare equal to an empty string, so a caller that
    // must tell them apart has to look for the widget itself.
    static QString text(QWidget* w, const QString& name) {
        auto* l = w->findChild<QLabel*>(name);
        return l ? l->text() : QString();
    }

private Q_SLOTS:
    // The session has to be up before a client can be made or a record posted. When this slot
    // fails, Qt Test skips the test slots.
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _sandbox = std::make_unique<KitSandbox>(30);
        _admin = _s.api(_s.adminToken);
        _doctor = _s.api(_s.signIn("DOCTOR"));
        _nurse = _s.api(_s.signIn("NURSE"));
        // A small disease catalogue, brought in as the configuration's import does.
        _s.request("POST", "/api/admin/data-import/commit",
                   {{"type", "DISEASES"},
                    {"rows", Json::array({{{"Disease Code", "B54"},
                                           {"Disease Name", "Malaria, unspecified"},
                                           {"ICD Code", "B54"},
                                           {"Category", "Infectious"}}})}});
        // The sex code "O" is what the header badge later shows as "Other".
        _patient = _s.request(
            "POST", "/api/patients",
            {{"firstName", "Amina"}, {"lastName", "Nakato"}, {"sex", "O"}, {"dob", "1990-05-01"}});
    }
    // Releases the sandbox while the session and the clients still exist.
    void cleanupTestCase() { _sandbox.reset(); }

    // Calls static helpers and needs no widget and no record from the service.
    void figuresAndFieldTables() {
        // With a height of 100 cm the divisor is 1, so the weight is the BMI and each row states
        // its limit directly. Lower limits belong to the higher band: 25 is Overweight and 30 is
        // Obese, while 18.4 falls just below Normal.
        const QList<std::tuple<double, double, QString>> bands{{18.5, 100, "Normal"},
                                                               {25, 100, "Overweight"},
                                                               {30, 100, "Obese"},
                                                               {24.96, 100, "Normal"},
                                                               {18.4, 100, "Underweight"}};
        // bmi() returns an optional, and dereferencing it is valid here because each row has a
        // positive height.
        for (const auto& [w, h, band] : bands)
            QCOMPARE(VisitWorkspace::bmiBand(*VisitWorkspace::bmi(w, h)), band);
        // A height of zero gives an empty result instead of a division by zero.
        QVERIFY(!VisitWorkspace::bmi(70, 0));
        // 24.96 prints as 25.0 although the table above puts it in Normal, so the band must come
        // from the unrounded figure and not from the printed one.
        QCOMPARE(QString::number(*VisitWorkspace::bmi(24.96, 100), 'f', 1), QStringLiteral("25.0"));
        QCOMPARE(VisitWorkspace::_sqrt(0), 0.0);
        // Each entry is a label followed by its storage key. Entries 22 and 23 pin the point where
        // the paed keys end and the gyn keys begin, so inserting or moving a field shows up here.
        const auto fields = visit_fields::allClinicalExtraFields();
        QCOMPARE(fields.size(), 52);
        QCOMPARE(fields[0], (QStringList{"Weight (kg)", "paedWeightKg"}));
        QCOMPARE(fields[22], (QStringList{"Rash", "paedRash"}));
        QCOMPARE(fields[23], (QStringList{"Gravidity", "gynGravidity"}));
        QCOMPARE(fields.last(), (QStringList{"If No, Describe Cause of Death", "gynCauseOfDeath"}));
        // A date that cannot be parsed yields an empty age and no error text.
        QCOMPARE(VisitWorkspace::_age("not a date"), QString());
    }

    void failureViewAndTabsPerRole() {
        // Built by hand because open() needs a visit record with an id. The callback may refer to
        // this local object, since the workspace is its member and does not outlive it.
        Open missing;
        missing.w = std::make_unique<VisitWorkspace>(*_admin, "no-such-visit", "",
                                                     [&] { ++missing.closed; });
        missing.w->show();
        // The failure arrives with the service's answer, hence the polling.
        QTRY_COMPARE(text(missing.w.get(), "workspaceError"),
                     QStringLiteral("The visit was not found."));
        // The way back to the queue must work from the failure view too; the counter is then read
        // with no further wait.
        TRY_CLICK(missing.w.get(), "workspaceQueue");
        QCOMPARE(missing.closed, 1);

        // Switches show their tabs only when they are the boolean true.
        const Json site = _s.request("GET", "/api/sites/" + _s.siteId);
        // One switch gets the string "true" and the other the boolean. The expected lists
        // therefore hold Workflow and no extra tab for the first switch.
        _s.request("PATCH", "/api/sites/" + _s.siteId,
                   {{"settings",
                     {{"featureFlags",
                       {{"configBuilderEnabled", "true"}, {"workflowBuilderEnabled", true}}}}}});
        // This is the first visit made for the shared patient, and the tab says "History (1)", so
        // the count includes the visit that is open.
        const Json v = visit();
        const QStringList fixed{"Summary", "Triage", "History (1)", "Doctor",  "Dx",
                                "Rx",      "Lab",    "Radiology",   "Billing", "Workflow"};
        // An empty role still gets the fixed tabs. Waiting for them first gives the absence checks
        // below a meaning, as nothing would be found on a page that had not loaded.
        auto none = open(*_admin, v, "");
        QTRY_COMPARE(tabs(none->w.get()), fixed);
        QTRY_VERIFY(!none->w->findChild<QWidget*>("quickActions"));
        QTRY_VERIFY(!none->w->findChild<QWidget*>("deleteVisit"));
        QTRY_COMPARE(text(none->w.get(), "sexBadge"), QStringLiteral("Other"));
        auto admin = open(*_admin, v, "ORG_ADMIN");
        // Named beforehand because the comma inside the braces would split the arguments of the
        // macro below.
        const QStringList adminTabs = fixed + QStringList{"HIV Care", "Physio"};
        QTRY_COMPARE(tabs(admin->w.get()), adminTabs);
        QTRY_VERIFY(admin->w->findChild<QWidget*>("correctBilling"));
        // The therapist gets Physio without HIV Care, while the administrator's role gets both,
        // although the two pages use the same client.
        auto therapist = open(*_admin, v, "THERAPIST");
        const QStringList therapistTabs = fixed + QStringList{"Physio"};
        QTRY_COMPARE(tabs(therapist->w.get()), therapistTabs);
        // A site that had no settings gets an empty object.
        _s.request("PATCH", "/api/sites/" + _s.siteId,
                   {{"settings", site.value("settings", Json::object())}});
    }

    // Follows one visit from its first stage to closed and tries to delete it, then deletes a
    // second visit that has no payment.
    void movesStripAndDeletion() {
        const Json v = visit();
        auto o = open(*_admin, v, "ORG_ADMIN");
        QTRY_VERIFY(o->w->findChild<QWidget*>("move_WAITING_NURSE"));
        // A new visit stands on the first stage of the strip.
        QTRY_COMPARE(o->w->findChild<QLabel*>("stage0")->property("stageState").toString(),
                     QStringLiteral("current"));
        TRY_CLICK(o->w.get(), "move_WAITING_NURSE");
        QTRY_COMPARE(text(o->w.get(), "headerStatus"), QStringLiteral("Waiting for nurse"));
        // Read without polling: once the header shows the new status, the strip must already have
        // changed with it.
        QCOMPARE(o->w->findChild<QLabel*>("stage0")->property("stageState").toString(),
                 QStringLiteral("passed"));
        // This status has no place among the seven stages, so after the reload none of them may be
        // current or passed. The two moves are awaited first to be sure that the new state has
        // been drawn.
        setStatus(v, "LAB_REQUESTED");
        o->w->_load();
        QTRY_VERIFY(o->w->findChild<QWidget*>("move_WAITING_BILLING"));
        QTRY_VERIFY(o->w->findChild<QWidget*>("move_WAITING_DOCTOR"));
        for (int i = 0; i < 7; ++i)
            QCOMPARE(o->w->findChild<QLabel*>(QStringLiteral("stage%1").arg(i))
                         ->property("stageState")
                         .toString(),
                     QStringLiteral("ahead"));
        // The visit has gone past triage without a triage note, which is what brings up the badge.
        QTRY_VERIFY(o->w->findChild<QLabel*>("triageSkippedBadge"));
        // Paid while open: a closed visit takes no new charge.
        const Json bill = _s.request("POST", "/api/invoices",
                                     {{"patientId", _patient["id"]}, {"visitId", v["id"]}});
        _s.request("POST", "/api/invoices/" + id(bill) + "/items",
                   {{"description", "Consultation"}, {"unitPrice", 10000}});
        // The payment equals the single charge of 10000. It is also the reason the deletion
        // further down is refused.
        _s.request("POST", "/api/invoices/" + id(bill) + "/payments",
                   {{"amount", 10000}, {"method", "CASH"}});
        setStatus(v, "CLOSED");
        o->w->_load();
        // Only the fixed start of the line is compared, as the rest is not pinned here.
        QTRY_VERIFY(text(o->w.get(), "visitComplete").startsWith("Visit complete · "));
        QVERIFY(!o->w->findChild<QWidget*>("admitPatient"));

        // Deletion: refused with a payment, done with a reason.
        TRY_CLICK(o->w.get(), "deleteVisit");
        QDialog* d = nullptr;
        // The assignment sits inside the polled expression, so each try looks the dialog up again
        // and d ends up holding the one found. The extra parentheses mark the assignment as
        // intended.
        QTRY_VERIFY((d = visibleDialog("kitDialog")));
        QVERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        // Two spaces do not count as a reason, so the button must stay disabled until real text is
        // typed.
        QVERIFY(typeInto(d, "deleteReason", "  "));
        QTRY_VERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        QVERIFY(typeInto(d, "deleteReason", "Entered twice"));
        QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
        clickOn(buttonNamed(d, "dialogOk"));
        // The refusal is shown inside the dialog, which stays open and still has to be cancelled.
        QTRY_VERIFY(d->findChild<QLabel*>("dialogError")->text().contains("recorded payments"));
        clickOn(buttonNamed(d, "dialogCancel"));
        // A refused deletion must not send the user back to the queue.
        QCOMPARE(o->closed, 0);

        const Json gone = visit();
        // A second role that is offered deletion. The request itself still goes out under the
        // administrator's token.
        auto g = open(*_admin, gone, "MEDICAL_DIRECTOR");
        TRY_CLICK(g->w.get(), "deleteVisit");
        QTRY_VERIFY((d = visibleDialog("kitDialog")));
        QVERIFY(typeInto(d, "deleteReason", "Wrong patient"));
        QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
        clickOn(buttonNamed(d, "dialogOk"));
        // Success closes the workspace by itself, with no click on the way back.
        QTRY_COMPARE(g->closed, 1);
        QTRY_VERIFY(Toaster::recent().contains("Visit deleted"));
    }

    // The expected lines contain the spacing and the dash exactly as shown, so a change to the
    // wording of the line breaks these rows.
    void triageFigures_data() {
        QTest::addColumn<QString>("weight");
        QTest::addColumn<QString>("height");
        QTest::addColumn<QString>("line");
        // 70 / 1.75² is 22.86, shown as 22.9. The square root of 70 × 175 / 3600 is 1.845, shown
        // as 1.84.
        QTest::newRow("normal") << "70"
                                << "175"
                                << "BMI: 22.9 kg/m² — Normal    BSA: 1.84 m²";
        // 100 / 1.6² is 39.06, shown as 39.1. The square root of 100 × 160 / 3600 is 2.108, shown
        // as 2.11.
        QTest::newRow("obese") << "100"
                               << "160"
                               << "BMI: 39.1 kg/m² — Obese    BSA: 2.11 m²";
        // With one of the two figures missing there is no line at all. text() returns an empty
        // string whether the label is blank or absent, so both pass.
        QTest::newRow("no height") << "70"
                                   << ""
                                   << "";
    }
    void triageFigures() {
        QFETCH(QString, weight);
        QFETCH(QString, height);
        QFETCH(QString, line);
        // Each data row runs on a visit of its own, so the triage form starts without a stored
        // note.
        auto o = open(*_nurse, visit(), "NURSE");
        QTRY_VERIFY(o->w->findChild<QWidget*>("workspaceTabs"));
        tab(o->w.get(), "Triage");
        QTRY_VERIFY(o->w->findChild<QLineEdit*>("vitalInput_weight"));
        QVERIFY(typeInto(o->w.get(), "vitalInput_weight", weight));
        QVERIFY(typeInto(o->w.get(), "vitalInput_height", height));
        // Compared without polling, so the line has to follow the typing and not a later answer
        // from the service.
        QCOMPARE(text(o->w.get(), "bmiLine"), line);
    }

    // Saves a triage note, opens it again for editing and saves it unchanged, comparing what the
    // service stores after each save.
    void triageSaveEditAndCorrection() {
        const Json v = visit();
        auto o = open(*_nurse, v, "NURSE");
        QTRY_VERIFY(o->w->findChild<QWidget*>("workspaceTabs"));
        tab(o->w.get(), "Triage");
        QTRY_VERIFY(o->w->findChild<QLineEdit*>("vitalInput_weight"));
        QVERIFY(typeInto(o->w.get(), "vitalInput_weight", "70"));
        QVERIFY(typeInto(o->w.get(), "vitalInput_height", "175"));
        QVERIFY(typeInto(o->w.get(), "vitalInput_bloodPressure", "120/80"));
        TRY_CLICK(o->w.get(), "saveTriage");
        QTRY_VERIFY(o->w->findChild<QWidget*>("triageCard0"));
        // After the save the card takes the place of the form.
        QTRY_VERIFY(!o->w->findChild<QWidget*>("triageForm"));
        Json stored = _s.request("GET", "/api/visits/" + id(v))["triageNotes"][0];
        // The first save stores no BMI, though weight and height were both given; the figures
        // appear in the record after the edit below.
        QVERIFY(!stored["vitalsJson"].contains("bmi"));
        QCOMPARE(stored["vitalsJson"]["bloodPressure"], Json("120/80"));
        // Three fields were typed and nine entries are stored, so untouched vitals are sent as
        // well. The cast gives both sides of the comparison the same type.
        QCOMPARE(stored["vitalsJson"].size(), std::size_t(9));

        TRY_CLICK(o->w.get(), "editTriage");
        // The edit form must come up filled from the stored note, or saving it would wipe the
        // earlier values.
        QTRY_COMPARE(o->w->findChild<QLineEdit*>("vitalInput_weight")->text(),
                     QStringLiteral("70"));
        TRY_CLICK(o->w.get(), "saveTriage");
        QTRY_VERIFY(!o->w->findChild<QWidget*>("triageForm"));
        QTRY_VERIFY(Toaster::recent().contains("Triage updated"));
        stored = _s.request("GET", "/api/visits/" + id(v))["triageNotes"][0];
        // The stored figures are the rounded ones: 22.9 and not 22.857, 1.84 and not 1.845.
        QCOMPARE(stored["vitalsJson"]["bmi"], Json(22.9));
        QCOMPARE(stored["vitalsJson"]["bsa"], Json(1.84));
        QCOMPARE(text(o->w.get(), "vital_bmi"), QStringLiteral("22.9 kg/m²"));
        QCOMPARE(text(o->w.get(), "vital_bloodPressure"), QStringLiteral("120/80 mmHg"));
    }

    void doctorNote() {
        const Json v = visit();
        // Saving a note moves the visit on, so the status is set first to give the header check
        // below a known start.
        setStatus(v, "IN_CONSULT");
        auto nurse = open(*_nurse, v, "NURSE");
        QTRY_VERIFY(nurse->w->findChild<QWidget*>("workspaceTabs"));
        tab(nurse->w.get(), "Doctor");
        // On a visit without a note, the nurse reads a message where the doctor gets the form.
        QTRY_COMPARE(text(nurse->w.get(), "noNote"), QStringLiteral("No doctor note recorded."));

        auto o = open(*_doctor, v, "DOCTOR");
        QTRY_VERIFY(o->w->findChild<QWidget*>("workspaceTabs"));
        tab(o->w.get(), "Doctor");
        QTRY_VERIFY(o->w->findChild<QPlainTextEdit*>("note_complaints"));
        QVERIFY(typeInto(o->w.get(), "note_complaints", "Fever for 3 days"));
        // Text typed under one template is kept under another and saved with the note.
        clickOn(o->w->findChild<QWidget*>("noteTemplates")->findChild<QPushButton*>("webTab1"));
        // This choice belongs to the second template, so its appearance shows that the switch has
        // been drawn. The template buttons reuse the webTab names of the main strip, so the lookup
        // starts from noteTemplates.
        QTRY_VERIFY(o->w->findChild<QComboBox*>("note_paedDehydration"));
        QVERIFY(choose(o->w.get(), "note_paedDehydration", "Mild"));
        // Back to the first template, so the save below happens while the dehydration choice is
        // not on screen.
        clickOn(o->w->findChild<QWidget*>("noteTemplates")->findChild<QPushButton*>("webTab0"));
        QTRY_COMPARE(o->w->findChild<QPlainTextEdit*>("note_complaints")->toPlainText(),
                     QStringLiteral("Fever for 3 days"));
        TRY_CLICK(o->w.get(), "saveNote");
        QTRY_VERIFY(o->w->findChild<QWidget*>("noteCard1"));
        // Saving the note also takes the visit from the consultation to billing.
        QTRY_COMPARE(text(o->w.get(), "headerStatus"), QStringLiteral("Waiting for billing"));
        const Json note = _s.request("GET", "/api/visits/" + id(v))["doctorNotes"][0];
        // With at least one clinical field filled, the whole set is stored, and fields left alone,
        // such as ros, are empty strings. The last part of this slot shows the opposite case.
        QCOMPARE(note["clinicalDataJson"].size(), std::size_t(69));
        QCOMPARE(note["clinicalDataJson"]["paedDehydration"], Json("Mild"));
        QCOMPARE(note["clinicalDataJson"]["ros"], Json(""));

        // Editing the last note sends a PATCH to it.
        TRY_CLICK(o->w.get(), "editNote");
        QTRY_COMPARE(o->w->findChild<QPlainTextEdit*>("note_complaints")->toPlainText(),
                     QStringLiteral("Fever for 3 days"));
        QVERIFY(typeInto(o->w.get(), "note_plan", "Paracetamol"));
        TRY_CLICK(o->w.get(), "saveNote");
        QTRY_VERIFY(Toaster::recent().contains("Doctor note updated"));
        const Json after = _s.request("GET", "/api/visits/" + id(v))["doctorNotes"];
        // Still one note, now with the plan, so the edit changed the stored note and did not add
        // another.
        QCOMPARE(after.size(), std::size_t(1));
        QCOMPARE(after[0]["plan"], Json("Paracetamol"));

        // Only the complaint filled: no clinical data at all.
        const Json w = visit();
        auto second = open(*_doctor, w, "DOCTOR");
        QTRY_VERIFY(second->w->findChild<QWidget*>("workspaceTabs"));
        tab(second->w.get(), "Doctor");
        QTRY_VERIFY(second->w->findChild<QPlainTextEdit*>("note_complaints"));
        QVERIFY(typeInto(second->w.get(), "note_complaints", "Cough"));
        TRY_CLICK(second->w.get(), "saveNote");
        QTRY_VERIFY(second->w->findChild<QWidget*>("noteCard1"));
        QVERIFY(_s.request("GET", "/api/visits/" + id(w))["doctorNotes"][0]["clinicalDataJson"]
                    .is_null());
        // The nurse's page was drawn before the note existed, so it is reloaded here; it then
        // shows the card but offers no editing.
        nurse->w->_load();
        QTRY_VERIFY(nurse->w->findChild<QWidget*>("noteCard1"));
        QTRY_VERIFY(!nurse->w->findChild<QWidget*>("editNote"));
    }

    void diagnosesWithoutReload() {
        const Json v = visit();
        auto o = open(*_doctor, v, "DOCTOR");
        QTRY_VERIFY(o->w->findChild<QWidget*>("workspaceTabs"));
        tab(o->w.get(), "Dx");
        QTRY_VERIFY(o->w->findChild<QLineEdit*>("dxSearch"));
        QVERIFY(typeInto(o->w.get(), "dxSearch", "m"));
        // A check that something is absent passes at once, so a late result is given time to
        // arrive. One letter must bring up no matches.
        QTest::qWait(50);
        QVERIFY(!o->w->findChild<QWidget*>("dxMatch0"));
        // Lower case finds the entry "Malaria, unspecified" that initTestCase imported.
        QVERIFY(typeInto(o->w.get(), "dxSearch", "malaria"));
        QWidget* match = nullptr;
        QTRY_VERIFY((match = o->w->findChild<QWidget*>("dxMatch0")));
        clickOn(match);
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog("kitDialog")));
        QVERIFY(typeInto(d, "dxNotes", " severe "));
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_VERIFY(tabs(o->w.get()).contains("Dx (1)"));
        // A saved diagnosis clears the search box, ready for the next one.
        QTRY_VERIFY(o->w->findChild<QLineEdit*>("dxSearch")->text().isEmpty());
        // The note is kept with its blanks: one of the two spaces after the dash is the
        // separator's and the other was typed.
        QTRY_VERIFY(text(o->w.get(), "dxSubtitle").endsWith(" —  severe "));

        // A search the catalogue has no entry for says so and how to add one.
        QVERIFY(typeInto(o->w.get(), "dxSearch", "Quokka fever"));
        QTRY_VERIFY(o->w->findChild<QLabel*>("dxNoMatch"));
        QCOMPARE(text(o->w.get(), "dxNoMatch"),
                 QStringLiteral("No entry for \"Quokka fever\" in the disease catalogue. Add it as "
                                "a free-text diagnosis below, or ask an administrator to import "
                                "the catalogue (Data Import → Diseases)."));
        // Free text is trimmed, unlike the note above, and the dialog shows "Sore throat".
        QVERIFY(typeInto(o->w.get(), "dxSearch", "  Sore throat "));
        TRY_CLICK(o->w.get(), "dxFreeText");
        QTRY_VERIFY((d = visibleDialog("kitDialog")));
        QCOMPARE(text(d, "dxDialogText"), QStringLiteral("Sore throat"));
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_VERIFY(tabs(o->w.get()).contains("Dx (2)"));
        // text() returns the first label of this name, which has to be the entry just added.
        QTRY_COMPARE(text(o->w.get(), "dxDescription"), QStringLiteral("Sore throat"));
        TRY_CLICK(o->w.get(), "dxRemove0");
        QTRY_VERIFY(tabs(o->w.get()).contains("Dx (1)"));
        // The removal must have reached the service and not just the tab's count.
        QCOMPARE(_s.request("GET", "/api/visits/" + id(v))["diagnoses"].size(), std::size_t(1));
    }

    // Prescribes a stocked item under an edited name and checks the stored line, after checking
    // that reception can read the tab but not prescribe.
    void prescriptions() {
        const Json item = _s.request("POST", "/api/items",
                                     {{"name", "Amoxicillin 500mg"},
                                      {"unitPrice", "1500"},
                                      {"siteId", _s.siteId.toStdString()}});
        _s.request(
            "POST", "/api/inventory",
            {{"itemId", item["id"]}, {"qtyOnHand", 20}, {"siteId", _s.siteId.toStdString()}});
        // A second stock record for the same item, its quantity given as text. The match list has
        // to add the two up: 20 + 10 = 30.
        _s.request(
            "POST", "/api/inventory",
            {{"itemId", item["id"]}, {"qtyOnHand", "10"}, {"siteId", _s.siteId.toStdString()}});
        // Shares the letters "Amo" with the first item but has no stock record, which gives the
        // "Out of stock" row.
        _s.request("POST", "/api/items",
                   {{"name", "Amodiaquine"}, {"siteId", _s.siteId.toStdString()}});
        const Json v = visit();
        auto reception = open(*_admin, v, "RECEPTION");
        QTRY_VERIFY(reception->w->findChild<QWidget*>("workspaceTabs"));
        tab(reception->w.get(), "Rx");
        // The tab must be drawn before the missing button says anything about the role.
        QTRY_VERIFY(reception->w->findChild<QWidget*>("rxTab"));
        QTRY_VERIFY(!reception->w->findChild<QWidget*>("prescribeDrug"));

        auto o = open(*_doctor, v, "DOCTOR");
        QTRY_VERIFY(o->w->findChild<QWidget*>("workspaceTabs"));
        tab(o->w.get(), "Rx");
        TRY_CLICK(o->w.get(), "prescribeDrug");
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog("kitDialog")));
        QVERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        QVERIFY(typeInto(d, "rxDrug", "Amo"));
        // Waiting for the second match ensures that both rows exist before the loop reads them.
        QTRY_VERIFY(d->findChild<QWidget*>("rxMatch1"));
        QStringList stock;
        for (int i = 0; i < 2; ++i)
            stock << d->findChild<QWidget*>(QStringLiteral("rxMatch%1").arg(i))
                         ->findChild<QLabel*>("rxStock")
                         ->text();
        QCOMPARE(stock, (QStringList{"In stock: 30", "Out of stock"}));
        clickOn(d->findChild<QWidget*>("rxMatch0"));
        // Picking a match fills in the item's price and links the line to the item.
        QTRY_COMPARE(d->findChild<QLineEdit*>("rxPrice")->text(), QStringLiteral("1500"));
        QTRY_VERIFY(d->findChild<QWidget*>("rxLinked"));
        // The name edited after picking: the link is asked about, not dropped.
        QVERIFY(typeInto(d, "rxDrug", "Amoxicillin 500mg syrup"));
        QTRY_VERIFY(d->findChild<QWidget*>("rxLinkQuestion"));
        // The dialog cannot be confirmed while the question about the link is unanswered.
        QTRY_VERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        clickOn(buttonNamed(d, "rxKeepLink"));
        QTRY_VERIFY(d->findChild<QWidget*>("rxLinked"));
        QVERIFY(!d->findChild<QWidget*>("rxLinkQuestion"));
        QVERIFY(typeInto(d, "rxDose", "500"));
        // A quantity that is not a whole number; the stored line below has 1.
        QVERIFY(typeInto(d, "rxQuantity", "2.5"));
        QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_VERIFY(tabs(o->w.get()).contains("Rx (1)"));
        const Json rx = _s.request("GET", "/api/prescription-items?visit_id=" + id(v))["data"][0];
        QCOMPARE(rx["drugName"], Json("Amoxicillin 500mg syrup"));
        // The dose was typed as a bare 500, and the unit is added to it for storage.
        QCOMPARE(rx["dosage"], Json("500 mg"));
        QCOMPARE(rx["quantity"], Json(1));
        QCOMPARE(rx["unitPrice"], Json("1500"));
        // The line keeps the edited name and still points to the picked item, as the answer to the
        // question asked.
        QCOMPARE(rx["inventoryItemId"], item["id"]);
        // Notes left blank are not part of the record.
        QVERIFY(!rx.contains("notes"));
        QVERIFY(o->w->findChild<QWidget*>("correct_prescription"));
        // The line's text stands level with its status badge.
        QWidget* row = nullptr;
        QTRY_VERIFY((row = o->w->findChild<QWidget*>("rxRow0")));
        // Positions mean something only once the row has been laid out and shown.
        QTRY_VERIFY(row->isVisible());
        // Centres are mapped to the row, since the title and the badge may sit in different
        // parents. A missing widget gives -100, far outside the tolerance of 2 pixels from one
        // that is there.
        const auto middle = [row](const char* name) {
            QWidget* w = row->findChild<QWidget*>(QString::fromLatin1(name));
            return w ? w->mapTo(row, w->rect().center()).y() : -100;
        };
        QVERIFY2(
            std::abs(middle("rxTitle") - middle("rxStatus0")) <= 2,
            qPrintable(QStringLiteral("%1 %2").arg(middle("rxTitle")).arg(middle("rxStatus0"))));
    }

    // Builds the record through the service and closes the visit before the page is opened, so the
    // page meets it closed from the first load.
    void closedRecordAndHistory() {
        const Json v = visit();
        _s.request("POST", "/api/visits/" + id(v) + "/doctor-note",
                   {{"complaints", "Headache"},
                    {"assessment", "Migraine"},
                    {"plan", "Rest"},
                    {"clinicalDataJson", {{"cvs", "Normal"}}}},
                   _s.signIn("DOCTOR", "closer@clinic.test"));
        _s.request("POST", "/api/visits/" + id(v) + "/diagnoses",
                   {{"description", "Migraine"}, {"icdCode", "G43"}});
        setStatus(v, "CLOSED");
        auto o = open(*_doctor, v, "DOCTOR");
        QTRY_VERIFY(o->w->findChild<QWidget*>("closedSummary"));
        QTRY_VERIFY(o->w->findChild<QWidget*>("closedNotes"));
        QTRY_VERIFY(o->w->findChild<QWidget*>("correct_clinical_note"));
        // On a closed visit the notes section stands in for the latest note.
        QTRY_VERIFY(!o->w->findChild<QWidget*>("latestNote"));
        QTRY_COMPARE(text(o->w.get(), "closedDxTitle"), QStringLiteral("Diagnoses (1)"));
        tab(o->w.get(), "Doctor");
        QTRY_VERIFY(o->w->findChild<QWidget*>("noteCard1"));
        // Even the doctor's role gets no editing once the visit is closed.
        QTRY_VERIFY(!o->w->findChild<QWidget*>("editNote"));
        QTRY_VERIFY(!o->w->findChild<QWidget*>("noteForm"));

        // History: every other visit of the patient, opened read-only.
        tab(o->w.get(), "History");
        // The rows are visits that earlier slots made for the shared patient.
        QTRY_VERIFY(o->w->findChild<QWidget*>("historyRow0"));
        // Taken from the service because the total depends on the slots run before. The open visit
        // is subtracted here and added back in the title, which counts it although it has no row.
        const int others =
            _s.request("GET", "/api/patients/" + QString::fromStdString(_patient["id"]) +
                                  "/visits")["data"]
                .size() -
            1;
        QCOMPARE(text(o->w.get(), "historyCardTitle"),
                 QStringLiteral("Visit History (%1 total)").arg(others + 1));
        clickOn(o->w->findChild<QWidget*>("historyRow0"));
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog("previousVisitDialog")));
        clickOn(buttonNamed(d, "previousClose"));
        QTRY_VERIFY(!visibleDialog("previousVisitDialog"));
    }

    // The closed visit's "Dispensed" card lists the dispensing's lines; the history's
    // "Report:" line is the report the radiology route stored.
    void closedDispensedAndHistoryReport() {
        // A patient of its own keeps the history to one other visit, so the first row is certain
        // to be the one with the report.
        const Json patient = _s.request(
            "POST", "/api/patients", {{"firstName", "Esther"}, {"lastName", "Auma"}, {"sex", "F"}});
        const std::string site = _s.siteId.toStdString();
        const QString doctor = _s.signIn("DOCTOR", "dispensed.card@clinic.test");
        const Json earlier =
            _s.request("POST", "/api/visits", {{"patientId", patient["id"]}, {"siteId", site}});
        const Json order = _s.request(
            "POST", "/api/radiology-orders",
            {{"visitId", earlier["id"]}, {"examType", "XRAY"}, {"bodyPart", "Wrist"}}, doctor);
        _s.request("POST", "/api/imaging/requests/" + id(order) + "/report",
                   {{"reportText", "No fracture seen"}});

        const Json v =
            _s.request("POST", "/api/visits", {{"patientId", patient["id"]}, {"siteId", site}});
        const Json item =
            _s.request("POST", "/api/items", {{"name", "Amoxil 500"}, {"sku", "AMX-CARD"}});
        // The expiry lies a year after today, so the batch is in date whenever the test runs.
        _s.request(
            "POST", "/api/inventory",
            {{"itemId", item["id"]},
             {"batchNo", "C1"},
             {"qtyOnHand", 10},
             {"expiryDate", QDate::currentDate().addYears(1).toString(Qt::ISODate).toStdString()},
             {"siteId", site}});
        const Json rx = _s.request("POST", "/api/prescription-items",
                                   {{"visitId", v["id"]},
                                    {"drugName", "Amoxil 500"},
                                    {"quantity", 3},
                                    {"unitPrice", "500"},
                                    {"inventoryItemId", item["id"]}},
                                   doctor);
        // Billing the line creates the invoice, and its answer carries the id the payment needs.
        // The order is bill, pay, dispense, close.
        const Json billed =
            _s.request("POST", "/api/prescription-items/" + id(rx) + "/bill", Json::object());
        _s.request("POST",
                   "/api/invoices/" +
                       QString::fromStdString(billed["invoiceId"].get<std::string>()) + "/payments",
                   {{"amount", 1500}, {"method", "CASH"}});
        _s.request("POST", "/api/visits/" + id(v) + "/dispensations",
                   {{"items", {{{"name", "Amoxil 500"}, {"itemId", item["id"]}, {"qty", 3}}}}});
        setStatus(v, "CLOSED");

        auto o = open(*_doctor, v, "DOCTOR");
        QTRY_VERIFY(o->w->findChild<QWidget*>("closedDispensed"));
        QTRY_COMPARE(text(o->w.get(), "closedDispensedTitle"), QStringLiteral("Dispensed (1)"));
        // The card shows the dispensed name and quantity, 3, and not the number of lines given in
        // its title.
        QTRY_VERIFY(showsText(o->w->findChild<QWidget*>("closedDispensed"),
                              QStringLiteral("Amoxil 500 × 3")));

        tab(o->w.get(), "History");
        QTRY_VERIFY(o->w->findChild<QWidget*>("historyRow0"));
        clickOn(o->w->findChild<QWidget*>("historyRow0"));
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog("previousVisitDialog")));
        // Searched from the dialog, because the workspace behind it has buttons with the same
        // webTab names.
        clickOn(d->findChild<QPushButton*>("webTab3"));
        QTRY_VERIFY(showsText(d, QStringLiteral("Report: No fracture seen")));
        clickOn(buttonNamed(d, "previousClose"));
        QTRY_VERIFY(!visibleDialog("previousVisitDialog"));
    }

    // Opens the workspace through patient_links, as a separate page over a parent window, and
    // checks that the call ends once the page has been left.
    void profileOpensThePage() {
        const Json v = visit();
        // Declared before the running call, so the parent window is destroyed after it.
        QWidget profile;
        profile.show();
        auto running = patient_links::openVisit(&profile, *_admin, id(v), "ORG_ADMIN");
        QDialog* page = nullptr;
        QTRY_VERIFY((page = visibleDialog("visitWorkspacePage")));
        QTRY_VERIFY(page->findChild<QWidget*>("workspaceTabs"));
        TRY_CLICK(page, "workspaceQueue");
        QTRY_VERIFY(!visibleDialog("visitWorkspacePage"));
        // The page being gone is not enough: the opening call itself must finish within the limit.
        QVERIFY(syncWait(finished(std::move(running)), 5000));
    }
};

// Supplies main(), with a QApplication for the widgets. The moc include below is needed because a
// class with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestVisitWorkspace)
#include "test_visit_workspace.moc"
