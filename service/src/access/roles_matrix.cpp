/*
 * Decides what each role may see and do. A permission is looked up in three layers: the clinic's
 * own role_permissions row, then the platform_role_defaults copy fetched from the central system,
 * then the built-in tables below. permission answers for one key, permittedSections resolves the
 * same layers for the whole list of sections, and allow applies the answer to a request by its
 * method. Custom roles are kept in the database and may be tied to one site, which grantsAt checks
 * before their permissions count. A role without an entry in the built-in tables holds only what
 * the two stored layers give it.
 */
#include "access/roles_matrix.h"

#include "access/central.h"
#include "core/log.h"

#include "core/module.h"

#include <algorithm>
#include <map>

namespace svc::roles {
namespace {

using Set = std::set<std::string>;

// The built-in layer, filled once on the first call. A section listed for a role stands for view,
// create, edit and delete together, as defaultPermission reads it; a finer split needs a stored
// row.
const std::map<std::string, Set>& defaults() {
    static const std::map<std::string, Set> table = [] {
        std::map<std::string, Set> t;
        t["PLATFORM_SUPER_ADMIN"] = {
            "home-visits",  "dashboard",     "patients",     "visits",       "queue",
            "self-request", "referrals",     "billing",      "expenditures", "pharmacy",
            "timeline",     "claims",        "telemedicine", "ai-assist",    "cds",
            "lab-queue",    "lab-inventory", "equipment",    "incidents",    "inpatient",
            "radiology",    "theatre",       "physio",       "mortuary",     "tasks",
            "approvals",    "sla",           "my-shift",     "reports",      "help"};
        t["PLATFORM_SUPPORT_ADMIN"] = {
            "home-visits",   "dashboard",    "patients",     "visits",    "queue",
            "referrals",     "billing",      "expenditures", "pharmacy",  "timeline",
            "claims",        "telemedicine", "ai-assist",    "cds",       "lab-queue",
            "lab-inventory", "equipment",    "incidents",    "inpatient", "radiology",
            "theatre",       "physio",       "mortuary",     "tasks",     "approvals",
            "sla",           "my-shift",     "reports",      "help"};
        // INSTITUTIONAL_OWNER and ORG_ADMIN each take a copy of this set, so a section added here
        // reaches both roles.
        const Set owner = {"home-visits",  "dashboard",    "network-bookings",
                           "patients",     "visits",       "queue",
                           "referrals",    "billing",      "finance",
                           "expenditures", "pharmacy",     "timeline",
                           "claims",       "telemedicine", "ai-assist",
                           "cds",          "lab-queue",    "lab-inventory",
                           "equipment",    "incidents",    "inpatient",
                           "radiology",    "theatre",      "physio",
                           "mortuary",     "tasks",        "approvals",
                           "sla",          "my-shift",     "reports",
                           "help",         "specialty"};
        t["INSTITUTIONAL_OWNER"] = owner;
        t["ORG_ADMIN"] = owner;
        t["SITE_ADMIN"] = {"home-visits", "dashboard",     "patients",  "visits",
                           "queue",       "self-request",  "referrals", "billing",
                           "finance",     "expenditures",  "pharmacy",  "timeline",
                           "claims",      "telemedicine",  "ai-assist", "cds",
                           "lab-queue",   "lab-inventory", "equipment", "incidents",
                           "inpatient",   "radiology",     "theatre",   "physio",
                           "mortuary",    "appointments",  "check-in",  "network-bookings",
                           "visitors",    "shift-summary", "handover",  "schemes",
                           "tasks",       "approvals",     "sla",       "my-shift",
                           "reports",     "help",          "specialty"};
        t["DOCTOR"] = {"dashboard", "patients",  "visits",    "queue",     "referrals",
                       "billing",   "pharmacy",  "timeline",  "claims",    "telemedicine",
                       "ai-assist", "cds",       "lab-queue", "equipment", "incidents",
                       "inpatient", "radiology", "theatre",   "physio",    "mortuary",
                       "tasks",     "approvals", "sla",       "my-shift",  "reports",
                       "help",      "specialty"};
        t["DENTIST"] = {"dashboard", "patients", "visits",    "queue",     "referrals",
                        "billing",   "pharmacy", "timeline",  "claims",    "telemedicine",
                        "ai-assist", "cds",      "equipment", "incidents", "inpatient",
                        "radiology", "theatre",  "tasks",     "approvals", "my-shift",
                        "reports",   "help",     "specialty"};
        t["CONSULTANT"] = {"dashboard", "patients", "visits",    "queue",     "referrals",
                           "billing",   "pharmacy", "timeline",  "claims",    "telemedicine",
                           "ai-assist", "cds",      "equipment", "incidents", "inpatient",
                           "radiology", "theatre",  "physio",    "tasks",     "approvals",
                           "my-shift",  "reports",  "help",      "specialty"};
        t["THERAPIST"] = {"dashboard", "patients",  "visits",   "queue",
                          "referrals", "billing",   "timeline", "telemedicine",
                          "equipment", "incidents", "physio",   "tasks",
                          "my-shift",  "reports",   "help",     "specialty"};
        const Set imaging = {"dashboard", "patients",  "visits",    "queue",     "billing",
                             "timeline",  "equipment", "incidents", "radiology", "tasks",
                             "sla",       "my-shift",  "reports",   "help"};
        t["IMAGING"] = imaging;
        t["RADIOLOGIST"] = imaging;
        // RADIOLOGIST already has its own copy of the set, so this addition does not reach
        // IMAGING.
        t["RADIOLOGIST"].insert("self-request"); // walk-in scans
        t["NURSE"] = {"dashboard", "patients",  "visits",       "queue",    "referrals",
                      "billing",   "timeline",  "telemedicine", "cds",      "equipment",
                      "incidents", "inpatient", "handover",     "mortuary", "tasks",
                      "approvals", "sla",       "my-shift",     "reports",  "help",
                      "specialty"};
        t["RECEPTION"] = {
            "home-visits",  "dashboard",     "patients",     "visits",   "queue",
            "self-request", "incidents",     "appointments", "check-in", "network-bookings",
            "visitors",     "shift-summary", "tasks",        "sla",      "my-shift",
            "reports",      "help",          "specialty"};
        t["CASHIER"] = {"dashboard", "patients", "visits",    "queue",     "referrals", "billing",
                        "finance",   "schemes",  "equipment", "incidents", "tasks",     "approvals",
                        "sla",       "my-shift", "reports",   "help",      "specialty"};
        t["ACCOUNTANT"] = {"dashboard",    "patients",  "billing",   "finance",  "schemes",
                           "expenditures", "equipment", "incidents", "tasks",    "approvals",
                           "my-shift",     "reports",   "help",      "specialty"};
        t["LAB_TECHNICIAN"] = {"dashboard", "patients",      "visits",    "self-request",
                               "lab-queue", "lab-inventory", "equipment", "incidents",
                               "tasks",     "sla",           "my-shift",  "reports",
                               "help"};
        t["PHARMACIST"] = {"dashboard", "patients", "self-request", "pharmacy", "equipment",
                           "incidents", "tasks",    "my-shift",     "reports",  "help"};
        t["MEDICAL_DIRECTOR"] = {
            "home-visits",  "dashboard", "patients",     "visits",    "queue",         "referrals",
            "billing",      "finance",   "expenditures", "pharmacy",  "timeline",      "claims",
            "telemedicine", "ai-assist", "cds",          "lab-queue", "lab-inventory", "equipment",
            "incidents",    "inpatient", "radiology",    "theatre",   "physio",        "mortuary",
            "tasks",        "approvals", "sla",          "my-shift",  "reports",       "help",
            "specialty"};
        t["ANAESTHESIOLOGIST"] = {"dashboard", "patients",  "visits",       "queue", "referrals",
                                  "pharmacy",  "timeline",  "telemedicine", "cds",   "equipment",
                                  "incidents", "inpatient", "theatre",      "tasks", "approvals",
                                  "sla",       "my-shift",  "reports",      "help"};
        t["PHARMACY_ADMIN"] = {"dashboard",    "patients",      "self-request", "pharmacy",
                               "billing",      "lab-inventory", "equipment",    "incidents",
                               "expenditures", "tasks",         "approvals",    "sla",
                               "my-shift",     "reports",       "help"};
        // Holds less than CASHIER in spite of its code: no referrals, equipment, approvals or
        // specialty.
        t["CASHIER_EXTRA"] = {"dashboard", "patients", "visits",    "queue", "billing",
                              "finance",   "schemes",  "incidents", "tasks", "sla",
                              "my-shift",  "reports",  "help"};
        t["RECORDS_OFFICER"] = {"dashboard", "patients", "visits",   "billing", "timeline",
                                "incidents", "tasks",    "my-shift", "reports", "help"};
        t["KITCHEN_STAFF"] = {"dashboard", "inpatient", "incidents", "tasks", "my-shift", "help"};
        t["SECURITY"] = {"dashboard", "visitors", "incidents", "tasks", "my-shift", "help"};
        t["GUEST"] = {"dashboard", "help"};
        // An independent practitioner of the network: their own online profile, nothing of the
        // clinic's records.
        t["NETWORK_PRACTITIONER"] = {"help"};
        // Shared by the two assistant roles that follow; a change here reaches both.
        const Set theatre = {"dashboard", "patients",  "visits",    "queue",     "pharmacy",
                             "timeline",  "equipment", "incidents", "inpatient", "theatre",
                             "tasks",     "my-shift",  "reports",   "help"};
        t["THEATRE_ASSISTANT"] = theatre;
        t["PLASTICS_ASSISTANT"] = theatre;
        t["MIDWIFE"] = {"dashboard", "patients",  "visits",       "queue", "referrals",
                        "billing",   "timeline",  "telemedicine", "cds",   "equipment",
                        "incidents", "inpatient", "handover",     "tasks", "approvals",
                        "sla",       "my-shift",  "reports",      "help",  "specialty"};
        return t;
    }();
    return table;
}

} // namespace

// The order carries meaning: moduleKeys takes the first 36 entries, and permittedSections returns
// its result in this order. "practice" is in no built-in set, so a role sees it only through a
// stored row.
const std::vector<std::string>& sectionKeys() {
    // The module table, then the sections the navigation names beyond it.
    static const std::vector<std::string> keys = {
        "dashboard",     "patients",  "visits",           "queue",       "my-shift",
        "help",          "referrals", "timeline",         "cds",         "telemedicine",
        "ai-assist",     "inpatient", "handover",         "radiology",   "theatre",
        "billing",       "finance",   "expenditures",     "claims",      "schemes",
        "reports",       "lab-queue", "lab-inventory",    "pharmacy",    "self-request",
        "appointments",  "check-in",  "network-bookings", "home-visits", "visitors",
        "shift-summary", "incidents", "equipment",        "tasks",       "approvals",
        "sla",           "physio",    "mortuary",         "specialty",   "practice"};
    return keys;
}

const std::vector<std::string>& moduleKeys() {
    // The 36 entries run from dashboard to sla and leave out physio, mortuary, specialty and
    // practice. The number has to follow the list: a key inserted before sla pushes sla out unless
    // 36 becomes 37.
    static const std::vector<std::string> keys(sectionKeys().begin(), sectionKeys().begin() + 36);
    return keys;
}

namespace {
// A dashboard widget and the roles that see it when no stored row says otherwise.
struct Panel {
    std::string key;
    Set roles;
};
// Each key has to begin with "widget:", because defaultPermission searches this table only for
// such keys; with another prefix it would be looked up among the sections and refused. The vector
// also fixes the order in which panelKeys and matrixKeys list the widgets.
const std::vector<Panel>& panels() {
    static const std::vector<Panel> table = {
        {"widget:today-visits",
         {"DOCTOR", "NURSE", "RECEPTION", "SITE_ADMIN", "ORG_ADMIN", "MEDICAL_DIRECTOR",
          "MIDWIFE"}},
        {"widget:daily-revenue",
         {"CASHIER", "CASHIER_EXTRA", "ACCOUNTANT", "SITE_ADMIN", "ORG_ADMIN", "PHARMACIST",
          "PHARMACY_ADMIN"}},
        {"widget:open-invoices",
         {"CASHIER", "CASHIER_EXTRA", "ACCOUNTANT", "SITE_ADMIN", "ORG_ADMIN"}},
        {"widget:pending-labs", {"DOCTOR", "NURSE", "SITE_ADMIN", "MEDICAL_DIRECTOR"}},
        {"widget:pending-referrals",
         {"DOCTOR", "NURSE", "SITE_ADMIN", "MEDICAL_DIRECTOR", "CONSULTANT"}},
        {"widget:telemed-today", {"DOCTOR", "CONSULTANT", "SITE_ADMIN", "MEDICAL_DIRECTOR"}},
        {"widget:pharm-verify-queue", {"PHARMACIST", "PHARMACY_ADMIN"}},
        {"widget:pharm-dispense-queue", {"PHARMACIST", "PHARMACY_ADMIN"}},
        {"widget:pharm-low-stock", {"PHARMACIST", "PHARMACY_ADMIN"}},
        {"widget:lab-pending-list", {"LAB_TECHNICIAN"}},
        {"widget:lab-completed-count", {"LAB_TECHNICIAN"}},
        {"widget:lab-walkin-count", {"LAB_TECHNICIAN"}},
        {"widget:doctor-queue",
         {"DOCTOR", "DENTIST", "CONSULTANT", "ANAESTHESIOLOGIST", "MEDICAL_DIRECTOR"}},
        {"widget:triage-pending", {"NURSE", "MIDWIFE"}},
        {"widget:inpatient-count",
         {"DOCTOR", "NURSE", "MIDWIFE", "MEDICAL_DIRECTOR", "SITE_ADMIN"}},
        {"widget:sla-summary", {"SITE_ADMIN", "ORG_ADMIN", "MEDICAL_DIRECTOR"}},
        {"widget:appointments-today", {"RECEPTION", "RECORDS_OFFICER", "SITE_ADMIN"}},
        {"widget:visitor-count", {"SECURITY", "RECEPTION"}},
        {"widget:recent-visits-list",
         {"DOCTOR", "NURSE", "RECEPTION", "SITE_ADMIN", "MEDICAL_DIRECTOR"}},
        {"widget:recent-lab-list", {"LAB_TECHNICIAN"}},
        {"widget:appt-list", {"RECEPTION", "SITE_ADMIN"}},
        {"widget:pharm-verify-list", {"PHARMACIST", "PHARMACY_ADMIN"}},
        {"widget:doc-queue-list", {"DOCTOR", "CONSULTANT", "MEDICAL_DIRECTOR"}}};
    return table;
}
} // namespace

const std::vector<std::string>& panelKeys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> out;
        for (const auto& p : panels())
            out.push_back(p.key);
        return out;
    }();
    return keys;
}

