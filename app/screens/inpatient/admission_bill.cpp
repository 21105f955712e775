// The "Charges & Bill" sub-tab: the service's bill of the stay (bed days, invoices with their
// lines and payments, totals) and the charges waiting for the next invoice.
#include "kit/amounts.h"
#include "kit/await.h"
#include "screens/inpatient/inpatient_screen.h"
#include "screens/inpatient/inpatient_ui.h"

#include "kit/icons.h"
#include "kit/web_ui.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace inpatient;

namespace {

// These strings are sent to the service as chargeType and fill the type list of _addChargeDialog
// in this order. A type added here without a colour in typeBadge is drawn grey, and without its
// own branch in the dialog it picks from _extraCharges.
const QStringList kTypes = {"BED_DAY",       "PROCEDURE",    "MEDICATION", "CONSUMABLE",
                            "INVESTIGATION", "CONSULTATION", "OTHER"};

// Every underscore becomes a space for display, so BED_DAY reads "BED DAY". OTHER has no entry in
// the map and takes the same grey pair as an unknown type.
QLabel* typeBadge(const QString& type) {
    static const QMap<QString, QPair<QString, QString>> colours = {
        {"BED_DAY", {"#E0F2FE", "#075985"}},       {"PROCEDURE", {"#DBEAFE", "#1E40AF"}},
        {"MEDICATION", {"#DCFCE7", "#166534"}},    {"CONSUMABLE", {"#FFEDD5", "#9A3412"}},
        {"INVESTIGATION", {"#F3E8FF", "#6B21A8"}}, {"CONSULTATION", {"#EDE9FE", "#5B21B6"}}};
    const auto c = colours.value(type, {"#F3F4F6", "#374151"});
    return webBadge(QString(type).replace(QLatin1Char('_'), QLatin1Char(' ')),
                    BadgeOptions{QColor(c.first), QColor(c.second), false});
}

// Unlike typeBadge, the status is shown exactly as received, so PART_PAID keeps its underscore. A
// status outside the map is still shown, in grey.
QLabel* invoiceBadge(const QString& status) {
    static const QMap<QString, QPair<QString, QString>> colours = {
        {"ISSUED", {"#DBEAFE", "#1D4ED8"}},
        {"PART_PAID", {"#FEF9C3", "#A16207"}},
        {"PAID", {"#DCFCE7", "#15803D"}},
        {"VOID", {"#FEE2E2", "#B91C1C"}}};
    const auto c = colours.value(status, {"#F3F4F6", "#374151"});
    auto* b = webBadge(status, BadgeOptions{QColor(c.first), QColor(c.second), false});
    b->setObjectName("invoiceStatus");
    return b;
}

QString money(const Json& v) {
    return "UGX " + thousands(jn(v));
}
// Only a balance above zero is red. Zero and a negative balance, as after an overpayment, are both
// green, which is why the bill's outstanding figure overrides this colour while charges still
// accrue.
QString balanceColour(const Json& v) {
    return jn(v) > 0 ? QStringLiteral("#DC2626") : QStringLiteral("#15803D");
}

// The object name goes to the value label and not to the caption, so a lookup by name finds the
// amount itself. The widget has no parent yet; the layout it is added to takes it over.
QWidget* figure(const QString& label, const QString& value, const QString& colour,
                const QString& name) {
    auto* w = new QWidget;
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(txt(label, {}, "color:#64748B;font-size:12px"));
    l->addWidget(txt(value, name, "font-weight:600;color:" + colour));
    return w;
}

QString dateText(const Json& v) {
    return dayDate(v);
}

} // namespace

// Empties the list and redraws before the request, so rows of an earlier load are not shown while
// the new ones are fetched. The id is taken by value because the coroutine still needs it after
// the caller's string may be gone.
QCoro::Task<> InpatientScreen::_loadCharges(QString admissionId) {
    if (_isOpen(admissionId)) {
        _charges.clear();
        rebuild();
    }
    std::function<void(const Json&)> apply = [this](const Json& r) { _charges = rows(r); };
    co_await _subLoad(admissionId, "/api/inpatients/" + pathSegment(admissionId) + "/charges",
                      std::move(apply));
}

