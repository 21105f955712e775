// Care responsibility: who holds each part of a patient's care, counted by bucket, listed and
// moved by handover or by a new coordinator. Records come from the referrals this organisation
// made, the network bookings it checked in, and (in suites) a test route.
#include "core/crypto.h"
#include "core/request.h"
#include "modules/partners/care_common.h"
#include "modules/partners/partners.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>

namespace svc::partners::care {
namespace {

using network::Scope;

// syncSources runs one query per status in this list. A referral in any other status drops out of
// the open set and is then read on its own to decide whether its record closes.
const std::vector<std::string> kOpenReferral = {"CONSENT_PENDING", "SENT", "ACCEPTED",
                                                "SERVICE_COMPLETED", "RESULT_PENDING"};

bool oneOf(const std::vector<std::string>& words, const std::string& w) {
    return std::find(words.begin(), words.end(), w) != words.end();
}

// Only TRANSFER_PENDING gets wording of its own. The refusal in handover uses this label in lower
// case inside a sentence, so the words must read well there too.
std::string statusLabel(const std::string& status) {
    if (status == "TRANSFER_PENDING")
        return "Handover pending";
    return friendly(status);
}

// Decides both the canReassign flag of a detail and whether candidates offers anyone. The reassign
// handler tests the same conditions separately to give state and role different refusals, so a
// change here has to be made there as well.
bool mayReassign(const Json& r, const std::string& role) {
    return text(r, "type") == "REFERRAL_COORDINATION" && isOpen(r) &&
           text(r, "status") != "TRANSFER_PENDING" && network::canManage(role);
}

// Builds the JSON of one record. Patient and holder names stored in the record are only a fallback
// for what the two lookups give now. With full false it stops at the fields of a list row; with
// full true it adds the handover, the attention reason, the events and the link to the previous
// record.
Json view(const CentralDocument& d, const Practitioners& doctors,
          const std::map<std::string, PatientName>& patients, const std::string& role,
          long long now, bool full) {
    const Json& b = d.body;
    std::string name = text(b, "patientName"), code = text(b, "patientCode");
    if (auto it = patients.find(text(b, "patientId")); it != patients.end()) {
        name = it->second.name;
        code = it->second.code;
    }
    Json holder = b.value("holder", Json(nullptr));
    // The stored holder name is replaced only when the practitioner list still gives one, so a
    // doctor who has left the list is shown under the name saved in the record.
    if (holder.is_object() && !text(holder, "id").empty()) {
        const std::string current = nameOf(doctors, text(holder, "id"));
        if (!current.empty())
            holder["name"] = current;
    }
    const std::string status = text(b, "status");
    Json out = {{"id", d.id},
                {"type", text(b, "type")},
                {"typeLabel", friendly(text(b, "type"))},
                {"patientId", b.value("patientId", Json(nullptr))},
                {"patientName", name},
                {"patientCode", code.empty() ? Json(nullptr) : Json(code)},
                {"holder", holder},
                {"reference", b.value("reference", Json(nullptr))},
                {"dueAt", b.value("dueAt", Json(nullptr))},
                {"status", status},
                {"statusLabel", statusLabel(status)},
                {"bucket", bucketOf(b, doctors, now)},
                {"version", d.version}};
    if (!full)
        return out;
    // Unlike dueAt or reference, which are sent as null, handoverTo and referredBy are left out of
    // the answer altogether when they have no value.
    out["handoverTo"] = b.value("handoverTo", Json(nullptr));
    if (out["handoverTo"].is_null())
        out.erase("handoverTo");
    out["referredBy"] = b.value("referredBy", Json(nullptr));
    if (out["referredBy"].is_null())
        out.erase("referredBy");
    // The first test that holds gives the one reason shown, so their order is a ranking. An open
    // record with no holder that is also past its due time reports the missing holder, not the
    // lateness.
    std::string reason;
    if (isOpen(b) && holderId(b).empty())
        reason = "Nobody holds this part of the patient's care.";
    else if (noHolder(b, doctors))
        reason = "The holder is no longer available in the network: choose who takes over.";
    else if (stale(b, now))
        reason = "The handover has waited more than two days for an answer.";
    else if (bucketOf(b, doctors, now) == "OVERDUE")
        reason = "This is past its due time.";
    out["attentionRequired"] = !reason.empty();
    out["attentionReason"] = reason.empty() ? Json(nullptr) : Json(reason);
    out["canReassign"] = mayReassign(b, role);
    out["events"] = b.value("events", Json::array());
    out["previousId"] = b.value("previousId", Json(nullptr));
    return out;
}

// The time is taken at the call, so entries made within one request can differ slightly from each
// other and from completedAt. An empty holder or reason is stored as null.
Json historyEntry(const std::string& label, const std::string& holder, const std::string& reason) {
    return {{"at", isoFromEpochMs(nowMs())},
            {"label", label},
            {"holder", holder.empty() ? Json(nullptr) : Json(holder)},
            {"reason", reason.empty() ? Json(nullptr) : Json(reason)}};
}

// Gives each new record the same set of keys, with null or empty for what is not known yet, and
// callers then fill in what their source has. The source kind and id are what syncSources later
// uses to find the record again.
Json newRecord(const std::string& type, const std::string& sourceKind, const std::string& sourceId,
               const Json& holder, const std::string& status) {
    return {{"type", type},
            {"sourceKind", sourceKind},
            {"sourceId", sourceId},
            {"patientId", nullptr},
            {"patientName", ""},
            {"patientCode", nullptr},
            {"holder", holder},
            {"reference", nullptr},
            {"dueAt", nullptr},
            {"status", status},
            {"createdAt", isoFromEpochMs(nowMs())},
            {"events", Json::array()}};
}

// Brings the records up to what the referrals and bookings say: a coordination record for each
// open referral this organisation made, a consultation for each checked-in booking, and the
// records of those that have ended closed. Only open sources and the open records made from
// them are read. Two computers doing it at once: the second's writes are refused as a whole and its
// next read sees the first's.
void syncSources(Scope& s) {
    std::vector<CentralChange> changes;
    const std::string now = isoFromEpochMs(nowMs());
    auto add = [&](const std::string& id, Json body) {
        // Version 0 marks a record that is meant to be new, while close sends the version it read.
        // A second computer adding the same care- id is therefore refused instead of overwriting
        // the first.
        changes.push_back({CentralChange::Kind::Put, kRecords, id, std::move(body), 0});
    };
    // Ends a record on a copy of its body, leaving the holder in place so the closed record still
    // tells who had it. The version of the document read goes with the write, so a change made in
    // between is not lost.
    auto close = [&](const CentralDocument& d, const std::string& status,
                     const std::string& label) {
        Json b = d.body;
        b["status"] = status;
        b["completedAt"] = now;
        b["events"].push_back(
            historyEntry(label, text(b.value("holder", Json::object()), "name"), ""));
        changes.push_back({CentralChange::Kind::Put, kRecords, d.id, std::move(b), d.version});
    };
    // The open records made from referrals and bookings, by their source.
    std::map<std::string, CentralDocument> bySource;
    // Two kinds by five stages makes ten queries, which leaves closed records unread however many
    // there are. If two open records share a source, emplace keeps the first one found and ignores
    // the other.
    for (const char* kind : {"REFERRAL", "BOOKING"})
        for (const char* stage : {"UNASSIGNED", "REASSIGNMENT_REQUIRED", "HANDOVER_PENDING",
                                  "PENDING_ACCEPTANCE", "ACTIVE"}) {
            CentralQuery q;
            q.where = {{"sourceKind", kind}, {"stage", stage}};
            for (auto& d : network::listAll(s.docs, s.org, kRecords, q))
                if (!text(d.body, "sourceId").empty())
                    bySource.emplace(text(d.body, "sourceId"), std::move(d));
        }
    // A source's first record is named after it, so one look tells whether one was ever made.
    auto known = [&](const std::string& source) {
        // The map answers for open records without a read, and the lookup by id catches those
        // already closed. For referral r1 the first record is care-r1. After a reassignment the
        // open record has a random id but carries sourceId r1, so the map finds it; once that one
        // closes too, care-r1 still exists and stops a new record from being made.
        return bySource.count(source) || s.docs.get(s.org, kRecords, "care-" + source).has_value();
    };
    std::set<std::string> openReferral;
    for (const auto& status : kOpenReferral) {
        CentralQuery q;
        q.where["referringOrganizationId"] = s.org;
        q.where["status"] = status;
        for (auto& ref : network::listAll(s.docs, s.org, network::kReferrals, q)) {
            // Must come before the known check: the closing pass below needs the ids of all open
            // referrals, including those that already have a record.
            openReferral.insert(ref.id);
            if (known(ref.id))
                continue;
            const Json& r = ref.body;
            const std::string practitioner = text(r, "practitionerId");
            const std::string pname = text(r, "practitionerName");
            // A referral without a practitioner still gets an ACTIVE record, with a null holder.
            // The detail view then reports that nobody holds this part of the care.
            Json holder = practitioner.empty()
                              ? Json(nullptr)
                              : Json{{"id", practitioner}, {"name", pname}, {"location", nullptr}};
            // patientId stays null for a referral, so the clinic's own patient lookup further down
            // does not apply and the name is the one written in the referral.
            Json b = newRecord("REFERRAL_COORDINATION", "REFERRAL", ref.id, holder, "ACTIVE");
            b["patientName"] = text(r, "patientName");
            b["reference"] = r.value("reference", Json(nullptr));
            b["referredBy"] = {{"name", pname.empty() ? std::string("this clinic") : pname}};
            b["events"].push_back(historyEntry("Referral made", pname, ""));
            add("care-" + ref.id, std::move(b));
        }
    }
    CentralQuery checked;
    checked.where["bookingStatus"] = "CHECKED_IN";
    std::vector<std::string> patientIds;
    std::set<std::string> checkedIn;
    for (auto& bk : network::listAll(s.docs, s.org, network::kBookings, checked)) {
        // As with referrals, the id is noted before known bookings are skipped, so that the
        // closing pass does not read bookings that are still checked in.
        checkedIn.insert(bk.id);
        if (known(bk.id))
            continue;
        const Json& r = bk.body;
        const std::string practitioner = text(r, "practitionerId");
        Json holder = practitioner.empty() ? Json(nullptr)
                                           : Json{{"id", practitioner},
                                                  {"name", text(r, "practitionerName")},
                                                  {"location", nullptr}};
        Json b = newRecord("CONSULTATION", "BOOKING", bk.id, holder, "ACTIVE");
        b["patientId"] = r.value("hospitalPatientId", Json(nullptr));
        b["patientName"] = text(r, "patientName");
        b["reference"] = r.value("reference", Json(nullptr));
        // The scheduled time of the visit becomes the due time of the consultation, and stays null
        // when the booking has none.
        b["dueAt"] = r.value("scheduledFor", Json(nullptr));
        b["events"].push_back(historyEntry("Checked in", text(r, "practitionerName"), ""));
        // Ids are collected here so that the names of all new consultations come from one lookup
        // after the loop.
        patientIds.push_back(text(b, "patientId"));
        add("care-" + bk.id, std::move(b));
    }
    // The clinic's own name of the patient is what the list searches and shows.
    const auto patients = localPatients(s.req.clinic(), patientIds);
    // At this point changes holds only new records, because the closing pass comes later. Records
    // being closed keep the patient name they already have.
    for (auto& c : changes)
        if (auto it = patients.find(text(c.body, "patientId")); it != patients.end()) {
            c.body["patientName"] = it->second.name;
            c.body["patientCode"] = it->second.code;
        }
    for (const auto& [src, d] : bySource) {
        const std::string kind = text(d.body, "sourceKind");
        // A source missing from the open set is not taken as ended straight away. Its status may
        // have moved between the queries above, so it is read once more, and a status not named
        // below leaves the record open.
        if (kind == "REFERRAL" && !openReferral.count(src)) {
            auto ref = s.docs.get(s.org, network::kReferrals, src);
            // A referral that can no longer be found counts as cancelled. DECLINED also ends the
            // record as CANCELLED, but the event label keeps the difference, as in "Referral
            // declined".
            const std::string st = ref ? text(ref->body, "status") : "CANCELLED";
            if (st == "CLOSED")
                close(d, "COMPLETED", "Referral closed");
            else if (st == "CANCELLED" || st == "DECLINED")
                close(d, "CANCELLED", "Referral " + lower(st));
        } else if (kind == "BOOKING" && !checkedIn.count(src)) {
            auto bk = s.docs.get(s.org, network::kBookings, src);
            // A booking differs from a referral here: when it cannot be found, or is neither
            // checked in nor completed, its record stays open.
            if (bk && text(bk->body, "bookingStatus") == "COMPLETED")
                close(d, "COMPLETED", "Visit closed");
        }
    }
    if (changes.empty())
        return;
    // New and closed records go in one write. A 409 means another computer got there first, so it
    // is dropped and the next look starts from what that one wrote; other errors go on to the
    // caller.
    try {
        writeRecords(s.docs, s.org, changes);
    } catch (const HttpError& e) {
        if (e.status != 409)
            throw;
    }
}

// Reading every open referral is the costly part of a look at the sources, so an
// organisation's records follow their referrals and bookings at most every 15 seconds (the
// first read of the service's life always looks).
std::mutex syncMutex;
// Keyed by organisation and held in this process's memory, so each running service keeps its own
// interval. Read and write it only with syncMutex held.
std::map<std::string, std::chrono::steady_clock::time_point> lastSync;
constexpr auto kSyncEvery = std::chrono::seconds(15);

// Says whether to look now and, if so, books the look. After a look at second 100, a call at 114
// gets false and one at 115 gets true. A forced look skips the wait but still restarts the
// interval.
bool syncDue(const std::string& org, bool force) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(syncMutex);
    auto it = lastSync.find(org);
    if (!force && it != lastSync.end() && now - it->second < kSyncEvery)
        return false;
    // The time is set before the look runs and under the same lock, so of several requests
    // arriving together only one reads the sources while the others answer from the stored
    // records.
    lastSync[org] = now;
    return true;
}

// The list and the summary go through here first. Detail and the handlers that move a record do
// not, and work on the record as it is stored.
void followSources(Scope& s, bool force = false) {
    if (syncDue(s.org, force))
        syncSources(s);
}

Json summary(Request& req) {
    Scope s = network::scope(req, network::Need::Read);
    followSources(s);
    const Summary sum = summaryOf(s, practitionersOf(s), nowMs());
    Json counts = Json::object();
    // Each known bucket is sent, and at() does not add a missing one, so summaryOf has to supply
    // an entry for each, including those with nothing in them.
    for (const auto& b : buckets())
        counts[b] = sum.counts.at(b);
    return {{"counts", counts},
            {"staleHandovers", sum.staleHandovers},
            {"actionRequired", sum.actionRequired}};
}

// A missing or blank parameter gives the fallback. Both ends of the range are allowed and a value
// outside is refused, not cut to fit: with 1 to 200, a limit of 200 passes while 0 and 201 are
// errors.
long long wholeQuery(Request& req, const char* key, long long fallback, long long lo,
                     long long hi) {
    const auto raw = req.queryValue(key);
    if (!raw || trim(*raw).empty())
        return fallback;
    // The text is wrapped as a JSON string so that wholeOf, which also reads the count in a
    // request body, does the parsing here too.
    const auto v = wholeOf(Json(trim(*raw)));
    if (!v || *v < lo || *v > hi)
        throw network::refused("The " + std::string(key) + " must be a whole number from " +
                                   std::to_string(lo) + " to " + std::to_string(hi) + ".",
                               "INVALID_FIELD");
    return *v;
}

Json list(Request& req) {
    Scope s = network::scope(req, network::Need::Read);
    const long long page = wholeQuery(req, "page", 1, 1, 1000000);
    const long long limit = wholeQuery(req, "limit", 25, 1, 200);
    const std::string bucket = trim(req.queryValue("bucket").value_or(""));
    const std::string type = trim(req.queryValue("type").value_or(""));
    const std::string q = lower(trim(req.queryValue("q").value_or("")));
    // Bucket and type are checked before followSources, so a request that will be refused does not
    // set off the costly reading of referrals.
    if (!bucket.empty() && !oneOf(buckets(), bucket))
        throw network::refused("The bucket is not one of the responsibility buckets.",
                               "INVALID_FIELD");
    if (!type.empty() && !oneOf(careTypes(), type))
        throw network::refused("The type is not a care type.", "INVALID_FIELD");
    followSources(s);
    const Practitioners doctors = practitionersOf(s);
    // One moment serves both the choice of rows and their display. With two clock readings, a
    // record falling due in between could be listed under one bucket and labelled with another.
    const long long now = nowMs();
    const RecordPage found = recordPage(s, doctors, now, bucket, type, q, page, limit);
    // Patient names are looked up once for the whole page, not once per row.
    std::vector<std::string> ids;
    for (const auto& d : found.rows)
        ids.push_back(text(d.body, "patientId"));
    const auto patients = localPatients(s.req.clinic(), ids);
    Json out = Json::array();
    for (const auto& d : found.rows)
        out.push_back(view(d, doctors, patients, s.caller.role, now, false));
    return {{"rows", out}, {"total", found.total}, {"page", page}, {"limit", limit}};
}

// Saves a changed body against the version that was read. If someone else saved the record in the
// meantime the write is refused, and since nothing here catches that, the request fails and the
// user has to start from the newer record.
CentralDocument putRecord(Scope& s, const CentralDocument& d, Json body) {
    return writeRecords(s.docs, s.org,
                        {{CentralChange::Kind::Put, kRecords, d.id, std::move(body), d.version}})
        .front();
}

CentralDocument requireRecord(Scope& s, const std::string& id) {
    return network::require(s.docs, s.org, kRecords, id, "The care record was not found.");
}

// The detail read and the handlers that change a record all answer through this, so a client can
// replace what it shows with the reply to a change.
Json detailOf(Scope& s, const CentralDocument& d) {
    const Practitioners doctors = practitionersOf(s);
    return view(d, doctors, localPatients(s.req.clinic(), {text(d.body, "patientId")}),
                s.caller.role, nowMs(), true);
}

Json detail(Request& req) {
    Scope s = network::scope(req, network::Need::Read);
    return detailOf(s, requireRecord(s, req.param("id")));
}

Json candidates(Request& req) {
    Scope s = network::scope(req, network::Need::Read);
    CentralDocument d = requireRecord(s, req.param("id"));
    Json items = Json::array();
    // A record that cannot be reassigned, or a role that may not do it, gets an empty list, not an
    // error.
    if (!mayReassign(d.body, s.caller.role))
        return {{"items", items}};
    // The present holder is left out because reassign refuses a move to the same doctor.
    const std::string holder = holderId(d.body);
    for (const auto& [id, p] : practitionersOf(s))
        if (id != holder && text(p, "networkStatus") == "ACTIVE")
            items.push_back({{"id", id},
                             {"name", text(p, "legalName")},
                             {"specialty", p.value("specialty", Json(nullptr))}});
    return {{"items", items}};
}

// Asks another doctor to take over a follow-up or result review. The holder does not change here:
// the record waits in TRANSFER_PENDING with the proposed doctor in handoverTo. Coordination of a
// referral moves through reassign instead, at once and without waiting for an answer.
Json handover(Request& req) {
    Scope s = network::scope(req, network::Need::Read);
    const Json body = req.jsonObject();
    const std::string to = trim(network::textField(body, "toPractitionerId").value_or(""));
    const std::string reason =
        network::requiredText(body, "reason", "Give the reason for the handover.");
    CentralDocument d = requireRecord(s, req.param("id"));
    Json b = d.body;
    const std::string type = text(b, "type"), status = text(b, "status");
    if (type != "FOLLOW_UP" && type != "RESULT_REVIEW")
        throw network::wrongStep("Only a follow-up or a result review is handed over this way.",
                                 "NOT_HANDED_OVER");
    // Tested before the status, so a record already waiting gets the more exact HANDOVER_PENDING
    // code and not the general INVALID_STATUS.
    if (!b.value("handoverTo", Json()).is_null())
        throw network::wrongStep("A handover of this record is already waiting.",
                                 "HANDOVER_PENDING");
    if (status != "ACTIVE" && status != "ACCEPTED" && status != "REASSIGNMENT_REQUIRED")
        throw network::wrongStep("A record that is " + lower(statusLabel(status)) +
                                     " cannot be handed over.",
                                 "INVALID_STATUS");
    const Practitioners doctors = practitionersOf(s);
    // A record without a holder has an empty holder id, which an empty choice would match. The
    // extra test avoids calling that the same doctor and leaves an empty choice to
    // availableDoctor.
    if (!to.empty() && to == holderId(b))
        throw network::refused("The doctor already holds this record.", "SAME_HOLDER");
    const Json doctor = availableDoctor(doctors, to);
    // Kept so that cancelHandover can put it back: a record in REASSIGNMENT_REQUIRED goes to
    // TRANSFER_PENDING and, if cancelled, returns to REASSIGNMENT_REQUIRED, not to ACTIVE.
    b["statusBeforeHandover"] = status;
    b["status"] = "TRANSFER_PENDING";
    b["handoverTo"] = {{"id", to}, {"name", doctor["name"]}};
    b["handoverRequestedAt"] = isoFromEpochMs(nowMs());
    b["events"].push_back(historyEntry("Handover requested to " + text(doctor, "name"),
                                       text(b.value("holder", Json::object()), "name"), reason));
    return detailOf(s, putRecord(s, d, std::move(b)));
}

Json cancelHandover(Request& req) {
    Scope s = network::scope(req, network::Need::Read);
    CentralDocument d = requireRecord(s, req.param("id"));
    Json b = d.body;
    if (text(b, "status") != "TRANSFER_PENDING")
        throw network::wrongStep("No handover of this record is waiting.", "INVALID_STATUS");
    const std::string back = text(b, "statusBeforeHandover");
    // A waiting record that has no saved status goes back to ACTIVE.
    b["status"] = back.empty() ? "ACTIVE" : back;
    // All three fields belong to the waiting handover only. A handoverTo left behind would make
    // the next handover request fail as already waiting.
    b.erase("handoverTo");
    b.erase("handoverRequestedAt");
    b.erase("statusBeforeHandover");
    // Cancelling takes no reason from the request, so the reason of this entry holds the name of
    // the person who cancelled.
    b["events"].push_back(historyEntry(
        "Handover cancelled", text(b.value("holder", Json::object()), "name"), s.caller.name));
    return detailOf(s, putRecord(s, d, std::move(b)));
}

// Moves coordination by ending one record and opening another, so each coordinator's period stays
// as its own record. The new record points back to the old through previousId.
Json reassign(Request& req) {
    Scope s = network::scope(req, network::Need::Read);
    const Json body = req.jsonObject();
    const std::string to = trim(network::textField(body, "toPractitionerId").value_or(""));
    const std::string reason =
        network::requiredText(body, "reason", "Give the reason for the new coordinator.");
    CentralDocument d = requireRecord(s, req.param("id"));
    // The state is tested before the role, so a closed or wrong kind of record gives the same
    // answer to everyone, and only a movable one leads to the refusal about the role.
    if (text(d.body, "type") != "REFERRAL_COORDINATION" || !isOpen(d.body) ||
        text(d.body, "status") == "TRANSFER_PENDING")
        throw network::wrongStep("Only the open coordination of a referral can be reassigned.",
                                 "INVALID_STATUS");
    if (!network::canManage(s.caller.role))
        throw HttpError::forbidden("Your role cannot choose who coordinates a referral.");
    const Practitioners doctors = practitionersOf(s);
    if (!to.empty() && to == holderId(d.body))
        throw network::refused("The doctor already coordinates this referral.", "SAME_HOLDER");
    const Json doctor = availableDoctor(doctors, to);
    const std::string before = text(d.body.value("holder", Json::object()), "name");
    Json old = d.body;
    old["status"] = "REASSIGNED";
    old["completedAt"] = isoFromEpochMs(nowMs());
    old["events"].push_back(
        historyEntry("Coordination moved to " + text(doctor, "name"), before, reason));
    // Copied from the record as read, not from old. It thus carries the earlier events and the
    // source id, but neither the completedAt nor the "Coordination moved" entry that belong to the
    // ended record.
    Json next = d.body;
    const std::string id = crypto::uuid();
    next["holder"] = {{"id", to}, {"name", doctor["name"]}, {"location", nullptr}};
    next["status"] = "ACTIVE";
    next["previousId"] = d.id;
    next["createdAt"] = isoFromEpochMs(nowMs());
    next["events"].push_back(historyEntry("Coordination taken over from " +
                                              (before.empty() ? std::string("nobody") : before),
                                          text(doctor, "name"), reason));
    // The source stays with the open record only, so the referral is not picked up twice.
    old["sourceId"] = "";
    // Both records go in one write, the old one against the version read. If two people reassign
    // at once, the second is refused as a whole, so no second open coordination is left behind.
    auto written = writeRecords(s.docs, s.org,
                                {{CentralChange::Kind::Put, kRecords, d.id, old, d.version},
                                 {CentralChange::Kind::Put, kRecords, id, next, 0}});
    // The reply describes the new record, so its id is not the one in the request path.
    return detailOf(s, written.back());
}

// ---- Test routes: the doctors' side and records from elsewhere ----

Json testRecord(Request& req) {
    Scope s = network::scope(req, network::Need::Read);
    const Json in = req.jsonObject();
    const std::string type = trim(network::textField(in, "type").value_or("FOLLOW_UP"));
    if (!oneOf(careTypes(), type))
        throw network::refused("The type is not a care type.", "INVALID_FIELD");
    const std::string status = trim(network::textField(in, "status").value_or("ACTIVE"));
    const std::string holder = trim(network::textField(in, "holderId").value_or(""));
    const Practitioners doctors = practitionersOf(s);
    Json h = nullptr;
    // A holderName in the request wins over the practitioner list, which lets a suite record a
    // holder the network does not know.
    if (!holder.empty())
        h = {{"id", holder},
             {"name", network::textField(in, "holderName").value_or(nameOf(doctors, holder))},
             {"location", in.value("holderLocation", Json(nullptr))}};
    // With the kind TEST and no source id, syncSources does not pick these records up, so it
    // neither closes them nor takes them for the record of a referral.
    Json b = newRecord(type, "TEST", "", h, status);
    for (const char* k : {"patientId", "patientName", "patientCode", "reference", "dueAt"})
        if (in.contains(k))
            b[k] = in[k];
    if (auto by = network::textField(in, "referredByName"))
        b["referredBy"] = {{"name", *by}};
    // Sets the same fields a real handover request would, so that cancelling and accepting work on
    // a record made this way. Without a handoverTo object the record waits for no named doctor.
    if (status == "TRANSFER_PENDING") {
        const Json to = in.value("handoverTo", Json());
        b["handoverTo"] = to.is_object() ? to : Json(nullptr);
        b["handoverRequestedAt"] = isoFromEpochMs(nowMs());
        b["statusBeforeHandover"] = "ACTIVE";
    }
    if (status == "COMPLETED")
        b["completedAt"] = isoFromEpochMs(nowMs());
    b["events"].push_back(
        historyEntry("Recorded", text(h.is_object() ? h : Json::object(), "name"), ""));
    // Many at once for the figures of large clinics, 500 a batch.
    const long long count = wholeOf(in.value("count", Json(1))).value_or(0);
    // A count that is not a whole number has become 0 above, so this one range test refuses it
    // too. The lower limit also means that at least one record is written and last is filled in.
    if (count < 1 || count > 50000)
        throw network::refused("Make 1 to 50000 records.", "INVALID_FIELD");
    std::vector<CentralChange> batch;
    CentralDocument last;
    // A count of 1200 gives writes of 500, 500 and 200. Each batch stands alone, so an error in
    // the third leaves the first 1000 in place. The records differ only in their id, and the reply
    // shows the last one.
    for (long long i = 0; i < count; ++i) {
        batch.push_back({CentralChange::Kind::Put, kRecords, crypto::uuid(), b, 0});
        if (batch.size() == 500 || i + 1 == count) {
            last = writeRecords(s.docs, s.org, batch).back();
            batch.clear();
        }
    }
    return detailOf(s, last);
}

// Looks at the referrals and bookings now, whenever the last look was.
Json testSync(Request& req) {
    Scope s = network::scope(req, network::Need::Read);
    followSources(s, true);
    return {{"synced", true}};
}

// The new doctor takes the handover.
Json testAcceptHandover(Request& req) {
    Scope s = network::scope(req, network::Need::Read);
    CentralDocument d = requireRecord(s, req.param("id"));
    Json b = d.body;
    if (text(b, "status") != "TRANSFER_PENDING")
        throw network::wrongStep("No handover of this record is waiting.", "INVALID_STATUS");
    const Json to = b.value("handoverTo", Json());
    // A test record can be waiting with a null handoverTo, and there is then nobody to make the
    // holder.
    if (!to.is_object())
        throw network::wrongStep("The handover names no doctor.", "INVALID_STATUS");
    b["holder"] = {{"id", to.value("id", Json(""))},
                   {"name", to.value("name", Json(""))},
                   {"location", nullptr}};
    // ACCEPTED is one of the statuses handover takes, so the new holder can hand the record on
    // again. The old holder's location is cleared along with the name.
    b["status"] = "ACCEPTED";
    b.erase("handoverTo");
    b.erase("handoverRequestedAt");
    b.erase("statusBeforeHandover");
    b["events"].push_back(historyEntry("Handover accepted", text(to, "name"), ""));
    return detailOf(s, putRecord(s, d, std::move(b)));
}

class CareResponsibilityModule : public Module {
public:
    std::string name() const override { return "partners-care-responsibility"; }

