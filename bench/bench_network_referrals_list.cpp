// The network referrals list as the service answers it over HTTP, in-process central system:
// 20,000 referrals in the network, 4,000 of them made or received by the organisation; then
// the referrals tab as the user sees it, from its opening until its cards are painted.
//   bench/bench_network_referrals_list [referrals] [ours]
#include "access/central.h"
#include "bench_clinic.h"
#include "core/crypto.h"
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
    BenchClinic bench;
    if (!bench.start())
        return 1;
    DesktopApi& api = *bench.api;
    auto* service = bench.service().context();
    const std::string org = service->clinic()->organizationId;
    // The network's records are written as the platform's own view, which names any party.
    auto& docs = svc::Central::of(*service).documents();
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
    std::printf("seeded %d referrals (%d the organisation's) in %.0f ms\n", total, ours,
                seeding.nsecsElapsed() / 1e6);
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
