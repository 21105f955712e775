// The service's memory under hostile input: 20,000 fuzzed requests (random routes, methods,
// queries and bodies: broken, deeply nested, large, or with wrong lengths; some without the
// desktop token or a session; one in twenty written by hand with bare LF line ends, or cut
// short and its sender's writing side closed) from 8 clients, then 8 bodies of 100 MB sent at
// once without the desktop token. Prints the service's peak resident size after each, any
// 5xx, the requests left without a reply, and its resident size settle seconds after (10
// unless given).
// Run by hand: build/bench/bench_hostile_memory [--engine sqlite|postgres] [requests] [settle]
#include "bench_engine.h"
#include "service_process.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

namespace {

const char* kPaths[] = {"/api/patients",
                        "/api/patients/:id",
                        "/api/patients/:id/visits",
                        "/api/visits/:id/doctor-note",
                        "/api/approvals",
                        "/api/critical-alerts",
                        "/api/dashboard/summary",
                        "/api/desktop/sync/bookings",
                        "/api/equipment-maintenance",
                        "/api/finance/shifts",
                        "/api/inventory",
                        "/api/invoices/:id/void",
                        "/api/inpatients/:id/charges",
                        "/api/payments/refunds",
                        "/api/purchase-orders",
                        "/api/reports/staff-list",
                        "/api/suppliers",
                        "/api/telemed/sessions",
                        "/api/triage-notes/:id",
                        "/api/network/referrals",
                        "/api/admin/kb/documents/:id",
                        "/api/admin/data-import/sheet",
                        "/api/desktop/documents",
                        "/api/desktop/auth/online-sign-in",
                        "/api/nothing/here"};
const char* kMethods[] = {"GET", "POST", "PUT", "PATCH", "DELETE"};

std::string randomText(std::mt19937& rng, std::size_t n) {
    std::string s(n, ' ');
    for (auto& c : s)
        c = static_cast<char>(rng() % 256);
    return s;
}

std::string body(std::mt19937& rng) {
    switch (rng() % 8) {
    case 0:
        return {};
    case 1:
        return randomText(rng, rng() % 4096);
    case 2: { // nested far too deep
        const std::size_t depth = 1000 + rng() % 100000;
        return std::string(depth, '[') + std::string(depth, ']');
    }
    case 3: { // a large text field, up to the JSON limit
        const std::size_t n = rng() % (4u << 20);
        return R"({"name":")" + std::string(n, 'a') + R"("})";
    }
    case 4: { // many small values: the decoder's largest case for its size
        std::string s = "[";
        const std::size_t n = rng() % 400000;
        for (std::size_t i = 0; i < n; ++i)
            s += i ? ",1" : "1";
        return s + "]";
    }
    case 5:
        return R"({"firstName":"A","lastName":"B","sex":"F","limit":-1,"id":null})";
    case 6:
        return R"({"items":[)" + std::string(rng() % 1000, '{') + "]}";
    default:
        return R"({"a":)" + std::to_string(rng()) + "}";
    }
}

std::string path(std::mt19937& rng) {
    std::string p = kPaths[rng() % std::size(kPaths)];
    for (auto at = p.find(":id"); at != std::string::npos; at = p.find(":id"))
        p.replace(at, 3, rng() % 2 ? std::to_string(rng()) : std::string("x%00y"));
    switch (rng() % 4) {
    case 0:
        return p + "?limit=" + std::to_string(static_cast<int>(rng())) + "&q=%ff%00";
    case 1:
        return p + "?page=-1&sort=" + std::string(rng() % 2000, 'z');
    default:
        return p;
    }
}

// A body of 100 MB, its head without the desktop token; sent until the service closes.
void untokened(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string head = "POST /api/desktop/documents HTTP/1.1\r\nHost: x\r\n"
                                 "Content-Length: 104857600\r\n\r\n";
        (void)!::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        const std::string chunk(1 << 20, 'x');
        for (int i = 0; i < 100; ++i)
            if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0)
                break;
    }
    ::close(fd);
}

