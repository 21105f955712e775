// Icons and ampersands as the user sees them, on a machine with no icon theme and no colour
// emoji font: every icon is drawn from the program's own icon font.
#include "kit/icons.h"
#include "kit/web_ui.h"
#include "kit_ui.h"
#include "shell/nav_items.h"

#include <QKeySequence>
#include <QtTest>

class KitIconsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        QIcon::setThemeName(QStringLiteral("no-such-theme"));
        QIcon::setThemeSearchPaths({});
        QVERIFY(!iconFontFamily().isEmpty());
    }

    void everyNamedIconIsDrawn() {
        QStringList names{"add",
                          "document-save",
                          "application-pdf",
                          "document-print",
                          "edit-find",
                          "calendar_today",
                          "visibility",
                          "visibility_off",
                          "description",
                          "menu_book",
                          "warning",
                          "system-update",
                          "cloud-off",
                          "cloud_done",
                          "logout",
                          "person",
                          "local_hospital",
                          "close",
                          "chevron_left",
                          "chevron_right",
                          ""};
        for (const NavItems* menu :
             {&mainMenu(), &adminList(), &platformMenu(), &networkPractitionerMenu()})
            for (const NavItem& item : *menu)
                names << item.icon;
        names << backToPlatformItem().icon;
        for (const QString& name : names)
            QVERIFY2(drawsIcon(kitIcon(name)), qPrintable(QStringLiteral("'%1'").arg(name)));
        QVERIFY(kitIcon(QStringLiteral("no-such-icon-anywhere")).isNull());
        // Disabled buttons draw the same icon, muted.
        const QImage off = kitIcon(QStringLiteral("add"), Qt::black)
                               .pixmap(QSize(18, 18), QIcon::Disabled)
                               .toImage();
        QVERIFY(!off.isNull());
    }

    void buttonsTabsAndTilesShowTheirAmpersand_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << "Save";
        QTest::newRow("one") << "Sites & Network";
        QTest::newRow("two") << "A & B & C";
        QTest::newRow("doubled") << "R&&D";
        QTest::newRow("trailing") << "Fish &";
    }
    void buttonsTabsAndTilesShowTheirAmpersand() {
        QFETCH(QString, text);
        std::unique_ptr<QPushButton> button(WebKit::btn(text, [] {}, {.icon = "add"}));
        QCOMPARE(drawnText(button.get()), text);
        QVERIFY(QKeySequence::mnemonic(button->text()).isEmpty());
        QVERIFY(drawsIcon(button->icon()));
        std::unique_ptr<QWidget> tabs(webTabs({text, QStringLiteral("Other")}, 0, {}));
        auto* tab = tabs->findChild<QPushButton*>(QStringLiteral("webTab0"));
        QCOMPARE(drawnText(tab), text);
        QVERIFY(QKeySequence::mnemonic(tab->text()).isEmpty());
    }

    void exportButtonsCarryIcons() {
        KitSandbox sandbox;
        KitHost host(1);
        std::unique_ptr<QWidget> row(host.exportButtons("T", "S", [] { return Rows{}; }));
        for (const char* name : {"exportCsv", "exportPdf", "exportPrint"})
            QVERIFY2(drawsIcon(buttonNamed(row.get(), name)->icon()), name);
    }
};

QTEST_MAIN(KitIconsTest)
#include "test_kit_icons.moc"
