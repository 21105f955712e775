// The bookings patients made through the network with the hospital's practitioners, the
// hospital's participation in network bookings and the service requests. Every change goes
// through one runner, one at a time; failures show in a red box above the list.
#pragma once

#include "kit/web_kit.h"

#include <QMap>
#include <QWidget>

#include <functional>
#include <optional>

class DesktopApi;
class QVBoxLayout;

class NetworkBookingsScreen : public QWidget, public WebKit {
public:
    NetworkBookingsScreen(DesktopApi& api, std::optional<QString> role,
                          std::function<void()> onOpenQueue, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    std::optional<QString> role;
    std::function<void()> onOpenQueue;

    JsonList bookings;
    JsonList requests;
    std::optional<Json> participation;
    std::optional<Json> gaps;
    std::optional<QString> error;
    bool loading = false;
    bool busy = false;
    QString statusFilter;
    QString dateFilter;
    QMap<QString, JsonList> history;

    // One request as sent; the path unchanged.
    QCoro::Task<Json> _call(QString path, QString method = QStringLiteral("GET"),
                            std::optional<Json> body = std::nullopt);
    static JsonList _list(const Json& value);
    QCoro::Task<> _load();
    // Runs one change unless another runs; reloads and shows okText after a success.
    QCoro::Task<bool> _act(Action action, QString okText);
    QCoro::Task<> _match(Json booking);
    void rebuild();

private:
    QCoro::Task<> _bookingAction(Json booking, QString key);
    QCoro::Task<> _participate(QString status);
    QCoro::Task<> _loadGaps();
    QCoro::Task<> _history(QString id);
    QCoro::Task<> _pickDateFilter();
    QWidget* _participationCard();
    QWidget* _serviceRequests();
    QWidget* _card(const Json& booking, int index);
    quint64 _loadRequest = 0;
    QVBoxLayout* _root = nullptr;
};
