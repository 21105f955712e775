/*
 * Shows a site's departments, the specialties and the staff of a department on three tabs, and
 * lets the user add, edit, delete and assign them through the web API. Loaders fill fields such as
 * departments and members, and rebuild draws the whole page from those fields, so a changed field
 * shows only after a rebuild. A change goes to the service first, and the list it touched is then
 * fetched again instead of being edited in place. Coroutines that redraw after a wait hold a
 * QPointer to the screen and test it on waking, because the screen may be destroyed meanwhile.
 */
#include "screens/staff/departments_screen.h"

#include "api/desktop_api.h"
#include "kit/await.h"
#include "kit/words.h"
#include "screens/staff/staff_ui.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
// Ids are compared and put into paths as text throughout this screen, so both sides of a
// comparison have to go through jsonText.
QString idText(const Json& r) {
    return jsonText(jv(r, "id"));
}

// Only an explicit false counts as inactive. A record whose isActive is null still gets the Active
// badge.
QLabel* activeBadge(const Json& r) {
    return jv(r, "isActive") == Json(false)
               ? webBadge(QStringLiteral("Inactive"), Theme::grey)
               : webBadge(QStringLiteral("Active"),
                          BadgeOptions{Theme::ink, Theme::surface, false});
}

// Gives back whole department rows, not bare ids; _assign and _unassign take the id out of each
// row with idText.
JsonList idsOf(const Json& reply) {
    return rows(reply);
}
} // namespace

// _body must exist before rebuild, which clears and fills it. The first rebuild draws the page
// with empty lists, so there is something to see while _init waits for its replies. The task of
// _init is not awaited: a QCoro task starts running at once and goes on from the event loop.
DepartmentsScreen::DepartmentsScreen(DesktopApi& api, QWidget* parent) : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("DepartmentsScreen"));
    _body = sui::scrollPage(this, 20);
    rebuild();
    _init();
}

// Fetches sites, specialties and users one after the other. Each request has its own try block, so
// a failed one leaves its list as it was and the next is still sent. Departments are not fetched
// here, since they depend on the chosen site.
QCoro::Task<> DepartmentsScreen::_init() {
    QPointer<DepartmentsScreen> self(this);
    try {
        Json reply = co_await api.listSites();
        if (!self)
            co_return;
        sites = rows(reply);
        // New departments and specialties are created under the organization of the first site in
        // the reply. Without sites orgId is empty.
        orgId = sites.isEmpty() ? QString() : jsonText(jv(sites.first(), "organizationId"));
        // A null organizationId has to end as an empty orgId, whatever text jsonText makes of a
        // null.
        if (!sites.isEmpty() && jv(sites.first(), "organizationId").is_null())
            orgId.clear();
    } catch (...) {
    }
    // The catch block swallows the failure without looking at self, so the screen must be tested
    // again here before the next request uses it.
    if (!self)
        co_return;
    try {
        Json reply = co_await call(QStringLiteral("GET"), QStringLiteral("/api/specialties"));
        if (!self)
            co_return;
        specialties = rows(reply);
    } catch (...) {
    }
    if (!self)
        co_return;
    try {
        Json reply = co_await call(QStringLiteral("GET"), QStringLiteral("/api/users"));
        if (!self)
            co_return;
        users = rows(reply);
    } catch (...) {
    }
    if (!self)
        co_return;
    // A clinic of one site has nothing to choose: its departments show at once.
    if (siteId.isEmpty() && sites.size() == 1) {
        // siteId can already be set at this point: pressing a tab while the later requests run
        // redraws the picker with the sites, and the user may choose one. Such a choice is kept.
        // _chooseSite does its own rebuild and load, which is why the final rebuild is skipped.
        _chooseSite(idText(sites.first()));
        co_return;
    }
    rebuild();
}

