/*
 * Draws the provider administration page from member fields and runs the requests that change
 * them. Construction draws an empty page, then _init() fetches sites and departments, picks the
 * first site and passes on to _load(). Choosing another site runs _load() again, and clicking a
 * provider card sets the selection and runs _loadSched(). Adding or deleting posts to the server
 * first and then reloads the list concerned, so the page shows what the server holds. No widget is
 * updated in place: rebuild() discards the page content and creates it again. Coroutines that
 * touch the screen after an await first check a QPointer to it, as it may be gone by then.
 */
#include "screens/patients/providers_screen.h"

#include "api/desktop_api.h"
#include "kit/icons.h"
#include "kit/web_ui.h"
#include "screens/patients/patient_ui.h"

#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {
QString q(const Json& r, const char* key) {
    return js(r, key);
}
// The position is the day number used by the server calls: 0 is Sunday and 6 is Saturday. _day()
// reads it when showing a schedule and _addSched() posts it as dayOfWeek, so reordering this list
// would put schedules on the wrong day.
const QStringList kDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                           "Thursday", "Friday", "Saturday"};
// Codes offered in the Add Provider dialog and sent as providerType. A code added here without an
// entry in typeLabel() would appear to the user in its raw form.
const QStringList kTypes = {"DOCTOR", "DENTIST", "CONSULTANT", "NURSE", "THERAPIST", "IMAGING"};
// The provider types as people say them; an unknown code is shown as it is.
QString typeLabel(const QString& code) {
    static const QMap<QString, QString> labels = {
        {"DOCTOR", "Doctor"}, {"DENTIST", "Dentist"},     {"CONSULTANT", "Consultant"},
        {"NURSE", "Nurse"},   {"THERAPIST", "Therapist"}, {"IMAGING", "Imaging"}};
    return labels.value(code, code);
}
} // namespace

ProvidersScreen::ProvidersScreen(DesktopApi& api, QWidget* parent) : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("ProvidersScreen"));
    auto* outer = new QVBoxLayout(this);
    // The outer layout has no margin, so the scroll area reaches the edges of the screen. The page
    // margin sits on the inner layout and scrolls with the content.
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    // Lets the page follow the width of the viewport; otherwise it would keep its own size when
    // the window is resized.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* page = new QWidget;
    // rebuild() empties and refills this layout alone, so the scroll area and the page widget
    // survive each redraw.
    _root = new QVBoxLayout(page);
    _root->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    scroll->setWidget(page);
    // Draws the page with empty lists, so something is visible before the first answer. It has to
    // come after _root is set, because rebuild() works on that layout.
    rebuild();
    // The task is not awaited, since a constructor cannot suspend. It runs up to its first
    // unfinished request and carries on from the event loop.
    _init();
}

// Turns a day number, given as a number or as numeric text, into a three-letter name. 3 gives
// "Wed", "2" gives "Tue" and 2.9 is cut to 2. Null or unreadable text becomes 0, "Sun", and the
// clamp keeps the index inside kDays, so 9 gives "Sat".
QString ProvidersScreen::_day(const Json& d) {
    double n = 0;
    if (d.is_number())
        n = d.get<double>();
    else if (d.is_string()) {
        bool ok = false;
        n = QString::fromStdString(d.get<std::string>()).toDouble(&ok);
        if (!ok)
            n = 0;
    }
    const int i = std::clamp(int(std::trunc(n)), 0, 6);
    return kDays[i].left(3);
}

