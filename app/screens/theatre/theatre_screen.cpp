/*
 * Draws the theatre pages and sends their changes to the service. TheatreScreen keeps replies in
 * its fields, and rebuild() empties the page and draws it again from them: the tabs while selected
 * is empty, one booking otherwise. The constructor draws once, then _init() picks a site and
 * starts the loads. SafetyPanel and SafetySettings share the base Act, hold their own data and
 * typed text, and are lifted out before the page is emptied so that a redraw keeps them. Methods
 * that call the service are coroutines which may outlive their widget, so they test a QPointer
 * after waiting.
 */
#include "screens/theatre/theatre_screen.h"

#include "api/desktop_api.h"
#include "kit/amounts.h"
#include "kit/await.h"
#include "kit/common.h"
#include "kit/flow_layout.h"
#include "kit/icons.h"
#include "kit/list_view.h"
#include "kit/roles.h"
#include "kit/web_ui.h"
#include "kit/words.h"
#include "screens/patients/patient_ui.h"
#include "screens/theatre/theatre_ui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <map>
#include <memory>
#include <set>

namespace {

// One booking status: the code as the service sends it, the words shown for it, and three colours
// kept as text because they go both into style sheets and into QColor.
struct StatusStyle {
    QString code, label, bg, fg, border;
};
// Built on the first call and shared afterwards. A code that is not listed is still drawn:
// statusLabel() returns the code itself, _status() falls back to a plain badge, and the bookings
// list keeps its default badge.
const QList<StatusStyle>& statusTable() {
    static const QList<StatusStyle> t = {
        {"BOOKED", "Booked", "#DBEAFE", "#1D4ED8", "#93C5FD"},
        {"IN_PROGRESS", "In Progress", "#FEF9C3", "#A16207", "#FDE047"},
        {"COMPLETED", "Completed", "#DCFCE7", "#15803D", "#86EFAC"},
        {"CANCELLED", "Cancelled", "#FEE2E2", "#B91C1C", "#FCA5A5"}};
    return t;
}

// The order here is the order of the cards and wording fields on screen. The code is also a key:
// it selects the wording in the service's settings, the ticks and team text held by the panel, and
// the last part of the checklist address, so changing one affects the request as well as the
// display.
const QList<QPair<QString, QString>> kPhases = {
    {"SIGN_IN", "Sign In"}, {"TIME_OUT", "Time Out"}, {"SIGN_OUT", "Sign Out"}};
// The first text of each pair is sent as a field name by recordScore(), the second is shown. With
// five items scored 0 to 2 the highest total is 10, which is why recoverySection() writes "/10"
// after a total; adding an item here would break that.
const QList<QPair<QString, QString>> kAldrete = {{"activity", "Activity"},
                                                 {"respiration", "Respiration"},
                                                 {"circulation", "Circulation"},
                                                 {"consciousness", "Consciousness"},
                                                 {"oxygenSaturation", "Oxygen saturation"}};

QLabel* plainLabel(const QString& text, const QString& style = {}, const QString& name = {}) {
    return pui::text(text, style, name);
}
QLabel* greyText(const QString& text, const QString& name = {}) {
    return pui::text(text, QStringLiteral("color:#64748B;font-size:14px;"), name);
}
// Draws a rounded label in the given colours. The three colours are handed to one arg() call, so
// they are put in together and a colour text is not itself searched for further place markers.
QLabel* pill(const QString& text, const QString& bg, const QString& fg, const QString& border,
             const QString& name = {}) {
    auto* l = plainLabel(text,
                         QStringLiteral("background:%1;color:%2;border:1px solid %3;"
                                        "border-radius:10px;padding:2px 8px;font-size:12px;"
                                        "font-weight:600;")
                             .arg(bg, fg, border),
                         name);
    // Without wrapping and with a Maximum width policy the pill stays as wide as its text;
    // otherwise a row with room to spare could stretch it into a bar.
    l->setWordWrap(false);
    l->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return l;
}

// A row of views that wraps.
QWidget* flowRow(const QList<QWidget*>& items) {
    auto* box = new QWidget;
    auto* flow = new FlowLayout(box);
    flow->setContentsMargins(0, 0, 0, 0);
    // Null entries are skipped, so a caller may put an optional view in the list without testing
    // it first.
    for (auto* w : items)
        if (w)
            flow->addWidget(w);
    return box;
}

// Hands back the widget it was given, so a name can be set inside a larger expression such as an
// addWidget() call.
QWidget* named(QWidget* w, const QString& name) {
    w->setObjectName(name);
    return w;
}

using tui::Call;

// Runs one change of the safety record or its settings and reports it in the note line.
class Act : public QWidget {
public:
    // The contents go into a nested layout, and the subclasses' rebuild() clears just that one.
    // The base constructor draws nothing, because the virtual methods are not yet those of the
    // subclass while it runs.
    Act(TheatreScreen* screen, Call call) : screen(screen), call(std::move(call)) {
        auto* v = new QVBoxLayout(this);
        v->setContentsMargins(0, 0, 0, 0);
        box = new QVBoxLayout;
        v->addLayout(box);
    }
    // A QPointer, since the screen detaches these views while it redraws and they then have no
    // parent to tie their lifetime to it.
    QPointer<TheatreScreen> screen;
    Call call;
    // The outcome of the last change. It is kept apart from the loaded data, so a redraw or a
    // reload within this object still shows it until the next change writes over it.
    std::optional<QString> noteText;
    bool noteIsError = false;
    QVBoxLayout* box = nullptr;

    // reload() asks the service again and rebuild() draws from what is already held. Keeping them
    // apart lets a failed change redraw its message without another request.
    virtual void reload() = 0;
    virtual void rebuild() = 0;

    // Sends one change and gives true when the service accepted it, false when the call threw. The
    // arguments are taken by value because the coroutine goes on after the caller's own strings
    // are gone. Callers that ignore the result still get the message on screen, as both outcomes
    // set the note here.
    QCoro::Task<bool> act(QString method, QString path, Json body, QString message) {
        // Taken before the first wait. The panel can be deleted while the request is under way,
        // and from then on no member may be read or written unless this pointer is still set.
        QPointer<Act> self(this);
        try {
            co_await call(method, path, body);
        } catch (...) {
            // The text has to be taken inside the handler, where the current exception is still
            // available. It is worked out before the test of self because it needs no member.
            const QString why = failureMessage(std::current_exception());
            if (self) {
                noteText = QStringLiteral("Not saved: ") + why;
                noteIsError = true;
                rebuild();
            }
            co_return false;
        }
        // The change did go through even though the panel is gone, so the answer is still true.
        // This is why add() and recordScore() test their own pointer besides the result.
        if (!self)
            co_return true;
        noteText = message;
        noteIsError = false;
        // The redraw comes first so that the message appears at once over the old data; the fresh
        // data follows when the reply to reload() arrives.
        rebuild();
        reload();
        co_return true;
    }

    // The reason is asked in the kit's dialog, which stays open when the service refuses.
    QCoro::Task<> voidRow(QString kind, QString id) {
        // The dialog belongs to the screen, so without one there is nowhere to ask for the reason
        // and nothing is sent.
        if (!screen)
            co_return;
        QPointer<Act> self(this);
        // Shared by the field builder and the send action, so the typed text is the same object in
        // both and stays alive for as long as either does.
        auto reason = std::make_shared<TextController>();
        DialogBuilder build = [reason](std::function<void()>) -> QWidget* {
            auto* field = WebKit::tf(*reason);
            field->setObjectName(QStringLiteral("voidReason"));
            return field;
        };
        // The kind is one of the words passed to voidBtn(): checklist, intraop, recovery or
        // discharge. Voiding entry 12 of the record thus posts to
        // /api/theatre/safety/intraop/12/void. Both parts are escaped as path segments.
        const QString path = QStringLiteral("/api/theatre/safety/") + pathSegment(kind) +
                             QLatin1Char('/') + pathSegment(id) + QStringLiteral("/void");
        Action send = [this, self, reason, path]() -> QCoro::Task<> {
            // An empty reason ends the action without a request. The length named in the dialog's
            // title is not measured here; a short reason is sent as typed.
            if (reason->text().isEmpty() || !self)
                co_return;
            const Json body = {{"reason", reason->text().toStdString()}};
            // No try block here, unlike act(): a refusal has to leave this action as an exception
            // so that the dialog learns of it and can stay open. For the same reason a failure
            // does not appear in the note line.
            co_await call(QStringLiteral("POST"), path, body);
            if (!self)
                co_return;
            noteText = QStringLiteral("Record voided");
            noteIsError = false;
            rebuild();
            reload();
        };
        co_await screen->dialog(
            QStringLiteral("Reason for voiding this record (at least 5 characters)"), build,
            QStringLiteral("OK"), std::move(send));
    }

    // Gives null when there is nothing to report, so callers test the result before adding it. Red
    // marks a failed change and green a saved one.
    QWidget* noteBar() {
        if (!noteText)
            return nullptr;
        return plainLabel(
            *noteText,
            QStringLiteral("font-size:14px;color:%1;")
                .arg(noteIsError ? QStringLiteral("#B91C1C") : QStringLiteral("#15803D")),
            QStringLiteral("safetyNote"));
    }
};

// Voided rows stay in the service's reply and carry a voided_at time; this drops them and keeps
// the order of the rest. Of three rows with the second voided, the first and third remain. Callers
// rely on that order when they take the first active checklist or discharge.
JsonList activeOf(const Json& value) {
    JsonList out;
    for (const auto& r : jl(value))
        if (jv(r, "voided_at").is_null())
            out << r;
    return out;
}

// Turns a stored entry type into reading text, for example BLOOD_LOSS into "blood loss".
QString entryTypeText(const QString& t) {
    return pui::underscoresToSpaces(t).toLower();
}

// The booking's surgical safety record: checklist phases, intra-operative record, recovery
// score and discharge decision.
class SafetyPanel : public Act {
public:
    // Controllers are made before rebuild() is called, because every later redraw looks them up.
    // That first rebuild() draws nothing, as no record is held yet; the panel fills when _load()
    // gets its reply. onChanged tells the owner that the booking itself may have changed.
    SafetyPanel(TheatreScreen* screen, Call call, QString bookingId, QString role,
                std::function<void()> onChanged)
        : Act(screen, std::move(call)), bookingId(std::move(bookingId)), role(std::move(role)),
          onChanged(std::move(onChanged)) {
        setObjectName(QStringLiteral("safetyPanel"));
        // One controller for each phase, made once. Fields are thrown away and made again on a
        // redraw, and text typed for a team survives because the new field is given the same
        // controller.
        for (const auto& [code, label] : kPhases)
            teamText[code] = std::make_shared<TextController>();
        // These words serve three ends: hint in the field, part of the object name, and field name
        // in the request that add() builds. Rewording a hint here would therefore change what is
        // sent.
        for (const char* k : {"pulse", "systolic", "diastolic", "spo2"})
            vitals.append({k, std::make_shared<TextController>()});
        for (const char* k : {"drug", "dose", "route"})
            medicine.append({k, std::make_shared<TextController>()});
        rebuild();
        _load();
    }

