/*
 * Runs the screen shown before login, with a home, an online sign-in and a registration view. The
 * state lives in a few members (view, ticket, message, error and busy flag), and _render rebuilds
 * the content from them, so a change shows only after _render runs. Sign-in is a coroutine that
 * may take two rounds: the first sends e-mail and password, and if the service asks for a second
 * factor its ticket switches the form to the code step. The three input fields are created once
 * and reused, so typed text outlives a render.
 */
#include "shell/welcome_screen.h"

#include "api/desktop_api.h"
#include "kit/common.h"
#include "shell/auth_shell.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// Gives nothing for a non-object, a missing key or a null value, so callers can assign the result
// straight to an optional member.
std::optional<QString> textAt(const Json& object, const char* key) {
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return jsonText(*it);
}

// The property marks the fields that are reused across renders, unlike the labels and buttons,
// which are built anew each time.
AuthField* keptField(const QString& name, AuthField* field) {
    field->setObjectName(name);
    field->setProperty("authKeep", true);
    return field;
}

QLabel* plainText(const QString& name, const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

AuthButton* named(const QString& name, AuthButton* button) {
    button->setObjectName(name);
    return button;
}

} // namespace

QString WelcomeScreen::registerPracticeAddress() {
    const QString setting = qEnvironmentVariable("VELMORA_REGISTER_ADDRESS").trimmed();
    if (setting.startsWith(QLatin1String("https://")))
        return setting;
    return QStringLiteral("https://www.velmora.health/register-practice");
}

WelcomeScreen::WelcomeScreen(DesktopApi& api, std::function<void()> logIn, QWidget* parent)
    : WelcomeScreen(api, std::move(logIn), {}, parent) {}

WelcomeScreen::WelcomeScreen(DesktopApi& api, std::function<void()> logIn,
                             ContinueOnline continueOnline, QWidget* parent)
    : QWidget(parent), _api(&api), _logIn(std::move(logIn)),
      _continueOnline(std::move(continueOnline)) {
    setObjectName(QStringLiteral("welcomeScreen"));
    // The fields and the shell must exist before the _render call at the end, which puts them on
    // screen.
    _email = keptField(QStringLiteral("emailField"),
                       new AuthField(QStringLiteral("Online account email"), AuthGlyph::Mail, false,
                                     {}, true, AuthField::Keyboard::Email));
    _password = keptField(QStringLiteral("passwordField"),
                          new AuthField(QStringLiteral("Password"), AuthGlyph::Lock, true,
                                        [this] { _signInOnline(); }));
    _code = keptField(QStringLiteral("codeField"),
                      new AuthField(
                          QStringLiteral("6-digit authenticator code"), AuthGlyph::Pin, false,
                          [this] { _signInOnline(); }, true, AuthField::Keyboard::Number));
    // Enter in the e-mail field moves on to the password, or signs in once it is typed.
    _email->setSubmit([this] {
        if (_password->text().isEmpty())
            _password->input()->setFocus();
        else
            _signInOnline();
    });
    // Starts without a title or content; _render fills both in.
    _shell = new AuthShell(QString(), std::nullopt, {});
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_shell);
    _render();
}

// Serves the password step and the code step alike; whether _mfaTicket is set tells them apart. It
// is started from button and Enter callbacks that do not wait for it, so failures are caught here
// and turned into a message.
QCoro::Task<> WelcomeScreen::_signInOnline() {
    // The screen can be destroyed while the request is pending. After the await, members may be
    // touched only once this pointer has been checked.
    QPointer<WelcomeScreen> self(this);
    if (_busy)
        co_return;
    // With a handler set, the credentials go to it and no request is made here. Both texts are
    // copied before the password field is cleared, and the busy flag stays off.
    if (_continueOnline) {
        const QString email = _email->text().trimmed(), password = _password->text();
        _password->clear();
        _continueOnline(email, password);
        co_return;
    }
    // Set before the await so that a second Enter or click returns at the guard above. The render
    // shows the busy state and removes the old message while the request runs.
    _busy = true;
    _message.reset();
    _error = false;
    _render();
    try {
        std::optional<QString> code;
        // The code field is read only in the second round; in the first the code stays unset
        // rather than being sent as empty text.
        if (_mfaTicket)
            code = _code->text().trimmed();
        // The second round sends the e-mail and password again along with the ticket and code, so
        // the password field must keep its text until sign-in has succeeded.
        const Json reply = co_await _api->cloudSignIn(_email->text().trimmed(), _password->text(),
                                                      _mfaTicket, code);
        if (!self)
            co_return;
        const auto mfa = reply.find("mfaRequired");
        // Only a boolean true asks for the second factor; a missing key or a value of another type
        // takes the signed-in branch.
        if (mfa != reply.end() && mfa->is_boolean() && mfa->get<bool>()) {
            // Storing the ticket is what moves the form on: the view stays "online", and _render
            // picks the code step because a ticket is present.
            _mfaTicket = textAt(reply, "mfaTicket");
            _message = textAt(reply, "message");
            _error = false;
            _code->clear();
        } else {
            // Back to the home view, where the notice shows the confirmation. The ticket is
            // dropped because it belonged to this sign-in only.
            _view = QStringLiteral("home");
            _mfaTicket.reset();
            _message = signedInText;
            _error = false;
            // The password was for this one check; it is not kept on screen afterwards.
            _password->clear();
            _code->clear();
        }
    } catch (const ApiException& failure) {
        // A failure leaves view, ticket and fields as they were, so the user can correct the
        // password or code and try again.
        if (self) {
            _error = true;
            _message = failure.needsInternet() ? QStringLiteral("No internet: ") + failure.message
                                               : failure.message;
        }
    } catch (...) {
        // A time-out or an unreachable service: the user sees why.
        if (self) {
            _error = true;
            _message = failureMessage(std::current_exception());
        }
    }
    if (!self)
        co_return;
    // Reached after success and failure alike; without it the guard at the top would refuse later
    // attempts.
    _busy = false;
    _render();
}

