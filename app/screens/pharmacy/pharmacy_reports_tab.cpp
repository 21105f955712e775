/*
 * Draws two pharmacy tabs, one with the consumption and dispensing reports and one with the queue
 * of requests awaiting verification. Both follow the same cycle: _load() takes a ticket, shows the
 * loading state, awaits the site and the reply, stores the result or an error, and calls rebuild()
 * to draw from the members. After an await a coroutine first checks that its widget still exists,
 * and a reply is stored only while its ticket is the latest. Buttons change a member or send a
 * request and then go through that cycle again.
 */
#include "screens/pharmacy/pharmacy_reports_tab.h"

#include "api/desktop_api.h"
#include "kit/icons.h"
#include "kit/web_ui.h"
#include "kit/words.h"
#include "screens/patients/patient_ui.h"
#include "screens/pharmacy/pharmacy_readers.h"

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

using namespace pharm;

QString _isoDay(const QDate& day) {
    return day.toString(Qt::ISODate).left(10);
}

namespace {
// The name is also the stem for the labels inside: "kpiLines" yields "kpiLinesValue" and
// "kpiLinesCaption".
QWidget* kpi(const QString& title, const QString& value, const QString& caption,
             const QString& name) {
    auto* body = pui::column({pui::grey(title, 12),
                              pui::bold(value, 22, 700, name + QStringLiteral("Value")),
                              pui::grey(caption, 12, name + QStringLiteral("Caption"))});
    auto* c = card(body, QStringLiteral("#D3DEEF"), 1, QStringLiteral("#FFFFFF"), name);
    c->setFixedWidth(190);
    return c;
}
// The filter, the dropdown, the table and the export all take the category from here, so rows
// without one can be picked as "Uncategorized" like any other group.
QString category(const Json& row) {
    return js(row, "category_name").isEmpty() ? QStringLiteral("Uncategorized")
                                              : js(row, "category_name");
}
// The first text of a pair is the value sent as the period parameter and the second is the button
// label. The buttons appear in this order.
const QList<QPair<QString, QString>>& periods() {
    static const QList<QPair<QString, QString>> p = {{"today", "Today"},
                                                     {"week", "This Week"},
                                                     {"month", "This Month"},
                                                     {"year", "This Year"},
                                                     {"custom", "Custom Range"}};
    return p;
}
} // namespace

PharmacyReports::PharmacyReports(DesktopApi& api, QWidget* parent)
    : PharmacyPane(api, QStringLiteral("PharmacyReports"), parent) {
    // 2592000 seconds are 30 days, so the first report covers the last 30 days up to today.
    _from = _isoDay(QDateTime::currentDateTime().addSecs(-2592000).date());
    _to = _isoDay(QDate::currentDate());
    // The first draw belongs here and not in the base constructor, where rebuild() is still pure
    // virtual.
    rebuild();
    _load();
}

// Callers drop the returned task; the coroutine runs on by itself, so failures have to end in
// _error here instead of reaching a caller.
QCoro::Task<> PharmacyReports::_load() {
    QPointer<PharmacyReports> self(this);
    const quint64 t = _next();
    // The user may switch tabs while the reply is under way. This copy decides both the path and
    // the member that takes the reply, so a report cannot land in the other tab's place.
    const int tab = _tab;
    _loading = true;
    rebuild();
    try {
        const QString s = co_await _site();
        if (!self)
            co_return;
        // _site() reports failure as an empty id. Throwing here leads to the catch below, so a
        // missing site is shown in the message bar like a failed request.
        if (s.isEmpty())
            throw KitFailure(QStringLiteral("No site"));
        QString path;
        if (tab == 0)
            path = "/api/reports/inventory-consumption?site_id=" + queryValue(s) +
                   "&from=" + queryValue(_from) + "&to=" + queryValue(_to);
        else {
            path =
                "/api/pharmacy/reports?site_id=" + queryValue(s) + "&period=" + queryValue(_period);
            // The range is added only when both days are picked; with one missing, the request
            // carries just period=custom.
            if (_period == QLatin1String("custom") && !_customFrom.isEmpty() &&
                !_customTo.isEmpty())
                path += "&dateFrom=" + queryValue(_customFrom) + "&dateTo=" + queryValue(_customTo);
        }
        const Json r = jm(co_await call(QStringLiteral("GET"), path));
        // self is tested first because _latest() reads a member. An overtaken load leaves _loading
        // alone, since the newer load still needs it and will clear it.
        if (!self || !_latest(t))
            co_return;
        (tab == 0 ? _consumptionReport : _dispensingReport) = r;
        _error.reset();
    } catch (...) {
        // The error of an overtaken load is dropped too, or it would appear above the newer
        // result.
        if (!self || !_latest(t))
            co_return;
        // The report already held stays in place, so a failed refresh shows the error above the
        // earlier figures.
        _error = failureMessage(std::current_exception());
    }
    _loading = false;
    rebuild();
}

