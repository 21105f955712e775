/*
 * Builds the tabbed finance page and keeps it in step with the finance endpoints. The constructor
 * lays out fixed boxes, draws them once and starts _init(), which fetches a site id and then the
 * shift data. rebuild() redraws the error bar, tabs and export strip and replaces the tab's widget
 * when the tab or refund view has changed; refill() then repaints the results area from the member
 * state. Loaders such as _loadCb() set a flag, call rebuild(), await the reply, check through a
 * QPointer that the page still exists, store the data and rebuild again. Typed text lives in
 * member controllers, so it outlasts the widgets that show it.
 */
#include "screens/finance/finance_screen.h"

#include "api/desktop_api.h"
#include "kit/amounts.h"
#include "kit/await.h"
#include "kit/icons.h"
#include "kit/layouts.h"
#include "kit/list_view.h"
#include "kit/roles.h"
#include "kit/web_ui.h"
#include "kit/words.h"
#include "screens/finance/finance_accounts.h"
#include "screens/finance/finance_parts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace fin_ui;

namespace {

const QColor kGreen(0x16, 0xA3, 0x4A), kRed(0xDC, 0x26, 0x26), kEmerald(0x05, 0x96, 0x69),
    kAmber(0xD7, 0x77, 0x06), kBlue(0x25, 0x63, 0xEB), kSky(0x02, 0x84, 0xC7),
    kGrey(0x64, 0x74, 0x8B), kDarkGreen(0x15, 0x80, 0x3D), kDarkRed(0xB9, 0x1C, 0x1C),
    kSlate(0x0F, 0x17, 0x2A), kIndigo(0x4F, 0x46, 0xE5);

// Wraps content in a bordered frame and returns the frame, which has no parent until the caller
// puts it in a layout; content becomes its child. A given style is only the list of declarations,
// as the selector is added here.
QWidget* card(QWidget* content, const QString& style = {}) {
    auto* f = new QFrame;
    f->setObjectName(QStringLiteral("finCard"));
    // The rule is tied to the object name because QLabel is itself a QFrame: a bare QFrame
    // selector would draw the border and background around the labels inside the card too.
    f->setStyleSheet(style.isEmpty()
                         ? QStringLiteral("QFrame#finCard{background:white;border:1px solid "
                                          "#E2E8F0;border-radius:8px;}")
                         : QStringLiteral("QFrame#finCard{%1}").arg(style));
    auto* l = new QVBoxLayout(f);
    l->setContentsMargins(12, 12, 12, 12);
    l->addWidget(content);
    return f;
}

} // namespace

// Fills the controllers before anything is drawn, then builds the frame, draws it and starts
// loading. The order matters: rebuild() reads the dates and needs the four boxes to exist.
FinanceScreen::FinanceScreen(DesktopApi& api, std::optional<QString> role, QWidget* parent)
    : QWidget(parent), api(api), role(std::move(role)) {
    setObjectName(QStringLiteral("FinanceScreen"));
    // The finance day at UTC+3, used as both ends of the cashbook, other income and sales ranges,
    // so these tabs open on one day. The cashbook also gets the times 00:00 and 23:59, to which
    // _loadCb() adds the seconds.
    const QString today = _today();
    for (TextController* c : {&_cbFromDate, &_cbToDate, &_oiFrom, &_oiTo, &_srFrom, &_srTo})
        c->setText(today);
    _cbFromTime.setText(QStringLiteral("00:00"));
    _cbToTime.setText(QStringLiteral("23:59"));
    const QString local = clock().date().toString(QStringLiteral("yyyy-MM-dd"));
    _ledFrom.setText(local);
    _ledTo.setText(local);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* page = new QWidget;
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    col->setSpacing(0);
    // These four layouts stay for the life of the page while their contents come and go. rebuild()
    // clears and refills them, so they have to be created before its first call.
    _barBox = new QVBoxLayout;
    _tabsBox = new QVBoxLayout;
    _exportBox = new QVBoxLayout;
    _contentBox = new QVBoxLayout;
    col->addWidget(pageHeader(QStringLiteral("Finance"),
                              QStringLiteral("Cashier shifts, cashbook, other income, refunds, "
                                             "invoices and group accounts")));
    col->addLayout(_barBox);
    col->addLayout(_tabsBox);
    col->addSpacing(12);
    col->addLayout(_exportBox);
    col->addSpacing(4);
    col->addLayout(_contentBox);
    col->addStretch();
    scroll->setWidget(page);
    rebuild();
    // A QCoro task starts running when it is called and carries on after its Task object is
    // destroyed, so this begins the loading without holding up the constructor. The same holds for
    // the other tasks put in an unused local.
    auto start = _init();
}

// The position in this list is the tab index. The switches in rebuild(), refill() and exportRows()
// and the tests for tabs 3 and 5 rely on it, so a title that is inserted or moved means
// renumbering them together.
QStringList FinanceScreen::tabTitles() {
    return {QStringLiteral("Cashier Shift"),  QStringLiteral("Daily Cashbook"),
            QStringLiteral("Other Income"),   QStringLiteral("Refund Ledger"),
            QStringLiteral("Invoice Search"), QStringLiteral("Group Accounts"),
            QStringLiteral("Sales Report")};
}

// ---- Helpers ----

QCoro::Task<Json> FinanceScreen::_call(QString method, QString path, std::optional<Json> body) {
    // The arguments are taken by value since a coroutine can resume after the caller's temporaries
    // are gone; the copies live in its own frame until the reply is in.
    co_return co_await call(method, path, body);
}

QCoro::Task<> FinanceScreen::_run(Action action, QString doneText) {
    co_await run(std::move(action), doneText);
}

// Packs the optional settings into a DialogOptions with a fixed width of 520. Callers such as
// _openNewShift() go on to the toast and the reload only when the result is true.
QCoro::Task<bool> FinanceScreen::_dialog(QString title, DialogBuilder body, QString actionLabel,
                                         Action action, bool destructive,
                                         std::function<bool()> enabled) {
    DialogOptions options;
    options.destructive = destructive;
    options.enabled = std::move(enabled);
    options.width = 520;
    co_return co_await dialog(title, std::move(body), actionLabel, std::move(action), options);
}

// Makes one of two fields for the controller: the kit's plain text field, or for a date a line
// edit with a calendar button beside it. The hint, line count and number setting apply to the
// plain one only. The controller is held by reference and has to live as long as the field.
QWidget* FinanceScreen::_tf(TextController& controller, FinTfOptions options) {
    if (!options.date) {
        TfOptions o;
        o.hint = options.hint;
        o.lines = options.lines;
        o.number = options.number;
        o.onChanged = options.onChanged;
        o.width = options.width;
        QWidget* f = tf(controller, o);
        f->setEnabled(options.enabled);
        return f;
    }
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    auto* edit = new QLineEdit;
    edit->setPlaceholderText(QStringLiteral("Pick a date"));
    bindDateEdit(edit, controller);
    auto* pick = new QToolButton;
    pick->setObjectName(QStringLiteral("pickDate"));
    pick->setIcon(kitIcon(QStringLiteral("calendar_today")));
    pick->setEnabled(options.enabled);
    row->addWidget(edit, 1);
    row->addWidget(pick);
    if (options.width)
        box->setFixedWidth(*options.width);
    QPointer<FinanceScreen> self(this);
    // The picker answers later, when the page or the dialog that owned the controller may be gone.
    // Both are held as QPointers, which turn null on destruction, and are tested before use.
    QPointer<TextController> c(&controller);
    auto onChanged = options.onChanged;
    // Using box as the context object cuts the connection when the field is destroyed, as happens
    // when its tab or dialog is drawn again.
    QObject::connect(pick, &QToolButton::clicked, box, [self, c, onChanged] {
        if (!self)
            return;
        // An empty or unreadable text gives an invalid QDate, in which case the picker opens on
        // the computer's current day.
        const QDate start = QDate::fromString(c ? c->text() : QString(), Qt::ISODate);
        pickDayThen(self, start.isValid() ? start : QDate::currentDate(), QDate(2000, 1, 1),
                    QDate(2100, 1, 1), [c, onChanged](QDate day) {
                        if (!c)
                            return;
                        // Noon exists even on days when a time zone skips midnight for a clock
                        // change, so the date part that _ymd() reads is the day that was picked.
                        // onChanged runs after the text is set and so receives the new value.
                        c->setText(_ymd(QDateTime(day, QTime(12, 0))));
                        if (onChanged)
                            onChanged(c->text());
                    });
    });
    return box;
}

QLabel* FinanceScreen::_lab(const QString& t) {
    return text(t, QStringLiteral("color:#64748B;font-size:12px;margin-bottom:2px;"));
}

