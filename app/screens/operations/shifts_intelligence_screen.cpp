/*
 * Draws one page of shift reporting in a form picked by the mode string: active alerts with
 * handover notes, live coverage with its rules, or, for other values, an attendance report. Data
 * flows one way: _load fetches the JSON for the mode into the member lists, then rebuild discards
 * the widgets and draws new ones from those lists. _decide, _deleteRule and _ruleForm send their
 * change and then call _load, so the page shows the server's state and not a local edit. The
 * screen can be deleted while a request is pending, so its coroutines hold a QPointer to it and
 * test that before they touch members again.
 */
#include "screens/operations/shifts_intelligence_screen.h"

#include "api/desktop_api.h"
#include "kit/flow_layout.h"
#include "kit/web_ui.h"
#include "kit/words.h"
#include "screens/operations/shifts_rules.h"
#include "screens/operations/shifts_ui.h"

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

using namespace shiftrules;
using namespace shiftui;

ShiftsIntelligenceScreen::ShiftsIntelligenceScreen(DesktopApi& api, QString mode, QWidget* parent)
    : QWidget(parent), api(api), mode(std::move(mode)) {
    setObjectName(QStringLiteral("ShiftsIntelligenceScreen"));
    // Kept as ISO text because the handover query takes it in that form; _pickNotesDate overwrites
    // it with the picked value.
    notesDate = QDate::currentDate().toString(Qt::ISODate);
    _body = scrollPage(this);
    // Draws the page at once from the still empty lists; _load draws it again when the answers are
    // in.
    rebuild();
    // A constructor cannot await. The QCoro task starts at the call and runs on after the returned
    // Task is dropped, and _load turns failures into the message itself.
    _load();
    timer = new QTimer(this);
    timer->setObjectName(QStringLiteral("shiftsIntelligenceTimer"));
    // Alerts and coverage reload on each timeout, while the attendance report stays as first
    // loaded. The member must be written this->mode, since the plain name would mean the
    // constructor's parameter, which has been moved from.
    connect(timer, &QTimer::timeout, this, [this] {
        if (this->mode == QLatin1String("alerts") || this->mode == QLatin1String("coverage"))
            _load();
    });
    timer->start(refreshIntervalMs);
}

// The start lies 2592000 seconds back, which is 30 days of 86400 seconds. For noon on 31 March the
// pair is 1 March and 31 March, both as ISO dates.
QPair<QString, QString> ShiftsIntelligenceScreen::reportRange(const QDateTime& now) {
    return {now.addSecs(-2592000).date().toString(Qt::ISODate), now.date().toString(Qt::ISODate)};
}

