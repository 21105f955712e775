// The command protocol of the real service program: start, events, replies, clinics,
// remembered people, updates, shutdown.
#include "service_harness.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QtTest>

using harness::Json;

namespace {

// Digest of the paths and contents of the files below dir, so a file added, removed, renamed or
// altered changes it. Empty folders and timestamps do not count. Paths go in as the iterator gives
// them, starting with dir, so only digests of the same folder can be compared.
QByteArray folderDigest(const QString& dir) {
    QCryptographicHash h(QCryptographicHash::Sha256);
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    QStringList files;
    while (it.hasNext())
        files << it.next();
    // The iterator promises no order, so without sorting an unchanged folder could give two
    // different digests.
    files.sort();
    for (const auto& f : files) {
        QFile file(f);
        file.open(QIODevice::ReadOnly);
        h.addData(f.toUtf8());
        h.addData(file.readAll());
    }
    return h.result();
}

// The step names of the progress events, in the order the harness lists them. An event without a
// step gives an empty string, which then fails the comparison with the expected list instead of
// being passed over.
std::vector<std::string> steps(const harness::Service& s) {
    std::vector<std::string> out;
    for (const auto& e : s.events("progress"))
        out.push_back(e.value("step", ""));
    return out;
}

} // namespace

class TestProtocol : public QObject {
    Q_OBJECT

    // Creates the first clinic before the central system is told about others.
    static void firstStart(const QString& dir, const std::string& key) {
        // A failed check in here returns from this helper only. The failure is recorded, but the
        // calling test runs on.
        harness::Service s(dir, key);
        QCOMPARE(s.start().value("ok", false), true);
        QVERIFY(s.shutdown());
    }

private Q_SLOTS:
    void startOnNewFolderAnnouncesReadyBeforeReply() {
        harness::Service s;
        Json r = s.start();
        QCOMPARE(r.value("ok", false), true);
        QVERIFY(r["result"].is_object());
        // The whole list is compared, so an extra, missing or reordered step fails.
        // "creating-database" belongs to a new folder; the next test shows it gone on the second
        // start.
        QCOMPARE(steps(s),
                 (std::vector<std::string>{"secrets", "database", "creating-database", "backend"}));
        // ready comes before the reply to start
        std::size_t readyAt = 0, replyAt = 0;
        // Positions are stored plus one so that 0 can mean "not seen". With ready at index 4 and
        // the reply at index 5 the values are 5 and 6, and the check below holds; if either is
        // missing it fails.
        for (std::size_t i = 0; i < s.lines.size(); ++i) {
            if (s.lines[i].value("event", "") == "ready")
                readyAt = i + 1;
            // contains comes first because operator[] on a JSON object that is not const would add
            // a null "id" to lines without one. The reply to start is known by id 1.
            if (s.lines[i].contains("id") && s.lines[i]["id"] == 1)
                replyAt = i + 1;
        }
        QVERIFY(readyAt > 0 && readyAt < replyAt);
        QVERIFY(s.port > 0);
        // Each base64url character carries 6 bits: 22 give 132, while 21 would give only 126.
        QVERIFY(s.token.size() >= 22); // at least 128 bits in base64url
        QVERIFY(s.shutdown());
        QCOMPARE(s.process.exitCode(), 0);
        // The wrap key is never written out.
        QVERIFY(!s.stdoutBytes.contains(QByteArray::fromStdString(s.wrapKey)));
        // Checked after shutdown, so that output written while stopping is searched as well.
        QVERIFY(!s.stderrBytes.contains(QByteArray::fromStdString(s.wrapKey)));
        QVERIFY(!s.stderrBytes.contains(QByteArray::fromStdString(s.token)));
    }

    void secondStartOpensExistingData() {
        QTemporaryDir dir;
        std::string key = harness::randomWrapKey();
        std::string firstToken;
        {
            // The inner scope ends the first service before the second opens the same folder; only
            // the folder, the key and the old token carry over.
            harness::Service s(dir.path(), key);
            QCOMPARE(s.start().value("ok", false), true);
            firstToken = s.token;
            QVERIFY(s.shutdown());
        }
        harness::Service s(dir.path(), key);
        QCOMPARE(s.start().value("ok", false), true);
        QCOMPARE(steps(s), (std::vector<std::string>{"secrets", "database", "backend"}));
        // The token belongs to one run: the same folder and key still give a different one.
        QVERIFY(s.token != firstToken);
        QVERIFY(s.shutdown());
    }

