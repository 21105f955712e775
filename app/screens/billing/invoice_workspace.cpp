/*
 * Shows one invoice in a modal dialog and carries out what staff can do with it: add and void
 * items, collect, refund, order online, split and print. _load fetches the invoice, then the data
 * around it, and stores each answer in a member; rebuild draws the dialog from those members. A
 * button starts a coroutine that gathers input, sends it and in most cases ends in _changed, which
 * tells the opener and loads again. A counter drops the replies of an overtaken load, and
 * QPointers guard against the dialog being destroyed during a wait.
 */
#include "screens/billing/invoice_workspace.h"

#include "api/desktop_api.h"
#include "kit/amounts.h"
#include "kit/await.h"
#include "kit/icons.h"
#include "kit/print_templates.h"
#include "kit/roles.h"
#include "platform/printing.h"
#include "screens/billing/billing_ui.h"
#include "screens/patients/patient_ui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSet>
#include <QToolButton>
#include <QUrl>

#include <tuple>

#include <cmath>
#include <memory>

namespace {

// Above this a cashier needs an accountant's approval.
constexpr double kCashierLimit = 2000000;
// Shown, and used only when kept, while no official rate is set for the site.
const QString kDefaultRate = QStringLiteral("3700");

double roundHalfAway(double v) {
    return std::round(v); // std::round rounds halves away from zero
}

// Gives plain digits without separators, fit for an editable field: 1234.5 becomes "1235". The
// cast to qint64 matters, because QString::number on the double itself would write 2000000 as
// "2e+06".
QString wholeText(double v) {
    return QString::number(static_cast<qint64>(roundHalfAway(v)));
}

QLabel* styled(const QString& text, const QString& style, const QString& name = {}) {
    return pui::text(text, style, name);
}

// A whole number of 1 or more typed in a field; none for anything else.
std::optional<long long> wholeQuantity(const QString& typed) {
    // The optional is tested before it is dereferenced. "3" gives 3, while "0" and text that can't
    // be read give no value.
    const auto n = readAmount(typed, {.whole = true}).value;
    if (!n || *n < 1)
        return std::nullopt;
    return static_cast<long long>(*n);
}

} // namespace

InvoiceWorkspaceDialog::InvoiceWorkspaceDialog(DesktopApi& api, QString invoiceId, QString role,
                                               std::function<void()> onChanged, QWidget* parent)
    : QDialog(parent), api(api), invoiceId(std::move(invoiceId)), role(std::move(role)),
      onChanged(std::move(onChanged)) {
    // The names invoiceId, role and onChanged still mean the constructor's parameters in this
    // body, and those have been moved from. Code added here must use this-> to reach the members.
    // The frame built below stays for the life of the dialog; rebuild refills only _content and
    // _actions and sets the texts of title and badge.
    setObjectName(QStringLiteral("invoiceWorkspace"));
    setWindowTitle(QStringLiteral("Invoice"));
    setModal(true);
    auto* outer = new QVBoxLayout(this);
    auto* titleRow = new QWidget;
    auto* th = new QHBoxLayout(titleRow);
    th->setContentsMargins(0, 0, 0, 0);
    _title = pui::bold(QStringLiteral("Invoice"), 17, 600, QStringLiteral("workspaceTitle"));
    th->addWidget(_title, 1);
    _badge = webBadge(QString());
    _badge->setObjectName(QStringLiteral("workspaceStatus"));
    th->addWidget(_badge);
    outer->addWidget(titleRow);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget;
    _content = new QVBoxLayout(page);
    scroll->setWidget(page);
    outer->addWidget(scroll, 1);
    _actions = new QHBoxLayout;
    outer->addLayout(_actions);
    // A small window for the loading bar; rebuild enlarges it once the invoice has arrived.
    resize(300, 80);
    // The invoice is still empty, so this drawing shows the loading bar. _load is then started
    // without being awaited and redraws as its answers come in.
    rebuild();
    _load();
}

// Opens the dialog, waits until it is closed and then disposes of it. The arguments are taken by
// value, since the coroutine goes on after the caller's own variables may be gone. The dialog is a
// child of the caller's window, so that window can destroy it during the wait; the QPointer then
// reads null and nothing is left to delete.
QCoro::Task<> InvoiceWorkspaceDialog::showFor(QWidget* from, DesktopApi& api, QString invoiceId,
                                              QString role, std::function<void()> onChanged) {
    QPointer<InvoiceWorkspaceDialog> dialog =
        new InvoiceWorkspaceDialog(api, std::move(invoiceId), std::move(role), std::move(onChanged),
                                   from ? from->window() : nullptr);
    // open() returns at once, unlike exec(), so no second event loop is nested; the waiting is
    // done by the coroutine.
    dialog->open();
    co_await waitForDialog(dialog);
    if (dialog)
        dialog->deleteLater();
}

// ---- readers and totals ----

double InvoiceWorkspaceDialog::_n(const Json& value) {
    return jn(value);
}
QString InvoiceWorkspaceDialog::_m(const Json& value) {
    return QStringLiteral("UGX ") + jfmt(_n(value));
}
QString InvoiceWorkspaceDialog::_m(double value) {
    return QStringLiteral("UGX ") + jfmt(value);
}
// Gives an empty list while no invoice is loaded, so that callers can loop over items or payments
// without a test of their own.
JsonList InvoiceWorkspaceDialog::_l(const char* key) const {
    return _invoice ? jl(jv(*_invoice, key)) : JsonList();
}
Json InvoiceWorkspaceDialog::_visit() const {
    return _invoice ? jm(jv(*_invoice, "visit")) : Json::object();
}
// Prefers the id of the patient embedded in the invoice and falls back to the invoice's own
// patientId. An empty result means there's no patient, and the wallet requests, the deposit button
// and the wallet as a payment method all depend on that.
QString InvoiceWorkspaceDialog::_patientId() const {
    if (!_invoice)
        return {};
    const Json p = jm(jv(*_invoice, "patient"));
    if (!jv(p, "id").is_null())
        return jsonText(jv(p, "id"));
    return jv(*_invoice, "patientId").is_null() ? QString() : jsonText(jv(*_invoice, "patientId"));
}
QString InvoiceWorkspaceDialog::_status() const {
    return _invoice ? js(*_invoice, "status") : QString();
}
// A paid invoice doesn't count as closed. Closed ones offer neither Add Item nor Collect Payment,
// and _pesapal refuses them.
bool InvoiceWorkspaceDialog::_closed() const {
    const QString s = _status();
    return s == "VOID" || s == "VOIDED" || s == "CANCELLED";
}
double InvoiceWorkspaceDialog::_total() const {
    return _invoice ? _n(jv(*_invoice, "totalAmount")) : 0;
}
// Added up from the payment list on each call rather than read from a field of the invoice, so it
// is right as soon as _invoice has been replaced.
double InvoiceWorkspaceDialog::_paid() const {
    double sum = 0;
    for (const Json& p : _l("payments"))
        sum += _n(jv(p, "amount"));
    return sum;
}
bool InvoiceWorkspaceDialog::_ins() const {
    return js(_visit(), "billMode") == "INSURANCE";
}
double InvoiceWorkspaceDialog::_copayPct() const {
    return _n(jv(_visit(), "coPayPercent"));
}
// The insurer's share in whole shillings. With a co-pay of 20 percent and a total of 50,000 it is
// (100 - 20) / 100 x 50,000 = 40,000. Without insurance it is 0.
double InvoiceWorkspaceDialog::_insAmt() const {
    if (!_ins())
        return 0;
    return roundHalfAway(((100 - _copayPct()) / 100) * _total());
}
// The patient gets what the insurer's rounded share leaves, not a second rounded percentage, so
// the two shares add up to the total. For a total of 999 and a co-pay of 10 percent the insurer's
// 899.1 becomes 899 and the patient pays 100.
double InvoiceWorkspaceDialog::_patientAmt() const {
    return _ins() ? _total() - _insAmt() : _total();
}
// True only if both sides pay something. At 0 percent the insurer bears everything and at 100
// percent the patient does, and then the usual Paid and Balance cards are drawn.
bool InvoiceWorkspaceDialog::_split() const {
    return _ins() && _copayPct() > 0 && _copayPct() < 100;
}
// Measured against the whole bill, not against the patient's share, and negative when more was
// paid than billed. Callers therefore compare it with 0 instead of testing for equality.
double InvoiceWorkspaceDialog::_balance() const {
    return _total() - _paid();
}
// Refuses by list, so a role that isn't named there may collect. The two tests after it grant by
// list, so a role they don't name gets nothing. All three decide which buttons are drawn.
bool InvoiceWorkspaceDialog::_mayCollect() const {
    return !nonCollectingRoles().contains(role);
}
bool InvoiceWorkspaceDialog::_billingRole() const {
    return billingRoles().contains(role);
}
bool InvoiceWorkspaceDialog::_financeRole() const {
    return financeAdminRoles().contains(role);
}

// ---- loading ----

