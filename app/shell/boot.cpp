/*
 * Drives the application from launch to the home shell: coroutines, service events and view
 * callbacks change fields such as startError, api, firstRun and signedIn, and _render turns them
 * into one view. _start launches the service link, waits for its port and token, asks for the
 * status and only then installs a client. _retry ends the old link and goes through _start again,
 * while _onEvent follows progress, failures and restarts. Code that resumes after a wait must
 * check that the window still exists before it touches members; _start also checks that its
 * attempt is the current one.
 */
#include "shell/boot.h"

#include "agent/startup_log.h"
#include "api/desktop_api.h"
#include "kit/common.h"
#include "shell/auth_shell.h"
#include "shell/home_screen.h"
#include "shell/login_screen.h"
#include "shell/welcome_screen.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QVBoxLayout>

namespace {

// Put before failures that are neither AgentFailure nor ApiException; those two show their own
// message unchanged.
const QString startPrefix = QStringLiteral("Velmora Vuvove could not start: ");
const QString notRunning = QStringLiteral("The Velmora Vuvove service is not running.");

// Null covers a missing key, a JSON null and a value that is not an object, so callers have one
// case to test. A present value gives a filled optional, even if its text is empty.
std::optional<QString> textAt(const Json& object, const char* key) {
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return jsonText(*it);
}

} // namespace

Boot::Boot(QWidget* parent) : Boot(Options{}, parent) {}

// _render comes first so the splash is up before _start runs: a QCoro task runs at once up to its
// first wait, and a launch that throws there already replaces the splash with the error view.
Boot::Boot(Options options, QWidget* parent)
    : QWidget(parent), _options(std::move(options)), _layout(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("boot"));
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(0);
    _render();
    _start();
}

Boot::~Boot() {
    // The views go first: they hold references to the client and the service link.
    disconnect(eventSubscription);
    // Left to the QWidget base destructor, the child views would go only after the members api,
    // _retired and agent had been destroyed. Direct children are enough, since each takes its own
    // children with it.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    _release(std::move(agent));
}

void Boot::_release(std::unique_ptr<AgentClient> link) {
    // Replies that arrived already resume their waiters from the event queue; the link goes
    // after them, so none of them finds it gone.
    if (link)
        link.release()->deleteLater();
}

QString Boot::_label(const QString& step) {
    static const QMap<QString, QString> labels{
        {QStringLiteral("secrets"), QStringLiteral("Unlocking your data")},
        {QStringLiteral("database"), QStringLiteral("Starting the database")},
        {QStringLiteral("creating-database"),
         QStringLiteral("Preparing the database for first use")},
        {QStringLiteral("pre-upgrade-backup"),
         QStringLiteral("Saving a safety copy before updating")},
        {QStringLiteral("upgrading-database"), QStringLiteral("Updating your data")},
        {QStringLiteral("backend"), QStringLiteral("Starting the application")},
    };
    return labels.value(step, QStringLiteral("Starting"));
}

std::unique_ptr<DesktopApi> Boot::_newApi(int port, const QString& token) const {
    auto client = std::make_unique<DesktopApi>(port, token);
    client->requestTimeout = _options.requestTimeout;
    return client;
}

// The old client is moved aside, not destroyed, because views may still refer to it. A null next
// is allowed: _retry passes it to bring back the splash.
void Boot::_replaceApi(std::unique_ptr<DesktopApi> next) {
    if (api)
        _retired.push_back(std::move(api));
    api = std::move(next);
}

// The error outranks every other state in _render, so this view stays until _retry resets
// startError.
void Boot::_fail(const QString& message) {
    startError = message;
    _render();
}

QCoro::Task<> Boot::_start() {
    QPointer<Boot> self(this);
    const int attempt = ++_attempt;
    // Tests self before reading _attempt, which is a member and gone with the window. If attempt 1
    // is waiting when _retry runs, _attempt moves past 1, and whatever attempt 1 brings back,
    // result or exception, is dropped.
    const auto current = [&] { return self && attempt == _attempt; };
    try {
        agent = _options.launch();
        if (_options.limits)
            agent->setLimits(*_options.limits);
        eventSubscription = connect(agent.get(), &AgentClient::events, this, &Boot::_onEvent);
        // The link can be released by a retry during the wait below; the guarded pointer then
        // reads null instead of dangling.
        QPointer<AgentClient> client(agent.get());
        co_await client->start();
        if (!current())
            co_return;
        if (!client || !client->port() || !client->token())
            throw KitFailure(QStringLiteral("the service did not say where it can be reached."));
        // Kept local until the status has arrived. With api still null the splash stays up, and an
        // attempt that was replaced takes its unused client away with it.
        std::unique_ptr<DesktopApi> fresh = _newApi(*client->port(), *client->token());
        if (signedIn)
            fresh->accessToken = _carriedAccessToken;
        // Cleared only once a new client exists. If a retry fails earlier than this, api is null,
        // so the next _retry does not overwrite the carried token and can still use it.
        _carriedAccessToken.reset();
        const Json status = co_await fresh->getStatus();
        if (!current())
            co_return;
        _replaceApi(std::move(fresh));
        const auto first = status.find("firstRunRequired");
        firstRun = first != status.end() && first->is_boolean() && first->get<bool>();
        _render();
    } catch (const AgentFailure& failure) {
        if (current())
            _fail(failure.message);
    } catch (const ApiException& failure) {
        if (current())
            _fail(failure.message);
    } catch (...) {
        if (current())
            _fail(startPrefix + failureMessage(std::current_exception()));
    }
}

