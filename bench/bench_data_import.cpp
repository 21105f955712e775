// The data import with a 100,000-row patient file (about 20 MB): reading it into rows (and
// the longest stall of the window meanwhile), the service's preview of 2,000 rows and the
// commit of 100 batches; and the disease catalogue with 20,000 diseases: a search in the
// service and the page drawing its first 50 rows.
#include "api/desktop_api.h"
#include "screens/configuration/data_import_reader.h"
#include "screens/configuration/data_import_screen.h"
#include "screens/configuration/disease_catalog_screen.h"

#include "bench_clinic.h"
#include "bench_engine.h"
#include "core/module.h"
#include "core/service.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <QCoro/QCoroTask>

#include "sync_wait.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>

#include <sys/resource.h>

namespace {

// The task is taken by value and moved on, because a QCoro task can be moved but not copied.
template <typename T> T wait(QCoro::Task<T> task) {
    return syncWait(std::move(task), 600000);
}

// Works from nanoseconds so that parts of a millisecond survive: 1,500,000 ns gives 1.5, where
// elapsed() would give 1.
double ms(const QElapsedTimer& t) {
    return t.nsecsElapsed() / 1e6;
}

// The processor time of the whole process (the service runs in it): steadier than the clock
// on a machine shared with other work.
double cpuMs() {
    rusage u{};
    // RUSAGE_SELF adds up the threads of this process but not other processes, so with `--engine
    // postgres` the database server's own work is missing from the processor times.
    getrusage(RUSAGE_SELF, &u);
    // User and system time together, in milliseconds: 2 s and 500,000 µs give 2000 + 500 = 2500.
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

} // namespace

int main(int argc, char** argv) {
    // Must be set before the QApplication is made, which picks its platform plugin while it is
    // constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Takes argc by reference and removes its own option, so that argv[1] further down is the
    // number of batches. Being declared before the clinic, it is also destroyed after it, and a
    // cluster it started outlives the clinic.
    BenchEngine engine(argc, argv); // --engine sqlite|postgres
    QApplication app(argc, argv);
    // Comes before the clinic starts, since for PostgreSQL this may put the server's address file
    // into the environment.
    if (!engine.start())
        return 1;
    BenchClinic bench;
    if (!bench.start())
        return 1;
    svc::Service& service = bench.service();
    DesktopApi& api = *bench.api;
    const Json sites = wait(api.listSites());
    const std::string siteId = sites["data"][0]["id"].get<std::string>();

    // The file: 100,000 patients.
    QByteArray csv = "Patient Code,First Name,Last Name,Sex,Date of Birth,Phone,Email,National "
                     "ID,Address,Next of Kin,Next of Kin Phone\r\n";
    // Row 1 reads BP-1, "Lastname, 1", M, 1990-01-02, 0772000001. The quoted comma makes the
    // reader handle quoting, and 1 + i % 28 keeps the day between 01 and 28.
    for (int i = 1; i <= 100000; ++i)
        csv += QStringLiteral("BP-%1,Firstname%1,\"Lastname, %1\",%2,1990-01-%3,0772%4,"
                              "p%1@example.test,CM%4ABCD,Plot %1 Kampala Road,Kin %1,0701%4\r\n")
                   .arg(i)
                   .arg(i % 2 ? "M" : "F")
                   .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                   .arg(i, 6, 10, QLatin1Char('0'))
                   .toUtf8();
    std::printf("%s; file: %.1f MB\n", engine.name(), csv.size() / 1048576.0);

    // Reading on a worker while the window's loop ticks: the longest gap between ticks.
    QElapsedTimer gap;
    double worstGap = 0;
    QTimer tick;
    // With nothing in the way the ticks are about 5 ms apart, so a stall figure near 5 ms means
    // the loop was hardly held up.
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        worstGap = std::max(worstGap, ms(gap));
        gap.restart();
    });
    data_import::Table table;
    QElapsedTimer read;
    read.start();
    // Started before the tick, because the first timeout already reads it.
    gap.start();
    tick.start();
    // The worker fills `table` through a reference. This thread leaves both `csv` and `table`
    // alone until the loop below has seen the worker finish.
    QThread* worker = QThread::create([&] {
        const data_import::Decoded d = data_import::decode(csv);
        table = data_import::parse(d.text);
    });
    worker->start();
    // Polls instead of calling worker->wait(), which would block this thread and stop the very
    // ticks being measured.
    while (!worker->isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    tick.stop();
    std::printf("read into %lld rows: %.0f ms; longest stall of the window: %.1f ms\n",
                static_cast<long long>(table.size()), ms(read), worstGap);
    // Qt aborts the program when a running QThread is deleted, so this stays after the loop.
    delete worker;

    // Makes the request body for rows `from` up to but not including `to`, cut off at the table's
    // end. A range wholly past the end gives an empty `rows` array.
    auto payload = [&](qsizetype from, qsizetype to) {
        Json rows = Json::array();
        for (qsizetype i = from; i < std::min(to, table.size()); ++i)
            rows.push_back(table.row(i));
        return QByteArray::fromStdString(
            Json{{"type", "PATIENTS"}, {"rows", rows}, {"siteId", siteId}}.dump());
    };
    // A shorter commit for profiling: bench_data_import [--engine postgres] BATCHES.
    const qsizetype batches = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    QElapsedTimer t;
    std::vector<double> previews;
    // Built once outside the timed part, so the preview figures leave out making the JSON.
    const QByteArray previewBody = payload(0, 2000);
    const double previewCpu = cpuMs();
    for (int i = 0; i < 5; ++i) {
        t.restart();
        wait(api.sendRaw(QStringLiteral("/api/admin/data-import/preview"), previewBody,
                         QStringLiteral("application/json")));
        previews.push_back(ms(t));
    }
    // Read before the sort, which would otherwise lose which request came first.
    const double firstPreview = previews.front();
    std::sort(previews.begin(), previews.end());
    std::printf("preview of 2,000 rows: first %.0f ms, median of 5 %.0f ms (processor time "
                "%.0f ms each)\n",
                firstPreview, previews[previews.size() / 2], (cpuMs() - previewCpu) / 5);
    // Both clocks start before the first body is built, so the totals include that work.
    const double commitCpu = cpuMs();
    t.restart();
    // As the screen does: the next batch's request is made while the service stores one.
    QByteArray body = payload(0, 1000);
    for (qsizetype b = 0; b < batches; ++b) {
        QElapsedTimer one;
        one.start();
        // A QCoro task begins running when it is called, so the request is under way before the
        // next body is started. `body` is moved from here and filled again at the end of the turn.
        QCoro::Task<Json> sending =
            api.sendRaw(QStringLiteral("/api/admin/data-import/commit"), std::move(body),
                        QStringLiteral("application/json"));
        // std::launch::async forces a thread of its own; the default policy could put the work off
        // until get(). At the hundredth batch it asks for rows 100,000 to 101,000, gets an empty
        // list, and the loop ends without sending it.
        std::future<QByteArray> next =
            std::async(std::launch::async, payload, (b + 1) * 1000, (b + 2) * 1000);
        wait(std::move(sending));
        body = next.get();
        // A run of 100 prints batches 1, 11, 21 and so on to 91; a shorter one prints each batch.
        if (b % 10 == 0 || batches < 100)
            std::printf("  batch %lld: %.0f ms\n", static_cast<long long>(b + 1), ms(one));
    }
    std::printf("commit of %lld batches of 1,000: %.1f s (processor time %.1f s)\n",
                static_cast<long long>(batches), ms(t) / 1000, (cpuMs() - commitCpu) / 1000);

    // 20,000 diseases.
    auto clinic = service.context()->clinic();
    // Writes straight to the records in one transaction, without HTTP. Every third name says
    // "digestive", so the search for "digest" below has 6,666 names to match.
    clinic->db.write([&](svc::Tx& tx) {
        for (int i = 1; i <= 20000; ++i)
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
    std::vector<double> searches;
    for (int i = 0; i < 20; ++i) {
        t.restart();
        wait(api.sendJson(QStringLiteral("GET"),
                          QStringLiteral("/api/admin/disease-catalog?page=1&limit=50&q=digest")));
        searches.push_back(ms(t));
    }
    std::sort(searches.begin(), searches.end());
    std::printf("catalogue search over 20,000: median %.1f ms, worst %.1f ms\n",
                searches[searches.size() / 2], searches.back());
    std::vector<double> draws;
    for (int i = 0; i < 5; ++i) {
        t.restart();
        // A new screen each round, made after the clock starts, so its construction counts.
        DiseaseCatalogScreen screen(api, QStringLiteral("PLATFORM_SUPPORT_ADMIN"));
        screen.resize(1200, 800);
        screen.show();
        // Gives up after ten seconds; the time is then recorded all the same, so a figure of about
        // 10,000 ms means the rows did not arrive.
        while (screen.rowsShown.size() < 50 && t.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // One more pass for the painting that the last rows may have queued.
        QCoreApplication::processEvents();
        draws.push_back(ms(t));
    }
    std::sort(draws.begin(), draws.end());
    std::printf("catalogue page, first 50 shown: median %.1f ms, worst %.1f ms\n",
                draws[draws.size() / 2], draws.back());
    service.stop();
    return 0;
}
