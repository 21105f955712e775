/*
 * Drives DesktopApi against an HTTP stub and checks both ends of the exchange: the request that
 * arrived and the value or exception handed back. Before each test a new stub is started and a
 * client is bound to its port; the test sends, blocks on the coroutine with syncWait, then reads
 * the requests the stub recorded. The extra headers and the database state are static, so they
 * belong to no single client and have to be reset by hand. Failures come in three types:
 * ApiException for a refusal, ApiFormatError for a success body that cannot be used,
 * ApiTransportError when the connection or the time limit fails.
 */
#include "api/desktop_api.h"
#include "http_stub.h"

#include <QElapsedTimer>
#include <QtTest>

#include <functional>

using namespace std::chrono_literals;

namespace {

// Stands for an absent error code. Codes are compared as plain strings, and an empty string would
// hide the difference between no code and a blank one.
QString none() {
    return QStringLiteral("<none>");
}

} // namespace

// Qt Test runs init and cleanup around each row of a table too, so no row sees the routes,
// requests or token of the one before.
class ApiClientTest : public QObject {
    Q_OBJECT

private:
    // Made before the client, which needs its port, and destroyed after it.
    std::unique_ptr<HttpStub> stub;
    std::unique_ptr<DesktopApi> api;

    // Blocks until the reply is in and rethrows the failure the coroutine ends with, so tests can
    // use plain try and catch. A body of std::nullopt means no body at all, unlike Json::object(),
    // which is sent as {}.
    Json send(const QString& method, const QString& path, bool authorised,
              std::optional<Json> body = std::nullopt, ApiQuery query = {}) {
        return syncWait(api->sendJson(method, path, authorised, std::move(body), std::move(query)));
    }

private Q_SLOTS:
    void init() {
        // The extras outlive the client, so leftovers would turn up in the requests of the next
        // test.
        ApiExtras::headers.clear();
        stub = std::make_unique<HttpStub>();
        // Paths without a route of their own answer with {}, so tests that only look at the
        // request need not register anything.
        stub->fallback([](const StubRequest&) { return StubReply::json(Json::object()); });
        api = std::make_unique<DesktopApi>(stub->port(), QStringLiteral("desk-token"));
    }
    void cleanup() {
        api.reset();
        stub.reset();
        ApiExtras::headers.clear();
    }

    // The bearer header needs both the flag and a token. The extras depend on the flag alone: an
    // authorised call without a token still sends them, while an unauthorised one sends neither,
    // even when a token is set.
    void headers_data() {
        QTest::addColumn<bool>("authorised");
        QTest::addColumn<bool>("withToken");
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<bool>("extrasSent");
        QTest::newRow("authorised with token")
            << true << true << QByteArray("Bearer tok-1") << true;
        QTest::newRow("authorised without token") << true << false << QByteArray() << true;
        QTest::newRow("unauthorised with token") << false << true << QByteArray() << false;
        QTest::newRow("unauthorised without token") << false << false << QByteArray() << false;
    }
    void headers() {
        QFETCH(bool, authorised);
        QFETCH(bool, withToken);
        QFETCH(QByteArray, authorization);
        QFETCH(bool, extrasSent);
        if (withToken)
            api->accessToken = QStringLiteral("tok-1");
        // Written in mixed case here and looked up in lower case below, as HTTP header names
        // ignore case.
        ApiExtras::headers.insert(QStringLiteral("X-Act-As-Org"), QStringLiteral("org-7"));
        ApiExtras::headers.insert(QStringLiteral("x-mfa-step-up"), QStringLiteral("ticket-9"));

        send(QStringLiteral("GET"), QStringLiteral("/api/thing"), authorised);

        const StubRequest& request = stub->last();
        QCOMPARE(request.header("x-desktop-token"), QByteArray("desk-token"));
        // Presence is checked apart from the value, because an empty value alone would not prove
        // that the header is missing.
        QCOMPARE(request.hasHeader("authorization"), !authorization.isEmpty());
        QCOMPARE(request.header("authorization"), authorization);
        QCOMPARE(request.hasHeader("x-act-as-org"), extrasSent);
        QCOMPARE(request.hasHeader("x-mfa-step-up"), extrasSent);
        if (extrasSent) {
            QCOMPARE(request.header("x-act-as-org"), QByteArray("org-7"));
            QCOMPARE(request.header("x-mfa-step-up"), QByteArray("ticket-9"));
        }
        QVERIFY(!request.hasHeader("content-type"));
    }

