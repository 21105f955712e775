/*
 * Shows a site's lab stock, item catalogue and reorder alerts on three tabs, and changes them
 * through dialogs that call the server. _load fetches the lists into the screen's fields and
 * rebuild draws the page from them, so a tab change or a typed search redraws without another
 * request. The receive, adjust, edit and delete steps share one path: fill a dialog, send its
 * request, then call _load again instead of patching the lists in place. The screen can be
 * destroyed while a coroutine waits, so a QPointer taken at the start must be tested after a wait
 * before the fields are used again.
 */
#include "screens/diagnostics/lab_inventory_screen.h"

#include "api/desktop_api.h"
#include "kit/amounts.h"
#include "screens/patients/patient_ui.h"

#include <QComboBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A whole number typed without a sign ("1,200" too); none for anything else.
std::optional<long long> whole(const QString& typed) {
    // An empty result is passed on as it is, so callers can tell unreadable text from a typed 0,
    // which is a valid reorder level but not a valid quantity.
    const auto v = readAmount(typed, {.whole = true}).value;
    return v ? std::optional<long long>(static_cast<long long>(*v)) : std::nullopt;
}

// An expiry as a moment: a date alone is the first moment of that day, local time.
std::optional<QDateTime> expiryOf(const Json& value) {
    // A value that is not a string becomes empty text, fails both parses below and gives no
    // expiry.
    const QString t =
        value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
    // Qt's ISO date parser also accepts the date at the front of a longer timestamp, so the length
    // is tested too. "2025-06-10" has 10 characters and becomes local midnight, while
    // "2025-06-10T14:30:00" has 19 and goes on to the full parse, which keeps its time of day.
    const QDate d = QDate::fromString(t, Qt::ISODate);
    if (d.isValid() && t.size() == 10)
        return QDateTime(d, QTime(0, 0), Qt::LocalTime);
    const QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (dt.isValid())
        return dt;
    return std::nullopt;
}

// Asks for the expiry day and puts it into the field.
QCoro::Task<> pickExpiry(QPointer<LabInventoryScreen> screen,
                         std::shared_ptr<TextController> expiry) {
    // Both arguments are held by value in the coroutine, so the text controller outlives the wait
    // for the picker even if the dialog that made it is gone. A cancelled picker gives no value
    // and leaves the typed text alone.
    if (!screen)
        co_return;
    auto picked = co_await screen->pickDate(expiry->text());
    if (picked)
        expiry->setText(*picked);
}

} // namespace

LabInventoryScreen::LabInventoryScreen(DesktopApi& api, QWidget* parent)
    : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("LabInventoryScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    // The task returned by _load is dropped on purpose: a QCoro task starts at once and runs on
    // without being awaited. _load catches its own failures, so none is lost with the dropped
    // task.
    auto* refresh =
        btn(QStringLiteral("Refresh"), [this] { _load(); }, {.icon = QStringLiteral("refresh")});
    refresh->setObjectName(QStringLiteral("inventoryRefresh"));
    column->addWidget(pageHeader(QStringLiteral("Lab Inventory"),
                                 QStringLiteral("Manage stock levels, items, and reorder alerts"),
                                 {refresh}));
    _region = new QVBoxLayout;
    column->addLayout(_region);
    // The search field is made once here and stays outside the parts that rebuild clears, so
    // typing, which triggers a rebuild at each change, does not destroy the field being typed in.
    auto* field = tf(search, {.hint = QStringLiteral("Search by name or batch..."),
                              .onChanged = [this](QString) { rebuild(); },
                              .width = 320});
    field->setObjectName(QStringLiteral("inventorySearch"));
    _searchRow = new QHBoxLayout;
    _searchRow->addWidget(field);
    column->addLayout(_searchRow);
    _tableBox = new QVBoxLayout;
    column->addLayout(_tableBox);
    column->addStretch();
    // The three layouts must exist before this call because rebuild fills them all. Drawing first
    // shows the page with empty lists while _load waits for its replies.
    rebuild();
    _load();
}

