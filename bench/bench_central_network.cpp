// Local services of several clients each signing in online and syncing against one central
// server (velmora-central), with one and with two server instances on one database: requests
// a second and the 99th percentile, as the clients see them.
//   VELMORA_TEST_PG_URL=postgresql://... bench/bench_central_network [services] [clients] [rounds]
// (a throw-away cluster: tests/support/pg_cluster start DIR writes its URL to DIR/url).
#include "central_server.h"
#include "signin_harness.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const std::string kPassword = "Correct-Horse-42";

// Shared by all client threads of one run. add() takes the mutex; after the threads are joined the
// fields are read without it.
struct Latencies {
    std::mutex mutex;
    std::vector<double> signIn, sync, all;
    int failed = 0;
    // Start at the opposite extremes, so that the first call to add() replaces both.
    Clock::time_point first = Clock::time_point::max(), last = Clock::time_point::min();
    // Called when a request has ended, so its start is worked out as now less its duration: one of
    // 250 ms reported at second 10 began at 9.75. kind must be one of this object's own vectors.
    void add(std::vector<double>& kind, double ms, bool ok) {
        std::lock_guard<std::mutex> lock(mutex);
        const auto now = Clock::now();
        first = std::min(first, now - std::chrono::microseconds(static_cast<long long>(ms * 1000)));
        last = std::max(last, now);
        // Compared by address: a caller passing all itself, as patient creation does, would
        // otherwise have its time entered twice.
        if (&kind != &all)
            kind.push_back(ms);
        all.push_back(ms);
        failed += ok ? 0 : 1;
    }
};

// Sorts its own copy, so the caller's order is kept. With 150 values the index is 148, the second
// largest; with fewer than 100 it is the largest. An empty list gives 0.
double p99(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(v.size() * 0.99))];
}

// Starts the central servers, then the local services, and only then the client threads. The early
// returns all come before the first thread exists, so none is left unjoined.
void run(int instances, int services, int clients, int rounds) {
    std::vector<std::unique_ptr<harness::CentralServer>> servers;
    servers.push_back(std::make_unique<harness::CentralServer>());
    if (!servers[0]->start()) {
        std::fprintf(stderr, "central server: %s\n", servers[0]->error.c_str());
        return;
    }
    for (int i = 1; i < instances; ++i) {
        // Made from the first server, which is already running by now, so that both work on one
        // database.
        servers.push_back(harness::CentralServer::twinOf(*servers[0]));
        if (!servers.back()->start()) {
            std::fprintf(stderr, "second instance: %s\n", servers.back()->error.c_str());
            return;
        }
    }
    std::vector<std::unique_ptr<signin::Service>> locals;
    std::vector<std::string> emails;
    for (int i = 0; i < services; ++i) {
        // Services are dealt out in turn: with two instances, even numbers use the first and odd
        // ones the second.
        const auto& server = *servers[i % instances];
        const std::string email = "admin" + std::to_string(i) + "@bench.example";
        locals.push_back(std::make_unique<signin::Service>(QStringList{
            "VELMORA_CENTRAL_URL=" + QString::fromStdString(server.url()),
            "VELMORA_CENTRAL_CA=" + QString::fromStdString(server.caPath()),
            "VELMORA_ADMIN_EMAIL=" + QString::fromStdString(email),
            // The clinics themselves stay in their files: only the central server is measured.
            "VELMORA_TEST_PG_URL=", "VELMORA_TEST_PG_URL_FILE="}));
        // An empty token means the first run failed. The whole run is given up, since fewer
        // services would make its figures incomparable.
        if (signin::startAsFirstAdmin(*locals.back(), kPassword).token.empty()) {
            std::fprintf(stderr, "local service %d did not finish its first run\n", i);
            return;
        }
        emails.push_back(email);
    }

    Latencies lat;
    // Returns the milliseconds of one call and reports through ok whether the status was 200 or
    // 201.
    const auto timed = [](const std::function<signin::Reply()>& call, bool& ok) {
        const auto t0 = Clock::now();
        const signin::Reply r = call();
        ok = r.status == 200 || r.status == 201;
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    };
    std::vector<std::thread> threads;
    for (int s = 0; s < services; ++s)
        for (int c = 0; c < clients; ++c)
            threads.emplace_back([&, s, c] {
                // s and c are copied into the thread because the loops go on changing them. The
                // rest is captured by reference and outlives the threads, which are joined below.
                signin::Service& local = *locals[s];
                // Clients arrive over a few seconds, as a morning's first sign-ins do.
                std::mt19937 rng(static_cast<unsigned>(s * 1000 + c));
                // The seed depends only on service and client, so the delays of 0 to 2,999 ms are
                // the same with one instance as with two.
                std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 3000));
                bool ok = false;
                std::string token;
                const double ms = timed(
                    [&] {
                        signin::Reply r =
                            local.post("/api/desktop/auth/online-sign-in",
                                       {{"email", emails[s]}, {"password", kPassword}});
                        // Kept for the patient and sync requests of this client, which are sent
                        // with it.
                        token = r.text("accessToken");
                        return r;
                    },
                    ok);
                lat.add(lat.signIn, ms, ok);
                // Each round sends two requests, one patient and one sync, after the single
                // sign-in. The defaults give 8 x 16 x (1 + 2 x 5) = 1,408 requests per run.
                for (int i = 0; i < rounds; ++i) {
                    std::string last = "C";
                    last += std::to_string(c);
                    lat.add(lat.all,
                            timed(
                                [&] {
                                    return local.post("/api/patients",
                                                      {{"firstName", "Bench"}, {"lastName", last}},
                                                      token);
                                },
                                ok),
                            ok);
                    const double syncMs = timed(
                        [&] {
                            return local.call("POST", "/api/desktop/sync/run", std::nullopt, token);
                        },
                        ok);
                    lat.add(lat.sync, syncMs, ok);
                }
            });
    for (auto& t : threads)
        t.join();
    // From the first request sent to the last answered.
    const double seconds = std::chrono::duration<double>(lat.last - lat.first).count();
    // The rate is over the whole span, the spread of arrivals included, and failed requests count
    // in it as well.
    std::printf("%d instance(s), %d services x %d clients, %d rounds: %.0f requests/s, p99 %.0f ms "
                "(sign-in p99 %.0f ms, sync p99 %.0f ms), %d failed of %zu\n",
                instances, services, clients, rounds, lat.all.size() / seconds, p99(lat.all),
                p99(lat.signIn), p99(lat.sync), lat.failed, lat.all.size());
    // Shows this row before the next run begins, even when the output goes to a pipe.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Checked before anything is started; the exit code 2 tells a missing database from a finished
    // run.
    if (harness::testServerUrl().empty()) {
        std::fprintf(stderr, "set VELMORA_TEST_PG_URL to a throw-away PostgreSQL\n");
        return 2;
    }
    const int services = argc > 1 ? std::atoi(argv[1]) : 8;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 16;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    // The same load on one instance and then on two. Each run starts its own servers and local
    // services.
    run(1, services, clients, rounds);
    run(2, services, clients, rounds);
    return 0;
}
