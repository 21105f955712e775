// My agreements: the stage, list, file name, acceptance time and printable copy rules as
// tables; offscreen against the real service behind the online session, a doctor reads a
// document assigned to the role, accepts it, views the accepted copy (and sees when the stored
// wording no longer matches), and prints it into Downloads through the opener.
#include "api/desktop_api.h"
#include "platform/downloads.h"
#include "platform/opener.h"
#include "screens/account/my_agreements.h"
#include "service_session.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Gives a null string when the key is absent or holds something other than text. A refused request
// therefore ends up as an empty id or token, which the isEmpty() checks in initTestCase catch.
QString str(const Json& v, const char* key) {
    return v.contains(key) && v[key].is_string() ? QString::fromStdString(v[key].get<std::string>())
                                                 : QString();
}
// Matches part of a label's text, and only on QLabel, so text on a button is not found.
// isVisibleTo(root) asks whether the label would show if root were shown, so labels on hidden
// panels are left out.
bool showsLabel(QWidget* root, const QString& part) {
    for (auto* l : root->findChildren<QLabel*>())
        if (l->isVisibleTo(root) && l->text().contains(part))
            return true;
    return false;
}
} // namespace

// Qt Test runs initTestCase before the other slots, wherever it is declared, and calls each slot
// once per row of the slot named the same with _data added. The tables use pure functions; only
// readAcceptAndPrint needs the records that initTestCase makes.
class TestMyAgreements : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // Sign-in tokens. There are two administrators because one prepares and publishes the version
    // while the other approves it.
    QString _super, _super2, _doctor;
    // Id of the published version, kept so that readAcceptAndPrint can change its stored wording
    // later.
    QString _version;
    const QString _password = QStringLiteral("Staff-Passw0rd!9");

