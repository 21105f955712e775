// What the service accepts as mail settings: every field is checked before it reaches the
// server's URL or a mail header, and the password never comes back.
#include "signin_harness.h"

#include <QtTest>

using namespace signin;

// The service is started once and its admin token reused. Each refused row spoils one field of
// good(), and the last slot saves good() unchanged, which shows that the refusals come from the
// spoiled field.
class TestMailSettings : public QObject {
    Q_OBJECT
    Service service;
    std::string admin;

    static Json good() {
        return {{"host", "smtp.example.org"},
                {"port", 587},
                {"username", "desk"},
                {"password", "pass word"},
                {"fromEmail", "desk@example.org"},
                {"fromName", "Desk"}};
    }
    Reply put(const Json& body) { return service.call("PUT", "/api/desktop/smtp", body, admin); }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(service.start());
        admin = completeFirstRun(service, "Correct-Horse-42").text("accessToken");
        // Without a token the PUTs would be judged on sign-in, not on their fields.
        QVERIFY(!admin.empty());
    }

    void refusedSettings_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("host with a user part") << "host"
                                               << "me@evil.example";
        QTest::newRow("host with a path") << "host"
                                          << "a/b";
        QTest::newRow("empty host") << "host"
                                    << "";
        // The value matches the good port, but as a string: the type is checked as well as the
        // number.
        QTest::newRow("port as text") << "port"
                                      << "587";
        QTest::newRow("port 0") << "port"
                                << "0";
        // In a mail header a line break ends the line, so the rest of this name would become a Bcc
        // header of its own.
        QTest::newRow("sender with a line break") << "fromName"
                                                  << "Desk\r\nBcc: x@y.z";
        QTest::newRow("address with a bracket") << "fromEmail"
                                                << "a>@b.c";
        QTest::newRow("no address") << "fromEmail"
                                    << "desk";
    }
    void refusedSettings() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        Json body = good();
        // The value column holds text, so zero has to be set as a number here; sent as "0" it
        // would be refused for its type and the range would go untested.
        if (key == "port" && value == "0")
            body["port"] = 0;
        else
            body[key.toStdString()] = value.toStdString();
        QCOMPARE(put(body).status, 400);
    }

    void savedWithoutThePassword() {
        QCOMPARE(put(good()).status, 200);
        Json again = good();
        // Saving without a password keeps the stored one, so passwordSet must still be true.
        again.erase("password");
        Reply r = put(again);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body["passwordSet"], true);
        Reply read = service.get("/api/desktop/smtp", admin);
        QCOMPARE(read.body["configured"], true);
        QCOMPARE(read.body["port"], 587);
        // Searching the whole reply catches the password under any key.
        QVERIFY(read.body.dump().find("pass word") == std::string::npos);
    }
};

QTEST_MAIN(TestMailSettings)
#include "test_mail_settings.moc"
