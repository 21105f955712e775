// Continuity of care: the follow-ups and reviews whose doctor is no longer available, and the
// transfers that give them to another doctor, which the patient confirms (and, when the
// organisation's policy says so, the new doctor accepts first).
#include "core/crypto.h"
#include "core/request.h"
#include "modules/partners/care_common.h"
#include "modules/partners/partners.h"

#include <algorithm>
#include <set>

namespace svc::partners::care {
namespace {

using network::Scope;

// The keys of the continuity answer. The first three are filled from care records and the other
// four from transfers. Each name that continuity or sectionOfTransfer hands out must be listed
// here, because keep adds to a list and a count set up from this list.
const std::vector<std::string> kSections = {"UNAVAILABLE_FOLLOW_UPS",
                                            "UNASSIGNED_REVIEWS",
                                            "PREFERRED_UNAVAILABLE",
                                            "AWAITING_PATIENT",
                                            "AWAITING_DOCTOR",
                                            "DECLINED",
                                            "COMPLETED"};
// createTransfer refuses other types. The first two move a record named in the request, while the
// third looks for one through the absent doctor, so a new type also needs its branch in sourceOf.
const std::vector<std::string> kTransferTypes = {"FOLLOW_UP_TRANSFER", "RESULT_REVIEW_TRANSFER",
                                                 "PRACTITIONER_UNAVAILABLE"};

// A transfer in one of these two states is still under way: it can be reassigned or cancelled, it
// blocks a second transfer of the same record, and it hides that record from the sections of care
// without a doctor. Declined, completed, cancelled and reassigned transfers do none of this.
bool awaiting(const std::string& status) {
    return status == "AWAITING_PATIENT_CONFIRMATION" ||
           status == "AWAITING_PRACTITIONER_ACCEPTANCE";
}

std::string transferStatusLabel(const std::string& status) {
    if (status == "AWAITING_PATIENT_CONFIRMATION")
        return "Waiting for the patient";
    if (status == "AWAITING_PRACTITIONER_ACCEPTANCE")
        return "Waiting for the doctor";
    // The remaining statuses read well enough as they are, for example DECLINED becomes
    // "Declined".
    return friendly(status);
}

std::string sectionOfTransfer(const std::string& status) {
    if (status == "AWAITING_PATIENT_CONFIRMATION")
        return "AWAITING_PATIENT";
    if (status == "AWAITING_PRACTITIONER_ACCEPTANCE")
        return "AWAITING_DOCTOR";
    if (status == "DECLINED" || status == "COMPLETED")
        return status;
    return ""; // cancelled and replaced ones are not followed any more
}

// When the doctor left the network: the last move of their status, else when the record began.
std::string sinceOf(const Json& record, const Practitioners& doctors) {
    auto it = doctors.find(holderId(record));
    if (it != doctors.end()) {
        // The last entry is taken as the latest move, which holds as long as the history is only
        // appended to. A record with no holder, or a doctor with no history, falls through to the
        // record's own creation time.
        const Json h = it->second.value("statusHistory", Json::array());
        if (h.is_array() && !h.empty())
            return text(h.back(), "at");
    }
    return text(record, "createdAt");
}

// Shapes a stored transfer for the screens; the list and each route that writes a transfer answer
// with it, so they all look alike. The patient's name and code come from the clinic's own patients
// when the id is found there, and otherwise from the copy stored with the transfer, so a corrected
// name shows without rewriting old transfers.
Json transferView(const CentralDocument& d, const std::map<std::string, PatientName>& patients) {
    const Json& b = d.body;
    std::string name = text(b, "patientName"), code = text(b, "patientCode");
    if (auto it = patients.find(text(b, "patientId")); it != patients.end()) {
        name = it->second.name;
        code = it->second.code;
    }
    const std::string status = text(b, "status");
    Json out = {{"id", d.id},
                {"patientId", b.value("patientId", Json(nullptr))},
                {"patientName", name},
                {"patientCode", code},
                {"status", status},
                {"statusLabel", transferStatusLabel(status)},
                {"transferType", text(b, "transferType")},
                {"typeLabel", friendly(text(b, "transferType"))}};
    // createTransfer stores null when no previous doctor was named, and the member is then left
    // out of the answer rather than sent as null.
    if (b.value("from", Json()).is_object())
        out["from"] = b["from"];
    out["to"] = b.value("to", Json::object());
    out["practitionerId"] = text(out["to"], "id");
    out["requestedAt"] = b.value("requestedAt", Json(nullptr));
    out["sourceId"] = b.value("sourceId", Json(nullptr));
    out["reason"] = b.value("reason", Json(nullptr));
    out["history"] = b.value("history", Json::array());
    out["version"] = d.version;
    return out;
}

// One entry of a transfer's history. Each change of status appends the entry together with the new
// status, so the last entry matches the status the transfer has.
Json step(const std::string& status, const std::string& by) {
    return {{"status", status}, {"at", isoFromEpochMs(nowMs())}, {"byName", by}};
}

// Builds the sections in two passes: records whose doctor is gone, then transfers. All patient
// names are fetched in one lookup between loading and sorting, and the search is applied last, on
// the names the rows will show.
Json continuity(Request& req) {
    Scope s = network::scope(req, network::Need::Read);
    const std::string q = lower(trim(req.queryValue("q").value_or("")));
    const Practitioners doctors = practitionersOf(s);
    // Only the records whose doctor is gone, and the transfers the sections follow.
    const auto records = withoutAvailableHolder(s, doctors, q);
    std::vector<CentralDocument> transfers;
    // One query per followed status, so cancelled and reassigned transfers, which have no section,
    // are not loaded at all.
    for (const char* status : {"AWAITING_PATIENT_CONFIRMATION", "AWAITING_PRACTITIONER_ACCEPTANCE",
                               "DECLINED", "COMPLETED"}) {
        CentralQuery tq;
        tq.where["status"] = status;
        for (auto& t : network::listAll(s.docs, s.org, kTransfers, tq))
            transfers.push_back(std::move(t));
    }
    std::vector<std::string> ids;
    for (const auto& d : records)
        ids.push_back(text(d.body, "patientId"));
    for (const auto& d : transfers)
        ids.push_back(text(d.body, "patientId"));
    const auto patients = localPatients(s.req.clinic(), ids);
    std::set<std::string> moving; // records with a transfer under way
    for (const auto& t : transfers)
        if (awaiting(text(t.body, "status")))
            moving.insert(text(t.body, "sourceId"));

    Json sections = Json::object(), counts = Json::object();
    // Every section is present in the answer, with an empty list and a count of 0 when nothing
    // falls in it.
    for (const auto& k : kSections) {
        sections[k] = Json::array();
        counts[k] = 0;
    }
    // The search is tested here even though the records were already narrowed by it: that
    // narrowing only promises records that may match, and the transfers were not narrowed at all.
    // Rows that do not match are left out of the count too, so a count always equals the length of
    // its list.
    auto keep = [&](const std::string& section, Json row) {
        if (!q.empty() && !contains(text(row, "patientName"), q) &&
            !contains(text(row, "patientCode"), q))
            return;
        sections[section].push_back(std::move(row));
        counts[section] = counts[section].get<long long>() + 1;
    };
    for (const auto& d : records) {
        const Json& b = d.body;
        // Care with a transfer under way is shown by the transfer's own row, not twice. Once the
        // transfer is declined, the record is no longer in the set and appears again beside the
        // declined transfer, ready for a new one.
        if (moving.count(d.id))
            continue;
        const std::string type = text(b, "type"), holder = holderId(b);
        // An empty holder id is not available either, so gone covers both a doctor who left and
        // care nobody holds.
        const bool gone = !available(doctors, holder);
        std::string section;
        if (type == "FOLLOW_UP" && gone)
            section = "UNAVAILABLE_FOLLOW_UPS";
        else if (type == "RESULT_REVIEW" && gone)
            section = "UNASSIGNED_REVIEWS";
        else if (gone && !holder.empty() && !text(b, "patientId").empty())
            section = "PREFERRED_UNAVAILABLE";
        if (section.empty())
            continue;
        std::string name = text(b, "patientName"), code = text(b, "patientCode");
        if (auto it = patients.find(text(b, "patientId")); it != patients.end()) {
            name = it->second.name;
            code = it->second.code;
        }
        // Empty when the doctor is no longer among the practitioners, in which case the row uses
        // the name kept on the record's holder.
        const std::string pname = nameOf(doctors, holder);
        keep(section, {{"id", d.id},
                       {"kind", type},
                       {"patientId", b.value("patientId", Json(nullptr))},
                       {"patientName", name},
                       {"patientCode", code},
                       {"label", holder.empty() ? "No doctor" : "Doctor unavailable"},
                       {"practitionerId", holder},
                       {"practitionerName",
                        pname.empty() ? text(b.value("holder", Json::object()), "name") : pname},
                       {"dueDate", b.value("dueAt", Json(nullptr))},
                       {"since", sinceOf(b, doctors)}});
    }
    for (const auto& t : transfers) {
        const std::string section = sectionOfTransfer(text(t.body, "status"));
        if (!section.empty())
            keep(section, transferView(t, patients));
    }
    return {{"sections", sections},
            {"counts", counts},
            {"policy", {{"practitionerTransferAcceptanceRequired", acceptanceRequired(s)}}}};
}

Json doctors(Request& req) {
    Scope s = network::scope(req, network::Need::Read);
    const Practitioners all = practitionersOf(s);
    std::vector<Json> found;
    // The same condition available() tests, so availableDoctor shapes the entry here without
    // refusing it.
    for (const auto& [id, p] : all)
        if (text(p, "networkStatus") == "ACTIVE")
            found.push_back(availableDoctor(all, id));
    // Names are compared in lower case so that capitals do not affect the order. The map yields
    // doctors by id and the sort is stable, so two with the same name always come in the order of
    // their ids.
    std::stable_sort(found.begin(), found.end(), [](const Json& a, const Json& b) {
        return lower(text(a, "name")) < lower(text(b, "name"));
    });
    return Json(found);
}

Json putPolicy(Request& req) {
    Scope s = network::scope(req, network::Need::Read);
    // Reading rights are enough to open the scope, so the role has to be checked separately before
    // anything is written.
    if (!network::canManage(s.caller.role))
        throw HttpError::forbidden("Your role cannot change the transfer policy.");
    const Json body = req.jsonObject();
    // A missing member becomes null, which the check below refuses like any other value that is
    // not true or false. This also keeps the stored value a boolean, which acceptanceRequired
    // relies on when it reads it.
    const Json flag = body.value("practitionerTransferAcceptanceRequired", Json());
    if (!flag.is_boolean())
        throw network::refused("Say whether doctors must accept a transfer first (true or false).",
                               "INVALID_FIELD");
    // Starts from the stored body so that its other members survive, and names the version that
    // was read, or 0 when there is no policy yet. Transfers already waiting keep their status; the
    // new policy counts when one is created or reassigned.
    auto doc = s.docs.get(s.org, kPolicy, "policy");
    Json b = doc ? doc->body : Json::object();
    b["practitionerTransferAcceptanceRequired"] = flag;
    b["changedAt"] = isoFromEpochMs(nowMs());
    b["changedByName"] = s.caller.name;
    network::put(s.docs, s.org, kPolicy, "policy", b, doc ? doc->version : 0);
    return {{"practitionerTransferAcceptanceRequired", flag}};
}

// The open care record a transfer moves: the one its id names (of the kind the type needs), or
// for a doctor's absence the patient's open record that doctor holds.
std::optional<CentralDocument> sourceOf(Scope& s, const Json& body, const std::string& type,
                                        const std::string& patientId, const std::string& from) {
    // Reads the record id from the member that belongs to the transfer type and checks the
    // record's kind, so that a follow-up transfer cannot move a review, or the other way round.
    auto named = [&](const char* key, const char* kind) {
        const std::string id = trim(network::textField(body, key).value_or(""));
        if (id.empty())
            throw network::refused(std::string("Name the record to transfer (") + key + ").",
                                   "MISSING_FIELD");
        CentralDocument d =
            network::require(s.docs, s.org, kRecords, id, "The record to transfer was not found.");
        if (text(d.body, "type") != kind)
            throw network::refused("That record is not of the kind this transfer moves.",
                                   "INVALID_FIELD");
        return d;
    };
    // May stay empty for PRACTITIONER_UNAVAILABLE, when no previous doctor is named or that doctor
    // holds no matching open record. The transfer is then made without a source, and no care
    // record moves when it completes.
    std::optional<CentralDocument> d;
    if (type == "FOLLOW_UP_TRANSFER")
        d = named("followUpId", "FOLLOW_UP");
    else if (type == "RESULT_REVIEW_TRANSFER")
        d = named("resultId", "RESULT_REVIEW");
    else if (!from.empty()) {
        CentralQuery q;
        q.where = {{"holderId", from}, {"patientId", patientId}};
        // Follow-ups and reviews are passed over because they have transfer types of their own,
        // which name the record explicitly.
        for (auto& r : network::listAll(s.docs, s.org, kRecords, q))
            if (isOpen(r.body) && holderId(r.body) == from &&
                text(r.body, "patientId") == patientId && text(r.body, "type") != "FOLLOW_UP" &&
                text(r.body, "type") != "RESULT_REVIEW")
                d = r;
    }
    // These two checks matter for records named by id, as the search above already takes only open
    // records of this patient. Without the second, a request could pair one patient's record with
    // another patient's id.
    if (d && !isOpen(d->body))
        throw network::wrongStep("That part of the patient's care has already ended.",
                                 "INVALID_STATUS");
    if (d && text(d->body, "patientId") != patientId)
        throw network::refused("The record belongs to another patient.", "INVALID_FIELD");
    return d;
}

// Keeps a care record to one waiting transfer at a time, so that two doctors are not offered the
// same care. Transfers without a source store an empty sourceId, so an empty id must return early:
// looking it up would match unrelated transfers.
void refuseWhenMoving(Scope& s, const std::string& sourceId, const std::string& except = {}) {
    if (sourceId.empty())
        return;
    CentralQuery q;
    q.where["sourceId"] = sourceId;
    for (const auto& t : network::listAll(s.docs, s.org, kTransfers, q))
        if (t.id != except && awaiting(text(t.body, "status")))
            throw network::wrongStep("A transfer of this care is already waiting for an answer.",
                                     "TRANSFER_OPEN");
}

// Checks everything before its single write: the type, the new doctor, the source record, that no
// other transfer of it waits, and the patient. The care record itself is left alone, so the old
// holder stays on it until the patient confirms.
Json createTransfer(Request& req) {
    Scope s = network::scope(req, network::Need::Read);
    const Json body = req.jsonObject();
    const std::string patientId =
        network::requiredText(body, "patientId", "Name the patient of the transfer.");
    const std::string to = trim(network::textField(body, "toPractitionerId").value_or(""));
    const std::string from = trim(network::textField(body, "fromPractitionerId").value_or(""));
    const std::string type = trim(network::textField(body, "transferType").value_or(""));
    const std::string reason = trim(network::textField(body, "reason").value_or(""));
    if (std::find(kTransferTypes.begin(), kTransferTypes.end(), type) == kTransferTypes.end())
        throw network::refused("The transfer type must be FOLLOW_UP_TRANSFER, "
                               "RESULT_REVIEW_TRANSFER or PRACTITIONER_UNAVAILABLE.",
                               "INVALID_FIELD");
    const Practitioners doctors = practitionersOf(s);
    // An empty id passes this test even when both are empty, so that availableDoctor below can
    // answer that a doctor must be chosen.
    if (!to.empty() && to == from)
        throw network::refused("Choose another doctor than the one the patient had.",
                               "SAME_DOCTOR");
    const Json doctor = availableDoctor(doctors, to);
    auto source = sourceOf(s, body, type, patientId, from);
    const std::string sourceId = source ? source->id : std::string();
    refuseWhenMoving(s, sourceId);
    std::string name, code;
    // The name and code are copied from the source record so that the transfer can still be shown
    // when the clinic does not know the patient.
    if (source) {
        name = text(source->body, "patientName");
        code = text(source->body, "patientCode");
    }
    const auto local = localPatients(s.req.clinic(), {patientId});
    // A patient unknown to the clinic is accepted when the network holds a care record for them;
    // only when both are missing is there nobody to transfer.
    if (local.empty() && !source)
        throw HttpError::notFound("The patient was not found.");
    // With the policy on, the doctor answers first and the patient second; with it off, the
    // doctor's step is skipped.
    const std::string status = acceptanceRequired(s) ? "AWAITING_PRACTITIONER_ACCEPTANCE"
                                                     : "AWAITING_PATIENT_CONFIRMATION";
    Json b = {{"patientId", patientId},
              {"patientName", name},
              {"patientCode", code},
              {"transferType", type},
              {"sourceId", sourceId},
              {"from",
               from.empty() ? Json(nullptr) : Json{{"id", from}, {"name", nameOf(doctors, from)}}},
              {"to", {{"id", to}, {"name", doctor["name"]}}},
              {"reason", reason.empty() ? Json(nullptr) : Json(reason)},
              {"status", status},
              {"requestedAt", isoFromEpochMs(nowMs())},
              {"requestedByName", s.caller.name},
              {"history", Json::array({step(status, s.caller.name)})}};
    return transferView(network::put(s.docs, s.org, kTransfers, "", b, 0), local);
}

CentralDocument requireTransfer(Scope& s, const std::string& id) {
    return network::require(s.docs, s.org, kTransfers, id, "The transfer was not found.");
}

// Closes the waiting transfer as REASSIGNED and opens a new one to the other doctor, linked back
// by previousId, so that each transfer keeps the history of one doctor's offer. refuseWhenMoving
// is not needed: the old transfer stops waiting in the same write that adds its successor.
Json reassignTransfer(Request& req) {
    Scope s = network::scope(req, network::Need::Read);
    const Json body = req.jsonObject();
    const std::string to = trim(network::textField(body, "toPractitionerId").value_or(""));
    CentralDocument d = requireTransfer(s, req.param("id"));
    if (!awaiting(text(d.body, "status")))
        throw network::wrongStep("Only a transfer that waits for an answer can go to another "
                                 "doctor.",
                                 "INVALID_STATUS");
    const Practitioners doctors = practitionersOf(s);
    if (!to.empty() && to == text(d.body.value("to", Json::object()), "id"))
        throw network::refused("The transfer already goes to that doctor.", "SAME_DOCTOR");
    if (!to.empty() && to == text(d.body.value("from", Json::object()), "id"))
        throw network::refused("Choose another doctor than the one the patient had.",
                               "SAME_DOCTOR");
    const Json doctor = availableDoctor(doctors, to);
    Json old = d.body;
    old["status"] = "REASSIGNED";
    old["history"].push_back(step("REASSIGNED", s.caller.name));
    // The policy is read afresh, so the new transfer may start at a different step than the old
    // one did, and an acceptance given by the earlier doctor does not carry over.
    const std::string status = acceptanceRequired(s) ? "AWAITING_PRACTITIONER_ACCEPTANCE"
                                                     : "AWAITING_PATIENT_CONFIRMATION";
    // Copied from the transfer as it was read, not from old, so the patient, type, source,
    // previous doctor and reason carry over while the REASSIGNED entry does not.
    Json next = d.body;
    next["to"] = {{"id", to}, {"name", doctor["name"]}};
    next["status"] = status;
    next["previousId"] = d.id;
    next["requestedAt"] = isoFromEpochMs(nowMs());
    next["requestedByName"] = s.caller.name;
    next["history"] = Json::array({step(status, s.caller.name)});
    // Both documents go in one call: the old one against the version read, the new one under a
    // fresh id with version 0. The answer takes the last document written, so the new transfer
    // must stay last in the list.
    auto written =
        s.docs.apply(s.org, {{CentralChange::Kind::Put, kTransfers, d.id, old, d.version},
                             {CentralChange::Kind::Put, kTransfers, crypto::uuid(), next, 0}});
    return transferView(written.back(), localPatients(s.req.clinic(), {text(next, "patientId")}));
}

Json cancelTransfer(Request& req) {
    Scope s = network::scope(req, network::Need::Read);
    CentralDocument d = requireTransfer(s, req.param("id"));
    if (!awaiting(text(d.body, "status")))
        throw network::wrongStep("Only a transfer that waits for an answer can be cancelled.",
                                 "INVALID_STATUS");
    // Only the transfer changes. Its care record was never touched, so it returns to the sections
    // if its doctor is still gone, and a new transfer of it can be created.
    Json b = d.body;
    b["status"] = "CANCELLED";
    b["history"].push_back(step("CANCELLED", s.caller.name));
    return transferView(network::put(s.docs, s.org, kTransfers, d.id, b, d.version),
                        localPatients(s.req.clinic(), {text(b, "patientId")}));
}

// ---- Test route: the new doctor's and the patient's answers ----

Json testRespond(Request& req) {
    Scope s = network::scope(req, network::Need::Read);
    const Json in = req.jsonObject();
    const std::string party = trim(network::textField(in, "party").value_or(""));
    const Json accept = in.value("accept", Json());
    if ((party != "DOCTOR" && party != "PATIENT") || !accept.is_boolean())
        throw network::refused("Give party DOCTOR or PATIENT and accept true or false.",
                               "INVALID_FIELD");
    CentralDocument d = requireTransfer(s, req.param("id"));
    Json b = d.body;
    const std::string status = text(b, "status");
    // Each party can answer only at its own step, so the patient cannot confirm while the doctor's
    // acceptance is outstanding, and a second answer to a finished transfer is refused.
    const std::string waits =
        party == "DOCTOR" ? "AWAITING_PRACTITIONER_ACCEPTANCE" : "AWAITING_PATIENT_CONFIRMATION";
    if (status != waits)
        throw network::wrongStep("The transfer does not wait for that answer.", "INVALID_STATUS");
    const bool yes = accept.get<bool>();
    // With the policy on, a yes from the doctor gives AWAITING_PATIENT_CONFIRMATION and a yes from
    // the patient then gives COMPLETED. A no from either ends it as DECLINED.
    const std::string next =
        !yes ? "DECLINED" : (party == "DOCTOR" ? "AWAITING_PATIENT_CONFIRMATION" : "COMPLETED");
    b["status"] = next;
    b["history"].push_back(step(next, party == "DOCTOR" ? text(b["to"], "name") : "The patient"));
    std::vector<CentralChange> changes = {
        {CentralChange::Kind::Put, kTransfers, d.id, b, d.version}};
    const std::string source = text(b, "sourceId");
    // Care changes hands only when the transfer completes. If the source record has closed or
    // disappeared meanwhile, the transfer still completes and no record is changed.
    if (next == "COMPLETED" && !source.empty())
        if (auto r = s.docs.get(s.org, kRecords, source); r && isOpen(r->body)) {
            Json rb = r->body;
            // The whole holder is replaced, so the former doctor's location does not stay with the
            // new one.
            rb["holder"] = {{"id", text(b["to"], "id")},
                            {"name", text(b["to"], "name")},
                            {"location", nullptr}};
            // The status must be reset as well: bucketOf reports REASSIGNMENT_REQUIRED for a
            // record with that status even when its new holder is available.
            rb["status"] = "ACTIVE";
            rb["events"].push_back({{"at", isoFromEpochMs(nowMs())},
                                    {"label", "Transferred with the patient's confirmation"},
                                    {"holder", text(b["to"], "name")},
                                    {"reason", b.value("reason", Json(nullptr))}});
            changes.push_back({CentralChange::Kind::Put, kRecords, r->id, rb, r->version});
        }
    // writeRecords is used because a care record may be in the batch and the kept counts must
    // change with it. Transfer and record are written together or not at all, so a completed
    // transfer cannot leave the care with the old doctor. The transfer goes first in the batch,
    // which is why the answer reads the front.
    auto written = writeRecords(s.docs, s.org, changes);
    return transferView(written.front(), localPatients(s.req.clinic(), {text(b, "patientId")}));
}

class CareContinuityModule : public Module {
public:
    std::string name() const override { return "partners-care-continuity"; }

    void routes(Router& r, ServiceContext& service) override {
        network::declareCollections(service);
        declareCollections(service);
        const RouteAccess user = RouteAccess::user();
        r.get("/api/network/care-continuity", user,
              [](Request& q) { return Response(continuity(q)); });
        r.get("/api/network/care-continuity/doctors", user,
              [](Request& q) { return Response(doctors(q)); });
        r.put("/api/network/care-continuity/policy", user,
              [](Request& q) { return Response(putPolicy(q)); });
        r.post("/api/network/care-transfers", user,
               [](Request& q) { return Response(createTransfer(q), 201); });
        r.post("/api/network/care-transfers/:id/reassign", user,
               [](Request& q) { return Response(reassignTransfer(q), 201); });
        r.post("/api/network/care-transfers/:id/cancel", user,
               [](Request& q) { return Response(cancelTransfer(q)); });
        // The route exists only when the flag is set at start-up; otherwise its path is not
        // registered at all.
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES"))
            r.post("/api/test/partners/care-transfers/:id/respond", user,
                   [](Request& q) { return Response(testRespond(q)); });
    }
};

} // namespace
} // namespace svc::partners::care

VELMORA_SERVICE_MODULE(svc::partners::care::CareContinuityModule)
