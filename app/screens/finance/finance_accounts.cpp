/*
 * Builds the accounts panel, a strip of three tabs over one body, and the group accounts view
 * behind the first tab. The group view has two faces chosen by openId: unset shows the searchable
 * list, set shows a single account. A load coroutine fills accounts or detail, and the widgets are
 * then built again from those fields. Changes made through dialogs go to the service and are
 * followed by a reload, so the fields are not patched locally. A view can vanish while a request
 * is under way, so its coroutines hold a QPointer to it and test that before going on with its
 * members.
 */
#include "screens/finance/finance_accounts.h"

#include "api/desktop_api.h"
#include "kit/await.h"
#include "kit/icons.h"
#include "kit/layouts.h"
#include "kit/list_view.h"
#include "kit/roles.h"
#include "kit/web_ui.h"
#include "screens/finance/accounts_parts.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace acc_ui;

// Splits what autoRows returns into a header row and body rows: four rows give one line of headers
// and three of cells. With no rows at all the headers, widths and cells stay empty, and webTable
// is left with emptyText.
QWidget* recordsTable(const JsonList& records, const QString& emptyText) {
    const Rows table = WebKit::autoRows(records);
    QStringList headers = table.isEmpty() ? QStringList() : table.first();
    QList<QList<QWidget*>> cells;
    // Starts at 1 because row 0 has already been taken as the headers.
    for (int i = 1; i < table.size(); ++i) {
        QList<QWidget*> row;
        for (const QString& c : table[i])
            row << WebKit::cell(c);
        cells << row;
    }
    // One equal weight per header, so the widths and the headers have the same length whatever
    // fields the records carry.
    QList<int> flex;
    for (int i = 0; i < headers.size(); ++i)
        flex << 1;
    QWidget* t = webTable(emptyText, flex, headers, cells);
    t->setObjectName(QStringLiteral("recordsTable"));
    return t;
}

// ---- The panel ----

