// The marketplace's medicine dialog and catalogue import, driven in the console against the
// real service; and the rules the dialogs apply.
#include "api/desktop_api.h"
#include "platform/file_picker.h"
#include "screens/platform_admin/compliance_dialogs.h"
#include "screens/platform_admin/medicines_dialogs.h"
#include "screens/platform_admin/platform_context.h"
#include "screens/platform_admin/platform_screen.h"
#include "service_session.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Matches a whole toast text; use toastedWith when just part of the sentence is known.
bool toasted(const QString& text) {
    return Toaster::recent().contains(text);
}
bool toastedWith(const QString& part) {
    for (const QString& t : Toaster::recent())
        if (t.contains(part))
            return true;
    return false;
}
// A missing field gives a marker instead of an empty string, so a comparison with an expected
// empty text cannot pass just because the field is not there.
QString lineText(QWidget* root, const QString& name) {
    auto* e = root->findChild<QLineEdit*>(name);
    return e ? e->text() : QStringLiteral("<missing>");
}
// Finds a dialog by its exact window title, for windows the tests do not look up by object name.
// Hidden dialogs are skipped, which lets a closed one that still exists go unnoticed; with several
// matches the last one is returned.
QDialog* titled(const QString& title) {
    QDialog* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->windowTitle() == title)
            found = d;
    return found;
}
// Hidden labels are left out, so the dialog must be on screen before its labels are counted.
int labelsNamed(QWidget* root, const QString& name) {
    int n = 0;
    for (auto* l : root->findChildren<QLabel*>(name))
        n += l->isVisible() ? 1 : 0;
    return n;
}
} // namespace

// Qt Test runs the slots in the order they are declared, and the tests share one service session
// with its stored data. The import test depends on that: it expects the medicine AMX-1 left behind
// by the test that creates it. Keep the order when adding or moving slots.
class TestComplianceDialogs : public QObject {
    Q_OBJECT
    ServiceSession _s;
    // The result of the super admin sign-in, passed to direct requests and to the api objects the
    // screens use. Empty means the sign-in failed, which stops the run in initTestCase.
    QString _super;
    QTemporaryDir _files;
    std::unique_ptr<KitSandbox> _sandbox;

