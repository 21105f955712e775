/*
 * Chooses where exported files and opened documents are written. The rule for the first takes its
 * environment reader and fallback folder as arguments, so it can be run without touching the real
 * environment; folder() supplies the real ones.
 */
#include "platform/downloads.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
std::unique_ptr<Downloads>& slot() {
    static std::unique_ptr<Downloads> downloads;
    return downloads;
}
} // namespace

// With USERPROFILE unset and HOME=/home/u the result is /home/u/Downloads if that is a folder,
// else /home/u. An empty variable counts as unset.
QString Downloads::resolve(const std::function<QString(const char*)>& env,
                           const QString& tempFolder) {
    QString base = env("USERPROFILE");
    if (base.isEmpty())
        base = env("HOME");
    if (base.isEmpty())
        base = tempFolder;
    const QString downloads = QDir(base).filePath(QStringLiteral("Downloads"));
    return QDir::toNativeSeparators(QFileInfo(downloads).isDir() ? downloads : base);
}

QString Downloads::folder() const {
    return resolve([](const char* name) { return qEnvironmentVariable(name); }, QDir::tempPath());
}

QString Downloads::tempFolder() const {
    // The program's own folder in this user's cache, readable by this user only: documents
    // opened from the clinic's records are no one else's to read.
    const QString dir = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
                            .filePath(QStringLiteral("velmora-vuvove/documents"));
    // mkpath also succeeds on an existing folder, so the permissions are applied again at each
    // call.
    if (QDir().mkpath(dir))
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       QFileDevice::ExeOwner);
    return QDir::toNativeSeparators(dir);
}

Downloads& Downloads::instance() {
    if (!slot())
        slot() = std::make_unique<Downloads>();
    return *slot();
}

void Downloads::setInstance(std::unique_ptr<Downloads> downloads) {
    slot() = std::move(downloads);
}
