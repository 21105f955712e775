/*
 * Shows the queue of laboratory orders and takes an order from one status to the next, through
 * result entry to the printed report. Replies from the service are kept in members, and rebuild()
 * draws filters, counts and list from them, so a change of data or filter ends in a rebuild.
 * Tapping an order opens its details, and the button pressed there decides which coroutine runs
 * next. Requests are coroutines that can outlast the screen, so a QPointer is checked before
 * members are used after a wait.
 */
#include "screens/diagnostics/lab_screen.h"

#include "api/desktop_api.h"
#include "kit/lab_words.h"
#include "kit/list_view.h"
#include "kit/print_templates.h"
#include "kit/web_ui.h"
#include "kit/words.h"
#include "platform/printing.h"
#include "screens/patients/patient_ui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The status filters in the order shown. "ALL" is a filter word and not a status; orders with a
// status missing from this list, such as CANCELLED, appear only under it.
const QStringList kChips = {"ALL", "ORDERED", "SAMPLE_COLLECTED", "PROCESSING", "COMPLETED"};

QString spaced(const QString& code) {
    return statusWord(code);
}

// ORDERED and unknown statuses share the neutral slate colours at the end.
Theme::BadgeColors statusColors(const QString& status) {
    if (status == QLatin1String("SAMPLE_COLLECTED"))
        return Theme::blue;
    if (status == QLatin1String("PROCESSING"))
        return Theme::amber;
    if (status == QLatin1String("COMPLETED"))
        return Theme::green;
    if (status == QLatin1String("CANCELLED"))
        return Theme::red;
    return {QColor(0xF1, 0xF5, 0xF9), QColor(0x33, 0x41, 0x55)};
}

// The local calendar date of a time, as yyyy-MM-dd; empty when it does not read as one.
QString localDay(const Json& value) {
    // An order placed at 23:30 UTC belongs to the next day for a clinic two hours ahead. The
    // year-first form with fixed widths lets baseList compare days as plain text.
    const QDateTime t = QDateTime::fromString(jsonText(value), Qt::ISODateWithMs);
    return t.isValid() ? t.toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd")) : QString();
}

// Gives an empty text for a time that is missing or unreadable.
QString secondsText(const Json& value) {
    const QDateTime t = QDateTime::fromString(jsonText(value), Qt::ISODateWithMs);
    return t.isValid() ? dayDateTime(t) : QString();
}

// Trimmed, so that a missing first or last name leaves no stray blank, and no names at all give an
// empty text.
QString patientName(const Json& order) {
    const Json p = jm(jv(order, "patient"));
    return (js(p, "firstName") + QLatin1Char(' ') + js(p, "lastName")).trimmed();
}

// Names at most two tests and counts the rest: five tests read as the first two names followed by
// "+3 more".
QString testsText(const Json& order) {
    const JsonList t = lab::tests(order);
    QStringList names;
    for (int i = 0; i < std::min<int>(2, t.size()); ++i)
        names << lab::tn(t[i]);
    QString out = names.join(QStringLiteral(", "));
    if (t.size() > 2)
        out += QStringLiteral("  +%1 more").arg(t.size() - 2);
    return out;
}

// Empty when the status has no next step. A locked order shows that it awaits payment instead of
// the step it cannot take yet.
QString actionText(const Json& order) {
    const auto step = lab::nextStep(js(order, "status"));
    if (!step)
        return {};
    return lab::locked(order) ? QStringLiteral("Awaiting Payment") : step->second;
}

// The colours go into a style sheet by their hex names, and the object name lets the note be
// found.
QLabel* note(const QString& text, const Theme::BadgeColors& colors, const QString& name) {
    auto* l = pui::text(text,
                        QStringLiteral("background:%1;color:%2;padding:8px;border-radius:6px;")
                            .arg(colors.background.name(), colors.text.name()),
                        name);
    return l;
}

} // namespace

