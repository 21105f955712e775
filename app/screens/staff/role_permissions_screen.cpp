/*
 * Draws a role list beside a matrix of view, create, edit and delete flags and writes the chosen
 * role's flags back to the service. _load fills the stored data in one go; _select copies one
 * role's entries into working, and ticks change that copy alone until _save sends it whole.
 * rebuild redraws from this state, while _sync adjusts the existing boxes, buttons and counts
 * after a tick, finding them by object name. The coroutines hold a QPointer to the screen and test
 * it before using the screen again, since it may be destroyed during a wait.
 */
#include "screens/staff/role_permissions_screen.h"

#include "api/desktop_api.h"
#include "kit/icons.h"
#include "kit/roles.h"
#include "kit/web_kit.h"
#include "screens/staff/staff_ui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
const QColor kBlue(0x1D, 0x4E, 0xD8);
const QColor kRed(0xDC, 0x26, 0x26);

// Entry for a feature with nothing granted. It has no fromDb, since that mark is taken over from
// the service's reply in _load.
Json blank() {
    return {{"canView", false}, {"canCreate", false}, {"canEdit", false}, {"canDelete", false}};
}

// Strict on purpose of the flag's type: a 1 or the string "true" reads as not granted.
bool on(const Json& entry, const QString& flag) {
    return jv(entry, flag.toStdString()) == Json(true);
}

// Listens to clicked, which a user's click emits and setChecked() does not. _sync can therefore
// correct boxes from code without running their handlers; with toggled, each correction would call
// back into _set or _setColumn and change the working copy once more.
QCheckBox* check(bool value, std::function<void(bool)> onChange, const QString& name) {
    auto* box = new QCheckBox;
    box->setObjectName(name);
    box->setChecked(value);
    box->setFixedSize(24, 24);
    QObject::connect(box, &QCheckBox::clicked, box, [fn = std::move(onChange)](bool v) { fn(v); });
    return box;
}
} // namespace

// The create dialog's own state.
struct CreateState {
    // QPointers turn null when the dialog's widgets are destroyed while a request still runs. The
    // state is shared by _create, the button's handler and _submitCreate, and since it owns no
    // widget, holding it in a handler keeps none alive.
    QPointer<QDialog> dialog;
    QPointer<QLineEdit> name;
    QPointer<QPlainTextEdit> description;
    QPointer<QComboBox> site;
    QPointer<QComboBox> base;
    QPointer<QPushButton> create;
    QPointer<QPushButton> cancel;
    bool busy = false;
    QString code;
    // Brings both buttons in line with busy and the name field. A name made of blanks counts as
    // empty, because it is trimmed here just as it is before sending.
    void refresh() {
        if (create)
            create->setEnabled(!busy && name && !name->text().trimmed().isEmpty());
        if (cancel)
            cancel->setEnabled(!busy);
    }
};

// The features that take all four flags. The key is the feature name exchanged with the service
// and also part of the check box names that _sync takes apart. Rows of one group must stay
// together: _modules() starts a heading whenever the group differs from the row before, so a split
// group would get two. The length, 36, is written out in _countsLine.
const QList<RolePermissionsScreen::Module>& RolePermissionsScreen::modules() {
    static const QList<Module> table = {
        {"dashboard", "Dashboard", "Core"},
        {"patients", "Patients", "Core"},
        {"visits", "Today's Queue", "Core"},
        {"queue", "Appointments Queue", "Core"},
        {"my-shift", "My Shift", "Core"},
        {"help", "Help / SOPs", "Core"},
        {"referrals", "Referrals & Bookings", "Clinical"},
        {"timeline", "Patient Timeline", "Clinical"},
        {"cds", "Clinical Decision Support", "Clinical"},
        {"telemedicine", "Telemedicine", "Clinical"},
        {"ai-assist", "AI Assist", "Clinical"},
        {"inpatient", "Inpatient / Wards", "Clinical"},
        {"handover", "Shift Handover", "Clinical"},
        {"radiology", "Radiology", "Clinical"},
        {"theatre", "Theatre / Surgery", "Clinical"},
        {"billing", "Billing", "Finance"},
        {"finance", "Finance+", "Finance"},
        {"expenditures", "Expenditures", "Finance"},
        {"claims", "Claims", "Finance"},
        {"schemes", "Schemes / Insurance", "Finance"},
        {"reports", "Reports", "Finance"},
        {"lab-queue", "Lab Queue", "Diagnostics"},
        {"lab-inventory", "Lab Inventory", "Diagnostics"},
        {"pharmacy", "Pharmacy", "Diagnostics"},
        {"self-request", "Walk-in Self-Request", "Reception"},
        {"appointments", "Appointments", "Reception"},
        {"check-in", "Check-In Board", "Reception"},
        {"network-bookings", "Velmora Network Bookings", "Reception"},
        {"home-visits", "Home visit requests", "Reception"},
        {"visitors", "Visitor Passes", "Reception"},
        {"shift-summary", "Shift Summary", "Reception"},
        {"incidents", "Incidents", "Operations"},
        {"equipment", "Equipment", "Operations"},
        {"tasks", "Tasks", "Operations"},
        {"approvals", "Approvals", "Operations"},
        {"sla", "SLA Monitor", "Operations"}};
    return table;
}

// Dashboard widgets share the feature map with the modules; the "widget:" prefix keeps their keys
// apart. Tell rows apart by key, not by label: "Pending Lab Orders List" stands once under Lab and
// once under Lists. Groups must stay together here too, and the length, 23, is repeated in
// _countsLine.
const QList<RolePermissionsScreen::Panel>& RolePermissionsScreen::panels() {
    static const QList<Panel> table = {
        {"widget:today-visits", "Today's Visit Count", "Total visits registered today", "General"},
        {"widget:daily-revenue", "Daily Revenue", "Revenue and collections summary for today",
         "General"},
        {"widget:open-invoices", "Open Invoices Count", "Draft, issued and part-paid invoices",
         "General"},
        {"widget:pending-labs", "Pending Lab Orders", "Lab orders awaiting processing", "General"},
        {"widget:pending-referrals", "Pending Referrals", "Open referrals and bookings", "General"},
        {"widget:telemed-today", "Telemedicine Today", "Scheduled telemed appointments today",
         "General"},
        {"widget:pharm-verify-queue", "Pharmacy Verify Queue",
         "Walk-ins awaiting pharmacist verification", "Pharmacy"},
        {"widget:pharm-dispense-queue", "Pharmacy Dispense Queue", "Items ready for dispensing",
         "Pharmacy"},
        {"widget:pharm-low-stock", "Low Stock Alerts", "Inventory items at or below reorder level",
         "Pharmacy"},
        {"widget:lab-pending-list", "Pending Lab Orders List", "Ordered lab tests awaiting results",
         "Lab"},
        {"widget:lab-completed-count", "Lab Completed Today", "Lab orders completed today", "Lab"},
        {"widget:lab-walkin-count", "Lab Walk-in Count", "Anonymous/walk-in lab orders today",
         "Lab"},
        {"widget:doctor-queue", "Patients In Clinical Queue", "Patients waiting for or with doctor",
         "Clinical"},
        {"widget:triage-pending", "Triage Pending Count", "Patients registered but not yet triaged",
         "Clinical"},
        {"widget:inpatient-count", "Inpatient Count", "Currently admitted patients", "Clinical"},
        {"widget:sla-summary", "SLA Alerts", "Breached or at-risk SLA items", "Clinical"},
        {"widget:appointments-today", "Today's Appointments", "Scheduled appointments for today",
         "Reception"},
        {"widget:visitor-count", "Visitor Passes Today", "Visitor passes issued today",
         "Reception"},
        {"widget:recent-visits-list", "Recent Visits Activity List",
         "Last few visits registered today", "Lists"},
        {"widget:recent-lab-list", "Pending Lab Orders List", "List of pending lab orders",
         "Lists"},
        {"widget:appt-list", "Today's Appointments List", "List of today's appointments", "Lists"},
        {"widget:pharm-verify-list", "Pharmacy Pending List",
         "List of walk-ins awaiting verification", "Lists"},
        {"widget:doc-queue-list", "Clinical Queue List",
         "List of patients waiting for clinical review", "Lists"}};
    return table;
}

