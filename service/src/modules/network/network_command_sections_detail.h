// What the command centre's section routes share between their two files.
#pragma once

#include "modules/network/network_command_lists.h"

#include <map>
#include <string>
#include <vector>

namespace svc::network::command {

// The earliest and the newest event of the type on a referral (epoch ms, 0 when none).
long long eventFirst(const Json& referral, const std::string& type);
long long eventLast(const Json& referral, const std::string& type);
// When the referral reached its provider: its first SENT event, else when it was made.
long long sentAt(const Json& referral);
std::string destText(const Json& referral, const char* key);
bool inDays(long long ms, const std::string& from, const std::string& to);
// The global filters over a referral; windowed: made in the period too.
bool referralPasses(const Json& referral, const Filters& f, bool windowed);

// When a credential document was uploaded: its uploadedAt, else createdAt.
std::string uploadedAt(const CentralDocument& credential);

// The query's whole number (400 outside 1..most) and word (400 when not one of words).
long long whole(Request& req, const char* key, long long fallback, long long most);
std::string wordOf(Request& req, const char* key, const std::vector<std::string>& words);
// One page of the rows by the query's page and limit: {rows, total, page, limit}.
Json pageOf(Request& req, const std::vector<Json>& all);

// What the organisation's practitioners hold: their credential documents and their contracts
// (as shown, newest first) by practitioner id, and whether the network requires a contract.
struct PractitionerFacts {
    std::map<std::string, std::vector<CentralDocument>> credentials;
    std::map<std::string, std::vector<Json>> contracts;
    bool contractRequired = false;
};
PractitionerFacts practitionerFacts(Scope& s);
// A practitioner's eligibility as their own page gives it: the credentials and, when the network
// requires one, an active contract.
Json practitionerEligibility(const PractitionerFacts& facts, const std::string& id);

// Every compliance item of the organisation, most urgent first: {severity, subjectType,
// subjectId, name, kind, detail, date, link}.
std::vector<Json> complianceItems(Scope& s);

// The metrics, performance, flow and activity routes.
void sectionRoutes(Router& r);

} // namespace svc::network::command
