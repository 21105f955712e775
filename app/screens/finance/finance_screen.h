/*
 * Declares a page widget that keeps its whole state in public members, grouped by tab: fetched
 * JSON, flags for running requests, and the text controllers behind the typed fields. Coroutine
 * methods fetch data or carry out an action, const methods derive the rows to show from what was
 * fetched, and the private builders turn the members into widgets. The kit base class reaches the
 * widget and the API through two overrides, so its helpers can work on this screen.
 */
#pragma once

#include "json.h"
#include "kit/common.h"
#include "kit/web_kit.h"

#include <QDateTime>
#include <QMap>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class DesktopApi;
class QLineEdit;
class QVBoxLayout;

// Options of the finance screen's date field.
struct FinTfOptions {
    bool date = false;
    bool enabled = true;
    QString hint{};
    int lines = 1;
    bool number = false;
    // Empty by default, and calling an empty std::function throws, so it must be tested before it
    // is called.
    std::function<void(QString)> onChanged{};
    std::optional<int> width{};
};

// Page 71: the cash office in seven tabs (shift, cashbook, other income, refunds, invoice
// search, group accounts, sales report), each with its export strip.
class FinanceScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    FinanceScreen(DesktopApi& api, std::optional<QString> role, QWidget* parent = nullptr);

    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    // Now, as the screen reads it (tests fix it).
    static inline std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };

    static QStringList tabTitles();

    // Held by reference, so the DesktopApi must outlive the screen; kitApi hands out this same
    // object.
    DesktopApi& api;
    std::optional<QString> role;

    std::optional<QString> _error;
    std::optional<QString> _siteId;
    int _tab = 0;
    std::optional<Json> _shift;
    JsonList _recentShifts, _shiftTx;
    // Starts true, unlike the other loading flags, so the screen counts as loading its shift
    // before the first request has been made.
    bool _shiftLoading = true;
    TextController _cbFromDate, _cbToDate, _cbFromTime, _cbToTime, _cbSearch;
    std::optional<Json> _cbData;
    bool _cbLoading = false, _cbTried = false;
    QString _cbBy;
    TextController _oiFrom, _oiTo;
    JsonList _oiRows;
    bool _oiLoading = false, _oiTried = false;
    TextController _searchText, _searchFrom, _searchTo;
    JsonList _searchResults;
    bool _searching = false, _searched = false;
    TextController _srFrom, _srTo, _srSearch;
    std::optional<Json> _srReport;
    bool _srLoading = false;
    int _srPage = 1;
    JsonList _ledgerRows;
    bool _ledgerLoading = false;
    TextController _ledFrom, _ledTo, _ledSearch;
    int _refundView = 0;
    QString _reqStatus = QStringLiteral("ALL");
    JsonList _requests;
    bool _reqLoading = false;
    TextController _reqFrom, _reqTo, _reqSearch;

    // ---- Shared helpers ----
    QCoro::Task<Json> _call(QString method, QString path, std::optional<Json> body = std::nullopt);
    // The coroutines here take their arguments by value: the copies live in the coroutine frame,
    // while a reference to a caller's temporary would dangle after the first suspension.
    QCoro::Task<> _run(Action action, QString doneText);
    QCoro::Task<bool> _dialog(QString title, DialogBuilder body, QString actionLabel, Action action,
                              bool destructive = false, std::function<bool()> enabled = {});
    // Takes the controller by reference, so the typed text belongs to the screen's member and not
    // to the field widget.
    QWidget* _tf(TextController& controller, FinTfOptions options = {});
    static QLabel* _lab(const QString& text);
    static QString _method(const QString& code);
    static QString _date(const Json& value);
    static QString _time(const Json& value);
    static QString _ymd(const QDateTime& dt);
    static QString _today(std::optional<QDateTime> at = std::nullopt);
    static bool _canApprove(const std::optional<QString>& role);
    static bool _canPay(const std::optional<QString>& role);

    void selectTab(int index);
    void rebuild();
    // Redraws the results of the tab on show (below its typed fields).
    void refill();
    Rows exportRows() const;

    // ---- Tabs ----
    QCoro::Task<> _init();
    QCoro::Task<> _loadShift();
    QCoro::Task<> _openNewShift();
    QCoro::Task<> _closeShift();
    QCoro::Task<> _recordTx();
    QCoro::Task<> _loadCb();
    void _preset(const QString& kind);
    static QString _by(const Json& tx);
    // Const and returning its own list, so the fetched data stays as loaded and can be filtered
    // again with other terms.
    JsonList cbFiltered() const;
    QCoro::Task<> _loadOi();
    QCoro::Task<> _recordOi();
    QCoro::Task<> _doSearch();
    QCoro::Task<> _loadRequests();
    QCoro::Task<> _reqAct(QString id, QString action, std::optional<Json> body = std::nullopt);
    // Asks first; a refund request rejected only once confirmed.
    QCoro::Task<> _rejectRequest(QString id);
    QCoro::Task<> _disburse(QString id);
    QCoro::Task<> _requestDialog();
    JsonList reqFiltered() const;
    QCoro::Task<> _loadLedger();
    JsonList ledFiltered() const;
    QCoro::Task<> _loadSr();
    void _srPreset(const QString& key);
    JsonList srSearched() const;

private:
    // Six of the seven tab builders have a matching _fill method that writes into a given layout;
    // _accountsTab has none.
    QWidget* _shiftTab();
    QWidget* _cashbookTab();
    QWidget* _otherIncomeTab();
    QWidget* _refundsTab();
    QWidget* _searchTab();
    QWidget* _accountsTab();
    QWidget* _salesTab();
    void _fillShift(QVBoxLayout* box);
    void _fillCashbook(QVBoxLayout* box);
    void _fillOtherIncome(QVBoxLayout* box);
    void _fillRefunds(QVBoxLayout* box);
    void _fillSearch(QVBoxLayout* box);
    void _fillSales(QVBoxLayout* box);
    QWidget* _financeExport();

    QVBoxLayout* _barBox = nullptr;
    QVBoxLayout* _tabsBox = nullptr;
    QVBoxLayout* _exportBox = nullptr;
    QVBoxLayout* _contentBox = nullptr;
    // QPointer turns null when its object is destroyed, so a tab or results layout that has gone
    // can be detected before use. The plain pointers above give no such sign.
    QPointer<QWidget> _tabWidget;
    QPointer<QVBoxLayout> _results;
    // -1 differs from the starting value 0 of _tab and _refundView, so nothing counts as built at
    // first.
    int _builtTab = -1, _builtView = -1;
};
