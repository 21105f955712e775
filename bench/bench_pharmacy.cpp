// The pharmacy with 50,000 prescription items stored, 2,000 of them waiting: the 30-day
// pending list and the dispense queue over HTTP; and the stock tab over 3,000 items with
// 12,000 batches: its first drawing and a search keystroke.
#include "api/desktop_api.h"
#include "screens/pharmacy/pharmacy_stock_tab.h"

#include "bench_clinic.h"
#include "core/module.h"
#include "core/service.h"
#include "figures.h"
#include "kit/list_view.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QUrl>

#include "sync_wait.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {
// Turns an asynchronous call into a blocking one, so a timer around it covers the whole round
// trip, reading the reply included. The task is moved in and can't be awaited a second time.
template <typename T> T wait(QCoro::Task<T> task) {
    return syncWait(std::move(task), 600000);
}
// The pattern must hold one int conversion. The buffer takes 63 characters and the terminator;
// snprintf cuts longer text without a word.
std::string fmt(const char* pattern, int n) {
    char buf[64];
    std::snprintf(buf, sizeof buf, pattern, n);
    return buf;
}
// Runs the event loop in turns of up to 5 ms until done() holds or the limit passes. The condition
// is checked first, so one that already holds handles no events. Nothing is returned at the limit,
// so a caller that must know the difference has to test its condition again.
void pump(const std::function<bool()>& done, int limitMs = 60000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}
} // namespace

