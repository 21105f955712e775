// A clinic moved from this computer's SQLite file onto a database server, and a second
// computer joined to it with a one-time code: both read the same patients, invoices and
// stored documents. Runs against the suites' PostgreSQL cluster (the _pg run).
#include "service_harness.h"
#include "signin_harness.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

using harness::Json;

namespace {

// The cluster's address as the commands take it.
Json clusterAddress() {
    // The path of a URL starts with a slash, so mid(1) turns /clinic into clinic. No password is
    // put in: the suites' role is trusted, and tests that need one add it through with().
    const QUrl url(QString::fromStdString(harness::testServerUrl()));
    return {{"host", url.host().toStdString()},
            {"port", url.port()},
            {"database", url.path().mid(1).toStdString()},
            {"user", url.userName().toStdString()}};
}

// Keys in more win over those in base, which is a copy. So with(clusterAddress(), {{"user",
// role}}) keeps host, port and database and swaps the user.
Json with(Json base, const Json& more) {
    for (auto& [k, v] : more.items())
        base[k] = v;
    return base;
}

// A service on this computer's SQLite file, whatever the run.
const QStringList kOnSqlite = {
    "VELMORA_TEST_PG_URL=", "VELMORA_TEST_PG_URL_FILE=", "VELMORA_SERVICE_TEST_ROUTES=1"};

// Does for harness::Service what kOnSqlite does for signin::Service. The variables are for the
// process about to be started, so this must come before start().
void onSqlite(harness::Service& s) {
    s.extraEnv.insert("VELMORA_TEST_PG_URL", "");
    s.extraEnv.insert("VELMORA_TEST_PG_URL_FILE", "");
}

// The server itself, for what the suite sets up there.
svc::Db cluster(const std::string& schema = "public") {
    // A direct connection beside the services, used to set up schemas and to look at or alter what
    // the services stored. One connection is enough, as the calls on it come one after another.
    return svc::Db(svc::Db::Server{harness::testServerUrl(), schema},
                   svc::Db::Options{.poolSize = 1});
}

// A role of its own that the cluster asks for its password (the suites' own role is trusted):
// its line first in the server's access file, the file's own lines after them without
// comments; then the server reads it again.
std::string passwordRole(const std::string& password) {
    auto server = cluster();
    const std::string role = "velmora_pw_" + svc::crypto::randomHex(3);
    server.write([&](svc::Tx& tx) {
        tx.script("CREATE ROLE " + role + " LOGIN SUPERUSER PASSWORD '" + password + "'");
    });
    // PostgreSQL takes the first line of its access file that fits a connection, so the role's
    // line must stand before any broader one. The new line gets k = 0 and the old ones k = 1 with
    // their position n, so ORDER BY k, n puts it first and leaves the rest in order.
    server.write([&](svc::Tx& tx) {
        // Read before COPY opens the file, which empties it.
        tx.script("DO $$ DECLARE old text := pg_read_file(current_setting('hba_file')); BEGIN "
                  "EXECUTE format('COPY (SELECT line FROM (SELECT 0 AS k, 0::bigint AS n, "
                  "''host all " +
                  role +
                  " 127.0.0.1/32 scram-sha-256'' AS line UNION ALL SELECT 1, n, l FROM "
                  "unnest(string_to_array(%L, E''\\n'')) WITH ORDINALITY AS u (l, n) WHERE l "
                  "!~ ''^\\s*(#|$)'') x ORDER BY k, n) TO %L', old, "
                  "current_setting('hba_file')); END $$");
    });
    // The call just signals the server and returns before the file has been read again, hence the
    // wait. A log-in tried too soon would still be judged by the old lines.
    server.read([](svc::Conn& c) { c.one("SELECT pg_reload_conf()"); });
    QTest::qWait(300);
    return role;
}

// The server.json of the clinic a computer opens from a server.
QByteArray serverSettingOf(const QString& dataDir) {
    // Gives the first server.json that opens, and an empty array when there is none, so a caller
    // can simply ask again until the text it waits for is there.
    QDir clinics(dataDir + "/clinics");
    for (const auto& c : clinics.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(clinics.filePath(c) + "/server.json");
        if (f.open(QIODevice::ReadOnly))
            return f.readAll();
    }
    return {};
}

} // namespace

// The tests start their own services in separate data folders, but share one cluster. Schemas and
// roles therefore get random names, so that tests and repeated runs don't meet each other's.
class TestClinicServer : public QObject {
    Q_OBJECT

    const std::string password = "Correct-Horse-42";
    // The trusted role isn't asked for it, so it needn't be the right password. It is a text to
    // look for in what the computers write to disk.
    const std::string dbPassword = "db-secret-of-the-hospital";

private Q_SLOTS:
    // Qt calls init before each test function, and a skip here skips that function, so without the
    // cluster no test body runs.
    void init() {
        if (!harness::onServer())
            QSKIP("Needs the suites' PostgreSQL cluster (the _pg run).");
    }