// Replaces departments with those of siteId and redraws in either case. After a failure the
// earlier departments stay and the message appears above them; the next success clears it.
QCoro::Task<> DepartmentsScreen::_load() {
    QPointer<DepartmentsScreen> self(this);
    // An empty siteId, as after picking the placeholder in the site picker, asks for departments
    // without a site filter.
    const QString path = siteId.isEmpty()
                             ? QStringLiteral("/api/departments")
                             : QStringLiteral("/api/departments?siteId=") + queryValue(siteId);
    try {
        Json reply = co_await call(QStringLiteral("GET"), path);
        if (!self)
            co_return;
        departments = rows(reply);
        error.reset();
    } catch (...) {
        if (!self)
            co_return;
        // std::current_exception gives the failure only inside the handler, so the message has to
        // be made here and not after the block.
        error = failureMessage(std::current_exception());
    }
    rebuild();
}

// Refreshes the specialties after a change to them. On failure the old list and the present
// drawing both stay.
QCoro::Task<> DepartmentsScreen::_loadSpecs() {
    QPointer<DepartmentsScreen> self(this);
    try {
        Json reply = co_await call(QStringLiteral("GET"), QStringLiteral("/api/specialties"));
        if (!self)
            co_return;
        specialties = rows(reply);
        rebuild();
    } catch (...) {
    }
}

// Loads the staff of one department and makes it the chosen one. The id is taken by value because
// the coroutine outlives the call that started it, and a reference could dangle after the first
// wait.
QCoro::Task<> DepartmentsScreen::_loadDeptUsers(QString id) {
    QPointer<DepartmentsScreen> self(this);
    try {
        Json reply =
            co_await call(QStringLiteral("GET"), QStringLiteral("/api/departments/") +
                                                     pathSegment(id) + QStringLiteral("/users"));
        if (!self)
            co_return;
        // members and deptId change together, and only once the reply is here, so the highlighted
        // department button and the staff listed under it belong together.
        members = rows(reply);
        deptId = id;
        rebuild();
    } catch (...) {
        // the department chosen before stays with its members
    }
}

QString DepartmentsScreen::_siteName() const {
    for (const Json& s : sites)
        if (idText(s) == siteId)
            return js(s, "name");
    return {};
}

// Looks only in the departments last fetched. A specialty whose department is null, belongs to a
// site not chosen now, or comes before a site was chosen therefore shows a dash.
QString DepartmentsScreen::_deptName(const QString& id) const {
    for (const Json& d : departments)
        if (idText(d) == id)
            return js(d, "name");
    return QStringLiteral("—");
}

QCoro::Task<bool> DepartmentsScreen::_confirm(QString message) {
    const QList<sui::DialogButton> buttons = {
        {QStringLiteral("Cancel"), QStringLiteral("dialogCancel")},
        {QStringLiteral("OK"), QStringLiteral("dialogOk"), sui::DialogButton::Filled,
         Theme::primary}};
    auto pending = sui::ask(this, QStringLiteral("confirmDialog"), QString(),
                            sui::text(message, {}, QStringLiteral("confirmText")), buttons, 380);
    // Only an answer of 1 is consent: that is the place of OK in the button list, counting from 0.
    // Any other result means no.
    co_return co_await std::move(pending) == 1;
}

// Switches the site. The chosen department and its members belong to the site before, so they are
// dropped before the redraw; otherwise the assignments tab would go on showing them. The first
// rebuild shows the new choice at once, and _load draws again when its reply arrives.
void DepartmentsScreen::_chooseSite(const QString& id) {
    siteId = id;
    deptId.clear();
    members.clear();
    rebuild();
    _load();
}

