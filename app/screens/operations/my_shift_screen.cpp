/*
 * Shows today's shift with its clock and break buttons, the notes left for it and a field for a
 * note of one's own. _load() fetches the shift, the attendance and the notes into the fields, and
 * rebuild() draws the page from them. _act() and _submit() post a change and put the reply
 * straight into those fields, without loading again. The flags loading, acting and saving are set
 * before a request, drawn, and cleared after it. Two timers run beside this: one moves the clock's
 * label, the other reports presence.
 */
#include "screens/operations/my_shift_screen.h"

#include "api/desktop_api.h"
#include "kit/icons.h"
#include "kit/web_kit.h"
#include "kit/web_ui.h"
#include "screens/operations/shifts_rules.h"
#include "screens/operations/shifts_ui.h"

#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

using namespace shiftrules;
using namespace shiftui;

MyShiftScreen::MyShiftScreen(DesktopApi& api, QWidget* parent)
    : QWidget(parent), api(api), now(QDateTime::currentDateTime()) {
    setObjectName(QStringLiteral("MyShiftScreen"));
    _body = scrollPage(this);
    rebuild();
    _load();
    // Both timers are children of the screen and end with it.
    clock = new QTimer(this);
    clock->setObjectName(QStringLiteral("myShiftClock"));
    connect(clock, &QTimer::timeout, this, [this] { _tick(); });
    clock->start(clockIntervalMs);
    presence = new QTimer(this);
    presence->setObjectName(QStringLiteral("myShiftPresence"));
    connect(presence, &QTimer::timeout, this, [this] { _heartbeat(); });
    presence->start(presenceIntervalMs);
    // A timer first fires after a full interval, so the first report is sent by hand.
    _heartbeat();
}

// Anything but a JSON object, such as null or a list, counts as absent. So "no shift" and "no
// attendance" can be tested as an empty optional.
std::optional<Json> MyShiftScreen::_m(const Json& value) {
    if (!value.is_object())
        return std::nullopt;
    return value;
}

// The label is looked up by name because rebuild() replaces it. While the page is loading or has
// no shift there is no label; now still moves on, and the next rebuild() draws from it.
void MyShiftScreen::_tick() {
    now = QDateTime::currentDateTime();
    // Only the clock's label changes; the fields keep their focus and text.
    if (auto* label = findChild<QLabel*>(QStringLiteral("myShiftNow")))
        label->setText(hms(now));
}

QCoro::Task<> MyShiftScreen::_heartbeat() {
    QPointer<MyShiftScreen> self(this);
    if (_reporting)
        co_return; // one report at a time
    // Set before the wait: a tick that comes while the post is still under way finds the flag and
    // returns.
    _reporting = true;
    // Counts the reports begun, failed ones included; a tick turned away above is not counted.
    ++heartbeatsSent;
    try {
        const Json body = {{"currentModule", "MY_SHIFT"}};
        co_await api.postJson(QStringLiteral("/api/presence/heartbeat"), body);
    } catch (...) {
        // a lost report is sent again at the next tick
    }
    // Reached after success and failure alike. If the flag stayed set, no further report would
    // ever be sent.
    if (self)
        _reporting = false;
}

// Puts the placeholder up, fetches everything, then draws the result. The requests run in order,
// since the notes are asked for with the site and date of the shift found before.
QCoro::Task<> MyShiftScreen::_load() {
    QPointer<MyShiftScreen> self(this);
    loading = true;
    rebuild();
    Action load = [this, self]() -> QCoro::Task<> {
        // A try block of its own, so a failed site request doesn't keep the shift from being
        // shown.
        try {
            const Json sites = co_await api.listSites();
            if (!self)
                co_return;
            const JsonList list = rows(sites);
            siteId = list.isEmpty() ? std::nullopt : std::optional<QString>(txt(jv(list[0], "id")));
        } catch (...) {
            // the site stays as it was; the load goes on
        }
        if (!self)
            co_return;
        const Json today = co_await api.getList(QStringLiteral("/api/shifts/me/today"));
        if (!self)
            co_return;
        const std::optional<Json> s = _m(jv(today, "shift"));
        // Filled here and moved to the fields after the last wait. If the notes can't be fetched,
        // the former shift, attendance and notes stay together as a set.
        JsonList in, mine;
        // Without a shift there is no site or date to ask with; both lists then end up empty.
        if (s) {
            const QString path = QStringLiteral("/api/shifts/handover?siteId=") +
                                 queryValue(txt(jv(*s, "site_id"))) + QStringLiteral("&date=") +
                                 queryValue(txt(jv(*s, "shift_date")));
            const Json notes = co_await api.getList(path);
            if (!self)
                co_return;
            const QString owner = txt(jv(*s, "user_id"));
            // Notes written by the shift's own user go to mine, the others to in, each list
            // keeping the order of the reply. For the owner "u7" and notes by u7, u9 and u7, mine
            // gets two and in gets one.
            for (const Json& n : rows(notes))
                (txt(jv(n, "written_by_user_id")) == owner ? mine : in).push_back(n);
        }
        shift = s;
        attendance = _m(jv(today, "attendance"));
        incoming = in;
        own = mine;
        // A load that succeeds clears the message left by an earlier failure.
        message.reset();
    };
    // Sets the text without drawing: loading is still true here, and the rebuild() at the end
    // shows it.
    std::function<void(QString)> onError = [self](QString text) {
        if (self)
            self->message = text;
    };
    co_await attempt(this, std::move(load), std::move(onError));
    if (!self)
        co_return;
    // Cleared whether or not the load failed, as rebuild() draws nothing but the placeholder while
    // it is set.
    loading = false;
    rebuild();
}

