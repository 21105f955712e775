// The bookings patients made through the network with the hospital's practitioners, the
// patients' service requests with their quotations, and the hospital's participation in
// network bookings. Every change goes through one runner, one at a time; failures show in a
// red box above the list. The bookings are listed in a list view; the chosen one shows as a
// card with the actions its state allows.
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
    // The booking whose card is shown; the first one when none was chosen.
    QString selectedId;
    // The service request shown whole when there are more than a few.
    QString selectedRequestId;
    static constexpr int kWholeRequests = 10;

    // One request as sent; the path unchanged.
    QCoro::Task<Json> _call(QString path, QString method = QStringLiteral("GET"),
                            std::optional<Json> body = std::nullopt);
    static JsonList _list(const Json& value);
    QCoro::Task<> _load();
    // Runs one change unless another runs; reloads and shows okText after a success.
    QCoro::Task<bool> _act(Action action, QString okText);
    QCoro::Task<> _match(Json booking);
    // Sends the typed text from the dialog; true closes it.
    using SendText = std::function<QCoro::Task<bool>(QString)>;
    // The reason typed (trimmed), or none when the dialog was closed. With send, the yes
    // button sends it and the dialog stays open when that fails.
    QCoro::Task<std::optional<QString>> _ask(QString title, QString body, QString hint, QString yes,
                                             bool danger = false, int min = 0, SendText send = {});
    QCoro::Task<bool> _confirm(QString title, QString body, QString yes, bool danger = false,
                               QString no = QStringLiteral("Close"));
    QCoro::Task<> _reschedule(Json booking);
    QCoro::Task<> _quote(Json request);
    QCoro::Task<> _participation(QString target);
    QCoro::Task<> _history_(Json booking);
    // Shows the booking's card.
    void selectBooking(const QString& id);
    void rebuild();

private:
    QCoro::Task<> _bookingAction(Json booking, QString key);
    QCoro::Task<> _requestAction(Json request, QString key);
    QCoro::Task<> _loadGaps();
    QCoro::Task<> _pickDateFilter();
    QWidget* _participationCard();
    QWidget* _serviceRequests();
    QWidget* _requestPanel(const Json& request, int index);
    QWidget* _gapsPanel();
    QWidget* _card(const Json& booking, int index);
    QWidget* _bookingList();
    quint64 _loadRequest = 0;
    QVBoxLayout* _root = nullptr;
};
