/*
 * Runs an administration screen with three tabs: live attendance, the roster of one day and the
 * shift types. _init fetches the sites and then starts _loadLive and _loadRoster side by side; a
 * timer repeats the live load while its tab is selected. Both loads store their replies in fields,
 * share one message and end in rebuild, which builds only the selected tab. The assign, cancel and
 * type dialogs send their own request and, once done, run _loadRoster, which fetches the types and
 * the staff as well as the shifts.
 */
#include "screens/operations/shifts_admin_screen.h"

#include "api/desktop_api.h"
#include "kit/flow_layout.h"
#include "kit/icons.h"
#include "kit/list_view.h"
#include "kit/web_ui.h"
#include "kit/words.h"
#include "screens/operations/shifts_rules.h"
#include "screens/operations/shifts_ui.h"

#include <QComboBox>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

using namespace shiftrules;
using namespace shiftui;

// _body is made before the first rebuild, which fills it. _init only runs up to its first wait
// here, so the timer is set up while the site list is still being fetched. The timer is a child of
// the screen and ends with it.
ShiftsAdminScreen::ShiftsAdminScreen(DesktopApi& api, QWidget* parent) : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("ShiftsAdminScreen"));
    rosterDate = QDate::currentDate().toString(Qt::ISODate);
    _body = scrollPage(this);
    rebuild();
    _init();
    timer = new QTimer(this);
    timer->setObjectName(QStringLiteral("shiftsAdminTimer"));
    connect(timer, &QTimer::timeout, this, [this] { _tick(); });
    timer->start(refreshIntervalMs);
}

// Only the live tab is polled. The roster and the types are loaded at the start, after a change of
// date or site, and after a dialog has done its work.
void ShiftsAdminScreen::_tick() {
    if (tab == 0)
        _loadLive();
}

// The sites come first, but a failure there does not hold back the rest: both loads start either
// way. They are not awaited, so neither waits for the other.
QCoro::Task<> ShiftsAdminScreen::_init() {
    QPointer<ShiftsAdminScreen> self(this);
    try {
        const Json reply = co_await api.listSites();
        if (!self)
            co_return;
        sites = rows(reply);
    } catch (...) {
        // the site lists stay as they were
    }
    // Tested again because the failure path also arrives here after a wait, when the screen may
    // have gone.
    if (!self)
        co_return;
    _loadLive();
    _loadRoster();
}

// Fetches the live data and redraws whichever tab is selected at that moment. A failure keeps the
// previous live data and only sets the message.
QCoro::Task<> ShiftsAdminScreen::_loadLive() {
    QPointer<ShiftsAdminScreen> self(this);
    // Counted before the request is sent, so failed loads are included.
    ++liveLoads;
    // "all" is the screen's own marker for no filter and is not sent; the parameter is left out
    // instead.
    const QString path = liveSite == QLatin1String("all")
                             ? QStringLiteral("/api/shifts/live")
                             : QStringLiteral("/api/shifts/live?siteId=") + queryValue(liveSite);
    try {
        const Json reply = co_await call(QStringLiteral("GET"), path);
        if (!self)
            co_return;
        live = reply;
        message.reset();
    } catch (...) {
        if (!self)
            co_return;
        message = failureMessage(std::current_exception());
    }
    rebuild();
}

// Asks for the shifts, then the types, then the staff, one after the other. The replies wait in
// local variables and reach the fields together at the end, so a failure of the first or second
// request leaves roster, types and staff as they were.
QCoro::Task<> ShiftsAdminScreen::_loadRoster() {
    QPointer<ShiftsAdminScreen> self(this);
    QString path = QStringLiteral("/api/shifts?date=") + queryValue(rosterDate);
    if (rosterSite != QLatin1String("all"))
        path += QStringLiteral("&siteId=") + queryValue(rosterSite);
    try {
        const Json r = co_await call(QStringLiteral("GET"), path);
        if (!self)
            co_return;
        const Json t = co_await call(QStringLiteral("GET"), QStringLiteral("/api/shifts/types"));
        if (!self)
            co_return;
        // The staff request has its own try block, because its failure must not discard the shifts
        // and types already received. The list then stays empty and replaces the earlier one.
        JsonList users;
        try {
            const Json u = co_await call(QStringLiteral("GET"), QStringLiteral("/api/admin/users"));
            users = rows(u);
        } catch (...) {
            // without the staff list the assign dialog cannot be confirmed
        }
        // Needed after the inner block, as both its success and its failure follow a wait.
        if (!self)
            co_return;
        roster = rows(r);
        types = rows(t);
        staff = users;
        message.reset();
    } catch (...) {
        if (!self)
            co_return;
        message = failureMessage(std::current_exception());
    }
    rebuild();
}