// Collects the answers in locals and stores them after the last request of the branch, so a
// failure halfway leaves the earlier lists on the page with the message above them. Both outcomes
// end in loaded and rebuild; the early returns are for a screen that is gone.
QCoro::Task<> ShiftsIntelligenceScreen::_load() {
    QPointer<ShiftsIntelligenceScreen> self(this);
    // Counted at the start, so loads that fail or are still running are included.
    ++loads;
    try {
        if (mode == QLatin1String("alerts")) {
            // Reads alertsPage at each call, so the second request below picks up the corrected
            // page. With a page size of 20, page 3 gives offset 40. The product is widened to
            // qint64 before multiplying, so it cannot overflow int.
            const auto alertsAt = [this] {
                return QStringLiteral("/api/shifts/alerts?status=ACTIVE&limit=%1&offset=%2")
                    .arg(alertsPageSize)
                    .arg(qint64(alertsPage - 1) * alertsPageSize);
            };
            Json a = co_await call(QStringLiteral("GET"), alertsAt());
            if (!self)
                co_return;
            // Resolving the last alerts of the last page leaves it empty: show the page before.
            const qint64 total = qint64(jn(jv(a, "total")));
            // Rounds up to the last page that still has rows: with 40 alerts left, a page size of
            // 20 and page 3 open, (40 + 19) / 20 gives page 2. A total of 0 is kept out because
            // the formula would then give page 0 and a negative offset.
            if (rows(a).isEmpty() && alertsPage > 1 && total > 0) {
                alertsPage = int((total + alertsPageSize - 1) / alertsPageSize);
                a = co_await call(QStringLiteral("GET"), alertsAt());
                if (!self)
                    co_return;
            }
            const Json n =
                co_await call(QStringLiteral("GET"),
                              QStringLiteral("/api/shifts/handover?date=") + queryValue(notesDate));
            if (!self)
                co_return;
            // Alerts, total and notes change together, after both requests have succeeded. The
            // total is the server's count and not the length of this page; the badge and the pager
            // in _alerts depend on it.
            alerts = rows(a);
            alertsTotal = qint64(jn(jv(a, "total")));
            notes = rows(n);
        } else if (mode == QLatin1String("coverage")) {
            const Json status =
                co_await call(QStringLiteral("GET"), QStringLiteral("/api/shifts/coverage-status"));
            if (!self)
                co_return;
            // Worked out now but held in a local until the other requests are done, so the bars
            // and the rule cards come from the same load.
            const QList<Json> made = coverageRows(jv(status, "rules"), jv(status, "liveStaff"));
            const Json r =
                co_await call(QStringLiteral("GET"), QStringLiteral("/api/shifts/coverage-rules"));
            if (!self)
                co_return;
            const Json t =
                co_await call(QStringLiteral("GET"), QStringLiteral("/api/shifts/types"));
            if (!self)
                co_return;
            // Sites and departments only fill the choices in _ruleForm. If either request fails,
            // its list stays empty and the coverage page still loads.
            JsonList s, d;
            try {
                const Json got = co_await api.listSites();
                s = rows(got);
            } catch (...) {
            }
            // Placed after the catch so that it covers both the answer and the failure; the next
            // request would otherwise go through a deleted screen.
            if (!self)
                co_return;
            // Has its own try block, so a failure to list the sites does not skip the departments.
            try {
                const Json got =
                    co_await call(QStringLiteral("GET"), QStringLiteral("/api/departments"));
                d = rows(got);
            } catch (...) {
            }
            if (!self)
                co_return;
            coverage = made;
            rules = rows(r);
            types = rows(t);
            sites = s;
            departments = d;
        } else {
            const auto [from, to] = reportRange(QDateTime::currentDateTime());
            const Json rep =
                co_await call(QStringLiteral("GET"),
                              QStringLiteral("/api/shifts/attendance-report?startDate=") +
                                  queryValue(from) + QStringLiteral("&endDate=") + queryValue(to));
            if (!self)
                co_return;
            attendance = rows(rep);
        }
        // Reached only when the whole branch succeeded, so an earlier error disappears with the
        // next good load.
        message.reset();
    } catch (...) {
        // A request can also fail after the screen has gone, so the test comes before the message
        // is written.
        if (!self)
            co_return;
        message = failureMessage(std::current_exception());
    }
    // Set after a failure too. From here on an empty list counts as a result, and the texts for
    // empty alerts and coverage may appear.
    loaded = true;
    rebuild();
}

// Posts one alert's new state and reloads only if run reports success. The id is taken by value
// because the coroutine outlives the button callback that passes it. If the resolved alert was the
// last on its page, the reload moves back to a page with rows.
QCoro::Task<> ShiftsIntelligenceScreen::_decide(QString id, bool resolve) {
    QPointer<ShiftsIntelligenceScreen> self(this);
    // A coroutine lambda reads its captures from the lambda object and not from its own frame, so
    // that object has to live until the request ends. It is handed over to run by move.
    Action send = [this, id, resolve]() -> QCoro::Task<> {
        const QString path =
            QStringLiteral("/api/shifts/alerts/") + pathSegment(id) +
            (resolve ? QStringLiteral("/resolve") : QStringLiteral("/acknowledge"));
        co_await call(QStringLiteral("POST"), path);
    };
    const QString okText =
        resolve ? QStringLiteral("Alert resolved") : QStringLiteral("Alert acknowledged");
    if (!co_await run(std::move(send), okText) || !self)
        co_return;
    co_await _load();
}

