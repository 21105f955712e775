// The lists that pages poll every 30 s, with 50,000 records each: the shift alerts (50,000
// active) and the live service-level trackers (50,000 open). For each: the reply's size and
// time read whole (as the pages polled them before) and a page as the pages poll now, and how
// long a presence heartbeat sent meanwhile waits while three polls are on their way.
#include "api/desktop_api.h"

#include "bench_clinic.h"
#include "figures.h"

#include <QApplication>
#include <QElapsedTimer>

#include <QCoro/QCoroTask>

#include "sync_wait.h"

#include <cstdio>
#include <vector>

namespace {

// Blocks until the task is finished and hands back its result. The task is consumed by the call.
template <typename T> T wait(QCoro::Task<T> task) {
    return syncWait(std::move(task), 600000);
}

// What one path's rounds produced: the size of a reply, the times for three polls together, and
// the times of the heartbeats sent among them.
struct Poll {
    double replyBytes = 0;
    Figures ms, heartbeatMs;
};

// Five rounds: three polls sent together, then a heartbeat while they are answered.
Poll measure(DesktopApi& api, const QString& path) {
    Poll p;
    // A task can be awaited once, so this makes a new request at each call instead of sharing one.
    const auto get = [&] { return api.sendJson(QStringLiteral("GET"), path, true, std::nullopt); };
    // The size is that of the parsed reply written out again as compact JSON, which may differ
    // from the bytes sent. This first request is not timed, so the rounds don't include the path's
    // first read.
    p.replyBytes = double(wait(get()).dump().size());
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer polls;
        polls.start();
        std::vector<QCoro::Task<Json>> running;
        // QCoro tasks start running when they are created, not when awaited. Collecting all three
        // before waiting on any is what puts them under way together; waiting inside this loop
        // would send them one by one.
        for (int i = 0; i < 3; ++i)
            running.push_back(get());
        // Started after the polls have been created, so it measures the heartbeat alone while they
        // are outstanding.
        QElapsedTimer beat;
        beat.start();
        wait(api.postJson(QStringLiteral("/api/presence/heartbeat"),
                          {{"currentModule", "MY_SHIFT"}}));
        p.heartbeatMs.ms.push_back(double(beat.nsecsElapsed()) / 1e6);
        // The tasks are awaited in order, but the time is read after the last, so it runs from
        // before the first was sent until all three are answered. It is one figure for the group,
        // not a time per poll, and the wait for the heartbeat lies within it.
        for (auto& t : running)
            wait(std::move(t));
        p.ms.ms.push_back(double(polls.nsecsElapsed()) / 1e6);
    }
    return p;
}

void report(const char* what, const Poll& p) {
    std::printf("%-44s reply %9.0f bytes  three polls median %7.1f ms  heartbeat median %7.1f ms "
                "worst %7.1f ms\n",
                what, p.replyBytes, p.ms.median(), p.heartbeatMs.median(), p.heartbeatMs.worst());
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Set before bench.start(), because the seeding below posts to paths under /api/test/.
    qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
    QApplication app(argc, argv);
    BenchClinic bench;
    if (!bench.start())
        return 1;
    DesktopApi& api = *bench.api;
    // The seeded alerts and trackers carry the first site's id, and the live tracker path asks for
    // the same one.
    const std::string site = wait(api.listSites())["data"][0]["id"].get<std::string>();
    const int records = 50000;

    // One request carries a sample document and a count, in place of 50,000 separate posts. The
    // alerts therefore differ in nothing that is set here.
    wait(api.postJson(QStringLiteral("/api/test/shifts/alerts/bulk"),
                      {{"count", records},
                       {"doc",
                        {{"alert_type", "LATE_ARRIVAL"},
                         {"status", "ACTIVE"},
                         {"site_id", site},
                         {"siteId", site},
                         {"staff_name", "Nurse on the night roster"},
                         {"message", "Arrived 25 minutes after the shift began."}}}}));
    std::printf("%d active shift alerts\n", records);
    report("alerts, whole (?status=ACTIVE)",
           measure(api, QStringLiteral("/api/shifts/alerts?status=ACTIVE")));
    report("alerts, the page's poll (limit=50)",
           measure(api, QStringLiteral("/api/shifts/alerts?status=ACTIVE&limit=50&offset=0")));

    // The rule is stored before the trackers are made. Its entityType and statusKey, APPOINTMENT
    // and PENDING, are the pair the tracking request names, so change them in both places.
    wait(api.postJson(QStringLiteral("/api/admin/sla/rules"), {{"name", "Booking confirmation"},
                                                               {"entityType", "APPOINTMENT"},
                                                               {"statusKey", "PENDING"},
                                                               {"targetMinutes", 30},
                                                               {"warnBeforeMinutes", 5}}));
    wait(api.postJson(QStringLiteral("/api/test/sla/track"), {{"entityType", "APPOINTMENT"},
                                                              {"status", "PENDING"},
                                                              {"siteId", site},
                                                              {"count", records}}));
    std::printf("%d open SLA trackers\n", records);
    // The path already has its "?", so the page's limit and offset can be added below with "&".
    const QString live = QStringLiteral("/api/app/sla/live?siteId=") + QString::fromStdString(site);
    report("live trackers, whole", measure(api, live));
    report("live trackers, the monitor's poll (limit=100)",
           measure(api, live + QStringLiteral("&limit=100&offset=0")));
    return 0;
}
