/*
 * Runs the local service as a child process and talks to it in JSON lines. `launch` checks the
 * bundled files, opens the log and starts the child; `start` then fetches or creates the wrap key
 * and sends it with the first command. Public commands pass through `_send`, which files a waiter
 * under an id in `_pending` and suspends until `_onLine` finds the reply with that id, the time
 * limit passes, the child exits or the client is destroyed. Lines without an id are events: they
 * update step, port and token, then go out as `events`. Any resumed caller may delete the client,
 * so code after a suspension relies on shared or local copies.
 */
#include "agent_client.h"

#include "platform/data_folder.h"
#include "platform/secure_storage.h"
#include "platform/service_bundle.h"

#include <QCoroProcess>
#include <QCoroSignal>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>

#include <climits>
#include <cstdint>

using namespace std::chrono;

// A command sent and not yet answered: ends with the service's reply or with a failure text.
class PendingReply : public QObject {
    Q_OBJECT
public:
    // At most one of these two is set. Whichever of `complete` and `fail` comes first decides the
    // outcome, and later calls do nothing.
    std::optional<Json> reply;
    std::optional<QString> failure;
    // Runs only for a command with a time limit; either outcome stops it.
    QTimer timer;

    bool done() const { return reply || failure; }
    void complete(Json value) {
        if (done())
            return;
        reply = std::move(value);
        timer.stop();
        // Emitted last, with the outcome already stored, because the awaiting coroutine reads it
        // as soon as it resumes.
        Q_EMIT completed();
    }
    void fail(const QString& text) {
        if (done())
            return;
        failure = text;
        timer.stop();
        Q_EMIT completed();
    }

Q_SIGNALS:
    void completed();
};

namespace {

// QCoro awaits signals of a QObject; this one lends such a signal to the plain structs below.
class Notifier : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void done();
};

const QString notRunning = QStringLiteral("The Velmora Vuvove service is not running.");

AgentClient::Limits& defaultLimitsSlot() {
    // A local static is built on first use, so it is ready even if another static object asks for
    // the limits during start-up.
    static AgentClient::Limits limits;
    return limits;
}

// A JSON string comes back without its quotes, anything else as its JSON form: "abc" gives abc, 42
// gives 42, and an object gives its whole dump.
QString text(const Json& value) {
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

std::string utf8(const QString& value) {
    return value.toStdString();
}

// Eight 32-bit words from the system's generator make 32 bytes, written as 64 hex digits.
// `StartupLog::redact` removes runs of 32 or more hex digits, so a key in this form would not stay
// readable in the log.
QString newWrapKey() {
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(words), sizeof(words)).toHex());
}

// The wrap key's read-or-create, which may outlive a caller that stopped waiting.
struct KeyOutcome {
    Notifier notifier;
    bool finished = false;
    // Set by `_wrapKey` when its wait runs out; `fetchWrapKey` looks at it before it creates a
    // key.
    bool abandoned = false;
    QString key;
    // Holds whatever the storage threw until `_wrapKey` rethrows it to its own caller.
    std::exception_ptr error;
};

// Runs detached from `_wrapKey`, sharing only `out` with it, so it touches nothing of the client
// and can finish after the client is gone. Errors are stored because no one awaits this task.
QCoro::Task<> fetchWrapKey(std::shared_ptr<KeyOutcome> out) {
    try {
        SecureStorage& storage = SecureStorage::instance();
        const std::optional<QString> stored = co_await storage.read(AgentClient::wrapKeyEntry);
        if (stored) {
            out->key = *stored;
        } else if (!out->abandoned) {
            // A caller that gave up may already have started again with a key of its own;
            // writing another one now would lock the data away from it.
            const QString key = newWrapKey();
            // The key is handed out only after the write succeeded. A key that was used but not
            // stored could not be read again at the next start.
            co_await storage.write(AgentClient::wrapKeyEntry, key);
            out->key = key;
        }
    } catch (...) {
        out->error = std::current_exception();
    }
    // Set before the signal, so that a caller who looks later sees the end without having to wait
    // for it.
    out->finished = true;
    Q_EMIT out->notifier.done();
}

