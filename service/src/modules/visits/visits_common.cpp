/*
 * Gives the visit routes their shared checks and keeps the summary stored on each visit in step
 * with its records. A handler typically filters the body with onlyKeys, loads the visit with
 * requireVisit, tests that it is open, writes its record and then calls refreshDigest in the same
 * transaction. The digest is rebuilt from what listBy finds, so it has to come after the write.
 * The only state held in memory is the table of embedded views, guarded by a mutex, which other
 * modules fill and the reading of a visit consults.
 */
#include "modules/visits/visits_common.h"

#include "access/role_groups.h"
#include "modules/patients/patients_common.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace svc::visits {

// Status filters and status changes are checked against this list. CLOSED is also compared by its
// literal text in the checks below, so renaming it here alone would break them.
const std::vector<std::string>& statusWords() {
    static const std::vector<std::string> w = {"REGISTERED",      "WAITING_NURSE", "IN_TRIAGE",
                                               "WAITING_DOCTOR",  "IN_CONSULT",    "LAB_REQUESTED",
                                               "WAITING_BILLING", "CLOSED"};
    return w;
}

const std::vector<std::string>& visitTypes() {
    static const std::vector<std::string> t = {
        "OPD", "EMERGENCY", "PHARMACY_ONLY", "REFERRAL_BOOKING", "LAB_ONLY", "RADIOLOGY_ONLY"};
    return t;
}

bool isVisitType(const std::string& type) {
    return std::find(visitTypes().begin(), visitTypes().end(), type) != visitTypes().end();
}

bool hasRole(const Caller& caller, const std::vector<std::string>& roles) {
    return std::find(roles.begin(), roles.end(), caller.role) != roles.end();
}

Json requireVisit(Conn& c, Records& records, const std::string& id) {
    auto v = records.get(c, "visits", id);
    if (!v)
        throw HttpError::notFound("The visit was not found.");
    return *v;
}

void requireOpen(const Json& visit) {
    if (text(visit, "status") == "CLOSED")
        throw HttpError::conflict("This visit is closed: nothing new can be added to it.",
                                  "VISIT_CLOSED");
}

void requireChangeable(const Json& visit) {
    if (text(visit, "status") == "CLOSED")
        throw HttpError::conflict("This visit is closed: its records can no longer be changed.",
                                  "VISIT_CLOSED");
}

// A record that names no visit, or whose visit is no longer stored, passes: there is nothing
// closed to protect.
void requireVisitOfRecordOpen(Conn& c, Records& records, const Json& record) {
    const std::string visitId = text(record, "visitId");
    if (visitId.empty())
        return;
    if (auto v = records.get(c, "visits", visitId))
        requireChangeable(*v);
}

// Goes through record_index, so a field with no index rows for the collection gives an empty list,
// not an error. The order by seq is relied on: refreshDigest takes back() as the latest note and
// front() as the first diagnosis.
std::vector<Json> listBy(Conn& c, const std::string& collection, const std::string& field,
                         const std::string& value) {
    std::vector<Json> out;
    c.each("SELECT r.body FROM record_index i JOIN records r ON r.seq = i.seq WHERE "
           "i.collection = ? AND i.field = ? AND i.value = ? ORDER BY i.seq ASC",
           {collection, field, value},
           [&](const Row& row) { out.push_back(Json::parse(row.text(0))); });
    return out;
}

namespace {
// At most n characters (not bytes) of a UTF-8 text.
std::string firstChars(const std::string& s, std::size_t n) {
    std::size_t chars = 0, i = 0;
    for (; i < s.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character; any other byte starts one. For "éa" and
        // n = 1, the two bytes of "é" count once and the loop stops at "a", so the cut falls at
        // byte 2 and never inside a character.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (chars == n)
                break;
            ++chars;
        }
    }
    return s.substr(0, i);
}
} // namespace

// Rebuilds every digest key from scratch, so it serves additions, edits and removals alike and may
// be repeated without harm. A visit that is not stored is passed over silently.
void refreshDigest(Tx& tx, Records& records, const std::string& visitId) {
    auto visit = records.get(tx, "visits", visitId);
    if (!visit)
        return;
    Json patch = Json::object();
    patch["hasTriage"] = !listBy(tx, "triage", "visitId", visitId).empty();
    const auto notes = listBy(tx, "doctor-notes", "visitId", visitId);
    if (!notes.empty()) {
        const Json& last = notes.back();
        patch["seenByDoctorName"] = last.value("doctorName", Json());
        std::string preview;
        // Empty parts are skipped together with their separator: "Cough", "" and "Rest" give
        // "Cough · Rest".
        for (const char* key : {"complaints", "assessment", "plan"}) {
            const std::string part = trim(text(last, key));
            if (!part.empty())
                preview += (preview.empty() ? "" : " · ") + part;
        }
        patch["clinicalPreview"] = firstChars(preview, 80);
    } else {
        // Set to null explicitly, so that values from an earlier digest do not linger.
        patch["seenByDoctorName"] = nullptr;
        patch["clinicalPreview"] = nullptr;
    }
    const auto dx = listBy(tx, "diagnoses", "visitId", visitId);
    if (!dx.empty())
        patch["primaryDx"] = {{"icdCode", dx.front().value("icdCode", Json())},
                              {"description", dx.front().value("description", Json(""))}};
    else
        patch["primaryDx"] = nullptr;
    records.update(tx, "visits", visitId, patch);
}

// Stops at the first key not in the list. It neither demands a key nor looks at its value, so
// callers still have to check presence and type themselves.
Json onlyKeys(const Json& body, const std::vector<std::string>& allowed, const std::string& what) {
    Json out = Json::object();
    for (const auto& [k, v] : body.items()) {
        if (std::find(allowed.begin(), allowed.end(), k) == allowed.end())
            throw HttpError::badRequest(
                "The field \"" + k + "\" of " + what + " cannot be changed here.", "INVALID_FIELD");
        out[k] = v;
    }
    return out;
}

namespace {

// The mutex and the map are local statics, built on first use, so a module may register its view
// early without depending on the order in which source files are initialised.
std::mutex& viewsMutex() {
    static std::mutex m;
    return m;
}

std::map<std::string, EmbeddedView>& views() {
    static std::map<std::string, EmbeddedView> kept;
    return kept;
}

} // namespace

void setEmbeddedView(const std::string& collection, EmbeddedView view) {
    std::lock_guard<std::mutex> lock(viewsMutex());
    views()[collection] = view;
}

// Gives nullptr for a collection nobody registered; callers must test for it before calling the
// view.
EmbeddedView embeddedView(const std::string& collection) {
    std::lock_guard<std::mutex> lock(viewsMutex());
    const auto it = views().find(collection);
    return it == views().end() ? nullptr : it->second;
}

} // namespace svc::visits
