/*
 * Keeps the navigation menus as static tables and picks from them the entries a role sees.
 * visibleNav makes the choice: it handles the platform, network practitioner, administrator portal
 * and practice cases in that order, and otherwise filters mainMenu by role list, administrator
 * flag and section. _adminMenu arranges adminList in the order given by adminMenuPlaces, so an
 * ordered administrator entry needs a row in both. The tables share integer page ids, and _title
 * turns such an id into a page heading whichever menu it came from. The tables are function-local
 * statics, built on first use and returned by const reference.
 */
#include "shell/nav_items.h"

#include "kit/roles.h"

#include <QRegularExpression>

namespace {
// A null string for entries of the platform menu that belong to no group; adminList writes
// QString() for the same purpose.
const QString noGroup;
// Serves as a group name and also as the key by which _adminMenu separates the entries it orders
// from those it appends at the end. mainMenu files Backup, Online sync and Updates under
// "Computer" instead, so the two texts are not interchangeable.
const QString thisComputer = QStringLiteral("This computer");
// Who approves a critical limit and the imaging alerts, as the service holds it.
const QStringList criticalLimitReviewers{Roles::MEDICAL_DIRECTOR, Roles::DOCTOR,
                                         QStringLiteral("CONSULTANT")};
} // namespace

// Each row gives id, label, icon name, group and section key, then optionally the adminOnly flag
// and a role list. visibleNav lets a role list outrank adminOnly, and adminOnly outrank the
// section key. A row with none of the three, such as Dashboard, is shown to whoever is given this
// menu.
const NavItems& mainMenu() {
    // Row order is the order in which visibleNav returns the entries. Rows of one group are not
    // adjacent: Check-In Board is Clinical but follows Reports, which is Operations, so code that
    // draws group headings can't assume contiguous groups. A section key may open several entries:
    // "pharmacy" governs both Pharmacy (2) and Stock (5), so granting or withholding it moves the
    // two together.
    static const NavItems items{
        {-1, QStringLiteral("Dashboard"), QStringLiteral("dashboard"), QStringLiteral("Main"),
         std::nullopt},
        {0, QStringLiteral("Patients"), QStringLiteral("people"), QStringLiteral("Clinical"),
         QStringLiteral("patients")},
        {1, QStringLiteral("Today's Queue"), QStringLiteral("queue"), QStringLiteral("Clinical"),
         QStringLiteral("visits")},
        {3, QStringLiteral("Appointments"), QStringLiteral("event"), QStringLiteral("Clinical"),
         QStringLiteral("appointments")},
        {4, QStringLiteral("Lab Queue"), QStringLiteral("science"), QStringLiteral("Clinical"),
         QStringLiteral("lab-queue")},
        // The clinical reviewers approve the critical limits the administrators save.
        {Page::criticalResults, QStringLiteral("Critical Results"),
         QStringLiteral("notification_important"), QStringLiteral("Clinical"), std::nullopt, false,
         criticalLimitReviewers},
        {2, QStringLiteral("Pharmacy"), QStringLiteral("medication"), QStringLiteral("Clinical"),
         QStringLiteral("pharmacy")},
        {70, QStringLiteral("Billing"), QStringLiteral("receipt"), QStringLiteral("Operations"),
         QStringLiteral("billing")},
        {5, QStringLiteral("Stock"), QStringLiteral("inventory"), QStringLiteral("Operations"),
         QStringLiteral("pharmacy")},
        {6, QStringLiteral("Reports"), QStringLiteral("bar-chart"), QStringLiteral("Operations"),
         QStringLiteral("reports")},
        {75, QStringLiteral("Check-In Board"), QStringLiteral("person-check"),
         QStringLiteral("Clinical"), QStringLiteral("check-in")},
        {77, QStringLiteral("Home visit requests"), QStringLiteral("house"),
         QStringLiteral("Clinical"), QStringLiteral("home-visits")},
        {73, QStringLiteral("Referrals & Bookings"), QStringLiteral("swap"),
         QStringLiteral("Clinical"), QStringLiteral("referrals")},
        {74, QStringLiteral("Patient Timeline"), QStringLiteral("timeline"),
         QStringLiteral("Clinical"), QStringLiteral("timeline")},
        {85, QStringLiteral("Telemedicine"), QStringLiteral("video"), QStringLiteral("Clinical"),
         QStringLiteral("telemedicine")},
        {79, QStringLiteral("Inpatient"), QStringLiteral("bed"), QStringLiteral("Clinical"),
         QStringLiteral("inpatient")},
        {81, QStringLiteral("Radiology"), QStringLiteral("image-search"),
         QStringLiteral("Clinical"), QStringLiteral("radiology")},
        {82, QStringLiteral("Theatre"), QStringLiteral("hospital"), QStringLiteral("Clinical"),
         QStringLiteral("theatre")},
        {83, QStringLiteral("Physiotherapy"), QStringLiteral("stretch"), QStringLiteral("Clinical"),
         QStringLiteral("physio")},
        {84, QStringLiteral("Mortuary"), QStringLiteral("folder-special"),
         QStringLiteral("Clinical"), QStringLiteral("mortuary")},
        {86, QStringLiteral("Specialty Care"), QStringLiteral("healing"),
         QStringLiteral("Clinical"), QStringLiteral("specialty")},
        {76, QStringLiteral("Velmora Network Bookings"), QStringLiteral("event_note"),
         QStringLiteral("Clinical"), QStringLiteral("network-bookings")},
        {78, QStringLiteral("Lab Inventory"), QStringLiteral("inventory_2"),
         QStringLiteral("Operations"), QStringLiteral("lab-inventory")},
        {71, QStringLiteral("Finance+"), QStringLiteral("account_balance"),
         QStringLiteral("Operations"), QStringLiteral("finance")},
        {72, QStringLiteral("Expenditures"), QStringLiteral("money_off"),
         QStringLiteral("Operations"), QStringLiteral("expenditures")},
        {87, QStringLiteral("Visitor Passes"), QStringLiteral("badge"),
         QStringLiteral("Operations"), QStringLiteral("visitors")},
        {88, QStringLiteral("Shift Summary"), QStringLiteral("summarize"),
         QStringLiteral("Operations"), QStringLiteral("shift-summary")},
        {80, QStringLiteral("Shift Handover"), QStringLiteral("sync_alt"),
         QStringLiteral("Operations"), QStringLiteral("handover")},
        {89, QStringLiteral("Tasks"), QStringLiteral("assignment_turned_in"),
         QStringLiteral("Operations"), QStringLiteral("tasks")},
        {90, QStringLiteral("Approvals"), QStringLiteral("approval"), QStringLiteral("Operations"),
         QStringLiteral("approvals")},
        {91, QStringLiteral("My Shift"), QStringLiteral("schedule"), QStringLiteral("Operations"),
         QStringLiteral("my-shift")},
        {29, QStringLiteral("Incidents"), QStringLiteral("monitor-heart"),
         QStringLiteral("Operations"), QStringLiteral("incidents")},
        {25, QStringLiteral("Schemes / Insurance"), QStringLiteral("layers"),
         QStringLiteral("Operations"), QStringLiteral("schemes")},
        {26, QStringLiteral("Claims"), QStringLiteral("quote"), QStringLiteral("Operations"),
         QStringLiteral("claims")},
        {92, QStringLiteral("Help / SOPs"), QStringLiteral("help_outline"),
         QStringLiteral("Operations"), QStringLiteral("help")},
        {93, QStringLiteral("Equipment"), QStringLiteral("build"), QStringLiteral("Operations"),
         QStringLiteral("equipment")},
        {94, QStringLiteral("AI Assist"), QStringLiteral("psychology"), QStringLiteral("Clinical"),
         QStringLiteral("ai-assist")},
        {95, QStringLiteral("CDS"), QStringLiteral("fact_check"), QStringLiteral("Clinical"),
         QStringLiteral("cds")},
        {96, QStringLiteral("Self-request"), QStringLiteral("post_add"), QStringLiteral("Clinical"),
         QStringLiteral("self-request")},
        {97, QStringLiteral("My Practice"), QStringLiteral("storefront"),
         QStringLiteral("Clinical"), QStringLiteral("practice")},
        {98, QStringLiteral("Appointments Queue"), QStringLiteral("pending_actions"),
         QStringLiteral("Clinical"), QStringLiteral("queue")},
        {99, QStringLiteral("SLA Monitor"), QStringLiteral("timer"), QStringLiteral("Operations"),
         QStringLiteral("sla")},
        {7, QStringLiteral("Staff"), QStringLiteral("badge"), QStringLiteral("Administration"),
         std::nullopt, true},
        {8, QStringLiteral("Email"), QStringLiteral("email"), QStringLiteral("Administration"),
         std::nullopt, true},
        {11, QStringLiteral("Review"), QStringLiteral("rate_review"),
         QStringLiteral("Administration"), std::nullopt, true},
        {9, QStringLiteral("Backup"), QStringLiteral("backup"), QStringLiteral("Computer"),
         std::nullopt, true},
        {10, QStringLiteral("Online sync"), QStringLiteral("sync"), QStringLiteral("Computer"),
         std::nullopt, true},
        {12, QStringLiteral("Updates"), QStringLiteral("system-update"), QStringLiteral("Computer"),
         std::nullopt},
    };
    return items;
}

