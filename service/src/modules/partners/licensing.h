// The licence monitoring's summary of the practitioners' credentials, kept beside them: each
// practitioner's credentials with what the licensing rows read (id, type, verification status,
// expiry), written in the batch of every credential change, so the summary reads it instead of
// every credential record.
#pragma once

#include "access/central_documents.h"
#include "core/core.h"

#include <string>

namespace svc::partners::licensing {

inline constexpr const char* kLicensing = "partners_licensing";

// Stores the credential (a new one when expectedVersion is 0) with its practitioner's entry of
// the summary in one batch; gives the credential as written.
CentralDocument putCredential(CentralDocuments& docs, const std::string& org, const std::string& id,
                              Json body, long long expectedVersion);

} // namespace svc::partners::licensing