// The search text matches anywhere in the name or SKU without regard to case, and the category has
// to match exactly unless it is "ALL". Without a report the list is empty.
JsonList PharmacyReports::_filtered() const {
    JsonList out;
    if (!_consumptionReport)
        return out;
    const QString needle = _search.text().toLower();
    for (const Json& r : jl(jv(*_consumptionReport, "items"))) {
        const bool text = needle.isEmpty() || js(r, "name").toLower().contains(needle) ||
                          js(r, "sku").toLower().contains(needle);
        if (text && (_category == QLatin1String("ALL") || category(r) == _category))
            out.append(r);
    }
    return out;
}

// Exports the rows that pass the current search and category, under one heading row. The order of
// the values has to follow the headings, and both mirror the table in _drawRows().
Rows PharmacyReports::exportRows() const {
    Rows out = {{"#", "Item Name", "SKU", "Category", "Unit", "Received", "Consumed", "Returned",
                 "Current Stock"}};
    int i = 1;
    for (const Json& r : _filtered())
        out.append({QString::number(i++), js(r, "name"), js(r, "sku"), category(r), js(r, "unit"),
                    js(r, "received_qty"), js(r, "consumed_qty"), js(r, "returned_qty"),
                    js(r, "current_stock")});
    return out;
}

// The view is made anew on each call, so pointers to widgets of an earlier draw must not be used
// afterwards. What has to survive, such as dates, search text and category, lives in members.
void PharmacyReports::rebuild() {
    _clear();
    _region->addWidget(messageBar(_error));
    auto* tabs =
        webTabs({QStringLiteral("Inventory Consumption"), QStringLiteral("Dispensing Summary")},
                _tab, [this](int i) {
                    _tab = i;
                    // A tab loads by itself only while it has no report. Both tabs share one
                    // ticket, so starting this load discards a reply still awaited for the other
                    // tab; that tab then still has no report and loads when it is opened again.
                    if ((i == 0 ? _consumptionReport : _dispensingReport) == std::nullopt)
                        _load();
                    // Queued, this redraw runs from the event loop after the tab callback has
                    // returned, and Qt drops it if the pane is destroyed first.
                    QMetaObject::invokeMethod(
                        this, [this] { rebuild(); }, Qt::QueuedConnection);
                });
    tabs->setObjectName(QStringLiteral("reportTabs"));
    _region->addWidget(tabs);
    _region->addWidget(_tab == 0 ? _inventory() : _dispensing());
}

