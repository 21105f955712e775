/*
 * Shows a live wall of tracker cards and keeps it fresh with a timer. A load, begun by the
 * constructor, the timer, the Refresh button or a page turn, fetches one page of trackers, stores
 * it in the public fields and calls rebuild(), which throws the widgets away and makes new ones
 * from those fields. Loads are coroutines that can overlap and can outlive the screen, so after a
 * wait they check a QPointer and a ticket number before they store a reply. The timer runs while
 * the page is shown and stops when it is hidden.
 */
#include "screens/operations/sla_live_screen.h"

#include "api/desktop_api.h"
#include "kit/flow_layout.h"
#include "kit/layouts.h"
#include "kit/words.h"
#include "screens/operations/sla_logic.h"
#include "screens/operations/sla_ui.h"

#include <QHBoxLayout>
#include <QHash>
#include <QHideEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// One colour serves the card's left stripe, its state badge and the filled part of its bar, so the
// three agree.
QColor stateColor(sla::CardState state) {
    switch (state) {
    case sla::CardState::Breached:
        return QColor(0xDC, 0x26, 0x26);
    case sla::CardState::Warned:
        return QColor(0xD9, 0x77, 0x06);
    default:
        return QColor(0x25, 0x63, 0xEB);
    }
}

// One tracker painted in one widget: a wall of hundreds of cards stays quick to redraw.
class TrackerCard : public QWidget {
public:
    // The card is painted and has no child labels, so its title, caption, progress and state are
    // also set as dynamic properties, where code outside this class can read them. They are set
    // once here: a changed tracker gets a new card from the next rebuild().
    TrackerCard(QString kind, sla::Card card) : _kind(codeWords(kind)), _card(std::move(card)) {
        setFixedSize(300, 104);
        setProperty("title", _card.title);
        setProperty("caption", _card.caption);
        setProperty("progress", _card.progress);
        setProperty("state", _card.state == sla::CardState::Breached ? QStringLiteral("BREACHED")
                             : _card.state == sla::CardState::Warned ? QStringLiteral("WARNED")
                                                                     : QStringLiteral("ON_TRACK"));
        // The painted title is cut to fit the card; the tooltip carries it whole.
        setToolTip(_card.title);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor color = stateColor(_card.state);
        p.setPen(QColor(0xD3, 0xDE, 0xEF));
        p.setBrush(Qt::white);
        // Moved in by half a pixel so that the one-pixel outline falls on whole pixels and is not
        // cut off at the widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(QRectF(0, 0, 4, height()), 2, 2);
        const int left = 16, right = width() - 12;
        QFont f = font();
        f.setPixelSize(12);
        p.setFont(f);
        const QSize kind = webBadgeSize(f, _kind);
        paintWebBadge(p, QRect(QPoint(left, 10), kind), _kind,
                      BadgeOptions{Theme::blue.background, Theme::blue.text, false});
        // Stays empty for a tracker on track, which then gets no state badge.
        QString stateText;
        if (_card.state == sla::CardState::Breached)
            stateText = QStringLiteral("Breached");
        else if (_card.state == sla::CardState::Warned)
            stateText = QStringLiteral("Warned");
        if (!stateText.isEmpty()) {
            const QSize s = webBadgeSize(f, stateText);
            // Placed by its right edge: the badge's measured width is taken off right, so a longer
            // word grows to the left.
            paintWebBadge(p, QRect(QPoint(right - s.width(), 10), s), stateText,
                          BadgeOptions{color, Qt::white, false});
        }
        QFont title = font();
        title.setPixelSize(14);
        title.setWeight(QFont::DemiBold);
        p.setFont(title);
        p.setPen(Theme::ink);
        const QFontMetrics tm(title);
        p.drawText(QRect(left, 38, right - left, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   tm.elidedText(_card.title, Qt::ElideRight, right - left));
        const QRectF track(left, 64, right - left, 6);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xE5, 0xE7, 0xEB));
        p.drawRoundedRect(track, 3, 3);
        // The fill is a share of the track. With the card 300 wide the track runs from 16 to 288,
        // which is 272, so a progress of 0.5 fills 136. Progress comes from sla::trackerCard()
        // held within 0 to 1, which keeps the fill inside the track.
        if (_card.progress > 0) {
            p.setBrush(color);
            p.drawRoundedRect(QRectF(track.left(), track.top(), track.width() * _card.progress, 6),
                              3, 3);
        }
        p.setFont(f);
        p.setPen(Theme::muted);
        p.drawText(QRect(left, 78, right - left, 18), Qt::AlignLeft | Qt::AlignVCenter,
                   _card.caption);
    }

private:
    QString _kind;
    sla::Card _card;
};
} // namespace

// The order matters: rebuild() needs _body, and its first run shows the loading text because
// loading is still true and trackers is empty. _load() then runs up to its first wait before the
// constructor goes on. The timer starts last, so the first timed reload comes one interval later.
SlaLiveScreen::SlaLiveScreen(DesktopApi& api, int intervalMs, QWidget* parent)
    : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("SlaLiveScreen"));
    _body = opsui::scrollPage(this, kPageMargin);
    rebuild();
    _load();
    // A child of the screen: it stops when the screen is closed (its tab or page left).
    _timer = new QTimer(this);
    _timer->setInterval(intervalMs);
    connect(_timer, &QTimer::timeout, this, [this] { _load(); });
    _timer->start();
}

