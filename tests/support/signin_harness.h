// Drives the real velmora-service program for the sign-in and shell suites: a temporary
// data folder, the start command, HTTP requests with the desktop and bearer tokens, and the
// test-only seed of the simulated central system.
#pragma once

#include "access/auth_totp.h"
#include "core/db.h"
#include "core/records.h"
#include "service_harness.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace signin {

using Json = nlohmann::ordered_json;

// A status of 0 means no HTTP answer came at all, and the body is then a JSON null. The accessors
// below check the type before reading, so they work on any body and give "" where a field is
// missing or is not a string.
struct Reply {
    int status = 0;
    Json body;
    std::string code() const {
        return body.is_object() && body.contains("code") && body["code"].is_string()
                   ? body["code"].get<std::string>()
                   : std::string();
    }
    std::string message() const {
        return body.is_object() && body.contains("message") && body["message"].is_string()
                   ? body["message"].get<std::string>()
                   : std::string();
    }
    std::string text(const char* key) const {
        return body.is_object() && body.contains(key) && body[key].is_string()
                   ? body[key].get<std::string>()
                   : std::string();
    }
};

// Claims of a JWT, read without checking its signature.
inline Json claimsOf(const std::string& token) {
    // For "aa.bbb.c" the dots are at 2 and 6, so the payload is the 3 characters from position 3,
    // "bbb". With no dot, a + 1 wraps to 0 and the second search finds nothing either, so the
    // check below catches both cases.
    const auto a = token.find('.');
    const auto b = token.find('.', a + 1);
    if (a == std::string::npos || b == std::string::npos)
        return Json();
    // JWT parts use the URL alphabet of Base64 and leave off the trailing "=" signs, so both
    // options are named here.
    QByteArray payload =
        QByteArray::fromBase64(QByteArray::fromStdString(token.substr(a + 1, b - a - 1)),
                               QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // With exceptions turned off, a payload that is not JSON gives a discarded value instead of
    // throwing.
    return Json::parse(payload.toStdString(), nullptr, false);
}

// Runs one service process and talks to it over two channels: JSON lines on its standard input and
// output for commands, and HTTP for the routes. The port and desktop token that call() needs are
// learned from the command channel, so start() must succeed before any request.
class Service {
public:
    // extraEnv: NAME=value pairs added to the service's environment.
    explicit Service(QStringList extraEnv = {}, QString dataDir = {}) {
        // A folder given by the caller lies outside temp_ and outlives this object, so a second
        // Service can be opened on the same data. The seed file stays in temp_ either way.
        data_ = dataDir.isEmpty() ? temp_.path() + "/data" : dataDir;
        seedPath_ = temp_.path() + "/central-seed.json";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VELMORA_DATA_DIR", data_);
        env.insert("VELMORA_TEST_CENTRAL_SEED", seedPath_);
        // The environment is inherited from the test run, so a setting left in the shell is
        // removed here. It happens before extraEnv is applied, so a test can still set the
        // variable on purpose.
        env.remove("VELMORA_CENTRAL_OFFLINE");
        // Each pair is cut at its first "=", so "A=b=c" sets A to "b=c".
        for (const QString& pair : extraEnv) {
            const auto eq = pair.indexOf('=');
            env.insert(pair.left(eq), pair.mid(eq + 1));
        }
        process_.setProcessEnvironment(env);
        // Standard output carries the command replies, one JSON object a line; error text mixed
        // into it could break a line apart. errors() reads the other channel.
        process_.setProcessChannelMode(QProcess::SeparateChannels);
    }
    // The process has to end before its temporary folder is removed with the members.
    ~Service() { stop(); }

    // True only when the start command was answered with ok and a port is known. The port comes
    // from the "ready" event, which is noted only while command() is reading, so it has to arrive
    // before the reply to "start".
    bool start() {
        process_.start(VELMORA_SERVICE_BIN, {});
        if (!process_.waitForStarted(10000))
            return false;
        Json reply = command({{"cmd", "start"}, {"wrapKey", std::string(64, 'a')}}, 120000);
        if (reply.value("ok", false) != true || port_ == 0)
            return false;
        return true;
    }

    // Asks first, then closes the input, and kills the process only if it is still running after
    // 30 seconds. Calling it again, or before start(), does nothing, which lets the destructor
    // call it every time.
    void stop() {
        if (process_.state() == QProcess::NotRunning)
            return;
        command({{"cmd", "shutdown"}}, 30000);
        process_.closeWriteChannel();
        if (!process_.waitForFinished(30000))
            process_.kill();
        // After a kill this waits for the process to be really gone; when it has already finished
        // it returns at once.
        process_.waitForFinished(5000);
    }

    // One command line; waits for its reply (events on the way are noted).
    Json command(Json fields, int timeoutMs = 60000) {
        Json line = Json::object();
        // Ids count up from 1 over the life of this object, so a late reply to a command that
        // timed out cannot be taken for the answer to a newer one.
        line["id"] = ++nextId_;
        for (auto& [k, v] : fields.items())
            line[k] = v;
        process_.write(QByteArray::fromStdString(line.dump() + "\n"));
        QElapsedTimer timer;
        timer.start();
        // Every complete line already received is handled before the process state is looked at,
        // so a reply written just before the service exits is still found.
        while (timer.elapsed() < timeoutMs) {
            while (process_.canReadLine()) {
                const QByteArray raw = process_.readLine();
                // Kept before parsing, so output() also holds lines that are not JSON. Lines that
                // come after the awaited reply stay unread until the next command.
                output_ += raw;
                Json got = Json::parse(raw.toStdString(), nullptr, false);
                if (!got.is_object())
                    continue;
                if (got.value("event", std::string()) == "ready") {
                    port_ = got.value("port", 0);
                    token_ = got.value("token", std::string());
                }
                if (got.contains("id") && got["id"] == line["id"])
                    return got;
            }
            if (process_.state() == QProcess::NotRunning)
                break;
            // Waits in slices of at most 200 ms, so the time limit and an ended process are
            // noticed even when the service is silent.
            process_.waitForReadyRead(200);
        }
        return Json::object(); // checks on it fail as comparisons, not as exceptions
    }

    // Opens another clinic; the new desktop token replaces the old one.
    bool switchClinic(const std::string& organizationId) {
        Json reply = command({{"cmd", "switchClinic"}, {"organizationId", organizationId}}, 120000);
        if (reply.value("ok", false) != true)
            return false;
        // A port or token absent from the result leaves the present one in force. Later calls use
        // the new values, since call() reads both members for each request.
        port_ = reply["result"].value("port", port_);
        token_ = reply["result"].value("token", token_);
        return true;
    }

    // Sends one request on a fresh connection and waits up to 60 seconds for data. Leaving out the
    // bearer or the desktop token lets a test see how a route answers without them.
    Reply call(const std::string& method, const std::string& path,
               const std::optional<Json>& body = std::nullopt, const std::string& bearer = {},
               bool withDesktopToken = true) {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(60, 0);
        httplib::Headers headers;
        if (withDesktopToken)
            headers.emplace("x-desktop-token", token_);
        if (!bearer.empty())
            headers.emplace("authorization", "Bearer " + bearer);
        const std::string text = body ? body->dump() : std::string();
        auto send = [&]() -> httplib::Result {
            if (method == "GET")
                return client.Get(path.c_str(), headers);
            if (method == "POST")
                return client.Post(path.c_str(), headers, text, "application/json");
            if (method == "PATCH")
                return client.Patch(path.c_str(), headers, text, "application/json");
            if (method == "PUT")
                return client.Put(path.c_str(), headers, text, "application/json");
            // Any method other than the four above is sent as DELETE, so a misspelt name ends up
            // here too.
            return client.Delete(path.c_str(), headers, text, "application/json");
        };
        httplib::Result res = send();
        Reply r;
        if (!res)
            return r;
        r.status = res->status;
        // An empty body becomes {} and one that is not JSON becomes a discarded value, so neither
        // throws; the status is kept in both cases.
        r.body = res->body.empty() ? Json::object() : Json::parse(res->body, nullptr, false);
        return r;
    }
    Reply get(const std::string& path, const std::string& bearer = {}) {
        return call("GET", path, std::nullopt, bearer);
    }
    Reply post(const std::string& path, const Json& body, const std::string& bearer = {}) {
        return call("POST", path, body, bearer);
    }

    // What the simulated central system holds beyond this clinic (applied when written).
    void writeSeed(const Json& seed) {
        seed_ = seed;
        // The seed is written in full under another name and then moved into place, so a reader
        // never finds half a file at seedPath_.
        QFile f(seedPath_ + ".tmp");
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(QByteArray::fromStdString(seed.dump()));
        f.close();
        // QFile::rename does not replace an existing file, so the old seed has to go first.
        QFile::remove(seedPath_);
        QFile::rename(seedPath_ + ".tmp", seedPath_);
        // The seed is noticed by its size and time: make each version look new.
        QFile(seedPath_).setFileTime(QDateTime::currentDateTime().addSecs(++seedVersion_),
                                     QFileDevice::FileModificationTime);
    }
    Json seed() const { return seed_; }

    // Writes the switch as a file in the data folder. QFile does not create folders, so the data
    // folder must already exist.
    void setCentralOffline(bool offline) {
        QFile f(data_ + "/central.json");
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(offline ? "{\"offline\": true}" : "{\"offline\": false}");
    }

    // Everything the service wrote to its error stream so far.
    QByteArray errors() {
        // Reading empties the process's buffer, so the text is added to what was read earlier and
        // each call gives the whole of it.
        errors_ += process_.readAllStandardError();
        return errors_;
    }

    QByteArray output() const { return output_; }
    QString dataDir() const { return data_; }
    int port() const { return port_; }
    const std::string& desktopToken() const { return token_; }

private:
    // Declared before process_ so that it is destroyed after it: members go in reverse order.
    QTemporaryDir temp_;
    QString data_, seedPath_;
    QProcess process_;
    int nextId_ = 0;
    // Stays 0 until a "ready" event has been read, which is what start() checks.
    int port_ = 0;
    std::string token_;
    Json seed_ = Json::object();
    QByteArray errors_;
    QByteArray output_;
    int seedVersion_ = 0;
};

// The temporary administrator from initial-admin.txt: {email, password}.
inline std::pair<std::string, std::string> initialAdmin(const Service& s) {
    // The first line is the e-mail and the second the password. A missing file, or one without a
    // line break, gives two empty strings.
    QFile f(s.dataDir() + "/initial-admin.txt");
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = f.readAll().split('\n');
    if (lines.size() < 2)
        return {};
    return {lines[0].toStdString(), lines[1].toStdString()};
}

// The first administrator's whole first sign-in: temporary password, new password, this
// computer registered. Gives the signed-in reply.
inline Reply completeFirstRun(Service& s, const std::string& newPassword) {
    // Each step needs the id from the reply before it: changeId for the new password, then
    // pendingId for the registration. When a reply does not name the expected next step it is
    // returned as it is, so the caller can see where the sequence stopped.
    auto [email, temporary] = initialAdmin(s);
    Reply r =
        s.post("/api/desktop/auth/online-sign-in", {{"email", email}, {"password", temporary}});
    if (r.text("step") != "CHANGE_PASSWORD")
        return r;
    r = s.post("/api/desktop/auth/change-password", {{"changeId", r.text("changeId")},
                                                     {"currentPassword", temporary},
                                                     {"newPassword", newPassword}});
    if (r.text("step") != "CONFIRM_DEVICE")
        return r;
    return s.post("/api/desktop/device/register", {{"pendingId", r.text("pendingId")},
                                                   {"deviceName", "Front desk"},
                                                   {"confirmClinic", true}});
}

// The first administrator of a newly started service, after the whole first run.
struct FirstAdmin {
    std::string token, siteId; // empty when a step failed
};
inline FirstAdmin startAsFirstAdmin(Service& s, const std::string& password = "Correct-Horse-42") {
    if (!s.start())
        return {};
    Reply r = completeFirstRun(s, password);
    const std::string token = r.status == 200 ? r.text("accessToken") : std::string();
    // The token is tested first because claimsOf gives null for an empty one, and value() throws
    // on anything but an object.
    return {token, token.empty() ? std::string() : claimsOf(token).value("siteId", "")};
}

// A staff account made by `by` (an administrator's token), signed in once with a password of
// its own ("Own-pass-123"): its id and access token (both "" when a step failed).
struct StaffAccount {
    std::string id, token;
};
// An administrator creates the account, then the person signs in with the starting password and
// replaces it. The access token is taken from the reply to the password change, with no device
// step as in the first run.
inline StaffAccount newStaff(Service& s, const std::string& by, const std::string& siteId,
                             const std::string& email, const std::string& role,
                             const std::string& fullName = "Staff Member") {
    Reply made = s.post("/api/admin/users",
                        {{"fullName", fullName},
                         {"email", email},
                         {"role", role},
                         {"password", "Starting-pass-1"},
                         {"siteId", siteId}},
                        by);
    if (made.status != 201)
        return {};
    Reply r = s.post("/api/desktop/auth/online-sign-in",
                     {{"email", email}, {"password", "Starting-pass-1"}});
    r = s.post("/api/desktop/auth/change-password", {{"changeId", r.text("changeId")},
                                                     {"currentPassword", "Starting-pass-1"},
                                                     {"newPassword", "Own-pass-123"}});
    return {made.text("id"), r.text("accessToken")};
}

// The same, giving the access token alone.
inline std::string signInStaff(Service& s, const std::string& admin, const std::string& siteId,
                               const std::string& email, const std::string& role,
                               const std::string& fullName = "Staff Member") {
    return newStaff(s, admin, siteId, email, role, fullName).token;
}

// Needs no signed-in person, only the desktop token; gives "" when the status reply has no
// organizationId.
inline std::string organizationOf(Service& s) {
    return s.get("/api/desktop/auth/status").text("organizationId");
}

// Writes a record straight into the open clinic's database, for kinds of records no route
// makes yet; the collection is declared with the filters its module gives it.
inline Json putRecord(Service& s, svc::Collection collection, Json doc) {
    // Each clinic has its own folder under "clinics", named by its organization id, so the service
    // must be running to tell which one is open.
    auto db = harness::openClinicDb(s.dataDir() + "/clinics/" +
                                    QString::fromStdString(organizationOf(s)));
    svc::Records records(*db);
    // Copied out first, because the next line moves the collection away and create() still needs
    // its name.
    const std::string name = collection.name;
    records.declare(std::move(collection));
    return records.create(name, std::move(doc));
}

// The code belongs to the present moment and is soon out of date, so make it just before the
// request that uses it. A secret that cannot be decoded is treated as an empty key instead of
// failing here.
inline std::string codeNow(const std::string& base32Secret) {
    const auto raw = svc::totp::base32Decode(base32Secret);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return svc::totp::codeFor(raw.value_or(std::string()), now);
}

} // namespace signin