// The pool from which _adminMenu builds its menu. A row without the thisComputer group appears
// only if adminMenuPlaces names its id; a row with that group is appended without being named
// there. Labels may differ from mainMenu for the same id: 7 is "Staff" there and "Staff
// Management" here.
const NavItems& adminList() {
    // For rows outside thisComputer the order here has no effect on the menu, since
    // adminMenuPlaces decides it. The thisComputer rows do appear in the order written: Email,
    // Review, Backup, Online sync, Updates.
    static const NavItems items{
        {-1, QStringLiteral("Sites & Network"), QStringLiteral("hub"), QString()},
        {7, QStringLiteral("Staff Management"), QStringLiteral("groups"), QString()},
        {28, QStringLiteral("Wards & Beds"), QStringLiteral("bed"), QString()},
        {0, QStringLiteral("Patients & Visits"), QStringLiteral("person-check"), QString()},
        {20, QStringLiteral("Departments"), QStringLiteral("building"), QString()},
        {21, QStringLiteral("Providers"), QStringLiteral("calendar-check"), QString()},
        {22, QStringLiteral("Service Catalog"), QStringLiteral("inventory"), QString()},
        {23, QStringLiteral("Custom Fees / Tariff"), QStringLiteral("money"), QString()},
        {24, QStringLiteral("Insurance"), QStringLiteral("shield-check"), QString()},
        {25, QStringLiteral("Schemes / Claims"), QStringLiteral("layers"), QString()},
        {27, QStringLiteral("Settlements"), QStringLiteral("payments"), QString()},
        {50, QStringLiteral("Pesapal Payments"), QStringLiteral("credit-card"), QString()},
        {6, QStringLiteral("Reports"), QStringLiteral("bar-chart"), QString()},
        {41, QStringLiteral("Analytics"), QStringLiteral("insights"), QString()},
        {30, QStringLiteral("Audit Logs"), QStringLiteral("assignment"), QString()},
        {29, QStringLiteral("Incidents"), QStringLiteral("monitor-heart"), QString()},
        {39, QStringLiteral("Role Permissions"), QStringLiteral("admin_panel_settings"), QString()},
        {56, QStringLiteral("Data Import (CSV/Excel)"), QStringLiteral("upload_file"), QString()},
        {32, QStringLiteral("Shifts & Attendance"), QStringLiteral("schedule"), QString()},
        {34, QStringLiteral("SLA"), QStringLiteral("timer"), QString()},
        {36, QStringLiteral("Config Builder"), QStringLiteral("settings"), QString()},
        {35, QStringLiteral("Workflows"), QStringLiteral("account_tree"), QString()},
        {33, QStringLiteral("Site Templates"), QStringLiteral("document"), QString()},
        {38, QStringLiteral("Knowledge Base"), QStringLiteral("book"), QString()},
        {51, QStringLiteral("CDS Feedback"), QStringLiteral("medical-services"), QString()},
        {31, QStringLiteral("Disease Catalog"), QStringLiteral("coronavirus"), QString()},
        {58, QStringLiteral("Critical Results"), QStringLiteral("notification_important"),
         QString()},
        {112, QStringLiteral("Network Documentation"), QStringLiteral("folder-open"), QString()},
        {113, QStringLiteral("My Agreements"), QStringLiteral("document"), QString()},
        {114, QStringLiteral("Hospital verification"), QStringLiteral("verified"), QString()},
        {59, QStringLiteral("Healthcare Network"), QStringLiteral("share"), QString()},
        {40, QStringLiteral("Monitoring"), QStringLiteral("speed"), QString()},
        {57, QStringLiteral("Data Browser"), QStringLiteral("storage"), QString()},
        // Never shown: no place names them.
        {26, QStringLiteral("Claims"), QStringLiteral("quote"), QString()},
        {42, QStringLiteral("Cache & Reset"), QStringLiteral("refresh"), QString()},
        {37, QStringLiteral("Config Builder: Pick-lists"), QStringLiteral("list"), QString()},
        {52, QStringLiteral("SLA Metrics"), QStringLiteral("timer"), QString()},
        {53, QStringLiteral("Shift Alerts"), QStringLiteral("notifications"), QString()},
        {54, QStringLiteral("Shift Coverage"), QStringLiteral("event_available"), QString()},
        {55, QStringLiteral("Attendance Report"), QStringLiteral("fact_check"), QString()},
        {8, QStringLiteral("Email"), QStringLiteral("email"), thisComputer},
        {11, QStringLiteral("Review"), QStringLiteral("rate_review"), thisComputer},
        {9, QStringLiteral("Backup"), QStringLiteral("backup"), thisComputer},
        {10, QStringLiteral("Online sync"), QStringLiteral("sync"), thisComputer},
        {12, QStringLiteral("Updates"), QStringLiteral("system-update"), thisComputer},
    };
    return items;
}

