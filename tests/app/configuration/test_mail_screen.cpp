// The e-mail settings page and the outbox against the real service and a small SMTP server
// on 127.0.0.1 (STARTTLS and TLS, a login over TLS, its certificate trusted by a test-only
// setting); failures against the stub.
#include "api/desktop_api.h"
#include "http_stub.h"
#include "screens/configuration/mail_settings_screen.h"
#include "service_session.h"

#include <QComboBox>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// The blanks at both ends belong to the password. The same string goes to the SMTP server script
// and into the page's field, so a trim anywhere on the way would make the login fail.
const QString kPassword = QStringLiteral(" s3cret pass ");

// Port 0 lets the system pick an unused port. The listener closes on return, so the number is a
// choice and not a reservation; serverDownThenBack relies on that to have a port where nobody
// answers.
int freePort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}
// Drops the first three characters of the label, which stand before the message itself. A missing
// label gives an empty string, so a polling check simply tries again.
QString messageText(QWidget* root) {
    auto* l = root->findChild<QLabel*>(QStringLiteral("smtpMessage"));
    return l ? l->text().mid(3) : QString();
}
// Success is read from the name of a widget that must exist, not from the wording, so a text that
// merely sounds positive does not count.
bool green(QWidget* root) {
    return root->findChild<QWidget*>(QStringLiteral("smtpMessageOk")) != nullptr;
}
} // namespace

// Owns one Python mail server as a child process for as long as the object lives. Construct it,
// then wait for ready() before anything connects; leaving the scope stops the server and frees its
// port. Servers given the same output folder add to the same set of mails.
class SmtpServer {
public:
    SmtpServer(int port, const QString& mode, const QString& dir, const QString& out) {
        // The script's errors show up in the test output, while its standard output stays readable
        // here for the READY line.
        _p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _p.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(VELMORA_SOURCE_DIR "/tests/app/configuration/smtp_server.py"),
                  QString::number(port), mode, dir + "/cert.pem", dir + "/key.pem",
                  QStringLiteral("clinic"), kPassword, out});
    }
    // Polls for up to 15 seconds for a whole line that starts with READY, dropping other lines. It
    // returns false early when the process has ended or never started, so a missing interpreter
    // does not cost the full wait.
    bool ready() {
        QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired()) {
            if (_p.canReadLine() && _p.readLine().startsWith("READY"))
                return true;
            // No event loop runs here, so this wait is also what lets QProcess take in new output
            // and notice an exit.
            _p.waitForReadyRead(100);
            if (_p.state() == QProcess::NotRunning)
                return false;
        }
        return false;
    }
    // Closing the script's input comes first, as the request to stop; kill() is used only if it
    // still runs after 5 seconds. The last wait collects a killed process before _p is destroyed,
    // and returns at once if it has already finished.
    ~SmtpServer() {
        _p.closeWriteChannel();
        if (!_p.waitForFinished(5000))
            _p.kill();
        _p.waitForFinished(2000);
    }

private:
    QProcess _p;
};

