// The wallet section of the accounts panel: every patient wallet with its totals, a wallet's
// history, deposits, the overdraft limit and the administrators' drain.
#include "api/desktop_api.h"
#include "kit/await.h"
#include "kit/icons.h"
#include "kit/layouts.h"
#include "kit/list_view.h"
#include "kit/roles.h"
#include "kit/web_ui.h"
#include "screens/finance/accounts_parts.h"
#include "screens/finance/finance_accounts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

using namespace acc_ui;

// Draws the empty panel first and then starts the load, because _load puts its loading line into
// the _results layout that rebuild creates. In the body the bare names role and siteId mean the
// moved-from parameters, which hide the members.
WalletAccountsView::WalletAccountsView(DesktopApi& api, bool canManage, std::optional<QString> role,
                                       std::optional<QString> siteId, QWidget* parent)
    : QWidget(parent), api(api), canManage(canManage), role(std::move(role)),
      siteId(std::move(siteId)) {
    setObjectName(QStringLiteral("WalletAccounts"));
    _root = new QVBoxLayout(this);
    _root->setContentsMargins(0, 8, 0, 0);
    rebuild();
    // The coroutine runs at once up to its first wait and carries on after t is gone; dropping the
    // task does not cancel it, which is why the coroutines here hold a QPointer to the view.
    auto t = _load();
}

// A missing role counts as not an administrator.
bool WalletAccountsView::_isAdmin() const {
    return role && organisationAdminRoles().contains(*role);
}

// Reads two record shapes: a wallet with a nested patient, or a flat record with the names on
// itself. The nested patient wins when both are there. With neither the result is empty, and a
// flat record with blank names gives a single space, so callers that show the name go through
// shownName.
QString WalletAccountsView::_name(const Json& w) {
    QString name;
    if (w.is_object() && w.contains("patient"))
        name = pname(jv(w, "patient"));
    else if (w.is_object() && w.contains("firstName"))
        name = js(w, "firstName") + QLatin1Char(' ') + js(w, "lastName");
    return name;
}

// The patient's own phone comes first, then the record's. The dash returned when both are empty is
// also a signal: _detailView compares against the same character to leave the line out, so the two
// must change together.
QString WalletAccountsView::_phone(const Json& w) {
    const QString own = js(jm(jv(w, "patient")), "phone");
    if (!own.isEmpty())
        return own;
    return js(w, "phone").isEmpty() ? QStringLiteral("—") : js(w, "phone");
}

QString WalletAccountsView::_code(const Json& w) {
    return js(jm(jv(w, "patient")), "patientCode");
}

namespace {
QString shownName(const Json& w) {
    const QString n = WalletAccountsView::_name(w);
    // The trim is only for the test, to catch the lone space _name makes from two blank names; a
    // real name is returned as it is.
    return n.trimmed().isEmpty() ? QStringLiteral("Unknown Patient") : n;
}
} // namespace

// Applies the balance filter and the search together, keeping the order of wallets. Name and code
// match without regard to case, the phone as typed, and one match of the three is enough. An empty
// search lets every wallet through to the balance filter alone.
JsonList WalletAccountsView::_passing() const {
    const QString typed = search.text();
    const QString needle = typed.toLower();
    JsonList out;
    for (const Json& w : wallets) {
        // With balances 500, 0 and -200 and showAll off, only the 500 wallet stays; overdrawn
        // wallets are listed under All.
        if (!showAll && jn(jv(w, "balance")) <= 0)
            continue;
        if (!typed.isEmpty() && !_name(w).toLower().contains(needle) &&
            !_phone(w).contains(typed) && !_code(w).toLower().contains(needle))
            continue;
        out << w;
    }
    return out;
}

// Fetches the wallets and redraws the list, but leaves the screen alone while a wallet is open. It
// does not touch open, which is a separate copy, so code that changes the open wallet must patch
// that copy itself.
QCoro::Task<> WalletAccountsView::_load() {
    QPointer<WalletAccountsView> self(this);
    loading = true;
    if (!open)
        _fillList();
    QString path = QStringLiteral("/api/wallet-accounts");
    // Without a site id the path carries no filter at all, rather than an empty one.
    if (siteId && !siteId->isEmpty())
        path += QStringLiteral("?site_id=") + queryValue(*siteId);
    co_await loadInto(this, wallets, error, call(QStringLiteral("GET"), path));
    // The view may be destroyed while the request runs; from here on members may be touched only
    // if self is still set.
    if (!self)
        co_return;
    loading = false;
    // A full rebuild, not just _fillList, since the error line, the button counts and the tiles
    // depend on the reply too. If a wallet is open, the new data shows when the user goes back, as
    // that also calls rebuild.
    if (!open)
        rebuild();
}

