/*
 * Shows the handover reports of one day at one site, the detail of a chosen report, and a dialog
 * that posts a new one. The constructor draws the page, then _init() finds the site and the
 * dialog's choices and passes on to _load(), which fetches the reports for siteId and date. The
 * fields hold the state and rebuild() draws from them, so a change is set in the field first and
 * drawn after. The coroutines keep a guarded pointer to the screen and test it after a wait before
 * they touch a field, because the screen may be closed while a request is under way.
 */
#include "screens/operations/handover_screen.h"
#include "kit/words.h"

#include "api/desktop_api.h"
#include "kit/icons.h"
#include "kit/roles.h"
#include "kit/web_ui.h"
#include "platform/printing.h"
#include "screens/operations/shifts_rules.h"
#include "screens/operations/shifts_ui.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

using namespace shiftrules;
using namespace shiftui;

HandoverScreen::HandoverScreen(DesktopApi& api, QWidget* parent) : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("HandoverScreen"));
    date = QDate::currentDate().toString(Qt::ISODate);
    _body = scrollPage(this);
    // The page must stand before _init() starts: a QCoro task runs at once up to its first wait,
    // then goes on by itself after the constructor has returned.
    rebuild();
    _init();
}

// Gets the site first, since the wards, the admissions and the nurses are all asked for by its id.
// With no site the three lists stay empty and the closing _load() returns without a request.
QCoro::Task<> HandoverScreen::_init() {
    QPointer<HandoverScreen> self(this);
    Action find = [this, self]() -> QCoro::Task<> {
        const Json sites = co_await api.listSites();
        if (!self)
            co_return;
        const JsonList list = rows(sites);
        // The first site of the reply is the one worked with; an empty reply leaves no site at
        // all.
        siteId = list.isEmpty() ? std::nullopt : std::optional<QString>(txt(jv(list[0], "id")));
        if (!siteId)
            co_return;
        // The user's own id is needed to leave them out of the receivers below. If the token gives
        // none, the comparison is with an empty text, so a nurse who has an id stays in the list.
        const std::optional<QString> me = userIdFromToken(api.accessToken);
        const QString site = queryValue(*siteId);
        // Replies are collected in locals and stored together after the last wait, so the dialog
        // never opens with the wards of this run and the nurses of an earlier one.
        JsonList w, a, u;
        // One failing list leaves only itself empty.
        try {
            const Json got = co_await api.getList(QStringLiteral("/api/wards?site_id=") + site);
            w = rows(got);
        } catch (...) {
        }
        // This test stands after the try block, not inside it, because a request that fails can
        // also end after the screen has been closed.
        if (!self)
            co_return;
        try {
            const Json got = co_await api.getList(QStringLiteral("/api/admissions?site_id=") +
                                                  site + QStringLiteral("&status=ADMITTED"));
            a = rows(got);
        } catch (...) {
        }
        if (!self)
            co_return;
        try {
            // The receiver cares for this site's patients: the service takes no other.
            const Json got =
                co_await api.getList(QStringLiteral("/api/users?role=NURSE&siteId=") + site);
            u = rows(got);
        } catch (...) {
        }
        if (!self)
            co_return;
        wards = w;
        admissions = a;
        nurses.clear();
        // The role is tested again here although the request already asks for it, so a user of
        // another role in the reply is not offered as receiver.
        for (const Json& user : u)
            if (js(user, "role") == QLatin1String("NURSE") &&
                txt(jv(user, "id")) != me.value_or(QString()))
                nurses.push_back(user);
    };
    // The three list requests swallow their own failures, so a failed site request is the main
    // case that puts a text in the message bar.
    std::function<void(QString)> onError = [self](QString text) {
        if (!self)
            return;
        self->message = text;
        self->rebuild();
    };
    co_await attempt(this, std::move(find), std::move(onError));
    if (!self)
        co_return;
    co_await _load();
}

// Replaces the reports with those of the current site and date and redraws in the same step, so
// the rows on the page and the entries of reports keep the same indexes.
QCoro::Task<> HandoverScreen::_load() {
    QPointer<HandoverScreen> self(this);
    if (!siteId)
        co_return;
    try {
        const Json reply =
            co_await api.getList(QStringLiteral("/api/clinical-handovers?site_id=") +
                                 queryValue(*siteId) + QStringLiteral("&date=") + queryValue(date));
        if (!self)
            co_return;
        reports = rows(reply);
        rebuild();
    } catch (...) {
        // A failed list keeps the former reports and says nothing.
    }
}

