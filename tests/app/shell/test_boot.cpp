/*
 * Runs the Boot widget from launch to shutdown against a scripted child program and a local HTTP
 * stub. A test writes the child's answers with script(), then calls makeBoot(); the child's events
 * carry the stub's port and token, and Boot moves through its views as they arrive. signIn() takes
 * it on to the home shell, where client calls trigger further scripted answers. The child records
 * the commands it gets, and commandsReceived() reads them back. The script has to be written
 * before Boot is made, and init() and cleanup() give each test its own folder, stub and instances.
 */
#include "agent/agent_client.h"
#include "api/desktop_api.h"
#include "http_stub.h"
#include "kit/web_kit.h"
#include "main.h"
#include "platform/data_folder.h"
#include "platform/secure_storage.h"
#include "platform/service_bundle.h"
#include "shell/auth_shell.h"
#include "shell/boot.h"
#include "shell/home_screen.h"
#include "shell/login_screen.h"
#include "shell/welcome_screen.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// The scripted child in place of the service program; nothing to check beside it.
class ScriptedBundle : public ServiceBundle {
public:
    using ServiceBundle::ServiceBundle;
    // The install folder given in init() is never created, so an empty list is needed for a check
    // of required files to find nothing absent.
    QStringList requiredFiles() const override { return {}; }
    // The macro must be a string literal, as the compiler joins it to the text beside it.
    QString program() const override {
        return QStringLiteral(VELMORA_FIXTURE_DIR "/scripted_agent");
    }
};

// A script step that sends an event line by itself. It does not answer the command, so a step list
// normally ends with a reply such as ok().
Json emit(Json line) {
    return Json{{"json", std::move(line)}};
}

// The step that answers a command with success: ok() becomes {"reply": {"ok": true, "result":
// {}}}. Refusals are written out in the tests with ok false and an error text.
Json ok(Json result = Json::object()) {
    return Json{{"reply", Json{{"ok", true}, {"result", std::move(result)}}}};
}

// The result of a task that a test watches from outside. Once done is true, either value or
// failure is filled. For a pointer type, a value holding null differs from no value at all. T
// cannot be void, since std::optional<void> is not allowed.
template <typename T> struct Outcome {
    bool done = false;
    std::optional<T> value;
    std::optional<QString> failure;
};

// Both parameters are taken by value so that they live in the coroutine's frame. References would
// dangle once track() returns while the task is still waiting.
template <typename T> QCoro::Task<> settle(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out) {
    // Handlers are tried in order, so AgentFailure stands first and its message is kept as a
    // QString. An exception that is neither of the two kinds would leave done false.
    try {
        out->value = co_await task;
    } catch (const AgentFailure& f) {
        out->failure = f.message;
    } catch (const std::exception& e) {
        out->failure = QString::fromUtf8(e.what());
    }
    // Set last and on both paths, so a test that waits for done can then read value or failure.
    out->done = true;
}

// Starts the task and returns without waiting for it. QCoro runs a coroutine eagerly and lets it
// finish although the returned Task is dropped. The shared outcome stays alive for it even when
// the caller ignores the result.
template <typename T> std::shared_ptr<Outcome<T>> track(QCoro::Task<T> task) {
    auto out = std::make_shared<Outcome<T>>();
    settle(std::move(task), out);
    return out;
}

// A missing label gives a text with its name, such as "<no splashText>", so a failed comparison
// tells a missing label from an empty one. The root must not be null.
QString labelText(QWidget* root, const char* name) {
    auto* label = root->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<no %1>").arg(QString::fromLatin1(name));
}

} // namespace

class BootTest : public QObject {
    Q_OBJECT
private:
    // Members are destroyed in reverse order, so even without cleanup() Boot would go before the
    // stub it talks to, and the stub before the folder.
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<HttpStub> _stub;
    std::unique_ptr<Boot> _boot;
    Json _commands;

    QString recordFile() const { return _dir->path() + QStringLiteral("/received.jsonl"); }

