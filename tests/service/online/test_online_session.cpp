// The short online session over HTTP: password, code, the 20 minutes on the service clock,
// whose sign-in it belongs to, closing it, and the pages it guards.
#include "signin_harness.h"

#include <QtTest>

using namespace signin;

namespace {
// Used twice in secondFactor: seeded as the account's secret and given to codeNow. Both sides must
// use the same value or the right code would be refused.
const std::string kMfaSecret = "JBFHX9CSUMMI2IFV";
// The administrator is created with this password, and the unlocks and signInAgain send it again.
const std::string kPassword = "Correct-Horse-42";
} // namespace

// One service runs for the whole class, and QtTest calls the slots in the order they are declared,
// so what one test leaves behind reaches the next. The closed-page and refusal tests need a
// session nobody has opened yet, so they come first. theSessionIsItsOpeners swaps the
// administrator's token for a new one and creates the doctor that secondFactor signs in again. The
// tests talk to the service over HTTP through unlock and unlocked, and carry the current token in
// admin.
class TestOnlineSession : public QObject {
    Q_OBJECT

    Service service{{"VELMORA_SERVICE_TEST_ROUTES=1"}};
    // The token in admin stands for one sign-in, not for the person: after a new sign-in it must
    // be replaced, while email stays the same.
    std::string admin, siteId, email;

    // Anything but true in the reply reads as closed, so a positive check says more than a
    // negative one.
    bool unlocked(const std::string& token) {
        return service.get("/api/desktop/review/state", token).body["unlocked"] == true;
    }
    // One route takes both steps, and the body decides which: a password first, then a ticket with
    // its code. The whole reply is returned because a 200 may still ask for a code.
    Reply unlock(const std::string& token, const Json& body) {
        return service.post("/api/desktop/review/unlock", body, token);
    }
    // Returns the new token without touching admin. The caller checks it and stores it.
    std::string signInAgain() {
        return service
            .post("/api/desktop/auth/online-sign-in", {{"email", email}, {"password", kPassword}})
            .text("accessToken");
    }

private Q_SLOTS:
    // QtTest runs this before the other slots, and a failure here skips them.
    void initTestCase() {
        const FirstAdmin first = startAsFirstAdmin(service, kPassword);
        QVERIFY(!first.token.empty());
        admin = first.token;
        siteId = first.siteId;
        // The address is read from the token's own claims, so it belongs to the account the
        // harness made. An absent claim gives an empty string.
        email = claimsOf(admin).value("email", "");
    }

