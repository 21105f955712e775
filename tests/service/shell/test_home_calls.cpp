// Staff calls as the home shell's watcher sees them: a colleague's call rings for the callee
// only, a declined call stops ringing, and strangers cannot touch a call.
#include "signin_harness.h"

#include <QtTest>

using namespace signin;

// Qt Test runs the private slots in the order written, initTestCase first, against one shared
// service, so state left by one test is there for the next.
class TestHomeCalls : public QObject {
    Q_OBJECT

    Service service;
    std::string admin;
    std::string siteId;

    std::string signInStaff(const std::string& email) {
        return signin::signInStaff(service, admin, siteId, email, "NURSE",
                                   "Staff " + email.substr(0, email.find('@')));
    }

    // Reads the user's id out of the token itself: userId when that claim is there, otherwise sub,
    // and an empty string when neither is.
    static std::string idOf(const std::string& token) {
        const Json claims = claimsOf(token);
        return claims.contains("userId") ? claims.value("userId", "") : claims.value("sub", "");
    }

private Q_SLOTS:
    void initTestCase() {
        const FirstAdmin first = startAsFirstAdmin(service);
        QVERIFY(!first.token.empty());
        admin = first.token;
        siteId = first.siteId;
    }

    void callRingsForTheCalleeUntilDeclined() {
        const std::string ann = signInStaff("ann@example.org");
        const std::string bo = signInStaff("bo@example.org");
        QVERIFY(!ann.empty() && !bo.empty());

        // With nothing ringing the answer is an empty object, not an error, and the check after
        // the decline expects the same.
        QCOMPARE(service.get("/api/site-chat/calls/incoming", bo).body, Json::object());
        Reply made = service.post("/api/site-chat/calls",
                                  {{"calleeId", idOf(bo)}, {"offer", "{\"type\":\"offer\"}"}}, ann);
        QCOMPARE(made.status, 201);
        // Kept as Json so it compares directly with the id the callee sees. It has to hold a
        // string, because get<std::string>() throws on other types when the path is built.
        const Json id = made.body["id"];
        QVERIFY(!id.is_null());

        Reply ringing = service.get("/api/site-chat/calls/incoming", bo);
        QCOMPARE(ringing.status, 200);
        QCOMPARE(ringing.body["id"], id);
        QCOMPARE(ringing.body["caller_name"], "Staff ann");
        // The caller is not called.
        QCOMPARE(service.get("/api/site-chat/calls/incoming", ann).body, Json::object());

        const std::string path = "/api/site-chat/calls/" + id.get<std::string>();
        // Only the callee declines; a stranger may not touch the call.
        QCOMPARE(service.call("PATCH", path, Json{{"status", "declined"}}, ann).status, 403);
        QCOMPARE(service.call("PATCH", path, Json{{"status", "declined"}}, admin).status, 403);
        // Sent by the callee, who may change the call, so the 400 is about the unknown status and
        // not about the sender.
        QCOMPARE(service.call("PATCH", path, Json{{"status", "lost"}}, bo).status, 400);
        QCOMPARE(service.call("PATCH", path, Json{{"status", "declined"}}, bo).status, 200);
        QCOMPARE(service.get("/api/site-chat/calls/incoming", bo).body, Json::object());
        // Declined once, it cannot be answered.
        QCOMPARE(service.call("PATCH", path, Json{{"status", "active"}}, bo).status, 409);
    }

    void badCallsChangeNothing() {
        QCOMPARE(service.post("/api/site-chat/calls", Json::object(), admin).status, 400);
        QCOMPARE(service.post("/api/site-chat/calls", {{"calleeId", idOf(admin)}}, admin).status,
                 400);
        QCOMPARE(
            service.call("PATCH", "/api/site-chat/calls/nope", Json{{"status", "ended"}}, admin)
                .status,
            404);
        QCOMPARE(service.get("/api/site-chat/calls/incoming").status, 401);
    }
};

QTEST_GUILESS_MAIN(TestHomeCalls)
#include "test_home_calls.moc"