// The action is the last part of the request's path and also the wording of the message:
// "break-start" posts to /api/shifts/break-start and reports "Successfully performed break start".
QCoro::Task<> MyShiftScreen::_act(QString action) {
    QPointer<MyShiftScreen> self(this);
    if (acting)
        co_return;
    acting = true;
    // Draws the buttons disabled, so a second press isn't offered while the first is under way;
    // the test above turns away one that still gets through.
    rebuild();
    // The shift's own site: a clock action happens where the shift is.
    const Json body = {{"shiftId", shift ? jv(*shift, "id") : Json()},
                       {"siteId", shift ? jv(*shift, "site_id") : Json()}};
    // The closures write into reply and failure by reference. Both live in this coroutine, which
    // waits for attempt() to end before it reads them.
    Json reply;
    Action send = [this, action, body, &reply]() -> QCoro::Task<> {
        reply = co_await api.postJson(QStringLiteral("/api/shifts/") + action, body);
    };
    QString failure;
    std::function<void(QString)> onError = [&failure](QString text) { failure = text; };
    const bool ok = co_await attempt(this, std::move(send), std::move(onError));
    if (!self)
        co_return;
    acting = false;
    if (ok) {
        // The reply is taken as the new attendance, and the next rebuild() works out from it which
        // buttons to offer.
        attendance = _m(reply);
        message = QStringLiteral("Successfully performed ") +
                  QString(action).replace(QLatin1Char('-'), QLatin1Char(' '));
    } else {
        message = QStringLiteral("Action Failed: ") + failure;
    }
    rebuild();
}

QCoro::Task<> MyShiftScreen::_submit() {
    QPointer<MyShiftScreen> self(this);
    // Blanks alone are no note. Without a shift there would be no site, department or date to file
    // it under.
    if (note.text().trimmed().isEmpty() || !shift || saving)
        co_return;
    saving = true;
    rebuild();
    // The text goes out as typed; trimming serves the emptiness test only.
    const Json body = {{"siteId", jv(*shift, "site_id")},
                       {"departmentId", jv(*shift, "department_id")},
                       {"shiftTypeId", jv(*shift, "shift_type_id")},
                       {"shiftDate", jv(*shift, "shift_date")},
                       {"notes", note.text().toStdString()}};
    Json reply;
    Action send = [this, body, &reply]() -> QCoro::Task<> {
        reply = co_await api.postJson(QStringLiteral("/api/shifts/handover"), body);
    };
    QString failure;
    std::function<void(QString)> onError = [&failure](QString text) { failure = text; };
    const bool ok = co_await attempt(this, std::move(send), std::move(onError));
    if (!self)
        co_return;
    saving = false;
    if (ok) {
        // The new note goes on top of the user's own notes without another load.
        own.prepend(reply);
        // Emptied before rebuild(), which reads this text to decide whether the new Save button is
        // enabled.
        note.clear();
        message = QStringLiteral("Handover note saved");
    } else {
        message = QStringLiteral("Failed to save note: ") + failure; // the typed note stays
    }
    rebuild();
}