// Creates every widget and layout that rebuild() touches before calling it, and starts loading
// last. The first rebuild shows the empty queue with its filters while the requests run.
LabScreen::LabScreen(DesktopApi& api, QWidget* parent) : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("LabScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);

    // Reloads the orders only; the tests and panels loaded at the start are kept.
    auto* refresh =
        btn(QStringLiteral("Refresh"), [this] { _load(); }, {.icon = QStringLiteral("refresh")});
    refresh->setObjectName(QStringLiteral("labRefresh"));
    auto* order = btn(QStringLiteral("Order tests"), [this] { _newOrder(); },
                      {.primary = true, .icon = QStringLiteral("add")});
    order->setObjectName(QStringLiteral("orderTests"));
    column->addWidget(pageHeader(QStringLiteral("Lab Queue"),
                                 QStringLiteral("Manage incoming lab test orders — update status, "
                                                "enter results, and print reports"),
                                 {refresh, order}));

    // The filter row stays while the list below is redrawn, so typing keeps its place.
    _filters = new QHBoxLayout;
    // Searching works on the orders already loaded, so a keystroke rebuilds the list without a
    // request.
    auto* field = tf(search, {.hint = QStringLiteral("Search by patient name, code, or phone…"),
                              .onChanged = [this](QString) { rebuild(); },
                              .width = 320});
    field->setObjectName(QStringLiteral("labSearch"));
    _filters->addWidget(field);
    // Both day buttons share one coroutine, which is told through the pointer which member to
    // fill.
    _from = btn(QStringLiteral("From"), [this] { _pickDay(&fromDate); });
    _from->setObjectName(QStringLiteral("fromDate"));
    _to = btn(QStringLiteral("To"), [this] { _pickDay(&toDate); });
    _to->setObjectName(QStringLiteral("toDate"));
    _clear = btn(QStringLiteral("Clear"), [this] {
        // Noted before the days are cleared. Only the days are part of the request, so clearing a
        // mere search needs no reload.
        const bool dated = !fromDate.isEmpty() || !toDate.isEmpty();
        search.clear();
        fromDate.clear();
        toDate.clear();
        rebuild();
        if (dated)
            _load();
    });
    _clear->setObjectName(QStringLiteral("clearFilters"));
    _filters->addWidget(_from);
    _filters->addWidget(pui::grey(QStringLiteral("to"), 12));
    _filters->addWidget(_to);
    _filters->addWidget(_clear);
    _filters->addStretch();

    // Holds the error message, above the filters. Like the chip box below, it is emptied and
    // refilled by rebuild().
    _region = new QVBoxLayout;
    column->addLayout(_region);
    column->addLayout(_filters);
    _chipBox = new QVBoxLayout;
    column->addLayout(_chipBox);

    // The headings, the six relative widths and the cells made by the function below must agree in
    // number and order.
    _list = new ListView(
        {{"Patient", "Tests", "Status", "Payment", "Ordered", "Actions"}, {3, 3, 2, 1, 2, 3}},
        [](const Json& o) {
            const QString status = js(o, "status");
            const QString code = js(jm(jv(o, "patient")), "patientCode");
            // Anything but a true boolean counts as unpaid, a missing value included.
            const bool paid = jv(o, "invoicePaid") == Json(true);
            const Theme::BadgeColors sc = statusColors(status);
            QList<TableCell> cells{
                {.text =
                     patientName(o) + (code.isEmpty() ? QString() : QStringLiteral(" · ") + code),
                 .bold = true},
                {.text = testsText(o)},
                {.text = spaced(status), .badge = BadgeOptions{sc.background, sc.text, false}},
                {.text = paid ? QStringLiteral("Paid") : QStringLiteral("Unpaid"),
                 .badge = paid ? BadgeOptions{Theme::green.background, Theme::green.text, false}
                               : BadgeOptions{Theme::amber.background, Theme::amber.text, false}},
                {.text = dayDateTime(jv(o, "createdAt"))}};
            const QString action = actionText(o);
            // The last cell has three looks: muted "Order details" when no step is left, a grey
            // badge when payment is awaited, and the primary colour when the step can be taken.
            cells << (action.isEmpty()
                          ? TableCell{.text = QStringLiteral("Order details"),
                                      .color = Theme::muted}
                          : TableCell{
                                .text = action,
                                .badge =
                                    lab::locked(o)
                                        ? BadgeOptions{Theme::grey.background, Theme::muted, true}
                                        : BadgeOptions{Theme::primary, Theme::surface, false}});
            return cells;
        },
        QStringLiteral("No lab orders found"));
    _list->setObjectName(QStringLiteral("labOrders"));
    // A tap opens the details; the step named in the last cell is taken from there.
    _list->onTap = [this](int, const Json& o) { _detail(o); };
    column->addWidget(_list, 1);
    rebuild();
    _boot();
}

// The site must be known before the other requests, because their addresses carry it. The first
// site listed is used.
QCoro::Task<> LabScreen::_boot() {
    QPointer<LabScreen> self(this);
    try {
        const Json sites = co_await api.listSites();
        if (!self)
            co_return;
        const JsonList list = rows(sites);
        if (!list.isEmpty())
            _siteId = jsonText(jv(list.first(), "id"));
    } catch (...) {
        // Without a site the queue asks for every order.
    }
    // Asked again here because a failed request skips the check inside the try block.
    if (!self)
        co_return;
    const QString site = _siteId ? QStringLiteral("?site_id=") + queryValue(*_siteId) : QString();
    // Priced catalogue entries first: a clinic's own record of a test wins over the seeded one.
    _loadCatalogTests(QStringLiteral("/api/service-catalog") + site);
    // The catalogue, test and panel loads are started without waiting, so they run alongside the
    // order load, and each deals with its own failure.
    _loadLabTests(QStringLiteral("/api/lab-tests") + site);
    _loadPanels();
    co_await _load();
}

// The pointer leads to a member of this screen, so it may be written only after the check that the
// screen still exists. A cancelled picker changes nothing.
QCoro::Task<> LabScreen::_pickDay(QString* day) {
    QPointer<LabScreen> self(this);
    auto picked = co_await pickDate(*day);
    if (self && picked) {
        *day = *picked;
        // Narrows the loaded orders at once, so the list already fits the new day while the
        // request is under way.
        rebuild();
        // The service filters by day over every order, not only the newest it sends.
        co_await _load();
    }
}

