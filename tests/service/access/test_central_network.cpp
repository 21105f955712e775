// Two organisations, each on its own local service, against one central server (velmora-central
// on the suites' PostgreSQL): each finishes its first run, signs in and syncs; its computer's
// secret stays sealed in its vault; neither reaches the other's records, whatever ids, bodies,
// signatures or credentials it sends; a computer removed in the middle of a session is refused
// at once; the server killed in the middle of a sync loses nothing, and sync goes on once it is
// back.
#include "access/auth_totp.h"
#include "access/central_protocol.h"
#include "access/central_remote.h"
#include "access/central_store.h"
#include "central_server.h"
#include "core/vault.h"
#include "signin_harness.h"

#include <QtTest>

#include <future>
#include <memory>
#include <thread>

using namespace signin;

namespace {
const std::string kPassword = "Correct-Horse-42";

int statusOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const svc::HttpError& e) {
        return e.status;
    }
    return 200;
}
} // namespace

class TestCentralNetwork : public QObject {
    Q_OBJECT

    std::unique_ptr<harness::CentralServer> server;
    std::unique_ptr<Service> alder, birch;
    std::string alderAdmin, birchAdmin, alderOrg, birchOrg, alderPatient;

    std::unique_ptr<Service> clinicService(const QString& name, const QString& email) {
        return std::make_unique<Service>(
            QStringList{"VELMORA_CENTRAL_URL=" + QString::fromStdString(server->url()),
                        "VELMORA_CENTRAL_CA=" + QString::fromStdString(server->caPath()),
                        "VELMORA_ADMIN_EMAIL=" + email, "VELMORA_CLINIC_NAME=" + name});
    }

    // The server's records as the suite reads them, straight from its database.
    std::unique_ptr<svc::LocalCentral> serverStore() {
        svc::LocalCentral::Options o;
        o.installationId = "the-suite";
        return std::make_unique<svc::LocalCentral>(
            o,
            std::make_unique<svc::Db>(svc::Db::Server{harness::testServerUrl(), server->schema()},
                                      svc::Db::Options{.poolSize = 1}));
    }

    // The credential a service keeps in its vault for its organisation.
    svc::RemoteCentral::Credential credentialOf(Service& s, const std::string& org) {
        svc::Vault vault(std::string(64, 'a'));
        svc::Db db((s.dataDir() + "/service.db").toStdString());
        svc::SecretStore secrets(db, vault.serviceKey());
        const Json j = Json::parse(secrets.get("central-computer:" + org).value_or("{}"));
        return {j.value("deviceId", std::string()), j.value("secret", std::string())};
    }

    // A client of the server as a computer: signed with cred when it has one.
    std::unique_ptr<svc::RemoteCentral> client(const std::string& installation,
                                               std::optional<svc::RemoteCentral::Credential> cred,
                                               const std::string& org) {
        svc::RemoteCentral::Options o;
        o.url = server->url();
        o.caPath = server->caPath();
        o.installationId = installation;
        o.load = [cred, org](const std::string& asked) {
            return asked == org ? cred : std::nullopt;
        };
        o.activeOrganization = [org] { return org; };
        return std::make_unique<svc::RemoteCentral>(o);
    }

    std::string installationOf(Service& s) {
        svc::Db db((s.dataDir() + "/service.db").toStdString());
        svc::KeyValue kv(db);
        return kv.get("installationId", Json("")).get<std::string>();
    }

    Reply sync(Service& s, const std::string& token) {
        return s.call("POST", "/api/desktop/sync/run", std::nullopt, token);
    }

    Json alderOnline() {
        auto store = serverStore();
        auto copy = store->record(alderOrg, "patients", alderPatient);
        return {{"copy", copy ? copy->body : Json()},
                {"version", copy ? copy->version : 0},
                {"accounts", store->accountsOf(alderOrg).size()},
                {"bookings", store->bookings(alderOrg)}};
    }

private Q_SLOTS:
    void initTestCase() {
        if (!harness::onServer())
            QSKIP("The central server runs on the suites' PostgreSQL (the _pg run).");
        server = std::make_unique<harness::CentralServer>();
        QVERIFY2(server->start(), server->error.c_str());
        alder = clinicService("Alder Clinic", "admin@alder.example");
        birch = clinicService("Birch Clinic", "admin@birch.example");
        const FirstAdmin a = startAsFirstAdmin(*alder, kPassword);
        QVERIFY2(!a.token.empty(), alder->errors().constData());
        const FirstAdmin b = startAsFirstAdmin(*birch, kPassword);
        QVERIFY2(!b.token.empty(), birch->errors().constData());
        alderAdmin = a.token;
        birchAdmin = b.token;
        alderOrg = organizationOf(*alder);
        birchOrg = organizationOf(*birch);
        QVERIFY(alderOrg != birchOrg);
    }

