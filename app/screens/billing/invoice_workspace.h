#pragma once

#include "json.h"
#include "kit/web_kit.h"

#include <QDialog>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class DesktopApi;
class QVBoxLayout;
class QHBoxLayout;
class QLabel;

// The supervisor dialog's state while it is open.
struct SupervisorCheck {
    TextController email, password;
    bool busy = false;
    QString token, name, error;
    std::function<void()> rebuild; // the latest build's; an earlier one is ignored by the kit
};

// One invoice: its patient, cover, lines, payments and the patient's wallet, with the actions
// of billing staff. The visit workspace passes its own reload as onChanged.
class InvoiceWorkspaceDialog : public QDialog, public WebKit {
    Q_OBJECT
public:
    InvoiceWorkspaceDialog(DesktopApi& api, QString invoiceId, QString role,
                           std::function<void()> onChanged = {}, QWidget* parent = nullptr);

    // Shows the workspace over from and finishes when it closes.
    static QCoro::Task<> showFor(QWidget* from, DesktopApi& api, QString invoiceId, QString role,
                                 std::function<void()> onChanged = {});

    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    const QString invoiceId;
    const QString role;
    const std::function<void()> onChanged;

    std::optional<Json> _invoice;
    std::optional<QString> _error;
    std::optional<Json> _wallet;
    std::optional<Json> _insSummary;
    std::optional<Json> _usdRate;
    JsonList _walletTx;
    JsonList _groupAccounts;
    JsonList _catalogue;
    // The invoice's online orders, newest first, as the service last listed them.
    JsonList _orders;
    QString _siteId;
    QString _siteName;
    // The invoice's site with its logo embedded, for the printed pages; none until loaded.
    std::optional<Json> _letterhead;

    QCoro::Task<> _load();
    void _changed();
    QCoro::Task<> _addItem();
    QCoro::Task<> _voidItem(Json item);
    QCoro::Task<bool> _confirm(QString title, DialogBuilder content, std::function<bool()> enabled);
    QCoro::Task<std::optional<QString>> _supervisor();
    QCoro::Task<> _verifySupervisor(std::shared_ptr<SupervisorCheck> check);
    QCoro::Task<> _pay();
    QCoro::Task<> _requestApproval(QString amount);
    QCoro::Task<> _refund();
    QCoro::Task<> _payerSplit();
    QCoro::Task<> _deposit();
    QCoro::Task<> _pesapal(double amount);
    QCoro::Task<> _loadOrders();
    // Asks the service to hear from the gateway about the open orders, then loads again.
    QCoro::Task<> _checkOrders();
    // Prints the invoice (or the receipt) through the print dialog; the page printed, or
    // empty when it could not be made.
    QString _printDoc(bool receipt);

    // Readers and totals, recomputed from the records on every use.
    static double _n(const Json& value);
    static QString _m(const Json& value);
    static QString _m(double value);
    JsonList _l(const char* key) const;
    Json _visit() const;
    QString _patientId() const;
    QString _status() const;
    bool _closed() const;
    double _total() const;
    double _paid() const;
    bool _ins() const;
    double _copayPct() const;
    double _insAmt() const;
    double _patientAmt() const;
    bool _split() const;
    double _balance() const;
    bool _mayCollect() const;
    bool _billingRole() const;
    bool _financeRole() const;
    QList<CellRow> _itemRows(const JsonList& items);

    void rebuild();

private:
    QWidget* _card(const QString& label, const QString& value, const QString& name,
                   std::optional<QColor> color = std::nullopt, QWidget* third = nullptr);
    QVBoxLayout* _content = nullptr;
    QHBoxLayout* _actions = nullptr;
    QLabel* _title = nullptr;
    QLabel* _badge = nullptr;
    quint64 _ticket = 0;
};
