// Decoding a 10,000-record list reply through ApiBase::sendJson, against a local HTTP server
// on its own thread, next to the bare JSON parse of the same body.
#include "api/desktop_api.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#if __has_include(<benchmark/benchmark.h>)
#include <benchmark/benchmark.h>
#define VELMORA_HAVE_BENCHMARK 1
#endif

#include <chrono>
#include <cstdio>

namespace {

QByteArray listBody(int records) {
    Json list = Json::array();
    for (int i = 0; i < records; ++i) {
        list.push_back({{"id", "pat-" + std::to_string(100000 + i)},
                        {"patientNo", "VV-" + std::to_string(i)},
                        {"firstName", "Amani"},
                        {"lastName", "Wanjiru " + std::to_string(i)},
                        {"sex", i % 2 ? "F" : "M"},
                        {"dateOfBirth", "1987-04-12"},
                        {"phone", "+254700" + std::to_string(100000 + i)},
                        {"balance", 1250.5 + i},
                        {"visits", i % 17},
                        {"isActive", true},
                        {"insurer", nullptr},
                        {"site", {{"id", "site-1"}, {"name", "Main clinic"}}}});
    }
    return QByteArray::fromStdString(list.dump());
}

// Answers every request with the same JSON reply, keeping connections open.
class FixedServer : public QTcpServer {
public:
    explicit FixedServer(QByteArray body) {
        reply_ = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\n\r\n" + body;
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                auto* pending = new QByteArray;
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, pending] {
                    *pending += socket->readAll();
                    qsizetype end;
                    while ((end = pending->indexOf("\r\n\r\n")) >= 0) {
                        pending->remove(0, end + 4);
                        socket->write(reply_);
                    }
                });
                connect(socket, &QTcpSocket::disconnected, socket, [socket, pending] {
                    delete pending;
                    socket->deleteLater();
                });
            }
        });
    }

private:
    QByteArray reply_;
};

struct Fixture {
    QByteArray body = listBody(10000);
    QThread thread;
    FixedServer* server = nullptr;
    int port = 0;

    Fixture() {
        server = new FixedServer(body);
        server->moveToThread(&thread);
        QObject::connect(&thread, &QThread::finished, server, &QObject::deleteLater);
        thread.start();
        // Listen on the server's own thread so its sockets live there.
        QMetaObject::invokeMethod(
            server,
            [this] {
                server->listen(QHostAddress::LocalHost, 0);
                port = server->serverPort();
            },
            Qt::BlockingQueuedConnection);
    }
    ~Fixture() {
        thread.quit();
        thread.wait();
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

Json fetch(DesktopApi& api) {
    Json result;
    QEventLoop loop;
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
        try {
            result = co_await api.getList(QStringLiteral("/api/patients"));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "request failed: %s\n", e.what());
        }
        done = true;
        loop.quit();
    };
    auto task = run();
    if (!done)
        loop.exec();
    return result;
}

} // namespace

#ifdef VELMORA_HAVE_BENCHMARK

static void BM_SendJsonList10k(benchmark::State& state) {
    DesktopApi api(fixture().port, QStringLiteral("bench"));
    for (auto _ : state) {
        Json reply = fetch(api);
        if (reply["data"].size() != 10000)
            state.SkipWithError("wrong record count");
        benchmark::DoNotOptimize(reply);
    }
    state.SetBytesProcessed(state.iterations() * fixture().body.size());
}
BENCHMARK(BM_SendJsonList10k)->Unit(benchmark::kMillisecond);

static void BM_ParseList10k(benchmark::State& state) {
    const QByteArray& body = fixture().body;
    for (auto _ : state) {
        Json parsed = Json::parse(body.constData(), body.constData() + body.size());
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(BM_ParseList10k)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#else

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    DesktopApi api(fixture().port, QStringLiteral("bench"));
    fetch(api);
    constexpr int rounds = 20;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        fetch(api);
    const std::chrono::duration<double, std::milli> spent =
        std::chrono::steady_clock::now() - start;
    std::printf("sendJson, 10,000 records (%lld bytes): %.2f ms per reply\n",
                static_cast<long long>(fixture().body.size()), spent.count() / rounds);
    return 0;
}

#endif
