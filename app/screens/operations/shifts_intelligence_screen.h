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

// The "shifts" page's tabs that watch the workforce, one mode each: alerts (active alerts and
// a day's handover notes), coverage (staff on duty against the rules, and the rules) and
// attendance (the last 30 days' counts).
class ShiftsIntelligenceScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    ShiftsIntelligenceScreen(DesktopApi& api, QString mode, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    // The reload period of the alerts and coverage modes; suites shorten it.
    static inline int refreshIntervalMs = 30000;

    DesktopApi& api;
    const QString mode;
    std::optional<QString> message;
    JsonList alerts, coverage, rules, notes, types, sites, departments, attendance;
    // The active alerts come a page at a time with the total of them all.
    static inline int alertsPageSize = 50;
    int alertsPage = 1;
    qint64 alertsTotal = 0;
    QString notesDate;
    QTimer* timer = nullptr;
    bool loaded = false;
    int loads = 0; // how many loads were started

    QCoro::Task<> _load();
    QCoro::Task<> _ruleForm();
    QCoro::Task<> _decide(QString id, bool resolve);
    QCoro::Task<> _deleteRule(QString id);
    QCoro::Task<> _pickNotesDate();
    // The report's dates: 30 days (2,592,000 s) before now, and now, as local dates.
    static QPair<QString, QString> reportRange(const QDateTime& now);
    void rebuild();

private:
    QWidget* _alerts();
    QWidget* _coverage();
    QWidget* _attendance();
    QVBoxLayout* _body = nullptr;
};
