/*
 * Drives the sign-in form as a state machine: _load asks the service for this computer's state and
 * picks the first mode, and _render rebuilds the card for the current mode. The requests a user
 * starts run as coroutines inside _run, which holds the busy flag, turns exceptions into the error
 * text and renders again, so the steps themselves only change members. A successful sign-in ends
 * in _done, directly from _unlock or by way of _afterSignIn, which may first register the computer
 * or move to another clinic. _api() picks the client for a call, since a clinic opened midway
 * takes over from the screen's own client.
 */
#include "shell/login_screen.h"

#include "api/desktop_api.h"
#include "kit/common.h"
#include "platform/system_info.h"
#include "shell/auth_shell.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

// Gives nothing for a reply that is not an object, for a missing key and for a JSON null alike, so
// callers can compare the result or use value_or without testing the reply's shape first.
std::optional<QString> textAt(const Json& object, const char* key) {
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return jsonText(*it);
}

// The type is tested before the value because get<bool>() throws on another type; the string
// "true" or the number 1 therefore counts as false.
bool isTrue(const Json& object, const char* key) {
    if (!object.is_object())
        return false;
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Failures after which only an online sign-in helps.
bool needsOnline(const std::optional<QString>& code) {
    // A failure without a code matches none of these, since an empty optional equals no value;
    // _run then leaves the mode as it is.
    return code == QLatin1String("OFFLINE_EXPIRED") ||
           code == QLatin1String("NEEDS_ONLINE_SIGN_IN") ||
           code == QLatin1String("ACCESS_REVOKED") || code == QLatin1String("ACCOUNT_INACTIVE");
}

// The input fields are built once and handed to each render that shows them, unlike buttons and
// notices, which are made anew. Typed text thus stays available across modes: the code step sends
// the e-mail and password again, and the password change sends the temporary one.
AuthField* keptField(const QString& name, AuthField* field) {
    field->setObjectName(name);
    field->setProperty("authKeep", true);
    return field;
}

// The caller drops the returned task, so an exception would reach nobody. It is swallowed here,
// and the form works the same whether the check succeeds or fails.
QCoro::Task<> validateInBackground(DesktopApi& api) {
    try {
        co_await api.validateDevice();
    } catch (...) {
    }
}

AuthButton* named(const QString& name, AuthButton* button) {
    button->setObjectName(name);
    return button;
}

} // namespace

LoginScreen::LoginScreen(DesktopApi& api, OpenClinic openClinic,
                         OpenClinicOfPerson openClinicOfPerson, Identified identified,
                         std::function<void()> signedIn, QWidget* parent)
    : QWidget(parent), _screenApi(&api), _openClinic(std::move(openClinic)),
      _openClinicOfPerson(std::move(openClinicOfPerson)), _identified(std::move(identified)),
      _signedIn(std::move(signedIn)) {
    setObjectName(QStringLiteral("loginScreen"));
    _email = keptField(QStringLiteral("emailField"),
                       new AuthField(QStringLiteral("Email"), AuthGlyph::Mail, false, {}, true,
                                     AuthField::Keyboard::Email));
    _password = keptField(QStringLiteral("passwordField"),
                          new AuthField(QStringLiteral("Password"), AuthGlyph::Lock, true));
    _code = keptField(QStringLiteral("codeField"),
                      new AuthField(
                          QStringLiteral("Website authenticator code"), AuthGlyph::Pin, false,
                          [this] { _run([this] { return _online(true); }); }, true,
                          AuthField::Keyboard::Number));
    _newPassword =
        keptField(QStringLiteral("newPasswordField"),
                  new AuthField(QStringLiteral("New password"), AuthGlyph::Lock, true, {}, true));
    _repeat = keptField(QStringLiteral("repeatField"),
                        new AuthField(QStringLiteral("Repeat new password"), AuthGlyph::Lock, true,
                                      [this] { _change(); }));

    _shell = new AuthShell(QStringLiteral("Velmora Vuvove"), std::nullopt, {});
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_shell);
    // Needs _shell, so it comes after the shell is made. _mode is still loading, which puts the
    // spinner up until _load has its answer and renders again.
    _render();
    _load();
}

LoginScreen::~LoginScreen() {
    // The destructor body runs before QWidget deletes its children, so the fields can still be
    // cleared here.
    _forgetPasswords();
}

