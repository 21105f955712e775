/*
 * Draws one of six finance views at a time and sends the user's changes to the server. _load
 * fetches the current view's reply into a member of its own, and rebuild then clears the page and
 * draws it again from those members, so whatever must outlive a redraw has to sit in a member or a
 * TextController. Changes made on the page go through _act, which reloads the view afterwards;
 * those made in a record's dialog go through dialogAction, which reads the record again and
 * redraws the dialog. The coroutine methods hold a QPointer to the tab and test it after waiting,
 * because the tab can be deleted while a request or a dialog is open.
 */
#include "screens/network/finance_tab.h"

#include "api/desktop_api.h"
#include "kit/flow_layout.h"
#include "kit/icons.h"
#include "kit/layouts.h"
#include "kit/web_ui.h"
#include "screens/network/finance_logic.h"
#include "screens/network/network_ui.h"
#include "theme.h"

#include <QCoro/QCoroTask>

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using network::bold;
using network::dayText;
using network::fmtMoney;
using network::grey;
using network::NetDialog;

namespace {

// The first text of a pair is the value kept in `view`, the second the button's label. _load and
// rebuild both compare `view` with these keys and treat a key they do not match as the policy
// view, so a new entry needs its own branch in both.
const QList<QPair<QString, QString>>& views() {
    static const QList<QPair<QString, QString>> v = {
        {"overview", "Overview"}, {"claims", "Claims"},         {"settlements", "Settlements"},
        {"disputes", "Disputes"}, {"exceptions", "Exceptions"}, {"policy", "Policy"}};
    return v;
}

// Reads a field as text for display. A missing or null field, or a record that is not an object,
// gives an empty string, so callers need one isEmpty() test for all of these. A value that is not
// a string comes back as its JSON text: 3 gives "3" and true gives "true".
QString s(const Json& record, const char* key) {
    // The order of the tests matters: contains() must hold before [] is used, because reading an
    // absent key through [] on a const Json is undefined.
    if (!record.is_object() || !record.contains(key) || record[key].is_null())
        return {};
    const Json& v = record[key];
    return v.is_string() ? QString::fromStdString(v.get<std::string>())
                         : QString::fromStdString(v.dump());
}

// Lays the widgets out from left to right and hands them to the new row, which owns them from then
// on. The stretch at the end takes the spare width, so the items stay together on the left.
QWidget* row(const QList<QWidget*>& items) {
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 2, 0, 2);
    for (QWidget* i : items)
        h->addWidget(i);
    h->addStretch();
    return w;
}

// Names, reasons and notes from records are shown through this label, so its format is fixed to
// plain text; with Qt's default a text that looks like HTML would be rendered as markup. Wrapping
// is on, and callers that need a single line switch it off.
QLabel* line(const QString& text) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}

// What one opening of a record's dialog holds: the record and its boxes.
struct TxForm {
    QString id;
    // Replaced as a whole by dialogAction after a request. The text controllers stand beside it
    // and not inside it, so reading the record again leaves what was typed in the boxes alone.
    Json record;
    TextController member, reason, site, patient, insurer, scheme;
};

// Turns an exception code into a sentence for the transaction dialog. A code that is not in the
// table, or a value that is not a string, falls back to the kit's friendly text, so a new code
// still shows something before it gets a sentence here.
QString exceptionLine(const Json& code) {
    static const QMap<QString, QString> lines = {
        {"OVERPAID", "Collected more than the service value"},
        {"PAYABLE_MISSING",
         "Provider payable could not be calculated (agreement or terms missing)"},
        {"CLAIM_APPROVED_UNPAID", "Claim approved but not fully paid"},
        {"INVOICE_TOTAL_MISMATCH", "Invoice total differs from the service value"},
        {"REFERRAL_CANCELLED_ACTIVE", "Referral cancelled but financial record still active"},
        {"REFUND_EXCEEDS_COLLECTED", "Refunds exceed money collected"},
        {"COMPLETED_UNATTRIBUTED", "Service completed but no financial record exists"},
        {"SETTLEMENT_MISMATCH",
         "Settlement totals do not match its lines, adjustments or payments"}};
    // A value that is not a string becomes an empty key, which the table does not hold, so the
    // lookup returns the fallback.
    const QString c = code.is_string() ? QString::fromStdString(code.get<std::string>()) : "";
    return lines.value(c, NetKit::friendly(code));
}

// The overview's date filter: a day chosen is kept under its key; cancelling changes nothing.
QCoro::Task<> pickFilterDate(QPointer<FinanceTab> self, QString key) {
    // Both arguments are taken by value because the coroutine goes on after its caller has
    // returned; a reference to the caller's key would dangle by the time the day is picked.
    if (!self)
        co_return;
    QString at = self->_filter(key);
    if (at.isEmpty())
        at = NetKit::today();
    const auto picked = co_await self->pickDate(at);
    // The tab may have been deleted while the picker was open, so `self` is tested again before it
    // is used. Storing the day through _setFilter also goes back to the first page and reloads.
    if (self && picked)
        self->_setFilter(key, *picked);
}

// A status pill that leaves its column's width to the table; "—" for no status.
QWidget* badgeCell(const Json& status) {
    // Handles rows where a status does not apply, such as a transaction without a claim: null, a
    // missing value passed in as null, and an empty string all get the dash instead of an empty
    // pill.
    if (!status.is_string() || status.get<std::string>().empty())
        return WebKit::cell(QStringLiteral("—"));
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(NetKit::nbadge(status));
    h->addStretch();
    return w;
}

} // namespace

// The layout must exist before rebuild, which clears and refills it. The first rebuild puts up the
// page while nothing has been fetched. The two loads are not awaited: a QCoro task starts at once
// and runs on when its returned object is dropped, and as each load fills members of its own,
// their replies may come in either order.
FinanceTab::FinanceTab(DesktopApi& a, QWidget* parent) : QWidget(parent), api(a) {
    setObjectName(QStringLiteral("FinanceTab"));
    _root = new QVBoxLayout(this);
    rebuild();
    _loadProviders();
    _load();
}

// Silent on failure: the settlement form then offers no providers.
QCoro::Task<> FinanceTab::_loadProviders() {
    QPointer<FinanceTab> self(this);
    try {
        const QByteArray bytes = co_await api.sendBytes(QStringLiteral("/api/network/providers"));
        if (!self)
            co_return;
        const Json reply = jsonDecodeBytes(bytes);
        // Three shapes of reply are accepted: a bare list, an object with the list under "rows",
        // and an object with it under "providers". A null "rows" counts as absent, so "providers"
        // is then tried.
        Json list = reply;
        if (reply.is_object())
            list = reply.contains("rows") && !reply["rows"].is_null()
                       ? reply["rows"]
                       : reply.value("providers", Json());
        // Gathered in a local list first and assigned in one step. Entries that are not objects
        // are dropped, and a reply with no list in any of the accepted places gives an empty
        // provider list, not an error.
        JsonList rows;
        if (list.is_array())
            for (const auto& p : list)
                if (p.is_object())
                    rows.push_back(p);
        providers = rows;
        // The settlement form builds its provider choices while it is drawn, so a view already on
        // the page has to be drawn again to offer them.
        if (view == "settlements")
            rebuild();
    } catch (...) {
    }
}

// Returns the text controller kept under a key and makes it on first use. Text typed beside a
// claim or dispute thus survives redraws, which replace the box but not the controller. Callers
// put a letter before the record's id so that different records do not share a box: claim 7 uses
// "c7" and dispute 7 uses "d7".
TextController& FinanceTab::_nc(const QString& key) {
    auto& slot = _inputs[key];
    if (!slot)
        slot = std::make_unique<TextController>();
    // The controller lives on the heap behind a unique_ptr, so the reference handed out stays good
    // when the map moves its entries as it grows.
    return *slot;
}

// Runs a change and then reloads the view. The result of run is not looked at, so a refused change
// is followed by a reload too and the page shows what the server holds now.
QCoro::Task<> FinanceTab::_act(Action action, QString okText) {
    QPointer<FinanceTab> self(this);
    co_await run(std::move(action), okText);
    if (self)
        co_await _load();
}

