// The visit queue of the site, its quick message and the new-visit dialog.
#include "screens/visits/visits_screen.h"

#include "api/desktop_api.h"
#include "kit/await.h"
#include "kit/icons.h"
#include "kit/layouts.h"
#include "kit/list_view.h"
#include "kit/web_ui.h"
#include "kit/words.h"
#include "platform/message_box.h"
#include "screens/visits/visit_status.h"
#include "screens/visits/visit_ui.h"
#include "screens/visits/visit_workspace.h"

#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace {

using visit_ui::grey;
using visit_ui::line;
using visit_ui::named;
using visit_ui::plain;
using visit_ui::present;

// Text and border colour of the Triage Skipped chip while it is not selected; `_chip` draws a
// selected chip dark and ignores the outline it was given.
const QString kAmber = QStringLiteral("#B45309");

// One ready-made text of the quick message. `key` is what the dropdown hands back and `_sms` looks
// up, `label` is what the user reads, and `text` replaces the message. The pointers refer to
// string literals, so they stay valid for the whole run.
struct Template {
    const char* key;
    const char* label;
    const char* text;
};
// The "custom" entry is also the initial choice in `_sms`, so the two spellings must agree. Its
// empty text means that going back to it from another template clears the message field.
const Template kTemplates[] = {
    {"custom", "Custom message", ""},
    {"turn", "Your turn is coming up",
     "Your turn is coming up. Please proceed to the reception desk."},
    {"lab-ready", "Lab results ready",
     "Your lab results are ready. Please visit the reception to collect them."},
    {"reminder", "Appointment reminder",
     "Reminder: You have an appointment today. Please arrive 15 minutes early."},
    {"payment", "Payment pending",
     "You have a pending payment. Please visit the billing desk at your earliest convenience."},
};

// While it lives, drops every mouse press: the second press of the double-click that opened
// a page would land on whatever the new page shows there.
class DoubleClickGuard : public QObject {
public:
    // The filter sits on the application object, so it sees events before their receivers do. Qt
    // removes it when this object is destroyed, so deleting the guard is all it takes to let
    // presses through again. The owner is the parent, so the guard cannot outlive the screen.
    explicit DoubleClickGuard(QObject* owner) : QObject(owner) { qApp->installEventFilter(this); }

protected:
    // Returning true ends the event's delivery. The double-click type is included because Qt
    // reports the second press of a pair under that type rather than as a plain press. Receivers
    // that are not widgets, such as the native window object that passes the mouse on to its
    // widgets, are let through, as are releases, moves and keys.
    bool eventFilter(QObject* watched, QEvent* event) override {
        return (event->type() == QEvent::MouseButtonPress ||
                event->type() == QEvent::MouseButtonDblClick) &&
               watched->isWidgetType();
    }
};

} // namespace

// `_root` has to exist before `rebuild`, which clears it first. The page is drawn once from the
// initial fields so that something shows at once; `_boot` is then started without being awaited,
// and its replies redraw the page as they come in.
VisitsScreen::VisitsScreen(DesktopApi& api, std::optional<QString> role, QWidget* parent)
    : QWidget(parent), api(api), role(std::move(role)) {
    setObjectName(QStringLiteral("visitsScreen"));
    _root = new QVBoxLayout(this);
    _root->setContentsMargins(0, 0, 0, 0);
    rebuild();
    _boot();
}

// The date of this machine's local calendar, in the form the query sends as `date`. `_newVisit`
// also puts it into the visit date field as the default.
QString VisitsScreen::_today() {
    return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
}

// Picks the site first, because `_query` puts `siteId` into each visit request. If the sites
// cannot be fetched, or the list is empty, `siteId` keeps its former value; when that is unset,
// the queue is asked for without a site. The departments and the visits are then requested side by
// side.
QCoro::Task<> VisitsScreen::_boot() {
    // The screen can be destroyed while a coroutine waits for a reply. A QPointer turns null when
    // that happens, so it is tested after a wait and before any member is touched; `this` itself
    // would give no sign.
    QPointer<VisitsScreen> self(this);
    try {
        const Json sites = co_await api.listSites();
        const JsonList list = rows(sites);
        if (self && !list.isEmpty())
            siteId = jsonText(jv(list.first(), "id"));
    } catch (...) {
    }
    if (!self)
        co_return;
    // This request is not awaited, so a slow department list does not hold up the queue. The
    // callback may run before or after the visits arrive, and each redraws from the fields.
    replyThen(this, call(QStringLiteral("GET"), QStringLiteral("/api/departments")),
              [self](Json reply) {
                  if (!isMounted(self))
                      return;
                  // The departments are stored even while a visit is open, but the redraw is held
                  // back then: `rebuild` would put a fresh workspace in place of the one being
                  // used. The next `rebuild` after closing the visit shows them in the filter.
                  self->departments = rows(reply);
                  if (!self->openVisitId)
                      self->rebuild();
              });
    co_await _load();
}

// Builds the query from the filter fields and leaves out each one that does not restrict. With
// site 7, all statuses, all departments and the range "48" it returns "site_id=7&hours=48". The
// search text is not part of it, since `_match` applies that to the loaded visits.
QString VisitsScreen::_query() const {
    QStringList pairs;
    if (siteId)
        pairs << QStringLiteral("site_id=") + queryValue(*siteId);
    // This chip's key is not a visit status, so it travels as a flag of its own in place of
    // `status`. `_load` then checks the returned visits against the same idea once more.
    if (statusFilter == QLatin1String("TRIAGE_SKIPPED"))
        pairs << QStringLiteral("triage_skipped=true");
    else if (statusFilter != QLatin1String("ALL"))
        pairs << QStringLiteral("status=") + queryValue(statusFilter);
    if (departmentFilter != QLatin1String("ALL"))
        pairs << QStringLiteral("department_id=") + queryValue(departmentFilter);
    // The range is either one of three words or a number of hours. "all" adds nothing, "today"
    // adds one date, and anything else, such as "72", goes out unchanged as `hours`. A new period
    // chip with a plain number for its key therefore needs no change here.
    if (range == QLatin1String("today")) {
        pairs << QStringLiteral("date=") + _today();
    } else if (range == QLatin1String("custom")) {
        // Either end of a custom period may be left open. With just a From date the query carries
        // `dateFrom` alone, and with neither it has no time limit, the same as "all".
        if (!fromDate.isEmpty())
            pairs << QStringLiteral("dateFrom=") + queryValue(fromDate);
        if (!toDate.isEmpty())
            pairs << QStringLiteral("dateTo=") + queryValue(toDate);
    } else if (range != QLatin1String("all")) {
        pairs << QStringLiteral("hours=") + queryValue(range);
    }
    return pairs.join(QLatin1Char('&'));
}

