/*
 * Draws a role's landing page from one summary request and keeps the answers in memory, so that
 * the page can be drawn again without asking. The constructor builds the fixed frame (pull note,
 * header, progress bar, extras) and two empty layouts. load() writes the reply into sources and
 * failedSources and then calls _redraw(), which empties those two layouts and fills them from the
 * role's panels. The button, the wheel and a drag all lead to load(), and a ticket number decides
 * which reply counts. Flags are set before a load and cleared only by the load that still holds
 * the latest ticket.
 */
#include "screens/account/dashboard_screen.h"

#include "kit/flow_layout.h"
#include "kit/icons.h"
#include "kit/roles.h"
#include "kit/web_ui.h"
#include "kit/words.h"
#include "screens/account/dashboard_extras.h"
#include "screens/account/dashboard_logic.h"

#include <QDate>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTime>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

// Stands in a card for a figure whose source failed, so that a failure does not read as a real
// zero.
const QString kDash = QStringLiteral("\u2013");

// Names and codes come from records: never read as markup.
QLabel* plainLabel(const QString& text, const QString& style = {}) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    if (!style.isEmpty())
        l->setStyleSheet(style);
    return l;
}

// A card that opens its page when clicked.
class CardFrame : public QFrame {
public:
    // Left empty for a card without a page; the release handler tests it before calling.
    std::function<void()> onTap;

protected:
    // Acts on release and only inside the card, so a press that is dragged off the card before
    // release opens nothing. The base handler still runs after onTap, so onTap must not delete the
    // card directly.
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (onTap && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
            onTap();
        QFrame::mouseReleaseEvent(e);
    }
};

// Ties a stat card to its figure: source names the entry in sources and failedSources, key the
// field inside it, and money picks the formatting and the failure rule in cardValue(). The source
// must be among those dash::sourcesFor() asks for the panel, or load() never fills it. The label
// also goes into the widgets' object names, so two cards should not share one.
struct CardDef {
    const char* label;
    const char* source;
    const char* key;
    bool money;
};

// Built on the first call and shared from then on. It is handed out as const because operator[] on
// a non-const QMap would insert an entry for an unknown panel.
const QMap<QString, CardDef>& cards() {
    static const QMap<QString, CardDef> m = {
        {"today-visits", {"Today's Visits", "visits", "today", false}},
        {"doctor-queue", {"My Queue", "visits", "waitingDoctor", false}},
        {"triage-pending", {"Triage Pending", "visits", "triagePending", false}},
        {"appointments-today", {"Today's Appointments", "appointments", "today", false}},
        {"pending-labs", {"Pending Labs", "lab", "pending", false}},
        {"lab-completed-count", {"Completed Today", "lab", "completedToday", false}},
        {"daily-revenue", {"Today's Revenue", "finance", "totalCollected", true}},
        {"open-invoices", {"Open Invoices", "finance", "totalOutstanding", true}},
        {"pharm-dispense-queue", {"Dispense Queue", "pharmacy", "queue", false}},
        {"pending-referrals", {"Pending Referrals", "referrals", "open", false}},
        {"telemed-today", {"Telemed Today", "telemed", "today", false}},
        {"pharm-low-stock", {"Low Stock Alerts", "stock", "lowStock", false}}};
    return m;
}

// The same link for a short list: key names the array of rows inside the source, and empty is the
// sentence shown when that array has no rows.
struct ListDef {
    const char* title;
    const char* source;
    const char* key;
    const char* empty;
};

const QMap<QString, ListDef>& lists() {
    static const QMap<QString, ListDef> m = {
        {"recent-visits-list", {"Recent Visits", "visits", "recent", "No visits yet."}},
        {"doc-queue-list", {"Patients Waiting", "visits", "waiting", "No one is waiting."}},
        {"appt-list", {"Today's Appointments", "appointments", "rows", "No appointments."}},
        {"lab-pending-list", {"Pending Lab Orders", "lab", "pendingRows", "No pending orders."}},
        {"recent-lab-list", {"Recent lab orders", "lab", "recent", "No lab orders yet."}},
        {"pharm-dispense-list", {"Dispense Queue", "pharmacy", "rows", "Nothing to dispense."}}};
    return m;
}

// takeAt() hands over the layout item, so it is deleted here, while its widget goes through
// deleteLater() because a redraw may start from an event of a widget inside it. Old widgets
// therefore exist until the event loop runs again. A layout nested directly in this one would lose
// its item but not its widgets, so _redraw() adds only whole boxes.
void clear(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
}

} // namespace