struct Settled {
    Notifier notifier;
    bool finished = false;
};

// Waits for a command and drops both its result and its error, leaving just the fact that it
// ended. `shutdown` needs no more than that.
QCoro::Task<> settle(QCoro::Task<Json> task, std::shared_ptr<Settled> out) {
    try {
        co_await task;
    } catch (...) {
    }
    out->finished = true;
    Q_EMIT out->notifier.done();
}

} // namespace

void AgentClient::setDefaultLimits(const Limits& limits) {
    // Affects clients made afterwards; an existing one keeps the copy its constructor took.
    defaultLimitsSlot() = limits;
}

AgentClient::Limits AgentClient::defaultLimits() {
    return defaultLimitsSlot();
}

std::unique_ptr<AgentClient> AgentClient::launch() {
    const ServiceBundle& bundle = ServiceBundle::instance();
    const QString dataFolder = DataFolder::instance().path();
    std::shared_ptr<StartupLog> log = StartupLog::open(dataFolder);
    // Made current before the first check, so that the diagnostics of a failed start can still be
    // found through `StartupLog::current`.
    StartupLog::setCurrent(log);

    for (const QString& relative : bundle.requiredFiles()) {
        const bool present = QFileInfo::exists(bundle.inResources(relative));
        log->write(
            QStringLiteral("bundled %1: %2")
                .arg(relative, present ? QStringLiteral("present") : QStringLiteral("MISSING")));
        if (!present) {
            log->write(QStringLiteral("start failed: bundled file missing"));
            throw AgentFailure(
                QStringLiteral(
                    "The installation is incomplete (%1 is missing). Reinstall Velmora Vuvove.")
                    .arg(relative));
        }
    }

    auto* process = new QProcess;
    // The bundle's variables are laid over the inherited environment and replace those of the same
    // name.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : bundle.environment(dataFolder))
        environment.insert(name, value);
    process->setProcessEnvironment(environment);
    process->setProgram(bundle.program());
    process->setArguments(bundle.arguments());
    // From here the client owns the process, so the throw below also destroys the process object.
    std::unique_ptr<AgentClient> client(new AgentClient(process, log));

    // Synchronous on purpose: the start itself is quick, and no line may be handled before
    // the start is logged.
    process->start(QIODevice::ReadWrite);
    if (!process->waitForStarted()) {
        const QString error = process->errorString();
        log->write(QStringLiteral("could not start the bundled runtime: ") + error);
        throw AgentFailure(
            QStringLiteral("The bundled runtime could not be started on this computer: ") + error);
    }
    log->write(QStringLiteral("agent process started (pid %1)").arg(process->processId()));
    return client;
}

AgentClient::AgentClient(QProcess* process, std::shared_ptr<StartupLog> log)
    : _process(process), _log(std::move(log)), _limits(defaultLimitsSlot()) {
    // As a child object the process is deleted after the destructor's body has run, which is why
    // that body can still use it.
    _process->setParent(this);
    connect(_process, &QProcess::readyReadStandardOutput, this, &AgentClient::_readOutput);
    connect(_process, &QProcess::readyReadStandardError, this, &AgentClient::_readErrors);
    connect(_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
#ifdef Q_OS_UNIX
        // A child ended by a signal reports the signal's number; show it as negative.
        if (status == QProcess::CrashExit && code > 0)
            code = -code;
#else
        Q_UNUSED(status);
#endif
        _onExit(code);
    });
}