QCoro::Task<> InvoiceWorkspaceDialog::_load() {
    // Loads the invoice and then its surroundings, one request after another. Only the invoice is
    // essential: if it fails, the load stops with a message. The later requests swallow a failure
    // and leave their member as it was, so a missing wallet doesn't hide the bill.
    QPointer<InvoiceWorkspaceDialog> self(this);
    const quint64 ticket = ++_ticket;
    // To be asked after each wait. self comes first because _ticket is a member and can't be read
    // once the dialog is gone. If a payment starts load 2 while load 1 still waits for the wallet,
    // load 1 finds its ticket 1 against a counter of 2 and ends without writing anything.
    auto current = [&] { return self && ticket == _ticket; };
    try {
        const Json reply =
            co_await call(QStringLiteral("GET"), "/api/invoices/" + pathSegment(invoiceId));
        if (!current())
            co_return;
        _invoice = reply;
        _error.reset();
    } catch (...) {
        if (!current())
            co_return;
        // An invoice loaded earlier stays in _invoice, so after a failed reload the old content is
        // drawn with this message above it.
        _error = failureMessage(std::current_exception());
        rebuild();
        co_return;
    }
    // Shows the bill at once; the parts fetched below are drawn in as they come.
    rebuild();
    co_await _loadOrders();
    if (!current())
        co_return;
    const QString pid = _patientId();
    if (!pid.isEmpty()) {
        // The wallet, its transactions, the insurance summary and the group accounts each have a
        // try of their own, so one failing doesn't keep the next from being asked for. One redraw
        // after the four is enough.
        const QString base = "/api/patients/" + pathSegment(pid);
        try {
            const Json r = co_await call(QStringLiteral("GET"), base + "/wallet");
            if (!current())
                co_return;
            _wallet = r;
        } catch (...) {
        }
        if (!current())
            co_return;
        try {
            const Json r = co_await call(QStringLiteral("GET"), base + "/wallet/transactions");
            if (!current())
                co_return;
            _walletTx = rows(r);
        } catch (...) {
        }
        if (!current())
            co_return;
        try {
            const Json r = co_await call(QStringLiteral("GET"), base + "/insurance-summary");
            if (!current())
                co_return;
            _insSummary = r;
        } catch (...) {
        }
        if (!current())
            co_return;
        try {
            const Json r = co_await call(QStringLiteral("GET"),
                                         "/api/group-accounts/by-patient/" + pathSegment(pid));
            if (!current())
                co_return;
            _groupAccounts = rows(r);
        } catch (...) {
        }
        if (!current())
            co_return;
        rebuild();
    }
    try {
        const Json r = co_await api.listSites();
        if (!current())
            co_return;
        const JsonList sites = rows(r);
        if (!sites.isEmpty()) {
            // The first site is remembered as the fallback for the catalogue, the dollar rate and
            // the printed site name when the invoice names no site of its own.
            _siteId = jsonText(jv(sites.first(), "id"));
            _siteName = js(sites.first(), "name");
        }
        // The pages carry the letterhead of the invoice's own site, else of the first site;
        // it is fetched once, with the workspace.
        const QString own = _invoice ? js(*_invoice, "siteId") : QString();
        Json printing = sites.isEmpty() ? Json::object() : sites.first();
        for (const Json& s : sites)
            if (!own.isEmpty() && jsonText(jv(s, "id")) == own)
                printing = s;
        if (!_letterhead) {
            // Held in a local until the check below has passed, because the dialog may have been
            // destroyed while the letterhead was being fetched.
            Json letterhead = co_await letterheadSite(api, printing);
            if (!current())
                co_return;
            _letterhead = std::move(letterhead);
        }
    } catch (...) {
    }
    if (!current())
        co_return;
    // The dollar rate of the invoice's own site; the first site only when it names none.
    QString rateSite = _invoice ? js(*_invoice, "siteId") : QString();
    if (rateSite.isEmpty())
        rateSite = _siteId;
    try {
        const Json r = co_await call(QStringLiteral("GET"),
                                     "/api/finance/usd-rate?site_id=" + queryValue(rateSite));
        if (!current())
            co_return;
        _usdRate = r;
    } catch (...) {
    }
    if (!current())
        co_return;
    rebuild();
}

// Used by _load and, on its own, by _pesapal after a new order. It redraws by itself, also after a
// failure, and then with the list it already had.
QCoro::Task<> InvoiceWorkspaceDialog::_loadOrders() {
    QPointer<InvoiceWorkspaceDialog> self(this);
    try {
        const Json r = co_await call(QStringLiteral("GET"),
                                     "/api/pesapal/orders?invoiceId=" + queryValue(invoiceId));
        if (!self)
            co_return;
        _orders = rows(r);
    } catch (...) {
        // Without the list the payments above still say what is paid.
    }
    if (self)
        rebuild();
}

// Has the server check the online payments of this invoice. If that works, money may have been
// recorded, so the opener is told and everything is loaded again.
QCoro::Task<> InvoiceWorkspaceDialog::_checkOrders() {
    QPointer<InvoiceWorkspaceDialog> self(this);
    Action check = [this]() -> QCoro::Task<> {
        Json body = Json::object();
        body["invoiceId"] = invoiceId.toStdString();
        const Json r = co_await call(QStringLiteral("POST"),
                                     QStringLiteral("/api/pesapal/check-payments"), body);
        // The request can succeed and still report problems. Throwing the first one makes the
        // action count as failed, so the success text isn't shown and the reload is skipped.
        const JsonList problems = jl(jv(r, "problems"));
        if (!problems.isEmpty())
            throw KitFailure(jsonText(problems.first()));
    };
    const bool done = co_await run(std::move(check), QStringLiteral("Online payments checked"));
    if (done && self)
        _changed();
}

// The common end of most changes. The callback may be empty, so it's tested first. The load isn't
// awaited; callers have nothing left to do after this.
void InvoiceWorkspaceDialog::_changed() {
    if (onChanged)
        onChanged();
    _load();
}

// ---- layout ----

QWidget* InvoiceWorkspaceDialog::_card(const QString& label, const QString& value,
                                       const QString& name, std::optional<QColor> color,
                                       QWidget* third) {
    // One figure with its label. Without a colour the value keeps the default text colour; third
    // is an optional widget under the value, such as the deposit button or the co-pay line.
    auto* inner = new QWidget;
    auto* v = new QVBoxLayout(inner);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    v->addWidget(pui::grey(label, 12));
    v->addWidget(styled(value,
                        QStringLiteral("font-size:16px;font-weight:700;%1")
                            .arg(color ? "color:" + color->name() + ";" : QString()),
                        name));
    if (third)
        v->addWidget(third);
    return pui::box(inner, Qt::white, Theme::lines, 10);
}

// Payments aren't tied to items, so the sum paid is spread over the lines from the top. With 70
// paid and lines of 50, 30 and 20, the first takes 50 and is PAID, the second gets the other 20
// and reads PART PAID, and the third gets nothing and reads BALANCE DUE. The order of the items
// thus decides which of them look paid.
QList<CellRow> InvoiceWorkspaceDialog::_itemRows(const JsonList& items) {
    const double paid = _paid();
    double remaining = paid;
    QList<CellRow> out;
    int index = 0;
    for (const Json& item : items) {
        const double line = _n(jv(item, "lineTotal"));
        // Takes the smaller of what is left and what the line costs. A line of 0 is covered by 0
        // and so counts as PAID even when no money remains.
        const double covered = remaining >= line ? line : remaining;
        CellRow row = {cell(js(item, "description")), cell(jsonText(jv(item, "quantity"))),
                       cell(jfmt(_n(jv(item, "unitPrice")))), cell(jfmt(line))};
        if (paid > 0) {
            QLabel* state = nullptr;
            if (covered >= line)
                state = cell(QStringLiteral("PAID"), {.c = QColor(0x16, 0xA3, 0x4A)});
            else if (covered > 0)
                state = cell("~ PART PAID " + jfmt(covered) + " of " + jfmt(line),
                             {.c = QColor(0xEA, 0x58, 0x0C)});
            else
                state = cell(QStringLiteral("BALANCE DUE"), {.c = QColor(0xEA, 0x58, 0x0C)});
            state->setObjectName(QStringLiteral("itemState%1").arg(index));
            row.append(state);
        }
        remaining -= covered;
        if (_billingRole()) {
            auto* v = new QToolButton;
            v->setObjectName(QStringLiteral("voidItem%1").arg(index));
            v->setIcon(kitIcon(QStringLiteral("delete"), QColor(0xDC, 0x26, 0x26)));
            described(v, QStringLiteral("Void this line item"));
            // The item is copied into the callback, as the list it comes from lasts only as long
            // as the drawing.
            connect(v, &QToolButton::clicked, this, [this, item] { _voidItem(item); });
            row.append(v);
        }
        out.append(row);
        ++index;
    }
    return out;
}