private Q_SLOTS:
    void stages_data() {
        QTest::addColumn<QString>("assignment");
        QTest::addColumn<QString>("badge");
        // Viewed is true here as well, so this row shows that a completed status wins over the
        // viewed flag.
        QTest::newRow("accepted") << "{\"status\":\"COMPLETED\",\"stages\":{\"viewed\":true}}"
                                  << "Accepted";
        QTest::newRow("viewed") << "{\"status\":\"ASSIGNED\",\"stages\":{\"viewed\":true}}"
                                << "Viewed, not accepted";
        // Only a JSON true counts as viewed. The text "true" falls through to the same badge as an
        // empty object.
        QTest::newRow("viewed as text") << "{\"stages\":{\"viewed\":\"true\"}}"
                                        << "Assigned, not viewed";
        QTest::newRow("nothing") << "{}"
                                 << "Assigned, not viewed";
    }
    void stages() {
        QFETCH(QString, assignment);
        QFETCH(QString, badge);
        QCOMPARE(agreements::stageOf(Json::parse(assignment.toStdString())).text, badge);
    }

    void lists_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("count");
        // The bare 3 is not an object and is dropped, so three entries give a count of 2.
        QTest::newRow("data") << "{\"data\":[{\"id\":1},{\"id\":2},3]}" << 2;
        QTest::newRow("rows") << "{\"rows\":[{\"id\":1}]}" << 1;
        // A list under an unlisted key is still found, and the number in total is passed over.
        QTest::newRow("another key") << "{\"total\":1,\"assignments\":[{\"id\":1}]}" << 1;
        // A null data counts as absent and the search goes on to items. In the next row data holds
        // text, which ends the search: items is not used and the result is empty.
        QTest::newRow("data null, items") << "{\"data\":null,\"items\":[{\"id\":1}]}" << 1;
        QTest::newRow("data not a list") << "{\"data\":\"x\",\"items\":[{\"id\":1}]}" << 0;
        QTest::newRow("no list") << "{\"total\":0}" << 0;
    }
    void lists() {
        QFETCH(QString, reply);
        QFETCH(int, count);
        QCOMPARE(agreements::listOf(Json::parse(reply.toStdString())).size(), count);
    }

    void fileNames_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("name");
        // The code is lowercased and its space and slash become hyphens: "Ab C/1" gives "ab-c-1".
        // The label keeps its case: "R2 final" gives "R2-final".
        QTest::newRow("runs become one hyphen") << "Ab C/1"
                                                << "R2 final"
                                                << "accepted-ab-c-1-vR2-final.html";
        QTest::newRow("a point stays") << "CODE"
                                       << "2.1"
                                       << "accepted-code-v2.1.html";
        // Points survive in the label but not in the code. "../x" is one run of three characters
        // before the x, giving "-x", while "1/../2" loses only its slashes, giving "1-..-2". No
        // separator is left, so the name cannot lead into another folder.
        QTest::newRow("path characters") << "../x"
                                         << "1/../2"
                                         << "accepted--x-v1-..-2.html";
    }
    void fileNames() {
        QFETCH(QString, code);
        QFETCH(QString, label);
        QFETCH(QString, name);
        QCOMPARE(agreements::fileNameOf(Json(code.toStdString()), Json(label.toStdString())), name);
    }

    void acceptanceTimes_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("text");
        // The offset is taken off to reach GMT: 17:03:09 less three hours is 14:03:09.
        QTest::newRow("offset") << "2026-01-05T17:03:09+03:00"
                                << "Mon, 05 Jan 2026 14:03:09 GMT";
        QTest::newRow("utc") << "2026-12-27T00:00:01Z"
                             << "Sun, 27 Dec 2026 00:00:01 GMT";
        // Text that does not parse as a date is shown unchanged rather than as a blank.
        QTest::newRow("not a date") << "yesterday"
                                    << "yesterday";
    }
    void acceptanceTimes() {
        QFETCH(QString, value);
        QFETCH(QString, text);
        QCOMPARE(agreements::acceptedText(Json(value.toStdString())), text);
    }

    void printedCopy() {
        // This record leaves out the signatory's role and organisation and the hashMatchesVersion
        // flag, so the first half of the test covers the fallbacks for absent values.
        const Json copy = Json::parse(
            "{\"title\":\"Terms <&> \\\"use\\\"\",\"code\":\"T1\",\"versionLabel\":\"2\",\n"
            "            \"methodLabel\":\"Ticked\",\"acceptedAt\":\"2026-01-05T17:03:09+03:00\",\n"
            "            \"signatory\":{\"name\":\"Ann\"},\n"
            "            \"evidence\":{\"reference\":\"ACC-1\",\"contentHash\":\"ab\"},\n"
            "            \"sections\":[{\"heading\":\"H<1>\",\"paragraphs\":[\"a & b\"]}]}");
        const QString html = agreements::printHtml(copy);
        // Angle brackets and ampersands are escaped, while double quotes stay as they are because
        // the title is used as element text.
        QVERIFY(html.startsWith(
            "<!doctype html><meta charset=\"utf-8\"><title>Terms &lt;&amp;&gt; \"use\" v2 "
            "(accepted copy)</title><style>body{font:14px/1.5 Georgia,serif;"));
        // An absent hashMatchesVersion prints as NO, so a copy claims a match only when the record
        // says so. With no role or organisation the signatory is the bare name. The print script
        // comes last and waits 300 ms after the load event.
        QVERIFY(html.contains(
            "<h1>Terms &lt;&amp;&gt; \"use\"</h1><p>T1 \u00b7 version 2</p><div class=\"ev\">"
            "<strong>ACCEPTANCE RECORD</strong><br>Accepted: Mon, 05 Jan 2026 14:03:09 GMT"
            "<br>Signatory: Ann<br>Method: Ticked<br>Evidence reference: ACC-1<br>Content hash: "
            "ab<br>Version matches record: NO - contact support</div><h2>H&lt;1&gt;</h2><p>a "
            "&amp; b</p><script>window.addEventListener(\"load\",function(){setTimeout("
            "function(){window.print()},300)})</script>"));
        QVERIFY(html.endsWith("</script>"));
        // Assignment copies the whole JSON value, so the additions below leave the first record as
        // it was.
        Json full = copy;
        full["signatory"] = {{"name", "Ann"}, {"role", "DOCTOR"}, {"organisation", "Alder"}};
        full["evidence"]["hashMatchesVersion"] = true;
        const QString h2 = agreements::printHtml(full);
        QVERIFY(h2.contains("Signatory: Ann (Doctor), for Alder<br>"));
        QVERIFY(h2.contains("Version matches record: yes</div>"));
    }

    void initTestCase() {
        // Set before start(), because a process takes its environment at launch. The wording
        // change in readAcceptAndPrint goes through a path under /api/test/.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _super = _s.signIn("PLATFORM_SUPER_ADMIN", "super@platform.test");
        _super2 = _s.signIn("PLATFORM_SUPER_ADMIN", "super2@platform.test");
        _doctor = _s.signIn("DOCTOR", "agree.doc@clinic.test");
        QVERIFY2(!_super.isEmpty() && !_super2.isEmpty() && !_doctor.isEmpty(),
                 qPrintable(_s.error()));
        // A brace list made up of key and value pairs turns into a JSON object, so Json::array
        // states that the outer level is a list, here with one section. The angle brackets in the
        // paragraph are there to test raw text on screen against escaped text in print.
        const Json sections = Json::array(
            {{{"heading", "Conduct"}, {"paragraphs", {"Be kind <always>.", "Be on time."}}}});
        // The code mixes an underscore, capitals and a hyphen, and comes back in the printed
        // file's name as "ab-c-1".
        const QString doc = str(_s.request("POST", "/api/compliance/documents",
                                           {{"code", "AB_C-1"},
                                            {"title", "Staff code"},
                                            {"documentClass", "CONTROLLED_POLICY"},
                                            {"audiences", {"STAFF"}},
                                            {"requiresAcceptance", true}},
                                           _super),
                                "id");
        // The id is part of the paths built below, so an empty one must stop the setup here.
        QVERIFY(!doc.isEmpty());
        _version = str(_s.request("POST", "/api/compliance/documents/" + doc + "/versions",
                                  Json::object(), _super),
                       "id");
        const QString v = "/api/compliance/versions/" + _version;
        // The order matters: the wording and label are written first, then the version is
        // submitted, approved by the second administrator and published, and only then is the
        // document assigned.
        _s.request("PUT", v, {{"sections", sections}, {"versionLabel", "R2 final"}}, _super);
        _s.request("POST", v + "/submit", Json::object(), _super);
        _s.request("POST", v + "/approve", Json::object(), _super2);
        _s.request("POST", v + "/publish", Json::object(), _super);
        // The target is the role and not an account, so the doctor's one assignment shows that a
        // role assignment reaches its members.
        _s.request("POST", "/api/compliance/documents/" + doc + "/assignments",
                   {{"targets", {{{"type", "ROLE"}, {"id", "DOCTOR"}}}}}, _super);
        // Opens the doctor's online session ahead of the screen, so the test can wait for the
        // agreements body without filling in a password form.
        _s.request("POST", "/api/desktop/review/unlock", {{"password", _password.toStdString()}},
                   _doctor);
    }

    void readAcceptAndPrint() {
        QTemporaryDir folder;
        // Both folders point at the temporary directory, so the printed copy lands where the test
        // can read it and is removed with the directory.
        Downloads::setInstance(std::make_unique<FixedDownloads>(folder.path(), folder.path()));
        auto opener = std::make_unique<RecordingOpener>();
        // The plain pointer is taken before the move hands ownership to Opener. It stays usable as
        // long as this opener remains the installed one.
        RecordingOpener* opened = opener.get();
        Opener::setInstance(std::move(opener));
        auto api = _s.api(_doctor);
        MyAgreementsScreen screen(*api);
        screen.resize(1000, 700);
        screen.show();
        // The body appears only after the screen has built it, and assignments is empty until the
        // first reply. The checks run left to right, so neither is read too early.
        auto loaded = [&] {
            auto* b = dynamic_cast<AgreementsBody*>(screen.findChild<QWidget*>("AgreementsBody"));
            return b && b->assignments && b->assignments->size() == 1;
        };
        QTRY_VERIFY(loaded());
        auto* body = dynamic_cast<AgreementsBody*>(screen.findChild<QWidget*>("AgreementsBody"));
        const QString id = str(body->assignments->front(), "id");
        QTRY_VERIFY(showsLabel(body, "Assigned, not viewed"));
        QVERIFY(showsLabel(body, "Required"));
        // Before acceptance there is no accepted copy to view, so its button cannot be clicked.
        QTRY_VERIFY(!canClick(body, "copy-" + id));

        TRY_CLICK(body, "open-" + id);
        QTRY_VERIFY(body->findChild<QWidget*>("reading-panel"));
        // Record texts show as they are.
        QTRY_VERIFY(showsLabel(body, "Be kind <always>."));
        // Accept stays blocked until the confirm box is ticked, and the row's own open button is
        // blocked while the document is being read.
        QTRY_VERIFY(!canClick(body, "accept"));
        QTRY_VERIFY(!canClick(body, "open-" + id));
        body->findChild<QCheckBox*>("confirm")->setChecked(true);
        TRY_CLICK(body, "accept");
        // Acceptance shows in three places: the message, the row's badge, and the reading panel
        // being gone.
        QTRY_VERIFY(showsLabel(body, "Acceptance recorded."));
        QTRY_VERIFY(showsLabel(body, "Accepted"));
        QTRY_VERIFY(!body->findChild<QWidget*>("reading-panel"));

        TRY_CLICK(body, "copy-" + id);
        QTRY_VERIFY(body->findChild<QLabel*>("evidence"));
        QVERIFY(
            body->findChild<QLabel*>("evidence")->text().endsWith("matches the stored version"));
        TRY_CLICK(body, "print");
        const QString path = folder.filePath("accepted-ab-c-1-vR2-final.html");
        // Comparing with a list of one path also proves that the opener was called just once.
        QTRY_COMPARE(opened->opened, QStringList{path});
        // The file is read back from disk, so the checks below cover what was really saved and not
        // only the string that was built.
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(f.readAll());
        QVERIFY(html.contains("Version matches record: yes"));
        QVERIFY(html.contains("<p>Be kind &lt;always&gt;.</p>"));
        QTRY_VERIFY(showsLabel(body, "A copy is saved at " + path));

        // The stored wording changed: the copy says it no longer matches.
        _s.request("PUT", "/api/test/compliance/versions/" + _version + "/sections",
                   {{"sections", Json::array({{{"heading", "Conduct"}, {"paragraphs", {"x"}}}})}},
                   _super);
        // The copy on the page was fetched before the change. Closing and viewing it again brings
        // a fresh record with a new match result.
        TRY_CLICK(body, "close-copy");
        TRY_CLICK(body, "copy-" + id);
        // The label is missing while the new copy loads, so its presence is tested before its text
        // on each try.
        QTRY_VERIFY(body->findChild<QLabel*>("evidence") &&
                    body->findChild<QLabel*>("evidence")
                        ->text()
                        .endsWith("DOES NOT MATCH the stored version"));

        // A failing opener is said on the page.
        opened->failWith = QStringLiteral("no browser");
        TRY_CLICK(body, "print");
        QTRY_VERIFY(showsLabel(body, "Could not open the print view: no browser"));
    }
};

// QTEST_MAIN supplies main() and the application object. The .moc include after it is needed
// because a Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestMyAgreements)
#include "test_my_agreements.moc"