// The flag only changes the button's label. _load() catches a failed request itself, so the lines
// after it run in that case too and the label goes back.
QCoro::Task<> HandoverScreen::_refresh() {
    QPointer<HandoverScreen> self(this);
    refreshing = true;
    rebuild();
    co_await _load();
    if (!self)
        co_return;
    // _load() may have redrawn the page while the flag was still set, and after a failure it has
    // not redrawn at all; so the flag is cleared first and the page drawn once more.
    refreshing = false;
    rebuild();
}

QCoro::Task<> HandoverScreen::_pickDate() {
    QPointer<HandoverScreen> self(this);
    QDate start = QDate::fromString(date, Qt::ISODate);
    // A date text that can't be read as yyyy-MM-dd would give the picker an invalid start, so
    // today takes its place.
    if (!start.isValid())
        start = QDate::currentDate();
    // Days from 1 January 2020 up to 365 days after today can be chosen. A cancelled picker gives
    // no value, and the date stays as it was.
    const auto picked =
        co_await Pickers::date(this, start, QDate(2020, 1, 1), QDate::currentDate().addDays(365));
    if (!self || !picked)
        co_return;
    date = picked->toString(Qt::ISODate);
    // Drawn before the request, so the date button shows the chosen day while the reply is still
    // awaited.
    rebuild();
    co_await _load();
}

void HandoverScreen::_print(const Json& report) {
    Printing::instance().printHtml(this, handoverHtml(report), QString());
}

// The index comes from a row's handler; one outside the present list is ignored.
void HandoverScreen::open(int index) {
    if (index < 0 || index >= reports.size())
        return;
    // A copy of the report, not a reference: a later load that replaces the list leaves the open
    // detail as it is.
    selected = reports[index];
    rebuild();
}

namespace {
// One admitted patient's fields in the dialog.
struct Entry {
    QString patientId, name;
    // The text fields hold on to the controllers by reference. Behind pointers the controllers
    // stay at one address while the entry is moved into the vector and the vector grows.
    std::unique_ptr<TextController> issues = std::make_unique<TextController>();
    std::unique_ptr<TextController> pending = std::make_unique<TextController>();
    std::unique_ptr<TextController> alerts = std::make_unique<TextController>();
};
// The dialog's fields write here and the submit step reads from here. Both closures share it by
// pointer, so it lasts as long as one of them does, whatever happens to the widgets.
struct Form {
    QString shiftType = QStringLiteral("MORNING");
    std::optional<QString> ward, nurse;
    TextController notes;
    std::vector<Entry> patients;
};
} // namespace