// Scans the loaded items on each call. Ids are compared as text, so an id held as the number 7 in
// one list can match "7" in the other. A batch whose item is not in the list still gets a row,
// under the fallback name.
QString LabInventoryScreen::_itemName(const QString& id) const {
    for (const Json& i : items)
        if (jsonText(jv(i, "id")) == id)
            return js(i, "name");
    return QStringLiteral("Unknown Item");
}

// Compares moments, not calendar days, and 2592000 seconds is 30 days of 86400. At 09:00 on 10
// June, a batch dated 10 June is Expired because its moment was midnight, one dated 10 July is
// Expiring Soon, and one dated 11 July is OK. A missing or unreadable expiry also counts as OK.
QString LabInventoryScreen::expiryState(const Json& expiry) const {
    const auto at = expiryOf(expiry);
    if (!at)
        return QStringLiteral("OK");
    const QDateTime t = now();
    if (*at < t)
        return QStringLiteral("Expired");
    if (*at < t.addSecs(2592000))
        return QStringLiteral("Expiring Soon");
    return QStringLiteral("OK");
}

// Replies are held in locals and stored together once all requests are finished, so a failed
// reload keeps the previous lists on screen under the error message and never mixes new items with
// old batches.
QCoro::Task<> LabInventoryScreen::_load() {
    QPointer<LabInventoryScreen> self(this);
    try {
        // The site is looked up once per screen and the first one listed is used. The flag is set
        // only after the reply, so a failed lookup is tried again on the next load, while an empty
        // site list counts as known and leaves the id empty.
        if (!siteKnown) {
            const Json sites = co_await api.listSites();
            if (!self)
                co_return;
            const JsonList list = rows(sites);
            siteId = list.isEmpty() ? QString() : jsonText(jv(list.first(), "id"));
            siteKnown = true;
        }
        const QString q = QStringLiteral("?site_id=") + queryValue(siteId);
        const Json i = co_await call(QStringLiteral("GET"), QStringLiteral("/api/items") + q);
        if (!self)
            co_return;
        const Json b = co_await call(QStringLiteral("GET"), QStringLiteral("/api/inventory") + q);
        if (!self)
            co_return;
        // Alerts have their own handler: if this request fails the alerts tab is empty, but items
        // and stock still load and no error is shown. The failures of the other requests go to the
        // outer handler.
        JsonList a;
        try {
            const Json reply = co_await call(QStringLiteral("GET"),
                                             QStringLiteral("/api/inventory/reorder-alerts") + q);
            a = rows(reply);
        } catch (...) {
            a.clear();
        }
        if (!self)
            co_return;
        items = rows(i);
        batches = rows(b);
        alerts = a;
        // Clearing the error only here keeps an earlier message visible until a load has fully
        // succeeded.
        error.reset();
    } catch (...) {
        // A request can also fail after the screen is gone, so the pointer is tested before the
        // error field is written.
        if (!self)
            co_return;
        error = failureMessage(std::current_exception());
    }
    rebuild();
}

