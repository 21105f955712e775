// A clinic on a PostgreSQL server that goes away: requests answer 503 with a sentence and
// write nothing, and the service reconnects by itself once the server is back. The suite runs
// its own cluster (it stops it), so it runs only in the _pg variant.
#include "service_harness.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using harness::Json;

class TestLostServer : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString clusterDir;
    std::unique_ptr<harness::Service> service;

    bool cluster(const QString& cmd) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QStringLiteral(VELMORA_SOURCE_DIR "/tests/support/pg_cluster"), {cmd, clusterDir});
        return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit &&
               p.exitCode() == 0;
    }

    std::vector<std::string> titles() {
        auto r = service->http("GET", "/api/test/notes");
        std::vector<std::string> out;
        for (const auto& n : r.json().value("data", Json::array()))
            out.push_back(n.value("title", ""));
        return out;
    }

    static void expectUnreachable(const harness::HttpReply& r) {
        QCOMPARE(r.status, 503);
        QCOMPARE(r.json().value("code", ""), std::string("DATABASE_UNREACHABLE"));
        QCOMPARE(r.json().value("message", ""),
                 std::string("The clinic's database server cannot be reached."));
    }

private Q_SLOTS:
    void initTestCase() {
        if (!harness::onServer())
            QSKIP("A lost database server is a PostgreSQL clinic's case (the _pg run).");
        clusterDir = dir.filePath("cluster");
        QVERIFY(cluster("start"));
        qputenv("VELMORA_TEST_PG_URL_FILE", (clusterDir + "/url").toLocal8Bit());
        service = std::make_unique<harness::Service>();
        QVERIFY(service->start().value("ok", false));
    }

    void cleanupTestCase() {
        if (service)
            service->shutdown();
        service.reset();
        if (!clusterDir.isEmpty())
            cluster("stop");
    }

    void aStoppedServerAnswers503AndTheServiceComesBack() {
        QCOMPARE(service->http("POST", "/api/test/notes", {{"title", "before"}}).status, 201);
        QVERIFY(cluster("halt"));
        expectUnreachable(service->http("POST", "/api/test/notes", {{"title", "while away"}}));
        expectUnreachable(service->http("GET", "/api/test/notes"));
        QVERIFY(cluster("resume"));
        // Nothing of the refused write is there, and the next requests work again.
        QCOMPARE(titles(), std::vector<std::string>{"before"});
        QCOMPARE(service->http("POST", "/api/test/notes", {{"title", "after"}}).status, 201);
        QCOMPARE(titles(), (std::vector<std::string>{"after", "before"}));
    }

    void connectionsEndedByTheServerAreReplaced() {
        // The server ends every connection of the service (an administrator, a restart).
        {
            svc::Db admin(svc::Db::Server{harness::testServerUrl(), "public"},
                          svc::Db::Options{.poolSize = 1});
            admin.write([](svc::Tx& tx) {
                tx.query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                         "datname = current_database() AND pid <> pg_backend_pid() AND "
                         "backend_type = 'client backend'");
            });
        }
        // A request finds its connection gone before it wrote anything: a new one serves it.
        QCOMPARE(titles(), (std::vector<std::string>{"after", "before"}));
        QCOMPARE(service->http("POST", "/api/test/notes", {{"title", "again"}}).status, 201);
        QCOMPARE(titles().size(), std::size_t(3));
    }
};

QTEST_GUILESS_MAIN(TestLostServer)
#include "test_lost_server.moc"
