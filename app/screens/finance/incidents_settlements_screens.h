#pragma once

#include "json.h"
#include "kit/common.h"
#include "kit/web_kit.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QLabel;
class QVBoxLayout;

// Page 29: the incidents of one site or of all sites.
class IncidentsAdminScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    explicit IncidentsAdminScreen(DesktopApi& api, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    JsonList sites, rows;
    QStringList categories; // as the service lists them with the incidents
    QString siteFilter = QStringLiteral("all");
    std::optional<QString> error;

    QCoro::Task<> _init();
    QCoro::Task<> _load();
    QCoro::Task<> _report();
    QCoro::Task<> _status(QString id, QString status);
    static QLabel* _sev(const QString& severity);
    QString _siteName(const QString& id) const;
    void rebuild();

private:
    QVBoxLayout* _root = nullptr;
};

// Page 27: money owed between sites; a site is chosen first.
class SettlementsScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    SettlementsScreen(DesktopApi& api, std::optional<QString> role, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    std::optional<QString> role;
    std::optional<QString> error;
    JsonList sites, incoming, outgoing;
    QString chosen; // empty until the user chooses a site
    std::optional<Json> summary;
    int tab = 0; // 0 incoming, 1 outgoing

    QCoro::Task<> _init();
    QCoro::Task<> _load();
    QCoro::Task<> _status(QString id, QString status);
    QString siteName(const QString& id) const;
    void rebuild();

private:
    QVBoxLayout* _root = nullptr;
};
