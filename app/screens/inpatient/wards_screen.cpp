/*
 * Shows a site picker above the inpatient page of the chosen site. The constructor lays out two
 * rows and starts load, which fetches the sites, fills the picker row and opens the first view.
 * From then on the picker drives showSite, which swaps the lower row between a hint and an
 * embedded inpatient page. Both methods share _siteId and _page, which decide whether a page is
 * kept or replaced.
 */
#include "screens/inpatient/wards_screen.h"

#include "kit/await.h"
#include "kit/layouts.h"
#include "kit/web_ui.h"
#include "screens/inpatient/inpatient_screen.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

WardsScreen::WardsScreen(DesktopApi& api, std::optional<QString> role, QWidget* parent)
    : QWidget(parent), api(api), role(std::move(role)) {
    setObjectName(QStringLiteral("WardsScreen"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    _pickerRow = new QVBoxLayout;
    _pageRow = new QVBoxLayout;
    col->addLayout(_pickerRow);
    col->addLayout(_pageRow, 1);
    // The task starts at once and runs on after the constructor returns, which is why load checks
    // self after each wait.
    auto pending = load();
}

QCoro::Task<> WardsScreen::load() {
    QPointer<WardsScreen> self(this);
    Action fetch = [this, self]() -> QCoro::Task<> {
        const Json reply = co_await call("GET", "/api/sites");
        if (self)
            _sites = rows(reply);
    };
    // A failed site list leaves the page on the site it already shows.
    co_await quietly(this, std::move(fetch));
    if (!self)
        co_return;
    // No site is chosen until the user picks one, unless the clinic has only the one.
    if (!_siteId && _sites.size() == 1)
        _siteId = js(_sites.first(), "id");
    // The first entry has an empty id, and showSite reads that as no site.
    Options options = {{QString(), QStringLiteral("Select a site")}};
    for (const Json& s : _sites)
        options.append({js(s, "id"), js(s, "name")});
    // Empties the row first, so running load again replaces the picker and does not add a second
    // one. takeAt hands over the item, which must be deleted here.
    while (QLayoutItem* item = _pickerRow->takeAt(0)) {
        if (QLayout* inner = item->layout())
            clearLayout(inner);
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    auto* picker = dd(_siteId.value_or(QString()), options, [this](QString id) { showSite(id); });
    picker->setObjectName(QStringLiteral("wardsSite"));
    picker->setFixedWidth(300);
    _pickerRow->addWidget(
        pageHeader(QStringLiteral("Wards & Beds"), std::nullopt, {lbl("Site:"), picker}));
    // An open page is left alone, so reloading the site list does not reset it.
    if (!_page)
        showSite(_siteId.value_or(QString()));
}

void WardsScreen::showSite(const QString& siteId) {
    const std::optional<QString> chosen =
        siteId.isEmpty() ? std::nullopt : std::optional<QString>(siteId);
    // The same site again keeps its page and the tab it shows.
    if (chosen && chosen == _siteId && _page)
        return;
    _siteId = chosen;
    if (_page) {
        // Detaching takes the old page out of the layout and hides it at once, while deleteLater
        // waits for the event loop.
        _page->setParent(nullptr);
        _page->deleteLater();
    }
    if (_hint) {
        _hint->setParent(nullptr);
        _hint->deleteLater();
    }
    if (!_siteId) {
        _hint = center("Select a site above to manage its wards and beds.");
        _hint->setObjectName(QStringLiteral("wardsHint"));
        _pageRow->addWidget(_hint);
        return;
    }
    _page = new InpatientScreen(api, role, _siteId);
    _page->setEmbedded();
    _pageRow->addWidget(_page);
}
