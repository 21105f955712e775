/*
 * Draws three pharmacy panes, for suppliers, purchase orders and reorder alerts, and sends what
 * the user does there to the server. Each pane draws itself once while empty, then _load() fetches
 * the data, stores it in fields and calls rebuild(), which draws the page from those fields alone.
 * In the supplier and order panes _opened decides whether rebuild() shows the list or the details
 * of one record. Actions send their request through run() or dialog() and, on success, load again
 * instead of editing the fields. Since a pane can be destroyed while a request runs, the
 * coroutines hold a QPointer to it and test that before touching members.
 */
#include "screens/pharmacy/pharmacy_supply_tabs.h"

#include "api/desktop_api.h"
#include "kit/icons.h"
#include "kit/web_ui.h"
#include "screens/patients/patient_ui.h"
#include "screens/pharmacy/pharmacy_readers.h"

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include <memory>

using namespace pharm;

namespace {
QString amount(const Json& v) {
    return jfmt(jn(v)) + QStringLiteral(" UGX");
}
// Stands in for empty text in tables and detail lines, so that a blank value still shows as a
// dash.
QString orNone(const QString& t) {
    return t.isEmpty() ? QStringLiteral("—") : t;
}
// Takes its text by value because replace() edits in place. It is for display: PENDING_APPROVAL is
// shown as "PENDING APPROVAL", while comparisons and requests keep the underscore form.
QString spaced(QString t) {
    return t.replace(QLatin1Char('_'), QLatin1Char(' '));
}
// Builds a flat button that shows an icon and no text. The object name is the caller's to keep
// unique, which the tables here do by adding the row number.
QToolButton* smallIcon(const QString& icon, const QString& name, std::function<void()> onPress,
                       const QColor& colour) {
    auto* b = new QToolButton;
    b->setIcon(kitIcon(icon, colour));
    b->setObjectName(name);
    b->setAutoRaise(true);
    // The button is also the context object, so the connection and the captured callback go away
    // with it when the page is redrawn.
    QObject::connect(b, &QToolButton::clicked, b, [onPress] { onPress(); });
    return b;
}
// Reads a number field that may be left blank: text that wholeText() can't read as a whole number
// counts as 0. Use it where 0 is an acceptable value, such as a cost; quantities call wholeText()
// directly so that unreadable text can be told from a number.
qint64 wholeOrZero(const QString& t) {
    return wholeText(t).value_or(0);
}
} // namespace

// ---- Suppliers ----

PharmacySuppliers::PharmacySuppliers(DesktopApi& api, QWidget* parent)
    : PharmacyPane(api, QStringLiteral("PharmacySuppliers"), parent) {
    // The first rebuild() gives the pane its buttons and an empty list at once. _load() isn't
    // awaited: the task runs on by itself and draws again when the replies are in. The other two
    // panes start the same way.
    rebuild();
    _load();
}

// Fetches suppliers and then the item catalogue, which the details page needs to turn item ids
// into names and to fill the Link Item choices.
QCoro::Task<> PharmacySuppliers::_load() {
    QPointer<PharmacySuppliers> self(this);
    // The ticket marks this load. When a newer one has started by the time the replies arrive,
    // _latest(t) is false and the older result is dropped, so a slow early reply can't overwrite a
    // later one.
    const quint64 t = _next();
    try {
        const Json suppliersReply =
            co_await call(QStringLiteral("GET"), QStringLiteral("/api/suppliers"));
        const JsonList suppliers = rows(suppliersReply);
        // Tested before the next call(), which is a member function and needs the pane to exist.
        if (!self)
            co_return;
        const Json itemsReply = co_await call(QStringLiteral("GET"), QStringLiteral("/api/items"));
        const JsonList items = rows(itemsReply);
        if (!self || !_latest(t))
            co_return;
        // Both lists are stored together after both requests succeeded. If either one fails, the
        // lists from the last good load stay and just _error changes.
        _suppliers = suppliers;
        _catalog = items;
        _error.reset();
    } catch (...) {
        if (!self || !_latest(t))
            co_return;
        _error = failureMessage(std::current_exception());
    }
    rebuild();
}

// Switches between the pages: a supplier opens its details, std::nullopt goes back to the list.
// The argument is taken by value, so it stays valid when a load replaces _suppliers while this
// coroutine waits.
QCoro::Task<> PharmacySuppliers::_open(std::optional<Json> supplier) {
    QPointer<PharmacySuppliers> self(this);
    _opened = supplier;
    // Cleared before the first redraw, so the links of the supplier opened before never appear
    // under the new name. The page shows the supplier's own data at once and is drawn again when
    // the links arrive.
    _links.clear();
    rebuild();
    if (!supplier)
        co_return;
    // Links have their own ticket, apart from the one _load() uses, so reloading the list doesn't
    // discard a links reply. Opening supplier A and then B raises it twice, and A's late reply no
    // longer matches.
    const quint64 t = ++_linksTicket;
    try {
        const Json linksReply = co_await call(
            QStringLiteral("GET"),
            "/api/suppliers/" + pathSegment(jsonText(jv(*supplier, "id"))) + "/items");
        const JsonList links = rows(linksReply);
        if (!self || t != _linksTicket)
            co_return;
        _links = links;
    } catch (...) {
        if (!self)
            co_return;
    }
    rebuild();
}

