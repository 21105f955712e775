// Every route the service serves, read from its own router, sent a table of odd inputs: no
// body, bodies of the wrong kind, nulls and wrong types for the usual keys, unknown and
// malformed ids in the path, huge numbers, control characters and query values that are no
// numbers or dates; with the ids of real records, also one odd key at a time. As the
// organisation's administrator and, for a shorter pass, as a doctor and a cashier. No request
// may stop the service or answer 5xx (a 503 NEEDS_INTERNET aside), and every refusal says why.
#include "service_harness.h"

#include <QFile>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

using harness::Json;

namespace {

// Routes left out because their job would end the sweep or make it meaningless.
const std::set<std::pair<std::string, std::string>> kSkipped = {
    // The sweeping user's own password: a change would sign the sweep out.
    {"POST", "/api/auth/change-password"},
    {"POST", "/api/me/change-password"},
    // Arms a deliberate 503 of the next data import, for the import's own suite.
    {"POST", "/api/test/data-import/refuse-commit"},
};

// Routes that check a password on every request (slow by design): spared the long table of
// one odd key at a time, they still get the rest.
const std::set<std::string> kPasswordChecks = {
    "/api/desktop/auth/online-sign-in", "/api/desktop/auth/unlock", "/api/desktop/cloud/sign-in",
    "/api/desktop/auth/validate", "/api/audit/verify-supervisor"};

const std::vector<std::string> kIdKeys = {
    "id",          "patientId",    "visitId",      "siteId",     "invoiceId",      "itemId",
    "userId",      "doctorId",     "departmentId", "wardId",     "bedId",          "admissionId",
    "orderId",     "supplierId",   "schemeId",     "providerId", "bookingId",      "templateId",
    "formId",      "sessionId",    "accountId",    "memberId",   "prescriptionId", "theatreId",
    "procedureId", "enrollmentId", "changeId",     "pendingId",  "referralId",     "shiftId"};

const std::vector<std::string> kTextKeys = {
    "name",     "firstName", "lastName", "fullName",    "title",     "email", "supervisorEmail",
    "password", "role",      "status",   "type",        "reason",    "notes", "description",
    "date",     "startDate", "endDate",  "dateFrom",    "dateTo",    "phone", "code",
    "method",   "currency",  "sex",      "dateOfBirth", "visitType", "key",   "value",
    "category", "priority",  "phase",    "kind",        "label",     "text",  "message"};

const std::vector<std::string> kNumberKeys = {"amount", "quantity",     "unitPrice", "price",
                                              "rate",   "limit",        "offset",    "days",
                                              "hours",  "advanceHours", "count",     "total"};

const std::vector<std::string> kFlagKeys = {"isActive", "enabled", "confirmClinic", "urgent",
                                            "isSupervisor"};

const std::vector<std::string> kListKeys = {"items",   "lines",       "tests", "ids",
                                            "members", "permissions", "rows",  "fields"};

std::vector<std::string> allKeys() {
    std::vector<std::string> out;
    for (const auto* list : {&kIdKeys, &kTextKeys, &kNumberKeys, &kFlagKeys, &kListKeys})
        out.insert(out.end(), list->begin(), list->end());
    return out;
}

Json everyKey(const Json& value) {
    Json o = Json::object();
    for (const auto& k : allKeys())
        o[k] = value;
    return o;
}

// Every list key holding list, the other keys plausible enough to be read past.
Json lists(const Json& list) {
    Json o = Json::object();
    for (const auto& k : kTextKeys)
        o[k] = "Sweep";
    for (const auto& k : kNumberKeys)
        o[k] = 1;
    for (const auto& k : kListKeys)
        o[k] = list;
    return o;
}

struct Body {
    std::string label;
    bool present = true; // false: no body at all
    std::string text{};
};

// Bodies of the wrong kind, then objects with odd values under the keys routes usually read.
std::vector<Body> bodyTable() {
    Json nulls = Json::object();
    for (const auto& k : kIdKeys)
        nulls[k] = nullptr;
    Json unknown = Json::object();
    for (const auto& k : kIdKeys)
        unknown[k] = "unknown-0000-sweep";
    Json wrong = Json::object();
    for (const auto& k : kIdKeys)
        wrong[k] = Json::array({1});
    for (const auto& k : kTextKeys)
        wrong[k] = 12345;
    for (const auto& k : kNumberKeys)
        wrong[k] = "abc";
    for (const auto& k : kFlagKeys)
        wrong[k] = "yes";
    for (const auto& k : kListKeys)
        wrong[k] = "x";
    const std::string control =
        std::string("a\x01\x02\x1b[2J\x7f\n\r\t", 12) + "\xe2\x80\xae" + std::string(1, '\0') + "z";
    Json controls = everyKey(control);
    for (const auto& k : kNumberKeys)
        controls[k] = -1;
    for (const auto& k : kListKeys)
        controls[k] = Json::array({control, Json{{"id", control}, {"name", control}}});
    // 1e400 is no double: it is written as text, past what the parser can hold.
    std::string huge = "{";
    for (const auto& k : allKeys())
        huge += "\"" + k + "\":1e400,";
    huge += "\"x\":18446744073709551616}";
    return {{"no body", false, ""},
            {"{}", true, "{}"},
            {"[]", true, "[]"},
            {"a string", true, "\"text\""},
            {"a number", true, "12"},
            {"null", true, "null"},
            {"broken JSON", true, "{\"a\":"},
            {"null ids", true, nulls.dump()},
            {"unknown ids", true, unknown.dump()},
            {"wrong types", true, wrong.dump()},
            {"objects everywhere", true, everyKey(Json{{"a", 1}}).dump()},
            {"huge numbers", true, everyKey(1.7e308).dump()},
            {"negative huge numbers", true, everyKey(-9.2e18).dump()},
            {"numbers past a double", true, huge},
            {"control characters", true, controls.dump()},
            {"odd list elements", true,
             lists(Json::array({1, "x", nullptr, Json::object(), Json::array()})).dump()},
            {"list items of odd keys", true,
             lists(Json::array({everyKey("abc"), everyKey(nullptr)})).dump()},
            {"long texts", true, everyKey(std::string(2000, 'x')).dump()}};
}

// A plausible body (the sweep's own records under their keys), then one key at a time left
// out or odd, so that a handler reading its keys one after another meets each.
std::vector<Body> oneOddKeyTable(const std::map<std::string, std::string>& realIds) {
    Json base = Json::object();
    for (const auto& k : kIdKeys)
        base[k] = realIds.count(k) ? realIds.at(k) : "unknown-0000-sweep";
    for (const auto& k : kTextKeys)
        base[k] = k.find("ate") != std::string::npos ? "2025-01-15" : "Sweep";
    base["email"] = base["supervisorEmail"] = "sweep@clinic.test";
    for (const auto& k : kNumberKeys)
        base[k] = 1;
    for (const auto& k : kFlagKeys)
        base[k] = true;
    for (const auto& k : kListKeys)
        base[k] = Json::array({Json{{"id", "unknown-0000-sweep"}, {"quantity", 1}}});
    std::vector<Body> out = {{"plausible", true, base.dump()}};
    for (const auto& k : allKeys()) {
        Json without = base;
        without.erase(k);
        out.push_back({k + " left out", true, without.dump()});
        for (const Json& odd : {Json(nullptr), Json("abc")}) {
            Json one = base;
            one[k] = odd;
            out.push_back({k + " " + odd.dump(), true, one.dump()});
        }
    }
    return out;
}

// Query values that are no numbers, no dates or no known ids.
const std::vector<std::string> kQueries = {
    "",
    "?limit=abc",
    "?offset=-1",
    "?limit=1e400",
    "?limit=-5&offset=99999999999999999999999",
    "?page=x",
    "?page=-1&pageSize=abc",
    "?date_from=notadate&date_to=2024-13-45",
    "?dateFrom=notadate&dateTo=31/12/2024",
    "?from=notadate&to=notadate&date=notadate",
    "?siteId=unknown&site_id=unknown&patientId=unknown",
    "?status=%00&type=%FF&q=%01%02%1B&search=%E2%80%AE",
    "?year=x&month=13&day=-1&hours=abc&days=1e400",
    "?month=2025-13&week=x&from=2025-01-01T25:61:00Z&to=2025-02-30",
    "?limit=0&offset=0&page=0",
    "?q=" + std::string(3000, 'q'),
};

// Values put in place of a path's parameters (already percent-encoded where needed).
std::vector<std::string> pathValues() {
    return {"unknown-0000-sweep",
            std::string(2000, 'x'),
            "%00",
            "%25",
            "..%2F..%2Fservice.db",
            "%E2%80%AE",
            "%FF%FE",
            "-1",
            "0",
            "99999999999999999999999999",
            "1e400",
            "null",
            "%20",
            "%01%7F",
            "a'%22%3B--"};
}

// Ids of records may hold anything a body gave them.
std::string encoded(const std::string& id) {
    std::string out;
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char c : id) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.')
            out += static_cast<char>(c);
        else
            out.append({'%', hex[c >> 4], hex[c & 15]});
    }
    return out;
}