QCoro::Task<> ShiftsIntelligenceScreen::_deleteRule(QString id) {
    QPointer<ShiftsIntelligenceScreen> self(this);
    // The unnamed parameter is the callback that _ruleForm calls after a choice; this text is
    // fixed, so it is not needed.
    DialogBuilder build = [](std::function<void()>) -> QWidget* {
        return new QLabel(QStringLiteral("Delete this coverage rule?"));
    };
    Action remove = [this, id]() -> QCoro::Task<> {
        co_await call(QStringLiteral("DELETE"),
                      QStringLiteral("/api/shifts/coverage-rules/") + pathSegment(id));
    };
    DialogOptions options{.destructive = true, .name = QStringLiteral("deleteRuleDialog")};
    const bool done =
        co_await dialog(QStringLiteral("Delete rule"), std::move(build), QStringLiteral("Delete"),
                        std::move(remove), std::move(options));
    // Without a confirmed deletion nothing has changed, so there is no toast and no reload.
    if (!self || !done)
        co_return;
    toast(QStringLiteral("Rule deleted"));
    co_await _load();
}

// An empty result from pickDate leaves the date as it was.
QCoro::Task<> ShiftsIntelligenceScreen::_pickNotesDate() {
    QPointer<ShiftsIntelligenceScreen> self(this);
    const auto picked = co_await pickDate(notesDate);
    if (!self || !picked)
        co_return;
    notesDate = *picked;
    // Shows the new date while the request runs; the notes list follows when _load rebuilds the
    // page.
    rebuild();
    co_await _load();
}

namespace {
// The choices made in the rule dialog, held apart from its widgets so they outlast a redraw. The
// strings are ids or codes, and an empty one means nothing chosen; role starts filled, department
// and type do not. The minimum stays text until it is sent.
struct RuleForm {
    QString site, department, role = QStringLiteral("NURSE"), type;
    TextController minimum{QStringLiteral("1")};
};
} // namespace

