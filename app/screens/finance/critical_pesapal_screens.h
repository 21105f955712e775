#pragma once

#include "json.h"
#include "kit/common.h"
#include "kit/web_kit.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QVBoxLayout;

// Page 58: critical laboratory limits, their settings and the open critical alerts.
class CriticalResultsScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    explicit CriticalResultsScreen(DesktopApi& api, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    JsonList limits, openAlerts;
    std::optional<Json> settings;
    std::optional<QString> error;

    QCoro::Task<> _load();
    void rebuild();

private:
    QVBoxLayout* _root = nullptr;
};

// Page 50: the online payment gateway's countries.
class PesapalScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    explicit PesapalScreen(DesktopApi& api, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    JsonList countries;
    bool loading = false;
    std::optional<QString> error;

    QCoro::Task<> _load();
    void rebuild();

private:
    QVBoxLayout* _root = nullptr;
};
