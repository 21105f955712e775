#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>

// The installed service: which files must be present, which program runs it and the
// environment it is handed. On Windows the runtime and its scripts; here the substitute service.
class ServiceBundle {
public:
    // An empty install folder means the folder of the running program.
    explicit ServiceBundle(QString installFolder = {});
    virtual ~ServiceBundle() = default;

    QString installFolder() const;
    // install folder, data, resources
    QString resourcesFolder() const;
    // Joins resources and a relative path with the platform's separator.
    QString inResources(const QString& relative) const;

    // Paths relative to resources, in the order they are checked, with native separators.
    virtual QStringList requiredFiles() const;
    virtual QString program() const;
    virtual QStringList arguments() const;
    // The variables added to the child's environment, in order.
    virtual QList<QPair<QString, QString>> environment(const QString& dataFolder) const;

    static ServiceBundle& instance();
    static void setInstance(std::unique_ptr<ServiceBundle> bundle);

private:
    QString _installFolder;
};