// Ids of the ordered part of the administrator menu, from top to bottom. _adminMenu looks each one
// up in adminList, and an id without a matching row there adds nothing and raises no error, so a
// new page has to be added in both places.
const QList<int>& adminMenuPlaces() {
    // Ids must not repeat, because _adminMenu adds an entry for every occurrence. The thisComputer
    // ids 8 to 12 stay out of this list, as they are appended separately.
    static const QList<int> places{-1, 7,  28, 0,  20, 21,  22,  23,  24, 25, 27,
                                   50, 6,  41, 30, 29, 39,  56,  32,  34, 36, 35,
                                   33, 38, 51, 31, 58, 112, 113, 114, 59, 40, 57};
    return places;
}

// The menu of a platform role that is not acting inside an organisation. visibleNav returns it
// whole, without a section or role filter, and _title also takes page headings from its labels, so
// rewording a label here can change a heading too.
const NavItems& platformMenu() {
    // Ids 30, 40, 42, 57, 59 and 112 also have rows in adminList, so an id alone does not tell
    // which menu an entry came from.
    static const NavItems items{
        {59, QStringLiteral("Healthcare Network"), QStringLiteral("share"), noGroup},
        {101, QStringLiteral("Hospitals"), QStringLiteral("building"), noGroup},
        {102, QStringLiteral("Document review"), QStringLiteral("document"), noGroup},
        {103, QStringLiteral("Users"), QStringLiteral("manage-accounts"), noGroup},
        {104, QStringLiteral("Roles & permissions"), QStringLiteral("key"), noGroup},
        {105, QStringLiteral("Independent Practices"), QStringLiteral("medical-services"), noGroup},
        {107, QStringLiteral("Website Enquiries"), QStringLiteral("mail"), noGroup},
        {108, QStringLiteral("SEO Intelligence"), QStringLiteral("trending-up"), noGroup},
        {109, QStringLiteral("Launch switches"), QStringLiteral("toggle"), noGroup},
        {110, QStringLiteral("Marketplace"), QStringLiteral("storefront"), noGroup},
        {111, QStringLiteral("Compliance"), QStringLiteral("gavel"), noGroup},
        {112, QStringLiteral("Network Documentation"), QStringLiteral("folder-open"), noGroup},
        {30, QStringLiteral("Audit Logs"), QStringLiteral("assignment"), noGroup},
        {40, QStringLiteral("Monitoring"), QStringLiteral("speed"), noGroup},
        {57, QStringLiteral("Data Browser"), QStringLiteral("storage"), noGroup},
        {42, QStringLiteral("Cache & Reset"), QStringLiteral("refresh"), noGroup},
    };
    return items;
}

