// The data browser against the real service: the cards counted one after another, page 3 of
// the drugs and its export file, a site code that would steer a path or a command, the cell
// texts, and an expired error report told by its status.
#include "api/desktop_api.h"
#include "screens/reports/data_browser_screen.h"
#include "service_session.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

using namespace databrowser;

namespace {
// Checks the data browser first through its plain text functions, then through a live screen on a
// service that initTestCase fills with 120 drugs. That number runs through the slots: it gives
// three pages, a last page of 20 rows and an export of 21 lines. The screen tests wait for loads
// with QTRY macros and read labels by object name, and files land in a sandbox that records what
// was opened.
QString labelText(QWidget* root, const QString& name) {
    auto* l = root ? root->findChild<QLabel*>(name) : nullptr;
    return l ? l->text() : QString();
}
} // namespace

class TestDataBrowserScreen : public QObject {
    Q_OBJECT
    ServiceSession _s;

private Q_SLOTS:
    void initTestCase() {
        // Has to come before start(), so that the service comes up with it in the environment; the
        // error report test posts to /api/test routes.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        // Pages hold 50, so 120 drugs fill two and leave 20 on the third. The number in the name
        // is padded to three digits, as in "Drug 007", so that order by name is also order by
        // number.
        for (int i = 0; i < 120; ++i)
            _s.request("POST", "/api/items",
                       {{"name", QString("Drug %1").arg(i, 3, 10, QChar('0')).toStdString()},
                        {"sku", QString("SKU-%1").arg(i).toStdString()},
                        {"sellingPrice", 12500}});
    }

    void theCellTextsAndNames() {
        const Cat& drugs = *catOf("drugs");
        const Cat& patients = *catOf("patients");
        // What an empty text turns into depends on the column: a drug's unit becomes a dash, a
        // patient's phone stays blank.
        QCOMPARE(fmt(drugs, "unit", Json("")), QStringLiteral("—"));
        QCOMPARE(fmt(patients, "phone", Json("")), QString());
        QCOMPARE(fmt(patients, "dob", Json("1990-05-01")), QStringLiteral("01 May 1990"));
        QCOMPARE(fmt(drugs, "sellingPrice", Json(12500)), QStringLiteral("12,500"));
        QCOMPARE(fmt(drugs, "stockQuantity", Json(7.5)), QStringLiteral("7.5"));
        QCOMPARE(fmt(*catOf("diagnoses"), "isPrimary", Json(true)), QStringLiteral("Primary"));
        // A diagnosis that is not primary leaves its cell blank instead of saying so.
        QCOMPARE(fmt(*catOf("diagnoses"), "isPrimary", Json(false)), QString());
        QCOMPARE(fmt(*catOf("admissions"), "dischargeDate", Json()), QStringLiteral("—"));
        QCOMPARE(showing(0, 0, 0), QString());
        // The page index counts from 0: index 2 starts at 2 * 50 + 1 = 101, and its 20 rows end at
        // 120. With no rows the text is empty.
        QCOMPARE(showing(2, 20, 120), QStringLiteral("Showing 101–120 of 120"));
        // An empty category still has one page.
        QCOMPARE(pagesOf(0), 1);
        QCOMPARE(pagesOf(120), 3);
        // An unknown key is shown as it stands; a missing one becomes a dash.
        QCOMPARE(catLabel(QStringLiteral("odd-key")), QStringLiteral("odd-key"));
        QCOMPARE(catLabel(std::nullopt), QStringLiteral("—"));
        // The index is again from 0, while the file name counts from 1, so 2 gives page3.
        QCOMPARE(exportName("drugs", "MAIN", QDate(2025, 3, 4), 2),
                 QStringLiteral("drugs-MAIN-2025-03-04-page3.csv"));
        // A run of unwanted characters becomes a single hyphen: the three signs and dots after
        // TEMP, and the backslash, leave just one.
        QCOMPARE(safeCode("MAIN&calc|%TEMP%..\\x"), QStringLiteral("MAIN-calc-TEMP-x"));
        QCOMPARE(cats().size(), 20);
    }