std::string fill(const std::string& pattern, const std::string& value) {
    std::string out;
    std::size_t i = 0;
    while (i < pattern.size()) {
        if (pattern[i] == ':' && i > 0 && pattern[i - 1] == '/') {
            std::size_t end = pattern.find('/', i);
            if (end == std::string::npos)
                end = pattern.size();
            out += value;
            i = end;
        } else {
            out += pattern[i++];
        }
    }
    return out;
}

struct Route {
    std::string method, pattern;
    bool signedIn = true;
};

struct Sender {
    int port = 0;
    std::string desktopToken;

    // Status 0: no reply.
    std::pair<int, std::string> send(httplib::Client& c, const std::string& method,
                                     const std::string& path,
                                     const std::string* body, // null: no body
                                     const std::string& bearer) const {
        httplib::Headers h{{"x-desktop-token", desktopToken}};
        if (!bearer.empty())
            h.emplace("authorization", "Bearer " + bearer);
        httplib::Result r = [&]() -> httplib::Result {
            const std::string text = body ? *body : std::string();
            const std::string type = "application/json";
            if (method == "GET")
                return c.Get(path, h);
            if (method == "DELETE")
                return body ? c.Delete(path, h, text, type) : c.Delete(path, h);
            if (method == "POST")
                return body ? c.Post(path, h, text, type) : c.Post(path, h);
            if (method == "PUT")
                return c.Put(path, h, text, body ? type : std::string());
            return c.Patch(path, h, text, body ? type : std::string());
        }();
        if (!r)
            return {0, "no reply (" + httplib::to_string(r.error()) + ")"};
        return {r->status, r->body};
    }