// Throws away the content and the buttons and draws both again from the members, without sending
// anything. Until the invoice has arrived it draws only the error or a loading bar, with a Close
// button, and returns.
void InvoiceWorkspaceDialog::rebuild() {
    billing_ui::clear(_content);
    billing_ui::clear(_actions);
    if (!_invoice) {
        if (_error)
            _content->addWidget(messageBar(_error));
        else {
            auto* bar = new QProgressBar;
            // A range from 0 to 0 turns the bar into a moving one without a percentage, since the
            // length of the wait isn't known.
            bar->setRange(0, 0);
            bar->setObjectName(QStringLiteral("workspaceLoading"));
            _content->addWidget(bar);
        }
        _actions->addStretch();
        auto* close = btn(QStringLiteral("Close"), [this] { reject(); });
        close->setObjectName(QStringLiteral("workspaceClose"));
        _actions->addWidget(close);
        return;
    }
    // Enlarges only the narrow loading window. Later redraws leave the size alone as long as the
    // user keeps it at least 800 wide.
    if (width() < 800)
        resize(800, 720);
    // A reference into _invoice is good for the whole method because nothing here awaits, so no
    // load can replace the invoice halfway.
    const Json& inv = *_invoice;
    const Json patient = jm(jv(inv, "patient"));
    const Json visit = _visit();
    QString title = js(inv, "invoiceNumber");
    if (title.isEmpty())
        title = QStringLiteral("Invoice");
    title += "  ·  " + js(patient, "firstName") + " " + js(patient, "lastName");
    if (!js(visit, "visitCode").isEmpty())
        title += "  ·  Visit " + js(visit, "visitCode");
    _title->setText(title);
    _badge->setText(_status());

    _content->addWidget(messageBar(_error));
    // Follows the status the server gave, not the balance worked out here; the badge further down
    // uses the balance.
    if (_status() == "PAID")
        _content->addWidget(
            pui::box(styled(QStringLiteral("Payment received — the doctor can now complete the "
                                           "consultation and close the visit."),
                            QStringLiteral("color:#166534;"), QStringLiteral("paidNotice")),
                     QColor(0xDC, 0xFC, 0xE7), QColor(0x86, 0xEF, 0xAC), 10));
    if (_insSummary && jv(*_insSummary, "hasInsurance") == Json(true)) {
        const Json& s = *_insSummary;
        const QString line = js(s, "insurerName") +
                             "  ·  Policy: " + js(jm(jv(s, "policy")), "policyNumber") + "  ·  " +
                             js(s, "coveragePercentage") + "% Coverage, patient pays " +
                             js(s, "patientPercentage") + "%";
        _content->addWidget(pui::box(
            styled(line, QStringLiteral("color:#1E40AF;"), QStringLiteral("insuranceNotice")),
            QColor(0xDB, 0xEA, 0xFE), QColor(0x93, 0xC5, 0xFD), 10));
    }

    const double total = _total(), paid = _paid(), balance = _balance();
    auto* cards = new QWidget;
    auto* ch = new QHBoxLayout(cards);
    ch->setContentsMargins(0, 0, 0, 0);
    ch->addWidget(_card(QStringLiteral("Total Bill"), _m(total), QStringLiteral("cardTotal")), 1);
    // In a split bill the cards for the two shares take the place of Paid and Balance, and the sum
    // paid so far shows up only in the line under the co-pay.
    if (_split()) {
        const double pct = _copayPct();
        ch->addWidget(_card(QStringLiteral("Insurance (%1%)").arg(wholeText(100 - pct)),
                            _m(_insAmt()), QStringLiteral("cardInsurance")),
                      1);
        QString third;
        // Compares the payments with the patient's share alone. For 50,000 with a 20 percent
        // co-pay that share is 10,000; once 10,000 is paid the card reads "Copay collected",
        // although 40,000 of the bill is still open.
        if (_patientAmt() - paid > 0)
            third = "Balance due: " + _m(_patientAmt() - paid);
        else if (paid > 0)
            third = QStringLiteral("Copay collected");
        ch->addWidget(_card(QStringLiteral("Patient Copay (%1%)").arg(wholeText(pct)),
                            _m(_patientAmt()), QStringLiteral("cardCopay"), std::nullopt,
                            pui::grey(third, 12, QStringLiteral("copayLine"))),
                      1);
    } else {
        ch->addWidget(_card(QStringLiteral("Paid"), _m(paid), QStringLiteral("cardPaid"),
                            QColor(0x16, 0xA3, 0x4A)),
                      1);
        ch->addWidget(
            _card(QStringLiteral("Balance"), _m(balance), QStringLiteral("cardBalance"),
                  balance > 0 ? std::optional<QColor>(QColor(0xEA, 0x58, 0x0C)) : std::nullopt),
            1);
    }
    QWidget* deposit = nullptr;
    // A wallet belongs to a patient: no deposit without one.
    if (jv(inv, "patient").is_object() && !_patientId().isEmpty()) {
        deposit = btn(QStringLiteral("+ Deposit"), [this] { _deposit(); });
        deposit->setObjectName(QStringLiteral("walletDeposit"));
    }
    ch->addWidget(_card(QStringLiteral("Wallet"),
                        _wallet ? _m(jv(*_wallet, "balance")) : QStringLiteral("UGX 0"),
                        QStringLiteral("cardWallet"), std::nullopt, deposit),
                  1);
    _content->addWidget(cards);

    auto* itemsHead = new QWidget;
    auto* ih = new QHBoxLayout(itemsHead);
    ih->setContentsMargins(0, 8, 0, 0);
    ih->addWidget(pui::bold(QStringLiteral("Line Items"), 15));
    if (!_closed()) {
        auto* add = btn(QStringLiteral("Add Item"), [this] { _addItem(); },
                        {.icon = QStringLiteral("list-add")});
        add->setObjectName(QStringLiteral("addItem"));
        ih->addWidget(add);
    }
    ih->addStretch();
    _content->addWidget(itemsHead);
    const JsonList items = _l("items");
    if (items.isEmpty())
        _content->addWidget(pui::grey(QStringLiteral("No items yet."), 13));
    else {
        QStringList headers = {"Description", "Qty", "Price", "Total"};
        QList<int> weights = {4, 1, 2, 2};
        // These extra columns have to be added under the same tests and in the same order as
        // _itemRows adds its cells, otherwise headers and cells no longer match.
        if (paid > 0) {
            headers << "Status";
            weights << 2;
        }
        if (_billingRole()) {
            headers << "";
            weights << 1;
        }
        auto* t = table(headers, _itemRows(items), weights);
        t->setObjectName(QStringLiteral("itemTable"));
        _content->addWidget(t);
    }

    auto* payHead = new QWidget;
    auto* ph = new QHBoxLayout(payHead);
    ph->setContentsMargins(0, 8, 0, 0);
    ph->addWidget(pui::bold(QStringLiteral("Payments"), 15));
    // The second test keeps the badge off an invoice that comes to 0 and has no payments.
    if (balance <= 0 && paid > 0) {
        auto* full = webBadge(QStringLiteral("Fully Paid"), Theme::green);
        full->setObjectName(QStringLiteral("fullyPaid"));
        ph->addWidget(full);
    }
    ph->addStretch();
    _content->addWidget(payHead);
    const JsonList payments = _l("payments");
    if (payments.isEmpty())
        _content->addWidget(pui::grey(QStringLiteral("No payments yet."), 13));
    int pi = 0;
    for (const Json& p : payments) {
        auto* line = new QWidget;
        auto* lh = new QHBoxLayout(line);
        lh->setContentsMargins(0, 0, 0, 0);
        lh->addWidget(pui::text("UGX " + jfmt(_n(jv(p, "amount"))) + " via " +
                                    (js(p, "method") == "ONLINE" ? QStringLiteral("Online payment")
                                                                 : methodLabel(js(p, "method"))),
                                {}, QStringLiteral("payment%1").arg(pi++)));
        lh->addStretch();
        // Prefers the time the money was received and uses the time of the record only when there
        // is none.
        const Json& at = jv(p, "receivedAt").is_null() ? jv(p, "createdAt") : jv(p, "receivedAt");
        QString when = jd(at, {.time = true});
        if (!js(p, "reference").isEmpty())
            when += " · " + js(p, "reference");
        lh->addWidget(pui::grey(when, 12));
        _content->addWidget(line);
    }
    if (!_orders.isEmpty()) {
        auto* head = new QWidget;
        auto* oh = new QHBoxLayout(head);
        oh->setContentsMargins(0, 8, 0, 0);
        oh->addWidget(pui::bold(QStringLiteral("Online Payments"), 15));
        oh->addWidget(pui::grey(
            QString::number(_orders.size()) + (_orders.size() == 1 ? " order" : " orders"), 12));
        oh->addStretch();
        auto* check = btn(QStringLiteral("Check payments"), [this] { _checkOrders(); });
        check->setObjectName(QStringLiteral("checkOrders"));
        oh->addWidget(check);
        _content->addWidget(head);
        int oi = 0;
        for (const Json& o : _orders) {
            const QString status = js(o, "status");
            // A COMPLETED order can end in two ways: with notRecorded empty it is shown with its
            // receipt number, otherwise the text in notRecorded is shown instead. The second
            // COMPLETED branch relies on the first having been tried before it. A status not
            // listed here is shown as it came.
            QString said;
            if (status == "PENDING")
                said = QStringLiteral("Waiting for the patient to pay");
            else if (status == "COMPLETED" && js(o, "notRecorded").isEmpty())
                said = "Paid · receipt " + js(o, "receiptNo");
            else if (status == "COMPLETED")
                said = js(o, "notRecorded");
            else if (status == "FAILED")
                said = QStringLiteral("Failed: nothing was paid");
            else if (status == "REVERSED")
                said = QStringLiteral("Reversed: nothing was paid");
            else
                said = status;
            auto* line = new QWidget;
            auto* lh = new QHBoxLayout(line);
            lh->setContentsMargins(0, 0, 0, 0);
            lh->addWidget(pui::text("UGX " + jfmt(_n(jv(o, "amount"))) + " · " + said, {},
                                    QStringLiteral("order%1").arg(oi)));
            lh->addStretch();
            lh->addWidget(pui::grey(
                jd(jv(o, "submittedAt"), {.time = true}) + " · " + js(o, "submittedByName"), 12));
            // Only an order still waiting for the patient, and one that has an address, gets the
            // button that opens its page again.
            if (status == "PENDING" && !js(o, "redirectUrl").isEmpty()) {
                const QString url = js(o, "redirectUrl");
                auto* open = btn(QStringLiteral("Open payment page"), [this, url] {
                    // Applies the same scheme test as _pesapal before the address leaves the
                    // program, but an address of another kind is passed over without a message
                    // here.
                    const QUrl address(url);
                    if (address.scheme() == "http" || address.scheme() == "https")
                        openFile(url);
                });
                open->setObjectName(QStringLiteral("openOrder%1").arg(oi));
                lh->addWidget(open);
            }
            ++oi;
            _content->addWidget(line);
        }
    }
    if (!_walletTx.isEmpty()) {
        _content->addWidget(pui::bold(QStringLiteral("Wallet Transactions"), 15));
        // Shows at most five entries, taken from the front in the order the server sent them.
        for (int i = 0; i < std::min<int>(5, static_cast<int>(_walletTx.size())); ++i) {
            const Json& t = _walletTx[i];
            const QString type = js(t, "type");
            // Deposits and refunds put money into the wallet and get a plus; every other type gets
            // a minus.
            const QString sign = type == "DEPOSIT" || type == "REFUND" ? "+" : "-";
            auto* line = pui::row({webBadge(type), pui::text(js(t, "description")),
                                   pui::text(sign + "UGX " + jfmt(_n(jv(t, "amount"))), {},
                                             QStringLiteral("walletTx%1").arg(i))});
            _content->addWidget(line);
        }
    }
    _content->addStretch();

    // A button that isn't enabled is given an empty function in place of its handler. It can stay
    // in the row, as Collect Payment does at a balance of 0, without starting anything.
    auto action = [this](const QString& text, const QString& name, bool enabled,
                         std::function<void()> does, BtnOptions options = {}) {
        auto* b = btn(text, enabled ? std::move(does) : std::function<void()>(), options);
        b->setObjectName(name);
        _actions->addWidget(b);
    };
    if (_mayCollect() && !_closed())
        action(QStringLiteral("Collect Payment"), QStringLiteral("collectPayment"), balance > 0,
               [this] { _pay(); }, {.primary = true});
    action(QStringLiteral("Payer Split"), QStringLiteral("payerSplit"), true,
           [this] { _payerSplit(); });
    action(QStringLiteral("Print Invoice"), QStringLiteral("printInvoice"), true,
           [this] { _printDoc(false); });
    if (paid > 0)
        action(QStringLiteral("Print Receipt"), QStringLiteral("printReceipt"), true,
               [this] { _printDoc(true); });
    // Drawn for closed invoices as well, where _pesapal answers with a message. The amount is
    // worked out when the button is pressed, from the invoice loaded at that moment.
    if (_mayCollect())
        action(QStringLiteral("Pay via Pesapal"), QStringLiteral("payOnline"), balance > 0,
               [this] { _pesapal(_total() - _paid()); });
    // Doesn't depend on _closed, so money paid on an invoice that was voided later can still be
    // given back by a finance role.
    if (paid > 0 && _financeRole())
        action(QStringLiteral("Refund"), QStringLiteral("refund"), true, [this] { _refund(); },
               {.danger = true});
    _actions->addStretch();
    auto* close = btn(QStringLiteral("Close"), [this] { reject(); });
    close->setObjectName(QStringLiteral("workspaceClose"));
    _actions->addWidget(close);
}

// ---- items ----