// A failure is ignored, and the tests known so far stay in use.
QCoro::Task<> LabScreen::_loadCatalogTests(QString path) {
    QPointer<LabScreen> self(this);
    try {
        const Json reply = co_await call(QStringLiteral("GET"), path);
        if (!self)
            co_return;
        _catalogLab.clear();
        // Keeps entries whose category contains "lab" in any letter case, such as "Laboratory".
        for (const Json& r : rows(reply))
            if (js(r, "category").toLower().contains(QLatin1String("lab")))
                _catalogLab << r;
        // The two loads can finish in either order. Each joins both parts again with the catalogue
        // first, so the order of the result does not depend on which reply came last.
        labTests = _catalogLab + _labList;
    } catch (...) {
    }
}

QCoro::Task<> LabScreen::_loadLabTests(QString path) {
    QPointer<LabScreen> self(this);
    try {
        const Json reply = co_await call(QStringLiteral("GET"), path);
        if (!self)
            co_return;
        // Replaces only this load's own part, then joins the two lists as _loadCatalogTests does.
        // On failure both stay as they were.
        _labList = rows(reply);
        labTests = _catalogLab + _labList;
    } catch (...) {
    }
}

// Panels are requested without a site, unlike the tests.
QCoro::Task<> LabScreen::_loadPanels() {
    QPointer<LabScreen> self(this);
    try {
        const Json reply = co_await call(QStringLiteral("GET"), QStringLiteral("/api/lab-panels"));
        if (self)
            panels = rows(reply);
    } catch (...) {
    }
}

QCoro::Task<> LabScreen::_load() {
    QPointer<LabScreen> self(this);
    // Numbers the loads so that only the latest one counts. If load 4 is still waiting when load 5
    // starts, the reply or failure of load 4 is dropped, even when it arrives last.
    const quint64 mine = ++_generation;
    QStringList query;
    // The query holds only what is set. With no site and no days the path goes out without a
    // question mark.
    if (_siteId)
        query << QStringLiteral("site_id=") + queryValue(*_siteId);
    if (!fromDate.isEmpty())
        query << QStringLiteral("dateFrom=") + queryValue(fromDate);
    if (!toDate.isEmpty())
        query << QStringLiteral("dateTo=") + queryValue(toDate);
    const QString path = QStringLiteral("/api/lab-orders") +
                         (query.isEmpty() ? QString() : QLatin1Char('?') + query.join('&'));
    try {
        const Json reply = co_await call(QStringLiteral("GET"), path);
        if (!self || mine != _generation)
            co_return; // a later load is under way: its reply counts
        // A good reply also removes an earlier error message.
        orders = rows(reply);
        _error.reset();
    } catch (const std::exception&) {
        if (!self || mine != _generation)
            co_return;
        // After a failure the earlier orders stay on show under the message.
        _error = failureMessage(std::current_exception());
    }
    rebuild();
}

// Applies the days and the search but not the status, because the chip counts need the orders of
// every status.
JsonList LabScreen::baseList() const {
    const QString query = search.text().trimmed().toLower();
    JsonList out;
    for (const Json& o : orders) {
        const QString day = localDay(jv(o, "createdAt"));
        // Both end days are included. An order whose time cannot be read has no day and is not
        // removed by the day filter.
        if (!day.isEmpty() &&
            ((!fromDate.isEmpty() && day < fromDate) || (!toDate.isEmpty() && day > toDate)))
            continue;
        if (!query.isEmpty()) {
            const Json p = jm(jv(o, "patient"));
            // The fields are joined with blanks, so a search can run across first and last name.
            // Both sides are in lower case.
            const QString hay =
                (js(p, "firstName") + QLatin1Char(' ') + js(p, "lastName") + QLatin1Char(' ') +
                 js(p, "patientCode") + QLatin1Char(' ') + js(p, "phone"))
                    .toLower();
            if (!hay.contains(query))
                continue;
        }
        out << o;
    }
    return out;
}

// Applies the same status rule as the loop in rebuild(); the two have to stay alike.
JsonList LabScreen::shownList() const {
    const JsonList base = baseList();
    if (statusFilter == QLatin1String("ALL"))
        return base;
    JsonList out;
    for (const Json& o : base)
        if (js(o, "status") == statusFilter)
            out << o;
    return out;
}