// The dialog's values live in shared pointers because the builder and the send step each hold a
// copy and must see the same text. The item choices are copied when the dialog opens, so a reload
// behind it does not change the list being picked from.
QCoro::Task<> LabInventoryScreen::_receive() {
    QPointer<LabInventoryScreen> self(this);
    auto item = std::make_shared<QString>();
    auto batch = std::make_shared<TextController>();
    auto qty = std::make_shared<TextController>(QStringLiteral("1"));
    auto expiry = std::make_shared<TextController>();
    Options choices{{QString(), QStringLiteral("Select item…")}};
    for (const Json& i : items)
        choices << QPair<QString, QString>{jsonText(jv(i, "id")), js(i, "name")};
    QPointer<LabInventoryScreen> screen(this);
    DialogBuilder build = [item, batch, qty, expiry, choices,
                           screen](std::function<void()> redraw) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->addWidget(pui::grey(QStringLiteral("Record a new stock batch for a lab item.")));
        v->addWidget(lbl(QStringLiteral("Item *")));
        // The confirm button depends on the chosen item, so a new choice has to trigger a redraw
        // as well as store the id. The placeholder's id is empty, which keeps the button disabled
        // until a real item is picked.
        auto* pick = dd(*item, choices, [item, redraw](QString id) {
            *item = id;
            redraw();
        });
        pick->setObjectName(QStringLiteral("receiveItem"));
        v->addWidget(pick);
        v->addWidget(lbl(QStringLiteral("Batch # (optional)")));
        auto* b = tf(*batch, {.hint = QStringLiteral("e.g. IMP-CON001")});
        b->setObjectName(QStringLiteral("receiveBatch"));
        v->addWidget(b);
        v->addWidget(lbl(QStringLiteral("Qty Received *")));
        auto* q = tf(*qty, {.number = true, .onChanged = [redraw](QString) { redraw(); }});
        q->setObjectName(QStringLiteral("receiveQty"));
        v->addWidget(q);
        v->addWidget(lbl(QStringLiteral("Expiry Date (optional)")));
        auto* e = tf(*expiry, {.hint = QStringLiteral("YYYY-MM-DD")});
        e->setObjectName(QStringLiteral("receiveExpiry"));
        auto* pickDay =
            btn(QStringLiteral("Pick"), [screen, expiry] { pickExpiry(screen, expiry); });
        pickDay->setObjectName(QStringLiteral("receivePick"));
        v->addWidget(pui::row({e, pickDay}));
        return w;
    };
    Action send = [this, item, batch, qty, expiry]() -> QCoro::Task<> {
        // The button test only asks for some text, so "0" or "abc" gets this far. Throwing here,
        // before the body is built, means nothing is posted.
        const auto n = whole(qty->text());
        if (!n || *n < 1)
            throw KitFailure(QStringLiteral("The quantity must be a whole number of 1 or more."));
        // Batch number and expiry are left out of the body when blank instead of being sent as
        // empty strings.
        Json body = {{"itemId", item->toStdString()}};
        if (!batch->text().isEmpty())
            body["batchNo"] = batch->text().toStdString();
        if (!expiry->text().isEmpty())
            body["expiryDate"] = expiry->text().toStdString();
        body["qtyOnHand"] = *n;
        body["siteId"] = siteId.toStdString();
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/inventory"), body);
    };
    DialogOptions options{
        .enabled = [item, qty] { return !item->isEmpty() && !qty->text().isEmpty(); }};
    const bool ok =
        co_await dialog(QStringLiteral("Receive Stock"), std::move(build),
                        QStringLiteral("Receive Stock"), std::move(send), std::move(options));
    // A dialog that did not succeed needs no reload. The pointer test comes before toast and _load
    // because both are called on the screen.
    if (!ok || !self)
        co_return;
    toast(QStringLiteral("Stock received"));
    co_await _load();
}

