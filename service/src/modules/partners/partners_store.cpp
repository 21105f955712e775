// The partner records in the central store and the eligibility every view of a provider shows.
#include "modules/partners/kept_summary.h"
#include "modules/partners/partners.h"

#include "core/crypto.h"
#include "core/request.h"
#include "modules/partners/partners_labels.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>

namespace svc::partners {
namespace {

// Added to the real time by nowMs(), so one offset moves nowMs() and today() together. It is
// atomic because it is read and set without checkMutex().
std::atomic<long long> gClockOffsetMs{0};

// Guards the three installable callbacks below. They are function-local statics, built on first
// use, so a setter that runs during static initialisation still finds a live object.
std::mutex& checkMutex() {
    static std::mutex m;
    return m;
}
AgreementCheck& agreementCheck() {
    static AgreementCheck check;
    return check;
}
AgreementChecks& agreementChecks() {
    static AgreementChecks checks;
    return checks;
}
PlatformHospitals& platformHospitalsReader() {
    static PlatformHospitals read;
    return read;
}

// Anything but a real JSON true or false gives the fallback, so a null or the string "true" does
// not count as set.
bool flag(const Json& row, const char* key, bool fallback) {
    auto it = row.find(key);
    return it != row.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

} // namespace

// Reads by provider filter on providerId, so locations, credentials and offerings declare it. The
// policy is a single document fetched by its fixed id and declares nothing to query by.
void declareCollections(CentralDocuments& docs) {
    docs.declare({kProviders, false, {"providerType", "networkStatus"}, {"legalEntityName"}, {}});
    docs.declare({kLocations, false, {"providerId"}, {}, {}});
    docs.declare({kCredentials, false, {"providerId", "verificationStatus"}, {}, {}});
    docs.declare({kFiles, false, {"providerId"}, {}, {}, true});
    docs.declare({kPolicy, false, {}, {}, {}});
    // The directory's own members; a search looks only in the offering's own names.
    docs.declare({kServices,
                  false,
                  {"providerId", "status", "catalogServiceId", "availabilityType"},
                  {"providerServiceName", "serviceName"},
                  {}});
    docs.declare({kCatalogue, false, {"internalServiceId"}, {"name"}, {}});
    docs.declare({kDirectory, false, {}, {}, {}});
}

// Follows the pages until the store gives no next cursor, so callers get the full list and not
// just the first page. With pages of 500, 1,200 matches take three calls. An empty member name
// means no filter, which reads the whole collection.
std::vector<CentralDocument> documents(CentralDocuments& docs, const std::string& org,
                                       const std::string& collection, const std::string& member,
                                       const std::string& value) {
    std::vector<CentralDocument> out;
    CentralQuery q;
    q.limit = 500;
    if (!member.empty())
        q.where[member] = value;
    for (;;) {
        CentralPage page = docs.list(org, collection, q);
        for (auto& d : page.items) {
            // The id and the update time sit beside the body in the store. They are copied in for
            // callers that keep only the body, and an updatedAt already in the body wins.
            d.body["id"] = d.id;
            if (!d.body.contains("updatedAt"))
                d.body["updatedAt"] = d.updatedAt;
            out.push_back(std::move(d));
        }
        if (page.next.empty())
            break;
        q.after = page.next;
    }
    return out;
}

// Drops the version along with the rest of the envelope. Use documents() or find() when a later
// write has to carry the version that was read.
std::vector<Json> all(CentralDocuments& docs, const std::string& org, const std::string& collection,
                      const std::string& member, const std::string& value) {
    std::vector<Json> out;
    for (auto& d : documents(docs, org, collection, member, value))
        out.push_back(std::move(d.body));
    return out;
}

std::optional<CentralDocument> find(CentralDocuments& docs, const std::string& org,
                                    const std::string& collection, const std::string& id) {
    // An empty id, or one over 200 bytes, is answered as not found without asking the store.
    if (id.empty() || id.size() > 200)
        return std::nullopt;
    auto d = docs.get(org, collection, id);
    if (d)
        d->body["id"] = d->id;
    return d;
}

// A null providerType makes a row apply to every type. A laboratory therefore needs both
// FACILITY_LICENCE and LABORATORY_LICENCE, while a hospital needs only the first.
Json defaultPolicyRows() {
    const Json days = {60, 30, 14, 7, 1};
    auto row = [&](Json type, const char* credential) {
        return Json{{"providerType", std::move(type)},
                    {"credentialType", credential},
                    {"requiredForActivation", true},
                    {"mustHaveExpiryDate", true},
                    {"active", true},
                    {"warningDays", days}};
    };
    return Json::array({row(nullptr, "FACILITY_LICENCE"), row("LABORATORY", "LABORATORY_LICENCE"),
                        row("PHARMACY", "PHARMACY_LICENCE"),
                        row("IMAGING_CENTRE", "DIAGNOSTIC_OR_IMAGING_LICENCE"),
                        row("AMBULANCE_SERVICE", "AMBULANCE_LICENCE")});
}

// The second value is true when the built-in rows are in use. A missing document or a rows member
// that is no array gives the defaults, but a stored empty array is a real policy that requires
// nothing.
Policy policyOf(CentralDocuments& docs, const std::string& org) {
    auto d = docs.get(org, kPolicy, "policy");
    if (!d || !d->body.contains("rows") || !d->body["rows"].is_array())
        return {defaultPolicyRows(), true};
    return {d->body["rows"], false};
}

std::vector<Json> credentialsOf(CentralDocuments& docs, const std::string& org,
                                const std::string& providerId) {
    return all(docs, org, kCredentials, "providerId", providerId);
}

// Condenses a provider's locations and credentials into the columns kept on its own record. It
// reads only its arguments, so applyWithColumns can run it over records that are not written yet.
Json columnsOf(const std::vector<Json>& locations, const std::vector<Json>& credentials) {
    // Locations in the order they were added, as the detail lists them.
    std::vector<const Json*> locs;
    for (const auto& l : locations)
        locs.push_back(&l);
    // Stable, so locations with equal createdAt keep their incoming order. The stamps are compared
    // as text, which follows time only while they share one format.
    std::stable_sort(locs.begin(), locs.end(), [](const Json* a, const Json* b) {
        return text(*a, "createdAt") < text(*b, "createdAt");
    });
    const Json* primary = nullptr;
    bool active = false;
    std::vector<std::string> places;
    for (const Json* l : locs) {
        // The first location flagged as primary wins when several are. With none flagged the
        // oldest stands in below, and with no locations at all primaryLocation stays null.
        if (!primary && l->value("isPrimary", false) == true)
            primary = l;
        // A location without the isActive member counts as active.
        active = active || l->value("isActive", true) != false;
        for (const char* k : {"cityOrDistrict", "region", "locationName", "addressLine1"})
            if (const std::string v = text(*l, k); !v.empty())
                places.push_back(v);
    }
    if (!primary && !locs.empty())
        primary = locs.front();
    // unique() removes only neighbours that are equal, so the sort has to come first.
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    // One entry per distinct credential, the last of equal ones kept, so a reader that takes
    // the last match sees what it would see in the whole list.
    std::vector<Json> kept;
    // Walking backwards makes the last of equal entries the first one met, and the reverse below
    // restores the order. A list of A, B, A ends as B, A.
    for (auto it = credentials.rbegin(); it != credentials.rend(); ++it) {
        Json e = Json::array({text(*it, "credentialType"), text(*it, "verificationStatus"),
                              flag(*it, "isCurrent", false), text(*it, "expiryDate")});
        if (std::find(kept.begin(), kept.end(), e) == kept.end())
            kept.push_back(std::move(e));
    }
    std::reverse(kept.begin(), kept.end());
    Json placesById = Json::array();
    for (const Json* l : locs)
        placesById.push_back({text(*l, "id"), text(*l, "locationName"), text(*l, "cityOrDistrict"),
                              l->value("isActive", true) != false});
    Json first = nullptr;
    if (primary)
        first = {{"id", primary->value("id", Json())},
                 {"locationName", primary->value("locationName", Json())},
                 {"cityOrDistrict", primary->value("cityOrDistrict", Json())}};
    return {{"locationCount", locs.size()}, {"primaryLocation", first},
            {"activeLocation", active},     {"places", places},
            {"locations", placesById},      {"credentials", kept}};
}

// Turns the stored credential columns back into objects with the member names eligibilityOf reads,
// so a verdict can be worked out from the provider record alone. Absent or malformed columns give
// an empty list, which then reads as credentials that are missing.
std::vector<Json> columnCredentials(const Json& columns) {
    std::vector<Json> out;
    auto it = columns.find("credentials");
    if (it == columns.end() || !it->is_array())
        return out;
    for (const auto& e : *it) {
        // The entries are read by position, so the order and the count of four must match what
        // columnsOf writes. Change both together.
        if (!e.is_array() || e.size() != 4)
            continue;
        // columnsOf stores a missing expiry as an empty string; it goes back to null here.
        const std::string expiry = e[3].is_string() ? e[3].get<std::string>() : std::string();
        out.push_back({{"credentialType", e[0]},
                       {"verificationStatus", e[1]},
                       {"isCurrent", e[2]},
                       {"expiryDate", expiry.empty() ? Json() : Json(expiry)}});
    }
    return out;
}

// Applies a batch and, with it, refreshes the columns and the directory entry of the providers it
// touches. It first gathers their ids, then the callback extends the batch with the provider
// writes. Writing locations, credentials or offerings by another way would leave those derived
// values behind.
std::vector<CentralDocument> applyWithColumns(CentralDocuments& docs, const std::string& org,
                                              std::vector<CentralChange> given) {
    std::set<std::string> touched;
    for (const auto& ch : given) {
        if (ch.kind != CentralChange::Kind::Put)
            continue;
        // A provider write names the provider by its own id, the other three kinds by providerId
        // in their body. A file marks nobody, since no column is drawn from files.
        if (ch.collection == kProviders && !ch.id.empty())
            touched.insert(ch.id);
        else if (ch.collection == kLocations || ch.collection == kCredentials ||
                 ch.collection == kServices)
            if (const std::string p = text(ch.body, "providerId"); !p.empty())
                touched.insert(p);
    }
    // A removed offering names its provider only in the store.
    for (const auto& ch : given)
        if (ch.kind == CentralChange::Kind::Remove && ch.collection == kServices && !ch.id.empty())
            if (auto d = docs.get(org, kServices, ch.id))
                if (const std::string p = text(d->body, "providerId"); !p.empty())
                    touched.insert(p);
    return applyKept(docs, org, directorySummary(), [&](SummaryEntries& entries) {
        // Each run starts from a fresh copy of the given batch, so a repeated run does not pile up
        // the provider writes added below.
        std::vector<CentralChange> changes = given;
        for (const auto& pid : touched) {
            // What the store holds for the provider, with the batch's writes over it, by id.
            auto merged = [&](const char* collection) {
                // Keyed by id, so a write in the batch takes the place of the stored copy and is
                // not counted twice. The list comes out in id order, whatever order the store
                // gave.
                std::map<std::string, Json> byId;
                for (auto& d : all(docs, org, collection, "providerId", pid)) {
                    const std::string id = text(d, "id");
                    byId[id] = std::move(d);
                }
                for (const auto& ch : changes)
                    if (ch.collection == collection && !ch.id.empty()) {
                        // A write that names another provider is dropped from this list as well,
                        // so a record moved away stops counting for the provider it left.
                        if (ch.kind == CentralChange::Kind::Remove)
                            byId.erase(ch.id);
                        else if (text(ch.body, "providerId") == pid) {
                            Json b = ch.body;
                            b["id"] = ch.id;
                            byId[ch.id] = std::move(b);
                        } else
                            byId.erase(ch.id);
                    }
                std::vector<Json> out;
                for (auto& [_, d] : byId)
                    out.push_back(std::move(d));
                return out;
            };
            const Json columns = columnsOf(merged(kLocations), merged(kCredentials));
            // When the batch already writes this provider, the columns go into that write and not
            // into a second one for the same record. The search is repeated for each provider
            // because push_back below can invalidate iterators.
            auto own = std::find_if(changes.begin(), changes.end(), [&](const CentralChange& ch) {
                return ch.kind == CentralChange::Kind::Put && ch.collection == kProviders &&
                       ch.id == pid;
            });
            Json* body = nullptr;
            if (own != changes.end()) {
                body = &own->body;
            } else {
                auto doc = docs.get(org, kProviders, pid);
                if (!doc)
                    continue; // the batch's own check refuses or the provider is gone
                // The put carries the version that was just read. The body pointer is taken from
                // back() only after the push, because growing the vector may move its elements.
                changes.push_back({CentralChange::Kind::Put, kProviders, pid, std::move(doc->body),
                                   doc->version});
                body = &changes.back().body;
            }
            (*body)[kColumns] = columns;
            // Built from the body as it will be written, columns included, so the directory entry
            // and the provider record agree.
            entries[pid] = directoryEntryOf(*body, columns, merged(kServices));
        }
        return changes;
    });
}

// Installs the check for one provider, which eligibilityOf falls back to when its caller passes
// none.
void setAgreementCheck(AgreementCheck check) {
    std::lock_guard<std::mutex> lock(checkMutex());
    agreementCheck() = std::move(check);
}

// Installs a factory that makes a check for one organisation. agreementChecksOf prefers it to the
// single check.
void setAgreementChecks(AgreementChecks checks) {
    std::lock_guard<std::mutex> lock(checkMutex());
    agreementChecks() = std::move(checks);
}

void setPlatformHospitals(PlatformHospitals read) {
    std::lock_guard<std::mutex> lock(checkMutex());
    platformHospitalsReader() = std::move(read);
}

// The reader is copied under the lock and called after its release, so a slow reader does not hold
// up the setters and one that takes the same lock cannot deadlock. With no reader installed the
// list is empty.
std::vector<PickedOrganisation> platformHospitals(Central& central, const std::string& operators) {
    PlatformHospitals read;
    {
        std::lock_guard<std::mutex> lock(checkMutex());
        read = platformHospitalsReader();
    }
    return read ? read(central, operators) : std::vector<PickedOrganisation>{};
}

// Fetches the check once, for a caller that judges many providers of one organisation. The result
// may be empty. Passed to eligibilityOf as given, an empty check means no agreement rule; it does
// not fall back to the installed one.
AgreementCheck agreementChecksOf(const std::string& org) {
    AgreementChecks many;
    AgreementCheck one;
    {
        std::lock_guard<std::mutex> lock(checkMutex());
        many = agreementChecks();
        one = agreementCheck();
    }
    return many ? many(org) : one;
}

long long nowMs() {
    return nowEpochMs() + gClockOffsetMs.load();
}

std::string today() {
    return localDate(nowMs());
}

// Sets the offset and does not add to it. Calling it twice with 86400000 leaves the clock one day
// ahead, and 0 brings back the real time.
void moveClock(long long offsetMs) {
    gClockOffsetMs = offsetMs;
}

// Judges each required credential first, then lets the network status settle the verdict. The
// requirement list is therefore filled for draft and terminated providers too. Of the credentials
// it reads only type, status, isCurrent and expiryDate, so full records and the result of
// columnCredentials both serve.
Json eligibilityOf(const std::string& org, const Json& provider,
                   const std::vector<Json>& credentials, const Json& policyRows, long long now,
                   const AgreementCheck* given) {
    const std::string type = text(provider, "providerType");
    const std::string status = text(provider, "networkStatus");
    // Day numbers make the days left a plain subtraction and ignore the time of day.
    const long long today = dayNumber(localDate(now));
    Json reqs = Json::array(), reasons = Json::array(), warnings = Json::array();
    std::set<std::string> seen;
    bool expired = false, missing = false, expiring = false;
    for (const auto& row : policyRows) {
        if (!row.is_object() || !flag(row, "active", true) ||
            !flag(row, "requiredForActivation", false))
            continue;
        const std::string rowType = text(row, "providerType");
        const std::string cred = text(row, "credentialType");
        // The first active, required row for a credential decides and later ones are skipped. The
        // provider type is tested before the insert, so a row meant for laboratories does not use
        // up the credential for a pharmacy.
        if ((!rowType.empty() && rowType != type) || cred.empty() || !seen.insert(cred).second)
            continue;
        // The widest warning counts: 60, 30, 14, 7 and 1 give 60. Without a usable list it stays
        // 0, which warns only on the expiry day itself.
        long long warnDays = 0;
        if (row.contains("warningDays") && row["warningDays"].is_array())
            for (const auto& d : row["warningDays"])
                if (d.is_number_integer())
                    warnDays = std::max<long long>(warnDays, d.get<long long>());
        const Json* current = nullptr;
        bool pending = false;
        // Runs through the whole list without stopping, so a pending renewal beside a verified
        // credential is noticed. If several are verified and current, the last one is used.
        for (const auto& c : credentials) {
            if (text(c, "credentialType") != cred)
                continue;
            const std::string v = text(c, "verificationStatus");
            if (v == "VERIFIED" && flag(c, "isCurrent", false))
                current = &c;
            else if (v == "PENDING")
                pending = true;
        }
        Json entry = {{"credentialType", cred}};
        const std::string label = credentialLabel(cred);
        std::string state;
        if (current) {
            // Ten characters keep the day and drop a time part, so 2027-03-01T00:00:00Z becomes
            // 2027-03-01.
            const std::string exp = text(*current, "expiryDate").substr(0, 10);
            const long long expDay = exp.empty() ? 0 : dayNumber(exp);
            if (!exp.empty())
                entry["expiryDate"] = exp;
            // With today as day 100 and a warning of 60 days, day 99 is expired, days 100 to 160
            // are expiring and day 161 is valid. A credential without an expiry date is valid.
            if (!exp.empty() && expDay < today) {
                state = "EXPIRED";
                expired = true;
                reasons.push_back({{"message", "The " + label + " expired on " + exp + "."}});
            } else if (!exp.empty() && expDay - today <= warnDays) {
                state = "EXPIRING";
                expiring = true;
                warnings.push_back({{"message", "The " + label + " expires on " + exp + "."}});
            } else {
                state = "VALID";
            }
        } else if (pending) {
            state = "PENDING";
            // An upload nobody has verified does not meet the requirement, so it blocks like a
            // missing one and differs only in its message.
            missing = true;
            reasons.push_back({{"message", "The " + label + " is awaiting verification."}});
        } else {
            state = "MISSING";
            missing = true;
            reasons.push_back({{"message", "The " + label + " is missing."}});
        }
        entry["state"] = state;
        entry["renewalPending"] = current != nullptr && pending;
        reqs.push_back(entry);
    }

    std::string verdict;
    // The branches rank the causes. Termination and suspension beat any credential state, and an
    // expired credential beats a missing one. With one licence expired and another missing, the
    // verdict names the expiry while the reasons list both.
    if (status == "TERMINATED") {
        verdict = "TERMINATED";
        reasons.push_back({{"message", "The provider's participation was terminated."}});
    } else if (status == "SUSPENDED") {
        verdict = "SUSPENDED";
        reasons.push_back({{"message", "The provider is suspended from the network."}});
    } else if (status == "ACTIVE" || status == "EXPIRED") {
        if (expired)
            verdict = "INELIGIBLE_CREDENTIAL_EXPIRED";
        else if (status == "EXPIRED")
            verdict = "NOT_ACTIVE";
        else if (missing)
            verdict = "INELIGIBLE_MISSING_CREDENTIAL";
        // The agreement is consulted only when nothing else stands in the way. A check that
        // returns no value raises no objection.
        if (verdict.empty()) {
            AgreementCheck check;
            if (given) {
                check = *given;
            } else {
                std::lock_guard<std::mutex> lock(checkMutex());
                check = agreementCheck();
            }
            if (check)
                if (auto v = check(org, provider)) {
                    verdict = v->status;
                    reasons.push_back({{"message", v->message}});
                }
        }
        if (verdict.empty())
            verdict = expiring ? "EXPIRING" : "ELIGIBLE";
    } else {
        // DRAFT ends here, as does an empty or unknown status.
        verdict = "NOT_ACTIVE";
        reasons.push_back({{"message", "The provider is not active in the network yet."}});
    }
    // EXPIRING carries a warning but takes nothing away; the three capabilities follow this one
    // value.
    const bool eligible = verdict == "ELIGIBLE" || verdict == "EXPIRING";
    return {{"status", verdict},
            {"eligible", eligible},
            {"reasons", reasons},
            {"warnings", warnings},
            {"credentials", reqs},
            {"capabilities",
             {{"canAppearInNetwork", eligible},
              {"canReceiveNewReferrals", eligible},
              {"canAcceptNewPatients", eligible}}}};
}

// Builds the writes for an upload without applying them. The credential must already carry its id,
// since the file record points back to it. The provider is written as well, with the version it
// was read at, and applyWithColumns then puts the new columns into that same write.
std::vector<CentralChange> credentialUpload(const CentralDocument& provider, const Json& credential,
                                            const std::string& fileId, const std::string& fileName,
                                            const std::string& bytes, const std::string& now) {
    const std::string id = text(credential, "id");
    // Raw file bytes are not valid JSON text, so they are stored as base64url, which takes about a
    // third more room: 3 MB becomes 4 MB.
    Json file = {{"providerId", provider.id},
                 {"credentialId", id},
                 {"contentType", credential.value("contentType", Json())},
                 {"fileName", fileName},
                 {"data", crypto::base64url(bytes)}};
    Json pb = provider.body;
    pb["updatedAt"] = now;
    return {{CentralChange::Kind::Put, kFiles, fileId, file, 0},
            {CentralChange::Kind::Put, kCredentials, id, credential, 0},
            {CentralChange::Kind::Put, kProviders, provider.id, pb, provider.version}};
}

} // namespace svc::partners
