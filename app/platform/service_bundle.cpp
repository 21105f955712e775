/*
 * Turns one install folder into the paths, program, arguments and environment variables needed to
 * start the service. Paths are built in a chain: installFolder() feeds resourcesFolder(), which
 * feeds inResources(), which the launch methods call. The platform switch selects one of two sets
 * of launch methods, so a change to the variables has to be made in both. The bundle in use sits
 * in one shared slot that instance() fills on demand and setInstance() replaces.
 */
#include "service_bundle.h"

#include "json.h"

#include <QCoreApplication>
#include <QDir>

namespace {
// Being local to the function, the pointer is constructed on first use, so it is ready even for
// callers that run during static initialisation.
std::unique_ptr<ServiceBundle>& slot() {
    static std::unique_ptr<ServiceBundle> bundle;
    return bundle;
}

// Expects parts with forward slashes and converts once at the end. On Windows C:/App, data and
// resources become C:\App\data\resources.
QString joined(const QStringList& parts) {
    return QDir::toNativeSeparators(parts.join(QLatin1Char('/')));
}
} // namespace

ServiceBundle::ServiceBundle(QString installFolder) : _installFolder(std::move(installFolder)) {}

QString ServiceBundle::installFolder() const {
    if (!_installFolder.isEmpty())
        return QDir::toNativeSeparators(_installFolder);
    // Looked up on each call, not in the constructor: applicationDirPath() needs the application
    // object, which may be created after the bundle.
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
}

QString ServiceBundle::resourcesFolder() const {
    return joined({QDir::fromNativeSeparators(installFolder()), QStringLiteral("data"),
                   QStringLiteral("resources")});
}

QString ServiceBundle::inResources(const QString& relative) const {
    return joined(
        {QDir::fromNativeSeparators(resourcesFolder()), QDir::fromNativeSeparators(relative)});
}

#ifdef Q_OS_WIN

QStringList ServiceBundle::requiredFiles() const {
    // The last entry is a folder, so a presence check has to accept directories as well as files.
    return {QStringLiteral("node\\node.exe"), QStringLiteral("agent\\agent.cjs"),
            QStringLiteral("backend\\index.cjs"), QStringLiteral("postgres\\bin")};
}

QString ServiceBundle::program() const {
    return inResources(QStringLiteral("node\\node.exe"));
}

QStringList ServiceBundle::arguments() const {
    return {inResources(QStringLiteral("agent\\agent.cjs"))};
}

QList<QPair<QString, QString>> ServiceBundle::environment(const QString& dataFolder) const {
    // The arguments travel in one variable as a JSON array, so spaces and backslashes in the path
    // survive: C:\App\x.cjs is sent as ["C:\\App\\x.cjs"].
    const Json serverArgs =
        Json::array({inResources(QStringLiteral("backend\\index.cjs")).toStdString()});
    return {
        {QStringLiteral("VELMORA_DATA_DIR"), dataFolder},
        {QStringLiteral("VELMORA_PG_BIN"), inResources(QStringLiteral("postgres\\bin"))},
        {QStringLiteral("VELMORA_SERVER_CMD"), inResources(QStringLiteral("node\\node.exe"))},
        {QStringLiteral("VELMORA_SERVER_ARGS"), QString::fromStdString(serverArgs.dump())},
        {QStringLiteral("VELMORA_SERVER_CWD"), inResources(QStringLiteral("backend"))},
        {QStringLiteral("VELMORA_BASELINE_DIR"), inResources(QStringLiteral("baseline"))},
        {QStringLiteral("VELMORA_MIGRATIONS_DIR"),
         inResources(QStringLiteral("backend\\migrations"))},
        {QStringLiteral("VELMORA_INSTALL_DIR"), installFolder()},
        {QStringLiteral("VELMORA_APP_VERSION"), QStringLiteral(VELMORA_APP_VERSION)},
    };
}

#else

// The substitute service is one program that is also its own backend server.
QStringList ServiceBundle::requiredFiles() const {
    return {QStringLiteral("service/velmora-service")};
}

QString ServiceBundle::program() const {
    return inResources(QStringLiteral("service/velmora-service"));
}

QStringList ServiceBundle::arguments() const {
    return {};
}

QList<QPair<QString, QString>> ServiceBundle::environment(const QString& dataFolder) const {
    // The server command is the same path that program() returns. It takes no arguments, which is
    // written as an empty JSON array so that the variable holds JSON on both platforms.
    return {
        {QStringLiteral("VELMORA_DATA_DIR"), dataFolder},
        {QStringLiteral("VELMORA_PG_BIN"), inResources(QStringLiteral("postgres/bin"))},
        {QStringLiteral("VELMORA_SERVER_CMD"),
         inResources(QStringLiteral("service/velmora-service"))},
        {QStringLiteral("VELMORA_SERVER_ARGS"), QStringLiteral("[]")},
        {QStringLiteral("VELMORA_SERVER_CWD"), inResources(QStringLiteral("service"))},
        {QStringLiteral("VELMORA_BASELINE_DIR"), inResources(QStringLiteral("baseline"))},
        {QStringLiteral("VELMORA_MIGRATIONS_DIR"),
         inResources(QStringLiteral("service/migrations"))},
        {QStringLiteral("VELMORA_INSTALL_DIR"), installFolder()},
        {QStringLiteral("VELMORA_APP_VERSION"), QStringLiteral(VELMORA_APP_VERSION)},
    };
}

#endif

ServiceBundle& ServiceBundle::instance() {
    if (!slot())
        slot() = std::make_unique<ServiceBundle>();
    return *slot();
}

void ServiceBundle::setInstance(std::unique_ptr<ServiceBundle> bundle) {
    // Destroys the previous bundle, so references obtained earlier from instance() dangle. Passing
    // null empties the slot, and the next instance() call makes a default bundle.
    slot() = std::move(bundle);
}