    QString bookingId, role;
    std::function<void()> onChanged;
    // Empty until the first reply. phaseCard(), intraopSection() and recoverySection() dereference
    // it without a test, and may do so because rebuild() returns early while it is empty.
    std::optional<Json> safety;
    // Phase code, then item key, then the state of its box. An item gets an entry when its box is
    // first toggled, so an untouched item is absent from the request, while one ticked and cleared
    // again is sent as false.
    std::map<QString, std::map<QString, bool>> ticks;
    std::map<QString, std::shared_ptr<TextController>> teamText;
    QList<QPair<QString, std::shared_ptr<TextController>>> vitals, medicine;
    TextController anaesthesiaNote, bloodLoss;
    // Aldrete item key to the chosen digit, held as text and sent as text. An item without a
    // choice has no entry here.
    std::map<QString, QString> scores;
    // Starts on a real choice and is not replaced by an empty one, so the discharge request has a
    // destination even if the user leaves the drop-down alone.
    QString dischargeTo = QStringLiteral("WARD");

    QString base() const {
        return QStringLiteral("/api/theatre/bookings/") + pathSegment(bookingId);
    }

    // Reads the whole safety record. A failure is swallowed: what was on screen stays there, and a
    // panel whose first load failed stays blank. It therefore must not be used to tell the user
    // whether a change was saved; act() does that.
    QCoro::Task<> _load() {
        QPointer<SafetyPanel> self(this);
        try {
            Json reply = co_await call(QStringLiteral("GET"), base() + QStringLiteral("/safety"),
                                       std::nullopt);
            if (!self)
                co_return;
            safety = reply;
            rebuild();
        } catch (...) {
        }
    }

    // A safety change can affect the booking too, so the owner is told as well. In this program
    // that runs _reloadSel(), which fetches the booking and replaces this panel, so code that
    // follows a reload has to test that the panel still exists.
    void reload() override {
        _load();
        if (onChanged)
            onChanged();
    }

    // Reads the team field. "Asha (NURSE), Ben" gives Asha with role NURSE and Ben with an empty
    // role. The text is cut at commas first, so a role cannot itself contain one, and pieces that
    // are blank after trimming, as after a final comma, are left out.
    static QList<Json> members(const QString& typed) {
        QList<Json> out;
        for (QString piece : typed.split(QLatin1Char(','))) {
            piece = piece.trimmed();
            if (piece.isEmpty())
                continue;
            // The first opening bracket counts, and just when the piece ends with a closing one;
            // otherwise the whole piece is the name. For "Asha (NURSE)", 12 characters with the
            // bracket at 5, the role starts at 6 and is 12 - 5 - 2 = 5 characters long.
            const int open = piece.indexOf(QLatin1Char('('));
            if (open >= 0 && piece.endsWith(QLatin1Char(')')))
                out << Json{
                    {"name", piece.left(open).trimmed().toStdString()},
                    {"role", piece.mid(open + 1, piece.size() - open - 2).trimmed().toStdString()}};
            else
                out << Json{{"name", piece.toStdString()}, {"role", ""}};
        }
        return out;
    }

    // The kind becomes a part of the address in voidRow(), so it must be the service's word for
    // that sort of record. Whether a role may see the button is decided by the callers.
    QWidget* voidBtn(const QString& kind, const QString& id) {
        auto* b = new QPushButton(QStringLiteral("Void"));
        b->setFlat(true);
        b->setStyleSheet(QStringLiteral("font-size:12px;color:#B91C1C;"));
        b->setObjectName(QStringLiteral("void_%1_%2").arg(kind, id));
        // Kind and id are copied into the handler, since the row they came from is gone after the
        // next redraw. With the panel as context, the connection ends when the panel does.
        QObject::connect(b, &QPushButton::clicked, this, [this, kind, id] { voidRow(kind, id); });
        return b;
    }

    // Draws one phase in one of three forms: completed with its team, open with the form to
    // complete it, or open without a form for roles that may not fill in checklists.
    QWidget* phaseCard(const QString& code, const QString& label) {
        const Json& s = *safety;
        // The first row of this phase that is not voided counts. Once that row has been voided and
        // the record reloaded, the phase shows as open again unless another active row exists.
        std::optional<Json> record;
        for (const auto& r : activeOf(jv(s, "checklists")))
            if (js(r, "phase") == code) {
                record = r;
                break;
            }
        // A row alone is not enough: a phase that has been started but has no completion time is
        // still open and keeps its form.
        const bool done = record && !jv(*record, "completed_at").is_null();
        auto* card = new QWidget;
        auto* v = new QVBoxLayout(card);
        QList<QWidget*> head = {pui::bold(label, 14)};
        if (done) {
            QStringList team;
            for (const auto& m : jl(jv(*record, "team_json")))
                team << js(m, "name") + QStringLiteral(" (") + codeWords(js(m, "role")) +
                            QStringLiteral(")");
            head << pill(QStringLiteral("Completed ") +
                             TheatreScreen::_loc(jv(*record, "completed_at")) +
                             QStringLiteral(" · ") + team.join(QStringLiteral(", ")),
                         "#16A34A", "#FFFFFF", "#16A34A", QStringLiteral("phaseDone_") + code);
            if (theatreChecklistRoles().contains(role))
                head << voidBtn(QStringLiteral("checklist"), js(*record, "id"));
        } else {
            head << pill(QStringLiteral("Not completed"), "#FFFFFF", "#0F172A", "#D3DEEF",
                         QStringLiteral("phaseOpen_") + code);
        }
        v->addWidget(flowRow(head));
        if (!done && theatreChecklistRoles().contains(role)) {
            // The tick boxes come from the wording that travels with the safety record, looked up
            // by phase code. A phase with an empty list shows the team field and the button
            // without any boxes.
            const Json wording = jm(jv(jm(jv(s, "settings")), "wording"));
            for (const auto& item : jl(jv(wording, code.toStdString()))) {
                const QString key = js(item, "key");
                auto* check = new QCheckBox(js(item, "label"));
                check->setObjectName(QStringLiteral("tick_%1_%2").arg(code, key));
                auto& phase = ticks[code];
                // The state is restored before the handler below is connected. The other way
                // round, setting a ticked box would emit toggled, queue another redraw and so go
                // on without end. The count() test keeps the lookup from creating an entry for an
                // untouched item.
                check->setChecked(phase.count(key) && phase[key]);
                QObject::connect(check, &QCheckBox::toggled, this, [this, code, key](bool on) {
                    ticks[code][key] = on;
                    // Queued rather than called directly, because rebuild() clears away the very
                    // box whose signal is being handled.
                    QMetaObject::invokeMethod(
                        this, [this] { rebuild(); }, Qt::QueuedConnection);
                });
                v->addWidget(check);
            }
            auto* team =
                WebKit::tf(*teamText[code],
                           {.hint = QStringLiteral("Team members: name (role), name (role)…")});
            team->setObjectName(QStringLiteral("team_") + code);
            v->addWidget(team);
            auto* complete = WebKit::btn(
                QStringLiteral("Complete ") + label,
                [this, code, label] {
                    // The request is put together when the button is pressed, from the panel's
                    // state and not from the widgets. If the service refuses, ticks and team text
                    // are untouched and the user can correct them and press again.
                    Json items = Json::object();
                    for (const auto& [k, on] : ticks[code])
                        items[k.toStdString()] = on;
                    Json team = Json::array();
                    for (const auto& m : members(teamText[code]->text()))
                        team.push_back(m);
                    act(QStringLiteral("PUT"), base() + QStringLiteral("/checklists/") + code,
                        {{"items", items}, {"teamMembers", team}, {"complete", true}},
                        label + QStringLiteral(" completed"));
                },
                {.primary = true});
            complete->setObjectName(QStringLiteral("complete_") + code);
            v->addWidget(complete, 0, Qt::AlignLeft);
        }
        return pui::box(card, Qt::white, QColor("#E2E8F0"), 8);
    }

    // Posts one intra-operative entry: the type and each field side by side in one object, all as
    // text. A pulse of 80 with the rest left blank is sent as entryType VITALS, pulse "80" and the
    // other three as empty texts.
    QCoro::Task<> add(QString type, QList<QPair<QString, std::shared_ptr<TextController>>> fields,
                      QString message) {
        QPointer<SafetyPanel> self(this);
        Json body = {{"entryType", type.toStdString()}};
        for (const auto& [k, c] : fields)
            body[k.toStdString()] = c->text().toStdString();
        const bool ok = co_await act(QStringLiteral("POST"), base() + QStringLiteral("/intraop"),
                                     body, message);
        // Fields are cleared after success alone, so a refused entry can be sent again without
        // retyping. The pointer test is essential: the note and blood loss controllers are members
        // of the panel, reached through pointers that do not keep them alive.
        if (!ok || !self)
            co_return;
        for (const auto& f : fields)
            f.second->clear();
        // act() has already redrawn once, but with the old text still in the controllers; this
        // draws the emptied fields.
        rebuild();
    }