// Order and headings of the built-in roles in the left list. Being listed is not enough to be
// shown: _left() drops a role that the loaded permissions do not contain. A role the service sends
// that is neither here nor among customRoles gets no tile.
const QList<RolePermissionsScreen::RoleGroup>& RolePermissionsScreen::roleCatalogue() {
    static const QList<RoleGroup> table = {
        {"Platform", {"PLATFORM_SUPER_ADMIN", "PLATFORM_SUPPORT_ADMIN"}},
        {"Administration", {"INSTITUTIONAL_OWNER", "ORG_ADMIN", "SITE_ADMIN"}},
        {"Clinical",
         {"MEDICAL_DIRECTOR", "DOCTOR", "DENTIST", "CONSULTANT", "THERAPIST", "ANAESTHESIOLOGIST",
          "NURSE", "MIDWIFE", "THEATRE_ASSISTANT", "PLASTICS_ASSISTANT"}},
        {"Diagnostics",
         {"LAB_TECHNICIAN", "RADIOLOGIST", "IMAGING", "PHARMACIST", "PHARMACY_ADMIN"}},
        {"Finance", {"CASHIER", "CASHIER_EXTRA", "ACCOUNTANT"}},
        {"Support", {"RECEPTION", "RECORDS_OFFICER", "KITCHEN_STAFF", "SECURITY", "GUEST"}}};
    return table;
}

// Roles offered as the starting point of a custom role. The codes go out as baseRole, while the
// dialog shows their _label().
const QStringList& RolePermissionsScreen::baseRoles() {
    static const QStringList list = {
        "DOCTOR",           "NURSE",      "MIDWIFE",    "PHARMACIST", "LAB_TECHNICIAN",
        "RADIOLOGIST",      "CASHIER",    "ACCOUNTANT", "RECEPTION",  "SITE_ADMIN",
        "MEDICAL_DIRECTOR", "CONSULTANT", "THERAPIST"};
    return list;
}

// The order is shared with the column titles in _modules(), which pairs them by index. The names
// are also the last part of the box names, so they must hold no underscore: _sync splits at the
// last one.
const QStringList& RolePermissionsScreen::flags() {
    static const QStringList list = {"canView", "canCreate", "canEdit", "canDelete"};
    return list;
}

// Builds the fixed frame once; rebuild() later empties and refills _top, _list and _right inside
// it. The first rebuild() comes before _load(), so the page is drawn while the request is under
// way.
RolePermissionsScreen::RolePermissionsScreen(DesktopApi& api, QWidget* parent)
    : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("RolePermissionsScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    outer->addWidget(pageHeader(QStringLiteral("Role Permissions")));
    _top = new QVBoxLayout;
    outer->addLayout(_top);
    auto* split = new QHBoxLayout;
    outer->addLayout(split, 1);
    setMinimumHeight(360);

    auto* left = new QWidget;
    left->setFixedWidth(256);
    auto* lv = new QVBoxLayout(left);
    lv->addWidget(sui::bold(QStringLiteral("Roles"), 14, 600));
    // Lives outside _list, so redrawing the list on each keystroke leaves the field, its text and
    // its focus alone.
    _filter = new QLineEdit;
    _filter->setObjectName(QStringLiteral("roleFilter"));
    _filter->setPlaceholderText(QStringLiteral("Filter roles…"));
    connect(_filter, &QLineEdit::textChanged, this, [this] { rebuild(); });
    lv->addWidget(_filter);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* listHost = new QWidget;
    _list = new QVBoxLayout(listHost);
    _list->setContentsMargins(0, 0, 0, 0);
    // The layout has to be on the widget before the scroll area takes it; added later, it would
    // leave the content invisible.
    scroll->setWidget(listHost);
    lv->addWidget(scroll, 1);
    split->addWidget(left);

    auto* rightScroll = new QScrollArea;
    rightScroll->setWidgetResizable(true);
    rightScroll->setFrameShape(QFrame::NoFrame);
    auto* rightHost = new QWidget;
    _right = new QVBoxLayout(rightHost);
    rightScroll->setWidget(rightHost);
    split->addWidget(rightScroll, 1);
    rebuild();
    _load();
}

void RolePermissionsScreen::_toast(const QString& text) {
    if (isMounted(this))
        Toaster::show(this, text);
}