const std::vector<std::string>& matrixKeys() {
    static const std::vector<std::string> keys = [] {
        // Starts from a copy, so appending the widgets leaves the moduleKeys list as it is: 36
        // sections and then 23 widgets, 59 keys in all.
        std::vector<std::string> out = moduleKeys();
        out.insert(out.end(), panelKeys().begin(), panelKeys().end());
        return out;
    }();
    return keys;
}

// Lists the same codes as the defaults() table, and the two have to change together. A role that
// has default sections but is missing here is unknown to isKnownRole unless a custom role carries
// its code, and signInReply then refuses the person.
const std::vector<std::string>& builtInRoles() {
    static const std::vector<std::string> list = {"PLATFORM_SUPER_ADMIN",
                                                  "PLATFORM_SUPPORT_ADMIN",
                                                  "INSTITUTIONAL_OWNER",
                                                  "ORG_ADMIN",
                                                  "SITE_ADMIN",
                                                  "MEDICAL_DIRECTOR",
                                                  "DOCTOR",
                                                  "DENTIST",
                                                  "CONSULTANT",
                                                  "THERAPIST",
                                                  "ANAESTHESIOLOGIST",
                                                  "NURSE",
                                                  "MIDWIFE",
                                                  "THEATRE_ASSISTANT",
                                                  "PLASTICS_ASSISTANT",
                                                  "LAB_TECHNICIAN",
                                                  "RADIOLOGIST",
                                                  "IMAGING",
                                                  "PHARMACIST",
                                                  "PHARMACY_ADMIN",
                                                  "CASHIER",
                                                  "CASHIER_EXTRA",
                                                  "ACCOUNTANT",
                                                  "RECEPTION",
                                                  "RECORDS_OFFICER",
                                                  "KITCHEN_STAFF",
                                                  "SECURITY",
                                                  "GUEST",
                                                  "NETWORK_PRACTITIONER"};
    return list;
}

