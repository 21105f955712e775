/*
 * Shows a site's stock: a searchable catalogue, the selected item with its batches, a table of the
 * batches and a band of alert counts. _load fetches these, adds up the batches per item into
 * _stock and calls rebuild, which lays out the pane and leaves the parts that change by themselves
 * to the _draw methods. Selection, opened items and search text live in fields and so outlast a
 * rebuild. The dialogs pair a builder with an action that calls the server and reload on success,
 * so stock figures are not adjusted locally.
 */
#include "screens/pharmacy/pharmacy_stock_tab.h"

#include "api/desktop_api.h"
#include "kit/amounts.h"
#include "kit/await.h"
#include "kit/icons.h"
#include "kit/list_view.h"
#include "kit/web_ui.h"
#include "kit/words.h"
#include "screens/patients/patient_ui.h"
#include "screens/pharmacy/pharmacy_readers.h"
#include "screens/pharmacy/pharmacy_rx_tabs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include <cmath>
#include <memory>

using namespace pharm;

namespace {
// The button is created without a parent and gets one when the caller adds it to a layout. It is
// also the context of its own connection, so the handler goes away with it.
QToolButton* iconBtn(const QString& icon, const QString& tip, const QString& name,
                     std::function<void()> f, const QColor& colour) {
    auto* b = new QToolButton;
    b->setIcon(kitIcon(icon, colour));
    b->setToolTip(tip);
    b->setObjectName(name);
    b->setAutoRaise(true);
    QObject::connect(b, &QToolButton::clicked, b, [f] { f(); });
    return b;
}
// A price that is null or empty becomes a dash, which keeps "not set" apart from a price of 0.
QString priceText(const Json& v) {
    return v.is_null() || jsonText(v).isEmpty() ? QStringLiteral("—") : jfmt(jn(v));
}
} // namespace

PharmacyStock::PharmacyStock(DesktopApi& api, QWidget* parent)
    : PharmacyPane(api, QStringLiteral("PharmacyStock"), parent) {
    // Draws the empty pane first, so there is something on screen while the requests run.
    rebuild();
    _load();
}

// Measured against the current time, so a batch can change state between two draws without a
// reload. _drawDetail reads 2 as expired and 1 as expiring.
int PharmacyStock::_expState(const Json& batch) {
    return expiryState(jv(batch, "expiryDate"), QDateTime::currentDateTime());
}

// Colour for a quantity on hand: 0 is red, 11 and up green, and the rest amber, so 10 is still
// amber.
QString PharmacyStock::sc(qint64 n) {
    if (n == 0)
        return QStringLiteral("#DC2626");
    if (n > 10)
        return QStringLiteral("#15803D");
    return QStringLiteral("#D97706");
}

// Looks up the sums made by _load. An item without batches has no entry and gives 0 for both
// figures. The count pointer may be null when the caller wants the quantity alone.
qint64 PharmacyStock::onHand(const QString& itemId, int* count) const {
    const auto it = _stock.constFind(itemId);
    if (count)
        *count = it == _stock.cend() ? 0 : it->second;
    return it == _stock.cend() ? 0 : it->first;
}

