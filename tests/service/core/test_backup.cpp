// Backups of the real service: encrypted files, checks, restores, the schedule.
#include "service_harness.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using harness::Json;

namespace {

// Longer than the ten-character minimum, and the text that the schedule test looks for in the
// service's output and database.
const std::string kPass = "correct horse battery";

std::string addNote(harness::Service& s, const std::string& title) {
    auto r = s.http("POST", "/api/test/notes", {{"title", title}});
    return r.json().value("id", "");
}

int noteCount(harness::Service& s) {
    // A reply without a total gives -1, so a failed request can't pass for an empty list.
    return s.http("GET", "/api/test/notes").json().value("total", -1);
}

// Sorted by name, so the newest file is last as long as names sort by time; the schedule test
// relies on this when it calls last().
QStringList backupFiles(const QString& folder) {
    return QDir(folder).entryList({"velmora-backup-*.vlbk"}, QDir::Files, QDir::Name);
}

} // namespace

// The tests start their own service, drive backups through commands and use the notes API to see
// whether records changed. Where a restart matters, a second service is given the first one's data
// folder and wrap key, after the first has shut down.
class TestBackup : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void backupCheckAndRestoreRoundTrip() {
        harness::Service s;
        QCOMPARE(s.start().value("ok", false), true);
        std::string kept = addNote(s, "before the backup");
        addNote(s, "also before");
        auto file = s.http("POST", "/api/test/files?name=scan.pdf", nullptr);
        QTemporaryDir out;
        const std::string path = (out.path() + "/velmora-backup-2025-03-07.vlbk").toStdString();

        Json made = s.command("backup", {{"path", path}, {"passphrase", kPass}});
        QCOMPARE(made.value("ok", false), true);
        // The size reported must be the size on disk. The 0ll default makes the value read as a
        // 64-bit number.
        QCOMPARE(made["result"].value("bytes", 0ll),
                 QFileInfo(QString::fromStdString(path)).size());
        QFile raw(QString::fromStdString(path));
        QVERIFY(raw.open(QIODevice::ReadOnly));
        QVERIFY(!raw.readAll().contains("before the backup")); // encrypted

        Json checked = s.command("verifyBackup", {{"path", path}, {"passphrase", kPass}});
        QCOMPARE(checked.value("ok", false), true);
        QVERIFY(checked["result"].value("documents", 0) >= 2); // other modules seed records too
        QVERIFY(!checked["result"].value("createdAt", "").empty());