void LoginScreen::setApi(DesktopApi& api) {
    // A clinic opened during this sign-in is the client the start-up view holds, so it follows.
    if (_clinicClient)
        _clinicClient = &api;
    _screenApi = &api;
}

// Ask again for each call instead of keeping the reference across a co_await: setApi, _unlock and
// _otherClinic can change the answer while a coroutine is suspended.
DesktopApi& LoginScreen::_api() {
    return _clinicClient ? *_clinicClient : *_screenApi;
}

// Trims first, then measures: " A " becomes "A", which is under two characters and gives "This
// computer"; "PC" stays as it is; a name of 130 characters is cut to its first 100.
QString LoginScreen::deviceName(const QString& hostName) {
    const QString name = hostName.trimmed();
    if (name.size() < 2)
        return QStringLiteral("This computer");
    return name.left(100);
}

QCoro::Task<> LoginScreen::_load() {
    // The screen can be deleted while a coroutine waits. The QPointer then turns null, so members
    // may be touched after a co_await only once it has been tested; the other coroutines here
    // follow the same rule.
    QPointer<LoginScreen> self(this);
    try {
        const Json status = co_await _api().authStatus();
        if (!self)
            co_return;
        _registered = isTrue(status, "registered");
        _revoked = textAt(status, "deviceStatus") == QLatin1String("REVOKED");
        _clinicName = textAt(status, "clinic");
        if (_registered && !_revoked)
            validateInBackground(_api());
    } catch (...) {
        // Unknown state: treated as a computer not registered yet.
    }
    if (!self)
        co_return;
    // Offline log-in comes first only on a computer that is registered and not revoked. A failed
    // status call leaves _registered false and so leads to the online form.
    _mode = (_registered && !_revoked) ? Mode::unlock : Mode::online;
    // Picks up what continueOnline left while the status was loading. The flag is cleared first so
    // that the request is made once, and online mode is forced even where unlock would have been
    // chosen.
    if (_continueOnline) {
        _continueOnline = false;
        _mode = Mode::online;
        _render();
        std::function<QCoro::Task<>()> signIn = [this] { return _online(); };
        co_await _run(std::move(signIn));
        co_return;
    }
    _render();
}

void LoginScreen::continueOnline(const QString& email, const QString& password) {
    _email->setText(email);
    _password->setText(password);
    // _load sets _mode when it finishes, which would overwrite a mode such as mfa reached by a
    // sign-in started now. The request is therefore only noted, and _load starts it.
    if (_mode == Mode::loading) {
        _continueOnline = true;
        return;
    }
    _setMode(Mode::online, true, true);
    _run([this] { return _online(); });
}

QCoro::Task<> LoginScreen::_run(std::function<QCoro::Task<>()> action) {
    QPointer<LoginScreen> self(this);
    // One action at a time: a second click or Enter during a request is dropped, not queued.
    if (_busy)
        co_return;
    bool wrongPassword = false;
    _busy = true;
    _error.reset();
    _message.reset();
    // Buttons take the busy state when they are built, so the card is rendered after _busy is set
    // and again after it is reset.
    _render();
    try {
        co_await action();
    } catch (const ApiException& failure) {
        if (self) {
            _error = failure.message;
            if (needsOnline(failure.code))
                _mode = Mode::online;
            // A wrong password is typed again from an empty field.
            if (failure.code == QLatin1String("INVALID_CREDENTIALS"))
                wrongPassword = true;
        }
    } catch (...) {
        // A time-out, an unreachable service or a failed clinic switch: the user sees why.
        if (self)
            _error = failureMessage(std::current_exception());
    }
    // All exceptions end in the handlers above, so _busy is reset after a failure too, unless the
    // screen is gone.
    if (!self)
        co_return;
    _busy = false;
    if (wrongPassword)
        _password->clear();
    _render();
    // Comes after the render, which decides whether the password field is on the card; a mode
    // without it gets no focus change.
    if (wrongPassword && _password->isVisible())
        _password->input()->setFocus();
}