QCoro::Task<> PharmacyStock::_load() {
    QPointer<PharmacyStock> self(this);
    // Takes a number for this run, checked with _latest before results are stored. If Refresh is
    // pressed twice, a slow first answer cannot overwrite the newer one.
    const quint64 t = _next();
    // The three requests go out together; the lists show once the catalogue and the batches
    // are in, and the alerts band fills in when its answer comes.
    std::optional<QCoro::Task<Json>> alerts;
    // The alerts task is declared outside this block because it is awaited after the block has
    // ended.
    try {
        // Started but not awaited yet: the task runs at once, so the catalogue is already on its
        // way while the site is being looked up. The other two requests need the site and have to
        // wait for it.
        auto items = call(QStringLiteral("GET"), QStringLiteral("/api/items"));
        const QString s = co_await _site();
        if (!self)
            co_return;
        auto batches = call(QStringLiteral("GET"), "/api/inventory?site_id=" + queryValue(s));
        alerts.emplace(
            call(QStringLiteral("GET"), "/api/inventory/alerts?site_id=" + queryValue(s)));
        // Nothing is stored between the two waits, so it is enough to check here that the pane
        // still exists. Whether this run is the latest is tested after the second.
        const Json catalogReply = co_await std::move(items);
        if (!self)
            co_return;
        const Json listReply = co_await std::move(batches);
        if (!self || !_latest(t))
            co_return;
        // The fields are assigned once both replies are in, so catalogue, batches and sums belong
        // to the same run. If a request fails, the earlier data stays.
        _catalog = rows(catalogReply);
        _batches = rows(listReply);
        _stock.clear();
        for (const Json& b : _batches) {
            // Indexing creates a zero entry for an item met for the first time. Fractions are cut
            // off per batch before adding: batches of 2.7 and 5 give 2 + 5 = 7 on hand in 2
            // batches.
            auto& slot = _stock[jsonText(jv(b, "itemId"))];
            slot.first += static_cast<qint64>(std::trunc(jn(jv(b, "qtyOnHand"))));
            ++slot.second;
        }
        _error.reset();
    } catch (...) {
        // The failure of an outdated run is dropped as well, so it cannot put an error over newer
        // data.
        if (!self || !_latest(t))
            co_return;
        _error = failureMessage(std::current_exception());
    }
    rebuild();
    // Empty when an exception came before the alerts request was sent; there is nothing to wait
    // for then.
    if (!alerts)
        co_return;
    // If the alerts request fails, both counts stay 0 and the band disappears without an error
    // message, because the lists are usable without it.
    int low = 0, expiring = 0;
    try {
        const Json a = co_await std::move(*alerts);
        low = static_cast<int>(jl(jv(a, "lowStock")).size());
        expiring = static_cast<int>(jl(jv(a, "expiring")).size());
    } catch (...) {
    }
    if (!self || !_latest(t))
        co_return;
    _lowCount = low;
    _expiringCount = expiring;
    // Redraws the band alone. A full rebuild here would replace the search field while the user
    // may be typing in it.
    _drawAlerts();
}

// Matches without regard to case and ignores spaces around the search text. A blank search returns
// the whole catalogue in its order.
JsonList PharmacyStock::filtered() const {
    const QString needle = _search.text().trimmed().toLower();
    if (needle.isEmpty())
        return _catalog;
    JsonList out;
    for (const Json& i : _catalog)
        for (const char* key : {"name", "sku", "categoryName", "alternateName"})
            if (js(i, key).toLower().contains(needle)) {
                // Stops at the first matching key, otherwise an item that matches by both name and
                // SKU would be listed twice.
                out.append(i);
                break;
            }
    return out;
}