bool isBuiltInRole(const std::string& role) {
    const auto& all = builtInRoles();
    return std::find(all.begin(), all.end(), role) != all.end();
}

// A prefix test, so it holds for a code that starts with PLATFORM_ whether or not builtInRoles
// lists it.
bool isPlatformRole(const std::string& role) {
    return role.rfind("PLATFORM_", 0) == 0;
}

// Narrower than isAdminRole: the platform's roles and the medical director are left out.
bool isAdminPortalRole(const std::string& role) {
    return role == "INSTITUTIONAL_OWNER" || role == "ORG_ADMIN" || role == "SITE_ADMIN";
}

bool isAdminRole(const std::string& role) {
    return role == "PLATFORM_SUPER_ADMIN" || role == "PLATFORM_SUPPORT_ADMIN" ||
           role == "INSTITUTIONAL_OWNER" || role == "ORG_ADMIN" || role == "SITE_ADMIN" ||
           role == "MEDICAL_DIRECTOR";
}

// allow passes these roles over the section check. SITE_ADMIN is not among them, so its access to
// a section follows the stored and built-in permissions.
bool isOrganisationAdmin(const std::string& role) {
    return isPlatformRole(role) || role == "INSTITUTIONAL_OWNER" || role == "ORG_ADMIN";
}

