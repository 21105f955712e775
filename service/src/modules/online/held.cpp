/*
 * Keeps the records a clinic's synchronisation could not put online until a person decides on
 * them, as one list row and one parts document per record. holdBack and holdConflict write such a
 * record through hold; the three routes list, show and decide it. A merge writes the record online
 * and then calls arrived, which turns records waiting for it to READY or points them at the next
 * thing they lack. Row versions guard changes made from different sides, and the hashed patient
 * keys, indexed as patients go online, serve the look-alike check.
 */
#include "modules/online/held.h"

#include "access/central.h"
#include "access/online_session.h"
#include "access/record_sections.h"
#include "access/roles_matrix.h"
#include "core/crypto.h"
#include "core/json_text.h"
#include "core/module.h"
#include "core/request.h"

#include <algorithm>
#include <cctype>

namespace svc::online {
namespace {

// A held record is two documents of one id: its list row (what the list shows and filters on,
// and its version) and its parts (the record sent, its keys and history), so listing
// thousands reads no record bodies.
constexpr const char* kHeld = "online_held";
constexpr const char* kHeldParts = "online_held_parts";
// rowOf copies these members and partsOf leaves them out, so this one list decides which document
// a member lands in. The members that queries filter on (status, entity, recordKey, waitsFor,
// open) must stay here, or the list would no longer find the rows by them.
const char* const kRowMembers[] = {
    "entity", "recordId", "recordKey",         "status",     "open", "reason", "waitsFor",
    "author", "siteName", "originalCreatedAt", "submittedAt"};
// Hashed keys of the patients online: the duplicate check finds a match without the central
// side keeping national ids in the clear.
constexpr const char* kPatientKeys = "online_patient_keys";
constexpr std::size_t kReasonLimit = 500;

// What a record names that must be online before it: its field and the kind it names.
const std::pair<const char*, const char*> kDependencies[] = {
    {"patientId", "patients"}, {"visitId", "visits"}, {"invoiceId", "invoices"}};

// The organisation is part of the hashed text, so the same patient in two organisations gets two
// unrelated keys. A change to the text built here or by its callers makes new keys stop matching
// those already stored.
std::string hashKey(const std::string& org, const std::string& text) {
    return crypto::toHex(crypto::sha256(org + "\n" + text));
}

// Trims, lowers the case and turns a run of white space into one space, so "  Ana   DE  la Cruz "
// gives "ana de la cruz". The bytes are taken as unsigned because isspace and tolower are
// undefined for negative values.
std::string squeeze(const std::string& s) {
    std::string out;
    for (unsigned char c : trim(s)) {
        if (std::isspace(c)) {
            if (!out.empty() && out.back() != ' ')
                out += ' ';
        } else {
            out += static_cast<char>(std::tolower(c));
        }
    }
    return out;
}

// Keeps letters and digits, in upper case, so "ab-12 3" and "AB123" give the same key. Without a
// national id the key is empty rather than a hash of nothing, which would make all patients
// lacking one look alike.
std::string idKeyOf(const std::string& org, const Json& patient) {
    std::string nid;
    for (unsigned char c : trimmedText(patient, "nationalId"))
        if (std::isalnum(c))
            nid += static_cast<char>(std::toupper(c));
    return nid.empty() ? std::string() : hashKey(org, "id:" + nid);
}

// Hashes "match:name|sex|day", with gender read first and sex as the fallback. First name "Ana",
// last name "Ruiz", gender "F" and birth date "1980-02-03T00:00:00" give "match:ana
// ruiz|f|1980-02-03". If the name, the sex or a full ten-character day is missing the key is
// empty, as the rest is too little to match on.
std::string matchKeyOf(const std::string& org, const Json& patient) {
    const std::string name =
        squeeze(trimmedText(patient, "firstName") + " " + trimmedText(patient, "lastName"));
    std::string sex = lower(trimmedText(patient, "gender"));
    if (sex.empty())
        sex = lower(trimmedText(patient, "sex"));
    const std::string born = trimmedText(patient, "dateOfBirth").substr(0, 10);
    if (name.empty() || sex.empty() || born.size() < 10)
        return {};
    return hashKey(org, "match:" + name + "|" + sex + "|" + born);
}

// The first thing the record names that has no online copy: "kind:id", or empty.
std::string missingDependency(Central& central, const std::string& org, const Json& body) {
    // Checked in table order and stopped at the first gap, so a held record waits for one thing at
    // a time. An invoice lacking both patient p1 and visit v1 first waits for "patients:p1";
    // arrived asks again once p1 is online and then gets "visits:v1".
    for (const auto& [key, kind] : kDependencies) {
        const std::string ref = trimmedText(body, key);
        if (!ref.empty() && !central.record(org, kind, ref))
            return std::string(kind) + ":" + ref;
    }
    return {};
}

struct PatientKeys {
    std::string idKey, matchKey;
};

PatientKeys keysOf(const std::string& org, const Json& patient) {
    return {idKeyOf(org, patient), matchKeyOf(org, patient)};
}

// The keys a held patient was sent with (the shared form may lack its national id).
PatientKeys keysOf(const Json& held) {
    const Json k = held.value("keys", Json::object());
    return {k.value("idKey", std::string()), k.value("matchKey", std::string())};
}

// Another online patient with the same national id, or the same name, sex and birth date.
std::string duplicateOf(Central& central, const std::string& org, const std::string& id,
                        const PatientKeys& keys) {
    auto& docs = central.documents();
    // The national id is tried before the name, sex and birth date, so its match is the one
    // reported when both exist.
    for (const auto& [filter, key] :
         {std::pair<std::string, std::string>{"idKey", keys.idKey}, {"matchKey", keys.matchKey}}) {
        // An empty key means the patient had nothing to compare; looking it up would match others
        // stored with an empty key.
        if (key.empty())
            continue;
        CentralQuery q;
        q.where[filter] = key;
        // The patient's own entry may be among the matches and is skipped below, so a limit of one
        // could hide a real duplicate behind it.
        q.limit = 5;
        for (const auto& d : docs.list(org, kPatientKeys, q).items)
            if (d.id != id)
                return d.id;
    }
    return {};
}

std::string kindLabel(const std::string& kind) {
    if (kind == "patients")
        return "patient";
    if (kind == "visits")
        return "visit";
    if (kind == "invoices")
        return "invoice";
    return "record";
}

// Takes the kind before the colon: "visits:v1" becomes "Its visit is not online yet."
std::string waitingReason(const std::string& waitsFor) {
    const std::string kind = waitsFor.substr(0, waitsFor.find(':'));
    return "Its " + kindLabel(kind) + " is not online yet.";
}

// The first field with text wins, and those holding a name come before createdBy and recordedBy.
std::string authorOf(const Json& body) {
    for (const char* k : {"createdByName", "recordedByName", "authorName", "doctorName",
                          "createdBy", "recordedBy"}) {
        const std::string s = trimmedText(body, k);
        if (!s.empty())
            return s;
    }
    return {};
}

// Looks the site up in the clinic's own database when the record is held, so that the name is
// stored in the row and listing needs no lookup. An unknown site gives an empty name, which the
// summary shows as null.
std::string siteNameOf(ClinicContext& clinic, const Json& body) {
    const std::string siteId = trimmedText(body, "siteId");
    if (siteId.empty())
        return {};
    auto site = clinic.db.read([&](Conn& c) { return clinic.records.get(c, "sites", siteId); });
    return site ? trimmedText(*site, "name") : std::string();
}

Json fieldsOf(const Json& body) {
    Json out = Json::array();
    if (body.is_object())
        for (auto it = body.begin(); it != body.end(); ++it)
            if (it.key() != "id")
                out.push_back(it.key());
    return out;
}

// The whole held record: its row with its parts' members (a row written before the two were
// kept apart holds them itself).
CentralDocument joined(Central& central, const std::string& org, CentralDocument row) {
    // Members of the parts replace those of the same name in the row. Where there is no parts
    // document the row is returned as it was read.
    if (auto parts = central.documents().get(org, kHeldParts, row.id))
        for (auto& [key, value] : parts->body.items())
            row.body[key] = std::move(value);
    return row;
}

std::optional<CentralDocument> readHeld(Central& central, const std::string& org,
                                        const std::string& id) {
    auto row = central.documents().get(org, kHeld, id);
    if (!row)
        return std::nullopt;
    return joined(central, org, std::move(*row));
}

// The row of a whole held record, with the number of decisions taken on it.
Json rowOf(const Json& doc) {
    Json row = Json::object();
    for (const char* key : kRowMembers)
        if (auto it = doc.find(key); it != doc.end())
            row[key] = *it;
    const auto history = doc.find("history");
    // Counted from the history, so the document given must be a whole record: a bare row has no
    // history and would come out with 0 attempts.
    row["attempts"] = history != doc.end() && history->is_array() ? history->size() : 0;
    return row;
}

// Takes everything that is not a row member, so a member newly added to the record is stored here
// without further change. "attempts" is left out because rowOf works it out afresh from the
// history.
Json partsOf(const Json& doc) {
    Json parts = Json::object();
    for (auto it = doc.begin(); it != doc.end(); ++it)
        if (std::find_if(std::begin(kRowMembers), std::end(kRowMembers),
                         [&](const char* k) { return it.key() == k; }) == std::end(kRowMembers) &&
            it.key() != "attempts")
            parts[it.key()] = it.value();
    return parts;
}

// Writes a whole held record (id empty: a new one) while its row is still at expectedVersion;
// gives the row as written.
CentralDocument writeHeld(Central& central, const std::string& org, std::string id, const Json& doc,
                          long long expectedVersion) {
    if (id.empty())
        id = crypto::uuid();
    // Both documents go in one apply call under the same id. The expected version is set on the
    // row, which therefore guards the pair, and the row must stay first because front() is what
    // the callers get back as the written row.
    const std::vector<CentralChange> changes = {
        {CentralChange::Kind::Put, kHeld, id, rowOf(doc), expectedVersion},
        {CentralChange::Kind::Put, kHeldParts, id, partsOf(doc), -1}};
    return central.documents().apply(org, changes).front();
}

// Decided records have open false and are not found, so a record sent again after its decision
// starts a new held record with its own history.
std::optional<CentralDocument> openHeld(Central& central, const std::string& org,
                                        const std::string& recordKey) {
    CentralQuery q;
    q.where["recordKey"] = recordKey;
    q.where["open"] = true;
    q.limit = 5;
    auto page = central.documents().list(org, kHeld, q);
    if (page.items.empty())
        return std::nullopt;
    return joined(central, org, std::move(page.items.front()));
}

// Writes the held record: a change of the one still open for this record, else a new one.
void hold(ClinicContext& clinic, const std::string& entity, const std::string& id,
          const Json& local, const Json& shared, long long baseVersion, const std::string& status,
          const std::string& reason, const std::string& waitsFor, const std::string& duplicate) {
    Central& central = Central::of(clinic.service);
    const std::string& org = clinic.organizationId;
    const std::string key = entity + ":" + id;
    auto existing = openHeld(central, org, key);
    // Starting from the existing document keeps its history, while the members below are replaced
    // by those of the newest submission. A record deferred earlier is still open, so it too is
    // changed here and takes the new status.
    Json doc = existing ? existing->body : Json::object();
    doc["entity"] = entity;
    doc["recordId"] = id;
    doc["recordKey"] = key;
    doc["status"] = status;
    doc["open"] = true;
    doc["reason"] = reason;
    doc["waitsFor"] = waitsFor;
    doc["duplicateOf"] = duplicate.empty() ? Json() : Json(duplicate);
    doc["baseVersion"] = baseVersion;
    doc["body"] = shared;
    doc["author"] = authorOf(local);
    doc["siteName"] = siteNameOf(clinic, local);
    doc["originalCreatedAt"] = local.value("createdAt", Json());
    doc["submittedAt"] = nowIso();
    if (entity == "patients") {
        // The keys come from the local form and are stored beside the shared body, because they
        // could not be worked out from that body later if it lacks the national id.
        const PatientKeys k = keysOf(org, local);
        doc["keys"] = {{"idKey", k.idKey}, {"matchKey", k.matchKey}};
    }
    if (!doc.contains("history"))
        doc["history"] = Json::array();
    // An existing record is written against the version just read, so a decision taken in between
    // is not overwritten. A new one gets an empty id, for which writeHeld makes one, and expected
    // version 0.
    writeHeld(central, org, existing ? existing->id : std::string(), doc,
              existing ? existing->version : 0);
}

// Whether a person could apply it now: nothing missing, no look-alike, no newer online copy.
bool canApplyNow(Central& central, const std::string& org, const CentralDocument& held) {
    const Json& b = held.body;
    // CONFLICT, DUPLICATE_SUSPECTED, MISSING_DEPENDENCY and DEFERRED stop here. For READY the
    // checks are made again below, since the online side may have changed after the status was
    // set.
    if (text(b, "status") != "READY")
        return false;
    const Json body = b.value("body", Json::object());
    const std::string entity = text(b, "entity"), id = text(b, "recordId");
    if (!missingDependency(central, org, body).empty())
        return false;
    if (entity == "patients" && !duplicateOf(central, org, id, keysOf(b)).empty())
        return false;
    auto copy = central.record(org, entity, id);
    // With baseVersion 3, an online copy at version 3 is the one the change was made from and may
    // be replaced; a copy at version 4 is newer and blocks it. No online copy at all is fine too.
    return !copy || copy->version <= b.value("baseVersion", 0LL);
}

// What a list row and a decision's reply show of a held record (a row or a whole record), in
// their order, each member given to emit(key, value).
template <typename Emit> void eachSummaryMember(const CentralDocument& d, Emit&& emit) {
    // Shared by the calls so that member and named can return a reference to a null value; a
    // temporary would be gone before emit read it.
    static const Json none;
    const Json& b = d.body;
    const auto member = [&](const char* key) -> const Json& {
        const auto it = b.find(key);
        return it == b.end() ? none : *it;
    };
    // Turns a missing or empty text into null, so a reader has one case to handle for an unknown
    // author or site.
    const auto named = [&](const char* key) -> const Json& {
        const Json& v = member(key);
        return v.is_string() && !v.get_ref<const std::string&>().empty() ? v : none;
    };
    emit("id", Json(d.id));
    emit("version", Json(d.version));
    for (const char* key : {"entity", "recordId", "status", "reason"})
        emit(key, member(key));
    emit("author", named("author"));
    emit("siteName", named("siteName"));
    emit("originalCreatedAt", member("originalCreatedAt"));
    emit("submittedAt", member("submittedAt"));
    const Json& attempts = member("attempts");
    const Json& history = member("history");
    // A row carries the count itself. If it has none, the history is counted where the document
    // holds one, and otherwise 0 is shown.
    emit("attempts", attempts.is_number_unsigned() ? attempts
                     : history.is_array()          ? Json(history.size())
                                                   : Json(0));
}

Json summary(const CentralDocument& d) {
    Json out = Json::object();
    eachSummaryMember(d, [&](const char* key, const Json& value) { out[key] = value; });
    return out;
}

void appendSummary(std::string& out, const CentralDocument& d) {
    char sep = '{';
    // Writes the same members as summary, but straight into the text without building a Json
    // object per record. The separator starts as the opening brace and becomes a comma after the
    // first member.
    eachSummaryMember(d, [&](const char* key, const Json& value) {
        out += sep;
        sep = ',';
        appendJsonString(out, key);
        out += ':';
        appendJson(out, value);
    });
    out += '}';
}

// Held records hold whole records: a role sees the kinds whose section it may view and
// decides those it may edit there; administrators every kind (as with the sync conflicts).
bool mayHandle(const Request& req, const std::string& entity, bool decide) {
    const Caller& caller = req.user();
    if (roles::isAdminRole(caller.role))
        return true;
    // A kind not in the roles matrix has no section to check, so roles other than administrators
    // are refused.
    const roles::RecordKind* kind = roles::kindOfCollection(entity);
    if (!kind)
        return false;
    const roles::Permission p = req.clinic().db.read(
        [&](Conn& c) { return roles::permission(c, caller.role, kind->section); });
    return decide ? p.canEdit : p.canView;
}

CentralDocument requireHeld(const Request& req, bool decide) {
    Central& central = Central::of(*req.service);
    auto d = readHeld(central, req.clinic().organizationId, req.param("id"));
    // A record the role may not view gets the same answer as one that does not exist, so the reply
    // does not reveal it. Being able to view but not edit gives the forbidden answer below
    // instead.
    if (!d || !mayHandle(req, text(d->body, "entity"), false))
        throw HttpError::notFound("The held record was not found.");
    if (decide && !mayHandle(req, text(d->body, "entity"), true))
        throw HttpError::forbidden("Your role may not decide these records.");
    return *d;
}

std::optional<std::string> dayQuery(const Request& req, const char* key) {
    auto v = req.queryValue(key);
    if (!v || v->empty())
        return std::nullopt;
    // A full time is accepted and cut to its day: "2024-03-05T10:00" gives "2024-03-05".
    const std::string day = trim(*v).substr(0, 10);
    if (!isDate(day))
        throw HttpError::badRequest(std::string(key) + " must be a day (YYYY-MM-DD).",
                                    "INVALID_DATE");
    return day;
}

// Written as text straight from the rows: thousands of held records are listed at once.
std::string list(Request& req) {
    requireSession(req);
    Central& central = Central::of(*req.service);
    const std::string& org = req.clinic().organizationId;
    CentralQuery q;
    q.limit = 500;
    for (const char* key : {"status", "entity"})
        if (auto v = req.queryValue(key); v && !v->empty())
            q.where[key] = *v;
    const auto from = dayQuery(req, "from"), to = dayQuery(req, "to");
    // Remembers the answer per kind, so the permission is read from the database once for each
    // kind met and not once per row.
    std::map<std::string, bool> visible;
    std::vector<CentralDocument> found;
    for (;;) {
        auto page = central.documents().list(org, kHeld, q);
        for (auto& d : page.items) {
            const std::string entity = text(d.body, "entity");
            auto seen = visible.find(entity);
            if (seen == visible.end())
                seen = visible.emplace(entity, mayHandle(req, entity, false)).first;
            if (!seen->second)
                continue;
            if (from || to) {
                auto at = parseIso(text(d.body, "submittedAt"));
                const std::string day = at ? localDate(*at) : std::string();
                // Days in YYYY-MM-DD form sort as text in date order, and both ends are included:
                // from 2024-03-05 to 2024-03-05 gives that one day. A row whose time cannot be
                // read has an empty day, which sorts before any from.
                if ((from && day < *from) || (to && day > *to))
                    continue;
            }
            found.push_back(std::move(d));
        }
        if (page.next.empty())
            break;
        q.after = page.next;
    }
    // Newest submission first.
    std::vector<std::pair<std::string_view, const CentralDocument*>> order;
    order.reserve(found.size());
    for (const auto& d : found) {
        const auto at = d.body.find("submittedAt");
        order.emplace_back(at != d.body.end() && at->is_string()
                               ? std::string_view(at->get_ref<const std::string&>())
                               : std::string_view(),
                           &d);
    }
    // The times are compared as text, newest first; rows without one have an empty view and come
    // last. Equal times keep the order in which the pages gave them.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::string out = "{\"records\":[";
    // An estimate to spare repeated growth; a longer text still fits because the string grows as
    // needed.
    out.reserve(found.size() * 320 + 16);
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i)
            out += ',';
        appendSummary(out, *order[i].second);
    }
    out += "]}";
    return out;
}

