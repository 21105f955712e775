/*
 * Draws two pages, an expenditure list with filters and a referral list with status steps, and
 * sends their changes to the server. Both follow the same loop: the constructor draws an empty
 * page, _init looks up the first site, _load puts the reply in rows or the failure text in error,
 * and rebuild draws from those members. Each successful change ends in a new _load instead of an
 * edit of rows, so the page shows what the server holds. The coroutines can outlast their page, so
 * they keep a QPointer to it and test it after a wait before they touch members.
 */
#include "screens/finance/expenditure_referrals_screens.h"

#include "api/desktop_api.h"
#include "kit/amounts.h"
#include "kit/await.h"
#include "kit/layouts.h"
#include "kit/roles.h"
#include "kit/web_ui.h"
#include "screens/finance/finance_accounts.h"
#include "screens/finance/finance_parts.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

using namespace fin_ui;

namespace {

// Giving the screen to the layout's constructor installs the layout on it and makes the screen its
// owner, so neither page deletes _root itself.
QVBoxLayout* page(QWidget* screen) {
    auto* root = new QVBoxLayout(screen);
    root->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    return root;
}

} // namespace

// ---- Expenditures ----

ExpendituresScreen::ExpendituresScreen(DesktopApi& api, QWidget* parent)
    : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("ExpendituresScreen"));
    // The order matters: _build adds to _root, and rebuild writes to the labels, boxes and layouts
    // that _build creates, so calling it earlier would follow null pointers.
    _root = page(this);
    _build();
    rebuild();
    // A QCoro task starts running at the call and goes on after its handle is dropped, so the
    // constructor returns at the first real wait and the page appears before any data has come.
    auto start = _init();
}

// Takes the first site as the page's site and then starts the load. A failed or empty site reply
// is passed over: siteId stays empty, listPath leaves the site out, and the list is still
// requested.
QCoro::Task<> ExpendituresScreen::_init() {
    QPointer<ExpendituresScreen> self(this);
    try {
        const Json reply1 = co_await api.listSites();
        // The leading :: is needed because the member named rows hides the free function of that
        // name inside this class.
        const JsonList s = ::rows(reply1);
        if (self && !s.isEmpty())
            siteId = jsonText(jv(s.first(), "id"));
    } catch (...) {
    }
    if (!self)
        co_return;
    auto load = _load();
}

// Builds the request from the filters the server applies, which are the site and the two dates.
// Empty ones are left out, so with only a site set the path ends in "?site_id=…", and with none
// there is no question mark. Category and search text are missing here because _filtered applies
// them to the rows already loaded.
QString ExpendituresScreen::listPath() const {
    QStringList parts;
    if (!siteId.isEmpty())
        parts << QStringLiteral("site_id=") + queryValue(siteId);
    if (!dateFrom.isEmpty())
        parts << QStringLiteral("date_from=") + queryValue(dateFrom);
    if (!dateTo.isEmpty())
        parts << QStringLiteral("date_to=") + queryValue(dateTo);
    return QStringLiteral("/api/expenditures") +
           (parts.isEmpty() ? QString() : QStringLiteral("?") + parts.join(QLatin1Char('&')));
}

// Replaces rows with the server's answer and redraws. On failure only error changes: the rows of
// the last good load stay, and rebuild shows them under the error bar.
QCoro::Task<> ExpendituresScreen::_load() {
    QPointer<ExpendituresScreen> self(this);
    try {
        const Json reply2 = co_await call(QStringLiteral("GET"), listPath());
        JsonList r = ::rows(reply2);
        // The page may have been closed during the wait, so this test has to come before the first
        // write to a member.
        if (!self)
            co_return;
        rows = r;
        error.reset();
        _offerCategories(reply2);
    } catch (...) {
        if (!self)
            co_return;
        error = failureMessage(std::current_exception());
    }
    rebuild();
}

// Refills the category box from the names that came with the list. When the names are the same as
// before it returns early and leaves the box alone, so an ordinary refresh does not disturb it.
void ExpendituresScreen::_offerCategories(const Json& reply) {
    QStringList named;
    for (const Json& c : jv(reply, "categories"))
        named << jsonText(c);
    if (named == categories)
        return;
    categories = named;
    // Clearing and refilling a combo box changes its current index. With signals on, that could
    // reach the box's callback, which overwrites categoryFilter and redraws halfway through the
    // refill.
    const QSignalBlocker quiet(_category);
    _category->clear();
    _category->addItem(QStringLiteral("All Categories"), QStringLiteral("ALL"));
    for (const QString& c : categories)
        _category->addItem(c, c);
    _category->setCurrentIndex(std::max(0, _category->findData(categoryFilter)));
}

// Serves both date buttons: from chooses which of the two members is read and written. Closing the
// picker without a date leaves the filter as it was and sends nothing. A chosen date needs a new
// load, not just a redraw, because listPath sends the dates to the server.
QCoro::Task<> ExpendituresScreen::_pick(bool from) {
    QPointer<ExpendituresScreen> self(this);
    const QString current = from ? dateFrom : dateTo;
    const auto d = co_await pickDate(current);
    if (!self || !d)
        co_return;
    (from ? dateFrom : dateTo) = *d;
    co_await _load();
}

