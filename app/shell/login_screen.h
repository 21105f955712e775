#pragma once

#include "json.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class AuthField;
class AuthShell;
class DesktopApi;

// Signs a user in to this computer: offline log-in, online sign-in, the authenticator code,
// the change of a temporary password, a reset e-mail, and without further questions the
// registration of this computer and the move to the person's clinic.
class LoginScreen : public QWidget {
    Q_OBJECT
public:
    // Opens another clinic; gives its client, which the start-up view now holds.
    using OpenClinic = std::function<QCoro::Task<DesktopApi*>(QString organizationId)>;
    // Opens the clinic the service remembers for the person; none when it is the open one.
    using OpenClinicOfPerson = std::function<QCoro::Task<DesktopApi*>(QString email)>;
    using Identified = std::function<void(QString email, QString organizationId)>;

    enum class Mode { loading, unlock, online, mfa, change, forgot };

    static inline const QString mismatchText =
        QStringLiteral("The two new passwords do not match.");
    static inline const QString revokedText =
        QStringLiteral("This computer was removed by your administrator. Ask them to register "
                       "it again.");
    static inline const QString noTokenText =
        QStringLiteral("The sign-in did not finish: the service sent no access token. Please "
                       "try again.");

    LoginScreen(DesktopApi& api, OpenClinic openClinic, OpenClinicOfPerson openClinicOfPerson,
                Identified identified, std::function<void()> signedIn, QWidget* parent = nullptr);
    ~LoginScreen() override;

    // The start-up view replaced the session's client (another clinic, a service restart).
    void setApi(DesktopApi& api);
    // Signs in online at once with what the welcome screen took, once the screen has loaded.
    void continueOnline(const QString& email, const QString& password);

    Mode mode() const { return _mode; }
    bool busy() const { return _busy; }
    bool registered() const { return _registered; }
    bool revoked() const { return _revoked; }
    std::optional<QString> error() const { return _error; }
    std::optional<QString> message() const { return _message; }

    // The name this computer is registered under.
    static QString deviceName(const QString& hostName);

private:
    DesktopApi& _api();
    QCoro::Task<> _load();
    QCoro::Task<> _run(std::function<QCoro::Task<>()> action);
    QCoro::Task<> _unlock();
    QCoro::Task<> _online(bool withCode = false);
    void _change();
    QCoro::Task<> _changeRequest();
    QCoro::Task<> _forgot();
    QCoro::Task<> _afterSignIn(Json reply);
    QCoro::Task<> _otherClinic(Json reply);
    void _done(const Json& reply);
    // Enter in the e-mail field: on to an empty password, else the sign-in itself.
    void _onToPassword(std::function<QCoro::Task<>()> signIn);
    void _forgetPasswords();

    void _setMode(Mode mode, bool clearError, bool clearMessage = false);
    void _render();
    QWidget* _notice();

    DesktopApi* _screenApi;
    OpenClinic _openClinic;
    OpenClinicOfPerson _openClinicOfPerson;
    Identified _identified;
    std::function<void()> _signedIn;

    AuthField* _email;
    AuthField* _password;
    AuthField* _code;
    AuthField* _newPassword;
    AuthField* _repeat;
    DesktopApi* _clinicClient = nullptr;
    Mode _mode = Mode::loading;
    bool _registered = false;
    bool _revoked = false;
    bool _busy = false;
    bool _continueOnline = false;
    QString _changeId;
    std::optional<QString> _error;
    std::optional<QString> _message;
    QString _mfaTicket;
    std::optional<QString> _clinicName;

    AuthShell* _shell;
};
