/*
 * Sends HTTP requests to the local service and turns replies into JSON, bytes or text. The send
 * methods build the address with `_uri`, pass it to `_call`, let `_ok` reject any status outside
 * 200 to 299, and then decode the body. Callers meet three failures: ApiTransportError when no
 * HTTP answer came, ApiException for a refused request or invalid address, and ApiFormatError for
 * an unreadable body. Each completed reply also passes through `DatabaseReach::note`, before its
 * status is judged.
 */
#include "api/api_base.h"

#include "api/json_text.h"
#include "json_decode.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace {

QByteArray utf8Of(const QString& text) {
    return text.toUtf8();
}

QString decodeQueryPart(const QString& part) {
    QByteArray bytes = part.toUtf8();
    // Plus signs are replaced before percent-decoding, so an encoded plus survives: "a+b%2Bc"
    // becomes "a b+c".
    bytes.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
}

// Unreserved characters stay, a blank becomes "+", every other byte is percent-encoded.
QByteArray encodeQueryComponent(const QString& text) {
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray bytes = text.toUtf8();
    QByteArray out;
    // Room for the worst case, in which each byte turns into three characters.
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        // `char` may be signed; without the cast, bytes above 127 could give a negative index into
        // `hex`. The two bytes of é, C3 and A9, become %C3%A9.
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
            u == '-' || u == '.' || u == '_' || u == '~') {
            out += c;
        } else if (u == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 0x0F];
        }
    }
    return out;
}

// Each name occurs once: a repeated one takes the new value but keeps its first place, so a=1,
// b=2, a=3 ends as a=3, b=2.
void putPair(ApiQuery& pairs, const QString& name, const QString& value) {
    for (auto& pair : pairs) {
        if (pair.first == name) {
            pair.second = value;
            return;
        }
    }
    pairs.emplace_back(name, value);
}

Json parseJson(const QByteArray& body) {
    try {
        // The view carries its length, as the body is not treated as a null-terminated string.
        return json_decode::parse(std::string_view(body.constData(), body.size()));
    } catch (const Json::exception&) {
        throw ApiFormatError(QStringLiteral("The service's reply could not be read."));
    }
}

struct LaterDeleter {
    // A coroutine may resume inside the reply's own signal, where deleting the reply directly
    // would pull it away from under Qt.
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

} // namespace

ApiException::ApiException(QString message, std::optional<QString> code, int status)
    : message(std::move(message)), code(std::move(code)), status(status),
      utf8_(this->message.toUtf8()) {}

ApiTransportError::ApiTransportError(Kind kind, QString message)
    : kind(kind), message(std::move(message)), utf8_(this->message.toUtf8()) {}

ApiFormatError::ApiFormatError(QString message)
    : message(std::move(message)), utf8_(this->message.toUtf8()) {}

ApiBase::ApiBase(int port, QString desktopToken, QNetworkAccessManager* client)
    : port(port), desktopToken(std::move(desktopToken)), client(client) {
    // A manager passed in stays the caller's and must outlive the calls made with it;
    // `ownedClient_` is then empty.
    if (!this->client) {
        // Requests in flight keep the manager; the last of them may release it from within its
        // reply's signal, so then it goes later rather than at once.
        ownedClient_ = std::shared_ptr<QNetworkAccessManager>(
            new QNetworkAccessManager, [](QNetworkAccessManager* manager) {
                if (manager->findChildren<QNetworkReply*>().isEmpty())
                    delete manager;
                else
                    manager->deleteLater();
            });
        // The service is on the loopback interface; a system proxy must not see its traffic.
        ownedClient_->setProxy(QNetworkProxy::NoProxy);
        this->client = ownedClient_.get();
    }
}

ApiBase::~ApiBase() = default;

