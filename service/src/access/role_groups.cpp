/*
 * Defines the role groups as lists of role codes, some written out and some built from smaller
 * groups by join. Each list is a static inside its function, filled on the first call, so a
 * derived group can call the groups it needs without any start-up order between them, and the
 * returned references stay valid. A role added to a base group reaches the groups derived from it;
 * the written-out lists have to be changed one by one.
 */
#include "access/role_groups.h"

#include <algorithm>
#include <initializer_list>

namespace svc::groups {
namespace {

// Keeps roles in the order they first appear and drops repeats, so the groups passed in may
// overlap. They come as pointers because an initializer_list cannot hold references.
std::vector<std::string> join(std::initializer_list<const std::vector<std::string>*> parts,
                              std::initializer_list<const char*> more = {}) {
    std::vector<std::string> out;
    for (const auto* p : parts)
        for (const auto& r : *p)
            if (!has(out, r))
                out.push_back(r);
    for (const char* r : more)
        if (!has(out, r))
            out.emplace_back(r);
    return out;
}

} // namespace

const std::vector<std::string>& administrators() {
    static const std::vector<std::string> r = {"PLATFORM_SUPER_ADMIN", "PLATFORM_SUPPORT_ADMIN",
                                               "INSTITUTIONAL_OWNER", "ORG_ADMIN", "SITE_ADMIN"};
    return r;
}

const std::vector<std::string>& siteAdministrators() {
    static const std::vector<std::string> r = {"SITE_ADMIN", "ORG_ADMIN", "INSTITUTIONAL_OWNER",
                                               "PLATFORM_SUPER_ADMIN"};
    return r;
}

const std::vector<std::string>& organisationAdministrators() {
    static const std::vector<std::string> r = {"ORG_ADMIN", "INSTITUTIONAL_OWNER",
                                               "PLATFORM_SUPER_ADMIN"};
    return r;
}

const std::vector<std::string>& financeAdministrators() {
    // The start of a chain: billingDesk builds on this list, and bookingPayers and
    // settlementReaders build on billingDesk. A role added to siteAdministrators reaches all four.
    static const std::vector<std::string> r = join({&siteAdministrators()}, {"ACCOUNTANT"});
    return r;
}

const std::vector<std::string>& billingDesk() {
    static const std::vector<std::string> r = join({&financeAdministrators()}, {"CASHIER"});
    return r;
}

const std::vector<std::string>& cashiers() {
    // Written out because it is not the billing desk: PLATFORM_SUPER_ADMIN is in billingDesk but
    // not here.
    static const std::vector<std::string> r = {"CASHIER", "ACCOUNTANT", "SITE_ADMIN", "ORG_ADMIN",
                                               "INSTITUTIONAL_OWNER"};
    return r;
}

const std::vector<std::string>& clinical() {
    // Not derived from prescribers or ward: DENTIST, for one, is in both of those and not in this
    // list.
    static const std::vector<std::string> r = {"DOCTOR",
                                               "NURSE",
                                               "NURSE_MANAGER",
                                               "MIDWIFE",
                                               "CONSULTANT",
                                               "SITE_ADMIN",
                                               "ORG_ADMIN",
                                               "INSTITUTIONAL_OWNER",
                                               "PLATFORM_SUPER_ADMIN",
                                               "CLINICAL_OFFICER",
                                               "MEDICAL_OFFICER"};
    return r;
}

const std::vector<std::string>& prescribers() {
    static const std::vector<std::string> r = {"DOCTOR",    "DENTIST",           "CONSULTANT",
                                               "THERAPIST", "ANAESTHESIOLOGIST", "RADIOLOGIST",
                                               "IMAGING",   "MEDICAL_DIRECTOR"};
    return r;
}

const std::vector<std::string>& noteWriters() {
    // ward builds on this list and laboratory on ward, so a new prescriber also becomes a note
    // writer, part of the care team and able to order laboratory tests.
    static const std::vector<std::string> r = join({&prescribers(), &siteAdministrators()});
    return r;
}

const std::vector<std::string>& ward() {
    static const std::vector<std::string> r = join({&noteWriters()}, {"NURSE", "MIDWIFE"});
    return r;
}

const std::vector<std::string>& pharmacy() {
    static const std::vector<std::string> r = {"PHARMACIST", "PHARMACY_ADMIN", "PHARMACY_TECH"};
    return r;
}

const std::vector<std::string>& pharmacyOrSiteAdministrators() {
    static const std::vector<std::string> r = join({&pharmacy(), &siteAdministrators()});
    return r;
}

const std::vector<std::string>& laboratory() {
    static const std::vector<std::string> r = join({&ward()}, {"LAB_TECHNICIAN"});
    return r;
}

const std::vector<std::string>& criticalResultsManagers() {
    static const std::vector<std::string> r = join({&siteAdministrators()}, {"MEDICAL_DIRECTOR"});
    return r;
}

const std::vector<std::string>& clinicalReviewers() {
    static const std::vector<std::string> r = {"MEDICAL_DIRECTOR", "DOCTOR", "CONSULTANT"};
    return r;
}

const std::vector<std::string>& bookingPayers() {
    static const std::vector<std::string> r = join({&billingDesk()}, {"PLATFORM_SUPPORT_ADMIN"});
    return r;
}

const std::vector<std::string>& settlementReaders() {
    // The two groups share four roles, which join takes once: five administrators plus ACCOUNTANT
    // and CASHIER make seven.
    static const std::vector<std::string> r = join({&administrators(), &billingDesk()});
    return r;
}

const std::vector<std::string>& equipmentManagers() {
    // Holds the same five roles as administrators, but as a separate list: a change to one does
    // not reach the other.
    static const std::vector<std::string> r = {"SITE_ADMIN", "ORG_ADMIN", "INSTITUTIONAL_OWNER",
                                               "PLATFORM_SUPER_ADMIN", "PLATFORM_SUPPORT_ADMIN"};
    return r;
}

const std::vector<std::string>& feeEditors() {
    static const std::vector<std::string> r =
        join({&organisationAdministrators()}, {"PLATFORM_SUPPORT_ADMIN"});
    return r;
}

const std::vector<std::string>& urgentFlagSetters() {
    static const std::vector<std::string> r =
        join({&siteAdministrators()}, {"NURSE", "MIDWIFE", "PHARMACIST", "PHARMACY_ADMIN"});
    return r;
}

const std::vector<std::string>& networkAdministrators() {
    // The same roles as feeEditors, built separately so that either group can change alone.
    static const std::vector<std::string> r =
        join({&organisationAdministrators()}, {"PLATFORM_SUPPORT_ADMIN"});
    return r;
}

const std::vector<std::string>& adminRoles() {
    static const std::vector<std::string> r = join({&administrators()}, {"MEDICAL_DIRECTOR"});
    return r;
}

bool isPlatformRole(const std::string& role) {
    // A search from position 0 backwards can match only at the start, so this is a prefix test;
    // PLATFORM_ further along in a code does not count.
    return role.rfind("PLATFORM_", 0) == 0;
}

// The comparison is exact, case included: "nurse" is not in a group that lists NURSE.
bool has(const std::vector<std::string>& group, const std::string& role) {
    return std::find(group.begin(), group.end(), role) != group.end();
}

} // namespace svc::groups
