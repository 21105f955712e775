// The service link for the shell's suites: the scripted child (or the real service) started
// through AgentClient on temporary folders, and what it received.
#pragma once

#include "agent/agent_client.h"
#include "platform/data_folder.h"
#include "platform/secure_storage.h"
#include "platform/service_bundle.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>

namespace homeagent {

// Separates the program that is run from the install folder, so a script or a freshly built binary
// can stand behind the same folder layout.
class Bundle : public ServiceBundle {
public:
    Bundle(QString install, QString program)
        : ServiceBundle(std::move(install)), _program(program) {}
    QString program() const override { return _program; }

private:
    QString _program;
};

// Builds one action for a script's command list: reply(5) gives {"reply":{"ok":true,"result":5}}.
// failure() has the same shape, with ok false and "error" in place of "result".
inline Json reply(Json result) {
    Json action = Json::object();
    action["reply"] = Json{{"ok", true}, {"result", std::move(result)}};
    return action;
}

inline Json failure(const std::string& message) {
    Json action = Json::object();
    action["reply"] = Json{{"ok", false}, {"error", message}};
    return action;
}

// The pause is in milliseconds: delay(200) gives {"delay":200}.
inline Json delay(int ms) {
    Json action = Json::object();
    action["delay"] = ms;
    return action;
}

// Construct it first, since that sets the process-wide folders and storage, then call scripted()
// or real() to create the client. The destructor shuts the client down.
class Agent {
public:
    Agent() {
        const QString install = _dir.path() + QStringLiteral("/install");
        QDir().mkpath(install + QStringLiteral("/data/resources/service"));
        // Opening for writing creates an empty file. It only marks the place, as the program run
        // is the path given to Bundle.
        QFile marker(install + QStringLiteral("/data/resources/service/velmora-service"));
        marker.open(QIODevice::WriteOnly);
        marker.close();
        DataFolder::setInstance(
            std::make_unique<DataFolder>(_dir.path() + QStringLiteral("/data")));
        SecureStorage::setInstance(std::make_unique<MemoryStorage>());
        StartupLog::setCurrent(nullptr);
        _install = install;
    }
    ~Agent() {
        if (client) {
            bool done = false;
            // A destructor can't co_await, so a coroutine does it and sets a flag. The pointers
            // are parameters, not captures, because parameters are copied into the coroutine's
            // frame while captures would vanish with the temporary lambda.
            [](AgentClient* c, bool* flag) -> QCoro::Task<> {
                co_await c->dispose();
                *flag = true;
            }(client.get(), &done);
            // The wait runs the event loop so disposal can proceed. It must come before the
            // members go, as _dir is destroyed ahead of client.
            QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
        }
    }

    // The scripted child with this script ("commands": {cmd: [actions]}).
    void scripted(Json script) {
        // Tells the child to record into the same file that lines() reads.
        script["record"] = record().toStdString();
        QFile file(_dir.path() + QStringLiteral("/script.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(script.dump()));
        file.close();
        // Set before the launch, because a child gets its environment when it starts.
        qputenv("VELMORA_SCRIPT", file.fileName().toUtf8());
        ServiceBundle::setInstance(std::make_unique<Bundle>(
            _install, QStringLiteral(VELMORA_FIXTURE_DIR "/scripted_agent")));
        client = AgentClient::launch();
    }

    // The real service; started, so its update commands answer.
    void real() {
        ServiceBundle::setInstance(
            std::make_unique<Bundle>(_install, QStringLiteral(VELMORA_SERVICE_BIN)));
        client = AgentClient::launch();
        bool done = false;
        // Stays empty on success. Catching the failure lets the flag be set, so the test reports
        // the message and not a bare timeout.
        std::optional<QString> failed;
        [](AgentClient* c, bool* flag, std::optional<QString>* error) -> QCoro::Task<> {
            try {
                co_await c->start();
            } catch (const AgentFailure& f) {
                *error = f.message;
            }
            *flag = true;
        }(client.get(), &done, &failed);
        QTRY_VERIFY_WITH_TIMEOUT(done, 60000);
        QVERIFY2(!failed, qPrintable(failed.value_or(QString())));
    }

    // The commands the scripted child received, by name, in order.
    QStringList commands() const {
        QStringList names;
        for (const Json& line : lines())
            if (line.contains("cmd"))
                names << QString::fromStdString(line["cmd"].get<std::string>());
        return names;
    }
    // A file that doesn't exist yet gives an empty list, so tests can poll this.
    QList<Json> lines() const {
        QFile file(record());
        QList<Json> out;
        if (!file.open(QIODevice::ReadOnly))
            return out;
        const QList<QByteArray> all = file.readAll().split('\n');
        // Starts at the second line: "a\nb\n" yields only b. Text that doesn't parse becomes a
        // discarded value instead of throwing, and commands() passes over it.
        for (int i = 1; i < all.size(); ++i)
            if (!all.at(i).isEmpty())
                out << Json::parse(all.at(i).toStdString(), nullptr, false);
        return out;
    }

    // Null until scripted() or real() has run, which the destructor allows for.
    std::unique_ptr<AgentClient> client;

private:
    QString record() const { return _dir.path() + QStringLiteral("/received.jsonl"); }
    QTemporaryDir _dir;
    QString _install;
};

} // namespace homeagent
