// The antenatal section of the accounts panel: enrolled mothers' pre-paid accounts, their
// page with the package's covered items, deposits, and the package manager.
#include "api/desktop_api.h"
#include "kit/await.h"
#include "kit/flow_layout.h"
#include "kit/icons.h"
#include "kit/layouts.h"
#include "kit/web_ui.h"
#include "kit/words.h"
#include "screens/finance/accounts_parts.h"
#include "screens/finance/finance_accounts.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace acc_ui;

namespace {

// The list order is the order of the groups in _packageManager, and the codes must equal the
// serviceType values in the items, because grouping compares them exactly. The static list is
// built on the first call and lives until the program ends, so the returned reference stays valid.
const QList<QPair<QString, QString>>& itemKinds() {
    // code, the manager's group heading, the dialog's label
    static const QList<QPair<QString, QString>> kinds = {
        {QStringLiteral("LAB"), QStringLiteral("Lab Tests")},
        {QStringLiteral("DRUG"), QStringLiteral("Drugs")},
        {QStringLiteral("SERVICE"), QStringLiteral("Clinical Services")},
        {QStringLiteral("OTHER"), QStringLiteral("Other")}};
    return kinds;
}

// The current local time goes through jd with the time option, as createdAt does in the
// transaction history, so receipts and history write moments the same way.
QString nowText() {
    return jd(Json(QDateTime::currentDateTime().toString(Qt::ISODate).toStdString()),
              {.time = true});
}

// Reads a JSON date or date-time and returns nothing for a value that is not a string or does not
// parse. Callers must then leave out the day count, as the list and the detail page do.
std::optional<QDateTime> readMoment(const Json& value) {
    if (!value.is_string())
        return std::nullopt;
    const QString t = QString::fromStdString(value.get<std::string>()).trimmed();
    // Ten characters means a bare date such as 2030-05-01, which becomes local midnight at the
    // start of that day. A ten-character text that is no valid date ends here and is not tried as
    // a date-time.
    if (t.size() == 10) {
        const QDate d = QDate::fromString(t, Qt::ISODate);
        if (d.isValid())
            return QDateTime(d, QTime(0, 0));
        return std::nullopt;
    }
    QDateTime m = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!m.isValid())
        m = QDateTime::fromString(t, Qt::ISODate);
    if (!m.isValid())
        return std::nullopt;
    return m;
}

// Colours a day count from _days: -1 is red, 0 to 14 are orange, and 15 or more is grey.
QColor countColour(int n) {
    if (n < 0)
        return kRed;
    return n <= 14 ? kOrange : kGrey;
}

// The sign is carried by the prefix and the colour. An amount of 5000 shows as +UGX 5000 in green,
// subject to jfmt's number format, while -5000 loses its minus through fabs and shows in red
// without a plus. Zero counts as a credit.
QLabel* moneyCell(double amount) {
    if (amount >= 0)
        return WebKit::cell(QStringLiteral("+UGX ") + jfmt(amount),
                            {.align = Qt::AlignRight, .bold = true, .c = kGreen});
    return WebKit::cell(QStringLiteral("UGX ") + jfmt(std::fabs(amount)),
                        {.align = Qt::AlignRight, .bold = true, .c = kRed});
}

// What the service dialog keeps while it is open.
struct SvcForm {
    QString type = QStringLiteral("LAB");
    TextController name;
    JsonList hits;
    bool searching = false;
    // Separate from hits, so that choosing a hit can fold the list away without emptying it; the
    // next search raises it again.
    bool hitsShown = false;
    // True while code, not the user, changes the name. The field's onChanged handler returns early
    // then, so that filling in a chosen hit does not start another search.
    bool picking = false;
    // Set by the dialog builder each time it runs, and empty before that, hence the test before
    // each call.
    std::function<void()> rebuild;
};

// Looks up the typed text in the catalogue and redraws the dialog before and after the request.
// The parameters are taken by value, because a coroutine keeps its own copies across a wait, while
// a reference could dangle. The QPointer turns null if the view is destroyed.
QCoro::Task<> searchCatalogue(QPointer<AncAccountsView> view, std::shared_ptr<SvcForm> f,
                              QString typed) {
    f->hitsShown = true;
    // OTHER is free text with no catalogue behind it, and fewer than two characters after trimming
    // is too little to search for. Typing "a " therefore clears the old hits and sends nothing,
    // while "ab" goes on to the request.
    if (f->type == QLatin1String("OTHER") || typed.trimmed().size() < 2) {
        f->hits.clear();
        if (f->rebuild)
            f->rebuild();
        co_return;
    }
    // The item endpoint is asked for LAB_TEST where the dialog keeps LAB; DRUG and SERVICE go out
    // unchanged. f->type itself must stay LAB, since that is the code saved with the package item.
    const QString kind = f->type == QLatin1String("LAB") ? QStringLiteral("LAB_TEST") : f->type;
    f->searching = true;
    if (f->rebuild)
        f->rebuild();
    JsonList got;
    // A failed search is remembered in a flag and ends as an empty hit list, so the dialog stays
    // usable and the name can still be entered by hand.
    bool failed = false;
    try {
        if (!view)
            co_return;
        const Json reply = co_await view->call(
            QStringLiteral("GET"), "/api/items?item_type=" + queryValue(kind) +
                                       "&q=" + queryValue(typed.trimmed()) + "&limit=20");
        got = rows(reply);
    } catch (...) {
        failed = true;
    }
    // A reply for a text typed before the latest is dropped.
    if (f->name.text() == typed)
        f->hits = failed ? JsonList{} : got;
    f->searching = false;
    if (f->rebuild)
        f->rebuild();
}

// What the enrolment dialog keeps while it is open.
struct EnrolForm {
    std::optional<Json> patient;
    QString package;
    // An empty text means that no date was picked; the button then reads "Pick a date", and the
    // empty text is what gets sent.
    QString due;
    QString method = QStringLiteral("CASH");
    TextController amount, deposit, reference, notes;
    std::function<void()> rebuild;
};

// Opens the patient picker on top of the enrolment dialog. When the picker returns nothing, the
// form is left as it was, and no redraw follows.
QCoro::Task<> pickEnrolPatient(QPointer<AncAccountsView> view, std::shared_ptr<EnrolForm> f) {
    if (!view)
        co_return;
    const auto got = co_await view->pickPatient(QStringLiteral("Enroll ANC Patient"));
    if (got) {
        f->patient = got;
        if (f->rebuild)
            f->rebuild();
    }
}

// Works as pickEnrolPatient does, but starts the picker at the date already chosen and keeps that
// date when nothing comes back.
QCoro::Task<> pickEnrolDue(QPointer<AncAccountsView> view, std::shared_ptr<EnrolForm> f) {
    if (!view)
        co_return;
    const auto got = co_await view->pickDate(f->due);
    if (got) {
        f->due = *got;
        if (f->rebuild)
            f->rebuild();
    }
}

} // namespace

// Draws the page once, then starts three independent loads without waiting for them. QCoro tasks
// begin to run at once and go on after the Task object is gone, so the locals need not be kept.
// Each load redraws the page when its own reply arrives, in whatever order that happens.
AncAccountsView::AncAccountsView(DesktopApi& api, bool canManage, QWidget* parent)
    : QWidget(parent), api(api), canManage(canManage) {
    setObjectName(QStringLiteral("AncAccounts"));
    _root = new QVBoxLayout(this);
    _root->setContentsMargins(0, 8, 0, 0);
    // Must come after _root is created, since rebuild clears and fills that layout, and before the
    // loads, whose first steps already redraw parts of the page.
    rebuild();
    auto a = _load();
    auto b = _loadPackages();
    auto c = _loadMgrSvcs(selectedPackage);
}

