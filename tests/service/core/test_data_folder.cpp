// One service on a data folder: while one runs, a second start and the one-off commands
// (moving the clinic to a server, joining one, making a join code) are refused at once with a
// sentence and change nothing; once it is closed they may run. And the clinic's mail server
// settings are the clinic's: those a computer kept for itself are taken over once.
#include "core/module.h"
#include "signin_harness.h"

#include <QDirIterator>
#include <QtTest>

#include <map>

namespace {

const std::string kInUse = "Velmora Vuvove is running on this folder; close it, then run this "
                           "again.";

struct Ran {
    int exitCode = -1;
    std::string err;
};

// velmora-service with arguments on a data folder, the secrets given on standard input.
Ran runOnce(const QString& dataDir, const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VELMORA_DATA_DIR", dataDir);
    p.setProcessEnvironment(env);
    p.start(VELMORA_SERVICE_BIN, args);
    p.waitForStarted(10000);
    p.write(QByteArray::fromStdString(
        svc::Json{{"wrapKey", std::string(64, 'a')}, {"password", "db-secret"}}.dump() + "\n"));
    p.closeWriteChannel();
    if (!p.waitForFinished(60000))
        p.kill();
    return {p.exitCode(), p.readAllStandardError().toStdString()};
}

// Every file of the folder with its size, but the running service's own journals.
std::map<QString, qint64> filesOf(const QString& dir) {
    std::map<QString, qint64> out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString name = it.filePath();
        if (name.endsWith("-wal") || name.endsWith("-shm") || name.endsWith("-journal") ||
            name.endsWith(".db") || name.contains("/tmp/") || name.endsWith(".log"))
            out[name] = 0; // written by the running service itself
        else
            out[name] = it.fileInfo().size();
    }
    return out;
}

} // namespace

class TestDataFolder : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aRunningServiceKeepsItsFolder() {
        signin::Service first({"VELMORA_TEST_PG_URL=", "VELMORA_TEST_PG_URL_FILE="});
        QVERIFY(first.start());
        const QString dir = first.dataDir();
        const auto before = filesOf(dir);
        struct Case {
            const char* name;
            QStringList args;
        };
        const std::vector<Case> refused = {
            {"a move to a server",
             {"--move-to-server", "--host", "127.0.0.1", "--database", "velmora", "--user",
              "velmora", "--schema", "moved_beside"}},
            {"a join",
             {"--join-server", "--host", "127.0.0.1", "--database", "velmora", "--user", "velmora",
              "--code", "AAAA-BBBB-CCCC-DDDD"}},
            {"a join code", {"--make-join-code", "--minutes", "30"}},
        };
        for (const auto& c : refused) {
            const Ran r = runOnce(dir, c.args);
            QVERIFY2(r.exitCode == 1, c.name);
            QVERIFY2(r.err.find(kInUse) != std::string::npos, (c.name + (": " + r.err)).c_str());
        }
        // A second service on the folder: refused at start, and it still answers the first's.
        signin::Service second({"VELMORA_TEST_PG_URL=", "VELMORA_TEST_PG_URL_FILE="}, dir);
        QVERIFY(!second.start());
        QVERIFY2(second.output().contains("FOLDER_IN_USE"), second.output().constData());
        QVERIFY(second.output().contains(QByteArray::fromStdString(kInUse)));
        QCOMPARE(filesOf(dir), before);
        QDir clinics(dir + "/clinics");
        for (const auto& c : clinics.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            QVERIFY(!QFile::exists(clinics.filePath(c) + "/server.json"));
        QCOMPARE(first.get("/api/desktop/status").status, 200);

        // Closed, the folder is free: the second starts, and a join code is refused for its
        // own reason (the clinic is on this computer), not for the lock.
        first.stop();
        const Ran code = runOnce(dir, {"--make-join-code"});
        QCOMPARE(code.exitCode, 1);
        QVERIFY2(code.err.find(kInUse) == std::string::npos, code.err.c_str());
        QVERIFY2(code.err.find("Move them to a database server first") != std::string::npos,
                 code.err.c_str());
        second.stop();
        signin::Service third({"VELMORA_TEST_PG_URL=", "VELMORA_TEST_PG_URL_FILE="}, dir);
        QVERIFY(third.start());
    }

    // Settings this computer kept for itself before are the clinic's after: read as they were,
    // taken over once, and what is saved next is what every computer reads.
    void mailSettingsKeptOnAComputerBecomeTheClinics() {
        signin::Service s;
        const signin::FirstAdmin admin = signin::startAsFirstAdmin(s);
        QVERIFY(!admin.token.empty());
        const std::string org = signin::organizationOf(s);
        s.stop();
        const std::string key = "smtp:" + org;
        {
            svc::Db db((s.dataDir() + "/service.db").toStdString());
            svc::KeyValue(db).put(key, {{"host", "smtp.example.org"},
                                        {"port", 2525},
                                        {"username", "clinic"},
                                        {"fromEmail", "desk@example.org"},
                                        {"fromName", "Front desk"}});
        }
        signin::Service again({}, s.dataDir());
        QVERIFY(again.start());
        const signin::Reply read = again.get("/api/desktop/smtp", admin.token);
        QCOMPARE(read.status, 200);
        QCOMPARE(read.text("host"), std::string("smtp.example.org"));
        QCOMPARE(read.body.value("port", 0), 2525);
        QCOMPARE(read.text("fromEmail"), std::string("desk@example.org"));
        QCOMPARE(read.body.value("configured", false), true);
        const auto clinicHas = [&](const char* text) {
            auto db =
                harness::openClinicDb(again.dataDir() + "/clinics/" + QString::fromStdString(org));
            return db->read([&](svc::Conn& c) {
                auto r = c.one("SELECT value FROM mail_settings WHERE name = 'smtp'");
                return r && r->text(0).find(text) != std::string::npos;
            });
        };
        QVERIFY(clinicHas("smtp.example.org"));
        QCOMPARE(again
                     .call("PUT", "/api/desktop/smtp",
                           signin::Json{{"host", "mail.example.org"},
                                        {"port", 587},
                                        {"fromEmail", "desk@example.org"}},
                           admin.token)
                     .status,
                 200);
        QVERIFY(clinicHas("mail.example.org"));
        again.stop();
        svc::Db db((again.dataDir() + "/service.db").toStdString());
        QVERIFY(!svc::KeyValue(db).get(key));
    }
};

QTEST_GUILESS_MAIN(TestDataFolder)
#include "test_data_folder.moc"
