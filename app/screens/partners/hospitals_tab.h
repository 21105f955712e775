// How the network sees one hospital listing at a time: its status, its departments and the
// listings linked to it, the units it runs apart from the independent businesses that work
// with it. Read only: links are made in the provider detail.
#pragma once

#include "json.h"
#include "kit/common.h"
#include "kit/network_kit.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QVBoxLayout;

namespace partners {

// A unit's type as the list shows it: ambulances say what the network does not record.
QString unitTypeLabel(const QString& providerType);

class HospitalsTab : public QWidget, public NetKit {
    Q_OBJECT
public:
    explicit HospitalsTab(DesktopApi& api, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return _api; }

    std::optional<JsonList> hospitals; // none while the first load runs
    QString selected;
    std::optional<Json> overview;
    std::optional<QString> error;

    QCoro::Task<> _init();
    QCoro::Task<> _loadOne();
    void choose(const QString& id);

private:
    void _rebuild();
    QWidget* _units(const QString& title, const QString& subtitle, const Json& units);
    DesktopApi& _api;
    QVBoxLayout* _column;
    int _loads = 0; // an overview older than the latest choice is dropped
};

} // namespace partners