    // Each computer's secret: in its vault, sealed; nowhere in the clear, never in its log.
    void theComputersSecretStaysSealed() {
        for (auto [s, org] : {std::pair{alder.get(), alderOrg}, std::pair{birch.get(), birchOrg}}) {
            const auto cred = credentialOf(*s, org);
            QVERIFY(!cred.deviceId.empty() && cred.secret.size() >= 32);
            QFile db(s->dataDir() + "/service.db");
            QVERIFY(db.open(QIODevice::ReadOnly));
            QVERIFY(!db.readAll().contains(QByteArray::fromStdString(cred.secret)));
            QVERIFY(!s->errors().contains(QByteArray::fromStdString(cred.secret)));
        }
        // The server keeps no password hash it would hand out, and the online sign-in works.
        auto store = serverStore();
        const auto admin = store->accountByEmail("admin@alder.example");
        QVERIFY(admin && admin->passwordHash.rfind("$argon2", 0) == 0);
        Reply again = alder->post("/api/desktop/auth/online-sign-in",
                                  {{"email", "admin@alder.example"}, {"password", kPassword}});
        QCOMPARE(again.status, 200);
    }

    void eachSignsInAndSyncsItsOwn() {
        alderPatient =
            alder->post("/api/patients", {{"firstName", "Ann"}, {"lastName", "Alder"}}, alderAdmin)
                .text("id");
        const std::string birchPatient =
            birch->post("/api/patients", {{"firstName", "Bo"}, {"lastName", "Birch"}}, birchAdmin)
                .text("id");
        QVERIFY(!alderPatient.empty() && !birchPatient.empty());
        {
            auto store = serverStore();
            store->putBooking(alderOrg, "bk-alder", {{"patient", "Ann"}});
            store->putBooking(birchOrg, "bk-birch", {{"patient", "Bo"}});
        }
        QCOMPARE(alder->get("/api/desktop/sync/status", alderAdmin).body["online"], true);
        for (auto [s, token] :
             {std::pair{alder.get(), alderAdmin}, std::pair{birch.get(), birchAdmin}}) {
            Reply r = sync(*s, token);
            QCOMPARE(r.status, 200);
            QCOMPARE(r.body["ok"], true);
            QCOMPARE(r.body["sent"], 1);
            QCOMPARE(r.body["bookings"], 1);
        }
        QCOMPARE(alder->get("/api/desktop/sync/bookings", alderAdmin)
                     .body["bookings"][0]["cloudAppointmentId"],
                 "bk-alder");
        auto store = serverStore();
        QCOMPARE(store->record(alderOrg, "patients", alderPatient)->body["firstName"], "Ann");
        QCOMPARE(store->record(birchOrg, "patients", birchPatient)->body["firstName"], "Bo");
        QVERIFY(!store->record(birchOrg, "patients", alderPatient));
    }

