/*
 * Declares a QWidget that keeps a list of appointments, a search text and a reload timer beside
 * the DesktopApi it is given, with coroutine methods for loading and check-in.
 */
#pragma once

#include "json.h"
#include "kit/common.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

class DesktopApi;
class QLineEdit;
class QVBoxLayout;

// Page 75: the reception's arrival board of today's appointments with one-press check-in.
class CheckInScreen : public QWidget {
    Q_OBJECT
public:
    explicit CheckInScreen(DesktopApi& api, QWidget* parent = nullptr);

    // How often the board is reloaded; tests shorten it.
    static inline std::chrono::milliseconds refreshInterval{std::chrono::seconds(30)};

    // Held by reference, so the DesktopApi must outlive the screen.
    DesktopApi& api;
    bool loading = false;
    QString search;
    JsonList appointments;
    std::optional<QString> siteId;
    std::optional<QString> message;
    // A QPointer turns null by itself once the timer is deleted.
    QPointer<QTimer> refreshTimer;

    QCoro::Task<> _load();
    // Taking id by value gives the coroutine its own copy.
    QCoro::Task<> _checkIn(QString id);
    static QString _name(const Json& row);
    static QString _code(const Json& row);
    static QString _time(const Json& value);
    JsonList _shown() const;
    void rebuild();

private:
    QVBoxLayout* _top = nullptr;
    QVBoxLayout* _body = nullptr;
    QLineEdit* _searchEdit = nullptr;
};
