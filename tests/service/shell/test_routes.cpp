// What the home shell reads from the real service: status, sites and module switches, the
// role's sections, the practice record, the user's profile and password, staff access.
#include "signin_harness.h"

#include <QtTest>

using namespace signin;

namespace {
const std::string kAdminPassword = "Correct-Horse-42";
}

// The tests share one service and run in the order written. Later ones sign in to accounts that
// sectionsOfTheRole creates, so moving or renaming its rows breaks them.
class TestShell : public QObject {
    Q_OBJECT

    Service service;
    // Token and site of the first administrator, set once in initTestCase and used by the tests
    // after it.
    std::string admin;
    std::string siteId;

    // This member hides the function of the same name in the namespace, so the call inside must
    // stay qualified: unqualified, it would find this two-argument version and not compile.
    std::string signInStaff(const std::string& email, const std::string& role) {
        return signin::signInStaff(service, admin, siteId, email, role);
    }

private Q_SLOTS:
    // Goes through the first run step by step, because firstRunRequired can be seen as true only
    // before completeFirstRun. A failed check here makes Qt Test skip the other tests.
    void initTestCase() {
        QVERIFY(service.start());
        Reply first = service.get("/api/desktop/status");
        QCOMPARE(first.body["firstRunRequired"], true);
        Reply r = completeFirstRun(service, kAdminPassword);
        QCOMPARE(r.status, 200);
        admin = r.text("accessToken");
        siteId = claimsOf(admin).value("siteId", "");
    }

    void statusForTheShell() {
        Reply r = service.get("/api/desktop/status");
        QCOMPARE(r.status, 200);
        // The same field was true in initTestCase, so this shows that finishing the first run
        // turned it off.
        QCOMPARE(r.body["firstRunRequired"], false);
        QCOMPARE(r.body["online"], true);
        QCOMPARE(r.body["clinic"], "Velmora Clinic");
        QCOMPARE(r.body["outbox"]["queued"], 0);
        const Json sync = r.body["sync"];
        QCOMPARE(sync["linked"], true);
        QCOMPARE(sync["deviceStatus"], "ACTIVE");
        QCOMPARE(sync["syncing"], false);
        QCOMPARE(sync["pending"], 0);
        QCOMPARE(sync["failed"], 0);
        QCOMPARE(sync["conflictsOpen"], 0);
        // Only the presence of the field is checked, not its value.
        QVERIFY(sync.contains("lastSyncAt"));
        // Only the desktop token is needed; without it nothing answers.
        QCOMPARE(service.call("GET", "/api/desktop/status", std::nullopt, {}, false).status, 401);
    }

    void sitesAndModuleSwitches() {
        Reply sites = service.get("/api/sites", admin);
        QCOMPARE(sites.status, 200);
        QCOMPARE(sites.body["data"].size(), 1u);
        QCOMPARE(sites.body["data"][0]["id"], siteId);
        QCOMPARE(sites.body["data"][0]["name"], "Main site");
        // Read before the PATCH below, so these are the switches a new site starts with, all on.
        Reply settings = service.get("/api/sites/" + siteId + "/settings", admin);
        const Json flags = settings.body["settings"]["featureFlags"];
        for (const char* key : {"inpatientsEnabled", "radiologyEnabled", "theatreEnabled",
                                "telemedEnabled", "workflowBuilderEnabled", "staffShiftsEnabled",
                                "slaEngineEnabled", "configBuilderEnabled"})
            QCOMPARE(flags[key], true);
        Reply off = service.call(
            "PATCH", "/api/sites/" + siteId,
            Json{{"settings", {{"featureFlags", {{"theatreEnabled", false}}}}}}, admin);
        QCOMPARE(off.status, 200);
        // The switches sent replace the stored set and are not merged into it: after sending
        // theatreEnabled alone, the other seven are gone. The parentheses around Json{...} keep
        // the macro from splitting its argument at the comma inside the braces.
        QCOMPARE(service.get("/api/sites/" + siteId + "/settings", admin)
                     .body["settings"]["featureFlags"],
                 (Json{{"theatreEnabled", false}}));
        QCOMPARE(service.get("/api/sites/nowhere/settings", admin).status, 404);
        QCOMPARE(service.get("/api/sites").status, 401);
    }