    // The child's script: what it answers to each command, "start" announcing the stub.
    void script(Json commands, Json extra = Json::object()) {
        // The record and commands keys are set over whatever extra holds, so extra can add
        // top-level keys but cannot replace these two.
        Json s = std::move(extra);
        s["record"] = recordFile().toStdString();
        // The home shell's update offer stays quiet: no update check on opening.
        if (!commands.contains("updateStatus"))
            commands["updateStatus"] = Json::array({ok({{"settings", {{"autoCheck", false}}}})});
        s["commands"] = std::move(commands);
        QFile file(_dir->path() + QStringLiteral("/script.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(s.dump()));
        // Closing writes out the buffered text, so the child finds a complete file when it starts.
        file.close();
        // The child learns the file's path from its environment, which it gets at launch, so this
        // must run before makeBoot(). The variable stays set, so a child started by a retry
        // follows the same script.
        qputenv("VELMORA_SCRIPT", file.fileName().toUtf8());
    }

    // A start that succeeds. The announced port is the stub's, so all that Boot then asks over
    // HTTP is answered by the routes set in init(). The ready event comes before the reply and
    // carries the token, which the reply does not repeat. The stub must exist when this is called.
    Json normalStart(const QString& token = QStringLiteral("desk-1")) const {
        return Json::array(
            {emit({{"event", "progress"}, {"step", "database"}}),
             emit({{"event", "ready"}, {"port", _stub->port()}, {"token", token.toStdString()}}),
             ok({{"port", _stub->port()}})});
    }

    // Limits of a few seconds make a start or a shutdown that hangs end within the test's
    // patience.
    static Boot::Options quick() {
        Boot::Options options;
        AgentClient::Limits limits;
        limits.startTimeout = 5s;
        limits.keychainTimeout = 2s;
        limits.shutdownWait = 2s;
        limits.disposeWait = 2s;
        options.limits = limits;
        options.requestTimeout = 5s;
        return options;
    }

    // Boot gets its options by value and is shown at once, but the child's events reach it only
    // when the event loop runs. A test can therefore check the first splash straight after this
    // call.
    void makeBoot(Boot::Options options = quick()) {
        _boot = std::make_unique<Boot>(std::move(options));
        _boot->resize(1280, 720);
        _boot->show();
    }

    // Lists the names of the commands in the order they were recorded. A command sent a moment ago
    // may not be in the file yet, so a test polls for it unless something else shows that it has
    // arrived.
    QStringList commandsReceived() const {
        QFile file(recordFile());
        // Before the child has written anything there is no file. An empty list lets a polling
        // check go on.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList names;
        const QList<QByteArray> lines = file.readAll().split('\n');
        // The record's first line is left out; the commands are looked for from the second line
        // on.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // With exceptions turned off, text that is not JSON gives a discarded value, which is
            // not an object and is skipped. This covers the empty piece after the last line end
            // and a line the child is still writing.
            const Json line = Json::parse(lines[i].toStdString(), nullptr, false);
            if (line.is_object() && line.contains("cmd"))
                names << QString::fromStdString(line["cmd"].get<std::string>());
        }
        return names;
    }

    // Welcome, "Log in", then an offline log-in that the stub accepts.
    void signIn() {
        // The checks in here return from this helper only, not from the test that called it, so
        // the caller's own next check runs even after a step here has failed.
        QTRY_COMPARE(_boot->view(), Boot::View::welcome);
        auto* logIn = _boot->currentView()->findChild<QPushButton*>(QStringLiteral("logInButton"));
        QVERIFY(logIn);
        logIn->click();
        QTRY_COMPARE(_boot->view(), Boot::View::signIn);
        auto* login = qobject_cast<LoginScreen*>(_boot->currentView());
        QVERIFY(login);
        // The form must have reached its unlock mode before it is filled in. The stub's answer
        // that the desktop is registered leads there.
        QTRY_COMPARE(login->mode(), LoginScreen::Mode::unlock);
        login->findChild<AuthField*>(QStringLiteral("emailField"))
            ->setText(QStringLiteral("ana@clinic.test"));
        login->findChild<AuthField*>(QStringLiteral("passwordField"))
            ->setText(QStringLiteral("secret-pass"));
        login->findChild<QPushButton*>(QStringLiteral("logInButton"))->click();
        QTRY_COMPARE(_boot->view(), Boot::View::home);
        QVERIFY(qobject_cast<HomeScreen*>(_boot->currentView()));
    }

private Q_SLOTS:
    void init() {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        // The instances are replaced before a test makes its Boot, so the launch uses the scripted
        // child and a data folder inside the temporary one.
        ServiceBundle::setInstance(std::make_unique<ScriptedBundle>(_dir->path() + "/install"));
        DataFolder::setInstance(std::make_unique<DataFolder>(_dir->path() + "/data"));
        // New storage for each test, so a sign-in kept by one test cannot show up in the next.
        SecureStorage::setInstance(std::make_unique<MemoryStorage>());
        // No log is current until a launch opens one, which the test for an error without
        // diagnostics depends on.
        StartupLog::setCurrent(nullptr);
        BrandLogo::setAssetPath(QString());
        _stub = std::make_unique<HttpStub>();
        _stub->on("GET", "/api/desktop/status", StubReply::json({{"firstRunRequired", false}}));
        _stub->on("GET", "/api/desktop/auth/status",
                  StubReply::json({{"registered", true}, {"clinic", "Test Clinic"}}));
        _stub->on("POST", "/api/desktop/auth/unlock",
                  StubReply::json(
                      {{"accessToken", "user-token-1"},
                       {"user", {{"email", "ana@clinic.test"}, {"organizationId", "org-1"}}}}));
        // Requests without a route of their own, such as those the home shell makes on opening,
        // get an empty object and a success.
        _stub->fallback([](const StubRequest&) { return StubReply::json(Json::object()); });
    }

    // Boot goes first, while the stub can still answer it and the folder with the script and the
    // record still exists.
    void cleanup() {
        _boot.reset();
        _stub.reset();
        _dir.reset();
    }

    void labels_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("label");
        QTest::newRow("secrets") << "secrets"
                                 << "Unlocking your data";
        QTest::newRow("database") << "database"
                                  << "Starting the database";
        QTest::newRow("creating") << "creating-database"
                                  << "Preparing the database for first use";
        QTest::newRow("backup") << "pre-upgrade-backup"
                                << "Saving a safety copy before updating";
        QTest::newRow("upgrading") << "upgrading-database"
                                   << "Updating your data";
        QTest::newRow("backend") << "backend"
                                 << "Starting the application";
        // A step name that Boot does not know, or an empty one, falls back to the general text, so
        // a newer step still shows something readable.
        QTest::newRow("unknown") << "warming-caches"
                                 << "Starting";
        QTest::newRow("empty") << ""
                               << "Starting";
    }
    void labels() {
        QFETCH(QString, step);
        QFETCH(QString, label);
        QCOMPARE(Boot::_label(step), label);
    }

