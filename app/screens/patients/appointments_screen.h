#pragma once

#include "json.h"
#include "kit/common.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

class DesktopApi;
class QVBoxLayout;

// Today's appointments of a site, as the appointments screen and the check-in board load them:
// the site is the one given, else the clinic's first site (none when the clinic has none).
struct TodaysAppointments {
    std::optional<QString> siteId;
    JsonList appointments;
};
QCoro::Task<TodaysAppointments> loadTodaysAppointments(DesktopApi& api,
                                                       std::optional<QString> siteId);
// Why a booking time is refused: one more than a minute before now; empty when it may be booked.
QString pastSlotRefusal(const QDateTime& at, const QDateTime& now);

// Loads today's list into a screen that shows it (its api, siteId, appointments, message and
// rebuild); a failure goes to its message bar.
template <class Screen> QCoro::Task<> refreshTodaysAppointments(Screen* screen) {
    QPointer<Screen> self(screen);
    auto pending = attempt(
        screen,
        [self]() -> QCoro::Task<> {
            TodaysAppointments today = co_await loadTodaysAppointments(self->api, self->siteId);
            if (!self)
                co_return;
            self->siteId = today.siteId;
            if (!self->siteId)
                co_return;
            self->appointments = std::move(today.appointments);
            self->message.reset();
            self->rebuild();
        },
        [self](QString text) {
            if (!self)
                return;
            self->message = text;
            self->rebuild();
        });
    co_await std::move(pending);
}

// Page 3: today's appointments of the site and its providers; booking and cancelling.
class AppointmentsScreen : public QWidget {
    Q_OBJECT
public:
    explicit AppointmentsScreen(DesktopApi& api, QWidget* parent = nullptr);

    // How often today's list is reloaded; tests shorten it.
    static inline std::chrono::milliseconds refreshInterval{std::chrono::seconds(30)};

    DesktopApi& api;
    int tab = 0;
    JsonList appointments;
    JsonList providers;
    std::optional<QString> siteId;
    std::optional<QString> message;
    QPointer<QTimer> refreshTimer;

    QCoro::Task<> _load();
    QCoro::Task<> _loadAppts();
    QCoro::Task<> _book();
    QCoro::Task<> _cancel(QString id);
    static QString _provName(const Json& provider);
    static QString _spec(const Json& provider);
    // The booking body for a patient, a local time and the choices.
    Json _bookingBody(const Json& patient, const QDateTime& when, const QString& type,
                      const std::optional<QString>& providerId, const QString& notes) const;
    void rebuild();

private:
    QVBoxLayout* _root = nullptr;
};
