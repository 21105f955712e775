// The kit's drop-downs as they open under the application's theme: a short list shows every
// row in its popup with nothing to scroll, a long list shows the visible count and scrolls.
#include "kit/common.h"
#include "kit/web_kit.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialog>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// Values run from "0" to count - 1 as text and labels from "Choice 0", so the "0" handed to
// WebKit::dd names the first row.
Options choices(int count) {
    Options out;
    for (int i = 0; i < count; ++i)
        out.append({QString::number(i), QStringLiteral("Choice %1").arg(i)});
    return out;
}

// The rows of the open popup whose whole height lies inside its viewport.
int rowsShownWhole(QComboBox* box) {
    // visualRect answers in viewport coordinates, so it is compared with the viewport's own rect
    // and not with the popup's geometry. A row cut by an edge is not contained and does not count.
    QAbstractItemView* view = box->view();
    const QRect seen = view->viewport()->rect();
    int whole = 0;
    for (int i = 0; i < box->count(); ++i)
        if (seen.contains(view->visualRect(view->model()->index(i, 0))))
            ++whole;
    return whole;
}

} // namespace

// Each test shows a window, opens the popup and polls until the view is visible, because row and
// scroll bar geometry mean little before that.
class TestKitDropDowns : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the first test, so every popup is measured under the kit theme.
    void initTestCase() { applyKitTheme(*qApp); }

    void aShortListOpensWhole_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("current");
        // Six counts times three kinds give 18 rows, named like "8 dialog".
        for (int count : {2, 3, 5, 8, 12, 15})
            for (const char* kind : {"kit", "plain", "dialog"})
                QTest::addRow("%d %s", count, kind) << count << QString::fromLatin1(kind) << 0;
        // A choice made further down still opens the whole list.
        QTest::newRow("12 kit, last chosen") << 12 << QStringLiteral("kit") << 11;
        QTest::newRow("4 plain, second chosen") << 4 << QStringLiteral("plain") << 1;
    }
    void aShortListOpensWhole() {
        QFETCH(int, count);
        QFETCH(QString, kind);
        QFETCH(int, current);
        // The window owns the layout and, once it is added, the box, so the unique_ptr frees all
        // of them even when a failed check returns early.
        std::unique_ptr<QWidget> window(kind == QLatin1String("dialog") ? new QDialog
                                                                        : new QWidget);
        auto* column = new QVBoxLayout(window.get());
        QComboBox* box = nullptr;
        // "plain" is a bare QComboBox that gets only the theme. "kit" and "dialog" both take the
        // other branch and differ in the window around the box.
        if (kind == QLatin1String("plain")) {
            box = new QComboBox;
            for (const auto& [value, label] : choices(count))
                box->addItem(label, value);
        } else {
            box = WebKit::dd(QStringLiteral("0"), choices(count), {});
        }
        // Replaces the starting choice, so the popup opens with a row such as 11 of 0 to 11 as the
        // current one.
        box->setCurrentIndex(current);
        column->addWidget(box);
        column->addStretch();
        window->resize(420, 560);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));

        box->showPopup();
        QAbstractItemView* view = box->view();
        QTRY_VERIFY(view->isVisible());
        // A maximum of 0 means the scroll range is empty: the whole list fits.
        QCOMPARE(view->verticalScrollBar()->maximum(), 0);
        QCOMPARE(rowsShownWhole(box), count);
        // Nothing but the rows (and the list's frame) in the popup: no scroll arrows.
        QVERIFY(view->window()->height() - view->viewport()->height() <= 8);
        box->hidePopup();
    }

    void aListNearTheFootOfTheScreenOpensWholeAboveIt() {
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        // The stretch comes before the box here and pushes it to the bottom edge of the window.
        column->addStretch();
        QComboBox* box = WebKit::dd(QStringLiteral("0"), choices(10), {});
        column->addWidget(box);
        const QRect screen = window.screen()->availableGeometry();
        // The window takes the full available height, which leaves no room for ten rows below the
        // box.
        window.setGeometry(screen.left(), screen.top(), 420, screen.height());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        box->showPopup();
        QAbstractItemView* view = box->view();
        QTRY_VERIFY(view->isVisible());
        QCOMPARE(view->verticalScrollBar()->maximum(), 0);
        QCOMPARE(rowsShownWhole(box), 10);
        // The popup is a window of its own, so its geometry is in screen coordinates like the
        // available area.
        QVERIFY(screen.contains(view->window()->geometry()));
        box->hidePopup();
    }

    void aLongListShowsTheVisibleCountAndScrolls() {
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        QComboBox* box = WebKit::dd(QStringLiteral("0"), choices(60), {});
        column->addWidget(box);
        column->addStretch();
        // The window is only 300 high, but the popup is bounded by the screen and not by the
        // window.
        window.resize(420, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        box->showPopup();
        QAbstractItemView* view = box->view();
        QTRY_VERIFY(view->isVisible());
        QVERIFY(view->verticalScrollBar()->maximum() > 0);
        QCOMPARE(rowsShownWhole(box), kDropDownVisibleItems);
        QVERIFY(window.screen()->availableGeometry().contains(view->window()->geometry()));
        // The last choice is reached by scrolling.
        view->scrollToBottom();
        // Row 59 is the last of 60, and its rect is read after scrolling because visualRect
        // follows the scroll position.
        const QRect last = view->visualRect(view->model()->index(59, 0));
        QVERIFY(view->viewport()->rect().contains(last));
        box->hidePopup();
    }
};

QTEST_MAIN(TestKitDropDowns)
#include "test_kit_drop_downs.moc"
