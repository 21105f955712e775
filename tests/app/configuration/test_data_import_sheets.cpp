// The data import page with spreadsheets (.xlsx read through the service, .xls refused), the
// type cards and the file area taking a click on their words, and the page keeping its scroll
// position as it is drawn anew.
#include "api/desktop_api.h"
#include "platform/file_picker.h"
#include "screens/configuration/data_import_reader.h"
#include "screens/configuration/data_import_screen.h"
#include "service_session.h"

#include <QFile>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

namespace {
QString fixture(const char* name) {
    return QStringLiteral(VELMORA_SOURCE_DIR) + QStringLiteral("/tests/app/configuration/files/") +
           QString::fromLatin1(name);
}

// A label inside the widget showing the text.
QLabel* labelIn(QWidget* parent, const QString& text) {
    for (auto* l : parent->findChildren<QLabel*>())
        if (l->text() == text)
            return l;
    return nullptr;
}
} // namespace

class TestDataImportSheets : public QObject {
    Q_OBJECT
    ServiceSession _s;
    QTemporaryDir _files;
    std::unique_ptr<KitSandbox> _sandbox;

    std::unique_ptr<DataImportScreen> open(DesktopApi& api) {
        auto screen = std::make_unique<DataImportScreen>(api, QString());
        screen->resize(1280, 720);
        screen->show();
        [&] { QTRY_VERIFY(!screen->sites.isEmpty()); }();
        return screen;
    }
    // Clicks the words of a type card, not the card's margin.
    void clickCardText(DataImportScreen& screen, const QString& type, const QString& label) {
        QWidget* tile = nullptr;
        QTRY_VERIFY((tile = screen.findChild<QWidget*>(QStringLiteral("typeTile_") + type)));
        QLabel* words = labelIn(tile, label);
        QVERIFY(words);
        clickOn(words);
    }
    void chooseByText(DataImportScreen& screen, const QString& path) {
        FilePicker::instance().setNextAnswer(path);
        QWidget* area = nullptr;
        QTRY_VERIFY((area = screen.findChild<QWidget*>(QStringLiteral("fileArea"))));
        QLabel* words = nullptr;
        for (const char* text : {"Click to choose a CSV or Excel file", "Click to change"})
            if (!words)
                words = labelIn(area, QString::fromUtf8(text));
        QVERIFY(words);
        clickOn(words);
    }
    bool toasted(const QString& text) { return Toaster::recent().contains(text); }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _sandbox = std::make_unique<KitSandbox>(30);
        DataImportScreen::setAssetPath(QStringLiteral(VELMORA_SOURCE_DIR) +
                                       QStringLiteral("/assets/data_import_types.json"));
    }
    void init() {
        Toaster::recent().clear();
        FilePicker::instance().clearAnswers();
    }

    void csvOfQuotesEveryCell() {
        const Json rows =
            Json::parse("[[\"Name\",\"Note\"],[\"A, B\",\"say \\\"hi\\\"\"],[\"C\"]]");
        const data_import::Table t = data_import::parse(data_import::csvOf(rows));
        QCOMPARE(t.headers, QStringList({"Name", "Note"}));
        QCOMPARE(t.size(), 2);
        QCOMPARE(t.value(0, "Name"), QStringLiteral("A, B"));
        QCOMPARE(t.value(0, "Note"), QStringLiteral("say \"hi\""));
        QCOMPARE(t.value(1, "Name"), QStringLiteral("C"));
    }

    void xlsxPreviewedAndCommitted() {
        auto api = _s.api(_s.adminToken);
        auto screen = open(*api);
        clickCardText(*screen, "LAB_TESTS", "Lab Tests");
        QTRY_COMPARE(screen->selectedType, QStringLiteral("LAB_TESTS"));
        chooseByText(*screen, fixture("lab_tests.xlsx"));
        QTRY_COMPARE(screen->fileName.value_or(QString()), QStringLiteral("lab_tests.xlsx"));
        TRY_CLICK(screen.get(), QStringLiteral("previewImport"));
        QTRY_VERIFY(screen->counts.has_value());
        QCOMPARE((*screen->counts)["new"], Json(1));
        QCOMPARE((*screen->counts)["invalid"], Json(1));
        // The row with the quoted name came through whole, refused for its range.
        const Json refused = screen->previewRows->at(1);
        QCOMPARE(refused["data"]["Test Name"], Json("Odd, \"quoted\" test"));
        QCOMPARE(refused["reason"],
                 Json("The reference range \"5 to 9\" must read like 12-16, <5.2 or >1.0."));
        TRY_CLICK(screen.get(), QStringLiteral("commitImport"));
        QTRY_VERIFY(toasted(QStringLiteral("Import complete: 1 new record imported")));
        Json vitaminD;
        const Json tests = _s.request("GET", "/api/lab-tests")["data"];
        for (const auto& t : tests)
            if (t["name"] == "Vitamin D")
                vitaminD = t;
        QCOMPARE(vitaminD["code"], Json("VITD"));
        QCOMPARE(vitaminD["price"], Json(45000.0));
        QCOMPARE(vitaminD["normalRange"], Json("30-100"));
    }

    void xlsRefusedWithASentence() {
        auto api = _s.api(_s.adminToken);
        auto screen = open(*api);
        const QString path = _files.filePath("old.xls");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(512, '\0'));
        f.close();
        chooseByText(*screen, path);
        QTRY_VERIFY(toasted(QStringLiteral("This is an Excel 97–2003 workbook (.xls), which is not "
                                           "read. Save the sheet as .xlsx or .csv and import "
                                           "that.")));
        QVERIFY(!screen->fileName);
    }

    void pageKeepsItsScrollPosition() {
        auto api = _s.api(_s.adminToken);
        auto screen = open(*api);
        QScrollBar* bar = screen->findChild<QScrollArea*>()->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 100);
        // The page's other first loads land and redraw it before the user scrolls.
        QTest::qWait(400);
        QTRY_VERIFY(bar->maximum() > 100);
        bar->setSliderPosition(100); // as the user's wheel or drag does
        // A card far down the page, clicked on its description: chosen, and the page stays.
        clickCardText(*screen, "APPOINTMENTS",
                      QStringLiteral("Booked appointments of registered patients."));
        QTRY_COMPARE(screen->selectedType, QStringLiteral("APPOINTMENTS"));
        // Once the new content is laid out (a loaded machine lays it out later).
        QTRY_COMPARE(bar->value(), 100);
        // Rebuilt for another reason (a site chosen): still where it was.
        QVERIFY(choose(screen.get(), QStringLiteral("importSite"), _s.siteId));
        // Once the new content is laid out (a loaded machine lays it out later).
        QTRY_COMPARE(bar->value(), 100);
    }
};

QTEST_MAIN(TestDataImportSheets)
#include "test_data_import_sheets.moc"
