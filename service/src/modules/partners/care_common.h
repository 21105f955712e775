// Who holds each part of a patient's care in the network, and the transfers that move it when a
// doctor is no longer available: the central collections, the practitioners they name and the
// readers the responsibility and continuity routes share.
#pragma once

#include "core/request.h"
#include "modules/partners/network_common.h"

#include <map>
#include <string>
#include <vector>

namespace svc::partners::care {

// Per organisation: the care records (one part of one patient's care and who holds it), the
// transfers between doctors, and the organisation's transfer policy (one document).
inline constexpr const char* kRecords = "partners_care_records";
inline constexpr const char* kTransfers = "partners_care_transfers";
inline constexpr const char* kPolicy = "partners_care_policy";
// What the responsibility buckets count of the care records, kept beside them (one document).
inline constexpr const char* kCounts = "partners_care_counts";

void declareCollections(ServiceContext& service);

// The care types, in the order the screens offer them.
const std::vector<std::string>& careTypes();
// A record that still has a holder's work ahead of it.
bool isOpen(const Json& record);

// The organisation's network practitioners by id; a doctor is available while ACTIVE.
using Practitioners = std::map<std::string, Json>;
Practitioners practitionersOf(network::Scope& s);
bool available(const Practitioners& all, const std::string& id);
std::string nameOf(const Practitioners& all, const std::string& id);
// The available doctor of the id as {id, name, specialty}; 400 when the id names no one
// available.
Json availableDoctor(const Practitioners& all, const std::string& id);

// The clinic's own patients of the ids, by id ({name, code}); ids the clinic does not know
// are left out.
struct PatientName {
    std::string name, code;
};
std::map<std::string, PatientName> localPatients(ClinicContext& clinic,
                                                 const std::vector<std::string>& ids);

// Every document of a collection in the organisation.
std::vector<CentralDocument> all(network::Scope& s, const char* collection);

// "Lower case with blanks, first letter upper case".
std::string friendly(const std::string& word);
bool contains(const std::string& haystack, const std::string& lowerNeedle);

// A handover that waits longer than this is stale.
inline constexpr long long kStaleMs = 48LL * 3600 * 1000;
// A member's time in epoch milliseconds; 0 when it holds none.
long long msOf(const Json& record, const char* key);

// The holder's practitioner id; empty when nobody holds the record.
std::string holderId(const Json& record);
// The one responsibility bucket a record counts in at the moment now (empty: none, as for
// records closed before today).
std::string bucketOf(const Json& record, const Practitioners& doctors, long long nowMs);
// Open care whose holder is nobody, or a doctor no longer available.
bool noHolder(const Json& record, const Practitioners& doctors);
// A handover that has waited more than two days.
bool stale(const Json& record, long long nowMs);

// The policy: whether the new doctor accepts a transfer before the patient is asked.
bool acceptanceRequired(network::Scope& s);

// ---- The kept counts and the lists read by them ----

// Writes a batch (care records and anything else) together with what the buckets count of the
// care records in it, whole or not at all; each record gets the members lists filter on. Every
// write of a care record goes through here. 409 VERSION_CHANGED when a record was changed since
// the version its change names.
std::vector<CentralDocument> writeRecords(CentralDocuments& docs, const std::string& org,
                                          std::vector<CentralChange> changes);

// The buckets' counts and warnings at the moment now.
struct Summary {
    std::map<std::string, long long> counts; // every bucket
    long long staleHandovers = 0, actionRequired = 0;
};
Summary summaryOf(network::Scope& s, const Practitioners& doctors, long long nowMs);

// One page of the records in a bucket (empty: every bucket) of a type (empty: all), soonest
// due first and those without a due time newest first; only the days the page falls on are
// read. search: lower case, in the patient's name or code or the reference.
struct RecordPage {
    std::vector<CentralDocument> rows;
    long long total = 0;
};
RecordPage recordPage(network::Scope& s, const Practitioners& doctors, long long nowMs,
                      const std::string& bucket, const std::string& type, const std::string& search,
                      long long page, long long limit);
const std::vector<std::string>& buckets();

// Open records, not in a handover, whose holder is a doctor no longer available, or nobody for
// follow-ups and reviews; search (lower case), when given, narrows them to those whose patient's
// name or code may hold it.
std::vector<CentralDocument> withoutAvailableHolder(network::Scope& s, const Practitioners& doctors,
                                                    const std::string& search = {});

// For the suites: the buckets worked out from every record (counts, warnings and each bucket's
// ids in list order), and the kept counts dropped so that the next read counts again.
Json recount(network::Scope& s, const Practitioners& doctors, long long nowMs);
void forgetCounts(network::Scope& s);

} // namespace svc::partners::care
