// Backups of a clinic with 100,000 patients in the substitute service: how long a backup, a
// check and a restore take, and the longest wait between two progress events.
#include "core/module.h"
#include "core/service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

// One service in a temporary directory takes the commands in turn on this thread. Its event
// callback fills a list of times, which run() reads after each command to find the longest
// silence.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // Must come before Config::fromEnvironment(), so that the data goes under the temporary
    // directory.
    qputenv("VELMORA_DATA_DIR", dir.filePath(QStringLiteral("data")).toUtf8());
    std::mutex mutex;
    std::vector<long long> events;
    svc::Service service(svc::Config::fromEnvironment(), [&](const svc::Json& line) {
        std::lock_guard<std::mutex> lock(mutex);
        if (line.value("event", "") == "backupProgress")
            events.push_back(svc::nowEpochMs());
    });
    const svc::Json started = service.handle(
        {{"id", "1"},
         {"cmd", "start"},
         {"wrapKey", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}});
    if (!started.value("ok", false)) {
        std::fprintf(stderr, "start failed: %s\n", started.dump().c_str());
        return 1;
    }
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    auto clinic = service.context()->clinic();
    // One transaction per 5,000 patients; std::min cuts the last one short, so 12,000 patients
    // make two full batches and one of 2,000.
    for (int start = 0; start < count; start += 5000) {
        clinic->db.write([&](svc::Tx& tx) {
            for (int i = start; i < std::min(count, start + 5000); ++i) {
                char code[32], phone[32];
                std::snprintf(code, sizeof code, "PT-%06d", i + 1);
                std::snprintf(phone, sizeof phone, "07%08d", 10000000 + i);
                clinic->records.create(tx, "patients",
                                       {{"patientCode", code},
                                        {"firstName", "Patient"},
                                        {"lastName", std::to_string(i)},
                                        {"phone", phone},
                                        {"address", "Plot 12, Kampala Road, Kampala"}});
            }
        });
    }
    // Gives up this function's hold on the clinic before the commands run, restore among them.
    clinic.reset();
    const std::string path = dir.filePath(QStringLiteral("bench.vlbk")).toStdString();
    const std::string pass = "bench passphrase 42";
    auto run = [&](const char* cmd) {
        {
            // Held only for the clearing: the callback takes the same mutex, so keeping it during
            // handle() would block the progress events.
            std::lock_guard<std::mutex> lock(mutex);
            events.clear();
        }
        const long long begin = svc::nowEpochMs();
        const svc::Json r =
            service.handle({{"id", "2"}, {"cmd", cmd}, {"path", path}, {"passphrase", pass}});
        const long long end = svc::nowEpochMs();
        std::lock_guard<std::mutex> lock(mutex);
        // The waits before the first event and after the last count too. A start at 0, events at
        // 400 and 900 and an end at 1000 give 500; with no events the gap is the whole run.
        long long gap = 0, last = begin;
        for (long long at : events) {
            gap = std::max(gap, at - last);
            last = at;
        }
        gap = std::max(gap, end - last);
        std::printf("%-13s %s in %.2f s, %zu progress events, longest wait %lld ms\n", cmd,
                    r.value("ok", false) ? "ok" : r.dump().c_str(), (end - begin) / 1000.0,
                    events.size(), gap);
    };
    std::printf("%d patients\n", count);
    // The backup comes first because the other two commands are given the path it writes.
    run("backup");
    run("verifyBackup");
    run("restore");
    service.stop();
    return 0;
}
