/*
 * Runs the pharmacy page: a header, a tab strip and one content area that holds either a
 * self-contained pane or the dispense queue drawn here. _load fetches the legacy count and then
 * the queue, stores both in fields and calls rebuild, which redraws the strip and, where needed,
 * the content. Queue rows stay as JSON, and static readers turn them into names, doses and totals
 * for the cards. Card buttons start coroutines that post to the server and then load again, so the
 * screen shows what the server holds and not a local edit.
 */
#include "screens/pharmacy/pharmacy_screen.h"

#include "api/desktop_api.h"
#include "kit/common.h"
#include "kit/icons.h"
#include "kit/roles.h"
#include "kit/web_ui.h"
#include "kit/words.h"
#include "screens/patients/patient_ui.h"
#include "screens/pharmacy/pharmacy_pane.h"
#include "screens/pharmacy/pharmacy_readers.h"
#include "screens/pharmacy/pharmacy_reports_tab.h"
#include "screens/pharmacy/pharmacy_rx_tabs.h"
#include "screens/pharmacy/pharmacy_stock_tab.h"
#include "screens/pharmacy/pharmacy_supply_tabs.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>

#include <memory>

using namespace pharm;

namespace {
// Strict test: a JSON true counts as inpatient, while the text "true" or the number 1 does not.
bool isIpd(const Json& row) {
    return jv(row, "isIPD") == Json(true);
}
} // namespace

