#pragma once

#include "json.h"
#include "kit/common.h"

#include <QMap>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QLineEdit;
class QVBoxLayout;

// Page 39: which modules and dashboard panels each role may use, and the custom roles.
class RolePermissionsScreen : public QWidget {
    Q_OBJECT
public:
    explicit RolePermissionsScreen(DesktopApi& api, QWidget* parent = nullptr);

    struct Module {
        QString key, label, group;
    };
    struct Panel {
        QString key, label, description, group;
    };
    struct RoleGroup {
        QString name;
        QStringList roles;
    };
    static const QList<Module>& modules();
    static const QList<Panel>& panels();
    static const QList<RoleGroup>& roleCatalogue();
    static const QStringList& baseRoles();
    static const QStringList& flags(); // canView, canCreate, canEdit, canDelete

    using Entries = QMap<QString, Json>;

    DesktopApi& api;
    QMap<QString, Entries> permissions;
    // The roles each panel suits by default, as the service keeps them ("Recommended").
    QMap<QString, QStringList> panelDefaults;
    JsonList customRoles;
    JsonList sites;
    Entries working;
    std::optional<QString> selected;
    std::optional<QString> loadError;
    bool unsaved = false;
    bool loading = true;
    bool saving = false;
    int activeTab = 0;

    QCoro::Task<> _load();
    void _select(const QString& role);
    void _set(const QString& key, const QString& flag, bool value);
    void _setColumn(const QString& flag, bool value);
    void _setGroup(const QString& group, bool value);
    void _setWidget(const QString& key, bool value);
    void _loadRecommended();
    bool _colAll(const QString& flag) const;
    int _count(const QString& role, const QStringList& keys) const;
    int _mods(const QString& role) const;
    int _wids(const QString& role) const;
    bool _hasOverrides(const QString& role) const;
    QString _label(const QString& role) const;
    std::optional<Json> _customOf(const QString& role) const;
    QString _siteLabel(const Json& siteId) const;
    Json _p(const QString& key) const;
    QCoro::Task<> _save();
    QCoro::Task<> _reset(std::optional<QString> role);
    QCoro::Task<> _create();
    QCoro::Task<> _deleteRole(Json role);
    // The create dialog's request; closes the dialog with the new role's code.
    QCoro::Task<> _submitCreate(std::shared_ptr<struct CreateState> state);
    // The save body's entries: the 36 modules then the 23 panels, four flags each.
    Json _body() const;
    void _toast(const QString& text);
    // Whether every module (or panel) of the group has View in the working copy.
    bool _groupAll(const QString& group, bool panelGroup) const;
    QString _countsLine(const QString& role) const;
    QString _tileCounts(const QString& role) const;
    // Shows the working copy in the widgets already drawn.
    void _sync();
    // Draws the page again; the role list too unless told otherwise.
    void rebuild(bool withList = true);

private:
    QWidget* _left();
    QWidget* _detail();
    QWidget* _empty();
    QWidget* _modules();
    QWidget* _widgetsTab();
    QWidget* _roleTile(const QString& role, const QString& second, bool custom);
    void _markTile(class QPushButton* tile, bool isSelected);
    QLineEdit* _filter = nullptr;
    QVBoxLayout* _top = nullptr;
    QVBoxLayout* _list = nullptr;
    QVBoxLayout* _right = nullptr;
};
