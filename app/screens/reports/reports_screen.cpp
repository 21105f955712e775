/*
 * Draws the reports page and runs its traffic: choosing a report, site or period, fetching the
 * reply, and exporting or printing it. State lives in the screen's members, and rebuild() throws
 * the widgets away and draws them again from those members, so handlers change a member first and
 * then call rebuild(). A reply from _load() is kept whole in data, and the catalogue's functions
 * turn it into tiles, sections and export rows on demand. The counter _seq marks which load is
 * current; a reply whose number no longer matches is dropped. Coroutines hold a QPointer to the
 * screen and test it after waiting, because the page may be gone by then.
 */
#include "screens/reports/reports_screen.h"

#include "api/desktop_api.h"
#include "kit/await.h"
#include "kit/flow_layout.h"
#include "kit/layouts.h"
#include "kit/roles.h"
#include "kit/web_ui.h"
#include "kit/words.h"
#include "platform/downloads.h"
#include "platform/printing.h"
#include "screens/configuration/page_frame.h"
#include "screens/reports/report_widgets.h"
#include "theme.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace reports;

namespace {

using reports_ui::showNow;
// Never wraps: the last field handed to plainText() is fixed at false.
QLabel* plain(const QString& text, int px = 13, bool bold = false, QColor color = Theme::ink) {
    return reports_ui::plainText(text, {px, bold, color, false});
}

// True for roles that may switch between sites. Without a role the answer is false, so _boot()
// then prefers the site named in the token.
bool siteChooser(const std::optional<QString>& role) {
    static const QStringList roles = {"ORG_ADMIN", "INSTITUTIONAL_OWNER", "PLATFORM_SUPER_ADMIN",
                                      "PLATFORM_SUPPORT_ADMIN", "ACCOUNTANT"};
    return role && roles.contains(*role);
}

// The pressed look comes from the flag given here, not from the button's own toggling, so a press
// handler has to rebuild for the row of chips to show the new choice.
QPushButton* chip(const QString& text, bool on, std::function<void()> press) {
    auto* b = WebKit::btn(text, std::move(press), {.primary = on});
    b->setCheckable(true);
    b->setChecked(on);
    return b;
}

// QSaveFile writes to a temporary file and puts it in place at commit(), so a failed or short
// write leaves an earlier file of that name as it was, and a successful one replaces it. Failure
// is thrown, so the caller needs a catch.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw KitFailure(f.errorString());
}

} // namespace

ReportsScreen::ReportsScreen(DesktopApi& api, std::optional<QString> role, QWidget* parent)
    : QWidget(parent), api(api), role(std::move(role)) {
    // The head and body layouts must exist before the first rebuild() below, which clears and
    // fills both.
    setObjectName(QStringLiteral("ReportsScreen"));
    auto* column = cfgpage::scrollingColumn(this);
    _head = new QVBoxLayout;
    column->addLayout(_head);
    _body = new QVBoxLayout;
    column->addLayout(_body);
    column->addStretch();
    QObject::connect(&_searchText, &TextController::textChanged, this, [this](const QString& t) {
        // _selectTab() empties search before it empties the controller, so the change it causes
        // stops here and does not rebuild the page halfway through a tab switch.
        if (t == search)
            return;
        search = t;
        rebuild();
    });
    // this->role is needed: the parameter of the same name hides the member and has already been
    // moved from.
    const auto shown = visible(this->role);
    if (!shown.isEmpty())
        _selectTab(shown.first()->id);
    // Drawn once before any request, so the page has its header, chips and filters while the site
    // list is on its way. _boot() is not awaited, as a constructor cannot wait; it rebuilds when
    // it has the sites.
    rebuild();
    _boot();
}