// The parameters are moved into members of the same name, so from here on the values must be read
// through this->role, this->userName and this->onOpen. _panels can use this->role because role is
// declared before it in the class.
DashboardScreen::DashboardScreen(DesktopApi& api, std::optional<QString> role,
                                 std::optional<QString> userName, std::function<void(int)> onOpen,
                                 QWidget* parent)
    : QWidget(parent), api(api), role(std::move(role)), userName(std::move(userName)),
      onOpen(std::move(onOpen)), _panels(dash::panelsFor(this->role)) {
    setObjectName(QStringLiteral("DashboardScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _scroll = new QScrollArea;
    _scroll->setObjectName(QStringLiteral("dashScroll"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    // Wheel and mouse events of a scroll area arrive at its viewport, not at the area itself, so
    // the filter has to sit there for eventFilter() to see them.
    _scroll->viewport()->installEventFilter(this);
    outer->addWidget(_scroll);

    auto* page = new QWidget;
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    col->setSpacing(16);

    _pullNote = plainLabel(QStringLiteral("Refreshing…"), QStringLiteral("color:#6B7280"));
    _pullNote->setObjectName(QStringLiteral("dashPull"));
    _pullNote->setAlignment(Qt::AlignCenter);
    _pullNote->hide();
    col->addWidget(_pullNote);

    auto* again = new QPushButton;
    again->setObjectName(QStringLiteral("dashRefresh"));
    again->setIcon(kitIcon(QStringLiteral("refresh")));
    again->setToolTip(QStringLiteral("Refresh"));
    again->setFlat(true);
    connect(again, &QPushButton::clicked, this, [this] { refresh(); });
    auto* header = pageHeader(dash::greeting(QTime::currentTime(), this->userName),
                              roleLabel(this->role) + QStringLiteral(" dashboard"), {again});
    // The header's labels are found by the names pageHeader() gives them and only then renamed, so
    // the lookup has to come first. Both results are used without a null check, which makes those
    // two names a precondition.
    _greeting = header->findChild<QLabel*>(QStringLiteral("webTitleText"));
    _greeting->setObjectName(QStringLiteral("dashGreeting"));
    header->findChild<QLabel*>(QStringLiteral("webSubtitle"))
        ->setObjectName(QStringLiteral("dashRole"));
    col->addWidget(header);

    _progress = new QProgressBar;
    _progress->setObjectName(QStringLiteral("dashLoading"));
    // An equal minimum and maximum turns the bar into a busy indicator without a percentage.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    col->addWidget(_progress);

    // Only these two layouts are emptied on a redraw; the header, the progress bar and the extras
    // live outside them and keep their state.
    _cards = new QVBoxLayout;
    _lists = new QVBoxLayout;
    col->addLayout(_cards);
    col->addLayout(_lists);
    _extras = new DashboardExtras(api, this->role.value_or(QString()), this->onOpen);
    col->addWidget(_extras);
    col->addStretch(1);
    _scroll->setWidget(page);

    // The first drawing has no answers yet and shows the progress bar, since loading starts as
    // true. A QCoro task starts at once and runs on after its task object is dropped, so pending
    // does not need to be kept.
    _redraw();
    auto pending = load();
}

// Returns a copy, so a caller that wants a reference into it has to keep the copy in a variable
// first, as cardValue() does.
Json DashboardScreen::_src(const char* key) const {
    return jm(jv(sources, key));
}

// There is no guard against a load already under way: each click starts another, and the ticket
// makes the earlier ones give way.
void DashboardScreen::refresh() {
    loading = true;
    _progress->show();
    auto pending = load();
}

// One turn of the wheel can send many events, so the flag lets only the first start a load. It
// stays set until the latest load ends, even when that load was started by the refresh button.
void DashboardScreen::pull() {
    if (pulling)
        return;
    pulling = true;
    _pullNote->show();
    auto pending = load();
}

QCoro::Task<> DashboardScreen::load() {
    // If a second load starts while this one waits, say ticket 2 and then 3, the reply for 2 finds
    // _ticket at 3 and returns without touching the flags, so the indicators stay up until 3 is
    // done.
    const quint64 ticket = ++_ticket;
    // The screen may be destroyed while the request is out; self then reads null, and it must be
    // tested before any member is used.
    QPointer<DashboardScreen> self(this);
    const QStringList asked = dash::sourcesFor(_panels);
    const QString path = QStringLiteral("/api/dashboard/summary?date=") +
                         queryValue(QDate::currentDate().toString(Qt::ISODate)) +
                         QStringLiteral("&sources=") + queryValue(asked.join(QLatin1Char(',')));
    // An empty reply means the request threw. Both outcomes are kept in locals, so the one check
    // after the try covers success and failure alike.
    std::optional<Json> reply;
    QString failure;
    try {
        reply = co_await call(QStringLiteral("GET"), path);
    } catch (...) {
        failure = failureMessage(std::current_exception());
    }
    // A closed page draws nothing; an older load's reply gives way to the latest one.
    if (!self || ticket != _ticket)
        co_return;
    // Each asked source is settled on its own. If the whole request failed, every one of them gets
    // the same sentence; otherwise a source that came back as an object replaces its old answer
    // and loses its failure mark, and one that did not is marked with the reason under "failed". A
    // failed source's old entry in sources is left alone.
    for (const QString& key : asked) {
        const std::string k = key.toStdString();
        if (!reply) {
            failedSources[key] = failure;
        } else if (jv(*reply, k).is_object()) {
            sources[k] = (*reply)[k];
            failedSources.remove(key);
        } else {
            const QString why = js(jm(jv(*reply, "failed")), k);
            failedSources[key] = why.isEmpty() ? QStringLiteral("Not available.") : why;
        }
    }
    // Both flags are cleared whatever started the load, and before _redraw(), which reads them to
    // show or hide the indicators.
    loading = false;
    pulling = false;
    _redraw();
}

QString DashboardScreen::cardValue(const QString& panel) const {
    const auto it = cards().find(panel);
    if (it == cards().end())
        return {};
    const CardDef& d = *it;
    // Kept in a local because v below is a reference into it.
    const Json src = _src(d.source);
    const Json& v = jv(src, d.key);
    const bool failed = failedSources.contains(QString::fromLatin1(d.source));
    if (d.money) {
        // A total an earlier load left stays beside the note.
        if (!v.is_null())
            return dash::plainNumber(v);
        return failed ? kDash : QStringLiteral("0");
    }
    if (failed)
        return kDash;
    return QString::number(static_cast<qint64>(jn(v)));
}

QWidget* DashboardScreen::_card(const QString& label, const QString& value, const QString& note,
                                int page) {
    auto* frame = new CardFrame;
    frame->setObjectName(QStringLiteral("card-") + label);
    frame->setFixedWidth(230);
    auto* col = new QVBoxLayout(frame);
    col->addWidget(plainLabel(label, QStringLiteral("color:#6B7280;font-size:13px")));
    auto* v = plainLabel(value, QStringLiteral("font-size:26px;font-weight:bold"));
    v->setObjectName(QStringLiteral("stat-") + label);
    col->addWidget(v);
    if (!note.isEmpty()) {
        auto* n = plainLabel(note, QStringLiteral("color:#B45309;font-size:12px"));
        n->setObjectName(QStringLiteral("note-") + label);
        col->addWidget(n);
    }
    // Page 0 means there is nothing to open: the card keeps the ordinary cursor and an empty
    // onTap.
    if (page > 0) {
        frame->setCursor(Qt::PointingHandCursor);
        frame->onTap = [this, page] {
            if (onOpen)
                onOpen(page);
        };
    }
    return webCard(frame);
}

QWidget* DashboardScreen::_list(const QString& panel) {
    // The caller must have checked that the panel is in the table: on a const map, operator[]
    // gives an empty ListDef with null pointers for an unknown one. It returns by value, and
    // binding it to a const reference keeps the copy alive to the end of the method.
    const ListDef& d = lists()[panel];
    const int page = dash::pageOf(panel);
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("list-") + panel);
    box->setFixedWidth(480);
    auto* col = new QVBoxLayout(box);
    auto* head = new QHBoxLayout;
    head->addWidget(plainLabel(QString::fromUtf8(d.title), QStringLiteral("font-weight:600")), 1);
    auto* all = btn(QStringLiteral("View all"), [this, page] {
        if (onOpen)
            onOpen(page);
    });
    all->setObjectName(QStringLiteral("viewAll-") + panel);
    head->addWidget(all);
    col->addLayout(head);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color:#E5E7EB"));
    col->addWidget(line);
    const JsonList rows = jl(jv(_src(d.source), d.key));
    if (rows.isEmpty()) {
        auto* empty = plainLabel(QString::fromUtf8(d.empty), QStringLiteral("color:#6B7280"));
        empty->setObjectName(QStringLiteral("empty-") + panel);
        col->addWidget(empty);
    }
    // Shows at most eight rows: of twelve, row-0 to row-7 are drawn and the rest are reached
    // through "View all".
    for (int i = 0; i < rows.size() && i < 8; ++i) {
        const Json& r = rows[i];
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("row-%1-%2").arg(panel).arg(i));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 2, 0, 2);
        auto* name = plainLabel(dash::personName(r));
        name->setObjectName(QStringLiteral("name"));
        name->setMinimumWidth(0);
        // With its size hint ignored, a long name cannot push the second column out of the
        // fixed-width box. The text is shortened after the label exists, because the label's own
        // font is what measures the 320 pixels.
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        name->setText(name->fontMetrics().elidedText(dash::personName(r), Qt::ElideRight, 320));
        QString second;
        if (panel == QStringLiteral("appt-list"))
            second = dayDateTime(jv(r, "scheduledFor"));
        else if (panel == QStringLiteral("pharm-dispense-list"))
            second = js(r, "visitCode");
        else
            second = dash::statusText(jv(r, "status"));
        auto* right = plainLabel(second, QStringLiteral("color:#6B7280;font-size:12px"));
        right->setObjectName(QStringLiteral("second"));
        h->addWidget(name, 1);
        h->addWidget(right);
        col->addWidget(row);
    }
    return webCard(box);
}

// Rebuilds the cards and lists from the current state, so whoever changes loading, pulling or the
// sources does it before the call.
void DashboardScreen::_redraw() {
    ++redraws;
    _greeting->setText(dash::greeting(QTime::currentTime(), userName));
    _progress->setVisible(loading);
    _pullNote->setVisible(pulling);
    clear(_cards);
    clear(_lists);
    // The cards share one parent box, so the next clear() removes them all by deleting a single
    // widget.
    auto* cardBox = new QWidget;
    auto* cardFlow = new FlowLayout(cardBox, 12, 12);
    cardFlow->setContentsMargins(0, 0, 0, 0);
    for (const QString& p : _panels) {
        // A panel that is in neither table is skipped without a trace, here for cards and below
        // for lists.
        if (dash::isList(p) || !cards().contains(p))
            continue;
        const CardDef& d = cards()[p];
        const bool failed = failedSources.contains(QString::fromLatin1(d.source));
        const QString note =
            d.money && failed ? QStringLiteral("Not available for this role") : QString();
        cardFlow->addWidget(_card(QString::fromUtf8(d.label), cardValue(p), note, dash::pageOf(p)));
    }
    // The two extra cards do not come from the role's panels; the role and the count together
    // decide whether each is drawn, and page 0 keeps them from opening anything.
    const qint64 inpatients = static_cast<qint64>(jn(jv(_src("inpatients"), "admitted")));
    if (dash::showsInpatients(role, inpatients))
        cardFlow->addWidget(
            _card(QStringLiteral("Inpatients"), QString::number(inpatients), {}, 0));
    const qint64 breaches = static_cast<qint64>(jn(jv(_src("sla"), "breaches")));
    if (dash::showsSlaBreaches(role, breaches))
        cardFlow->addWidget(
            _card(QStringLiteral("SLA Breaches"), QString::number(breaches), {}, 0));
    _cards->addWidget(cardBox);

    auto* listBox = new QWidget;
    auto* listFlow = new FlowLayout(listBox, 12, 12);
    listFlow->setContentsMargins(0, 0, 0, 0);
    for (const QString& p : _panels)
        if (dash::isList(p) && lists().contains(p))
            listFlow->addWidget(_list(p));
    _lists->addWidget(listBox);
}

// Watches for a pull without taking the event away: the base result is returned, so ordinary
// scrolling goes on as well.
bool DashboardScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _scroll->viewport()) {
        QScrollBar* bar = _scroll->verticalScrollBar();
        const bool atTop = bar->value() == bar->minimum();
        if (event->type() == QEvent::Wheel) {
            auto* w = static_cast<QWheelEvent*>(event);
            // A positive y angle is a turn towards the top of the page; with the bar already at
            // its minimum there is nothing left to scroll, so it counts as a pull.
            if (atTop && w->angleDelta().y() > 0)
                pull();
        } else if (event->type() == QEvent::MouseButtonPress) {
            // A drag counts only if it began with the page at its top; -1 marks that no such drag
            // is under way.
            _pressY =
                atTop ? static_cast<int>(static_cast<QMouseEvent*>(event)->position().y()) : -1;
        } else if (event->type() == QEvent::MouseMove && _pressY >= 0) {
            const int y = static_cast<int>(static_cast<QMouseEvent*>(event)->position().y());
            // For a press at y 100, a move to 180 does nothing and a move to 181 pulls. Resetting
            // _pressY first lets one drag pull only once.
            if (y - _pressY > 80) {
                _pressY = -1;
                pull();
            }
        } else if (event->type() == QEvent::MouseButtonRelease) {
            _pressY = -1;
        }
    }
    return QWidget::eventFilter(watched, event);
}
