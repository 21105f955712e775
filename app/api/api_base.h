#pragma once

#include "json.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// Query pairs in the order they are sent.
using ApiQuery = std::vector<std::pair<QString, QString>>;

// An unsuccessful reply of the service, or a failure a screen reports in the same way.
class ApiException : public std::exception {
public:
    explicit ApiException(QString message, std::optional<QString> code = std::nullopt,
                          int status = 0);

    QString message;
    std::optional<QString> code;
    // The reply's HTTP status; 0 when a screen raised it itself.
    int status = 0;
    // The refusal's whole JSON object (its further keys, such as an existing record's id).
    Json reply;

    bool needsInternet() const { return code == QStringLiteral("NEEDS_INTERNET"); }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QByteArray utf8_;
};

// The reply never began in time, or the service could not be reached. Never an ApiException,
// so callers that show service messages do not mistake it for one.
class ApiTransportError : public std::exception {
public:
    enum class Kind { Timeout, Connection };

    ApiTransportError(Kind kind, QString message);

    Kind kind;
    QString message;

    bool isTimeout() const { return kind == Kind::Timeout; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QByteArray utf8_;
};

// A successful reply that is not JSON, or (for raw uploads) JSON that is not an object.
class ApiFormatError : public std::exception {
public:
    explicit ApiFormatError(QString message);

    QString message;

    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QByteArray utf8_;
};

// Extra headers every authorised request carries (acting for an organisation, step-up ticket).
class ApiExtras {
public:
    static inline QMap<QString, QString> headers;
};

// Whether the clinic's database server answered the last time the service spoke of it: a
// 503 DATABASE_UNREACHABLE marks it lost, any successful reply found again. The shell
// listens to say so in its banner.
class DatabaseReach {
public:
    static bool lost() { return lost_; }
    static inline std::function<void()> changed;
    static void note(int status, const QByteArray& body);

private:
    static inline bool lost_ = false;
};

class ApiBase {
public:
    // Without a client the object makes and owns one.
    ApiBase(int port, QString desktopToken, QNetworkAccessManager* client = nullptr);
    virtual ~ApiBase();
    ApiBase(const ApiBase&) = delete;
    ApiBase& operator=(const ApiBase&) = delete;

    int port;
    QString desktopToken;
    QNetworkAccessManager* client;
    std::optional<QString> accessToken;

    // How long a reply may take to begin; tests shorten them.
    std::chrono::milliseconds requestTimeout{std::chrono::seconds(60)};
    std::chrono::milliseconds uploadTimeout{std::chrono::seconds(120)};

    // The reply's JSON object; {} for an empty reply, {"data": v} for any other JSON value v.
    QCoro::Task<Json> sendJson(QString method, QString path, bool authorised = true,
                               std::optional<Json> body = std::nullopt, ApiQuery query = {});
    // POST of the bytes unchanged; the reply must be a JSON object.
    QCoro::Task<Json> sendRaw(QString path, QByteArray bytes, QString contentType,
                              ApiQuery query = {});
    QCoro::Task<QByteArray> sendBytes(QString path, ApiQuery query = {});
    QCoro::Task<QString> sendText(QString path);

    QUrl _uri(const QString& path, const ApiQuery& query = {}) const;
    // Percent-encodes one path segment (an id, an action word). A request whose path holds a
    // "." or ".." segment fails with an ApiException (status 0) before anything is sent.
    static QString segment(const QString& value);

    struct Reply {
        int status = 0;
        QByteArray body;
    };
    // Throws ApiException for a status outside 200..299.
    static void _ok(const Reply& reply);
    [[noreturn]] static void _fail(const Reply& reply);

protected:
    QNetworkRequest _request(const QUrl& url, bool authorised,
                             const std::optional<QByteArray>& contentType) const;
    QCoro::Task<Reply> _call(QString method, QUrl url, bool authorised,
                             std::optional<QByteArray> contentType, std::optional<QByteArray> body,
                             std::chrono::milliseconds timeout);

private:
    std::shared_ptr<QNetworkAccessManager> ownedClient_;
};
