/*
 * Shows the stock of one site as a list of items, each with its quantity on hand, a low-stock mark
 * and an expiry note, and lets permitted roles add items and receive batches. _load() fetches
 * items and batches into _catalog and _batches, and rebuild() draws the whole page from those two
 * and _error without asking the server. The two dialogs check what was typed, send it, and run
 * _load() again on success, so new figures come from the server and not from local edits. Failures
 * put a text in _error and redraw over the lists already held.
 */
#include "screens/pharmacy/stock_screen.h"

#include "api/desktop_api.h"
#include "kit/amounts.h"
#include "kit/icons.h"
#include "kit/web_ui.h"
#include "screens/patients/patient_ui.h"
#include "screens/pharmacy/pharmacy_readers.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include <cmath>

using namespace pharm;

namespace {
// Drops the fraction toward zero, so 7.9 gives 7 and -2.5 gives -2. Anything that is not a JSON
// number, including a missing value or a number sent as text, counts as 0.
qint64 wholePart(const Json& v) {
    return v.is_number() ? static_cast<qint64>(std::trunc(v.get<double>())) : 0;
}
} // namespace

StockScreen::StockScreen(DesktopApi& api, QWidget* parent)
    : PharmacyPane(api, QStringLiteral("StockScreen"), parent) {
    // A page of its own: the page margin around it, as on every page.
    _region->parentWidget()->layout()->setContentsMargins(kPageMargin, kPageMargin, kPageMargin,
                                                          kPageMargin);
    // Draws the empty page first, so header and buttons are there while the load is still waiting
    // for replies.
    rebuild();
    _load();
}

QCoro::Task<> StockScreen::_load() {
    QPointer<StockScreen> self(this);
    // Taken before the first await. Both the error path and the final assignment ask _latest(t),
    // so an overtaken load changes nothing on the page.
    const quint64 t = _next();
    // Replies are gathered in locals and reach the members only once both requests have succeeded;
    // a failure halfway leaves the old pair of lists intact.
    JsonList catalog, batches;
    // The page may close while a reply is out: nothing of it is reached after that.
    Action act = [this, self, &catalog, &batches]() -> QCoro::Task<> {
        const Json listReply = co_await api.listSites();
        if (!self)
            co_return;
        const JsonList list = rows(listReply);
        // The first site in the reply decides what is shown. With no sites this stays empty: items
        // are then asked for without a site_id, and the inventory call gets the empty optional.
        std::optional<QString> site;
        if (!list.isEmpty())
            site = jsonText(jv(list.front(), "id"));
        auto items = call(QStringLiteral("GET"), site ? "/api/items?site_id=" + queryValue(*site)
                                                      : QStringLiteral("/api/items"));
        const Json catalogReply = co_await std::move(items);
        catalog = rows(catalogReply);
        if (!self)
            co_return;
        const Json batchesReply = co_await api.listInventory(site);
        batches = rows(batchesReply);
    };
    auto onError = [this, t](QString message) {
        if (_latest(t)) {
            _error = message;
            rebuild();
        }
    };
    const bool ok = co_await attempt(this, std::move(act), onError);
    // The order of the tests matters: _latest() belongs to the page, so self must be checked
    // before it is called.
    if (!ok || !self || !_latest(t))
        co_return;
    _catalog = catalog;
    _batches = batches;
    _error.reset();
    rebuild();
}

// Adds up all batches of the item, cutting each quantity to a whole number before adding: 2.6 and
// 2.6 make 4, not 5. An item without batches has 0.
qint64 StockScreen::_onHand(const QString& itemId) const {
    qint64 total = 0;
    for (const Json& b : _batches)
        if (jsonText(jv(b, "itemId")) == itemId)
            total += wholePart(jv(b, "qtyOnHand"));
    return total;
}