// Turns a stored payment code into a label. Several codes share one: MOBILE_MONEY, MOMO and
// MOMO_MANUAL all read as Mobile Money. A code without an entry is shown with its underscores as
// spaces, so CARD_MANUAL becomes "CARD MANUAL", and an empty code becomes a dash.
QString FinanceScreen::_method(const QString& code) {
    static const QMap<QString, QString> labels = {
        {"CASH", "Cash"},          {"MOBILE_MONEY", "Mobile Money"},
        {"MOMO", "Mobile Money"},  {"MOMO_MANUAL", "Mobile Money"},
        {"BANK", "Bank Transfer"}, {"WALLET", "Wallet"},
        {"PESAPAL", "Pesapal"},    {"INSURANCE", "Insurance"},
        {"CHEQUE", "Cheque"},      {"ACCOUNT", "Group Account"}};
    if (code.isEmpty())
        return QStringLiteral("—");
    return labels.value(code, QString(code).replace(QLatin1Char('_'), QLatin1Char(' ')));
}

// A value that is not a string is parsed as empty text, so null, a number or an unreadable date
// ends as a dash instead of an exception.
QString FinanceScreen::_date(const Json& value) {
    const auto d = parseIsoDateTime(value.is_string() ? jsonText(value) : QString());
    return d ? dayDate(*d) : QStringLiteral("—");
}

// A stored time's clock at UTC+3, where the finance days are cut, so a time agrees with the
// day it is listed under; the zone is named when this computer keeps another.
QString FinanceScreen::_time(const Json& value) {
    const auto d = parseIsoDateTime(value.is_string() ? jsonText(value) : QString());
    if (!d)
        return QStringLiteral("—");
    // 10800 seconds are three hours: 10:45 UTC is shown as 13:45. The zone is normalised to UTC
    // first, so a time stored with another offset lands on the same clock.
    const QTime t = d->toUTC().addSecs(10800).time();
    const QString hm = _two(t.hour()) + QLatin1Char(':') + _two(t.minute());
    // The offset compared is the one this computer has now, not the one it had at the stored time.
    // With a computer set to UTC, the example above reads "13:45 (UTC+3)".
    return clock().toLocalTime().offsetFromUtc() == 10800 ? hm : hm + QStringLiteral(" (UTC+3)");
}

// Takes the date as it stands in dt and converts no zone. A caller that wants the finance day has
// to shift the moment first, as _today() does.
QString FinanceScreen::_ymd(const QDateTime& dt) {
    const QDate d = dt.date();
    return QStringLiteral("%1-%2-%3").arg(d.year()).arg(_two(d.month())).arg(_two(d.day()));
}

// Gives the finance day for a moment, or for the clock when none is passed. At 21:30 UTC on 31 May
// the shifted time is 00:30 on 1 June, so the result is 1 June. The shifted value still counts as
// UTC and is good only for reading its date.
QString FinanceScreen::_today(std::optional<QDateTime> at) {
    const QDateTime t = at.value_or(clock()).toUTC().addSecs(10800);
    return _ymd(t);
}

bool FinanceScreen::_canApprove(const std::optional<QString>& role) {
    return role && financeAdminRoles().contains(*role);
}

// Whoever may approve may also pay, and cashiers may pay without being able to approve. A missing
// role gives false in both checks.
bool FinanceScreen::_canPay(const std::optional<QString>& role) {
    return role && (*role == QStringLiteral("CASHIER") || _canApprove(role));
}

// ---- Frame ----

QCoro::Task<> FinanceScreen::_init() {
    QPointer<FinanceScreen> self(this);
    // The reply may land after the page closed: nothing of it is touched then.
    Action sites = [this, self]() -> QCoro::Task<> {
        const Json r = co_await api.listSites();
        const JsonList list = rows(r);
        // An empty list leaves _siteId as it was. The self test has to come first, because after
        // the await the page, and with it the member, may no longer exist.
        if (self && !list.isEmpty())
            _siteId = jsonText(jv(list.first(), "id"));
    };
    auto onError = [this](QString t) { _error = t; };
    co_await attempt(this, std::move(sites), onError);
    if (!self)
        co_return;
    // Reached after a failed site list as well: the error text is then drawn by this rebuild(),
    // and the shift is loaded all the same, since it does not depend on the site id.
    rebuild();
    auto shift = _loadShift();
}

// Stores the index before rebuild(), which compares it with the last built tab to decide whether
// to make a new widget. The refund tab fetches its requests again at each visit, and the ledger
// only if that view is the one showing; cashbook and other income start their first load from
// their own builders.
void FinanceScreen::selectTab(int index) {
    _tab = index;
    rebuild();
    if (index == 3) {
        auto a = _loadRequests();
        if (_refundView == 1)
            auto b = _loadLedger();
    }
}

// Redraws the page from the members and can be called at any point after the constructor has made
// the boxes. It sends no request itself, though building the cashbook or other income tab for the
// first time schedules one.
void FinanceScreen::rebuild() {
    clearLayout(_barBox);
    if (_error) {
        QWidget* bar = messageBar(_error);
        bar->setObjectName(QStringLiteral("financeError"));
        _barBox->addWidget(bar);
    }
    clearLayout(_tabsBox);
    _tabsBox->addWidget(webTabs(tabTitles(), _tab, [this](int i) { selectTab(i); }));
    clearLayout(_exportBox);
    if (QWidget* strip = _financeExport())
        _exportBox->addWidget(strip);
    // Only the refund tab has more than one view, so for the others the view is fixed at 0 and a
    // change of _refundView does not force them to be built again.
    const int view = _tab == 3 ? _refundView : 0;
    // A loader calls rebuild() both before and after its request. Keeping the widget while tab and
    // view are unchanged means the fields above the results keep their focus and cursor through a
    // load; only what refill() draws is replaced.
    if (_builtTab != _tab || _builtView != view || !_tabWidget) {
        clearLayout(_contentBox);
        _builtTab = _tab;
        _builtView = view;
        QWidget* w = nullptr;
        switch (_tab) {
        case 0:
            w = _shiftTab();
            break;
        case 1:
            w = _cashbookTab();
            break;
        case 2:
            w = _otherIncomeTab();
            break;
        case 3:
            w = _refundsTab();
            break;
        case 4:
            w = _searchTab();
            break;
        case 5:
            w = _accountsTab();
            break;
        default:
            w = _salesTab();
            break;
        }
        _tabWidget = w;
        _contentBox->addWidget(w);
    }
    // Has to come last: the tab builders pass _results to tabFrame(), and until the new tab is
    // built the pointer may still belong to the one just cleared.
    refill();
}

// Repaints just the results from data already held, with no request. Search fields call it
// directly on a change, which works because they sit outside _results and are not destroyed while
// being typed in. The accounts tab leaves _results null and returns at once.
void FinanceScreen::refill() {
    if (!_results)
        return;
    clearLayout(_results);
    switch (_tab) {
    case 0:
        _fillShift(_results);
        break;
    case 1:
        _fillCashbook(_results);
        break;
    case 2:
        _fillOtherIncome(_results);
        break;
    case 3:
        _fillRefunds(_results);
        break;
    case 4:
        _fillSearch(_results);
        break;
    case 6:
        _fillSales(_results);
        break;
    default:
        break;
    }
}

// Gives null for the accounts tab, whose data is held by its own panel; rebuild() then leaves the
// strip's box empty. The rows are asked for through a lambda, so they reflect the state when it is
// called and not when the strip was drawn.
QWidget* FinanceScreen::_financeExport() {
    if (_tab == 5)
        return nullptr;
    const QString title = tabTitles().value(_tab);
    return exportButtons(QStringLiteral("Finance - ") + title, QStringLiteral("Finance — ") + title,
                         [this] { return exportRows(); });
}

// Gathers the rows of the current tab, with an empty row between two blocks of different columns.
// The cashbook goes out whole, without the search and staff filters of the screen, while the
// refund tab follows the view that is showing. Before the cashbook or sales report has loaded, the
// result is empty.
Rows FinanceScreen::exportRows() const {
    Rows out;
    auto add = [&out](const Rows& more) { out.append(more); };
    switch (_tab) {
    case 0:
        add(autoRows(_recentShifts));
        out.append(QStringList());
        add(autoRows(_shiftTx));
        break;
    case 1:
        if (!_cbData)
            break;
        out.append({QStringLiteral("Daily Cashbook")});
        {
            // The summary block is used when it is an object; otherwise the block named totals
            // stands in for it.
            const Json& s = jv(*_cbData, "summary");
            add(autoRows({jm(s.is_object() ? s : jv(*_cbData, "totals"))}));
        }
        out.append(QStringList());
        add(autoRows(jl(jv(*_cbData, "transactions"))));
        break;
    case 2:
        add(autoRows(_oiRows));
        break;
    case 3:
        add(autoRows(_refundView == 1 ? _ledgerRows : _requests));
        break;
    case 4:
        add(autoRows(_searchResults));
        break;
    case 6:
        if (!_srReport)
            break;
        add(autoRows({jm(jv(*_srReport, "summary"))}));
        out.append(QStringList());
        add(autoRows(jl(jv(*_srReport, "rows"))));
        break;
    default:
        break;
    }
    return out;
}

