// The disease catalogue with 20,000 diseases: the first page's request and a search in the
// service, and the page showing its first 50 rows from its start.
#include "api/desktop_api.h"
#include "screens/configuration/disease_catalog_screen.h"

#include "bench_clinic.h"
#include "core/module.h"
#include "core/service.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <QCoro/QCoroTask>

#include "sync_wait.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Moves the task into syncWait and blocks until it hands back the result, so the requests below
// run one after another.
template <typename T> T wait(QCoro::Task<T> task) {
    return syncWait(std::move(task), 600000);
}

// Collects times in milliseconds; both figures are 0 when nothing was recorded.
struct Figures {
    std::vector<double> ms;
    // Sorts the samples in place, so their order of arrival is lost. With 20 samples it returns
    // index 10, the upper of the two middle values, not their average.
    double median() {
        std::sort(ms.begin(), ms.end());
        return ms.empty() ? 0 : ms[ms.size() / 2];
    }
    // Searches for the largest instead of relying on the sort, so it does not matter which of the
    // two printf evaluates first.
    double worst() { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

} // namespace

int main(int argc, char** argv) {
    // Needed before the QApplication is constructed, so that no display is required.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BenchClinic bench;
    if (!bench.start())
        return 1;
    svc::Service& service = bench.service();
    DesktopApi& api = *bench.api;
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;

    auto clinic = service.context()->clinic();
    // One transaction holds the whole catalogue. For i = 3 the record is "Condition 3 of the
    // digestive system", DC00003, Z3.3, Category 3. The multiples of 3 are the ones whose names
    // match "digest"; the multiples of 50 are marked hidden.
    clinic->db.write([&](svc::Tx& tx) {
        for (int i = 1; i <= count; ++i)
            clinic->records.create(
                tx, "disease-catalog",
                {{"diseaseName", QStringLiteral("Condition %1 of the %2 system")
                                     .arg(i)
                                     .arg(i % 3 ? "nervous" : "digestive")
                                     .toStdString()},
                 {"diseaseCode",
                  QStringLiteral("DC%1").arg(i, 5, 10, QLatin1Char('0')).toStdString()},
                 {"icdCode", QStringLiteral("Z%1.%2").arg(i % 100).arg(i % 10).toStdString()},
                 {"category", QStringLiteral("Category %1").arg(i % 40).toStdString()},
                 {"isHidden", i % 50 == 0},
                 {"siteId", nullptr}});
    });
    std::printf("seeded %d diseases\n", count);

    Figures first, searched;
    // The two requests take turns, so a slow spell on the machine falls on both sets of figures.
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer t;
        t.start();
        wait(api.sendJson(QStringLiteral("GET"),
                          QStringLiteral("/api/admin/disease-catalog?page=1&limit=50")));
        first.ms.push_back(t.nsecsElapsed() / 1e6);
        // Restarted after the first time is stored, so the search is measured alone.
        t.restart();
        wait(api.sendJson(QStringLiteral("GET"),
                          QStringLiteral("/api/admin/disease-catalog?page=1&limit=50&q=digest")));
        searched.ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("first page over HTTP: median %.1f ms, worst %.1f ms\n", first.median(),
                first.worst());
    std::printf("a search over HTTP: median %.1f ms, worst %.1f ms\n", searched.median(),
                searched.worst());

    Figures draws;
    // The second argument sets the rounds; with 0 the loop is skipped and the figures print as 0.
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        // Started before the constructor, so building the screen is part of the time.
        t.start();
        DiseaseCatalogScreen screen(api, QStringLiteral("PLATFORM_SUPPORT_ADMIN"));
        screen.resize(1200, 800);
        screen.show();
        // Waits for loading to end as well as for 50 rows. Fewer than 50 rows hold each round for
        // the full ten seconds, so keep the seeded count well above that.
        while ((screen.loading || screen.rowsShown.size() < 50) && t.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Handles events still queued by the last rows before the clock is read.
        QCoreApplication::processEvents();
        draws.ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("catalogue page, first 50 shown from its start: median %.1f ms, worst %.1f ms\n",
                draws.median(), draws.worst());
    // Stopped while `bench`, which owns the service's surroundings here, is still alive.
    service.stop();
    return 0;
}