// Draws everything that depends on filters or orders, and sends no request. The search field is
// left alone so that it can call this while being typed in.
void LabScreen::rebuild() {
    pui::clear(_region);
    _region->addWidget(messageBar(_error));
    _from->setText(fromDate.isEmpty() ? QStringLiteral("From") : dayDateOf(fromDate));
    _to->setText(toDate.isEmpty() ? QStringLiteral("To") : dayDateOf(toDate));
    // The status chip does not count as filtering: it neither shows the Clear button nor is reset
    // by it.
    const bool filtering =
        !search.text().trimmed().isEmpty() || !fromDate.isEmpty() || !toDate.isEmpty();
    _clear->setVisible(filtering);

    const JsonList base = baseList();
    JsonList shown;
    QMap<QString, int> counts;
    // One pass both counts and selects. With three ORDERED and two COMPLETED orders the chips show
    // 5, 3 and 2 whichever is chosen, while the list takes only the chosen status.
    for (const Json& o : base) {
        const QString s = js(o, "status");
        ++counts[s];
        if (statusFilter == QLatin1String("ALL") || s == statusFilter)
            shown << o;
    }
    pui::clear(_chipBox);
    auto* chips = new QHBoxLayout;
    for (const QString& code : kChips) {
        // A status without orders gives 0, so its chip stays visible.
        const int n = code == QLatin1String("ALL") ? int(base.size()) : counts.value(code);
        const QString label =
            (code == QLatin1String("ALL") ? QStringLiteral("All") : spaced(code)) +
            QStringLiteral(" (%1)").arg(n);
        // The handler does nothing after rebuild(), which clears the chip row and with it the
        // pressed chip.
        auto* chip = btn(label,
                         [this, code] {
                             statusFilter = code;
                             rebuild();
                         },
                         {.primary = code == statusFilter});
        chip->setObjectName(QStringLiteral("chip_") + code);
        chips->addWidget(chip);
    }
    // Counts what the list shows, after the status filter as well, and appears only with a search
    // or a day set.
    if (filtering)
        chips->addWidget(pui::grey(QStringLiteral("%1 result%2")
                                       .arg(shown.size())
                                       .arg(shown.size() == 1 ? QString() : QStringLiteral("s")),
                                   12, QStringLiteral("resultCount")));
    chips->addStretch();
    _chipBox->addLayout(chips);
    _list->setRecords(shown);
}