// The complete menu for the network practitioner role. visibleNav returns it before it looks at
// sections or administrator rights, so neither can add to these entries.
const NavItems& networkPractitionerMenu() {
    static const NavItems items{
        {115, QStringLiteral("My network profile"), QStringLiteral("badge"),
         QStringLiteral("Main")},
        {12, QStringLiteral("Updates"), QStringLiteral("system-update"), thisComputer},
    };
    return items;
}

// Kept apart from the tables because visibleNav puts it in front of the administrator menu just
// while a platform role is acting; platformMenu itself has no use for a way back.
const NavItem& backToPlatformItem() {
    static const NavItem item{Page::backToPlatform, QStringLiteral("Back to platform"),
                              QStringLiteral("arrow-back"), noGroup};
    return item;
}

// Gives the section keys for a role when the caller of visibleNav has no section list to pass. The
// two kinds of "nothing" differ: std::nullopt means the role has no row, and visibleNav then
// applies no section filter, while an empty set would hide every entry that depends on a section.
// Keep that distinction when changing the return values.
std::optional<QSet<QString>> fallbackSections(const std::optional<QString>& role) {
    // One row may serve several roles that share the same rights, for instance IMAGING and
    // RADIOLOGIST. Splitting such a pair means copying the section list into a new row.
    struct Row {
        QStringList roles;
        QStringList sections;
    };
    // Section keys must match those in mainMenu letter for letter, since they are compared as
    // plain strings and a misspelt key simply opens nothing. No row lists "practice", so My
    // Practice is not granted through this table. The bare literals depend on QString's implicit
    // conversion from const char*, so the table won't compile with QT_NO_CAST_FROM_ASCII defined.
    static const QList<Row> table{
        {{"PLATFORM_SUPER_ADMIN"},
         {"home-visits",  "dashboard", "patients",     "visits",    "queue",         "self-request",
          "referrals",    "billing",   "expenditures", "pharmacy",  "timeline",      "claims",
          "telemedicine", "ai-assist", "cds",          "lab-queue", "lab-inventory", "equipment",
          "incidents",    "inpatient", "radiology",    "theatre",   "physio",        "mortuary",
          "tasks",        "approvals", "sla",          "my-shift",  "reports",       "help"}},
        {{"PLATFORM_SUPPORT_ADMIN"},
         {"home-visits", "dashboard",    "patients",  "visits",        "queue",     "referrals",
          "billing",     "expenditures", "pharmacy",  "timeline",      "claims",    "telemedicine",
          "ai-assist",   "cds",          "lab-queue", "lab-inventory", "equipment", "incidents",
          "inpatient",   "radiology",    "theatre",   "physio",        "mortuary",  "tasks",
          "approvals",   "sla",          "my-shift",  "reports",       "help"}},
        {{"INSTITUTIONAL_OWNER", "ORG_ADMIN"}, {"home-visits",  "dashboard",    "network-bookings",
                                                "patients",     "visits",       "queue",
                                                "referrals",    "billing",      "finance",
                                                "expenditures", "pharmacy",     "timeline",
                                                "claims",       "telemedicine", "ai-assist",
                                                "cds",          "lab-queue",    "lab-inventory",
                                                "equipment",    "incidents",    "inpatient",
                                                "radiology",    "theatre",      "physio",
                                                "mortuary",     "tasks",        "approvals",
                                                "sla",          "my-shift",     "reports",
                                                "help",         "specialty"}},
        {{"SITE_ADMIN"}, {"home-visits", "dashboard",     "patients",  "visits",
                          "queue",       "self-request",  "referrals", "billing",
                          "finance",     "expenditures",  "pharmacy",  "timeline",
                          "claims",      "telemedicine",  "ai-assist", "cds",
                          "lab-queue",   "lab-inventory", "equipment", "incidents",
                          "inpatient",   "radiology",     "theatre",   "physio",
                          "mortuary",    "appointments",  "check-in",  "network-bookings",
                          "visitors",    "shift-summary", "handover",  "schemes",
                          "tasks",       "approvals",     "sla",       "my-shift",
                          "reports",     "help",          "specialty"}},
        {{"DOCTOR"},
         {"dashboard", "patients",  "visits",    "queue",        "referrals", "billing",
          "pharmacy",  "timeline",  "claims",    "telemedicine", "ai-assist", "cds",
          "lab-queue", "equipment", "incidents", "inpatient",    "radiology", "theatre",
          "physio",    "mortuary",  "tasks",     "approvals",    "sla",       "my-shift",
          "reports",   "help",      "specialty"}},
        {{"DENTIST"},
         {"dashboard", "patients",  "visits",    "queue",        "referrals", "billing",
          "pharmacy",  "timeline",  "claims",    "telemedicine", "ai-assist", "cds",
          "equipment", "incidents", "inpatient", "radiology",    "theatre",   "tasks",
          "approvals", "my-shift",  "reports",   "help",         "specialty"}},
        {{"CONSULTANT"},
         {"dashboard", "patients",  "visits",    "queue",        "referrals", "billing",
          "pharmacy",  "timeline",  "claims",    "telemedicine", "ai-assist", "cds",
          "equipment", "incidents", "inpatient", "radiology",    "theatre",   "physio",
          "tasks",     "approvals", "my-shift",  "reports",      "help",      "specialty"}},
        {{"THERAPIST"},
         {"dashboard", "patients", "visits", "queue", "referrals", "billing", "timeline",
          "telemedicine", "equipment", "incidents", "physio", "tasks", "my-shift", "reports",
          "help", "specialty"}},
        {{"IMAGING", "RADIOLOGIST"},
         {"dashboard", "patients", "visits", "queue", "billing", "timeline", "equipment",
          "incidents", "radiology", "tasks", "sla", "my-shift", "reports", "help"}},
        {{"NURSE"}, {"dashboard", "patients",     "visits",   "queue",     "referrals", "billing",
                     "timeline",  "telemedicine", "cds",      "equipment", "incidents", "inpatient",
                     "handover",  "mortuary",     "tasks",    "approvals", "sla",       "my-shift",
                     "reports",   "help",         "specialty"}},
        {{"RECEPTION"},
         {"home-visits", "dashboard", "patients", "visits", "queue", "self-request", "incidents",
          "appointments", "check-in", "network-bookings", "visitors", "shift-summary", "tasks",
          "sla", "my-shift", "reports", "help", "specialty"}},
        {{"CASHIER"},
         {"dashboard", "patients", "visits", "queue", "referrals", "billing", "finance", "schemes",
          "equipment", "incidents", "tasks", "approvals", "sla", "my-shift", "reports", "help",
          "specialty"}},
        {{"ACCOUNTANT"},
         {"dashboard", "patients", "billing", "finance", "schemes", "expenditures", "equipment",
          "incidents", "tasks", "approvals", "my-shift", "reports", "help", "specialty"}},
        {{"LAB_TECHNICIAN"},
         {"dashboard", "patients", "visits", "self-request", "lab-queue", "lab-inventory",
          "equipment", "incidents", "tasks", "sla", "my-shift", "reports", "help"}},
        {{"PHARMACIST"},
         {"dashboard", "patients", "self-request", "pharmacy", "equipment", "incidents", "tasks",
          "my-shift", "reports", "help"}},
        {{"MEDICAL_DIRECTOR"},
         {"home-visits",  "dashboard", "patients",     "visits",    "queue",         "referrals",
          "billing",      "finance",   "expenditures", "pharmacy",  "timeline",      "claims",
          "telemedicine", "ai-assist", "cds",          "lab-queue", "lab-inventory", "equipment",
          "incidents",    "inpatient", "radiology",    "theatre",   "physio",        "mortuary",
          "tasks",        "approvals", "sla",          "my-shift",  "reports",       "help",
          "specialty"}},
        {{"ANAESTHESIOLOGIST"},
         {"dashboard", "patients", "visits", "queue", "referrals", "pharmacy", "timeline",
          "telemedicine", "cds", "equipment", "incidents", "inpatient", "theatre", "tasks",
          "approvals", "sla", "my-shift", "reports", "help"}},
        {{"PHARMACY_ADMIN"},
         {"dashboard", "patients", "self-request", "pharmacy", "billing", "lab-inventory",
          "equipment", "incidents", "expenditures", "tasks", "approvals", "sla", "my-shift",
          "reports", "help"}},
        {{"CASHIER_EXTRA"},
         {"dashboard", "patients", "visits", "queue", "billing", "finance", "schemes", "incidents",
          "tasks", "sla", "my-shift", "reports", "help"}},
        {{"RECORDS_OFFICER"},
         {"dashboard", "patients", "visits", "billing", "timeline", "incidents", "tasks",
          "my-shift", "reports", "help"}},
        {{"KITCHEN_STAFF"}, {"dashboard", "inpatient", "incidents", "tasks", "my-shift", "help"}},
        {{"SECURITY"}, {"dashboard", "visitors", "incidents", "tasks", "my-shift", "help"}},
        {{"GUEST"}, {"dashboard", "help"}},
        {{"THEATRE_ASSISTANT", "PLASTICS_ASSISTANT"},
         {"dashboard", "patients", "visits", "queue", "pharmacy", "timeline", "equipment",
          "incidents", "inpatient", "theatre", "tasks", "my-shift", "reports", "help"}},
        {{"MIDWIFE"},
         {"dashboard",    "patients", "visits",    "queue",     "referrals", "billing",  "timeline",
          "telemedicine", "cds",      "equipment", "incidents", "inpatient", "handover", "tasks",
          "approvals",    "sla",      "my-shift",  "reports",   "help",      "specialty"}},
    };
    // Must come before the search, which dereferences role.
    if (!role)
        return std::nullopt;
    // The first row naming the role wins and the match is case-sensitive. A role repeated in a
    // later row would have that later row ignored, not merged. KITCHEN_STAFF, for example, yields
    // six keys: dashboard, inpatient, incidents, tasks, my-shift and help.
    for (const Row& row : table)
        if (row.roles.contains(*role))
            return QSet<QString>(row.sections.begin(), row.sections.end());
    // A role that is set but has no row ends here, with the same result as a missing role.
    return std::nullopt;
}

