/*
 * Shows the custom fee list with its filters and paging, the form that adds or edits a fee, and a
 * card for the day's exchange rate. State lives in the members: a filter, page or edit action
 * changes them and starts a load, and the load stores the reply and calls rebuild(), which draws
 * the page again from that state. The requests are coroutines that are started and not awaited, so
 * each guards itself with a QPointer. Those whose replies could overtake each other also take a
 * ticket, and only the newest may store its reply. The typed fields (search, rate, source) stand
 * outside the slots that rebuild() empties, so redrawing the page leaves them in place.
 */
#include "screens/billing/custom_fees_screen.h"

#include "api/desktop_api.h"
#include "kit/amounts.h"
#include "kit/roles.h"
#include "screens/billing/billing_ui.h"
#include "screens/configuration/page_frame.h"
#include "screens/patients/patient_ui.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {
// Choices of the category filter only. The form takes any text as a category, so a fee saved under
// another name, such as Dental, is listed under All Categories but has no entry of its own here.
const QStringList kCategories = {"Drug",      "Service",      "Test",      "Procedure",
                                 "Radiology", "Extra Charge", "Consumable"};

// A rate as the field shows it: 3720, not 3720.0; the usual rate when the reply has none.
QString rateText(const Json& rate) {
    // Null is tested first because it is not a number and would otherwise fall through to
    // jsonText.
    if (rate.is_null())
        return QStringLiteral("3700");
    // Up to 15 significant digits with no trailing zeros: 3720.0 gives "3720" and 3712.5 gives
    // "3712.5".
    if (rate.is_number())
        return QString::number(rate.get<double>(), 'g', 15);
    // A rate that came as text is shown as text, without a trip through double.
    return jsonText(rate);
}
} // namespace

// Builds the fixed frame once: slots that are refilled later, and the fields that must outlive
// each refill. The role is set here, and the rights that _canEdit() and _canRate() derive from it
// decide which controls are drawn.
CustomFeesScreen::CustomFeesScreen(DesktopApi& api, std::optional<QString> role, QWidget* parent)
    : QWidget(parent), api(api), role(std::move(role)) {
    setObjectName(QStringLiteral("CustomFeesScreen"));
    auto* column = cfgpage::scrollingColumn(this);
    // The page header first, as on every page; the rate card under it.
    _headSlot = new QVBoxLayout;
    column->addLayout(_headSlot);
    _msg = new QVBoxLayout;
    column->addLayout(_msg);

    // The rate card keeps its field while the user types; only its parts around it change.
    auto* card = new QWidget;
    auto* cv = new QVBoxLayout(card);
    cv->addWidget(pui::bold(QStringLiteral("USD / UGX Exchange Rate"), 16));
    cv->addWidget(pui::grey(QStringLiteral("Set today's official rate so all cashiers see the same "
                                           "value when accepting USD payments.")));
    auto* rateRow = new QHBoxLayout;
    _rateSiteSlot = new QHBoxLayout;
    rateRow->addLayout(_rateSiteSlot);
    // The rate field and its two buttons share one widget so that _rebuildRateCard() can hide them
    // together while no site is chosen.
    _rateTools = new QWidget;
    auto* th = new QHBoxLayout(_rateTools);
    th->setContentsMargins(0, 0, 0, 0);
    auto* rate = tf(_rate, {.hint = QStringLiteral("Rate (UGX per $1) e.g. 3720"),
                            .number = true,
                            .onChanged = [this](QString) { _rebuildRateCard(); },
                            .width = 200});
    rate->setObjectName(QStringLiteral("rateField"));
    th->addWidget(rate);
    auto* live = btn(QStringLiteral("Live Rate"), [this] { _liveRate(); },
                     {.icon = QStringLiteral("refresh")});
    live->setObjectName(QStringLiteral("liveRate"));
    th->addWidget(live);
    // Kept in a member because _rebuildRateCard() enables it only while the rate field holds some
    // text.
    _setRate =
        btn(QStringLiteral("Set as Official"), [this] { _setOfficial(); }, {.primary = true});
    _setRate->setObjectName(QStringLiteral("setRate"));
    th->addWidget(_setRate);
    rateRow->addWidget(_rateTools);
    rateRow->addStretch();
    cv->addLayout(rateRow);
    _rateLine = pui::grey(QString(), 12, QStringLiteral("rateLine"));
    cv->addWidget(_rateLine);
    auto* sourceRow = new QHBoxLayout;
    auto* source = tf(_source, {.hint = QStringLiteral("Market rate source address (https://...)"),
                                .width = 420});
    source->setObjectName(QStringLiteral("rateSource"));
    sourceRow->addWidget(source);
    auto* saveSource = btn(QStringLiteral("Save source"), [this] { _saveSource(); });
    saveSource->setObjectName(QStringLiteral("saveRateSource"));
    sourceRow->addWidget(saveSource);
    sourceRow->addStretch();
    cv->addLayout(sourceRow);
    _sourceLine = pui::grey(QString(), 12, QStringLiteral("rateSourceLine"));
    cv->addWidget(_sourceLine);
    _rateCard = webCard(card);
    _rateCard->setObjectName(QStringLiteral("rateCard"));
    // The card is built for every role and only hidden, so its member pointers are valid whoever
    // opens the page.
    _rateCard->setVisible(_canRate());
    column->addWidget(_rateCard);

    auto* filters = new QWidget;
    auto* fh = new QHBoxLayout(filters);
    fh->setContentsMargins(0, 0, 0, 0);
    // Each change of the text starts a new list load from page 1; the tickets in _load() sort out
    // replies that arrive out of order.
    auto* search = tf(_search, {.hint = QStringLiteral("Search by item name or code..."),
                                .onChanged = [this](QString) { _reloadFromFirst(); },
                                .width = 280});
    search->setObjectName(QStringLiteral("feeSearch"));
    fh->addWidget(search);
    // Only the dropdowns go in this slot. The search field is added to the row directly, so
    // emptying the slot while the user types does not remove it.
    _filterSlot = new QHBoxLayout;
    fh->addLayout(_filterSlot);
    fh->addStretch();
    column->addWidget(filters);
    _body = new QVBoxLayout;
    column->addLayout(_body);
    column->addStretch();
    // Must follow the creation of all slots and rate widgets above, since it writes to them. It
    // also has to precede the loads only in the sense that they redraw over it.
    rebuild();
    // The loads run side by side, and none waits for another. Each redraws the part it feeds when
    // its reply comes, so the page fills in whatever order the replies arrive.
    _loadSites();
    _loadAccts();
    _load();
    if (_canRate())
        _loadSource();
}

