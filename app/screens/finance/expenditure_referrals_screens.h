#pragma once

#include "json.h"
#include "kit/common.h"
#include "kit/web_kit.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QComboBox;
class QLabel;
class QVBoxLayout;

// Page 72: the site's expenditures with date and category filters, and recording one.
class ExpendituresScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    explicit ExpendituresScreen(DesktopApi& api, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }
    QStringList categories; // as the service lists them with the records

    DesktopApi& api;
    JsonList rows;
    std::optional<QString> error;
    QString siteId, dateFrom, dateTo, categoryFilter = QStringLiteral("ALL");
    TextController search;

    QCoro::Task<> _init();
    QCoro::Task<> _load();
    QCoro::Task<> _record();
    QCoro::Task<> _pick(bool from);
    QString listPath() const;
    // The loaded records that pass the date, category and search filters, in order.
    JsonList _filtered() const;
    bool filtering() const;
    void rebuild();

private:
    void _build();
    // The category filter offers what the list's reply names.
    void _offerCategories(const Json& reply);
    QVBoxLayout* _root = nullptr;
    QVBoxLayout* _errorBox = nullptr;
    QVBoxLayout* _list = nullptr;
    QLabel* _fromText = nullptr;
    QLabel* _toText = nullptr;
    QComboBox* _category = nullptr;
    QWidget* _clear = nullptr;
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
    QCoro::Task<> _status(QString id, QString status);
    QCoro::Task<> _pay(QString id);
    QCoro::Task<> _outcome(QString id);
    bool canPay() const;
    void rebuild();

private:
    QWidget* _card(const Json& referral);
    QVBoxLayout* _root = nullptr;
};
