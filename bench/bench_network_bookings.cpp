// The network bookings page over 2,000 bookings and 300 service requests, in-process central
// system: the two lists as the service answers them over HTTP, and the page drawn from its
// first request to its first full frame, then redrawn.
//   bench/bench_network_bookings [bookings] [requests]
#include "access/central.h"
#include "bench_clinic.h"
#include "core/crypto.h"
#include "figures.h"
#include "screens/network/network_bookings_screen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    // Qt picks its platform plugin while QApplication is constructed, so this has to come first.
    // Offscreen lets the page be drawn without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int bookings = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int requests = argc > 2 ? std::atoi(argv[2]) : 300;
    BenchClinic bench;
    if (!bench.start())
        return 1;
    DesktopApi& api = *bench.api;
    auto* service = bench.service().context();
    const std::string org = service->clinic()->organizationId;
    auto& docs = svc::Central::of(*service).documents();
    // Declares the collections.
    syncWait(api.sendJson(QStringLiteral("GET"), QStringLiteral("/api/network-bookings"), true,
                          std::nullopt),
             60000);
    const char* statuses[] = {"REQUESTED", "ACCEPTED", "CANCELLED", "NO_SHOW"};
    QElapsedTimer seeding;
    seeding.start();
    std::vector<svc::CentralChange> batch;
    // Runs after each record is added, which is why testing for exactly 500 is enough. The last
    // call of a loop writes the remainder: 2,000 bookings go in four batches, 300 requests in one.
    // It also leaves the batch empty, so bookings and requests are never applied together.
    const auto flush = [&](bool last) {
        if (batch.size() == 500 || (last && !batch.empty())) {
            docs.apply(org, batch);
            batch.clear();
        }
    };
    for (int i = 0; i < bookings; ++i) {
        svc::CentralChange c;
        c.collection = "network_bookings";
        char reference[16];
        std::snprintf(reference, sizeof reference, "NB-%06d", i + 1);
        // One booking an hour, beginning 200 hours before now. Booking 200 falls at the present
        // moment and booking 1,999 lies 1,799 hours, about 75 days, ahead, so the page has past
        // and coming bookings.
        const std::string at = svc::isoFromEpochMs(svc::nowEpochMs() + (i - 200) * 3600000LL);
        c.body = {{"reference", reference},
                  {"bookingStatus", statuses[i % 4]},
                  {"scheduledFor", at},
                  {"scheduledDay", at.substr(0, 10)},
                  {"patient",
                   {{"firstName", "Grace"}, {"lastName", "Auma"}, {"phone", "+256 700 000 000"}}},
                  {"patientName", "Grace Auma"},
                  {"practitionerName", "Dr Amina Yusuf"},
                  {"serviceName", "Cardiology consultation"},
                  {"createdAt", "2026-12-01T08:00:00.000Z"},
                  {"history", Json::array()}};
        // Version 0 goes with each record here, as they are all new.
        c.expectedVersion = 0;
        batch.push_back(std::move(c));
        flush(i + 1 == bookings);
    }
    for (int i = 0; i < requests; ++i) {
        svc::CentralChange c;
        c.collection = "network_service_requests";
        char reference[16];
        std::snprintf(reference, sizeof reference, "SR-%06d", i + 1);
        c.body = {{"reference", reference},
                  {"service", "Home nursing"},
                  {"pricingType", "PER_DAY"},
                  {"pricingLabel", "From UGX 80,000 a day"},
                  {"status", "PENDING_HOSPITAL_REVIEW"},
                  {"patient", {{"firstName", "Joyce"}, {"lastName", "Nakato"}}},
                  {"estimate", {{"amount", 240000}, {"currency", "UGX"}}},
                  {"quotations", Json::array()},
                  {"createdAt", "2026-12-01T08:00:00.000Z"}};
        c.expectedVersion = 0;
        batch.push_back(std::move(c));
        flush(i + 1 == requests);
    }
    std::printf("seeded %d bookings and %d requests in %.0f ms\n", bookings, requests,
                seeding.nsecsElapsed() / 1e6);
    for (const char* path : {"/api/network-bookings", "/api/network-bookings?status=ACCEPTED",
                             "/api/service-requests"}) {
        // Eleven requests a path, the first included: a slow first answer shows up in the worst
        // figure and hardly moves the median.
        Figures f;
        for (int i = 0; i < 11; ++i) {
            QElapsedTimer t;
            t.start();
            syncWait(
                api.sendJson(QStringLiteral("GET"), QString::fromLatin1(path), true, std::nullopt),
                60000);
            f.ms.push_back(t.nsecsElapsed() / 1e6);
        }
        std::printf("%-40s median %6.1f ms, worst %6.1f ms\n", path, f.median(), f.worst());
    }
    Figures first, again;
    // Each round builds a new screen, so loading is measured five times from an empty page.
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        NetworkBookingsScreen screen(api, QStringLiteral("ORG_ADMIN"), [] {});
        screen.resize(1280, 720);
        screen.show();
        // The reply arrives through the event loop, so events are processed here until the page
        // has it. The loop ends only when a booking is present, so the page part needs a bookings
        // count above zero.
        while (screen.loading || screen.bookings.isEmpty())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // grab renders the widget into a pixmap at once, which puts the drawing inside the
        // measured time without waiting for a paint event.
        screen.grab();
        first.ms.push_back(t.nsecsElapsed() / 1e6);
        // Started again so that the second figure holds only the rebuild and the drawing of data
        // already loaded, without the request.
        t.restart();
        screen.rebuild();
        screen.grab();
        again.ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("%-40s median %6.1f ms, worst %6.1f ms\n", "page: opened, loaded and drawn",
                first.median(), first.worst());
    std::printf("%-40s median %6.1f ms, worst %6.1f ms\n", "page: redrawn", again.median(),
                again.worst());
    bench.service().stop();
    return 0;
}