// Finds the earliest expiry among the item's batches that still have stock and turns it into a
// note. Used-up batches and those without a readable date are skipped, and nothing is returned
// when none remain or the earliest is 91 days or more away.
std::optional<QString> StockScreen::_expiry(const QString& itemId, const QDateTime& now) const {
    std::optional<QDateTime> earliest;
    for (const Json& b : _batches) {
        if (jsonText(jv(b, "itemId")) != itemId || wholePart(jv(b, "qtyOnHand")) <= 0)
            continue;
        const QString t = js(b, "expiryDate");
        QDateTime at = QDateTime::fromString(t, Qt::ISODateWithMs);
        if (!at.isValid()) {
            // Text that does not parse as a full date and time gets a second try with its first
            // ten characters, taken as local midnight at the start of that day.
            const QDate d = QDate::fromString(t.left(10), Qt::ISODate);
            if (!d.isValid())
                continue;
            at = QDateTime(d, QTime(0, 0));
        }
        if (!earliest || at < *earliest)
            earliest = at;
    }
    if (!earliest)
        return std::nullopt;
    // Whole days only. With an expiry at midnight, 15:00 on the same day is -54000 s, which gives
    // 0 and "expires in 0 days"; 15:00 a day later is -140400 s, which gives -1 and "EXPIRED
    // batch". At the far end, 90 days and 23 hours still gives 90 and is shown.
    const qint64 days = now.secsTo(*earliest) / 86400; // truncated toward zero
    if (now.secsTo(*earliest) < 0 && days == 0)
        return QStringLiteral("expires in 0 days");
    if (days < 0)
        return QStringLiteral("EXPIRED batch");
    if (days <= 90)
        return QStringLiteral("expires in %1 days").arg(days);
    return std::nullopt;
}

void StockScreen::rebuild() {
    _clear();
    auto* refresh = new QToolButton;
    refresh->setIcon(kitIcon(QStringLiteral("refresh")));
    refresh->setObjectName(QStringLiteral("stockPageRefresh"));
    refresh->setAutoRaise(true);
    QObject::connect(refresh, &QToolButton::clicked, this, [this] { _load(); });
    // Roles that only read the stock see no changing controls.
    const bool keeps = pharm::keepsStock(_role());
    auto* add = btn(QStringLiteral("New item"), [this] { _addItem(); }, {.primary = true});
    add->setObjectName(QStringLiteral("stockNewItem"));
    add->setVisible(keeps);
    _region->addWidget(pageHeader(QStringLiteral("Stock"), std::nullopt, {refresh, add}));
    _region->addWidget(messageBar(_error));
    // Read once, so every row is judged against the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    int i = 0;
    for (const Json& it : _catalog) {
        const QString id = jsonText(jv(it, "id"));
        const qint64 have = _onHand(id);
        const qint64 level = wholePart(jv(it, "reorderLevel"));
        // Being exactly at the level already counts as low. A missing level reads as 0, so such an
        // item turns low when nothing is left.
        const bool low = have <= level;
        QString sub = QStringLiteral("On hand: %1 %2").arg(have).arg(js(it, "unit"));
        if (low)
            sub += QStringLiteral("  -  LOW (reorder at %1)").arg(level);
        if (auto e = _expiry(id, now))
            sub += QStringLiteral("  -  ") + *e;
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("stockEntry%1").arg(i));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(4, 4, 4, 4);
        auto* icon = new QLabel;
        icon->setPixmap(kitPixmap(low ? QStringLiteral("warning") : QStringLiteral("inventory"), 20,
                                  low ? QColor(0xFF, 0x57, 0x22) : QColor(0x47, 0x55, 0x69)));
        icon->setObjectName(low ? QStringLiteral("lowIcon") : QStringLiteral("stockIcon"));
        h->addWidget(icon);
        h->addWidget(pui::column({pui::bold(js(it, "name") + QStringLiteral("  (") + js(it, "sku") +
                                                QLatin1Char(')'),
                                            14, 600, QStringLiteral("stockTitle")),
                                  pui::grey(sub, 12, QStringLiteral("stockSubtitle"))}),
                     1);
        // The item is captured by value, since a later load replaces _catalog while the button may
        // still be waiting for a click.
        auto* receive = btn(QStringLiteral("Receive stock"), [this, it] { _receive(it); });
        receive->setObjectName(QStringLiteral("stockReceive%1").arg(i));
        receive->setVisible(keeps);
        h->addWidget(receive);
        _region->addWidget(row);
        ++i;
    }
}