// Collects the replies in locals, then copies them to the members with no wait in between. A
// failed role request thus leaves the previous data on the page and sets loadError. The loading
// mark is cleared and the page redrawn after success and failure alike, so a caller that resumes
// with the screen alive finds the list up to date.
QCoro::Task<> RolePermissionsScreen::_load() {
    QPointer<RolePermissionsScreen> self(this);
    Action load = [this, self]() -> QCoro::Task<> {
        Json reply = co_await api.getList(QStringLiteral("/api/admin/role-permissions"));
        if (!self)
            co_return;
        // The reply may carry its fields at the top or one level down under data. It is unwrapped
        // only when the top has no permissions object, so a reply that has both is left as it is.
        if (!jv(reply, "permissions").is_object() && jv(reply, "data").is_object())
            reply = reply["data"];
        QMap<QString, Entries> loaded;
        const Json& perms = jv(reply, "permissions");
        if (perms.is_object())
            for (const auto& [role, list] : perms.items()) {
                // A role whose value is not an array still gets an empty set. That matters because
                // _left() shows a built-in role by its presence in the map, not by its contents.
                Entries entries;
                if (list.is_array())
                    for (const Json& e : list) {
                        if (!e.is_object())
                            continue;
                        // Each entry is rebuilt with these five real booleans, so later code need
                        // not deal with other types. When a feature occurs twice, the later entry
                        // replaces the earlier.
                        Json entry = Json::object();
                        for (const char* f :
                             {"canView", "canCreate", "canEdit", "canDelete", "fromDb"})
                            entry[f] = jv(e, f) == Json(true);
                        entries.insert(jsonText(jv(e, "feature")), entry);
                    }
                loaded.insert(QString::fromStdString(role), entries);
            }
        // Runs from widget key to role codes, the other way round from permissions, which goes
        // from role to feature.
        QMap<QString, QStringList> defaults;
        const Json& suits = jv(reply, "panelDefaults");
        if (suits.is_object())
            for (const auto& [key, list] : suits.items())
                if (list.is_array())
                    for (const Json& r : list)
                        if (r.is_string())
                            defaults[QString::fromStdString(key)] << jsonText(r);
        JsonList custom;
        for (const Json& c : jl(jv(reply, "customRoles")))
            custom << c;
        JsonList loadedSites;
        // Has its own try so that a failure here costs just the site names; without it the whole
        // load would fail and the roles already parsed would be thrown away.
        try {
            Json sitesReply = co_await api.getList(QStringLiteral("/api/admin/sites"));
            loadedSites = rows(sitesReply);
        } catch (...) {
            // the custom-role scope then names no site
        }
        // The second wait may outlast the screen as well, so the test is repeated right before the
        // members are written.
        if (!self)
            co_return;
        permissions = loaded;
        panelDefaults = defaults;
        customRoles = custom;
        sites = loadedSites;
        loadError.reset();
    };
    auto pending = attempt(this, std::move(load), [self](QString text) {
        if (self)
            self->loadError = text;
    });
    co_await std::move(pending);
    if (!self)
        co_return;
    loading = false;
    rebuild();
}

// Makes role the edited one and starts from its stored flags. Unsaved ticks are dropped because
// working is overwritten, and the first tab comes up again. _save and _reset call this after
// reloading, to take over the fresh values.
void RolePermissionsScreen::_select(const QString& role) {
    // Kept so that the tile losing its mark is redrawn too. On the first choice it is empty and
    // the loop skips it; choosing the same role again marks one tile twice with the same result.
    const std::optional<QString> before = selected;
    selected = role;
    activeTab = 0;
    unsaved = false;
    working = permissions.value(role);
    // The list stays; only the tiles whose marking changes are drawn again.
    for (const std::optional<QString>& r : {before, selected})
        if (r)
            if (auto* tile = _list->parentWidget()->findChild<QPushButton*>(
                    QStringLiteral("roleTile_") + *r))
                _markTile(tile, r == selected);
    rebuild(false);
}

// Finds the labels by name, so a new tile must have them in place before this is called.
void RolePermissionsScreen::_markTile(QPushButton* tile, bool isSelected) {
    tile->setStyleSheet(
        QStringLiteral("QPushButton{text-align:left;border:none;border-radius:6px;padding:6px;"
                       "background:%1;}")
            .arg(isSelected ? QStringLiteral("#EFF6FF") : QStringLiteral("transparent")));
    if (auto* label = tile->findChild<QLabel*>(QStringLiteral("tileLabel")))
        label->setStyleSheet(isSelected ? QStringLiteral("font-weight:600;color:#1D4ED8;")
                                        : QString());
    // The counts can change with the selection, as _count() reads working for the selected role
    // and the stored flags for others. With 15 modules ticked but 12 stored, leaving the role
    // turns "15m" back into "12m". The role code is what follows the nine characters of
    // "roleTile_".
    if (auto* counts = tile->findChild<QLabel*>(QStringLiteral("tileCounts")))
        counts->setText(_tileCounts(tile->objectName().mid(9)));
}

Json RolePermissionsScreen::_p(const QString& key) const {
    return working.value(key, Json::object());
}

// Keeps the rule that create, edit and delete need view: clearing canView clears the other three,
// and setting one of them sets canView. For a feature with no entry, ticking canEdit gives canView
// and canEdit true and the other two false. The screen is not touched; the caller runs _sync() to
// show the flags that moved along.
void RolePermissionsScreen::_set(const QString& key, const QString& flag, bool value) {
    Json entry = working.contains(key) ? working.value(key) : blank();
    entry[flag.toStdString()] = value;
    if (flag == QLatin1String("canView") && !value)
        entry["canCreate"] = entry["canEdit"] = entry["canDelete"] = false;
    if (flag != QLatin1String("canView") && value)
        entry["canView"] = true;
    working.insert(key, entry);
    unsaved = true;
}

// Goes through _set, so the view rule holds down the column: clearing canView empties the whole
// matrix, and setting canDelete sets canView on each module too.
void RolePermissionsScreen::_setColumn(const QString& flag, bool value) {
    for (const Module& m : modules())
        _set(m.key, flag, value);
}

// Replaces the entries outright. Granting gives view, create and edit but leaves canDelete off, so
// a delete right ticked earlier in the group is cleared as well and has to be ticked again by
// hand.
void RolePermissionsScreen::_setGroup(const QString& group, bool value) {
    for (const Module& m : modules())
        if (m.group == group)
            working.insert(m.key, value ? Json{{"canView", true},
                                               {"canCreate", true},
                                               {"canEdit", true},
                                               {"canDelete", false}}
                                        : blank());
    unsaved = true;
}

// A widget is either shown or not, so canView carries the choice and the other flags stay false.
void RolePermissionsScreen::_setWidget(const QString& key, bool value) {
    working.insert(
        key,
        Json{{"canView", value}, {"canCreate", false}, {"canEdit", false}, {"canDelete", false}});
    unsaved = true;
}

// Writes the flag of each widget, not just the recommended ones: a widget whose defaults do not
// name the role is switched off. Module flags stay as they are, and nothing is sent until the user
// saves.
void RolePermissionsScreen::_loadRecommended() {
    if (!selected)
        return;
    for (const Panel& p : panels())
        _setWidget(p.key, panelDefaults.value(p.key).contains(*selected));
    unsaved = true;
    rebuild();
    _toast(QStringLiteral("Widget defaults loaded. Review and save to apply."));
}

bool RolePermissionsScreen::_colAll(const QString& flag) const {
    for (const Module& m : modules())
        if (!on(_p(m.key), flag))
            return false;
    return true;
}

