// The clinic dashboard with a large clinic in the substitute service: 60,000 visits (400 of
// them today), 20,000 appointments, 40,000 lab orders and 30,000 invoices, of which 2,000 were
// paid today. Times the summary with each role's sources, the page to its figures, and the
// cashier's summary of the day's 2,000 payments.
#include "api/desktop_api.h"
#include "screens/account/dashboard_logic.h"
#include "screens/account/dashboard_screen.h"

#include "bench_clinic.h"
#include "core/module.h"
#include "core/service.h"
#include "figures.h"

#include <QApplication>
#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>

#include <QCoro/QCoroTask>

#include "sync_wait.h"

#include <cstdio>
#include <functional>

namespace {

// Seeds a large clinic straight into the service's database and times the dashboard's summary, the
// payment summary and the whole page against it. All the seeding is one write transaction, at the
// end of which the timestamps are rewritten so that only chosen rows count as today's. The
// requests go through one signed-in client, first by role and then by single source. Record ranges
// and the limits of the timestamp update depend on each other and must be changed together.
template <typename T> T wait(QCoro::Task<T> task) {
    return syncWait(std::move(task), 600000);
}

// Runs fn the given number of times and keeps every duration in milliseconds, the first run
// included. Whatever fn creates and destroys is inside the figure, because the clock is read after
// it returns.
Figures timed(int runs, const std::function<void()>& fn) {
    Figures f;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        fn();
        f.ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    return f;
}

// Joins a prefix and a number: num("p-", 7) gives p-7. Seeding relies on this to name the same
// patient from several collections.
std::string num(const std::string& prefix, int n) {
    return QString::fromStdString(prefix).append(QString::number(n)).toStdString();
}

} // namespace