// Throws away the drawn content and builds it anew from the fields. Any state that must survive,
// such as the open tab or the specialty filter, therefore has to live in a field and not in a
// widget. Handlers get a QPointer, so a press after the screen is gone does nothing.
void DepartmentsScreen::rebuild() {
    sui::clear(_body);
    QPointer<DepartmentsScreen> self(this);
    // The count decides the plural: 1 gives "1 department", while 0 and 2 give "0 departments" and
    // "2 departments".
    const int n = int(departments.size());
    _body->addWidget(pageHeader(
        QStringLiteral("Departments"),
        siteId.isEmpty()
            ? QStringLiteral("Select a site to view and manage its departments.")
            : QString::number(n) + QStringLiteral(" department") +
                  (n == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" at this site.")));
    auto* bar = messageBar(error);
    bar->setObjectName(QStringLiteral("departmentsMessage"));
    _body->addWidget(bar);
    // The placeholder's value is the empty string, the same as an unset siteId. It is thus the
    // entry that matches before a choice is made, and picking it later takes the site choice back.
    Options siteOptions = {{QString(), QStringLiteral("— Select a site —")}};
    for (const Json& s : sites)
        siteOptions.append({idText(s), js(s, "name")});
    auto* picker = dd(siteId, siteOptions, [self](QString v) {
        if (self)
            self->_chooseSite(v);
    });
    picker->setObjectName(QStringLiteral("departmentSite"));
    picker->setFixedWidth(280);
    auto* caption = sui::text(QStringLiteral("Viewing departments for:"));
    caption->setWordWrap(false);
    _body->addWidget(sui::row({caption, picker}));
    _body->addWidget(webTabs({QStringLiteral("Departments"), QStringLiteral("Specialties"),
                              QStringLiteral("Staff Assignments")},
                             tab, [self](int i) {
                                 if (!self)
                                     return;
                                 self->tab = i;
                                 self->rebuild();
                             }));
    // Tab 0 is departments and 1 is specialties; any other index draws the assignments. The order
    // must match the titles given to webTabs above.
    _body->addWidget(tab == 0 ? _deptTab() : tab == 1 ? _specTab() : _assignTab());
    _body->addStretch();
}

QWidget* DepartmentsScreen::_deptTab() {
    QPointer<DepartmentsScreen> self(this);
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    // Without a site the button gets an empty function, so the form for a new department cannot be
    // opened until there is a site to create it in.
    auto* add = btn(QStringLiteral("New Department"),
                    siteId.isEmpty() ? std::function<void()>() : std::function<void()>([self] {
                        if (self)
                            self->_deptForm(std::nullopt);
                    }),
                    {.primary = true, .icon = QStringLiteral("list-add")});
    add->setObjectName(QStringLiteral("newDepartment"));
    v->addWidget(sui::row(
        {sui::bold(QStringLiteral("Departments") +
                       (siteId.isEmpty() ? QString() : QStringLiteral(" — ") + _siteName()),
                   16, 600),
         add}));
    // departments may hold rows even without a site, because _load then asks without a filter.
    // Returning here keeps them off this tab.
    if (siteId.isEmpty()) {
        v->addWidget(center(QStringLiteral("Select a site above to view its departments.")));
        return w;
    }
    if (departments.isEmpty())
        v->addWidget(center(QStringLiteral("No departments for this site yet. Click \"New "
                                           "Department\" to add one.")));
    for (const Json& d : departments) {
        // The handlers copy the whole row. A reference into departments would dangle once _load
        // replaces the list.
        auto* edit = btn(QString(),
                         [self, d] {
                             if (self)
                                 self->_deptForm(d);
                         },
                         {.icon = QStringLiteral("edit")});
        edit->setToolTip(QStringLiteral("Edit department"));
        edit->setAccessibleName(edit->toolTip());
        edit->setObjectName(QStringLiteral("editDepartment"));
        auto* del = btn(QString(),
                        [self, d] {
                            if (self)
                                self->_deleteDept(d);
                        },
                        {.color = QColor(0xDC, 0x26, 0x26), .icon = QStringLiteral("delete")});
        del->setToolTip(QStringLiteral("Delete department"));
        del->setAccessibleName(del->toolTip());
        del->setObjectName(QStringLiteral("deleteDepartment"));
        auto* line =
            sui::recordRow(QStringLiteral("department_") + js(d, "code"), js(d, "name"),
                           QStringLiteral("deptName"),
                           QStringLiteral("Code: ") +
                               (js(d, "code").isEmpty() ? QStringLiteral("—") : js(d, "code")),
                           QStringLiteral("deptCode"), activeBadge(d), edit, del);
        v->addWidget(webCard(line));
    }
    return w;
}