// Fetches the current view's data and draws it. `mine` remembers the number of this load and is
// compared with _request after each wait. If typing "ab" starts loads 4 and 5, load 4 finds
// _request at 5 when its reply comes and returns without storing or drawing anything, whichever
// reply arrives first. A new branch that waits needs the same test before it writes to a member.
QCoro::Task<> FinanceTab::_load() {
    QPointer<FinanceTab> self(this);
    // Only the latest load's reply is kept.
    const quint64 mine = ++_request;
    // The old message is cleared before the redraw, so it does not stand above a view that is
    // being tried again. Replies are kept: a view loaded earlier shows its previous data until the
    // new reply arrives.
    error.reset();
    rebuild();
    const QString v = view;
    try {
        if (v == "overview") {
            // Built once, before the first wait, and used for both requests, so the totals and the
            // list of transactions answer the same filters.
            const QString q = network::financeQuery(filters);
            const Json summary =
                co_await call(QStringLiteral("GET"), "/api/network/finance/summary?" + q);
            // The tab may be gone, or a newer load started, while the summary came.
            if (!self || mine != _request)
                co_return;
            const QString listPath = "/api/network/finance/transactions?" + q +
                                     "&page=" + QString::number(page) + "&limit=25";
            const Json list = co_await call(QStringLiteral("GET"), listPath);
            if (!self || mine != _request)
                co_return;
            // Both replies are stored after both have arrived. If the second request fails, the
            // earlier pair stays as it was and the page does not show new totals above old rows.
            summaryReply = summary;
            transactionsReply = list;
        } else if (v == "claims") {
            QString path = QStringLiteral("/api/network/finance/claims?limit=50");
            if (!claimStatusFilter.isEmpty())
                path += "&status=" + claimStatusFilter;
            const Json reply = co_await call(QStringLiteral("GET"), path);
            if (!self || mine != _request)
                co_return;
            claimsReply = reply;
        } else if (v == "settlements") {
            QString path = QStringLiteral("/api/network/finance/settlements?limit=50");
            if (!settlementStatusFilter.isEmpty())
                path += "&status=" + settlementStatusFilter;
            const Json reply = co_await call(QStringLiteral("GET"), path);
            if (!self || mine != _request)
                co_return;
            settlementsReply = reply;
        } else if (v == "disputes") {
            const Json reply = co_await call(QStringLiteral("GET"),
                                             QStringLiteral("/api/network/finance/disputes"));
            if (!self || mine != _request)
                co_return;
            // The client hands a bare list over under "data"; anything else is no disputes.
            JsonList rows;
            const Json list = reply.is_array() ? reply : reply.value("data", Json());
            if (list.is_array())
                for (const auto& d : list)
                    if (d.is_object())
                        rows.push_back(d);
            // An empty list is stored as well, because rebuild takes the presence of a value, not
            // its content, as the sign that the view has loaded.
            disputeRows = rows;
        } else if (v == "exceptions") {
            const Json reply = co_await call(
                QStringLiteral("GET"),
                QStringLiteral("/api/network/finance/exceptions?exceptionsOnly=true"));
            if (!self || mine != _request)
                co_return;
            exceptionsReply = reply;
        } else {
            const Json reply =
                co_await call(QStringLiteral("GET"), QStringLiteral("/api/network/finance/policy"));
            if (!self || mine != _request)
                co_return;
            policyReply = reply;
        }
    } catch (...) {
        // A failure of an outdated load is dropped like its reply would be; otherwise its message
        // would appear over the view the user has since moved to.
        if (!self || mine != _request)
            co_return;
        // The view's stored reply is not cleared, so after a failed reload the message stands
        // above the data of the last successful one.
        error = err(std::current_exception());
    }
    // Reached after a stored reply and after a failure of the latest load alike, so both end in
    // one redraw.
    rebuild();
}

// Clears the page and draws the buttons, the error and the body of the current view from the
// members. It sends no request itself, so it suits changes that concern the form alone; anything
// that changes what the server should return needs _load.
void FinanceTab::rebuild() {
    // Typing in the search reloads the view; the new box takes the focus back.
    QWidget* focused = focusWidget();
    const bool searching = focused && focused->objectName() == "financeSearch";
    clearLayout(_root);
    QList<QWidget*> buttons;
    for (const auto& [key, label] : views()) {
        const QString k = key;
        auto* b = btn(
            label,
            [this, k] {
                // The choice goes into `view` before _load, which reads it both to pick the
                // request and, in its first redraw, to highlight the button and show any data
                // already held.
                view = k;
                _load();
            },
            BtnOptions{.primary = view == k});
        b->setObjectName("financeView_" + k);
        buttons << b;
    }
    _root->addWidget(row(buttons));
    if (error)
        _root->addWidget(errText(error));
    QWidget* body = nullptr;
    // The view methods below dereference their optionals without testing them, so this test must
    // cover every reply a view reads. The overview reads two, the summary and the transactions,
    // and counts as loaded when both are there.
    const bool loaded = view == "overview"      ? summaryReply && transactionsReply
                        : view == "claims"      ? claimsReply.has_value()
                        : view == "settlements" ? settlementsReply.has_value()
                        : view == "disputes"    ? disputeRows.has_value()
                        : view == "exceptions"  ? exceptionsReply.has_value()
                                                : policyReply.has_value();
    // A view without data shows the loading text while its request runs. After a failure an empty
    // widget takes its place, because the message above already says what happened and no reply is
    // on its way.
    if (!loaded)
        body = error ? new QWidget : center(QStringLiteral("Loading…"));
    else if (view == "overview")
        body = _overview();
    else if (view == "claims")
        body = _claimsView();
    else if (view == "settlements")
        body = _settlementsView();
    else if (view == "disputes")
        body = _disputesView();
    else if (view == "exceptions")
        body = _exceptionsView();
    else
        body = _policyView();
    // The body gets the stretch, so it takes the height that the buttons and the message leave.
    _root->addWidget(body, 1);
    if (searching)
        if (auto* box = body->findChild<QLineEdit*>(QStringLiteral("financeSearch"))) {
            // The text itself comes back through searchInput, but focus and cursor belong to the
            // widget that was replaced. Without these two calls each typed letter would end the
            // typing; with the cursor at the end the next letter follows the last.
            box->setFocus();
            box->setCursorPosition(int(box->text().size()));
        }
}

// A key that was never set and one set back to "All" both give an empty string, so callers need
// not tell them apart.
QString FinanceTab::_filter(const QString& key) const {
    for (const auto& [k, value] : filters)
        if (k == key)
            return value;
    return {};
}

// Sets one filter and reloads. A known key is overwritten in place, which keeps the list in the
// order the filters were first set. An empty value stays in the list as an entry and is left out
// when financeQuery builds the text.
void FinanceTab::_setFilter(const QString& key, const QString& value) {
    bool found = false;
    for (auto& [k, v] : filters)
        if (k == key) {
            v = value;
            found = true;
        }
    if (!found)
        filters.append({key, value});
    // A new filter can leave fewer pages than before. Staying on page 4 when the filter leaves 30
    // records, which fill two pages of 25, would ask for a page that does not exist.
    page = 1;
    _load();
}