    bool answers() const {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(10, 0);
        return send(c, "GET", "/api/desktop/status", nullptr, {}).first == 200;
    }
};

struct Fault {
    std::string what;
};

// What takes the place of a path's parameters; a real record's id is not sent to DELETE.
struct Fill {
    std::string value;
    bool real = false;
    bool odd = false; // a malformed id
};

} // namespace

class TestRouteSweep : public QObject {
    Q_OBJECT

    harness::Service _s;
    QTemporaryDir _seedDir;
    Sender _send;
    std::string _admin, _doctor, _cashier, _organizationId, _siteId;
    std::vector<Fill> _real;                     // ids of records made for the sweep
    std::map<std::string, std::string> _realIds; // the same under the keys bodies give them
    std::map<std::string, std::string> _made;    // one record each creating route made
    std::vector<Route> _routes;

    static std::string text(const Json& j, const char* key) {
        return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>()
                                                                      : std::string();
    }

    Json call(const std::string& method, const std::string& path, const Json& body,
              const std::string& bearer = {}) {
        httplib::Client c("127.0.0.1", _s.port);
        c.set_read_timeout(60, 0);
        const std::string text = body.dump();
        auto [status, reply] =
            _send.send(c, method, path, body.is_null() ? nullptr : &text, bearer);
        Json j = Json::parse(reply, nullptr, false);
        if (status != 200 && status != 201)
            qWarning("%s %s: %d %s", method.c_str(), path.c_str(), status, reply.c_str());
        return j;
    }

