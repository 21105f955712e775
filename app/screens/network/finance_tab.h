// The network's money side, tab 12 of the network page: totals per currency with the financial
// records, insurer claims, provider settlements, disputes, reconciliation exceptions and the
// separation-of-duties policy, one view at a time.
#pragma once

#include "kit/network_kit.h"

#include <QWidget>

#include <map>
#include <memory>
#include <optional>

class DesktopApi;
class QVBoxLayout;

class FinanceTab : public QWidget, public NetKit {
public:
    explicit FinanceTab(DesktopApi& api, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    QString view = QStringLiteral("overview");
    std::optional<QString> error;
    QList<QPair<QString, QString>> filters;
    int page = 1;
    TextController searchInput;
    std::optional<Json> summaryReply, transactionsReply, claimsReply, settlementsReply,
        exceptionsReply, policyReply;
    std::optional<JsonList> disputeRows;
    QString claimStatusFilter, settlementStatusFilter;
    // The partner providers, for the settlement form; empty when they could not be read.
    JsonList providers;
    // The settlement to prepare next.
    QString settlementProviderId, settlementCurrency = QStringLiteral("UGX"), settlementPeriodStart,
                                  settlementPeriodEnd;

    QCoro::Task<> _load();
    QCoro::Task<> _act(Action action, QString okText);
    // Loads a financial record and shows it with its actions; the tab reloads when it closes.
    QCoro::Task<> _txDetail(QString id);
    // Loads a settlement and shows it with the actions of its status; the tab reloads after.
    QCoro::Task<> _settlementDetail(QString id);
    TextController& _nc(const QString& key);
    // Sets an overview filter (keeping its first place), back to page 1, and loads.
    void _setFilter(const QString& key, const QString& value);
    QString _filter(const QString& key) const;
    void rebuild();

private:
    QCoro::Task<> _loadProviders();
    QWidget* _overviewFilters();
    QCoro::Task<> _prepare();
    QWidget* _overview();
    QWidget* _claimsView();
    QWidget* _settlementsView();
    QWidget* _disputesView();
    QWidget* _exceptionsView();
    QWidget* _policyView();
    quint64 _request = 0;
    std::map<QString, std::unique_ptr<TextController>> _inputs;
    QVBoxLayout* _root = nullptr;
};
