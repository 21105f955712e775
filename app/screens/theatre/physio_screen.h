/*
 * Declares a screen that is a QWidget and a WebKit at once: two overrides give WebKit the widget
 * and the service to work with, and the lists, filters and report live as plain public state
 * beside the coroutine methods.
 */
#pragma once

#include "json.h"
#include "kit/web_kit.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QVBoxLayout;

// Page 83: the physiotherapy department's referral queue, each referral's sessions and
// discharge, and the report of a date range.
class PhysioScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    explicit PhysioScreen(DesktopApi& api, QWidget* parent = nullptr);

    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    // Held by reference and not owned, so the DesktopApi must outlive the screen.
    DesktopApi& api;
    JsonList referrals;
    bool loading = true;
    bool reportLoading = false;
    int tab = 0;
    QString statusFilter = QStringLiteral("all");
    QString reportFrom, reportTo;
    std::optional<Json> selected;
    std::optional<Json> report;
    std::optional<QString> siteId;
    std::optional<QString> notice;

    QCoro::Task<> _init();
    QCoro::Task<> _load();
    QCoro::Task<> _loadReport();
    QCoro::Task<> _pick(bool from);
    QCoro::Task<Json> _call(QString method, QString path, std::optional<Json> body = std::nullopt);
    static QString _today();
    static QLabel* _badge(const QString& status);
    void rebuild();

private:
    QVBoxLayout* _root = nullptr;
    // Turns null by itself when the widget is destroyed, so test it before use.
    QPointer<QWidget> _detail;
    QString _detailKey;
};