namespace {
// Gives the calendar day of a row as text, using the creation time when no expenditure date was
// recorded. Everything from the "T" on is cut, so "2024-05-03T10:15:00Z" becomes "2024-05-03", and
// a plain date passes through unchanged.
QString dayOf(const Json& r) {
    const Json& d =
        jv(r, "expenditureDate").is_null() ? jv(r, "createdAt") : jv(r, "expenditureDate");
    return jsonText(d).section(QLatin1Char('T'), 0, 0);
}
} // namespace

// Gives the loaded rows that pass every filter now set, in the server's order. It works on a copy
// and leaves rows whole, so loosening a filter brings rows back without a request.
JsonList ExpendituresScreen::_filtered() const {
    const QString needle = search.text().toLower();
    JsonList out;
    for (const Json& r : rows) {
        const QString day = dayOf(r);
        // Text comparison gives calendar order here because the dates are year-month-day with
        // leading zeros: "2024-05-09" sorts before "2024-05-10". Both bounds are inclusive, so a
        // row dated on dateFrom or dateTo itself is kept.
        if (!dateFrom.isEmpty() && day < dateFrom)
            continue;
        if (!dateTo.isEmpty() && day > dateTo)
            continue;
        if (categoryFilter != QStringLiteral("ALL") && js(r, "category") != categoryFilter)
            continue;
        // The three fields are joined by spaces and searched as one lower-case text, so case does
        // not matter and a match may run across fields: "Diesel" given to "Depot" is found by
        // "diesel d".
        if (!needle.isEmpty() && !(js(r, "description") + QLatin1Char(' ') + js(r, "givenTo") +
                                   QLatin1Char(' ') + js(r, "reference"))
                                      .toLower()
                                      .contains(needle))
            continue;
        out.append(r);
    }
    return out;
}

// Tells whether the user has narrowed the list, which decides if the Clear filters button is
// shown. The category counts as unset at "ALL", the other three when they are empty. The site is
// not counted, since the user does not choose it here.
bool ExpendituresScreen::filtering() const {
    return !search.text().isEmpty() || categoryFilter != QStringLiteral("ALL") ||
           !dateFrom.isEmpty() || !dateTo.isEmpty();
}

// The header and the filters are made once, so typing in the search keeps its place; the
// error line and the list below them are redrawn.
void ExpendituresScreen::_build() {
    auto* refresh = btn(QStringLiteral("Refresh"), [this] { auto t = _load(); },
                        {.icon = QStringLiteral("refresh")});
    refresh->setObjectName(QStringLiteral("expRefresh"));
    auto* record = btn(QStringLiteral("Record Expenditure"), [this] { auto t = _record(); },
                       {.primary = true, .icon = QStringLiteral("add")});
    record->setObjectName(QStringLiteral("expRecord"));
    _root->addWidget(
        pageHeader(QStringLiteral("Expenditure Tracking"), std::nullopt, {refresh, record}));
    // The error bar has its own layout between the header and the filters, so rebuild can empty it
    // without touching the widgets around it.
    _errorBox = new QVBoxLayout;
    _root->addLayout(_errorBox);

    // Both date labels start blank; rebuild writes the text, so dateFrom and dateTo remain the
    // single source for what they show.
    _fromText = named(text(QString()), QStringLiteral("expFromDate"));
    _toText = named(text(QString()), QStringLiteral("expToDate"));
    auto* from = btn(QStringLiteral("Pick"), [this] { auto t = _pick(true); });
    from->setObjectName(QStringLiteral("expFrom"));
    auto* to = btn(QStringLiteral("Pick"), [this] { auto t = _pick(false); });
    to->setObjectName(QStringLiteral("expTo"));
    Options cats = {{QStringLiteral("ALL"), QStringLiteral("All Categories")}};
    // An empty value is turned into "ALL", because _filtered and filtering both test for that word
    // and would treat an empty text as a real category. A redraw is enough, as the category is not
    // part of the request.
    _category = dd(categoryFilter, cats, [this](QString v) {
        categoryFilter = v.isEmpty() ? QStringLiteral("ALL") : v;
        rebuild();
    });
    _category->setObjectName(QStringLiteral("expCategory"));
    _category->setMinimumWidth(200);
    // Each keystroke filters the rows in memory and sends no request. The field itself is never
    // recreated by rebuild, which keeps the cursor where it was.
    QWidget* find = tf(search, {.hint = QStringLiteral("Description or given to…"),
                                .onChanged = [this](QString) { rebuild(); },
                                .width = 240});
    find->setObjectName(QStringLiteral("expSearch"));
    // Resets all four filters before one load. The load is needed because rows may hold only the
    // days the old dates let through; redrawing alone would not bring back the rest. The category
    // box is brought into line later by rebuild.
    auto* clear = btn(QStringLiteral("Clear filters"), [this] {
        search.clear();
        categoryFilter = QStringLiteral("ALL");
        dateFrom.clear();
        dateTo.clear();
        auto t = _load();
    });
    clear->setFlat(true);
    clear->setObjectName(QStringLiteral("expClear"));
    // Kept in a member so that rebuild can show or hide the button as the filters change.
    _clear = clear;
    _root->addWidget(
        hrow({text(QStringLiteral("From")), _fromText, from, text(QStringLiteral("To")), _toText,
              to, text(QStringLiteral("Category")), _category, text(QStringLiteral("Search")), find,
              clear}));
    _list = new QVBoxLayout;
    _root->addLayout(_list);
    _root->addStretch();
}

