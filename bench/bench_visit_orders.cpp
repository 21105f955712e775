// A visit's laboratory order with 200,000 visits stored: the order of 20 priced tests, the
// visit's new invoice, the 20 charges and the visit's reload, as the Lab tab sends them; and
// the critical-alerts panel's poll of one visit with 100,000 alerts stored.
#include "api/desktop_api.h"

#include "bench_clinic.h"
#include "core/module.h"
#include "core/service.h"
#include "figures.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <QCoro/QCoroTask>

#include "sync_wait.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
template <typename T> T wait(QCoro::Task<T> task) {
    return syncWait(std::move(task), 600000);
}
} // namespace

int main(int argc, char** argv) {
    // No widgets are used here, so the core application is enough for the event loop and no
    // platform needs choosing.
    QCoreApplication app(argc, argv);
    BenchClinic bench;
    if (!bench.start())
        return 1;
    svc::Service& service = bench.service();
    DesktopApi& api = *bench.api;
    // The first argument sets the visits and the second the alerts. The visits must number at
    // least 10, because the order rounds below take ten of them from the end of the list.
    const int count = argc > 1 ? std::atoi(argv[1]) : 200000;
    const int alerts = argc > 2 ? std::atoi(argv[2]) : 100000;
    auto clinic = service.context()->clinic();
    const Json sites = wait(api.sendJson(QStringLiteral("GET"), QStringLiteral("/api/sites")));
    const std::string site = sites["data"][0]["id"];
    QElapsedTimer clock;
    clock.start();
    // The ids are collected inside the writes and used by the later ones: visits need the
    // patients' ids and alerts need the visits', so the three seeding steps must keep this order.
    std::vector<std::string> patients, visits;
    clinic->db.write([&](svc::Tx& tx) {
        for (int i = 0; i < 2000; ++i) {
            char code[32];
            std::snprintf(code, sizeof code, "PT-%06d", i + 1);
            patients.push_back(clinic->records.create(tx, "patients",
                                                      {{"patientCode", code},
                                                       {"firstName", "Amina"},
                                                       {"lastName", "Nakato"},
                                                       {"sex", "F"}})["id"]);
        }
    });
    // Written in batches of 5,000 so that no single write holds all the visits. The last batch is
    // cut to what remains: 12,000 visits make two full batches and one of 2,000.
    for (int start = 0; start < count; start += 5000)
        clinic->db.write([&](svc::Tx& tx) {
            for (int i = start; i < std::min(count, start + 5000); ++i) {
                char vcode[32];
                std::snprintf(vcode, sizeof vcode, "V%d", i);
                // Patients are taken in turn, so visits 0 and 2000 share one. With 200,000 visits
                // each patient has 100.
                visits.push_back(
                    clinic->records.create(tx, "visits",
                                           {{"visitCode", vcode},
                                            {"patientId", patients[i % patients.size()]},
                                            {"visitType", "OPD"},
                                            {"status", "IN_CONSULT"},
                                            {"siteId", site}})["id"]);
            }
        });
    for (int start = 0; start < alerts; start += 5000)
        clinic->db.write([&](svc::Tx& tx) {
            // With the default counts, the first 100,000 visits get one alert each and the rest
            // none. Every third is OPEN, starting with i = 0, which makes 33,334 open alerts.
            for (int i = start; i < std::min(alerts, start + 5000); ++i)
                clinic->records.create(tx, "critical-alerts",
                                       {{"visitId", visits[i % visits.size()]},
                                        {"status", i % 3 ? "ACKNOWLEDGED" : "OPEN"},
                                        {"parameter", "Potassium"},
                                        {"detail", "6.9 mmol/L"},
                                        {"siteId", site}});
        });
    std::printf("seeded %d visits and %d alerts in %.1f s\n", count, alerts,
                clock.elapsed() / 1000.0);

    // One list serves both the order and the charges, so their names and prices agree. The price
    // is a string and is passed on as one.
    Json tests = Json::array();
    for (int i = 0; i < 20; ++i) {
        char name[32], code[16];
        std::snprintf(name, sizeof name, "Test %d", i);
        std::snprintf(code, sizeof code, "T%d", i);
        tests.push_back({{"name", name}, {"code", code}, {"price", "1500"}});
    }
    Figures order;
    for (int run = 0; run < 10; ++run) {
        // Each round takes another visit, counting back from the last one seeded. None of them has
        // an invoice from an earlier round, so the invoice created below is the visit's first.
        const QString visit = QString::fromStdString(visits[visits.size() - 1 - run]);
        QElapsedTimer t;
        t.start();
        // From here the round sends 23 requests, each awaited before the next: the order, the
        // invoice, 20 charges and the reload. The time is therefore the sum of that many round
        // trips.
        wait(api.sendJson(QStringLiteral("POST"),
                          QStringLiteral("/api/visits/") + visit + QStringLiteral("/lab-orders"),
                          true, Json{{"testsJson", tests}}));
        const Json inv = wait(api.sendJson(QStringLiteral("POST"), QStringLiteral("/api/invoices"),
                                           true, Json{{"visitId", visit.toStdString()}}));
        // The path needs the id from the invoice's reply, so the charges cannot be sent before
        // that reply has arrived.
        const QString items = QStringLiteral("/api/invoices/") + QString::fromStdString(inv["id"]) +
                              QStringLiteral("/items");
        for (const Json& test : tests)
            wait(api.sendJson(QStringLiteral("POST"), items, true,
                              Json{{"description", test["name"]},
                                   {"quantity", 1},
                                   {"unitPrice", test["price"]},
                                   {"revenueSiteId", site}}));
        const Json reloaded =
            wait(api.sendJson(QStringLiteral("GET"), QStringLiteral("/api/visits/") + visit));
        // Taken before the printing below, which then stays out of the figure.
        order.ms.push_back(t.nsecsElapsed() / 1e6);
        // Shows once that the charges really reached the visit; 20 are expected, one for each
        // test.
        if (run == 0)
            std::printf("  the reloaded visit holds %zu charges\n",
                        reloaded["invoices"][0]["items"].size());
    }
    std::printf("lab order of 20 priced tests (order, invoice, 20 charges, reload): median %.1f "
                "ms, worst %.1f ms\n",
                order.median(), order.worst());

    Figures poll;
    for (int run = 0; run < 50; ++run) {
        // A stride of 997 spreads the polls over the stored visits instead of reading neighbours.
        // With the default counts, run 49 reaches visit 48,853, so the 50 visits differ and each
        // has one alert.
        const QString visit = QString::fromStdString(visits[(run * 997) % visits.size()]);
        QElapsedTimer t;
        t.start();
        wait(api.sendJson(QStringLiteral("GET"),
                          QStringLiteral("/api/critical-alerts/by-visit/") + visit));
        poll.ms.push_back(t.nsecsElapsed() / 1e6);
    }
    // Two decimals here, since a single poll may take well under a millisecond.
    std::printf("critical-alerts poll of one visit: median %.2f ms, worst %.2f ms\n", poll.median(),
                poll.worst());
    return 0;
}
