#pragma once

#include "json.h"
#include "kit/web_kit.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QHBoxLayout;
class QVBoxLayout;

// Page 22: one site's services and prices, with the organisation's shared ones.
class ServicesScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    explicit ServicesScreen(DesktopApi& api, QWidget* parent = nullptr);

    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    static constexpr int pageSize = 100;

    DesktopApi& api;
    JsonList sites;
    JsonList services;
    std::optional<QString> error;
    QString siteId;
    QString categoryFilter = QStringLiteral("all");
    QString statusFilter = QStringLiteral("all");
    int page = 1;
    TextController _search;

    QCoro::Task<> _init();
    QCoro::Task<> _load();
    QCoro::Task<> _form(std::optional<Json> service);
    QCoro::Task<> _toggle(Json service);
    QCoro::Task<> _delete(Json service);
    QStringList _cats() const;
    JsonList _filtered() const;
    QString _siteName() const;
    int pages() const;
    int shownPage() const;
    void rebuild();

private:
    QVBoxLayout* _top = nullptr;     // site, add button, counts, message bar
    QWidget* _filters = nullptr;     // kept while typing; shown once a site is chosen
    QHBoxLayout* _catSlot = nullptr; // the category choice follows the loaded services
    QVBoxLayout* _region = nullptr;  // the list
    quint64 _ticket = 0;
};