// Changes the view without a request: the tab is drawn from the data last fetched, and the live
// tab is brought up to date by the next timer tick.
void ShiftsAdminScreen::selectTab(int index) {
    tab = index;
    rebuild();
}

QCoro::Task<> ShiftsAdminScreen::_pickRosterDate() {
    QPointer<ShiftsAdminScreen> self(this);
    const auto picked = co_await pickDate(rosterDate);
    if (!self || !picked)
        co_return;
    rosterDate = *picked;
    // Shows the new date at once; the rows below still belong to the previous day until the load
    // ends and redraws them.
    rebuild();
    co_await _loadRoster();
}

// Asks first, and sends the DELETE only as the dialog's confirm action. The id is taken by value,
// because a coroutine outlives the caller's temporary string at its first wait.
QCoro::Task<> ShiftsAdminScreen::_cancel(QString id) {
    QPointer<ShiftsAdminScreen> self(this);
    DialogBuilder build = [](std::function<void()>) -> QWidget* {
        return new QLabel(QStringLiteral("Are you sure you want to cancel this shift?"));
    };
    Action remove = [this, id]() -> QCoro::Task<> {
        co_await call(QStringLiteral("DELETE"), QStringLiteral("/api/shifts/") + pathSegment(id));
    };
    DialogOptions options{.destructive = true, .name = QStringLiteral("cancelShiftDialog")};
    // A refusal shows in the dialog, which stays open.
    const bool done =
        co_await dialog(QStringLiteral("Cancel shift"), std::move(build),
                        QStringLiteral("Cancel shift"), std::move(remove), std::move(options));
    // Giving up leaves done false, so there is neither a toast nor a reload.
    if (!self || !done)
        co_return;
    toast(QStringLiteral("Shift cancelled"));
    co_await _loadRoster();
}

namespace {
// Holds the answers of the assign dialog outside its widgets. The dialog's content is built anew
// after a choice, and the new widgets take their values from here.
struct AssignForm {
    QString user, type, site, date;
    TextController notes;
};
// Plays the same part for the type dialog; its four values are free text, the times included.
struct TypeForm {
    TextController name, code, start, end;
};

// Reads a value that can come under two key spellings, such as default_start_time and
// defaultStartTime. The second key is used only when the first is null; an empty string under the
// first key counts as a value and is returned.
QString firstOf(const Json& r, const char* a, const char* b) {
    const Json& v = jv(r, a);
    return v.is_null() ? txt(jv(r, b)) : txt(v);
}

// Opens the time picker on the field's text and writes the choice back as HH:mm. The caller's
// rebuild runs last, so that it sees the new text.
QCoro::Task<> pickTime(QPointer<QWidget> where, TextController* field,
                       std::function<void()> rebuild) {
    const QStringList parts = field->text().split(QLatin1Char(':'));
    bool okH = false, okM = false;
    const int h = parts.value(0).toInt(&okH);
    const int m = parts.size() > 1 ? parts[1].toInt(&okM) : 0;
    // The field can be typed in, so its text may be anything. Hour and minute are checked
    // separately and fall back to 8 and 0: "9:75" opens at 09:00, "abc" at 08:00.
    const QTime initial(okH && h >= 0 && h < 24 ? h : 8, okM && m >= 0 && m < 60 ? m : 0);
    const auto picked = co_await Pickers::time(where, initial);
    if (!where || !picked)
        co_return;
    field->setText(picked->toString(QStringLiteral("HH:mm")));
    rebuild();
}
// Takes the form as a shared pointer, so the form stays alive while the picker is open, even if
// the dialog has let go of it.
QCoro::Task<> pickAssignDate(QPointer<QWidget> where, std::shared_ptr<AssignForm> form,
                             std::function<void()> rebuild) {
    QDate initial = QDate::fromString(form->date, Qt::ISODate);
    if (!initial.isValid())
        initial = QDate::currentDate();
    const auto picked = co_await Pickers::date(where, initial);
    if (!where || !picked)
        co_return;
    form->date = picked->toString(Qt::ISODate);
    rebuild();
}
} // namespace