AccountsPanel::AccountsPanel(DesktopApi& api, std::optional<QString> role,
                             std::optional<QString> siteId, QWidget* parent)
    : QWidget(parent), api(api), role(std::move(role)), siteId(std::move(siteId)) {
    setObjectName(QStringLiteral("AccountsPanel"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    _bar = new QVBoxLayout;
    _body = new QVBoxLayout;
    col->addLayout(_bar);
    col->addLayout(_body, 1);
    // select clears and refills both _bar and _body, so the two layouts must exist before this
    // call.
    select(0);
}

// An absent role may not manage. The test of role comes first because *role must not be read while
// it is empty.
bool AccountsPanel::_canManage() const {
    return role && billingRoles().contains(*role);
}

// Rebuilds the tab strip and the body together. Each call constructs a new view, so a search or an
// opened account does not carry over from one tab to another, and choosing the current tab again
// starts it afresh.
void AccountsPanel::select(int index) {
    section = index;
    clearLayout(_bar);
    auto* strip = new QFrame;
    strip->setObjectName(QStringLiteral("accountsSections"));
    strip->setStyleSheet(
        QStringLiteral("QFrame#accountsSections{background:#F1F5F9;border-radius:10px;}"));
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(4, 4, 4, 4);
    // The position in this list is the section number. The chain that picks the view further down
    // relies on the same order, so a tab added or moved here needs the same change there.
    const QList<QPair<QString, QString>> choices = {
        {QStringLiteral("Group Accounts"), QStringLiteral("groups")},
        {QStringLiteral("ANC Accounts"), QStringLiteral("favorite_border")},
        {QStringLiteral("Wallet Accounts"), QStringLiteral("account_balance_wallet")}};
    for (int i = 0; i < choices.size(); ++i) {
        const bool on = i == section;
        auto* b =
            new QPushButton(kitIcon(choices[i].second, on ? Qt::white : kNavy), choices[i].first);
        b->setObjectName(QStringLiteral("webTab%1").arg(i));
        b->setCursor(Qt::PointingHandCursor);
        b->setStyleSheet(on ? QStringLiteral("QPushButton{background:#1E3A5F;color:white;border:"
                                             "none;border-radius:8px;padding:8px 14px;"
                                             "font-weight:600;}")
                            : QStringLiteral("QPushButton{background:transparent;color:#1E3A5F;"
                                             "border:none;padding:8px 14px;font-weight:600;}"));
        // i is copied into the handler, since the loop variable is gone by the time of a click.
        connect(b, &QPushButton::clicked, this, [this, i] { select(i); });
        row->addWidget(b);
    }
    row->addStretch();
    _bar->addWidget(strip);
    clearLayout(_body);
    QWidget* view = nullptr;
    // 0 is group accounts and 1 is ANC accounts; every other index falls through to the wallet
    // view, which is the one that also needs the role and the site.
    if (section == 0)
        view = new GroupAccountsView(api, _canManage());
    else if (section == 1)
        view = new AncAccountsView(api, _canManage());
    else
        view = new WalletAccountsView(api, _canManage(), role, siteId);
    _body->addWidget(view);
}

// ---- Group accounts ----

namespace {

// Zero counts as being in credit, so a settled account is green and only a real debt turns orange.
QColor balanceColour(double balance) {
    return balance >= 0 ? kGreen : kOrange;
}

TableCell badgeCell(const QString& text, const Theme::BadgeColors& colours) {
    return {.text = text, .badge = BadgeOptions{colours.background, colours.text, true}};
}

} // namespace

// Returns seven cells in the order of the column titles that _detailView gives its ListView; the
// two must be changed together. DEPOSIT is green, REFUND is blue and any other type is red.
QList<TableCell> statementCells(const Json& t) {
    const QString type = js(t, "type");
    const Theme::BadgeColors colours = type == QLatin1String("DEPOSIT")  ? Theme::green
                                       : type == QLatin1String("REFUND") ? Theme::blue
                                                                         : Theme::red;
    // The reference column prefers the invoice number, then the free reference, and shows a dash
    // when both are empty.
    QString ref = js(t, "invoiceNumber");
    if (ref.isEmpty())
        ref = js(t, "reference");
    if (ref.isEmpty())
        ref = QStringLiteral("—");
    // The sign decides the prefix and the colour, while the figure itself is printed as an
    // absolute value. An amount of 5000 gets a plus and green; -5000 prints the same figure
    // without a sign, in red. Zero is treated as positive.
    const double amount = jn(jv(t, "amount"));
    return {{.text = jd(jv(t, "createdAt"), {.time = true, .year = false}), .color = kGrey},
            badgeCell(type, colours),
            {.text = ref},
            {.text = js(t, "patientName").isEmpty() ? QStringLiteral("—") : js(t, "patientName")},
            {.text = (amount >= 0 ? QStringLiteral("+UGX ") : QStringLiteral("UGX ")) +
                     jfmt(std::fabs(amount)),
             .bold = true,
             .color = amount >= 0 ? kGreen : kRed},
            {.text = QStringLiteral("UGX ") + jfmt(jn(jv(t, "balanceAfter")))},
            {.text = js(t, "performerName")}};
}

GroupAccountsView::GroupAccountsView(DesktopApi& api, bool canManage, QWidget* parent)
    : QWidget(parent), api(api), canManage(canManage) {
    setObjectName(QStringLiteral("GroupAccounts"));
    _root = new QVBoxLayout(this);
    _root->setContentsMargins(0, 8, 0, 0);
    // Has to come before _load: a QCoro task starts running at once, and its first step fills
    // _results, which rebuild creates. In the other order _fillList would find no layout and the
    // loading line would not come from it.
    rebuild();
    // The handle is dropped when the constructor ends, but the coroutine carries on without it.
    auto t = _load();
}

// Fetches the list in two steps: a loading line first, the rows after the reply. While an account
// is open neither step touches the widgets; the new list just waits in accounts until the user
// goes back.
QCoro::Task<> GroupAccountsView::_load() {
    QPointer<GroupAccountsView> self(this);
    loading = true;
    // Only the results are refilled here, not the whole page, so the search field stays in place
    // while the request runs.
    if (!openId)
        _fillList();
    co_await loadInto(this, accounts, error,
                      call(QStringLiteral("GET"), QStringLiteral("/api/group-accounts")));
    // The tab may have been switched during the request, and with the view gone even setting
    // loading would write to freed memory.
    if (!self)
        co_return;
    loading = false;
    // openId is read again because an account may have been opened during the wait. The full
    // rebuild is needed this time, since the error line sits outside the results that _fillList
    // redraws.
    if (!openId)
        rebuild();
}

// Switches to the detail face. openId is set first because rebuild chooses the face by it, and the
// old detail is dropped so that the previous account's figures cannot appear under the new id.
void GroupAccountsView::_open(const QString& id) {
    openId = id;
    detail.reset();
    rebuild();
    auto t = _loadDetail(id);
}

// Loads one account into detail and redraws. The id is taken by value because the coroutine goes
// on after the caller's own string may be gone.
QCoro::Task<> GroupAccountsView::_loadDetail(QString id) {
    QPointer<GroupAccountsView> self(this);
    detailLoading = true;
    // On a first opening there is nothing to show, so the loading line is drawn. On a reload after
    // a change, the figures already on screen are left there until the reply arrives.
    if (!detail)
        rebuild();
    co_await loadInto(this, detail, error,
                      call(QStringLiteral("GET"), "/api/group-accounts/" + pathSegment(id)));
    if (!self)
        co_return;
    // Must be cleared before the rebuild, because _detailView draws just the loading line while it
    // is set.
    detailLoading = false;
    rebuild();
}

// Draws the whole page from the current fields: the detail face when openId is set, otherwise the
// error line, the tools and the results. It can be called at any time, as it asks the service for
// nothing.
void GroupAccountsView::rebuild() {
    clearLayout(_root);
    // The old results layout goes with the rest of the page, so the pointer is cleared at once. On
    // the detail face it stays null, which turns a later _fillList into a no-op.
    _results = nullptr;
    if (openId) {
        _root->addWidget(_detailView());
        _root->addStretch();
        return;
    }
    addErrorLine(_root, error);
    // Stays null for a user who may not manage accounts, and is handed to listTools in that state.
    QPushButton* add = nullptr;
    if (canManage) {
        add = btn(QStringLiteral("New Account"), [this] { auto t = _create(); },
                  {.primary = true, .icon = QStringLiteral("add")});
        add->setObjectName(QStringLiteral("gaNew"));
    }
    // Typing calls _fillList and so redraws only what lies below the tools; a full rebuild would
    // replace the field being typed in. The last callback fetches the list again through _load.
    _root->addLayout(listTools(
        search, QStringLiteral("Search accounts…"), QStringLiteral("gaSearch"),
        [this] { _fillList(); }, {add}, [this] { auto t = _load(); }));
    auto* results = new QVBoxLayout;
    _root->addLayout(results);
    _results = results;
    _root->addStretch();
    _fillList();
}

// Redraws the part below the tools: the arrears box, then a loading line, an explanation or the
// table. The search narrows the table only; the arrears box covers all loaded accounts, so a debt
// stays visible whatever is typed.
void GroupAccountsView::_fillList() {
    if (!_results)
        return;
    clearLayout(_results);
    JsonList owing;
    for (const Json& a : accounts)
        if (jn(jv(a, "balance")) < 0)
            owing << a;
    // Hidden during a load, when accounts may still hold the previous reply.
    if (!loading && !owing.isEmpty()) {
        auto* box = new QWidget;
        auto* col = new QVBoxLayout(box);
        col->setContentsMargins(0, 0, 0, 0);
        // Gives "1 account in arrears" but "3 accounts in arrears".
        col->addWidget(label(QString::number(owing.size()) + QStringLiteral(" account") +
                                 (owing.size() == 1 ? QString() : QStringLiteral("s")) +
                                 QStringLiteral(" in arrears"),
                             QStringLiteral("font-weight:600;color:#9A3412;"),
                             QStringLiteral("arrearsHeading")));
        for (int i = 0; i < owing.size(); ++i) {
            const Json a = owing[i];
            auto* line = new QPushButton;
            line->setObjectName(QStringLiteral("arrears%1").arg(i));
            line->setFlat(true);
            line->setCursor(Qt::PointingHandCursor);
            auto* row = new QHBoxLayout(line);
            row->setContentsMargins(4, 2, 4, 2);
            row->addWidget(label(js(a, "name")));
            row->addStretch();
            row->addWidget(
                label(QStringLiteral("Owes UGX ") + jfmt(std::fabs(jn(jv(a, "balance")))),
                      QStringLiteral("color:#C2410C;font-weight:600;")));
            line->setMinimumHeight(28);
            // The handler keeps its own copy of the id, because the record a ends with this pass
            // of the loop.
            const QString id = jsonText(jv(a, "id"));
            connect(line, &QPushButton::clicked, this, [this, id] { _open(id); });
            col->addWidget(line);
        }
        _results->addWidget(tinted(box, QColor(0xFF, 0xF7, 0xED), QColor(0xFE, 0xD7, 0xAA),
                                   QStringLiteral("arrearsBox")));
    }
    if (loading) {
        _results->addWidget(center(QStringLiteral("Loading…")));
        return;
    }
    // Both sides are lowercased, so case does not matter. An account passes when its name or its
    // owner's name contains the text, and an empty search lets every account through.
    const QString needle = search.text().toLower();
    JsonList shown;
    for (const Json& a : accounts)
        if (needle.isEmpty() || js(a, "name").toLower().contains(needle) ||
            js(a, "ownerName").toLower().contains(needle))
            shown << a;
    if (shown.isEmpty()) {
        // Tells an empty list apart from a search without matches, so that nobody is invited to
        // create a first account merely because of a mistyped name.
        _results->addWidget(center(search.text().isEmpty()
                                       ? QStringLiteral("No group accounts yet. Create one to get "
                                                        "started.")
                                       : QStringLiteral("No accounts match your search.")));
        return;
    }
    // Cells are added in the order of shown, one row per account; the tap handler below depends on
    // that to turn a row number into an account.
    QList<CellRow> cells;
    for (const Json& a : shown) {
        const double balance = jn(jv(a, "balance"));
        cells << CellRow{
            cell(js(a, "name"), {.bold = true}),
            cell(js(a, "type")),
            cell(js(a, "ownerName")),
            cell(QStringLiteral("UGX ") + jfmt(balance),
                 {.align = Qt::AlignRight, .bold = true, .c = balanceColour(balance)}),
            cell(QStringLiteral("UGX ") + jfmt(jn(jv(a, "creditLimit"))),
                 {.align = Qt::AlignRight}),
            cell(QString::number(qint64(jn(jv(a, "memberCount")))), {.align = Qt::AlignCenter}),
            statusBadge(jv(a, "status"))};
    }
    // The tap index counts filtered rows, so it is looked up in a copy of shown and not in
    // accounts. If the search leaves only the accounts at positions 4 and 7, tapping row 1 opens
    // the one at 7.
    QWidget* t =
        table({"Account Name", "Type", "Owner", "Balance", "Credit Limit", "Members", "Status"},
              cells, {3, 2, 2, 2, 2, 1, 2},
              {.onTap = [this, shown](int i) { _open(jsonText(jv(shown[i], "id"))); }});
    t->setObjectName(QStringLiteral("gaTable"));
    _results->addWidget(t);
}

// Builds the page of one account from the loaded detail: tiles, owner, overdraft notice, actions,
// members and statement. It returns a widget without a parent, which rebuild then places in the
// root layout.
QWidget* GroupAccountsView::_detailView() {
    auto* w = new QWidget;
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);
    // Also guards the dereference below, as detail is empty between _open and the reply.
    if (detailLoading || !detail) {
        col->addWidget(center(QStringLiteral("Loading account…")));
        return w;
    }
    const Json a = *detail;
    // Going back needs no request: with openId cleared, rebuild shows the list face from the
    // accounts already in memory. Dropping detail as well keeps the two fields in step.
    col->addWidget(
        trail(QStringLiteral("All Accounts"), QStringLiteral("gaBack"), js(a, "name"), [this] {
            openId.reset();
            detail.reset();
            rebuild();
        }));
    const double balance = jn(jv(a, "balance"));
    const double limit = jn(jv(a, "creditLimit"));
    // What can still be charged is the balance plus the credit limit. A balance of -30000 with a
    // limit of 50000 leaves 20000; with a limit of 0 it is -30000. The tile turns red from zero
    // downwards.
    const double available = balance + limit;
    auto* tiles = new QHBoxLayout;
    tiles->addWidget(stat(QStringLiteral("Balance"), QStringLiteral("UGX ") + jfmt(balance),
                          balanceColour(balance)));
    tiles->addWidget(
        stat(QStringLiteral("Credit Limit"), QStringLiteral("UGX ") + jfmt(limit), kBlue));
    tiles->addWidget(stat(QStringLiteral("Available"), QStringLiteral("UGX ") + jfmt(available),
                          available > 0 ? Theme::ink : kRed));
    auto* statusTile = new QFrame;
    statusTile->setObjectName(QStringLiteral("statusTile"));
    statusTile->setStyleSheet(QStringLiteral(
        "QFrame#statusTile{background:white;border-radius:10px;border:1px solid #D3DEEF;}"));
    auto* sc = new QVBoxLayout(statusTile);
    sc->addWidget(label(QStringLiteral("Status"), QStringLiteral("font-size:12px;color:#64748B;")));
    auto* badge = statusBadge(jv(a, "status"));
    badge->setObjectName(QStringLiteral("gaStatus"));
    sc->addWidget(badge, 0, Qt::AlignLeft);
    sc->addWidget(label(js(a, "type"), QStringLiteral("font-size:12px;color:#64748B;")));
    tiles->addWidget(statusTile, 1);
    col->addLayout(tiles);

    // The line is shown as rich text for its bold captions, so each value is escaped; otherwise a
    // name containing < would be read as markup. Phone and email are added only when present.
    QString owner = QStringLiteral("<b>Owner:</b> ") + js(a, "ownerName").toHtmlEscaped();
    if (!js(a, "ownerPhone").isEmpty())
        owner +=
            QStringLiteral("&nbsp;&nbsp; <b>Phone:</b> ") + js(a, "ownerPhone").toHtmlEscaped();
    if (!js(a, "ownerEmail").isEmpty())
        owner +=
            QStringLiteral("&nbsp;&nbsp; <b>Email:</b> ") + js(a, "ownerEmail").toHtmlEscaped();
    auto* ownerLine = new QLabel(owner);
    ownerLine->setTextFormat(Qt::RichText);
    ownerLine->setObjectName(QStringLiteral("gaOwner"));
    col->addWidget(ownerLine);

    // Shown only below zero, so a balance of exactly 0 brings no notice. At -30000 with a limit of
    // 50000 the text names a debt of 30000 and a headroom of 20000.
    if (balance < 0) {
        auto* warn = new QWidget;
        auto* wc = new QVBoxLayout(warn);
        wc->setContentsMargins(0, 0, 0, 0);
        auto* head = new QHBoxLayout;
        auto* sign = new QLabel;
        sign->setPixmap(kitPixmap(QStringLiteral("error"), 18, kRed));
        head->addWidget(sign);
        head->addWidget(label(QStringLiteral("Account is overdrawn"),
                              QStringLiteral("font-weight:600;color:#991B1B;")),
                        1);
        wc->addLayout(head);
        wc->addWidget(label(QStringLiteral("This account owes UGX ") + jfmt(std::fabs(balance)) +
                                QStringLiteral(" to the hospital. New charges are only possible "
                                               "up to the remaining credit headroom of UGX ") +
                                jfmt(available) +
                                QStringLiteral(". Request a deposit to clear the debt."),
                            QStringLiteral("color:#991B1B;"), QStringLiteral("gaOverdrawn")));
        col->addWidget(tinted(warn, QColor(0xFE, 0xF2, 0xF2), QColor(0xFE, 0xCA, 0xCA)));
    }

    if (canManage) {
        auto* actions = new QHBoxLayout;
        auto* dep = btn(QStringLiteral("Deposit"), [this] { auto t = _deposit(); },
                        {.primary = true, .icon = QStringLiteral("account_balance_wallet")});
        dep->setObjectName(QStringLiteral("gaDeposit"));
        auto* add = btn(QStringLiteral("Add Member"), [this] { auto t = _addMember(); },
                        {.icon = QStringLiteral("person_add")});
        add->setObjectName(QStringLiteral("gaAddMember"));
        // Only the exact status SUSPENDED offers Reinstate; any other status offers Suspend.
        // _toggleSuspend makes the same comparison, so the button and the action agree.
        const bool suspended = js(a, "status") == QLatin1String("SUSPENDED");
        auto* toggle = btn(suspended ? QStringLiteral("Reinstate") : QStringLiteral("Suspend"),
                           [this] { auto t = _toggleSuspend(); },
                           {.primary = suspended, .danger = !suspended});
        toggle->setObjectName(QStringLiteral("gaToggle"));
        actions->addWidget(dep);
        actions->addWidget(add);
        actions->addWidget(toggle);
        actions->addStretch();
        col->addLayout(actions);
    }

    const JsonList members = jl(jv(a, "members"));
    col->addWidget(
        heading(QStringLiteral("Members (%1)").arg(members.size()), QStringLiteral("groups")));
    if (members.isEmpty()) {
        col->addWidget(center(QStringLiteral("No members yet. Add patients to this account.")));
    } else {
        QList<CellRow> cells;
        for (const Json& m : members) {
            const Json p = jm(jv(m, "patient"));
            // When the patient is not included as an object, the name column falls back to the
            // member's patientId so that the row can still be identified.
            const bool hasPatient = jv(m, "patient").is_object();
            const QString name = hasPatient ? pname(p) : jsonText(jv(m, "patientId"));
            CellRow row{cell(name, {.bold = true}),
                        cell(js(p, "patientNumber").isEmpty() ? QStringLiteral("—")
                                                              : js(p, "patientNumber")),
                        cell(js(p, "phone").isEmpty() ? QStringLiteral("—") : js(p, "phone"))};
            // This fourth cell exists only for those who may manage. The header and the width
            // further down are added under the same condition, which keeps the three lists equally
            // long.
            if (canManage) {
                auto* remove = new QToolButton;
                remove->setObjectName(QStringLiteral("gaRemove_") + jsonText(jv(m, "patientId")));
                remove->setIcon(kitIcon(QStringLiteral("delete"), kRed));
                remove->setAutoRaise(true);
                // Copied into the handler, since m belongs to the loop and the click comes later.
                const QString pid = jsonText(jv(m, "patientId"));
                connect(remove, &QToolButton::clicked, this,
                        [this, pid] { auto t = _removeMember(pid); });
                row << remove;
            }
            cells << row;
        }
        QStringList headers = {"Patient", "Patient #", "Phone"};
        QList<int> flex = {3, 2, 2};
        if (canManage) {
            headers << QStringLiteral("Actions");
            flex << 1;
        }
        QWidget* t = table(headers, cells, flex);
        t->setObjectName(QStringLiteral("gaMembers"));
        col->addWidget(t);
    }

    const JsonList entries = jl(jv(a, "transactions"));
    col->addWidget(heading(QStringLiteral("Statement (%1 entries)").arg(entries.size()),
                           QStringLiteral("credit_card")));
    if (entries.isEmpty()) {
        col->addWidget(center(QStringLiteral("No transactions yet.")));
    } else {
        // A statement may run to thousands of entries: its rows are painted, not made.
        auto* t = new ListView(
            {{"Date", "Type", "Reference", "Patient", "Amount", "Balance After", "By"},
             {2, 2, 2, 2, 2, 2, 2}},
            [](const Json& e) { return statementCells(e); },
            QStringLiteral("No transactions yet."));
        t->setRecords(entries);
        // Grows by 44 per entry on a base of 60 and stops at 520: three entries ask for 192, ten
        // for 500, and eleven would be 544 and so get 520. The explicit int is there because
        // size() returns a wider type.
        t->setMinimumHeight(std::min<int>(520, 60 + 44 * int(entries.size())));
        t->setObjectName(QStringLiteral("gaStatement"));
        col->addWidget(t);
    }
    return w;
}

// Asks for the details of a new account, posts them, and reloads the list once the dialog has
// succeeded. The typed values live in a shared Form, which the builder, the button test and the
// save action all hold.
QCoro::Task<> GroupAccountsView::_create() {
    QPointer<GroupAccountsView> self(this);
    struct Form {
        TextController name, limit{QStringLiteral("0")}, owner, phone, email, notes;
        QString type = QStringLiteral("FAMILY");
    };
    auto f = std::make_shared<Form>();
    // May run again whenever rebuild is called, making new inputs each time. Text kept in the
    // widgets would be lost then, which is why the fields are bound to the Form.
    DialogBuilder build = [f](std::function<void()> rebuild) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        auto field = [&](const QString& caption, TextController& c, const QString& name,
                         TfOptions o) {
            v->addWidget(lbl(caption));
            auto* input = tf(c, std::move(o));
            input->setObjectName(name);
            v->addWidget(input);
        };
        // Used by the two required fields only. The Create button depends on them, so the dialog
        // has to look again as they change; the optional fields do not affect it.
        auto onChange = [rebuild](QString) { rebuild(); };
        field(QStringLiteral("Account Name *"), f->name, QStringLiteral("gaName"),
              {.hint = QStringLiteral("e.g. Okello Family, or Lakeside Bank Staff"),
               .onChanged = onChange});
        v->addWidget(lbl(QStringLiteral("Account Type *")));
        auto* type =
            dd(f->type,
               {{"FAMILY", "Family"}, {"CORPORATE", "Corporate / Employer"}, {"OTHER", "Other"}},
               [f](QString t) {
                   // An empty choice is ignored, so the type keeps its last value, FAMILY at the
                   // start, and is never posted blank.
                   if (!t.isEmpty())
                       f->type = t;
               });
        type->setObjectName(QStringLiteral("gaType"));
        v->addWidget(type);
        field(QStringLiteral("Credit Limit (UGX)"), f->limit, QStringLiteral("gaLimit"),
              {.hint = QStringLiteral("0"), .number = true});
        field(QStringLiteral("Account Owner / Contact Name *"), f->owner,
              QStringLiteral("gaOwnerName"),
              {.hint = QStringLiteral("Full name"), .onChanged = onChange});
        field(QStringLiteral("Owner Phone"), f->phone, QStringLiteral("gaPhone"),
              {.hint = QStringLiteral("+256…")});
        field(QStringLiteral("Owner Email"), f->email, QStringLiteral("gaEmail"),
              {.hint = QStringLiteral("Optional")});
        field(QStringLiteral("Notes"), f->notes, QStringLiteral("gaNotes"),
              {.hint = QStringLiteral("Optional notes"), .lines = 2});
        return w;
    };
    Action save = [this, f]() -> QCoro::Task<> {
        // The credit limit is sent as the text that was typed, not as a JSON number.
        const Json body = {{"name", f->name.text().toStdString()},
                           {"type", f->type.toStdString()},
                           {"ownerName", f->owner.text().toStdString()},
                           {"ownerPhone", f->phone.text().toStdString()},
                           {"ownerEmail", f->email.text().toStdString()},
                           {"creditLimit", f->limit.text().toStdString()},
                           {"notes", f->notes.text().toStdString()}};
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/group-accounts"), body);
    };
    // Trimming makes a name or owner of nothing but spaces count as missing, which keeps the
    // button off.
    DialogOptions options{.enabled = [f] {
        return !f->name.text().trimmed().isEmpty() && !f->owner.text().trimmed().isEmpty();
    }};
    const bool done =
        co_await dialog(QStringLiteral("New Group Account"), std::move(build),
                        QStringLiteral("Create Account"), std::move(save), std::move(options));
    if (!done || !self)
        co_return;
    co_await _load();
    // Tested once more because _load was another wait in which the view could go away.
    if (self)
        toast(QStringLiteral("Account created"));
}