// Draws the list when _opened is empty, otherwise the details of that supplier. It reads fields
// and sends no requests, so it can be called after any change of state.
void PharmacySuppliers::rebuild() {
    _clear();
    if (!_opened) {
        auto* add = btn(QStringLiteral("Add Supplier"), [this] { _add(); },
                        {.primary = true, .icon = QStringLiteral("add")});
        add->setObjectName(QStringLiteral("addSupplier"));
        _region->addWidget(
            line({webTitle(QStringLiteral("Suppliers"),
                           QStringLiteral("%1 registered suppliers").arg(_suppliers.size())),
                  add}));
        _region->addWidget(messageBar(_error));
        if (_suppliers.isEmpty()) {
            _region->addWidget(center(QStringLiteral("No suppliers yet")));
            return;
        }
        QList<CellRow> cells;
        int i = 0;
        for (const Json& s : _suppliers) {
            // Only a JSON true counts as active; null or any other value is treated as inactive.
            // _toggle() uses the same test, so the button's caption agrees with what pressing it
            // does.
            const bool active = jv(s, "isActive") == Json(true);
            auto* toggle = btn(active ? QStringLiteral("Deactivate") : QStringLiteral("Activate"),
                               [this, s] { _toggle(s); });
            toggle->setObjectName(QStringLiteral("supplierToggle%1").arg(i));
            auto* del = smallIcon(
                QStringLiteral("delete"), QStringLiteral("supplierDelete%1").arg(i),
                [this, s] { _delete(s); }, QColor(0xDC, 0x26, 0x26));
            cells.append({cell(js(s, "name")), cell(orNone(js(s, "contactPerson"))),
                          cell(orNone(js(s, "phone"))),
                          active ? pill(QStringLiteral("Active"), QStringLiteral("#DCFCE7"),
                                        QStringLiteral("#166534"))
                                 : pill(QStringLiteral("Inactive"), QStringLiteral("#F1F5F9"),
                                        QStringLiteral("#475569")),
                          line({toggle, del})});
            ++i;
        }
        auto* t = table({"Name", "Contact", "Phone", "Status", ""}, cells, {3, 3, 2, 2, 3},
                        {.onTap = [this](int row) {
                            // Rows follow the order of _suppliers, so the row number is the index.
                            // The range check covers a row number that no longer fits the list at
                            // the time of the tap.
                            if (row >= 0 && row < _suppliers.size())
                                _open(_suppliers[row]);
                        }});
        t->setObjectName(QStringLiteral("suppliersTable"));
        _region->addWidget(t);
        return;
    }
    // A copy taken when the details were opened. _load() refreshes _suppliers but doesn't touch
    // _opened, so this page keeps showing the record as it was then.
    const Json s = *_opened;
    const bool active = jv(s, "isActive") == Json(true);
    auto* back = btn(QStringLiteral("Back"), [this] { _open(std::nullopt); },
                     {.icon = QStringLiteral("chevron_left")});
    back->setObjectName(QStringLiteral("supplierBack"));
    _region->addWidget(line(
        {back, pui::bold(js(s, "name"), 18, 700, QStringLiteral("supplierName")),
         active
             ? pill(QStringLiteral("Active"), QStringLiteral("#DCFCE7"), QStringLiteral("#166534"))
             : pill(QStringLiteral("Inactive"), QStringLiteral("#F1F5F9"),
                    QStringLiteral("#475569"))}));
    _region->addWidget(messageBar(_error));
    auto* info = new QWidget;
    auto* iv = new QVBoxLayout(info);
    iv->setContentsMargins(0, 0, 0, 0);
    // Pairs of caption and JSON key. An empty value still gets its line, with a dash, so the block
    // has the same shape for every supplier.
    for (const auto& [label, key] : {std::pair{"Contact", "contactPerson"},
                                     {"Email", "email"},
                                     {"Phone", "phone"},
                                     {"Address", "address"},
                                     {"Payment Terms", "paymentTerms"}})
        iv->addWidget(
            pui::text(QString::fromUtf8(label) + QStringLiteral(": ") + orNone(js(s, key))));
    _region->addWidget(card(info));
    auto* link = btn(QStringLiteral("Link Item"), [this] { _link(); },
                     {.primary = true, .icon = QStringLiteral("add")});
    link->setObjectName(QStringLiteral("linkItem"));
    _region->addWidget(
        line({pui::bold(QStringLiteral("Linked Items — Items this supplier can provide"), 14, 700),
              link}));
    if (_links.isEmpty()) {
        _region->addWidget(center(QStringLiteral("No items linked")));
        return;
    }
    QList<CellRow> cells;
    int i = 0;
    for (const Json& l : _links) {
        // A link carries the item's id, so the name is looked up in _catalog. The id itself stays
        // as the label when no entry matches or the matching one has an empty name, for instance
        // before the catalogue has loaded.
        QString name = js(l, "itemId");
        for (const Json& c : _catalog)
            if (jsonText(jv(c, "id")) == jsonText(jv(l, "itemId")) && !js(c, "name").isEmpty())
                name = js(c, "name");
        // A lead time of 0 means none was given and shows a dash, while 7 shows "7 days". The Link
        // Item form starts at 0, so a field left alone ends up as the dash.
        const QString lead = jn(jv(l, "leadTimeDays")) > 0
                                 ? js(l, "leadTimeDays") + QStringLiteral(" days")
                                 : QStringLiteral("—");
        // The id of the link record, not of the item or the supplier. _unlink() needs this one.
        const QString id = jsonText(jv(l, "id"));
        // The cast in the Preferred column gives both branches of the conditional the same pointer
        // type. The unlink button takes the counter and advances it, so rows get unlink0, unlink1
        // and so on.
        cells.append(
            {cell(name), cell(amount(jv(l, "unitCost"))), cell(lead),
             jv(l, "isPreferred") == Json(true)
                 ? static_cast<QWidget*>(pill(QStringLiteral("Preferred"),
                                              QStringLiteral("#DBEAFE"), QStringLiteral("#1E40AF")))
                 : cell(QStringLiteral("—")),
             smallIcon(
                 QStringLiteral("close"), QStringLiteral("unlink%1").arg(i++),
                 [this, id] { _unlink(id); }, QColor(0x64, 0x74, 0x8B))});
    }
    auto* t = table({"Item", "Unit Cost", "Lead Time", "Preferred", ""}, cells, {4, 2, 2, 2, 1});
    t->setObjectName(QStringLiteral("linksTable"));
    _region->addWidget(t);
}

