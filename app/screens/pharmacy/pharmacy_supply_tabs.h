/*
 * Declares three pharmacy panes on the common PharmacyPane base. Each pane holds its data as JSON
 * lists beside an optional error text, has a _load() coroutine and overrides rebuild(). The
 * supplier and order panes also carry an optional opened record and private coroutines for
 * changes.
 */
#pragma once

#include "screens/pharmacy/pharmacy_pane.h"

#include <optional>

// Suppliers and the items each can provide.
class PharmacySuppliers : public PharmacyPane {
    Q_OBJECT
public:
    explicit PharmacySuppliers(DesktopApi& api, QWidget* parent = nullptr);
    std::optional<QString> _error;
    JsonList _suppliers, _links, _catalog;
    std::optional<Json> _opened;
    QCoro::Task<> _load();
    QCoro::Task<> _open(std::optional<Json> supplier);
    void rebuild() override;

private:
    QCoro::Task<> _add();
    // Parameters are taken by value because a coroutine keeps them in its own frame, where a
    // reference could dangle after the first suspension.
    QCoro::Task<> _toggle(Json supplier);
    QCoro::Task<> _delete(Json supplier);
    QCoro::Task<> _link();
    QCoro::Task<> _unlink(QString id);
    quint64 _linksTicket = 0;
};

// Purchase orders of the site, their moves and receipts.
class PharmacyPurchaseOrders : public PharmacyPane {
    Q_OBJECT
public:
    explicit PharmacyPurchaseOrders(DesktopApi& api, QWidget* parent = nullptr);
    std::optional<QString> _error;
    JsonList _orders, _suppliers, _catalog;
    std::optional<Json> _opened;
    QString _filter = QStringLiteral("ALL");
    QCoro::Task<> _load();
    QCoro::Task<> _open(QString id);
    void rebuild() override;
    // Static and fed by the status alone, so it can be called without a pane.
    static QStringList actionsFor(const QString& status);

private:
    QCoro::Task<> _create();
    QCoro::Task<> _status(QString id, QString status);
    QCoro::Task<> _receive();
};

// Items of the site at or below their reorder level.
class PharmacyReorder : public PharmacyPane {
    Q_OBJECT
public:
    explicit PharmacyReorder(DesktopApi& api, QWidget* parent = nullptr);
    std::optional<QString> _error;
    JsonList _alerts;
    QCoro::Task<> _load();
    void rebuild() override;
};
