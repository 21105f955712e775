#pragma once

#include <QString>

#include <functional>
#include <memory>

// Where exported and downloaded files go: Downloads under USERPROFILE, else under HOME, else
// the temporary folder; that base folder itself when it has no Downloads. Tests point it at
// temporary folders.
class Downloads {
public:
    virtual ~Downloads() = default;
    virtual QString folder() const;
    // The program's own folder for documents it opens (in this user's cache, readable by this
    // user only).
    virtual QString tempFolder() const;

    // The rule, given how to read an environment variable and the temporary folder.
    static QString resolve(const std::function<QString(const char*)>& env,
                           const QString& tempFolder);

    static Downloads& instance();
    static void setInstance(std::unique_ptr<Downloads> downloads);
};

// Fixed folders, for tests.
class FixedDownloads : public Downloads {
public:
    FixedDownloads(QString folder, QString temp)
        : _folder(std::move(folder)), _temp(std::move(temp)) {}
    QString folder() const override { return _folder; }
    QString tempFolder() const override { return _temp; }

private:
    QString _folder;
    QString _temp;
};
