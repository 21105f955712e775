// The contracts between the network's owner and its practitioners, as other modules read and
// move them: the practitioner's own side (viewing, accepting) and the condition they put on a
// practitioner's eligibility. The records live in the central system's general store, kept per
// organisation (the organisation the practitioner works with).
#pragma once

#include "access/central_documents.h"
#include "core/core.h"

#include <optional>
#include <string>
#include <vector>

namespace svc::partners::contracts {

inline constexpr const char* kContracts = "partners_contracts";
inline constexpr const char* kContractFiles = "partners_contract_files";
inline constexpr const char* kPractitionerPolicy = "partners_practitioner_policy";
inline constexpr const char* kPolicyId = "practitioner-policy"; // its one document

// Declares the collections above (idempotent).
void declareCollections(CentralDocuments& docs);

// A contract as replies show it: its stored keys with id, displayStatus (EXPIRING near its
// end) and hasDocument.
Json present(const CentralDocument& contract);

// The practitioner's contracts, newest first, after the expiry sweep.
std::vector<Json> ofPractitioner(CentralDocuments& docs, const std::string& org,
                                 const std::string& practitionerId);

// The contract's document: the signed copy when there is one, else the contract sent.
struct ContractFile {
    std::string bytes, contentType, fileName;
};
std::optional<ContractFile> documentOf(CentralDocuments& docs, const std::string& org,
                                       const std::string& contractId);

// The practitioner's moves on their own contract (404 when it is not theirs): a sent contract
// read turns VIEWED (a later read keeps it); only a VIEWED one is accepted (409 otherwise),
// keeping the time, the name and the address it was accepted from.
Json markViewed(CentralDocuments& docs, const std::string& org, const std::string& contractId,
                const std::string& practitionerId);
Json accept(CentralDocuments& docs, const std::string& org, const std::string& contractId,
            const std::string& practitionerId, const std::string& name, const std::string& ip);

// Whether the organisation's policy makes an ACTIVE contract a condition of eligibility.
bool contractRequired(CentralDocuments& docs, const std::string& org);
// The reason {code, message} a practitioner is not eligible for want of a contract, over their
// contracts as present() shows them; none when one is in force.
std::optional<Json> missingContract(const std::vector<Json>& contracts);

} // namespace svc::partners::contracts
