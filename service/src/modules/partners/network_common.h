// What the partner providers' routes and the network's routes (above them) share: who may do
// what, whose records a request works on, and the central system's collections of the network
// with the small readers over them. It lives with the partners, the lower of the two.
#pragma once

#include "access/central.h"
#include "core/module.h"
#include "modules/kit/kit_documents.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace svc::network {

// The central collections of the network. Practitioners, credentials, invitations, bookings,
// settings and participation belong to one organisation; referrals are shared between the
// organisation that made them and the one they are addressed to.
inline constexpr const char* kSettings = "network_settings";
inline constexpr const char* kPractitioners = "network_practitioners";
inline constexpr const char* kPractitionerEmails = "network_practitioner_emails";
inline constexpr const char* kCredentials = "network_credentials";
inline constexpr const char* kInvites = "network_invites";
inline constexpr const char* kReferrals = "network_referrals";
inline constexpr const char* kBookings = "network_bookings";
inline constexpr const char* kServiceRequests = "network_service_requests";

// The clinic's own copy of the referrals addressed to it, which the bed reservations read.
inline constexpr const char* kReferralCopies = "network-referrals";

// The role table of the network's routes.
enum class Need {
    Read,          // reads, practitioner and credential changes: every administrator
    Switch,        // the network switch: the organisation's administrators
    Participation, // the booking network's participation: ORG_ADMIN, INSTITUTIONAL_OWNER
};
bool allowed(const std::string& role, Need need);
// Who manages the network's exceptions: the organisation's administrators and the medical
// director.
bool canManage(const std::string& role);

// One request's place in the network: the caller and the organisation it works on.
struct Scope {
    Request& req;
    CentralDocuments& docs;
    std::string org;
    const Caller& caller;
};
// Checks the role (403), takes the clinic's organisation or, for the platform's roles only,
// the query's organizationId (403 for anyone else naming another one), and needs the central
// system (503 NEEDS_INTERNET).
Scope scope(Request& req, Need need);
// The same for a route whose section the router has already checked.
Scope sectionScope(Request& req);

// Declares the network's central collections (idempotent).
void declareCollections(ServiceContext& service);

// Every document of a collection matching the query, page after page.
std::vector<CentralDocument> listAll(CentralDocuments& docs, const std::string& org,
                                     const std::string& collection, CentralQuery query = {});
// The document, or 404 with the sentence.
CentralDocument require(CentralDocuments& docs, const std::string& org,
                        const std::string& collection, const std::string& id,
                        const std::string& missing);
// Writes one document over the version that was read; 409 VERSION_CHANGED when it moved.
CentralDocument put(CentralDocuments& docs, const std::string& org, const std::string& collection,
                    const std::string& id, Json body, long long expectedVersion);

// The body with its stored id and version, as replies carry it.
Json withId(const CentralDocument& doc);

// A text field of a body: absent or null gives none; anything but text is 400.
std::optional<std::string> textField(const Json& body, const std::string& key);
// The trimmed text, or 400 with the sentence when it is blank.
std::string requiredText(const Json& body, const std::string& key, const std::string& sentence);
HttpError refused(const std::string& sentence, const std::string& code = "VALIDATION");
HttpError wrongStep(const std::string& sentence, const std::string& code = "INVALID_STATUS");

// The online account an invitation is for: the one of that e-mail address when it has this
// role and organisation (and is knownId, when given), else a new inactive one with no password
// anyone knows, which the invitation sets; 409 EMAIL_TAKEN when another account uses it.
CentralAccount invitedAccount(Central& central, const std::string& email,
                              const std::string& fullName, const std::string& role,
                              const std::string& org, const std::string& knownId = {});

// An event of a record's history.
Json event(const Scope& s, const std::string& type, const Json& extra = Json::object());

// The practitioners' own rules, for the practitioner's page of their own record: the checked
// profile keys of a PATCH body, the record as its detail shows it, and a credential document
// stored PENDING from a parsed form (the practitioner's own clinic only).
Json practitionerChanges(const Json& body);
Json practitionerView(const Scope& s, const CentralDocument& practitioner);
Json uploadCredential(const Scope& s, const CentralDocument& practitioner,
                      const kit::MultipartForm& form);
std::size_t maxCredentialBytes();

// A practitioner's eligibility over their credential documents: {status, reasons, warnings}.
Json credentialEligibility(const std::vector<CentralDocument>& credentials);
// A further condition of eligibility kept by another module (an active contract): the reason
// {code, message} while it is not met.
using EligibilityCondition = std::function<std::optional<Json>(
    CentralDocuments& docs, const std::string& org, const std::string& practitionerId)>;
void setEligibilityCondition(EligibilityCondition condition);

// Refreshes the clinic's copy of the referrals addressed to it from what was read online.
void refreshCopies(ClinicContext& clinic, const std::string& org,
                   const std::vector<CentralDocument>& referrals);

// Refreshes that copy from the central system when it can be reached; offline, or when the
// central system fails, the copy stays as it was (the bed reservations read it either way).
void refreshReceived(Request& req);

} // namespace svc::network
