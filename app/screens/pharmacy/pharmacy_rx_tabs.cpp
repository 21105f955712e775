/*
 * Draws two pharmacy panes, the prescription queue with its history and the list of return
 * requests, and sends their actions to the server. PharmacyRxQueue looks up its site, then the
 * catalogue and stock, and only then loads prescriptions, while PharmacyReturns loads its list
 * straight away. In both, a load puts the fetched rows or an error text into members and calls
 * rebuild, which draws the whole region anew from the members, so state has to be set before
 * rebuild is called. Actions that change a listed row load the list again afterwards. The loads
 * and actions check a QPointer to their pane after a co_await, since the pane may have been closed
 * meanwhile.
 */
#include "screens/pharmacy/pharmacy_rx_tabs.h"

#include "api/desktop_api.h"
#include "kit/amounts.h"
#include "kit/flow_layout.h"
#include "kit/icons.h"
#include "kit/roles.h"
#include "kit/web_ui.h"
#include "kit/words.h"
#include "screens/patients/patient_ui.h"
#include "screens/pharmacy/pharmacy_readers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include <memory>

using namespace pharm;

namespace pharm {
// Being in either list is enough. Both panes ask this one test, so a change here moves the Restore
// and Return buttons of the history as well as Accept and Reject on return requests.
bool staffOrAdmin(const QString& role) {
    return pharmacyRoles().contains(role) || hospitalAdminRoles().contains(role);
}
} // namespace pharm

namespace {
QProgressBar* thinBar() {
    auto* bar = new QProgressBar;
    // A minimum and maximum of 0 make Qt show a moving busy bar instead of a percentage, since a
    // load has no known length.
    bar->setRange(0, 0);
    bar->setMaximumHeight(4);
    bar->setTextVisible(false);
    bar->setObjectName(QStringLiteral("loadingBar"));
    return bar;
}
// Blank parts are skipped together with their separator: a dosage of 500mg, no frequency and a
// duration of 5 days give "500mg · 5 days". With all three blank the result is empty.
QString joined(const Json& item) {
    QStringList parts;
    for (const char* key : {"dosage", "frequency", "duration"})
        if (!js(item, key).isEmpty())
            parts << js(item, key);
    return parts.join(QStringLiteral(" · "));
}
// Keeps a null value apart from a text, so that drToName is handed nullopt, not an empty name,
// when no prescriber is recorded.
std::optional<QString> optText(const Json& r, const char* key) {
    const Json& v = jv(r, key);
    if (v.is_null())
        return std::nullopt;
    return jsonText(v);
}
QToolButton* iconButton(const QString& icon, const QString& tip, const QString& name,
                        std::function<void()> onPress,
                        const QColor& colour = QColor(0x33, 0x41, 0x55)) {
    auto* b = new QToolButton;
    b->setIcon(kitIcon(icon, colour));
    b->setToolTip(tip);
    b->setObjectName(name);
    b->setAutoRaise(true);
    // The button itself is the context object, so the connection ends with the button. The
    // callback is held by value and must not refer to locals of the caller.
    QObject::connect(b, &QToolButton::clicked, b, [onPress] { onPress(); });
    return b;
}
} // namespace

PharmacyRxQueue::PharmacyRxQueue(DesktopApi& api, QString role, QWidget* parent)
    : PharmacyPane(api, QStringLiteral("PharmacyRxQueue"), parent), role(std::move(role)) {
    // The first rebuild puts an empty pane on screen before any reply has come. The task of _boot
    // is not kept; the coroutine goes on after the constructor has returned, which is why it
    // guards itself with a QPointer.
    rebuild();
    _boot();
}

// Gives the site part of a query, or nothing while the site is unknown. The callers add further
// parts with a leading "&", so without a site the path reads "?&date_from=..." and names no site.
QString PharmacyRxQueue::_q() const {
    return _siteId ? QStringLiteral("site_id=") + queryValue(*_siteId) : QString();
}

bool PharmacyRxQueue::_canRestore() const {
    return staffOrAdmin(role);
}

// The import is recognised only by this marker inside the notes, so notes that lose the marker
// turn the row into a live one for the source filter, the pill and the export.
bool PharmacyRxQueue::_imported(const Json& item) {
    return js(item, "notes").contains(QStringLiteral("DISPENSE_VERIFICATION_IMPORT"));
}

// A row whose patient is missing or is no object still gets a name to show, so the cards and the
// export need no check of their own.
QString PharmacyRxQueue::_pn(const Json& item) {
    const Json& p = jv(item, "patient");
    if (!p.is_object())
        return QStringLiteral("Unknown Patient");
    return js(p, "firstName") + QLatin1Char(' ') + js(p, "lastName");
}

// History has no status of its own for "ALL": it becomes the four finished or billed states,
// joined by commas for the status parameter. PENDING is not among them, as those rows belong to
// the first tab. Another filter, such as RETURNED, is passed on unchanged.
QString PharmacyRxQueue::historyStatus(const QString& filter) {
    return filter == QLatin1String("ALL") ? QStringLiteral("BILLED,DISPENSED,CANCELLED,RETURNED")
                                          : filter;
}

// The order matters: _site comes first because _q builds every later query from _siteId, and the
// catalogue and stock come before the prescriptions so that the first full list can already carry
// its stock badges.
QCoro::Task<> PharmacyRxQueue::_boot() {
    QPointer<PharmacyRxQueue> self(this);
    co_await _site();
    if (!self)
        co_return;
    // The catalogue and stock serve the badges alone, so a failure here is swallowed and the
    // prescriptions are loaded all the same. If the first call fails, the second is not tried and
    // both lists stay as they were.
    try {
        const Json r = co_await api.listItems();
        if (!self)
            co_return;
        _catalog = rows(r);
        const Json s = co_await api.listInventory();
        if (!self)
            co_return;
        _inventoryRows = rows(s);
    } catch (...) {
    }
    // This check is needed after the catch as well: a call that fails after the pane was closed
    // skips the checks inside the try and arrives here.
    if (!self)
        co_return;
    _booted = true;
    co_await _loadPending();
}

// Loads the queue of the chosen window. It draws twice, once at the start to show the busy bar
// over the old rows and once at the end with the result.
QCoro::Task<> PharmacyRxQueue::_loadPending() {
    QPointer<PharmacyRxQueue> self(this);
    // The number taken here marks this load. A reply is used only while _latest still accepts it,
    // so a slow answer for 90 days cannot overwrite a later one for 7 days. The history load draws
    // from the same _next, so starting either load outdates the other.
    const quint64 t = _next();
    _loading = true;
    rebuild();
    QString path = QStringLiteral("/api/prescription-items?") + _q();
    // The start is the present moment in UTC less the window in seconds: 7 days give 7 × 86400 =
    // 604800 seconds back. The text holds colons, hence the percent encoding. Without a window no
    // date is sent, and the list covers all time.
    if (_window)
        path += QStringLiteral("&date_from=") +
                QString::fromUtf8(QUrl::toPercentEncoding(QDateTime::currentDateTimeUtc()
                                                              .addSecs(-qint64(*_window) * 86400)
                                                              .toString(Qt::ISODateWithMs)));
    try {
        const Json r = co_await call(QStringLiteral("GET"), path);
        // An outdated load leaves without touching _loading, because that flag now belongs to the
        // newer load, which will clear it.
        if (!self || !_latest(t))
            co_return;
        _pendingRows = rows(r);
        _error.reset();
    } catch (...) {
        if (!self || !_latest(t))
            co_return;
        // Only the error text is set. The rows of the last good load stay on screen below the
        // message, and the next success removes the message.
        _error = failureMessage(std::current_exception());
    }
    _loading = false;
    rebuild();
}

