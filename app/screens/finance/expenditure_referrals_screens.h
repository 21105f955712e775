#pragma once

#include "json.h"
#include "kit/common.h"
#include "kit/web_kit.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QVBoxLayout;

// Page 72: the site's expenditures with date and category filters, and recording one.
class ExpendituresScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    explicit ExpendituresScreen(DesktopApi& api, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }
    static const QStringList& categories();

    DesktopApi& api;
    JsonList rows;
    std::optional<QString> error;
    QString siteId, dateFrom, dateTo, categoryFilter = QStringLiteral("ALL");
    TextController search;

    QCoro::Task<> _init();
    QCoro::Task<> _load();
    QCoro::Task<> _record();
    QString listPath() const;
    void rebuild();

private:
    QVBoxLayout* _root = nullptr;
};

// Page 73: referrals and bookings of the site, inside it and to other sites.
class ReferralsScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    ReferralsScreen(DesktopApi& api, std::optional<QString> role, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    std::optional<QString> role;
    JsonList rows, sites, departments;
    std::optional<QString> error;
    QString siteId, orgId;

    QCoro::Task<> _init();
    QCoro::Task<> _load();
    QCoro::Task<> _new();
    void rebuild();

private:
    QVBoxLayout* _root = nullptr;
};