void WalletAccountsView::_open(const Json& wallet) {
    open = wallet;
    // Cleared before the redraw so the previous patient's history is not shown under this wallet.
    transactions.clear();
    rebuild();
    auto t = _loadTx(jsonText(jv(wallet, "patientId")));
}

// Loads one patient's history, drawing the view once with the loading line and once with the
// result. The id is taken by value because the coroutine outlives the call that started it.
QCoro::Task<> WalletAccountsView::_loadTx(QString patientId) {
    QPointer<WalletAccountsView> self(this);
    txLoading = true;
    rebuild();
    // The rows go into a local first, so transactions is written only after the check that the
    // view still exists. A failed request leaves got empty.
    JsonList got;
    try {
        const Json reply =
            co_await call(QStringLiteral("GET"),
                          "/api/patients/" + pathSegment(patientId) + "/wallet/transactions");
        got = rows(reply);
    } catch (...) {
    }
    if (!self)
        co_return;
    transactions = got;
    txLoading = false;
    rebuild();
}

// Redraws the whole panel from the members, and open decides which of two screens appears: the
// detail view when it is set, the list otherwise. State must therefore be changed before this is
// called.
void WalletAccountsView::rebuild() {
    clearLayout(_root);
    // The layout it pointed to has just been cleared away. While a wallet is open it stays null,
    // which makes _fillList return without drawing.
    _results = nullptr;
    if (open) {
        _root->addWidget(_detailView());
        _root->addStretch();
        return;
    }
    addErrorLine(_root, error);
    auto* results = new QVBoxLayout;
    // Counted over all wallets, so the number on the button does not move with the search text.
    int withBalance = 0;
    for (const Json& w : wallets)
        withBalance += jn(jv(w, "balance")) > 0 ? 1 : 0;
    // Makes one half of the filter switch. on picks the filled style and all is the value a click
    // stores in showAll; the click redraws everything because both buttons change style.
    auto part = [this](const QString& text, bool on, const QString& name, bool all) {
        auto* b = new QPushButton(text);
        b->setObjectName(name);
        b->setCursor(Qt::PointingHandCursor);
        b->setStyleSheet(on ? QStringLiteral("QPushButton{background:#0284C7;color:white;"
                                             "font-weight:700;border:none;padding:6px 12px;}")
                            : QStringLiteral("QPushButton{background:white;color:#0284C7;"
                                             "border:1px solid #0284C7;padding:6px 12px;}"));
        connect(b, &QPushButton::clicked, this, [this, all] {
            showAll = all;
            rebuild();
        });
        return b;
    };
    // Typing refills only the results. A rebuild here would clear the search field away and make a
    // new one in the middle of a word.
    _root->addLayout(listTools(
        search, QStringLiteral("Search by patient name, code or phone…"),
        QStringLiteral("walletSearch"), [this] { _fillList(); },
        {part(QStringLiteral("With Balance (%1)").arg(withBalance), !showAll,
              QStringLiteral("walletWithBalance"), false),
         part(QStringLiteral("All (%1)").arg(wallets.size()), showAll, QStringLiteral("walletAll"),
              true)},
        [this] { auto t = _load(); }));

    // The total is a net sum over all wallets, whatever the filter: balances 500, 0 and -200 give
    // a total of 300 and one overdraft.
    double total = 0;
    int overdrafts = 0;
    for (const Json& w : wallets) {
        total += jn(jv(w, "balance"));
        overdrafts += jn(jv(w, "balance")) < 0 ? 1 : 0;
    }
    auto* tiles = new QHBoxLayout;
    tiles->addWidget(stat(QStringLiteral("Total Wallets"), QString::number(wallets.size()), kNavy));
    tiles->addWidget(
        stat(QStringLiteral("Total Balance"), QStringLiteral("UGX ") + jfmt(total), kGreen));
    tiles->addWidget(stat(QStringLiteral("Overdrafts"), QString::number(overdrafts), kRed));
    _root->addLayout(tiles);
    _root->addLayout(results);
    // Set only once the layout is in place, and before _fillList, which needs it.
    _results = results;
    _fillList();
}