// Works as _loadPending does, with the same guard against late replies, but takes the status and
// dates from the history filters. The reason, override and source filters are not sent; _filtered
// applies them to the rows that come back.
QCoro::Task<> PharmacyRxQueue::_loadHistory() {
    QPointer<PharmacyRxQueue> self(this);
    const quint64 t = _next();
    _loading = true;
    rebuild();
    QString path = QStringLiteral("/api/prescription-items?") + _q() + QStringLiteral("&status=") +
                   historyStatus(_statusFilter);
    // An empty date is left out of the query, so that side of the period stays open. With only
    // From set, the history runs from that day onwards.
    if (!_from.isEmpty())
        path += QStringLiteral("&date_from=") + _from;
    if (!_to.isEmpty())
        path += QStringLiteral("&date_to=") + _to;
    try {
        const Json r = co_await call(QStringLiteral("GET"), path);
        if (!self || !_latest(t))
            co_return;
        _historyRows = rows(r);
        _error.reset();
    } catch (...) {
        if (!self || !_latest(t))
            co_return;
        _error = failureMessage(std::current_exception());
    }
    _loading = false;
    rebuild();
}

// Loads the list of the tab that is open. Refresh and _post use it, so a restore made from the
// history loads the history again, and an un-bill loads the queue. It does not read the catalogue
// or stock again.
QCoro::Task<> PharmacyRxQueue::_reload() {
    if (_showHistory) {
        co_await _loadHistory();
    } else {
        co_await _loadPending();
    }
}

// Everything is made anew on each call, so nothing may be kept in a widget alone: texts live in
// TextController members and choices in plain members. Callbacks that run inside a widget of this
// region should post the rebuild, not call it.
void PharmacyRxQueue::rebuild() {
    _clear();
    auto* refresh =
        btn(QStringLiteral("Refresh"), [this] { _reload(); }, {.icon = QStringLiteral("refresh")});
    refresh->setObjectName(QStringLiteral("rxRefresh"));
    auto* head = new QWidget;
    auto* hh = new QHBoxLayout(head);
    hh->setContentsMargins(0, 0, 0, 0);
    // The title takes the free width, so its subtitle stays on one line.
    hh->addWidget(webTitle(QStringLiteral("Prescription Queue"),
                           QStringLiteral("Manage and review doctor prescriptions")),
                  1);
    hh->addWidget(refresh, 0, Qt::AlignTop);
    _region->addWidget(head);
    _region->addWidget(messageBar(_error));
    // Billed rows are in _pendingRows too but do not count. Three pending and two billed rows give
    // the tab text "Pending (3)", and with none pending the number is dropped.
    int pending = 0;
    for (const Json& r : _pendingRows)
        pending += js(r, "status") == QLatin1String("PENDING") ? 1 : 0;
    const QString first =
        pending >= 1 ? QStringLiteral("Pending (%1)").arg(pending) : QStringLiteral("Pending");
    auto* tabs =
        webTabs({first, QStringLiteral("Dispensed History")}, _showHistory ? 1 : 0, [this](int i) {
            _showHistory = i == 1;
            // The history is fetched on the first visit, not when the pane opens. The test is for
            // no rows, so a history that came back empty is fetched again at the next switch,
            // while a filled one is shown as it is until Search or Refresh.
            if (_showHistory && _historyRows.isEmpty())
                _loadHistory();
            // The redraw waits in the event queue until this handler has returned, because it
            // replaces the tab bar the click came from. With the pane as context, Qt drops the
            // call if the pane is destroyed first.
            QMetaObject::invokeMethod(
                this, [this] { rebuild(); }, Qt::QueuedConnection);
        });
    tabs->setObjectName(QStringLiteral("rxViews"));
    _region->addWidget(tabs);
    _region->addWidget(_showHistory ? _historyView() : _pending());
}

// Finds the first catalogue item that fits the prescription and turns its stock into a pill. A
// null result means no badge. If the catalogue could not be loaded the loop finds nothing, and
// only the outside-stock mark can appear.
QWidget* PharmacyRxQueue::_stockBadge(const Json& item, bool billed) const {
    // Dispensing takes a prescription from its linked stock item, else from the item of its
    // exact name; without either it is handed over with no stock move.
    const QString linked = jsonText(jv(item, "itemId"));
    // The name counts only when there is no linked id. Both sides are trimmed and lower-cased, so
    // " Amoxicillin" finds "amoxicillin", but a name that merely contains the other does not
    // match. An item with a link is never matched by name.
    const QString drug = js(item, "drugName").trimmed().toLower();
    for (const Json& c : _catalog) {
        if (linked.isEmpty() ? js(c, "name").trimmed().toLower() != drug
                             : jsonText(jv(c, "id")) != linked)
            continue;
        // An item may have several inventory rows, and the badge shows their sum: rows of 5 and 7
        // give "12 in stock". An item without rows stays at 0 and counts as out of stock.
        double total = 0;
        for (const Json& s : _inventoryRows)
            if (jsonText(jv(s, "itemId")) == jsonText(jv(c, "id")))
                total += jn(jv(s, "qtyOnHand"));
        // This test stands inside the match on purpose: a billed item found in the catalogue shows
        // no badge, while a billed item that is in no catalogue row can still be marked as outside
        // stock below.
        if (billed)
            return nullptr; // its stock was counted when it was billed
        if (total == 0)
            return pill(QStringLiteral("Out of stock"), QStringLiteral("#FEE2E2"),
                        QStringLiteral("#B91C1C"), QStringLiteral("stockBadge"));
        // A closing ".0" is cut from the number, so whole quantities read as "12" and a quantity
        // such as 2.5 keeps its fraction.
        return pill(decimalText(total).remove(QRegularExpression(QStringLiteral("\\.0$"))) +
                        QStringLiteral(" in stock"),
                    QStringLiteral("#DCFCE7"), QStringLiteral("#15803D"),
                    QStringLiteral("stockBadge"));
    }
    if (jv(item, "outsideStock") == Json(true))
        return pill(QStringLiteral("Outside stock"), QStringLiteral("#FEF3C7"),
                    QStringLiteral("#92400E"), QStringLiteral("stockBadge"));
    return nullptr;
}

