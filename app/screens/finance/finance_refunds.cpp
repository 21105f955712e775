// The refunds tab (requests, the request dialog, the ledger) and the sales report of the
// finance screen.
#include "api/desktop_api.h"
#include "kit/amounts.h"
#include "kit/await.h"
#include "kit/icons.h"
#include "kit/list_view.h"
#include "kit/web_ui.h"
#include "kit/words.h"
#include "screens/finance/finance_parts.h"
#include "screens/finance/finance_screen.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace fin_ui;

namespace {

const QColor kRed(0xDC, 0x26, 0x26), kGreen(0x16, 0xA3, 0x4A), kGrey(0x64, 0x74, 0x8B),
    kSky(0x02, 0x84, 0xC7);

// The reference a request is shown and searched by: the first 8 characters of invoiceId in
// capitals, so "a1b2c3d4-e5f6" gives "A1B2C3D4". Without an id it falls back to invoiceRef, which
// may be empty too; the table then shows a dash.
QString refOf(const Json& r) {
    const QString inv = js(r, "invoiceId");
    if (!inv.isEmpty())
        return inv.left(8).toUpper();
    return js(r, "invoiceRef");
}

} // namespace

// ---- Refund requests ----

QCoro::Task<> FinanceScreen::_loadRequests() {
    // The wait below can outlast the screen. The QPointer goes null when the screen is destroyed,
    // so it is tested before a member is touched again.
    QPointer<FinanceScreen> self(this);
    // Set and drawn before the wait, so the Refresh button loses its handler and the table gives
    // way to the loading line.
    _reqLoading = true;
    rebuild();
    co_await loadInto(this, _requests, _error,
                      _call(QStringLiteral("GET"), QStringLiteral("/api/finance/refunds")));
    if (!self)
        co_return;
    // Cleared before the redraw; in the other order the page would keep its loading line.
    _reqLoading = false;
    rebuild();
}

// Narrows the loaded requests by status, day range and search text, in that order, without asking
// the service again. An empty field filters nothing out, and the load order is kept.
JsonList FinanceScreen::reqFiltered() const {
    JsonList out;
    const QString from = _reqFrom.text().trimmed(), to = _reqTo.text().trimmed();
    const QString q = _reqSearch.text().toLower();
    for (const Json& r : _requests) {
        if (_reqStatus != QStringLiteral("ALL") && js(r, "status") != _reqStatus)
            continue;
        // Keeps the part before the T, so times don't count and both ends of the range are
        // included. ISO days sort as text the way they sort by date. A request with no createdAt
        // gives an empty day, which falls before a From but passes a range that has just a To.
        const QString day = js(r, "createdAt").section(QLatin1Char('T'), 0, 0);
        if ((!from.isEmpty() && day < from) || (!to.isEmpty() && day > to))
            continue;
        // The three fields are joined by spaces and lowered as one text, so a search can also run
        // from one field into the next.
        if (!q.isEmpty() && !(refOf(r) + QLatin1Char(' ') + js(r, "reason") + QLatin1Char(' ') +
                              js(r, "requestedByName"))
                                 .toLower()
                                 .contains(q))
            continue;
        out.append(r);
    }
    return out;
}

// Asks first and goes on to _reqAct only on a yes. The question says it all, so the builder for
// the dialog's content returns an empty widget.
QCoro::Task<> FinanceScreen::_rejectRequest(QString id) {
    QPointer<FinanceScreen> self(this);
    DialogBuilder none = [](std::function<void()>) -> QWidget* { return new QWidget; };
    DialogOptions options;
    options.destructive = true;
    options.width = 520;
    const bool ok = co_await confirmed(*this, QStringLiteral("Reject this refund request?"), none,
                                       QStringLiteral("Reject"), options);
    if (self && ok)
        co_await _reqAct(id, QStringLiteral("reject"));
}

// Runs one step of a request's life: a PATCH to the path ending in the id and the action, then a
// reload so the row shows its new status and buttons. Approve and reject go without a body;
// _disburse uses pay and sends the method. An action other than approve or reject gets the
// disbursed message, so a new one needs its own branch.
QCoro::Task<> FinanceScreen::_reqAct(QString id, QString action, std::optional<Json> body) {
    const QString done = action == QStringLiteral("approve")  ? QStringLiteral("Approved")
                         : action == QStringLiteral("reject") ? QStringLiteral("Rejected")
                                                              : QStringLiteral("Refund disbursed");
    QPointer<FinanceScreen> self(this);
    // A coroutine lambda keeps its captures in the closure and not in the coroutine's frame, so
    // the closure has to outlive the whole run. The id, action and body are captured by value for
    // the same reason.
    Action step = [this, self, id, action, body]() -> QCoro::Task<> {
        co_await _call(QStringLiteral("PATCH"),
                       QStringLiteral("/api/finance/refunds/") + pathSegment(id) +
                           QLatin1Char('/') + action,
                       body);
        // Reached when the call returns; an exception from _call leaves the step before this
        // point, and the list isn't reloaded.
        if (self) {
            co_await _loadRequests();
        }
    };
    co_await _run(std::move(step), done);
}

// Asks how the money is handed back, then sends the pay step. Choosing Mobile Money sends the
// method MOMO_MANUAL; leaving the box alone sends CASH.
QCoro::Task<> FinanceScreen::_disburse(QString id) {
    QPointer<FinanceScreen> self(this);
    // Shared, since the choice must survive the body being built again and is read after the
    // dialog has closed.
    auto method = std::make_shared<QString>(QStringLiteral("CASH"));
    DialogBuilder body = [method](std::function<void()> again) -> QWidget* {
        auto* box = dd(*method,
                       {{"CASH", "Cash"}, {"MOMO_MANUAL", "Mobile Money"}, {"CARD_MANUAL", "Card"}},
                       [method, again](QString v) {
                           // An empty value keeps the previous method, so the request doesn't go
                           // out without one.
                           if (!v.isEmpty())
                               *method = v;
                           again();
                       });
        box->setObjectName(QStringLiteral("disburseMethod"));
        return vbox({text(QStringLiteral(
                         "Confirm the payment method used to hand the money back to the patient.")),
                     labelled(QStringLiteral("Payment Method"), box)});
    };
    DialogOptions options;
    options.width = 520;
    const bool ok = co_await confirmed(*this, QStringLiteral("Disburse Refund"), body,
                                       QStringLiteral("Confirm Disbursement"), options);
    if (!self || !ok)
        co_return;
    Json b = Json::object();
    b["method"] = method->toStdString();
    co_await _reqAct(id, QStringLiteral("pay"), b);
}

