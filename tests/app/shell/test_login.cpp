/*
 * Drives a LoginScreen against local HTTP stubs and checks the form it shows, the requests it
 * sends and what it does with the replies. init() builds fresh stubs and API clients before a
 * test; the test then scripts replies, opens the screen, types and clicks. Replies come in through
 * the event loop, so results that depend on them are awaited with the QTRY macros. The callbacks
 * given to the screen write into _opened, _identified and _signedIn, which the tests read
 * afterwards. A second stub and client stand for another clinic, so the stub that recorded a
 * request tells where it went.
 */
#include "agent/agent_client.h"
#include "api/desktop_api.h"
#include "http_stub.h"
#include "platform/system_info.h"
#include "shell/auth_shell.h"
#include "shell/login_screen.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// Pins the computer's name, so the device name in a registration request can be compared with a
// known text. The name is a public field, which lets a test change it after the object has been
// installed.
class FixedHost : public SystemInfo {
public:
    QString hostName() const override { return name; }
    QString name = QStringLiteral("front-desk");
};

// Ends a sign-in whichever request it answers: unlock, online sign-in, password change or device
// registration. The tests expect the token in the client that was used, and the e-mail and
// organization id in _identified.
const Json signedInReply = {{"accessToken", "user-token"},
                            {"user", {{"email", "ana@clinic.test"}, {"organizationId", "org-1"}}}};

} // namespace

// Qt Test runs all the slots on one object, so whatever a test leaves in these members is there
// for the next one until init() resets it.
class LoginTest : public QObject {
    Q_OBJECT
private:
    // Answers for _api, as _otherStub answers for _other.
    std::unique_ptr<HttpStub> _stub;
    std::unique_ptr<HttpStub> _otherStub;
    std::unique_ptr<DesktopApi> _api;
    std::unique_ptr<DesktopApi> _other;
    std::unique_ptr<LoginScreen> _screen;
    // Not owned. init() hands the host over to SystemInfo and keeps this pointer so that a test
    // can change the name later.
    FixedHost* _host = nullptr;
    // Holds clinic ids and, with a "person:" prefix, the e-mails looked up, in call order. One
    // comparison then shows which callback ran, with what, and that nothing else was opened.
    QStringList _opened;
    // When set, openClinic() fails with this text after it has recorded the id.
    std::optional<QString> _openFailure;
    // Null means that the lookup by e-mail finds no other clinic, and the unlock then goes to
    // _api.
    DesktopApi* _personClinic = nullptr;
    QList<QStringList> _identified;
    // A count and not a flag, so that a second sign-in callback would not pass for one.
    int _signedIn = 0;

    // As a coroutine it throws into the returned task, so the screen meets the failure where it
    // awaits the task and not at the call. The pointer it yields stays owned by the fixture.
    QCoro::Task<DesktopApi*> openClinic(QString id) {
        _opened << id;
        if (_openFailure)
            throw AgentFailure(*_openFailure);
        co_return _other.get();
    }
    QCoro::Task<DesktopApi*> openClinicOfPerson(QString email) {
        _opened << QStringLiteral("person:") + email;
        co_return _personClinic;
    }

    // Called by the test and not by init(), because the status reply and any replacement of _api
    // have to be in place first. The screen works on *_api itself and its callbacks capture this
    // fixture, so both must outlive it.
    void makeScreen() {
        _screen = std::make_unique<LoginScreen>(
            *_api, [this](QString id) { return openClinic(id); },
            [this](QString email) { return openClinicOfPerson(email); },
            [this](QString email, QString id) {
                _identified << QStringList{email, id};
            },
            [this] { ++_signedIn; });
        _screen->resize(1280, 720);
        // The focus checks need this: a widget in a hidden window never has the focus.
        _screen->show();
    }

    // A later call replaces the reply set by init(). It must come before makeScreen() to count,
    // since the status question is the first request a new screen sends.
    void status(Json reply, int code = 200) {
        _stub->on("GET", "/api/desktop/auth/status", StubReply::json(std::move(reply), code));
    }

    // A failed check here returns from this helper only. The test is still marked as failed.
    void openIn(LoginScreen::Mode mode) {
        makeScreen();
        QTRY_COMPARE(_screen->mode(), mode);
    }