// Brings the page into line with the members: error bar, date labels, category box, Clear button
// and list. It sends no request, so the search and category callbacks can call it freely.
void ExpendituresScreen::rebuild() {
    clearLayout(_errorBox);
    if (error) {
        QWidget* bar = messageBar(error);
        bar->setObjectName(QStringLiteral("sideError"));
        _errorBox->addWidget(bar);
    }
    _fromText->setText(dateFrom.isEmpty() ? QStringLiteral("—") : jd(Json(dateFrom.toStdString())));
    _toText->setText(dateTo.isEmpty() ? QStringLiteral("—") : jd(Json(dateTo.toStdString())));
    // Clear filters changes categoryFilter without going through the box, so the box is moved
    // here. Signals are blocked because this is already a redraw, and the box's callback would
    // start another one inside it. A value the box does not hold gives -1 and leaves the box as it
    // is.
    const int at = _category->findData(categoryFilter);
    if (at >= 0 && at != _category->currentIndex()) {
        const QSignalBlocker quiet(_category);
        _category->setCurrentIndex(at);
    }
    _clear->setVisible(filtering());

    clearLayout(_list);
    // Two empty cases are kept apart: no rows loaded at all, and rows that are loaded but hidden
    // by the filters. Both messages use the same object name, so only their text tells them apart.
    if (rows.isEmpty()) {
        _list->addWidget(named(center(QStringLiteral("No expenditures recorded yet.")),
                               QStringLiteral("expNone")));
        return;
    }
    const JsonList shown = _filtered();
    if (shown.isEmpty()) {
        _list->addWidget(named(center(QStringLiteral("No expenditures match the current filters.")),
                               QStringLiteral("expNone")));
        return;
    }
    QList<QList<QWidget*>> cells;
    // Adds up only the rows that are shown, so the total under the table follows the search and
    // the category. A double holds whole amounts exactly up to 2^53, about nine quadrillion.
    double total = 0;
    for (const Json& r : shown) {
        const double amount = jn(jv(r, "amount"));
        total += amount;
        // The same fallback as in dayOf, so the date in the table is the one the date filter
        // tested. A change to one must be made in the other.
        const Json& date =
            jv(r, "expenditureDate").is_null() ? jv(r, "createdAt") : jv(r, "expenditureDate");
        const QString given = js(r, "givenTo");
        const QString ref = js(r, "reference");
        cells << QList<QWidget*>{cell(jd(date)),
                                 webBadge(js(r, "category")),
                                 cell(js(r, "description")),
                                 cell(given.isEmpty() ? QStringLiteral("—") : given),
                                 cell(jfmt(amount), {.bold = true}),
                                 cell(ref.isEmpty() ? QStringLiteral("—") : ref)};
    }
    // The column widths, the headings and each row of cells are three lists of six in the same
    // order; a new column has to be added to all of them.
    QWidget* table = webTable(QString(), {2, 3, 4, 3, 2, 2},
                              {QStringLiteral("Date"), QStringLiteral("Category"),
                               QStringLiteral("Description"), QStringLiteral("Given To"),
                               QStringLiteral("Amount (UGX)"), QStringLiteral("Reference")},
                              cells);
    table->setObjectName(QStringLiteral("expTable"));
    _list->addWidget(table);
    QString count = plural(shown.size(), QStringLiteral("record"));
    // The loaded number is added only when something is hidden: with 12 rows loaded and 3 shown,
    // the line ends in "(filtered from 12)".
    if (shown.size() < rows.size())
        count +=
            QStringLiteral(" (filtered from ") + QString::number(rows.size()) + QStringLiteral(")");
    auto* totals = new QWidget;
    auto* line = new QHBoxLayout(totals);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(named(text(count), QStringLiteral("expCount")));
    line->addStretch();
    line->addWidget(
        named(text(QStringLiteral("Total: UGX ") + jfmt(total), QStringLiteral("font-weight:600;")),
              QStringLiteral("expTotal")));
    _list->addWidget(totals);
}