QCoro::Task<> ReportsScreen::_boot() {
    QPointer<ReportsScreen> self(this);
    Action fetch = [this, self]() -> QCoro::Task<> {
        const Json reply = co_await api.listSites();
        const JsonList got = rows(reply);
        // With no sites siteId stays empty, and both _loadStaff() and _load() then return early,
        // apart from the org-kpi report.
        if (!self || got.isEmpty())
            co_return;
        sites = got;
        // The first site is the default; the loop below replaces it only when the token's site is
        // also in the list.
        siteId = reports::textForm(jv(got.first(), "id"));
        // A person of one site works on that site: the service reports no other to them.
        const auto own = siteIdFromToken(api.accessToken);
        if (own && !siteChooser(role))
            for (const Json& site : got)
                if (reports::textForm(jv(site, "id")) == *own)
                    siteId = *own;
        // The null test comes first because textForm() turns a null into the text "null", which
        // would otherwise end up in request paths as an organisation id.
        const Json& org = jv(got.first(), "organizationId");
        organizationId = org.is_null() ? QString() : reports::textForm(org);
    };
    auto onError = [this](QString text) {
        error = text;
        rebuild();
    };
    const bool ok = co_await attempt(this, std::move(fetch), std::move(onError));
    if (!self)
        co_return;
    rebuild();
    // The staff list needs siteId, so it can be asked for only after the sites are in.
    if (ok)
        co_await _loadStaff();
}

QCoro::Task<> ReportsScreen::_loadStaff() {
    if (siteId.isEmpty())
        co_return;
    QPointer<ReportsScreen> self(this);
    // The site is copied because siteId can change while the request is out; the copy is compared
    // with it afterwards.
    const QString forSite = siteId;
    std::optional<Json> reply;
    // reply is captured by reference. It lives in this coroutine's frame, which stays in place
    // while quietly() is awaited, and it remains empty if the call brings nothing back.
    Action fetch = [this, &reply, forSite]() -> QCoro::Task<> {
        reply = co_await call(QStringLiteral("GET"),
                              QStringLiteral("/api/reports/staff-list?site_id=") + forSite);
    };
    co_await quietly(this, std::move(fetch));
    // A late list for a site the user has since left is dropped, so it cannot overwrite the staff
    // of the current one.
    if (!self || !reply || forSite != siteId)
        co_return;
    staff = rows(*reply);
    rebuild();
}

// Resets what belongs to the previous report but does not redraw; the caller must call rebuild()
// afterwards, as the constructor and the chip handler do.
void ReportsScreen::_selectTab(const QString& id) {
    const Rep* rep = repById(id);
    repId = id;
    data.reset();
    search.clear();
    _searchText.setText(QString());
    page = 1;
    error.reset();
    // The first tab is the default. A report without tabs gets an empty tabId, which is still
    // passed to its stats, sections and title.
    tabId = rep && !rep->tabs.isEmpty() ? rep->tabs.first().first : QString();
    // A period the user has set by preset or date picker is carried from report to report. Until
    // then, each report selected brings its own proposed dates.
    if (!periodChosen) {
        const auto [from, to] = rep ? proposed(*rep, QDate::currentDate())
                                    : qMakePair(QDate::currentDate(), QDate::currentDate());
        fromDate = ymd(from);
        toDate = ymd(to);
    }
    ++_seq; // a reply still on its way belongs to the report left
    // The overtaken _load() returns without touching this flag, so it has to be cleared here or
    // the page would stay on its loading text.
    loading = false;
}

void ReportsScreen::_changeSite(const QString& id) {
    if (id.isEmpty() || id == siteId)
        return;
    siteId = id;
    data.reset();
    ++_seq; // the reply on its way is for the other site: nothing is loading now
    loading = false;
    rebuild();
    // Runs on its own and redraws when the list arrives. It must come after siteId is set, since
    // it reads the site at its start.
    _loadStaff();
}

// Changes the period without fetching; the user still presses Load Report. Setting periodChosen
// stops _selectTab() from replacing these dates.
void ReportsScreen::_preset(const QString& code) {
    const auto [from, to] = preset(code, QDateTime::currentDateTime());
    fromDate = ymd(from);
    toDate = ymd(to);
    periodChosen = true;
    rebuild();
}