// A missing role has no rights: the optional is tested before it is read.
bool CustomFeesScreen::_canEdit() const {
    return role && feeEditorRoles().contains(*role);
}

// The service lets the finance administrators set the rate.
bool CustomFeesScreen::_canRate() const {
    return role && financeAdminRoles().contains(*role);
}

// Falls back to the id when no loaded site matches, as happens before the site list arrives; the
// rebuild() at the end of _loadSites() then puts the names in.
QString CustomFeesScreen::_siteName(const QString& id) const {
    for (const Json& s : sites)
        if (jsonText(jv(s, "id")) == id)
            return js(s, "name");
    return id;
}

// Rounds up, and never returns less than 1 so that an empty list still reads as page 1 of 1. With
// a page size of 50, a total of 101 gives 150 / 50 = 3, and a total of 0 gives 49 / 50 = 0, raised
// to 1.
int CustomFeesScreen::pages() const {
    return std::max<int>(1, static_cast<int>((total + pageSize - 1) / pageSize));
}

// For changes that alter which fees match: the present page number may lie beyond the end of the
// new result.
void CustomFeesScreen::_reloadFromFirst() {
    page = 1;
    _load();
}

QCoro::Task<> CustomFeesScreen::_loadSites() {
    // The screen can be closed while the request is under way. The pointer then becomes null, and
    // it has to be tested after each wait before any member is touched.
    QPointer<CustomFeesScreen> self(this);
    try {
        const Json r = co_await api.listSites();
        if (!self)
            co_return;
        sites = rows(r);
    } catch (...) {
        // On failure the list stays as it was and the page works on without site names; no message
        // is shown.
        co_return;
    }
    if (!self)
        co_return;
    // A clinic of one site has nothing to choose for its rate card.
    if (rateSite.isEmpty() && sites.size() == 1) {
        // Done only while no site is chosen, so a choice already made is not overwritten. The rate
        // is asked for here because no dropdown event will do it.
        rateSite = jsonText(jv(sites.first(), "id"));
        _loadRate();
    }
    rebuild();
}

// Builds the query from the filters as they stand now. The value "all" means no filter, and then
// the parameter is left out; search, page and limit are sent each time.
QString CustomFeesScreen::_query() const {
    QString q = "?search=" + queryValue(_search.text()) + "&page=" + QString::number(page) +
                "&limit=" + QString::number(pageSize);
    if (payerFilter != "all") {
        // The filter holds only a name, so the payer's row is looked up for its kind. An ACCOUNT
        // named Lakeshore Bank Staff sends sourceType=ACCOUNT with the name as accountName; any
        // other kind sends it as insuranceName. With no matching row neither is sent.
        for (const Json& p : payers) {
            if (js(p, "name") != payerFilter)
                continue;
            const QString kind = js(p, "source_type");
            q += "&sourceType=" + queryValue(kind);
            q +=
                (kind == "ACCOUNT" ? "&accountName=" : "&insuranceName=") + queryValue(payerFilter);
            // One row settles the kind; going on would add the parameters twice if two rows shared
            // a name.
            break;
        }
    }
    if (categoryFilter != "all")
        q += "&itemCategory=" + queryValue(categoryFilter);
    if (siteFilter != "all")
        q += "&siteId=" + queryValue(siteFilter);
    return q;
}

