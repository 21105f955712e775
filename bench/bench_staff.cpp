// Staff and rights with a large clinic in the substitute service: the permissions answer with
// 28 built-in and 30 custom roles, selecting a role and ticking a box on the role permissions
// page, and the staff directory showing 2,000 accounts.
#include "api/desktop_api.h"
#include "screens/staff/role_permissions_screen.h"
#include "screens/staff/staff_screen.h"

#include "access/people_store.h"
#include "bench_clinic.h"
#include "core/crypto.h"
#include "core/module.h"
#include "core/service.h"

#include <httplib.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include "sync_wait.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

// Blocks until the request's coroutine has finished and hands back its result, so a timer around
// the call covers the whole exchange and no two requests overlap.
template <typename T> T wait(QCoro::Task<T> task) {
    return syncWait(std::move(task), 600000);
}

// median() sorts ms in place, so the order of the rounds is lost once it has been called. With an
// even count it takes the upper of the two middle values: of 20 times, index 10, the 11th
// smallest. With no times both figures are 0.
struct Figures {
    std::vector<double> ms;
    double median() {
        std::sort(ms.begin(), ms.end());
        return ms.empty() ? 0 : ms[ms.size() / 2];
    }
    double worst() { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

// Several passes, since handling one event can post others, such as a layout change that then asks
// for a repaint.
void settle() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char** argv) {
    // Must come before QApplication is constructed, because Qt picks its platform plugin there.
    // Offscreen lets the widgets lay out and paint without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BenchClinic bench;
    if (!bench.start())
        return 1;
    svc::Service& service = bench.service();
    DesktopApi& api = *bench.api;
    const int port = bench.port;
    const std::string token = bench.token;

    // The roles are made by requests, one after another. Even i gives CASHIER and odd i gives
    // NURSE, so 15 custom roles rest on each.
    for (int i = 0; i < 30; ++i)
        wait(api.postJson(QStringLiteral("/api/admin/custom-roles"),
                          Json{{"displayName", "Custom role " + std::to_string(i + 1)},
                               {"siteId", nullptr},
                               {"baseRole", i % 2 ? "NURSE" : "CASHIER"}}));
    // The total number of accounts the directory should show. The seeding loop writes one fewer,
    // and the wait for screen.staff further down counts on one account being there already.
    const int accounts = argc > 1 ? std::atoi(argv[1]) : 2000;
    auto clinic = service.context()->clinic();
    const std::string site = wait(api.listSites())["data"][0]["id"].get<std::string>();
    // Hashed once and shared by the seeded accounts, so that seeding 1,999 of them does not run
    // the password hash 1,999 times.
    const std::string hash = svc::crypto::hashPassword("Bench-account-pass-1");
    static const char* roles[] = {"NURSE",   "DOCTOR",     "RECEPTION",
                                  "CASHIER", "SITE_ADMIN", "LAB_TECHNICIAN"};
    clinic->db.write([&](svc::Tx& tx) {
        for (int i = 0; i < accounts - 1; ++i) {
            svc::people::User u;
            u.id = svc::crypto::uuid();
            u.email = "staff" + std::to_string(i) + "@bench.test";
            u.fullName = "Staff Member " + std::to_string(i);
            // The six roles are dealt in turn: i = 7 gives index 1, DOCTOR.
            u.role = roles[i % 6];
            u.siteId = site;
            u.passwordHash = hash;
            u.createdAt = svc::nowIso();
            svc::people::save(tx, u);
        }
    });
    std::printf("seeded 30 custom roles and %d accounts\n", accounts);

    Figures answer;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer t;
        t.start();
        wait(api.getList(QStringLiteral("/api/admin/role-permissions")));
        // Nanoseconds divided by a million keep the fraction of a millisecond, which elapsed()
        // would drop.
        answer.ms.push_back(t.nsecsElapsed() / 1e6);
    }
    {
        // The same answer through a plain HTTP client: the service's part of the time.
        httplib::Client raw("127.0.0.1", port);
        // The same session as the DesktopApi rounds, so both series ask as the same user.
        const httplib::Headers headers = {
            {"x-desktop-token", token},
            {"authorization", "Bearer " + api.accessToken.value_or(QString()).toStdString()}};
        Figures plain;
        for (int i = 0; i < 20; ++i) {
            QElapsedTimer t;
            t.start();
            // The body is not parsed here, so this figure leaves out the JSON decoding.
            raw.Get("/api/admin/role-permissions", headers);
            plain.ms.push_back(t.nsecsElapsed() / 1e6);
        }
        std::printf("role permissions answer over plain HTTP: median %.1f ms, worst %.1f ms\n",
                    plain.median(), plain.worst());
    }
    // The 58 is fixed text: 28 built-in roles plus the 30 made above. It has to be changed by hand
    // with the loop that creates them.
    std::printf(
        "role permissions answer through DesktopApi, 58 roles: median %.1f ms, worst %.1f ms\n",
        answer.median(), answer.worst());