int main(int argc, char** argv) {
    // Has to come before QApplication, whose constructor picks the platform plugin; with offscreen
    // the page is drawn without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BenchClinic bench;
    if (!bench.start())
        return 1;
    DesktopApi& api = *bench.api;
    auto clinic = bench.service().context()->clinic();
    // Visits and invoices are stored under the clinic's first site, and the payment summary is
    // asked for the same one; with another id it would not match the seeded invoices.
    const std::string site = wait(api.listSites())["data"][0]["id"].get<std::string>();
    const std::string today = QDate::currentDate().toString(Qt::ISODate).toStdString();
    const std::string now =
        QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
    const std::string past = "2026-01-10T08:00:00.000Z";
    static const char* visitStates[] = {"WAITING_NURSE", "IN_TRIAGE", "WAITING_DOCTOR",
                                        "IN_CONSULT", "COMPLETED"};
    static const char* methods[] = {"CASH", "MOMO_MANUAL", "CARD_MANUAL", "BANK"};
    // Every create and both updates share this transaction, so the updates at the end see the rows
    // made above them, and the seeding is not slowed by a commit for each record.
    clinic->db.write([&](svc::Tx& tx) {
        auto& rec = clinic->records;
        // The ids are given here and not generated, so that i % 500 in the loops below always
        // lands on a patient that exists, from p-0 to p-499.
        for (int i = 0; i < 500; ++i)
            rec.create(
                tx, "patients",
                {{"id", num("p-", i)}, {"firstName", num("Patient", i)}, {"lastName", "Bench"}});
        // The last 400 visits, from 59,600 on, go through the five states in turn, 80 of each; the
        // earlier ones are all completed.
        for (int i = 0; i < 60000; ++i)
            rec.create(tx, "visits",
                       {{"patientId", num("p-", i % 500)},
                        {"visitCode", num("V-", i)},
                        {"status", i < 59600 ? "COMPLETED" : visitStates[i % 5]},
                        {"siteId", site}});
        // The last 50 appointments fall on today, in both the time and the day field. Every
        // seventh is cancelled, so 8 of those 50 (19,950, 19,957 and so on) are cancelled and 42
        // scheduled.
        for (int i = 0; i < 20000; ++i)
            rec.create(tx, "appointments",
                       {{"patientId", num("p-", i % 500)},
                        {"scheduledFor", i < 19950 ? past : now},
                        {"day", i < 19950 ? std::string("2026-01-10") : today},
                        {"appointmentType", i % 10 == 0 ? "VIDEO" : "IN_PERSON"},
                        {"status", i % 7 == 0 ? "CANCELLED" : "SCHEDULED"}});
        for (int i = 0; i < 40000; ++i) {
            // Orders from 39,800 on are the 200 open ones, with no completion time. The 30 just
            // before them, from 39,770, are completed now, and the rest in the past. Together the
            // first two groups are the 230 rows that the timestamp update below picks.
            const bool open = i >= 39800;
            rec.create(tx, "lab-orders",
                       {{"patientId", num("p-", i % 500)},
                        {"testName", "FBC"},
                        {"status", open ? "ORDERED" : "COMPLETED"},
                        {"completedAt", open ? svc::Json() : svc::Json(i >= 39770 ? now : past)}});
        }
        for (int i = 0; i < 30000; ++i) {
            const bool paidToday = i >= 28000;
            // Totals go from 10,000 (i % 50 = 0) to 59,000 (i % 50 = 49). The item, the payment
            // and the balance all use this value, so each invoice agrees with itself.
            const double total = 10000 + (i % 50) * 1000;
            // Every third invoice is issued with no payment and its full total as balance; the
            // others have one payment of the full total and a balance of 0. The payment method
            // goes round by i % 4.
            rec.create(tx, "invoices",
                       {{"patientId", num("p-", i % 500)},
                        {"invoiceNumber", num("INV-", i)},
                        {"status", i % 3 == 0 ? "ISSUED" : "PAID"},
                        {"items", svc::Json::array({{{"description", "Consultation"},
                                                     {"amount", total},
                                                     {"status", "ACTIVE"}}})},
                        {"payments",
                         i % 3 == 0 ? svc::Json::array()
                                    : svc::Json::array({{{"amount", total},
                                                         {"method", methods[i % 4]},
                                                         {"receivedByUserId", "u-1"},
                                                         {"receivedAt", paidToday ? now : past}}})},
                        {"totalAmount", total},
                        {"balance", i % 3 == 0 ? total : 0},
                        {"siteId", site}});
        }
        // The item is created first because its stock row needs the id that create() returns.
        // Stock runs from 0 to 39 against a reorder level of 20, so 1,000 items lie below the
        // level, 50 exactly on it and 950 above.
        for (int i = 0; i < 2000; ++i) {
            const svc::Json item =
                rec.create(tx, "items", {{"name", num("Drug ", i)}, {"reorderLevel", 20}});
            rec.create(tx, "inventory", {{"itemId", item["id"]}, {"qtyOnHand", i % 40}});
        }
        for (int i = 0; i < 200; ++i)
            rec.create(tx, "prescription-items", {{"visitId", num("v-", i)}, {"status", "BILLED"}});
        // Everything but today's records was written on another day.
        tx.exec("UPDATE records SET created_at = ?, updated_at = ? WHERE collection IN ('visits', "
                "'appointments', 'lab-orders', 'invoices')",
                {past, past});
        // Picks the newest rows of each collection by seq, so it relies on today's records being
        // created last in their loops. It must run after the update above, which would otherwise
        // set them back to the past. The limits match the loops: 400 visits, 200 open and 30 just
        // completed lab orders, 2,000 invoices. Appointments keep the past stamps and carry today
        // in their own fields.
        for (const auto& [collection, last] : std::vector<std::pair<std::string, int>>{
                 {"visits", 400}, {"lab-orders", 230}, {"invoices", 2000}})
            tx.exec(
                "UPDATE records SET created_at = ?, updated_at = ? WHERE seq IN (SELECT seq FROM "
                "records WHERE collection = ? ORDER BY seq DESC LIMIT ?)",
                {now, now, collection, static_cast<std::int64_t>(last)});
    });
    std::printf("seeded 60,000 visits (400 today), 20,000 appointments, 40,000 lab orders, 30,000 "
                "invoices (2,000 paid today)\n");

    const auto get = [&](const QString& path) {
        return wait(api.sendJson(QStringLiteral("GET"), path, true, std::nullopt));
    };
    const QString date = QString::fromStdString(today);
    for (const char* role : {"DOCTOR", "NURSE", "CASHIER", "PHARMACIST", "RECEPTION",
                             "LAB_TECHNICIAN", "SITE_ADMIN", "MEDICAL_DIRECTOR"}) {
        // The list comes from the dashboard's own logic, panels for the role and then sources for
        // the panels, so a change there changes what is timed here.
        const QString sources =
            dash::sourcesFor(dash::panelsFor(QString::fromLatin1(role))).join(QLatin1Char(','));
        const QString path = "/api/dashboard/summary?date=" + date + "&sources=" + sources;
        Figures f = timed(15, [&] { get(path); });
        std::printf("summary, %-16s: median %.1f ms, worst %.1f ms\n", role, f.median(), f.worst());
    }
    // One source at a time, to show which of them makes up the cost of a role's summary above.
    for (const char* source : {"visits", "appointments", "lab", "pharmacy", "finance", "referrals",
                               "telemed", "inpatients", "stock"}) {
        const QString path = "/api/dashboard/summary?date=" + date + "&sources=" + source;
        Figures f = timed(9, [&] { get(path); });
        std::printf("  source %-12s: median %.1f ms\n", source, f.median());
    }
    // Asked without a sources list and not timed. The printed figures can be held against the
    // seeding, which has 200 open lab orders and 30 completed with the current time; a figure far
    // off means the timings measured something else.
    const svc::Json check = get("/api/dashboard/summary?date=" + date);
    std::printf("  today's visits %d, pending labs %d, completed today %d, collected %.0f\n",
                check["visits"]["today"].get<int>(), check["lab"]["pending"].get<int>(),
                check["lab"]["completedToday"].get<int>(),
                check["finance"]["totalCollected"].get<double>());
    Figures pay = timed(15, [&] {
        get("/api/billing/payment-summary?site_id=" + QString::fromStdString(site) +
            "&date=" + date);
    });
    std::printf("payment summary of 2,000 payments: median %.1f ms, worst %.1f ms\n", pay.median(),
                pay.worst());
    // Covers the page's whole life: building, showing, its requests, drawing and, as screen is
    // local to the lambda, its destruction. Five runs are enough for a median, each with a fresh
    // screen.
    Figures page = timed(5, [&] {
        DashboardScreen screen(api, QStringLiteral("SITE_ADMIN"), QStringLiteral("Bench"), {});
        screen.resize(1400, 900);
        screen.show();
        // Turns the event loop while the page loads, since its replies are delivered there. The
        // single pass afterwards lets updates queued by the last reply take place before the run
        // ends.
        while (screen.loading)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        QCoreApplication::processEvents();
    });
    std::printf("the page to its figures (site admin): median %.1f ms, worst %.1f ms\n",
                page.median(), page.worst());
    return 0;
}
