#pragma once

#include "agent/startup_log.h"
#include "json.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <optional>

class QProcess;
class PendingReply;

// The one failure the service link raises: a sentence to show the user, no code.
class AgentFailure : public std::exception {
public:
    explicit AgentFailure(QString message)
        : message(std::move(message)), _what(this->message.toUtf8()) {}
    const char* what() const noexcept override { return _what.constData(); }

    QString message;

private:
    QByteArray _what;
};

// The local service as a child process, driven by JSON lines on its standard input and output.
class AgentClient : public QObject {
    Q_OBJECT
public:
    // How long the link waits; shortened by tests.
    struct Limits {
        std::chrono::milliseconds startTimeout = std::chrono::seconds(480);
        std::chrono::milliseconds keychainTimeout = std::chrono::seconds(120);
        std::chrono::milliseconds shutdownWait = std::chrono::seconds(90);
        std::chrono::milliseconds disposeWait = std::chrono::seconds(30);
    };

    static inline const QString wrapKeyEntry = QStringLiteral("velmora.wrapKey.v1");

    // Checks the installation, opens the start-up log and starts the service. Throws AgentFailure.
    static std::unique_ptr<AgentClient> launch();
    // The limits that clients made by launch start with.
    static void setDefaultLimits(const Limits& limits);
    static Limits defaultLimits();

    ~AgentClient() override;

    QCoro::Task<Json> start();
    QCoro::Task<Json> switchClinic(QString organizationId);
    QCoro::Task<Json> noteClinic(QString organizationId);
    QCoro::Task<Json> rememberPerson(QString email, QString organizationId);
    QCoro::Task<Json> clinicForPerson(QString email);
    QCoro::Task<Json> updateStatus();
    QCoro::Task<Json> updateCheck();
    QCoro::Task<Json> updateDownload();
    QCoro::Task<Json> updateInstall();
    QCoro::Task<Json> updateSettings(Json settings);
    QCoro::Task<Json> backupStatus();
    QCoro::Task<Json> backup(QString path, QString passphrase);
    QCoro::Task<Json> restore(QString path, QString passphrase);
    QCoro::Task<Json> verifyBackup(QString path, QString passphrase);
    QCoro::Task<Json> setBackupSchedule(QString folder, QString passphrase);
    QCoro::Task<Json> stopBackupSchedule();
    QCoro::Task<Json> backupNow();
    // Waits at most the shutdown limit for the reply; never fails.
    QCoro::Task<> shutdown();
    // Closes the child's input, waits for it to end, then kills it. Never fails.
    QCoro::Task<> dispose();

    std::optional<int> port() const { return _port; }
    std::optional<QString> token() const { return _token; }
    bool exited() const { return _exited; }
    QString step() const { return _step; }
    QStringList stderrTail() const { return _stderrTail; }
    std::shared_ptr<StartupLog> log() const { return _log; }
    qint64 processId() const;

    Limits limits() const { return _limits; }
    void setLimits(const Limits& limits) { _limits = limits; }

Q_SIGNALS:
    // Every event line of the service after the link's own handling, and the link's own
    // `failed` event when the child ends. Listeners see only what arrives after they connect.
    void events(const Json& event);

private:
    AgentClient(QProcess* process, std::shared_ptr<StartupLog> log);

    QCoro::Task<Json> _send(QString cmd, Json fields,
                            std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    QCoro::Task<QString> _wrapKey();
    void _readOutput();
    void _readErrors();
    void _onLine(const QByteArray& line);
    void _onErrorLine(const QByteArray& line);
    void _onExit(int code);
    void _timedOut(int id, const QString& cmd, std::chrono::milliseconds timeout);

    QProcess* _process;
    std::map<int, std::shared_ptr<PendingReply>> _pending;
    int _nextId = 1;
    std::optional<int> _port;
    std::optional<QString> _token;
    std::shared_ptr<StartupLog> _log;
    bool _exited = false;
    QString _step = QStringLiteral("launching");
    QStringList _stderrTail;
    Limits _limits;
};