// Lets the user pick a patient, adds that patient to the open account and reads the account again
// so that the member table shows the result.
QCoro::Task<> GroupAccountsView::_addMember() {
    QPointer<GroupAccountsView> self(this);
    if (!openId)
        co_return;
    // Copied before the picker opens. The request and the reload both use this copy, so the member
    // goes to the account that was open at the start even if openId changes in the meantime.
    const QString id = *openId;
    const std::optional<Json> picked = co_await pickPatient();
    // Nothing is sent when the picker returns no patient.
    if (!picked || !self)
        co_return;
    // The id is passed on as the JSON value found in the record, so a number stays a number and a
    // string stays a string.
    const Json body = {{"patientId", jv(*picked, "id")}};
    Action add = [this, self, id, body]() -> QCoro::Task<> {
        co_await call(QStringLiteral("POST"), "/api/group-accounts/" + pathSegment(id) + "/members",
                      body);
        if (self)
            co_await _loadDetail(id);
    };
    co_await run(std::move(add), QStringLiteral("Member added"));
}

// Asks before removing, then deletes the membership and reloads the account. The patient id comes
// by value because the row that supplied it may be redrawn while the dialog is open.
QCoro::Task<> GroupAccountsView::_removeMember(QString patientId) {
    QPointer<GroupAccountsView> self(this);
    if (!openId)
        co_return;
    const QString id = *openId;
    // The title already holds the whole question, so the body is an empty widget.
    DialogBuilder none = [](std::function<void()>) -> QWidget* { return new QWidget; };
    Action remove = [this, self, id, patientId]() -> QCoro::Task<> {
        co_await call(QStringLiteral("DELETE"), "/api/group-accounts/" + pathSegment(id) +
                                                    "/members/" + pathSegment(patientId));
        if (self)
            co_await _loadDetail(id);
        if (self)
            toast(QStringLiteral("Member removed"));
    };
    DialogOptions options{.destructive = true};
    co_await dialog(QStringLiteral("Remove this patient from the account?"), std::move(none),
                    QStringLiteral("Remove"), std::move(remove), std::move(options));
}