// Draws one prescription with the buttons its state allows. The index runs on across the patient
// groups and goes into the object names, so each line's widgets can be told apart.
QWidget* PharmacyRxQueue::_itemLine(const Json& item, int index) {
    const bool billed = js(item, "status") == QLatin1String("BILLED");
    const QString id = jsonText(jv(item, "id"));
    auto* w = new QWidget;
    w->setObjectName(QStringLiteral("rxItem%1").arg(index));
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 4, 0, 4);
    auto* left = new QVBoxLayout;
    left->addWidget(line({pui::bold(js(item, "drugName"), 14, 500, QStringLiteral("rxDrug")),
                          _stockBadge(item, billed)}));
    QString grey = joined(item);
    // A quantity of 1 is taken as the normal case and not written. From 2 upwards it is added, as
    // in "500mg · Qty: 2".
    if (jn(jv(item, "quantity")) > 1)
        grey += QStringLiteral(" · Qty: ") + js(item, "quantity");
    // The site price wins whenever it is set; if it is missing or null, the unit price is used.
    // With a site price of 1500 and a unit price of 1200 the line shows 1500, and without the site
    // price it shows 1200.
    const Json& price =
        jv(item, "effectiveSitePrice").is_null() && !item.contains("effectiveSitePrice")
            ? jv(item, "unitPrice")
            : (jv(item, "effectiveSitePrice").is_null() ? jv(item, "unitPrice")
                                                        : jv(item, "effectiveSitePrice"));
    if (!price.is_null() && !jsonText(price).isEmpty()) {
        grey += QStringLiteral("  UGX ") + jfmt(jn(price));
        if (jv(item, "hasSiteOverride") == Json(true))
            grey += QStringLiteral(" (site price)");
    }
    left->addWidget(pui::grey(grey, 12, QStringLiteral("rxDetails")));
    QString by = QStringLiteral("By ") + drToName(optText(item, "prescriberName"));
    if (!js(item, "createdAt").isEmpty())
        by += QStringLiteral(" · ") + jd(jv(item, "createdAt"), {.time = true});
    left->addWidget(pui::grey(by, 12, QStringLiteral("rxBy")));
    if (!js(item, "notes").isEmpty())
        left->addWidget(pui::text(js(item, "notes")));
    // Payment is looked at only for billed items. A missing or null invoicePaid is not equal to
    // true, so it falls to the awaiting-payment text.
    if (billed && jv(item, "invoicePaid") == Json(true))
        left->addWidget(coloured(QStringLiteral("Billed to invoice · paid at the cashier."),
                                 QStringLiteral("#15803D"), 12, 400, QStringLiteral("rxBilling")));
    else if (billed)
        left->addWidget(coloured(
            QStringLiteral("Billed to invoice · awaiting cashier payment. Un-bill to modify."),
            QStringLiteral("#B45309"), 12, 400, QStringLiteral("rxBilling")));
    h->addLayout(left, 1);
    h->addWidget(pill(statusWord(js(item, "status")), QStringLiteral("#F1F5F9"),
                      QStringLiteral("#334155"), QStringLiteral("rxStatus")));
    // A billed item has to be un-billed before it can be edited, so it gets that one button. A
    // pending item gets Edit, Dispense and Bill. Cancel follows for both.
    if (billed) {
        auto* u =
            btn(QStringLiteral("Un-bill"),
                [this, id] {
                    _post(id, QStringLiteral("unbill"),
                          QStringLiteral("Item un-billed. Prescription moved back to pending."));
                },
                {.icon = QStringLiteral("undo")});
        u->setObjectName(QStringLiteral("rxUnbill%1").arg(index));
        h->addWidget(u);
    } else {
        // The lambda holds its own copy of the item. The reference belongs to a list that is local
        // to _pending and is gone long before a click can come; the other buttons need only the id
        // and copy that.
        h->addWidget(iconButton(QStringLiteral("edit"), QStringLiteral("Edit prescription"),
                                QStringLiteral("rxEdit%1").arg(index),
                                [this, item] { _edit(item); }));
        auto* d = btn(QStringLiteral("Dispense"), [this, id] { _dispense(id); },
                      {.primary = true, .icon = QStringLiteral("check_circle")});
        d->setObjectName(QStringLiteral("rxDispense%1").arg(index));
        h->addWidget(d);
        auto* b =
            btn(QStringLiteral("Bill"),
                [this, id] {
                    _post(id, QStringLiteral("bill"),
                          QStringLiteral("Prescription billed. Drug added to patient invoice."));
                },
                {.icon = QStringLiteral("payments")});
        b->setObjectName(QStringLiteral("rxBill%1").arg(index));
        h->addWidget(b);
    }
    h->addWidget(iconButton(
        QStringLiteral("close"), QStringLiteral("Cancel prescription"),
        QStringLiteral("rxCancel%1").arg(index), [this, id] { _cancel(id); },
        QColor(0xDC, 0x26, 0x26)));
    return w;
}

// Shows the queue from rows already loaded: the window buttons, then one card per visit, then the
// bulk button. It sends nothing itself; the buttons call the coroutines.
QWidget* PharmacyRxQueue::_pending() {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("rxPending"));
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    JsonList shown;
    int pending = 0;
    for (const Json& r : _pendingRows) {
        const QString s = js(r, "status");
        // The query asks for no status, so rows in other states can arrive. They are left out
        // here, and the empty message depends on this shortened list, not on _pendingRows.
        if (s == QLatin1String("PENDING") || s == QLatin1String("BILLED"))
            shown.append(r);
        pending += s == QLatin1String("PENDING") ? 1 : 0;
    }
    auto* bar = new QWidget;
    auto* bh = new QHBoxLayout(bar);
    bh->setContentsMargins(0, 0, 0, 0);
    bh->addWidget(pui::grey(QStringLiteral("Show:"), 13));
    // An empty optional stands for all time. It compares unequal to 7, 30 and 90, so exactly the
    // matching button is drawn as the primary one.
    for (const std::optional<int> w : {std::optional<int>(7), std::optional<int>(30),
                                       std::optional<int>(90), std::optional<int>()}) {
        const bool current = w == _window;
        const QString label = w ? QStringLiteral("Last %1d").arg(*w) : QStringLiteral("All time");
        // The current window gets an empty callback, so pressing it starts no load. The others set
        // _window first, since _loadPending reads it while building the path.
        auto* b = btn(label, current ? std::function<void()>() : std::function<void()>([this, w] {
                          _window = w;
                          _loadPending();
                      }),
                      {.primary = current});
        b->setObjectName(w ? QStringLiteral("rxWindow%1").arg(*w) : QStringLiteral("rxWindowAll"));
        bh->addWidget(b);
    }
    if (!_window)
        bh->addWidget(pui::grey(QStringLiteral("Showing most recent 500 items"), 12,
                                QStringLiteral("rxCapNote")));
    bh->addStretch();
    v->addWidget(bar);
    if (_loading)
        v->addWidget(thinBar());
    if (shown.isEmpty() && !_loading) {
        QString t = QStringLiteral("No pending prescriptions");
        if (_window)
            t += QStringLiteral(" in the last %1 days").arg(*_window);
        t += QStringLiteral(" for this site.");
        v->addWidget(card(pui::text(t, {}, QStringLiteral("rxEmpty"))));
    }
    // Rows are grouped by visit. QMap sorts its keys, so the order of first appearance is kept
    // apart in this list: rows of visits 9, 4, 9 give the order 9, 4, with both rows of 9 in one
    // card.
    QStringList order;
    QMap<QString, JsonList> groups;
    for (const Json& r : shown) {
        const QString key = jsonText(jv(r, "visitId"));
        if (!groups.contains(key))
            order << key;
        groups[key].append(r);
    }
    int index = 0, g = 0;
    for (const QString& key : order) {
        const JsonList& items = groups[key];
        // The first row speaks for the whole group: patient, visit code and date are read from it.
        // There is always one, because a key enters the order together with its first row.
        const Json& first = items.front();
        const Json visit = jm(jv(first, "visit"));
        auto* body = new QWidget;
        auto* gv = new QVBoxLayout(body);
        gv->setContentsMargins(0, 0, 0, 0);
        int p = 0, b = 0;
        for (const Json& i : items) {
            p += js(i, "status") == QLatin1String("PENDING") ? 1 : 0;
            b += js(i, "status") == QLatin1String("BILLED") ? 1 : 0;
        }
        auto* head = new QWidget;
        auto* hh = new QHBoxLayout(head);
        hh->setContentsMargins(0, 0, 0, 0);
        hh->addWidget(pui::column({pui::bold(_pn(first), 14, 600, QStringLiteral("rxPatient")),
                                   pui::grey(js(visit, "visitCode") + QStringLiteral(" · ") +
                                                 visitTypeWord(js(visit, "visitType")) +
                                                 QStringLiteral(" · ") + jd(jv(visit, "createdAt")),
                                             12)}),
                      1);
        if (p)
            hh->addWidget(pill(QStringLiteral("%1 pending").arg(p), QStringLiteral("#FEF3C7"),
                               QStringLiteral("#92400E")));
        if (b)
            hh->addWidget(pill(QStringLiteral("%1 billed").arg(b), QStringLiteral("#DBEAFE"),
                               QStringLiteral("#1E40AF")));
        gv->addWidget(head);
        gv->addWidget(pui::divider());
        // The index is not reset between groups. A first card with two items and a second with one
        // give rxItem0, rxItem1 and rxItem2.
        for (const Json& i : items)
            gv->addWidget(_itemLine(i, index++));
        v->addWidget(card(body, QStringLiteral("#D3DEEF"), 1, QStringLiteral("#FFFFFF"),
                          QStringLiteral("rxGroup%1").arg(g++)));
    }
    if (pending >= 1) {
        auto* bulk =
            btn(QStringLiteral("Bulk Confirm Dispensed (%1)").arg(pending),
                [this, pending] { _bulk(pending); }, {.icon = QStringLiteral("check_circle")});
        bulk->setObjectName(QStringLiteral("rxBulk"));
        v->addWidget(line({bulk}));
    }
    return box;
}