// Opens the entry form, posts it from the dialog's save action, and reloads only if the dialog
// reports success and the page still exists.
QCoro::Task<> ExpendituresScreen::_record() {
    QPointer<ExpendituresScreen> self(this);
    // The form is held by a shared pointer because the body builder, the save action and the
    // enabled test all use it, and typed values must not depend on any one set of input widgets.
    struct Form {
        QString category;
        TextController amount, description, givenTo, reference;
        QString date = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    };
    // With no category list loaded yet, value(0) gives an empty text instead of reading past the
    // end, and the form then starts without a category.
    auto f = std::make_shared<Form>();
    // Pharmacy is what a clinic spends on most often.
    f->category = categories.contains(QStringLiteral("Pharmacy-001"))
                      ? QStringLiteral("Pharmacy-001")
                      : categories.value(0);
    DialogBuilder body = [this, f](std::function<void()> again) -> QWidget* {
        Options cats;
        for (const QString& c : categories)
            cats.append({c, c});
        auto* category = dd(f->category, cats, [f](QString v) { f->category = v; });
        category->setObjectName(QStringLiteral("expDlgCategory"));
        // Calling again on each change lets the dialog look at its state anew, which the save
        // button needs because it depends on the amount and description. Given To and Reference
        // have no such callback, as nothing depends on them.
        QWidget* amount =
            tf(f->amount, {.number = true, .onChanged = [again](QString) { again(); }});
        amount->setObjectName(QStringLiteral("expDlgAmount"));
        QWidget* desc = tf(f->description, {.hint = QStringLiteral("Explain this expenditure"),
                                            .lines = 3,
                                            .onChanged = [again](QString) { again(); }});
        desc->setObjectName(QStringLiteral("expDlgDescription"));
        QWidget* given =
            tf(f->givenTo, {.hint = QStringLiteral("Name of person/supplier receiving funds")});
        given->setObjectName(QStringLiteral("expDlgGivenTo"));
        QWidget* ref = tf(f->reference);
        ref->setObjectName(QStringLiteral("expDlgReference"));
        QLabel* date = text(jd(Json(f->date.toStdString())));
        date->setObjectName(QStringLiteral("expDlgDate"));
        // The date label takes its text from f->date when the body is built, so again has to be
        // called after the new day is stored, not before.
        auto* pick = btn(QStringLiteral("Pick"), [this, f, again] {
            pickDateThen(*this, f->date, [f, again](QString day) {
                f->date = std::move(day);
                again();
            });
        });
        pick->setObjectName(QStringLiteral("expDlgPick"));
        return vbox({text(QStringLiteral("Record an outgoing expense with a required "
                                         "description."),
                          QStringLiteral("color:#64748B;")),
                     lbl(QStringLiteral("Category")), category, lbl(QStringLiteral("Amount (UGX)")),
                     amount, lbl(QStringLiteral("Description (required)")), desc,
                     lbl(QStringLiteral("Given To")), given,
                     lbl(QStringLiteral("Reference (optional)")), ref, lbl(QStringLiteral("Date")),
                     hrow({date, pick})});
    };
    // Runs while the dialog is open and reads the form at that moment, so it sends the latest
    // input. An exception from call leaves this action and reaches the dialog, which is why
    // nothing is caught here.
    Action save = [this, f]() -> QCoro::Task<> {
        Json b = Json::object();
        b["category"] = f->category.toStdString();
        // The amount goes out as JSON text, not as a number, after amountToSend has prepared what
        // was typed.
        b["amount"] = amountToSend(f->amount.text()).toStdString();
        b["description"] = f->description.text().toStdString();
        b["reference"] = f->reference.text().toStdString();
        b["givenTo"] = f->givenTo.text().toStdString();
        b["expenditureDate"] = f->date.toStdString();
        // If the site lookup failed there is no id to send, and the key is left out instead of
        // being sent empty.
        if (!siteId.isEmpty())
            b["siteId"] = siteId.toStdString();
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/expenditures"), b);
    };
    DialogOptions options;
    // Evaluated against the live form: both the amount and the description must have text before
    // saving is possible.
    options.enabled = [f] {
        return !f->amount.text().isEmpty() && !f->description.text().isEmpty();
    };
    const bool done = co_await dialog(QStringLiteral("Record Expenditure"), body,
                                      QStringLiteral("Save Expenditure"), save, options);
    if (!self || !done)
        co_return;
    toast(QStringLiteral("Expenditure recorded"));
    co_await _load();
}

// ---- Referrals and bookings ----

ReferralsScreen::ReferralsScreen(DesktopApi& api, std::optional<QString> role, QWidget* parent)
    : QWidget(parent), api(api), role(std::move(role)) {
    setObjectName(QStringLiteral("ReferralsScreen"));
    _root = page(this);
    // Drawn once before any data so that the header and buttons are there during the wait; until
    // _load returns, the list area shows its empty message.
    rebuild();
    auto start = _init();
}

// Runs its steps one after the other because _load puts siteId in its query and so must come last.
// The sites also serve to name destinations on the cards and to fill the external referral form.
// Each lookup has its own try, so a failed one does not stop the next or the load.
QCoro::Task<> ReferralsScreen::_init() {
    QPointer<ReferralsScreen> self(this);
    try {
        const Json reply3 = co_await api.listSites();
        const JsonList s = ::rows(reply3);
        if (!self)
            co_return;
        sites = s;
        // first() must not be called on an empty list, hence the test; siteId and orgId then stay
        // empty.
        if (!s.isEmpty()) {
            siteId = jsonText(jv(s.first(), "id"));
            orgId = js(s.first(), "organizationId");
        }
    } catch (...) {
    }
    if (!self)
        co_return;
    try {
        const Json reply4 =
            co_await call(QStringLiteral("GET"), QStringLiteral("/api/departments"));
        JsonList d = ::rows(reply4);
        if (self)
            departments = d;
    } catch (...) {
    }
    if (!self)
        co_return;
    auto load = _load();
}

// Works as on the expenditure page: success replaces rows and clears the error, while failure sets
// the error and leaves the earlier cards in place.
QCoro::Task<> ReferralsScreen::_load() {
    QPointer<ReferralsScreen> self(this);
    try {
        const Json reply5 =
            co_await call(QStringLiteral("GET"),
                          QStringLiteral("/api/referrals-bookings?site_id=") + queryValue(siteId));
        JsonList r = ::rows(reply5);
        if (!self)
            co_return;
        rows = r;
        error.reset();
    } catch (...) {
        if (!self)
            co_return;
        error = failureMessage(std::current_exception());
    }
    rebuild();
}

