#pragma once

#include "json.h"
#include "kit/common.h"
#include "kit/web_kit.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QVBoxLayout;

// The records of a side page as a plain table: the columns are the records' own plain keys.
QWidget* recordsTable(const JsonList& records, const QString& emptyText);

// The finance screen's "Group Accounts" tab: group, antenatal-package and wallet accounts,
// each view loading its own records.
class AccountsPanel : public QWidget, public WebKit {
    Q_OBJECT
public:
    AccountsPanel(DesktopApi& api, std::optional<QString> role, std::optional<QString> siteId,
                  QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    std::optional<QString> role, siteId;
    int view = 0;
    void showView(int index);

private:
    QVBoxLayout* _strip = nullptr;
    QVBoxLayout* _body = nullptr;
};

// One accounts view: group accounts (0), antenatal accounts (1) or wallets (2).
class AccountsView : public QWidget {
    Q_OBJECT
public:
    AccountsView(AccountsPanel& panel, int kind, QWidget* parent = nullptr);
    int kind;
    JsonList accounts;
    bool loading = true;
    std::optional<QString> error;
    QStringList packageNames = {QStringLiteral("ANC Package 1"), QStringLiteral("ANC Package 2"),
                                QStringLiteral("ANC Package 3")};
    QString packageName = QStringLiteral("ANC Package 1");
    JsonList packageServices;
    bool servicesLoading = false;

    QCoro::Task<> _load();
    QCoro::Task<> _loadPackages();
    QCoro::Task<> _loadMgrSvcs(QString name);
    void rebuild();

private:
    QPointer<AccountsPanel> _panel;
    QVBoxLayout* _root = nullptr;
};
