#include "platform/downloads.h"

#include <QDir>
#include <QFileInfo>

namespace {
std::unique_ptr<Downloads>& slot() {
    static std::unique_ptr<Downloads> downloads;
    return downloads;
}
} // namespace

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
    return resolve([](const char* name) { return qEnvironmentVariable(name); }, tempFolder());
}

QString Downloads::tempFolder() const {
    return QDir::toNativeSeparators(QDir::tempPath());
}

Downloads& Downloads::instance() {
    if (!slot())
        slot() = std::make_unique<Downloads>();
    return *slot();
}

void Downloads::setInstance(std::unique_ptr<Downloads> downloads) {
    slot() = std::move(downloads);
}