    // Finds the field by object name whether it is visible or not, and gives null when there is
    // none. type() adds the check that the user could see it.
    AuthField* field(const char* name) const {
        return _screen->findChild<AuthField*>(QString::fromLatin1(name));
    }
    // Replaces the whole text instead of adding to it, which lets a test correct an entry by
    // calling this again. Tests about keys or Enter use QTest::keyClicks and keyClick instead.
    void type(const char* name, const QString& text) {
        AuthField* f = field(name);
        QVERIFY2(f && f->isVisibleTo(_screen.get()), name);
        f->setText(text);
    }
    // The button of the form now shown.
    QPushButton* button(const char* name) const {
        // A name may exist on a form that is hidden at the moment, so the first match is not
        // enough. isVisibleTo() asks whether the widget would show if the screen did, and is false
        // when a parent in between is hidden.
        for (auto* b : _screen->findChildren<QPushButton*>(QString::fromLatin1(name)))
            if (b->isVisibleTo(_screen.get()))
                return b;
        return nullptr;
    }
    void click(const char* name) {
        QPushButton* b = button(name);
        QVERIFY2(b, name);
        // QPushButton::click() does nothing on a disabled button. Without this check the test
        // would only fail later, on a wait that gives no reason.
        QVERIFY2(b->isEnabled(), name);
        b->click();
    }
    QString title() const {
        return _screen->findChild<QLabel*>(QStringLiteral("authTitle"))->text();
    }
    // A hidden label counts as no subtitle, even if it still holds text.
    QString subtitle() const {
        auto* label = _screen->findChild<QLabel*>(QStringLiteral("authSubtitle"));
        return label->isVisibleTo(_screen.get()) ? label->text() : QString();
    }
    // Covers notices of every kind, such as the one about a removed computer. notice() narrows
    // them to the form's own.
    QList<AuthNotice*> notices() const {
        QList<AuthNotice*> shown;
        for (auto* n : _screen->findChildren<AuthNotice*>())
            if (n->isVisibleTo(_screen.get()))
                shown << n;
        return shown;
    }
    // The form's notice: "error: text", "info: text" or "" when none is shown.
    QString notice() const {
        for (auto* n : notices())
            if (n->objectName() == QLatin1String("formNotice"))
                return (n->error() ? QStringLiteral("error: ") : QStringLiteral("info: ")) +
                       n->findChild<QLabel*>(QStringLiteral("authNoticeText"))->text();
        return {};
    }
    // Keeps the order of arrival, so at(1) is the second request to that path. The result is a
    // copy and does not grow with later requests. Callers wait for an effect of the request before
    // using first(), which needs a non-empty list.
    QList<StubRequest> sent(HttpStub& stub, const QByteArray& path) const {
        QList<StubRequest> found;
        for (const StubRequest& r : stub.requests)
            if (r.path == path)
                found << r;
        return found;
    }

private Q_SLOTS:
    // Runs before every test function and again before every data row.
    void init() {
        _stub = std::make_unique<HttpStub>();
        _otherStub = std::make_unique<HttpStub>();
        _api = std::make_unique<DesktopApi>(_stub->port(), QStringLiteral("desk"));
        _api->requestTimeout = 5s;
        _other = std::make_unique<DesktopApi>(_otherStub->port(), QStringLiteral("desk-2"));
        auto host = std::make_unique<FixedHost>();
        // Taken before the move, which leaves the unique_ptr empty.
        _host = host.get();
        SystemInfo::setInstance(std::move(host));
        // The default is a registered, active computer, which opens the unlock form. Tests that
        // start online call status() again before they open the screen.
        status({{"registered", true}, {"deviceStatus", "ACTIVE"}, {"clinic", "Test Clinic"}});
        // Answers paths that a test has not scripted, such as the validate call that load()
        // counts.
        _stub->fallback([](const StubRequest&) { return StubReply::json(Json::object()); });
        _otherStub->fallback([](const StubRequest&) { return StubReply::json(Json::object()); });
        _opened.clear();
        _openFailure.reset();
        _personClinic = nullptr;
        _identified.clear();
        _signedIn = 0;
    }

    void cleanup() {
        // The screen goes first because it uses the clients and its callbacks point into this
        // object. The clients then go before the stubs they talk to.
        _screen.reset();
        _api.reset();
        _other.reset();
        _stub.reset();
        _otherStub.reset();
    }