// Builds the typed fields for the view _refundView names: 1 is the ledger, anything else the
// requests. The buttons and rows below them are drawn by _fillRefunds. Because the fields are made
// here, switching views takes a rebuild() and not just a refill().
QWidget* FinanceScreen::_refundsTab() {
    if (_refundView == 1) {
        // The ledger's dates have no onChanged: they are part of the query _loadLedger sends, so a
        // new range takes effect at the next load. The search works on the loaded rows and refills
        // at once.
        QWidget* from = _tf(_ledFrom, {.date = true, .width = 140});
        from->setObjectName(QStringLiteral("ledFrom"));
        QWidget* to = _tf(_ledTo, {.date = true, .width = 140});
        to->setObjectName(QStringLiteral("ledTo"));
        QWidget* search =
            _tf(_ledSearch, {.hint = QStringLiteral("Invoice ref / patient / method…"),
                             .onChanged = [this](QString) { refill(); },
                             .width = 260});
        search->setObjectName(QStringLiteral("ledSearch"));
        return tabFrame(
            hrow({labelled(QStringLiteral("From"), from), labelled(QStringLiteral("To"), to),
                  labelled(QStringLiteral("Search"), search)}),
            _results);
    }
    // Unlike the ledger's, these two dates filter rows that are already loaded, so an edit refills
    // the results without a call.
    QWidget* from =
        _tf(_reqFrom, {.date = true, .onChanged = [this](QString) { refill(); }, .width = 140});
    from->setObjectName(QStringLiteral("reqFrom"));
    QWidget* to =
        _tf(_reqTo, {.date = true, .onChanged = [this](QString) { refill(); }, .width = 140});
    to->setObjectName(QStringLiteral("reqTo"));
    QWidget* search = _tf(_reqSearch, {.hint = QStringLiteral("Search…"),
                                       .onChanged = [this](QString) { refill(); },
                                       .width = 280});
    search->setObjectName(QStringLiteral("reqSearch"));
    return tabFrame(
        hrow({labelled(QStringLiteral("From"), from), labelled(QStringLiteral("To"), to),
              labelled(QStringLiteral("Search invoice / reason / requester"), search)}),
        _results);
}