QWidget* FinanceScreen::_accountsTab() {
    // The panel draws itself, so refill() must find nothing to draw into. Setting null also drops
    // the pointer to the previous tab's layout, which rebuild() has just cleared away. The panel
    // gets the site id as it is at this moment.
    _results = nullptr;
    return new AccountsPanel(api, role, _siteId);
}

// ---- Cashier shift ----

QCoro::Task<> FinanceScreen::_loadShift() {
    // Fetches today's shifts, the recent ones and, if this user has a shift open, its
    // transactions. The replies are collected in locals and stored together at the end, so an
    // exception from a later request leaves the previous shift, list and transactions matching one
    // another.
    QPointer<FinanceScreen> self(this);
    _shiftLoading = true;
    rebuild();
    Action load = [this, self]() -> QCoro::Task<> {
        const Json reply1 =
            co_await _call(QStringLiteral("GET"),
                           QStringLiteral("/api/finance/shifts?date=") + queryValue(_today()));
        const JsonList today = rows(reply1);
        if (!self)
            co_return;
        const Json reply2 =
            co_await _call(QStringLiteral("GET"), QStringLiteral("/api/finance/shifts"));
        const JsonList recent = rows(reply2);
        if (!self)
            co_return;
        // The open shift is recognised by the user id in the access token together with the status
        // OPEN, and the first match wins. Without a readable id nothing matches, and the page
        // offers to open a shift.
        const auto me = userIdFromToken(api.accessToken);
        std::optional<Json> mine;
        for (const Json& s : today)
            if (me && js(s, "openedByUserId") == *me && js(s, "status") == QStringLiteral("OPEN")) {
                mine = s;
                break;
            }
        JsonList tx;
        // With no open shift the request is skipped and tx stays empty, which also clears the
        // transactions of a shift that has since been closed.
        if (mine) {
            const Json reply3 =
                co_await _call(QStringLiteral("GET"), QStringLiteral("/api/finance/shifts/") +
                                                          pathSegment(js(*mine, "id")) +
                                                          QStringLiteral("/transactions"));
            tx = rows(reply3);
            if (!self)
                co_return;
        }
        _shift = mine;
        // Keeps the first 20 in the order the server sent them; a shorter list is taken whole.
        _recentShifts = recent.mid(0, 20);
        _shiftTx = tx;
    };
    auto onError = [this](QString t) { _error = t; };
    co_await attempt(this, std::move(load), onError);
    if (!self)
        co_return;
    // Stands outside the load action so that it runs after a failure too. Inside it, an exception
    // would leave the tab on its loading line.
    _shiftLoading = false;
    rebuild();
}

QWidget* FinanceScreen::_shiftTab() {
    return tabFrame(nullptr, _results);
}

// Draws one of three states: loading, which hides everything else, no open shift with the button
// to open one, or the open shift with its transactions. The last two are followed by the table of
// recent shifts.
void FinanceScreen::_fillShift(QVBoxLayout* box) {
    if (_shiftLoading) {
        box->addWidget(named(text(QStringLiteral("Loading shift data…")), "shiftLoading"));
        return;
    }
    if (!_shift) {
        auto* open = btn(QStringLiteral("Open New Shift"), [this] { auto t = _openNewShift(); },
                         {.primary = true});
        open->setObjectName(QStringLiteral("openShift"));
        box->addWidget(
            card(vbox({named(text(QStringLiteral(
                                 "No active shift. Open one to start recording transactions.")),
                             "noShift"),
                       hrow({open})})));
    } else {
        const Json& s = *_shift;
        auto* rec = btn(QStringLiteral("Record Transaction"), [this] { auto t = _recordTx(); },
                        {.primary = true});
        rec->setObjectName(QStringLiteral("recordTx"));
        auto* close = btn(QStringLiteral("Close Shift"), [this] { auto t = _closeShift(); },
                          {.danger = true});
        close->setObjectName(QStringLiteral("closeShift"));
        QList<QWidget*> parts = {
            hrow({text(QStringLiteral("Shift Active"), QStringLiteral("font-weight:600;")),
                  webBadge(QStringLiteral("OPEN"), BadgeOptions{QColor(0xDC, 0xFC, 0xE7),
                                                                QColor(0x16, 0x65, 0x34), true})}),
            text(QStringLiteral("Opened: ") + _time(jv(s, "openedAt"))),
            named(text(QStringLiteral("Float: ") + ugx(jn(jv(s, "openingFloatAmount")))),
                  "shiftFloat"),
            hrow({rec, close})};
        if (!_shiftTx.isEmpty()) {
            parts << text(QStringLiteral("Shift Transactions (%1)").arg(_shiftTx.size()),
                          QStringLiteral("font-weight:600;"));
            QList<QList<QWidget*>> rs;
            for (const Json& t : _shiftTx) {
                // Here the colour follows the sign of the stored amount: 5000 is green, -5000 red,
                // and 0 counts as green. The cashbook table goes by the type of the entry instead.
                const double a = jn(jv(t, "amount"));
                QString desc;
                // A payee is put in front of the description, giving for instance "→ Supplier
                // Toner". When both are empty the cell shows a hyphen.
                if (!js(t, "givenTo").isEmpty())
                    desc = QStringLiteral("→ ") + js(t, "givenTo") + QStringLiteral(" ");
                desc += js(t, "description");
                rs.append({cell(_time(jv(t, "createdAt"))), webBadge(codeWords(js(t, "type"))),
                           cell(_method(js(t, "method"))),
                           cell(jfmt(a), {.c = a >= 0 ? kGreen : kRed}),
                           cell(desc.isEmpty() ? QStringLiteral("-") : desc)});
            }
            QWidget* t = webTable(QString(), {2, 2, 2, 2, 4},
                                  {"Time", "Type", "Method", "Amount", "Description"}, rs);
            t->setObjectName(QStringLiteral("shiftTxTable"));
            parts << t;
        }
        box->addWidget(card(vbox(parts)));
    }
    box->addWidget(text(QStringLiteral("Recent Shifts"), QStringLiteral("font-weight:600;")));
    if (_recentShifts.isEmpty()) {
        box->addWidget(text(QStringLiteral("No shifts yet.")));
        return;
    }
    QList<QList<QWidget*>> rs;
    for (const Json& s : _recentShifts) {
        const bool open = js(s, "status") == QStringLiteral("OPEN");
        rs.append(
            {cell(_date(jv(s, "openedAt"))), cell(_time(jv(s, "openedAt"))),
             cell(jv(s, "closedAt").is_null() ? QStringLiteral("-") : _time(jv(s, "closedAt"))),
             cell(ugx(jn(jv(s, "openingFloatAmount")))),
             open ? webBadge(QStringLiteral("OPEN"), BadgeOptions{kSlate, QColor(Qt::white), false})
                  : webBadge(statusWord(js(s, "status")),
                             BadgeOptions{QColor(0xF1, 0xF5, 0xF9), kSlate, false})});
    }
    QWidget* t =
        webTable(QString(), {2, 2, 2, 2, 2}, {"Date", "Opened", "Closed", "Float", "Status"}, rs);
    t->setObjectName(QStringLiteral("recentShifts"));
    box->addWidget(t);
}

QCoro::Task<> FinanceScreen::_openNewShift() {
    QPointer<FinanceScreen> self(this);
    // Shared by the dialog's body and its send action, so the text belongs to neither and survives
    // if the body is built again. It starts at 0, which makes an empty till a valid opening float
    // without typing.
    auto owner = std::make_shared<TextController>(QStringLiteral("0"));
    DialogBuilder body = [this, owner](std::function<void()>) -> QWidget* {
        QWidget* f = _tf(*owner, {.number = true});
        f->setObjectName(QStringLiteral("openingFloat"));
        return labelled(QStringLiteral("Opening Float (UGX)"), f);
    };
    Action send = [this, owner]() -> QCoro::Task<> {
        Json b = Json::object();
        // The amount goes out as a JSON string, not as a number; the other amounts sent by this
        // page do the same.
        b["openingFloatAmount"] = amountToSend(owner->text()).toStdString();
        co_await _call(QStringLiteral("POST"), QStringLiteral("/api/finance/shifts/open"), b);
    };
    const bool done = co_await _dialog(QStringLiteral("Open Cashier Shift"), body,
                                       QStringLiteral("Open Shift"), send);
    if (!self || !done)
        co_return;
    toast(QStringLiteral("Shift opened"));
    // The new shift is read back from the server, not put together here, so the id, the opening
    // time and the lists come from one source.
    co_await _loadShift();
}

QCoro::Task<> FinanceScreen::_closeShift() {
    QPointer<FinanceScreen> self(this);
    if (!_shift)
        co_return;
    // The id is copied before the dialog opens, because a reload could replace or clear _shift
    // while the question is on screen. The request then closes the shift the user was asked about.
    const QString id = js(*_shift, "id");
    DialogBuilder body = [](std::function<void()>) -> QWidget* {
        return text(QStringLiteral("Close your current shift? This action cannot be undone."));
    };
    Action send = [this, id]() -> QCoro::Task<> {
        co_await _call(QStringLiteral("POST"),
                       QStringLiteral("/api/finance/shifts/") + pathSegment(id) +
                           QStringLiteral("/close"),
                       Json::object());
    };
    const bool done = co_await _dialog(QString(), body, QStringLiteral("OK"), send);
    if (!self || !done)
        co_return;
    toast(QStringLiteral("Shift closed"));
    co_await _loadShift();
}