// Decides only whether a card shows its Pay button. A page opened without a role never shows it,
// and the test on role has to come first because it guards the dereference.
bool ReferralsScreen::canPay() const {
    return role && bookingPaymentRoles().contains(*role);
}

namespace {
// Maps a referral status to its badge colours. The map is built once, on the first call, and a
// status it does not know gets the default badge options instead of failing.
BadgeOptions referralBadge(const QString& status) {
    static const QMap<QString, Theme::BadgeColors> colours = {
        {QStringLiteral("DRAFT"), Theme::grey},
        {QStringLiteral("SENT"), Theme::blue},
        {QStringLiteral("RECEIVED"), Theme::amber},
        {QStringLiteral("SCHEDULED"), {QColor(0xED, 0xE9, 0xFE), QColor(0x6D, 0x28, 0xD9)}},
        {QStringLiteral("ARRIVED"), Theme::green},
        {QStringLiteral("CLOSED"), Theme::grey},
        {QStringLiteral("CANCELLED"), Theme::red}};
    const auto it = colours.find(status);
    if (it == colours.end())
        return BadgeOptions{};
    return BadgeOptions{it->background, it->text, false};
}
} // namespace

// Builds one referral's card: patient, booking line and dates on the left, the status badge at top
// right, and below them a row of buttons that depends on the status.
QWidget* ReferralsScreen::_card(const Json& r) {
    const QString id = jsonText(jv(r, "id"));
    const QString status = js(r, "status");
    QString patient = js(r, "patientName");
    // Without a name the patient is shown by the first eight characters of the id, so
    // "3f2a9c71-44d0" gives "Patient 3f2a9c71...". A shorter id is padded with spaces to eight,
    // which keeps the dots in the same place.
    if (jv(r, "patientName").is_null())
        patient = QStringLiteral("Patient ") +
                  js(r, "patientId").left(8).leftJustified(8, QLatin1Char(' ')) +
                  QStringLiteral("...");
    const QString to = jsonText(jv(r, "referredToSiteId"));
    QString where;
    // A referral to the page's own site is internal. Otherwise the site's name is looked up by id,
    // and an id that is not in sites, as after a failed lookup, reads "To: Another Site".
    if (to == siteId) {
        where = QStringLiteral("Internal referral");
    } else {
        where = QStringLiteral("Another Site");
        for (const Json& s : sites)
            if (jsonText(jv(s, "id")) == to)
                where = js(s, "name");
        where = QStringLiteral("To: ") + where;
    }
    QList<QWidget*> left = {
        named(text(patient, QStringLiteral("font-weight:600;")), QStringLiteral("refPatientName")),
        named(text(js(r, "bookingType").replace(QLatin1Char('_'), QLatin1Char(' ')) +
                   QStringLiteral(" · ") + where),
              QStringLiteral("refBookingLine")),
        text(jd(jv(r, "createdAt"), {.time = true}), QStringLiteral("color:#64748B;"))};
    if (!jv(r, "bookingNotes").is_null())
        left << named(text(js(r, "bookingNotes")), QStringLiteral("refNotesText"));
    if (!jv(r, "scheduledFor").is_null())
        left << text(QStringLiteral("Scheduled: ") + jd(jv(r, "scheduledFor"), {.time = true}));
    QLabel* badge = webBadge(status, referralBadge(status));
    badge->setObjectName(QStringLiteral("refStatus"));
    auto* top = new QWidget;
    auto* line = new QHBoxLayout(top);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(vbox(left, 2), 1);
    line->addWidget(badge, 0, Qt::AlignTop);

    const bool open = status != QStringLiteral("CLOSED") && status != QStringLiteral("CANCELLED");
    QList<QWidget*> actions;
    // Makes a button that moves this referral to a given status. The click handler copies id and
    // the target status, since the references passed in are gone long before anyone clicks.
    auto step = [this, id](const QString& label, const QString& to, const QString& name) {
        auto* b = btn(label, [this, id, to] { auto t = _status(id, to); });
        b->setObjectName(name);
        return b;
    };
    // The tests below offer one step forward at a time: SENT to RECEIVED, RECEIVED to SCHEDULED,
    // SCHEDULED to ARRIVED. The status is compared as exact text, so an unknown one gets no
    // forward step.
    if (status == QStringLiteral("SENT"))
        actions << step(QStringLiteral("Receive"), QStringLiteral("RECEIVED"),
                        QStringLiteral("refReceive"));
    if (status == QStringLiteral("RECEIVED"))
        actions << step(QStringLiteral("Schedule"), QStringLiteral("SCHEDULED"),
                        QStringLiteral("refSchedule"));
    if (status == QStringLiteral("SCHEDULED"))
        actions << step(QStringLiteral("Mark Arrived"), QStringLiteral("ARRIVED"),
                        QStringLiteral("refArrived"));
    // An outcome can be recorded from SCHEDULED on, without marking the arrival first. A scheduled
    // card therefore has both Mark Arrived and Record Outcome.
    if (status == QStringLiteral("SCHEDULED") || status == QStringLiteral("ARRIVED")) {
        auto* b = btn(QStringLiteral("Record Outcome"), [this, id] { auto t = _outcome(id); });
        b->setObjectName(QStringLiteral("refOutcome"));
        actions << b;
    }
    // Close, Cancel and, for roles that may take payments, Pay go with every status except CLOSED
    // and CANCELLED. A DRAFT card has only these, and a finished one has no buttons.
    if (open) {
        actions << step(QStringLiteral("Close"), QStringLiteral("CLOSED"),
                        QStringLiteral("refClose"));
        auto* cancel = step(QStringLiteral("Cancel"), QStringLiteral("CANCELLED"),
                            QStringLiteral("refCancel"));
        cancel->setFlat(true);
        actions << cancel;
        if (canPay()) {
            auto* pay = btn(QStringLiteral("Pay"), [this, id] { auto t = _pay(id); },
                            {.icon = QStringLiteral("payments")});
            pay->setObjectName(QStringLiteral("refPay"));
            actions << pay;
        }
    }
    QList<QWidget*> parts = {top};
    // Tested so that a closed or cancelled card does not get an empty row and its spacing.
    if (!actions.isEmpty())
        parts << hrow(actions);
    QWidget* card = webCard(vbox(parts, 8), 12);
    card->setObjectName(QStringLiteral("refCard"));
    return card;
}

