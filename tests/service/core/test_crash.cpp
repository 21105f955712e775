// Killing the service in the middle of a burst of writes loses none that it answered.
#include "service_harness.h"

#include <QDir>
#include <QtTest>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

using harness::Json;

// Four threads post notes to a running service and record the id of each one answered with 201.
// Once 300 are recorded the process is killed, the threads are joined, and the clinic database is
// opened directly to look for those ids. A second service then starts on the same folder and must
// count at least as many notes.
class TestCrash : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void killDuringWritesKeepsEveryAnsweredWrite() {
        QTemporaryDir data;
        // Kept in a variable because the second service on this folder is given the same key.
        std::string key = harness::randomWrapKey();
        harness::Service s(data.path(), key);
        QCOMPARE(s.start().value("ok", false), true);

        std::mutex mutex;
        std::set<std::string> answered;
        std::atomic<bool> stop{false};
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t)
            writers.emplace_back([&, t] {
                httplib::Client c("127.0.0.1", s.port);
                for (int i = 0; i < 5000 && !stop; ++i) {
                    // Thread 2 at i = 7 sends the title "burst 2-7" and the amount 7.25, so no two
                    // notes share a title.
                    Json body = {{"title", "burst " + std::to_string(t) + "-" + std::to_string(i)},
                                 {"amount", i + 0.25}};
                    auto r = c.Post("/api/test/notes", {{"x-desktop-token", s.token}}, body.dump(),
                                    "application/json");
                    if (!r)
                        break; // the service is gone
                    // Only a 201 counts as a promise; a write cut off before its answer may or may
                    // not be stored.
                    if (r->status == 201) {
                        std::lock_guard<std::mutex> lock(mutex);
                        answered.insert(Json::parse(r->body).value("id", ""));
                    }
                }
            });
        auto count = [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return answered.size();
        };
        // The kill has to land mid-burst: 300 is far below the 20000 posts the four loops could
        // make.
        QTRY_VERIFY_WITH_TIMEOUT(count() >= 300, 60000);
        s.process.kill(); // SIGKILL: no chance to finish anything
        QVERIFY(s.process.waitForFinished(10000));
        stop = true;
        for (auto& w : writers)
            w.join();
        // With the writers joined, nothing else touches the set, so this copy needs no lock.
        const std::set<std::string> done = answered;

        QDir clinics(data.path() + "/clinics");
        QString folder =
            clinics.filePath(clinics.entryList(QDir::Dirs | QDir::NoDotAndDotDot).first());
        {
            auto db = harness::openClinicDb(folder);
            // The file's own check; a server keeps its durability itself.
            if (db->engine() == svc::Engine::Sqlite)
                QVERIFY(db->integrityOk());
            std::set<std::string> stored;
            db->read([&](svc::Conn& c) {
                c.each("SELECT id, body FROM records WHERE collection = 'testNotes'", {},
                       [&](const svc::Row& r) {
                           stored.insert(r.text(0));
                           QVERIFY(Json::accept(r.text(1))); // every document is whole
                       });
            });
            for (const auto& id : done)
                QVERIFY2(stored.count(id), id.c_str());
            // Stored may exceed answered, since a note can be saved just before the kill stops its
            // reply.
            QVERIFY(stored.size() >= done.size());
        }
        // and the service opens it again
        harness::Service again(data.path(), key);
        QCOMPARE(again.start().value("ok", false), true);
        auto list = again.http("GET", "/api/test/notes?limit=1");
        // The page is limited to one note, so the comparison uses the total and not the list's
        // length.
        QVERIFY(list.json().value("total", std::size_t(0)) >= done.size());
        QVERIFY(again.shutdown());
    }
};

QTEST_GUILESS_MAIN(TestCrash)
#include "test_crash.moc"
