/*
 * Shows one site's imaging requests page by page and, once a row is tapped, that request's details
 * with the actions its status permits. The constructor draws the page and starts _init, which
 * picks a site and hands over to _load. State sits in members such as filter, page, rowsLoaded,
 * selected and message; the coroutines change them and call rebuild, which draws the page afresh
 * from them. A successful schedule, status change or report is followed by _refreshBoth, which
 * reads the results back from the server. A coroutine can outlive the widget, so a QPointer is
 * tested after a wait before members are touched.
 */
#include "screens/diagnostics/radiology_screen.h"

#include "api/desktop_api.h"
#include "kit/flow_layout.h"
#include "kit/words.h"
#include "screens/patients/patient_ui.h"

#include <QCheckBox>
#include <QDateTime>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The codes give the chips their order and object names, and go to the server as the status
// parameter, except ALL, for which _load leaves the parameter out.
const QStringList kFilters = {"ALL", "REQUESTED", "SCHEDULED", "DONE", "REPORTED"};

// A code outside the four known ones comes back unchanged, so a status added on the server still
// shows as its raw text.
QString statusLabel(const QString& s) {
    if (s == QLatin1String("REQUESTED"))
        return QStringLiteral("Requested");
    if (s == QLatin1String("SCHEDULED"))
        return QStringLiteral("Scheduled");
    if (s == QLatin1String("DONE"))
        return QStringLiteral("Done");
    if (s == QLatin1String("REPORTED"))
        return QStringLiteral("Reported");
    return s;
}

QLabel* statusBadgeOf(const QString& s) {
    if (s == QLatin1String("REQUESTED"))
        return webBadge(statusLabel(s), Theme::blue, false);
    if (s == QLatin1String("SCHEDULED"))
        return webBadge(statusLabel(s), Theme::amber, false);
    if (s == QLatin1String("DONE"))
        return webBadge(statusLabel(s), Theme::green, false);
    if (s == QLatin1String("REPORTED"))
        return webBadge(statusLabel(s), {QColor(0xF3, 0xE8, 0xFF), QColor(0x6B, 0x21, 0xA8)},
                        false);
    return webBadge(s);
}

// Taken by value because an empty priority is replaced by ROUTINE before the comparison. An
// unknown priority keeps its own text on the plain surface colours.
QLabel* priorityBadge(QString p) {
    if (p.isEmpty())
        p = QStringLiteral("ROUTINE");
    if (p == QLatin1String("STAT"))
        return webBadge(p, BadgeOptions{Theme::danger, Qt::white, false});
    if (p == QLatin1String("URGENT"))
        return webBadge(p, BadgeOptions{Theme::primary, Qt::white, false});
    if (p == QLatin1String("ROUTINE"))
        return webBadge(p, BadgeOptions{Theme::surface, Theme::ink, true});
    return webBadge(p, BadgeOptions{Theme::surface, Theme::ink, false});
}

// A null or other non-string value gives an invalid QDateTime, as does text that is not an ISO
// date, so callers must cope with an invalid time.
QDateTime timeOf(const Json& value) {
    if (!value.is_string())
        return {};
    return QDateTime::fromString(QString::fromStdString(value.get<std::string>()),
                                 Qt::ISODateWithMs);
}

QString orDash(const QString& s) {
    return s.isEmpty() ? QStringLiteral("—") : s;
}

// The fixed width makes the facts line up in columns when the flow layout wraps them.
QWidget* kv(const QString& label, QWidget* value) {
    auto* w = pui::column({pui::grey(label, 12), value}, 2);
    w->setFixedWidth(200);
    return w;
}

} // namespace

RadiologyScreen::RadiologyScreen(DesktopApi& api, QWidget* parent) : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("RadiologyScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    _region = new QVBoxLayout;
    column->addLayout(_region);
    column->addStretch();
    // _region must exist by now, since rebuild fills it. Drawing before _init gives the user a
    // page while the site list is still on its way; _init is not awaited, so the constructor
    // returns at its first wait.
    rebuild();
    _init();
}

QString RadiologyScreen::_d(const Json& value) {
    const QDateTime t = timeOf(value);
    return dayDate(t);
}

QString RadiologyScreen::_dt(const Json& value) {
    const QDateTime t = timeOf(value);
    return dayDateTime(t);
}