// Asks for a new supplier's details, posts them from within the dialog, and reloads the list once
// the dialog reports success.
QCoro::Task<> PharmacySuppliers::_add() {
    QPointer<PharmacySuppliers> self(this);
    struct Form {
        TextController name, contact, email, phone, address, terms;
    };
    // Shared by the form builder, the save action and the enabled test. What was typed lives here
    // and not in the widgets, so it survives the form being built again.
    auto f = std::make_shared<Form>();
    DialogBuilder build = [f](std::function<void()> redraw) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(pui::grey(QStringLiteral("Register a new supplier"), 13));
        for (const auto& [label, c, name, hint] :
             {std::tuple{"Name *", &f->name, "supplierNameField", ""},
              std::tuple{"Contact Person", &f->contact, "supplierContact", ""},
              std::tuple{"Email", &f->email, "supplierEmail", ""},
              std::tuple{"Phone", &f->phone, "supplierPhone", ""},
              std::tuple{"Address", &f->address, "supplierAddress", ""},
              std::tuple{"Payment Terms", &f->terms, "supplierTerms", "e.g., Net 30"}}) {
            v->addWidget(lbl(QString::fromUtf8(label)));
            TfOptions o{.hint = QString::fromUtf8(hint)};
            // Only the name decides whether the confirm button is enabled, so only its edits ask
            // for a redraw. The other fields can change without one.
            if (c == &f->name)
                o.onChanged = [redraw](QString) { redraw(); };
            auto* input = tf(*c, o);
            input->setObjectName(QString::fromUtf8(name));
            v->addWidget(input);
        }
        return w;
    };
    Action save = [this, f]() -> QCoro::Task<> {
        // Trims each field. Optional ones left blank are sent as empty strings, not left out of
        // the body.
        auto t = [](const TextController& c) { return c.text().trimmed().toStdString(); };
        const Json body = {{"name", t(f->name)},       {"contactPerson", t(f->contact)},
                           {"email", t(f->email)},     {"phone", t(f->phone)},
                           {"address", t(f->address)}, {"paymentTerms", t(f->terms)}};
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/suppliers"), body);
    };
    // Uses the same trimming as the save action, so a name made up of spaces doesn't enable the
    // button.
    DialogOptions options{.enabled = [f] { return !f->name.text().trimmed().isEmpty(); }};
    const bool done =
        co_await dialog(QStringLiteral("Add Supplier"), std::move(build),
                        QStringLiteral("Add Supplier"), std::move(save), std::move(options));
    // The order matters in use of the pane: after the dialog's wait it may be gone, so self is
    // tested before toast() and _load().
    if (done && self) {
        toast(QStringLiteral("Supplier added"));
        _load();
    }
}

// Flips the supplier's active flag. The new value is worked out from the row passed in, not asked
// from the server: a row showing Inactive sends isActive true, and one showing Active sends false.
QCoro::Task<> PharmacySuppliers::_toggle(Json supplier) {
    QPointer<PharmacySuppliers> self(this);
    const bool next = jv(supplier, "isActive") != Json(true);
    const QString id = jsonText(jv(supplier, "id"));
    Action act = [this, id, next]() -> QCoro::Task<> {
        const Json body = {{"isActive", next}};
        co_await call(QStringLiteral("PATCH"), "/api/suppliers/" + pathSegment(id), body);
    };
    // run() is awaited first and self tested after it, as the pane may have been destroyed in
    // between. The list is reloaded only when the update succeeded.
    if (co_await run(std::move(act), QStringLiteral("Supplier updated")) && self)
        _load();
}

// Asks for confirmation by name before sending the DELETE. The question and the id are both taken
// from the supplier before the dialog opens, so they refer to the same record whatever is reloaded
// meanwhile.
QCoro::Task<> PharmacySuppliers::_delete(Json supplier) {
    QPointer<PharmacySuppliers> self(this);
    const QString text = QStringLiteral("Delete ") + js(supplier, "name") + QStringLiteral("?");
    DialogBuilder build = [text](std::function<void()>) -> QWidget* { return pui::grey(text, 13); };
    const QString id = jsonText(jv(supplier, "id"));
    Action act = [this, id]() -> QCoro::Task<> {
        co_await call(QStringLiteral("DELETE"), "/api/suppliers/" + pathSegment(id));
    };
    DialogOptions options{.destructive = true};
    const bool done = co_await dialog(QStringLiteral("Delete supplier"), std::move(build),
                                      QStringLiteral("Delete"), std::move(act), std::move(options));
    if (done && self) {
        toast(QStringLiteral("Supplier deleted"));
        _load();
    }
}