// Fills a Form from the loaded lists, lets the dialog edit it and turns it into the request body
// on submit. The first ward is chosen beforehand; the receiving nurse is left open.
QCoro::Task<> HandoverScreen::_create() {
    QPointer<HandoverScreen> self(this);
    auto form = std::make_shared<Form>();
    if (!wards.isEmpty())
        form->ward = txt(jv(wards[0], "id"));
    for (const Json& a : admissions) {
        Entry e;
        e.patientId = txt(jv(a, "patientId"));
        e.name = txt(jv(a, "patientName"));
        // The id stands in for a missing name, on the page and in the request: an admission with
        // patientId "p7" and no name is titled "Patient: p7" and posted with patientName "p7".
        if (e.name.isEmpty())
            e.name = e.patientId;
        form->patients.push_back(std::move(e));
    }
    // Copies, so the dialog's choices don't depend on the screen's lists once it is built.
    const JsonList wardList = wards, nurseList = nurses;
    DialogBuilder build = [form, wardList, nurseList](std::function<void()>) -> QWidget* {
        auto* box = new QWidget;
        box->setMinimumWidth(768);
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        Options shifts;
        // The code is what gets posted and the label is what the user reads; a code changed here
        // changes the request.
        for (const char* k : {"MORNING", "AFTERNOON", "NIGHT"})
            shifts.append({QString::fromLatin1(k), shiftLabel(QString::fromLatin1(k))});
        // An empty choice is ignored, so shiftType keeps a code from its first value "MORNING"
        // onward. The two boxes below differ: there an empty choice means none.
        auto* shift = WebKit::dd(form->shiftType, shifts, [form](const QString& v) {
            if (!v.isEmpty())
                form->shiftType = v;
        });
        shift->setObjectName(QStringLiteral("handoverShift"));
        Options wardOptions;
        for (const Json& w : wardList)
            wardOptions.append({txt(jv(w, "id")), txt(jv(w, "name"))});
        // Clearing the box removes the ward, which is posted as null; the placeholder then reads
        // "All wards".
        auto* ward = WebKit::dd(form->ward, wardOptions, [form](const QString& v) {
            form->ward = v.isEmpty() ? std::nullopt : std::optional<QString>(v);
        });
        ward->setObjectName(QStringLiteral("handoverWard"));
        ward->setPlaceholderText(QStringLiteral("All wards"));
        Options nurseOptions;
        for (const Json& n : nurseList)
            nurseOptions.append({txt(jv(n, "id")), txt(jv(n, "fullName"))});
        auto* nurse = WebKit::dd(form->nurse, nurseOptions, [form](const QString& v) {
            form->nurse = v.isEmpty() ? std::nullopt : std::optional<QString>(v);
        });
        nurse->setObjectName(QStringLiteral("handoverTo"));
        nurse->setPlaceholderText(QStringLiteral("Select nurse"));
        v->addWidget(row({column({WebKit::lbl(QStringLiteral("Shift Type")), shift}),
                          column({WebKit::lbl(QStringLiteral("Ward")), ward}),
                          column({WebKit::lbl(QStringLiteral("Handing Over To")), nurse})},
                         12, false));
        v->addWidget(text(
            QStringLiteral("Patient Summaries (%1 admitted patients)").arg(form->patients.size()),
            14, 600));
        if (form->patients.empty())
            v->addWidget(grey(QStringLiteral("No admitted patients to report on"), 12,
                              QStringLiteral("noAdmitted")));
        int i = 0;
        // Taken by reference, because the fields must edit the very controllers that submit reads.
        // The vector must not change any more once these fields exist.
        for (Entry& e : form->patients) {
            auto* issues = WebKit::tf(
                *e.issues,
                {.hint = QStringLiteral("Current conditions, changes in status..."), .lines = 2});
            issues->setObjectName(QStringLiteral("keyIssues%1").arg(i));
            auto* pending =
                WebKit::tf(*e.pending, {.hint = QStringLiteral("Medications due, tests pending..."),
                                        .lines = 2});
            pending->setObjectName(QStringLiteral("pending%1").arg(i));
            auto* alerts =
                WebKit::tf(*e.alerts, {.hint = QStringLiteral("Fall risk, allergy alerts...")});
            alerts->setObjectName(QStringLiteral("alerts%1").arg(i));
            v->addWidget(cardBox(column({text(QStringLiteral("Patient: ") + e.name, 13, 600),
                                         WebKit::lbl(QStringLiteral("Key Issues")), issues,
                                         WebKit::lbl(QStringLiteral("Pending Actions")), pending,
                                         WebKit::lbl(QStringLiteral("Alerts")), alerts}),
                                 QStringLiteral("patientBox%1").arg(i)));
            ++i;
        }
        auto* notes = WebKit::tf(
            form->notes,
            {.hint = QStringLiteral("Equipment issues, staffing concerns, ward observations..."),
             .lines = 3});
        notes->setObjectName(QStringLiteral("generalNotes"));
        v->addWidget(WebKit::lbl(QStringLiteral("General Notes")));
        v->addWidget(notes);
        return box;
    };
    // Site, day and sender are fixed when the dialog opens, so the report goes to the day the user
    // started from even if the screen's date changes meanwhile.
    const std::optional<QString> site = siteId;
    const QString day = date;
    const std::optional<QString> me = userIdFromToken(api.accessToken);
    Action submit = [this, self, form, site, day, me]() -> QCoro::Task<> {
        // Created as an array, so a report without any patient text sends [] and not null.
        Json summaries = Json::array();
        for (const Entry& e : form->patients) {
            const QString a = e.issues->text().trimmed(), b = e.pending->text().trimmed(),
                          c = e.alerts->text().trimmed();
            // Patients with nothing written are left out, and blanks alone count as nothing. With
            // three patients, where just the second has the alert " fall risk ", one summary is
            // sent: its alerts are "fall risk" and its other two texts are empty.
            if (a.isEmpty() && b.isEmpty() && c.isEmpty())
                continue;
            summaries.push_back({{"patientId", e.patientId.toStdString()},
                                 {"patientName", e.name.toStdString()},
                                 {"keyIssues", a.toStdString()},
                                 {"pendingActions", b.toStdString()},
                                 {"alerts", c.toStdString()}});
        }
        const QString notes = form->notes.text().trimmed();
        // A missing value becomes JSON null; its key is still sent.
        auto opt = [](const std::optional<QString>& v) {
            return v ? Json(v->toStdString()) : Json();
        };
        // Notes of blanks only go out as null, which is also the value for which _detail() leaves
        // out its General Notes section.
        const Json body = {{"siteId", opt(site)},
                           {"wardId", opt(form->ward)},
                           {"shiftDate", day.toStdString()},
                           {"shiftType", form->shiftType.toStdString()},
                           {"handoverByUserId", opt(me)},
                           {"handoverToUserId", opt(form->nurse)},
                           {"patientSummaries", summaries},
                           {"generalNotes", notes.isEmpty() ? Json() : Json(notes.toStdString())}};
        co_await api.postJson(QStringLiteral("/api/clinical-handovers"), body);
    };
    DialogOptions options{.width = 820, .name = QStringLiteral("handoverDialog")};
    const bool made =
        co_await dialog(QStringLiteral("Create Shift Handover"), std::move(build),
                        QStringLiteral("Submit Handover"), std::move(submit), std::move(options));
    // A cancelled dialog ends here without a message or a reload.
    if (!self || !made)
        co_return;
    // The message is drawn before the reload, since _load() redraws only when its request
    // succeeds; the user learns of the saved report even if the list can't be fetched.
    message = QStringLiteral("Handover report created");
    rebuild();
    co_await _load();
}