// Fills the results in one pass from the loaded state: the view switch first, then either the
// ledger, which returns early, or the requests. Both views test loading before empty, so a list
// still on its way isn't reported as having no records.
void FinanceScreen::_fillRefunds(QVBoxLayout* box) {
    // Counts the requests still waiting for someone to act, over the whole loaded list and not the
    // filtered one, so the number holds while the user searches. 2 requested and 1 approved put a
    // 3 on the button.
    int pending = 0;
    for (const Json& r : _requests)
        if (js(r, "status") == QStringLiteral("REQUESTED") ||
            js(r, "status") == QStringLiteral("APPROVED"))
            ++pending;
    QString first = QStringLiteral("Refund Requests");
    if (pending > 0)
        first += QStringLiteral("  (%1)").arg(pending);
    auto* reqBtn = btn(first,
                       [this] {
                           if (_refundView == 0)
                               return;
                           _refundView = 0;
                           rebuild();
                       },
                       {.primary = _refundView == 0});
    reqBtn->setObjectName(QStringLiteral("viewRequests"));
    auto* ledBtn = btn(QStringLiteral("Refund Ledger"),
                       [this] {
                           if (_refundView == 1)
                               return;
                           _refundView = 1;
                           rebuild();
                           // QCoro starts a task at once and lets it run on after the Task object
                           // is dropped, so t has no further use. The ledger is fetched afresh
                           // when it is opened, while going back to the requests shows the list
                           // already held.
                           auto t = _loadLedger();
                       },
                       {.primary = _refundView == 1});
    ledBtn->setObjectName(QStringLiteral("viewLedger"));
    box->insertWidget(0, hrow({reqBtn, ledBtn}));
    if (_refundView == 1) {
        // While a load runs the button gets an empty function, so it can't start a second one.
        auto* refresh = btn(
            _ledgerLoading ? QStringLiteral("Loading…") : QStringLiteral("Refresh"),
            _ledgerLoading ? std::function<void()>() : [this] { auto t = _loadLedger(); });
        refresh->setObjectName(QStringLiteral("ledRefresh"));
        box->addWidget(hrow({refresh}));
        if (_ledgerLoading) {
            box->addWidget(text(QStringLiteral("Loading refund ledger…")));
            return;
        }
        // Tests the loaded rows, not the kept ones: no refunds in the period and no match for the
        // search have messages of their own.
        if (_ledgerRows.isEmpty()) {
            box->addWidget(
                named(text(QStringLiteral("No refunds found for this period.")), "ledEmpty"));
            return;
        }
        const JsonList kept = ledFiltered();
        // Adds up the kept rows, so the total follows the search.
        double total = 0;
        for (const Json& r : kept)
            total += jn(jv(r, "amount"));
        QString count = QString::number(kept.size()) + QStringLiteral(" refund") +
                        (kept.size() == 1 ? QString() : QStringLiteral("s"));
        // With 3 of 12 rows left this reads "3 refunds (filtered from 12)".
        if (kept.size() < _ledgerRows.size())
            count += QStringLiteral(" (filtered from %1)").arg(_ledgerRows.size());
        auto* line = new QWidget;
        auto* lr = new QHBoxLayout(line);
        lr->setContentsMargins(0, 0, 0, 0);
        lr->addWidget(named(text(count), "ledCount"));
        lr->addStretch();
        lr->addWidget(named(text(QStringLiteral("Total: ") + ugx(total),
                                 QStringLiteral("color:#DC2626;font-weight:700;")),
                            "ledTotal"));
        box->addWidget(line);
        if (kept.isEmpty()) {
            box->addWidget(text(QStringLiteral("No refunds match your search.")));
            return;
        }
        QList<QList<QWidget*>> rs;
        for (const Json& r : kept) {
            QString reason = js(r, "reason");
            // Cuts a stored prefix by its length, 8 characters here and 27 below, so text and
            // number must change together. "AUTO_REFUND: Item voided - Wrong size" becomes
            // "Voided: Wrong size".
            if (reason.startsWith(QStringLiteral("REFUND: ")))
                reason = reason.mid(8);
            if (reason.startsWith(QStringLiteral("AUTO_REFUND: Item voided - ")))
                reason = QStringLiteral("Voided: ") + reason.mid(27);
            QList<QWidget*> who = {
                cell(js(r, "patientName").isEmpty() ? QStringLiteral("—") : js(r, "patientName"),
                     {.bold = true})};
            if (!js(r, "patientCode").isEmpty())
                who << cell(js(r, "patientCode"), {.c = kGrey});
            const bool isVoid = js(r, "refType") == QStringLiteral("Item Void");
            // Eight cells in the order of the eight headings below; a new column needs a cell, a
            // width and a heading.
            rs.append(
                {cell(_date(jv(r, "date"))), vbox(who, 0),
                 cell(js(r, "invoiceNumber"), {.c = kGrey}),
                 webBadge(js(r, "refType"), isVoid ? BadgeOptions{QColor(0xFF, 0xED, 0xD5),
                                                                  QColor(0x9A, 0x34, 0x12), false}
                                                   : BadgeOptions{QColor(0xFE, 0xE2, 0xE2),
                                                                  QColor(0x99, 0x1B, 0x1B), false}),
                 cell(ugx(jn(jv(r, "amount"))), {.bold = true, .c = kRed}),
                 cell(_method(js(r, "method"))), cell(reason),
                 cell(js(r, "processedBy").isEmpty() ? QStringLiteral("—") : js(r, "processedBy"),
                      {.c = kGrey})});
        }
        QWidget* t = webTable(
            QString(), {1, 2, 2, 1, 2, 1, 3, 2},
            {"Date", "Patient", "Invoice #", "Type", "Amount", "Method", "Reason", "Processed By"},
            rs);
        t->setObjectName(QStringLiteral("ledTable"));
        box->addWidget(t);
        // Ends the ledger view; without it the request chips and table would be drawn underneath.
        return;
    }
    // Requests view.
    QList<QWidget*> chips;
    for (const QString& s :
         {QStringLiteral("ALL"), QStringLiteral("REQUESTED"), QStringLiteral("APPROVED"),
          QStringLiteral("PAID"), QStringLiteral("REJECTED")}) {
        // The chip shows the status with one capital, "REQUESTED" as "Requested", but keeps the
        // raw word for comparing with the records.
        const QString label = s.left(1) + s.mid(1).toLower();
        // The status is captured by value, as the list it comes from is gone by the time of a
        // click.
        auto* chip = btn(label,
                         [this, s] {
                             _reqStatus = s;
                             refill();
                         },
                         {.primary = _reqStatus == s, .color = kSky});
        chip->setObjectName(QStringLiteral("chip_") + s);
        chips << chip;
    }
    auto* refresh = btn(
        _reqLoading ? QStringLiteral("Loading…") : QStringLiteral("Refresh"),
        _reqLoading ? std::function<void()>() : [this] { auto t = _loadRequests(); });
    refresh->setObjectName(QStringLiteral("reqRefresh"));
    auto* request = btn(QStringLiteral("Request Refund"), [this] { auto t = _requestDialog(); },
                        {.primary = true});
    request->setObjectName(QStringLiteral("requestRefund"));
    chips << refresh << request;
    // Offered when a typed filter is set. The status chip doesn't count, and it stays as it is
    // when the fields are cleared.
    if (!_reqSearch.text().isEmpty() || !_reqFrom.text().isEmpty() || !_reqTo.text().isEmpty()) {
        auto* clear = btn(QStringLiteral("Clear"), [this] {
            _reqSearch.clear();
            _reqFrom.clear();
            _reqTo.clear();
            refill();
        });
        clear->setObjectName(QStringLiteral("reqClear"));
        chips << clear;
    }
    box->addWidget(hrow(chips));
    if (_reqLoading) {
        box->addWidget(text(QStringLiteral("Loading refund requests…")));
        return;
    }
    const JsonList kept = reqFiltered();
    if (kept.isEmpty()) {
        box->addWidget(named(
            text(_reqStatus == QStringLiteral("ALL")
                     ? QStringLiteral("No refund requests yet.")
                     : QStringLiteral("No ") + _reqStatus.toLower() + QStringLiteral(" requests.")),
            "reqEmpty"));
        return;
    }
    QList<QList<QWidget*>> rs;
    // Numbers the visible rows for the buttons' object names, so approve0 belongs to the first row
    // shown and not to a fixed request.
    int i = 0;
    for (const Json& r : kept) {
        // Copied out, because the button handlers run long after this loop's record is gone.
        const QString status = js(r, "status"), id = js(r, "id");
        const QMap<QString, QPair<QColor, QColor>> colours = {
            {"REQUESTED", {QColor(0xFE, 0xF3, 0xC7), QColor(0x92, 0x40, 0x0E)}},
            {"APPROVED", {QColor(0xDC, 0xFC, 0xE7), QColor(0x16, 0x65, 0x34)}},
            {"REJECTED", {QColor(0xFE, 0xE2, 0xE2), QColor(0x99, 0x1B, 0x1B)}},
            {"PAID", {QColor(0xDB, 0xEA, 0xFE), QColor(0x1E, 0x40, 0xAF)}}};
        // A status that isn't in the map falls back to white and black.
        const auto c = colours.value(status, {QColor(Qt::white), QColor(Qt::black)});
        // What a row offers depends on status and role together: a requested one can be approved
        // or rejected if _canApprove accepts the role, an approved one disbursed if _canPay does.
        // Paid and rejected ones have just a note. A row whose role test fails keeps an empty
        // actions cell.
        QList<QWidget*> actions;
        if (status == QStringLiteral("REQUESTED") && _canApprove(role)) {
            auto* a = btn(QStringLiteral("Approve"),
                          [this, id] { auto t = _reqAct(id, QStringLiteral("approve")); },
                          {.color = QColor(0x15, 0x80, 0x3D)});
            a->setObjectName(QStringLiteral("approve%1").arg(i));
            auto* rj = btn(QStringLiteral("Reject"), [this, id] { _rejectRequest(id); },
                           {.color = QColor(0xB9, 0x1C, 0x1C)});
            rj->setObjectName(QStringLiteral("reject%1").arg(i));
            actions << a << rj;
        } else if (status == QStringLiteral("APPROVED") && _canPay(role)) {
            auto* d = btn(QStringLiteral("Disburse"), [this, id] { auto t = _disburse(id); },
                          {.primary = true, .color = QColor(0x25, 0x63, 0xEB)});
            d->setObjectName(QStringLiteral("disburse%1").arg(i));
            actions << d;
        } else if (status == QStringLiteral("PAID")) {
            const QString by = js(r, "paidByName").trimmed();
            actions << text(QStringLiteral("Paid by ") + (by.isEmpty() ? QStringLiteral("—") : by),
                            QStringLiteral("color:#64748B;font-style:italic;font-size:11px;"));
        } else if (status == QStringLiteral("REJECTED")) {
            actions << text(QStringLiteral("Rejected"),
                            QStringLiteral("color:#DC2626;font-style:italic;font-size:11px;"));
        }
        const QString by = js(r, "requestedByName").trimmed();
        const QString appr = js(r, "approvedByName").trimmed();
        // Kept to one line, with the full text in the tooltip, so a long reason doesn't make its
        // row taller.
        QLabel* reason = cell(js(r, "reason"));
        reason->setWordWrap(false);
        reason->setToolTip(js(r, "reason"));
        // The approver is named for approved and paid requests; a rejected one gets a dash even if
        // approvedByName is filled.
        rs.append(
            {cell(_date(jv(r, "createdAt"))),
             cell(refOf(r).isEmpty() ? QStringLiteral("—") : refOf(r), {.c = kGrey}),
             cell(ugx(jn(jv(r, "amount"))), {.bold = true, .c = kRed}), reason,
             webBadge(statusWord(status), BadgeOptions{c.first, c.second, true}),
             cell(by.isEmpty() ? QStringLiteral("—") : by),
             cell((status == QStringLiteral("APPROVED") || status == QStringLiteral("PAID")) &&
                          !appr.isEmpty()
                      ? appr
                      : QStringLiteral("—"),
                  {.c = kGrey}),
             hrow(actions)});
        ++i;
    }
    QWidget* t = webTable(QString(), {1, 2, 2, 3, 2, 2, 2, 3},
                          {"Date", "Invoice Ref", "Amount", "Reason", "Status", "Requested By",
                           "Approved By", "Actions"},
                          rs);
    t->setObjectName(QStringLiteral("reqTable"));
    box->addWidget(t);
}

// ---- The refund request dialog ----