// Redraws the whole page, header included. That loses nothing, since the page itself has no input
// fields: all typing happens in dialogs, whose forms are kept apart from these widgets.
void ReferralsScreen::rebuild() {
    clearLayout(_root);
    auto* refresh = btn(QStringLiteral("Refresh"), [this] { auto t = _load(); },
                        {.icon = QStringLiteral("refresh")});
    refresh->setObjectName(QStringLiteral("refRefresh"));
    auto* add = btn(QStringLiteral("New Referral"), [this] { auto t = _new(); },
                    {.primary = true, .icon = QStringLiteral("add")});
    add->setObjectName(QStringLiteral("refNew"));
    _root->addWidget(
        pageHeader(QStringLiteral("Referrals & Bookings"), std::nullopt, {refresh, add}));
    if (error) {
        QWidget* bar = messageBar(error);
        bar->setObjectName(QStringLiteral("sideError"));
        _root->addWidget(bar);
    }
    if (rows.isEmpty()) {
        _root->addWidget(
            named(center(QStringLiteral("No outbound referrals.")), QStringLiteral("refNone")));
    } else {
        QList<QWidget*> cards;
        for (const Json& r : rows)
            cards << _card(r);
        _root->addWidget(webRows(cards));
    }
    _root->addStretch();
}

// Sends one status change and reloads. The parameters are taken by value because the coroutine
// goes on after the click handler has returned, and a reference into a button's handler would
// dangle once a redraw removes that button.
QCoro::Task<> ReferralsScreen::_status(QString id, QString status) {
    QPointer<ReferralsScreen> self(this);
    const Json body = {{"status", status.toStdString()}};
    Action send = [this, id, body]() -> QCoro::Task<> {
        co_await call(QStringLiteral("PATCH"),
                      QStringLiteral("/api/referrals-bookings/") + pathSegment(id) +
                          QStringLiteral("/status"),
                      body);
    };
    // The message is made from the status code itself, so "RECEIVED" gives "Referral received".
    const QString okText = QStringLiteral("Referral ") + status.toLower();
    // The operands are in this order on purpose: self is tested after the wait, when the page may
    // be gone. A failed request also stops here, without a reload.
    if (!co_await run(std::move(send), okText) || !self)
        co_return;
    co_await _load();
}

// The payment is sent from the open dialog: a refusal keeps what was typed there.
QCoro::Task<> ReferralsScreen::_pay(QString id) {
    QPointer<ReferralsScreen> self(this);
    struct Form {
        TextController amount, reference;
        QString method = QStringLiteral("CASH");
    };
    // Shared by the body and the collect action, so the values typed outlive the function that
    // built the fields.
    auto f = std::make_shared<Form>();
    DialogBuilder body = [f](std::function<void()>) -> QWidget* {
        QWidget* amount = tf(f->amount, {.number = true});
        amount->setObjectName(QStringLiteral("payAmount"));
        auto* method = dd(f->method,
                          {{QStringLiteral("CASH"), QStringLiteral("Cash")},
                           {QStringLiteral("MOMO_MANUAL"), QStringLiteral("Mobile Money")},
                           {QStringLiteral("CARD_MANUAL"), QStringLiteral("Card")}},
                          [f](QString v) {
                              // An empty choice is ignored, so the method is always one of the
                              // three codes, starting with CASH.
                              if (!v.isEmpty())
                                  f->method = v;
                          });
        method->setObjectName(QStringLiteral("payMethod"));
        QWidget* ref = tf(f->reference);
        ref->setObjectName(QStringLiteral("payReference"));
        return vbox({lbl(QStringLiteral("Amount")), amount, lbl(QStringLiteral("Method")), method,
                     lbl(QStringLiteral("Reference (optional)")), ref});
    };
    Action collect = [this, f, id]() -> QCoro::Task<> {
        Json b = Json::object();
        b["amount"] = amountToSend(f->amount.text()).toStdString();
        b["method"] = f->method.toStdString();
        // An empty reference is left out of the body, unlike on the expenditure form, which always
        // sends the key.
        if (!f->reference.text().isEmpty())
            b["reference"] = f->reference.text().toStdString();
        co_await call(QStringLiteral("POST"),
                      QStringLiteral("/api/referrals-bookings/") + pathSegment(id) +
                          QStringLiteral("/booking-payments"),
                      b);
    };
    DialogOptions options;
    options.name = QStringLiteral("payDialog");
    // Gives true only once the payment has been collected, so closing the dialog shows no message
    // and starts no load.
    const bool done = co_await dialog(QStringLiteral("Collect Booking Payment"), std::move(body),
                                      QStringLiteral("Collect"), std::move(collect), options);
    if (!self || !done)
        co_return;
    toast(QStringLiteral("Booking payment collected"));
    co_await _load();
}