// Opens the dialog that gives a staff member a shift. The form lives in a shared pointer held by
// the content builder, the send action and the enabled test, which thus work on the same answers.
QCoro::Task<> ShiftsAdminScreen::_assign() {
    QPointer<ShiftsAdminScreen> self(this);
    auto form = std::make_shared<AssignForm>();
    // The roster's filter and date become the proposal. With "all" the site starts empty, and the
    // user has to choose one before the dialog can be confirmed.
    form->site = rosterSite == QLatin1String("all") ? QString() : rosterSite;
    form->date = rosterDate;
    // Copies, so that a roster load that ends while the dialog is open does not change the choices
    // under the user's hands.
    const JsonList staffList = staff, typeList = types, siteList = sites;
    QPointer<QWidget> where(this);
    // Makes the dialog's content from the form. The handlers store the new value first and call
    // again afterwards, since the rebuilt content reads the form.
    DialogBuilder build = [form, staffList, typeList, siteList,
                           where](std::function<void()> again) -> QWidget* {
        // The first entry has an empty id. It is the state of no choice, which the enabled test
        // below refuses.
        Options people = {{QString(), QStringLiteral("Select Staff")}};
        for (const Json& u : staffList)
            people.append({txt(jv(u, "id")), js(u, "fullName") + QStringLiteral(" (") +
                                                 roleWord(js(u, "role")) + QLatin1Char(')')});
        Options kinds = {{QString(), QStringLiteral("Select Type")}};
        for (const Json& t : typeList)
            kinds.append({txt(jv(t, "id")), js(t, "name")});
        Options places = {{QString(), QStringLiteral("Select Site")}};
        for (const Json& s : siteList)
            places.append({txt(jv(s, "id")), js(s, "name")});
        auto* who = WebKit::dd(form->user, people, [form, again](const QString& v) {
            form->user = v;
            again();
        });
        who->setObjectName(QStringLiteral("assignStaff"));
        auto* kind = WebKit::dd(form->type, kinds, [form, again](const QString& v) {
            form->type = v;
            again();
        });
        kind->setObjectName(QStringLiteral("assignType"));
        auto* place = WebKit::dd(form->site, places, [form, again](const QString& v) {
            form->site = v;
            again();
        });
        place->setObjectName(QStringLiteral("assignSite"));
        auto* pick = WebKit::btn(QStringLiteral("Pick"), [form, where, again] {
            if (!where)
                return;
            pickAssignDate(where, form, again);
        });
        pick->setObjectName(QStringLiteral("assignPickDate"));
        QList<QWidget*> parts = {
            WebKit::lbl(QStringLiteral("Staff Member")),
            who,
            WebKit::lbl(QStringLiteral("Shift Type")),
            kind,
            WebKit::lbl(QStringLiteral("Site")),
            place,
            WebKit::lbl(QStringLiteral("Date")),
            row({text(dayDateOf(form->date), 13, 500, {}, QStringLiteral("assignDate")), pick})};
        // Shows the usual hours of the chosen type as a hint; they are not part of the request.
        // Ids are compared as text because the form holds the drop-down's string.
        for (const Json& t : typeList)
            if (!form->type.isEmpty() && txt(jv(t, "id")) == form->type)
                parts << grey(QStringLiteral("Expected: ") +
                                  firstOf(t, "default_start_time", "defaultStartTime") +
                                  QStringLiteral(" – ") +
                                  firstOf(t, "default_end_time", "defaultEndTime"),
                              12, QStringLiteral("assignExpected"));
        auto* notes =
            WebKit::tf(form->notes, {.hint = QStringLiteral("Additional instructions...")});
        notes->setObjectName(QStringLiteral("assignNotes"));
        parts << WebKit::lbl(QStringLiteral("Notes (Optional)")) << notes;
        return column(parts, 6);
    };
    // Reads the form when the user confirms, so the body has the last values, including notes
    // typed since the content was last built.
    Action send = [this, form]() -> QCoro::Task<> {
        const Json body = {{"userId", form->user.toStdString()},
                           {"shiftTypeId", form->type.toStdString()},
                           {"siteId", form->site.toStdString()},
                           {"shiftDate", form->date.toStdString()},
                           {"notes", form->notes.text().toStdString()}};
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/shifts"), body);
    };
    // Staff member, type and site are required. The date needs no test, as it starts from the
    // roster's date and the picker only replaces it with a picked one; the notes may be empty.
    DialogOptions options{.enabled =
                              [form] {
                                  return !form->user.isEmpty() && !form->type.isEmpty() &&
                                         !form->site.isEmpty();
                              },
                          .name = QStringLiteral("assignDialog")};
    const bool done =
        co_await dialog(QStringLiteral("Assign Staff Shift"), std::move(build),
                        QStringLiteral("Assign Shift"), std::move(send), std::move(options));
    if (!self || !done)
        co_return;
    toast(QStringLiteral("Shift assigned successfully"));
    co_await _loadRoster();
}