AgentClient::~AgentClient() {
    // Must come first: killing the child would otherwise emit `finished` and run `_onExit` on a
    // client that is being destroyed.
    disconnect(_process, nullptr, this, nullptr);
    if (_process->state() != QProcess::NotRunning) {
        _process->kill();
        _process->waitForFinished(5000);
    }
    // Waiters are taken out of the member before they are failed, since a resumed caller might
    // reach this map while it is being walked. Without this step, commands still open would wait
    // forever.
    auto pending = std::move(_pending);
    for (auto& [id, waiter] : pending)
        waiter->fail(notRunning);
}

qint64 AgentClient::processId() const {
    return _process->processId();
}

// Sends one command and suspends until its waiter has an outcome. Without a timeout it waits as
// long as the child runs and the client exists. Returns the reply's `result` object, or an empty
// object if there is none; a reply whose `ok` is not true becomes an AgentFailure.
QCoro::Task<Json> AgentClient::_send(QString cmd, Json fields,
                                     std::optional<milliseconds> timeout) {
    if (_exited)
        throw AgentFailure(notRunning);
    const int id = _nextId++;
    auto waiter = std::make_shared<PendingReply>();
    // Filed before the line is written, so the reply cannot arrive for an unknown id.
    _pending.emplace(id, waiter);

    Json line = Json::object();
    line["id"] = id;
    line["cmd"] = utf8(cmd);
    // Copied after `id` and `cmd`, so no field may carry one of those names: it would replace the
    // value the reply is matched by.
    for (auto& [key, value] : fields.items())
        line[key] = value;
    // The dump has no line breaks, as those inside strings are escaped, so one command stays one
    // line for the service.
    _process->write(QByteArray::fromStdString(line.dump()) + '\n');

    if (timeout) {
        waiter->timer.setSingleShot(true);
        waiter->timer.setInterval(*timeout);
        connect(&waiter->timer, &QTimer::timeout, this,
                [this, id, cmd, limit = *timeout] { _timedOut(id, cmd, limit); });
        waiter->timer.start();
    }

    // The signal is not repeated for late listeners; awaiting it after completion would never
    // resume.
    if (!waiter->done())
        co_await qCoro(waiter.get(), &PendingReply::completed);

    // The client may be gone by now: only the waiter is read from here on.
    if (waiter->failure)
        throw AgentFailure(*waiter->failure);
    const Json& reply = *waiter->reply;
    const auto ok = reply.find("ok");
    if (ok != reply.end() && ok->is_boolean() && ok->get<bool>()) {
        const auto result = reply.find("result");
        if (result != reply.end() && result->is_object())
            co_return *result;
        co_return Json::object();
    }
    const auto error = reply.find("error");
    if (error == reply.end() || error->is_null())
        throw AgentFailure(QStringLiteral("Unknown error"));
    throw AgentFailure(text(*error));
}

void AgentClient::_timedOut(int id, const QString& cmd, milliseconds timeout) {
    const auto it = _pending.find(id);
    // Missing when the reply or the exit was handled first; the command then already has its
    // outcome.
    if (it == _pending.end())
        return;
    const std::shared_ptr<PendingReply> waiter = it->second;
    // Once the entry is gone, a late reply finds no waiter and `_onLine` drops it. The local
    // pointer keeps the waiter alive until it has been failed.
    _pending.erase(it);
    // Whole seconds, rounded down: the default start limit of 480000 ms is logged as 480s.
    _log->write(QStringLiteral("command %1 timed out after %2s while \"%3\"")
                    .arg(cmd, QString::number(duration_cast<seconds>(timeout).count()), _step));
    waiter->fail(QStringLiteral("Starting did not finish in time (stopped at: %1). Close and "
                                "reopen Velmora Vuvove; if it happens again, send the "
                                "diagnostics.")
                     .arg(_step));
}