QCoro::Task<> FinanceScreen::_recordTx() {
    QPointer<FinanceScreen> self(this);
    // The dialog's values live here and not in its widgets, since rebuildDialog makes the body
    // again and the new widgets are filled from this form.
    struct Form {
        QString type = QStringLiteral("EXPENDITURE"), method = QStringLiteral("CASH");
        TextController amount, category, description, reference, givenTo;
    };
    auto f = std::make_shared<Form>();
    DialogBuilder body = [this, f](std::function<void()> rebuildDialog) -> QWidget* {
        // Changing the type has to rebuild the body because the Given To row exists for an
        // expenditure only. The value is stored before the rebuild, which reads it.
        auto* type = dd(f->type, {{"EXPENDITURE", "Expenditure"}, {"OTHER_INCOME", "Other Income"}},
                        [f, rebuildDialog](QString v) {
                            f->type = v;
                            rebuildDialog();
                        });
        type->setObjectName(QStringLiteral("txType"));
        auto* method = dd(f->method,
                          {{"CASH", "Cash"},
                           {"MOMO", "Mobile Money"},
                           {"CARD", "Card"},
                           {"BANK", "Bank Transfer"},
                           {"OTHER", "Other"}},
                          [f](QString v) { f->method = v; });
        method->setObjectName(QStringLiteral("txMethod"));
        QWidget* amount =
            _tf(f->amount,
                {.number = true, .onChanged = [rebuildDialog](QString) { rebuildDialog(); }});
        amount->setObjectName(QStringLiteral("txAmount"));
        QWidget* category = _tf(f->category, {.hint = QStringLiteral("e.g. Office Supplies")});
        category->setObjectName(QStringLiteral("txCategory"));
        QWidget* desc = _tf(f->description, {.lines = 3});
        desc->setObjectName(QStringLiteral("txDescription"));
        // Stays null for other income, and vbox() is then handed a nullptr in place of that row.
        QWidget* given = nullptr;
        if (f->type == QStringLiteral("EXPENDITURE")) {
            given = _tf(f->givenTo,
                        {.hint = QStringLiteral("Name of person/supplier receiving funds")});
            given->setObjectName(QStringLiteral("txGivenTo"));
        }
        QWidget* ref = _tf(f->reference, {.hint = QStringLiteral("Receipt no., etc.")});
        ref->setObjectName(QStringLiteral("txReference"));
        return vbox({labelled(QStringLiteral("Type"), type),
                     labelled(QStringLiteral("Method"), method),
                     labelled(QStringLiteral("Amount (UGX)"), amount),
                     labelled(QStringLiteral("Category"), category),
                     labelled(QStringLiteral("Description"), desc),
                     given ? labelled(QStringLiteral("Given To"), given) : nullptr,
                     labelled(QStringLiteral("Reference"), ref)});
    };
    Action send = [this, f]() -> QCoro::Task<> {
        Json b = Json::object();
        b["type"] = f->type.toStdString();
        b["method"] = f->method.toStdString();
        b["amount"] = amountToSend(f->amount.text()).toStdString();
        b["category"] = f->category.text().toStdString();
        b["description"] = f->description.text().toStdString();
        b["reference"] = f->reference.text().toStdString();
        b["givenTo"] = f->givenTo.text().toStdString();
        // The type picks the endpoint as well as being sent in the body: EXPENDITURE goes to the
        // expenditure path, and the one other choice in the dropdown to the other income path.
        const QString path = f->type == QStringLiteral("EXPENDITURE")
                                 ? QStringLiteral("/api/finance/expenditure")
                                 : QStringLiteral("/api/finance/other-income");
        co_await _call(QStringLiteral("POST"), path, b);
    };
    std::function<bool()> enabled = [f] { return !f->amount.text().isEmpty(); };
    const bool done = co_await _dialog(QStringLiteral("Record Transaction"), body,
                                       QStringLiteral("Save Transaction"), send, false, enabled);
    if (!self || !done)
        co_return;
    toast(QStringLiteral("Transaction saved"));
    co_await _loadShift();
}

// ---- Daily cashbook ----

QString FinanceScreen::_by(const Json& tx) {
    // The first non-empty name wins, in this order, so an entry with both a receiver and a
    // recorder counts for the receiver. The staff list, the staff filter and the By column all use
    // this method and therefore agree on whose entry it is.
    for (const char* k : {"received_by", "issued_by", "recorded_by"}) {
        const QString v = js(tx, k);
        if (!v.isEmpty())
            return v;
    }
    return {};
}

QCoro::Task<> FinanceScreen::_loadCb() {
    QPointer<FinanceScreen> self(this);
    _cbLoading = true;
    // Set before rebuild(), which may build the cashbook tab: that tab schedules a load of its own
    // while neither flag is set. The flag stays set after a failure, so another attempt takes the
    // Load button or a preset.
    _cbTried = true;
    rebuild();
    // The fields hold hours and minutes. Adding :00 to the start and :59 to the end includes the
    // whole last minute, so 00:00 to 23:59 runs from 00:00:00 to 23:59:59.
    const QString from =
        _cbFromDate.text() + QStringLiteral("T") + _cbFromTime.text() + QStringLiteral(":00");
    const QString to =
        _cbToDate.text() + QStringLiteral("T") + _cbToTime.text() + QStringLiteral(":59");
    // Percent-encoding turns the colons into %3A, so 2024-05-01T06:00:00 travels as
    // 2024-05-01T06%3A00%3A00. The day in the From field is also sent by itself as localDate.
    const QString path = QStringLiteral("/api/finance/daily-cashbook?from=") +
                         QString::fromLatin1(QUrl::toPercentEncoding(from)) +
                         QStringLiteral("&to=") + QString::fromLatin1(QUrl::toPercentEncoding(to)) +
                         QStringLiteral("&localDate=") + queryValue(_cbFromDate.text());
    co_await loadInto(this, _cbData, _error, _call(QStringLiteral("GET"), path));
    if (!self)
        co_return;
    _cbLoading = false;
    rebuild();
}

// Sets the period fields and loads at once. The night shift crosses midnight: on 1 May it runs
// from 18:00 that day to 08:00 on 2 May. A kind other than day or night gives the full day.
void FinanceScreen::_preset(const QString& kind) {
    // The clock is read once, so today and tomorrow cannot fall on either side of a midnight that
    // passes between two readings. Adding 86400 seconds is exactly one day here, because the
    // finance day has a fixed offset and no clock changes.
    const QDateTime now = clock();
    const QString today = _today(now), tomorrow = _today(now.addSecs(86400));
    _cbFromDate.setText(today);
    _cbToDate.setText(kind == QStringLiteral("night") ? tomorrow : today);
    if (kind == QStringLiteral("day")) {
        _cbFromTime.setText(QStringLiteral("06:00"));
        _cbToTime.setText(QStringLiteral("18:00"));
    } else if (kind == QStringLiteral("night")) {
        _cbFromTime.setText(QStringLiteral("18:00"));
        _cbToTime.setText(QStringLiteral("08:00"));
    } else {
        _cbFromTime.setText(QStringLiteral("00:00"));
        _cbToTime.setText(QStringLiteral("23:59"));
    }
    rebuild();
    auto t = _loadCb();
}

// Returns the transactions that match both the search text and the chosen staff member; an empty
// text or an empty name lets everything through. The table, the counts and the filtered totals use
// this one result and so describe the same entries.
JsonList FinanceScreen::cbFiltered() const {
    JsonList out;
    if (!_cbData)
        return out;
    const QString q = _cbSearch.text().trimmed().toLower();
    for (const Json& t : jl(jv(*_cbData, "transactions"))) {
        bool pass = q.isEmpty();
        if (!pass) {
            // Fields are compared in lower case, as the query is. Type and method are matched by
            // their stored codes and not their labels, so "momo" finds an entry whose method is
            // MOMO.
            for (const char* k : {"patient_name", "description", "invoice_number", "reference",
                                  "type", "method", "received_by", "issued_by", "recorded_by"})
                if (!jv(t, k).is_null() && js(t, k).toLower().contains(q)) {
                    pass = true;
                    break;
                }
            if (!pass) {
                // The amount is searched without its sign and with trailing zeros cut down to one
                // decimal: 15000 becomes "15000.000000" and then "15000.0", while 2500.75 stays
                // "2500.75". Typing 15000 or part of it therefore finds the entry, whether money
                // came in or went out.
                QString amount = QString::number(std::fabs(jn(jv(t, "amount"))), 'f', 6);
                while (amount.endsWith(QLatin1Char('0')) && !amount.endsWith(QStringLiteral(".0")))
                    amount.chop(1);
                pass = amount.contains(q);
            }
        }
        if (pass && (_cbBy.isEmpty() || _by(t) == _cbBy))
            out.append(t);
    }
    return out;
}

