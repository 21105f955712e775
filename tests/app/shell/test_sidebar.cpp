/*
 * Builds sidebars from the program's menus and from small hand-made lists, then checks what a user
 * would read, see marked and click. The menu tests get their entries from visibleNav for a role
 * and look each tile up by its entry id. The layout tests show the bar first, because tile sizes
 * can be trusted only once the window has its geometry. Clicks are followed through the two
 * callbacks given to the constructor, one receiving an entry id and one for logging out. Light and
 * dark looks are told apart by dark(), by width and by the named widgets each one has.
 */
#include "kit/icons.h"
#include "kit/roles.h"
#include "kit_ui.h"
#include "shell/sync_status_bar.h"
#include "shell/web_sidebar.h"

#include <QAbstractButton>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

namespace {

// The icon name stays empty because the tests using these entries look at order, selection and
// clicks, not at pictures. The label follows from the id, so id 3 reads "Item 3".
NavItem item(int id, const QString& group) {
    return NavItem(id, QStringLiteral("Item %1").arg(id), QString(), group);
}

// Headings and tiles from top to bottom, as the user reads them.
QStringList reading(WebSidebar& bar) {
    // Headings are put in brackets so that one list can hold both kinds of text and still tell
    // them apart. The order is that of the child list, which matches the screen as long as the bar
    // creates its headings and tiles from top to bottom. Children that are neither labels nor push
    // buttons are skipped.
    QStringList out;
    QWidget* list = bar.findChild<QWidget*>(QStringLiteral("navList"));
    for (QObject* child : list->children()) {
        if (auto* heading = qobject_cast<QLabel*>(child))
            out << QStringLiteral("[") + heading->text() + QStringLiteral("]");
        else if (auto* tile = qobject_cast<QPushButton*>(child))
            out << drawnText(tile);
    }
    return out;
}

} // namespace

class SidebarTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this once before the first test, so the icon settings hold for every sidebar
    // built below.
    void initTestCase() {
        // No desktop icon theme and no emoji font: every icon must come from the program.
        QIcon::setThemeName(QStringLiteral("no-such-theme"));
        QIcon::setThemeSearchPaths({});
    }

    void everyTileOfEveryMenuHasItsIconAndItsAmpersand_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("acting");
        for (const QString& role : {Roles::RECEPTION, Roles::DOCTOR, Roles::SITE_ADMIN,
                                    Roles::PLATFORM_SUPER_ADMIN, Roles::NETWORK_PRACTITIONER})
            QTest::newRow(qPrintable(role)) << role << false;
        // The same role appears a second time with acting set, because that flag is passed to
        // visibleNav and can change the entries returned. The row needs its own name to be told
        // from the plain role row.
        QTest::newRow("platform acting") << Roles::PLATFORM_SUPER_ADMIN << true;
    }
    void everyTileOfEveryMenuHasItsIconAndItsAmpersand() {
        QFETCH(QString, role);
        QFETCH(bool, acting);
        const NavItems entries = visibleNav(role, acting, std::nullopt, std::nullopt);
        // Must come before the constructor call, which takes the first entry's id as the selected
        // one; first() may not be called on an empty list.
        QVERIFY(!entries.isEmpty());
        WebSidebar bar(entries, entries.first().id, {}, role, QStringLiteral("Hope & Care"),
                       std::nullopt, {});
        for (const NavItem& item : entries) {
            QPushButton* tile = bar.tile(item.id);
            QVERIFY(tile);
            QVERIFY2(drawsIcon(tile->icon()), qPrintable(item.label + " " + item.icon));
            QCOMPARE(drawnText(tile), item.label);
            // A single "&" in a button's text marks the next letter as a shortcut and is not
            // drawn, while "&&" draws one ampersand. An empty mnemonic here, together with the
            // drawn text matching the label above, shows that labels with an ampersand were
            // escaped.
            QVERIFY2(QKeySequence::mnemonic(tile->text()).isEmpty(), qPrintable(item.label));
        }
        // These two are checked only where they exist as buttons. In the light look the profile
        // row is looked up as a plain widget, in the dark look as a push button, so a missing
        // match is no failure here.
        for (const char* name : {"sidebarLogout", "sidebarProfile"})
            if (auto* button = bar.findChild<QAbstractButton*>(name))
                QVERIFY2(drawsIcon(button->icon()), name);
    }

    // Goes through the four menus whole, without the role filter of visibleNav, so an entry that
    // no tested role sees is covered too. The name must be filled in and also known to hasIcon.
    void everyEntryHasAGlyph() {
        for (const NavItems* menu :
             {&mainMenu(), &adminList(), &platformMenu(), &networkPractitionerMenu()})
            for (const NavItem& item : *menu)
                QVERIFY2(!item.icon.isEmpty() && hasIcon(item.icon),
                         qPrintable(item.label + " '" + item.icon + "'"));
    }

    // At the window's smallest height every label shows whole, on one line or two.
    void everyLabelShowsWhole_data() {
        QTest::addColumn<QString>("role");
        for (const QString& role : {Roles::ORG_ADMIN, Roles::SITE_ADMIN, Roles::RECEPTION,
                                    Roles::DOCTOR, Roles::PLATFORM_SUPER_ADMIN})
            QTest::newRow(qPrintable(role)) << role;
    }
    void everyLabelShowsWhole() {
        QFETCH(QString, role);
        const NavItems entries = visibleNav(role, false, std::nullopt, std::nullopt);
        WebSidebar bar(entries, entries.first().id, {}, role, QStringLiteral("Hope & Care"),
                       QStringLiteral("Main Site"), {});
        bar.setFixedHeight(720);
        bar.show();
        // Widths and heights are read below, and they are final only after the layout has run for
        // a shown window.
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        for (const NavItem& item : entries) {
            QPushButton* tile = bar.tile(item.id);
            QVERIFY(tile);
            QCOMPARE(tile->accessibleName(), item.label);
            // The tile's padding, icon and gap leave this much for the words.
            const int room = tile->width() - 2 * 10 - tile->iconSize().width() - 8;
            // The height of 10000 leaves the text free to grow downwards, so only the width forces
            // a wrap. A tile 220 px wide with a 20 px icon leaves 220 - 20 - 20 - 8 = 172 px. A
            // single word wider than that cannot be broken, so the rectangle comes out wider than
            // the room and the check below fails.
            const QRect need = tile->fontMetrics().boundingRect(QRect(0, 0, room, 10000),
                                                                Qt::TextWordWrap, item.label);
            QVERIFY2(need.width() <= room && need.height() <= tile->height() - 16,
                     qPrintable(QStringLiteral("%1: needs %2 x %3, has %4 x %5")
                                    .arg(item.label)
                                    .arg(need.width())
                                    .arg(need.height())
                                    .arg(room)
                                    .arg(tile->height() - 16)));
        }
    }

    // A label longer than the column goes onto a second line, the tile growing to hold it.
    void aLongLabelWraps() {
        const QString longLabel =
            QStringLiteral("Velmora Network Bookings between every clinic of the network");
        // The short entry serves as the measure of a one-line tile; both share group and icon so
        // that the label is the only difference that matters.
        WebSidebar bar({NavItem(1, QStringLiteral("Short"), QStringLiteral("event"), "A"),
                        NavItem(2, longLabel, QStringLiteral("event"), "A")},
                       1, {}, std::nullopt, std::nullopt, std::nullopt, {});
        bar.setFixedHeight(720);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        QPushButton* one = bar.tile(1);
        QPushButton* two = bar.tile(2);
        // Half a line of extra height is enough to prove growth without depending on the exact
        // line spacing of the font. It is retried because the tile may get its final height in a
        // later pass of the event loop.
        QTRY_VERIFY(two->height() >= one->height() + two->fontMetrics().height() / 2);
        const int room = two->width() - 2 * 10 - two->iconSize().width() - 8;
        // Guards the test itself: if the label fitted on one line, the checks around it would
        // prove nothing about wrapping.
        QVERIFY(two->fontMetrics().horizontalAdvance(longLabel) > room);
        const QRect need =
            two->fontMetrics().boundingRect(QRect(0, 0, room, 10000), Qt::TextWordWrap, longLabel);
        QVERIFY(need.height() <= two->height() - 16);
        QCOMPARE(two->accessibleName(), longLabel);
        QTRY_COMPARE(drawnText(two), longLabel);
    }

    void groupsInOrderOfFirstAppearance() {
        // Group A comes back after B in the input. Item 3 must join the first A group rather than
        // open a second one, which gives A with 1 and 3, then B with 2.
        WebSidebar bar({item(1, "A"), item(2, "B"), item(3, "A")}, 2, {}, std::nullopt,
                       std::nullopt, std::nullopt, {});
        QCOMPARE(reading(bar), (QStringList{"[A]", "Item 1", "Item 3", "[B]", "Item 2"}));
        QVERIFY(!bar.dark());
        QCOMPARE(bar.width(), 248);
        QVERIFY(bar.tile(2)->property("selected").toBool());
        QVERIFY(!bar.tile(1)->property("selected").toBool());
    }

    void mainMenuPutsCheckInUnderClinical() {
        // The selected id -1 is not meant to mark a tile here. The fifth argument is the clinic
        // name, shown by the "sidebarClinic" label, and the role is shown in words.
        WebSidebar bar(visibleNav(Roles::RECEPTION, false, std::nullopt, std::nullopt), -1, {},
                       Roles::RECEPTION, QStringLiteral("Hope Clinic"), std::nullopt, {});
        const QStringList seen = reading(bar);
        QVERIFY(seen.indexOf("Check-In Board") < seen.indexOf("[OPERATIONS]"));
        QCOMPARE(bar.findChild<ElidedLabel*>("sidebarRole")->fullText(),
                 QStringLiteral("Reception"));
        QCOMPARE(bar.findChild<QLabel*>("sidebarClinic")->text(), QStringLiteral("Hope Clinic"));
    }

    void lightFooterWithoutRoleReadsStaff() {
        QList<int> selected;
        int logouts = 0;
        WebSidebar bar(
            {item(1, "Main")}, 1, [&](int id) { selected << id; }, std::nullopt, std::nullopt,
            std::nullopt, [&] { ++logouts; });
        bar.show();
        QCOMPARE(bar.findChild<ElidedLabel*>("sidebarRole")->fullText(), QStringLiteral("Staff"));
        // Without a clinic name the label is not created at all, rather than left empty.
        QVERIFY(!bar.findChild<QLabel*>("sidebarClinic"));
        auto* logout = bar.findChild<QToolButton*>("sidebarLogout");
        QCOMPARE(logout->toolTip(), QStringLiteral("Logout"));
        QTest::mouseClick(logout, Qt::LeftButton);
        QCOMPARE(logouts, 1);
        // Logging out has its own callback and must not also be reported as a selection.
        QVERIFY(selected.isEmpty());
        auto* row = bar.findChild<QWidget*>("sidebarProfile");
        // The point (2, 2) hits the row near its corner; without a point mouseClick would use the
        // centre. The row reports id 61 through the same callback as the tiles.
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(2, 2));
        QCOMPARE(selected, QList<int>{61});
        QTest::mouseClick(bar.tile(1), Qt::LeftButton);
        QCOMPARE(selected, (QList<int>{61, 1}));
    }

    void darkHeadForSiteAdmin() {
        QList<int> selected;
        WebSidebar bar(visibleNav(Roles::SITE_ADMIN, false, std::nullopt, std::nullopt), 7,
                       [&](int id) { selected << id; }, Roles::SITE_ADMIN,
                       QStringLiteral("Hope Org"), QStringLiteral("Good Hope Medical Centre"), {});
        QVERIFY(bar.dark());
        QCOMPARE(bar.width(), 256);
        // The title is made from the initials of the site name, so Good Hope Medical Centre gives
        // GHMC. The site wins over the clinic name "Hope Org", which is shown in its own label.
        QCOMPARE(bar.findChild<QLabel*>("sidebarTitle")->text(), QStringLiteral("GHMC Admin"));
        QCOMPARE(bar.findChild<QLabel*>("sidebarSiteName")->text(),
                 QStringLiteral("Good Hope Medical Centre"));
        QCOMPARE(bar.findChild<QLabel*>("sidebarClinic")->text(), QStringLiteral("Hope Org"));
        auto* profile = bar.findChild<QPushButton*>("sidebarProfile");
        // In the dark look the profile is one button with several lines of text, the role being
        // the last of them.
        QVERIFY(profile->text().endsWith(QStringLiteral("\nSite Admin")));
        // Only the "This computer" group has a heading in the dark look.
        const QStringList seen = reading(bar);
        QCOMPARE(seen.filter(QRegularExpression("^\\[")), QStringList{"[THIS COMPUTER]"});
        QVERIFY(bar.tile(7)->property("selected").toBool());
        QTest::mouseClick(profile, Qt::LeftButton);
        QCOMPARE(selected, QList<int>{61});
    }

    void darkHeadForOperator_data() {
        // The streamed value must have exactly the column's type, so the rows wrap the name in
        // std::optional instead of passing a bare string. With no site, the initials come from the
        // clinic: Alpha Beta Clinic gives ABC. With neither, the title falls back to VVH.
        QTest::addColumn<std::optional<QString>>("clinic");
        QTest::addColumn<QString>("title");
        QTest::newRow("clinic name")
            << std::optional<QString>("Alpha Beta Clinic") << QStringLiteral("ABC Admin");
        QTest::newRow("no clinic") << std::optional<QString>() << QStringLiteral("VVH Admin");
    }
    void darkHeadForOperator() {
        QFETCH(std::optional<QString>, clinic);
        QFETCH(QString, title);
        QList<int> selected;
        WebSidebar bar(visibleNav(Roles::PLATFORM_SUPER_ADMIN, true, std::nullopt, std::nullopt),
                       61, [&](int id) { selected << id; }, Roles::PLATFORM_SUPER_ADMIN, clinic,
                       std::nullopt, {});
        QVERIFY(bar.dark());
        QCOMPARE(bar.findChild<QLabel*>("sidebarTitle")->text(), title);
        QVERIFY(!bar.findChild<QLabel*>("sidebarSiteName"));
        // 61 belongs to no entry: nothing is marked.
        for (QPushButton* tile : bar.findChildren<QPushButton*>())
            QVERIFY(!tile->property("selected").toBool());
        // Negative ids are ordinary entry ids here and must reach the callback unchanged.
        QTest::mouseClick(bar.tile(-2), Qt::LeftButton);
        QCOMPARE(selected, QList<int>{-2});
    }
};

QTEST_MAIN(SidebarTest)
#include "test_sidebar.moc"