// An account that carries a patient object is named after the patient; one without it falls back
// to its ownerName text. The list, its search and the detail page all use this one rule, so a row
// is found under the name it shows.
QString AncAccountsView::_accName(const Json& account) {
    if (account.is_object() && account.contains("patient"))
        return pname(jv(account, "patient"));
    return js(account, "ownerName");
}

// Counts the days from now to the date, rounded to the nearest day, and returns nothing for an
// unreadable date. Negative means past. secsTo compares in UTC, so differing time zones do not
// distort the difference.
std::optional<int> AncAccountsView::_days(const Json& date, const QDateTime& now) {
    const auto when = readMoment(date);
    if (!when)
        return std::nullopt;
    // Whole hours come first, cut off toward zero, and then half days round upward. 36 hours ahead
    // gives 1.5 + 0.5 = 2 days; 12 hours past gives -0.5 + 0.5 = 0, still today; 13 hours past
    // gives about -0.04, which floor turns into -1.
    const qint64 hours = now.secsTo(*when) / 3600;
    return int(std::floor(double(hours) / 24.0 + 0.5));
}

// Fetches the accounts again and redraws the list page, unless an account is open or being opened.
// In that case the new accounts wait in memory until the user goes back.
QCoro::Task<> AncAccountsView::_load() {
    QPointer<AncAccountsView> self(this);
    loading = true;
    // Only the list part is redrawn here, so the search field above it is not destroyed while the
    // reload runs. _fillList does nothing when the list page is not on screen.
    if (!open)
        _fillList();
    co_await loadInto(this, accounts, message,
                      call(QStringLiteral("GET"), QStringLiteral("/api/anc-accounts")));
    // The view can be destroyed during the wait. The QPointer is a local of the coroutine and may
    // still be tested then, whereas touching a member would use freed memory. The same check
    // follows the waits in the other methods.
    if (!self)
        co_return;
    loading = false;
    // The whole page is redrawn, not just the list, because the account count in the header and
    // the error line depend on the result too.
    if (!open && !opening)
        rebuild();
}

// Fills the package chips. When the request fails, packageNames keeps its earlier value and no
// redraw takes place.
QCoro::Task<> AncAccountsView::_loadPackages() {
    QPointer<AncAccountsView> self(this);
    try {
        const Json r = co_await call(QStringLiteral("GET"), QStringLiteral("/api/anc-packages"));
        if (!self)
            co_return;
        // The three standard names are put in first, so their chips exist even when the reply
        // lists none. A reply with "ANC Package 2" and "Twins" gives four names, since the
        // repeated one is removed.
        QStringList names = {QStringLiteral("ANC Package 1"), QStringLiteral("ANC Package 2"),
                             QStringLiteral("ANC Package 3")};
        if (jv(r, "data").is_array())
            for (const Json& n : jv(r, "data"))
                names << jsonText(n);
        names.removeDuplicates();
        // The order is by character, not by number: "ANC Package 10" would stand before "ANC
        // Package 2". Chip object names come from the position in this list, so they shift when a
        // name is inserted.
        std::sort(names.begin(), names.end());
        packageNames = names;
        if (!open && !opening)
            rebuild();
    } catch (...) {
    }
}

// Loads the items of one package for the manager card. The package is a by-value argument, so the
// request keeps its name even if selectedPackage changes during the wait.
QCoro::Task<> AncAccountsView::_loadMgrSvcs(QString package) {
    QPointer<AncAccountsView> self(this);
    // Set before the redraw, so that the card shows its loading line in place of the items of the
    // package chosen before.
    mgrLoading = true;
    if (!open && !opening)
        rebuild();
    // The reply is gathered in a local first. mgrServices is replaced after the check that the
    // view still exists, and a failed request replaces it with an empty list.
    JsonList got;
    try {
        const Json reply = co_await call(QStringLiteral("GET"),
                                         "/api/anc-packages/" + pathSegment(package) + "/services");
        got = rows(reply);
    } catch (...) {
    }
    if (!self)
        co_return;
    mgrServices = got;
    mgrLoading = false;
    if (!open && !opening)
        rebuild();
}

// Shows the loading page, reads the fuller account by its patient, and then switches to the detail
// page. If there is no patient id or the request fails, the page opens with the data from the list
// row.
QCoro::Task<> AncAccountsView::_openAcc(Json account) {
    QPointer<AncAccountsView> self(this);
    // While this is set, rebuild draws just the loading line and the other loads hold back their
    // redraws, so they cannot bring the list back in the middle.
    opening = true;
    rebuild();
    // The direct link is preferred, and the id inside the patient object is the fallback. An
    // account with neither skips the request, because the path would end in an empty segment.
    QString pid = js(account, "linkedPatientId");
    if (pid.isEmpty())
        pid = js(jm(jv(account, "patient")), "id");
    Json shown = account;
    if (!pid.isEmpty()) {
        try {
            const Json reply = co_await call(QStringLiteral("GET"),
                                             "/api/anc-accounts/patient/" + pathSegment(pid));
            // The reply is laid over a copy of the row: a row with balance 100 and a reply with
            // balance 80 plus transactions gives balance 80 with transactions, and keys found just
            // in the row survive. shown takes the copy after the loop, so an exception halfway
            // leaves the row's own data in use.
            Json merged = account;
            for (auto it = reply.begin(); it != reply.end(); ++it)
                merged[it.key()] = it.value();
            // The row's patient object is put back over the one in the reply, so the name and
            // phone on the detail page match the row that was clicked.
            if (account.contains("patient"))
                merged["patient"] = account["patient"];
            shown = merged;
        } catch (...) {
        }
    }
    if (!self)
        co_return;
    // open is set before the covered items are requested, since _loadPkgServices redraws on
    // arrival just when an account is open. That request is not awaited, so the page appears first
    // and the items follow.
    open = shown;
    const QString package = js(shown, "ancPackageName");
    auto loadCovered = _loadPkgServices(package);
    opening = false;
    rebuild();
}

// Loads the covered items shown on the detail page. The request carries the package name alone, so
// the list belongs to the package and not to the single account. An account without a package
// clears the list and sends nothing.
QCoro::Task<> AncAccountsView::_loadPkgServices(std::optional<QString> package) {
    QPointer<AncAccountsView> self(this);
    if (!package || package->isEmpty()) {
        pkgServices.clear();
        co_return;
    }
    JsonList got;
    try {
        const Json reply = co_await call(
            QStringLiteral("GET"), "/api/anc-package-services?packageName=" + queryValue(*package));
        got = rows(reply);
    } catch (...) {
    }
    if (!self)
        co_return;
    pkgServices = got;
    // If the user has gone back to the list by now, the items are stored without a redraw, as the
    // list page does not show them.
    if (open)
        rebuild();
}