    // Birch's computer, and a computer of no organisation, asking the server for Alder's
    // records under every form: all refused, Alder's records online unchanged.
    void forgedIdsAndBodiesAreRefused() {
        const Json before = alderOnline();
        const auto birchCred = credentialOf(*birch, birchOrg);
        auto asBirch = client(installationOf(*birch), birchCred, birchOrg);
        auto stranger = client("a-stranger", std::nullopt, "");
        auto wrongSecret =
            client(installationOf(*birch),
                   svc::RemoteCentral::Credential{birchCred.deviceId, "not-it"}, birchOrg);
        auto otherInstallation = client("not-birchs-computer", birchCred, birchOrg);
        auto alderAdminAccount = serverStore()->accountByEmail("admin@alder.example");
        QVERIFY(alderAdminAccount.has_value());
        svc::CentralAccount forged = *alderAdminAccount;
        forged.passwordHash = svc::crypto::hashPassword("Forged-pass-123");
        forged.role = "ORG_ADMIN";
        svc::CentralAccount planted = forged;
        planted.id = svc::crypto::uuid();
        planted.email = "planted@alder.example";

        // The referrals as the server declares them from its start.
        const svc::CentralCollection referrals = svc::central::collectionFrom(
            svc::Json::parse(serverStore()->db().read([](svc::Conn& c) {
                return c
                    .one("SELECT declaration FROM collections WHERE name = "
                         "'network_referrals'")
                    ->text(0);
            })));
        asBirch->documents().declare(referrals);
        QCOMPARE(statusOf([&] { asBirch->documents().list(birchOrg, "network_referrals", {}); }),
                 200);
        // A declaration that would widen who sees the documents is refused (this suite's
        // clients share one process's declarations: the wider one replaces it here).
        auto widening = client(installationOf(*alder), credentialOf(*alder, alderOrg), alderOrg);
        svc::CentralCollection wider = referrals;
        wider.parties.clear();
        widening->documents().declare(wider);
        QCOMPARE(statusOf([&] { widening->documents().list(alderOrg, "network_referrals", {}); }),
                 409);
        asBirch->documents().declare(referrals);

        struct Row {
            const char* name;
            std::function<void()> call;
            int status;
        };
        const std::vector<Row> rows = {
            {"read Alder's record copy",
             [&] { asBirch->record(alderOrg, "patients", alderPatient); }, 403},
            {"overwrite Alder's record copy",
             [&] {
                 asBirch->putRecord(alderOrg, "patients", alderPatient, {{"firstName", "X"}});
             },
             403},
            {"overwrite it only if unchanged",
             [&] {
                 asBirch->putRecordIf(alderOrg, "patients", alderPatient, {{"firstName", "X"}}, 99);
             },
             403},
            {"read Alder's booking requests", [&] { asBirch->bookings(alderOrg); }, 403},
            {"list Alder's accounts", [&] { asBirch->accountsOf(alderOrg); }, 403},
            {"overwrite Alder's administrator", [&] { asBirch->putAccount(forged); }, 403},
            {"plant an account in Alder", [&] { asBirch->putAccount(planted); }, 403},
            {"count failures against Alder's administrator",
             [&] { asBirch->recordFailure(forged.id); }, 403},
            {"a ticket for Alder's administrator without the password",
             [&] { asBirch->issueTicket("device", forged.id, 300); }, 403},
            {"register a computer with Alder", [&] { asBirch->registerDevice(alderOrg, "X"); },
             403},
            {"switch off Alder's computer", [&] { asBirch->setDeviceStatus(alderOrg, "REVOKED"); },
             401},
            {"the platform's view of all documents",
             [&] { asBirch->documents().list("", "network_referrals", {}); }, 403},
            {"Alder's documents",
             [&] { asBirch->documents().list(alderOrg, "network_referrals", {}); }, 403},
            {"a stranger reads Alder's record copy",
             [&] { stranger->record(alderOrg, "patients", alderPatient); }, 403},
            {"a stranger plants an account in Alder", [&] { stranger->putAccount(planted); }, 403},
            {"a stranger registers with Alder", [&] { stranger->registerDevice(alderOrg, "X"); },
             403},
            {"a stranger's ticket for Alder's administrator",
             [&] { stranger->issueTicket("device", forged.id, 300); }, 403},
            {"Birch's computer id with a wrong secret", [&] { wrongSecret->bookings(birchOrg); },
             401},
            {"Birch's credential sent from another computer",
             [&] { otherInstallation->bookings(birchOrg); }, 401},
        };
        for (const Row& row : rows) {
            const int status = statusOf(row.call);
            QVERIFY2(status == row.status,
                     (std::string(row.name) + ": " + std::to_string(status)).c_str());
        }
        // Alder's account as another organisation's computer sees it: taken, nothing more.
        auto seen = asBirch->accountByEmail("admin@alder.example");
        QVERIFY(seen && seen->id.empty() && seen->passwordHash.empty() && seen->role.empty());
        QVERIFY(!asBirch->account(forged.id));
        QCOMPARE(alderOnline(), before);
        QVERIFY(serverStore()->account(forged.id)->passwordHash == alderAdminAccount->passwordHash);

        // Knowing the password on a computer not registered: a password change, nothing more.
        using O = svc::Central::PasswordCheck::Outcome;
        QCOMPARE(stranger->checkPassword("admin@alder.example", kPassword).outcome, O::Right);
        const std::string change = stranger->issueTicket("change", forged.id, 300);
        QVERIFY(stranger->consumeTicket(change));
        svc::CentralAccount promoted = forged;
        promoted.role = "PLATFORM_ADMIN";
        promoted.fullName = "Forged";
        promoted.passwordHash = svc::crypto::hashPassword(kPassword);
        stranger->putAccount(promoted);
        const auto after = serverStore()->account(forged.id);
        QCOMPARE(after->role, alderAdminAccount->role);
        QCOMPARE(after->fullName, alderAdminAccount->fullName);
        QCOMPARE(statusOf([&] { stranger->record(alderOrg, "patients", alderPatient); }), 403);

        // An organisation of its own, with an account whose id looks like Alder's organisation:
        // what it proves there stays its own.
        stranger->putOrganization({{"id", "stranger-org"}, {"name", "Stranger"}});
        svc::CentralAccount own;
        own.id = "org:" + alderOrg;
        own.email = "own@stranger.example";
        own.role = "ORG_ADMIN";
        own.organizationId = "stranger-org";
        own.passwordHash = svc::crypto::hashPassword("Stranger-pass-1");
        stranger->putAccount(own);
        QCOMPARE(stranger->checkPassword(own.email, "Stranger-pass-1").outcome, O::Right);
        QCOMPARE(statusOf([&] { stranger->issueTicket("founder", own.id, 300); }), 400);
        QVERIFY(stranger->consumeTicket(stranger->issueTicket("device", own.id, 300)));
        QCOMPARE(statusOf([&] { stranger->accountsOf(alderOrg); }), 403);
        QCOMPARE(statusOf([&] { stranger->putAccount(planted); }), 403);
        QCOMPARE(statusOf([&] { stranger->registerDevice(alderOrg, "X"); }), 403);
        QCOMPARE(alderOnline(), before);
    }

