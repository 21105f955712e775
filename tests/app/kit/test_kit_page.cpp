// The page header every page shares (Lab, Pharmacy with its tabs under it, Finance), the
// drop-down that shows a short list whole, and labels that show a record's text as typed
// while an SOP's Markdown is drawn.
#include "api/desktop_api.h"
#include "kit/common.h"
#include "kit/web_kit.h"
#include "kit/web_ui.h"
#include "screens/diagnostics/lab_screen.h"
#include "screens/finance/finance_screen.h"
#include "screens/pharmacy/pharmacy_screen.h"
#include "service_session.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QtTest>

namespace {
// Gives null when nothing below root carries this object name, so callers check the result before
// they measure it.
QWidget* header(QWidget* root) {
    return root->findChild<QWidget*>(QStringLiteral("kitPageHeader"));
}
// The top of a widget in the coordinates of root.
int topIn(QWidget* root, QWidget* w) {
    // mapTo walks up the parents of w, so root has to be one of its ancestors.
    return w->mapTo(root, QPoint(0, 0)).y();
}
} // namespace

// One service session is started for the whole class. The screen cases take their api from it
// under the role they test, while the drop-down and label cases need no service.
class TestKitPage : public QObject {
    Q_OBJECT
    ServiceSession _s;
    // What signIn gave back for the three roles, passed to _s.api() when a screen is built.
    QString _admin, _pharmacist, _tech;

private Q_SLOTS:
    void initTestCase() {
        // A failure here ends initTestCase, and Qt Test then runs none of the cases, so no screen
        // is built on a session that did not start.
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _admin = _s.signIn("SITE_ADMIN");
        _pharmacist = _s.signIn("PHARMACIST");
        _tech = _s.signIn("LAB_TECHNICIAN");
    }

    void headerHoldsTitleSubtitleAndActionsOnOneRow() {
        QWidget page;
        auto* column = new QVBoxLayout(&page);
        column->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
        auto* action = WebKit::btn(QStringLiteral("Refresh"), [] {});
        // The action list carries a null beside the button, so pageHeader has to cope with an
        // empty entry.
        column->addWidget(
            pageHeader(QStringLiteral("Lab Queue"), QStringLiteral("Orders"), {action, nullptr}));
        // The stretch takes the spare height. Without it the header would be the column's one item
        // and could be drawn out over the whole page, which would make the row checks below
        // meaningless.
        column->addStretch();
        page.resize(1280, 720);
        page.show();
        // The layout gives the widgets their final places when the window is shown, so nothing is
        // measured before this.
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QWidget* head = header(&page);
        QVERIFY(head);
        auto* title = head->findChild<QLabel*>(QStringLiteral("webTitleText"));
        auto* subtitle = head->findChild<QLabel*>(QStringLiteral("webSubtitle"));
        QVERIFY(title && subtitle);
        QCOMPARE(title->text(), QStringLiteral("Lab Queue"));
        QCOMPARE(topIn(&page, head), kPageMargin);
        // The action sits at the right, level with the title block, not under it.
        const QRect titleBox(title->mapTo(&page, QPoint(0, 0)),
                             subtitle->mapTo(&page, QPoint(subtitle->width(), subtitle->height())));
        // The title box runs from the title's top left corner to the subtitle's bottom right, so
        // it covers the height of both labels.
        const QRect actionBox(action->mapTo(&page, QPoint(0, 0)), action->size());
        QVERIFY(actionBox.left() > titleBox.left());
        QVERIFY(actionBox.right() <= 1280 - kPageMargin);
        // Centres are compared instead of top edges, so a button of another height than the title
        // still passes while its middle lies within the text block.
        QVERIFY2(actionBox.center().y() >= titleBox.top() &&
                     actionBox.center().y() <= titleBox.bottom(),
                 "the action is on the title's row");
    }