// Links a catalogue item, with cost and lead time, to the open supplier. Without an open supplier
// there is nothing to link to and it ends at once.
QCoro::Task<> PharmacySuppliers::_link() {
    QPointer<PharmacySuppliers> self(this);
    if (!_opened)
        co_return;
    struct Form {
        QString item;
        TextController cost, lead;
    };
    auto f = std::make_shared<Form>();
    f->cost.setText(QStringLiteral("0"));
    f->lead.setText(QStringLiteral("0"));
    // The first choice has an empty id. It is what a new form starts on, and the enabled test
    // below refuses it, so the placeholder can't be sent as an item. The choices are copied from
    // _catalog now and don't change while the dialog is open.
    Options items = {{"", "Select item"}};
    for (const Json& c : _catalog)
        items.append({jsonText(jv(c, "id")),
                      js(c, "name") + QStringLiteral(" (") + js(c, "sku") + QLatin1Char(')')});
    DialogBuilder build = [f, items](std::function<void()> redraw) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(lbl(QStringLiteral("Item")));
        auto* pick = dd(f->item, items, [f, redraw](QString id) {
            f->item = id;
            // The redraw is queued so that the drop-down's own change handler has returned before
            // the form that holds it is built again. It is needed at all because the chosen item
            // decides whether Link is enabled.
            QMetaObject::invokeMethod(qApp, redraw, Qt::QueuedConnection);
        });
        pick->setObjectName(QStringLiteral("linkItemPick"));
        v->addWidget(pick);
        v->addWidget(lbl(QStringLiteral("Unit Cost (UGX)")));
        auto* cost = tf(f->cost, {.number = true});
        cost->setObjectName(QStringLiteral("linkCost"));
        v->addWidget(cost);
        v->addWidget(lbl(QStringLiteral("Lead Time (days)")));
        auto* lead = tf(f->lead, {.number = true});
        lead->setObjectName(QStringLiteral("linkLead"));
        v->addWidget(lead);
        return w;
    };
    // Fixed before the dialog opens, so the link goes to the supplier the user started from.
    const QString id = jsonText(jv(*_opened, "id"));
    Action act = [this, f, id]() -> QCoro::Task<> {
        // Blank or unreadable numbers are sent as 0: a cost of "1500" with an empty lead time
        // gives unitCost 1500 and leadTimeDays 0.
        const Json body = {{"itemId", f->item.toStdString()},
                           {"unitCost", wholeOrZero(f->cost.text())},
                           {"leadTimeDays", wholeOrZero(f->lead.text())}};
        co_await call(QStringLiteral("POST"), "/api/suppliers/" + pathSegment(id) + "/items", body);
    };
    DialogOptions options{.enabled = [f] { return !f->item.isEmpty(); }};
    const bool done = co_await dialog(QStringLiteral("Link Item to Supplier"), std::move(build),
                                      QStringLiteral("Link"), std::move(act), std::move(options));
    if (done && self) {
        toast(QStringLiteral("Item linked"));
        // Opening the same supplier again fetches its links afresh. If the user has gone back to
        // the list by now, _opened is empty and this just redraws the list.
        _open(_opened);
    }
}

// Removes one link by its own id, leaving the item and the supplier themselves alone, then fetches
// the open supplier's links again.
QCoro::Task<> PharmacySuppliers::_unlink(QString id) {
    QPointer<PharmacySuppliers> self(this);
    Action act = [this, id]() -> QCoro::Task<> {
        co_await call(QStringLiteral("DELETE"), "/api/supplier-items/" + pathSegment(id));
    };
    if (co_await run(std::move(act), QStringLiteral("Item unlinked")) && self)
        _open(_opened);
}

// ---- Purchase orders ----

PharmacyPurchaseOrders::PharmacyPurchaseOrders(DesktopApi& api, QWidget* parent)
    : PharmacyPane(api, QStringLiteral("PharmacyPurchaseOrders"), parent) {
    rebuild();
    _load();
}

// Maps an order's status to the buttons its page offers, following DRAFT, PENDING_APPROVAL,
// APPROVED, ORDERED and then receipt. rebuild() compares these exact captions to pick each
// button's handler, so a caption changed here must be changed there too.
QStringList PharmacyPurchaseOrders::actionsFor(const QString& status) {
    if (status == QLatin1String("DRAFT"))
        return {"Submit for Approval", "Cancel"};
    if (status == QLatin1String("PENDING_APPROVAL"))
        return {"Approve", "Cancel"};
    if (status == QLatin1String("APPROVED"))
        return {"Mark Ordered", "Cancel"};
    // A partly received order can be received again, so deliveries may come in several parts.
    if (status == QLatin1String("ORDERED") || status == QLatin1String("PARTIALLY_RECEIVED"))
        return {"Receive Goods", "Cancel"};
    // End states: the page shows no action buttons.
    if (status == QLatin1String("RECEIVED") || status == QLatin1String("CANCELLED"))
        return {};
    // A status not known here can still be cancelled but not moved forward.
    return {"Cancel"};
}

// Loads the site's orders, then the suppliers and the catalogue that the Create PO form offers.
// The site has to come first, as its id is part of the orders request.
QCoro::Task<> PharmacyPurchaseOrders::_load() {
    QPointer<PharmacyPurchaseOrders> self(this);
    const quint64 t = _next();
    try {
        _siteId.reset(); // asked again while there is none
        const QString s = co_await _site();
        if (!self)
            co_return;
        const Json ordersReply =
            co_await call(QStringLiteral("GET"), "/api/purchase-orders?site_id=" + queryValue(s));
        const JsonList orders = rows(ordersReply);
        if (!self)
            co_return;
        const Json suppliersReply =
            co_await call(QStringLiteral("GET"), QStringLiteral("/api/suppliers"));
        const JsonList suppliers = rows(suppliersReply);
        if (!self)
            co_return;
        const Json itemsReply = co_await call(QStringLiteral("GET"), QStringLiteral("/api/items"));
        const JsonList items = rows(itemsReply);
        // Earlier steps test only that the pane exists; the ticket is checked here, just before
        // storing. A load that has been overtaken finishes its requests but changes nothing, and
        // the three lists always come from the same load.
        if (!self || !_latest(t))
            co_return;
        _orders = orders;
        _suppliers = suppliers;
        _catalog = items;
        _error.reset();
    } catch (...) {
        if (!self || !_latest(t))
            co_return;
        _error = failureMessage(std::current_exception());
    }
    rebuild();
}

// Fetches the full order before showing it, because the details page needs its lines and receipts.
// The present page stays until the reply is in.
QCoro::Task<> PharmacyPurchaseOrders::_open(QString id) {
    QPointer<PharmacyPurchaseOrders> self(this);
    try {
        const Json po =
            co_await call(QStringLiteral("GET"), "/api/purchase-orders/" + pathSegment(id));
        if (!self)
            co_return;
        _opened = po;
        rebuild();
    } catch (...) {
        // A failure is shown as a passing message and _opened is left as it was, so the user stays
        // on the page they were on. _error is kept for failed loads.
        if (self)
            toast(failureMessage(std::current_exception()));
    }
}