const std::set<std::string>& defaultSections(const std::string& role) {
    // Static because the function returns a reference: a role without built-in sections, such as a
    // custom one, gets this shared empty set, which outlives the call.
    static const Set none;
    auto it = defaults().find(role);
    return it == defaults().end() ? none : it->second;
}

// Orders the five administrators from 5 down to 1. Every other role gets 0, MEDICAL_DIRECTOR
// included, so ranks cannot tell those roles apart.
int rank(const std::string& role) {
    static const std::map<std::string, int> ranks = {{"PLATFORM_SUPER_ADMIN", 5},
                                                     {"PLATFORM_SUPPORT_ADMIN", 4},
                                                     {"INSTITUTIONAL_OWNER", 3},
                                                     {"ORG_ADMIN", 2},
                                                     {"SITE_ADMIN", 1}};
    auto it = ranks.find(role);
    return it == ranks.end() ? 0 : it->second;
}

namespace {
// Fills the fields by position, so kCustomColumns and the members of CustomRole must keep the same
// order.
CustomRole customFromRow(const Row& r) {
    return {r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.text(5), r.text(6)};
}
const char* kCustomColumns = "SELECT id, role_name, display_name, description, site_id, "
                             "base_role, created_at FROM custom_roles ";
} // namespace

std::vector<CustomRole> customRoles(Conn& c) {
    std::vector<CustomRole> out;
    // role_name breaks ties between roles created at the same time, which keeps the order steady
    // from call to call.
    c.each(std::string(kCustomColumns) + "ORDER BY created_at, role_name", {},
           [&](const Row& r) { out.push_back(customFromRow(r)); });
    return out;
}