    QWidget* intraopSection() {
        const Json& s = *safety;
        auto* box = new QWidget;
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(pui::bold(QStringLiteral("Intra-operative record"), 14));
        const JsonList entries = activeOf(jv(s, "intraop"));
        for (const auto& e : entries) {
            QStringList data;
            // The details of an entry differ by type, so whatever keys the object holds are listed
            // as "key: value". Data that is not an object leaves this part of the line empty.
            const Json d = jv(e, "data_json");
            if (d.is_object())
                for (auto it = d.begin(); it != d.end(); ++it)
                    data << QString::fromStdString(it.key()) + QStringLiteral(": ") +
                                jsonTextOf(it.value());
            // A time that cannot be read leaves the place blank; the entry itself is still listed.
            const QString time =
                parseIsoDateTime(js(e, "recorded_at")) ? webTime(jv(e, "recorded_at")) : QString();
            QList<QWidget*> line = {greyText(time),
                                    pui::bold(entryTypeText(js(e, "entry_type")), 14, 700),
                                    plainLabel(data.join(QStringLiteral(", "))),
                                    greyText(QStringLiteral("· ") + js(e, "recorded_by_name"))};
            if (theatreIntraopRoles().contains(role))
                line << voidBtn(QStringLiteral("intraop"), js(e, "id"));
            v->addWidget(named(flowRow(line), QStringLiteral("intraopEntry")));
        }
        if (entries.isEmpty())
            v->addWidget(greyText(QStringLiteral("Nothing recorded yet.")));
        // Roles without the right to record see the list and stop here; all the input fields below
        // are for the others.
        if (!theatreIntraopRoles().contains(role))
            return box;
        QList<QWidget*> vit;
        for (const auto& [k, c] : vitals) {
            auto* f = WebKit::tf(*c, {.hint = k, .number = true, .width = 96});
            f->setObjectName(QStringLiteral("vital_") + k);
            vit << f;
        }
        auto* addVitals = WebKit::btn(
            QStringLiteral("Add vitals"),
            [this] { add(QStringLiteral("VITALS"), vitals, QStringLiteral("Vitals recorded")); },
            {.primary = true});
        addVitals->setObjectName(QStringLiteral("addVitals"));
        vit << addVitals;
        v->addWidget(flowRow(vit));
        auto* note = WebKit::tf(anaesthesiaNote, {.hint = QStringLiteral("Anaesthesia note")});
        note->setObjectName(QStringLiteral("anaesthesiaNote"));
        // add() expects shared pointers, but this controller is a member of the panel. The empty
        // deleter makes a pointer that does not own it; with the usual one the member would be
        // deleted when the last copy goes, and again with the panel.
        auto noteField = QList<QPair<QString, std::shared_ptr<TextController>>>{
            {QStringLiteral("note"),
             std::shared_ptr<TextController>(&anaesthesiaNote, [](TextController*) {})}};
        auto* addNote = WebKit::btn(QStringLiteral("Add note"),
                                    [this, noteField] {
                                        add(QStringLiteral("ANAESTHESIA_NOTE"), noteField,
                                            QStringLiteral("Note recorded"));
                                    },
                                    {.primary = true});
        v->addWidget(pui::row({note, addNote}, 8, false));
        auto* loss = WebKit::tf(
            bloodLoss, {.hint = QStringLiteral("Blood loss (ml)"), .number = true, .width = 128});
        loss->setObjectName(QStringLiteral("bloodLoss"));
        // The same non-owning wrapping as for the note. The key "ml" is the name under which the
        // amount is sent.
        auto lossField = QList<QPair<QString, std::shared_ptr<TextController>>>{
            {QStringLiteral("ml"),
             std::shared_ptr<TextController>(&bloodLoss, [](TextController*) {})}};
        auto* addLoss = WebKit::btn(QStringLiteral("Add blood loss"),
                                    [this, lossField] {
                                        add(QStringLiteral("BLOOD_LOSS"), lossField,
                                            QStringLiteral("Blood loss recorded"));
                                    },
                                    {.primary = true});
        v->addWidget(pui::row({loss, addLoss}));
        QList<QWidget*> med;
        for (const auto& [k, c] : medicine) {
            auto* f = WebKit::tf(*c, {.hint = k, .width = 128});
            f->setObjectName(QStringLiteral("med_") + k);
            med << f;
        }
        med << WebKit::btn(QStringLiteral("Add medicine"),
                           [this] {
                               add(QStringLiteral("MEDICATION"), medicine,
                                   QStringLiteral("Medicine recorded"));
                           },
                           {.primary = true});
        v->addWidget(flowRow(med));
        return box;
    }

    // Strings are taken out as they are so that they show without JSON quotes, and anything else
    // goes through jsonText(). The type is tested first because get<std::string>() throws on other
    // kinds of value.
    static QString jsonTextOf(const Json& value) {
        return value.is_string() ? QString::fromStdString(value.get<std::string>())
                                 : jsonText(value);
    }

    // Sends the items chosen so far; one without a choice is left out of the body instead of
    // counting as 0. The choices are dropped after success and kept after a refusal.
    QCoro::Task<> recordScore() {
        QPointer<SafetyPanel> self(this);
        Json body = Json::object();
        for (const auto& [k, v] : scores)
            body[k.toStdString()] = v.toStdString();
        if (co_await act(QStringLiteral("POST"), base() + QStringLiteral("/recovery-scores"), body,
                         QStringLiteral("Score recorded")) &&
            self) {
            scores.clear();
            rebuild();
        }
    }

    // Three parts that depend on each other: the scores so far, the form for a new one, and the
    // discharge decision, which becomes available when there is an active score to base it on.
    QWidget* recoverySection() {
        const Json& s = *safety;
        auto* box = new QWidget;
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 24, 0, 0);
        v->addWidget(pui::bold(QStringLiteral("Recovery (Aldrete score)"), 14));
        const JsonList list = activeOf(jv(s, "recoveryScores"));
        for (const auto& r : list) {
            const QString time =
                parseIsoDateTime(js(r, "recorded_at")) ? webTime(jv(r, "recorded_at")) : QString();
            QList<QWidget*> line = {greyText(time),
                                    pui::bold(js(r, "total") + QStringLiteral("/10"), 14, 700),
                                    greyText(QStringLiteral("· ") + js(r, "recorded_by_name"))};
            if (theatreChecklistRoles().contains(role))
                line << voidBtn(QStringLiteral("recovery"), js(r, "id"));
            v->addWidget(named(flowRow(line), QStringLiteral("scoreLine")));
        }
        if (list.isEmpty())
            v->addWidget(greyText(QStringLiteral("No score yet.")));
        const QString status = js(s, "bookingStatus");
        // Scoring is offered from the moment the procedure is in progress and remains after
        // completion. A booked or cancelled one shows its list without the form.
        if (theatreChecklistRoles().contains(role) &&
            (status == QStringLiteral("IN_PROGRESS") || status == QStringLiteral("COMPLETED"))) {
            QList<QWidget*> picks;
            for (const auto& [key, label] : kAldrete) {
                Options options;
                for (const char* n : {"0", "1", "2"})
                    options.append({n, label + QStringLiteral(": ") + n});
                // Left empty when nothing is chosen, so the drop-down can show its placeholder,
                // which names the item. Testing with count() avoids adding an empty score that
                // recordScore() would then send.
                std::optional<QString> value;
                if (scores.count(key))
                    value = scores[key];
                auto* d = WebKit::dd(value, options, [this, key](QString chosen) {
                    scores[key] = chosen;
                    // Waits for the drop-down's own handler to finish, since the redraw replaces
                    // it. The choice is stored first, so the new drop-down shows it.
                    QMetaObject::invokeMethod(
                        this, [this] { rebuild(); }, Qt::QueuedConnection);
                });
                d->setPlaceholderText(label);
                d->setFixedWidth(190);
                d->setObjectName(QStringLiteral("score_") + key);
                picks << d;
            }
            auto* rec = WebKit::btn(QStringLiteral("Record score"), [this] { recordScore(); },
                                    {.primary = true});
            rec->setObjectName(QStringLiteral("recordScore"));
            picks << rec;
            v->addWidget(flowRow(picks));
        }
        const JsonList discharges = activeOf(jv(s, "discharges"));
        if (!discharges.isEmpty()) {
            // The first active decision is shown and takes the place of the form, so a second one
            // cannot be entered beside it. Voiding it brings the form back, as long as an active
            // score remains.
            const Json& d = discharges.first();
            QList<QWidget*> line = {plainLabel(QStringLiteral("Discharge decision: ")),
                                    pui::bold(js(d, "destination"), 14, 700),
                                    plainLabel(QStringLiteral(" (Aldrete ") +
                                               js(d, "aldrete_total") + QStringLiteral(") · ") +
                                               js(d, "recorded_by_name"))};
            if (theatreDischargeRoles().contains(role))
                line << voidBtn(QStringLiteral("discharge"), js(d, "id"));
            v->addWidget(named(flowRow(line), QStringLiteral("dischargeLine")));
        } else if (theatreDischargeRoles().contains(role) && !list.isEmpty()) {
            // No redraw is needed after a choice: nothing else on the panel depends on it, and the
            // value is read when the button is pressed.
            auto* to = WebKit::dd(dischargeTo, {{"WARD", "Ward"}, {"ICU", "ICU"}, {"HOME", "Home"}},
                                  [this](QString chosen) {
                                      if (!chosen.isEmpty())
                                          dischargeTo = chosen;
                                  });
            to->setFixedWidth(120);
            to->setObjectName(QStringLiteral("dischargeTo"));
            auto* go = WebKit::btn(QStringLiteral("Discharge from recovery"),
                                   [this] {
                                       act(QStringLiteral("POST"),
                                           base() + QStringLiteral("/recovery-discharge"),
                                           {{"destination", dischargeTo.toStdString()}},
                                           QStringLiteral("Discharge decision recorded"));
                                   },
                                   {.primary = true});
            go->setObjectName(QStringLiteral("dischargeRecovery"));
            v->addWidget(pui::row({to, go}));
        }
        return box;
    }

    // Draws the panel anew from the held record, typed text and choices. It may be called at any
    // time, also before the first reply, when it leaves the panel empty.
    void rebuild() override {
        pui::clear(box);
        if (!safety)
            return;
        const Json& s = *safety;
        auto* inner = new QWidget;
        auto* v = new QVBoxLayout(inner);
        const Json gate = jm(jv(s, "gate"));
        auto* shield = new QLabel;
        shield->setPixmap(kitPixmap(QStringLiteral("shield"), 18, Theme::ink));
        // Compared with a JSON true, so a missing value, null or the text "true" all count as not
        // enforced.
        const bool enforced = jv(gate, "enforced") == Json(true);
        QWidget* enforcement =
            enforced ? pill(QStringLiteral("Checklist required to start"), "#FFFFFF", "#15803D",
                            "#16A34A", QStringLiteral("enforcementPill"))
                     : named(webBadge(QStringLiteral(
                                 "Checklist not enforced (awaiting reviewer approval)")),
                             QStringLiteral("enforcementPill"));
        v->addWidget(
            flowRow({shield, pui::bold(QStringLiteral("Surgical safety"), 15), enforcement}));
        if (auto* note = noteBar())
            v->addWidget(note);
        QStringList missing;
        // An empty array stands in when the reply has no list, which lets the loop run without a
        // separate case. Entries that are not strings are shown as JSON text.
        for (const auto& m : jv(gate, "missing").is_array() ? jv(gate, "missing") : Json::array())
            missing << (m.is_string() ? QString::fromStdString(m.get<std::string>()) : jsonText(m));
        // The warning needs both conditions: open phases do not hold up a start while the
        // checklist is not enforced. With entries A and B it reads "Cannot start yet: A and B not
        // completed."
        if (enforced && !missing.isEmpty())
            v->addWidget(plainLabel(
                QStringLiteral("Cannot start yet: ") + missing.join(QStringLiteral(" and ")) +
                    QStringLiteral(" not completed."),
                QStringLiteral("color:#B91C1C;"), QStringLiteral("cannotStart")));
        for (const auto& [code, label] : kPhases)
            v->addWidget(phaseCard(code, label));
        v->addWidget(intraopSection());
        v->addWidget(recoverySection());
        // Everything was built inside one inner widget, so the next pui::clear() has a single card
        // to remove.
        box->addWidget(webCard(inner, 16));
    }
};

// The checklist's wording and Aldrete minimums, and the reviewer's approval.
class SafetySettings : public Act {
public:
    // Unlike SafetyPanel it does not draw here, since there would be nothing to show; _load()
    // draws when the settings arrive.
    SafetySettings(TheatreScreen* screen, Call call, QString role)
        : Act(screen, std::move(call)), role(std::move(role)) {
        setObjectName(QStringLiteral("safetySettings"));
        for (const auto& [code, label] : kPhases)
            wordingText[code] = std::make_shared<TextController>();
        _load();
    }
    QString role;
    // Empty until the first reply. _save() dereferences it without a test, which holds because its
    // button is drawn by rebuild() after the test there.
    std::optional<Json> settingsRecord;
    std::map<QString, std::shared_ptr<TextController>> wordingText;
    // The two minimums start empty and show the stored value as a hint. Empty therefore means
    // "unchanged", and _save() fills in the stored value for it.
    TextController minWardText, minHomeText, reviewerText, reasonText;

