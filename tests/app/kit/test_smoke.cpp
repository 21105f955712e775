// The program's theme on a bare machine: it applies, its icon font loads, and the controls it
// styles keep their natural sizes (a button no taller than its text needs).
#include "kit/common.h"
#include "kit/icons.h"
#include "kit/web_kit.h"
#include "theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QtTest>

// Puts the theme's style sheet on the application, checks that the pictures it names and the icon
// font are there, then lays six controls in a shown window and measures five of them. The order
// matters: the theme is applied before the controls are built, so their sizes come from it, and
// the sheet is cleared at the end.
class SmokeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void themeAppliesAndControlsKeepTheirSizes() {
        applyKitTheme(*qApp);
        QVERIFY(!qApp->styleSheet().isEmpty());
        QVERIFY(!iconFontFamily().isEmpty());
        // The arrows the style sheet names exist.
        const auto urls =
            QRegularExpression(QStringLiteral("url\\(([^)]+)\\)")).globalMatch(qApp->styleSheet());
        int arrows = 0;
        for (auto it = urls; it.hasNext(); ++arrows)
            QVERIFY2(QFile::exists(it.next().captured(1)), "missing arrow picture");
        // A sheet without any url() would run the loop zero times and pass, so the count needs its
        // own floor.
        QVERIFY(arrows >= 3);

        QWidget window;
        auto* row = new QHBoxLayout(&window);
        auto* plain = new QPushButton(QStringLiteral("Check now"));
        auto* kit = WebKit::btn(QStringLiteral("Backup settings"), [] {});
        auto* primary = WebKit::btn(QStringLiteral("Add Satellite"), [] {},
                                    {.primary = true, .icon = QStringLiteral("add")});
        auto* combo = WebKit::dd(QStringLiteral("a"), {{"a", "Cash"}, {"b", "Bank"}}, {});
        auto* spin = new QSpinBox;
        auto* check = new QCheckBox(QStringLiteral("Active"));
        for (QWidget* w : QList<QWidget*>{plain, kit, primary, combo, spin, check})
            row->addWidget(w);
        window.resize(900, 200);
        window.show();
        // Heights are read only once the window is exposed, because the layout has given the
        // controls their sizes by then.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The check box is laid out but not measured; the other five must be 24 to 40 pixels high.
        for (QWidget* w : QList<QWidget*>{plain, kit, primary, combo, spin})
            QVERIFY2(
                w->height() <= 40 && w->height() >= 24,
                qPrintable(w->metaObject()->className() + QStringLiteral(" %1").arg(w->height())));
        QCOMPARE(combo->focusPolicy(), Qt::StrongFocus);
        // The sheet belongs to the application, so it would outlive this test's window.
        qApp->setStyleSheet(QString());
    }
};

QTEST_MAIN(SmokeTest)
#include "test_smoke.moc"