QCoro::Task<> Boot::_retry() {
    QPointer<Boot> self(this);
    // A second press while the old service is still being ended starts nothing more.
    if (_retrying)
        co_return;
    _retrying = true;
    // Whoever was signed in stays signed in on the new service process.
    if (signedIn && api && api->accessToken)
        _carriedAccessToken = api->accessToken;
    // Emptying agent first makes _openClinic and _openClinicOfPerson answer that the service is
    // not running while the old link is being ended.
    std::unique_ptr<AgentClient> old = std::move(agent);
    disconnect(eventSubscription);
    eventSubscription = {};
    ++_attempt;
    if (old)
        co_await old->dispose();
    _release(std::move(old));
    if (!self)
        co_return;
    _retrying = false;
    startError.reset();
    _replaceApi(nullptr);
    stepLabel = QStringLiteral("Getting ready");
    _render();
    co_await _start();
}

QCoro::Task<DesktopApi*> Boot::_openClinic(QString organizationId) {
    QPointer<Boot> self(this);
    if (!agent)
        throw AgentFailure(notRunning);
    const Json reply = co_await agent->switchClinic(organizationId);
    if (!self)
        throw AgentFailure(notRunning);
    const auto port = reply.find("port");
    const std::optional<QString> token = textAt(reply, "token");
    if (port == reply.end() || !port->is_number_integer() || !token)
        throw AgentFailure(QStringLiteral("The service did not say where the clinic's data can "
                                          "be reached."));
    // The client is swapped only after port and token have both been checked, so an unusable reply
    // leaves the current one in place.
    _replaceApi(_newApi(port->get<int>(), *token));
    DesktopApi* opened = api.get();
    _render();
    co_return opened;
}

QCoro::Task<DesktopApi*> Boot::_openClinicOfPerson(QString email) {
    QPointer<Boot> self(this);
    if (!agent)
        throw AgentFailure(notRunning);
    const Json reply = co_await agent->clinicForPerson(email);
    if (!self)
        throw AgentFailure(notRunning);
    const std::optional<QString> organizationId = textAt(reply, "organizationId");
    // Null tells the caller to stay on the current client: no clinic is known, or it is already
    // the active one. With organizationId "A" and active "A" nothing happens; with active "B", or
    // no active at all, clinic "A" is opened.
    if (!organizationId || organizationId->isEmpty() || organizationId == textAt(reply, "active"))
        co_return nullptr;
    co_return co_await _openClinic(*organizationId);
}

void Boot::_identified(QString email, QString organizationId) {
    if (!agent)
        return;
    _tellService(QPointer<AgentClient>(agent.get()), std::move(email), std::move(organizationId));
}

// The two calls have separate handlers, so a failed noteClinic does not stop rememberPerson.
// Failures stay silent because sign-in does not depend on them, and link is tested again since it
// may have gone during the first wait.
QCoro::Task<> Boot::_tellService(QPointer<AgentClient> link, QString email,
                                 QString organizationId) {
    try {
        co_await link->noteClinic(organizationId);
    } catch (...) {
    }
    if (!link)
        co_return;
    try {
        co_await link->rememberPerson(email, organizationId);
    } catch (...) {
    }
}

// A repeated call answers true at once while the first is still waiting for the shutdown; so does
// a call made when there is no service link.
QCoro::Task<bool> Boot::didRequestAppExit() {
    if (_exiting || !agent)
        co_return true;
    _exiting = true;
    // The service's own end is expected now: it must not show the error view while closing.
    disconnect(eventSubscription);
    eventSubscription = {};
    // Idle kept-alive connections would hold the service's HTTP server open while it stops.
    if (api)
        api->client->clearConnectionCache();
    for (const std::unique_ptr<DesktopApi>& old : _retired)
        if (old)
            old->client->clearConnectionCache();
    co_await agent->shutdown();
    co_return true;
}

