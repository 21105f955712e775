/*
 * Draws a four-tab page over a site's equipment, maintenance, shift reports and requests, and
 * sends the changes made there to the service. _load finds the site, fetches the four lists side
 * by side, stores them in members and calls rebuild, which redraws the page from those members
 * without a request of its own. Buttons lead to _form for new records or to _patch for a change of
 * status, and success in either ends in _load again, so the tables show what the service now
 * holds. The screen can be closed while a reply is pending, so coroutines that touch it after a
 * wait check a QPointer first.
 */
#include "screens/staff_tools/equipment_screen.h"

#include "api/desktop_api.h"
#include "kit/layouts.h"
#include "kit/roles.h"
#include "kit/web_ui.h"
#include "screens/staff_tools/staff_tools_shared.h"

#include <QDate>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using tools::_t;

namespace {

// Uses the local clock of this computer, so the day changes at local midnight. The result looks
// like 2026-03-09, the same form the dialogs ask the user to type.
QString today() {
    return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
}

// An empty string counts as not filled in, while other text passes through unchanged. With the
// fallback "ROUTINE", an empty field gives ROUTINE and a typed REPAIR stays REPAIR.
QString orWord(const QString& typed, const char* fallback) {
    return typed.isEmpty() ? QString::fromLatin1(fallback) : typed;
}

// A row of controls at the right, a gap, then the content.
QWidget* tabBody(QList<QWidget*> controls, QWidget* content, bool stretchFirst = false) {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    // The leading stretch takes the free width and pushes the controls to the right. With
    // stretchFirst it is left out, because the first control is to take that width itself.
    if (!stretchFirst)
        row->addStretch();
    // With stretchFirst the first control gets stretch 1 and the others 0, so a search field grows
    // with the window while the button beside it keeps its size. With an empty list the loop body
    // does not run, so first() is not called on nothing.
    for (QWidget* c : controls)
        row->addWidget(c, stretchFirst && c == controls.first() ? 1 : 0);
    v->addLayout(row);
    v->addSpacing(10);
    v->addWidget(content);
    return w;
}

} // namespace

EquipmentScreen::EquipmentScreen(DesktopApi& api, QString role, QWidget* parent)
    : QWidget(parent), api(api), role(std::move(role)) {
    // The object names set here and on the widgets below let a widget be found with findChild.
    // They have no effect on what the user sees.
    setObjectName(QStringLiteral("EquipmentScreen"));
    auto* col = scrollPage(this, 24);
    _region = new QVBoxLayout;
    _region->setSpacing(14);
    col->addLayout(_region);
    col->addStretch();
    // The page is drawn once with empty lists so that something shows before the first reply.
    // _region must exist by now, because rebuild clears it and fills it. _load then runs up to its
    // first wait, and its later rebuild replaces this first drawing.
    rebuild();
    _load();
}

// Decides which buttons are drawn. It is asked again on each build of a tab and holds no state
// beyond the role given to the constructor.
bool EquipmentScreen::manager() const {
    return equipmentManagerRoles().contains(role);
}

// A failure is turned into an empty list here, so one refused list does not stop the other three
// from showing. _load therefore gets no exception from its four waits, and a list that failed
// looks the same as one without entries.
QCoro::Task<JsonList> EquipmentScreen::_list(QString path) {
    try {
        const Json r = co_await call(QStringLiteral("GET"), path);
        co_return rows(r);
    } catch (...) {
        co_return JsonList{};
    }
}

QCoro::Task<> EquipmentScreen::_load() {
    // The QPointer turns null when the widget is destroyed. The coroutine can outlive the widget,
    // so members may be touched after a wait only when this pointer is still set.
    QPointer<EquipmentScreen> self(this);
    try {
        const QString id = co_await tools::_siteId(api);
        if (!self)
            co_return;
        site = id;
    } catch (...) {
        // The check is needed on the failure path too, since the exception may arrive after the
        // screen has gone. The lists loaded earlier stay as they are, and the message appears
        // above them.
        if (!self)
            co_return;
        error = failureMessage(std::current_exception());
        rebuild();
        co_return;
    }
    const QString q = QStringLiteral("?site_id=") + queryValue(site);
    // A QCoro task starts running when it is called, so these four requests are under way together
    // before the first is awaited. The wait is then about as long as the slowest reply, not the
    // sum of the four.
    auto a = _list(QStringLiteral("/api/equipment") + q);
    auto b = _list(QStringLiteral("/api/equipment-maintenance") + q);
    auto c = _list(QStringLiteral("/api/shift-reports") + q);
    auto d = _list(QStringLiteral("/api/equipment-requests") + q);
    JsonList e = co_await std::move(a);
    JsonList m = co_await std::move(b);
    JsonList s = co_await std::move(c);
    JsonList r = co_await std::move(d);
    // The replies sit in locals until the last one is in, so this one check covers the assignments
    // below. They run without a wait between them, and rebuild therefore sees four lists from the
    // same load.
    if (!self)
        co_return;
    equipment = e;
    maintenance = m;
    shiftReports = s;
    requests = r;
    error.reset();
    rebuild();
}