QCoro::Task<> InvoiceWorkspaceDialog::_addItem() {
    QPointer<InvoiceWorkspaceDialog> self(this);
    // Fetched at the first use and then kept as long as the dialog lives. If the request fails or
    // the list comes back empty, the next press asks again, and meanwhile the form still takes a
    // custom item.
    if (_catalogue.isEmpty()) {
        try {
            // The services of the invoice's own site, else of the first site.
            QString site = _invoice ? js(*_invoice, "siteId") : QString();
            if (site.isEmpty())
                site = _siteId;
            const Json r = co_await call(QStringLiteral("GET"),
                                         "/api/service-catalog?site_id=" + queryValue(site));
            if (!self)
                co_return;
            _catalogue = rows(r);
        } catch (...) {
        }
        if (!self)
            co_return;
    }
    struct Form {
        TextController description, quantity{QStringLiteral("1")}, price;
        QString serviceId;
    };
    auto form = std::make_shared<Form>();
    const JsonList catalogue = _catalogue;
    // Looks the service up by the id in the form and returns a copy, or none for "Custom item",
    // whose id is empty.
    auto chosen = [form, catalogue]() -> std::optional<Json> {
        for (const Json& c : catalogue)
            if (!form->serviceId.isEmpty() && jsonText(jv(c, "id")) == form->serviceId)
                return c;
        return std::nullopt;
    };
    DialogBuilder build = [form, catalogue, chosen](std::function<void()> rebuild) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(lbl(QStringLiteral("Service (optional)")));
        Options options = {{"", "Custom item"}};
        for (const Json& c : catalogue)
            options.append(
                {jsonText(jv(c, "id")), js(c, "name") + " — UGX " + jfmt(jn(jv(c, "price")))});
        // Choosing a service copies its name and price into the fields. "Custom item" has an empty
        // id, so what was typed or copied before stays there for the user to change.
        auto* service = dd(form->serviceId, options, [form, catalogue, rebuild](QString id) {
            form->serviceId = id;
            for (const Json& c : catalogue)
                if (jsonText(jv(c, "id")) == id) {
                    form->description.setText(js(c, "name"));
                    form->price.setText(jv(c, "price").is_null() ? QString()
                                                                 : jsonText(jv(c, "price")));
                }
            // Queued because the redraw replaces the drop-down whose callback is still running.
            // The other forms in this dialog do the same from their boxes and lists.
            QMetaObject::invokeMethod(qApp, rebuild, Qt::QueuedConnection);
        });
        service->setObjectName(QStringLiteral("itemService"));
        v->addWidget(service);
        v->addWidget(lbl(QStringLiteral("Description")));
        auto* d = tf(form->description);
        d->setObjectName(QStringLiteral("itemDescription"));
        v->addWidget(d);
        auto* q = tf(form->quantity, {.number = true});
        q->setObjectName(QStringLiteral("itemQuantity"));
        // The price can't be typed over when a service is chosen and the price is above 0. A
        // service listed at 0 or without a price leaves the field open, so an amount can be
        // entered for it.
        const bool locked = chosen() && readAmount(form->price.text()).value.value_or(0) > 0;
        QWidget* priceField = nullptr;
        if (locked)
            priceField = pui::text(form->price.text(), {}, QStringLiteral("itemPriceLocked"));
        else {
            priceField = tf(form->price, {.number = true});
            priceField->setObjectName(QStringLiteral("itemPrice"));
        }
        auto* side = new QWidget;
        auto* sh = new QHBoxLayout(side);
        sh->setContentsMargins(0, 0, 0, 0);
        sh->addWidget(pui::column({lbl(QStringLiteral("Quantity")), q}), 1);
        sh->addWidget(pui::column({lbl(locked ? QStringLiteral("Unit Price (catalogue, locked)")
                                              : QStringLiteral("Unit Price")),
                                   priceField}),
                      1);
        v->addWidget(side);
        return w;
    };
    // A quantity that is not a whole number of 1 or more is refused here, not sent as 1.
    Action add = [this, form]() -> QCoro::Task<> {
        const auto qty = wholeQuantity(form->quantity.text());
        if (!qty)
            throw KitFailure(QStringLiteral("The quantity must be a whole number of 1 or more."));
        requireAmount(form->price.text(), QStringLiteral("itemPrice"),
                      {.what = QStringLiteral("The unit price")});
        // The dereferenced price relies on requireAmount having passed just before. The quantity
        // goes out as a number and the price as text.
        Json body = {{"description", form->description.text().trimmed().toStdString()},
                     {"quantity", *qty},
                     {"unitPrice", plainAmount(form->price.text())->toStdString()}};
        // Left out for a custom item, so the server isn't sent an empty service id.
        if (!form->serviceId.isEmpty())
            body["serviceId"] = form->serviceId.toStdString();
        co_await call(QStringLiteral("POST"), "/api/invoices/" + pathSegment(invoiceId) + "/items",
                      body);
    };
    DialogOptions options{.width = 520};
    const bool added =
        co_await dialog(QStringLiteral("Add Invoice Item"), std::move(build),
                        QStringLiteral("Add Item"), std::move(add), std::move(options));
    if (!added || !self)
        co_return;
    toast(QStringLiteral("Item added"));
    _changed();
}

// The first of the two steps that voiding and refunding share. It only gathers the form and sends
// nothing; the caller has to go on with _supervisor, as the button text announces.
QCoro::Task<bool> InvoiceWorkspaceDialog::_confirm(QString title, DialogBuilder content,
                                                   std::function<bool()> enabled) {
    DialogOptions options{.enabled = std::move(enabled)};
    co_return co_await confirmed(*this, title, std::move(content),
                                 QStringLiteral("Next: supervisor approval"), std::move(options));
}

// Asks for a supervisor's sign-in and gives back the token the server issued, or none if the user
// cancels. The caller sends that token along with its own request. The state is shared by the
// builder, the enabled test and the check, which runs on while the form is being redrawn.
QCoro::Task<std::optional<QString>> InvoiceWorkspaceDialog::_supervisor() {
    QPointer<InvoiceWorkspaceDialog> self(this);
    auto st = std::make_shared<SupervisorCheck>();
    DialogBuilder build = [this, st](std::function<void()> rebuild) -> QWidget* {
        // Stored at each build so that _verifySupervisor can redraw this form when the check
        // starts and when it ends.
        st->rebuild = rebuild;
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        if (!st->token.isEmpty()) {
            v->addWidget(styled("Verified: " + st->name, QStringLiteral("color:#16A34A;"),
                                QStringLiteral("supervisorVerified")));
        } else {
            auto* email = tf(st->email, {.hint = QStringLiteral("Supervisor email")});
            email->setObjectName(QStringLiteral("supervisorEmail"));
            v->addWidget(email);
            auto* password = new PasswordField(st->password, {.hint = "Supervisor password"});
            password->setObjectName(QStringLiteral("supervisorPassword"));
            v->addWidget(password);
            auto verify = [this, st] { _verifySupervisor(st); };
            // While a check is running the button has no handler, so a second press can't start
            // another one.
            auto* b = btn(st->busy ? QStringLiteral("Verifying…")
                                   : QStringLiteral("Verify Supervisor PIN"),
                          st->busy ? std::function<void()>() : std::function<void()>(verify),
                          {.icon = QStringLiteral("security-high")});
            b->setObjectName(QStringLiteral("verifySupervisor"));
            v->addWidget(b);
        }
        if (!st->error.isEmpty())
            v->addWidget(styled(st->error, QStringLiteral("color:#DC2626;font-size:12px;"),
                                QStringLiteral("supervisorError")));
        return w;
    };
    // "Continue" opens up only when the token is there, that is after the server has confirmed the
    // sign-in.
    DialogOptions options{.enabled = [st] { return !st->token.isEmpty(); }};
    const bool ok =
        co_await confirmed(*this, QStringLiteral("Supervisor approval required"), std::move(build),
                           QStringLiteral("Continue"), std::move(options));
    // Only "Continue" hands the approval on; Cancel drops the action even after verifying.
    if (!ok || !self || st->token.isEmpty())
        co_return std::nullopt;
    co_return st->token;
}

// Parameters, not captures: the button that starts the check goes with the next rebuild.
QCoro::Task<> InvoiceWorkspaceDialog::_verifySupervisor(std::shared_ptr<SupervisorCheck> st) {
    // Marks the form as busy, asks the server and leaves either a token with a name or an error
    // text in st. It returns nothing; the approval form shows the outcome when it is redrawn.
    QPointer<InvoiceWorkspaceDialog> alive(this);
    st->busy = true;
    st->error.clear();
    st->rebuild();
    try {
        // The email is trimmed, but the password is sent exactly as typed, since spaces may belong
        // to it.
        const Json body = {{"supervisorEmail", st->email.text().trimmed().toStdString()},
                           {"password", st->password.text().toStdString()}};
        const Json r = co_await call(QStringLiteral("POST"),
                                     QStringLiteral("/api/audit/verify-supervisor"), body);
        // Only an explicit true counts. With anything else the token stays empty, so "Continue"
        // stays closed and the server's message or a general one is shown.
        if (jv(r, "verified") == Json(true)) {
            st->token = jsonText(jv(r, "verificationToken"));
            st->name = js(r, "supervisorName");
        } else {
            st->error = js(r, "message").isEmpty() ? QStringLiteral("Verification failed")
                                                   : js(r, "message");
        }
    } catch (...) {
        st->error = failureMessage(std::current_exception());
    }
    // st may be written even if the dialog has gone, as this coroutine holds a share of it. The
    // redraw reaches into widgets and so needs the test.
    st->busy = false;
    if (alive)
        st->rebuild();
}