// Uses the first site in the list. If the call fails or the list is empty, siteId stays as it was,
// and _load returns at once when it is unset.
QCoro::Task<> RadiologyScreen::_init() {
    QPointer<RadiologyScreen> self(this);
    try {
        const Json sites = co_await api.listSites();
        if (!self)
            co_return;
        const JsonList list = rows(sites);
        if (!list.isEmpty())
            siteId = jsonText(jv(list.first(), "id"));
    } catch (...) {
        // Without a site no inbox is asked for.
    }
    // Tested again because the catch block can also be reached after the widget has gone.
    if (self)
        co_await _load();
}

QCoro::Task<> RadiologyScreen::_load() {
    QPointer<RadiologyScreen> self(this);
    if (!siteId)
        co_return;
    // Numbers the loads so that the newest one wins. If load 3 is waiting when a chip starts load
    // 4, the reply to 3 finds _inboxTicket at 4 and is dropped, leaving loadingInbox for load 4 to
    // clear.
    const quint64 mine = ++_inboxTicket;
    loadingInbox = true;
    rebuild();
    QString path = QStringLiteral("/api/imaging/inbox?siteId=") + queryValue(*siteId);
    if (filter != QLatin1String("ALL"))
        path += QStringLiteral("&status=") + queryValue(filter);
    // Pages count from 1 and offsets from 0: with 50 rows a page, page 3 asks for offset 100. The
    // widening to qint64 comes before the multiplication, so a large page number cannot overflow
    // int.
    path += QStringLiteral("&limit=%1&offset=%2").arg(pageSize).arg(qint64(page - 1) * pageSize);
    // The reply is collected here and not in rowsLoaded, so a failed or outdated load leaves the
    // rows and total untouched.
    auto got = std::make_shared<JsonList>();
    auto counted = std::make_shared<qint64>(0);
    Action fetch = [this, path, got, counted]() -> QCoro::Task<> {
        const Json reply = co_await api.getList(path);
        *got = reply.is_array() ? jl(reply) : rows(reply);
        // Without a numeric total the rows received are counted instead, and the pager then stays
        // hidden unless they exceed pageSize.
        const Json& n = jv(reply, "total");
        *counted = n.is_number() ? qint64(jn(n)) : qint64(got->size());
    };
    auto fail = [this](QString text) { message = text; };
    const bool ok = co_await attempt(this, std::move(fetch), std::move(fail));
    // self comes first because _inboxTicket is a member and must not be read once the widget is
    // gone.
    if (!self || mine != _inboxTicket)
        co_return; // a later filter's load answers
    loadingInbox = false;
    if (ok) {
        rowsLoaded = *got;
        total = *counted;
        // The list shrank under this page (requests reported elsewhere): show its last page.
        const int last = int(std::max<qint64>(1, (total + pageSize - 1) / pageSize));
        // With 50 rows a page and the total down to 100, last is (100 + 49) / 50 = 2, so an empty
        // page 3 is replaced by page 2. A total of 0 gives last 1, so an empty first page is
        // accepted. The repeat asks for a lower page than before, which ends the recursion, and it
        // does its own redraw, hence the return.
        if (rowsLoaded.isEmpty() && page > last) {
            page = last;
            co_await _load();
            co_return;
        }
    }
    rebuild();
}

// When opened from the inbox, selected is still empty during the fetch, so the inbox stays up
// until the reply arrives. On failure selected keeps its former value and the redraw shows the
// error text.
QCoro::Task<> RadiologyScreen::_detail(QString id) {
    QPointer<RadiologyScreen> self(this);
    loadingDetail = true;
    rebuild();
    auto got = std::make_shared<Json>();
    Action fetch = [this, id, got]() -> QCoro::Task<> {
        *got = co_await call(QStringLiteral("GET"),
                             QStringLiteral("/api/imaging/requests/") + pathSegment(id));
    };
    auto fail = [this](QString text) { message = text; };
    const bool ok = co_await attempt(this, std::move(fetch), std::move(fail));
    if (!self)
        co_return;
    if (ok)
        selected = *got;
    loadingDetail = false;
    rebuild();
}

