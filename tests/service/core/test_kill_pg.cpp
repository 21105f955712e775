// A clinic on a PostgreSQL server under a burst of writes, with the server or the local service
// killed outright (SIGKILL) in the middle, round after round: every write the service answered
// is stored, and the service serves again once the server is back. The suite runs its own
// cluster (it kills it), so it runs only in the _pg variant.
#include "service_harness.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

using harness::Json;

namespace {
constexpr int kRounds = 50;
constexpr int kWriters = 4;
} // namespace

class TestKillPg : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString clusterDir;
    std::string wrapKey = harness::randomWrapKey();
    std::unique_ptr<harness::Service> service;
    std::unique_ptr<svc::Db> clinicDb; // the clinic's schema, read by the suite itself

    bool cluster(const QString& cmd) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QStringLiteral(VELMORA_SOURCE_DIR "/tests/support/pg_cluster"), {cmd, clusterDir});
        return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit &&
               p.exitCode() == 0;
    }

    bool startService() {
        service = std::make_unique<harness::Service>(dir.filePath("data"), wrapKey);
        return service->start().value("ok", false);
    }

    // The notes stored in the clinic's schema, read past the service.
    std::set<std::string> stored() {
        std::set<std::string> ids;
        clinicDb->read([&](svc::Conn& c) {
            c.each("SELECT id FROM records WHERE collection = 'testNotes'", {},
                   [&](const svc::Row& r) { ids.insert(r.text(0)); });
        });
        return ids;
    }

private Q_SLOTS:
    void initTestCase() {
        if (!harness::onServer())
            QSKIP("A killed database server is a PostgreSQL clinic's case (the _pg run).");
        clusterDir = dir.filePath("cluster");
        QVERIFY(cluster("start"));
        qputenv("VELMORA_TEST_PG_URL_FILE", (clusterDir + "/url").toLocal8Bit());
        QVERIFY(QDir().mkpath(dir.filePath("data")));
        QVERIFY(startService());
        QCOMPARE(service->http("POST", "/api/test/notes", {{"title", "first"}}).status, 201);
        QDir clinics(dir.filePath("data/clinics"));
        const QStringList made = clinics.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(made.size(), 1);
        clinicDb = harness::openClinicDb(clinics.filePath(made.first()));
        QCOMPARE(clinicDb->engine(), svc::Engine::Postgres);
    }

    void cleanupTestCase() {
        clinicDb.reset();
        if (service)
            service->shutdown();
        service.reset();
        if (!clusterDir.isEmpty())
            cluster("stop");
    }

    // Even rounds kill the server, odd rounds the service; writers keep writing through it.
    void killedMidWriteLosesNoAnsweredWrite() {
        std::mutex mutex;
        std::set<std::string> answered;
        int serverKills = 0, serviceKills = 0;
        for (int round = 0; round < kRounds; ++round) {
            std::atomic<bool> stop{false};
            std::atomic<int> acked{0}, ackedSinceKill{0};
            std::atomic<bool> killed{false};
            const int port = service->port;
            const std::string token = service->token;
            std::vector<std::thread> writers;
            for (int t = 0; t < kWriters; ++t)
                writers.emplace_back([&, t] {
                    httplib::Client c("127.0.0.1", port);
                    c.set_connection_timeout(2, 0);
                    c.set_read_timeout(20, 0);
                    for (int i = 0; !stop; ++i) {
                        std::string title = "r"; // built in steps: GCC 12 misreads "" + s
                        title += std::to_string(round);
                        title += '-';
                        title += std::to_string(t);
                        title += '-';
                        title += std::to_string(i);
                        const Json body = {{"title", title}};
                        auto r = c.Post("/api/test/notes", {{"x-desktop-token", token}},
                                        body.dump(), "application/json");
                        if (r && r->status == 201) {
                            std::lock_guard<std::mutex> lock(mutex);
                            answered.insert(Json::parse(r->body).value("id", ""));
                            ++acked;
                            if (killed)
                                ++ackedSinceKill;
                        } else {
                            // The server is away (503) or the service is gone: try again soon.
                            std::this_thread::sleep_for(std::chrono::milliseconds(10));
                        }
                    }
                });
            QTRY_VERIFY_WITH_TIMEOUT(acked >= 20, 20000);
            if (round % 2 == 0) {
                QVERIFY(cluster("crash"));
                killed = true;
                ++serverKills;
                // While it is away the writes are refused; none of them is answered as done.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                QVERIFY(cluster("resume"));
                // The same service serves again, by itself.
                QTRY_VERIFY_WITH_TIMEOUT(ackedSinceKill >= 5, 20000);
                stop = true;
                for (auto& w : writers)
                    w.join();
            } else {
                service->process.kill(); // SIGKILL: no chance to finish anything
                QVERIFY(service->process.waitForFinished(10000));
                ++serviceKills;
                stop = true;
                for (auto& w : writers)
                    w.join();
                QVERIFY(startService());
            }
            // Every answered write is in the clinic's schema.
            std::set<std::string> done;
            {
                std::lock_guard<std::mutex> lock(mutex);
                done = answered;
            }
            const std::set<std::string> have = stored();
            for (const auto& id : done)
                QVERIFY2(have.count(id), ("round " + std::to_string(round) + ": " + id).c_str());
        }
        QCOMPARE(serverKills + serviceKills, kRounds);
        // The service's own count agrees with what it answered, and it still writes.
        const auto list = service->http("GET", "/api/test/notes?limit=1");
        QCOMPARE(list.status, 200);
        QVERIFY(list.json().value("total", std::size_t(0)) >= answered.size());
        QCOMPARE(service->http("POST", "/api/test/notes", {{"title", "last"}}).status, 201);
    }
};

QTEST_GUILESS_MAIN(TestKillPg)
#include "test_kill_pg.moc"