// Removes a line or lowers its quantity in three steps: the form with the reason, the supervisor's
// approval and then the request. Leaving at either of the first two steps sends no change to the
// item.
QCoro::Task<> InvoiceWorkspaceDialog::_voidItem(Json item) {
    QPointer<InvoiceWorkspaceDialog> self(this);
    struct Form {
        TextController reason, newQty;
        bool reduce = false;
    };
    auto form = std::make_shared<Form>();
    const double qty = jn(jv(item, "quantity"));
    // Suggests one less than now: 3 gives "2", and 2.5 gives 1.5, which is cut to "1". A quantity
    // of 1 or below gives "1".
    form->newQty.setText(qty > 1 ? QString::number(static_cast<long long>(std::trunc(qty - 1)))
                                 : QStringLiteral("1"));
    DialogBuilder build = [form, item, qty](std::function<void()> rebuild) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(pui::bold(js(item, "description"), 14));
        v->addWidget(pui::grey("Current: Qty " + jsonText(jv(item, "quantity")) + " × " +
                                   _m(jv(item, "unitPrice")) + " = " + _m(jv(item, "lineTotal")),
                               12));
        // With a quantity of 1 or less the box isn't drawn, so reduce stays false and the item can
        // only be removed.
        if (qty > 1) {
            auto* reduce =
                new QCheckBox(QStringLiteral("Reduce quantity instead of removing the item"));
            reduce->setObjectName(QStringLiteral("reduceQuantity"));
            reduce->setChecked(form->reduce);
            QObject::connect(reduce, &QCheckBox::toggled, reduce, [form, rebuild](bool on) {
                form->reduce = on;
                QMetaObject::invokeMethod(qApp, rebuild, Qt::QueuedConnection);
            });
            v->addWidget(reduce);
        }
        if (form->reduce) {
            v->addWidget(lbl(QStringLiteral("New quantity")));
            auto* nq = tf(form->newQty, {.number = true});
            nq->setObjectName(QStringLiteral("newQuantity"));
            v->addWidget(nq);
        }
        v->addWidget(lbl(QStringLiteral("Reason *")));
        auto* r = tf(form->reason, {.lines = 2, .onChanged = [rebuild](QString) { rebuild(); }});
        r->setObjectName(QStringLiteral("voidItemReason"));
        v->addWidget(r);
        return w;
    };
    std::function<bool()> enabled = [form] { return !form->reason.text().trimmed().isEmpty(); };
    // A new quantity that is not a whole number of 1 or more is refused before any approval.
    for (;;) {
        // The builder and the test are passed as copies, not moved, because the loop may show the
        // form again. The entries live in the shared form, so the user finds the reason and the
        // wrong number as they were.
        const bool next = co_await _confirm(QStringLiteral("Void Line Item"), build, enabled);
        if (!next || !self)
            co_return;
        // A removal passes at once, as the quantity isn't used then. For a reduction this test is
        // also what lets the request below dereference wholeQuantity.
        if (!form->reduce || wholeQuantity(form->newQty.text()))
            break;
        toast(QStringLiteral("The new quantity must be a whole number of 1 or more."));
    }
    const std::optional<QString> token = co_await _supervisor();
    if (!token || !self)
        co_return;
    const QString itemId = jsonText(jv(item, "id"));
    Action act = [this, form, itemId, token]() -> QCoro::Task<> {
        const std::string reason = form->reason.text().trimmed().toStdString();
        if (form->reduce) {
            const Json body = {{"newQuantity", *wholeQuantity(form->newQty.text())},
                               {"supervisorToken", token->toStdString()},
                               {"reason", reason}};
            co_await call(QStringLiteral("PATCH"),
                          "/api/invoice-items/" + pathSegment(itemId) + "/qty", body);
        } else {
            // This DELETE carries a body, because the token and the reason have to reach the
            // server with it.
            const Json body = {{"supervisorToken", token->toStdString()}, {"reason", reason}};
            co_await call(QStringLiteral("DELETE"), "/api/invoice-items/" + pathSegment(itemId),
                          body);
        }
    };
    const bool ok = co_await run(std::move(act), QStringLiteral("Item updated"));
    if (ok && self)
        _changed();
}

// ---- collecting a payment ----