// Clears the region and creates its widgets again, storing the new ones in _alerts, _detail,
// _items and _batchView for the _draw methods to fill. The data comes from the fields, so no
// request is made.
void PharmacyStock::rebuild() {
    _clear();
    auto* refresh = btn(QStringLiteral("Refresh"), [this] { _load(); });
    refresh->setObjectName(QStringLiteral("stockRefresh"));
    auto* add = btn(QStringLiteral("Add Item"), [this] { _itemDlg(std::nullopt); });
    add->setObjectName(QStringLiteral("stockAddItem"));
    auto* receive = btn(QStringLiteral("Receive Stock"), [this] { _receive(); }, {.primary = true});
    receive->setObjectName(QStringLiteral("stockReceive"));
    auto* dispense = btn(QStringLiteral("Dispense"), [this] { _dispenseManual(); });
    dispense->setObjectName(QStringLiteral("stockDispense"));
    // Roles that only read the stock see no changing controls.
    const QString role = _role();
    // The buttons are made in any case and then hidden. Qt keeps an explicitly hidden widget
    // hidden when its parent is shown, so this can be done before they are placed.
    if (!keepsStock(role)) {
        add->hide();
        receive->hide();
    }
    // Dispensing follows a different role test from adding and receiving, so the two groups can
    // differ for the same user.
    if (!staffOrAdmin(role))
        dispense->hide();
    _region->addWidget(
        line({webTitle(QStringLiteral("Stock"), QStringLiteral("Inventory items and batches")),
              refresh, add, receive, dispense}));
    _region->addWidget(messageBar(_error));
    auto* alertsBox = new QWidget;
    _alerts = new QVBoxLayout(alertsBox);
    _alerts->setContentsMargins(0, 0, 0, 0);
    _region->addWidget(alertsBox);
    // The new band starts empty, so it is filled from the counts already known.
    _drawAlerts();
    _region->addWidget(
        pui::bold(QStringLiteral("Inventory Items (%1 items in catalog)").arg(_catalog.size()), 15,
                  600, QStringLiteral("stockHeading")));

    // Typing refills the list without a rebuild, so the field keeps its focus. The text itself is
    // kept in _search and returns after a reload.
    auto* search = tf(_search, {.hint = QStringLiteral("Search items by name, SKU, or category..."),
                                .onChanged = [this](QString) { _drawList(); }});
    search->setObjectName(QStringLiteral("stockSearch"));
    auto* empty = new QCheckBox(QStringLiteral("Show empty batches"));
    empty->setObjectName(QStringLiteral("stockShowEmpty"));
    empty->setChecked(_showEmpty);
    // Affects the batch lines in the detail card. The batch table further down lists the batches
    // whatever this box says.
    QObject::connect(empty, &QCheckBox::toggled, this, [this](bool on) {
        _showEmpty = on;
        _drawDetail();
    });
    _region->addWidget(line({search, empty}));
    auto* detailBox = new QWidget;
    _detail = new QVBoxLayout(detailBox);
    _detail->setContentsMargins(0, 0, 0, 0);
    _region->addWidget(detailBox);
    // Each row reads its figures only when it is painted.
    _items = new ListView(
        {{"Item", "Type", "Price", "On Hand", "Location", "Batches"}, {3, 2, 2, 2, 2, 2}},
        [this](const Json& it) {
            // The figures are looked up at paint time from _stock and _expanded. A change in those
            // fields therefore needs a repaint, not new records.
            const QString id = jsonText(jv(it, "id"));
            int count = 0;
            const qint64 have = onHand(id, &count);
            // The SKU with the other name in brackets, for instance "P-01 (Panadol)".
            QString sub = js(it, "sku");
            if (!js(it, "alternateName").isEmpty())
                sub += QStringLiteral(" (") + js(it, "alternateName") + QLatin1Char(')');
            const QString type =
                codeWords(js(it, "itemType")) +
                (js(it, "categoryName").isEmpty() ? QString()
                                                  : QStringLiteral(" · ") + js(it, "categoryName"));
            QString link;
            // The link text appears for items that have batches: with 3 it reads "Show 3 batches",
            // or "Hide batches" once the item is open.
            if (count >= 1)
                link =
                    _expanded.contains(id)
                        ? QStringLiteral("Hide batches")
                        : QStringLiteral("Show %1 batch%2").arg(count).arg(count == 1 ? "" : "es");
            return QList<TableCell>{
                {.text = js(it, "name") + (sub.isEmpty() ? QString() : QStringLiteral("  ") + sub),
                 .bold = true},
                {.text = type},
                {.text = priceText(jv(it, "sellingPrice")) + QStringLiteral(" / ") +
                         priceText(jv(it, "costPrice"))},
                {.text = QString::number(have), .bold = true, .color = QColor(sc(have))},
                {.text = js(it, "locationDetails").isEmpty() ? QStringLiteral("—")
                                                             : js(it, "locationDetails")},
                {.text = link, .color = QColor(0x02, 0x84, 0xC7)}};
        },
        QStringLiteral("No items found"));
    _items->setObjectName(QStringLiteral("stockItems"));
    _items->setFixedHeight(360);
    // The first tap on a row selects it, and a further tap on the same row opens or closes its
    // batches. Opened items stay in _expanded when the selection moves on, so coming back to one
    // finds it still open.
    _items->onTap = [this](int, const Json& it) {
        const QString id = jsonText(jv(it, "id"));
        if (_selected == id) {
            if (_expanded.contains(id))
                _expanded.remove(id);
            else
                _expanded.insert(id);
        }
        _selected = id;
        // The link text of the row may have changed; repainting the viewport is enough and keeps
        // the scroll position.
        _items->viewport()->update();
        _drawDetail();
    };
    _region->addWidget(_items);
    _region->addWidget(
        pui::bold(QStringLiteral("Current Stock (%1 batches in inventory)").arg(_batches.size()),
                  15, 600, QStringLiteral("batchHeading")));
    // Batches carry an item id and no name, so names are collected once here instead of searching
    // the catalogue for each painted row. If an id occurs twice, its first name is kept.
    QHash<QString, QString> names;
    for (const Json& it : _catalog) {
        const QString id = jsonText(jv(it, "id"));
        if (!names.contains(id))
            names.insert(id, js(it, "name"));
    }
    _batchView = new ListView(
        {{"Item", "Batch", "Qty", "Expiry"}, {4, 3, 2, 3}},
        [names](const Json& b) {
            // Works on a copy of the name map, so it stays valid after rebuild returns. A batch
            // whose item is not in the catalogue shows the id itself.
            const QString itemId = jsonText(jv(b, "itemId"));
            // 10 or fewer is red here, the same limit above which sc() turns green. This looks at
            // a single batch, not at the item's sum.
            const bool few = jn(jv(b, "qtyOnHand")) <= 10;
            return QList<TableCell>{{.text = names.value(itemId, itemId)},
                                    {.text = js(b, "batchNo")},
                                    {.text = js(b, "qtyOnHand"),
                                     .badge = BadgeOptions{.fg = few ? QColor(0xDC, 0x26, 0x26)
                                                                     : QColor(0x0F, 0x17, 0x2A)}},
                                    {.text = dayDate(jv(b, "expiryDate"))}};
        },
        QStringLiteral("No inventory batches"));
    _batchView->setObjectName(QStringLiteral("batchTable"));
    _batchView->setFixedHeight(320);
    _batchView->setRecords(_batches);
    _region->addWidget(_batchView);
    // Comes last because it fills both the item list and the detail card, which must exist by
    // then.
    _drawList();
}