// Does nothing unless the given admission is the open one. Otherwise it drops the old bill, draws
// the loading state, stores the reply through _subLoad and redraws once more when that has ended.
QCoro::Task<> InpatientScreen::_loadBill(QString admissionId) {
    QPointer<InpatientScreen> self(this);
    if (!_isOpen(admissionId))
        co_return;
    // Flag and bill change together before the redraw, since _chargesCard tests the flag first and
    // would otherwise show the "Click Refresh" hint during the load.
    _billLoading = true;
    _bill.reset();
    rebuild();
    std::function<void(const Json&)> apply = [this](const Json& r) { _bill = r; };
    co_await _subLoad(admissionId, "/api/inpatients/" + pathSegment(admissionId) + "/bill",
                      std::move(apply));
    // The screen may have been destroyed during the wait, so self is tested before _isOpen touches
    // a member. A late end of the load for an admission that is no longer open leaves the loading
    // flag alone.
    if (self && _isOpen(admissionId)) {
        _billLoading = false;
        rebuild();
    }
}

// Fills the three catalogues that _addChargeDialog searches. The fetch is skipped only when all
// three hold rows, so a site with, say, no procedures asks for all of them again each time the
// dialog is opened.
QCoro::Task<> InpatientScreen::_loadChargeCats() {
    if (!_consumables.isEmpty() && !_procedures.isEmpty() && !_extraCharges.isEmpty())
        co_return;
    QPointer<InpatientScreen> self(this);
    // Replies are gathered in locals and reach the members only after all three requests have
    // succeeded. If the third one fails, the members keep what they had instead of a mix of old
    // and new lists.
    JsonList consumables, procedures, extras;
    Action fetch = [this, &consumables, &procedures, &extras]() -> QCoro::Task<> {
        const QString site = queryValue(_siteId);
        const Json c = co_await call("GET", "/api/items?item_type=CONSUMABLE&site_id=" + site);
        const Json p = co_await call("GET", "/api/procedures-catalog?site_id=" + site);
        const Json e = co_await call("GET", "/api/extra-charges-catalog?site_id=" + site);
        // Items carry their price as sellingPrice while the picker reads "price", so each row is
        // copied and given that key. Without it a chosen consumable would come with an empty
        // price.
        for (Json row : rows(c)) {
            row["price"] = jv(row, "sellingPrice");
            consumables.append(row);
        }
        procedures = rows(p);
        extras = rows(e);
    };
    // The order matters: self is read after the wait, when the screen may already be gone. The
    // lambda writes into this coroutine's locals, which stay alive because the coroutine is
    // suspended here until the fetch ends.
    if (co_await quietly(this, std::move(fetch)) && self) {
        _consumables = consumables;
        _procedures = procedures;
        _extraCharges = extras;
    }
}