QWidget* PharmacyReports::_inventory() {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("consumptionView"));
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    // Picking a day changes the member and redraws the button, but does not fetch anything; the
    // request goes out with "Load Report".
    auto dateBtn = [this](QString* target, const QString& name) {
        auto* b = btn(*target, [this, target] { _pickInto(target); });
        b->setObjectName(name);
        return b;
    };
    auto* controls = new QWidget;
    auto* ch = new QHBoxLayout(controls);
    ch->setContentsMargins(0, 0, 0, 0);
    ch->addWidget(pui::grey(QStringLiteral("From"), 13));
    ch->addWidget(dateBtn(&_from, QStringLiteral("consumptionFrom")));
    ch->addWidget(pui::text(QStringLiteral("→")));
    ch->addWidget(pui::grey(QStringLiteral("To"), 13));
    ch->addWidget(dateBtn(&_to, QStringLiteral("consumptionTo")));
    auto* load = btn(QStringLiteral("Load Report"), [this] { _load(); },
                     {.primary = true, .icon = QStringLiteral("refresh")});
    load->setObjectName(QStringLiteral("loadReport"));
    ch->addWidget(load);
    // Export is offered once there is a report. The lambda passes no fixed rows: they are filtered
    // when it is called, so a search typed after this draw is respected.
    if (_consumptionReport)
        ch->addWidget(exportButtons(
            QStringLiteral("Inventory Consumption ") + _from + QStringLiteral(" to ") + _to,
            QStringLiteral("Period: ") + _from + QStringLiteral(" to ") + _to,
            [this] { return exportRows(); }));
    ch->addStretch();
    v->addWidget(controls);
    // A range of 0 to 0 makes Qt show a busy bar without a percentage.
    if (_loading) {
        auto* bar = new QProgressBar;
        bar->setRange(0, 0);
        v->addWidget(bar);
        return box;
    }
    if (!_consumptionReport)
        return box;
    const Json summary = jm(jv(*_consumptionReport, "summary"));
    const JsonList all = jl(jv(*_consumptionReport, "items"));
    // These figures describe the whole report, so the search and category below do not change
    // them.
    v->addWidget(
        line({kpi(QStringLiteral("Total Received"), jfmt(jn(jv(summary, "total_received"))),
                  QStringLiteral("Units stocked in"), QStringLiteral("kpiReceived")),
              kpi(QStringLiteral("Total Consumed"), jfmt(jn(jv(summary, "total_consumed"))),
                  QStringLiteral("Units dispensed"), QStringLiteral("kpiConsumed")),
              kpi(QStringLiteral("Total Returned"), jfmt(jn(jv(summary, "total_returned"))),
                  QStringLiteral("Units back in stock"), QStringLiteral("kpiReturned")),
              kpi(QStringLiteral("Current Remaining"), jfmt(jn(jv(summary, "total_remaining"))),
                  QStringLiteral("All-time balance"), QStringLiteral("kpiRemaining")),
              kpi(QStringLiteral("Items with Activity"), QString::number(all.size()),
                  QStringLiteral("In this period"), QStringLiteral("kpiActive"))}));
    // "ALL" comes first, then every category once, in the order the items bring them. Items in
    // categories A, B and A give the options ALL, A, B.
    Options cats = {{"ALL", "ALL"}};
    for (const Json& r : all) {
        const QString c = category(r);
        bool seen = false;
        for (const auto& o : cats)
            seen = seen || o.first == c;
        if (!seen)
            cats.append({c, c});
    }
    // Typing redraws only the rows. A full rebuild() would replace the search field itself on each
    // keystroke and take the focus from it.
    auto* search = tf(_search, {.hint = QStringLiteral("Search by name or SKU…"),
                                .onChanged = [this](QString) { _drawRows(); },
                                .width = 280});
    search->setObjectName(QStringLiteral("consumptionSearch"));
    auto* cat = dd(_category, cats, [this](QString c) {
        // An empty choice falls back to "ALL", since an empty category would match no row:
        // category() never returns an empty text.
        _category = c.isEmpty() ? QStringLiteral("ALL") : c;
        QMetaObject::invokeMethod(
            this, [this] { _drawRows(); }, Qt::QueuedConnection);
    });
    cat->setObjectName(QStringLiteral("consumptionCategory"));
    cat->setFixedWidth(200);
    auto* rowsBox = new QWidget;
    // _rowsBox has to point to the new layout before _drawRows() runs at the end, because that is
    // where the rows are put.
    _rowsBox = new QVBoxLayout(rowsBox);
    _rowsBox->setContentsMargins(0, 0, 0, 0);
    v->addWidget(line({search, cat}));
    v->addWidget(rowsBox);
    _drawRows();
    return box;
}

void PharmacyReports::_drawRows() {
    // _dispensing() sets this to null, so a redraw still queued from the category list does
    // nothing once the other tab is shown.
    if (!_rowsBox)
        return;
    pui::clear(_rowsBox);
    const JsonList shown = _filtered();
    // The ending follows the count: "1 item shown", but "0 items shown" and "2 items shown".
    _rowsBox->addWidget(pui::grey(
        QStringLiteral("%1 item%2 shown").arg(shown.size()).arg(shown.size() == 1 ? "" : "s"), 12,
        QStringLiteral("consumptionCount")));
    if (shown.isEmpty()) {
        _rowsBox->addWidget(center(QStringLiteral("No items with activity in this period")));
        return;
    }
    QList<CellRow> cells;
    int i = 1;
    // Numbers run over the filtered rows, so an item's number changes with the search and is no
    // lasting key.
    for (const Json& r : shown)
        cells.append({cell(QString::number(i++)), cell(js(r, "name")), cell(js(r, "sku")),
                      cell(category(r)), cell(js(r, "unit")), cell(jfmt(jn(jv(r, "received_qty")))),
                      cell(jfmt(jn(jv(r, "consumed_qty")))), cell(jfmt(jn(jv(r, "returned_qty")))),
                      cell(jfmt(jn(jv(r, "current_stock"))))});
    // Nine headings, nine numbers and nine cells per row belong together; a new column needs an
    // entry in each of them.
    auto* t = table({"#", "Item Name", "SKU", "Category", "Unit", "Received", "Consumed",
                     "Returned", "Current Stock"},
                    cells, {1, 4, 2, 3, 2, 2, 2, 2, 2});
    t->setObjectName(QStringLiteral("consumptionTable"));
    _rowsBox->addWidget(t);
}