// The low-stock and expiring counts, drawn alone when their answer comes after the lists.
void PharmacyStock::_drawAlerts() {
    // Nothing to draw into until rebuild has made the band.
    if (!_alerts)
        return;
    pui::clear(_alerts);
    // With both counts at 0 the band is left out. Otherwise a pill is made for a count above 0, so
    // 3 low and 0 expiring gives the low-stock pill alone.
    if (_lowCount <= 0 && _expiringCount <= 0)
        return;
    auto* band =
        line({pui::text(QStringLiteral("Stock Alerts:")),
              _lowCount > 0
                  ? pill(QStringLiteral("%1 low stock").arg(_lowCount), QStringLiteral("#DC2626"),
                         QStringLiteral("#FFFFFF"), QStringLiteral("lowBadge"))
                  : nullptr,
              _expiringCount > 0 ? pill(QStringLiteral("%1 expiring soon").arg(_expiringCount),
                                        QStringLiteral("#FFFFFF"), QStringLiteral("#92400E"),
                                        QStringLiteral("expiringBadge"))
                                 : nullptr});
    _alerts->addWidget(pui::box(band, QColor(0xFF, 0xFB, 0xEB), QColor(0xFD, 0xE6, 0x8A), 8,
                                QStringLiteral("stockAlerts")));
}

// Applies the search text and redraws the card. The selection is not tied to the search: the card
// stays even when its item is filtered out of the list.
void PharmacyStock::_drawList() {
    if (_items)
        _items->setRecords(filtered());
    _drawDetail();
}