QWidget* FinanceScreen::_cashbookTab() {
    auto field = [this](TextController& c, int w, const QString& name) {
        QWidget* f = _tf(c, {.width = w});
        f->setObjectName(name);
        return f;
    };
    auto day = [this](TextController& c, const QString& name) {
        QWidget* f = _tf(c, {.date = true, .width = 140});
        f->setObjectName(name);
        return f;
    };
    // Typing filters the entries already loaded and sends no request, hence refill() and not
    // _loadCb().
    QWidget* search = _tf(_cbSearch, {.hint = QStringLiteral("Patient, invoice, method…"),
                                      .onChanged = [this](QString) { refill(); },
                                      .width = 260});
    search->setObjectName(QStringLiteral("cbSearch"));
    QWidget* fields =
        vbox({hrow({labelled(QStringLiteral("From Date"), day(_cbFromDate, "cbFromDate")),
                    labelled(QStringLiteral("From Time"), field(_cbFromTime, 90, "cbFromTime")),
                    labelled(QStringLiteral("To Date"), day(_cbToDate, "cbToDate")),
                    labelled(QStringLiteral("To Time"), field(_cbToTime, 90, "cbToTime"))}),
              labelled(QStringLiteral("Search"), search)});
    // The first visit loads by itself. The call is put off to the event loop because _loadCb()
    // calls rebuild(), which is still running at this point and has not yet stored the new widget;
    // a direct call would build the tab again inside itself.
    if (!_cbTried && !_cbLoading) {
        QPointer<FinanceScreen> self(this);
        QTimer::singleShot(0, this, [self] {
            // Tested again because a button or preset may have started a load between the
            // scheduling and this call.
            if (self && !self->_cbTried)
                auto t = self->_loadCb();
        });
    }
    return tabFrame(fields, _results);
}

void FinanceScreen::_fillCashbook(QVBoxLayout* box) {
    // Drawn ahead of the early returns below, so the Load button and the presets remain there when
    // no data has come in. During a load the button gets an empty function, and a second click
    // starts nothing.
    auto* load = btn(_cbLoading ? QStringLiteral("Loading…") : QStringLiteral("Load"),
                     _cbLoading ? std::function<void()>() : [this] { auto t = _loadCb(); },
                     {.primary = true, .color = kSky});
    load->setObjectName(QStringLiteral("cbLoad"));
    auto preset = [this](const QString& label, const QString& kind, QColor c) {
        auto* b = btn(label, [this, kind] { _preset(kind); }, {.color = c});
        b->setObjectName(QStringLiteral("cbPreset_") + kind);
        return b;
    };
    box->addWidget(
        hrow({load, text(QStringLiteral("Presets:")),
              preset(QStringLiteral("Full Day (Today)"), "full", kSky),
              preset(QStringLiteral("Day Shift (06:00–18:00)"), "day", kAmber),
              preset(QStringLiteral("Night Shift (18:00–08:00 +1d)"), "night", kIndigo)}));
    if (_cbLoading) {
        box->addWidget(text(QStringLiteral("Loading…")));
        return;
    }
    if (!_cbData) {
        box->addWidget(named(text(QStringLiteral("No data available.")), "cbNoData"));
        return;
    }
    const Json& d = *_cbData;
    const JsonList all = jl(jv(d, "transactions"));
    const JsonList shown = cbFiltered();
    const bool filtered = !_cbSearch.text().trimmed().isEmpty() || !_cbBy.isEmpty();
    // Compared with a JSON true, so a missing field or a value of another type counts as not
    // scoped and the note is left out.
    if (jv(d, "scopedToUser") == Json(true))
        box->addWidget(named(
            text(QStringLiteral("Your transactions only — Showing payments you collected and "
                                "expenditures you recorded. Managers see all staff."),
                 QStringLiteral("background:#FEF3C7;color:#92400E;padding:8px;border-radius:6px;")),
            "cbScoped"));
    // The names come from all the entries and not the filtered ones; otherwise picking one person
    // would remove the others from the list. An empty value in the dropdown stands for all staff.
    QStringList staff;
    for (const Json& t : all) {
        const QString b = _by(t);
        if (!b.isEmpty() && !staff.contains(b))
            staff.append(b);
    }
    std::sort(staff.begin(), staff.end());
    Options byOptions = {{QString(), QStringLiteral("All Staff")}};
    for (const QString& s : staff)
        byOptions.append({s, s});
    auto* by = dd(_cbBy, byOptions, [this](QString v) {
        _cbBy = v;
        refill();
    });
    by->setObjectName(QStringLiteral("cbBy"));
    by->setFixedWidth(200);
    QList<QWidget*> filterRow = {labelled(QStringLiteral("By (Staff)"), by)};
    if (filtered) {
        auto* clear = btn(QStringLiteral("Clear All"),
                          [this] {
                              _cbSearch.clear();
                              _cbBy.clear();
                              refill();
                          },
                          {.color = kRed});
        clear->setObjectName(QStringLiteral("cbClear"));
        filterRow << clear;
    }
    box->addWidget(hrow(filterRow));
    if (filtered)
        box->addWidget(named(text(QStringLiteral("Showing %1 of %2 transactions — figures below "
                                                 "reflect this filter")
                                      .arg(shown.size())
                                      .arg(all.size())),
                             "cbShowing"));
    // With a filter on, the totals are added up from the matching entries; without one, the
    // server's own figures are used. Entries of a type not listed here count towards none of the
    // four sums.
    double pay = 0, inc = 0, ref = 0, exp = 0;
    if (filtered) {
        for (const Json& t : shown) {
            const QString ty = js(t, "type");
            const double a = jn(jv(t, "amount"));
            if (ty == QStringLiteral("PAYMENT"))
                pay += a;
            else if (ty == QStringLiteral("OTHER_INCOME"))
                inc += a;
            else if (ty == QStringLiteral("REFUND"))
                ref += a;
            else if (ty == QStringLiteral("EXPENDITURE"))
                exp += a;
        }
    } else {
        pay = jn(jv(d, "totalPayments"));
        inc = jn(jv(d, "totalOtherIncome"));
        ref = jn(jv(d, "totalRefunds"));
        exp = jn(jv(d, "totalExpenditures"));
    }
    // Refunds and expenditures are subtracted, so they are expected as positive figures: payments
    // of 50000, other income of 10000, refunds of 5000 and expenditures of 20000 leave 35000.
    const double net = pay + inc - ref - exp;
    auto kpi = [filtered](const QString& title, QColor c, double v, const QString& name) {
        auto* w = vbox(
            {text(title + (filtered ? QStringLiteral(" (filtered)") : QString()),
                  QStringLiteral("color:#64748B;font-size:12px;")),
             named(text(ugx(v),
                        QStringLiteral("font-size:18px;font-weight:700;color:%1;").arg(c.name())),
                   name)});
        return card(w, QStringLiteral("background:white;border:1px solid %1;border-radius:8px;")
                           .arg(filtered ? QStringLiteral("#7DD3FC") : QStringLiteral("#E2E8F0")));
    };
    box->addWidget(hrow({kpi(QStringLiteral("Payments"), kGreen, pay, "kpiPayments"),
                         kpi(QStringLiteral("Other Income"), kEmerald, inc, "kpiIncome"),
                         kpi(QStringLiteral("Refunds"), kRed, ref, "kpiRefunds"),
                         kpi(QStringLiteral("Expenditures"), kAmber, exp, "kpiExpenditures"),
                         kpi(QStringLiteral("Net Cash"), net >= 0 ? kBlue : kRed, net, "kpiNet")},
                        false));
    const QString count = filtered ? QStringLiteral("%1 / %2").arg(shown.size()).arg(all.size())
                                   : QString::number(all.size());
    box->addWidget(hrow(
        {text(QStringLiteral("Opening Float: ") + ugx(jn(jv(d, "openingFloat")))),
         named(text(QStringLiteral("Active Shifts: ") +
                    (jv(d, "shifts").is_null() ? QStringLiteral("0") : jsonText(jv(d, "shifts")))),
               "cbShifts"),
         named(text(QStringLiteral("Transactions: ") + count), "cbCount")}));
    // Tests the unfiltered list. An empty period ends here with its own message, while a filter
    // that matches nothing goes on to the table, which has a separate text for that.
    if (all.isEmpty()) {
        box->addWidget(named(text(QStringLiteral("No transactions found for the selected period.")),
                             "cbEmpty"));
        return;
    }
    box->addWidget(
        text(filtered ? QStringLiteral("Transactions (%1 of %2)").arg(shown.size()).arg(all.size())
                      : QStringLiteral("Transactions (%1)").arg(all.size()),
             QStringLiteral("font-weight:600;")));
    // A day can hold thousands of entries: a view that paints only the rows on screen.
    RecordListModel::CellsOf cellsOf = [](const Json& t) {
        // The view can ask for a row's cells long after this method has returned, so the lambda
        // captures nothing and works from the record alone.
        const QString ty = js(t, "type");
        const QColor tc = ty == QStringLiteral("PAYMENT")        ? kGreen
                          : ty == QStringLiteral("REFUND")       ? kRed
                          : ty == QStringLiteral("OTHER_INCOME") ? kEmerald
                                                                 : kAmber;
        // One column serves patients and other entries: the patient's name if there is one, then
        // the category, then the description, and a hyphen when all three are empty.
        QString who = js(t, "patient_name");
        if (who.isEmpty())
            who = js(t, "category");
        if (who.isEmpty())
            who = js(t, "description");
        QString ref = js(t, "invoice_number");
        if (ref.isEmpty())
            ref = js(t, "reference");
        // The minus sign comes from the type, not from the stored amount: an expenditure of 20000
        // is shown with a minus in front. A type that is none of the four gets no minus but is
        // still coloured red.
        const bool out = ty == QStringLiteral("REFUND") || ty == QStringLiteral("EXPENDITURE");
        const bool green = ty == QStringLiteral("PAYMENT") || ty == QStringLiteral("OTHER_INCOME");
        const QString by = _by(t);
        return QList<TableCell>{
            {.text = _time(jv(t, "createdAt"))},
            {.text = ty == QStringLiteral("OTHER_INCOME") ? QStringLiteral("OTHER INCOME") : ty,
             .badge = BadgeOptions{Theme::surface, tc, true}},
            {.text = who.isEmpty() ? QStringLiteral("-") : who},
            {.text = ref.isEmpty() ? QStringLiteral("-") : ref, .color = kGrey},
            {.text = _method(js(t, "method"))},
            {.text = by.isEmpty() ? QStringLiteral("-") : by,
             .bold = true,
             .color = QColor(0x03, 0x69, 0xA1)},
            {.text = (out ? QStringLiteral("-") : QString()) + ugx(jn(jv(t, "amount"))),
             .bold = true,
             .color = green ? kDarkGreen : kDarkRed}};
    };
    auto* table =
        new ListView(TableColumns{{"Time", "Type", "Patient / Description", "Invoice / Ref",
                                   "Method", "By", "Amount"},
                                  {2, 2, 3, 3, 2, 2, 3}},
                     cellsOf, QStringLiteral("No transactions match the current filters"));
    table->setObjectName(QStringLiteral("cbTable"));
    table->setRecords(shown);
    // Allows 48 pixels plus 40 per entry, kept between 120 and 640: 5 entries give 248, none gives
    // 120, and 20 would need 848 and so get 640, with the rest reached by scrolling. The cast is
    // there because std::clamp needs its three arguments to be of one type.
    table->setFixedHeight(std::clamp(48 + 40 * static_cast<int>(shown.size()), 120, 640));
    box->addWidget(table);
}

