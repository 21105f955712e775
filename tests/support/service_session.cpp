/*
 * Starts the service program on a temporary data folder, or takes over a running one, signs in its
 * first administrator and then makes accounts and requests for tests. Commands go to the process
 * as JSON lines, and its ready event yields the port and desktop token which the HTTP calls rely
 * on. start() or attach() has to succeed before signIn() and request(), because they fill in the
 * admin token, organization and site. The free functions at the end drive widgets by object name
 * and report by their result whether they found a match.
 */
#include "service_session.h"

#include "api/desktop_api.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcessEnvironment>
#include <QTest>

#include <QCoro/QCoroTask>

namespace {
const QString kAdminPassword = QStringLiteral("Admin-Passw0rd!9");
const QString kStaffPassword = QStringLiteral("Staff-Passw0rd!9");

// Gives an empty string for a missing key, a null or a number, so callers need just one emptiness
// check. The contains test has to come first, as reading an absent key of a const Json is
// undefined.
QString s(const Json& v, const char* key) {
    if (!v.is_object() || !v.contains(key) || !v[key].is_string())
        return {};
    return QString::fromStdString(v[key].get<std::string>());
}
} // namespace

ServiceSession::ServiceSession() = default;

// Asks for an orderly shutdown first and kills the process only after 30 seconds without an exit.
// The second wait lets the killed process end before the QProcess is destroyed.
ServiceSession::~ServiceSession() {
    if (_process.state() == QProcess::NotRunning)
        return;
    _process.write("{\"id\":\"stop\",\"cmd\":\"shutdown\"}\n");
    _process.closeWriteChannel();
    if (!_process.waitForFinished(30000)) {
        _process.kill();
        _process.waitForFinished(5000);
    }
}

// Returns false so that a caller can record the reason and leave in one statement.
bool ServiceSession::_fail(const QString& why) {
    _error = why;
    return false;
}

// Keeps the data folder, admin token and ids and does not sign in again. The old process must have
// ended first, since a QProcess cannot start while it is still running.
bool ServiceSession::restart() {
    _process.write("{\"id\":\"stop\",\"cmd\":\"shutdown\"}\n");
    _process.closeWriteChannel();
    if (!_process.waitForFinished(30000)) {
        _process.kill();
        _process.waitForFinished(5000);
    }
    // _launch() waits only while port is 0; with the old value left in place it would return true
    // before the new ready event was read.
    port = 0;
    return _launch();
}

bool ServiceSession::start() {
    if (!_dir.isValid())
        return _fail(QStringLiteral("no temporary folder"));
    _dataDir = _dir.filePath(QStringLiteral("data"));
    if (!_launch())
        return false;
    return _signInAdmin();
}

bool ServiceSession::_launch() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELMORA_DATA_DIR"), _dataDir);
    env.insert(QStringLiteral("VELMORA_TEST_CENTRAL_SEED"), seedPath());
    env.insert(QStringLiteral("VELMORA_APP_VERSION"), QStringLiteral("0.0.0-test"));
    _process.setProcessEnvironment(env);
    _process.setProcessChannelMode(QProcess::SeparateChannels);
    _process.start(QStringLiteral(VELMORA_SERVICE_BIN), {});
    if (!_process.waitForStarted(10000))
        return _fail(QStringLiteral("the service did not start"));
    // The same wrapKey goes out on every launch, so a restart meets the existing data folder with
    // the key used before.
    _process.write("{\"id\":\"1\",\"cmd\":\"start\",\"wrapKey\":"
                   "\"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\"}\n");
    QDeadlineTimer deadline(60000);
    while (port == 0 && !deadline.hasExpired()) {
        // Buffered lines are checked first because waitForReadyRead reports only new data. Waiting
        // in half-second slices lets an early exit be noticed well before the 60 seconds are up.
        if (!_process.canReadLine() && !_process.waitForReadyRead(500)) {
            if (_process.state() == QProcess::NotRunning)
                return _fail(QStringLiteral("the service stopped: ") +
                             QString::fromUtf8(_process.readAllStandardError()));
            continue;
        }
        while (_process.canReadLine()) {
            const QByteArray line = _process.readLine();
            // With exceptions turned off, a line that is not JSON becomes a discarded value, fails
            // is_object() and is skipped.
            Json j = Json::parse(line.toStdString(), nullptr, false);
            if (j.is_object() && j.value("event", "") == "ready") {
                port = j.value("port", 0);
                desktopToken = s(j, "token");
            } else if (j.is_object() && j.value("ok", true) == false) {
                return _fail(QString::fromStdString(j.dump()));
            }
        }
    }
    if (port == 0)
        return _fail(QStringLiteral("no ready event"));
    return true;
}