// Reloads the open request first, then the inbox behind it, so going back to the list shows the
// new status too.
QCoro::Task<> RadiologyScreen::_refreshBoth() {
    QPointer<RadiologyScreen> self(this);
    if (selected)
        co_await _detail(jsonText(jv(*selected, "id")));
    if (self)
        co_await _load();
}

// Asks for a day, then a time, and sends nothing if either picker is dismissed. Days from
// yesterday to 730 days ahead can be picked.
QCoro::Task<> RadiologyScreen::_schedule() {
    QPointer<RadiologyScreen> self(this);
    const QDate today = QDate::currentDate();
    const auto day = co_await Pickers::date(this, today, today.addDays(-1), today.addDays(730));
    if (!self || !day)
        co_return;
    const auto time = co_await Pickers::time(this, QTime(9, 0));
    // selected is tested after both waits because it is dereferenced below and is empty whenever
    // no request is open.
    if (!self || !time || !selected)
        co_return;
    // The picked time is the user's local time and is sent in UTC: 09:00 at UTC+3 goes out as
    // 06:00 with a trailing Z. Seconds are zero.
    const QDateTime local(*day, QTime(time->hour(), time->minute()), Qt::LocalTime);
    const QString when = local.toUTC().toString(Qt::ISODateWithMs);
    // Taken before the request is sent, so the call keeps to this request even if selected changes
    // while it waits.
    const QString id = pathSegment(jsonText(jv(*selected, "id")));
    Action send = [this, id, when]() -> QCoro::Task<> {
        const Json body = {{"scheduledFor", when.toStdString()}};
        co_await call(QStringLiteral("PATCH"),
                      QStringLiteral("/api/imaging/requests/") + id + QStringLiteral("/schedule"),
                      body);
    };
    auto fail = [this](QString text) { message = text; };
    const bool ok = co_await attempt(this, std::move(send), std::move(fail));
    if (!self)
        co_return;
    if (!ok) {
        rebuild();
        co_return;
    }
    // Set before the refresh, so the redraws that follow can show it.
    message = QStringLiteral("Exam scheduled");
    co_await _refreshBoth();
}

// DONE is the one status sent from here; scheduling and reporting go through their own endpoints.
QCoro::Task<> RadiologyScreen::_setStatus() {
    QPointer<RadiologyScreen> self(this);
    if (!selected)
        co_return;
    const QString id = pathSegment(jsonText(jv(*selected, "id")));
    Action send = [this, id]() -> QCoro::Task<> {
        const Json body = {{"status", "DONE"}};
        co_await call(QStringLiteral("PATCH"),
                      QStringLiteral("/api/imaging/requests/") + id + QStringLiteral("/status"),
                      body);
    };
    auto fail = [this](QString text) { message = text; };
    const bool ok = co_await attempt(this, std::move(send), std::move(fail));
    if (!self)
        co_return;
    if (!ok) {
        rebuild();
        co_return;
    }
    message = QStringLiteral("Status updated to DONE");
    co_await _refreshBoth();
}

