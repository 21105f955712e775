// The HTTP pipeline: desktop token, bearer tokens, access checks, routing and failure
// replies. Over the wire against the real program, and in process against the pipeline
// with routes of its own.
#include "service_harness.h"

#include "core/http_server.h"
#include "core/module.h"

#include <QtTest>

using harness::Json;

namespace {

// A service context on a temporary folder with a router of the test's own.
struct Pipeline {
    // Members are destroyed in reverse order, so the server and context go before the database,
    // router and vault they were built on, and the folder is removed only after the database in it
    // is closed.
    QTemporaryDir dir;
    // Has to stay above vault, whose initialiser uses it.
    std::string wrapKey = harness::randomWrapKey();
    svc::Vault vault{wrapKey};
    std::unique_ptr<svc::Db> db;
    std::unique_ptr<svc::SecretStore> secrets;
    std::unique_ptr<svc::KeyValue> kv;
    // Events raised by the core are dropped here; the tests look only at replies.
    svc::Events events{[](const Json&) {}};
    // Tests add their routes here after the constructor has run, and the server still finds them:
    // the context works with this router and not with a copy.
    svc::Router router;
    std::unique_ptr<svc::ServiceContext> ctx;
    std::unique_ptr<svc::HttpServer> server;

    // Builds the core from the bottom up, each part on those before it: database, tables, secret
    // store, key-value store, context, server. Changing the order would pass on an empty pointer.
    Pipeline() {
        db = std::make_unique<svc::Db>((dir.path() + "/service.db").toStdString());
        // Creates the tables for the two stores made next, so it has to run before either of them
        // is used.
        db->migrate("core", {"CREATE TABLE kv (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                             "CREATE TABLE secrets (name TEXT PRIMARY KEY, sealed BLOB);"});
        secrets = std::make_unique<svc::SecretStore>(*db, vault.serviceKey());
        // The vault gets a plain pointer; the store still belongs to this struct.
        vault.attach(secrets.get());
        kv = std::make_unique<svc::KeyValue>(*db);
        ctx = std::make_unique<svc::ServiceContext>(svc::Config{}, vault, *db, *kv, events, router);
        server = std::make_unique<svc::HttpServer>(*ctx);
    }

    // Hands a hand-built request straight to the server's handle, with no socket in between. The
    // target keeps its query and encoding, as it would stand in a request line.
    svc::Response call(const std::string& method, const std::string& target,
                       const std::string& bearer = {}) {
        svc::Request req;
        req.method = method;
        // Without a question mark find gives npos and the whole target is the path;
        // "/api/docs/4%2F2?x=1" becomes "/api/docs/4%2F2".
        req.path = target.substr(0, target.find('?'));
        // The token is asked for on each call, so calls keep working after it has been rotated.
        req.headers["x-desktop-token"] = server->token();
        if (!bearer.empty())
            req.headers["authorization"] = "Bearer " + bearer;
        return server->handle(req, target);
    }
};

// A body that is not JSON throws here and fails the test, while JSON without a code gives an empty
// string.
std::string codeOf(const svc::Response& r) {
    Json j = Json::parse(r.body);
    return j.value("code", "");
}

} // namespace

// Tests over the wire share one running service, so notes created by one are visible to those
// after it. Tests that need their own routes, roles or token rotation build a Pipeline instead.
class TestHttp : public QObject {
    Q_OBJECT

    harness::Service* service = nullptr;

private Q_SLOTS:
    // Qt Test runs this once before the first test and, if it fails, runs none of the others, so
    // they can count on a started service.
    void initTestCase() {
        service = new harness::Service();
        QCOMPARE(service->start().value("ok", false), true);
    }
    void cleanupTestCase() {
        QVERIFY(service->shutdown());
        delete service;
    }

    void desktopTokenIsRequired_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("path");
        QTest::newRow("none") << QString() << "/api/test/notes";
        QTest::newRow("wrong") << "wrong-token"
                               << "/api/test/notes";
        QTest::newRow("almost") << "?"
                                << "/api/test/notes";
        // An unknown path gets the same 401 as a known one: the token is checked before the
        // routing, so a caller without it does not learn which paths exist.
        QTest::newRow("none, unknown path") << QString() << "/api/nowhere";
    }
    void desktopTokenIsRequired() {
        QFETCH(QString, token);
        QFETCH(QString, path);
        // The real token is known only once the service runs, so the row holds "?" as a marker.
        // The value built here has the right length and keeps all but the last character, which a
        // comparison of just a prefix would accept.
        std::string t = token == "?" ? service->token.substr(0, service->token.size() - 1) + "x"
                                     : token.toStdString();
        auto r = service->http("GET", path.toStdString(), nullptr, {}, t);
        QCOMPARE(r.status, 401);
        QCOMPARE(r.json().value("code", ""), std::string("DESKTOP_TOKEN"));
        QVERIFY(!r.json().value("message", "").empty());
    }

