/*
 * Builds the audit trail page: a filtered, paged log of recorded actions and a report on one staff
 * member, plus a dialog that checks a supervisor's credentials. The audit_view functions hold the
 * pure parts, such as query strings, field comparison, counting and number text, and the screen's
 * coroutines call them around the server requests. Controls write into member fields, the
 * coroutines store replies in others, and rebuild() then draws the selected tab again from those
 * members. Both lists follow the same pattern: raise a busy flag, take a sequence number, rebuild,
 * await the reply, and store it only if the screen still exists and no newer request was started.
 * Widgets hold no lasting state, so whatever must survive a rebuild has to live in a member.
 */
#include "screens/reports/audit_screen.h"

#include "api/desktop_api.h"
#include "kit/await.h"
#include "kit/flow_layout.h"
#include "kit/icons.h"
#include "kit/layouts.h"
#include "kit/web_ui.h"
#include "kit/words.h"
#include "screens/configuration/page_frame.h"
#include "screens/reports/report_widgets.h"
#include "theme.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace audit_view {

// Codes shown in red in the staff report and summed in its count of sensitive actions. They are
// matched exactly, including case, and they also form the first part of the list behind the Action
// Type filter.
const QStringList& sensitiveActions() {
    static const QStringList a = {"VOID",
                                  "VOID_ITEM",
                                  "REDUCE_QTY",
                                  "REFUND_PROCESSED",
                                  "INVOICE_DELETED",
                                  "PRESCRIPTION_RESTORED",
                                  "PATIENT_MERGED",
                                  "CROSS_SITE_BLOCKED",
                                  "RECORD_DELETED",
                                  "DELETE_VISIT"};
    return a;
}

// Codes that turn a row red in the Audit Log tab, a subset of sensitiveActions(). VOID, VOID_ITEM,
// REDUCE_QTY and DELETE_VISIT are in the longer list only, so they look plain in the log but red
// in the staff report.
const QStringList& highlightedActions() {
    static const QStringList a = {"INVOICE_DELETED", "PRESCRIPTION_RESTORED", "REFUND_PROCESSED",
                                  "PATIENT_MERGED",  "CROSS_SITE_BLOCKED",    "RECORD_DELETED"};
    return a;
}

const QStringList& resourceTypes() {
    static const QStringList a = {
        "invoice",       "patient",   "visit",  "prescription_item",     "users", "admission",
        "payment",       "lab_order", "refund", "adverse_drug_reaction", "item",  "inventory_batch",
        "stock_movement"};
    return a;
}

// Choices of the Action Type filter. The list is built once, on the first call, from a copy of
// sensitiveActions() with the other codes appended, so a code added to the sensitive list turns up
// in the filter as well.
const QStringList& actionTypes() {
    static const QStringList a = [] {
        QStringList out = sensitiveActions();
        out << "SUPERVISOR_GRANTED"
            << "SUPERVISOR_REVOKED"
            << "SUPERVISOR_VERIFIED"
            << "CREATED"
            << "UPDATED"
            << "DELETED"
            << "STATUS_CHANGED"
            << "LOGIN"
            << "REPORT_ADR"
            << "RECEIVE_STOCK"
            << "DISCHARGE"
            << "PRESCRIPTION_FULFILLED";
        return out;
    }();
    return a;
}

namespace {
// A URI component: everything but letters, digits and -_.!~*'() is percent-encoded.
QString component(const QString& v) {
    // The second argument names characters to leave as they are, on top of the letters, digits and
    // -._~ that Qt keeps anyway. A space becomes %20 and an ampersand %26, so typed text can't
    // split the query: "a b&c" gives "a%20b%26c".
    return QString::fromLatin1(QUrl::toPercentEncoding(v, "!~*'()"));
}
} // namespace

// Gives the filters as key=value pairs joined by &, without a leading separator, and an empty
// string when none is set. The four dropdowns use the value "all" for no restriction, while the
// dates and the search text count as unset when empty. The resource "invoice" with the search "
// Dr. O " gives "entity=invoice&search=Dr.%20O".
QString filterQuery(const Filters& f) {
    QStringList parts;
    auto add = [&](const char* key, const QString& v) {
        parts << QLatin1String(key) + QLatin1Char('=') + component(v);
    };
    if (f.resource != QLatin1String("all"))
        add("entity", f.resource);
    if (f.action != QLatin1String("all"))
        add("action", f.action);
    if (f.staff != QLatin1String("all"))
        add("user_id", f.staff);
    if (f.site != QLatin1String("all"))
        add("site_id", f.site);
    if (!f.from.isEmpty())
        add("date_from", f.from);
    if (!f.to.isEmpty())
        add("date_to", f.to);
    // Trimmed both for the test and for the value, so a search of blanks alone adds no key.
    if (!f.search.trimmed().isEmpty())
        add("search", f.search.trimmed());
    return parts.join(QLatin1Char('&'));
}

// Pages count from 1 and hold 50 rows, so page 1 asks for offset 0 and page 3 for offset 100. The
// size of 50 appears again in pagesOf(), in the staff report's request and in the tests that
// decide whether a pager is shown; these have to change together.
QString pagePath(const Filters& f, int page) {
    QString q = QStringLiteral("limit=50&offset=%1").arg((page - 1) * 50);
    const QString rest = filterQuery(f);
    if (!rest.isEmpty())
        q += QLatin1Char('&') + rest;
    return QStringLiteral("/api/audit-logs?") + q;
}

// Takes the same filters as pagePath() but no limit or offset, so the request isn't tied to the
// page on screen.
QString exportPath(const Filters& f) {
    return QStringLiteral("/api/audit-logs/export?") + filterQuery(f);
}