// Draws the whole view from the current state. opening takes precedence over open, and open over
// the list, so those two members alone decide which page appears. Methods that change what is on
// show set their state first and then call this.
void AncAccountsView::rebuild() {
    clearLayout(_root);
    // Both point into the content that was just cleared. Nulling them lets _fillList notice that
    // there is no list to fill while the loading or detail page is up.
    _results = nullptr;
    _manager = nullptr;
    if (opening) {
        _root->addWidget(center(QStringLiteral("Loading…")));
        _root->addStretch();
        return;
    }
    if (open) {
        _root->addWidget(_detailView());
        _root->addStretch();
        return;
    }
    addErrorLine(_root, message);
    auto* headCard = new QWidget;
    auto* hr = new QHBoxLayout(headCard);
    auto* words = new QVBoxLayout;
    words->addWidget(label(QStringLiteral("Antenatal Care (ANC) Accounts"),
                           QStringLiteral("font-size:16px;font-weight:700;")));
    words->addWidget(label(QStringLiteral("ANC patients pre-pay into dedicated accounts. Charges "
                                          "are automatically deducted from their balance when "
                                          "tests or medications are ordered."),
                           QStringLiteral("color:#64748B;")));
    hr->addLayout(words, 1);
    auto* count = new QVBoxLayout;
    count->addWidget(label(QString::number(accounts.size()),
                           QStringLiteral("font-size:22px;font-weight:700;color:#BE185D;"),
                           QStringLiteral("ancCount")),
                     0, Qt::AlignRight);
    count->addWidget(label(QStringLiteral("Active accounts"), QStringLiteral("color:#64748B;")), 0,
                     Qt::AlignRight);
    hr->addLayout(count);
    _root->addWidget(webCard(headCard));

    // Stays null for a user who may not manage accounts, so the tool row is built without an enrol
    // button.
    QPushButton* enrol = nullptr;
    if (canManage) {
        enrol = btn(QStringLiteral("Enroll ANC Patient"), [this] { auto t = _enroll(); },
                    {.primary = true, .icon = QStringLiteral("add")});
        enrol->setObjectName(QStringLiteral("ancEnroll"));
    }
    // Typing in the search field refills the list alone. A full rebuild here would destroy the
    // field that the user is typing in. The last callback fetches the accounts from the server
    // again.
    _root->addLayout(listTools(
        search, QStringLiteral("Search by patient name…"), QStringLiteral("ancSearch"),
        [this] { _fillList(); }, {enrol}, [this] { auto t = _load(); }));
    if (canManage)
        _root->addWidget(_packageManager());
    auto* results = new QVBoxLayout;
    _root->addLayout(results);
    // Must be assigned before _fillList runs, which returns at once while it is null.
    _results = results;
    _root->addStretch();
    _fillList();
}

// Filters the accounts in memory by the search text and draws the table or a notice. It sends no
// request, so it may be called on each keystroke.
void AncAccountsView::_fillList() {
    if (!_results)
        return;
    clearLayout(_results);
    if (loading) {
        _results->addWidget(center(QStringLiteral("Loading…")));
        return;
    }
    // Both sides are lowered, so case does not matter. The patient's name and the account's own
    // name are both searched, and an empty search keeps the full list.
    const QString needle = search.text().toLower();
    JsonList shown;
    for (const Json& a : accounts)
        if (needle.isEmpty() || _accName(a).toLower().contains(needle) ||
            js(a, "name").toLower().contains(needle))
            shown << a;
    if (shown.isEmpty()) {
        _results->addWidget(center(
            search.text().isEmpty()
                ? QStringLiteral("No ANC accounts enrolled yet. Click \"Enroll ANC Patient\" to "
                                 "get started.")
                : QStringLiteral("No ANC accounts match your search.")));
        return;
    }
    // Read once for the whole table, so that two rows with the same due date cannot show different
    // day counts.
    const QDateTime now = QDateTime::currentDateTime();
    QList<CellRow> cells;
    for (const Json& a : shown) {
        const QString phone = js(jm(jv(a, "patient")), "phone");
        QWidget* edd = nullptr;
        // A null date shows "Not set". A date that readMoment cannot parse still gets its date
        // line, but no day count below it.
        if (jv(a, "dueDate").is_null()) {
            edd = cell(QStringLiteral("Not set"), {.c = kGrey});
        } else {
            auto* box = new QWidget;
            auto* bc = new QVBoxLayout(box);
            bc->setContentsMargins(0, 0, 0, 0);
            bc->setSpacing(0);
            bc->addWidget(cell(jd(jv(a, "dueDate")), {.bold = true}));
            if (const auto n = _days(jv(a, "dueDate"), now)) {
                // The minus sign is dropped because the words already say it: a count of -3 reads
                // "3d past EDD", 0 reads "Due today" and 12 reads "12d".
                const QString t = *n < 0    ? QString::number(-*n) + QStringLiteral("d past EDD")
                                  : *n == 0 ? QStringLiteral("Due today")
                                            : QString::number(*n) + QStringLiteral("d");
                bc->addWidget(
                    label(t, QStringLiteral("font-size:11px;color:%1;").arg(countColour(*n).name()),
                          QStringLiteral("ancDays")));
            }
            edd = box;
        }
        const double balance = jn(jv(a, "balance"));
        cells << CellRow{
            cell(_accName(a), {.bold = true}),
            cell(phone.isEmpty() ? QStringLiteral("—") : phone),
            edd,
            cell(QStringLiteral("UGX ") + jfmt(balance),
                 {.align = Qt::AlignRight, .bold = true, .c = balance > 0 ? kGreen : kRed}),
            cell(QString::number(qint64(jn(jv(a, "txCount")))), {.align = Qt::AlignCenter}),
            statusBadge(jv(a, "status"))};
    }
    // The tap handler keeps its own copy of the filtered rows. The index counts table rows, so it
    // must be used with shown and not with accounts: with a search that leaves just the fifth
    // account, a tap gives index 0.
    QWidget* t =
        table({"Patient", "Phone", "EDD", "Balance", "Transactions", "Status"}, cells,
              {3, 2, 2, 2, 2, 2}, {.onTap = [this, shown](int i) { auto t = _openAcc(shown[i]); }});
    t->setObjectName(QStringLiteral("ancTable"));
    _results->addWidget(t);
}

