// Many clients at once against the real service program: each of 32 clients (keep-alive
// connections) mixes patient registrations, searches and profile reads for 30 s. Prints the
// operations a second, the median and 99th percentile of the answers (all, and of each kind),
// the service's processor time and page faults per 1,000 operations, and its peak and
// resident memory (and, given settle seconds, its resident size that long after).
// Run by hand: build/bench/bench_load [--engine sqlite|postgres] [seconds] [clients] [settle]
#include "bench_engine.h"
#include "figures.h"
#include "service_process.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QFile>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using Json = nlohmann::ordered_json;

namespace {

const char* kFirst[] = {"Amina", "Brian", "Carol", "David", "Esther", "Fred",  "Grace",
                        "Henry", "Irene", "John",  "Kevin", "Lydia",  "Moses", "Naomi"};
const char* kLast[] = {"Nakato", "Okello", "Achieng", "Mugisha", "Wanjiru", "Kato",  "Namubiru",
                       "Ouma",   "Apio",   "Ssempa",  "Atim",    "Lubega",  "Mutesi"};

struct Client {
    httplib::Client http;
    httplib::Headers headers;
    Client(int port, const std::string& desktop, const std::string& bearer)
        : http("127.0.0.1", port) {
        http.set_keep_alive(true);
        http.set_read_timeout(30, 0);
        headers = {{"x-desktop-token", desktop}};
        if (!bearer.empty())
            headers.emplace("authorization", "Bearer " + bearer);
    }
    Json post(const std::string& path, const Json& body, int* status = nullptr) {
        auto r = http.Post(path, headers, body.dump(), "application/json");
        if (status)
            *status = r ? r->status : 0;
        return r ? Json::parse(r->body, nullptr, false) : Json();
    }
    int get(const std::string& path) {
        auto r = http.Get(path, headers);
        return r ? r->status : 0;
    }
};

Json newPatient(std::mt19937& rng) {
    return {{"firstName", kFirst[rng() % std::size(kFirst)]},
            {"lastName", kLast[rng() % std::size(kLast)]},
            {"sex", rng() % 2 ? "M" : "F"},
            {"phone", "07" + std::to_string(10000000 + rng() % 89999999)}};
}

} // namespace

