#pragma once

#include "json.h"
#include "kit/common.h"

#include <QDate>
#include <QMetaObject>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class AgentClient;
class QProgressBar;
class QVBoxLayout;

struct BackupHooks {
    // Signs out through the home shell after a restore ("Sign in again").
    std::function<void()> signOut{};
    // The schedule changed: the shell's banner takes the new status.
    std::function<void(const Json&)> scheduleChanged{};
};

// Page 9: encrypted backups to a file, checks, restores and automatic backups to a folder,
// all through the service's commands. Only administrators act; the others see the schedule.
class BackupScreen : public QWidget {
    Q_OBJECT
public:
    using Hooks = BackupHooks;

    explicit BackupScreen(AgentClient& agent, std::optional<QString> role = std::nullopt,
                          Hooks hooks = {}, QWidget* parent = nullptr);
    ~BackupScreen() override;

    AgentClient& agent;
    std::optional<QString> role;
    Hooks hooks;
    TextController passphrase;
    std::optional<QString> message;
    bool busy = false;
    bool restored = false;
    Json schedule = Json::object();
    // The last progress event of the running action {step, done, total}; none until one.
    std::optional<Json> progress;

    bool canAct() const;
    // velmora-backup-YYYY-MM-DD.vlbk for the day.
    static QString _suggestedName(const QDate& day);
    QString _scheduleLine() const;

    QCoro::Task<> _loadAuto();
    // Runs an action that sends commands: the passphrase check, busy, the result as the
    // message, every failure shown.
    QCoro::Task<> _do(std::function<QCoro::Task<QString>()> action, bool needPass = true);
    QCoro::Task<> _backup();
    QCoro::Task<> _verify();
    QCoro::Task<> _restore();
    QCoro::Task<> _chooseFolder();
    QCoro::Task<> _stopAuto();
    void rebuild();

private:
    void _showSchedule(Json status);
    QVBoxLayout* _root = nullptr;
    QMetaObject::Connection _events;
};
