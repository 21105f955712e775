// Sign-in against the real service: the first administrator's first run, offline log-in,
// refusals with their codes, the hold-back after five wrong passwords, the authenticator
// code, switched-off accounts, the offline switch and a removed computer.
#include "signin_harness.h"

#include <QFileInfo>
#include <QtTest>

using namespace signin;

namespace {
// Drives one running service over HTTP through the life of a clinic computer: first run, daily
// log-in, refusals and removal. The slots run in the order they are declared and build on each
// other. The first run sets adminToken and adminEmail, which most later slots use, and the
// authenticator slot seeds an account that the welcome screen and the removal slots sign in with
// again. Removal comes last because it revokes the computer that the others log in on.
const std::string kAdminPassword = "Correct-Horse-42";
// The seeded account and codeNow() use the same value, so the test can work out the code the
// service expects.
const std::string kMfaSecret = "JBFHX9CSUMMI2IFV";
} // namespace

class TestSignin : public QObject {
    Q_OBJECT

    Service service;
    // Filled by firstRunTakesPasswordChangeThenRegistration(); makeStaff() reads the site from
    // this token and creates accounts with it.
    std::string adminToken;
    std::string adminEmail;

    // A staff account made by the administrator, signed in online once with its own password.
    std::string makeStaff(const std::string& email, const std::string& role,
                          const std::string& password) {
        // The account starts with a password the administrator chose. Its first online sign-in
        // answers with a changeId, and the change to the wanted password uses that id. The result
        // is the new account's id, or an empty text if the account was not created, which callers
        // check.
        Reply made = service.post("/api/admin/users",
                                  {{"fullName", "Staff " + email},
                                   {"email", email},
                                   {"role", role},
                                   {"password", "Starting-pass-1"},
                                   {"siteId", claimsOf(adminToken).value("siteId", "")}},
                                  adminToken);
        if (made.status != 201)
            return {};
        Reply r = service.post("/api/desktop/auth/online-sign-in",
                               {{"email", email}, {"password", "Starting-pass-1"}});
        r = service.post("/api/desktop/auth/change-password",
                         {{"changeId", r.text("changeId")},
                          {"currentPassword", "Starting-pass-1"},
                          {"newPassword", password}});
        return made.text("id");
    }

private Q_SLOTS:
    // One service serves all slots, so accounts, passwords and the registration carry over from
    // one to the next.
    void initTestCase() { QVERIFY(service.start()); }

    void firstRunTakesPasswordChangeThenRegistration() {
        QCOMPARE(service.get("/api/desktop/status").body["firstRunRequired"], true);
        Reply status = service.get("/api/desktop/auth/status");
        QCOMPARE(status.body["registered"], false);

        auto [email, temporary] = initialAdmin(service);
        adminEmail = email;
        QCOMPARE(email, std::string("admin@clinic.local"));
        QVERIFY(temporary.size() >= 12);
        // Qt reports the owner's rights and the current user's rights as separate flags, so both
        // pairs are listed. The comparison is exact: a read right for the group or for others
        // would fail it.
        QCOMPARE(QFileInfo(service.dataDir() + "/initial-admin.txt").permissions(),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                     QFileDevice::WriteUser);

        // Even the correct temporary password does not work offline yet, because this account has
        // not signed in online on this computer.
        Reply offline =
            service.post("/api/desktop/auth/unlock", {{"email", email}, {"password", temporary}});
        QCOMPARE(offline.code(), std::string("NEEDS_ONLINE_SIGN_IN"));

        Reply r = service.post("/api/desktop/auth/online-sign-in",
                               {{"email", email}, {"password", temporary}});
        QCOMPARE(r.status, 200);
        QCOMPARE(r.text("step"), std::string("CHANGE_PASSWORD"));
        const std::string changeId = r.text("changeId");
        QVERIFY(!changeId.empty());

        // "short7!" has seven characters, one below the minimum. The refusal must not use up the
        // changeId, since the next request succeeds with the same one.
        Reply shortOne = service.post(
            "/api/desktop/auth/change-password",
            {{"changeId", changeId}, {"currentPassword", temporary}, {"newPassword", "short7!"}});
        QCOMPARE(shortOne.status, 400);
        QCOMPARE(shortOne.message(),
                 std::string("The new password must be at least 8 characters."));

        r = service.post("/api/desktop/auth/change-password", {{"changeId", changeId},
                                                               {"currentPassword", temporary},
                                                               {"newPassword", kAdminPassword}});
        // The changed password does not finish the first run: the reply holds only a pendingId for
        // the registration, and firstRunRequired stays true until the computer is registered.
        QCOMPARE(r.text("step"), std::string("CONFIRM_DEVICE"));
        QVERIFY(!r.text("pendingId").empty());
        QCOMPARE(service.get("/api/desktop/status").body["firstRunRequired"], true);

        // Registration is the step that hands out the access token; the pendingId from the
        // previous reply links it to the sign-in.
        r = service.post("/api/desktop/device/register", {{"pendingId", r.text("pendingId")},
                                                          {"deviceName", "Front desk"},
                                                          {"confirmClinic", true}});
        QCOMPARE(r.status, 200);
        adminToken = r.text("accessToken");
        QVERIFY(!adminToken.empty());
        QCOMPARE(r.body["user"]["email"], email);
        QCOMPARE(r.body["user"]["organizationId"], organizationOf(service));

        QCOMPARE(service.get("/api/desktop/status").body["firstRunRequired"], false);
        status = service.get("/api/desktop/auth/status");
        QCOMPARE(status.body["registered"], true);
        QCOMPARE(status.body["deviceStatus"], "ACTIVE");
        QCOMPARE(status.body["deviceName"], "Front desk");
        QCOMPARE(status.body["clinic"], "Velmora Clinic");

        // The temporary password is spent.
        Reply again = service.post("/api/desktop/auth/online-sign-in",
                                   {{"email", email}, {"password", temporary}});
        // The account now has the new password, so the temporary one is answered like any wrong
        // password.
        QCOMPARE(again.code(), std::string("INVALID_CREDENTIALS"));
    }