// Fetches the queue for the current filters and redraws twice: once to show the progress bar above
// the visits already there, and once with the result. While a visit is open both redraws are
// skipped, yet the fields are still updated for the return to the queue.
QCoro::Task<> VisitsScreen::_load() {
    QPointer<VisitsScreen> self(this);
    // Each load takes the next number. If two chips are clicked quickly, the loads hold 5 and 6;
    // whichever reply comes first, load 5 finds `_ticket` at 6 and stops, so the list always
    // belongs to the last filter chosen.
    const quint64 mine = ++_ticket;
    loading = true;
    if (!openVisitId)
        rebuild();
    lastRequest = QStringLiteral("/api/visits?") + _query();
    const bool skipped = statusFilter == QLatin1String("TRIAGE_SKIPPED");
    // The exception is kept and handled after the `try`, so that a failure passes through the same
    // test for a newer request as a reply does. Otherwise the late failure of an abandoned request
    // could put its message over a good list.
    std::exception_ptr failure;
    Json reply;
    try {
        reply = co_await call(QStringLiteral("GET"), lastRequest);
    } catch (...) {
        failure = std::current_exception();
    }
    // Only the reply to the latest request is shown.
    if (!self || !isMounted(this) || mine != _ticket)
        co_return;
    // On failure the earlier `visits` stay in place, and the message appears above them. A later
    // success clears the message.
    if (failure) {
        error = failureMessage(failure);
    } else {
        // For the Triage Skipped filter the reply is narrowed again here: a visit stays when
        // `hasTriage` is exactly false and its status counts as late. One that is still early in
        // its flow is dropped, because its triage may yet be done. For other filters each row is
        // taken as it comes.
        JsonList list;
        for (const Json& v : rows(reply))
            if (!skipped ||
                (jv(v, "hasTriage") == Json(false) && visit_status::isLate(js(v, "status"))))
                list << v;
        visits = list;
        error.reset();
    }
    loading = false;
    if (!openVisitId)
        rebuild();
}

// Clock time in this machine's zone, so an instant of 06:05 UTC reads 09:05 at UTC+3. A null or
// unreadable value gives an empty string, which `_row` takes as the sign to leave the whole time
// part out.
QString VisitsScreen::_time(const Json& value) {
    const auto t = parseIsoDateTime(jsonText(value));
    if (value.is_null() || !t)
        return {};
    return t->toLocalTime().toString(QStringLiteral("HH:mm"));
}

// Age in the largest whole unit, rounded down by integer division: 59 seconds is "just now", 90
// minutes is "1 h ago", 1439 minutes is "23 h ago" and 2880 is "2 d ago". A time slightly ahead of
// `now`, as when two clocks differ, gives a negative count and also reads "just now".
QString VisitsScreen::_ago(const Json& value, const QDateTime& now) {
    const auto t = parseIsoDateTime(jsonText(value));
    if (value.is_null() || !t)
        return {};
    const qint64 m = t->secsTo(now) / 60;
    if (m < 1)
        return QStringLiteral("just now");
    if (m < 60)
        return QString::number(m) + QStringLiteral(" min ago");
    if (m < 1440)
        return QString::number(m / 60) + QStringLiteral(" h ago");
    return QString::number(m / 1440) + QStringLiteral(" d ago");
}

// Falls back to the visit's `patientId` when the visit came without a patient object, so that a
// row and the close question still name something.
QString VisitsScreen::_name(const Json& visit) {
    const Json& p = jv(visit, "patient");
    if (!p.is_object())
        return js(visit, "patientId");
    return js(p, "firstName") + QLatin1Char(' ') + js(p, "lastName");
}

// Two characters for the avatar. A missing part of the name becomes a space, which keeps the other
// letter in its place: "ann" without a last name gives "A ". Without a patient object the result
// is a single question mark.
QString VisitsScreen::_ini(const Json& visit) {
    const Json& p = jv(visit, "patient");
    if (!p.is_object())
        return QStringLiteral("?");
    const QString f = js(p, "firstName"), l = js(p, "lastName");
    return ((f.isEmpty() ? QStringLiteral(" ") : f.left(1)) +
            (l.isEmpty() ? QStringLiteral(" ") : l.left(1)))
        .toUpper();
}

// Plain substring search that ignores case and outer spaces; an empty search matches every visit.
// The names are joined with a space before comparing, so "ann le" finds Ann Lee although neither
// name holds it alone. A visit without a patient object can be found by its visit code only.
bool VisitsScreen::_match(const Json& visit) const {
    const QString q = searchInput.text().trimmed().toLower();
    if (q.isEmpty())
        return true;
    const Json& p = jv(visit, "patient");
    if (p.is_object()) {
        if ((js(p, "firstName") + QLatin1Char(' ') + js(p, "lastName")).toLower().contains(q))
            return true;
        if (js(p, "patientCode").toLower().contains(q))
            return true;
    }
    return js(visit, "visitCode").toLower().contains(q);
}

// Returns from an open visit to the queue. `openVisitId` has to be cleared first, since `rebuild`
// decides by it which of the two pages to draw. The redraw shows the visits loaded earlier
// straight away, and `_load` then fetches what changed meanwhile.
void VisitsScreen::_close() {
    openVisitId.reset();
    if (_workspace) {
        // The call comes from the workspace's own callback, so the workspace may still be running
        // code further up the stack. It is hidden now and deleted by the event loop later;
        // deleting it here would pull the object away from under its caller.
        _workspace->hide();
        _workspace->deleteLater();
    }
    rebuild();
    _load();
}

// Makes one pill button for both the status row and the period row. The key and the selected state
// are also set as properties, so they can be read back from the button without parsing its label
// or style.
QWidget* VisitsScreen::_chip(const QString& key, const QString& label, bool selected,
                             const QColor& outline, std::function<void()> onTap,
                             const QString& name) {
    // Qt reads a single ampersand in button text as the mark of a shortcut letter and hides it; a
    // doubled one is drawn as an ampersand.
    auto* b = new QPushButton(QString(label).replace(QLatin1Char('&'), QStringLiteral("&&")));
    b->setObjectName(name);
    b->setProperty("chipKey", key);
    b->setProperty("selected", selected);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(
        selected ? QStringLiteral("QPushButton{background:#0F172A;color:white;border-radius:12px;"
                                  "padding:4px 10px;border:1px solid #0F172A;}")
                 : QStringLiteral("QPushButton{background:white;color:%1;border-radius:12px;"
                                  "padding:4px 10px;border:1px solid %1;}")
                       .arg(outline.name()));
    connect(b, &QPushButton::clicked, this, [onTap] { onTap(); });
    return b;
}