// Works on its own copy of the order, because a reload may replace the list while the dialog is
// open.
QCoro::Task<> LabScreen::_detail(Json order) {
    QPointer<LabScreen> self(this);
    const QString status = js(order, "status");
    const auto step = lab::nextStep(status);
    const bool isLocked = lab::locked(order);
    // A completed order without stored results offers no printing.
    const bool printable =
        status == QLatin1String("COMPLETED") && !jl(jv(order, "results")).isEmpty();
    // Counts the printable orders that _print would put together, taken from the orders now
    // loaded.
    const int visitCount = int(lab::visitOrders(order, orders).size());
    // The buttons only record what was asked for. The step itself runs after the dialog has
    // closed, so no second dialog opens on top of this one.
    auto choice = std::make_shared<QString>();

    auto* body = new QWidget;
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(pui::row({pui::bold(QStringLiteral("Order"), 16), webBadge(spaced(status))}));
    v->addWidget(pui::grey(secondsText(jv(order, "createdAt"))));
    const Json p = jv(order, "patient");
    if (p.is_object()) {
        v->addWidget(lbl(QStringLiteral("Patient")));
        v->addWidget(pui::bold(patientName(order), 14, 600, QStringLiteral("detailPatient")));
        // Any value other than M or F, including a missing one, reads as "Other".
        const QString sex = js(p, "sex") == QLatin1String("M")   ? QStringLiteral("Male")
                            : js(p, "sex") == QLatin1String("F") ? QStringLiteral("Female")
                                                                 : QStringLiteral("Other");
        const QString phone =
            js(p, "phone").isEmpty() ? QStringLiteral("No phone") : js(p, "phone");
        v->addWidget(pui::grey(js(p, "patientCode") + QStringLiteral(" · ") + sex +
                                   QStringLiteral(" · ") + phone,
                               12, QStringLiteral("detailPatientLine")));
    }
    QList<QWidget*> pills;
    const bool paid = jv(order, "invoicePaid") == Json(true);
    pills << webBadge(paid ? QStringLiteral("Payment Confirmed")
                           : QStringLiteral("Awaiting Payment"),
                      paid ? Theme::green : Theme::amber, false);
    const QString type = js(jm(jv(order, "visit")), "visitType");
    // An order without a visit type gets no badge for it; types other than the two named count as
    // clinical visits.
    if (!type.isEmpty())
        pills << webBadge(type == QLatin1String("PHARMACY_ONLY") ? QStringLiteral("Pharmacy Visit")
                          : type == QLatin1String("LAB_ONLY")    ? QStringLiteral("Walk-in Lab")
                                                              : QStringLiteral("Clinical Visit"));
    auto* pillRow = new QHBoxLayout;
    for (QWidget* w : pills)
        pillRow->addWidget(w);
    pillRow->addStretch();
    v->addLayout(pillRow);
    v->addWidget(lbl(QStringLiteral("Requested Tests")));
    for (const Json& t : lab::tests(order))
        v->addWidget(
            pui::text(QStringLiteral("• ") + lab::tn(t) +
                      (js(t, "testCode").isEmpty()
                           ? QString()
                           : QStringLiteral(" (") + js(t, "testCode") + QStringLiteral(")"))));
    const JsonList results = jl(jv(order, "results"));
    if (!results.isEmpty()) {
        v->addWidget(lbl(QStringLiteral("Results")));
        for (const Json& r : results) {
            QString by = QStringLiteral("Resulted by ") + js(r, "enteredByName");
            if (!jv(r, "createdAt").is_null())
                by += QStringLiteral(" · ") + secondsText(jv(r, "createdAt"));
            v->addWidget(pui::grey(by));
            // lab::resultList reads a whole order, so each stored result is wrapped as an order
            // with just that result. This keeps its entries under the line saying who entered them
            // and when.
            Json one = Json::object();
            one["results"] = Json::array({r});
            for (const Json& e : lab::resultList(one)) {
                auto* line = new QHBoxLayout;
                line->addWidget(pui::bold(js(e, "testName"), 13, 500));
                // This answer, in any letter case, gets a cell that is also given the notes of the
                // stored result; other answers are shown with their unit.
                if (js(e, "result").trimmed().toLower() == QLatin1String("see report"))
                    line->addWidget(resultCell(e, jv(r, "additionalNotes")));
                else
                    line->addWidget(pui::text(
                        (labAnswerWord(js(e, "result")) + QLatin1Char(' ') + js(e, "unit"))
                            .trimmed()));
                if (!js(e, "referenceRange").isEmpty())
                    line->addWidget(pui::grey(QStringLiteral("  Ref: ") + js(e, "referenceRange")));
                // An entry without a flag is shown as NORMAL, and so in green. HIGH and CRITICAL
                // share the danger colour, and LOW is amber.
                const QString flag =
                    js(e, "flag").isEmpty() ? QStringLiteral("NORMAL") : js(e, "flag");
                const QColor fc = flag == QLatin1String("HIGH") || flag == QLatin1String("CRITICAL")
                                      ? Theme::danger
                                  : flag == QLatin1String("LOW") ? QColor(0xB4, 0x53, 0x09)
                                                                 : QColor(0x16, 0xA3, 0x4A);
                line->addWidget(webBadge(labFlagWord(js(e, "result"), flag),
                                         BadgeOptions{Theme::surface, fc, true}));
                line->addStretch();
                v->addLayout(line);
            }
        }
    }
    const Json by = jv(order, "orderedByUser");
    if (by.is_object())
        v->addWidget(pui::grey(QStringLiteral("Ordered by: ") + js(by, "name") +
                               QStringLiteral(" (") + roleWord(js(by, "role")) +
                               QStringLiteral(")")));
    if (status == QLatin1String("SAMPLE_COLLECTED"))
        v->addWidget(
            note(QStringLiteral(
                     "Sample collected. Process the sample and click Enter Results when ready."),
                 Theme::blue, QStringLiteral("sampleNote")));
    // A locked order also gets no button for its next step further down. A missing invoice status
    // is named as ISSUED.
    if (isLocked)
        v->addWidget(
            note(QStringLiteral(
                     "Result Entry Locked — Payment Required. This is a walk-in self-request. "
                     "The cashier must confirm payment before results can be entered. "
                     "Invoice status: ") +
                     (js(order, "invoiceStatus").isEmpty() ? QStringLiteral("ISSUED")
                                                           : js(order, "invoiceStatus")) +
                     QStringLiteral("."),
                 Theme::amber, QStringLiteral("lockNote")));

    auto* buttons = new QHBoxLayout;
    // The dialog does not exist yet when the buttons are made, so a press finds it through the
    // window that holds the body by then.
    QPointer<QWidget> owner(body);
    // The choice is written before accept(), since closing the dialog lets the code after info()
    // go on and read it.
    auto add = [&](const QString& text, const QString& name, const QString& what,
                   BtnOptions options = {}) {
        auto* b = btn(
            text,
            [choice, what, owner] {
                *choice = what;
                if (owner)
                    if (auto* d = qobject_cast<QDialog*>(owner->window()))
                        d->accept();
            },
            options);
        b->setObjectName(name);
        buttons->addWidget(b);
    };
    if (step && !isLocked)
        add(step->second, QStringLiteral("detailNext"), QStringLiteral("next"), {.primary = true});
    if (printable) {
        // With three orders from the same visit the button reads "Print All (3) — Consolidated";
        // with fewer than two it is plain "Print Results".
        add(visitCount < 2 ? QStringLiteral("Print Results")
                           : QStringLiteral("Print All (%1) — Consolidated").arg(visitCount),
            QStringLiteral("detailPrint"), QStringLiteral("print"));
        // Picking single tests is offered only when the visit has one such order with at least two
        // entries, because the selection covers one order.
        if (visitCount == 1 && lab::resultList(order).size() >= 2)
            add(QStringLiteral("Select Tests to Print"), QStringLiteral("detailSelectPrint"),
                QStringLiteral("select"));
    }
    buttons->addStretch();
    v->addLayout(buttons);

    // Waits until the dialog is closed. Without a button press the choice is still empty and
    // nothing follows.
    co_await info(QStringLiteral("Lab Order Details"), body);
    if (!self)
        co_return;
    if (*choice == QLatin1String("next"))
        co_await _advance(order);
    else if (*choice == QLatin1String("print"))
        co_await _print(order);
    else if (*choice == QLatin1String("select"))
        co_await _selectPrint(order);
}