// Suspends or reinstates the open account. The direction is settled from the loaded status before
// the dialog opens, and the wording, the request and the button style all follow from that one
// flag, so they cannot disagree.
QCoro::Task<> GroupAccountsView::_toggleSuspend() {
    QPointer<GroupAccountsView> self(this);
    if (!openId || !detail)
        co_return;
    const QString id = *openId;
    const bool suspended = js(*detail, "status") == QLatin1String("SUSPENDED");
    const QString sentence =
        suspended ? QStringLiteral("This will re-activate the account and allow new charges.")
                  : QStringLiteral("This will prevent new charges to this account.");
    DialogBuilder build = [sentence](std::function<void()>) -> QWidget* {
        return label(sentence, {}, QStringLiteral("gaToggleText"));
    };
    // Names the status wanted instead of asking for a flip, so sending it twice would ask for the
    // same state again.
    const Json body = {{"status", suspended ? "ACTIVE" : "SUSPENDED"}};
    const QString okText =
        suspended ? QStringLiteral("Account reinstated") : QStringLiteral("Account suspended");
    // The status appears both on the detail page and in the list, so both are reloaded, and the
    // view is tested again after each wait. With the account still open, _load only refreshes
    // accounts and leaves the page alone.
    Action change = [this, self, id, body, okText]() -> QCoro::Task<> {
        co_await call(QStringLiteral("PATCH"), "/api/group-accounts/" + pathSegment(id), body);
        if (self)
            co_await _loadDetail(id);
        if (self)
            co_await _load();
        if (self)
            toast(okText);
    };
    // Only suspending is marked as destructive; reinstating gets the ordinary style.
    DialogOptions options{.destructive = !suspended, .width = 380};
    const QString title =
        suspended ? QStringLiteral("Reinstate Account?") : QStringLiteral("Suspend Account?");
    const QString okLabel = suspended ? QStringLiteral("Reinstate") : QStringLiteral("Suspend");
    co_await dialog(title, std::move(build), okLabel, std::move(change), std::move(options));
}

