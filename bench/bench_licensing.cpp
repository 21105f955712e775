// The licence monitoring of a large network: 5,000 practitioners with 10,000 credentials, the
// summary with its cards and rows (whole and filtered) and the appointments to review, as the
// service answers them over HTTP.
//   bench/bench_licensing [practitioners]
#include "figures.h"
#include "signin_harness.h"

#include <QCoreApplication>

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
        Figures f;
        std::size_t bytes = 0;
        for (int i = 0; i < 7; ++i)
            f.ms.push_back(timed(s, c.path, admin.token, &bytes));
        std::printf("%-34s median %7.1f ms, worst %7.1f ms (%zu bytes)\n", c.what, f.median(),
                    f.worst(), bytes);
    }
    return 0;
}