    std::string signInStaff(const std::string& role) {
        const std::string email = "sweep-" + role + "@clinic.test";
        Json r = call("POST", "/api/desktop/auth/online-sign-in",
                      {{"email", email}, {"password", "Staff-Passw0rd!9"}});
        return text(r, "accessToken");
    }

    void seedStaff() {
        Json accounts = Json::array();
        for (const char* role : {"DOCTOR", "CASHIER"})
            accounts.push_back({{"email", "sweep-" + std::string(role) + "@clinic.test"},
                                {"password", "Staff-Passw0rd!9"},
                                {"fullName", std::string(role) + " Sweep"},
                                {"role", role},
                                {"organizationId", _organizationId},
                                {"siteId", _siteId}});
        QFile seed(_seedDir.filePath("seed.json"));
        QVERIFY(seed.open(QIODevice::WriteOnly | QIODevice::Truncate));
        seed.write(QByteArray::fromStdString(Json{{"accounts", accounts}}.dump()));
        seed.close();
        call("GET", "/api/desktop/status", nullptr); // applies the seed
    }

    // Runs every route's requests on a few connections at once; the main thread keeps the
    // service's output read and notes when the process stops.
    std::vector<Fault> sweep(const std::string& bearer, const std::vector<Fill>& fills,
                             bool oneKeyAtATime, bool onlyWithParams = false) {
        const std::vector<Body> bodies = bodyTable();
        const std::vector<Body> oddKeys = oneOddKeyTable(_realIds);
        const std::string empty = "{}";
        std::vector<Fault> faults;
        std::mutex lock;
        std::atomic<std::size_t> next{0};
        std::atomic<bool> dead{false};
        constexpr int kWorkers = 12;
        std::vector<std::string> current(kWorkers);

        std::map<int, int> statuses;
        std::vector<std::pair<long long, std::string>> slowest;
        auto judge = [&](const Route& route, const std::string& path, const std::string& label,
                         int status, const std::string& reply) {
            {
                std::lock_guard<std::mutex> g(lock);
                ++statuses[status];
            }
            const Json answer = status >= 400 ? Json::parse(reply, nullptr, false) : Json();
            const bool offline = status == 503 && text(answer, "code") == "NEEDS_INTERNET";
            // A refusal says why in a sentence.
            const bool said = status < 400 || !text(answer, "message").empty();
            if (status != 0 && (status < 500 || offline) && said)
                return;
            std::lock_guard<std::mutex> g(lock);
            faults.push_back({route.method + " " + route.pattern + " [" + label + "] " +
                              path.substr(0, 160) + " -> " + std::to_string(status) + " " +
                              reply.substr(0, 200)});
            if (status == 0 && !_send.answers())
                dead = true;
        };

        auto work = [&](int slot) {
            httplib::Client c("127.0.0.1", _s.port);
            c.set_read_timeout(60, 0);
            c.set_keep_alive(true);
            c.set_tcp_nodelay(true);
            for (std::size_t i = next++; i < _routes.size() && !dead; i = next++) {
                const Route& route = _routes[i];
                {
                    std::lock_guard<std::mutex> g(lock);
                    current[static_cast<std::size_t>(slot)] = route.method + " " + route.pattern;
                }
                QElapsedTimer routeTime;
                routeTime.start();
                const std::string token = route.signedIn ? bearer : std::string();
                auto one = [&](const std::string& p, const std::string* body,
                               const std::string& label) {
                    if (dead)
                        return 0;
                    auto [status, reply] = _send.send(c, route.method, p, body, token);
                    if (status == 0) {
                        // An idle kept-alive connection may be given up by the service when
                        // others wait: once more on a new one.
                        c.stop();
                        std::tie(status, reply) = _send.send(c, route.method, p, body, token);
                    }
                    judge(route, p, label, status, reply);
                    if (status == 201 && route.method == "POST") {
                        const std::string id = text(Json::parse(reply, nullptr, false), "id");
                        std::lock_guard<std::mutex> g(lock);
                        if (!id.empty())
                            _made.emplace(route.pattern, id);
                    }
                    return status;
                };
                const bool hasParams = route.pattern.find("/:") != std::string::npos;
                for (const Fill& f : fills) {
                    // A route without parameters is sent the table once.
                    if (!hasParams && (&f != &fills.front() || onlyWithParams))
                        break;
                    // Records of the sweep's own stay: the other routes still find them.
                    if (f.real && route.method == "DELETE")
                        continue;
                    const std::string path = fill(route.pattern, f.value);
                    const bool get = route.method == "GET";
                    // An odd value in the path gets one request: it is never an id.
                    if (f.odd) {
                        one(path, get ? nullptr : &empty, "path value");
                        continue;
                    }
                    // A record of another kind in the path: the unknown id covered that.
                    if (f.real && one(path, get ? nullptr : &empty, "{}") == 404)
                        continue;
                    if (get) {
                        for (const auto& q : kQueries)
                            one(path + q, nullptr, "query");
                        continue;
                    }
                    for (const auto& b : bodies)
                        one(path, b.present ? &b.text : nullptr, b.label);
                    one(path + "?siteId=unknown&limit=abc&date_from=notadate", &empty, "query");
                    // Past an unknown id in the path no key is read.
                    if (oneKeyAtATime && (f.real || !hasParams) &&
                        !kPasswordChecks.count(route.pattern))
                        for (const auto& b : oddKeys)
                            one(path, &b.text, b.label);
                }
                {
                    std::lock_guard<std::mutex> g(lock);
                    slowest.emplace_back(routeTime.elapsed(), route.method + " " + route.pattern);
                }
                // A crash shows as the next request finding no one.
                if (!dead && !_send.answers()) {
                    std::lock_guard<std::mutex> g(lock);
                    faults.push_back(
                        {route.method + " " + route.pattern + ": the service stopped answering"});
                    dead = true;
                }
            }
        };
        std::vector<std::thread> workers;
        for (int w = 0; w < kWorkers; ++w)
            workers.emplace_back(work, w);
        std::atomic<bool> done{false};
        std::thread joiner([&] {
            for (auto& t : workers)
                t.join();
            done = true;
        });
        while (!done) {
            _s.pump(50);
            if (_s.process.state() == QProcess::NotRunning && !dead) {
                std::lock_guard<std::mutex> g(lock);
                std::string running;
                for (const auto& r : current)
                    running += "\n    " + r;
                faults.push_back(
                    {"the service stopped while these routes ran:" + running +
                     "\n  its last words: " + _s.stderrBytes.right(1500).toStdString()});
                dead = true;
            }
        }
        joiner.join();
        std::string counts;
        for (const auto& [status, n] : statuses)
            counts.append(" ").append(std::to_string(status)).append(":").append(std::to_string(n));
        std::sort(slowest.rbegin(), slowest.rend());
        for (std::size_t i = 0; i < slowest.size() && i < 8; ++i)
            counts.append("\n  ")
                .append(std::to_string(slowest[i].first))
                .append(" ms ")
                .append(slowest[i].second);
        qInfo("replies by status:%s", counts.c_str());
        return faults;
    }