// The chosen item: its card with the actions and, while open, its batch lines.
void PharmacyStock::_drawDetail() {
    if (!_detail)
        return;
    pui::clear(_detail);
    if (!_selected)
        return;
    // Looked up again by id on each draw, so the card shows the values of the latest load and not
    // those from the time of the tap.
    std::optional<Json> chosen;
    for (const Json& it : _catalog)
        if (jsonText(jv(it, "id")) == *_selected)
            chosen = it;
    // The item may be gone after a reload, for instance once it was deleted. The area then stays
    // empty although _selected still holds the id.
    if (!chosen)
        return;
    // Copied so that the edit button's handler does not depend on _catalog, which a later load
    // replaces.
    const Json it = *chosen;
    const QString id = *_selected;
    int count = 0;
    const qint64 have = onHand(id, &count);
    auto* body = new QWidget;
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    QString sub = js(it, "sku");
    if (!js(it, "alternateName").isEmpty())
        sub += QStringLiteral(" (") + js(it, "alternateName") + QLatin1Char(')');
    h->addWidget(pui::column({pui::bold(js(it, "name"), 14, 600, QStringLiteral("stockItemName")),
                              pui::grey(sub, 12)}),
                 3);
    h->addWidget(pui::column({pill(codeWords(js(it, "itemType")), QStringLiteral("#F1F5F9"),
                                   QStringLiteral("#334155")),
                              pui::grey(js(it, "categoryName"), 12)}),
                 2);
    h->addWidget(pui::column({pui::text(priceText(jv(it, "sellingPrice"))),
                              pui::grey(priceText(jv(it, "costPrice")), 12)}),
                 2);
    QWidget* link = nullptr;
    // Without batches there is nothing to open, so no button is made.
    if (count >= 1) {
        const bool open = _expanded.contains(id);
        auto* l = new QPushButton(
            open ? QStringLiteral("Hide batches")
                 : QStringLiteral("Show %1 batch%2").arg(count).arg(count == 1 ? "" : "es"));
        l->setFlat(true);
        l->setStyleSheet(QStringLiteral("color:#0284C7;text-align:left;border:none;"));
        l->setObjectName(QStringLiteral("stockBatches"));
        // Switches the same set as a second tap on the row does, so the list and the card agree on
        // whether the item is open.
        QObject::connect(l, &QPushButton::clicked, this, [this, id] {
            if (_expanded.contains(id))
                _expanded.remove(id);
            else
                _expanded.insert(id);
            // Queued, because _drawDetail clears the card that holds the clicked button, and its
            // click has to finish first.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (_items)
                        _items->viewport()->update();
                    _drawDetail();
                },
                Qt::QueuedConnection);
        });
        link = l;
    }
    h->addWidget(pui::column({coloured(QString::number(have), sc(have), 14, 700,
                                       QStringLiteral("stockOnHand")),
                              link}),
                 2);
    h->addWidget(pui::text(js(it, "locationDetails").isEmpty() ? QStringLiteral("—")
                                                               : js(it, "locationDetails")),
                 2);
    // The same role test as for adding and receiving, so a role that only reads the stock sees the
    // card without these two.
    if (keepsStock(_role())) {
        h->addWidget(iconBtn(
            QStringLiteral("edit"), QStringLiteral("Edit"), QStringLiteral("stockEdit"),
            [this, it] { _itemDlg(it); }, QColor(0x33, 0x41, 0x55)));
        h->addWidget(iconBtn(
            QStringLiteral("delete"), QStringLiteral("Delete"), QStringLiteral("stockDelete"),
            [this, id] { _delItem(id); }, QColor(0xDC, 0x26, 0x26)));
    }
    v->addWidget(row);
    if (_expanded.contains(id))
        for (const Json& b : _batches) {
            // Passes over the batches of other items and, until the box is ticked, those with
            // nothing left: quantities of 0 and 5 give one line, then two.
            if (jsonText(jv(b, "itemId")) != id || (!_showEmpty && jn(jv(b, "qtyOnHand")) <= 0))
                continue;
            // State 2 gets the red pill, 1 the grey one, and other values none.
            const int state = _expState(b);
            v->addWidget(line(
                {pui::text(QStringLiteral("BATCH ") + (js(b, "batchNo").isEmpty()
                                                           ? QStringLiteral("—")
                                                           : js(b, "batchNo")),
                           {}, QStringLiteral("batchLine")),
                 state == 2   ? pill(QStringLiteral("Expired"), QStringLiteral("#DC2626"),
                                     QStringLiteral("#FFFFFF"), QStringLiteral("expiredBadge"))
                 : state == 1 ? pill(QStringLiteral("Expiring"), QStringLiteral("#F1F5F9"),
                                     QStringLiteral("#334155"), QStringLiteral("expiringBatch"))
                              : nullptr,
                 pui::text(js(b, "qtyOnHand")), pui::grey(jd(jv(b, "expiryDate")), 12)}));
        }
    _detail->addWidget(card(body, QStringLiteral("#93C5FD"), 1, QStringLiteral("#FFFFFF"),
                            QStringLiteral("stockSelected")));
}

