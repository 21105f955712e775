#pragma once

#include "json.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

class AgentClient;
class QTimer;
class QVBoxLayout;

// Asks the service once whether an update is on offer and, if so, offers it in a dialog over
// the context. Never reports a failure.
QCoro::Task<> promptForUpdateOnOpen(QPointer<QWidget> context, AgentClient& agent);

// The offer of one update: download, progress and install. A required update cannot be put off.
class UpdateDialog : public QDialog {
    Q_OBJECT
public:
    UpdateDialog(AgentClient& agent, Json status, QWidget* parent = nullptr);

    // The progress reload period while a download runs; tests shorten it.
    static inline std::chrono::milliseconds refreshInterval{std::chrono::seconds(1)};

    bool required() const;
    const Json& shown() const { return _s; }

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QCoro::Task<> _download();
    QCoro::Task<> _refresh();
    QCoro::Task<> _install();
    void _rebuild();
    bool _accept(quint64 ticket);

    AgentClient& _agent;
    Json _s;
    std::optional<QString> _error;
    bool _busy = false;
    QTimer* _refreshTimer = nullptr;
    QVBoxLayout* _body = nullptr;
    quint64 _sent = 0;
    quint64 _stored = 0;
};
