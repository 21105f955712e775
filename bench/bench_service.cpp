// Service figures: start to `ready` on an existing data folder, and lists of a collection of
// 10,000 records filtered by a field. Run by hand: build/bench/bench_service
#include "records.h"

#include <QCoreApplication>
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

// Launches the service, sends start and gives the milliseconds until `ready` arrived.
double startToReady(const QString& dataDir, const std::string& key) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VELMORA_DATA_DIR", dataDir);
    env.insert("VELMORA_APP_VERSION", "0.2.17");
    p.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    p.start(VELMORA_SERVICE_BIN, {});
    p.waitForStarted();
    p.write(QByteArray::fromStdString(Json{{"id", 1}, {"cmd", "start"}, {"wrapKey", key}}.dump() +
                                      "\n"));
    QByteArray out;
    double ready = -1;
    while (t.elapsed() < 60000 && ready < 0) {
        p.waitForReadyRead(20);
        out += p.readAllStandardOutput();
        if (out.contains("\"event\":\"ready\""))
            ready = static_cast<double>(t.nsecsElapsed()) / 1e6;
    }
    p.write("{\"id\":2,\"cmd\":\"shutdown\"}\n");
    p.waitForFinished(30000);
    return ready;
}

} // namespace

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
                                {"patientId", "p" + std::to_string(i % 2500)},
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
    return 0;
}