// Loads one page of fees. Everything up to the first wait runs inside the caller, so the progress
// bar is up and the paging buttons are off before control returns to it.
QCoro::Task<> CustomFeesScreen::_load() {
    QPointer<CustomFeesScreen> self(this);
    // Each call takes the next number. If loads 5 and 6 are both under way, the reply to 5 finds
    // _ticket at 6 and is dropped, even if it comes last.
    const quint64 ticket = ++_ticket;
    loading = true;
    rebuild();
    // Built before the wait, so the request matches the filters and page of this ticket.
    const QString path = "/api/custom-fees" + _query();
    try {
        const Json r = co_await call(QStringLiteral("GET"), path);
        // self is tested first because _ticket belongs to the screen. An outdated load leaves
        // without clearing loading: the newer one is still running and will do so.
        if (!self || ticket != _ticket)
            co_return;
        fees = jl(jv(r, "customFees"));
        // The reply's number is cut to a whole count; pages() and the footer work in integers.
        total = static_cast<qint64>(std::trunc(jn(jv(r, "total"))));
        // An earlier error message stays up until a load succeeds, not merely until one starts.
        error.reset();
    } catch (...) {
        // The failure of an outdated load is dropped as well, so it cannot wipe rows that a newer
        // load has stored.
        if (!self || ticket != _ticket)
            co_return;
        // Rows from before the failure would not belong to the filters now shown.
        fees.clear();
        error = "Failed to load custom fees: " + failureMessage(std::current_exception());
    }
    loading = false;
    rebuild();
}

// Fills the payer dropdown with the payers of the chosen site, or of all sites.
QCoro::Task<> CustomFeesScreen::_loadAccts() {
    QPointer<CustomFeesScreen> self(this);
    // Counted apart from _ticket: a new page or search must not cancel the payer list, which
    // depends on the site alone.
    const quint64 ticket = ++_acctTicket;
    QString path = QStringLiteral("/api/custom-fees/accounts");
    if (siteFilter != "all")
        path += "?siteId=" + queryValue(siteFilter);
    try {
        const Json r = co_await call(QStringLiteral("GET"), path);
        if (!self || ticket != _acctTicket)
            co_return;
        payers = rows(r);
    } catch (...) {
        // The previous choices stay in the dropdown when the request fails.
        co_return;
    }
    rebuild();
}

QCoro::Task<> CustomFeesScreen::_loadRate() {
    // Without a site there is no rate to ask for, so the call ends before it takes a ticket.
    if (rateSite.isEmpty())
        co_return;
    QPointer<CustomFeesScreen> self(this);
    // Switching sites quickly leaves several requests open; only the one for the latest site may
    // fill the field.
    const quint64 ticket = ++_rateTicket;
    try {
        const Json r = co_await call(QStringLiteral("GET"),
                                     "/api/finance/usd-rate?site_id=" + queryValue(rateSite));
        if (!self || ticket != _rateTicket)
            co_return;
        rateRecord = r;
        // The loaded rate replaces whatever was typed in the field.
        _rate.setText(rateText(jv(r, "rate")));
    } catch (...) {
        co_return;
    }
    _rebuildRateCard();
}

// Puts the market rate in the field and nothing more. rateRecord is not touched, so the line below
// still shows the site's stored rate until Set as Official sends the new one.
QCoro::Task<> CustomFeesScreen::_liveRate() {
    QPointer<CustomFeesScreen> self(this);
    try {
        const Json r =
            co_await call(QStringLiteral("GET"), QStringLiteral("/api/finance/usd-rate/live"));
        if (!self)
            co_return;
        _rate.setText(rateText(jv(r, "rate")));
        toast("Live rate fetched: $1 USD = UGX " + jfmt(jn(jv(r, "rate"))) + " (market rate)");
    } catch (...) {
        if (self)
            toast("Could not fetch live rate: " + failureMessage(std::current_exception()));
    }
}

// sourceAddress has no value until a reply comes, which keeps the source line hidden; a failed
// request leaves it so.
QCoro::Task<> CustomFeesScreen::_loadSource() {
    QPointer<CustomFeesScreen> self(this);
    try {
        const Json r =
            co_await call(QStringLiteral("GET"), QStringLiteral("/api/finance/usd-rate/source"));
        if (!self)
            co_return;
        sourceAddress = js(r, "address");
        _source.setText(*sourceAddress);
    } catch (...) {
        co_return;
    }
    _rebuildRateCard();
}