// Each request has its own try block, so a failure of one leaves that list empty and the other is
// still fetched. The failures are not shown; only _load() reports one.
QCoro::Task<> ProvidersScreen::_init() {
    QPointer<ProvidersScreen> self(this);
    try {
        Json r = co_await api.listSites();
        if (!self)
            co_return;
        sites = rows(r);
        // Without a site siteId stays empty. _load() then returns at once and the Add Provider
        // button is disabled.
        if (!sites.isEmpty())
            siteId = jsonText(jv(sites.first(), "id"));
    } catch (...) {
    }
    // The check is repeated because an exception jumps past the one inside the try block, and the
    // members below may only be touched while the screen exists.
    if (!self)
        co_return;
    try {
        Json r = co_await call(QStringLiteral("GET"), QStringLiteral("/api/departments"));
        if (!self)
            co_return;
        departments = rows(r);
    } catch (...) {
    }
    if (!self)
        co_return;
    // Fills the site picker now, before the provider request that _load() makes.
    rebuild();
    co_await _load();
}

// Fetches the providers of the chosen site. The selection is left alone, so the details pane stays
// open across a reload; callers that make the selection invalid must reset it themselves.
QCoro::Task<> ProvidersScreen::_load() {
    if (siteId.isEmpty())
        co_return;
    QPointer<ProvidersScreen> self(this);
    try {
        Json r =
            co_await call(QStringLiteral("GET"),
                          QStringLiteral("/api/admin/providers?site_id=") + queryValue(siteId));
        if (!self)
            co_return;
        providers = rows(r);
        // A successful load takes away the error left by an earlier one.
        message.reset();
    } catch (...) {
        if (!self)
            co_return;
        // The exception can only be read inside the handler, so its text is stored here and
        // rebuild() shows it in the message bar.
        message = failureMessage(std::current_exception());
    }
    rebuild();
}

// Fetches the weekly schedule of the selected provider, so selected must be set before the call.
// With nothing selected it empties the list and sends no request.
QCoro::Task<> ProvidersScreen::_loadSched() {
    QPointer<ProvidersScreen> self(this);
    if (!selected) {
        schedules.clear();
        rebuild();
        co_return;
    }
    // Taken before the request, to be compared with the selection when the answer arrives.
    const QString id = jsonText(jv(*selected, "id"));
    try {
        Json r = co_await call(QStringLiteral("GET"), QStringLiteral("/api/admin/providers/") +
                                                          pathSegment(id) +
                                                          QStringLiteral("/schedules"));
        // The user may have opened another provider while this request ran. If A is clicked and
        // then B, the answer for A finds B selected and is dropped, so A's hours never appear
        // under B's name.
        if (!self || !selected || jsonText(jv(*selected, "id")) != id)
            co_return;
        schedules = rows(r);
        rebuild();
    } catch (...) {
    }
}

