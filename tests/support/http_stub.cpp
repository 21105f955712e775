/*
 * Runs a small scripted HTTP server on a loopback port. Bytes from a socket gather in that
 * connection's buffer until serve() can cut whole requests from it; each is recorded, matched by
 * answer() against the scripted handlers, and answered at once or by timer. It all runs on the
 * event loop, so a test that blocks without spinning the loop gets no answer. Handlers are looked
 * up as a request arrives, so the script may change between requests.
 */
#include "http_stub.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace {

// Turns '+' into a space before decoding the escapes, so an escaped plus survives: "a+b%2Bc"
// becomes "a b+c".
QString decodeComponent(QByteArray bytes) {
    bytes.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
}

QByteArray reasonOf(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 500:
        return "Internal Server Error";
    // A code not listed still gets a full status line: 503 goes out as "HTTP/1.1 503 Status".
    default:
        return "Status";
    }
}

HttpStub::Handler fixed(StubReply reply) {
    return [reply](const StubRequest&) { return reply; };
}

} // namespace

// The first pair wins when a name repeats: "a=1&a=2" gives "1". A name sent without a value gives
// an empty string; nullopt means it was not sent.
std::optional<QString> StubRequest::queryValue(const QString& name) const {
    for (const auto& pair : query) {
        if (pair.first == name)
            return pair.second;
    }
    return std::nullopt;
}

Json StubRequest::json() const {
    return Json::parse(body.constData(), body.constData() + body.size());
}

StubReply StubReply::json(const Json& value, int status) {
    StubReply reply;
    reply.status = status;
    reply.body = QByteArray::fromStdString(value.dump());
    reply.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    return reply;
}

StubReply StubReply::text(const QByteArray& body, int status, const QByteArray& contentType) {
    StubReply reply;
    reply.status = status;
    reply.body = body;
    reply.headers.append(qMakePair(QByteArray("Content-Type"), contentType));
    return reply;
}

struct HttpStub::Connection {
    QPointer<QTcpSocket> socket;
    QByteArray buffer;
};

HttpStub::HttpStub() : server_(std::make_unique<QTcpServer>()) {
    // Port 0 lets the system pick a free port, which port() then reports.
    if (!server_->listen(QHostAddress::LocalHost, 0))
        qFatal("HttpStub: cannot listen on 127.0.0.1");
    QObject::connect(server_.get(), &QTcpServer::newConnection, server_.get(), [this] {
        // One signal can stand for several waiting connections, so the queue is emptied until it
        // yields null.
        while (QTcpSocket* socket = server_->nextPendingConnection()) {
            // The readyRead lambda shares ownership, which keeps the buffer alive between reads.
            auto connection = std::make_shared<Connection>();
            connection->socket = socket;
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, connection] {
                connection->buffer += connection->socket->readAll();
                serve(connection.get());
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

HttpStub::~HttpStub() = default;

int HttpStub::port() const {
    return server_->serverPort();
}

void HttpStub::on(const QByteArray& method, const QByteArray& path, StubReply reply) {
    // The key is joined with one space, as in answer(); a later script for the same key replaces
    // the earlier one.
    byMethodAndPath_.insert(method + ' ' + path, fixed(std::move(reply)));
}

void HttpStub::on(const QByteArray& path, StubReply reply) {
    byPath_.insert(path, fixed(std::move(reply)));
}

void HttpStub::on(const QByteArray& method, const QByteArray& path, Handler handler) {
    byMethodAndPath_.insert(method + ' ' + path, std::move(handler));
}

void HttpStub::fallback(Handler handler) {
    fallback_ = std::move(handler);
}

void HttpStub::clearScript() {
    byMethodAndPath_.clear();
    byPath_.clear();
    // An empty handler tests false in answer(), so unscripted requests get the 404 again. The
    // recorded requests stay.
    fallback_ = nullptr;
}

StubReply HttpStub::answer(const StubRequest& request) const {
    if (auto it = byMethodAndPath_.find(request.method + ' ' + request.path);
        it != byMethodAndPath_.end())
        return (*it)(request);
    if (auto it = byPath_.find(request.path); it != byPath_.end())
        return (*it)(request);
    if (fallback_)
        return fallback_(request);
    return StubReply::json(
        Json{{"message", "No stub for " + request.path.toStdString()}, {"code", "NO_ROUTE"}}, 404);
}

// Parses every complete request in the buffer (Content-Length bodies only) and answers it.
void HttpStub::serve(Connection* connection) {
    // One read may carry several requests or only part of one. An early return leaves the partial
    // bytes in the buffer, and the next readyRead parses them again from the start.
    for (;;) {
        const qsizetype headEnd = connection->buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QList<QByteArray> lines = connection->buffer.left(headEnd).split('\n');
        StubRequest request;
        const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
        request.method = start.value(0);
        request.target = start.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // Only the first colon splits, so a host's port stays in the value. A line without a
            // name is skipped, and a repeated name keeps its last value.
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
        }
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        // The 4 counts the bytes of the blank line: with headEnd 60 and length 10, the request is
        // whole at 74 bytes.
        if (connection->buffer.size() < headEnd + 4 + length)
            return;
        request.body = connection->buffer.mid(headEnd + 4, length);
        connection->buffer.remove(0, headEnd + 4 + length);

        const qsizetype mark = request.target.indexOf('?');
        request.path = mark < 0 ? request.target : request.target.left(mark);
        if (mark >= 0) {
            for (const QByteArray& item : request.target.mid(mark + 1).split('&')) {
                if (item.isEmpty())
                    continue;
                const qsizetype eq = item.indexOf('=');
                request.query.append({decodeComponent(eq < 0 ? item : item.left(eq)),
                                      eq < 0 ? QString() : decodeComponent(item.mid(eq + 1))});
            }
        }

        // Recorded before the handler runs, so a handler that reads last() sees the request it is
        // answering.
        requests.append(request);
        const StubReply reply = answer(request);
        // A delayed reply may find the client gone; the guarded pointer is null once the socket is
        // deleted.
        QPointer<QTcpSocket> socket = connection->socket;
        auto send = [socket, reply] {
            if (!socket)
                return;
            if (reply.drop) {
                socket->abort();
                return;
            }
            QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' +
                             reasonOf(reply.status) + "\r\n";
            for (const auto& [name, value] : reply.headers)
                out += name + ": " + value + "\r\n";
            out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n";
            // The head, with the full Content-Length, is flushed first, so the client can have the
            // headers while it waits for the body.
            if (reply.bodyDelayMs > 0) {
                socket->write(out);
                socket->flush();
                QTimer::singleShot(reply.bodyDelayMs, socket, [socket, body = reply.body] {
                    if (socket)
                        socket->write(body);
                });
                return;
            }
            out += reply.body;
            socket->write(out);
        };
        if (reply.delayMs > 0)
            QTimer::singleShot(reply.delayMs, socket, send);
        else
            send();
    }
}

int closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    // Read while still listening, as a closed server reports port 0.
    const int port = probe.serverPort();
    probe.close();
    return port;
}