QCoro::Task<> ReferralsScreen::_outcome(QString id) {
    QPointer<ReferralsScreen> self(this);
    // One field is all this form needs, so the controller itself is shared between the body, the
    // action and the enabled test.
    auto outcome = std::make_shared<TextController>();
    DialogBuilder body = [outcome](std::function<void()> again) -> QWidget* {
        QWidget* input =
            tf(*outcome, {.hint = QStringLiteral("Describe the outcome of this referral..."),
                          .lines = 4,
                          .onChanged = [again](QString) { again(); }});
        input->setObjectName(QStringLiteral("outcomeText"));
        return vbox({lbl(QStringLiteral("Outcome")), input});
    };
    Action save = [this, outcome, id]() -> QCoro::Task<> {
        const Json b = {{"outcome", outcome->text().toStdString()}};
        co_await call(QStringLiteral("POST"),
                      QStringLiteral("/api/referrals-bookings/") + pathSegment(id) +
                          QStringLiteral("/outcomes"),
                      b);
    };
    DialogOptions options;
    options.name = QStringLiteral("outcomeDialog");
    // Spaces and line breaks alone do not count as an outcome. The trimming is for this test only;
    // the text is sent as it was typed.
    options.enabled = [outcome] { return !outcome->text().trimmed().isEmpty(); };
    const bool done = co_await dialog(QStringLiteral("Record Referral Outcome"), std::move(body),
                                      QStringLiteral("Save Outcome"), std::move(save), options);
    if (!self || !done)
        co_return;
    toast(QStringLiteral("Outcome saved"));
    co_await _load();
}

namespace {
// Pairs of the code kept in the form and the label shown for it. The list is built on the first
// call and returned by reference, so the dialog can rebuild its body without making it again.
const Options& bookingTypes() {
    static const Options t = {{"CONSULTATION", "Consultation"},
                              {"SPECIALIST", "Specialist"},
                              {"XRAY", "X-Ray"},
                              {"ULTRASOUND", "Ultrasound"},
                              {"CT_SCAN", "CT Scan"},
                              {"MRI", "MRI"},
                              {"SCAN", "Scan (Other)"},
                              {"ECG", "ECG"},
                              {"MAMMOGRAPHY", "Mammography"},
                              {"ENDOSCOPY", "Endoscopy"},
                              {"LAB_TEST", "Lab Test"},
                              {"SURGERY", "Surgery"},
                              {"PROCEDURE", "Procedure"},
                              {"DENTAL", "Dental"},
                              {"EYE_EXAM", "Eye Exam"},
                              {"ENT", "ENT"},
                              {"PHYSIOTHERAPY", "Physiotherapy"},
                              {"MENTAL_HEALTH", "Mental Health"},
                              {"MATERNITY", "Maternity"},
                              {"VACCINATION", "Vaccination"},
                              {"FOLLOW_UP", "Follow-up"},
                              {"OTHER", "Other"}};
    return t;
}
} // namespace