// Recreates the page from the fields: header, message, site picker, then provider cards on the
// left and details on the right. Code that changes a field must call this for the change to show,
// and must not keep pointers to the widgets made here.
void ProvidersScreen::rebuild() {
    pui::clear(_root);
    _root->addWidget(messageBar(message));
    QPointer<ProvidersScreen> self(this);
    Options siteOptions;
    for (const Json& s : sites)
        siteOptions.append({jsonText(jv(s, "id")), q(s, "name")});
    auto* site = dd(siteId, siteOptions, [self](QString v) {
        if (!self)
            return;
        self->siteId = v;
        // The open provider and its schedules belong to the previous site, so they go before the
        // page is redrawn and the new site's list is requested.
        self->selected.reset();
        self->schedules.clear();
        self->rebuild();
        self->_load();
    });
    site->setObjectName(QStringLiteral("providerSite"));
    // With no site chosen the button gets an empty handler as well as being disabled, because
    // _add() needs a site to attach the provider to.
    auto* add = btn(QStringLiteral("Add Provider"), siteId.isEmpty() ? std::function<void()>() : [self] { if (self) self->_add(); },
                    {.primary = true, .icon = QStringLiteral("list-add")});
    add->setObjectName(QStringLiteral("addProvider"));
    add->setEnabled(!siteId.isEmpty());
    // The message bar was added first, so index 0 places the header above it.
    _root->insertWidget(0, pageHeader(QStringLiteral("Providers"), std::nullopt, {add}));
    auto* top = new QHBoxLayout;
    top->addWidget(site);
    top->addStretch();
    _root->addLayout(top);

    auto* cols = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->addWidget(pui::bold(QStringLiteral("Providers (%1)").arg(providers.size()), 14, 600,
                              QStringLiteral("providersCount")));
    if (providers.isEmpty())
        left->addWidget(pui::grey(QStringLiteral("No providers found for this site."), 13));
    for (int i = 0; i < providers.size(); ++i) {
        // A copy, because the click handlers keep it and _load() may replace the providers list
        // before they run.
        const Json p = providers[i];
        // Compared by id, since selected is a separate copy of the row and its other fields may
        // differ after a reload.
        const bool isSel = selected && jsonText(jv(*selected, "id")) == jsonText(jv(p, "id"));
        auto* gen = new QToolButton;
        gen->setIcon(kitIcon(QStringLiteral("event"), QColor(0x1D, 0x4E, 0xD8)));
        gen->setToolTip(QStringLiteral("Generate Slots"));
        gen->setAccessibleName(gen->toolTip());
        gen->setObjectName(QStringLiteral("generateSlots"));
        connect(gen, &QToolButton::clicked, this, [self, p] {
            if (self)
                self->_generate(p);
        });
        auto* del = new QToolButton;
        del->setIcon(kitIcon(QStringLiteral("delete"), QColor(0xDC, 0x26, 0x26)));
        del->setToolTip(QStringLiteral("Delete provider"));
        del->setAccessibleName(del->toolTip());
        del->setObjectName(QStringLiteral("deleteProvider"));
        connect(del, &QToolButton::clicked, this, [self, p] {
            if (self)
                self->_deleteProvider(p);
        });
        auto* row =
            pui::row({pui::bold(q(p, "displayName"), 14, 600, QStringLiteral("providerName")),
                      webBadge(typeLabel(q(p, "providerType")))});
        auto* line = new QWidget;
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(0, 0, 0, 0);
        // The stretch gives the name and badge the spare width and pushes the two buttons to the
        // right end.
        h->addWidget(row, 1);
        h->addWidget(gen);
        h->addWidget(del);
        auto* card = pui::box(line, Theme::surface, isSel ? QColor(0x63, 0x66, 0xF1) : Theme::lines,
                              10, QStringLiteral("providerCard%1").arg(i));
        // Thickens the border of the open card by editing the style sheet text that pui::box()
        // produced. This depends on that text containing "1px solid"; if it does not, the
        // replacement changes nothing and only the border colour marks the card.
        if (isSel)
            card->setStyleSheet(card->styleSheet().replace(QStringLiteral("1px solid"),
                                                           QStringLiteral("2px solid")));
        // A click anywhere on the card opens it: its texts let the click through to it.
        for (auto* text : row->findChildren<QLabel*>())
            text->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The two tool buttons lie outside row, so they were not made transparent above and still
        // take their own clicks.
        onClick(card, [self, p] {
            if (!self)
                return;
            // The selection is set first because both following calls read it: rebuild() marks the
            // card and _loadSched() builds its request from the id.
            self->selected = p;
            self->rebuild();
            self->_loadSched();
        });
        left->addWidget(card);
    }
    left->addStretch();
    auto* right = new QVBoxLayout;
    if (!selected) {
        right->addWidget(center(QStringLiteral("Select a provider to view details and schedules")));
    } else {
        // A reference into selected is enough here, as it is used only while the widgets are being
        // built. The handlers below capture ids or self instead.
        const Json& p = *selected;
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->addWidget(pui::bold(q(p, "displayName"), 18, 600, QStringLiteral("selectedProvider")));
        // Only an explicit false makes a provider inactive; a null isActive shows the Active
        // badge.
        const bool inactive = jv(p, "isActive") == Json(false);
        v->addWidget(
            pui::row({webBadge(typeLabel(q(p, "providerType"))),
                      inactive ? webBadge(QStringLiteral("Inactive"),
                                          BadgeOptions{Theme::danger, Theme::surface, false})
                               : webBadge(QStringLiteral("Active"), Theme::green, false)}));
        auto* addSched = btn(QStringLiteral("Add Schedule"),
                             [self] {
                                 if (self)
                                     self->_addSched();
                             },
                             {.primary = true, .icon = QStringLiteral("list-add")});
        addSched->setObjectName(QStringLiteral("addSchedule"));
        auto* head = new QHBoxLayout;
        head->addWidget(pui::bold(QStringLiteral("Weekly Schedule"), 14), 1);
        head->addWidget(addSched);
        v->addLayout(head);
        if (schedules.isEmpty())
            v->addWidget(pui::grey(QStringLiteral("No schedules configured."), 13));
        for (const Json& s : schedules) {
            // The handler captures the id by value, because s refers into schedules, which the
            // next load replaces.
            const QString id = jsonText(jv(s, "id"));
            auto* remove = btn(QStringLiteral("Delete"),
                               [self, id] {
                                   if (self)
                                       self->_deleteSchedule(id);
                               },
                               {.danger = true});
            remove->setObjectName(QStringLiteral("deleteSchedule"));
            auto* line = new QHBoxLayout;
            line->addWidget(
                pui::bold(_day(jv(s, "dayOfWeek")), 13, 600, QStringLiteral("scheduleDay")));
            line->addWidget(pui::text(q(s, "startTime") + QStringLiteral(" – ") + q(s, "endTime"),
                                      {}, QStringLiteral("scheduleHours")));
            line->addWidget(pui::grey(QStringLiteral("(") + q(s, "slotMinutes") +
                                      QStringLiteral(" min slots)")));
            line->addStretch();
            line->addWidget(remove);
            v->addLayout(line);
        }
        right->addWidget(webCard(w));
    }
    right->addStretch();
    // Equal stretch factors give both columns half of the width.
    cols->addLayout(left, 1);
    cols->addLayout(right, 1);
    _root->addLayout(cols);
    _root->addStretch();
}