    // Past ten wrong codes in a few minutes, even the right one is refused, from any computer.
    void wrongCodesAreCounted() {
        const std::string secret = "12345678901234567890";
        svc::CentralAccount nurse;
        nurse.id = svc::crypto::uuid();
        nurse.email = "coded@alder.example";
        nurse.role = "NURSE";
        nurse.organizationId = alderOrg;
        nurse.passwordHash = svc::crypto::hashPassword("Nurse-pass-123");
        nurse.mfaSecret = secret;
        serverStore()->putAccount(nurse);
        auto guesser = client("a-guesser", std::nullopt, "");
        using O = svc::Central::PasswordCheck::Outcome;
        auto proven = guesser->checkPassword(nurse.email, "Nurse-pass-123");
        QCOMPARE(proven.outcome, O::Right);
        const auto now = svc::nowEpochMs() / 1000;
        for (int i = 0; i < 10; ++i)
            QVERIFY(!guesser->checkCode(*proven.account,
                                        svc::totp::codeFor(secret, now - 3600 - i * 60)));
        QVERIFY(!guesser->checkCode(*proven.account, svc::totp::codeFor(secret, now)));
        auto another = client("another-guesser", std::nullopt, "");
        QCOMPARE(another->checkPassword(nurse.email, "Nurse-pass-123").outcome, O::Right);
        QVERIFY(!another->checkCode(*proven.account, svc::totp::codeFor(secret, now)));
    }

