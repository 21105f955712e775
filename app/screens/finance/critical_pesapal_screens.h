#pragma once

#include "json.h"
#include "kit/common.h"
#include "kit/web_kit.h"

#include <QMap>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <map>
#include <memory>
#include <optional>

class DesktopApi;
class GatewaySettingsCard;
class QVBoxLayout;

// Page 58: critical laboratory limits, their settings and the open critical alerts.
class CriticalResultsScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    explicit CriticalResultsScreen(DesktopApi& api, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    // A reviewer's typed name and the reason or approval reference.
    struct Reviewer {
        TextController name, reason;
    };

    DesktopApi& api;
    std::optional<QString> error;
    JsonList limits, openAlerts;
    std::optional<Json> settings;
    TextController parameter, unit, low, high, minutes;

    QCoro::Task<> _load();
    // The reviewer inputs kept under a limit's id, or "img" for the imaging approval.
    Reviewer& _r(const QString& key);
    TextController& _note(const QString& alertId);
    // Sends the request; on success toasts okText, starts a new load and gives true.
    QCoro::Task<bool> _do(QString method, QString path, std::optional<Json> body, QString okText);
    QCoro::Task<> _saveLimit();
    QCoro::Task<> _saveMinutes();
    void rebuild();

private:
    QWidget* _alertCard(const Json& alert);
    QWidget* _limitCard(const Json& limit);
    QWidget* _settingsPanels();

    QVBoxLayout* _root = nullptr;
    std::map<QString, std::unique_ptr<Reviewer>> _reviewers;
    std::map<QString, std::unique_ptr<TextController>> _notes;
};

// Page 50: the online payment gateway's countries.
class PesapalScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    explicit PesapalScreen(DesktopApi& api, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    std::optional<QString> error;
    JsonList countries;
    // The notification id registered for a country's code, for the life of the page.
    QMap<QString, QString> registered;
    bool loading = false;

    QCoro::Task<> _load();
    QCoro::Task<> _register(QString code);
    static QWidget* _box(const QString& title, const QString& text);
    void rebuild();

private:
    QWidget* _countryCard(const Json& country);

    QVBoxLayout* _root = nullptr;
    GatewaySettingsCard* _settings = nullptr;
};