QCoro::Task<> StockScreen::_addItem() {
    QPointer<StockScreen> self(this);
    auto asking = formDialog(this, QStringLiteral("New medicine or supply"),
                             {QStringLiteral("Name"), QStringLiteral("Code (unique)"),
                              QStringLiteral("Unit (e.g. tablet)"), QStringLiteral("Selling price"),
                              QStringLiteral("Reorder level")});
    const auto values = co_await std::move(asking);
    if (!values || !self)
        co_return;
    // The form's values are keyed by label, so these strings must match the ones passed to
    // formDialog letter for letter.
    const QString name = values->value(QStringLiteral("Name"));
    const QString sku = values->value(QStringLiteral("Code (unique)"));
    const QString unit = values->value(QStringLiteral("Unit (e.g. tablet)"));
    const QString price = values->value(QStringLiteral("Selling price"));
    const QString level = values->value(QStringLiteral("Reorder level"));
    if (name.isEmpty() || sku.isEmpty() || unit.isEmpty()) {
        _error = QStringLiteral("Name, code and unit are required.");
        rebuild();
        co_return;
    }
    const auto typedPrice = readAmount(price);
    const bool priceOk = price.isEmpty() || typedPrice.value;
    const double p = typedPrice.value.value_or(0);
    // Price and level may both be left blank; only text that was typed and cannot be read is
    // refused. The 0 that p falls back to is never sent, because a blank price skips the
    // assignment below.
    if ((!price.isEmpty() && !priceOk) || (!level.isEmpty() && !wholeText(level))) {
        _error = QStringLiteral("Price and reorder level must be numbers.");
        rebuild();
        co_return;
    }
    // Blank stays an empty optional, which keeps "no price given" apart from a typed price of 0.
    std::optional<double> sellingPrice;
    if (!price.isEmpty())
        sellingPrice = p;
    std::optional<QString> reorder;
    if (!level.isEmpty())
        reorder = QString::number(*wholeText(level));
    Action act = [this, name, sku, unit, sellingPrice, reorder]() -> QCoro::Task<> {
        co_await api.createItem(name, sku, unit, sellingPrice, reorder);
    };
    auto onError = [this](QString message) {
        // The match is case-sensitive: a server message containing "SKU" is replaced by the
        // duplicate-code text, and other messages are shown unchanged.
        _error = message.contains(QStringLiteral("SKU"))
                     ? QStringLiteral("That code is already used by another item.")
                     : message;
        rebuild();
    };
    const bool ok = co_await attempt(this, std::move(act), onError);
    if (ok && self) {
        co_await _load();
    }
}

// Books a new batch for one item. Closing the dialog without values ends it with no change to the
// page.
QCoro::Task<> StockScreen::_receive(Json item) {
    QPointer<StockScreen> self(this);
    auto asking = formDialog(this, QStringLiteral("Receive stock: ") + js(item, "name"),
                             {QStringLiteral("Batch number"), QStringLiteral("Quantity received"),
                              QStringLiteral("Expiry date (YYYY-MM-DD)")});
    const auto values = co_await std::move(asking);
    if (!values || !self)
        co_return;
    const QString batch = values->value(QStringLiteral("Batch number"));
    const auto qty = wholeText(values->value(QStringLiteral("Quantity received")));
    const QString expiry = values->value(QStringLiteral("Expiry date (YYYY-MM-DD)"));
    // The smallest quantity accepted is 1; a 0 or unreadable number stops here, before any
    // request.
    if (batch.isEmpty() || !qty || *qty < 1) {
        _error =
            QStringLiteral("Enter a batch number, a quantity above zero and a valid expiry date.");
        rebuild();
        co_return;
    }
    const QString id = jsonText(jv(item, "id"));
    // The expiry date is optional: left blank, the batch is sent without one.
    std::optional<QString> date;
    if (!expiry.isEmpty())
        date = expiry;
    const qint64 q = *qty;
    Action act = [this, id, batch, q, date]() -> QCoro::Task<> {
        co_await api.receiveStock(batch, id, q, date);
    };
    auto onError = [this](QString message) {
        _error = message;
        rebuild();
    };
    const bool ok = co_await attempt(this, std::move(act), onError);
    if (ok && self) {
        // Fetches both lists again, which also clears an earlier _error once the load succeeds.
        co_await _load();
    }
}
