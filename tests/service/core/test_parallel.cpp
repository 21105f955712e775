// Work spread over a few threads: every item is done once, whatever the count, and a failure
// in one item reaches the caller.
#include "core/parallel.h"

#include <QtTest>

#include <atomic>
#include <memory>
#include <stdexcept>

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
};

QTEST_APPLESS_MAIN(TestParallel)
#include "test_parallel.moc"