// Lays out three fixed parts from top to bottom: header, strip, content. Later redraws touch the
// last two and leave the header alone.
PharmacyScreen::PharmacyScreen(DesktopApi& api, std::optional<QString> role, QWidget* parent)
    : QWidget(parent), api(api), role(std::move(role)) {
    setObjectName(QStringLiteral("PharmacyScreen"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    // The header first, the tabs under it.
    auto* head = new QVBoxLayout;
    head->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, 0);
    head->addWidget(pageHeader(QStringLiteral("Pharmacy"),
                               QStringLiteral("Prescriptions, dispensing, returns, suppliers, "
                                              "purchase orders and stock")));
    v->addLayout(head);
    _strip = new QVBoxLayout;
    _strip->setContentsMargins(kPageMargin, 0, kPageMargin, 0);
    v->addLayout(_strip);
    _content = new QVBoxLayout;
    v->addLayout(_content, 1);
    // Both layouts must exist by now, because rebuild clears and fills them. With _tab at 0 this
    // creates the prescription queue pane before anything has been fetched here.
    rebuild();
    // The task is not awaited: it runs up to its first real wait, the constructor returns, and the
    // rest follows from the event loop.
    _load();
}

// Positions matter here, since rebuild switches on the same numbers: "Returns" is 2 and "Reports"
// is 7. A label inserted in the middle would shift the views behind it.
QStringList PharmacyScreen::tabLabels() const {
    QStringList labels = {"Prescription Queue", "Dispense Queue", "Returns", "Suppliers",
                          "Purchase Orders",    "Reorder Alerts", "Stock",   "Reports"};
    // Being last, at index 8, this tab can come and go without moving the others. A count of 3
    // gives "Verification (Legacy) (3)".
    if (_legacyCount > 0)
        labels << QStringLiteral("Verification (Legacy) (%1)").arg(_legacyCount);
    return labels;
}

// Works in two independent stages, the legacy count and then the queue, so trouble in the first
// does not stop the second.
QCoro::Task<> PharmacyScreen::_load() {
    // The page can be destroyed while a request is pending. The pointer then turns null, and it is
    // tested after the waits, in the catch block too, before a member is touched.
    QPointer<PharmacyScreen> self(this);
    _loading = true;
    // Drawn once before fetching so that the dispense view, if selected, shows its progress bar.
    rebuild();
    // A failure in this stage is swallowed: the legacy count keeps its earlier value and the
    // labels stay as they were.
    try {
        const Json listReply = co_await api.listSites();
        const JsonList list = rows(listReply);
        if (!self)
            co_return;
        // The count is asked for the first listed site. With no sites there is no request and the
        // count is left alone.
        if (!list.isEmpty()) {
            const Json r = co_await call(QStringLiteral("GET"),
                                         "/api/pharmacy/verify-queue?site_id=" +
                                             queryValue(jsonText(jv(list.front(), "id"))));
            if (self)
                _legacyCount = static_cast<int>(rows(r).size());
        }
    } catch (...) {
    }
    if (!self)
        co_return;
    try {
        const Json r = co_await api.listDispenseQueue();
        if (!self)
            co_return;
        // The whole list is replaced, and an error left by an earlier attempt is cleared with it.
        _queue = rows(r);
        _error.reset();
    } catch (...) {
        if (!self)
            co_return;
        // The rows of the last good fetch stay in _queue, so the view shows the message above the
        // old cards.
        _error = failureMessage(std::current_exception());
    }
    _loading = false;
    rebuild();
}

// The strip is redrawn on each call, because the labels and the selected tab may have changed. The
// content is replaced under the narrower condition below.
void PharmacyScreen::rebuild() {
    pui::clear(_strip);
    auto* tabs = webTabs(tabLabels(), _tab, [this](int i) {
        _tab = i;
        // Queued, because rebuild clears the strip that holds the clicked tab. Running it at once
        // would pull the widget away while its click is still being handled.
        QMetaObject::invokeMethod(
            this, [this] { rebuild(); }, Qt::QueuedConnection);
    });
    tabs->setObjectName(QStringLiteral("pharmacyTabs"));
    _strip->addWidget(tabs);
    // Tab 1, and a number outside 0 to 8, mean the dispense queue: 4 stays 4, while 9 becomes 1.
    const int shown = (_tab == 0 || (_tab >= 2 && _tab <= 8)) ? _tab : 1;
    // Each tab other than the queue is a new view whenever it becomes the selected one.
    if (shown != _builtTab || shown == 1) {
        // A pane that is already up is kept, so a load finishing in the background does not reset
        // what the user has set in it. The dispense queue is plain widgets drawn from this page's
        // fields and has to be made again to show new values.
        pui::clear(_content);
        _tabView = nullptr;
        _builtTab = shown;
        // The panes take a plain string, so an absent role reaches them as an empty one.
        const QString r = role.value_or(QString());
        QWidget* view = nullptr;
        switch (shown) {
        case 0:
            view = new PharmacyRxQueue(api, r);
            break;
        case 2:
            view = new PharmacyReturns(api, r);
            break;
        case 3:
            view = new PharmacySuppliers(api);
            break;
        case 4:
            view = new PharmacyPurchaseOrders(api);
            break;
        case 5:
            view = new PharmacyReorder(api);
            break;
        case 6:
            view = new PharmacyStock(api);
            break;
        case 7:
            view = new PharmacyReports(api);
            break;
        case 8:
            view = new PharmacyVerify(api);
            break;
        // Reached with shown at 1. The queue view has no scrolling of its own, so it is wrapped in
        // a resizable scroll area.
        default: {
            auto* scroll = new QScrollArea;
            scroll->setWidgetResizable(true);
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setWidget(_dispenseView());
            view = scroll;
        }
        }
        _tabView = view;
        _content->addWidget(view);
    }
}

// ---- Dispense queue ----

JsonList PharmacyScreen::_items(const Json& row) {
    // The first non-empty list wins, and invoiceItems is the last resort even when it is empty. A
    // row with an empty billedPrescriptions and two drugItems yields those two; callers must still
    // expect an empty result.
    for (const char* key : {"billedPrescriptions", "drugItems"}) {
        const JsonList l = jl(jv(row, key));
        if (!l.isEmpty())
            return l;
    }
    return jl(jv(row, "invoiceItems"));
}

// Splits the queue into two kinds of row. A prescription row is shown as awaiting payment, sums
// its own lines and gets no dispense button; another row is shown as paid and takes its total from
// the invoice.
bool PharmacyScreen::_isRx(const Json& row) {
    return js(row, "source") == QLatin1String("prescription");
}

QString PharmacyScreen::_pname(const Json& row) {
    const Json& p = jv(row, "patient");
    // Anything but an object, null included, is treated as a sale without a registered patient.
    if (!p.is_object())
        return QStringLiteral("Walk-in Customer");
    return js(p, "firstName") + QLatin1Char(' ') + js(p, "lastName");
}

// Lines come in two shapes, told apart by drugName. With it, dosage and frequency are fields of
// their own, so "500mg" and "BD" give "500mg · BD" and neither gives a dash; without it, the dose
// is looked up inside the notes text.
QString PharmacyScreen::_dose(const Json& line) {
    if (!js(line, "drugName").isEmpty()) {
        QStringList parts;
        for (const char* key : {"dosage", "frequency"})
            if (!js(line, key).isEmpty())
                parts << js(line, key);
        return parts.isEmpty() ? QStringLiteral("—") : parts.join(QStringLiteral(" · "));
    }
    return notePart(js(line, "notes"), QStringLiteral("Dosage"));
}

// Uses the same split as _dose. The dash stands for a null duration, while a duration that is
// present but empty stays empty.
QString PharmacyScreen::_dur(const Json& line) {
    if (!js(line, "drugName").isEmpty())
        return js(line, "duration").isEmpty() && jv(line, "duration").is_null()
                   ? QStringLiteral("—")
                   : js(line, "duration");
    return notePart(js(line, "notes"), QStringLiteral("Duration"));
}

// A line without drugName brings its own lineTotal, taken as it is. Otherwise the amount is unit
// price times quantity, with 0 counted as 1: at 500 each, quantity 3 gives 1500 and quantity 0
// gives 500.
double PharmacyScreen::_line(const Json& line) {
    if (js(line, "drugName").isEmpty())
        return jn(jv(line, "lineTotal"));
    double q = jn(jv(line, "quantity"));
    if (q == 0)
        q = 1;
    return jn(jv(line, "unitPrice")) * q;
}

// A prescription row is summed from its lines with the same rule for zero quantities as _line: 500
// × 2 plus 200 × 0 counts as 1000 + 200 = 1200. No lines give 0.
double PharmacyScreen::_total(const Json& row) {
    if (!_isRx(row))
        return jn(jv(jm(jv(row, "invoice")), "totalAmount"));
    double t = 0;
    for (const Json& l : _items(row)) {
        double q = jn(jv(l, "quantity"));
        if (q == 0)
            q = 1;
        t += jn(jv(l, "unitPrice")) * q;
    }
    return t;
}

// The caller passes the time in, so the answer depends on the arguments alone. Outpatient rows and
// rows without a readable admission date are not overdue.
bool PharmacyScreen::_overdue(const Json& row, const QDateTime& now) {
    if (!isIpd(row))
        return false;
    const QDateTime at = QDateTime::fromString(js(row, "ipdAdmissionDate"), Qt::ISODateWithMs);
    if (!at.isValid())
        return false;
    // Integer division drops the started hour before comparing: 24 h 59 min counts as 24 and is
    // not overdue, 25 h 0 min counts as 25 and is.
    return at.secsTo(now) / 3600 > 24;
}

// Builds the whole queue view from _queue, _filter, _loading and _error, and keeps no reference to
// its widgets. A change to one of those fields therefore shows after the next rebuild.
QWidget* PharmacyScreen::_dispenseView() {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("dispenseView"));
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(16, 16, 16, 16);
    auto* refresh =
        btn(QStringLiteral("Refresh"), [this] { _load(); }, {.icon = QStringLiteral("refresh")});
    refresh->setObjectName(QStringLiteral("dispenseRefresh"));
    v->addWidget(line({webTitle(QStringLiteral("Dispense Queue"),
                                QStringLiteral("Billed and paid prescriptions ready to dispense")),
                       refresh}));
    v->addWidget(messageBar(_error));
    // The counts cover the whole queue, whatever filter is chosen, so the buttons keep their
    // figures. With 10 rows of which 3 are inpatient they read 10, 7 and 3.
    int ipd = 0;
    for (const Json& r : _queue)
        ipd += isIpd(r) ? 1 : 0;
    const int all = static_cast<int>(_queue.size());
    auto* filters = new QWidget;
    auto* fh = new QHBoxLayout(filters);
    fh->setContentsMargins(0, 0, 0, 0);
    for (const auto& [key, label, n] :
         {std::tuple{QStringLiteral("all"), QStringLiteral("All"), all},
          std::tuple{QStringLiteral("opd"), QStringLiteral("OPD (Outpatient)"), all - ipd},
          std::tuple{QStringLiteral("ipd"), QStringLiteral("IPD (Inpatient)"), ipd}}) {
        // A zero count is left off, giving "All" and not "All 0".
        const QString text = n >= 1 ? label + QLatin1Char(' ') + QString::number(n) : label;
        auto* b = btn(text,
                      [this, key = key] {
                          // The key was copied into the handler, because the tuple it was bound to
                          // is gone once the loop ends. The redraw is queued since it removes this
                          // very button.
                          _filter = key;
                          QMetaObject::invokeMethod(
                              this, [this] { rebuild(); }, Qt::QueuedConnection);
                      },
                      {.primary = _filter == key, .color = QColor(0x0F, 0x17, 0x2A)});
        b->setObjectName(QStringLiteral("dispenseFilter_") + key);
        fh->addWidget(b);
    }
    fh->addStretch();
    v->addWidget(filters);
    if (_loading) {
        auto* bar = new QProgressBar;
        // A range of 0 to 0 makes Qt show a moving busy bar, as the progress is unknown.
        bar->setRange(0, 0);
        bar->setMaximumHeight(4);
        bar->setTextVisible(false);
        v->addWidget(bar);
    }
    // Splitting keeps the server's order inside both groups, and joining them below puts
    // inpatients first.
    JsonList ipdRows, opdRows;
    for (const Json& r : _queue)
        (isIpd(r) ? ipdRows : opdRows).append(r);
    JsonList shown = _filter == "ipd" ? ipdRows : _filter == "opd" ? opdRows : ipdRows + opdRows;
    // The empty message waits until loading is over, so a first fetch does not look like an empty
    // queue.
    if (shown.isEmpty() && !_loading) {
        auto* c = center(QStringLiteral("No prescriptions pending dispensation"));
        c->setObjectName(QStringLiteral("dispenseEmpty"));
        v->addWidget(c);
    }
    int i = 0;
    for (const Json& r : shown) {
        // Headings are placed by position and only in the unfiltered list. With 2 inpatient and 3
        // outpatient rows, one comes before card 0 and the other before card 2; with no
        // inpatients, the outpatient heading comes before card 0.
        if (_filter == "all" && i == 0 && !ipdRows.isEmpty())
            v->addWidget(coloured(QStringLiteral("IPD — Inpatient (%1)").arg(ipdRows.size()),
                                  QStringLiteral("#7E22CE"), 14, 600,
                                  QStringLiteral("ipdHeading")));
        if (_filter == "all" && i == ipdRows.size() && !opdRows.isEmpty())
            v->addWidget(coloured(QStringLiteral("OPD — Outpatient (%1)").arg(opdRows.size()),
                                  QStringLiteral("#15803D"), 14, 600,
                                  QStringLiteral("opdHeading")));
        v->addWidget(_card(r, i));
        ++i;
    }
    v->addStretch();
    return box;
}

