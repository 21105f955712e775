/*
 * Runs one console section as a widget that loads the chosen tab and draws the reply as a table,
 * tiles or a section's own body. _load, _search and _nextPage fetch through _get and pass the
 * result to _setReply, which keeps the reply, its records and the context in step; rebuild draws
 * the whole page anew, while _fillTable only changes the rows. _loadSeq numbers the loads and
 * searches, so a reply overtaken by a newer one is dropped. These coroutines wait in the event
 * loop, and the screen may be gone afterwards, so they test a QPointer before using members again.
 */
#include "screens/platform_admin/platform_screen.h"

#include "api/desktop_api.h"
#include "kit/flow_layout.h"
#include "kit/layouts.h"
#include "kit/list_view.h"
#include "kit/web_ui.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {
QLabel* grey(const QString& text, int px = 12) {
    auto* l = new QLabel(text);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color:#64748B;font-size:%1px;").arg(px));
    return l;
}
} // namespace

PlatformScreen::PlatformScreen(DesktopApi& api, int section, QString role, QWidget* parent)
    : QWidget(parent), api(api), section(section), role(std::move(role)) {
    setObjectName(QStringLiteral("PlatformScreen"));
    // this->role is read here because the parameter of the same name has already been moved from.
    // The refresh callback captures the screen, which owns the context.
    _ctx = std::make_unique<PlatformContext>(PlatformContext{
        api, *this, this, section, this->role, QString(), Json::object(), [this] { _load(); }});
    _root = new QVBoxLayout(this);
    _root->setContentsMargins(24, 24, 24, 24);
    _root->setSpacing(12);
    // A paged tab's filter asks the service once typing pauses.
    _searchTimer = new QTimer(this);
    _searchTimer->setSingleShot(true);
    _searchTimer->setInterval(250);
    connect(_searchTimer, &QTimer::timeout, this, [this] { _search(); });
    // _load returns without drawing when the section has no visible tabs, so the frame is built
    // here first.
    rebuild();
    // This must come after the timer is made, since _load stops it. The call returns at the first
    // wait and the load continues from the event loop.
    _load();
}

PlatformScreen::~PlatformScreen() {
    // The table's scroll bar moves while its children go; the rows are gone by then.
    if (_list)
        _list->verticalScrollBar()->disconnect(this);
}

QList<PTab> PlatformScreen::_tabs() const {
    return platform::visibleTabs(section, role);
}

QString PlatformScreen::tabLabel() const {
    const auto tabs = _tabs();
    return tab >= 0 && tab < tabs.size() ? tabs[tab].label : QString();
}

bool PlatformScreen::paged() const {
    const auto tabs = _tabs();
    return tab >= 0 && tab < tabs.size() && platform::pagedPath(tabs[tab].path);
}

// An empty "next" marks the last page; _nextPage writes "" there when the service sends no text.
bool PlatformScreen::morePages() const {
    return paged() && reply && !js(*reply, "next").isEmpty();
}

// Only a paged tab sends the filter: " asp " turns "?q=&limit=100" into "?q=asp&limit=100". On
// other tabs it works on the loaded records alone.
QString PlatformScreen::_path() const {
    const auto tabs = _tabs();
    const QString path = tabs.value(tab).path;
    return platform::pagedPath(path)
               ? platform::withQuery(path, QStringLiteral("q"), filter.text().trimmed())
               : path;
}

QCoro::Task<> PlatformScreen::_load() {
    const auto tabs = _tabs();
    if (tabs.isEmpty())
        co_return;
    QPointer<PlatformScreen> self(this);
    // Only the latest load's reply is shown: an earlier one that comes late is dropped.
    const int seq = ++_loadSeq;
    // The tab is copied before the wait, so the reply is reshaped by the label it was asked for.
    const PTab chosen = tabs.value(tab);
    const QString path = _path();
    // A search still waiting on the timer would raise _loadSeq and make this load's own reply
    // count as outdated.
    _searchTimer->stop();
    searching = false;
    loading = true;
    error.reset();
    rebuild();
    Fetched fetched = co_await _get(path);
    std::optional<Json>& got = fetched.reply;
    const std::optional<QString>& failure = fetched.failure;
    // The pointer is tested first, because _loadSeq is itself a member of the screen.
    if (!self || seq != _loadSeq)
        co_return;
    _setReply(got ? std::optional<Json>(platform::reshape(section, chosen.label, *got))
                  : std::nullopt);
    // The old total belongs to the previous reply and must go before rebuild writes the count
    // line.
    total.reset();
    error = failure;
    loading = false;
    rebuild();
    // The count is a second request that is not awaited, so the table is usable before it arrives.
    if (got && paged())
        _askCount(seq, path);
}