// Redraws just the rows below the tiles, from the wallets already in memory. The loading line goes
// before the empty check, so a first load does not claim that there are no wallets.
void WalletAccountsView::_fillList() {
    if (!_results)
        return;
    clearLayout(_results);
    if (loading) {
        _results->addWidget(center(QStringLiteral("Loading wallet accounts…")));
        return;
    }
    const JsonList shown = _passing();
    if (shown.isEmpty()) {
        _results->addWidget(center(QStringLiteral("No patient wallets found.")));
        return;
    }
    // Thousands of wallets: the rows are painted, not made as widgets.
    auto* list = new ListView(
        {{"Patient", "Phone", "Balance", "Overdraft Limit", "Action"}, {3, 2, 2, 2, 1}},
        [](const Json& w) {
            // A zero balance is green here, while the detail card shows it in grey. A limit of
            // zero or less reads as "None".
            const double balance = jn(jv(w, "balance"));
            const double limit = jn(jv(w, "creditLimit"));
            const QString code = _code(w);
            return QList<TableCell>{
                {.text = shownName(w) + (code.isEmpty() ? QString() : QStringLiteral("  ") + code),
                 .bold = true},
                {.text = _phone(w)},
                {.text = QStringLiteral("UGX ") + jfmt(balance) +
                         (balance < 0 ? QStringLiteral("  Overdraft") : QString()),
                 .bold = true,
                 .color = balance >= 0 ? kGreen : kRed},
                {.text = limit > 0 ? QStringLiteral("UGX ") + jfmt(limit) : QStringLiteral("None")},
                {.text = QStringLiteral("Manage ›"), .color = kSky}};
        },
        QStringLiteral("No patient wallets found."));
    list->setObjectName(QStringLiteral("walletList"));
    // Grows with the rows up to a cap: 3 wallets give 60 + 132 = 192, 9 give 456, and 10 would
    // give 500 but stop at 480.
    list->setMinimumHeight(std::min<int>(480, 60 + 44 * int(shown.size())));
    list->onTap = [this](int, const Json& w) { _open(w); };
    list->setRecords(shown);
    _results->addWidget(list);
}