QCoro::Task<> InvoiceWorkspaceDialog::_pay() {
    // Fills a form from the visit and the totals, lets the user change it and then sends one of
    // three requests: a charge to a group account, a payment from the wallet or an ordinary
    // payment on the invoice. The figures are copied before the dialog opens, so a load that
    // finishes meanwhile doesn't change them under the user's hands.
    QPointer<InvoiceWorkspaceDialog> self(this);
    struct Form {
        QString billMode, method, accountId;
        TextController amount, usd, rate, mobile, momoRef, card, billNo, claimRef, reference;
        QSet<QString> selected;
    };
    auto f = std::make_shared<Form>();
    const Json visit = _visit();
    f->billMode = js(visit, "billMode");
    // Reception's choice picks the method to start with: MPESA gives mobile money and CARD gives
    // the card. Everything else, INSURANCE and ACCOUNT included, starts at cash.
    f->method = f->billMode == "MPESA"  ? QStringLiteral("MOMO_MANUAL")
                : f->billMode == "CARD" ? QStringLiteral("CARD_MANUAL")
                                        : QStringLiteral("CASH");
    // An answer whose rate is null counts as no official rate. The form then starts with the
    // default rate and says so beside it.
    const bool officialRate = _usdRate && !jv(*_usdRate, "rate").is_null();
    f->rate.setText(officialRate ? jsonText(jv(*_usdRate, "rate")) : kDefaultRate);
    f->billNo.setText(js(visit, "billNo"));
    f->claimRef.setText(js(visit, "claimReferenceNo"));
    // Items charged to the insurer don't appear in the list of items to tick.
    JsonList payable;
    for (const Json& i : _l("items"))
        if (js(i, "payerType") != "INSURANCE")
            payable.append(i);
    const double total = _total(), paid = _paid();
    // Kept at 0 or above, so an overpaid invoice doesn't suggest a negative payment.
    const double due = std::max(0.0, total - paid);
    const double walletBalance = _wallet ? _n(jv(*_wallet, "balance")) : 0;
    const bool split = _split();
    const double copayPct = _copayPct(), insAmt = _insAmt(), patientAmt = _patientAmt();
    // In a split bill the form opens with what is left of the patient's share, and otherwise with
    // all that is due. For 50,000 with a 20 percent co-pay and 4,000 paid it opens at 10,000 -
    // 4,000 = 6,000. With 10,000 paid the share is settled and it opens at the other 40,000.
    const double opening = split && patientAmt - paid > 0 ? patientAmt - paid : due;
    if (opening > 0)
        f->amount.setText(wholeText(opening));
    const JsonList accounts = _groupAccounts;
    const QString who = role;

    // Runs again after a redraw is asked for. It copies the figures but shares f, so an entry made
    // in one run is still there in the next.
    DialogBuilder build = [=, this](std::function<void()> rebuild) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        // Text that can't be read counts as 0 here, which only silences the hints below; the send
        // action checks the field itself.
        const double amount = readAmount(f->amount.text()).value.value_or(0);
        auto later = [rebuild] { QMetaObject::invokeMethod(qApp, rebuild, Qt::QueuedConnection); };
        if (!f->billMode.isEmpty()) {
            static const QMap<QString, QString> labels = {{"CASH", "Cash"},
                                                          {"MPESA", "Mobile Money"},
                                                          {"CARD", "Card"},
                                                          {"INSURANCE", "Insurance"},
                                                          {"ACCOUNT", "Account"}};
            QString text = "Reception billing setup: " + labels.value(f->billMode, f->billMode);
            if (!js(visit, "memberCardNo").isEmpty())
                text += "\nMember Card: " + js(visit, "memberCardNo");
            if (!js(visit, "claimReferenceNo").isEmpty())
                text += "\nClaim Ref: " + js(visit, "claimReferenceNo");
            v->addWidget(pui::box(pui::grey(text, 12, QStringLiteral("receptionSetup")),
                                  QColor(0xF3, 0xF4, 0xF6), Theme::lines, 8));
        }
        // Just a warning: the button stays usable, and it is the server's refusal that leads to an
        // approval request. Exactly 2,000,000 gives no warning, 2,000,001 does. The text repeats
        // the figure, so it has to change together with kCashierLimit.
        if (who == "CASHIER" && amount > kCashierLimit)
            v->addWidget(styled(QStringLiteral("Amount exceeds cashier limit of UGX 2,000,000. "
                                               "Approval from an Accountant is required."),
                                QStringLiteral("color:#DC2626;font-size:12px;"),
                                QStringLiteral("cashierWarning")));
        if (split) {
            QString line = QStringLiteral("Insurance pays %1%: %2  ·  Patient copay %3%: %4")
                               .arg(wholeText(100 - copayPct), _m(insAmt), wholeText(copayPct),
                                    _m(patientAmt));
            if (paid > 0)
                line += "  ·  Already paid " + _m(paid);
            v->addWidget(pui::grey(line, 12, QStringLiteral("splitLine")));
        }
        // With fewer than two items there is nothing to pick, so the list isn't drawn.
        if (payable.size() >= 2) {
            v->addWidget(lbl(QStringLiteral("Select items to pay for")));
            int i = 0;
            for (const Json& item : payable) {
                const QString id = jsonText(jv(item, "id"));
                auto* box = new QCheckBox(js(item, "description") + "  ·  UGX " +
                                          jfmt(jn(jv(item, "lineTotal"))));
                box->setObjectName(QStringLiteral("payItem%1").arg(i++));
                box->setChecked(f->selected.contains(id));
                // The ticks set the amount. Items of 3,000 and 5,000 ticked together give 8,000,
                // and clearing the last tick puts back all that is due. An amount typed by hand is
                // overwritten by the next tick.
                QObject::connect(box, &QCheckBox::toggled, box, [=](bool on) {
                    if (on)
                        f->selected.insert(id);
                    else
                        f->selected.remove(id);
                    if (f->selected.isEmpty())
                        f->amount.setText(wholeText(due));
                    else {
                        double sum = 0;
                        for (const Json& it : payable)
                            if (f->selected.contains(jsonText(jv(it, "id"))))
                                sum += jn(jv(it, "lineTotal"));
                        f->amount.setText(wholeText(sum));
                    }
                    later();
                });
                v->addWidget(box);
            }
        }
        v->addWidget(lbl(split ? QStringLiteral("Patient Copay Due (UGX)")
                               : QStringLiteral("Total Amount Due (UGX)")));
        auto* amountField =
            tf(f->amount, {.number = true, .onChanged = [rebuild](QString) { rebuild(); }});
        amountField->setObjectName(QStringLiteral("payAmount"));
        v->addWidget(amountField);
        v->addWidget(lbl(QStringLiteral("Payment Method")));
        Options methods = {{"CASH", "Cash (UGX)"},
                           {"USD_CASH", "USD Cash (Dollars)"},
                           {"MOMO_MANUAL", "Mobile Money (MTN / Airtel)"},
                           {"CARD_MANUAL", "Card (Visa / Mastercard)"}};
        // The wallet belongs to a patient: without one there is none to pay from.
        if (!_patientId().isEmpty())
            methods.append(
                qMakePair(QStringLiteral("WALLET"), "Wallet — Balance: " + _m(walletBalance)));
        if (!accounts.isEmpty()) {
            // One ANC account among them is enough for the combined label.
            bool anc = false;
            for (const Json& a : accounts)
                anc = anc || js(a, "type") == "ANC";
            methods.append(
                qMakePair(QStringLiteral("ACCOUNT"), anc ? QStringLiteral("ANC / Group Account")
                                                         : QStringLiteral("Group Account")));
        }
        auto* method = dd(f->method, methods, [f, later](QString m) {
            f->method = m;
            later();
        });
        method->setObjectName(QStringLiteral("payMethod"));
        v->addWidget(method);
        // Adds a labelled field. live is set for the two dollar fields, where each change works
        // out the shilling amount anew. The helper captures by reference and is used only while
        // the form is built, whereas the callback inside copies what it needs because it lives on.
        auto field = [&](const QString& label, TextController& c, const QString& name,
                         bool number = false, bool live = false) {
            v->addWidget(lbl(label));
            TfOptions o{.number = number};
            if (live)
                o.onChanged = [=](QString) {
                    // 10 dollars at a rate of 3700 put 37000 into the amount field. A rate that
                    // can't be read is taken as 3700 for this preview only; when the form is sent,
                    // requireAmount checks the rate as typed.
                    const double usd = readAmount(f->usd.text()).value.value_or(0);
                    const auto r = parseAmount(f->rate.text().trimmed());
                    f->amount.setText(wholeText(usd * r.value_or(3700)));
                    rebuild();
                };
            auto* input = tf(c, o);
            input->setObjectName(name);
            v->addWidget(input);
        };
        if (f->method == "USD_CASH") {
            field(QStringLiteral("Amount (USD)"), f->usd, QStringLiteral("payUsd"), true, true);
            field(QStringLiteral("Rate (UGX per $1) — edit if needed"), f->rate,
                  QStringLiteral("payRate"), true, true);
            if (!officialRate)
                v->addWidget(styled(QStringLiteral("No official rate is set for this site; ") +
                                        kDefaultRate + " is only a default. Check it.",
                                    QStringLiteral("color:#B45309;font-size:12px;"),
                                    QStringLiteral("defaultRateNote")));
            if (!f->usd.text().isEmpty())
                v->addWidget(pui::grey("= UGX " + jfmt(amount) + " will be recorded", 12,
                                       QStringLiteral("usdLine")));
        }
        if (f->method == "MOMO_MANUAL") {
            field(QStringLiteral("Mobile number"), f->mobile, QStringLiteral("payMobile"));
            field(QStringLiteral("MoMo reference"), f->momoRef, QStringLiteral("payMomoRef"));
        }
        if (f->method == "CARD_MANUAL")
            field(QStringLiteral("Card approval code"), f->card, QStringLiteral("payCard"));
        if (f->method == "WALLET") {
            // An amount equal to the balance is still enough. This too is only a hint and doesn't
            // close the button.
            const bool short_ = amount > walletBalance;
            v->addWidget(styled(
                "Available balance: " + _m(walletBalance) +
                    (short_ ? "  ·  Insufficient wallet balance for this amount." : QString()),
                short_ ? QStringLiteral("color:#DC2626;") : QStringLiteral("color:#64748B;"),
                QStringLiteral("walletLine")));
        }
        if (f->method == "ACCOUNT") {
            v->addWidget(lbl(QStringLiteral("Charge to Account")));
            int i = 0;
            for (const Json& a : accounts) {
                const QString id = jsonText(jv(a, "id"));
                // A suspended account stays visible with a note, but its button is disabled and it
                // can't be picked.
                const bool suspended = js(a, "status") == "SUSPENDED";
                auto* radio = new QRadioButton(
                    js(a, "name") + (suspended ? QStringLiteral(" (Suspended)") : QString()));
                radio->setObjectName(QStringLiteral("payAccount%1").arg(i++));
                // The choice is kept in f->accountId, and the redraw sets each button from it, so
                // Qt's own grouping is switched off. A press on the chosen button turns it off for
                // a moment; the id isn't cleared, and the redraw checks the button again. The
                // account can be changed but not deselected.
                radio->setAutoExclusive(false);
                radio->setChecked(f->accountId == id);
                radio->setEnabled(!suspended);
                QObject::connect(radio, &QRadioButton::toggled, radio, [f, id, later](bool on) {
                    if (on)
                        f->accountId = id;
                    later();
                });
                v->addWidget(radio);
                // An account can be charged up to its balance plus its credit limit. With a
                // balance of 20,000 and a limit of 50,000 an amount of 70,000 passes and 70,001 is
                // marked, but the account can still be chosen.
                const bool insufficient = amount > jn(jv(a, "balance")) + jn(jv(a, "creditLimit"));
                v->addWidget(pui::grey(js(a, "type") + " · " + js(a, "ownerName") +
                                           " · Balance: UGX " + jfmt(jn(jv(a, "balance"))) +
                                           (insufficient ? " · Insufficient" : ""),
                                       11));
            }
        }
        // These fields end up in the reference text of an ordinary payment. The wallet and account
        // requests have no such text, so they aren't offered there.
        if (f->method != "WALLET" && f->method != "ACCOUNT") {
            field(QStringLiteral("Bill No"), f->billNo, QStringLiteral("payBillNo"));
            if (f->billMode == "INSURANCE")
                field(QStringLiteral("Claim Ref"), f->claimRef, QStringLiteral("payClaimRef"));
            field(QStringLiteral("Reference"), f->reference, QStringLiteral("payReference"));
        }
        return w;
    };
    // Shared, because the send action is moved into the dialog while this method needs to read the
    // flag after the dialog has closed.
    auto approval = std::make_shared<bool>(false);
    // Kept as Json, so that the id is passed on in the type it came in, be it number or text, and
    // as null without a patient.
    const Json patientIdJson = _invoice ? jv(jm(jv(*_invoice, "patient")), "id") : Json();
    Action send = [=, this]() -> QCoro::Task<> {
        if (f->method == "USD_CASH") {
            requireAmount(f->usd.text(), QStringLiteral("payUsd"),
                          {.what = QStringLiteral("The amount in dollars"), .positive = true});
            requireAmount(f->rate.text(), QStringLiteral("payRate"),
                          {.what = QStringLiteral("The rate"), .positive = true});
        }
        // Checked for all methods, also for dollars, where the amount was worked out from the
        // other two fields but can still be edited.
        requireAmount(f->amount.text(), QStringLiteral("payAmount"), {.positive = true});
        const QString amountText = plainAmount(f->amount.text()).value_or(QString());
        const QString pid = patientIdJson.is_null() ? QString() : jsonText(patientIdJson);
        // A group account is charged through its own address, and the return keeps the ordinary
        // payment below from being sent as well. The wallet branch does the same.
        if (f->method == "ACCOUNT" && !f->accountId.isEmpty()) {
            const Json body = {{"invoiceId", invoiceId.toStdString()},
                               {"amount", amountText.toStdString()},
                               {"patientId", patientIdJson}};
            co_await call(QStringLiteral("POST"),
                          "/api/group-accounts/" + pathSegment(f->accountId) + "/charge", body);
            co_return;
        }
        if (f->method == "WALLET" && !pid.isEmpty()) {
            const Json body = {{"invoiceId", invoiceId.toStdString()},
                               {"amount", amountText.toStdString()}};
            co_await call(QStringLiteral("POST"),
                          "/api/patients/" + pathSegment(pid) + "/wallet/pay", body);
            co_return;
        }
        // What was entered beside the amount is folded into one line of text, with empty fields
        // left out: 10 dollars at 3700 with bill number 15 gives "USD 10.00 @ 3700 UGX/USD | Bill
        // No: 15".
        QStringList parts;
        if (f->method == "USD_CASH" && !f->usd.text().isEmpty())
            parts << "USD " +
                         QString::number(parseAmount(f->usd.text().trimmed()).value_or(0), 'f', 2) +
                         " @ " + f->rate.text() + " UGX/USD";
        if (!f->mobile.text().isEmpty())
            parts << "Mobile: " + f->mobile.text();
        if (!f->momoRef.text().isEmpty())
            parts << "MoMo Ref: " + f->momoRef.text();
        if (!f->card.text().isEmpty())
            parts << "Card Approval: " + f->card.text();
        if (!f->billNo.text().isEmpty())
            parts << "Bill No: " + f->billNo.text();
        if (f->billMode == "INSURANCE" && !f->claimRef.text().isEmpty())
            parts << "Claim Ref: " + f->claimRef.text();
        if (!f->reference.text().isEmpty())
            parts << f->reference.text();
        // The ticked items reach the server only as names in this text; the request has no list of
        // items.
        if (!f->selected.isEmpty()) {
            QStringList names;
            for (const Json& it : payable)
                if (f->selected.contains(jsonText(jv(it, "id"))))
                    names << js(it, "description");
            parts << "Paid items: " + names.join(", ");
        }
        Json body = {{"amount", amountText.toStdString()}, {"method", f->method.toStdString()}};
        if (!parts.isEmpty())
            body["reference"] = parts.join(" | ").toStdString();
        // Swallowing this one refusal lets the action end normally, so the dialog closes as done
        // and the code after it can turn to the approval. Any other failure is thrown on and the
        // form counts as not sent.
        try {
            co_await call(QStringLiteral("POST"),
                          "/api/invoices/" + pathSegment(invoiceId) + "/payments", body);
        } catch (const ApiException& e) {
            // Only the service's approval refusal turns into a request for approval.
            if (e.code != QStringLiteral("REQUIRES_APPROVAL"))
                throw;
            *approval = true;
        }
    };
    DialogOptions options{
        .enabled =
            // A typed amount that cannot be read is refused beside the field when pressed.
        [f] {
            return !f->amount.text().trimmed().isEmpty() &&
                   (f->method != "ACCOUNT" || !f->accountId.isEmpty());
        },
        .width = 520};
    const bool done =
        co_await dialog(QStringLiteral("Collect Payment"), std::move(build),
                        QStringLiteral("Collect Payment"), std::move(send), std::move(options));
    if (!done || !self)
        co_return;
    // Without this branch a refused payment would be announced as collected. _requestApproval
    // returns no result, so the opener is told and the invoice reloaded whether or not the request
    // got through.
    if (*approval) {
        co_await _requestApproval(plainAmount(f->amount.text()).value_or(QString()));
        if (self)
            _changed();
        co_return;
    }
    toast(QStringLiteral("Payment collected"));
    _changed();
}

QCoro::Task<> InvoiceWorkspaceDialog::_requestApproval(QString amount) {
    // Only asks: the body holds the invoice, the amount and a fixed reason, and no payment is
    // sent. The reason repeats the cashier limit in words and has to be changed along with
    // kCashierLimit.
    Action ask = [this, amount]() -> QCoro::Task<> {
        const Json body = {{"invoiceId", invoiceId.toStdString()},
                           {"requestedAmount", amount.toStdString()},
                           {"reason", "Exceeds cashier limit of 2,000,000 UGX"}};
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/payment-approvals"), body);
    };
    co_await run(std::move(ask),
                 QStringLiteral("Approval requested. An Accountant will review your request."));
}

// ---- refunds, deposits and the online order ----

