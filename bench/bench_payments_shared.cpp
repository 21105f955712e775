// Payments of a hospital with two computers on one PostgreSQL server: two local services open
// one clinic on the server (VELMORA_TEST_PG_URL or VELMORA_TEST_PG_URL_FILE names an existing
// one, as for the suites; else a throw-away cluster is started for the run), 16 clients on each
// take turns between a cash payment and an invoice line, each on eight invoices of the client's
// own, for 20 s. Every payment draws the clinic's one receipt counter, a line draws nothing, so
// the medians of the two say how long a payment waits on the others. Afterwards every receipt
// number is read back: each is given once, and the numbers left unused are counted.
// Run by hand: [VELMORA_TEST_PG_URL=postgresql://...] build/bench/bench_payments_shared
//   [seconds] [clients a service]
#include "bench_clinic.h"
#include "bench_engine.h"
#include "core/service.h"
#include "figures.h"
#include "service_harness.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* kWrapKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

struct Desk {
    int port = 0;
    std::string desktop, bearer;
};

struct Client {
    httplib::Client http;
    httplib::Headers headers;
    explicit Client(const Desk& d) : http("127.0.0.1", d.port) {
        http.set_keep_alive(true);
        http.set_tcp_nodelay(true);
        http.set_read_timeout(30, 0);
        headers = {{"x-desktop-token", d.desktop}, {"authorization", "Bearer " + d.bearer}};
    }
    // The status, and the reply's JSON in *out when asked.
    int send(const char* method, const std::string& path, const svc::Json& body,
             svc::Json* out = nullptr) {
        auto r = std::string(method) == "GET"
                     ? http.Get(path, headers)
                     : http.Post(path, headers, body.dump(), "application/json");
        if (r && out)
            *out = svc::Json::parse(r->body, nullptr, false);
        return r ? r->status : 0;
    }
};

// The claims of a bearer token (its middle part), without its times.
harness::Json claimsOf(const std::string& token) {
    const QByteArray part = QByteArray::fromStdString(token).split('.').value(1);
    harness::Json c = harness::Json::parse(
        QByteArray::fromBase64(part, QByteArray::Base64UrlEncoding).toStdString(), nullptr, false);
    c.erase("exp");
    c.erase("iat");
    return c;
}

} // namespace