    void splashFollowsProgress() {
        // The pause of 300 ms gives the polling check time to see the first label before the
        // second event replaces it. The pause of 20 s leaves the start unanswered while the
        // remaining checks run.
        script({{"start", Json::array({emit({{"event", "progress"}, {"step", "creating-database"}}),
                                       Json{{"delay", 300}},
                                       emit({{"event", "progress"}, {"step", "mystery-step"}}),
                                       Json{{"delay", 20000}}})}});
        makeBoot();
        // The event loop has not run since Boot was shown, so these are the texts from before any
        // progress event.
        QCOMPARE(_boot->view(), Boot::View::splash);
        QCOMPARE(labelText(_boot->currentView(), "splashText"), QStringLiteral("Getting ready"));
        QCOMPARE(labelText(_boot->currentView(), "splashDetail"),
                 QStringLiteral("Opening your clinic data. The first start after installing can "
                                "take up to a minute."));
        QVERIFY(_boot->currentView()->findChild<QWidget*>(QStringLiteral("splashProgress")));
        QTRY_COMPARE(labelText(_boot->currentView(), "splashText"),
                     QStringLiteral("Preparing the database for first use"));
        QTRY_COMPARE(labelText(_boot->currentView(), "splashText"), QStringLiteral("Starting"));
        // Retry belongs to the error view and must not be offered while a start is still going on.
        QVERIFY(!_boot->currentView()->findChild<QPushButton*>(QStringLiteral("retryButton")));
    }