// Lists the keys whose values differ between two objects; anything that isn't an object counts as
// an empty one. Keys of before come first, then those found only in after. For
// {"qty":2,"note":null} and {"qty":3,"site":1} the result is qty, site: note is null on one side
// and absent on the other, which counts as equal.
QStringList changedFields(const Json& before, const Json& after) {
    const Json b = before.is_object() ? before : Json::object();
    const Json a = after.is_object() ? after : Json::object();
    auto at = [](const Json& m, const std::string& k) {
        auto it = m.find(k);
        // Values are compared by their serialised text, so nested objects and arrays are covered
        // too. A missing key reads as null, while a string holding the word null keeps its quotes
        // in the dump and stays distinct.
        return it == m.end() ? std::string("null") : it->dump();
    };
    QStringList out;
    for (const auto& [k, v] : b.items())
        if (at(b, k) != at(a, k))
            out << QString::fromStdString(k);
    for (const auto& [k, v] : a.items())
        if (!b.contains(k) && at(b, k) != at(a, k))
            out << QString::fromStdString(k);
    return out;
}

// Cuts the id to 12 characters, or pads a shorter one and trims the padding off again, then adds
// the ellipsis whatever the length: "abc" becomes "abc…". reportShortId() differs in leaving an id
// of up to 12 characters unmarked.
QString logShortId(const QString& id) {
    return id.leftJustified(12, QLatin1Char(' '), true).trimmed() + QStringLiteral("…");
}

QString reportShortId(const QString& id) {
    return id.size() <= 12 ? id : id.left(12) + QStringLiteral("…");
}

// Counts rows per action code, largest count first. Codes with equal counts keep the order in
// which they first appeared, which is why the sort is a stable one: VOID, LOGIN, LOGIN, UPDATED
// gives LOGIN 2, VOID 1, UPDATED 1.
QList<QPair<QString, int>> breakdown(const JsonList& rows) {
    QList<QPair<QString, int>> out;
    for (const Json& r : rows) {
        const QString a = js(r, "action");
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == a; });
        if (it == out.end())
            out.append({a, 1});
        else
            ++it->second;
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& x, const auto& y) { return x.second > y.second; });
    return out;
}

// Minutes as decimal text with at least one decimal place for whole numbers: 300 seconds gives
// "5.0" and 90 gives "1.5".
QString minutesText(double seconds) {
    const double m = seconds / 60.0;
    QString t = QString::number(m, 'g', 15);
    // The 'g' format drops trailing zeros, so a whole number arrives without a point and gets ".0"
    // here. Text in exponent form is left alone, since a suffix after the exponent would not be a
    // number.
    if (!t.contains(QLatin1Char('.')) && !t.contains(QLatin1Char('e')))
        t += QStringLiteral(".0");
    return t;
}

// Rounds up to full pages of 50: a total of 50 gives 1, 51 gives 2 and 0 gives 0.
int pagesOf(qint64 total) {
    return static_cast<int>((total + 49) / 50);
}

} // namespace audit_view

using namespace audit_view;

namespace {

using reports_ui::showNow;
QLabel* plain(const QString& text, int px = 13, bool bold = false, QColor color = Theme::ink) {
    return reports_ui::plainText(text, {px, bold, color, true});
}

// The name for an entry: actorName, or userName when the first is empty. The log rows and their
// export both go through here and through roleOf(), so the screen and the exported table show the
// same person and role.
QString actorOf(const Json& e) {
    const QString a = js(e, "actorName");
    return a.isEmpty() ? js(e, "userName") : a;
}

QString roleOf(const Json& e) {
    const QString r = js(e, "userRoleName");
    return r.isEmpty() ? roleWord(js(e, "userRole")) : r;
}

// Tests for a non-null value only, so an empty string or an empty object still counts as present.
// An entry whose beforeValue is {} therefore gets the "diff" badge even if _changes() finds
// nothing to list.
bool present(const Json& e, std::string_view key) {
    return !jv(e, key).is_null();
}

// The id as text, the form kept in openId and srOpenId. The row builders compare in this form to
// find the expanded row again after a rebuild.
QString idText(const Json& e) {
    return valueText(jv(e, "id"));
}

// Wraps a row in a frame with a top border and, when highlighted, a pale red background. The style
// rule is bound to the object name auditRow, so the border and background stay on the frame and
// don't spread to the labels and buttons inside it.
QWidget* boxed(QWidget* inner, bool highlight) {
    auto* f = new QFrame;
    f->setFrameShape(QFrame::NoFrame);
    f->setStyleSheet(highlight ? QStringLiteral("QFrame#auditRow{border-top:1px solid #E5E7EB;"
                                                "background:#FEF2F2;}")
                               : QStringLiteral("QFrame#auditRow{border-top:1px solid #E5E7EB;}"));
    f->setObjectName(QStringLiteral("auditRow"));
    auto* l = new QVBoxLayout(f);
    l->setContentsMargins(8, 6, 8, 6);
    l->addWidget(inner);
    return f;
}
} // namespace

AuditScreen::AuditScreen(DesktopApi& api, QWidget* parent) : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("AuditScreen"));
    auto* column = cfgpage::scrollingColumn(this);
    auto* verify = btn(QStringLiteral("Verify Supervisor PIN"), [this] { _verifySupervisor(); },
                       {.icon = QStringLiteral("verified_user")});
    verify->setObjectName(QStringLiteral("verifySupervisor"));
    column->addLayout(cfgpage::header(QStringLiteral("Audit Trail"),
                                      QStringLiteral("Track every action taken across the system"),
                                      {verify}));
    _body = new QVBoxLayout;
    column->addLayout(_body);
    column->addStretch();
    // Typing only updates the filter value; no request goes out until Apply Filters, a page change
    // or another load. The text lives in the controller, so it outlasts the search box, which is
    // replaced on each rebuild.
    QObject::connect(&searchText, &TextController::textChanged, this,
                     [this] { filters.search = searchText.text(); });
    // Draws the page before any data is there. _init() is then started without being awaited, so
    // the constructor returns while the requests are still out, and _body must exist by this
    // point.
    rebuild();
    _init();
}