// One request written by hand on a connection of its own, spoilt as some clients spoil
// them: its lines ended by bare LF, or cut short (in its request line, its headers or its
// body) with the sender's writing side then closed. True when a reply came.
bool rawAnswered(int port, std::mt19937& rng, const std::string& method, const std::string& target,
                 const std::string& desktop, const std::string& b) {
    std::string head = method + " " + target +
                       " HTTP/1.1\r\nHost: x\r\nx-desktop-token: " + desktop +
                       "\r\nConnection: close\r\nContent-Type: application/json\r\n";
    const unsigned how = rng() % 4;
    std::string bytes;
    if (how == 0) {
        bytes = head + "Content-Length: " + std::to_string(b.size()) + "\r\n\r\n";
        for (auto at = bytes.find("\r\n"); at != std::string::npos; at = bytes.find("\r\n", at))
            bytes.erase(at, 1);
        bytes += b;
    } else if (how == 1) {
        bytes = head.substr(0, 1 + rng() % (method.size() + target.size() + 8));
    } else if (how == 2) {
        bytes = head;
    } else {
        bytes = head + "Content-Length: " + std::to_string(b.size() + 1 + rng() % 1000) +
                "\r\n\r\n" + b;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string got;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        if (how != 0)
            ::shutdown(fd, SHUT_WR);
        timeval tv{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[4096];
        while (got.size() < 12) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return got.rfind("HTTP/1.1 ", 0) == 0;
}

} // namespace

int main(int argc, char** argv) {
    BenchEngine engine(argc, argv);
    QCoreApplication app(argc, argv);
    if (!engine.start())
        return 1;
    const int requests = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int settle = argc > 2 ? std::atoi(argv[2]) : 10;
    ServiceProcess service;
    if (!service.start())
        return 1;
    std::printf("%s: resident %.0f MB after the start\n", engine.name(), service.residentMb());

    std::atomic<int> next{0}, failed{0}, unanswered{0}, spoilt{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c)
        clients.emplace_back([&, c] {
            std::mt19937 rng(static_cast<unsigned>(c * 7919 + 1));
            httplib::Client http("127.0.0.1", service.port);
            http.set_keep_alive(true);
            http.set_read_timeout(60, 0);
            while (next++ < requests) {
                httplib::Headers h;
                if (rng() % 10)
                    h.emplace("x-desktop-token", service.desktop);
                if (rng() % 5)
                    h.emplace("authorization", "Bearer " + service.bearer);
                const std::string m = kMethods[rng() % std::size(kMethods)];
                const std::string b = m == "GET" ? std::string() : body(rng);
                if (rng() % 20 == 0) { // written by hand, and spoilt
                    ++spoilt;
                    if (!rawAnswered(service.port, rng, m, path(rng), service.desktop, b))
                        ++unanswered;
                    continue;
                }
                httplib::Request req;
                req.method = m;
                req.path = path(rng);
                req.headers = h;
                req.body = b;
                if (!b.empty())
                    req.set_header("Content-Type", "application/json");
                auto r = http.send(req);
                if (!r)
                    ++unanswered;
                else if (r->status >= 500)
                    ++failed;
            }
        });
    for (auto& t : clients)
        t.join();
    std::printf("%d fuzzed requests (%d of them bare-LF or cut short): %d answered 5xx, %d "
                "unanswered; peak %.0f MB, resident %.0f MB\n",
                requests, spoilt.load(), failed.load(), unanswered.load(), service.peakMb(),
                service.residentMb());

    std::vector<std::thread> large;
    for (int i = 0; i < 8; ++i)
        large.emplace_back([&] { untokened(service.port); });
    for (auto& t : large)
        t.join();
    httplib::Client check("127.0.0.1", service.port);
    auto alive = check.Get("/api/patients", {{"x-desktop-token", service.desktop},
                                             {"authorization", "Bearer " + service.bearer}});
    std::printf("8 untokened 100 MB bodies: peak %.0f MB, resident %.0f MB; still serving: %s\n",
                service.peakMb(), service.residentMb(),
                alive && alive->status == 200 ? "yes" : "no");
    std::this_thread::sleep_for(std::chrono::seconds(settle));
    std::printf("resident %.0f MB %d s after\n", service.residentMb(), settle);
    service.stop();
    return failed.load() == 0 && unanswered.load() == 0 && alive ? 0 : 2;
}