QWidget* PharmacyReports::_dispensing() {
    // The consumption rows went away when rebuild() cleared the region, so the pointer to their
    // layout is dropped before anything can draw into it.
    _rowsBox = nullptr;
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("dispensingView"));
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    auto* controls = new QWidget;
    auto* ch = new QHBoxLayout(controls);
    ch->setContentsMargins(0, 0, 0, 0);
    for (const auto& [key, label] : periods()) {
        // key = key gives the lambda its own copy of the text; C++17 does not allow a structured
        // binding to be captured by name alone.
        auto* b = btn(label,
                      [this, key = key] {
                          _period = key;
                          // A fixed period loads at once. "custom" only redraws, to bring up the
                          // two date buttons, and waits for Apply.
                          if (key != QLatin1String("custom"))
                              _load();
                          else
                              QMetaObject::invokeMethod(
                                  this, [this] { rebuild(); }, Qt::QueuedConnection);
                      },
                      {.primary = _period == key});
        b->setObjectName(QStringLiteral("period_") + key);
        ch->addWidget(b);
    }
    if (_period == QLatin1String("custom")) {
        // The button shows the placeholder until a day is picked. As in the other view, a pick
        // redraws without loading.
        auto dateBtn = [this](QString* target, const QString& empty, const QString& name) {
            auto* b =
                btn(target->isEmpty() ? empty : *target, [this, target] { _pickInto(target); });
            b->setObjectName(name);
            return b;
        };
        ch->addWidget(dateBtn(&_customFrom, QStringLiteral("From"), QStringLiteral("customFrom")));
        ch->addWidget(pui::text(QStringLiteral("→")));
        ch->addWidget(dateBtn(&_customTo, QStringLiteral("To"), QStringLiteral("customTo")));
        auto* apply = btn(QStringLiteral("Apply"), [this] { _load(); });
        apply->setObjectName(QStringLiteral("customApply"));
        ch->addWidget(apply);
    }
    auto* refresh = btn(QString(), [this] { _load(); }, {.icon = QStringLiteral("refresh")});
    refresh->setObjectName(QStringLiteral("dispensingRefresh"));
    ch->addWidget(refresh);
    ch->addStretch();
    v->addWidget(controls);
    if (_loading) {
        v->addWidget(center(QStringLiteral("Loading dispensing report…")));
        return box;
    }
    if (!_dispensingReport)
        return box;
    const Json s = jm(jv(*_dispensingReport, "summary"));
    QString periodLabel;
    // Finds the label for the chosen key, so "week" puts "This Week" under the number of
    // dispensations.
    for (const auto& [key, label] : periods())
        if (key == _period)
            periodLabel = label;
    // Becomes the caption of the ADR figure: {"mild": 2, "severe": 1} reads "mild: 2 · severe: 1".
    // An empty or missing object leads to "No ADRs".
    QStringList adr;
    const Json& sev = jv(s, "adrBySeverity");
    if (sev.is_object())
        for (auto it = sev.begin(); it != sev.end(); ++it)
            adr << QString::fromStdString(it.key()) + QStringLiteral(": ") + jsonText(it.value());
    // A null figure is shown as "0", so the tile does not stay blank.
    auto shown = [&](const char* key) {
        const Json& x = jv(s, key);
        return x.is_null() ? QStringLiteral("0") : jsonText(x);
    };
    // The number of unique drugs below is the length of this list, not a figure from the summary.
    const JsonList top = jl(jv(*_dispensingReport, "topDrugs"));
    v->addWidget(line(
        {kpi(QStringLiteral("Dispensations"), shown("totalDispensations"), periodLabel,
             QStringLiteral("kpiDispensations")),
         kpi(QStringLiteral("Revenue"), QStringLiteral("UGX ") + jfmt(jn(jv(s, "totalRevenue"))),
             QStringLiteral("Drug sales (invoice items)"), QStringLiteral("kpiRevenue")),
         kpi(QStringLiteral("Unique Drugs Sold"), QString::number(top.size()),
             QStringLiteral("Distinct drug types"), QStringLiteral("kpiDrugs")),
         kpi(QStringLiteral("Invoice Line Items"), shown("totalItems"),
             QStringLiteral("Pharmacy invoice lines"), QStringLiteral("kpiLines")),
         kpi(QStringLiteral("ADR Reports"), shown("totalAdrs"),
             adr.isEmpty() ? QStringLiteral("No ADRs") : adr.join(QStringLiteral(" · ")),
             QStringLiteral("kpiAdrs")),
         kpi(QStringLiteral("Returns"), shown("totalReturns"),
             shown("pendingReturns") + QStringLiteral(" pending review"),
             QStringLiteral("kpiReturns"))}));
    if (!top.isEmpty()) {
        v->addWidget(heading(QStringLiteral("Top Drugs by Quantity Dispensed")));
        QList<CellRow> cells;
        int i = 1;
        for (const Json& d : top) {
            // Takes name first, then itemName, and a dash when both are empty, so a row is kept
            // even without a name.
            const QString name = !js(d, "name").isEmpty()       ? js(d, "name")
                                 : !js(d, "itemName").isEmpty() ? js(d, "itemName")
                                                                : QStringLiteral("—");
            cells.append({cell(QString::number(i++)), cell(name), cell(jfmt(jn(jv(d, "totalQty")))),
                          cell(QStringLiteral("UGX ") + jfmt(jn(jv(d, "totalRevenue"))))});
        }
        auto* t = table({"#", "Drug", "Qty Dispensed", "Est. Revenue (UGX)"}, cells, {1, 5, 3, 3});
        t->setObjectName(QStringLiteral("topDrugs"));
        v->addWidget(t);
    }
    // The period printed here comes from the reply itself, not from the chosen button or dates.
    const Json& p = jv(*_dispensingReport, "period");
    if (p.is_object())
        v->addWidget(pui::grey(QStringLiteral("Period: ") + jd(jv(p, "from")) +
                                   QStringLiteral(" – ") + jd(jv(p, "to")),
                               12, QStringLiteral("periodLine")));
    return box;
}

