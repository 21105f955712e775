#pragma once

#include "json.h"
#include "kit/common.h"
#include "kit/web_kit.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>

class DesktopApi;
class QVBoxLayout;

// The payment gateway's settings for the clinic's administrators: the gateway's address, the
// address it calls back, and each country's merchant credentials, which go in and never come
// back. Hidden for a role that may not read them.
class GatewaySettingsCard : public QWidget, public WebKit {
    Q_OBJECT
public:
    // changed: called after a saved change, so the page shows the countries anew.
    GatewaySettingsCard(DesktopApi& api, std::function<void()> changed, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    TextController address, notificationUrl, consumerKey, consumerSecret;
    QString country; // the country whose credentials are entered
    Json countries = Json::array();

    QCoro::Task<> _load();
    QCoro::Task<> _saveAddresses();
    QCoro::Task<> _saveMerchant(bool remove);
    void rebuild();

private:
    std::function<void()> _changed;
    QVBoxLayout* _countryRow = nullptr;
};