// Shared path for bill, unbill and restore, where the word is the last part of the URL. The
// arguments are taken by value because a coroutine keeps only its own copies once it has
// suspended; a reference to a button's captured id could outlive that button.
QCoro::Task<> PharmacyRxQueue::_post(QString id, QString word, QString okText) {
    QPointer<PharmacyRxQueue> self(this);
    // This lambda is itself a coroutine and reads id and word from its closure, so the Action
    // object has to stay alive until the call has ended. It is moved into run for that reason.
    Action act = [this, id, word]() -> QCoro::Task<> {
        const QString path = "/api/prescription-items/" + pathSegment(id) + "/" + word;
        // Billing is posted with an empty JSON object as its body; the other two words are posted
        // without a body.
        if (word == QLatin1String("bill"))
            co_await call(QStringLiteral("POST"), path, Json::object());
        else
            co_await call(QStringLiteral("POST"), path);
    };
    const bool ok = co_await run(std::move(act), okText);
    // Nothing is loaded after a failure, so the list stays as it was. After success the list of
    // the open tab is fetched again.
    if (ok && self) {
        co_await _reload();
    }
}

// Dispensing is a bill request with a second way out. It calls the server directly and not through
// run, because it must read the failure text: a missing invoice leads to a status change instead,
// and other failures are only reported.
QCoro::Task<> PharmacyRxQueue::_dispense(QString id) {
    QPointer<PharmacyRxQueue> self(this);
    const QString path = "/api/prescription-items/" + pathSegment(id);
    // C++ forbids co_await inside a catch handler. The failure is therefore stored as text here,
    // and the second request is made after the handler has ended. An empty optional means the
    // billing went through.
    std::optional<QString> first;
    try {
        co_await call(QStringLiteral("POST"), path + "/bill", Json::object());
    } catch (...) {
        first = failureMessage(std::current_exception());
    }
    if (!self)
        co_return;
    // The fallback depends on the words "No active invoice" in the message. A server text that
    // changed its wording would lead to the plain failure toast, and the item would stay pending.
    if (!first) {
        toast(QStringLiteral("Prescription dispensed. Medication added to the patient's invoice."));
    } else if (first->contains(QStringLiteral("No active invoice"))) {
        try {
            const Json body = {{"status", "BILLED"}};
            co_await call(QStringLiteral("PATCH"), path, body);
            if (self)
                toast(QStringLiteral(
                    "No invoice found. Prescription marked as billed. Please create an "
                    "invoice manually."));
        } catch (...) {
            if (self)
                toast(QStringLiteral("Dispense failed: ") +
                      failureMessage(std::current_exception()));
        }
    } else {
        toast(QStringLiteral("Dispense failed: ") + *first);
    }
    // The list is loaded after failure as well as success, since the server may hold a new state
    // in either case. This always loads the pending tab, where the Dispense button is.
    if (self) {
        co_await _loadPending();
    }
}

// Opens a dialog with the item's values and sends the changed fields with PATCH. The item is taken
// by value, as the list it came from may be replaced while the dialog is open.
QCoro::Task<> PharmacyRxQueue::_edit(Json item) {
    QPointer<PharmacyRxQueue> self(this);
    struct Form {
        TextController drug, dosage, frequency, duration, quantity, price, notes;
    };
    // Both lambdas and this coroutine share the form. The builder ties the inputs to these
    // controllers and save reads them, so they have to outlive the widgets.
    auto f = std::make_shared<Form>();
    // A fallback is used only when the key is missing. An item without a quantity key opens with
    // "1", while a quantity of null opens blank, as does the literal text "null".
    auto start = [&](TextController& c, const char* key, const QString& fallback = {}) {
        const QString t = jv(item, key).is_null() ? QString() : js(item, key);
        c.setText(t == QLatin1String("null") ? QString() : (item.contains(key) ? t : fallback));
    };
    start(f->drug, "drugName");
    start(f->dosage, "dosage");
    start(f->frequency, "frequency", QStringLiteral("1×3 (TID)"));
    start(f->duration, "duration");
    start(f->quantity, "quantity", QStringLiteral("1"));
    start(f->price, "unitPrice");
    start(f->notes, "notes");
    DialogBuilder build = [f](std::function<void()>) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        // The rows of this table set the order of the inputs. Each names its label, its
        // controller, its object name and its options, so another field needs a row here and a
        // place in the save body below.
        for (const auto& [label, c, name, opts] :
             {std::tuple{"Drug / Item Name", &f->drug, "editDrug", TfOptions{}},
              std::tuple{"Dosage", &f->dosage, "editDosage", TfOptions{}},
              std::tuple{"Frequency", &f->frequency, "editFrequency", TfOptions{}},
              std::tuple{"Duration", &f->duration, "editDuration", TfOptions{}},
              std::tuple{"Quantity", &f->quantity, "editQuantity", TfOptions{.number = true}},
              std::tuple{"Unit Price (UGX)", &f->price, "editPrice", TfOptions{.number = true}},
              std::tuple{"Notes", &f->notes, "editNotes", TfOptions{.lines = 2}}}) {
            v->addWidget(lbl(QString::fromUtf8(label)));
            auto* input = tf(*c, opts);
            input->setObjectName(QString::fromUtf8(name));
            v->addWidget(input);
        }
        return w;
    };
    const QString id = jsonText(jv(item, "id"));
    Action save = [this, f, id]() -> QCoro::Task<> {
        Json body = Json::object();
        // Blank fields are left out of the body instead of being sent as empty texts, so clearing
        // one in the dialog sends no change for it.
        for (const auto& [key, c] : {std::pair{"drugName", &f->drug},
                                     {"dosage", &f->dosage},
                                     {"frequency", &f->frequency},
                                     {"duration", &f->duration},
                                     {"notes", &f->notes}})
            if (!c->text().trimmed().isEmpty())
                body[key] = c->text().trimmed().toStdString();
        // A quantity is always sent. Unreadable text becomes 1, and the range is held to 1 up to
        // 1000000: 0 is sent as 1, and 2500000 as 1000000.
        const qint64 q = std::clamp<qint64>(wholeText(f->quantity.text()).value_or(1), 1, 1000000);
        body["quantity"] = q;
        // The check applies only to a typed price, so the field may stay blank. It comes before
        // the request, and the field name tells it which input it concerns.
        if (!f->price.text().trimmed().isEmpty())
            requireAmount(f->price.text(), QStringLiteral("editPrice"),
                          {.what = QStringLiteral("The unit price")});
        const double p = readAmount(f->price.text()).value.value_or(0);
        // Only a price above 0 goes into the body, and it goes as decimal text, not as a JSON
        // number. A blank field reads as 0 and leaves the price out.
        if (p > 0)
            body["unitPrice"] = decimalText(p).toStdString();
        co_await call(QStringLiteral("PATCH"), "/api/prescription-items/" + pathSegment(id), body);
    };
    DialogOptions options{.width = 460};
    const bool saved =
        co_await dialog(QStringLiteral("Edit Prescription"), std::move(build),
                        QStringLiteral("Save Changes"), std::move(save), std::move(options));
    if (saved && self) {
        toast(QStringLiteral("Prescription updated"));
        co_await _loadPending();
    }
}

