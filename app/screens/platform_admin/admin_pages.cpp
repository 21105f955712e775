/*
 * Draws four scrolling administration pages that share one pattern: members hold the state,
 * rebuild() redraws the whole page from them, and a coroutine fetches data, stores it and calls
 * rebuild() again. Each constructor draws before its first request, so a loading state shows until
 * the reply or failure arrives. The two figure pages hand their request to loadFigures, while the
 * list page follows an AdminPage descriptor for its path, columns and form. A page can be deleted
 * while a request is running, so the coroutines hold a QPointer to it and test that before they
 * store results or redraw.
 */
#include "screens/platform_admin/admin_pages.h"

#include "api/api_base.h"
#include "api/desktop_api.h"
#include "kit/await.h"
#include "kit/flow_layout.h"
#include "kit/layouts.h"
#include "kit/print_templates.h"
#include "kit/web_ui.h"
#include "kit/words.h"
#include "screens/platform_admin/platform_rules.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

QProgressBar* thinBar() {
    auto* bar = new QProgressBar;
    bar->setObjectName(QStringLiteral("loading"));
    // A range of 0 to 0 puts QProgressBar in its busy mode, moving without a percentage, since the
    // length of a request is not known.
    bar->setRange(0, 0);
    bar->setMaximumHeight(4);
    bar->setTextVisible(false);
    return bar;
}

// A full-width bordered card around one part of a page.
QWidget* _card(QWidget* content) {
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("adminCard"));
    // The #adminCard selector keeps the border on this frame. A bare QFrame rule would also draw
    // it round the labels inside, because QLabel derives from QFrame.
    card->setStyleSheet(QStringLiteral(
        "QFrame#adminCard{background:white;border:1px solid #E5E7EB;border-radius:10px;}"));
    // The layout belongs to the card, and adding the content makes the card its parent, so
    // deleting the card deletes both.
    auto* l = new QVBoxLayout(card);
    l->setContentsMargins(14, 14, 14, 14);
    l->addWidget(content);
    return card;
}

// Accepts a reply with or without an envelope: {"data":{"tableCount":5}} gives the inner object
// and {"tableCount":5} comes back whole. A "data" that is a list or a plain value also returns the
// whole reply.
Json dataOrWhole(const Json& reply) {
    const Json& data = jv(reply, "data");
    return data.is_object() ? data : reply;
}

// A null becomes a dash, so a figure without a value still fills its place in the line or tile.
QString plainText(const Json& v) {
    return v.is_null() ? QStringLiteral("-") : jsonText(v);
}

// Monitoring and analytics load the same way: one request's figures into the page, a failure
// as the page's message; the figures stay as they were on a failure.
template <typename Page>
QCoro::Task<> loadFigures(Page* page, std::function<QCoro::Task<Json>()> fetch) {
    QPointer<Page> self(page);
    // An Action returns nothing, so the reply travels through this shared cell, which stays valid
    // both in the action and here after the action has been moved away.
    auto got = std::make_shared<Json>();
    Action send = [fetch, got]() -> QCoro::Task<> { *got = co_await fetch(); };
    std::function<void(QString)> onError = [page](QString text) {
        page->message = text;
        page->rebuild();
    };
    const bool ok = co_await attempt(page, std::move(send), std::move(onError));
    if (!self)
        co_return;
    // Only a successful attempt has filled the cell. Copying it after a failure would replace the
    // last good figures with a null.
    if (ok) {
        page->figures = dataOrWhole(*got);
        page->message.reset();
    }
    // Runs after success and failure alike, so the loading bar goes away in both cases.
    page->loading = false;
    page->rebuild();
}

} // namespace

// ---- Cache and reset ----

CacheResetScreen::CacheResetScreen(DesktopApi& api, QWidget* parent) : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("CacheResetScreen"));
    // The column must exist before rebuild(), which starts by clearing it.
    _col = scrollPage(this, 24);
    rebuild();
    // The task is not awaited: a QCoro task starts at once and carries on after the returned
    // object is dropped.
    _load();
}