// Builds the section set for an independent practice, in the form visibleNav takes as
// practiceSections. Passing that set switches visibleNav to its practice branch, so this result
// replaces the role's own sections and is not added to them.
QSet<QString> practiceSectionSet(bool physiotherapyApproved) {
    // With "physio" kept, these twelve keys lead visibleNav to thirteen entries: eleven matched by
    // key, plus Dashboard and Updates, which carry no section. Without it there are twelve.
    QSet<QString> set{
        QStringLiteral("dashboard"), QStringLiteral("home-visits"),  QStringLiteral("patients"),
        QStringLiteral("visits"),    QStringLiteral("appointments"), QStringLiteral("billing"),
        QStringLiteral("specialty"), QStringLiteral("physio"),       QStringLiteral("timeline"),
        QStringLiteral("tasks"),     QStringLiteral("help"),         QStringLiteral("practice")};
    // Starting from the full set and removing one key keeps the approved and unapproved cases from
    // drifting apart when a key is added.
    if (!physiotherapyApproved)
        set.remove(QStringLiteral("physio"));
    return set;
}

// Joins adminList and adminMenuPlaces into one menu: first the placed entries in place order, then
// the thisComputer entries. The excluded ids affect the first part only. With {40, 42} the result
// has 37 entries: 33 places less id 40, plus five for this computer; 42 has no place, so excluding
// it takes nothing away.
NavItems _adminMenu(const QSet<int>& excluded) {
    NavItems menu;
    // The outer loop runs over the places and the inner one over the rows, and that nesting is
    // what makes the place order win. Swapping them would give the order of adminList.
    for (int id : adminMenuPlaces()) {
        if (excluded.contains(id))
            continue;
        // The group test keeps a thisComputer row from being added here as well as in the loop
        // below, even if its id were given a place.
        for (const NavItem& item : adminList())
            if (item.id == id && item.group != thisComputer) {
                menu << item;
                // Stops at the first row with this id, so a second row with the same id could not
                // show up twice for one place.
                break;
            }
    }
    // This pass does not consult excluded, so putting 8 to 12 in that set would not hide these
    // entries.
    for (const NavItem& item : adminList())
        if (item.group == thisComputer)
            menu << item;
    return menu;
}

