// The data import page against the real service: scope, the file, the preview and the
// batched commit; and the file reader's cases.
#include "api/desktop_api.h"
#include "platform/file_picker.h"
#include "screens/configuration/data_import_reader.h"
#include "screens/configuration/data_import_screen.h"
#include "service_session.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Writes the bytes unchanged, so a test can include invalid UTF-8 or zero bytes. An existing file
// is emptied first. The file is closed when the function returns, so its content is on disk before
// the page gets the path.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
    return path;
}

// Builds a header and n rows, each with its own code, so no row is dropped as a duplicate and
// counts can be exact. The first arg() fills the prefix and the second fills all three %2 markers:
// 1 and "PSA" give "PSA-1,First1,Last1".
QByteArray patientsCsv(int n, const QString& prefix) {
    QByteArray out = "Patient Code,First Name,Last Name\n";
    for (int i = 1; i <= n; ++i)
        out += QStringLiteral("%1-%2,First%2,Last%2\n").arg(prefix).arg(i).toUtf8();
    return out;
}

} // namespace

// A test picks the scope, hands a file to the page, previews it and commits it, then asks the
// service what was stored. The service lives as long as the test object, so each import uses its
// own code prefix to keep its records apart from those of other slots. The reader's own cases need
// no page.
class TestDataImportScreen : public QObject {
    Q_OBJECT
    ServiceSession _s;
    QTemporaryDir _files;
    // Id of the second site, where the platform administrator's import has to end up.
    QString _site2;
    std::unique_ptr<KitSandbox> _sandbox;

    // Opens the page, chooses the type and the first site.
    std::unique_ptr<DataImportScreen> open(DesktopApi& api, const QString& role = {},
                                           const QString& type = QStringLiteral("PATIENTS")) {
        // The returned page is owned by the caller and has its sites loaded. No site is picked
        // here; tests that need one choose it in the importSite box. The wait is in a lambda
        // because the macro returns without a value.
        auto screen = std::make_unique<DataImportScreen>(api, role);
        screen->show();
        [&] { QTRY_VERIFY(!screen->sites.isEmpty()); }();
        if (type != screen->selectedType) {
            // Without a tile of that name the type stays as it was, and the caller's own checks
            // have to notice.
            QWidget* tile = screen->findChild<QWidget*>(QStringLiteral("typeTile_") + type);
            if (tile)
                clickOn(tile);
        }
        return screen;
    }
    void chooseFile(DataImportScreen& screen, const QString& path) {
        // Queued before the click, since the picker is asked while the click is handled.
        FilePicker::instance().setNextAnswer(path);
        QWidget* area = nullptr;
        // A page drawn anew shows its widgets by a queued call: a click before then is lost.
        QTRY_VERIFY((area = screen.findChild<QWidget*>(QStringLiteral("fileArea"))) &&
                    area->isVisible());
        clickOn(area);
    }
    // Goes from a path to a finished preview. The wait on the file name matters when an earlier
    // file is still shown. The last wait ends on rows or on an error, so files that fail can go
    // through here too; callers check which of the two they got.
    void previewFile(DataImportScreen& screen, const QString& path) {
        chooseFile(screen, path);
        QTRY_COMPARE(screen.fileName.value_or(QString()), QFileInfo(path).fileName());
        TRY_CLICK(&screen, QStringLiteral("previewImport"));
        QTRY_VERIFY(screen.previewRows.has_value() || screen.errorText.has_value());
    }
    // Looks through all toasts since init() cleared them, so an earlier toast with the same text
    // in the same slot would match as well.
    bool toasted(const QString& text) { return Toaster::recent().contains(text); }

private Q_SLOTS:
    void initTestCase() {
        // Set before the service starts, so that it is there when the service reads it. The
        // refused batch further down uses a route under /api/test.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _sandbox = std::make_unique<KitSandbox>(30);
        // Taken from the source tree, so the test does not depend on the folder it is started in.
        DataImportScreen::setAssetPath(QStringLiteral(VELMORA_SOURCE_DIR) +
                                       QStringLiteral("/assets/data_import_types.json"));
        _site2 = QString::fromStdString(
            _s.request("POST", "/api/sites", {{"name", "Annex"}, {"code", "ANX"}})["id"]);
    }
    void init() {
        Toaster::recent().clear();
        // An answer that an earlier slot left unused would otherwise be given to the next picker.
        FilePicker::instance().clearAnswers();
    }