// _process is not started here, so the destructor leaves the adopted service running. The data
// folder must hold initial-admin.txt for the sign-in.
bool ServiceSession::attach(int servicePort, const QString& token, const QString& dataDir) {
    port = servicePort;
    desktopToken = token;
    _dataDir = dataDir;
    return _signInAdmin();
}

bool ServiceSession::_signInAdmin() {
    try {
        QFile file(_dataDir + QStringLiteral("/initial-admin.txt"));
        if (!file.open(QIODevice::ReadOnly))
            return _fail(QStringLiteral("no initial-admin.txt"));
        // The first line is the e-mail and the second the password; value() gives an empty string
        // when a line is absent.
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        Json r = _unauthorised(
            "POST", "/api/desktop/auth/online-sign-in",
            {{"email", lines.value(0).toStdString()}, {"password", lines.value(1).toStdString()}});
        // The changeId comes from the sign-in reply just before, so these calls cannot be
        // reordered.
        r = _unauthorised("POST", "/api/desktop/auth/change-password",
                          {{"changeId", r.value("changeId", "")},
                           {"currentPassword", lines.value(1).toStdString()},
                           {"newPassword", kAdminPassword.toStdString()}});
        // A reply with a pendingId needs the device registered before a token is given; otherwise
        // this reply itself is searched for accessToken.
        if (r.contains("pendingId"))
            r = _unauthorised("POST", "/api/desktop/device/register",
                              {{"pendingId", r["pendingId"]},
                               {"deviceName", "Test computer"},
                               {"confirmClinic", true}});
        adminToken = s(r, "accessToken");
        if (adminToken.isEmpty())
            return _fail(QStringLiteral("no access token: ") + QString::fromStdString(r.dump()));
        // adminToken is already set here, which the request() for the sites below depends on. With
        // no sites, siteId keeps its earlier value.
        const Json status = _unauthorised("GET", "/api/desktop/status", nullptr);
        organizationId = s(status, "organizationId");
        const Json sites = request("GET", "/api/sites");
        if (sites.contains("data") && !sites["data"].empty())
            siteId = s(sites["data"][0], "id");
    } catch (const ApiException& e) {
        return _fail(e.message);
    } catch (const std::exception& e) {
        return _fail(QString::fromUtf8(e.what()));
    }
    return true;
}