// Fetches the users, then the sites, then the first log page, one after the other. The two lists
// fill the dropdowns, which show them from the rebuild at the start of _load(1). After each wait
// the guarded pointer is tested again, because members may not be touched once the screen has been
// closed.
QCoro::Task<> AuditScreen::_init() {
    QPointer<AuditScreen> self(this);
    // The screen may be closed while a reply is out: write only while it exists.
    Action fetchUsers = [this, self]() -> QCoro::Task<> {
        const Json reply = co_await call(QStringLiteral("GET"), QStringLiteral("/api/users"));
        if (self)
            users = rows(reply);
    };
    co_await quietly(this, std::move(fetchUsers));
    if (!self)
        co_return;
    Action fetchSites = [this, self]() -> QCoro::Task<> {
        const Json reply = co_await api.listSites();
        if (self)
            sites = rows(reply);
    };
    co_await quietly(this, std::move(fetchSites));
    if (!self)
        co_return;
    co_await _load(1);
}

// Loads one page of the log with the filters as they stand. The first rebuild shows the progress
// bar above the old entries, the second shows the outcome. On failure the earlier entries stay and
// the message goes into the bar at the top.
QCoro::Task<> AuditScreen::_load(int wanted) {
    QPointer<AuditScreen> self(this);
    page = wanted;
    loading = true;
    // Marks this call as the newest. If page 2 and then page 3 are requested, the call for page 2
    // finds a higher number when its reply comes and leaves without writing; the later call also
    // clears the loading flag.
    const quint64 mine = ++_pageSeq;
    rebuild();
    std::optional<Json> reply;
    std::optional<QString> failure;
    // The lambda writes into locals of this coroutine by reference. That holds because the
    // coroutine stays suspended in the co_await below, with its locals alive, until the request
    // has finished.
    Action fetch = [this, &reply, wanted]() -> QCoro::Task<> {
        reply = co_await call(QStringLiteral("GET"), pagePath(filters, wanted));
    };
    auto onError = [&failure](QString text) { failure = text; };
    co_await attempt(this, std::move(fetch), std::move(onError));
    if (!self || mine != _pageSeq)
        co_return; // a later request owns the page now
    if (reply) {
        JsonList got = rows(*reply, {"rows"});
        // The list is looked for under "rows" first and under "data" when that gives nothing.
        if (got.isEmpty())
            got = rows(*reply, {"data"});
        entries = got;
        const Json& t = jv(*reply, "total");
        // A numeric total is cut to a whole number. Without one, the number of entries received
        // stands in, which is at most a page in size if the limit is respected, and then no pager
        // is drawn.
        total = t.is_number() ? static_cast<qint64>(std::trunc(t.get<double>())) : entries.size();
        error.reset();
    } else {
        error = failure;
    }
    loading = false;
    rebuild();
}

// Downloads the export built by the server for the current filters. The file name takes the first
// ten characters of the local time in ISO form, which are its date part.
QCoro::Task<> AuditScreen::_serverCsv() {
    const QString name = QStringLiteral("audit-export-") +
                         QDateTime::currentDateTime().toString(Qt::ISODate).left(10) +
                         QStringLiteral(".csv");
    co_await downloadServerFile(exportPath(filters), name);
}

// Table for the export buttons: the header, then one row for each entry now loaded, so it covers
// the page on screen and not the whole result. The order of the values must match the header.
Rows AuditScreen::_exportRows() const {
    Rows out{{"Time", "Action", "Resource", "Resource ID", "Staff", "Role", "IP"}};
    for (const Json& e : entries)
        out.append({jd(jv(e, "createdAt"), {.time = true}), js(e, "action"), js(e, "entity"),
                    js(e, "entityId"), actorOf(e), roleOf(e), js(e, "ip")});
    return out;
}

// Turns report rows into a table without staff and role columns, as a report concerns one person,
// whose name _srExportAll() passes as the subtitle. The parameter hides the member of the same
// name: the rows come from the caller, not from the log tab.
Rows AuditScreen::_srExport(const JsonList& entries) const {
    Rows out{{"Time", "Action", "Resource", "Resource ID", "IP"}};
    for (const Json& r : entries)
        out.append({jd(jv(r, "createdAt"), {.time = true}), js(r, "action"), js(r, "entity"),
                    js(r, "entityId"), js(r, "ip")});
    return out;
}

QCoro::Task<> AuditScreen::_srExportAll(bool pdf) {
    const QString subtitle = srStaffRecord ? js(*srStaffRecord, "fullName") : QString();
    std::function<Rows(const JsonList&)> rows = [this](const JsonList& all) {
        return _srExport(all);
    };
    const int kind = pdf ? 1 : 0; // as the export buttons number them: CSV, PDF
    // srQuery is the request of the last report that arrived, without limit and offset. The export
    // therefore follows the report on screen even when the staff member or dates in the form have
    // been changed since.
    co_await _exportAllAs(kind, QStringLiteral("Staff Report"), subtitle, srQuery, std::move(rows));
}

// Opens the date dialog and writes the choice through the pointer. The pointer is used after a
// wait, so it must point at a member of this screen, never at a local; the test of self comes
// before the write for the same reason. A cancelled dialog leaves the old date, and a new one is
// only shown, not yet applied to a list.
QCoro::Task<> AuditScreen::_pickInto(QString* target) {
    QPointer<AuditScreen> self(this);
    const QString initial = *target;
    const std::optional<QString> picked = co_await pickDate(initial);
    if (!self || !picked)
        co_return;
    *target = *picked;
    rebuild();
}

QWidget* AuditScreen::_f(const QString& label, QWidget* control, int width) {
    auto* box = new QWidget;
    box->setFixedWidth(width);
    auto* l = new QVBoxLayout(box);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(2);
    l->addWidget(plain(label, 12, false, Theme::muted));
    l->addWidget(control);
    return box;
}