Json detail(Request& req) {
    requireSession(req);
    Central& central = Central::of(*req.service);
    const std::string& org = req.clinic().organizationId;
    const CentralDocument d = requireHeld(req, false);
    Json out = summary(d);
    const Json body = d.body.value("body", Json::object());
    Json changes = Json::array();
    // Compares the fields sent with the online copy. With no copy online there is nothing to
    // compare and changes stays empty, while fieldsSent still names what came. Fields found only
    // online are not listed.
    if (auto copy = central.record(org, text(d.body, "entity"), text(d.body, "recordId"))) {
        for (auto it = body.begin(); it != body.end(); ++it) {
            if (it.key() == "id" || it.key() == "updatedAt")
                continue;
            const Json was = copy->body.value(it.key(), Json());
            // A field missing online reads as null, so a null sent for it is no change. Values
            // that differ are shown as text, a number 12 as "12", but null stays null to tell it
            // from an empty text.
            if (was != it.value())
                changes.push_back(
                    {{"field", it.key()},
                     {"from",
                      was.is_null() ? Json() : Json(was.is_string() ? textOf(was) : was.dump())},
                     {"to",
                      it->is_null() ? Json() : Json(it->is_string() ? textOf(*it) : it->dump())}});
        }
    }
    out["changes"] = changes;
    out["fieldsSent"] = fieldsOf(body);
    out["canApply"] = canApplyNow(central, org, d);
    out["history"] = d.body.value("history", Json::array());
    return out;
}