// Five fields are joined with spaces into one lower-case text and searched as a whole. A needle
// can therefore span neighbouring fields: for name "Pump" and model "X2", typing "pump x2" finds
// the entry. An empty search gives the full list in its loaded order.
JsonList EquipmentScreen::shownEquipment() const {
    const QString needle = search.text().toLower();
    if (needle.isEmpty())
        return equipment;
    JsonList out;
    for (const Json& e : equipment) {
        QStringList parts;
        for (const char* k : {"name", "model", "serialNumber", "department", "location"})
            parts << _t(jv(e, k));
        if (parts.join(QLatin1Char(' ')).toLower().contains(needle))
            out << e;
    }
    return out;
}

// Looks the id up in the loaded equipment and compares it as JSON, so the type must match as well
// as the value. The null test keeps a record without an id from matching equipment that lacks one
// too. When nothing matches, the id itself is shown in place of a name.
QString EquipmentScreen::_eqName(const Json& id) const {
    for (const Json& e : equipment)
        if (jv(e, "id") == id && !id.is_null())
            return _t(jv(e, "name"));
    return _t(id);
}

// Shared path of the dialogs that create a record: ask, submit, confirm, reload. The label texts
// are also the keys of the map handed to submit, so a label changed in the list but not in the
// lookup reads as empty text without an error.
QCoro::Task<> EquipmentScreen::_form(QString title, QStringList labels, Submit submit,
                                     QString okText) {
    QPointer<EquipmentScreen> self(this);
    // The request runs while the dialog stays open: a refusal keeps what was typed.
    FormDialogOptions options;
    options.onOk = [this, self, submit, okText](QMap<QString, QString> v) -> QCoro::Task<> {
        // If submit throws, the toast is skipped, so okText appears after an accepted request and
        // not after a refused one.
        co_await submit(v);
        if (self)
            toast(okText);
    };
    const auto values = co_await formDialog(this, title, labels, std::move(options));
    // A cancelled dialog gives no values, and then there is nothing new to fetch.
    if (values && self)
        co_await _load();
}

// Path and body are taken by value and copied into the action, so they do not depend on the row or
// the button that started the change. The reload follows success alone; after a failure the tables
// keep their present content.
QCoro::Task<> EquipmentScreen::_patch(QString path, Json body, QString okText) {
    QPointer<EquipmentScreen> self(this);
    Action send = [this, path, body]() -> QCoro::Task<> {
        co_await call(QStringLiteral("PATCH"), path, body);
    };
    const bool ok = co_await run(std::move(send), okText);
    if (ok && self)
        co_await _load();
}

QCoro::Task<> EquipmentScreen::_schedule() {
    if (equipment.isEmpty())
        co_return;
    // This is a copy, so a reload that replaces the list while the dialog is open does not change
    // the id that is posted. The dialog title names the same entry.
    const Json first = equipment.first();
    Submit submit = [this, first](QMap<QString, QString> v) -> QCoro::Task<> {
        const Json body = {
            {"equipmentId", jv(first, "id")},
            {"maintenanceType",
             orWord(v.value(QStringLiteral("Type (ROUTINE/REPAIR/CALIBRATION)")), "ROUTINE")
                 .toStdString()},
            {"scheduledDate", v.value(QStringLiteral("Scheduled date (YYYY-MM-DD)")).toStdString()},
            {"frequency", v.value(QStringLiteral("Frequency")).toStdString()},
            {"notes", v.value(QStringLiteral("Notes")).toStdString()},
            {"siteId", site.toStdString()}};
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/equipment-maintenance"), body);
    };
    const QString title = QStringLiteral("Schedule maintenance for ") + _eqName(jv(first, "id"));
    const QStringList labels = {QStringLiteral("Type (ROUTINE/REPAIR/CALIBRATION)"),
                                QStringLiteral("Scheduled date (YYYY-MM-DD)"),
                                QStringLiteral("Frequency"), QStringLiteral("Notes")};
    co_await _form(title, labels, std::move(submit), QStringLiteral("Maintenance scheduled"));
}