// Creates a type when called without a record and edits the given one otherwise. The record is
// taken by value, so it stays valid across the waits, whatever happens to the list it came from.
QCoro::Task<> ShiftsAdminScreen::_typeForm(std::optional<Json> type) {
    QPointer<ShiftsAdminScreen> self(this);
    auto form = std::make_shared<TypeForm>();
    const bool editing = type.has_value();
    if (type) {
        form->name.setText(js(*type, "name"));
        form->code.setText(js(*type, "code"));
    }
    const QString start = type ? js(*type, "defaultStartTime") : QString();
    const QString end = type ? js(*type, "defaultEndTime") : QString();
    // Empty times are filled with 08:00 and 17:00, both for a new type and for an edited one that
    // has none.
    form->start.setText(start.isEmpty() ? QStringLiteral("08:00") : start);
    form->end.setText(end.isEmpty() ? QStringLiteral("17:00") : end);
    QPointer<QWidget> where(this);
    DialogBuilder build = [form, where](std::function<void()> again) -> QWidget* {
        // Each keystroke calls again, because whether Save may be pressed depends on the name and
        // the code. The text itself is kept in the form's controller.
        auto* name = WebKit::tf(form->name, {.hint = QStringLiteral("e.g. Day Shift"),
                                             .onChanged = [again](QString) { again(); }});
        name->setObjectName(QStringLiteral("typeName"));
        auto* code = WebKit::tf(form->code, {.hint = QStringLiteral("e.g. DAY"),
                                             .onChanged = [again](QString) { again(); }});
        code->setObjectName(QStringLiteral("typeCode"));
        auto timeRow = [&](TextController& field, const QString& fieldName) {
            auto* edit = WebKit::tf(field);
            edit->setObjectName(fieldName);
            TextController* f = &field;
            auto* pick = WebKit::btn(QStringLiteral("Pick"), [where, f, again] {
                if (where)
                    pickTime(where, f, again);
            });
            pick->setObjectName(fieldName + QStringLiteral("Pick"));
            return row({edit, pick}, 6, false);
        };
        return column({WebKit::lbl(QStringLiteral("Name")), name,
                       WebKit::lbl(QStringLiteral("Code")), code,
                       WebKit::lbl(QStringLiteral("Default Start Time")),
                       timeRow(form->start, QStringLiteral("typeStart")),
                       WebKit::lbl(QStringLiteral("Default End Time")),
                       timeRow(form->end, QStringLiteral("typeEnd"))},
                      6);
    };
    // The dialog has no control for this flag, so it is carried over from the record: editing an
    // inactive type keeps it inactive. Only an explicit false counts; a missing or null flag, like
    // a new type, is sent as true.
    const Json activeFlag = type && jv(*type, "isActive") == Json(false) ? Json(false) : Json(true);
    const QString id = type ? txt(jv(*type, "id")) : QString();
    Action save = [this, form, activeFlag, editing, id]() -> QCoro::Task<> {
        const Json body = {{"name", form->name.text().toStdString()},
                           {"code", form->code.text().toStdString()},
                           {"defaultStartTime", form->start.text().toStdString()},
                           {"defaultEndTime", form->end.text().toStdString()},
                           {"isActive", activeFlag}};
        // An edit goes to the type's own path with PATCH, a new type to the collection with POST.
        // The id is empty in the second case and not used.
        const QString method = editing ? QStringLiteral("PATCH") : QStringLiteral("POST");
        const QString path = editing ? QStringLiteral("/api/shifts/types/") + pathSegment(id)
                                     : QStringLiteral("/api/shifts/types");
        co_await call(method, path, body);
    };
    // Only the name and the code must be filled; the times are sent as typed.
    DialogOptions options{
        .enabled = [form] { return !form->name.text().isEmpty() && !form->code.text().isEmpty(); },
        .name = QStringLiteral("typeDialog")};
    const QString title =
        editing ? QStringLiteral("Edit Shift Type") : QStringLiteral("Create Shift Type");
    const bool done = co_await dialog(title, std::move(build), QStringLiteral("Save"),
                                      std::move(save), std::move(options));
    if (!self || !done)
        co_return;
    toast(QStringLiteral("Shift type ") +
          (editing ? QStringLiteral("updated") : QStringLiteral("created")));
    // The types are fetched by the roster load, so this is also what brings the saved type into
    // the list.
    co_await _loadRoster();
}