// The form sits in a shared_ptr because the builder, the dropdown callbacks, the enabled test and
// the create action all work on the same values, and none of them can rely on the others'
// lifetime.
QCoro::Task<> ShiftsIntelligenceScreen::_ruleForm() {
    QPointer<ShiftsIntelligenceScreen> self(this);
    auto form = std::make_shared<RuleForm>();
    // Copies, because the timer may reload the page and replace the member lists while the dialog
    // is open. The choices stay the same, and the builder needs no access to the screen.
    const JsonList siteList = sites, depList = departments, typeList = types;
    DialogBuilder build = [form, siteList, depList,
                           typeList](std::function<void()> again) -> QWidget* {
        auto options = [](const QString& none, const JsonList& records) {
            // The first entry has an empty id. For the site it is a real choice, "All Sites", sent
            // as an empty siteId; for department and type it means still unchosen.
            Options o = {{QString(), none}};
            for (const Json& r : records)
                o.append({txt(jv(r, "id")), txt(jv(r, "name"))});
            return o;
        };
        auto* site = WebKit::dd(form->site, options(QStringLiteral("All Sites"), siteList),
                                [form, again](const QString& v) {
                                    // The value is stored before again() is called, so whatever
                                    // that redraws or checks sees the new choice.
                                    form->site = v;
                                    again();
                                });
        site->setObjectName(QStringLiteral("ruleSite"));
        auto* dep =
            WebKit::dd(form->department, options(QStringLiteral("Select Department"), depList),
                       [form, again](const QString& v) {
                           form->department = v;
                           again();
                       });
        dep->setObjectName(QStringLiteral("ruleDepartment"));
        Options roles;
        for (const char* r : {"NURSE", "DOCTOR", "RECEPTION", "LAB_TECHNICIAN", "PHARMACIST"})
            roles.append({QString::fromLatin1(r), QString::fromLatin1(r)});
        auto* role = WebKit::dd(form->role, roles, [form, again](const QString& v) {
            // An empty value is ignored, so the form keeps its last role and a rule is not sent
            // without one.
            if (!v.isEmpty())
                form->role = v;
            again();
        });
        role->setObjectName(QStringLiteral("ruleRole"));
        auto* type = WebKit::dd(form->type, options(QStringLiteral("Select Type"), typeList),
                                [form, again](const QString& v) {
                                    form->type = v;
                                    again();
                                });
        type->setObjectName(QStringLiteral("ruleType"));
        auto* minimum = WebKit::tf(form->minimum, {.number = true});
        minimum->setObjectName(QStringLiteral("ruleMinimum"));
        return column({WebKit::lbl(QStringLiteral("Site")), site,
                       WebKit::lbl(QStringLiteral("Department")), dep,
                       WebKit::lbl(QStringLiteral("Role")), role,
                       WebKit::lbl(QStringLiteral("Shift Type")), type,
                       WebKit::lbl(QStringLiteral("Minimum Required Staff")), minimum},
                      6);
    };
    Action create = [this, form]() -> QCoro::Task<> {
        bool ok = false;
        // Text that is not a whole number, or does not fit an int, clears ok and 1 is sent: " 3 "
        // gives 3, while "" and "abc" give 1.
        const int minimum = form->minimum.text().trimmed().toInt(&ok);
        const Json body = {{"siteId", form->site.toStdString()},
                           {"departmentId", form->department.toStdString()},
                           {"role", form->role.toStdString()},
                           {"shiftTypeId", form->type.toStdString()},
                           {"minimumRequired", ok ? minimum : 1}};
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/shifts/coverage-rules"), body);
    };
    // Department and type have no default, so enabled holds only once both are chosen. Site may
    // stay empty, and role and minimum start with usable values.
    DialogOptions options{
        .enabled = [form] { return !form->department.isEmpty() && !form->type.isEmpty(); },
        .name = QStringLiteral("ruleDialog")};
    const bool done =
        co_await dialog(QStringLiteral("New Coverage Rule"), std::move(build),
                        QStringLiteral("Create Rule"), std::move(create), std::move(options));
    if (!self || !done)
        co_return;
    toast(QStringLiteral("Coverage rule created"));
    co_await _load();
}

