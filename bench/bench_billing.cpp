// The billing list with 20,000 invoices stored, 5,000 of them raised this month at one site,
// whose open ones belong to 300 patients: the list's request for the month, the billing page
// showing its first page, and the page's group-account lookups of every patient who owes.
#include "api/desktop_api.h"
#include "screens/billing/billing_screen.h"

#include "bench_clinic.h"
#include "core/module.h"
#include "core/service.h"
#include "figures.h"

#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QCoro/QCoroTask>

#include "sync_wait.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The limit is ten minutes in milliseconds, long enough for slow requests on a large clinic.
template <typename T> T wait(QCoro::Task<T> task) {
    return syncWait(std::move(task), 600000);
}

// Runs this thread's event loop until done() holds or the limit passes, and returns the same way
// in both cases. done() is tested first, so a condition that already holds costs no event
// processing. Network replies and widgets on this thread make progress only while such a loop
// runs.
void pump(const std::function<bool()>& done, int limitMs = 60000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Noon of a local day, as stored.
std::string noonOf(const QDate& day) {
    // Noon keeps the calendar day the same in UTC for zones less than twelve hours away: 12:00 at
    // UTC+3 becomes 09:00 of the same day, where local midnight would fall on the day before.
    return QDateTime(day, QTime(12, 0)).toUTC().toString(Qt::ISODateWithMs).toStdString();
}

} // namespace