// Draws the filtered list when _opened is empty, otherwise the details of that order with the
// actions its status allows.
void PharmacyPurchaseOrders::rebuild() {
    _clear();
    if (!_opened) {
        // Filtering happens here on the orders already loaded, so changing the filter needs no
        // request. The count in the title is that of the filtered orders.
        JsonList shown;
        for (const Json& o : _orders)
            if (_filter == QLatin1String("ALL") || js(o, "status") == _filter)
                shown.append(o);
        auto* create = btn(QStringLiteral("Create PO"), [this] { _create(); },
                           {.primary = true, .icon = QStringLiteral("add")});
        create->setObjectName(QStringLiteral("createPo"));
        _region->addWidget(line({webTitle(QStringLiteral("Purchase Orders"),
                                          QStringLiteral("%1 orders").arg(shown.size())),
                                 create}));
        _region->addWidget(messageBar(_error));
        auto* filters = new QWidget;
        auto* fh = new QHBoxLayout(filters);
        fh->setContentsMargins(0, 0, 0, 0);
        for (const QString& w : {QStringLiteral("ALL"), QStringLiteral("DRAFT"),
                                 QStringLiteral("PENDING_APPROVAL"), QStringLiteral("APPROVED"),
                                 QStringLiteral("ORDERED"), QStringLiteral("PARTIALLY_RECEIVED"),
                                 QStringLiteral("RECEIVED"), QStringLiteral("CANCELLED")}) {
            // The button of the current filter is highlighted and gets an empty handler, since
            // choosing it again would change nothing. Both branches are wrapped in std::function
            // because a conditional needs one common type.
            const bool current = w == _filter;
            auto* b =
                btn(spaced(w), current ? std::function<void()>() : std::function<void()>([this, w] {
                        _filter = w;
                        // Queued so that the page, which includes the button being pressed, is
                        // replaced after the click has been handled.
                        QMetaObject::invokeMethod(
                            this, [this] { rebuild(); }, Qt::QueuedConnection);
                    }),
                    {.primary = current});
            // Uses the raw status, so the name is poFilter_PENDING_APPROVAL although the caption
            // has a space.
            b->setObjectName(QStringLiteral("poFilter_") + w);
            fh->addWidget(b);
        }
        fh->addStretch();
        _region->addWidget(filters);
        if (shown.isEmpty()) {
            _region->addWidget(center(QStringLiteral("No purchase orders")));
            return;
        }
        QList<CellRow> cells;
        for (const Json& o : shown)
            cells.append({cell(js(o, "poNumber")), cell(js(o, "supplierName")),
                          pill(spaced(js(o, "status")), QStringLiteral("#F1F5F9"),
                               QStringLiteral("#334155")),
                          cell(amount(jv(o, "totalAmount"))), cell(jd(jv(o, "createdAt"))),
                          cell(js(o, "requestedByName"))});
        auto* t = table({"PO #", "Supplier", "Status", "Total", "Date", "Requested By"}, cells,
                        {2, 3, 2, 2, 2, 3}, {.onTap = [this, shown](int row) {
                            // The handler keeps its own copy of the filtered list, as the row
                            // number counts within that and not within _orders. With the DRAFT
                            // filter on, row 0 is the first draft, which may be the fifth order
                            // loaded.
                            if (row >= 0 && row < shown.size())
                                _open(jsonText(jv(shown[row], "id")));
                        }});
        t->setObjectName(QStringLiteral("poTable"));
        _region->addWidget(t);
        return;
    }
    const Json po = *_opened;
    auto* back = btn(QStringLiteral("Back"),
                     [this] {
                         // The order is dropped at once, and the list is drawn after this click
                         // has been handled.
                         _opened.reset();
                         QMetaObject::invokeMethod(
                             this, [this] { rebuild(); }, Qt::QueuedConnection);
                     },
                     {.icon = QStringLiteral("chevron_left")});
    back->setObjectName(QStringLiteral("poBack"));
    _region->addWidget(line({back, pui::bold(QStringLiteral("PO #") + js(po, "poNumber"), 18, 700),
                             pill(js(po, "status"), QStringLiteral("#F1F5F9"),
                                  QStringLiteral("#334155"), QStringLiteral("poStatus"))}));
    _region->addWidget(messageBar(_error));
    auto* info = new QWidget;
    auto* iv = new QVBoxLayout(info);
    iv->setContentsMargins(0, 0, 0, 0);
    iv->addWidget(pui::text(QStringLiteral("Supplier: ") + js(po, "supplierName")));
    iv->addWidget(pui::text(QStringLiteral("Requested By: ") + js(po, "requestedByName")));
    iv->addWidget(pui::text(QStringLiteral("Total: ") + amount(jv(po, "totalAmount")), {},
                            QStringLiteral("poTotal")));
    // True when the key exists and isn't null. Optional facts get a line only then, so an order
    // with a null approvedAt shows no "Approved" line.
    auto present = [&](const char* key) { return po.contains(key) && !jv(po, key).is_null(); };
    if (present("approvedByName"))
        iv->addWidget(pui::text(QStringLiteral("Approved By: ") + js(po, "approvedByName")));
    if (present("approvedAt"))
        iv->addWidget(pui::text(QStringLiteral("Approved: ") + jd(jv(po, "approvedAt"))));
    if (present("orderedAt"))
        iv->addWidget(pui::text(QStringLiteral("Ordered: ") + jd(jv(po, "orderedAt"))));
    if (present("notes"))
        iv->addWidget(pui::text(QStringLiteral("Notes: ") + js(po, "notes")));
    _region->addWidget(card(info));
    const QString id = jsonText(jv(po, "id"));
    auto* actions = new QWidget;
    auto* ah = new QHBoxLayout(actions);
    ah->setContentsMargins(0, 0, 0, 0);
    for (const QString& a : actionsFor(js(po, "status"))) {
        QPushButton* b = nullptr;
        if (a == QLatin1String("Cancel"))
            b = btn(a, [this, id] { _status(id, QStringLiteral("CANCELLED")); }, {.danger = true});
        else if (a == QLatin1String("Receive Goods"))
            b = btn(a, [this] { _receive(); }, {.primary = true});
        else {
            // Turns the caption into the status to ask for. The last branch catches every caption
            // not named before it, which today is just Mark Ordered. A new caption in actionsFor()
            // needs its own case here or it would set ORDERED.
            const QString to = a == QLatin1String("Submit for Approval")
                                   ? QStringLiteral("PENDING_APPROVAL")
                               : a == QLatin1String("Approve") ? QStringLiteral("APPROVED")
                                                               : QStringLiteral("ORDERED");
            b = btn(a, [this, id, to] { _status(id, to); }, {.primary = true});
        }
        // Works on a copy, as remove() edits in place. "Mark Ordered" gives poAction_MarkOrdered.
        b->setObjectName(QStringLiteral("poAction_") + QString(a).remove(QLatin1Char(' ')));
        ah->addWidget(b);
    }
    ah->addStretch();
    _region->addWidget(actions);
    _region->addWidget(heading(QStringLiteral("Order Items")));
    QList<CellRow> cells;
    // A line without an item name shows the item's id. The received column puts both counts
    // together, so 4 received out of 10 ordered reads "4/10".
    for (const Json& l : jl(jv(po, "items")))
        cells.append({cell(js(l, "itemName").isEmpty() ? js(l, "itemId") : js(l, "itemName")),
                      cell(js(l, "qtyOrdered")),
                      pill(js(l, "qtyReceived") + QLatin1Char('/') + js(l, "qtyOrdered"),
                           QStringLiteral("#F1F5F9"), QStringLiteral("#334155"),
                           QStringLiteral("poReceived")),
                      cell(amount(jv(l, "unitCost"))), cell(amount(jv(l, "totalCost")))});
    _region->addWidget(table({"Item", "Qty Ordered", "Qty Received", "Unit Cost", "Total"}, cells,
                             {4, 2, 2, 2, 2}));
    // Receipts already booked against this order. The heading is left out when there are none.
    const JsonList grns = jl(jv(po, "grns"));
    if (!grns.isEmpty()) {
        _region->addWidget(heading(QStringLiteral("Goods Received Notes")));
        int i = 0;
        for (const Json& g : grns) {
            auto* b = pui::column({pui::text(QStringLiteral("GRN #") + js(g, "grnNumber") +
                                             QStringLiteral("  ·  ") + jd(jv(g, "receivedAt"))),
                                   g.contains("notes") && !jv(g, "notes").is_null()
                                       ? pui::grey(js(g, "notes"), 12)
                                       : nullptr});
            _region->addWidget(card(b, QStringLiteral("#D3DEEF"), 1, QStringLiteral("#FFFFFF"),
                                    QStringLiteral("grnCard%1").arg(i++)));
        }
    }
}

