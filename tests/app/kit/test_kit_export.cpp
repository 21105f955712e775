// CSV files, printable pages, automatic rows, file names, the Downloads rule and uploads.
#include "kit/help_screen.h"
#include "kit/network_kit.h"
#include "kit/web_kit.h"
#include "kit_ui.h"
#include "platform/downloads.h"
#include "platform/message_box.h"
#include "platform/printing.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>

// Makes Rows known to QVariant and the meta-object system. The macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(Rows)

namespace {
// Parses a JSON literal; malformed text throws and so fails the test.
Json J(const char* text) {
    return Json::parse(text);
}
// A file that cannot be opened reads as empty, so the comparisons with real content fail instead
// of crashing.
QByteArray readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}
} // namespace

// Most tests call the kit's static functions with plain values. Those that write files or show
// toasts create a KitSandbox first and take their folders and opener from it.
class KitExportTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        // In POSIX notation the sign is reversed: UTC-3 is three hours ahead of UTC, so 11:30Z is
        // shown as 14:30. tzset makes the C library read the variable again.
        qputenv("TZ", "UTC-3");
        tzset();
    }

    // Two separate rules meet in these rows. A leading =, +, -, @, tab or carriage return gets an
    // apostrophe so that a spreadsheet takes the cell as text, unless the cell is a number or
    // phone number. A comma, quote or line feed then puts the cell in quotes, with inner quotes
    // doubled.
    void csvEsc_data() {
        QTest::addColumn<QString>("cell");
        QTest::addColumn<QString>("written");
        QTest::newRow("letters and blanks") << "Amina Okello"
                                            << "Amina Okello";
        QTest::newRow("comma and quote") << "Dose 2, \"after food\""
                                         << "\"Dose 2, \"\"after food\"\"\"";
        QTest::newRow("line feed") << "a\nb"
                                   << "\"a\nb\"";
        // Inside the text a carriage return needs neither quotes nor apostrophe; only as the first
        // character is it guarded.
        QTest::newRow("carriage return alone") << "a\rb"
                                               << "a\rb";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("formula") << "=SUM(A1:A2)"
                                 << "'=SUM(A1:A2)";
        // The apostrophe is added before the quoting, so it ends up inside the quotes.
        QTest::newRow("formula with comma") << "=HYPERLINK(\"x\",1)"
                                            << "\"'=HYPERLINK(\"\"x\"\",1)\"";
        QTest::newRow("plus word") << "+cmd"
                                   << "'+cmd";
        QTest::newRow("at") << "@SUM(1)"
                            << "'@SUM(1)";
        QTest::newRow("tab") << "\tx"
                             << "'\tx";
        QTest::newRow("carriage return first") << "\rx"
                                               << "'\rx";
        QTest::newRow("minus word") << "-x"
                                    << "'-x";
        QTest::newRow("lone minus") << "-"
                                    << "'-";
        QTest::newRow("negative number") << "-2500"
                                         << "-2500";
        QTest::newRow("negative decimal") << "-12.5"
                                          << "-12.5";
        QTest::newRow("plus number") << "+256"
                                     << "+256";
        // The grouping comma does not stop this from counting as a number: it is quoted but gets
        // no apostrophe.
        QTest::newRow("grouped negative") << "-2,500"
                                          << "\"-2,500\"";
        // Digits, blanks, hyphens and a plus compute nothing: phone numbers stay as typed.
        QTest::newRow("phone with blanks") << "+256 700 1"
                                           << "+256 700 1";
        QTest::newRow("phone") << "+256 700 000 000"
                               << "+256 700 000 000";
        QTest::newRow("phone with hyphens") << "+256-700-000-000"
                                            << "+256-700-000-000";
        // One word after the digits is enough to lose the phone number exception.
        QTest::newRow("phone then a word") << "+256 700 CALL"
                                           << "'+256 700 CALL";
        QTest::newRow("phone then a formula") << "-1 +SUM(A1)"
                                              << "'-1 +SUM(A1)";
    }
    void csvEsc() {
        QFETCH(QString, cell);
        QFETCH(QString, written);
        QCOMPARE(WebKit::_csvEsc(cell), written);
    }

    void csvText() {
        // No rows still give the byte order mark, which tells spreadsheet programs that the file
        // is UTF-8.
        QCOMPARE(WebKit::csvText({}), QString(QChar(0xFEFF)));
        // Rows are joined by CRLF with none after the last, and the short row "C" is not padded to
        // two cells.
        const QString text = WebKit::csvText({{"Name", "Total"}, {"A, B", "1"}, {"C"}});
        QCOMPARE(text, QString(QChar(0xFEFF)) + "Name,Total\r\n\"A, B\",1\r\nC");
    }

    void csvFile() {
        KitSandbox sandbox;
        KitHost host(closedPort());
        host.show();
        const QString path =
            host.exportCsvFile("Cash Book / Today", {{"Item", "Amount"}, {"Café", "1,000"}});
        // The blank, slash and blank in the title become one hyphen, then the day is added:
        // cash-book-today-, yyyy-MM-dd, .csv.
        const QString expected = QDir::toNativeSeparators(
            QDir(sandbox.downloads())
                .filePath(QStringLiteral("cash-book-today-") +
                          QDate::currentDate().toString("yyyy-MM-dd") + ".csv"));
        QCOMPARE(path, expected);
        const QByteArray bytes = readAll(path);
        // These three bytes are U+FEFF in UTF-8, which is why the comparisons skip three bytes
        // before reading the text.
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        QCOMPARE(bytes.mid(3), QByteArray("Item,Amount\r\nCaf\xC3\xA9,\"1,000\""));
        QCOMPARE(sandbox.opener->opened, QStringList{path});
        QTRY_COMPARE(toastShown(&host), QStringLiteral("Saved to ") + path);
        // A second export on the same day replaces the file.
        QCOMPARE(host.exportCsvFile("Cash Book / Today", {{"x"}}), path);
        QCOMPARE(readAll(path).mid(3), QByteArray("x"));
    }

    void csvFileFailure() {
        KitSandbox sandbox;
        // The folder "missing" is never created, so opening the file for writing fails.
        Downloads::setInstance(
            std::make_unique<FixedDownloads>(sandbox.downloads() + "/missing", sandbox.temp()));
        KitHost host(closedPort());
        host.show();
        // An empty path is how the caller learns of the failure; the reason goes to the toast.
        QCOMPARE(host.exportCsvFile("Claims", {{"a"}}), QString());
        QTRY_VERIFY(toastShown(&host).startsWith(QStringLiteral("Export failed: ")));
        QVERIFY(sandbox.opener->opened.isEmpty());
    }

    // Letters are lowered and each run of other characters becomes a single hyphen, even at the
    // ends. In "Claims (Pending)" the blank and bracket give one hyphen and the closing bracket
    // another: claims-pending-. Accented letters count as other characters.
    void fileSafe_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stem");
        QTest::newRow("blank") << "Cash Book"
                               << "cash-book";
        QTest::newRow("brackets") << "Claims (Pending)"
                                  << "claims-pending-";
        QTest::newRow("leading") << "  Ward/Bed"
                                 << "-ward-bed";
        QTest::newRow("non ascii") << "Café Ré"
                                   << "caf-r-";
        QTest::newRow("dots and slashes") << "../../etc"
                                          << "-etc";
        QTest::newRow("empty") << ""
                               << "";
    }
    void fileSafe() {
        QFETCH(QString, text);
        QFETCH(QString, stem);
        QCOMPARE(WebKit::_fileSafe(text), stem);
    }

    // Only the part after the last slash or backslash is kept, then leading dots, reserved
    // characters and trailing dots and blanks are dropped. "../../.bashrc" becomes ".bashrc" and
    // then "bashrc".
    void safeFileName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("safe");
        QTest::newRow("plain") << "report.pdf"
                               << "report.pdf";
        QTest::newRow("unix path") << "../../.bashrc"
                                   << "bashrc";
        QTest::newRow("windows path") << "..\\..\\Windows\\win.ini"
                                      << "win.ini";
        QTest::newRow("reserved characters") << "a<b>:c|d?.csv"
                                             << "abcd.csv";
        QTest::newRow("trailing dots") << "name.txt. . "
                                       << "name.txt";
        // Windows reserves CON as a device name even with an extension, so the name gets an
        // underscore in front.
        QTest::newRow("device") << "CON.txt"
                                << "_CON.txt";
        // Nothing is left of a name made of dots, so callers must expect an empty result.
        QTest::newRow("only dots") << ".."
                                   << "";
    }
    void safeFileName() {
        QFETCH(QString, name);
        QFETCH(QString, safe);
        QCOMPARE(WebKit::safeFileName(name), safe);
    }

    // The extension decides, in any letter case, and a name without one is not executable.
    void executableNames() {
        QVERIFY(WebKit::isExecutableName("setup.EXE"));
        QVERIFY(WebKit::isExecutableName("run.bat"));
        QVERIFY(WebKit::isExecutableName("x.ps1"));
        QVERIFY(!WebKit::isExecutableName("claims.csv"));
        QVERIFY(!WebKit::isExecutableName("scan.pdf"));
        QVERIFY(!WebKit::isExecutableName("README"));
    }

    // The profile folder comes before the home folder, and either one is used itself when it has
    // no Downloads inside. The first row has both and expects the profile. The temporary folder
    // serves only when neither is set.
    void downloadsRule_data() {
        QTest::addColumn<bool>("profile");
        QTest::addColumn<bool>("profileHasDownloads");
        QTest::addColumn<bool>("home");
        QTest::addColumn<bool>("homeHasDownloads");
        QTest::addColumn<QString>("expected"); // profile, home or temp, + "/Downloads"
        QTest::newRow("profile downloads") << true << true << true << true << "profile/Downloads";
        QTest::newRow("profile without downloads") << true << false << true << true << "profile";
        QTest::newRow("home downloads") << false << false << true << true << "home/Downloads";
        QTest::newRow("home without downloads") << false << false << true << false << "home";
        QTest::newRow("temporary folder") << false << false << false << false << "temp";
    }
    void downloadsRule() {
        QFETCH(bool, profile);
        QFETCH(bool, profileHasDownloads);
        QFETCH(bool, home);
        QFETCH(bool, homeHasDownloads);
        QFETCH(QString, expected);
        QTemporaryDir root;
        QDir dir(root.path());
        // All three folders exist in every row; the flags decide only which variables are set and
        // which Downloads folders are made.
        dir.mkpath("profile");
        dir.mkpath("home");
        dir.mkpath("temp");
        if (profileHasDownloads)
            dir.mkpath("profile/Downloads");
        if (homeHasDownloads)
            dir.mkpath("home/Downloads");
        // Stands in for the process environment, so the user's real folders play no part. An empty
        // string means the variable is not set.
        auto env = [&](const char* name) -> QString {
            if (qstrcmp(name, "USERPROFILE") == 0 && profile)
                return dir.filePath("profile");
            if (qstrcmp(name, "HOME") == 0 && home)
                return dir.filePath("home");
            return {};
        };
        QCOMPARE(Downloads::resolve(env, dir.filePath("temp")),
                 QDir::toNativeSeparators(dir.filePath(expected)));
    }

    // The shape of the rows drives the page. A row of one cell is a heading, the next longer row
    // becomes a table's header, later rows its body, and an empty row ends the table, so K and V
    // start a second one with its own header.
    void printPage() {
        const Rows rows = {{"Section A"}, {"H1", "H2", "H3"}, {"a", "b", "c"}, {"d", "e", "f"}, {},
                           {"K", "V"},    {"k1", "v1"}};
        // The time is passed in, so the "Generated" text can be compared exactly.
        const QString page = WebKit::printPage("Ward <b>", "Sub & co", rows,
                                               QDateTime(QDate(2024, 3, 5), QTime(14, 30)));
        QVERIFY(page.startsWith("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Ward "
                                "&lt;b&gt;</title><style>"));
        QVERIFY(page.contains("<h1>Ward &lt;b&gt;</h1><p>Sub &amp; co &nbsp;|&nbsp; Generated: "
                              "05 Mar 2024, 14:30</p>"));
        // Everything after the first closing paragraph tag, which leaves the style sheet out of
        // the comparison.
        const QString body = page.section("</p>", 1);
        QCOMPARE(body, QStringLiteral(
                           "<h2>Section A</h2><table><tr><th>H1</th><th>H2</th><th>H3</th></tr>"
                           "<tr><td>a</td><td>b</td><td>c</td></tr><tr><td>d</td><td>e</td>"
                           "<td>f</td></tr></table><table><tr><th>K</th><th>V</th></tr><tr>"
                           "<td>k1</td><td>v1</td></tr></table></body></html>"));
        // The title's markup must not survive unescaped anywhere on the page.
        QVERIFY(!page.contains("<b>"));
    }

    // Print goes through the printing layer's dialog and leaves no file; the PDF is a real
    // file in Downloads that only this user reads, and the toast says where it is.
    void printAndPdfThroughThePrintingLayer() {
        KitSandbox sandbox;
        auto capture = std::make_unique<CapturingPrinting>();
        // Printing takes ownership of the object, so this plain pointer is good only until another
        // instance is set below.
        CapturingPrinting* printed = capture.get();
        Printing::setInstance(std::move(capture));
        KitHost host(closedPort());
        host.show();
        const QString page = host.printRows("Claims (Pending)", "All", {{"a", "b"}});
        QCOMPARE(printed->printed, QStringList{page});
        // A single row is taken as the table's header, hence th and not td.
        QVERIFY(page.contains("<th>a</th>"));
        QTRY_VERIFY(Toaster::recent().contains("Sent to the printer"));
        QVERIFY(QDir(sandbox.temp()).isEmpty());
        QVERIFY(sandbox.opener->opened.isEmpty());
        printed->answer = false; // cancelled in the dialog: nothing printed, nothing said
        // The message from the first print would otherwise still be in the list and make the next
        // check fail.
        Toaster::recent().clear();
        host.printRows("Claims (Pending)", "All", {{"a", "b"}});
        QVERIFY(!Toaster::recent().contains("Sent to the printer"));

        Printing::setInstance(nullptr); // the real layer writes the PDF
        const QString pdf = host.pdfRows("Claims (Pending)", "All", {{"a", "b"}});
        // Unlike the CSV name, the PDF name carries no date.
        QCOMPARE(pdf, QDir::toNativeSeparators(
                          QDir(sandbox.downloads()).filePath("claims-pending-.pdf")));
        QVERIFY(readAll(pdf).startsWith("%PDF"));
        // Masks out the group and other read bits and expects neither to be set.
        QCOMPARE(QFile::permissions(pdf) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
        // The list holds the PDF alone, so neither print call opened anything.
        QCOMPARE(sandbox.opener->opened, QStringList{pdf});
        QTRY_VERIFY(Toaster::recent().contains("Saved to " + pdf));
    }

    // Columns come from the record's keys: identifiers, lists and objects are left out, and the
    // other names are split into words, so firstName becomes "First Name" and totalUGX "Total
    // UGX".
    void autoRows() {
        const JsonList records = {
            J(R"({"id":"1","patientId":"p","firstName":"Amina","items":[1],"site_id":"s",)"
              R"("meta":{"a":1},"total":1500,"price":12.0,"paid":true,"note":null,)"
              R"("createdAt":"2024-03-05T11:30:00Z","site_name":"Main","totalUGX":3})"),
            J(R"({"firstName":"Bo","total":"x","createdAt":"not a date"})")};
        const Rows rows = WebKit::autoRows(records);
        QCOMPARE(rows.size(), 3);
        // The columns follow the order of the keys in the JSON text, which depends on Json keeping
        // insertion order.
        QCOMPARE(rows[0], (QStringList{"First Name", "Total", "Price", "Paid", "Note", "Created At",
                                       "Site name", "Total UGX"}));
        // Numbers keep their written form, so 12.0 does not become 12. Null gives an empty cell,
        // and the time is moved to the zone set in initTestCase.
        QCOMPARE(rows[1], (QStringList{"Amina", "1500", "12.0", "true", "", "05 Mar 2024, 14:30",
                                       "Main", "3"}));
        // Keys that this record lacks give empty cells, and a date that cannot be parsed is shown
        // as it stands.
        QCOMPARE(rows[2], (QStringList{"Bo", "x", "", "", "", "not a date", "", ""}));
        QVERIFY(WebKit::autoRows({}).isEmpty());
        Json wide = Json::object();
        for (int i = 0; i < 20; ++i)
            wide[QStringLiteral("k%1").arg(i).toStdString()] = i;
        // Twenty keys are offered and the columns stop at 14.
        QCOMPARE(WebKit::autoRows({wide}).first().size(), 14);
        QCOMPARE(
            WebKit::autoRows(
                {J(R"({"id":1,"patientId":2,"firstName":"A","items":[],"site_id":3,"total":4})")})
                .first(),
            (QStringList{"First Name", "Total"}));
    }

    void reportText() {
        // The break tag and the closing paragraph each give a line feed, but the one at the end is
        // trimmed away.
        QCOMPARE(WebKit::_reportText(Json("Hb&nbsp;low<br/>retest</p>")),
                 QStringLiteral("Hb low\nretest"));
        // Tags match in any letter case. The closing li and the BR each add a line feed, hence the
        // empty line before d. Entities are decoded after the tags are removed, or the decoded <e>
        // would be lost as a tag.
        QCOMPARE(WebKit::_reportText(Json("<P>a</P><div>b</DIV><li>c</li><BR >d &amp; &lt;e&gt;")),
                 QStringLiteral("a\nb\nc\n\nd & <e>"));
        QCOMPARE(WebKit::_reportText(Json()), QString());
    }

    // The extension comes from the first bytes of the content, and pdf is the answer when they are
    // not recognised.
    void docNames() {
        // Three bytes of a JPEG start are too few and fall back to pdf; the fourth byte in the
        // next check makes it jpg.
        QCOMPARE(NetKit::docExtension(QByteArray("\xFF\xD8\xFF", 3)), QStringLiteral("pdf"));
        QCOMPARE(NetKit::docExtension(QByteArray("\xFF\xD8\xFF\xE0", 4)), QStringLiteral("jpg"));
        QCOMPARE(NetKit::docExtension(QByteArray("\x89PNG", 4)), QStringLiteral("png"));
        // The length is given because the literal holds zero bytes, at which a plain C string
        // would end.
        QCOMPARE(NetKit::docExtension(QByteArray("RIFF\0\0\0\0WEBP", 12)), QStringLiteral("webp"));
        // Letter case is kept here, unlike in _fileSafe. The closing bracket leaves one hyphen and
        // the separator before the number adds another, hence the two in a row.
        QCOMPARE(NetKit::docFileName("My licence (2024)", "%PDF", 1700000000000),
                 QStringLiteral("My-licence-2024--1700000000000.pdf"));
    }

    void multipartBody() {
        const MultipartBody plain =
            NetKit::multipartBody({{"status", "ACTIVE"}, {"notes", "ok"}}, std::nullopt);
        QCOMPARE(plain.boundary, QByteArray("----velmoranet9a41"));
        QCOMPARE(plain.contentType(),
                 QByteArray("multipart/form-data; boundary=----velmoranet9a41"));
        // Each delimiter line is two hyphens plus the boundary, so the boundary's four hyphens
        // appear as six. The last delimiter has two more at its end.
        QCOMPARE(plain.bytes,
                 QByteArray("------velmoranet9a41\r\nContent-Disposition: form-data; "
                            "name=\"status\"\r\n\r\nACTIVE\r\n------velmoranet9a41\r\n"
                            "Content-Disposition: form-data; name=\"notes\"\r\n\r\nok\r\n"
                            "------velmoranet9a41--\r\n"));
        // The quote and the line break are removed from the file name, because either could end
        // the header early and let the name write headers of its own. The upper-case extension
        // still gives image/png.
        const MultipartBody file =
            NetKit::multipartBody({}, PickedDoc{"sc\"an\r\n.PNG", QByteArray("\x89PNG", 4)});
        QVERIFY(file.bytes.contains(
            "name=\"file\"; filename=\"scan.PNG\"\r\nContent-Type: image/png\r\n\r\n\x89PNG\r\n"));
        // A part holding the boundary words gets a fresh boundary for that upload.
        const MultipartBody clash =
            NetKit::multipartBody({{"notes", "see velmoranet9a41"}}, std::nullopt);
        QVERIFY(clash.boundary != plain.boundary);
        QVERIFY(clash.boundary.startsWith("----velmora"));
        // Without its four hyphens the new boundary must not occur in the note, or the receiver
        // could split the part there.
        QVERIFY(!QByteArray("see velmoranet9a41").contains(clash.boundary.mid(4)));
        QVERIFY(clash.bytes.endsWith("--" + clash.boundary + "--\r\n"));
        QCOMPARE(NetKit::multipartBody({}, PickedDoc{"a.pdf", "x"}).bytes.count("application/pdf"),
                 1);
        QCOMPARE(NetKit::multipartBody({}, PickedDoc{"a.webp", "x"}).bytes.count("image/webp"), 1);
        // An extension with no type of its own here, such as heic, is sent as image/jpeg.
        QCOMPARE(NetKit::multipartBody({}, PickedDoc{"a.heic", "x"}).bytes.count("image/jpeg"), 1);
    }

    void platformLayers() {
        QTemporaryDir dir;
        const QString pdf = dir.filePath("page.pdf");
        // The result is an optional error, so nullopt means that the file was written.
        QCOMPARE(Printing::instance().htmlToPdf("<h1>Ward &amp; beds</h1>", pdf), std::nullopt);
        QVERIFY(readAll(pdf).startsWith("%PDF"));
        // The answer is set beforehand, so confirm returns at once and does not wait for a click.
        MessageBox::setNextAnswer(false);
        QVERIFY(!MessageBox::confirm(nullptr, "Delete", "Delete the ward?"));
        QCOMPARE(MessageBox::lastText, QStringLiteral("Delete the ward?"));
        QVERIFY(Opener::isAddress("https://x.org"));
        // A drive letter and colon look like a URL scheme, yet this must count as a file path.
        QVERIFY(!Opener::isAddress("C:\\Users\\a.pdf"));
        QVERIFY(!Opener::isAddress("/home/a.pdf"));
        // A refusal is a value that tests true. Schemes such as file and mailto are refused, while
        // an http address passes even with a blank in it.
        QVERIFY(Opener::refusal("file:///etc/passwd"));
        QVERIFY(Opener::refusal("mailto:a@b.c"));
        QVERIFY(!Opener::refusal("http://example.org/a b"));
    }

    void helpText() {
        // Hash marks go only at the start of a line, so the one before "always" stays. The bold
        // marks go wherever they stand.
        QCOMPARE(HelpScreen::_plain("### Hand washing\nUse **soap** and __water__ # always\n# x"),
                 QStringLiteral("Hand washing\nUse soap and water # always\nx"));
        // 120 characters is the limit: a text of that length is shown whole, and one more
        // character cuts it to 120 with three dots added.
        const QString exact(120, QLatin1Char('a'));
        QCOMPARE(HelpScreen::_preview(exact), exact);
        QCOMPARE(HelpScreen::_preview(exact + "b"), exact + "...");
    }
};

// Supplies main, which creates the application object and runs the private slots as tests.
QTEST_MAIN(KitExportTest)
#include "test_kit_export.moc"