// Fetches the site list, then the page of trackers, then the names of departments not met before,
// and rebuilds once at the end. A load that is overtaken by a newer one leaves without rebuilding,
// since the newer one will. Failures end up in error instead of leaving the coroutine.
QCoro::Task<> SlaLiveScreen::_load() {
    QPointer<SlaLiveScreen> self(this);
    // Each load takes the next number, and the newest number wins: if load 4 starts while load 3
    // still waits, load 3 finds 3 != 4 and drops its reply, so a slow old answer can't replace a
    // newer one.
    const quint64 ticket = ++_ticket;
    ++loads;
    ++loadsStarted;
    try {
        const Json sites = co_await api.listSites();
        // The screen may have been deleted during the wait, so no member may be touched before
        // this check. The ticket is not compared yet; an overtaken load is dropped after its next
        // request.
        if (!self)
            co_return;
        const JsonList list = rows(sites);
        // The first site listed is the one shown. With no sites the text is empty and the request
        // goes out without a siteId.
        const QString site = list.isEmpty() ? QString() : jsonText(jv(list.first(), "id"));
        // Built as a function because it is needed twice: it reads page at the moment of the call,
        // so the second request below uses the corrected page. Page 3 with 100 a page gives offset
        // 200. The product is taken in 64 bits so that a high page number can't overflow an int.
        const auto pathAt = [this, site] {
            return QStringLiteral("/api/app/sla/live?") +
                   (site.isEmpty()
                        ? QString()
                        : QStringLiteral("siteId=") + queryValue(site) + QStringLiteral("&")) +
                   QStringLiteral("limit=%1&offset=%2")
                       .arg(pageSize)
                       .arg(qint64(page - 1) * pageSize);
        };
        Json reply = co_await call(QStringLiteral("GET"), pathAt());
        // self is tested first, because reading _ticket of a deleted screen would be undefined.
        if (!self || ticket != _ticket)
            co_return;
        // Trackers resolved since leave the last page empty: show the page before.
        if (rows(reply).isEmpty() && page > 1 && jn(jv(reply, "total")) > 0) {
            // Division rounded up: a total of 250 with 100 a page gives (250 + 99) / 100 = 3, so
            // someone left on an empty page 4 lands on page 3. This is tried once; the second
            // reply is taken as it comes.
            page = int((qint64(jn(jv(reply, "total"))) + pageSize - 1) / pageSize);
            reply = co_await call(QStringLiteral("GET"), pathAt());
            if (!self || ticket != _ticket)
                co_return;
        }
        trackers = rows(reply);
        total = qint64(jn(jv(reply, "total")));
        error.reset();
        // The groups' headings name their departments: each one unknown so far is read once.
        for (const Json& t : trackers) {
            const QString department = jsonText(jv(t, "department_id"));
            if (jv(t, "department_id").is_null() || department.isEmpty() ||
                departmentNames.contains(department))
                continue;
            // Kept when the read fails or brings no name, so the group still gets a heading in
            // words and not a bare id.
            QString name = QStringLiteral("Department no longer listed");
            try {
                const Json d =
                    co_await call(QStringLiteral("GET"),
                                  QStringLiteral("/api/departments/") + pathSegment(department));
                if (!self)
                    co_return;
                if (!jsonText(jv(d, "name")).isEmpty())
                    name = jsonText(jv(d, "name"));
            } catch (...) {
                if (!self)
                    co_return;
            }
            // The fallback text is stored as well, so later loads find the id here and don't ask
            // for it again.
            departmentNames.insert(department, name);
        }
        // A newer load may have started while the names were being read; that one does the
        // rebuild.
        if (ticket != _ticket)
            co_return;
    } catch (...) {
        if (!self || ticket != _ticket)
            co_return;
        // trackers and total are left alone, so after a failed reload the last good cards stay
        // under the message.
        error = failureMessage(std::current_exception());
    }
    // Reached after success and failure alike. Nothing here sets it back to true, so later reloads
    // keep the old cards on view instead of the loading text.
    loading = false;
    rebuild();
}

// Spontaneous events come from the window system, the others from the program hiding the widget;
// the second kind stops the timer.
void SlaLiveScreen::hideEvent(QHideEvent* event) {
    // A minimised window keeps its monitor going; a page left stops it.
    if (!event->spontaneous() && _timer)
        _timer->stop();
    QWidget::hideEvent(event);
}

// Restarts a timer that hideEvent() stopped. It begins a full interval and loads nothing at once,
// so a page shown again keeps its old cards until the timer fires or Refresh is pressed.
void SlaLiveScreen::showEvent(QShowEvent* event) {
    if (!event->spontaneous() && _timer && !_timer->isActive())
        _timer->start();
    QWidget::showEvent(event);
}

