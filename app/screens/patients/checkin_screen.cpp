/*
 * Shows the arrival board: today's appointments of a site with counters, a search field and a
 * check-in button for pending ones. _load() runs the loader shared with the appointments screen,
 * which fills appointments, siteId and message and calls rebuild(). The search filters the loaded
 * rows locally, while the counters cover the whole list. Checking a patient in sends a request and
 * then loads the list again, so the new status comes from the service. The timer and the refresh
 * button go through the same _load().
 */
#include "screens/patients/checkin_screen.h"

#include "api/desktop_api.h"
#include "kit/icons.h"
#include "kit/web_kit.h"
#include "kit/web_ui.h"
#include "kit/words.h"
#include "screens/patients/appointments_screen.h"
#include "screens/patients/patient_ui.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

namespace {
QString q(const Json& r, const char* key) {
    return js(r, key);
}

// Confirmed and arrived share one badge, just as the counter in rebuild() adds them together.
// Other statuses, such as a cancelled one, show their own word in neutral colours.
QLabel* badge(const QString& status) {
    if (status == QLatin1String("PENDING"))
        return webBadge(QStringLiteral("Pending"), Theme::grey);
    if (status == QLatin1String("CONFIRMED") || status == QLatin1String("ARRIVED"))
        return webBadge(QStringLiteral("Arrived"), Theme::green);
    if (status == QLatin1String("COMPLETED"))
        return webBadge(QStringLiteral("Completed"), Theme::blue);
    if (status == QLatin1String("NO_SHOW"))
        return webBadge(QStringLiteral("No show"), Theme::red);
    return webBadge(statusWord(status), BadgeOptions{Theme::surface, Theme::ink, true});
}

// The flex number is the column's share of the width. Headings and rows are separate layouts, so
// their columns line up only while both use the same numbers.
QWidget* cellOf(QWidget* w, int flex, QHBoxLayout* row) {
    row->addWidget(w, flex);
    return w;
}
} // namespace

// The search field is made once, between the two layouts that rebuild() clears. If it were drawn
// again with them, each keystroke would destroy the field being typed in.
CheckInScreen::CheckInScreen(DesktopApi& api, QWidget* parent) : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("CheckInScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    scroll->setWidget(page);
    _searchEdit = new QLineEdit;
    _searchEdit->setObjectName(QStringLiteral("checkinSearch"));
    _searchEdit->setPlaceholderText(QStringLiteral("Search patient name or code..."));
    _searchEdit->setFixedWidth(384);
    // Typing filters the rows already loaded and sends no request.
    connect(_searchEdit, &QLineEdit::textChanged, this, [this](const QString& t) {
        search = t;
        rebuild();
    });
    // The search field stays put between the two regions that are drawn again.
    _top = new QVBoxLayout;
    v->addLayout(_top);
    v->addWidget(_searchEdit);
    _body = new QVBoxLayout;
    v->addLayout(_body);
    v->addStretch();
    rebuild();
    _load();
    refreshTimer = new QTimer(this);
    refreshTimer->setInterval(refreshInterval);
    connect(refreshTimer, &QTimer::timeout, this, [this] { _load(); });
    refreshTimer->start();
}

// Trimming removes the space left over when one of the two names is missing: a first name "Ana"
// alone gives "Ana", not "Ana ". The search matches this result, so rows without a patient are
// found by typing "unknown".
QString CheckInScreen::_name(const Json& row) {
    const Json& p = jv(row, "patient");
    if (!p.is_object())
        return QStringLiteral("Unknown Patient");
    return (q(p, "firstName") + QLatin1Char(' ') + q(p, "lastName")).trimmed();
}

QString CheckInScreen::_code(const Json& row) {
    const Json& p = jv(row, "patient");
    return p.is_object() ? q(p, "patientCode") : QString();
}

QString CheckInScreen::_time(const Json& value) {
    return webTime(value);
}

// Keeps a row when its name or code contains the search text, ignoring case, in the order the
// service sent. With nothing typed each row passes, because a string contains the empty one.
JsonList CheckInScreen::_shown() const {
    JsonList out;
    const QString s = search.toLower();
    for (const Json& r : appointments)
        if (_name(r).toLower().contains(s) || _code(r).toLower().contains(s))
            out << r;
    return out;
}

QCoro::Task<> CheckInScreen::_load() {
    QPointer<CheckInScreen> self(this);
    // Drawn at once so that the refresh button is disabled and shows its busy label while the
    // request runs.
    loading = true;
    rebuild();
    co_await refreshTodaysAppointments(this);
    if (!self)
        co_return;
    // Reached after a failed load too, since the loader puts the failure in the message bar;
    // otherwise the button would stay disabled.
    loading = false;
    rebuild();
}

// The id is taken by value, as the coroutine still needs it after it has suspended.
QCoro::Task<> CheckInScreen::_checkIn(QString id) {
    QPointer<CheckInScreen> self(this);
    auto pending3b = attempt(
        this,
        [this, id]() -> QCoro::Task<> {
            // An empty object is a plain check-in; the appointments screen sends a status to the
            // same path to cancel.
            co_await api.patchJson(QStringLiteral("/api/appointments/") + pathSegment(id) +
                                       QStringLiteral("/check-in"),
                                   Json::object());
        },
        [self](QString text) {
            if (!self)
                return;
            self->message = text;
            self->rebuild();
        });
    const bool ok = co_await std::move(pending3b);
    // After a failure the handler has already shown the reason, and a reload would clear it.
    if (!ok || !self)
        co_return;
    // A toast: the reload that follows clears the message bar.
    message.reset();
    Toaster::show(this, QStringLiteral("Patient checked in successfully"));
    rebuild();
    co_await _load();
}

