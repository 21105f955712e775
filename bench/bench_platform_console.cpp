// The platform console with 2,000 hospitals and 50,000 documents waiting for review: each
// section's GET over HTTP, the console showing its table from its start, and one filter
// keystroke, as medians of a few runs. The document reviews come page by page: their first
// page, their count, and the service's rows for a typed filter are timed too.
//   bench/bench_platform_console [hospitals] [reviews]
#include "access/central_store.h"
#include "screens/platform_admin/platform_screen.h"
#include "service_session.h"
// The suites' session (the service as its own process, accounts by the central seed); the
// benchmarks link no test support library.
#include "service_session.cpp" // NOLINT(bugprone-suspicious-include)

#include "figures.h"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Writes the hospitals and their credentials straight into the shared central folder, in
// batches, as the network and platform modules would have kept them.
void seed(const std::string& folder, int hospitals, int reviews) {
    svc::LocalCentral::Options o;
    o.folder = folder;
    o.shared = true;
    svc::LocalCentral central(o);
    svc::CentralDocuments& docs = central.documents();
    svc::CentralCollection noted;
    noted.name = "platform_hospitals";
    noted.shared = true;
    noted.parties = {"id"};
    docs.declare(noted);
    svc::CentralCollection creds;
    creds.name = "network_credentials";
    creds.shared = true;
    creds.filters = {"practitionerId", "verificationStatus", "organizationId"};
    creds.parties = {"organizationId"};
    docs.declare(creds);
    const char* types[] = {"MEDICAL_LICENSE", "INDEMNITY", "DEGREE", "ID_DOCUMENT"};
    const int perHospital = std::max(1, reviews / std::max(1, hospitals));
    for (int h = 0; h < hospitals; ++h) {
        const std::string id = "bench-h" + std::to_string(h);
        central.putOrganization({{"id", id},
                                 {"name", "Hospital " + std::to_string(h)},
                                 {"sites", Json::array({{{"id", id + "-s"}, {"name", "Main"}}})}});
        std::vector<svc::CentralChange> batch;
        svc::CentralChange n;
        n.collection = "platform_hospitals";
        n.id = id;
        n.body = {{"id", id}, {"name", "Hospital " + std::to_string(h)}, {"patients", h % 500}};
        batch.push_back(n);
        for (int c = 0; c < perHospital; ++c) {
            svc::CentralChange ch;
            ch.collection = "network_credentials";
            ch.body = {{"organizationId", id},
                       {"practitionerName", "Dr Practitioner " + std::to_string(h * 100 + c)},
                       {"providerName", "Hospital " + std::to_string(h)},
                       {"credentialType", types[c % 4]},
                       {"credentialNumber", "CR-" + std::to_string(h) + "-" + std::to_string(c)},
                       {"verificationStatus", "PENDING"}};
            batch.push_back(std::move(ch));
        }
        docs.apply("", batch);
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const int hospitals = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int reviews = argc > 2 ? std::atoi(argv[2]) : 50000;
    QTemporaryDir centralDir;
    qputenv("VELMORA_CENTRAL_DIR", centralDir.path().toUtf8());
    qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");

    ServiceSession s;
    if (!s.start()) {
        std::fprintf(stderr, "service: %s\n", qPrintable(s.error()));
        return 1;
    }
    const QString token = s.signIn(QStringLiteral("PLATFORM_SUPER_ADMIN"));
    const auto t0 = Clock::now();
    seed(centralDir.path().toStdString(), hospitals, reviews);
    std::printf("seeded %d hospitals, %d reviews in %.1f s\n", hospitals, reviews,
                msSince(t0) / 1000);

    struct Section {
        int id;
        const char* path;
    };
    const Section sections[] = {
        {101, "/api/platform/hospitals"},
        {102, "/api/platform/document-reviews?status=PENDING&type=&q=&limit=100"}};
    auto api = s.api(token);
    for (const auto& sec : sections) {
        std::vector<double> get, shown, key, answered, counted, whole;
        for (int run = 0; run < 5; ++run) {
            auto t = Clock::now();
            const Json reply =
                s.request(QStringLiteral("GET"), QString::fromLatin1(sec.path), nullptr, token);
            get.push_back(msSince(t));

            t = Clock::now();
            PlatformScreen screen(*api, sec.id, QStringLiteral("PLATFORM_SUPER_ADMIN"));
            screen.resize(1280, 720);
            screen.show();
            while (screen.loading || !screen.reply)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QCoreApplication::processEvents();
            shown.push_back(msSince(t));

            auto* field = screen.findChild<QLineEdit*>(QStringLiteral("platformFilter"));
            if (!field)
                field = screen.findChild<QLineEdit*>();
            if (field) {
                t = Clock::now();
                QTest::keyClick(field, Qt::Key_7);
                QCoreApplication::processEvents();
                key.push_back(msSince(t));
                // A paged table: the service's rows for the filter (after the pause that
                // waits for more typing), then their count.
                if (screen.paged()) {
                    while (screen.searching)
                        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                    answered.push_back(msSince(t));
                    while (!screen.total)
                        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                    counted.push_back(msSince(t));
                }
            }
            if (screen.paged()) {
                t = Clock::now();
                s.request(QStringLiteral("GET"),
                          QStringLiteral("/api/platform/document-reviews?status=PENDING&limit=1"
                                         "&count=true"),
                          nullptr, token);
                whole.push_back(msSince(t));
            }
            if (run == 0)
                std::printf("section %d: %lld records, %lld shown after the keystroke\n", sec.id,
                            (long long)screen.records().size(), (long long)screen.shown().size());
        }
        std::printf("section %d: GET %.1f ms, table shown %.1f ms, filter keystroke %.1f ms "
                    "(median of 5)\n",
                    sec.id, median(get), median(shown), median(key));
        if (!answered.empty())
            std::printf("section %d: the service's rows for the filter %.1f ms (with 250 ms "
                        "waiting for more typing), their count %.1f ms; the count of all %.1f ms "
                        "(median of 5)\n",
                        sec.id, median(answered), median(counted), median(whole));
    }
    return 0;
}
