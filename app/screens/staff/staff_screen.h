#pragma once

#include "json.h"
#include "kit/common.h"

#include <QColor>
#include <QPair>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QLabel;
class QPushButton;
class QVBoxLayout;

// Page 7: the staff directory with every account action, the visiting doctors, the staff
// chat and the user's own password.
class StaffScreen : public QWidget {
    Q_OBJECT
public:
    explicit StaffScreen(DesktopApi& api, QWidget* parent = nullptr);

    // The roles a new account may get, in the order shown.
    static const QStringList& newAccountRoles();
    // Those of them a person of callerRole may give (none ranked above their own).
    static QStringList grantableRoles(const std::optional<QString>& callerRole);
    // The clinical roles that carry a specialty.
    static const QStringList& specialtyRoles();
    // Pale background and dark text of a role's badge.
    static QPair<QColor, QColor> roleColors(const QString& role);
    // The first letters of the first two words of the name, in lower case.
    static QString initials(const QString& fullName);
    // "12 staff members", "1 staff member".
    static QString countLine(int count);

    DesktopApi& api;
    JsonList staff;
    JsonList sites;
    JsonList visiting;
    QString siteFilter = QStringLiteral("all");
    std::optional<QString> message;

    QCoro::Task<> _load();
    QString _siteName(const Json& siteRef) const;
    JsonList _shown() const;
    QWidget* _row(const Json& user);
    // Whether some row shown has "Specialty" or "Managed Sites": the rows keep a slot for them.
    bool _specialtySlot = false;
    bool _managedSitesSlot = false;
    QLabel* _badge(const QString& text, const QColor& bg, const QColor& fg);
    QPushButton* _btn(const QString& label, const QString& icon, const QColor& color,
                      std::function<void()> action, const QString& name);

    // Called by the home shell's "Add User".
    QCoro::Task<> _add();
    // The home shell's buttons for this page, made again for the header of every redraw.
    std::function<QList<QWidget*>()> headerActions;
    QCoro::Task<> _toggle(Json user);
    QCoro::Task<> _changeRole(Json user);
    QCoro::Task<> _supervisor(Json user);
    QCoro::Task<> _specialty(Json user);
    QCoro::Task<> _managedSites(Json user);
    QCoro::Task<> _reset(Json user);
    QCoro::Task<> _delete(Json user);
    QCoro::Task<> _addVisiting();
    QCoro::Task<> _mine();

    void rebuild();

private:
    // Runs a request through attempt; its failure text becomes the message.
    QCoro::Task<bool> _try(Action action);
    void _say(const QString& text);
    QVBoxLayout* _body = nullptr;
    class QScrollArea* _scroll = nullptr;
};