QCoro::Task<> CacheResetScreen::_load() {
    QPointer<CacheResetScreen> self(this);
    try {
        Json r = co_await call(QStringLiteral("GET"), QStringLiteral("/api/admin/cache/db-stats"));
        if (!self)
            co_return;
        stats = std::move(r);
        // rebuild() looks at the error first, so an old one left here would hide the new
        // statistics.
        error.reset();
    } catch (...) {
        if (!self)
            co_return;
        // Earlier statistics stay stored, but the page shows the error in their place until a load
        // succeeds.
        error = failureMessage(std::current_exception());
    }
    rebuild();
}

// Confirms, posts to the path, then reloads the statistics if the post succeeded. The strings are
// taken by value because the coroutine suspends while the dialog is open, when a caller's
// temporaries would already be gone.
QCoro::Task<> CacheResetScreen::_act(QString title, QString path, QString okText, QString text) {
    QPointer<CacheResetScreen> self(this);
    DialogBuilder content1 = [text](std::function<void()>) {
        // The cast makes the lambda return QWidget*; without it the deduced type would be QLabel*.
        return static_cast<QWidget*>(new QLabel(text));
    };
    const bool go = co_await confirmed(*this, title, std::move(content1), QStringLiteral("Run"));
    // Stops when the user declines, and also when the page was closed while the dialog was
    // waiting.
    if (!go || !self)
        co_return;
    CacheResetScreen* screen = this;
    Action send2 = [screen, path]() -> QCoro::Task<> {
        co_await screen->call(QStringLiteral("POST"), path);
    };
    const bool ok = co_await run(std::move(send2), okText);
    if (ok && self)
        co_await _load();
}

// Shows one of three states in a fixed order of precedence: the error, the loading bar when there
// are no statistics yet, or the two figures.
void CacheResetScreen::rebuild() {
    clearLayout(_col);
    _col->addWidget(heading(QStringLiteral("Database statistics")));
    if (error) {
        auto* e = new QLabel(*error);
        e->setObjectName(QStringLiteral("statsError"));
        e->setStyleSheet(QStringLiteral("color:#DC2626;"));
        _col->addWidget(e);
    } else if (!stats) {
        _col->addWidget(thinBar());
    } else {
        auto* box = new QWidget;
        auto* flow = new FlowLayout(box, 8, 8);
        const QList<std::pair<QString, QString>> figures{
            {QStringLiteral("Database size"), jsonText(jv(*stats, "dbSize"))},
            {QStringLiteral("Tables"), amountText(jv(*stats, "tableCount"))}};
        for (const auto& [title, figure] : figures) {
            auto* t = stat(title, figure, Theme::ink);
            t->setFixedWidth(220);
            flow->addWidget(t);
        }
        _col->addWidget(box);
    }
    _col->addSpacing(20);
    // Both buttons are added outside the three states above, so they stay usable while the
    // statistics load or after they fail.
    auto* clear =
        btn(QStringLiteral("Clear caches"),
            [this] {
                _act(QStringLiteral("Clear caches"), QStringLiteral("/api/admin/cache/clear"),
                     QStringLiteral("Caches cleared"),
                     QStringLiteral("Clears the server caches. Data is not deleted."));
            },
            {.icon = QStringLiteral("edit-clear")});
    clear->setObjectName(QStringLiteral("clearCaches"));
    auto* upkeep =
        btn(QStringLiteral("Database maintenance"),
            [this] {
                _act(QStringLiteral("Database maintenance"),
                     QStringLiteral("/api/admin/cache/db-maintenance"),
                     QStringLiteral("Maintenance started"),
                     QStringLiteral(
                         "Runs database maintenance (vacuum / analyse). It can take a while."));
            },
            {.icon = QStringLiteral("preferences-system")});
    upkeep->setObjectName(QStringLiteral("dbMaintenance"));
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(clear);
    row->addWidget(upkeep);
    row->addStretch();
    _col->addLayout(row);
    _col->addStretch();
}

// ---- Monitoring ----

MonitoringScreen::MonitoringScreen(DesktopApi& api, QWidget* parent) : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("MonitoringScreen"));
    _col = scrollPage(this, 24);
    rebuild();
    _load();
}

