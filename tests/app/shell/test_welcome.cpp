/*
 * Drives the welcome screen through its home, register and online views against a stub HTTP
 * service and checks what is shown and what is sent. The stub, the api and the screen are built
 * anew for each test, in that order, because the api needs the stub's port and the screen is given
 * the api. Tests act through widgets found by object name, then read the view, the notice and the
 * recorded request bodies. Replies come in through the event loop, so whatever depends on one is
 * waited for with the QTRY macros, while a plain change of view is checked at once.
 */
#include "api/desktop_api.h"
#include "http_stub.h"
#include "shell/auth_shell.h"
#include "shell/welcome_screen.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace std::chrono_literals;

class WelcomeTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<HttpStub> _stub;
    std::unique_ptr<DesktopApi> _api;
    std::unique_ptr<WelcomeScreen> _screen;
    // Counts calls of the log-in callback. Qt Test runs the test functions on one object, so
    // init() has to set it back to zero.
    int _logIns = 0;

    void makeScreen() {
        _screen = std::make_unique<WelcomeScreen>(*_api, [this] { ++_logIns; });
        _screen->resize(1280, 720);
        _screen->show();
    }
    // Gives null both for a missing field and for one that is not shown, so !field(...) means "not
    // offered to the user". isVisibleTo() asks about visibility relative to the screen and does
    // not depend on the window itself being on display.
    AuthField* field(const char* name) const {
        auto* f = _screen->findChild<AuthField*>(QString::fromLatin1(name));
        return f && f->isVisibleTo(_screen.get()) ? f : nullptr;
    }
    // Views may use the same object name: "signInOnlineButton" opens the online view from the
    // register view and submits the form in the online view. The first match that is shown is the
    // one a user could press.
    QPushButton* button(const char* name) const {
        for (auto* b : _screen->findChildren<QPushButton*>(QString::fromLatin1(name)))
            if (b->isVisibleTo(_screen.get()))
                return b;
        return nullptr;
    }
    void click(const char* name) {
        QPushButton* b = button(name);
        // QPushButton::click() does nothing on a disabled button, so without this check a test
        // would go on as if the press had worked.
        QVERIFY2(b && b->isEnabled(), name);
        b->click();
    }
    // Reads the label without asking whether it is shown; a label of this name must exist, as the
    // result is used at once.
    QString title() const {
        return _screen->findChild<QLabel*>(QStringLiteral("authTitle"))->text();
    }
    QString subtitle() const {
        return _screen->findChild<QLabel*>(QStringLiteral("authSubtitle"))->text();
    }
    // Puts the kind of notice in front of its text, so one comparison covers both: "info: Enter
    // the code." would not match the same words shown as an error. With no notice shown the result
    // is an empty string.
    QString notice() const {
        for (auto* n : _screen->findChildren<AuthNotice*>())
            if (n->isVisibleTo(_screen.get()))
                return (n->error() ? QStringLiteral("error: ") : QStringLiteral("info: ")) +
                       n->findChild<QLabel*>(QStringLiteral("authNoticeText"))->text();
        return {};
    }
    // The JSON bodies of the sign-in requests in the order the stub lists them. Filtering by path
    // keeps at(1) the second sign-in even when the screen calls something else in between.
    QList<Json> bodies() const {
        QList<Json> out;
        for (const StubRequest& r : _stub->requests)
            if (r.path == "/api/desktop/cloud/sign-in")
                out << r.json();
        return out;
    }
    void fillOnline() {
        click("signInOnlineFirstTimeButton");
        QCOMPARE(_screen->view(), QStringLiteral("online"));
        QVERIFY(field("emailField"));
        field("emailField")->setText(QStringLiteral(" ana@clinic.test "));
        field("passwordField")->setText(QStringLiteral("web pass "));
    }