int main(int argc, char** argv) {
    // Qt picks its platform when QApplication is built, so this has to be set before it. No
    // display is needed then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BenchClinic bench;
    if (!bench.start())
        return 1;
    svc::Service& service = bench.service();
    DesktopApi& api = *bench.api;

    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int month = 5000, owing = 300;
    QElapsedTimer clock;
    clock.start();
    auto clinic = service.context()->clinic();
    const Json sites = wait(api.sendJson(QStringLiteral("GET"), QStringLiteral("/api/sites")));
    // The clinic's own first site takes the month's invoices; the Annex created next only receives
    // older ones.
    const std::string siteA = sites["data"][0]["id"];
    const Json other = wait(api.sendJson(QStringLiteral("POST"), QStringLiteral("/api/sites"), true,
                                         Json{{"name", "Annex"}, {"code", "ANX"}}));
    const std::string siteB = other["id"];
    std::vector<std::string> patients;
    // Patients and group accounts go in with one transaction. The ids are kept in order, because
    // the invoices below choose their patient by position: 0 to 299 owe, 300 to 1999 do not.
    clinic->db.write([&](svc::Tx& tx) {
        for (int i = 0; i < 2000; ++i) {
            char code[32], last[32];
            std::snprintf(code, sizeof code, "PT-%06d", i + 1);
            std::snprintf(last, sizeof last, "Okello-%d", i);
            svc::Json p = clinic->records.create(
                tx, "patients",
                {{"patientCode", code}, {"firstName", "Sarah"}, {"lastName", last}});
            patients.push_back(p["id"]);
        }
        // One in six of those who owe belongs to a group account.
        for (int i = 0; i < owing; i += 6)
            clinic->records.create(tx, "group-accounts",
                                   {{"name", std::string("Account ") + patients[i]},
                                    {"type", "FAMILY"},
                                    {"status", "ACTIVE"},
                                    {"balance", 100000},
                                    {"creditLimit", 0},
                                    {"memberPatientIds", {patients[i]}}});
    });
    const QDate today = QDate::currentDate();
    const QDate first(today.year(), today.month(), 1);
    // Stepping to the next month's first day and back one day finds the month's end whatever its
    // length, so 1 April leads to 1 May and then 30 April.
    const QDate last = first.addMonths(1).addDays(-1);
    const int batch = 5000;
    for (int start = 0; start < count; start += batch) {
        clinic->db.write([&](svc::Tx& tx) {
            for (int i = start; i < std::min(count, start + batch); ++i) {
                // The first 5,000 numbers fall in this month, and one in ten of those is open,
                // which makes 500 open invoices.
                const bool thisMonth = i < month;
                // This month's open invoices are those of the first 300 patients.
                const bool open = thisMonth && i % 10 == 0;
                // Open invoices go round the 300 owing patients: i = 0 is patient 0, i = 2990 is
                // patient 299 and i = 3000 is patient 0 again, so the first 200 have two each and
                // the rest one. Paid invoices go round the other 1,700, which keeps anyone outside
                // the first 300 free of debt.
                const std::string& pid =
                    open ? patients[(i / 10) % owing] : patients[owing + i % (2000 - owing)];
                char number[32], visit[32], lineId[32];
                std::snprintf(number, sizeof number, "INV-%07d", i + 1);
                std::snprintf(visit, sizeof visit, "V%d", i);
                std::snprintf(lineId, sizeof lineId, "line-%d", i);
                // Totals run from 20,000 to 50,000 in steps of 5,000. For i = 10 the remainder is
                // 3, so the total is 35,000 and, the invoice being open, 17,500 is paid and 17,500
                // is left as balance.
                const double total = 20000 + (i % 7) * 5000;
                const double paid = open ? total / 2 : total;
                svc::Json line = {{"id", lineId},    {"description", "Consultation"},
                                  {"quantity", 1},   {"unitPrice", total},
                                  {"amount", total}, {"status", "ACTIVE"}};
                // The site is the first one for this month's invoices and for older ones with an
                // odd number i; older even ones go to the Annex, so the site filter has something
                // to leave out.
                svc::Json doc = {{"invoiceNumber", number},
                                 {"patientId", pid},
                                 {"visitCode", visit},
                                 {"visitType", "OPD"},
                                 {"siteId", thisMonth || i % 2 ? siteA : siteB},
                                 {"status", open ? "PART_PAID" : "PAID"},
                                 {"totalAmount", total},
                                 {"totalPaid", paid},
                                 {"balance", total - paid},
                                 {"items", {line}},
                                 {"payments", svc::Json::array()}};
                svc::Json made = clinic->records.create(tx, "invoices", doc);
                // This month's invoices are spread over all its days, including those still to
                // come. Older ones lie 1 to 700 days before the first of the month, so none of
                // them slips into the date range.
                const QDate day = thisMonth ? first.addDays(i % first.daysInMonth())
                                            : first.addDays(-1 - (i % 700));
                const std::string at = noonOf(day);
                // The date is held twice, in the column and inside the JSON body, and both get the
                // same instant. Doing it in the transaction that creates the invoice means the two
                // are never seen to differ.
                tx.exec("UPDATE records SET created_at = ?, body = json_set(body, '$.createdAt', "
                        "?) WHERE collection = 'invoices' AND id = ?",
                        {at, at, made["id"].get<std::string>()});
            }
        });
    }
    std::printf("seeded %d invoices (%d this month at one site, open ones of %d patients) in "
                "%.1f s\n",
                count, month, owing, clock.elapsed() / 1000.0);

    const QString from = first.toString(Qt::ISODate), to = last.toString(Qt::ISODate);
    const QString query = QStringLiteral("/api/invoices?site_id=") + QString::fromStdString(siteA) +
                          "&dateFrom=" + from + "&dateTo=" + to;
    // Asks for an uncompressed reply, as the plain HTTP requests below do, so the two medians
    // differ by client work and not by compression. The header is shared state and stays until it
    // is cleared after the loop.
    ApiExtras::headers.insert(QStringLiteral("Accept-Encoding"), QStringLiteral("identity"));
    Figures request;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer t;
        t.start();
        const Json reply = wait(api.sendJson(QStringLiteral("GET"), query));
        // Taken before the first round's printout, whose additional request for the whole site
        // therefore stays out of the figures.
        request.ms.push_back(t.nsecsElapsed() / 1e6);
        if (i == 0)
            std::printf(
                "  the month's list: %zu invoices (site: %zu)\n", reply["data"].size(),
                wait(api.sendJson(QStringLiteral("GET"),
                                  "/api/invoices?site_id=" + QString::fromStdString(siteA)))["data"]
                    .size());
    }
    // From here the billing page sends its requests without the added header.
    ApiExtras::headers.clear();
    std::printf("the month's list through DesktopApi, reply decoded: median %.1f ms, worst "
                "%.1f ms\n",
                request.median(), request.worst());
    // The same over plain HTTP: the service's answer without the client's decoding.
    QNetworkAccessManager net;
    Figures plain;
    for (int i = 0; i < 20; ++i) {
        QNetworkRequest r(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(bench.port) + query));
        // These requests bypass DesktopApi, so the desktop token and the bearer token are set by
        // hand.
        r.setRawHeader("x-desktop-token", QByteArray::fromStdString(bench.token));
        r.setRawHeader("authorization", "Bearer " + api.accessToken->toUtf8());
        r.setRawHeader("accept-encoding", "identity");
        QElapsedTimer t;
        t.start();
        QNetworkReply* reply = net.get(r);
        pump([&] { return reply->isFinished(); });
        // The body is read before the clock is looked at, so the figure covers the full reply and
        // not just its headers.
        const QByteArray bytes = reply->readAll();
        plain.ms.push_back(t.nsecsElapsed() / 1e6);
        if (i == 0)
            std::printf("  reply of %.1f MB, status %d\n", bytes.size() / 1e6,
                        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
        reply->deleteLater();
    }
    std::printf("the month's list over plain HTTP: median %.1f ms, worst %.1f ms\n", plain.median(),
                plain.worst());

    Figures page, lookups, redraw;
    for (int i = 0; i < 5; ++i) {
        // A new screen per round, so that no round starts with the invoices of the one before.
        BillingScreen screen(api, QStringLiteral("CASHIER"));
        screen.resize(1280, 800);
        screen.show();
        // The page opens on every invoice of the site; then the month is chosen.
        pump([&] { return !screen.loading; });
        // The first load left invoices in the list and loading at false. Both are reset, or the
        // two waits below would end at once on the old state.
        screen.invoices.clear();
        screen.loading = true;
        screen.fromDate = from;
        screen.toDate = to;
        QElapsedTimer t;
        t.start();
        screen._load();
        pump([&] { return !screen.invoices.isEmpty(); });
        QCoreApplication::processEvents();
        // Taken once the invoices are in and the pending events, drawing included, have been
        // handled.
        page.ms.push_back(t.nsecsElapsed() / 1e6);
        pump([&] { return !screen.loading; });
        // The same timer runs on until loading ends, so this figure contains the page's time and
        // is not to be added to it.
        lookups.ms.push_back(t.nsecsElapsed() / 1e6);
        QElapsedTimer r;
        r.start();
        // Nothing is fetched here: the screen is built again from the invoices it already holds.
        screen.rebuild();
        QCoreApplication::processEvents();
        redraw.ms.push_back(r.nsecsElapsed() / 1e6);
        if (i == 0)
            std::printf("  patients with a group account among those who owe: %lld\n",
                        static_cast<long long>(screen.patientsWithAccount.size()));
    }
    std::printf("billing page showing page 1 of the month: median %.1f ms, worst %.1f ms\n",
                page.median(), page.worst());
    std::printf("page 1 built and drawn again from the loaded month: median %.1f ms\n",
                redraw.median());
    std::printf("every \"Pay\" lookup ended: median %.1f ms, worst %.1f ms\n", lookups.median(),
                lookups.worst());
    service.stop();
    return 0;
}