// Redraws the table alone. Rebuilding the whole page on a keystroke would replace the search field
// while the user is typing in it. The layout pointer is null when another tab is shown, and the
// call then does nothing.
void EquipmentScreen::_fillEquipmentTable() {
    if (!_equipmentTable)
        return;
    clearLayout(_equipmentTable);
    QList<QList<QWidget*>> lines;
    for (const Json& e : shownEquipment())
        lines << QList<QWidget*>{
            cell(_t(jv(e, "name")), {.bold = true}),
            cell(_t(jv(e, "model"))),
            cell(_t(jv(e, "serialNumber"))),
            cell(_t(jv(e, "department"))),
            cell(_t(jv(e, "location"))),
            tools::left(webBadge(_t(jv(e, "status")).replace(QLatin1Char('_'), QLatin1Char(' '))))};
    auto* t = webTable(QStringLiteral("No equipment recorded"), {3, 2, 2, 2, 2, 2},
                       {QStringLiteral("Name"), QStringLiteral("Model"), QStringLiteral("Serial #"),
                        QStringLiteral("Department"), QStringLiteral("Location"),
                        QStringLiteral("Status")},
                       lines);
    t->setObjectName(QStringLiteral("equipmentTable"));
    _equipmentTable->addWidget(t);
}

QWidget* EquipmentScreen::_equipment() {
    // The table follows the search on every keystroke; the field itself stays.
    auto* find = tf(search, {.hint = QStringLiteral("Search name, model, serial, dept, location…"),
                             .onChanged = [this](QString) { _fillEquipmentTable(); }});
    find->setObjectName(QStringLiteral("equipmentSearch"));
    QList<QWidget*> controls{find};
    if (manager()) {
        auto* add = btn(
            QStringLiteral("Add Equipment"),
            [this] {
                Submit submit = [this](QMap<QString, QString> v) -> QCoro::Task<> {
                    const Json body = {
                        {"name", v.value(QStringLiteral("Name")).toStdString()},
                        {"model", v.value(QStringLiteral("Model")).toStdString()},
                        {"serialNumber", v.value(QStringLiteral("Serial Number")).toStdString()},
                        {"department", v.value(QStringLiteral("Department")).toStdString()},
                        {"location", v.value(QStringLiteral("Location")).toStdString()},
                        {"notes", v.value(QStringLiteral("Notes")).toStdString()},
                        {"siteId", site.toStdString()}};
                    co_await call(QStringLiteral("POST"), QStringLiteral("/api/equipment"), body);
                };
                _form(QStringLiteral("Add New Equipment"),
                      {QStringLiteral("Name"), QStringLiteral("Model"),
                       QStringLiteral("Serial Number"), QStringLiteral("Department"),
                       QStringLiteral("Location"), QStringLiteral("Notes")},
                      std::move(submit), QStringLiteral("Equipment added"));
            },
            {.primary = true, .icon = QStringLiteral("add")});
        add->setObjectName(QStringLiteral("addEquipment"));
        controls << add;
    }
    // The table gets its own layout so that _fillEquipmentTable can empty and refill it without
    // touching the search field beside it. The pointer must be set before the first fill, which
    // returns at once on null.
    auto* holder = new QWidget;
    _equipmentTable = new QVBoxLayout(holder);
    _equipmentTable->setContentsMargins(0, 0, 0, 0);
    _fillEquipmentTable();
    return tabBody(controls, holder, true);
}

