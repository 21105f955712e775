// The kit's list view: rows painted from the records, tapped with the mouse or the keyboard,
// and the empty text while there are none.
#include "kit/common.h"
#include "kit/list_view.h"
#include "kit/web_kit.h"

#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtTest>

namespace {

CardRow patientRow(const Json& p) {
    CardRow row;
    row.avatar = js(p, "firstName").left(1);
    row.title = js(p, "firstName") + QLatin1Char(' ') + js(p, "lastName");
    row.badge = CardRowBadge{QStringLiteral("No Insurance"), {}};
    row.subtitle = js(p, "patientCode");
    return row;
}

JsonList patients(int n) {
    JsonList out;
    for (int i = 0; i < n; ++i)
        out << Json{{"firstName", QStringLiteral("P%1").arg(i).toStdString()},
                    {"lastName", "<b>Doe</b>"},
                    {"patientCode", QStringLiteral("PT-%1").arg(i).toStdString()}};
    return out;
}

QPoint centreOf(QListView& view, int row) {
    return view.visualRect(view.model()->index(row, 0)).center();
}

} // namespace

class TestListView : public QObject {
    Q_OBJECT

    struct Tapped {
        QList<int> rows;
        QStringList titles;
    };

    // The view shown with the records, its taps written down.
    static bool shown(ListView& view, Tapped& tapped, QSize size, JsonList records) {
        view.resize(size);
        view.setRecords(std::move(records));
        view.show();
        view.onTap = [&tapped](int row, const Json& p) {
            tapped.rows << row;
            tapped.titles << js(p, "firstName");
        };
        return QTest::qWaitForWindowExposed(&view);
    }

private Q_SLOTS:
    void tapsAndKeys() {
        ListView view(patientRow, QStringLiteral("No patients found."));
        Tapped tapped;
        QVERIFY(shown(view, tapped, {420, 600}, patients(20)));

        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, centreOf(view, 2));
        QCOMPARE(tapped.rows, QList<int>{2});
        QCOMPARE(tapped.titles, QStringList{QStringLiteral("P2")});
        QVERIFY(view.selectionModel()->isSelected(view.model()->index(2, 0)));

