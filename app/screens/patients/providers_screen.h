/*
 * Declares the provider page, whose fields hold the server's answers while rebuild() turns them
 * into widgets.
 */
#pragma once

#include "json.h"
#include "kit/web_kit.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QVBoxLayout;

// Page 21: each site's care providers, their weekly schedules and slot generation.
class ProvidersScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    explicit ProvidersScreen(DesktopApi& api, QWidget* parent = nullptr);

    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    std::optional<QString> message;
    JsonList sites, providers, departments, schedules;
    QString siteId;
    // A copy of the clicked row, not a reference into providers, so it survives a reload of that
    // list; it is empty when the details pane shows no one.
    std::optional<Json> selected;

    QCoro::Task<> _init();
    QCoro::Task<> _load();
    QCoro::Task<> _loadSched();
    QCoro::Task<> _add();
    QCoro::Task<> _addSched();
    QCoro::Task<> _deleteProvider(Json provider);
    QCoro::Task<> _generate(Json provider);
    QCoro::Task<> _deleteSchedule(QString id);
    static QString _day(const Json& dayOfWeek);
    void rebuild();

private:
    QVBoxLayout* _root = nullptr;
};
