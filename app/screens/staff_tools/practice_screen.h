// The independent practice's workspace: its verification, the owner's set-up with the weekly
// availability, the public page and its link image, services and prices, staff within the
// limit, and the booking requests from the public page.
#pragma once

#include "kit/web_kit.h"
#include "screens/staff_tools/staff_tools_shared.h"

#include <QWidget>

class DesktopApi;
class QVBoxLayout;

class PracticeScreen : public QWidget, public WebKit {
public:
    explicit PracticeScreen(DesktopApi& api, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    std::optional<QString> _error;
    std::optional<Json> _me, _setup, _linkImage;
    JsonList _services, _users, _bookings;
    TextController _description, _imageAlt;
    QMap<int, tools::Day> _week;
    int _slotMinutes = 30;

    QCoro::Task<> _load();
    QCoro::Task<bool> _go(Action action, QString okText);
    QCoro::Task<> _uploadShare();
    QCoro::Task<> _pickTime(int day, QString key);
    QCoro::Task<> _accept(Json request);
    QCoro::Task<> _addService();
    QCoro::Task<> _addStaff();
    QCoro::Task<> _register();
    // The availability "Save availability" sends.
    Json _days() const;
    void rebuild();

private:
    QWidget* _shareCard(bool owner);
    QWidget* _availability();
    QWidget* _bookingCard();
    QVBoxLayout* _region = nullptr;
};