std::optional<CustomRole> customRole(Conn& c, const std::string& roleName) {
    if (auto row = c.one(std::string(kCustomColumns) + "WHERE role_name = ?", {roleName}))
        return customFromRow(*row);
    return std::nullopt;
}

bool isKnownRole(Conn& c, const std::string& role) {
    // The built-in list is tried first, so the query runs only for other codes.
    return isBuiltInRole(role) || customRole(c, role).has_value();
}

// Checks the codes, not the shape: a value that is not an array passes, and entries that are not
// strings are skipped, so a caller that needs a list of strings has to check that itself. It
// throws on the first unknown role. The text in what opens the message, so "Approver" with the
// code TEMP reads "Approver TEMP is not a role of this clinic."
void requireKnownRoles(Conn& c, const Json& list, const std::string& what) {
    if (!list.is_array())
        return;
    for (const Json& r : list)
        if (r.is_string() && !isKnownRole(c, r.get<std::string>()))
            throw HttpError::badRequest(what + " " + r.get<std::string>() +
                                            " is not a role of this clinic.",
                                        "INVALID_ROLE");
}

// Whether the role counts at this site at all, before its permissions are looked at. Built-in
// roles count everywhere, as does a custom role without a site. A custom role tied to a site
// counts only there, so a caller with an empty siteId does not get it, and a deleted custom role
// counts nowhere.
bool grantsAt(Conn& c, const std::string& role, const std::string& siteId) {
    if (isBuiltInRole(role))
        return true;
    auto custom = customRole(c, role);
    return custom && (custom->siteId.empty() || custom->siteId == siteId);
}

