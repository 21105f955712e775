#include "screens/finance/incidents_settlements_screens.h"

#include "api/desktop_api.h"
#include "kit/network_kit.h"
#include "kit/placeholder_screen.h"
#include "kit/web_ui.h"
#include "screens/finance/finance_accounts.h"

#include <QComboBox>
#include <QLabel>
#include <QVBoxLayout>

// ---- Incidents ----

IncidentsAdminScreen::IncidentsAdminScreen(DesktopApi& api, QWidget* parent)
    : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("IncidentsAdminScreen"));
    _root = new QVBoxLayout(this);
    _root->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    rebuild();
    auto start = _init();
}

QCoro::Task<> IncidentsAdminScreen::_init() {
    QPointer<IncidentsAdminScreen> self(this);
    try {
        const Json reply1 = co_await api.listSites();
        JsonList s = ::rows(reply1);
        if (self)
            sites = s;
    } catch (...) {
    }
    if (!self)
        co_return;
    auto load = _load();
}

QCoro::Task<> IncidentsAdminScreen::_load() {
    QPointer<IncidentsAdminScreen> self(this);
    QStringList ids;
    if (siteFilter == QStringLiteral("all")) {
        for (const Json& s : sites)
            ids << jsonText(jv(s, "id"));
    } else {
        ids << siteFilter;
    }
    JsonList all;
    for (const QString& id : ids) {
        try {
            // One site's failure leaves the others on show.
            const Json reply2 = co_await api.sendJson(
                QStringLiteral("GET"),
                NetScope::q(QStringLiteral("/api/incidents?site_id=") + queryValue(id)), true);
            const JsonList got = ::rows(reply2);
            if (!self)
                co_return;
            all.append(got);
        } catch (...) {
            if (!self)
                co_return;
        }
    }
    rows = all;
    error.reset();
    rebuild();
}

void IncidentsAdminScreen::rebuild() {
    clearLayout(_root);
    _root->addWidget(pageHeader(QStringLiteral("Incidents Register")));
    if (error) {
        QWidget* bar = messageBar(error);
        bar->setObjectName(QStringLiteral("sideError"));
        _root->addWidget(bar);
    }
    Options options = {{QStringLiteral("all"), QStringLiteral("All Sites")}};
    for (const Json& s : sites)
        options.append({jsonText(jv(s, "id")), js(s, "name")});
    auto* filter = dd(siteFilter, options, [this](QString v) {
        siteFilter = v;
        auto t = _load();
    });
    filter->setObjectName(QStringLiteral("incidentSite"));
    _root->addWidget(filter);
    _root->addWidget(recordsTable(rows, QStringLiteral("No incidents reported.")));
    _root->addStretch();
}

// ---- Settlements ----

SettlementsScreen::SettlementsScreen(DesktopApi& api, std::optional<QString> role, QWidget* parent)
    : QWidget(parent), api(api), role(std::move(role)) {
    setObjectName(QStringLiteral("SettlementsScreen"));
    _root = new QVBoxLayout(this);
    _root->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    rebuild();
    auto start = _init();
}

QCoro::Task<> SettlementsScreen::_init() {
    QPointer<SettlementsScreen> self(this);
    try {
        const Json reply3 = co_await api.listSites();
        JsonList s = ::rows(reply3);
        if (self)
            sites = s;
    } catch (...) {
    }
    if (self)
        rebuild();
}

void SettlementsScreen::rebuild() {
    clearLayout(_root);
    _root->addWidget(pageHeader(QStringLiteral("Settlement Tracking")));
    Options options;
    for (const Json& s : sites)
        options.append({jsonText(jv(s, "id")), js(s, "name")});
    auto* pick = dd(chosen, options, [this](QString v) {
        chosen = v;
        rebuild();
    });
    pick->setObjectName(QStringLiteral("settlementSite"));
    pick->setPlaceholderText(QStringLiteral("Choose a site"));
    _root->addWidget(pick);
    _root->addStretch();
}