// Turns an exception into text, so that a caller finds either a reply or a failure set, and does
// not need its own try block around the wait.
QCoro::Task<PlatformScreen::Fetched> PlatformScreen::_get(QString path) {
    Fetched out;
    try {
        out.reply = co_await api.sendJson(QStringLiteral("GET"), path, true);
    } catch (...) {
        out.failure = failureMessage(std::current_exception());
    }
    co_return out;
}

// The path is taken by value because the callers do not wait for this coroutine: a reference to
// their local string could dangle after the first suspension.
QCoro::Task<> PlatformScreen::_askCount(int seq, QString path) {
    QPointer<PlatformScreen> self(this);
    // "?q=asp&limit=100" becomes "?q=asp&limit=1&count=true": only the total is read from this
    // reply, so one record is enough.
    const QString asked =
        platform::withQuery(platform::withQuery(path, QStringLiteral("limit"), QStringLiteral("1")),
                            QStringLiteral("count"), QStringLiteral("true"));
    // Without the count the line keeps the loaded number.
    const Fetched fetched = co_await _get(asked);
    const std::optional<Json>& got = fetched.reply;
    if (!self || seq != _loadSeq || !got)
        co_return;
    const Json& n = jv(*got, "total");
    // A total that is missing or not an integer leaves the count line on the loaded number.
    if (n.is_number_integer())
        total = n.get<long long>();
    // Only the label changes; a rebuild would throw away the scroll position and the focus in the
    // filter field.
    _showCount();
}

QCoro::Task<> PlatformScreen::_search() {
    QPointer<PlatformScreen> self(this);
    // Raising the number also drops a count or a next page still under way for the old filter.
    const int seq = ++_loadSeq;
    const QString path = _path();
    searching = true;
    Fetched fetched = co_await _get(path);
    std::optional<Json>& got = fetched.reply;
    const std::optional<QString>& failure = fetched.failure;
    if (!self || seq != _loadSeq)
        co_return;
    searching = false;
    total.reset();
    if (!got) {
        // The old records are cleared along with the error, so rows of an earlier filter do not
        // pass as the answer to this one.
        _setReply(std::nullopt);
        error = failure;
        rebuild();
        co_return;
    }
    // No reshape is needed here: it only concerns section 112, which has no paged tab.
    _setReply(std::move(got));
    // Filling the existing table keeps the filter field alive, so the user can go on typing; a
    // rebuild would replace it.
    if (_list)
        _fillTable();
    else
        rebuild();
    _askCount(seq, path);
}

QCoro::Task<> PlatformScreen::_nextPage() {
    // _fetching matters because each scroll step near the end calls this again; without it the
    // same page would be asked and appended several times.
    if (!morePages() || _fetching || loading)
        co_return;
    QPointer<PlatformScreen> self(this);
    _fetching = true;
    // The number is read, not raised: a page extends the current load, and a newer load or search
    // makes it outdated.
    const int seq = _loadSeq;
    const QString path = platform::withQuery(_path(), QStringLiteral("after"), js(*reply, "next"));
    Fetched fetched = co_await _get(path);
    std::optional<Json>& got = fetched.reply;
    const std::optional<QString>& failure = fetched.failure;
    if (!self)
        co_return;
    // Cleared before the outdated check returns, otherwise one dropped page would block all
    // further paging.
    _fetching = false;
    if (seq != _loadSeq || !reply)
        co_return;
    if (!got) {
        // The loaded rows and the old "next" stay, so scrolling near the end again retries the
        // same page.
        toast(*failure);
        co_return;
    }
    const Json page = *got;
    // The reply is moved out to avoid copying all loaded records and put back by _setReply. No
    // wait may come between the two, or other code would find it emptied.
    Json grown = std::move(*reply);
    Json& data = grown["data"];
    for (const Json& r : jv(page, "data"))
        data.push_back(r);
    // The old marker must be replaced even when the new page has none; otherwise morePages would
    // stay true and the same page would be appended again.
    grown["next"] = jv(page, "next").is_string() ? jv(page, "next") : Json("");
    _setReply(std::move(grown));
    if (!_list)
        co_return;
    // The position is read before the rows are replaced and restored after, so the reader stays at
    // the same place.
    const int at = _list->verticalScrollBar()->value();
    _fillTable();
    _list->verticalScrollBar()->setValue(at);
}