// Builds the alerts card and the notes card from the loaded lists, without any request. Button
// callbacks go through the guarded pointer. The counter i numbers object names by position on the
// page, not by alert id, so the names move to other alerts after a reload.
QWidget* ShiftsIntelligenceScreen::_alerts() {
    QPointer<ShiftsIntelligenceScreen> self(this);
    auto* count = webBadge(QStringLiteral("%1 Active").arg(jfmt(double(alertsTotal))), Theme::red);
    count->setObjectName(QStringLiteral("activeCount"));
    QList<QWidget*> first = {
        row({text(QStringLiteral("Active Workforce Alerts"), 15, 600), count}),
        grey(QStringLiteral("Critical attendance and coverage issues requiring attention"), 12)};
    // Before the first load ends, an empty list means only that nothing is known yet, so the
    // all-clear text waits for loaded.
    if (alerts.isEmpty() && loaded)
        first << grey(QStringLiteral("No active workforce alerts. Everything is running smoothly."),
                      12, QStringLiteral("noAlerts"));
    int i = 0;
    for (const Json& a : alerts) {
        const QString id = txt(jv(a, "id"));
        // Underscores become spaces for display, so a type such as LATE_ARRIVAL reads LATE
        // ARRIVAL.
        QList<QWidget*> line = {webBadge(
            js(a, "alert_type").replace(QLatin1Char('_'), QLatin1Char(' ')), Theme::grey, false)};
        if (!js(a, "staff_name").isEmpty())
            line << grey(js(a, "staff_name"), 12);
        // The id stands in only when the name is null. A name that is present but empty stays
        // empty, and its bullet is left out.
        QString dept = js(a, "department_name");
        if (jv(a, "department_name").is_null())
            dept = txt(jv(a, "department_id"));
        if (!dept.isEmpty())
            line << grey(QStringLiteral("• ") + dept, 12);
        line << grey(QStringLiteral("• ") + hm(jv(a, "created_at")), 12);
        // The id is captured by value, because the next reload replaces the list that the loop
        // variable refers to.
        auto* ack = WebKit::btn(QStringLiteral("Acknowledge"), [self, id] {
            if (self)
                self->_decide(id, false);
        });
        ack->setObjectName(QStringLiteral("acknowledge%1").arg(i));
        auto* resolve = WebKit::btn(QStringLiteral("Resolve"),
                                    [self, id] {
                                        if (self)
                                            self->_decide(id, true);
                                    },
                                    {.primary = true});
        resolve->setObjectName(QStringLiteral("resolve%1").arg(i));
        first << cardBox(
            row({column({text(alertText(a), 13, 500, {}, QStringLiteral("alertText%1").arg(i)),
                         row(line, 6)}),
                 spacer(), ack, resolve},
                8, false),
            QStringLiteral("alertBox%1").arg(i));
        ++i;
    }
    if (alertsTotal > alertsPageSize) {
        // With 45 alerts and a page size of 20 there are 3 pages. Page 3 starts at 2 * 20 + 1 =
        // 41, and its 5 rows end at 45. The end comes from the rows received and is capped at the
        // total.
        const qint64 pages = (alertsTotal + alertsPageSize - 1) / alertsPageSize;
        const qint64 firstShown = qint64(alertsPage - 1) * alertsPageSize + 1;
        const qint64 lastShown = std::min<qint64>(firstShown + alerts.size() - 1, alertsTotal);
        // The page number changes first because _load reads it when it builds the request; the
        // buttons and the range text follow with the rebuild.
        const auto turn = [self](int by) {
            if (!self)
                return;
            self->alertsPage += by;
            self->_load();
        };
        // On page 1 Prev is given an empty function, as is Next on the last page, so there is no
        // page turn to run from there.
        auto* prev = WebKit::btn(QStringLiteral("Prev"),
                                 alertsPage > 1 ? std::function<void()>([turn] { turn(-1); })
                                                : std::function<void()>());
        prev->setObjectName(QStringLiteral("alertsPrev"));
        auto* next = WebKit::btn(QStringLiteral("Next"),
                                 alertsPage < pages ? std::function<void()>([turn] { turn(1); })
                                                    : std::function<void()>());
        next->setObjectName(QStringLiteral("alertsNext"));
        first << row({grey(QStringLiteral("Showing %1–%2 of ").arg(firstShown).arg(lastShown) +
                               jfmt(double(alertsTotal)) + QStringLiteral(" alerts"),
                           12, QStringLiteral("alertsRange")),
                      spacer(), prev, next},
                     8, false);
    }
    auto* pick = WebKit::btn(QStringLiteral("Pick"), [self] {
        if (self)
            self->_pickNotesDate();
    });
    pick->setObjectName(QStringLiteral("notesPick"));
    QList<QWidget*> second = {
        row({text(QStringLiteral("Handover Notes"), 15, 600), spacer(),
             text(dayDateOf(notesDate), 13, 500, {}, QStringLiteral("notesDate")), pick},
            8, false),
        grey(QStringLiteral("Shift-to-shift communication across departments"), 12)};
    if (notes.isEmpty())
        second << grey(QStringLiteral("No handover notes for this date."), 12,
                       QStringLiteral("noNotes"));
    // Starts again at 0, since the notes have their own numbered names.
    i = 0;
    for (const Json& n : notes) {
        QList<QWidget*> top = {text(js(n, "author_name"), 13, 700)};
        if (!js(n, "shift_type_name").isEmpty())
            top << webBadge(js(n, "shift_type_name"));
        top << spacer() << grey(hm(jv(n, "created_at")), 12);
        second << tinted(column({row(top, 6, false), text(js(n, "notes"), 13, 400, Theme::ink,
                                                          QStringLiteral("noteText%1").arg(i))}),
                         Theme::muted);
        ++i;
    }
    return column({cardBox(column(first, 8), QStringLiteral("alertsCard")),
                   cardBox(column(second, 8), QStringLiteral("notesCard"))},
                  10);
}