int RolePermissionsScreen::_count(const QString& role, const QStringList& keys) const {
    // The selected role is counted from the working copy, so unsaved ticks show in the figures.
    // For another role the const lookup yields an empty set when the role is unknown and inserts
    // nothing.
    const Entries& from = selected == role ? working : permissions[role];
    int n = 0;
    // Goes by the given keys, not by what the map holds, so a feature missing from the tables
    // cannot push a figure past 36 or 23.
    for (const QString& k : keys)
        n += on(from.value(k), QStringLiteral("canView"));
    return n;
}

int RolePermissionsScreen::_mods(const QString& role) const {
    static const QStringList keys = [] {
        QStringList out;
        for (const Module& m : modules())
            out << m.key;
        return out;
    }();
    return _count(role, keys);
}

int RolePermissionsScreen::_wids(const QString& role) const {
    static const QStringList keys = [] {
        QStringList out;
        for (const Panel& p : panels())
            out << p.key;
        return out;
    }();
    return _count(role, keys);
}

// Reads the stored entries, not working, so ticking a box does not mark a role as modified; that
// takes a reload that brings an entry with fromDb set.
bool RolePermissionsScreen::_hasOverrides(const QString& role) const {
    for (const Json& e : permissions.value(role))
        if (on(e, QStringLiteral("fromDb")))
            return true;
    return false;
}

// Also the test for whether a role is custom: nullopt means built-in, and _detail() picks between
// deleting and resetting on this answer.
std::optional<Json> RolePermissionsScreen::_customOf(const QString& role) const {
    for (const Json& c : customRoles)
        if (js(c, "roleName") == role)
            return c;
    return std::nullopt;
}

// The order decides: the fixed name first, then a custom role's display name, and roleLabel() for
// the rest.
QString RolePermissionsScreen::_label(const QString& role) const {
    if (role == QLatin1String("CASHIER_EXTRA"))
        return QStringLiteral("Cashier (Extra)");
    if (auto c = _customOf(role))
        return jsonText(jv(*c, "displayName"));
    return roleLabel(role);
}

// An id not found in sites, which also happens when the site request failed, gets a general
// wording instead of the raw id.
QString RolePermissionsScreen::_siteLabel(const Json& siteId) const {
    if (siteId.is_null())
        return QStringLiteral("All Sites");
    for (const Json& s : sites)
        if (jsonText(jv(s, "id")) == jsonText(siteId))
            return jsonText(jv(s, "name"));
    return QStringLiteral("Specific Site");
}

// Sends the full set, not the changes: 36 modules and 23 widgets make 59 entries, with an explicit
// false for each flag not granted. Features outside the two tables are left out, and so is fromDb.
Json RolePermissionsScreen::_body() const {
    Json list = Json::array();
    auto add = [&](const QString& key) {
        const Json e = _p(key);
        list.push_back({{"feature", key.toStdString()},
                        {"canView", on(e, "canView")},
                        {"canCreate", on(e, "canCreate")},
                        {"canEdit", on(e, "canEdit")},
                        {"canDelete", on(e, "canDelete")}});
    };
    for (const Module& m : modules())
        add(m.key);
    for (const Panel& p : panels())
        add(p.key);
    return {{"roleName", selected.value_or(QString()).toStdString()}, {"permissions", list}};
}

QCoro::Task<> RolePermissionsScreen::_save() {
    if (!selected)
        co_return;
    QPointer<RolePermissionsScreen> self(this);
    // Copied because selected may change while the request runs; the toast and the final _select()
    // must name the role that was sent.
    const QString role = *selected;
    saving = true;
    rebuild();
    // Built before the first wait and captured by value, so ticks made while the request runs do
    // not alter what is sent.
    const Json body = _body();
    Action send = [this, body]() -> QCoro::Task<> {
        std::optional<Json> b = body;
        co_await api.sendJson(QStringLiteral("PUT"), QStringLiteral("/api/admin/role-permissions"),
                              true, b);
    };
    auto pending = attempt(this, std::move(send), [self](QString text) {
        if (self)
            self->_toast(QStringLiteral("Save failed: ") + text);
    });
    const bool ok = co_await std::move(pending);
    if (!self)
        co_return;
    // Reloading comes before _select(), so working is filled from what the service now holds.
    // After a failure working and unsaved stay as they are, and the user can try again.
    if (ok) {
        _toast(_label(role) + QStringLiteral(" permissions updated successfully."));
        unsaved = false;
        co_await _load();
        if (!self)
            co_return;
        _select(role);
    }
    saving = false;
    rebuild();
}

// Resets one role, or, when role is empty, those the user may manage; the request body is then an
// empty object. Nothing changes until the question is confirmed.
QCoro::Task<> RolePermissionsScreen::_reset(std::optional<QString> role) {
    QPointer<RolePermissionsScreen> self(this);
    const QString title = role ? QStringLiteral("Reset to system defaults?")
                               : QStringLiteral("Reset ALL permissions to defaults?");
    const QString text =
        role ? QStringLiteral("This removes all custom permission overrides for ") + _label(*role) +
                   QStringLiteral(" and reverts to the built-in defaults. This cannot be undone.")
             : QStringLiteral("This removes every permission override you may manage and reverts "
                              "those roles to the built-in defaults. This cannot be undone.");
    auto asked = sui::confirm(this, title, text,
                              role ? QStringLiteral("Reset") : QStringLiteral("Reset All"));
    if (!co_await std::move(asked) || !self)
        co_return;
    saving = true;
    rebuild();
    const Json body = role ? Json{{"roleName", role->toStdString()}} : Json::object();
    Action send = [this, body]() -> QCoro::Task<> {
        co_await api.postJson(QStringLiteral("/api/admin/role-permissions/reset-defaults"), body);
    };
    auto pending = attempt(this, std::move(send), [self](QString message) {
        if (self)
            self->_toast(QStringLiteral("Reset failed: ") + message);
    });
    const bool ok = co_await std::move(pending);
    if (!self)
        co_return;
    if (ok) {
        _toast(role ? _label(*role) + QStringLiteral(" reverted to system defaults.")
                    : QStringLiteral("All permissions reset."));
        co_await _load();
        if (!self)
            co_return;
        // Takes the reset flags into the working copy, which also drops unsaved ticks. Skipped
        // when the reloaded data no longer has the selected role.
        if (selected && permissions.contains(*selected))
            _select(*selected);
    }
    saving = false;
    rebuild();
}