QCoro::Task<> RadiologyScreen::_report() {
    QPointer<RadiologyScreen> self(this);
    if (!selected)
        co_return;
    const QString id = pathSegment(jsonText(jv(*selected, "id")));
    // Shared by the dialog's builder, its enabled test and the send step. They live outside the
    // dialog's widgets, so typed text and the tick survive when the body is built again.
    auto text = std::make_shared<TextController>();
    auto finding = std::make_shared<TextController>();
    auto critical = std::make_shared<bool>(false);
    DialogBuilder build = [text, finding, critical](std::function<void()> redraw) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->addWidget(lbl(QStringLiteral("Report")));
        auto* report =
            tf(*text, {.hint = QStringLiteral("Findings, impressions, recommendations..."),
                       .lines = 8,
                       .onChanged = [redraw](QString) { redraw(); }});
        report->setObjectName(QStringLiteral("reportText"));
        v->addWidget(report);
        auto* box =
            new QCheckBox(QStringLiteral("Critical finding: alert the requesting clinician now"));
        box->setObjectName(QStringLiteral("reportCritical"));
        // Restored before the signal is connected; the other way round, setting a ticked box would
        // emit toggled and ask for a redraw in the middle of building.
        box->setChecked(*critical);
        QObject::connect(box, &QCheckBox::toggled, box, [critical, redraw](bool on) {
            *critical = on;
            redraw();
        });
        v->addWidget(pui::box(box, QColor(0xFE, 0xF2, 0xF2), QColor(0xFE, 0xCA, 0xCA), 8));
        // The field exists only in a body built with the box ticked, which is why toggling asks
        // for a redraw.
        if (*critical) {
            auto* f = tf(*finding, {.hint = QStringLiteral("Critical finding (short)")});
            f->setObjectName(QStringLiteral("criticalFinding"));
            // The limit is set only if the widget tf returns really is a QLineEdit, the class that
            // has setMaxLength.
            if (auto* line = qobject_cast<QLineEdit*>(f))
                line->setMaxLength(500);
            v->addWidget(f);
            v->addWidget(pui::grey(QStringLiteral("%1/500").arg(finding->text().size()), 11));
        }
        return w;
    };
    Action send = [this, id, text, finding, critical]() -> QCoro::Task<> {
        // The short finding is added only while the box is ticked: text typed before unticking it
        // again stays in the controller but is not sent.
        Json body = {{"reportText", text->text().toStdString()}, {"critical", *critical}};
        if (*critical)
            body["criticalFinding"] = finding->text().toStdString();
        co_await call(QStringLiteral("POST"),
                      QStringLiteral("/api/imaging/requests/") + id + QStringLiteral("/report"),
                      body);
    };
    // A report of nothing but spaces does not enable submitting. The trimming serves this test
    // alone; the text is sent as typed.
    DialogOptions options{.enabled = [text] { return !text->text().trimmed().isEmpty(); }};
    const bool ok =
        co_await dialog(QStringLiteral("Write Imaging Report"), std::move(build),
                        QStringLiteral("Submit Report"), std::move(send), std::move(options));
    if (!self || !ok)
        co_return;
    message = QStringLiteral("Report submitted");
    co_await _refreshBoth();
}

QWidget* RadiologyScreen::_inbox() {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    auto* refresh =
        btn(QStringLiteral("Refresh"), [this] { _load(); }, {.icon = QStringLiteral("refresh")});
    refresh->setObjectName(QStringLiteral("radiologyRefresh"));
    v->addWidget(pageHeader(QStringLiteral("Imaging Inbox"), std::nullopt, {refresh}));
    v->addWidget(messageBar(message));
    // Chips and facts wrap, so the page keeps to a small window.
    auto* chips = new FlowLayout(nullptr, 6, 6);
    for (const QString& code : kFilters) {
        const bool current = code == filter;
        // Counts within rowsLoaded, the page last fetched, and not across the server's whole
        // queue. With ALL chosen and three scheduled rows on the page, the chip reads "Scheduled
        // (3)".
        int n = 0;
        for (const Json& r : rowsLoaded)
            n += js(r, "status") == code ? 1 : 0;
        const QString label = code == QLatin1String("ALL") ? QStringLiteral("All")
                              : current                    ? statusLabel(code)
                                        : statusLabel(code) + QStringLiteral(" (%1)").arg(n);
        auto* chip =
            btn(label, current ? std::function<void()>([] {}) : std::function<void()>([this, code] {
                    // Both are set before _load, which reads them while composing its path. The
                    // page goes back to 1 because the old page number may lie past the end of the
                    // new filter's list.
                    filter = code;
                    page = 1;
                    _load();
                }),
                {.primary = current});
        chip->setObjectName(QStringLiteral("radChip_") + code);
        chips->addWidget(chip);
    }
    v->addLayout(chips);
    // rowsLoaded still holds the previous rows during a load. Returning here keeps them, and the
    // pager, from appearing under the newly chosen filter or page.
    if (loadingInbox) {
        v->addWidget(center(QStringLiteral("Loading imaging requests...")));
        return w;
    }
    if (rowsLoaded.isEmpty()) {
        v->addWidget(center(QStringLiteral("No imaging requests found.")));
        return w;
    }
    QList<CellRow> cells;
    for (const Json& r : rowsLoaded) {
        auto* patient = new QWidget;
        auto* ph = new QHBoxLayout(patient);
        ph->setContentsMargins(0, 0, 0, 0);
        ph->addWidget(pui::text(orDash(js(r, "patient_name")) + QLatin1Char(' ')));
        if (!js(r, "patient_code").isEmpty())
            ph->addWidget(
                pui::grey(QStringLiteral("(") + js(r, "patient_code") + QStringLiteral(")")));
        ph->addStretch();
        // Seven cells, in the order of the headings and widths passed to table below; a new column
        // must be added in the three places alike.
        cells << CellRow{cell(examTypeWord(js(r, "type"))),
                         cell(orDash(js(r, "body_part"))),
                         patient,
                         priorityBadge(js(r, "priority")),
                         statusBadgeOf(js(r, "status")),
                         cell(_d(jv(r, "created_at"))),
                         cell(_dt(jv(r, "scheduled_for")))};
    }
    v->addWidget(
        table({"Type", "Body Part", "Patient", "Priority", "Status", "Requested", "Scheduled"},
              cells, {1, 1, 2, 1, 1, 1, 2}, {.onTap = [this](int i) {
                  // The index is looked up in rowsLoaded at the time of the tap, not in a copy
                  // from when the table was drawn, so it relies on the rows having the same order
                  // and is checked against the current size.
                  if (i >= 0 && i < rowsLoaded.size())
                      _detail(jsonText(jv(rowsLoaded[i], "id")));
              }}));
    if (total > pageSize)
        v->addWidget(_pager());
    return w;
}