// ---- Other income ----

namespace {
const Options& incomeModes() {
    static const Options m = {{"CASH", "Cash"},
                              {"MOMO_MANUAL", "Mobile Money"},
                              {"CARD_MANUAL", "Card / POS"},
                              {"BANK", "Bank Transfer"},
                              {"CHEQUE", "Cheque"},
                              {"OTHER", "Other"}};
    return m;
}
// The labels for the table, which differ from the dropdown in one place: CARD_MANUAL is "Card"
// here and "Card / POS" there. An unknown code is returned unchanged, unlike in _method(), which
// replaces the underscores.
QString incomeListLabel(const QString& code) {
    static const QMap<QString, QString> m = {
        {"CASH", "Cash"},        {"MOMO_MANUAL", "Mobile Money"},
        {"CARD_MANUAL", "Card"}, {"BANK", "Bank Transfer"},
        {"CHEQUE", "Cheque"},    {"OTHER", "Other"}};
    return m.value(code, code);
}
// The text is both the label and the value sent. The last entry, "Other", is compared word for
// word in _recordOi() to open the free text field, so it cannot be renamed here alone.
const QStringList& incomeSources() {
    static const QStringList s = {"Laundry",
                                  "Canteen / Cafeteria",
                                  "Parking Fees",
                                  "Rental Income",
                                  "Ambulance Services",
                                  "Conference / Meeting Room",
                                  "Mortuary Services",
                                  "Interest / Bank Returns",
                                  "Donations / Grants",
                                  "Consultation Fees (Non-Patient)",
                                  "Sale of Assets",
                                  "Miscellaneous",
                                  "Other"};
    return s;
}
} // namespace

QCoro::Task<> FinanceScreen::_loadOi() {
    QPointer<FinanceScreen> self(this);
    _oiLoading = true;
    _oiTried = true;
    rebuild();
    const QString path = QStringLiteral("/api/finance/other-income?from=") +
                         queryValue(_oiFrom.text()) + QStringLiteral("&to=") +
                         queryValue(_oiTo.text());
    Action load = [this, self, path]() -> QCoro::Task<> {
        const Json reply4 = co_await _call(QStringLiteral("GET"), path);
        JsonList r = rows(reply4);
        if (self)
            _oiRows = r;
    };
    // The old rows are dropped on failure: they belong to an earlier period and would otherwise
    // stand, with their total, under the dates now in the fields.
    auto onError = [this](QString t) {
        _error = t;
        _oiRows.clear();
    };
    co_await attempt(this, std::move(load), onError);
    if (!self)
        co_return;
    _oiLoading = false;
    rebuild();
}

QWidget* FinanceScreen::_otherIncomeTab() {
    // Picking a day here redraws the period in the header card from the rows already held. New
    // rows are fetched by Refresh, Today, This Month or the first visit.
    QWidget* from =
        _tf(_oiFrom, {.date = true, .onChanged = [this](QString) { refill(); }, .width = 130});
    from->setObjectName(QStringLiteral("oiFrom"));
    QWidget* to =
        _tf(_oiTo, {.date = true, .onChanged = [this](QString) { refill(); }, .width = 130});
    to->setObjectName(QStringLiteral("oiTo"));
    auto* refresh = btn(QStringLiteral("Refresh"), [this] { auto t = _loadOi(); });
    refresh->setObjectName(QStringLiteral("oiRefresh"));
    auto* today = btn(QStringLiteral("Today"), [this] {
        _oiFrom.setText(_today());
        _oiTo.setText(_today());
        auto t = _loadOi();
    });
    today->setObjectName(QStringLiteral("oiToday"));
    auto* month = btn(QStringLiteral("This Month"), [this] {
        // The 1st of the finance day's month, in every time zone.
        const QString day = _today();
        // The first eight characters hold the year, the month and both hyphens: "2024-05-17" gives
        // "2024-05-" and, with the day added, "2024-05-01".
        _oiFrom.setText(day.left(8) + QStringLiteral("01"));
        _oiTo.setText(day);
        auto t = _loadOi();
    });
    month->setObjectName(QStringLiteral("oiMonth"));
    QWidget* fields = hrow({labelled(QStringLiteral("From"), from),
                            labelled(QStringLiteral("To"), to), refresh, today, month});
    // Put off for the same reason as in _cashbookTab(): _loadOi() calls rebuild(), which is in the
    // middle of building this very tab.
    if (!_oiTried && !_oiLoading) {
        QPointer<FinanceScreen> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self && !self->_oiTried)
                auto t = self->_loadOi();
        });
    }
    // The cast further down is unchecked, so it depends on tabFrame() giving its frame a
    // QVBoxLayout.
    auto* w = tabFrame(nullptr, _results);
    // The period row sits under the header card, which is redrawn with the totals.
    static_cast<QVBoxLayout*>(w->layout())->insertWidget(0, fields);
    return w;
}

