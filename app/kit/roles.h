#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Role words as the access token carries them, and the one table of the role groups the shell
// and the screens compare the signed-in role with.
namespace Roles {
inline const QString PLATFORM_SUPER_ADMIN = QStringLiteral("PLATFORM_SUPER_ADMIN");
inline const QString PLATFORM_SUPPORT_ADMIN = QStringLiteral("PLATFORM_SUPPORT_ADMIN");
inline const QString INSTITUTIONAL_OWNER = QStringLiteral("INSTITUTIONAL_OWNER");
inline const QString ORG_ADMIN = QStringLiteral("ORG_ADMIN");
inline const QString SITE_ADMIN = QStringLiteral("SITE_ADMIN");
inline const QString MEDICAL_DIRECTOR = QStringLiteral("MEDICAL_DIRECTOR");
inline const QString DOCTOR = QStringLiteral("DOCTOR");
inline const QString NURSE = QStringLiteral("NURSE");
inline const QString MIDWIFE = QStringLiteral("MIDWIFE");
inline const QString RECEPTION = QStringLiteral("RECEPTION");
inline const QString ACCOUNTANT = QStringLiteral("ACCOUNTANT");
inline const QString NETWORK_PRACTITIONER = QStringLiteral("NETWORK_PRACTITIONER");

inline const QString platformPrefix = QStringLiteral("PLATFORM_");
} // namespace Roles

const QStringList& adminRoles();
const QStringList& adminPortalRoles();

// The groups clinical and billing screens compare the signed-in role with.
const QStringList& hospitalAdminRoles();
// Hospital administrators and ACCOUNTANT.
const QStringList& financeAdminRoles();
// Hospital administrators, CASHIER and ACCOUNTANT.
const QStringList& billingRoles();
// The billing roles and PLATFORM_SUPPORT_ADMIN: who collects a referral booking's payment.
const QStringList& bookingPaymentRoles();
const QStringList& prescriberRoles();
const QStringList& clinicalCareRoles();
// The pharmacy's own roles.
const QStringList& pharmacyRoles();
// The prescribers, nurses and midwives: clinical roles that never take a payment at the desk.
const QStringList& nonCollectingRoles();

// Theatre: who completes the safety checklist, writes the intra-operative record, discharges
// from recovery, edits the theatre settings, and approves.
const QStringList& theatreChecklistRoles();
const QStringList& theatreIntraopRoles();
const QStringList& theatreDischargeRoles();
const QStringList& theatreSettingsEditorRoles();
const QStringList& theatreApproverRoles();
// Who keeps the equipment register, maintenance and requests (the medical director does not).
const QStringList& equipmentManagerRoles();
// The organisation's administrators: ORG_ADMIN, INSTITUTIONAL_OWNER and PLATFORM_SUPER_ADMIN.
const QStringList& organisationAdminRoles();
// The cashier's desk: CASHIER, ACCOUNTANT and the hospital's administrators below the platform.
const QStringList& cashierRoles();
// Who adds, edits and removes the clinic's custom fees.
const QStringList& feeEditorRoles();
// Who marks a dispense-queue entry urgent for the pharmacy: ward staff, pharmacy and site
// administrators.
const QStringList& urgentFlagRoles();

// Who changes the hospital's participation in network bookings: ORG_ADMIN, INSTITUTIONAL_OWNER.
const QStringList& networkParticipationRoles();
// Who opens the network bookings' documentation gaps: those two, SITE_ADMIN and RECEPTION.
const QStringList& networkDocumentationGapRoles();

// Claims of the access token's payload. The signature and expiry are the service's to check;
// anything unreadable gives none.
std::optional<QString> roleFromToken(const std::optional<QString>& token);
// userId, or sub when userId is absent.
std::optional<QString> userIdFromToken(const std::optional<QString>& token);
// The siteId claim when it is a non-empty text; none otherwise.
std::optional<QString> siteIdFromToken(const std::optional<QString>& token);
// The first word of name, or of fullName when name is absent.
std::optional<QString> userNameFromToken(const std::optional<QString>& token);

// "SITE_ADMIN" -> "Site Admin"; no role -> "Staff".
QString roleLabel(const std::optional<QString>& role);
bool isAdminRole(const std::optional<QString>& role);
bool usesAdminPortal(const std::optional<QString>& role);
bool isPlatformRole(const std::optional<QString>& role);

// The page shown first after sign-in.
int landingTab(const std::optional<QString>& role);
