// The service-level engine with a busy clinic: 2,000 open trackers for the live list and the
// engine's pass (nothing due, all warned, all breached), metrics over 100,000 trackers of
// 30 days, and the monitor's redraw of 500 trackers.
#include "api/desktop_api.h"
#include "screens/operations/sla_live_screen.h"

#include "bench_clinic.h"
#include "core/module.h"
#include "core/service.h"
#include "figures.h"
#include "modules/operations/sla.h"
#include "modules/operations/sla_engine.h"

#include <QApplication>
#include <QElapsedTimer>

#include <QCoro/QCoroTask>

#include "sync_wait.h"

#include <cstdio>
#include <functional>

namespace {

template <typename T> T wait(QCoro::Task<T> task) {
    return syncWait(std::move(task), 600000);
}

Figures timed(int runs, const std::function<void()>& fn) {
    Figures f;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        fn();
        f.ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    return f;
}

void report(const char* what, Figures f, double limit) {
    const double m = f.median();
    std::printf("%-52s median %7.1f ms  worst %7.1f ms  (limit %.0f ms) %s\n", what, m, f.worst(),
                limit, m < limit ? "ok" : "SLOW");
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
    QApplication app(argc, argv);
    BenchClinic bench;
    if (!bench.start())
        return 1;
    DesktopApi& api = *bench.api;
    auto clinic = bench.service().context()->clinic();
    const QString site =
        QString::fromStdString(wait(api.listSites())["data"][0]["id"].get<std::string>());
    const auto get = [&](const QString& path) {
        return wait(api.sendJson(QStringLiteral("GET"), path, true, std::nullopt));
    };
    wait(api.postJson(QStringLiteral("/api/admin/sla/rules"),
                      {{"name", "Booking confirmation"},
                       {"entityType", "APPOINTMENT"},
                       {"statusKey", "PENDING"},
                       {"targetMinutes", 30},
                       {"warnBeforeMinutes", 5},
                       {"escalationRolesJson", {"RECEPTION"}}}));
    wait(api.postJson(QStringLiteral("/api/test/sla/track"), {{"entityType", "APPOINTMENT"},
                                                              {"status", "PENDING"},
                                                              {"siteId", site.toStdString()},
                                                              {"count", 2000}}));
    const QString live = QStringLiteral("/api/app/sla/live?siteId=") + site;
    std::printf("2,000 open trackers: %zu listed\n", get(live)["data"].size());
    report("live list, 2,000 open trackers", timed(20, [&] { get(live); }), 50);
    report("live list in the service alone",
           timed(20,
                 [&] {
                     clinic->db.read([&](svc::Conn& c) {
                         return svc::sla::live(c, site.toStdString(), svc::nowEpochMs()).dump();
                     });
                 }),
           50);

    const long long now = svc::nowEpochMs();
    const auto passAt = [&](long long at) {
        clinic->db.write([&](svc::Tx& tx) { svc::sla::pass(tx, at); });
    };
    report("engine's pass, nothing due", timed(20, [&] { passAt(now); }), 50);
    report("engine's pass, 2,000 warned", timed(1, [&] { passAt(now + 26 * 60000LL); }), 50);
    report("engine's pass, 2,000 breached with their tasks",
           timed(1, [&] { passAt(now + 31 * 60000LL); }), 50);

    wait(api.postJson(QStringLiteral("/api/test/sla/history"),
                      {{"count", 100000}, {"days", 30}, {"siteId", site.toStdString()}}));
    const QString metrics = QStringLiteral("/api/admin/sla/metrics?siteId=") + site;
    report("metrics, 102,000 trackers of 30 days", timed(10, [&] { get(metrics); }), 200);

    SlaLiveScreen screen(api, 3600000);
    screen.resize(1280, 900);
    screen.show();
    JsonList trackers = rows(get(live));
    while (trackers.size() > 500)
        trackers.removeLast();
    for (int i = 0; i < trackers.size(); ++i)
        trackers[i]["department_id"] = "Ward " + std::to_string(i % 6);
    QApplication::processEvents();
    report("monitor redraw, 500 trackers",
           timed(10,
                 [&] {
                     screen.trackers = trackers;
                     screen.loading = false;
                     screen.rebuild();
                     screen.grab();
                 }),
           100);
    return 0;
}
