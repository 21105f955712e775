// The application against the real substitute service: first start, first sign-in with the
// administrator's temporary password, the home shell, sign-out, a later start with offline
// log-in, and the service's end when the window closes.
#include "agent/agent_client.h"
#include "api/desktop_api.h"
#include "main.h"
#include "platform/data_folder.h"
#include "platform/message_box.h"
#include "platform/secure_storage.h"
#include "platform/service_bundle.h"
#include "platform/system_info.h"
#include "shell/auth_shell.h"
#include "shell/boot.h"
#include "shell/home_screen.h"
#include "shell/login_screen.h"
#include "shell/web_sidebar.h"
#include "shell/welcome_screen.h"
#include "sync_wait.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace std::chrono_literals;

namespace {

// The service program as built, in place of an installed bundle.
class BuiltService : public ServiceBundle {
public:
    using ServiceBundle::ServiceBundle;
    QStringList requiredFiles() const override { return {}; }
    QString program() const override { return QStringLiteral(VELMORA_SERVICE_BIN); }
};

// A fixed name keeps the run independent of the computer it runs on.
class FixedHost : public SystemInfo {
public:
    QString hostName() const override { return QStringLiteral("e2e-front-desk"); }
};

// Reads the state letter from Linux's /proc. The command name stands in parentheses and may itself
// hold spaces or a closing parenthesis, so the search goes from the end. In "4711 (svc) S 1" the
// last ")" is at index 9 and the state at index 11. A zombie, state Z, has already exited and
// counts as ended.
bool processAlive(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    // The size check keeps the index in range, and a missing parenthesis gives -1 and so false.
    return close > 0 && text.size() > close + 2 && text.at(close + 2) != 'Z';
}

// Set by the first test and typed again by the offline log-in, so both must use this one constant.
const QString newPassword = QStringLiteral("Clinic-Admin-2024!");

} // namespace

// The tests form one story and rely on Qt Test running the slots in declaration order. The window
// opened by the first test stays open until sign-out, and the last test needs the data folder, the
// email and the changed password that the first one left behind.
class FirstRunTest : public QObject {
    Q_OBJECT
private:
    // Declared before the window, so it is destroyed after it and the folder outlives its user.
    QTemporaryDir _dir;
    std::unique_ptr<VelmoraWindow> _window;
    QString _email;

    Boot* boot() const { return _window->root()->boot(); }

    // Looks only inside the current view and skips hidden widgets of the same name. Visibility is
    // judged relative to the view, so the state of the window around it does not matter. Gives
    // null when nothing matches.
    template <typename T> T* shown(const char* name) const {
        for (auto* w : boot()->currentView()->findChildren<T*>(QString::fromLatin1(name)))
            if (w->isVisibleTo(boot()->currentView()))
                return w;
        return nullptr;
    }
    void click(const char* name) {
        QPushButton* b = shown<QPushButton>(name);
        QVERIFY2(b && b->isEnabled(), name);
        b->click();
    }
    void type(const char* name, const QString& text) {
        AuthField* f = shown<AuthField>(name);
        QVERIFY2(f, name);
        // Sends a key event per character to the inner input, so the field reacts as it does to
        // real typing.
        QTest::keyClicks(f->input(), text);
    }
    // A hidden notice and one without text both give an empty string, which the tests read as no
    // message.
    QString notice() const {
        auto* n = shown<AuthNotice>("formNotice");
        return n ? n->text() : QString();
    }

    void open() {
        Boot::Options options;
        options.requestTimeout = 30s;
        _window = std::make_unique<VelmoraWindow>(std::move(options));
        _window->show();
    }

