// The cash office with 30,000 invoices in a month, 5,000 of them paid today: the sales
// report's answer and its tab showing a page, the day's cashbook and a search keystroke on it.
#include "api/desktop_api.h"
#include "screens/finance/finance_screen.h"

#include "bench_clinic.h"
#include "core/module.h"
#include "core/service.h"
#include "figures.h"
#include "sync_wait.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

template <typename T> T wait(QCoro::Task<T> task) {
    return syncWait(std::move(task), 600000);
}

// Runs the event loop on this thread until `done` holds, testing it before each pass. It returns
// nothing when the limit is reached, so a figure close to 60,000 ms means the condition was never
// met.
void pump(const std::function<bool()>& done, int limitMs = 60000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Colons become %3A, so T00:00:00 is sent as T00%3A00%3A00. The result is plain ASCII, which makes
// fromLatin1 lossless.
QString encoded(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BenchClinic bench;
    if (!bench.start())
        return 1;
    svc::Service& service = bench.service();
    DesktopApi& api = *bench.api;
    const int count = argc > 1 ? std::atoi(argv[1]) : 30000;
    const int today = 5000;

    // Asks the screen for its day instead of the system clock, so the seeded payments, the
    // requests and the screen agree on what today is.
    const QString day = FinanceScreen::_today();
    const QDate financeDay = QDate::fromString(day, Qt::ISODate);
    // The first eight characters keep year and month: 2030-05-17 becomes 2030-05- and then
    // 2030-05-01.
    const QString monthStart = day.left(8) + QStringLiteral("01");
    // The days of the month before today: 16 on the 17th and 0 on the 1st. The 0 has to be caught
    // below before it is used as a divisor.
    const int earlierDays = financeDay.day() - 1;
    QElapsedTimer clock;
    clock.start();
    auto clinic = service.context()->clinic();
    // One real patient, whose id each invoice carries; the names and codes on the invoices vary on
    // their own.
    const Json p =
        wait(api.sendJson(QStringLiteral("POST"), QStringLiteral("/api/patients"), true,
                          Json{{"firstName", "Bench"}, {"lastName", "Patient"}, {"sex", "F"}}));
    // Picked by i % 4. CASH stands twice, so half of the payments are cash.
    static const char* methods[] = {"CASH", "MOMO_MANUAL", "CARD_MANUAL", "CASH"};
    const int batch = 5000;
    // Each turn is its own transaction of up to 5,000 invoices, six of them for 30,000; std::min
    // shortens the last when the count is not a multiple.
    for (int start = 0; start < count; start += batch) {
        clinic->db.write([&](svc::Tx& tx) {
            for (int i = start; i < std::min(count, start + batch); ++i) {
                // The last 5,000 invoices are today's: 25,000 to 29,999 of 30,000. On the first of
                // the month all are, which also keeps `i % earlierDays` from dividing by zero.
                const bool paidToday = i >= count - today || earlierDays == 0;
                // Earlier invoices spread over the month's earlier finance days, at noon there.
                const QDate on =
                    paidToday ? financeDay
                              : QDate(financeDay.year(), financeDay.month(), 1 + i % earlierDays);
                // Used for the payment and, on earlier invoices, for the record's own times too,
                // so that both fall on the same day.
                const std::string at = paidToday ? svc::nowIso()
                                                 : QDateTime(on, QTime(9, 0), Qt::UTC)
                                                       .toString(Qt::ISODateWithMs)
                                                       .toStdString();
                // Runs from 5000 to 14,500 in steps of 500, repeating after 20 invoices.
                const double price = 5000 + (i % 20) * 500;
                char number[32];
                std::snprintf(number, sizeof number, "INV-%07d", i + 1);
                svc::Json items = svc::Json::array();
                items.push_back({{"id", "l1-" + std::to_string(i)},
                                 {"description", "Consultation"},
                                 {"unitPrice", price},
                                 {"quantity", 1},
                                 {"amount", price},
                                 {"status", "ACTIVE"}});
                items.push_back({{"id", "l2-" + std::to_string(i)},
                                 {"description", "Lab test"},
                                 {"unitPrice", 2000},
                                 {"quantity", 1},
                                 {"amount", 2000},
                                 {"status", "ACTIVE"}});
                // Each fifth invoice leaves the 2000 for the lab test unpaid. For i = 5 the price
                // is 7500, the total 9500, paid 7500 and the balance 2000; for i = 6 the price is
                // 8000 and the full 10,000 is paid.
                const double paid = i % 5 ? price + 2000 : price;
                svc::Json pays = svc::Json::array();
                pays.push_back({{"id", "p-" + std::to_string(i)},
                                {"receiptNo", "RCT-" + std::to_string(i + 1)},
                                {"amount", paid},
                                {"method", methods[i % 4]},
                                {"receivedBy", "Bench Cashier"},
                                {"receivedByUserId", "bench-user"},
                                {"createdAt", at}});
                // The totals are written out here, so a change to an item's price or to the
                // payment must be carried into totalAmount, totalPaid and balance as well.
                svc::Json doc = {{"invoiceNumber", number},
                                 {"patientId", p["id"]},
                                 {"patientName", "Bench Patient " + std::to_string(i % 900)},
                                 {"patientCode", "PT-" + std::to_string(i % 900)},
                                 {"status", i % 5 ? "PAID" : "PART_PAID"},
                                 {"items", items},
                                 {"payments", pays},
                                 {"totalAmount", price + 2000},
                                 {"totalPaid", paid},
                                 {"balance", price + 2000 - paid}};
                // The new id is needed to backdate earlier invoices. Their times are changed both
                // in the table's columns and inside the JSON body, so that the two copies agree.
                svc::Json made = clinic->records.create(tx, "invoices", doc);
                if (!paidToday)
                    tx.exec("UPDATE records SET created_at = ?, updated_at = ?, body = "
                            "json_set(body, '$.createdAt', ?, '$.updatedAt', ?) WHERE "
                            "collection = 'invoices' AND id = ?",
                            {at, at, at, at, made["id"].get<std::string>()});
            }
        });
    }
    std::printf("seeded %d invoices from %s, %d paid on the finance day %s, in %.1f s\n", count,
                qPrintable(monthStart), today, qPrintable(day), clock.elapsed() / 1000.0);

    // Covers whole days, from the first of the month at 00:00:00 to today at 23:59:59.
    const QString report = QStringLiteral("/api/reports/sales-report?from=") +
                           encoded(monthStart + QStringLiteral("T00:00:00")) +
                           QStringLiteral("&to=") + encoded(day + QStringLiteral("T23:59:59"));
    Figures sales;
    for (int i = 0; i < 10; ++i) {
        QElapsedTimer t;
        t.start();
        const Json r = wait(api.sendJson(QStringLiteral("GET"), report));
        // Read once the reply is back as Json, so the client's part of the request is counted
        // along with the service's.
        sales.ms.push_back(t.nsecsElapsed() / 1e6);
        if (i == 0)
            std::printf("  sales report: %s invoices, %zu rows sent\n",
                        r["totalRows"].dump().c_str(), r["rows"].size());
    }
    std::printf("sales report over a month: median %.1f ms, worst %.1f ms\n", sales.median(),
                sales.worst());

    // The same form of range as the report's but for today alone, so it meets the 5,000 invoices
    // paid today and not the rest of the month.
    const QString cashbook = QStringLiteral("/api/finance/daily-cashbook?from=") +
                             encoded(day + QStringLiteral("T00:00:00")) + QStringLiteral("&to=") +
                             encoded(day + QStringLiteral("T23:59:59")) +
                             QStringLiteral("&localDate=") + day;
    Figures book;
    for (int i = 0; i < 10; ++i) {
        QElapsedTimer t;
        t.start();
        const Json r = wait(api.sendJson(QStringLiteral("GET"), cashbook));
        book.ms.push_back(t.nsecsElapsed() / 1e6);
        if (i == 0)
            std::printf("  cashbook: %zu entries\n", r["transactions"].size());
    }
    std::printf("a day's cashbook: median %.1f ms, worst %.1f ms\n", book.median(), book.worst());
    // The same two with the replies sent uncompressed: the service's work without the
    // transport's compression.
    ApiExtras::headers.insert(QStringLiteral("Accept-Encoding"), QStringLiteral("identity"));
    Figures plainSales, plainBook;
    // Both requests in each turn have their own timer, so neither figure contains the other.
    for (int i = 0; i < 10; ++i) {
        QElapsedTimer t;
        t.start();
        wait(api.sendJson(QStringLiteral("GET"), report));
        plainSales.ms.push_back(t.nsecsElapsed() / 1e6);
        QElapsedTimer b;
        b.start();
        wait(api.sendJson(QStringLiteral("GET"), cashbook));
        plainBook.ms.push_back(b.nsecsElapsed() / 1e6);
    }
    // The header is shared by later requests, so it is taken away before the screens are timed.
    ApiExtras::headers.clear();
    std::printf("uncompressed: sales report median %.1f ms, cashbook median %.1f ms\n",
                plainSales.median(), plainBook.median());

    Figures tab, page, cbShown, keystroke;
    for (int i = 0; i < 5; ++i) {
        // A new screen each round, so no report or cashbook is left over from the one before.
        FinanceScreen screen(api, QStringLiteral("ORG_ADMIN"));
        screen.resize(1280, 800);
        screen.show();
        // Lets the shift finish loading first, so that it does not run into the report's time.
        pump([&] { return !screen._shiftLoading; });
        screen._srFrom.setText(monthStart);
        screen.selectTab(6);
        // Gives the chosen tab a chance to be laid out before its button is looked up by object
        // name and clicked.
        QCoreApplication::processEvents();
        QElapsedTimer t;
        t.start();
        screen.findChild<QPushButton*>(QStringLiteral("srGenerate"))->click();
        // Needs the report as well as the end of loading; loading that has ended without a report
        // is not enough.
        pump([&] { return !screen._srLoading && screen._srReport; });
        QCoreApplication::processEvents();
        tab.ms.push_back(t.nsecsElapsed() / 1e6);
        QElapsedTimer r;
        r.start();
        // Fills the page again without clicking Generate, to separate drawing from the request.
        screen.refill();
        QCoreApplication::processEvents();
        page.ms.push_back(r.nsecsElapsed() / 1e6);

        QElapsedTimer c;
        c.start();
        screen.selectTab(1);
        // `_cbTried` is tested too, because `_cbLoading` alone is also false before any loading
        // has begun.
        pump([&] { return screen._cbTried && !screen._cbLoading; });
        QCoreApplication::processEvents();
        cbShown.ms.push_back(c.nsecsElapsed() / 1e6);
        auto* search = screen.findChild<QLineEdit*>(QStringLiteral("cbSearch"));
        // Three growing prefixes, a longer name and a piece of a payment method. Five texts in
        // five rounds give 25 samples.
        for (const char* text : {"b", "be", "ben", "bench patient 1", "momo"}) {
            QElapsedTimer k;
            k.start();
            search->setText(QString::fromLatin1(text));
            // QLineEdit sends textEdited for a user's typing but not for setText, so it is emitted
            // by hand to act as a keystroke.
            Q_EMIT search->textEdited(search->text());
            QCoreApplication::processEvents();
            keystroke.ms.push_back(k.nsecsElapsed() / 1e6);
        }
    }
    std::printf("sales report tab, Generate to its first page shown: median %.1f ms, worst %.1f "
                "ms\n",
                tab.median(), tab.worst());
    std::printf("  the page drawn again from the loaded report: median %.1f ms\n", page.median());
    std::printf("cashbook tab loaded and shown: median %.1f ms\n", cbShown.median());
    std::printf("cashbook search keystroke redrawn: median %.1f ms, worst %.1f ms\n",
                keystroke.median(), keystroke.worst());
    service.stop();
    return 0;
}
