// The central server (velmora-central on the suites' PostgreSQL) against its own signed
// computers: a shared referral keeps its two organisations whatever the receiver writes, the
// network's collections keep the declarations the server knows from its start, an unsigned
// caller learns nothing of an organisation or of another's computer, and the operator's tools
// say what they did. A clinic whose central server was out of reach sends what waited by itself
// soon after it is back.
#include "access/central_protocol.h"
#include "access/central_remote.h"
#include "access/central_store.h"
#include "central_server.h"
#include "signin_harness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <functional>
#include <memory>
#include <thread>

namespace {

const std::string kReferrals = "network_referrals";

struct Outcome {
    int status = 200;
    std::string code, message;
};
Outcome outcomeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const svc::HttpError& e) {
        return {e.status, e.code, e.message()};
    }
    return {};
}

struct Ran {
    int exitCode = -1;
    std::string out, err;
};

} // namespace

class TestCentralParties : public QObject {
    Q_OBJECT

    std::unique_ptr<harness::CentralServer> server;
    // The referring clinic, the receiving one, a third, and the platform's own computer.
    const std::string alder = "org-alder", birch = "org-birch", cedar = "org-cedar",
                      platform = "org-platform";
    std::map<std::string, svc::RemoteCentral::Credential> creds;
    std::map<std::string, std::unique_ptr<svc::RemoteCentral>> as;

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

    std::unique_ptr<svc::Db> serverDb() {
        return std::make_unique<svc::Db>(
            svc::Db::Server{harness::testServerUrl(), server->schema()},
            svc::Db::Options{.poolSize = 1});
    }
    std::string storedDeclaration(const std::string& name) {
        auto db = serverDb();
        return db->read([&](svc::Conn& c) {
            auto r = c.one("SELECT declaration FROM collections WHERE name = ?", {name});
            return r ? r->text(0) : std::string();
        });
    }

    Ran run(const QStringList& extra) {
        QProcess p;
        QStringList a = {"--database", QString::fromStdString(harness::testServerUrl()),
                         "--schema",   QString::fromStdString(server->schema()),
                         "--seal-key", QString::fromStdString(sealKey())};
        p.start(QString::fromStdString(harness::CentralServer::program()), a + extra);
        p.waitForFinished(60000);
        return {p.exitCode(), p.readAllStandardOutput().toStdString(),
                p.readAllStandardError().toStdString()};
    }
    std::string sealKey() const {
        // The harness keeps its seal key beside the certificate.
        return QFileInfo(QString::fromStdString(server->caPath()))
            .dir()
            .filePath("seal.key")
            .toStdString();
    }

    svc::CentralDocuments& docs(const std::string& org) { return as.at(org)->documents(); }
    std::optional<svc::CentralDocument> referral(const std::string& org, const std::string& id) {
        return docs(org).get(org, kReferrals, id);
    }
    svc::CentralDocument put(const std::string& org, const std::string& id, const svc::Json& body) {
        svc::CentralChange c;
        c.collection = kReferrals;
        c.id = id;
        c.body = body;
        return docs(org).apply(org, {c}).front();
    }
    void remove(const std::string& org, const std::string& id) {
        svc::CentralChange c;
        c.kind = svc::CentralChange::Kind::Remove;
        c.collection = kReferrals;
        c.id = id;
        docs(org).apply(org, {c});
    }

private Q_SLOTS:
    void initTestCase() {
        if (!harness::onServer())
            QSKIP("The central server runs on the suites' PostgreSQL (the _pg run).");
        server = std::make_unique<harness::CentralServer>(std::vector<std::string>{platform});
        QVERIFY2(server->start(), server->error.c_str());
        for (const auto& org : {alder, birch, cedar, platform}) {
            const std::string installation = "computer-of-" + org;
            const auto enrolled = server->enrol(org, installation);
            QVERIFY2(enrolled.is_object(), server->error.c_str());
            creds[org] = {enrolled["device"].value("id", ""), enrolled.value("secret", "")};
            as[org] = client(installation, creds[org], org);
        }
        // The referrals' declaration as the server has it from its start, before any computer
        // spoke: this process's clients declare the same.
        const std::string known = storedDeclaration(kReferrals);
        QVERIFY2(!known.empty(), "the server does not know the network's referrals");
        const auto c = svc::central::collectionFrom(svc::Json::parse(known));
        QVERIFY(c.shared);
        QCOMPARE(c.parties, (std::vector<std::string>{"referringOrganizationId",
                                                      "destinationOrganizationId"}));
        docs(alder).declare(c);
    }