// Asks the server to move an order to another status. Approving, ordering and cancelling all come
// through here; receiving goods has its own request in _receive().
QCoro::Task<> PharmacyPurchaseOrders::_status(QString id, QString status) {
    QPointer<PharmacyPurchaseOrders> self(this);
    Action act = [this, id, status]() -> QCoro::Task<> {
        const Json body = {{"status", status.toStdString()}};
        co_await call(QStringLiteral("PATCH"),
                      "/api/purchase-orders/" + pathSegment(id) + "/status", body);
    };
    if (co_await run(std::move(act), QStringLiteral("PO status updated to ") + status) && self) {
        // The list and the open order are separate copies, so both are fetched again. If the user
        // went back to the list during the request, _opened is empty and the order isn't opened
        // again.
        _load();
        if (_opened)
            _open(id);
    }
}

QCoro::Task<> PharmacyPurchaseOrders::_create() {
    QPointer<PharmacyPurchaseOrders> self(this);
    // A Line is copied when the list of lines changes, so its text is held through shared pointers
    // and every copy refers to the same text. Each new Line makes its own pair of controllers, so
    // rows don't share input.
    struct Line {
        QString item;
        std::shared_ptr<TextController> qty = std::make_shared<TextController>();
        std::shared_ptr<TextController> cost = std::make_shared<TextController>();
    };
    struct Form {
        QString supplier;
        TextController notes;
        // Starts with one blank line, so the form opens with a row ready to fill in.
        QList<Line> lines{Line{}};
    };
    auto f = std::make_shared<Form>();
    Options suppliers = {{"", "Select supplier"}};
    // Only active suppliers are offered for new orders. Orders already placed with an inactive one
    // are still listed, since the list doesn't look at this flag.
    for (const Json& s : _suppliers)
        if (jv(s, "isActive") == Json(true))
            suppliers.append({jsonText(jv(s, "id")), js(s, "name")});
    Options items = {{"", "Select item"}};
    for (const Json& c : _catalog)
        items.append({jsonText(jv(c, "id")),
                      js(c, "name") + QStringLiteral(" (") + js(c, "sku") + QLatin1Char(')')});
    DialogBuilder build = [f, suppliers, items](std::function<void()> redraw) -> QWidget* {
        // Puts the redraw off until the current handler has returned. Adding or removing a line,
        // or choosing from a drop-down, rebuilds the very rows that hold the widget being used.
        auto later = [redraw] { QMetaObject::invokeMethod(qApp, redraw, Qt::QueuedConnection); };
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(pui::grey(QStringLiteral("Select supplier and add items"), 13));
        v->addWidget(lbl(QStringLiteral("Supplier *")));
        auto* sp = dd(f->supplier, suppliers, [f, later](QString id) {
            f->supplier = id;
            later();
        });
        sp->setObjectName(QStringLiteral("poSupplier"));
        v->addWidget(sp);
        v->addWidget(lbl(QStringLiteral("Notes")));
        auto* notes = tf(f->notes);
        notes->setObjectName(QStringLiteral("poNotes"));
        v->addWidget(notes);
        v->addWidget(lbl(QStringLiteral("Items")));
        for (int i = 0; i < f->lines.size(); ++i) {
            auto* row = new QWidget;
            auto* h = new QHBoxLayout(row);
            h->setContentsMargins(0, 0, 0, 0);
            auto* it = dd(f->lines[i].item, items, [f, i, later](QString id) {
                // The index was fixed when the row was built. As redraws are delayed, a line may
                // have been removed since, so it is checked against the list as it is now.
                if (i < f->lines.size())
                    f->lines[i].item = id;
                later();
            });
            it->setObjectName(QStringLiteral("poLineItem%1").arg(i));
            h->addWidget(it, 3);
            auto* q = tf(*f->lines[i].qty, {.hint = QStringLiteral("Qty"), .number = true});
            q->setObjectName(QStringLiteral("poLineQty%1").arg(i));
            h->addWidget(q, 1);
            auto* c = tf(*f->lines[i].cost, {.hint = QStringLiteral("Unit Cost"), .number = true});
            c->setObjectName(QStringLiteral("poLineCost%1").arg(i));
            h->addWidget(c, 1);
            // The remove button appears only from two lines up, so the form keeps at least one
            // row.
            if (f->lines.size() >= 2)
                h->addWidget(smallIcon(
                    QStringLiteral("close"), QStringLiteral("poLineRemove%1").arg(i),
                    [f, i, later] {
                        if (i < f->lines.size())
                            f->lines.removeAt(i);
                        later();
                    },
                    QColor(0x64, 0x74, 0x8B)));
            v->addWidget(row);
        }
        auto* add = btn(QStringLiteral("+ Add Item"), [f, later] {
            f->lines.append(Line{});
            later();
        });
        add->setObjectName(QStringLiteral("poAddLine"));
        v->addWidget(add);
        return w;
    };
    // Builds the order from the form as it stands at the moment of saving.
    Action save = [this, f]() -> QCoro::Task<> {
        Json lines = Json::array();
        for (const Line& l : f->lines) {
            const auto q = wholeText(l.qty->text());
            // Unfinished lines are left out silently: no item chosen, a quantity that can't be
            // read, or one of 0 or less. A line with quantity 10 and a blank cost is kept and sent
            // with unitCost 0.
            if (l.item.isEmpty() || !q || *q <= 0)
                continue;
            lines.push_back({{"itemId", l.item.toStdString()},
                             {"qtyOrdered", *q},
                             {"unitCost", wholeOrZero(l.cost->text())}});
        }
        const Json body = {{"supplierId", f->supplier.toStdString()},
                           {"notes", f->notes.text().toStdString()},
                           {"items", lines}};
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/purchase-orders"), body);
    };
    DialogOptions options{.enabled = [f] { return !f->supplier.isEmpty(); }, .width = 560};
    const bool done = co_await dialog(QStringLiteral("Create Purchase Order"), std::move(build),
                                      QStringLiteral("Create Purchase Order"), std::move(save),
                                      std::move(options));
    if (done && self) {
        toast(QStringLiteral("Purchase order created"));
        _load();
    }
}

