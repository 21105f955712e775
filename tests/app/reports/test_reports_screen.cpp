// The report screen against the real service: the OPD and billing reports with the billing
// total row and its search, a nurse refused the billing report by the service, 120 staff
// activity records in pages of 50, the exports: the screen's CSV, the print page and a
// service-made CSV, and the pharmacy tiles in their colours under the application's theme.
#include "api/desktop_api.h"
#include "platform/printing.h"
#include "screens/reports/report_catalogue.h"
#include "screens/reports/reports_screen.h"
#include "service_session.h"
#include "theme.h"

#include <QApplication>
#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QtTest>

namespace {
// A null root and a missing label both give an empty string, so a QTRY_COMPARE on the result keeps
// polling while the screen is still being built.
QString labelText(QWidget* root, const QString& name) {
    auto* l = root ? root->findChild<QLabel*>(name) : nullptr;
    return l ? l->text() : QString();
}
QString sid(const Json& r) {
    return QString::fromStdString(r["id"].get<std::string>());
}
// Whether a shown label's text starts with the text.
bool showsStart(QWidget* root, const QString& text) {
    // isHidden() looks at the label's own state: a label inside a hidden parent still counts as
    // shown here.
    for (auto* l : root->findChildren<QLabel*>())
        if (!l->isHidden() && l->text().startsWith(text))
            return true;
    return false;
}
// A file that cannot be opened reads as empty, so a check on its contents fails instead of the
// test stopping on an error.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

class TestReportsScreen : public QObject {
    Q_OBJECT
    ServiceSession _s;
    // What signIn() returned for each role: initTestCase fills these once, and the later tests
    // share them.
    QString _nurse, _cashier;

    // Each request needs the id from the reply before it: patient, visit, invoice, then item and
    // payment. A paid amount of zero sends no payment. With 10000 and 4000 the invoice has one
    // item of 10000 and one payment of 4000 against it.
    void invoiceOf(const char* first, const char* last, double price, double paid) {
        const Json p = _s.request("POST", "/api/patients",
                                  {{"firstName", first}, {"lastName", last}, {"sex", "F"}});
        const Json v = _s.request(
            "POST", "/api/visits",
            {{"patientId", p["id"]}, {"visitType", "OPD"}, {"siteId", _s.siteId.toStdString()}});
        const Json inv = _s.request("POST", "/api/invoices", {{"visitId", v["id"]}});
        // One item with quantity 1 keeps the invoice's total equal to the price, which the billing
        // test relies on when it adds the invoices up.
        _s.request("POST", "/api/invoices/" + sid(inv) + "/items",
                   {{"description", "Consultation"}, {"unitPrice", price}, {"quantity", 1}});
        // The payment alone is sent with the cashier's sign-in, so _cashier must be filled before
        // this is called with a paid amount.
        if (paid > 0)
            _s.request("POST", "/api/invoices/" + sid(inv) + "/payments",
                       {{"amount", paid}, {"method", "CASH"}}, _cashier);
    }

private Q_SLOTS:
    // The report tables narrower than the card they sit in (each in a sideways scroll).
    static QStringList narrowTables(QWidget* screen) {
        // The wait runs the event loop, so pending layout work is done before widths are read.
        // QtTest runs only slots that return void and take no arguments, so this helper is not run
        // as a test although it stands among them.
        QTest::qWait(20);
        QStringList out;
        int seen = 0;
        for (auto* table : screen->findChildren<QWidget*>(QStringLiteral("kitTable"))) {
            // QScrollArea puts its widget inside a viewport, so the scroll area is two parents up.
            // A table placed anywhere else gives a null cast and is skipped.
            auto* scroll = qobject_cast<QScrollArea*>(table->parentWidget()->parentWidget());
            if (!table->isVisible() || !scroll)
                continue;
            ++seen;
            if (table->width() < scroll->viewport()->width())
                out << QStringLiteral("%1 of %2 px")
                           .arg(table->width())
                           .arg(scroll->viewport()->width());
        }
        // Without one visible table in a scroll area the result is a text, not an empty list, so a
        // comparison with an empty list cannot pass because nothing was measured.
        return seen ? out : QStringList{QStringLiteral("no table")};
    }