QCoro::Task<> ReportsScreen::_pickDate(bool isFrom) {
    QPointer<ReportsScreen> self(this);
    const QString initial = isFrom ? fromDate : toDate;
    const std::optional<QString> picked = co_await pickDate(initial);
    // No value means no date was picked, and the period stays as it was.
    if (!self || !picked)
        co_return;
    (isFrom ? fromDate : toDate) = *picked;
    periodChosen = true;
    rebuild();
}

// Adds the two filters, leaving out one set to "all". The pieces start with '&', so base must
// already hold a '?' and a first parameter. With staff 7 and activity lab the result is base
// followed by "&user_id=7&activity_type=lab".
QString ReportsScreen::_activityPath(const QString& base) const {
    QString p = base;
    if (staffFilter != QLatin1String("all"))
        p += QStringLiteral("&user_id=") + encodeComponent(staffFilter);
    if (activityFilter != QLatin1String("all"))
        p += QStringLiteral("&activity_type=") + encodeComponent(activityFilter);
    return p;
}

QCoro::Task<> ReportsScreen::_load(int wanted) {
    const Rep* rep = repById(repId);
    if (!rep)
        co_return;
    // org-kpi is the one report that may be loaded without a site.
    if (siteId.isEmpty() && rep->id != QLatin1String("org-kpi"))
        co_return;
    QPointer<ReportsScreen> self(this);
    loading = true;
    error.reset();
    // Taking a new number makes this the current load. If load 4 is still waiting when load 5
    // starts, _seq is 5 and the reply to 4 is ignored, whichever arrives first.
    const quint64 mine = ++_seq;
    rebuild();
    // The report's function gets both forms of the period, plain dates and UTC instants, and uses
    // what its path needs. On a clock three hours ahead of UTC, 2024-03-01 starts at
    // 2024-02-29T21:00:00.000Z.
    QString path = rep->url(siteId, organizationId, fromDate, toDate, utcInstant(fromDate, false),
                            utcInstant(toDate, true));
    if (rep->id == QLatin1String("staff-activity"))
        path = _activityPath(path) + QStringLiteral("&page=%1&page_size=50").arg(wanted);
    std::optional<Json> reply;
    // The exception is kept rather than reported on the spot, so a failure passes the same
    // staleness test as a reply and an abandoned load cannot put its error on the page.
    std::exception_ptr failure;
    try {
        reply = co_await call(QStringLiteral("GET"), path);
    } catch (...) {
        failure = std::current_exception();
    }
    // self is tested first because reading _seq needs a living screen.
    if (!self || mine != _seq)
        co_return; // another report, site or load owns the screen now
    if (reply) {
        data = *reply;
        // The page number moves only with a good reply. If Next fails from page 2, the records and
        // the label both stay at page 2.
        page = wanted;
    } else {
        error = failureMessage(failure);
    }
    loading = false;
    rebuild();
}

QString ReportsScreen::_siteName() const {
    for (const Json& s : sites)
        if (reports::textForm(jv(s, "id")) == siteId)
            return js(s, "name");
    return {};
}