// Builds the screen for the open wallet: the way back, the balance card, the actions the user may
// take and the history. open must be set, which rebuild checks before calling.
QWidget* WalletAccountsView::_detailView() {
    const Json w = *open;
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);
    // Going back empties open before the rebuild, so the list is drawn, from the wallets already
    // held and without a new request.
    col->addWidget(trail(QStringLiteral("All Wallet Accounts"), QStringLiteral("walletBack"),
                         shownName(w), [this] {
                             open.reset();
                             transactions.clear();
                             rebuild();
                         }));
    const double balance = jn(jv(w, "balance"));
    const double limit = jn(jv(w, "creditLimit"));
    auto* card = new QWidget;
    auto* row = new QHBoxLayout(card);
    auto* left = new QVBoxLayout;
    left->addWidget(label(QStringLiteral("Patient Wallet"), QStringLiteral("color:#64748B;")));
    left->addWidget(label(shownName(w), QStringLiteral("font-size:20px;font-weight:700;"),
                          QStringLiteral("walletName")));
    if (!_code(w).isEmpty())
        left->addWidget(label(_code(w), QStringLiteral("color:#64748B;")));
    // The dash is what _phone returns when there is no number.
    if (_phone(w) != QStringLiteral("—"))
        left->addWidget(label(_phone(w), QStringLiteral("color:#64748B;")));
    row->addLayout(left, 1);
    auto* mid = new QVBoxLayout;
    mid->addWidget(label(QStringLiteral("Wallet Balance"), QStringLiteral("color:#64748B;")));
    const QString colour = balance > 0   ? QStringLiteral("#16A34A")
                           : balance < 0 ? QStringLiteral("#DC2626")
                                         : QStringLiteral("#64748B");
    mid->addWidget(label(QStringLiteral("UGX ") + jfmt(balance),
                         QStringLiteral("font-size:22px;font-weight:700;color:%1;").arg(colour),
                         QStringLiteral("walletBalance")));
    if (balance < 0)
        mid->addWidget(label(QStringLiteral("Overdraft"), QStringLiteral("color:#DC2626;")));
    row->addLayout(mid);
    if (limit > 0) {
        auto* right = new QVBoxLayout;
        right->addWidget(
            label(QStringLiteral("Overdraft Limit"), QStringLiteral("color:#64748B;")));
        right->addWidget(label(QStringLiteral("UGX ") + jfmt(limit),
                               QStringLiteral("font-size:16px;font-weight:600;"),
                               QStringLiteral("walletLimit")));
        row->addSpacing(24);
        row->addLayout(right);
    }
    col->addWidget(webCard(card));

    if (canManage) {
        auto* actions = new QHBoxLayout;
        auto* dep = btn(QStringLiteral("Add Deposit"), [this] { auto t = _deposit(); },
                        {.primary = true, .icon = QStringLiteral("add")});
        dep->setObjectName(QStringLiteral("walletDeposit"));
        actions->addWidget(dep);
        // Draining needs all three: canManage, an administrator role and money in the wallet. A
        // wallet at zero or in overdraft has no such button.
        if (_isAdmin() && balance > 0) {
            auto* drain = btn(QStringLiteral("Drain Balance"), [this] { auto t = _drain(); },
                              {.color = kRed});
            drain->setObjectName(QStringLiteral("walletDrain"));
            actions->addWidget(drain);
        }
        auto* lim = btn((limit > 0 ? QStringLiteral("Update") : QStringLiteral("Set")) +
                            QStringLiteral(" Overdraft Limit"),
                        [this] { auto t = _creditLimit(); });
        lim->setObjectName(QStringLiteral("walletLimitButton"));
        actions->addWidget(lim);
        actions->addStretch();
        col->addLayout(actions);
    }

    auto* head = new QHBoxLayout;
    head->addWidget(heading(QStringLiteral("Transaction History"), QStringLiteral("history")));
    auto* refresh = new QToolButton;
    refresh->setObjectName(QStringLiteral("walletTxRefresh"));
    refresh->setIcon(kitIcon(QStringLiteral("refresh")));
    // Taken as text now, so the refresh button keeps its own copy of the id and does not depend on
    // open at the time of the click.
    const QString pid = jsonText(jv(w, "patientId"));
    connect(refresh, &QToolButton::clicked, this, [this, pid] { auto t = _loadTx(pid); });
    head->addWidget(refresh);
    head->addStretch();
    col->addLayout(head);
    if (txLoading) {
        col->addWidget(center(QStringLiteral("Loading…")));
    } else if (transactions.isEmpty()) {
        col->addWidget(center(QStringLiteral("No transactions recorded yet.")));
    } else {
        QList<CellRow> cells;
        for (const Json& t : transactions) {
            const QString type = js(t, "type");
            // Only these two types count as money out; any other type, an unknown one included, is
            // shown as money in.
            const bool out = type == QLatin1String("DEBIT") || type == QLatin1String("PAYMENT");
            auto* what = new QWidget;
            auto* wc = new QVBoxLayout(what);
            wc->setContentsMargins(0, 0, 0, 0);
            wc->setSpacing(0);
            // A transaction without a description shows its type instead.
            wc->addWidget(cell(js(t, "description").isEmpty() ? type : js(t, "description")));
            if (t.contains("reference") && !jv(t, "reference").is_null())
                wc->addWidget(
                    label(js(t, "reference"), QStringLiteral("font-size:11px;color:#64748B;")));
            // The sign comes from the type alone, which is why the amount loses its own: a DEBIT
            // of 500 and one of -500 both show a minus and 500 in red.
            cells << CellRow{
                cell(jd(jv(t, "createdAt")), {.c = kGrey}), what,
                cell((out ? kMinus : QStringLiteral("+")) + QStringLiteral("UGX ") +
                         jfmt(std::fabs(jn(jv(t, "amount")))),
                     {.align = Qt::AlignRight, .bold = true, .c = out ? kRed : kGreen})};
        }
        QWidget* table = WebKit::table({"Date", "Description", "Amount"}, cells, {2, 5, 2});
        table->setObjectName(QStringLiteral("walletHistory"));
        col->addWidget(table);
    }
    return box;
}

