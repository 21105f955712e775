#pragma once

#include "sync_wait.h"

#include "json.h"
#include "kit_ui.h"

#include <QEventLoop>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>

// Waits for a task in a nested event loop and rethrows its failure (QCoro's own waitFor never
// returns when the task throws); the service's work is allowed a generous limit.
template <typename T> T blockOn(QCoro::Task<T> task) {
    return syncWait(std::move(task), 180000);
}

class DesktopApi;
class QDialog;
class QWidget;

// Sets the text of the line edit or text box named name under parent; false when missing.
bool typeInto(QWidget* parent, const QString& name, const QString& text);
// Chooses the option with this value in the drop-down named name, as a user would.
bool choose(QWidget* parent, const QString& name, const QString& value);
// Clicks the button named name under parent; false when missing or disabled.
bool clickNamed(QWidget* parent, const QString& name);
// Whether a visible, enabled button named name is under parent (nothing is clicked).
bool canClick(QWidget* parent, const QString& name);
// Waits until the button can be clicked, then clicks it exactly once. QTRY_VERIFY evaluates
// its expression several times, so QTRY_VERIFY(clickNamed(...)) would press it repeatedly.
#define TRY_CLICK(parent, name)                                                                    \
    do {                                                                                           \
        QTRY_VERIFY(canClick((parent), (name)));                                                   \
        QVERIFY(clickNamed((parent), (name)));                                                     \
    } while (false)
// Whether the drop-down named name under parent offers an option of this value.
bool offers(QWidget* parent, const QString& name, const QString& value);
// Waits until the option is offered (its list may arrive in a reply), then chooses it exactly
// once: each choice tells the screen, which may load again.
#define TRY_CHOOSE(parent, name, value)                                                            \
    do {                                                                                           \
        QTRY_VERIFY(offers((parent), (name), (value)));                                            \
        QVERIFY(choose((parent), (name), (value)));                                                \
    } while (false)
// Whether a label under parent shows exactly this text.
bool showsText(QWidget* parent, const QString& text);

// The real local service on a temporary data folder, with people signed in through its own
// routes: the first-run administrator (password change and registration of this computer),
// and further accounts of any role added to the simulated central system.
class ServiceSession {
public:
    ServiceSession();
    ~ServiceSession();
    ServiceSession(const ServiceSession&) = delete;
    ServiceSession& operator=(const ServiceSession&) = delete;

    // Starts the service and signs the administrator in; false with the reason in error().
    bool start();
    // Shuts the service down and starts it again on the same data folder (the clinic opens
    // anew); the tokens signed in before stay valid. False with the reason in error().
    bool restart();
    // Signs the administrator in on a service started elsewhere (the application's own service
    // link) on dataDir; it must have been started with VELMORA_TEST_CENTRAL_SEED at seedPath().
    bool attach(int port, const QString& desktopToken, const QString& dataDir);
    QString seedPath() const { return _dir.filePath(QStringLiteral("seed.json")); }
    const QString& error() const { return _error; }

    int port = 0;
    QString desktopToken;
    QString organizationId;
    QString siteId; // the clinic's first site
    QString adminToken;
    QString dataDir() const { return _dir.path(); }
    // The data folder the service keeps its records in.
    QString serviceDataDir() const { return _dataDir; }

    // Signs in a new account of the role (the e-mail made from the role when not given) and
    // gives its access token; empty on failure (see error()).
    QString signIn(const QString& role, QString email = {}, QString siteId = {});

    // Opens the short online session of that sign-in with its online password (the online
    // records answer inside one only); false when the service refused.
    bool openOnlineSession(const QString& accessToken) const;

    // A client of the service as the application builds it, with the access token set.
    std::unique_ptr<DesktopApi> api(const QString& accessToken) const;

    // One request, waited for; a refusal throws ApiException.
    Json request(const QString& method, const QString& path, const Json& body = nullptr,
                 const QString& accessToken = {}) const;

private:
    Json _unauthorised(const QString& method, const QString& path, const Json& body) const;
    bool _fail(const QString& why);
    bool _launch();
    bool _signInAdmin();
    QTemporaryDir _dir;
    QString _dataDir;
    QProcess _process;
    QString _error;
    Json _seedAccounts = Json::array();
};