// Three reports are downloaded as files made by the service; the rest are written here from the
// reply already loaded. Nothing happens until a report has been loaded.
QCoro::Task<> ReportsScreen::_exportCsv() {
    const Rep* rep = repById(repId);
    if (!rep || !data)
        co_return;
    // The instants contain colons, which encodeComponent() turns into %3A for use in the query.
    const QString fi = encodeComponent(utcInstant(fromDate, false));
    const QString ti = encodeComponent(utcInstant(toDate, true));
    const QString range = fromDate + QStringLiteral("-to-") + toDate + QStringLiteral(".csv");
    if (rep->id == QLatin1String("lab")) {
        co_await downloadServerFile(QStringLiteral("/api/reports/lab-export?site_id=") + siteId +
                                        QStringLiteral("&from=") + fi + QStringLiteral("&to=") + ti,
                                    QStringLiteral("lab-report-") + range);
        co_return;
    }
    if (rep->id == QLatin1String("finance")) {
        co_await downloadServerFile(QStringLiteral("/api/reports/billing-detail-export?site_id=") +
                                        siteId + QStringLiteral("&from=") + fi +
                                        QStringLiteral("&to=") + ti,
                                    QStringLiteral("billing-report-") + range);
        co_return;
    }
    if (rep->id == QLatin1String("staff-activity")) {
        // Starts from the same path as the on-screen list and swaps the endpoint. The filters are
        // added, but not page or page_size, which _load() appends for itself.
        QString path = rep->url(siteId, organizationId, fromDate, toDate,
                                utcInstant(fromDate, false), utcInstant(toDate, true));
        path.replace(QStringLiteral("/api/reports/staff-activity-records"),
                     QStringLiteral("/api/reports/staff-activity-records-export"));
        co_await downloadServerFile(_activityPath(path), QStringLiteral("staff-activity-") + range);
        co_return;
    }
    try {
        const QString name = WebKit::safeFileName(fileBase(title(*rep, tabId), fromDate, toDate) +
                                                  QStringLiteral(".csv"));
        const QString path = QDir(Downloads::instance().folder()).filePath(name);
        // The three leading bytes are the UTF-8 byte-order mark, by which Excel recognises the
        // encoding; without them accented letters may come out wrong. csvText() leaves the mark
        // out, so it is added once here.
        const QByteArray bytes =
            QByteArray("\xEF\xBB\xBF") + reports::csvText(exportRows(*rep, *data, tabId)).toUtf8();
        writeBytes(path, bytes);
        toast(QStringLiteral("Saved to ") + path);
        openFile(path);
    } catch (...) {
        // Catches the KitFailure from writeBytes() too, so a full disk or a locked folder becomes
        // a message.
        toast(QStringLiteral("Export failed: ") + failureMessage(std::current_exception()));
    }
}

// An empty result means there is no known report or nothing loaded. _print() and _pdf() rely on
// this: once the page is not empty, their own rep pointer cannot be null.
QString ReportsScreen::_printPage() const {
    const Rep* rep = repById(repId);
    if (!rep || !data)
        return {};
    return reports::printPage(_siteName(), title(*rep, tabId), fromDate, toDate,
                              exportRows(*rep, *data, tabId), QDateTime::currentDateTime());
}

// Through the printing layer's own dialog, as receipts are: no browser, no file left behind.
QString ReportsScreen::_print() {
    const Rep* rep = repById(repId);
    const QString html = _printPage();
    if (html.isEmpty())
        return {};
    if (Printing::instance().printHtml(this, html, title(*rep, tabId)))
        toast(Printing::instance().printedText(QStringLiteral("Report")));
    // The page is returned whether or not it was printed; empty means there was nothing to print.
    return html;
}

QString ReportsScreen::_pdf() {
    const Rep* rep = repById(repId);
    const QString html = _printPage();
    if (html.isEmpty())
        return {};
    return savePdf(WebKit::safeFileName(fileBase(title(*rep, tabId), fromDate, toDate) +
                                        QStringLiteral(".pdf")),
                   html);
}

QWidget* ReportsScreen::_exportBar() {
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    // The export is started and not awaited, so the button returns at once; the coroutine reports
    // its own outcome.
    auto* csv = btn(QStringLiteral("Export CSV (Excel)"), [this] { _exportCsv(); },
                    {.color = colors::green, .icon = QStringLiteral("download")});
    csv->setObjectName(QStringLiteral("reportCsv"));
    auto* pdf = btn(QStringLiteral("Export PDF"), [this] { _pdf(); },
                    {.color = colors::sky, .icon = QStringLiteral("picture_as_pdf")});
    pdf->setObjectName(QStringLiteral("reportPdf"));
    auto* print =
        btn(QStringLiteral("Print"), [this] { _print(); }, {.icon = QStringLiteral("print")});
    print->setObjectName(QStringLiteral("reportPrint"));
    h->addWidget(csv);
    h->addWidget(pdf);
    h->addWidget(print);
    h->addStretch();
    return w;
}