    void wrongWrapKeyIsRefusedAndChangesNothing() {
        QTemporaryDir dir;
        {
            harness::Service s(dir.path());
            QCOMPARE(s.start().value("ok", false), true);
            QVERIFY(s.shutdown());
        }
        // Taken after the first service has stopped and before the next is launched, so any
        // difference at the end comes from the refused start.
        QByteArray before = folderDigest(dir.path());
        harness::Service s(dir.path(), harness::randomWrapKey());
        Json r = s.start();
        // The default is the opposite of what is expected, so a reply without "ok" fails instead
        // of passing by accident. Other checks in these tests choose their defaults the same way.
        QCOMPARE(r.value("ok", true), false);
        QCOMPARE(r.value("code", ""), std::string("WRAP_KEY_MISMATCH"));
        QVERIFY(r.value("error", "").find("different key") != std::string::npos);
        QVERIFY(s.events("ready").empty());
        // A refused start does not end the process: it still takes commands and has to shut down
        // in the normal way.
        QVERIFY(s.shutdown());
        QCOMPARE(folderDigest(dir.path()), before);
    }

    void schemaChangesAreAnnouncedAndNewerDataRefused() {
        QTemporaryDir dir;
        std::string key = harness::randomWrapKey();
        firstStart(dir.path(), key);
        QDir clinics(dir.path() + "/clinics");
        // The clinic's id is not known here, so its folder is found by listing. firstStart has
        // just made the first clinic, and "." and ".." are left out so that first() cannot return
        // them.
        QString folder =
            clinics.filePath(clinics.entryList(QDir::Dirs | QDir::NoDotAndDotDot).first());
        // Edits the recorded schema version straight in the clinic's database. It is called only
        // between service runs, so the next start finds the version as if another program had left
        // it.
        auto setFixtureVersion = [&](int v) {
            auto db = harness::openClinicDb(folder);
            db->write([&](svc::Tx& tx) {
                tx.exec("UPDATE schema_steps SET version = ? WHERE owner = 'fixtures'",
                        {std::int64_t(v)});
            });
        };
        setFixtureVersion(0); // as if this program brought a new step
        {
            harness::Service s(dir.path(), key);
            QCOMPARE(s.start().value("ok", false), true);
            // Copied first: a file in the folder, or on a server a schema of its own.
            QCOMPARE(steps(s),
                     (std::vector<std::string>{"secrets", "database", "pre-upgrade-backup",
                                               "upgrading-database", "backend"}));
            // With a database server the copy is not a file, so only the announced step is checked
            // there.
            if (!harness::onServer())
                QVERIFY(QFile::exists(folder + "/clinic.pre-upgrade.db"));
            QVERIFY(s.shutdown());
        }
        setFixtureVersion(99); // written by a newer program
        // Taken after the version was set to 99, so the test's own edit is not counted as a change
        // made by the refused start.
        QByteArray before = folderDigest(dir.path());
        harness::Service s(dir.path(), key);
        Json r = s.start();
        QCOMPARE(r.value("code", ""), std::string("SCHEMA_NEWER"));
        QVERIFY(s.shutdown());
        QCOMPARE(folderDigest(dir.path()), before);
    }