// Chooses the menu for one user. The early returns go from the most specific case to the general
// one, so their order matters. For sections, std::nullopt means "not known, use the fallback
// table", whereas an empty list means "no sections granted". practiceSections, when set, marks an
// independent practice and takes the place of both sections and the fallback, but it does not
// override the platform and network practitioner cases above it.
NavItems visibleNav(const std::optional<QString>& role, bool acting,
                    const std::optional<QStringList>& sections,
                    const std::optional<QSet<QString>>& practiceSections) {
    // Has to precede the plain platform test below, which would also match and return the platform
    // menu. The exclusions drop My Agreements (113) and Hospital verification (114) while a
    // platform role works inside an organisation. The result is the way back, 31 placed entries
    // and the five for this computer.
    if (acting && isPlatformRole(role))
        return NavItems{backToPlatformItem()} + _adminMenu({42, 113, 114});
    // Comparing an empty optional with a string gives false, so a missing role falls through here
    // without a separate check.
    if (role == Roles::NETWORK_PRACTITIONER)
        return networkPractitionerMenu();
    if (isPlatformRole(role))
        return platformMenu();
    // A practice is kept out of the portal even if its role would qualify, so that it reaches the
    // practice branch further down.
    if (!practiceSections && usesAdminPortal(role)) {
        // The organisation's own administrators switch the network on and browse its data.
        QSet<int> excluded{40, 42};
        // A site administrator loses four more pages than the other portal roles: Custom Fees /
        // Tariff (23), CDS Feedback (51), My Agreements (113) and Hospital verification (114).
        // That leaves 28 placed entries and the five for this computer.
        if (role == Roles::SITE_ADMIN)
            excluded += QSet<int>{23, 51, 113, 114};
        return _adminMenu(excluded);
    }
    NavItems shown;
    // In this branch the role plays no part: the practice's own section set decides, together with
    // the entry's restrictions.
    if (practiceSections) {
        for (const NavItem& item : mainMenu()) {
            // Entries reserved for administrators or for named roles are dropped outright, before
            // the section is looked at. Critical Results therefore stays hidden from a practice
            // even when its user is a doctor.
            if (item.adminOnly || !item.roles.isEmpty())
                continue;
            // The missing-section test must come first, since the right-hand side dereferences
            // item.section. It also lets Dashboard and Updates through for every practice.
            if (!item.section || practiceSections->contains(*item.section))
                shown << item;
        }
        return shown;
    }
    std::optional<QSet<QString>> allowed;
    // A list from the caller wins entirely over the fallback table; the two are not merged. An
    // empty list gives an empty set, not std::nullopt, so section entries are then hidden. Given
    // just "billing", a role that is neither an administrator nor a critical limit reviewer sees
    // Dashboard, Billing and Updates.
    if (sections)
        allowed = QSet<QString>(sections->begin(), sections->end());
    else
        allowed = fallbackSections(role);
    // A token without a role names nobody's rights, so it gets no administrator entries.
    const bool admin = isAdminRole(role);
    for (const NavItem& item : mainMenu()) {
        bool show;
        // The order of these tests is the rule. A role list settles the matter alone, so an
        // administrator who is not on it does not see Critical Results. Next come adminOnly and
        // entries without a section, and the test for an unset allowed has to stand before the
        // last branch dereferences it. Appointments has an exception: an administrator gets it
        // even if the fallback row leaves it out, but a section list passed by the caller is
        // followed as it stands.
        if (!item.roles.isEmpty())
            show = role && item.roles.contains(*role);
        else if (item.adminOnly)
            show = admin;
        else if (!item.section)
            show = true;
        else if (!allowed)
            show = true;
        else if (*item.section == QStringLiteral("appointments") && admin && !sections)
            show = true;
        else
            show = allowed->contains(*item.section);
        // Entries are appended in table order, so filtering leaves the relative order of mainMenu
        // intact.
        if (show)
            shown << item;
    }
    return shown;
}

