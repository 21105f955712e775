// The visit workspace's billing: the invoice cards, the visit's invoice, quick charges, the
// ward stay, paying from group accounts and the correction of how the visit is paid for.
#include "kit/amounts.h"
#include "kit/roles.h"
#include "kit/words.h"
#include "screens/billing/invoice_workspace.h"
#include "screens/billing/pay_from_accounts.h"
#include "screens/visits/visit_ui.h"
#include "screens/visits/visit_workspace.h"

#include <QComboBox>
#include <QDateTime>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace {

using visit_ui::column;
using visit_ui::grey;
using visit_ui::line;
using visit_ui::named;
using visit_ui::plain;
using visit_ui::present;

QString ugx(double v) {
    return QStringLiteral("UGX ") + jfmt(v);
}
// Reads a value that may sit under either of two keys, with a taking precedence. The value under b
// is returned unchecked, so callers must cope with null.
const Json& either(const Json& r, const char* a, const char* b) {
    return present(r, a) ? jv(r, a) : jv(r, b);
}
// An integer as typed, none when it is not one.
std::optional<int> wholeNumber(const QString& typed) {
    // The limit of 1e9 keeps the value inside the range of a 32-bit int (at most 2147483647), so
    // the cast cannot overflow.
    if (const auto n = readAmount(typed, {.whole = true, .limit = 1e9}).value)
        return static_cast<int>(*n);
    // Text that readAmount turns down gets a second chance with toInt, which also accepts a sign.
    // If both refuse it, the caller picks the default: 1 when a charge is posted, 0 when the ward
    // stay form shows its total or decides whether it can be confirmed.
    bool ok = false;
    const int n = typed.trimmed().toInt(&ok);
    return ok ? std::optional<int>(n) : std::nullopt;
}
// Amounts as the kit reads them: "50,000" too.
std::optional<double> decimal(const QString& typed) {
    return readAmount(typed).value;
}

} // namespace

// The first day is charged in full, and an admission time in the future (a negative age) also
// counts as 1.
int VisitWorkspace::stayDays(qint64 secondsAgo) {
    if (secondsAgo < 24 * 3600)
        return 1;
    // Minutes are dropped before rounding up. 30 hours give (30 + 23) / 24 = 2 days, 48 hours give
    // 71 / 24 = 2, and 49 hours give 72 / 24 = 3.
    const qint64 hours = secondsAgo / 3600;
    return static_cast<int>((hours + 23) / 24);
}