// Lists the specialties, narrowed to one department when specFilter is set. The filter works on
// the list already loaded, so changing it needs a redraw but no request.
QWidget* DepartmentsScreen::_specTab() {
    QPointer<DepartmentsScreen> self(this);
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    auto* add = btn(QStringLiteral("New Specialty"),
                    [self] {
                        if (self)
                            self->_specForm(std::nullopt);
                    },
                    {.primary = true, .icon = QStringLiteral("list-add")});
    add->setObjectName(QStringLiteral("newSpecialty"));
    v->addWidget(sui::row({sui::bold(QStringLiteral("Specialties"), 16, 600), add}));
    auto* filters = new QHBoxLayout;
    // An empty specFilter means no filter, and this button is then the highlighted one.
    auto* all = btn(QStringLiteral("All"),
                    [self] {
                        if (!self)
                            return;
                        self->specFilter.clear();
                        self->rebuild();
                    },
                    {.primary = specFilter.isEmpty()});
    all->setObjectName(QStringLiteral("specFilterAll"));
    filters->addWidget(all);
    for (const Json& d : departments) {
        const QString id = idText(d);
        auto* b = btn(sui::amp(js(d, "name")),
                      [self, id] {
                          if (!self)
                              return;
                          self->specFilter = id;
                          self->rebuild();
                      },
                      {.primary = specFilter == id});
        b->setObjectName(QStringLiteral("specFilter"));
        filters->addWidget(b);
    }
    filters->addStretch();
    v->addLayout(filters);
    // Counts the rows that pass the filter, not those loaded. With 5 specialties and a filter that
    // none of them matches, shown stays 0 and the empty text appears.
    int shown = 0;
    for (const Json& s : specialties) {
        if (!specFilter.isEmpty() && jsonText(jv(s, "departmentId")) != specFilter)
            continue;
        ++shown;
        auto* edit = btn(QString(),
                         [self, s] {
                             if (self)
                                 self->_specForm(s);
                         },
                         {.icon = QStringLiteral("edit")});
        edit->setToolTip(QStringLiteral("Edit specialty"));
        edit->setAccessibleName(edit->toolTip());
        edit->setObjectName(QStringLiteral("editSpecialty"));
        auto* del = btn(QString(),
                        [self, s] {
                            if (self)
                                self->_deleteSpec(s);
                        },
                        {.color = QColor(0xDC, 0x26, 0x26), .icon = QStringLiteral("delete")});
        del->setToolTip(QStringLiteral("Delete specialty"));
        del->setAccessibleName(del->toolTip());
        del->setObjectName(QStringLiteral("deleteSpecialty"));
        auto* line =
            sui::recordRow(QStringLiteral("specialty"), js(s, "name"), QStringLiteral("specName"),
                           QStringLiteral("Dept: ") + _deptName(jsonText(jv(s, "departmentId"))),
                           QStringLiteral("specDept"), activeBadge(s), edit, del);
        v->addWidget(webCard(line));
    }
    if (shown == 0)
        v->addWidget(center(QStringLiteral("No specialties found.")));
    return w;
}

// Shows a button for each loaded department and, once one is chosen, its staff. Pressing a button
// only starts _loadDeptUsers; the highlight moves when that succeeds and redraws.
QWidget* DepartmentsScreen::_assignTab() {
    QPointer<DepartmentsScreen> self(this);
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->addWidget(sui::bold(QStringLiteral("Staff Department Assignments"), 16, 600));
    auto* buttons = new QHBoxLayout;
    for (const Json& d : departments) {
        const QString id = idText(d);
        auto* b = btn(sui::amp(js(d, "name")),
                      [self, id] {
                          if (self)
                              self->_loadDeptUsers(id);
                      },
                      {.primary = deptId == id});
        b->setObjectName(QStringLiteral("assignDept_") + js(d, "code"));
        buttons->addWidget(b);
    }
    buttons->addStretch();
    v->addLayout(buttons);
    // deptId stays empty until a staff list has loaded, so the buttons to assign and remove are
    // drawn only when there is a department for them to act on.
    if (deptId.isEmpty())
        return w;
    auto* assign = btn(QStringLiteral("Assign Staff"),
                       [self] {
                           if (self)
                               self->_assign();
                       },
                       {.icon = QStringLiteral("contact-new")});
    assign->setObjectName(QStringLiteral("assignStaff"));
    v->addWidget(sui::row({sui::text(QStringLiteral("Staff in: ")),
                           sui::bold(_deptName(deptId), 14, 700, QStringLiteral("assignDeptName")),
                           assign}));
    if (members.isEmpty())
        v->addWidget(center(QStringLiteral("No staff assigned to this department.")));
    for (const Json& m : members) {
        auto* line = new QWidget;
        line->setObjectName(QStringLiteral("member_") + js(m, "email"));
        auto* h = new QHBoxLayout(line);
        h->addWidget(
            sui::column({sui::bold(js(m, "fullName"), 14, 700, QStringLiteral("memberName")),
                         sui::grey(js(m, "email"))}),
            1);
        h->addWidget(webBadge(roleWord(js(m, "role"))));
        auto* remove = btn(QStringLiteral("Remove"), [self, m] {
            if (self)
                self->_unassign(m);
        });
        remove->setObjectName(QStringLiteral("unassign"));
        h->addWidget(remove);
        v->addWidget(webCard(line));
    }
    return w;
}