QString ServiceSession::signIn(const QString& role, QString email, QString site) {
    if (email.isEmpty())
        email =
            role.toLower() + QString::number(_seedAccounts.size()) + QStringLiteral("@clinic.test");
    _seedAccounts.push_back(
        {{"email", email.toStdString()},
         {"password", kStaffPassword.toStdString()},
         {"fullName", (role.left(1) + role.mid(1).toLower()).toStdString() + " Tester"},
         {"role", role.toStdString()},
         {"organizationId", organizationId.toStdString()},
         {"siteId", (site.isEmpty() ? siteId : site).toStdString()}});
    QFile seed(seedPath());
    if (!seed.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    // The file is rewritten with the whole list, so accounts from earlier calls stay in it.
    // Closing it flushes the data before the status call.
    seed.write(QByteArray::fromStdString(Json{{"accounts", _seedAccounts}}.dump()));
    seed.close();
    try {
        _unauthorised("GET", "/api/desktop/status", nullptr); // applies the seed
        Json r = _unauthorised(
            "POST", "/api/desktop/auth/online-sign-in",
            {{"email", email.toStdString()}, {"password", kStaffPassword.toStdString()}});
        const QString token = s(r, "accessToken");
        if (token.isEmpty())
            _error = QString::fromStdString(r.dump());
        return token;
    } catch (const ApiException& e) {
        _error = e.message;
        return {};
    }
}

bool ServiceSession::openOnlineSession(const QString& accessToken) const {
    try {
        // Sends the staff password, so it suits tokens from signIn(). An empty token would make
        // request() fall back to the administrator's. A reply without "unlocked" compares as
        // false.
        return request("POST", "/api/desktop/review/unlock",
                       {{"password", kStaffPassword.toStdString()}},
                       accessToken)["unlocked"] == Json(true);
    } catch (const ApiException&) {
        return false;
    }
}

// Uses the port and desktop token as they stand now; restart() reads new ones, so get a new client
// after it.
std::unique_ptr<DesktopApi> ServiceSession::api(const QString& accessToken) const {
    auto api = std::make_unique<DesktopApi>(port, desktopToken);
    api->accessToken = accessToken;
    return api;
}

Json ServiceSession::_unauthorised(const QString& method, const QString& path,
                                   const Json& body) const {
    DesktopApi client(port, desktopToken);
    // A null body is passed as no body at all, not as the JSON text "null".
    return blockOn(client.sendJson(method, path, false,
                                   body.is_null() ? std::nullopt : std::optional<Json>(body)));
}

Json ServiceSession::request(const QString& method, const QString& path, const Json& body,
                             const QString& accessToken) const {
    DesktopApi client(port, desktopToken);
    client.accessToken = accessToken.isEmpty() ? adminToken : accessToken;
    return blockOn(client.sendJson(method, path, true,
                                   body.is_null() ? std::nullopt : std::optional<Json>(body)));
}

bool typeInto(QWidget* parent, const QString& name, const QString& text) {
    if (!parent)
        return false;
    if (auto* e = parent->findChild<QLineEdit*>(name)) {
        // As a user types: bound controllers follow textEdited.
        e->setText(text);
        Q_EMIT e->textEdited(text);
        return true;
    }
    // setPlainText emits textChanged by itself, and this class has no textEdited signal to
    // imitate.
    if (auto* e = parent->findChild<QPlainTextEdit*>(name)) {
        e->setPlainText(text);
        return true;
    }
    return false;
}

bool clickNamed(QWidget* parent, const QString& name) {
    if (!parent)
        return false;
    // Several pages may hold a button of the same name, so hidden or disabled ones are passed
    // over. Returning straight after the click avoids touching the list again once handlers may
    // have deleted widgets.
    for (auto* b : parent->findChildren<QAbstractButton*>(name))
        if (b->isVisible() && b->isEnabled()) {
            b->click();
            return true;
        }
    return false;
}

bool canClick(QWidget* parent, const QString& name) {
    if (!parent)
        return false;
    for (auto* b : parent->findChildren<QAbstractButton*>(name))
        if (b->isVisible() && b->isEnabled())
            return true;
    return false;
}

bool showsText(QWidget* parent, const QString& text) {
    if (!parent)
        return false;
    // isHidden() is false for a label whose window was never shown, so texts can be checked
    // without showing the window. The match is on the whole text.
    for (auto* l : parent->findChildren<QLabel*>())
        if (l->text() == text && !l->isHidden())
            return true;
    return false;
}

bool offers(QWidget* parent, const QString& name, const QString& value) {
    auto* box = parent ? parent->findChild<QComboBox*>(name) : nullptr;
    // Compares the item's stored data, not the text the user sees.
    return box && box->findData(value) >= 0;
}

bool choose(QWidget* parent, const QString& name, const QString& value) {
    auto* box = parent ? parent->findChild<QComboBox*>(name) : nullptr;
    if (!box)
        return false;
    const int index = box->findData(value);
    if (index < 0)
        return false;
    box->setCurrentIndex(index);
    // setCurrentIndex does not emit activated, which Qt sends only for a user's choice. It is also
    // the only signal of the two when the value was already current.
    Q_EMIT box->activated(index);
    return true;
}