QWidget* AuditScreen::_date(const QString& label, const QString& value, QString* target) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto* shown = plain(value.isEmpty() ? QStringLiteral("—") : dayDateOf(value));
    shown->setObjectName(QStringLiteral("dateValue"));
    h->addWidget(shown, 1);
    auto* pick = btn(QStringLiteral("Pick"), [this, target] { _pickInto(target); });
    // The button's name comes from the label with the spaces removed, so "From Date" gives
    // pickFromDate on the report tab and "From" gives pickFrom on the log tab.
    pick->setObjectName(QStringLiteral("pick") + QString(label).remove(QLatin1Char(' ')));
    h->addWidget(pick);
    return _f(label, row);
}

// Discards the page's contents and builds them again from the members. Only the selected tab is
// built, so the other one has no widgets to update while it is hidden. Code that changes a
// displayed member has to call this for the change to show.
void AuditScreen::rebuild() {
    clearLayout(_body);
    if (QWidget* bar = messageBar(error))
        _body->addWidget(bar);
    _body->addWidget(
        webTabs({QStringLiteral("Audit Log"), QStringLiteral("Staff Report")}, tab, [this](int i) {
            tab = i;
            rebuild();
        }));
    _body->addWidget(tab == 0 ? _logTab() : _staffReport());
    showNow(this, _body);
}

QWidget* AuditScreen::_logTab() {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 8, 0, 0);
    auto* filterBox = new QWidget;
    auto* flow = new FlowLayout(filterBox, 10, 8);
    Options staff{{"all", "All Staff"}};
    for (const Json& u : users)
        staff.append({valueText(jv(u, "id")), js(u, "fullName")});
    // The log's dropdowns just store the choice; the list changes when a load is started. The
    // choice is read back from filters whenever the tab is rebuilt.
    auto* staffDd = dd(filters.staff, staff, [this](QString x) { filters.staff = x; });
    staffDd->setObjectName(QStringLiteral("staffFilter"));
    flow->addWidget(_f(QStringLiteral("Staff Member"), staffDd));
    Options res{{"all", "All Resources"}};
    for (const QString& r : resourceTypes())
        res.append({r, codeWords(r.toUpper())});
    auto* resDd = dd(filters.resource, res, [this](QString x) { filters.resource = x; });
    resDd->setObjectName(QStringLiteral("resourceFilter"));
    flow->addWidget(_f(QStringLiteral("Resource Type"), resDd));
    Options acts{{"all", "All Actions"}};
    for (const QString& a : actionTypes())
        acts.append({a, codeWords(a)});
    auto* actDd = dd(filters.action, acts, [this](QString x) { filters.action = x; });
    actDd->setObjectName(QStringLiteral("actionFilter"));
    flow->addWidget(_f(QStringLiteral("Action Type"), actDd, 220));
    Options siteOpts{{"all", "All Sites"}};
    for (const Json& s : sites)
        siteOpts.append({valueText(jv(s, "id")), js(s, "name")});
    auto* siteDd = dd(filters.site, siteOpts, [this](QString x) { filters.site = x; });
    siteDd->setObjectName(QStringLiteral("siteFilter"));
    flow->addWidget(_f(QStringLiteral("Site"), siteDd));
    flow->addWidget(_date(QStringLiteral("From"), filters.from, &filters.from));
    flow->addWidget(_date(QStringLiteral("To"), filters.to, &filters.to));
    auto* search = tf(searchText, {.hint = QStringLiteral("e.g. Dr. Okello, 3f9a12")});
    search->setObjectName(QStringLiteral("auditSearch"));
    flow->addWidget(
        _f(QStringLiteral("Free-text Search (actor name, entity ID, action…)"), search, 300));
    auto* apply = btn(QStringLiteral("Apply Filters"), [this] { _load(1); },
                      {.primary = true, .icon = QStringLiteral("filter_list")});
    apply->setObjectName(QStringLiteral("applyFilters"));
    flow->addWidget(apply);
    auto* clear = btn(QStringLiteral("Clear"), [this] {
        // The filters are reset before the load so that the request already goes out without them.
        // The search box has its own text and must be emptied as well, otherwise it would keep
        // showing words that no longer filter anything.
        filters = Filters{};
        searchText.clear();
        _load(1);
    });
    clear->setObjectName(QStringLiteral("clearFilters"));
    flow->addWidget(clear);
    // The export buttons need loaded entries. The first group exports the rows in memory through
    // _exportRows(), while the green button asks the server by way of _serverCsv().
    if (!entries.isEmpty()) {
        flow->addWidget(exportButtons(QStringLiteral("Audit Log"), QStringLiteral("Audit entries"),
                                      [this] { return _exportRows(); }));
        auto* all =
            btn(QStringLiteral("Export all (server CSV)"), [this] { _serverCsv(); },
                {.color = QColor(0x15, 0x80, 0x3D), .icon = QStringLiteral("cloud_download")});
        all->setObjectName(QStringLiteral("serverCsv"));
        flow->addWidget(all);
    }
    v->addWidget(filterBox);

    auto* list = new QFrame;
    list->setObjectName(QStringLiteral("auditList"));
    list->setStyleSheet(
        QStringLiteral("QFrame#auditList{border:1px solid #D3DEEF;border-radius:8px;}"));
    auto* lv = new QVBoxLayout(list);
    lv->setContentsMargins(0, 0, 0, 0);
    lv->setSpacing(0);
    auto* head = new QHBoxLayout;
    head->setContentsMargins(12, 8, 12, 8);
    head->setSpacing(8); // the list's own spacing is 0, which a nested row would take
    head->addWidget(plain(QStringLiteral("Audit Entries"), 14, true));
    auto* count = plain(QStringLiteral("%1 total • showing %2").arg(total).arg(entries.size()), 12,
                        false, Theme::muted);
    count->setObjectName(QStringLiteral("auditCount"));
    count->setWordWrap(false);
    head->addWidget(count);
    head->addStretch();
    if (loading) {
        auto* spin = new QProgressBar;
        // A range from 0 to 0 makes Qt show a moving bar without a percentage, as the length of
        // the request isn't known.
        spin->setRange(0, 0);
        spin->setFixedWidth(60);
        spin->setMaximumHeight(6);
        head->addWidget(spin);
    }
    lv->addLayout(head);
    for (const Json& e : entries)
        lv->addWidget(_entry(e));
    // Held back while loading, so that the first load doesn't claim an empty result before the
    // reply is in.
    if (!loading && entries.isEmpty())
        lv->addWidget(center(
            QStringLiteral("No audit entries found. Apply filters and click \"Apply Filters\".")));
    // A total of 50 fits on one page; from 51 on there are at least two, so the pager is drawn
    // only where it has somewhere to go.
    if (total > 50)
        lv->addLayout(_pager(QStringLiteral("audit"), page, total, [this](int p) { _load(p); }));
    v->addWidget(list);
    return w;
}

