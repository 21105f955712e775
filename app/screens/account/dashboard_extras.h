// The foot of the clinic dashboard: quick actions by role, the cashier's collections of the
// day, the user's own activity of the day, and the visits reception registered today (each
// opens in a small dialog). It loads once, when it is made; the dashboard's refresh leaves it.
#pragma once

#include "kit/common.h"
#include "kit/web_kit.h"

#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

class DashboardExtras : public QWidget, public WebKit {
    Q_OBJECT
public:
    DashboardExtras(DesktopApi& api, QString role, std::function<void(int)> onOpen,
                    QWidget* parent = nullptr);

    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    QString role;
    std::function<void(int)> onOpen;

    std::optional<Json> paymentSummary;
    std::optional<Json> myActivity;
    JsonList registrations; // today's, newest first

    // The site, then by role the payment summary, the activity and the registrations, one
    // after the other; a failed request is skipped.
    QCoro::Task<> load();
    // The visit dialog of a registration.
    QCoro::Task<> openVisit(QString id);

private:
    QCoro::Task<std::optional<Json>> _get(QString path);
    void _redraw();
    QWidget* _quickActions();
    QWidget* _collections();
    QWidget* _activity();
    QWidget* _registrations();
    QVBoxLayout* _column = nullptr;
};
