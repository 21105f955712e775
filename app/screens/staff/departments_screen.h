/*
 * Keeps a department page's data as lists of JSON rows, with the chosen ids and filter beside
 * them, and declares the coroutines that load, edit, assign and delete those rows. The kit base
 * reaches the widget and the service client through the two overrides.
 */
#pragma once

#include "json.h"
#include "kit/web_kit.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QVBoxLayout;

// Page 20: departments per site, their specialties, and which staff belong to which.
class DepartmentsScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    explicit DepartmentsScreen(DesktopApi& api, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    // A reference, not a copy: the client must outlive the screen and the coroutines started from
    // it.
    DesktopApi& api;
    std::optional<QString> error;
    JsonList sites;
    JsonList departments;
    JsonList specialties;
    JsonList users;
    JsonList members;
    QString siteId;
    QString orgId;
    QString specFilter;
    QString deptId;
    int tab = 0;

    QCoro::Task<> _init();
    QCoro::Task<> _load();
    QCoro::Task<> _loadSpecs();
    QCoro::Task<> _loadDeptUsers(QString id);
    QString _siteName() const;
    QString _deptName(const QString& id) const;
    QCoro::Task<bool> _confirm(QString message);
    QCoro::Task<> _deptForm(std::optional<Json> department);
    QCoro::Task<> _specForm(std::optional<Json> specialty);
    // Asks, then deletes through the kit's runner; true when it went.
    QCoro::Task<bool> _remove(QString question, QString path, QString done);
    QCoro::Task<> _deleteDept(Json department);
    QCoro::Task<> _deleteSpec(Json specialty);
    QCoro::Task<> _assign();
    QCoro::Task<> _unassign(Json member);
    void _chooseSite(const QString& id);
    void rebuild();

private:
    QWidget* _deptTab();
    QWidget* _specTab();
    QWidget* _assignTab();
    // Null from the start, so nothing may use it before a layout is assigned.
    QVBoxLayout* _body = nullptr;
};