// "Page <page> of <pages>" with Previous and Next, named <prefix>Page, <prefix>Prev and
// <prefix>Next.
QLayout* AuditScreen::_pager(const QString& prefix, int page, qint64 total,
                             std::function<void(int)> go) {
    const int pages = pagesOf(total);
    auto* pager = new QHBoxLayout;
    pager->setContentsMargins(12, 8, 12, 8);
    auto* label = plain(QStringLiteral("Page %1 of %2").arg(page).arg(pages));
    label->setObjectName(prefix + QStringLiteral("Page"));
    pager->addWidget(label);
    pager->addStretch();
    // At either end the button gets no callback: Previous on page 1, Next on the last page. The
    // callbacks copy go and the page number, since they run long after this method has returned.
    auto* prev = btn(QStringLiteral("Previous"),
                     page > 1 ? std::function<void()>([go, page] { go(page - 1); }) : nullptr);
    prev->setObjectName(prefix + QStringLiteral("Prev"));
    auto* next = btn(QStringLiteral("Next"),
                     page < pages ? std::function<void()>([go, page] { go(page + 1); }) : nullptr);
    next->setObjectName(prefix + QStringLiteral("Next"));
    pager->addWidget(prev);
    pager->addWidget(next);
    return pager;
}

// Builds the table of changed fields for an entry, or returns nullptr when no field differs, so
// callers must test the result before adding it. Both tabs use it. For a newly created record
// without a before value, each non-null field of the after value is listed with a dash on the
// left.
QWidget* AuditScreen::_changes(const Json& e) {
    const Json& before = jv(e, "beforeValue");
    const Json& after = jv(e, "afterValue");
    const Json b = before.is_object() ? before : Json::object();
    const Json a = after.is_object() ? after : Json::object();
    const QStringList changed = changedFields(b, a);
    if (changed.isEmpty())
        return nullptr;
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(plain(QStringLiteral("Changes (%1 field%2)")
                           .arg(changed.size())
                           .arg(changed.size() == 1 ? QString() : QStringLiteral("s")),
                       12, true));
    QList<CellRow> rowsOut;
    auto side = [](const Json& m, const QString& k) {
        const Json& x = jv(m, k.toStdString());
        // A field that is null or absent on one side is shown as a dash, and longer values are cut
        // to 120 characters to keep the table readable.
        return x.is_null() ? QStringLiteral("—") : valueText(x).left(120);
    };
    for (const QString& k : changed)
        rowsOut.append({cell(k, {.bold = true}), cell(side(b, k)), cell(side(a, k))});
    v->addWidget(table({QStringLiteral("Field"), QStringLiteral("Before"), QStringLiteral("After")},
                       rowsOut, {2, 3, 3}));
    return w;
}