// Asks for an optional reason and cancels the item with a DELETE request. The button has no
// enabled condition because the reason may be blank.
QCoro::Task<> PharmacyRxQueue::_cancel(QString id) {
    QPointer<PharmacyRxQueue> self(this);
    auto reason = std::make_shared<TextController>();
    DialogBuilder build = [reason](std::function<void()>) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(pui::grey(
            QStringLiteral("This prescription will be removed from the pending queue."), 13));
        v->addWidget(lbl(QStringLiteral("Cancellation Reason (optional)")));
        auto* input = tf(*reason, {.hint = QStringLiteral("e.g. Out of stock, patient declined..."),
                                   .lines = 3});
        input->setObjectName(QStringLiteral("cancelReason"));
        v->addWidget(input);
        return w;
    };
    Action act = [this, reason, id]() -> QCoro::Task<> {
        // The reason travels in the body of the DELETE. A blank one is sent as an empty text; the
        // key is always there.
        const Json body = {{"cancellationReason", reason->text().trimmed().toStdString()}};
        co_await call(QStringLiteral("DELETE"), "/api/prescription-items/" + pathSegment(id), body);
    };
    DialogOptions options{.destructive = true};
    const bool done =
        co_await dialog(QStringLiteral("Cancel Prescription"), std::move(build),
                        QStringLiteral("Cancel Prescription"), std::move(act), std::move(options));
    if (done && self) {
        toast(QStringLiteral("Prescription cancelled"));
        co_await _loadPending();
    }
}

// The number passed in serves the dialog text only. The request names the site and no items, so
// which prescriptions are confirmed is settled by the server.
QCoro::Task<> PharmacyRxQueue::_bulk(int n) {
    QPointer<PharmacyRxQueue> self(this);
    // The arguments fill %1 and then %2, so their order must stay: n = 3 reads "all 3 pending
    // prescriptions" and n = 1 reads "all 1 pending prescription".
    const QString text =
        QStringLiteral("This will mark all %1 pending prescription%2 for this site as Dispensed "
                       "(across all time, not just the current date range).\n\nUse this only for "
                       "historical imports where items were dispensed in the previous system. "
                       "This action cannot be undone in bulk.")
            .arg(n)
            .arg(n == 1 ? QString() : QStringLiteral("s"));
    DialogBuilder build = [text](std::function<void()>) -> QWidget* {
        return pui::grey(text, 13, QStringLiteral("bulkText"));
    };
    // The site is fixed when the dialog opens. The enabled test and the request use this copy, so
    // both speak of the same site even if _siteId changes while the dialog is open.
    const std::optional<QString> site = _siteId;
    Action act = [this, site]() -> QCoro::Task<> {
        const Json body = {{"siteId", site ? Json(site->toStdString()) : Json()}};
        co_await call(QStringLiteral("POST"),
                      QStringLiteral("/api/prescription-items/bulk-dispense"), body);
    };
    // Without a known site nothing can be confirmed.
    DialogOptions options{.destructive = true, .enabled = [site] { return site.has_value(); }};
    const bool done = co_await dialog(QStringLiteral("Bulk Confirm as Dispensed"), std::move(build),
                                      QStringLiteral("Confirm All Dispensed"), std::move(act),
                                      std::move(options));
    if (done && self) {
        toast(QStringLiteral("Bulk dispense complete"));
        co_await _loadPending();
    }
}

// ---- History ----

JsonList PharmacyRxQueue::_filtered() const {
    // These filters work on rows already loaded and all have to agree. The reason matches as part
    // of the text without regard to case: "stock" keeps "Out of stock". A row with no cancellation
    // reason drops out as soon as a reason is typed.
    const QString reason = _reasonFilter.text().trimmed().toLower();
    JsonList out;
    for (const Json& r : _historyRows) {
        if (!reason.isEmpty() && !js(r, "cancellationReason").toLower().contains(reason))
            continue;
        // Only the JSON value true counts as an override; a missing or null flag drops the row.
        if (_overrideFilter == QLatin1String("SITE_OVERRIDE") &&
            jv(r, "hasSiteOverride") != Json(true))
            continue;
        if (_sourceFilter == QLatin1String("LIVE_ONLY") && _imported(r))
            continue;
        if (_sourceFilter == QLatin1String("IMPORTED_ONLY") && !_imported(r))
            continue;
        out.append(r);
    }
    return out;
}

// Builds the card of the most frequent cancellation reasons, or returns null if there are none. It
// counts all loaded history rows, not those left by _filtered, so the local filters do not change
// the numbers.
QWidget* PharmacyRxQueue::_trends() const {
    int total = 0;
    const auto groups = cancellationTrends(_historyRows, &total);
    if (groups.isEmpty())
        return nullptr;
    auto* body = new QWidget;
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(coloured(QStringLiteral("Top Cancellation Reasons (%1 cancelled)").arg(total),
                          QStringLiteral("#B91C1C"), 14, 600, QStringLiteral("trendsTitle")));
    // The first group's count is the full length of the bars, so the groups have to come with the
    // greatest count first. With counts of 8 and 2 the second bar fills a quarter. QProgressBar
    // ignores a value above its maximum.
    const int top = groups.front().count;
    int i = 0;
    for (const Trend& g : groups) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("trend%1").arg(i++));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        auto* count = pui::text(QString::number(g.count));
        count->setFixedWidth(28);
        count->setAlignment(Qt::AlignRight);
        h->addWidget(count);
        auto* mid = new QVBoxLayout;
        auto* label = pui::text(g.label, {}, QStringLiteral("trendLabel"));
        label->setWordWrap(false);
        mid->addWidget(label);
        auto* barBox = new QProgressBar;
        barBox->setRange(0, top);
        barBox->setValue(g.count);
        barBox->setTextVisible(false);
        barBox->setMaximumHeight(8);
        barBox->setStyleSheet(QStringLiteral("QProgressBar{background:#FEE2E2;border:none;}"
                                             "QProgressBar::chunk{background:#F87171;}"));
        mid->addWidget(barBox);
        h->addLayout(mid, 1);
        h->addWidget(pui::text(QString::number(g.share) + QLatin1Char('%'), {},
                               QStringLiteral("trendShare")));
        v->addWidget(row);
    }
    return card(body, QStringLiteral("#FEE2E2"), 1, QStringLiteral("#FFFFFF"),
                QStringLiteral("trendsCard"));
}