// Builds the card where managers choose a package and edit its items. It reads packageNames,
// selectedPackage, mgrServices and the two flags mgrLoading and restoring, so a change to any of
// them needs a rebuild to be seen.
QWidget* AncAccountsView::_packageManager() {
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("ancManager"));
    frame->setStyleSheet(QStringLiteral(
        "QFrame#ancManager{background:white;border:1px solid #F9A8D4;border-radius:10px;}"));
    auto* col = new QVBoxLayout(frame);
    auto* head = new QHBoxLayout;
    auto* heart = new QLabel;
    heart->setPixmap(kitPixmap(QStringLiteral("favorite"), 20, QColor(0xBE, 0x18, 0x5D)));
    head->addWidget(heart);
    auto* words = new QVBoxLayout;
    words->addWidget(
        label(QStringLiteral("Antenatal Package Manager"), QStringLiteral("font-weight:700;")));
    words->addWidget(label(QStringLiteral("Configure tests and drugs included in each ANC package"),
                           QStringLiteral("color:#64748B;font-size:12px;")));
    head->addLayout(words, 1);
    auto* restore =
        btn(restoring ? QStringLiteral("Restoring…") : QStringLiteral("Restore Defaults"),
            restoring ? std::function<void()>()
                      : std::function<void()>([this] { auto t = _restoreDefaults(); }),
            {.icon = QStringLiteral("refresh")});
    restore->setObjectName(QStringLiteral("ancRestore"));
    head->addWidget(restore);
    auto* add = btn(QStringLiteral("Add Item"), [this] { auto t = _addMgrItem(); },
                    {.primary = true, .icon = QStringLiteral("add")});
    add->setObjectName(QStringLiteral("ancAddItem"));
    head->addWidget(add);
    col->addLayout(head);

    auto* chips = new QWidget;
    auto* flow = new FlowLayout(chips);
    for (int i = 0; i < packageNames.size(); ++i) {
        // A copy made per round of the loop, which the click handler below captures. Capturing i
        // instead would tie the chip to a position that may change when the names are reloaded.
        const QString name = packageNames[i];
        const bool on = name == selectedPackage;
        auto* chip = new QPushButton(name);
        chip->setObjectName(QStringLiteral("ancChip%1").arg(i));
        chip->setCheckable(true);
        chip->setChecked(on);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setStyleSheet(on ? QStringLiteral("QPushButton{background:#BE185D;color:white;border:"
                                                "none;border-radius:14px;padding:5px 12px;}")
                               : QStringLiteral("QPushButton{background:white;color:#BE185D;"
                                                "border:1px solid #BE185D;border-radius:14px;"
                                                "padding:5px 12px;}"));
        connect(chip, &QPushButton::clicked, this, [this, name] {
            // The choice is stored before the load, because _loadMgrSvcs redraws the card at once
            // and the highlighted chip is taken from selectedPackage.
            selectedPackage = name;
            auto t = _loadMgrSvcs(name);
        });
        flow->addWidget(chip);
    }
    col->addWidget(chips);

    if (mgrLoading) {
        col->addWidget(label(QStringLiteral("Loading…"), QStringLiteral("color:#64748B;")));
    } else if (!mgrServices.isEmpty()) {
        auto* items = new QFrame;
        items->setObjectName(QStringLiteral("ancItems"));
        items->setStyleSheet(
            QStringLiteral("QFrame#ancItems{border:1px solid #E2E8F0;border-radius:8px;}"));
        auto* ic = new QVBoxLayout(items);
        for (const auto& [code, heading] : itemKinds()) {
            // The items of one kind are gathered first, so the heading can show their number, such
            // as "Drugs (4)", and a kind without items gets no heading. An item whose serviceType
            // is none of the codes in itemKinds appears in no group.
            JsonList of;
            for (const Json& s : mgrServices)
                if (js(s, "serviceType") == code)
                    of << s;
            if (of.isEmpty())
                continue;
            ic->addWidget(label(heading + QStringLiteral(" (") + QString::number(of.size()) +
                                    QStringLiteral(")"),
                                QStringLiteral("background:#FDF2F8;font-weight:600;padding:4px;"),
                                QStringLiteral("ancGroup_") + code));
            for (const Json& s : of) {
                auto* row = new QHBoxLayout;
                auto* tick = new QLabel;
                tick->setPixmap(kitPixmap(QStringLiteral("check_circle"), 16, kGreen));
                row->addWidget(tick);
                row->addWidget(label(js(s, "serviceName")), 1);
                auto* remove = new QToolButton;
                remove->setObjectName(QStringLiteral("ancItemRemove_") + jsonText(jv(s, "id")));
                remove->setIcon(kitIcon(QStringLiteral("delete"), kRed));
                remove->setAutoRaise(true);
                // The id is kept as text in the same jsonText form that _removeMgrItem uses to
                // find the row again after the server has deleted it.
                const QString id = jsonText(jv(s, "id"));
                connect(remove, &QToolButton::clicked, this,
                        [this, id] { auto t = _removeMgrItem(id); });
                row->addWidget(remove);
                ic->addLayout(row);
            }
        }
        col->addWidget(items);
    } else {
        col->addWidget(tinted(label(QStringLiteral("No items in this package yet. Click \"Add "
                                                   "Item\" or \"Restore Defaults\" to populate."),
                                    QStringLiteral("color:#64748B;"), QStringLiteral("ancNoItems")),
                              QColor(0xF8, 0xFA, 0xFC), QColor(0xE2, 0xE8, 0xF0)));
    }
    return frame;
}