// The slots run in the order they are declared and share one service, one output folder and the
// stored settings. serverDownThenBack needs the password that settingsTestAndTheOutbox saved last,
// and passwordNowhereInTheClear means something only after those saves, so reordering them changes
// what is tested.
class TestMailScreen : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;
    ServiceSession _s;
    // Both are chosen once in initTestCase. The service is told _tls before it starts, so that
    // port must not change later.
    int _starttls = 0, _tls = 0;
    QString _out;

    // Scans the folder anew on each call. The list grows over the whole run and has no set order,
    // so callers compare counts or look for a recipient instead of trusting a position.
    QStringList received() const {
        QStringList out;
        QDirIterator it(_out, {QStringLiteral("*.eml")});
        while (it.hasNext())
            out << it.next();
        return out;
    }
    // Creates a new patient on each call and queues one mail for it. The mail request names only
    // the patient, so the address comes from the record just made. The returned id is the key for
    // logOf().
    QString emailPatient(const QString& email, const QString& subject, const QString& body) {
        const Json p = _s.request(
            "POST", "/api/patients",
            {{"firstName", "Zoë"}, {"lastName", "Akello"}, {"email", email.toStdString()}});
        const QString id = QString::fromStdString(p["id"].get<std::string>());
        _s.request("POST", "/api/admin/email-patient",
                   {{"patientId", id.toStdString()},
                    {"subject", subject.toStdString()},
                    {"body", body.toStdString()}});
        return id;
    }
    // Returns the first log entry, or a null Json when there is none yet. Reading a field of that
    // null gives null again, so a QTRY check keeps polling. emailPatient() makes one patient per
    // mail, so the first entry is the mail in question.
    Json logOf(const QString& patientId) {
        const Json r = _s.request("GET", "/api/patients/" + patientId + "/email-logs");
        return r["data"].empty() ? Json() : r["data"][0];
    }
    // Fills in the form and returns once the page shows some outcome, good or bad; the caller
    // checks which. An empty password leaves the field untouched, which is how the tests save
    // without changing the stored one.
    void saveThroughThePage(MailSettingsScreen& screen, int port, const QString& password) {
        typeInto(&screen, QStringLiteral("smtpHost"), QStringLiteral(" 127.0.0.1 "));
        typeInto(&screen, QStringLiteral("smtpUsername"), QStringLiteral("clinic"));
        typeInto(&screen, QStringLiteral("smtpFromEmail"), QStringLiteral("desk@clinic.test"));
        typeInto(&screen, QStringLiteral("smtpFromName"), QStringLiteral("Kliniek Zoë"));
        if (!password.isEmpty())
            typeInto(&screen, QStringLiteral("passwordInput"), password);
        screen.port = QString::number(port); // the test servers listen on free ports
        // Clears the outcome of the previous action, otherwise the wait below would end at once on
        // the old message.
        screen.message.reset();
        QVERIFY(clickNamed(&screen, QStringLiteral("smtpSave")));
        QTRY_VERIFY(screen.message);
    }