// Supplies only the request; loadFigures stores the reply, sets the message and redraws. The
// Refresh button runs the same path as the constructor.
QCoro::Task<> MonitoringScreen::_load() {
    MonitoringScreen* screen = this;
    std::function<QCoro::Task<Json>()> fetch = [screen]() -> QCoro::Task<Json> {
        co_return co_await screen->api.getList(QStringLiteral("/api/admin/cache/db-stats"));
    };
    co_await loadFigures(this, std::move(fetch));
}

QCoro::Task<> MonitoringScreen::_clear() {
    QPointer<MonitoringScreen> self(this);
    MonitoringScreen* screen = this;
    auto got = std::make_shared<Json>();
    Action send5 = [screen, got]() -> QCoro::Task<> {
        *got =
            co_await screen->api.postJson(QStringLiteral("/api/admin/cache/clear"), Json::object());
    };
    std::function<void(QString)> onError6 = [screen](QString text) {
        screen->message = text;
        screen->rebuild();
    };
    // A failure has already set the message through the handler above, so the method just ends and
    // the figures are not reloaded.
    const bool ok = co_await attempt(this, std::move(send5), std::move(onError6));
    if (!ok || !self)
        co_return;
    // The server's own message wins, and the fixed text is used when the reply has none.
    message = jv(*got, "message").is_null() ? QStringLiteral("Cache cleared.")
                                            : jsonText(jv(*got, "message"));
    rebuild();
    co_await _load();
}

void MonitoringScreen::rebuild() {
    clearLayout(_col);
    // The flag starts true and loadFigures clears it. Refresh leaves it false, so the bar belongs
    // to the first load and later loads keep the old figures on view without it.
    if (loading)
        _col->addWidget(thinBar());
    _col->addWidget(messageBar(message));
    auto* top = new QWidget;
    auto* row = new QHBoxLayout(top);
    row->setContentsMargins(0, 0, 0, 0);
    auto* line = new QLabel(QStringLiteral("Database on this computer: ") +
                            plainText(jv(figures, "dbSize")) + QStringLiteral("   Tables: ") +
                            plainText(jv(figures, "tableCount")));
    line->setObjectName(QStringLiteral("dbLine"));
    line->setStyleSheet(QStringLiteral("font-weight:700;"));
    // The stretch of 1 gives the text all the spare width and pushes the two buttons to the right
    // edge.
    row->addWidget(line, 1);
    auto* refresh = btn(QStringLiteral("Refresh"), [this] { _load(); });
    refresh->setObjectName(QStringLiteral("refresh"));
    auto* clear = btn(QStringLiteral("Clear cache"), [this] { _clear(); });
    clear->setObjectName(QStringLiteral("clearCache"));
    row->addWidget(refresh);
    row->addWidget(clear);
    _col->addWidget(_card(top));
    const JsonList tables = jl(jv(figures, "tables"));
    // Before the first reply, or when the server lists no tables, the whole card is left out
    // instead of showing an empty table.
    if (!tables.isEmpty()) {
        QList<CellRow> rows;
        for (const Json& t : tables)
            rows << CellRow{cell(jsonText(jv(t, "table_name"))), cell(jsonText(jv(t, "row_count"))),
                            cell(jsonText(jv(t, "total_size")))};
        auto* t = table({QStringLiteral("Table"), QStringLiteral("Rows"), QStringLiteral("Size")},
                        rows, {3, 1, 1});
        t->setObjectName(QStringLiteral("tablesTable"));
        _col->addWidget(_card(t));
    }
    _col->addStretch();
}

// ---- Analytics ----

AnalyticsScreen::AnalyticsScreen(DesktopApi& api, QWidget* parent) : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("AnalyticsScreen"));
    _col = scrollPage(this, 24);
    rebuild();
    _load();
}

// Makes two requests in turn: the site list, then the dashboard counts for the first site in it.
// Both run inside the fetch function, so a failure of either reaches the page as the same kind of
// message.
QCoro::Task<> AnalyticsScreen::_load() {
    QPointer<AnalyticsScreen> self(this);
    AnalyticsScreen* screen = this;
    std::function<QCoro::Task<Json>()> fetch = [screen, self]() -> QCoro::Task<Json> {
        const Json sites = co_await screen->api.listSites();
        // The page may have closed meanwhile.
        if (!self)
            co_return Json();
        // The leading :: picks the free function rows(), which turns a reply into a list.
        const JsonList list = ::rows(sites);
        // first() on an empty list is not allowed, so this case must leave before the path is
        // built. The exception takes the same route as a failed request.
        if (list.isEmpty())
            throw ApiException(QStringLiteral("No site is set up on this computer yet."));
        const QString path = QStringLiteral("/api/analytics/dashboard?site_id=") +
                             queryValue(js(list.first(), "id"));
        co_return co_await screen->api.getList(path);
    };
    co_await loadFigures(this, std::move(fetch));
}

