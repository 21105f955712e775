// A line correction and the claim wizard with 20,000 invoices stored (one in ten with a
// scheme's portion): each correction finds the line's invoice, and the wizard lists a scheme's
// unclaimed invoices and batches five of them into a claim.
#include "api/desktop_api.h"

#include "bench_clinic.h"
#include "core/module.h"
#include "core/service.h"
#include "figures.h"

#include <QApplication>
#include <QElapsedTimer>

#include <QCoro/QCoroTask>

#include "sync_wait.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

template <typename T> T wait(QCoro::Task<T> task) {
    return syncWait(std::move(task), 600000);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BenchClinic bench;
    if (!bench.start())
        return 1;
    svc::Service& service = bench.service();
    DesktopApi& api = *bench.api;

    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    QElapsedTimer clock;
    clock.start();
    auto clinic = service.context()->clinic();
    std::vector<std::string> patients;
    std::string scheme;
    clinic->db.write([&](svc::Tx& tx) {
        for (int i = 0; i < 2000; ++i) {
            char code[32], last[32];
            std::snprintf(code, sizeof code, "PT-%06d", i + 1);
            std::snprintf(last, sizeof last, "Okello-%d", i);
            svc::Json p = clinic->records.create(
                tx, "patients",
                {{"patientCode", code}, {"firstName", "Sarah"}, {"lastName", last}});
            patients.push_back(p["id"]);
        }
        scheme = clinic->records.create(tx, "schemes",
                                        {{"name", "Lakeside Mutual"}, {"is_active", true}})["id"];
    });
    const int batch = 5000;
    for (int start = 0; start < count; start += batch) {
        clinic->db.write([&](svc::Tx& tx) {
            for (int i = start; i < std::min(count, start + batch); ++i) {
                char number[32], a[32], b[32];
                std::snprintf(number, sizeof number, "INV-%07d", i + 1);
                std::snprintf(a, sizeof a, "line-%d-a", i);
                std::snprintf(b, sizeof b, "line-%d-b", i);
                const double price = 20000 + (i % 7) * 5000;
                svc::Json lines = svc::Json::array();
                for (const char* id : {a, b})
                    lines.push_back({{"id", id},
                                     {"description", "Consultation"},
                                     {"quantity", 1},
                                     {"unitPrice", price},
                                     {"discount", 0},
                                     {"amount", price},
                                     {"status", "ACTIVE"}});
                svc::Json payers = svc::Json::array();
                if (i % 10 == 0)
                    payers.push_back(
                        {{"payerType", "SCHEME"}, {"schemeId", scheme}, {"portionAmount", price}});
                clinic->records.create(tx, "invoices",
                                       {{"invoiceNumber", number},
                                        {"patientId", patients[i % 2000]},
                                        {"status", "ISSUED"},
                                        {"items", lines},
                                        {"payers", payers},
                                        {"payments", svc::Json::array()},
                                        {"totalAmount", 2 * price},
                                        {"totalPaid", 0},
                                        {"balance", 2 * price}});
            }
        });
    }
    std::printf("seeded %d invoices (%d with the scheme's portion) in %.1f s\n", count,
                (count + 9) / 10, clock.elapsed() / 1000.0);

    Figures correction;
    for (int i = 0; i < 20; ++i) {
        char line[32];
        // Lines of the newest half: a pass over the list reached only the newest 10,000.
        std::snprintf(line, sizeof line, "line-%d-a", count / 2 + (i * 997) % (count / 2));
        QElapsedTimer t;
        t.start();
        const Json r = wait(api.sendJson(QStringLiteral("POST"),
                                         QStringLiteral("/api/record-corrections"), true,
                                         Json{{"recordType", "billing"},
                                              {"recordId", line},
                                              {"reason", "Wrong description"},
                                              {"fields", {{"description", "Review visit"}}}}));
        correction.ms.push_back(t.nsecsElapsed() / 1e6);
        if (i == 0)
            std::printf("  correction recorded: %s\n", r.contains("id") ? "yes" : r.dump().c_str());
    }
    std::printf("a line correction: median %.1f ms, worst %.1f ms\n", correction.median(),
                correction.worst());

    Figures listing, claiming;
    const QString unclaimed =
        QStringLiteral("/api/schemes/") + QString::fromStdString(scheme) + "/unclaimed-invoices";
    for (int i = 0; i < 10; ++i) {
        QElapsedTimer t;
        t.start();
        const Json open = wait(api.sendJson(QStringLiteral("GET"), unclaimed));
        listing.ms.push_back(t.nsecsElapsed() / 1e6);
        const Json& rows = open.is_array() ? open : open.value("data", Json::array());
        Json ids = Json::array();
        for (std::size_t k = 0; k < rows.size() && ids.size() < 5; ++k)
            ids.push_back(rows[k].value("invoice_id", Json()));
        if (i == 0)
            std::printf("  unclaimed invoices of the scheme: %zu\n", rows.size());
        QElapsedTimer c;
        c.start();
        const Json made =
            wait(api.sendJson(QStringLiteral("POST"), QStringLiteral("/api/claims/batch"), true,
                              Json{{"schemeId", scheme}, {"invoiceIds", ids}}));
        claiming.ms.push_back(c.nsecsElapsed() / 1e6);
        if (i == 0)
            std::printf("  claim made: %s\n", made.contains("id") ? "yes" : made.dump().c_str());
    }
    std::printf("the wizard's unclaimed list: median %.1f ms, worst %.1f ms\n", listing.median(),
                listing.worst());
    std::printf("a claim of five invoices: median %.1f ms, worst %.1f ms\n", claiming.median(),
                claiming.worst());
    service.stop();
    return 0;
}
