#pragma once

#include "json.h"
#include "kit/common.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QVBoxLayout;

// Page -1: the clinic's sites as main hospitals with their satellite clinics.
class SitesScreen : public QWidget {
    Q_OBJECT
public:
    explicit SitesScreen(DesktopApi& api, QWidget* parent = nullptr);

    DesktopApi& api;
    JsonList sites;
    std::optional<QString> error;
    bool loading = true;

    QCoro::Task<> _load();
    std::optional<QString> _orgId() const;
    static bool _isMain(const Json& site);
    static QString _date(const Json& value);
    // Called by the home shell's "Add Satellite".
    QCoro::Task<> addSatellite();
    // The home shell's buttons for this page, made again for the header of every redraw.
    std::function<QList<QWidget*>()> headerActions;
    QCoro::Task<> _siteDialog(std::optional<Json> site);
    QCoro::Task<> _toggle(Json site);
    QCoro::Task<> _delete(Json site);
    void rebuild();

private:
    QCoro::Task<bool> _try(Action action);
    QWidget* _menu(const Json& site);
    QVBoxLayout* _body = nullptr;
};