// Waits a limited time for `fetchWrapKey`. After the wait only `out` is read, because the client
// may have been deleted meanwhile.
QCoro::Task<QString> AgentClient::_wrapKey() {
    auto out = std::make_shared<KeyOutcome>();
    fetchWrapKey(out);
    // A QCoro task starts running at the call, so the key may already be there and the signal
    // already past.
    if (!out->finished)
        co_await qCoro(&out->notifier, &Notifier::done, _limits.keychainTimeout);
    if (!out->finished) {
        // Tells the still running fetch not to create a key when its read finally returns. A key
        // found in the storage is simply left unused.
        out->abandoned = true;
        throw AgentFailure(QStringLiteral("The system keychain did not respond. If a keychain "
                                          "prompt is open, allow access and reopen Velmora "
                                          "Vuvove."));
    }
    if (out->error)
        std::rethrow_exception(out->error);
    co_return out->key;
}

QCoro::Task<Json> AgentClient::start() {
    QPointer<AgentClient> self(this);
    // Set before the wait, because the messages for a timeout and for an exit name the current
    // step.
    _step = QStringLiteral("unlocking your data");
    _log->write(QStringLiteral("unlocking secrets (keychain)"));
    // Own reference to the log, usable after a suspension even if the client no longer exists.
    const std::shared_ptr<StartupLog> log = _log;
    QString key;
    try {
        key = co_await _wrapKey();
    } catch (const AgentFailure&) {
        log->write(QStringLiteral("keychain access timed out"));
        throw;
    }
    // `_send` and `_limits` need a living client, so this check has to come between the key's wait
    // and the command.
    if (!self)
        throw AgentFailure(notRunning);
    log->write(QStringLiteral("keychain ok; starting services"));
    Json fields = Json::object();
    fields["wrapKey"] = utf8(key);
    Json result = co_await _send(QStringLiteral("start"), std::move(fields), _limits.startTimeout);
    log->write(QStringLiteral("services ready (database and backend)"));
    co_return result;
}

QCoro::Task<Json> AgentClient::switchClinic(QString organizationId) {
    // Shares the long limit of `start`. The commands below pass no limit and wait for the reply or
    // the end of the child.
    return _send(QStringLiteral("switchClinic"), Json{{"organizationId", utf8(organizationId)}},
                 _limits.startTimeout);
}

QCoro::Task<Json> AgentClient::noteClinic(QString organizationId) {
    return _send(QStringLiteral("noteClinic"), Json{{"organizationId", utf8(organizationId)}});
}

QCoro::Task<Json> AgentClient::rememberPerson(QString email, QString organizationId) {
    Json fields = Json::object();
    fields["email"] = utf8(email);
    fields["organizationId"] = utf8(organizationId);
    return _send(QStringLiteral("rememberPerson"), std::move(fields));
}

QCoro::Task<Json> AgentClient::clinicForPerson(QString email) {
    return _send(QStringLiteral("clinicForPerson"), Json{{"email", utf8(email)}});
}

QCoro::Task<Json> AgentClient::updateStatus() {
    return _send(QStringLiteral("updateStatus"), Json::object());
}

QCoro::Task<Json> AgentClient::updateCheck() {
    return _send(QStringLiteral("updateCheck"), Json::object());
}

QCoro::Task<Json> AgentClient::updateDownload() {
    return _send(QStringLiteral("updateDownload"), Json::object());
}

QCoro::Task<Json> AgentClient::updateInstall() {
    return _send(QStringLiteral("updateInstall"), Json::object());
}

QCoro::Task<Json> AgentClient::updateSettings(Json settings) {
    Json fields = Json::object();
    // Nested under one name, so that a setting called `id` or `cmd` cannot overwrite the command's
    // own fields.
    fields["settings"] = std::move(settings);
    return _send(QStringLiteral("updateSettings"), std::move(fields));
}

QCoro::Task<Json> AgentClient::backupStatus() {
    return _send(QStringLiteral("backupStatus"), Json::object());
}

namespace {
Json pathAndPassphrase(const QString& path, const QString& passphrase) {
    Json fields = Json::object();
    fields["path"] = utf8(path);
    fields["passphrase"] = utf8(passphrase);
    return fields;
}
} // namespace