// Records a delivery against the open order: one row per order line for quantity, batch number and
// expiry date, of which the filled-in ones are sent.
QCoro::Task<> PharmacyPurchaseOrders::_receive() {
    QPointer<PharmacyPurchaseOrders> self(this);
    if (!_opened)
        co_return;
    // A copy, so the rows keep matching the form even if the order is fetched again while the
    // dialog is open.
    const JsonList lines = jl(jv(*_opened, "items"));
    struct Entry {
        std::shared_ptr<TextController> qty = std::make_shared<TextController>();
        std::shared_ptr<TextController> batch = std::make_shared<TextController>();
        std::shared_ptr<TextController> expiry = std::make_shared<TextController>();
    };
    // Runs parallel to lines: entry i belongs to order line i. Both are indexed together below, so
    // they must keep the same length and order.
    auto entries = std::make_shared<QList<Entry>>();
    for (int i = 0; i < lines.size(); ++i) {
        Entry e;
        // Starting at 0 means a line the user doesn't touch counts as not received and is skipped
        // on confirming.
        e.qty->setText(QStringLiteral("0"));
        entries->append(e);
    }
    DialogBuilder build = [entries, lines](std::function<void()>) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(pui::grey(
            QStringLiteral("Enter received quantities, batch numbers, and expiry dates"), 13));
        for (int i = 0; i < lines.size(); ++i) {
            const Json& l = lines[i];
            // What is still to come: 10 ordered with 4 received shows "Remaining: 6". It is a
            // caption only; the quantity field isn't filled from it.
            const double left = jn(jv(l, "qtyOrdered")) - jn(jv(l, "qtyReceived"));
            v->addWidget(pui::bold(js(l, "itemName") + QStringLiteral(" (Remaining: ") +
                                       decimalText(left) + QLatin1Char(')'),
                                   13, 500, QStringLiteral("receiveCaption%1").arg(i)));
            auto* row = new QWidget;
            auto* h = new QHBoxLayout(row);
            h->setContentsMargins(0, 0, 0, 0);
            auto* q =
                tf(*(*entries)[i].qty, {.hint = QStringLiteral("Qty Received"), .number = true});
            q->setObjectName(QStringLiteral("receiveQty%1").arg(i));
            auto* b = tf(*(*entries)[i].batch, {.hint = QStringLiteral("Batch Number")});
            b->setObjectName(QStringLiteral("receiveBatch%1").arg(i));
            auto* e = tf(*(*entries)[i].expiry, {.hint = QStringLiteral("Expiry YYYY-MM-DD")});
            e->setObjectName(QStringLiteral("receiveExpiry%1").arg(i));
            h->addWidget(q, 1);
            h->addWidget(b, 1);
            h->addWidget(e, 1);
            v->addWidget(row);
        }
        return w;
    };
    // Carries the rows out of the confirm action, which returns no value itself. The code after
    // the dialog reads it to tell a real receipt from one where no row was filled in.
    auto chosen = std::make_shared<Json>(Json::array());
    Action confirm = [this, entries, lines, chosen]() -> QCoro::Task<> {
        Json out = Json::array();
        for (int i = 0; i < lines.size(); ++i) {
            const auto q = wholeText((*entries)[i].qty->text());
            const QString batch = (*entries)[i].batch->text().trimmed();
            // A row counts only with a quantity above 0 and a batch number. The expiry date isn't
            // required and may be sent as empty text.
            if (!q || *q <= 0 || batch.isEmpty())
                continue;
            const Json& l = lines[i];
            // The ids, name and ordered quantity are copied from the order line. qtyReceived is
            // the amount entered for this delivery, not the running total.
            out.push_back({{"purchaseOrderItemId", jv(l, "id")},
                           {"itemId", jv(l, "itemId")},
                           {"itemName", jv(l, "itemName")},
                           {"qtyOrdered", jv(l, "qtyOrdered")},
                           {"qtyReceived", *q},
                           {"batchNo", batch.toStdString()},
                           {"expiryDate", (*entries)[i].expiry->text().trimmed().toStdString()}});
        }
        *chosen = out;
        // Ending without a request is not an error, so the dialog can still report success. The
        // check on chosen after it then gives the "No items to receive" message.
        if (out.empty())
            co_return;
        const Json body = {{"items", out}};
        co_await call(
            QStringLiteral("POST"),
            "/api/purchase-orders/" + pathSegment(jsonText(jv(*_opened, "id"))) + "/receive", body);
    };
    DialogOptions options{.width = 620};
    const bool done =
        co_await dialog(QStringLiteral("Receive Goods"), std::move(build),
                        QStringLiteral("Confirm Receipt"), std::move(confirm), std::move(options));
    if (!done || !self)
        co_return;
    if (chosen->empty()) {
        toast(QStringLiteral("No items to receive"));
        co_return;
    }
    toast(QStringLiteral("Goods received successfully"));
    // Receiving can change the order's status as well as its counts, so the list and the open
    // order are both fetched again.
    _load();
    if (_opened)
        _open(jsonText(jv(*_opened, "id")));
}