// Sends the form and closes the dialog on success; on failure the dialog stays open with its input
// for another try. busy turns away a second call while the first is under way.
QCoro::Task<> RolePermissionsScreen::_submitCreate(std::shared_ptr<CreateState> state) {
    QPointer<RolePermissionsScreen> self(this);
    if (!state->name || state->busy)
        co_return;
    state->busy = true;
    state->refresh();
    // The form is read in one stretch before the wait. Afterwards the dialog may be gone, which is
    // why later uses test their pointers first.
    Json body = {{"displayName", state->name->text().trimmed().toStdString()}};
    const QString description = state->description->toPlainText().trimmed();
    if (!description.isEmpty())
        body["description"] = description.toStdString();
    const QString site = state->site->currentData().toString();
    // The two markers never reach the service: "__all__" becomes a null siteId, which _siteLabel()
    // reads as all sites, and "__none__" leaves baseRole out of the body.
    body["siteId"] = site == QLatin1String("__all__") ? Json() : Json(site.toStdString());
    const QString base = state->base->currentData().toString();
    if (base != QLatin1String("__none__"))
        body["baseRole"] = base.toStdString();
    try {
        Json reply = co_await api.postJson(QStringLiteral("/api/admin/custom-roles"), body);
        // The code may stand at the top of the reply or under data and is taken only if it is a
        // string. Otherwise it ends up empty: the role still counts as created, but _create()
        // cannot select it.
        QString code = jsonText(jv(reply, "roleName"));
        if (!jv(reply, "roleName").is_string())
            code = jv(reply, "data").is_object() && jv(reply["data"], "roleName").is_string()
                       ? jsonText(jv(reply["data"], "roleName"))
                       : QString();
        state->code = code;
        // _create() goes on only with the result 1; rejecting the dialog gives 0. The code is
        // stored first because it is read once the dialog has ended, and busy stays true so that
        // the buttons remain disabled until then.
        if (state->dialog)
            state->dialog->done(1);
    } catch (...) {
        // A lost connection or a time-out reads like the service's own refusal.
        const QString text = failureMessage(std::current_exception());
        if (self)
            _toast(QStringLiteral("Creation failed: ") + text);
        state->busy = false;
        state->refresh();
    }
}

QCoro::Task<> RolePermissionsScreen::_create() {
    QPointer<RolePermissionsScreen> self(this);
    auto state = std::make_shared<CreateState>();
    // The parent is the window, not the screen, so the dialog does not go when the screen does and
    // has to be released by hand below.
    auto* dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("customRoleDialog"));
    dialog->setWindowTitle(QStringLiteral("Create Custom Role"));
    state->dialog = dialog;
    auto* v = new QVBoxLayout(dialog);
    v->addWidget(sui::bold(QStringLiteral("Create Custom Role"), 18, 600));
    auto* form = new QWidget;
    form->setFixedWidth(440);
    auto* fv = new QVBoxLayout(form);
    auto* name = new QLineEdit;
    name->setObjectName(QStringLiteral("customRoleName"));
    name->setPlaceholderText(QStringLiteral("e.g. Triage Nurse, Data Entry Clerk"));
    auto* description = new QPlainTextEdit;
    description->setObjectName(QStringLiteral("customRoleDescription"));
    description->setPlaceholderText(QStringLiteral("Brief description of what this role does…"));
    // Room for two lines plus 18 pixels: a line spacing of 16 gives 16 * 2 + 18 = 50.
    description->setFixedHeight(description->fontMetrics().lineSpacing() * 2 + 18);
    auto* site = new QComboBox;
    site->setObjectName(QStringLiteral("customRoleSite"));
    site->addItem(QStringLiteral("All Sites"), QStringLiteral("__all__"));
    for (const Json& s : sites)
        site->addItem(jsonText(jv(s, "name")), jsonText(jv(s, "id")));
    auto* base = new QComboBox;
    base->setObjectName(QStringLiteral("customRoleBase"));
    base->addItem(QStringLiteral("Start from scratch (no access)"), QStringLiteral("__none__"));
    for (const QString& r : baseRoles())
        base->addItem(_label(r), r);
    fv->addWidget(sui::text(QStringLiteral("Role Name *")));
    fv->addWidget(name);
    fv->addWidget(sui::text(QStringLiteral("Description (optional)")));
    fv->addWidget(description);
    fv->addWidget(sui::text(QStringLiteral("Site Scope")));
    fv->addWidget(site);
    fv->addWidget(sui::text(QStringLiteral("Copy Permissions From (optional)")));
    fv->addWidget(base);
    auto* scroll = new QScrollArea;
    scroll->setWidget(form);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setMinimumWidth(460);
    v->addWidget(scroll);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = sui::outlined(
        QStringLiteral("Cancel"), Theme::ink, [dialog] { dialog->reject(); },
        QStringLiteral("dialogCancel"));
    auto* create = sui::filled(
        QStringLiteral("Create Role"), kBlue,
        [self, state] {
            if (self)
                self->_submitCreate(state);
        },
        QStringLiteral("dialogOk"));
    buttons->addWidget(cancel);
    buttons->addWidget(create);
    v->addLayout(buttons);
    state->name = name;
    state->description = description;
    state->site = site;
    state->base = base;
    state->create = create;
    state->cancel = cancel;
    connect(name, &QLineEdit::textChanged, dialog, [state] { state->refresh(); });
    // Needs the pointers set just above. The name is still empty, so Create starts out disabled.
    state->refresh();
    // Closing while the request runs is no cancel of it; only a reply with a code counts.
    const int result = co_await waitForDialog(dialog);
    if (state->dialog)
        state->dialog->deleteLater();
    if (result != 1 || !self)
        co_return;
    const QString code = state->code;
    _toast(QStringLiteral("Custom role created."));
    // The reload brings the new role into permissions and draws its tile, and _select() works with
    // both. With an empty or unknown code the current selection stays.
    co_await _load();
    if (!self)
        co_return;
    if (!code.isEmpty() && permissions.contains(code))
        _select(code);
}

// Deletes by the record's id, although the screen otherwise knows a role by its roleName. After a
// refusal or a failure the selection and unsaved ticks are kept.
QCoro::Task<> RolePermissionsScreen::_deleteRole(Json role) {
    QPointer<RolePermissionsScreen> self(this);
    const QString name = jsonText(jv(role, "displayName"));
    if (!co_await sui::confirm(this, QStringLiteral("Delete custom role?"),
                               QStringLiteral("Delete \"") + name +
                                   QStringLiteral("\"? People using it lose its access."),
                               QStringLiteral("Delete")) ||
        !self)
        co_return;
    const QString path =
        QStringLiteral("/api/admin/custom-roles/") + pathSegment(jsonText(jv(role, "id")));
    Action send = [this, path]() -> QCoro::Task<> { co_await api.deleteJson(path); };
    auto pending = attempt(this, std::move(send), [self](QString text) {
        if (self)
            self->_toast(QStringLiteral("Delete failed: ") + text);
    });
    if (!co_await std::move(pending) || !self)
        co_return;
    _toast(QStringLiteral("\"") + name + QStringLiteral("\" has been removed."));
    // Has to be cleared before _load(), whose rebuild() draws whatever is selected; the right pane
    // would otherwise show the deleted role, by then missing from customRoles, as a built-in one.
    selected.reset();
    working.clear();
    unsaved = false;
    co_await _load();
}