    // A signed request sent a second time is refused, as is one whose time is far off.
    void aSignedRequestIsGoodOnce() {
        const auto cred = credentialOf(*birch, birchOrg);
        const std::string installation = installationOf(*birch);
        const std::string session(40, 's');
        const std::string body = Json{{"organizationId", birchOrg}}.dump();
        const auto send = [&](long long timeMs, const std::string& nonce) {
            const std::string time = std::to_string(timeMs);
            httplib::SSLClient c("127.0.0.1", server->port());
            c.set_ca_cert_path(server->caPath().c_str());
            c.enable_server_certificate_verification(true);
            httplib::Headers h = {
                {"X-Velmora-Installation", installation},
                {"X-Velmora-Session", session},
                {"X-Velmora-Computer", cred.deviceId},
                {"X-Velmora-Time", time},
                {"X-Velmora-Nonce", nonce},
                {"X-Velmora-Signature",
                 svc::central::signature(
                     cred.secret, svc::central::signedText("POST", "/v1/bookings", time, nonce,
                                                           body, installation, session))}};
            auto r = c.Post("/v1/bookings", h, body, "application/json");
            return r ? r->status : 0;
        };
        const long long now = svc::nowEpochMs();
        QCOMPARE(send(now, "nonce-one-0123456789"), 200);
        QCOMPARE(send(now, "nonce-one-0123456789"), 401);
        QCOMPARE(send(now - 10 * 60 * 1000, "nonce-two-0123456789"), 401);
        QCOMPARE(send(now, "nonce-two-0123456789"), 200);
    }

    // The server killed in the middle of a sync and started again: nothing written locally is
    // lost, and the next sync sends what waited; what the cut sync had written already is no
    // conflict.
    void theServerKilledMidSyncLosesNothing() {
        for (int i = 0; i < 100; ++i) {
            std::string last = "P";
            last += std::to_string(i);
            QCOMPARE(
                alder
                    ->post("/api/patients", {{"firstName", "Wave"}, {"lastName", last}}, alderAdmin)
                    .status,
                201);
        }
        auto running = std::async(std::launch::async, [&] { return sync(*alder, alderAdmin); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        server->kill();
        const Reply during = running.get();
        QVERIFY2(during.status == 200 || during.status == 503,
                 std::to_string(during.status).c_str());
        Reply offline = sync(*alder, alderAdmin);
        QCOMPARE(offline.status, 503);
        QCOMPARE(offline.code(), std::string("NEEDS_INTERNET"));
        if (during.status == 503)
            QVERIFY(alder->get("/api/desktop/sync/status", alderAdmin).body["pending"].get<int>() >
                    0);
        QVERIFY2(server->restart(), server->error.c_str());
        // Back by itself: the service notices within a few seconds.
        QElapsedTimer t;
        t.start();
        Reply resumed;
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            resumed = sync(*alder, alderAdmin);
        } while (resumed.status == 503 && t.elapsed() < 20000);
        QCOMPARE(resumed.status, 200);
        QCOMPARE(resumed.body["ok"], true);
        QCOMPARE(resumed.body["conflicts"], 0);
        QCOMPARE(alder->get("/api/desktop/sync/status", alderAdmin).body["pending"], 0);
        auto store = serverStore();
        int online = 0;
        store->db().read([&](svc::Conn& c) {
            online = int(c.one("SELECT count(*) FROM records WHERE organization_id = ? AND "
                               "entity = 'patients'",
                               {alderOrg})
                             ->integer(0));
        });
        QCOMPARE(online, 101);
    }

    // Birch's computer removed while its administrator is signed in: refused at once.
    void aComputerRemovedMidSessionIsRefused() {
        birch->post("/api/patients", {{"firstName", "Late"}, {"lastName", "Birch"}}, birchAdmin);
        const auto cred = credentialOf(*birch, birchOrg);
        QVERIFY(server->revoke(cred.deviceId));
        // The server refuses its credential at once.
        auto asBirch = client(installationOf(*birch), cred, birchOrg);
        QCOMPARE(statusOf([&] { asBirch->bookings(birchOrg); }), 401);
        Reply b = sync(*birch, birchAdmin);
        QCOMPARE(b.status, 200);
        QCOMPARE(b.body["ok"], false);
        QVERIFY(b.text("message").find("removed") != std::string::npos);
        Reply after = birch->get("/api/desktop/sync/status", birchAdmin);
        QCOMPARE(after.status, 401);
        QCOMPARE(after.code(), std::string("ACCESS_REVOKED"));
        Reply a = sync(*alder, alderAdmin);
        QCOMPARE(a.status, 200);
        QCOMPARE(a.body["ok"], true);
    }

    void cleanupTestCase() {
        alder.reset();
        birch.reset();
        server.reset();
    }
};

QTEST_GUILESS_MAIN(TestCentralNetwork)
#include "test_central_network.moc"