    // One client sends both requests and the header is removed between them, so a copy taken when
    // the client was built or at the first request would fail here.
    void extrasAreReadForEachRequest() {
        ApiExtras::headers.insert(QStringLiteral("X-Act-As-Org"), QStringLiteral("org-7"));
        send(QStringLiteral("GET"), QStringLiteral("/api/a"), true);
        ApiExtras::headers.remove(QStringLiteral("X-Act-As-Org"));
        send(QStringLiteral("GET"), QStringLiteral("/api/b"), true);
        QCOMPARE(stub->requests.size(), 2);
        QCOMPARE(stub->requests[0].header("x-act-as-org"), QByteArray("org-7"));
        QVERIFY(!stub->requests[1].hasHeader("x-act-as-org"));
    }

    // The path's own query and the query argument become one list of unique names. A name keeps
    // its first place and takes the last value given, the argument coming after the path:
    // /api/x?a=1&b=2 with c=3 and a=9 gives a=9&b=2&c=3.
    void queryMerge_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("query"); // name, value, name, value...
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("map replaces the path's pair")
            << "/api/x?a=1" << QStringList{"a", "2"} << QByteArray("/api/x?a=2");
        QTest::newRow("no pairs, no mark") << "/api/x" << QStringList{} << QByteArray("/api/x");
        QTest::newRow("empty own query") << "/api/x?" << QStringList{} << QByteArray("/api/x");
        QTest::newRow("later own pair wins")
            << "/api/x?a=1&a=3" << QStringList{} << QByteArray("/api/x?a=3");
        QTest::newRow("order kept, new names last")
            << "/api/x?a=1&b=2" << QStringList{"c", "3", "a", "9"}
            << QByteArray("/api/x?a=9&b=2&c=3");
        // The + and the %26 must survive decoding and encoding: the first still means a blank, and
        // the second must not turn into a separator.
        QTest::newRow("own pairs decoded then encoded")
            << "/api/x?q=J%C3%BCrgen+M%26M" << QStringList{}
            << QByteArray("/api/x?q=J%C3%BCrgen+M%26M");
        QTest::newRow("name without value")
            << "/api/x?flag" << QStringList{} << QByteArray("/api/x?flag=");
        // In the query a blank becomes + and a real plus becomes %2B. Characters that structure an
        // address, such as &, = and #, are percent-encoded, and other letters go out as UTF-8
        // bytes, é as %C3%A9.
        QTest::newRow("map values encoded")
            << "/api/x" << QStringList{"q", "a b&c=d/e?f+g#h", "é", "ü"}
            << QByteArray("/api/x?q=a+b%26c%3Dd%2Fe%3Ff%2Bg%23h&%C3%A9=%C3%BC");
        // Decoding %2F in the path would split one segment into two.
        QTest::newRow("encoded path segment kept")
            << "/api/x/a%2Fb" << QStringList{"k", "v"} << QByteArray("/api/x/a%2Fb?k=v");
    }
    void queryMerge() {
        QFETCH(QString, path);
        QFETCH(QStringList, query);
        QFETCH(QByteArray, target);
        ApiQuery map;
        for (qsizetype i = 0; i + 1 < query.size(); i += 2)
            map.emplace_back(query[i], query[i + 1]);
        send(QStringLiteral("GET"), path, true, std::nullopt, map);
        QCOMPARE(stub->last().target, target);
    }

    // The text is taken from message, then from error, then from a fallback naming the status;
    // null counts as absent. The code is read on its own, so the 403 row has the fallback text and
    // still carries DENIED.
    void failures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("code");
        QTest::newRow("message and code")
            << 409 << QByteArray(R"({"message":"Already paid.","code":"PAID"})") << "Already paid."
            << "PAID";
        QTest::newRow("only error")
            << 404 << QByteArray(R"({"error":"Not found here"})") << "Not found here" << none();
        QTest::newRow("message before error")
            << 400 << QByteArray(R"({"error":"e","message":"m"})") << "m" << none();
        QTest::newRow("null message falls to error")
            << 400 << QByteArray(R"({"message":null,"error":"e"})") << "e" << none();
        QTest::newRow("neither gives fallback")
            << 403 << QByteArray(R"({"message":null,"code":"DENIED"})")
            << "The request failed (403)."
            << "DENIED";
        QTest::newRow("empty body") << 500 << QByteArray() << "The request failed (500)." << none();
        // An unreadable body must not replace the HTTP failure with a parse failure: the caller
        // still learns the status.
        QTest::newRow("not JSON") << 502 << QByteArray("<html>Bad gateway</html>")
                                  << "The request failed (502)." << none();
        QTest::newRow("JSON list")
            << 400 << QByteArray(R"(["x"])") << "The request failed (400)." << none();
        // A code that is not a string is turned into text, while the null code in the next row
        // counts as no code.
        QTest::newRow("numeric code as text")
            << 422 << QByteArray(R"({"message":"Bad","code":42})") << "Bad"
            << "42";
        QTest::newRow("null code")
            << 410 << QByteArray(R"({"message":"Gone","code":null})") << "Gone" << none();
        QTest::newRow("needs internet")
            << 503 << QByteArray(R"({"message":"Connect first.","code":"NEEDS_INTERNET"})")
            << "Connect first."
            << "NEEDS_INTERNET";
        // Had the client followed the redirect, the stub's fallback would have answered with a
        // success and nothing would be raised.
        QTest::newRow("redirect is not followed")
            << 302 << QByteArray() << "The request failed (302)." << none();
    }
    void failures() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(QString, code);
        // Labelled as JSON even for the HTML and empty rows, so the outcome depends on the body
        // and not on the declared type.
        StubReply reply = StubReply::text(body, status, "application/json");
        if (status == 302)
            reply.headers.append(qMakePair(QByteArray("Location"), QByteArray("/api/elsewhere")));
        stub->on("/api/fails", reply);
        try {
            send(QStringLiteral("GET"), QStringLiteral("/api/fails"), true);
            QFAIL("no failure raised");
        } catch (const ApiException& e) {
            QCOMPARE(e.message, message);
            QCOMPARE(e.code.value_or(none()), code);
            QCOMPARE(e.status, status);
            // Follows from the code and not from the status: only the row with NEEDS_INTERNET may
            // report it.
            QCOMPARE(e.needsInternet(), code == QStringLiteral("NEEDS_INTERNET"));
            QCOMPARE(QString::fromUtf8(e.what()), message);
        }
        QCOMPARE(stub->requests.size(), 1); // nothing retried, nothing followed
    }

    // A lost database server is remembered until a reply succeeds again; other failures
    // leave it as it was.
    void databaseReach() {
        // Counts the calls to changed, which must come only when the state flips: once at the
        // reply with DATABASE_UNREACHABLE and once at the next success, so two for four requests.
        int told = 0;
        DatabaseReach::changed = [&told] { ++told; };
        auto sendTo = [this](const QByteArray& path) {
            try {
                send(QStringLiteral("GET"), QString::fromLatin1(path), true);
            } catch (const ApiException&) {
            }
        };
        stub->on("/api/lost", StubReply::json({{"message", "The clinic's database server cannot "
                                                           "be reached."},
                                               {"code", "DATABASE_UNREACHABLE"}},
                                              503));
        // Same status as the lost server but another code: 503 alone must not mark the database as
        // lost.
        stub->on("/api/busy", StubReply::json({{"message", "Busy."}, {"code", "BUSY"}}, 503));
        stub->on("/api/refused", StubReply::json({{"message", "No."}}, 400));
        stub->on("/api/fine", StubReply::json({{"ok", true}}));
        QVERIFY(!DatabaseReach::lost());
        sendTo("/api/lost");
        QVERIFY(DatabaseReach::lost());
        sendTo("/api/refused");
        QVERIFY(DatabaseReach::lost());
        sendTo("/api/fine");
        QVERIFY(!DatabaseReach::lost());
        sendTo("/api/busy");
        QVERIFY(!DatabaseReach::lost());
        QCOMPARE(told, 2);
        // The callback refers to the local counter, so it is removed before the counter goes out
        // of scope.
        DatabaseReach::changed = nullptr;
    }

    // Callers of sendJson get an object for each of these bodies: an object passes unchanged, an
    // empty body becomes {}, and a list or single value is wrapped under data, so 5 becomes
    // {"data":5}.
    void successShapes_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("result");
        QTest::newRow("empty") << QByteArray() << QByteArray("{}");
        QTest::newRow("object keeps key order")
            << QByteArray(R"({"z":1,"a":2.5,"m":"x"})") << QByteArray(R"({"z":1,"a":2.5,"m":"x"})");
        QTest::newRow("list") << QByteArray(R"([{"id":1},{"id":2}])")
                              << QByteArray(R"({"data":[{"id":1},{"id":2}]})");
        QTest::newRow("number") << QByteArray("5") << QByteArray(R"({"data":5})");
        QTest::newRow("text") << QByteArray(R"("ok")") << QByteArray(R"({"data":"ok"})");
        QTest::newRow("null") << QByteArray("null") << QByteArray(R"({"data":null})");
    }
    void successShapes() {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, result);
        stub->on("/api/ok", StubReply::text(body, body.isEmpty() ? 204 : 200, "application/json"));
        const Json reply = send(QStringLiteral("GET"), QStringLiteral("/api/ok"), true);
        // Compared as dumped text so that the key order counts: z must stay before a.
        QCOMPARE(QByteArray::fromStdString(reply.dump()), result);
    }

    // An unreadable body under a success status has its own failure type, while HTML under a 502
    // gives an ApiException with the fallback text.
    void successThatIsNotJsonIsAFormatFailure() {
        stub->on("/api/html", StubReply::text("<html></html>"));
        QVERIFY_THROWS_EXCEPTION(ApiFormatError,
                                 send(QStringLiteral("GET"), QStringLiteral("/api/html"), true));
    }

    // The optional body decides the headers: std::nullopt sends neither content type nor bytes,
    // while an empty object is a real body of two characters with the JSON type.
    void bodies() {
        send(QStringLiteral("POST"), QStringLiteral("/api/empty"), true);
        QCOMPARE(stub->last().method, QByteArray("POST"));
        QVERIFY(!stub->last().hasHeader("content-type"));
        QVERIFY(stub->last().body.isEmpty());
        // Says that no body follows, so a server does not wait for one.
        QCOMPARE(stub->last().header("content-length"), QByteArray("0"));

        // Text goes out as UTF-8 without escapes, keys stay in the order given, and a null member
        // is kept instead of dropped.
        send(QStringLiteral("POST"), QStringLiteral("/api/full"), true,
             Json{{"name", "Añá"}, {"age", 3}, {"a", nullptr}});
        QCOMPARE(stub->last().header("content-type"), QByteArray("application/json"));
        QCOMPARE(stub->last().body, QByteArray(R"({"name":"Añá","age":3,"a":null})"));

        send(QStringLiteral("PATCH"), QStringLiteral("/api/empty-object"), true, Json::object());
        QCOMPARE(stub->last().method, QByteArray("PATCH"));
        QCOMPARE(stub->last().header("content-type"), QByteArray("application/json"));
        QCOMPARE(stub->last().body, QByteArray("{}"));
    }

    void timeoutIsNoApiException() {
        // Far below the stub's 5000 ms delay. The bound of 3000 ms further down leaves room for a
        // slow machine and still proves that the wait ended before the reply.
        api->requestTimeout = 200ms;
        StubReply slow = StubReply::json(Json::object());
        slow.delayMs = 5000;
        stub->on("/api/slow", slow);
        QElapsedTimer clock;
        clock.start();
        try {
            send(QStringLiteral("GET"), QStringLiteral("/api/slow"), true);
            QFAIL("no failure raised");
        } catch (const ApiTransportError& e) {
            QCOMPARE(e.kind, ApiTransportError::Kind::Timeout);
            QVERIFY(!e.message.isEmpty());
        } catch (const ApiException&) {
            QFAIL("a time-out must not be an ApiException");
        }
        QVERIFY(clock.elapsed() < 3000);
        QCOMPARE(stub->requests.size(), 1);
    }

    // The body comes 900 ms late against a limit of 300 ms, and the request must still succeed, so
    // a long download is not cut off once the reply has begun.
    void onlyTheBeginningOfTheReplyIsTimed() {
        api->requestTimeout = 300ms;
        StubReply trickle = StubReply::json(Json{{"ok", true}});
        trickle.bodyDelayMs = 900;
        stub->on("/api/trickle", trickle);
        QCOMPARE(send(QStringLiteral("GET"), QStringLiteral("/api/trickle"), true),
                 Json({{"ok", true}}));
    }

    // The 400 ms delay lies between the two limits: under requestTimeout (100 ms) the upload would
    // fail, under uploadTimeout (3000 ms) it passes, which shows the limit sendRaw uses.
    void uploadsHaveTheirOwnTimeout() {
        api->requestTimeout = 100ms;
        api->uploadTimeout = 3000ms;
        StubReply slowish = StubReply::json(Json{{"id", "d1"}});
        slowish.delayMs = 400;
        stub->on("/api/upload", slowish);
        const Json reply = syncWait(
            api->sendRaw(QStringLiteral("/api/upload"), "x", QStringLiteral("text/plain")));
        QCOMPARE(reply, Json({{"id", "d1"}}));
    }

    void connectionFailuresAreNoApiException_data() {
        QTest::addColumn<bool>("refused");
        QTest::newRow("nothing listening") << true;
        QTest::newRow("connection dropped") << false;
    }
    void connectionFailuresAreNoApiException() {
        QFETCH(bool, refused);
        // Only the second row reaches this route; in the first the client is pointed at a port
        // where nothing listens.
        StubReply drop;
        drop.drop = true;
        stub->on("/api/drop", drop);
        DesktopApi target(refused ? closedPort() : stub->port(), QStringLiteral("desk-token"));
        try {
            syncWait(target.sendJson(QStringLiteral("GET"), QStringLiteral("/api/drop"), true));
            QFAIL("no failure raised");
        } catch (const ApiTransportError& e) {
            QCOMPARE(e.kind, ApiTransportError::Kind::Connection);
        } catch (const ApiException&) {
            QFAIL("a connection failure must not be an ApiException");
        }
    }

    // Raw uploads carry the token and extras like an authorised sendJson, though no flag is
    // passed, and their query is encoded the same way: a b.png becomes a+b.png.
    void sendRaw() {
        api->accessToken = QStringLiteral("tok-1");
        ApiExtras::headers.insert(QStringLiteral("X-Act-As-Org"), QStringLiteral("org-7"));
        stub->on("/api/upload", StubReply::json(Json{{"id", "doc-1"}}, 201));
        // The length is given because the data contains a zero byte, at which a plain C string
        // would end.
        const QByteArray bytes("\x89PNG\r\n\x00\x01\xff", 9);
        const Json reply =
            syncWait(api->sendRaw(QStringLiteral("/api/upload"), bytes, QStringLiteral("image/png"),
                                  {{QStringLiteral("name"), QStringLiteral("a b.png")}}));
        QCOMPARE(reply, Json({{"id", "doc-1"}}));
        const StubRequest& request = stub->last();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, QByteArray("/api/upload?name=a+b.png"));
        QCOMPARE(request.body, bytes);
        QCOMPARE(request.header("content-type"), QByteArray("image/png"));
        QCOMPARE(request.header("authorization"), QByteArray("Bearer tok-1"));
        QCOMPARE(request.header("x-act-as-org"), QByteArray("org-7"));
    }

    // Stricter than sendJson: the reply must be a JSON object, so a list is not wrapped and an
    // empty body is not read as {}. A refusing status gives ApiException as usual.
    void sendRawReplies_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure"); // "api", "format"
        QTest::newRow("list is a type failure") << 200 << QByteArray("[1]") << "format";
        QTest::newRow("empty is a format failure") << 200 << QByteArray() << "format";
        QTest::newRow("text is a format failure") << 200 << QByteArray("done") << "format";
        QTest::newRow("refused upload")
            << 413 << QByteArray(R"({"message":"Too large."})") << "api";
    }
    void sendRawReplies() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        stub->on("/api/upload", StubReply::text(body, status, "application/json"));
        auto upload = [&] {
            return syncWait(
                api->sendRaw(QStringLiteral("/api/upload"), "x", QStringLiteral("text/plain")));
        };
        if (failure == QStringLiteral("api"))
            QVERIFY_THROWS_EXCEPTION(ApiException, upload());
        else
            QVERIFY_THROWS_EXCEPTION(ApiFormatError, upload());
    }

    // Both readers hand over a good body without parsing it, but a failing status still raises
    // ApiException.
    void sendBytesAndText() {
        const QByteArray pdf("%PDF-1.4\x00\xff binary", 18);
        stub->on("/api/file", StubReply::text(pdf, 200, "application/pdf"));
        QCOMPARE(syncWait(api->sendBytes(QStringLiteral("/api/file"),
                                         {{QStringLiteral("v"), QStringLiteral("2")}})),
                 pdf);
        QCOMPARE(stub->last().method, QByteArray("GET"));
        QCOMPARE(stub->last().target, QByteArray("/api/file?v=2"));

        stub->on("/api/page", StubReply::text("<p>Añá</p>", 200, "text/html"));
        QCOMPARE(syncWait(api->sendText(QStringLiteral("/api/page"))),
                 QStringLiteral("<p>Añá</p>"));

        stub->on("/api/missing", StubReply::json(Json{{"message", "No file."}}, 404));
        QVERIFY_THROWS_EXCEPTION(ApiException,
                                 syncWait(api->sendBytes(QStringLiteral("/api/missing"))));
        QVERIFY_THROWS_EXCEPTION(ApiException,
                                 syncWait(api->sendText(QStringLiteral("/api/missing"))));
    }

    // The encoded form counts too: %2E%2E means .. when an address is normalised, so it would
    // leave /api/patients just like the plain one.
    void dotSegmentsAreRefused_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("parent") << "/api/patients/../admin/users";
        QTest::newRow("encoded parent") << "/api/patients/%2E%2E/admin";
        QTest::newRow("current") << "/api/patients/./x";
    }
    void dotSegmentsAreRefused() {
        QFETCH(QString, path);
        QVERIFY_THROWS_EXCEPTION(ApiException, send(QStringLiteral("GET"), path, true));
        // Refused before anything is sent.
        QVERIFY(stub->requests.isEmpty());
    }

    void clientReplacedWhileARequestRuns() {
        StubReply slow = StubReply::json(Json{{"n", 1}});
        slow.delayMs = 200;
        stub->on("/api/slow", slow);
        // A QCoro task starts at once, so this request is under way when its client is destroyed
        // in the next line. It must still finish with its own reply and so cannot rely on that
        // client being there.
        auto running = api->sendJson(QStringLiteral("GET"), QStringLiteral("/api/slow"), true);
        api = std::make_unique<DesktopApi>(stub->port(), QStringLiteral("desk-token"));
        QCOMPARE(syncWait(std::move(running)), Json({{"n", 1}}));
        QCOMPARE(syncWait(api->sendJson(QStringLiteral("GET"), QStringLiteral("/api/x"), true)),
                 Json::object());
    }

    // Both requests are started before either is awaited, and the later one is awaited first; each
    // task must keep its own result.
    void requestsRunConcurrently() {
        StubReply slow = StubReply::json(Json{{"n", 1}});
        slow.delayMs = 300;
        stub->on("/api/one", slow);
        stub->on("/api/two", StubReply::json(Json{{"n", 2}}));
        auto first = api->sendJson(QStringLiteral("GET"), QStringLiteral("/api/one"), true);
        auto second = api->sendJson(QStringLiteral("GET"), QStringLiteral("/api/two"), true);
        QCOMPARE(syncWait(std::move(second)), Json({{"n", 2}}));
        QCOMPARE(syncWait(std::move(first)), Json({{"n", 1}}));
    }

    // Every operation of the desktop client: method, target, authorisation and body.
    void desktopOperations_data() {
        using Call = std::function<QCoro::Task<Json>(DesktopApi&)>;
        // Rows hold just an index, which finds the call and its Expected in two vectors that grow
        // together.
        QTest::addColumn<int>("index");
        // Static, so the pointer kept in desktopCalls stays valid when this function returns.
        static std::vector<Call> calls;
        calls.clear();
        // The call is stored before the row is made, so size() - 1 is its own index, 0 for
        // listSites.
        auto row = [&](const char* name, Call call, const char* method, const char* target,
                       bool authorised, const char* body) {
            calls.push_back(std::move(call));
            QTest::newRow(name) << int(calls.size() - 1);
            expected.push_back({method, target, authorised, body});
        };
        expected.clear();
        row(
            "listSites", [](DesktopApi& a) { return a.listSites(); }, "GET", "/api/sites", true,
            "");
        row(
            "getList", [](DesktopApi& a) { return a.getList("/api/patients?q=ann&page=2"); }, "GET",
            "/api/patients?q=ann&page=2", true, "");
        row(
            "postJson",
            [](DesktopApi& a) {
                return a.postJson("/api/patients", Json{{"firstName", "Ann"}});
            },
            "POST", "/api/patients", true, R"({"firstName":"Ann"})");
        row(
            "patchJson",
            [](DesktopApi& a) {
                return a.patchJson("/api/patients/p1", Json{{"phone", "1"}});
            },
            "PATCH", "/api/patients/p1", true, R"({"phone":"1"})");
        row(
            "deleteJson", [](DesktopApi& a) { return a.deleteJson("/api/patients/p1"); }, "DELETE",
            "/api/patients/p1", true, "");
        // Has no arguments but still sends an empty object, unlike deleteJson, which sends no
        // body. From here to registerDevice the calls are unauthorised, so the token and extra set
        // by the test must stay out.
        row(
            "validateDevice", [](DesktopApi& a) { return a.validateDevice(); }, "POST",
            "/api/desktop/auth/validate", false, "{}");
        row(
            "authStatus", [](DesktopApi& a) { return a.authStatus(); }, "GET",
            "/api/desktop/auth/status", false, "");
        row(
            "unlock", [](DesktopApi& a) { return a.unlock("a@b.c", "pw"); }, "POST",
            "/api/desktop/auth/unlock", false, R"({"email":"a@b.c","password":"pw"})");
        row(
            "onlineSignIn", [](DesktopApi& a) { return a.onlineSignIn("a@b.c", "pw"); }, "POST",
            "/api/desktop/auth/online-sign-in", false, R"({"email":"a@b.c","password":"pw"})");
        // Ticket and code are added only when given; in the row before, the keys are absent and
        // not null.
        row(
            "onlineSignIn with code",
            [](DesktopApi& a) { return a.onlineSignIn("a@b.c", "pw", "t1", "123456"); }, "POST",
            "/api/desktop/auth/online-sign-in", false,
            R"({"email":"a@b.c","password":"pw","mfaTicket":"t1","mfaCode":"123456"})");
        row(
            "resumeSignIn", [](DesktopApi& a) { return a.resumeSignIn("jwt", "pw"); }, "POST",
            "/api/desktop/auth/resume", false, R"({"accessToken":"jwt","password":"pw"})");
        row(
            "changeTemporaryPassword",
            [](DesktopApi& a) { return a.changeTemporaryPassword("c1", "old", "new"); }, "POST",
            "/api/desktop/auth/change-password", false,
            R"({"changeId":"c1","currentPassword":"old","newPassword":"new"})");
        row(
            "forgotPassword", [](DesktopApi& a) { return a.forgotPassword("a@b.c"); }, "POST",
            "/api/desktop/auth/forgot-password", false, R"({"email":"a@b.c"})");
        // confirmClinic is not an argument; the client adds it as true.
        row(
            "registerDevice", [](DesktopApi& a) { return a.registerDevice("Desk 1", "pend"); },
            "POST", "/api/desktop/device/register", false,
            R"({"pendingId":"pend","deviceName":"Desk 1","confirmClinic":true})");
        row(
            "reviewState", [](DesktopApi& a) { return a.reviewState(); }, "GET",
            "/api/desktop/review/state", true, "");
        row(
            "reviewUnlock with password", [](DesktopApi& a) { return a.reviewUnlock("pw"); },
            "POST", "/api/desktop/review/unlock", true, R"({"password":"pw"})");
        row(
            "reviewUnlock with code",
            [](DesktopApi& a) { return a.reviewUnlock(std::nullopt, "t1", "123456"); }, "POST",
            "/api/desktop/review/unlock", true, R"({"mfaTicket":"t1","mfaCode":"123456"})");
        row(
            "reviewLock", [](DesktopApi& a) { return a.reviewLock(); }, "POST",
            "/api/desktop/review/lock", true, "{}");
        row(
            "reviewList",
            [](DesktopApi& a) {
                return a.reviewList({{"status", "PENDING"}, {"q", "a b"}});
            },
            "GET", "/api/desktop/review/records?status=PENDING&q=a+b", true, "");
        // Inside the path a blank is %20, not + as in the query, and / and ? are encoded, so the
        // id stays a single segment.
        row(
            "reviewDetail", [](DesktopApi& a) { return a.reviewDetail("r 1/x?y"); }, "GET",
            "/api/desktop/review/records/r%201%2Fx%3Fy", true, "");
        row(
            "reviewAct", [](DesktopApi& a) { return a.reviewAct("r1", "approve", 4); }, "POST",
            "/api/desktop/review/records/r1/approve", true, R"({"expectedVersion":4})");
        // The action is encoded as well as the id. The reason appears only when given, as the row
        // before shows.
        row(
            "reviewAct with reason",
            [](DesktopApi& a) { return a.reviewAct("r/1", "re/ject?x", 5, "Wrong name"); }, "POST",
            "/api/desktop/review/records/r%2F1/re%2Fject%3Fx", true,
            R"({"expectedVersion":5,"reason":"Wrong name"})");
        desktopCalls = &calls;
    }
    void desktopOperations() {
        QFETCH(int, index);
        // Set for all rows, so their absence in the unauthorised ones comes from the operation and
        // not from the setup.
        api->accessToken = QStringLiteral("tok-1");
        ApiExtras::headers.insert(QStringLiteral("X-Act-As-Org"), QStringLiteral("org-7"));
        const Json reply = syncWait((*desktopCalls)[index](*api));
        QCOMPARE(reply, Json::object());
        const auto& want = expected[index];
        const StubRequest& request = stub->last();
        QCOMPARE(request.method, QByteArray(want.method));
        QCOMPARE(request.target, QByteArray(want.target));
        QCOMPARE(request.hasHeader("authorization"), want.authorised);
        QCOMPARE(request.hasHeader("x-act-as-org"), want.authorised);
        QCOMPARE(request.body, QByteArray(want.body));
        // An empty expected body stands for none, and then the content type must be missing too;
        // {} counts as a body.
        QCOMPARE(request.hasHeader("content-type"), !QByteArray(want.body).isEmpty());
    }

private:
    // The members point to string literals, which live for the whole run, so nothing is copied or
    // freed.
    struct Expected {
        const char* method;
        const char* target;
        bool authorised;
        const char* body;
    };
    std::vector<Expected> expected;
    // Points to a static list and owns nothing; it is null until the data slot has run, which Qt
    // Test does before the first row.
    std::vector<std::function<QCoro::Task<Json>(DesktopApi&)>>* desktopCalls = nullptr;
};

QTEST_GUILESS_MAIN(ApiClientTest)
#include "test_api_client.moc"