void Boot::_onEvent(const Json& event) {
    const std::optional<QString> name = textAt(event, "event");
    if (!name)
        return;
    if (*name == QLatin1String("progress")) {
        stepLabel = _label(textAt(event, "step").value_or(QString()));
        _render();
    } else if (*name == QLatin1String("recovered")) {
        // Stored as well as shown: a notice that arrives before sign-in is handed to the home
        // shell when _render creates it.
        recoveryNotice = textAt(event, "message").value_or(QString());
        if (auto* home = qobject_cast<HomeScreen*>(_view.data()); home && _viewKind == View::home)
            home->showNotice(*recoveryNotice);
    } else if (*name == QLatin1String("failed")) {
        _fail(textAt(event, "message").value_or(QString()));
    } else if (*name == QLatin1String("ready")) {
        // A ready event without restarted set to true is left to _start, which builds the client
        // of a normal start itself. After a restart the port and token may differ, so a new client
        // takes over the old one's access token.
        const auto restarted = event.find("restarted");
        if (restarted == event.end() || !restarted->is_boolean() || !restarted->get<bool>())
            return;
        if (!agent || !agent->port() || !agent->token())
            return;
        std::unique_ptr<DesktopApi> fresh = _newApi(*agent->port(), *agent->token());
        fresh->accessToken = api ? api->accessToken : std::nullopt;
        _replaceApi(std::move(fresh));
        _render();
    }
}

void Boot::_signOut() {
    if (api)
        api->accessToken.reset();
    // A platform operator's second-factor confirmation ends with the session.
    ApiExtras::headers.remove(QStringLiteral("x-mfa-step-up"));
    signedIn = false;
    showSignIn = true;
    _render();
}

void Boot::_copyDiagnostics() {
    if (const std::shared_ptr<StartupLog> log = StartupLog::current())
        QGuiApplication::clipboard()->setText(log->exportText());
}

// The order of the tests is the priority: an error hides everything, no client means the splash,
// and a first run comes before signedIn. Call it after each change to one of these fields.
void Boot::_render() {
    View kind = View::welcome;
    if (startError)
        kind = View::error;
    else if (!api)
        kind = View::splash;
    else if (firstRun)
        kind = View::firstSignIn;
    else if (signedIn)
        kind = View::home;
    else if (showSignIn)
        kind = View::signIn;

    // Screens that hold typed text stay and take the new client; the splash is redrawn.
    if (_view && kind == _viewKind) {
        if (kind == View::firstSignIn || kind == View::signIn) {
            // The cast relies on _viewKind, which is set together with _view below: both sign-in
            // kinds create a LoginScreen.
            static_cast<LoginScreen*>(_view.data())->setApi(*api);
            _viewApi = api.get();
            return;
        }
        if (kind == View::welcome) {
            static_cast<WelcomeScreen*>(_view.data())->setApi(*api);
            _viewApi = api.get();
            return;
        }
        if (kind == View::home) {
            // A restarted service: the same shell continues on the new client, keeping the
            // page and the acting state.
            if (_viewApi != api.get())
                static_cast<HomeScreen*>(_view.data())->setApi(*api);
            _viewApi = api.get();
            return;
        }
    }

    QWidget* next = nullptr;
    switch (kind) {
    case View::error: {
        const std::shared_ptr<StartupLog> log = StartupLog::current();
        QString detail = QStringLiteral("Your data has not been changed.");
        if (log)
            detail += QStringLiteral("\nDiagnostics: ") + log->path();
        std::function<void()> copy;
        if (log)
            copy = [this] { _copyDiagnostics(); };
        next = new SplashScreen([this] { _retry(); }, copy, *startError, true, detail);
        break;
    }
    case View::splash:
        next = new SplashScreen({}, {}, stepLabel, false,
                                QStringLiteral("Opening your clinic data. The first start after "
                                               "installing can take up to a minute."));
        break;
    case View::firstSignIn:
    case View::signIn: {
        std::function<void()> signedInAction;
        if (kind == View::firstSignIn)
            signedInAction = [this] {
                // Must be cleared before _render, because firstRun is tested ahead of signedIn and
                // would select the first sign-in again.
                firstRun = false;
                showSignIn = true;
                signedIn = true;
                _render();
            };
        else
            signedInAction = [this] {
                signedIn = true;
                _render();
            };
        auto* login = new LoginScreen(
            *api, [this](QString id) { return _openClinic(std::move(id)); },
            [this](QString email) { return _openClinicOfPerson(std::move(email)); },
            [this](QString email, QString id) { _identified(std::move(email), std::move(id)); },
            std::move(signedInAction));
        if (_handOver) {
            login->continueOnline(_handOver->first, _handOver->second);
            _handOver.reset();
        }
        next = login;
        break;
    }
    case View::home:
        next = new HomeScreen(*api, *agent, recoveryNotice, [this] { _signOut(); });
        break;
    case View::welcome:
        next = new WelcomeScreen(
            *api,
            [this] {
                showSignIn = true;
                _render();
            },
            [this](QString email, QString password) {
                _handOver = {email, password};
                showSignIn = true;
                _render();
            });
        break;
    }

    // The old view may be the caller (a sign-in or sign-out callback): it goes later.
    if (_view) {
        _layout->removeWidget(_view);
        _view->hide();
        _view->deleteLater();
    }
    _view = next;
    _viewKind = kind;
    _viewApi = api.get();
    _layout->addWidget(next);
    next->show();
}