// Dates, provider, currency and the four status words, then the search and "Clear".
QWidget* FinanceTab::_overviewFilters() {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    auto labelled = [](const QString& label, QWidget* field) {
        auto* box = new QWidget;
        auto* b = new QVBoxLayout(box);
        b->setContentsMargins(0, 0, 0, 0);
        b->setSpacing(2);
        b->addWidget(grey(label));
        b->addWidget(field);
        return box;
    };
    auto fld = [this, labelled](const QString& label, const QString& key, Options options) {
        // The empty value stands for no filter: choosing "All" stores an empty text under the key,
        // and the query then leaves that key out.
        options.prepend({QString(), QStringLiteral("All")});
        QComboBox* box =
            dd(_filter(key), options, [this, key](QString value) { _setFilter(key, value); });
        box->setObjectName("financeFilter_" + key);
        return labelled(label, box);
    };
    // Pairs each status code with its friendly text. The code is what is stored and sent; the text
    // is for the list alone.
    auto words = [](const QStringList& values) {
        Options out;
        for (const auto& value : values)
            out << QPair<QString, QString>{value, friendly(Json(value.toStdString()))};
        return out;
    };
    QList<QWidget*> items;
    for (const auto& [key, label] :
         QList<QPair<QString, QString>>{{"dateFrom", "From"}, {"dateTo", "To"}}) {
        const QString at = _filter(key);
        // The handler runs long after the loop, when the temporary list holding the pair is gone,
        // so it captures a copy of the key.
        const QString k = key;
        QPushButton* b = btn(at.isEmpty() ? QStringLiteral("Any") : at,
                             [this, k] { pickFilterDate(QPointer<FinanceTab>(this), k); });
        b->setObjectName("financeFilter_" + key);
        items << labelled(label, b);
    }
    Options providerChoices;
    // A provider is listed under its trading name, or under its legal entity name when it has
    // none.
    for (const auto& p : providers)
        providerChoices << QPair<QString, QString>{s(p, "id"), s(p, "tradingName").isEmpty()
                                                                   ? s(p, "legalEntityName")
                                                                   : s(p, "tradingName")};
    items << fld(QStringLiteral("Provider"), QStringLiteral("providerId"), providerChoices);
    Options currencies;
    // The choices come from the summary's totals, one for each entry, so this method may run only
    // once summaryReply holds a value; rebuild sees to that before it calls _overview.
    for (const auto& t : summaryReply->value("totals", Json::array()))
        currencies << QPair<QString, QString>{s(t, "currency"), s(t, "currency")};
    items << fld(QStringLiteral("Currency"), QStringLiteral("currency"), currencies);
    items << fld(QStringLiteral("Payment"), QStringLiteral("paymentStatus"),
                 words({"UNBILLED", "INVOICED", "PARTIALLY_PAID", "PAID", "REFUNDED", "VOIDED"}));
    items << fld(QStringLiteral("Settlement"), QStringLiteral("settlementStatus"),
                 words({"ACCRUED", "IN_SETTLEMENT", "SETTLED"}));
    items << fld(QStringLiteral("Claim"), QStringLiteral("claimStatus"),
                 words({"DRAFT", "SUBMITTED", "QUERIED", "APPROVED", "PAID", "REJECTED"}));
    items << fld(QStringLiteral("Payor"), QStringLiteral("payorType"),
                 words({"PATIENT_SELF_PAY", "MIXED", "INSURER", "CORPORATE_ACCOUNT"}));
    v->addWidget(network::wrapRow(items, 8));
    // A change of the text sets the "q" filter and so starts a load at once, without a delay or an
    // Enter key. Replies to earlier letters are dropped by the request number in _load, and the
    // text lives in searchInput, which is a member and survives the redraw.
    QWidget* search =
        tf(searchInput, TfOptions{.hint = "Search service, patient or reference",
                                  .onChanged = [this](QString text) { _setFilter("q", text); },
                                  .width = 420});
    search->setObjectName(QStringLiteral("financeSearch"));
    v->addWidget(row({search, btn(QStringLiteral("Clear"), [this] {
                          // The search text is held twice, in searchInput for the box and under
                          // "q" in the filters for the query. Both are cleared together, or the
                          // box would show a text that the list no longer follows.
                          filters.clear();
                          searchInput.setText(QString());
                          page = 1;
                          _load();
                      })}));
    return w;
}

// Builds the overview from the two stored replies: counts, one card of totals for each currency,
// the filters, then a page of transactions with its pager.
QWidget* FinanceTab::_overview() {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    // The request asks the server to look for completed services without a record. It goes through
    // _act, so the totals and the list are fetched again afterwards and can show the records just
    // made. A reply without "created" is reported as 0.
    auto* sync = btn(QStringLiteral("Check completed services"), [this] {
        _act(
            [this]() -> QCoro::Task<> {
                const Json r = co_await call(QStringLiteral("POST"),
                                             QStringLiteral("/api/network/finance/sync"));
                toast("Checked completed services: " + QString::number(r.value("created", 0)) +
                      " new financial record(s)");
            },
            QStringLiteral("Done"));
    });
    sync->setObjectName(QStringLiteral("financeSync"));
    QLabel* explanation =
        line(QStringLiteral("Services completed by network providers, what was "
                            "billed and collected, and what each provider is "
                            "owed. Amounts are never combined across currencies."));
    // A wrapping label beside a stretch can be given a narrow column; the minimum width keeps the
    // explanation to a few lines next to its button.
    explanation->setMinimumWidth(640);
    v->addWidget(row({explanation, sync}));
    const Json& sum = *summaryReply;
    QList<QWidget*> counts;
    for (const auto& [key, label] : QList<QPair<const char*, QString>>{
             {"settlementsAwaitingApproval", "Settlements awaiting approval"},
             {"openDisputes", "Open disputes"},
             {"unattributedCompleted", "Completed services without a financial record"}}) {
        QLabel* count = line(label + ": " + s(sum, key));
        count->setWordWrap(false);
        counts << count;
    }
    v->addWidget(row(counts));
    const Json totals = sum.value("totals", Json::array());
    if (totals.empty())
        v->addWidget(grey(QStringLiteral(
            "No financial records yet. They appear when a partner completes a service.")));
    QList<QWidget*> cards;
    for (const auto& t : totals) {
        // Each amount on a card is formatted with the currency of the same totals entry. Taking it
        // from anywhere else would put the wrong code and number of decimals on the amounts.
        const Json cur = t.value("currency", Json());
        // A card per currency: its heading, then each amount's label on the left and the
        // amount on the right.
        auto* inner = new QWidget;
        auto* grid = new QGridLayout(inner);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(24);
        grid->setVerticalSpacing(4);
        QLabel* head = line(s(t, "currency") + " · " + s(t, "services") + " service(s)");
        head->setStyleSheet(QStringLiteral("font-weight:600;font-size:14px;"));
        head->setObjectName(QStringLiteral("totalsHeading"));
        grid->addWidget(head, 0, 0, 1, 2);
        // Row 0 holds the heading across both columns, so the amounts start at row 1. The lambda
        // fills the row `at` and moves it on: the eight amounts take rows 1 to 8 and the two claim
        // counts rows 9 and 10.
        int at = 1;
        const auto pair = [&](const QString& label, const QString& value) {
            QLabel* left = grey(label);
            left->setWordWrap(false);
            QLabel* right = line(value);
            right->setWordWrap(false);
            right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            right->setObjectName(QStringLiteral("totalsAmount"));
            // The label and the amount are separate widgets; naming the amount after its label
            // lets assistive tools say what the number is.
            right->setAccessibleName(label);
            grid->addWidget(left, at, 0);
            grid->addWidget(right, at, 1);
            ++at;
        };
        const QList<QPair<const char*, QString>> amounts = {{"gross", "Gross"},
                                                            {"patient", "Patient amount"},
                                                            {"thirdParty", "Insurer / third party"},
                                                            {"collected", "Collected"},
                                                            {"outstanding", "Outstanding"},
                                                            {"partnerPayable", "Partner payable"},
                                                            {"settled", "Settled"},
                                                            {"unsettled", "Unsettled"}};
        for (const auto& [key, label] : amounts)
            pair(label, fmtMoney(t.value(key, Json()), cur));
        // The claim figures are counts, not money, so they are shown through s() and get no
        // currency or decimals.
        pair(QStringLiteral("Claims pending"), s(t, "claimsPending"));
        pair(QStringLiteral("Claims rejected"), s(t, "claimsRejected"));
        inner->setObjectName(QStringLiteral("totalsCard"));
        QWidget* card = webCard(inner, 12);
        card->setMinimumWidth(300);
        cards << card;
    }
    if (!cards.isEmpty()) {
        // Side by side, wrapping when the page is narrow.
        auto* wrap = new QWidget;
        auto* flow = new FlowLayout(wrap, 12, 12);
        flow->setContentsMargins(0, 4, 0, 4);
        for (QWidget* card : cards)
            flow->addWidget(card);
        v->addWidget(wrap);
    }
    v->addWidget(_overviewFilters());
    QList<CellRow> rows;
    // A page of transactions can mix currencies, so each row's gross amount is formatted with the
    // row's own currency.
    const Json list = transactionsReply->value("rows", Json::array());
    for (const auto& r : list)
        rows << CellRow{cell(dayText(r.value("serviceDate", Json()))),
                        cell(s(r, "serviceName") + "\n" + s(r, "patientName")),
                        cell(s(r, "providerName")),
                        cell(fmtMoney(r.value("grossAmount", Json()), r.value("currency", Json()))),
                        badgeCell(r.value("paymentStatus", Json())),
                        badgeCell(r.value("payableStatus", Json())),
                        badgeCell(r.value("claimStatus", Json())),
                        badgeCell(r.value("reconciliation", Json()))};
    TableOptions tapped;
    // The table reports a row number, which is used as an index into `list`. That holds because
    // the loop above adds exactly one table row for each record, in order; skipping or sorting
    // records there would open the wrong one. The list is captured by value, so the index keeps
    // meaning the same record when a newer reply replaces transactionsReply.
    tapped.onTap = [this, list](int i) {
        if (i >= 0 && i < int(list.size()))
            _txDetail(s(list[size_t(i)], "id"));
    };
    if (list.empty())
        v->addWidget(grey(QStringLiteral("No records match these filters.")));
    else
        v->addWidget(table(
            {"Date", "Service", "Provider", "Gross", "Payment", "Settlement", "Claim", "State"},
            rows, {2, 3, 3, 3, 2, 2, 2, 2}, tapped));
    const int total = transactionsReply->value("total", 0);
    // Rounds the number of pages up and shows at least one. With 25 records to a page, 25 give 49
    // / 25 = 1, 26 give 50 / 25 = 2, and none give 24 / 25 = 0, which is raised to 1. The 25 has
    // to agree with the limit that _load puts in the request.
    const int pages = std::clamp((total + 24) / 25, 1, 100000);
    // On the first page the button gets an empty function, so there is no handler that could take
    // `page` below 1. The next button does the same at the last page.
    auto* prev = btn(QStringLiteral("Previous"), page > 1 ? std::function<void()>([this] {
                         --page;
                         _load();
                     })
                                                          : std::function<void()>());
    auto* next = btn(QStringLiteral("Next"), page < pages ? std::function<void()>([this] {
                         ++page;
                         _load();
                     })
                                                          : std::function<void()>());
    // Laid out by hand because row() puts its stretch at the end, while here it stands between the
    // record count on the left and the paging buttons on the right.
    auto* pager = new QWidget;
    auto* h = new QHBoxLayout(pager);
    h->setContentsMargins(0, 2, 0, 2);
    h->addWidget(grey(QString::number(total) + " record(s)"));
    h->addStretch();
    h->addWidget(prev);
    h->addWidget(line("Page " + QString::number(page) + " of " + QString::number(pages)));
    h->addWidget(next);
    v->addWidget(pager);
    v->addStretch();
    return w;
}