// One dialog for both cases: without an item it creates one, with an item it edits that one,
// starting from its values.
QCoro::Task<> PharmacyStock::_itemDlg(std::optional<Json> item) {
    QPointer<PharmacyStock> self(this);
    struct Form {
        TextController name, sku, alt, category, selling, cost, location, keeping;
        // Starting values for a new item; an edited item replaces both with its own.
        QString type = QStringLiteral("DRUG");
        QString unit = QStringLiteral("Unit");
    };
    // Shared by the builder, the save action and the enabled check, so the entries last as long as
    // one of these still needs them.
    auto f = std::make_shared<Form>();
    if (item) {
        f->name.setText(js(*item, "name"));
        f->sku.setText(js(*item, "sku"));
        f->alt.setText(js(*item, "alternateName"));
        f->category.setText(js(*item, "categoryName"));
        f->selling.setText(js(*item, "sellingPrice"));
        f->cost.setText(js(*item, "costPrice"));
        f->location.setText(js(*item, "locationDetails"));
        f->keeping.setText(js(*item, "keepingUnit"));
        f->type = js(*item, "itemType");
        // The dialog has no field for the unit. It is carried along so that saving sends back the
        // one the item already had.
        f->unit = js(*item, "unit");
    }
    // The distinct, non-empty categories of the loaded catalogue, sorted for the chips. They are
    // suggestions: a new name can be typed as well.
    QStringList cats;
    for (const Json& c : _catalog)
        if (!js(c, "categoryName").isEmpty() && !cats.contains(js(c, "categoryName")))
            cats << js(c, "categoryName");
    std::sort(cats.begin(), cats.end());
    DialogBuilder build = [f, cats](std::function<void()> redraw) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(pui::grey(QStringLiteral("Define a new item in the inventory catalog"), 13));
        // Captures by reference, which works because it is called only while the builder is
        // running. Handlers that outlive the builder capture the form by value instead.
        auto field = [&](const QString& label, TextController& c, const QString& name,
                         TfOptions o = {}) {
            v->addWidget(lbl(label));
            auto* input = tf(c, o);
            input->setObjectName(name);
            v->addWidget(input);
        };
        // Given to the name and the SKU alone, as these are the two fields the enabled check
        // reads.
        auto again = [redraw](QString) { redraw(); };
        field(QStringLiteral("Item Name *"), f->name, QStringLiteral("itemName"),
              {.onChanged = again});
        field(QStringLiteral("SKU / Code *"), f->sku, QStringLiteral("itemSku"),
              {.onChanged = again});
        field(QStringLiteral("Alternate Name (optional)"), f->alt, QStringLiteral("itemAlt"),
              {.hint = QStringLiteral("N/A (optional)")});
        v->addWidget(lbl(QStringLiteral("Item Type")));
        auto* type = dd(f->type,
                        {{"DRUG", "Drug"},
                         {"CONSUMABLE", "Consumable"},
                         {"EQUIPMENT", "Equipment"},
                         {"OTHER", "Other"}},
                        [f](QString t) { f->type = t; });
        type->setObjectName(QStringLiteral("itemType"));
        v->addWidget(type);
        field(QStringLiteral("Category (pick one below or type a new name)"), f->category,
              QStringLiteral("itemCategory"));
        if (!cats.isEmpty()) {
            auto* chips = new QWidget;
            auto* ch = new QHBoxLayout(chips);
            ch->setContentsMargins(0, 0, 0, 0);
            for (const QString& c : cats) {
                // Writes into the same controller as the category field, so a chip replaces what
                // was typed there.
                auto* chip = btn(c, [f, c] { f->category.setText(c); });
                chip->setObjectName(QStringLiteral("categoryChip"));
                ch->addWidget(chip);
            }
            ch->addStretch();
            v->addWidget(chips);
        }
        field(QStringLiteral("Selling Price (UGX)"), f->selling, QStringLiteral("itemSelling"),
              {.number = true});
        field(QStringLiteral("Cost Price (UGX)"), f->cost, QStringLiteral("itemCost"),
              {.number = true});
        field(QStringLiteral("Location Details"), f->location, QStringLiteral("itemLocation"),
              {.hint = QStringLiteral("Shelf A1...")});
        field(QStringLiteral("Keeping Unit (Pack Size)"), f->keeping, QStringLiteral("itemKeeping"),
              {.hint = QStringLiteral("e.g. 100"), .number = true});
        return w;
    };
    // An empty id means a new item. The request, the title, the button label and the final message
    // are all chosen by it.
    const QString id = item ? jsonText(jv(*item, "id")) : QString();
    Action save = [this, f, id]() -> QCoro::Task<> {
        // Trims what was typed, so stray spaces are not stored. Prices go through amountToSend
        // instead, and are sent as text like the other values.
        auto t = [](const TextController& c) { return c.text().trimmed().toStdString(); };
        const Json body = {{"name", t(f->name)},
                           {"sku", t(f->sku)},
                           {"alternateName", t(f->alt)},
                           {"unit", f->unit.toStdString()},
                           {"itemType", f->type.toStdString()},
                           {"categoryName", t(f->category)},
                           {"sellingPrice", amountToSend(f->selling.text()).toStdString()},
                           {"costPrice", amountToSend(f->cost.text()).toStdString()},
                           {"locationDetails", t(f->location)},
                           {"keepingUnit", t(f->keeping)}};
        // Creating posts to the collection and editing patches the item's own path, with the same
        // full body in both cases.
        if (id.isEmpty())
            co_await call(QStringLiteral("POST"), QStringLiteral("/api/items"), body);
        else
            co_await call(QStringLiteral("PATCH"), "/api/items/" + pathSegment(id), body);
    };
    // Spaces alone do not count as a name or an SKU.
    DialogOptions options{.enabled = [f] {
        return !f->name.text().trimmed().isEmpty() && !f->sku.text().trimmed().isEmpty();
    }};
    const QString title =
        id.isEmpty() ? QStringLiteral("Add Inventory Item") : QStringLiteral("Edit Inventory Item");
    const QString okLabel =
        id.isEmpty() ? QStringLiteral("Create Item") : QStringLiteral("Update Item");
    const bool done =
        co_await dialog(title, std::move(build), okLabel, std::move(save), std::move(options));
    // The list is loaded again instead of being changed in place, and only if the pane outlived
    // the dialog.
    if (done && self) {
        toast(id.isEmpty() ? QStringLiteral("Item created successfully")
                           : QStringLiteral("Item updated successfully"));
        _load();
    }
}