// Draws the filters, the export buttons, the reasons card and the history rows. The status and
// dates reach the server only through _loadHistory, while the other filters act at the next
// redraw.
QWidget* PharmacyRxQueue::_historyView() {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("rxHistory"));
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    auto* filters = new QWidget;
    // Wraps at narrow widths so the page never grows wider than the window.
    auto* fh = new FlowLayout(filters, 12, 8);
    fh->setContentsMargins(0, 0, 0, 0);
    auto labelled = [&](const QString& label, QWidget* w) {
        w->setFixedWidth(160);
        fh->addWidget(pui::column({lbl(label), w}));
    };
    // The button keeps a pointer to the member _from or _to, and _pickInto is given that pointer
    // as its target. The members live as long as the pane, so the pointer may sit in the callback.
    auto dateBtn = [this](QString* target, const QString& name) {
        auto* b = btn(target->isEmpty() ? QStringLiteral("Pick") : dayDateOf(*target),
                      [this, target] { _pickInto(target); });
        b->setObjectName(name);
        return b;
    };
    labelled(QStringLiteral("From"), dateBtn(&_from, QStringLiteral("historyFrom")));
    labelled(QStringLiteral("To"), dateBtn(&_to, QStringLiteral("historyTo")));
    // Shared by the three drop-downs: the redraw is posted, so the drop-down can finish its own
    // signal before it is replaced.
    auto later = [this] {
        QMetaObject::invokeMethod(
            this, [this] { rebuild(); }, Qt::QueuedConnection);
    };
    auto* status = dd(_statusFilter,
                      {{"ALL", "All"},
                       {"BILLED", "Billed"},
                       {"DISPENSED", "Dispensed (Bulk)"},
                       {"CANCELLED", "Cancelled"},
                       {"RETURNED", "Returned"}},
                      [this, later](QString s) {
                          // Choosing a status redraws but loads nothing. The rows of the former
                          // status stay until Search is pressed.
                          _statusFilter = s;
                          later();
                      });
    status->setObjectName(QStringLiteral("historyStatus"));
    labelled(QStringLiteral("Status"), status);
    // This input has no change callback. Its text is read when the pane is next drawn, for
    // instance by Search.
    auto* reason = tf(_reasonFilter, {.hint = QStringLiteral("Filter by cancellation reason…")});
    reason->setObjectName(QStringLiteral("historyReason"));
    labelled(QStringLiteral("Reason"), reason);
    auto* over = dd(_overrideFilter, {{"ALL", "All"}, {"SITE_OVERRIDE", "Site override only"}},
                    [this, later](QString s) {
                        _overrideFilter = s;
                        later();
                    });
    over->setObjectName(QStringLiteral("historyOverride"));
    labelled(QStringLiteral("Site Override"), over);
    auto* source =
        dd(_sourceFilter,
           {{"ALL", "All"}, {"LIVE_ONLY", "Live only"}, {"IMPORTED_ONLY", "Imported only"}},
           [this, later](QString s) {
               _sourceFilter = s;
               later();
           });
    source->setObjectName(QStringLiteral("historySource"));
    labelled(QStringLiteral("Source"), source);
    auto* search = btn(QStringLiteral("Search"), [this] { _loadHistory(); }, {.primary = true});
    search->setObjectName(QStringLiteral("historySearch"));
    fh->addWidget(pui::column({lbl(QString()), search}));
    auto* filterBody = pui::column({filters});
    const JsonList shown = _filtered();
    if (!shown.isEmpty()) {
        // An open side of the period is written as "all", so a From date without a To date ends in
        // "– all". The record count is that of the filtered rows.
        const QString subtitle = QStringLiteral("Period: ") +
                                 (_from.isEmpty() ? QStringLiteral("all") : dayDateOf(_from)) +
                                 QStringLiteral(" – ") +
                                 (_to.isEmpty() ? QStringLiteral("all") : dayDateOf(_to)) +
                                 QStringLiteral("   Records: ") + QString::number(shown.size());
        // The callback holds a copy of the filtered rows, so the export matches the list these
        // buttons were drawn with. The buttons are made only when there is something to export.
        filterBody->layout()->addWidget(
            exportButtons(QStringLiteral("Dispensation History Report"), subtitle, [shown] {
                // The header has 15 columns and each row below must give 15 values in the same
                // order; a new column needs an entry in both.
                Rows out = {{"Visit Code", "Patient", "Drug", "Dosage", "Qty", "Unit Price",
                             "Status", "Return Reason", "Cancellation Reason", "Prescriber",
                             "Dispenser", "Dispensed At", "Restored By", "Restored At", "Source"}};
                for (const Json& r : shown) {
                    // Returned and cancelled rows both keep their text in cancellationReason. This
                    // flag puts it under Return Reason for a returned row and under Cancellation
                    // Reason for the others, leaving the other column blank.
                    const bool returned = js(r, "status") == QLatin1String("RETURNED");
                    out.append(
                        {js(jm(jv(r, "visit")), "visitCode"), _pn(r), js(r, "drugName"),
                         js(r, "dosage"), js(r, "quantity"), js(r, "unitPrice"), js(r, "status"),
                         returned ? js(r, "cancellationReason") : QString(),
                         returned ? QString() : js(r, "cancellationReason"),
                         js(r, "prescriberName"), js(r, "dispenserName"),
                         js(r, "dispensedAt").isEmpty() ? jd(jv(r, "createdAt"))
                                                        : jd(jv(r, "dispensedAt"), {.time = true}),
                         js(r, "restoredByName"),
                         js(r, "restoredAt").isEmpty() ? QString()
                                                       : jd(jv(r, "restoredAt"), {.time = true}),
                         _imported(r) ? QStringLiteral("Historical import")
                                      : QStringLiteral("Live")});
                }
                return out;
            }));
    }
    v->addWidget(card(filterBody));
    if (QWidget* t = _trends())
        v->addWidget(t);
    // The hint appears only for someone who can restore, and only when the chosen status lets
    // cancelled rows appear.
    if (_canRestore() &&
        (_statusFilter == QLatin1String("ALL") || _statusFilter == QLatin1String("CANCELLED")))
        v->addWidget(
            pui::grey(QStringLiteral("Amber rows are cancelled prescriptions you can restore."), 12,
                      QStringLiteral("restoreHint")));
    if (_loading)
        v->addWidget(thinBar());
    if (shown.isEmpty() && !_loading)
        v->addWidget(center(QStringLiteral("No prescriptions found.")));
    int i = 0;
    for (const Json& r : shown) {
        const bool cancelled = js(r, "status") == QLatin1String("CANCELLED");
        const QString id = jsonText(jv(r, "id"));
        auto* body = new QWidget;
        auto* h = new QHBoxLayout(body);
        h->setContentsMargins(0, 0, 0, 0);
        auto* left = new QVBoxLayout;
        left->addWidget(
            line({pui::bold(js(r, "drugName"), 14, 600, QStringLiteral("historyDrug")),
                  pill(statusWord(js(r, "status")), QStringLiteral("#F1F5F9"),
                       QStringLiteral("#334155"), QStringLiteral("historyStatus")),
                  _imported(r) ? pill(QStringLiteral("Historical import"),
                                      QStringLiteral("#E0E7FF"), QStringLiteral("#3730A3"))
                               : nullptr}));
        left->addWidget(
            pui::grey(_pn(r) + QStringLiteral(" · ") + js(jm(jv(r, "visit")), "visitCode"), 12));
        QString detail = joined(r);
        detail += QStringLiteral(" · Qty: ") + js(r, "quantity");
        left->addWidget(pui::grey(detail, 12));
        // Both prices are shown when the site has its own: "site price UGX 1500 (base: UGX 1200)"
        // for amounts of 1500 and 1200. The bracket is left out when no unit price is known.
        if (jv(r, "hasSiteOverride") == Json(true)) {
            QString sp = QStringLiteral("site price UGX ") + jfmt(jn(jv(r, "effectiveSitePrice")));
            if (!jv(r, "unitPrice").is_null() && r.contains("unitPrice"))
                sp += QStringLiteral(" (base: UGX ") + jfmt(jn(jv(r, "unitPrice"))) +
                      QLatin1Char(')');
            left->addWidget(pui::grey(sp, 12));
        }
        h->addLayout(left, 1);
        auto* right = new QVBoxLayout;
        // Labels also need their text aligned: the layout flag moves the widget to the right edge,
        // but the lines inside a wider label would still start at the left.
        auto add = [&](QWidget* w) {
            if (auto* l = qobject_cast<QLabel*>(w))
                l->setAlignment(Qt::AlignRight);
            right->addWidget(w, 0, Qt::AlignRight);
        };
        // A row that was never dispensed, such as a cancelled one, shows the day it was created,
        // without a time.
        add(pui::grey(js(r, "dispensedAt").isEmpty() ? jd(jv(r, "createdAt"))
                                                     : jd(jv(r, "dispensedAt"), {.time = true}),
                      12));
        // The same field names the person for cancelled rows too, so only the words before the
        // name change.
        if (!js(r, "dispenserName").isEmpty())
            add(pui::grey((cancelled ? QStringLiteral("Cancelled by ") : QStringLiteral("By ")) +
                              js(r, "dispenserName"),
                          12, QStringLiteral("historyBy")));
        if (cancelled && !js(r, "cancellationReason").isEmpty())
            add(pui::grey(QStringLiteral("Reason: ") + js(r, "cancellationReason"), 12));
        QString rx = QStringLiteral("Rx: ") + drToName(optText(r, "prescriberName"));
        if (!js(r, "createdAt").isEmpty())
            rx += QStringLiteral(" · ") + jd(jv(r, "createdAt"), {.time = true});
        add(pui::grey(rx, 12));
        // A row can be cancelled and still carry a restore, from an earlier round. The line needs
        // both the name and the time.
        if (cancelled && !js(r, "restoredByName").isEmpty() && !js(r, "restoredAt").isEmpty())
            add(coloured(QStringLiteral("Restored by ") + js(r, "restoredByName") +
                             QStringLiteral(" at ") + jd(jv(r, "restoredAt"), {.time = true}),
                         QStringLiteral("#D97706"), 12));
        if (cancelled && _canRestore()) {
            auto* b = btn(QStringLiteral("Restore"), [this, id] {
                _post(id, QStringLiteral("restore"),
                      QStringLiteral("Prescription restored. Moved back to the pending queue."));
            });
            b->setObjectName(QStringLiteral("historyRestore%1").arg(i));
            add(b);
        }
        // A reaction can be reported by anyone who sees a dispensed row. Return depends on the
        // role, and ret stays null for the others.
        if (js(r, "status") == QLatin1String("DISPENSED")) {
            auto* adr = btn(QStringLiteral("Report ADR"), [this, r] { _adr(r); },
                            {.icon = QStringLiteral("warning")});
            adr->setObjectName(QStringLiteral("historyAdr%1").arg(i));
            QPushButton* ret = nullptr;
            if (_canRestore()) {
                ret = btn(QStringLiteral("Return"), [this, r] { _return(r); },
                          {.icon = QStringLiteral("undo")});
                ret->setObjectName(QStringLiteral("historyReturn%1").arg(i));
            }
            right->addWidget(line({adr, ret}), 0, Qt::AlignRight);
        }
        h->addLayout(right);
        v->addWidget(card(body, cancelled ? QStringLiteral("#FCD34D") : QStringLiteral("#D3DEEF"),
                          1, cancelled ? QStringLiteral("#FFFBEB") : QStringLiteral("#FFFFFF"),
                          QStringLiteral("historyCard%1").arg(i)));
        // The counter is raised at the end of the loop, so the card and its buttons share one
        // number: historyCard2 holds historyRestore2 or historyAdr2.
        ++i;
    }
    return box;
}

