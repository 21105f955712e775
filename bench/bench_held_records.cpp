// 5,000 records held back online: the review list over HTTP, and the review screen showing
// them (painted rows of the kit's list view).
#include "api/desktop_api.h"
#include "screens/platform_admin/review_screen.h"

#include "access/central.h"
#include "bench_clinic.h"
#include "core/module.h"
#include "core/service.h"
#include "figures.h"
#include "modules/online/held.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {
// Divides nanoseconds, so that times under a millisecond are not rounded to 0.
double ms(const QElapsedTimer& t) {
    return t.nsecsElapsed() / 1e6;
}
} // namespace

int main(int argc, char** argv) {
    // Has to precede the QApplication, which chooses its platform when it is made.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BenchClinic bench;
    if (!bench.start())
        return 1;
    DesktopApi& api = *bench.api;
    auto* service = bench.service().context();
    // Held as a sync run holds them, each with a whole record as a clinic keeps it: visits
    // whose patient is not online yet, and patients changed online since they were read.
    svc::ClinicContext& clinic = *service->clinic();
    QElapsedTimer seeding;
    seeding.start();
    // The 5,000 is repeated in the wait for the screen below; change both together, or that wait
    // ends early or runs to its limit.
    for (int n = 0; n < 5000; ++n) {
        const std::string id = "rec-" + std::to_string(n);
        // Each record has its own id, surname, phone and national id: for n = 7 they are rec-7,
        // Nakato-7, 0772100007 and CF87000007.
        svc::Json record = {{"id", id},
                            {"firstName", "Ann"},
                            {"lastName", "Nakato-" + std::to_string(n)},
                            {"sex", "F"},
                            {"dateOfBirth", "1987-04-12"},
                            {"phone", "0772" + std::to_string(100000 + n)},
                            {"address", "Plot 14, Kira Road, Kampala"},
                            {"nextOfKin", "Joseph Nakato"},
                            {"nextOfKinPhone", "0701234567"},
                            {"nationalId", "CF" + std::to_string(87000000 + n)},
                            {"createdByName", "Grace Akello"},
                            {"createdAt", "2026-01-02T08:00:00.000Z"},
                            {"updatedAt", "2026-01-03T09:30:00.000Z"}};
        // Odd numbers become visits and even ones patients, 2,500 of each. Visit 7 points to
        // patient "waiting-7", an id that this loop gives to no patient.
        if (n % 2) {
            record["patientId"] = "waiting-" + std::to_string(n);
            record["visitType"] = "OPD";
            record["status"] = "WAITING";
            record["complaint"] = "Fever and headache for three days.";
            svc::online::holdBack(clinic, "visits", id, record, record, 0);
        } else {
            // The same record is passed for both copies, so the two sides of these conflicts do
            // not differ in content.
            svc::online::holdConflict(clinic, "patients", id, record, record, 1);
        }
    }
    std::printf("(5,000 held as a sync run holds them: %.1f s)\n", seeding.elapsed() / 1000.0);
    // Done before the timers start, so unlocking is in neither the list's nor the screen's figure.
    syncWait(api.reviewUnlock(QStringLiteral("Bench-Passw0rd!9")), 60000);
    Figures list;
    std::size_t count = 0;
    for (int i = 0; i < 10; ++i) {
        QElapsedTimer t;
        t.start();
        const Json r = syncWait(api.reviewList({}), 60000);
        // Read before the records are counted, which keeps the count out of the time.
        list.ms.push_back(ms(t));
        // The empty default makes a reply without `records` count as 0 instead of failing, so the
        // printed number shows whether the list really came.
        count = r.value("records", Json::array()).size();
    }
    std::printf("review list of %zu held records over HTTP: median %.1f ms, worst %.1f ms\n", count,
                list.median(), list.worst());

    ReviewScreen screen(api);
    screen.resize(1280, 720);
    screen.show();
    // Starts after show(), so the figure covers the wait for the records and not the building of
    // the screen.
    QElapsedTimer open;
    open.start();
    // Waits until the records are there and the screen is no longer busy, for 30 seconds at most.
    // The line printed next gives the number that arrived, so less than 5,000 shows that the limit
    // was met.
    while ((screen.records.size() < 5000 || screen.busy) && open.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
    std::printf("review screen opened until its %lld records show: %.0f ms\n",
                static_cast<long long>(screen.records.size()), ms(open));
    Figures draws;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        // Called directly on the records already loaded; the pass through the event loop after it
        // lets queued painting count too.
        screen.rebuild();
        QCoreApplication::processEvents();
        draws.ms.push_back(ms(t));
    }
    std::printf("the 5,000 shown again: median %.0f ms, worst %.0f ms\n", draws.median(),
                draws.worst());
    bench.service().stop();
    return 0;
}
