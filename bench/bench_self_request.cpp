// The walk-in self-request against a large clinic: 50,000 items and 5,000 catalogue services.
// A request of 20 lines stored and invoiced over HTTP (medicines, and tests priced from the
// catalogue), and the page's item drop-down of 50,000 items opening.
#include "api/desktop_api.h"
#include "screens/staff_tools/self_request_screen.h"

#include "bench_clinic.h"
#include "core/module.h"
#include "core/service.h"
#include "figures.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>

#include "sync_wait.h"

#include <cstdio>
#include <vector>

namespace {
// Waits for the task on the spot, so a request has been answered in full before the timer around
// it is read.
template <typename T> T wait(QCoro::Task<T> task) {
    return syncWait(std::move(task), 600000);
}
// Takes a pattern with one int conversion; text beyond 63 characters is cut off.
std::string fmt(const char* pattern, int n) {
    char buf[64];
    std::snprintf(buf, sizeof buf, pattern, n);
    return buf;
}
// Keeps handling events until the condition holds or the limit is reached, and doesn't tell the
// caller which of the two ended it.
void pump(const std::function<bool()>& done, int limitMs = 120000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}
} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BenchClinic bench;
    if (!bench.start())
        return 1;
    DesktopApi& api = *bench.api;
    auto clinic = bench.service().context()->clinic();
    const Json sites = wait(api.sendJson(QStringLiteral("GET"), QStringLiteral("/api/sites")));
    const std::string site = sites["data"][0]["id"];

    QElapsedTimer clock;
    clock.start();
    // Holds the ids of the stored items, which the request lines below pick from by index. It
    // needs all 50,000, since the index is taken modulo that number.
    std::vector<std::string> items;
    for (int start = 0; start < 50000; start += 5000)
        clinic->db.write([&](svc::Tx& tx) {
            std::vector<svc::Json> docs;
            for (int i = start; i < start + 5000; ++i)
                docs.push_back({{"name", fmt("Medicine %05d 500 mg", i)},
                                {"itemType", i % 5 == 0 ? "SUPPLY" : "DRUG"},
                                {"sellingPrice", 100 + i % 900},
                                {"siteId", site}});
            // The ids come from the documents that createMany returns, as the ones passed in have
            // none.
            for (const svc::Json& d : clinic->records.createMany(tx, "items", docs))
                items.push_back(d["id"]);
        });
    clinic->db.write([&](svc::Tx& tx) {
        // Odd numbers are laboratory tests and even ones radiology. Name and code carry the same
        // number, so a request line can be built from the number alone.
        std::vector<svc::Json> docs;
        for (int i = 0; i < 5000; ++i)
            docs.push_back({{"name", fmt("Test %04d panel", i)},
                            {"category", i % 2 ? "LAB" : "RADIOLOGY"},
                            {"serviceCode", fmt("T%04d", i)},
                            {"price", 1000 + i},
                            {"siteId", site}});
        clinic->records.createMany(tx, "service-catalog", docs);
    });
    const svc::Json patient = clinic->records.create(
        "patients", {{"firstName", "Amina"}, {"lastName", "Okot"}, {"sex", "F"}});
    std::printf("seeded 50,000 items and 5,000 services in %.1f s\n", clock.elapsed() / 1000.0);

    Figures pharmacy, lab;
    for (int run = 0; run < 20; ++run) {
        // The lines are put together before the timer starts, so only the request itself is
        // measured. In a request the item index moves by 2,503 a line, 47,557 over all 20, so no
        // item comes twice. Run 0 begins with items 1, 2,504 and 5,007.
        Json lines = Json::array();
        for (int l = 0; l < 20; ++l)
            lines.push_back(
                {{"itemId", items[static_cast<std::size_t>((run * 997 + l * 2503 + 1) % 50000)]},
                 {"dosage", "1x3"},
                 {"duration", 5},
                 {"qty", 15}});
        QElapsedTimer t;
        t.start();
        wait(api.sendJson(QStringLiteral("POST"), QStringLiteral("/api/self-request"), true,
                          Json{{"requestType", "PHARMACY_ONLY"}, {"items", lines}}));
        pharmacy.ms.push_back(t.nsecsElapsed() / 1e6);

        Json tests = Json::array();
        for (int l = 0; l < 20; ++l) {
            // % binds tighter than |, so the remainder is taken first and then made odd. Run 1
            // starts at 132, which becomes 133, then 135, 137 and so on: steps of two keep the 20
            // tests distinct. The largest even remainder, 4,998, would become 4,999 and still be
            // in the catalogue.
            const int n = (run * 131 + l * 2 + 1) % 5000 | 1; // the laboratory's odd numbers
            tests.push_back(
                {{"testName", fmt("Test %04d panel", n)}, {"testCode", fmt("T%04d", n)}});
        }
        // Restarted only now, so building the test lines isn't counted.
        t.restart();
        // This request names a stored patient, which the pharmacy request above does not.
        wait(api.sendJson(
            QStringLiteral("POST"), QStringLiteral("/api/self-request"), true,
            Json{{"requestType", "LAB_ONLY"}, {"items", tests}, {"patientId", patient["id"]}}));
        lab.ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("20 medicine lines stored and invoiced: median %.1f ms, worst %.1f ms\n",
                pharmacy.median(), pharmacy.worst());
    std::printf("20 catalogue tests stored and invoiced: median %.1f ms, worst %.1f ms\n",
                lab.median(), lab.worst());

    SelfRequestScreen screen(api, QStringLiteral("PHARMACIST"));
    screen.resize(1280, 900);
    // The screen is already built and sized at this point, so the figure covers showing it and
    // loading its items, not its construction.
    clock.restart();
    screen.show();
    pump([&] { return screen._items.size() >= 50000; }, 60000);
    std::printf("the page with %lld items loaded: %.0f ms\n",
                static_cast<long long>(screen._items.size()), double(clock.elapsed()));
    Figures open;
    for (int run = 0; run < 10; ++run) {
        // Each run drops the lines and adds a single new one, so the drop-down that is opened
        // belongs to the first line, "line0".
        screen._lines.clear();
        screen._addLine();
        // The line's widget may appear only after events have been handled, and the lookup that
        // follows needs it to exist.
        pump([&] { return screen.findChild<QWidget*>("line0") != nullptr; });
        auto* box = screen.findChild<QWidget*>("line0")->findChild<ItemPicker*>("item");
        QElapsedTimer t;
        t.start();
        box->showPopup();
        // Handling events here brings the popup's queued layout and painting into the measured
        // time.
        QCoreApplication::processEvents();
        open.ms.push_back(t.nsecsElapsed() / 1e6);
        // Closed after the time is taken, so hiding isn't counted and the next run opens a closed
        // list.
        box->hidePopup();
    }
    std::printf("the item drop-down of 50,000 items opened: median %.1f ms, worst %.1f ms\n",
                open.median(), open.worst());
    return 0;
}