// Passes the tests and panels as they are now; enter() takes copies, so loads that finish later do
// not disturb the open dialog. The queue is reloaded only after the order was completed.
QCoro::Task<> LabScreen::_enterResults(Json order) {
    QPointer<LabScreen> self(this);
    const bool done = co_await _results.enter(order, labTests, panels);
    if (!done || !self)
        co_return;
    toast(QStringLiteral("Order completed — results saved"));
    co_await _load();
}

QCoro::Task<> LabScreen::_advance(Json order) {
    QPointer<LabScreen> self(this);
    const auto step = lab::nextStep(js(order, "status"));
    if (!step)
        co_return;
    // Completion is not sent as a bare status: the results have to be entered, and posting them
    // completes the order. The other steps go through the status request below.
    if (step->first == QLatin1String("COMPLETED")) {
        co_await _enterResults(order);
        co_return;
    }
    // Target and id are copied into the action, which runs on its own and needs nothing more from
    // the order.
    const QString target = step->first;
    const QString id = pathSegment(jsonText(jv(order, "id")));
    Action send = [this, id, target]() -> QCoro::Task<> {
        const Json body = {{"status", target.toStdString()}};
        co_await call(QStringLiteral("PATCH"),
                      QStringLiteral("/api/lab-orders/") + id + QStringLiteral("/status"), body);
    };
    // The queue is reloaded only when the change went through, so the new status comes from the
    // service.
    const bool ok =
        co_await run(std::move(send), QStringLiteral("Status updated to ") + spaced(target));
    if (ok && self)
        co_await _load();
}