    void initTestCase() {
        // Set before start(), because a process takes its environment at launch.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        // QtTest runs no test function when initTestCase fails, so the tests can count on both
        // sign-ins being there.
        _nurse = _s.signIn("NURSE");
        _cashier = _s.signIn("CASHIER");
        QVERIFY2(!_nurse.isEmpty() && !_cashier.isEmpty(), qPrintable(_s.error()));
        invoiceOf("Amina", "Nakato", 10000, 4000);
        invoiceOf("Brenda", "Okello", 6000, 6000);
        // 120 records at 50 a page make pages of 50, 50 and 20, the three pages that the staff
        // activity test expects.
        _s.request("POST", "/api/test/audit-entries",
                   {{"count", 120},
                    {"action", "CREATED"},
                    {"entity", "doctor_note"},
                    {"siteId", _s.siteId.toStdString()}});
    }

    void opdAndTheBillingDetailWithItsExports() {
        // Locals are destroyed in reverse order, so the sandbox and the api, which the screen
        // takes by reference, both outlive the screen.
        KitSandbox sandbox;
        auto api = _s.api(_s.adminToken);
        ReportsScreen screen(*api, QStringLiteral("ORG_ADMIN"));
        screen.resize(1280, 900);
        screen.show();
        QTRY_VERIFY(!screen.siteId.isEmpty());
        QCOMPARE(screen.repId, QStringLiteral("opd"));
        QTRY_VERIFY(
            showsText(&screen, QStringLiteral("Select a date range and click \"Load Report\"")));
        TRY_CLICK(&screen, "loadReport");
        QTRY_VERIFY(screen.data.has_value() && !screen.loading);
        QStringList values;
        for (auto* l : screen.findChildren<QLabel*>("statValue"))
            values << l->text();
        // The labels come in child order, so this fixes the order of the tiles as well as their
        // figures. The counts of 2 come from the two visits made in initTestCase.
        QCOMPARE(values, QStringList({"2", "2", "0", "2"}));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Visit Status Breakdown")));
        QCOMPARE(narrowTables(&screen), QStringList());

        // The screen's own CSV: BOM, CR LF, in the Downloads folder, opened.
        TRY_CLICK(&screen, "reportCsv");
        QTRY_COMPARE(sandbox.opener->opened.size(), 1);
        // The day is taken from the screen, not from the clock, so the expected file names still
        // match if midnight passes during the test. Using it for both ends also requires the
        // default period to be a single day.
        const QString today = screen.fromDate;
        QCOMPARE(QFileInfo(sandbox.opener->opened.first()).fileName(),
                 "opd-" + today + "-to-" + today + ".csv");
        QCOMPARE(QFileInfo(sandbox.opener->opened.first()).absolutePath(),
                 QFileInfo(sandbox.downloads()).absoluteFilePath());
        const QByteArray csv = readAll(sandbox.opener->opened.first());
        // A hex escape takes in every hex digit that follows it. M is not one, so the third escape
        // ends at BF; a heading beginning with A to F would have to be split from it.
        QVERIFY(csv.startsWith("\xEF\xBB\xBFMetric,Value\r\nTotal Visits,2\r\nOPD Visits,2\r\n"));
        QVERIFY(csv.contains("\r\n\r\nTop Services\r\nName,Count\r\nOPD,2.0\r\n"));
        // Line ends stand between rows only, so the last row has none.
        QVERIFY(!csv.endsWith("\r\n"));

        TRY_CLICK(&screen, "report-finance");
        // The data must be gone as soon as the report changes. Otherwise the wait below could be
        // met by the OPD figures before the billing reply arrives.
        QVERIFY(!screen.data);
        TRY_CLICK(&screen, "loadReport");
        QTRY_VERIFY(screen.data.has_value() && !screen.loading);
        // Both invoices of initTestCase are in the total: 10000 + 6000 = 16,000.
        QTRY_VERIFY(showsText(&screen, QStringLiteral("TOTAL — 2 invoices")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("UGX 16,000")));
        auto* search = screen.findChild<QLineEdit*>("reportSearch");
        QVERIFY(search);
        // The surname is typed in lower case, so the match has to ignore case. The total row
        // leaves the table while a search is active.
        QTest::keyClicks(search, "okello");
        QTRY_VERIFY(!showsText(&screen, QStringLiteral("TOTAL — 2 invoices")));
        QTRY_VERIFY(showsStart(&screen, QStringLiteral("Brenda Okello (")));
        QVERIFY(!showsStart(&screen, QStringLiteral("Amina Nakato")));

        // The print page holds the whole table, total row included, whatever the search; it
        // goes through the printing layer's dialog, and the PDF is a file in Downloads.
        auto capture = std::make_unique<CapturingPrinting>();
        // setInstance() takes the ownership, so this plain pointer is the way to reach the
        // captured pages. It is good until another instance is set.
        CapturingPrinting* printed = capture.get();
        Printing::setInstance(std::move(capture));
        TRY_CLICK(&screen, "reportPrint");
        QTRY_COMPARE(printed->printed.size(), 1);
        const QString html = printed->printed.first();
        QVERIFY(html.contains("<td>TOTAL — 2 invoices</td>"));
        QVERIFY(html.contains("<td>Amina Nakato ("));
        QVERIFY(!html.contains("<script"));
        QTRY_VERIFY(Toaster::recent().contains("Report sent to the printer"));
        // Printing must leave no file behind in the temporary folder.
        QVERIFY(QDir(sandbox.temp()).isEmpty());
        // Printed to a file, the page says where the file is, not that a printer has it.
        printed->outputFile = QDir(sandbox.downloads()).filePath("report.pdf");
        TRY_CLICK(&screen, "reportPrint");
        QTRY_VERIFY(Toaster::recent().contains("Report saved to " +
                                               QDir::toNativeSeparators(printed->outputFile)));
        // This gives up the capturing instance, so printed must not be used from here on.
        Printing::setInstance(nullptr);
        TRY_CLICK(&screen, "reportPdf");
        const QString pdf = QDir::toNativeSeparators(
            QDir(sandbox.downloads())
                .filePath("finance-billing-" + today + "-to-" + today + ".pdf"));
        QTRY_VERIFY(Toaster::recent().contains("Saved to " + pdf));
        QVERIFY(readAll(pdf).startsWith("%PDF"));
        QCOMPARE(sandbox.opener->opened.last(), pdf);

        // The billing CSV is the service's.
        TRY_CLICK(&screen, "reportCsv");
        // Three files have been opened by now: the OPD CSV, the PDF and this one. Neither print
        // run may open anything, or the count would differ.
        QTRY_COMPARE(sandbox.opener->opened.size(), 3);
        QCOMPARE(QFileInfo(sandbox.opener->opened.last()).fileName(),
                 "billing-report-" + today + "-to-" + today + ".csv");
        QVERIFY(readAll(sandbox.opener->opened.last()).contains("Brenda Okello"));
    }

