// The service directory on a large network: 2,000 providers with 25 offerings each (50,000),
// filtered as the directory tab asks (its first page of 200 with the total), as the service
// answers over HTTP.
//   bench/bench_directory [providers] [offeringsEach]
#include "figures.h"
#include "signin_harness.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {
using Clock = std::chrono::steady_clock;

// Returns the request's time in milliseconds and puts the reply's `total` in `rows`. That is the
// count of matches the service reports, not the number of rows on the page.
double timed(signin::Service& s, const std::string& path, const std::string& token,
             std::size_t* rows) {
    const auto t = Clock::now();
    signin::Reply r = s.get(path, token);
    // The clock is read before the status is checked, so printing an error does not lengthen the
    // figure.
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
    // A failed request is reported but does not end the run; its time still enters the figures.
    // The check for an object below matters because value() throws on other JSON types.
    if (r.status != 200)
        std::fprintf(stderr, "%s: %d %s\n", path.c_str(), r.status, r.body.dump().c_str());
    *rows = r.body.is_object() ? r.body.value("total", std::size_t(0)) : 0;
    return ms;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The two numbers multiply: 2000 providers with 25 offerings each make 50,000 rows to filter.
    const int providers = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int each = argc > 2 ? std::atoi(argv[2]) : 25;
    signin::Service s(QStringList{"VELMORA_SERVICE_TEST_ROUTES=1",
                                  "VELMORA_TEST_PG_URL=", "VELMORA_TEST_PG_URL_FILE="});
    // The token signs the seeding and the timed requests alike, so an empty one ends the run here.
    const auto admin = signin::startAsFirstAdmin(s);
    if (admin.token.empty()) {
        std::fprintf(stderr, "the service did not start\n");
        return 1;
    }
    const auto seeded = Clock::now();
    // Makes the providers with no offerings; the next request then adds `each` offerings to them.
    // Keep this order, as the second request gives no number of providers.
    signin::Reply bulk =
        s.post("/api/test/partners/bulk",
               {{"providers", providers}, {"credentialsEach", 2}, {"offerings", 0}}, admin.token);
    signin::Reply offered =
        s.post("/api/test/partners/offerings", {{"offeringsEach", each}}, admin.token);
    // Checked for both at once, since figures from a half-filled directory would mean little.
    if (bulk.status != 200 || offered.status != 200) {
        std::fprintf(stderr, "seeding: %s %s\n", bulk.body.dump().c_str(),
                     offered.body.dump().c_str());
        return 1;
    }
    std::printf("seeded %d providers, %s offerings in %.0f ms\n", providers,
                offered.body["offerings"].dump().c_str(),
                std::chrono::duration<double, std::milli>(Clock::now() - seeded).count());
    // Appended to each path below, so the cases differ in their filters but share one page size.
    const std::string page = "limit=200";
    // The paths are sent as written, so values must already be percent-encoded: `service%2018`
    // searches for "service 18".
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"every offering", "/api/network/provider-services?" + page},
        {"search and status",
         "/api/network/provider-services?q=service%2018&status=ACTIVE&" + page},
        {"category, eligible",
         "/api/network/provider-services?category=IMAGING&eligibility=ELIGIBLE&" + page},
        {"type, city, max price",
         "/api/network/provider-services?providerType=LABORATORY&location=kampala&maxPrice=5000&" +
             page},
        {"status, availability",
         "/api/network/provider-services?status=DRAFT&availability=BUSINESS_HOURS&" + page},
        {"max price alone", "/api/network/provider-services?maxPrice=3000&" + page},
    };
    for (const auto& [what, path] : cases) {
        // Fresh for each case, so one filter's times never mix with another's.
        Figures f;
        std::size_t rows = 0;
        // Seven runs give a true middle value. `rows` is overwritten each time, so the total
        // printed is the last run's.
        for (int i = 0; i < 7; ++i)
            f.ms.push_back(timed(s, path, admin.token, &rows));
        std::printf("%-24s median %7.1f ms, worst %7.1f ms (%zu in all)\n", what, f.median(),
                    f.worst(), rows);
    }
    return 0;
}
