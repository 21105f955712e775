/*
 * Defines the role groups that decide who may do what, and reads role, site and user details from
 * the claims inside a token. Several groups are built from others, so a change to a base group
 * reaches the groups derived from it. Each list is a function-local static, created on first call
 * and then shared by reference, which lets groups use one another whatever their order here,
 * provided they never form a circle. The token readers share one decoding step and give nullopt
 * when a claim cannot be used.
 */
#include "kit/roles.h"

#include "json.h"

#include <QByteArray>

const QStringList& adminRoles() {
    static const QStringList roles{Roles::PLATFORM_SUPER_ADMIN, Roles::PLATFORM_SUPPORT_ADMIN,
                                   Roles::INSTITUTIONAL_OWNER,  Roles::ORG_ADMIN,
                                   Roles::SITE_ADMIN,           Roles::MEDICAL_DIRECTOR};
    return roles;
}

const QStringList& adminPortalRoles() {
    static const QStringList roles{Roles::INSTITUTIONAL_OWNER, Roles::ORG_ADMIN, Roles::SITE_ADMIN};
    return roles;
}

// Base of the finance, billing and urgent-flag groups, and through billing of the booking-payment
// group. A role added here gains the rights of all four.
const QStringList& hospitalAdminRoles() {
    static const QStringList roles{QStringLiteral("SITE_ADMIN"), QStringLiteral("ORG_ADMIN"),
                                   QStringLiteral("INSTITUTIONAL_OWNER"),
                                   QStringLiteral("PLATFORM_SUPER_ADMIN")};
    return roles;
}

const QStringList& financeAdminRoles() {
    static const QStringList roles =
        hospitalAdminRoles() + QStringList{QStringLiteral("ACCOUNTANT")};
    return roles;
}

const QStringList& billingRoles() {
    static const QStringList roles =
        hospitalAdminRoles() + QStringList{QStringLiteral("CASHIER"), QStringLiteral("ACCOUNTANT")};
    return roles;
}

// Billing's six roles plus one, seven in total.
const QStringList& bookingPaymentRoles() {
    static const QStringList roles =
        billingRoles() + QStringList{QStringLiteral("PLATFORM_SUPPORT_ADMIN")};
    return roles;
}

// nonCollectingRoles extends this list, so a role added here also becomes one that does not
// collect.
const QStringList& prescriberRoles() {
    static const QStringList roles{QStringLiteral("DOCTOR"),
                                   QStringLiteral("DENTIST"),
                                   QStringLiteral("CONSULTANT"),
                                   QStringLiteral("THERAPIST"),
                                   QStringLiteral("ANAESTHESIOLOGIST"),
                                   QStringLiteral("RADIOLOGIST"),
                                   QStringLiteral("IMAGING"),
                                   QStringLiteral("MEDICAL_DIRECTOR")};
    return roles;
}

const QStringList& clinicalCareRoles() {
    static const QStringList roles{QStringLiteral("DOCTOR"),
                                   QStringLiteral("NURSE"),
                                   QStringLiteral("NURSE_MANAGER"),
                                   QStringLiteral("MIDWIFE"),
                                   QStringLiteral("CONSULTANT"),
                                   QStringLiteral("SITE_ADMIN"),
                                   QStringLiteral("ORG_ADMIN"),
                                   QStringLiteral("INSTITUTIONAL_OWNER"),
                                   QStringLiteral("PLATFORM_SUPER_ADMIN"),
                                   QStringLiteral("CLINICAL_OFFICER"),
                                   QStringLiteral("MEDICAL_OFFICER")};
    return roles;
}

const QStringList& pharmacyRoles() {
    static const QStringList roles{QStringLiteral("PHARMACIST"), QStringLiteral("PHARMACY_ADMIN"),
                                   QStringLiteral("PHARMACY_TECH")};
    return roles;
}

const QStringList& nonCollectingRoles() {
    static const QStringList roles =
        prescriberRoles() + QStringList{QStringLiteral("NURSE"), QStringLiteral("MIDWIFE")};
    return roles;
}

