/*
 * Builds the login widgets directly and checks what a user would see: which panels show at a given
 * width, what the logo paints, and how the button, password field and splash screen react to their
 * constructor arguments. Child widgets are found by object name, so renaming one in the shell code
 * breaks the lookups here. BrandLogo keeps its asset path in static state shared by the tests, so
 * the path is set before each test and dropped after it. Tests with a matching _data function run
 * once per row.
 */
#include "shell/auth_shell.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

// The frame and controls every screen before the home shell is drawn with.
class LoginFrameTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QtTest calls this before every test function and again for every data row, so a test may
    // point the logo elsewhere without affecting the next one.
    void init() { BrandLogo::setAssetPath(QStringLiteral(VELMORA_SOURCE_DIR "/assets/logo.png")); }
    void cleanup() { BrandLogo::setAssetPath(std::nullopt); }

    // 900 is the first wide width: the 899 row must give the narrow layout, which pins the
    // comparison as "at least 900".
    void widthDecidesThePanels_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("wide");
        QTest::newRow("900") << 900 << true;
        QTest::newRow("899") << 899 << false;
        QTest::newRow("1280") << 1280 << true;
    }
    void widthDecidesThePanels() {
        QFETCH(int, width);
        QFETCH(bool, wide);
        AuthShell shell(QStringLiteral("Log in"), QStringLiteral("Use your account."),
                        {new QLabel(QStringLiteral("child"))});
        // The width is set before show(), and the layout is then checked without waiting, so the
        // shell must have chosen its panels by the time show() returns.
        shell.resize(width, 700);
        shell.show();
        QCOMPARE(shell.wide(), wide);
        auto* brand = shell.findChild<QWidget*>(QStringLiteral("brandPanel"));
        QCOMPARE(brand->isVisibleTo(&shell), wide);
        // There are two kinds of logo in the shell, one inside the brand panel and one outside it.
        // The loop picks the outside one, which must show exactly when the brand panel does not.
        BrandLogo* small = nullptr;
        for (auto* logo : shell.findChildren<BrandLogo*>())
            if (!brand->isAncestorOf(logo))
                small = logo;
        QVERIFY(small);
        QCOMPARE(small->isVisibleTo(&shell), !wide);
        QCOMPARE(small->size(), 60.0);
        auto* title = shell.findChild<QLabel*>(QStringLiteral("authTitle"));
        // alignment() also carries vertical flags, so the mask keeps the horizontal part for the
        // comparison.
        QCOMPARE(title->alignment() & Qt::AlignHorizontal_Mask,
                 wide ? Qt::AlignLeft : Qt::AlignHCenter);
        QVERIFY(shell.findChild<QWidget*>(QStringLiteral("authCard"))->width() <= 460);
        if (wide) {
            QVERIFY(brand->findChild<QLabel*>(QStringLiteral("brandTagline")));
            QCOMPARE(brand->findChild<QLabel*>(QStringLiteral("brandTagline"))->text(),
                     QStringLiteral("Clinic records that keep working when the internet does "
                                    "not."));
        }
    }

    void shellWithoutSubtitle() {
        auto* child = new QLabel(QStringLiteral("child"));
        AuthShell shell(QStringLiteral("Sign in"), std::nullopt, {child});
        shell.resize(1000, 700);
        shell.show();
        // Without a subtitle the label still exists and is merely hidden; findChild must not
        // return null here.
        QVERIFY(!shell.findChild<QLabel*>(QStringLiteral("authSubtitle"))->isVisibleTo(&shell));
        QCOMPARE(shell.content(), QList<QWidget*>{child});
    }

    void missingLogoShowsTheCross_data() {
        QTest::addColumn<qreal>("size");
        QTest::newRow("60") << 60.0;
        QTest::newRow("76") << 76.0;
        QTest::newRow("84") << 84.0;
    }
    void missingLogoShowsTheCross() {
        QFETCH(qreal, size);
        QTemporaryDir dir;
        // The temporary directory is new and empty, so this path names a file that does not exist
        // and the logo has to paint its fallback.
        BrandLogo::setAssetPath(dir.path() + QStringLiteral("/logo.png"));
        BrandLogo missing(size);
        QVERIFY(!missing.showsImage());
        QImage drawn = missing.grab().toImage();
        const int mid = int(size / 2);
        // White in the corner region, brand blue in the middle of the cross.
        QCOMPARE(drawn.pixelColor(int(size * 0.3), int(size * 0.08)), QColor(Qt::white));
        QCOMPARE(drawn.pixelColor(mid, mid), QColor(0x1D, 0x4E, 0xD8));

        // The path is changed before the second logo is built, which must then find the real
        // image.
        BrandLogo::setAssetPath(QStringLiteral(VELMORA_SOURCE_DIR "/assets/logo.png"));
        BrandLogo shipped(size);
        QVERIFY(shipped.showsImage());
    }

    void busyButtons() {
        // The last two constructor arguments are busy and secondary. A busy primary button swaps
        // its text for a spinner, while a busy secondary one keeps its text and has no spinner at
        // all; both are disabled.
        int pressed = 0;
        AuthButton primary(
            QStringLiteral("Log in"), [&pressed] { ++pressed; }, true, false);
        // isVisible() is true only for a widget whose window is shown, so the spinner check needs
        // this call.
        primary.show();
        QVERIFY(!primary.isEnabled());
        QCOMPARE(primary.text(), QString());
        QVERIFY(primary.spinner()->isVisible());
        primary.setBusy(false);
        QCOMPARE(primary.text(), QStringLiteral("Log in"));
        QVERIFY(!primary.spinner()->isVisible());
        // click() does nothing on a disabled button, so a count of 1 also proves that
        // setBusy(false) enabled it again.
        primary.click();
        QCOMPARE(pressed, 1);

        AuthButton secondary(
            QStringLiteral("Back"), [] {}, true, true);
        QVERIFY(!secondary.isEnabled());
        QCOMPARE(secondary.text(), QStringLiteral("Back"));
        QVERIFY(!secondary.spinner());

        // With no action to run, the button is disabled although it is not busy.
        AuthButton without(QStringLiteral("Nothing"));
        QVERIFY(!without.isEnabled());
    }

    // The third argument makes the field a password field. Its eye action flips the echo mode, and
    // the tooltip names what the next trigger will do, not the present state. A field built
    // without that argument has no eye action.
    void passwordEye() {
        AuthField password(QStringLiteral("Password"), AuthGlyph::Lock, true);
        password.show();
        QVERIFY(password.obscured());
        QCOMPARE(password.input()->echoMode(), QLineEdit::Password);
        QCOMPARE(password.eyeAction()->toolTip(), QStringLiteral("Show"));
        password.eyeAction()->trigger();
        QVERIFY(!password.obscured());
        QCOMPARE(password.input()->echoMode(), QLineEdit::Normal);
        QCOMPARE(password.eyeAction()->toolTip(), QStringLiteral("Hide"));

        AuthField email(QStringLiteral("Email"), AuthGlyph::Mail);
        QCOMPARE(email.input()->echoMode(), QLineEdit::Normal);
        QVERIFY(!email.eyeAction());
    }

    void splashButtons_data() {
        QTest::addColumn<bool>("retry");
        QTest::addColumn<bool>("copy");
        QTest::newRow("neither") << false << false;
        QTest::newRow("copy only") << false << true;
        QTest::newRow("both") << true << true;
    }
    void splashButtons() {
        QFETCH(bool, retry);
        QFETCH(bool, copy);
        int copies = 0;
        // An empty std::function stands for "no such action", and the splash leaves out the button
        // for it. The row that holds the buttons is left out too when both are empty.
        std::function<void()> retryAction;
        std::function<void()> copyAction;
        if (retry)
            retryAction = [] {};
        if (copy)
            copyAction = [&copies] { ++copies; };
        SplashScreen splash(retryAction, copyAction, QStringLiteral("It failed."), true,
                            QStringLiteral("Your data has not been changed."));
        splash.show();
        // With an error to show, the progress indicator is not created at all, and the error icon
        // takes its place.
        QVERIFY(!splash.findChild<QWidget*>(QStringLiteral("splashProgress")));
        QVERIFY(splash.findChild<QWidget*>(QStringLiteral("splashErrorIcon")));
        QCOMPARE(splash.findChild<QWidget*>(QStringLiteral("splashButtons")) != nullptr,
                 retry || copy);
        QCOMPARE(splash.findChild<QPushButton*>(QStringLiteral("retryButton")) != nullptr, retry);
        auto* copyButton = splash.findChild<QPushButton*>(QStringLiteral("copyDiagnosticsButton"));
        QCOMPARE(copyButton != nullptr, copy);
        if (copyButton) {
            copyButton->click();
            QCOMPARE(copies, 1);
        }
    }
};

// The test class is declared in this .cpp file with Q_OBJECT, so its generated moc code must be
// included after it.
QTEST_MAIN(LoginFrameTest)
#include "test_login_frame.moc"