// The index counts the visible tabs. The filter must be cleared before _load, which puts its text
// into the path.
void PlatformScreen::chooseTab(int index) {
    tab = index;
    filter.clear();
    total.reset();
    _load();
}

// The context's copy of the section has to change too, as hooks read it from there. The tab goes
// back to 0 because the old index may not exist in the new section.
void PlatformScreen::setSection(int next) {
    section = next;
    _ctx->section = next;
    tab = 0;
    filter.clear();
    total.reset();
    _load();
}

// Changes to the reply should go through here: _all and the context hold their own data taken from
// it and would otherwise keep the old records. Without a reply the records are empty and the
// context gets an empty object.
void PlatformScreen::_setReply(std::optional<Json> next) {
    reply = std::move(next);
    _all = reply ? platform::_list(*reply) : JsonList{};
    _ctx->reply = reply.value_or(Json::object());
}

// The filter runs here on paged tabs as well, so typing narrows the loaded rows at once, before
// the service has answered.
JsonList PlatformScreen::shown() const {
    JsonList out;
    for (const Json& r : records())
        if (platform::matches(r, filter.text()))
            out << r;
    return out;
}

void PlatformScreen::rebuild() {
    _ctx->tab = tabLabel();
    // The pointers into the old page are reset before the layout is cleared, so that _fillTable,
    // _showCount and _placeActions return early instead of using widgets that are going away.
    _list = nullptr;
    _count = nullptr;
    _overlays.clear();
    clearLayout(_root);
    // This returns before the header is built, so other roles see neither its buttons nor the
    // tabs.
    if (section == 103 && role != QLatin1String("PLATFORM_SUPER_ADMIN")) {
        auto* only = center(
            QStringLiteral("Platform user management is restricted to the Platform Super Admin."));
        only->setObjectName(QStringLiteral("restricted"));
        _root->addWidget(only, 1);
        return;
    }
    _root->addWidget(_header());
    if (loading) {
        auto* bar = new QProgressBar;
        bar->setObjectName(QStringLiteral("loading"));
        // An empty range makes Qt show a busy bar without a percentage.
        bar->setRange(0, 0);
        bar->setMaximumHeight(4);
        bar->setTextVisible(false);
        _root->addWidget(bar);
        _root->addStretch();
        return;
    }
    if (error) {
        auto* e = center(*error);
        e->setObjectName(QStringLiteral("loadError"));
        _root->addWidget(e, 1);
        return;
    }
    _root->addWidget(_body(), 1);
}

