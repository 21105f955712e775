// 5,000 records held back online: the review list over HTTP, and the review screen showing
// them (painted rows of the kit's list view).
#include "api/desktop_api.h"
#include "screens/platform_admin/review_screen.h"

#include "access/central.h"
#include "bench_clinic.h"
#include "core/module.h"
#include "core/service.h"
#include "figures.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {
double ms(const QElapsedTimer& t) {
    return t.nsecsElapsed() / 1e6;
}
} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BenchClinic bench;
    if (!bench.start())
        return 1;
    DesktopApi& api = *bench.api;
    auto* service = bench.service().context();
    const std::string org = service->clinic()->organizationId;
    auto& docs = svc::Central::of(*service).documents();
    const char* statuses[] = {"MISSING_DEPENDENCY", "READY", "DUPLICATE_SUSPECTED", "CONFLICT",
                              "DEFERRED"};
    for (int batch = 0; batch < 10; ++batch) {
        std::vector<svc::CentralChange> changes;
        for (int i = 0; i < 500; ++i) {
            const int n = batch * 500 + i;
            svc::CentralChange c;
            c.collection = "online_held";
            c.body = {{"entity", n % 2 ? "visits" : "patients"},
                      {"recordId", "rec-" + std::to_string(n)},
                      {"recordKey",
                       std::string(n % 2 ? "visits:" : "patients:") + "rec-" + std::to_string(n)},
                      {"status", statuses[n % 5]},
                      {"open", true},
                      {"reason", "Held for the benchmark."},
                      {"waitsFor", ""},
                      {"body", {{"id", "rec-" + std::to_string(n)}, {"firstName", "Ann"}}},
                      {"author", "Grace Akello"},
                      {"siteName", "Main site"},
                      {"originalCreatedAt", "2026-01-02T08:00:00.000Z"},
                      {"submittedAt", svc::nowIso()},
                      {"history", svc::Json::array()}};
            c.expectedVersion = 0;
            changes.push_back(std::move(c));
        }
        docs.apply(org, changes);
    }
    syncWait(api.reviewUnlock(QStringLiteral("Bench-Passw0rd!9")), 60000);
    Figures list;
    std::size_t count = 0;
    for (int i = 0; i < 10; ++i) {
        QElapsedTimer t;
        t.start();
        const Json r = syncWait(api.reviewList({}), 60000);
        list.ms.push_back(ms(t));
        count = r.value("records", Json::array()).size();
    }
    std::printf("review list of %zu held records over HTTP: median %.1f ms, worst %.1f ms\n", count,
                list.median(), list.worst());

    ReviewScreen screen(api);
    screen.resize(1280, 720);
    screen.show();
    QElapsedTimer open;
    open.start();
    while ((screen.records.size() < 5000 || screen.busy) && open.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
    std::printf("review screen opened until its %lld records show: %.0f ms\n",
                static_cast<long long>(screen.records.size()), ms(open));
    Figures draws;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        screen.rebuild();
        QCoreApplication::processEvents();
        draws.ms.push_back(ms(t));
    }
    std::printf("the 5,000 shown again: median %.0f ms, worst %.0f ms\n", draws.median(),
                draws.worst());
    bench.service().stop();
    return 0;
}
