#pragma once

#include "screens/pharmacy/pharmacy_pane.h"

#include <QHash>
#include <QPair>
#include <QSet>

#include <optional>

// The pharmacy's stock: the catalogue with stock on hand, the site's batches, receipts and
// manual dispensations.
class PharmacyStock : public PharmacyPane {
    Q_OBJECT
public:
    explicit PharmacyStock(DesktopApi& api, QWidget* parent = nullptr);
    std::optional<QString> _error;
    JsonList _catalog, _batches;
    int _lowCount = 0, _expiringCount = 0;
    TextController _search;
    bool _showEmpty = false;
    QSet<QString> _expanded;

    QCoro::Task<> _load();
    void rebuild() override;
    static int _expState(const Json& batch);
    static QString sc(qint64 onHand);
    qint64 onHand(const QString& itemId, int* count = nullptr) const;
    JsonList filtered() const;

private:
    QCoro::Task<> _itemDlg(std::optional<Json> item);
    QCoro::Task<> _delItem(QString id);
    QCoro::Task<> _receive();
    QCoro::Task<> _dispenseManual();
    std::optional<QString> _selected; // the item whose card, actions and batch lines show
    // The catalogue and the batches are long lists: views that paint only what shows.
    class ListView* _items = nullptr;
    class ListView* _batchView = nullptr;
    QVBoxLayout* _detail = nullptr;
    QVBoxLayout* _alerts = nullptr;
    // Each item's stock on hand and count of batches, summed once per load.
    QHash<QString, QPair<qint64, int>> _stock;
    void _drawAlerts();
    void _drawList();
    void _drawDetail();
};