// The index goes into the object names of the card and its buttons, nothing else. It is a position
// in the list as drawn, so the same row can have another index under another filter.
QWidget* PharmacyScreen::_card(const Json& row, int index) {
    const QDateTime now = QDateTime::currentDateTime();
    const bool billed = _isRx(row), ipd = isIpd(row);
    // The urgent flag counts for inpatients alone; on an outpatient row it is ignored.
    const bool urgent = ipd && jv(row, "ipdPharmacyUrgent") == Json(true);
    const bool overdue = _overdue(row, now);
    QString border;
    // Outpatient borders show payment, amber for billed and green for paid. Inpatient borders show
    // urgency, red for urgent or overdue and purple otherwise.
    if (!ipd)
        border = billed ? QStringLiteral("#FCD34D") : QStringLiteral("#BBF7D0");
    else
        border = urgent || overdue ? QStringLiteral("#F87171") : QStringLiteral("#D8B4FE");
    auto* body = new QWidget;
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    auto* first = new QWidget;
    auto* h = new QHBoxLayout(first);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(pui::bold(_pname(row), 14, 600, QStringLiteral("dispensePatient")));
    h->addWidget(pill(js(row, "visitCode"), QStringLiteral("#F1F5F9"), QStringLiteral("#0F172A")));
    if (ipd)
        h->addWidget(
            pill(QStringLiteral("IPD"), QStringLiteral("#F3E8FF"), QStringLiteral("#6B21A8")));
    if (urgent)
        h->addWidget(pill(QStringLiteral("URGENT"), QStringLiteral("#DC2626"),
                          QStringLiteral("#FFFFFF"), QStringLiteral("urgentBadge")));
    if (overdue)
        h->addWidget(pill(QStringLiteral(">24h Admitted"), QStringLiteral("#FEE2E2"),
                          QStringLiteral("#991B1B"), QStringLiteral("overdueBadge")));
    h->addWidget(billed ? pill(QStringLiteral("BILLED · AWAITING PAYMENT"),
                               QStringLiteral("#FEF3C7"), QStringLiteral("#92400E"))
                        : pill(statusWord(QStringLiteral("PAID")), QStringLiteral("#DCFCE7"),
                               QStringLiteral("#166534")));
    h->addStretch();
    // Needs a known role from the allowed set; without a role there is no button. The handler
    // holds a copy of the row, because _queue may be replaced while the card is up.
    if (ipd && role && urgentFlagRoles().contains(*role)) {
        auto* u = btn(urgent ? QStringLiteral("Urgent") : QStringLiteral("Mark Urgent"),
                      [this, row] { _urgent(row); },
                      {.danger = urgent,
                       .color = QColor(0xDC, 0x26, 0x26),
                       .icon = QStringLiteral("warning")});
        u->setObjectName(QStringLiteral("urgentToggle%1").arg(index));
        h->addWidget(u);
    }
    // Handing over is the pharmacy's: other roles of the section see the queue only.
    if (!billed && role && pharm::staffOrAdmin(*role)) {
        // A row already dispensed keeps its button but gets an empty handler, so _dispense cannot
        // be started from it.
        const bool done = jv(row, "isDispensed") == Json(true);
        auto* d = btn(QStringLiteral("Dispense All"),
                      done ? std::function<void()>()
                           : std::function<void()>([this, row] { _dispense(row); }),
                      {.primary = true, .icon = QStringLiteral("check_circle")});
        d->setObjectName(QStringLiteral("dispenseAll%1").arg(index));
        h->addWidget(d);
    }
    v->addWidget(first);
    QString second = dayDateTime(jv(row, "createdAt")) + QStringLiteral(" · Invoice ") +
                     (js(jm(jv(row, "invoice")), "invoiceNumber").isEmpty()
                          ? QStringLiteral("—")
                          : js(jm(jv(row, "invoice")), "invoiceNumber"));
    if (ipd) {
        // The admission date is added if it can be parsed, and ward and bed if they are filled:
        // "ICU" and "4" give "ICU · Bed 4".
        if (parseIsoDateTime(js(row, "ipdAdmissionDate")))
            second += QStringLiteral(" · Admitted ") + dayDate(jv(row, "ipdAdmissionDate"));
        QStringList place;
        if (!js(row, "ipdWard").isEmpty())
            place << js(row, "ipdWard");
        if (!js(row, "ipdBed").isEmpty())
            place << QStringLiteral("Bed ") + js(row, "ipdBed");
        if (!place.isEmpty())
            second += QStringLiteral(" · ") + place.join(QStringLiteral(" · "));
    }
    v->addWidget(pui::grey(second, 12, QStringLiteral("dispenseLine2")));
    // At most one notice appears: billed rows get the payment one, a closed visit that is not
    // billed gets the hand-over one, and other rows get none.
    if (billed)
        v->addWidget(pui::box(
            coloured(QStringLiteral("Prescription billed — prepare medications. "
                                    "Dispense once payment is collected by cashier."),
                     QStringLiteral("#92400E")),
            QColor(0xFF, 0xFB, 0xEB), QColor(0xFD, 0xE6, 0x8A), 8, QStringLiteral("billedNotice")));
    else if (js(row, "status") == QLatin1String("CLOSED"))
        v->addWidget(pui::box(
            coloured(QStringLiteral("Visit is closed — patient paid and was seen by "
                                    "the doctor. Please dispense and hand over the "
                                    "medications."),
                     QStringLiteral("#1E40AF")),
            QColor(0xEF, 0xF6, 0xFF), QColor(0xBF, 0xDB, 0xFE), 8, QStringLiteral("closedNotice")));
    if (!billed && !js(row, "prescriptionText").isEmpty())
        v->addWidget(pui::box(
            pui::column({pui::bold(QStringLiteral("Doctor's Prescription Notes"), 13),
                         pui::text(js(row, "prescriptionText"))}),
            QColor(0xF8, 0xFA, 0xFC), QColor(0xE2, 0xE8, 0xF0), 8, QStringLiteral("rxNotes")));
    QList<CellRow> cells;
    for (const Json& l : _items(row)) {
        // Takes the drug name, then the description, then a dash, to cover both line shapes.
        const QString name = !js(l, "drugName").isEmpty()      ? js(l, "drugName")
                             : !js(l, "description").isEmpty() ? js(l, "description")
                                                               : QStringLiteral("—");
        // A null quantity is shown as 1, matching the fallback used for the amounts.
        const QString qty = jv(l, "quantity").is_null() ? QStringLiteral("1") : js(l, "quantity");
        cells.append({cell(name), cell(_dose(l)), cell(_dur(l)),
                      pill(qty, QStringLiteral("#F1F5F9"), QStringLiteral("#334155")),
                      cell(money(jn(jv(l, "unitPrice")))), cell(money(_line(l)))});
    }
    v->addWidget(table({"Item", "Dosage", "Duration", "Qty", "Unit Price", "Amount"}, cells,
                       {4, 3, 2, 1, 2, 2}));
    QStringList outside;
    for (const Json& l : _items(row))
        if (jv(l, "outsideStock") == Json(true))
            outside << js(l, "drugName");
    if (!outside.isEmpty())
        v->addWidget(pui::box(
            coloured(QStringLiteral("Outside stock: ") + outside.join(QStringLiteral(", ")) +
                         QStringLiteral(". Not linked to a stock item, so dispensing leaves the "
                                        "stock as it is."),
                     QStringLiteral("#92400E")),
            QColor(0xFF, 0xFB, 0xEB), QColor(0xFD, 0xE6, 0x8A), 8,
            QStringLiteral("outsideStockNotice")));
    auto* total = pui::bold(QStringLiteral("Grand Total   ") + money(_total(row)), 14, 700,
                            QStringLiteral("dispenseTotal"));
    total->setAlignment(Qt::AlignRight);
    v->addWidget(total);
    // Urgent or overdue cards also get a border of 2 where others have 1.
    return card(body, border, urgent || overdue ? 2 : 1, QStringLiteral("#FFFFFF"),
                QStringLiteral("dispenseCard%1").arg(index));
}