void AnalyticsScreen::rebuild() {
    clearLayout(_col);
    _col->addWidget(pageHeader(QStringLiteral("Analytics")));
    if (loading)
        _col->addWidget(thinBar());
    _col->addWidget(messageBar(message));
    // Each entry pairs a caption with the reply key that holds its count. Adding a tile needs just
    // one more line here.
    static const QList<QPair<QString, const char*>> tiles = {
        {QStringLiteral("Patients"), "totalPatients"},
        {QStringLiteral("Visits"), "totalVisits"},
        {QStringLiteral("Open visits"), "openVisits"},
        {QStringLiteral("Claims"), "totalClaims"},
        {QStringLiteral("Pending claims"), "pendingClaims"},
        {QStringLiteral("Incidents"), "totalIncidents"},
        {QStringLiteral("Open incidents"), "openIncidents"}};
    auto* box = new QWidget;
    auto* flow = new FlowLayout(box, 8, 8);
    for (const auto& [label, key] : tiles) {
        auto* t = stat(label, plainText(jv(figures, key)), Theme::ink);
        // The reply key also names the widget, for example tile_openVisits, so renaming a key
        // changes the object name too.
        t->setObjectName(QStringLiteral("tile_") + QString::fromLatin1(key));
        t->setMinimumWidth(160);
        flow->addWidget(t);
    }
    _col->addWidget(box);
    _col->addStretch();
}

// ---- Administrative list pages ----

const QMap<int, AdminPage>& adminPages() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. The values are positional and must follow the field order of AdminPage. Here
    // the two nullopt entries mean no add button and no note, and the site is still looked up
    // although siteScoped is false, because the path contains {site}.
    static const QMap<int, AdminPage> pages = {
        {26, AdminPage{QStringLiteral("Claims"),
                       QStringLiteral("/api/claims?site_id={site}"),
                       QStringLiteral("No claims yet."),
                       {{QStringLiteral("Claim no."), QStringLiteral("claimNumber")},
                        {QStringLiteral("Reference"), QStringLiteral("claimReferenceNo")},
                        {QStringLiteral("Cover %"), QStringLiteral("coveragePercentage")},
                        {QStringLiteral("Total"), QStringLiteral("totalAmount")},
                        {QStringLiteral("Submitted"), QStringLiteral("submittedAt")}},
                       std::nullopt,
                       std::nullopt,
                       {},
                       false}}};
    return pages;
}

AdminListScreen::AdminListScreen(DesktopApi& api, AdminPage page, QWidget* parent)
    : QWidget(parent), api(api), page(std::move(page)) {
    // In this body the name page means the constructor's parameter, which has already been moved
    // from. rebuild() and _load() read the member, so use this->page if the descriptor is needed
    // here.
    setObjectName(QStringLiteral("AdminListScreen"));
    _col = scrollPage(this, 32);
    rebuild();
    _load();
}

QString AdminListScreen::_path() const {
    // replace() edits the string in place, so it works on a copy and the descriptor keeps its
    // {site} mark. With site s1 the claims path becomes /api/claims?site_id=s1.
    QString p = page.path;
    return p.replace(QStringLiteral("{site}"), pathSegment(siteId.value_or(QString())));
}

