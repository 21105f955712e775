// The network referrals list as the service answers it over HTTP: 20,000 referrals in the
// network, 4,000 of them made or received by the organisation; then the referrals tab as the
// user sees it, from its opening until its cards are painted. The central system is the
// in-process one, or with "server" velmora-central on a throw-away PostgreSQL over HTTPS
// (tests/support/pg_cluster start DIR writes its URL to DIR/url).
//   bench/bench_network_referrals_list [referrals] [ours]
//   VELMORA_TEST_PG_URL=postgresql://... bench/bench_network_referrals_list 20000 4000 server
#include "access/central.h"
#include "access/central_remote.h"
#include "bench_clinic.h"
#include "central_server.h"
#include "core/crypto.h"
#include "core/db.h"
#include "core/module.h"
#include "figures.h"
#include "kit/list_view.h"
#include "screens/network/network_labels.h"
#include "screens/network/network_referrals_tab.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    network::setCommandLabelsPath(
        QStringLiteral(VELMORA_SOURCE_DIR "/assets/network_command_labels.json"));
    const int total = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int ours = argc > 2 ? std::atoi(argv[2]) : 4000;
    const bool onServer = argc > 3 && std::string(argv[3]) == "server";
    // The server form: the network's records are seeded through the server's documents API by
    // a platform computer, and the clinic's service reaches the server as any clinic does.
    const std::string platform = "bench-platform";
    std::unique_ptr<harness::CentralServer> server;
    std::unique_ptr<svc::RemoteCentral> seeder;
    std::string pgUrl;
    if (onServer) {
        if (harness::testServerUrl().empty()) {
            std::fprintf(stderr, "set VELMORA_TEST_PG_URL to a throw-away PostgreSQL\n");
            return 2;
        }
        server = std::make_unique<harness::CentralServer>(std::vector<std::string>{platform});
        if (!server->start()) {
            std::fprintf(stderr, "central server: %s\n", server->error.c_str());
            return 1;
        }
        const Json enrolled = server->enrol(platform, "bench-seeder");
        if (!enrolled.is_object()) {
            std::fprintf(stderr, "enrolment: %s\n", server->error.c_str());
            return 1;
        }
        const svc::RemoteCentral::Credential cred{enrolled["device"]["id"].get<std::string>(),
                                                  enrolled["secret"].get<std::string>()};
        svc::RemoteCentral::Options o;
        o.url = server->url();
        o.caPath = server->caPath();
        o.installationId = "bench-seeder";
        o.timeoutMs = 120000;
        o.load = [cred, platform](const std::string& asked) {
            return asked == platform ? std::optional(cred) : std::nullopt;
        };
        o.activeOrganization = [platform] { return platform; };
        seeder = std::make_unique<svc::RemoteCentral>(o);
        qputenv("VELMORA_CENTRAL_URL", server->url().c_str());
        qputenv("VELMORA_CENTRAL_CA", server->caPath().c_str());
        // The clinic itself stays in its file, as in the in-process run.
        pgUrl = harness::testServerUrl();
        qunsetenv("VELMORA_TEST_PG_URL");
        qunsetenv("VELMORA_TEST_PG_URL_FILE");
    }
    BenchClinic bench;
    if (!bench.start())
        return 1;
    DesktopApi& api = *bench.api;
    auto* service = bench.service().context();
    const std::string org = service->clinic()->organizationId;
    // The network's records are written as the platform's own view, which names any party.
    auto& docs = seeder ? seeder->documents() : svc::Central::of(*service).documents();
    syncWait(
        api.sendJson(QStringLiteral("GET"), QStringLiteral("/api/network/referrals"), true, Json()),
        60000);
    const char* statuses[] = {"SENT", "ACCEPTED", "DECLINED", "SERVICE_COMPLETED", "CLOSED"};
    const char* urgencies[] = {"ROUTINE", "URGENT", "EMERGENCY"};
    QElapsedTimer seeding;
    seeding.start();
    std::vector<svc::CentralChange> batch;
    for (int i = 0; i < total; ++i) {
        // Every fifth referral is the organisation's, made or received; the others are between
        // two other organisations.
        const bool mine = i % (total / ours) == 0;
        const std::string a = mine ? org : "org-" + std::to_string(i % 50);
        const std::string b = "org-" + std::to_string(50 + i % 37);
        const bool incoming = mine && i % 2;
        svc::CentralChange c;
        c.collection = "network_referrals";
        c.id = svc::crypto::uuid();
        char reference[16];
        std::snprintf(reference, sizeof reference, "NR-%06d", i + 1);
        c.body = {{"reference", reference},
                  {"status", statuses[(i / 7) % 5]},
                  {"urgency", urgencies[(i / 3) % 3]},
                  {"service", {{"id", "svc-echo"}, {"name", "Echocardiogram"}}},
                  {"patient", {{"name", "Grace Auma"}}},
                  {"patientName", "Grace Auma"},
                  {"patientSurname", "Auma"},
                  {"practitionerName", "Dr Referrer"},
                  {"referringOrganizationId", incoming ? b : a},
                  {"referringOrganizationName", "Referring clinic"},
                  {"destinationOrganizationId", incoming ? a : b},
                  {"destination",
                   {{"providerId", b},
                    {"providerName", "Lake Heart Centre"},
                    {"locationId", b + "-main"},
                    {"locationName", "Entebbe"}}},
                  {"schedule", nullptr},
                  {"accessValid", true},
                  {"createdAt", "2026-12-01T08:00:00.000Z"},
                  {"events", Json::array({{{"id", svc::crypto::uuid()},
                                           {"eventType", "CREATED"},
                                           {"createdAt", "2026-12-01T08:00:00.000Z"},
                                           {"actorType", "REFERRING_FACILITY"},
                                           {"notes", nullptr}}})}};
        c.expectedVersion = 0;
        batch.push_back(std::move(c));
        if (batch.size() == 500 || i + 1 == total) {
            docs.apply("", batch);
            batch.clear();
        }
    }
    std::printf("%s: seeded %d referrals (%d the organisation's) in %.0f ms\n",
                onServer ? "server form" : "in-process", total, ours, seeding.nsecsElapsed() / 1e6);
    if (server) {
        // Fresh from a bulk load the server's tables have no statistics yet: its first lists
        // take seconds a page until the autovacuum's analyze comes round. Once measured, then
        // analyzed, so that the figures below are the server's usual ones.
        QElapsedTimer cold;
        cold.start();
        syncWait(api.sendJson(QStringLiteral("GET"), QStringLiteral("/api/network/referrals"), true,
                              Json()),
                 120000);
        std::printf("the list before the server's statistics: %.0f ms\n",
                    cold.nsecsElapsed() / 1e6);
        svc::Db db(svc::Db::Server{pgUrl, server->schema()}, svc::Db::Options{.poolSize = 1});
        db.write([](svc::Tx& tx) { tx.exec("ANALYZE"); });
    }
    struct Case {
        const char* what;
        QString path;
        ApiQuery query;
    };
    const QString list = QStringLiteral("/api/network/referrals");
    const Case cases[] = {
        {"list with counts", list, {}},
        {"filtered: received, urgent",
         list,
         {{QStringLiteral("direction"), QStringLiteral("INCOMING")},
          {QStringLiteral("urgency"), QStringLiteral("URGENT")}}},
        {"filtered: awaiting a reply", list, {{QStringLiteral("status"), QStringLiteral("SENT")}}},
        {"command centre home",
         QStringLiteral("/api/network/command"),
         {{QStringLiteral("preset"), QStringLiteral("LAST_90_DAYS")}}},
    };
    for (const auto& c : cases) {
        Figures f;
        std::size_t rows = 0;
        for (int i = 0; i < 11; ++i) {
            QElapsedTimer t;
            t.start();
            const Json r = syncWait(
                api.sendJson(QStringLiteral("GET"), c.path, true, std::nullopt, c.query), 60000);
            const double ms = t.nsecsElapsed() / 1e6;
            if (i > 0) // the first also writes the clinic's copies of the received ones
                f.ms.push_back(ms);
            rows = r.value("referrals", Json::array()).size();
        }
        std::printf("%-28s median %6.1f ms, worst %6.1f ms (%zu rows)\n", c.what, f.median(),
                    f.worst(), rows);
    }
    Figures shown;
    for (int i = 0; i < 11; ++i) {
        QElapsedTimer t;
        t.start();
        ReferralsTab tab(api);
        tab.resize(1280, 720);
        tab.show();
        while (!tab.listReply && t.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        tab.repaint();
        tab.list()->viewport()->repaint();
        QCoreApplication::processEvents();
        shown.ms.push_back(t.nsecsElapsed() / 1e6);
        if (tab.list()->records().size() != ours)
            std::printf("the tab shows %lld cards\n",
                        static_cast<long long>(tab.list()->records().size()));
    }
    std::printf("%-28s median %6.1f ms, worst %6.1f ms\n", "the tab opened until painted",
                shown.median(), shown.worst());
    bench.service().stop();
    return 0;
}
