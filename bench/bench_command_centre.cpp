// The command centre's home data and a drill-down list page as the service answers them over
// HTTP, in-process central system: 50,000 referrals of the organisation and 20,000 care records.
//   bench/bench_command_centre [referrals] [care records]
#include "access/central.h"
#include "bench_clinic.h"
#include "core/crypto.h"
#include "core/module.h"
#include "figures.h"
#include "modules/network/network_referral_figures.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>

// Fills the central document store directly with referrals and care records, then times how the
// service answers for them. A first home request goes out before the seeding, because it declares
// the collections that the direct writes and reads use. After seeding, the kept counts are removed
// and one home is timed while it counts afresh. Plain paging through the store follows as a
// yardstick, and last come the home and list pages over HTTP.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Both sizes go through atoi, so an argument that is not a number becomes 0 and that kind of
    // record is not seeded at all.
    const int referrals = argc > 1 ? std::atoi(argv[1]) : 50000;
    const int records = argc > 2 ? std::atoi(argv[2]) : 20000;
    BenchClinic bench;
    if (!bench.start())
        return 1;
    DesktopApi& api = *bench.api;
    auto* service = bench.service().context();
    const std::string org = service->clinic()->organizationId;
    // The same store the service works on in this process, so records written here are there for
    // the HTTP requests without a request for each one.
    auto& docs = svc::Central::of(*service).documents();
    // The first home declares the collections it reads.
    syncWait(api.sendJson(QStringLiteral("GET"), QStringLiteral("/api/network/command"), true,
                          std::nullopt),
             60000);
    // Seven statuses and three urgencies have no common factor, so cycling them by i % 7 and i % 3
    // gives all 21 pairs evenly. A change to either length should keep that, or some filters would
    // find nothing.
    const char* statuses[] = {"SENT",           "ACCEPTED", "DECLINED",       "SERVICE_COMPLETED",
                              "RESULT_PENDING", "CLOSED",   "CONSENT_PENDING"};
    const char* urgencies[] = {"ROUTINE", "URGENT", "EMERGENCY"};
    const char* careStatuses[] = {"ACTIVE", "PENDING_ACCEPTANCE", "TRANSFER_PENDING",
                                  "REASSIGNMENT_REQUIRED", "COMPLETED"};
    const char* careTypes[] = {"FOLLOW_UP", "RESULT_REVIEW", "CONSULTATION"};
    QElapsedTimer seeding;
    seeding.start();
    std::vector<svc::CentralChange> batch;
    // Called after each push, so the size meets 500 exactly and an equality test is enough. The
    // last flag sends a smaller remainder: 1,200 records go out as 500, 500 and 200. When the
    // total is a multiple of 500, the last batch is simply a full one.
    const auto flush = [&](const std::string& as, bool last) {
        if (batch.size() == 500 || (last && !batch.empty())) {
            docs.apply(as, batch);
            batch.clear();
        }
    };
    for (int i = 0; i < referrals; ++i) {
        const std::string other = "org-" + std::to_string(i % 40);
        // Odd numbers come to this organisation and even ones leave it. Because 40 is even too,
        // the two directions never share a partner: org-1, org-3 and so on send, while org-0,
        // org-2 and so on receive.
        const bool incoming = i % 2;
        // Made over the last 80 days, a few of them today.
        const std::string at = svc::isoFromEpochMs(svc::nowEpochMs() - (i % 80) * 86400000LL);
        // Six digits are a minimum width, not a limit: i = 0 gives NR-000001. Even the largest int
        // needs 13 characters and the terminator, so 16 bytes hold any reference.
        char reference[16];
        std::snprintf(reference, sizeof reference, "NR-%06d", i + 1);
        svc::CentralChange c;
        c.collection = "network_referrals";
        c.id = svc::crypto::uuid();
        c.body = {{"reference", reference},
                  {"status", statuses[i % 7]},
                  {"urgency", urgencies[i % 3]},
                  {"service", {{"id", "svc-echo"}, {"name", "Echocardiogram"}}},
                  {"patient", {{"name", "Grace Auma"}}},
                  {"patientName", "Grace Auma"},
                  {"practitionerName", "Dr Referrer"},
                  {"referringOrganizationId", incoming ? other : org},
                  {"destinationOrganizationId", incoming ? org : other},
                  {"destination",
                   {{"providerId", other},
                    {"providerName", "Lake Heart Centre"},
                    {"locationId", other + "-main"},
                    {"locationName", "Entebbe"}}},
                  {"schedule", nullptr},
                  {"createdAt", at},
                  {"events", Json::array({{{"id", svc::crypto::uuid()},
                                           {"eventType", "CREATED"},
                                           {"createdAt", at},
                                           {"actorType", "REFERRING_FACILITY"},
                                           {"notes", nullptr}}})}};
        // The id is new, so there is no earlier version to expect. The removal of the kept counts
        // further down passes the version it has just read instead.
        c.expectedVersion = 0;
        batch.push_back(std::move(c));
        // Referrals are applied under an empty organisation name, as they lie between two
        // organisations, while the care records below are applied under the clinic's own.
        flush("", i + 1 == referrals);
    }
    for (int i = 0; i < records; ++i) {
        svc::CentralChange c;
        c.collection = "partners_care_records";
        c.id = svc::crypto::uuid();
        // Every fourth record has no holder, which is 5,000 of 20,000 and feeds the unassigned
        // list. Due dates run from four days ago (i % 9 = 0) to four days ahead (i % 9 = 8), so
        // overdue and coming records are both present. Since 4, 5 and 9 share no factor, holder,
        // status and due day mix freely.
        c.body = {{"type", careTypes[i % 3]},
                  {"sourceKind", "TEST"},
                  {"sourceId", ""},
                  {"patientName", "Ann Care"},
                  {"reference", "CR-" + std::to_string(i + 1)},
                  {"holder", i % 4 ? Json{{"id", "doc-" + std::to_string(i % 30)},
                                          {"name", "Dr Holder"},
                                          {"location", nullptr}}
                                   : Json(nullptr)},
                  {"dueAt", svc::isoFromEpochMs(svc::nowEpochMs() + (i % 9 - 4) * 86400000LL)},
                  {"status", careStatuses[i % 5]},
                  {"events", Json::array()}};
        c.expectedVersion = 0;
        batch.push_back(std::move(c));
        flush(org, i + 1 == records);
    }
    std::printf("seeded %d referrals and %d care records in %.0f ms\n", referrals, records,
                seeding.nsecsElapsed() / 1e6);
    {
        // Seeded as records kept before the kept counts existed: the first home counts the
        // referrals and the care records afresh.
        svc::network::figures::forget(docs, org);
        // The counts document may not exist, so it is removed only when found. The removal names
        // the id and version just read; without it the home timed below could answer from kept
        // figures instead of counting.
        if (auto kept = docs.get(org, "partners_care_counts", "counts"))
            docs.apply(org, {{svc::CentralChange::Kind::Remove, "partners_care_counts", kept->id,
                              Json(), kept->version}});
        QElapsedTimer t;
        t.start();
        // Timed once and not repeated, since the counting afresh is what is measured and a second
        // home could find the figures already kept.
        syncWait(api.sendJson(QStringLiteral("GET"), QStringLiteral("/api/network/command"), true,
                              std::nullopt),
                 600000);
        std::printf("%-30s %7.1f ms\n", "first home, figures counted", t.nsecsElapsed() / 1e6);
    }
    {
        // What reading the records alone takes, beside the answers below.
        Figures f;
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer t;
            t.start();
            svc::CentralQuery q;
            q.limit = 500;
            std::size_t n = 0;
            for (;;) {
                // Each page holds up to 500 items, and its next value becomes the starting point
                // of the following one; an empty value ends the loop. With 50,000 referrals that
                // is about 100 reads a pass.
                auto page = docs.list(org, "network_referrals", q);
                n += page.items.size();
                if (page.next.empty())
                    break;
                q.after = page.next;
            }
            f.ms.push_back(t.nsecsElapsed() / 1e6);
            if (i == 0)
                std::printf("the store read %zu referrals\n", n);
        }
        std::printf("%-30s median %7.1f ms, worst %7.1f ms\n", "reading the referrals", f.median(),
                    f.worst());
    }
    struct Case {
        const char* what;
        QString path;
    };
    // The two homes differ in period and urgency filter. The list pages cover different lists, and
    // the first of them asks for page 2, so that skipping earlier rows is measured as well.
    const Case cases[] = {
        {"home, last 7 days", QStringLiteral("/api/network/command?preset=LAST_7_DAYS")},
        {"home, last 90 days, urgent",
         QStringLiteral("/api/network/command?preset=LAST_90_DAYS&urgency=URGENT")},
        {"list page: open referrals",
         QStringLiteral(
             "/api/network/command/lists/openReferrals?preset=LAST_7_DAYS&page=2&limit=25")},
        {"list page: no response (SENT)",
         QStringLiteral(
             "/api/network/command/lists/providerNoResponse?preset=LAST_7_DAYS&page=1&limit=25")},
        {"list page: in the period",
         QStringLiteral(
             "/api/network/command/lists/referralsInPeriod?preset=LAST_30_DAYS&page=1&limit=25")},
        {"list page: unassigned care",
         QStringLiteral(
             "/api/network/command/lists/unassigned?preset=LAST_7_DAYS&page=1&limit=25")},
    };
    for (const auto& c : cases) {
        Figures f;
        long long total = 0;
        // Eleven requests give ten figures: the first is sent but not recorded, so one-off work on
        // a path does not colour the median or the worst.
        for (int i = 0; i < 11; ++i) {
            QElapsedTimer t;
            t.start();
            const Json r =
                syncWait(api.sendJson(QStringLiteral("GET"), c.path, true, std::nullopt), 60000);
            const double ms = t.nsecsElapsed() / 1e6;
            if (i > 0)
                f.ms.push_back(ms);
            // Read after the clock has been taken, so it costs the figure nothing. List replies
            // carry their own total; a home has none, and its count of open referrals is printed
            // in its place, or 0 when that is missing.
            total = r.contains("total") ? r["total"].get<long long>()
                                        : r["counts"].value("openReferrals", 0LL);
        }
        std::printf("%-30s median %7.1f ms, worst %7.1f ms (total %lld)\n", c.what, f.median(),
                    f.worst(), total);
    }
    // Stopped explicitly while the client and the temporary folder still exist; both go when bench
    // leaves scope.
    bench.service().stop();
    return 0;
}
