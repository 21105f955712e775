// Sign-in that moves to another clinic (the central system knows which one a person belongs
// to), the first administrator's file and name, and offline access that has run out.
#include "signin_harness.h"

#include <QDirIterator>
#include <QtTest>

using namespace signin;

namespace {
// completeFirstRun gets this as the administrator's new password, and the restart and offline
// tests unlock with the same constant afterwards.
const std::string kAdminPassword = "Correct-Horse-42";

// The clinic as the seed describes it to the central system. The extra braces round the site make
// "sites" a list holding one object, which is what the later check of /api/sites counts.
Json hillClinic() {
    return {{"id", "org-hill"},
            {"name", "Hill Clinic"},
            {"sites", {{{"id", "site-hill"}, {"name", "Hill Main"}, {"code", "HM"}}}}};
}
} // namespace

// Each test builds its own Service, so nothing carries over from one test to the next and they can
// run singly. The tests drive it through its routes and through switchClinic and command, and take
// each reply's step, token or pending id into the next request.
class TestSigninClinics : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Both rows must reach the same OTHER_CLINIC answer. The second one gets there through a
    // forced password change, which also replaces the password that resume has to accept.
    void otherClinicResumesAfterTheSwitch_data() {
        QTest::addColumn<bool>("temporary");
        QTest::newRow("own password") << false;
        QTest::newRow("temporary password changed first") << true;
    }

    // Follows one person through the whole chain: online sign-in answers OTHER_CLINIC with a
    // token, the clinic is switched, resume trades token and password for a pending id, and
    // registering the device with that id gives the access token. Each step needs a value from the
    // one before, so the order is fixed.
    void otherClinicResumesAfterTheSwitch() {
        QFETCH(bool, temporary);
        Service service;
        QVERIFY(service.start());
        QCOMPARE(completeFirstRun(service, kAdminPassword).status, 200);
        // Taken before the switch, because organizationOf reports the clinic in use and would
        // answer org-hill later. The end of the test needs this id to go back.
        const std::string firstClinic = organizationOf(service);

        const std::string given = temporary ? "Given-by-admin-1" : "Hill-pass-123";
        // Written after the first run and before the sign-in that looks the account up. Ann
        // belongs to org-hill while the computer is still on the first clinic, and that difference
        // is what produces OTHER_CLINIC.
        service.writeSeed({{"organizations", {hillClinic()}},
                           {"accounts",
                            {{{"email", "ann@hill.example"},
                              {"password", given},
                              {"fullName", "Ann Hill"},
                              {"role", "NURSE"},
                              {"organizationId", "org-hill"},
                              {"siteId", "site-hill"},
                              {"mustChangePassword", temporary}}}}});

        Reply r = service.post("/api/desktop/auth/online-sign-in",
                               {{"email", "ann@hill.example"}, {"password", given}});
        // Holds whichever password is valid at the moment: the given one, or the new one once the
        // change has gone through. The resume and unlock requests below rely on it.
        std::string password = given;
        if (temporary) {
            QCOMPARE(r.text("step"), std::string("CHANGE_PASSWORD"));
            password = "Hill-own-pass-9";
            // The reply to the change takes the place of the sign-in reply, so both rows go
            // through the same checks from here on.
            r = service.post("/api/desktop/auth/change-password", {{"changeId", r.text("changeId")},
                                                                   {"currentPassword", given},
                                                                   {"newPassword", password}});
        }
        QCOMPARE(r.text("step"), std::string("OTHER_CLINIC"));
        QCOMPARE(r.body["organization"]["id"], "org-hill");
        QCOMPARE(r.body["organization"]["name"], "Hill Clinic");
        // Kept in its own variable because r is overwritten by later replies, while this token is
        // used again after the switch and once more when it is spent.
        const std::string resumeToken = r.text("accessToken");
        QVERIFY(!resumeToken.empty());

        QVERIFY(service.switchClinic("org-hill"));
        QCOMPARE(organizationOf(service), std::string("org-hill"));
        // Belonging to the clinic is not enough: the computer has no registration there yet, so
        // the service asks for a first run again although the first clinic has finished its own.
        QCOMPARE(service.get("/api/desktop/auth/status").body["registered"], false);
        QCOMPARE(service.get("/api/desktop/status").body["firstRunRequired"], true);

        if (temporary) { // the temporary password no longer opens the account
            Reply old = service.post("/api/desktop/auth/resume",
                                     {{"accessToken", resumeToken}, {"password", given}});
            // The refusal must not use up the token, since the next request sends the same one
            // with the right password and has to succeed.
            QCOMPARE(old.code(), std::string("INVALID_CREDENTIALS"));
        }
        r = service.post("/api/desktop/auth/resume",
                         {{"accessToken", resumeToken}, {"password", password}});
        // A correct resume does not sign the person in yet. It returns a pendingId, and the access
        // token comes only from the device registration that sends it back.
        QCOMPARE(r.text("step"), std::string("CONFIRM_DEVICE"));
        QCOMPARE(r.body["organization"]["id"], "org-hill");
        r = service.post("/api/desktop/device/register", {{"pendingId", r.text("pendingId")},
                                                          {"deviceName", "Hill ward PC"},
                                                          {"confirmClinic", true}});
        QCOMPARE(r.status, 200);
        const std::string token = r.text("accessToken");
        // The token has to carry the new clinic and its site, not those of the clinic where the
        // sign-in began.
        QCOMPARE(claimsOf(token)["organizationId"], "org-hill");
        QCOMPARE(claimsOf(token)["siteId"], "site-hill");
        QCOMPARE(r.body["user"]["organizationId"], "org-hill");
        // What the application hands the service link after the sign-in, and reads back.
        service.command({{"cmd", "rememberPerson"},
                         {"email", r.body["user"]["email"]},
                         {"organizationId", r.body["user"]["organizationId"]}});
        Json remembered =
            service.command({{"cmd", "clinicForPerson"}, {"email", "ann@hill.example"}});
        // The reply holds two separate facts: the clinic remembered for this email, and the clinic
        // now in use. They agree here because the switch has already been made.
        QCOMPARE(remembered["result"]["organizationId"], "org-hill");
        QCOMPARE(remembered["result"]["active"], "org-hill");

        Reply status = service.get("/api/desktop/status");
        // The same flag was true just after the switch; registering the device is what turned it
        // off.
        QCOMPARE(status.body["firstRunRequired"], false);
        QCOMPARE(status.body["clinic"], "Hill Clinic");
        Reply sites = service.get("/api/sites", token);
        // Exactly one site, the seeded one, shows that no site of the first clinic is listed here.
        QCOMPARE(sites.body["data"].size(), 1u);
        QCOMPARE(sites.body["data"][0]["name"], "Hill Main");
        QCOMPARE(service.get("/api/me", token).body["email"], "ann@hill.example");
        // Unlock works with the password used at resume, so the registration also left this
        // account able to sign in on this computer.
        QCOMPARE(service
                     .post("/api/desktop/auth/unlock",
                           {{"email", "ann@hill.example"}, {"password", password}})
                     .status,
                 200);

        // The resume ticket is spent; a token of this clinic is refused by the first one.
        QCOMPARE(service
                     .post("/api/desktop/auth/resume",
                           {{"accessToken", resumeToken}, {"password", password}})
                     .code(),
                 std::string("RESUME_EXPIRED"));
        QVERIFY(service.switchClinic(firstClinic));
        // The token was accepted by this same route a moment ago under org-hill; only the clinic
        // in use has changed.
        QCOMPARE(service.get("/api/me", token).status, 401);
        QCOMPARE(service.get("/api/desktop/status").body["clinic"], "Velmora Clinic");
    }

    // Checks that the two settings reach the first administrator and the clinic name, then
    // searches everything the service left behind for the temporary password.
    void adminFromTheSettingAndItsFile() {
        Service service({"VELMORA_ADMIN_EMAIL=boss@hospital.example",
                         "VELMORA_CLINIC_NAME=Good Hope Medical Centre"});
        QVERIFY(service.start());
        // Read before the first run, which sets a new password. This variable keeps the temporary
        // one for the searches below.
        auto [email, password] = initialAdmin(service);
        QCOMPARE(email, std::string("boss@hospital.example"));
        QVERIFY(password.size() >= 12);
        QCOMPARE(service.get("/api/desktop/auth/status").body["clinic"],
                 "Good Hope Medical Centre");
        Reply r = completeFirstRun(service, kAdminPassword);
        QCOMPARE(r.body["user"]["email"], "boss@hospital.example");
        // The temporary password is in the file only: never on the service's output or log.
        service.stop();
        // Both streams are searched after the stop, so text printed while closing down is covered
        // as well.
        QVERIFY(!service.errors().contains(QByteArray::fromStdString(password)));
        QVERIFY(!service.output().contains(QByteArray::fromStdString(password)));
        QCOMPARE(claimsOf(r.text("accessToken"))["role"], "ORG_ADMIN");
        QDirIterator files(service.dataDir(), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile f(files.next());
            // QFile::fileName returns the path it was given, not the bare name, so the
            // administrator's file is recognised by the end of the path. It is the one place where
            // the password is expected.
            if (f.fileName().endsWith("initial-admin.txt") || !f.open(QIODevice::ReadOnly))
                continue;
            QVERIFY2(!f.readAll().contains(QByteArray::fromStdString(password)),
                     qPrintable(f.fileName()));
        }
    }

    void restartKeepsTheSignInState() {
        // Declared before both services, so it is destroyed after them and the folder outlives
        // whatever uses it.
        QTemporaryDir keep;
        const QString data = keep.path() + "/data";
        {
            // The inner block ends the first service's life before the second one starts on the
            // same data directory.
            Service first({}, data);
            QVERIFY(first.start());
            QCOMPARE(completeFirstRun(first, kAdminPassword).status, 200);
        }
        Service second({}, data);
        QVERIFY(second.start());
        QCOMPARE(second.get("/api/desktop/status").body["firstRunRequired"], false);
        // Only the email is wanted. The password from the first run has replaced the temporary
        // one, so unlock uses kAdminPassword.
        auto [email, unused] = initialAdmin(second);
        Q_UNUSED(unused);
        QCOMPARE(
            second
                .post("/api/desktop/auth/unlock", {{"email", email}, {"password", kAdminPassword}})
                .status,
            200);
    }

    // With a grace of 0 days, offline access has run out as soon as the first run is over, so the
    // test needs no waiting and no change of clock.
    void offlineAccessRunsOut() {
        Service service({"VELMORA_OFFLINE_GRACE_DAYS=0"});
        QVERIFY(service.start());
        QCOMPARE(completeFirstRun(service, kAdminPassword).status, 200);
        auto [email, unused] = initialAdmin(service);
        Q_UNUSED(unused);
        Reply r = service.post("/api/desktop/auth/unlock",
                               {{"email", email}, {"password", kAdminPassword}});
        QCOMPARE(r.status, 401);
        // The password is correct, so the code has to name the expiry; a bare 401 could just as
        // well mean wrong credentials.
        QCOMPARE(r.code(), std::string("OFFLINE_EXPIRED"));
        // Signing in online renews it, but with no grace at all it runs out again at once.
        Reply online = service.post("/api/desktop/auth/online-sign-in",
                                    {{"email", email}, {"password", kAdminPassword}});
        QVERIFY(!online.text("accessToken").empty());
    }

    void centralOfflineFromTheEnvironment() {
        Service service({"VELMORA_CENTRAL_OFFLINE=1"});
        QVERIFY(service.start());
        auto [email, password] = initialAdmin(service);
        // The email and password are the valid ones from the administrator's file, so the 503
        // comes from the central system being out of reach and not from the account.
        Reply r = service.post("/api/desktop/auth/online-sign-in",
                               {{"email", email}, {"password", password}});
        QCOMPARE(r.status, 503);
        QCOMPARE(r.code(), std::string("NEEDS_INTERNET"));
        // The local status route still answers in this state and reports it, instead of failing
        // along with the sign-in.
        QCOMPARE(service.get("/api/desktop/status").body["online"], false);
    }
};

// Supplies main() with an application object that needs no display. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestSigninClinics)
#include "test_signin_clinics.moc"