// "Showing 51–100 of 1,234 requests" with Prev and Next, the newest requests on page 1.
QWidget* RadiologyScreen::_pager() {
    // Rounds up: 1,234 requests at 50 a page give (1234 + 49) / 50 = 25 pages. Page 2 shows 51 to
    // 100, and page 25 starts at 1201 with its end cut from 1250 to 1234.
    const qint64 pages = (total + pageSize - 1) / pageSize;
    const qint64 first = qint64(page - 1) * pageSize + 1;
    const qint64 last = std::min<qint64>(qint64(page) * pageSize, total);
    auto go = [this](int to) {
        return std::function<void()>([this, to] {
            page = to;
            _load();
        });
    };
    // At either end the button gets an empty function instead of a handler, so page cannot be
    // moved below 1 or past the last page from here.
    auto* prev = btn(QStringLiteral("Prev"), page > 1 ? go(page - 1) : std::function<void()>());
    prev->setObjectName(QStringLiteral("radPrev"));
    auto* next = btn(QStringLiteral("Next"), page < pages ? go(page + 1) : std::function<void()>());
    next->setObjectName(QStringLiteral("radNext"));
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 8, 0, 0);
    h->addWidget(pui::grey(QStringLiteral("Showing %1–%2 of ").arg(first).arg(last) +
                               jfmt(double(total)) + QStringLiteral(" requests"),
                           13, QStringLiteral("radPagerText")));
    h->addStretch();
    h->addWidget(prev);
    h->addWidget(next);
    return w;
}