    // The receiver may take the referral's steps, never change or drop who it is between; only
    // the referring clinic (or the platform) removes it.
    void aSharedReferralKeepsItsParties() {
        const svc::Json sent = {{"referringOrganizationId", alder},
                                {"destinationOrganizationId", birch},
                                {"patientName", "Amina Nakato"},
                                {"status", "SENT"}};
        const std::string id = put(alder, "", sent).id;
        QVERIFY(referral(birch, id));

        const auto with = [&](const char* key, const svc::Json& value) {
            svc::Json b = sent;
            b[key] = value;
            return b;
        };
        struct Case {
            const char* name;
            std::function<void()> call;
            int status;
            const char* code;
        };
        const std::vector<Case> refused = {
            {"the receiver names a third clinic as the sender",
             [&] { put(birch, id, with("referringOrganizationId", cedar)); }, 403, "PARTIES_KEPT"},
            {"the receiver hands it on to a third clinic",
             [&] { put(birch, id, with("destinationOrganizationId", cedar)); }, 403, "NOT_A_PARTY"},
            {"the receiver shares it with a third clinic too",
             [&] {
                 put(birch, id,
                     with("destinationOrganizationId", svc::Json::array({birch, cedar})));
             },
             403, "PARTIES_KEPT"},
            {"the sender drops the receiver",
             [&] { put(alder, id, with("destinationOrganizationId", alder)); }, 403,
             "PARTIES_KEPT"},
            {"the receiver removes it", [&] { remove(birch, id); }, 403, "NOT_THE_MAKER"},
            {"a third clinic writes itself into it",
             [&] { put(cedar, id, with("destinationOrganizationId", cedar)); }, 404, ""},
            {"a third clinic removes it", [&] { remove(cedar, id); }, 404, ""},
            {"a third clinic makes a referral in the sender's name",
             [&] {
                 svc::Json forged = sent;
                 forged["destinationOrganizationId"] = svc::Json::array({birch, cedar});
                 put(cedar, "", forged);
             },
             403, "NOT_THE_MAKER"},
            {"the receiver makes one in the sender's name", [&] { put(birch, "", sent); }, 403,
             "NOT_THE_MAKER"},
        };
        for (const auto& c : refused) {
            const Outcome o = outcomeOf(c.call);
            QVERIFY2(
                o.status == c.status,
                (std::string(c.name) + ": " + std::to_string(o.status) + " " + o.message).c_str());
            if (o.status == 403)
                QVERIFY2(o.code == c.code && !o.message.empty(), c.name);
        }
        // The sender's referral as it sent it; the third clinic never reads it.
        QVERIFY(!referral(cedar, id));
        auto now = referral(alder, id);
        QVERIFY(now);
        QCOMPARE(now->body.value("referringOrganizationId", ""), alder);
        QCOMPARE(now->body.value("patientName", ""), std::string("Amina Nakato"));

        // The steps: accepted and scheduled by the receiver, completed by it, read by both.
        for (const char* status : {"ACCEPTED", "SCHEDULED", "COMPLETED"}) {
            svc::Json step = referral(birch, id)->body;
            step["status"] = status;
            QCOMPARE(outcomeOf([&] { put(birch, id, step); }).status, 200);
            QCOMPARE(referral(alder, id)->body.value("status", ""), std::string(status));
        }
        // The platform answers for all; the sender removes its own.
        const std::string other = put(alder, "", sent).id;
        QCOMPARE(outcomeOf([&] {
                     svc::CentralChange c;
                     c.kind = svc::CentralChange::Kind::Remove;
                     c.collection = kReferrals;
                     c.id = other;
                     docs(platform).apply("", {c});
                 }).status,
                 200);
        QCOMPARE(outcomeOf([&] { remove(alder, id); }).status, 200);
        QVERIFY(!referral(birch, id));
    }