namespace {

// One action of a record's dialog: the POST through the kit's runner, then the record shown
// read again (after a refusal too when readAfterRefusal), the dialog rebuilt and, after a
// success, the tab reloaded.
QCoro::Task<> dialogAction(QPointer<FinanceTab> self, QPointer<NetDialog> guard,
                           std::shared_ptr<Json> shown, QString path, QString suffix, Json body,
                           QString okText, bool readAfterRefusal) {
    if (!self)
        co_return;
    // The change is posted to the record's path with the suffix added, for instance "/void", while
    // the reading afterwards uses the plain path. `path` therefore has to be the address of the
    // record itself.
    const QString target = path + suffix;
    Action action = [self, target, body]() -> QCoro::Task<> {
        if (self)
            co_await self->call(QStringLiteral("POST"), target, body);
    };
    const bool ok = co_await self->run(action, okText);
    // After a refusal without readAfterRefusal nothing more happens: the record, the dialog and
    // the typed texts stay as they are, ready for another try.
    if (!self || (!ok && !readAfterRefusal))
        co_return;
    // The assignment takes place only when the reading succeeds. If it fails, a message appears
    // and the dialog is drawn again from the record it had before.
    try {
        *shown = co_await self->call(QStringLiteral("GET"), path);
    } catch (...) {
        if (self)
            self->toast(QStringLiteral("Error: ") + NetKit::err(std::current_exception()));
    }
    // The dialog may have been closed while the requests ran, so it is tested apart from the tab.
    // The record can still be written in that case, as `shown` shares in the ownership of the form
    // that holds it.
    if (guard)
        guard->rebuild();
    // Not awaited, so the list behind the dialog refreshes by itself while the dialog stays open.
    if (self && ok)
        self->_load();
}

} // namespace