    // Each row gives a status reply and the form that must follow from it. Modes are stored as
    // int, and load() casts the screen's mode to match.
    void load_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<bool>("removedNotice");
        QTest::addColumn<bool>("offlineButton");
        QTest::addColumn<bool>("validates");
        // Follows the clinic's name, or "Your clinic" when the reply has none.
        const QString unlockTail =
            ". Use your Velmora Vuvove email and password. No internet is needed.";
        const QString registeredOnline = "Use your Velmora Vuvove website account. This refreshes "
                                         "your permissions and renews your offline access.";
        const QString firstOnline = "Use your Velmora Vuvove website account, the same one you use "
                                    "online. This computer connects to your clinic automatically "
                                    "the first time (internet needed once).";
        QTest::newRow("registered")
            << R"({"registered":true,"deviceStatus":"ACTIVE","clinic":"Test Clinic"})" << 200
            << int(LoginScreen::Mode::unlock) << "Log in"
            << "Test Clinic" + unlockTail << false << false << true;
        // The device status is absent here as well, and that must not be taken for a removal: the
        // unlock form still opens.
        QTest::newRow("no clinic name")
            << R"({"registered":true})" << 200 << int(LoginScreen::Mode::unlock) << "Log in"
            << "Your clinic" + unlockTail << false << false << true;
        // Registered but removed, so unlocking is not offered. The title differs from that of a
        // computer never registered, "Sign in online" against "Sign in", and a notice explains
        // why.
        QTest::newRow("removed") << R"({"registered":true,"deviceStatus":"REVOKED"})" << 200
                                 << int(LoginScreen::Mode::online) << "Sign in online"
                                 << registeredOnline << true << false << false;
        QTest::newRow("not registered")
            << R"({"registered":false})" << 200 << int(LoginScreen::Mode::online) << "Sign in"
            << firstOnline << false << false << false;
        // An error reply leads to the same form and texts as an unregistered computer, so a
        // failing status question still leaves a way to sign in.
        QTest::newRow("status fails")
            << R"({"message":"down"})" << 500 << int(LoginScreen::Mode::online) << "Sign in"
            << firstOnline << false << false << false;
    }
    void load() {
        QFETCH(QString, reply);
        QFETCH(int, code);
        QFETCH(int, mode);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QFETCH(bool, removedNotice);
        QFETCH(bool, offlineButton);
        QFETCH(bool, validates);
        status(Json::parse(reply.toStdString()), code);
        makeScreen();
        // Can be compared without waiting: the reply needs the event loop, which has not run since
        // the screen was made.
        QCOMPARE(_screen->mode(), LoginScreen::Mode::loading);
        QCOMPARE(this->title(), QStringLiteral("Velmora Vuvove"));
        QVERIFY(_screen->findChild<QWidget*>(QStringLiteral("loadingIndicator")));
        QTRY_COMPARE(int(_screen->mode()), mode);
        QTRY_COMPARE(this->title(), title);
        QTRY_COMPARE(this->subtitle(), subtitle);
        const QList<AuthNotice*> shown = notices();
        // The empty check comes first because first() must not be called on an empty list.
        QCOMPARE(!shown.isEmpty() && shown.first()->objectName() == "revokedNotice", removedNotice);
        if (removedNotice)
            QCOMPARE(shown.first()->text(), LoginScreen::revokedText);
        QCOMPARE(button("useOfflineButton") != nullptr, offlineButton);
        // Only the rows that end in the unlock form expect a validate call: one for "registered",
        // none for "removed".
        QTRY_COMPARE(sent(*_stub, "/api/desktop/auth/validate").size(), validates ? 1 : 0);
        const StubRequest& first = _stub->requests.first();
        QCOMPARE(first.path, QByteArray("/api/desktop/auth/status"));
        // Nobody has signed in at this point, so the status question must work without a token.
        QVERIFY(!first.hasHeader("authorization"));
    }

    void unlockSignsIn() {
        openIn(LoginScreen::Mode::unlock);
        _stub->on("POST", "/api/desktop/auth/unlock", StubReply::json(signedInReply));
        // The spaces are deliberate. The e-mail is sent trimmed, while the password goes out as "
        // my pass " because spaces can be part of it.
        QTest::keyClicks(field("emailField")->input(), QStringLiteral("  ana@clinic.test "));
        QTest::keyClicks(field("passwordField")->input(), QStringLiteral(" my pass "));
        QCOMPARE(field("passwordField")->label(), QStringLiteral("Password"));
        // Enter in the password runs the form's primary action.
        QTest::keyClick(field("passwordField")->input(), Qt::Key_Return);
        QTRY_COMPARE(_signedIn, 1);
        // The person's clinic is looked up with the trimmed e-mail. The lookup gives null here, so
        // the unlock request below arrives at the computer's own clinic.
        QCOMPARE(_opened, QStringList{QStringLiteral("person:ana@clinic.test")});
        const StubRequest unlock = sent(*_stub, "/api/desktop/auth/unlock").first();
        QCOMPARE(unlock.json(), Json({{"email", "ana@clinic.test"}, {"password", " my pass "}}));
        QVERIFY(!unlock.hasHeader("authorization"));
        QCOMPARE(_api->accessToken, QStringLiteral("user-token"));
        const QList<QStringList> identified{
            {QStringLiteral("ana@clinic.test"), QStringLiteral("org-1")}};
        QCOMPARE(_identified, identified);
        // The password is not kept once it has been used.
        QTRY_COMPARE(field("passwordField")->text(), QString());
    }

    // Here the lookup by e-mail finds another clinic. The unlock must go there, and so must the
    // token, while the first client is left without one.
    void unlockInThePersonsClinic() {
        openIn(LoginScreen::Mode::unlock);
        _personClinic = _other.get();
        _otherStub->on("POST", "/api/desktop/auth/unlock", StubReply::json(signedInReply));
        type("emailField", QStringLiteral("ana@clinic.test"));
        type("passwordField", QStringLiteral("pw"));
        click("logInButton");
        QTRY_COMPARE(_signedIn, 1);
        QCOMPARE(sent(*_otherStub, "/api/desktop/auth/unlock").size(), 1);
        QCOMPARE(sent(*_stub, "/api/desktop/auth/unlock").size(), 0);
        QCOMPARE(_other->accessToken, QStringLiteral("user-token"));
        QVERIFY(!_api->accessToken);
    }

    // The code in the body decides what happens next, not the HTTP status, which is 401 in every
    // row. Four codes move to the online form; a wrong password stays where it is.
    void unlockFailures_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("toOnline");
        QTest::newRow("expired") << "OFFLINE_EXPIRED" << true;
        QTest::newRow("needs online") << "NEEDS_ONLINE_SIGN_IN" << true;
        QTest::newRow("revoked") << "ACCESS_REVOKED" << true;
        QTest::newRow("inactive") << "ACCOUNT_INACTIVE" << true;
        QTest::newRow("wrong password") << "INVALID_CREDENTIALS" << false;
    }
    void unlockFailures() {
        QFETCH(QString, code);
        QFETCH(bool, toOnline);
        openIn(LoginScreen::Mode::unlock);
        _stub->on("POST", "/api/desktop/auth/unlock",
                  StubReply::json(
                      {{"message", "Service says <b>no</b>."}, {"code", code.toStdString()}}, 401));
        type("emailField", QStringLiteral("ana@clinic.test"));
        type("passwordField", QStringLiteral("pw"));
        // Lets pending layout work finish, so the positions taken next are the final ones.
        QCoreApplication::processEvents();
        // Measured relative to the screen, so a shift of the whole card shows up as well as a
        // shift inside the form.
        const auto place = [this](const char* name) {
            return QRect(field(name)->mapTo(_screen.get(), QPoint()), field(name)->size());
        };
        const QRect email = place("emailField"), password = place("passwordField");
        click("logInButton");
        // click() makes the screen busy at once, so this cannot pass before the reply has been
        // handled.
        QTRY_VERIFY(!_screen->busy());
        QCOMPARE(_screen->mode(), toOnline ? LoginScreen::Mode::online : LoginScreen::Mode::unlock);
        QCOMPARE(notice(), QStringLiteral("error: Service says <b>no</b>."));
        // The refusal takes the room kept for it: the card stays where it was, its fields whole.
        if (!toOnline) {
            // A notice that did push the fields would do so in a layout pass, which has to run
            // before comparing.
            QCoreApplication::processEvents();
            QCOMPARE(place("emailField"), email);
            QCOMPARE(place("passwordField"), password);
        }
        // Shown as typed by the service, never as markup.
        for (auto* n : notices())
            QCOMPARE(n->findChild<QLabel*>(QStringLiteral("authNoticeText"))->textFormat(),
                     Qt::PlainText);
        QCOMPARE(_signedIn, 0);
        // A wrong password is typed again from an empty field, which has the focus.
        if (code == QLatin1String("INVALID_CREDENTIALS")) {
            QTRY_COMPARE(field("passwordField")->text(), QString());
            QTRY_VERIFY(field("passwordField")->input()->hasFocus());
            QTRY_COMPARE(field("emailField")->text(), QStringLiteral("ana@clinic.test"));
        }
    }

    // Enter in the e-mail field goes on to an empty password, and signs in once it is typed.
    void enterInTheEmailField() {
        openIn(LoginScreen::Mode::unlock);
        _stub->on("POST", "/api/desktop/auth/unlock", StubReply::json(signedInReply));
        QTest::keyClicks(field("emailField")->input(), QStringLiteral("ana@clinic.test"));
        QTest::keyClick(field("emailField")->input(), Qt::Key_Return);
        QTRY_VERIFY(field("passwordField")->input()->hasFocus());
        // The first Enter only moved the focus. An unlock with an empty password must not be sent.
        QCOMPARE(sent(*_stub, "/api/desktop/auth/unlock").size(), 0);
        QTest::keyClicks(field("passwordField")->input(), QStringLiteral("pw"));
        // Sent to the e-mail input again, though the focus has moved. With both fields filled the
        // same key now submits, and only once.
        QTest::keyClick(field("emailField")->input(), Qt::Key_Return);
        QTRY_COMPARE(_signedIn, 1);
        QCOMPARE(sent(*_stub, "/api/desktop/auth/unlock").size(), 1);
    }

    void onlineWithAuthenticatorCode() {
        openIn(LoginScreen::Mode::unlock);
        click("signInOnlineInsteadButton");
        QCOMPARE(_screen->mode(), LoginScreen::Mode::online);
        QCOMPARE(field("passwordField")->label(), QStringLiteral("Website password"));
        // Counts sign-in requests. The first is answered with ticket-1, the second with ticket-2,
        // and the third signs in, so the second plays a code that was not accepted.
        int round = 0;
        _stub->on("POST", "/api/desktop/auth/online-sign-in", [&round](const StubRequest&) {
            ++round;
            if (round < 3)
                return StubReply::json(
                    {{"mfaRequired", true}, {"mfaTicket", "ticket-" + std::to_string(round)}});
            return StubReply::json(signedInReply);
        });
        type("emailField", QStringLiteral(" ana@clinic.test "));
        type("passwordField", QStringLiteral("web pass"));
        click("signInOnlineButton");
        QTRY_COMPARE(_screen->mode(), LoginScreen::Mode::mfa);
        QTRY_COMPARE(title(), QStringLiteral("Confirm it is you"));
        QCOMPARE(sent(*_stub, "/api/desktop/auth/online-sign-in").first().json(),
                 Json({{"email", "ana@clinic.test"}, {"password", "web pass"}}));

        type("codeField", QStringLiteral(" 123456 "));
        click("verifyButton");
        // The count rises when the stub gets the request, before the screen has the answer. The
        // wait for busy() that follows covers the rest.
        QTRY_COMPARE(round, 2);
        QTRY_VERIFY(!_screen->busy());
        QCOMPARE(_screen->mode(), LoginScreen::Mode::mfa);
        // A code that was not accepted is cleared, ready for the next one.
        QTRY_COMPARE(field("codeField")->text(), QString());
        // The code goes to the same path as the password, so the screen has to keep the e-mail and
        // password from the earlier form and send them again. The code is trimmed.
        QCOMPARE(sent(*_stub, "/api/desktop/auth/online-sign-in").at(1).json(),
                 Json({{"email", "ana@clinic.test"},
                       {"password", "web pass"},
                       {"mfaTicket", "ticket-1"},
                       {"mfaCode", "123456"}}));

        // Enter in the code verifies, with the newer ticket.
        type("codeField", QStringLiteral("654321"));
        QTest::keyClick(field("codeField")->input(), Qt::Key_Return);
        QTRY_COMPARE(_signedIn, 1);
        QCOMPARE(sent(*_stub, "/api/desktop/auth/online-sign-in").at(2).json()["mfaTicket"],
                 "ticket-2");
    }

    void backButtonsAndKeptText() {
        status({{"registered", true}});
        openIn(LoginScreen::Mode::unlock);
        type("emailField", QStringLiteral("ana@clinic.test"));
        click("signInOnlineInsteadButton");
        // This button is there because the online form was reached from the unlock form. In
        // load(), where the screen opens online directly, it is absent.
        click("useOfflineButton");
        QCOMPARE(_screen->mode(), LoginScreen::Mode::unlock);
        click("signInOnlineInsteadButton");
        click("forgotPasswordButton");
        QCOMPARE(_screen->mode(), LoginScreen::Mode::forgot);
        QCOMPARE(title(), QStringLiteral("Reset your password"));
        // The e-mail typed before is the one the reset form shows.
        QCOMPARE(field("emailField")->text(), QStringLiteral("ana@clinic.test"));
        click("backToSignInButton");
        // Going back from the reset form leads to the online form it was opened from, not to the
        // unlock form the screen started with.
        QCOMPARE(_screen->mode(), LoginScreen::Mode::online);
    }

    void temporaryPasswordThenRegistration() {
        status({{"registered", false}});
        openIn(LoginScreen::Mode::online);
        // Each reply names the next step and carries the id it needs: change-1 goes into the
        // password change, pending-1 into the registration. No click confirms the device; the
        // screen registers it on its own.
        _stub->on("POST", "/api/desktop/auth/online-sign-in",
                  StubReply::json({{"step", "CHANGE_PASSWORD"}, {"changeId", "change-1"}}));
        _stub->on("POST", "/api/desktop/auth/change-password",
                  StubReply::json({{"step", "CONFIRM_DEVICE"}, {"pendingId", "pending-1"}}));
        _stub->on("POST", "/api/desktop/device/register", StubReply::json(signedInReply));
        // Padded, so that the "front-desk" expected in the request below also shows the trimming.
        _host->name = QStringLiteral("  front-desk  ");
        type("emailField", QStringLiteral("admin@clinic.test"));
        type("passwordField", QStringLiteral("TEMP-1234"));
        click("signInOnlineButton");
        QTRY_COMPARE(_screen->mode(), LoginScreen::Mode::change);
        QTRY_COMPARE(title(), QStringLiteral("Choose a new password"));

        type("newPasswordField", QStringLiteral("new-password-1"));
        type("repeatField", QStringLiteral("new-password-2"));
        click("changePasswordButton");
        // The screen compares the two entries itself, so the notice is there without a wait and
        // nothing is sent.
        QCOMPARE(notice(), QStringLiteral("error: ") + LoginScreen::mismatchText);
        QCOMPARE(sent(*_stub, "/api/desktop/auth/change-password").size(), 0);

        type("repeatField", QStringLiteral("new-password-1"));
        QTest::keyClick(field("repeatField")->input(), Qt::Key_Return);
        QTRY_COMPARE(_signedIn, 1);
        // The user does not type the temporary password twice: currentPassword is the one entered
        // in the sign-in form.
        QCOMPARE(sent(*_stub, "/api/desktop/auth/change-password").first().json(),
                 Json({{"changeId", "change-1"},
                       {"currentPassword", "TEMP-1234"},
                       {"newPassword", "new-password-1"}}));
        QCOMPARE(sent(*_stub, "/api/desktop/device/register").first().json(),
                 Json({{"pendingId", "pending-1"},
                       {"deviceName", "front-desk"},
                       {"confirmClinic", true}}));
        QCOMPARE(_api->accessToken, QStringLiteral("user-token"));
        QTRY_COMPARE(field("newPasswordField")->text(), QString());
        QTRY_COMPARE(field("repeatField")->text(), QString());
    }

    // What the welcome screen took goes straight into the online sign-in, on a registered
    // computer too: a temporary password is changed there and ends signed in.
    void continuedFromTheWelcomeScreen() {
        status({{"registered", true}});
        _stub->on("POST", "/api/desktop/auth/online-sign-in",
                  StubReply::json({{"step", "CHANGE_PASSWORD"}, {"changeId", "change-2"}}));
        _stub->on("POST", "/api/desktop/auth/change-password", StubReply::json(signedInReply));
        // openIn() would wait for the unlock form. Here continueOnline() is called while the
        // status reply is still out, and that reply must not pull the screen back to unlocking.
        makeScreen();
        _screen->continueOnline(QStringLiteral("nurse@clinic.test"), QStringLiteral("TEMP-9"));
        QTRY_COMPARE(_screen->mode(), LoginScreen::Mode::change);
        QCOMPARE(sent(*_stub, "/api/desktop/auth/online-sign-in").first().json()["email"],
                 Json("nurse@clinic.test"));
        type("newPasswordField", QStringLiteral("fresh-pass-1"));
        type("repeatField", QStringLiteral("fresh-pass-1"));
        click("changePasswordButton");
        QTRY_COMPARE(_signedIn, 1);
        QCOMPARE(
            sent(*_stub, "/api/desktop/auth/change-password").first().json()["currentPassword"],
            Json("TEMP-9"));
    }

    // The temporary password must not linger in the form after the change is called off.
    void cancelClearsTheTemporaryPassword() {
        status({{"registered", false}});
        openIn(LoginScreen::Mode::online);
        _stub->on("POST", "/api/desktop/auth/online-sign-in",
                  StubReply::json({{"step", "CHANGE_PASSWORD"}, {"changeId", "change-1"}}));
        type("passwordField", QStringLiteral("TEMP"));
        click("signInOnlineButton");
        QTRY_COMPARE(_screen->mode(), LoginScreen::Mode::change);
        click("cancelButton");
        QCOMPARE(_screen->mode(), LoginScreen::Mode::online);
        QCOMPARE(field("passwordField")->text(), QString());
    }

    // A name that is blank or a single character after trimming gives way to a general one. A long
    // name is cut: 150 characters become 100.
    void deviceName_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("name");
        QTest::newRow("one character") << "a"
                                       << "This computer";
        QTest::newRow("blank") << "   "
                               << "This computer";
        QTest::newRow("trimmed") << "  pc-7  "
                                 << "pc-7";
        QTest::newRow("long") << QString(150, 'x') << QString(100, 'x');
    }
    void deviceName() {
        QFETCH(QString, host);
        QFETCH(QString, name);
        QCOMPARE(LoginScreen::deviceName(host), name);
    }

    // The step to another clinic can follow the sign-in itself or a password change, and both must
    // end the same way.
    void otherClinic_data() {
        QTest::addColumn<bool>("afterChange");
        QTest::newRow("online sign-in") << false;
        QTest::newRow("after password change") << true;
    }
    void otherClinic() {
        QFETCH(bool, afterChange);
        status({{"registered", false}});
        openIn(LoginScreen::Mode::online);
        // The id picks the clinic that openClinic() is asked for. The token then goes to that
        // clinic's resume request, which leads on to registering the computer there.
        const Json other = {{"step", "OTHER_CLINIC"},
                            {"organization", {{"id", "org-2"}, {"name", "Hill Clinic"}}},
                            {"accessToken", "resume-token"}};
        if (afterChange) {
            _stub->on("POST", "/api/desktop/auth/online-sign-in",
                      StubReply::json({{"step", "CHANGE_PASSWORD"}, {"changeId", "c"}}));
            _stub->on("POST", "/api/desktop/auth/change-password", StubReply::json(other));
        } else {
            _stub->on("POST", "/api/desktop/auth/online-sign-in", StubReply::json(other));
        }
        _otherStub->on("POST", "/api/desktop/auth/resume",
                       StubReply::json({{"step", "CONFIRM_DEVICE"}, {"pendingId", "p-2"}}));
        _otherStub->on("POST", "/api/desktop/device/register", StubReply::json(signedInReply));
        type("emailField", QStringLiteral("ana@clinic.test"));
        type("passwordField", QStringLiteral("old-pass"));
        click("signInOnlineButton");
        if (afterChange) {
            QTRY_COMPARE(_screen->mode(), LoginScreen::Mode::change);
            type("newPasswordField", QStringLiteral("new-pass-1"));
            type("repeatField", QStringLiteral("new-pass-1"));
            click("changePasswordButton");
        }
        QTRY_COMPARE(_signedIn, 1);
        // A single entry also shows that the online sign-in does no lookup by e-mail.
        QCOMPARE(_opened, QStringList{QStringLiteral("org-2")});
        // The password passed on is the one valid by then: the new one after a change, otherwise
        // the one typed at sign-in.
        QCOMPARE(sent(*_otherStub, "/api/desktop/auth/resume").first().json(),
                 Json({{"accessToken", "resume-token"},
                       {"password", afterChange ? "new-pass-1" : "old-pass"}}));
        QCOMPARE(sent(*_otherStub, "/api/desktop/device/register").size(), 1);
        QCOMPARE(_other->accessToken, QStringLiteral("user-token"));
        QVERIFY(!_api->accessToken);
    }

    // No password is typed. The request goes out all the same, and the service's refusal is what
    // the form shows.
    void resetLink() {
        status({{"registered", false}});
        openIn(LoginScreen::Mode::online);
        _stub->on("POST", "/api/desktop/auth/online-sign-in",
                  StubReply::json({{"message", "Wrong password."}}, 401));
        _stub->on("POST", "/api/desktop/auth/forgot-password",
                  StubReply::json({{"message", "If the account exists, a link is on its way."}}));
        type("emailField", QStringLiteral(" ana@clinic.test "));
        click("signInOnlineButton");
        QTRY_COMPARE(notice(), QStringLiteral("error: Wrong password."));
        click("forgotPasswordButton");
        // Changing forms drops the old notice at once, so a sign-in error does not appear over the
        // reset form.
        QCOMPARE(notice(), QString());
        click("sendResetLinkButton");
        // A successful request is reported as information, and the form stays open.
        QTRY_COMPARE(notice(),
                     QStringLiteral("info: If the account exists, a link is on its way."));
        QCOMPARE(_screen->mode(), LoginScreen::Mode::forgot);
        QCOMPARE(sent(*_stub, "/api/desktop/auth/forgot-password").first().json(),
                 Json({{"email", "ana@clinic.test"}}));
        click("backToSignInButton");
        QCOMPARE(notice(), QString());
    }

    // The text is the start of the expected notice, so a message may go on with further detail.
    void otherFailuresAreShown_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("time-out") << "timeout"
                                  << "The service did not answer in time.";
        QTest::newRow("refused") << "refused"
                                 << "The service could not be reached";
        QTest::newRow("no token") << "notoken" << LoginScreen::noTokenText;
        QTest::newRow("clinic switch") << "switch"
                                       << "The clinic could not be opened.";
    }
    void otherFailuresAreShown() {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        status({{"registered", false}});
        // Done before openIn(), because the screen is tied to the client it is created with.
        if (kind == "refused") {
            // The status question fails too, which leaves the online form.
            _api = std::make_unique<DesktopApi>(closedPort(), QStringLiteral("desk"));
        }
        openIn(LoginScreen::Mode::online);
        if (kind == "timeout") {
            // Shortened only after the form is open, so the status question keeps its longer
            // limit. The reply is due after 2000 ms, well past these 200.
            _api->requestTimeout = 200ms;
            StubReply slow = StubReply::json(signedInReply);
            slow.delayMs = 2000;
            _stub->on("POST", "/api/desktop/auth/online-sign-in", slow);
        } else if (kind == "notoken") {
            // A reply with a user but no token must count as a failure, not as a sign-in.
            _stub->on("POST", "/api/desktop/auth/online-sign-in",
                      StubReply::json({{"user", {{"email", "a@b.c"}}}}));
        } else if (kind == "switch") {
            // openClinic() throws this very text, so the notice shows that the message reaches the
            // user.
            _openFailure = text;
            _stub->on("POST", "/api/desktop/auth/online-sign-in",
                      StubReply::json({{"step", "OTHER_CLINIC"},
                                       {"organization", {{"id", "org-2"}}},
                                       {"accessToken", "r"}}));
        }
        type("emailField", QStringLiteral("ana@clinic.test"));
        type("passwordField", QStringLiteral("pw"));
        click("signInOnlineButton");
        QTRY_VERIFY(!_screen->busy());
        QVERIFY2(notice().startsWith(QStringLiteral("error: ") + text), qPrintable(notice()));
        QCOMPARE(_screen->mode(), LoginScreen::Mode::online);
        QCOMPARE(_signedIn, 0);
        QVERIFY(!_api->accessToken);
    }

    void busyKeepsSecondaryButtonsUsable() {
        openIn(LoginScreen::Mode::unlock);
        StubReply slow = StubReply::json({{"message", "Account locked."}, {"code", "LOCKED"}}, 423);
        // Leaves time to check the busy state and change forms before the reply arrives.
        slow.delayMs = 600;
        _stub->on("POST", "/api/desktop/auth/unlock", slow);
        type("emailField", QStringLiteral("ana@clinic.test"));
        type("passwordField", QStringLiteral("pw"));
        click("logInButton");
        QVERIFY(_screen->busy());
        auto* primary = qobject_cast<AuthButton*>(button("logInButton"));
        QVERIFY(primary);
        QVERIFY(!primary->isEnabled());
        // While busy, the spinner takes the place of the button's text.
        QCOMPARE(primary->text(), QString());
        QVERIFY(primary->spinner()->isVisibleTo(primary));
        QVERIFY(button("signInOnlineInsteadButton")->isEnabled());
        // Leaves the unlock form with its request still under way.
        click("signInOnlineInsteadButton");
        QCOMPARE(_screen->mode(), LoginScreen::Mode::online);
        // The late reply's failure lands in the form shown by then.
        QTRY_COMPARE(notice(), QStringLiteral("error: Account locked."));
        // The online form's main button must be usable once the late reply is in, or the user
        // could not go on.
        QTRY_VERIFY(button("signInOnlineButton")->isEnabled());
    }
};

// Creates the QApplication that widgets need. The .moc include below is required because the
// Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(LoginTest)
#include "test_login.moc"