    void startShowsWelcomeOrFirstSignIn_data() {
        QTest::addColumn<bool>("firstRun");
        QTest::newRow("set up before") << false;
        QTest::newRow("first run") << true;
    }
    void startShowsWelcomeOrFirstSignIn() {
        QFETCH(bool, firstRun);
        // Replaces the route set in init(), so the test relies on a later on() for the same path
        // being the one that answers.
        _stub->on("GET", "/api/desktop/status", StubReply::json({{"firstRunRequired", firstRun}}));
        script({{"start", normalStart()}});
        makeBoot();
        QTRY_VERIFY(_boot->currentApi());
        // Checked without waiting: once the api is there, the matching view must already be shown.
        QCOMPARE(_boot->view(), firstRun ? Boot::View::firstSignIn : Boot::View::welcome);
        QCOMPARE(_boot->currentApi()->port, _stub->port());
        QCOMPARE(_boot->currentApi()->desktopToken, QStringLiteral("desk-1"));
        QVERIFY(!_boot->currentApi()->accessToken);
        // The status is asked without the user's token, with the service's.
        const StubRequest& status = _stub->requests.first();
        QCOMPARE(status.path, QByteArray("/api/desktop/status"));
        QCOMPARE(status.header("x-desktop-token"), QByteArray("desk-1"));
        QVERIFY(!status.hasHeader("authorization"));
        if (firstRun)
            QVERIFY(qobject_cast<LoginScreen*>(_boot->currentView()));
        else
            QVERIFY(qobject_cast<WelcomeScreen*>(_boot->currentView()));
    }

    void startWithoutPortOrTokenFails() {
        // The child answers with success but sends no ready event, so Boot has neither port nor
        // token. Json::array is spelled out because plain braces around a single value can be read
        // as a copy of that value.
        script({{"start", Json::array({ok()})}});
        makeBoot();
        QTRY_COMPARE(_boot->view(), Boot::View::error);
        QTRY_COMPARE(
            labelText(_boot->currentView(), "splashText"),
            QStringLiteral("Velmora Vuvove could not start: the service did not say where it "
                           "can be reached."));
    }