    // Qt Test runs sectionsOfTheRole once per row. The lists are samples, not the role's full set,
    // so a section named in neither list goes unnoticed.
    void sectionsOfTheRole_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        QTest::newRow("nurse") << "NURSE" << QStringList{"patients", "handover", "mortuary"}
                               << QStringList{"finance", "lab-queue", "appointments"};
        QTest::newRow("reception")
            << "RECEPTION" << QStringList{"appointments", "check-in", "visitors"}
            << QStringList{"billing", "pharmacy"};
        QTest::newRow("pharmacist") << "PHARMACIST" << QStringList{"pharmacy", "self-request"}
                                    << QStringList{"visits", "billing"};
    }

    void sectionsOfTheRole() {
        QFETCH(QString, role);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        const std::string token =
            signInStaff(role.toLower().toStdString() + "@clinic.local", role.toStdString());
        QVERIFY(!token.empty());
        Reply r = service.get("/api/role-permissions/my-role", token);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body["role"], role.toStdString());
        QStringList sections;
        for (const auto& s : r.body["sections"])
            sections << QString::fromStdString(s.get<std::string>());
        for (const QString& key : present)
            QVERIFY2(sections.contains(key), qPrintable(key));
        for (const QString& key : absent)
            QVERIFY2(!sections.contains(key), qPrintable(key));
        // The order matters here: dashboard has to lead the list. first() needs a list that is not
        // empty, which the checks on present have settled by now.
        QCOMPARE(sections.first(), QString("dashboard"));
    }

    void organisationAdminSections() {
        Reply r = service.get("/api/role-permissions/my-role", admin);
        QCOMPARE(r.body["role"], "ORG_ADMIN");
        // An exact count, so giving this role another section or taking one away means changing
        // the number here too.
        QCOMPARE(r.body["sections"].size(), 32u);
        QCOMPARE(r.body["permissions"]["patients"]["canDelete"], true);
    }

    // A user without a practice record gets 200 and an empty object, not a 404.
    void practiceRecordOfAClinicUser() {
        Reply r = service.get("/api/practice/me", admin);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, Json::object());
    }

    // The id "someone" is made up and the shared body has no email or role, so getting 403 and not
    // 404 or 400 shows that the role is checked before the request's content.
    void staffAdministrationNeedsAnAdministrator_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("list") << "GET"
                              << "/api/admin/users";
        QTest::newRow("create") << "POST"
                                << "/api/admin/users";
        QTest::newRow("change") << "PATCH"
                                << "/api/admin/users/someone";
        QTest::newRow("site") << "POST"
                              << "/api/sites";
        QTest::newRow("sharing") << "PUT"
                                 << "/api/desktop/sync/settings/patients";
    }

    void staffAdministrationNeedsAnAdministrator() {
        QFETCH(QString, method);
        QFETCH(QString, path);
        // Static, because the slot runs again for each of the five rows: the first row unlocks and
        // the others reuse the token. If the unlock gives no token, the next row tries again.
        static std::string nurse;
        // Needs the account from the nurse row of sectionsOfTheRole, so this test cannot be run on
        // its own.
        if (nurse.empty())
            nurse = service
                        .post("/api/desktop/auth/unlock",
                              {{"email", "nurse@clinic.local"}, {"password", "Own-pass-123"}})
                        .text("accessToken");
        QVERIFY(!nurse.empty());
        Reply r = service.call(method.toStdString(), path.toStdString(),
                               Json{{"enabled", true}, {"name", "X"}}, nurse);
        QCOMPARE(r.status, 403);
        QVERIFY(!r.message().empty());
    }

    void staffList() {
        Reply r = service.get("/api/admin/users", admin);
        QCOMPARE(r.status, 200);
        // Without this flag an empty list would pass, since the checks inside the loop would not
        // run at all.
        bool found = false;
        for (const auto& u : r.body["data"]) {
            QVERIFY(!u.contains("passwordHash"));
            QVERIFY(u.contains("isActive"));
            if (u["email"] == "nurse@clinic.local") {
                found = true;
                QCOMPARE(u["role"], "NURSE");
                QCOMPARE(u["siteId"], siteId);
            }
        }
        QVERIFY(found);
        // The address differs from the nurse's only in its capitals, so the 409 shows that letter
        // case does not make a new account.
        Reply dup = service.post("/api/admin/users",
                                 {{"fullName", "Again"},
                                  {"email", "NURSE@clinic.local"},
                                  {"role", "NURSE"},
                                  {"password", "Starting-pass-1"}},
                                 admin);
        QCOMPARE(dup.status, 409);
        // The address is new and the other fields match those of the request above in kind, which
        // leaves the five-letter password as the reason for the 400.
        Reply weak = service.post("/api/admin/users",
                                  {{"fullName", "Weak"},
                                   {"email", "weak@clinic.local"},
                                   {"role", "NURSE"},
                                   {"password", "short"}},
                                  admin);
        QCOMPARE(weak.status, 400);
    }

    void profileReadAndSave() {
        Reply me = service.get("/api/me", admin);
        QCOMPARE(me.status, 200);
        QCOMPARE(me.body["email"], "admin@clinic.local");
        QCOMPARE(me.body["role"], "ORG_ADMIN");
        QCOMPARE(me.body["isActive"], true);
        QCOMPARE(me.body["siteName"], "Main site");
        QVERIFY(me.body.contains("employeeCode"));
        QVERIFY(me.body.contains("createdAt"));

        // Sends the form with its fields blank, as when a person fills in little. Blank text must
        // be accepted, even for dateOfBirth, and comes back as "" in the bankName check.
        Json body = Json::object();
        for (const char* key : {"fullName",
                                "phone",
                                "dateOfBirth",
                                "gender",
                                "nationalId",
                                "address",
                                "department",
                                "specialization",
                                "licenseNumber",
                                "shiftPattern",
                                "emergencyContactName",
                                "emergencyContactPhone",
                                "emergencyContactRelationship",
                                "nextOfKinName",
                                "nextOfKinPhone",
                                "nextOfKinRelationship",
                                "nextOfKinAddress",
                                "qualifications",
                                "bankName",
                                "bankAccountNumber"})
            body[key] = "";
        body["fullName"] = "Grace Admin";
        body["phone"] = "0700 000 000";
        body["role"] = "PLATFORM_SUPER_ADMIN"; // not the person's to change
        // The role in the body is ignored, not refused: the save succeeds and the answer still
        // says ORG_ADMIN.
        Reply saved = service.call("PATCH", "/api/me", body, admin);
        QCOMPARE(saved.status, 200);
        QCOMPARE(saved.body["fullName"], "Grace Admin");
        QCOMPARE(saved.body["phone"], "0700 000 000");
        QCOMPARE(saved.body["bankName"], "");
        QCOMPARE(saved.body["role"], "ORG_ADMIN");
        // Read again with a new request, to show that the name was stored and not just echoed in
        // the answer to the PATCH.
        QCOMPARE(service.get("/api/me", admin).body["fullName"], "Grace Admin");

        // Two spaces count as no name. Unlike the other fields of the form, the full name may not
        // be emptied.
        Reply blank = service.call("PATCH", "/api/me", Json{{"fullName", "  "}}, admin);
        QCOMPARE(blank.status, 400);
        // Two days ahead, not one, so the date is still to come if the service goes by UTC: with
        // 10 March here it may be 11 March there, and 12 March is later than both.
        const std::string later =
            QDate::currentDate().addDays(2).toString(Qt::ISODate).toStdString();
        Reply future = service.call("PATCH", "/api/me", Json{{"dateOfBirth", later}}, admin);
        QCOMPARE(future.status, 400);
        QCOMPARE(
            service.call("PATCH", "/api/me", Json{{"dateOfBirth", "1990-04-02"}}, admin).status,
            200);
    }

    // Both addresses must behave alike, so the same steps run on each. The second row starts from
    // the password that the first one put back.
    void ownPasswordChange_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("profile") << "/api/me/change-password";
        QTest::newRow("staff page") << "/api/auth/change-password";
    }

    void ownPasswordChange() {
        QFETCH(QString, path);
        const std::string token =
            service
                .post("/api/desktop/auth/unlock",
                      {{"email", "nurse@clinic.local"}, {"password", "Own-pass-123"}})
                .text("accessToken");
        QVERIFY(!token.empty());
        // A wrong current password gives 400, not the 401 that a missing or dead token gets, so
        // the two cases can be told apart.
        Reply wrong =
            service.post(path.toStdString(),
                         {{"currentPassword", "nope"}, {"newPassword", "Other-pass-9"}}, token);
        QCOMPARE(wrong.status, 400);
        QCOMPARE(wrong.message(), std::string("The current password is not correct."));
        // The current password is right this time, so the seven characters of the new one are what
        // is refused.
        Reply shortOne =
            service.post(path.toStdString(),
                         {{"currentPassword", "Own-pass-123"}, {"newPassword", "1234567"}}, token);
        QCOMPARE(shortOne.status, 400);
        Reply ok = service.post(
            path.toStdString(),
            {{"currentPassword", "Own-pass-123"}, {"newPassword", "Other-pass-9"}}, token);
        QCOMPARE(ok.status, 200);
        // Both this computer and the website take the new one.
        QCOMPARE(service
                     .post("/api/desktop/auth/unlock",
                           {{"email", "nurse@clinic.local"}, {"password", "Other-pass-9"}})
                     .status,
                 200);
        QCOMPARE(service
                     .post("/api/desktop/auth/online-sign-in",
                           {{"email", "nurse@clinic.local"}, {"password", "Other-pass-9"}})
                     .status,
                 200);
        // Puts the old password back for the next row. It also shows that the token from before
        // the change still works after it.
        Reply back = service.post(
            path.toStdString(),
            {{"currentPassword", "Other-pass-9"}, {"newPassword", "Own-pass-123"}}, token);
        QCOMPARE(back.status, 200);
    }

    // Works on an account of its own, which it deletes at the end, so the staff used by other
    // tests stay as they were.
    void staffRowActions() {
        QVERIFY(!signInStaff("sa@clinic.local", "SITE_ADMIN").empty());
        std::string id;
        const Reply staff = service.get("/api/admin/users", admin);
        // signInStaff returns a token, so the id is looked up by address in the list. Without a
        // match it stays empty, and the check below stops the test before a path is built from it.
        for (const auto& u : staff.body["data"])
            if (u["email"] == "sa@clinic.local")
                id = u["id"].get<std::string>();
        QVERIFY(!id.empty());
        const std::string base = "/api/admin/users/" + id;

        Reply sup =
            service.call("PATCH", base + "/supervisor", Json{{"isSupervisor", true}}, admin);
        QCOMPARE(sup.body["isSupervisor"], true);
        Reply changed = service.call("PATCH", base, Json{{"specialization", "Paediatrics"}}, admin);
        QCOMPARE(changed.body["specialization"], "Paediatrics");

        Reply grant = service.post(base + "/site-access", {{"siteId", siteId}}, admin);
        QCOMPARE(grant.status, 201);
        QCOMPARE(grant.body["grantedByName"], "Clinic Administrator");
        // The list holds granted access and not the site the account was created for: it has one
        // entry now and none after the DELETE, which names the site and not the grant.
        QCOMPARE(service.get(base + "/site-access", admin).body["data"].size(), 1u);
        QCOMPARE(
            service.call("DELETE", base + "/site-access/" + siteId, std::nullopt, admin).status,
            200);
        QCOMPARE(service.get(base + "/site-access", admin).body["data"].size(), 0u);

        // A site administrator cannot raise anyone to organisation administrator.
        const std::string sa = service
                                   .post("/api/desktop/auth/unlock", {{"email", "sa@clinic.local"},
                                                                      {"password", "Own-pass-123"}})
                                   .text("accessToken");
        // The path is the site administrator's own row, so this also covers raising oneself.
        Reply raise = service.call("PATCH", base + "/role", Json{{"role", "ORG_ADMIN"}}, sa);
        QCOMPARE(raise.status, 403);

        // A single space counts as no reason, and the refusal leaves the account in place for the
        // real deletion below.
        Reply noReason = service.call("DELETE", base, Json{{"reason", " "}}, admin);
        QCOMPARE(noReason.status, 400);
        QCOMPARE(noReason.message(), std::string("Give a reason to delete a user."));
        QCOMPARE(service.call("DELETE", base, Json{{"reason", "Left the clinic"}}, admin).status,
                 200);
        const Reply after = service.get("/api/admin/users", admin);
        for (const auto& u : after.body["data"])
            QVERIFY(u["email"] != "sa@clinic.local");
        // This token was issued while the account existed. Deleting the account ends it at once,
        // without waiting for it to expire.
        QCOMPARE(service.get("/api/me", sa).status, 401);
        // The password is still the right one, so the answer can name the state of the account
        // rather than a failed sign-in.
        QCOMPARE(service
                     .post("/api/desktop/auth/online-sign-in",
                           {{"email", "sa@clinic.local"}, {"password", "Own-pass-123"}})
                     .code(),
                 std::string("ACCOUNT_INACTIVE"));
        // A reason is given, so the request gets past the check above and fails because the user
        // is already gone.
        QCOMPARE(service.call("DELETE", base, Json{{"reason", "Again"}}, admin).status, 404);
    }

    // The token was issued while the user was in RECEPTION and is not renewed. It reports CASHIER
    // straight after the change, so the role is not taken from what the token held at sign-in.
    void roleChangeTakesEffectAtOnce() {
        const std::string token =
            service
                .post("/api/desktop/auth/unlock",
                      {{"email", "reception@clinic.local"}, {"password", "Own-pass-123"}})
                .text("accessToken");
        Reply list = service.get("/api/admin/users", admin);
        std::string id;
        for (const auto& u : list.body["data"])
            if (u["email"] == "reception@clinic.local")
                id = u["id"].get<std::string>();
        QVERIFY(!id.empty());
        Reply changed = service.call("PATCH", "/api/admin/users/" + id + "/role",
                                     Json{{"role", "CASHIER"}}, admin);
        QCOMPARE(changed.status, 200);
        QCOMPARE(service.get("/api/role-permissions/my-role", token).body["role"], "CASHIER");
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestShell)
#include "test_routes.moc"