// Creates a department when given none, otherwise edits the one given. The controllers are shared
// pointers because the builder, the check that enables the button and the save action all read the
// same text, and the callbacks hold their own share of it.
QCoro::Task<> DepartmentsScreen::_deptForm(std::optional<Json> department) {
    QPointer<DepartmentsScreen> self(this);
    const bool creating = !department;
    auto name = std::make_shared<TextController>(department ? js(*department, "name") : QString());
    auto code = std::make_shared<TextController>(department ? js(*department, "code") : QString());
    // Site and organization are copied when the form opens, so the department is created where the
    // form says, even if the fields change before it is saved.
    const QString site = siteId, org = orgId, siteLabel = _siteName();
    DialogBuilder build = [name, code, creating, siteLabel](std::function<void()> redraw) {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->addWidget(lbl(QStringLiteral("Name")));
        QWidget* n = tf(*name, {.onChanged = [redraw](QString) { redraw(); }});
        n->setObjectName(QStringLiteral("deptNameInput"));
        v->addWidget(n);
        v->addWidget(lbl(QStringLiteral("Code")));
        QWidget* c = tf(*code, {.hint = QStringLiteral("e.g. SURG"),
                                .onChanged = [redraw](QString) { redraw(); }});
        c->setObjectName(QStringLiteral("deptCodeInput"));
        v->addWidget(c);
        if (creating)
            v->addWidget(sui::grey(QStringLiteral("This department will be created for: ") +
                                   (siteLabel.isEmpty() ? QStringLiteral("—") : siteLabel)));
        return w;
    };
    const QString id = department ? idText(*department) : QString();
    Action save = [this, name, code, creating, site, org, id]() -> QCoro::Task<> {
        if (creating) {
            // Without a site the body carries an explicit null for siteId, not an empty string.
            Json body = {{"name", name->text().toStdString()},
                         {"code", code->text().toStdString()},
                         {"organizationId", org.toStdString()},
                         {"siteId", site.isEmpty() ? Json() : Json(site.toStdString())}};
            co_await call(QStringLiteral("POST"), QStringLiteral("/api/departments"), body);
        } else {
            // An edit sends just the name and code. Site and organization are not part of the
            // body, so this form offers no way to move a department.
            Json body = {{"name", name->text().toStdString()},
                         {"code", code->text().toStdString()}};
            co_await call(QStringLiteral("PATCH"),
                          QStringLiteral("/api/departments/") + pathSegment(id), body);
        }
    };
    DialogOptions options;
    // A new department needs both a name and a code, an existing one only a name. With the name
    // "Surgery" and an empty code, Create is off but Save Changes is on.
    options.enabled = [name, code, creating] {
        return !name->text().isEmpty() && (!creating || !code->text().isEmpty());
    };
    auto pending = dialog(
        creating ? QStringLiteral("Create Department") : QStringLiteral("Edit Department"), build,
        creating ? QStringLiteral("Create") : QStringLiteral("Save Changes"), save, options);
    // The wait comes first in the condition so that self is tested after the dialog has closed,
    // when the screen may be gone. Swapping the two would test it too early.
    if (!co_await std::move(pending) || !self)
        co_return;
    toast(creating ? QStringLiteral("Department created") : QStringLiteral("Department updated"));
    co_await _load();
}