// One log entry: a clickable summary and, for the entry whose id is in openId, the details below
// it. As openId holds a single id, opening one entry closes another.
QWidget* AuditScreen::_entry(const Json& e) {
    const QString id = idText(e);
    const bool open = openId && *openId == id;
    const QString action = js(e, "action");
    const bool hot = highlightedActions().contains(action);
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    auto* summary = new QPushButton;
    summary->setObjectName(QStringLiteral("auditEntry"));
    summary->setFlat(true);
    summary->setCursor(Qt::PointingHandCursor);
    summary->setStyleSheet(QStringLiteral("QPushButton{text-align:left;border:none;}"));
    auto* h = new QHBoxLayout(summary);
    h->setContentsMargins(0, 0, 0, 0);
    auto* bolt = new QLabel;
    bolt->setFixedSize(28, 28);
    bolt->setAlignment(Qt::AlignCenter);
    bolt->setPixmap(kitPixmap(QStringLiteral("bolt"), 16, hot ? Theme::danger : Theme::muted));
    bolt->setStyleSheet(hot ? QStringLiteral("background:#FEE2E2;border-radius:6px;")
                            : QStringLiteral("background:#F3F4F6;border-radius:6px;"));
    h->addWidget(bolt);
    auto* lines = new QVBoxLayout;
    auto* one = new QHBoxLayout;
    one->addWidget(hot ? webBadge(codeWords(action), Theme::red) : webBadge(codeWords(action)));
    one->addWidget(plain(js(e, "entity"), 13, true));
    if (present(e, "entityId")) {
        auto* short_ = plain(logShortId(js(e, "entityId")), 12, false, Theme::muted);
        short_->setObjectName(QStringLiteral("auditEntityId"));
        one->addWidget(short_);
    }
    one->addStretch();
    lines->addLayout(one);
    auto* two = new QHBoxLayout;
    if (!actorOf(e).isEmpty())
        two->addWidget(plain(actorOf(e), 12));
    if (!roleOf(e).isEmpty())
        two->addWidget(webBadge(roleOf(e), Theme::grey));
    two->addWidget(plain(jd(jv(e, "createdAt"), {.time = true}), 12, false, Theme::muted));
    if (present(e, "ip"))
        two->addWidget(plain(QStringLiteral("• ") + js(e, "ip"), 12, false, Theme::muted));
    if (present(e, "approvedByUserId"))
        two->addWidget(webBadge(QStringLiteral("Supervisor approved"), Theme::green));
    if (present(e, "beforeValue") || present(e, "afterValue"))
        two->addWidget(webBadge(QStringLiteral("diff"), Theme::grey));
    two->addStretch();
    lines->addLayout(two);
    h->addLayout(lines, 1);
    auto* chevron = new QLabel;
    chevron->setPixmap(kitPixmap(
        open ? QStringLiteral("expand_less") : QStringLiteral("expand_more"), 18, Theme::muted));
    h->addWidget(chevron);
    summary->setMinimumHeight(48);
    // Captures the id and the open state by value instead of the entry, because entries can be
    // replaced by a load. The captured state can't go stale: the rebuild at the end creates new
    // rows with new handlers.
    QObject::connect(summary, &QPushButton::clicked, this, [this, id, open] {
        if (open)
            openId.reset();
        else
            openId = id;
        rebuild();
    });
    v->addWidget(summary);
    if (open) {
        auto* detail = new QWidget;
        detail->setObjectName(QStringLiteral("auditDetail"));
        auto* d = new QVBoxLayout(detail);
        d->setContentsMargins(50, 4, 0, 4);
        if (QWidget* c = _changes(e))
            d->addWidget(c);
        const Json& meta = jv(e, "metaJson");
        // Context values are cut to 200 characters each. The note about missing detail appears
        // only if there is neither a context object nor a before or after value.
        if (meta.is_object()) {
            d->addWidget(plain(QStringLiteral("Context"), 12, true));
            for (const auto& [k, val] : meta.items()) {
                auto* row = new QHBoxLayout;
                auto* key = plain(QString::fromStdString(k), 12, false, Theme::muted);
                key->setFixedWidth(160);
                row->addWidget(key);
                row->addWidget(
                    plain(val.is_null() ? QStringLiteral("—") : valueText(val).left(200), 12), 1);
                d->addLayout(row);
            }
        } else if (!present(e, "beforeValue") && !present(e, "afterValue")) {
            d->addWidget(plain(QStringLiteral("No additional detail recorded for this entry."), 12,
                               false, Theme::muted));
        }
        v->addWidget(detail);
    }
    return boxed(w, hot);
}

// Requests one page of the report for the chosen staff member and period. The report's members are
// replaced only when a reply arrives; after a failure the previous report stays on screen and the
// error appears as a toast.
QCoro::Task<> AuditScreen::_runStaffReport(int wanted) {
    QPointer<AuditScreen> self(this);
    srRunning = true;
    // The report has its own counter, separate from the log's, so a load in one tab doesn't make a
    // pending reply of the other be dropped.
    const quint64 mine = ++_reportSeq;
    rebuild();
    QString path = QStringLiteral("/api/audit/staff-report?user_id=") +
                   QString::fromLatin1(QUrl::toPercentEncoding(srStaff, "!~*'()"));
    if (!srFrom.isEmpty())
        path += QStringLiteral("&date_from=") + srFrom;
    if (!srTo.isEmpty())
        path += QStringLiteral("&date_to=") + srTo;
    // Kept before limit and offset are added, because the export of the whole report needs the
    // request without them. For page 2 the text added next is "&limit=50&offset=50".
    const QString query = path;
    path += QStringLiteral("&limit=50&offset=%1").arg((wanted - 1) * 50);
    std::optional<Json> reply;
    std::optional<QString> failure;
    Action fetch = [this, &reply, path]() -> QCoro::Task<> {
        reply = co_await call(QStringLiteral("GET"), path);
    };
    auto onError = [&failure](QString text) { failure = text; };
    co_await attempt(this, std::move(fetch), std::move(onError));
    if (!self || mine != _reportSeq)
        co_return;
    if (reply) {
        srRows = rows(*reply, {"rows"});
        srQuery = query;
        srPage = wanted;
        const Json& t = jv(*reply, "total");
        srTotal = t.is_number() ? t.get<qint64>() : srRows.size();
        // The service counts the whole period; a reply without counts gives the page's.
        srBreakdown.clear();
        const JsonList counts = rows(*reply, {"breakdown"});
        // With no counts in the reply, the loaded rows are counted instead. Only one of the two
        // loops adds anything, as the second has nothing to go through in that case.
        if (counts.isEmpty())
            for (const auto& [action, n] : breakdown(srRows))
                srBreakdown.append({action, n});
        for (const Json& c : counts)
            srBreakdown.append({js(c, "action"), static_cast<qint64>(jn(jv(c, "count")))});
        const Json& staff = jv(*reply, "staff");
        // Without a staff object the record is emptied, and _staffReport() then draws the form
        // alone, with no summary and no rows.
        srStaffRecord = staff.is_object() ? std::optional<Json>(staff) : std::nullopt;
    } else if (failure) {
        toast(QStringLiteral("Error: ") + *failure);
    }
    // Reached by the newest request only, so an older reply can't enable Run Report while a later
    // one is still out.
    srRunning = false;
    rebuild();
}

