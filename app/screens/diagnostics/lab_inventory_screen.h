// The laboratory's stock: batches with their expiry, the laboratory items, and the reorder
// alerts; receiving, adjusting, and keeping the items.
#pragma once

#include "kit/web_kit.h"

#include <QDateTime>
#include <QWidget>

#include <functional>

class DesktopApi;
class QHBoxLayout;
class QVBoxLayout;

class LabInventoryScreen : public QWidget, public WebKit {
public:
    explicit LabInventoryScreen(DesktopApi& api, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    int tab = 0;
    QString siteId;
    bool siteKnown = false;
    TextController search;
    JsonList items, batches, alerts;
    std::optional<QString> error;
    // When the expiry states are judged; tests set their own.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };

    QCoro::Task<> _load();
    QCoro::Task<> _receive();
    QCoro::Task<> _adjust(Json batch);
    QCoro::Task<> _editItem(std::optional<Json> item);
    QCoro::Task<> _delete(Json item);
    QString _itemName(const QString& id) const;
    // "Expired", "Expiring Soon" or "OK" for an expiry value.
    QString expiryState(const Json& expiry) const;
    void rebuild();

private:
    QVBoxLayout* _region = nullptr;
    QHBoxLayout* _searchRow = nullptr;
    QVBoxLayout* _tableBox = nullptr;
};