QCoro::Task<> CustomFeesScreen::_saveSource() {
    QPointer<CustomFeesScreen> self(this);
    try {
        Json body = Json::object();
        body["address"] = _source.text().trimmed().toStdString();
        const Json r = co_await call(QStringLiteral("PUT"),
                                     QStringLiteral("/api/finance/usd-rate/source"), body);
        if (!self)
            co_return;
        // The field and the line take the address from the reply, not the typed text, so they show
        // what the service answered.
        sourceAddress = js(r, "address");
        _source.setText(*sourceAddress);
        // Saving an empty field is allowed and counts as removing the source, hence the second
        // message.
        const QString said = sourceAddress->isEmpty() ? QString("Market rate source removed")
                                                      : QString("Market rate source saved");
        toast(said);
        _rebuildRateCard();
    } catch (...) {
        if (self)
            toast("Save failed: " + failureMessage(std::current_exception()));
    }
}

// Sends the typed rate as the official one for the chosen site, after checking that it is a
// positive amount.
QCoro::Task<> CustomFeesScreen::_setOfficial() {
    QPointer<CustomFeesScreen> self(this);
    // Copied before the wait, because the user can pick another site while the request runs.
    const QString site = rateSite;
    try {
        const AmountReading rate =
            readAmount(_rate.text(), {.what = QStringLiteral("The rate"), .positive = true});
        // Thrown so that a bad amount takes the same path as a failed request: the catch below
        // shows the problem and nothing is sent.
        if (!rate.value)
            throw KitFailure(rate.problem);
        // The rate travels as text, not as a double, so no binary rounding comes between the field
        // and the request.
        const Json body = {{"siteId", site.toStdString()},
                           {"rate", plainAmount(_rate.text())->toStdString()}};
        const Json r =
            co_await call(QStringLiteral("PUT"), QStringLiteral("/api/finance/usd-rate"), body);
        if (!self)
            co_return;
        // When the site has changed meanwhile, the reply belongs to the old one and must not
        // appear on the card of the new. The toast still tells of the save.
        if (site == rateSite)
            rateRecord = r;
        toast("Rate saved: $1 USD = UGX " + jfmt(jn(jv(r, "rate"))));
        _rebuildRateCard();
    } catch (...) {
        if (self)
            toast("Save failed: " + failureMessage(std::current_exception()));
    }
}

// The fee is taken by value: the coroutine outlives the click that started it, and the row it came
// from may be replaced while the question is open.
QCoro::Task<> CustomFeesScreen::_delete(Json fee) {
    QPointer<CustomFeesScreen> self(this);
    const bool yes = co_await billing_ui::confirm(
        *this, QStringLiteral("Delete Custom Fee?"),
        QStringLiteral("This will permanently remove this custom fee record. This action cannot "
                       "be undone."),
        QStringLiteral("Delete"), true);
    // The screen may have closed while the question was open, so self is tested again before the
    // request.
    if (!yes || !self)
        co_return;
    const QString id = jsonText(jv(fee, "id"));
    Action act = [this, id]() -> QCoro::Task<> {
        co_await call(QStringLiteral("DELETE"), "/api/custom-fees/" + pathSegment(id));
    };
    const bool ok = co_await run(std::move(act), QStringLiteral("Fee deleted"));
    if (ok && self) {
        _load();
        // The payer dropdown shows an item count for each payer, and the deletion changes it.
        _loadAccts();
    }
}

QCoro::Task<> CustomFeesScreen::_import() {
    QPointer<CustomFeesScreen> self(this);
    Action act = [this]() -> QCoro::Task<> {
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/admin/import-custom-fees"));
    };
    const bool ok = co_await run(std::move(act), QStringLiteral("Import complete"));
    if (ok && self)
        _load();
}