// Changes the view and drops the old message, so a notice does not follow the user to another
// view. Back from the online view also drops the ticket, so the next visit begins with e-mail and
// password again.
void WelcomeScreen::_show(const QString& view, bool dropTicket) {
    _view = view;
    if (dropTicket)
        _mfaTicket.reset();
    _message.reset();
    _render();
}

// Without a message this returns an empty widget of zero height under the same object name, so the
// form has a notice in the same place either way.
QWidget* WelcomeScreen::_notice() {
    QWidget* notice = nullptr;
    if (_message) {
        notice = new AuthNotice(*_message, _error);
    } else {
        notice = new QWidget;
        notice->setFixedHeight(0);
    }
    notice->setObjectName(QStringLiteral("formNotice"));
    return notice;
}

// Builds the content for the current state and hands it to the shell. Any view name other than
// "online" and "register" shows home.
void WelcomeScreen::_render() {
    QList<QWidget*> children;
    QString title;
    QString subtitle;
    const auto secondary = [](const QString& name, const QString& label,
                              std::function<void()> action) {
        return named(name, new AuthButton(label, std::move(action), false, true));
    };
    if (_view == QLatin1String("online")) {
        // One view with two steps: no ticket asks for e-mail and password, a ticket asks for the
        // code. The main button of both calls _signInOnline and takes the busy flag.
        if (!_mfaTicket) {
            title = QStringLiteral("Sign in online");
            subtitle = QStringLiteral("Needs the internet once on this computer. Your password is "
                                      "then checked here, so later logins work offline.");
            children << _email << _password << _notice()
                     << named(QStringLiteral("signInOnlineButton"),
                              new AuthButton(
                                  QStringLiteral("Sign in online"), [this] { _signInOnline(); },
                                  _busy, false));
        } else {
            title = QStringLiteral("Confirm it is you");
            subtitle = QStringLiteral("Open your authenticator app and enter the 6-digit code for "
                                      "your Velmora website account.");
            children << _code << _notice()
                     << named(QStringLiteral("verifyButton"),
                              new AuthButton(
                                  QStringLiteral("Verify and continue"),
                                  [this] { _signInOnline(); }, _busy, false));
        }
        children << secondary(QStringLiteral("backButton"), QStringLiteral("Back"),
                              [this] { _show(QStringLiteral("home"), true); });
    } else if (_view == QLatin1String("register")) {
        title = QStringLiteral("Create your account");
        subtitle = QStringLiteral("Registering needs the internet, so it is done on the Velmora "
                                  "website from any device.");
        auto* address = plainText(QStringLiteral("registerAddress"), registerPracticeAddress());
        // The address is text to select and copy, by mouse or keyboard; it is not a link that
        // opens.
        address->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        address->setStyleSheet(QStringLiteral("color: #1D4ED8; font-weight: 700;"));
        // The sign-in button here has the same object name as the one in the online view, but it
        // only opens that view and sends nothing.
        children << plainText(QStringLiteral("registerStepOne"),
                              QStringLiteral("1. Open this page and register your hospital or "
                                             "practice:"))
                 << address
                 << plainText(QStringLiteral("registerStepTwo"),
                              QStringLiteral("2. When your registration is approved, come back "
                                             "here and choose \"Sign in online\" once."))
                 << named(QStringLiteral("signInOnlineButton"),
                          new AuthButton(
                              QStringLiteral("Sign in online"),
                              [this] { _show(QStringLiteral("online")); }, false, false))
                 << secondary(QStringLiteral("backButton"), QStringLiteral("Back"),
                              [this] { _show(QStringLiteral("home")); });
    } else {
        title = QStringLiteral("Welcome back");
        subtitle = QStringLiteral("Sign in to continue. Logging in works without the internet.");
        auto* create = new QPushButton(QStringLiteral("New here? Create an account"));
        create->setObjectName(QStringLiteral("createAccountLink"));
        create->setProperty("variant", QStringLiteral("text"));
        create->setCursor(Qt::PointingHandCursor);
        connect(create, &QPushButton::clicked, this, [this] { _show(QStringLiteral("register")); });
        // The notice comes first because a finished online sign-in lands here with its
        // confirmation. Log in is then the next step and is passed on to the callback, if there is
        // one.
        children << _notice()
                 << named(QStringLiteral("logInButton"), new AuthButton(
                                                             QStringLiteral("Log in"),
                                                             [this] {
                                                                 if (_logIn)
                                                                     _logIn();
                                                             },
                                                             false, false))
                 << secondary(QStringLiteral("signInOnlineFirstTimeButton"),
                              QStringLiteral("Sign in online (first time on this computer)"),
                              [this] { _show(QStringLiteral("online")); })
                 << create;
    }
    _shell->setContent(title, subtitle, children);
}
