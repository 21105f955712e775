// Service figures: start to `ready` on an existing data folder, and lists of a collection of
// 10,000 records filtered by a field. Run by hand: build/bench/bench_service
#include "core/records.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

using svc::Json;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double timeMs(const std::function<void()>& fn) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

struct Ready {
    double ms = -1;
    int port = 0;
    std::string token;
};

// Launches the service, sends start and gives the milliseconds until `ready` arrived.
// With keep, the process is left running (the caller shuts it down).
Ready startToReady(QProcess& p, const QString& dataDir, const std::string& key, bool testRoutes) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VELMORA_DATA_DIR", dataDir);
    env.insert("VELMORA_APP_VERSION", "0.2.17");
    env.insert("VELMORA_SERVICE_TEST_ROUTES", testRoutes ? "1" : "0");
    p.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    p.start(VELMORA_SERVICE_BIN, {});
    p.waitForStarted();
    p.write(QByteArray::fromStdString(Json{{"id", 1}, {"cmd", "start"}, {"wrapKey", key}}.dump() +
                                      "\n"));
    QByteArray out;
    Ready ready;
    while (t.elapsed() < 60000 && ready.ms < 0) {
        p.waitForReadyRead(20);
        out += p.readAllStandardOutput();
        for (const auto& line : out.split('\n')) {
            if (!line.contains("\"event\":\"ready\""))
                continue;
            ready.ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
            Json j = Json::parse(line.toStdString());
            ready.port = j.value("port", 0);
            ready.token = j.value("token", "");
        }
    }
    return ready;
}

void shutdown(QProcess& p) {
    p.write("{\"id\":2,\"cmd\":\"shutdown\"}\n");
    p.waitForFinished(30000);
}

double startToReady(const QString& dataDir, const std::string& key) {
    QProcess p;
    double ms = startToReady(p, dataDir, key, false).ms;
    shutdown(p);
    return ms;
}

} // namespace

// Appending rather than prepending: GCC 12 at -O3 warns falsely (-Wrestrict) on "p" + string.
static std::string patientKey(int n) {
    std::string key = "p";
    key += std::to_string(n);
    return key;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const std::string key(64, 'c');

    startToReady(dir.path(), key); // makes the data folder
    std::vector<double> starts;
    for (int i = 0; i < 7; ++i)
        starts.push_back(startToReady(dir.path(), key));
    std::printf("start to ready, existing data folder: median %.1f ms (min %.1f, max %.1f)\n",
                median(starts), *std::min_element(starts.begin(), starts.end()),
                *std::max_element(starts.begin(), starts.end()));

    svc::Db db((dir.path() + "/bench.db").toStdString());
    db.migrate("core", svc::Records::migrations());
    svc::Records records(db);
    using K = svc::FieldRule::Kind;
    records.declare({.name = "visits",
                     .fields = {{.name = "status", .kind = K::Text, .required = true}},
                     .filters = {{"status", "status"}, {"patientId", "patientId"}},
                     .search = {"patientName"},
                     .label = "visit"});
    const char* statuses[] = {"WAITING", "TRIAGE", "CONSULTATION", "LAB",      "PHARMACY",
                              "BILLING", "DONE",   "CANCELLED",    "ADMITTED", "REFERRED"};
    double insert = timeMs([&] {
        db.write([&](svc::Tx& tx) {
            for (int i = 0; i < 10000; ++i)
                records.create(tx, "visits",
                               {{"status", statuses[i % 10]},
                                {"patientId", patientKey(i % 2500)},
                                {"patientName", "Patient " + std::to_string(i)},
                                {"amount", i * 1.5},
                                {"notes", "Seen for review; vitals recorded."}});
        });
    });
    std::printf("create 10,000 records in one transaction: %.0f ms\n", insert);

    auto bench = [&](const char* what, const svc::ListQuery& q) {
        std::vector<double> runs;
        std::size_t bytes = 0;
        for (int i = 0; i < 15; ++i)
            runs.push_back(timeMs([&] { bytes = records.listJson("visits", q).size(); }));
        auto parsed = Json::parse(records.listJson("visits", q));
        std::printf("%-52s median %6.2f ms  (%zu of %d rows, %zu bytes)\n", what, median(runs),
                    parsed["data"].size(), parsed["total"].get<int>(), bytes);
    };
    bench("filter status=LAB (1,000 matches), whole list",
          {.equals = {{"status", "LAB"}}, .limit = 10000});
    bench("filter status=LAB, first page of 50", {.equals = {{"status", "LAB"}}, .limit = 50});
    bench("filter patientId=p7 (4 matches)", {.equals = {{"patientId", "p7"}}});
    bench("two filters status+patientId", {.equals = {{"status", "LAB"}, {"patientId", "p3"}}});
    bench("search \"Patient 99\" (trigram index)", {.search = "Patient 99", .limit = 50});
    bench("no filter, first page of 50", {.limit = 50});
    bench("no filter, all 10,000", {.limit = 10000});

    // The same over HTTP: 10,000 notes in the clinic database of a data folder.
    QDir clinics(dir.path() + "/clinics");
    QString folder = clinics.filePath(clinics.entryList(QDir::Dirs | QDir::NoDotAndDotDot).first());
    {
        svc::Db cdb((folder + "/clinic.db").toStdString());
        svc::Records r(cdb);
        r.declare({.name = "testNotes",
                   .filters = {{"status", "status"}, {"patientId", "patientId"}, {"tag", "tags"}},
                   .search = {"title", "body"}});
        cdb.write([&](svc::Tx& tx) {
            for (int i = 0; i < 10000; ++i)
                r.create(tx, "testNotes",
                         {{"title", "Note " + std::to_string(i)},
                          {"status", i % 10 == 3 ? "DONE" : "OPEN"},
                          {"patientId", patientKey(i % 2500)},
                          {"body", "Seen for review; vitals recorded."}});
        });
    }
    QProcess p;
    Ready ready = startToReady(p, dir.path(), key, true);
    httplib::Client c("127.0.0.1", ready.port);
    httplib::Headers h = {{"x-desktop-token", ready.token}};
    auto overHttp = [&](const char* what, const std::string& path) {
        std::vector<double> runs;
        std::size_t bytes = 0;
        int status = 0;
        for (int i = 0; i < 15; ++i)
            runs.push_back(timeMs([&] {
                auto res = c.Get(path, h);
                status = res ? res->status : 0;
                bytes = res ? res->body.size() : 0;
            }));
        std::printf("HTTP %-47s median %6.2f ms  (status %d, %zu bytes)\n", what, median(runs),
                    status, bytes);
    };
    overHttp("GET ?status=DONE (1,000 of 10,000), whole list",
             "/api/test/notes?status=DONE&limit=10000");
    overHttp("GET ?status=DONE, first page of 50", "/api/test/notes?status=DONE&limit=50");
    overHttp("GET ?q=Note%2099 (trigram search)", "/api/test/notes?q=Note%2099&limit=50");
    shutdown(p);
    return 0;
}