// ---- Legacy verification ----

PharmacyVerify::PharmacyVerify(DesktopApi& api, QWidget* parent)
    : PharmacyPane(api, QStringLiteral("PharmacyVerify"), parent) {
    rebuild();
    _load();
}

// Dosage and duration have no fields of their own in the table's source; they are read out of the
// line's notes, with a dash when the label is absent.
QString PharmacyVerify::_part(const Json& line, const QString& label) {
    return notePart(js(line, "notes"), label);
}

// The texts are taken by value because the click handlers that call this return at the first
// suspension, and their temporaries are gone by then.
QCoro::Task<> PharmacyVerify::_send(QString method, QString path, QString done) {
    QPointer<PharmacyVerify> self(this);
    // The inner coroutine reads this, method and path from the lambda object, not from its own
    // frame, so the Action must live until the call ends. It is therefore moved into run().
    Action act = [this, method, path]() -> QCoro::Task<> { co_await call(method, path); };
    // The queue is fetched again only after run() yields true; otherwise the cards stay as they
    // are.
    if (co_await run(std::move(act), done) && self)
        co_await _load();
}

// Pressing Refresh twice starts two loads, and only the reply with the later ticket is stored,
// whichever arrives first.
QCoro::Task<> PharmacyVerify::_load() {
    QPointer<PharmacyVerify> self(this);
    const quint64 t = _next();
    _loading = true;
    rebuild();
    try {
        if (!_siteId)
            _siteId.reset();
        const QString s = co_await _site();
        if (!self)
            co_return;
        const Json queueReply = co_await call(
            QStringLiteral("GET"), "/api/pharmacy/verify-queue?site_id=" + queryValue(s));
        const JsonList queue = rows(queueReply);
        if (!self || !_latest(t))
            co_return;
        // The queue is replaced as a whole, so references to its old entries end here; the cards
        // keep copies of the ids they need.
        _queue = queue;
        _error.reset();
    } catch (...) {
        if (!self || !_latest(t))
            co_return;
        _error = failureMessage(std::current_exception());
    }
    _loading = false;
    rebuild();
}