// Adds a fee when given none and edits the given one otherwise, in the same dialog.
QCoro::Task<> CustomFeesScreen::_form(std::optional<Json> fee) {
    QPointer<CustomFeesScreen> self(this);
    struct Form {
        TextController accountName, accountNo, insuranceName, insuranceNo, itemCode,
            category{QStringLiteral("Service")}, itemName, fee,
            currency{QStringLiteral("Uganda Shs.")};
        QString site, kind = QStringLiteral("ACCOUNT");
        bool requiresPayment = true;
    };
    // Shared by the builder, the save action and the enabled test, which outlast this block. What
    // was typed lives here and not in the widgets, so it survives when the dialog builds its
    // content again.
    auto f = std::make_shared<Form>();
    const bool adding = !fee;
    // An edit starts from the record's values. A new fee keeps the defaults in Form and takes the
    // site the list is filtered by, or none when all sites are shown.
    if (fee) {
        const Json& r = *fee;
        f->site = js(r, "siteId");
        // A record with no type keeps the default, ACCOUNT, so that the form has a set of payer
        // fields to show.
        if (!js(r, "sourceType").isEmpty())
            f->kind = js(r, "sourceType");
        f->accountName.setText(js(r, "accountName"));
        f->accountNo.setText(js(r, "accountNo"));
        f->insuranceName.setText(js(r, "insuranceName"));
        f->insuranceNo.setText(js(r, "insuranceNo"));
        f->itemCode.setText(js(r, "itemCode"));
        f->category.setText(js(r, "itemCategory"));
        f->itemName.setText(js(r, "itemName"));
        f->fee.setText(js(r, "customFee"));
        f->currency.setText(js(r, "currency"));
        // Only a literal false clears the box; any other value, null included, counts as requiring
        // payment.
        f->requiresPayment = jv(r, "requiresPayment") != Json(false);
    } else if (siteFilter != "all")
        f->site = siteFilter;
    Options siteOptions = {{"", "All Sites (org-wide)"}};
    for (const Json& s : sites)
        siteOptions.append({jsonText(jv(s, "id")), js(s, "name")});
    // Can run many times for one dialog: each run makes new widgets bound to the same Form. The
    // site options were copied beforehand, so a later site load does not alter an open dialog.
    DialogBuilder build = [f, siteOptions](std::function<void()> rebuild) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        // Queued, so the content is replaced after the dropdown's own signal has returned and not
        // from within it.
        auto later = [rebuild] { QMetaObject::invokeMethod(qApp, rebuild, Qt::QueuedConnection); };
        auto onChange = [rebuild](QString) { rebuild(); };
        auto field = [&](const QString& label, TextController& c, const QString& name,
                         TfOptions o = {}) {
            v->addWidget(lbl(label));
            auto* input = tf(c, o);
            input->setObjectName(name);
            v->addWidget(input);
        };
        v->addWidget(pui::grey(
            QStringLiteral("Set a custom price for a specific account or insurance scheme")));
        v->addWidget(lbl(QStringLiteral("Site (leave blank for all sites)")));
        auto* site = dd(f->site, siteOptions, [f](QString id) { f->site = id; });
        site->setObjectName(QStringLiteral("feeSite"));
        v->addWidget(site);
        v->addWidget(lbl(QStringLiteral("Type")));
        auto* kind =
            dd(f->kind, {{"ACCOUNT", "Corporate Account"}, {"INSURANCE", "Insurance Scheme"}},
               [f, later](QString k) {
                   // An empty choice is ignored, so kind keeps a usable value.
                   if (k.isEmpty())
                       return;
                   f->kind = k;
                   // Saving sends all four payer fields whatever the kind. Without this, a switch
                   // from account to insurance would send the hidden account name along.
                   for (TextController* c :
                        {&f->accountName, &f->accountNo, &f->insuranceName, &f->insuranceNo})
                       c->setText(QString());
                   later();
               });
        kind->setObjectName(QStringLiteral("feeKind"));
        v->addWidget(kind);
        // Only the fields of the chosen kind are built, which is why a change of kind needs the
        // content built again.
        if (f->kind == "ACCOUNT") {
            field(QStringLiteral("Account Name *"), f->accountName,
                  QStringLiteral("feeAccountName"),
                  {.hint = QStringLiteral("e.g. Lakeshore Bank Staff"), .onChanged = onChange});
            field(QStringLiteral("Account No"), f->accountNo, QStringLiteral("feeAccountNo"),
                  {.hint = QStringLiteral("e.g. A15-002")});
        } else {
            field(QStringLiteral("Insurance Name *"), f->insuranceName,
                  QStringLiteral("feeInsuranceName"),
                  {.hint = QStringLiteral("e.g. Kestrel Health Insurance"), .onChanged = onChange});
            field(QStringLiteral("Insurance No"), f->insuranceNo, QStringLiteral("feeInsuranceNo"),
                  {.hint = QStringLiteral("e.g. I15-001")});
        }
        field(QStringLiteral("Item Code *"), f->itemCode, QStringLiteral("feeItemCode"),
              {.hint = QStringLiteral("e.g. T295"), .onChanged = onChange});
        field(QStringLiteral("Category *"), f->category, QStringLiteral("feeCategory"),
              {.hint = QStringLiteral("e.g. Drug, Service, Lab Test…"), .onChanged = onChange});
        v->addWidget(pui::grey(QStringLiteral(
            "Type any category, e.g. Drug, Service, Lab Test, Procedure, Radiology, Extra Charge, "
            "Consumable, Dental, General, Consultation")));
        field(QStringLiteral("Item Name *"), f->itemName, QStringLiteral("feeItemName"),
              {.hint = QStringLiteral("e.g. Hepatitis B core antibody Total"),
               .onChanged = onChange});
        field(QStringLiteral("Custom Fee (UGX) *"), f->fee, QStringLiteral("feeAmount"),
              {.number = true, .onChanged = onChange});
        field(QStringLiteral("Currency"), f->currency, QStringLiteral("feeCurrency"));
        auto* pay = new QCheckBox(QStringLiteral("Requires Payment"));
        pay->setObjectName(QStringLiteral("feeRequiresPayment"));
        pay->setChecked(f->requiresPayment);
        QObject::connect(pay, &QCheckBox::toggled, pay, [f](bool on) { f->requiresPayment = on; });
        v->addWidget(pay);
        return w;
    };
    // An empty id marks a new fee for the save action below.
    const QString id = adding ? QString() : jsonText(jv(*fee, "id"));
    Action save = [this, f, id]() -> QCoro::Task<> {
        auto t = [](const TextController& c) { return c.text().toStdString(); };
        // No site is sent as null, the value the table shows as All Sites.
        const Json body = {{"siteId", f->site.isEmpty() ? Json() : Json(f->site.toStdString())},
                           {"sourceType", f->kind.toStdString()},
                           {"accountName", t(f->accountName)},
                           {"accountNo", t(f->accountNo)},
                           {"insuranceName", t(f->insuranceName)},
                           {"insuranceNo", t(f->insuranceNo)},
                           {"itemCode", t(f->itemCode)},
                           {"itemName", t(f->itemName)},
                           {"itemCategory", t(f->category)},
                           {"customFee", amountToSend(f->fee.text()).toStdString()},
                           {"currency", t(f->currency)},
                           {"requiresPayment", f->requiresPayment}};
        // A new fee is posted to the collection; an existing one is patched at its own id with the
        // complete set of fields.
        if (id.isEmpty())
            co_await call(QStringLiteral("POST"), QStringLiteral("/api/custom-fees"), body);
        else
            co_await call(QStringLiteral("PATCH"), "/api/custom-fees/" + pathSegment(id), body);
    };
    // Tests that the required fields hold something, not that the content is right. The payer
    // field tested follows the kind, as the other one is not on the form.
    DialogOptions options{.enabled = [f] {
        const TextController& payer = f->kind == "ACCOUNT" ? f->accountName : f->insuranceName;
        return !f->itemCode.text().isEmpty() && !f->itemName.text().isEmpty() &&
               !f->category.text().isEmpty() && !f->fee.text().isEmpty() && !payer.text().isEmpty();
    }};
    const QString title =
        adding ? QStringLiteral("Add Custom Fee") : QStringLiteral("Edit Custom Fee");
    const QString okLabel = adding ? QStringLiteral("Create Fee") : QStringLiteral("Update Fee");
    const bool saved =
        co_await dialog(title, std::move(build), okLabel, std::move(save), std::move(options));
    // False from the dialog means nothing was saved, so there is nothing to announce or reload.
    if (!saved || !self)
        co_return;
    toast(adding ? QStringLiteral("Fee created") : QStringLiteral("Fee updated"));
    _load();
    // The saved fee may bring a new payer or move an item between payers, so the dropdown needs
    // new names and counts.
    _loadAccts();
}