    // A collection the server knows keeps its declaration: a narrower one from an ordinary
    // clinic is refused with a sentence and changes nothing; the same one again is taken.
    void declarationsStayAsTheServerKnowsThem() {
        const std::string before = storedDeclaration(kReferrals);
        const auto known = svc::central::collectionFrom(svc::Json::parse(before));
        const std::string id = put(alder, "",
                                   {{"referringOrganizationId", alder},
                                    {"destinationOrganizationId", birch},
                                    {"patientName", "Brian Okello"}})
                                   .id;
        svc::CentralCollection narrower = known;
        narrower.parties = {"referringOrganizationId"};
        svc::CentralCollection wider = known;
        wider.parties.clear();
        // One the server does not know is not taken from an ordinary clinic either.
        svc::CentralCollection unknown = wider;
        unknown.name = "network_cases";
        struct Case {
            svc::CentralCollection c;
            int status;
            const char* code;
        };
        for (const auto& [c, status, code] :
             {Case{narrower, 409, "COLLECTION_DECLARED"}, Case{wider, 409, "COLLECTION_DECLARED"},
              Case{unknown, 403, "COLLECTION_UNKNOWN"}}) {
            // A fresh client: it tells the server its declaration before its first use.
            auto rogue = client("computer-of-" + birch, creds[birch], birch);
            rogue->documents().declare(c);
            const Outcome o = outcomeOf([&] { rogue->documents().list(birch, c.name, {}); });
            QCOMPARE(o.status, status);
            QCOMPARE(o.code, std::string(code));
            QVERIFY2(o.message.find("Update Velmora Vuvove") != std::string::npos,
                     o.message.c_str());
            QCOMPARE(storedDeclaration(kReferrals), before);
        }
        QVERIFY(storedDeclaration("network_cases").empty());
        // Both of the referrals' figures collections, declared on first use, are known too.
        QVERIFY(!storedDeclaration("network_referral_moves").empty());
        QVERIFY(!storedDeclaration("network_referral_figures").empty());
        auto again = client("computer-of-" + birch, creds[birch], birch);
        again->documents().declare(known);
        std::optional<svc::CentralDocument> read;
        QCOMPARE(outcomeOf([&] { read = again->documents().get(birch, kReferrals, id); }).status,
                 200);
        QVERIFY(read);
        QCOMPARE(read->body.value("patientName", ""), std::string("Brian Okello"));
        QVERIFY(!referral(cedar, id));
        QCOMPARE(storedDeclaration(kReferrals), before);
    }

    // Without a signature: that an organisation exists, nothing of its name or sites, and
    // nothing of a computer it claims to be.
    void unsignedCallersLearnNothing() {
        as[alder]->putOrganization({{"id", alder},
                                    {"name", "Alder Clinic"},
                                    {"sites", {{{"id", "s1"}, {"name", "Main"}}}}});
        QCOMPARE(as[alder]->organization(alder)->value("name", ""), std::string("Alder Clinic"));
        QCOMPARE(as[birch]->organization(alder)->value("name", ""), std::string("Alder Clinic"));
        QVERIFY(!as[birch]->organization(alder)->contains("sites"));
        auto stranger = client("computer-of-" + alder, std::nullopt, alder);
        const auto seen = stranger->organization(alder);
        QVERIFY(seen);
        QCOMPARE(*seen, svc::Json({{"id", alder}}));
        QVERIFY(!stranger->device(alder));
        QCOMPARE(as[alder]->device(alder)->id, creds[alder].deviceId);
    }