    void unknownPathAnswersNoRoute() {
        auto r = service->http("GET", "/api/nowhere/at/all");
        QCOMPARE(r.status, 404);
        QCOMPARE(r.json().value("code", ""), std::string("NO_ROUTE"));
        QVERIFY(r.json().value("message", "").find("/api/nowhere/at/all") != std::string::npos);
        // a known path with a method nobody serves
        QCOMPARE(service->http("PUT", "/api/test/notes").json().value("code", ""),
                 std::string("NO_ROUTE"));
    }

    // The route exists and only the record is missing, so the code must differ from NO_ROUTE
    // although both are 404.
    void missingRecordAnswersNotFound() {
        auto r = service->http("GET", "/api/test/notes/no-such-id");
        QCOMPARE(r.status, 404);
        QCOMPARE(r.json().value("code", ""), std::string("NOT_FOUND"));
        QCOMPARE(r.json().value("message", ""), std::string("The note was not found."));
    }

    void badBodiesAreRefusedWithASentence() {
        // The harness call takes a Json value and so cannot send broken text; the HTTP client is
        // used directly for that.
        httplib::Client c("127.0.0.1", service->port);
        auto r = c.Post("/api/test/notes", {{"x-desktop-token", service->token}}, "{not json",
                        "application/json");
        QVERIFY(r);
        QCOMPARE(r->status, 400);
        Json j = Json::parse(r->body);
        QCOMPARE(j.value("code", ""), std::string("BAD_JSON"));
        // An array is valid JSON, but a note has to be an object, so this is refused after parsing
        // and not by it.
        QCOMPARE(service->http("POST", "/api/test/notes", Json::array({1})).status, 400);
    }

    // Refused values come first, then those that look odd but must work. A number that is merely
    // too large is accepted, while one that is negative, fractional or not a number is refused.
    void listQueriesThatAreNoCountsOrDatesAreRefused_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");
        QTest::newRow("letters for a limit") << "limit=abc" << 400;
        QTest::newRow("negative limit") << "limit=-1" << 400;
        // The largest double is about 1.8e308, so this text has the form of a number but no finite
        // value.
        QTest::newRow("limit past a double") << "limit=1e400" << 400;
        QTest::newRow("fractional page size") << "pageSize=2.5" << 400;
        QTest::newRow("negative offset") << "offset=-1" << 400;
        QTest::newRow("letters for a page") << "page=x" << 400;
        QTest::newRow("no date") << "date_from=notadate" << 400;
        // 2025 is not a leap year, so the date has the right form but does not exist; the last row
        // uses the 29th of February 2024, which does.
        QTest::newRow("no such day") << "dateTo=2025-02-29" << 400;
        QTest::newRow("no date in a date filter") << "due=tomorrow" << 400;
        // This does not fit in 32 bits. It has to be cut down to the page limit, which the test
        // checks as at most 10000, and must not wrap around.
        QTest::newRow("a huge limit is the largest page") << "limit=99999999999" << 200;
        QTest::newRow("a huge page is past the end") << "page=99999999999" << 200;
        QTest::newRow("empty values are all") << "limit=&offset=&page=&date_from=" << 200;
        QTest::newRow("a leap day") << "due=2024-02-29&dateFrom=2024-02-29T10:00:00Z" << 200;
    }
    void listQueriesThatAreNoCountsOrDatesAreRefused() {
        QFETCH(QString, query);
        QFETCH(int, status);
        auto r = service->http("GET", "/api/test/notes?" + query.toStdString());
        QCOMPARE(r.status, status);
        if (status == 400)
            QVERIFY(!r.json().value("message", "").empty());
        else
            QVERIFY(r.json()["limit"].get<int>() <= 10000);
    }