// Builds the site filter used by the live and roster tabs. An empty value from the box is turned
// into "all", so the callers need to test for that one marker only.
QWidget* ShiftsAdminScreen::_siteDd(const QString& value, std::function<void(QString)> onChange,
                                    const QString& name) {
    Options options = {{QStringLiteral("all"), QStringLiteral("All Sites")}};
    for (const Json& s : sites)
        options.append({txt(jv(s, "id")), js(s, "name")});
    auto* box = WebKit::dd(value, options, [onChange](const QString& v) {
        onChange(v.isEmpty() ? QStringLiteral("all") : v);
    });
    box->setFixedWidth(200);
    box->setObjectName(name);
    return box;
}

// Builds the live tab from the last live reply: site filter, five counters, the people present and
// the attendance of the day. It sends nothing itself, except through the filter's handler.
QWidget* ShiftsAdminScreen::_liveTab() {
    QPointer<ShiftsAdminScreen> self(this);
    QList<QWidget*> parts;
    // With one site or none there is nothing to choose. This also holds when the site list could
    // not be fetched.
    if (sites.size() > 1)
        parts << row({text(QStringLiteral("Site:  "), 13, 500), _siteDd(
                                                                    liveSite,
                                                                    [self](QString v) {
                                                                        if (!self)
                                                                            return;
                                                                        // The field is set before both calls: rebuild draws
                                                                        // the filter from it and _loadLive builds its path
                                                                        // from it.
                                                                        self->liveSite = v;
                                                                        self->rebuild();
                                                                        self->_loadLive();
                                                                    },
                                                                    QStringLiteral("liveSite"))});
    const Json stats = jm(jv(live, "stats"));
    // The key serves twice, to read the counter and to name its label: "clockedIn" gives
    // stat_clockedIn. A null counter is shown as 0.
    auto stat = [&](const QString& label, const char* key, const QColor& color) {
        const Json& v = jv(stats, key);
        auto* number = text(v.is_null() ? QStringLiteral("0") : txt(v), 22, 700, color,
                            QStringLiteral("stat_") + QString::fromLatin1(key));
        auto* frame = card(column({number, grey(label, 12)}, 2));
        return static_cast<QWidget*>(frame);
    };
    auto* statsRow =
        equalRow({stat(QStringLiteral("Scheduled"), "scheduled", Theme::primary),
                  stat(QStringLiteral("Clocked In"), "clockedIn", QColor(0x16, 0xA3, 0x4A)),
                  stat(QStringLiteral("Late"), "late", QColor(0xEA, 0x58, 0x0C)),
                  stat(QStringLiteral("Absent"), "absent", Theme::danger),
                  stat(QStringLiteral("Online Now"), "online", QColor(0x16, 0xA3, 0x4A))},
                 10);
    parts << statsRow;
    QList<QWidget*> presence = {text(QStringLiteral("Real-time Presence"), 15, 600),
                                grey(QStringLiteral("Staff currently logged in and active"), 12)};
    const JsonList people = jl(jv(live, "presence"));
    if (people.isEmpty())
        presence << grey(QStringLiteral("No staff currently online."), 12,
                         QStringLiteral("noPresence"));
    int i = 0;
    for (const Json& p : people) {
        const QString name = js(jm(jv(p, "user")), "fullName");
        // Shows the first letter in upper case, or a question mark when there is no name, so the
        // circle is not left blank.
        auto* avatar = text(name.isEmpty() ? QStringLiteral("?") : name.left(1).toUpper(), 13, 700,
                            Theme::surface);
        avatar->setAlignment(Qt::AlignCenter);
        avatar->setFixedSize(28, 28);
        // Compared with true exactly, so a missing or null flag gives the grey colour of someone
        // who is offline.
        const bool online = jv(p, "isOnline") == Json(true);
        // The new rules are appended to the label's own style sheet; setting them alone would drop
        // the font and colour that text gave it. A radius of 14 on a square of 28 makes a circle.
        avatar->setStyleSheet(
            avatar->styleSheet() +
            QStringLiteral("background:%1;border-radius:14px;")
                .arg(online ? QStringLiteral("#16A34A") : QStringLiteral("#9CA3AF")));
        const QString module = js(p, "currentModule");
        // The row number goes into the object name, as names of people can repeat. An empty module
        // is shown as Dashboard.
        presence << row(
            {avatar,
             column({text(name, 13, 600, {}, QStringLiteral("presenceName%1").arg(i)),
                     grey(module.isEmpty() ? QStringLiteral("Dashboard") : codeWords(module), 12)}),
             spacer(),
             column({grey(QStringLiteral("Last Seen"), 11), text(hm(jv(p, "lastSeenAt")), 13)})},
            8, false);
        ++i;
    }
    parts << cardBox(column(presence, 6), QStringLiteral("presenceCard"));
    QList<QWidget*> arrivals = {
        text(QStringLiteral("Today's Attendance"), 15, 600),
        grey(QStringLiteral("Arrival and departure status for scheduled shifts"), 12)};
    const JsonList entries = jl(jv(live, "attendance"));
    if (entries.isEmpty())
        arrivals << grey(QStringLiteral("No attendance records for today."), 12,
                         QStringLiteral("noAttendance"));
    // Starts again from 0, since the attendance rows are numbered on their own.
    i = 0;
    for (const Json& a : entries) {
        // A record without a status is treated as EXPECTED, so its badge has a word to show.
        QString status = js(a, "attendanceStatus");
        if (status.isEmpty())
            status = QStringLiteral("EXPECTED");
        // LATE is given its colours here; the other statuses leave them to webBadge.
        auto* badge =
            status == QLatin1String("LATE")
                ? webBadge(::statusWord(status), BadgeOptions{Theme::danger, Theme::surface, false})
                : webBadge(::statusWord(status));
        badge->setObjectName(QStringLiteral("attendanceStatus%1").arg(i));
        // No clock-in time yet is shown as --:-- instead of being passed to hm.
        const Json& in = jv(a, "clockInAt");
        arrivals << row({column({text(js(jm(jv(a, "user")), "fullName"), 13, 600),
                                 grey(js(jm(jv(a, "shiftType")), "name"), 12)}),
                         spacer(),
                         column({grey(QStringLiteral("Clock In"), 11),
                                 text(in.is_null() ? QStringLiteral("--:--") : hm(in), 13)}),
                         badge},
                        12, false);
        ++i;
    }
    parts << cardBox(column(arrivals, 6), QStringLiteral("attendanceCard"));
    return column(parts, 10);
}

