#pragma once

#include "json.h"
#include "kit/common.h"
#include "kit/list_view.h"
#include "kit/web_kit.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class DesktopApi;
class ListView;
class QVBoxLayout;

// The records of a side page as a plain table: the columns are the records' own plain keys.
QWidget* recordsTable(const JsonList& records, const QString& emptyText);

// One statement entry of a group account as its row shows it: date, type badge, reference,
// patient, amount (money out in red without a sign), balance after, by whom.
QList<TableCell> statementCells(const Json& entry);

// The finance screen's "Group Accounts" tab: a bar of three sections (group accounts,
// antenatal package accounts, patient wallets) over the chosen section, made afresh each
// time it is chosen.
class AccountsPanel : public QWidget {
    Q_OBJECT
public:
    AccountsPanel(DesktopApi& api, std::optional<QString> role, std::optional<QString> siteId,
                  QWidget* parent = nullptr);

    DesktopApi& api;
    std::optional<QString> role, siteId;
    int section = 0;
    // Cashiers, accountants and administrators act in every section; others only read.
    bool _canManage() const;
    void select(int index);

private:
    QVBoxLayout* _bar = nullptr;
    QVBoxLayout* _body = nullptr;
};

// Family, corporate and other accounts that several patients charge to.
class GroupAccountsView : public QWidget, public WebKit {
    Q_OBJECT
public:
    GroupAccountsView(DesktopApi& api, bool canManage, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    bool canManage;
    std::optional<QString> error;
    JsonList accounts;
    bool loading = true;
    bool detailLoading = false;
    std::optional<QString> openId;
    std::optional<Json> detail;
    TextController search;

    QCoro::Task<> _load();
    void _open(const QString& id);
    QCoro::Task<> _loadDetail(QString id);
    QCoro::Task<> _create();
    QCoro::Task<> _addMember();
    QCoro::Task<> _removeMember(QString patientId);
    QCoro::Task<> _toggleSuspend();
    QCoro::Task<> _deposit();
    void rebuild();

private:
    void _fillList();
    QWidget* _detailView();
    QVBoxLayout* _root = nullptr;
    QPointer<QVBoxLayout> _results;
};

// Money patients keep with the hospital, with an overdraft limit and a drain for errors.
class WalletAccountsView : public QWidget, public WebKit {
    Q_OBJECT
public:
    WalletAccountsView(DesktopApi& api, bool canManage, std::optional<QString> role,
                       std::optional<QString> siteId, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    bool canManage;
    std::optional<QString> role, siteId;
    std::optional<QString> error;
    JsonList wallets;
    JsonList transactions;
    bool loading = true;
    bool txLoading = false;
    bool showAll = true;
    std::optional<Json> open;
    TextController search;

    bool _isAdmin() const;
    static QString _name(const Json& wallet);
    static QString _phone(const Json& wallet);
    static QString _code(const Json& wallet);
    // The wallets the switch and the search let through, in load order.
    JsonList _passing() const;

    QCoro::Task<> _load();
    void _open(const Json& wallet);
    QCoro::Task<> _loadTx(QString patientId);
    QCoro::Task<> _deposit();
    QCoro::Task<> _creditLimit();
    QCoro::Task<> _drain();
    void rebuild();

private:
    void _fillList();
    QWidget* _detailView();
    QVBoxLayout* _root = nullptr;
    QPointer<QVBoxLayout> _results;
};

// Antenatal patients' pre-paid accounts, with the package manager above them.
class AncAccountsView : public QWidget, public WebKit {
    Q_OBJECT
public:
    AncAccountsView(DesktopApi& api, bool canManage, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    bool canManage;
    std::optional<QString> message;
    JsonList accounts;
    JsonList pkgServices;
    JsonList mgrServices;
    bool loading = true;
    bool opening = false;
    bool mgrLoading = false;
    bool restoring = false;
    std::optional<Json> open;
    TextController search;
    QStringList packageNames = {QStringLiteral("ANC Package 1"), QStringLiteral("ANC Package 2"),
                                QStringLiteral("ANC Package 3")};
    QString selectedPackage = QStringLiteral("ANC Package 1");

    static QString _accName(const Json& account);
    // Whole days from now to the date, rounded half up; none when it does not read as a date.
    static std::optional<int> _days(const Json& date, const QDateTime& now);

    QCoro::Task<> _load();
    QCoro::Task<> _loadPackages();
    QCoro::Task<> _loadMgrSvcs(QString package);
    QCoro::Task<> _openAcc(Json account);
    QCoro::Task<> _loadPkgServices(std::optional<QString> package);
    QCoro::Task<> _enroll();
    QCoro::Task<> _deposit();
    QCoro::Task<> _addCovered();
    QCoro::Task<> _removeCovered(QString id);
    QCoro::Task<> _addMgrItem();
    QCoro::Task<> _removeMgrItem(QString id);
    QCoro::Task<> _restoreDefaults();
    // Finds a catalogue item or takes a typed name; calls save with the type and the name.
    QCoro::Task<bool> _serviceDialog(QString title, QString line,
                                     std::function<QCoro::Task<>(QString, QString)> save);
    void rebuild();

private:
    void _fillList();
    QWidget* _packageManager();
    QWidget* _detailView();
    QVBoxLayout* _root = nullptr;
    QPointer<QVBoxLayout> _results;
    QPointer<QVBoxLayout> _manager;
};