    // Fetches the settings and refills the wording fields from them. As with the safety record, a
    // failure changes nothing on screen. It also runs after each accepted change, including an
    // approval, and then replaces wording that was typed but not saved.
    QCoro::Task<> _load() {
        QPointer<SafetySettings> self(this);
        try {
            Json reply =
                co_await call(QStringLiteral("GET"), QStringLiteral("/api/theatre/safety/settings"),
                              std::nullopt);
            if (!self)
                co_return;
            settingsRecord = reply;
            const Json wording = jm(jv(reply, "wording"));
            for (const auto& [code, label] : kPhases) {
                QStringList lines;
                for (const auto& item : jl(jv(wording, code.toStdString())))
                    lines << js(item, "label");
                // The stored labels, one on a line, in a new controller. The fields on screen were
                // made for the old controllers, so the rebuild() after the loop has to follow
                // before anything else can use them.
                wordingText[code] = std::make_shared<TextController>(lines.join(QLatin1Char('\n')));
            }
            rebuild();
        } catch (...) {
        }
    }
    void reload() override { _load(); }

    void rebuild() override {
        pui::clear(box);
        if (!settingsRecord)
            return;
        const Json& s = *settingsRecord;
        // Other roles still see the wording and minimums, but in disabled fields and without the
        // save button.
        const bool editor = theatreSettingsEditorRoles().contains(role);
        auto* inner = new QWidget;
        auto* v = new QVBoxLayout(inner);
        v->setContentsMargins(0, 0, 0, 0);
        if (auto* note = noteBar())
            v->addWidget(note);
        v->addWidget(greyText(QStringLiteral(
            "The checklist is only required to start a procedure while a named clinical reviewer's "
            "approval stands. Editing the wording or thresholds removes the approval until it is "
            "given again.")));
        v->addSpacing(16);
        // As with the gate, nothing but a JSON true counts as approved; a missing value shows as
        // not enforced.
        const bool approved = jv(s, "approved") == Json(true);
        v->addWidget(
            approved
                ? pill(QStringLiteral("Enforced · approved by ") + js(s, "reviewerName"), "#16A34A",
                       "#FFFFFF", "#16A34A", QStringLiteral("settingsPill"))
                : named(webBadge(QStringLiteral("Not enforced")), QStringLiteral("settingsPill")),
            0, Qt::AlignLeft);
        v->addSpacing(16);
        for (const auto& [code, label] : kPhases) {
            v->addWidget(pui::bold(label + QStringLiteral(" (one item per line)"), 14));
            // Five lines high because each line is one checklist item; _save() splits the text
            // again at the line breaks.
            auto* f = WebKit::tf(*wordingText[code], {.lines = 5});
            f->setObjectName(QStringLiteral("wording_") + code);
            f->setEnabled(editor);
            v->addWidget(f);
        }
        const Json aldrete = jm(jv(s, "aldrete"));
        // The stored minimum appears as the hint, not as text, so an editor sees the present value
        // and types just when it should change.
        auto* ward = WebKit::tf(minWardText, {.hint = js(aldrete, "minWard"), .width = 64});
        ward->setObjectName(QStringLiteral("minWard"));
        ward->setEnabled(editor);
        auto* home = WebKit::tf(minHomeText, {.hint = js(aldrete, "minHome"), .width = 64});
        home->setObjectName(QStringLiteral("minHome"));
        home->setEnabled(editor);
        v->addWidget(pui::row({plainLabel(QStringLiteral("Minimum Aldrete score: ward")), ward,
                               plainLabel(QStringLiteral("home")), home}));
        v->addSpacing(16);
        if (editor) {
            auto* save = WebKit::btn(QStringLiteral("Save wording and thresholds"),
                                     [this] { _save(); }, {.primary = true});
            save->setObjectName(QStringLiteral("saveSettings"));
            v->addWidget(save, 0, Qt::AlignLeft);
            v->addSpacing(16);
        }
        // Approving is tested against its own list of roles, apart from editing. Someone who may
        // do one does not get the controls of the other unless the role is in both lists.
        if (theatreApproverRoles().contains(role)) {
            // One of the two is drawn, never both: switching off while an approval stands, or the
            // fields for giving one. The reload after either change swaps them.
            if (approved) {
                auto* off = WebKit::btn(QStringLiteral("Switch enforcement off"), [this] {
                    act(QStringLiteral("POST"),
                        QStringLiteral("/api/theatre/safety/settings/approval"),
                        {{"enabled", false}}, QStringLiteral("Enforcement switched off"));
                });
                off->setObjectName(QStringLiteral("switchOff"));
                v->addWidget(off, 0, Qt::AlignLeft);
            } else {
                auto* reviewer = WebKit::tf(
                    reviewerText, {.hint = QStringLiteral("Clinical reviewer name"), .width = 224});
                reviewer->setObjectName(QStringLiteral("reviewerName"));
                auto* reason =
                    WebKit::tf(reasonText, {.hint = QStringLiteral("Reason or approval reference"),
                                            .width = 320});
                reason->setObjectName(QStringLiteral("approvalReason"));
                auto* go = WebKit::btn(
                    QStringLiteral("Approve and enforce"),
                    [this] {
                        // Name and reason go out as typed, without a check on this side; a refusal
                        // appears in the note line and leaves both fields filled.
                        act(QStringLiteral("POST"),
                            QStringLiteral("/api/theatre/safety/settings/approval"),
                            {{"enabled", true},
                             {"reviewerName", reviewerText.text().toStdString()},
                             {"reason", reasonText.text().toStdString()}},
                            QStringLiteral("Approved: the checklist is now required to start"));
                    },
                    {.primary = true});
                go->setObjectName(QStringLiteral("approve"));
                v->addWidget(flowRow({reviewer, reason, go}));
            }
        }
        box->addWidget(inner);
    }

    // Sends all three phases and both minimums together, also when a single one was edited, so
    // what was not touched has to be filled in from the loaded state.
    void _save() {
        const Json& s = *settingsRecord;
        Json wording = Json::object();
        for (const auto& [code, label] : kPhases) {
            Json list = Json::array();
            // Each line that is not blank becomes an item, trimmed. "Consent signed", an empty
            // line and " Site marked " give the two items "Consent signed" and "Site marked". Just
            // the labels are sent, without the keys that came with them.
            for (const QString& line : wordingText[code]->text().split(QLatin1Char('\n')))
                if (!line.trimmed().isEmpty())
                    list.push_back(line.trimmed().toStdString());
            wording[code.toStdString()] = list;
        }
        const Json stored = jm(jv(s, "aldrete"));
        // An empty field keeps the stored value in its stored form; typed text is sent as a
        // string. With 8 typed for the ward and nothing for home, minWard goes out as "8" and
        // minHome as it was loaded.
        auto typed = [&](TextController& c, const char* key) {
            return c.text().isEmpty() ? jv(stored, key) : Json(c.text().toStdString());
        };
        act(QStringLiteral("PUT"), QStringLiteral("/api/theatre/safety/settings"),
            {{"wording", wording},
             {"aldrete",
              {{"minWard", typed(minWardText, "minWard")},
               {"minHome", typed(minHomeText, "minHome")}}}},
            QStringLiteral("Saved. Approval is needed again."));
    }
};

// The fixed width makes label and value pairs line up in columns even when the row that holds them
// wraps.
QWidget* kv(const QString& label, QWidget* value) {
    auto* box = new QWidget;
    box->setFixedWidth(230);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(greyText(label));
    v->addWidget(value);
    return box;
}
QLabel* val(const QString& text, const QString& name = {}) {
    return pui::text(text, QStringLiteral("font-size:14px;font-weight:500;"), name);
}
QWidget* hdr(const QString& text, const QString& name = {}) {
    auto* icon = new QLabel;
    icon->setPixmap(kitPixmap(QStringLiteral("inventory"), 16, Theme::ink));
    return pui::row({icon, pui::bold(text, 14, 600, name)}, 6);
}

} // namespace

// The page is drawn once before anything has been fetched, so the user sees the frame at once.
// _init() is started and not awaited, as a constructor cannot wait; its loads redraw the page as
// they come in.
TheatreScreen::TheatreScreen(DesktopApi& api, QString role, QWidget* parent)
    : QWidget(parent), api(api), role(std::move(role)) {
    setObjectName(QStringLiteral("TheatreScreen"));
    // rebuild() empties this column and leaves the scrolling frame around it in place.
    _root = cfgpage::scrollingColumn(this);
    rebuild();
    _init();
}

// The path for the screen's own requests. Parameters are values, not references, because the
// caller's strings may be gone by the time the coroutine resumes.
QCoro::Task<Json> TheatreScreen::_call(QString method, QString path, std::optional<Json> body) {
    co_return co_await call(method, path, body);
}

// Runs once. The site has to be known before the loads start, since they put it in their
// addresses; if it cannot be found, the procedures are still loaded, without a site.
QCoro::Task<> TheatreScreen::_init() {
    QPointer<TheatreScreen> self(this);
    try {
        const Json reply = co_await api.listSites();
        if (!self)
            co_return;
        const JsonList list = rows(reply);
        // The first site of the reply is used. Taking the JSON text and removing the quotes
        // handles both kinds of id: the number 7 becomes 7 and the string "abc" becomes abc.
        if (!list.isEmpty())
            activeSiteId = jsonText(jv(list.first(), "id")).remove(QLatin1Char('"'));
    } catch (...) {
    }
    // Tested again here because a failed request arrives at this line through the handler, where
    // the earlier test was skipped.
    if (!self)
        co_return;
    // A QCoro task starts running when it is created, so the three requests are under way
    // together. Awaiting each one on the line of its call would make them run one after another.
    auto a = _loadBookings();
    auto b = _loadTheatres();
    auto c = _loadProcs();
    co_await std::move(a);
    co_await std::move(b);
    co_await std::move(c);
}

// Loads the list for the current site and filter. Used for the first load, the filter buttons, the
// refresh button and after changes; without a site it returns at once.
QCoro::Task<> TheatreScreen::_loadBookings() {
    if (!activeSiteId)
        co_return;
    QPointer<TheatreScreen> self(this);
    // Set and drawn before the request, so the list gives way to the loading line while the reply
    // is awaited.
    loading = true;
    rebuild();
    QString path = QStringLiteral("/api/theatre/bookings?siteId=") + queryValue(*activeSiteId);
    // ALL exists just on this side and is expressed by leaving the parameter out; any other filter
    // is sent as it is, for example &status=BOOKED.
    if (statusFilter != QStringLiteral("ALL"))
        path += QStringLiteral("&status=") + queryValue(statusFilter);
    Action fetch = [this, self, path]() -> QCoro::Task<> {
        const Json reply = co_await _call(QStringLiteral("GET"), path);
        if (self)
            bookings = rows(reply);
    };
    // The error text is merely stored here. The common redraw at the end shows it, so success and
    // failure take the same way out and both end the loading state.
    auto onError = [this](QString t) { notice = t; };
    co_await attempt(this, std::move(fetch), std::move(onError));
    if (!self)
        co_return;
    loading = false;
    rebuild();
}