// Fetches the record before making the dialog, so a failure shows a message and no empty dialog.
// The form is shared by the title, the content and the handlers, and lives as long as one of them
// does. The id is taken by value because the coroutine runs on after the table's handler has
// returned.
QCoro::Task<> FinanceTab::_txDetail(QString id) {
    QPointer<FinanceTab> self(this);
    auto form = std::make_shared<TxForm>();
    form->id = id;
    const QString path = "/api/network/finance/transactions/" + id;
    try {
        form->record = co_await call(QStringLiteral("GET"), path);
    } catch (...) {
        if (self)
            toast(QStringLiteral("Error: ") + err(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    auto* dialog = new NetDialog(this, QStringLiteral("transactionDialog"), 640);
    QPointer<NetDialog> guard(dialog);
    // Title and content are functions, not finished widgets: they read the form when called, so a
    // rebuild of the dialog shows the record that dialogAction has just put there.
    dialog->title = [form] {
        return bold(s(form->record, "serviceName") + " · " + s(form->record, "providerName"), 16);
    };
    // One action: on success the record is read again, the dialog rebuilt and the tab reloaded.
    auto go = [self, guard, form, path](QString suffix, Json body, QString okText) {
        // This shared_ptr points at the record inside the form but shares ownership of the whole
        // form. A request still running after the dialog has closed can therefore write its result
        // without the form having been freed.
        dialogAction(self, guard, std::shared_ptr<Json>(form, &form->record), path, suffix, body,
                     okText, false);
    };
    dialog->content = [form, go] {
        // A reference for the time of drawing. Handlers below capture the form, or copies of
        // single values such as a payment's id, because a later reading replaces the contents of
        // the record.
        const Json& r = form->record;
        const Json cur = r.value("currency", Json());
        // A voided record is shown for reading: the parts that invoice, allocate, split, claim or
        // void are each left out when this is set.
        const bool voided = s(r, "status") == "VOIDED";
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        QList<QWidget*> badges;
        // A status that is missing or null gets no pill here, whereas the overview's table shows a
        // dash to keep its columns filled.
        for (const char* k :
             {"status", "paymentStatus", "payableStatus", "claimStatus", "reconciliation"})
            if (r.contains(k) && !r[k].is_null())
                badges << NetKit::nbadge(r[k]);
        v->addWidget(row(badges));
        v->addWidget(line(QStringList{s(r, "patientName"), s(r, "referralReference"),
                                      dayText(r.value("serviceDate", Json())), s(r, "locationName")}
                              .join(" · ")));
        const Json ex = r.value("exceptions", Json::array());
        if (!ex.empty()) {
            QStringList lines;
            for (const auto& c : ex)
                lines << exceptionLine(c);
            lines << "Exceptions are reported only. Nothing is corrected automatically.";
            v->addWidget(line(lines.join('\n')));
        }
        v->addWidget(bold(QStringLiteral("Amounts")));
        const double other = r.value("corporateAmount", Json(0)).is_number()
                                 ? r["corporateAmount"].get<double>()
                                 : 0.0;
        const double other2 =
            r.value("otherAmount", Json(0)).is_number() ? r["otherAmount"].get<double>() : 0.0;
        // The amounts stay Json so that a null reaches fmtMoney and becomes a dash instead of a
        // zero. The combined line is a computed number turned into plain text with two decimals,
        // which fmtMoney reads like a number: parts of 10 and 2.5 give "12.50".
        const QList<QPair<QString, Json>> amounts = {
            {"Gross service value", r.value("grossAmount", Json())},
            {"Patient amount", r.value("patientAmount", Json())},
            {"Insurer amount", r.value("insurerAmount", Json())},
            {"Corporate / other", Json(QString::number(other + other2, 'f', 2).toStdString())},
            {"Collected", r.value("collectedAmount", Json())},
            {"Outstanding", r.value("outstandingAmount", Json())},
            {"Provider payable", r.value("providerPayableAmount", Json())},
            {"Network amount", r.value("networkAmount", Json())}};
        for (const auto& [label, amount] : amounts)
            v->addWidget(row({grey(label), line(fmtMoney(amount, cur))}));
        const Json commercial = r.value("commercial", Json::object());
        v->addWidget(bold(QStringLiteral("How this was calculated")));
        v->addWidget(line(s(commercial, "basis")));
        const QString agreement = s(commercial, "agreementReference");
        // The model is read through [] only after value() has shown that it is there and not null,
        // since the object is const and [] may not be used on an absent key.
        v->addWidget(line(
            "Agreement " + (agreement.isEmpty() ? "none" : agreement) + " · " +
            (commercial.value("model", Json()).is_null() ? QStringLiteral("No commercial model")
                                                         : NetKit::friendly(commercial["model"])) +
            " · refund policy " + NetKit::friendly(commercial.value("refundPolicy", Json()))));
        if (!voided) {
            v->addWidget(bold(QStringLiteral("Invoice and payments")));
            // A record gets one invoice: the button is offered while there is no invoice number,
            // and afterwards the number takes its place.
            if (s(r, "invoiceNumber").isEmpty())
                v->addWidget(row({WebKit::tf(form->site, TfOptions{.hint = "Site id (optional)"}),
                                  WebKit::btn(QStringLiteral("Create invoice"), [form, go] {
                                      Json body = Json::object();
                                      // An empty site box leaves "siteId" out of the request
                                      // altogether, so an empty object is sent and not an empty
                                      // id.
                                      if (!form->site.text().isEmpty())
                                          body["siteId"] = form->site.text().toStdString();
                                      go("/invoice", body, QStringLiteral("Invoice linked"));
                                  })}));
            else
                v->addWidget(line("Invoice " + s(r, "invoiceNumber")));
            for (const auto& p : r.value("payments", Json::array())) {
                const Json here = p.value("allocatedHere", Json());
                // A missing, null or zero "allocatedHere" counts as not allocated to this record.
                const bool allocated = here.is_number() && here.get<double>() != 0;
                QLabel* paid = line(QStringList{NetKit::friendly(p.value("method", Json())),
                                                fmtMoney(p.value("amount", Json()), cur),
                                                allocated ? "allocated " + fmtMoney(here, cur)
                                                          : QStringLiteral("not allocated here")}
                                        .join(" · "));
                paid->setWordWrap(false);
                QList<QWidget*> items = {paid};
                const Json left = p.value("unallocated", Json());
                // The button appears when none of the payment is allocated to this record and some
                // of it is still free. With 0 allocated here and 40 unallocated it is offered;
                // with 60 allocated here and 40 unallocated it is not.
                if (!allocated && left.is_number() && left.get<double>() > 0) {
                    const Json paymentId = p.value("id", Json());
                    items << WebKit::btn(QStringLiteral("Allocate"), [go, paymentId] {
                        go("/payments", {{"paymentId", paymentId}},
                           QStringLiteral("Payment allocated"));
                    });
                }
                v->addWidget(row(items));
            }
            // value() returns a copy, so the list looped over is independent of the temporary
            // "refunds" object it came from. Reaching it through a reference into that temporary
            // would leave the loop reading freed memory.
            for (const auto& f :
                 r.value("refunds", Json::object()).value("available", Json::array())) {
                const Json refundId = f.value("id", Json());
                v->addWidget(row(
                    {line("Refund " +
                          fmtMoney(f.value("amount", Json()), f.value("currency", Json())) + " · " +
                          s(f, "reason")),
                     WebKit::btn(QStringLiteral("Link refund"), [go, refundId] {
                         go("/refunds", {{"refundId", refundId}}, QStringLiteral("Refund linked"));
                     })}));
            }
        }
        // The split between patient and insurer can be changed until the record has an invoice;
        // after that, or once voided, its boxes are not drawn.
        if (!voided && s(r, "invoiceNumber").isEmpty()) {
            v->addWidget(bold(QStringLiteral("Who pays")));
            v->addWidget(row({WebKit::tf(form->patient, TfOptions{.hint = "Patient"}),
                              WebKit::tf(form->insurer, TfOptions{.hint = "Insurer"}),
                              WebKit::tf(form->scheme, TfOptions{.hint = "Insurance scheme id"}),
                              WebKit::btn(QStringLiteral("Save split"), [form, go] {
                                  // An empty patient box is sent as "0", while an empty insurer or
                                  // scheme box is left out. With only 80 typed for the insurer the
                                  // request holds patientAmount "0" and schemeAmount "80", plus
                                  // the version. The amounts go out as typed; nothing parses them
                                  // here.
                                  Json body = {
                                      {"patientAmount", form->patient.text().isEmpty()
                                                            ? std::string("0")
                                                            : form->patient.text().toStdString()}};
                                  if (!form->insurer.text().isEmpty())
                                      body["schemeAmount"] = form->insurer.text().toStdString();
                                  if (!form->scheme.text().isEmpty())
                                      body["schemeId"] = form->scheme.text().toStdString();
                                  // Read from the form at the press, so it is the version of the
                                  // record last fetched into this dialog and tells the server
                                  // which state the change was based on.
                                  body["expectedVersion"] = form->record.value("version", Json());
                                  go("/payor", body, QStringLiteral("Payor saved"));
                              })}));
        }
        v->addWidget(bold(QStringLiteral("Insurance claim")));
        const Json claim = r.value("claim", Json());
        const Json insurer = r.value("insurerAmount", Json(0));
        if (!claim.is_object()) {
            // A claim can be started when the record is not voided and its insurer amount is a
            // number above zero; a null amount or 0 gives the plain sentence instead.
            if (voided || !insurer.is_number() || insurer.get<double>() <= 0)
                v->addWidget(line(QStringLiteral("No insurer amount to claim.")));
            else
                v->addWidget(row({WebKit::tf(form->member, TfOptions{.hint = "Member reference"}),
                                  WebKit::btn(QStringLiteral("Create claim"), [form, go] {
                                      go("/claim",
                                         {{"memberReference", form->member.text().toStdString()}},
                                         QStringLiteral("Claim created"));
                                  })}));
        } else {
            QString text = s(claim, "number") + " · " + NetKit::friendly(claim["status"]) +
                           " · claimed " + fmtMoney(claim.value("claimed", Json()), cur);
            if (!s(claim, "rejectionReason").isEmpty())
                text += " · " + s(claim, "rejectionReason");
            v->addWidget(line(text));
        }
        for (const auto& e : r.value("claimEvents", Json::array())) {
            QString text = NetKit::friendly(e.value("eventType", Json())) + " · " +
                           dayText(e.value("createdAt", Json()));
            if (!s(e, "reason").isEmpty())
                text += " · " + s(e, "reason");
            v->addWidget(grey(text));
        }
        v->addWidget(bold(QStringLiteral("History")));
        int shown = 0;
        for (const auto& a : r.value("audit", Json::array())) {
            // The counter is compared before it is raised, so entries 0 to 11 are drawn and the
            // thirteenth ends the loop: the history shows the first twelve entries in the order
            // they were sent.
            if (shown++ == 12)
                break;
            // An entry without an actor's name shows the role instead.
            const QString who = s(a, "actorName").isEmpty() ? s(a, "role") : s(a, "actorName");
            v->addWidget(grey(dayText(a.value("createdAt", Json())) + " · " +
                              NetKit::friendly(a.value("action", Json())) + " · " + who));
        }
        if (!voided) {
            v->addWidget(
                row({WebKit::tf(form->reason, TfOptions{.hint = "Reason for voiding"}),
                     WebKit::btn(
                         QStringLiteral("Void record"),
                         [form, go] {
                             // The reason is sent as typed, even when empty; whether a reason is
                             // required is left to the server's answer.
                             go("/void",
                                {{"reason", form->reason.text().toStdString()},
                                 {"expectedVersion", form->record.value("version", Json())}},
                                QStringLiteral("Record voided"));
                         },
                         BtnOptions{.danger = true})}));
            v->addWidget(grey(QStringLiteral("Records are voided, never deleted.")));
        }
        v->addStretch();
        return w;
    };
    // Waits until the dialog closes and then reloads whatever was done in it. A load started by an
    // action inside the dialog may still be running; the request number in _load makes the later
    // one win.
    co_await dialog->showAndWait();
    if (self)
        co_await _load();
}

QWidget* FinanceTab::_claimsView() {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    // The empty value matches the test in _load, which leaves the status out of the request when
    // the filter is empty.
    Options opts = {{"", "All claims"}};
    for (const QString st : {"DRAFT", "SUBMITTED", "QUERIED", "APPROVED", "PAID", "REJECTED"})
        opts << QPair<QString, QString>{st, friendly(Json(st.toStdString()))};
    v->addWidget(dd(claimStatusFilter, opts, [this](QString value) {
        claimStatusFilter = value;
        _load();
    }));
    v->addWidget(grey(QStringLiteral(
        "Type a reason (reject, query), an approved amount (approve) or the insurer payment "
        "reference (record payment) in the box, then choose the action. An approved claim is not "
        "a payment.")));
    const Json rows = claimsReply->value("rows", Json::array());
    if (rows.empty())
        v->addWidget(grey(QStringLiteral("No claims.")));
    // Each claim gets a heading, a line of details and, where its status allows actions, a box
    // with buttons. The handlers capture the claim by value, so they keep working on the claim
    // they were drawn for after claimsReply is replaced.
    for (const auto& c : rows) {
        const Json cur = c.value("currency", Json());
        QString text = s(c, "serviceName") + " · " + s(c, "providerName") + " · " +
                       dayText(c.value("serviceDate", Json())) + " · claimed " +
                       fmtMoney(c.value("claimedAmount", Json()), cur);
        if (c.contains("approvedAmount") && !c["approvedAmount"].is_null())
            text += " · approved " + fmtMoney(c["approvedAmount"], cur);
        v->addWidget(row({bold(s(c, "claimNumber") + " · " + s(c, "schemeName")),
                          nbadge(c.value("status", Json()))}));
        v->addWidget(line(text));
        if (!s(c, "rejectionReason").isEmpty())
            v->addWidget(line("Rejected: " + s(c, "rejectionReason")));
        const QString id = s(c, "id");
        const auto actions = network::claimActions(s(c, "status"));
        // Ends the work on this claim, so a claim whose status offers nothing is shown without a
        // box. Anything meant for every claim has to be added above this line.
        if (actions.isEmpty())
            continue;
        // One box serves all the actions of a claim, and the button pressed decides whether its
        // text is a reason, an amount or a reference. The controller is kept by claim id, so a
        // reload does not wipe what was typed.
        QList<QWidget*> items = {
            tf(_nc("c" + id), TfOptions{.hint = "Reason, amount or reference"})};
        for (const auto& a : actions) {
            const QString code = a.code;
            items << btn(a.label, [this, c, id, code] {
                // The status the claim had when drawn goes along as expectedStatus, so the server
                // can tell that someone changed the claim meanwhile. The field is there to be
                // read: a claim without a status has no actions and so no buttons.
                Json body = {{"action", code.toStdString()}, {"expectedStatus", c["status"]}};
                const QString box = _nc("c" + id).text().trimmed();
                if (code == "REJECT" || code == "QUERY")
                    body["reason"] = box.toStdString();
                // An empty box approves the claimed amount in full. For a claim of 120 an empty
                // box sends 120, while "90" in the box sends the text "90".
                if (code == "APPROVE")
                    body["amount"] =
                        box.isEmpty() ? c.value("claimedAmount", Json()) : Json(box.toStdString());
                // Here the box holds the payment reference, so the amount comes from the claim:
                // the approved amount, or the claimed one when no approved amount is recorded. A
                // claim of 120 approved at 90 is recorded as paid with 90.
                if (code == "MARK_PAID") {
                    const Json approved = c.value("approvedAmount", Json());
                    body["amount"] =
                        approved.is_null() ? c.value("claimedAmount", Json()) : approved;
                    body["reference"] = box.toStdString();
                }
                const QString path = "/api/network/finance/claims/" + id + "/action";
                // The body is complete before the action starts, and the action carries its own
                // copy, so typing in the box while the request runs does not alter what is sent.
                _act(
                    [this, path, body]() -> QCoro::Task<> {
                        co_await call(QStringLiteral("POST"), path, body);
                    },
                    QStringLiteral("Claim updated"));
            });
        }
        v->addWidget(row(items));
    }
    v->addStretch();
    return w;
}

namespace {

// Opens the date picker at the field's day (today when none) and keeps the day chosen.
QCoro::Task<> pickInto(QPointer<FinanceTab> self, QString FinanceTab::*field) {
    // `field` is a pointer to a member, which lets the start and the end of the period share this
    // code. It is applied to the tab anew after the wait, once the tab is known to exist still.
    if (!self)
        co_return;
    const QString at = ((*self).*field).isEmpty() ? NetKit::today() : (*self).*field;
    const auto picked = co_await self->pickDate(at);
    if (self && picked) {
        (*self).*field = *picked;
        // A redraw is enough, because the dates are input for the form and do not affect the list
        // of settlements. It puts the day on the button and works out again whether Prepare can be
        // used.
        self->rebuild();
    }
}

} // namespace

// Draws the form that prepares a settlement above the list of existing ones. The form's values are
// members, as choosing a provider or a day draws the whole view anew.
QWidget* FinanceTab::_settlementsView() {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("settlementPrepare"));
    card->setFrameShape(QFrame::StyledPanel);
    auto* c = new QVBoxLayout(card);
    c->addWidget(bold(QStringLiteral("Prepare a settlement")));
    c->addWidget(grey(QStringLiteral("Collects the unsettled amounts owed to one provider in one "
                                     "currency. Preparing does not pay anything.")));
    Options choices = {{"", QStringLiteral("Provider…")}};
    for (const auto& p : providers) {
        const QString name =
            s(p, "tradingName").isEmpty() ? s(p, "legalEntityName") : s(p, "tradingName");
        choices << QPair<QString, QString>{s(p, "id"), name};
    }
    // Choosing a provider redraws the view, because whether Prepare has a handler is decided while
    // drawing.
    QComboBox* provider = dd(settlementProviderId, choices, [this](QString value) {
        settlementProviderId = value;
        rebuild();
    });
    provider->setObjectName(QStringLiteral("settlementProvider"));
    provider->setFixedWidth(240);
    auto& currency = _nc(QStringLiteral("settlementCurrency"));
    // The member holds the currency to be sent, in upper case, and the box holds what was typed.
    // After typing "usd" the member is "USD" and the box still "usd"; the next redraw finds them
    // different and sets the box to "USD". Typing itself causes no redraw, so the box keeps its
    // focus.
    if (currency.text() != settlementCurrency)
        currency.setText(settlementCurrency);
    QWidget* currencyBox =
        tf(currency,
           TfOptions{.hint = "Currency",
                     .onChanged = [this](QString typed) { settlementCurrency = typed.toUpper(); },
                     .width = 80});
    // A button shows its label alone until a day is chosen, then the label and the day. The member
    // pointer is captured, not the day, so the picker opens at the value held when the button is
    // pressed.
    auto dateButton = [this](QString FinanceTab::*field, const QString& label) {
        const QString shown = this->*field;
        return btn(shown.isEmpty() ? label : label + ": " + shown,
                   [this, field] { pickInto(QPointer<FinanceTab>(this), field); });
    };
    QPushButton* start = dateButton(&FinanceTab::settlementPeriodStart, "Period start");
    start->setObjectName(QStringLiteral("settlementStart"));
    QPushButton* end = dateButton(&FinanceTab::settlementPeriodEnd, "Period end");
    end->setObjectName(QStringLiteral("settlementEnd"));
    // Until a provider and both days are chosen, Prepare gets an empty function and a press has
    // nothing to run.
    const bool ready = !settlementProviderId.isEmpty() && !settlementPeriodStart.isEmpty() &&
                       !settlementPeriodEnd.isEmpty();
    QPushButton* prepare =
        btn(QStringLiteral("Prepare"),
            ready ? std::function<void()>([this] { _prepare(); }) : std::function<void()>(),
            BtnOptions{.primary = true});
    prepare->setObjectName(QStringLiteral("settlementPrepareButton"));
    c->addWidget(row({provider, currencyBox, start, end, prepare}));
    v->addWidget(card);

    Options statuses = {{"", QStringLiteral("All statuses")}};
    for (const QString st : {"DRAFT", "APPROVED", "PARTIALLY_PAID", "PAID", "CANCELLED"})
        statuses << QPair<QString, QString>{st, friendly(Json(st.toStdString()))};
    // Unlike the form's fields above, this filter is part of the request, so it needs a load and
    // not just a redraw.
    QComboBox* filter = dd(settlementStatusFilter, statuses, [this](QString value) {
        settlementStatusFilter = value;
        _load();
    });
    filter->setFixedWidth(260);
    v->addWidget(filter);

    const Json rows = settlementsReply->value("rows", Json::array());
    if (rows.empty())
        v->addWidget(grey(QStringLiteral("No settlements yet.")));
    QList<CellRow> cells;
    for (const auto& st : rows) {
        const Json cur = st.value("currency", Json());
        QWidget* ref = cell(s(st, "reference"));
        const Json open = st.value("openDisputes", Json());
        // With an open dispute the reference shares its cell with a badge: `ref` is put into a
        // small row, and that row then stands in for it in the table. A missing or zero count
        // leaves the plain cell.
        if (open.is_number() && open.get<double>() > 0) {
            auto* both = new QWidget;
            auto* h = new QHBoxLayout(both);
            h->setContentsMargins(0, 0, 0, 0);
            h->addWidget(ref);
            h->addWidget(
                webBadge(QStringLiteral("dispute"),
                         BadgeOptions{QColor(0xFE, 0xE2, 0xE2), QColor(0xB9, 0x1C, 0x1C)}));
            h->addStretch();
            ref = both;
        }
        // Cuts a date-time to its first ten characters, the day, and gives a dash for none. It
        // refers to `st` and is used within the same turn of the loop, so the reference stays
        // valid.
        auto tenth = [&st](const char* key) {
            const QString v = s(st, key);
            return v.isEmpty() ? QStringLiteral("—") : v.left(10);
        };
        cells << CellRow{ref,
                         cell(s(st, "providerName")),
                         cell(tenth("periodStart") + " – " + tenth("periodEnd")),
                         cell(fmtMoney(st.value("netPayable", Json()), cur)),
                         cell(fmtMoney(st.value("paidAmount", Json()), cur)),
                         badgeCell(st.value("status", Json()))};
    }
    TableOptions tapped;
    // As in the overview, the row number is an index into the captured copy of the rows, so the
    // loop above must add one table row for each settlement, in order.
    tapped.onTap = [this, rows](int i) {
        if (i >= 0 && i < int(rows.size()))
            _settlementDetail(s(rows[size_t(i)], "id"));
    };
    if (!cells.isEmpty())
        v->addWidget(table({"Reference", "Provider", "Period", "Net payable", "Paid", "Status"},
                           cells, {3, 3, 4, 3, 3, 2}, tapped));
    v->addStretch();
    return w;
}

// Creates the settlement and then opens it. The body is built before the first wait, so it holds
// the form as it was when the button was pressed.
QCoro::Task<> FinanceTab::_prepare() {
    QPointer<FinanceTab> self(this);
    const Json body = {{"providerId", settlementProviderId.toStdString()},
                       {"currency", settlementCurrency.toStdString()},
                       {"periodStart", settlementPeriodStart.toStdString()},
                       {"periodEnd", settlementPeriodEnd.toStdString()}};
    // run reports success or failure and nothing else, so the action passes the new settlement's
    // id out through this shared string. It stays empty when the request fails or the reply has no
    // id.
    auto made = std::make_shared<QString>();
    Action action = [self, body, made]() -> QCoro::Task<> {
        if (!self)
            co_return;
        const Json reply = co_await self->call(
            QStringLiteral("POST"), QStringLiteral("/api/network/finance/settlements"), body);
        *made = s(reply, "id");
    };
    const bool ok = co_await run(action, QStringLiteral("Settlement prepared"));
    if (!self)
        co_return;
    // The list is loaded first, so it already contains the new settlement behind the dialog that
    // opens next. The reload also follows a refusal; the dialog needs both success and an id.
    co_await _load();
    if (self && ok && !made->isEmpty())
        co_await self->_settlementDetail(*made);
}

namespace {

// What one opening of a settlement's dialog holds: its detail and its five boxes.
struct SettlementForm {
    // Used to build the address for each request the dialog sends.
    QString id;
    // The whole reply: the settlement itself under "settlement", with its lines, adjustments,
    // payments and disputes as lists beside it. dialogAction replaces it after a request, and the
    // typed texts below stay.
    Json detail;
    TextController adjustAmount, adjustReason, payAmount, payReference, cancelReason;
};

} // namespace

// Works like _txDetail: fetch, show a message and stop on failure, otherwise open a dialog over a
// shared form and reload the view when it closes. The difference lies in refusals, after which
// this dialog reads its record again.
QCoro::Task<> FinanceTab::_settlementDetail(QString id) {
    QPointer<FinanceTab> self(this);
    auto form = std::make_shared<SettlementForm>();
    form->id = id;
    try {
        form->detail =
            co_await call(QStringLiteral("GET"), "/api/network/finance/settlements/" + id);
    } catch (...) {
        if (self)
            toast(QStringLiteral("Error: ") + err(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    auto* dialog = new NetDialog(this, QStringLiteral("settlementDialog"), 680);
    QPointer<NetDialog> guard(dialog);
    dialog->title = [form] {
        return bold(
            "Settlement " + s(form->detail.value("settlement", Json::object()), "reference"), 16);
    };
    // A refused change is read again too, so a repeated attempt carries the current version.
    auto go = [self, guard, form](QString suffix, Json body, QString okText) {
        dialogAction(self, guard, std::shared_ptr<Json>(form, &form->detail),
                     "/api/network/finance/settlements/" + form->id, suffix, body, okText, true);
    };
    dialog->content = [form, go] {
        const Json& d = form->detail;
        const Json st = d.value("settlement", Json::object());
        const Json cur = st.value("currency", Json());
        // The buttons below capture this copy. That is sufficient because each request, refused or
        // not, ends in a redraw of the dialog, which makes new buttons with the version just read.
        const Json version = st.value("version", Json());
        // The status decides what can be done: a draft can be adjusted, approved or cancelled, an
        // approved or partly paid settlement can receive payments, and in other states the dialog
        // has no buttons of its own.
        const QString status = s(st, "status");
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->addWidget(row({NetKit::nbadge(st.value("status", Json()))}));
        v->addWidget(grey(s(st, "providerName") + " · " + dayText(st.value("periodStart", Json())) +
                          " – " + dayText(st.value("periodEnd", Json())) + " · " +
                          s(st, "currency")));
        for (const auto& [label, key] :
             QList<QPair<QString, const char*>>{{"Services", "grossPayable"},
                                                {"Adjustments", "adjustmentsTotal"},
                                                {"Net payable", "netPayable"},
                                                {"Paid so far", "paidAmount"},
                                                {"Outstanding", "outstanding"}})
            v->addWidget(row({grey(label), line(fmtMoney(st.value(key, Json()), cur))}));
        QList<CellRow> lines;
        for (const auto& l : d.value("lines", Json::array())) {
            const QString day = s(l, "serviceDate");
            lines << CellRow{WebKit::cell(day.isEmpty() ? QStringLiteral("—") : day.left(10)),
                             WebKit::cell(s(l, "serviceName")),
                             WebKit::cell(s(l, "referralReference")),
                             WebKit::cell(fmtMoney(l.value("partnerAmount", Json()), cur))};
        }
        v->addWidget(WebKit::table({"Date", "Service", "Reference", "Provider amount"}, lines,
                                   {2, 4, 3, 3}));
        for (const auto& a : d.value("adjustments", Json::array()))
            v->addWidget(line("Adjustment " + fmtMoney(a.value("amount", Json()), cur) + " · " +
                              s(a, "reason")));
        for (const auto& p : d.value("payments", Json::array())) {
            const QString at = s(p, "paidAt");
            v->addWidget(line("Paid " + fmtMoney(p.value("amount", Json()), cur) + " · reference " +
                              s(p, "paymentReference") + " · " +
                              (at.isEmpty() ? QStringLiteral("—") : at.left(10))));
        }
        for (const auto& x : d.value("disputes", Json::array()))
            v->addWidget(row({line(QStringLiteral("Dispute")),
                              NetKit::nbadge(x.value("status", Json())), line(s(x, "reason"))}));
        if (status == "DRAFT") {
            v->addWidget(
                row({WebKit::tf(form->adjustAmount, TfOptions{.hint = "± amount", .width = 120}),
                     WebKit::tf(form->adjustReason, TfOptions{.hint = "Reason", .width = 240}),
                     WebKit::btn(QStringLiteral("Add adjustment"), [form, go, version] {
                         // The amount is sent as the text typed, sign included, so a negative
                         // adjustment is entered with a minus. Nothing is parsed or rounded on
                         // this side.
                         go("/adjustments",
                            {{"amount", form->adjustAmount.text().toStdString()},
                             {"reason", form->adjustReason.text().toStdString()},
                             {"expectedVersion", version}},
                            QStringLiteral("Adjustment recorded"));
                     })}));
            v->addWidget(row({WebKit::btn(
                                  QStringLiteral("Approve"),
                                  [go, version] {
                                      // Approving needs no input beyond the version, which ties
                                      // the approval to the totals shown in this dialog: an
                                      // adjustment made elsewhere meanwhile would belong to
                                      // another version.
                                      go("/approve", {{"expectedVersion", version}},
                                         QStringLiteral("Settlement approved"));
                                  },
                                  BtnOptions{.primary = true}),
                              WebKit::tf(form->cancelReason,
                                         TfOptions{.hint = "Reason to cancel", .width = 240}),
                              WebKit::btn(
                                  QStringLiteral("Cancel settlement"),
                                  [form, go, version] {
                                      go("/cancel",
                                         {{"reason", form->cancelReason.text().toStdString()},
                                          {"expectedVersion", version}},
                                         QStringLiteral("Settlement cancelled"));
                                  },
                                  BtnOptions{.danger = true})}));
        }
        // A partly paid settlement keeps the payment boxes, so the amount due can be recorded in
        // several payments, each with its own reference.
        if (status == "APPROVED" || status == "PARTIALLY_PAID") {
            v->addWidget(grey(QStringLiteral(
                "Approval is not payment. Record a payment only after money has actually been "
                "sent, with its bank or mobile-money reference.")));
            v->addWidget(
                row({WebKit::tf(form->payAmount, TfOptions{.hint = "Amount", .width = 140}),
                     WebKit::tf(form->payReference,
                                TfOptions{.hint = "Payment reference", .width = 240}),
                     WebKit::btn(
                         QStringLiteral("Record payment"),
                         [form, go, version] {
                             go("/mark-paid",
                                {{"amount", form->payAmount.text().toStdString()},
                                 {"paymentReference", form->payReference.text().toStdString()},
                                 {"expectedVersion", version}},
                                QStringLiteral("Payment recorded"));
                         },
                         BtnOptions{.primary = true})}));
        }
        v->addStretch();
        return w;
    };
    co_await dialog->showAndWait();
    if (self)
        co_await _load();
}

QWidget* FinanceTab::_disputesView() {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    if (disputeRows->empty())
        v->addWidget(grey(QStringLiteral("No disputes.")));
    for (const auto& d : *disputeRows) {
        // Each dispute in a framed box of its own.
        auto* inner = new QWidget;
        inner->setObjectName(QStringLiteral("disputeBox"));
        auto* dv = new QVBoxLayout(inner);
        dv->setContentsMargins(0, 0, 0, 0);
        dv->setSpacing(4);
        // The card joins the page while it is still empty and is filled afterwards through its
        // inner widget. That allows the loop to move on early for a closed dispute without losing
        // its box.
        v->addWidget(webCard(inner, 10));
        QString head = s(d, "providerName") + " · " + friendly(d.value("type", Json()));
        if (!s(d, "settlementReference").isEmpty())
            head += " · " + s(d, "settlementReference");
        dv->addWidget(row({bold(head), nbadge(d.value("status", Json()))}));
        dv->addWidget(line(s(d, "reason")));
        if (!s(d, "resolutionNotes").isEmpty())
            dv->addWidget(grey("Resolution: " + s(d, "resolutionNotes")));
        const QString status = s(d, "status");
        // A dispute in another state is finished: its texts and any resolution are shown, but no
        // notes box or buttons.
        if (status != "OPEN" && status != "UNDER_REVIEW")
            continue;
        const QString id = s(d, "id");
        const Json version = d.value("version", Json());
        // Shared by the three buttons, which differ in the status they ask for. The notes are read
        // at the press, not when the button is made, and are left out of the request when empty.
        // Id and version are copies, since the handlers outlive this turn of the loop.
        auto send = [this, id, version](QString to) {
            Json body = {{"status", to.toStdString()}};
            const QString notes = _nc("d" + id).text();
            if (!notes.isEmpty())
                body["notes"] = notes.toStdString();
            body["expectedVersion"] = version;
            const QString path = "/api/network/finance/disputes/" + id + "/resolve";
            _act([this, path,
                  body]() -> QCoro::Task<> { co_await call(QStringLiteral("POST"), path, body); },
                 QStringLiteral("Dispute updated"));
        };
        QList<QWidget*> items = {tf(_nc("d" + id), TfOptions{.hint = "Resolution notes"})};
        // Starting a review applies to an open dispute; one already under review can be resolved
        // or rejected. An open dispute may also be closed directly, without a review first.
        if (status == "OPEN")
            items << btn(QStringLiteral("Start review"), [send] { send("UNDER_REVIEW"); });
        items << btn(
                     QStringLiteral("Resolve"), [send] { send("RESOLVED"); },
                     BtnOptions{.primary = true})
              << btn(QStringLiteral("Reject"), [send] { send("REJECTED"); });
        dv->addWidget(row(items));
    }
    v->addStretch();
    return w;
}

// Shows three lists from one reply: completed services without a record, settlements whose totals
// do not add up, and transactions with exception codes. The first kind alone has a button, as its
// record can be tried again.
QWidget* FinanceTab::_exceptionsView() {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->addWidget(grey(QStringLiteral("Exceptions are listed for a person to review. Nothing "
                                     "here is corrected automatically.")));
    const Json& ex = *exceptionsReply;
    const Json unattributed = ex.value("unattributed", Json::array());
    const Json mismatches = ex.value("settlementMismatches", Json::array());
    const Json rows = ex.value("rows", Json::array());
    for (const auto& u : unattributed) {
        // Copied out for the handler, because the address of the retry is put together when the
        // button is pressed.
        const QString id = s(u, "referralId");
        v->addWidget(row({line(s(u, "serviceName") + " · " + s(u, "providerName") + " · " +
                               s(u, "referralReference") +
                               " — completed, no financial record (a price may be missing)"),
                          btn(QStringLiteral("Retry"), [this, id] {
                              const QString path =
                                  "/api/network/finance/referrals/" + id + "/attribute";
                              _act(
                                  [this, path]() -> QCoro::Task<> {
                                      co_await call(QStringLiteral("POST"), path, Json::object());
                                  },
                                  QStringLiteral("Financial record created"));
                          })}));
    }
    for (const auto& m : mismatches) {
        QLabel* l = line("Settlement " + s(m, "reference") + " (" + s(m, "currency") +
                         "): totals do not match their lines or payments.");
        l->setObjectName(QStringLiteral("settlementMismatch"));
        l->setStyleSheet(QStringLiteral("color:%1;").arg(Theme::danger.name()));
        v->addWidget(l);
    }
    for (const auto& r : rows) {
        // Several codes of one transaction are joined on a single line by their short friendly
        // names; the longer sentences of exceptionLine appear in the transaction's dialog.
        QStringList codes;
        for (const auto& c : r.value("exceptions", Json::array()))
            codes << friendly(c);
        v->addWidget(
            line(s(r, "serviceName") + " · " + s(r, "providerName") + " · " + codes.join(", ")));
    }
    // The sentence appears when all three lists are empty, so it cannot stand below an entry of
    // another kind.
    if (unattributed.empty() && mismatches.empty() && rows.empty()) {
        QLabel* none = grey(QStringLiteral("No exceptions."));
        none->setObjectName(QStringLiteral("financeNoExceptions"));
        v->addWidget(none);
    }
    v->addStretch();
    return w;
}

QWidget* FinanceTab::_policyView() {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    // Only a JSON true counts as on. A missing field, null or the text "true" shows the policy as
    // off.
    const bool on = policyReply->value("separationOfDuties", Json(false)) == Json(true);
    // A card with the switch beside its title and explanation.
    auto* box = new QCheckBox;
    box->setObjectName(QStringLiteral("financePolicy"));
    box->setAccessibleName(QStringLiteral("Separate preparing, approving and paying"));
    box->setChecked(on);
    box->setCursor(Qt::PointingHandCursor);
    // The box's own indicator is shrunk to nothing and the icon below stands in for it as a
    // switch. The icon follows `on`, the value from the server, so it changes when the view is
    // drawn from a new reply and not at the press itself.
    box->setStyleSheet(QStringLiteral("QCheckBox::indicator{width:0;height:0;}"));
    box->setIcon(kitIcon(on ? QStringLiteral("toggle_on") : QStringLiteral("toggle_off"),
                         on ? Theme::primary : QColor(0x94, 0xA3, 0xB8)));
    box->setIconSize(QSize(44, 44));
    // clicked is not emitted by setChecked, unlike toggled, so showing the stored value on each
    // redraw does not send it back to the server.
    connect(box, &QCheckBox::clicked, this, [this, on] {
        // Asks for the opposite of the value that was drawn. _act then reloads the policy, after a
        // refusal as well, so the switch returns to what the server holds.
        const Json body = {{"separationOfDuties", !on}};
        _act(
            [this, body]() -> QCoro::Task<> {
                co_await call(QStringLiteral("PUT"), QStringLiteral("/api/network/finance/policy"),
                              body);
            },
            QStringLiteral("Policy saved"));
    });
    auto* texts = new QWidget;
    auto* tv = new QVBoxLayout(texts);
    tv->setContentsMargins(0, 0, 0, 0);
    tv->setSpacing(2);
    tv->addWidget(bold(QStringLiteral("Separate preparing, approving and paying")));
    QLabel* why = grey(QStringLiteral("When on, the person who prepares a settlement cannot "
                                      "approve it, and the person who approves it cannot record "
                                      "the payment."));
    why->setWordWrap(true);
    tv->addWidget(why);
    auto* inner = new QWidget;
    auto* h = new QHBoxLayout(inner);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(12);
    // The switch stays level with the title, and the texts take the remaining width so that the
    // explanation wraps inside the card.
    h->addWidget(box, 0, Qt::AlignTop);
    h->addWidget(texts, 1);
    v->addWidget(webCard(inner, 14));
    v->addStretch();
    return w;
}
