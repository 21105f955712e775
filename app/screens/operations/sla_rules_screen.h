// The service-level rules: time targets per kind of record, their warnings, scopes and
// escalations; listed, created, edited, switched on and off, and seeded from the presets.
#pragma once

#include "json.h"
#include "kit/web_kit.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QVBoxLayout;

class SlaRulesScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    explicit SlaRulesScreen(DesktopApi& api, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    std::optional<QString> error;
    JsonList rules;
    JsonList sites;
    QString siteFilter = QStringLiteral("all");
    bool loading = true;

    QCoro::Task<> _init();
    QCoro::Task<> _load();
    QCoro::Task<> _form(std::optional<Json> rule);
    QCoro::Task<> _toggle(QString id);
    QCoro::Task<> _presets();
    void rebuild();

private:
    QWidget* _card(const Json& rule, int index);
    QVBoxLayout* _body = nullptr;
    quint64 _ticket = 0;
};