// Builds the page of the open account; open must hold a value, which rebuild checks before
// calling. The covered items come from pkgServices, and the rest comes from the account itself.
QWidget* AncAccountsView::_detailView() {
    // Works on a copy, so the page does not depend on open keeping its value while it is being
    // built.
    const Json a = *open;
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);
    col->addWidget(
        trail(QStringLiteral("All ANC Accounts"), QStringLiteral("ancBack"), _accName(a), [this] {
            // Resetting open is what makes rebuild choose the list. The list is drawn from the
            // accounts already in memory, including any that _load fetched while this page was up.
            open.reset();
            rebuild();
        }));
    auto* card = new QWidget;
    auto* row = new QHBoxLayout(card);
    auto* left = new QVBoxLayout;
    auto* top = new QHBoxLayout;
    auto* heart = new QLabel;
    heart->setPixmap(kitPixmap(QStringLiteral("favorite_border"), 18, QColor(0xBE, 0x18, 0x5D)));
    top->addWidget(heart);
    top->addWidget(label(QStringLiteral("ANC Account"), QStringLiteral("color:#64748B;")));
    top->addWidget(statusBadge(jv(a, "status")));
    top->addStretch();
    left->addLayout(top);
    left->addWidget(label(_accName(a), QStringLiteral("font-size:20px;font-weight:700;"),
                          QStringLiteral("ancName")));
    const QString phone = js(jm(jv(a, "patient")), "phone");
    if (!phone.isEmpty())
        left->addWidget(label(phone, QStringLiteral("color:#64748B;")));
    row->addLayout(left, 1);
    const double balance = jn(jv(a, "balance"));
    auto* bal = new QVBoxLayout;
    bal->addWidget(label(QStringLiteral("ANC Balance"), QStringLiteral("color:#64748B;")));
    // Zero has a colour of its own here: a credit is green, an empty account grey, and an
    // overdrawn one red with the word "Overdraft" beneath.
    const QString colour = balance > 0   ? QStringLiteral("#16A34A")
                           : balance < 0 ? QStringLiteral("#DC2626")
                                         : QStringLiteral("#64748B");
    bal->addWidget(label(QStringLiteral("UGX ") + jfmt(balance),
                         QStringLiteral("font-size:22px;font-weight:700;color:%1;").arg(colour),
                         QStringLiteral("ancBalance")));
    if (balance < 0)
        bal->addWidget(label(QStringLiteral("Overdraft"), QStringLiteral("color:#DC2626;")));
    row->addLayout(bal);
    const QString package = js(a, "ancPackageName");
    if (!package.isEmpty()) {
        auto* pk = new QVBoxLayout;
        pk->addWidget(label(QStringLiteral("ANC Package"), QStringLiteral("color:#64748B;")));
        pk->addWidget(
            label(package, QStringLiteral("font-weight:600;"), QStringLiteral("ancPackageName")));
        // The amount may be absent or null while a package name is set. In that case the name
        // stands alone, with neither a total nor a funding line.
        if (a.contains("ancPackageAmount") && !jv(a, "ancPackageAmount").is_null()) {
            const double total = jn(jv(a, "ancPackageAmount"));
            pk->addWidget(label(QStringLiteral("Total: UGX ") + jfmt(total)));
            // The balance is set against the package price: a total of 500000 with a balance of
            // 120000 leaves 380000 still due. A balance equal to or above the total gives zero or
            // less, which shows the package as fully funded.
            const double due = total - balance;
            if (due > 0)
                pk->addWidget(label(QStringLiteral("Still due: UGX ") + jfmt(due),
                                    QStringLiteral("color:#EA580C;"), QStringLiteral("ancDue")));
            else {
                auto* funded = new QHBoxLayout;
                funded->addWidget(label(QStringLiteral("Package fully funded"),
                                        QStringLiteral("color:#16A34A;"),
                                        QStringLiteral("ancDue")));
                auto* tick = new QLabel;
                tick->setPixmap(kitPixmap(QStringLiteral("check_circle"), 14, kGreen));
                funded->addWidget(tick);
                funded->addStretch();
                pk->addLayout(funded);
            }
        }
        row->addSpacing(24);
        row->addLayout(pk);
    }
    if (a.contains("dueDate") && !jv(a, "dueDate").is_null()) {
        auto* ed = new QVBoxLayout;
        ed->addWidget(label(QStringLiteral("Expected Delivery"), QStringLiteral("color:#64748B;")));
        ed->addWidget(label(jd(jv(a, "dueDate")), QStringLiteral("font-weight:600;")));
        // As in the list, an unreadable date shows without a count. Here -2 reads "2d overdue", 0
        // reads "Due today!" and 20 reads "20d to go".
        if (const auto n = _days(jv(a, "dueDate"), QDateTime::currentDateTime())) {
            const QString t = *n < 0    ? QString::number(-*n) + QStringLiteral("d overdue")
                              : *n == 0 ? QStringLiteral("Due today!")
                                        : QString::number(*n) + QStringLiteral("d to go");
            ed->addWidget(label(t, QStringLiteral("color:%1;").arg(countColour(*n).name()),
                                QStringLiteral("ancEddCount")));
        }
        row->addSpacing(24);
        row->addLayout(ed);
    }
    col->addWidget(webCard(card));
    if (canManage) {
        auto* dep = btn(QStringLiteral("Add Deposit"), [this] { auto t = _deposit(); },
                        {.primary = true, .icon = QStringLiteral("add")});
        dep->setObjectName(QStringLiteral("ancDeposit"));
        col->addWidget(dep, 0, Qt::AlignLeft);
    }
    // An account without a package has nothing to cover, so the heading, the add button and the
    // table are all left out together.
    if (!package.isEmpty()) {
        auto* sec = new QHBoxLayout;
        sec->addWidget(label(QStringLiteral("PACKAGE COVERED SERVICES"),
                             QStringLiteral("font-weight:700;color:#475569;")),
                       1);
        if (canManage) {
            auto* add = btn(QStringLiteral("Add Service"), [this] { auto t = _addCovered(); },
                            {.icon = QStringLiteral("add")});
            add->setObjectName(QStringLiteral("ancAddService"));
            sec->addWidget(add);
        }
        col->addLayout(sec);
        auto* sentence =
            new QLabel(QStringLiteral("These tests and services are covered by the <b>") +
                       package.toHtmlEscaped() + QStringLiteral("</b> package."));
        sentence->setTextFormat(Qt::RichText);
        col->addWidget(sentence);
        if (!pkgServices.isEmpty()) {
            QList<CellRow> cells;
            for (const Json& s : pkgServices) {
                auto* name = new QWidget;
                auto* nr = new QHBoxLayout(name);
                nr->setContentsMargins(0, 0, 0, 0);
                auto* tick = new QLabel;
                tick->setPixmap(kitPixmap(QStringLiteral("check_circle"), 16, kGreen));
                nr->addWidget(tick);
                nr->addWidget(cell(js(s, "serviceName"), {.bold = true}), 1);
                // A row starts with two cells, and a manager's row gets a third with the remove
                // button. The headers and the width list below grow under the same canManage test;
                // the three must change together to keep the columns in line.
                CellRow r{name,
                          webBadge(js(s, "serviceType"),
                                   js(s, "serviceType") == QLatin1String("LAB") ? Theme::blue
                                                                                : Theme::green)};
                if (canManage) {
                    auto* remove = new QToolButton;
                    remove->setObjectName(QStringLiteral("ancCoveredRemove_") +
                                          jsonText(jv(s, "id")));
                    remove->setIcon(kitIcon(QStringLiteral("delete"), kRed));
                    remove->setAutoRaise(true);
                    const QString id = jsonText(jv(s, "id"));
                    connect(remove, &QToolButton::clicked, this,
                            [this, id] { auto t = _removeCovered(id); });
                    r << remove;
                }
                cells << r;
            }
            QStringList headers = {"Service / Test Name", "Type"};
            QList<int> flex = {5, 2};
            if (canManage) {
                headers << QString();
                flex << 1;
            }
            QWidget* t = table(headers, cells, flex);
            t->setObjectName(QStringLiteral("ancCovered"));
            col->addWidget(t);
        } else {
            auto* empty = new QWidget;
            auto* ec = new QVBoxLayout(empty);
            ec->setContentsMargins(0, 0, 0, 0);
            ec->addWidget(label(QStringLiteral("No covered services defined yet."),
                                QStringLiteral("color:#64748B;")));
            if (canManage)
                ec->addWidget(label(QStringLiteral("Click \"Add Service\" to define which tests "
                                                   "are included in this package."),
                                    QStringLiteral("color:#64748B;font-size:12px;")));
            col->addWidget(tinted(empty, QColor(0xF8, 0xFA, 0xFC), QColor(0xE2, 0xE8, 0xF0),
                                  QStringLiteral("ancNoCovered")));
        }
    }
    col->addWidget(label(QStringLiteral("TRANSACTION HISTORY"),
                         QStringLiteral("font-weight:700;color:#475569;")));
    const JsonList entries = jl(jv(a, "transactions"));
    if (entries.isEmpty()) {
        col->addWidget(center(QStringLiteral("No transactions yet.")));
    } else {
        QList<CellRow> cells;
        for (const Json& t : entries) {
            const double amount = jn(jv(t, "amount"));
            // A charge says what it paid for: its invoice and the covered items.
            QStringList said;
            // The reference comes before the notes, and empty ones are skipped. "INV-7" with the
            // note "Urine test" reads "INV-7 · Urine test"; with just one of them there is no
            // separator, and with neither a dash is shown.
            for (const char* key : {"reference", "notes"})
                if (!js(t, key).isEmpty())
                    said << js(t, key);
            const QString ref = said.isEmpty() ? QStringLiteral("—") : said.join(" · ");
            cells << CellRow{cell(jd(jv(t, "createdAt"), {.time = true}), {.c = kGrey}),
                             webBadge(js(t, "type"), amount >= 0 ? Theme::green : Theme::red),
                             cell(ref), moneyCell(amount),
                             cell(QStringLiteral("UGX ") + jfmt(jn(jv(t, "balanceAfter"))),
                                  {.align = Qt::AlignRight})};
        }
        QWidget* t =
            table({"Date", "Type", "Reference", "Amount", "Balance After"}, cells, {3, 2, 3, 2, 2});
        t->setObjectName(QStringLiteral("ancHistory"));
        col->addWidget(t);
    }
    return box;
}

