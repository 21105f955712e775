// Work spread over a few threads: every item is done once, whatever the count, and a failure
// in one item reaches the caller; work done ahead is done by the time the caller waits for an
// item, and its threads are joined whether or not every item was waited for.
#include "core/parallel.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

class TestParallel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyItemOnce() {
        struct Case {
            std::size_t n, grain;
        };
        for (const Case c : {Case{0, 1}, Case{1, 1}, Case{7, 2}, Case{127, 128}, Case{256, 128},
                             Case{1001, 1}, Case{1000, 128}}) {
            auto seen = std::make_unique<std::atomic<int>[]>(c.n + 1);
            svc::parallelFor(
                c.n, [&](std::size_t i) { seen[i].fetch_add(1); }, c.grain);
            for (std::size_t i = 0; i < c.n; ++i)
                QVERIFY2(seen[i].load() == 1,
                         qPrintable(QStringLiteral("n %1, item %2").arg(c.n).arg(i)));
        }
    }

    void aFailureReachesTheCaller() {
        std::atomic<int> done{0};
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, svc::parallelFor(
                                                         1000,
                                                         [&](std::size_t i) {
                                                             if (i == 700)
                                                                 throw std::runtime_error("item");
                                                             done.fetch_add(1);
                                                         },
                                                         1));
        // The other threads' items were done before the failure was passed on.
        QVERIFY(done.load() >= 250);
    }

    void aheadIsDoneWhenWaitedFor() {
        for (const std::size_t n : {std::size_t(0), std::size_t(10), std::size_t(255),
                                    std::size_t(256), std::size_t(5000)}) {
            auto seen = std::make_unique<std::atomic<int>[]>(n + 1);
            svc::Ahead ahead(n, [&](std::size_t i) { seen[i].fetch_add(1); });
            for (std::size_t i = 0; i < n; ++i) {
                ahead.wait(i);
                QVERIFY2(seen[i].load() == 1,
                         qPrintable(QStringLiteral("n %1, item %2").arg(n).arg(i)));
            }
            ahead.wait(n); // past the end: nothing to wait for
        }
    }

    void aheadFailsOnlyItsOwnChunk() {
        svc::Ahead ahead(
            1000,
            [](std::size_t i) {
                if (i == 500)
                    throw std::runtime_error("item");
            },
            10);
        ahead.wait(499);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, ahead.wait(505));
        ahead.wait(510);
    }

    // The helpers are few and shared: a batch inside another's item, with every helper busy,
    // is done by its caller rather than waiting for one.
    void aBatchInsideAnotherFinishesWithEveryHelperBusy() {
        std::atomic<int> done{0};
        svc::parallelFor(
            8,
            [&](std::size_t) {
                svc::Ahead ahead(1000, [&](std::size_t) { done.fetch_add(1); });
                ahead.wait(999);
                svc::parallelFor(
                    600, [&](std::size_t) { done.fetch_add(1); }, 100);
            },
            1);
        QCOMPARE(done.load(), 8 * 1600);
    }

    void aheadLeftUnwaitedJoinsItsThreads() {
        std::atomic<int> done{0};
        {
            svc::Ahead ahead(10000, [&](std::size_t) { done.fetch_add(1); });
            ahead.wait(0);
        }
        // Every chunk begun was finished; none is run after the destructor.
        const int after = done.load();
        QVERIFY(after >= 32 && (after % 32 == 0 || after == 10000));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        QCOMPARE(done.load(), after);
    }
};

QTEST_APPLESS_MAIN(TestParallel)
#include "test_parallel.moc"