// Fetches the visits first, since an order needs one, then collects the input in shared values
// that the dialog's widgets and the sending action both use.
QCoro::Task<> LabScreen::_newOrder() {
    QPointer<LabScreen> self(this);
    JsonList visits;
    try {
        // A conditional inside co_await is destroyed twice by GCC 12: made first.
        const QString path =
            QStringLiteral("/api/visits") +
            (_siteId ? QStringLiteral("?site_id=") + queryValue(*_siteId) : QString());
        const Json reply = co_await call(QStringLiteral("GET"), path);
        visits = rows(reply);
    } catch (...) {
        // The message needs the screen, so it is dropped if the screen has gone.
        if (self)
            toast(failureMessage(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    if (visits.isEmpty()) {
        toast(QStringLiteral("There are no visits yet. Create a visit for the patient first."));
        co_return;
    }
    // The first visit is chosen from the start, so there is a valid visit even if the drop-down is
    // never touched.
    auto chosen = std::make_shared<QString>(jsonText(jv(visits.first(), "id")));
    auto urgency = std::make_shared<QString>(QStringLiteral("ROUTINE"));
    auto testsText = std::make_shared<TextController>();
    auto indication = std::make_shared<TextController>();
    Options visitOptions;
    for (const Json& v : visits) {
        const Json p = jm(jv(v, "patient"));
        // A visit without a code is listed by its id.
        const QString code =
            js(v, "visitCode").isEmpty() ? jsonText(jv(v, "id")) : js(v, "visitCode");
        visitOptions << QPair<QString, QString>{jsonText(jv(v, "id")),
                                                code + QStringLiteral(" · ") + js(p, "firstName") +
                                                    QLatin1Char(' ') + js(p, "lastName")};
    }
    // Copies, so that the choices, the note on missing ranges and the order sent all rest on the
    // same lists, even if a load finishes while the dialog is open.
    const JsonList known = labTests;
    const JsonList knownPanels = panels;
    // The blank first value is the prompt; choosing it adds nothing.
    Options picks{{QString(), QStringLiteral("Add a test or panel…")}};
    picks << lab::orderChoices(known, knownPanels);
    // Takes no notice of the redraw function, because the one part that changes, the note on
    // missing ranges, is updated in place.
    DialogBuilder build = [chosen, urgency, testsText, indication, visitOptions, picks, known,
                           knownPanels](std::function<void()>) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->addWidget(lbl(QStringLiteral("Visit")));
        auto* visit = dd(*chosen, visitOptions, [chosen](QString id) { *chosen = id; });
        visit->setObjectName(QStringLiteral("orderVisit"));
        v->addWidget(visit);
        v->addWidget(lbl(QStringLiteral("Tests, separated by commas")));
        // Says which typed tests no range can flag, as they are typed.
        auto* unflagged = pui::grey(QString(), 12, QStringLiteral("orderUnflagged"));
        unflagged->setWordWrap(true);
        // tell() is kept by handlers, so it checks that the label still exists before writing to
        // it.
        QPointer<QLabel> note(unflagged);
        auto tell = [note, known, knownPanels](const QString& text) {
            if (!note)
                return;
            // Splits the typed text as the sending action does, then names the tests without a
            // usable range. One name takes "has", as in "Hb has no reference range", and several
            // take "have".
            const QStringList none = lab::unflaggable(lab::typedTests(text), known, knownPanels);
            note->setText(
                none.isEmpty()
                    ? QString()
                    : none.join(QStringLiteral(", ")) +
                          (none.size() == 1 ? QStringLiteral(" has") : QStringLiteral(" have")) +
                          QStringLiteral(" no reference range: the result cannot be "
                                         "flagged automatically."));
            note->setVisible(!none.isEmpty());
        };
        auto* tests =
            tf(*testsText, {.hint = QStringLiteral("e.g. Malaria RDT, Hb"), .onChanged = tell});
        tests->setObjectName(QStringLiteral("orderTestsText"));
        v->addWidget(tests);
        // Choosing a known test or panel adds its name to the typed list.
        QString none;
        auto* pick = dd(none, picks, [testsText, tell](QString name) {
            if (name.isEmpty())
                return;
            // The text is split and joined again, which also tidies its commas. A name already
            // there is not added twice, but the comparison heeds letter case, so "hb" and "Hb"
            // both stay.
            QStringList list = lab::typedTests(testsText->text());
            if (!list.contains(name))
                list << name;
            testsText->setText(list.join(QStringLiteral(", ")));
            // The text was set by code here, so the note is refreshed explicitly.
            tell(testsText->text());
        });
        pick->setObjectName(QStringLiteral("orderPick"));
        v->addWidget(pick);
        v->addWidget(unflagged);
        // Hides the still empty note, or fills it if the holder already has text.
        tell(testsText->text());
        v->addWidget(lbl(QStringLiteral("Clinical indication")));
        auto* ind = tf(*indication);
        ind->setObjectName(QStringLiteral("orderIndication"));
        v->addWidget(ind);
        v->addWidget(lbl(QStringLiteral("Urgency")));
        auto* urg = dd(*urgency, {{"ROUTINE", "Routine"}, {"URGENT", "Urgent"}},
                       [urgency](QString u) { *urgency = u; });
        urg->setObjectName(QStringLiteral("orderUrgency"));
        v->addWidget(urg);
        return w;
    };
    Action send = [this, chosen, urgency, testsText, indication, known,
                   knownPanels]() -> QCoro::Task<> {
        Json tests = Json::array();
        for (const QString& piece : lab::typedTests(testsText->text()))
            tests.push_back(lab::orderTest(piece, known, knownPanels));
        // Stops before any request when the text holds no test name, for example when it is blank.
        if (tests.empty())
            throw KitFailure(QStringLiteral("Enter at least one test."));
        const QString ind = indication->text().trimmed();
        // A blank indication is passed as absent and not as an empty text.
        std::optional<QString> given;
        if (!ind.isEmpty())
            given = ind;
        co_await api.createLabOrder(*chosen, tests, *urgency, given);
    };
    const bool ok = co_await dialog(QStringLiteral("Order laboratory tests"), std::move(build),
                                    QStringLiteral("Order"), std::move(send));
    // Cancelling the dialog gives false, so nothing is announced or reloaded.
    if (!ok || !self)
        co_return;
    toast(QStringLiteral("Lab order created"));
    co_await _load();
}

namespace {
// The site whose letterhead a print carries: the orders' own, else the clinic's first.
Json printingSite(const JsonList& sites, const JsonList& printable) {
    // The first order decides for the whole print. If it names no site, or one that is not listed,
    // the first listed site is used, and with no sites at all an empty object is returned.
    const QString wanted = printable.isEmpty() ? QString() : js(printable.first(), "siteId");
    for (const Json& s : sites)
        if (!wanted.isEmpty() && jsonText(jv(s, "id")) == wanted)
            return s;
    return sites.isEmpty() ? Json::object() : sites.first();
}

// A site without a name gives no letterhead at all, which is also how the empty object from a
// failed read ends up.
QString letterheadOf(const Json& site) {
    const QString name = js(site, "name");
    return name.isEmpty() ? QString() : _header(_logo(site), name, siteContact(site));
}
} // namespace

// The common end of both ways to print: it finds the site, builds the page and hands it to the
// printer. The caller decides which orders and entries are in the list.
QCoro::Task<> LabScreen::_printOrders(JsonList printable) {
    QPointer<LabScreen> self(this);
    // Under the letterhead of the orders' site, as the other printed papers; a letterhead that
    // cannot be read leaves the results without it.
    Json site = Json::object();
    try {
        const Json sites = co_await api.listSites();
        if (!self)
            co_return;
        site = printingSite(rows(sites), printable);
        // An empty object means that no site was found, so there is nothing more to read for it.
        if (!site.empty())
            site = co_await letterheadSite(api, site);
    } catch (...) {
        // Drops a site that was found before the failure, so that a letterhead is never printed
        // from half of its data.
        site = Json::object();
    }
    if (!self)
        co_return;
    // The page is finished before the print action is made, so the action carries only the text.
    const QString html =
        lab::resultsHtml(printable, letterheadOf(site), dayDate(QDateTime::currentDateTime()));
    Action print = [this, html]() -> QCoro::Task<> {
        Printing::instance().printHtml(this, html, QStringLiteral("Laboratory Results"));
        // Nothing is awaited here; this line makes the lambda a coroutine, which an Action has to
        // be.
        co_return;
    };
    co_await run(std::move(print), QStringLiteral("Print ready"));
}

// Prints the orders of the same visit together, taken from the loaded queue, and not only the one
// that was opened.
QCoro::Task<> LabScreen::_print(Json order) {
    co_await _printOrders(lab::visitOrders(order, orders));
}

// Lets the user tick entries and panel lines of one order, then prints a reduced copy of it.
QCoro::Task<> LabScreen::_selectPrint(Json order) {
    QPointer<LabScreen> self(this);
    const JsonList entries = lab::resultList(order);
    // Maps the index of each entry to the set of its chosen lines. A panel uses its parameter
    // indexes; a single test uses {0} when chosen and an empty set when not. It starts with
    // everything chosen.
    auto selection = std::make_shared<lab::Selection>(lab::fullSelection(entries));
    // The untouched copy that "Select all" puts back.
    const lab::Selection all = *selection;
    DialogBuilder build = [entries, selection, all](std::function<void()> redraw) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->addWidget(pui::grey(QStringLiteral("Choose which tests — and individual sub-entries "
                                              "within panels — to include in the printout.")));
        const int count = lab::selectedCount(*selection);
        auto* selectAll = btn(QStringLiteral("Select all"), [selection, all, redraw] {
            *selection = all;
            redraw();
        });
        selectAll->setObjectName(QStringLiteral("selectAll"));
        auto* clearAll = btn(QStringLiteral("Clear all"), [selection, redraw] {
            // Empties the sets but keeps their keys, so every entry still has its place in the
            // map.
            for (auto& [i, lines] : *selection)
                lines.clear();
            redraw();
        });
        clearAll->setObjectName(QStringLiteral("clearAll"));
        v->addWidget(pui::row({selectAll, clearAll,
                               pui::grey(QStringLiteral("%1 item%2 selected")
                                             .arg(count)
                                             .arg(count == 1 ? QString() : QStringLiteral("s")),
                                         12, QStringLiteral("selectedCount"))}));
        for (int i = 0; i < entries.size(); ++i) {
            const Json& e = entries[i];
            // Captures by reference because it is used only during this drawing. What the check
            // box keeps, the setter and the redraw, is copied into its own handler.
            auto box = [&](const QString& title, const QString& sub, bool on, QString name,
                           std::function<void(bool)> set) {
                auto* c = new QCheckBox(title);
                c->setObjectName(name);
                // Set before the signal is connected, so that drawing a ticked box does not count
                // as a press and start another redraw.
                c->setChecked(on);
                QObject::connect(c, &QCheckBox::toggled, c, [set, redraw](bool b) {
                    set(b);
                    // Brings the total and the counts in the panel titles up to date.
                    redraw();
                });
                v->addWidget(c);
                v->addWidget(pui::grey(sub, 11));
            };
            if (lab::isPanel(e)) {
                const JsonList params = jl(jv(e, "parameters"));
                // A panel with two of its five parameters ticked reads "(2/5 selected)".
                v->addWidget(pui::bold(js(e, "testName") + QStringLiteral("  (%1/%2 selected)")
                                                               .arg((*selection)[i].size())
                                                               .arg(params.size()),
                                       13, 600, QStringLiteral("panelTitle%1").arg(i)));
                for (int j = 0; j < params.size(); ++j)
                    box(js(params[j], "name"),
                        (js(params[j], "result") + QLatin1Char(' ') + js(params[j], "unit")),
                        (*selection)[i].contains(j), QStringLiteral("pick%1_%2").arg(i).arg(j),
                        [selection, i, j](bool on) {
                            if (on)
                                (*selection)[i].insert(j);
                            else
                                (*selection)[i].remove(j);
                        });
            } else {
                box(js(e, "testName"),
                    js(e, "result") + QLatin1Char(' ') + js(e, "unit") + QStringLiteral(" · ") +
                        labFlagWord(js(e, "result"), js(e, "flag")),
                    !(*selection)[i].isEmpty(), QStringLiteral("pick%1").arg(i),
                    [selection, i](bool on) {
                        // Index 0 stands for the single line of a test that is not a panel; what
                        // matters for the tick is that the set is not empty.
                        if (on)
                            (*selection)[i] = {0};
                        else
                            (*selection)[i].clear();
                    });
            }
        }
        return w;
    };
    // Set only by the print action, so it confirms that "Print Selected" was really carried out.
    auto chosen = std::make_shared<bool>(false);
    Action ok = [chosen]() -> QCoro::Task<> {
        *chosen = true;
        co_return;
    };
    // Printing needs at least one chosen line, so the button is off after "Clear all".
    DialogOptions options{.enabled = [selection] { return lab::selectedCount(*selection) > 0; },
                          .width = 520};
    const bool done =
        co_await dialog(QStringLiteral("Select Tests to Print"), std::move(build),
                        QStringLiteral("Print Selected"), std::move(ok), std::move(options));
    if (!done || !self || !*chosen)
        co_return;
    JsonList one;
    // The reduced copy goes alone in the list, so the visit's other orders stay out of this print.
    one << lab::selectedOrder(order, *selection);
    co_await _printOrders(std::move(one));
}