// Runs the enrolment dialog, posts the new account, reloads the list, and then reports the result.
// The entries live in the shared form f, so they are still there for the report after the dialog's
// widgets are gone.
QCoro::Task<> AncAccountsView::_enroll() {
    QPointer<AncAccountsView> self(this);
    auto f = std::make_shared<EnrolForm>();
    QPointer<AncAccountsView> view(this);
    // The builder runs again on each redraw of the dialog, so it must create fresh widgets and
    // keep nothing in them. It holds the view by QPointer, which the two pickers test before they
    // use it.
    DialogBuilder build = [f, view](std::function<void()> rebuild) -> QWidget* {
        f->rebuild = rebuild;
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(lbl(QStringLiteral("Patient *")));
        if (!f->patient) {
            auto* find = btn(QStringLiteral("Search patient by name or ID…"),
                             [f, view] { auto t = pickEnrolPatient(view, f); },
                             {.icon = QStringLiteral("search")});
            find->setObjectName(QStringLiteral("ancPickPatient"));
            v->addWidget(find);
        } else {
            auto* chosen = new QWidget;
            auto* cr = new QHBoxLayout(chosen);
            cr->setContentsMargins(0, 0, 0, 0);
            auto* who = new QVBoxLayout;
            who->addWidget(label(pname(*f->patient), QStringLiteral("font-weight:600;"),
                                 QStringLiteral("ancChosen")));
            // The second line helps to tell patients of the same name apart: the phone number if
            // there is one, otherwise the patientId, and no line at all when both are empty.
            QString sub = js(*f->patient, "phone");
            if (sub.isEmpty())
                sub = js(*f->patient, "patientId");
            if (!sub.isEmpty())
                who->addWidget(label(sub, QStringLiteral("color:#64748B;")));
            cr->addLayout(who, 1);
            auto* change = btn(QStringLiteral("Change"), [f] {
                // Clearing the patient brings the search button back on the redraw and makes the
                // dialog's enabled test false, while the other entries stay as typed.
                f->patient.reset();
                if (f->rebuild)
                    f->rebuild();
            });
            change->setObjectName(QStringLiteral("ancChange"));
            cr->addWidget(change);
            v->addWidget(tinted(chosen, QColor(0xF0, 0xFD, 0xF4), QColor(0xBB, 0xF7, 0xD0)));
        }
        auto* pkg = new QWidget;
        auto* pc = new QVBoxLayout(pkg);
        pc->setContentsMargins(0, 0, 0, 0);
        pc->addWidget(label(QStringLiteral("ANC Package (optional)"),
                            QStringLiteral("font-weight:600;color:#9D174D;")));
        pc->addWidget(label(QStringLiteral("Select the care package — this enables ANC deposit "
                                           "tracking and coverage badge display during billing."),
                            QStringLiteral("font-size:12px;color:#64748B;")));
        pc->addWidget(lbl(QStringLiteral("Package")));
        // An empty package text is passed as no selection, since the package is optional and an
        // empty text matches none of the choices.
        auto* pick = dd(f->package.isEmpty() ? std::nullopt : std::optional<QString>(f->package),
                        {{"ANC Package 1", "ANC Package 1"},
                         {"ANC Package 2", "ANC Package 2"},
                         {"ANC Package 3", "ANC Package 3"}},
                        [f](QString p) { f->package = p; });
        pick->setObjectName(QStringLiteral("ancEnrolPackage"));
        pc->addWidget(pick);
        pc->addWidget(lbl(QStringLiteral("Package Amount (UGX)")));
        auto* amount = tf(f->amount, {.hint = QStringLiteral("0"), .number = true});
        amount->setObjectName(QStringLiteral("ancPackageAmount"));
        pc->addWidget(amount);
        pc->addWidget(lbl(QStringLiteral("Expected Delivery Date (EDD)")));
        auto* date = btn(f->due.isEmpty() ? QStringLiteral("Pick a date") : dayDateOf(f->due),
                         [f, view] { auto t = pickEnrolDue(view, f); },
                         {.icon = QStringLiteral("calendar_today")});
        date->setObjectName(QStringLiteral("ancPickDue"));
        pc->addWidget(date);
        v->addWidget(tinted(pkg, QColor(0xFD, 0xF2, 0xF8), QColor(0xFB, 0xCF, 0xE8)));

        auto* dep = new QWidget;
        auto* dc = new QVBoxLayout(dep);
        dc->setContentsMargins(0, 0, 0, 0);
        dc->addWidget(label(QStringLiteral("Opening Deposit (optional)"),
                            QStringLiteral("font-weight:600;color:#1E40AF;")));
        dc->addWidget(lbl(QStringLiteral("Amount (UGX)")));
        auto* first = tf(f->deposit, {.hint = QStringLiteral("0"), .number = true});
        first->setObjectName(QStringLiteral("ancOpening"));
        dc->addWidget(first);
        dc->addWidget(lbl(QStringLiteral("Method")));
        auto* method = dd(f->method, paymentMethodOptions(), [f](QString m) {
            // An empty choice is ignored, so the method keeps its last real value, starting from
            // CASH. The request and the receipt both rely on it being filled.
            if (!m.isEmpty())
                f->method = m;
        });
        method->setObjectName(QStringLiteral("ancOpeningMethod"));
        dc->addWidget(method);
        dc->addWidget(lbl(QStringLiteral("Reference")));
        auto* ref = tf(f->reference, {.hint = QStringLiteral("Optional")});
        ref->setObjectName(QStringLiteral("ancOpeningReference"));
        dc->addWidget(ref);
        v->addWidget(tinted(dep, QColor(0xEF, 0xF6, 0xFF), QColor(0xBF, 0xDB, 0xFE)));
        v->addWidget(lbl(QStringLiteral("Notes")));
        auto* notes = tf(f->notes, {.hint = QStringLiteral("Optional notes about this ANC account"),
                                    .lines = 2});
        notes->setObjectName(QStringLiteral("ancNotes"));
        v->addWidget(notes);
        return w;
    };
    // Dereferences the patient without a test, so it depends on the enabled condition below, which
    // holds the button back until one is chosen.
    Action send = [this, f]() -> QCoro::Task<> {
        const Json body = {{"patientId", jv(*f->patient, "id")},
                           {"dueDate", f->due.toStdString()},
                           {"notes", f->notes.text().toStdString()},
                           {"initialDeposit", f->deposit.text().toStdString()},
                           {"depositMethod", f->method.toStdString()},
                           {"depositReference", f->reference.text().toStdString()},
                           {"ancPackageName", f->package.toStdString()},
                           {"ancPackageAmount", f->amount.text().toStdString()}};
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/anc-accounts"), body);
    };
    DialogOptions options{.enabled = [f] { return f->patient.has_value(); }, .width = 460};
    const bool done =
        co_await dialog(QStringLiteral("Enroll ANC Patient"), std::move(build),
                        QStringLiteral("Enroll Patient"), std::move(send), std::move(options));
    if (!done || !self)
        co_return;
    // The reload comes before the report, so the new account is already in the list behind the
    // message.
    co_await _load();
    if (!self)
        co_return;
    const QString who = pname(*f->patient);
    // The typed text is parsed here just to choose and word the message. A deposit above zero gets
    // a receipt box; a blank or zero deposit gets a short toast, as there is no payment to show.
    const double opening = typedAmount(f->deposit.text());
    if (opening > 0) {
        QList<QPair<QString, QString>> lines = {
            {QStringLiteral("Patient:"), who},
            {QStringLiteral("Date:"), nowText()},
            {QStringLiteral("Method:"), methodLabel(f->method)}};
        if (!f->reference.text().isEmpty())
            lines.append({QStringLiteral("Reference:"), f->reference.text()});
        QWidget* box =
            resultBox(QStringLiteral("Enrolled successfully"), lines,
                      QStringLiteral("Opening Deposit"), QStringLiteral("UGX ") + jfmt(opening));
        co_await info(QStringLiteral("ANC Account Created"), box);
    } else {
        toast(QStringLiteral("ANC account created: account opened for ") + who);
    }
}