// For values placed in a path: "a/b" becomes "a%2Fb" and stays one segment. Dots are not encoded,
// so ".." passes unchanged and is caught in `_call`.
QString ApiBase::segment(const QString& value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// Merges a query already in the path with the one given, which wins on equal names. For
// "/x?limit=5&q=a+b" and limit=10 the result ends in "/x?limit=10&q=a+b".
QUrl ApiBase::_uri(const QString& path, const ApiQuery& query) const {
    QString pathPart = path;
    ApiQuery pairs;
    const qsizetype mark = path.indexOf(QLatin1Char('?'));
    if (mark >= 0) {
        pathPart = path.left(mark);
        const QString own = path.mid(mark + 1);
        for (const QString& item : own.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
            const qsizetype eq = item.indexOf(QLatin1Char('='));
            // A name without "=" gets an empty value, so "flag" is sent as "flag=".
            if (eq < 0)
                putPair(pairs, decodeQueryPart(item), QString());
            else
                putPair(pairs, decodeQueryPart(item.left(eq)), decodeQueryPart(item.mid(eq + 1)));
        }
    }
    for (const auto& [name, value] : query)
        putPair(pairs, name, value);

    QByteArray address = "http://127.0.0.1:" + QByteArray::number(port) + pathPart.toUtf8();
    if (!pairs.empty()) {
        address += '?';
        bool first = true;
        for (const auto& [name, value] : pairs) {
            if (!first)
                address += '&';
            first = false;
            address += encodeQueryComponent(name) + '=' + encodeQueryComponent(value);
        }
    }
    // The path is expected to be encoded already, by `segment` for instance; parsing it as encoded
    // keeps a "%2F" from being encoded twice.
    return QUrl::fromEncoded(address, QUrl::TolerantMode);
}

QNetworkRequest ApiBase::_request(const QUrl& url, bool authorised,
                                  const std::optional<QByteArray>& contentType) const {
    QNetworkRequest request(url);
    // Redirects are not followed: a 3xx status comes back as the reply and fails in `_ok`, and the
    // token headers go to no other address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("x-desktop-token", utf8Of(desktopToken));
    // The service is on this computer: compressing its replies costs far more than it saves
    // (a 700 KB list took two seconds to arrive gzipped, 50 ms as it is).
    request.setRawHeader("accept-encoding", "identity");
    if (contentType)
        request.setRawHeader("content-type", *contentType);
    if (authorised) {
        // Without an access token an authorised request is still sent, just without this header.
        if (accessToken)
            request.setRawHeader("authorization", "Bearer " + utf8Of(*accessToken));
        // Set last, so an extra header replaces one of the same name set above.
        for (auto it = ApiExtras::headers.cbegin(); it != ApiExtras::headers.cend(); ++it)
            request.setRawHeader(utf8Of(it.key()), utf8Of(it.value()));
    }
    return request;
}

// Performs one exchange and returns status and body whatever the status is. Arguments are taken by
// value because the coroutine outlives the caller's temporaries.
QCoro::Task<ApiBase::Reply> ApiBase::_call(QString method, QUrl url, bool authorised,
                                           std::optional<QByteArray> contentType,
                                           std::optional<QByteArray> body,
                                           std::chrono::milliseconds timeout) {
    // The client would resolve "." and ".." segments (encoded or not) away and so reach
    // another address than the one built, for instance from an id "..".
    const QStringList segments = url.path().split(QLatin1Char('/'));
    if (segments.contains(QLatin1String(".")) || segments.contains(QLatin1String("..")))
        throw ApiException(
            QStringLiteral("The address %1 is not valid.").arg(url.path(QUrl::FullyEncoded)));

    // Keeps an owned manager (and so the reply) alive even if this client is replaced meanwhile.
    const std::shared_ptr<QNetworkAccessManager> keep = ownedClient_;
    const QNetworkRequest request = _request(url, authorised, contentType);
    const QByteArray verb = method.toLatin1();
    // A custom request sends exactly what is given: no body and no content-type when there is
    // no body (a plain POST would add a form content-type). A POST, PUT or PATCH without a
    // body still says so (Content-Length: 0); otherwise the server waits for a body.
    const bool carriesBody = body || verb == "POST" || verb == "PUT" || verb == "PATCH";
    std::unique_ptr<QNetworkReply, LaterDeleter> reply(
        carriesBody ? client->sendCustomRequest(request, verb, body.value_or(QByteArray()))
                    : client->sendCustomRequest(request, verb));

    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    QNetworkReply* raw = reply.get();
    // Aborting finishes the reply, which wakes the wait below. The flag lives in the coroutine's
    // frame, which exists as long as that wait.
    QObject::connect(&timer, &QTimer::timeout, raw, [&timedOut, raw] {
        timedOut = true;
        raw->abort();
    });
    // Only the beginning of the reply is timed; the body may take as long as it takes.
    QObject::connect(raw, &QNetworkReply::metaDataChanged, &timer, &QTimer::stop);
    timer.start(timeout);

    co_await raw;
    timer.stop();

    // Checked before the error code: an aborted reply also reports an error below 200 and would
    // pass for a lost connection.
    if (timedOut)
        throw ApiTransportError(ApiTransportError::Kind::Timeout,
                                QStringLiteral("The service did not answer in time."));
    const QNetworkReply::NetworkError error = raw->error();
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Codes below 200 are failures of the connection or a proxy, not of the HTTP exchange.
    const bool connectionFailed = error != QNetworkReply::NoError && error < 200;
    if (connectionFailed || !status.isValid())
        throw ApiTransportError(
            ApiTransportError::Kind::Connection,
            QStringLiteral("The service could not be reached (%1).").arg(raw->errorString()));
    Reply out{status.toInt(), raw->readAll()};
    DatabaseReach::note(out.status, out.body);
    co_return out;
}

// Tells from a reply whether the service can reach its database. A 503 decides by the marker in
// its body and a 2xx means reachable; other statuses, such as 404, leave the state as it was.
void DatabaseReach::note(int status, const QByteArray& body) {
    bool lost = lost_;
    if (status == 503)
        lost = body.contains("\"DATABASE_UNREACHABLE\"");
    else if (status >= 200 && status < 300)
        lost = false;
    if (lost == lost_)
        return;
    // Stored before the callback, which runs only when the state flips and so sees the new value.
    lost_ = lost;
    if (changed)
        changed();
}

void ApiBase::_ok(const Reply& reply) {
    if (reply.status < 200 || reply.status > 299)
        _fail(reply);
}

// Always throws. The text is taken from `message`, then `error`, then the fallback: a 409 with
// {"error":"Taken"} gives "Taken", while a 502 with an HTML page gives "The request failed (502)."
void ApiBase::_fail(const Reply& reply) {
    const QString fallback = QStringLiteral("The request failed (%1).").arg(reply.status);
    Json decoded;
    if (!reply.body.isEmpty()) {
        decoded = json_decode::parseOrDiscard(
            std::string_view(reply.body.constData(), reply.body.size()));
    }
    if (!decoded.is_object())
        throw ApiException(fallback, std::nullopt, reply.status);

    QString message = fallback;
    const auto messageIt = decoded.find("message");
    const auto errorIt = decoded.find("error");
    if (messageIt != decoded.end() && !messageIt->is_null())
        message = jsonText(*messageIt);
    else if (errorIt != decoded.end() && !errorIt->is_null())
        message = jsonText(*errorIt);
    std::optional<QString> code;
    const auto codeIt = decoded.find("code");
    if (codeIt != decoded.end() && !codeIt->is_null())
        code = jsonText(*codeIt);
    ApiException failure(message, code, reply.status);
    // Moved only after message and code were copied out, since the iterators point into `decoded`.
    // The whole object goes along for callers that need further fields.
    failure.reply = std::move(decoded);
    throw failure;
}

// Always returns an object on success: an empty body gives {}, and any other value is wrapped, so
// [1,2] becomes {"data":[1,2]}. A content type is sent only together with a body.
QCoro::Task<Json> ApiBase::sendJson(QString method, QString path, bool authorised,
                                    std::optional<Json> body, ApiQuery query) {
    const QUrl url = _uri(path, query);
    std::optional<QByteArray> contentType;
    std::optional<QByteArray> bytes;
    if (body) {
        const std::string text = body->dump();
        contentType = QByteArrayLiteral("application/json");
        bytes = QByteArray(text.data(), static_cast<qsizetype>(text.size()));
    }
    const Reply reply = co_await _call(std::move(method), url, authorised, std::move(contentType),
                                       std::move(bytes), requestTimeout);
    _ok(reply);
    if (reply.body.isEmpty())
        co_return Json::object();
    Json decoded = parseJson(reply.body);
    if (decoded.is_object())
        co_return decoded;
    co_return Json{{"data", std::move(decoded)}};
}

// Uploads bytes as an authorised POST under the upload limit. Unlike `sendJson` it does not wrap
// other values: an array raises ApiFormatError.
QCoro::Task<Json> ApiBase::sendRaw(QString path, QByteArray bytes, QString contentType,
                                   ApiQuery query) {
    const QUrl url = _uri(path, query);
    const Reply reply = co_await _call(QStringLiteral("POST"), url, true, contentType.toUtf8(),
                                       std::move(bytes), uploadTimeout);
    _ok(reply);
    Json decoded = parseJson(reply.body);
    if (!decoded.is_object())
        throw ApiFormatError(QStringLiteral("The service's reply is not a JSON object."));
    co_return decoded;
}

// Hands the body back undecoded, once the status has been checked; an empty body is a valid
// result.
QCoro::Task<QByteArray> ApiBase::sendBytes(QString path, ApiQuery query) {
    const QUrl url = _uri(path, query);
    const Reply reply = co_await _call(QStringLiteral("GET"), url, true, std::nullopt, std::nullopt,
                                       requestTimeout);
    _ok(reply);
    co_return reply.body;
}

QCoro::Task<QString> ApiBase::sendText(QString path) {
    const QUrl url = _uri(path);
    const Reply reply = co_await _call(QStringLiteral("GET"), url, true, std::nullopt, std::nullopt,
                                       requestTimeout);
    _ok(reply);
    // Bytes that are not valid UTF-8 become replacement characters instead of raising an error.
    co_return QString::fromUtf8(reply.body);
}