    // Closes the window as the user would and checks that the service process ended.
    void closeAndCheckTheServiceEnds() {
        // The process id is taken first, because boot() can't be used once the window has been
        // reset.
        const qint64 pid = boot()->agentClient()->processId();
        QVERIFY(pid > 0);
        QVERIFY(processAlive(pid));
        // The spy must exist before close(), or a signal sent during that call would go uncounted.
        QSignalSpy allowed(_window.get(), &VelmoraWindow::exitAllowed);
        _window->close();
        QTRY_COMPARE_WITH_TIMEOUT(allowed.count(), 1, 60000);
        QTRY_VERIFY(!_window->isVisible());
        _window.reset();
        // The process gets its own wait, since it may end somewhat later than the window.
        QTRY_VERIFY_WITH_TIMEOUT(!processAlive(pid), 30000);
    }

    void waitForHome() {
        QTRY_COMPARE_WITH_TIMEOUT(boot()->view(), Boot::View::home, 60000);
        // The administrator's entries are in the sidebar.
        QTRY_VERIFY_WITH_TIMEOUT(
            boot()->currentView()->findChild<QWidget*>(QStringLiteral("webSidebar")), 20000);
        auto* sidebar = boot()->currentView()->findChild<QWidget*>(QStringLiteral("webSidebar"));
        int tiles = 0;
        // A button without the navTile property yields an invalid value, which converts to false,
        // so other sidebar buttons are not counted.
        for (auto* tile : sidebar->findChildren<QPushButton*>())
            if (tile->property("navTile").toBool())
                ++tiles;
        QVERIFY2(tiles >= 5, qPrintable(QString::number(tiles)));
        QVERIFY(boot()->currentApi()->accessToken);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(_dir.isValid());
        QVERIFY(QFile::exists(QStringLiteral(VELMORA_SERVICE_BIN)));
        // Child processes inherit the environment by default, so a value left in the calling shell
        // must not carry over into this run.
        qunsetenv("VELMORA_CENTRAL_OFFLINE");
        // These process-wide instances are replaced before the first open(). They stay in place
        // for both starts, which is how the later start finds the data and stored values of the
        // first.
        ServiceBundle::setInstance(std::make_unique<BuiltService>(_dir.path() + "/install"));
        DataFolder::setInstance(std::make_unique<DataFolder>(_dir.path() + "/data"));
        SecureStorage::setInstance(std::make_unique<MemoryStorage>());
        SystemInfo::setInstance(std::make_unique<FixedHost>());
        BrandLogo::setAssetPath(QStringLiteral(VELMORA_SOURCE_DIR "/assets/logo.png"));
    }

    void firstStartSignsTheAdministratorIn() {
        open();
        // Checked without waiting: the splash must already be the current view when open()
        // returns.
        QCOMPARE(boot()->view(), Boot::View::splash);
        QVERIFY(boot()->currentView()->findChild<QWidget*>(QStringLiteral("splashProgress")));
        QTRY_COMPARE_WITH_TIMEOUT(boot()->view(), Boot::View::firstSignIn, 90000);
        auto* login = qobject_cast<LoginScreen*>(boot()->currentView());
        QVERIFY(login);
        // The view can appear before its mode is settled, so the mode has its own wait.
        QTRY_COMPARE_WITH_TIMEOUT(login->mode(), LoginScreen::Mode::online, 30000);
        QCOMPARE(shown<QLabel>("authTitle")->text(), QStringLiteral("Sign in"));

        QFile admin(_dir.path() + QStringLiteral("/data/initial-admin.txt"));
        QVERIFY(admin.open(QIODevice::ReadOnly));
        // The first line is the email and the second the temporary password. "name\nsecret\n"
        // splits into "name", "secret" and an empty string, hence at least two parts.
        const QStringList lines = QString::fromUtf8(admin.readAll()).split(QLatin1Char('\n'));
        QVERIFY(lines.size() >= 2);
        _email = lines.at(0).trimmed();
        const QString temporary = lines.at(1).trimmed();

        type("emailField", _email);
        type("passwordField", temporary);
        click("signInOnlineButton");
        // The same screen object changes mode here, so the login pointer stays in use.
        QTRY_COMPARE_WITH_TIMEOUT(login->mode(), LoginScreen::Mode::change, 30000);
        QCOMPARE(notice(), QString());
        type("newPasswordField", newPassword);
        type("repeatField", newPassword);
        click("changePasswordButton");
        waitForHome();
    }

