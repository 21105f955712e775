// Receipt numbers over HTTP with many cashiers at once: each payment's number is its own, the
// numbers run on without a gap when every payment went through, and a refused payment takes
// none.
#include "api/api_base.h"
#include "service_session.h"

#include <httplib.h>

#include <QtTest>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

// Runs against one live service: threads pay invoices made beforehand, and the numbers are read
// back from the stored invoices rather than from the payment replies. The gap check relies on no
// other payments being taken while the test runs.
class TestReceipts : public QObject {
    Q_OBJECT

    ServiceSession _s;

    // A receipt such as RCT-000120 gives 120, since atoll reads past leading zeros. Text without
    // the prefix, the empty default included, gives -1.
    static long long numberOf(const std::string& receipt) {
        return receipt.rfind("RCT-", 0) == 0 ? std::atoll(receipt.c_str() + 4) : -1;
    }
    // Every receipt number of the invoices, as stored.
    std::vector<long long> receipts(const std::vector<std::string>& invoices) {
        std::vector<long long> out;
        for (const auto& id : invoices) {
            const Json inv = _s.request("GET", "/api/invoices/" + QString::fromStdString(id));
            for (const auto& p : inv.value("payments", Json::array()))
                out.push_back(numberOf(p.value("receiptNo", "")));
        }
        return out;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(_s.start(), qPrintable(_s.error())); }

    void paymentsAtOnceTakeNumbersOfTheirOwn() {
        const Json p =
            _s.request("POST", "/api/patients", {{"firstName", "Ada"}, {"lastName", "Tum"}});
        std::vector<std::string> invoices;
        for (int i = 0; i < 4; ++i) {
            const Json inv = _s.request("POST", "/api/invoices", {{"patientId", p["id"]}});
            const std::string id = inv.value("id", "");
            _s.request("POST", "/api/invoices/" + QString::fromStdString(id) + "/items",
                       {{"description", "Deposit"}, {"unitPrice", 1000000}, {"quantity", 1}});
            invoices.push_back(id);
        }
        // Eight workers of 15 payments make 120 numbers. Worker w pays invoice w % 4, so workers 0
        // and 4 compete for invoice 0. An invoice gets 30 payments of 10, 300 against a price of
        // 1000000, so its balance is no cause for a refusal.
        const int workers = 8, each = 15;
        std::mutex lock;
        std::vector<int> statuses;
        std::vector<std::thread> pool;
        for (int w = 0; w < workers; ++w)
            pool.emplace_back([&, w] {
                httplib::Client http("127.0.0.1", _s.port);
                http.set_read_timeout(60, 0);
                const httplib::Headers h = {
                    {"x-desktop-token", _s.desktopToken.toStdString()},
                    {"authorization", "Bearer " + _s.adminToken.toStdString()}};
                for (int i = 0; i < each; ++i) {
                    const std::string path =
                        "/api/invoices/" + invoices[std::size_t(w) % invoices.size()] + "/payments";
                    auto r = http.Post(path, h, Json{{"amount", 10}, {"method", "CASH"}}.dump(),
                                       "application/json");
                    // The threads just record statuses, with 0 for no response. A failing QCOMPARE
                    // would return from the lambda alone, so the checks wait until after the
                    // joins.
                    std::lock_guard<std::mutex> g(lock);
                    statuses.push_back(r ? r->status : 0);
                }
            });
        for (auto& t : pool)
            t.join();
        for (int st : statuses)
            QCOMPARE(st, 201);
        std::vector<long long> numbers = receipts(invoices);
        QCOMPARE(int(numbers.size()), workers * each);
        std::sort(numbers.begin(), numbers.end());
        QVERIFY(std::adjacent_find(numbers.begin(), numbers.end()) == numbers.end());
        // Distinct numbers without a gap span exactly their count: 1 to 120 gives 120 - 1 + 1. The
        // run may start at any number.
        QCOMPARE(numbers.back() - numbers.front() + 1, (long long)numbers.size());

        // A payment refused (more than the balance) takes no number: the next one follows on.
        const QString first = "/api/invoices/" + QString::fromStdString(invoices[0]) + "/payments";
        try {
            _s.request("POST", first, {{"amount", 5000000}, {"method", "CASH"}});
            QFAIL("an overpayment was taken");
        } catch (const ApiException& e) {
            QCOMPARE(e.status, 400);
        }
        const Json after = _s.request("POST", first, {{"amount", 10}, {"method", "CASH"}});
        // The payment just made is expected last in the list. Had the refusal used up a number,
        // this one would be numbers.back() + 2.
        QCOMPARE(numberOf(after["payments"].back().value("receiptNo", "")), numbers.back() + 1);
    }
};

QTEST_GUILESS_MAIN(TestReceipts)
#include "test_receipts.moc"
