// The outbox of the substitute service delivering 1,000 queued e-mails to a local SMTP
// server (STARTTLS and a login), from the first queued to the last sent.
#include "core/crypto.h"
#include "core/module.h"
#include "core/service.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                   dir.filePath("key.pem"), "-out", dir.filePath("cert.pem"), "-days", "2", "-subj",
                   "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1"});
    openssl.waitForFinished(30000);
    QTcpServer probe;
    // Port 0 lets the system pick a free port. The probe is closed before the SMTP server starts,
    // as that has to listen on the same number.
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    QDir().mkpath(dir.filePath("out"));
    QProcess smtp;
    smtp.setStandardErrorFile(QProcess::nullDevice());
    smtp.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral(VELMORA_SOURCE_DIR "/tests/app/configuration/smtp_server.py"),
                QString::number(port), "starttls", dir.filePath("cert.pem"),
                dir.filePath("key.pem"), "clinic", "bench-pass", dir.filePath("out")});
    // Waits up to 15 s for the server's first output before going on.
    smtp.waitForReadyRead(15000);
    // Both variables must be set before Config::fromEnvironment runs below.
    qputenv("VELMORA_DATA_DIR", dir.filePath(QStringLiteral("data")).toUtf8());
    qputenv("VELMORA_TEST_SMTP_CA_FILE", dir.filePath("cert.pem").toUtf8());
    svc::Service service(svc::Config::fromEnvironment(), [](const svc::Json&) {});
    const svc::Json started = service.handle(
        {{"id", "1"},
         {"cmd", "start"},
         {"wrapKey", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}});
    if (!started.value("ok", false)) {
        std::fprintf(stderr, "start failed: %s\n", started.dump().c_str());
        return 1;
    }
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    auto clinic = service.context()->clinic();
    // The same password is given to the SMTP server on its command line; the two have to agree for
    // the login.
    clinic->secrets.put("smtp-password", "bench-pass");
    QElapsedTimer clock;
    clock.start();
    // One transaction holds the whole queue, so its rows become visible together. The clock is
    // already running, so the time to insert them is part of the result.
    clinic->db.write([&](svc::Tx& tx) {
        for (int i = 0; i < count; ++i) {
            char to[48], subject[48];
            std::snprintf(to, sizeof to, "p%d@example.org", i);
            std::snprintf(subject, sizeof subject, "Your results %d", i);
            tx.exec("INSERT INTO mail_outbox (id, recipient, subject, body, status, created_at) "
                    "VALUES (?, ?, ?, ?, 'QUEUED', ?)",
                    {svc::crypto::uuid(), std::string(to), std::string(subject),
                     std::string(800, 'x'), svc::nowIso()});
        }
    });
    // The mail settings, with the port chosen above, are stored after the queue has been
    // committed.
    service.context()->kv.put("smtp:" + clinic->organizationId, {{"host", "127.0.0.1"},
                                                                 {"port", port},
                                                                 {"username", "clinic"},
                                                                 {"fromEmail", "desk@clinic.test"},
                                                                 {"fromName", "Desk"}});
    long long left = count;
    // Looks every 200 ms, so the time printed can be up to about that much too long. After ten
    // minutes it gives up, and the rest is printed as left.
    while (left > 0 && clock.elapsed() < 600000) {
        QThread::msleep(200);
        // Counts rows still QUEUED. A FAILED one no longer holds up the loop, so failures are
        // counted separately below.
        left = clinic->db.read([](svc::Conn& c) {
            return c.one("SELECT count(*) FROM mail_outbox WHERE status = 'QUEUED'")->integer(0);
        });
    }
    const long long failed = clinic->db.read([](svc::Conn& c) {
        return c.one("SELECT count(*) FROM mail_outbox WHERE status = 'FAILED'")->integer(0);
    });
    // The .eml files in the server's output folder give a count of received messages that does not
    // depend on the outbox's own statuses.
    std::printf("%d e-mails: %lld left, %lld failed, %.1f s, %d received\n", count, left, failed,
                clock.elapsed() / 1000.0,
                int(QDir(dir.filePath("out")).entryList({"*.eml"}).size()));
    // Lets go of the clinic before the service that handed it out is stopped.
    clinic.reset();
    service.stop();
    // Ends the SMTP server's standard input, then allows it 5 s to finish.
    smtp.closeWriteChannel();
    smtp.waitForFinished(5000);
    return 0;
}