QCoro::Task<> AdminListScreen::_load() {
    QPointer<AdminListScreen> self(this);
    AdminListScreen* screen = this;
    auto got = std::make_shared<JsonList>();
    Action send9 = [screen, self, got]() -> QCoro::Task<> {
        // The site is looked up once, when the page needs it and none is stored; later loads reuse
        // the stored id. This must come before _path(), which puts the id into the address.
        if ((screen->page.siteScoped || screen->page.path.contains(QStringLiteral("{site}"))) &&
            !screen->siteId) {
            const Json sites = co_await screen->api.listSites();
            // The page may have closed meanwhile.
            if (!self)
                co_return;
            // The :: is required, since the member rows hides the free function of the same name.
            const JsonList list = ::rows(sites);
            if (!list.isEmpty()) {
                screen->siteId = js(list.first(), "id");
                const Json& org = jv(list.first(), "organizationId");
                // Any value other than a string leaves the organisation unset, and _add() then
                // omits it from the body.
                if (org.is_string())
                    screen->organizationId = jsonText(org);
            }
        }
        const Json reply = co_await screen->api.getList(screen->_path());
        JsonList found = ::rows(reply, {"data", "items", "logs", "records"});
        // Falls back to the first non-empty list of objects under any other name. For
        // {"total":2,"claims":[{...},{...}]} the number is passed over and "claims" supplies the
        // rows. The empty test must precede front(), which is undefined on an empty array.
        if (found.isEmpty() && reply.is_object())
            for (auto it = reply.begin(); it != reply.end(); ++it)
                if (it->is_array() && !it->empty() && it->front().is_object()) {
                    found = jl(*it);
                    break;
                }
        *got = found;
    };
    std::function<void(QString)> onError10 = [screen](QString text) {
        screen->error = text;
        // Old rows are dropped on a failure, unlike on the figure pages. There is no redraw here
        // because the end of _load() does it for both outcomes.
        screen->rows.clear();
    };
    const bool ok = co_await attempt(this, std::move(send9), std::move(onError10));
    if (!self)
        co_return;
    if (ok) {
        rows = *got;
        error.reset();
    }
    loading = false;
    rebuild();
}

// Asks for the field values, checks them in descriptor order, posts the record to the address the
// list is read from, and reloads on success. The first bad field ends the attempt with a message
// and nothing is sent.
QCoro::Task<> AdminListScreen::_add() {
    if (!page.addLabel)
        co_return;
    QStringList labels;
    for (const auto& f : page.formFields)
        labels << f.label;
    QPointer<AdminListScreen> self(this);
    const auto values = co_await formDialog(this, *page.addLabel, labels);
    if (!values || !self)
        co_return;
    Json body = Json::object();
    // The ids come from the last _load(). Form fields are written afterwards, so a field with the
    // same key would replace them.
    if (siteId)
        body["siteId"] = siteId->toStdString();
    if (organizationId)
        body["organizationId"] = organizationId->toStdString();
    for (const auto& f : page.formFields) {
        const QString v = values->value(f.label);
        // An optional field left empty is omitted from the body, not sent as an empty string.
        if (v.isEmpty()) {
            if (f.required) {
                error = f.label + QStringLiteral(" is required.");
                rebuild();
                co_return;
            }
            continue;
        }
        if (f.number) {
            bool whole = false, decimal = false;
            // Whole numbers are tried first so they stay integers in the JSON: "12" is sent as 12,
            // "12.5" fails the first parse and is sent as 12.5, and "abc" fails both and is
            // refused. Digits too long for 64 bits fall through to the decimal form.
            const qlonglong n = v.trimmed().toLongLong(&whole);
            const double d = v.trimmed().toDouble(&decimal);
            if (!whole && !decimal) {
                error = f.label + QStringLiteral(" must be a number.");
                rebuild();
                co_return;
            }
            body[f.key.toStdString()] = whole ? Json(n) : Json(d);
        } else {
            body[f.key.toStdString()] = v.toStdString();
        }
    }
    AdminListScreen* screen = this;
    Action send11 = [screen, body]() -> QCoro::Task<> {
        co_await screen->api.postJson(screen->_path(), body);
    };
    // Redraws itself, because _add() ends after a failed post without another rebuild(). The
    // listed rows are kept.
    std::function<void(QString)> onError12 = [screen](QString text) {
        screen->error = text;
        screen->rebuild();
    };
    const bool ok = co_await attempt(this, std::move(send11), std::move(onError12));
    if (ok && self) {
        error.reset();
        co_await _load();
    }
}

