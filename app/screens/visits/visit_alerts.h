#pragma once

#include "json.h"
#include "kit/web_kit.h"

#include <QMap>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QTimer;
class QVBoxLayout;

// The critical result alerts of one visit, loaded again every minute while it is shown; an
// open alert is acknowledged with a note of what was done. Shows nothing without alerts.
class VisitCriticalAlerts : public QWidget, public WebKit {
    Q_OBJECT
public:
    VisitCriticalAlerts(DesktopApi& api, QString visitId, QWidget* parent = nullptr);

    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    // How often the alerts are loaded again (tests shorten it).
    static void setRefreshMs(int ms) { _refreshMs = ms; }
    static int refreshMs() { return _refreshMs; }

    DesktopApi& api;
    const QString visitId;
    JsonList alerts;
    // Typed notes live as long as the panel, by alert id.
    QMap<QString, TextController*> notes;
    QTimer* timer = nullptr;

    QCoro::Task<> _load();
    QCoro::Task<> _acknowledge(QString alertId);
    void rebuild();

private:
    static inline int _refreshMs = 60000;
    QVBoxLayout* _box = nullptr;
};

// What documentation a visit that came through the healthcare network still owes, by kind of
// care, with an exception asked for one that cannot be completed now. The service judges.
class VisitDocumentationStatus : public QWidget, public WebKit {
    Q_OBJECT
public:
    VisitDocumentationStatus(DesktopApi& api, QString visitId, QWidget* parent = nullptr);

    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    const QString visitId;
    std::optional<Json> record;

    static QString serviceLabel(const QString& type);
    static QString statusLabel(const QString& status);
    // Whether an exception may be asked for the obligation.
    static bool mayAskException(const Json& obligation);

    QCoro::Task<> _load();
    QCoro::Task<> _exception(Json obligation);
    void rebuild();

private:
    QVBoxLayout* _box = nullptr;
};