// Makes a short mark from a site name by taking the first letter of each word of three or more
// characters, in upper case. "St Mary of the Lake" gives "MTL": "St" and "of" are too short, while
// "the" counts. The length is not capped, so a long name gives a long mark.
QString siteInitials(const std::optional<QString>& name) {
    // Covers both a missing and an empty name, and guards the dereference below.
    if (!name || name->isEmpty())
        return QStringLiteral("VVH");
    // Static so that the pattern is compiled once. It matches runs of whitespace, so tabs and
    // double spaces separate words as a single space does.
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    QString initials;
    // SkipEmptyParts drops the empty pieces that leading or trailing blanks would produce.
    // Punctuation counts towards the length: "St." has three characters and contributes an S,
    // while "St" contributes nothing.
    for (const QString& word : name->split(spaces, Qt::SkipEmptyParts))
        if (word.size() >= 3)
            initials += word.at(0).toUpper();
    // Reached with nothing collected when the name is all blanks or has only words of one or two
    // characters, such as "A B"; the same default as for a missing name is used then.
    return initials.isEmpty() ? QStringLiteral("VVH") : initials;
}

// Ids of the pages in the 100 range that platformMenu offers. The set is written out separately
// from that menu, so a page added there has to be added here too if it should count as one of
// these.
const QSet<int>& platformSectionIds() {
    // 106 is absent, as it is from platformMenu, so a range test from 101 to 112 would not be
    // equivalent. The platform entries 30, 40, 42, 57 and 59 are left out; 112 is included
    // although adminList has it as well.
    static const QSet<int> ids{101, 102, 103, 104, 105, 107, 108, 109, 110, 111, 112};
    return ids;
}