    // The ids x and any belong to nothing created here. Expecting the lock's answer for them shows
    // that the lock is tested before the record is looked up.
    void closedGuardsEveryPage_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("held records") << "GET"
                                      << "/api/desktop/review/records";
        QTest::newRow("one held record") << "GET"
                                         << "/api/desktop/review/records/x";
        QTest::newRow("a decision") << "POST"
                                    << "/api/desktop/review/records/x/defer";
        QTest::newRow("agreements") << "GET"
                                    << "/api/desktop/online/any/compliance/my-assignments";
        QTest::newRow("profile") << "PATCH"
                                 << "/api/desktop/online/any/network/me";
        QTest::newRow("verification") << "GET"
                                      << "/api/desktop/online/any/network/hospital-verification";
        // The same records on the service's own paths.
        QTest::newRow("agreements, own path") << "GET"
                                              << "/api/compliance/my-assignments";
        QTest::newRow("verification, own path") << "GET"
                                                << "/api/network/hospital-verification";
    }
    // Runs once for each row, and holds only while no earlier test has opened the administrator's
    // session.
    void closedGuardsEveryPage() {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QVERIFY(!unlocked(admin));
        Reply r = service.call(method.toStdString(), path.toStdString(), Json::object(), admin);
        QCOMPARE(r.status, 423);
        QCOMPARE(r.code(), std::string("REVIEW_LOCKED"));
        QVERIFY(!r.message().empty());
    }

    // A body that is incomplete or of the wrong kind gives 400. A well-formed but wrong password
    // gives 401.
    void passwordRefusals_data() {
        // The body travels as text and is parsed in the test, so a row can hold a number where a
        // string belongs.
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("no body") << "{}" << 400;
        QTest::newRow("empty password") << "{\"password\": \"\"}" << 400;
        QTest::newRow("password of another kind") << "{\"password\": 12}" << 400;
        // This is a real failed attempt on the administrator's account. The next test shows the
        // fifth one locking an account, so more rows like this could lock the one the later tests
        // need.
        QTest::newRow("wrong password") << "{\"password\": \"Not-it-1\"}" << 401;
        QTest::newRow("a code with no ticket") << "{\"mfaCode\": \"123456\"}" << 400;
    }
    void passwordRefusals() {
        QFETCH(QString, body);
        QFETCH(int, status);
        Reply r = unlock(admin, Json::parse(body.toStdString()));
        QCOMPARE(r.status, status);
        QVERIFY(!r.message().empty());
        QVERIFY(!unlocked(admin));
    }

    // Uses a nurse of its own, because a locked administrator would stop the tests after this.
    // Own-pass-123 must stay the password signInStaff gives, or the later checks would only show
    // another wrong password.
    void wrongPasswordsLockTheOnlineAccount() {
        const std::string nurse =
            signInStaff(service, admin, siteId, "locknurse@clinic.local", "NURSE");
        QVERIFY(!nurse.empty());
        // Tries one to four answer 401. The fifth already answers with the lock, not the sixth.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(unlock(nurse, {{"password", "wrong"}}).status, 401);
        Reply fifth = unlock(nurse, {{"password", "wrong"}});
        QCOMPARE(fifth.status, 429);
        QCOMPARE(fifth.code(), std::string("ACCOUNT_LOCKED"));
        // The same lock holds online sign-in, and the right password waits too.
        QCOMPARE(unlock(nurse, {{"password", "Own-pass-123"}}).code(),
                 std::string("ACCOUNT_LOCKED"));
        QCOMPARE(service
                     .post("/api/desktop/auth/online-sign-in",
                           {{"email", "locknurse@clinic.local"}, {"password", "Own-pass-123"}})
                     .code(),
                 std::string("ACCOUNT_LOCKED"));
    }

    void theSessionIsItsOpeners() {
        Reply open = unlock(admin, {{"password", kPassword}});
        QCOMPARE(open.status, 200);
        QCOMPARE(open.body["unlocked"], true);
        // The account has no second factor until secondFactor seeds one, so the password alone
        // opens the session here.
        QVERIFY(!open.body.contains("mfaRequired"));
        QVERIFY(unlocked(admin));
        QCOMPARE(service.get("/api/desktop/review/records", admin).status, 200);
        // Another person on this computer finds it closed.
        const std::string doctor =
            signInStaff(service, admin, siteId, "otherdoc@clinic.local", "DOCTOR");
        QVERIFY(!unlocked(doctor));
        QCOMPARE(service.get("/api/desktop/review/records", doctor).status, 423);
        // Their "Close review" does not close the opener's.
        QCOMPARE(service.post("/api/desktop/review/lock", Json::object(), doctor).status, 200);
        // The doctor's call answers 200 although it closes nothing of the administrator's, so only
        // asking with the opener's token shows the session is still open.
        QVERIFY(unlocked(admin));
        // Signing out and in again is a new sign-in: closed.
        QTest::qWait(5);
        const std::string again = signInAgain();
        // The tokens must differ, or the next check would ask about the sign-in that is already
        // open.
        QVERIFY(!again.empty() && again != admin);
        QVERIFY(!unlocked(again));
        // The tests below go on with the new sign-in, which starts closed.
        admin = again;
    }

    // The minutes add up: 19 is still inside the 20, and 2 more make 21, which is past them.
    // Asking for the state at minute 19 does not start the time again, or the session would still
    // be open at 21.
    void twentyMinutesOnTheServiceClock() {
        QCOMPARE(unlock(admin, {{"password", kPassword}}).status, 200);
        QCOMPARE(service.post("/api/test/online/clock", {{"minutes", 19}}, admin).status, 200);
        QVERIFY(unlocked(admin));
        QCOMPARE(service.post("/api/test/online/clock", {{"minutes", 2}}, admin).status, 200);
        QVERIFY(!unlocked(admin));
        QCOMPARE(service.get("/api/desktop/review/records", admin).code(),
                 std::string("REVIEW_LOCKED"));
    }

    // The reply to closing already says closed, and the state is then asked for separately to show
    // that it was kept.
    void closeReview() {
        QCOMPARE(unlock(admin, {{"password", kPassword}}).status, 200);
        QCOMPARE(service.post("/api/desktop/review/lock", Json::object(), admin).body["unlocked"],
                 false);
        QVERIFY(!unlocked(admin));
    }

    // The session is opened first so that the 404s below come from the path and not from the lock.
    void forwardsOnlyThePagesPaths() {
        QCOMPARE(unlock(admin, {{"password", kPassword}}).status, 200);
        QCOMPARE(service.get("/api/desktop/online/any/patients", admin).status, 404);
        QCOMPARE(service.get("/api/desktop/online/any/desktop/review/state", admin).status, 404);
        // A forwarded path runs the route behind it, with that route's own answers.
        Reply behind = service.post("/api/desktop/online/any/network/providers/none/transition",
                                    {{"action", "SUBMIT"}}, admin);
        // The same request on the direct path serves as the reference, so the test does not depend
        // on which answer that route gives.
        Reply direct =
            service.post("/api/network/providers/none/transition", {{"action", "SUBMIT"}}, admin);
        QCOMPARE(behind.status, direct.status);
        QCOMPARE(behind.code(), direct.code());
        // Two equal answers would prove nothing if both were a missing route or the lock, so those
        // two are ruled out.
        QVERIFY(behind.code() != "NO_ROUTE" && behind.code() != "REVIEW_LOCKED");
        // Naming an organisation is the platform's staff's alone.
        Reply other = service.get(
            "/api/desktop/online/any/network/hospital-verification?organizationId=other", admin);
        QCOMPARE(other.status, 403);
        QVERIFY(!other.message().empty());
    }

    void secondFactor() {
        service.writeSeed({{"accounts", {{{"email", email}, {"mfaSecret", kMfaSecret}}}}});
        service.post("/api/desktop/auth/validate", Json::object());
        // The test before this leaves the session open. Without closing it, the check that the
        // password alone does not open it would fail.
        QCOMPARE(service.post("/api/desktop/review/lock", Json::object(), admin).status, 200);
        Reply ask = unlock(admin, {{"password", kPassword}});
        QCOMPARE(ask.status, 200);
        // The status is 200 here as it is for an opened session, so the body has to tell the two
        // apart.
        QCOMPARE(ask.body["mfaRequired"], true);
        const std::string ticket = ask.text("mfaTicket");
        QVERIFY(!ticket.empty());
        QVERIFY(!unlocked(admin));

        const std::string right = codeNow(kMfaSecret);
        // A fixed wrong code could by chance be the right one. If the right code is 000000, then
        // 111111 is sent, and otherwise 000000.
        const std::string wrong = right == "000000" ? "111111" : "000000";
        Reply bad = unlock(admin, {{"mfaTicket", ticket}, {"mfaCode", wrong}});
        QCOMPARE(bad.status, 401);
        QCOMPARE(bad.code(), std::string("MFA_CODE_INVALID"));
        // A ticket made up, or given to another sign-in, sends the person back to the
        // password: no new ticket comes without it.
        const std::string doctor =
            service
                .post("/api/desktop/auth/online-sign-in",
                      {{"email", "otherdoc@clinic.local"}, {"password", "Own-pass-123"}})
                .text("accessToken");
        // Both tries carry the right code, so the ticket is the only reason for the refusal. The
        // second pair is the administrator's real ticket under the doctor's token.
        for (const auto& [token, t] :
             {std::pair{admin, std::string("made-up")}, std::pair{doctor, ticket}}) {
            Reply back = unlock(token, {{"mfaTicket", t}, {"mfaCode", right}});
            QCOMPARE(back.status, 200);
            QCOMPARE(back.body["mfaRequired"], true);
            QVERIFY(back.body["mfaTicket"].is_null());
        }
        QVERIFY(!unlocked(doctor));

        // The ticket still works after a wrong code and after the doctor's try, so neither of them
        // uses it up.
        Reply ok = unlock(admin, {{"mfaTicket", ticket}, {"mfaCode", right}});
        QCOMPARE(ok.status, 200);
        QCOMPARE(ok.body["unlocked"], true);
        QVERIFY(unlocked(admin));
        // The ticket is used up.
        QCOMPARE(unlock(admin, {{"mfaTicket", ticket}, {"mfaCode", right}}).body["mfaTicket"],
                 nullptr);
        // The next test opens the session with the password alone, so the account is seeded again
        // before this one ends.
        service.writeSeed({{"accounts", {{{"email", email}, {"mfaSecret", ""}}}}});
        service.post("/api/desktop/auth/validate", Json::object());
    }

    // The session is open before the connection goes, so 503 cannot be mistaken for the lock's
    // 423.
    void offline() {
        QCOMPARE(unlock(admin, {{"password", kPassword}}).status, 200);
        service.setCentralOffline(true);
        for (const char* path : {"/api/desktop/review/state", "/api/desktop/review/records",
                                 "/api/desktop/online/any/network/me"}) {
            Reply r = service.get(path, admin);
            QCOMPARE(r.status, 503);
            QCOMPARE(r.code(), std::string("NEEDS_INTERNET"));
        }
        // Even the right password gets 503, so being offline is not reported as a wrong password.
        QCOMPARE(unlock(admin, {{"password", kPassword}}).status, 503);
        service.setCentralOffline(false);
        // The unlock while offline failed, so this is the session opened at the start: it outlived
        // the outage.
        QVERIFY(unlocked(admin));
    }
};

// Runs the tests on a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestOnlineSession)
#include "test_online_session.moc"