    // The file is closed when f goes out of scope, so the bytes are on disk by the time a caller
    // hands the path to the picker. An existing file of that name is overwritten.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = _files.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
        return path;
    }
    // Asks the service directly instead of reading the screen, so a check shows what was stored
    // and not what is displayed. An unknown code gives a JSON null, which the is_null() checks
    // rely on.
    Json medicine(const QString& code) {
        const Json list = _s.request("GET", "/api/network/pharmacy/medicines", nullptr, _super);
        for (const Json& m : PlatformMore::rowsOf(list))
            if (js(m, "medicineCode") == code)
                return m;
        return nullptr;
    }
    // Row widgets are named by position, so the code is first looked up among the rows shown: a
    // medicine at index 2 has its buttons in "rowActions2". Call it afresh after a save, since a
    // reload can move rows or replace their widgets. Null means the row is not there yet, which
    // lets QTRY_VERIFY poll on it.
    QWidget* rowOf(PlatformScreen& screen, const QString& code) {
        const JsonList rows = screen.shown();
        for (int i = 0; i < rows.size(); ++i)
            if (js(rows[i], "medicineCode") == code)
                return screen.findChild<QWidget*>(QStringLiteral("rowActions%1").arg(i));
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase() {
        // Set before the service is started; signing in then needs the running session, so these
        // steps cannot be swapped.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _super = _s.signIn(QStringLiteral("PLATFORM_SUPER_ADMIN"));
        QVERIFY2(!_super.isEmpty(), qPrintable(_s.error()));
        _sandbox = std::make_unique<KitSandbox>(30);
    }
    // Qt Test calls this before each test function and each data row. Without it, a toast such as
    // "Medicine saved." from an earlier test would satisfy a later wait at once, and an unused
    // picker answer could be taken by the wrong import.
    void init() {
        Toaster::recent().clear();
        FilePicker::instance().clearAnswers();
    }

    void savable_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("generic");
        QTest::addColumn<QString>("classification");
        QTest::addColumn<bool>("ok");
        QTest::newRow("all") << "A1"
                             << "Amoxicillin"
                             << "OTC" << true;
        // An empty classification blocks saving even when both names are filled in.
        QTest::newRow("no classification") << "A1"
                                           << "Amoxicillin"
                                           << "" << false;
        QTest::newRow("blank code") << "  "
                                    << "Amoxicillin"
                                    << "OTC" << false;
        QTest::newRow("blank generic") << "A1"
                                       << " "
                                       << "CONTROLLED" << false;
        // Any classification that is not empty passes, listed or not, so that a record holding an
        // older value can still be edited and saved.
        QTest::newRow("kept unknown classification") << "A1"
                                                     << "Amoxicillin"
                                                     << "LEGACY" << true;
    }
    void savable() {
        QFETCH(QString, code);
        QFETCH(QString, generic);
        QFETCH(QString, classification);
        QFETCH(bool, ok);
        QCOMPARE(PlatformMore::medicineSavable(code, generic, classification), ok);
    }

    void bodyTrimsAndSendsABlankBrandEmpty() {
        // The blank brand and the empty optional fields stay in the body as empty strings instead
        // of being dropped. That is what allows an edit to clear a stored brand.
        const Json b =
            PlatformMore::medicineBody(" A1 ", " Amoxicillin ", "   ", "", " tab ", "", "OTC");
        QCOMPARE(b, Json::parse("{\"medicineCode\":\"A1\",\"genericName\":\"Amoxicillin\","
                                "\"brandName\":\"\",\"strength\":\"\",\"formulation\":\"tab\","
                                "\"packSize\":\"\",\"classification\":\"OTC\"}"));
        QCOMPARE(PlatformMore::medicineBody("A", "B", " Amoxil ", "", "", "", "OTC")["brandName"],
                 Json("Amoxil"));
    }

    void previewTexts() {
        Json errors = Json::array();
        // Row numbers run one ahead of the medicine numbers, so M1 sits in row 2 and M120 in row
        // 121.
        for (int i = 1; i <= 120; ++i)
            errors.push_back({{"row", i + 1},
                              {"code", (QStringLiteral("M") + QString::number(i)).toStdString()},
                              {"message", "bad"}});
        // The first error loses its code and message to show that missing parts are left empty
        // while the separators remain.
        errors[0] = {{"row", 2}};
        const Json reply = {{"rows", 122},  {"accepted", 2},   {"created", 1},
                            {"updated", 1}, {"rejected", 120}, {"errors", errors}};
        const QStringList lines = PlatformMore::importErrorLines(reply);
        // The reply holds 120 errors but the list is cut at 50 lines. The summary still reports
        // the full 120, taken from the counts.
        QCOMPARE(lines.size(), 50);
        QCOMPARE(lines[0], QStringLiteral("Row 2 \u00B7 : "));
        QCOMPARE(lines[1], QStringLiteral("Row 3 \u00B7 M2: bad"));
        QCOMPARE(
            PlatformMore::importSummary(reply),
            QStringLiteral("122 rows: 1 new, 1 updated, 120 with errors. Nothing is saved yet."));
        QCOMPARE(PlatformMore::importSaveLabel(reply), QStringLiteral("Save 2 valid rows"));
        // A reply without counts reads as zero, so the label never shows a gap.
        QCOMPARE(PlatformMore::importSaveLabel(Json::object()),
                 QStringLiteral("Save 0 valid rows"));
        QVERIFY(PlatformMore::importErrorLines(Json::object()).isEmpty());
    }

    void importBodyKeepsTheBytesAndDropsQuotesFromTheName() {
        // The length is given because the data holds a zero byte, at which a plain C string would
        // end. It is 13 characters of text, 2 for the line end, then the bytes 00 and FF: 17.
        const QByteArray bytes("medicine_code\r\n\x00\xFF", 17);
        // A quote inside the file name would end the quoted filename parameter of the part header
        // early, so the builder removes it.
        const MultipartBody body = PlatformMore::importBody({"my \"best\".csv", bytes});
        // The boundary is read back from the body, so the expected bytes hold whatever value was
        // generated.
        const QByteArray b = "--" + body.boundary;
        QCOMPARE(
            body.bytes,
            b +
                "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"my best.csv\"\r\n"
                "Content-Type: application/octet-stream\r\n\r\n" +
                bytes + "\r\n" + b + "--\r\n");
    }

    void newMedicineSavedAndARefusalKeepsTheDialog() {
        // Declared before the screen, so it is destroyed after it; the screen is built on this
        // api.
        auto api = _s.api(_super);
        PlatformScreen screen(*api, 110, QStringLiteral("PLATFORM_SUPER_ADMIN"));
        screen.resize(1280, 720);
        screen.show();
        screen.chooseTab(1); // Medicines
        QTRY_VERIFY(!screen.loading);
        TRY_CLICK(&screen, "newMedicine");
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog("medicineDialog")));
        QVERIFY(typeInto(d, "medicineCode", " AMX-1 "));
        QVERIFY(typeInto(d, "genericName", "Amoxicillin"));
        QVERIFY(typeInto(d, "brandName", "  "));
        QVERIFY(typeInto(d, "strength", "500 mg"));
        // Code and generic name are filled in by now, so the missing classification alone keeps
        // the button disabled.
        QTRY_VERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        QVERIFY(choose(d, "classification", "PRESCRIPTION_ONLY"));
        QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
        // Returning to the empty choice has to disable saving again: the rule is applied on each
        // change, not just the first time.
        QVERIFY(choose(d, "classification", ""));
        QTRY_VERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        QVERIFY(choose(d, "classification", "PRESCRIPTION_ONLY"));
        TRY_CLICK(d, "dialogOk");
        QTRY_VERIFY(toasted("Medicine saved."));
        QTRY_VERIFY(!visibleDialog("medicineDialog"));
        // The table reloads after the save, so the row is waited for. The direct reads that follow
        // can be plain comparisons because the success toast has already been seen.
        QTRY_VERIFY(rowOf(screen, "AMX-1"));
        const Json stored = medicine("AMX-1");
        QCOMPARE(js(stored, "genericName"), QStringLiteral("Amoxicillin"));
        QCOMPARE(js(stored, "strength"), QStringLiteral("500 mg"));
        QCOMPARE(js(stored, "brandName"), QString());

        // The same code again: refused, the dialog stays with what was typed.
        Toaster::recent().clear();
        TRY_CLICK(&screen, "newMedicine");
        QTRY_VERIFY((d = visibleDialog("medicineDialog")));
        QVERIFY(typeInto(d, "medicineCode", "AMX-1"));
        QVERIFY(typeInto(d, "genericName", "Other"));
        QVERIFY(choose(d, "classification", "OTC"));
        TRY_CLICK(d, "dialogOk");
        // The service's refusal is shown inside the dialog, and no success toast may appear
        // alongside it.
        QTRY_VERIFY(showsText(d, QStringLiteral("Error: A medicine with the code AMX-1 already "
                                                "exists.")));
        QVERIFY(visibleDialog("medicineDialog"));
        QCOMPARE(lineText(d, "genericName"), QStringLiteral("Other"));
        QVERIFY(!toasted("Medicine saved."));
        // The refused save must not have overwritten the first record, whose generic name differs
        // from the one typed here.
        QCOMPARE(js(medicine("AMX-1"), "genericName"), QStringLiteral("Amoxicillin"));
        TRY_CLICK(d, "dialogCancel");
        QTRY_VERIFY(!visibleDialog("medicineDialog"));

        // Edit from the row: filled from the record, sent as a change.
        TRY_CLICK(rowOf(screen, "AMX-1"), "editMedicine");
        QTRY_VERIFY((d = visibleDialog("medicineDialog")));
        QCOMPARE(lineText(d, "medicineCode"), QStringLiteral("AMX-1"));
        QCOMPARE(lineText(d, "strength"), QStringLiteral("500 mg"));
        // The combo box is checked by its data, the value that gets stored, not by the label the
        // user sees.
        QCOMPARE(d->findChild<QComboBox*>("classification")->currentData().toString(),
                 QStringLiteral("PRESCRIPTION_ONLY"));
        QVERIFY(typeInto(d, "strength", "250 mg"));
        QVERIFY(typeInto(d, "brandName", "Amoxil"));
        TRY_CLICK(d, "dialogOk");
        // The toasts were cleared before the refused attempt, which added no success toast, so
        // this one can come only from the edit.
        QTRY_VERIFY(toasted("Medicine saved."));
        QCOMPARE(js(medicine("AMX-1"), "strength"), QStringLiteral("250 mg"));
        QCOMPARE(js(medicine("AMX-1"), "brandName"), QStringLiteral("Amoxil"));

        // Emptying the brand on edit clears it.
        Toaster::recent().clear();
        TRY_CLICK(rowOf(screen, "AMX-1"), "editMedicine");
        QTRY_VERIFY((d = visibleDialog("medicineDialog")));
        QCOMPARE(lineText(d, "brandName"), QStringLiteral("Amoxil"));
        QVERIFY(typeInto(d, "brandName", "  "));
        TRY_CLICK(d, "dialogOk");
        QTRY_VERIFY(toasted("Medicine saved."));
        // The dialog sends an empty brand and the service then leaves the key out of the record,
        // so the check is for absence and not for an empty text. The strength on the next line
        // shows that the other fields survive.
        QVERIFY(!medicine("AMX-1").contains("brandName"));
        QCOMPARE(js(medicine("AMX-1"), "strength"), QStringLiteral("250 mg"));
    }

    void unknownStoredClassificationShowsEmptyAndIsKept() {
        auto api = _s.api(_super);
        PlatformScreen screen(*api, 110, QStringLiteral("PLATFORM_SUPER_ADMIN"));
        screen.show();
        PlatformContext ctx{*api,
                            screen,
                            &screen,
                            110,
                            QStringLiteral("PLATFORM_SUPER_ADMIN"),
                            QStringLiteral("Medicines"),
                            Json::object(),
                            {}};
        // The dialog is opened directly with a made-up record, so the service never has to hold a
        // medicine with this classification. It is cancelled below, so nothing is saved.
        PlatformMore::medicineDialog(ctx, Json{{"id", "x"},
                                               {"medicineCode", "A"},
                                               {"genericName", "B"},
                                               {"classification", "LEGACY"}});
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog("medicineDialog")));
        // Index -1 means that no entry is selected. Saving stays enabled because the stored value,
        // not the empty selection, is what the rule checks; falling back to the first entry would
        // silently change the record.
        QCOMPARE(d->findChild<QComboBox*>("classification")->currentIndex(), -1);
        QVERIFY(buttonNamed(d, "dialogOk")->isEnabled());
        TRY_CLICK(d, "dialogCancel");
        // Wait for the dialog to go before the function returns, since the screen and api it was
        // opened with are locals.
        QTRY_VERIFY(!visibleDialog("medicineDialog"));
    }

    void importPreviewedThenSaved() {
        auto api = _s.api(_super);
        PlatformScreen screen(*api, 110, QStringLiteral("PLATFORM_SUPER_ADMIN"));
        screen.resize(1280, 720);
        screen.show();
        screen.chooseTab(1); // Medicines
        QTRY_VERIFY(!screen.loading);
        // The rows add up to the preview's figures: IMP-1 is new, AMX-1 already exists from the
        // earlier test and counts as updated, and the 120 BAD rows have no classification and are
        // rejected, 122 in total.
        QByteArray csv = "medicine_code,generic_name,brand_name,strength,formulation,pack_size,"
                         "classification\n";
        csv += "IMP-1,Paracetamol,,500 mg,tablet,20,OTC\n";
        csv += "AMX-1,Amoxicillin,,125 mg,syrup,1,PRESCRIPTION_ONLY\n";
        for (int i = 0; i < 120; ++i)
            csv += "BAD-" + QByteArray::number(i) + ",Thing,,,,,\n";
        // The answer has to be queued before the click, because the click is what asks the picker
        // for a file.
        FilePicker::instance().setNextAnswer(writeFile("catalogue.csv", csv));
        TRY_CLICK(&screen, "importCatalogue");
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog("importPreview")));
        QCOMPARE(FilePicker::instance().lastCaption,
                 QStringLiteral("Choose a catalogue file (spreadsheet or CSV)"));
        QVERIFY(showsText(d, "122 rows: 1 new, 1 updated, 120 with errors. Nothing is saved yet."));
        // The dialog shows the same limit of 50 lines for the 120 errors.
        QCOMPARE(labelsNamed(d, "importError"), 50);
        // At this point the file has been checked by the service but not stored, so the new
        // medicine must still be unknown to it.
        QVERIFY(medicine("IMP-1").is_null());
        QCOMPARE(buttonNamed(d, "dialogOk")->text(), QStringLiteral("Save 2 valid rows"));
        TRY_CLICK(d, "dialogOk");
        QTRY_VERIFY(toasted("Catalogue import saved."));
        QTRY_VERIFY(rowOf(screen, "IMP-1"));
        // Shows that the existing medicine was really updated, since the earlier test never gave
        // it a formulation.
        QCOMPARE(js(medicine("AMX-1"), "formulation"), QStringLiteral("syrup"));
        // Saving takes the valid rows and leaves out the rejected ones, so one bad row does not
        // block the rest.
        QVERIFY(medicine("BAD-0").is_null());
    }

    void importRefusalsAndCancels() {
        auto api = _s.api(_super);
        PlatformScreen screen(*api, 110, QStringLiteral("PLATFORM_SUPER_ADMIN"));
        screen.show();
        screen.chooseTab(1); // Medicines
        QTRY_VERIFY(!screen.loading);
        // Cancelled: nothing at all.
        FilePicker::instance().setNextAnswer(std::nullopt);
        TRY_CLICK(&screen, "importCatalogue");
        // Nothing should happen here, and that cannot be polled for. The short wait gives a stray
        // toast the chance to appear before the check.
        QTest::qWait(100);
        QVERIFY(Toaster::recent().isEmpty());
        QTRY_VERIFY(!visibleDialog("importPreview"));
        // Unreadable.
        FilePicker::instance().setNextAnswer(_files.filePath("missing/none.csv"));
        // The folder does not exist, so the file cannot be opened and the failure is reported
        // before any preview.
        TRY_CLICK(&screen, "importCatalogue");
        QTRY_VERIFY(toasted("Could not read that file."));
        // A file the service does not read: its sentence, no preview.
        FilePicker::instance().setNextAnswer(writeFile("old.xls", "not really"));
        TRY_CLICK(&screen, "importCatalogue");
        // Only a fragment of the service's sentence is matched, so the rest of its wording may
        // change.
        QTRY_VERIFY(toastedWith("(.xls) are not read"));
        QTRY_VERIFY(!visibleDialog("importPreview"));
        // Nothing valid: the save stays disabled.
        FilePicker::instance().setNextAnswer(
            writeFile("none.csv", "medicine_code,generic_name,classification\nX,Y,MAYBE\n"));
        TRY_CLICK(&screen, "importCatalogue");
        QDialog* d = nullptr;
        // Unlike the .xls file, this one can be read, so the preview opens even though its single
        // row has an unknown classification and is rejected.
        QTRY_VERIFY((d = visibleDialog("importPreview")));
        QCOMPARE(buttonNamed(d, "dialogOk")->text(), QStringLiteral("Save 0 valid rows"));
        QVERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        TRY_CLICK(d, "dialogCancel");
        QTRY_VERIFY(!visibleDialog("importPreview"));
        QVERIFY(medicine("X").is_null());
    }
    void documentRules() {
        // The code is trimmed and put in upper case, the title just trimmed. The three flags are,
        // in order, acknowledgement, acceptance and public visibility; swapping two would still
        // compile, so the mixed values here guard the order.
        QCOMPARE(PlatformMore::newDocumentBody(" staff_policy ", " Staff policy ", "SOP", "STAFF",
                                               true, false, true),
                 Json::parse("{\"code\":\"STAFF_POLICY\",\"title\":\"Staff policy\","
                             "\"documentClass\":\"SOP\",\"audiences\":[\"STAFF\"],"
                             "\"requiresAcknowledgement\":true,\"requiresAcceptance\":false,"
                             "\"publiclyVisible\":true}"));
        const Json doc = Json::parse(
            "{\"code\":\"P1\",\"documentClass\":\"CONTROLLED_POLICY\",\"jurisdiction\":\"KE\","
            "\"status\":\"ACTIVE\",\"versions\":[]}");
        // "Not published" comes from the missing published entry, not from the status: this
        // document is ACTIVE and still has no published version.
        QCOMPARE(PlatformMore::documentSubtitle(doc),
                 QStringLiteral("P1 \u00B7 Controlled policy \u00B7 KE \u00B7 Not published"));
        Json published = doc;
        published["published"] = {{"versionLabel", "1.0"}};
        QVERIFY(PlatformMore::documentSubtitle(published).endsWith("Published v1.0"));
        QVERIFY(PlatformMore::versionLine(
                    Json::parse("{\"versionLabel\":\"2\",\"status\":\"IN_REVIEW\","
                                "\"changeClassification\":\"MATERIAL\"}")) ==
                QStringLiteral("v2 \u00B7 In review \u00B7 Material"));
    }

    void startAndEnforcementRules_data() {
        QTest::addColumn<QString>("doc");
        QTest::addColumn<QString>("start");
        QTest::addColumn<bool>("enforcement");
        // A start label needs an ACTIVE document without an open version. The number of versions
        // then picks the wording: none gives a first draft, one or more a new version.
        QTest::newRow("new") << "{\"status\":\"ACTIVE\",\"versions\":[]}"
                             << "Create first draft" << false;
        QTest::newRow("one version") << "{\"status\":\"ACTIVE\",\"versions\":[{}]}"
                                     << "Create new version" << false;
        // A version still in progress blocks starting another, although the document is active and
        // has a history.
        QTest::newRow("open version")
            << "{\"status\":\"ACTIVE\",\"openVersion\":{\"id\":1},\"versions\":[{}]}"
            << "" << false;
        QTest::newRow("not active") << "{\"status\":\"RETIRED\",\"versions\":[]}"
                                    << "" << false;
        // From here on the rows have no status, so they expect no start label and test the
        // enforcement rule alone. It needs both a published version and at least one of the two
        // requirement flags; this row has the flag but null for published.
        QTest::newRow("unpublished, acceptance")
            << "{\"requiresAcceptance\":true,\"published\":null}"
            << "" << false;
        QTest::newRow("published, no flags") << "{\"published\":{}}"
                                             << "" << false;
        // An empty published object is enough to count as published.
        QTest::newRow("published, acknowledgement")
            << "{\"published\":{},\"requiresAcknowledgement\":true}"
            << "" << true;
    }
    void startAndEnforcementRules() {
        QFETCH(QString, doc);
        QFETCH(QString, start);
        QFETCH(bool, enforcement);
        const Json d = Json::parse(doc.toStdString());
        QCOMPARE(PlatformMore::startVersionLabel(d), start);
        QCOMPARE(PlatformMore::showsEnforcement(d), enforcement);
    }

    void assignmentRules() {
        QCOMPARE(
            PlatformMore::personLabel(Json::parse("{\"full_name\":\"Ann\",\"email\":\"a@x\"}")),
            QStringLiteral("Ann (a@x)"));
        // Without a name the label keeps its leading space; the two parts are simply put together.
        QCOMPARE(PlatformMore::personLabel(Json::parse("{\"email\":\"a@x\"}")),
                 QStringLiteral(" (a@x)"));
        // The due text is trimmed and passed on as typed, without being read as a date.
        QCOMPARE(PlatformMore::assignmentBody("ROLE", "DOCTOR", " next week "),
                 Json::parse("{\"targets\":[{\"type\":\"ROLE\",\"id\":\"DOCTOR\"}],"
                             "\"dueAt\":\"next week\"}"));
        // A blank due date leaves the key out altogether, unlike the blank brand of a medicine,
        // which is sent as an empty string.
        QVERIFY(!PlatformMore::assignmentBody("USER", "7", "  ").contains("dueAt"));
    }

    // Follows one document through its life: created, drafted, submitted, approved by override,
    // published by waiver, then a second draft discarded. Each stage depends on the one before, so
    // a failure early on ends the test. What was stored is read back from the service near the
    // end.
    void documentCreatedOpenedAndDrafted() {
        auto api = _s.api(_super);
        PlatformScreen screen(*api, 111, QStringLiteral("PLATFORM_SUPER_ADMIN"));
        screen.resize(1280, 720);
        screen.show();
        screen.chooseTab(4); // Documents
        QTRY_VERIFY(!screen.loading);
        TRY_CLICK(&screen, "newDocument");
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog("newDocument")));
        QVERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        QVERIFY(typeInto(d, "documentCode", " staff_policy "));
        QVERIFY(typeInto(d, "documentTitle", " Staff policy "));
        QVERIFY(choose(d, "documentClass", "SOP"));
        d->findChild<QCheckBox*>("requiresAcceptance")->setChecked(true);
        TRY_CLICK(d, "dialogOk");
        QTRY_VERIFY(toasted("Document created"));
        QDialog* w = nullptr;
        // The new document opens by itself after creation; nothing is clicked in the table.
        QTRY_VERIFY((w = visibleDialog("workbench")));
        QTRY_VERIFY(showsText(w, "Staff policy"));
        QVERIFY(showsText(w, "No versions yet."));
        // Assignment and enforcement are for published documents, so both must be absent here and
        // are waited for again after publishing.
        QVERIFY(!buttonNamed(w, "assign"));
        QVERIFY(!w->findChild<QComboBox*>("enforcement"));
        QCOMPARE(buttonNamed(w, "startVersion")->text(), QStringLiteral("Create first draft"));
        // click() acts like a user's press and emits clicked(), which setChecked() does not. The
        // setting is saved at once, without an OK button, and it is what makes the plain publish
        // fail further down.
        w->findChild<QCheckBox*>("legalReviewRequired")->click();
        QTRY_VERIFY(toasted("Setting updated."));
        TRY_CLICK(w, "startVersion");
        // The new draft opens in the editor.
        QDialog* e = nullptr;
        // The editor is found by its title, and the comparison with w makes sure that it is a
        // second window and not the workbench.
        QTRY_VERIFY((e = titled("Version")) && e != w);
        QTRY_VERIFY(buttonNamed(e, "addSection"));
        // Saving is tied to unsaved changes: disabled on a fresh draft, enabled by the edits below
        // and disabled again once they are stored.
        QTRY_VERIFY(!buttonNamed(e, "saveDraft")->isEnabled());
        TRY_CLICK(e, "addSection");
        QTRY_VERIFY(e->findChild<QWidget*>("heading0"));
        QVERIFY(typeInto(e, "heading0", "Scope"));
        // Three line feeds in a row must still give two paragraphs with no empty one between them;
        // the stored sections are compared at the end.
        QVERIFY(typeInto(e, "text0", "First.\n\n\nSecond."));
        QVERIFY(typeInto(e, "versionLabel", "1.0"));
        TRY_CLICK(e, "saveDraft");
        QTRY_VERIFY(toasted("Draft saved."));
        QTRY_VERIFY(!buttonNamed(e, "saveDraft")->isEnabled());
        TRY_CLICK(e, "submit");
        QTRY_VERIFY(showsText(e, "Submitted for review."));
        // The preparer's own approval is refused; the override box offers the audited path.
        TRY_CLICK(e, "approve");
        // The same account wrote and submitted the draft, so the ordinary approval is turned down
        // and the box appears in response.
        QTRY_VERIFY(e->findChild<QWidget*>("overrideBox"));
        QTRY_VERIFY(!buttonNamed(e, "approveWithOverride")->isEnabled());
        // 33 characters, above the minimum of 20 that the override rule asks for.
        QVERIFY(typeInto(e, "overrideReason", "Only one operator on duty tonight"));
        QTRY_VERIFY(buttonNamed(e, "approveWithOverride")->isEnabled());
        TRY_CLICK(e, "approveWithOverride");
        QTRY_VERIFY(showsText(e, "Approved with audited override."));
        QVERIFY(!e->findChild<QWidget*>("overrideBox"));
        // Publishing without the counsel's review is refused; the waiver publishes, audited.
        TRY_CLICK(e, "publish");
        QTRY_VERIFY(e->findChild<QWidget*>("waiverBox"));
        QVERIFY(typeInto(e, "waiverReason", "Regulator deadline falls on Monday"));
        QVERIFY(typeInto(e, "waiverReference", "REF"));
        // The reason is long enough, so the reference alone holds the button back: "REF" has 3
        // characters where 6 are needed, and "REF-2026" has 8.
        QTRY_VERIFY(!buttonNamed(e, "publishWithWaiver")->isEnabled());
        QVERIFY(typeInto(e, "waiverReference", "REF-2026"));
        QTRY_VERIFY(buttonNamed(e, "publishWithWaiver")->isEnabled());
        TRY_CLICK(e, "publishWithWaiver");
        QTRY_VERIFY(showsText(e, "Published without recorded legal review (audited)."));
        TRY_CLICK(e, "dialogClose");
        // Back in the document: published, so assignment and enforcement show.
        QTRY_VERIFY(buttonNamed(w, "assign"));
        QTRY_VERIFY(w->findChild<QComboBox*>("enforcement"));
        QTRY_COMPARE(w->findChildren<QLabel*>("versionLine").size(), 1);
        // A second draft discarded: the editor closes and the history is as before.
        QTRY_COMPARE(buttonNamed(w, "startVersion")->text(), QStringLiteral("Create new version"));
        TRY_CLICK(w, "startVersion");
        QTRY_VERIFY((e = titled("Version")));
        TRY_CLICK(e, "discard");
        QDialog* sure = nullptr;
        // Discarding asks for confirmation in a dialog of its own; the draft is removed after that
        // is accepted.
        QTRY_VERIFY((sure = visibleDialog("discardDialog")));
        TRY_CLICK(sure, "dialogOk");
        QTRY_VERIFY(toasted("Discarded."));
        QTRY_VERIFY(!titled("Version"));
        // Back to one line, the published version, which shows that the discarded draft left no
        // entry behind.
        QTRY_COMPARE(w->findChildren<QLabel*>("versionLine").size(), 1);
        QTRY_VERIFY(buttonNamed(w, "startVersion"));
        const Json list = _s.request("GET", "/api/compliance/documents", nullptr, _super);
        QString id;
        // The document's id was never shown to the test, so it is looked up by code, in the
        // upper-case form the dialog sends.
        for (const Json& doc : PlatformMore::rowsOf(list))
            if (js(doc, "code") == QStringLiteral("STAFF_POLICY"))
                id = js(doc, "id");
        QVERIFY(!id.isEmpty());
        const Json stored =
            _s.request("GET", QStringLiteral("/api/compliance/documents/") + id, nullptr, _super);
        // This flag was set in the workbench after creation, while the two below came from the
        // creation form, so both ways of saving are covered.
        QCOMPARE(stored["legalReviewRequired"], Json(true));
        QCOMPARE(stored["documentClass"], Json("SOP"));
        QCOMPARE(stored["requiresAcceptance"], Json(true));
        // The id may arrive as text or as a number. Text is taken as it is, because dump() would
        // put quotes around it and spoil the path; a number such as 7 is dumped to "7".
        const Json version =
            _s.request("GET",
                       QStringLiteral("/api/compliance/versions/") +
                           QString::fromStdString(stored["published"]["id"].is_string()
                                                      ? stored["published"]["id"].get<std::string>()
                                                      : stored["published"]["id"].dump()),
                       nullptr, _super);
        QCOMPARE(version["sections"], Json::parse("[{\"heading\":\"Scope\",\"paragraphs\":"
                                                  "[\"First.\",\"Second.\"]}]"));
        TRY_CLICK(w, "dialogClose");
        QTRY_VERIFY(!visibleDialog("workbench"));

        // The same code again: refused with the service's sentence, the form kept.
        TRY_CLICK(&screen, "newDocument");
        QTRY_VERIFY((d = visibleDialog("newDocument")));
        QVERIFY(typeInto(d, "documentCode", "STAFF_POLICY"));
        QVERIFY(typeInto(d, "documentTitle", "Another"));
        TRY_CLICK(d, "dialogOk");
        // The error must also be visible, since a label that exists but is hidden would tell the
        // user nothing.
        QTRY_VERIFY(d->findChild<QWidget*>("dialogError") &&
                    d->findChild<QWidget*>("dialogError")->isVisible());
        QVERIFY(visibleDialog("newDocument"));
        QCOMPARE(lineText(d, "documentTitle"), QStringLiteral("Another"));
        TRY_CLICK(d, "dialogCancel");
    }
    // Paragraphs are split at runs of two or more line feeds that directly follow one another, and
    // a longer run still counts as one break.
    void paragraphs_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("paragraphs");
        QTest::newRow("blank line") << "a\n\nb" << QStringList{"a", "b"};
        QTest::newRow("three and four feeds") << "a\n\n\nb\n\n\n\nc" << QStringList{"a", "b", "c"};
        // The blank between the feeds breaks the run, so the text stays in one piece; the carriage
        // return in the next row has the same effect.
        QTest::newRow("blanks-only line stays one") << "a\n \nb" << QStringList{"a\n \nb"};
        QTest::newRow("CR LF pairs stay one") << "a\r\n\r\nb" << QStringList{"a\r\n\r\nb"};
        // Blank text gives an empty list and not a list with one empty paragraph.
        QTest::newRow("empty") << "  " << QStringList{};
    }
    void paragraphs() {
        QFETCH(QString, text);
        QFETCH(QStringList, paragraphs);
        QCOMPARE(PlatformMore::paragraphsOf(text), paragraphs);
    }

    void classificationFlagsAndSteps() {
        using F = std::array<bool, 3>;
        // The flags stand for contractual, safety-critical and consent changes, in that order, and
        // at most one is set in these cases. The brackets around F{...} are needed because the
        // macro would otherwise take the commas inside the braces as separating its own arguments.
        QCOMPARE(PlatformMore::renewalFlags("EDITORIAL"), (F{false, false, false}));
        QCOMPARE(PlatformMore::renewalFlags("MATERIAL_CONTRACTUAL"), (F{true, false, false}));
        QCOMPARE(PlatformMore::renewalFlags("SAFETY_CRITICAL"), (F{false, true, false}));
        QCOMPARE(PlatformMore::renewalFlags("MATERIAL_CONSENT"), (F{false, false, true}));
        // Being a MATERIAL class is not enough to set a flag; the privacy one sets none.
        QCOMPARE(PlatformMore::renewalFlags("MATERIAL_PRIVACY"), (F{false, false, false}));
        // The buttons follow the version's path from draft through review and approval to
        // publishing. Review and approval both offer a way back, and a retired version offers
        // nothing more.
        QCOMPARE(PlatformMore::versionActions("DRAFT"),
                 (QStringList{"saveDraft", "submit", "discard"}));
        QCOMPARE(PlatformMore::versionActions("IN_REVIEW"), (QStringList{"return", "approve"}));
        QCOMPARE(PlatformMore::versionActions("APPROVED"), (QStringList{"return", "publish"}));
        QCOMPARE(PlatformMore::versionActions("SUPERSEDED"), QStringList{"retire"});
        QVERIFY(PlatformMore::versionActions("RETIRED").isEmpty());
    }

    void auditedBoxes() {
        const QString own = "Approval needs a different authorised person.";
        const QString waiver = "Only a separately authorised waiver is permitted.";
        // The override box is chosen by the wording of the refusal, since the text is all the
        // function receives. Rewording the service's sentence can therefore hide the box.
        QVERIFY(PlatformMore::showsOverrideBox(own));
        QVERIFY(!PlatformMore::showsOverrideBox(waiver));
        QVERIFY(PlatformMore::showsWaiverBox(waiver, "APPROVED"));
        // The waiver also depends on the status: the same sentence on a version still in review
        // does not open the box.
        QVERIFY(!PlatformMore::showsWaiverBox(waiver, "IN_REVIEW"));
        // 22 characters with the blanks but 19 once trimmed, one short of the 20 required.
        QVERIFY(!PlatformMore::overrideOk(QString(19, 'x') + "   "));
        QVERIFY(PlatformMore::overrideOk(QString(20, 'x')));
        // The reference is trimmed as well: 5 characters remain and 6 are needed. The last case
        // below has a good reference and a reason one character short, so both parts must hold.
        QVERIFY(!PlatformMore::waiverOk(QString(20, 'x'), " 12345 "));
        QVERIFY(PlatformMore::waiverOk(QString(20, 'x'), "123456"));
        QVERIFY(!PlatformMore::waiverOk(QString(19, 'x'), "123456"));
    }
};

QTEST_MAIN(TestComplianceDialogs)
#include "test_compliance_dialogs.moc"