QCoro::Task<> FinanceScreen::_requestDialog() {
    // Lets the user ask for a refund either against an invoice, item by item, or as a bare amount
    // with a reason. The form holds the state, body draws it, lookup fetches the invoice, refundOf
    // and total work out the money, and send posts it. Whether f->invoice is set decides between
    // the two paths in drawing, checking and sending alike.
    QPointer<FinanceScreen> self(this);
    // What the user has chosen for one invoice item. Quantity and amount are both kept, so
    // switching between the two categories and back loses neither.
    struct Choice {
        bool included = false;
        QString reason, qty = QStringLiteral("1"), amount;
    };
    // Lives outside the widgets, which are made anew at each redraw and so can't hold the state
    // themselves.
    struct Form {
        TextController number, amount, reason;
        std::optional<Json> invoice;
        QString error;
        bool searching = false;
        QString category = QStringLiteral("QUANTITY");
        QMap<QString, Choice> choices;
        std::function<void()> redraw;
    };
    // Shared by the lambdas below, so a lookup still waiting when the dialog closes has a form to
    // write to.
    auto f = std::make_shared<Form>();
    // Works out one item's refund from its choice. By quantity, an item of 3 at 5,000 with qty "2"
    // gives 10,000, and "9" is cut to 3 for 15,000. By price, an item with a line total of 20,000
    // and the amount "25000" gives 20,000.
    auto refundOf = [f](const Json& item) {
        const Choice c = f->choices.value(js(item, "id"));
        const double line = jn(jv(item, "lineTotal"));
        if (f->category == QStringLiteral("QUANTITY")) {
            bool ok = false;
            long long q = c.qty.toLongLong(&ok);
            // Rounded down to whole units, so 2.5 allows 2. The inner max below keeps the upper
            // limit at 1 or more, as a limit of 0 would clash with the lower one.
            const long long most = static_cast<long long>(std::floor(jn(jv(item, "quantity"))));
            if (!ok)
                q = 1;
            q = std::max(1LL, std::min(q, std::max(1LL, most)));
            return static_cast<double>(q) * jn(jv(item, "unitPrice"));
        }
        // An amount that can't be read counts as 0, and the outer max keeps the result from
        // falling below 0.
        const double a = readAmount(c.amount).value.value_or(0);
        return std::max(0.0, std::min(a, line));
    };
    // Adds up the ticked items alone: 10,000 and 4,000 ticked with 7,000 left unticked make
    // 14,000. Without an invoice it gives 0, so the general request takes its amount straight from
    // the field instead.
    auto total = [f, refundOf] {
        double t = 0;
        if (!f->invoice)
            return t;
        for (const Json& i : jl(jv(*f->invoice, "items")))
            if (f->choices.value(js(i, "id")).included)
                t += refundOf(i);
        return t;
    };
    // Captures nothing: the button that starts it is rebuilt while it runs.
    auto lookup = [](QPointer<FinanceScreen> self, std::shared_ptr<Form> f) -> QCoro::Task<> {
        // Drops the old invoice and error before redrawing, so the dialog doesn't show the items
        // of one invoice while another is being fetched.
        f->searching = true;
        f->error.clear();
        f->invoice.reset();
        if (f->redraw)
            f->redraw();
        try {
            // The typed number is trimmed, put in capitals and percent-encoded, so " inv-12 " asks
            // for INV-12.
            const Json r = co_await self->_call(QStringLiteral("GET"),
                                                QStringLiteral("/api/invoices/lookup?number=") +
                                                    QString::fromLatin1(QUrl::toPercentEncoding(
                                                        f->number.text().trimmed().toUpper())));
            if (!self)
                co_return;
            const JsonList items = jl(jv(r, "items"));
            // An invoice is kept only if it has items, so wherever f->invoice is set there is
            // something to tick.
            if (!items.isEmpty()) {
                f->invoice = r;
                // Choices are keyed by item id; those of an earlier invoice must go before the new
                // ones are entered.
                f->choices.clear();
                // An item starts unticked, with one unit for Reduce Quantity and its full line
                // total for Reduce Price.
                for (const Json& i : items)
                    f->choices[js(i, "id")] =
                        Choice{false, {}, QStringLiteral("1"), jsonText(jv(i, "lineTotal"))};
            } else {
                f->error = QStringLiteral("This invoice has no billable items.");
            }
        } catch (...) {
            // A failure ends up as text in the dialog, which stays open for another number.
            // current_exception() has to be called inside the handler, as it is null outside one.
            f->error = failureMessage(std::current_exception());
        }
        if (!self)
            co_return;
        // Reached after success and failure alike; without it the Search button would stay without
        // a handler.
        f->searching = false;
        if (f->redraw)
            f->redraw();
    };
    // Builds the whole content of the dialog from the form, and does so again after a change that
    // affects what is shown. Handlers write to the form and then call again(), rather than
    // reaching into other widgets.
    DialogBuilder body = [this, self, f, total, refundOf,
                          lookup](std::function<void()> again) -> QWidget* {
        // Kept in the form so that lookup can redraw when its answer comes in.
        f->redraw = again;
        QWidget* number = _tf(f->number, {.hint = QStringLiteral("e.g. INV-MMXVFJZG-ZND"),
                                          .onChanged = [f, again](QString) {
                                              // An edited number no longer matches the loaded
                                              // invoice, so that invoice is dropped and the body
                                              // returns to the general form.
                                              f->error.clear();
                                              f->invoice.reset();
                                              again();
                                          }});
        number->setObjectName(QStringLiteral("refundNumber"));
        // Gets no handler while a lookup runs or the number is blank, so this button can't start
        // two lookups at once.
        auto* search =
            btn(f->searching ? QStringLiteral("…") : QStringLiteral("Search"),
                !f->searching && !f->number.text().trimmed().isEmpty()
                    ? std::function<void()>([lookup, self, f] { auto t = lookup(self, f); })
                    : std::function<void()>());
        search->setObjectName(QStringLiteral("refundLookup"));
        QList<QWidget*> parts = {_lab(QStringLiteral("Invoice / Receipt Number")),
                                 hrow({number, search}, false)};
        if (!f->error.isEmpty())
            parts << named(text(f->error, QStringLiteral("color:#DC2626;")), "refundError");
        // The general request has two free fields and returns early, so the code past this block
        // can count on an invoice.
        if (!f->invoice) {
            parts << text(QStringLiteral(
                "Enter the invoice number above and click Search to load the items. Or fill the "
                "fields below for a general refund request without an invoice."));
            QWidget* amount = _tf(f->amount, {.hint = QStringLiteral("0"),
                                              .number = true,
                                              .onChanged = [again](QString) { again(); }});
            amount->setObjectName(QStringLiteral("refundAmount"));
            QWidget* reason =
                _tf(f->reason, {.hint = QStringLiteral("Describe why the refund is needed…"),
                                .lines = 2,
                                .onChanged = [again](QString) { again(); }});
            reason->setObjectName(QStringLiteral("refundReason"));
            parts << labelled(QStringLiteral("Amount (UGX) *"), amount)
                  << labelled(QStringLiteral("Reason for Refund *"), reason);
            return vbox(parts);
        }
        // Refers into the form, so it is good for this build alone; the handlers below capture
        // item ids and values instead.
        const Json& inv = *f->invoice;
        // Makes one line of the invoice summary. A colour given for the value also tints its
        // caption, which is grey otherwise.
        auto kv = [](const QString& k, const QString& v, bool bold = false,
                     std::optional<QColor> c = std::nullopt, const QString& name = {}) {
            const QString colour = c ? c->name() : QStringLiteral("#64748B");
            QLabel* value =
                text(v, QStringLiteral("font-size:12px;%1%2")
                            .arg(bold ? QStringLiteral("font-weight:700;") : QString(),
                                 c ? QStringLiteral("color:%1;").arg(c->name()) : QString()));
            if (!name.isEmpty())
                value->setObjectName(name);
            QLabel* key = text(k, QStringLiteral("font-size:12px;color:%1;").arg(colour));
            key->setFixedWidth(130);
            return hrow({key, value});
        };
        const Json& patient = jv(inv, "patient");
        QString method = js(inv, "payMethod");
        // An invoice without a payMethod of its own shows the method of its first payment, if it
        // has one.
        if (method.isEmpty()) {
            const JsonList pays = jl(jv(inv, "payments"));
            if (!pays.isEmpty())
                method = js(pays.first(), "method");
        }
        const Json& visit = jv(inv, "visit");
        const QColor blue(0x1D, 0x4E, 0xD8);
        // The To-Refund line calls total() at each build, so it follows the ticks and values
        // below. A visit without a type shows as INVOICE.
        parts << vbox(
            {kv(QStringLiteral("Receipt No"), js(inv, "invoiceNumber"), true),
             kv(QStringLiteral("Payee Name"),
                patient.is_object()
                    ? (js(patient, "firstName") + QLatin1Char(' ') + js(patient, "lastName"))
                    : QStringLiteral("—"),
                true),
             kv(QStringLiteral("Bill Mode"), _method(method)),
             kv(QStringLiteral("Visit No"),
                js(visit, "visitCode").isEmpty() ? QStringLiteral("—") : js(visit, "visitCode")),
             kv(QStringLiteral("Pay Type"), js(visit, "visitType").isEmpty()
                                                ? QStringLiteral("INVOICE")
                                                : visitTypeWord(js(visit, "visitType"))),
             kv(QStringLiteral("Amount Paid"), ugx(jn(jv(inv, "totalPaid"))), true),
             kv(QStringLiteral("Outstanding Balance"), ugx(jn(jv(inv, "balance"))), true, kRed),
             // What the invoice has given back already, as the service counts it.
             kv(QStringLiteral("Amount Refunded"),
                QString::number(jn(jv(inv, "totalRefunded")), 'f', 2), false, {},
                QStringLiteral("refundedSoFar")),
             kv(QStringLiteral("To-Refund Amount"), ugx(total()), true, blue,
                QStringLiteral("toRefund"))},
            2);
        auto* qty = new QRadioButton(QStringLiteral("Reduce Quantity"));
        qty->setObjectName(QStringLiteral("byQuantity"));
        qty->setChecked(f->category == QStringLiteral("QUANTITY"));
        auto* price = new QRadioButton(QStringLiteral("Reduce Price"));
        price->setObjectName(QStringLiteral("byPrice"));
        price->setChecked(f->category == QStringLiteral("PRICE"));
        // The clicked signal fires on the user's action and not on setChecked(), so restoring the
        // category in a redraw can't set off another redraw.
        QObject::connect(qty, &QRadioButton::clicked, qty, [f, again] {
            f->category = QStringLiteral("QUANTITY");
            again();
        });
        QObject::connect(price, &QRadioButton::clicked, price, [f, again] {
            f->category = QStringLiteral("PRICE");
            again();
        });
        // Radio buttons exclude each other among siblings, and putting both in this row gives them
        // the same parent.
        parts << hrow({text(QStringLiteral("Return Category:")), qty, price});
        // Counts the unticked items too, so the object names follow the invoice's order and stay
        // put as ticks change.
        int n = 0;
        for (const Json& item : jl(jv(inv, "items"))) {
            const QString id = js(item, "id");
            // Indexing adds a default choice if the id has none yet. The reference serves this
            // build; the handlers go through f->choices by id when they run.
            Choice& c = f->choices[id];
            auto* tick = new QCheckBox;
            tick->setObjectName(QStringLiteral("refundItem%1").arg(n));
            // Set before toggled is connected; the other way round, a ticked item would call
            // again() in the middle of building.
            tick->setChecked(c.included);
            QObject::connect(tick, &QCheckBox::toggled, tick, [f, id, again](bool on) {
                f->choices[id].included = on;
                again();
            });
            QList<QWidget*> lines = {
                hrow({tick,
                      vbox({text(js(item, "description")),
                            text(QStringLiteral("UGX ") + jfmt(jn(jv(item, "unitPrice"))) +
                                     QStringLiteral(" × ") + jsonText(jv(item, "quantity")),
                                 QStringLiteral("color:#64748B;font-size:12px;"))},
                           2),
                      text(QStringLiteral("Bal UGX ") + jfmt(jn(jv(item, "lineTotal"))))})};
            // The reason and value fields come and go with the tick, but the choice outlasts
            // unticking, so ticking the item again brings back what was typed.
            if (c.included) {
                auto* why = new QLineEdit;
                why->setObjectName(QStringLiteral("refundItemReason%1").arg(n));
                why->setPlaceholderText(QStringLiteral("Reason…"));
                why->setText(c.reason);
                // No again() here: the reason changes neither the sums nor whether the request can
                // be sent.
                QObject::connect(why, &QLineEdit::textEdited, why,
                                 [f, id](const QString& t) { f->choices[id].reason = t; });
                // Fixed at build time for the handler below; a change of category redraws the
                // dialog and so makes a new field.
                const bool byQty = f->category == QStringLiteral("QUANTITY");
                auto* value = new QLineEdit(byQty ? c.qty : c.amount);
                value->setObjectName(QStringLiteral("refundItemValue%1").arg(n));
                value->setFixedWidth(90);
                const double most = std::floor(jn(jv(item, "quantity")));
                const double line = jn(jv(item, "lineTotal"));
                QObject::connect(value, &QLineEdit::textEdited, value,
                                 [f, id, byQty, most, line, again](const QString& t) {
                                     // Holds the quantity in range as it is typed: for 3 units "7"
                                     // is stored as "3", and an empty field or "0" as "1". These
                                     // are the limits refundOf applies, so the field and the sum
                                     // agree; change both together.
                                     if (byQty) {
                                         bool ok = false;
                                         long long q = t.toLongLong(&ok);
                                         if (!ok)
                                             q = 1;
                                         q = std::max(1LL, std::min(q, static_cast<long long>(
                                                                           std::max(1.0, most))));
                                         f->choices[id].qty = QString::number(q);
                                     } else {
                                         const double a = readAmount(t).value.value_or(0);
                                         f->choices[id].amount =
                                             QString::number(std::max(0.0, std::min(a, line)));
                                     }
                                     again();
                                 });
                lines << hrow({why, labelled(byQty ? QStringLiteral("Return Qty")
                                                   : QStringLiteral("Refund Amt"),
                                             value)});
            }
            QWidget* itemCard = vbox(lines, 4);
            itemCard->setObjectName(QStringLiteral("refundItemCard"));
            // The id selector limits the tint to the card; a bare background rule would spread to
            // the widgets inside it.
            if (c.included)
                itemCard->setStyleSheet(
                    QStringLiteral("QWidget#refundItemCard{background:#EFF6FF;}"));
            parts << itemCard;
            ++n;
        }
        parts << named(text(QStringLiteral("To-Refund Amount: UGX ") + jfmt(total()),
                            QStringLiteral("font-weight:700;")),
                       "toRefundLine");
        return vbox(parts);
    };
    // Sends an amount and one reason text on both paths, plus the invoice's id if there is one.
    // Which items were ticked, and for how much, travels solely in the text: "Gloves — torn: UGX
    // 10,000; Gauze: UGX 4,000" goes with the amount "14000.00".
    Action send = [this, f, total, refundOf]() -> QCoro::Task<> {
        Json b = Json::object();
        if (!f->invoice) {
            b["amount"] = amountToSend(f->amount.text()).toStdString();
            b["reason"] = f->reason.text().toStdString();
        } else {
            QStringList lines;
            for (const Json& item : jl(jv(*f->invoice, "items"))) {
                // Unlike indexing, value() adds no entry for a missing id; such an item comes back
                // unticked and is skipped.
                const Choice c = f->choices.value(js(item, "id"));
                if (!c.included)
                    continue;
                const QString two = QString::number(refundOf(item), 'f', 2);
                QString line = js(item, "description");
                if (!c.reason.isEmpty())
                    line += QStringLiteral(" — ") + c.reason;
                line += QStringLiteral(": UGX ") + jfmt(two.toDouble());
                lines << line;
            }
            b["invoiceId"] = jv(*f->invoice, "id");
            // Rounded to two decimals once, after adding up, and not put together from the rounded
            // lines.
            b["amount"] = QString::number(total(), 'f', 2).toStdString();
            b["reason"] = lines.join(QStringLiteral("; ")).toStdString();
        }
        co_await _call(QStringLiteral("POST"), QStringLiteral("/api/finance/refunds"), b);
    };
    // A general request needs an amount and a reason that isn't blank. An invoice request needs a
    // total above 0, which takes at least one ticked item with a value; the items' own reasons are
    // optional.
    std::function<bool()> enabled = [f, total] {
        if (!f->invoice)
            return !f->amount.text().isEmpty() && !f->reason.text().trimmed().isEmpty();
        return total() > 0;
    };
    const bool done = co_await _dialog(QStringLiteral("Request Refund"), body,
                                       QStringLiteral("Submit Request"), send, false, enabled);
    if (!self || !done)
        co_return;
    toast(QStringLiteral("Refund request submitted"));
    co_await _loadRequests();
}