    // The path must be split into segments before it is decoded. Decoded first, a%2Fb%20c would
    // become two segments, "a" and "b c", and the note with the id "a/b c" could not be reached.
    void encodedSlashStaysInOneSegment() {
        auto made = service->http("POST", "/api/test/notes", {{"id", "a/b c"}, {"title", "x"}});
        QCOMPARE(made.status, 201);
        auto r = service->http("GET", "/api/test/notes/a%2Fb%20c");
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json().value("id", ""), std::string("a/b c"));
    }

    // A missing token, an invalid one and an expired one have separate codes, so a client can tell
    // whether to sign in or to renew.
    void bearerTokenIsChecked_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("code");
        QTest::newRow("none") << "none"
                              << "UNAUTHORIZED";
        QTest::newRow("garbage") << "garbage"
                                 << "TOKEN_INVALID";
        QTest::newRow("forged") << "forged"
                                << "TOKEN_INVALID";
        QTest::newRow("tampered") << "tampered"
                                  << "TOKEN_INVALID";
        QTest::newRow("alg none") << "algnone"
                                  << "TOKEN_INVALID";
        QTest::newRow("expired") << "expired"
                                 << "TOKEN_EXPIRED";
    }
    void bearerTokenIsChecked() {
        QFETCH(QString, kind);
        QFETCH(QString, code);
        Json claims = {{"sub", "u1"}, {"role", "DOCTOR"}};
        std::string token;
        // Each kind breaks one thing. The forged token has a good shape and an expiry in the year
        // 2100, so only its signature is wrong; the one with alg none has three parts with an
        // empty signature; the expired one is properly minted but ended ten seconds ago.
        if (kind == "garbage")
            token = "not.a.token";
        else if (kind == "forged")
            token = svc::signJwtWith("some other secret", {{"sub", "u1"}, {"exp", 4102444800}});
        else if (kind == "tampered") {
            // Starts from a genuine token and replaces only the part between the two dots with
            // claims for a higher role. Header and signature stay, so the token fails only if the
            // signature is checked against the claims.
            token = service->mintToken(claims);
            auto dot = token.find('.');
            token = token.substr(0, dot + 1) +
                    svc::crypto::base64url(
                        R"({"sub":"u1","role":"PLATFORM_SUPER_ADMIN","exp":4102444800})") +
                    token.substr(token.find('.', dot + 1));
        } else if (kind == "algnone")
            token = svc::crypto::base64url(R"({"alg":"none","typ":"JWT"})") + "." +
                    svc::crypto::base64url(R"({"sub":"u1","exp":4102444800})") + ".";
        else if (kind == "expired")
            token = service->mintToken(claims, -10);
        // For the kind "none" the header is left out altogether, not sent empty.
        httplib::Headers h;
        if (!token.empty())
            h.emplace("authorization", "Bearer " + token);
        auto r = service->http("GET", "/api/test/whoami", nullptr, h);
        QCOMPARE(r.status, 401);
        QCOMPARE(QString::fromStdString(r.json().value("code", "")), code);
        QVERIFY(!r.json().value("message", "").empty());
    }

    // In process, without the sign-in side's checks: the core alone.
    void validBearerReachesTheHandlerWithItsClaims() {
        Pipeline p;
        // The handler echoes what the core made of the claims: sub arrives as userId and fullName
        // as name.
        p.router.get("/api/me", svc::RouteAccess::user(), [](svc::Request& req) {
            return svc::Response(Json{{"userId", req.user().userId}, {"name", req.user().name}});
        });
        std::string t =
            p.vault.signJwt({{"sub", "u7"}, {"fullName", "Ann Doe"}, {"role", "NURSE"}}, 600);
        auto r = p.call("GET", "/api/me", t);
        QCOMPARE(r.status, 200);
        QCOMPARE(Json::parse(r.body), (Json{{"userId", "u7"}, {"name", "Ann Doe"}}));
        // The same route without a token answers 401, so the success above depends on the bearer
        // token and not on the desktop token alone.
        QCOMPARE(p.call("GET", "/api/me").status, 401);
    }

    // Tests two separate gates. The policy lets everything outside billing through, so the nurse
    // is stopped at the doctors route by its role list, and the doctor at billing by the policy.
    void roleAndPolicyDecideAccess() {
        Pipeline p;
        auto ok = [](svc::Request&) { return svc::Response(Json{{"ok", true}}); };
        p.router.get("/api/doctors", svc::RouteAccess::onlyRoles({"DOCTOR"}), ok);
        p.router.get("/api/billing", svc::RouteAccess::inSection("billing"), ok);
        p.router.policy.allow = [](const svc::Caller& c, const svc::RouteAccess& a,
                                   const svc::Request&) {
            return a.section != "billing" || c.role == "CASHIER";
        };
        std::string nurse = p.vault.signJwt({{"sub", "n"}, {"role", "NURSE"}}, 600);
        std::string doctor = p.vault.signJwt({{"sub", "d"}, {"role", "DOCTOR"}}, 600);
        std::string cashier = p.vault.signJwt({{"sub", "c"}, {"role", "CASHIER"}}, 600);
        // The nurse's token is valid, so the answer is 403 and not 401: the caller is known but
        // not allowed.
        QCOMPARE(p.call("GET", "/api/doctors", nurse).status, 403);
        QCOMPARE(codeOf(p.call("GET", "/api/doctors", nurse)), std::string("FORBIDDEN"));
        QCOMPARE(p.call("GET", "/api/doctors", doctor).status, 200);
        QCOMPARE(p.call("GET", "/api/billing", doctor).status, 403);
        QCOMPARE(p.call("GET", "/api/billing", cashier).status, 200);
    }

    void routesMatchLiteralsBeforeParameters() {
        Pipeline p;
        // The route with the parameter is added before the literal one, so a router that simply
        // took the first match would send "upload" here as an id.
        p.router.get("/api/docs/:id", svc::RouteAccess::desktop(), [](svc::Request& req) {
            return svc::Response(Json{{"id", req.param("id")}});
        });
        p.router.get("/api/docs/upload", svc::RouteAccess::desktop(), [](svc::Request&) {
            return svc::Response(Json{{"upload", true}});
        });
        QCOMPARE(Json::parse(p.call("GET", "/api/docs/upload").body).value("upload", false), true);
        QCOMPARE(Json::parse(p.call("GET", "/api/docs/42").body).value("id", ""),
                 std::string("42"));
        // The id keeps its encoded slash as one segment, and the query takes no part in the match.
        QCOMPARE(Json::parse(p.call("GET", "/api/docs/4%2F2?x=1").body).value("id", ""),
                 std::string("4/2"));
        // The earlier literal wins, whichever route was added first.
        const auto named = [](const char* name) {
            return [name](svc::Request&) { return svc::Response(Json{{"route", name}}); };
        };
        // The path /api/b/x/1 fits the first two routes. The second wins because its literal b
        // comes earlier than the other's literal x. /api/b/x/7 fits all three, and the final 7
        // decides for the last one.
        p.router.get("/api/:kind/x/:n", svc::RouteAccess::desktop(), named("kind"));
        p.router.get("/api/b/:y/:n", svc::RouteAccess::desktop(), named("b"));
        p.router.get("/api/b/:y/7", svc::RouteAccess::desktop(), named("b7"));
        for (const auto& [path, route] : std::vector<std::pair<const char*, const char*>>{
                 {"/api/b/x/1", "b"}, {"/api/c/x/1", "kind"}, {"/api/b/x/7", "b7"}})
            QCOMPARE(Json::parse(p.call("GET", path).body).value("route", ""), std::string(route));
    }

    // A handler may throw instead of returning. An HttpError keeps its own status, code and
    // message; any other exception becomes a 500 with the code INTERNAL.
    void handlerFailuresBecomeJsonReplies() {
        Pipeline p;
        p.router.get("/api/refuse", svc::RouteAccess::desktop(),
                     [](svc::Request&) -> svc::Response {
                         throw svc::HttpError(409, "TAKEN", "That slot is taken.");
                     });
        p.router.get("/api/crash", svc::RouteAccess::desktop(),
                     [](svc::Request&) -> svc::Response { throw std::runtime_error("boom"); });
        auto refuse = p.call("GET", "/api/refuse");
        QCOMPARE(refuse.status, 409);
        // Compares the whole object, so an extra field in the reply would fail as well.
        QCOMPARE(Json::parse(refuse.body),
                 (Json{{"message", "That slot is taken."}, {"code", "TAKEN"}}));
        auto crash = p.call("GET", "/api/crash");
        QCOMPARE(crash.status, 500);
        QCOMPARE(codeOf(crash), std::string("INTERNAL"));
    }

    void oldDesktopTokenStopsAfterRotation() {
        Pipeline p;
        p.router.get("/api/x", svc::RouteAccess::desktop(),
                     [](svc::Request&) { return svc::Response(Json::object()); });
        // Has to be read before the rotation, after which the server hands out only the new token.
        std::string old = p.server->token();
        p.server->rotateToken();
        // Built by hand because call would send the current token and could not present the old
        // one.
        svc::Request req;
        req.method = "GET";
        req.path = "/api/x";
        req.headers["x-desktop-token"] = old;
        QCOMPARE(p.server->handle(req, "/api/x").status, 401);
        // The new token must work at once, which shows that the 401 above comes from the old token
        // and not from the route.
        QCOMPARE(p.call("GET", "/api/x").status, 200);
    }
};

QTEST_GUILESS_MAIN(TestHttp)
#include "test_http.moc"