// Asks for a deposit, posts it, then refreshes the wallet and its history before showing the
// receipt. The refresh runs only after the dialog reports success, and self is checked after each
// wait that is followed by more use of the view.
QCoro::Task<> WalletAccountsView::_deposit() {
    QPointer<WalletAccountsView> self(this);
    if (!open)
        co_return;
    // A copy, because open can be emptied or replaced while the dialog waits.
    const Json wallet = *open;
    const QString pid = jsonText(jv(wallet, "patientId"));
    const double balance = jn(jv(wallet, "balance"));
    // Shared by the form, the send action and the code after the dialog, which still needs the
    // amount, the method and the service's reply; hence the shared_ptr.
    struct Form {
        TextController amount, reference, notes;
        QString method = QStringLiteral("CASH");
        Json reply;
    };
    auto f = std::make_shared<Form>();
    DialogBuilder build = [f, balance](std::function<void()> rebuild) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        // The warning appears only for a wallet already in overdraft, where the deposit first pays
        // that off.
        if (balance < 0)
            v->addWidget(tinted(label(QStringLiteral("Current balance: UGX ") + jfmt(balance) +
                                          QStringLiteral(" (overdraft)"),
                                      QStringLiteral("color:#991B1B;"),
                                      QStringLiteral("walletOverdraftNote")),
                                QColor(0xFE, 0xF2, 0xF2), QColor(0xFE, 0xCA, 0xCA)));
        v->addWidget(depositForm(
            f->amount, f->reference, f->notes, f->method, [f](QString m) { f->method = m; },
            rebuild));
        return w;
    };
    // The chosen method goes with the deposit, so the wallet's history says how it was paid.
    Action send = [this, f, pid]() -> QCoro::Task<> {
        const QString notes = f->notes.text();
        const Json body = {
            {"amount", typedAmount(f->amount.text())},
            {"method", f->method.toStdString()},
            {"description", notes.isEmpty() ? std::string("Wallet deposit") : notes.toStdString()},
            {"reference", f->reference.text().toStdString()}};
        // The reply is kept in the form because the new balance is read from it once the dialog
        // has closed.
        f->reply = co_await call(QStringLiteral("POST"),
                                 "/api/patients/" + pathSegment(pid) + "/wallet/deposit", body);
    };
    DialogOptions options{.enabled = [f] { return !f->amount.text().isEmpty(); }, .width = 400};
    const bool done =
        co_await dialog("Deposit — " + shownName(wallet), std::move(build),
                        QStringLiteral("Record Deposit"), std::move(send), std::move(options));
    if (!done || !self)
        co_return;
    const double amount = typedAmount(f->amount.text());
    const Json& given = jv(f->reply, "newBalance");
    // The service's figure wins. Without one it is worked out from the balance at opening: -200
    // with a deposit of 1000 gives 800.
    const double shownBalance = given.is_null() ? balance + amount : jn(given);
    // _load does not update the open copy, so the new balance is written into it here, as text
    // with two decimals such as "800.00". The card shows it when _loadTx redraws.
    if (open)
        (*open)["balance"] = QString::number(shownBalance, 'f', 2).toStdString();
    co_await _load();
    if (!self)
        co_return;
    co_await _loadTx(pid);
    if (!self)
        co_return;
    const QList<QPair<QString, QString>> lines = {
        {QStringLiteral("Patient:"), shownName(wallet)},
        {QStringLiteral("Date:"),
         jd(Json(QDateTime::currentDateTime().toString(Qt::ISODate).toStdString()),
            {.time = true})},
        {QStringLiteral("Method:"), methodLabel(f->method)}};
    const ResultBoxExtra extra{QStringLiteral("New Balance"),
                               QStringLiteral("UGX ") + jfmt(shownBalance)};
    QWidget* box =
        resultBox(QStringLiteral("Wallet deposit successful"), lines, QStringLiteral("Deposited"),
                  QStringLiteral("UGX ") + jfmt(amount), extra);
    co_await info(QStringLiteral("Deposit Recorded"), box);
}

