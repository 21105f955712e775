// The command centre's sections as the service answers them over HTTP, in-process central
// system: 50,000 referrals over a year in the network, 10,000 of them the organisation's, each
// with the events of the stages it reached.
//   bench/bench_network_command_sections [referrals] [ours]
#include "access/central.h"
#include "bench_clinic.h"
#include "core/core.h"
#include "core/crypto.h"
#include "figures.h"
#include "modules/network/network_referral_figures.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Both counts take part in divisions below: ours must be at least 1 and no more than total,
    // and total / ours comes out exact only when ours divides total.
    const int total = argc > 1 ? std::atoi(argv[1]) : 50000;
    const int ours = argc > 2 ? std::atoi(argv[2]) : 10000;
    BenchClinic bench;
    if (!bench.start())
        return 1;
    DesktopApi& api = *bench.api;
    auto* service = bench.service().context();
    const std::string org = service->clinic()->organizationId;
    auto& docs = svc::Central::of(*service).documents();
    syncWait(api.sendJson(QStringLiteral("GET"), QStringLiteral("/api/network/command/flow")),
             60000);
    // The stages a referral went through, in order, and its status after them.
    const std::vector<std::vector<const char*>> paths = {
        {"SENT"},
        {"SENT", "ACCEPTED"},
        {"SENT", "DECLINED"},
        {"SENT", "ACCEPTED", "SCHEDULED", "SERVICE_COMPLETED"},
        {"SENT", "ACCEPTED", "SCHEDULED", "SERVICE_COMPLETED", "RESULT_PENDING"},
        {"SENT", "ACCEPTED", "SCHEDULED", "SERVICE_COMPLETED", "RESULT_PENDING", "CLOSED"}};
    // The 64-bit constant matters: a year is 31,536,000,000 ms, more than a 32-bit int holds.
    const long long now = svc::nowEpochMs(), hour = 3600LL * 1000, year = 365 * 24 * hour;
    QElapsedTimer seeding;
    seeding.start();
    std::vector<svc::CentralChange> batch;
    for (int i = 0; i < total; ++i) {
        // With 50,000 and 10,000 the step is 5, so referrals 0, 5, 10 and so on are the
        // organisation's. They are spread evenly over the year instead of standing in one block.
        const bool mine = i % (total / ours) == 0;
        const std::string a = mine ? org : "org-" + std::to_string(i % 50);
        // Destinations are org-50 to org-86, while the other senders are org-0 to org-49, so a
        // made-up sender never refers to itself.
        const std::string b = "org-" + std::to_string(50 + i % 37);
        // Goes back in time from now in equal steps. For 50,000 referrals a step is 630,720 ms,
        // about ten and a half minutes, and referral 0 is the newest.
        const long long created = now - (long long)(i) * (year / total);
        const auto& path = paths[i % paths.size()];
        std::string status = path.back();
        if (status == "SCHEDULED")
            status = "ACCEPTED";
        Json events = Json::array({{{"id", svc::crypto::uuid()},
                                    {"eventType", "CREATED"},
                                    {"createdAt", svc::isoFromEpochMs(created)}}});
        long long at = created;
        for (std::size_t s = 0; s < path.size(); ++s) {
            // Each stage takes longer than the one before, with up to six hours added by i so that
            // durations differ. Referral 3 has four stages, 8, 13, 18 and 23 hours apart, and
            // reaches them 8, 21, 39 and 62 hours after its creation.
            at += (s + 1) * 5 * hour + (i % 7) * hour;
            events.push_back({{"id", svc::crypto::uuid()},
                              {"eventType", path[s]},
                              {"createdAt", svc::isoFromEpochMs(at)}});
        }
        char reference[16];
        std::snprintf(reference, sizeof reference, "NR-%06d", i + 1);
        svc::CentralChange c;
        c.collection = "network_referrals";
        c.id = svc::crypto::uuid();
        c.body = {{"reference", reference},
                  {"status", status},
                  {"urgency", i % 11 ? "ROUTINE" : "URGENT"},
                  {"service",
                   {{"id", "svc-" + std::to_string(i % 12)},
                    {"name", "Service " + std::to_string(i % 12)}}},
                  {"patient", {{"name", "Grace Auma"}}},
                  {"practitionerId", "doc-" + std::to_string(i % 40)},
                  {"practitionerName", "Dr Referrer"},
                  {"referringOrganizationId", a},
                  {"destinationOrganizationId", b},
                  {"destination",
                   {{"providerId", b},
                    {"providerName", "Provider " + b},
                    {"locationId", b + "-main"},
                    {"locationName", "Main site"}}},
                  {"declineReason", status == "DECLINED" ? Json("No capacity") : Json(nullptr)},
                  {"schedule", nullptr},
                  {"createdAt", svc::isoFromEpochMs(created)},
                  {"events", events}};
        c.expectedVersion = 0;
        batch.push_back(std::move(c));
        // Written in batches of 500. The second condition sends a last, smaller batch when total
        // is not a multiple of 500.
        if (batch.size() == 500 || i + 1 == total) {
            docs.apply("", batch);
            batch.clear();
        }
    }
    std::printf("seeded %d referrals over a year (%d the organisation's) in %.0f ms\n", total, ours,
                seeding.nsecsElapsed() / 1e6);
    // Seeded as records kept before the referral figures existed: the first request counts
    // them afresh (outside the medians).
    svc::network::figures::forget(docs, org);
    // A request to time, with the name it is printed under.
    struct Case {
        const char* what;
        const char* path;
    };
    const Case cases[] = {
        // The same records read by the referrals list: what reading them costs alone.
        {"referrals list (baseline)", "/api/network/referrals?status=CONSENT_PENDING"},
        {"metrics, 30 days", "/api/network/command/metrics?preset=LAST_30_DAYS"},
        {"flow, 30 days", "/api/network/command/flow?preset=LAST_30_DAYS"},
        {"providers page, 30 days", "/api/network/command/providers?preset=LAST_30_DAYS"},
        {"services page, 30 days", "/api/network/command/services?preset=LAST_30_DAYS"},
        {"practitioners page", "/api/network/command/practitioners?preset=LAST_30_DAYS"},
        {"attention list", "/api/network/command/exceptions"},
        {"activity, 30 days", "/api/network/command/activity?preset=LAST_30_DAYS"},
    };
    for (const auto& c : cases) {
        Figures f;
        std::size_t rows = 0;
        // Eleven requests are made and the first is left out, so the median and worst come from
        // ten. That first one bears the cost of anything the service has to work out once.
        for (int i = 0; i < 11; ++i) {
            QElapsedTimer t;
            t.start();
            Json r;
            try {
                r = syncWait(api.sendJson(QStringLiteral("GET"), QString::fromLatin1(c.path), true,
                                          std::nullopt),
                             60000);
            } catch (const ApiException& e) {
                std::printf("%s: %d %s\n", c.path, e.status, qPrintable(e.message));
                break;
            }
            // The time is taken before the rows are counted, so that work stays out of it.
            const double ms = t.nsecsElapsed() / 1e6;
            if (i > 0)
                f.ms.push_back(ms);
            // Sections answer with a list under either "rows" or "funnel"; its length shows that
            // the timed answer had content. A reply with neither gives 0.
            rows = r.value("rows", r.value("funnel", Json::array())).size();
        }
        std::printf("%-26s median %6.1f ms, worst %6.1f ms (%zu rows)\n", c.what, f.median(),
                    f.worst(), rows);
    }
    bench.service().stop();
    return 0;
}