    static QByteArray report(const std::vector<Fault>& faults) {
        std::string out = std::to_string(faults.size()) + " faults:";
        for (std::size_t i = 0; i < faults.size() && i < 40; ++i)
            out += "\n  " + faults[i].what;
        for (const auto& f : faults)
            qWarning("%s", f.what.c_str());
        return QByteArray::fromStdString(out);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(_seedDir.isValid());
        QFile seed(_seedDir.filePath("seed.json"));
        QVERIFY(seed.open(QIODevice::WriteOnly));
        seed.write("{\"accounts\":[]}");
        seed.close();
        _s.extraEnv.insert("VELMORA_TEST_CENTRAL_SEED", _seedDir.filePath("seed.json"));
        QCOMPARE(_s.start().value("ok", false), true);
        _send = {_s.port, _s.token};

        // The first-run administrator: its password changed and this computer registered.
        QFile first(_s.dataDir + "/initial-admin.txt");
        QVERIFY(first.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(first.readAll()).split('\n');
        const std::string email = lines.value(0).toStdString();
        const std::string password = lines.value(1).toStdString();
        Json r = call("POST", "/api/desktop/auth/online-sign-in",
                      {{"email", email}, {"password", password}});
        r = call("POST", "/api/desktop/auth/change-password",
                 {{"changeId", text(r, "changeId")},
                  {"currentPassword", password},
                  {"newPassword", "Admin-Passw0rd!9"}});
        if (r.contains("pendingId"))
            r = call("POST", "/api/desktop/device/register",
                     {{"pendingId", r["pendingId"]},
                      {"deviceName", "Sweep computer"},
                      {"confirmClinic", true}});
        _admin = text(r, "accessToken");
        QVERIFY2(!_admin.empty(), r.dump().c_str());
        QCOMPARE(text(call("GET", "/api/me", nullptr, _admin), "role"), std::string("ORG_ADMIN"));
        _organizationId = text(call("GET", "/api/desktop/status", nullptr), "organizationId");
        const Json sites = call("GET", "/api/sites", nullptr, _admin);
        QVERIFY(sites.contains("data") && !sites["data"].empty());
        _siteId = text(sites["data"][0], "id");
        seedStaff();
        _doctor = signInStaff("DOCTOR");
        _cashier = signInStaff("CASHIER");
        QVERIFY(!_doctor.empty() && !_cashier.empty());

        // A few real records, so that handlers past their "not found" see odd input too.
        const Json patient =
            call("POST", "/api/patients",
                 {{"firstName", "Sweep"}, {"lastName", "Patient"}, {"sex", "F"}}, _admin);
        const Json visit =
            call("POST", "/api/visits",
                 {{"patientId", patient["id"]}, {"visitType", "EMERGENCY"}, {"siteId", _siteId}},
                 _admin);
        const Json invoice = call("POST", "/api/invoices", {{"visitId", visit["id"]}}, _admin);
        _realIds = {{"patientId", text(patient, "id")},
                    {"visitId", text(visit, "id")},
                    {"invoiceId", text(invoice, "id")},
                    {"siteId", _siteId},
                    {"doctorId", text(call("GET", "/api/me", nullptr, _doctor), "id")}};
        _realIds["userId"] = _realIds["doctorId"];
        for (const char* key : {"patientId", "visitId", "invoiceId", "siteId", "userId"})
            _real.push_back({_realIds[key], true});
        for (const Fill& f : _real)
            QVERIFY(!f.value.empty());

        const Json listed = call("GET", "/api/test/routes", nullptr);
        const char* only = std::getenv("VELMORA_SWEEP_ONLY"); // a pattern part, when debugging
        for (const Json& route : listed.value("routes", Json::array())) {
            Route one{route["method"], route["pattern"], route.value("signedIn", true)};
            if (kSkipped.count({one.method, one.pattern}) ||
                (only && one.pattern.find(only) == std::string::npos))
                continue;
            _routes.push_back(std::move(one));
        }
        QVERIFY(only || _routes.size() > 300);
    }

    // It once read a missing password out of the body and stopped the service.
    void aSupervisorCheckWithoutEmailOrPasswordIsRefused() {
        for (const char* body :
             {"", "{}", "{\"password\":\"x\"}", "{\"supervisorEmail\":null,\"password\":\"x\"}",
              "{\"supervisorEmail\":\"  \",\"password\":\"x\"}",
              "{\"supervisorEmail\":\"cashier@clinic.test\"}",
              "{\"supervisorEmail\":\"cashier@clinic.test\",\"password\":\"\"}"}) {
            httplib::Client c("127.0.0.1", _s.port);
            const std::string text = body;
            auto [status, reply] = _send.send(c, "POST", "/api/audit/verify-supervisor",
                                              text.empty() ? nullptr : &text, _cashier);
            QCOMPARE(status, 400);
            QCOMPARE(Json::parse(reply).value("message", ""),
                     std::string("The supervisor's e-mail and password are both needed."));
        }
        QVERIFY(_send.answers());
        QCOMPARE(
            text(call("POST", "/api/audit/verify-supervisor",
                      {{"supervisorEmail", "nobody@clinic.test"}, {"password", "x"}}, _cashier),
                 "message"),
            std::string("The supervisor's e-mail or password is not correct."));
    }

    // The other roles first: the administrator's pass may change what they may do.
    void aDoctorAndACashierMeetNoFault() {
        QElapsedTimer t;
        t.start();
        std::vector<Fill> fills = {{pathValues().front()}};
        fills.insert(fills.end(), _real.begin(), _real.end());
        auto faults = sweep(_doctor, fills, false);
        auto more = sweep(_cashier, fills, false);
        faults.insert(faults.end(), more.begin(), more.end());
        qInfo("doctor and cashier: %zu routes in %lld ms", _routes.size(), t.elapsed());
        QVERIFY2(faults.empty(), report(faults).constData());
        QVERIFY(_send.answers());
    }

    void theAdministratorMeetsNoFault() {
        QElapsedTimer t;
        t.start();
        std::vector<Fill> fills;
        for (const auto& v : pathValues())
            fills.push_back({v, false, !fills.empty()});
        fills.insert(fills.end(), _real.begin(), _real.end());
        const auto faults = sweep(_admin, fills, true);
        qInfo("administrator: %zu routes in %lld ms", _routes.size(), t.elapsed());
        QVERIFY2(faults.empty(), report(faults).constData());
        // The sweep meant something: its user is still signed in and the service still serves.
        QCOMPARE(text(call("GET", "/api/me", nullptr, _admin), "role"), std::string("ORG_ADMIN"));
        QCOMPARE(_s.process.state(), QProcess::Running);
    }

    // Records of every kind the sweep made, each in every route's path.
    void theRecordsItMadeMeetNoFault() {
        QElapsedTimer t;
        t.start();
        std::vector<Fill> fills;
        for (const auto& [pattern, id] : _made)
            fills.push_back({encoded(id), true});
        QVERIFY(fills.size() > 20);
        const auto faults = sweep(_admin, fills, false, true);
        qInfo("%zu records of their own in %zu routes in %lld ms", fills.size(), _routes.size(),
              t.elapsed());
        QVERIFY2(faults.empty(), report(faults).constData());
        QCOMPARE(text(call("GET", "/api/me", nullptr, _admin), "role"), std::string("ORG_ADMIN"));
    }

    void cleanupTestCase() { QVERIFY(_s.shutdown()); }
};

QTEST_GUILESS_MAIN(TestRouteSweep)
#include "test_route_sweep.moc"