QCoro::Task<Json> AgentClient::backup(QString path, QString passphrase) {
    return _send(QStringLiteral("backup"), pathAndPassphrase(path, passphrase));
}

QCoro::Task<Json> AgentClient::restore(QString path, QString passphrase) {
    return _send(QStringLiteral("restore"), pathAndPassphrase(path, passphrase));
}

QCoro::Task<Json> AgentClient::verifyBackup(QString path, QString passphrase) {
    return _send(QStringLiteral("verifyBackup"), pathAndPassphrase(path, passphrase));
}

QCoro::Task<Json> AgentClient::setBackupSchedule(QString folder, QString passphrase) {
    Json fields = Json::object();
    fields["folder"] = utf8(folder);
    fields["passphrase"] = utf8(passphrase);
    // Interval and `keep` are fixed here; callers choose just the folder and the passphrase.
    fields["intervalHours"] = 24;
    fields["keep"] = 14;
    return _send(QStringLiteral("setBackupSchedule"), std::move(fields));
}

QCoro::Task<Json> AgentClient::stopBackupSchedule() {
    return _send(QStringLiteral("stopBackupSchedule"), Json::object());
}

QCoro::Task<Json> AgentClient::backupNow() {
    return _send(QStringLiteral("backupNow"), Json::object());
}

// If the child has already exited, `_send` fails at once, `settle` swallows that and nothing is
// awaited. When the limit passes first, the command stays pending and this returns all the same.
QCoro::Task<> AgentClient::shutdown() {
    auto out = std::make_shared<Settled>();
    settle(_send(QStringLiteral("shutdown"), Json::object()), out);
    if (!out->finished)
        co_await qCoro(&out->notifier, &Notifier::done, _limits.shutdownWait);
}

QCoro::Task<> AgentClient::dispose() {
    if (_exited || _process->state() == QProcess::NotRunning)
        co_return;
    QPointer<AgentClient> self(this);
    // The process belongs to the client, so this pointer holds only while `self` does; hence the
    // check after the wait.
    QProcess* process = _process;
    // The child sees the end of its standard input, its cue to finish by itself before the kill
    // further down.
    process->closeWriteChannel();
    const bool ended = co_await qCoro(process).waitForFinished(_limits.disposeWait);
    if (!self || ended)
        co_return;
    process->kill();
    co_await qCoro(process).waitForFinished(seconds(5));
}

void AgentClient::_readOutput() {
    QPointer<AgentClient> self(this);
    // `canReadLine` and `readLine` work on the current channel, which `_readErrors` may have
    // switched. An incomplete line stays buffered until its line feed arrives.
    _process->setReadChannel(QProcess::StandardOutput);
    // A line can resume a caller or reach a listener that deletes this client, so `self` is tested
    // before every further read.
    while (self && _process->canReadLine())
        _onLine(_process->readLine());
}

void AgentClient::_readErrors() {
    _process->setReadChannel(QProcess::StandardError);
    // Needs no such guard: `_onErrorLine` only stores and logs, and emits nothing.
    while (_process->canReadLine())
        _onErrorLine(_process->readLine());
}

namespace {
QByteArray withoutLineEnd(QByteArray line) {
    // Handles both line ends: "ok\r\n" loses two characters, "ok\n" one.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return line;
}
} // namespace

