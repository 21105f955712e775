#pragma once

#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class AuthField;
class AuthShell;
class DesktopApi;

// The first screen on a computer set up before: the way to the log-in form, the one-time
// online sign-in that links this computer to a central account, and where to register.
class WelcomeScreen : public QWidget {
    Q_OBJECT
public:
    // The public website's practice registration page: the setting VELMORA_REGISTER_ADDRESS
    // (an https address) when given, else the website's own page.
    static QString registerPracticeAddress();
    static inline const QString signedInText =
        QStringLiteral("Signed in online. From now on you can log in on this computer without "
                       "the internet.");

    // Takes the typed e-mail and password on to the sign-in screen's online sign-in, which
    // goes through a temporary password's change and the registration into the home shell.
    using ContinueOnline = std::function<void(QString email, QString password)>;

    WelcomeScreen(DesktopApi& api, std::function<void()> logIn, QWidget* parent = nullptr);
    WelcomeScreen(DesktopApi& api, std::function<void()> logIn, ContinueOnline continueOnline,
                  QWidget* parent = nullptr);

    void setApi(DesktopApi& api) { _api = &api; }

    QString view() const { return _view; }
    bool busy() const { return _busy; }
    std::optional<QString> message() const { return _message; }
    bool error() const { return _error; }
    std::optional<QString> ticket() const { return _mfaTicket; }

private:
    QCoro::Task<> _signInOnline();
    void _show(const QString& view, bool dropTicket = false);
    void _render();
    QWidget* _notice();

    DesktopApi* _api;
    std::function<void()> _logIn;
    ContinueOnline _continueOnline;

    QString _view = QStringLiteral("home");
    AuthField* _email;
    AuthField* _password;
    AuthField* _code;
    std::optional<QString> _mfaTicket;
    std::optional<QString> _message;
    bool _busy = false;
    bool _error = false;

    AuthShell* _shell;
};
