// Page 99: the open service-level trackers of the working site as cards grouped by
// department (or kind of record), each with its state, time used and time left; reloads
// every 30 s while it is shown.
#pragma once

#include "json.h"
#include "kit/web_kit.h"

#include <QHash>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QTimer;
class QVBoxLayout;

class SlaLiveScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 30000;
    // intervalMs: the reload period (suites shorten it).
    explicit SlaLiveScreen(DesktopApi& api, int intervalMs = kRefreshMs, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    std::optional<QString> error;
    JsonList trackers; // the page shown
    // The trackers come a page of cards at a time, with the total of them all.
    static inline int pageSize = 100;
    int page = 1;
    qint64 total = 0;
    QHash<QString, QString> departmentNames; // by id, for the groups' headings
    bool loading = true;
    int loads = 0; // loads started, by the timer, "Refresh" and the first one
    // Loads started by every monitor so far: none start once a monitor is closed.
    static inline int loadsStarted = 0;

    QCoro::Task<> _load();
    void rebuild();
    QTimer* timer() const { return _timer; }

protected:
    // Leaving the page stops the reloads (the shell hides a page before it goes).
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* _card(const Json& tracker, int index);
    QVBoxLayout* _body = nullptr;
    QTimer* _timer = nullptr;
    quint64 _ticket = 0;
};