// Takes a deposit for the open account in three stages: the dialog with a live breakdown, a reload
// of detail and list, then a receipt. It works from copies of the id and the account, because the
// reloads replace detail before the receipt is made.
QCoro::Task<> GroupAccountsView::_deposit() {
    QPointer<GroupAccountsView> self(this);
    if (!openId || !detail)
        co_return;
    const QString id = *openId;
    const Json account = *detail;
    const double balance = jn(jv(account, "balance"));
    struct Form {
        TextController amount, reference, notes;
        QString method = QStringLiteral("CASH");
        // Holds the service's answer beyond the end of the send action, as the receipt needs its
        // number and new balance after the dialog has closed.
        Json reply;
    };
    auto f = std::make_shared<Form>();
    DialogBuilder build = [f, balance](std::function<void()> rebuild) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(depositForm(
            f->amount, f->reference, f->notes, f->method, [f](QString m) { f->method = m; },
            rebuild));
        // Worked out afresh on each run of the builder. depositForm is given rebuild, through
        // which the breakdown can follow the amount.
        const double d = typedAmount(f->amount.text());
        // The breakdown explains how a deposit is split between debt and credit, so it needs both
        // a debt and a positive amount.
        if (balance < 0 && d > 0) {
            // With a balance of -30000, a deposit of 50000 gives a debt of 30000, a new balance of
            // 20000, 30000 cleared and 20000 left as credit. A deposit of 10000 gives a new
            // balance of -20000, 10000 cleared and no credit line.
            const double debt = std::fabs(balance);
            const double after = balance + d;
            auto* box = new QWidget;
            auto* g = new QVBoxLayout(box);
            g->setContentsMargins(0, 0, 0, 0);
            g->addWidget(label(QStringLiteral("Deposit breakdown (account is overdrawn)"),
                               QStringLiteral("font-weight:600;")));
            auto line = [&](const QString& caption, const QString& value, const QString& style,
                            const QString& name) {
                auto* row = new QHBoxLayout;
                row->addWidget(label(caption, QStringLiteral("color:#475569;")));
                row->addStretch();
                row->addWidget(label(value, style, name));
                g->addLayout(row);
            };
            line(QStringLiteral("Current balance (owed):"),
                 kMinus + QStringLiteral("UGX ") + jfmt(debt), QStringLiteral("color:#DC2626;"),
                 QStringLiteral("bdOwed"));
            line(QStringLiteral("This deposit:"), QStringLiteral("+UGX ") + jfmt(d),
                 QStringLiteral("color:#16A34A;"), QStringLiteral("bdDeposit"));
            auto* rule = new QFrame;
            rule->setFrameShape(QFrame::HLine);
            g->addWidget(rule);
            // The smaller of the two, because a deposit cannot clear more than is owed.
            line(QStringLiteral("Debt cleared:"), QStringLiteral("UGX ") + jfmt(std::min(d, debt)),
                 {}, QStringLiteral("bdCleared"));
            // The minus sign is put in front of the currency by hand, so the figure itself is
            // printed without one. A new balance of exactly 0 is green and has no sign.
            line(QStringLiteral("New balance:"),
                 (after < 0 ? kMinus : QString()) + QStringLiteral("UGX ") + jfmt(std::fabs(after)),
                 QStringLiteral("font-weight:700;color:%1;")
                     .arg(after >= 0 ? QStringLiteral("#16A34A") : QStringLiteral("#DC2626")),
                 QStringLiteral("bdNew"));
            // A deposit equal to the debt leaves nothing over, so the line appears only above it.
            if (d - debt > 0)
                g->addWidget(label(QStringLiteral("UGX ") + jfmt(d - debt) +
                                       QStringLiteral(" will remain as available credit."),
                                   QStringLiteral("color:#16A34A;"), QStringLiteral("bdCredit")));
            v->addWidget(tinted(box, QColor(0xFF, 0xFB, 0xEB), QColor(0xFD, 0xE6, 0x8A),
                                QStringLiteral("depositBreakdown")));
        }
        return w;
    };
    Action send = [this, f, id]() -> QCoro::Task<> {
        const Json body = {{"amount", f->amount.text().toStdString()},
                           {"method", f->method.toStdString()},
                           {"reference", f->reference.text().toStdString()},
                           {"notes", f->notes.text().toStdString()}};
        // The breakdown was only a preview; the answer kept here supplies the final balance.
        f->reply = co_await call(QStringLiteral("POST"),
                                 "/api/group-accounts/" + pathSegment(id) + "/deposit", body);
    };
    DialogOptions options{.enabled = [f] { return !f->amount.text().isEmpty(); }, .width = 400};
    const bool done =
        co_await dialog("Deposit to " + js(account, "name"), std::move(build),
                        QStringLiteral("Deposit"), std::move(send), std::move(options));
    if (!done || !self)
        co_return;
    // Both reloads finish before the receipt opens, so the page behind it already shows the
    // deposit. Each one is a wait, hence the test of the view after each.
    co_await _loadDetail(id);
    if (!self)
        co_return;
    co_await _load();
    if (!self)
        co_return;
    // The receipt number comes from the reply, while the date is this computer's clock at the time
    // the receipt is built.
    QList<QPair<QString, QString>> lines = {
        {QStringLiteral("Account:"), js(account, "name")},
        {QStringLiteral("Receipt #:"), receiptNumber(f->reply)},
        {QStringLiteral("Date:"),
         jd(Json(QDateTime::currentDateTime().toString(Qt::ISODate).toStdString()),
            {.time = true})},
        {QStringLiteral("Method:"), methodLabel(f->method)}};
    if (!f->reference.text().isEmpty())
        lines.append({QStringLiteral("Reference:"), f->reference.text()});
    // Uses the balance the service reports and not the balance read before the dialog plus the
    // deposit, which would miss any charge made to the account in between.
    const ResultBoxExtra extra{QStringLiteral("New Balance"),
                               QStringLiteral("UGX ") + jfmt(jn(jv(f->reply, "newBalance")))};
    QWidget* box =
        resultBox(QStringLiteral("Deposit recorded"), lines, QStringLiteral("Amount Deposited"),
                  QStringLiteral("UGX ") + jfmt(typedAmount(f->amount.text())), extra);
    co_await info(QStringLiteral("Deposit Successful"), box);
}