// One row of the report. Unlike a log entry it can be opened only when it has a before value, an
// after value or context; other rows get neither a chevron nor a click handler. The open row is
// tracked in srOpenId, apart from the log's.
QWidget* AuditScreen::_srRow(const Json& r) {
    const QString id = idText(r);
    const bool expandable =
        present(r, "beforeValue") || present(r, "afterValue") || present(r, "metaJson");
    const bool open = srOpenId && *srOpenId == id;
    const QString action = js(r, "action");
    const bool sensitive = sensitiveActions().contains(action);
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    auto* line = new QPushButton;
    line->setObjectName(QStringLiteral("srRow"));
    line->setFlat(true);
    line->setStyleSheet(QStringLiteral("QPushButton{text-align:left;border:none;}"));
    line->setMinimumHeight(32);
    auto* h = new QHBoxLayout(line);
    h->setContentsMargins(0, 0, 0, 0);
    auto* when = plain(jd(jv(r, "createdAt"), {.time = true}), 12, false, Theme::muted);
    when->setFixedWidth(150);
    h->addWidget(when);
    h->addWidget(sensitive ? webBadge(codeWords(action), Theme::red) : webBadge(codeWords(action)));
    h->addWidget(plain(js(r, "entity"), 12, true));
    if (present(r, "entityId"))
        h->addWidget(plain(reportShortId(js(r, "entityId")), 12, false, Theme::muted));
    if (present(r, "approvedByUserId"))
        h->addWidget(webBadge(QStringLiteral("Supervisor"), Theme::green));
    if (present(r, "beforeValue") || present(r, "afterValue"))
        h->addWidget(webBadge(QStringLiteral("diff"), Theme::grey));
    if (present(r, "ip"))
        h->addWidget(plain(js(r, "ip"), 12, false, Theme::muted));
    h->addStretch();
    if (expandable) {
        auto* chevron = new QLabel;
        chevron->setPixmap(
            kitPixmap(open ? QStringLiteral("expand_less") : QStringLiteral("expand_more"), 18,
                      Theme::muted));
        h->addWidget(chevron);
        QObject::connect(line, &QPushButton::clicked, this, [this, id, open] {
            if (open)
                srOpenId.reset();
            else
                srOpenId = id;
            rebuild();
        });
    }
    v->addWidget(line);
    if (open && expandable) {
        auto* detail = new QWidget;
        auto* d = new QVBoxLayout(detail);
        d->setContentsMargins(160, 4, 0, 4);
        if (QWidget* c = _changes(r))
            d->addWidget(c);
        const Json& meta = jv(r, "metaJson");
        if (meta.is_object()) {
            d->addWidget(plain(QStringLiteral("Context"), 12, true));
            for (const auto& [k, val] : meta.items())
                d->addWidget(plain(
                    (QString::fromStdString(k) + QStringLiteral(": ") + valueText(val)).left(200),
                    12));
        }
        v->addWidget(detail);
    }
    return boxed(w, sensitive);
}

// Builds the form, then a progress bar while a request is out, then the summary and the rows once
// a report has arrived. The form shows the current choices and the cards below show the last
// reply, so the two can differ until the report is run again.
QWidget* AuditScreen::_staffReport() {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 8, 0, 0);
    auto* card = new QWidget;
    auto* cv = new QVBoxLayout(card);
    cv->addWidget(heading(QStringLiteral("Staff Responsibility Report")));
    cv->addWidget(plain(QStringLiteral("Pull a complete action history for any staff member "
                                       "over any period"),
                        12, false, Theme::muted));
    auto* filterBox = new QWidget;
    auto* flow = new FlowLayout(filterBox, 10, 8);
    Options staff{{"", "Select staff member…"}};
    for (const Json& u : users)
        staff.append({valueText(jv(u, "id")), js(u, "fullName") + QStringLiteral(" (") +
                                                  roleWord(js(u, "role")) + QStringLiteral(")")});
    // Rebuilds at once, unlike the log's dropdowns, because whether Run Report gets a callback
    // depends on this choice.
    auto* staffDd = dd(srStaff, staff, [this](QString x) {
        srStaff = x;
        rebuild();
    });
    staffDd->setObjectName(QStringLiteral("srStaff"));
    flow->addWidget(_f(QStringLiteral("Staff Member *"), staffDd, 300));
    flow->addWidget(_date(QStringLiteral("From Date"), srFrom, &srFrom));
    flow->addWidget(_date(QStringLiteral("To Date"), srTo, &srTo));
    cv->addWidget(filterBox);
    auto* buttons = new QHBoxLayout;
    auto* run =
        btn(QStringLiteral("Run Report"),
            !srStaff.isEmpty() && !srRunning ? std::function<void()>([this] { _runStaffReport(); })
                                             : nullptr,
            {.primary = true, .icon = QStringLiteral("filter_list")});
    run->setObjectName(QStringLiteral("runStaffReport"));
    buttons->addWidget(run);
    // The exports depend on the rows of the page on screen, though they fetch the whole period
    // through _srExportAll().
    const bool any = !srRows.isEmpty();
    auto* csv = btn(QStringLiteral("CSV"),
                    any ? std::function<void()>([this] { _srExportAll(false); }) : nullptr,
                    {.icon = QStringLiteral("download")});
    csv->setObjectName(QStringLiteral("srCsv"));
    buttons->addWidget(csv);
    auto* pdf = btn(QStringLiteral("PDF"),
                    any ? std::function<void()>([this] { _srExportAll(true); }) : nullptr,
                    {.icon = QStringLiteral("picture_as_pdf")});
    pdf->setObjectName(QStringLiteral("srPdf"));
    buttons->addWidget(pdf);
    buttons->addStretch();
    cv->addLayout(buttons);
    v->addWidget(webCard(card));
    if (srRunning) {
        auto* bar = new QProgressBar;
        bar->setRange(0, 0);
        bar->setMaximumHeight(4);
        bar->setTextVisible(false);
        v->addWidget(bar);
    }
    if (!srStaffRecord)
        return w;
    auto* summary = new QWidget;
    auto* sv = new QVBoxLayout(summary);
    sv->addWidget(plain(js(*srStaffRecord, "fullName"), 16, true));
    sv->addWidget(plain(roleWord(js(*srStaffRecord, "role")) +
                            QStringLiteral(" • %1 total actions in period").arg(srTotal),
                        12, false, Theme::muted));
    if (!srBreakdown.isEmpty()) {
        sv->addWidget(plain(QStringLiteral("ACTION BREAKDOWN"), 11, true, Theme::muted));
        auto* badges = new QWidget;
        auto* bf = new FlowLayout(badges, 6, 6);
        // Adds up the counts of the sensitive codes, not the number of codes: VOID 2, LOGIN 30 and
        // DELETE_VISIT 1 give "3 sensitive actions performed in this period". At zero the line is
        // left out.
        qint64 sensitiveTotal = 0;
        for (const auto& [action, n] : srBreakdown) {
            const bool hot = sensitiveActions().contains(action);
            if (hot)
                sensitiveTotal += n;
            const QString text = QStringLiteral("%1× %2").arg(n).arg(codeWords(action));
            auto* b = hot ? webBadge(text, Theme::red) : webBadge(text);
            b->setObjectName(QStringLiteral("srBreakdown"));
            bf->addWidget(b);
        }
        sv->addWidget(badges);
        if (sensitiveTotal > 0) {
            auto* red = plain(QStringLiteral("%1 sensitive action%2 performed in this period")
                                  .arg(sensitiveTotal)
                                  .arg(sensitiveTotal == 1 ? QString() : QStringLiteral("s")),
                              12, true, Theme::danger);
            red->setObjectName(QStringLiteral("srSensitive"));
            sv->addWidget(red);
        }
    }
    v->addWidget(webCard(summary));
    auto* rowsCard = new QWidget;
    auto* rv = new QVBoxLayout(rowsCard);
    rv->setSpacing(0);
    if (srRows.isEmpty())
        rv->addWidget(center(
            QStringLiteral("No actions recorded for this staff member in the selected period.")));
    for (const Json& r : srRows)
        rv->addWidget(_srRow(r));
    // The pager shows srPage, which is set when a reply is stored, so it names the page whose rows
    // are displayed even while another is being fetched.
    if (srTotal > 50)
        rv->addLayout(
            _pager(QStringLiteral("sr"), srPage, srTotal, [this](int p) { _runStaffReport(p); }));
    v->addWidget(webCard(rowsCard));
    return w;
}