    void tokenCarriesTheClaimsTheApplicationReads() {
        // Without a completed first run there is no token to take apart, so the slot stops here.
        QVERIFY(!adminToken.empty());
        const Json claims = claimsOf(adminToken);
        QCOMPARE(claims["role"], "ORG_ADMIN");
        QVERIFY(claims["userId"].is_string());
        QCOMPARE(claims["sub"], claims["userId"]);
        QCOMPARE(claims["name"], "Clinic Administrator");
        QCOMPARE(claims["fullName"], "Clinic Administrator");
        QVERIFY(!claims.value("siteId", "").empty());
        QVERIFY(claims["exp"].get<long long>() > claims["iat"].get<long long>());
        QCOMPARE(service.get("/api/me", adminToken).status, 200);

        // The swap always yields a different character: A becomes B, anything else becomes A. The
        // last character is left alone because in base64url it can hold unused bits, and changing
        // only those may decode to the same bytes.
        std::string forged = adminToken;
        forged[forged.size() - 2] = forged[forged.size() - 2] == 'A' ? 'B' : 'A';
        QCOMPARE(service.get("/api/me", forged).status, 401);
        QCOMPARE(service.get("/api/me").status, 401);
    }

    void offlineLogInAfterTheFirstRun() {
        // Spaces around the address and capital letters in it are ignored when the account is
        // looked up; the reply gives the address as it was first stored.
        Reply r = service.post("/api/desktop/auth/unlock",
                               {{"email", "  ADMIN@clinic.local "}, {"password", kAdminPassword}});
        QCOMPARE(r.status, 200);
        QCOMPARE(claimsOf(r.text("accessToken"))["role"], "ORG_ADMIN");
        QCOMPARE(r.body["user"]["email"], adminEmail);
        QVERIFY(r.body["user"].contains("organizationId"));
    }