// The record is taken by value because _load may replace the batches list while the dialog is
// open, and a reference into that list would then dangle.
QCoro::Task<> LabInventoryScreen::_adjust(Json batchRecord) {
    QPointer<LabInventoryScreen> self(this);
    auto type = std::make_shared<QString>(QStringLiteral("ADJUSTMENT_PLUS"));
    auto qty = std::make_shared<TextController>(QStringLiteral("1"));
    auto reason = std::make_shared<TextController>();
    const QString line =
        _itemName(jsonText(jv(batchRecord, "itemId"))) + QStringLiteral(" — batch ") +
        (js(batchRecord, "batchNo").isEmpty() ? QStringLiteral("—") : js(batchRecord, "batchNo"));
    DialogBuilder build = [type, qty, reason, line](std::function<void()> redraw) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->addWidget(pui::grey(line));
        v->addWidget(lbl(QStringLiteral("Adjustment Type")));
        // Unlike the quantity field, this choice needs no redraw: it always holds one of the
        // listed types, so it cannot affect whether the dialog may be confirmed.
        auto* t = dd(*type,
                     {{"ADJUSTMENT_PLUS", "Add stock (+)"},
                      {"ADJUSTMENT_MINUS", QStringLiteral("Remove stock (−)")},
                      {"RECEIVE", "Receive / replenish"}},
                     [type](QString v) { *type = v; });
        t->setObjectName(QStringLiteral("adjustType"));
        v->addWidget(t);
        v->addWidget(lbl(QStringLiteral("Quantity *")));
        auto* q = tf(*qty, {.number = true, .onChanged = [redraw](QString) { redraw(); }});
        q->setObjectName(QStringLiteral("adjustQty"));
        v->addWidget(q);
        v->addWidget(lbl(QStringLiteral("Reason (optional)")));
        auto* r = tf(*reason);
        r->setObjectName(QStringLiteral("adjustReason"));
        v->addWidget(r);
        return w;
    };
    // The item id is kept as the JSON value it arrived as, so a number stays a number when it is
    // sent back.
    const Json itemId = jv(batchRecord, "itemId");
    Action send = [this, type, qty, reason, itemId]() -> QCoro::Task<> {
        const auto n = whole(qty->text());
        if (!n || *n < 1)
            throw KitFailure(QStringLiteral(
                "The quantity must be a whole number of 1 or more; the type gives the direction."));
        // The quantity is positive for every type and the type carries the direction: removing 3
        // units sends ADJUSTMENT_MINUS with a qty of 3, not -3. A blank reason is replaced by a
        // fixed text, so the movement always has one.
        const Json body = {{"itemId", itemId},
                           {"type", type->toStdString()},
                           {"qty", *n},
                           {"reason", reason->text().isEmpty() ? std::string("Manual adjustment")
                                                               : reason->text().toStdString()},
                           {"siteId", siteId.toStdString()}};
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/stock-movements"), body);
    };
    DialogOptions options{.enabled = [qty] { return !qty->text().isEmpty(); }};
    const bool ok =
        co_await dialog(QStringLiteral("Adjust Stock"), std::move(build),
                        QStringLiteral("Adjust Stock"), std::move(send), std::move(options));
    if (!ok || !self)
        co_return;
    toast(QStringLiteral("Stock adjusted"));
    co_await _load();
}