// Asks for a supervisor's email and password, sends them to the server and shows the outcome as a
// toast. The result isn't stored in this screen. Both fields are members reused by each dialog, so
// they are emptied first; otherwise the last entry would show up again.
QCoro::Task<> AuditScreen::_verifySupervisor() {
    QPointer<AuditScreen> self(this);
    _supEmail.clear();
    _supPassword.clear();
    DialogBuilder build = [this](std::function<void()> again) -> QWidget* {
        auto* box = new QWidget;
        auto* l = new QVBoxLayout(box);
        l->addWidget(plain(QStringLiteral("Verify a supervisor's credentials before authorising "
                                          "a sensitive financial action."),
                           12, false, Theme::muted));
        l->addWidget(lbl(QStringLiteral("Supervisor Email")));
        // Both fields call again() on each edit, so the dialog is refreshed as the text changes
        // and the condition for the Verify button follows the typing.
        auto* email = tf(_supEmail, {.hint = QStringLiteral("supervisor@hospital.org"),
                                     .onChanged = [again](QString) { again(); }});
        email->setObjectName(QStringLiteral("supervisorEmail"));
        l->addWidget(email);
        l->addWidget(lbl(QStringLiteral("Password")));
        auto* pass = new PasswordField(_supPassword, {.hint = QStringLiteral("••••••••")}, {},
                                       [again](QString) { again(); });
        pass->setObjectName(QStringLiteral("supervisorPassword"));
        l->addWidget(pass);
        return box;
    };
    std::optional<Json> reply;
    std::optional<QString> failure;
    DialogOptions options{.enabled = [this] {
        // The email must hold more than blanks and is sent trimmed. The password is neither
        // trimmed here nor when sent, since blanks may be part of it.
        return !_supEmail.text().trimmed().isEmpty() && !_supPassword.text().isEmpty();
    }};
    const bool ok =
        co_await confirmed(*this, QStringLiteral("Supervisor PIN Verification"), std::move(build),
                           QStringLiteral("Verify"), std::move(options));
    if (!self || !ok)
        co_return;
    // The values are copied into the request body before the password field is emptied; the other
    // way round, an empty password would be sent. The check then works on the copy, not on the
    // fields.
    const Json sent = {{"supervisorEmail", _supEmail.text().trimmed().toStdString()},
                       {"password", _supPassword.text().toStdString()}};
    _supPassword.clear();
    Action check = [this, &reply, sent]() -> QCoro::Task<> {
        reply = co_await call(QStringLiteral("POST"),
                              QStringLiteral("/api/audit/verify-supervisor"), sent);
    };
    auto onError = [&failure](QString text) { failure = text; };
    co_await attempt(this, std::move(check), std::move(onError));
    if (!self)
        co_return;
    // No reply means the request failed, so the text given to onError is shown. A refusal that
    // arrives as a normal reply is handled further down.
    if (!reply) {
        toast(failure.value_or(QString()));
        co_return;
    }
    // Only the JSON value true counts as verified. A missing field, the number 1 or the text
    // "true" leads to the failure branch.
    if (jv(*reply, "verified") == Json(true)) {
        const Json& secs = jv(*reply, "expiresInSeconds");
        // Without a numeric lifetime 300 seconds are assumed, and the toast then reads "Token
        // valid for 5.0 min".
        const double s = secs.is_number() ? secs.get<double>() : 300.0;
        toast(QStringLiteral("Verified: %1 (%2) — Token valid for %3 min")
                  .arg(js(*reply, "supervisorName"), js(*reply, "supervisorRole"), minutesText(s)));
    } else {
        const QString m = js(*reply, "message");
        toast(m.isEmpty() ? QStringLiteral("Verification failed") : m);
    }
}