// Builds both cards afresh from _bill, _billLoading and _charges and requests nothing itself.
// Adding, finalizing and removing are offered only when admitted is true; otherwise the same data
// is shown read-only, with Refresh still available.
QWidget* InpatientScreen::_chargesCard(const Json& a, bool admitted) {
    const QString aid = js(a, "id");
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);

    // Bill Overview.
    auto* overview = new QWidget;
    auto* ol = new QVBoxLayout(overview);
    auto* oh = new QHBoxLayout;
    oh->addWidget(txt("Bill Overview", {}, "font-size:14px;font-weight:600"), 1);
    // The id is captured by value because the click comes long after this method has returned.
    auto* refresh = btn("Refresh", [this, aid] { _loadBill(aid); }, {.icon = "view-refresh"});
    refresh->setObjectName("billRefresh");
    oh->addWidget(refresh);
    ol->addLayout(oh);
    // Loading is tested first, then a bill that is absent, not an object or empty, so the last
    // branch can rely on a filled object.
    if (_billLoading) {
        ol->addWidget(center("Loading bill…"));
    } else if (!_bill || !_bill->is_object() || _bill->empty()) {
        ol->addWidget(center("Click Refresh to load bill summary."));
    } else {
        const Json& b = *_bill;
        const Json ward = jm(jv(b, "wardCharges"));
        // A stay without a daily rate gets no ward line. The parsed day count only selects the
        // word: 1 gives "day", while 0 or 3 gives "days"; the number shown is the service's own
        // text, and so is the total, which is not recomputed here.
        if (jn(jv(ward, "dailyRate")) > 0) {
            const long long days = wholeOf(jv(ward, "daysAdmitted"));
            auto* strip = new QHBoxLayout;
            strip->addWidget(txt("Ward/Bed Charges"), 1);
            strip->addWidget(txt(js(ward, "daysAdmitted") + (days == 1 ? " day" : " days") +
                                     " × UGX " + thousands(jn(jv(ward, "dailyRate"))) + " = " +
                                     money(jv(ward, "total")),
                                 "wardCharges", "font-weight:600;color:#B45309"));
            ol->addLayout(strip);
        }
        const JsonList invoices = jl(jv(b, "invoices"));
        if (invoices.isEmpty())
            ol->addWidget(txt("No invoices generated yet for this admission."));
        for (const Json& inv : invoices) {
            auto* ib = new QFrame;
            ib->setObjectName("invoiceBox");
            ib->setStyleSheet("QFrame#invoiceBox{border:1px solid #E5E7EB;border-radius:8px}");
            auto* il = new QVBoxLayout(ib);
            auto* top = new QHBoxLayout;
            top->addWidget(txt(js(inv, "invoiceNumber"), "invoiceNumber", "font-weight:700"));
            top->addWidget(invoiceBadge(js(inv, "status")));
            top->addStretch();
            top->addWidget(txt(dateText(jv(inv, "createdAt")), {}, "color:#64748B"));
            il->addLayout(top);
            const JsonList items = jl(jv(inv, "items"));
            if (!items.isEmpty()) {
                QList<CellRow> lines;
                // Invoice lines use the keys unit_price and line_total, whereas pending charges
                // use unitPrice and qty. A blank description or quantity is drawn as a dash so
                // that the cell is not empty.
                for (const Json& i : items)
                    lines.append({cell(js(i, "description").isEmpty() ? "—" : js(i, "description")),
                                  cell(js(i, "quantity").isEmpty() ? "—" : js(i, "quantity")),
                                  cell(thousands(jn(jv(i, "unit_price")))),
                                  cell(thousands(jn(jv(i, "line_total"))), {.bold = true})});
                il->addWidget(table({"Description", "Qty", "Unit", "Total"}, lines, {4, 1, 2, 2}));
            }
            auto* figs = new QHBoxLayout;
            figs->addWidget(
                figure("Invoice Total", money(jv(inv, "totalAmount")), "#111827", "invoiceTotal"));
            figs->addWidget(figure("Paid", money(jv(inv, "totalPaid")), "#15803D", "invoicePaid"));
            figs->addWidget(figure("Balance Due", money(jv(inv, "balance")),
                                   balanceColour(jv(inv, "balance")), "invoiceBalance"));
            il->addLayout(figs);
            const JsonList payments = jl(jv(inv, "payments"));
            if (!payments.isEmpty()) {
                il->addWidget(txt("Payments received:", {}, "color:#64748B"));
                for (const Json& p : payments) {
                    auto* row = new QHBoxLayout;
                    // The reference is added only when there is one: method CASH with reference
                    // R12 reads "CASH — R12", and without it just "CASH".
                    QString left = js(p, "method");
                    if (!js(p, "reference").isEmpty())
                        left += " — " + js(p, "reference");
                    row->addWidget(txt(left), 1);
                    row->addWidget(txt(money(jv(p, "amount")), {}, "color:#15803D"));
                    il->addLayout(row);
                }
            }
            ol->addWidget(ib);
        }
        auto* sums = new QHBoxLayout;
        sums->addWidget(
            figure("Total Invoiced", money(jv(b, "invoicedTotal")), "#111827", "totalInvoiced"));
        sums->addWidget(figure("Total Paid", money(jv(b, "totalPaid")), "#15803D", "totalPaid"));
        // Ward days before the first invoice and the pending charges are owed too: a balance
        // of nothing invoiced is drawn in the colour of what accrues, not as settled.
        double accruing = invoices.isEmpty() ? jn(jv(ward, "total")) : 0;
        // The ward total counts only while there is no invoice. With a ward total of 150000, no
        // invoices and one pending charge of 2 at 5000, accruing is 160000; once an invoice exists
        // the same charge gives 10000.
        for (const Json& ch : _charges)
            accruing += jn(jv(ch, "unitPrice")) * jn(jv(ch, "qty"));
        // Three outcomes follow: a positive balance is red even if more is accruing, a balance of
        // zero or less with something accruing is amber, and one with nothing accruing is green.
        const bool owing = jn(jv(b, "totalBalance")) > 0;
        sums->addWidget(figure("Outstanding Balance", money(jv(b, "totalBalance")),
                               !owing && accruing > 0 ? QStringLiteral("#B45309")
                                                      : balanceColour(jv(b, "totalBalance")),
                               "totalBalance"));
        ol->addLayout(sums);
        if (accruing > 0)
            ol->addWidget(txt("UGX " + thousands(accruing) + " accruing, not yet invoiced",
                              "accruing", "color:#B45309;font-size:12px"));
    }
    col->addWidget(webCard(overview));

    // Pending IPD Charges.
    auto* pending = new QWidget;
    auto* pl = new QVBoxLayout(pending);
    auto* ph = new QHBoxLayout;
    ph->addWidget(txt(QStringLiteral("Pending IPD Charges (%1)").arg(_charges.size()),
                      "chargesTitle", "font-size:14px;font-weight:600"),
                  1);
    if (admitted) {
        auto* add = btn("Add Charge", [this] { _addChargeDialog("BED_DAY"); },
                        {.primary = true, .icon = "list-add"});
        add->setObjectName("addCharge");
        ph->addWidget(add);
        // With no pending charges the handler stays an empty function, so this button cannot start
        // _finalizeInvoice for an empty list.
        std::function<void()> fin;
        if (!_charges.isEmpty())
            fin = [this] { _finalizeInvoice(); };
        auto* f = btn("Finalize Invoice", fin);
        f->setObjectName("finalizeInvoice");
        ph->addWidget(f);
    }
    pl->addLayout(ph);
    if (_charges.isEmpty()) {
        pl->addWidget(center("No pending charges"));
        pl->addWidget(txt("Use \"Add Charge\" to record consumables, procedures, or extra charges",
                          {}, "color:#64748B;font-size:12px"));
    } else {
        // Headings, flex values and the cells of each row must agree in number and order: six
        // columns, or seven when the remove button is shown. A new column has to be added in all
        // three places.
        QStringList heads = {"Type", "Description", "Qty", "Unit Price", "Total", "Date"};
        QList<int> flex = {2, 4, 1, 2, 2, 2};
        if (admitted) {
            heads << "";
            flex << 1;
        }
        QList<CellRow> lines;
        // This total covers the pending charges alone. Charges of 2 at 5000 and 1 at 20000 give
        // 30000 here, while the accruing line above may be higher because it can include the ward
        // total.
        double sum = 0;
        for (const Json& ch : _charges) {
            const double total = jn(jv(ch, "unitPrice")) * jn(jv(ch, "qty"));
            sum += total;
            CellRow r = {typeBadge(js(ch, "chargeType")),
                         cell(js(ch, "description")),
                         cell(js(ch, "qty")),
                         cell(money(jv(ch, "unitPrice")), {.c = QColor("#64748B")}),
                         cell("UGX " + thousands(total), {.bold = true, .c = QColor("#1D4ED8")}),
                         cell(dateText(jv(ch, "createdAt")), {.c = QColor("#64748B")})};
            if (admitted) {
                // The charge is copied into the handler, since the loop reference ends with this
                // method and _loadCharges replaces the list behind it.
                auto* x = btn(QString(), [this, ch] { _removeCharge(ch); },
                              {.color = QColor("#DC2626"), .icon = QStringLiteral("close")});
                described(x, QStringLiteral("Remove charge"));
                x->setObjectName("removeCharge:" + js(ch, "description"));
                r << x;
            }
            lines.append(r);
        }
        pl->addWidget(table(heads, lines, flex));
        auto* foot = new QHBoxLayout;
        foot->addWidget(txt(QStringLiteral("%1 pending charge%2")
                                .arg(_charges.size())
                                .arg(_charges.size() == 1 ? "" : "s"),
                            "pendingCount"),
                        1);
        foot->addWidget(
            txt("Pending Total: UGX " + thousands(sum), "pendingTotal", "font-weight:600"));
        pl->addLayout(foot);
    }
    col->addWidget(webCard(pending));
    return box;
}