// index is the tracker's place in trackers, not within its group, so the object names stay unique
// over the whole page.
QWidget* SlaLiveScreen::_card(const Json& tracker, int index) {
    auto* card = new TrackerCard(js(tracker, "entity_type"), sla::trackerCard(tracker));
    card->setObjectName(QStringLiteral("trackerCard%1").arg(index));
    return card;
}

// Draws everything anew from the fields and fetches nothing, so call it after changing them.
// Painting is off from the first line to the last, which hides the half-built page; a return added
// in between would leave the screen frozen.
void SlaLiveScreen::rebuild() {
    setUpdatesEnabled(false);
    clearLayout(_body);
    // The button callbacks hold this guarded pointer and test it, so a late call does nothing once
    // the screen is gone.
    QPointer<SlaLiveScreen> self(this);
    auto* badge = webBadge(QStringLiteral("Auto-refreshes every 30s"), Theme::grey, false);
    auto* refresh = btn(QStringLiteral("Refresh"),
                        [self] {
                            if (self)
                                self->_load();
                        },
                        {.icon = QStringLiteral("refresh")});
    refresh->setObjectName(QStringLiteral("liveRefresh"));
    _body->addWidget(pageHeader(QStringLiteral("Live SLA Monitoring"),
                                QStringLiteral("Active trackers requiring attention or approaching "
                                               "breach."),
                                {badge, refresh}));
    auto* bar = messageBar(error);
    bar->setObjectName(QStringLiteral("slaLiveMessage"));
    _body->addWidget(bar);
    if (loading && trackers.isEmpty()) {
        auto* wait = center(QStringLiteral("Loading SLA dashboard..."));
        wait->setObjectName(QStringLiteral("liveLoading"));
        _body->addWidget(wait);
    } else if (trackers.isEmpty()) {
        auto* none = webCard(center(QStringLiteral("No active SLA trackers at this time.")), 24);
        none->setObjectName(QStringLiteral("noTrackers"));
        _body->addWidget(none);
    } else {
        // Groups in the order their keys first come, trackers in the reply's order.
        QStringList keys;
        // A hash has no order, so keys remembers the order and this holds each group's positions
        // in trackers. Trackers of departments A, B, A give keys A, B with A: 0, 2 and B: 1. Only
        // the page shown is grouped, so one department can head a group on several pages.
        QHash<QString, QList<int>> members;
        for (int i = 0; i < trackers.size(); ++i) {
            const QString key = sla::trackerGroup(trackers[i]);
            if (!members.contains(key))
                keys << key;
            members[key] << i;
        }
        for (int g = 0; g < keys.size(); ++g) {
            // A department by its name, else the kind of record in words.
            const QString title = departmentNames.contains(keys[g]) ? departmentNames.value(keys[g])
                                                                    : codeWords(keys[g]);
            auto* heading =
                opsui::text(title, 13, 600, Theme::muted, QStringLiteral("trackerGroup%1").arg(g));
            _body->addWidget(heading);
            auto* wall = new QWidget;
            auto* flow = new FlowLayout(wall, 12, 12);
            for (int i : members[keys[g]])
                flow->addWidget(_card(trackers[i], i));
            _body->addWidget(wall);
        }
        // The pager is left out when all trackers fit on one page.
        if (total > pageSize) {
            const qint64 pages = (total + pageSize - 1) / pageSize;
            const qint64 firstShown = qint64(page - 1) * pageSize + 1;
            // On page 3 of 250 trackers with 100 a page, firstShown is 201 and 50 rows came, so
            // this is 201 + 50 - 1 = 250. The limit keeps the range from ending above the total.
            const qint64 lastShown = std::min<qint64>(firstShown + trackers.size() - 1, total);
            // Moves page and starts a load; the cards on view change when the reply has come and
            // rebuild() runs.
            const auto turn = [self](int by) {
                if (!self)
                    return;
                self->page += by;
                self->_load();
            };
            // On the first page Prev gets an empty function, as Next does on the last, so there is
            // no step to run there.
            auto* prev =
                btn(QStringLiteral("Prev"), page > 1 ? std::function<void()>([turn] { turn(-1); })
                                                     : std::function<void()>());
            prev->setObjectName(QStringLiteral("livePrev"));
            auto* next = btn(QStringLiteral("Next"),
                             page < pages ? std::function<void()>([turn] { turn(1); })
                                          : std::function<void()>());
            next->setObjectName(QStringLiteral("liveNext"));
            auto* range =
                opsui::text(QStringLiteral("Showing %1–%2 of ").arg(firstShown).arg(lastShown) +
                                jfmt(double(total)) + QStringLiteral(" trackers"),
                            13, 400, Theme::muted, QStringLiteral("liveRange"));
            auto* pager = new QWidget;
            auto* line = new QHBoxLayout(pager);
            line->setContentsMargins(0, 0, 0, 0);
            line->addWidget(range);
            line->addStretch();
            line->addWidget(prev);
            line->addWidget(next);
            _body->addWidget(pager);
        }
    }
    // Takes up the spare height, so that short content stays at the top.
    _body->addStretch();
    setUpdatesEnabled(true);
}