// The request is made from the dialog's action, so nothing is sent until the question is
// confirmed. After the reload the item is no longer found and its card goes too.
QCoro::Task<> PharmacyStock::_delItem(QString id) {
    QPointer<PharmacyStock> self(this);
    DialogBuilder build = [](std::function<void()>) -> QWidget* {
        return pui::grey(QStringLiteral("Delete this inventory item? This cannot be undone."), 13);
    };
    Action act = [this, id]() -> QCoro::Task<> {
        co_await call(QStringLiteral("DELETE"), "/api/items/" + pathSegment(id));
    };
    DialogOptions options{.destructive = true};
    const bool done = co_await dialog(QStringLiteral("Delete item"), std::move(build),
                                      QStringLiteral("Delete"), std::move(act), std::move(options));
    if (done && self) {
        toast(QStringLiteral("Item deleted"));
        _load();
    }
}

// Adds a batch to an existing item. The choices come from the catalogue as loaded when the dialog
// opens; a later refresh does not change them.
QCoro::Task<> PharmacyStock::_receive() {
    QPointer<PharmacyStock> self(this);
    struct Form {
        QString item, expiry;
        TextController batch, qty;
    };
    auto f = std::make_shared<Form>();
    // The first entry is a prompt and not an item. The SKU is added to the names below to tell
    // apart items that share one.
    Options items = {{"", "Select item"}};
    for (const Json& c : _catalog)
        items.append({jsonText(jv(c, "id")),
                      js(c, "name") + QStringLiteral(" (") + js(c, "sku") + QLatin1Char(')')});
    // The date handler needs the pane as the owner of the picker, and tests this pointer first
    // because the pane may be gone by the time of the click.
    QPointer<PharmacyStock> me(this);
    DialogBuilder build = [f, items, me](std::function<void()> redraw) -> QWidget* {
        // Puts the redraw off to the event loop, so that the dropdown or button that asked for it
        // has finished its own handler first.
        auto later = [redraw] { QMetaObject::invokeMethod(qApp, redraw, Qt::QueuedConnection); };
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(pui::grey(QStringLiteral("Add a new batch of inventory"), 13));
        v->addWidget(lbl(QStringLiteral("Item")));
        auto* pick = dd(f->item, items, [f, later](QString id) {
            f->item = id;
            later();
        });
        pick->setObjectName(QStringLiteral("receiveItem"));
        v->addWidget(pick);
        v->addWidget(lbl(QStringLiteral("Batch Number")));
        auto* batch = tf(f->batch);
        batch->setObjectName(QStringLiteral("receiveBatchNo"));
        v->addWidget(batch);
        v->addWidget(lbl(QStringLiteral("Expiry Date")));
        // The button's label is the chosen date, so the choice must be followed by a redraw to
        // become visible.
        auto* date =
            btn(f->expiry.isEmpty() ? QStringLiteral("Pick date") : f->expiry, [f, me, later] {
                if (me)
                    pickDateThen(*me, f->expiry, [f, later](QString day) {
                        f->expiry = std::move(day);
                        later();
                    });
            });
        date->setObjectName(QStringLiteral("receiveExpiry"));
        v->addWidget(date);
        v->addWidget(lbl(QStringLiteral("Quantity")));
        auto* qty = tf(f->qty, {.number = true, .onChanged = [redraw](QString) { redraw(); }});
        qty->setObjectName(QStringLiteral("receiveQty"));
        v->addWidget(qty);
        return w;
    };
    Action act = [this, f]() -> QCoro::Task<> {
        // The batch goes to the pane's current site, with the site sent as empty text if none is
        // set. The quantity is dereferenced on the strength of the enabled check.
        const Json body = {{"siteId", _siteId.value_or(QString()).toStdString()},
                           {"itemId", f->item.toStdString()},
                           {"batchNo", f->batch.text().trimmed().toStdString()},
                           {"expiryDate", f->expiry.toStdString()},
                           {"qtyOnHand", *wholeText(f->qty.text())}};
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/inventory"), body);
    };
    // The item and a whole quantity above 0 are required: "12" passes, "0" does not. Batch number
    // and expiry date are not tested, so they can go out empty.
    DialogOptions options{.enabled = [f] {
        const auto q = wholeText(f->qty.text());
        return !f->item.isEmpty() && q && *q > 0;
    }};
    const bool done =
        co_await dialog(QStringLiteral("Receive Stock"), std::move(build),
                        QStringLiteral("Receive"), std::move(act), std::move(options));
    if (done && self) {
        toast(QStringLiteral("Stock received"));
        _load();
    }
}