// Builds the roster tab from the fields: date, optional site filter and the assign button, then
// either a note or the list of shifts.
QWidget* ShiftsAdminScreen::_rosterTab() {
    QPointer<ShiftsAdminScreen> self(this);
    auto* pick = WebKit::btn(QStringLiteral("Pick"), [self] {
        if (self)
            self->_pickRosterDate();
    });
    pick->setObjectName(QStringLiteral("rosterPick"));
    QList<QWidget*> head = {column(
        {grey(QStringLiteral("View Date"), 11),
         row({text(dayDateOf(rosterDate), 13, 600, {}, QStringLiteral("rosterDate")), pick})})};
    if (sites.size() > 1)
        head << column({grey(QStringLiteral("Site"), 11), _siteDd(
                                                              rosterSite,
                                                              [self](QString v) {
                                                                  if (!self)
                                                                      return;
                                                                  // The filter is redrawn at once with the new site,
                                                                  // while the rows stay those of the old one until the
                                                                  // load has ended.
                                                                  self->rosterSite = v;
                                                                  self->rebuild();
                                                                  self->_loadRoster();
                                                              },
                                                              QStringLiteral("rosterSite"))});
    head << spacer();
    auto* assign = WebKit::btn(QStringLiteral("Assign Shift"),
                               [self] {
                                   if (self)
                                       self->_assign();
                               },
                               {.primary = true, .icon = QStringLiteral("add")});
    assign->setObjectName(QStringLiteral("assignShift"));
    head << assign;
    QList<QWidget*> parts = {row(head, 12, false)};
    // The header is already in parts, so an empty day can still be changed, filtered or given its
    // first shift.
    if (roster.isEmpty()) {
        parts << WebKit::center(QStringLiteral("No shifts assigned for this date."));
        return column(parts, 10);
    }
    // A day of a large hospital is thousands of shifts: the rows are painted, not made of
    // widgets. The row's Actions cell cancels it (after asking).
    auto* list = new ListView(
        TableColumns{{QStringLiteral("Staff Member"), QStringLiteral("Shift Type"),
                      QStringLiteral("Site"), QStringLiteral("Expected Time"),
                      QStringLiteral("Status"), QStringLiteral("Actions")},
                     {3, 2, 2, 2, 2, 1}},
        [](const Json& r) {
            // The cells must come in the order of the column titles above, six of each. Name and
            // type are read from the flat keys staff_name and shift_type_name first, and from the
            // nested user and shiftType objects when those are null.
            const Json user = jm(jv(r, "user"));
            QString name = js(r, "staff_name");
            if (jv(r, "staff_name").is_null())
                name = js(user, "fullName");
            QString typeName = js(r, "shift_type_name");
            if (jv(r, "shift_type_name").is_null())
                typeName = js(jm(jv(r, "shiftType")), "name");
            const QString role = js(user, "role");
            const QString status = js(r, "status");
            // The role is added after a dot only when there is one. A status other than SCHEDULED
            // gets a grey badge, so the shifts still to come stand out.
            return QList<TableCell>{
                {.text = role.isEmpty() ? name : name + QStringLiteral(" · ") + role, .bold = true},
                {.text = typeName},
                {.text = js(jm(jv(r, "site")), "name")},
                {.text = hm(jv(r, "expected_start_at")) + QStringLiteral(" - ") +
                         hm(jv(r, "expected_end_at"))},
                {.text = status,
                 .badge = status == QLatin1String("SCHEDULED")
                              ? BadgeOptions{}
                              : BadgeOptions{Theme::grey.background, Theme::grey.text, true}},
                {.text = QStringLiteral("Cancel"), .color = Theme::danger}};
        },
        QStringLiteral("No shifts assigned for this date."));
    list->setObjectName(QStringLiteral("rosterList"));
    list->setMinimumHeight(480);
    // The id is read from the record handed over, not looked up in roster by position, so a reload
    // in between cannot lead to another shift.
    list->onTap = [self](int, const Json& r) {
        if (self)
            self->_cancel(txt(jv(r, "id")));
    };
    list->setRecords(roster);
    parts << list;
    return column(parts, 10);
}

