#pragma once

#include "json.h"
#include "kit/web_kit.h"

#include <QSet>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QVBoxLayout;

// Page 70: the site's invoices of a period, the visits waiting for one, and from each row the
// invoice workspace, a void or a payment from the patient's group accounts.
class BillingScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    BillingScreen(DesktopApi& api, QString role, QWidget* parent = nullptr);

    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    static constexpr int pageSize = 50;

    DesktopApi& api;
    QString role;
    std::optional<QString> siteId;
    JsonList invoices;
    JsonList waitingVisits;
    QSet<QString> patientsWithAccount;
    bool loading = true;
    std::optional<QString> error;
    TextController _search;
    QString statusFilter = QStringLiteral("ALL");
    QString typeFilter = QStringLiteral("ALL");
    QString fromDate, toDate;
    int page = 1;

    QCoro::Task<> _load();
    QCoro::Task<> _open(Json invoice);
    QCoro::Task<> _void(Json invoice);
    QCoro::Task<> _createFor(Json visit);
    QCoro::Task<> _payFromAccount(Json invoice);
    QCoro::Task<> _pickFrom();
    QCoro::Task<> _pickTo();
    void _clearFilters();

    static QString _pid(const Json& invoice);
    static QString _name(const Json& invoice);
    static double _n(const Json& value);
    static QString _money(const Json& value);

    // The invoices that pass the status, type and search filters, in the service's order.
    JsonList filtered() const;
    int passingCount() const;
    int pages() const;
    int shownPage() const;
    // The waiting visits that no loaded invoice names.
    JsonList uninvoicedVisits() const;
    bool anyFilter() const;
    void rebuild();

private:
    bool _passes(const Json& invoice, const QString& needle) const;
    QWidget* _waitingPanel();
    QWidget* _chips();
    QWidget* _filterRow();
    QWidget* _card(const Json& invoice, int index);
    QWidget* _pager(int count);

    QVBoxLayout* _region = nullptr;
    quint64 _ticket = 0; // a reply is stored only when no later load has started
};