QCoro::Task<> LoginScreen::_unlock() {
    QPointer<LoginScreen> self(this);
    const QString email = _email->text().trimmed();
    // The person's clinic must be open before the password is sent, because _api() below then
    // gives that clinic's client. A null result means the open clinic is already the right one and
    // the client stays.
    DesktopApi* opened = co_await _openClinicOfPerson(email);
    if (!self)
        co_return;
    if (opened)
        _clinicClient = opened;
    const Json reply = co_await _api().unlock(email, _password->text());
    if (!self)
        co_return;
    _done(reply);
}

QCoro::Task<> LoginScreen::_online(bool withCode) {
    QPointer<LoginScreen> self(this);
    std::optional<QString> ticket;
    std::optional<QString> code;
    // Without withCode both values stay empty and the service sees a fresh sign-in. With it, the
    // ticket from the earlier reply goes along with the code, next to the same e-mail and
    // password.
    if (withCode) {
        ticket = _mfaTicket;
        code = _code->text().trimmed();
    }
    const Json reply =
        co_await _api().onlineSignIn(_email->text().trimmed(), _password->text(), ticket, code);
    if (!self)
        co_return;
    // The two replies that need more input only store their id, empty the fields to be filled and
    // switch the mode. _run renders the new form once this returns.
    if (isTrue(reply, "mfaRequired")) {
        _mfaTicket = textAt(reply, "mfaTicket").value_or(QString());
        _code->clear();
        _mode = Mode::mfa;
        co_return;
    }
    if (textAt(reply, "step") == QLatin1String("CHANGE_PASSWORD")) {
        _changeId = textAt(reply, "changeId").value_or(QString());
        _newPassword->clear();
        _repeat->clear();
        _mode = Mode::change;
        co_return;
    }
    co_await _afterSignIn(reply);
}

void LoginScreen::_change() {
    // Tested here as well as in _run, because a mismatch would otherwise replace the error text
    // while a request is under way.
    if (_busy)
        return;
    if (_newPassword->text() != _repeat->text()) {
        _error = mismatchText;
        _render();
        return;
    }
    _run([this] { return _changeRequest(); });
}

QCoro::Task<> LoginScreen::_changeRequest() {
    QPointer<LoginScreen> self(this);
    // _password still holds the temporary password typed at sign-in, which the service gets
    // together with the new one; it must not be cleared before this call.
    const Json reply =
        co_await _api().changeTemporaryPassword(_changeId, _password->text(), _newPassword->text());
    if (!self)
        co_return;
    co_await _afterSignIn(reply);
}

QCoro::Task<> LoginScreen::_forgot() {
    QPointer<LoginScreen> self(this);
    const Json reply = co_await _api().forgotPassword(_email->text().trimmed());
    if (!self)
        co_return;
    _message = textAt(reply, "message");
}

// Takes the reply by value so that it lives in the coroutine across the waits. The longest path is
// OTHER_CLINIC, then resumeSignIn, whose reply comes back here as CONFIRM_DEVICE, then
// registerDevice, whose reply goes to _done.
QCoro::Task<> LoginScreen::_afterSignIn(Json reply) {
    QPointer<LoginScreen> self(this);
    const std::optional<QString> step = textAt(reply, "step");
    if (step == QLatin1String("OTHER_CLINIC")) {
        co_await _otherClinic(std::move(reply));
        co_return;
    }
    if (step == QLatin1String("CONFIRM_DEVICE")) {
        const QString name = deviceName(SystemInfo::instance().hostName());
        reply =
            co_await _api().registerDevice(name, textAt(reply, "pendingId").value_or(QString()));
        if (!self)
            co_return;
    }
    _done(reply);
}

QCoro::Task<> LoginScreen::_otherClinic(Json reply) {
    QPointer<LoginScreen> self(this);
    // The key is tested first because operator[] on a non-const object would insert a null for a
    // missing one.
    const std::optional<QString> organizationId =
        reply.contains("organization") ? textAt(reply["organization"], "id") : std::nullopt;
    // The exception travels up through the awaiting coroutines to _run, which shows its text on
    // the form.
    if (!organizationId || organizationId->isEmpty())
        throw KitFailure(QStringLiteral("The sign-in did not finish: the service did not say "
                                        "which clinic this account belongs to."));
    DesktopApi* opened = co_await _openClinic(*organizationId);
    if (!self)
        co_return;
    _clinicClient = opened;
    // Coming from a password change, the temporary password has just been replaced, so the new one
    // is sent; otherwise the one typed at sign-in still holds.
    const QString password = _mode == Mode::change ? _newPassword->text() : _password->text();
    const Json next =
        co_await _api().resumeSignIn(textAt(reply, "accessToken").value_or(QString()), password);
    if (!self)
        co_return;
    co_await _afterSignIn(next);
}

