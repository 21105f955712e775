#include "screens/inpatient/wards_screen.h"

#include "kit/web_ui.h"
#include "screens/inpatient/inpatient_screen.h"

#include <QComboBox>
#include <QVBoxLayout>

WardsScreen::WardsScreen(DesktopApi& api, std::optional<QString> role, QWidget* parent)
    : QWidget(parent), api(api), role(std::move(role)) {
    setObjectName(QStringLiteral("WardsScreen"));
    auto* col = new QVBoxLayout(this);
    _pickerRow = new QVBoxLayout;
    _pageRow = new QVBoxLayout;
    col->addLayout(_pickerRow);
    col->addLayout(_pageRow, 1);
    auto pending = load();
}

QCoro::Task<> WardsScreen::load() {
    QPointer<WardsScreen> self(this);
    Action fetch = [this]() -> QCoro::Task<> {
        const Json reply = co_await call("GET", "/api/sites");
        _sites = rows(reply);
    };
    // A failed site list leaves the page on the site it already shows.
    auto ignore = [](QString) {};
    co_await attempt(this, std::move(fetch), std::move(ignore));
    if (!self)
        co_return;
    Options options;
    for (const Json& s : _sites)
        options.append({js(s, "id"), js(s, "name")});
    while (QLayoutItem* item = _pickerRow->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    if (!_siteId && !_sites.isEmpty())
        _siteId = js(_sites.first(), "id");
    auto* picker = dd(_siteId, options, [this](QString id) { showSite(id); });
    picker->setObjectName(QStringLiteral("wardsSite"));
    _pickerRow->addWidget(picker);
    if (_siteId && !_page)
        showSite(*_siteId);
    else if (!_page)
        showSite({});
}

void WardsScreen::showSite(const QString& siteId) {
    _siteId = siteId.isEmpty() ? std::nullopt : std::optional<QString>(siteId);
    if (_page) {
        _page->setParent(nullptr);
        _page->deleteLater();
    }
    _page = new InpatientScreen(api, role, _siteId);
    _pageRow->addWidget(_page);
}