int main(int argc, char** argv) {
    // Qt chooses its platform plugin while QApplication is being constructed, so this has to come
    // first. With "offscreen" the widgets are laid out and painted without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BenchClinic bench;
    if (!bench.start())
        return 1;
    DesktopApi& api = *bench.api;
    // Direct access to the clinic's store: the seeding below goes through it in transactions,
    // while the timed calls go through the API.
    auto clinic = bench.service().context()->clinic();
    // atoi gives 0 for text that isn't a number, and then no items are seeded. With a count of
    // 2,000 or less every item is a waiting one, because count - waiting is not above zero.
    const int count = argc > 1 ? std::atoi(argv[1]) : 50000;
    const int waiting = 2000;
    const Json sites = wait(api.sendJson(QStringLiteral("GET"), QStringLiteral("/api/sites")));
    const std::string site = sites["data"][0]["id"];

    QElapsedTimer clock;
    clock.start();
    std::vector<std::string> patients, visits;
    // Patients and visits are pushed in step, so index i in both vectors belongs to the same
    // person. The prescription items rely on that pairing.
    clinic->db.write([&](svc::Tx& tx) {
        for (int i = 0; i < 1000; ++i) {
            svc::Json p = clinic->records.create(
                tx, "patients",
                {{"firstName", "Amina"}, {"lastName", fmt("Okot-%d", i)}, {"sex", "F"}});
            patients.push_back(p["id"]);
            svc::Json v = clinic->records.create(tx, "visits",
                                                 {{"visitCode", fmt("V%d", i)},
                                                  {"patientId", p["id"]},
                                                  {"visitType", "OPD"},
                                                  {"status", "REGISTERED"},
                                                  {"siteId", site}});
            visits.push_back(v["id"]);
        }
    });
    // The waiting items come last (newest); 300 of them billed on 150 visits' invoices.
    for (int start = 0; start < count; start += 5000)
        clinic->db.write([&](svc::Tx& tx) {
            // Each transaction takes at most 5,000 items, and std::min trims the last: a count of
            // 12,000 is written as 5,000, 5,000 and 2,000.
            for (int i = start; i < std::min(count, start + 5000); ++i) {
                // With 50,000 items, numbers 0 to 47,999 are dispensed, 48,000 to 49,699 pending
                // and 49,700 to 49,999 billed. The status is chosen by testing billed first, since
                // a billed item also counts as waiting.
                const bool waits = i >= count - waiting;
                const bool billed = waits && i >= count - 300;
                // One index picks both the visit and its patient, so the two agree in each item.
                // Item 48,123 goes to visit 123, and so does item 49,123: the 2,000 waiting items
                // put two on each of the 1,000 visits.
                const std::size_t v = static_cast<std::size_t>(i) % visits.size();
                svc::Json doc = {{"visitId", visits[v]},
                                 {"patientId", patients[v]},
                                 {"siteId", site},
                                 {"drugName", fmt("Drug %d", i % 400)},
                                 {"dosage", "500 mg"},
                                 {"frequency", "TDS"},
                                 {"duration", "5 days"},
                                 {"quantity", 10},
                                 {"unitPrice", 500},
                                 {"status", billed  ? "BILLED"
                                            : waits ? "PENDING"
                                                    : "DISPENSED"},
                                 {"prescriberName", "Dr Okello"}};
                clinic->records.create(tx, "prescription-items", doc);
            }
        });
    // What was dispensed is older than the pending window.
    const std::string old =
        QDateTime::currentDateTimeUtc().addDays(-60).toString(Qt::ISODateWithMs).toStdString();
    clinic->db.write([&](svc::Tx& tx) {
        // The creation time is kept in a column and again inside the JSON body. Both are set to
        // the same value, so a query on either one sees the item as 60 days old.
        tx.exec(
            "UPDATE records SET created_at = ?, body = json_set(body, '$.createdAt', ?) WHERE "
            "collection = 'prescription-items' AND json_extract(body, '$.status') = 'DISPENSED'",
            {old, old});
        return 0;
    });
    std::printf("seeded %d prescription items (%d waiting) in %.1f s\n", count, waiting,
                clock.elapsed() / 1000.0);

    // The time holds colons, which are percent-encoded before the text goes into the query string.
    const QString from = QString::fromUtf8(QUrl::toPercentEncoding(
        QDateTime::currentDateTimeUtc().addDays(-30).toString(Qt::ISODateWithMs)));
    // Both waiting statuses are asked for, so with the default seed the list should hold the 2,000
    // waiting items and none of the dispensed ones.
    const QString pendingPath = QStringLiteral("/api/prescription-items?site_id=") +
                                QString::fromStdString(site) + QStringLiteral("&date_from=") +
                                from + QStringLiteral("&status=PENDING,BILLED");
    Figures pending, queue;
    // The two requests take turns within a round, so a slow spell on the machine touches both sets
    // of figures. The first round is kept, so any warming up is part of the figures.
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer t;
        t.start();
        const Json r = wait(api.sendJson(QStringLiteral("GET"), pendingPath));
        // Nanoseconds divided by 1e6 keep the fraction of a millisecond that elapsed() would drop.
        pending.ms.push_back(t.nsecsElapsed() / 1e6);
        if (i == 0)
            std::printf("  pending list: %zu rows\n", r["data"].size());
        t.restart();
        const Json q = wait(
            api.sendJson(QStringLiteral("GET"), QStringLiteral("/api/pharmacy/dispense-queue")));
        queue.ms.push_back(t.nsecsElapsed() / 1e6);
        if (i == 0)
            std::printf("  dispense queue: %zu visits\n", q["data"].size());
    }
    // The same list with the reply sent uncompressed: the service's work without the
    // transport's compression.
    Figures plain;
    // These headers are shared state outside this function, so the entry stays in force until it
    // is cleared after the loop.
    ApiExtras::headers.insert(QStringLiteral("Accept-Encoding"), QStringLiteral("identity"));
    for (int i = 0; i < 10; ++i) {
        QElapsedTimer t;
        t.start();
        wait(api.sendJson(QStringLiteral("GET"), pendingPath));
        plain.ms.push_back(t.nsecsElapsed() / 1e6);
    }
    // Empties the whole set, not just this entry, so the stock tab's requests below are made
    // without it.
    ApiExtras::headers.clear();
    std::printf("30-day pending list, reply uncompressed: median %.1f ms, worst %.1f ms\n",
                plain.median(), plain.worst());
    std::printf("30-day pending list: median %.1f ms, worst %.1f ms\n", pending.median(),
                pending.worst());
    std::printf("dispense queue: median %.1f ms, worst %.1f ms\n", queue.median(), queue.worst());

    clinic->db.write([&](svc::Tx& tx) {
        // 3,000 items with four batches each give the 12,000 batches that the wait for the tab
        // counts on. Change these numbers and that condition together.
        for (int i = 0; i < 3000; ++i) {
            svc::Json it =
                clinic->records.create(tx, "items",
                                       {{"name", fmt("Item %d", i)},
                                        {"sku", fmt("SKU-%d", i)},
                                        {"itemType", "DRUG"},
                                        {"categoryName", i % 2 ? "Antibiotics" : "Analgesics"},
                                        {"sellingPrice", 1000 + i},
                                        {"siteId", nullptr}});
            // Quantities run from 0 to 29, so some batches are empty: item 29 gets 29, 0, 1 and 2.
            // The expiry dates are the 15th of January to April 2027.
            for (int b = 0; b < 4; ++b)
                clinic->records.create(tx, "inventory",
                                       {{"itemId", it["id"]},
                                        {"batchNo", fmt("B%d", b)},
                                        {"qtyOnHand", (i + b) % 30},
                                        {"expiryDate", fmt("2027-0%d-15", 1 + b)},
                                        {"siteId", site}});
        }
    });
    Figures draw, keystroke;
    // A new tab is built in each round and destroyed at its end, so every drawing starts with an
    // empty catalogue.
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer t;
        t.start();
        PharmacyStock tab(api);
        tab.resize(1280, 900);
        tab.show();
        // The tab counts as loaded only when both lists are in. If either stayed short, the round
        // would last until pump's limit of 60 seconds.
        pump([&] { return tab._catalog.size() >= 3000 && tab._batches.size() >= 12000; });
        // One more turn lets the events queued by the last data, repaints among them, run inside
        // the measured time.
        QCoreApplication::processEvents();
        draw.ms.push_back(t.nsecsElapsed() / 1e6);
        auto* search = tab.findChild<QLineEdit*>();
        // The texts go from broad to narrow. Matched anywhere in the name without regard to case,
        // "item 2" fits 1,111 items and "item 29" fits 111 (29, 290 to 299, 2900 to 2999). "anti"
        // occurs in no item name, only in the category of the odd-numbered half.
        for (const char* text : {"i", "it", "ite", "item 2", "item 29", "anti"}) {
            QElapsedTimer k;
            k.start();
            // setText swaps the whole text in one change, so each step measures one search,
            // however many characters differ.
            search->setText(QString::fromUtf8(text));
            QCoreApplication::processEvents();
            keystroke.ms.push_back(k.nsecsElapsed() / 1e6);
        }
    }
    std::printf("stock tab (3,000 items, 12,000 batches) drawn: median %.1f ms, worst %.1f ms\n",
                draw.median(), draw.worst());
    std::printf("stock tab search keystroke: median %.1f ms, worst %.1f ms\n", keystroke.median(),
                keystroke.worst());
    return 0;
}