// Serves both adding and editing. Without an item, the empty object makes the lookups below come
// back blank, so the same lines that load an existing item supply the starting values for a new
// one.
QCoro::Task<> LabInventoryScreen::_editItem(std::optional<Json> item) {
    QPointer<LabInventoryScreen> self(this);
    const Json it = item.value_or(Json::object());
    auto name = std::make_shared<TextController>(js(it, "name"));
    auto sku = std::make_shared<TextController>(js(it, "sku"));
    // The unit is taken from baseUnit, then from unit, then from the fixed word, whichever is
    // first not empty. It is written back as baseUnit whichever one it came from.
    auto unit =
        std::make_shared<TextController>(!js(it, "baseUnit").isEmpty() ? js(it, "baseUnit")
                                         : !js(it, "unit").isEmpty()   ? js(it, "unit")
                                                                       : QStringLiteral("Unit"));
    // Only a null level gets the default of 10. A stored level of 0 is a real setting and is shown
    // as it is.
    auto level = std::make_shared<TextController>(
        jv(it, "reorderLevel").is_null() ? QStringLiteral("10") : jsonText(jv(it, "reorderLevel")));
    auto cost = std::make_shared<TextController>(js(it, "costPrice"));
    auto category = std::make_shared<TextController>(
        js(it, "categoryName").isEmpty() ? QStringLiteral("Lab Supply") : js(it, "categoryName"));
    DialogBuilder build = [name, sku, unit, level, cost,
                           category](std::function<void()> redraw) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        // The helper captures the local layout by reference, which holds because it is called only
        // while this builder runs. Callbacks that outlive the builder, such as the name field's,
        // must capture by value instead.
        auto add = [&](const char* label, TextController& c, TfOptions o, const char* objectName) {
            v->addWidget(lbl(QString::fromUtf8(label)));
            auto* f = tf(c, std::move(o));
            f->setObjectName(QString::fromLatin1(objectName));
            v->addWidget(f);
        };
        add("Item Name *", *name,
            {.hint = QStringLiteral("e.g. Microscope Slide"),
             .onChanged = [redraw](QString) { redraw(); }},
            "itemName");
        add("SKU (optional)", *sku, {.hint = QStringLiteral("e.g. LAB-001")}, "itemSku");
        add("Unit", *unit, {.hint = QStringLiteral("e.g. Box, Vial")}, "itemUnit");
        add("Reorder Level", *level, {.number = true}, "itemReorder");
        add("Cost Price (optional)", *cost, {.hint = QStringLiteral("0.00"), .number = true},
            "itemCost");
        add("Category (optional)", *category,
            {.hint = QStringLiteral("e.g. Reagents, Consumables")}, "itemCategory");
        return w;
    };
    // An empty id is what tells the send step to create with POST; otherwise it updates that item
    // with PATCH. The id is passed through pathSegment because it becomes part of the URL path.
    const QString id = item ? pathSegment(jsonText(jv(*item, "id"))) : QString();
    Action send = [this, name, sku, unit, level, cost, category, id]() -> QCoro::Task<> {
        // Zero is accepted here, unlike in the stock dialogs, and a negative level is refused
        // because whole reads no sign.
        const auto reorder = whole(level->text());
        if (!reorder)
            throw KitFailure(
                QStringLiteral("The reorder level must be a whole number of 0 or more."));
        Json body = {{"name", name->text().trimmed().toStdString()}};
        if (!sku->text().trimmed().isEmpty())
            body["sku"] = sku->text().trimmed().toStdString();
        body["baseUnit"] = unit->text().toStdString();
        body["reorderLevel"] = *reorder;
        if (!cost->text().isEmpty())
            body["costPrice"] = amountToSend(cost->text()).toStdString();
        body["itemType"] = "LAB_SUPPLY";
        body["categoryName"] = category->text().toStdString();
        body["siteId"] = siteId.toStdString();
        if (id.isEmpty())
            co_await call(QStringLiteral("POST"), QStringLiteral("/api/items"), body);
        else
            co_await call(QStringLiteral("PATCH"), QStringLiteral("/api/items/") + id, body);
    };
    // The test trims the name just as the request does, so a name made only of spaces cannot be
    // confirmed and then sent as empty text.
    DialogOptions options{.enabled = [name] { return !name->text().trimmed().isEmpty(); }};
    // A conditional inside co_await is destroyed twice by GCC 12: made first.
    const QString title = item ? QStringLiteral("Edit Lab Item") : QStringLiteral("Add Lab Item");
    const QString action = item ? QStringLiteral("Update Item") : QStringLiteral("Add Item");
    const bool ok =
        co_await dialog(title, std::move(build), action, std::move(send), std::move(options));
    if (!ok || !self)
        co_return;
    toast(item ? QStringLiteral("Item updated") : QStringLiteral("Item created"));
    co_await _load();
}