// Runs the deposit dialog for the open account, then refreshes both the list and the open page,
// and ends with a receipt. Without an open account it does nothing.
QCoro::Task<> AncAccountsView::_deposit() {
    QPointer<AncAccountsView> self(this);
    if (!open)
        co_return;
    // A copy is taken because open can be reset or replaced during the waits below, while the
    // deposit must stay with the account it was started for.
    const Json account = *open;
    const QString id = jsonText(jv(account, "id"));
    // The server's reply is kept beside the entries, because the receipt is built after the dialog
    // has finished and takes its number and the new balance from there.
    struct Form {
        TextController amount, reference, notes;
        QString method = QStringLiteral("CASH");
        Json reply;
    };
    auto f = std::make_shared<Form>();
    DialogBuilder build = [f](std::function<void()> rebuild) -> QWidget* {
        return depositForm(
            f->amount, f->reference, f->notes, f->method, [f](QString m) { f->method = m; },
            rebuild);
    };
    // The deposit goes to the group-accounts endpoint with this account's id, as the antenatal
    // path has no deposit call here. An exception from the call leaves reply unset and passes to
    // the dialog.
    Action send = [this, f, id]() -> QCoro::Task<> {
        const Json body = {{"amount", f->amount.text().toStdString()},
                           {"method", f->method.toStdString()},
                           {"reference", f->reference.text().toStdString()},
                           {"notes", f->notes.text().toStdString()}};
        f->reply = co_await call(QStringLiteral("POST"),
                                 "/api/group-accounts/" + pathSegment(id) + "/deposit", body);
    };
    // Blank text is the one thing that holds the button back; the entry itself is not parsed here
    // and is sent as typed.
    DialogOptions options{.enabled = [f] { return !f->amount.text().isEmpty(); }, .width = 400};
    const bool done =
        co_await dialog(QStringLiteral("Deposit to ANC Account"), std::move(build),
                        QStringLiteral("Record Deposit"), std::move(send), std::move(options));
    if (!done || !self)
        co_return;
    // This refreshes the accounts for the list page. It does not redraw while an account is open,
    // so the detail page is brought up to date by the separate request that follows.
    co_await _load();
    if (!self)
        co_return;
    QString pid = js(account, "linkedPatientId");
    if (pid.isEmpty())
        pid = js(jm(jv(account, "patient")), "id");
    if (!pid.isEmpty()) {
        try {
            const Json reply = co_await call(QStringLiteral("GET"),
                                             "/api/anc-accounts/patient/" + pathSegment(pid));
            // Both are tested again after the wait: the view may be gone, or the user may have
            // gone back to the list, and reading an empty optional is undefined.
            if (self && open) {
                // Merged as in _openAcc: keys from the reply replace the old ones, which brings in
                // the new balance and transactions, and the patient object stays the one from
                // before the deposit.
                Json merged = *open;
                for (auto it = reply.begin(); it != reply.end(); ++it)
                    merged[it.key()] = it.value();
                if (account.contains("patient"))
                    merged["patient"] = account["patient"];
                open = merged;
            }
        } catch (...) {
        }
    }
    if (!self)
        co_return;
    rebuild();
    const QList<QPair<QString, QString>> lines = {
        {QStringLiteral("Receipt #:"), receiptNumber(f->reply)},
        {QStringLiteral("Date:"), nowText()},
        {QStringLiteral("Method:"), methodLabel(f->method)}};
    // The new balance comes from the reply to the deposit and not from the refreshed account, so
    // it is shown even when the refresh failed.
    const ResultBoxExtra extra{QStringLiteral("New ANC Balance"),
                               QStringLiteral("UGX ") + jfmt(jn(jv(f->reply, "newBalance")))};
    QWidget* box =
        resultBox(QStringLiteral("Deposit successful"), lines, QStringLiteral("Deposited"),
                  QStringLiteral("UGX ") + jfmt(typedAmount(f->amount.text())), extra);
    co_await info(QStringLiteral("Deposit Recorded"), box);
}

// The add dialog shared by the covered services and the package manager. The caller supplies the
// title, the guiding line and a save coroutine, which receives the type code and the trimmed name.
// The result is what dialog returns, after any saving is done.
QCoro::Task<bool>
AncAccountsView::_serviceDialog(QString title, QString line,
                                std::function<QCoro::Task<>(QString, QString)> save) {
    auto f = std::make_shared<SvcForm>();
    QPointer<AncAccountsView> view(this);
    DialogBuilder build = [f, view, line](std::function<void()> rebuild) -> QWidget* {
        f->rebuild = rebuild;
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(label(line, QStringLiteral("font-size:12px;color:#64748B;")));
        v->addWidget(lbl(QStringLiteral("Type")));
        auto* type = dd(f->type,
                        {{"LAB", "Lab Test"},
                         {"SERVICE", "Clinical Service"},
                         {"DRUG", "Drug / Medication"},
                         {"OTHER", "Other"}},
                        [f](QString t) {
                            // Choosing the same type again changes nothing, so the typed name and
                            // its hits are kept.
                            if (t.isEmpty() || t == f->type)
                                return;
                            f->type = t;
                            // The name and hits belong to the old type, so both are cleared. The
                            // flag is raised around the clear to keep the change handler from
                            // starting a search for the empty text.
                            f->picking = true;
                            f->name.clear();
                            f->picking = false;
                            f->hits.clear();
                            if (f->rebuild)
                                f->rebuild();
                        });
        type->setObjectName(QStringLiteral("svcType"));
        v->addWidget(type);
        // For OTHER the name is plain free text, so the label and hint change and the notice about
        // a missing match is not shown.
        const bool other = f->type == QLatin1String("OTHER");
        v->addWidget(
            lbl(other ? QStringLiteral("Name *") : QStringLiteral("Search from catalog *")));
        const QString hint = other ? QStringLiteral("Enter service name")
                             : f->type == QLatin1String("LAB") ? QStringLiteral("Search lab tests…")
                             : f->type == QLatin1String("DRUG")
                                 ? QStringLiteral("Search drugs/medications…")
                                 : QStringLiteral("Search services…");
        auto* name = tf(f->name, {.hint = hint, .onChanged = [f, view](QString t) {
                                      // Skips changes made by code. Changes made by the user start
                                      // a search that is not awaited, so typing goes on while a
                                      // request is under way.
                                      if (f->picking)
                                          return;
                                      auto s = searchCatalogue(view, f, t);
                                  }});
        name->setObjectName(QStringLiteral("svcName"));
        v->addWidget(name);
        if (f->searching) {
            v->addWidget(label(QStringLiteral("Searching…"), QStringLiteral("color:#64748B;"),
                               QStringLiteral("svcSearching")));
        } else if (!other && f->name.text().size() >= 2 && f->hits.isEmpty() && f->hitsShown) {
            v->addWidget(label(QStringLiteral("No catalog match — you can still add this name "
                                              "manually."),
                               QStringLiteral("color:#64748B;"), QStringLiteral("svcNoMatch")));
        }
        if (f->hitsShown && !f->hits.isEmpty()) {
            auto* list = new QWidget;
            auto* lc = new QVBoxLayout(list);
            lc->setContentsMargins(4, 4, 4, 4);
            for (int i = 0; i < f->hits.size(); ++i) {
                const Json hit = f->hits[i];
                // The button shows the name and the sku, for instance "Paracetamol  P-10", but the
                // name alone is captured below and goes into the field.
                QString text = js(hit, "name");
                if (!js(hit, "sku").isEmpty())
                    text += QStringLiteral("  ") + js(hit, "sku");
                auto* b = new QPushButton(text);
                b->setObjectName(QStringLiteral("svcHit%1").arg(i));
                b->setFlat(true);
                b->setStyleSheet(QStringLiteral("text-align:left;"));
                const QString picked = js(hit, "name");
                // The button is also the context object of the connection, so the handler goes
                // away with the button on the next redraw. It captures the form by shared_ptr and
                // the name by value, and so depends on neither the loop nor the hits.
                QObject::connect(b, &QPushButton::clicked, b, [f, picked] {
                    f->picking = true;
                    f->name.setText(picked);
                    f->picking = false;
                    f->hitsShown = false;
                    if (f->rebuild)
                        f->rebuild();
                });
                lc->addWidget(b);
            }
            auto* scroll = new QScrollArea;
            scroll->setObjectName(QStringLiteral("svcHits"));
            scroll->setWidgetResizable(true);
            scroll->setWidget(list);
            // Caps the height, so that the up to 20 hits a search asks for scroll inside the
            // dialog and do not stretch it.
            scroll->setMaximumHeight(180);
            v->addWidget(scroll);
        }
        return w;
    };
    Action add = [f, save]() -> QCoro::Task<> { co_await save(f->type, f->name.text().trimmed()); };
    // Trims just as the save step above does, so a name made of spaces alone does not enable the
    // button and save is not handed an empty name.
    DialogOptions options{.enabled = [f] { return !f->name.text().trimmed().isEmpty(); },
                          .width = 400};
    const bool done = co_await dialog(title, std::move(build), QStringLiteral("Add"),
                                      std::move(add), std::move(options));
    co_return done;
}

