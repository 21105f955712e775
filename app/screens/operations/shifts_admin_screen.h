#pragma once

#include "json.h"
#include "kit/common.h"
#include "kit/web_kit.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QTimer;
class QVBoxLayout;

// The first tab of the grouped "shifts" page: who is on duty and online now, the roster of a
// day with assignment and cancellation, and the shift types.
class ShiftsAdminScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    explicit ShiftsAdminScreen(DesktopApi& api, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    // The live board's reload period; suites shorten it.
    static inline int refreshIntervalMs = 30000;

    DesktopApi& api;
    std::optional<QString> message;
    int tab = 0;
    JsonList sites, roster, staff, types;
    Json live = Json::object();
    QString liveSite = QStringLiteral("all");
    QString rosterDate;
    QString rosterSite = QStringLiteral("all");
    QTimer* timer = nullptr;
    int liveLoads = 0; // how many live loads were started

    QCoro::Task<> _init();
    QCoro::Task<> _loadLive();
    QCoro::Task<> _loadRoster();
    QCoro::Task<> _assign();
    QCoro::Task<> _typeForm(std::optional<Json> type);
    QCoro::Task<> _cancel(QString id);
    QCoro::Task<> _pickRosterDate();
    void selectTab(int index);
    void rebuild();

private:
    void _tick();
    QWidget* _liveTab();
    QWidget* _rosterTab();
    QWidget* _typesTab();
    QWidget* _siteDd(const QString& value, std::function<void(QString)> onChange,
                     const QString& name);
    QVBoxLayout* _body = nullptr;
};
