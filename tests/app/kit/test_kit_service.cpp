// The record-correction dialog and the help screen against the real local service.
#include "kit/help_screen.h"
#include "kit/record_correction.h"
#include "kit/training_guide_view.h"
#include "kit_ui.h"
#include "service_session.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QtTest>

// Drives the correction dialog and the help screen by clicks and typing, then checks both what
// they show and what the service stored. One session and one visit, made in initTestCase, serve
// the tests. QtTest runs the slots in the order they are declared, and that order matters:
// historyAndFailures looks for the correction that correctionIsRecorded saved. Each dialog test
// closes its dialog and waits for the running task before it returns, because the screen and the
// api are locals that the task works with.
class KitServiceTest : public QObject {
    Q_OBJECT
    ServiceSession session;
    // Made only once the session has started and dropped in cleanupTestCase; if the start fails it
    // stays null, and the reset does nothing.
    std::unique_ptr<KitSandbox> sandbox;
    QString visitId;
    QString patientId;

    // Describes the form to the dialog. The key names the widgets ("field_notes",
    // "previous_notes") and currentValue is what an edit is compared with; temperature has none on
    // purpose. The options are pairs of stored code and shown label, so "OPD" reads "Outpatient".
    // They need Json::array, since a plain braced list of pairs that start with a string would
    // become an object.
    Json fields() const {
        return Json::array(
            {{{"key", "notes"},
              {"label", "Visit notes"},
              {"type", "textarea"},
              {"currentValue", "Cough"}},
             {{"key", "visitType"},
              {"label", "Visit type"},
              {"type", "select"},
              {"currentValue", "OPD"},
              {"options", Json::array({Json::array({"OPD", "Outpatient"}),
                                       Json::array({"EMERGENCY", "Emergency"})})}},
             {{"key", "temperature"}, {"label", "Temperature"}, {"type", "number"}}});
    }

private Q_SLOTS:
    // A failed check here makes QtTest skip the test slots, so none of them runs with empty ids.
    void initTestCase() {
        QVERIFY2(session.start(), qPrintable(session.error()));
        sandbox = std::make_unique<KitSandbox>();
        const Json p = session.request("POST", "/api/patients",
                                       {{"firstName", "Amina"}, {"lastName", "Okello"}});
        patientId = QString::fromStdString(p["id"]);
        // Notes and type equal the currentValue entries in fields(), so the dialog opens on what
        // the service really holds.
        const Json v = session.request("POST", "/api/visits",
                                       {{"patientId", p["id"]},
                                        {"visitType", "OPD"},
                                        {"notes", "Cough"},
                                        {"siteId", session.siteId.toStdString()}});
        visitId = QString::fromStdString(v["id"]);
    }
    void cleanupTestCase() { sandbox.reset(); }

    void correctionIsRecorded() {
        auto api = session.api(session.adminToken);
        QWidget screen;
        screen.show();
        int saved = 0;
        // The visit id goes in twice, as the record to correct and as the visit it belongs to,
        // while the patient is left out; the stored record is checked for both further down.
        auto running = showRecordCorrection(&screen, *api, "visit", visitId, fields(), visitId,
                                            std::nullopt, [&saved] { ++saved; });
        QDialog* dialog = visibleDialog("correctionDialog");
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel*>("dialogTitle")->text(),
                 QStringLiteral("Correct Visit Details"));
        auto* error = dialog->findChild<QLabel*>("correctionError");
        auto* save = buttonNamed(dialog, "correctionSave");

        // An empty reason is refused before anything else, even without changes.
        clickOn(save);
        QCOMPARE(
            error->text(),
            QStringLiteral("Reason is required. Please explain why this correction is needed."));
        auto* reason = dialog->findChild<QPlainTextEdit*>("correctionReason");
        // Three spaces count as no reason at all, so blanks cannot get past the check.
        QTest::keyClicks(reason, "   ");
        clickOn(save);
        QCOMPARE(
            error->text(),
            QStringLiteral("Reason is required. Please explain why this correction is needed."));
        reason->clear();
        // With a reason given, the next check is reached: whether a field differs. The outer
        // spaces are there to be trimmed; the stored reason is compared without them.
        QTest::keyClicks(reason, "  Typed in the wrong visit  ");
        clickOn(save);
        QCOMPARE(error->text(), QStringLiteral("No changes. You haven't changed any fields."));

