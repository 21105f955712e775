/*
 * Works out the folder that holds the program's data: an explicit path wins, and an empty one is
 * resolved from the user's environment at each call. One replaceable instance, built on first use,
 * serves every caller of instance().
 */
#include "data_folder.h"

#include <QDir>
#include <QStandardPaths>

namespace {
std::unique_ptr<DataFolder>& slot() {
    static std::unique_ptr<DataFolder> folder;
    return folder;
}

QString supportFolder() {
#ifdef Q_OS_WIN
    const QString appData = qEnvironmentVariable("APPDATA");
    if (!appData.isEmpty())
        return appData;
#endif
    // $XDG_DATA_HOME, else ~/.local/share
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}
} // namespace

DataFolder::DataFolder(QString path) : _path(std::move(path)) {}

QString DataFolder::path() const {
    if (!_path.isEmpty())
        return QDir::toNativeSeparators(_path);
    return QDir::toNativeSeparators(supportFolder() + QStringLiteral("/VelmoraHealth"));
}

DataFolder& DataFolder::instance() {
    if (!slot())
        slot() = std::make_unique<DataFolder>();
    return *slot();
}

// The previous object is destroyed here, so references taken earlier from instance() end with it.
void DataFolder::setInstance(std::unique_ptr<DataFolder> folder) {
    slot() = std::move(folder);
}
