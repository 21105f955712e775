#pragma once

#include "agent/agent_client.h"
#include "json.h"

#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class DesktopApi;
class QVBoxLayout;

// The start-up view, the application's spine: starts the local service, follows its events,
// owns the session's DesktopApi and shows the splash, the error view, sign-in, welcome or the
// home shell, one at a time.
class Boot : public QWidget {
    Q_OBJECT
public:
    // What tests replace: how the service link is made and how long requests may take.
    struct Options {
        std::function<std::unique_ptr<AgentClient>()> launch = [] { return AgentClient::launch(); };
        std::optional<AgentClient::Limits> limits;
        std::chrono::milliseconds requestTimeout{std::chrono::seconds(60)};
    };

    // Which view the state selects.
    enum class View { error, splash, firstSignIn, home, signIn, welcome };

    explicit Boot(QWidget* parent = nullptr);
    explicit Boot(Options options, QWidget* parent = nullptr);
    ~Boot() override;

    // Called when the window is being closed: shuts the service down (bounded), then the
    // answer is that the application may exit.
    QCoro::Task<bool> didRequestAppExit();

    View view() const { return _viewKind; }
    QWidget* currentView() const { return _view; }
    AgentClient* agentClient() const { return agent.get(); }
    DesktopApi* currentApi() const { return api.get(); }
    QString currentStepLabel() const { return stepLabel; }
    std::optional<QString> currentStartError() const { return startError; }

    static QString _label(const QString& step);

    QCoro::Task<> _start();
    QCoro::Task<> _retry();
    QCoro::Task<DesktopApi*> _openClinic(QString organizationId);
    QCoro::Task<DesktopApi*> _openClinicOfPerson(QString email);
    void _identified(QString email, QString organizationId);
    // The home shell's sign-out: forgets the access token and shows the sign-in view.
    void _signOut();

private:
    void _onEvent(const Json& event);
    void _render();
    void _replaceApi(std::unique_ptr<DesktopApi> next);
    std::unique_ptr<DesktopApi> _newApi(int port, const QString& token) const;
    void _fail(const QString& message);
    void _copyDiagnostics();
    static void _release(std::unique_ptr<AgentClient> link);
    QCoro::Task<> _tellService(QPointer<AgentClient> link, QString email, QString organizationId);

    Options _options;

    std::unique_ptr<AgentClient> agent;
    std::unique_ptr<DesktopApi> api;
    QString stepLabel = QStringLiteral("Getting ready");
    std::optional<QString> startError;
    std::optional<QString> recoveryNotice;
    bool firstRun = false;
    bool signedIn = false;
    bool showSignIn = false;
    QMetaObject::Connection eventSubscription;
    // The e-mail and password the welcome screen took for the online sign-in, held only until
    // the sign-in screen takes them.
    std::optional<std::pair<QString, QString>> _handOver;

    // The signed-in user's token across "Try again", so a successful retry does not land in
    // the home shell without it.
    std::optional<QString> _carriedAccessToken;
    // Each start attempt's number: outcomes of an attempt that was replaced are dropped.
    int _attempt = 0;
    // Clients that were replaced stay until Boot goes: views being removed may still hold them.
    std::vector<std::unique_ptr<DesktopApi>> _retired;

    QVBoxLayout* _layout;
    QPointer<QWidget> _view;
    View _viewKind = View::splash;
    DesktopApi* _viewApi = nullptr;
    bool _exiting = false;
    bool _retrying = false;
};
