#pragma once

#include "screens/pharmacy/pharmacy_pane.h"

#include <optional>

// Page 5: the catalogue with stock on hand at the first site, new items and receipts.
class StockScreen : public PharmacyPane {
    Q_OBJECT
public:
    explicit StockScreen(DesktopApi& api, QWidget* parent = nullptr);
    JsonList _catalog, _batches;
    std::optional<QString> _error;

    QCoro::Task<> _load();
    void rebuild() override;
    qint64 _onHand(const QString& itemId) const;
    std::optional<QString> _expiry(const QString& itemId, const QDateTime& now) const;
    QCoro::Task<> _addItem();
    QCoro::Task<> _receive(Json item);
};