// Replaces the patient's entry, which has the patient's own id, so a corrected name or national id
// does not leave the old key behind. duplicateOf relies on that id to skip the patient itself.
void indexPatient(Central& central, const std::string& org, const std::string& id,
                  const PatientKeys& keys) {
    CentralChange c;
    c.collection = kPatientKeys;
    c.id = id;
    c.body = {{"idKey", keys.idKey}, {"matchKey", keys.matchKey}};
    central.documents().apply(org, {c});
}

Json act(Request& req) {
    const std::string action = req.param("action");
    if (action != "merge" && action != "defer" && action != "reject")
        throw HttpError::notFound("There is no such decision on a held record.", "NO_ROUTE");
    requireSession(req);
    const Json body = req.jsonObject();
    const auto expected = wholeOf(body.value("expectedVersion", Json()));
    if (!expected)
        throw HttpError::badRequest("expectedVersion must be the version you opened.",
                                    "INVALID_FIELD");
    std::string reason;
    if (action != "merge") {
        const Json r = body.value("reason", Json());
        if (!r.is_null() && !r.is_string())
            throw HttpError::badRequest("reason must be text.", "INVALID_FIELD");
        reason = r.is_string() ? trim(r.get<std::string>()) : std::string();
        if (reason.empty())
            throw HttpError::badRequest("Say why, for the record's history.", "REASON_REQUIRED");
        if (reason.size() > kReasonLimit)
            throw HttpError::badRequest("The reason is longer than 500 characters.",
                                        "REASON_TOO_LONG");
    }
    Central& central = Central::of(*req.service);
    ClinicContext& clinic = req.clinic();
    const std::string& org = clinic.organizationId;
    const CentralDocument d = requireHeld(req, true);
    // Refuses a decision made on an older view of the record. The same version is given to
    // writeHeld below, which covers a change made between this read and that write.
    if (d.version != *expected)
        throw HttpError::conflict("This record changed since you opened it. Open it again.",
                                  "VERSION_CHANGED");
    const std::string status = text(d.body, "status");
    if (status == "APPLIED" || status == "REJECTED")
        throw HttpError::conflict("This record was already decided.", "ALREADY_DECIDED");
    if (action == "merge" && !canApplyNow(central, org, d))
        throw HttpError::conflict("This record cannot be applied yet. The online service "
                                  "re-checked it: resolve the problem first.",
                                  "CANNOT_APPLY");
    const Caller& caller = req.user();
    Json doc = d.body;
    Json entry = {{"at", nowIso()},
                  {"action", action == "merge"   ? "DESKTOP_SYNC_MERGE"
                             : action == "defer" ? "DESKTOP_SYNC_DEFER"
                                                 : "DESKTOP_SYNC_REJECT"},
                  {"by", caller.name},
                  {"byId", caller.userId}};
    if (!reason.empty())
        entry["reason"] = reason;
    doc["history"].push_back(entry);
    doc["status"] = action == "merge" ? "APPLIED" : action == "defer" ? "DEFERRED" : "REJECTED";
    // Deferring leaves the record open, so a later submission changes it and another decision is
    // possible; merging and rejecting close it.
    doc["open"] = action == "defer";
    // The decision is claimed first (a second reviewer finds the version moved on), then the
    // record is written under its original author and time.
    const CentralDocument written = writeHeld(central, org, d.id, doc, d.version);
    if (action == "merge") {
        const std::string entity = text(doc, "entity"), id = text(doc, "recordId");
        const Json record = doc.value("body", Json::object());
        // Written only while no newer copy is online (checked and written at once); one
        // written since the recheck puts the decision back, as a conflict.
        const auto written2 =
            central.putRecordIf(org, entity, id, record, doc.value("baseVersion", 0LL));
        if (!written2) {
            // Starts from the body as it was before the claim, so the merge entry leaves the
            // history again and the record is open once more. It must be written against
            // written.version, because the claim has already moved the row past d.version.
            Json back = d.body;
            back["status"] = "CONFLICT";
            back["reason"] = "The online copy was changed after this computer's version was made.";
            writeHeld(central, org, d.id, back, written.version);
            throw HttpError::conflict("The online copy changed meanwhile. Open the record again.",
                                      "CANNOT_APPLY");
        }
        const long long v = *written2;
        // This computer's copy is now based on the version just written.
        clinic.db.write([&](Tx& tx) {
            tx.exec("UPDATE sync_state SET central_version = ? WHERE entity = ? AND record_id = ?",
                    {std::int64_t(v), entity, id});
        });
        if (entity == "patients")
            indexPatient(central, org, id, keysOf(doc));
        // Must follow the online write, since the records waiting for this one are checked against
        // what is online. The empty object skips indexing there, which was just done from the held
        // keys, and the claim has already closed this held record.
        arrived(clinic, entity, id, Json::object());
    }
    Json out = summary(written);
    out["history"] = doc["history"];
    return out;
}