// The header card with total, count and period is drawn before the loading test, so during a
// reload it still shows the sum of the rows held until then.
void FinanceScreen::_fillOtherIncome(QVBoxLayout* box) {
    double total = 0;
    for (const Json& r : _oiRows)
        total += jn(jv(r, "amount"));
    // The typed days, shown day first.
    const QString from = dayDate(Json(_oiFrom.text().toStdString()));
    const QString to = dayDate(Json(_oiTo.text().toStdString()));
    // A range of one day is written once; otherwise the two days are joined by an arrow.
    const QString period = from == to ? from : from + QStringLiteral(" → ") + to;
    auto* rec = btn(QStringLiteral("+ Record Other Income"), [this] { auto t = _recordOi(); },
                    {.primary = true, .color = kEmerald});
    rec->setObjectName(QStringLiteral("recordOi"));
    box->addWidget(
        card(hrow({vbox({text(QStringLiteral("OTHER INCOME"), QStringLiteral("color:#047857;")),
                         named(text(ugx(total), QStringLiteral("font-size:24px;font-weight:700;")),
                               "oiTotal"),
                         named(text(::plural(_oiRows.size(), QStringLiteral("record")) +
                                    QStringLiteral(" · ") + period),
                               "oiCount")}),
                   rec}),
             QStringLiteral("background:#ECFDF5;border:1px solid #A7F3D0;border-radius:8px;")));
    if (_oiLoading) {
        box->addWidget(text(QStringLiteral("Loading…")));
        return;
    }
    if (_oiRows.isEmpty()) {
        box->addWidget(
            named(text(QStringLiteral("No other income records for this period.")), "oiEmpty"));
        box->addWidget(
            text(QStringLiteral("Click \"Record Other Income\" to add the first entry.")));
        return;
    }
    QList<QList<QWidget*>> rs;
    for (const Json& r : _oiRows)
        rs.append(
            {cell(js(r, "incomeNo"), {.c = kDarkGreen}), cell(dayDate(jv(r, "incomeDate"))),
             cell(js(r, "incomeSource"), {.bold = true}),
             cell(incomeListLabel(js(r, "paymentMethod")), {.c = kGrey}),
             cell(jfmt(jn(jv(r, "amount"))), {.bold = true, .c = kDarkGreen}),
             cell(js(r, "documentNo").isEmpty() ? QStringLiteral("—") : js(r, "documentNo"),
                  {.c = kGrey}),
             cell(js(r, "notes").isEmpty() ? QStringLiteral("—") : js(r, "notes"), {.c = kGrey})});
    QWidget* t =
        webTable(QString(), {2, 2, 3, 2, 2, 2, 3},
                 {"Income No", "Date", "Source", "Method", "Amount (UGX)", "Doc No", "Notes"}, rs);
    t->setObjectName(QStringLiteral("oiTable"));
    box->addWidget(t);
    box->addWidget(hrow({text(QStringLiteral("Total"), QStringLiteral("color:#047857;")),
                         text(ugx(total), QStringLiteral("color:#047857;font-weight:700;"))}));
}

QCoro::Task<> FinanceScreen::_recordOi() {
    QPointer<FinanceScreen> self(this);
    // The number is there to be looked at: the request sent on saving does not contain it. That is
    // why a failed lookup is swallowed and the dialog opens with this starting value instead.
    QString number = QStringLiteral("OI-00001");
    try {
        const Json r = co_await _call(QStringLiteral("GET"),
                                      QStringLiteral("/api/finance/other-income/next-no"));
        if (!jv(r, "incomeNo").is_null())
            number = jsonText(jv(r, "incomeNo"));
    } catch (...) {
    }
    if (!self)
        co_return;
    // Starts in UGX at a rate of 1, the pair that recalc keeps together. The source is optional so
    // that "nothing chosen yet" differs from a chosen text, and the Save condition tests for that.
    struct Form {
        TextController date, tendered, rate{QStringLiteral("1")}, amount, doc, notes, other;
        QString mode = QStringLiteral("CASH"), currency = QStringLiteral("UGX");
        std::optional<QString> source;
    };
    auto f = std::make_shared<Form>();
    f->date.setText(_today());
    // Derives the UGX amount from what was tendered. In UGX the amount copies the tendered text
    // and the rate goes back to 1. In another currency 100 at a rate of 3700 gives "370000.00"; a
    // rate without a value counts as 1, and a tendered sum that is zero or has no value empties
    // the amount.
    auto recalc = [f] {
        if (f->currency == QStringLiteral("UGX")) {
            f->amount.setText(f->tendered.text());
            f->rate.setText(QStringLiteral("1"));
            return;
        }
        const double t = readAmount(f->tendered.text()).value.value_or(0);
        const double r = readAmount(f->rate.text()).value.value_or(1);
        f->amount.setText(t > 0 ? QString::number(t * r, 'f', 2) : QString());
    };
    DialogBuilder body = [this, f, number, recalc](std::function<void()> again) -> QWidget* {
        auto* head =
            hrow({text(QStringLiteral("Income No: ")),
                  named(text(number, QStringLiteral("font-family:monospace;color:#15803D;")),
                        "oiNumber"),
                  text(QStringLiteral("Auto-generated"), QStringLiteral("color:#64748B;"))});
        QWidget* date = _tf(f->date, {.date = true, .onChanged = [again](QString) { again(); }});
        date->setObjectName(QStringLiteral("oiDate"));
        auto* mode = dd(f->mode, incomeModes(), [f](QString v) { f->mode = v; });
        mode->setObjectName(QStringLiteral("oiMode"));
        Options sources;
        for (const QString& s : incomeSources())
            sources.append({s, s});
        auto* source = dd(f->source, sources, [f, again](QString v) {
            f->source = v;
            again();
        });
        source->setObjectName(QStringLiteral("oiSource"));
        source->setPlaceholderText(QStringLiteral("Select income source…"));
        QWidget* other = nullptr;
        // An optional without a value is unequal to any string, so the description field stays
        // away until "Other" is picked.
        if (f->source == QStringLiteral("Other")) {
            other = _tf(f->other, {.hint = QStringLiteral("Describe the income source…"),
                                   .onChanged = [again](QString) { again(); }});
            other->setObjectName(QStringLiteral("oiOther"));
        }
        Options cur;
        for (const char* c : {"UGX", "USD", "KES", "EUR", "GBP"})
            cur.append({QString::fromLatin1(c), QString::fromLatin1(c)});
        // The currency is stored first, then the amount worked out, then the body drawn again.
        // Redrawing earlier would show the old amount and leave the rate field locked or open for
        // the previous currency.
        auto* currency = dd(f->currency, cur, [f, recalc, again](QString v) {
            f->currency = v.isEmpty() ? QStringLiteral("UGX") : v;
            if (f->currency == QStringLiteral("UGX"))
                f->rate.setText(QStringLiteral("1"));
            recalc();
            again();
        });
        currency->setObjectName(QStringLiteral("oiCurrency"));
        QWidget* tendered = _tf(
            f->tendered,
            {.hint = QStringLiteral("0.00"), .number = true, .onChanged = [recalc, again](QString) {
                 recalc();
                 again();
             }});
        tendered->setObjectName(QStringLiteral("oiTendered"));
        // Locked in UGX because recalc would put the rate back to 1 in any case. The body is
        // rebuilt when the currency changes, which opens or locks the field.
        QWidget* rate = _tf(f->rate, {.enabled = f->currency != QStringLiteral("UGX"),
                                      .number = true,
                                      .onChanged = [recalc, again](QString) {
                                          recalc();
                                          again();
                                      }});
        rate->setObjectName(QStringLiteral("oiRate"));
        // The amount can be typed over by hand, so its handler only redraws. Calling recalc here
        // would replace the typed figure with tendered times rate; a later change to the tendered
        // sum, rate or currency does just that.
        QWidget* amount = _tf(f->amount, {.hint = QStringLiteral("0.00"),
                                          .number = true,
                                          .onChanged = [again](QString) { again(); }});
        amount->setObjectName(QStringLiteral("oiAmount"));
        QList<QWidget*> green = {labelled(QStringLiteral("Amount (UGX) *"), amount)};
        // Spells out the sum for a foreign currency once something is tendered. The four texts go
        // through one arg() call, which replaces them in a single pass, so a % sign in typed text
        // is not taken for a placeholder.
        if (f->currency != QStringLiteral("UGX") && !f->tendered.text().isEmpty())
            green << named(text(QStringLiteral("%1 %2 × %3 = UGX %4")
                                    .arg(f->tendered.text(), f->currency, f->rate.text(),
                                         amountText(Json(f->amount.text().toStdString())))),
                           "oiConversion");
        QWidget* doc = _tf(f->doc, {.hint = QStringLiteral("Receipt / cheque / ref")});
        doc->setObjectName(QStringLiteral("oiDoc"));
        QWidget* notes = _tf(f->notes, {.hint = QStringLiteral("Optional notes")});
        notes->setObjectName(QStringLiteral("oiNotes"));
        return vbox({card(head, QStringLiteral("background:#F0FDF4;border-radius:6px;")),
                     hrow({labelled(QStringLiteral("Income Date *"), date),
                           labelled(QStringLiteral("Mode of Payment"), mode)},
                          false),
                     labelled(QStringLiteral("Income Source *"), source), other,
                     hrow({labelled(QStringLiteral("Currency"), currency),
                           labelled(QStringLiteral("Amount Tendered"), tendered),
                           labelled(QStringLiteral("Exch. Rate"), rate)},
                          false),
                     card(vbox(green), QStringLiteral("background:#ECFDF5;border-radius:6px;")),
                     hrow({labelled(QStringLiteral("Document / Reference No."), doc),
                           labelled(QStringLiteral("Notes"), notes)},
                          false)});
    };
    Action send = [this, f]() -> QCoro::Task<> {
        // With "Other" the typed description is sent as the source and the word itself is not. It
        // is trimmed, so a description of spaces counts as empty and is refused below.
        const QString source = f->source == QStringLiteral("Other") ? f->other.text().trimmed()
                                                                    : f->source.value_or("");
        const auto amount = parseAmount(f->amount.text().trimmed());
        // Checked while the dialog is open, so what was typed stays for a correction.
        if (source.isEmpty() || f->date.text().isEmpty() || !amount || *amount <= 0)
            throw KitFailure(QStringLiteral("Income Source, Date, and Amount are required."));
        Json b = Json::object();
        b["incomeDate"] = f->date.text().toStdString();
        b["incomeSource"] = source.toStdString();
        b["paymentMethod"] = f->mode.toStdString();
        b["currency"] = f->currency.toStdString();
        // Someone who fills in just the amount has in effect tendered that sum: with 50000 typed
        // there and nothing tendered, both fields go out as 50000.
        const QString tendered =
            f->tendered.text().trimmed().isEmpty() ? f->amount.text() : f->tendered.text();
        b["amountTendered"] = amountToSend(tendered).toStdString();
        b["exchangeRate"] = amountToSend(f->rate.text()).toStdString();
        b["amount"] = amountToSend(f->amount.text()).toStdString();
        // An empty document number or note is sent as JSON null and not as an empty string.
        b["documentNo"] = f->doc.text().isEmpty() ? Json() : Json(f->doc.text().toStdString());
        b["notes"] = f->notes.text().isEmpty() ? Json() : Json(f->notes.text().toStdString());
        co_await _call(QStringLiteral("POST"), QStringLiteral("/api/finance/other-income"), b);
    };
    // Looks only at whether something is filled in. "Other" without a description or an amount of
    // 0 enables the button and is turned down in the send action, where a message can say why.
    std::function<bool()> enabled = [f] {
        return f->source.has_value() && !f->date.text().isEmpty() && !f->amount.text().isEmpty();
    };
    const bool done = co_await _dialog(QStringLiteral("Record Other Income"), body,
                                       QStringLiteral("Save Record"), send, false, enabled);
    if (!self || !done)
        co_return;
    toast(QStringLiteral("Other income recorded"));
    co_await _loadOi();
}