QWidget* HandoverScreen::_list() {
    QPointer<HandoverScreen> self(this);
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);
    auto* dateBtn = WebKit::btn(dayDateOf(date),
                                [self] {
                                    if (self)
                                        self->_pickDate();
                                },
                                {.icon = QStringLiteral("calendar_today")});
    dateBtn->setObjectName(QStringLiteral("handoverDate"));
    auto* refresh =
        WebKit::btn(refreshing ? QStringLiteral("Refreshing") : QStringLiteral("Refresh"),
                    [self] {
                        if (self)
                            self->_refresh();
                    },
                    {.icon = QStringLiteral("refresh")});
    refresh->setObjectName(QStringLiteral("handoverRefresh"));
    auto* add = WebKit::btn(QStringLiteral("New Handover"),
                            [self] {
                                if (self)
                                    self->_create();
                            },
                            {.primary = true, .icon = QStringLiteral("add")});
    add->setObjectName(QStringLiteral("newHandover"));
    v->addWidget(pageHeader(QStringLiteral("Clinical Shift Handovers"), std::nullopt,
                            {dateBtn, refresh, add}));
    auto* bar = messageBar(message);
    bar->setObjectName(QStringLiteral("handoverMessage"));
    v->addWidget(bar);
    // With no reports the page ends at this card, which names the day so that a wrongly chosen
    // date is noticed.
    if (reports.isEmpty()) {
        v->addWidget(card(grey(QStringLiteral("No handover reports for ") + dayDateOf(date) +
                                   QStringLiteral(". Create one to document your shift."),
                               13, QStringLiteral("handoverEmpty"))));
        return page;
    }
    QList<QWidget*> cards;
    for (int i = 0; i < reports.size(); ++i) {
        const Json& r = reports[i];
        CardRow row;
        row.title = shiftLabel(txt(jv(r, "shiftType")));
        QString by = QStringLiteral("By: ") + person(r, "handoverByName", "handoverByUserId");
        // The test is on the receiver's id, not the name: a report handed to nobody shows just
        // "By: ..." without an arrow.
        if (!txt(jv(r, "handoverToUserId")).isEmpty())
            by += QStringLiteral(" → ") + person(r, "handoverToName", "handoverToUserId");
        // The number counts the summaries in the report, not the patients admitted: with five
        // admitted and two written about, it is 2.
        row.subtitle = webTime(jv(r, "createdAt")) + QStringLiteral("  ·  ") + by +
                       QStringLiteral("  ·  ") +
                       plural(jl(jv(r, "patientSummaries")).size(), QStringLiteral("patient")) +
                       QStringLiteral(" documented");
        row.titleName = QStringLiteral("handoverTitle%1").arg(i);
        cards << webCardRow(row, QStringLiteral("handoverRow%1").arg(i), [self, i] {
            if (self)
                self->open(i);
        });
    }
    v->addWidget(webRows(cards));
    return page;
}

