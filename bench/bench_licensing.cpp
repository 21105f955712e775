// The licence monitoring of a large network: 5,000 practitioners with 10,000 credentials, the
// summary with its cards and rows (whole and filtered) and the appointments to review, as the
// service answers them over HTTP.
//   bench/bench_licensing [practitioners]
#include "figures.h"
#include "signin_harness.h"

#include <QCoreApplication>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {
using Clock = std::chrono::steady_clock;

double timed(signin::Service& s, const std::string& path, const std::string& token,
             std::size_t* bytes) {
    const auto t = Clock::now();
    signin::Reply r = s.get(path, token);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
    if (r.status != 200)
        std::fprintf(stderr, "%s: %d %s\n", path.c_str(), r.status, r.body.dump().c_str());
    *bytes = r.body.dump().size();
    return ms;
}

// Until the reply's last byte is in, before the client reads it as JSON (2.7 MB of rows take
// the client tens of milliseconds on their own).
double answered(signin::Service& s, const std::string& path, const std::string& token) {
    httplib::Client client("127.0.0.1", s.port());
    client.set_read_timeout(60, 0);
    const httplib::Headers headers = {{"x-desktop-token", s.desktopToken()},
                                      {"authorization", "Bearer " + token}};
    const auto t = Clock::now();
    auto res = client.Get(path.c_str(), headers);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
    if (!res || res->status != 200)
        std::fprintf(stderr, "%s: no reply\n", path.c_str());
    return ms;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int practitioners = argc > 1 ? std::atoi(argv[1]) : 5000;
    signin::Service s(QStringList{"VELMORA_SERVICE_TEST_ROUTES=1",
                                  "VELMORA_TEST_PG_URL=", "VELMORA_TEST_PG_URL_FILE="});
    const auto admin = signin::startAsFirstAdmin(s);
    if (admin.token.empty()) {
        std::fprintf(stderr, "the service did not start\n");
        return 1;
    }
    const auto seeded = Clock::now();
    signin::Reply bulk = s.post("/api/test/network/practitioners/bulk",
                                {{"practitioners", practitioners}}, admin.token);
    if (bulk.status != 200) {
        std::fprintf(stderr, "seeding: %s\n", bulk.body.dump().c_str());
        return 1;
    }
    std::printf("seeded %d practitioners with %d credentials in %.0f ms\n", practitioners,
                practitioners * 2,
                std::chrono::duration<double, std::milli>(Clock::now() - seeded).count());
    struct Case {
        const char* what;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"summary", "/api/network/licensing/summary"},
        {"summary, expired", "/api/network/licensing/summary?status=EXPIRED"},
        {"summary, 30 days, one specialty",
         "/api/network/licensing/summary?specialty=Cardiology&expiryWindow=30"},
        {"appointments to review", "/api/network/affected-appointments"},
    };
    for (const auto& c : cases) {
        Figures f, in;
        std::size_t bytes = 0;
        for (int i = 0; i < 7; ++i) {
            f.ms.push_back(timed(s, c.path, admin.token, &bytes));
            in.ms.push_back(answered(s, c.path, admin.token));
        }
        std::printf("%-34s answered: median %7.1f ms, worst %7.1f ms; read as JSON: median %7.1f "
                    "ms, worst %7.1f ms (%zu bytes)\n",
                    c.what, in.median(), in.worst(), f.median(), f.worst(), bytes);
    }
    return 0;
}