    void routes(Router& r, ServiceContext& service) override {
        network::declareCollections(service);
        declareCollections(service);
        const RouteAccess user = RouteAccess::user();
        const std::string base = "/api/network/responsibility";
        r.get(base, user, [](Request& q) { return Response(list(q)); });
        // Registered ahead of the /:id route, whose pattern the word summary would also fit.
        r.get(base + "/summary", user, [](Request& q) { return Response(summary(q)); });
        r.get(base + "/:id", user, [](Request& q) { return Response(detail(q)); });
        r.get(base + "/:id/coordination-candidates", user,
              [](Request& q) { return Response(candidates(q)); });
        r.post(base + "/:id/handover", user, [](Request& q) { return Response(handover(q)); });
        r.post(base + "/:id/cancel-handover", user,
               [](Request& q) { return Response(cancelHandover(q)); });
        r.post(base + "/:id/reassign-coordination", user,
               [](Request& q) { return Response(reassign(q)); });
        // The flag is read once, while routes are being set up. With it off, the test paths are
        // not registered at all.
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES")) {
            r.post("/api/test/partners/care/records", user,
                   [](Request& q) { return Response(testRecord(q), 201); });
            r.post("/api/test/partners/care/sync", user,
                   [](Request& q) { return Response(testSync(q)); });
            r.get("/api/test/partners/care/recount", user, [](Request& q) {
                Scope s = network::scope(q, network::Need::Read);
                return Response(recount(s, practitionersOf(s), nowMs()));
            });
            r.post("/api/test/partners/care/forget-counts", user, [](Request& q) {
                Scope s = network::scope(q, network::Need::Read);
                forgetCounts(s);
                return Response(Json{{"forgotten", true}});
            });
            r.post("/api/test/partners/care/records/:id/accept-handover", user,
                   [](Request& q) { return Response(testAcceptHandover(q)); });
        }
    }
};

} // namespace
} // namespace svc::partners::care

// The class sits in an unnamed namespace and can be named only within this source file, so its
// registration has to stay here.
VELMORA_SERVICE_MODULE(svc::partners::care::CareResponsibilityModule)