    void everyPageStartsWithTheHeader_data() {
        QTest::addColumn<QString>("page");
        QTest::newRow("lab") << "lab";
        QTest::newRow("pharmacy") << "pharmacy";
        QTest::newRow("finance") << "finance";
    }
    void everyPageStartsWithTheHeader() {
        QFETCH(QString, page);
        // The screen is built on *api. Locals are destroyed in reverse order, so declaring api
        // first keeps it alive until the screen is gone.
        std::unique_ptr<DesktopApi> api;
        std::unique_ptr<QWidget> screen;
        if (page == QLatin1String("lab")) {
            api = _s.api(_tech);
            screen = std::make_unique<LabScreen>(*api);
        } else if (page == QLatin1String("pharmacy")) {
            api = _s.api(_pharmacist);
            screen = std::make_unique<PharmacyScreen>(*api, QStringLiteral("PHARMACIST"));
        } else {
            api = _s.api(_admin);
            screen = std::make_unique<FinanceScreen>(*api, QStringLiteral("SITE_ADMIN"));
        }
        screen->resize(1280, 720);
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
        QWidget* head = header(screen.get());
        QVERIFY(head);
        // QTRY_VERIFY keeps the event loop running while it waits, so a header shown by a queued
        // step still counts.
        QTRY_VERIFY(head->isVisible());
        // The same place on every page.
        QCOMPARE(head->mapTo(screen->window(), QPoint(0, 0)).x(), kPageMargin);
        QCOMPARE(topIn(screen->window(), head), kPageMargin);
        if (page == QLatin1String("pharmacy")) {
            auto* tabs = screen->findChild<QWidget*>(QStringLiteral("pharmacyTabs"));
            QVERIFY(tabs);
            // The tabs must begin at or below the header's bottom edge, which is its top plus its
            // height.
            QVERIFY(topIn(screen.get(), tabs) >= topIn(screen.get(), head) + head->height());
        }
        if (page == QLatin1String("lab")) {
            // Refresh is a kit button like "Order tests", in the header beside it.
            auto* refresh = screen->findChild<QPushButton*>(QStringLiteral("labRefresh"));
            QVERIFY(refresh);
            // Finding the button by name proves that the screen has it; the ancestor check proves
            // that it sits in the header.
            QVERIFY(head->isAncestorOf(refresh));
            QCOMPARE(refresh->text(), QStringLiteral("Refresh"));
            QVERIFY(head->isAncestorOf(screen->findChild<QPushButton*>("orderTests")));
        }
    }

    void shortDropDownsShowAllTheirItems() {
        Options options;
        for (int i = 0; i < 15; ++i)
            options.append({QString::number(i), QStringLiteral("Choice %1").arg(i)});
        std::unique_ptr<QComboBox> dd(WebKit::dd(QStringLiteral("0"), options, {}));
        QCOMPARE(dd->maxVisibleItems(), kDropDownVisibleItems);
        // With 15 choices this holds when kDropDownVisibleItems is at least 15.
        QVERIFY(dd->count() <= dd->maxVisibleItems());

        // A drop-down made by hand, once polished while the application is watched.
        auto* guard = new WheelGuard(qApp);
        // A filter on the application sees events sent to widgets that know nothing of the kit. It
        // goes in before show(), because a widget is polished once, when it is first shown.
        qApp->installEventFilter(guard);
        QComboBox plain;
        plain.addItems({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"});
        plain.show();
        // Qt's own default is 10 visible items, so the kit's number can reach this plain box
        // through the guard alone.
        QTRY_COMPARE(plain.maxVisibleItems(), kDropDownVisibleItems);
        qApp->removeEventFilter(guard);
        delete guard;
    }

    void recordTextIsPlainAndSopsAreMarkdown() {
        auto* guard = new WheelGuard(qApp);
        qApp->installEventFilter(guard);
        // Left alone, a QLabel guesses its format and would draw this text as bold with an image.
        // The guard must turn it to plain text.
        QLabel typed(QStringLiteral("<b>Amina</b> <img src=\"x\">"));
        typed.show();
        QTRY_COMPARE(typed.textFormat(), Qt::PlainText);
        qApp->removeEventFilter(guard);
        delete guard;

        std::unique_ptr<QLabel> sop(
            markdownLabel(QStringLiteral("## Hand washing\nUse **soap**. <b>not bold</b>")));
        QCOMPARE(sop->textFormat(), Qt::RichText);
        QTextDocument drawn;
        // Reading the label's HTML back into a document checks what a reader sees, not the exact
        // tags. Blocks are joined by a newline, so the heading and the sentence must be separate
        // blocks, and the typed <b> must survive as letters.
        drawn.setHtml(sop->text());
        QCOMPARE(drawn.toPlainText(), QStringLiteral("Hand washing\nUse soap. <b>not bold</b>"));
        QCOMPARE(drawn.firstBlock().blockFormat().headingLevel(), 2);
    }
};

QTEST_MAIN(TestKitPage)
#include "test_kit_page.moc"