    void aNurseIsRefusedTheBillingReportByTheService() {
        auto api = _s.api(_nurse);
        ReportsScreen screen(*api, QStringLiteral("NURSE"));
        screen.resize(1280, 900);
        screen.show();
        QTRY_VERIFY(!screen.siteId.isEmpty());
        // The button for this report is not offered to a nurse, so the test calls _selectTab() and
        // _load() itself. The request then goes out, and the refusal has to come from the service.
        QTRY_VERIFY(!screen.findChild<QPushButton*>("report-finance"));
        screen._selectTab(QStringLiteral("finance"));
        // syncWait() returns when the load has ended, so error and data can be checked directly
        // without polling.
        syncWait(finished(screen._load()));
        QVERIFY(screen.error && !screen.error->isEmpty());
        QVERIFY(!screen.data);
        QTRY_VERIFY(showsText(&screen, *screen.error));
    }

    // A period the user chose stays when another report is opened.
    void aChosenPeriodStaysOnAnotherReport() {
        auto api = _s.api(_s.adminToken);
        ReportsScreen screen(*api, QStringLiteral("SITE_ADMIN"));
        screen.show();
        QTRY_VERIFY(!screen.siteId.isEmpty());
        screen._selectTab(QStringLiteral("opd"));
        // The picker's answer is set before _pickDate() asks for it, so no one has to operate a
        // dialog. The argument true picks the start of the period, as the check on fromDate shows.
        Pickers::setNextDate(QDate(2026, 1, 5));
        QVERIFY(syncWait(finished(screen._pickDate(true))));
        QCOMPARE(screen.fromDate, QStringLiteral("2026-01-05"));
        screen._selectTab(QStringLiteral("finance"));
        QCOMPARE(screen.fromDate, QStringLiteral("2026-01-05"));
    }