// The bottom layer, which needs no database. A widget can only be viewed, so the other rights stay
// false, while a section gives its four rights together. The fifth value is true only for a
// permission read from role_permissions, which lets a caller tell the clinic's own setting from an
// inherited one.
Permission defaultPermission(const std::string& role, const std::string& key) {
    if (key.rfind("widget:", 0) == 0) {
        for (const auto& p : panels())
            if (p.key == key)
                return {p.roles.count(role) > 0, false, false, false, false};
        // A widget key that is not in the table gets an empty Permission, the same value allow
        // uses for a role that does not count at the caller's site.
        return {};
    }
    const bool granted = defaultSections(role).count(key) > 0;
    return {granted, granted, granted, granted, false};
}

// A stored row replaces the lower layers as a whole and is not merged with them. If a role has a
// section by default and the clinic stores a row with only can_view set, the role loses create,
// edit and delete there.
Permission permission(Conn& c, const std::string& role, const std::string& key) {
    if (auto row = c.one("SELECT can_view, can_create, can_edit, can_delete FROM role_permissions "
                         "WHERE role = ? AND feature = ?",
                         {role, key}))
        return {row->integer(0) != 0, row->integer(1) != 0, row->integer(2) != 0,
                row->integer(3) != 0, true};
    return inheritedPermission(c, role, key);
}

// What the role holds when the clinic's own row is left aside. Here too a row counts as a whole: a
// platform row with four zeros refuses the section even if the built-in set grants it.
Permission inheritedPermission(Conn& c, const std::string& role, const std::string& key) {
    if (auto row = c.one("SELECT can_view, can_create, can_edit, can_delete FROM "
                         "platform_role_defaults WHERE role = ? AND feature = ?",
                         {role, key}))
        return {row->integer(0) != 0, row->integer(1) != 0, row->integer(2) != 0,
                row->integer(3) != 0, false};
    return defaultPermission(role, key);
}