        // A change and back again is no change; "Previously:" shows while it differs.
        auto* complaint = dialog->findChild<QPlainTextEdit*>("field_notes");
        QCOMPARE(complaint->toPlainText(), QStringLiteral("Cough"));
        auto* previously = dialog->findChild<QLabel*>("previous_notes");
        QVERIFY(previously->isHidden());
        complaint->setPlainText("Cough and fever");
        QVERIFY(!previously->isHidden());
        QCOMPARE(previously->text(), QStringLiteral("Previously: Cough"));
        complaint->setPlainText("Cough");
        QVERIFY(previously->isHidden());
        clickOn(save);
        QCOMPARE(error->text(), QStringLiteral("No changes. You haven't changed any fields."));
        // A field without a saved value shows no "Previously:" line.
        QVERIFY(dialog->findChild<QLabel*>("previous_temperature")->isHidden());

        complaint->setPlainText("Cough and fever");
        auto* type = dialog->findChild<QComboBox*>("field_visitType");
        QCOMPARE(type->currentText(), QStringLiteral("Outpatient"));
        type->setCurrentIndex(1);
        // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user,
        // so the signal is sent by hand to stand for picking "Emergency".
        Q_EMIT type->activated(1);
        clickOn(save);
        // A successful save closes the dialog and ends the task, so the callback count and the
        // missing dialog can be checked straight after.
        QVERIFY(syncWait(finished(std::move(running))));
        QCOMPARE(saved, 1);
        QVERIFY(!visibleDialog("correctionDialog"));