// Builds the types tab: a button for a new type and one card for each type, inactive ones
// included.
QWidget* ShiftsAdminScreen::_typesTab() {
    QPointer<ShiftsAdminScreen> self(this);
    auto* add = WebKit::btn(QStringLiteral("New Shift Type"),
                            [self] {
                                if (self)
                                    self->_typeForm(std::nullopt);
                            },
                            {.primary = true, .icon = QStringLiteral("add")});
    add->setObjectName(QStringLiteral("newShiftType"));
    QList<QWidget*> parts = {
        row({text(QStringLiteral("Configured Shift Types"), 15, 600), spacer(), add}, 8, false)};
    if (types.isEmpty()) {
        parts << WebKit::center(QStringLiteral("No shift types yet."));
        return column(parts, 10);
    }
    auto* wrap = new QWidget;
    auto* flow = new FlowLayout(wrap, 10, 10);
    int i = 0;
    for (const Json& t : types) {
        // Only an explicit false makes a type inactive, the same rule that _typeForm uses when it
        // saves the flag.
        const bool inactive = jv(t, "isActive") == Json(false);
        // The button's handler keeps its own copy, because the click comes long after the loop and
        // types may have been replaced by then.
        const Json type = t;
        auto* edit = WebKit::btn(QString(),
                                 [self, type] {
                                     if (self)
                                         self->_typeForm(type);
                                 },
                                 {.icon = QStringLiteral("edit")});
        edit->setObjectName(QStringLiteral("editType%1").arg(i));
        auto* icon = new QLabel;
        icon->setPixmap(kitPixmap(QStringLiteral("schedule"), 14, Theme::muted));
        // Inside the loop this variable hides the helper function card, so another card has to be
        // made through cardBox here. The times accept both key spellings, the camel-case one
        // first.
        auto* card = cardBox(
            column(
                {row({column({text(js(t, "name"), 14, 700, {}, QStringLiteral("typeName%1").arg(i)),
                              grey(js(t, "code"), 12)}),
                      spacer(),
                      inactive ? webBadge(QStringLiteral("Inactive"), Theme::grey)
                               : webBadge(QStringLiteral("Active"), Theme::green)},
                     8, false),
                 row({icon,
                      grey(firstOf(t, "defaultStartTime", "default_start_time") +
                               QStringLiteral(" - ") +
                               firstOf(t, "defaultEndTime", "default_end_time"),
                           12, QStringLiteral("typeTimes%1").arg(i)),
                      spacer(), edit},
                     4, false)},
                6),
            QStringLiteral("typeCard%1").arg(i));
        // A fixed width gives the cards equal columns as the flow layout wraps them.
        card->setFixedWidth(280);
        // The whole card is dimmed, its edit button included, but the button still works. The card
        // takes ownership of the effect.
        if (inactive) {
            auto* fade = new QGraphicsOpacityEffect(card);
            fade->setOpacity(0.6);
            card->setGraphicsEffect(fade);
        }
        flow->addWidget(card);
        ++i;
    }
    parts << wrap;
    return column(parts, 10);
}

// Replaces the page with new widgets made from the fields. It runs after loads, choices and tab
// changes, so whatever must survive belongs in a field and not in a widget.
void ShiftsAdminScreen::rebuild() {
    clear(_body);
    QPointer<ShiftsAdminScreen> self(this);
    _body->addWidget(
        pageHeader(QStringLiteral("Staff Shifts & Attendance"),
                   QStringLiteral("Manage shift types, schedules, and monitor live attendance.")));
    auto* bar_ = messageBar(message);
    bar_->setObjectName(QStringLiteral("shiftsMessage"));
    _body->addWidget(bar_);
    _body->addWidget(webTabs(
        {QStringLiteral("Live Dashboard"), QStringLiteral("Roster"), QStringLiteral("Shift Types")},
        tab, [self](int i) {
            if (self)
                self->selectTab(i);
        }));
    // Only the selected tab is built. 1 is the roster, 2 the types, and any other number the live
    // tab; this order must match the titles given to webTabs and the 0 tested in _tick.
    _body->addWidget(tab == 1 ? _rosterTab() : tab == 2 ? _typesTab() : _liveTab());
}
