// The real velmora-central program for the suites: a schema of its own on the suites'
// PostgreSQL cluster, a throw-away certificate (its own CA) for 127.0.0.1, computers enrolled
// through the program's own --enrol, and killed and started again on the same port.
#pragma once

#include "core/core.h"
#include "service_harness.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace harness {

class CentralServer {
public:
    // platform: organisations whose computers the server answers for all.
    explicit CentralServer(std::vector<std::string> platform = {})
        : platform_(std::move(platform)) {
        std::random_device rd;
        schema_ = "central_" + std::to_string(rd()) + std::to_string(rd());
    }
    // A second instance of the same central system: its database, seal key and certificate.
    static std::unique_ptr<CentralServer> twinOf(const CentralServer& first) {
        auto twin = std::make_unique<CentralServer>(first.platform_);
        twin->schema_ = first.schema_;
        twin->files_ = first.files_;
        return twin;
    }
    ~CentralServer() { kill(); }
    // The platform's organisations from the next (re)start on.
    void setPlatform(std::vector<std::string> platform) { platform_ = std::move(platform); }

    static std::string program() {
        return QFileInfo(VELMORA_SERVICE_BIN).dir().filePath("velmora-central").toStdString();
    }

    // Makes the certificate and seal key, starts the server; false with the reason in error.
    bool start() {
        if (files_.isEmpty()) {
            files_ = dir_.path();
            if (!dir_.isValid() || !makeFiles())
                return false;
        }
        return makePlatformOrganizations() && launch(0);
    }

    // Gone at once, as a crash would (SIGKILL); restart() starts it again on its port.
    void kill() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    bool restart() {
        kill();
        return makePlatformOrganizations() && launch(port_);
    }

    // A computer of an organisation with its secret: {"device": {...}, "secret": ...}.
    Json enrol(const std::string& org, const std::string& installation) {
        QProcess p;
        p.start(QString::fromStdString(program()),
                args({"--enrol", org, installation, "Enrolled " + installation}));
        p.waitForFinished(60000);
        Json out = Json::parse(p.readAllStandardOutput().toStdString(), nullptr, false);
        if (!out.is_object())
            error = p.readAllStandardError().toStdString();
        return out;
    }
    bool revoke(const std::string& deviceId) {
        QProcess p;
        p.start(QString::fromStdString(program()), args({"--revoke", deviceId}));
        p.waitForFinished(60000);
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    // What the server wrote to its error stream so far.
    QByteArray errors() {
        errors_ += process_.readAllStandardError();
        return errors_;
    }

    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
    std::string caPath() const { return file("cert.pem").toStdString(); }
    const std::string& schema() const { return schema_; }
    int port() const { return port_; }
    std::string error;

private:
    QString file(const char* name) const { return files_ + "/" + name; }
    QStringList args(std::vector<std::string> extra) const {
        QStringList a = {"--database", QString::fromStdString(testServerUrl()),
                         "--schema",   QString::fromStdString(schema_),
                         "--seal-key", file("seal.key")};
        for (const auto& p : platform_)
            a << "--platform" << QString::fromStdString(p);
        for (auto& e : extra)
            a << QString::fromStdString(e);
        return a;
    }

    // The server refuses a --platform organisation its database does not know: the suites'
    // platform organisations are made first (its tables by a one-off command of its own).
    bool makePlatformOrganizations() {
        if (platform_.empty())
            return true;
        QProcess p;
        p.start(QString::fromStdString(program()),
                {"--database", QString::fromStdString(testServerUrl()), "--schema",
                 QString::fromStdString(schema_), "--seal-key", file("seal.key"),
                 "--list-computers"});
        if (!p.waitForFinished(60000) || p.exitCode() != 0) {
            error = "velmora-central: " + p.readAllStandardError().toStdString();
            return false;
        }
        svc::Db db(svc::Db::Server{testServerUrl(), schema_}, svc::Db::Options{.poolSize = 1});
        db.write([&](svc::Tx& tx) {
            for (const auto& org : platform_)
                tx.exec("INSERT INTO organizations (id, name, data, created_at) VALUES (?, ?, "
                        "'{\"sites\":[]}', ?) ON CONFLICT (id) DO NOTHING",
                        {org, "Platform " + org, svc::nowIso()});
        });
        return true;
    }

    bool makeFiles() {
        QProcess ssl;
        ssl.start("openssl",
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", file("key.pem"),
                   "-out", file("cert.pem"), "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                   "subjectAltName=IP:127.0.0.1,DNS:localhost"});
        if (!ssl.waitForFinished(60000) || ssl.exitCode() != 0) {
            error = "openssl: " + ssl.readAllStandardError().toStdString();
            return false;
        }
        QFile key(file("seal.key"));
        key.open(QIODevice::WriteOnly);
        std::random_device rd;
        std::string hex;
        for (int i = 0; i < 64; ++i)
            hex.push_back("0123456789abcdef"[rd() % 16]);
        key.write(hex.c_str());
        return true;
    }

    bool launch(int port) {
        QStringList a = args({"--listen", "127.0.0.1:" + std::to_string(port), "--cert", caPath(),
                              "--key", file("key.pem").toStdString()});
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(QString::fromStdString(program()), a);
        if (!process_.waitForStarted(10000)) {
            error = "velmora-central did not start: " + program();
            return false;
        }
        QByteArray out;
        for (int i = 0; i < 600 && !out.contains('\n'); ++i) {
            process_.waitForReadyRead(100);
            out += process_.readAllStandardOutput();
            if (process_.state() == QProcess::NotRunning)
                break;
        }
        const auto colon = out.lastIndexOf(':');
        if (!out.startsWith("listening on ") || colon < 0) {
            error = "velmora-central: " + process_.readAllStandardError().toStdString();
            return false;
        }
        port_ = out.mid(colon + 1).trimmed().toInt();
        return port_ > 0;
    }

    std::vector<std::string> platform_;
    QTemporaryDir dir_;
    QString files_; // the certificate, its key and the seal key
    std::string schema_;
    QProcess process_;
    QByteArray errors_;
    int port_ = 0;
};

} // namespace harness
