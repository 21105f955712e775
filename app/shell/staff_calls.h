#pragma once

#include "json.h"
#include "screens/staff_tools/call_panel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

class DesktopApi;
class QTimer;

// Polls the service for a call to this user and announces each new one with a ringing dialog.
class IncomingCallWatcher : public QObject {
    Q_OBJECT
public:
    // context: the shell's view to show dialogs over, or null once it is gone.
    IncomingCallWatcher(std::function<QWidget*()> context, DesktopApi& api,
                        QObject* parent = nullptr);
    ~IncomingCallWatcher() override;

    // Tests shorten these.
    static inline std::chrono::milliseconds pollInterval{std::chrono::seconds(4)};
    static inline std::chrono::milliseconds ringInterval{std::chrono::seconds(2)};

    void start();
    void stop();

    bool polling() const;
    bool ringing() const;
    std::optional<QString> lastAnnounced() const { return _lastAnnounced; }

private:
    QCoro::Task<> _poll();

    std::function<QWidget*()> _context;
    DesktopApi& _api;
    QTimer* _pollTimer = nullptr;
    QTimer* _ringTimer = nullptr;
    bool _busy = false;
    std::optional<QString> _lastAnnounced;
};
