// Runs the real velmora-service program on a temporary data folder and talks to it:
// JSON-line commands on its input, replies and events from its output, HTTP on its port.
#pragma once

#include "core/db.h"
#include "core/vault.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace harness {

using Json = nlohmann::ordered_json;

inline std::string randomWrapKey() {
    static const char* hex = "0123456789abcdef";
    std::string k;
    for (int i = 0; i < 64; ++i)
        k.push_back(hex[std::rand() % 16]);
    return k;
}

// The PostgreSQL server of a suite's _pg run (a libpq URI, from the file the cluster fixture
// wrote), or "" when the suite runs on SQLite.
inline std::string testServerUrl() {
    const QString file = qEnvironmentVariable("VELMORA_TEST_PG_URL_FILE");
    if (file.isEmpty())
        return qEnvironmentVariable("VELMORA_TEST_PG_URL").toStdString();
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll().trimmed().toStdString();
}

inline bool onServer() {
    return !testServerUrl().empty();
}

// A clinic folder's database as the service opened it: its schema on the suites' server when
// the folder names one, else its SQLite file.
inline std::unique_ptr<svc::Db> openClinicDb(const QString& folder) {
    QFile mark(folder + "/clinic.pg-test");
    if (mark.open(QIODevice::ReadOnly))
        return std::make_unique<svc::Db>(
            svc::Db::Server{testServerUrl(), mark.readLine().trimmed().toStdString()},
            svc::Db::Options{.poolSize = 1});
    return std::make_unique<svc::Db>((folder + "/clinic.db").toStdString());
}

struct HttpReply {
    int status = 0;
    std::string body;
    Json json() const {
        try {
            return Json::parse(body);
        } catch (...) {
            return Json();
        }
    }
};

class Service {
public:
    explicit Service(QString dataDir = {}, std::string wrapKey = randomWrapKey())
        : wrapKey(std::move(wrapKey)) {
        this->dataDir = dataDir.isEmpty() ? tmp.path() : dataDir;
    }
    ~Service() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    QString dataDir;
    std::string wrapKey;
    QString appVersion = "0.2.17";
    bool testRoutes = true;
    QProcessEnvironment extraEnv;
    QProcess process;
    std::vector<Json> lines; // every output line, in order
    QByteArray stdoutBytes, stderrBytes;
    int port = 0;
    std::string token;