int main(int argc, char** argv) {
    BenchEngine engine(argc, argv);
    engine.requirePostgres();
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    const int perService = argc > 2 ? std::atoi(argv[2]) : 16;
    if (!engine.start())
        return 1;

    BenchClinic first;
    if (!first.start())
        return 1;
    auto clinic = first.service().context()->clinic();
    std::vector<Desk> desks = {
        {first.port, first.token, first.api->accessToken.value_or(QString()).toStdString()}};
    // The second computer opens the same clinic on the server.
    const std::string org = clinic->organizationId;
    const QString mark = QString::fromStdString(clinic->folder) + "/clinic.pg-test";
    harness::Service second(QString(), kWrapKey);
    if (!second.start().value("ok", false)) {
        std::fprintf(stderr, "the second service did not start\n");
        return 1;
    }
    const QString folder = second.dataDir + "/clinics/" + QString::fromStdString(org);
    QDir().mkpath(folder);
    QFile::remove(folder + "/clinic.pg-test");
    QFile::copy(mark, folder + "/clinic.pg-test");
    const harness::Json opened = second.command("switchClinic", {{"organizationId", org}});
    if (!opened.value("ok", false)) {
        std::fprintf(stderr, "the second service did not open the clinic: %s\n",
                     opened.dump().c_str());
        return 1;
    }
    second.token = opened["result"].value("token", second.token);
    desks.push_back({second.port, second.token, second.mintToken(claimsOf(desks[0].bearer))});

    // Each client pays into invoices of its own and adds lines to another one.
    const int clients = perService * int(desks.size());
    struct Own {
        std::vector<std::string> paid, lined;
    };
    std::vector<Own> own(static_cast<std::size_t>(clients));
    {
        Client seed(desks[0]);
        svc::Json p;
        seed.send("POST", "/api/patients", {{"firstName", "Bench"}, {"lastName", "Payer"}}, &p);
        const std::string patient = p.value("id", "");
        const auto invoice = [&] {
            svc::Json inv;
            seed.send("POST", "/api/invoices", {{"patientId", patient}}, &inv);
            const std::string id = inv.value("id", "");
            seed.send("POST", "/api/invoices/" + id + "/items",
                      {{"description", "Deposit"}, {"unitPrice", 1e9}, {"quantity", 1}});
            return id;
        };
        for (auto& o : own) {
            for (int k = 0; k < 8; ++k) {
                o.paid.push_back(invoice());
                o.lined.push_back(invoice());
            }
        }
    }

    std::atomic<bool> stop{false};
    std::atomic<long long> errors{0};
    std::vector<std::vector<double>> payments(own.size()), lines(own.size());
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            Client client(desks[std::size_t(c) % desks.size()]);
            const Own& mine = own[std::size_t(c)];
            for (long long n = 0; !stop; ++n) {
                const auto t0 = std::chrono::steady_clock::now();
                const bool pay = n % 2 == 0;
                const int status =
                    pay ? client.send("POST",
                                      "/api/invoices/" + mine.paid[std::size_t(n / 2) % 8] +
                                          "/payments",
                                      {{"amount", 1}, {"method", "CASH"}})
                        : client.send("POST",
                                      "/api/invoices/" + mine.lined[std::size_t(n / 2) % 8] +
                                          "/items",
                                      {{"description", "Dressing"}, {"unitPrice", 1}});
                const double ms =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                        .count();
                (pay ? payments : lines)[std::size_t(c)].push_back(ms);
                if (status != 201)
                    ++errors;
            }
        });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    for (auto& th : threads)
        th.join();

    std::vector<double> paid, lined;
    for (const auto& l : payments)
        paid.insert(paid.end(), l.begin(), l.end());
    for (const auto& l : lines)
        lined.insert(lined.end(), l.begin(), l.end());
    std::sort(paid.begin(), paid.end());
    std::sort(lined.begin(), lined.end());

    // Every receipt, read back from the invoices.
    std::set<long long> numbers;
    long long receipts = 0;
    {
        Client reader(desks[1]);
        for (const auto& o : own)
            for (const auto& id : o.paid) {
                svc::Json inv;
                reader.send("GET", "/api/invoices/" + id, nullptr, &inv);
                for (const auto& p : inv.value("payments", svc::Json::array())) {
                    const std::string no = p.value("receiptNo", "");
                    ++receipts;
                    if (no.rfind("RCT-", 0) == 0)
                        numbers.insert(std::atoll(no.c_str() + 4));
                }
            }
    }
    const long long highest = numbers.empty() ? 0 : *numbers.rbegin();
    std::printf("%zu services of %d clients on one PostgreSQL server, %d s\n", desks.size(),
                perService, seconds);
    std::printf("payments: %zu, %.0f a second, p50 %.1f ms, p99 %.1f ms\n", paid.size(),
                double(paid.size()) / seconds, sortedAt(paid, 0.5), sortedAt(paid, 0.99));
    std::printf("lines: %zu, %.0f a second, p50 %.1f ms, p99 %.1f ms\n", lined.size(),
                double(lined.size()) / seconds, sortedAt(lined, 0.5), sortedAt(lined, 0.99));
    std::printf("payment p50 / line p50: %.2f\n",
                sortedAt(lined, 0.5) > 0 ? sortedAt(paid, 0.5) / sortedAt(lined, 0.5) : 0.0);
    std::printf("receipts: %lld read back, %zu distinct numbers up to %lld, %lld unused; "
                "%lld errors\n",
                receipts, numbers.size(), highest, highest - (long long)numbers.size(),
                errors.load());
    second.shutdown();
    const bool sound = receipts == (long long)numbers.size();
    return errors.load() == 0 && sound ? 0 : 2;
}