// The provider is taken by value, because the coroutine continues after the click handler that
// passed it has returned.
QCoro::Task<> ProvidersScreen::_deleteProvider(Json provider) {
    QPointer<ProvidersScreen> self(this);
    const QString id = jsonText(jv(provider, "id"));
    auto pending1b = run(
        [this, id]() -> QCoro::Task<> {
            co_await call(QStringLiteral("DELETE"),
                          QStringLiteral("/api/admin/providers/") + pathSegment(id));
        },
        QStringLiteral("Provider deleted"));
    const bool ok = co_await std::move(pending1b);
    // If run() reports failure, the list and the selection stay as they were.
    if (!ok || !self)
        co_return;
    // _load() does not touch the selection, so the details of a provider just deleted must be
    // closed here. If another provider is open, its details stay.
    if (selected && jsonText(jv(*selected, "id")) == id) {
        selected.reset();
        schedules.clear();
    }
    co_await _load();
}

// Asks the server to create slots for one provider from now until 14 days ahead. This page shows
// no slots, so nothing is reloaded afterwards, and no member is used after the await.
QCoro::Task<> ProvidersScreen::_generate(Json provider) {
    const QString id = jsonText(jv(provider, "id"));
    // One clock reading serves both ends, so the range has its exact length. UTC keeps daylight
    // saving changes out of it.
    const QDateTime start = QDateTime::currentDateTimeUtc();
    Json body = Json::object();
    body["startDate"] = start.toString(Qt::ISODateWithMs).toStdString();
    // 1209600 seconds is 14 × 24 × 3600, the 14 days named in the success text. Monday 09:00 UTC
    // leads to 09:00 UTC on the Monday two weeks later. Change the number and the text together.
    body["endDate"] = start.addSecs(1209600).toString(Qt::ISODateWithMs).toStdString();
    auto pending6 = run(
        [this, id, body]() -> QCoro::Task<> {
            co_await call(QStringLiteral("POST"),
                          QStringLiteral("/api/admin/providers/") + pathSegment(id) +
                              QStringLiteral("/generate-slots"),
                          body);
        },
        QStringLiteral("Slots generated for next 14 days"));
    co_await std::move(pending6);
}