// Edits the overdraft limit of the open wallet. All the work after the input happens inside the
// save action, so nothing follows the dialog.
QCoro::Task<> WalletAccountsView::_creditLimit() {
    QPointer<WalletAccountsView> self(this);
    if (!open)
        co_return;
    const Json wallet = *open;
    const QString pid = jsonText(jv(wallet, "patientId"));
    // A wallet with no limit starts the field at "0", the value the form describes as no
    // overdraft.
    auto limit = std::make_shared<TextController>(jv(wallet, "creditLimit").is_null()
                                                      ? QStringLiteral("0")
                                                      : jsonText(jv(wallet, "creditLimit")));
    const QString name = shownName(wallet);
    DialogBuilder build = [limit, name](std::function<void()>) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(label("Set the maximum overdraft allowed for " + name + "."));
        v->addWidget(lbl(QStringLiteral("Overdraft Limit (UGX)")));
        auto* input = tf(*limit, {.hint = QStringLiteral("0"), .number = true});
        input->setObjectName(QStringLiteral("walletLimitInput"));
        v->addWidget(input);
        v->addWidget(label(QStringLiteral("Set to 0 to remove overdraft privilege."),
                           QStringLiteral("color:#64748B;font-size:12px;")));
        return w;
    };
    auto saved = std::make_shared<double>(0);
    // Sends the limit, then updates the open copy and redraws at once, so the card and the
    // button's wording change without waiting for the list. If the request throws, none of this is
    // reached and the old limit stays.
    Action save = [this, self, limit, pid, saved]() -> QCoro::Task<> {
        *saved = typedAmount(limit->text());
        const Json body = {{"creditLimit", *saved}};
        co_await call(QStringLiteral("PATCH"),
                      "/api/patients/" + pathSegment(pid) + "/wallet/credit-limit", body);
        // self is tested first because open is a member and may be read only while the view
        // exists.
        if (self && open) {
            (*open)["creditLimit"] = *saved;
            rebuild();
        }
        // Refreshes the list behind the detail view, which _load leaves undrawn while the wallet
        // is open. The check is repeated afterwards because the view can go away during this wait
        // too.
        if (self)
            co_await _load();
        if (self)
            toast(QStringLiteral("Credit limit updated"));
    };
    DialogOptions options{.width = 360};
    co_await dialog(QStringLiteral("Set Overdraft Limit"), std::move(build), QStringLiteral("Save"),
                    std::move(save), std::move(options));
}

// Takes the whole balance out of the open wallet after a reason has been given, then returns to
// the list. The wallet's id, name and balance are read before the dialog opens, so the action does
// not depend on open later.
QCoro::Task<> WalletAccountsView::_drain() {
    QPointer<WalletAccountsView> self(this);
    if (!open)
        co_return;
    const Json wallet = *open;
    const QString pid = jsonText(jv(wallet, "patientId"));
    const double balance = jn(jv(wallet, "balance"));
    const QString name = shownName(wallet);
    auto reason = std::make_shared<TextController>();
    DialogBuilder build = [reason, name, balance](std::function<void()> rebuild) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(label("This will zero out the balance for " + name +
                           ". A transaction record will be created for audit purposes."));
        v->addWidget(tinted(label(QStringLiteral("Current balance: UGX ") + jfmt(balance) +
                                      QStringLiteral(" → will become UGX 0"),
                                  QStringLiteral("color:#991B1B;")),
                            QColor(0xFE, 0xF2, 0xF2), QColor(0xFE, 0xCA, 0xCA)));
        // Each edit of the reason calls rebuild, because whether the confirm button is enabled
        // depends on this text.
        v->addWidget(lbl(QStringLiteral("Reason *")));
        auto* input = tf(*reason, {.hint = QStringLiteral("e.g. Balance entered in error during "
                                                          "data capture"),
                                   .lines = 3,
                                   .onChanged = [rebuild](QString) { rebuild(); }});
        input->setObjectName(QStringLiteral("walletDrainReason"));
        v->addWidget(input);
        return w;
    };
    Action drain = [this, self, reason, pid, name]() -> QCoro::Task<> {
        const Json body = {{"reason", reason->text().trimmed().toStdString()}};
        const Json reply = co_await call(
            QStringLiteral("POST"), "/api/patients/" + pathSegment(pid) + "/wallet/drain", body);
        if (!self)
            co_return;
        // The amount reported is the one the service says it removed, which can differ from the
        // balance shown when the dialog opened.
        toast(QStringLiteral("Balance drained: UGX ") + jfmt(jn(jv(reply, "previousBalance"))) +
              QStringLiteral(" removed from ") + name + QStringLiteral("'s wallet."));
        // open is emptied before _load, so the reload draws the list with its loading line instead
        // of staying silent behind the detail view.
        open.reset();
        transactions.clear();
        rebuild();
        co_await _load();
        if (self)
            toast(QStringLiteral("Balance drained"));
    };
    // A reason made only of spaces does not enable the button, in line with the trimmed text that
    // is sent.
    DialogOptions options{.destructive = true,
                          .enabled = [reason] { return !reason->text().trimmed().isEmpty(); },
                          .titleColor = kRed};
    co_await dialog(QStringLiteral("Drain Wallet Balance"), std::move(build),
                    QStringLiteral("Zero Out Balance"), std::move(drain), std::move(options));
}