QCoro::Task<> InvoiceWorkspaceDialog::_refund() {
    // Gives back all that was paid; the amount is shown but can't be edited. It takes the same
    // steps as _voidItem: _confirm for the form, _supervisor for the token, then the request.
    QPointer<InvoiceWorkspaceDialog> self(this);
    struct Form {
        QString method = QStringLiteral("CASH");
        TextController reason;
        bool toWallet = false;
    };
    auto f = std::make_shared<Form>();
    // Worked out once, so the sum the user saw and the supervisor approved is the sum that is
    // sent, even if a load finishes in between. With nothing paid it is 0 and the button stays
    // closed.
    const double amount = std::max(0.0, _paid());
    const QString number = _invoice ? js(*_invoice, "invoiceNumber") : QString();
    const QString wallet = _wallet ? _m(jv(*_wallet, "balance")) : QStringLiteral("UGX 0");
    DialogBuilder build = [f, amount, number, wallet](std::function<void()> rebuild) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(pui::grey("Invoice #" + number, 12));
        v->addWidget(lbl(QStringLiteral("Amount (UGX, fixed)")));
        v->addWidget(pui::bold(_m(amount), 15, 700, QStringLiteral("refundAmount")));
        v->addWidget(lbl(QStringLiteral("Refund Via")));
        auto* method = dd(f->method,
                          {{"CASH", "Cash"},
                           {"MOMO_MANUAL", "Mobile Money"},
                           {"CARD_MANUAL", "Card"},
                           {"WALLET", "Patient Wallet"}},
                          [f](QString m) { f->method = m; });
        method->setObjectName(QStringLiteral("refundMethod"));
        v->addWidget(method);
        v->addWidget(lbl(QStringLiteral("Reason *")));
        auto* reason = tf(f->reason, {.lines = 2, .onChanged = [rebuild](QString) { rebuild(); }});
        reason->setObjectName(QStringLiteral("refundReason"));
        v->addWidget(reason);
        auto* credit =
            new QCheckBox("Also credit refund amount to patient wallet (bal: " + wallet + ")");
        credit->setObjectName(QStringLiteral("refundToWallet"));
        credit->setChecked(f->toWallet);
        // No redraw is asked for, since nothing else in the form depends on this box.
        QObject::connect(credit, &QCheckBox::toggled, credit, [f](bool on) { f->toWallet = on; });
        v->addWidget(credit);
        return w;
    };
    std::function<bool()> enabled = [f, amount] {
        return !f->reason.text().trimmed().isEmpty() && amount > 0;
    };
    const bool next =
        co_await _confirm(QStringLiteral("Process Refund"), std::move(build), std::move(enabled));
    if (!next || !self)
        co_return;
    const std::optional<QString> token = co_await _supervisor();
    if (!token || !self)
        co_return;
    Action act = [this, f, amount, token]() -> QCoro::Task<> {
        // Sent as whole shillings in plain digits: 1500.5 goes out as "1501".
        const Json body = {{"amount", wholeText(amount).toStdString()},
                           {"reason", f->reason.text().trimmed().toStdString()},
                           {"refundToWallet", f->toWallet},
                           {"method", f->method.toStdString()},
                           {"supervisorToken", token->toStdString()}};
        co_await call(QStringLiteral("POST"), "/api/invoices/" + pathSegment(invoiceId) + "/refund",
                      body);
    };
    const bool ok = co_await run(std::move(act), QStringLiteral("Refund processed"));
    if (ok && self)
        _changed();
}

QCoro::Task<> InvoiceWorkspaceDialog::_deposit() {
    QPointer<InvoiceWorkspaceDialog> self(this);
    struct Form {
        TextController amount, description, reference;
    };
    // Shared with the send action, which reads the fields after the builder has returned.
    auto f = std::make_shared<Form>();
    const QString current = _wallet ? _m(jv(*_wallet, "balance")) : QStringLiteral("UGX 0");
    DialogBuilder build = [f, current](std::function<void()>) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(pui::grey("Current balance: " + current, 12));
        // The list holds plain pointers into the shared form. They are used only in the loop
        // below, while the builder's own copy of f keeps the form alive.
        const QList<std::tuple<QString, TextController*, QString, bool>> fields = {
            {"Amount", &f->amount, "depositAmount", true},
            {"Description (optional)", &f->description, "depositDescription", false},
            {"Reference (optional)", &f->reference, "depositReference", false}};
        for (const auto& [label, controller, name, number] : fields) {
            v->addWidget(lbl(label));
            auto* field = tf(*controller, {.number = number});
            field->setObjectName(name);
            v->addWidget(field);
        }
        return w;
    };
    // Read before the dialog opens, so the deposit goes to the patient whose balance was shown.
    // The button that leads here is drawn only if this id isn't empty.
    const QString pid = _patientId();
    Action send = [this, f, pid]() -> QCoro::Task<> {
        requireAmount(f->amount.text(), QStringLiteral("depositAmount"), {.positive = true});
        // The dereference needs requireAmount to have passed before it. Description and reference
        // are sent as empty strings when blank, not as null.
        const Json body = {{"amount", plainAmount(f->amount.text())->toStdString()},
                           {"description", f->description.text().trimmed().toStdString()},
                           {"reference", f->reference.text().trimmed().toStdString()}};
        co_await call(QStringLiteral("POST"),
                      "/api/patients/" + pathSegment(pid) + "/wallet/deposit", body);
    };
    const bool done = co_await dialog(QStringLiteral("Deposit to Patient Wallet"), std::move(build),
                                      QStringLiteral("Deposit"), std::move(send));
    if (!done || !self)
        co_return;
    toast(QStringLiteral("Deposit successful"));
    _changed();
}

// Places an order with the payment service for the amount given and opens the page it returns. No
// payment is recorded here; the new order appears in the list, and _checkOrders asks later what
// became of it.
QCoro::Task<> InvoiceWorkspaceDialog::_pesapal(double amount) {
    if (!_invoice)
        co_return;
    // Copies, because a reload could replace _invoice while the order is on its way.
    const Json inv = *_invoice;
    const Json patient = jm(jv(inv, "patient"));
    // A closed invoice takes no online payment.
    if (_closed()) {
        toast(QStringLiteral("Error: This invoice is closed; it cannot be paid online."));
        co_return;
    }
    Action order = [this, inv, patient, amount]() -> QCoro::Task<> {
        auto textOf = [&patient](const char* key) { return js(patient, key).toStdString(); };
        const Json body = {{"amount", amount},
                           {"currency", "UGX"},
                           {"countryCode", "UG"},
                           {"invoiceId", jv(inv, "id")},
                           {"patientId", jv(inv, "patientId")},
                           {"phone", textOf("phone")},
                           {"email", textOf("email")},
                           {"firstName", textOf("firstName")},
                           {"lastName", textOf("lastName")},
                           {"description", "Invoice " + js(inv, "invoiceNumber").toStdString()}};
        const Json reply = co_await call(QStringLiteral("POST"),
                                         QStringLiteral("/api/pesapal/submit-order"), body);
        // An answer without an address counts as a failure even though the request itself went
        // through. The server's own message is preferred over the general one.
        const QString url = js(reply, "redirectUrl");
        if (url.isEmpty())
            throw KitFailure(js(reply, "message").isEmpty()
                                 ? QStringLiteral("Failed to initiate Pesapal payment")
                                 : js(reply, "message"));
        // Only a web address goes to the browser; anything else could start a program.
        const QUrl address(url);
        if (address.scheme() != "http" && address.scheme() != "https")
            throw KitFailure(QStringLiteral("The payment page's address is not a web address."));
        openFile(url);
    };
    QPointer<InvoiceWorkspaceDialog> self(this);
    const bool done = co_await run(std::move(order),
                                   QStringLiteral("Pesapal payment page opened in your browser"));
    // The invoice waits for the gateway; only its list of orders shows the new one.
    if (done && self)
        co_await _loadOrders();
}

// ---- printing ----