// Collects every page before it opens the write, so a failure halfway leaves the previous copy in
// place and no transaction stays open while the network answers. Offline it returns without
// touching the copy. Failures are logged and not passed on, so the caller cannot tell from the
// return whether the copy was renewed.
void refreshPlatformDefaults(ClinicContext& clinic) {
    try {
        Central& central = Central::of(clinic.service);
        if (!central.online())
            return;
        Json copy = Json::array();
        CentralQuery query;
        // A page size, not an upper limit: with full pages, 1,200 documents take three rounds,
        // each continuing from the next mark of the page before, until that mark is empty.
        query.limit = 500;
        for (;;) {
            CentralPage page =
                central.documents().list(clinic.organizationId, "platform_role_defaults", query);
            // The document's id is the role code. A document without permissions is kept with
            // null, which keepPlatformDefaults loops over zero times, so that role gets no rows
            // and falls back to the built-in layer.
            for (const auto& d : page.items)
                copy.push_back(
                    {{"role", d.id}, {"permissions", d.body.value("permissions", Json())}});
            if (page.next.empty())
                break;
            query.after = page.next;
        }
        clinic.db.write([&](Tx& tx) { keepPlatformDefaults(tx, copy); });
    } catch (const std::exception& e) {
        logLine(std::string("roles: the platform's defaults were not fetched: ") + e.what());
    }
}

// Replaces the whole copy. The delete comes before the shape check, so a value that is not an
// array, or an empty array, leaves the table empty and the built-in defaults in force. Both steps
// run in the caller's transaction, so the old rows are given up only together with the arrival of
// the new ones.
void keepPlatformDefaults(Tx& tx, const Json& roles) {
    tx.exec("DELETE FROM platform_role_defaults", {});
    if (!roles.is_array())
        return;
    // Only a JSON true counts as granted; a missing key, the number 1 or the text "true" gives 0.
    auto flag = [](const Json& p, const char* k) {
        return std::int64_t(p.is_object() && p.value(k, Json()) == Json(true));
    };
    for (const auto& r : roles) {
        // An entry without a text role is skipped rather than failing the batch, so one malformed
        // entry does not cost the others their rows.
        if (!r.is_object() || !r.value("role", Json()).is_string())
            continue;
        // Entries without a text feature are skipped. When a role names the same feature twice,
        // the first entry is kept, because the insert does nothing on a conflict.
        for (const auto& p : r.value("permissions", Json::array()))
            if (p.is_object() && p.value("feature", Json()).is_string())
                tx.exec("INSERT INTO platform_role_defaults (role, feature, can_view, can_create, "
                        "can_edit, can_delete) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING",
                        {r["role"].get<std::string>(), p["feature"].get<std::string>(),
                         flag(p, "canView"), flag(p, "canCreate"), flag(p, "canEdit"),
                         flag(p, "canDelete")});
    }
}

// Loads both stored layers with two queries and resolves them in memory instead of calling
// permission for each of the 40 keys. The precedence has to stay the same as in permission, or the
// sections shown would differ from those that requests may use.
std::vector<std::string> permittedSections(Conn& c, const std::string& role) {
    std::map<std::string, bool> stored;
    c.each("SELECT feature, can_view FROM role_permissions WHERE role = ?", {role},
           [&](const Row& r) { stored[r.text(0)] = r.integer(1) != 0; });
    // emplace leaves a key that is already there alone, so the clinic's row wins over the
    // platform's, even when the clinic's says no.
    c.each("SELECT feature, can_view FROM platform_role_defaults WHERE role = ?", {role},
           [&](const Row& r) { stored.emplace(r.text(0), r.integer(1) != 0); });
    const Set& base = defaultSections(role);
    std::vector<std::string> out;
    // Walking the fixed list gives a steady order and drops stored rows for widgets or unknown
    // features. A stored false hides a section that the built-in set grants; the set is asked only
    // when no row exists.
    for (const auto& key : sectionKeys()) {
        auto it = stored.find(key);
        if (it != stored.end() ? it->second : base.count(key) > 0)
            out.push_back(key);
    }
    return out;
}

// Adds the site check: a custom role that is tied to another site or has been deleted sees no
// sections. Organisation administrators get no shortcut here, unlike in allow, so their list
// follows the stored and built-in layers.
std::vector<std::string> permittedSections(Conn& c, const Caller& caller) {
    if (!grantsAt(c, caller.role, caller.siteId))
        return {};
    return permittedSections(c, caller.role);
}