// Needs selected to be set, which rebuild checks before calling. The copy keeps the values steady
// while the widgets are built.
QWidget* RadiologyScreen::_detailView() {
    const Json r = *selected;
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    auto* back = btn(QStringLiteral("Back to Inbox"),
                     [this] {
                         // Clearing selected is what switches the view. The inbox is drawn from
                         // the rows already held, with filter and page unchanged, and the server
                         // is not asked again.
                         selected.reset();
                         rebuild();
                     },
                     {.icon = QStringLiteral("arrow_back")});
    back->setObjectName(QStringLiteral("backToInbox"));
    v->addWidget(pui::row({back}));
    v->addWidget(messageBar(message));
    // Reached with a request open, when _detail fetches it again after an action. The old facts
    // and action buttons are held back until the reply, so they cannot be pressed on an outdated
    // status.
    if (loadingDetail) {
        v->addWidget(center(QStringLiteral("Loading...")));
        return w;
    }
    const QString part =
        js(r, "body_part").isEmpty() ? QStringLiteral("Not specified") : js(r, "body_part");
    auto* card = new QWidget;
    auto* cv = new QVBoxLayout(card);
    auto* title = pui::bold(examTypeWord(js(r, "type")) + QStringLiteral(" — ") + part, 18, 700,
                            QStringLiteral("requestTitle"));
    auto* status = statusBadgeOf(js(r, "status"));
    status->setObjectName(QStringLiteral("requestStatus"));
    auto* th = new QHBoxLayout;
    th->addWidget(title, 1);
    th->addWidget(status);
    cv->addLayout(th);
    auto* patient = pui::text(orDash(js(r, "patient_name")) + QStringLiteral(" (") +
                              orDash(js(r, "patient_code")) + QStringLiteral(")"));
    auto* facts = new FlowLayout(nullptr, 16, 6);
    facts->addWidget(kv(QStringLiteral("Patient:"), patient));
    facts->addWidget(
        kv(QStringLiteral("Requested by:"), pui::text(orDash(js(r, "requested_by_name")))));
    facts->addWidget(kv(QStringLiteral("Visit:"), pui::text(orDash(js(r, "visit_code")))));
    facts->addWidget(kv(QStringLiteral("Priority:"), priorityBadge(js(r, "priority"))));
    facts->addWidget(kv(QStringLiteral("Requested:"), pui::text(_dt(jv(r, "created_at")))));
    if (!jv(r, "scheduled_for").is_null())
        facts->addWidget(
            kv(QStringLiteral("Scheduled:"),
               pui::text(_dt(jv(r, "scheduled_for")), {}, QStringLiteral("requestScheduled"))));
    cv->addLayout(facts);
    if (!js(r, "clinical_notes").isEmpty()) {
        cv->addWidget(pui::grey(QStringLiteral("Clinical Notes:")));
        cv->addWidget(pui::box(pui::text(js(r, "clinical_notes")), QColor(0xEF, 0xF6, 0xFF),
                               QColor(0xBF, 0xDB, 0xFE), 8));
    }
    v->addWidget(webCard(card));

    auto* actions = new QWidget;
    auto* av = new QVBoxLayout(actions);
    av->addWidget(heading(QStringLiteral("Actions"), QStringLiteral("description")));
    // REQUESTED offers all three actions, SCHEDULED offers Mark Done and Write Report, and DONE
    // offers Write Report alone. Any other status, REPORTED included, leaves the card without
    // buttons. A report can thus be written without first marking the exam done.
    const QString s = js(r, "status");
    auto* ah = new QHBoxLayout;
    // Captures by reference, which is fine because add is used only within this call; the handlers
    // passed to it outlive the call and so capture just this.
    auto add = [&](const QString& text, const QString& name, std::function<void()> f) {
        auto* b = btn(text, std::move(f));
        b->setObjectName(name);
        ah->addWidget(b);
    };
    if (s == QLatin1String("REQUESTED"))
        add(QStringLiteral("Schedule"), QStringLiteral("scheduleExam"), [this] { _schedule(); });
    if (s == QLatin1String("REQUESTED") || s == QLatin1String("SCHEDULED"))
        add(QStringLiteral("Mark Done"), QStringLiteral("markDone"), [this] { _setStatus(); });
    if (s == QLatin1String("REQUESTED") || s == QLatin1String("SCHEDULED") ||
        s == QLatin1String("DONE"))
        add(QStringLiteral("Write Report"), QStringLiteral("writeReport"), [this] { _report(); });
    ah->addStretch();
    av->addLayout(ah);
    v->addWidget(webCard(actions));

    const JsonList reports = jl(jv(r, "reports"));
    if (!reports.isEmpty()) {
        auto* rc = new QWidget;
        auto* rv = new QVBoxLayout(rc);
        rv->addWidget(heading(QStringLiteral("Reports (%1)").arg(reports.size()),
                              QStringLiteral("description")));
        for (int i = 0; i < reports.size(); ++i) {
            const Json& rep = reports[i];
            rv->addWidget(pui::box(
                pui::column(
                    {pui::grey(js(rep, "reported_by_name") + QStringLiteral(" · ") +
                               _dt(jv(rep, "created_at"))),
                     pui::text(js(rep, "report_text"), {}, QStringLiteral("reportText%1").arg(i))}),
                QColor(0xF8, 0xFA, 0xFC), Theme::lines, 8));
        }
        v->addWidget(webCard(rc));
    }
    return w;
}

// Must be called after a change of state for it to show. selected decides the view, so a _load
// that finishes while a request is open redraws the details and not the inbox. Whatever has to
// survive a redraw belongs in a member, not in a widget.
void RadiologyScreen::rebuild() {
    pui::clear(_region);
    _region->addWidget(selected ? _detailView() : _inbox());
}
