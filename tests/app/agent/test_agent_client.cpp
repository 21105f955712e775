#include "agent/agent_client.h"
#include "platform/data_folder.h"
#include "platform/secure_storage.h"
#include "platform/service_bundle.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// The scripted child in place of the service program.
class ScriptedBundle : public ServiceBundle {
public:
    using ServiceBundle::ServiceBundle;
    QString program() const override {
        return _program.isEmpty() ? QStringLiteral(VELMORA_FIXTURE_DIR "/scripted_agent")
                                  : _program;
    }
    QString _program;
};

struct Call {
    bool done = false;
    Json result;
    std::optional<QString> failure;
};

QCoro::Task<> settle(QCoro::Task<Json> task, std::shared_ptr<Call> call) {
    try {
        call->result = co_await task;
    } catch (const AgentFailure& failure) {
        call->failure = failure.message;
    } catch (const std::exception& other) {
        call->failure = QStringLiteral("not an AgentFailure: ") + QString::fromUtf8(other.what());
    }
    call->done = true;
}

std::shared_ptr<Call> call(QCoro::Task<Json> task) {
    auto result = std::make_shared<Call>();
    settle(std::move(task), result);
    return result;
}

QCoro::Task<> markDone(QCoro::Task<> task, std::shared_ptr<bool> done) {
    co_await task;
    *done = true;
}

std::shared_ptr<bool> callVoid(QCoro::Task<> task) {
    auto done = std::make_shared<bool>(false);
    markDone(std::move(task), done);
    return done;
}

Json action(const char* kind, Json value) {
    Json a = Json::object();
    a[kind] = std::move(value);
    return a;
}

Json reply(Json result) {
    return action("reply", Json{{"ok", true}, {"result", std::move(result)}});
}

const QString notRunning = QStringLiteral("The Velmora Vuvove service is not running.");

} // namespace

class AgentClientTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> _dir;
    MemoryStorage* _storage = nullptr;
    ScriptedBundle* _bundle = nullptr;
    std::unique_ptr<AgentClient> _client;
    QList<Json> _events;

    QString install() const { return _dir->path() + QStringLiteral("/install"); }
    QString data() const { return _dir->path() + QStringLiteral("/data"); }
    QString recordFile() const { return _dir->path() + QStringLiteral("/received.jsonl"); }
    QString logFile() const { return data() + QStringLiteral("/logs/startup.log"); }

    void launch(Json script) {
        script["record"] = recordFile().toStdString();
        QFile file(_dir->path() + QStringLiteral("/script.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(script.dump()));
        file.close();
        qputenv("VELMORA_SCRIPT", file.fileName().toUtf8());
        _client = AgentClient::launch();
        connect(_client.get(), &AgentClient::events, this, [this](const Json& e) { _events << e; });
    }

    // What the child received: its environment first, then each command line as sent.
    QStringList received() const {
        QFile file(recordFile());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        lines.removeAll(QString());
        return lines;
    }
    QStringList commandsReceived() const { return received().mid(1); }

    QStringList logEntries() const {
        QFile file(logFile());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList texts;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')))
            if (!line.isEmpty())
                texts << line.section(QLatin1Char(' '), 1);
        return texts;
    }

    static AgentClient::Limits quick() {
        AgentClient::Limits limits;
        limits.startTimeout = 300ms;
        limits.keychainTimeout = 300ms;
        limits.shutdownWait = 300ms;
        limits.disposeWait = 300ms;
        return limits;
    }

private Q_SLOTS:
    void init() {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        auto bundle = std::make_unique<ScriptedBundle>(install());
        _bundle = bundle.get();
        ServiceBundle::setInstance(std::move(bundle));
        DataFolder::setInstance(std::make_unique<DataFolder>(data()));
        auto storage = std::make_unique<MemoryStorage>();
        _storage = storage.get();
        SecureStorage::setInstance(std::move(storage));
        AgentClient::setDefaultLimits(AgentClient::Limits{});
        StartupLog::setCurrent(nullptr);
        _events.clear();
        // The bundled file that the installation check looks for.
        QDir().mkpath(install() + QStringLiteral("/data/resources/service"));
        QFile marker(install() + QStringLiteral("/data/resources/service/velmora-service"));
        QVERIFY(marker.open(QIODevice::WriteOnly));
    }

    void cleanup() {
        if (_client) {
            auto done = callVoid(_client->dispose());
            QTRY_VERIFY(*done);
        }
        _client.reset();
        _dir.reset();
    }

    void launchLogsAndHandsOverEnvironment() {
        launch(Json::object());
        QCOMPARE(StartupLog::current(), _client->log());
        QCOMPARE(StartupLog::current()->path(), QDir::toNativeSeparators(logFile()));
        QTRY_COMPARE(received().size(), 1);
        const Json environment = Json::parse(received().first().toStdString())["environment"];
        const QString resources = install() + QStringLiteral("/data/resources");
        const Json expected = {
            {"VELMORA_APP_VERSION", "0.2.17"},
            {"VELMORA_BASELINE_DIR", (resources + QStringLiteral("/baseline")).toStdString()},
            {"VELMORA_DATA_DIR", data().toStdString()},
            {"VELMORA_INSTALL_DIR", install().toStdString()},
            {"VELMORA_MIGRATIONS_DIR",
             (resources + QStringLiteral("/service/migrations")).toStdString()},
            {"VELMORA_PG_BIN", (resources + QStringLiteral("/postgres/bin")).toStdString()},
            {"VELMORA_SERVER_ARGS", "[]"},
            {"VELMORA_SERVER_CMD",
             (resources + QStringLiteral("/service/velmora-service")).toStdString()},
            {"VELMORA_SERVER_CWD", (resources + QStringLiteral("/service")).toStdString()},
        };
        QCOMPARE(nlohmann::json(environment), nlohmann::json(expected));
        const QStringList log = logEntries();
        QCOMPARE(log.mid(3, 2),
                 QStringList(
                     {QStringLiteral("bundled service/velmora-service: present"),
                      QStringLiteral("agent process started (pid %1)").arg(_client->processId())}));
    }

    void commandLinesCarryIdThenCmdThenFields() {
        launch(Json::object());
        auto a = call(
            _client->rememberPerson(QStringLiteral("ana@clinic.test"), QStringLiteral("org-1")));
        auto b = call(
            _client->setBackupSchedule(QStringLiteral("/backups"), QStringLiteral("long phrase")));
        auto c = call(_client->updateSettings(Json{{"channel", "testing"}}));
        auto d = call(_client->updateStatus());
        QTRY_VERIFY(a->done && b->done && c->done && d->done);
        QCOMPARE(commandsReceived(),
                 QStringList({
                     QStringLiteral(R"({"id":1,"cmd":"rememberPerson","email":"ana@clinic.test",)"
                                    R"("organizationId":"org-1"})"),
                     QStringLiteral(R"({"id":2,"cmd":"setBackupSchedule","folder":"/backups",)"
                                    R"("passphrase":"long phrase","intervalHours":24,"keep":14})"),
                     QStringLiteral(
                         R"({"id":3,"cmd":"updateSettings","settings":{"channel":"testing"}})"),
                     QStringLiteral(R"({"id":4,"cmd":"updateStatus"})"),
                 }));
        QCOMPARE(d->result, Json::object());
    }

    void repliesMatchedByIdInAnyOrder() {
        // The second command is answered first, then the first one.
        Json first = reply(Json{{"which", "first"}});
        first["idOffset"] = -1;
        launch(Json{{"commands",
                     {{"backupStatus", Json::array()},
                      {"backupNow", Json::array({reply(Json{{"which", "second"}}), first})}}}});
        auto one = call(_client->backupStatus());
        auto two = call(_client->backupNow());
        QTRY_VERIFY(one->done && two->done);
        QCOMPARE(one->result, (Json{{"which", "first"}}));
        QCOMPARE(two->result, (Json{{"which", "second"}}));
    }

    void strayRepliesAndNoiseAreIgnored() {
        Json stray = reply(Json{{"stray", true}});
        stray["idValue"] = 99;
        launch(Json{{"commands",
                     {{"updateCheck",
                       Json::array({action("line", "starting up, not json"), action("line", "42"),
                                    action("line", "[1,2]"), action("line", "\"text\""), stray,
                                    action("json", Json{{"id", nullptr}, {"note", "no event"}}),
                                    reply(Json{{"own", true}})})}}}});
        const int before = logEntries().size();
        auto check = call(_client->updateCheck());
        QTRY_VERIFY(check->done);
        QCOMPARE(check->result, (Json{{"own", true}}));
        QCOMPARE(logEntries().size(), before);
        QVERIFY(_events.isEmpty());
    }

    void failureReplies_data() {
        QTest::addColumn<QString>("replyJson");
        QTest::addColumn<QString>("expected");
        QTest::newRow("service's sentence")
            << R"({"ok":false,"code":"BACKUP_FOLDER","error":"The backup folder cannot be written."})"
            << "The backup folder cannot be written.";
        QTest::newRow("no sentence") << R"({"ok":false,"code":"X"})"
                                     << "Unknown error";
        QTest::newRow("ok not true") << R"({"ok":"yes","error":"Refused."})"
                                     << "Refused.";
    }
    void failureReplies() {
        QFETCH(QString, replyJson);
        QFETCH(QString, expected);
        launch(Json{
            {"commands",
             {{"restore", Json::array({action("reply", Json::parse(replyJson.toStdString()))})}}}});
        auto restore = call(_client->restore(QStringLiteral("/b.vvb"), QStringLiteral("p")));
        QTRY_VERIFY(restore->done);
        QCOMPARE(restore->failure, std::optional<QString>(expected));
    }

    void eventsMoveStepPortAndToken() {
        launch(Json{
            {"commands",
             {{"start",
               Json::array(
                   {action("json", Json{{"event", "progress"}}),
                    action("json", Json{{"event", "progress"}, {"step", "database"}}),
                    action("json", Json{{"event", "ready"}, {"port", 4123}, {"token", "desk-tok"}}),
                    reply(Json::object())})}}}});
        auto start = call(_client->start());
        QTRY_VERIFY(start->done);
        QVERIFY(!start->failure);
        QCOMPARE(_client->port(), std::optional<int>(4123));
        QCOMPARE(_client->token(), std::optional<QString>(QStringLiteral("desk-tok")));
        QCOMPARE(_client->step(), QStringLiteral("database"));
        QCOMPARE(_events.size(), 3);
        QCOMPARE(_events[0], (Json{{"event", "progress"}}));
        QCOMPARE(_events[2]["event"], "ready");
        QCOMPARE(logEntries().mid(5),
                 QStringList({QStringLiteral("unlocking secrets (keychain)"),
                              QStringLiteral("keychain ok; starting services"),
                              QStringLiteral("agent event progress starting"),
                              QStringLiteral("agent event progress database"),
                              QStringLiteral("agent event ready"),
                              QStringLiteral("services ready (database and backend)")}));
    }

    void progressWithoutStepIsStarting() {
        launch(Json{{"onStart",
                     Json::array({action("json", Json{{"event", "progress"}, {"step", "backend"}}),
                                  action("json", Json{{"event", "progress"}})})}});
        QTRY_COMPARE(_events.size(), 2);
        QCOMPARE(_client->step(), QStringLiteral("starting"));
    }

    void exitWithSixteenErrorLines() {
        Json actions = Json::array();
        for (int i = 1; i <= 15; ++i)
            actions.push_back(action("stderr", QStringLiteral("line %1").arg(i).toStdString()));
        actions.push_back(action("stderr", "line 16 password=hunter2 then"));
        actions.push_back(action("exit", 3));
        launch(Json{{"commands", {{"backupNow", actions}, {"backupStatus", Json::array()}}}});
        auto waiting = call(_client->backupStatus());
        auto now = call(_client->backupNow());
        QTRY_VERIFY(waiting->done && now->done);
        const QString exitText = QStringLiteral(
            "The Velmora Vuvove service closed unexpectedly while it was launching (exit code 3). "
            "Last message: line 16 password=[removed] then");
        QCOMPARE(waiting->failure, std::optional<QString>(exitText));
        QCOMPARE(now->failure, std::optional<QString>(exitText));
        QCOMPARE(_client->stderrTail().size(), 15);
        QCOMPARE(_client->stderrTail().first(), QStringLiteral("line 2"));
        QCOMPARE(_events.size(), 1);
        QCOMPARE(_events[0], (Json{{"event", "failed"}, {"message", exitText.toStdString()}}));
        QVERIFY(_client->exited());
        const QStringList log = logEntries();
        QCOMPARE(log.last(),
                 QStringLiteral("agent process exited with code 3 during \"launching\""));
        QVERIFY(log.contains(QStringLiteral("agent stderr: line 16 password=[removed] then")));

        // Once ended, every command fails at once and nothing more is written.
        auto after = call(_client->updateStatus());
        QVERIFY(after->done);
        QCOMPARE(after->failure, std::optional<QString>(notRunning));
        QCOMPARE(logEntries(), log);
    }

    void exitWithoutErrorLines() {
        launch(Json{{"commands", {{"backupNow", Json::array({action("exit", 0)})}}}});
        auto now = call(_client->backupNow());
        QTRY_VERIFY(now->done);
        QCOMPARE(now->failure,
                 std::optional<QString>(QStringLiteral(
                     "The Velmora Vuvove service closed unexpectedly while it was launching "
                     "(exit code 0).")));
    }

    void startTimesOut() {
        _storage->entries.insert(AgentClient::wrapKeyEntry, QString(64, QLatin1Char('a')));
        // The service reaches the database stage and then never answers; a late reply to the
        // timed-out command is dropped and the next command gets its own.
        Json late = reply(Json{{"late", true}});
        late["idOffset"] = -1;
        launch(Json{{"commands",
                     {{"start", Json::array({action(
                                    "json", Json{{"event", "progress"}, {"step", "database"}})})},
                      {"updateCheck", Json::array({late, reply(Json{{"own", true}})})}}}});
        // Long enough for the progress line to arrive first even on a busy machine.
        AgentClient::Limits limits = quick();
        limits.startTimeout = 1500ms;
        _client->setLimits(limits);
        auto start = call(_client->start());
        QTRY_VERIFY(start->done);
        QCOMPARE(start->failure,
                 std::optional<QString>(QStringLiteral(
                     "Starting did not finish in time (stopped at: database). Close and reopen "
                     "Velmora Vuvove; if it happens again, send the diagnostics.")));
        QCOMPARE(logEntries().last(),
                 QStringLiteral("command start timed out after 1s while \"database\""));
        auto check = call(_client->updateCheck());
        QTRY_VERIFY(check->done);
        QCOMPARE(check->result, (Json{{"own", true}}));
    }

    void switchClinicTimesOut() {
        launch(Json{{"commands", {{"switchClinic", Json::array()}}}});
        _client->setLimits(quick());
        auto sw = call(_client->switchClinic(QStringLiteral("org-2")));
        QTRY_VERIFY(sw->done);
        QCOMPARE(sw->failure,
                 std::optional<QString>(QStringLiteral(
                     "Starting did not finish in time (stopped at: launching). Close and reopen "
                     "Velmora Vuvove; if it happens again, send the diagnostics.")));
        QCOMPARE(logEntries().last(),
                 QStringLiteral("command switchClinic timed out after 0s while \"launching\""));
    }

    void wrapKey_data() {
        QTest::addColumn<QString>("stored");
        QTest::newRow("already stored") << QStringLiteral("00ff") + QString(60, QLatin1Char('1'));
        QTest::newRow("first start") << QString();
    }
    void wrapKey() {
        QFETCH(QString, stored);
        if (!stored.isEmpty())
            _storage->entries.insert(QStringLiteral("velmora.wrapKey.v1"), stored);
        launch(Json::object());
        auto start = call(_client->start());
        QTRY_VERIFY(start->done);
        QVERIFY(!start->failure);
        const QString key = _storage->entries.value(QStringLiteral("velmora.wrapKey.v1"));
        if (!stored.isEmpty()) {
            QCOMPARE(key, stored);
            QCOMPARE(_storage->writes, 0);
        } else {
            QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(key).hasMatch(),
                     qPrintable(key));
        }
        QTRY_COMPARE(commandsReceived().size(), 1);
        QCOMPARE(commandsReceived().first(),
                 QStringLiteral(R"({"id":1,"cmd":"start","wrapKey":"%1"})").arg(key));
        // The key itself is never logged.
        QVERIFY(!logEntries().join(QLatin1Char('\n')).contains(key));
    }

    void keychainTimesOut() {
        _storage->setAnswering(false);
        launch(Json::object());
        _client->setLimits(quick());
        auto start = call(_client->start());
        QTRY_VERIFY(start->done);
        QCOMPARE(start->failure,
                 std::optional<QString>(QStringLiteral(
                     "The system keychain did not respond. If a keychain prompt is open, allow "
                     "access and reopen Velmora Vuvove.")));
        QCOMPARE(logEntries().last(), QStringLiteral("keychain access timed out"));
        QVERIFY(commandsReceived().isEmpty());
        // A keychain that answers after all must not store a key nobody used.
        _storage->setAnswering(true);
        QCoreApplication::processEvents(); // the held read resumes here
        QCOMPARE(_storage->reads, 1);
        QCOMPARE(_storage->writes, 0);
        QVERIFY(_storage->entries.isEmpty());
    }

    void storageFailureReachesCaller() {
        class BrokenStorage : public SecureStorage {
        public:
            QCoro::Task<std::optional<QString>> read(QString) override {
                throw SecureStorageFailure(QStringLiteral("No keyring is running."));
                co_return std::nullopt;
            }
            QCoro::Task<> write(QString, QString) override { co_return; }
        };
        SecureStorage::setInstance(std::make_unique<BrokenStorage>());
        launch(Json::object());
        auto start = call(_client->start());
        QTRY_VERIFY(start->done);
        QCOMPARE(start->failure, std::optional<QString>(QStringLiteral(
                                     "not an AgentFailure: No keyring is running.")));
        QVERIFY(commandsReceived().isEmpty());
    }

    void replyWithOutOfRangeIdIsDropped() {
        Json huge = reply(Json{{"wrong", true}});
        huge["idValue"] = 4294967296LL; // 2^32: the first command's id if cut to 32 bits
        huge["idOffset"] = 1;
        launch(
            Json{{"commands", {{"updateStatus", Json::array({huge, reply(Json{{"own", 1}})})}}}});
        auto status = call(_client->updateStatus());
        QTRY_VERIFY(status->done);
        QCOMPARE(status->result, (Json{{"own", 1}}));
    }

    void destroyingClientEndsWaitingCommands() {
        launch(Json{{"commands", {{"backupStatus", Json::array()}}}});
        auto waiting = call(_client->backupStatus());
        QTRY_COMPARE(commandsReceived().size(), 1);
        _client.reset();
        QTRY_VERIFY(waiting->done);
        QCOMPARE(waiting->failure, std::optional<QString>(notRunning));
    }

    void missingBundleFile() {
        QVERIFY(
            QFile::remove(install() + QStringLiteral("/data/resources/service/velmora-service")));
        try {
            launch(Json::object());
            QFAIL("launch succeeded");
        } catch (const AgentFailure& failure) {
            QCOMPARE(failure.message,
                     QStringLiteral("The installation is incomplete (service/velmora-service is "
                                    "missing). Reinstall Velmora Vuvove."));
        }
        QVERIFY(StartupLog::current());
        QCOMPARE(StartupLog::current()->path(), QDir::toNativeSeparators(logFile()));
        QCOMPARE(logEntries().mid(3),
                 QStringList({QStringLiteral("bundled service/velmora-service: MISSING"),
                              QStringLiteral("start failed: bundled file missing")}));
    }

    void runtimeCannotStart() {
        _bundle->_program = install() + QStringLiteral("/data/resources/service/velmora-service");
        try {
            launch(Json::object());
            QFAIL("launch succeeded");
        } catch (const AgentFailure& failure) {
            QVERIFY2(failure.message.startsWith(QStringLiteral(
                         "The bundled runtime could not be started on this computer: ")),
                     qPrintable(failure.message));
            QVERIFY(failure.message.size() > 61);
        }
        QVERIFY(logEntries().last().startsWith(
            QStringLiteral("could not start the bundled runtime: ")));
    }

    void shutdownIsBoundedAndNeverFails() {
        launch(Json{{"commands", {{"shutdown", Json::array()}}}});
        _client->setLimits(quick());
        QElapsedTimer clock;
        clock.start();
        auto done = callVoid(_client->shutdown());
        QTRY_VERIFY(*done);
        QVERIFY(clock.elapsed() >= 250);
        QVERIFY(clock.elapsed() < 5000);
    }

    void shutdownAfterExitReturns() {
        launch(Json{{"commands", {{"backupNow", Json::array({action("exit", 1)})}}}});
        auto now = call(_client->backupNow());
        QTRY_VERIFY(now->done);
        auto done = callVoid(_client->shutdown());
        QTRY_VERIFY(*done);
    }

    void disposeKillsChildThatIgnoresClosedInput() {
        launch(Json{{"ignoreClosedStdin", true}});
        _client->setLimits(quick());
        auto done = callVoid(_client->dispose());
        QTRY_VERIFY(*done);
        QTRY_VERIFY(_client->exited());
        QCOMPARE(_events.size(), 1);
        QCOMPARE(_events[0]["event"], "failed");
        // Killed by a signal, which shows as a negative exit code.
        QVERIFY(QString::fromStdString(_events[0]["message"].get<std::string>())
                    .endsWith(QStringLiteral("(exit code -9).")));
    }

    void disposeLetsCooperativeChildEnd() {
        launch(Json{{"onEnd", Json::array({action("exit", 0)})}});
        auto done = callVoid(_client->dispose());
        QTRY_VERIFY(*done);
        QTRY_VERIFY(_client->exited());
        QVERIFY(logEntries().last().startsWith(
            QStringLiteral("agent process exited with code 0 during")));
    }

    void disposeAfterExitReturnsAtOnce() {
        launch(Json{{"commands", {{"backupNow", Json::array({action("exit", 2)})}}}});
        auto now = call(_client->backupNow());
        QTRY_VERIFY(now->done);
        auto task = _client->dispose();
        QVERIFY(task.isReady());
    }
};

QTEST_GUILESS_MAIN(AgentClientTest)
#include "test_agent_client.moc"