// Refreshes the site dropdown, the button state and the two lines, and leaves the rate field
// alone: it runs on each change of that field, and replacing the field would break off the typing.
void CustomFeesScreen::_rebuildRateCard() {
    billing_ui::clear(_rateSiteSlot);
    Options siteOptions = {{"", "— Select a site —"}};
    for (const Json& s : sites)
        siteOptions.append({jsonText(jv(s, "id")), js(s, "name")});
    auto* site = dd(rateSite, siteOptions, [this](QString id) {
        rateSite = id;
        // The old site's record goes at once, so its rate is not shown under the new site while
        // the request runs.
        rateRecord.reset();
        _loadRate();
        // Needed beside _loadRate(), which draws nothing until a reply and returns at once for no
        // site. It is queued because it removes the dropdown whose signal is running.
        QMetaObject::invokeMethod(
            this, [this] { _rebuildRateCard(); }, Qt::QueuedConnection);
    });
    site->setObjectName(QStringLiteral("rateSite"));
    site->setFixedWidth(260);
    _rateSiteSlot->addWidget(site);
    _rateTools->setVisible(!rateSite.isEmpty());
    _setRate->setEnabled(!_rate.text().isEmpty());
    QString line;
    // With no site or no record the line stays empty and is hidden below.
    if (!rateSite.isEmpty() && rateRecord) {
        const Json& r = *rateRecord;
        // A live rate is marked as not locked in. Any other source reads as official, with who set
        // it and when added only if the record has them.
        if (js(r, "source") == "live")
            line = "Live market rate: $1 = UGX " + jfmt(jn(jv(r, "rate"))) +
                   " — auto-fetched, not yet locked in";
        else {
            line = "Current official: $1 = UGX " + jfmt(jn(jv(r, "rate")));
            if (!js(r, "setByName").isEmpty())
                line += " — set by " + js(r, "setByName");
            if (!js(r, "setAt").isEmpty())
                line += " at " + jd(jv(r, "setAt"), {.time = true});
        }
    }
    _rateLine->setText(line);
    _rateLine->setVisible(!line.isEmpty());
    // Three cases: no value means not loaded, and the line is hidden; an empty address means no
    // source is set up; otherwise the address is shown.
    if (sourceAddress)
        _sourceLine->setText(sourceAddress->isEmpty()
                                 ? QStringLiteral("No market rate source is set up: the live rate "
                                                  "is read from the address saved here.")
                                 : "The live rate is read from " + *sourceAddress);
    _sourceLine->setVisible(sourceAddress.has_value());
}