// Files a request for a return, which PharmacyReturns later lists for acceptance or rejection. The
// form is shared between the dialog's inputs, its enabled test and the request.
QCoro::Task<> PharmacyRxQueue::_return(Json item) {
    QPointer<PharmacyRxQueue> self(this);
    struct Form {
        TextController qty, reason;
    };
    auto f = std::make_shared<Form>();
    // The field starts with the full dispensed quantity, or with 1 if the row has none, so a
    // partial return has to be typed.
    f->qty.setText(item.contains("quantity") && !jv(item, "quantity").is_null()
                       ? js(item, "quantity")
                       : QStringLiteral("1"));
    const QString text = QStringLiteral("Return ") + js(item, "drugName") +
                         QStringLiteral(" (dispensed qty: ") + js(item, "quantity") +
                         QStringLiteral(").");
    DialogBuilder build = [f, text](std::function<void()> redraw) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(pui::grey(text, 13));
        v->addWidget(lbl(QStringLiteral("Quantity to Return")));
        // Each keystroke calls redraw, because the enabled test below depends on what is typed.
        // The reason input does the same.
        auto* q = tf(f->qty, {.number = true, .onChanged = [redraw](QString) { redraw(); }});
        q->setObjectName(QStringLiteral("returnQty"));
        v->addWidget(q);
        v->addWidget(lbl(QStringLiteral("Reason *")));
        auto* r = tf(f->reason, {.lines = 3, .onChanged = [redraw](QString) { redraw(); }});
        r->setObjectName(QStringLiteral("returnReason"));
        v->addWidget(r);
        return w;
    };
    Action act = [this, f, item]() -> QCoro::Task<> {
        // The quantity is dereferenced without a check here and relies on the enabled test of the
        // dialog, which asks for a readable number. Loosening that test means handling an empty
        // optional at this point. The three ids are passed on as JSON, so their type is kept.
        const Json body = {{"prescriptionItemId", jv(item, "id")},
                           {"patientId", jv(item, "patientId")},
                           {"itemId", jv(item, "itemId")},
                           {"quantityReturned", *wholeText(f->qty.text())},
                           {"reason", f->reason.text().trimmed().toStdString()}};
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/pharmacy/returns"), body);
    };
    // A quantity that is not a whole number of at least 1 is not sent.
    DialogOptions options{.enabled = [f] {
        const auto q = wholeText(f->qty.text());
        return !f->reason.text().trimmed().isEmpty() && q && *q >= 1;
    }};
    const bool done =
        co_await dialog(QStringLiteral("Request Pharmacy Return"), std::move(build),
                        QStringLiteral("Submit Return"), std::move(act), std::move(options));
    if (done && self) {
        toast(QStringLiteral("Return requested"));
        co_await _loadHistory();
    }
}

// Collects a reaction report for a dispensed item. Only the description is required; the severity
// starts at MODERATE and the patient flag starts on, so both are sent even if left alone.
QCoro::Task<> PharmacyRxQueue::_adr(Json item) {
    struct Form {
        TextController description, action;
        QString severity = QStringLiteral("MODERATE");
        bool flag = true;
    };
    auto f = std::make_shared<Form>();
    const QString drug = js(item, "drugName");
    DialogBuilder build = [f, drug](std::function<void()> redraw) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(pui::bold(drug, 14));
        v->addWidget(lbl(QStringLiteral("Reaction Description *")));
        auto* d = tf(f->description, {.lines = 3, .onChanged = [redraw](QString) { redraw(); }});
        d->setObjectName(QStringLiteral("adrDescription"));
        v->addWidget(d);
        v->addWidget(lbl(QStringLiteral("Severity")));
        // The list shows the second text and stores the first: choosing "Life Threatening" puts
        // LIFE_THREATENING into the form, which is what the server is sent.
        auto* s = dd(f->severity,
                     {{"MILD", "Mild"},
                      {"MODERATE", "Moderate"},
                      {"SEVERE", "Severe"},
                      {"LIFE_THREATENING", "Life Threatening"}},
                     [f](QString s) { f->severity = s; });
        s->setObjectName(QStringLiteral("adrSeverity"));
        v->addWidget(s);
        v->addWidget(lbl(QStringLiteral("Action Taken")));
        auto* a = tf(f->action, {.lines = 2});
        a->setObjectName(QStringLiteral("adrAction"));
        v->addWidget(a);
        auto* flag = new QCheckBox(QStringLiteral("Flag on patient record"));
        flag->setObjectName(QStringLiteral("adrFlag"));
        flag->setChecked(f->flag);
        // The box writes straight into the shared form, so the request can read the flag without
        // reaching for the widget.
        QObject::connect(flag, &QCheckBox::toggled, flag, [f](bool on) { f->flag = on; });
        v->addWidget(flag);
        return w;
    };
    Action act = [this, f, item]() -> QCoro::Task<> {
        const QString action = f->action.text().trimmed();
        const Json body = {{"prescriptionItemId", jv(item, "id")},
                           {"patientId", jv(item, "patientId")},
                           {"drugName", jv(item, "drugName")},
                           {"reactionDescription", f->description.text().trimmed().toStdString()},
                           {"severity", f->severity.toStdString()},
                           {"actionTaken", action.isEmpty() ? Json() : Json(action.toStdString())},
                           {"flagOnPatient", f->flag}};
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/adverse-drug-reactions"), body);
    };
    DialogOptions options{.enabled = [f] { return !f->description.text().trimmed().isEmpty(); }};
    QPointer<PharmacyRxQueue> self(this);
    const bool done =
        co_await dialog(QStringLiteral("Report Adverse Drug Reaction"), std::move(build),
                        QStringLiteral("Submit Report"), std::move(act), std::move(options));
    // The report alters no row of the list, so nothing is loaded again.
    if (done && self)
        toast(QStringLiteral("Adverse drug reaction reported"));
}

