#pragma once

#include "json.h"
#include "kit/web_kit.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QVBoxLayout;

// Page 98: the working site's appointments by department and status; one opened to confirm,
// complete, cancel or mark a no-show.
class AppointmentsQueueScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    explicit AppointmentsQueueScreen(DesktopApi& api, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    std::optional<QString> error;
    JsonList appointments;
    JsonList departments;
    QString siteId;
    QString departmentFilter = QStringLiteral("ALL");
    QString statusFilter = QStringLiteral("ALL");
    std::optional<Json> selected;

    QCoro::Task<> _init();
    QCoro::Task<> _load();
    QCoro::Task<> _set(QString status);
    QString _path() const;
    void rebuild();

    static QString _patient(const Json& appointment);
    // Badge colours of a status; PENDING, as bookings keep it, reads as REQUESTED.
    static Theme::BadgeColors _colours(const QString& status);
    // The status steps offered: (label, target status) in order.
    static QList<QPair<QString, QString>> _actions(const QString& status);

private:
    QWidget* _queue();
    QWidget* _detail();
    QVBoxLayout* _column = nullptr;
    int _loads = 0; // only the reply to the latest load is kept
};