// The third step copies the codes of the roles that exist at that moment, so it must come after
// the step that creates custom_roles. Display names are unique regardless of case, role codes only
// as exact text.
std::vector<std::string> migrations() {
    return {R"(CREATE TABLE role_permissions (
        role TEXT NOT NULL,
        feature TEXT NOT NULL,
        can_view INTEGER NOT NULL DEFAULT 0,
        can_create INTEGER NOT NULL DEFAULT 0,
        can_edit INTEGER NOT NULL DEFAULT 0,
        can_delete INTEGER NOT NULL DEFAULT 0,
        updated_at TEXT,
        PRIMARY KEY (role, feature)
    ))",
            R"(CREATE TABLE custom_roles (
        id TEXT PRIMARY KEY,
        role_name TEXT NOT NULL UNIQUE,
        display_name TEXT NOT NULL,
        description TEXT,
        site_id TEXT,
        base_role TEXT,
        created_at TEXT NOT NULL
    );
    CREATE UNIQUE INDEX custom_roles_by_display_name ON custom_roles (display_name COLLATE NOCASE);)",
            // Every code a custom role was given, kept after the role is deleted.
            R"(CREATE TABLE custom_role_codes (
        role_name TEXT PRIMARY KEY,
        given_at TEXT NOT NULL
    );
    INSERT OR IGNORE INTO custom_role_codes (role_name, given_at)
        SELECT role_name, created_at FROM custom_roles;)",
            // The platform's role defaults as last fetched from the central system.
            R"(CREATE TABLE platform_role_defaults (
        role TEXT NOT NULL,
        feature TEXT NOT NULL,
        can_view INTEGER NOT NULL DEFAULT 0,
        can_create INTEGER NOT NULL DEFAULT 0,
        can_edit INTEGER NOT NULL DEFAULT 0,
        can_delete INTEGER NOT NULL DEFAULT 0,
        PRIMARY KEY (role, feature)
    ))"};
}

// Asks three places, because a deleted custom role is gone from custom_roles while its code may
// live on in custom_role_codes or on a user. If such a code were given out again, the people still
// carrying it would take on the new role's rights. Users marked as deleted count as well.
bool isRoleCodeUsed(Conn& c, const std::string& code) {
    return isKnownRole(c, code) ||
           c.one("SELECT 1 FROM custom_role_codes WHERE role_name = ?", {code}).has_value() ||
           c.one("SELECT 1 FROM users WHERE role = ? LIMIT 1", {code}).has_value();
}

// Meant for each new custom role, since the migration covers only those that existed when it ran.
// Noting a code again changes nothing and keeps its first given_at.
void noteRoleCode(Tx& tx, const std::string& code) {
    tx.exec("INSERT INTO custom_role_codes (role_name, given_at) VALUES (?, ?) ON CONFLICT "
            "DO NOTHING",
            {code, nowIso()});
}

// Two checks in turn: the route's own list of roles, then the permission for its section. An empty
// list or an empty section switches that check off. The list comes first and binds organisation
// administrators too, because their shortcut applies only to the section.
bool allow(const Caller& caller, const RouteAccess& access, const Request& request) {
    if (!access.roles.empty() &&
        std::find(access.roles.begin(), access.roles.end(), caller.role) == access.roles.end())
        return false;
    if (access.section.empty())
        return true;
    if (isOrganisationAdmin(caller.role))
        return true;
    // Reads the stored permissions on each call rather than from the token, so a change to the
    // matrix applies to the caller's next request. The site check and the permission are read on
    // the same connection.
    const Permission p = request.clinic().db.read([&](Conn& c) {
        return grantsAt(c, caller.role, caller.siteId) ? permission(c, caller.role, access.section)
                                                       : Permission{};
    });
    // Reading needs the view right, POST create and DELETE delete. Every other method, PUT and
    // PATCH among them, falls through to the edit right, so a POST route that changes an existing
    // record still asks for create.
    const std::string& m = request.method;
    if (m == "GET" || m == "HEAD")
        return p.canView;
    if (m == "POST")
        return p.canCreate;
    if (m == "DELETE")
        return p.canDelete;
    return p.canEdit;
}

} // namespace svc::roles