    void movedClinicIsTheSameOnAJoinedComputer() {
        // One story in which order counts: a is filled while on SQLite, moves, and then makes the
        // codes that the other computers join with. Later steps use the ids, tokens and schema of
        // earlier ones.
        signin::Service a(kOnSqlite);
        QVERIFY(a.start());
        const std::string admin = signin::completeFirstRun(a, password).text("accessToken");
        QVERIFY(!admin.empty());
        const std::string adminEmail = signin::initialAdmin(a).first;
        // The nurse must exist before the move: her log-in on the joined computer shows that staff
        // accounts went across too, not just the administrator's.
        QVERIFY(!signin::signInStaff(a, admin, signin::claimsOf(admin).value("siteId", ""),
                                     "nurse@clinic.local", "NURSE")
                     .empty());
        const auto patient = a.post(
            "/api/patients", {{"firstName", "Amina"}, {"lastName", "Nakato"}, {"sex", "F"}}, admin);
        QCOMPARE(patient.status, 201);
        const std::string patientId = patient.text("id");
        const auto invoice = a.post("/api/invoices", {{"patientId", patientId}}, admin);
        QVERIFY2(invoice.status == 200 || invoice.status == 201, invoice.body.dump().c_str());
        const std::string invoiceId = invoice.text("id");
        QVERIFY(a.post("/api/invoices/" + invoiceId + "/items",
                       {{"description", "Consultation"}, {"unitPrice", 25000}, {"quantity", 1}},
                       admin)
                    .status < 300);
        httplib::Client ca("127.0.0.1", a.port());
        auto up = ca.Post("/api/test/files?name=scan.txt", {{"x-desktop-token", a.desktopToken()}},
                          "the scanned referral letter", "text/plain");
        QVERIFY(up && up->status == 201);
        const std::string fileId = Json::parse(up->body).value("id", "");
        // Taken after the item is added and compared whole, once after the move and once on the
        // joined computer.
        const Json invoiceBefore = a.get("/api/invoices/" + invoiceId, admin).body;
        QCOMPARE(a.call("PUT", "/api/desktop/smtp",
                        signin::Json{{"host", "smtp.hospital.lan"},
                                     {"port", 587},
                                     {"fromEmail", "reception@hospital.lan"}},
                        admin)
                     .status,
                 200);

        // Moved: the records now come from the server, the SQLite file is kept aside.
        const std::string schema = "moved_" + svc::crypto::randomHex(4);
        // The service moves its clinic while running. The random schema name matters: a schema
        // that already holds a clinic is refused, so a fixed one would fail on the second run
        // against the same cluster.
        Json moved = a.command(
            with(clusterAddress(),
                 {{"cmd", "moveToServer"}, {"password", dbPassword}, {"schema", schema}}));
        QVERIFY2(moved.value("ok", false), moved.dump().c_str());
        QVERIFY(moved["result"].value("rows", 0) > 0);
        std::optional<Json> lastProgress;
        // The output may mix events with other lines; the parse without exceptions gives a
        // discarded value for a line that isn't JSON, and is_object drops it. The last
        // moveProgress wins.
        for (const QByteArray& line : a.output().split('\n')) {
            const Json e = Json::parse(line.toStdString(), nullptr, false);
            if (e.is_object() && e.value("event", "") == "moveProgress")
                lastProgress = e;
        }
        QVERIFY(lastProgress);
        // The defaults differ, 0 and -1, so an event without these fields fails instead of
        // matching itself.
        QCOMPARE(lastProgress->value("done", 0), lastProgress->value("total", -1));
        QDir clinics(a.dataDir() + "/clinics");
        const QString folder =
            clinics.filePath(clinics.entryList(QDir::Dirs | QDir::NoDotAndDotDot).first());
        QVERIFY(!QFile::exists(folder + "/clinic.db"));
        QCOMPARE(QDir(folder).entryList({"clinic.before-server-*.db"}).size(), 1);
        QFile setting(folder + "/server.json");
        QVERIFY(setting.open(QIODevice::ReadOnly));
        const QByteArray settingText = setting.readAll();
        // server.json names the schema, but the password must not stand in it as plain text.
        QVERIFY(!settingText.contains(QByteArray::fromStdString(dbPassword)));
        QCOMPARE(Json::parse(settingText.toStdString()).value("schema", ""), schema);
        QCOMPARE(a.get("/api/patients/" + patientId, admin).status, 200);
        QCOMPARE(a.get("/api/invoices/" + invoiceId, admin).body, invoiceBefore);
        // a second move is refused
        QCOMPARE(a.command(with(clusterAddress(), {{"cmd", "moveToServer"}}))["code"],
                 Json("ALREADY_ON_SERVER"));

        Json made = a.command({{"cmd", "makeJoinCode"}});
        QVERIFY2(made.value("ok", false), made.dump().c_str());
        const std::string code = made["result"].value("code", "");
        // Sixteen characters in four groups with three hyphens, as in AAAA-BBBB-CCCC-DDDD, make
        // 19.
        QCOMPARE(code.size(), std::size_t(19));
        QCOMPARE(made["result"].value("schema", ""), schema);
        QVERIFY(!made["result"].contains("password"));

        // The second computer: its own wrap key; the server's address and the code.
        harness::Service b;
        onSqlite(b);
        QCOMPARE(b.start().value("ok", false), true);
        Json joined =
            b.command("joinServer",
                      with(clusterAddress(),
                           {{"password", dbPassword}, {"code", code}, {"computerName", "Ward 3"}}));
        QVERIFY2(joined.value("ok", false), joined.dump().c_str());
        QCOMPARE(joined["result"].value("schema", ""), schema);
        b.token = joined["result"].value("token", "");
        // The joined computer is the clinic's: its people log in there with no central server,
        // and validating the computer leaves it registered.
        for (const auto& [email, pass] :
             {std::pair{adminEmail, password},
              std::pair{std::string("nurse@clinic.local"), std::string("Own-pass-123")}}) {
            // Asked of b, where no account was ever set up for these people: they can be known
            // there just through the server.
            auto in =
                b.http("POST", "/api/desktop/auth/unlock", {{"email", email}, {"password", pass}});
            QVERIFY2(in.status == 200, in.body.c_str());
            QCOMPARE(in.json()["user"].value("email", ""), email);
        }
        auto valid = b.http("POST", "/api/desktop/auth/validate", Json::object());
        QCOMPARE(valid.json().value("valid", false), true);
        QCOMPARE(b.http("GET", "/api/desktop/auth/status").json().value("deviceName", ""),
                 std::string("Ward 3"));
        // b mints its own token from the administrator's claims. exp and iat are the times of the
        // token a issued, so they are taken out first.
        Json claims = signin::claimsOf(admin);
        claims.erase("exp");
        claims.erase("iat");
        const httplib::Headers bearer = {{"authorization", "Bearer " + b.mintToken(claims)}};
        auto p = b.http("GET", "/api/patients/" + patientId, nullptr, bearer);
        QCOMPARE(p.status, 200);
        QCOMPARE(p.json().value("firstName", ""), std::string("Amina"));
        QCOMPARE(b.http("GET", "/api/invoices/" + invoiceId, nullptr, bearer).json(),
                 invoiceBefore);
        // The upload went to a, and b has a data folder of its own, so the content itself must
        // have come from the server.
        auto doc = b.http("GET", "/api/test/files/" + fileId);
        QCOMPARE(doc.status, 200);
        QCOMPARE(doc.body, std::string("the scanned referral letter"));
        // the clinic's mail settings, saved on one, are the other's too
        auto smtp = b.http("GET", "/api/desktop/smtp", nullptr, bearer);
        QCOMPARE(smtp.status, 200);
        QCOMPARE(smtp.json().value("host", ""), std::string("smtp.hospital.lan"));
        QCOMPARE(smtp.json().value("configured", false), true);
        QCOMPARE(b.http("PUT", "/api/desktop/smtp",
                        {{"host", "mail.hospital.lan"},
                         {"port", 465},
                         {"fromEmail", "reception@hospital.lan"}},
                        bearer)
                     .status,
                 200);
        // The other direction: b changed the settings after a had saved its own, and a must not go
        // on answering with the host it knew.
        QCOMPARE(a.get("/api/desktop/smtp", admin).text("host"), std::string("mail.hospital.lan"));
        // written on one, read on the other at once
        auto second =
            b.http("POST", "/api/patients",
                   {{"firstName", "Brian"}, {"lastName", "Okello"}, {"sex", "M"}}, bearer);
        QCOMPARE(second.status, 201);
        QCOMPARE(a.get("/api/patients/" + second.json().value("id", ""), admin).status, 200);

        // The clinic key is sealed for this computer, and its password kept sealed too.
        QDir bClinics(b.dataDir + "/clinics");
        // Without this flag the loop would pass when no server.json was found at all.
        bool found = false;
        for (const auto& c : bClinics.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile f(bClinics.filePath(c) + "/server.json");
            if (!f.open(QIODevice::ReadOnly))
                continue;
            found = true;
            QVERIFY(!f.readAll().contains(QByteArray::fromStdString(dbPassword)));
        }
        QVERIFY(found);
        // Opened on the clinic's own schema; the rest of the test uses it to count rows and to
        // change them behind the services' backs.
        auto onServer = cluster(schema);
        QCOMPARE(onServer.read([](svc::Conn& c) {
            return c.one("SELECT count(*) FROM clinic_computers WHERE name = 'Ward 3'")->integer(0);
        }),
                 std::int64_t(1));
        // the code is kept hashed only
        QCOMPARE(onServer.read([&](svc::Conn& c) {
            // Looks for the code's first group, four characters without a hyphen, so a code stored
            // in clear is found whether its hyphens were kept or not.
            return c
                .query("SELECT 1 FROM clinic_join_codes WHERE code_hash LIKE ?",
                       {std::string("%").append(code.substr(0, 4)).append("%")})
                .size();
        }),
                 std::size_t(0));

        // After a restart B opens the clinic from the server by itself.
        QVERIFY(b.shutdown());
        // A second process on b's data folder and wrap key stands for the restart, so b has to be
        // shut down before it. No join is done again: start() has just the folder to go by.
        harness::Service again(b.dataDir, b.wrapKey);
        onSqlite(again);
        QCOMPARE(again.start().value("ok", false), true);
        QCOMPARE(again.http("GET", "/api/test/files/" + fileId).body,
                 std::string("the scanned referral letter"));
        QVERIFY(again.shutdown());

        // A used code, an expired one and an unknown one are refused, and change nothing.
        Json expiring = a.command({{"cmd", "makeJoinCode"}, {"minutes", 1}});
        QVERIFY(expiring.value("ok", false));
        onServer.write([](svc::Tx& tx) {
            // Moves the expiry to the past instead of waiting a minute. used_at IS NULL leaves the
            // used code alone, so that it is still refused as used.
            tx.exec("UPDATE clinic_join_codes SET expires_at = 0 WHERE used_at IS NULL");
        });
        struct Case {
            std::string code, error, sentence;
        };
        const std::vector<Case> refused = {
            {code, "JOIN_CODE_USED",
             "This join code has been used already. Ask the administrator for a new one."},
            {expiring["result"].value("code", ""), "JOIN_CODE_EXPIRED",
             "This join code has expired. Ask the administrator for a new one."},
            {"AAAA-BBBB-CCCC-DDDD", "JOIN_CODE_UNKNOWN",
             "This join code is not known on that server. Check it, or ask the administrator "
             "for a new one."}};
        harness::Service c;
        onSqlite(c);
        QCOMPARE(c.start().value("ok", false), true);
        // c stays up through all three refusals. No password is sent, as the trusted role needs
        // none, so the refusal is about the code and not the log-in.
        for (const auto& k : refused) {
            Json r = c.command("joinServer", with(clusterAddress(), {{"code", k.code}}));
            QCOMPARE(r.value("code", ""), k.error);
            QCOMPARE(r.value("error", ""), k.sentence);
        }
        // (the first computer's row, and Ward 3's)
        QCOMPARE(onServer.read([](svc::Conn& c) {
            return c.one("SELECT count(*) FROM clinic_computers")->integer(0);
        }),
                 std::int64_t(2));
        QDir cClinics(c.dataDir + "/clinics");
        // A refused join must leave no server.json behind, as that is the setting of a clinic
        // opened from a server.
        for (const auto& f : cClinics.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            QVERIFY(!QFile::exists(cClinics.filePath(f) + "/server.json"));
        QVERIFY(c.shutdown());

        // A backup made and restored on the joined computer: both computers still open the
        // clinic, and see the records as the backup had them.
        harness::Service b2(b.dataDir, b.wrapKey);
        onSqlite(b2);
        QCOMPARE(b2.start().value("ok", false), true);
        QTemporaryDir out;
        const std::string file = (out.path() + "/shared.vlbk").toStdString();
        const std::string pass = "correct horse battery";
        QCOMPARE(b2.command("backup", {{"path", file}, {"passphrase", pass}}).value("ok", false),
                 true);
        // Carol is added after the backup, so she tells the two states apart: a finds her now and
        // must answer 404 once the backup is restored.
        const std::string later =
            b2.http("POST", "/api/patients",
                    {{"firstName", "Carol"}, {"lastName", "Achieng"}, {"sex", "F"}}, bearer)
                .json()
                .value("id", "");
        QCOMPARE(a.get("/api/patients/" + later, admin).status, 200);
        // A computer joined after the backup.
        harness::Service d;
        // d is started once on SQLite, then shut down, and joined through the command line while
        // nothing runs on its data folder.
        onSqlite(d);
        QCOMPARE(d.start().value("ok", false), true);
        // Joins a data folder through the service's own command line. Each call asks a for a new
        // code, since a code works once, which lets the same computer join a second time after the
        // restore.
        const auto joinWith = [&](const std::string& dataDir, const std::string& wrapKey) {
            Json again = a.command({{"cmd", "makeJoinCode"}});
            QProcess cli;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("VELMORA_DATA_DIR", QString::fromStdString(dataDir));
            env.insert("VELMORA_TEST_PG_URL", "");
            env.insert("VELMORA_TEST_PG_URL_FILE", "");
            cli.setProcessEnvironment(env);
            const Json to = clusterAddress();
            cli.start(VELMORA_SERVICE_BIN,
                      {"--join-server", "--host", QString::fromStdString(to.value("host", "")),
                       "--port", QString::number(to.value("port", 0)), "--database",
                       QString::fromStdString(to.value("database", "")), "--user",
                       QString::fromStdString(to.value("user", "")), "--code",
                       QString::fromStdString(again["result"].value("code", "")), "--computer-name",
                       "Pharmacy"});
            // The wrap key and the password go through standard input, not the arguments, which
            // other programs can read in the process list. Closing the channel ends the input.
            cli.write(QByteArray::fromStdString(
                Json{{"wrapKey", wrapKey}, {"password", dbPassword}}.dump() + "\n"));
            cli.closeWriteChannel();
            // What went wrong, empty when it joined.
            if (cli.waitForFinished(60000) && cli.exitCode() == 0)
                return QByteArray();
            // Reached on a timeout or a non-zero exit. Comparing with an empty array makes a
            // failed QCOMPARE show what the command said.
            return cli.readAllStandardError() + cli.readAllStandardOutput();
        };
        QVERIFY(d.shutdown());
        QCOMPARE(joinWith(d.dataDir.toStdString(), d.wrapKey), QByteArray());
        // The restore runs on b2 while a is still up, so a must come back to the restored tables
        // by itself.
        Json restored = b2.command("restore", {{"path", file}, {"passphrase", pass}});
        QVERIFY2(restored.value("ok", false), restored.dump().c_str());
        // The records from before are aside in a schema named whole after the clinic's.
        QCOMPARE(onServer.read([&](svc::Conn& c) {
            return c
                .query("SELECT 1 FROM pg_namespace WHERE starts_with(nspname, ?)",
                       {schema + "_before_"})
                .size();
        }),
                 std::size_t(1));
        // The restored clinic no longer lists the computer joined after the backup: it says
        // so, and a new join code brings it back.
        {
            // d was on the server's list when the restore put back the older one, made before it
            // joined. Its folder and wrap key are unchanged, yet start() is refused.
            harness::Service dropped(d.dataDir, d.wrapKey);
            onSqlite(dropped);
            const Json refused = dropped.start();
            QCOMPARE(refused.value("code", ""), std::string("WRAP_KEY_MISMATCH"));
            QVERIFY2(refused.value("error", "").find("new join code") != std::string::npos,
                     refused.dump().c_str());
        }
        QCOMPARE(joinWith(d.dataDir.toStdString(), d.wrapKey), QByteArray());
        {
            harness::Service back(d.dataDir, d.wrapKey);
            onSqlite(back);
            QCOMPARE(back.start().value("ok", false), true);
            QCOMPARE(back.http("GET", "/api/test/files/" + fileId).body,
                     std::string("the scanned referral letter"));
            // Minted before the removal and shown to work on the next line, so the later refusal
            // is not for want of a valid token.
            const httplib::Headers its = {{"authorization", "Bearer " + back.mintToken(claims)}};
            QCOMPARE(back.http("GET", "/api/patients/" + patientId, nullptr, its).status, 200);
            // Taken out from another computer: refused at once, for requests, log-ins and
            // join codes; an unknown name is said with the clinic's computers.
            Json unknown = a.command({{"cmd", "removeComputer"}, {"computer", "Lab 9"}});
            QCOMPARE(unknown.value("code", ""), std::string("COMPUTER_UNKNOWN"));
            QVERIFY2(unknown.value("error", "").find("(Pharmacy)") != std::string::npos,
                     unknown.dump().c_str());
            Json removed = a.command({{"cmd", "removeComputer"}, {"computer", "Pharmacy"}});
            QVERIFY2(removed.value("ok", false), removed.dump().c_str());
            // back is still running and sends the same headers that gave 200 above; the removal
            // must reach it without a restart.
            auto refused = back.http("GET", "/api/patients/" + patientId, nullptr, its);
            QCOMPARE(refused.status, 401);
            QCOMPARE(refused.json().value("code", ""), std::string("ACCESS_REVOKED"));
            // The e-mail and password are right. The answer is about the computer, not the person.
            QCOMPARE(back.http("POST", "/api/desktop/auth/unlock",
                               {{"email", adminEmail}, {"password", password}})
                         .json()
                         .value("code", ""),
                     std::string("ACCESS_REVOKED"));
            QCOMPARE(back.command("makeJoinCode").value("code", ""),
                     std::string("COMPUTER_REMOVED"));
            QVERIFY(back.shutdown());
        }
        // (the first computer's sessions were ended, so it reads the restored tables)
        const auto gone = a.get("/api/patients/" + later, admin);
        QVERIFY2(gone.status == 404, gone.body.dump().c_str());
        QCOMPARE(a.get("/api/patients/" + patientId, admin).status, 200);
        a.stop();
        // With the application closed, the IT person's own command makes a code too.
        {
            QProcess cli;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("VELMORA_DATA_DIR", a.dataDir());
            cli.setProcessEnvironment(env);
            // The command works on a's data folder, so a was stopped first. The wrap key sent to
            // it must be the one a's service uses, or the folder's sealed clinic key would not
            // open.
            cli.start(VELMORA_SERVICE_BIN, {"--make-join-code", "--minutes", "5"});
            cli.write(
                QByteArray::fromStdString(Json{{"wrapKey", std::string(64, 'a')}}.dump() + "\n"));
            cli.closeWriteChannel();
            QVERIFY(cli.waitForFinished(60000));
            QCOMPARE(cli.exitCode(), 0);
            bool printed = false;
            for (const QByteArray& line : cli.readAllStandardOutput().split('\n')) {
                const Json j = Json::parse(line.toStdString(), nullptr, false);
                // The line with id 2 is the one taken for the command's answer; lines without it
                // are passed over. printed stays false if it never comes.
                if (j.is_object() && j.value("id", 0) == 2)
                    printed = j["result"].value("code", "").size() == 19 &&
                              j["result"].value("schema", "") == schema;
            }
            QVERIFY(printed);
        }
        QVERIFY(a.start());
        QCOMPARE(a.get("/api/patients/" + patientId, admin).status, 200);
        QCOMPARE(b2.http("GET", "/api/test/files/" + fileId).body,
                 std::string("the scanned referral letter"));
        QVERIFY(b2.shutdown());

        // Upgrades: the tables are copied aside before a computer migrates them, and a
        // computer on an older version is told which version to install.
        const auto asides = [&] {
            // starts_with and not LIKE, where the underscores in the name would stand for any
            // character. The count includes the schema the restore set aside.
            return onServer.read([&](svc::Conn& c) {
                return c
                    .query("SELECT 1 FROM pg_namespace WHERE starts_with(nspname, ?)",
                           {schema + "_before_"})
                    .size();
            });
        };
        const std::size_t before = asides();
        // Makes the schema look like one on which computers is still at version 1: the column goes
        // and the number falls, so the next start has a migration to run.
        onServer.write([](svc::Tx& tx) {
            tx.exec("ALTER TABLE clinic_computers DROP COLUMN installation");
            tx.exec("UPDATE schema_steps SET version = 1 WHERE owner = 'computers'");
        });
        {
            harness::Service upgrading(b.dataDir, b.wrapKey);
            onSqlite(upgrading);
            QCOMPARE(upgrading.start().value("ok", false), true);
            QVERIFY(upgrading.shutdown());
        }
        // Compared with the count from before, as the restore has left one aside already. One
        // upgrade makes one copy.
        QCOMPARE(asides(), before + 1);
        onServer.write([](svc::Tx& tx) {
            // A version above the program's own makes the start fail, and the sentence takes its
            // 9.9.9 from clinic_meta.
            tx.exec("UPDATE schema_steps SET version = 99 WHERE owner = 'computers'");
            tx.exec("UPDATE clinic_meta SET value = '9.9.9' WHERE key = 'appVersion'");
        });
        {
            harness::Service older(b.dataDir, b.wrapKey);
            onSqlite(older);
            QCOMPARE(older.start().value("error", ""),
                     std::string("This clinic's server was upgraded to version 9.9.9; install it "
                                 "on this computer."));
        }
        onServer.write([](svc::Tx& tx) {
            tx.exec("UPDATE schema_steps SET version = 2 WHERE owner = 'computers'");
        });
    }

    // The rows give the fields as JSON text, the error code and the whole sentence. BAD_REQUEST is
    // for a field that is missing or malformed, SERVER_TLS for a server on another computer that
    // would be reached without full checking.
    void badAddressesAreRefusedBeforeAnythingMoves_data() {
        QTest::addColumn<QByteArray>("fields");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("no host") << QByteArray(R"({"database":"d","user":"u"})") << "BAD_REQUEST"
                                 << "Enter the database server's host name or address.";
        QTest::newRow("port of text")
            << QByteArray(R"({"host":"127.0.0.1","port":"x","database":"d","user":"u"})")
            << "BAD_REQUEST"
            << "The server's port must be a whole number from 1 to 65535.";
        QTest::newRow("another computer without the CA")
            << QByteArray(R"({"host":"10.20.0.5","database":"d","user":"u"})") << "SERVER_TLS"
            << "Choose the hospital's CA file (caFile): a server on another computer is checked "
               "against it.";
        // sslmode require encrypts without checking the server's name. This row has no caFile
        // either, yet the sentence is about sslmode, so that is what gets judged first.
        QTest::newRow("another computer without checking its name")
            << QByteArray(
                   R"({"host":"db.hospital.lan","database":"d","user":"u","sslmode":"require"})")
            << "SERVER_TLS"
            << "A database server on another computer is reached with sslmode "
               "verify-full only.";
        // The quote would end a string in SQL. It is refused by the rule of letters, digits and _
        // instead of being escaped.
        QTest::newRow("schema that needs quoting")
            << QByteArray(
                   "{\"host\":\"127.0.0.1\",\"database\":\"d\",\"user\":\"u\",\"schema\":\"a'b\"}")
            << "BAD_REQUEST"
            << "The schema name takes letters, digits and _ only, at most 63 of them.";
    }
    void badAddressesAreRefusedBeforeAnythingMoves() {
        QFETCH(QByteArray, fields);
        QFETCH(QString, code);
        QFETCH(QString, sentence);
        harness::Service s;
        onSqlite(s);
        QCOMPARE(s.start().value("ok", false), true);
        // One note as a witness: the total of 1 at the end shows that the refused commands left
        // the records alone.
        s.http("POST", "/api/test/notes", {{"title", "stays here"}});
        for (const char* cmd : {"moveToServer", "joinServer"}) {
            Json args = Json::parse(fields.toStdString());
            // Joining needs a code as well. With one given, the address is what is left to refuse,
            // and both commands must say it with the same sentence.
            if (std::string(cmd) == "joinServer")
                args["code"] = "AAAA-BBBB-CCCC-DDDD";
            Json r = s.command(cmd, args);
            QCOMPARE(QString::fromStdString(r.value("code", "")), code);
            QCOMPARE(QString::fromStdString(r.value("error", "")), sentence);
        }
        QCOMPARE(s.http("GET", "/api/test/notes").json().value("total", 0), 1);
        QDir clinics(s.dataDir + "/clinics");
        const QString folder =
            clinics.filePath(clinics.entryList(QDir::Dirs | QDir::NoDotAndDotDot).first());
        // Still on SQLite: the database file keeps its name and no server.json was written.
        QVERIFY(QFile::exists(folder + "/clinic.db"));
        QVERIFY(!QFile::exists(folder + "/server.json"));
        QVERIFY(s.shutdown());
    }

    // Another program's tables, or another clinic, are never written over.
    void schemasInUseAreRefused() {
        auto server = cluster();
        const std::string other = "ledger_" + svc::crypto::randomHex(3);
        // A schema with one table and one row that no clinic made. The row is counted at the end,
        // after the refusals.
        server.write([&](svc::Tx& tx) {
            tx.script("CREATE SCHEMA " + other + "; CREATE TABLE " + other +
                      ".files (id text); INSERT INTO " + other + ".files VALUES ('kept')");
        });
        harness::Service first;
        onSqlite(first);
        QCOMPARE(first.start().value("ok", false), true);
        const std::string taken = "taken_" + svc::crypto::randomHex(3);
        // Puts a real clinic into the second schema, so that taken is refused for another reason
        // than other.
        QVERIFY(first.command("moveToServer", with(clusterAddress(), {{"schema", taken}}))
                    .value("ok", false));
        QTemporaryDir out;
        const std::string archive = (out.path() + "/server.vlbk").toStdString();
        QVERIFY(
            first.command("backup", {{"path", archive}, {"passphrase", "correct horse battery"}})
                .value("ok", false));
        QVERIFY(first.shutdown());

        harness::Service s;
        onSqlite(s);
        QCOMPARE(s.start().value("ok", false), true);
        s.http("POST", "/api/test/notes", {{"title", "stays here"}});
        const std::vector<std::pair<std::string, std::string>> refused = {
            {other, "The schema " + other +
                        " on that server holds other tables. Choose an "
                        "empty one."},
            {taken, "The schema " + taken +
                        " on that server holds a clinic already. Choose "
                        "another one."}};
        for (const auto& [schema, sentence] : refused) {
            // Both refusals carry the same code; the sentence tells a foreign schema from one with
            // a clinic in it.
            Json r = s.command("moveToServer", with(clusterAddress(), {{"schema", schema}}));
            QCOMPARE(r.value("code", ""), std::string("SERVER_SCHEMA_TAKEN"));
            QCOMPARE(r.value("error", ""), sentence);
        }
        // A server clinic's backup needs a computer joined to that server.
        Json r = s.command("restore", {{"path", archive}, {"passphrase", "correct horse battery"}});
        QCOMPARE(r.value("code", ""), std::string("RESTORE_FAILED"));
        QCOMPARE(r.value("error", ""),
                 std::string("This backup is of a clinic kept on a database server. Restore it on "
                             "a computer joined to that server; nothing was changed."));
        // The archive can be read and the passphrase is right, so the refused restore is about
        // where the clinic is kept.
        QCOMPARE(
            s.command("verifyBackup", {{"path", archive}, {"passphrase", "correct horse battery"}})
                .value("ok", false),
            true);
        QCOMPARE(s.http("GET", "/api/test/notes").json().value("total", 0), 1);
        QCOMPARE(server.read([&](svc::Conn& c) {
            return c.one("SELECT count(*) FROM " + other + ".files")->integer(0);
        }),
                 std::int64_t(1));
        QVERIFY(s.shutdown());
    }

    // The first computer is listed and taken out as a joined one is; a new database password
    // reaches the running computers, and one that was off is told what to do.
    void firstComputerAndNewPassword() {
        const std::string oldPassword = "the-first-one", newPassword = "the-second-one";
        // A role that is really asked for its password; with the suites' trusted role an old
        // password would go on working and the change could not be seen.
        const std::string role = passwordRole(oldPassword);
        const std::string schema = "pw_" + svc::crypto::randomHex(4);
        const Json address =
            with(clusterAddress(), {{"user", role}, {"password", oldPassword}, {"schema", schema}});
        signin::Service a(kOnSqlite);
        QVERIFY(a.start());
        const std::string admin = signin::completeFirstRun(a, password).text("accessToken");
        QVERIFY(!admin.empty());
        Json moved = a.command(with(address, {{"cmd", "moveToServer"}}));
        QVERIFY2(moved.value("ok", false), moved.dump().c_str());
        const auto computers = [](const Json& reply) { return reply["result"]["computers"]; };
        const Json mine = computers(a.command({{"cmd", "listComputers"}}));
        QCOMPARE(mine.size(), std::size_t(1));
        QCOMPARE(mine[0]["thisComputer"], Json(true));
        const std::string first = mine[0].value("computer", "");

        // Ward 3 runs through the change; the lab's computer is off then.
        harness::Service b, c;
        // Both join while the old password holds, each with a code of its own, as a code works
        // once. The pointer tells which of the two gets the name Ward 3.
        for (auto* s : {&b, &c}) {
            onSqlite(*s);
            QCOMPARE(s->start().value("ok", false), true);
            const Json made = a.command({{"cmd", "makeJoinCode"}});
            const Json joined = s->command(
                "joinServer", with(address, {{"code", made["result"].value("code", "")},
                                             {"computerName", s == &b ? "Ward 3" : "Lab"}}));
            QVERIFY2(joined.value("ok", false), joined.dump().c_str());
        }
        QVERIFY(c.shutdown());
        // A clinic moved before the first computer had a row: it gets it at its next start.
        auto onServer = cluster(schema);
        onServer.write([&](svc::Tx& tx) {
            // Both the row and the computersListed mark go, to leave the schema as it was before
            // the first computer was listed.
            tx.exec("DELETE FROM clinic_computers WHERE computer = ?", {first});
            tx.exec("DELETE FROM clinic_meta WHERE key = 'computersListed'");
        });
        a.stop();
        QVERIFY(a.start());
        // Asked of b, so the answer comes from the server's table: the first computer, Ward 3 and
        // Lab. The row made anew carries the same identifier.
        const Json all = computers(b.command("listComputers"));
        QCOMPARE(all.size(), std::size_t(3));
        QVERIFY(std::any_of(all.begin(), all.end(),
                            [&](const Json& c) { return c.value("computer", "") == first; }));

        // The IT person's command, on the first computer with its application closed.
        a.stop();
        {
            QProcess cli;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("VELMORA_DATA_DIR", a.dataDir());
            cli.setProcessEnvironment(env);
            // a is stopped, b is running and c is off when the password changes, and each of the
            // three is checked below. The new password goes in by standard input and must not come
            // back in the output.
            cli.start(VELMORA_SERVICE_BIN, {"--change-database-password"});
            cli.write(QByteArray::fromStdString(
                Json{{"wrapKey", std::string(64, 'a')}, {"newPassword", newPassword}}.dump() +
                "\n"));
            cli.closeWriteChannel();
            QVERIFY(cli.waitForFinished(60000));
            const QByteArray said = cli.readAllStandardOutput() + cli.readAllStandardError();
            QVERIFY2(cli.exitCode() == 0, said.constData());
            QVERIFY(!said.contains(QByteArray::fromStdString(newPassword)));
        }
        // Tries a log-in straight at the cluster. A refused password comes as DbError, whether
        // from opening the database or from the first query, as both stand inside the try.
        const auto login = [&](const std::string& pw) {
            try {
                svc::Db db(svc::Db::Server{"host=127.0.0.1 port=" +
                                               std::to_string(address.value("port", 0)) +
                                               " dbname=" + address.value("database", "") +
                                               " user=" + role + " password=" + pw,
                                           schema},
                           svc::Db::Options{.poolSize = 1});
                return db.read([](svc::Conn& c) { return c.one("SELECT 1").has_value(); });
            } catch (const svc::DbError&) {
                return false;
            }
        };
        QVERIFY(!login(oldPassword));
        QVERIFY(login(newPassword));
        // Ward 3 takes it within seconds, and opens the clinic with it after a restart.
        QTRY_VERIFY_WITH_TIMEOUT(serverSettingOf(b.dataDir).contains("passwordId"), 20000);
        QVERIFY(b.shutdown());
        // b2 has just the folder to go by, so a good start shows that the new password was stored
        // there.
        harness::Service b2(b.dataDir, b.wrapKey);
        onSqlite(b2);
        QCOMPARE(b2.start().value("ok", false), true);
        QVERIFY(a.start());
        QCOMPARE(a.get("/api/patients", admin).status, 200);
        for (const QString& dir : {a.dataDir(), b.dataDir}) {
            const QByteArray setting = serverSettingOf(dir);
            QVERIFY(!setting.isEmpty());
            QVERIFY(!setting.contains(QByteArray::fromStdString(newPassword)));
        }
        QVERIFY(!b.stderrBytes.contains(QByteArray::fromStdString(newPassword)));
        // The lab's computer, off at the time, is told what to do.
        {
            // Its server.json was written before the change, so it comes with the old password.
            harness::Service lab(c.dataDir, c.wrapKey);
            onSqlite(lab);
            const Json refused = lab.start();
            QCOMPARE(refused.value("code", ""), std::string("SERVER_LOGIN"));
            QVERIFY2(refused.value("error", "").find("--join-server with the new password") !=
                         std::string::npos,
                     refused.dump().c_str());
        }

        // The first computer taken out from Ward 3: refused at once, and at its next start.
        const Json removed = b2.command("removeComputer", {{"computer", first}});
        QVERIFY2(removed.value("ok", false), removed.dump().c_str());
        // a is still running here; the command must be refused with no restart in between.
        QCOMPARE(a.command({{"cmd", "makeJoinCode"}}).value("code", ""),
                 std::string("COMPUTER_REMOVED"));
        const auto revoked = a.get("/api/patients", admin);
        QCOMPARE(revoked.status, 401);
        QCOMPARE(computers(b2.command("listComputers")).size(), std::size_t(2));
        a.stop();
        // harness::Service on a's folder, because its start() returns the reply with the code,
        // where signin::Service gives a plain yes or no.
        harness::Service gone(a.dataDir(), std::string(64, 'a'));
        onSqlite(gone);
        const Json refused = gone.start();
        QCOMPARE(refused.value("code", ""), std::string("WRAP_KEY_MISMATCH"));
        QVERIFY(b2.shutdown());
    }

    // The cluster asks this one role for its password; a wrong one is said so.
    void wrongPasswordIsSaid() {
        // A role with password checking is needed here too: the trusted one would be let in with
        // any password.
        const std::string role = passwordRole("the-right-one");
        harness::Service s;
        onSqlite(s);
        QCOMPARE(s.start().value("ok", false), true);
        Json address = with(clusterAddress(), {{"user", role}, {"password", "not-the-one"}});
        Json r = s.command("moveToServer", address);
        QCOMPARE(r.value("code", ""), std::string("SERVER_LOGIN"));
        QCOMPARE(r.value("error", ""), std::string("The database server refused the user name or "
                                                   "password. Check them and try again."));
        // The code is a made-up one, yet the answer is about the log-in: a code can't be looked up
        // before the server lets the service in.
        r = s.command("joinServer", with(address, {{"code", "AAAA-BBBB-CCCC-DDDD"}}));
        QCOMPARE(r.value("code", ""), std::string("SERVER_LOGIN"));
        // A refused password must not reach the error output, whichever command carried it.
        QVERIFY(!s.stderrBytes.contains("not-the-one"));
        QVERIFY(s.shutdown());
    }
};

QTEST_GUILESS_MAIN(TestClinicServer)
#include "test_clinic_server.moc"
