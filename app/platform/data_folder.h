#pragma once

#include <QString>

#include <memory>

// VelmoraHealth in the user's application support folder: %APPDATA% on Windows,
// $XDG_DATA_HOME or ~/.local/share elsewhere. Tests point it at a temporary folder.
class DataFolder {
public:
    // An empty path means the user's own folder.
    explicit DataFolder(QString path = {});
    virtual ~DataFolder() = default;

    virtual QString path() const;

    static DataFolder& instance();
    static void setInstance(std::unique_ptr<DataFolder> folder);

private:
    QString _path;
};