// Reads a value by a column key, where "." steps into nested objects and "|" separates
// alternatives tried from left to right. With "patient.name|patientName" a row lacking
// patient.name gives patientName. Bars are split first, so each alternative may have its own dots.
// False, 0 and an empty string are not null and so end the search.
Json AdminListScreen::_dig(const Json& row, const QString& key) {
    if (key.contains(QLatin1Char('|'))) {
        for (const QString& alt : key.split(QLatin1Char('|'))) {
            Json v = _dig(row, alt);
            if (!v.is_null())
                return v;
        }
        return Json();
    }
    // Walks by pointer so that nested objects are not copied at each step; only the final value
    // is.
    const Json* at = &row;
    for (const QString& step : key.split(QLatin1Char('.'))) {
        // A step into a list or a plain value gives null, so a key that does not fit the row
        // yields an empty cell, not an exception.
        if (!at->is_object())
            return Json();
        auto it = at->find(step.toStdString());
        if (it == at->end())
            return Json();
        at = &*it;
    }
    return *at;
}

QString AdminListScreen::cellText(const Json& value) {
    if (value.is_null())
        return QString();
    if (value.is_boolean())
        return value.get<bool>() ? QStringLiteral("Yes") : QStringLiteral("No");
    const QString text = jsonText(value);
    // Looks for a date followed by T at the start of the text: "2024-05-01T09:30:00Z" is
    // shortened, while "2024-05-01" is shown as it is. The pattern is static so that it is
    // compiled once, not for each cell.
    static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T"));
    if (value.is_string() && stamp.match(text).hasMatch())
        return _shortDate(value);
    return text;
}

// Chooses columns when the descriptor lists none, from the first row alone, so a field that row
// lacks gets no column. Nested values and identifiers are skipped and do not count towards the
// limit of six: id, claimNumber, siteId and status give two columns, claimNumber and status.
QList<Col> AdminListScreen::_autoCols() const {
    QList<Col> out;
    if (rows.isEmpty())
        return out;
    const Json& first = rows.first();
    for (auto it = first.begin(); it != first.end() && out.size() < 6; ++it) {
        const QString key = QString::fromStdString(it.key());
        if (it->is_object() || it->is_array() || key == QLatin1String("id") ||
            key == QLatin1String("organizationId") || key.endsWith(QLatin1String("Id")) ||
            key.endsWith(QLatin1String("_id")))
            continue;
        out << Col{platform::_label(key), key};
    }
    return out;
}

void AdminListScreen::rebuild() {
    clearLayout(_col);
    QList<QWidget*> actions;
    if (page.addLabel) {
        auto* add = btn(*page.addLabel, [this] { _add(); },
                        {.primary = true, .icon = QStringLiteral("add")});
        add->setObjectName(QStringLiteral("addRecord"));
        actions << add;
    }
    _col->addWidget(pageHeader(page.title, std::nullopt, actions));
    if (page.note) {
        auto* n = new QLabel(*page.note);
        n->setStyleSheet(QStringLiteral("color:#64748B;"));
        _col->addWidget(n);
    }
    if (loading)
        _col->addWidget(thinBar());
    _col->addWidget(messageBar(error));
    // Becomes either a line of text or the table, and both go into the same card below.
    QWidget* content = nullptr;
    if (rows.isEmpty()) {
        auto* l = new QLabel(loading ? QStringLiteral("Loading…") : page.emptyMessage);
        l->setObjectName(QStringLiteral("emptyText"));
        l->setStyleSheet(QStringLiteral("color:#64748B;"));
        content = l;
    } else {
        // Columns named in the descriptor win over the ones derived from the data.
        const QList<Col> cols = page.columns.isEmpty() ? _autoCols() : page.columns;
        QStringList headers;
        QList<int> flex;
        for (const Col& c : cols) {
            headers << c.label;
            flex << 1;
        }
        QList<CellRow> cells;
        for (const Json& r : rows) {
            // Cells are added in the same order as the headers, since position is all that ties a
            // value to its heading.
            CellRow row;
            for (const Col& c : cols)
                row << cell(cellText(_dig(r, c.key)));
            cells << row;
        }
        auto* t = table(headers, cells, flex);
        t->setObjectName(QStringLiteral("adminTable"));
        t->setMinimumWidth(700);
        content = t;
    }
    _col->addWidget(_card(content));
    _col->addStretch();
}