private Q_SLOTS:
    void init() {
        _stub = std::make_unique<HttpStub>();
        _api = std::make_unique<DesktopApi>(_stub->port(), QStringLiteral("desk"));
        // Must stay well above the stub's normal answering time; failures() lowers it for its own
        // run.
        _api->requestTimeout = 5s;
        _logIns = 0;
        makeScreen();
    }
    // Takes things down in the reverse order of init(): the screen works on a reference to the
    // api, so it has to go first.
    void cleanup() {
        _screen.reset();
        _api.reset();
        _stub.reset();
    }

    void homeView() {
        QCOMPARE(_screen->view(), QStringLiteral("home"));
        QCOMPARE(title(), QStringLiteral("Welcome back"));
        QCOMPARE(subtitle(),
                 QStringLiteral("Sign in to continue. Logging in works without the internet."));
        QCOMPARE(notice(), QString());
        QCOMPARE(button("createAccountLink")->text(),
                 QStringLiteral("New here? Create an account"));
        click("logInButton");
        QCOMPARE(_logIns, 1);
        // Neither showing the home view nor pressing the log-in button has sent a request by this
        // point; logging in is left to the callback.
        QVERIFY(_stub->requests.isEmpty());
    }

    void registerView() {
        click("createAccountLink");
        QCOMPARE(_screen->view(), QStringLiteral("register"));
        QCOMPARE(title(), QStringLiteral("Create your account"));
        auto* address = _screen->findChild<QLabel*>(QStringLiteral("registerAddress"));
        // Just the scheme and the end of the default address are fixed here, so its host can
        // change without breaking the test.
        QVERIFY(address->text().startsWith(QStringLiteral("https://")));
        QVERIFY(address->text().endsWith(QStringLiteral("/register-practice")));
        QVERIFY(address->textInteractionFlags() & Qt::TextSelectableByMouse);
        // The address is a setting; only an https address is taken.
        qputenv("VELMORA_REGISTER_ADDRESS", "https://register.example.org/practice");
        // The function is static and gives a new answer after each change of the variable, so no
        // new screen is needed to see the setting take effect.
        QCOMPARE(WelcomeScreen::registerPracticeAddress(),
                 QStringLiteral("https://register.example.org/practice"));
        qputenv("VELMORA_REGISTER_ADDRESS", "javascript:alert(1)");
        // An address that is not https is dropped in favour of the default, recognised by its
        // ending.
        QVERIFY(WelcomeScreen::registerPracticeAddress().endsWith("/register-practice"));
        // The environment belongs to the whole process, so the variable is removed before later
        // tests read it.
        qunsetenv("VELMORA_REGISTER_ADDRESS");
        QCOMPARE(_screen->findChild<QLabel*>(QStringLiteral("registerStepTwo"))->text(),
                 QStringLiteral("2. When your registration is approved, come back here and choose "
                                "\"Sign in online\" once."));
        click("signInOnlineButton");
        QCOMPARE(_screen->view(), QStringLiteral("online"));
        // Back leads to the home view even though the online view was opened from the register
        // view.
        click("backButton");
        QCOMPARE(_screen->view(), QStringLiteral("home"));
    }

    void signInOnlineWithCode() {
        int round = 0;
        // Rounds 1 and 2 ask for a code with "ticket-1" and "ticket-2"; round 3 signs in. The
        // handler keeps a reference to the local counter, so no sign-in may still be running when
        // this function returns.
        _stub->on("POST", "/api/desktop/cloud/sign-in", [&round](const StubRequest&) {
            ++round;
            if (round < 3)
                return StubReply::json({{"mfaRequired", true},
                                        {"mfaTicket", "ticket-" + std::to_string(round)},
                                        {"message", "Enter the code."}});
            return StubReply::json({{"ok", true}});
        });
        fillOnline();
        QCOMPARE(title(), QStringLiteral("Sign in online"));
        // Return in the password field submits the form just as the button does. This screen was
        // built without a hand-over callback, so it posts to the service itself.
        QTest::keyClick(field("passwordField")->input(), Qt::Key_Return);
        QTRY_VERIFY(_screen->ticket());
        QTRY_VERIFY(!_screen->busy());
        QCOMPARE(title(), QStringLiteral("Confirm it is you"));
        QCOMPARE(notice(), QStringLiteral("info: Enter the code."));
        // The first request carries no ticket or code, and shows the trimmed e-mail beside the
        // untouched password.
        QCOMPARE(bodies().first(), Json({{"email", "ana@clinic.test"}, {"password", "web pass "}}));

        field("codeField")->setText(QStringLiteral(" 111222 "));
        click("verifyButton");
        // Waits for the new value, not just for a ticket: "ticket-1" is still held while the
        // second request is on its way, so a plain check would pass too early.
        QTRY_COMPARE(_screen->ticket(), QStringLiteral("ticket-2"));
        QTRY_VERIFY(!_screen->busy());
        // A code that did not finish the sign-in is cleared, so the next one is typed into an
        // empty field.
        QCOMPARE(field("codeField")->text(), QString());
        // The second request repeats the e-mail and password and adds the ticket from round 1 with
        // the trimmed code. "ticket-2" comes with the reply to this very request, so it cannot be
        // in it.
        QCOMPARE(bodies().at(1), Json({{"email", "ana@clinic.test"},
                                       {"password", "web pass "},
                                       {"mfaTicket", "ticket-1"},
                                       {"mfaCode", "111222"}}));

        field("codeField")->setText(QStringLiteral("333444"));
        QTest::keyClick(field("codeField")->input(), Qt::Key_Return);
        QTRY_COMPARE(_screen->view(), QStringLiteral("home"));
        QCOMPARE(notice(), QStringLiteral("info: ") + WelcomeScreen::signedInText);
        // The used ticket is gone too, so a later sign-in starts again from the e-mail and
        // password.
        QVERIFY(!_screen->ticket());
        // The password is not kept once the sign-in is done; the e-mail stays.
        QCOMPARE(_screen->findChild<AuthField*>(QStringLiteral("passwordField"))->text(),
                 QString());
        // The field keeps the text as typed, blanks included; trimming is applied to what is sent.
        QCOMPARE(_screen->findChild<AuthField*>(QStringLiteral("emailField"))->text(),
                 QStringLiteral(" ana@clinic.test "));
        // The message stays on the first view until another view is opened.
        click("createAccountLink");
        QCOMPARE(notice(), QString());
    }

    // In the application the online form hands its e-mail and password to the sign-in
    // screen's online sign-in; Enter in the e-mail field moves on to the password.
    void handedOnToTheSignIn() {
        QList<QStringList> handed;
        // Replaces the screen from init(), as makeScreen() passes no third argument. With that
        // callback the form hands over the e-mail and password instead of posting them.
        _screen = std::make_unique<WelcomeScreen>(
            *_api, [this] { ++_logIns; },
            [&handed](QString email, QString password) {
                handed << QStringList{email, password};
            });
        _screen->resize(1280, 720);
        _screen->show();
        _screen->activateWindow();
        // A widget has keyboard focus only in the active window, so the focus check below would
        // fail without this wait.
        QVERIFY(QTest::qWaitForWindowActive(_screen.get()));
        click("signInOnlineFirstTimeButton");
        field("emailField")->setText(QStringLiteral(" ana@clinic.test "));
        QTest::keyClick(field("emailField")->input(), Qt::Key_Return);
        QTRY_VERIFY(field("passwordField")->input()->hasFocus());
        // Return in the e-mail field has moved the focus without handing anything over.
        QVERIFY(handed.isEmpty());
        field("passwordField")->setText(QStringLiteral("TEMP-1"));
        QTest::keyClick(field("passwordField")->input(), Qt::Key_Return);
        // Comparing the whole list also proves there was a single call. The e-mail arrives
        // trimmed.
        QCOMPARE(handed, (QList<QStringList>{{"ana@clinic.test", "TEMP-1"}}));
        // The password is cleared as soon as it is handed over, and no sign-in request has left
        // this screen.
        QCOMPARE(field("passwordField")->text(), QString());
        QVERIFY(bodies().isEmpty());
    }

    void backDropsTheTicket() {
        _stub->on("POST", "/api/desktop/cloud/sign-in",
                  StubReply::json({{"mfaRequired", true}, {"mfaTicket", "t"}}));
        fillOnline();
        click("signInOnlineButton");
        // The code field appears once the reply with its ticket has been handled, so going back
        // now leaves a half-finished sign-in behind.
        QTRY_VERIFY(field("codeField"));
        click("backButton");
        QCOMPARE(_screen->view(), QStringLiteral("home"));
        click("signInOnlineFirstTimeButton");
        // Opening the form again asks for the e-mail and password, not for a code belonging to the
        // dropped ticket.
        QVERIFY(field("emailField"));
        QVERIFY(field("passwordField"));
        QVERIFY(!field("codeField"));
    }

    // A code can be sent only together with a ticket. When the reply asks for one without giving a
    // ticket, its message appears as information and the form stays on the e-mail and password.
    void codeAskedWithoutTicket() {
        _stub->on("POST", "/api/desktop/cloud/sign-in",
                  StubReply::json({{"mfaRequired", true}, {"message", "Code needed first."}}));
        fillOnline();
        click("signInOnlineButton");
        QTRY_COMPARE(notice(), QStringLiteral("info: Code needed first."));
        QVERIFY(field("emailField"));
        QVERIFY(!field("codeField"));
    }

    void failures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QString>("shown");
        // The code decides the wording: NEEDS_INTERNET puts "No internet: " before the service's
        // message, while the next row shows the same message without it.
        QTest::newRow("no internet") << 503 << "NEEDS_INTERNET" << 0
                                     << "error: No internet: The central system is unreachable.";
        QTest::newRow("other code")
            << 401 << "INVALID_CREDENTIALS" << 0 << "error: The central system is unreachable.";
        // The reply is held back for 2000 ms against the 300 ms limit set in failures(), so its
        // status and empty code play no part in the text shown.
        QTest::newRow("time-out") << 200 << "" << 2000
                                  << "error: The service did not answer in time.";
    }
    void failures() {
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(int, delayMs);
        QFETCH(QString, shown);
        // Has to be set before the form is submitted. It keeps the time-out row short and still
        // leaves room for the rows that answer without delay.
        _api->requestTimeout = 300ms;
        StubReply reply = StubReply::json(
            {{"message", "The central system is unreachable."}, {"code", code.toStdString()}},
            status);
        reply.delayMs = delayMs;
        _stub->on("POST", "/api/desktop/cloud/sign-in", reply);
        fillOnline();
        click("signInOnlineButton");
        // Checked without waiting: the screen must be busy as soon as the click returns, which
        // stops a second submission. Back stays available so that the user is not held by a slow
        // service.
        QVERIFY(_screen->busy());
        QVERIFY(!button("signInOnlineButton")->isEnabled());
        QVERIFY(button("backButton")->isEnabled());
        QTRY_VERIFY(!_screen->busy());
        QCOMPARE(notice(), shown);
        // After a failure the form stays open for another try.
        QCOMPARE(_screen->view(), QStringLiteral("online"));
        // The notice can hold text that came from the service, so the label must show it as it is
        // and not interpret it as rich text.
        for (auto* n : _screen->findChildren<AuthNotice*>())
            if (n->isVisibleTo(_screen.get()))
                QCOMPARE(n->findChild<QLabel*>(QStringLiteral("authNoticeText"))->textFormat(),
                         Qt::PlainText);
    }
};

// Supplies main() with a QApplication. The .moc include below is needed because a class with
// Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(WelcomeTest)
#include "test_welcome.moc"