// Looks at canView alone, so a group counts as fully granted even when create or edit is missing.
// The group buttons toggle on this answer. panelGroup is needed because names such as "Clinical"
// and "Reception" occur in both tables.
bool RolePermissionsScreen::_groupAll(const QString& group, bool panelGroup) const {
    if (panelGroup) {
        for (const Panel& p : panels())
            if (p.group == group && !on(_p(p.key), QStringLiteral("canView")))
                return false;
        return true;
    }
    for (const Module& m : modules())
        if (m.group == group && !on(_p(m.key), QStringLiteral("canView")))
            return false;
    return true;
}

// A custom role for all sites with 12 modules and 5 widgets gives "12 of 36 modules · 5 of 23
// widgets enabled · All Sites". The 36 and 23 are the lengths of modules() and panels() and must
// change with them.
QString RolePermissionsScreen::_countsLine(const QString& role) const {
    QString counts = QString::number(_mods(role)) + QStringLiteral(" of 36 modules · ") +
                     QString::number(_wids(role)) + QStringLiteral(" of 23 widgets enabled");
    if (const auto custom = _customOf(role)) {
        counts += QStringLiteral(" · ") + _siteLabel(jv(*custom, "siteId"));
        if (jv(*custom, "baseRole").is_string())
            counts += QStringLiteral(" · Based on ") + _label(js(*custom, "baseRole"));
    }
    return counts;
}

QString RolePermissionsScreen::_tileCounts(const QString& role) const {
    return QString::number(_mods(role)) + QStringLiteral("m ") + QString::number(_wids(role)) +
           QStringLiteral("w");
}

// A tick changes only what shows the working copy: the boxes, the group buttons, the counts
// and the save state, in place, so a large matrix does not draw itself again.
void RolePermissionsScreen::_sync() {
    if (!selected)
        return;
    // The layout's parent is the host inside the scroll area, so the searches below cover the
    // right pane and not the role list.
    QWidget* right = _right->parentWidget();
    for (auto* box : right->findChildren<QCheckBox*>()) {
        // The name tells which flag a box stands for. "chk_lab-queue_canEdit" has its last
        // underscore at 13, so mid(4, 9) gives "lab-queue" and mid(14) gives "canEdit". A box with
        // none of the three prefixes keeps its state.
        const QString name = box->objectName();
        bool value = box->isChecked();
        if (name.startsWith(QLatin1String("chk_"))) {
            const int cut = name.lastIndexOf(QLatin1Char('_'));
            value = on(_p(name.mid(4, cut - 4)), name.mid(cut + 1));
        } else if (name.startsWith(QLatin1String("col_"))) {
            value = _colAll(name.mid(4));
        } else if (name.startsWith(QLatin1String("wchk_"))) {
            value = on(_p(name.mid(5)), QStringLiteral("canView"));
        }
        // Catches the boxes that moved along under the view rule. Unticking View in a row with all
        // four flags set leaves three more boxes to clear here, and with them the column heads
        // that were ticked.
        if (box->isChecked() != value)
            box->setChecked(value);
    }
    for (auto* b : right->findChildren<QPushButton*>()) {
        const QString name = b->objectName();
        // The wording follows _groupAll(), which the click handlers ask as well, so a button says
        // what its click will do.
        if (name.startsWith(QLatin1String("group_")))
            b->setText(_groupAll(name.mid(6), false) ? QStringLiteral("Remove all")
                                                     : QStringLiteral("Grant all"));
        else if (name.startsWith(QLatin1String("wgroup_")))
            b->setText(_groupAll(name.mid(7), true) ? QStringLiteral("Disable all")
                                                    : QStringLiteral("Enable all"));
        else if (name == QLatin1String("saveChanges"))
            b->setEnabled(!saving && unsaved);
    }
    if (auto* counts = right->findChild<QLabel*>(QStringLiteral("detailCounts")))
        counts->setText(_countsLine(*selected));
    if (auto* notice = right->findChild<QWidget*>(QStringLiteral("unsavedNotice")))
        notice->setVisible(unsaved);
    // The selected role's tile sits in the other pane but shows counts from working, so it is
    // updated too. While the filter hides the tile, none is found and the step is skipped.
    if (auto* tile =
            _list->parentWidget()->findChild<QWidget*>(QStringLiteral("roleTile_") + *selected))
        if (auto* counts = tile->findChild<QLabel*>(QStringLiteral("tileCounts")))
            counts->setText(_tileCounts(*selected));
}

// ---- View ----

