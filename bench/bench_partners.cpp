// The partner providers' lists on a large organisation: 2,000 providers with 20,000 credentials
// (the providers list and its counts), and one provider's 5,000 offerings, as the service
// answers them over HTTP.
//   bench/bench_partners [providers] [credentialsEach] [offerings]
#include "figures.h"
#include "signin_harness.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {
using Clock = std::chrono::steady_clock;

// The clock stops before the body is turned back into text, so the size count costs nothing in the
// figure. A reply other than 200 is reported on stderr, but its time is still returned and enters
// the median.
double timed(signin::Service& s, const std::string& path, const std::string& token,
             std::size_t* bytes = nullptr) {
    const auto t = Clock::now();
    signin::Reply r = s.get(path, token);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
    if (r.status != 200)
        std::fprintf(stderr, "%s: %d %s\n", path.c_str(), r.status, r.body.dump().c_str());
    // The size is that of the JSON written out again here, which can differ from the bytes sent
    // over the wire.
    if (bytes)
        *bytes = r.body.dump().size();
    return ms;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int providers = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int each = argc > 2 ? std::atoi(argv[2]) : 10;
    const int offerings = argc > 3 ? std::atoi(argv[3]) : 5000;
    signin::Service s(QStringList{"VELMORA_SERVICE_TEST_ROUTES=1",
                                  "VELMORA_TEST_PG_URL=", "VELMORA_TEST_PG_URL_FILE="});
    const auto admin = signin::startAsFirstAdmin(s);
    if (admin.token.empty()) {
        std::fprintf(stderr, "the service did not start\n");
        return 1;
    }
    const auto seeded = Clock::now();
    // One request writes everything. The credentials count is per provider, so the defaults make
    // 2000 * 10 = 20,000, while the offerings count is a total.
    signin::Reply bulk =
        s.post("/api/test/partners/bulk",
               {{"providers", providers}, {"credentialsEach", each}, {"offerings", offerings}},
               admin.token);
    if (bulk.status != 200) {
        std::fprintf(stderr, "seeding: %s\n", bulk.body.dump().c_str());
        return 1;
    }
    std::printf("seeded %d providers, %d credentials, %d offerings in %.0f ms\n", providers,
                providers * each, offerings,
                std::chrono::duration<double, std::milli>(Clock::now() - seeded).count());
    // The last case's path needs this id, so the cases can only be built once the seeding has
    // answered.
    const std::string first = bulk.text("firstProviderId");
    struct Case {
        const char* what;
        std::string path;
    };
    // In the filtered path %20 is an encoded space, so the text searched for is "provider 19".
    const std::vector<Case> cases = {
        {"providers list", "/api/network/providers"},
        {"providers list, filtered", "/api/network/providers?q=provider%2019&type=CLINIC"},
        {"summary", "/api/network/providers/summary"},
        {"pending credentials", "/api/network/provider-credentials?status=PENDING"},
        {"one provider's offerings", "/api/network/providers/" + first + "/services"},
    };
    for (const auto& c : cases) {
        Figures f;
        std::size_t bytes = 0;
        // All seven rounds count, the first included, so a slow first request shows up as the
        // worst. The size printed is the last round's.
        for (int i = 0; i < 7; ++i)
            f.ms.push_back(timed(s, c.path, admin.token, &bytes));
        std::printf("%-28s median %7.1f ms, worst %7.1f ms (%zu bytes)\n", c.what, f.median(),
                    f.worst(), bytes);
    }
    return 0;
}