QCoro::Task<> ProvidersScreen::_deleteSchedule(QString id) {
    QPointer<ProvidersScreen> self(this);
    auto pending3b = run(
        [this, id]() -> QCoro::Task<> {
            co_await call(QStringLiteral("DELETE"),
                          QStringLiteral("/api/admin/provider-schedules/") + pathSegment(id));
        },
        QStringLiteral("Schedule deleted"));
    const bool ok = co_await std::move(pending3b);
    if (!ok || !self)
        co_return;
    // Only the schedules need fetching again. _loadSched() reads the current selection, so if
    // another provider was opened meanwhile, that one's schedule is loaded.
    co_await _loadSched();
}

// Collects a name, type and department in a dialog, posts them with the current site and reloads
// the list. The values live outside the dialog widgets, so they survive when the build function is
// called again.
QCoro::Task<> ProvidersScreen::_add() {
    QPointer<ProvidersScreen> self(this);
    // Parent of the text controller. This coroutine and the build function both hold it, so the
    // raw name pointer used by the other lambdas stays valid while the dialog is awaited.
    auto owner = std::make_shared<QObject>();
    auto* name = new TextController({}, owner.get());
    // Shared pointers let the copied lambdas read and write the same value: the picker changes it
    // and onOk sends it.
    auto type = std::make_shared<QString>(QStringLiteral("DOCTOR"));
    auto dept = std::make_shared<QString>();
    const JsonList deps = departments;
    DialogBuilder build = [name, type, dept, deps,
                           owner](std::function<void()> redraw) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->addWidget(pui::grey(QStringLiteral("Create a new provider for the selected site.")));
        v->addWidget(lbl(QStringLiteral("Display Name")));
        auto* n = tf(*name, {.hint = QStringLiteral("Dr. Name")});
        n->setObjectName(QStringLiteral("providerDisplayName"));
        // The name and the department decide whether saving is enabled, so a change to either asks
        // for a redraw. The type starts with a valid code and needs none. Using w as context ends
        // the connection together with that widget.
        QObject::connect(name, &TextController::textChanged, w, [redraw] { redraw(); });
        v->addWidget(n);
        v->addWidget(lbl(QStringLiteral("Type")));
        Options types;
        for (const QString& t : kTypes)
            types.append({t, typeLabel(t)});
        // An empty choice is ignored, so the type keeps its last valid code.
        auto* t = dd(*type, types, [type](QString x) {
            if (!x.isEmpty())
                *type = x;
        });
        t->setObjectName(QStringLiteral("providerType"));
        v->addWidget(t);
        v->addWidget(lbl(QStringLiteral("Department")));
        // The first entry has the empty id that dept starts with, so the dialog cannot be saved
        // until a real department is picked.
        Options d{{"", "Select department"}};
        for (const Json& x : deps)
            d.append({jsonText(jv(x, "id")), q(x, "name")});
        auto* dc = dd(*dept, d, [dept, redraw](QString x) {
            *dept = x;
            redraw();
        });
        dc->setObjectName(QStringLiteral("providerDepartment"));
        v->addWidget(dc);
        // Without departments the save button can never be enabled, so the dialog tells the user
        // why.
        if (deps.isEmpty())
            v->addWidget(pui::text(
                QStringLiteral("Add a department first: a provider belongs to one. Departments are "
                               "set up under Administration › Departments."),
                QStringLiteral("color:#B45309;font-size:13px;"), QStringLiteral("noDepartments")));
        return w;
    };
    // Fixed before the dialog opens, so the provider goes to the site that was shown then.
    const QString site = siteId;
    // Filled from the chosen site's row, and left null if no row has that id.
    Json org;
    for (const Json& s : sites)
        if (jsonText(jv(s, "id")) == site) {
            org = jv(s, "organizationId");
            break;
        }
    Action onOk = [this, name, type, dept, site, org]() -> QCoro::Task<> {
        Json body = Json::object();
        body["displayName"] = name->text().toStdString();
        body["providerType"] = type->toStdString();
        body["departmentId"] = dept->toStdString();
        body["specialtyId"] = "";
        body["siteId"] = site.toStdString();
        body["organizationId"] = org;
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/admin/providers"), body);
    };
    DialogOptions options;
    options.enabled = [name, dept] { return !name->text().isEmpty() && !dept->isEmpty(); };
    const bool done = co_await dialog(QStringLiteral("Add Provider"), build,
                                      QStringLiteral("Save Provider"), onOk, options);
    if (!done || !self)
        co_return;
    toast(QStringLiteral("Provider added"));
    co_await _load();
}

