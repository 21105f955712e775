// What a backup, check and restore tell the page while they run, and the sessions a
// restore ends.
#include "signin_harness.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace signin;

class TestBackupSessions : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void progressAndSessionsOpenedBeforeARestore() {
        const std::string password = "Correct-Horse-42";
        Service s;
        QVERIFY(s.start());
        Reply first = completeFirstRun(s, password);
        QCOMPARE(first.status, 200);
        // Opened before the backup is made. It still works after the backup and the check, so the
        // later 401 can be put down to the restore.
        const std::string before = first.text("accessToken");
        QCOMPARE(s.get("/api/me", before).status, 200);

        QTemporaryDir out;
        const std::string path = (out.path() + "/b.vlbk").toStdString();
        const std::string pass = "correct horse battery";
        QCOMPARE(s.command({{"cmd", "backup"}, {"path", path}, {"passphrase", pass}})["ok"], true);
        QCOMPARE(s.command({{"cmd", "verifyBackup"}, {"path", path}, {"passphrase", pass}})["ok"],
                 true);
        QCOMPARE(s.get("/api/me", before).status, 200);
        QCOMPARE(s.command({{"cmd", "restore"}, {"path", path}, {"passphrase", pass}})["ok"], true);

        // Each step reports, and its last event says all of it is done.
        std::map<std::string, Json> last;
        // Parsing is told not to throw, so an output line that is not JSON gives a value that is
        // no object and is skipped. Later events overwrite earlier ones, leaving the last event of
        // each step.
        for (const QByteArray& line : s.output().split('\n')) {
            const Json e = Json::parse(line.toStdString(), nullptr, false);
            if (e.is_object() && e.value("event", "") == "backupProgress")
                last[e.value("step", "")] = e;
        }
        for (const std::string step : {"backup", "check", "restore"}) {
            QVERIFY2(last.count(step), step.c_str());
            // Without this, a step reporting 0 of 0 would pass as complete.
            QVERIFY(last[step].value("total", 0ull) > 0);
            QCOMPARE(last[step].value("done", 0ull), last[step].value("total", 0ull));
        }

        Reply refused = s.get("/api/me", before);
        QCOMPARE(refused.status, 401);
        QCOMPARE(refused.text("code"), "TOKEN_EXPIRED");
        // The password from before the backup still signs in, so the restore ends sessions but
        // keeps the account usable.
        Reply again = s.post("/api/desktop/auth/online-sign-in",
                             {{"email", "admin@clinic.local"}, {"password", password}});
        QCOMPARE(again.status, 200);
        const std::string after = again.text("accessToken");
        QCOMPARE(s.get("/api/me", after).status, 200);

        // A restart keeps refusing the old session.
        s.stop();
        // The new token works after the restart too, so the refusal of the old one is not just
        // every session being lost.
        QVERIFY(s.start());
        QCOMPARE(s.get("/api/me", before).status, 401);
        QCOMPARE(s.get("/api/me", after).status, 200);
    }
};

QTEST_MAIN(TestBackupSessions)
#include "test_backup_sessions.moc"