        // Written after the backup, so the restore has to remove it: the count goes from 3 to 2,
        // the earlier note is still found by its id and this one gives 404.
        std::string later = addNote(s, "after the backup");
        QCOMPARE(noteCount(s), 3);
        Json restored = s.command("restore", {{"path", path}, {"passphrase", kPass}});
        QCOMPARE(restored.value("ok", false), true);
        QCOMPARE(noteCount(s), 2);
        QCOMPARE(s.http("GET", "/api/test/notes/" + kept).status, 200);
        QCOMPARE(s.http("GET", "/api/test/notes/" + later).status, 404);
        // the records from before the restore are kept aside: a file beside the clinic's, or
        // on a server a schema named after the clinic's
        QDir clinics(s.dataDir + "/clinics");
        // Gathers what was set aside under either kind of storage, so a single count at the end
        // covers both.
        QStringList aside;
        for (const auto& c : clinics.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString folder = clinics.filePath(c);
            aside += QDir(folder).entryList({"clinic.before-restore-*.db"});
            // For a server clinic, the first line of this file names the clinic's schema, from
            // which the name of the set-aside schema is built.
            QFile mark(folder + "/clinic.pg-test");
            if (harness::onServer() && mark.open(QIODevice::ReadOnly)) {
                const std::string schema = mark.readLine().trimmed().toStdString();
                svc::Db server(svc::Db::Server{harness::testServerUrl(), "public"},
                               svc::Db::Options{.poolSize = 1});
                // Inside this block, kept is the list of schemas and hides the note id of the same
                // name above.
                const auto kept = server.read([&](svc::Conn& c) {
                    // starts_with compares the prefix literally; under LIKE each underscore in it
                    // would match any character.
                    return c.query("SELECT nspname FROM pg_namespace WHERE starts_with(nspname, "
                                   "?)",
                                   {schema + "_before_"});
                });
                for (const auto& row : kept)
                    aside += QString::fromStdString(row.text(0));
                // the aside schema holds the three notes
                const auto notes = server.read([&](svc::Conn& c) {
                    // A schema name can't be bound as a parameter, so it is joined into the
                    // statement as a quoted identifier. The count is 3 because the copy holds the
                    // records as they were just before the restore, the later note included.
                    return c.one("SELECT count(*) FROM \"" + kept.at(0).text(0) +
                                 "\".records WHERE collection = 'testNotes'");
                });
                QCOMPARE(notes->integer(0), 3);
            }
        }
        // One restore leaves exactly one set-aside copy.
        QCOMPARE(aside.size(), 1);
        QVERIFY(s.shutdown());
        Q_UNUSED(file);
    }

    void wrongPassphraseAndBadFilesChangeNothing_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("code");
        QTest::newRow("wrong passphrase") << "wrong"
                                          << "BACKUP_PASSPHRASE";
        QTest::newRow("cut short") << "truncated"
                                   << "BACKUP_DAMAGED";
        QTest::newRow("flipped byte") << "flipped"
                                      << "BACKUP_DAMAGED";
        QTest::newRow("not a backup") << "other"
                                      << "BACKUP_FORMAT";
        QTest::newRow("missing file") << "missing"
                                      << "BACKUP_NOT_FOUND";
    }
    // Takes a good backup, spoils the file, the path or the passphrase according to the row, and
    // expects both commands to refuse with the same code and leave the records alone.
    void wrongPassphraseAndBadFilesChangeNothing() {
        QFETCH(QString, kind);
        QFETCH(QString, code);
        harness::Service s;
        QCOMPARE(s.start().value("ok", false), true);
        addNote(s, "one");
        QTemporaryDir out;
        QString path = out.path() + "/b.vlbk";
        QCOMPARE(s.command("backup", {{"path", path.toStdString()}, {"passphrase", kPass}})
                     .value("ok", false),
                 true);
        // Added after the backup to tell the outcomes apart: a restore that went through would
        // leave one note, an untouched clinic has two.
        addNote(s, "two");
        std::string pass = kPass;
        QFile f(path);
        if (kind == "wrong")
            pass = "not the passphrase";
        if (kind == "truncated") {
            f.open(QIODevice::ReadWrite);
            // Only the end is lost, so the file still begins like a backup and must be reported as
            // damaged, not as some other format.
            f.resize(f.size() - 100);
            f.close();
        }
        if (kind == "flipped") {
            f.open(QIODevice::ReadWrite);
            QByteArray all = f.readAll();
            // Flips a single bit and keeps the length, so only a check of the contents can notice
            // it.
            all[all.size() - 200] = static_cast<char>(all[all.size() - 200] ^ 0x01);
            // readAll() left the position at the end; without going back, the write would append a
            // second copy and leave the first undamaged.
            f.seek(0);
            f.write(all);
            f.close();
        }
        if (kind == "other") {
            // WriteOnly empties the file first, so nothing of the backup remains behind the new
            // text.
            f.open(QIODevice::WriteOnly);
            f.write("SQLite format 3\0 something else entirely");
            f.close();
        }
        if (kind == "missing")
            path += ".nope";
        for (const char* cmd : {"verifyBackup", "restore"}) {
            Json r = s.command(cmd, {{"path", path.toStdString()}, {"passphrase", pass}});
            // The default is true, so a reply with no "ok" at all fails the check.
            QCOMPARE(r.value("ok", true), false);
            QCOMPARE(QString::fromStdString(r.value("code", "")), code);
            QVERIFY(r.value("error", "").back() == '.');
        }
        QCOMPARE(noteCount(s), 2);
        QVERIFY(s.shutdown());
    }

    void shortPassphraseIsRefused() {
        harness::Service s;
        QCOMPARE(s.start().value("ok", false), true);
        QTemporaryDir out;
        // Nine characters, one short of the minimum.
        Json r = s.command("backup", {{"path", (out.path() + "/x.vlbk").toStdString()},
                                      {"passphrase", "123456789"}});
        QCOMPARE(r.value("code", ""), std::string("BAD_PASSPHRASE"));
        QCOMPARE(r.value("error", ""), std::string("Use a passphrase of at least 10 characters."));
        // The refusal has to come before any file is created.
        QVERIFY(!QFile::exists(out.path() + "/x.vlbk"));
        QVERIFY(s.shutdown());
    }

    // A new computer has a new wrap key: the backup alone brings everything back, stored
    // files included.
    void restoreOnAnotherComputer() {
        // Declared outside the inner block because the backup must outlive the service that made
        // it.
        QTemporaryDir out;
        const std::string path = (out.path() + "/b.vlbk").toStdString();
        std::string fileId;
        {
            harness::Service s;
            QCOMPARE(s.start().value("ok", false), true);
            addNote(s, "moved along");
            // The upload is plain bytes, not JSON, so it goes through a client of its own, which
            // has to send the desktop token itself.
            httplib::Client c("127.0.0.1", s.port);
            auto up = c.Post("/api/test/files?name=scan.txt", {{"x-desktop-token", s.token}},
                             "stored file bytes", "text/plain");
            // The result is empty when no reply came, so it is tested before its status is read.
            QVERIFY(up && up->status == 201);
            fileId = Json::parse(up->body).value("id", "");
            QCOMPARE(
                s.command("backup", {{"path", path}, {"passphrase", kPass}}).value("ok", false),
                true);
            QVERIFY(s.shutdown());
        }
        harness::Service fresh;
        QCOMPARE(fresh.start().value("ok", false), true);
        QCOMPARE(
            fresh.command("restore", {{"path", path}, {"passphrase", kPass}}).value("ok", false),
            true);
        QCOMPARE(noteCount(fresh), 1);
        httplib::Client c("127.0.0.1", fresh.port);
        // The file is asked for by the id it had on the first computer, so ids have to survive the
        // move along with the bytes.
        auto got = c.Get("/api/test/files/" + fileId, {{"x-desktop-token", fresh.token}});
        QVERIFY(got);
        QCOMPARE(got->status, 200);
        QCOMPARE(got->body, std::string("stored file bytes"));
        QVERIFY(fresh.shutdown());
        // and it stays so after a restart
        harness::Service again(fresh.dataDir, fresh.wrapKey);
        // Opened on the same folder with the same key, so the note can only come from what the
        // restore left on disk.
        QCOMPARE(again.start().value("ok", false), true);
        QCOMPARE(noteCount(again), 1);
        QVERIFY(again.shutdown());
    }

    void scheduleKeepsTheNewestFilesAndSurvivesRestart() {
        QTemporaryDir data, folder;
        // Both services in this test get this key and the same data folder; the second has to use
        // the schedule that the first one saved.
        std::string key = harness::randomWrapKey();
        {
            harness::Service s(data.path(), key);
            QCOMPARE(s.start().value("ok", false), true);
            Json off = s.command("backupStatus")["result"];
            QCOMPARE(off.value("configured", true), false);
            // With no schedule there is no folder or passphrase to use, so the command answers
            // with a code of its own.
            QCOMPARE(s.command("backupNow").value("code", ""),
                     std::string("BACKUP_NOT_CONFIGURED"));
            Json on = s.command("setBackupSchedule", {{"folder", folder.path().toStdString()},
                                                      {"passphrase", kPass},
                                                      {"intervalHours", 24},
                                                      {"keep", 2}});
            QCOMPARE(on.value("ok", false), true);
            QCOMPARE(on["result"].value("configured", false), true);
            QCOMPARE(on["result"].value("folder", ""), folder.path().toStdString());
            QCOMPARE(on["result"].value("intervalHours", 0), 24);
            QCOMPARE(on["result"].value("keep", 0), 2);
            // A schedule just set has no success yet, and that alone must not make it overdue.
            QVERIFY(!on["result"].contains("lastSuccessAt"));
            QCOMPARE(on["result"].value("overdue", true), false);
            // Three runs with keep at 2 must leave two files, the oldest being deleted. The runs
            // follow each other closely, so their names must differ too: under one shared name
            // only a single file would remain.
            for (int i = 0; i < 3; ++i) {
                Json now = s.command("backupNow")["result"];
                QVERIFY(now.contains("lastSuccessAt"));
                // A failed run still answers ok, so the absence of lastError is what shows
                // success.
                QVERIFY(!now.contains("lastError"));
            }
            QCOMPARE(backupFiles(folder.path()).size(), 2);
            QVERIFY(!s.stdoutBytes.contains(QByteArray::fromStdString(kPass)));
            QVERIFY(!s.stderrBytes.contains(QByteArray::fromStdString(kPass)));
            QVERIFY(s.shutdown());
        }
        // the passphrase is kept sealed
        QFile db(data.path() + "/service.db");
        db.open(QIODevice::ReadOnly);
        QVERIFY(!db.readAll().contains(QByteArray::fromStdString(kPass)));
        harness::Service s(data.path(), key);
        QCOMPARE(s.start().value("ok", false), true);
        Json st = s.command("backupStatus")["result"];
        QCOMPARE(st.value("configured", false), true);
        QVERIFY(st.contains("lastSuccessAt"));
        // The passphrase isn't sent again after the restart, so the service has to recover it from
        // its own storage.
        QCOMPARE(s.command("backupNow")["result"].contains("lastError"), false);
        // a scheduled file opens with the schedule's passphrase
        QString newest = folder.path() + "/" + backupFiles(folder.path()).last();
        QCOMPARE(s.command("verifyBackup", {{"path", newest.toStdString()}, {"passphrase", kPass}})
                     .value("ok", false),
                 true);
        Json stopped = s.command("stopBackupSchedule");
        QCOMPARE(stopped["result"].value("configured", true), false);
        QVERIFY(s.shutdown());
    }

    void failedScheduledBackupIsReported() {
        harness::Service s;
        QTemporaryDir folder;
        QCOMPARE(s.start().value("ok", false), true);
        QCOMPARE(s.command("setBackupSchedule",
                           {{"folder", folder.path().toStdString()}, {"passphrase", kPass}})
                     .value("ok", false),
                 true);
        // The path is copied before the folder is removed, because the error has to name it.
        QString gone = folder.path();
        folder.remove();
        Json st = s.command("backupNow");
        // The command succeeds although the backup didn't: callers learn of the failure from
        // lastError, not from ok.
        QCOMPARE(st.value("ok", false), true);
        QVERIFY(st["result"].value("lastError", "").find(gone.toStdString()) != std::string::npos);
        QVERIFY(s.shutdown());
    }

    void setScheduleRefusesBadInput_data() {
        QTest::addColumn<QByteArray>("fields");
        QTest::addColumn<QString>("code");
        // A folder left out is a bad request, while one that doesn't exist has its own code. The
        // passphrase here has exactly ten characters, the shortest allowed, so the folder alone is
        // at fault.
        QTest::newRow("no folder") << QByteArray(R"({"passphrase":"0123456789"})") << "BAD_REQUEST";
        QTest::newRow("missing folder")
            << QByteArray(R"({"folder":"/no/such/folder","passphrase":"0123456789"})")
            << "BAD_FOLDER";
        QTest::newRow("short passphrase")
            << QByteArray(R"({"folder":"/tmp","passphrase":"short"})") << "BAD_PASSPHRASE";
        // Characters count, not bytes: five characters in ten bytes.
        QTest::newRow("short passphrase in two-byte letters")
            << QByteArray(R"({"folder":"/tmp","passphrase":"ééééé"})") << "BAD_PASSPHRASE";
        QTest::newRow("keep zero")
            << QByteArray(R"({"folder":"/tmp","passphrase":"0123456789","keep":0})")
            << "BAD_REQUEST";
        QTest::newRow("interval")
            << QByteArray(R"({"folder":"/tmp","passphrase":"0123456789","intervalHours":0})")
            << "BAD_REQUEST";
    }
    void setScheduleRefusesBadInput() {
        QFETCH(QByteArray, fields);
        QFETCH(QString, code);
        harness::Service s;
        QCOMPARE(s.start().value("ok", false), true);
        // The fields are kept as JSON text so that a row can leave a key out altogether.
        Json r = s.command("setBackupSchedule", Json::parse(fields.toStdString()));
        QCOMPARE(QString::fromStdString(r.value("code", "")), code);
        // A refused request must not leave a schedule behind, not even a partial one.
        QCOMPARE(s.command("backupStatus")["result"].value("configured", true), false);
        QVERIFY(s.shutdown());
    }

    void interruptedRestoreIsUndoneAtStart() {
        if (harness::onServer())
            QSKIP("A server clinic's restore is one transaction of the server: there is no "
                  "half-done restore to undo.");
        QTemporaryDir data;
        std::string key = harness::randomWrapKey();
        QString folder;
        {
            harness::Service s(data.path(), key);
            QCOMPARE(s.start().value("ok", false), true);
            addNote(s, "the real records");
            // The service is stopped before its files are touched, so the rename below doesn't
            // happen under an open database.
            QVERIFY(s.shutdown());
            QDir clinics(data.path() + "/clinics");
            // The folder's name isn't known here; a new service has made one clinic, so the first
            // entry is taken.
            folder = clinics.filePath(clinics.entryList(QDir::Dirs | QDir::NoDotAndDotDot).first());
        }
        // As a restore leaves things when cut off between its two renames.
        QVERIFY(QFile::rename(folder + "/clinic.db", folder + "/clinic.before-restore-x.db"));
        QFile marker(folder + "/restore.pending");
        marker.open(QIODevice::WriteOnly);
        // Names the set-aside file relative to the clinic's folder, which tells the next start
        // what to put back.
        marker.write(R"({"aside":"clinic.before-restore-x.db"})");
        marker.close();
        harness::Service s(data.path(), key);
        QCOMPARE(s.start().value("ok", false), true);
        // The undo is announced once, with a message, rather than done silently.
        QCOMPARE(s.events("recovered").size(), std::size_t(1));
        QVERIFY(!s.events("recovered")[0].value("message", "").empty());
        // A count of 1 shows that the set-aside file was put back; a new, empty database in its
        // place would give 0.
        QCOMPARE(noteCount(s), 1);
        // A marker left behind would still say that a restore is pending at the next start.
        QVERIFY(!QFile::exists(folder + "/restore.pending"));
        QVERIFY(s.shutdown());
    }
};

// Runs on a core application without a GUI, so the tests need no display.
QTEST_GUILESS_MAIN(TestBackup)
#include "test_backup.moc"