int main(int argc, char** argv) {
    BenchEngine engine(argc, argv);
    QCoreApplication app(argc, argv);
    if (!engine.start())
        return 1;
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 32;
    const int settle = argc > 3 ? std::atoi(argv[3]) : 0;
    ServiceProcess service;
    if (!service.start())
        return 1;
    const int port = service.port;
    const std::string desktop = service.desktop, bearer = service.bearer;

    std::mutex idsMutex;
    std::vector<std::string> ids;
    {
        Client seed(port, desktop, bearer);
        std::mt19937 rng(7);
        for (int i = 0; i < 500; ++i) {
            Json p = seed.post("/api/patients", newPatient(rng));
            if (p.is_object() && p.contains("id"))
                ids.push_back(p["id"].get<std::string>());
        }
    }

    // The service's processor time (user and system) and its page faults, from its /proc entry.
    const auto serviceStat = [&] {
        QFile f(QStringLiteral("/proc/%1/stat").arg(service.process.processId()));
        if (!f.open(QIODevice::ReadOnly))
            return QList<QByteArray>();
        const QByteArray stat = f.readAll();
        return stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    };
    const auto serviceCpuMs = [&] {
        const QList<QByteArray> fields = serviceStat();
        return (fields.value(11).toDouble() + fields.value(12).toDouble()) * 1000.0 /
               double(sysconf(_SC_CLK_TCK));
    };
    const auto serviceFaults = [&] { return serviceStat().value(7).toDouble(); };
    const double cpuBefore = serviceCpuMs();
    const double faultsBefore = serviceFaults();
    std::atomic<bool> stop{false};
    std::atomic<long long> errors{0};
    // Each client's answers, by kind: registrations, searches, profile reads.
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients) * 3);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            Client client(port, desktop, bearer);
            std::mt19937 rng(static_cast<unsigned>(c + 1));
            for (long long n = 0; !stop; ++n) {
                const auto t0 = std::chrono::steady_clock::now();
                int status = 0;
                switch (n % 3) {
                case 0: {
                    Json p = client.post("/api/patients", newPatient(rng), &status);
                    if (status == 201 && p.is_object() && p.contains("id")) {
                        std::lock_guard<std::mutex> lock(idsMutex);
                        ids.push_back(p["id"].get<std::string>());
                    }
                    break;
                }
                case 1: {
                    std::string name = kLast[rng() % std::size(kLast)];
                    status = client.get("/api/patients?limit=50&q=" + name.substr(0, 4));
                    break;
                }
                default: {
                    std::string id;
                    {
                        std::lock_guard<std::mutex> lock(idsMutex);
                        id = ids[rng() % ids.size()];
                    }
                    status = client.get("/api/patients/" + id);
                }
                }
                latencies[static_cast<std::size_t>(c) * 3 + static_cast<std::size_t>(n % 3)]
                    .push_back(std::chrono::duration<double, std::milli>(
                                   std::chrono::steady_clock::now() - t0)
                                   .count());
                if (status < 200 || status >= 300)
                    ++errors;
            }
        });
    // The resident size through the run's second half, when the caches have filled: one
    // reading at the end falls anywhere between the allocator's ebbs and flows.
    std::vector<double> steady;
    const auto started = std::chrono::steady_clock::now();
    for (auto at = started + std::chrono::milliseconds(250);
         at < started + std::chrono::seconds(seconds); at += std::chrono::milliseconds(250)) {
        std::this_thread::sleep_until(at);
        if (at - started >= std::chrono::milliseconds(seconds * 500))
            steady.push_back(service.residentMb());
    }
    std::this_thread::sleep_until(started + std::chrono::seconds(seconds));
    stop = true;
    for (auto& th : threads)
        th.join();
    const double cpuMs = serviceCpuMs() - cpuBefore;
    const double faults = serviceFaults() - faultsBefore;

    std::vector<double> all, kinds[3];
    for (std::size_t i = 0; i < latencies.size(); ++i) {
        all.insert(all.end(), latencies[i].begin(), latencies[i].end());
        kinds[i % 3].insert(kinds[i % 3].end(), latencies[i].begin(), latencies[i].end());
    }
    std::sort(all.begin(), all.end());
    for (auto& k : kinds)
        std::sort(k.begin(), k.end());
    std::printf("%s, %d clients, %d s: %zu operations, %.0f a second, %lld errors\n", engine.name(),
                clients, seconds, all.size(), all.size() / double(seconds), errors.load());
    std::printf("p50 %.1f ms, p99 %.1f ms, worst %.1f ms\n", sortedAt(all, 0.5),
                sortedAt(all, 0.99), sortedAt(all, 1.0));
    const char* kindNames[] = {"registrations", "searches", "profile reads"};
    for (int k = 0; k < 3; ++k)
        std::printf("  %s: p50 %.1f ms, p99 %.1f ms\n", kindNames[k], sortedAt(kinds[k], 0.5),
                    sortedAt(kinds[k], 0.99));
    std::printf("service processor: %.2f s per 1,000 operations\n",
                all.empty() ? 0.0 : cpuMs / double(all.size()));
    std::printf("service page faults: %.0f per 1,000 operations\n",
                all.empty() ? 0.0 : faults * 1000.0 / double(all.size()));

    std::printf("service memory: peak %.0f MB, resident %.0f MB at the end\n", service.peakMb(),
                service.residentMb());
    if (!steady.empty()) {
        std::sort(steady.begin(), steady.end());
        std::printf("resident through the second half: median %.0f MB, highest %.0f MB\n",
                    sortedAt(steady, 0.5), steady.back());
    }
    if (settle > 0) {
        std::this_thread::sleep_for(std::chrono::seconds(settle));
        std::printf("resident %.0f MB %d s after\n", service.residentMb(), settle);
    }
    service.stop();
    return errors.load() == 0 ? 0 : 2;
}
