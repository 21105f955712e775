#include "screens/finance/finance_accounts.h"

#include "api/desktop_api.h"
#include "kit/icons.h"
#include "kit/placeholder_screen.h"
#include "kit/web_ui.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

QWidget* recordsTable(const JsonList& records, const QString& emptyText) {
    const Rows table = WebKit::autoRows(records);
    QStringList headers = table.isEmpty() ? QStringList() : table.first();
    QList<QList<QWidget*>> cells;
    for (int i = 1; i < table.size(); ++i) {
        QList<QWidget*> row;
        for (const QString& c : table[i])
            row << WebKit::cell(c);
        cells << row;
    }
    QList<int> flex;
    for (int i = 0; i < headers.size(); ++i)
        flex << 1;
    QWidget* t = webTable(emptyText, flex, headers, cells);
    t->setObjectName(QStringLiteral("recordsTable"));
    return t;
}

AccountsPanel::AccountsPanel(DesktopApi& api, std::optional<QString> role,
                             std::optional<QString> siteId, QWidget* parent)
    : QWidget(parent), api(api), role(std::move(role)), siteId(std::move(siteId)) {
    setObjectName(QStringLiteral("AccountsPanel"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    _strip = new QVBoxLayout;
    _body = new QVBoxLayout;
    col->addLayout(_strip);
    col->addLayout(_body);
    showView(0);
}

void AccountsPanel::showView(int index) {
    view = index;
    clearLayout(_strip);
    _strip->addWidget(webTabs({QStringLiteral("Group Accounts"), QStringLiteral("ANC Accounts"),
                               QStringLiteral("Wallet Accounts")},
                              view, [this](int i) { showView(i); }));
    clearLayout(_body);
    _body->addWidget(new AccountsView(*this, index));
}

AccountsView::AccountsView(AccountsPanel& panel, int kind, QWidget* parent)
    : QWidget(parent), kind(kind), _panel(&panel) {
    setObjectName(QStringLiteral("AccountsView%1").arg(kind));
    _root = new QVBoxLayout(this);
    _root->setContentsMargins(0, 8, 0, 0);
    rebuild();
    auto a = _load();
    if (kind == 1) {
        auto b = _loadPackages();
        auto c = _loadMgrSvcs(packageName);
    }
}

QCoro::Task<> AccountsView::_load() {
    QPointer<AccountsView> self(this);
    QPointer<AccountsPanel> panel = _panel;
    loading = true;
    rebuild();
    QString path = kind == 0   ? QStringLiteral("/api/group-accounts")
                   : kind == 1 ? QStringLiteral("/api/anc-accounts")
                               : QStringLiteral("/api/wallet-accounts");
    if (kind == 2 && panel && panel->siteId && !panel->siteId->isEmpty())
        path += QStringLiteral("?site_id=") + queryValue(*panel->siteId);
    Action load = [self, panel, path]() -> QCoro::Task<> {
        if (!panel)
            co_return;
        const Json reply1 = co_await panel->call(QStringLiteral("GET"), path);
        JsonList r = rows(reply1);
        if (self)
            self->accounts = r;
    };
    auto onError = [self](QString t) {
        if (self)
            self->error = t;
    };
    co_await attempt(this, std::move(load), onError);
    if (!self)
        co_return;
    loading = false;
    rebuild();
}

QCoro::Task<> AccountsView::_loadPackages() {
    QPointer<AccountsView> self(this);
    QPointer<AccountsPanel> panel = _panel;
    if (!panel)
        co_return;
    try {
        const Json r =
            co_await panel->call(QStringLiteral("GET"), QStringLiteral("/api/anc-packages"));
        if (!self)
            co_return;
        QStringList names = {QStringLiteral("ANC Package 1"), QStringLiteral("ANC Package 2"),
                             QStringLiteral("ANC Package 3")};
        if (jv(r, "data").is_array())
            for (const Json& n : jv(r, "data"))
                names << (n.is_string() ? QString::fromStdString(n.get<std::string>())
                                        : jsonText(n));
        names.removeDuplicates();
        std::sort(names.begin(), names.end());
        packageNames = names;
        rebuild();
    } catch (...) {
    }
}

QCoro::Task<> AccountsView::_loadMgrSvcs(QString name) {
    QPointer<AccountsView> self(this);
    QPointer<AccountsPanel> panel = _panel;
    if (!panel)
        co_return;
    servicesLoading = true;
    JsonList got;
    try {
        const Json reply2 = co_await panel->call(
            QStringLiteral("GET"),
            QStringLiteral("/api/anc-packages/") + pathSegment(name) + QStringLiteral("/services"));
        got = rows(reply2);
    } catch (...) {
    }
    if (!self)
        co_return;
    packageServices = got;
    servicesLoading = false;
    rebuild();
}

void AccountsView::rebuild() {
    clearLayout(_root);
    auto* refresh = new QToolButton;
    refresh->setObjectName(QStringLiteral("accountsRefresh"));
    refresh->setIcon(kitIcon(QStringLiteral("refresh")));
    connect(refresh, &QToolButton::clicked, this, [this] { auto t = _load(); });
    auto* head = new QHBoxLayout;
    head->addStretch();
    head->addWidget(refresh);
    _root->addLayout(head);
    if (error) {
        QWidget* bar = messageBar(error);
        bar->setObjectName(QStringLiteral("accountsError"));
        _root->addWidget(bar);
    }
    if (kind == 1) {
        Options options;
        for (const QString& n : packageNames)
            options.append({n, n});
        auto* pick = WebKit::dd(packageName, options, [this](QString n) {
            packageName = n;
            auto t = _loadMgrSvcs(n);
        });
        pick->setObjectName(QStringLiteral("ancPackage"));
        _root->addWidget(pick);
        _root->addWidget(
            recordsTable(packageServices, QStringLiteral("No services in this package.")));
    }
    if (loading && accounts.isEmpty()) {
        _root->addWidget(WebKit::center(QStringLiteral("Loading…")));
        return;
    }
    _root->addWidget(recordsTable(accounts, QStringLiteral("No accounts yet.")));
}