// Shows two lists from the same load: the bars come from coverage, made by coverageRows out of the
// live status, and the cards from rules, the stored definitions that can be deleted.
QWidget* ShiftsIntelligenceScreen::_coverage() {
    QPointer<ShiftsIntelligenceScreen> self(this);
    QList<QWidget*> first = {
        text(QStringLiteral("Live Coverage Status"), 15, 600),
        grey(QStringLiteral("Staffing levels vs. requirements by department"), 12)};
    if (coverage.isEmpty() && loaded)
        first << grey(QStringLiteral("No coverage rules defined or no active shifts."), 12,
                      QStringLiteral("noCoverage"));
    int i = 0;
    for (const Json& c : coverage) {
        const double required = jn(jv(c, "required")), active = jn(jv(c, "active"));
        // The bar gets the unrounded numbers; rounding applies only to the printed ones, where 2.5
        // would read 3.
        const Bar b = coverageBar(required, active);
        first << row({text(js(c, "dept"), 13, 500),
                      webBadge(roleWord(js(c, "role")), Theme::grey, false), spacer(),
                      text(QString::number(std::llround(active)), 13, 700, b.color,
                           QStringLiteral("coverageActive%1").arg(i)),
                      text(QStringLiteral(" / ") + QString::number(std::llround(required)), 13)},
                     6, false);
        first << bar(b.fill, b.color, QStringLiteral("coverageBar%1").arg(i));
        ++i;
    }
    auto* add = WebKit::btn(QStringLiteral("New Rule"),
                            [self] {
                                if (self)
                                    self->_ruleForm();
                            },
                            {.primary = true, .icon = QStringLiteral("add")});
    add->setObjectName(QStringLiteral("newRule"));
    auto* wrap = new QWidget;
    auto* flow = new FlowLayout(wrap, 10, 10);
    i = 0;
    for (const Json& r : rules) {
        const QString id = txt(jv(r, "id"));
        QString dept = js(r, "department_name");
        if (jv(r, "department_name").is_null())
            dept = txt(jv(r, "departmentId"));
        // A null site name is shown with the same words as the empty choice in _ruleForm.
        const QString site =
            jv(r, "site_name").is_null() ? QStringLiteral("All Sites") : js(r, "site_name");
        // The type name is looked for in the nested shiftType object first and, if null there, in
        // the flat shift_type_name field.
        QString typeName = js(jm(jv(r, "shiftType")), "name");
        if (jv(jm(jv(r, "shiftType")), "name").is_null())
            typeName = js(r, "shift_type_name");
        // Accepts either spelling of the field. The test is for null, so a minimum of 0 under the
        // first name is kept and does not fall through to the second.
        const Json& minimum = jv(r, "minimumRequired").is_null() ? jv(r, "minimum_required")
                                                                 : jv(r, "minimumRequired");
        auto* remove = WebKit::btn(QString(),
                                   [self, id] {
                                       if (self)
                                           self->_deleteRule(id);
                                   },
                                   {.danger = true, .icon = QStringLiteral("delete")});
        remove->setObjectName(QStringLiteral("deleteRule%1").arg(i));
        auto* card =
            cardBox(column({row({column({text(dept, 13, 700),
                                         grey(site, 12, QStringLiteral("ruleSite%1").arg(i))}),
                                 spacer(), webBadge(roleWord(js(r, "role")))},
                                6, false),
                            row({grey(typeName + QStringLiteral("   Req: ") + txt(minimum), 12,
                                      QStringLiteral("ruleLine%1").arg(i)),
                                 spacer(), remove},
                                6, false)},
                           6),
                    QStringLiteral("ruleCard%1").arg(i));
        // One fixed width keeps the cards equal, whatever the length of their names, as the flow
        // layout places them.
        card->setFixedWidth(300);
        flow->addWidget(card);
        ++i;
    }
    return column(
        {cardBox(column(first, 8), QStringLiteral("coverageCard")),
         row({column({text(QStringLiteral("Coverage Rules"), 15, 600),
                      grey(QStringLiteral(
                               "Define minimum staffing requirements per department and shift."),
                           12)}),
              spacer(), add},
             8, false),
         wrap},
        10);
}

