// The staff chat with 100,000 messages in the site's room: the 4-second poll over HTTP, and the
// panel drawing the room's latest 500.
#include "api/desktop_api.h"
#include "kit/roles.h"
#include "screens/staff_tools/staff_comms.h"

#include "bench_clinic.h"
#include "core/module.h"
#include "core/service.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
double ms(const QElapsedTimer& t) {
    return t.nsecsElapsed() / 1e6;
}
// Sorts a copy. With an even count it takes the upper of the two middle values, so 20 polls give
// the eleventh smallest. The list must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
} // namespace

// Fills the room directly in the database, times the poll through DesktopApi, then opens the panel
// on the same room and draws it again.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BenchClinic bench;
    if (!bench.start())
        return 1;
    DesktopApi& api = *bench.api;
    // The messages must be stored under the site and user the token names, or the poll and the
    // panel would look at another room.
    const auto site = siteIdFromToken(api.accessToken);
    const auto me = userIdFromToken(api.accessToken);
    if (!site || !me) {
        std::fprintf(stderr, "the administrator's token names no site\n");
        return 1;
    }
    auto clinic = bench.service().context()->clinic();
    const std::string siteId = site->toStdString();
    clinic->db.write([&](svc::Tx& tx) {
        std::vector<svc::Json> bodies;
        bodies.reserve(100000);
        // Every third message is from the signed-in user and the others from a colleague, so the
        // panel has both its own and foreign messages to draw.
        for (int i = 0; i < 100000; ++i)
            bodies.push_back({{"room", "site:" + siteId},
                              {"siteId", siteId},
                              {"from_user_id", i % 3 ? "colleague" : me->toStdString()},
                              {"from_user_name", "Grace Akello"},
                              {"from_user_role", "NURSE"},
                              {"content", "Ward round note number " + std::to_string(i)}});
        // All 100,000 go in with one call and one transaction; the list is moved, not copied.
        clinic->records.createMany(tx, "site-chat-messages", std::move(bodies));
    });
    const QString path = QStringLiteral("/api/site-chat/messages?siteId=") + *site;
    std::vector<double> polls;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer t;
        t.start();
        syncWait(api.sendJson(QStringLiteral("GET"), path), 60000);
        polls.push_back(ms(t));
    }
    std::printf("poll of the room (latest 500 of 100,000): median %.1f ms, worst %.1f ms\n",
                median(polls), *std::max_element(polls.begin(), polls.end()));

    StaffCommsPanel panel(api, {});
    panel.resize(460, 620);
    panel.show();
    // Started after show(), so building the panel is not part of the figure.
    QElapsedTimer first;
    first.start();
    // Ends at 500 messages or after 20 seconds. The processEvents() that follows lets the drawing
    // they caused take place before the time is read.
    while (panel.siteRoom.size() < 500 && first.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
    std::printf("panel opened until its 500 messages show: %.0f ms\n", ms(first));
    std::vector<double> draws;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        // Draws from the messages the panel already holds, so no request is part of this time.
        panel.rebuild();
        QCoreApplication::processEvents();
        draws.push_back(ms(t));
    }
    std::printf("the room of 500 drawn again: median %.0f ms\n", median(draws));
    bench.service().stop();
    return 0;
}
