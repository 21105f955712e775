// Keep-alive connections against the real service program: more clients than workers each
// keep their one connection and are answered in turn, a quiet connection is answered again
// when it speaks, closed after the keep-alive time, and stopping does not wait on them.
#include "service_harness.h"

#include <QElapsedTimer>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// One TCP connection speaking HTTP/1.1 keep-alive by hand, so that a closed and reopened
// connection cannot pass for the same one.
struct KeptConnection {
    int fd = -1;
    std::string pending;
    explicit KeptConnection(int port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval tv{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~KeptConnection() {
        if (fd >= 0)
            ::close(fd);
    }
    // Sends one request and reads its whole reply: its status, 0 when the connection closed.
    int request(const std::string& token) {
        const std::string head =
            "GET /api/test/notes HTTP/1.1\r\nHost: x\r\nx-desktop-token: " + token + "\r\n\r\n";
        if (fd < 0 || ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) != ssize_t(head.size()))
            return 0;
        std::size_t end;
        while ((end = pending.find("\r\n\r\n")) == std::string::npos)
            if (!more())
                return 0;
        const std::string replyHead = pending.substr(0, end);
        std::size_t length = 0;
        const auto at = replyHead.find("Content-Length: ");
        if (at != std::string::npos)
            length = std::stoul(replyHead.substr(at + 16));
        while (pending.size() < end + 4 + length)
            if (!more())
                return 0;
        pending.erase(0, end + 4 + length);
        return replyHead.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(replyHead.c_str() + 9) : 0;
    }
    // Whether the service has closed the connection (waits up to ms for it).
    bool closedWithin(int ms) {
        timeval tv{ms / 1000, (ms % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char c;
        return ::recv(fd, &c, 1, 0) == 0;
    }

private:
    bool more() {
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        pending.append(buf, static_cast<std::size_t>(n));
        return true;
    }
};

} // namespace

class TestKeepAlive : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void clientsBeyondTheWorkersKeepTheirConnections() {
        harness::Service s;
        QCOMPARE(s.start().value("ok", false), true);
        // Three times the service's workers, each asking in a loop on its one connection.
        constexpr int kClients = 48, kRequests = 15;
        std::atomic<int> answered{0}, lost{0};
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c)
            clients.emplace_back([&] {
                KeptConnection conn(s.port);
                for (int i = 0; i < kRequests; ++i) {
                    if (conn.request(s.token) == 0) {
                        ++lost;
                        return;
                    }
                    ++answered;
                }
            });
        for (auto& t : clients)
            t.join();
        QCOMPARE(lost.load(), 0);
        QCOMPARE(answered.load(), kClients * kRequests);
        QVERIFY(s.shutdown());
    }

    void aQuietConnectionIsAnsweredAgainThenClosed() {
        harness::Service s;
        QCOMPARE(s.start().value("ok", false), true);
        KeptConnection conn(s.port);
        const int first = conn.request(s.token);
        QVERIFY(first >= 200 && first < 500);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        QCOMPARE(conn.request(s.token), first);
        // Closed after the keep-alive time (2 s) of silence.
        QVERIFY(conn.closedWithin(5000));
        QVERIFY(s.shutdown());
    }

    void stoppingDoesNotWaitOnQuietConnections() {
        harness::Service s;
        QCOMPARE(s.start().value("ok", false), true);
        std::vector<std::unique_ptr<KeptConnection>> quiet;
        for (int i = 0; i < 40; ++i) {
            quiet.push_back(std::make_unique<KeptConnection>(s.port));
            QVERIFY(quiet.back()->request(s.token) != 0);
        }
        QElapsedTimer t;
        t.start();
        QVERIFY(s.shutdown());
        QVERIFY2(t.elapsed() < 5000, std::to_string(t.elapsed()).c_str());
        for (auto& c : quiet)
            QVERIFY(c->closedWithin(2000));
    }
};

QTEST_GUILESS_MAIN(TestKeepAlive)
#include "test_keep_alive.moc"