QWidget* ReportsScreen::_filters(const Rep& rep) {
    auto* box = new QWidget;
    auto* flow = new FlowLayout(box, 8, 8);
    auto field = [](const QString& label, QWidget* control) {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(2);
        v->addWidget(plain(label, 12, false, Theme::muted));
        v->addWidget(control);
        return w;
    };
    // Reports marked noDates show neither date buttons nor presets. hiv-cohort keeps the date
    // buttons but gets no presets, and theater has its own four.
    if (!rep.noDates) {
        auto* from = btn(dayDateOf(fromDate), [this] { _pickDate(true); },
                         {.icon = QStringLiteral("calendar_today")});
        from->setObjectName(QStringLiteral("reportFrom"));
        flow->addWidget(field(QStringLiteral("From"), from));
        auto* to = btn(dayDateOf(toDate), [this] { _pickDate(false); });
        to->setObjectName(QStringLiteral("reportTo"));
        flow->addWidget(field(QStringLiteral("To"), to));
        QList<QPair<QString, QString>> presets;
        if (rep.id == QLatin1String("theater"))
            presets = {{"This Month", "theatre-month"},
                       {"Last Month", "theatre-last-month"},
                       {"Last 90 Days", "theatre-90"},
                       {"This Year", "theatre-year"}};
        else if (rep.id != QLatin1String("hiv-cohort"))
            presets = {{"Today", "0"},
                       {"Yesterday", "1"},
                       {"This Week", "this-week"},
                       {"Last Week", "last-week"},
                       {"7 Days", "7"},
                       {"30 Days", "30"},
                       {"This Month", "this-month"},
                       {"Last Month", "last-month"},
                       {"This Quarter", "this-quarter"}};
        for (const auto& [label, code] : presets) {
            // The button outlives this list, so its handler holds its own copy of the code.
            const QString c = code;
            auto* b = btn(label, [this, c] { _preset(c); });
            b->setObjectName(QStringLiteral("preset-") + code);
            flow->addWidget(b);
        }
    }
    if (rep.id == QLatin1String("staff-activity")) {
        Options people{{"all", "All Staff"}};
        for (const Json& s : staff) {
            // The name is accepted under either spelling of the key.
            QString name = js(s, "fullName");
            if (name.isEmpty())
                name = js(s, "full_name");
            people.append(
                {reports::textForm(jv(s, "id")), name + " (" + roleWord(js(s, "role")) + ")"});
        }
        auto* who = dd(staffFilter, people, [this](QString v) {
            // The choice is only stored: no redraw and no request. It takes effect when
            // _activityPath() next builds a path, for a load or an export. An empty choice counts
            // as "all".
            staffFilter = v.isEmpty() ? QStringLiteral("all") : v;
        });
        who->setObjectName(QStringLiteral("staffFilter"));
        who->setFixedWidth(220);
        flow->addWidget(who);
        auto* what =
            dd(activityFilter,
               {{"all", "All Activities"},
                {"triage", "Triage"},
                {"notes", "Doctor Notes"},
                {"lab", "Lab Results"},
                {"dispensations", "Dispensations"}},
               [this](QString v) { activityFilter = v.isEmpty() ? QStringLiteral("all") : v; });
        what->setObjectName(QStringLiteral("activityFilter"));
        what->setFixedWidth(180);
        flow->addWidget(what);
    }
    auto* load =
        btn(loading ? QStringLiteral("Loading…") : QStringLiteral("Load Report"),
            loading ? std::function<void()>() : std::function<void()>([this] { _load(1); }),
            {.primary = true, .icon = QStringLiteral("refresh")});
    load->setObjectName(QStringLiteral("loadReport"));
    flow->addWidget(load);
    return box;
}