QWidget* PlatformScreen::_header() {
    QList<QWidget*> buttons;
    if (section == 101) {
        auto* b = btn(QStringLiteral("New hospital"), [this] { actions.newHospital(); },
                      {.primary = true, .icon = QStringLiteral("add")});
        b->setObjectName(QStringLiteral("newHospital"));
        buttons << b;
    }
    if (section == 103) {
        auto* b =
            btn(QStringLiteral("Create administrator"), [this] { actions.createPlatformAdmin(); },
                {.primary = true, .icon = QStringLiteral("person_add")});
        b->setObjectName(QStringLiteral("createAdmin"));
        buttons << b;
    }
    for (const PlatformSectionHooks& h : PlatformSections::of(section))
        if (h.headerButtons)
            for (QWidget* b : h.headerButtons(*_ctx))
                buttons << b;
    auto* refresh = btn(QStringLiteral("Refresh"), [this] { _load(); },
                        {.icon = QStringLiteral("view-refresh")});
    refresh->setObjectName(QStringLiteral("refresh"));
    buttons << refresh;
    const auto tabs = _tabs();
    QString title = platform::sectionTitle(section);
    // A section missing from the title table still gets a heading, from its first tab.
    if (title.isEmpty() && !tabs.isEmpty())
        title = tabs.first().label;
    auto* w = new QWidget;
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(pageHeader(title, std::nullopt, buttons));
    if (tabs.size() >= 2) {
        QStringList labels;
        for (const PTab& t : tabs)
            labels << t.label;
        auto* strip = webTabs(labels, tab, [this](int i) { chooseTab(i); });
        strip->setObjectName(QStringLiteral("platformTabs"));
        col->addWidget(strip);
    }
    return w;
}

QWidget* PlatformScreen::_body() {
    // The first hook that returns a widget wins, in registration order, even over the roles view
    // and the table.
    for (const PlatformSectionHooks& h : PlatformSections::of(section))
        if (h.body)
            if (QWidget* own = h.body(*_ctx))
                return own;
    // A reply without a "roles" list falls through to the table or the tiles.
    if (section == 104 && reply && jv(*reply, "roles").is_array())
        return actions.rolesView(*reply);
    // A paged tab keeps its table (and the filter field) when the service finds nothing.
    if (!records().isEmpty() || (paged() && !filter.text().trimmed().isEmpty()))
        return _table();
    // Reached when there are no records to list: the reply's own values then become tiles, or the
    // empty message follows if _summary finds none.
    if (reply && reply->is_object())
        if (QWidget* summary = _summary())
            return summary;
    auto* nothing = center(QStringLiteral("Nothing here yet."));
    nothing->setObjectName(QStringLiteral("nothingHere"));
    return nothing;
}

QWidget* PlatformScreen::_table() {
    const JsonList& all = records();
    // With no records the columns of the last table stay, so the headers remain while a filter
    // finds nothing.
    if (!all.isEmpty())
        _cols = platform::columns(all.first(), section, tabLabel());
    _actionColumn = platform::hasActionColumn(section, tabLabel(), *reply);
    // Hooks can only add the column: one yes is enough, and none can take away what the console's
    // own rule grants.
    for (const PlatformSectionHooks& h : PlatformSections::of(section))
        _actionColumn = _actionColumn || (h.hasRowActions && h.hasRowActions(*_ctx));

    auto* w = new QWidget;
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    auto* field = tf(filter, {.hint = QStringLiteral("Filter…"),
                              .onChanged =
                                  [this](const QString&) {
                                      _fillTable();
                                      if (paged()) {
                                          searching = true;
                                          // Starting a running timer sets it back to its full 250
                                          // ms, so a burst of keys leads to one request.
                                          _searchTimer->start();
                                      }
                                  },
                              .width = 320});
    field->setObjectName(QStringLiteral("platformFilter"));
    col->addWidget(field);

    TableColumns columns;
    for (const QString& k : _cols) {
        columns.headers << platform::_label(k);
        columns.flex << 1;
    }
    if (_actionColumn) {
        columns.headers << QStringLiteral("Actions");
        // These shares must match actionShare in _placeActions, or the buttons would not sit under
        // their header. With five columns in section 101, the actions take 4 of 9 parts.
        columns.flex << (section == 101 ? 4 : 2);
    }
    // The row builder captures copies, so it does not depend on members that a later rebuild
    // changes.
    const QStringList cols = _cols;
    const bool actionCol = _actionColumn;
    _list = new ListView(
        columns,
        [cols, actionCol](const Json& record) {
            QList<TableCell> cells;
            for (const QString& k : cols)
                cells << TableCell{.text = platform::_show(jv(record, k.toStdString()))};
            // The empty cell keeps the number of cells equal to the number of headers; the buttons
            // are laid over it later.
            if (actionCol)
                cells << TableCell{};
            return cells;
        },
        QStringLiteral("Nothing matches the filter."));
    _list->setObjectName(QStringLiteral("platformTable"));
    // Compact buttons, so a hospital's six fit in its share of the row; one sheet for every
    // action cell, as a sheet of each cell's own is parsed again for each.
    _list->viewport()->setStyleSheet(QStringLiteral(
        "QWidget#actionCell QPushButton{padding:2px 7px;font-size:12px;min-height:24px;}"));
    connect(_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int at) {
        _placeActions();
        // The next page is asked while the last rows come into view.
        const QScrollBar* bar = _list->verticalScrollBar();
        // With a maximum of 1000 and a page step of 200, the next page is asked from 800 on.
        if (morePages() && at >= bar->maximum() - bar->pageStep())
            _nextPage();
    });
    col->addWidget(_list, 1);
    _count = grey(QString());
    _count->setObjectName(QStringLiteral("platformCount"));
    col->addWidget(_count);
    // Comes after the count label is made, because filling the table also writes that line.
    _fillTable();
    return w;
}