// Deletes one pending charge and then reloads the list. The bill is not fetched again: its
// accruing amount is computed from _charges on each redraw, so it follows the new list.
QCoro::Task<> InpatientScreen::_removeCharge(Json charge) {
    // The admission comes from the charge and not from _open, because another admission may be
    // open by the time the request returns.
    const QString aid = js(charge, "admissionId");
    // A lambda coroutine reads its captures from the closure object even after a wait, so the
    // action is moved into run, which has to keep it until the task ends.
    Action act = [this, self = QPointer<InpatientScreen>(this), charge, aid]() -> QCoro::Task<> {
        co_await call("DELETE", "/api/inpatients/charges/" + pathSegment(js(charge, "id")));
        if (!self)
            co_return;
        co_await _loadCharges(aid);
    };
    co_await run(std::move(act), "Charge removed");
}

// Turns the pending charges into an invoice, then refreshes both cards, since the charges leave
// one and appear in the other. Without an open admission it does nothing.
QCoro::Task<> InpatientScreen::_finalizeInvoice() {
    if (!_open)
        co_return;
    // The id is copied before the request because _open can change or be reset during the waits
    // below.
    const QString aid = js(*_open, "id");
    Action act = [this, self = QPointer<InpatientScreen>(this), aid]() -> QCoro::Task<> {
        const Json r =
            co_await call("POST", "/api/inpatients/" + pathSegment(aid) + "/finalize-invoice");
        if (!self)
            co_return;
        toast("Invoice created: " + js(r, "invoiceNumber") + " — UGX " +
              thousands(jn(jv(r, "totalAmount"))));
        // The invoiced charges leave the pending list at once.
        co_await _loadCharges(aid);
        // Reloading the charges is another wait in which the screen can be destroyed, so the
        // pointer is tested a second time before the bill is loaded.
        if (self)
            co_await _loadBill(aid);
    };
    co_await run(std::move(act), "Done");
}

