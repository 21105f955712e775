// Icons and ampersands as the user sees them, on a machine with no icon theme and no colour
// emoji font: every icon is drawn from the program's own icon font.
#include "kit/icons.h"
#include "kit/web_ui.h"
#include "kit_ui.h"
#include "shell/nav_items.h"

#include <QDirIterator>
#include <QKeySequence>
#include <QRegularExpression>
#include <QtTest>

namespace {

// Icon names written out in source text: `.icon = "..."` fields and the first argument of
// kitIcon, kitPixmap, withIcon, iconLabel and the screens' iconButton helpers.
QStringList iconNamesIn(const QString& text) {
    // The name must be a literal and the first argument: kitIcon(QStringLiteral("add")) yields
    // add, while withIcon(x, "add") yields nothing. Names held in variables or tables slip past,
    // so everyNamedIconIsDrawn lists those by hand.
    static const QRegularExpression use(QStringLiteral(
        "(?:\\.icon\\s*=\\s*|\\b(?:kitIcon|kitPixmap|withIcon|iconLabel|iconButton)\\(\\s*)"
        "(?:QStringLiteral\\(|QLatin1String\\()?\"([^\"]*)\""));
    QStringList names;
    for (auto it = use.globalMatch(text); it.hasNext();)
        names << it.next().captured(1);
    return names;
}

// Every icon name used in app/, with the file it appears in.
QMultiMap<QString, QString> iconNamesOfTheTree() {
    // A multimap keeps one entry per use, so a name used twice is stored twice and size() counts
    // uses, not distinct names.
    QMultiMap<QString, QString> names;
    // The macro has to be a string literal, since it is joined to "/app" at compile time. The tree
    // must still be at that path when the test runs.
    const QString root = QStringLiteral(VELMORA_SOURCE_DIR "/app");
    QDirIterator files(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Cutting the root and its slash leaves a short path for the messages, such as
        // kit/icons.cpp.
        for (const QString& name : iconNamesIn(QString::fromUtf8(file.readAll())))
            names.insert(name, path.mid(root.size() + 1));
    }
    return names;
}

QStringList undrawn(const QMultiMap<QString, QString>& names) {
    QStringList missing;
    // Each distinct name is drawn once, however often it is used. The message cites a single file,
    // the one inserted last for that name.
    for (const QString& name : names.uniqueKeys())
        if (!drawsIcon(kitIcon(name)))
            missing << QStringLiteral("'%1' (%2)").arg(name, names.values(name).constFirst());
    return missing;
}

} // namespace

class KitIconsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        // The theme settings belong to the whole process, so they are changed here, before any
        // test draws. With no theme to find, an icon that shows cannot have come from the desktop.
        QIcon::setThemeName(QStringLiteral("no-such-theme"));
        QIcon::setThemeSearchPaths({});
        // If this fails, QtTest runs none of the tests below, which would all fail for the same
        // reason.
        QVERIFY(!iconFontFamily().isEmpty());
    }

    void everyNamedIconIsDrawn() {
        QStringList names{
            "add", "document-save", "application-pdf", "document-print", "edit-find",
            "calendar_today", "visibility", "visibility_off", "description", "menu_book", "warning",
            "system-update", "cloud-off", "cloud_done", "logout", "person", "local_hospital",
            "close", "chevron_left", "chevron_right",
            // The staff rows' buttons name their icons in a table.
            "system-shutdown", "security-high", "go-home", "dialog-password", "edit-delete",
            // The check-in board's counters name theirs in a table.
            "groups", "check_circle", "schedule", ""};
        // Walking the menus themselves covers a new item without an edit here. The item that leads
        // back to the platform is in none of these lists and is added on its own.
        for (const NavItems* menu :
             {&mainMenu(), &adminList(), &platformMenu(), &networkPractitionerMenu()})
            for (const NavItem& item : *menu)
                names << item.icon;
        names << backToPlatformItem().icon;
        for (const QString& name : names)
            QVERIFY2(drawsIcon(kitIcon(name)), qPrintable(QStringLiteral("'%1'").arg(name)));
        // An unknown name has to give a null icon. A substitute picture here could let a missing
        // glyph pass the loop above.
        QVERIFY(kitIcon(QStringLiteral("no-such-icon-anywhere")).isNull());
        // Disabled buttons draw the same icon, muted.
        const QImage off = kitIcon(QStringLiteral("add"), Qt::black)
                               .pixmap(QSize(18, 18), QIcon::Disabled)
                               .toImage();
        QVERIFY(!off.isNull());
    }

    void everyIconNameInTheTreeIsDrawn() {
        const QMultiMap<QString, QString> names = iconNamesOfTheTree();
        // The collector reaches the screens, not only the kit.
        QVERIFY(names.contains(QStringLiteral("wallet-open")));
        // A wrong root would find no files, leave nothing missing and let the test pass; this
        // floor stops that.
        QVERIFY(names.size() > 50);
        const QStringList missing = undrawn(names);
        // Each missing name is logged before the check, because QVERIFY2 leaves the function with
        // one fixed message.
        for (const QString& name : missing)
            qWarning("no glyph for %s", qPrintable(name));
        QVERIFY2(missing.isEmpty(), "every icon name needs a glyph or an alias");
    }

    void aNameWithoutAGlyphIsCaught() {
        // Mixes wrapped and bare literals, and adds btn("Go", ...), whose first argument is a
        // caption and must not be collected.
        const QString fixture =
            QStringLiteral("b->setIcon(kitIcon(QStringLiteral(\"document-edit\")));\n"
                           "auto* x = btn(\"Go\", go, {.icon = \"no-such-glyph-anywhere\"});\n"
                           "label->setPixmap(kitPixmap(\"go-previous\", 16));\n"
                           "h->addWidget(iconButton(QStringLiteral(\"edit\"), tip, name, press));\n"
                           "v->addWidget(withIcon(QStringLiteral(\"warning\"), words));\n");
        QCOMPARE(iconNamesIn(fixture), (QStringList{"document-edit", "no-such-glyph-anywhere",
                                                    "go-previous", "edit", "warning"}));
        QMultiMap<QString, QString> names;
        for (const QString& name : iconNamesIn(fixture))
            names.insert(name, QStringLiteral("fixture.cpp"));
        // Only one of the five names lacks a glyph, which shows that undrawn reports the bad name
        // and leaves the good ones alone.
        QCOMPARE(undrawn(names), QStringList{"'no-such-glyph-anywhere' (fixture.cpp)"});
    }

    // In Qt button text a single & marks a shortcut letter and && shows one &. Passed on raw,
    // "R&&D" would show as R&D, so each ampersand has to be escaped separately.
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
        // A leftover single & would also give the button an Alt shortcut nobody asked for.
        QVERIFY(QKeySequence::mnemonic(button->text()).isEmpty());
        QVERIFY(drawsIcon(button->icon()));
        std::unique_ptr<QWidget> tabs(webTabs({text, QStringLiteral("Other")}, 0, {}));
        auto* tab = tabs->findChild<QPushButton*>(QStringLiteral("webTab0"));
        QCOMPARE(drawnText(tab), text);
        QVERIFY(QKeySequence::mnemonic(tab->text()).isEmpty());
    }

    void exportButtonsCarryIcons() {
        // Locals are destroyed in reverse, so the row goes before the host that built it, and the
        // host before the sandbox.
        KitSandbox sandbox;
        KitHost host(1);
        std::unique_ptr<QWidget> row(host.exportButtons("T", "S", [] { return Rows{}; }));
        for (const char* name : {"exportCsv", "exportPdf", "exportPrint"})
            QVERIFY2(drawsIcon(buttonNamed(row.get(), name)->icon()), name);
    }
};

QTEST_MAIN(KitIconsTest)
#include "test_kit_icons.moc"