QString InvoiceWorkspaceDialog::_printDoc(bool receipt) {
    // Fills the input of a template from the members, prints it and returns the HTML; the result
    // is empty when there's no invoice or something throws. Nothing here awaits, so the references
    // into _invoice stay good throughout.
    if (!_invoice)
        return {};
    try {
        const Json& inv = *_invoice;
        const Json patient = jm(jv(inv, "patient"));
        const Json visit = _visit();
        QList<PrintItem> items;
        for (const Json& i : _l("items")) {
            // A quantity of 0 is printed as 1; the line total is printed as stored and isn't
            // worked out from it.
            const double q = _n(jv(i, "quantity"));
            items.append({js(i, "description"), q == 0 ? 1 : q, _n(jv(i, "unitPrice")),
                          _n(jv(i, "lineTotal"))});
        }
        QList<PrintPayment> payments;
        for (const Json& p : _l("payments")) {
            std::optional<QString> at;
            if (!jv(p, "receivedAt").is_null())
                at = jsonText(jv(p, "receivedAt"));
            payments.append({_n(jv(p, "amount")), js(p, "method"), at});
        }
        // The site's name is looked for in four places in turn: the invoice, its embedded site,
        // the letterhead and the first site found by _load.
        QString site = js(inv, "siteName");
        if (site.isEmpty())
            site = js(jm(jv(inv, "site")), "name");
        const Json letterhead = _letterhead.value_or(Json::object());
        if (site.isEmpty())
            site = js(letterhead, "name");
        if (site.isEmpty())
            site = _siteName;
        // Trimmed, so a patient with only one of the two names gets no stray space and one with
        // neither gets the dash.
        QString name = (js(patient, "firstName") + " " + js(patient, "lastName")).trimmed();
        if (name.isEmpty())
            name = QStringLiteral("—");
        QString number = js(patient, "patientCode");
        if (number.isEmpty())
            number = QStringLiteral("—");
        const bool ins = _ins();
        QString html;
        if (receipt) {
            // Number and method are taken from the last payment in the list. The number is the
            // first eight characters of its id in capitals, so "3f2a9c1b-77" gives "3F2A9C1B".
            // Without payments a dash and CASH are printed.
            const JsonList all = _l("payments");
            QString receiptNo = QStringLiteral("—");
            QString method = QStringLiteral("CASH");
            if (!all.isEmpty()) {
                const Json& last = all.last();
                if (!jv(last, "id").is_null())
                    receiptNo = jsonText(jv(last, "id")).left(8).toUpper();
                if (!js(last, "method").isEmpty())
                    method = js(last, "method");
            }
            ReceiptInput in;
            if (ins)
                in.coPayPercent = _copayPct();
            in.payDate =
                longDate(Json(QDateTime::currentDateTime().toString(Qt::ISODate).toStdString()));
            in.siteName = site;
            in.site = letterhead;
            in.items = items;
            in.patientNo = number;
            in.receivedFrom = name;
            // All payments together stand against the patient's share, which is the whole total
            // when no insurer is involved.
            in.amountPaid = _paid();
            in.amountDue = _patientAmt();
            in.paymentMethod = method;
            in.payments = payments;
            in.receiptNo = receiptNo;
            if (!js(inv, "visitCode").isEmpty())
                in.visitNo = js(inv, "visitCode");
            in.visitDate = longDate(jv(inv, "createdAt"));
            html = receiptHtml(in);
        } else {
            InvoiceInput in;
            if (ins && !js(visit, "claimReferenceNo").isEmpty())
                in.claimReferenceNo = js(visit, "claimReferenceNo");
            // The doctor the patient was sent to comes first, then the visit's doctor, then a
            // dash.
            in.doctorName = js(visit, "toSeeDoctorName");
            if (in.doctorName.isEmpty())
                in.doctorName = js(visit, "doctorName");
            if (in.doctorName.isEmpty())
                in.doctorName = QStringLiteral("—");
            in.siteName = site;
            in.site = letterhead;
            if (ins) {
                // The insurance summary is preferred, and the visit's own entries fill in when it
                // wasn't loaded or has no value. The card number below is found in the same way,
                // from the policy number and then the member card.
                QString insurer = _insSummary ? js(*_insSummary, "insurerName") : QString();
                if (insurer.isEmpty())
                    insurer = js(visit, "insurerName");
                if (!insurer.isEmpty())
                    in.insurerName = insurer;
                QString card =
                    _insSummary ? js(jm(jv(*_insSummary, "policy")), "policyNumber") : QString();
                if (card.isEmpty())
                    card = js(visit, "memberCardNo");
                in.memberCardNo = card;
            }
            in.invoiceDate = longDate(jv(inv, "createdAt"));
            in.invoiceNo = js(inv, "invoiceNumber");
            // With a co-pay of 20 percent this is 80. Without insurance the percentage and both
            // shares are 0, and only the total carries the amount.
            in.insurerPercent = ins ? 100 - _copayPct() : 0;
            in.insurerAmount = _insAmt();
            in.patientAmount = ins ? _patientAmt() : 0;
            in.total = _total();
            in.items = items;
            in.patientNo = number;
            in.patientName = name;
            in.payments = payments;
            // The page names the role of whoever prints, not the person, with underscores turned
            // into spaces.
            in.printedBy = QString(role).replace('_', ' ');
            in.status = js(inv, "status");
            in.visitNo =
                js(visit, "visitCode").isEmpty() ? QStringLiteral("—") : js(visit, "visitCode");
            const Json& visitDate =
                jv(visit, "visitDate").is_null() ? jv(visit, "createdAt") : jv(visit, "visitDate");
            in.visitDate = longDate(visitDate);
            html = invoiceHtml(in);
        }
        // The printing layer lays the page out as a PDF and shows the system print dialog:
        // no browser is needed, and nothing is left in a folder.
        const QString what = receipt ? QStringLiteral("Receipt") : QStringLiteral("Invoice");
        const QString job = what + QLatin1Char(' ') + js(inv, "invoiceNumber");
        // The toast appears only if the printing layer reports that it printed. The HTML is
        // returned in both cases.
        if (Printing::instance().printHtml(this, html, job.trimmed()))
            toast(Printing::instance().printedText(what));
        return html;
    } catch (...) {
        toast(QStringLiteral("Print failed: ") + failureMessage(std::current_exception()));
        return {};
    }
}

// ---- payer split ----

QCoro::Task<> InvoiceWorkspaceDialog::_payerSplit() {
    // Loads the stored shares and the active schemes, lets the user edit them as rows and sends
    // the whole set back, replacing what was stored.
    QPointer<InvoiceWorkspaceDialog> self(this);
    JsonList stored;
    try {
        const Json r = co_await call(QStringLiteral("GET"),
                                     "/api/invoices/" + pathSegment(invoiceId) + "/payers");
        stored = rows(r);
    } catch (...) {
        // Stops here, because a save replaces all shares, and the user would be editing without
        // having seen the stored ones.
        if (self)
            toast("Payer split not available: " + failureMessage(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    JsonList schemes;
    // Failing to get the schemes isn't fatal: the drop-downs then offer only "Choose...", and
    // patient rows can still be edited.
    try {
        const Json r = co_await call(QStringLiteral("GET"), QStringLiteral("/api/schemes"));
        for (const Json& sch : rows(r))
            if (jv(sch, "isActive") == Json(true))
                schemes.append(sch);
    } catch (...) {
    }
    if (!self)
        co_return;
    // The text is held through a pointer, so a field stays tied to the same controller when rows
    // are added or removed and the list moves its elements.
    struct Row {
        QString type, schemeId;
        std::shared_ptr<TextController> portion;
    };
    auto rowsOf = std::make_shared<QList<Row>>();
    for (const Json& r : stored)
        rowsOf->append({js(r, "payerType"), js(r, "schemeId"),
                        std::make_shared<TextController>(jsonText(jv(r, "portionAmount")))});
    const double total = _total();
    // An invoice without stored shares starts with one row that puts the whole total on the
    // patient.
    if (rowsOf->isEmpty()) {
        QString t = QString::number(total, 'f', 2);
        // Cuts needless zeros but leaves one digit after the point: "1500.50" becomes "1500.5",
        // and "1500.00" stops at "1500.0".
        while (t.endsWith('0') && !t.endsWith(".0"))
            t.chop(1);
        rowsOf->append({QStringLiteral("PATIENT"), QString(), std::make_shared<TextController>(t)});
    }
    DialogBuilder build = [rowsOf, schemes, total](std::function<void()> rebuild) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        auto later = [rebuild] { QMetaObject::invokeMethod(qApp, rebuild, Qt::QueuedConnection); };
        v->addWidget(pui::grey("Invoice total: UGX " + jfmt(total), 12));
        for (int i = 0; i < rowsOf->size(); ++i) {
            // This reference is used only while the row is being drawn. The callbacks keep the
            // index instead, since adding or removing a row may move the elements; each such
            // change is followed by a redraw that hands out new indexes.
            Row& row = (*rowsOf)[i];
            auto* line = new QWidget;
            auto* h = new QHBoxLayout(line);
            h->setContentsMargins(0, 0, 0, 0);
            auto* type = dd(row.type, {{"PATIENT", "Patient"}, {"SCHEME", "Scheme"}},
                            [rowsOf, i, later](QString t) {
                                (*rowsOf)[i].type = t.isEmpty() ? QStringLiteral("PATIENT") : t;
                                later();
                            });
            type->setObjectName(QStringLiteral("payerType%1").arg(i));
            h->addWidget(type);
            if (row.type == "SCHEME") {
                Options options = {{"", "Choose..."}};
                for (const Json& sch : schemes)
                    options.append({jsonText(jv(sch, "id")), js(sch, "name")});
                auto* scheme = dd(row.schemeId, options, [rowsOf, i, later](QString id) {
                    (*rowsOf)[i].schemeId = id;
                    later();
                });
                scheme->setObjectName(QStringLiteral("payerScheme%1").arg(i));
                h->addWidget(scheme);
            }
            auto* portion = tf(*row.portion, {.number = true});
            portion->setObjectName(QStringLiteral("payerPortion%1").arg(i));
            h->addWidget(portion);
            // The first row has no remove button, so the list never becomes empty and Auto-Balance
            // can rely on row 0 being there.
            if (i > 0) {
                auto* remove = described(btn(QString(),
                                             [rowsOf, i, later] {
                                                 rowsOf->removeAt(i);
                                                 later();
                                             },
                                             {.icon = QStringLiteral("close")}),
                                         QStringLiteral("Remove this payer"));
                remove->setObjectName(QStringLiteral("payerRemove%1").arg(i));
                h->addWidget(remove);
            }
            v->addWidget(line);
        }
        auto* add = btn(QStringLiteral("Add Payer"),
                        [rowsOf, later] {
                            // A new payer starts as a scheme with a portion of 0, so the sum of
                            // the shares doesn't change until an amount is typed.
                            rowsOf->append({QStringLiteral("SCHEME"), QString(),
                                            std::make_shared<TextController>(QStringLiteral("0"))});
                            later();
                        },
                        {.icon = QStringLiteral("list-add")});
        add->setObjectName(QStringLiteral("addPayer"));
        // Puts into the first row what the others leave of the total. For 50,000 with other rows
        // of 30,000 and 5,000 it writes "15000.00". If the others exceed the total it writes
        // "0.00", and a portion that can't be read counts as 0.
        auto* balance = btn(QStringLiteral("Auto-Balance Patient"), [rowsOf, total, later] {
            double others = 0;
            for (int i = 1; i < rowsOf->size(); ++i)
                others += parseAmount((*rowsOf)[i].portion->text().trimmed()).value_or(0);
            (*rowsOf)[0].portion->setText(QString::number(std::max(0.0, total - others), 'f', 2));
            later();
        });
        balance->setObjectName(QStringLiteral("autoBalance"));
        v->addWidget(pui::row({add, balance}));
        return w;
    };
    Action save = [this, rowsOf]() -> QCoro::Task<> {
        Json payers = Json::array();
        for (int i = 0; i < rowsOf->size(); ++i) {
            const Row& r = (*rowsOf)[i];
            // The field name carries the row number, so a refusal can be tied to the right row.
            // The request is sent after the loop, so one bad portion holds back the whole set.
            requireAmount(r.portion->text(), QStringLiteral("payerPortion%1").arg(i),
                          {.what = QStringLiteral("Each payer's portion")});
            // A scheme chosen earlier in a row that was then switched to the patient isn't sent;
            // the id goes out as null.
            payers.push_back(
                {{"payerType", r.type.toStdString()},
                 {"schemeId", r.type == "SCHEME" ? Json(r.schemeId.toStdString()) : Json()},
                 {"portionAmount", plainAmount(r.portion->text())->toStdString()}});
        }
        const Json body = {{"payers", payers}};
        co_await call(QStringLiteral("PUT"), "/api/invoices/" + pathSegment(invoiceId) + "/payers",
                      body);
    };
    const bool saved = co_await dialog(QStringLiteral("Configure Payer Split"), std::move(build),
                                       QStringLiteral("Save Payer Split"), std::move(save));
    if (!saved || !self)
        co_return;
    toast(QStringLiteral("Payer split saved"));
    // Calls _load directly and not _changed, so the dialog shows the new state but the opener's
    // callback isn't run after a new split.
    _load();
}