    // The service says it restarted (as after a restore): the user stays on the page.
    void serviceRestartKeepsTheShellAndThePage() {
        auto* home = qobject_cast<HomeScreen*>(boot()->currentView());
        QVERIFY(home);
        auto* sidebar = home->findChild<WebSidebar*>();
        QPushButton* other = nullptr;
        // Picks a tile that is not selected, so the click leads away from the current page and the
        // later page check can tell a kept page from a reset one. Without a break, the last match
        // wins.
        for (auto* tile : sidebar->findChildren<QPushButton*>())
            if (tile->property("navTile").toBool() && !tile->property("selected").toBool() &&
                tile->objectName().startsWith(QLatin1String("nav")))
                other = tile;
        QVERIFY(other);
        other->click();
        const int page = home->shownPage();
        DesktopApi* before = boot()->currentApi();
        auto* process = boot()->agentClient()->findChild<QProcess*>();
        QVERIFY(process);
        // Written straight to the child's standard input, past the client's own calls. The newline
        // ends the command.
        process->write("{\"id\":\"restart-1\",\"cmd\":\"resendReady\"}\n");
        // A different client object is the sign that the announcement has been handled, so the
        // checks below must come after this wait.
        QTRY_VERIFY_WITH_TIMEOUT(boot()->currentApi() != before, 20000);
        // Compares the object itself: a newly built home screen would fail even if it looked the
        // same.
        QCOMPARE(boot()->currentView(), static_cast<QWidget*>(home));
        QCOMPARE(&home->api(), boot()->currentApi());
        QCOMPARE(home->shownPage(), page);
        QCOMPARE(boot()->currentApi()->accessToken, before->accessToken);
        // The new client reaches the service.
        const Json status = syncWait(boot()->currentApi()->getStatus(), 20000);
        QVERIFY(status.is_object() && !status.empty());
    }

    void signingOutShowsTheSignInView() {
        // The answer has to be in place before the click, which may ask for confirmation at once.
        MessageBox::setNextAnswer(true);
        auto* logout =
            boot()->currentView()->findChild<QPushButton*>(QStringLiteral("sidebarLogout"));
        QVERIFY(logout);
        logout->click();
        QTRY_COMPARE(boot()->view(), Boot::View::signIn);
        QVERIFY(!boot()->currentApi()->accessToken);
        closeAndCheckTheServiceEnds();
    }

    void laterStartLogsInOffline() {
        // The time is only logged; the limit that can fail the test is the wait for the welcome
        // view.
        QElapsedTimer started;
        started.start();
        open();
        QTRY_COMPARE_WITH_TIMEOUT(boot()->view(), Boot::View::welcome, 90000);
        qInfo("cold start to the welcome view on an existing data folder: %lld ms",
              started.elapsed());
        click("logInButton");
        QCOMPARE(boot()->view(), Boot::View::signIn);
        auto* login = qobject_cast<LoginScreen*>(boot()->currentView());
        QTRY_COMPARE_WITH_TIMEOUT(login->mode(), LoginScreen::Mode::unlock, 30000);
        // Only the end of the subtitle is compared, so the text before it is left open.
        QVERIFY(shown<QLabel>("authSubtitle")
                    ->text()
                    .endsWith(QStringLiteral(
                        ". Use your Velmora Vuvove email and password. No internet is needed.")));
        type("emailField", _email);
        type("passwordField", newPassword);
        // Submits with the Return key, where the first sign-in used the button, so both ways are
        // exercised.
        QTest::keyClick(shown<AuthField>("passwordField")->input(), Qt::Key_Return);
        waitForHome();
        closeAndCheckTheServiceEnds();
    }
};

QTEST_MAIN(FirstRunTest)
#include "test_e2e_first_run.moc"