QWidget* EquipmentScreen::_maintenance() {
    QList<QWidget*> controls;
    if (manager()) {
        // _schedule works on the first entry of the list, so without equipment the button is given
        // an empty handler.
        auto* add = btn(QStringLiteral("Schedule Maintenance"),
                        equipment.isEmpty() ? std::function<void()>()
                                            : std::function<void()>([this] { _schedule(); }),
                        {.primary = true, .icon = QStringLiteral("add")});
        add->setObjectName(QStringLiteral("scheduleMaintenance"));
        controls << add;
    }
    QList<QList<QWidget*>> lines;
    for (int i = 0; i < maintenance.size(); ++i) {
        const Json m = maintenance[i];
        QWidget* action = new QWidget;
        // Without the button the last cell stays blank, but it is still there: a row needs five
        // cells to line up with the five column weights and headings.
        if (manager() && _t(jv(m, "status")) != QLatin1String("COMPLETED")) {
            const QString path =
                QStringLiteral("/api/equipment-maintenance/") + pathSegment(_t(jv(m, "id")));
            // The path is captured by value, so the click changes the record this row was drawn
            // for.
            auto* done = btn(QStringLiteral("Complete"), [this, path] {
                _patch(path, {{"status", "COMPLETED"}, {"completedDate", today().toStdString()}},
                       QStringLiteral("Maintenance completed"));
            });
            done->setObjectName(QStringLiteral("complete%1").arg(i));
            action = done;
        }
        lines << QList<QWidget*>{
            cell(_eqName(jv(m, "equipmentId"))), cell(_t(jv(m, "maintenanceType"))),
            cell(jd(jv(m, "scheduledDate"))), tools::left(webBadge(_t(jv(m, "status")))), action};
    }
    auto* t = webTable(QStringLiteral("No maintenance scheduled"), {3, 2, 2, 2, 2},
                       {QStringLiteral("Equipment"), QStringLiteral("Type"),
                        QStringLiteral("Scheduled"), QStringLiteral("Status"), QString()},
                       lines);
    t->setObjectName(QStringLiteral("maintenanceTable"));
    return tabBody(controls, t);
}

QWidget* EquipmentScreen::_shiftReports() {
    auto* add = btn(
        QStringLiteral("Submit Shift Report"),
        [this] {
            Submit submit = [this](QMap<QString, QString> v) -> QCoro::Task<> {
                // An empty date means today, worked out when the form is submitted and not when it
                // was opened. A dialog left open past midnight therefore files under the new day.
                QString day = v.value(QStringLiteral("Date (YYYY-MM-DD)"));
                if (day.isEmpty())
                    day = today();
                // The form has no field for reportData, so it goes out as an empty array.
                const Json body = {
                    {"shiftType",
                     orWord(v.value(QStringLiteral("Shift (MORNING/AFTERNOON/NIGHT)")), "MORNING")
                         .toStdString()},
                    {"shiftDate", day.toStdString()},
                    {"reportData", Json::array()},
                    {"notes", v.value(QStringLiteral("Notes")).toStdString()},
                    {"siteId", site.toStdString()}};
                co_await call(QStringLiteral("POST"), QStringLiteral("/api/shift-reports"), body);
            };
            _form(QStringLiteral("Shift report"),
                  {QStringLiteral("Shift (MORNING/AFTERNOON/NIGHT)"),
                   QStringLiteral("Date (YYYY-MM-DD)"), QStringLiteral("Notes")},
                  std::move(submit), QStringLiteral("Shift report submitted"));
        },
        {.primary = true, .icon = QStringLiteral("add")});
    add->setObjectName(QStringLiteral("submitShiftReport"));
    QList<QList<QWidget*>> lines;
    for (const Json& s : shiftReports)
        lines << QList<QWidget*>{cell(jd(jv(s, "shiftDate"))), cell(_t(jv(s, "shiftType"))),
                                 cell(_t(jv(s, "notes")))};
    auto* t =
        webTable(QStringLiteral("No shift reports yet"), {2, 2, 6},
                 {QStringLiteral("Date"), QStringLiteral("Shift"), QStringLiteral("Notes")}, lines);
    t->setObjectName(QStringLiteral("shiftReportTable"));
    return tabBody({add}, t);
}