// Calls theatreDischargeRoles, defined further down; its list is created during this first call,
// so the order of definition does not matter.
const QStringList& theatreChecklistRoles() {
    static const QStringList roles =
        theatreDischargeRoles() +
        QStringList{QStringLiteral("NURSE"), QStringLiteral("THEATRE_ASSISTANT")};
    return roles;
}

const QStringList& theatreIntraopRoles() {
    static const QStringList roles{QStringLiteral("ANAESTHESIOLOGIST"), QStringLiteral("NURSE"),
                                   QStringLiteral("THEATRE_ASSISTANT")};
    return roles;
}

// Also the base of theatreChecklistRoles, so whoever is added here joins the checklist group too.
const QStringList& theatreDischargeRoles() {
    static const QStringList roles{QStringLiteral("DOCTOR"), QStringLiteral("CONSULTANT"),
                                   QStringLiteral("DENTIST"), QStringLiteral("ANAESTHESIOLOGIST")};
    return roles;
}

const QStringList& equipmentManagerRoles() {
    static const QStringList roles{QStringLiteral("SITE_ADMIN"), QStringLiteral("ORG_ADMIN"),
                                   QStringLiteral("INSTITUTIONAL_OWNER"),
                                   QStringLiteral("PLATFORM_SUPER_ADMIN"),
                                   QStringLiteral("PLATFORM_SUPPORT_ADMIN")};
    return roles;
}

// feeEditorRoles starts from this list, so an addition here also grants fee editing.
const QStringList& organisationAdminRoles() {
    static const QStringList roles{Roles::ORG_ADMIN, Roles::INSTITUTIONAL_OWNER,
                                   Roles::PLATFORM_SUPER_ADMIN};
    return roles;
}

const QStringList& cashierRoles() {
    static const QStringList roles{QStringLiteral("CASHIER"), Roles::ACCOUNTANT, Roles::SITE_ADMIN,
                                   Roles::ORG_ADMIN, Roles::INSTITUTIONAL_OWNER};
    return roles;
}

const QStringList& feeEditorRoles() {
    static const QStringList roles =
        organisationAdminRoles() + QStringList{Roles::PLATFORM_SUPPORT_ADMIN};
    return roles;
}

const QStringList& urgentFlagRoles() {
    static const QStringList roles =
        QStringList{Roles::NURSE, Roles::MIDWIFE, QStringLiteral("PHARMACIST"),
                    QStringLiteral("PHARMACY_ADMIN")} +
        hospitalAdminRoles();
    return roles;
}

const QStringList& networkParticipationRoles() {
    static const QStringList roles{Roles::ORG_ADMIN, Roles::INSTITUTIONAL_OWNER};
    return roles;
}

const QStringList& networkDocumentationGapRoles() {
    static const QStringList roles =
        networkParticipationRoles() + QStringList{Roles::SITE_ADMIN, Roles::RECEPTION};
    return roles;
}

// theatreSettingsEditorRoles adds SITE_ADMIN to this list, so every approver can also edit the
// settings, but not the reverse.
const QStringList& theatreApproverRoles() {
    static const QStringList roles{QStringLiteral("MEDICAL_DIRECTOR"),
                                   QStringLiteral("INSTITUTIONAL_OWNER"),
                                   QStringLiteral("ORG_ADMIN")};
    return roles;
}

const QStringList& theatreSettingsEditorRoles() {
    static const QStringList roles = theatreApproverRoles() + QStringList{Roles::SITE_ADMIN};
    return roles;
}