// ---- Invoice search ----

QWidget* FinanceScreen::_searchTab() {
    auto* number = new QLineEdit;
    number->setObjectName(QStringLiteral("searchText"));
    number->setPlaceholderText(QStringLiteral("e.g. INV-MMXWHE0K-1TB, INV-001..."));
    number->addAction(kitIcon(QStringLiteral("search")), QLineEdit::LeadingPosition);
    bindLineEdit(number, _searchText);
    // Typing redraws the results area, where the Search button depends on whether a field is
    // filled in. The request itself waits for Enter or the button.
    connect(number, &QLineEdit::textEdited, this, [this] { refill(); });
    connect(number, &QLineEdit::returnPressed, this, [this] { auto t = _doSearch(); });
    QWidget* from =
        _tf(_searchFrom, {.date = true, .onChanged = [this](QString) { refill(); }, .width = 150});
    from->setObjectName(QStringLiteral("searchFrom"));
    QWidget* to =
        _tf(_searchTo, {.date = true, .onChanged = [this](QString) { refill(); }, .width = 150});
    to->setObjectName(QStringLiteral("searchTo"));
    QWidget* fields =
        vbox({labelled(QStringLiteral("Invoice # or Receipt #"), number),
              hrow({labelled(QStringLiteral("From"), from), labelled(QStringLiteral("To"), to)})});
    return tabFrame(fields, _results);
}

QCoro::Task<> FinanceScreen::_doSearch() {
    QPointer<FinanceScreen> self(this);
    const QString q = _searchText.text().trimmed();
    // Pressing Enter with nothing filled in ends here. The test also ensures that the query below
    // has at least one part after its question mark.
    if (q.isEmpty() && _searchFrom.text().isEmpty() && _searchTo.text().isEmpty())
        co_return;
    _searching = true;
    // Tells an empty result from a search that has not been made: _fillSearch() shows the "no
    // invoices" text only once this is set.
    _searched = true;
    rebuild();
    // Only the filled fields become parameters, for example "q=INV-001&dateFrom=2024-05-01". The
    // search text can hold any character and is percent-encoded, so an & in it does not start a
    // new parameter.
    QStringList parts;
    if (!q.isEmpty())
        parts << QStringLiteral("q=") + QString::fromLatin1(QUrl::toPercentEncoding(q));
    if (!_searchFrom.text().isEmpty())
        parts << QStringLiteral("dateFrom=") + queryValue(_searchFrom.text());
    if (!_searchTo.text().isEmpty())
        parts << QStringLiteral("dateTo=") + queryValue(_searchTo.text());
    const QString path = QStringLiteral("/api/payments/search?") + parts.join(QLatin1Char('&'));
    Action load = [this, self, path]() -> QCoro::Task<> {
        const Json reply5 = co_await _call(QStringLiteral("GET"), path);
        JsonList r = rows(reply5);
        if (self)
            _searchResults = r;
    };
    // Results of the previous search are removed on failure, so they are not read as the answer to
    // the new one.
    auto onError = [this](QString t) {
        _error = t;
        _searchResults.clear();
    };
    co_await attempt(this, std::move(load), onError);
    if (!self)
        co_return;
    _searching = false;
    rebuild();
}

void FinanceScreen::_fillSearch(QVBoxLayout* box) {
    // The same condition as at the start of _doSearch(), so the button gets a handler just when a
    // click would lead to a request. While a search is running it has none, which prevents a
    // second one from the button.
    const bool any = !_searchText.text().trimmed().isEmpty() || !_searchFrom.text().isEmpty() ||
                     !_searchTo.text().isEmpty();
    auto* go = btn(_searching ? QStringLiteral("Searching…") : QStringLiteral("Search"),
                   !_searching && any ? std::function<void()>([this] { auto t = _doSearch(); })
                                      : std::function<void()>(),
                   {.primary = true});
    go->setObjectName(QStringLiteral("searchGo"));
    QList<QWidget*> row = {go};
    if (!_searchResults.isEmpty())
        row << named(text(::plural(_searchResults.size(), QStringLiteral("result")),
                          QStringLiteral("color:#64748B;")),
                     "searchCount");
    box->addWidget(hrow(row));
    if (_searching) {
        box->addWidget(text(QStringLiteral("Searching…")));
        return;
    }
    if (_searched && _searchResults.isEmpty()) {
        box->addWidget(
            named(text(QStringLiteral("No invoices found matching your search.")), "searchNone"));
        return;
    }
    if (_searchResults.isEmpty())
        return;
    static const QMap<QString, QPair<QColor, QColor>> colours = {
        {"PAID", {QColor(0xDC, 0xFC, 0xE7), QColor(0x16, 0x65, 0x34)}},
        {"PART_PAID", {QColor(0xDB, 0xEA, 0xFE), QColor(0x1E, 0x40, 0xAF)}},
        {"ISSUED", {QColor(0xFE, 0xF9, 0xC3), QColor(0x85, 0x4D, 0x0E)}},
        {"DRAFT", {QColor(0xF3, 0xF4, 0xF6), QColor(0x37, 0x41, 0x51)}},
        {"VOID", {QColor(0xFE, 0xE2, 0xE2), QColor(0xB9, 0x1C, 0x1C)}},
        {"CANCELLED", {QColor(0xFE, 0xE2, 0xE2), QColor(0xB9, 0x1C, 0x1C)}}};
    QList<QList<QWidget*>> rs;
    for (const Json& inv : _searchResults) {
        // An invoice without a number is shown by the first eight characters of its id, so the row
        // can still be told apart.
        QString no = js(inv, "invoiceNumber");
        if (no.isEmpty())
            no = js(inv, "id").left(8);
        QList<QWidget*> who = {
            cell(js(inv, "patientName").isEmpty() ? QStringLiteral("—") : js(inv, "patientName"),
                 {.bold = true})};
        if (!js(inv, "patientPhone").isEmpty())
            who << cell(js(inv, "patientPhone"), {.c = kGrey});
        // A status without colours of its own gets dark text on light grey, so a new one on the
        // server still shows as a badge.
        const auto c =
            colours.value(js(inv, "status"), {QColor(0xF3, 0xF4, 0xF6), QColor(0x0F, 0x17, 0x2A)});
        // The last money column follows the balance and not the status: 2500 is shown in red,
        // while 0 or a negative balance reads "Paid".
        const double bal = jn(jv(inv, "balance"));
        rs.append({cell(_date(jv(inv, "createdAt"))), cell(no), vbox(who),
                   webBadge(statusWord(js(inv, "status")), BadgeOptions{c.first, c.second, false}),
                   cell(ugx(jn(jv(inv, "totalAmount"))), {.bold = true}),
                   cell(ugx(jn(jv(inv, "totalPaid"))), {.c = kDarkGreen}),
                   bal > 0 ? cell(ugx(bal), {.bold = true, .c = kRed})
                           : cell(QStringLiteral("Paid"), {.c = kGreen}),
                   cell(js(inv, "itemCount"), {.c = kGrey})});
    }
    QWidget* t = webTable(
        QString(), {2, 3, 3, 2, 2, 2, 2, 1},
        {"Date", "Invoice #", "Patient", "Status", "Total", "Paid", "Balance", "Items"}, rs);
    t->setObjectName(QStringLiteral("searchTable"));
    box->addWidget(t);
}