void LoginScreen::_done(const Json& reply) {
    const std::optional<QString> token = textAt(reply, "accessToken");
    // Throws before anything is stored or cleared, so the typed fields survive for another try.
    if (!token || token->isEmpty())
        throw KitFailure(noTokenText);
    // Goes to the client in use now, which after a clinic move is the newly opened one, not the
    // one the sign-in began with.
    _api().accessToken = *token;
    if (reply.contains("user") && reply["user"].is_object()) {
        const Json& user = reply["user"];
        const std::optional<QString> email = textAt(user, "email");
        const std::optional<QString> organizationId = textAt(user, "organizationId");
        if (email && organizationId && _identified)
            _identified(*email, *organizationId);
    }
    // Nothing typed as a password outlives the sign-in it was typed for.
    _forgetPasswords();
    // Runs last, when this screen has finished with its members; the callers up to _run touch them
    // afterwards only behind a QPointer test.
    if (_signedIn)
        _signedIn();
}

void LoginScreen::_onToPassword(std::function<QCoro::Task<>()> signIn) {
    if (_password->text().isEmpty())
        _password->input()->setFocus();
    else
        _run(std::move(signIn));
}

void LoginScreen::_forgetPasswords() {
    _password->clear();
    _newPassword->clear();
    _repeat->clear();
    _code->clear();
    _mfaTicket.clear();
    _changeId.clear();
}

// A text that is not cleared shows up again in the next mode with a notice: leaving forgot clears
// the message about the reset mail, while switching between unlock and online drops only the
// error.
void LoginScreen::_setMode(Mode mode, bool clearError, bool clearMessage) {
    _mode = mode;
    if (clearError)
        _error.reset();
    if (clearMessage)
        _message.reset();
    _render();
}

QWidget* LoginScreen::_notice() {
    QWidget* notice = nullptr;
    // An error hides a message when both are set.
    if (_error)
        notice = new AuthNotice(*_error, true);
    else if (_message)
        notice = new AuthNotice(*_message, false);
    else {
        // The room of a one-line notice, so that the card does not move when one shows.
        notice = new QWidget;
        AuthNotice oneLine(QStringLiteral("X"), true);
        // Applies the style before measuring; without it sizeHint() could miss the style sheet's
        // font and padding.
        oneLine.ensurePolished();
        notice->setFixedHeight(oneLine.sizeHint().height());
    }
    notice->setObjectName(QStringLiteral("formNotice"));
    return notice;
}