// Records a dispensation for a visit by its id, with as many item lines as needed, without going
// through the dispense queue.
QCoro::Task<> PharmacyStock::_dispenseManual() {
    QPointer<PharmacyStock> self(this);
    struct Line {
        QString item;
        // Held by pointer because lines are copied into the list: the copy keeps the same
        // controller, so the text field and the form go on sharing one text.
        std::shared_ptr<TextController> qty = std::make_shared<TextController>();
    };
    struct Form {
        TextController visit;
        QList<Line> lines;
    };
    auto f = std::make_shared<Form>();
    // Makes a line with a controller of its own. Copying an existing line instead would tie the
    // two quantities together.
    auto fresh = [] {
        Line l;
        l.qty->setText(QStringLiteral("1"));
        return l;
    };
    // The dialog opens with one line ready to fill.
    f->lines.append(fresh());
    Options items = {{"", "Item"}};
    for (const Json& c : _catalog)
        items.append({jsonText(jv(c, "id")), js(c, "name")});
    DialogBuilder build = [f, items, fresh](std::function<void()> redraw) -> QWidget* {
        auto later = [redraw] { QMetaObject::invokeMethod(qApp, redraw, Qt::QueuedConnection); };
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(pui::grey(QStringLiteral("Record dispensation for a visit"), 13));
        v->addWidget(lbl(QStringLiteral("Visit ID")));
        auto* visit = tf(f->visit, {.hint = QStringLiteral("Visit ID"),
                                    .onChanged = [redraw](QString) { redraw(); }});
        visit->setObjectName(QStringLiteral("manualVisit"));
        v->addWidget(visit);
        for (int i = 0; i < f->lines.size(); ++i) {
            // Keeps the index and not a reference to the line, since adding a line can move the
            // list's contents in memory. The index is tested against the size before it is used.
            auto* pick = dd(f->lines[i].item, items, [f, i, later](QString id) {
                if (i < f->lines.size())
                    f->lines[i].item = id;
                later();
            });
            pick->setObjectName(QStringLiteral("manualItem%1").arg(i));
            auto* q =
                tf(*f->lines[i].qty,
                   {.number = true, .onChanged = [redraw](QString) { redraw(); }, .width = 80});
            q->setObjectName(QStringLiteral("manualQty%1").arg(i));
            v->addWidget(line({pick, q}));
        }
        // The new line has a quantity of 1 but no item, so the dialog cannot be confirmed until
        // one is picked for it.
        auto* add = btn(QStringLiteral("+ Add Item"), [f, fresh, later] {
            f->lines.append(fresh());
            later();
        });
        add->setObjectName(QStringLiteral("manualAddLine"));
        v->addWidget(add);
        return w;
    };
    Action act = [this, f]() -> QCoro::Task<> {
        Json lines = Json::array();
        // One object per line, in the order shown: two lines give two objects with itemId and qty.
        // The quantities were accepted by the enabled check below before this runs.
        for (const Line& l : f->lines)
            lines.push_back({{"itemId", l.item.toStdString()}, {"qty", *wholeText(l.qty->text())}});
        const Json body = {{"itemsJson", lines}};
        // The visit id is part of the path, so it is trimmed here just as in the check for an
        // empty one.
        co_await call(QStringLiteral("POST"),
                      "/api/visits/" + pathSegment(f->visit.text().trimmed()) + "/dispensations",
                      body);
    };
    // Every line needs an item and a whole quantity of at least 1.
    DialogOptions options{.enabled = [f] {
        // Without a visit there is no path to post to, so this is tested before the lines.
        if (f->visit.text().trimmed().isEmpty())
            return false;
        for (const Line& l : f->lines) {
            const auto q = wholeText(l.qty->text());
            if (l.item.isEmpty() || !q || *q < 1)
                return false;
        }
        return true;
    }};
    const bool done =
        co_await dialog(QStringLiteral("Dispense Medication"), std::move(build),
                        QStringLiteral("Dispense"), std::move(act), std::move(options));
    // The reload brings the quantities as they stand after the dispensation.
    if (done && self) {
        toast(QStringLiteral("Items dispensed successfully"));
        _load();
    }
}
