#include "screens/finance/critical_pesapal_screens.h"

#include "api/desktop_api.h"
#include "kit/placeholder_screen.h"
#include "kit/web_ui.h"
#include "screens/finance/finance_accounts.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// ---- Critical results ----

CriticalResultsScreen::CriticalResultsScreen(DesktopApi& api, QWidget* parent)
    : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("CriticalResultsScreen"));
    _root = new QVBoxLayout(this);
    _root->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    rebuild();
    auto start = _load();
}

QCoro::Task<> CriticalResultsScreen::_load() {
    QPointer<CriticalResultsScreen> self(this);
    JsonList gotLimits, gotAlerts;
    std::optional<Json> gotSettings;
    try {
        const Json reply1 =
            co_await call(QStringLiteral("GET"), QStringLiteral("/api/critical-alerts/limits"));
        gotLimits = ::rows(reply1);
    } catch (...) {
        if (!self)
            co_return;
        error = failureMessage(std::current_exception());
        rebuild();
        co_return;
    }
    if (!self)
        co_return;
    try {
        gotSettings =
            co_await call(QStringLiteral("GET"), QStringLiteral("/api/critical-alerts/settings"));
    } catch (...) {
    }
    if (!self)
        co_return;
    try {
        const Json reply2 = co_await call(QStringLiteral("GET"),
                                          QStringLiteral("/api/critical-alerts?status=OPEN"));
        gotAlerts = ::rows(reply2);
    } catch (...) {
    }
    if (!self)
        co_return;
    limits = gotLimits;
    settings = gotSettings;
    openAlerts = gotAlerts;
    error.reset();
    rebuild();
}

void CriticalResultsScreen::rebuild() {
    clearLayout(_root);
    _root->addWidget(pageHeader(QStringLiteral("Critical Results")));
    if (error) {
        QWidget* bar = messageBar(error);
        bar->setObjectName(QStringLiteral("sideError"));
        _root->addWidget(bar);
    }
    _root->addWidget(heading(QStringLiteral("Critical Limits")));
    _root->addWidget(recordsTable(limits, QStringLiteral("No critical limits set.")));
    _root->addWidget(heading(QStringLiteral("Settings")));
    QWidget* s = recordsTable(settings ? JsonList{*settings} : JsonList{},
                              QStringLiteral("No settings loaded."));
    s->setObjectName(QStringLiteral("criticalSettings"));
    _root->addWidget(s);
    _root->addWidget(heading(QStringLiteral("Open Alerts")));
    QWidget* a = recordsTable(openAlerts, QStringLiteral("No open critical alerts."));
    a->setObjectName(QStringLiteral("criticalAlerts"));
    _root->addWidget(a);
    _root->addStretch();
}

// ---- Payment gateway ----

PesapalScreen::PesapalScreen(DesktopApi& api, QWidget* parent) : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("PesapalScreen"));
    _root = new QVBoxLayout(this);
    _root->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    rebuild();
    auto start = _load();
}

QCoro::Task<> PesapalScreen::_load() {
    QPointer<PesapalScreen> self(this);
    loading = true;
    rebuild();
    try {
        const Json reply3 =
            co_await call(QStringLiteral("GET"), QStringLiteral("/api/pesapal/countries"));
        JsonList r = ::rows(reply3);
        if (!self)
            co_return;
        countries = r;
        error.reset();
    } catch (...) {
        if (!self)
            co_return;
        error = failureMessage(std::current_exception());
    }
    loading = false;
    rebuild();
}

void PesapalScreen::rebuild() {
    clearLayout(_root);
    _root->addWidget(pageHeader(QStringLiteral("Pesapal Payment Gateway")));
    if (error) {
        QWidget* bar = messageBar(error);
        bar->setObjectName(QStringLiteral("sideError"));
        _root->addWidget(bar);
    }
    auto* refresh = btn(
        loading ? QStringLiteral("Loading…") : QStringLiteral("Refresh"),
        loading ? std::function<void()>() : [this] { auto t = _load(); });
    refresh->setObjectName(QStringLiteral("pesapalRefresh"));
    _root->addWidget(refresh);
    _root->addWidget(recordsTable(countries, QStringLiteral("No countries.")));
    _root->addStretch();
}