    void staffActivityInPagesOfFifty() {
        auto api = _s.api(_s.adminToken);
        ReportsScreen screen(*api, QStringLiteral("SITE_ADMIN"));
        screen.resize(1280, 900);
        screen.show();
        QTRY_VERIFY(!screen.siteId.isEmpty());
        TRY_CLICK(&screen, "report-staff-activity");
        TRY_CLICK(&screen, "loadReport");
        // 120 / 50 is 2.4, rounded up to 3 pages.
        QTRY_COMPARE(labelText(&screen, "activityPage"), QStringLiteral("Page 1 of 3"));
        QCOMPARE(labelText(&screen, "activityTitle"),
                 QStringLiteral("Staff Activity Records (120)"));
        // Measured after the page label has appeared, so the table is there with its rows.
        QCOMPARE(narrowTables(&screen), QStringList());
        QVERIFY(!buttonNamed(&screen, "activityPrev")->isEnabled());
        TRY_CLICK(&screen, "activityNext");
        QTRY_COMPARE(labelText(&screen, "activityPage"), QStringLiteral("Page 2 of 3"));
        QVERIFY(buttonNamed(&screen, "activityPrev")->isEnabled());
    }

    // Two prescriptions of the period, one billed: the four tiles carry figures, drawn in the
    // catalogue's colours though the application's style sheet colours every label.
    void thePharmacyTilesShowTheirFigures() {
        // The style sheet belongs to the whole application, so it reaches every widget made after
        // this until it is cleared at the end of the test.
        Theme::apply(*qApp);
        const std::string site = _s.siteId.toStdString();
        const QString doctor = _s.signIn("DOCTOR");
        const Json item =
            _s.request("POST", "/api/items", {{"name", "Amoxicillin 250mg"}, {"sku", "AMX-250"}});
        // The stock of 50 covers the 4 units prescribed below, and an expiry date counted from
        // today keeps the batch in date whenever the test runs.
        _s.request(
            "POST", "/api/inventory",
            {{"itemId", item["id"]},
             {"batchNo", "B-AMX"},
             {"qtyOnHand", 50},
             {"expiryDate", QDate::currentDate().addYears(1).toString(Qt::ISODate).toStdString()},
             {"siteId", site}});
        const Json p = _s.request("POST", "/api/patients",
                                  {{"firstName", "Rita"}, {"lastName", "Apio"}, {"sex", "F"}});
        // This is a third visit in the shared service, while the OPD test counts exactly two.
        // QtTest runs tests in the order they are declared, so this one has to stay after it.
        const Json v =
            _s.request("POST", "/api/visits", {{"patientId", p["id"]}, {"siteId", site}});
        QString first;
        // Both prescriptions are alike, and the id of the first is kept so that one is billed and
        // the other is not.
        for (int i = 0; i < 2; ++i) {
            const Json rx = _s.request("POST", "/api/prescription-items",
                                       {{"visitId", v["id"]},
                                        {"drugName", item["name"]},
                                        {"quantity", 2},
                                        {"unitPrice", "1500"},
                                        {"inventoryItemId", item["id"]}},
                                       doctor);
            if (first.isEmpty())
                first = sid(rx);
        }
        // One billed prescription is 2 x 1500 = 3,000, the amount expected on the third tile. Were
        // both counted, it would read 6,000.
        _s.request("POST", "/api/prescription-items/" + first + "/bill", Json::object(),
                   _s.signIn("PHARMACIST"));

        auto api = _s.api(_s.adminToken);
        ReportsScreen screen(*api, QStringLiteral("ORG_ADMIN"));
        screen.resize(1280, 900);
        screen.show();
        QTRY_VERIFY(!screen.siteId.isEmpty());
        TRY_CLICK(&screen, "report-pharmacy");
        TRY_CLICK(&screen, "loadReport");
        QTRY_VERIFY(screen.data.has_value());
        // The number of tiles is waited for separately, as the labels may be built a moment after
        // the data is set.
        QTRY_COMPARE(screen.findChildren<QLabel*>("statValue").size(), 4);
        QStringList values;
        QList<QColor> colours;
        for (QLabel* l : screen.findChildren<QLabel*>("statValue")) {
            // A style sheet takes effect when a widget is polished. Without this the palette and
            // font could still be those from before the theme.
            l->ensurePolished();
            values << l->text();
            colours << l->palette().color(QPalette::WindowText);
            // pixelSize() is -1 for a font sized in points, so this also shows that the size was
            // set in pixels.
            QCOMPARE(l->font().pixelSize(), 22); // the sheet keeps the label's size too
        }
        QCOMPARE(values, QStringList({"2", "0", "UGX 3,000", "2"}));
        QCOMPARE(colours, QList<QColor>({reports::colors::teal, reports::colors::green,
                                         reports::colors::sky, reports::colors::amber}));
        // Clears the theme from the shared application object, so nothing that runs later is drawn
        // with it.
        qApp->setStyleSheet(QString());
    }
};

QTEST_MAIN(TestReportsScreen)
#include "test_reports_screen.moc"
