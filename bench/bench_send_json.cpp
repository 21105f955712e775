// Decoding a 10,000-record list reply through ApiBase::sendJson, against a local HTTP server
// on its own thread, next to the bare decoding of the same body.
#include "api/desktop_api.h"
#include "figures.h"
#include "json_decode.h"
#include "sync_wait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <string_view>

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

// The time of one call, in milliseconds; the value it returns is dropped after the clock stops.
template <typename Call> double timed(Call&& call) {
    const auto start = std::chrono::steady_clock::now();
    Json value = call();
    const std::chrono::duration<double, std::milli> spent =
        std::chrono::steady_clock::now() - start;
    if (value.empty())
        std::fprintf(stderr, "empty result\n");
    return spent.count();
}

} // namespace

// Before (Json::parse, as sendJson read replies until now) and after (json_decode), side by
// side: the decoding alone, then the whole request through the client. The two are
// interleaved round by round so a busy machine weighs on both alike.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QByteArray& body = fixture().body;
    const std::string_view text(body.constData(), static_cast<std::size_t>(body.size()));
    if (json_decode::parse(text) != Json::parse(text.begin(), text.end())) {
        std::fprintf(stderr, "the decoders disagree\n");
        return 1;
    }
    DesktopApi api(fixture().port, QStringLiteral("bench"));
    auto before = [&] {
        const QByteArray bytes = syncWait(api.sendBytes(QStringLiteral("/api/patients")));
        return Json{{"data", Json::parse(bytes.constData(), bytes.constData() + bytes.size())}};
    };
    fetch(api);
    before();

    constexpr int rounds = 30;
    Figures parseBefore, parseAfter, sendBefore, sendAfter;
    for (int i = 0; i < rounds; ++i) {
        parseBefore.ms.push_back(timed([&] { return Json::parse(text.begin(), text.end()); }));
        parseAfter.ms.push_back(timed([&] { return json_decode::parse(text); }));
        sendBefore.ms.push_back(timed(before));
        sendAfter.ms.push_back(timed([&] { return fetch(api); }));
    }
    std::printf("a 10,000-record list reply (%lld bytes), median of %d rounds\n",
                static_cast<long long>(body.size()), rounds);
    std::printf("%-36s %12s %12s\n", "", "Json::parse", "json_decode");
    std::printf("%-36s %9.1f ms %9.1f ms\n", "decoding alone", parseBefore.median(),
                parseAfter.median());
    std::printf("%-36s %9.1f ms %9.1f ms\n", "the request through sendJson", sendBefore.median(),
                sendAfter.median());
    return 0;
}
