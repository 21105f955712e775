// Home visits with 3,000 requests and 3,000 home-care visits stored: each list's answer over
// HTTP, the requests page showing its rows and the specialty page's home-care tab showing its
// visits.
#include "api/desktop_api.h"
#include "kit/list_view.h"
#include "screens/specialty/home_visits_screen.h"
#include "screens/specialty/specialty_screen.h"

#include "bench_clinic.h"
#include "core/module.h"
#include "core/service.h"
#include "figures.h"
#include "sync_wait.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

template <typename T> T wait(QCoro::Task<T> task) {
    return syncWait(std::move(task), 600000);
}

bool pump(const std::function<bool()>& done, int limitMs = 30000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BenchClinic bench;
    if (!bench.start())
        return 1;
    DesktopApi& api = *bench.api;
    const int count = argc > 1 ? std::atoi(argv[1]) : 3000;
    auto clinic = bench.service().context()->clinic();
    wait(api.sendJson(QStringLiteral("POST"), QStringLiteral("/api/specialty/enable"), true,
                      Json{{"specialty", "HOME_CARE"},
                           {"enabled", true},
                           {"reviewerName", "Bench reviewer"},
                           {"reason", "Benchmark"}}));
    const std::string when =
        QDateTime::currentDateTimeUtc().addDays(2).toString(Qt::ISODateWithMs).toStdString();
    std::string firstPatient;
    clinic->db.write([&](svc::Tx& tx) {
        for (int i = 0; i < count; ++i) {
            const std::string n = std::to_string(i);
            svc::Json p = clinic->records.create(
                tx, "patients", {{"firstName", "Rita" + n}, {"lastName", "Nakato"}});
            if (i == 0)
                firstPatient = p["id"];
            clinic->records.create(
                tx, "home-visit-requests",
                {{"status", i % 4 ? "REQUESTED" : "ACCEPTED"},
                 {"patient", {{"firstName", "Rita" + n}, {"lastName", "Nakato"}}},
                 {"patientId", p["id"]},
                 {"serviceKey", "WOUND_CARE"},
                 {"serviceLabel", "Wound care and dressing"},
                 {"reference", "HV-" + n},
                 {"locality", "Nakawa"},
                 {"preferredDate", "2030-03-05"},
                 {"preferredWindow", "MORNING"},
                 {"paymentState", "NOT_COLLECTED"},
                 {"detailsReleased", false},
                 {"history", svc::Json::array()}});
            clinic->records.create(tx, "specialty-home-visits",
                                   {{"patientId", p["id"]},
                                    {"patientName", "Rita" + n + " Nakato"},
                                    {"scheduledFor", when},
                                    {"address", "Plot " + n + ", Ntinda"},
                                    {"reason", "Dressing"},
                                    {"status", i % 3 ? "SCHEDULED" : "EN_ROUTE"}});
        }
    });

    auto timeList = [&](const QString& path, const char* key) {
        Figures f;
        std::size_t rows = 0;
        for (int i = 0; i < 20; ++i) {
            QElapsedTimer t;
            t.start();
            const Json reply = wait(api.sendJson(QStringLiteral("GET"), path));
            f.ms.push_back(t.nsecsElapsed() / 1e6);
            rows = reply[key].size();
        }
        std::printf("%s: %zu rows, median %.1f ms, worst %.1f ms\n", qPrintable(path), rows,
                    f.median(), f.worst());
    };
    timeList(QStringLiteral("/api/home-visit-requests"), "requests");
    timeList(QStringLiteral("/api/specialty/home-visits"), "data");
    // The same with the replies sent uncompressed: the service's work apart from the
    // transport's compression.
    ApiExtras::headers.insert(QStringLiteral("Accept-Encoding"), QStringLiteral("identity"));
    std::printf("uncompressed:\n");
    timeList(QStringLiteral("/api/home-visit-requests"), "requests");
    timeList(QStringLiteral("/api/specialty/home-visits"), "data");
    ApiExtras::headers.clear();
    if (argc > 2 && QByteArray(argv[2]) == "lists")
        return 0; // the lists alone

    Figures page;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        HomeVisitsScreen screen(api);
        screen.resize(1200, 800);
        screen.show();
        if (!pump([&] {
                auto* list = screen.findChild<ListView*>(QStringLiteral("hvList"));
                return list && list->records().size() == count;
            }))
            return 2;
        QCoreApplication::processEvents();
        page.ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("requests page to %d rows shown: median %.0f ms, worst %.0f ms\n", count,
                page.median(), page.worst());

    const Json patient =
        wait(api.sendJson(QStringLiteral("GET"),
                          QStringLiteral("/api/patients/") + QString::fromStdString(firstPatient)));
    Figures tab;
    for (int i = 0; i < 5; ++i) {
        SpecialtyScreen screen(api, QStringLiteral("ORG_ADMIN"));
        screen.resize(1200, 800);
        screen.show();
        if (!pump([&] { return screen.serviceStatus.has_value(); }))
            return 3;
        QElapsedTimer t;
        t.start();
        screen.patient = patient.contains("patient") ? patient["patient"] : patient;
        screen.tabIndex = 0;
        screen.rebuild();
        // Home care is the only service switched on: its tab is the first.
        if (!pump([&] {
                auto* list = screen.findChild<ListView*>(QStringLiteral("hcList"));
                return list && list->isVisible() && list->records().size() == count;
            }))
            return 4;
        QCoreApplication::processEvents();
        tab.ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("home-care tab to %d visits shown: median %.0f ms, worst %.0f ms\n", count,
                tab.median(), tab.worst());
    return 0;
}