void PlatformScreen::_fillTable() {
    if (!_list)
        return;
    // _rows, the list's records and _overlays share one row index, so the three are renewed
    // together here.
    _rows = shown();
    // The last rows' action cells go at once, so only the shown rows' ones exist.
    for (const QPointer<QWidget>& old : _overlays)
        if (old) {
            // deleteLater acts only back in the event loop. Until then the old cell is hidden and
            // nameless, so a lookup by name such as "rowActions0" finds the new one.
            old->hide();
            old->setObjectName(QString());
            old->deleteLater();
        }
    _overlays.clear();
    _list->setRecords(_rows);
    _showCount();
    if (!_actionColumn)
        return;
    // After the clear every entry is a null pointer, which _placeActions takes as a row still
    // without a cell.
    _overlays.resize(_rows.size());
    _placeActions();
}

void PlatformScreen::_showCount() {
    if (!_count)
        return;
    const qsizetype all = records().size();
    _count->setText(paged() ? platform::pagedCount(_rows.size(), all, total, morePages())
                            : QString::number(_rows.size()) + QStringLiteral(" of ") +
                                  QString::number(all));
}

void PlatformScreen::_placeActions() {
    if (!_list || !_actionColumn || _placing)
        return;
    // Placing widgets can move the scroll bar, whose signal calls this method again; the flag
    // makes that inner call return.
    _placing = true;
    // Action cells are widgets, too heavy for thousands of rows: the first rows get theirs at
    // once, the others as they scroll into view.
    constexpr int kFirstRows = 20;
    int from = 0;
    int to = std::min<int>(kFirstRows, int(_rows.size()));
    const QModelIndex top = _list->indexAt(QPoint(1, 1));
    if (top.isValid() && top.row() > 0) {
        // With rows 30 to 41 of 100 in view, from is 30 and to is 43, so one row below the view is
        // prepared too. If no row lies at the bottom edge, 20 rows are assumed and the end is
        // capped at the row count.
        const QModelIndex bottom = _list->indexAt(QPoint(1, _list->viewport()->height() - 1));
        from = top.row();
        to = std::min<int>(int(_rows.size()),
                           (bottom.isValid() ? bottom.row() : from + kFirstRows) + 2);
    }
    // The action cell sits over the row's last share; the painted cells show through the rest.
    const int keyShare = int(_cols.size());
    const int actionShare = section == 101 ? 4 : 2;
    for (int i = from; i < to; ++i) {
        // A row that already has its cell keeps it, so scrolling back does not build it twice.
        if (_overlays.value(i))
            continue;
        QWidget* cell = _rowActions(_rows[i]);
        auto* overlay = new QWidget;
        overlay->setObjectName(QStringLiteral("rowActions%1").arg(i));
        auto* h = new QHBoxLayout(overlay);
        h->setContentsMargins(0, 2, 4, 2);
        h->addStretch(keyShare);
        auto* holder = new QWidget;
        holder->setObjectName(QStringLiteral("actionCell"));
        auto* hh = new QHBoxLayout(holder);
        hh->setContentsMargins(0, 0, 0, 0);
        // A row without actions still gets its empty overlay, which marks it as done and spares
        // asking the hooks on every scroll.
        if (cell)
            hh->addWidget(cell);
        hh->addStretch();
        h->addWidget(holder, actionShare);
        // The view takes ownership of the overlay; _overlays only watches it through a QPointer.
        _list->setIndexWidget(_list->recordModel()->index(i), overlay);
        _overlays[i] = overlay;
    }
    _placing = false;
}

