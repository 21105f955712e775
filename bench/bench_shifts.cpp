// Shifts with a large clinic in the substitute service: 500 staff with 30 days of shifts and
// attendance (the attendance report and the live board), a day of 2,000 visits and 3,000
// payments (the reception's shift summary), and the administration page drawing a roster of
// 2,000 shifts.
#include "api/desktop_api.h"
#include "screens/operations/shifts_admin_screen.h"

#include "access/people_store.h"
#include "bench_clinic.h"
#include "core/crypto.h"
#include "core/module.h"
#include "core/request.h"
#include "core/service.h"
#include "figures.h"

#include <QApplication>
#include <QDate>
#include <QElapsedTimer>

#include <cstdio>
#include <string>
#include <vector>

namespace {

template <typename T> T wait(QCoro::Task<T> task) {
    return syncWait(std::move(task), 600000);
}

void settle() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

Figures timed(DesktopApi& api, const QString& path, int runs = 20) {
    Figures f;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        wait(api.getList(path));
        f.ms.push_back(t.nsecsElapsed() / 1e6);
    }
    return f;
}

std::string iso(const QDate& day, int hour, int minute) {
    return QDateTime(day, QTime(hour, minute)).toUTC().toString(Qt::ISODateWithMs).toStdString();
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
    const std::string site = wait(api.listSites())["data"][0]["id"].get<std::string>();
    const Json type =
        wait(api.postJson(QStringLiteral("/api/shifts/types"), Json{{"name", "Day"},
                                                                    {"code", "DAY"},
                                                                    {"defaultStartTime", "07:00"},
                                                                    {"defaultEndTime", "15:00"}}));
    const std::string typeId = type["id"].get<std::string>();

    const int staff = 500, days = 30;
    const QDate today = QDate::currentDate();
    static const char* statuses[] = {"ON_TIME",    "ON_TIME",  "ON_TIME", "LATE",
                                     "EARLY_EXIT", "OVERTIME", "ABSENT"};
    const std::string hash = svc::crypto::hashPassword("Bench-account-pass-1");
    std::vector<std::string> users;
    clinic->db.write([&](svc::Tx& tx) {
        for (int i = 0; i < staff; ++i) {
            svc::people::User u;
            u.id = svc::crypto::uuid();
            u.email = "nurse" + std::to_string(i) + "@bench.test";
            u.fullName = "Nurse " + std::to_string(i);
            u.role = "NURSE";
            u.siteId = site;
            u.passwordHash = hash;
            u.createdAt = svc::nowIso();
            svc::people::save(tx, u);
            users.push_back(u.id);
        }
        std::vector<Json> shifts, attendance, presence;
        for (int d = days; d >= 0; --d) {
            const QDate day = today.addDays(-d);
            const std::string date = day.toString(Qt::ISODate).toStdString();
            for (int i = 0; i < staff; ++i) {
                const std::string id = svc::crypto::uuid();
                const bool past = d > 0;
                shifts.push_back({{"id", id},
                                  {"user_id", users[i]},
                                  {"shift_type_id", typeId},
                                  {"shift_type_name", "Day"},
                                  {"site_id", site},
                                  {"siteId", site},
                                  {"shift_date", date},
                                  {"expected_start_at", iso(day, 7, 0)},
                                  {"expected_end_at", iso(day, 15, 0)},
                                  {"status", past ? "COMPLETED" : "IN_PROGRESS"}});
                const char* status = past ? statuses[(i + d) % 7] : "ON_TIME";
                attendance.push_back({{"shift_id", id},
                                      {"user_id", users[i]},
                                      {"site_id", site},
                                      {"siteId", site},
                                      {"shift_date", date},
                                      {"clockInAt", iso(day, 7, 5)},
                                      {"clockOutAt", past ? Json(iso(day, 15, 0)) : Json()},
                                      {"attendanceStatus", status}});
            }
        }
        for (int i = 0; i < staff; ++i)
            presence.push_back({{"id", users[i]},
                                {"user_id", users[i]},
                                {"currentModule", "MY_SHIFT"},
                                {"lastSeenAt", svc::nowIso()}});
        clinic->records.createMany(tx, "staff-shifts", std::move(shifts));
        clinic->records.createMany(tx, "shift-attendance", std::move(attendance));
        clinic->records.createMany(tx, "staff-presence", std::move(presence));
    });
    std::printf("seeded %d staff with %d days of shifts and attendance\n", staff, days + 1);

    const QString from = today.addDays(-days).toString(Qt::ISODate);
    const QString to = today.toString(Qt::ISODate);
    Figures report = timed(api, QStringLiteral("/api/shifts/attendance-report?startDate=") + from +
                                    QStringLiteral("&endDate=") + to);
    std::printf("attendance report of 30 days, 500 staff: median %.1f ms, worst %.1f ms\n",
                report.median(), report.worst());
    Figures live = timed(api, QStringLiteral("/api/shifts/live"));
    std::printf("live board of 500 shifts and 500 present: median %.1f ms, worst %.1f ms\n",
                live.median(), live.worst());

    // A busy day at the reception: 2,000 visits and 3,000 payments.
    const QDate day = today.addDays(-1);
    clinic->db.write([&](svc::Tx& tx) {
        std::vector<Json> visits, invoices;
        static const char* kinds[] = {"OPD", "EMERGENCY", "ANC", "FOLLOW_UP"};
        for (int i = 0; i < 2000; ++i)
            visits.push_back({{"patientId", std::to_string(i)},
                              {"visitType", kinds[i % 4]},
                              {"status", "COMPLETED"},
                              {"siteId", site}});
        static const char* methods[] = {"CASH", "MPESA", "CARD", "BANK"};
        for (int i = 0; i < 1000; ++i) {
            Json pays = Json::array();
            for (int k = 0; k < 3; ++k)
                pays.push_back({{"method", methods[(i + k) % 4]},
                                {"amount", 5000 + 100 * k},
                                {"receivedAt", iso(day, 7 + (i + k) % 12, (i * 7) % 60)}});
            invoices.push_back({{"siteId", site}, {"status", "PAID"}, {"payments", pays}});
        }
        const auto made = clinic->records.createMany(tx, "visits", std::move(visits));
        clinic->records.createMany(tx, "invoices", std::move(invoices));
        int i = 0;
        for (const Json& v : made)
            tx.exec("UPDATE records SET created_at = ? WHERE collection = 'visits' AND id = ?",
                    {iso(day, 7 + (i++ % 12), 30), v["id"].get<std::string>()});
    });
    Figures summary = timed(api, QStringLiteral("/api/reception/shift-summary?site_id=") +
                                     QString::fromStdString(site) + QStringLiteral("&date=") +
                                     day.toString(Qt::ISODate) +
                                     QStringLiteral("&shiftStart=07:00&shiftEnd=19:00"));
    const Json got = wait(api.getList(QStringLiteral("/api/reception/shift-summary?site_id=") +
                                      QString::fromStdString(site) + QStringLiteral("&date=") +
                                      day.toString(Qt::ISODate) +
                                      QStringLiteral("&shiftStart=07:00&shiftEnd=19:00")));
    std::printf("shift summary of 2,000 visits and 3,000 payments: median %.1f ms, worst %.1f ms "
                "(%s)\n",
                summary.median(), summary.worst(), got["summary"].dump().c_str());

    // The roster tab drawing 2,000 shifts of one day.
    ShiftsAdminScreen screen(api);
    screen.resize(1280, 900);
    screen.show();
    JsonList roster;
    const Json oneDay = wait(api.getList(QStringLiteral("/api/shifts?date=") + to));
    for (int copy = 0; copy < 4; ++copy)
        for (const Json& r : oneDay["data"])
            roster.push_back(r);
    settle();
    Figures draw;
    for (int i = 0; i < 5; ++i) {
        screen.roster = roster;
        screen.tab = 1;
        QElapsedTimer t;
        t.start();
        screen.rebuild();
        settle();
        draw.ms.push_back(t.nsecsElapsed() / 1e6);
        screen.tab = 2;
        screen.rebuild();
        settle();
    }
    std::printf("roster of %lld shifts drawn: median %.1f ms, worst %.1f ms\n",
                static_cast<long long>(roster.size()), draw.median(), draw.worst());
    return 0;
}