// The item is copied for the same reason as in _adjust: the list it came from may be replaced
// during the wait. The builder and the send step hold their own copies of the item and its id.
QCoro::Task<> LabInventoryScreen::_delete(Json item) {
    QPointer<LabInventoryScreen> self(this);
    const QString id = pathSegment(jsonText(jv(item, "id")));
    DialogBuilder build = [item](std::function<void()>) -> QWidget* {
        return pui::text(QStringLiteral("Delete \"") + js(item, "name") + QStringLiteral("\"?"));
    };
    Action send = [this, id]() -> QCoro::Task<> {
        co_await call(QStringLiteral("DELETE"), QStringLiteral("/api/items/") + id);
    };
    DialogOptions options{.destructive = true};
    const bool ok = co_await dialog(QStringLiteral("Delete item"), std::move(build),
                                    QStringLiteral("Delete"), std::move(send), std::move(options));
    if (!ok || !self)
        co_return;
    toast(QStringLiteral("Item deleted"));
    co_await _load();
}

// Redraws everything except the header and the search field from the current fields. It makes no
// requests, so any change to the tab, search text, lists or error must be followed by a call to
// it.
void LabInventoryScreen::rebuild() {
    pui::clear(_region);
    _region->addWidget(messageBar(error));
    // The counts are those of the loaded lists, not of the rows left by the search. With 12
    // batches and 2 matches the label still says 12.
    auto* tabs = webTabs({QStringLiteral("Stock (%1)").arg(batches.size()),
                          QStringLiteral("Items Catalog (%1)").arg(items.size()),
                          QStringLiteral("Reorder Alerts (%1)").arg(alerts.size())},
                         tab, [this](int i) {
                             tab = i;
                             rebuild();
                         });
    tabs->setObjectName(QStringLiteral("inventoryTabs"));
    _region->addWidget(tabs);

    // The action beside the search field follows the tab.
    while (_searchRow->count() > 1) {
        // Position 0 is the search field and must stay. Taking an item hands over the layout item
        // but not its widget, so each is released separately, and a stretch has no widget at all.
        // deleteLater keeps a button alive until control is back in the event loop, in case this
        // redraw was started from its own click.
        QLayoutItem* extra = _searchRow->takeAt(1);
        if (extra->widget())
            extra->widget()->deleteLater();
        delete extra;
    }
    if (tab == 0) {
        auto* b = btn(QStringLiteral("Receive Stock"), [this] { _receive(); },
                      {.primary = true, .icon = QStringLiteral("add")});
        b->setObjectName(QStringLiteral("receiveStock"));
        _searchRow->addWidget(b);
    } else if (tab == 1) {
        auto* b = btn(QStringLiteral("Add Item"), [this] { _editItem(std::nullopt); },
                      {.primary = true, .icon = QStringLiteral("add")});
        b->setObjectName(QStringLiteral("addItem"));
        _searchRow->addWidget(b);
    }
    // Added on every redraw because the loop above removes the old stretch with the button. On the
    // alerts tab, which has no button, it is the only thing beside the search field.
    _searchRow->addStretch();

    pui::clear(_tableBox);
    // Both sides are lowered, so the search ignores case, and an empty search lets every row
    // through. One match is enough: name or batch number for stock, name or SKU for items.
    const QString needle = search.text().toLower();
    QList<CellRow> rowsShown;
    if (tab == 0) {
        for (const Json& b : batches) {
            const QString name = _itemName(jsonText(jv(b, "itemId")));
            if (!needle.isEmpty() && !name.toLower().contains(needle) &&
                !js(b, "batchNo").toLower().contains(needle))
                continue;
            const QString state = expiryState(jv(b, "expiryDate"));
            const auto at = expiryOf(jv(b, "expiryDate"));
            // Only the expired state overrides the badge colours; the other states take whatever
            // webBadge picks for their text.
            auto* badge = state == QLatin1String("Expired")
                              ? webBadge(state, BadgeOptions{Theme::danger, Qt::white, false})
                              : webBadge(state);
            badge->setObjectName(QStringLiteral("expiryState%1").arg(rowsShown.size()));
            // The handler captures a copy of the batch, so the button still holds valid data after
            // the list is replaced. The number in the object names is the row's place among the
            // shown rows: if the search hides the first two batches, the third one gets adjust0.
            auto* adjust = btn(QStringLiteral("Adjust"), [this, b] { _adjust(b); });
            adjust->setObjectName(QStringLiteral("adjust%1").arg(rowsShown.size()));
            // Cells must follow the order of the headers passed to table below, and the width list
            // has one entry per column, so a new column means changing all three.
            rowsShown << CellRow{
                cell(name, {.bold = true}),
                cell(js(b, "batchNo").isEmpty() ? QStringLiteral("—") : js(b, "batchNo")),
                cell(js(b, "qtyOnHand")),
                cell(at ? jd(Json(at->toUTC().toString(Qt::ISODateWithMs).toStdString()))
                        : QStringLiteral("—")),
                badge,
                adjust};
        }
        _tableBox->addWidget(
            rowsShown.isEmpty()
                ? static_cast<QWidget*>(center(QStringLiteral("No stock records found.")))
                : table({"Item Name", "Batch #", "Qty on Hand", "Expiry Date", "Status", "Actions"},
                        rowsShown, {3, 2, 2, 2, 2, 2}));
    } else if (tab == 1) {
        for (const Json& i : items) {
            if (!needle.isEmpty() && !js(i, "name").toLower().contains(needle) &&
                !js(i, "sku").toLower().contains(needle))
                continue;
            // Taken before the row is added, so both buttons of a row share its number, counted
            // from 0 among the shown rows.
            const int n = rowsShown.size();
            auto* edit = btn(QStringLiteral("Edit"), [this, i] { _editItem(i); });
            edit->setObjectName(QStringLiteral("editItem%1").arg(n));
            auto* del =
                btn(QStringLiteral("Delete"), [this, i] { _delete(i); }, {.color = Theme::danger});
            del->setObjectName(QStringLiteral("deleteItem%1").arg(n));
            rowsShown << CellRow{
                cell(js(i, "sku").isEmpty() ? QStringLiteral("—") : js(i, "sku")),
                cell(js(i, "name"), {.bold = true}),
                cell(js(i, "baseUnit").isEmpty() ? QStringLiteral("—") : js(i, "baseUnit")),
                cell(jv(i, "reorderLevel").is_null() ? QStringLiteral("0") : js(i, "reorderLevel")),
                pui::row({edit, del})};
        }
        _tableBox->addWidget(rowsShown.isEmpty()
                                 ? static_cast<QWidget*>(center(QStringLiteral("No items found.")))
                                 : table({"SKU", "Name", "Unit", "Reorder Level", "Actions"},
                                         rowsShown, {2, 3, 2, 2, 3}));
    } else {
        for (const Json& a : alerts) {
            const QString name = js(a, "name").isEmpty() ? js(a, "itemName") : js(a, "name");
            // The test is for null, not for zero or empty text, so a reported 0 is kept: with
            // currentQty 0 and totalQty 12 the row shows 0. totalQty is used only when currentQty
            // is null, and "0" only when both are.
            const QString qty = !jv(a, "currentQty").is_null() ? js(a, "currentQty")
                                : !jv(a, "totalQty").is_null() ? js(a, "totalQty")
                                                               : QStringLiteral("0");
            rowsShown << CellRow{cell(name, {.bold = true}), cell(qty), cell(js(a, "reorderLevel")),
                                 webBadge(QStringLiteral("Low Stock"),
                                          BadgeOptions{Theme::danger, Qt::white, false})};
        }
        // The cast gives the two branches of the conditional a common pointer type, so the empty
        // message and the table can go through the same call.
        _tableBox->addWidget(
            rowsShown.isEmpty()
                ? static_cast<QWidget*>(center(QStringLiteral("No reorder alerts.")))
                : table({"Item Name", "Current Qty", "Reorder Level", "Status"}, rowsShown,
                        {3, 2, 2, 2}));
    }
}
