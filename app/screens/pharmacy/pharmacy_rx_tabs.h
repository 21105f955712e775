/*
 * Declares two pharmacy panes: a prescription queue with a history view, and a list of return
 * requests with their decision. Both derive from PharmacyPane, take the role as a plain string,
 * keep fetched rows in JSON lists and draw through rebuild(), while loading and server actions are
 * coroutines.
 */
#pragma once

#include "screens/pharmacy/pharmacy_pane.h"

#include <optional>

// The prescription queue: pending items by visit with their actions, and the dispensed history.
class PharmacyRxQueue : public PharmacyPane {
    Q_OBJECT
public:
    PharmacyRxQueue(DesktopApi& api, QString role, QWidget* parent = nullptr);

    QString role;
    std::optional<QString> _error;
    bool _showHistory = false;
    bool _loading = false;
    // Starts at 30 but can also hold no number, so test it before dereferencing.
    std::optional<int> _window = 30;
    JsonList _pendingRows, _historyRows, _catalog, _inventoryRows;
    QString _from, _to;
    QString _statusFilter = QStringLiteral("ALL");
    TextController _reasonFilter;
    QString _overrideFilter = QStringLiteral("ALL"), _sourceFilter = QStringLiteral("ALL");
    bool _booted = false;

    QString _q() const;
    QCoro::Task<> _boot();
    QCoro::Task<> _loadPending();
    QCoro::Task<> _loadHistory();
    void rebuild() override;
    JsonList _filtered() const;
    bool _canRestore() const;
    static bool _imported(const Json& item);
    static QString _pn(const Json& item);
    static QString historyStatus(const QString& filter);

private:
    QWidget* _pending();
    QWidget* _historyView();
    QWidget* _itemLine(const Json& item, int index);
    QWidget* _stockBadge(const Json& item, bool billed) const;
    QWidget* _trends() const;
    // These coroutines take their arguments by value, because a reference could dangle once the
    // coroutine suspends.
    QCoro::Task<> _post(QString id, QString word, QString okText);
    QCoro::Task<> _dispense(QString id);
    QCoro::Task<> _edit(Json item);
    QCoro::Task<> _cancel(QString id);
    QCoro::Task<> _bulk(int n);
    QCoro::Task<> _return(Json item);
    QCoro::Task<> _adr(Json item);
    QCoro::Task<> _reload();
};

// Return requests of dispensed medication and their decision.
class PharmacyReturns : public PharmacyPane {
    Q_OBJECT
public:
    PharmacyReturns(DesktopApi& api, QString role, QWidget* parent = nullptr);
    QString role;
    std::optional<QString> _error;
    QString _statusFilter = QStringLiteral("PENDING");
    JsonList _rows;
    bool _loading = false;
    bool _canProcess() const;
    QCoro::Task<> _load();
    void rebuild() override;

private:
    QCoro::Task<> _process(QString id, QString status, std::optional<QString> notes);
    QCoro::Task<> _reject(QString id);
};

namespace pharm {
// Shared through this header: the dispense queue tests it before adding its dispense button, and
// the stock pane hides its own button by it.
bool staffOrAdmin(const QString& role);
}