// Theatres belong to a site, so there is nothing to ask for without one. The load goes through
// quietly() and sets no notice; the list changes just when a reply arrives.
QCoro::Task<> TheatreScreen::_loadTheatres() {
    if (!activeSiteId)
        co_return;
    QPointer<TheatreScreen> self(this);
    const QString path =
        QStringLiteral("/api/theatre/theatres?siteId=") + queryValue(*activeSiteId);
    Action fetch = [this, self, path]() -> QCoro::Task<> {
        const Json reply = co_await _call(QStringLiteral("GET"), path);
        if (self) {
            theatres = rows(reply);
            rebuild();
        }
    };
    co_await quietly(this, std::move(fetch));
}

QCoro::Task<> TheatreScreen::_loadProcs() {
    QPointer<TheatreScreen> self(this);
    // Procedures may also be shared by the whole organisation, so unlike theatres they are
    // requested even when no site is known.
    const QString path =
        activeSiteId ? QStringLiteral("/api/theatre/procedures?siteId=") + queryValue(*activeSiteId)
                     : QStringLiteral("/api/theatre/procedures");
    Action fetch = [this, self, path]() -> QCoro::Task<> {
        const Json reply = co_await _call(QStringLiteral("GET"), path);
        if (self) {
            procs = rows(reply);
            rebuild();
        }
    };
    co_await quietly(this, std::move(fetch));
}

// Static so that SafetyPanel can use it for its completion time; both views then show dates in one
// form.
QString TheatreScreen::_loc(const Json& value) {
    return dayDateTime(value);
}

QString TheatreScreen::_money(const Json& value) {
    return jfmt(jn(value));
}

// An unlisted code is returned unchanged, so a status this table does not know is still readable.
QString TheatreScreen::statusLabel(const QString& status) {
    for (const auto& s : statusTable())
        if (s.code == status)
            return s.label;
    return status;
}

// Both ways out set the same object name, so the pill can be found whichever was drawn.
QLabel* TheatreScreen::_status(const QString& status) {
    for (const auto& s : statusTable())
        if (s.code == status)
            return pill(s.label, s.bg, s.fg, s.border, QStringLiteral("statusPill"));
    auto* b = webBadge(status);
    b->setObjectName(QStringLiteral("statusPill"));
    return b;
}

// A dialog made from a list of text fields. Field and controller are paired by position, and send
// receives the texts by field key. The result is whatever the dialog gives back.
QCoro::Task<bool> TheatreScreen::_form(QString title, QList<FormField> fields, QString confirm,
                                       std::function<QCoro::Task<>(QMap<QString, QString>)> send) {
    // Made before the dialog and shared with its builder, so that building the view again keeps
    // the typed text. The button test and the confirm action read the same controllers.
    auto inputs = std::make_shared<QList<std::shared_ptr<TextController>>>();
    for (int i = 0; i < fields.size(); ++i)
        inputs->append(std::make_shared<TextController>());
    DialogBuilder build = [fields, inputs](std::function<void()> rebuild) -> QWidget* {
        auto* box = new QWidget;
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        for (int i = 0; i < fields.size(); ++i) {
            v->addWidget(lbl(fields[i].label));
            // Each keystroke asks the dialog to draw itself again, so that the confirm button can
            // follow the text of the first field.
            auto* f = tf(*(*inputs)[i], {.hint = fields[i].hint,
                                         .lines = fields[i].lines,
                                         .onChanged = [rebuild](QString) { rebuild(); }});
            f->setObjectName(QStringLiteral("form_") + fields[i].key);
            v->addWidget(f);
        }
        return box;
    };
    Action ok = [fields, inputs, send]() -> QCoro::Task<> {
        QMap<QString, QString> values;
        // Every field has an entry, an empty text if nothing was typed. The texts are not trimmed
        // here, so send has to do that where it matters.
        for (int i = 0; i < fields.size(); ++i)
            values[fields[i].key] = (*inputs)[i]->text();
        co_await send(values);
    };
    DialogOptions options;
    // The first field is the required one and must hold more than spaces. The order in the
    // caller's list therefore matters; the other fields may stay empty.
    options.enabled = [inputs] {
        return !inputs->isEmpty() && !inputs->first()->text().trimmed().isEmpty();
    };
    co_return co_await dialog(title, build, confirm, std::move(ok), options);
}

void TheatreScreen::rebuild() {
    // Keyed views that survive a redraw are taken out before the page is emptied.
    if (_panel)
        _panel->setParent(nullptr);
    // Detaching takes the view out of the page with its typed text intact. It is put back by a
    // later addWidget(), or deleted below if the page to be drawn has no place for it.
    if (_settingsView)
        _settingsView->setParent(nullptr);
    // The layout it points to is destroyed with the page. Setting it to null first makes
    // _fillProcs() do nothing until the procedures tab has been drawn again.
    _procList = nullptr;
    pui::clear(_root);
    if (selected) {
        // The booking page has no place for the settings view. deleteLater() is used because this
        // redraw may have been set off from within one of the view's own signals.
        if (_settingsView)
            _settingsView->deleteLater();
        _root->addWidget(_detailView(*selected));
        _root->addStretch();
        return;
    }
    // The tabs have no place for a booking's panel, so leaving a booking drops it, together with
    // anything typed but not recorded.
    if (_panel)
        _panel->deleteLater();
    _root->addWidget(pageHeader(QStringLiteral("Theatre / Surgery")));
    auto* bar = messageBar(notice);
    bar->setObjectName(QStringLiteral("theatreNotice"));
    _root->addWidget(bar);
    _root->addWidget(webTabs({QStringLiteral("Bookings"), QStringLiteral("Theatres"),
                              QStringLiteral("Procedures"), QStringLiteral("Safety settings")},
                             tab, [this](int i) {
                                 // The number is stored at once, but the redraw is queued because
                                 // it removes the tab bar that is just reporting the click.
                                 tab = i;
                                 QMetaObject::invokeMethod(
                                     this, [this] { rebuild(); }, Qt::QueuedConnection);
                             }));
    // Going to another tab discards the settings view and its unsaved wording; staying on the tab
    // keeps both through any redraw.
    if (tab != 3 && _settingsView)
        _settingsView->deleteLater();
    if (tab == 0)
        _root->addWidget(_bookingsTab(), 1);
    else if (tab == 1)
        _root->addWidget(_theatresTab());
    else if (tab == 2)
        _root->addWidget(_proceduresTab());
    else {
        // Made once for each stay on this tab. Later redraws, such as one caused by a late reply,
        // add the same widget again instead of loading the settings afresh.
        if (!_settingsView) {
            _settingsView = new SafetySettings(this, tui::callOf(this), role);
        }
        _root->addWidget(_settingsView);
    }
    // The bookings list takes the spare height itself; the other tabs need the stretch to keep
    // their contents at the top.
    if (tab != 0)
        _root->addStretch();
}

QWidget* TheatreScreen::_bookingsTab() {
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 8, 0, 0);
    QList<QWidget*> filters;
    for (const QString& s :
         {QStringLiteral("ALL"), QStringLiteral("BOOKED"), QStringLiteral("IN_PROGRESS"),
          QStringLiteral("COMPLETED"), QStringLiteral("CANCELLED")}) {
        // Worked out when the button is drawn, which is enough because a change of filter draws
        // the buttons again. A click on the current filter does nothing; fetching again is what
        // Refresh is for.
        const bool on = statusFilter == s;
        auto* b = btn(s == QStringLiteral("ALL") ? QStringLiteral("All") : statusLabel(s),
                      [this, s, on] {
                          if (on)
                              return;
                          // The filter has to be set before the call, as _loadBookings() reads it
                          // both for the address and for the redraw that marks the button.
                          statusFilter = s;
                          _loadBookings();
                      },
                      {.primary = on});
        b->setObjectName(QStringLiteral("filter_") + s);
        filters << b;
    }
    auto* refresh = btn(QStringLiteral("Refresh"), [this] { _loadBookings(); });
    refresh->setObjectName(QStringLiteral("refreshBookings"));
    auto* add = btn(QStringLiteral("New Booking"), [this] { _newBooking(); },
                    {.primary = true, .icon = QStringLiteral("add")});
    add->setObjectName(QStringLiteral("newBooking"));
    auto* top = new QWidget;
    auto* h = new QHBoxLayout(top);
    h->setContentsMargins(0, 0, 0, 0);
    for (auto* f : filters)
        h->addWidget(f);
    h->addStretch();
    h->addWidget(refresh);
    h->addWidget(add);
    v->addWidget(top);
    // Filters and buttons stay usable while loading; just the list is held back, so old rows are
    // not shown under a new filter.
    if (loading) {
        auto* l = center(QStringLiteral("Loading bookings..."));
        l->setObjectName(QStringLiteral("bookingsLoading"));
        v->addWidget(l);
        return box;
    }
    auto* list = new ListView(
        {{QStringLiteral("Scheduled"), QStringLiteral("Patient"), QStringLiteral("Procedure"),
          QStringLiteral("Theatre"), QStringLiteral("Surgeon"), QStringLiteral("Status")},
         {2, 2, 2, 1, 1, 1}},
        [](const Json& b) {
            // A dash for a missing value keeps the column from looking as if it had failed to
            // load.
            auto orDash = [&](const char* k) {
                const QString t = js(b, k);
                return t.isEmpty() ? QStringLiteral("—") : t;
            };
            QString patient = orDash("patient_name");
            // The code is added in brackets just when there is one, so a patient without a code
            // does not get an empty pair.
            if (!jv(b, "patient_code").is_null())
                patient += QStringLiteral(" (") + js(b, "patient_code") + QStringLiteral(")");
            const QString status = js(b, "status");
            // Colours come from the same table as the pill on the booking page. A status that is
            // not listed keeps the default badge, with its code as the text.
            BadgeOptions badge;
            for (const auto& s : statusTable())
                if (s.code == status)
                    badge = BadgeOptions{QColor(s.bg), QColor(s.fg), true};
            return QList<TableCell>{{.text = jv(b, "scheduled_for").is_null()
                                                 ? QStringLiteral("—")
                                                 : _loc(jv(b, "scheduled_for"))},
                                    {.text = patient},
                                    {.text = orDash("procedure_name"), .bold = true},
                                    {.text = orDash("theatre_name")},
                                    {.text = orDash("surgeon_name")},
                                    {.text = statusLabel(status), .badge = badge}};
        },
        QStringLiteral("No theatre bookings found."));
    list->setObjectName(QStringLiteral("bookingsList"));
    list->setMinimumHeight(420);
    // Only the id is taken from the row. The booking is fetched again by _detail(), as its page
    // also needs the consumables.
    list->onTap = [this](int, const Json& b) { _detail(js(b, "id")); };
    list->setRecords(bookings);
    v->addWidget(list, 1);
    return box;
}

