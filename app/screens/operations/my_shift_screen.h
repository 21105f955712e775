#pragma once

#include "json.h"
#include "kit/common.h"

#include <QDateTime>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QTimer;
class QVBoxLayout;

// Page 91: the signed-in user's shift of today: clock-in, breaks and clock-out, a running
// clock, the notes of the previous shift and their own, and a presence report each minute.
class MyShiftScreen : public QWidget {
    Q_OBJECT
public:
    explicit MyShiftScreen(DesktopApi& api, QWidget* parent = nullptr);

    // The clock's and the presence report's periods; suites shorten them.
    static inline int clockIntervalMs = 1000;
    static inline int presenceIntervalMs = 60000;

    DesktopApi& api;
    bool loading = true;
    bool saving = false;
    bool bannerDismissed = false;
    bool acting = false; // a clock action is on its way: its buttons wait
    std::optional<Json> shift, attendance;
    std::optional<QString> message;
    std::optional<QString> siteId;
    JsonList incoming, own;
    QDateTime now;
    TextController note;
    QTimer* clock = nullptr;
    QTimer* presence = nullptr;
    int heartbeatsSent = 0;

    QCoro::Task<> _load();
    QCoro::Task<> _heartbeat();
    QCoro::Task<> _act(QString action);
    QCoro::Task<> _submit();
    static std::optional<Json> _m(const Json& value);
    void rebuild();

private:
    void _tick();
    bool _reporting = false;
    QVBoxLayout* _body = nullptr;
};