// A hook's cell replaces the built-in one, and a nullptr from every hook leads to the switch.
QWidget* PlatformScreen::_rowActions(const Json& record) {
    for (const PlatformSectionHooks& h : PlatformSections::of(section))
        if (h.rowActions)
            if (QWidget* own = h.rowActions(*_ctx, record))
                return own;
    switch (section) {
    case 101:
        return actions.hospitalActions(record, role == QLatin1String("PLATFORM_SUPER_ADMIN"),
                                       records());
    case 102:
        return actions.reviewActions(record);
    case 103:
        return actions.userActions(record);
    case 105:
        return actions.practiceActions(record);
    case 108:
    case 110:
    case 111:
    case 112:
        return nullptr;
    // Section 107 lands here. Another unlisted section does so only when a hook asks for an action
    // column but gives this row no cell.
    default:
        return actions.enquiryStatus(record);
    }
}

QWidget* PlatformScreen::_summary() {
    auto* w = new QWidget;
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    bool any = false;
    // Makes tiles of one object's plain members and returns them with their number. The box has no
    // parent yet, so the caller must place it or delete it, as both uses below do.
    auto tiles = [&](const Json& object) {
        auto* box = new QWidget;
        auto* flow = new FlowLayout(box, 8, 8);
        int n = 0;
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!platform::isPlain(*it))
                continue;
            auto* t = stat(platform::_label(QString::fromStdString(it.key())), platform::_show(*it),
                           Theme::ink);
            t->setFixedWidth(200);
            flow->addWidget(t);
            ++n;
        }
        return std::make_pair(box, n);
    };
    auto [top, topCount] = tiles(*reply);
    if (topCount > 0) {
        col->addWidget(top);
        any = true;
    } else {
        delete top;
    }
    // The second pass covers the nested members, one level deep: an object becomes a titled group
    // of tiles, a list of objects a titled table. Empty lists and lists of plain values are left
    // out.
    for (auto it = reply->begin(); it != reply->end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        if (it->is_object()) {
            auto [box, n] = tiles(*it);
            if (n == 0) {
                delete box;
                continue;
            }
            col->addSpacing(14);
            col->addWidget(heading(platform::_label(key)));
            col->addWidget(box);
            any = true;
        } else if (it->is_array() && !it->empty() && it->front().is_object()) {
            const JsonList list = jl(*it);
            QStringList keys;
            // As in the main table, the first record sets at most six columns and keys ending in
            // "id" are dropped, but every record of the list becomes a row.
            for (auto f = list.first().begin(); f != list.first().end() && keys.size() < 6; ++f)
                if (platform::isPlain(*f) &&
                    !QString::fromStdString(f.key()).toLower().endsWith(QLatin1String("id")))
                    keys << QString::fromStdString(f.key());
            QStringList headers;
            QList<int> flex;
            for (const QString& k : keys) {
                headers << platform::_label(k);
                flex << 1;
            }
            QList<CellRow> rowsOut;
            for (const Json& r : list) {
                CellRow cells;
                for (const QString& k : keys)
                    cells << cell(platform::_show(jv(r, k.toStdString())));
                rowsOut << cells;
            }
            col->addSpacing(14);
            col->addWidget(heading(platform::_label(key)));
            col->addWidget(table(headers, rowsOut, flex));
            any = true;
        }
    }
    // Returning nullptr lets _body show its "Nothing here yet." message instead of a blank page.
    if (!any) {
        delete w;
        return nullptr;
    }
    col->addStretch();
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area takes ownership of the content, so only the area is returned.
    scroll->setWidget(w);
    return scroll;
}