class OnlineModule : public Module {
public:
    std::string name() const override { return "online"; }
    // Declares the three collections before adding the routes. Each member used in a query's where
    // must be among its collection's filters; the parts need none because they are read by id.
    void routes(Router& r, ServiceContext& service) override {
        auto& docs = Central::of(service).documents();
        docs.declare({.name = kHeld,
                      .shared = false,
                      .filters = {"status", "entity", "recordKey", "waitsFor", "open"},
                      .search = {},
                      .parties = {}});
        docs.declare(
            {.name = kHeldParts, .shared = false, .filters = {}, .search = {}, .parties = {}});
        docs.declare({.name = kPatientKeys,
                      .shared = false,
                      .filters = {"idKey", "matchKey"},
                      .search = {},
                      .parties = {}});
        const auto user = RouteAccess::user();
        r.get("/api/desktop/review/records", user,
              [](Request& q) { return Response::rawJson(list(q)); });
        r.get("/api/desktop/review/records/:id", user,
              [](Request& q) { return Response(detail(q)); });
        r.post("/api/desktop/review/records/:id/:action", user,
               [](Request& q) { return Response(act(q)); });
    }
};

} // namespace

// Returns true when the record was held and false when nothing stood in its way, in which case
// nothing is written. A missing dependency is looked for before a duplicate, so a record with both
// problems is held for the dependency first.
bool holdBack(ClinicContext& clinic, const std::string& entity, const std::string& id,
              const Json& local, const Json& shared, long long baseVersion) {
    Central& central = Central::of(clinic.service);
    const std::string& org = clinic.organizationId;
    const std::string waits = missingDependency(central, org, local);
    if (!waits.empty()) {
        hold(clinic, entity, id, local, shared, baseVersion, "MISSING_DEPENDENCY",
             waitingReason(waits), waits, {});
        return true;
    }
    if (entity == "patients") {
        // Uses the keys of the local form, which may have a national id the shared form lacks. The
        // patient's own id is passed so that a change to a patient already online does not match
        // itself.
        const std::string dup = duplicateOf(central, org, id, keysOf(org, local));
        if (!dup.empty()) {
            hold(clinic, entity, id, local, shared, baseVersion, "DUPLICATE_SUSPECTED",
                 "A patient with the same national id, or the same name, sex and birth date, is "
                 "already online.",
                 {}, dup);
            return true;
        }
    }
    return false;
}