QWidget* ReportsScreen::_statGrid(const QList<Stat>& stats) {
    auto* box = new QWidget;
    auto* flow = new FlowLayout(box, 10, 10);
    for (const Stat& s : stats) {
        auto* tile = new QWidget;
        tile->setObjectName(QStringLiteral("statTile"));
        // At least 230 px, and as wide as its figure: a large amount widens its card rather
        // than run over its edge.
        tile->setMinimumWidth(230);
        auto* v = new QVBoxLayout(tile);
        v->addWidget(plain(s.label, 12, false, Theme::muted));
        auto* value = plain(s.value, 22, true, s.color);
        value->setObjectName(QStringLiteral("statValue"));
        value->setWordWrap(false);
        v->addWidget(value);
        if (s.note)
            v->addWidget(plain(*s.note, 11, false, Theme::muted));
        flow->addWidget(webCard(tile));
    }
    return box;
}

QWidget* ReportsScreen::_secView(const Sec& sec, bool searchable) {
    auto* inner = new QWidget;
    inner->setObjectName(QStringLiteral("reportSection"));
    auto* v = new QVBoxLayout(inner);
    auto* head = new QHBoxLayout;
    head->addWidget(plain(sec.title, 14, true));
    head->addStretch();
    // The box belongs to tables alone. It is made anew at each rebuild, but the text typed
    // survives because _searchText is a member of the screen.
    if (searchable && !sec.isBars()) {
        auto* field = tf(_searchText, {.hint = QStringLiteral("Search…"), .width = 260});
        field->setObjectName(QStringLiteral("reportSearch"));
        head->addWidget(field);
    }
    v->addLayout(head);
    if (sec.isBars()) {
        // A section with neither bars nor columns also counts as a bar section, so this is where a
        // wholly empty one ends up.
        if (sec.bars.isEmpty()) {
            v->addWidget(center(QStringLiteral("No data")));
            return webCard(inner);
        }
        // Starting at 1 avoids dividing by zero when all values are 0, and keeps a lone 0.5 at
        // half width instead of full.
        double max = 1;
        for (const auto& b : sec.bars)
            max = std::max(max, b.second);
        int rank = 0;
        for (const auto& [label, value] : sec.bars) {
            auto* line = new QHBoxLayout;
            line->addWidget(plain(QStringLiteral("%1.").arg(++rank), 12, false, Theme::muted));
            line->addWidget(plain(label, 12), 1);
            auto* n = plain(jfmt(value), 12, true);
            n->setObjectName(QStringLiteral("barValue"));
            line->addWidget(n);
            v->addLayout(line);
            auto* bar = new QProgressBar;
            bar->setObjectName(QStringLiteral("barFill"));
            bar->setRange(0, 1000);
            // The bar runs from 0 to 1000 for finer steps than whole percents. With values 40 and
            // 10 the maximum is 40, giving 1000 and 250. A negative value is held at 0.
            bar->setValue(static_cast<int>(std::clamp(value / max, 0.0, 1.0) * 1000));
            bar->setTextVisible(false);
            bar->setMaximumHeight(6);
            v->addWidget(bar);
        }
        return webCard(inner);
    }
    const QList<QStringList> kept = searchable ? searched(sec.rows, search) : sec.rows;
    if (kept.isEmpty()) {
        // An empty table is blamed on the search only if this section is searchable and a search
        // text is set.
        v->addWidget(center(search.isEmpty() || !searchable
                                ? QStringLiteral("No records found.")
                                : QStringLiteral("No records match your search.")));
        return webCard(inner);
    }
    QList<CellRow> cells;
    for (const QStringList& r : kept) {
        CellRow row;
        for (const QString& c : r)
            row.append(cell(c));
        cells.append(row);
    }
    QList<int> flex;
    // One equal share per column, so the list is as long as the headings.
    for (int i = 0; i < sec.cols.size(); ++i)
        flex << 1;
    v->addWidget(_wideTable(table(sec.cols, cells, flex), int(sec.cols.size())));
    return webCard(inner);
}