        // From the tapped row: down twice, Return; up, Space; End, Enter.
        QTest::keyClick(&view, Qt::Key_Down);
        QTest::keyClick(&view, Qt::Key_Down);
        QTest::keyClick(&view, Qt::Key_Return);
        QTest::keyClick(&view, Qt::Key_Up);
        QTest::keyClick(&view, Qt::Key_Space);
        QTest::keyClick(&view, Qt::Key_End);
        QTest::keyClick(&view, Qt::Key_Enter);
        QCOMPARE(tapped.rows, (QList<int>{2, 4, 3, 19}));
        // The last row was scrolled into view.
        QVERIFY(view.viewport()->rect().intersects(view.visualRect(view.model()->index(19, 0))));
        // The model reads each row through the row function; texts stay plain.
        QCOMPARE(view.model()->data(view.model()->index(5, 0)).toString(),
                 QStringLiteral("P5 <b>Doe</b>"));
    }

    void firstKeyStartsAtTheTop() {
        ListView view(patientRow, QStringLiteral("none"));
        Tapped tapped;
        QVERIFY(shown(view, tapped, {420, 300}, patients(3)));
        // With the focus the first row is the current one.
        QTest::keyClick(&view, Qt::Key_Return);
        QTest::keyClick(&view, Qt::Key_Down);
        QTest::keyClick(&view, Qt::Key_Return);
        QCOMPARE(tapped.rows, (QList<int>{0, 1}));
    }

    void emptyStateFollowsTheRecords() {
        ListView view(patientRow, QStringLiteral("No patients found."));
        Tapped tapped;
        QVERIFY(shown(view, tapped, {420, 300}, {}));
        auto* empty = view.findChild<QLabel*>(QStringLiteral("listViewEmpty"));
        QVERIFY(empty);
        QVERIFY(empty->isVisible());
        QCOMPARE(empty->text(), QStringLiteral("No patients found."));
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(200, 20));
        QTest::keyClick(&view, Qt::Key_Return);
        QVERIFY(tapped.rows.isEmpty());

        view.setRecords(patients(2));
        QVERIFY(!empty->isVisible());
        view.setRecords({});
        QVERIFY(empty->isVisible());
        view.setEmptyText(QStringLiteral("No patients match \"x\"."));
        QCOMPARE(empty->text(), QStringLiteral("No patients match \"x\"."));
    }

    void tableRowsUnderTheirHeader() {
        ListView view(
            {{QStringLiteral("Patient"), QStringLiteral("Code"), QStringLiteral("Status")},
             {2, 1, 1}},
            [](const Json& p) {
                return QList<TableCell>{
                    {.text = js(p, "firstName"), .bold = true},
                    {.text = js(p, "patientCode")},
                    {.text = QStringLiteral("Waiting"), .badge = BadgeOptions{}}};
            },
            QStringLiteral("No visits today."));
        Tapped tapped;
        QVERIFY(shown(view, tapped, {600, 400}, {}));
        QVERIFY(view.findChild<QLabel*>(QStringLiteral("listViewEmpty"))->isVisible());
        view.setRecords(patients(30));
        QStringList headers;
        for (auto* l :
             view.findChild<QWidget*>(QStringLiteral("listViewHead"))->findChildren<QLabel*>())
            headers << l->text();
        QCOMPARE(headers, (QStringList{"Patient", "Code", "Status"}));
        // The header stays above the rows: the first row starts under it.
        QVERIFY(view.viewport()->geometry().top() >=
                view.findChild<QWidget*>(QStringLiteral("listViewHead"))->geometry().bottom());
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, centreOf(view, 1));
        QCOMPARE(tapped.titles, QStringList{QStringLiteral("P1")});
        QCOMPARE(view.model()->data(view.model()->index(3, 0)).toString(), QStringLiteral("P3"));
        QVERIFY(!view.grab().isNull()); // paints its cells and badges
    }

    // In a page that scrolls, a growing table is as tall as its rows: nothing of its own to
    // scroll, every row inside it, and the page around it takes the height.
    void aGrowingTableHoldsEveryRow_data() {
        QTest::addColumn<int>("count");
        for (int count : {0, 1, 7, 40})
            QTest::addRow("%d rows", count) << count;
    }
    void aGrowingTableHoldsEveryRow() {
        QFETCH(int, count);
        QWidget page;
        auto* column = new QVBoxLayout(&page);
        auto* view = new ListView(
            {{QStringLiteral("Patient"), QStringLiteral("Code")}, {2, 1}},
            [](const Json& p) {
                return QList<TableCell>{{.text = js(p, "firstName")},
                                        {.text = js(p, "patientCode")}};
            },
            QStringLiteral("No visits today."));
        view->setGrowsWithRows(true);
        column->addWidget(view);
        column->addStretch();
        page.resize(600, 700);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        view->setRecords(patients(count));
        QTRY_COMPARE(view->height(), view->sizeHint().height());
        QCOMPARE(view->verticalScrollBar()->maximum(), 0);
        for (int i = 0; i < count; ++i)
            QVERIFY(
                view->viewport()->rect().contains(view->visualRect(view->model()->index(i, 0))));
        if (count == 0)
            QVERIFY(view->findChild<QLabel*>(QStringLiteral("listViewEmpty"))->isVisible());
        // Its height asks the page for room beyond the window when the rows need it.
        QCOMPARE(page.minimumSizeHint().height() > 700, count == 40);
    }

    // A table whose cells hold several lines or a grey note: each row as tall as its lines,
    // the note painted under the first line, a one-line row as high as in any table.
    void rowsFitTheirLines() {
        const auto cellsOf = [](const Json& p) {
            return QList<TableCell>{{.text = js(p, "name"), .bold = true, .note = js(p, "legal")},
                                    {.text = js(p, "actions")},
                                    {.text = QStringLiteral("Active"), .badge = BadgeOptions{}}};
        };
        const TableColumns columns{{"Provider", "Actions", "Status"}, {2, 2, 1}};
        QWidget page;
        auto* column = new QVBoxLayout(&page);
        auto* plain = new ListView(columns, cellsOf, QString());
        auto* fits = new ListView(columns, cellsOf, QString());
        for (ListView* view : {plain, fits}) {
            view->setGrowsWithRows(true);
            column->addWidget(view);
        }
        fits->setRowsFitLines(true);
        column->addStretch();
        const JsonList records{Json{{"name", "Lakeside Clinic"},
                                    {"legal", "Lakeside Health Ltd"},
                                    {"actions", "None"}},
                               Json{{"name", "Hilltop Lab"},
                                    {"actions", "• Upload licence\n• Add a location\n• Sign"}},
                               Json{{"name", "Riverside"}, {"actions", "None"}}};
        plain->setRecords({records[2]});
        fits->setRecords(records);
        page.resize(700, 700);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        const auto rowRect = [&](int row) {
            return fits->visualRect(fits->model()->index(row, 0));
        };
        const int one = plain->visualRect(plain->model()->index(0, 0)).height();
        QCOMPARE(rowRect(2).height(), one);
        QVERIFY(rowRect(0).height() > one);                 // name over its grey note
        QVERIFY(rowRect(1).height() > rowRect(0).height()); // three lines of actions
        QVERIFY(rowRect(1).height() >= one + 2 * QFontMetrics(fits->font()).height());
        // Every row inside the growing table, one under the other.
        QTRY_COMPARE(fits->height(), fits->sizeHint().height());
        QCOMPARE(rowRect(1).top(), rowRect(0).bottom() + 1);
        for (int row = 0; row < 3; ++row)
            QVERIFY(fits->viewport()->rect().contains(rowRect(row)));
        // The note is painted under the name: ink in the first cell's lower half.
        const QImage image = fits->viewport()->grab().toImage();
        const QRect cell =
            fits->paintedCells(0).first().translated(-fits->viewport()->geometry().topLeft());
        int ink = 0;
        for (int y = cell.center().y() + 2; y < cell.bottom() - 4; ++y)
            for (int x = cell.left(); x < cell.right(); ++x)
                ink += qGray(image.pixel(x, y)) < 200 ? 1 : 0;
        QVERIFY(ink > 0);
    }

    void tenThousandRowsScrollToTheEnd() {
        ListView view(patientRow, QString());
        Tapped tapped;
        QVERIFY(shown(view, tapped, {420, 600}, patients(10000)));
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
        const QModelIndex last = view.model()->index(9999, 0);
        QVERIFY(view.viewport()->rect().contains(view.visualRect(last).center()));
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(last).center());
        QCOMPARE(tapped.titles, QStringList{QStringLiteral("P9999")});
    }
};

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    applyKitTheme(app);
    TestListView test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_list_view.moc"