// Makes no check of its own: the caller has already found that the online copy is newer than
// baseVersion.
void holdConflict(ClinicContext& clinic, const std::string& entity, const std::string& id,
                  const Json& local, const Json& shared, long long baseVersion) {
    hold(clinic, entity, id, local, shared, baseVersion, "CONFLICT",
         "The online copy was changed after this computer's version was made.", {}, {});
}

void arrived(ClinicContext& clinic, const std::string& entity, const std::string& id,
             const Json& local) {
    Central& central = Central::of(clinic.service);
    const std::string& org = clinic.organizationId;
    // An empty local object means the caller has indexed the patient itself; indexing from it
    // would replace good keys with empty ones.
    if (entity == "patients" && local.is_object() && !local.empty())
        indexPatient(central, org, id, keysOf(org, local));
    // The record went online by itself with a later synchronisation: what was held of it is
    // done with, and is closed rather than left to be applied over the newer copy.
    if (auto held = openHeld(central, org, entity + ":" + id)) {
        Json doc = held->body;
        doc["history"].push_back({{"at", nowIso()}, {"action", "SYNCED_ONLINE"}, {"by", "sync"}});
        doc["status"] = "APPLIED";
        doc["open"] = false;
        doc["reason"] = "It went online with a later synchronisation.";
        // The read and this write are separate steps, so a decision can come between them. Its 409
        // is passed over so that the records waiting for this one are still looked after below.
        try {
            writeHeld(central, org, held->id, doc, held->version);
        } catch (const HttpError& e) {
            if (e.status != 409) // decided by a person meanwhile
                throw;
        }
    }
    CentralQuery q;
    q.where["waitsFor"] = entity + ":" + id;
    q.where["status"] = "MISSING_DEPENDENCY";
    q.limit = 500;
    // Changes are gathered and written after the last page. Writing them while paging would take
    // rows out of the very filter being paged through.
    std::vector<CentralChange> changes;
    for (;;) {
        auto page = central.documents().list(org, kHeld, q);
        for (auto& row : page.items) {
            // The parts are needed although only the row is written: the body tells what is still
            // missing, and rowOf counts the attempts from the history.
            const CentralDocument d = joined(central, org, std::move(row));
            Json doc = d.body;
            const std::string next =
                missingDependency(central, org, doc.value("body", Json::object()));
            // An invoice that waited for "patients:p1" and also names visit v1, not yet online,
            // now waits for "visits:v1" and keeps its status, so the arrival of v1 finds it. With
            // nothing left to wait for it becomes READY, which a person may then merge.
            doc["waitsFor"] = next;
            if (next.empty()) {
                doc["status"] = "READY";
                doc["reason"] = "What it names is online now.";
            } else {
                doc["reason"] = waitingReason(next);
            }
            // Only the row changes: the record sent and its history stay as they are.
            changes.push_back({CentralChange::Kind::Put, kHeld, d.id, rowOf(doc), d.version});
        }
        if (page.next.empty())
            break;
        q.after = page.next;
    }
    if (!changes.empty())
        central.documents().apply(org, changes);
}

} // namespace svc::online

VELMORA_SERVICE_MODULE(svc::online::OnlineModule)