namespace {
// An outlined button ignores bg, which is why Start Break can pass an empty colour.
QPushButton* actionButton(const QString& label, const QString& icon, const QColor& bg, bool outline,
                          const QString& name, std::function<void()> press) {
    auto* b = WebKit::btn(label, std::move(press),
                          {.primary = !outline,
                           .color = outline ? std::optional<QColor>() : std::optional<QColor>(bg),
                           .icon = icon});
    b->setObjectName(name);
    // Lets the buttons of a row widen and share its width.
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return b;
}

// An empty value is shown as "--", so a shift without a set time keeps its tile. check is null as
// long as the matching clock time is missing.
QWidget* bigTile(const QString& label, const QString& value, QWidget* check, const QString& name) {
    return tinted(
        column({grey(label.toUpper(), 11),
                text(value.isEmpty() ? QStringLiteral("--") : value, 20, 700, Theme::ink, name),
                check}),
        Theme::primary);
}

QWidget* checkLine(const QString& t, const QColor& color, const QString& name) {
    auto* icon = new QLabel;
    icon->setPixmap(kitPixmap(QStringLiteral("check_circle"), 14, color));
    return row({icon, text(t, 12, 500, color, name)}, 4);
}
} // namespace

// Draws one of three pages: the placeholder while loading, a card when there is no shift, or the
// whole page. The typed note survives because it is held in the note controller and not in the
// field.
void MyShiftScreen::rebuild() {
    clear(_body);
    QPointer<MyShiftScreen> self(this);
    _body->addWidget(
        pageHeader(QStringLiteral("My Shift"),
                   QStringLiteral("Your shift of today, your attendance and the handover notes.")));
    if (loading) {
        auto* placeholder = column({bar(0, Theme::lines), bar(0, Theme::lines)}, 10);
        placeholder->setObjectName(QStringLiteral("myShiftLoading"));
        _body->addWidget(card(placeholder));
        return;
    }
    auto* bar_ = messageBar(message);
    bar_->setObjectName(QStringLiteral("myShiftMessage"));
    _body->addWidget(bar_);
    if (!shift) {
        auto* icon = new QLabel;
        icon->setPixmap(kitPixmap(QStringLiteral("schedule"), 32, Theme::muted));
        icon->setAlignment(Qt::AlignCenter);
        auto* title = text(QStringLiteral("No Shift Scheduled"), 16, 600, Theme::ink,
                           QStringLiteral("noShift"));
        title->setAlignment(Qt::AlignCenter);
        auto* line = grey(QStringLiteral("You don't have a shift scheduled for today."), 13);
        line->setAlignment(Qt::AlignCenter);
        _body->addWidget(card(column({icon, title, line}, 6)));
        return;
    }
    const Json s = *shift;
    // An empty object stands in for missing attendance, so the tests below can ask for the same
    // keys in both cases.
    const Json a = attendance.value_or(Json::object());
    // These states follow from which times are present. Clocked in with a break begun but not
    // ended gives clockedIn and onBreak, so End Break is the one button. Once the break has ended,
    // onBreak is false and Clock Out remains.
    const bool clockedIn =
        attendance && !js(a, "clockInAt").isEmpty() && js(a, "clockOutAt").isEmpty();
    const bool onBreak =
        attendance && !js(a, "breakStartAt").isEmpty() && js(a, "breakEndAt").isEmpty();
    const bool completed = !js(a, "clockOutAt").isEmpty();

    QList<QWidget*> head = {text(QStringLiteral("Today's Shift"), 16, 600)};
    const QString status = js(a, "attendanceStatus");
    if (!status.isEmpty()) {
        // A status other than these two keeps the badge's default look.
        BadgeOptions look;
        if (status == QLatin1String("ON_TIME"))
            look = {Theme::primary, Theme::surface, false};
        else if (status == QLatin1String("LATE"))
            look = {Theme::danger, Theme::surface, false};
        auto* badge = webBadge(statusWord(status), look);
        badge->setObjectName(QStringLiteral("attendanceBadge"));
        head << badge;
    }
    const Json& typeName = jv(s, "shift_type_name");
    auto* sub = grey((typeName.is_null() ? QStringLiteral("General Shift") : txt(typeName)) +
                         QStringLiteral(" • ") + day(jv(s, "shift_date")),
                     13, QStringLiteral("shiftLine"));
    // _tick() finds the label by this name; if the name is changed in one place alone, the clock
    // stands still between redraws.
    auto* clockLabel = text(hms(now), 26, 700, Theme::ink, QStringLiteral("myShiftNow"));
    clockLabel->setStyleSheet(clockLabel->styleSheet() + QStringLiteral("font-family:monospace;"));
    auto* top = row({column({row(head, 8), sub}), spacer(),
                     column({clockLabel, grey(QStringLiteral("CURRENT TIME"), 10)})},
                    8, false);
    QWidget* inCheck =
        js(a, "clockInAt").isEmpty()
            ? nullptr
            : checkLine(QStringLiteral("Clocked in at ") + timeOfDay(jv(a, "clockInAt")),
                        QColor(0x16, 0xA3, 0x4A), QStringLiteral("clockedInAt"));
    QWidget* outCheck =
        js(a, "clockOutAt").isEmpty()
            ? nullptr
            : checkLine(QStringLiteral("Clocked out at ") + timeOfDay(jv(a, "clockOutAt")),
                        Theme::primary, QStringLiteral("clockedOutAt"));
    auto* tiles =
        equalRow({bigTile(QStringLiteral("Scheduled Start"), timeOfDay(jv(s, "expected_start_at")),
                          inCheck, QStringLiteral("scheduledStart")),
                  bigTile(QStringLiteral("Scheduled End"), timeOfDay(jv(s, "expected_end_at")),
                          outCheck, QStringLiteral("scheduledEnd"))},
                 10);
    // Makes a button's handler. The action is copied into it, since the argument is gone by the
    // time the button is pressed.
    auto act = [self](const QString& action) {
        return [self, action] {
            if (self)
                self->_act(action);
        };
    };
    QList<QWidget*> actions;
    if (js(a, "clockInAt").isEmpty())
        actions << actionButton(QStringLiteral("Clock In"), QStringLiteral("play_arrow"),
                                QColor(0x16, 0xA3, 0x4A), false, QStringLiteral("clockIn"),
                                act(QStringLiteral("clock-in")));
    // Clock Out is not offered during a break; the break has to be ended first.
    if (clockedIn && !onBreak) {
        // A shift has one break: once taken, the service refuses another.
        if (js(a, "breakStartAt").isEmpty())
            actions << actionButton(QStringLiteral("Start Break"), QStringLiteral("coffee"), {},
                                    true, QStringLiteral("breakStart"),
                                    act(QStringLiteral("break-start")));
        actions << actionButton(QStringLiteral("Clock Out"), QStringLiteral("stop"), Theme::danger,
                                false, QStringLiteral("clockOut"),
                                act(QStringLiteral("clock-out")));
    }
    // After clocking out with a break never ended, onBreak is still true; completed keeps End
    // Break from showing then.
    if (onBreak && !completed)
        actions << actionButton(QStringLiteral("End Break"), QStringLiteral("play_arrow"),
                                Theme::primary, false, QStringLiteral("breakEnd"),
                                act(QStringLiteral("break-end")));
    if (completed)
        actions << tinted(
            row({checkLine(QStringLiteral("Shift Completed"), QColor(0x16, 0xA3, 0x4A),
                           QStringLiteral("shiftCompleted"))}),
            QColor(0x16, 0xA3, 0x4A));
    // The list can also hold the "Shift Completed" box, which is no button; the cast gives null
    // for it and it is passed over.
    for (QWidget* w : actions)
        if (auto* b = qobject_cast<QPushButton*>(w))
            b->setEnabled(!acting);
    QList<QWidget*> shiftCard = {top, tiles, row(actions, 8, false)};
    // The break line goes away once the shift is clocked out.
    if (!js(a, "breakStartAt").isEmpty() && js(a, "clockOutAt").isEmpty()) {
        auto* icon = new QLabel;
        icon->setPixmap(kitPixmap(QStringLiteral("coffee"), 14, Theme::muted));
        const QString line =
            onBreak ? QStringLiteral("On break since ") + timeOfDay(jv(a, "breakStartAt"))
                    : QStringLiteral("Break taken: ") + timeOfDay(jv(a, "breakStartAt")) +
                          QStringLiteral(" - ") + timeOfDay(jv(a, "breakEndAt"));
        shiftCard << row({icon, grey(line, 12, QStringLiteral("breakLine"))}, 4);
    }
    _body->addWidget(card(column(shiftCard, 12)));

    // _load() doesn't reset the dismissal, so the banner stays away for as long as this screen
    // lives, even if a reload brings new notes.
    if (!incoming.isEmpty() && !bannerDismissed) {
        auto* dismiss = WebKit::btn(QStringLiteral("Dismiss"), [self] {
            if (!self)
                return;
            self->bannerDismissed = true;
            self->rebuild();
        });
        dismiss->setObjectName(QStringLiteral("dismissBanner"));
        _body->addWidget(tinted(
            row({column({text(bannerText(incoming.size()), 14, 600, Theme::ink,
                              QStringLiteral("bannerText")),
                         grey(QStringLiteral("Please review before starting your duties"), 12)}),
                 spacer(), dismiss},
                8, false),
            QColor(0xF5, 0x9E, 0x0B), QStringLiteral("handoverBanner")));
    }
    // These notes belong to the shift record itself and are separate from the handover notes
    // below.
    if (!txt(jv(s, "notes")).isEmpty())
        _body->addWidget(card(column(
            {WebKit::heading(QStringLiteral("Manager Notes"), QStringLiteral("priority_high")),
             text(txt(jv(s, "notes")), 13, 400, Theme::ink, QStringLiteral("managerNotes"))})));

    QList<QWidget*> left = {
        row({text(QStringLiteral("Incoming Notes"), 15, 600),
             incoming.isEmpty() ? nullptr : webBadge(QString::number(incoming.size()))}),
        grey(QStringLiteral("Notes left by the previous shift for you"), 12)};
    if (incoming.isEmpty())
        left << grey(QStringLiteral("No incoming handover notes."), 12,
                     QStringLiteral("noIncoming"));
    int i = 0;
    for (const Json& n : incoming) {
        // A line goes before every note but the first: three notes get two lines.
        if (i > 0) {
            auto* line = new QFrame;
            line->setFrameShape(QFrame::HLine);
            left << line;
        }
        left << row({text(js(n, "author_name"), 13, 600), spacer(),
                     grey(timeOfDay(jv(n, "created_at")), 12)},
                    8, false);
        if (!js(n, "shift_type_name").isEmpty())
            left << webBadge(js(n, "shift_type_name"));
        left << tinted(
            text(js(n, "notes"), 13, 400, Theme::ink, QStringLiteral("incomingNote%1").arg(i)),
            Theme::muted);
        ++i;
    }
    // Bound to the controller, so a field made by a later rebuild() shows the text typed so far.
    auto* field = WebKit::tf(
        note, {.hint = QStringLiteral(
                   "What happened during your shift? Pending items, follow-ups, alerts..."),
               .lines = 4});
    field->setObjectName(QStringLiteral("handoverNote"));
    field->setMinimumHeight(90);
    auto* save =
        WebKit::btn(saving ? QStringLiteral("Saving...") : QStringLiteral("Save Handover Note"),
                    [self] {
                        if (self)
                            self->_submit();
                    },
                    {.primary = true, .icon = QStringLiteral("send")});
    save->setObjectName(QStringLiteral("saveNote"));
    // The same rule stands in the handler below and at the start of _submit(); the three must
    // change together.
    save->setEnabled(!saving && !note.text().trimmed().isEmpty());
    // The button is also the connection's context object, so Qt drops the connection when the
    // button is destroyed. The controller outlives the button, and without this each redraw would
    // leave one more handler on it.
    QPointer<QPushButton> saveRef(save);
    // The button follows the typing without rebuilding the page (the field keeps its focus).
    connect(&note, &TextController::textChanged, save, [this, saveRef](const QString& t) {
        if (saveRef)
            saveRef->setEnabled(!saving && !t.trimmed().isEmpty());
    });
    QList<QWidget*> right = {text(QStringLiteral("Write Handover"), 15, 600),
                             grey(QStringLiteral("Record notes for the next shift"), 12), field,
                             save};
    // The section appears with the first note of the user's own. The numbering starts at 0 on each
    // redraw, so after a save the new note is ownNote0 and the earlier ones move up by one.
    if (!own.isEmpty()) {
        right << row({text(QStringLiteral("Your Notes Submitted"), 13, 600),
                      webBadge(QString::number(own.size()))});
        int j = 0;
        for (const Json& n : own) {
            if (j > 0) {
                auto* line = new QFrame;
                line->setFrameShape(QFrame::HLine);
                right << line;
            }
            right << grey(timeOfDay(jv(n, "created_at")), 12);
            right << tinted(
                text(js(n, "notes"), 13, 400, Theme::ink, QStringLiteral("ownNote%1").arg(j)),
                Theme::muted);
            ++j;
        }
    }
    auto* leftCard = card(column(left, 6));
    auto* rightCard = card(column(right, 6));
    _body->addWidget(equalRow({leftCard, rightCard}, 12));
}