// Works like _deptForm, but the choices come from the departments now loaded. With none loaded
// only the placeholder is offered, and since its value is empty the form cannot be submitted.
QCoro::Task<> DepartmentsScreen::_specForm(std::optional<Json> specialty) {
    QPointer<DepartmentsScreen> self(this);
    const bool creating = !specialty;
    auto name = std::make_shared<TextController>(specialty ? js(*specialty, "name") : QString());
    auto dept =
        std::make_shared<QString>(specialty ? jsonText(jv(*specialty, "departmentId")) : QString());
    // A specialty with a null department starts on the placeholder, so the user has to pick a
    // department before the edit can be saved.
    if (specialty && jv(*specialty, "departmentId").is_null())
        dept->clear();
    Options options = {{QString(), QStringLiteral("Select department")}};
    for (const Json& d : departments)
        options.append({idText(d), js(d, "name")});
    DialogBuilder build = [name, dept, options](std::function<void()> redraw) {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->addWidget(lbl(QStringLiteral("Name")));
        QWidget* n = tf(*name, {.onChanged = [redraw](QString) { redraw(); }});
        n->setObjectName(QStringLiteral("specNameInput"));
        v->addWidget(n);
        v->addWidget(lbl(QStringLiteral("Department")));
        auto* box = dd(*dept, options, [dept, redraw](QString value) {
            *dept = value;
            redraw();
        });
        box->setObjectName(QStringLiteral("specDeptInput"));
        v->addWidget(box);
        return w;
    };
    const QString org = orgId;
    const QString id = specialty ? idText(*specialty) : QString();
    Action save = [this, name, dept, creating, org, id]() -> QCoro::Task<> {
        // Both create and edit send the name and the department, so an edit can move a specialty
        // to another department. The organization is added for a new one only.
        Json body = {{"name", name->text().toStdString()}, {"departmentId", dept->toStdString()}};
        if (creating) {
            body["organizationId"] = org.toStdString();
            co_await call(QStringLiteral("POST"), QStringLiteral("/api/specialties"), body);
        } else {
            co_await call(QStringLiteral("PATCH"),
                          QStringLiteral("/api/specialties/") + pathSegment(id), body);
        }
    };
    DialogOptions dialogOptions;
    dialogOptions.enabled = [name, dept] { return !name->text().isEmpty() && !dept->isEmpty(); };
    auto pending = dialog(
        creating ? QStringLiteral("Create Specialty") : QStringLiteral("Edit Specialty"), build,
        creating ? QStringLiteral("Create") : QStringLiteral("Save Changes"), save, dialogOptions);
    if (!co_await std::move(pending) || !self)
        co_return;
    toast(creating ? QStringLiteral("Specialty created") : QStringLiteral("Specialty updated"));
    co_await _loadSpecs();
}

// The shared path of both deletions: ask, send the DELETE, report. The result is true only if the
// user agreed, the request went through and the screen still exists, so a caller reloads only when
// something was really deleted.
QCoro::Task<bool> DepartmentsScreen::_remove(QString question, QString path, QString done) {
    QPointer<DepartmentsScreen> self(this);
    if (!co_await _confirm(question) || !self)
        co_return false;
    Action remove = [this, path]() -> QCoro::Task<> {
        co_await call(QStringLiteral("DELETE"), path);
    };
    // co_await binds tighter than &&, so self is tested after run has finished.
    co_return co_await run(std::move(remove), done) && self;
}

// Takes the row by value, since its name and id are needed in a coroutine that outlives the button
// press.
QCoro::Task<> DepartmentsScreen::_deleteDept(Json department) {
    QPointer<DepartmentsScreen> self(this);
    if (!co_await _remove(QStringLiteral("Delete department \"") + js(department, "name") +
                              QStringLiteral("\"? This will also remove its specialties and "
                                             "staff assignments."),
                          QStringLiteral("/api/departments/") + pathSegment(idText(department)),
                          QStringLiteral("Department deleted")) ||
        !self)
        co_return;
    co_await _load();
}

QCoro::Task<> DepartmentsScreen::_deleteSpec(Json specialty) {
    QPointer<DepartmentsScreen> self(this);
    if (!co_await _remove(QStringLiteral("Delete specialty \"") + js(specialty, "name") +
                              QStringLiteral("\"?"),
                          QStringLiteral("/api/specialties/") + pathSegment(idText(specialty)),
                          QStringLiteral("Specialty deleted")) ||
        !self)
        co_return;
    // Deleting a specialty changes no department, so only the specialties are fetched again.
    co_await _loadSpecs();
}