    // Each row is one run of reader(): the file's text, then the headers and rows that must come
    // out of it.
    void reader_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("headers");
        QTest::addColumn<QList<QStringList>>("rows");
        using L = QList<QStringList>;
        QTest::newRow("empty") << "" << QStringList() << L();
        // A header with no line feed after it yields nothing at all; the next case shows that one
        // line feed is enough for the headers to be read.
        QTest::newRow("one line") << "a,b" << QStringList() << L();
        QTest::newRow("header and a line feed") << "a,b\n" << QStringList{"a", "b"} << L();
        QTest::newRow("no final line feed") << "a,b\n1,2" << QStringList{"a", "b"} << L{{"1", "2"}};
        // The mark must not become part of the first header, or "a" would not be found by name.
        QTest::newRow("byte-order mark and CRLF")
            << QStringLiteral("\uFEFFa,b\r\n1,2\r\n") << QStringList{"a", "b"} << L{{"1", "2"}};
        // Only a line feed ends a record, so the row is not split after the 1.
        QTest::newRow("lone CR stays in the cell") << "a,b\n1\r2,3\n"
                                                   << QStringList{"a", "b"} << L{{"1\r2", "3"}};
        // Inside quotes a CRLF is text and is reduced to a single LF; outside it ends the record.
        QTest::newRow("quoted line break joined with LF")
            << "a,b\r\n1,\"x\r\ny\"\r\n"
            << QStringList{"a", "b"} << L{{"1", "x\ny"}};
        // Quotes may open and close within a cell: the comma between them is text and the quotes
        // vanish, so ab"c,d"e gives abc,de. A doubled quote inside quotes stands for one.
        QTest::newRow("quotes mid-cell and doubled")
            << "a,b\nab\"c,d\"e,\"say \"\"hi\"\"\"\n"
            << QStringList{"a", "b"} << L{{"abc,de", "say \"hi\""}};
        QTest::newRow("empty quotes add nothing") << "a,b\nx\"\"y,\"\"\n"
                                                  << QStringList{"a", "b"} << L{{"xy", ""}};
        // The header has one tab and one comma. On equal counts the comma wins and the tab stays
        // in the cell.
        QTest::newRow("tab against comma: a tie is comma")
            << "a\tb,c\n1\t2,3\n"
            << QStringList{"a\tb", "c"} << L{{"1\t2", "3"}};
        QTest::newRow("two tabs beat one comma")
            << "a\tb\tc,d\n1\t2\t3,4\n"
            << QStringList{"a", "b", "c,d"} << L{{"1", "2", "3,4"}};
        // Rows are fitted to the header: missing cells are filled with empty text and the fourth
        // cell is dropped.
        QTest::newRow("short and long records")
            << "a,b,c\nx,y\n1,2,3,4\n"
            << QStringList{"a", "b", "c"} << L{{"x", "y", ""}, {"1", "2", "3"}};
        // Lines that are empty, blank or hold one cell give no row. The line with just a comma has
        // two cells, so it is kept although both are empty.
        QTest::newRow("single column and blank lines skipped")
            << "a,b\n\n   \nlonely\n,\n"
            << QStringList{"a", "b"} << L{{"", ""}};
        // Both columns fall under one header, and the 2 replaces the 1.
        QTest::newRow("duplicate header takes the last value") << "a,a\n1,2\n"
                                                               << QStringList{"a"} << L{{"2"}};
        // The separator comes from the first line that is not blank.
        QTest::newRow("blank first line of a tab file") << "\n\na\tb\n1\t2\n"
                                                        << QStringList{"a", "b"} << L{{"1", "2"}};
        // No-break, ideographic and em spaces and the byte-order mark are removed at the ends of a
        // cell. The two spaces between x and y stay.
        QTest::newRow("own white space, inner spaces kept")
            << QStringLiteral("a,b\n\u00A0 x  y\u3000,\u2003z\uFEFF\n") << QStringList{"a", "b"}
            << L{{"x  y", "z"}};
        // With no closing quote the cell runs on over the line break, so there is one row and not
        // two. The file's last line feed is not part of it.
        QTest::newRow("unbalanced quote at the end keeps its text")
            << "a,b\n1,\"open\n2,3\n"
            << QStringList{"a", "b"} << L{{"1", "open\n2,3"}};
    }
    void reader() {
        QFETCH(QString, text);
        QFETCH(QStringList, headers);
        QFETCH(QList<QStringList>, rows);
        // Both parts are compared whole, so an extra row or column fails as surely as a wrong
        // cell.
        const data_import::Table t = data_import::parse(text);
        QCOMPARE(t.headers, headers);
        QCOMPARE(t.rows, rows);
    }

    void fileChecks() {
        // The bytes E9 and FF are not valid UTF-8 where they stand. One is in the first name of
        // row 1, the other in the last name of row 2: two bad cells, the first of them in column
        // First Name.
        QByteArray bad = "Patient Code,First Name,Last Name\nB-1,Jos\xE9,Okot\nB-2,Ann,N\xFF\n";
        const data_import::Decoded d = data_import::decode(bad);
        QVERIFY(d.malformed);
        data_import::Table t = data_import::parse(d.text);
        // Runs on the parsed table, because only there can a bad character be given a row and a
        // column.
        data_import::markBadCells(t);
        QCOMPARE(t.badCells, 2);
        QCOMPARE(t.firstBadRow, 1);
        QCOMPARE(t.firstBadColumn, QStringLiteral("First Name"));
        // Valid UTF-8 that already contains the replacement character is not malformed; the flag
        // depends on the bytes and not on finding that character in the text.
        QVERIFY(!data_import::decode("caf\xC3\xA9 \xEF\xBF\xBD").malformed);
        // These four bytes open a ZIP archive, which is what an .xlsx file is.
        QCOMPARE(data_import::sniff("PK\x03\x04rest"), data_import::FileKind::Spreadsheet);
        // The length is given because a plain literal would end at the zero byte, which is the
        // byte the check is about.
        QCOMPARE(data_import::sniff(QByteArray("a,b\n\0", 5)), data_import::FileKind::Binary);
    }

    // First an import of new patients with a repeated and an invalid row, then an update of one of
    // them on the same page.
    void importPatientsSession() {
        auto api = _s.api(_s.adminToken);
        auto screen = open(*api);
        // At 1280 (the page 1024 px wide) the file box's texts show whole.
        screen->resize(1024, 720);
        QWidget* area = nullptr;
        QTRY_VERIFY((area = screen->findChild<QWidget*>(QStringLiteral("fileArea"))) &&
                    area->isVisible());
        QTest::qWait(20);
        QCOMPARE(cutTexts(area), QStringList());
        // An administrator of one organisation has no organisation to choose; the platform
        // administrator's case further down does.
        QVERIFY(!screen->findChild<QComboBox*>(QStringLiteral("importOrg")));
        QVERIFY(showsText(screen.get(),
                          QStringLiteral("Patients must be linked to a site — they will only "
                                         "appear in that site's patient list and queue.")));
        // No entry has an empty id, so the box offers no way to import patients without a site.
        QVERIFY(screen->findChild<QComboBox*>(QStringLiteral("importSite"))->findData(QString()) <
                0);
        // Four rows: S-1, the same code in lower case, S-2 without a last name, and S-3. That
        // makes two new rows, one repeat and one error.
        const QString path =
            writeFile(_files, "patients.csv",
                      "Patient Code,First Name,Last Name,Favourite Colour\nS-1,Amina,Nakato,blue\n"
                      "s-1,Amina,Twice,red\nS-2,Brian,,green\nS-3,Cate,Opio,\n");
        chooseFile(*screen, path);
        QTRY_VERIFY(showsText(screen.get(), QStringLiteral("patients.csv")));
        // With a file but no site the page refuses the preview and says why.
        TRY_CLICK(screen.get(), QStringLiteral("previewImport"));
        QTRY_VERIFY(
            toasted(QStringLiteral("Select a site — you must select a site before importing")));
        QVERIFY(choose(screen.get(), QStringLiteral("importSite"), _s.siteId));
        QVERIFY(!screen->fileText); // a change of scope lets the file go
        QTRY_VERIFY(showsText(screen.get(), QStringLiteral("Items will be scoped to: Main site. "
                                                           "They will appear in that site's "
                                                           "catalog and billing search.")));
        // The file has to be chosen again, as changing the scope dropped it.
        previewFile(*screen, path);
        QTRY_VERIFY(showsText(screen.get(), QStringLiteral("Preview Results — 4 rows analysed")));
        QVERIFY(
            showsText(screen.get(), QStringLiteral("Duplicate rows removed: your CSV had 4 rows — "
                                                   "deduplicated to 3.")));
        QVERIFY(showsText(screen.get(), QStringLiteral("Columns this import does not use "
                                                       "(ignored): Favourite Colour")));
        QVERIFY(showsText(screen.get(), QStringLiteral("1 row has errors")));
        QCOMPARE(screen->previewFilter, QStringLiteral("NEW"));
        // Four rows less the repeat and the invalid one.
        QCOMPARE(buttonNamed(screen.get(), QStringLiteral("commitImport"))->text(),
                 QStringLiteral("Import 2 Records"));
        // Updating is off, so there is no filter for rows to update.
        QVERIFY(!buttonNamed(screen.get(), QStringLiteral("filter_UPDATE")));
        TRY_CLICK(screen.get(), QStringLiteral("filter_INVALID"));
        QTableWidget* table = nullptr;
        // The filter redraws the table, so it is looked up again on each try until the one with a
        // single row is there.
        QTRY_VERIFY((table = screen->findChild<QTableWidget*>(QStringLiteral("previewTable"))) &&
                    table->rowCount() == 1);
        // Rows keep their number from the file: S-2 is third there, although the repeat before it
        // was removed.
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("#3"));
        QCOMPARE(table->item(0, 3)->text(), QStringLiteral("Last Name is required."));
        // The signal is sent directly, which spares the test from working out where the cell lies
        // on screen.
        Q_EMIT table->cellClicked(0, 2);
        QTRY_VERIFY(screen->findChild<QWidget*>(QStringLiteral("rowDetails")));
        QTRY_VERIFY(showsText(screen->findChild<QWidget*>(QStringLiteral("rowDetails")),
                              QStringLiteral("—"))); // the empty last name
        // The repeated code is listed here under its own number, 2.
        TRY_CLICK(screen.get(), QStringLiteral("filter_EXISTS"));
        QTRY_VERIFY((table = screen->findChild<QTableWidget*>(QStringLiteral("previewTable"))) &&
                    table->item(0, 0)->text() == QStringLiteral("#2"));

        TRY_CLICK(screen.get(), QStringLiteral("commitImport"));
        QTRY_VERIFY(toasted(QStringLiteral("Import complete: 2 new records imported")));
        QTRY_VERIFY(showsText(screen.get(), QStringLiteral("Import Complete")));
        // The repeated row was not sent; the invalid one was skipped.
        QVERIFY(showsText(
            screen.get(),
            QStringLiteral("2 new records imported. 1 row skipped (duplicates or invalid).")));
        // Asks the service itself. One patient named Nakato means that the first of the two rows
        // was kept, not the one with "Twice".
        const Json stored = _s.request("GET", "/api/patients?patientCode=S-1")["patients"];
        QCOMPARE(stored.size(), std::size_t(1));
        QCOMPARE(stored[0]["lastName"], Json("Nakato"));
        TRY_CLICK(screen.get(), QStringLiteral("importAnother"));
        QTRY_VERIFY(showsText(screen.get(), QStringLiteral("Click to choose a CSV or Excel file")));

        // Updating: the switch is sent and rows are marked for update.
        QCheckBox* sw = screen->findChild<QCheckBox*>(QStringLiteral("updateExisting"));
        QVERIFY(sw);
        sw->setChecked(true);
        // S-3 was stored by the first import, so this row meets an existing record.
        const QString upd = writeFile(_files, "update.csv",
                                      "Patient Code,First Name,Last Name,Phone\n"
                                      "S-3,Cate,Opio,0700111222\n");
        // No site is chosen again: the earlier choice has to outlast "import another".
        previewFile(*screen, upd);
        QTRY_COMPARE(screen->previewFilter, QStringLiteral("UPDATE"));
        QTRY_VERIFY(showsText(
            screen.get(), QStringLiteral("New rows will be inserted; blue rows will be updated.")));
        TRY_CLICK(screen.get(), QStringLiteral("commitImport"));
        QTRY_VERIFY(toasted(QStringLiteral("Import complete: 1 record updated")));
        // The phone number keeps its leading zero, so it was handled as text throughout.
        QCOMPARE(_s.request("GET", "/api/patients?patientCode=S-3")["patients"][0]["phone"],
                 Json("0700111222"));
        // Choosing another type switches the update off and hides it.
        clickOn(screen->findChild<QWidget*>(QStringLiteral("typeTile_DISEASES")));
        QTRY_VERIFY(!screen->updateExisting);
        QTRY_VERIFY(showsText(screen.get(), QStringLiteral("Disease Catalog — Global")));
    }

    void platformAdminChoosesOrganisation() {
        // This role is not tied to one organisation, so the page must ask for one and send it
        // along.
        auto api = _s.api(_s.signIn(QStringLiteral("PLATFORM_SUPER_ADMIN")));
        auto screen = open(*api, QStringLiteral("PLATFORM_SUPER_ADMIN"));
        QTRY_VERIFY(!screen->organizations.isEmpty());
        // The site is chosen but the organisation is not, so the refusal below can only be about
        // the organisation.
        QVERIFY(choose(screen.get(), QStringLiteral("importSite"), _site2));
        const QString path = writeFile(_files, "psa.csv", patientsCsv(1, "PSA"));
        chooseFile(*screen, path);
        QTRY_VERIFY(screen->fileText.has_value());
        TRY_CLICK(screen.get(), QStringLiteral("previewImport"));
        QTRY_VERIFY(toasted(QStringLiteral(
            "Select organisation — platform admins must select a target organisation")));
        QVERIFY(choose(screen.get(), QStringLiteral("importOrg"), _s.organizationId));
        QCOMPARE(QString::fromStdString(screen->_payload(Json::array())["orgId"]),
                 _s.organizationId);
        // Choosing the organisation is also a change of scope, so the file is handed over once
        // more.
        previewFile(*screen, path);
        TRY_CLICK(screen.get(), QStringLiteral("commitImport"));
        QTRY_VERIFY(toasted(QStringLiteral("Import complete: 1 new record imported")));
        // The record is at the second site, so the site picked before the organisation was still
        // in force.
        QCOMPARE(_s.request("GET", "/api/patients?patientCode=PSA-1")["patients"][0]["siteId"],
                 Json(_site2.toStdString()));
    }

    void filesRefusedOrNoted() {
        auto api = _s.api(_s.adminToken);
        auto screen = open(*api);
        QVERIFY(choose(screen.get(), QStringLiteral("importSite"), _s.siteId));
        // Spaces up to the limit, with the first six bytes overwritten by six others, so the size
        // is still exactly the largest allowed. This file is taken; one byte more is refused.
        QByteArray exact(DataImportScreen::maxFileBytes, ' ');
        exact.replace(0, 6, "a,b\n1,");
        chooseFile(*screen, writeFile(_files, "exact.csv", exact));
        QTRY_VERIFY(showsText(screen.get(), QStringLiteral("exact.csv")));
        exact.append(' ');
        chooseFile(*screen, writeFile(_files, "over.csv", exact));
        QTRY_VERIFY(toasted(QStringLiteral("File too large — maximum 80 MB per file")));
        // Lets go of the large buffer before the other files are tried.
        exact.clear();
        // The name ends in .csv but the content starts like a spreadsheet: the content decides,
        // and then reading it fails.
        chooseFile(*screen, writeFile(_files, "sheet.csv", "PK\x03\x04 not really"));
        QTRY_VERIFY(toasted(QStringLiteral("The spreadsheet could not be read. Save it again as "
                                           ".xlsx or .csv and import that.")));
        chooseFile(*screen, writeFile(_files, "nul.csv", QByteArray("a,b\n\0\0", 6)));
        QTRY_VERIFY(toasted(QStringLiteral("This file is not text.")));
        // Two remarks from one file: the E9 byte makes one unreadable cell in row 1, and row 2 has
        // four cells under three headers. Neither stops the preview.
        previewFile(
            *screen,
            writeFile(_files, "latin1.csv",
                      "Patient Code,First Name,Last Name\nL-1,Jos\xE9,Okot\nL-2,Ann,Oyo,X\n"));
        QTRY_VERIFY(showsText(screen.get(),
                              QStringLiteral("This file is not all UTF-8: 1 cell shows � in place "
                                             "of characters it could not read (first in row 1, "
                                             "column First Name). Save the file as CSV UTF-8 to "
                                             "keep them.")));
        QVERIFY(showsText(screen.get(),
                          QStringLiteral("1 row has more cells than the header; the extra cells "
                                         "are ignored (first in row 2).")));
        // An empty file is the preview's own failure.
        TRY_CLICK(screen.get(), QStringLiteral("cancelPreview"));
        // A header with its line feed and no rows is read without trouble, so it is the preview
        // that reports the lack of data.
        previewFile(*screen, writeFile(_files, "empty.csv", "Patient Code,First Name\n"));
        QTRY_VERIFY(showsText(screen.get(), QStringLiteral("CSV is empty or has no data rows")));
        TRY_CLICK(screen.get(), QStringLiteral("tryAgain"));
        // Trying again starts from the choice of a file, with the old one forgotten.
        QTRY_VERIFY(!screen->fileName);
    }

    void templateDownload() {
        auto api = _s.api(_s.adminToken);
        auto screen = open(*api, {}, QStringLiteral("OPD_CLINICAL_FINDINGS"));
        QTRY_COMPARE(screen->selectedType, QStringLiteral("OPD_CLINICAL_FINDINGS"));
        const QString target = _files.filePath("saved.csv");
        // Here the picker's answer is the path to save to, and the file does not exist yet.
        FilePicker::instance().setNextAnswer(target);
        TRY_CLICK(screen.get(), QStringLiteral("downloadTemplate"));
        QTRY_VERIFY(toasted(QStringLiteral("Template saved to ") + target));
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The file starts with the UTF-8 byte-order mark, which tells spreadsheet programs the
        // encoding. The reader drops it again when a filled-in template is imported.
        QVERIFY(f.readAll().startsWith("\xEF\xBB\xBFVisit Code,Patient Code,Visit Date,"));
    }

    void largeFileSampledAndCapped() {
        auto api = _s.api(_s.adminToken);
        auto screen = open(*api);
        QVERIFY(choose(screen.get(), QStringLiteral("importSite"), _s.siteId));
        // One row more than the sample of 2,000, so the smallest file that is cut. Nothing is
        // committed here, and these patients are never stored.
        previewFile(*screen, writeFile(_files, "big.csv", patientsCsv(2001, "BIG")));
        QTRY_VERIFY(showsText(screen.get(),
                              QStringLiteral("Large file — previewing the first 2,000 of 2,001 "
                                             "rows; the import still processes every row.")));
        QVERIFY(showsText(screen.get(), QStringLiteral("Preview Results — 2,000 rows analysed")));
        // A second, smaller limit: the table draws 300 of the sampled rows, while the counts cover
        // all 2,000.
        QVERIFY(showsText(screen.get(),
                          QStringLiteral("Showing the first 300 of 2,000 rows in this filter.")));
        // All codes differ and none is stored yet, so this filter has nothing to show.
        TRY_CLICK(screen.get(), QStringLiteral("filter_EXISTS"));
        QTRY_VERIFY(showsText(screen.get(), QStringLiteral("No rows match this filter")));
    }

    // 2,500 rows go out in batches of 1,000, 1,000 and 500. The second is refused, and the second
    // attempt has to finish the job without storing anything twice.
    void batchesWithARefusalThenAgain() {
        auto api = _s.api(_s.adminToken);
        auto screen = open(*api);
        QVERIFY(choose(screen.get(), QStringLiteral("importSite"), _s.siteId));
        previewFile(*screen, writeFile(_files, "batches.csv", patientsCsv(2500, "BAT")));
        QTRY_VERIFY(screen->counts.has_value());
        // Lets one batch through and refuses the next. It is set after the preview, so that it is
        // there for the commit.
        _s.request("POST", "/api/test/data-import/refuse-commit", {{"after", 1}});
        TRY_CLICK(screen.get(), QStringLiteral("commitImport"));
        // Either step will do, because the first batch may be finished before the text is looked
        // at.
        QTRY_VERIFY(showsText(screen.get(), QStringLiteral("Importing rows… 0 / 2,500")) ||
                    showsText(screen.get(), QStringLiteral("Importing rows… 1,000 / 2,500")));
        QTRY_VERIFY_WITH_TIMEOUT(
            toasted(QStringLiteral("Import failed: Batch 2 of 3 failed: The service refused this "
                                   "batch (test). — 1,000 records were saved by the batches "
                                   "before it; pressing Import again skips rows already saved.")),
            30000);
        // After the failure the preview is still there and the button works, so the user can go on
        // without choosing the file again.
        QTRY_VERIFY(canClick(screen.get(), QStringLiteral("commitImport")));
        QVERIFY(screen->previewRows.has_value());
        // The import starts over with all 2,500 rows. The 1,000 already stored are skipped, which
        // leaves 1,500 new ones. This time no batch is refused.
        TRY_CLICK(screen.get(), QStringLiteral("commitImport"));
        QTRY_VERIFY(showsText(screen.get(), QStringLiteral("Importing rows… 2,000 / 2,500")));
        QTRY_VERIFY_WITH_TIMEOUT(
            toasted(QStringLiteral("Import complete: 1,500 new records imported")), 30000);
        QTRY_VERIFY(showsText(screen.get(), QStringLiteral("1,500 new records imported. 1,000 rows "
                                                           "skipped (duplicates or invalid).")));
        // The total is counted over all matches, so a page of one record is enough. Exactly 2,500
        // means that nothing was lost or doubled between the two attempts.
        QCOMPARE(_s.request("GET", "/api/patients?q=BAT-&limit=1")["total"], Json(2500));
    }
};

QTEST_MAIN(TestDataImportScreen)
#include "test_data_import_screen.moc"
