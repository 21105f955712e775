#include "access/roles_matrix.h"

#include "core/module.h"

#include <algorithm>
#include <map>

namespace svc::roles {
namespace {

using Set = std::set<std::string>;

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
        t["CASHIER_EXTRA"] = {"dashboard", "patients", "visits",    "queue", "billing",
                              "finance",   "schemes",  "incidents", "tasks", "sla",
                              "my-shift",  "reports",  "help"};
        t["RECORDS_OFFICER"] = {"dashboard", "patients", "visits",   "billing", "timeline",
                                "incidents", "tasks",    "my-shift", "reports", "help"};
        t["KITCHEN_STAFF"] = {"dashboard", "inpatient", "incidents", "tasks", "my-shift", "help"};
        t["SECURITY"] = {"dashboard", "visitors", "incidents", "tasks", "my-shift", "help"};
        t["GUEST"] = {"dashboard", "help"};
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
                                                  "GUEST"};
    return list;
}

bool isPlatformRole(const std::string& role) {
    return role.rfind("PLATFORM_", 0) == 0;
}

bool isAdminPortalRole(const std::string& role) {
    return role == "INSTITUTIONAL_OWNER" || role == "ORG_ADMIN" || role == "SITE_ADMIN";
}

bool isAdminRole(const std::string& role) {
    return role == "PLATFORM_SUPER_ADMIN" || role == "PLATFORM_SUPPORT_ADMIN" ||
           role == "INSTITUTIONAL_OWNER" || role == "ORG_ADMIN" || role == "SITE_ADMIN" ||
           role == "MEDICAL_DIRECTOR";
}

bool isOrganisationAdmin(const std::string& role) {
    return isPlatformRole(role) || role == "INSTITUTIONAL_OWNER" || role == "ORG_ADMIN";
}

const std::set<std::string>& defaultSections(const std::string& role) {
    static const Set none;
    auto it = defaults().find(role);
    return it == defaults().end() ? none : it->second;
}

Permission permission(Conn& c, const std::string& role, const std::string& key) {
    if (auto row = c.one("SELECT can_view, can_create, can_edit, can_delete FROM role_permissions "
                         "WHERE role = ? AND feature = ?",
                         {role, key}))
        return {row->integer(0) != 0, row->integer(1) != 0, row->integer(2) != 0,
                row->integer(3) != 0, true};
    const bool granted = defaultSections(role).count(key) > 0;
    return {granted, granted, granted, granted, false};
}

std::vector<std::string> permittedSections(Conn& c, const std::string& role) {
    std::map<std::string, bool> stored;
    c.each("SELECT feature, can_view FROM role_permissions WHERE role = ?", {role},
           [&](const Row& r) { stored[r.text(0)] = r.integer(1) != 0; });
    const Set& base = defaultSections(role);
    std::vector<std::string> out;
    for (const auto& key : sectionKeys()) {
        auto it = stored.find(key);
        if (it != stored.end() ? it->second : base.count(key) > 0)
            out.push_back(key);
    }
    return out;
}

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
    ))"};
}

bool allow(const Caller& caller, const RouteAccess& access, const Request& request) {
    if (!access.roles.empty() &&
        std::find(access.roles.begin(), access.roles.end(), caller.role) == access.roles.end())
        return false;
    if (access.section.empty())
        return true;
    if (isOrganisationAdmin(caller.role))
        return true;
    const Permission p = request.clinic().db.read(
        [&](Conn& c) { return permission(c, caller.role, access.section); });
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