namespace {
// The same path serves to read a user's departments and to write them back.
QString userPath(const QString& id) {
    return QStringLiteral("/api/users/") + pathSegment(id) + QStringLiteral("/departments");
}
} // namespace

// Adds a staff member to the chosen department. The service takes a user's departments as one
// whole list, so the write reads the present list, adds to it and sends all of it.
QCoro::Task<> DepartmentsScreen::_assign() {
    QPointer<DepartmentsScreen> self(this);
    Options options = {{QString(), QStringLiteral("Select staff member...")}};
    for (const Json& u : users) {
        // People already in the department are left out of the choices, judged by the members on
        // screen. The write below checks again against a fresh reply, because that list may have
        // changed since it was loaded.
        const bool member = std::any_of(members.begin(), members.end(),
                                        [&](const Json& m) { return jv(m, "id") == jv(u, "id"); });
        if (!member)
            options.append({idText(u), js(u, "fullName") + QStringLiteral(" (") +
                                           roleWord(js(u, "role")) + QLatin1Char(')')});
    }
    auto chosen = std::make_shared<QString>();
    DialogBuilder build = [chosen, options](std::function<void()> redraw) {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->addWidget(lbl(QStringLiteral("Select Staff Member")));
        auto* box = dd(*chosen, options, [chosen, redraw](QString value) {
            *chosen = value;
            redraw();
        });
        box->setObjectName(QStringLiteral("assignMember"));
        v->addWidget(box);
        return w;
    };
    // Kept from before the dialog, so that the title, the write and the reload all mean the same
    // department even if deptId changes meanwhile.
    const QString dept = deptId;
    DialogOptions dialogOptions;
    dialogOptions.enabled = [chosen] { return !chosen->isEmpty(); };
    if (!co_await confirmed(*this, QStringLiteral("Assign Staff to ") + _deptName(dept), build,
                            QStringLiteral("Assign"), dialogOptions) ||
        !self)
        co_return;
    const QString member = *chosen;
    Action write = [this, member, dept]() -> QCoro::Task<> {
        Json reply = co_await call(QStringLiteral("GET"), userPath(member));
        Json ids = Json::array();
        for (const Json& d : idsOf(reply)) {
            // Throwing here leaves before the PUT, so a repeated assignment writes nothing.
            if (idText(d) == dept)
                throw KitFailure(QStringLiteral("Staff member is already in this department."));
            ids.push_back(idText(d).toStdString());
        }
        // The new id joins those the user already has: with departments A and B, assigning C sends
        // A, B and C. Sending C alone would leave out A and B, which is how _unassign removes a
        // department.
        ids.push_back(dept.toStdString());
        Json body = {{"departmentIds", ids}};
        co_await call(QStringLiteral("PUT"), userPath(member), body);
    };
    if (!co_await run(std::move(write), QStringLiteral("Staff assigned to department")) || !self)
        co_return;
    co_await _loadDeptUsers(dept);
}

// Removes a member from the chosen department by sending the user's list without it. With A, B and
// C, removing B sends A and C.
QCoro::Task<> DepartmentsScreen::_unassign(Json member) {
    QPointer<DepartmentsScreen> self(this);
    if (!co_await _confirm(QStringLiteral("Remove ") + js(member, "fullName") +
                           QStringLiteral(" from this department?")) ||
        !self)
        co_return;
    const QString dept = deptId, id = idText(member);
    Action write = [this, id, dept]() -> QCoro::Task<> {
        Json reply = co_await call(QStringLiteral("GET"), userPath(id));
        Json ids = Json::array();
        for (const Json& d : idsOf(reply))
            if (idText(d) != dept)
                ids.push_back(idText(d).toStdString());
        // When this was the user's only department, ids is still an array, so the body carries an
        // empty list and not a null.
        Json body = {{"departmentIds", ids}};
        co_await call(QStringLiteral("PUT"), userPath(id), body);
    };
    if (!co_await run(std::move(write), QStringLiteral("Staff removed from department")) || !self)
        co_return;
    // Fetches the members again after the write, so the removed person disappears once the
    // service's own list no longer has them.
    co_await _loadDeptUsers(dept);
}
