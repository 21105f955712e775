// The real service program, started as the application starts it on a temporary data folder,
// with the first administrator signed in once (every client of a benchmark uses that session);
// and the program's memory as the system counts it.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <cstdio>
#include <string>

// start() has to succeed before anything else is used: it fills port, desktop and bearer, which a
// client needs to send requests. One object stands for one run of the program on its own folder.
class ServiceProcess {
public:
    using Json = nlohmann::ordered_json;

    // The body runs before the members are destroyed, so the program is told to stop while its
    // data folder still exists.
    ~ServiceProcess() { stop(); }

    // Starts it (extra settings in env) and signs in; false (said on stderr) on failure.
    bool start(const QProcessEnvironment& extra = {}) {
        // Begins with the caller's own environment, so the program still finds what it needs from
        // the system.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VELMORA_DATA_DIR", _dir.filePath("data"));
        env.insert("VELMORA_APP_VERSION", "0.2.17");
        // Applied last, so a setting in extra wins over the ones above. It must not move
        // VELMORA_DATA_DIR, because the administrator's file is read from _dir below.
        for (const QString& k : extra.keys())
            env.insert(k, extra.value(k));
        process.setProcessEnvironment(env);
        // Another build of the service can be compared: VELMORA_SERVICE_BIN=<path>.
        process.start(
            qEnvironmentVariable("VELMORA_SERVICE_BIN", QStringLiteral(VELMORA_SERVICE_BIN)), {});
        process.waitForStarted();
        // Commands go to the program's standard input as one JSON object to a line, so the newline
        // ends the command.
        process.write(QByteArray::fromStdString(
            Json{{"id", 1}, {"cmd", "start"}, {"wrapKey", std::string(64, 'b')}}.dump() + "\n"));
        QByteArray out;
        QElapsedTimer t;
        t.start();
        // Output is gathered in out because a line may arrive in pieces. The whole text is parsed
        // again on each pass: a half line or plain log text gives no object and is skipped, and a
        // line completed later is then recognised. Port 0 means not ready yet, for at most 60
        // seconds.
        while (port == 0 && t.elapsed() < 60000) {
            process.waitForReadyRead(50);
            out += process.readAllStandardOutput();
            for (const auto& line : out.split('\n')) {
                Json j = Json::parse(line.toStdString(), nullptr, false);
                if (j.is_object() && j.value("event", "") == "ready") {
                    port = j.value("port", 0);
                    desktop = j.value("token", "");
                }
            }
        }
        if (port == 0) {
            std::fprintf(stderr, "the service did not start\n");
            return false;
        }
        QFile file(_dir.filePath("data/initial-admin.txt"));
        file.open(QIODevice::ReadOnly);
        // The first line is the address and the second the temporary password. value() gives an
        // empty entry for a missing line, where indexing would go out of range.
        const QList<QByteArray> admin = file.readAll().split('\n');
        const std::string temporary = admin.value(1).toStdString();
        // Three steps, each needing an id from the one before: signing in gives changeId, changing
        // the password gives pendingId, and registering the device gives the access token.
        Json r = post("/api/desktop/auth/online-sign-in",
                      {{"email", admin.value(0).toStdString()}, {"password", temporary}});
        r = post("/api/desktop/auth/change-password", {{"changeId", r.value("changeId", "")},
                                                       {"currentPassword", temporary},
                                                       {"newPassword", "Bench-Passw0rd!9"}});
        r = post("/api/desktop/device/register", {{"pendingId", r.value("pendingId", "")},
                                                  {"deviceName", "Bench"},
                                                  {"confirmClinic", true}});
        bearer = r.value("accessToken", "");
        if (bearer.empty()) {
            std::fprintf(stderr, "sign-in failed: %s\n", r.dump().c_str());
            return false;
        }
        return true;
    }

    void stop() {
        // Makes a second call do nothing, as when the destructor follows an explicit stop().
        if (process.state() == QProcess::NotRunning)
            return;
        process.write(
            QByteArray::fromStdString(Json{{"id", 2}, {"cmd", "shutdown"}}.dump() + "\n"));
        // Closes the program's input once the shutdown command has been written. It then has 30
        // seconds to end by itself before it is killed.
        process.closeWriteChannel();
        if (!process.waitForFinished(30000))
            process.kill();
    }

    // Resident size now and at its highest since the start, in MB (from /proc).
    double residentMb() const { return statusMb("VmRSS:"); }
    double peakMb() const { return statusMb("VmHWM:"); }

    QProcess process;
    int port = 0;
    std::string desktop, bearer;

private:
    // Used for the sign-in steps, so it sends only the desktop token and no bearer. Without a
    // reply it returns null, and for a body that is not JSON a discarded value instead of an
    // exception.
    Json post(const std::string& path, const Json& body) {
        httplib::Client c("127.0.0.1", port);
        auto r = c.Post(path, {{"x-desktop-token", desktop}}, body.dump(), "application/json");
        return r ? Json::parse(r->body, nullptr, false) : Json();
    }
    // Finds the line beginning with key, colon included, and converts its kB: "VmRSS: 153600 kB"
    // gives 150. Returns -1 when the file cannot be opened, as on a system without /proc, or has
    // no such line.
    double statusMb(const char* key) const {
        QFile f(QStringLiteral("/proc/%1/status").arg(process.processId()));
        if (!f.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith(key))
                return line.mid(static_cast<int>(std::strlen(key)))
                           .trimmed()
                           .split(' ')
                           .value(0)
                           .toDouble() /
                       1024.0;
        return -1;
    }

    // Deleted with its contents when the object goes, so each run begins with an empty clinic.
    QTemporaryDir _dir;
};