QWidget* RolePermissionsScreen::_roleTile(const QString& role, const QString& second, bool custom) {
    QPointer<RolePermissionsScreen> self(this);
    const bool isSelected = selected == role;
    auto* tile = new QPushButton;
    // The role code in the name lets _select() and _sync() find the tile and _markTile() read the
    // code back.
    tile->setObjectName(QStringLiteral("roleTile_") + role);
    tile->setCursor(Qt::PointingHandCursor);
    auto* h = new QHBoxLayout(tile);
    h->setContentsMargins(8, 4, 8, 4);
    auto* label = sui::text(_label(role), {}, QStringLiteral("tileLabel"));
    label->setWordWrap(false);
    // Lets a click on the text through to the button it lies on.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    QWidget* text = label;
    if (!second.isEmpty()) {
        text = sui::column({label, sui::grey(second, 11, QStringLiteral("tileSecond"))}, 0);
        text->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    h->addWidget(text, 1);
    // The dot marks a built-in role with stored overrides. Custom roles are passed over, as in
    // _detail(), where they carry a Custom badge instead of Modified.
    if (!custom && _hasOverrides(role)) {
        auto* dot = sui::text(QString(), {}, QStringLiteral("modifiedDot"));
        dot->setPixmap(kitPixmap(QStringLiteral("circle"), 9, QColor(0xF5, 0x9E, 0x0B)));
        dot->setToolTip(QStringLiteral("Changed from the defaults"));
        h->addWidget(dot);
    }
    auto* counts = sui::grey(_tileCounts(role), 11, QStringLiteral("tileCounts"));
    counts->setWordWrap(false);
    counts->setAttribute(Qt::WA_TransparentForMouseEvents);
    h->addWidget(counts);
    h->addWidget(sui::grey(QStringLiteral("›"), 12));
    tile->setMinimumHeight(second.isEmpty() ? 32 : 44);
    connect(tile, &QPushButton::clicked, this, [self, role] {
        if (self)
            self->_select(role);
    });
    // Comes last, since the labels are found through the tile and belong to it only once its
    // layout holds them.
    _markTile(tile, isSelected);
    return tile;
}

QWidget* RolePermissionsScreen::_left() {
    QPointer<RolePermissionsScreen> self(this);
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    // Compared in lower case with the shown label, not the code, so typing "extra" matches
    // "Cashier (Extra)".
    const QString filter = _filter->text().toLower();
    for (const RoleGroup& g : roleCatalogue()) {
        QStringList shown;
        for (const QString& r : g.roles)
            if (permissions.contains(r) &&
                (filter.isEmpty() || _label(r).toLower().contains(filter)))
                shown << r;
        if (shown.isEmpty())
            continue;
        v->addWidget(sui::grey(g.name.toUpper(), 11, QStringLiteral("groupHeading")));
        for (const QString& r : shown)
            v->addWidget(_roleTile(r, {}, false));
    }
    auto* customHead = new QHBoxLayout;
    customHead->addWidget(sui::grey(QStringLiteral("CUSTOM ROLES"), 11), 1);
    customHead->addWidget(sui::link(
        QStringLiteral("+ New"), kBlue,
        [self] {
            if (self)
                self->_create();
        },
        QStringLiteral("newCustomRole")));
    v->addLayout(customHead);
    int passing = 0;
    // Custom roles come from their own list and are not checked against permissions, so one with
    // no entry there still gets a tile.
    for (const Json& c : customRoles) {
        if (!filter.isEmpty() && !js(c, "displayName").toLower().contains(filter))
            continue;
        ++passing;
        v->addWidget(_roleTile(js(c, "roleName"), _siteLabel(jv(c, "siteId")), true));
    }
    // With a filter typed, an empty result does not mean that no custom role exists, so the hint
    // is left out.
    if (passing == 0 && filter.isEmpty()) {
        auto* hint = sui::grey(QStringLiteral("No custom roles yet.\nClick New to create one."), 12,
                               QStringLiteral("noCustomRoles"));
        hint->setAlignment(Qt::AlignCenter);
        v->addWidget(hint);
    }
    v->addStretch();
    v->addWidget(sui::divider());
    // While a save or reset runs, the link is given an empty function, so no further reset starts
    // from it.
    v->addWidget(sui::link(QStringLiteral("Reset All to Defaults"), kRed,
                           saving ? std::function<void()>() : std::function<void()>([self] {
                               if (self)
                                   self->_reset(std::nullopt);
                           }),
                           QStringLiteral("resetAll")));
    return w;
}

QWidget* RolePermissionsScreen::_empty() {
    QPointer<RolePermissionsScreen> self(this);
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->addStretch();
    for (QLabel* l : {sui::bold(QStringLiteral("Select a role to configure permissions"), 16, 600),
                      sui::grey(QStringLiteral("Choose a role from the left panel to view and edit "
                                               "its access rights and dashboard widgets."),
                                13)}) {
        l->setAlignment(Qt::AlignCenter);
        v->addWidget(l);
    }
    auto* create = WebKit::btn(QStringLiteral("Create Custom Role"),
                               [self] {
                                   if (self)
                                       self->_create();
                               },
                               {.primary = true});
    create->setObjectName(QStringLiteral("createCustomRole"));
    v->addWidget(create, 0, Qt::AlignCenter);
    v->addStretch();
    return w;
}

namespace {
// A matrix line: the first cell stretches, the check boxes sit in columns 64 wide.
QHBoxLayout* matrixLine(QVBoxLayout* into, QWidget* first, const QString& name = {}) {
    auto* row = new QWidget;
    if (!name.isEmpty())
        row->setObjectName(name);
    // Returned for adding more cells; its parentWidget() is the row itself, which _modules() names
    // and colours.
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(6, 1, 6, 1);
    h->addWidget(first, 1);
    into->addWidget(row);
    return h;
}

QLabel* plainLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}
} // namespace

QWidget* RolePermissionsScreen::_modules() {
    QPointer<RolePermissionsScreen> self(this);
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setSpacing(0);
    v->addWidget(
        sui::grey(QStringLiteral("View — can see the module    Create — can add records    "
                                 "Edit — can update records    Delete — can remove records"),
                  12));
    QHBoxLayout* head = matrixLine(v, sui::bold(QStringLiteral("Module"), 13));
    const QStringList titles = {"View", "Create", "Edit", "Delete"};
    // Titles and flags are paired by index, so both lists must keep the same order and length.
    for (int i = 0; i < 4; ++i) {
        const QString flag = flags()[i];
        auto* box = check(
            _colAll(flag),
            [self, flag](bool value) {
                if (!self)
                    return;
                self->_setColumn(flag, value);
                self->_sync();
            },
            QStringLiteral("col_") + flag);
        box->setText(titles[i]);
        // Replaces the 24 by 24 size from check(): the title needs the room, and the same width in
        // the rows below keeps the columns in line.
        box->setFixedSize(64, 24);
        head->addWidget(box);
    }
    QString group;
    for (const Module& m : modules()) {
        if (m.group != group) {
            group = m.group;
            const QString g = group;
            auto* title = sui::bold(group.toUpper(), 12, 600);
            QHBoxLayout* gh = matrixLine(v, title);
            // The name gives the style sheet something to select, so the background colours the
            // row and not the widgets inside it.
            gh->parentWidget()->setObjectName(QStringLiteral("groupRow"));
            gh->parentWidget()->setStyleSheet(
                QStringLiteral("QWidget#groupRow{background:#F1F5F9;}"));
            gh->addWidget(sui::link(
                _groupAll(g, false) ? QStringLiteral("Remove all") : QStringLiteral("Grant all"),
                kBlue,
                [self, g] {
                    if (!self)
                        return;
                    // Asked at the click, not when the button was drawn, as ticks in between may
                    // have changed the answer.
                    self->_setGroup(g, !self->_groupAll(g, false));
                    self->_sync();
                },
                QStringLiteral("group_") + group));
        }
        QHBoxLayout* h = matrixLine(v, plainLabel(m.label), QStringLiteral("module_") + m.key);
        const Json entry = _p(m.key);
        for (const QString& flag : flags()) {
            const QString key = m.key;
            auto* box = check(
                on(entry, flag),
                [self, key, flag](bool value) {
                    if (!self)
                        return;
                    self->_set(key, flag, value);
                    self->_sync();
                },
                QStringLiteral("chk_") + m.key + QLatin1Char('_') + flag);
            box->setFixedSize(64, 24);
            h->addWidget(box);
        }
    }
    return w;
}