// ---- Refund ledger ----

QCoro::Task<> FinanceScreen::_loadLedger() {
    QPointer<FinanceScreen> self(this);
    _ledgerLoading = true;
    rebuild();
    // The two dates travel in the query, so the ledger has no day filter on this side; ledFiltered
    // looks at the search text alone.
    const QString path = QStringLiteral("/api/payments/refunds?dateFrom=") +
                         QString::fromLatin1(QUrl::toPercentEncoding(_ledFrom.text().trimmed())) +
                         QStringLiteral("&dateTo=") +
                         QString::fromLatin1(QUrl::toPercentEncoding(_ledTo.text().trimmed()));
    co_await loadInto(this, _ledgerRows, _error, _call(QStringLiteral("GET"), path));
    if (!self)
        co_return;
    // Same order as in _loadRequests: test the screen, clear the flag, then redraw.
    _ledgerLoading = false;
    rebuild();
}

// Searches the loaded rows without regard to case; an empty search returns them as they are. Six
// fields are joined by spaces, so "doe p12" finds Jane Doe with the code P12. The method is
// matched as stored, not as the table words it.
JsonList FinanceScreen::ledFiltered() const {
    const QString q = _ledSearch.text().toLower();
    if (q.isEmpty())
        return _ledgerRows;
    JsonList out;
    for (const Json& r : _ledgerRows) {
        QStringList parts;
        for (const char* k :
             {"patientName", "patientCode", "invoiceNumber", "method", "reason", "processedBy"})
            parts << js(r, k);
        if (parts.join(QLatin1Char(' ')).toLower().contains(q))
            out.append(r);
    }
    return out;
}

