// How the clinic meets its service-level rules: the breach rate, open breaches, resolutions,
// the daily breach chart, the stages with most breaches and the resolution time by kind.
#pragma once

#include "json.h"
#include "kit/web_kit.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QVBoxLayout;

class SlaMetricsScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    explicit SlaMetricsScreen(DesktopApi& api, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    std::optional<QString> error;
    std::optional<Json> metrics;
    JsonList sites;
    QString siteFilter = QStringLiteral("all");

    QCoro::Task<> _init();
    QCoro::Task<> _load();
    void rebuild();

private:
    QVBoxLayout* _body = nullptr;
    quint64 _ticket = 0;
};
