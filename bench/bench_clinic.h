// What every benchmark starts from: the service in this process on a temporary data folder,
// with the first-run administrator signed in (password changed, this computer registered).
#pragma once

#include "api/desktop_api.h"
#include "core/service.h"
#include "sync_wait.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

// Runs the service inside the benchmark's own process and leaves an API client signed in as the
// administrator. The service reports its port and token through the output callback given to its
// constructor, and start() builds the client from those two values. Sign-in, password change and
// device registration then follow in that order, since each reply carries the id or token that the
// next step needs. Callers use service() and api after start() has returned true.
class BenchClinic {
public:
    // Starts the service and signs the administrator in; false (said on stderr) on failure.
    bool start() {
        // Set before the configuration is taken from the environment, so the data goes under the
        // temporary folder, where the initial-admin file is read further down.
        qputenv("VELMORA_DATA_DIR", _dir.filePath(QStringLiteral("data")).toUtf8());
        _service = std::make_unique<svc::Service>(svc::Config::fromEnvironment(),
                                                  [this](const svc::Json& line) {
                                                      std::lock_guard<std::mutex> lock(_outMutex);
                                                      // Other events are ignored; the ready line alone
                                                      // fills port and token, and a key it lacks leaves 0
                                                      // or an empty token.
                                                      if (line.value("event", "") == "ready") {
                                                          port = line.value("port", 0);
                                                          token = line.value("token", "");
                                                      }
                                                  });
        const svc::Json started = _service->handle(
            {{"id", "1"},
             {"cmd", "start"},
             {"wrapKey", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}});
        if (!started.value("ok", false)) {
            std::fprintf(stderr, "start failed: %s\n", started.dump().c_str());
            return false;
        }
        // Built after the start command has answered, because the client takes the port and token
        // as they are at this moment.
        api = std::make_unique<DesktopApi>(port, QString::fromStdString(token));
        QFile file(_dir.filePath(QStringLiteral("data/initial-admin.txt")));
        file.open(QIODevice::ReadOnly);
        // The first line is the email and the second the password. QStringList::value gives an
        // empty string for a line that is not there, so a short file does not index out of range.
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        Json r =
            send("/api/desktop/auth/online-sign-in", {{"email", lines.value(0).toStdString()},
                                                      {"password", lines.value(1).toStdString()}});
        r = send("/api/desktop/auth/change-password",
                 {{"changeId", r.value("changeId", "")},
                  {"currentPassword", lines.value(1).toStdString()},
                  {"newPassword", "Bench-Passw0rd!9"}});
        r = send("/api/desktop/device/register", {{"pendingId", r.value("pendingId", "")},
                                                  {"deviceName", "Bench"},
                                                  {"confirmClinic", true}});
        // The token comes from the last reply of the chain, the registration, and stays on the
        // client for the requests the benchmarks make later.
        api->accessToken = QString::fromStdString(r.value("accessToken", ""));
        return true;
    }

    svc::Service& service() { return *_service; }

    int port = 0;
    std::string token;
    std::unique_ptr<DesktopApi> api;

private:
    // Blocks until the reply is in, so start() can read each answer before it builds the next
    // request.
    Json send(const char* path, Json body) {
        return syncWait(api->sendJson(QStringLiteral("POST"), QString::fromLatin1(path), false,
                                      std::move(body)),
                        600000);
    }

    // Members are destroyed in reverse order, so the service goes first, then the mutex its
    // callback locks, then the folder it keeps its data in. Moving _service above these two would
    // break that.
    QTemporaryDir _dir;
    std::mutex _outMutex;
    std::unique_ptr<svc::Service> _service;
};
