// The role groups every module's routes and rules read: one table, so a group means the same
// people wherever it is checked. Roles compare as exact codes.
#pragma once

#include <string>
#include <vector>

namespace svc::groups {

// Who runs people, sites and the clinic's configuration: the platform's administrators, the
// owner, the organisation's and the site's administrators.
const std::vector<std::string>& administrators();
// Who runs a site of the hospital: its administrators, the organisation's, the owner and the
// platform's super administrator (the platform's support staff are not among them).
const std::vector<std::string>& siteAdministrators();
// The organisation's administrators, the owner and the platform's super administrator.
const std::vector<std::string>& organisationAdministrators();
// The site administrators and accountants: approvals, refunds, cover and claims.
const std::vector<std::string>& financeAdministrators();
// The finance administrators and cashiers: invoices, payments and wallets at the desk.
const std::vector<std::string>& billingDesk();
// Who takes a specialty clinic's waiting charges: cashiers, accountants and the site's,
// organisation's and owner's administrators.
const std::vector<std::string>& cashiers();
// Clinical care of a patient's record: doctors, nurses, midwives, clinical and medical
// officers and the site administrators.
const std::vector<std::string>& clinical();
// Who prescribes and orders: doctors, dentists, consultants, therapists, anaesthetists,
// radiologists, imaging and the medical director.
const std::vector<std::string>& prescribers();
// Who writes a visit's or a stay's doctor notes: the prescribers and the site administrators.
const std::vector<std::string>& noteWriters();
// The care team of a visit and of a ward: the note writers, nurses and midwives.
const std::vector<std::string>& ward();
// Pharmacists, the pharmacy's administrator and technicians (dispensing and stores).
const std::vector<std::string>& pharmacy();
// The pharmacy and the site administrators.
const std::vector<std::string>& pharmacyOrSiteAdministrators();
// Who orders laboratory tests: the care team and the laboratory's technicians.
const std::vector<std::string>& laboratory();
// Who sets critical result limits and the escalation time: the medical director and the site
// administrators.
const std::vector<std::string>& criticalResultsManagers();
// Who approves a critical limit or the imaging alerts: the medical director, doctors and
// consultants.
const std::vector<std::string>& clinicalReviewers();
// Who takes a booking's payment: the billing desk and the platform's support staff.
const std::vector<std::string>& bookingPayers();
// Who reads the settlements between sites: every administrator, accountants and cashiers.
const std::vector<std::string>& settlementReaders();
// Who keeps the equipment register, maintenance and requests: the site's, organisation's and
// owner's administrators and the platform's administrators (not the medical director).
const std::vector<std::string>& equipmentManagers();
// Who adds, edits and removes the clinic's custom fees: the organisation's administrators and
// PLATFORM_SUPPORT_ADMIN.
const std::vector<std::string>& feeEditors();
// Who marks a dispense-queue entry urgent: nurses, midwives, the pharmacy's pharmacists and
// administrators, and the site administrators.
const std::vector<std::string>& urgentFlagSetters();

// Who keeps the network's partner providers: the organisation's administrators, the owner and
// the platform's administrators (the platform's staff may choose another organisation).
const std::vector<std::string>& networkAdministrators();

// Every administrator of the application, clinical ones included: the administrators and the
// medical director.
const std::vector<std::string>& adminRoles();
// Whether the role is one of the platform's own (PLATFORM_...), not a hospital's.
bool isPlatformRole(const std::string& role);

bool has(const std::vector<std::string>& group, const std::string& role);

} // namespace svc::groups