// Sorts one output line: with an id it settles a command, with an event name it updates the state
// and is passed on. Anything else is ignored.
void AgentClient::_onLine(const QByteArray& raw) {
    // With exceptions off, unreadable text yields a discarded value, which is not an object and so
    // is skipped below.
    const Json object = Json::parse(withoutLineEnd(raw).toStdString(), nullptr, false);
    if (!object.is_object())
        return;
    const auto id = object.find("id");
    if (id != object.end() && !id->is_null()) {
        // Ids are small positive integers; anything else cannot be pending.
        if (!id->is_number_unsigned() || id->get<std::uint64_t>() > std::uint64_t(INT_MAX))
            return;
        const auto it = _pending.find(int(id->get<std::uint64_t>()));
        if (it == _pending.end())
            return;
        const std::shared_ptr<PendingReply> waiter = it->second;
        _pending.erase(it);
        // Nothing of the client is touched after this call, since the resumed caller may delete
        // it.
        waiter->complete(object);
        return;
    }
    const auto event = object.find("event");
    if (event == object.end())
        return;
    const QString name = text(*event);
    QString entry = QStringLiteral("agent event ") + name;
    if (name == QLatin1String("progress")) {
        const auto step = object.find("step");
        _step =
            (step == object.end() || step->is_null()) ? QStringLiteral("starting") : text(*step);
        entry += QLatin1Char(' ') + _step;
    }
    // The entry holds the event's name and, for progress, the step; the port and token of a
    // `ready` event are not written.
    _log->write(entry);
    if (name == QLatin1String("ready")) {
        const auto port = object.find("port");
        // Each `ready` replaces both values; a missing or wrongly typed one clears what an earlier
        // event had set.
        _port = (port != object.end() && port->is_number_integer())
                    ? std::optional<int>(port->get<int>())
                    : std::nullopt;
        const auto token = object.find("token");
        _token = (token != object.end() && token->is_string())
                     ? std::optional<QString>(text(*token))
                     : std::nullopt;
    }
    // Comes last, so listeners find step, port and token up to date and may delete the client.
    Q_EMIT events(object);
}

void AgentClient::_onErrorLine(const QByteArray& raw) {
    // Redacted before it is kept, because the last of these lines ends up in the exit message
    // shown to the user.
    const QString line = StartupLog::redact(QString::fromUtf8(withoutLineEnd(raw)));
    _stderrTail.append(line);
    // Keeps the newest 15 lines; a sixteenth pushes out the oldest.
    while (_stderrTail.size() > 15)
        _stderrTail.removeFirst();
    _log->write(QStringLiteral("agent stderr: ") + line);
}

// Drains both channels first, so that replies written just before the end still reach their
// callers, then gives the remaining commands a failure that names step, code and last error line.
void AgentClient::_onExit(int code) {
    QPointer<AgentClient> self(this);
    // Whatever the child wrote last, also a final line without a line feed, comes first.
    _readErrors();
    if (const QByteArray rest = _process->readAllStandardError(); !rest.isEmpty())
        _onErrorLine(rest);
    _readOutput();
    if (!self)
        return;
    if (const QByteArray rest = _process->readAllStandardOutput(); !rest.isEmpty())
        _onLine(rest);
    if (!self)
        return;

    // Set before the waiters complete, so a resumed caller that sends again is refused at once
    // rather than left waiting for a dead child.
    _exited = true;
    QString exitText =
        QStringLiteral("The Velmora Vuvove service closed unexpectedly while it was %1 (exit "
                       "code %2).")
            .arg(_step, QString::number(code));
    if (!_stderrTail.isEmpty())
        exitText += QStringLiteral(" Last message: ") + _stderrTail.last();
    _log->write(QStringLiteral("agent process exited with code %1 during \"%2\"")
                    .arg(QString::number(code), _step));

    // Shaped like a reply of the service, so it takes the error branch of `_send` and its text
    // becomes the AgentFailure.
    const Json reply = {{"ok", false}, {"code", "AGENT_EXITED"}, {"error", utf8(exitText)}};
    auto pending = std::move(_pending);
    // A moved-from map is valid but its content is unspecified; clearing makes it surely empty.
    _pending.clear();
    for (auto& [id, waiter] : pending)
        waiter->complete(reply);

    Q_EMIT events(Json{{"event", "failed"}, {"message", utf8(exitText)}});
}

#include "agent_client.moc"
