/*
 * Turns the stored care records, transfers and policy of an organisation into the answers the care
 * routes work with: who is available, who holds a record and which bucket it counts in. Routes
 * load the practitioners once through practitionersOf and pass that map to the checks, so the
 * judgements of one request rest on one snapshot. A record's state is never read from its status
 * alone, because a doctor who left the network makes open care count as unheld without the record
 * being written. declareCollections has to run before the collections are used.
 */
#include "modules/partners/care_common.h"

#include "core/request.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace svc::partners::care {

void declareCollections(ServiceContext& service) {
    static std::once_flag once;
    // Runs once per process, so several modules can call declareCollections while setting up their
    // routes. If a declaration throws, the flag stays unset and the next call tries again.
    std::call_once(once, [&] {
        CentralDocuments& d = Central::of(service).documents();
        CentralCollection records;
        records.name = kRecords;
        // Members that queries may match on: sourceOf in the continuity routes looks records up by
        // holderId and patientId. They sit at the top level of the record, beside the nested
        // holder object, and are filled in by writeRecords.
        records.filters = {"status",      "type",      "sourceId",   "sourceKind",
                           "stage",       "holderId",  "orderDay",   "completedDay",
                           "handoverDay", "patientId", "withPatient"};
        records.search = {"patientName", "patientCode", "reference"};
        d.declare(records);
        CentralCollection counts;
        counts.name = kCounts;
        d.declare(counts);
        CentralCollection transfers;
        transfers.name = kTransfers;
        transfers.filters = {"status", "sourceId"};
        d.declare(transfers);
        CentralCollection policy;
        policy.name = kPolicy;
        d.declare(policy);
    });
}

const std::vector<std::string>& careTypes() {
    static const std::vector<std::string> types = {"CONSULTATION",
                                                   "TELEMEDICINE_CONSULTATION",
                                                   "REFERRAL_COORDINATION",
                                                   "DIAGNOSTIC_SERVICE",
                                                   "SPECIALIST_CARE",
                                                   "PROCEDURE",
                                                   "INPATIENT_CARE",
                                                   "RESULT_RETURN",
                                                   "RESULT_REVIEW",
                                                   "FOLLOW_UP",
                                                   "CARE_COORDINATION",
                                                   "DISCHARGE_FOLLOW_UP",
                                                   "OTHER"};
    return types;
}

// TRANSFER_PENDING and REASSIGNMENT_REQUIRED are still open, since the care goes on while its
// holder changes. A missing or unknown status counts as closed.
bool isOpen(const Json& record) {
    static const std::vector<std::string> open = {"ACTIVE", "PENDING_ACCEPTANCE", "ACCEPTED",
                                                  "TRANSFER_PENDING", "REASSIGNMENT_REQUIRED"};
    const std::string status = text(record, "status");
    return std::find(open.begin(), open.end(), status) != open.end();
}

std::vector<CentralDocument> all(network::Scope& s, const char* collection) {
    return network::listAll(s.docs, s.org, collection);
}

Practitioners practitionersOf(network::Scope& s) {
    Practitioners out;
    for (auto& d : network::listAll(s.docs, s.org, network::kPractitioners)) {
        Json b = std::move(d.body);
        // The id lives on the document, not in its body, so it is copied in before the body stands
        // alone in the map.
        b["id"] = d.id;
        out[d.id] = std::move(b);
    }
    return out;
}

bool available(const Practitioners& all, const std::string& id) {
    auto it = all.find(id);
    return it != all.end() && text(it->second, "networkStatus") == "ACTIVE";
}

std::string nameOf(const Practitioners& all, const std::string& id) {
    auto it = all.find(id);
    return it == all.end() ? std::string() : text(it->second, "legalName");
}

Json availableDoctor(const Practitioners& all, const std::string& id) {
    if (id.empty())
        throw network::refused("Choose a doctor.", "MISSING_FIELD");
    // Checked before the lookup below, as at() throws for an id that is not in the map.
    if (!available(all, id))
        throw network::refused("Choose a doctor who is active in the network.",
                               "DOCTOR_UNAVAILABLE");
    const Json& p = all.at(id);
    const std::string specialty = text(p, "specialty");
    return {{"id", id},
            {"name", text(p, "legalName")},
            {"specialty", specialty.empty() ? Json(nullptr) : Json(specialty)}};
}

std::map<std::string, PatientName> localPatients(ClinicContext& clinic,
                                                 const std::vector<std::string>& ids) {
    std::map<std::string, PatientName> out;
    if (ids.empty() || !clinic.records.has("patients"))
        return out;
    clinic.db.read([&](Conn& c) {
        for (const auto& id : ids) {
            // Blank and already found ids are skipped, so callers may pass one id per row with
            // repeats.
            if (id.empty() || out.count(id))
                continue;
            if (auto p = clinic.records.get(c, "patients", id))
                out[id] = {trim(text(*p, "firstName") + " " + text(*p, "lastName")),
                           text(*p, "patientCode")};
        }
    });
    return out;
}

std::string friendly(const std::string& word) {
    std::string t = lower(word);
    std::replace(t.begin(), t.end(), '_', ' ');
    if (!t.empty())
        t[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
    return t;
}

bool contains(const std::string& haystack, const std::string& lowerNeedle) {
    return lower(haystack).find(lowerNeedle) != std::string::npos;
}

std::string holderId(const Json& r) {
    const Json h = r.value("holder", Json());
    return h.is_object() ? text(h, "id") : std::string();
}

long long msOf(const Json& r, const char* key) {
    return parseIso(text(r, key)).value_or(0);
}

// The order of the checks decides, since a record can fit several buckets but counts in one. A
// TRANSFER_PENDING record whose holder left the network is REASSIGNMENT_REQUIRED, not
// HANDOVER_PENDING, and one waiting for acceptance past its due time stays PENDING_ACCEPTANCE.
// OVERDUE is reached only by care with an available holder.
std::string bucketOf(const Json& r, const Practitioners& doctors, long long now) {
    const std::string status = text(r, "status");
    if (status == "COMPLETED")
        return localDate(msOf(r, "completedAt")) == localDate(now) ? "COMPLETED_TODAY" : "";
    if (!isOpen(r))
        return "";
    const std::string holder = holderId(r);
    if (holder.empty())
        return "UNASSIGNED";
    if (status == "REASSIGNMENT_REQUIRED" || !available(doctors, holder))
        return "REASSIGNMENT_REQUIRED";
    if (status == "TRANSFER_PENDING")
        return "HANDOVER_PENDING";
    if (status == "PENDING_ACCEPTANCE")
        return "PENDING_ACCEPTANCE";
    const long long due = msOf(r, "dueAt");
    // msOf gives 0 for a missing or unreadable time, so without the first test a record with no
    // due time would be overdue.
    if (due > 0 && due < now)
        return "OVERDUE";
    return "ACTIVE";
}

// Care already without a holder who can act: nobody holds it, or the holder left the network.
bool noHolder(const Json& r, const Practitioners& doctors) {
    return isOpen(r) && !available(doctors, holderId(r));
}

bool stale(const Json& r, long long now) {
    return text(r, "status") == "TRANSFER_PENDING" &&
           now - msOf(r, "handoverRequestedAt") > kStaleMs;
}

// Without a policy document no acceptance is needed, and a transfer goes straight to the patient.
bool acceptanceRequired(network::Scope& s) {
    auto doc = s.docs.get(s.org, kPolicy, "policy");
    return doc && doc->body.value("practitionerTransferAcceptanceRequired", false);
}

} // namespace svc::partners::care
