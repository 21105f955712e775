#pragma once

#include "json.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

class AgentClient;
class QLabel;
class QProgressBar;
class QTimer;
class QVBoxLayout;

// Installs the downloaded update and ends the application, unless the service says this copy
// is updated through the system package manager. A failed install shows the service's
// message for 4 s over the context's window.
QCoro::Task<> installUpdateAndExit(AgentClient& agent, QPointer<QWidget> context);

// Pieces both update views draw with.
namespace UpdateViews {
// A plain-text, word-wrapped label.
QLabel* text(const QString& value, const QString& name = {});
bool isTrue(const Json& record, const char* key);
// The share of a download's `received` in its `total`; busy when the total is unknown.
QProgressBar* progress(const Json& download, const QString& name);
// Runs an action whose failures have no place on screen: they are logged, never shown.
QCoro::Task<> logged(QCoro::Task<> task, const char* where);
} // namespace UpdateViews

// How the application ends after an install; tests replace it.
struct ApplicationExit {
    static std::function<void(int)>& hook();
};

// The "Updates" page: version, the update on offer, download, preferences and history.
class UpdateScreen : public QWidget {
    Q_OBJECT
public:
    explicit UpdateScreen(AgentClient& agent, QWidget* parent = nullptr);

    // The reload period while an action runs; tests shorten it.
    static inline std::chrono::milliseconds refreshInterval{std::chrono::seconds(3)};

    const Json& status() const { return _status; }
    bool busy() const { return _busy; }

private:
    QCoro::Task<> _load();
    QCoro::Task<> _do(std::function<QCoro::Task<Json>()> action);
    QCoro::Task<> _set(Json change);
    QCoro::Task<> _confirmInstall();
    void _rebuild();
    bool _accept(quint64 ticket);
    QWidget* _card(const Json& available);

    AgentClient& _agent;
    Json _status = Json::object();
    std::optional<QString> _error;
    bool _busy = false;
    QTimer* _refreshTimer = nullptr;
    QWidget* _content = nullptr;
    quint64 _sent = 0;
    quint64 _stored = 0;
};