// Runs the whole dialog: loads the catalogues, lets the user pick an entry, posts it and reloads
// the pending list. The argument is only the type selected at the start.
QCoro::Task<> InpatientScreen::_addChargeDialog(QString chargeType) {
    QPointer<InpatientScreen> self(this);
    if (!_open)
        co_return;
    // The charge is posted to the admission that was open at the click, even if another one is
    // opened during the waits that follow.
    const QString aid = js(*_open, "id");
    co_await _loadChargeCats();
    if (!self)
        co_return;
    // These locals are the dialog's state. The builder, the save action and the enabled test all
    // refer to them, and they live in the coroutine's frame until the dialog has closed.
    // Description stays empty until a catalogue entry is picked.
    QString type = chargeType, description;
    TextController search, qty(QStringLiteral("1")), price;
    Options types;
    for (const QString& t : kTypes)
        types.append(
            {t, QString(t).replace(t.indexOf(QLatin1Char('_')), t.contains('_') ? 1 : 0, " ")});
    // The form is built anew each time again() is called, so whatever must survive a redraw
    // belongs in the variables outside this lambda and not in the widgets.
    DialogBuilder build = [&](std::function<void()> again) -> QWidget* {
        // Only consumables and procedures have a catalogue of their own; the other types, BED_DAY
        // included, share the extra charges. The noun and accent below follow the same split and
        // must change with it.
        const JsonList& cat = type == "CONSUMABLE"  ? _consumables
                              : type == "PROCEDURE" ? _procedures
                                                    : _extraCharges;
        const QString noun = type == "CONSUMABLE"  ? QStringLiteral("consumable")
                             : type == "PROCEDURE" ? QStringLiteral("procedure")
                                                   : QStringLiteral("charge");
        const QColor accent(type == "CONSUMABLE"  ? "#C2410C"
                            : type == "PROCEDURE" ? "#1D4ED8"
                                                  : "#047857");
        auto* w = new QWidget;
        auto* l = new QVBoxLayout(w);
        l->addWidget(lbl("Charge Type"));
        // Choosing the current type again changes nothing. A real change clears the picked entry,
        // its price and the search, because they came from the previous type's catalogue.
        auto* t = dd(type, types, [&, again](QString v) {
            if (v.isEmpty() || v == type)
                return;
            type = v;
            description.clear();
            price.clear();
            search.clear();
            again();
        });
        t->setObjectName("chargeType");
        l->addWidget(t);
        l->addWidget(lbl("Description"));
        // A description can come only from the catalogue: either the search box is shown or the
        // chosen entry, never both. Picking and clearing switch between the two.
        if (description.isEmpty()) {
            QWidget* s = tf(search, {.hint = cat.isEmpty() ? "Loading catalog…"
                                                           : "Type " + noun + " name to search…",
                                     .onChanged = [again](QString) { again(); }});
            s->setObjectName("chargeSearch");
            l->addWidget(s);
            // The matches are worked out again on each redraw, which the search box requests at
            // every change of its text. "No match found" appears only for a search that is not
            // blank.
            const JsonList matches = pickerMatches(cat, search.text());
            if (!search.text().trimmed().isEmpty() && matches.isEmpty())
                l->addWidget(txt("No match found", "pickerNone", "color:#64748B"));
            if (!matches.isEmpty()) {
                auto* inner = new QWidget;
                auto* il = new QVBoxLayout(inner);
                for (const Json& r : matches) {
                    QString label = js(r, "name");
                    if (!jv(r, "price").is_null())
                        label += "    UGX " + thousands(jn(jv(r, "price")));
                    // The row and again are copied, since the click happens after the builder has
                    // returned and its locals are gone. The other names refer to the dialog's
                    // state.
                    auto* b = btn(label, [&, r, again] {
                        description = js(r, "name");
                        // An entry without a price leaves the field empty, which keeps the save
                        // button off until the user types one. The price is set before again() so
                        // that the redraw already shows it.
                        price.setText(jv(r, "price").is_null() ? QString() : js(r, "price"));
                        search.clear();
                        again();
                    });
                    b->setObjectName("pick:" + js(r, "name"));
                    b->setStyleSheet("text-align:left;color:" + accent.name());
                    il->addWidget(b);
                }
                auto* scroll = new QScrollArea;
                scroll->setWidgetResizable(true);
                scroll->setWidget(inner);
                scroll->setMaximumHeight(200);
                l->addWidget(scroll);
            }
        } else {
            auto* chosen = new QHBoxLayout;
            QString label = description;
            // The label follows the price field, so a price edited by hand replaces the
            // catalogue's here. Text that cannot be read as an amount is shown as 0.
            if (!price.text().isEmpty())
                label += "  UGX " + thousands(readAmount(price.text()).value.value_or(0));
            chosen->addWidget(txt(label, "chosenLabel", "color:" + accent.name()), 1);
            auto* x = btn(QString(),
                          [&, again] {
                              description.clear();
                              price.clear();
                              search.clear();
                              again();
                          },
                          {.icon = QStringLiteral("close")});
            described(x, QStringLiteral("Clear the chosen charge"));
            x->setObjectName("chosenClear");
            chosen->addWidget(x);
            l->addLayout(chosen);
        }
        auto* row = new QHBoxLayout;
        auto* q = new QVBoxLayout;
        q->addWidget(lbl("Quantity"));
        QWidget* qf = tf(qty, {.number = true});
        qf->setObjectName("chargeQty");
        q->addWidget(qf);
        row->addLayout(q);
        auto* p = new QVBoxLayout;
        p->addWidget(lbl("Unit Price (UGX)"));
        // Each edit redraws the form because the chosen label repeats the price. The quantity
        // appears nowhere else, so its field needs no such callback.
        QWidget* pf = tf(price, {.number = true, .onChanged = [again](QString) { again(); }});
        pf->setObjectName("chargePrice");
        p->addWidget(pf);
        row->addLayout(p);
        l->addLayout(row);
        return w;
    };
    Action save = [this, &aid, &type, &description, &qty, &price]() -> QCoro::Task<> {
        // Quantity and unit price are sent as JSON strings made by amountToSend, not as numbers.
        // The inner lambda runs at once and is an ordinary function, so the temporaries of the
        // nested braces never become part of the coroutine.
        const Json body = [&] {
            return Json{{"chargeType", type.toStdString()},
                        {"description", description.toStdString()},
                        {"qty", amountToSend(qty.text()).toStdString()},
                        {"unitPrice", amountToSend(price.text()).toStdString()}};
        }();
        co_await call("POST", "/api/inpatients/" + pathSegment(aid) + "/charges", body);
    };
    // Saving needs a picked entry and some text in the price field; the quantity starts at 1 and
    // is not part of this test.
    DialogOptions o{.enabled = [&] { return !description.isEmpty() && !price.text().isEmpty(); },
                    .width = 480};
    const bool saved =
        co_await dialog("Add Inpatient Charge", std::move(build), "Add Charge", std::move(save), o);
    // A cancelled dialog ends here, and so does a screen destroyed while the dialog was open; the
    // lines below use members.
    if (!saved || !self)
        co_return;
    toast("Charge added");
    // The new charge is shown by reading the list back from the service, which also brings the id
    // that _removeCharge needs.
    co_await _loadCharges(aid);
}
