#pragma once

#include "sync_wait.h"

#include "json.h"

#include <QByteArray>
#include <QEventLoop>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QTcpServer;

// One request as the stub received it.
struct StubRequest {
    QByteArray method;
    QByteArray target;                    // as sent: path and query, still percent-encoded
    QByteArray path;                      // the target before "?", still percent-encoded
    QList<QPair<QString, QString>> query; // decoded pairs in the order sent
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    bool hasHeader(const QByteArray& name) const { return headers.contains(name.toLower()); }
    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    std::optional<QString> queryValue(const QString& name) const;
    // The body parsed as JSON; a parse failure throws.
    Json json() const;
};

// What the stub answers.
struct StubReply {
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    int delayMs = 0;     // wait before answering
    int bodyDelayMs = 0; // after the head, wait before sending the body
    bool drop = false;   // close the connection without answering

    static StubReply json(const Json& value, int status = 200);
    static StubReply text(const QByteArray& body, int status = 200,
                          const QByteArray& contentType = "text/plain; charset=utf-8");
};

// A scripted HTTP/1.1 server on 127.0.0.1, served by the test's own event loop. Replies are
// chosen by method and path (the path as sent, percent-encoded), then by path alone, then by
// the fallback handler; anything else gets 404 {"message": "No stub for <path>"}.
class HttpStub {
public:
    using Handler = std::function<StubReply(const StubRequest&)>;

    HttpStub();
    ~HttpStub();
    HttpStub(const HttpStub&) = delete;
    HttpStub& operator=(const HttpStub&) = delete;

    int port() const;

    void on(const QByteArray& method, const QByteArray& path, StubReply reply);
    void on(const QByteArray& path, StubReply reply);
    void on(const QByteArray& method, const QByteArray& path, Handler handler);
    void fallback(Handler handler);
    void clearScript();

    QList<StubRequest> requests;
    const StubRequest& last() const { return requests.constLast(); }

private:
    struct Connection;
    void serve(Connection* connection);
    StubReply answer(const StubRequest& request) const;

    std::unique_ptr<QTcpServer> server_;
    QMap<QByteArray, Handler> byMethodAndPath_;
    QMap<QByteArray, Handler> byPath_;
    Handler fallback_;
};

// A port on 127.0.0.1 where nothing listens (for refused connections).
int closedPort();