// ---- Reorder alerts ----

PharmacyReorder::PharmacyReorder(DesktopApi& api, QWidget* parent)
    : PharmacyPane(api, QStringLiteral("PharmacyReorder"), parent) {
    rebuild();
    _load();
}

// Looks up the sites each time and uses the first one listed, then asks for that site's alerts.
// With no sites the request goes out with an empty site_id.
QCoro::Task<> PharmacyReorder::_load() {
    QPointer<PharmacyReorder> self(this);
    const quint64 t = _next();
    try {
        const Json listReply = co_await api.listSites();
        const JsonList list = rows(listReply);
        if (!self)
            co_return;
        const QString site = list.isEmpty() ? QString() : jsonText(jv(list.front(), "id"));
        const Json alertsReply = co_await call(
            QStringLiteral("GET"), "/api/inventory/reorder-alerts?site_id=" + queryValue(site));
        const JsonList alerts = rows(alertsReply);
        // Pressing Refresh twice starts two loads; only the later one may store its alerts or its
        // error.
        if (!self || !_latest(t))
            co_return;
        _alerts = alerts;
        _error.reset();
    } catch (...) {
        if (!self || !_latest(t))
            co_return;
        _error = failureMessage(std::current_exception());
    }
    rebuild();
}

// Draws the page from _alerts and _error. Which items count as low is decided by the server;
// nothing is compared with the reorder level here.
void PharmacyReorder::rebuild() {
    _clear();
    auto* refresh =
        btn(QStringLiteral("Refresh"), [this] { _load(); }, {.icon = QStringLiteral("refresh")});
    refresh->setObjectName(QStringLiteral("reorderRefresh"));
    _region->addWidget(
        line({webTitle(QStringLiteral("Reorder Alerts"),
                       QStringLiteral("Items below their configured reorder level at your site")),
              refresh}));
    _region->addWidget(messageBar(_error));
    if (_alerts.isEmpty()) {
        _region->addWidget(center(QStringLiteral("All items are above reorder levels")));
        return;
    }
    QList<CellRow> cells;
    for (const Json& a : _alerts) {
        // Without a reorder quantity of its own, an item's reorder level is suggested instead: a
        // level of 20 with a null reorder_qty suggests 20, and with a reorder_qty of 50 it
        // suggests 50.
        const QString suggested =
            jv(a, "reorder_qty").is_null() ? js(a, "reorder_level") : js(a, "reorder_qty");
        cells.append(
            {cell(js(a, "name")), cell(js(a, "sku")),
             pill(js(a, "current_stock"), QStringLiteral("#FFFFFF"), QStringLiteral("#DC2626")),
             cell(js(a, "reorder_level")),
             pill(suggested, QStringLiteral("#F8FAFC"), QStringLiteral("#0F172A"))});
    }
    auto* t = table({"Item", "SKU", "Current Stock", "Reorder Level", "Suggested Qty"}, cells,
                    {4, 2, 2, 2, 2});
    t->setObjectName(QStringLiteral("reorderTable"));
    _region->addWidget(t);
}