namespace {

// Takes the second dot-separated part of the token, decodes it as base64url and parses it as a
// JSON object. A missing token, too few parts, bad base64 or JSON that is not an object all give
// nullopt.
std::optional<Json> payload(const std::optional<QString>& token) {
    if (!token)
        return std::nullopt;
    const QStringList pieces = token->split(QLatin1Char('.'));
    if (pieces.size() < 2)
        return std::nullopt;
    QByteArray piece = pieces.at(1).toLatin1();
    // Token parts usually come without their '=' padding. This restores a length divisible by
    // four: 6 characters get two '=', 7 get one and 8 none.
    while (piece.size() % 4 != 0)
        piece.append('=');
    const auto decoded = QByteArray::fromBase64Encoding(
        piece, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    // The parser rejects bytes that are not UTF-8.
    Json claims =
        Json::parse(decoded.decoded.constBegin(), decoded.decoded.constEnd(), nullptr, false);
    // The final false in the parse call turns exceptions off, so bad input arrives here as a
    // discarded value.
    if (claims.is_discarded() || !claims.is_object())
        return std::nullopt;
    return claims;
}

// Absent is kept apart from Other because a reader may try a second claim only when the first is
// missing, not when it has the wrong type. A JSON null counts as Other.
enum class Claim { Absent, Text, Other };

// text is written only when the result is Text.
Claim claim(const Json& claims, const char* key, QString& text) {
    const auto it = claims.find(key);
    if (it == claims.end())
        return Claim::Absent;
    if (!it->is_string())
        return Claim::Other;
    text = QString::fromStdString(it->get<std::string>());
    return Claim::Text;
}

} // namespace

std::optional<QString> roleFromToken(const std::optional<QString>& token) {
    const auto claims = payload(token);
    if (!claims)
        return std::nullopt;
    QString role;
    if (claim(*claims, "role", role) != Claim::Text)
        return std::nullopt;
    return role;
}

// An empty site id counts as none, whereas roleFromToken passes an empty role through.
std::optional<QString> siteIdFromToken(const std::optional<QString>& token) {
    const auto claims = payload(token);
    QString site;
    if (!claims || claim(*claims, "siteId", site) != Claim::Text || site.isEmpty())
        return std::nullopt;
    return site;
}

// Prefers "userId" and falls back to "sub" only when "userId" is absent: {"sub":"a1"} gives "a1",
// but {"userId":7,"sub":"a1"} gives nullopt.
std::optional<QString> userIdFromToken(const std::optional<QString>& token) {
    const auto claims = payload(token);
    if (!claims)
        return std::nullopt;
    QString id;
    switch (claim(*claims, "userId", id)) {
    case Claim::Text:
        return id;
    case Claim::Other:
        return std::nullopt;
    case Claim::Absent:
        break;
    }
    if (claim(*claims, "sub", id) != Claim::Text)
        return std::nullopt;
    return id;
}

std::optional<QString> userNameFromToken(const std::optional<QString>& token) {
    const auto claims = payload(token);
    if (!claims)
        return std::nullopt;
    QString name;
    Claim found = claim(*claims, "name", name);
    // "fullName" is consulted only when "name" is absent; an empty "name" does not lead to it.
    if (found == Claim::Absent)
        found = claim(*claims, "fullName", name);
    if (found != Claim::Text)
        return std::nullopt;
    // Keeps the text before the first space, so "Jane Doe" gives "Jane". A name that starts with a
    // space yields an empty first section and therefore nullopt.
    const QString first = name.section(QLatin1Char(' '), 0, 0);
    if (first.isEmpty())
        return std::nullopt;
    return first;
}

// "SITE_ADMIN" is lowered, split and capitalised to "Site Admin"; a missing role reads "Staff".
QString roleLabel(const std::optional<QString>& role) {
    QStringList pieces = role.value_or(QStringLiteral("Staff")).toLower().split(QLatin1Char('_'));
    for (QString& piece : pieces)
        if (!piece.isEmpty())
            piece[0] = piece.at(0).toUpper();
    return pieces.join(QLatin1Char(' '));
}

// Wider than usesAdminPortal: MEDICAL_DIRECTOR and the two platform roles pass here but not there.
bool isAdminRole(const std::optional<QString>& role) {
    return role && adminRoles().contains(*role);
}

bool usesAdminPortal(const std::optional<QString>& role) {
    return role && adminPortalRoles().contains(*role);
}

// Tests the prefix rather than a list, so a new role with that prefix counts without a change
// here.
bool isPlatformRole(const std::optional<QString>& role) {
    return role && role->startsWith(Roles::platformPrefix);
}

// The first match wins, and the platform test covers every role with the prefix. A missing role
// equals none of the constants, so it ends at -1 like any role without its own tab.
int landingTab(const std::optional<QString>& role) {
    if (role == Roles::NETWORK_PRACTITIONER)
        return 115;
    if (isPlatformRole(role))
        return 59;
    if (role == Roles::SITE_ADMIN)
        return 7;
    if (role == Roles::INSTITUTIONAL_OWNER)
        return 41;
    return -1;
}