void PharmacyVerify::rebuild() {
    _clear();
    auto* refresh =
        btn(QStringLiteral("Refresh"), [this] { _load(); }, {.icon = QStringLiteral("refresh")});
    refresh->setObjectName(QStringLiteral("verifyRefresh"));
    _region->addWidget(
        line({webTitle(QStringLiteral("Pharmacy Verification"),
                       QStringLiteral(
                           "Review pending self-requests and transfer to cashier once verified")),
              refresh}));
    _region->addWidget(messageBar(_error));
    // While loading, the cards are left out, and with them the transfer and remove buttons, so a
    // request cannot be sent again from this list before the reply is in.
    if (_loading) {
        auto* bar = new QProgressBar;
        bar->setRange(0, 0);
        _region->addWidget(bar);
        return;
    }
    if (_queue.isEmpty()) {
        _region->addWidget(center(QStringLiteral("No pending requests to verify")));
        return;
    }
    // The index becomes part of the object names, as in "verifyTransfer0". It is a position in the
    // queue and may mean another request after a reload.
    int i = 0;
    for (const Json& r : _queue)
        _region->addWidget(_card(r, i++));
}

QWidget* PharmacyVerify::_card(const Json& request, int index) {
    auto* body = new QWidget;
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    // A request without a patient object is titled "Walk-in Customer".
    const Json& p = jv(request, "patient");
    const QString name = p.is_object() ? js(p, "firstName") + QLatin1Char(' ') + js(p, "lastName")
                                       : QStringLiteral("Walk-in Customer");
    // The id is copied into the click handler, because request refers to an entry of _queue that
    // the next load replaces.
    const QString id = jsonText(jv(request, "id"));
    auto* transfer =
        btn(QStringLiteral("Transfer to Cashier"),
            [this, id] {
                _send(QStringLiteral("POST"), "/api/pharmacy/verify/" + pathSegment(id),
                      QStringLiteral("Transferred to cashier"));
            },
            {.primary = true, .icon = QStringLiteral("check")});
    transfer->setObjectName(QStringLiteral("verifyTransfer%1").arg(index));
    v->addWidget(
        line({pui::bold(name, 16, 600, QStringLiteral("verifyName")),
              pill(js(request, "visitCode"), QStringLiteral("#FFFFFF"), QStringLiteral("#334155")),
              transfer}));
    v->addWidget(pui::grey(jd(jv(request, "createdAt"), {.time = true}), 12));
    // The lines come from drugItems; invoiceItems stand in only when that list is empty.
    JsonList lines = jl(jv(request, "drugItems"));
    if (lines.isEmpty())
        lines = jl(jv(request, "invoiceItems"));
    QList<CellRow> cells;
    int n = 0;
    for (const Json& l : lines) {
        QWidget* remove = nullptr;
        // A line without an id cannot be named in the DELETE path, so it gets no remove button.
        if (!js(l, "id").isEmpty()) {
            const QString lineId = js(l, "id");
            auto* b = new QToolButton;
            b->setIcon(kitIcon(QStringLiteral("delete"), QColor(0xDC, 0x26, 0x26)));
            b->setAutoRaise(true);
            // n counts every line, with or without a button, so "verifyRemove0_2" belongs to the
            // third row of the first card.
            b->setObjectName(QStringLiteral("verifyRemove%1_%2").arg(index).arg(n));
            QObject::connect(b, &QToolButton::clicked, this, [this, lineId] {
                _send(QStringLiteral("DELETE"), "/api/invoice-items/" + pathSegment(lineId),
                      QStringLiteral("Item removed"));
            });
            remove = b;
        }
        // The empty widget fills the last cell, so rows without a button still have seven cells.
        cells.append({cell(js(l, "description")), cell(_part(l, QStringLiteral("Dosage"))),
                      cell(_part(l, QStringLiteral("Duration"))), cell(js(l, "quantity")),
                      cell(moneyText(jv(l, "unitPrice"))), cell(moneyText(jv(l, "lineTotal"))),
                      remove ? remove : new QWidget});
        ++n;
    }
    v->addWidget(table({"Item", "Dosage", "Duration", "Qty", "Unit Price", "Amount", "Remove"},
                       cells, {4, 2, 2, 1, 2, 2, 1}));
    // The total adds up invoiceItems, whichever list the table shows. Lines of 5000 and 2500 give
    // "Grand Total  UGX 7,500", and no lines give 0.
    double total = 0;
    for (const Json& l : jl(jv(request, "invoiceItems")))
        total += jn(jv(l, "lineTotal"));
    auto* t = pui::bold(QStringLiteral("Grand Total  UGX ") + jfmt(total), 14, 700,
                        QStringLiteral("verifyTotal"));
    t->setAlignment(Qt::AlignRight);
    v->addWidget(t);
    return card(body, QStringLiteral("#D3DEEF"), 1, QStringLiteral("#FFFFFF"),
                QStringLiteral("verifyCard%1").arg(index));
}