QWidget* HandoverScreen::_detail(const Json& r) {
    QPointer<HandoverScreen> self(this);
    auto* back = WebKit::btn(QStringLiteral("Back"),
                             [self] {
                                 if (!self)
                                     return;
                                 // rebuild() chooses the page by this field, so it must be emptied
                                 // first. The reports are untouched, and the list comes back
                                 // without a new request.
                                 self->selected.reset();
                                 self->rebuild();
                             },
                             {.icon = QStringLiteral("arrow_back")});
    back->setObjectName(QStringLiteral("handoverBack"));
    // The Print handler runs long after this method has returned, so it carries its own copy of
    // the report and not the reference.
    const Json report = r;
    auto* print = WebKit::btn(QStringLiteral("Print"),
                              [self, report] {
                                  if (self)
                                      self->_print(report);
                              },
                              {.icon = QStringLiteral("print")});
    print->setObjectName(QStringLiteral("handoverPrint"));
    QList<QWidget*> parts;
    parts << row({text(shiftLabel(txt(jv(r, "shiftType"))) + QStringLiteral(" Shift"), 16, 600, {},
                       QStringLiteral("detailShift")),
                  spacer(), webBadge(dayDateOf(txt(jv(r, "shiftDate"))))},
                 8, false);
    parts << grey(QStringLiteral("By: ") + person(r, "handoverByName", "handoverByUserId") +
                      QStringLiteral(" | To: ") + person(r, "handoverToName", "handoverToUserId") +
                      QStringLiteral(" | Created: ") + dateTime(jv(r, "createdAt")),
                  12, QStringLiteral("detailPeople"));
    const JsonList patients = jl(jv(r, "patientSummaries"));
    if (!patients.isEmpty()) {
        parts << WebKit::heading(QStringLiteral("Patient Summaries (%1)").arg(patients.size()),
                                 QStringLiteral("people"));
        for (const Json& s : patients) {
            QString name = txt(jv(s, "patientName"));
            if (name.isEmpty())
                name = txt(jv(s, "patientId"));
            QList<QWidget*> lines = {text(name, 13, 600)};
            // Adds a line only for a text that isn't empty; a summary with nothing but alerts gets
            // its name and one line. The keys must match those _create() posts.
            auto line = [&](const QString& label, const char* key, const QColor& color) {
                const QString v = txt(jv(s, key));
                if (!v.isEmpty())
                    lines << row({text(label, 12, 700, color), text(v, 12, 400, color)}, 4);
            };
            line(QStringLiteral("Key Issues: "), "keyIssues", {});
            line(QStringLiteral("Pending: "), "pendingActions", {});
            line(QStringLiteral("Alerts: "), "alerts", Theme::danger);
            parts << tinted(column(lines), Theme::primary);
        }
    }
    // A const Json must not be indexed with a missing key, so contains() has to come before the
    // two uses of r["generalNotes"].
    if (r.is_object() && r.contains("generalNotes") && !r["generalNotes"].is_null()) {
        parts << WebKit::heading(QStringLiteral("General Notes"));
        parts << grey(txt(r["generalNotes"]), 13, QStringLiteral("detailNotes"));
    }
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(
        row({back, text(QStringLiteral("Handover Details"), 18, 700), spacer(), print}, 8, false));
    v->addWidget(card(column(parts, 8)));
    return page;
}

// Deletes the page's widgets and makes them anew, so nothing worth keeping may live in a widget
// alone. A chosen report decides for the detail; otherwise the list is drawn.
void HandoverScreen::rebuild() {
    clear(_body);
    _body->addWidget(selected ? _detail(*selected) : _list());
}
