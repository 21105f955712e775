// Reports, the audit log and the data browser at a busy clinic's size: a month's OPD summary
// and billing detail among 200,000 visits and 100,000 invoices of a year, a filtered page of
// 1,000,000 audit entries, and the data browser's 19 counts one after another.
#include "api/desktop_api.h"

#include "bench_clinic.h"
#include "core/module.h"
#include "core/service.h"

#include "figures.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <QCoro/QCoroTask>

#include "sync_wait.h"

#include <cstdio>
#include <cstdlib>

namespace {
// Makes the asynchronous calls blocking, so that requests in this program follow one another and
// each time covers one full reply.
template <typename T> T wait(QCoro::Task<T> task) {
    return syncWait(std::move(task), 600000);
}
} // namespace

// No widgets are used here, so a QCoreApplication is enough and no display platform has to be
// chosen.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    BenchClinic bench;
    if (!bench.start())
        return 1;
    svc::Service& service = bench.service();
    DesktopApi& api = *bench.api;
    // Invoices follow the number of visits at half its size: 200,000 visits give 100,000 invoices.
    // The second argument sets the audit entries on its own.
    const int visits = argc > 1 ? std::atoi(argv[1]) : 200000;
    const int invoices = visits / 2;
    const int entries = argc > 2 ? std::atoi(argv[2]) : 1000000;
    const Json sites = wait(api.sendJson(QStringLiteral("GET"), QStringLiteral("/api/sites")));
    const std::string site = sites["data"][0]["id"].get<std::string>();
    auto clinic = service.context()->clinic();

    QElapsedTimer clock;
    clock.start();
    // Types and statuses are picked by the same i % 5, so they are tied together: OPD visits are
    // completed or waiting for the doctor, every EMERGENCY visit is in progress and every
    // ANTENATAL one is cancelled. Reordering either array changes those pairs.
    const char* types[] = {"OPD", "OPD", "OPD", "EMERGENCY", "ANTENATAL"};
    const char* statuses[] = {"COMPLETED", "COMPLETED", "WAITING_DOCTOR", "IN_PROGRESS",
                              "CANCELLED"};
    for (int start = 0; start < visits; start += 5000)
        clinic->db.write([&](svc::Tx& tx) {
            std::vector<svc::Json> docs;
            // The patient ids are plain text for which no patient records are created here. They
            // repeat after 40,000, so 200,000 visits give each id five.
            for (int i = start; i < std::min(visits, start + 5000); ++i)
                docs.push_back({{"patientId", "p-" + std::to_string(i % 40000)},
                                {"visitType", types[i % 5]},
                                {"status", statuses[i % 5]},
                                {"siteId", site}});
            clinic->records.createMany(tx, "visits", std::move(docs));
        });
    for (int start = 0; start < invoices; start += 5000)
        clinic->db.write([&](svc::Tx& tx) {
            std::vector<svc::Json> docs;
            for (int i = start; i < std::min(invoices, start + 5000); ++i) {
                // Totals step from 5,000 to 24,000 in thousands and then repeat.
                const double total = 5000 + (i % 20) * 1000;
                // Every third invoice is ISSUED and still holds one payment entry, with amount 0.
                // Invoice 7 is PAID with 12,000 in CASH; invoice 6 is ISSUED for 11,000 with a
                // MOMO_MANUAL payment of 0.
                docs.push_back(
                    {{"invoiceNumber", "INV-" + std::to_string(100000 + i)},
                     {"patientName", "Patient " + std::to_string(i % 40000)},
                     {"patientCode", "PT-" + std::to_string(i % 40000)},
                     {"status", i % 3 ? "PAID" : "ISSUED"},
                     {"totalAmount", total},
                     {"payments", svc::Json::array({{{"amount", i % 3 ? total : 0.0},
                                                     {"method", i % 2 ? "CASH" : "MOMO_MANUAL"}}})},
                     {"siteId", site}});
            }
            clinic->records.createMany(tx, "invoices", std::move(docs));
        });
    // The documents spread over 2025, a day per seq step.
    clinic->db.write([&](svc::Tx& tx) {
        // A record with seq 400 gets 400 % 365 = 35 days after 1 January, which is 5 February
        // 2025. March is 31 of the 365 days, so about 17,000 of 200,000 visits fall in the month
        // that is reported.
        tx.exec("UPDATE records SET created_at = strftime('%Y-%m-%dT%H:%M:%fZ', '2025-01-01', '+' "
                "|| (seq % 365) || ' days') WHERE collection IN ('visits', 'invoices')");
    });
    std::printf("seeded %d visits and %d invoices in %.1f s\n", visits, invoices,
                clock.elapsed() / 1000.0);

    clock.restart();
    // VOID stands at index 4 of eight, so it marks every eighth entry. The filtered page below
    // depends on it being here.
    const char* actions[] = {"CREATED", "UPDATED", "UPDATED",          "LOGIN",
                             "VOID",    "DELETED", "REFUND_PROCESSED", "SUPERVISOR_VERIFIED"};
    for (int start = 0; start < entries; start += 50000)
        clinic->db.write([&](svc::Tx& tx) {
            for (int i = start; i < std::min(entries, start + 50000); ++i) {
                char at[40];
                // 83,334 is a twelfth of 1,000,000 rounded up, so the last entry still lands in
                // month 12. March is entries 166,668 to 250,001, and a run with fewer entries than
                // that has few or none in it. Days stop at 28, which keeps each date valid in
                // every month.
                std::snprintf(at, sizeof at, "2025-%02d-%02dT%02d:%02d:00.000Z",
                              1 + (i / 83334) % 12, 1 + i % 28, i % 24, i % 60);
                // Entries are inserted straight into the table, with values in the order of the
                // named columns. Two in three belong to the clinic's site and the rest to
                // "other-site", so a site filter has something to leave out.
                tx.exec("INSERT INTO audit_log (created_at, action, entity, entity_id, user_id, "
                        "user_name, user_role, site_id, ip, after_value) VALUES (?, ?, ?, ?, ?, ?, "
                        "?, ?, ?, ?)",
                        {std::string(at), std::string(actions[i % 8]),
                         std::string(i % 2 ? "patient" : "invoice"), "rec-" + std::to_string(i),
                         "user-" + std::to_string(i % 40), "Staff " + std::to_string(i % 40),
                         std::string("CASHIER"), i % 3 ? site : std::string("other-site"),
                         std::string("127.0.0.1"), std::string("{\"status\":\"PAID\"}")});
            }
        });
    std::printf("seeded %d audit entries in %.1f s\n", entries, clock.elapsed() / 1000.0);

    // Times one GET over several rounds, prints its line and returns the last reply, so the
    // callers can show how many rows the figures stand for.
    auto time = [&](const char* what, const QString& path, int rounds) {
        Figures f;
        Json reply;
        for (int i = 0; i < rounds; ++i) {
            QElapsedTimer t;
            t.start();
            reply = wait(api.sendJson(QStringLiteral("GET"), path));
            f.ms.push_back(t.nsecsElapsed() / 1e6);
        }
        std::printf("%-58s median %6.1f ms, worst %6.1f ms\n", what, f.median(), f.worst());
        return reply;
    };
    const QString s = QString::fromStdString(site);
    // The colons are written as %3A because the text goes into the URL as it stands.
    const QString march =
        QStringLiteral("&from=2025-03-01T00%3A00%3A00.000Z&to=2025-03-31T23%3A59%3A59.999Z");
    Json opd = time("OPD summary of March", "/api/reports/opd-summary?site_id=" + s + march, 5);
    std::printf("  %lld visits in the month\n", opd.value("totalVisits", 0LL));
    Json bill =
        time("billing detail of March", "/api/reports/billing-detail?site_id=" + s + march, 5);
    std::printf("  %zu invoices in the month\n", bill["rows"].size());
    // With the default seed, March has 83,334 entries. One in eight is a VOID and two in three of
    // those are at the site, so about 6,900 match while the page carries 50 of them.
    Json page = time("audit page: VOID at the site in March",
                     "/api/audit-logs?limit=50&offset=0&action=VOID&site_id=" + s +
                         "&date_from=2025-03-01&date_to=2025-03-31",
                     5);
    std::printf("  total %lld\n", page.value("total", 0LL));
    // One entry in 40 belongs to this user, which is 25,000 of 1,000,000.
    time("audit page: one person, no other filter",
         "/api/audit-logs?limit=50&offset=0&user_id=user-7", 5);
    // At the default size the text is also the beginning of rec-999990 to rec-999999, so a search
    // for part of an id finds 11 entries and an exact one finds 1.
    time("audit page: search for an entity id", "/api/audit-logs?limit=50&search=rec-99999", 3);
    // Page 100 starts after 99 pages of 50, which is offset 4,950.
    time("audit page: no filter, page 100", "/api/audit-logs?limit=50&offset=4950", 5);

    const char* keys[] = {
        "patients",      "visits",       "drugs",        "consumables",      "extra-charges",
        "lab-tests",     "procedures",   "radiology",    "dental",           "invoices",
        "payments",      "lab-orders",   "admissions",   "radiology-orders", "theatre-bookings",
        "prescriptions", "appointments", "expenditures", "diagnoses"};
    Figures counts;
    // Each figure is the sum of 19 requests made in turn, not the time of one category. Every
    // request asks for a single row, which keeps the replies small.
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer t;
        t.start();
        for (const char* k : keys)
            wait(api.sendJson(QStringLiteral("GET"),
                              QStringLiteral("/api/admin/data-browser?category=") + k +
                                  "&siteId=" + s + "&limit=1&offset=0"));
        counts.ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("%-58s median %6.1f ms, worst %6.1f ms\n", "the data browser's 19 counts in turn",
                counts.median(), counts.worst());
    return 0;
}