    // For the first two rows the text is both what the child or the stub sends and what the splash
    // must show. For the third it is only the beginning of Boot's own message.
    void startFailureTexts_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("text");
        QTest::newRow("agent") << "agent"
                               << "The database could not be opened.";
        QTest::newRow("api") << "api"
                             << "Status is not available.";
        QTest::newRow("unreachable") << "unreachable"
                                     << "Velmora Vuvove could not start: The service could not be "
                                        "reached";
    }
    void startFailureTexts() {
        QFETCH(QString, which);
        QFETCH(QString, text);
        if (which == "agent") {
            script({{"start",
                     Json::array(
                         {Json{{"reply", Json{{"ok", false}, {"error", text.toStdString()}}}}})}});
        } else if (which == "api") {
            // The child starts well here, and the failure comes from the first HTTP request: a 503
            // whose message is to be shown as it stands.
            _stub->on("GET", "/api/desktop/status",
                      StubReply::json({{"message", text.toStdString()}}, 503));
            script({{"start", normalStart()}});
        } else {
            // The announced port has nothing listening on it, so the status request cannot
            // connect.
            script(
                {{"start",
                  Json::array({emit({{"event", "ready"}, {"port", closedPort()}, {"token", "t"}}),
                               ok()})}});
        }
        makeBoot();
        QTRY_COMPARE(_boot->view(), Boot::View::error);
        // Only the start is compared, since the unreachable message may go on with more detail
        // after the fixed part.
        QTRY_VERIFY2(labelText(_boot->currentView(), "splashText").startsWith(text),
                     qPrintable(labelText(_boot->currentView(), "splashText")));
        // A log was opened by the launch: its place is named and it can be copied.
        const QString logPath = StartupLog::current()->path();
        QCOMPARE(labelText(_boot->currentView(), "splashDetail"),
                 QStringLiteral("Your data has not been changed.\nDiagnostics: ") + logPath);
        auto* copy =
            _boot->currentView()->findChild<QPushButton*>(QStringLiteral("copyDiagnosticsButton"));
        QVERIFY(copy);
        copy->click();
        // The copied text must be the whole exported log, not just the path shown on the splash.
        QCOMPARE(QApplication::clipboard()->text(), StartupLog::current()->exportText());
        QVERIFY(Toaster::recent().contains(SplashScreen::copiedText));
    }

    void errorViewWithoutLogOffersNoDiagnostics() {
        Boot::Options options = quick();
        // Throwing from the launch function means that no child is started and no log opened. The
        // return type is written out because a lambda that only throws would be deduced as
        // returning void.
        options.launch = []() -> std::unique_ptr<AgentClient> {
            throw AgentFailure(QStringLiteral("The installation is incomplete."));
        };
        makeBoot(std::move(options));
        QTRY_COMPARE(_boot->view(), Boot::View::error);
        QTRY_COMPARE(labelText(_boot->currentView(), "splashText"),
                     QStringLiteral("The installation is incomplete."));
        QTRY_COMPARE(labelText(_boot->currentView(), "splashDetail"),
                     QStringLiteral("Your data has not been changed."));
        QTRY_VERIFY(_boot->currentView()->findChild<QPushButton*>(QStringLiteral("retryButton")));
        QTRY_VERIFY(!_boot->currentView()->findChild<QPushButton*>(
            QStringLiteral("copyDiagnosticsButton")));
    }

    void failedEventReplacesHomeShell() {
        // The child writes to its error output and exits with code 3 without answering, so the
        // client sees the process end during a call.
        script({{"start", normalStart()},
                {"stopBackupSchedule",
                 Json::array({Json{{"stderr", "disk went away"}}, Json{{"exit", 3}}})}});
        makeBoot();
        signIn();
        // The outcome is not kept: the call cannot succeed, and the test looks at what Boot shows
        // instead. track() also catches the failure, so it does not escape.
        track(_boot->agentClient()->stopBackupSchedule());
        QTRY_COMPARE(_boot->view(), Boot::View::error);
        QTRY_VERIFY(
            labelText(_boot->currentView(), "splashText")
                .startsWith(QStringLiteral("The Velmora Vuvove service closed unexpectedly")));
        // The child's last error output is part of the message, so the person sees why it ended.
        QTRY_VERIFY(labelText(_boot->currentView(), "splashText").contains("disk went away"));
    }

    void retryKeepsTheSignedInUser() {
        script(
            {{"start", normalStart()}, {"stopBackupSchedule", Json::array({Json{{"exit", 1}}})}});
        makeBoot();
        signIn();
        QCOMPARE(_boot->currentApi()->accessToken, QStringLiteral("user-token-1"));
        // Kept only to make the child exit. The retry brings a new client, so this pointer is not
        // used after it.
        AgentClient* first = _boot->agentClient();
        track(first->stopBackupSchedule());
        QTRY_COMPARE(_boot->view(), Boot::View::error);
        _boot->currentView()->findChild<QPushButton*>(QStringLiteral("retryButton"))->click();
        // The view goes straight back to home without a second sign-in, as the access token is
        // carried over to the new api.
        QTRY_COMPARE(_boot->view(), Boot::View::home);
        QVERIFY(_boot->agentClient() != nullptr);
        QCOMPARE(_boot->currentApi()->accessToken, QStringLiteral("user-token-1"));
        // Both children write to the same record file, so the two starts are counted together.
        QCOMPARE(commandsReceived().count(QStringLiteral("start")), 2);
    }

    void readyEventsAndTheClient() {
        HttpStub second;
        // Both commands send a ready event before their reply. The first repeats the port and
        // token in use, and nothing may change. The second brings a new port and token, as after a
        // restart, and Boot must move to a new api.
        script(
            {{"start", normalStart()},
             {"verifyBackup",
              Json::array({emit({{"event", "ready"}, {"port", _stub->port()}, {"token", "desk-1"}}),
                           ok()})},
             {"restore", Json::array({emit({{"event", "ready"},
                                            {"port", second.port()},
                                            {"token", "desk-2"},
                                            {"restarted", true}}),
                                      ok()})}});
        makeBoot();
        signIn();
        DesktopApi* before = _boot->currentApi();
        QWidget* homeBefore = _boot->currentView();

        auto plain = track(_boot->agentClient()->verifyBackup("a", "b"));
        // The event was sent before the reply, so by the time the call is done Boot has already
        // had the chance to react to it.
        QTRY_VERIFY(plain->done);
        QCOMPARE(_boot->currentApi(), before);
        QCOMPARE(_boot->currentView(), homeBefore);

        // The user is on another page and acting for an organisation when the service restarts.
        auto* home = qobject_cast<HomeScreen*>(homeBefore);
        ActAs::enter(QStringLiteral("org-9"), QStringLiteral("Hope Clinic"));
        const int page = home->shownPage();
        auto restarted = track(_boot->agentClient()->restore("a", "b"));
        QTRY_VERIFY(restarted->done);
        // The old pointer is compared for identity only and not followed, as the object it pointed
        // to may be gone.
        QVERIFY(_boot->currentApi() != before);
        QCOMPARE(_boot->currentApi()->port, second.port());
        QCOMPARE(_boot->currentApi()->desktopToken, QStringLiteral("desk-2"));
        QCOMPARE(_boot->currentApi()->accessToken, QStringLiteral("user-token-1"));
        QCOMPARE(_boot->view(), Boot::View::home);
        // The same shell goes on, on the new client, with its page and acting state.
        QCOMPARE(_boot->currentView(), homeBefore);
        // Compared by address: the shell must use the very api object that Boot holds, not one
        // with equal settings.
        QCOMPARE(&home->api(), _boot->currentApi());
        QTRY_COMPARE(home->shownPage(), page);
        QVERIFY(ActAs::current());
        QCOMPARE(ActAs::current()->name, QStringLiteral("Hope Clinic"));
        // The acting state is reached through static calls and outlives this Boot, so it is ended
        // here to keep it out of the tests that follow.
        ActAs::exit();
    }

    void recoveredWhileTheShellShowsIsShown() {
        script(
            {{"start", normalStart()},
             {"verifyBackup",
              Json::array({emit({{"event", "recovered"},
                                 {"message", "The database was repaired after an unclean stop."}}),
                           ok()})}});
        makeBoot();
        signIn();
        // No banner may be there before the event, or the check at the end would prove nothing.
        QVERIFY(!_boot->currentView()->findChild<QWidget*>(QStringLiteral("noticeBanner")));
        auto done = track(_boot->agentClient()->verifyBackup("a", "b"));
        QTRY_VERIFY(done->done);
        QTRY_VERIFY(_boot->currentView()->findChild<QWidget*>(QStringLiteral("noticeBanner")));
    }

    void recoveryNoticeReachesTheHomeShell() {
        Json start = normalStart();
        // The event is put in front of progress and ready, when no home shell exists yet. Boot has
        // to hold the message until the sign-in has built one.
        start.insert(start.begin(),
                     emit({{"event", "recovered"},
                           {"message", "The database was repaired after an unclean stop."}}));
        script({{"start", start}});
        makeBoot();
        signIn();
        QTRY_VERIFY(_boot->currentView()->findChild<QWidget*>(QStringLiteral("noticeBanner")));
        bool shown = false;
        for (auto* label : _boot->currentView()
                               ->findChild<QWidget*>(QStringLiteral("noticeBanner"))
                               ->findChildren<QLabel*>())
            shown = shown || label->text() == "The database was repaired after an unclean stop.";
        QVERIFY(shown);
    }

    void signOutShowsTheSignInView() {
        script({{"start", normalStart()}});
        makeBoot();
        signIn();
        _boot->_signOut();
        // Checked without waiting, as signing out has to change the view and drop the access token
        // at once.
        QCOMPARE(_boot->view(), Boot::View::signIn);
        QVERIFY(qobject_cast<LoginScreen*>(_boot->currentView()));
        QVERIFY(!_boot->currentApi()->accessToken);
        // The signed-in person's clinic was handed to the service, in this order.
        QTRY_VERIFY(commandsReceived().contains(QStringLiteral("rememberPerson")));
        const QStringList names = commandsReceived();
        QVERIFY(names.indexOf(QStringLiteral("noteClinic")) <
                names.indexOf(QStringLiteral("rememberPerson")));
    }

    void clinicOfPerson_data() {
        QTest::addColumn<QString>("remembered");
        QTest::addColumn<QString>("active");
        QTest::addColumn<bool>("switches");
        QTest::newRow("open clinic") << "org-1"
                                     << "org-1" << false;
        // An empty remembered value stands for a reply without an organizationId, in which case
        // Boot stays with the clinic that is open.
        QTest::newRow("none remembered") << ""
                                         << "org-1" << false;
        QTest::newRow("another clinic") << "org-2"
                                        << "org-1" << true;
    }
    void clinicOfPerson() {
        QFETCH(QString, remembered);
        QFETCH(QString, active);
        QFETCH(bool, switches);
        HttpStub other;
        Json reply = {{"active", active.toStdString()}};
        if (!remembered.isEmpty())
            reply["organizationId"] = remembered.toStdString();
        // switchClinic is scripted in every row, so a needless switch would succeed and show up in
        // the checks below instead of failing by itself.
        script({{"start", normalStart()},
                {"clinicForPerson", Json::array({ok(reply)})},
                {"switchClinic",
                 Json::array({ok({{"port", other.port()}, {"token", "desk-other"}})})}});
        makeBoot();
        QTRY_COMPARE(_boot->view(), Boot::View::welcome);
        DesktopApi* before = _boot->currentApi();
        auto result = track(_boot->_openClinicOfPerson(QStringLiteral("ana@clinic.test")));
        QTRY_VERIFY(result->done);
        QVERIFY(!result->failure);
        if (!switches) {
            // The value is present and holds null: the call succeeded, and no new api was needed.
            // The outer optional must be filled for this line to be reached properly, which the
            // wait and the failure check see to.
            QCOMPARE(*result->value, nullptr);
            QCOMPARE(_boot->currentApi(), before);
            QVERIFY(!commandsReceived().contains(QStringLiteral("switchClinic")));
        } else {
            // After a switch the call gives back the same api that Boot now holds, and it has no
            // access token, so the person still has to sign in to that clinic.
            QCOMPARE(*result->value, _boot->currentApi());
            QCOMPARE(_boot->currentApi()->port, other.port());
            QCOMPARE(_boot->currentApi()->desktopToken, QStringLiteral("desk-other"));
            QVERIFY(!_boot->currentApi()->accessToken);
        }
    }

    void openClinicFailureReachesTheCaller() {
        script(
            {{"start", normalStart()},
             {"switchClinic",
              Json::array({Json{{"reply", Json{{"ok", false}, {"error", "No such clinic."}}}}})}});
        makeBoot();
        QTRY_COMPARE(_boot->view(), Boot::View::welcome);
        DesktopApi* before = _boot->currentApi();
        auto result = track(_boot->_openClinic(QStringLiteral("org-9")));
        QTRY_VERIFY(result->done);
        // Comparing the optional with a text fails when it is empty, so this also shows that the
        // call did fail.
        QCOMPARE(result->failure, QStringLiteral("No such clinic."));
        // A refused switch must leave the open clinic's api in place, as it is the one still in
        // use.
        QCOMPARE(_boot->currentApi(), before);
    }

    void closingTheWindowShutsTheServiceDown() {
        script({{"start", normalStart()}});
        // The window makes a Boot of its own, so _boot stays null in this test and the reset in
        // cleanup() does nothing.
        VelmoraWindow window(quick());
        window.show();
        Boot* boot = window.root()->boot();
        QCOMPARE(window.windowTitle(), QStringLiteral("Velmora Vuvove"));
        QCOMPARE(window.size(), QSize(1280, 720));
        QTRY_COMPARE(boot->view(), Boot::View::welcome);
        // The spy is connected before close(), so the signal cannot be missed however soon it
        // comes.
        QSignalSpy allowed(&window, &VelmoraWindow::exitAllowed);
        window.close();
        // The first close is held back: the window stays until the service has been told to shut
        // down. Then exitAllowed comes once and the window goes away.
        QVERIFY(window.isVisible());
        QTRY_COMPARE(allowed.count(), 1);
        QTRY_VERIFY(!window.isVisible());
        QVERIFY(commandsReceived().contains(QStringLiteral("shutdown")));
        // The expected end of the service is not shown as a failure.
        QVERIFY(boot->view() != Boot::View::error);
    }
};

QTEST_MAIN(BootTest)
#include "test_boot.moc"
