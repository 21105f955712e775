// The accounts panel with 5,000 patient wallets and a group account of 2,000 statement
// entries: the wallet list's answer, the wallet section showing it, and the account opening.
#include "api/desktop_api.h"
#include "kit/list_view.h"
#include "screens/finance/finance_accounts.h"

#include "bench_clinic.h"
#include "core/module.h"
#include "core/service.h"
#include "figures.h"
#include "sync_wait.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The task is moved because a QCoro task cannot be copied.
template <typename T> T wait(QCoro::Task<T> task) {
    return syncWait(std::move(task), 600000);
}

// Runs the event loop until done answers true, asking before the first round, so a condition
// already met costs nothing. After limitMs it returns in the same way, and the caller cannot tell
// the two apart.
void pump(const std::function<bool()>& done, int limitMs = 60000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

int main(int argc, char** argv) {
    // Has to be set before the QApplication is made, since its constructor loads the platform
    // plugin; offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BenchClinic bench;
    if (!bench.start())
        return 1;
    svc::Service& service = bench.service();
    DesktopApi& api = *bench.api;
    // Both counts can be given on the command line, wallets first; text that is not a number
    // counts as 0.
    const int wallets = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int entries = argc > 2 ? std::atoi(argv[2]) : 2000;
    auto clinic = service.context()->clinic();

    QElapsedTimer clock;
    clock.start();
    const int batch = 1000;
    // Each batch is one write of up to 1,000 patients with their wallets. With 2,500 wallets the
    // batches are 1,000, 1,000 and 500, the last cut short by std::min.
    for (int start = 0; start < wallets; start += batch) {
        clinic->db.write([&](svc::Tx& tx) {
            for (int i = start; i < std::min(wallets, start + batch); ++i) {
                // The patient comes first because the wallet refers to its id.
                const svc::Json p =
                    clinic->records.create(tx, "patients",
                                           {{"firstName", "Wallet"},
                                            {"lastName", "Holder " + std::to_string(i)},
                                            {"sex", i % 2 ? "F" : "M"},
                                            {"phone", "0772" + std::to_string(100000 + i)},
                                            {"patientCode", "PT-" + std::to_string(100000 + i)}});
                // Balances run from -5000 (i = 0) through 0 (i = 1) to 25000 (i = 6) and start
                // over; every third wallet has a credit limit, so the list holds debts with and
                // without one.
                clinic->records.create(tx, "wallets",
                                       {{"patientId", p["id"]},
                                        {"balance", (i % 7) * 5000 - 5000},
                                        {"creditLimit", i % 3 ? 0 : 20000}});
            }
        });
    }
    const Json account = wait(api.sendJson(
        QStringLiteral("POST"), QStringLiteral("/api/group-accounts"), true,
        Json{{"name", "Bench Family"}, {"ownerName", "Bench Owner"}, {"creditLimit", "100000"}}));
    const std::string accountId = account["id"];
    // The entries and the final balance go into one write.
    clinic->db.write([&](svc::Tx& tx) {
        double balance = 0;
        for (int i = 0; i < entries; ++i) {
            // One deposit of 15000 is followed by two charges of 5000, so the balance runs 15000,
            // 10000, 5000, 20000 and gains 5000 every three entries; 2,000 entries end at 3340000.
            const bool in = i % 3 == 0;
            const double amount = in ? 15000 : -5000;
            balance += amount;
            clinic->records.create(
                tx, "group-account-transactions",
                {{"accountId", accountId},
                 {"type", in ? "DEPOSIT" : "CHARGE"},
                 {"amount", amount},
                 {"balanceAfter", balance},
                 {"invoiceNumber", in ? svc::Json() : svc::Json("INV-" + std::to_string(i))},
                 {"reference", in ? svc::Json("R-" + std::to_string(i)) : svc::Json()},
                 {"patientName", "Bench Patient"},
                 {"performerName", "Bench Cashier"}});
        }
        // Brings the account's own balance into line with the last entry's balanceAfter, as the
        // entries were written directly as records.
        clinic->records.update(tx, "group-accounts", accountId, {{"balance", balance}});
    });
    std::printf("seeded %d wallets and an account of %d entries in %.1f s\n", wallets, entries,
                clock.elapsed() / 1000.0);

    Figures list;
    for (int i = 0; i < 10; ++i) {
        QElapsedTimer t;
        t.start();
        const Json r =
            wait(api.sendJson(QStringLiteral("GET"), QStringLiteral("/api/wallet-accounts")));
        // The time is taken before anything is printed, so output does not count.
        list.ms.push_back(t.nsecsElapsed() / 1e6);
        if (i == 0)
            std::printf("  wallet list: %zu wallets\n", r["data"].size());
    }
    std::printf("the wallet list of %d: median %.1f ms, worst %.1f ms (under 100 ms)\n", wallets,
                list.median(), list.worst());

    Figures shown;
    // Each round builds a new panel and shows it before the clock starts; the figure covers
    // switching to the section, loading it and building its list.
    for (int i = 0; i < 5; ++i) {
        AccountsPanel panel(api, QStringLiteral("ORG_ADMIN"), std::nullopt);
        panel.resize(1280, 800);
        panel.show();
        QCoreApplication::processEvents();
        QElapsedTimer t;
        t.start();
        panel.select(2);
        auto* view = panel.findChild<WalletAccountsView*>();
        // Waits for both the end of loading and the list widget, as either alone could be true too
        // early.
        pump([&] { return !view->loading && panel.findChild<ListView*>(); });
        // Lets events still queued, such as layout and painting, run before the time is read.
        QCoreApplication::processEvents();
        shown.ms.push_back(t.nsecsElapsed() / 1e6);
        if (i == 0)
            std::printf("  section: %lld rows\n",
                        static_cast<long long>(panel.findChild<ListView*>()->records().size()));
    }
    std::printf("the wallet section showing them: median %.1f ms, worst %.1f ms (under 300 ms)\n",
                shown.median(), shown.worst());

    Figures opened;
    const QString id = QString::fromStdString(accountId);
    for (int i = 0; i < 5; ++i) {
        AccountsPanel panel(api, QStringLiteral("ORG_ADMIN"), std::nullopt);
        panel.resize(1280, 800);
        panel.show();
        auto* view = panel.findChild<GroupAccountsView*>();
        // The panel's own first load is waited for outside the clock, so only the opening of the
        // account is measured.
        pump([&] { return !view->loading; });
        QCoreApplication::processEvents();
        QElapsedTimer t;
        t.start();
        view->_open(id);
        pump([&] { return view->detail && !view->detailLoading; });
        QCoreApplication::processEvents();
        opened.ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("an account of %d statement entries opening: median %.1f ms, worst %.1f ms "
                "(under 150 ms)\n",
                entries, opened.median(), opened.worst());
    // The limits stand in the printed text alone; the exit code is 0 however slow the figures are.
    return 0;
}