// Draws the page again from the members alone, so it can be called after any change. It can run
// inside a dropdown's signal, which works because clear() only detaches the widgets and leaves
// their deletion for later.
void CustomFeesScreen::rebuild() {
    billing_ui::clear(_msg);
    billing_ui::clear(_headSlot);
    billing_ui::clear(_filterSlot);
    billing_ui::clear(_body);
    _msg->addWidget(messageBar(error));
    // For other roles the card is hidden, so its parts are not refreshed.
    if (_canRate())
        _rebuildRateCard();

    QList<QWidget*> actions;
    // Counts the matches on all pages, not the rows on this one.
    auto* badge = webBadge("Total Records: " + QString::number(total));
    badge->setObjectName(QStringLiteral("feeTotal"));
    actions << badge;
    if (_canEdit() && total == 0) {
        auto* imp = btn(QStringLiteral("Import from ClinicMaster"), [this] { _import(); });
        imp->setObjectName(QStringLiteral("feeImport"));
        actions << imp;
    }
    if (_canEdit()) {
        auto* add = btn(QStringLiteral("Add Fee"), [this] { _form(std::nullopt); },
                        {.primary = true, .icon = QStringLiteral("list-add")});
        add->setObjectName(QStringLiteral("feeAdd"));
        actions << add;
    }
    _headSlot->addWidget(pageHeader(QStringLiteral("Custom Fees & Tariffs"),
                                    QStringLiteral("Manage customized pricing for specific "
                                                   "corporate accounts and insurance schemes"),
                                    actions));

    Options siteOptions = {{"all", "All Sites"}};
    for (const Json& s : sites)
        siteOptions.append({jsonText(jv(s, "id")), js(s, "name")});
    auto* site = dd(siteFilter, siteOptions, [this](QString id) {
        // An empty choice becomes "all", the value that _query() and _loadAccts() read as no
        // filter.
        siteFilter = id.isEmpty() ? QStringLiteral("all") : id;
        // Set by hand rather than through _reloadFromFirst(), since a change of site also needs
        // the payer list of that site.
        page = 1;
        _loadAccts();
        _load();
    });
    site->setObjectName(QStringLiteral("feeSiteFilter"));
    site->setFixedWidth(200);
    _filterSlot->addWidget(site);
    Options payerOptions = {{"all", "All Accounts"}};
    // The option's value is the bare name, which _query() looks up; the count is only in the
    // label, such as "Lakeshore Bank Staff (12)".
    for (const Json& p : payers)
        payerOptions.append({js(p, "name"), js(p, "name") + " (" + js(p, "item_count") + ")"});
    auto* payer = dd(payerFilter, payerOptions, [this](QString name) {
        payerFilter = name.isEmpty() ? QStringLiteral("all") : name;
        _reloadFromFirst();
    });
    payer->setObjectName(QStringLiteral("feePayerFilter"));
    payer->setFixedWidth(260);
    _filterSlot->addWidget(payer);
    Options catOptions = {{"all", "All Categories"}};
    for (const QString& c : kCategories)
        catOptions.append({c, c});
    auto* cat = dd(categoryFilter, catOptions, [this](QString c) {
        categoryFilter = c.isEmpty() ? QStringLiteral("all") : c;
        _reloadFromFirst();
    });
    cat->setObjectName(QStringLiteral("feeCategoryFilter"));
    cat->setFixedWidth(180);
    _filterSlot->addWidget(cat);

    // Loading is tested first, so rows of the previous filters or page are not shown as if they
    // answered the new ones.
    if (loading) {
        auto* bar = new QProgressBar;
        bar->setRange(0, 0);
        bar->setObjectName(QStringLiteral("feesLoading"));
        _body->addWidget(bar);
    } else if (fees.isEmpty()) {
        auto* empty = center(QStringLiteral("No custom fee records found."));
        empty->setObjectName(QStringLiteral("feesEmpty"));
        _body->addWidget(empty);
    } else {
        QList<CellRow> rowsOut;
        for (int i = 0; i < fees.size(); ++i) {
            // A copy, which the edit and delete buttons capture in turn: a later load can replace
            // fees without changing the record a button acts on.
            const Json fee = fees[i];
            // Decides which pair of name and number the first cell reads; any type other than
            // INSURANCE is shown as an account.
            const bool insurance = js(fee, "sourceType") == "INSURANCE";
            auto orDash = [](const QString& t) { return t.isEmpty() ? QStringLiteral("—") : t; };
            QWidget* payerCell =
                pui::column({pui::bold(js(fee, insurance ? "insuranceName" : "accountName"), 13),
                             pui::grey(insurance ? "No: " + orDash(js(fee, "insuranceNo"))
                                                 : "Acct: " + orDash(js(fee, "accountNo")))},
                            2);
            // The cells stand in the order of the headers below, so a new column has to be added
            // in both places and in flex.
            CellRow r = {
                payerCell,
                pui::column({pui::text(js(fee, "itemName")), pui::grey(js(fee, "itemCode"))}, 2),
                webBadge(js(fee, "itemCategory")),
                pui::bold(jfmt(jn(jv(fee, "customFee"))), 13),
                cell(js(fee, "currency")),
                jv(fee, "siteId").is_null()
                    ? static_cast<QWidget*>(pui::grey(QStringLiteral("All Sites"), 13))
                    : pui::grey(_siteName(js(fee, "siteId")), 13)};
            // The same test adds the Actions header below, so rows and headers both have seven
            // columns for editors and six for others.
            if (_canEdit()) {
                auto* edit = btn(QString(), [this, fee] { _form(fee); },
                                 {.icon = QStringLiteral("document-edit")});
                edit->setObjectName(QStringLiteral("feeEdit%1").arg(i));
                edit->setToolTip(QStringLiteral("Edit"));
                auto* del = btn(QString(), [this, fee] { _delete(fee); },
                                {.danger = true, .icon = QStringLiteral("edit-delete")});
                del->setObjectName(QStringLiteral("feeDelete%1").arg(i));
                del->setToolTip(QStringLiteral("Delete"));
                r.append(pui::row({edit, del}, 4));
            }
            rowsOut.append(r);
        }
        QStringList headers = {"Account / Insurance", "Item Name", "Category",
                               "Custom Fee",          "Currency",  "Site"};
        QList<int> flex = {3, 3, 2, 2, 2, 2};
        if (_canEdit()) {
            headers << QStringLiteral("Actions");
            flex << 2;
        }
        _body->addWidget(table(headers, rowsOut, flex));
    }
    // With 50 to a page and 101 records, page 3 shows 101–101: first is 2 * 50 + 1, and last is
    // 150 cut to the total. An empty list starts at 0 instead of 1.
    const qint64 first = fees.isEmpty() ? 0 : qint64(page - 1) * pageSize + 1;
    const qint64 last = std::min<qint64>(qint64(page) * pageSize, total);
    auto* foot = new QWidget;
    auto* fh = new QHBoxLayout(foot);
    fh->setContentsMargins(0, 0, 0, 0);
    fh->addWidget(
        pui::grey(QStringLiteral("Showing %1–%2 of %3 records").arg(first).arg(last).arg(total), 13,
                  QStringLiteral("feeShowing")));
    fh->addStretch();
    // The handler is empty on page 1 and during a load, so page cannot fall below 1 and each step
    // waits for the reply to the one before.
    auto* prev =
        btn(QStringLiteral("Previous"), page >= 2 && !loading ? std::function<void()>([this] {
                --page;
                _load();
            })
                                                              : std::function<void()>());
    prev->setObjectName(QStringLiteral("feePrev"));
    fh->addWidget(prev);
    fh->addWidget(pui::text(QStringLiteral("Page %1 of %2").arg(page).arg(pages()), {},
                            QStringLiteral("feePage")));
    // Bounded by pages() in the same way, so a step never goes past the last page of the known
    // total.
    auto* next =
        btn(QStringLiteral("Next"), page < pages() && !loading ? std::function<void()>([this] {
                ++page;
                _load();
            })
                                                               : std::function<void()>());
    next->setObjectName(QStringLiteral("feeNext"));
    fh->addWidget(next);
    _body->addWidget(foot);
}