private Q_SLOTS:
    // The certificate, folder and ports come first, then the environment, and the service last, so
    // that it starts with all of them in place.
    void initTestCase() {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                       _dir.filePath("key.pem"), "-out", _dir.filePath("cert.pem"), "-days", "2",
                       "-subj", "/CN=localhost", "-addext",
                       "subjectAltName=IP:127.0.0.1,DNS:localhost"});
        QVERIFY(openssl.waitForFinished(30000) && openssl.exitCode() == 0);
        _out = _dir.filePath("received");
        QDir().mkpath(_out);
        _starttls = freePort();
        _tls = freePort();
        qputenv("VELMORA_TEST_SMTP_CA_FILE", _dir.filePath("cert.pem").toUtf8());
        // The form sends a port but no choice of encryption, so the service has to be told which
        // test port speaks TLS from the first byte.
        qputenv("VELMORA_TEST_SMTP_TLS_PORT", QByteArray::number(_tls));
        qputenv("VELMORA_MAIL_PERIOD_MS", "200");
        qputenv("VELMORA_MAIL_RETRY_UNIT_MS", "100");
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1"); // the outbox as stored
        QVERIFY2(_s.start(), qPrintable(_s.error()));
    }

    // One long story in which each step builds on the one before: mail counts go from 1 to 2, and
    // each save replaces the last. It ends with kPassword stored and the offline file removed,
    // which the next slot depends on.
    void settingsTestAndTheOutbox() {
        auto api = _s.api(_s.adminToken);
        MailSettingsScreen screen(*api);
        screen.show();
        // Not configured yet: empty, port 587, no password note.
        QTRY_VERIFY(!screen.findChild<QLabel*>(QStringLiteral("passwordNote"))->isVisible());
        QCOMPARE(screen.findChild<QComboBox*>(QStringLiteral("smtpPort"))->currentText(),
                 QStringLiteral("587 (STARTTLS)"));
        QVERIFY(screen.host.text().isEmpty());

        // A mail written before the settings exist waits in the outbox.
        const QString early =
            emailPatient(QStringLiteral("zoe@example.org"), QStringLiteral("Résultats prêts"),
                         QStringLiteral("Line one\nLine two é"));
        QCOMPARE(_s.request("GET", "/api/desktop/status")["outbox"]["queued"], 1);

        SmtpServer server(_starttls, QStringLiteral("starttls"), _dir.path(), _out);
        QVERIFY(server.ready());
        saveThroughThePage(screen, _starttls, kPassword);
        QCOMPARE(messageText(&screen),
                 QStringLiteral("Saved on this computer. Waiting emails are sent when you are "
                                "online."));
        QVERIFY(green(&screen));
        QTRY_VERIFY(screen.findChild<QLabel*>(QStringLiteral("passwordNote"))->isVisible());
        // The page empties the field after a save, so a later save without typing sends no
        // password.
        QVERIFY(screen.password.text().isEmpty());
        const Json stored = _s.request("GET", "/api/desktop/smtp");
        QCOMPARE(stored["passwordSet"], true);
        // The host was typed with a blank on each side and is stored without them, unlike the
        // password, which keeps its own.
        QCOMPARE(stored["host"], "127.0.0.1");
        QVERIFY(!stored.contains("password"));

        // The waiting mail goes out once the settings exist, with its headers and body.
        QTRY_COMPARE_WITH_TIMEOUT(received().size(), 1, 20000);
        QFile f(received().first());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray raw = f.readAll();
        // Text outside ASCII travels in a header as Base64 of its UTF-8 bytes between =?UTF-8?B?
        // and ?=. Only the name is encoded; the address must stay readable after it.
        QVERIFY(raw.contains("From: =?UTF-8?B?" + QByteArray("Kliniek Zoë").toBase64() +
                             "?= <desk@clinic.test>\r\n"));
        QVERIFY(raw.contains("To: <zoe@example.org>\r\n"));
        QVERIFY(raw.contains("Subject: =?UTF-8?B?" + QByteArray("Résultats prêts").toBase64() +
                             "?=\r\n"));
        QVERIFY(raw.contains("\r\nDate: "));
        QVERIFY(raw.contains("\r\nMessage-ID: <"));
        QVERIFY(raw.contains("Content-Type: text/plain; charset=UTF-8\r\n"));
        // The first empty line ends the headers; adding 4 skips the two line breaks that form it.
        const QByteArray body = raw.mid(raw.indexOf("\r\n\r\n") + 4);
        // Decoding skips the line breaks inside the Base64 text. The single \n typed in the body
        // arrives as \r\n, the line ending mail uses.
        QCOMPARE(QByteArray::fromBase64(body), QByteArray("Line one\r\nLine two é"));
        QTRY_COMPARE(logOf(early)["status"], "SENT");
        QCOMPARE(_s.request("GET", "/api/desktop/status")["outbox"]["queued"], 0);

        // A message that carries a password (an account's welcome) waits sealed, goes out
        // whole, and keeps no text once sent.
        const QString op =
            _s.signIn(QStringLiteral("PLATFORM_SUPER_ADMIN"), QStringLiteral("op@platform.test"));
        const Json made = _s.request("POST", "/api/platform/organisations",
                                     {{"organisationName", "Fern Clinic"},
                                      {"adminFirstName", "Fay"},
                                      {"adminLastName", "Fern"},
                                      {"adminEmail", "fay@fern.test"}},
                                     op);
        // The request answers before anything is sent; delivery happens in the background, hence
        // the polling that follows.
        QCOMPARE(made["emailStatus"], "QUEUED");
        QTRY_COMPARE_WITH_TIMEOUT(received().size(), 2, 20000);
        QByteArray welcome;
        for (const QString& path : received()) {
            QFile mail(path);
            QVERIFY(mail.open(QIODevice::ReadOnly));
            const QByteArray text = mail.readAll();
            if (text.contains("To: <fay@fern.test>"))
                welcome = QByteArray::fromBase64(text.mid(text.indexOf("\r\n\r\n") + 4));
        }
        QVERIFY2(welcome.contains("temporary password"), welcome.constData());
        // The server takes the mail a moment before the outbox row is marked sent.
        const auto outboxOf = [&] { return _s.request("GET", "/api/test/mail/outbox"); };
        // Also true when no row has this recipient, so it only says that nothing is pending. The
        // count of exactly 1 below rules out a missing or doubled row.
        const auto sent = [&] {
            for (const auto& m : outboxOf()["data"])
                if (m["recipient"] == "fay@fern.test" && m["status"] != "SENT")
                    return false;
            return true;
        };
        QTRY_VERIFY(sent());
        const Json outbox = outboxOf();
        int found = 0;
        for (const auto& m : outbox["data"])
            if (m["recipient"] == "fay@fern.test") {
                ++found;
                QCOMPARE(m["status"], "SENT");
                QCOMPARE(m["body"], "");
            }
        QCOMPARE(found, 1);

        // The test logs in with the stored password; saving with the field empty keeps it.
        saveThroughThePage(screen, _starttls, {});
        QVERIFY(clickNamed(&screen, QStringLiteral("smtpTest")));
        // This login can succeed only if the save with the empty field left the earlier password
        // in place.
        QTRY_COMPARE(messageText(&screen), QStringLiteral("The mail server accepted the login."));
        QVERIFY(green(&screen));
        saveThroughThePage(screen, _starttls, QStringLiteral("wrong"));
        screen.message.reset();
        QVERIFY(clickNamed(&screen, QStringLiteral("smtpTest")));
        QTRY_VERIFY(screen.message);
        // 535 is the SMTP reply for a failed login. Only the start is compared, since the rest is
        // the server's own wording.
        QTRY_VERIFY2(messageText(&screen).startsWith(
                         QStringLiteral("The mail server refused the connection (535")),
                     qPrintable(messageText(&screen)));
        QTRY_VERIFY(!green(&screen));

        // TLS from the first byte.
        SmtpServer tls(_tls, QStringLiteral("tls"), _dir.path(), _out);
        QVERIFY(tls.ready());
        // Puts the right password back after "wrong"; it is the one serverDownThenBack later sends
        // with.
        saveThroughThePage(screen, _tls, kPassword);
        screen.message.reset();
        QVERIFY(clickNamed(&screen, QStringLiteral("smtpTest")));
        QTRY_COMPARE(messageText(&screen), QStringLiteral("The mail server accepted the login."));

        // A refused recipient fails for good; the others are delivered.
        const QString refused = emailPatient(QStringLiteral("refuse@example.org"),
                                             QStringLiteral("Hello"), QStringLiteral("x"));
        // A 550 reply is a permanent refusal, so the mail ends as FAILED. An unreachable server
        // leaves it QUEUED instead, as serverDownThenBack shows.
        QTRY_COMPARE_WITH_TIMEOUT(logOf(refused)["status"], "FAILED", 20000);
        QVERIFY(logOf(refused)["error"].get<std::string>().find("550") != std::string::npos);

        // Offline: the test needs the internet.
        QFile central(QDir(_s.dataDir()).filePath("data/central.json"));
        QVERIFY(central.open(QIODevice::WriteOnly));
        central.write("{\"offline\":true}");
        // Closing writes out the buffered text; the service must find the whole file when the
        // click below reaches it.
        central.close();
        screen.message.reset();
        QVERIFY(clickNamed(&screen, QStringLiteral("smtpTest")));
        QTRY_VERIFY(screen.message);
        QTRY_VERIFY(
            messageText(&screen).startsWith(QStringLiteral("This needs an internet connection: ")));
        QTRY_VERIFY(!green(&screen));
        QVERIFY(central.remove());
    }

    // Relies on both servers of the previous slot being gone, so _starttls has no listener at
    // first. The PUT leaves out the password and so keeps the stored one.
    void serverDownThenBack() {
        _s.request("PUT", "/api/desktop/smtp",
                   {{"host", "127.0.0.1"},
                    {"port", _starttls},
                    {"username", "clinic"},
                    {"fromEmail", "desk@clinic.test"},
                    {"fromName", "Desk"}});
        const int before = received().size();
        const QString id = emailPatient(QStringLiteral("back@example.org"), QStringLiteral("Later"),
                                        QStringLiteral("When it is back"));
        // An error text beside the status QUEUED means that an attempt was made and failed, yet
        // the mail still waits for another.
        QTRY_VERIFY_WITH_TIMEOUT(logOf(id)["error"].is_string(), 20000);
        QCOMPARE(logOf(id)["status"], "QUEUED");
        QCOMPARE(_s.request("GET", "/api/desktop/status")["outbox"]["queued"], 1);
        SmtpServer server(_starttls, QStringLiteral("starttls"), _dir.path(), _out);
        QVERIFY(server.ready());
        QTRY_COMPARE_WITH_TIMEOUT(logOf(id)["status"], "SENT", 30000);
        // Exactly one more file than before: the failed attempts must not lead to a second copy.
        QCOMPARE(received().size(), before + 1);

        // A header that holds a line break is refused when the mail is queued.
        const Json p = _s.request("POST", "/api/patients",
                                  {{"firstName", "A"}, {"lastName", "B"}, {"email", "a@b.test"}});
        // request() throws on an error status, so reaching QFAIL means the mail was accepted.
        // Unrefused, the text after the line break would become a Bcc header of its own.
        try {
            _s.request("POST", "/api/admin/email-patient",
                       {{"patientId", p["id"]}, {"subject", "Hi\r\nBcc: x@y.z"}, {"body", "b"}});
            QFAIL("queued");
        } catch (const ApiException& e) {
            QCOMPARE(e.status, 400);
        }
    }

    // Searches each file found under the data folder for the password's UTF-8 bytes, blanks
    // included. A failure prints the file's name, not its content.
    void passwordNowhereInTheClear() {
        QDirIterator it(_s.dataDir(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY2(!f.readAll().contains(kPassword.toUtf8()), qPrintable(f.fileName()));
        }
    }

    void receptionAndFailures() {
        auto api = _s.api(_s.signIn(QStringLiteral("RECEPTION")));
        MailSettingsScreen refused(*api);
        refused.show();
        QTRY_COMPARE(messageText(&refused),
                     QStringLiteral("Only administrators can change the mail settings."));

        HttpStub stub;
        stub.on("GET", "/api/desktop/smtp", StubReply::json({{"configured", false}}));
        stub.on("PUT", "/api/desktop/smtp", StubReply::json({{"message", "Saved nothing"}}, 400));
        DesktopApi client(stub.port(), QStringLiteral("t"));
        MailSettingsScreen screen(client);
        screen.show();
        // The mail server's reads only (the AI service's card beside it reads its own).
        const auto mail = [&stub] {
            QList<StubRequest> out;
            for (const StubRequest& r : stub.requests)
                if (r.path.startsWith("/api/desktop/smtp"))
                    out << r;
            return out;
        };
        // Waiting for the first read fixes the order of the recorded requests: 0 is the GET, 1 the
        // PUT from Save, 2 the POST from the login test.
        QTRY_COMPARE(mail().size(), 1);
        QVERIFY(clickNamed(&screen, QStringLiteral("smtpSave")));
        QTRY_COMPARE(messageText(&screen), QStringLiteral("Saved nothing"));
        QVERIFY(!green(&screen)); // the colour follows the outcome, not the first word
        StubReply drop;
        drop.drop = true;
        stub.on("POST", "/api/desktop/smtp/test", drop);
        QVERIFY(clickNamed(&screen, QStringLiteral("smtpTest")));
        QTRY_VERIFY(messageText(&screen).startsWith(QStringLiteral("Something went wrong: ")));
        // The stubbed settings held no port, so 587 is the page's default, sent as a number. The
        // password key is absent, not empty, so an untouched field cannot overwrite a stored
        // password.
        const Json sent = mail()[1].json();
        QCOMPARE(sent["port"], 587);
        QVERIFY(!sent.contains("password"));
    }
};

QTEST_MAIN(TestMailScreen)
#include "test_mail_screen.moc"