// Adds a service to the package of the open account. The package name is read once at the start,
// so the save goes to that package even if open changes while the dialog is up.
QCoro::Task<> AncAccountsView::_addCovered() {
    QPointer<AncAccountsView> self(this);
    if (!open)
        co_return;
    const QString package = js(*open, "ancPackageName");
    auto save = [this, self, package](QString type, QString name) -> QCoro::Task<> {
        const Json body = {{"packageName", package.toStdString()},
                           {"serviceType", type.toStdString()},
                           {"serviceName", name.toStdString()}};
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/anc-package-services"), body);
        // The list is read back from the server and not extended by hand, so the new row comes
        // with the id that _removeCovered needs. If the POST throws, neither this nor the toast is
        // reached, and the exception passes to the dialog.
        if (self)
            co_await _loadPkgServices(package);
        if (self)
            toast(QStringLiteral("Service added to package"));
    };
    co_await _serviceDialog(QStringLiteral("Add Covered Service"),
                            "Add a test or service covered by the " + package + " package.",
                            std::move(save));
}

// Asks first, then deletes the service on the server, and then drops it from the list in memory
// without another request.
QCoro::Task<> AncAccountsView::_removeCovered(QString id) {
    QPointer<AncAccountsView> self(this);
    // The question stands in the dialog's title, so the body is an empty widget.
    DialogBuilder none = [](std::function<void()>) -> QWidget* { return new QWidget; };
    Action remove = [this, self, id]() -> QCoro::Task<> {
        co_await call(QStringLiteral("DELETE"), "/api/anc-package-services/" + pathSegment(id));
        if (!self)
            co_return;
        // Reached after the server has accepted the deletion; if the call throws, pkgServices
        // stays unchanged. Rows are compared by the jsonText form of their id, the same form the
        // remove button captured.
        JsonList kept;
        for (const Json& s : pkgServices)
            if (jsonText(jv(s, "id")) != id)
                kept << s;
        pkgServices = kept;
        rebuild();
        toast(QStringLiteral("Service removed"));
    };
    DialogOptions options{.destructive = true};
    co_await dialog(QStringLiteral("Remove this service from the package?"), std::move(none),
                    QStringLiteral("Remove"), std::move(remove), std::move(options));
}

// Adds an item to the package selected in the manager. Unlike _addCovered, it names the package in
// the path and not in the body, and it reloads mgrServices, a separate list from the pkgServices
// of the detail page.
QCoro::Task<> AncAccountsView::_addMgrItem() {
    QPointer<AncAccountsView> self(this);
    // Copied before the dialog opens, so the title, the request and the reload all refer to one
    // package even if the selection changes meanwhile.
    const QString package = selectedPackage;
    auto save = [this, self, package](QString type, QString name) -> QCoro::Task<> {
        const Json body = {{"serviceType", type.toStdString()},
                           {"serviceName", name.toStdString()}};
        co_await call(QStringLiteral("POST"),
                      "/api/anc-packages/" + pathSegment(package) + "/services", body);
        if (self)
            co_await _loadMgrSvcs(package);
        if (self)
            toast(QStringLiteral("Service added"));
    };
    co_await _serviceDialog("Add to " + package,
                            QStringLiteral("Search your catalog or type a custom name to add a "
                                           "covered item."),
                            std::move(save));
}

// The manager's counterpart of _removeCovered: the deletion path needs both the package and the
// item id, and the row is dropped from mgrServices afterwards.
QCoro::Task<> AncAccountsView::_removeMgrItem(QString id) {
    QPointer<AncAccountsView> self(this);
    const QString package = selectedPackage;
    DialogBuilder none = [](std::function<void()>) -> QWidget* { return new QWidget; };
    Action remove = [this, self, id, package]() -> QCoro::Task<> {
        co_await call(QStringLiteral("DELETE"),
                      "/api/anc-packages/" + pathSegment(package) + "/services/" + pathSegment(id));
        if (!self)
            co_return;
        JsonList kept;
        for (const Json& s : mgrServices)
            if (jsonText(jv(s, "id")) != id)
                kept << s;
        mgrServices = kept;
        rebuild();
        toast(QStringLiteral("Service removed"));
    };
    DialogOptions options{.destructive = true};
    co_await dialog(QStringLiteral("Remove this service from the package?"), std::move(none),
                    QStringLiteral("Remove"), std::move(remove), std::move(options));
}

// Asks for confirmation, has the server put the standard items into the selected package, and
// reloads the manager's list. The restoring flag spans the request and the reload, and it is
// lowered on success and on failure alike.
QCoro::Task<> AncAccountsView::_restoreDefaults() {
    QPointer<AncAccountsView> self(this);
    const QString package = selectedPackage;
    const QString sentence =
        "Restore all standard tests & drugs to " + package + "? Existing entries won't be removed.";
    DialogBuilder build = [sentence](std::function<void()>) -> QWidget* {
        return label(sentence, {}, QStringLiteral("ancRestoreText"));
    };
    const bool yes = co_await confirmed(*this, QStringLiteral("Restore standard tests & drugs?"),
                                        std::move(build), QStringLiteral("Restore"));
    if (!yes || !self)
        co_return;
    restoring = true;
    // Redraws at once, so the button shows "Restoring…" and loses its handler before the request
    // goes out.
    rebuild();
    try {
        const Json body = {{"packageName", package.toStdString()}};
        const Json reply = co_await call(QStringLiteral("POST"),
                                         QStringLiteral("/api/anc-packages/seed-defaults"), body);
        if (self) {
            toast(js(reply, "message").isEmpty()
                      ? QStringLiteral("Defaults restored")
                      : QStringLiteral("Defaults restored: ") + js(reply, "message"));
            // The reload is awaited, so the button does not return to normal before the new items
            // are in. _loadMgrSvcs catches a failure of its own request, so that does not end up
            // in the failure message below.
            co_await _loadMgrSvcs(package);
        }
    } catch (...) {
        if (self)
            toast(QStringLiteral("Failed: ") + failureMessage(std::current_exception()));
    }
    // The catch block swallows the exception, so both outcomes arrive here. The view may have been
    // destroyed during the waits, hence the test before the flag is lowered.
    if (!self)
        co_return;
    restoring = false;
    rebuild();
}