void CheckInScreen::rebuild() {
    // Clears the regions above and below the search field and fills them again from the fields.
    // Loads, actions and keystrokes end here, so nothing worth keeping may live in these widgets.
    pui::clear(_top);
    pui::clear(_body);
    QPointer<CheckInScreen> self(this);
    auto* refresh =
        new QPushButton(loading ? QStringLiteral("⟳ Refresh") : QStringLiteral("Refresh"));
    refresh->setObjectName(QStringLiteral("checkinRefresh"));
    refresh->setEnabled(!loading);
    connect(refresh, &QPushButton::clicked, this, [self] {
        if (self)
            self->_load();
    });
    _top->addWidget(pageHeader(QStringLiteral("Patient Arrival Board"), std::nullopt, {refresh}));
    auto* bar = messageBar(message);
    bar->setObjectName(QStringLiteral("checkinMessage"));
    _top->addWidget(bar);
    int expected = 0, arrived = 0, waiting = 0, noShow = 0;
    // Counts all loaded appointments, whatever the search hides. One each of confirmed, pending,
    // no-show and cancelled gives 3 expected, 1 arrived, 1 waiting and 1 no-show. A completed one
    // counts as expected alone, so the other three needn't add up to the total.
    for (const Json& r : appointments) {
        const QString s = q(r, "status");
        // A cancelled appointment is no longer expected.
        expected += s != QLatin1String("CANCELLED");
        arrived += s == QLatin1String("CONFIRMED") || s == QLatin1String("ARRIVED");
        waiting += s == QLatin1String("PENDING");
        noShow += s == QLatin1String("NO_SHOW");
    }
    auto* stats = new QHBoxLayout;
    const QList<std::tuple<QString, QString, QColor, int>> counters = {
        {"Total Expected", "groups", QColor(0x47, 0x55, 0x69), expected},
        {"Arrived", "check_circle", QColor(0x16, 0xA3, 0x4A), arrived},
        {"Waiting", "schedule", QColor(0xD9, 0x77, 0x06), waiting},
        {"No-Show", "warning", Theme::danger, noShow}};
    for (const auto& [label, icon, color, count] : counters) {
        // The number's object name is the label without spaces and hyphens, so "No-Show" becomes
        // stat_NoShow; changing a label changes that name too.
        auto* c = pui::column(
            {withIcon(
                 icon,
                 pui::text(label, QStringLiteral("color:%1;font-size:13px;").arg(color.name())),
                 color),
             pui::bold(QString::number(count), 26, 700,
                       QStringLiteral("stat_") +
                           QString(label).remove(QLatin1Char(' ')).remove(QLatin1Char('-')))});
        stats->addWidget(webCard(c), 1);
    }
    _top->addLayout(stats);

    auto* tableBox = new QWidget;
    tableBox->setObjectName(QStringLiteral("checkinTable"));
    auto* tv = new QVBoxLayout(tableBox);
    auto* head = new QHBoxLayout;
    // These shares (3, 2, 2, 3, 2, 2) are repeated in the row loop below and must be changed
    // together with it.
    for (const auto& [h, flex] : QList<QPair<QString, int>>{
             {"Patient", 3}, {"Code", 2}, {"Time", 2}, {"Provider", 3}, {"Type", 2}, {"Status", 2}})
        cellOf(pui::bold(h, 12), flex, head);
    auto* action = pui::bold(QStringLiteral("Action"), 12);
    // The action column has a fixed width instead of a share, and the rows use the same 120.
    action->setFixedWidth(120);
    action->setAlignment(Qt::AlignRight);
    head->addWidget(action);
    tv->addLayout(head);
    const JsonList shown = _shown();
    // The two texts tell an empty day from a search that matches nothing.
    if (shown.isEmpty())
        tv->addWidget(pui::grey(appointments.isEmpty() || search.trimmed().isEmpty()
                                    ? QStringLiteral("No appointments found for today.")
                                    : QStringLiteral("No appointments match your search."),
                                13, QStringLiteral("checkinEmpty")));
    for (const Json& r : shown) {
        auto* line = new QHBoxLayout;
        const QString status = q(r, "status");
        cellOf(pui::bold(_name(r), 13, 500, QStringLiteral("checkinName")), 3, line);
        cellOf(pui::text(_code(r).isEmpty() ? QStringLiteral("—") : _code(r)), 2, line);
        // A missing time is caught here and shown as a dash, so _time() isn't called with null.
        cellOf(pui::text(jv(r, "scheduledFor").is_null() ? QStringLiteral("—")
                                                         : _time(jv(r, "scheduledFor"))),
               2, line);
        cellOf(
            pui::text(q(r, "providerName").isEmpty() ? QStringLiteral("—") : q(r, "providerName")),
            3, line);
        cellOf(webBadge(codeWords(q(r, "bookingType"))), 2, line);
        cellOf(badge(status), 2, line);
        // The cell is added even without a button, because otherwise the other columns of that row
        // would spread into its space.
        auto* actionCell = new QWidget;
        actionCell->setFixedWidth(120);
        auto* ah = new QHBoxLayout(actionCell);
        ah->setContentsMargins(0, 0, 0, 0);
        ah->addStretch();
        if (status == QLatin1String("PENDING")) {
            // The handler holds its own copy of the id, as the rows are replaced by the next load.
            const QString id = jsonText(jv(r, "id"));
            auto* in = WebKit::btn(QStringLiteral("Check In"),
                                   [self, id] {
                                       if (self)
                                           self->_checkIn(id);
                                   },
                                   {.primary = true});
            in->setObjectName(QStringLiteral("checkInButton"));
            ah->addWidget(in);
        }
        line->addWidget(actionCell);
        tv->addLayout(line);
    }
    _body->addWidget(webCard(tableBox));
}