QWidget* TheatreScreen::_theatresTab() {
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 8, 0, 0);
    auto* add = btn(QStringLiteral("Add Theatre"), [this] { _addTheatre(); },
                    {.primary = true, .icon = QStringLiteral("add")});
    add->setObjectName(QStringLiteral("addTheatre"));
    v->addWidget(tui::headerRow(pui::bold(QStringLiteral("Theatre Rooms"), 16), {add}));
    // Theatres start out empty, so this text is also what stands here until the first reply has
    // come in.
    if (theatres.isEmpty()) {
        v->addWidget(center(QStringLiteral("No theatre rooms added yet. Click \"Add Theatre\" "
                                           "above to create your operating theatre "
                                           "rooms (e.g. Main Theatre, Minor Theatre). Site Admins "
                                           "and Doctors can add theatres.")));
        return box;
    }
    QList<QWidget*> cards;
    for (const auto& t : theatres) {
        // Inactive theatres are listed here with their state, while _newBooking() leaves them out
        // of its choices.
        const bool on = jv(t, "is_active") == Json(true);
        auto* row = new QWidget;
        auto* r = new QHBoxLayout(row);
        r->addWidget(val(js(t, "name"), QStringLiteral("theatreName")));
        r->addStretch();
        r->addWidget(on ? pill(QStringLiteral("Active"), "#1D4ED8", "#FFFFFF", "#1D4ED8")
                        : pill(QStringLiteral("Inactive"), "#E4ECF8", "#0F172A", "#E4ECF8"));
        cards << pui::box(row, Qt::white, QColor("#D3DEEF"), 8);
    }
    v->addWidget(webRows(cards));
    return box;
}

QWidget* TheatreScreen::_proceduresTab() {
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 8, 0, 0);
    auto* add = btn(QStringLiteral("Add Procedure"), [this] { _addProcedure(); },
                    {.primary = true, .icon = QStringLiteral("add")});
    add->setObjectName(QStringLiteral("addProcedure"));
    v->addWidget(tui::headerRow(pui::bold(QStringLiteral("Procedure Catalog"), 16), {add}));
    // Returning here leaves _procList null, so no search field and no list exist until the first
    // procedure arrives and the page is redrawn.
    if (procs.isEmpty()) {
        v->addWidget(
            center(QStringLiteral("No surgical procedures added yet for this site. Click \"Add "
                                  "Procedure\" above to create "
                                  "procedures (e.g. Appendectomy, C-Section, Hernia Repair).")));
        return box;
    }
    // Typing refills the list below and does not redraw the page, so the search field stays in
    // place and keeps the cursor.
    auto* search = tf(procSearch, {.hint = QStringLiteral("Search procedures..."),
                                   .onChanged = [this](QString) { _fillProcs(); },
                                   .width = 384});
    search->setObjectName(QStringLiteral("procSearch"));
    v->addWidget(search);
    auto* list = new QWidget;
    _procList = new QVBoxLayout(list);
    _procList->setContentsMargins(0, 0, 0, 0);
    v->addWidget(list);
    _fillProcs();
    return box;
}

// Fills the list from the loaded procedures and the search text, without a request. Called when
// the tab is drawn and on each keystroke; null means that the tab is not on screen.
void TheatreScreen::_fillProcs() {
    if (!_procList)
        return;
    pui::clear(_procList);
    // Both sides are put in lower case, and a match in the name, the code or the short name is
    // enough. An empty search lets everything through.
    const QString needle = procSearch.text().toLower();
    QList<QWidget*> cards;
    for (const auto& p : procs) {
        if (!needle.isEmpty() && !js(p, "name").toLower().contains(needle) &&
            !js(p, "code").toLower().contains(needle) &&
            !js(p, "short_name").toLower().contains(needle))
            continue;
        QList<QWidget*> parts = {val(js(p, "name"), QStringLiteral("procName"))};
        if (!jv(p, "code").is_null() && !js(p, "code").isEmpty())
            parts << greyText(QStringLiteral("[") + js(p, "code") + QStringLiteral("]"));
        bool ok = false;
        // The price may be a number, a text or null. Removing the quotes brings the first two to
        // one form, and null is read as 0: the text "25000" and the number 25000 both give 25000.
        const QString priceText = jsonText(jv(p, "price").is_null() ? Json("0") : jv(p, "price"))
                                      .remove(QLatin1Char('"'))
                                      .trimmed();
        const double price = priceText.toDouble(&ok);
        // No price is shown for zero or for a text that is not a number; the procedure itself
        // stays in the list.
        if (ok && price > 0)
            parts << plainLabel(QStringLiteral("UGX ") + jfmt(price),
                                QStringLiteral("color:#0284C7;font-size:12px;"),
                                QStringLiteral("procPrice"));
        // A procedure without a site belongs to the whole organisation. This matches
        // _addProcedure(), which sends null for that scope.
        const bool org = jv(p, "site_id").is_null();
        parts << (org ? pill(QStringLiteral("All Sites"), "#F8FAFC", "#64748B", "#E2E8F0",
                             QStringLiteral("procScope"))
                      : pill(QStringLiteral("This Site"), "#F0F9FF", "#0369A1", "#BAE6FD",
                             QStringLiteral("procScope")));
        parts << (jv(p, "is_active") == Json(true)
                      ? pill(QStringLiteral("Active"), "#1D4ED8", "#FFFFFF", "#1D4ED8")
                      : pill(QStringLiteral("Hidden"), "#E4ECF8", "#0F172A", "#E4ECF8"));
        cards << named(pui::box(flowRow(parts), Qt::white, QColor("#D3DEEF"), 8),
                       QStringLiteral("procRow"));
    }
    // The first number is what the search left, the second all that were loaded: 2 matches among 5
    // procedures read as 2 of 5.
    auto* count = greyText(QStringLiteral("%1 of %2 for this site")
                               .arg(cards.size())
                               .arg(plural(procs.size(), QStringLiteral("procedure"))),
                           QStringLiteral("procCount"));
    _procList->addWidget(count);
    _procList->addWidget(webRows(cards));
}

QCoro::Task<> TheatreScreen::_addTheatre() {
    QPointer<TheatreScreen> self(this);
    // Runs inside the dialog. A failed call leaves it as an exception, so the notice and the
    // reload below are reached after success alone.
    auto send = [this, self](QMap<QString, QString> v) -> QCoro::Task<> {
        const Json body = {{"name", v.value("name").trimmed().toStdString()},
                           {"siteId", activeSiteId ? Json(activeSiteId->toStdString()) : Json()}};
        co_await _call(QStringLiteral("POST"), QStringLiteral("/api/theatre/theatres"), body);
        if (!self)
            co_return;
        // The message is drawn at once; the new theatre joins the list when the reload has its
        // reply.
        notice = QStringLiteral("Theatre created");
        rebuild();
        _loadTheatres();
    };
    auto shown = _form(QStringLiteral("Add Theatre Room"),
                       {{QStringLiteral("name"), QStringLiteral("Theatre Name"),
                         QStringLiteral("e.g. Main Theatre, Minor Theatre")}},
                       QStringLiteral("Add Theatre"), send);
    co_await std::move(shown);
}

QCoro::Task<> TheatreScreen::_addProcedure() {
    QPointer<TheatreScreen> self(this);
    // The three inputs live outside the builder and are shared, because the view is built again on
    // every keystroke in the name and on every change of scope.
    auto name = std::make_shared<TextController>();
    auto minutes = std::make_shared<TextController>(QStringLiteral("60"));
    auto scope = std::make_shared<QString>(QStringLiteral("site"));
    DialogBuilder build = [name, minutes, scope](std::function<void()> rebuild) -> QWidget* {
        auto* box = new QWidget;
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(lbl(QStringLiteral("Procedure Name")));
        auto* n = tf(*name, {.hint = QStringLiteral("e.g. Appendectomy, C-Section"),
                             .onChanged = [rebuild](QString) { rebuild(); }});
        n->setObjectName(QStringLiteral("procNameInput"));
        v->addWidget(n);
        v->addWidget(lbl(QStringLiteral("Standard Duration (minutes)")));
        auto* m = tf(*minutes, {.number = true});
        m->setObjectName(QStringLiteral("procMinutes"));
        v->addWidget(m);
        v->addWidget(lbl(QStringLiteral("Site Scope")));
        auto* s = dd(*scope, {{"site", "This site only"}, {"org", "All sites (org-wide)"}},
                     [scope, rebuild](QString c) {
                         *scope = c;
                         // The sentence under the drop-down depends on the scope and is chosen
                         // while building, so the view has to be built again.
                         rebuild();
                     });
        s->setObjectName(QStringLiteral("procScopeInput"));
        v->addWidget(s);
        v->addWidget(greyText(
            *scope == QStringLiteral("site")
                ? QStringLiteral("Procedure will only appear for bookings at this site.")
                : QStringLiteral(
                      "Procedure will be available across all sites in the organisation.")));
        return box;
    };
    Action ok = [this, self, name, minutes, scope]() -> QCoro::Task<> {
        bool read = false;
        // A blank or unreadable duration becomes 60, the value the field starts with: "45" sends
        // 45, "1h" sends 60.
        const int m = minutes->text().toInt(&read);
        const Json body = {{"name", name->text().trimmed().toStdString()},
                           {"standardDurationMinutes", read ? m : 60},
                           {"siteId", *scope == QStringLiteral("site") && activeSiteId
                                          ? Json(activeSiteId->toStdString())
                                          : Json()}};
        co_await _call(QStringLiteral("POST"), QStringLiteral("/api/theatre/procedures"), body);
        if (!self)
            co_return;
        notice = QStringLiteral("Procedure created");
        rebuild();
        _loadProcs();
    };
    DialogOptions options;
    options.enabled = [name] { return !name->text().trimmed().isEmpty(); };
    co_await dialog(QStringLiteral("Add Procedure"), build, QStringLiteral("Add Procedure"),
                    std::move(ok), options);
}