    void countsPagesAndExports() {
        KitSandbox sandbox;
        // A site code that would run a command or climb out of the Downloads folder.
        const Json site =
            _s.request("PATCH", "/api/sites/" + _s.siteId, {{"code", "MAIN&calc|%TEMP%..\\..\\x"}});
        // The service takes the code as given, so making it fit for a file name is left to the
        // export.
        QVERIFY(site.is_object());
        auto api = _s.api(_s.adminToken);
        DataBrowserScreen screen(*api);
        screen.resize(1280, 900);
        screen.show();
        QTRY_COMPARE(labelText(&screen, "count-drugs"), QStringLiteral("120"));
        QTRY_COMPARE(labelText(&screen, "count-diagnoses"), QStringLiteral("0"));
        // Diseases are not counted on opening: the card asks for a search, and no count is stored.
        QCOMPARE(labelText(&screen, "count-diseases"), QStringLiteral("Search to browse"));
        QVERIFY(!screen.counts.contains("diseases"));

        TRY_CLICK(&screen, "open-drugs");
        QTRY_COMPARE(labelText(&screen, "browserPage"), QStringLiteral("Page 1 of 3"));
        TRY_CLICK(&screen, "browserNext");
        QTRY_COMPARE(labelText(&screen, "browserPage"), QStringLiteral("Page 2 of 3"));
        TRY_CLICK(&screen, "browserNext");
        QTRY_COMPARE(labelText(&screen, "browserShowing"),
                     QStringLiteral("Showing 101–120 of 120"));
        QCOMPARE(labelText(&screen, "browserPage"), QStringLiteral("Page 3 of 3"));
        QVERIFY(!buttonNamed(&screen, "browserNext")->isEnabled());
        QTRY_VERIFY(showsText(&screen, QStringLiteral("12,500")));

        TRY_CLICK(&screen, "exportPage");
        QTRY_COMPARE(sandbox.opener->opened.size(), 1);
        const QFileInfo saved(sandbox.opener->opened.first());
        // The site's code appears in its reduced form; the two climbing steps before the x have
        // shrunk to one hyphen.
        QCOMPARE(saved.fileName(), "drugs-MAIN-calc-TEMP-x-" +
                                       QDate::currentDate().toString(Qt::ISODate) + "-page3.csv");
        // The folder is compared apart from the name, since a separator left in the code would
        // move the file elsewhere.
        QCOMPARE(saved.absolutePath(), QFileInfo(sandbox.downloads()).absoluteFilePath());
        QFile f(saved.filePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The heading and the 20 drugs of page 3, each closed by its own line end.
        QCOMPARE(f.readAll().count("\r\n"), 21);
    }

    void anExpiredErrorReportIsToldByItsStatus() {
        // Both reports carry the same single error and differ only in age, 1 hour against 30.
        const Json errors = Json::array({{{"rowIndex", 1}, {"id", "x"}, {"reason", "No id"}}});
        const Json fresh = _s.request("POST", "/api/test/data-browser/error-reports",
                                      {{"category", "drugs"}, {"ageHours", 1}, {"errors", errors}});
        const Json old = _s.request("POST", "/api/test/data-browser/error-reports",
                                    {{"category", "drugs"}, {"ageHours", 30}, {"errors", errors}});
        KitSandbox sandbox;
        auto api = _s.api(_s.adminToken);
        DataBrowserScreen screen(*api);
        screen.resize(1280, 900);
        screen.show();
        QTRY_VERIFY(screen.reports.has_value() && !screen.reportsLoading);
        // The list leaves the expired report out, so the next step asks for it directly by its
        // key.
        QCOMPARE(screen.reports->size(), 1);
        auto expired = screen._reportRows(QString::fromStdString(old["key"].get<std::string>()));
        // An expired report gives no rows at all, which is different from an empty list, and the
        // reason is told in a toast.
        QVERIFY(syncWait(std::move(expired)) == std::nullopt);
        QTRY_COMPARE(toastShown(&screen), QStringLiteral("This error report has expired."));
        auto live = screen._reportRows(QString::fromStdString(fresh["key"].get<std::string>()));
        const auto got = syncWait(std::move(live));
        // got is tested first because it may hold nothing.
        QVERIFY(got && got->size() == 1);
    }
};

QTEST_MAIN(TestDataBrowserScreen)
#include "test_data_browser_screen.moc"