    {
        RolePermissionsScreen screen(api);
        screen.resize(1280, 900);
        screen.show();
        QElapsedTimer t;
        t.start();
        // The page's requests complete through the event loop, so events have to be processed for
        // loading to end. After 10 seconds the benchmark goes on with whatever the page holds.
        while (screen.loading && t.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        settle();
        Figures select, tickFigures;
        const QStringList pick = {"NURSE", "DOCTOR", "CASHIER", "RECEPTION", "SITE_ADMIN"};
        // Ten rounds over five roles select each one twice, so the figures mix a role's first
        // showing with a later one.
        for (int i = 0; i < 10; ++i) {
            QElapsedTimer s;
            s.start();
            screen._select(pick[i % pick.size()]);
            settle();
            select.ms.push_back(s.nsecsElapsed() / 1e6);
        }
        // The box is looked up again before each click, since a redraw may have replaced it and an
        // old pointer would dangle. Where several boxes carry the name, the last visible one is
        // taken. With none visible the loop ends, and no recorded times print as 0.
        for (int i = 0; i < 20; ++i) {
            QCheckBox* box = nullptr;
            for (auto* b : screen.findChildren<QCheckBox*>(QStringLiteral("chk_billing_canEdit")))
                if (b->isVisible())
                    box = b;
            if (!box)
                break;
            QElapsedTimer s;
            s.start();
            // click() toggles the box and emits clicked() as a user's click does, which
            // setChecked() would not.
            box->click();
            settle();
            tickFigures.ms.push_back(s.nsecsElapsed() / 1e6);
        }
        if (!screen.unsaved)
            std::printf("(the ticks did not reach the page)\n");
        std::printf("a role selected and shown: median %.1f ms, worst %.1f ms\n", select.median(),
                    select.worst());
        std::printf("a tick redrawn: median %.1f ms, worst %.1f ms\n", tickFigures.median(),
                    tickFigures.worst());
    }

    {
        httplib::Client raw("127.0.0.1", port);
        const httplib::Headers headers = {
            {"x-desktop-token", token},
            {"authorization", "Bearer " + api.accessToken.value_or(QString()).toStdString()}};
        // The two staff list figures are single measurements, not medians.
        QElapsedTimer t;
        t.start();
        auto res = raw.Get("/api/admin/users", headers);
        std::printf("staff list answer over plain HTTP (%zu bytes): %.1f ms\n",
                    res ? res->body.size() : 0, t.nsecsElapsed() / 1e6);
        // Restarted so that the second figure leaves out the plain request and its printing.
        t.restart();
        wait(api.listStaff());
        std::printf("staff list answer through DesktopApi: %.1f ms\n", t.nsecsElapsed() / 1e6);
    }
    Figures directory, drawn;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        // Started before the page is constructed, so building the widgets counts towards the
        // opening time.
        t.start();
        StaffScreen screen(api);
        screen.resize(1280, 900);
        screen.show();
        // Accounts and sites are both awaited, since either may arrive first.
        while ((screen.staff.size() < accounts || screen.sites.isEmpty()) && t.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        settle();
        directory.ms.push_back(t.nsecsElapsed() / 1e6);
        // The page's own part: the directory drawn from the accounts it holds.
        QElapsedTimer d;
        d.start();
        screen.rebuild();
        settle();
        drawn.ms.push_back(d.nsecsElapsed() / 1e6);
    }
    std::printf(
        "staff directory with %d accounts, opened to shown: median %.1f ms, worst %.1f ms\n",
        accounts, directory.median(), directory.worst());
    std::printf(
        "the same directory drawn from the loaded accounts: median %.1f ms, worst %.1f ms\n",
        drawn.median(), drawn.worst());
    // The pages and plain clients above live in inner scopes, so they are gone before the service
    // stops.
    service.stop();
    return 0;
}
