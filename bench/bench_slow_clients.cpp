// A request's latency while N slow clients hang on (N = 0, 40, 400): half of them send their
// request a byte a second, half open a connection and send nothing; one the service closes at
// its limit is opened again at once, so that N are always there. For each N, requests one
// after another for 8 s (past both limits), each on a new connection; prints the median, 99th
// percentile and worst.
// Run by hand: build/bench/bench_slow_clients [--engine sqlite|postgres]
#include "bench_engine.h"
#include "figures.h"
#include "service_process.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// N connections kept open, the even ones trickling a request head.
class SlowClients {
public:
    SlowClients(int port, int n) : port_(port), fds_(static_cast<std::size_t>(n), -1) {
        for (auto& fd : fds_)
            fd = connectTo(port_);
        thread_ = std::thread([this] { run(); });
    }
    ~SlowClients() {
        stop_ = true;
        thread_.join();
        for (int fd : fds_)
            if (fd >= 0)
                ::close(fd);
    }
    long reopened() const { return reopened_; }

private:
    void run() {
        const std::string head = "GET /api/patients HTTP/1.1\r\nHost: x\r\n";
        std::size_t at = 0;
        auto lastByte = std::chrono::steady_clock::now();
        while (!stop_) {
            std::vector<pollfd> p;
            for (int fd : fds_)
                p.push_back({fd, POLLIN, 0});
            ::poll(p.data(), p.size(), 50);
            for (std::size_t i = 0; i < p.size(); ++i)
                if (p[i].revents || fds_[i] < 0) {
                    char b[256];
                    if (fds_[i] >= 0 && ::recv(fds_[i], b, sizeof b, MSG_DONTWAIT) > 0)
                        continue;
                    if (fds_[i] >= 0)
                        ::close(fds_[i]);
                    fds_[i] = connectTo(port_);
                    ++reopened_;
                }
            if (std::chrono::steady_clock::now() - lastByte >= std::chrono::seconds(1)) {
                lastByte = std::chrono::steady_clock::now();
                for (std::size_t i = 0; i < fds_.size(); i += 2)
                    if (fds_[i] >= 0)
                        (void)!::send(fds_[i], head.data() + at % head.size(), 1, MSG_NOSIGNAL);
                ++at;
            }
        }
    }
    int port_;
    std::vector<int> fds_;
    std::atomic<bool> stop_{false};
    std::atomic<long> reopened_{0};
    std::thread thread_;
};

} // namespace

int main(int argc, char** argv) {
    BenchEngine engine(argc, argv);
    QCoreApplication app(argc, argv);
    if (!engine.start())
        return 1;
    ServiceProcess service;
    if (!service.start())
        return 1;
    const httplib::Headers headers = {{"x-desktop-token", service.desktop},
                                      {"authorization", "Bearer " + service.bearer}};
    int errors = 0;
    for (int n : {0, 40, 400}) {
        // A client that the slow ones keep waiting gives up after 10 s, counted as an error.
        SlowClients slow(service.port, n);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        Figures f;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        while (std::chrono::steady_clock::now() < until) {
            httplib::Client c("127.0.0.1", service.port);
            c.set_read_timeout(10, 0);
            c.set_connection_timeout(10, 0);
            const auto t0 = std::chrono::steady_clock::now();
            auto r = c.Get("/api/patients?limit=20", headers);
            f.ms.push_back(msSince(t0));
            if (!r || r->status != 200)
                ++errors;
        }
        std::vector<double> sorted = f.ms;
        std::sort(sorted.begin(), sorted.end());
        std::printf("%s, %3d slow clients: median %.2f ms, p99 %.2f ms, worst %.2f ms "
                    "(%ld closed at their limit and opened again)\n",
                    engine.name(), n, f.median(), sorted[sorted.size() * 99 / 100], f.worst(),
                    slow.reopened());
    }
    std::printf("%d errors\n", errors);
    return errors == 0 ? 0 : 2;
}