QWidget* ReportsScreen::_wideTable(QWidget* table, int columns) {
    // The table takes its card's width; below 110 px a column it scrolls sideways instead.
    table->setMinimumWidth(std::max(table->minimumSizeHint().width(), columns * 110));
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(table);
    // The table grows with the area but never below its minimum width, and that is what makes the
    // sideways scroll bar appear.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // There is no vertical scroll bar, so the area must be as tall as the table or rows would be
    // cut off. The extra 18 px leaves room below them for the horizontal bar.
    scroll->setMinimumHeight(table->sizeHint().height() + 18);
    return scroll;
}

// Draws one page of records with its pager. It dereferences data without a test, so it may be
// called only once a reply is held, as _rebuild() makes sure.
QWidget* ReportsScreen::_staffActivity() {
    const Json& d = *data;
    const JsonList recs = jl(jv(d, "records"));
    const Json& t = jv(d, "total");
    // Without a numeric total, the records received are the count; the pager then appears only if
    // they outnumber the page size.
    const qint64 total = t.is_number() ? static_cast<qint64>(t.get<double>()) : recs.size();
    const Json& ps = jv(d, "pageSize");
    // A missing page size, or one below 1, becomes 50, the size _load() asks for. This also keeps
    // the division below away from zero.
    const qint64 size =
        ps.is_number() && ps.get<double>() >= 1 ? static_cast<qint64>(ps.get<double>()) : 50;
    // Rounds up: 101 records at 50 a page give (101 + 49) / 50 = 3 pages, while exactly 100 give
    // 2.
    const qint64 pages = (total + size - 1) / size;
    auto* inner = new QWidget;
    auto* v = new QVBoxLayout(inner);
    auto* heading = plain(QStringLiteral("Staff Activity Records (%1)").arg(total), 14, true);
    heading->setObjectName(QStringLiteral("activityTitle"));
    v->addWidget(heading);
    if (recs.isEmpty()) {
        v->addWidget(center(QStringLiteral("No activity records found for this period.")));
    } else {
        QList<CellRow> cells;
        for (const Json& r : recs) {
            // Codes are shown as words by turning underscores into spaces: "lab_result" reads "lab
            // result".
            auto sp = [&r](std::string_view k) {
                return QString(js(r, k)).replace(QLatin1Char('_'), QLatin1Char(' '));
            };
            cells.append({cell(js(r, "staffName"), {.bold = true}), cell(sp("staffRole")),
                          cell(sp("activityType")), cell(js(r, "patientName")),
                          cell(js(r, "visitCode"), {.c = colors::sky}),
                          cell(jd(jv(r, "createdAt"), {.time = true}))});
        }
        v->addWidget(
            _wideTable(table({"Staff", "Role", "Activity", "Patient", "Visit Code", "Date / Time"},
                             cells, {1, 1, 1, 1, 1, 1}),
                       6));
    }
    // Outside the test for records, so a page that comes back empty still offers the way to the
    // others.
    if (size < total) {
        auto* pager = new QHBoxLayout;
        auto* prev = btn(QStringLiteral("← Prev"),
                         page > 1 ? std::function<void()>([this] { _load(page - 1); }) : nullptr);
        prev->setObjectName(QStringLiteral("activityPrev"));
        auto* label = plain(QStringLiteral("Page %1 of %2").arg(page).arg(pages));
        label->setObjectName(QStringLiteral("activityPage"));
        auto* next =
            btn(QStringLiteral("Next →"),
                page < pages ? std::function<void()>([this] { _load(page + 1); }) : nullptr);
        next->setObjectName(QStringLiteral("activityNext"));
        pager->addWidget(prev);
        pager->addWidget(label);
        pager->addWidget(next);
        pager->addStretch();
        v->addLayout(pager);
    }
    return webCard(inner);
}