        const Json history = session.request(
            "GET", "/api/record-corrections?recordType=visit&recordId=" + queryValue(visitId));
        // Exactly one record also shows that the refused clicks on Save stored nothing.
        QCOMPARE(history["data"].size(), std::size_t(1));
        const Json& c = history["data"][0];
        QCOMPARE(c["reason"], Json("Typed in the wrong visit"));
        // Only changed fields are sent: temperature is absent, and the visit type is the code
        // "EMERGENCY", not its label.
        QCOMPARE(c["fields"], Json({{"notes", "Cough and fever"}, {"visitType", "EMERGENCY"}}));
        QCOMPARE(c["before"]["notes"], Json("Cough"));
        QCOMPARE(c["visitId"], Json(visitId.toStdString()));
        QVERIFY(c["patientId"].is_null());
        // get<std::string> throws on null, so role and name must be present as strings as well as
        // non-empty.
        QVERIFY(!c["corrected_by_role"].get<std::string>().empty());
        QVERIFY(!c["corrected_by_name"].get<std::string>().empty());
    }

    void historyAndFailures() {
        auto api = session.api(session.adminToken);
        QWidget screen;
        screen.show();
        // The service refuses this record type. The title falls back to the raw type name, where
        // "visit" had a wording of its own.
        auto running = showRecordCorrection(&screen, *api, "admission_x", "nope", fields(),
                                            std::nullopt, patientId, [] {});
        QDialog* dialog = visibleDialog("correctionDialog");
        QCOMPARE(dialog->findChild<QLabel*>("dialogTitle")->text(),
                 QStringLiteral("Correct admission_x"));
        QTest::keyClicks(dialog->findChild<QPlainTextEdit*>("correctionReason"), "x");
        dialog->findChild<QPlainTextEdit*>("field_notes")->setPlainText("y");
        clickOn(buttonNamed(dialog, "correctionSave"));
        auto* error = dialog->findChild<QLabel*>("correctionError");
        // The reply arrives through the event loop, so the test waits for the prefix first and
        // compares the whole sentence afterwards.
        QTRY_VERIFY(error->text().startsWith("Correction failed: "));
        QCOMPARE(
            error->text(),
            QStringLiteral(
                "Correction failed: Records of the type \"admission_x\" cannot be corrected."));
        // After a failure the dialog stays open with Save enabled and the typed text kept, so the
        // user can try again.
        QVERIFY(buttonNamed(dialog, "correctionSave")->isEnabled());
        QCOMPARE(dialog->findChild<QPlainTextEdit*>("field_notes")->toPlainText(),
                 QStringLiteral("y"));
        clickOn(buttonNamed(dialog, "correctionHistory"));
        QTRY_COMPARE(error->text(), QStringLiteral("Could not load history"));
        clickOn(buttonNamed(dialog, "dialogCancel"));
        // The first task is finished before the second dialog opens, as both dialogs are looked up
        // by the same name.
        syncWait(finished(std::move(running)));

        auto again = showRecordCorrection(&screen, *api, "visit", visitId, fields(), visitId,
                                          patientId, [] {});
        dialog = visibleDialog("correctionDialog");
        auto* history = buttonNamed(dialog, "correctionHistory");
        QCOMPARE(history->text(), QStringLiteral("Show history"));
        clickOn(history);
        QTRY_COMPARE(history->text(), QStringLiteral("Hide history"));
        QStringList texts = labelTexts(dialog->findChild<QWidget*>("correctionHistoryList"));
        QVERIFY(texts.contains("Correction History"));
        QVERIFY(texts.contains("\"Typed in the wrong visit\""));
        // The pattern allows other fields ahead of the notes, and a count of one means a single
        // history entry.
        QVERIFY(texts.filter(QRegularExpression("^Before: .*notes: Cough")).size() == 1);
        QVERIFY(texts.filter(QRegularExpression("^After: .*notes: Cough and fever")).size() == 1);
        clickOn(history);
        QCOMPARE(history->text(), QStringLiteral("Show history"));
        QVERIFY(dialog->findChild<QWidget*>("correctionHistoryList")->isHidden());
        clickOn(buttonNamed(dialog, "dialogCancel"));
        syncWait(finished(std::move(again)));
    }

    void noCorrectionsYet() {
        auto api = session.api(session.adminToken);
        QWidget screen;
        screen.show();
        // The shared visit already has a correction, so a fresh one is needed to see the empty
        // history.
        const Json v = session.request(
            "POST", "/api/visits",
            {{"patientId", patientId.toStdString()}, {"siteId", session.siteId.toStdString()}});
        auto running = showRecordCorrection(&screen, *api, "visit", QString::fromStdString(v["id"]),
                                            fields(), std::nullopt, std::nullopt, [] {});
        QDialog* dialog = visibleDialog("correctionDialog");
        clickOn(buttonNamed(dialog, "correctionHistory"));
        QTRY_VERIFY(labelTexts(dialog).contains("No corrections recorded yet."));
        clickOn(buttonNamed(dialog, "dialogCancel"));
        syncWait(finished(std::move(running)));
    }

    void sopsAreReadAndAcknowledged() {
        // The path is static, so it is set before the screen is built and emptied again at the
        // end.
        TrainingGuideView::setAssetPath(
            QStringLiteral(VELMORA_SOURCE_DIR "/assets/training_guide.json"));
        const QString nurse = session.signIn("NURSE");
        QVERIFY2(!nurse.isEmpty(), qPrintable(session.error()));
        auto api = session.api(nurse);
        // The list of toasts is shared too; clearing it ensures that the wait below sees only
        // toasts from this test.
        Toaster::recent().clear();
        HelpScreen screen(*api, "NURSE");
        screen.resize(1100, 900);
        screen.show();
        QCOMPARE(screen.findChild<QLabel*>("guideBadge")->text(), QStringLiteral("Nurse"));
        clickOn(buttonNamed(&screen, "webTab1"));
        QTRY_VERIFY(!screen.sops.isEmpty());
        QStringList titles;
        for (const Json& sop : screen.sops)
            titles.append(QString::fromStdString(sop["title"]));
        // The list depends on the role: a nurse gets the hygiene procedure but not the one on
        // cash.
        QVERIFY(titles.contains("Hand hygiene"));
        QVERIFY(!titles.contains("Handling cash and receipts"));
        QTRY_VERIFY(screen.findChild<QFrame*>("sopCard0"));
        clickOn(screen.findChild<QFrame*>("sopCard0"));
        QTRY_VERIFY(buttonNamed(&screen, "sopAck"));
        api->requestTimeout = std::chrono::milliseconds(3000);
        clickOn(buttonNamed(&screen, "sopAck"));
        QTRY_VERIFY(!Toaster::recent().isEmpty());
        QCOMPARE(Toaster::recent().last(), QStringLiteral("SOP acknowledged"));
        QTRY_VERIFY(screen.findChild<QLabel*>("sopAcknowledged"));
        QVERIFY(
            screen.findChild<QLabel*>("sopAcknowledged")->text().startsWith("Acknowledged on "));
        // Read back with the nurse's own token. Each comparison adds 0 or 1, so a total of 1 means
        // that only the opened procedure was marked.
        const Json list = session.request("GET", "/api/help/sops", nullptr, nurse);
        int acknowledged = 0;
        for (const Json& sop : list["data"])
            acknowledged += sop["acknowledged"] == Json(true);
        QCOMPARE(acknowledged, 1);
        TrainingGuideView::setAssetPath({});
    }
};

// Supplies main with the application object; the .moc include is needed because a Q_OBJECT class
// is defined in a .cpp.
QTEST_MAIN(KitServiceTest)
#include "test_kit_service.moc"