// Draws the whole page anew from the fields. Nothing the user chose may therefore live in a widget
// alone: the filters, the dates, the search text and the open visit are all members, and handlers
// change these and then call this method or `_load`.
void VisitsScreen::rebuild() {
    clearLayout(_root);
    // The pointers are reset before anything is built because the old widgets go with the layout,
    // and two paths below return without making new ones: the open visit and the empty queue.
    // `_applySearch` tests each pointer, so null is a valid state and a stale address is not.
    _active.clear();
    _closed.clear();
    _activeList = nullptr;
    _closedList = nullptr;
    _closedLabel = nullptr;
    _noMatch = nullptr;
    QPointer<VisitsScreen> self(this);
    // An open visit takes the place of the entire queue page. The callback is how the workspace
    // asks to be closed; it leads to `_close`, which clears the id and draws the queue again. An
    // unset role is handed over as an empty string.
    if (openVisitId) {
        auto* ws = new VisitWorkspace(api, *openVisitId, role.value_or(QString()), [self] {
            if (self)
                self->_close();
        });
        _workspace = ws;
        _root->addWidget(ws);
        return;
    }
    // One scroll for the whole page: the lists are as tall as their rows, and the controls
    // above them keep their own heights whatever the count of visits.
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("queuePage"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget;
    scroll->setWidget(page);
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    v->setSpacing(10);

    auto* refresh = named(btn(QString(),
                              [self] {
                                  if (self)
                                      self->_load();
                              },
                              {.icon = QStringLiteral("view-refresh")}),
                          QStringLiteral("queueRefresh"));
    refresh->setToolTip(QStringLiteral("Refresh"));
    v->addWidget(
        pageHeader(QStringLiteral("Today's Visit Queue"), std::nullopt,
                   {refresh, named(btn(QStringLiteral("New Visit"),
                                       [self] {
                                           if (self)
                                               self->_newVisit();
                                       },
                                       {.primary = true, .icon = QStringLiteral("list-add")}),
                                   QStringLiteral("newVisit"))}));
    v->addWidget(named(messageBar(error), QStringLiteral("queueError")));

    // Departments are keyed by their id as text, the same form `departmentFilter` holds and
    // `_query` sends. Until the department list has arrived, "All Departments" is the single
    // entry.
    Options deps{{QStringLiteral("ALL"), QStringLiteral("All Departments")}};
    for (const Json& d : departments)
        deps << qMakePair(jsonText(jv(d, "id")), js(d, "name"));
    auto* depBox = dd(departmentFilter, deps, [self](QString value) {
        if (!self)
            return;
        self->departmentFilter = value;
        self->_load();
    });
    depBox->setObjectName(QStringLiteral("departmentFilter"));
    depBox->setMaximumWidth(260);
    // Typing filters the loaded visits through `_applySearch` and neither sends a request nor
    // calls `rebuild`. The latter matters: a redraw on each key would replace the very field being
    // typed in.
    auto* search =
        named(tf(searchInput, {.hint = QStringLiteral("Search patient name or number..."),
                               .onChanged =
                                   [self](QString) {
                                       if (self)
                                           self->_applySearch();
                                   }}),
              QStringLiteral("queueSearch"));
    v->addWidget(line({depBox, search}));

    QList<QWidget*> chips;
    // The chips follow the order of the status words, framed by two keys that are not statuses:
    // ALL in front and TRIAGE_SKIPPED at the end. `_query` handles both of these apart from the
    // rest.
    QStringList keys = visit_status::words();
    keys.prepend(QStringLiteral("ALL"));
    keys << QStringLiteral("TRIAGE_SKIPPED");
    for (const QString& key : keys) {
        const bool selected = statusFilter == key;
        QString label = visit_status::text(key);
        QColor outline = Theme::ink;
        if (key == QLatin1String("TRIAGE_SKIPPED")) {
            label = QStringLiteral("Triage Skipped");
            // The number is the size of the loaded list, so it is put on this chip just when its
            // own filter is the chosen one.
            if (selected && !visits.isEmpty())
                label += QStringLiteral(" (%1)").arg(visits.size());
            outline = QColor(kAmber);
        }
        chips << _chip(
            key, label, selected, outline,
            [self, key] {
                if (!self)
                    return;
                self->statusFilter = key;
                self->_load();
            },
            QStringLiteral("chip_") + key);
    }
    v->addWidget(visit_ui::flow(chips));

    QList<QWidget*> periods{plain(QStringLiteral("Show:"))};
    // The first of each pair is stored in `range` and interpreted by `_query`, so the words must
    // match the ones tested there, and the numbers are hours.
    const QList<QPair<QString, QString>> ranges{
        {QStringLiteral("today"), QStringLiteral("Today")},
        {QStringLiteral("48"), QStringLiteral("Last 48h")},
        {QStringLiteral("72"), QStringLiteral("Last 72h")},
        {QStringLiteral("all"), QStringLiteral("All Time")},
        {QStringLiteral("custom"), QStringLiteral("Custom Date")}};
    for (const auto& [key, label] : ranges)
        periods << _chip(
            key, label, range == key, Theme::ink,
            [self, key] {
                if (!self)
                    return;
                self->range = key;
                // Choosing the custom period just redraws, to bring up the two date buttons. The
                // list stays as it was until Apply calls `_load`, whereas the other periods are
                // complete in themselves and load at once.
                if (key == QLatin1String("custom"))
                    self->rebuild();
                else
                    self->_load();
            },
            QStringLiteral("period_") + key);
    periods << nullptr;
    v->addWidget(line(periods, 6));

    if (range == QLatin1String("custom")) {
        // Makes the click handler for either date button: `first` selects `fromDate`, otherwise
        // `toDate`. The picked day is stored and the page redrawn so that the button shows it. No
        // request goes out yet, which lets the user set both ends before pressing Apply.
        auto pick = [self](bool first) {
            return [self, first] {
                if (!self)
                    return;
                pickDateThen(*self, first ? self->fromDate : self->toDate,
                             [self, first](QString day) {
                                 (first ? self->fromDate : self->toDate) = std::move(day);
                                 self->rebuild();
                             });
            };
        };
        v->addWidget(
            line({plain(QStringLiteral("From: ")),
                  named(btn(fromDate.isEmpty() ? QStringLiteral("Pick") : fromDate, pick(true)),
                        QStringLiteral("pickFrom")),
                  plain(QStringLiteral("To: ")),
                  named(btn(toDate.isEmpty() ? QStringLiteral("Pick") : toDate, pick(false)),
                        QStringLiteral("pickTo")),
                  named(btn(QStringLiteral("Apply"),
                            [self] {
                                if (self)
                                    self->_load();
                            },
                            {.primary = true}),
                        QStringLiteral("applyPeriod")),
                  nullptr}));
    }
    if (loading) {
        auto* bar = new QProgressBar;
        bar->setObjectName(QStringLiteral("queueLoading"));
        // Equal minimum and maximum turn a Qt progress bar into a moving busy indicator, which
        // suits a request of unknown length.
        bar->setRange(0, 0);
        bar->setMaximumHeight(6);
        bar->setTextVisible(false);
        v->addWidget(bar);
    }

    // The text for an empty queue waits until loading is over, so it does not claim there are no
    // visits while the reply is still on its way. The list pointers stay null on this path.
    if (visits.isEmpty()) {
        if (!loading)
            v->addWidget(
                named(center(QStringLiteral("No visits found.")), QStringLiteral("queueEmpty")));
        v->addStretch(1);
        _root->addWidget(scroll);
        return;
    }
    // Added empty here; `_applySearch` sets its text and decides whether it is seen, both now and
    // on each later change of the search.
    auto* noMatch = named(center(QString()), QStringLiteral("queueNoMatch"));
    _noMatch = noMatch;
    v->addWidget(noMatch);
    // Closed visits get a section of their own under ALL alone. With the CLOSED chip chosen they
    // fill the main list, as there is nothing to separate them from.
    const bool all = statusFilter == QLatin1String("ALL");
    for (const Json& visit : visits) {
        // Admitted patients are on the ward's lists, also once discharged.
        if (jv(visit, "isIPD") == Json(true) || !js(visit, "admissionStatus").isEmpty())
            continue;
        (all && js(visit, "status") == QLatin1String("CLOSED") ? _closed : _active) << visit;
    }
    // The rows are painted by the kit's list view, so a busy day's hundreds show as fast as
    // ten. A row opens its visit; its status choice and quick message show by it on a
    // right-click or the menu key.
    auto makeList = [self](const QString& name) {
        auto* list = new ListView(&VisitsScreen::_row, QString());
        list->setObjectName(name);
        list->setToolTip(QStringLiteral("Click a visit to open it; right-click for its status "
                                        "and message"));
        list->onTap = [self](int, const Json& visit) {
            if (self)
                self->_open(jsonText(jv(visit, "id")));
        };
        list->setContextMenuPolicy(Qt::CustomContextMenu);
        QPointer<ListView> weak(list);
        connect(list, &QWidget::customContextMenuRequested, list, [self, weak](QPoint at) {
            if (!self || !weak)
                return;
            // With the mouse, the row under the pointer is meant. The menu key may report a
            // position that lies on no row, and then the current row is used. If there is none
            // either, no popup opens.
            QModelIndex i = weak->indexAt(at);
            if (!i.isValid())
                i = weak->currentIndex();
            if (!i.isValid())
                return;
            // Marks the row the popup belongs to, so the user sees which visit the choice will
            // affect.
            weak->setCurrentIndex(i);
            const QRect row = weak->visualRect(i);
            // The record is taken by row from the list itself, not from `visits`, because a search
            // leaves fewer rows and shifts their numbers. The point passed on is near the row's
            // lower right corner, in screen coordinates, and `_actions` uses it as the popup's top
            // right corner.
            self->_actions(weak->records().at(i.row()),
                           weak->viewport()->mapToGlobal(QPoint(row.right() - 8, row.bottom())));
        });
        return list;
    };
    _activeList = makeList(QStringLiteral("queueList"));
    _activeList->setGrowsWithRows(true);
    v->addWidget(_activeList);
    if (!_closed.isEmpty()) {
        auto* label = grey(QString(), QStringLiteral("closedLabel"));
        _closedLabel = label;
        v->addWidget(label);
        _closedList = makeList(QStringLiteral("queueClosed"));
        _closedList->setGrowsWithRows(true);
        v->addWidget(_closedList);
    }
    v->addStretch(1);
    _root->addWidget(scroll);
    // The lists were created without records, and this call fills them. It has to come after both
    // lists and the labels exist. It also keeps a search alive across a reload, since the text is
    // held in `searchInput`.
    _applySearch();
}

// Turns a visit into what the list view paints. It works from the record alone, with no state of
// the screen, which lets it be handed to `ListView` as a plain function.
CardRow VisitsScreen::_row(const Json& visit) {
    const QString status = js(visit, "status");
    // A status outside the known words borrows the colours of "OTHER", while the badge text is
    // still made from the status that was received.
    const QString look = visit_status::words().contains(status) ? status : QStringLiteral("OTHER");
    const Theme::BadgeColors c = visit_status::colors(look);
    CardRow row;
    row.avatar = _ini(visit);
    row.title = _name(visit);
    row.badge = CardRowBadge{visit_status::text(status), BadgeOptions{c.background, c.text, false}};
    // The subtitle starts with the code and the visit type and grows by the parts that have a
    // value, so a missing doctor, ward or bed leaves no empty gap between separators.
    QStringList parts{js(visit, "visitCode") + QStringLiteral(" · ") +
                      visitTypeWord(js(visit, "visitType"))};
    const QString hint = visit_status::hint(status);
    if (!hint.isEmpty())
        parts << hint;
    if (present(visit, "toSeeDoctorName"))
        parts << QStringLiteral("→ ") + js(visit, "toSeeDoctorName");
    if (present(visit, "ipdWard"))
        parts << js(visit, "ipdWard");
    if (present(visit, "ipdBed"))
        parts << QStringLiteral("Bed ") + js(visit, "ipdBed");
    // Gives, for example, "10:40 (15 min ago)". The age is worked out when the row is made and
    // describes that moment.
    const QString time = _time(jv(visit, "createdAt"));
    if (!time.isEmpty())
        parts << time + QStringLiteral(" (") + _ago(jv(visit, "createdAt")) + QLatin1Char(')');
    // Here anything other than true counts as no triage, so a visit that lacks the field is marked
    // too. The status must be late as well; otherwise every newly arrived patient would carry the
    // remark.
    if (jv(visit, "hasTriage") != Json(true) && visit_status::isLate(status))
        parts << QStringLiteral("Triage skipped");
    row.subtitle = parts.join(QStringLiteral("  ·  "));
    return row;
}

// Applies the search to the two groups that `rebuild` sorted out and shows or hides the widgets to
// suit. It starts from `_active` and `_closed` each time, not from what is on screen, so
// shortening the search brings rows back.
void VisitsScreen::_applySearch() {
    JsonList active, closed;
    for (const Json& visit : _active)
        if (_match(visit))
            active << visit;
    for (const Json& visit : _closed)
        if (_match(visit))
            closed << visit;
    // Both groups count together. If a search hits 2 active visits and no closed one, the closed
    // label and list are hidden, and the no-match text stays hidden as well because 2 rows remain.
    const int shown = int(active.size() + closed.size());
    if (_activeList) {
        _activeList->setRecords(active);
        _activeList->setVisible(!active.isEmpty());
    }
    if (_closedList) {
        _closedList->setRecords(closed);
        _closedList->setVisible(!closed.isEmpty());
    }
    if (_closedLabel) {
        // The number is that of the closed visits matching the search, in step with the rows below
        // it.
        _closedLabel->setText(QStringLiteral("Closed (%1)").arg(closed.size()));
        _closedLabel->setVisible(!closed.isEmpty());
    }
    if (_noMatch) {
        _noMatch->setText(QStringLiteral("No visits match \"") + searchInput.text() +
                          QStringLiteral("\""));
        _noMatch->setVisible(shown == 0);
    }
}

// Opens a visit in place of the queue. Since a single click is enough, a user who double-clicks
// sends a second press when the workspace is already under the pointer, and the guard swallows it.
void VisitsScreen::_open(const QString& id) {
    openVisitId = id;
    rebuild();
    auto* guard = new DoubleClickGuard(this);
    // The guard lives for the system's double-click time, the span in which a second press could
    // still belong to the pair. As it is also the timer's context object, the timer does nothing
    // if the screen has already deleted it.
    QTimer::singleShot(QApplication::doubleClickInterval(), guard, &QObject::deleteLater);
}

// Shows the small popup of one visit, with its status choice and its buttons. `at` is a screen
// position and becomes the popup's top right corner. The handlers keep copies of the visit's data,
// so a reload of the queue behind the popup cannot change what they act on.
QWidget* VisitsScreen::_actions(const Json& visit, const QPoint& at) {
    QPointer<VisitsScreen> self(this);
    // Closes a popup left from another row, so that two visits are never offered side by side.
    // With the delete-on-close attribute, closing also disposes of it.
    for (QWidget* shown : findChildren<QWidget*>(QStringLiteral("queueRowActions")))
        shown->close();
    auto* pop = new QFrame(this, Qt::Popup);
    pop->setObjectName(QStringLiteral("queueRowActions"));
    pop->setAttribute(Qt::WA_DeleteOnClose);
    pop->setMinimumWidth(320);
    pop->setFrameShape(QFrame::StyledPanel);
    pop->setAutoFillBackground(true);
    pop->setProperty("visitId", jsonText(jv(visit, "id")));
    auto* v = new QVBoxLayout(pop);
    v->setContentsMargins(12, 10, 12, 10);
    v->addWidget(plain(_name(visit) + QStringLiteral(" · ") + js(visit, "visitCode"),
                       QStringLiteral("font-weight:600;")));
    auto* h = new QHBoxLayout;
    h->addWidget(lbl(QStringLiteral("Status")));
    // The visit's status and the next steps of its flow; a closed visit has none.
    auto* box = new QComboBox;
    box->setObjectName(QStringLiteral("cardStatusChoice"));
    const QString status = js(visit, "status");
    const QStringList choices = visit_status::choicesFrom(status);
    // The readable text is shown, and the raw status word is stored as item data, from which the
    // handler reads the target.
    for (const QString& w : choices)
        box->addItem(visit_status::text(w), w);
    // Set before the signal is connected. The selected entry is the present status, so opening the
    // popup shows where the visit stands; a status missing from the choices gives index -1, which
    // leaves the box without a selection.
    box->setCurrentIndex(choices.indexOf(status));
    box->setEnabled(!visit_status::movesFrom(status).isEmpty());
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // `activated` reports choices made by the user, not changes made by code. It also fires when
    // the current entry is picked again, which is why the target is compared with the status
    // below.
    connect(box, &QComboBox::activated, pop, [self, visit, box, pop](int i) {
        if (!self || i < 0)
            return;
        // The target is read from the box before the popup closes, since closing starts the
        // popup's disposal. The popup has to be out of the way before the close question appears,
        // as an open popup holds on to the mouse.
        const QString target = box->itemData(i).toString();
        pop->close();
        if (target == js(visit, "status"))
            return;
        // Closing is the one move that asks first. On refusal nothing is sent, and the visit stays
        // as it was.
        if (target == QLatin1String("CLOSED") && !self->_confirmClose(visit))
            return;
        self->_changeStatus(visit, target);
    });
    h->addWidget(box, 1);
    v->addLayout(h);
    auto* buttons = new QHBoxLayout;
    const Json patient = jv(visit, "patient");
    // The message button appears just for patients with a phone number, so `_sms` can rely on
    // having one.
    if (patient.is_object() && present(patient, "phone")) {
        buttons->addWidget(named(btn(QStringLiteral("Send SMS"),
                                     [self, patient, pop] {
                                         pop->close();
                                         if (self)
                                             self->_sms(patient);
                                     },
                                     {.icon = QStringLiteral("mail-send")}),
                                 QStringLiteral("cardSms")));
    }
    buttons->addStretch();
    const QString id = jsonText(jv(visit, "id"));
    buttons->addWidget(named(btn(QStringLiteral("Open Visit"),
                                 [self, id, pop] {
                                     pop->close();
                                     if (self)
                                         self->_open(id);
                                 },
                                 {.primary = true}),
                             QStringLiteral("cardOpen")));
    v->addLayout(buttons);
    // The size must be settled before the move, because the width is subtracted to line up the
    // right edges. With `at` at x 900 and a width of 320, the popup starts at x 580.
    pop->adjustSize();
    pop->move(at - QPoint(pop->width(), 0));
    pop->show();
    return pop;
}

bool VisitsScreen::_confirmClose(const Json& visit) {
    return MessageBox::confirmDestructive(
        this, QStringLiteral("Close visit"),
        QStringLiteral("Close visit ") + js(visit, "visitCode") + QStringLiteral(" for ") +
            _name(visit) + QStringLiteral("? A closed visit has no further steps."),
        QStringLiteral("Close Visit"), QStringLiteral("Keep Open"));
}

// Both arguments are taken by value: the coroutine goes on after its caller has returned, and
// references into the popup's data would be dangling by then. An unchanged status ends it without
// a request.
QCoro::Task<> VisitsScreen::_changeStatus(Json visit, QString status) {
    QPointer<VisitsScreen> self(this);
    if (status == js(visit, "status"))
        co_return;
    const QString id = jsonText(jv(visit, "id"));
    // The request is wrapped in an action for `run`, which also gets the text for a successful
    // change. The action carries its own copies of the id and the status.
    Action move = [this, id, status]() -> QCoro::Task<> {
        co_await api.updateVisitStatus(id, status);
    };
    co_await run(std::move(move),
                 QStringLiteral("Status updated to ") + visit_status::text(status));
    // The list follows the service whether the move was taken or refused.
    if (self)
        co_await self->_load();
}

// Lets the user write one message to a patient, starting from a template if wanted. The dialog
// gets two functions: `build` draws its contents, again after each change of template, and `send`
// does the work behind the button.
QCoro::Task<> VisitsScreen::_sms(Json patient) {
    QPointer<VisitsScreen> self(this);
    // What must survive a redraw is kept here, outside the widgets. `build` makes new widgets each
    // time and fills them from this object, so the typed text and the chosen template are not
    // lost.
    struct Sms {
        QString chosen = QStringLiteral("custom");
        TextController message;
    };
    auto sms = std::make_shared<Sms>();
    const QString phone = js(patient, "phone");
    DialogBuilder build = [patient, phone, sms](std::function<void()> redraw) -> QWidget* {
        auto* box = new QWidget;
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(grey(QStringLiteral("Send a message to ") + js(patient, "firstName") +
                              QLatin1Char(' ') + js(patient, "lastName") + QStringLiteral(" (") +
                              phone + QStringLiteral(")"),
                          QStringLiteral("smsTo")));
        v->addWidget(lbl(QStringLiteral("Message Template")));
        Options options;
        for (const Template& t : kTemplates)
            options << qMakePair(QString::fromUtf8(t.key), QString::fromUtf8(t.label));
        // The dropdown's handler holds a weak reference, so the widgets do not keep the dialog's
        // state alive. A call that comes after the state is gone just returns.
        std::weak_ptr<Sms> weak = sms;
        auto* choice = dd(sms->chosen, options, [weak, redraw](QString key) {
            auto s = weak.lock();
            if (!s)
                return;
            s->chosen = key;
            // The template's text replaces whatever was typed. The redraw that follows brings the
            // new text into the field and recomputes the counter.
            for (const Template& t : kTemplates)
                if (key == QLatin1String(t.key))
                    s->message.setText(QString::fromUtf8(t.text));
            redraw();
        });
        choice->setObjectName(QStringLiteral("smsTemplate"));
        v->addWidget(choice);
        v->addWidget(lbl(QStringLiteral("Message")));
        // Created before the message field, whose handler needs the pointer, though it is placed
        // below it. Both belong to the same box and go together. The size counts UTF-16 units, so
        // a typical emoji adds 2. The 160 is display text; `send` passes on the message at its
        // full length.
        auto* counter =
            grey(QString::number(sms->message.text().size()) + QStringLiteral("/160 characters"),
                 QStringLiteral("smsCounter"));
        v->addWidget(named(tf(sms->message, {.hint = QStringLiteral("Type your message..."),
                                             .lines = 4,
                                             .onChanged =
                                                 [counter](QString t) {
                                                     counter->setText(
                                                         QString::number(t.size()) +
                                                         QStringLiteral("/160 characters"));
                                                 }}),
                           QStringLiteral("smsMessage")));
        v->addWidget(counter);
        return box;
    };
    // `send` also ends normally when the message is blank, without any request. This flag records
    // that the request really went through, and the confirmation at the end depends on it as well
    // as on the dialog's result.
    auto sent = std::make_shared<bool>(false);
    Action send = [this, sms, phone, patient, sent]() -> QCoro::Task<> {
        if (sms->message.text().trimmed().isEmpty())
            co_return;
        // The patient's id is passed on as the JSON value it came as, number or text, with no
        // detour through a string.
        const Json body = {{"phone", phone.toStdString()},
                           {"message", sms->message.text().toStdString()},
                           {"patientId", jv(patient, "id")}};
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/sms/quick-send"), body);
        *sent = true;
    };
    const bool ok = co_await dialog(QStringLiteral("Send SMS"), std::move(build),
                                    QStringLiteral("Send"), std::move(send));
    if (ok && *sent && self)
        self->toast(QStringLiteral("SMS sent to ") + phone);
}

// ---- New visit ----

namespace {
// Everything the new-visit dialog knows: the lists to choose from, the picked patient and the
// form's values. `build` reads it, the handlers write to it, and `create` makes the request from
// it. `billNo` and `billCustomerName` serve both payment by account and by insurance, with a
// different label in each case.
struct NewVisit {
    JsonList providers, specialties, accounts, insurers, found;
    std::optional<Json> patient;
    QString visitType = QStringLiteral("OPD"), category = QStringLiteral("Consultation"),
            priority = QStringLiteral("NORMAL"), departmentId, specialty, doctorId,
            billMode = QStringLiteral("CASH");
    TextController search, visitDate, referredBy, billNo, billCustomerName, memberCardNo,
        mainMemberName, notes;
    // Numbers the patient searches in the way `_ticket` numbers the loads; it also goes up without
    // a request whenever waiting replies should no longer count.
    quint64 ticket = 0;
};
} // namespace

// Gathers the lists for the form, shows the dialog and reloads the queue after a visit was
// created. The dialog opens after all four lists have been asked for, one after the other.
QCoro::Task<> VisitsScreen::_newVisit() {
    QPointer<VisitsScreen> self(this);
    auto nv = std::make_shared<NewVisit>();
    // A failed request gives an empty list instead of stopping the dialog. The form copes with
    // that: without accounts or insurers it offers text fields in place of the dropdowns.
    auto list = [this](QString path) -> QCoro::Task<JsonList> {
        try {
            const Json reply = co_await call(QStringLiteral("GET"), path);
            co_return rows(reply);
        } catch (...) {
            co_return JsonList{};
        }
    };
    nv->providers = co_await list(QStringLiteral("/api/providers"));
    nv->specialties = co_await list(QStringLiteral("/api/specialties"));
    const JsonList accounts = co_await list(QStringLiteral("/api/custom-fees/accounts"));
    // The reply can hold entries of other source types; the two kept here are the ones offered
    // under the Account payment method.
    for (const Json& a : accounts)
        if (js(a, "source_type") == QLatin1String("ACCOUNT") ||
            js(a, "source_type") == QLatin1String("GROUP_ACCOUNT"))
            nv->accounts << a;
    nv->insurers = co_await list(QStringLiteral("/api/insurers"));
    if (!self)
        co_return;
    nv->visitDate.setText(_today());
    // A copy, so a department reply that arrives while the dialog is open does not alter its
    // choices between two redraws.
    const JsonList deps = departments;

    // Runs for the first display and again on each `redraw`. All that is shown comes from `nv`, so
    // a handler changes `nv` first and redraws afterwards; which doctors and payment fields appear
    // follows from the values at that moment.
    DialogBuilder build = [self, nv, deps](std::function<void()> redraw) -> QWidget* {
        std::weak_ptr<NewVisit> weak = nv;
        auto* box = new QWidget;
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        auto heading = [](const QString& t) {
            return plain(t, QStringLiteral("font-size:15px;font-weight:700;"));
        };
        auto divider = [] {
            auto* f = new QFrame;
            f->setFrameShape(QFrame::HLine);
            f->setStyleSheet(QStringLiteral("color:#E2E8F0;"));
            return f;
        };
        v->addWidget(heading(QStringLiteral("Patient")));
        v->addWidget(lbl(QStringLiteral("Search Patient")));
        v->addWidget(named(
            tf(nv->search, {.hint = QStringLiteral("Search by name, code, phone or card no…"),
                            .onChanged =
                                [self, weak, redraw](QString text) {
                                    auto n = weak.lock();
                                    if (!n || !self)
                                        return;
                                    const QString t = text.trimmed();
                                    // The number goes up before the length test on purpose. If
                                    // "ann" was sent as search 3 and the user deletes down to "a",
                                    // that key takes number 4 and clears the hits; the reply to
                                    // search 3 then no longer fits and cannot fill the list again.
                                    const quint64 mine = ++n->ticket;
                                    if (t.size() < 2) {
                                        n->found.clear();
                                        redraw();
                                        return;
                                    }
                                    replyThen(
                                        self,
                                        self->call(QStringLiteral("GET"),
                                                   QStringLiteral("/api/patients?q=") +
                                                       queryValue(t) + QStringLiteral("&limit=8")),
                                        [weak, mine, redraw](Json reply) {
                                            auto n2 = weak.lock();
                                            // Only the reply to the latest keystroke is shown.
                                            if (!n2 || mine != n2->ticket)
                                                return;
                                            n2->found = rows(reply, {QStringLiteral("patients")});
                                            redraw();
                                        });
                                }}),
            QStringLiteral("nvSearch")));
        for (int i = 0; i < nv->found.size(); ++i) {
            // The row's click handler keeps this copy. It has to, because the handler empties
            // `found`, where the original lives.
            const Json p = nv->found[i];
            const bool selected = nv->patient && jv(*nv->patient, "id") == jv(p, "id");
            auto* row = new QFrame;
            row->setObjectName(QStringLiteral("nvPatient%1").arg(i));
            row->setProperty("selected", selected);
            // The rule names this one frame by its object name. A rule for QFrame in general would
            // also reach the labels inside, since QLabel is derived from QFrame.
            row->setStyleSheet(
                QStringLiteral("QFrame#nvPatient%1{background:%2;border-radius:6px;}")
                    .arg(i)
                    .arg(selected ? QStringLiteral("#DBEAFE") : QStringLiteral("white")));
            auto* rv = new QVBoxLayout(row);
            rv->setContentsMargins(6, 4, 6, 4);
            rv->addWidget(plain(js(p, "firstName") + QLatin1Char(' ') + js(p, "lastName"),
                                QStringLiteral("font-weight:500;")));
            rv->addWidget(grey(js(p, "patientCode") + QStringLiteral(" · ") + js(p, "sex") +
                               QLatin1Char(' ') + js(p, "phone")));
            row->setCursor(Qt::PointingHandCursor);
            // Picking a patient closes the hit list and fills the billing fields from the
            // patient's defaults. The number is raised so that a search reply still under way does
            // not open the list again.
            onClick(row, [weak, p, redraw] {
                auto n = weak.lock();
                if (!n)
                    return;
                n->patient = p;
                n->found.clear();
                ++n->ticket;
                n->search.setText(js(p, "firstName") + QLatin1Char(' ') + js(p, "lastName"));
                // The payment choices use upper-case keys, so the stored default is brought to
                // that form. A patient without a default leaves the method as it stands in the
                // form.
                if (!js(p, "defaultBillMode").isEmpty())
                    n->billMode = js(p, "defaultBillMode").toUpper();
                // These fields are overwritten even if the new patient has no value for them;
                // otherwise the details of a patient picked earlier would stay in the form. For
                // the paying party, `toBillCustomer` comes first, and the insurance name is used
                // when that is null.
                n->billNo.setText(js(p, "defaultBillNo"));
                n->billCustomerName.setText(jv(p, "toBillCustomer").is_null()
                                                ? js(p, "insuranceName")
                                                : js(p, "toBillCustomer"));
                n->memberCardNo.setText(js(p, "insuranceCardNo"));
                n->mainMemberName.setText(js(p, "insuranceMainMember"));
                redraw();
            });
            v->addWidget(row);
        }
        if (!nv->patient) {
            v->addWidget(grey(QStringLiteral("Search and select a patient to see their details and "
                                             "billing information here."),
                              QStringLiteral("nvNoPatient")));
        } else {
            const Json& p = *nv->patient;
            auto* info = new QFrame;
            info->setObjectName(QStringLiteral("nvPatientInfo"));
            info->setStyleSheet(QStringLiteral("QFrame#nvPatientInfo{background:#F8FAFC;border:1px "
                                               "solid #E2E8F0;border-radius:8px;}"));
            auto* iv = new QVBoxLayout(info);
            iv->addWidget(
                plain(QStringLiteral("Patient Info"), QStringLiteral("font-weight:700;")));
            iv->addWidget(plain(js(p, "firstName") + QLatin1Char(' ') + js(p, "lastName") +
                                QStringLiteral(" · ") + js(p, "patientCode")));
            const QList<QPair<const char*, QString>> extra{
                {"sex", QStringLiteral("Gender: ")},
                {"phone", QStringLiteral("Phone: ")},
                {"defaultBillMode", QStringLiteral("Bill Mode: ")},
                {"insuranceName", QStringLiteral("Insurance: ")}};
            // A line appears if the record has the key at all, so the panel's length depends on
            // what the patient record contains.
            for (const auto& [key, label] : extra)
                if (p.contains(key))
                    iv->addWidget(grey(label + js(p, key)));
            v->addWidget(info);
        }
        v->addWidget(divider());
        v->addWidget(heading(QStringLiteral("Visit Details")));
        v->addWidget(lbl(QStringLiteral("Visit Date (YYYY-MM-DD)")));
        v->addWidget(named(tf(nv->visitDate), QStringLiteral("nvDate")));
        // Adds a label with its dropdown. This helper captures by reference, which is fine as it
        // is called during `build` alone. The inner handler outlives `build` and so captures its
        // own copies of `weak`, `set` and `redraw`. Redrawing after every choice is what lets one
        // choice change the fields below it.
        auto choice = [&](const QString& label, const QString& value, const Options& options,
                          std::function<void(NewVisit&, QString)> set, const QString& name) {
            v->addWidget(lbl(label));
            auto* d = dd(value, options, [weak, set, redraw](QString chosen) {
                if (auto n = weak.lock()) {
                    set(*n, chosen);
                    redraw();
                }
            });
            d->setObjectName(name);
            v->addWidget(d);
        };
        choice(
            QStringLiteral("Visit Type"), nv->visitType,
            {{"OPD", "OPD (Outpatient)"},
             {"EMERGENCY", "Emergency"},
             {"REFERRAL_BOOKING", "Referral Booking"},
             {"PHARMACY_ONLY", "Pharmacy Only"},
             {"LAB_ONLY", "Lab Only"}},
            [](NewVisit& n, QString c) { n.visitType = c; }, QStringLiteral("nvType"));
        Options categories;
        for (const char* c : {"Consultation", "Procedure", "Follow-Up", "Emergency", "Dental",
                              "Laboratory", "Radiology", "Physiotherapy", "Antenatal", "Other"})
            categories << qMakePair(QString::fromLatin1(c), QString::fromLatin1(c));
        choice(
            QStringLiteral("Category"), nv->category, categories,
            [](NewVisit& n, QString c) { n.category = c; }, QStringLiteral("nvCategory"));
        choice(
            QStringLiteral("Visit Priority"), nv->priority,
            {{"NORMAL", "Normal"}, {"URGENT", "Urgent"}, {"EMERGENCY", "Emergency"}},
            [](NewVisit& n, QString c) { n.priority = c; }, QStringLiteral("nvPriority"));
        // The empty key stands for no choice. `create` leaves out empty values, so an untouched
        // department is not sent; the specialty and doctor lists work the same way.
        Options depOptions{{QString(), QStringLiteral("Select department")}};
        for (const Json& d : deps)
            depOptions << qMakePair(jsonText(jv(d, "id")), js(d, "name"));
        choice(
            QStringLiteral("Department"), nv->departmentId, depOptions,
            [](NewVisit& n, QString c) { n.departmentId = c; }, QStringLiteral("nvDepartment"));
        v->addWidget(lbl(QStringLiteral("Referred By")));
        v->addWidget(
            named(tf(nv->referredBy, {.hint = QStringLiteral("Referring doctor/facility")}),
                  QStringLiteral("nvReferredBy")));
        v->addWidget(divider());
        v->addWidget(heading(QStringLiteral("Who should the patient see?")));
        Options specs{{QString(), QStringLiteral("— All Specialties —")}};
        // Specialties are keyed by name, not by id, because the providers are matched by their
        // `specialtyName` just below.
        for (const Json& s : nv->specialties)
            specs << qMakePair(js(s, "name"), js(s, "name"));
        choice(
            QStringLiteral("Filter by Specialty"), nv->specialty, specs,
            [](NewVisit& n, QString c) {
                // A new specialty changes the list of doctors, and the doctor chosen before may
                // not be in it. Clearing the choice keeps the form from sending a doctor the user
                // no longer sees.
                n.specialty = c;
                n.doctorId.clear();
            },
            QStringLiteral("nvSpecialty"));
        Options doctors{{QString(), QStringLiteral("Select doctor/provider")}};
        for (const Json& p : nv->providers)
            if (nv->specialty.isEmpty() || js(p, "specialtyName") == nv->specialty)
                doctors << qMakePair(jsonText(jv(p, "id")), js(p, "displayName"));
        choice(
            QStringLiteral("Select Doctor / Provider"), nv->doctorId, doctors,
            [](NewVisit& n, QString c) { n.doctorId = c; }, QStringLiteral("nvDoctor"));
        v->addWidget(divider());
        choice(
            QStringLiteral("Payment Method"), nv->billMode,
            {{"CASH", "Cash"},
             {"MPESA", "Mobile Money"},
             {"CARD", "Card"},
             {"INSURANCE", "Insurance"},
             {"ACCOUNT", "Account (contract / scheme)"}},
            [](NewVisit& n, QString c) { n.billMode = c; }, QStringLiteral("nvBillMode"));
        if (nv->billMode == QLatin1String("ACCOUNT")) {
            v->addWidget(lbl(QStringLiteral("Select Account")));
            // With a list of accounts the user picks one, and the number is filled in for him;
            // with an empty list, number and name are typed into two fields. Both ways end in
            // `billNo` and `billCustomerName`, so `create` need not know which was used.
            if (!nv->accounts.isEmpty()) {
                Options accs{{QString(), QStringLiteral("Choose an account...")}};
                for (const Json& a : nv->accounts)
                    accs << qMakePair(js(a, "name"), js(a, "name"));
                const JsonList all = nv->accounts;
                auto* d = dd(nv->billCustomerName.text(), accs, [weak, all, redraw](QString name) {
                    auto n = weak.lock();
                    if (!n)
                        return;
                    n->billCustomerName.setText(name);
                    // Looks up the first account with the chosen name. Its `account_no` becomes
                    // the bill number, or its name if it has none. When no account matches,
                    // `number` stays empty and `billNo` is cleared, so no number of an earlier
                    // choice remains.
                    QString number;
                    for (const Json& a : all)
                        if (js(a, "name") == name) {
                            number = present(a, "account_no") ? js(a, "account_no") : js(a, "name");
                            break;
                        }
                    n->billNo.setText(number);
                    redraw();
                });
                d->setObjectName(QStringLiteral("nvAccount"));
                v->addWidget(d);
            } else {
                v->addWidget(named(tf(nv->billNo, {.hint = QStringLiteral("Account number")}),
                                   QStringLiteral("nvAccountNo")));
                v->addWidget(lbl(QStringLiteral("Account Name")));
                v->addWidget(named(
                    tf(nv->billCustomerName, {.hint = QStringLiteral("Account / company name")}),
                    QStringLiteral("nvAccountName")));
            }
        }
        if (nv->billMode == QLatin1String("INSURANCE")) {
            v->addWidget(lbl(QStringLiteral("Insurer / Insurance Company")));
            // Same pattern as for accounts, but picking an insurer sets the name alone. The policy
            // number is the user's to enter, or comes from the patient's defaults.
            if (!nv->insurers.isEmpty()) {
                Options ins{{QString(), QStringLiteral("Select insurer...")}};
                for (const Json& i : nv->insurers)
                    ins << qMakePair(js(i, "name"), js(i, "name"));
                auto* d = dd(nv->billCustomerName.text(), ins, [weak, redraw](QString name) {
                    if (auto n = weak.lock()) {
                        n->billCustomerName.setText(name);
                        redraw();
                    }
                });
                d->setObjectName(QStringLiteral("nvInsurer"));
                v->addWidget(d);
            } else {
                v->addWidget(named(
                    tf(nv->billCustomerName, {.hint = QStringLiteral("Insurance company name")}),
                    QStringLiteral("nvInsurerName")));
            }
            v->addWidget(lbl(QStringLiteral("Policy Number")));
            v->addWidget(named(tf(nv->billNo, {.hint = QStringLiteral("Insurance policy number")}),
                               QStringLiteral("nvPolicy")));
            v->addWidget(lbl(QStringLiteral("Policy / Card No")));
            v->addWidget(named(tf(nv->memberCardNo), QStringLiteral("nvCardNo")));
            v->addWidget(lbl(QStringLiteral("Main Member Name")));
            v->addWidget(named(tf(nv->mainMemberName), QStringLiteral("nvMainMember")));
        }
        v->addWidget(lbl(QStringLiteral("Notes")));
        v->addWidget(
            named(tf(nv->notes, {.hint = QStringLiteral("Additional visit notes..."), .lines = 2}),
                  QStringLiteral("nvNotes")));
        return box;
    };
    // Runs when the user confirms. Without a patient it throws before anything is sent; otherwise
    // it builds the body from `nv` and posts it.
    Action create = [this, nv]() -> QCoro::Task<> {
        if (!nv->patient)
            throw KitFailure(QStringLiteral("Select a patient first"));
        Json body = Json::object();
        body["patientId"] = jv(*nv->patient, "id");
        // Text fields are trimmed here, so notes made of spaces alone become empty and drop out
        // below. Whether a value is sent depends on it having content and not on the payment
        // method chosen.
        const QList<QPair<const char*, QString>> values{
            {"visitType", nv->visitType},
            {"departmentId", nv->departmentId},
            {"visitDate", nv->visitDate.text().trimmed()},
            {"category", nv->category},
            {"referredBy", nv->referredBy.text().trimmed()},
            {"visitPriority", nv->priority},
            {"billMode", nv->billMode},
            {"billNo", nv->billNo.text().trimmed()},
            {"memberCardNo", nv->memberCardNo.text().trimmed()},
            {"billCustomerName", nv->billCustomerName.text().trimmed()},
            {"mainMemberName", nv->mainMemberName.text().trimmed()},
            {"toSeeDoctorId", nv->doctorId},
            {"toSeeDoctorSpecialty", nv->specialty},
            {"notes", nv->notes.text().trimmed()},
            {"coPayType", QStringLiteral("NA")},
            {"coPayPercent", QStringLiteral("0")},
            {"coPayValue", QStringLiteral("0")}};
        // Empty values are left out altogether, so the service receives no key for a field the
        // user did not fill in, rather than an empty string.
        for (const auto& [key, value] : values)
            if (!value.isEmpty())
                body[key] = value.toStdString();
        // The id was copied as a JSON value and missed the test for empty values above, so an
        // empty text id is removed separately. A numeric id is not a string and passes untouched.
        if (body["patientId"].is_string() && body["patientId"].get<std::string>().empty())
            body.erase("patientId");
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/visits"), body);
    };
    DialogOptions options;
    options.width = 560;
    const bool ok = co_await dialog(QStringLiteral("Create New Visit"), std::move(build),
                                    QStringLiteral("Create Visit"), std::move(create), options);
    // After a cancelled dialog the queue is left as it is. After a created visit it is reloaded
    // with the current filters, so the new visit shows up if it fits them.
    if (!ok || !self)
        co_return;
    self->toast(QStringLiteral("Visit created"));
    co_await self->_load();
}