// _rebuild() returns early in several cases; showing the new widgets from here covers all of them.
void ReportsScreen::rebuild() {
    _rebuild();
    showNow(this, _head);
    showNow(this, _body);
}

void ReportsScreen::_rebuild() {
    clearLayout(_head);
    QList<QWidget*> actions;
    // People who cannot switch sites still get the list when no site is set, as they could not
    // load most reports otherwise.
    if (!sites.isEmpty() && (siteChooser(role) || siteId.isEmpty())) {
        auto* label = plain(QStringLiteral("Site:  "));
        Options opts;
        for (const Json& s : sites)
            opts.append({reports::textForm(jv(s, "id")), js(s, "name")});
        auto* box = dd(siteId, opts, [this](QString v) { _changeSite(v); });
        box->setObjectName(QStringLiteral("reportSite"));
        box->setFixedWidth(240);
        actions << label << box;
    }
    _head->addWidget(
        pageHeader(QStringLiteral("Reports"),
                   QStringLiteral("Role-specific reports — select a tab, choose a date "
                                  "range, and click Load Report"),
                   actions));
    clearLayout(_body);
    if (QWidget* bar = messageBar(error))
        _body->addWidget(bar);
    const auto shown = visible(role);
    auto* chips = new QWidget;
    auto* flow = new FlowLayout(chips, 6, 6);
    for (const Rep* r : shown) {
        const QString id = r->id;
        auto* c = chip(r->title, id == repId, [this, id] {
            _selectTab(id);
            rebuild();
        });
        c->setObjectName(QStringLiteral("report-") + id);
        flow->addWidget(c);
    }
    _body->addWidget(chips);
    const Rep* rep = repById(repId);
    // The list holds pointers, so this compares addresses: visible() and repById() must hand out
    // the same Rep objects. A report the role does not see is treated as none selected, and gets
    // no filters, exports or results.
    if (rep && shown.contains(rep)) {
        _body->addWidget(_filters(*rep));
        if (!rep->tabs.isEmpty()) {
            auto* tabs = new QWidget;
            // This local name hides the tf() field builder within the block.
            auto* tf = new FlowLayout(tabs, 6, 6);
            for (const auto& [id, label] : rep->tabs) {
                const QString t = id;
                auto* c = chip(label, id == tabId, [this, t] {
                    // Switching tabs needs no request: the same reply is drawn again with another
                    // tabId.
                    tabId = t;
                    rebuild();
                });
                c->setObjectName(QStringLiteral("subtab-") + id);
                tf->addWidget(c);
            }
            _body->addWidget(tabs);
        }
    } else {
        rep = nullptr;
    }
    // Tested before data, because an earlier reply is still held during a reload and would
    // otherwise be shown as the new result.
    if (loading) {
        _body->addWidget(center(QStringLiteral("Loading report...")));
        return;
    }
    if (!rep || !data) {
        // lowstock gets a hint that does not mention a date range.
        _body->addWidget(center(rep && rep->id == QLatin1String("lowstock")
                                    ? QStringLiteral("Click \"Load Report\"")
                                    : QStringLiteral("Select a date range and click \"Load "
                                                     "Report\"")));
        return;
    }
    _body->addWidget(_exportBar());
    // This report has its own paged table, so its stats and secs functions are not called for the
    // screen.
    if (rep->id == QLatin1String("staff-activity")) {
        _body->addWidget(_staffActivity());
        return;
    }
    _body->addWidget(_statGrid(rep->stats(*data, tabId)));
    // All sections of a searchable report are filtered by the one search text.
    for (const Sec& s : rep->secs(*data, tabId))
        _body->addWidget(_secView(s, rep->searchable));
}
