// The disease catalogue against the real service, filled through the data import.
#include "api/desktop_api.h"
#include "kit/list_view.h"
#include "screens/configuration/disease_catalog_screen.h"
#include "service_session.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QToolButton>
#include <QtTest>

// Runs the disease catalogue page against a started service and compares what the page paints with
// what the service answers. initTestCase commits 52 diseases through the import endpoint, and the
// totals in the page tests rest on that set. Qt Test runs the slots in the order they are
// declared, and platformSupportEditsAndHides leaves one disease renamed and hidden, so
// browseSearchAndFilter with its totals of 52 has to stay ahead of it. The static helpers find the
// list and the pager by object name.
class TestDiseaseCatalogScreen : public QObject {
    Q_OBJECT
    ServiceSession _s;
    std::unique_ptr<KitSandbox> _sandbox;

    // Whether a cell of the painted page reads the text.
    static bool listShows(QWidget* screen, const QString& text) {
        auto* view = screen->findChild<ListView*>(QStringLiteral("diseaseTable"));
        if (!view)
            return false;
        // Only the rows the model holds now are looked at, and the match is exact: "Disease" does
        // not find "Disease 7".
        for (int r = 0; r < view->recordModel()->rowCount(); ++r)
            for (const TableCell& c : view->recordModel()->cells(r))
                if (c.text == text)
                    return true;
        return false;
    }
    // Clicks the page's row; false if there is none.
    static bool tapRow(QWidget* screen, int row) {
        auto* view = screen->findChild<ListView*>(QStringLiteral("diseaseTable"));
        if (!view || row >= view->recordModel()->rowCount())
            return false;
        const QModelIndex i = view->model()->index(row, 0);
        // Scrolled into view first: visualRect gives viewport coordinates, and the centre of a row
        // out of sight would put the click outside the viewport.
        view->scrollTo(i);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                          view->visualRect(i).center());
        return true;
    }
    static QString pager(QWidget* screen) {
        auto* l = screen->findChild<QLabel*>(QStringLiteral("pagerText"));
        // A missing label gives an empty text, so a comparison that waits simply goes on waiting.
        return l ? l->text() : QString();
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _sandbox = std::make_unique<KitSandbox>(30);
        Json rows = Json::array();
        // Codes are padded to three digits, D001 to D051. The first ten are Infectious and the
        // other 41 Chronic; number 7 keeps its ICD Code key but with an empty value.
        for (int i = 1; i <= 51; ++i)
            rows.push_back({{"Disease Code",
                             QStringLiteral("D%1").arg(i, 3, 10, QLatin1Char('0')).toStdString()},
                            {"Disease Name", QStringLiteral("Disease %1").arg(i).toStdString()},
                            {"ICD Code", i == 7 ? "" : QStringLiteral("X%1").arg(i).toStdString()},
                            {"Category", i <= 10 ? "Infectious" : "Chronic"}});
        // The 52nd row and the eleventh Infectious one. No other row has B50 in it, which the
        // search below relies on.
        rows.push_back({{"Disease Code", "M01"},
                        {"Disease Name", "Malaria, severe"},
                        {"ICD Code", "B50.0"},
                        {"Category", "Infectious"}});
        const Json c = _s.request("POST", "/api/admin/data-import/commit",
                                  {{"type", "DISEASES"}, {"rows", rows}});
        QCOMPARE(c["insertedCount"], Json(52));
    }
    void init() { Toaster::recent().clear(); }

    void pagerTexts() {
        // Pages hold 50 rows, so page p starts at (p - 1) * 50 + 1 and ends at the smaller of p *
        // 50 and the total. Page 25 of 1234 starts at 24 * 50 + 1 = 1201 and ends at 1234, not
        // 1250. The total takes a thousands separator, the two bounds do not.
        QCOMPARE(DiseaseCatalogScreen::_range(1, 51),
                 QStringLiteral("Showing 1–50 of 51 diseases"));
        QCOMPARE(DiseaseCatalogScreen::_range(2, 51),
                 QStringLiteral("Showing 51–51 of 51 diseases"));
        QCOMPARE(DiseaseCatalogScreen::_range(3, 1234),
                 QStringLiteral("Showing 101–150 of 1,234 diseases"));
        QCOMPARE(DiseaseCatalogScreen::_range(25, 1234),
                 QStringLiteral("Showing 1201–1234 of 1,234 diseases"));
    }

    void browseSearchAndFilter() {
        auto api = _s.api(_s.adminToken);
        DiseaseCatalogScreen screen(*api, QStringLiteral("ORG_ADMIN"));
        screen.show();
        QTRY_COMPARE(screen.total, qint64(52));
        QTRY_COMPARE(pager(&screen), QStringLiteral("Showing 1–50 of 52 diseases"));
        QTRY_VERIFY(!canClick(&screen, QStringLiteral("prevPage")));
        QVERIFY(listShows(&screen, QStringLiteral("Platform only")));
        // For a platform role the edit button is looked for after a click on the row, so the row
        // is clicked here too before the button's absence counts.
        QVERIFY(tapRow(&screen, 0));
        QVERIFY(!screen.findChild<QToolButton*>(QStringLiteral("editDisease0")));
        QVERIFY(showsText(&screen, QStringLiteral("52")));
        TRY_CLICK(&screen, QStringLiteral("nextPage"));
        QTRY_COMPARE(pager(&screen), QStringLiteral("Showing 51–52 of 52 diseases"));
        QTRY_VERIFY(!canClick(&screen, QStringLiteral("nextPage")));

        // Typing searches name, code and ICD code from page 1; only the last reply is shown.
        auto* field = screen.findChild<QLineEdit*>(QStringLiteral("diseaseSearch"));
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("B50"));
        QTRY_VERIFY(!screen.loading && screen.total == 1);
        // The page stood at 2 before the typing, so 1 here shows that a search starts over.
        QCOMPARE(screen.page, 1);
        QCOMPARE(screen.rowsShown[0]["diseaseName"], Json("Malaria, severe"));
        // Results that fit on one page have no pager label.
        QTRY_VERIFY(!screen.findChild<QLabel*>(QStringLiteral("pagerText")));
        field->clear();
        QTest::keyClicks(field, QStringLiteral("nothing like it"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("No diseases match your search. Try "
                                                      "adjusting the filters.")));
        // Emptied by a key press, as a user does it: that emits textEdited, which clear() does
        // not.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTRY_COMPARE(screen.total, qint64(52));
        QVERIFY(choose(&screen, QStringLiteral("diseaseCategory"), QStringLiteral("Infectious")));
        // Diseases 1 to 10 and the malaria row: 10 + 1 = 11.
        QTRY_COMPARE(screen.total, qint64(11));
        // A missing ICD code shows a dash; an empty one an empty cell.
        QTRY_VERIFY(listShows(&screen, QStringLiteral("Disease 7")));

        // Changes are for platform roles: the service refuses a clinic administrator.
        const QString id = QString::fromStdString(screen.rowsShown[0]["id"]);
        try {
            _s.request("PUT", "/api/admin/disease-catalog/" + id, {{"diseaseName", "X"}});
            QFAIL("a clinic administrator changed the catalogue");
        } catch (const ApiException& e) {
            QCOMPARE(e.status, 403);
        }
    }

    void platformSupportEditsAndHides() {
        auto api = _s.api(_s.signIn(QStringLiteral("PLATFORM_SUPPORT_ADMIN")));
        DiseaseCatalogScreen screen(*api, QStringLiteral("PLATFORM_SUPPORT_ADMIN"));
        screen.show();
        // The && holds the click back until loading is over, and the macro tries again while
        // either part is false.
        QTRY_VERIFY(!screen.loading && tapRow(&screen, 0));
        QTRY_VERIFY(screen.findChild<QToolButton*>(QStringLiteral("editDisease0")));
        const QString name = QString::fromStdString(screen.rowsShown[0]["diseaseName"]);
        clickOn(screen.findChild<QToolButton*>(QStringLiteral("editDisease0")));
        QDialog* dlg = nullptr;
        QTRY_VERIFY((dlg = visibleDialog(QStringLiteral("kitDialog"))));
        auto* nameBox = dlg->findChild<QLineEdit*>(QStringLiteral("editName"));
        QCOMPARE(nameBox->text(), name);
        nameBox->setFocus();
        nameBox->selectAll();
        QTest::keyClick(nameBox, Qt::Key_Backspace);
        QTRY_VERIFY(
            !canClick(visibleDialog(QStringLiteral("kitDialog")), QStringLiteral("dialogOk")));
        // Looked up again, so the typing goes to the dialog visible now and not through pointers
        // taken before the name was emptied.
        dlg = visibleDialog(QStringLiteral("kitDialog"));
        nameBox = dlg->findChild<QLineEdit*>(QStringLiteral("editName"));
        nameBox->setFocus();
        QTest::keyClicks(nameBox, QStringLiteral("Cholera"));
        TRY_CLICK(visibleDialog(QStringLiteral("kitDialog")), QStringLiteral("dialogOk"));
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Disease updated")));
        // Row 0 must still be the edited disease, since the hide button below is found by row
        // number.
        QTRY_VERIFY(!screen.loading && screen.rowsShown[0]["diseaseName"] == Json("Cholera"));

        // Hidden: gone from the visit workspace's search, counted in the cards.
        const QString visitSearch = QStringLiteral("/api/disease-catalog?q=Cholera&limit=20");
        QCOMPARE(_s.request("GET", visitSearch)["data"].size(), std::size_t(1));
        QCOMPARE(_s.request("GET", visitSearch)["data"][0]["description"], Json("Cholera"));
        clickOn(screen.findChild<QToolButton*>(QStringLiteral("toggleDisease0")));
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Updated")));
        QTRY_COMPARE(screen.total, qint64(51));
        QCOMPARE(_s.request("GET", visitSearch)["data"].size(), std::size_t(0));
        QCOMPARE(jn(screen.stats["hidden"]), 1.0);
        TRY_CLICK(&screen, QStringLiteral("showHidden"));
        QTRY_COMPARE(screen.total, qint64(52));
        QTRY_VERIFY(buttonNamed(&screen, QStringLiteral("showHidden"))->text() ==
                    QStringLiteral("Showing Hidden"));
        QVERIFY(listShows(&screen, QStringLiteral("Hidden")));
    }
};

// The class is declared in this .cpp, so the moc output has to be included after it for the slots
// to be found.
QTEST_MAIN(TestDiseaseCatalogScreen)
#include "test_disease_catalog_screen.moc"