    void refusedCommands_data() {
        // Each row is a raw command line, the error code expected in the reply, and whether the
        // service is started before the line is sent. The rows use id 7, which cannot be confused
        // with the start command's id 1.
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<bool>("started");
        QTest::newRow("unknown") << QByteArray(R"({"id":7,"cmd":"fly"})")
                                 << QByteArray("UNKNOWN_COMMAND") << true;
        QTest::newRow("no name") << QByteArray(R"({"id":7})") << QByteArray("UNKNOWN_COMMAND")
                                 << true;
        QTest::newRow("before start")
            << QByteArray(R"({"id":7,"cmd":"backupStatus"})") << QByteArray("NOT_STARTED") << false;
        QTest::newRow("start without key")
            << QByteArray(R"({"id":7,"cmd":"start"})") << QByteArray("BAD_REQUEST") << false;
        // The key "x" plays no part in the outcome: on a running service the answer is
        // ALREADY_STARTED, not a complaint about the key.
        QTest::newRow("second start") << QByteArray(R"({"id":7,"cmd":"start","wrapKey":"x"})")
                                      << QByteArray("ALREADY_STARTED") << true;
        QTest::newRow("switch without id")
            << QByteArray(R"({"id":7,"cmd":"switchClinic"})") << QByteArray("BAD_REQUEST") << true;
        QTest::newRow("bad setting")
            << QByteArray(R"({"id":7,"cmd":"updateSettings","settings":{"channel":"nightly"}})")
            << QByteArray("BAD_REQUEST") << true;
        QTest::newRow("no download")
            << QByteArray(R"({"id":7,"cmd":"updateDownload"})") << QByteArray("NO_UPDATE") << true;
        QTest::newRow("no install")
            << QByteArray(R"({"id":7,"cmd":"updateInstall"})") << QByteArray("NO_UPDATE") << true;
    }
    // Runs once for each row, with a new service each time, so no refusal can affect the next one.
    void refusedCommands() {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, code);
        QFETCH(bool, started);
        harness::Service s;
        QVERIFY(s.launch());
        if (started)
            QCOMPARE(s.start().value("ok", false), true);
        // Sent raw so that the service gets the row's exact bytes; the newline ends the command.
        s.sendRaw(line + "\n");
        Json r = s.waitReply(7);
        QCOMPARE(r.value("ok", true), false);
        QCOMPARE(QByteArray::fromStdString(r.value("code", "")), code);
        std::string error = r.value("error", "");
        // The error must read as a sentence: more than 10 characters, ending in a full stop. The
        // size is tested first so that back() is never called on an empty string.
        QVERIFY2(error.size() > 10 && error.back() == '.', error.c_str());
        QVERIFY(s.shutdown());
    }

    void linesThatAreNotCommandsAreIgnored() {
        harness::Service s;
        QCOMPARE(s.start().value("ok", false), true);
        // Four lines in one write: text that is not JSON, an array, a number and an empty line.
        // The middle two are valid JSON but not objects, so parsing alone does not make a command.
        s.sendRaw("not json\n[1,2]\n42\n\n");
        // A normal command afterwards shows that the reader is still in step and the bad lines did
        // not stop it.
        Json r = s.command("backupStatus");
        QCOMPARE(r.value("ok", false), true);
        QVERIFY(s.process.state() == QProcess::Running);
        QVERIFY(s.shutdown());
    }

    void backToBackCommandsEachGetTheirReply() {
        harness::Service s;
        QCOMPARE(s.start().value("ok", false), true);
        // All three are sent before any reply is awaited, so they can queue up in the service.
        // Replies are matched by id, and the order in which they arrive is not checked.
        s.send({{"id", 10}, {"cmd", "updateStatus"}});
        s.send({{"id", 11}, {"cmd", "backupStatus"}});
        s.send({{"id", 12}, {"cmd", "clinicForPerson"}, {"email", "x@y.z"}});
        Json a = s.waitReply(10), b = s.waitReply(11), c = s.waitReply(12);
        QCOMPARE(a["result"].value("currentVersion", ""), std::string("0.2.17"));
        QCOMPARE(b["result"].value("configured", true), false);
        QVERIFY(c["result"].contains("active"));
        QVERIFY(s.shutdown());
    }

    void remembersWhichClinicAPersonSignsInTo() {
        QTemporaryDir dir;
        std::string key = harness::randomWrapKey();
        std::string active;
        {
            harness::Service s(dir.path(), key);
            QCOMPARE(s.start().value("ok", false), true);
            // An unknown person is not an error: organizationId is null, and the active clinic is
            // still named.
            Json none = s.command("clinicForPerson", {{"email", "ann@clinic.test"}});
            QVERIFY(none["result"]["organizationId"].is_null());
            active = none["result"].value("active", "");
            QVERIFY(!active.empty());
            QCOMPARE(s.command("noteClinic", {{"organizationId", "org-2"}}).value("ok", false),
                     true);
            QCOMPARE(s.command("rememberPerson",
                               {{"email", "Ann@Clinic.test "}, {"organizationId", "org-2"}})
                         .value("ok", false),
                     true);
            QVERIFY(s.shutdown());
        }
        // A second process on the same folder, so the answer has to come from what was saved, not
        // from memory.
        harness::Service s(dir.path(), key);
        QCOMPARE(s.start().value("ok", false), true);
        Json r = s.command("clinicForPerson", {{"email", "ann@clinic.test"}});
        QCOMPARE(r["result"].value("organizationId", ""), std::string("org-2"));
        // Remembering a person for org-2 leaves the active clinic as it was.
        QCOMPARE(r["result"].value("active", ""), active);
        QVERIFY(s.shutdown());
    }

    void switchClinicOpensOtherDataWithANewToken() {
        QTemporaryDir dir;
        std::string key = harness::randomWrapKey();
        firstStart(dir.path(), key);
        {
            harness::Service s(dir.path(), key);
            // Set before start, after firstStart has already made a clinic in this folder, so
            // "clinic-b" is a second one to switch to.
            s.knownClinics({"clinic-b"});
            QCOMPARE(s.start().value("ok", false), true);
            // Leaves one note in the first clinic. Without it, the total of 0 after the switch
            // would not prove that other data was opened.
            QCOMPARE(s.http("POST", "/api/test/notes", {{"title", "first clinic"}}).status, 201);
            std::string oldToken = s.token;
            Json r = s.command("switchClinic", {{"organizationId", "clinic-b"}});
            QCOMPARE(r.value("ok", false), true);
            QVERIFY(r["result"]["port"].is_number_integer());
            std::string newToken = r["result"].value("token", "");
            QVERIFY(!newToken.empty() && newToken != oldToken);
            // The port is taken over before the old token is tried, so the 401 comes from the
            // server now in use. The new token is set only after that check.
            s.port = r["result"].value("port", 0);
            QCOMPARE(s.http("GET", "/api/test/notes", nullptr, {}, oldToken).status, 401);
            s.token = newToken;
            auto list = s.http("GET", "/api/test/notes");
            QCOMPARE(list.status, 200);
            // The default of -1 makes a reply without "total" fail rather than look like an empty
            // list.
            QCOMPARE(list.json().value("total", -1), 0);
            QCOMPARE(
                s.command("clinicForPerson", {{"email", "a@b.c"}})["result"].value("active", ""),
                std::string("clinic-b"));
            QVERIFY(s.shutdown());
        }
        // The clinic last opened is the one opened at the next start.
        harness::Service s(dir.path(), key);
        QCOMPARE(s.start().value("ok", false), true);
        QCOMPARE(s.command("clinicForPerson", {{"email", "a@b.c"}})["result"].value("active", ""),
                 std::string("clinic-b"));
        QVERIFY(s.shutdown());
    }

    void clinicIdsNeverBecomePaths() {
        QTemporaryDir dir;
        std::string key = harness::randomWrapKey();
        firstStart(dir.path(), key);
        harness::Service s(dir.path(), key);
        s.knownClinics({"../../escape"});
        QCOMPARE(s.start().value("ok", false), true);
        Json r = s.command("switchClinic", {{"organizationId", "../../escape"}});
        // The switch itself succeeds: such an id is accepted as an id, and only its use as a path
        // is ruled out by the checks below.
        QCOMPARE(r.value("ok", false), true);
        // Joined to the clinics folder, "../../escape" would land beside the data folder; from one
        // level deeper it would land inside it. Neither folder may exist.
        QVERIFY(!QDir(s.dataDir + "/../escape").exists());
        QVERIFY(!QDir(s.dataDir + "/escape").exists());
        QVERIFY(s.shutdown());
    }

    void updateStatusSettingsAndHistory() {
        QTemporaryDir dir;
        std::string key = harness::randomWrapKey();
        {
            harness::Service s(dir.path(), key);
            // Set before start, so that this run counts as version 0.2.16 and the later one as an
            // update.
            s.appVersion = "0.2.16";
            QCOMPARE(s.start().value("ok", false), true);
            Json st = s.command("updateStatus")["result"];
            QCOMPARE(st.value("currentVersion", ""), std::string("0.2.16"));
            QCOMPARE(st["settings"].value("channel", ""), std::string("stable"));
            // No check has been made yet, so the field is absent altogether, not null or empty. It
            // appears once updateCheck has run.
            QVERIFY(!st.contains("lastCheckAt"));
            Json checked = s.command("updateCheck")["result"];
            QVERIFY(checked.contains("lastCheckAt"));
            QVERIFY(!checked.contains("available"));
            Json set = s.command("updateSettings", {{"settings", {{"autoCheck", false}}}});
            QCOMPARE(set.value("ok", false), true);
            QVERIFY(s.shutdown());
        }
        // The same folder under a newer version. This start adds the single history entry, from
        // 0.2.16 to 0.2.17, without any update command being sent.
        harness::Service s(dir.path(), key);
        s.appVersion = "0.2.17";
        QCOMPARE(s.start().value("ok", false), true);
        Json st = s.command("updateStatus")["result"];
        QCOMPARE(st.value("currentVersion", ""), std::string("0.2.17"));
        // The setting and the time of the last check both outlive the process that saved them.
        QCOMPARE(st["settings"].value("autoCheck", true), false);
        QVERIFY(st.contains("lastCheckAt"));
        QCOMPARE(st["history"].size(), std::size_t(1));
        QCOMPARE(st["history"][0].value("fromVersion", ""), std::string("0.2.16"));
        QCOMPARE(st["history"][0].value("toVersion", ""), std::string("0.2.17"));
        QVERIFY(s.shutdown());
    }

    void closedInputEndsTheService() {
        harness::Service s;
        QCOMPARE(s.start().value("ok", false), true);
        // Closing the service's standard input, with no shutdown command, must also end it, so it
        // does not live on when its parent goes away.
        s.process.closeWriteChannel();
        QVERIFY(s.process.waitForFinished(30000));
        // The exit status is checked first because QProcess gives a meaningful exit code only
        // after a normal exit, not after a crash.
        QCOMPARE(s.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(s.process.exitCode(), 0);
    }

    void shutdownRightAfterStartAlwaysEnds() {
        QTemporaryDir dir;
        std::string key = harness::randomWrapKey();
        // Creates the data beforehand, so that each round below opens an existing clinic and none
        // has to create one.
        firstStart(dir.path(), key);
        // Both lines at once: the stop reaches the HTTP server before it may have begun.
        for (int round = 0; round < 10; ++round) {
            harness::Service s(dir.path(), key);
            // Only launched, not started: the start command has to go out in the same write as the
            // shutdown.
            QVERIFY(s.launch());
            s.sendRaw(QByteArray::fromStdString(
                Json{{"id", 1}, {"cmd", "start"}, {"wrapKey", key}}.dump() + "\n" +
                Json{{"id", 2}, {"cmd", "shutdown"}}.dump() + "\n"));
            // Only the reply to shutdown is awaited. What start answers is left open, since the
            // stop may overtake it.
            QCOMPARE(s.waitReply(2, 20000).value("ok", false), true);
            QVERIFY(s.process.waitForFinished(20000));
            QCOMPARE(s.process.exitCode(), 0);
        }
    }

    void shutdownBeforeStartExitsCleanly() {
        harness::Service s;
        QVERIFY(s.launch());
        // Shutdown needs no start before it, unlike backupStatus, which is answered with
        // NOT_STARTED at this point.
        QVERIFY(s.shutdown());
        QCOMPARE(s.process.exitCode(), 0);
    }
};

// Gives the tests a QCoreApplication without a GUI, so they also run where there is no display.
QTEST_GUILESS_MAIN(TestProtocol)
#include "test_protocol.moc"