// The request toggles, so the same call marks and unmarks. Nothing is changed locally: the new
// state arrives with the reload.
QCoro::Task<> PharmacyScreen::_urgent(Json row) {
    QPointer<PharmacyScreen> self(this);
    const QString id = jsonText(jv(row, "id"));
    Action act = [this, id]() -> QCoro::Task<> {
        co_await call(QStringLiteral("POST"),
                      "/api/pharmacy/dispense-queue/" + pathSegment(id) + "/toggle-urgent");
    };
    const bool ok = co_await run(std::move(act), QStringLiteral("Updated"));
    if (ok && self)
        _load();
}

// Asks for a quantity per line, sends them together, then reloads. The lines are copied up front,
// so a refresh of the queue during the dialog does not change what is being handed over.
QCoro::Task<> PharmacyScreen::_dispense(Json row) {
    QPointer<PharmacyScreen> self(this);
    const JsonList lines = _items(row);
    if (lines.isEmpty()) {
        toast(QStringLiteral("No billed medicines on this visit: add them to the bill first"));
        co_return;
    }
    // One text controller per line, in line order. The vector is shared by the builder, the
    // confirm action and the enabled check; the unique pointers keep a controller's address fixed
    // while the vector grows.
    auto fields = std::make_shared<std::vector<std::unique_ptr<TextController>>>();
    for (const Json& l : lines) {
        auto c = std::make_unique<TextController>();
        // Starts from the quantity on the line, or 1 if it has none, so an unchanged dialog
        // dispenses what was billed.
        c->setText(jv(l, "quantity").is_null() ? QStringLiteral("1") : js(l, "quantity"));
        fields->push_back(std::move(c));
    }
    // Tries three keys, as the name sits under a different one depending on the list _items
    // picked. With none filled the result is empty, shown as "Item" and sent as null.
    auto nameOf = [](const Json& l) {
        for (const char* key : {"drugName", "description", "itemName"})
            if (!js(l, key).isEmpty())
                return js(l, key);
        return QString();
    };
    const QString heading = _pname(row) + QStringLiteral(" · ") + js(row, "visitCode");
    DialogBuilder build = [fields, lines, heading,
                           nameOf](std::function<void()> redraw) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(pui::grey(heading, 13));
        for (int i = 0; i < lines.size(); ++i) {
            const QString n = nameOf(lines[i]);
            // The typed text lives in the controller and not in this widget, so it does not depend
            // on how long the widget lasts.
            auto* q =
                tf(*(*fields)[static_cast<std::size_t>(i)],
                   {.number = true, .onChanged = [redraw](QString) { redraw(); }, .width = 80});
            q->setObjectName(QStringLiteral("dispenseQty%1").arg(i));
            v->addWidget(line({pui::text(n.isEmpty() ? QStringLiteral("Item") : n), q}));
        }
        return w;
    };
    const QString id = jsonText(jv(row, "id"));
    auto reply = std::make_shared<Json>();
    Action confirm = [this, fields, lines, nameOf, id, reply]() -> QCoro::Task<> {
        Json out = Json::array();
        // lines[i] belongs to the i-th controller: the two lists were filled together and neither
        // changes size afterwards.
        for (int i = 0; i < lines.size(); ++i) {
            const Json& l = lines[i];
            const QString n = nameOf(l);
            Json d = {{"name", n.isEmpty() ? Json() : Json(n.toStdString())},
                      {"itemName", n.isEmpty() ? Json() : Json(n.toStdString())}};
            // The stock link is sent if the line has one. A line without it goes out by name
            // alone.
            if (!js(l, "inventoryItemId").isEmpty())
                d["itemId"] = jv(l, "inventoryItemId");
            // Dereferenced without a test, which relies on the enabled check below having accepted
            // the text first.
            d["qty"] = *wholeText((*fields)[static_cast<std::size_t>(i)]->text());
            d["unitPrice"] = jv(l, "unitPrice");
            d["notes"] = jv(l, "notes");
            out.push_back(d);
        }
        *reply = co_await api.dispense(id, out);
    };
    // One bad quantity blocks the whole dialog: 2 and 5 pass, 2 and 0 do not.
    DialogOptions options{.enabled = [fields] {
        for (const auto& f : *fields) {
            const auto q = wholeText(f->text());
            if (!q || *q < 1)
                return false;
        }
        return true;
    }};
    const bool done = co_await dialog(QStringLiteral("Dispense All"), std::move(build),
                                      QStringLiteral("Confirm dispensing"), std::move(confirm),
                                      std::move(options));
    // The reply is filled by the confirm action, so it is read only after the dialog reports
    // success.
    if (!done || !self)
        co_return;
    toast(dispensedMessage(*reply));
    co_await _load();
}