QWidget* EquipmentScreen::_requests() {
    auto* add = btn(
        QStringLiteral("New Request"),
        [this] {
            Submit submit = [this](QMap<QString, QString> v) -> QCoro::Task<> {
                const Json body = {
                    {"equipmentName", v.value(QStringLiteral("Equipment name")).toStdString()},
                    {"requestType",
                     orWord(v.value(QStringLiteral("Type (REPAIR/REPLACEMENT/NEW)")), "REPAIR")
                         .toStdString()},
                    {"priority",
                     orWord(v.value(QStringLiteral("Priority (LOW/MEDIUM/HIGH)")), "MEDIUM")
                         .toStdString()},
                    {"justification", v.value(QStringLiteral("Justification")).toStdString()},
                    {"siteId", site.toStdString()}};
                co_await call(QStringLiteral("POST"), QStringLiteral("/api/equipment-requests"),
                              body);
            };
            _form(QStringLiteral("Equipment request"),
                  {QStringLiteral("Equipment name"),
                   QStringLiteral("Type (REPAIR/REPLACEMENT/NEW)"),
                   QStringLiteral("Priority (LOW/MEDIUM/HIGH)"), QStringLiteral("Justification")},
                  std::move(submit), QStringLiteral("Request submitted"));
        },
        {.primary = true, .icon = QStringLiteral("add")});
    add->setObjectName(QStringLiteral("newRequest"));
    QList<QList<QWidget*>> lines;
    for (int i = 0; i < requests.size(); ++i) {
        const Json r = requests[i];
        auto* actions = new QWidget;
        auto* h = new QHBoxLayout(actions);
        h->setContentsMargins(0, 0, 0, 0);
        // A decision is offered to managers while the request is still PENDING. After Approve or
        // Reject the reload brings the new status, and both buttons are gone from the row.
        if (manager() && _t(jv(r, "status")) == QLatin1String("PENDING")) {
            const QString path =
                QStringLiteral("/api/equipment-requests/") + pathSegment(_t(jv(r, "id")));
            auto* yes = btn(QStringLiteral("Approve"), [this, path] {
                _patch(path, {{"status", "APPROVED"}}, QStringLiteral("Request approved"));
            });
            yes->setObjectName(QStringLiteral("approve%1").arg(i));
            auto* no =
                btn(QStringLiteral("Reject"),
                    [this, path] {
                        _patch(path, {{"status", "REJECTED"}}, QStringLiteral("Request rejected"));
                    },
                    {.danger = true});
            no->setObjectName(QStringLiteral("reject%1").arg(i));
            h->addWidget(yes);
            h->addWidget(no);
        }
        // Keeps the two buttons at the left of the cell, and fills it when there are none.
        h->addStretch();
        lines << QList<QWidget*>{cell(_t(jv(r, "equipmentName"))),
                                 cell(_t(jv(r, "requestType"))),
                                 tools::left(webBadge(_t(jv(r, "priority")))),
                                 cell(_t(jv(r, "justification"))),
                                 tools::left(webBadge(_t(jv(r, "status")))),
                                 actions};
    }
    auto* t =
        webTable(QStringLiteral("No requests"), {3, 2, 2, 4, 2, 3},
                 {QStringLiteral("Equipment"), QStringLiteral("Type"), QStringLiteral("Priority"),
                  QStringLiteral("Justification"), QStringLiteral("Status"), QString()},
                 lines);
    t->setObjectName(QStringLiteral("requestTable"));
    return tabBody({add}, t);
}

void EquipmentScreen::rebuild() {
    clearLayout(_region);
    // The layout it pointed to belonged to the content just cleared. The pointer is set again by
    // _equipment alone, so it stays null on the other three tabs.
    _equipmentTable = nullptr;
    auto* refresh =
        btn(QStringLiteral("Refresh"), [this] { _load(); }, {.icon = QStringLiteral("refresh")});
    refresh->setObjectName(QStringLiteral("equipmentRefresh"));
    _region->addWidget(pageHeader(
        QStringLiteral("Equipment Management"),
        QStringLiteral("Manage site equipment, maintenance schedules, and shift reports"),
        {refresh}));
    _region->addWidget(messageBar(error));
    // The counts come from the loaded lists, so the search does not change the number on the first
    // tab. A click stores the index and redraws from memory; fetching again is left to Refresh.
    _region->addWidget(webTabs({QStringLiteral("Equipment (%1)").arg(equipment.size()),
                                QStringLiteral("Maintenance (%1)").arg(maintenance.size()),
                                QStringLiteral("Shift Reports"),
                                QStringLiteral("Requests (%1)").arg(requests.size())},
                               tab, [this](int i) {
                                   tab = i;
                                   rebuild();
                               }));
    // One tab body is built at a time, and an index other than 0, 1 or 2 falls to the requests.
    QWidget* body = tab == 0   ? _equipment()
                    : tab == 1 ? _maintenance()
                    : tab == 2 ? _shiftReports()
                               : _requests();
    _region->addWidget(body);
}