// ---- Returns ----

PharmacyReturns::PharmacyReturns(DesktopApi& api, QString role, QWidget* parent)
    : PharmacyPane(api, QStringLiteral("PharmacyReturns"), parent), role(std::move(role)) {
    // The role is set in the initialiser list, before this first drawing, because rebuild asks
    // _canProcess for it. _load then goes on by itself after the constructor has returned.
    rebuild();
    _load();
}

bool PharmacyReturns::_canProcess() const {
    return staffOrAdmin(role);
}

// Fetches the returns of the chosen status. As in the queue, a reply that is no longer the latest
// is dropped, which matters when the status is changed twice in quick succession.
QCoro::Task<> PharmacyReturns::_load() {
    QPointer<PharmacyReturns> self(this);
    const quint64 t = _next();
    _loading = true;
    rebuild();
    try {
        const Json r = co_await call(QStringLiteral("GET"),
                                     "/api/pharmacy/returns?status=" + queryValue(_statusFilter));
        if (!self || !_latest(t))
            co_return;
        _rows = rows(r);
        _error.reset();
    } catch (...) {
        if (!self || !_latest(t))
            co_return;
        // The rows of the last good load are kept under the error text, and they may belong to the
        // status chosen before.
        _error = failureMessage(std::current_exception());
    }
    _loading = false;
    rebuild();
}

void PharmacyReturns::rebuild() {
    _clear();
    auto* status = dd(_statusFilter,
                      {{"PENDING", "Pending"}, {"ACCEPTED", "Accepted"}, {"REJECTED", "Rejected"}},
                      [this](QString s) {
                          // The status is stored at once, but the load is posted: it redraws
                          // immediately at its start and would replace this drop-down inside its
                          // own signal.
                          _statusFilter = s;
                          QMetaObject::invokeMethod(
                              this, [this] { _load(); }, Qt::QueuedConnection);
                      });
    status->setObjectName(QStringLiteral("returnsStatus"));
    status->setFixedWidth(160);
    _region->addWidget(
        line({webTitle(QStringLiteral("Pharmacy Returns"),
                       QStringLiteral("Review return requests for dispensed medication")),
              status}));
    _region->addWidget(messageBar(_error));
    if (_loading)
        _region->addWidget(thinBar());
    // The message waits until the load is over, so it does not flash up before the first reply.
    // The status is put in lower case: PENDING gives "No pending returns."
    if (_rows.isEmpty() && !_loading) {
        auto* c =
            center(QStringLiteral("No ") + _statusFilter.toLower() + QStringLiteral(" returns."));
        c->setObjectName(QStringLiteral("returnsEmpty"));
        _region->addWidget(c);
    }
    int i = 0;
    for (const Json& r : _rows) {
        // The drug name is preferred, then the item name, and the plain word "Item" stands in when
        // both are blank.
        const QString name = !js(r, "drugName").isEmpty()   ? js(r, "drugName")
                             : !js(r, "itemName").isEmpty() ? js(r, "itemName")
                                                            : QStringLiteral("Item");
        auto* body = new QWidget;
        auto* h = new QHBoxLayout(body);
        h->setContentsMargins(0, 0, 0, 0);
        auto* left = new QVBoxLayout;
        left->addWidget(line({pui::bold(name, 14, 600, QStringLiteral("returnDrug")),
                              pill(statusWord(js(r, "status")), QStringLiteral("#F1F5F9"),
                                   QStringLiteral("#334155"))}));
        left->addWidget(pui::grey(js(r, "patientName") + QStringLiteral(" · Qty returned: ") +
                                      js(r, "quantityReturned") + QStringLiteral(" · ") +
                                      jd(jv(r, "createdAt"), {.time = true}),
                                  12));
        left->addWidget(pui::grey(QStringLiteral("Reason: ") + js(r, "reason"), 12));
        if (r.contains("processedNotes") && !jv(r, "processedNotes").is_null())
            left->addWidget(pui::grey(QStringLiteral("Notes: ") + js(r, "processedNotes"), 12,
                                      QStringLiteral("returnNotes")));
        h->addLayout(left, 1);
        // The row's own status is tested, not the filter, so a row that is already processed gets
        // no buttons.
        if (js(r, "status") == QLatin1String("PENDING") && _canProcess()) {
            const QString id = jsonText(jv(r, "id"));
            auto* accept =
                btn(QStringLiteral("Accept"),
                    [this, id] { _process(id, QStringLiteral("ACCEPTED"), std::nullopt); },
                    {.primary = true});
            accept->setObjectName(QStringLiteral("returnAccept%1").arg(i));
            auto* reject = btn(QStringLiteral("Reject"), [this, id] { _reject(id); },
                               {.color = QColor(0xDC, 0x26, 0x26)});
            reject->setObjectName(QStringLiteral("returnReject%1").arg(i));
            h->addWidget(accept);
            h->addWidget(reject);
        }
        // The number is raised only here, after the two buttons have used it, so returnAccept0 and
        // returnReject0 sit in returnCard0.
        _region->addWidget(card(body, QStringLiteral("#D3DEEF"), 1, QStringLiteral("#FFFFFF"),
                                QStringLiteral("returnCard%1").arg(i++)));
    }
}

// Sets the status of a return through run and loads the list again if that succeeded. With the
// pending filter the accepted row then drops out of view.
QCoro::Task<> PharmacyReturns::_process(QString id, QString status, std::optional<QString> notes) {
    QPointer<PharmacyReturns> self(this);
    Action act = [this, id, status, notes]() -> QCoro::Task<> {
        Json body = {{"status", status.toStdString()}};
        // Without notes the key is left out of the body altogether, so no empty note is sent.
        // Accept passes none.
        if (notes)
            body["processedNotes"] = notes->toStdString();
        co_await call(QStringLiteral("PATCH"), "/api/pharmacy/returns/" + pathSegment(id), body);
    };
    const QString okText = status == QLatin1String("ACCEPTED") ? QStringLiteral("Return accepted")
                                                               : QStringLiteral("Return rejected");
    const bool ok = co_await run(std::move(act), okText);
    if (ok && self) {
        co_await _load();
    }
}

// Rejecting needs a reason, so it goes through a dialog that sends its own PATCH with both the
// status and the notes.
QCoro::Task<> PharmacyReturns::_reject(QString id) {
    QPointer<PharmacyReturns> self(this);
    auto reason = std::make_shared<TextController>();
    DialogBuilder build = [reason](std::function<void()> redraw) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(lbl(QStringLiteral("Reason for rejection *")));
        auto* input = tf(*reason, {.lines = 3, .onChanged = [redraw](QString) { redraw(); }});
        input->setObjectName(QStringLiteral("rejectReason"));
        v->addWidget(input);
        return w;
    };
    Action act = [this, reason, id]() -> QCoro::Task<> {
        const Json body = {{"status", "REJECTED"},
                           {"processedNotes", reason->text().trimmed().toStdString()}};
        co_await call(QStringLiteral("PATCH"), "/api/pharmacy/returns/" + pathSegment(id), body);
    };
    // Spaces alone do not count as a reason. The input calls redraw on each change, so the button
    // can follow the text.
    DialogOptions options{.destructive = true,
                          .enabled = [reason] { return !reason->text().trimmed().isEmpty(); }};
    const bool done = co_await dialog(QStringLiteral("Reject Return"), std::move(build),
                                      QStringLiteral("Reject"), std::move(act), std::move(options));
    if (done && self) {
        toast(QStringLiteral("Return rejected"));
        co_await _load();
    }
}