// Headings by page id, and the base layer on which _title builds. It is not a copy of the
// adminList labels: 36 reads "Config Builder: Forms" here and "Config Builder" in the menu. It
// also covers ids without a place in the administrator menu, such as 26 and 52 to 55, and ids
// found only in mainMenu, such as 72 and 85.
const QMap<int, QString>& adminListPageTitles() {
    static const QMap<int, QString> titles{
        {20, QStringLiteral("Departments")},
        {21, QStringLiteral("Providers")},
        {22, QStringLiteral("Service Catalog")},
        {23, QStringLiteral("Custom Fees / Tariff")},
        {24, QStringLiteral("Insurance")},
        {25, QStringLiteral("Schemes / Claims")},
        {26, QStringLiteral("Claims")},
        {27, QStringLiteral("Settlements")},
        {28, QStringLiteral("Wards & Beds")},
        {29, QStringLiteral("Incidents")},
        {30, QStringLiteral("Audit Logs")},
        {31, QStringLiteral("Disease Catalog")},
        {32, QStringLiteral("Shifts & Attendance")},
        {33, QStringLiteral("Site Templates")},
        {34, QStringLiteral("SLA")},
        {35, QStringLiteral("Workflows")},
        {36, QStringLiteral("Config Builder: Forms")},
        {37, QStringLiteral("Config Builder: Pick-lists")},
        {38, QStringLiteral("Knowledge Base")},
        {50, QStringLiteral("Pesapal Payments")},
        {51, QStringLiteral("CDS Feedback")},
        {52, QStringLiteral("SLA Metrics")},
        {53, QStringLiteral("Shift Alerts")},
        {54, QStringLiteral("Shift Coverage")},
        {55, QStringLiteral("Attendance Report")},
        {56, QStringLiteral("Data Import (CSV/Excel)")},
        {57, QStringLiteral("Data Browser")},
        {58, QStringLiteral("Critical Results")},
        {59, QStringLiteral("Healthcare Network")},
        {72, QStringLiteral("Expenditures")},
        {73, QStringLiteral("Referrals & Bookings")},
        {78, QStringLiteral("Lab Inventory")},
        {85, QStringLiteral("Telemedicine")},
        {92, QStringLiteral("Help / SOPs")},
    };
    return titles;
}

// Finds the heading for a page id by layering three sources, where a later one replaces an earlier
// one on the same id. The result does not depend on which menu the user came from: id 25 gives
// "Schemes / Claims" even though mainMenu calls it "Schemes / Insurance". The map is put together
// anew on every call.
QString _title(int id) {
    // Taken by value on purpose: QMap shares its data until written to, so the inserts below
    // detach this copy and leave the static map unchanged. A reference would not allow them.
    QMap<int, QString> titles = adminListPageTitles();
    // Supplies headings for 101 to 112, which neither of the other two sources holds. A platform
    // page therefore needs no further row here, unlike a new mainMenu or adminList page.
    for (const NavItem& item : platformMenu())
        titles.insert(item.id, item.label);
    // Headings that should not simply follow the menu label sit here beside many that do: 95 is
    // "CDS" in the menu and "Clinical Decision Support" as a heading, and 87 is "Visitor Passes"
    // against "Visitor Management". Some ids, such as 13 and 61, have a heading although none of
    // the menu tables lists them by that number.
    static const QList<QPair<int, QString>> fixed{
        {98, QStringLiteral("Appointments Queue")},
        {99, QStringLiteral("SLA Monitor")},
        {93, QStringLiteral("Equipment")},
        {94, QStringLiteral("AI Assist")},
        {95, QStringLiteral("Clinical Decision Support")},
        {96, QStringLiteral("Self-request")},
        {97, QStringLiteral("My Practice")},
        {70, QStringLiteral("Billing")},
        {74, QStringLiteral("Patient Timeline")},
        {75, QStringLiteral("Check-In Board")},
        {76, QStringLiteral("Velmora Network Bookings")},
        {87, QStringLiteral("Visitor Management")},
        {88, QStringLiteral("Shift Summary")},
        {80, QStringLiteral("Shift Handover")},
        {91, QStringLiteral("My Shift")},
        {77, QStringLiteral("Home visit requests")},
        {81, QStringLiteral("Radiology")},
        {82, QStringLiteral("Theatre")},
        {83, QStringLiteral("Physiotherapy")},
        {84, QStringLiteral("Mortuary")},
        {86, QStringLiteral("Specialty Care")},
        {71, QStringLiteral("Finance")},
        {79, QStringLiteral("Inpatient")},
        {89, QStringLiteral("Tasks")},
        {90, QStringLiteral("Approvals")},
        {39, QStringLiteral("Role Permissions")},
        {40, QStringLiteral("Monitoring")},
        {41, QStringLiteral("Analytics")},
        {42, QStringLiteral("Cache & Reset")},
        {61, QStringLiteral("My Profile")},
        {115, QStringLiteral("My network profile")},
        {113, QStringLiteral("My Agreements")},
        {114, QStringLiteral("Hospital verification")},
        {-1, QStringLiteral("Sites & Network Management")},
        {0, QStringLiteral("Patients & Visits")},
        {1, QStringLiteral("Visit queue")},
        {2, QStringLiteral("Pharmacy")},
        {3, QStringLiteral("Appointments")},
        {4, QStringLiteral("Laboratory")},
        {5, QStringLiteral("Stock")},
        {6, QStringLiteral("Reports")},
        {7, QStringLiteral("Staff Management")},
        {8, QStringLiteral("Email")},
        {9, QStringLiteral("Backup")},
        {10, QStringLiteral("Online sync")},
        {11, QStringLiteral("Review")},
        {12, QStringLiteral("Updates")},
        {13, QStringLiteral("Clinic dashboard")},
    };
    // Runs last, so a row in fixed has the final say: insert replaces the value already stored
    // under a key. Ids 40 and 42 arrive from platformMenu as well, and rewording them there would
    // not alter the heading.
    for (const auto& [key, title] : fixed)
        titles.insert(key, title);
    // An id found in none of the three sources gives a null QString and no error, so a page that
    // was forgotten shows up as a blank heading.
    return titles.value(id);
}
