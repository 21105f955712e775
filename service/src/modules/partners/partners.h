// The network's partner providers as other modules read them: the provider, credential and
// requirement records kept in the central system's general store, and the one computation of
// a provider's eligibility.
#pragma once

#include "access/central_documents.h"
#include "core/core.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace svc {
class Central;
} // namespace svc

namespace svc::partners {

// Collections, each kept per organisation (the organisation that keeps the provider).
inline constexpr const char* kProviders = "partners_providers";
inline constexpr const char* kLocations = "partners_locations";
inline constexpr const char* kCredentials = "partners_credentials";
inline constexpr const char* kFiles = "partners_files";
inline constexpr const char* kPolicy = "partners_policy";
inline constexpr const char* kServices = "partners_services";
inline constexpr const char* kCatalogue = "partners_catalogue";

// Declares the collections above (once, at start).
void declareCollections(CentralDocuments& docs);

// Every document of a collection in an organisation's scope, optionally where a declared
// filter member equals a value; bodies carry their id.
std::vector<Json> all(CentralDocuments& docs, const std::string& org, const std::string& collection,
                      const std::string& member = {}, const std::string& value = {});
// The same as stored documents, with their versions (bodies carry their id).
std::vector<CentralDocument> documents(CentralDocuments& docs, const std::string& org,
                                       const std::string& collection,
                                       const std::string& member = {},
                                       const std::string& value = {});
std::optional<CentralDocument> find(CentralDocuments& docs, const std::string& org,
                                    const std::string& collection, const std::string& id);

// The organisation's requirement rows; the built-in starting policy until one is saved.
struct Policy {
    Json rows = Json::array();
    bool isDefault = true;
};
Policy policyOf(CentralDocuments& docs, const std::string& org);
Json defaultPolicyRows();

// The provider's credentials that count for each type: the current verified one, with any
// pending upload beside it.
std::vector<Json> credentialsOf(CentralDocuments& docs, const std::string& org,
                                const std::string& providerId);

// What the agreements side adds: a status word (INELIGIBLE_AGREEMENT_REQUIRED or
// INELIGIBLE_AGREEMENT_EXPIRED) with its sentence, or nothing when agreements allow it.
struct AgreementVerdict {
    std::string status, message;
};
using AgreementCheck =
    std::function<std::optional<AgreementVerdict>(const std::string& org, const Json& provider)>;
void setAgreementCheck(AgreementCheck check);
// The same for many providers of one organisation at once (what it reads, read once).
using AgreementChecks = std::function<AgreementCheck(const std::string& org)>;
void setAgreementChecks(AgreementChecks checks);
// The check for many of the organisation's providers; the one-by-one check without them.
AgreementCheck agreementChecksOf(const std::string& org);

// The provider's eligibility: {status, eligible, reasons, warnings, credentials,
// capabilities}. nowMs decides what is expired or expiring.
// check: agreementChecksOf's, for many providers; else the one-by-one check.
Json eligibilityOf(const std::string& org, const Json& provider,
                   const std::vector<Json>& credentials, const Json& policyRows, long long nowMs,
                   const AgreementCheck* check = nullptr);

// The list's columns a provider record keeps (member kColumns), as its locations and
// credentials give them: the count and primary of its locations, whether one is active, the
// texts the location filter looks in, and each credential's type, status, current mark and
// expiry. The clock, the policy and the agreements are applied to them at each read.
inline constexpr const char* kColumns = "listColumns";
// Locations and credentials in the store's order (by id). Columns written before the directory
// kept its summary may still hold "offerings", which nothing reads.
Json columnsOf(const std::vector<Json>& locations, const std::vector<Json>& credentials);
// The credentials the columns keep, as eligibilityOf reads them.
std::vector<Json> columnCredentials(const Json& columns);
// Applies the batch with each provider it touches, or whose locations, credentials or
// offerings it writes, carrying its columns as the batch leaves them (a provider missing from the
// batch is added at the version read, so a concurrent change refuses the batch), and the
// directory's summary entries of those providers.
std::vector<CentralDocument> applyWithColumns(CentralDocuments& docs, const std::string& org,
                                              std::vector<CentralChange> changes);
// The directory's summary (documents of kDirectory): per provider its name, type, status, its
// columns' credentials and locations, and its offerings by what the directory filters on:
// [locationId, status, serviceCategory, availabilityType, catalogServiceId, specialty,
// [[cashPrice, providerServiceName, serviceName, id], ...] by price, unpriced last].
inline constexpr const char* kDirectory = "partners_directory";
Json directoryOfferings(const std::vector<Json>& offerings);
Json directoryEntryOf(const Json& provider, const Json& columns,
                      const std::vector<Json>& offerings);
// The directory's summary as kept_summary.h keeps it.
struct KeptSummary;
const KeptSummary& directorySummary();
// Every provider's entry by id, counted from the records when missing.
std::shared_ptr<const std::map<std::string, Json>> directoryEntries(CentralDocuments& docs,
                                                                    const std::string& org);
// The batch that stores a new credential of the provider with its uploaded file (kept sealed
// apart from it) and touches the provider at the version read.
std::vector<CentralChange> credentialUpload(const CentralDocument& provider, const Json& credential,
                                            const std::string& fileId, const std::string& fileName,
                                            const std::string& bytes, const std::string& now);

// Every credential of the organisation's providers as a reviewer reads it, oldest upload
// first: no file id, a lapsed verified one as EXPIRED, with its provider's names and type. A
// terminated provider's pending uploads are left out, as no decision on them is taken.
std::vector<Json> reviewRows(CentralDocuments& docs, const std::string& org);

// The platform's hospitals that its operators pick an organisation from, as its console lists
// them ({id, name}, without the operators' own organisation). The console sits above this
// module and sets the reader at start; until then there are none.
struct PickedOrganisation {
    std::string id;
    Json name;
};
using PlatformHospitals =
    std::function<std::vector<PickedOrganisation>(Central& central, const std::string& operators)>;
void setPlatformHospitals(PlatformHospitals read);
std::vector<PickedOrganisation> platformHospitals(Central& central, const std::string& operators);

// The clock the partner records read; suites move it.
long long nowMs();
// The clinic's calendar day at that clock: what agreements, licensing and credentials count
// as today.
std::string today();
void moveClock(long long offsetMs);

} // namespace svc::partners