QWidget* RolePermissionsScreen::_widgetsTab() {
    QPointer<RolePermissionsScreen> self(this);
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    auto* recommended = WebKit::btn(QStringLiteral("Load Recommended"),
                                    [self] {
                                        if (self)
                                            self->_loadRecommended();
                                    },
                                    {.icon = QStringLiteral("star")});
    recommended->setObjectName(QStringLiteral("loadRecommended"));
    v->addWidget(
        sui::row({sui::text(QStringLiteral("Tick the widgets to show on this role's dashboard.")),
                  recommended}));
    QString group;
    for (const Panel& p : panels()) {
        if (p.group != group) {
            group = p.group;
            const QString g = group;
            v->addWidget(sui::row({sui::bold(group.toUpper(), 12, 600),
                                   sui::link(
                                       _groupAll(g, true) ? QStringLiteral("Disable all")
                                                          : QStringLiteral("Enable all"),
                                       kBlue,
                                       [self, g] {
                                           if (!self)
                                               return;
                                           // Must be read once, before the loop changes the
                                           // answer. With the three Pharmacy widgets on, it is
                                           // true and all three go off; asked anew for each
                                           // widget, it would turn false after the first and
                                           // switch the other two back on.
                                           const bool every = self->_groupAll(g, true);
                                           for (const Panel& x : panels())
                                               if (x.group == g)
                                                   self->_setWidget(x.key, !every);
                                           self->_sync();
                                       },
                                       QStringLiteral("wgroup_") + group)}));
        }
        const QString key = p.key;
        auto* card = new QWidget;
        card->setObjectName(QStringLiteral("panel_") + p.key);
        auto* h = new QHBoxLayout(card);
        h->addWidget(check(
            on(_p(key), QStringLiteral("canView")),
            [self, key](bool value) {
                if (!self)
                    return;
                self->_setWidget(key, value);
                self->_sync();
            },
            QStringLiteral("wchk_") + key));
        auto* title = sui::row({sui::text(p.label, QStringLiteral("font-weight:500;"))}, 6);
        // The same test as in _loadRecommended(), so the badges show which widgets that button
        // would switch on.
        if (selected && panelDefaults.value(p.key).contains(*selected))
            title->layout()->addWidget(sui::pill(QStringLiteral("Recommended"),
                                                 QColor(0xFE, 0xF3, 0xC7), QColor(0x92, 0x40, 0x0E),
                                                 QStringLiteral("recommendedBadge")));
        h->addWidget(sui::column({title, sui::grey(p.description, 12)}), 1);
        v->addWidget(sui::box(card, Qt::white, QColor(0xE2, 0xE8, 0xF0), 6));
    }
    return w;
}

// Needs a selected role, as it dereferences selected at once; rebuild() calls it only when there
// is one.
QWidget* RolePermissionsScreen::_detail() {
    QPointer<RolePermissionsScreen> self(this);
    const QString role = *selected;
    const auto custom = _customOf(role);
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    auto* head = new QHBoxLayout;
    auto* title = sui::row({sui::bold(_label(role), 18, 600, QStringLiteral("detailTitle"))});
    if (custom)
        title->layout()->addWidget(sui::pill(QStringLiteral("Custom"), QColor(0xEE, 0xF2, 0xFF),
                                             QColor(0x43, 0x38, 0xCA),
                                             QStringLiteral("customBadge")));
    else if (_hasOverrides(role))
        title->layout()->addWidget(sui::pill(QStringLiteral("Modified"), QColor(0xFE, 0xF3, 0xC7),
                                             QColor(0x92, 0x40, 0x0E),
                                             QStringLiteral("modifiedBadge")));
    auto* counts = sui::grey(_countsLine(role), 13, QStringLiteral("detailCounts"));
    counts->setWordWrap(false); // a tick changes the figures, not the page's layout
    head->addWidget(sui::column({title, counts}), 1);
    if (custom) {
        // Copied for the handler, as a successful load replaces customRoles.
        const Json record = *custom;
        auto* del =
            WebKit::btn(QStringLiteral("Delete Role"),
                        saving ? std::function<void()>() : std::function<void()>([self, record] {
                            if (self)
                                self->_deleteRole(record);
                        }),
                        {.danger = true});
        del->setObjectName(QStringLiteral("deleteRole"));
        head->addWidget(del);
    } else {
        // Without stored overrides there is nothing to reset, so the button gets an empty
        // function, as it does while saving.
        auto* reset =
            WebKit::btn(QStringLiteral("Reset to Defaults"),
                        saving || !_hasOverrides(role) ? std::function<void()>()
                                                       : std::function<void()>([self, role] {
                                                             if (self)
                                                                 self->_reset(role);
                                                         }));
        reset->setObjectName(QStringLiteral("resetRole"));
        head->addWidget(reset);
    }
    auto* save = WebKit::btn(saving ? QStringLiteral("Saving…") : QStringLiteral("Save Changes"),
                             [self] {
                                 if (self && !self->saving && self->unsaved)
                                     self->_save();
                             },
                             {.primary = true});
    save->setObjectName(QStringLiteral("saveChanges"));
    save->setEnabled(!saving && unsaved);
    head->addWidget(save);
    v->addLayout(head);
    auto* notice = sui::box(sui::text(QStringLiteral("You have unsaved changes. Click Save "
                                                     "Changes to apply."),
                                      {}, QStringLiteral("unsavedText")),
                            QColor(0xFF, 0xFB, 0xEB), QColor(0xFC, 0xD3, 0x4D), 8,
                            QStringLiteral("unsavedNotice"));
    // Built even when there is nothing to announce, so that _sync() can show it on the first tick
    // without a redraw.
    notice->setVisible(unsaved);
    v->addWidget(notice);
    v->addWidget(webTabs({QStringLiteral("Module Access"), QStringLiteral("Dashboard Widgets")},
                         activeTab, [self](int i) {
                             if (!self)
                                 return;
                             // Ticks made on the tab being left survive the redraw because they
                             // live in working, not in the boxes.
                             self->activeTab = i;
                             self->rebuild();
                         }));
    // One tab exists at a time, so _sync() meets the boxes of that tab; the other is drawn from
    // working when it is opened.
    v->addWidget(activeTab == 0 ? _modules() : _widgetsTab());
    v->addStretch();
    return w;
}

// Empties the layouts and fills them again from the members, so state has to be set before the
// call. With withList false the role list is left standing and keeps its scroll position;
// _select() uses that and marks the affected tiles itself.
void RolePermissionsScreen::rebuild(bool withList) {
    sui::clear(_top);
    if (loading) {
        auto* bar = new QProgressBar;
        bar->setObjectName(QStringLiteral("rolesLoading"));
        // A range of 0 to 0 makes the bar run without a percentage, as the length of the load is
        // not known.
        bar->setRange(0, 0);
        bar->setFixedHeight(4);
        bar->setTextVisible(false);
        _top->addWidget(bar);
    }
    auto* message = messageBar(loadError);
    message->setObjectName(QStringLiteral("rolesMessage"));
    _top->addWidget(message);
    if (withList) {
        sui::clear(_list);
        _list->addWidget(_left());
    }
    sui::clear(_right);
    _right->addWidget(selected ? _detail() : _empty());
}