// ---- Sales report ----

QWidget* FinanceScreen::_salesTab() {
    // The key does double duty: it names the button and tells _srPreset which range to set.
    auto preset = [this](const QString& label, const QString& key) {
        auto* b = btn(label, [this, key] { _srPreset(key); });
        b->setObjectName(QStringLiteral("srPreset_") + key);
        return b;
    };
    // Typing a date loads nothing; the range is read when Generate or a preset runs _loadSr.
    QWidget* from = _tf(_srFrom, {.date = true, .width = 130});
    from->setObjectName(QStringLiteral("srFrom"));
    QWidget* to = _tf(_srTo, {.date = true, .width = 130});
    to->setObjectName(QStringLiteral("srTo"));
    auto* search = new QLineEdit;
    search->setObjectName(QStringLiteral("srSearch"));
    search->setPlaceholderText(QStringLiteral("Search invoice, patient, cashier…"));
    search->addAction(kitIcon(QStringLiteral("search")), QLineEdit::LeadingPosition);
    search->setFixedWidth(280);
    bindLineEdit(search, _srSearch);
    connect(search, &QLineEdit::textEdited, this, [this] {
        // Back to page 1, since fewer matches may mean fewer pages.
        _srPage = 1;
        refill();
    });
    QWidget* fields = vbox({hrow({preset(QStringLiteral("Today"), "today"),
                                  preset(QStringLiteral("Yesterday"), "yesterday"),
                                  preset(QStringLiteral("This Week"), "week"),
                                  preset(QStringLiteral("This Month"), "month"), from,
                                  text(QStringLiteral("to")), to}),
                            search});
    return tabFrame(fields, _results);
}

// Writes the range of a quick period into the two date fields and loads the report for it.
// "today", like an unknown key, leaves both ends at today. The week and the month run up to today
// and not to their last day.
void FinanceScreen::_srPreset(const QString& key) {
    const QDateTime now = clock();
    const QString today = _today(now);
    // Quick periods count from the finance day itself, so "This Week" starts on its Monday and
    // "This Month" on its 1st in every time zone.
    const QDate day = QDate::fromString(today, Qt::ISODate);
    QString from = today, to = today;
    // dayOfWeek() counts Monday as 1, so on a Thursday 1 − 4 goes back 3 days, on a Sunday 1 − 7
    // goes back 6, and on a Monday the day stays.
    if (key == QStringLiteral("yesterday"))
        from = to = day.addDays(-1).toString(Qt::ISODate);
    else if (key == QStringLiteral("week"))
        from = day.addDays(1 - day.dayOfWeek()).toString(Qt::ISODate);
    else if (key == QStringLiteral("month"))
        from = QDate(day.year(), day.month(), 1).toString(Qt::ISODate);
    // The fields must be set first, as _loadSr reads its range from them.
    _srFrom.setText(from);
    _srTo.setText(to);
    rebuild();
    auto t = _loadSr();
}

// Loads the report for the range in the fields. _srReport is replaced after a successful call and
// not before, so the earlier figures stay while the load runs and also if it fails.
QCoro::Task<> FinanceScreen::_loadSr() {
    QPointer<FinanceScreen> self(this);
    _srLoading = true;
    // A page number from the earlier report means nothing in the new one.
    _srPage = 1;
    rebuild();
    // Runs from the first second of the first day to the last second of the last, so a range of
    // one day covers that whole day. Encoding also turns the colons of the times into %3A.
    const QString path =
        QStringLiteral("/api/reports/sales-report?from=") +
        QString::fromLatin1(QUrl::toPercentEncoding(_srFrom.text() + QStringLiteral("T00:00:00"))) +
        QStringLiteral("&to=") +
        QString::fromLatin1(QUrl::toPercentEncoding(_srTo.text() + QStringLiteral("T23:59:59")));
    Action load = [this, self, path]() -> QCoro::Task<> {
        Json r = co_await _call(QStringLiteral("GET"), path);
        // The screen may have gone during the call, so it is tested before the answer is stored in
        // a member.
        if (self)
            _srReport = r;
    };
    auto onError = [this](QString t) { _error = QStringLiteral("Failed to load report: ") + t; };
    co_await attempt(this, std::move(load), onError);
    if (!self)
        co_return;
    _srLoading = false;
    rebuild();
}

