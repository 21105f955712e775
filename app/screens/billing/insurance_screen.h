/*
 * Declares a page widget that shows one of two lists, insurers or group accounts, from public
 * fields that its coroutines fill and its rebuild method draws.
 */
#pragma once

#include "json.h"
#include "kit/web_kit.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QHBoxLayout;
class QVBoxLayout;

// Page 24: the insurers the clinic bills and the group accounts whose members are charged to
// a pooled account.
class InsuranceScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    explicit InsuranceScreen(DesktopApi& api, QWidget* parent = nullptr);

    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    JsonList sites;
    // Read from the first site and sent when an insurer is created; blank until the sites have
    // loaded.
    QString organisationId;
    JsonList insurers;
    JsonList accounts;
    QString insurerSite = QStringLiteral("all");
    QString accountSite = QStringLiteral("all");
    // 0 shows the insurers, 1 the group accounts.
    int tab = 0;
    TextController _search;
    std::optional<QString> error;

    QCoro::Task<> _init();
    QCoro::Task<> _loadIns();
    QCoro::Task<> _loadGa();
    QCoro::Task<> _insForm(std::optional<Json> insurer);
    QCoro::Task<> _gaForm(std::optional<Json> account);
    QCoro::Task<> _deleteInsurer(Json insurer);
    QCoro::Task<> _change(Action action, QString okText, bool insurersChanged);
    Options _siteOpts() const;
    QString _siteName(const QString& id) const;
    JsonList _visibleAccounts() const;
    void rebuild();

private:
    QWidget* _insTab();
    QWidget* _gaTable();
    QVBoxLayout* _head = nullptr;
    QWidget* _gaTools = nullptr; // kept while typing in the search
    QHBoxLayout* _gaSiteSlot = nullptr;
    QVBoxLayout* _body = nullptr;
    // The number of the newest request for each list. Two counters are needed, as with one a
    // reload of the accounts would make a pending insurer reply look outdated.
    quint64 _insTicket = 0, _gaTicket = 0;
};