    // Each row is a path, a body, and the status and code it must be refused with. The made-up ids
    // were never issued, so these rows show what a missing or expired ticket gets.
    void refusals_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        // The administrator gets one wrong password offline and one online in this table, which
        // stays below the five in a row that hold an account back.
        QTest::newRow("wrong password, offline")
            << "/api/desktop/auth/unlock"
            << R"({"email":"admin@clinic.local","password":"nope-nope"})" << 401
            << "INVALID_CREDENTIALS";
        // Offline, an address unknown to this computer gets 409 and is sent to the online sign-in.
        // Online, an unknown account gets the same 401 and code as a wrong password, so the answer
        // does not tell whether it exists.
        QTest::newRow("never signed in here")
            << "/api/desktop/auth/unlock"
            << R"({"email":"who@clinic.local","password":"x"})" << 409 << "NEEDS_ONLINE_SIGN_IN";
        QTest::newRow("no password")
            << "/api/desktop/auth/unlock"
            << R"({"email":"admin@clinic.local"})" << 400 << "MISSING_FIELDS";
        QTest::newRow("wrong password, online")
            << "/api/desktop/auth/online-sign-in"
            << R"({"email":"admin@clinic.local","password":"nope-nope"})" << 401
            << "INVALID_CREDENTIALS";
        QTest::newRow("unknown account, online")
            << "/api/desktop/auth/online-sign-in"
            << R"({"email":"nobody@clinic.local","password":"nope-nope"})" << 401
            << "INVALID_CREDENTIALS";
        QTest::newRow("password change without a ticket")
            << "/api/desktop/auth/change-password"
            << R"({"changeId":"made-up","currentPassword":"a","newPassword":"abcdefgh"})" << 400
            << "CHANGE_EXPIRED";
        QTest::newRow("registration without a ticket")
            << "/api/desktop/device/register"
            << R"({"pendingId":"made-up","deviceName":"PC","confirmClinic":true})" << 400
            << "DEVICE_PENDING_EXPIRED";
        // The pendingId is as made up as in the row above, yet the code differs: the clinic's
        // confirmation is checked before the ticket.
        QTest::newRow("registration without the clinic confirmed")
            << "/api/desktop/device/register"
            << R"({"pendingId":"made-up","deviceName":"PC"})" << 400 << "CONFIRM_CLINIC";
        QTest::newRow("resume without a ticket")
            << "/api/desktop/auth/resume"
            << R"({"accessToken":"made-up","password":"x"})" << 401 << "RESUME_EXPIRED";
    }

    void refusals() {
        QFETCH(QString, path);
        QFETCH(QString, body);
        QFETCH(int, status);
        QFETCH(QString, code);
        Reply r = service.post(path.toStdString(), Json::parse(body.toStdString()));
        QCOMPARE(r.status, status);
        QCOMPARE(QString::fromStdString(r.code()), code);
        QVERIFY(!r.message().empty());
    }

    void bodyThatIsNotJsonIsRefused() {
        // No body is passed here, and the answer names missing fields rather than broken JSON.
        Reply r = service.call("POST", "/api/desktop/auth/unlock", std::nullopt);
        QCOMPARE(r.code(), std::string("MISSING_FIELDS")); // an empty body is an empty object
        // A plain client is used so that the request can carry both an empty desktop token and a
        // body that does not parse; the answer shows which is checked first.
        httplib::Client client("127.0.0.1", service.port());
        auto res = client.Post("/api/desktop/auth/unlock", {{"x-desktop-token", ""}}, "{oops",
                               "application/json");
        QVERIFY(res);
        QCOMPARE(res->status, 401); // the desktop token comes first
    }

    void holdsBackAfterFiveWrongPasswordsInARow() {
        QVERIFY(!makeStaff("locky@clinic.local", "NURSE", "Locky-pass-1").empty());
        // A correct log-in first shows that the account works offline, so the refusals below come
        // from the wrong passwords alone.
        QCOMPARE(service
                     .post("/api/desktop/auth/unlock",
                           {{"email", "locky@clinic.local"}, {"password", "Locky-pass-1"}})
                     .status,
                 200);
        // Wrong passwords one to four get the usual refusal; the fifth is itself answered with
        // 429, not only the attempt after it.
        for (int i = 1; i <= 4; ++i) {
            Reply wrong = service.post("/api/desktop/auth/unlock",
                                       {{"email", "locky@clinic.local"}, {"password", "wrong"}});
            QCOMPARE(wrong.code(), std::string("INVALID_CREDENTIALS"));
        }
        Reply fifth = service.post("/api/desktop/auth/unlock",
                                   {{"email", "locky@clinic.local"}, {"password", "wrong"}});
        QCOMPARE(fifth.status, 429);
        QCOMPARE(fifth.code(), std::string("ACCOUNT_LOCKED"));
        QCOMPARE(fifth.message(), std::string("Too many wrong passwords in a row. This account is "
                                              "held back for 15 minutes; try again then."));
        // While the account is held back the correct password is refused too, with the same code.
        Reply right = service.post("/api/desktop/auth/unlock",
                                   {{"email", "locky@clinic.local"}, {"password", "Locky-pass-1"}});
        QCOMPARE(right.code(), std::string("ACCOUNT_LOCKED"));
        // Other people are not held back.
        QCOMPARE(service
                     .post("/api/desktop/auth/unlock",
                           {{"email", adminEmail}, {"password", kAdminPassword}})
                     .status,
                 200);
    }

    void onlineFailuresCountTowardsTheHoldBack() {
        // A fresh account is used because the count belongs to the account: the one from the slot
        // before is already held back.
        QVERIFY(!makeStaff("lockon@clinic.local", "NURSE", "Lockon-pass-1").empty());
        for (int i = 1; i <= 4; ++i)
            QCOMPARE(service
                         .post("/api/desktop/auth/online-sign-in",
                               {{"email", "lockon@clinic.local"}, {"password", "wrong"}})
                         .status,
                     401);
        Reply fifth = service.post("/api/desktop/auth/online-sign-in",
                                   {{"email", "lockon@clinic.local"}, {"password", "wrong"}});
        QCOMPARE(fifth.code(), std::string("ACCOUNT_LOCKED"));
    }

    void authenticatorCodeAfterThePassword() {
        // The account is written into the seed with an authenticator secret instead of being made
        // through the administrator's route. The innermost braces form one object in an array, so
        // it is accounts[0] when removedComputer() edits the seed.
        service.writeSeed({{"accounts",
                            {{{"email", "mfa@clinic.local"},
                              {"password", "Mfa-pass-123"},
                              {"fullName", "Mia Fa"},
                              {"role", "DOCTOR"},
                              {"organizationId", organizationOf(service)},
                              {"mfaSecret", kMfaSecret}}}}});
        // Every attempt below repeats the address and password and adds a ticket and a code; the
        // ticket does not replace the password.
        const Json login = {{"email", "mfa@clinic.local"}, {"password", "Mfa-pass-123"}};
        Reply ask = service.post("/api/desktop/auth/online-sign-in", login);
        QCOMPARE(ask.body["mfaRequired"], true);
        const std::string ticket = ask.text("mfaTicket");
        QVERIFY(!ticket.empty());
        QVERIFY(!ask.body.contains("accessToken"));

        Json wrong = login;
        wrong["mfaTicket"] = ticket;
        // The code sent must be wrong whatever the time is: 000000 is used, unless that happens to
        // be the right one, and then 111111.
        const std::string right = codeNow(kMfaSecret);
        wrong["mfaCode"] = right == "000000" ? "111111" : "000000";
        Reply bad = service.post("/api/desktop/auth/online-sign-in", wrong);
        QCOMPARE(bad.status, 401);
        QCOMPARE(bad.code(), std::string("MFA_CODE_INVALID"));

        // An unknown ticket is not an error, even with the right code: the service starts over,
        // asks for a code again and issues another ticket.
        Json stale = login;
        stale["mfaTicket"] = "made-up";
        stale["mfaCode"] = right;
        Reply again = service.post("/api/desktop/auth/online-sign-in", stale);
        QCOMPARE(again.body["mfaRequired"], true);
        QVERIFY(again.text("mfaTicket") != ticket);

        // The first ticket still works after a wrong code and after another ticket was issued. The
        // code is worked out again because it changes with time, and the spaces around it must be
        // ignored.
        Json good = login;
        good["mfaTicket"] = ticket;
        good["mfaCode"] = " " + codeNow(kMfaSecret) + " ";
        Reply done = service.post("/api/desktop/auth/online-sign-in", good);
        QCOMPARE(done.status, 200);
        QCOMPARE(claimsOf(done.text("accessToken"))["role"], "DOCTOR");
        QCOMPARE(claimsOf(done.text("accessToken"))["name"], "Mia Fa");

        // The ticket is single-use; offline log-in now works with the same password.
        QCOMPARE(service.post("/api/desktop/auth/online-sign-in", good).body["mfaRequired"], true);
        // Offline log-in asks for no authenticator code: address and password are enough once the
        // account has signed in online.
        QCOMPARE(service.post("/api/desktop/auth/unlock", login).status, 200);
    }

    // The welcome screen's route asks for the code in the same way, but its final answer holds no
    // access token, so it does not log anyone in to the application. The account is the one seeded
    // by the slot before the last run of sign-ins, authenticatorCodeAfterThePassword().
    void welcomeScreenSignsInOnline() {
        const Json login = {{"email", "mfa@clinic.local"}, {"password", "Mfa-pass-123"}};
        Reply ask = service.post("/api/desktop/cloud/sign-in", login);
        QCOMPARE(ask.body["mfaRequired"], true);
        QVERIFY(!ask.message().empty());
        Json withCode = login;
        withCode["mfaTicket"] = ask.text("mfaTicket");
        withCode["mfaCode"] = codeNow(kMfaSecret);
        Reply done = service.post("/api/desktop/cloud/sign-in", withCode);
        QCOMPARE(done.status, 200);
        QVERIFY(!done.body.contains("mfaRequired"));
        QVERIFY(!done.body.contains("accessToken"));

        Reply wrong = service.post("/api/desktop/cloud/sign-in",
                                   {{"email", adminEmail}, {"password", "nope-nope"}});
        QCOMPARE(wrong.code(), std::string("INVALID_CREDENTIALS"));
    }

    // The answer repeats the address asked for. An address without an account also gets 200, and
    // only an empty one is refused.
    void resetLinkRequest() {
        Reply r = service.post("/api/desktop/auth/forgot-password", {{"email", adminEmail}});
        QCOMPARE(r.status, 200);
        QVERIFY(r.message().find(adminEmail) != std::string::npos);
        // Unknown accounts get the same answer.
        Reply unknown =
            service.post("/api/desktop/auth/forgot-password", {{"email", "nobody@clinic.local"}});
        QCOMPARE(unknown.status, 200);
        QCOMPARE(service.post("/api/desktop/auth/forgot-password", {{"email", ""}}).status, 400);
    }

    void switchedOffAccount() {
        const std::string id = makeStaff("gone@clinic.local", "RECEPTION", "Gone-pass-12");
        QVERIFY(!id.empty());
        const Json login = {{"email", "gone@clinic.local"}, {"password", "Gone-pass-12"}};
        Reply r = service.post("/api/desktop/auth/unlock", login);
        QCOMPARE(r.status, 200);
        const std::string token = r.text("accessToken");
        // The token is shown to work before the account is switched off, so its refusal later on
        // can only come from the switch.
        QCOMPARE(service.get("/api/me", token).status, 200);

        Reply off =
            service.call("PATCH", "/api/admin/users/" + id, Json{{"isActive", false}}, adminToken);
        QCOMPARE(off.status, 200);
        QCOMPARE(off.body["isActive"], false);

        // With the correct password both ways of logging in say that the account is inactive, with
        // 403.
        for (const char* path : {"/api/desktop/auth/unlock", "/api/desktop/auth/online-sign-in"}) {
            Reply refused = service.post(path, login);
            QCOMPARE(refused.status, 403);
            QCOMPARE(refused.code(), std::string("ACCOUNT_INACTIVE"));
        }
        // A token issued earlier stops working as well, without waiting for it to expire; here the
        // status is 401, though the code is the same.
        Reply stale = service.get("/api/me", token);
        QCOMPARE(stale.status, 401);
        QCOMPARE(stale.code(), std::string("ACCOUNT_INACTIVE"));
        // A wrong password does not reveal the state.
        Reply wrong = service.post("/api/desktop/auth/unlock",
                                   {{"email", "gone@clinic.local"}, {"password", "not-it-at-all"}});
        QCOMPARE(wrong.code(), std::string("INVALID_CREDENTIALS"));
    }

    void offlineSwitch_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("online sign-in") << "/api/desktop/auth/online-sign-in";
        QTest::newRow("welcome sign-in") << "/api/desktop/cloud/sign-in";
        QTest::newRow("password change") << "/api/desktop/auth/change-password";
        QTest::newRow("resume") << "/api/desktop/auth/resume";
        QTest::newRow("reset link") << "/api/desktop/auth/forgot-password";
        QTest::newRow("registration") << "/api/desktop/device/register";
    }

    // One body is sent to all six paths. It has no changeId, pendingId or accessToken, so the 503
    // shows that the connection is checked before those fields.
    void offlineSwitch() {
        QFETCH(QString, path);
        service.setCentralOffline(true);
        Reply r = service.post(
            path.toStdString(),
            {{"email", adminEmail}, {"password", kAdminPassword}, {"confirmClinic", true}});
        QCOMPARE(r.status, 503);
        QCOMPARE(r.code(), std::string("NEEDS_INTERNET"));
        QVERIFY(!r.message().empty());

        QCOMPARE(service.get("/api/desktop/status").body["online"], false);
        // Offline log-in must keep working while the central service cannot be reached.
        Reply offline = service.post("/api/desktop/auth/unlock",
                                     {{"email", adminEmail}, {"password", kAdminPassword}});
        QCOMPARE(offline.status, 200);
        // The service is shared, so the switch has to be turned back; otherwise the online
        // sign-ins in removedComputer() would get 503.
        service.setCentralOffline(false);
        QCOMPARE(service.get("/api/desktop/status").body["online"], true);
    }

    void removedComputer() {
        // The token is taken while the computer is still registered, to show further down that
        // removal also ends sessions that are already open. The account is the seeded one, whose
        // role is DOCTOR.
        Reply nurse = service.post("/api/desktop/auth/unlock",
                                   {{"email", "mfa@clinic.local"}, {"password", "Mfa-pass-123"}});
        const std::string token = nurse.text("accessToken");
        // The present seed is read and extended rather than replaced, because the seeded account
        // in it is needed again below.
        Json seed = service.seed();
        seed["devices"] = {{{"organizationId", organizationOf(service)}, {"status", "REVOKED"}}};
        service.writeSeed(seed);

        Reply check = service.post("/api/desktop/auth/validate", Json::object());
        QCOMPARE(check.body["deviceStatus"], "REVOKED");
        QCOMPARE(check.body["valid"], false);
        Reply status = service.get("/api/desktop/auth/status");
        // A removed computer still counts as registered; deviceStatus is what tells it from a
        // working one.
        QCOMPARE(status.body["registered"], true);
        QCOMPARE(status.body["deviceStatus"], "REVOKED");
        QCOMPARE(service.get("/api/desktop/status").body["sync"]["deviceStatus"], "REVOKED");

        // The password is correct and the administrator's account is active, so the 403 is about
        // the computer itself.
        Reply offline = service.post("/api/desktop/auth/unlock",
                                     {{"email", adminEmail}, {"password", kAdminPassword}});
        QCOMPARE(offline.status, 403);
        QCOMPARE(offline.code(), std::string("ACCESS_REVOKED"));
        QCOMPARE(service.get("/api/me", token).code(), std::string("ACCESS_REVOKED"));

        // Staff cannot bring the computer back, an administrator can.
        seed.erase("devices");
        seed["accounts"][0]["mfaSecret"] = ""; // no second factor from here on
        service.writeSeed(seed);
        // The seed no longer lists the computer as revoked, but that alone does not bring it back:
        // a staff sign-in with the correct password is still refused.
        Reply doctor = service.post("/api/desktop/auth/online-sign-in",
                                    {{"email", "mfa@clinic.local"}, {"password", "Mfa-pass-123"}});
        QCOMPARE(doctor.code(), std::string("ACCESS_REVOKED"));

        // The administrator is led to the same confirmation step as in the first run and gets a
        // new pendingId for registering.
        Reply admin = service.post("/api/desktop/auth/online-sign-in",
                                   {{"email", adminEmail}, {"password", kAdminPassword}});
        QCOMPARE(admin.text("step"), std::string("CONFIRM_DEVICE"));
        // A name with a single letter between spaces is not kept: the computer is registered as
        // "This computer" instead.
        Reply again =
            service.post("/api/desktop/device/register", {{"pendingId", admin.text("pendingId")},
                                                          {"deviceName", " x "},
                                                          {"confirmClinic", true}});
        QCOMPARE(again.status, 200);
        QCOMPARE(service.get("/api/desktop/auth/status").body["deviceStatus"], "ACTIVE");
        QCOMPARE(service.get("/api/desktop/auth/status").body["deviceName"], "This computer");
        // Offline log-in works again with the password from before the removal, so registering
        // anew restores access without another password change.
        QCOMPARE(service
                     .post("/api/desktop/auth/unlock",
                           {{"email", adminEmail}, {"password", kAdminPassword}})
                     .status,
                 200);
    }
};

QTEST_GUILESS_MAIN(TestSignin)
#include "test_signin.moc"