// Gives the report rows that match the search, or the full list when the search is blank. The
// count, the pages, the table and the total line build on this list, while the cards keep to the
// report's own summary.
JsonList FinanceScreen::srSearched() const {
    if (!_srReport)
        return {};
    const JsonList all = jl(jv(*_srReport, "rows"));
    const QString q = _srSearch.text().trimmed().toLower();
    if (q.isEmpty())
        return all;
    JsonList out;
    for (const Json& r : all)
        for (const char* k : {"invoiceNo", "patientCode", "patientName", "cashier", "services"})
            if (!jv(r, k).is_null() && jsonText(jv(r, k)).toLower().contains(q)) {
                out.append(r);
                // One matching field is enough; without the break a row matching in two fields
                // would be listed twice.
                break;
            }
    return out;
}

// Draws the report from top to bottom: Generate, cards, count, one page of the table, totals and
// page buttons. The cards take their amounts from the summary in the report, while the total line
// is added up here from the rows.
void FinanceScreen::_fillSales(QVBoxLayout* box) {
    auto* gen = btn(_srLoading ? QStringLiteral("Loading…") : QStringLiteral("Generate"),
                    _srLoading ? std::function<void()>() : [this] { auto t = _loadSr(); },
                    {.primary = true, .color = kSky});
    gen->setObjectName(QStringLiteral("srGenerate"));
    box->addWidget(hrow({gen}));
    // Without a report the hint appears unless a load is running. With one, drawing goes on during
    // a reload, so the earlier figures stay in view.
    if (!_srReport) {
        if (!_srLoading)
            box->addWidget(named(text(QStringLiteral("Select a date range and click Generate to "
                                                     "view the sales report.")),
                                 "srNone"));
        return;
    }
    const Json& rep = *_srReport;
    const Json s = jm(jv(rep, "summary"));
    const Json ex = jm(jv(rep, "expenditures"));
    const Json oi = jm(jv(rep, "otherIncome"));
    // Makes one coloured figure card. The extra widget goes under the value; vbox skips it when it
    // is null, so a caller can pass the result of a condition straight in.
    auto srCard = [](const QString& label, const QString& fg, const QString& bg, double value,
                     QWidget* extra = nullptr, const QString& name = {}) {
        QLabel* v =
            text(jfmt(value), QStringLiteral("color:%1;font-size:14px;font-weight:700;").arg(fg));
        if (!name.isEmpty())
            v->setObjectName(name);
        auto* w =
            vbox({text(label.toUpper(), QStringLiteral("color:#64748B;font-size:10px;"
                                                       "font-weight:500;letter-spacing:1px;")),
                  v, extra},
                 2);
        auto* f = new QFrame;
        f->setObjectName(QStringLiteral("srCard"));
        f->setStyleSheet(QStringLiteral("QFrame#srCard{background:%1;border-radius:6px;}").arg(bg));
        f->setFixedWidth(150);
        auto* l = new QVBoxLayout(f);
        l->setContentsMargins(8, 8, 8, 8);
        l->addWidget(w);
        return f;
    };
    struct C {
        const char* label;
        const char* key;
        // Set for the cards that are drawn even at zero.
        bool always;
        const char* fg;
        const char* bg;
    };
    // The order here is the order on screen. The key is both the field read from the summary and
    // the end of the card's object name, as in sr_byCash.
    const C cards[] = {{"Total Billed", "totalBilled", true, "#0369A1", "#F0F9FF"},
                       {"Cash", "byCash", false, "#15803D", "#F0FDF4"},
                       {"Mobile Money", "byMomo", false, "#7E22CE", "#FAF5FF"},
                       {"Card / POS", "byCard", false, "#C2410C", "#FFF7ED"},
                       {"Account", "byAccount", false, "#1D4ED8", "#EFF6FF"},
                       {"Wallet", "byWallet", false, "#0F766E", "#F0FDFA"},
                       {"Pesapal", "byPesapal", false, "#4338CA", "#EEF2FF"},
                       {"USD Cash", "byUsd", false, "#A16207", "#FEFCE8"},
                       {"Total Collected", "totalCollected", true, "#047857", "#ECFDF5"},
                       {"Outstanding", "totalOutstanding", true, "#B91C1C", "#FEF2F2"}};
    QList<QWidget*> first;
    for (const C& c : cards) {
        const double v = jn(jv(s, c.key));
        // A way of paying that nobody used gets no card: byMomo at 0 is left out, while
        // totalCollected at 0 is drawn.
        if (c.always || v > 0)
            first << srCard(QString::fromUtf8(c.label), c.fg, c.bg, v, nullptr,
                            QStringLiteral("sr_") + c.key);
    }
    auto count = [&s](const char* k) {
        return jv(s, k).is_null() ? QStringLiteral("0") : jsonText(jv(s, k));
    };
    first << named(text(QStringLiteral("INVOICES / PATIENTS\n") + count("invoiceCount") +
                            QStringLiteral(" / ") + count("patientCount"),
                        QStringLiteral("background:#F1F5F9;padding:8px;")),
                   "srCounts");
    box->addWidget(hrow(first));
    QList<QWidget*> catLines;
    for (const Json& c : jl(jv(ex, "byCategory")))
        catLines << text(js(c, "category") + QStringLiteral(": ") + jfmt(jn(jv(c, "total"))),
                         QStringLiteral("color:#C2410C;font-size:11px;"));
    // Stays null when there are no income records, and the card then has no line under its value.
    QWidget* incomeExtra = nullptr;
    if (jn(jv(oi, "count")) > 0)
        incomeExtra = text(jsonText(jv(oi, "count")) + QStringLiteral(" record") +
                               (jn(jv(oi, "count")) == 1 ? QString() : QStringLiteral("s")),
                           QStringLiteral("color:#047857;font-size:11px;"));
    // The service's own netCash wins if the key is there, even at 0. Otherwise it is worked out:
    // 500,000 collected + 20,000 other income − 120,000 spent gives 400,000.
    const double net = s.contains("netCash") ? jn(s["netCash"])
                                             : jn(jv(s, "totalCollected")) + jn(jv(oi, "total")) -
                                                   jn(jv(ex, "total"));
    // Zero counts with the positive figures for the colours of Net Cash: blue from 0 up, red
    // below.
    box->addWidget(
        hrow({srCard(QStringLiteral("Total Expenditure"), "#C2410C", "#FFF7ED", jn(jv(ex, "total")),
                     catLines.isEmpty() ? nullptr : vbox(catLines, 0), "srExpenditure"),
              srCard(QStringLiteral("Other Income"), "#047857", "#ECFDF5", jn(jv(oi, "total")),
                     incomeExtra, "srIncome"),
              srCard(QStringLiteral("Total Refunded"), "#B91C1C", "#FEF2F2",
                     jn(jv(s, "totalRefunded")), nullptr, "srRefunded"),
              srCard(QStringLiteral("Net Cash"), net >= 0 ? "#1D4ED8" : "#B91C1C",
                     net >= 0 ? "#EFF6FF" : "#FEF2F2", net,
                     text(QStringLiteral("Collected + Other Income − Expenditure"),
                          QStringLiteral("color:#64748B;font-size:10px;")),
                     "srNet")}));
    const JsonList searched = srSearched();
    QString countText;
    const QString q = _srSearch.text().trimmed();
    // A search counts its matches. Without one, a totalRows of 1,240 reads "Showing first 500 of
    // 1,240 invoices", and up to 500 the rows at hand are counted. The 500 is written out here, so
    // it has to agree with the number of rows the service sends.
    if (!q.isEmpty())
        countText = QString::number(searched.size()) + QStringLiteral(" match") +
                    (searched.size() == 1 ? QString() : QStringLiteral("es"));
    else if (jn(jv(rep, "totalRows")) > 500)
        countText = QStringLiteral("Showing first 500 of ") + jfmt(jn(jv(rep, "totalRows"))) +
                    QStringLiteral(" invoices");
    else
        countText = QString::number(searched.size()) + QStringLiteral(" invoice") +
                    (searched.size() == 1 ? QString() : QStringLiteral("s"));
    box->addWidget(named(text(countText, QStringLiteral("color:#64748B;")), "srCountText"));
    // Rounds up to pages of 100: 100 rows make 1 page, 101 make 2 and 250 make 3. No rows still
    // make 1, which the clamp below needs, since its upper limit must not be under its lower one.
    const int pages = std::max(1, static_cast<int>((searched.size() + 99) / 100));
    // _srPage can lie past the end of a shorter list; it is clamped for drawing and left unchanged
    // itself.
    const int page = std::clamp(_srPage, 1, pages);
    // With 250 rows, page 3 gives 200 here and 250 for lastRow, which is one past the last index.
    const int firstRow = (page - 1) * 100;
    const int lastRow = std::min<int>(page * 100, searched.size());
    // The page's rows are painted by a list view: a hundred rows of twelve cells.
    JsonList pageRows;
    for (int i = firstRow; i < lastRow; ++i) {
        // A copy, so the number goes into this row and not into the report. It counts through the
        // whole search result: the first row of page 2 is 101.
        Json r = searched[i];
        r["_number"] = i + 1;
        pageRows.append(r);
    }
    // Captures nothing, so the list view can go on calling it after this function has returned.
    RecordListModel::CellsOf cellsOf = [](const Json& r) {
        // Zero and less show as a grey dash, so the ways of paying that were used stand out.
        auto money = [](double v) {
            return v > 0 ? TableCell{.text = jfmt(v)}
                         : TableCell{.text = QStringLiteral("—"), .color = kGrey};
        };
        const auto when = parseIsoDateTime(js(r, "invoiceDate"));
        QString who = js(r, "patientName").isEmpty() ? QStringLiteral("—") : js(r, "patientName");
        if (!js(r, "patientCode").isEmpty())
            who += QStringLiteral("  ") + js(r, "patientCode");
        const double owed = jn(jv(r, "outstanding"));
        // Twelve cells in the order of the table's twelve headings and widths. Outstanding reads
        // "Paid" as soon as the figure is 0 or below.
        return QList<TableCell>{
            {.text = js(r, "_number"), .color = kGrey},
            {.text = js(r, "invoiceNo"), .bold = true, .color = QColor(0x03, 0x69, 0xA1)},
            {.text = dayDateTime(when ? *when : QDateTime()), .color = kGrey},
            {.text = who},
            {.text = jfmt(jn(jv(r, "billed")))},
            money(jn(jv(r, "cashPaid"))),
            money(jn(jv(r, "momoPaid"))),
            money(jn(jv(r, "cardPaid"))),
            money(jn(jv(r, "accountPaid"))),
            {.text = jfmt(jn(jv(r, "totalPaid"))), .bold = true, .color = QColor(0x04, 0x78, 0x57)},
            owed > 0 ? TableCell{.text = jfmt(owed), .bold = true, .color = kRed}
                     : TableCell{.text = QStringLiteral("Paid"), .color = kGreen},
            {.text = js(r, "cashier"), .color = kGrey}};
    };
    // Wallet, Pesapal and USD amounts have cards above but no column of their own here.
    auto* table = new ListView(
        TableColumns{{"#", "Invoice No", "Date / Time", "Patient", "Billed", "Cash", "MoMo", "Card",
                      "Account", "Collected", "Outstanding", "Cashier"},
                     {1, 3, 3, 4, 2, 2, 2, 2, 2, 2, 2, 3}},
        cellsOf, QStringLiteral("No records for this period"));
    table->setObjectName(QStringLiteral("srTable"));
    table->setRecords(pageRows);
    // The table gets no narrower than this; in a smaller window the band around it scrolls
    // sideways.
    table->setMinimumWidth(1100);
    // 48 plus 40 a row, held between 140 and 640: 5 rows give 248, 2 rows are raised to 140 and a
    // full page of 100 is cut to 640.
    table->setFixedHeight(std::clamp(48 + 40 * static_cast<int>(pageRows.size()), 140, 640));
    auto* band = new QScrollArea;
    band->setWidget(table);
    band->setWidgetResizable(true);
    band->setFrameShape(QFrame::NoFrame);
    // Reads the table's height, so it has to come after that height is fixed.
    band->setFixedHeight(table->height() + 20);
    box->addWidget(band);
    if (!searched.isEmpty()) {
        // The sums and keys run in step: the same index means the same field, in the order of the
        // columns from Billed to Outstanding. A further field means changing both arrays and the
        // limits of both loops.
        double sums[7] = {0, 0, 0, 0, 0, 0, 0};
        const char* keys[7] = {"billed",      "cashPaid",  "momoPaid",   "cardPaid",
                               "accountPaid", "totalPaid", "outstanding"};
        // Goes over the whole search result and not just the page shown, so the line stays the
        // same while paging.
        for (const Json& r : searched)
            for (int k = 0; k < 7; ++k)
                sums[k] += jn(jv(r, keys[k]));
        QStringList parts;
        for (int k = 0; k < 7; ++k)
            parts << jfmt(sums[k]);
        box->addWidget(named(
            text(QStringLiteral("TOTAL — ") + jfmt(searched.size()) + QStringLiteral(" invoice") +
                     (searched.size() == 1 ? QString() : QStringLiteral("s")) +
                     QStringLiteral("   ") + parts.join(QStringLiteral("   ")),
                 QStringLiteral("background:#F0F9FF;border:1px solid #BAE6FD;padding:6px;")),
            "srTotal"));
    }
    if (pages > 1) {
        // Steps from the clamped page on screen, captured by value: with _srPage at 5 and 2 pages,
        // Prev leads to 1. On the first page it gets no handler, and Next gets none on the last.
        auto* prev = btn(QStringLiteral("← Prev"), page > 1 ? std::function<void()>([this, page] {
                             _srPage = page - 1;
                             refill();
                         })
                                                            : std::function<void()>());
        prev->setObjectName(QStringLiteral("srPrev"));
        auto* next =
            btn(QStringLiteral("Next →"), page < pages ? std::function<void()>([this, page] {
                    _srPage = page + 1;
                    refill();
                })
                                                       : std::function<void()>());
        next->setObjectName(QStringLiteral("srNext"));
        auto* line = new QWidget;
        auto* l = new QHBoxLayout(line);
        l->setContentsMargins(0, 0, 0, 0);
        // firstRow counts from 0 and needs the 1, while lastRow is already one past the end: page
        // 3 of 250 rows reads "Showing 201–250 of 250".
        l->addWidget(
            named(text(QStringLiteral("Showing ") + jfmt(firstRow + 1) + QStringLiteral("–") +
                       jfmt(lastRow) + QStringLiteral(" of ") + jfmt(searched.size())),
                  "srShowing"));
        l->addStretch();
        l->addWidget(prev);
        l->addWidget(named(text(QStringLiteral("Page %1 of %2").arg(page).arg(pages)), "srPage"));
        l->addWidget(next);
        box->addWidget(line);
    }
}
