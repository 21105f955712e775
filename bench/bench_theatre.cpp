// Theatre bookings and the mortuary register at size: with 2,000 bookings at one site, the
// bookings request and the bookings tab showing them; with 5,000 admissions, the register's
// request and its alerts.
#include "api/desktop_api.h"
#include "kit/list_view.h"
#include "screens/theatre/theatre_screen.h"

#include "bench_clinic.h"
#include "core/module.h"
#include "core/service.h"
#include "figures.h"
#include "sync_wait.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>

#include <cstdio>
#include <string>

namespace {

template <typename T> T wait(QCoro::Task<T> task) {
    return syncWait(std::move(task), 600000);
}

// Runs the event loop until done() holds or limitMs has passed. done() is tested first, so a
// condition already met costs no pass. Nothing is returned on a timeout: the caller simply goes
// on, and its measured time is then about limitMs.
void pump(const std::function<bool()>& done, int limitMs = 20000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Sends the same GET times over, each one after the last has been answered, and keeps only the
// durations. The replies are dropped, so callers learn nothing of their content.
Figures timed(DesktopApi& api, const QString& path, int times = 20) {
    Figures f;
    for (int i = 0; i < times; ++i) {
        QElapsedTimer t;
        t.start();
        wait(api.sendJson(QStringLiteral("GET"), path));
        f.ms.push_back(t.nsecsElapsed() / 1e6);
    }
    return f;
}

} // namespace

int main(int argc, char** argv) {
    // Has to be set before QApplication is constructed, since the platform plugin is loaded there.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BenchClinic bench;
    if (!bench.start())
        return 1;
    svc::Service& service = bench.service();
    DesktopApi& api = *bench.api;
    auto clinic = service.context()->clinic();
    const Json sites = wait(api.sendJson(QStringLiteral("GET"), QStringLiteral("/api/sites")));
    const std::string site = sites["data"][0]["id"];
    // Read once, so that the booking and admission times below are all offsets from the same
    // moment.
    const long long now = QDateTime::currentMSecsSinceEpoch();

    // Both sets are written straight to the store in one write, instead of through 7,000 requests.
    clinic->db.write([&](svc::Tx& tx) {
        for (int i = 0; i < 2000; ++i) {
            char name[48], code[32], pid[32];
            std::snprintf(name, sizeof name, "Grace Nakato-%d", i);
            std::snprintf(code, sizeof code, "PT-%06d", i + 1);
            std::snprintf(pid, sizeof pid, "p%d", i);
            // Bookings lie an hour apart from now on, so the last, i = 1999, is about 83 days
            // ahead. The LL suffix matters: 1999 * 3600000 is about 7.2 billion, too large for a
            // 32-bit int. Every fourth booking is COMPLETED, which gives 500 completed and 1,500
            // booked.
            clinic->records.create(
                tx, "theatre-bookings",
                {{"patientId", pid},
                 {"patient_name", name},
                 {"patient_code", code},
                 {"procedureId", "proc"},
                 {"procedure_name", "Appendectomy"},
                 {"standard_duration_minutes", 60},
                 {"theatreId", nullptr},
                 {"theatre_name", nullptr},
                 {"surgeonUserId", nullptr},
                 {"surgeon_name", nullptr},
                 {"scheduled_for", QDateTime::fromMSecsSinceEpoch(now + i * 3600000LL)
                                       .toUTC()
                                       .toString(Qt::ISODateWithMs)
                                       .toStdString()},
                 {"notes", nullptr},
                 {"visitId", nullptr},
                 {"siteId", site},
                 {"status", i % 4 ? "BOOKED" : "COMPLETED"}});
        }
        for (int i = 0; i < 5000; ++i) {
            char ref[32], who[32];
            std::snprintf(ref, sizeof ref, "MORT-2026-%04d", i + 1);
            std::snprintf(who, sizeof who, "Unknown %d", i);
            // Every fifth admission is still ADMITTED: 1,000 against 4,000 RELEASED. Their i is a
            // multiple of 5, so i % 40 puts them 0, 5, 10 and so on up to 35 days back, 125 at
            // each age. This gives the alerts both fresh and long stays to tell apart. Odd i has a
            // next-of-kin phone and even i an empty one.
            clinic->records.create(
                tx, "mortuary-admissions",
                {{"referenceNo", ref},
                 {"patientName", who},
                 {"age", 60},
                 {"gender", "UNKNOWN"},
                 {"nextOfKinPhone", i % 2 ? "0772000001" : ""},
                 {"status", i % 5 ? "RELEASED" : "ADMITTED"},
                 {"storageDays", 3},
                 {"admittedAt", QDateTime::fromMSecsSinceEpoch(now - (i % 40) * 86400000LL)
                                    .toUTC()
                                    .toString(Qt::ISODateWithMs)
                                    .toStdString()},
                 {"siteId", site}});
        }
    });

    // Limited to the site that owns the seeded bookings.
    const QString bookings =
        QStringLiteral("/api/theatre/bookings?siteId=") + QString::fromStdString(site);
    Figures request = timed(api, bookings);
    std::printf("bookings request, 2,000 bookings: median %.1f ms, worst %.1f ms\n",
                request.median(), request.worst());

    Figures tab;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        // Started before the page is constructed, so the figure covers building it, its requests
        // and filling the list.
        t.start();
        TheatreScreen screen(api, QStringLiteral("DOCTOR"));
        screen.resize(1280, 800);
        screen.show();
        // The list is looked up on each check because it may not exist until the page has loaded.
        // The count must be exactly 2,000, completed bookings included, so a change to the seeding
        // loop has to be repeated here or each round runs to the time limit.
        pump([&] {
            auto* list = screen.findChild<ListView*>(QStringLiteral("bookingsList"));
            return !screen.loading && list && list->model()->rowCount() == 2000;
        });
        // One more pass lets the repaint posted by the last rows happen inside the measured time.
        QCoreApplication::processEvents();
        tab.ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("bookings tab showing 2,000 bookings: median %.1f ms, worst %.1f ms\n",
                tab.median(), tab.worst());

    // The same with the reply sent uncompressed, to tell the service's work from the
    // transport's compression.
    ApiExtras::headers.insert(QStringLiteral("Accept-Encoding"), QStringLiteral("identity"));
    Figures plain = timed(api, bookings);
    Figures regPlain = timed(api, QStringLiteral("/api/mortuary/admissions"));
    // The headers are shared by later requests too. Without this the register and alerts figures
    // below would also be taken uncompressed. It empties the whole set, not just the one header
    // added above.
    ApiExtras::headers.clear();
    std::printf("bookings request, reply uncompressed: median %.1f ms\n", plain.median());
    std::printf("mortuary register, reply uncompressed: median %.1f ms\n", regPlain.median());
    // The register is measured a second time, now with the usual headers, to set against regPlain.
    Figures reg = timed(api, QStringLiteral("/api/mortuary/admissions"));
    Figures alerts = timed(api, QStringLiteral("/api/mortuary/alerts"));
    std::printf("mortuary register, 5,000 admissions: median %.1f ms, worst %.1f ms\n",
                reg.median(), reg.worst());
    std::printf("long-stay alerts, 5,000 admissions: median %.1f ms, worst %.1f ms\n",
                alerts.median(), alerts.worst());
    // Each TheatreScreen was destroyed at the end of its round, so no page is left when the
    // service stops.
    service.stop();
    return 0;
}