// Opens one dialog for two kinds of referral. The scope tabs switch between a department of this
// site and another site as the target, and the send action picks the matching address and body.
// Patient and notes are common to both and are kept when the scope changes.
QCoro::Task<> ReferralsScreen::_new() {
    QPointer<ReferralsScreen> self(this);
    struct Form {
        QString scope = QStringLiteral("INTERNAL"), destination, department,
                type = QStringLiteral("SPECIALIST");
        std::optional<Json> patient;
        TextController notes;
        // Set anew each time the body is built, so that it points at the current content; it is
        // empty until then, which is why callers test it.
        std::function<void()> relabel;
    };
    auto f = std::make_shared<Form>();
    DialogBuilder body = [this, f](std::function<void()> again) -> QWidget* {
        QList<QWidget*> parts = {
            text(QStringLiteral("Refer a patient internally (same site) or to another site."),
                 QStringLiteral("color:#64748B;")),
            lbl(QStringLiteral("Referral Scope")),
            webTabs({QStringLiteral("Internal"), QStringLiteral("External")},
                    f->scope == QStringLiteral("INTERNAL") ? 0 : 1, [f, again](int i) {
                        // The order matters: scope is stored first, because both again and relabel
                        // read it. relabel comes last so that it runs on the newest body if again
                        // has built one.
                        f->scope = i == 0 ? QStringLiteral("INTERNAL") : QStringLiteral("EXTERNAL");
                        again();
                        if (f->relabel)
                            f->relabel();
                    })};
        if (f->scope == QStringLiteral("EXTERNAL")) {
            Options dest = {{QString(), QStringLiteral("Select site...")}};
            for (const Json& s : sites) {
                // Leaves out sites switched off and the page's own site, which is what the
                // internal scope is for. Only an explicit false hides a site; one with a null
                // isActive stays in the list.
                if (jv(s, "isActive") == Json(false) || jsonText(jv(s, "id")) == siteId)
                    continue;
                dest.append({jsonText(jv(s, "id")),
                             js(s, "name") + QStringLiteral(" (") +
                                 js(s, "siteType").replace(QLatin1Char('_'), QLatin1Char(' ')) +
                                 QStringLiteral(")")});
            }
            auto* box = dd(f->destination, dest, [f, again](QString v) {
                // The send button needs a destination for an external referral, so the choice
                // calls again. The department box below does not, because a department is
                // optional.
                f->destination = v;
                again();
            });
            box->setObjectName(QStringLiteral("refDestination"));
            parts << lbl(QStringLiteral("Refer To Site")) << box;
        } else if (!departments.isEmpty()) {
            Options deps = {{QString(), QStringLiteral("— No specific department —")}};
            for (const Json& d : departments)
                if (jv(d, "isActive") != Json(false))
                    deps.append({jsonText(jv(d, "id")), js(d, "name")});
            auto* box = dd(f->department, deps, [f](QString v) { f->department = v; });
            box->setObjectName(QStringLiteral("refDepartment"));
            parts << lbl(QStringLiteral("Department (optional)")) << box;
        }
        QLabel* who = text(f->patient ? pname(*f->patient) + QStringLiteral("  #") +
                                            js(*f->patient, "patientNumber")
                                      : QStringLiteral("No patient chosen"));
        who->setObjectName(QStringLiteral("refPatient"));
        auto* search = btn(QStringLiteral("Search"), [this, f, again] {
            // The chosen patient is moved into the form before again runs, since the name line and
            // the send button both depend on it.
            pickPatientThen(*this, [f, again](Json chosen) {
                f->patient = std::move(chosen);
                again();
            });
        });
        search->setObjectName(QStringLiteral("refSearch"));
        auto* type = dd(f->type, bookingTypes(), [f](QString v) { f->type = v; });
        type->setObjectName(QStringLiteral("refType"));
        QWidget* notes = tf(f->notes, {.lines = 3});
        notes->setObjectName(QStringLiteral("refNotes"));
        parts << lbl(QStringLiteral("Search Patient")) << hrow({who, search})
              << lbl(QStringLiteral("Booking Type")) << type << lbl(QStringLiteral("Notes"))
              << notes;
        // The action's label follows the scope.
        QPointer<QWidget> content = vbox(parts);
        // Finds the dialog's button through the window that holds this content. The QPointer
        // covers a call after the content has been replaced or the dialog closed.
        f->relabel = [content, f] {
            if (!content)
                return;
            QWidget* top = content->window();
            if (auto* ok = top->findChild<QPushButton*>(QStringLiteral("dialogOk")))
                ok->setText(f->scope == QStringLiteral("INTERNAL")
                                ? QStringLiteral("Create Internal Referral")
                                : QStringLiteral("Send External Referral"));
        };
        // While the body is being built the content has no dialog around it, so its window would
        // be itself and no button would be found. A zero timer runs once control is back in the
        // event loop. With content as its context, the call is dropped if the content is deleted
        // first.
        QTimer::singleShot(0, content, [f] {
            if (f->relabel)
                f->relabel();
        });
        return content.data();
    };
    // The two scopes use different addresses and different keys for the same sites. An internal
    // referral names this site as both creator and target and starts at SENT; an external one
    // names this site as origin and the chosen site as destination.
    Action send = [this, f]() -> QCoro::Task<> {
        const bool internal = f->scope == QStringLiteral("INTERNAL");
        Json b = Json::object();
        b["organizationId"] = orgId.toStdString();
        if (internal) {
            b["createdAtSiteId"] = siteId.toStdString();
            b["referredToSiteId"] = siteId.toStdString();
            // The patient is read without a test here and in the other branch, relying on the
            // enabled condition below, which keeps the button off until one is chosen.
            b["patientId"] = jv(*f->patient, "id");
            b["bookingType"] = f->type.toStdString();
            b["bookingNotes"] = f->notes.text().toStdString();
            b["status"] = "SENT";
            // Read only in this branch, so a department picked before switching to External stays
            // in the form but is not sent.
            if (!f->department.isEmpty())
                b["departmentId"] = f->department.toStdString();
        } else {
            b["originSiteId"] = siteId.toStdString();
            b["destinationSiteId"] = f->destination.toStdString();
            b["patientId"] = jv(*f->patient, "id");
            b["bookingNotes"] = f->notes.text().toStdString();
        }
        auto p = call(QStringLiteral("POST"),
                      internal ? QStringLiteral("/api/referrals-bookings")
                               : QStringLiteral("/api/cross-site-bookings"),
                      b);
        co_await std::move(p);
    };
    DialogOptions options;
    // A patient is needed in both scopes, a destination only for an external one. Switching back
    // to Internal therefore enables the button even if no site was picked.
    options.enabled = [f] {
        return f->patient && (f->scope == QStringLiteral("INTERNAL") || !f->destination.isEmpty());
    };
    // The label given here fits the form's starting scope, INTERNAL; relabel changes it from then
    // on.
    const bool done = co_await dialog(QStringLiteral("Create Referral"), body,
                                      QStringLiteral("Create Internal Referral"), send, options);
    if (!self || !done)
        co_return;
    // The form is still alive through f, so the message can follow the scope that was sent.
    toast(f->scope == QStringLiteral("INTERNAL") ? QStringLiteral("Internal referral created")
                                                 : QStringLiteral("Referral sent"));
    co_await _load();
}