// Must run after each change of _mode, _busy, _error or _message, since nothing on the card
// follows these members by itself.
void LoginScreen::_render() {
    QList<QWidget*> children;
    QString title;
    std::optional<QString> subtitle;
    const auto secondary = [](const QString& name, const QString& label,
                              std::function<void()> action) {
        return named(name, new AuthButton(label, std::move(action), false, true));
    };
    const auto primary = [this](const QString& name, const QString& label,
                                std::function<void()> action) {
        return named(name, new AuthButton(label, std::move(action), _busy, false));
    };

    switch (_mode) {
    case Mode::loading: {
        title = QStringLiteral("Velmora Vuvove");
        auto* box = new QWidget;
        box->setObjectName(QStringLiteral("loadingIndicator"));
        auto* row = new QHBoxLayout(box);
        row->addStretch(1);
        row->addWidget(new AuthSpinner(32, QColor(0x1D, 0x4E, 0xD8)));
        row->addStretch(1);
        children << box;
        break;
    }
    case Mode::unlock:
        title = QStringLiteral("Log in");
        subtitle =
            (_clinicName && !_clinicName->trimmed().isEmpty() ? *_clinicName
                                                              : QStringLiteral("Your clinic")) +
            QStringLiteral(". Use your Velmora Vuvove email and password. No internet is "
                           "needed.");
        // The e-mail field is shared by unlock, online and forgot, so each of them sets its own
        // Enter action; one left from the previous mode would start the wrong request. The
        // password field's label and action are set again for the same reason.
        _email->setSubmit([this] { _onToPassword([this] { return _unlock(); }); });
        _password->setLabel(QStringLiteral("Password"));
        _password->setSubmit([this] { _run([this] { return _unlock(); }); });
        children << _email << _password << _notice()
                 << primary(QStringLiteral("logInButton"), QStringLiteral("Log in"),
                            [this] { _run([this] { return _unlock(); }); })
                 << secondary(QStringLiteral("signInOnlineInsteadButton"),
                              QStringLiteral("Sign in online instead"),
                              [this] { _setMode(Mode::online, true); });
        break;
    case Mode::online:
        title = _registered ? QStringLiteral("Sign in online") : QStringLiteral("Sign in");
        subtitle = _registered
                       ? QStringLiteral("Use your Velmora Vuvove website account. This refreshes "
                                        "your permissions and renews your offline access.")
                       : QStringLiteral("Use your Velmora Vuvove website account, the same one "
                                        "you use online. This computer connects to your clinic "
                                        "automatically the first time (internet needed once).");
        // Shown in addition to the form's notice, so the reason stays readable while errors come
        // and go.
        if (_revoked) {
            auto* removed = new AuthNotice(revokedText, true);
            removed->setObjectName(QStringLiteral("revokedNotice"));
            children << removed;
        }
        _email->setSubmit([this] { _onToPassword([this] { return _online(); }); });
        _password->setLabel(QStringLiteral("Website password"));
        _password->setSubmit([this] { _run([this] { return _online(); }); });
        children << _email << _password << _notice()
                 << primary(QStringLiteral("signInOnlineButton"), QStringLiteral("Sign in online"),
                            [this] { _run([this] { return _online(); }); })
                 << secondary(QStringLiteral("forgotPasswordButton"),
                              QStringLiteral("Forgot password?"),
                              [this] { _setMode(Mode::forgot, true, true); });
        // The same condition as in _load: offline log-in is offered only where it could also have
        // been the first form.
        if (_registered && !_revoked)
            children << secondary(QStringLiteral("useOfflineButton"),
                                  QStringLiteral("Use offline sign-in"),
                                  [this] { _setMode(Mode::unlock, true); });
        break;
    case Mode::mfa:
        title = QStringLiteral("Confirm it is you");
        subtitle = QStringLiteral("Enter the 6-digit code from the authenticator entry you "
                                  "already use for the Velmora Vuvove website.");
        children << _code << _notice()
                 << primary(QStringLiteral("verifyButton"), QStringLiteral("Verify"),
                            [this] { _run([this] { return _online(true); }); })
                 << secondary(QStringLiteral("backButton"), QStringLiteral("Back"),
                              [this] { _setMode(Mode::online, true); });
        break;
    case Mode::change:
        title = QStringLiteral("Choose a new password");
        subtitle = QStringLiteral("Your password was set by an administrator. Choose your own (at "
                                  "least %1 characters). It becomes your website password too.")
                       .arg(kMinPasswordLength);
        children << _newPassword << _repeat << _notice()
                 << primary(QStringLiteral("changePasswordButton"),
                            QStringLiteral("Change password and continue"), [this] { _change(); })
                 << secondary(QStringLiteral("cancelButton"), QStringLiteral("Cancel"), [this] {
                        // The temporary password is dropped, so the online form opens with that
                        // field empty.
                        _password->clear();
                        _setMode(Mode::online, true);
                    });
        break;
    case Mode::forgot:
        title = QStringLiteral("Reset your password");
        subtitle = QStringLiteral("Enter your Velmora Vuvove email. We send a reset link, the "
                                  "same as on the website. Open it, set a new password, then sign "
                                  "in here.");
        // This form has no password field to move on to, so Enter sends the request directly.
        _email->setSubmit([this] { _run([this] { return _forgot(); }); });
        children << _email << _notice()
                 << primary(QStringLiteral("sendResetLinkButton"),
                            QStringLiteral("Send reset link"),
                            [this] { _run([this] { return _forgot(); }); })
                 << secondary(QStringLiteral("backToSignInButton"),
                              QStringLiteral("Back to sign in"),
                              [this] { _setMode(Mode::online, true, true); });
        break;
    }
    _shell->setContent(title, subtitle, children);
}