// Opens the booking dialog. Its state is one shared object, since search replies and the date
// picker can answer at a later time and must find the same state as the fields.
QCoro::Task<> TheatreScreen::_newBooking() {
    QPointer<TheatreScreen> self(this);
    struct State {
        std::optional<QString> patient, procedure, theatre;
        std::optional<QDateTime> when;
        TextController search, notes;
        JsonList results, procs, rooms;
        bool setting = false;
        // The dialog's latest rebuild: replies redraw through it.
        std::function<void()> redraw;
    };
    auto st = std::make_shared<State>();
    // Active entries are copied when the dialog opens. A reload of the page in the meantime does
    // not change the choices under the user's hands.
    for (const auto& p : procs)
        if (jv(p, "is_active") == Json(true))
            st->procs << p;
    for (const auto& t : theatres)
        if (jv(t, "is_active") == Json(true))
            st->rooms << t;
    const QString site = activeSiteId.value_or(QString());
    DialogBuilder build = [this, self, st, site](std::function<void()> rebuild) -> QWidget* {
        // Stored anew on each build. A reply that comes later redraws through this one and not
        // through the function that was current when its request was sent.
        st->redraw = rebuild;
        auto* box = new QWidget;
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(lbl(QStringLiteral("Search Patient")));
        auto* search =
            tf(st->search,
               {.hint = QStringLiteral("Type patient name..."),
                .onChanged = [this, self, st, site, rebuild](QString text) {
                    // Editing the text drops the chosen patient, so a booking cannot be sent for
                    // someone whose name is no longer in the field.
                    st->patient.reset();
                    // One letter would match too much to be of use, so the search starts at two.
                    // Results of a longer text are removed as well.
                    if (text.size() < 2) {
                        st->results.clear();
                        rebuild();
                        return;
                    }
                    // Drawn before the request so that "Patient selected" goes away with the first
                    // changed letter, not when the reply comes.
                    rebuild();
                    const QString path = QStringLiteral("/api/patients?q=") + queryValue(text) +
                                         QStringLiteral("&siteId=") + queryValue(site);
                    if (self)
                        replyThen(self, self->_call(QStringLiteral("GET"), path), [st](Json reply) {
                            st->results = rows(reply);
                            if (st->redraw)
                                st->redraw();
                        });
                }});
        search->setObjectName(QStringLiteral("bookingPatientSearch"));
        v->addWidget(search);
        // Hidden once a patient is chosen, so the matches do not stay open under the finished
        // field.
        if (!st->results.isEmpty() && !st->patient) {
            QList<QWidget*> lines;
            // At most five matches are offered, in the order of the reply; typing more of the name
            // narrows them down.
            for (int i = 0; i < st->results.size() && i < 5; ++i) {
                // Copied, because choosing a patient clears the results while the handler still
                // needs this one.
                const Json p = st->results[i];
                // Qt reads an ampersand in a button's text as a keyboard shortcut; mnemonicSafe()
                // is there so that a name containing one is shown in full.
                auto* b = new QPushButton(mnemonicSafe(js(p, "firstName") + QStringLiteral(" ") +
                                                       js(p, "lastName") + QStringLiteral(" (") +
                                                       js(p, "patientCode") + QStringLiteral(")")));
                b->setFlat(true);
                b->setObjectName(QStringLiteral("bookingPatient%1").arg(i));
                QObject::connect(b, &QPushButton::clicked, b, [st, p, rebuild] {
                    st->patient = js(p, "id");
                    st->search.setText(js(p, "firstName") + QStringLiteral(" ") +
                                       js(p, "lastName") + QStringLiteral(" (") +
                                       js(p, "patientCode") + QStringLiteral(")"));
                    st->results.clear();
                    rebuild();
                });
                lines << b;
            }
            auto* list = webRows(lines, 0);
            auto* scroll = new QScrollArea;
            scroll->setWidget(list);
            scroll->setWidgetResizable(true);
            scroll->setMaximumHeight(130);
            v->addWidget(scroll);
        }
        if (st->patient)
            v->addWidget(plainLabel(QStringLiteral("Patient selected"),
                                    QStringLiteral("color:#15803D;font-size:12px;"),
                                    QStringLiteral("patientSelected")));
        v->addWidget(lbl(QStringLiteral("Procedure")));
        if (st->procs.isEmpty()) {
            v->addWidget(plainLabel(QStringLiteral("No procedures added yet. Go to the Procedures "
                                                   "tab to add surgical procedures first."),
                                    QStringLiteral("color:#B45309;")));
        } else {
            Options options;
            for (const auto& p : st->procs)
                options.append({js(p, "id"), js(p, "name") + QStringLiteral(" (") +
                                                 js(p, "standard_duration_minutes") +
                                                 QStringLiteral(" min)")});
            // The procedure is one of the three required choices, so the dialog is drawn again to
            // let its button follow.
            auto* d = dd(st->procedure, options, [st, rebuild](QString c) {
                st->procedure = c;
                rebuild();
            });
            d->setPlaceholderText(QStringLiteral("Select procedure..."));
            d->setObjectName(QStringLiteral("bookingProcedure"));
            v->addWidget(d);
        }
        v->addWidget(lbl(QStringLiteral("Theatre (optional)")));
        if (st->rooms.isEmpty()) {
            v->addWidget(plainLabel(
                QStringLiteral(
                    "No theatres added yet. Go to the Theatres tab to add theatre rooms first."),
                QStringLiteral("color:#B45309;")));
        } else {
            Options options;
            for (const auto& t : st->rooms)
                options.append({js(t, "id"), js(t, "name")});
            // No redraw here, unlike the procedure: the theatre is optional and has no part in
            // enabling the button.
            auto* d = dd(st->theatre, options, [st](QString c) { st->theatre = c; });
            d->setPlaceholderText(QStringLiteral("Select theatre..."));
            d->setObjectName(QStringLiteral("bookingTheatre"));
            v->addWidget(d);
        }
        v->addWidget(lbl(QStringLiteral("Scheduled Date & Time")));
        auto* when = btn(st->when ? _loc(Json(st->when->toString(Qt::ISODate).toStdString()))
                                  : QStringLiteral("Choose date and time"),
                         [self, st, rebuild] {
                             if (!self)
                                 return;
                             const QDateTime now = QDateTime::currentDateTime();
                             // The picker opens on the moment already chosen or on today. Its
                             // limits reach from yesterday, 86400 seconds back, to 730 days ahead,
                             // and the time offered is 09:00.
                             pickMomentThen(self, st->when ? st->when->date() : now.date(),
                                            now.addSecs(-86400).date(), now.addDays(730).date(),
                                            QTime(9, 0), [st](QDateTime when) {
                                                st->when = when;
                                                // The picker answers later, when the dialog may have
                                                // been built again, so the stored redraw is used and
                                                // not the one captured with the button.
                                                if (st->redraw)
                                                    st->redraw();
                                            });
                         },
                         {.icon = QStringLiteral("calendar_today")});
        when->setObjectName(QStringLiteral("bookingWhen"));
        v->addWidget(when, 0, Qt::AlignLeft);
        v->addWidget(lbl(QStringLiteral("Notes (optional)")));
        auto* notes = tf(st->notes,
                         {.hint = QStringLiteral("Pre-op instructions, allergies..."), .lines = 3});
        notes->setObjectName(QStringLiteral("bookingNotes"));
        v->addWidget(notes);
        return box;
    };
    Action ok = [this, self, st]() -> QCoro::Task<> {
        // Patient, procedure and time are dereferenced without a test, which rests on
        // options.enabled below. The time goes out in UTC: 09:00 in a zone three hours ahead is
        // sent as 06:00 with a Z. A missing theatre, note or site is sent as null, not as empty
        // text.
        const Json body = {
            {"patientId", st->patient->toStdString()},
            {"procedureId", st->procedure->toStdString()},
            {"theatreId", st->theatre ? Json(st->theatre->toStdString()) : Json()},
            {"surgeonUserId", nullptr},
            {"scheduledFor",
             st->when->toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")).toStdString()},
            {"notes", st->notes.text().isEmpty() ? Json() : Json(st->notes.text().toStdString())},
            {"siteId", activeSiteId ? Json(activeSiteId->toStdString()) : Json()}};
        co_await _call(QStringLiteral("POST"), QStringLiteral("/api/theatre/bookings"), body);
        if (!self)
            co_return;
        notice = QStringLiteral("Booking created");
        rebuild();
        _loadBookings();
    };
    DialogOptions options;
    options.width = 512;
    // These are the values the send action dereferences. Removing one from this test would let the
    // action read an empty optional.
    options.enabled = [st] { return st->patient && st->procedure && st->when; };
    co_await dialog(QStringLiteral("New Theatre Booking"), build, QStringLiteral("Book Surgery"),
                    std::move(ok), options);
}

// Opens a booking, or loads the open one again. From the list, selected is still empty, so the
// list stays until the reply arrives; on a reload the booking page shows its loading line
// meanwhile.
QCoro::Task<> TheatreScreen::_detail(QString id) {
    QPointer<TheatreScreen> self(this);
    detailLoading = true;
    // The loading page returns before it adds a panel, so the one that rebuild() detaches would
    // not be put back. It is let go here and made anew from the fresh booking.
    if (_panel)
        _panel->deleteLater();
    rebuild();
    const QString path = QStringLiteral("/api/theatre/bookings/") + pathSegment(id);
    // Both targets are passed in: selected for the booking and notice for an error text. The page
    // is redrawn below in either case, so the user is not left on the loading line.
    co_await loadInto(this, selected, notice, _call(QStringLiteral("GET"), path));
    if (!self)
        co_return;
    detailLoading = false;
    rebuild();
}

// Brings the page up to date after a change of the booking, from _setStatus() and from the safety
// panel. The list is loaded after it, so that it shows the new status when the user goes back.
QCoro::Task<> TheatreScreen::_reloadSel() {
    if (!selected)
        co_return;
    QPointer<TheatreScreen> self(this);
    co_await _detail(js(*selected, "id"));
    if (!self)
        co_return;
    co_await _loadBookings();
}

QCoro::Task<> TheatreScreen::_setStatus(QString status) {
    QPointer<TheatreScreen> self(this);
    // Built before the wait, because the user can go back to the list meanwhile, which empties
    // selected.
    const QString path = QStringLiteral("/api/theatre/bookings/") +
                         pathSegment(js(*selected, "id")) + QStringLiteral("/status");
    Action send = [this, path, status]() -> QCoro::Task<> {
        const Json body = {{"status", status.toStdString()}};
        co_await _call(QStringLiteral("PATCH"), path, body);
    };
    // This path ends the method, so the error handler draws the notice itself. A refused change
    // leaves the old status and its buttons on the page.
    auto onError = [this](QString t) {
        notice = t;
        rebuild();
    };
    if (!co_await attempt(this, std::move(send), std::move(onError)) || !self)
        co_return;
    // Set before the reload, whose first redraw already shows it.
    notice = QStringLiteral("Status updated to ") + statusLabel(status);
    co_await _reloadSel();
}

QCoro::Task<> TheatreScreen::_addConsumable() {
    QPointer<TheatreScreen> self(this);
    // Copied now, since the form can stay open for a long time and selected may have changed by
    // the time it is sent.
    const QString id = js(*selected, "id");
    auto send = [this, self, id](QMap<QString, QString> v) -> QCoro::Task<> {
        // A quantity is read as typed ("1,200"); other texts as before (one when no number).
        bool okQty = false;
        // Three steps: a whole amount as readAmount() understands it, else a plain integer, else
        // 1. An empty quantity and "abc" therefore both count as one.
        const int typedQty = v.value("qty").toInt(&okQty);
        const double qty =
            readAmount(v.value("qty"), {.whole = true}).value.value_or(okQty ? typedQty : 1);
        const QString costText = v.value("unitCost").trimmed();
        // An empty cost is a valid 0. Any other text has to pass requireAmount(), which is given
        // the object name that _form() builds from the key unitCost, so renaming that key means
        // changing the name here.
        const double cost = costText.isEmpty()
                                ? 0
                                : requireAmount(costText, QStringLiteral("form_unitCost"),
                                                {.what = QStringLiteral("The unit cost")});
        const Json body = {{"description", v.value("description").toStdString()},
                           {"qty", static_cast<long long>(qty)},
                           {"unitCost", cost},
                           {"itemId", nullptr}};
        co_await _call(QStringLiteral("POST"),
                       QStringLiteral("/api/theatre/bookings/") + pathSegment(id) +
                           QStringLiteral("/consumables"),
                       body);
        if (!self)
            co_return;
        notice = QStringLiteral("Consumable added");
        _detail(id);
    };
    auto shown = _form(QStringLiteral("Add Consumable"),
                       {{QStringLiteral("description"), QStringLiteral("Description"),
                         QStringLiteral("e.g. Surgical gloves, Sutures")},
                        {QStringLiteral("qty"), QStringLiteral("Quantity"), QString()},
                        {QStringLiteral("unitCost"), QStringLiteral("Unit Cost (UGX)"), QString()}},
                       QStringLiteral("Add Consumable"), send);
    co_await std::move(shown);
}

// Removes one line without asking first. The booking's id is taken before the wait, for the reload
// afterwards.
QCoro::Task<> TheatreScreen::_delConsumable(QString cid) {
    QPointer<TheatreScreen> self(this);
    const QString id = js(*selected, "id");
    Action send = [this, cid]() -> QCoro::Task<> {
        co_await _call(QStringLiteral("DELETE"),
                       QStringLiteral("/api/theatre/consumables/") + pathSegment(cid));
    };
    auto onError = [this](QString t) {
        notice = t;
        rebuild();
    };
    if (!co_await attempt(this, std::move(send), std::move(onError)) || !self)
        co_return;
    notice = QStringLiteral("Consumable removed");
    // Fetching the booking again also brings the count, the total and the invoice button up to
    // date.
    _detail(id);
}

QCoro::Task<> TheatreScreen::_invoice() {
    QPointer<TheatreScreen> self(this);
    const QString path = QStringLiteral("/api/theatre/bookings/") +
                         pathSegment(js(*selected, "id")) + QStringLiteral("/generate-invoice");
    // An Action gives no value back, so the reply is carried out of it in a shared object. It is
    // read after success alone; otherwise it holds null.
    auto reply = std::make_shared<Json>();
    Action send = [this, path, reply]() -> QCoro::Task<> {
        *reply = co_await _call(QStringLiteral("POST"), path, Json::object());
    };
    auto onError = [this](QString t) { notice = t; };
    const bool ok = co_await attempt(this, std::move(send), std::move(onError));
    if (!self)
        co_return;
    if (ok)
        notice = QStringLiteral("Invoice created: ") + js(*reply, "invoiceNumber") +
                 QStringLiteral(" — UGX ") + _money(jv(*reply, "totalAmount"));
    // Success and failure both end in this one redraw. The booking is not fetched again, as the
    // notice is the sole thing that changes here.
    rebuild();
}

// Builds the page of one booking. The reference points into selected, which a reload replaces, so
// button handlers copy what they need or read selected when they run.
QWidget* TheatreScreen::_detailView(const Json& b) {
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    auto* back = btn(QStringLiteral("Back to Bookings"),
                     [this] {
                         // Emptying selected is what leads back to the tabs. The redraw is queued
                         // because it removes this button while its click is being handled.
                         selected.reset();
                         QMetaObject::invokeMethod(
                             this, [this] { rebuild(); }, Qt::QueuedConnection);
                     },
                     {.icon = QStringLiteral("arrow_back")});
    back->setObjectName(QStringLiteral("backToBookings"));
    v->addWidget(back, 0, Qt::AlignLeft);
    auto* bar = messageBar(notice);
    bar->setObjectName(QStringLiteral("theatreNotice"));
    v->addWidget(bar);
    // Only the way back and the message are drawn while loading; with the action buttons absent,
    // no status can be changed from data about to be replaced.
    if (detailLoading) {
        auto* l = center(QStringLiteral("Loading..."));
        l->setObjectName(QStringLiteral("detailLoading"));
        v->addWidget(l);
        return box;
    }
    const QString status = js(b, "status");
    // The booking card.
    auto* card = new QWidget;
    auto* c = new QVBoxLayout(card);
    auto* icon = new QLabel;
    icon->setPixmap(kitPixmap(QStringLiteral("content_cut"), 18, Theme::ink));
    auto* head = new QWidget;
    auto* h = new QHBoxLayout(head);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(icon);
    const QString procName = js(b, "procedure_name");
    h->addWidget(pui::bold(procName.isEmpty() ? QStringLiteral("Procedure") : procName, 16, 600,
                           QStringLiteral("detailTitle")));
    h->addStretch();
    h->addWidget(_status(status));
    c->addWidget(head);
    auto orText = [&](const char* key, const QString& fallback) {
        const QString t = js(b, key);
        return t.isEmpty() ? fallback : t;
    };
    auto* patient =
        pui::row({val(orText("patient_name", QStringLiteral("—"))),
                  pui::grey(QStringLiteral("(") + orText("patient_code", QStringLiteral("—")) +
                            QStringLiteral(")"))},
                 4);
    // A procedure without a duration is shown with 60 minutes, the same default that
    // _addProcedure() uses.
    const Json duration = jv(b, "standard_duration_minutes");
    c->addWidget(flowRow(
        {kv(QStringLiteral("Patient:"), patient),
         kv(QStringLiteral("Surgeon:"),
            val(orText("surgeon_name", QStringLiteral("Not assigned")))),
         kv(QStringLiteral("Theatre:"),
            val(orText("theatre_name", QStringLiteral("Not assigned")))),
         kv(QStringLiteral("Scheduled:"), val(_loc(jv(b, "scheduled_for")))),
         kv(QStringLiteral("Duration:"),
            val((duration.is_null() ? QStringLiteral("60") : js(b, "standard_duration_minutes")) +
                QStringLiteral(" min")))}));
    if (!js(b, "notes").isEmpty())
        c->addWidget(pui::box(plainLabel(js(b, "notes")), QColor("#F8FAFC"), QColor("#E2E8F0"), 8));
    v->addWidget(webCard(card, 16));
    // Actions.
    QList<QWidget*> actions;
    // The buttons follow the course of a booking: BOOKED can start or be cancelled, IN_PROGRESS
    // can be completed, and any other status offers no change.
    if (status == QStringLiteral("BOOKED")) {
        auto* start =
            btn(QStringLiteral("Start"), [this] { _setStatus(QStringLiteral("IN_PROGRESS")); },
                {.primary = true, .icon = QStringLiteral("schedule")});
        start->setObjectName(QStringLiteral("startBooking"));
        auto* cancel = btn(QStringLiteral("Cancel"),
                           [this] { _setStatus(QStringLiteral("CANCELLED")); }, {.danger = true});
        cancel->setObjectName(QStringLiteral("cancelBooking"));
        actions << start << cancel;
    } else if (status == QStringLiteral("IN_PROGRESS")) {
        auto* done = btn(QStringLiteral("Complete"),
                         [this] { _setStatus(QStringLiteral("COMPLETED")); }, {.primary = true});
        done->setObjectName(QStringLiteral("completeBooking"));
        actions << done;
    }
    const JsonList consumables = jl(jv(b, "consumables"));
    // An invoice is offered once at least one consumable has been recorded, whatever the status.
    if (!consumables.isEmpty()) {
        auto* inv = btn(QStringLiteral("Generate Invoice"), [this] { _invoice(); },
                        {.icon = QStringLiteral("receipt")});
        inv->setObjectName(QStringLiteral("generateInvoice"));
        actions << inv;
    }
    if (!actions.isEmpty())
        v->addWidget(flowRow(actions));
    // The safety panel: kept while only redrawn, made anew for another booking or status.
    const QString key = QStringLiteral("safety-") + js(b, "id") + QLatin1Char('-') + status;
    if (!_panel || _panelKey != key) {
        if (_panel)
            _panel->deleteLater();
        QPointer<TheatreScreen> self(this);
        Call call = tui::callOf(this);
        // The panel can report a change while it has no parent, so the callback tests that the
        // screen still exists.
        _panel = new SafetyPanel(this, call, js(b, "id"), role, [self] {
            if (self)
                self->_reloadSel();
        });
        _panelKey = key;
    }
    // Gives the panel a parent again after rebuild() detached it. This is the step that keeps its
    // typed text on screen through a plain redraw.
    v->addWidget(_panel);
    // Consumables.
    auto* cons = new QWidget;
    auto* cv = new QVBoxLayout(cons);
    auto* add = btn(QStringLiteral("Add"), [this] { _addConsumable(); },
                    {.primary = true, .icon = QStringLiteral("add")});
    add->setObjectName(QStringLiteral("addConsumable"));
    auto* ch = new QWidget;
    auto* chl = new QHBoxLayout(ch);
    chl->setContentsMargins(0, 0, 0, 0);
    chl->addWidget(hdr(QStringLiteral("Consumables (%1)").arg(consumables.size()),
                       QStringLiteral("consumablesHeader")));
    chl->addStretch();
    chl->addWidget(add);
    cv->addWidget(ch);
    if (consumables.isEmpty()) {
        cv->addWidget(center(QStringLiteral("No consumables recorded.")));
    } else {
        QList<CellRow> rowsOut;
        double sum = 0;
        for (const auto& k : consumables) {
            QString d = js(k, "description");
            if (!jv(k, "item_name").is_null())
                d += QStringLiteral(" (") + js(k, "item_name") + QStringLiteral(")");
            // The total adds up the line totals sent by the service and does not multiply quantity
            // by unit cost, so it agrees with the column above it.
            sum += jn(jv(k, "total_cost"));
            // The id is copied into the handler, because the loop's entry belongs to a list that
            // is gone once the page has been built.
            auto* del = btn(QString(), [this, cid = js(k, "id")] { _delConsumable(cid); },
                            {.danger = true, .icon = QStringLiteral("close")});
            // The button has an icon and no text, so it needs a description to say what it does.
            describeButton(del, QStringLiteral("Remove consumable"));
            del->setObjectName(QStringLiteral("delConsumable_") + js(k, "id"));
            del->setFixedWidth(32);
            rowsOut << CellRow{
                cell(d), cell(js(k, "qty"), {.align = Qt::AlignRight}),
                cell(_money(jv(k, "unit_cost")), {.align = Qt::AlignRight}),
                cell(_money(jv(k, "total_cost")), {.align = Qt::AlignRight, .bold = true}), del};
        }
        // The relative widths match the five headings in order; the last, unnamed column holds the
        // remove button.
        cv->addWidget(table({QStringLiteral("Description"), QStringLiteral("Qty"),
                             QStringLiteral("Unit Cost"), QStringLiteral("Total"), QString()},
                            rowsOut, {4, 1, 2, 2, 1}));
        auto* total = pui::bold(QStringLiteral("Total: UGX ") + _money(Json(sum)), 14, 600,
                                QStringLiteral("consumablesTotal"));
        cv->addWidget(total, 0, Qt::AlignRight);
    }
    v->addWidget(webCard(cons, 16));
    return box;
}