    // Clinics the simulated central system knows, so that switchClinic can open them.
    void knownClinics(const std::vector<std::string>& ids) {
        Json orgs = Json::array();
        for (const auto& id : ids)
            orgs.push_back({{"id", id}, {"name", "Clinic " + id}, {"sites", Json::array()}});
        QString path = seedDir.path() + "/central-seed.json";
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray::fromStdString(Json{{"organizations", orgs}}.dump()));
        f.close();
        extraEnv.insert("VELMORA_TEST_CENTRAL_SEED", path);
    }

    bool launch() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VELMORA_DATA_DIR", dataDir);
        env.insert("VELMORA_APP_VERSION", appVersion);
        env.insert("VELMORA_SERVICE_TEST_ROUTES", testRoutes ? "1" : "0");
        // Every clinic this service makes opens in a fresh schema of the suites' server.
        if (const std::string url = testServerUrl(); !url.empty())
            env.insert("VELMORA_TEST_PG_URL", QString::fromStdString(url));
        for (const auto& k : extraEnv.keys())
            env.insert(k, extraEnv.value(k));
        process.setProcessEnvironment(env);
        process.start(VELMORA_SERVICE_BIN, {});
        return process.waitForStarted(10000);
    }

    void send(const Json& command) {
        std::string line = command.dump() + "\n";
        process.write(line.data(), static_cast<qint64>(line.size()));
        process.waitForBytesWritten(5000);
    }
    void sendRaw(const QByteArray& line) {
        process.write(line);
        process.waitForBytesWritten(5000);
    }

    // Reads whatever output has arrived (waiting up to ms for some).
    void pump(int ms = 50) {
        process.waitForReadyRead(ms);
        QByteArray out = process.readAllStandardOutput();
        stdoutBytes += out;
        pendingOut += out;
        stderrBytes += process.readAllStandardError();
        qsizetype nl;
        while ((nl = pendingOut.indexOf('\n')) >= 0) {
            std::string one = pendingOut.left(nl).toStdString();
            pendingOut.remove(0, nl + 1);
            try {
                lines.push_back(Json::parse(one));
            } catch (...) {
                lines.push_back(Json(one));
            }
        }
    }

    // A bearer token signed with this installation's secret (the test knows the wrap key).
    std::string mintToken(Json claims, long long ttlSeconds = 3600) {
        svc::Vault vault(wrapKey);
        svc::Db db((dataDir + "/service.db").toStdString());
        svc::SecretStore secrets(db, vault.serviceKey());
        vault.attach(&secrets);
        return vault.signJwt(std::move(claims), ttlSeconds);
    }

    std::optional<Json> replyTo(int id) const {
        for (const auto& l : lines)
            if (l.is_object() && l.contains("id") && l["id"] == id)
                return l;
        return std::nullopt;
    }

    Json waitReply(int id, int timeoutMs = 180000) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            if (auto r = replyTo(id))
                return *r;
            if (process.state() == QProcess::NotRunning) {
                pump(0);
                if (auto r = replyTo(id))
                    return *r;
                break;
            }
            pump(50);
        }
        qWarning("no reply to command %d; service stderr: %s", id,
                 stderrBytes.right(2000).constData());
        return Json::object(); // checks on it fail as comparisons, not as exceptions
    }

    Json command(const std::string& cmd, Json fields = Json::object(), int timeoutMs = 180000) {
        int id = nextId++;
        Json c = {{"id", id}, {"cmd", cmd}};
        for (auto& [k, v] : fields.items())
            c[k] = v;
        send(c);
        return waitReply(id, timeoutMs);
    }

    // Launches (when not running) and sends start; on success port and token are set.
    Json start() {
        if (process.state() == QProcess::NotRunning && !launch())
            return Json::object();
        Json r = command("start", {{"wrapKey", wrapKey}});
        for (const auto& l : lines)
            if (l.is_object() && l.value("event", "") == "ready") {
                port = l.value("port", 0);
                token = l.value("token", "");
            }
        return r;
    }

    std::vector<Json> events(const std::string& name = {}) const {
        std::vector<Json> out;
        for (const auto& l : lines)
            if (l.is_object() && l.contains("event") && (name.empty() || l["event"] == name))
                out.push_back(l);
        return out;
    }

    bool shutdown() {
        Json r = command("shutdown");
        bool ok = r.value("ok", false);
        return process.waitForFinished(30000) && ok;
    }

    HttpReply http(const std::string& method, const std::string& path, const Json& body = nullptr,
                   httplib::Headers headers = {}, std::optional<std::string> desktopToken = {}) {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(60, 0);
        headers.emplace("x-desktop-token", desktopToken ? *desktopToken : token);
        std::string text = body.is_null() ? std::string() : body.dump();
        auto r = [&]() -> httplib::Result {
            if (method == "POST")
                return c.Post(path, headers, text, "application/json");
            if (method == "PATCH")
                return c.Patch(path, headers, text, "application/json");
            if (method == "PUT")
                return c.Put(path, headers, text, "application/json");
            if (method == "DELETE")
                return c.Delete(path, headers);
            return c.Get(path, headers);
        }();
        HttpReply out;
        if (r) {
            out.status = r->status;
            out.body = r->body;
        }
        return out;
    }

private:
    QTemporaryDir tmp;
    QTemporaryDir seedDir;
    QByteArray pendingOut;
    int nextId = 1;
};

} // namespace harness
