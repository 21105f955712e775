// The compliance records in the central system's general store, and the few reads and writes
// every compliance route makes of them.
#pragma once

#include "access/central.h"
#include "core/core.h"

#include <optional>
#include <string>
#include <vector>

namespace svc::compliance {

inline const char* kDocuments = "compliance_documents";
inline const char* kCodes = "compliance_codes"; // one per document code: keeps codes unique
inline const char* kVersions = "compliance_versions";
inline const char* kApprovals = "compliance_approvals";
inline const char* kReviews = "compliance_reviews";
inline const char* kRules = "compliance_assignment_rules";  // a version assigned to a role
inline const char* kAssignments = "compliance_assignments"; // one person's assignment
inline const char* kAudit = "compliance_audit";

void declareCollections(CentralDocuments& docs);

// One store for a request: the central system, online (503 otherwise), in the organisation's
// scope ("" for the platform's view of every organisation).
class Store {
public:
    Store(Request& req, std::string organizationId);

    std::optional<CentralDocument> find(const std::string& collection, const std::string& id);
    // 404 with the sentence when missing.
    CentralDocument need(const std::string& collection, const std::string& id,
                         const std::string& missing);
    // Every document matching the filters (paged through), in id order.
    std::vector<CentralDocument> all(const std::string& collection,
                                     std::map<std::string, Json> where = {});
    std::vector<CentralDocument> apply(const std::vector<CentralChange>& changes);
    CentralDocument put(const std::string& collection, const std::string& id, const Json& body,
                        long long expectedVersion);
    // An audit entry of what the caller did, in the same batch as the change it records.
    CentralChange auditEntry(const std::string& action, const std::string& subject,
                             const Json& details = Json::object()) const;

    Central& central;
    const Caller& caller;

private:
    std::string org_;
};

// The document's body with its id.
Json withId(const CentralDocument& d);

} // namespace svc::compliance
