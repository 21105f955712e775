// What the partner routes share: the organisation a request works on, the provider it names
// and the sentences of their refusals.
#pragma once

#include "access/central.h"
#include "core/module.h"
#include "modules/partners/partners.h"

#include <string>
#include <vector>

namespace svc::partners {

// Who may use the partner routes: the organisation's administrators and the platform's staff.
const std::vector<std::string>& partnerRoles();

struct Scope {
    Request& req;
    CentralDocuments& docs;
    std::string org; // the organisation whose providers the request works on
    std::string own; // the open clinic's organisation
    bool platform = false;
    const Caller& caller() const { return req.user(); }
};

// 503 offline; 403 when a non-platform caller names another organisation, or the named one is
// not known.
Scope scopeOf(Request& req);

// The provider of the path's id in the scope; 404 with a sentence otherwise.
CentralDocument providerOf(Scope& s, const std::string& id);
// 409 when the provider's participation was terminated.
void refuseWhenClosed(const Json& provider);

// The provider's locations, in the order they were added.
std::vector<Json> locationsOf(Scope& s, const std::string& providerId);
// The provider with its computed eligibility (and an ACTIVE one whose required credential
// lapsed turned EXPIRED).
Json eligibilityNow(Scope& s, CentralDocument& provider);

// A text member of the body: absent or null gives fallback; anything else than text 400.
std::string bodyText(const Json& body, const std::string& key);
bool bodyFlag(const Json& body, const std::string& key, bool fallback);

// The hospital's one participation record in network bookings, read for its hospital listing
// (the provider itself or its parent hospital; an empty object for none): status,
// networkEnabled, verified, acceptingBookings and who changed it last.
Json participationOf(Scope& s, const Json& provider);
// Whether the provider is the organisation's own hospital: a top-level hospital linked to it.
bool isHospitalItself(const Scope& s, const Json& provider);
// The organisation's own hospital listing, the same on every read: of its top-level hospital
// providers the hospital itself first, then the oldest, then the smallest id.
std::optional<CentralDocument> hospitalOf(Scope& s);
// hospitalOf's body, or an empty object.
Json hospitalListing(Scope& s);
// The refusal (message, code HOSPITAL_EXISTS, existingId) when the organisation already has
// its hospital; nothing otherwise.
std::optional<Json> hospitalExists(Scope& s);
// The batch that writes the hospital itself with the organisation's one claim on it; 409
// HOSPITAL_EXISTS with a sentence when the organisation already has its hospital.
std::vector<CentralChange> withHospitalClaim(Scope& s, CentralChange hospital);
// Writes a new participation status with its reason, in its history and the audit trail.
void recordParticipation(Scope& s, const std::string& status, const std::string& reason,
                         const std::string& providerId);

void addOfferingRoutes(Router& r);

} // namespace svc::partners