// Counts the loaded records by status through attendanceCount and makes no request. The status
// also goes into the object name, as in count_LATE, so changing a code changes both the count and
// the name.
QWidget* ShiftsIntelligenceScreen::_attendance() {
    struct Tile {
        QString label, status;
        QColor color;
    };
    const QList<Tile> tiles = {
        {QStringLiteral("Late"), QStringLiteral("LATE"), QColor(0xD9, 0x77, 0x06)},
        {QStringLiteral("Absent"), QStringLiteral("ABSENT"), Theme::danger},
        {QStringLiteral("Overtime"), QStringLiteral("OVERTIME"), Theme::primary},
        {QStringLiteral("Early Exit"), QStringLiteral("EARLY_EXIT"), QColor(0x47, 0x55, 0x69)}};
    QList<QWidget*> row4;
    for (const Tile& t : tiles) {
        auto* tile = tinted(column({grey(t.label, 12),
                                    text(QString::number(attendanceCount(attendance, t.status)), 26,
                                         700, t.color, QStringLiteral("count_") + t.status)}),
                            t.color);
        tile->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        row4 << tile;
    }
    QList<QWidget*> parts = {text(QStringLiteral("Attendance Report"), 15, 600),
                             grey(QStringLiteral("Aggregated metrics for the last 30 days"), 12),
                             row(row4, 10, false)};
    // With no records the tiles remain, but the on-time line is left out.
    if (!attendance.isEmpty())
        parts << grey(QStringLiteral("On time: %1")
                          .arg(attendanceCount(attendance, QStringLiteral("ON_TIME"))),
                      12, QStringLiteral("onTime"));
    return cardBox(column(parts, 8), QStringLiteral("attendanceReportCard"));
}

// Draws the whole page anew from the members, so a change to them shows only after this call, and
// widget pointers from an earlier build must not be kept. Modes other than the two named ones fall
// through to attendance, just as in _load; a new mode needs a branch in both, and a place in the
// timer's test if it should refresh.
void ShiftsIntelligenceScreen::rebuild() {
    clear(_body);
    const bool alertsMode = mode == QLatin1String("alerts");
    const bool coverageMode = mode == QLatin1String("coverage");
    _body->addWidget(pageHeader(
        alertsMode     ? QStringLiteral("Shift Alerts")
        : coverageMode ? QStringLiteral("Shift Coverage")
                       : QStringLiteral("Attendance Report"),
        alertsMode     ? QStringLiteral("Active workforce alerts and handover notes.")
        : coverageMode ? QStringLiteral("Live staffing levels and coverage rules by department.")
                       : QStringLiteral("Aggregated attendance metrics and compliance tracking.")));
    auto* bar_ = messageBar(message);
    bar_->setObjectName(QStringLiteral("intelligenceMessage"));
    _body->addWidget(bar_);
    // Only the chosen builder runs, so lists that this mode does not load are not read.
    _body->addWidget(alertsMode ? _alerts() : coverageMode ? _coverage() : _attendance());
}