// Whole values take the integer path so that large ones are not written with an exponent, which
// the 'g' format may do. The bound of 1e15 keeps the cast to qint64 in range. So 350000 becomes
// "350000.0", while 1234.25 goes through the shortest exact form and stays "1234.25".
QString VisitWorkspace::decimalText(double value) {
    if (std::floor(value) == value && std::fabs(value) < 1e15)
        return QString::number(static_cast<qint64>(value)) + QStringLiteral(".0");
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// ---- Tab and cards ----

QWidget* VisitWorkspace::_billingTab() {
    QPointer<VisitWorkspace> self(this);
    const JsonList invoices = jl(jv(visit, "invoices"));
    if (invoices.isEmpty())
        return _card(QStringLiteral("Billing"),
                     column({grey(QStringLiteral("No invoice for this visit yet."),
                                  QStringLiteral("noInvoice")),
                             line({named(btn(QStringLiteral("Create Invoice"),
                                             [self] {
                                                 if (self)
                                                     self->_createInvoice();
                                             },
                                             {.primary = true, .icon = QStringLiteral("receipt")}),
                                         QStringLiteral("createInvoice")),
                                   nullptr})}),
                     nullptr, QStringLiteral("billingCard"));
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    // The position in the list becomes part of each card's object names, which keeps them distinct
    // when a visit has several invoices.
    for (int i = 0; i < invoices.size(); ++i)
        v->addWidget(_invoiceCard(invoices[i], i));
    return w;
}

// Two separate conditions steer the card: closed is about the visit, while paid and open are about
// this invoice. An invoice is open when its status is neither PAID nor VOID. The handlers copy the
// invoice, so they keep working after the visit's data is replaced by a reload.
QWidget* VisitWorkspace::_invoiceCard(const Json& invoice, int index) {
    QPointer<VisitWorkspace> self(this);
    const bool closed = _closed();
    const QString status = js(invoice, "status");
    const bool paid = status == QLatin1String("PAID");
    const bool open = !paid && status != QLatin1String("VOID");
    const QString n = QString::number(index);
    auto pair = [](const QString& label, const QString& value, const QString& name) {
        return line({grey(label + QStringLiteral(": ")),
                     plain(value.isEmpty() ? QStringLiteral("—") : value,
                           QStringLiteral("font-size:13px;"), name)},
                    0);
    };
    // Takes one key, or two when the amount may be stored under either name; b is nullptr for a
    // single key. A null or empty value returns an empty string, which pair shows as a dash,
    // whereas a stored zero is still formatted as an amount.
    auto amount = [&](const char* a, const char* b) {
        const Json& value = b ? either(invoice, a, b) : jv(invoice, a);
        return value.is_null() || (value.is_string() && value.get<std::string>().empty())
                   ? QString()
                   : ugx(jn(value));
    };
    auto* body = new QWidget;
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(line(
        {pair(QStringLiteral("Status"), statusWord(status), QStringLiteral("invoiceStatus") + n),
         pair(QStringLiteral("Total"), amount("total", "totalAmount"),
              QStringLiteral("invoiceTotal") + n),
         pair(QStringLiteral("Paid"), amount("totalPaid", nullptr),
              QStringLiteral("invoicePaid") + n),
         pair(QStringLiteral("Balance"), amount("balance", "balanceDue"),
              QStringLiteral("invoiceBalance") + n),
         nullptr},
        16));
    // Opening the invoice is offered whatever its status and even on a closed visit. The buttons
    // after it need an open visit and an open invoice.
    QList<QWidget*> buttons{named(btn(QStringLiteral("Open invoice / Collect Payment"),
                                      [self, invoice] {
                                          if (self)
                                              self->_openInvoice(invoice);
                                      },
                                      {.primary = true, .icon = QStringLiteral("payments")}),
                                  QStringLiteral("openInvoice") + n)};
    // Prescribers and hospital administrators may add a ward stay; billing roles alone do not get
    // this button.
    if (!closed && open &&
        (prescriberRoles().contains(role) || hospitalAdminRoles().contains(role)))
        buttons << named(btn(QStringLiteral("Ward Stay"),
                             [self, invoice] {
                                 if (self)
                                     self->_wardStay(invoice);
                             },
                             {.icon = QStringLiteral("bed")}),
                         QStringLiteral("wardStay") + n);
    // This needs hasGroupAccount as well as a billing role, so the button can appear on a later
    // rebuild, once that flag is set.
    if (!closed && open && hasGroupAccount && billingRoles().contains(role))
        buttons << named(btn(QStringLiteral("Pay from Account"),
                             [self, invoice] {
                                 if (self)
                                     self->_groupCharge(invoice);
                             },
                             {.icon = QStringLiteral("credit_card")}),
                         QStringLiteral("payFromAccount") + n);
    buttons << nullptr;
    v->addWidget(line(buttons));
    const JsonList items = jl(jv(invoice, "items"));
    if (items.isEmpty())
        v->addWidget(grey(QStringLiteral("No items yet — use Quick Actions to add charges."),
                          QStringLiteral("noItems") + n));
    for (int j = 0; j < items.size(); ++j) {
        const Json& item = items[j];
        // Names combine the invoice and item positions: the third item of the first invoice gets
        // "0_2".
        const QString at = n + QLatin1Char('_') + QString::number(j);
        const double unit = jn(jv(item, "unitPrice"));
        const Json& lt = either(item, "lineTotal", "total");
        // A stored line total wins over the product. Without one, 3 units at 1500 show as 4500.
        const double total = lt.is_null() ? jn(jv(item, "quantity")) * unit : jn(lt);
        QList<QWidget*> row{
            column({plain(js(item, "description"), {}, QStringLiteral("itemTitle") + at),
                    grey(js(item, "quantity") + QStringLiteral(" × UGX ") + jfmt(unit),
                         QStringLiteral("itemSubtitle") + at)},
                   0),
            nullptr,
            plain(ugx(total), QStringLiteral("font-size:13px;"), QStringLiteral("itemTotal") + at)};
        // Correcting an item depends on the invoice, not on the visit: it stays available after
        // the visit is closed, as long as the invoice is open and the item has an id to refer to.
        if (open && present(item, "id")) {
            const QString itemId = jsonText(jv(item, "id"));
            // These are the current values the correction starts from. A missing quantity is
            // presented as 1 and a missing unit price as 0, so the number fields are never given
            // null.
            Json fields =
                Json::array({_cf("description", "Description", "text", jv(item, "description")),
                             _cf("quantity", "Quantity", "number",
                                 jv(item, "quantity").is_null() ? Json(1) : jv(item, "quantity")),
                             _cf("unitPrice", "Unit Price (UGX)", "number",
                                 jv(item, "unitPrice").is_null() ? Json(0) : jv(item, "unitPrice")),
                             _cf("notes", "Notes", "text", jv(item, "notes"))});
            QWidget* c = corr(QStringLiteral("billing"), jv(item, "id"), fields);
            c->setObjectName(QStringLiteral("correctItem") + at);
            c->setStyleSheet(QStringLiteral("font-size:12px;"));
            row << c;
        }
        // Unlike the correction above, removal is also withheld once the visit is closed.
        if (!closed && !paid) {
            const QString itemId = jsonText(jv(item, "id"));
            auto* bin = btn(QString(),
                            [self, itemId] {
                                if (self)
                                    self->_removeItem(itemId);
                            },
                            {.danger = true, .icon = QStringLiteral("delete")});
            bin->setToolTip(QStringLiteral("Remove"));
            bin->setIconSize(QSize(18, 18));
            bin->setFlat(true);
            row << named(bin, QStringLiteral("removeItem") + at);
        }
        v->addWidget(named(line(row), QStringLiteral("invoiceItem") + at));
    }
    return _card(QStringLiteral("Invoice ") +
                     js(invoice, present(invoice, "invoiceNo") ? "invoiceNo" : "invoiceNumber"),
                 body, nullptr, QStringLiteral("invoiceCard") + n);
}

// ---- Requests ----

QCoro::Task<> VisitWorkspace::_change(Action action, QString okText) {
    // The guard is taken before the first suspension, because the workspace may be gone when run
    // returns. The reload then happens only after success, so a refused action leaves the
    // displayed visit as it was.
    QPointer<VisitWorkspace> self(this);
    const bool ok = co_await run(std::move(action), okText);
    if (ok && self)
        co_await self->_load();
}

QCoro::Task<> VisitWorkspace::_changeForm(QString title, DialogBuilder build, QString okLabel,
                                          Action action, DialogOptions options, QString okText) {
    // Cancelling the form ends here with neither message nor reload. Unlike _change, which hands
    // the success text to run, this method shows it itself once the dialog has been confirmed.
    QPointer<VisitWorkspace> self(this);
    const bool ok =
        co_await dialog(title, std::move(build), okLabel, std::move(action), std::move(options));
    if (!ok || !self)
        co_return;
    self->toast(okText);
    co_await self->_load();
}

Json VisitWorkspace::_visitBody() const {
    return {{"visitId", visitId.toStdString()}};
}

// Charges that are not tied to a particular card use this to find their invoice. With invoices
// that are VOID, PAID and then something else, it returns the third one's id and creates nothing.
QCoro::Task<QString> VisitWorkspace::_invoiceId() {
    // A voided or paid invoice takes no more charges: the first other one, else a new one.
    for (const Json& inv : jl(jv(visit, "invoices"))) {
        const QString s = js(inv, "status");
        if (s != QLatin1String("VOID") && s != QLatin1String("PAID"))
            co_return jsonText(jv(inv, "id"));
    }
    // An invoice made by an earlier attempt is not in visit until the next reload, so the loop
    // above cannot find it and the remembered id has to be checked separately.
    if (!_madeInvoiceId.isEmpty())
        co_return _madeInvoiceId;
    QPointer<VisitWorkspace> self(this);
    // If the request throws, the exception passes to the caller's action and _madeInvoiceId stays
    // empty, so the next attempt asks again.
    const Json made =
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/invoices"), _visitBody());
    const QString id = jsonText(jv(made, "id"));
    // Only remembering the id needs the workspace. The id itself is returned either way, so the
    // caller can continue with it.
    if (self)
        _madeInvoiceId = id;
    co_return id;
}

// Always asks for a new invoice without looking for one to reuse, which is why the button sits in
// the branch for a visit with no invoices. The reload in _change then brings the new invoice into
// the tab.
QCoro::Task<> VisitWorkspace::_createInvoice() {
    Action make = [this]() -> QCoro::Task<> {
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/invoices"), _visitBody());
    };
    co_await _change(std::move(make), QStringLiteral("Invoice created"));
}

QCoro::Task<> VisitWorkspace::_openInvoice(Json invoice) {
    QPointer<VisitWorkspace> self(this);
    // The callback lets the invoice dialog trigger a reload of the visit by itself. It holds the
    // workspace through self because the dialog may call it at a time when the workspace no longer
    // exists.
    auto shown =
        InvoiceWorkspaceDialog::showFor(this, api, jsonText(jv(invoice, "id")), role, [self] {
            if (self)
                self->_load();
        });
    co_await std::move(shown);
    // The visit is loaded once more after the dialog finishes, so that payments or items changed
    // inside it show on the cards.
    if (self && isMounted(self))
        co_await self->_load();
}

QCoro::Task<> VisitWorkspace::_removeItem(QString itemId) {
    // The id is captured by value because the action runs later, when the button that supplied it
    // may already have been rebuilt away.
    Action remove = [this, itemId]() -> QCoro::Task<> {
        co_await call(QStringLiteral("DELETE"),
                      QStringLiteral("/api/invoice-items/") + pathSegment(itemId));
    };
    co_await _change(std::move(remove), QStringLiteral("Item removed"));
}

// ---- Quick charges ----

namespace {
// Shared by the builder, the posting action and the enabled check. picked holds the row's position
// in the catalogue as text, not a record id, so it has meaning only together with the list fetched
// for this dialog.
struct ChargeForm {
    TextController description, quantity{QStringLiteral("1")}, price;
    QString picked;
};
} // namespace

// The kind selects the catalogue and also appears in the dialog title and the success text.
// Anything other than "Consumable" or "Procedure" uses the extra charges catalogue.
QCoro::Task<> VisitWorkspace::_addCharge(QString kind) {
    QPointer<VisitWorkspace> self(this);
    QString path;
    // Only consumables are asked for by site and capped at 50 rows; the other two catalogues are
    // requested whole.
    if (kind == QLatin1String("Consumable"))
        path = QStringLiteral("/api/items?site_id=") + queryValue(js(visit, "siteId")) +
               QStringLiteral("&limit=50");
    else if (kind == QLatin1String("Procedure"))
        path = QStringLiteral("/api/procedures-catalog");
    else
        path = QStringLiteral("/api/extra-charges-catalog");
    const JsonList catalogue = co_await _safe(path);
    if (!self)
        co_return;
    auto form = std::make_shared<ChargeForm>();
    // Catalogue records name their fields differently, so the first key present wins. A record
    // with none of them gives an empty text, which the user can fill in by hand. priceOf works the
    // same way.
    auto nameOf = [](const Json& r) {
        for (const char* k : {"name", "description", "itemName"})
            if (present(r, k))
                return js(r, k);
        return QString();
    };
    auto priceOf = [](const Json& r) {
        for (const char* k : {"price", "unitPrice", "defaultPrice", "sellingPrice"})
            if (present(r, k))
                return js(r, k);
        return QString();
    };
    // Everything the user enters lives in form, since the widgets made here are replaced when the
    // dialog redraws.
    DialogBuilder build = [form, catalogue, nameOf,
                           priceOf](std::function<void()> rebuild) -> QWidget* {
        auto* box = new QWidget;
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(lbl(QStringLiteral("From catalogue")));
        Options options{{QString(), QStringLiteral("Select...")}};
        for (int i = 0; i < catalogue.size(); ++i)
            options << qMakePair(QString::number(i), nameOf(catalogue[i]));
        std::weak_ptr<ChargeForm> weak = form;
        auto* pick =
            dd(form->picked, options, [weak, catalogue, nameOf, priceOf, rebuild](QString value) {
                auto f = weak.lock();
                // Going back to the "Select..." entry changes nothing: the description and price
                // already filled in remain.
                if (!f || value.isEmpty())
                    return;
                // value() returns a default record for a position outside the list instead of
                // reading past its end, and the reference keeps that temporary copy alive until
                // the handler ends.
                const Json& r = catalogue.value(value.toInt());
                f->picked = value;
                // A pick overwrites any typed description and price, but both stay editable
                // afterwards. The quantity is left alone.
                f->description.setText(nameOf(r));
                f->price.setText(priceOf(r));
                rebuild();
            });
        v->addWidget(named(pick, QStringLiteral("chargeCatalogue")));
        v->addWidget(lbl(QStringLiteral("Description")));
        v->addWidget(named(tf(form->description, {.onChanged = [rebuild](QString) { rebuild(); }}),
                           QStringLiteral("chargeDescription")));
        v->addWidget(lbl(QStringLiteral("Quantity")));
        v->addWidget(named(tf(form->quantity, {.number = true}), QStringLiteral("chargeQuantity")));
        v->addWidget(lbl(QStringLiteral("Unit Price")));
        v->addWidget(
            named(tf(form->price, {.number = true, .onChanged = [rebuild](QString) { rebuild(); }}),
                  QStringLiteral("chargePrice")));
        return box;
    };
    Action add = [this, form]() -> QCoro::Task<> {
        // The invoice is looked up only on confirmation, so opening the form and cancelling it
        // never creates one.
        const QString invoiceId = co_await _invoiceId();
        // A blank or unreadable quantity is posted as 1. The price travels as text from
        // amountToSend rather than as a floating point number.
        Json body = {{"description", form->description.text().toStdString()},
                     {"quantity", wholeNumber(form->quantity.text()).value_or(1)},
                     {"unitPrice", amountToSend(form->price.text()).toStdString()},
                     {"revenueSiteId", jv(visit, "siteId")}};
        co_await call(QStringLiteral("POST"),
                      QStringLiteral("/api/invoices/") + pathSegment(invoiceId) +
                          QStringLiteral("/items"),
                      body);
    };
    DialogOptions options;
    // Description and price are required because they have no fallback. The quantity is not
    // checked, since the action supplies 1 for it.
    options.enabled = [form] {
        return !form->description.text().trimmed().isEmpty() &&
               !form->price.text().trimmed().isEmpty();
    };
    co_await _changeForm(QStringLiteral("Add ") + kind, std::move(build),
                         QStringLiteral("Add to Invoice"), std::move(add), options,
                         kind + QStringLiteral(" added to invoice"));
}

// ---- Ward stay ----

namespace {
// An empty rate means the chosen ward's own daily rate applies.
struct StayForm {
    QString wardId;
    TextController days{QStringLiteral("1")}, rate;
};
} // namespace

// The charge goes to the invoice whose card was clicked, so _invoiceId is not involved. The
// patient's active admission, when there is one, prefills the ward and the number of days before
// the form opens.
QCoro::Task<> VisitWorkspace::_wardStay(Json invoice) {
    QPointer<VisitWorkspace> self(this);
    const JsonList wards =
        co_await _safe(QStringLiteral("/api/wards?site_id=") + queryValue(js(visit, "siteId")));
    if (!self)
        co_return;
    auto form = std::make_shared<StayForm>();
    // The prefill is only a convenience. If the lookup throws, for whatever reason, the error is
    // swallowed and the form opens with its defaults of no ward and 1 day.
    try {
        const Json a = co_await call(QStringLiteral("GET"),
                                     QStringLiteral("/api/patients/") + pathSegment(_patientId()) +
                                         QStringLiteral("/active-admission"));
        if (self && present(a, "admissionDate")) {
            form->wardId = js(a, "wardId");
            // An admission date that cannot be parsed still leaves the ward preselected, with the
            // days at 1. An admission 30 hours ago prefills 2.
            if (const auto since = parseIsoDateTime(js(a, "admissionDate")))
                form->days.setText(
                    QString::number(stayDays(since->secsTo(QDateTime::currentDateTimeUtc()))));
        }
    } catch (...) {
    }
    if (!self)
        co_return;
    // Returns null when the id matches no ward, including before a ward is chosen. It keeps its
    // own copy of the list because the posting action calls it after the builder has run.
    auto wardOf = [wards](const QString& id) -> Json {
        for (const Json& w : wards)
            if (jsonText(jv(w, "id")) == id)
                return w;
        return Json();
    };
    // The total on screen and the posted charge both take the rate from here, so they agree. A
    // custom rate that can be read wins over the ward's; blank or unreadable text falls back to
    // the ward's rate, and with no ward the result is 0.
    auto rateOf = [form, wardOf] {
        if (const auto custom = decimal(form->rate.text()))
            return *custom;
        const Json w = wardOf(form->wardId);
        return w.is_null() ? 0.0 : jn(jv(w, "dailyRate"));
    };
    DialogBuilder build = [form, wards, rateOf](std::function<void()> rebuild) -> QWidget* {
        auto* box = new QWidget;
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(lbl(QStringLiteral("Ward")));
        // There is no placeholder entry here, so an empty wardId matches no option in the list.
        // The enabled check refuses it until a ward is picked.
        Options options;
        for (const Json& w : wards)
            options << qMakePair(
                jsonText(jv(w, "id")),
                js(w, "name") + QStringLiteral(" · ") +
                    moneyText(jv(w, "dailyRate").is_null() ? Json(0) : jv(w, "dailyRate")) +
                    QStringLiteral("/day"));
        std::weak_ptr<StayForm> weak = form;
        v->addWidget(named(dd(form->wardId, options,
                              [weak, rebuild](QString id) {
                                  if (auto f = weak.lock()) {
                                      f->wardId = id;
                                      rebuild();
                                  }
                              }),
                           QStringLiteral("stayWard")));
        v->addWidget(lbl(QStringLiteral("Number of days")));
        v->addWidget(
            named(tf(form->days, {.number = true, .onChanged = [rebuild](QString) { rebuild(); }}),
                  QStringLiteral("stayDays")));
        v->addWidget(lbl(QStringLiteral("Custom daily rate (UGX, optional)")));
        v->addWidget(
            named(tf(form->rate, {.number = true, .onChanged = [rebuild](QString) { rebuild(); }}),
                  QStringLiteral("stayRate")));
        // An unreadable number of days counts as 0 here, so the total drops to zero while the user
        // is still typing. At a rate of 50000, 3 days come to 150000.
        const int days = wholeNumber(form->days.text()).value_or(0);
        v->addWidget(plain(QStringLiteral("Total: UGX ") + jfmt(rateOf() * days),
                           QStringLiteral("font-weight:600;"), QStringLiteral("stayTotal")));
        return box;
    };
    const QString invoiceId = jsonText(jv(invoice, "id"));
    Action add = [this, form, wardOf, rateOf, invoiceId]() -> QCoro::Task<> {
        // The fallback of 1 only satisfies the type: the form cannot be confirmed unless the days
        // read as a number above zero.
        const int days = wholeNumber(form->days.text()).value_or(1);
        const double rate = rateOf();
        const Json ward = wardOf(form->wardId);
        const QString name = present(ward, "name") ? js(ward, "name") : QStringLiteral("Ward");
        // The number of days and the rate are written into the text, so the invoice line explains
        // itself even if the ward's rate changes later. One day reads "1 day", three read "3
        // days".
        const QString description =
            QStringLiteral("Ward Stay — ") + name + QStringLiteral(" (") + QString::number(days) +
            QStringLiteral(" day") + (days == 1 ? QString() : QStringLiteral("s")) +
            QStringLiteral(" × UGX ") + jfmt(rate) + QStringLiteral("/day)");
        // The line total is sent alongside its factors. For 3 days at 35000 the body holds
        // quantity 3, unitPrice "35000.0" and lineTotal "105000.0".
        Json body = {{"description", description.toStdString()},
                     {"quantity", days},
                     {"unitPrice", decimalText(rate).toStdString()},
                     {"lineTotal", decimalText(rate * days).toStdString()}};
        co_await call(QStringLiteral("POST"),
                      QStringLiteral("/api/invoices/") + pathSegment(invoiceId) +
                          QStringLiteral("/items"),
                      body);
    };
    DialogOptions options;
    options.width = 460;
    // Zero or negative days are refused here as well as text that is not a number.
    options.enabled = [form] {
        return !form->wardId.isEmpty() && wholeNumber(form->days.text()).value_or(0) > 0;
    };
    co_await _changeForm(QStringLiteral("Add Ward Stay Charge"), std::move(build),
                         QStringLiteral("Add charge"), std::move(add), options,
                         QStringLiteral("Ward stay charge added"));
}

// ---- Group accounts ----

QCoro::Task<> VisitWorkspace::_groupCharge(Json invoice) {
    QPointer<VisitWorkspace> self(this);
    // The payment form gets the invoice's balance under whichever of its two keys is present, plus
    // the patient id.
    PayFromAccounts pay{
        .form = PayFromAccounts::Form::Visit,
        .invoiceId = jsonText(jv(invoice, "id")),
        .patientId = _patientId(),
        .invoiceNumber =
            js(invoice, present(invoice, "invoiceNumber") ? "invoiceNumber" : "invoiceNo"),
        .balance = jn(either(invoice, "balance", "balanceDue"))};
    const bool posted = co_await payFromGroupAccounts(*this, std::move(pay));
    // The visit is reloaded only if something was posted, so backing out of the payment costs no
    // request.
    if (posted && self)
        co_await self->_load();
}

// ---- Billing correction ----

namespace {
// mode holds one of the codes from billModes. The other fields are kept for all modes, although
// the form shows only those that fit the current one.
struct BillingForm {
    QString mode;
    TextController coverage, billNo, billedTo, mainMember, claim, reason;
};
// The first text of each pair is the code sent to the server, the second the label shown.
// _correctBilling also uses the list to decide whether the visit's stored mode can be offered.
const Options& billModes() {
    static const Options m{{QStringLiteral("CASH"), QStringLiteral("Cash")},
                           {QStringLiteral("INSURANCE"), QStringLiteral("Insurance")},
                           {QStringLiteral("ACCOUNT"), QStringLiteral("Account / Contract")},
                           {QStringLiteral("MOMO_MANUAL"), QStringLiteral("Mobile Money")},
                           {QStringLiteral("CARD_MANUAL"), QStringLiteral("Card")}};
    return m;
}
} // namespace

QCoro::Task<> VisitWorkspace::_correctBilling() {
    auto form = std::make_shared<BillingForm>();
    QString mode = js(visit, "billMode");
    // A visit created as paid by M-Pesa or card keeps how it pays.
    if (mode == QLatin1String("MPESA"))
        mode = QStringLiteral("MOMO_MANUAL");
    else if (mode == QLatin1String("CARD"))
        mode = QStringLiteral("CARD_MANUAL");
    // A stored mode that is not in the list, or none at all, would leave the selector without a
    // matching entry, so the form starts at CASH instead.
    bool known = false;
    for (const auto& [value, label] : billModes())
        known = known || value == mode;
    form->mode = known ? mode : QStringLiteral("CASH");
    // The visit stores the patient's share while the form edits the insurer's, so the value is
    // turned round: a coPayPercent of 20 shows as 80. The clamp keeps odd stored values within 0
    // to 100, and the result is rounded to a whole percentage. Other modes start at 100.
    if (form->mode == QLatin1String("INSURANCE"))
        form->coverage.setText(QString::number(
            std::llround(std::clamp(100 - jn(jv(visit, "coPayPercent")), 0.0, 100.0))));
    else
        form->coverage.setText(QStringLiteral("100"));
    form->billNo.setText(js(visit, "billNo"));
    form->billedTo.setText(js(visit, "billCustomerName"));
    form->mainMember.setText(js(visit, "mainMemberName"));
    form->claim.setText(js(visit, "claimReferenceNo"));
    const QString heading =
        pname(_patient()) + QStringLiteral(" · ") + js(visit, "visitCode") +
        QStringLiteral(" — Changes are saved to the audit log with your reason.");
    DialogBuilder build = [form, heading](std::function<void()> rebuild) -> QWidget* {
        auto* box = new QWidget;
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(grey(heading, QStringLiteral("billingHeading")));
        v->addWidget(lbl(QStringLiteral("Bill Mode")));
        std::weak_ptr<BillingForm> weak = form;
        v->addWidget(named(
            dd(form->mode, billModes(),
               [weak, rebuild](QString m) {
                   auto f = weak.lock();
                   if (!f)
                       return;
                   // Changing the mode resets the details that belonged to the previous one, so
                   // that an insurer's name or claim number does not end up stored with, say, a
                   // cash visit. The reason is kept, because it explains the correction as a
                   // whole.
                   f->mode = m;
                   f->coverage.setText(QStringLiteral("100"));
                   for (TextController* c : {&f->billNo, &f->billedTo, &f->mainMember, &f->claim})
                       c->setText(QString());
                   rebuild();
               }),
            QStringLiteral("billMode")));
        // Adds one labelled input to the form. Its captures by reference are fine because it is
        // called only while the builder runs; the change handler outlives that, so it takes its
        // own copy of rebuild.
        auto field = [&](const QString& label, TextController& c, const QString& hint,
                         const QString& name, bool redraws = false) {
            v->addWidget(lbl(label));
            TfOptions o{.hint = hint, .number = name == QLatin1String("billCoverage")};
            if (redraws)
                o.onChanged = [rebuild](QString) { rebuild(); };
            v->addWidget(named(tf(c, o), name));
        };
        // Insurance and account billing each show their own fields; cash, mobile money and card
        // need only the reason.
        if (form->mode == QLatin1String("INSURANCE")) {
            field(QStringLiteral("Insurance Coverage %"), form->coverage, {},
                  QStringLiteral("billCoverage"), true);
            // Blank or unreadable coverage is treated as 100, giving a co-pay of 0%. Coverage of
            // 80 shows 20%, and anything above 100 is clamped to a co-pay of 0%. The coverage
            // field redraws on each change to keep this line current.
            const double cover = decimal(form->coverage.text()).value_or(100);
            v->addWidget(
                grey(QStringLiteral("Patient co-pays: ") +
                         QString::number(std::llround(std::clamp(100 - cover, 0.0, 100.0))) +
                         QStringLiteral("%"),
                     QStringLiteral("billCoPay")));
            field(QStringLiteral("Claim Reference No."), form->claim,
                  QStringLiteral("Authorisation / claim ref"), QStringLiteral("billClaim"));
            field(QStringLiteral("Billed To"), form->billedTo,
                  QStringLiteral("Insurance company name"), QStringLiteral("billBilledTo"));
            field(QStringLiteral("Main Member Name"), form->mainMember,
                  QStringLiteral("Policy holder (if different)"), QStringLiteral("billMainMember"));
        } else if (form->mode == QLatin1String("ACCOUNT")) {
            field(QStringLiteral("Account / Bill No."), form->billNo,
                  QStringLiteral("Account or contract number"), QStringLiteral("billNo"));
            field(QStringLiteral("Billed To"), form->billedTo,
                  QStringLiteral("Company / group name"), QStringLiteral("billBilledTo"));
        }
        v->addWidget(lbl(QStringLiteral("Correction Reason *")));
        v->addWidget(named(tf(form->reason, {.hint = QStringLiteral(
                                                 "Mandatory — explain why the billing is being "
                                                 "corrected. This is recorded in the audit log."),
                                             .lines = 3,
                                             .onChanged = [rebuild](QString) { rebuild(); }}),
                           QStringLiteral("billReason")));
        v->addWidget(grey(QStringLiteral(
            "This reason will be permanently recorded with your name and timestamp.")));
        return box;
    };
    Action save = [this, form]() -> QCoro::Task<> {
        // All fields are sent whatever the mode, including those not on screen. If the mode was
        // left alone, hidden ones still carry the values read from the visit; if it was changed,
        // they are empty and the coverage is back at 100.
        const Json body = {{"billMode", form->mode.toStdString()},
                           {"insuranceCoverage", form->coverage.text().toStdString()},
                           {"billNo", form->billNo.text().toStdString()},
                           {"billCustomerName", form->billedTo.text().toStdString()},
                           {"mainMemberName", form->mainMember.text().toStdString()},
                           {"claimReferenceNo", form->claim.text().toStdString()},
                           {"correctionReason", form->reason.text().toStdString()}};
        co_await call(QStringLiteral("PATCH"),
                      QStringLiteral("/api/visits/") + pathSegment(visitId) +
                          QStringLiteral("/billing"),
                      body);
    };
    DialogOptions options;
    options.titleColor = QColor(0xEA, 0x58, 0x0C);
    // Only the reason is mandatory, and spaces do not count. The reason field redraws on every
    // keystroke so that the button follows it.
    options.enabled = [form] { return !form->reason.text().trimmed().isEmpty(); };
    co_await _changeForm(QStringLiteral("Correct Visit Billing"), std::move(build),
                         QStringLiteral("Save Correction"), std::move(save), options,
                         QStringLiteral("Billing corrected"));
}