QCoro::Task<> ProvidersScreen::_addSched() {
    if (!selected)
        co_return;
    QPointer<ProvidersScreen> self(this);
    // Fixed before the dialog opens, so the schedule goes to this provider even if the selection
    // changes meanwhile.
    const QString pid = jsonText(jv(*selected, "id"));
    auto owner = std::make_shared<QObject>();
    // Index into kDays, so the dialog starts on Monday.
    auto day = std::make_shared<int>(1);
    auto* start = new TextController(QStringLiteral("08:00"), owner.get());
    auto* end = new TextController(QStringLiteral("17:00"), owner.get());
    auto* minutes = new TextController(QStringLiteral("20"), owner.get());
    DialogBuilder build = [day, start, end, minutes, owner](std::function<void()>) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->addWidget(lbl(QStringLiteral("Day of Week")));
        Options days;
        // The option values are the day indexes as text, "0" for Sunday to "6" for Saturday. The
        // handler below turns them back into numbers and ignores text that is not one.
        for (int i = 0; i < 7; ++i)
            days.append({QString::number(i), kDays[i]});
        auto* d = dd(QString::number(*day), days, [day](QString x) {
            bool ok = false;
            const int n = x.toInt(&ok);
            if (ok)
                *day = n;
        });
        d->setObjectName(QStringLiteral("scheduleDayOfWeek"));
        v->addWidget(d);
        // Captures v by reference, which is fine because it is only called while the form is being
        // built.
        auto field = [&](const QString& label, TextController* c, const QString& objName,
                         bool number = false) {
            v->addWidget(lbl(label));
            QWidget* input = tf(*c, {.number = number});
            input->setObjectName(objName);
            v->addWidget(input);
        };
        field(QStringLiteral("Start Time (HH:MM)"), start, QStringLiteral("scheduleStart"));
        field(QStringLiteral("End Time (HH:MM)"), end, QStringLiteral("scheduleEnd"));
        field(QStringLiteral("Slot Duration (minutes)"), minutes, QStringLiteral("scheduleMinutes"),
              true);
        return w;
    };
    Action onOk = [this, pid, day, start, end, minutes]() -> QCoro::Task<> {
        bool ok = false;
        // Spaces around the number are accepted, so " 15 " gives 15. Empty or unreadable text
        // falls back to 20, the value the field starts with.
        int m = minutes->text().trimmed().toInt(&ok);
        if (!ok)
            m = 20;
        Json body = Json::object();
        body["dayOfWeek"] = *day;
        body["startTime"] = start->text().toStdString();
        body["endTime"] = end->text().toStdString();
        body["slotMinutes"] = m;
        co_await call(QStringLiteral("POST"),
                      QStringLiteral("/api/admin/providers/") + pathSegment(pid) +
                          QStringLiteral("/schedules"),
                      body);
    };
    const bool done = co_await dialog(QStringLiteral("Add Schedule"), build,
                                      QStringLiteral("Save Schedule"), onOk);
    if (!done || !self)
        co_return;
    toast(QStringLiteral("Schedule added"));
    co_await _loadSched();
}