    // The operator's tools: the computers listed with their ids, an unknown id said so, and the
    // server's own sentences kept in its replies.
    void theOperatorsToolsSayWhatTheyDid() {
        const Ran listed = run({"--list-computers", QString::fromStdString(birch)});
        QCOMPARE(listed.exitCode, 0);
        QVERIFY2(listed.out.find(creds[birch].deviceId) != std::string::npos, listed.out.c_str());
        QVERIFY(listed.out.find(creds[alder].deviceId) == std::string::npos);
        QVERIFY(run({"--list-computers"}).out.find(creds[alder].deviceId) != std::string::npos);
        // A platform organisation the database does not know is refused at start.
        const Ran noPlatform = run({"--platform", "org-nowhere", "--list-computers"});
        QCOMPARE(noPlatform.exitCode, 1);
        QVERIFY2(noPlatform.err.find("velmora-central: no organisation has the id org-nowhere") !=
                     std::string::npos,
                 noPlatform.err.c_str());
        const Ran unknown = run({"--revoke", "no-such-computer"});
        QCOMPARE(unknown.exitCode, 1);
        QVERIFY2(unknown.err.find("No computer has the id no-such-computer") != std::string::npos,
                 unknown.err.c_str());
        const Outcome missing =
            outcomeOf([&] { as[alder]->call("no_such_operation", svc::Json::object()); });
        QCOMPARE(missing.status, 404);
        QCOMPARE(missing.message, std::string("The central server has no operation "
                                              "no_such_operation."));
        const Ran revoked = run({"--revoke", QString::fromStdString(creds[cedar].deviceId)});
        QCOMPARE(revoked.exitCode, 0);
        QCOMPARE(outcomeOf([&] { as[cedar]->bookings(cedar); }).status, 401);
        // Another seal key than the database's is refused at once, in the server's own name.
        QTemporaryDir other;
        const QString otherKey = other.filePath("seal.key");
        QFile f(otherKey);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(64, 'b'));
        f.close();
        QProcess p;
        p.start(QString::fromStdString(harness::CentralServer::program()),
                {"--database", QString::fromStdString(harness::testServerUrl()), "--schema",
                 QString::fromStdString(server->schema()), "--seal-key", otherKey,
                 "--list-computers"});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 1);
        const QByteArray said = p.readAllStandardError();
        QVERIFY2(said.startsWith("velmora-central: the seal key does not match"), said.constData());
    }

    // A hospital's sites and staff moved to another are written in one transaction of the
    // server's database: a write that fails on the way (an account whose e-mail is taken)
    // leaves both as they were, sites and accounts alike.
    void aMoveIsWrittenWholeOrNotAtAll() {
        svc::RemoteCentral& op = *as.at(platform);
        const std::string from = "org-elm-" + svc::crypto::randomHex(3),
                          to = "org-fir-" + svc::crypto::randomHex(3);
        op.putOrganization({{"id", from},
                            {"name", "Elm Clinic"},
                            {"sites", {{{"id", "site-elm"}, {"name", "Elm Ward"}}}}});
        op.putOrganization({{"id", to}, {"name", "Fir Hospital"}, {"sites", svc::Json::array()}});
        svc::CentralAccount nurse;
        nurse.id = svc::crypto::uuid();
        nurse.email = "nurse@" + from + ".example";
        nurse.fullName = "Elm Nurse";
        nurse.role = "NURSE";
        nurse.organizationId = from;
        nurse.passwordHash = svc::crypto::hashPassword("Correct-Horse-42");
        op.putAccount(nurse);
        const svc::Json fromBefore = *op.organization(from), toBefore = *op.organization(to);
        svc::Json fromAfter = fromBefore, toAfter = toBefore;
        toAfter["sites"] = fromBefore["sites"];
        fromAfter["sites"] = svc::Json::array();
        svc::CentralAccount moved = *op.account(nurse.id);
        moved.organizationId = to;
        svc::CentralAccount clash = moved;
        clash.id = svc::crypto::uuid();
        clash.passwordHash = nurse.passwordHash;

        QCOMPARE(outcomeOf([&] {
                     op.putTogether({toAfter, fromAfter}, {moved, clash});
                 }).status,
                 409);
        QCOMPARE(*op.organization(from), fromBefore);
        QCOMPARE(*op.organization(to), toBefore);
        QCOMPARE(op.account(nurse.id)->organizationId, from);

        op.putTogether({toAfter, fromAfter}, {moved});
        QCOMPARE((*op.organization(to))["sites"], fromBefore["sites"]);
        QCOMPARE((*op.organization(from))["sites"], svc::Json::array());
        QCOMPARE(op.account(nurse.id)->organizationId, to);
        // A move writes organisations the server has; it makes none, and another
        // organisation's computer writes none of it.
        QCOMPARE(outcomeOf([&] {
                     op.putTogether({{{"id", "org-nowhere"}, {"name", "Nowhere"}}}, {});
                 }).status,
                 404);
        QCOMPARE(outcomeOf([&] { as.at(alder)->putTogether({toAfter}, {}); }).status, 403);
    }

    // What a clinic wrote while its central server was down goes out by itself soon after the
    // server is back, without waiting for the five-minute pass.
    void afterAnOutageWhatWaitedGoesSoon() {
        signin::Service clinic({"VELMORA_CENTRAL_URL=" + QString::fromStdString(server->url()),
                                "VELMORA_CENTRAL_CA=" + QString::fromStdString(server->caPath()),
                                "VELMORA_ADMIN_EMAIL=admin@outage.example",
                                "VELMORA_CLINIC_NAME=Outage Clinic"});
        const signin::FirstAdmin admin = signin::startAsFirstAdmin(clinic);
        QVERIFY2(!admin.token.empty(), clinic.errors().constData());
        const std::string org = signin::organizationOf(clinic);
        QCOMPARE(clinic.call("POST", "/api/desktop/sync/run", std::nullopt, admin.token).status,
                 200);
        server->kill();
        const std::string patient =
            clinic
                .post("/api/patients", {{"firstName", "Waited"}, {"lastName", "Out"}}, admin.token)
                .text("id");
        QVERIFY(!patient.empty());
        // Long enough for the service to notice the server is gone.
        std::this_thread::sleep_for(std::chrono::seconds(25));
        QVERIFY2(server->restart(), server->error.c_str());
        svc::LocalCentral::Options o;
        o.installationId = "the-suite";
        svc::LocalCentral store(o, serverDb());
        QElapsedTimer t;
        t.start();
        while (!store.record(org, "patients", patient) && t.elapsed() < 60000)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        QVERIFY2(store.record(org, "patients", patient).has_value(),
                 "the record waited for the five-minute pass");
    }

    // A hospital's clinic on its central server, moved onto the database server from its first
    // computer; a second computer, with a central system of its own until then, joined to it
    // takes the clinic's central server with the join code. A person made on the first signs in
    // online on the second, which registers itself with the clinic's organisation.
    void aPersonMadeOnOneComputerSignsInOnTheOther() {
        const QStringList central = {"VELMORA_CENTRAL_URL=" + QString::fromStdString(server->url()),
                                     "VELMORA_CENTRAL_CA=" +
                                         QString::fromStdString(server->caPath())};
        const QStringList onSqlite = {"VELMORA_TEST_PG_URL=", "VELMORA_TEST_PG_URL_FILE="};
        signin::Service first(central + onSqlite +
                              QStringList{"VELMORA_ADMIN_EMAIL=admin@ward.example"});
        const signin::FirstAdmin admin = signin::startAsFirstAdmin(first);
        QVERIFY2(!admin.token.empty(), first.errors().constData());
        const auto nurse = signin::newStaff(first, admin.token, admin.siteId, "nurse@ward.example",
                                            "NURSE", "Night Nurse");
        QVERIFY(!nurse.token.empty());

        const QUrl url(QString::fromStdString(harness::testServerUrl()));
        const signin::Json address = {{"host", url.host().toStdString()},
                                      {"port", url.port()},
                                      {"database", url.path().mid(1).toStdString()},
                                      {"user", url.userName().toStdString()}};
        // The IT person's own command, with the application closed: it moves, then exits.
        first.stop();
        {
            QProcess cli;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            for (const auto& pair : central + onSqlite)
                env.insert(pair.section('=', 0, 0), pair.section('=', 1));
            env.insert("VELMORA_DATA_DIR", first.dataDir());
            cli.setProcessEnvironment(env);
            cli.start(VELMORA_SERVICE_BIN,
                      {"--move-to-server", "--host", url.host(), "--port",
                       QString::number(url.port()), "--database", url.path().mid(1), "--user",
                       url.userName(), "--schema",
                       QString::fromStdString("ward_" + svc::crypto::randomHex(4))});
            cli.write(QByteArray::fromStdString(
                signin::Json{{"wrapKey", std::string(64, 'a')}}.dump() + "\n"));
            cli.closeWriteChannel();
            const bool ended = cli.waitForFinished(120000);
            if (!ended)
                cli.kill();
            QVERIFY2(ended, "the move did not exit");
            QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());
        }
        QVERIFY(first.start());
        const signin::Json made = first.command({{"cmd", "makeJoinCode"}});
        QVERIFY2(made.value("ok", false), made.dump().c_str());

        harness::Service second;
        for (const auto& pair : onSqlite)
            second.extraEnv.insert(pair.section('=', 0, 0), pair.section('=', 1));
        QCOMPARE(second.start().value("ok", false), true);
        signin::Json join = address;
        join["code"] = made["result"].value("code", "");
        join["computerName"] = "Ward 3";
        const auto joined = second.command("joinServer", svc::Json::parse(join.dump()));
        QVERIFY2(joined.value("ok", false), joined.dump().c_str());
        second.token = joined["result"].value("token", "");
        QCOMPARE(joined["result"].value("centralUrl", ""), server->url());

        auto r = second.http("POST", "/api/desktop/auth/online-sign-in",
                             {{"email", "nurse@ward.example"}, {"password", "Own-pass-123"}});
        QVERIFY2(r.status == 200, r.body.c_str());
        if (r.json().value("step", "") == "CONFIRM_DEVICE")
            r = second.http("POST", "/api/desktop/device/register",
                            {{"pendingId", r.json().value("pendingId", "")},
                             {"deviceName", "Ward 3"},
                             {"confirmClinic", true}});
        QVERIFY2(r.status == 200 && !r.json().value("accessToken", "").empty(), r.body.c_str());
        QCOMPARE(signin::claimsOf(r.json().value("accessToken", "")).value("role", ""),
                 std::string("NURSE"));
        first.stop();
        QVERIFY(second.shutdown());
    }

    // The README's road for a fresh network: the server without --platform, the operator's
    // computer's first start makes its organisation, --list-computers shows its id, the server
    // again with --platform, one command makes the operator the super administrator, and
    // after a fresh online sign-in the platform console answers.
    void theFirstPlatformOperatorOpensTheConsole() {
        harness::CentralServer fresh;
        QVERIFY2(fresh.start(), fresh.error.c_str());
        signin::Service op({"VELMORA_CENTRAL_URL=" + QString::fromStdString(fresh.url()),
                            "VELMORA_CENTRAL_CA=" + QString::fromStdString(fresh.caPath()),
                            "VELMORA_TEST_PG_URL=", "VELMORA_TEST_PG_URL_FILE=",
                            "VELMORA_ADMIN_EMAIL=operator@platform.example"});
        const signin::FirstAdmin admin = signin::startAsFirstAdmin(op);
        QVERIFY2(!admin.token.empty(), op.errors().constData());
        QVERIFY(op.get("/api/platform/hospitals", admin.token).status != 200);
        const std::string org = signin::organizationOf(op);
        const auto tool = [&](QStringList extra) {
            QProcess p;
            p.start(
                QString::fromStdString(harness::CentralServer::program()),
                QStringList{
                    "--database", QString::fromStdString(harness::testServerUrl()), "--schema",
                    QString::fromStdString(fresh.schema()), "--seal-key",
                    QFileInfo(QString::fromStdString(fresh.caPath())).dir().filePath("seal.key")} +
                    extra);
            p.waitForFinished(60000);
            return Ran{p.exitCode(), p.readAllStandardOutput().toStdString(),
                       p.readAllStandardError().toStdString()};
        };
        const Ran listed = tool({"--list-computers"});
        QVERIFY2(listed.out.find("\t" + org + "\t") != std::string::npos, listed.out.c_str());
        fresh.setPlatform({org});
        QVERIFY2(fresh.restart(), fresh.error.c_str());
        const Ran made = tool({"--platform", QString::fromStdString(org), "--make-platform-admin",
                               "operator@platform.example"});
        QVERIFY2(made.exitCode == 0, made.err.c_str());
        QCOMPARE(tool({"--make-platform-admin", "operator@platform.example"}).exitCode, 1);
        const signin::Reply again =
            op.post("/api/desktop/auth/online-sign-in",
                    {{"email", "operator@platform.example"}, {"password", "Correct-Horse-42"}});
        QVERIFY2(again.status == 200, again.body.dump().c_str());
        const std::string token = again.text("accessToken");
        QCOMPARE(signin::claimsOf(token).value("role", ""), std::string("PLATFORM_SUPER_ADMIN"));
        const signin::Reply console = op.get("/api/platform/hospitals", token);
        QVERIFY2(console.status == 200, console.body.dump().c_str());
        op.stop();
    }

    void cleanupTestCase() {
        as.clear();
        server.reset();
    }
};

QTEST_GUILESS_MAIN(TestCentralParties)
#include "test_central_parties.moc"
