// The clinical record of a stay: doctor notes of the visit, nursing notes, fluid entries,
// care plans, medication administrations, insurance pre-authorisations and the imported
// history. Authors come from the token and times from the service clock, whatever a body
// says; what the ward does only while the patient is in (fluids, plans, scheduling doses) is
// refused once the admission is discharged.
#include "core/module.h"
#include "modules/inpatient/inpatient_common.h"
#include "modules/patients/patients_common.h"

#include <algorithm>
#include <cmath>

namespace svc {
namespace {

// These codes are matched exactly, and the refusal messages further down spell out the same
// choices in words. Adding or removing a code means changing the list and the message of the
// method that checks it together.
const std::vector<std::string> kDoctorNoteTypes = {"PROGRESS", "ADMISSION", "CONSULT", "OPERATIVE",
                                                   "DISCHARGE"};
const std::vector<std::string> kNursingNoteTypes = {"GENERAL", "OBSERVATION", "MEDICATION",
                                                    "PROCEDURE", "INCIDENT"};
// The first entry of the intake and output lists is also the default category, so their order
// matters: an intake sent without a category is stored as ORAL, an output as URINE.
const std::vector<std::string> kIntake = {"ORAL", "IV", "NG_TUBE", "OTHER"};
const std::vector<std::string> kOutput = {"URINE", "DRAIN", "VOMIT", "STOOL", "OTHER"};
const std::vector<std::string> kRoutes = {"ORAL", "IV", "IM", "SC", "TOPICAL", "INHALED"};

// Comparison is exact and case-sensitive, so "oral" does not match "ORAL". The methods that move a
// status pass a braced list instead of a named one, which builds a temporary vector for the length
// of the call.
bool among(const std::vector<std::string>& list, const std::string& v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

// Used by the reading routes. The writing routes take the access helpers of the inpatient header,
// which start from the same section and add a set of roles.
RouteAccess section() {
    return RouteAccess::inSection("inpatient");
}

// For a request that is wrong in itself, whatever is stored. A request that is well formed but
// clashes with the state of a record goes through conflict and answers 409 instead.
HttpError refused(const std::string& message) {
    return HttpError(400, "VALIDATION", message);
}
// The default code suits a status move that is not allowed. openAdmission passes its own code, so
// a client can tell a closed stay from a wrong step without reading the message.
HttpError conflict(const std::string& message, const std::string& code = "INVALID_STATUS") {
    return HttpError(409, code, message);
}

// A required text of the body, refused when blank; kept as typed.
std::string required(const Json& in, const std::string& key, const std::string& what) {
    // A value that is not a string, such as the number 5, is treated like a missing one and ends
    // in the same refusal.
    const std::string v = in.contains(key) && in[key].is_string() ? in[key].get<std::string>() : "";
    // Only the test uses the trimmed copy: a text of three spaces is refused, while " rest " is
    // returned with its spaces.
    if (trim(v).empty())
        throw refused(what + " is required.");
    return v;
}
// A text field as stored: null when missing or empty; another kind is refused.
Json textOrNull(const Json& in, const std::string& key) {
    const auto t = optionalText(in, key);
    return t && !t->empty() ? Json(*t) : Json();
}

// Takes a Conn but is also called with a Tx, so the same check serves reads and writes. Use it
// alone where a discharged stay is still acceptable, as for nursing notes and pre-authorisations;
// use openAdmission where it is not.
Json requireAdmission(Conn& c, Records& records, const std::string& id) {
    auto a = records.get(c, "admissions", id);
    if (!a)
        throw HttpError(404, "NOT_FOUND", "The admission was not found.");
    return *a;
}
// Any status other than ADMITTED is refused with 409. Callers run it inside their write, before
// creating or updating anything, so a refusal leaves nothing stored. The text in what becomes the
// subject of the message and should be a plural, such as "doses".
Json openAdmission(Conn& c, Records& records, const std::string& id, const std::string& what) {
    Json a = requireAdmission(c, records, id);
    if (text(a, "status") != "ADMITTED")
        throw conflict("The patient has been discharged; " + what + " can no longer be changed.",
                       "NOT_ADMITTED");
    return a;
}

// Both spellings of the parameter are accepted, and the snake case one wins when both are sent.
// The id is returned as it came; trimming serves only the blank test.
std::string admissionParam(const Request& req) {
    std::string id =
        req.queryValue("admission_id").value_or(req.queryValue("admissionId").value_or(""));
    if (trim(id).empty())
        throw refused("Name the admission.");
    return id;
}

// The caller names the field because the collections differ: most link by admissionId,
// pre-authorisations by admission_id, and clinical notes, prescriptions and theatre bookings by
// visitId.
std::vector<Json> ofAdmission(Conn& c, Records& records, const std::string& collection,
                              const std::string& field, const std::string& id) {
    ListQuery q;
    q.equals[field] = id;
    return listAll(c, records, collection, q);
}
// The total is the number of rows handed in, not of rows stored. When listFluids keeps 2 of 5
// entries for a day, the answer says 2.
Json dataOf(const std::vector<Json>& items) {
    Json data = Json::array();
    for (const auto& d : items)
        data.push_back(d);
    return Json{{"data", data}, {"total", data.size()}};
}

// ---- Doctor notes of a visit ----

Json visitNotes(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        // Looking up the visit first makes an unknown id a 404 rather than an empty list that
        // would read as "no notes yet".
        if (!clinic.records.get(c, "visits", req.param("id")))
            throw HttpError(404, "NOT_FOUND", "The visit was not found.");
        return dataOf(ofAdmission(c, clinic.records, "clinical-notes", "visitId", req.param("id")));
    });
}

Json addVisitNote(Request& req) {
    ClinicContext& clinic = req.clinic();
    const Json in = req.jsonObject();
    const Caller& who = req.user();
    // A note without a type counts as PROGRESS. The type and the content are both checked before
    // the transaction is opened, so a bad body never starts a write.
    const std::string type = text(in, "noteType").empty() ? "PROGRESS" : text(in, "noteType");
    if (!among(kDoctorNoteTypes, type))
        throw refused("Choose a note type: progress, admission, consult, operative or discharge.");
    const std::string content = required(in, "content", "The note");
    return clinic.db.write([&](Tx& tx) {
        auto visit = clinic.records.get(tx, "visits", req.param("id"));
        if (!visit)
            throw HttpError(404, "NOT_FOUND", "The visit was not found.");
        // The patient is copied from the stored visit and the author from the caller, so a
        // patientId or authorId in the body has no effect. No admission is looked up here: the
        // note hangs on the visit alone and can be added whatever the state of the stay.
        return clinic.records.create(tx, "clinical-notes",
                                     {{"visitId", (*visit)["id"]},
                                      {"patientId", visit->value("patientId", Json(nullptr))},
                                      {"noteType", type},
                                      {"complaint", textOrNull(in, "complaint")},
                                      {"content", content},
                                      {"assessment", textOrNull(in, "assessment")},
                                      {"plan", textOrNull(in, "plan")},
                                      {"authorId", who.userId},
                                      {"authorName", who.name}},
                                     &who);
    });
}

// ---- Nursing notes ----

Json addNursingNote(Request& req) {
    ClinicContext& clinic = req.clinic();
    const Json in = req.jsonObject();
    const Caller& who = req.user();
    const std::string type = text(in, "noteType").empty() ? "GENERAL" : text(in, "noteType");
    if (!among(kNursingNoteTypes, type))
        throw refused("Choose a note type: general, observation, medication, procedure or "
                      "incident.");
    const std::string content = required(in, "content", "The note");
    return clinic.db.write([&](Tx& tx) {
        // Only the existence of the admission is required, so a nurse can still write up a note
        // after the discharge. The patient comes from the admission, not from the body.
        Json a = requireAdmission(tx, clinic.records, text(in, "admissionId"));
        return clinic.records.create(tx, "nursing-notes",
                                     {{"admissionId", a["id"]},
                                      {"patientId", a.value("patientId", Json(nullptr))},
                                      {"nurseId", who.userId},
                                      {"authorName", who.name},
                                      {"noteType", type},
                                      {"content", content}},
                                     &who);
    });
}

// ---- Fluid balance ----

Json listFluids(Request& req) {
    ClinicContext& clinic = req.clinic();
    const std::string id = admissionParam(req);
    // Without a date the entries of the whole stay are returned. A date that is given must pass
    // isDate, since the filter below compares it as text with a formatted day.
    const std::string day = req.queryValue("date").value_or("");
    if (!day.empty() && !isDate(day))
        throw refused("Write the date as YYYY-MM-DD.");
    return clinic.db.read([&](Conn& c) {
        std::vector<Json> out;
        for (auto& e : ofAdmission(c, clinic.records, "fluid-entries", "admissionId", id)) {
            if (!day.empty()) {
                // The stored instant is turned into a local calendar day before comparing, so an
                // entry close to midnight counts for the day given by localDate, even if the
                // stored text begins with another date. An entry whose time cannot be parsed is
                // left out when a day is asked for, but stays in the unfiltered list.
                auto when = parseIso(text(e, "recordedAt"));
                if (!when || localDate(*when) != day)
                    continue;
            }
            out.push_back(e);
        }
        return dataOf(out);
    });
}

Json addFluid(Request& req) {
    ClinicContext& clinic = req.clinic();
    const Json in = req.jsonObject();
    const Caller& who = req.user();
    const std::string type = text(in, "entryType");
    if (type != "INTAKE" && type != "OUTPUT")
        throw refused("Choose intake or output.");
    // Both branches are lists that live as long as the program, so holding a reference is fine and
    // nothing is copied. The list follows the entry type: URINE sent with INTAKE is refused, while
    // OTHER is valid for both.
    const auto& cats = type == "INTAKE" ? kIntake : kOutput;
    const std::string cat = text(in, "category").empty() ? cats.front() : text(in, "category");
    if (!among(cats, cat))
        throw refused("That category does not belong to " +
                      std::string(type == "INTAKE" ? "intake." : "output."));
    const auto volume = amountOf(in.value("volumeMl", Json(nullptr)));
    // The empty test must come first, because the later ones read the value. Comparing with the
    // floor refuses 250.5, and it also refuses NaN, which is unequal to itself. The upper bound
    // keeps the later cast to long long in range: 10000000 passes, 10000001 does not.
    if (!volume || *volume < 1 || *volume != std::floor(*volume) || *volume > 1e7)
        throw refused("The volume must be a whole number of millilitres, 1 or more.");
    return clinic.db.write([&](Tx& tx) {
        // The admission supplies the patient and the site as well as the status check, so the
        // entry cannot be filed under a patient other than the one who is in.
        Json a = openAdmission(tx, clinic.records, text(in, "admissionId"), "fluid entries");
        return clinic.records.create(tx, "fluid-entries",
                                     {{"admissionId", a["id"]},
                                      {"patientId", a.value("patientId", Json(nullptr))},
                                      {"siteId", a.value("siteId", Json(nullptr))},
                                      {"entryType", type},
                                      {"category", cat},
                                      {"volumeMl", static_cast<long long>(*volume)},
                                      {"recordedByUserId", who.userId},
                                      {"recordedAt", nowIso()},
                                      {"notes", textOrNull(in, "notes")}},
                                     &who);
    });
}

// ---- Care plans ----

Json addPlan(Request& req) {
    ClinicContext& clinic = req.clinic();
    const Json in = req.jsonObject();
    const Caller& who = req.user();
    const std::string problem = required(in, "problem", "The nursing problem");
    const std::string goal = required(in, "goal", "The goal");
    // The evaluation date is optional: missing or empty becomes null and skips the format check,
    // which therefore runs only on a real string.
    Json evaluation = textOrNull(in, "evaluationDate");
    if (!evaluation.is_null() && !isDate(evaluation.get<std::string>()))
        throw refused("Write the evaluation date as YYYY-MM-DD.");
    return clinic.db.write([&](Tx& tx) {
        Json a = openAdmission(tx, clinic.records, text(in, "admissionId"), "care plans");
        // A plan starts ACTIVE, the one status movePlan can leave. Interventions that are missing
        // or not a string are stored as an empty string, whereas missing evaluation notes are
        // stored as null, so readers of the two fields meet different empty values.
        return clinic.records.create(
            tx, "nursing-care-plans",
            {{"admissionId", a["id"]},
             {"patientId", a.value("patientId", Json(nullptr))},
             {"siteId", a.value("siteId", Json(nullptr))},
             {"problem", problem},
             {"goal", goal},
             {"interventions", in.contains("interventions") && in["interventions"].is_string()
                                   ? in["interventions"]
                                   : Json("")},
             {"evaluationDate", evaluation},
             {"evaluationNotes", textOrNull(in, "evaluationNotes")},
             {"status", "ACTIVE"},
             {"createdByUserId", who.userId}},
            &who);
    });
}

Json movePlan(Request& req) {
    ClinicContext& clinic = req.clinic();
    const std::string to = text(req.jsonObject(), "status");
    // ACTIVE is not among the targets, so a closed plan cannot be reopened; further care after a
    // closed plan is entered as a new one.
    if (!among({"ACHIEVED", "REVISED", "DISCONTINUED"}, to))
        throw refused("A care plan moves to achieved, revised or discontinued.");
    return clinic.db.write([&](Tx& tx) {
        Json plan = clinic.records.require("nursing-care-plans", req.param("id"));
        // Called for its refusal alone; the returned admission is not needed. The id comes from
        // the stored plan, and because this runs before the status test, a closed plan of a
        // discharged patient answers NOT_ADMITTED rather than INVALID_STATUS.
        openAdmission(tx, clinic.records, text(plan, "admissionId"), "care plans");
        if (text(plan, "status") != "ACTIVE")
            throw conflict("Only an active care plan can change its status.");
        return clinic.records.update(tx, "nursing-care-plans", text(plan, "id"),
                                     {{"status", to}, {"statusChangedBy", req.user().userId}});
    });
}

// ---- Medication administrations ----

Json scheduleDose(Request& req) {
    ClinicContext& clinic = req.clinic();
    const Json in = req.jsonObject();
    const Caller& who = req.user();
    const std::string med = required(in, "medicationName", "The medication");
    const std::string dosage = required(in, "dosage", "The dosage");
    const std::string route = text(in, "route").empty() ? "ORAL" : text(in, "route");
    if (!among(kRoutes, route))
        throw refused("Choose a route: oral, IV, IM, SC, topical or inhaled.");
    // A scheduled time that parseIso cannot read leaves this empty, and the dose is then scheduled
    // for the present moment. A readable time is written back from its epoch value, so the stored
    // form does not depend on how the client wrote it.
    const auto when = parseIso(text(in, "scheduledTime"));
    return clinic.db.write([&](Tx& tx) {
        // Scheduling needs an open stay, unlike marking. The new dose is SCHEDULED, the only
        // status from which markDose will move it.
        Json a = openAdmission(tx, clinic.records, text(in, "admissionId"), "doses");
        return clinic.records.create(tx, "medication-administrations",
                                     {{"admissionId", a["id"]},
                                      {"patientId", a.value("patientId", Json(nullptr))},
                                      {"siteId", a.value("siteId", Json(nullptr))},
                                      {"medicationName", med},
                                      {"dosage", dosage},
                                      {"route", route},
                                      {"frequency", textOrNull(in, "frequency")},
                                      {"scheduledTime", when ? isoFromEpochMs(*when) : nowIso()},
                                      {"status", "SCHEDULED"},
                                      {"notes", textOrNull(in, "notes")},
                                      {"scheduledByUserId", who.userId}},
                                     &who);
    });
}

// A scheduled dose is marked once; marking stays open after discharge, since a dose given on
// the last morning is still recorded afterwards.
Json markDose(Request& req) {
    ClinicContext& clinic = req.clinic();
    const std::string to = text(req.jsonObject(), "status");
    if (!among({"GIVEN", "HELD", "MISSED"}, to))
        throw refused("A dose is marked given, held or missed.");
    return clinic.db.write([&](Tx& tx) {
        // The lock has to come before the read. If two people marked the same dose at once and
        // both read first, both could see SCHEDULED and the later write would replace the earlier
        // one. The key holds the dose id, so other doses are not held up.
        tx.lock("dose:" + req.param("id"));
        Json dose = clinic.records.require("medication-administrations", req.param("id"));
        if (text(dose, "status") != "SCHEDULED")
            throw conflict("This dose has already been marked " + text(dose, "status") + ".");
        Json patch = {{"status", to}};
        // Time and person of administration belong to a dose that was really given. For HELD or
        // MISSED the patch carries the status alone, and the administered fields are not written.
        if (to == "GIVEN") {
            patch["administeredAt"] = nowIso();
            patch["administeredByUserId"] = req.user().userId;
            patch["administeredByName"] = req.user().name;
        }
        return clinic.records.update(tx, "medication-administrations", text(dose, "id"), patch);
    });
}

// ---- Pre-authorisations (stored and sent in snake case) ----

Json listPre(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        // The result is dropped; the call is there so that an unknown admission gives a 404
        // instead of an empty list.
        requireAdmission(c, clinic.records, req.param("id"));
        auto items =
            ofAdmission(c, clinic.records, "preauthorisations", "admission_id", req.param("id"));
        return dataOf(items);
    });
}

Json addPre(Request& req) {
    ClinicContext& clinic = req.clinic();
    const Json in = req.jsonObject();
    // The insurer name is stored trimmed, unlike the note texts. Since required has already
    // refused a blank one, trimming cannot leave it empty.
    const std::string insurer = trim(required(in, "insurerName", "The insurer"));
    return clinic.db.write([&](Tx& tx) {
        Json a = requireAdmission(tx, clinic.records, req.param("id"));
        // The reference and the end of validity are stored as null from the start, so the keys
        // exist before approval; movePre fills them in. A discharged admission is accepted here,
        // because only its existence was checked.
        return clinic.records.create(tx, "preauthorisations",
                                     {{"admission_id", a["id"]},
                                      {"patient_id", a.value("patientId", Json(nullptr))},
                                      {"insurer_name", insurer},
                                      {"status", "REQUESTED"},
                                      {"reference", nullptr},
                                      {"valid_until", nullptr},
                                      {"notes", textOrNull(in, "notes")},
                                      {"requested_by", req.user().userId},
                                      {"requested_at", nowIso()}},
                                     &req.user());
    });
}

// An approval holds for thirty days from the day it is recorded.
constexpr long long kApprovalMs = 30LL * 86400000LL;

Json movePre(Request& req) {
    ClinicContext& clinic = req.clinic();
    const Json in = req.jsonObject();
    const std::string to = text(in, "status");
    return clinic.db.write([&](Tx& tx) {
        Json pre = clinic.records.require("preauthorisations", req.param("preId"));
        // The path names both the admission and the pre-authorisation, and they must belong
        // together. A mismatch answers with a plain 404, so the reply does not reveal that the
        // record exists under another stay.
        if (text(pre, "admission_id") != req.param("id"))
            throw HttpError(404, "NOT_FOUND", "The pre-authorisation was not found.");
        const std::string from = text(pre, "status");
        // The whole life cycle is here: a request is approved, declined or cancelled, and an
        // approval can only expire. DECLINED, CANCELLED and EXPIRED are final. A missing or
        // unknown target fails both branches too, so it ends in the 409 below and needs no check
        // of its own.
        const bool allowed =
            (from == "REQUESTED" && among({"APPROVED", "DECLINED", "CANCELLED"}, to)) ||
            (from == "APPROVED" && to == "EXPIRED");
        if (!allowed)
            throw conflict("A " + from + " pre-authorisation cannot become " + to + ".");
        Json patch = {{"status", to}, {"changed_by", req.user().userId}, {"changed_at", nowIso()}};
        if (to == "APPROVED") {
            const std::string ref = text(in, "reference");
            // An approval may come without a reference, and a blank one is stored as null. On
            // every other move a reference in the body is ignored.
            patch["reference"] = trim(ref).empty() ? Json(nullptr) : Json(trim(ref));
            // Thirty days are 2592000000 milliseconds, more than a 32-bit integer holds, hence the
            // long long constant. Validity runs to the same moment, not to the end of a day:
            // approved on 1 March at 10:00 UTC, it ends on 31 March at 10:00 UTC.
            patch["valid_until"] = isoFromEpochMs(nowEpochMs() + kApprovalMs);
        }
        return clinic.records.update(tx, "preauthorisations", text(pre, "id"), patch);
    });
}

// ---- IPD history ----

Json legacyOf(const Json& doc) {
    // The camel case key is tried first, and a null there does not end the search. The contains
    // test must precede the index, because reading a missing key of a const Json is undefined.
    for (const char* k : {"legacyAdmissionNo", "legacy_admission_no"})
        if (doc.contains(k) && !doc[k].is_null())
            return doc[k];
    return nullptr;
}
// Same preference for camel case, for any pair of names: with drugName null and drug_name filled,
// the second is returned. With neither present the result is null, so the key still appears in the
// answer.
Json either(const Json& doc, const char* camel, const char* snake) {
    if (doc.contains(camel) && !doc[camel].is_null())
        return doc[camel];
    return doc.value(snake, Json(nullptr));
}

// Oldest first, whichever order the owning collection keeps.
std::vector<Json> inOrder(std::vector<Json> list) {
    // The times are compared as text, which gives time order only while they share one ISO format.
    // Being stable, the sort leaves rows with the same createdAt, as a batch may have, in the
    // order they were read.
    std::stable_sort(list.begin(), list.end(), [](const Json& a, const Json& b) {
        return text(a, "createdAt") < text(b, "createdAt");
    });
    return list;
}

Json history(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        Json a = requireAdmission(c, clinic.records, req.param("id"));
        Json items = Json::array();
        Json bookings = Json::array();
        // The history is tied to the visit, not to the admission. A stay without a visit still
        // answers, with two empty lists and its legacy number.
        const std::string visit = text(a, "visitId");
        if (!visit.empty()) {
            auto rx =
                inOrder(ofAdmission(c, clinic.records, "prescription-items", "visitId", visit));
            for (const auto& p : rx) {
                // Imported rows carry their kind and round in the notes ("…:TYPE:ROUND").
                if (text(p, "notes").find(':') == std::string::npos)
                    continue;
                // The time shown is the first one found of importedCreatedAt, created_at and
                // createdAt, so a row that kept its original date shows that rather than the date
                // it was stored here. The sort above still goes by createdAt.
                Json when = either(p, "importedCreatedAt", "created_at");
                if (when.is_null())
                    when = p.value("createdAt", Json(nullptr));
                // The keys sent are snake case whichever spelling is stored. Indexing notes
                // directly is possible because a colon has just been found in it; fields that may
                // be missing go through value or either.
                items.push_back({{"id", p["id"]},
                                 {"notes", p["notes"]},
                                 {"drug_name", either(p, "drugName", "drug_name")},
                                 {"dosage", p.value("dosage", Json(nullptr))},
                                 {"quantity", either(p, "quantity", "qty")},
                                 {"unit_price", either(p, "unitPrice", "unit_price")},
                                 {"status", p.value("status", Json(nullptr))},
                                 {"created_at", when},
                                 {"legacy_admission_no", legacyOf(p)}});
            }
            auto th = inOrder(ofAdmission(c, clinic.records, "theatre-bookings", "visitId", visit));
            for (const auto& b : th)
                bookings.push_back(
                    {{"id", b["id"]},
                     {"procedure_name", either(b, "procedureName", "procedure_name")},
                     {"theatre_name", either(b, "theatreName", "theatre_name")},
                     {"surgeon_name", either(b, "surgeonName", "surgeon_name")},
                     {"scheduled_for", either(b, "scheduledFor", "scheduled_for")},
                     {"status", b.value("status", Json(nullptr))},
                     {"legacy_admission_no", legacyOf(b)}});
        }
        return Json{
            {"items", items}, {"theatreBookings", bookings}, {"legacyAdmissionNo", legacyOf(a)}};
    });
}

// What an import of old records writes: history rows of the admission's visit and its
// legacy number. Only for the suites.
Json importHistory(Request& req) {
    ClinicContext& clinic = req.clinic();
    const Json in = req.jsonObject();
    return clinic.db.write([&](Tx& tx) {
        Json a = requireAdmission(tx, clinic.records, text(in, "admissionId"));
        // Testing for the key rather than for a value lets the number stay untouched when it is
        // not sent. What is sent is stored as it is, with its JSON type.
        if (in.contains("legacyAdmissionNo"))
            clinic.records.update(tx, "admissions", text(a, "id"),
                                  {{"legacyAdmissionNo", in["legacyAdmissionNo"]}});
        for (const auto& p : objects(in, "items")) {
            Json doc = p;
            // Set after the copy, so these replace whatever links the row carried. The visit id is
            // what history searches by; without it the imported row would never be found.
            doc["visitId"] = a["visitId"];
            doc["patientId"] = a["patientId"];
            doc["siteId"] = a.value("siteId", Json(nullptr));
            // The original date is kept under a name of its own, which history prefers when it
            // fills created_at.
            if (p.contains("createdAt"))
                doc["importedCreatedAt"] = p["createdAt"];
            clinic.records.create(tx, "prescription-items", doc, &req.user());
        }
        for (const auto& b : objects(in, "theatreBookings")) {
            Json doc = b;
            doc["visitId"] = a["visitId"];
            doc["patientId"] = a["patientId"];
            doc["siteId"] = a.value("siteId", Json(nullptr));
            clinic.records.create(tx, "theatre-bookings", doc, &req.user());
        }
        return Json{{"ok", true}};
    });
}

// Serves the collections that link by admissionId and need no further filter. The admission itself
// is not looked up, so an id that matches nothing gives an empty list, not a 404.
Json listBy(Request& req, const std::string& collection) {
    ClinicContext& clinic = req.clinic();
    const std::string id = admissionParam(req);
    return clinic.db.read([&](Conn& c) {
        return dataOf(ofAdmission(c, clinic.records, collection, "admissionId", id));
    });
}

// Each filter pair becomes a map entry, so a repeated first name would keep only the last pair.
// The last argument sets the order in which the collection is listed.
Collection simple(const std::string& name, const std::string& label,
                  std::vector<std::pair<std::string, std::string>> filters, bool newestFirst) {
    Collection c;
    c.name = name;
    c.label = label;
    for (auto& f : filters)
        c.filters[f.first] = f.second;
    c.newestFirst = newestFirst;
    return c;
}

// Holds no state: the handlers are free functions that take the clinic and the caller from each
// request, and the class only declares the collections and binds the routes.
class InpatientClinicalModule : public Module {
public:
    std::string name() const override { return "inpatient-clinical"; }
    // After the inpatient module, whose admissions these records belong to.
    int order() const override { return 111; }

    // The names must stay the same as the strings the handlers pass to records, and the filter
    // fields the same as those given to ofAdmission. Notes, plans and pre-authorisations list
    // newest first, fluids and doses the other way. Prescriptions and theatre bookings are read by
    // history but not declared here.
    void collections(Records& r) override {
        r.declare(simple("clinical-notes", "note", {{"visitId", "visitId"}}, true));
        r.declare(simple("nursing-notes", "note", {{"admissionId", "admissionId"}}, true));
        r.declare(simple("fluid-entries", "fluid entry", {{"admissionId", "admissionId"}}, false));
        r.declare(simple("nursing-care-plans", "care plan",
                         {{"admissionId", "admissionId"}, {"status", "status"}}, true));
        r.declare(simple("medication-administrations", "dose",
                         {{"admissionId", "admissionId"}, {"status", "status"}}, false));
        r.declare(simple("preauthorisations", "pre-authorisation",
                         {{"admission_id", "admission_id"}, {"status", "status"}}, true));
    }

    void routes(Router& r, ServiceContext& service) override {
        r.get("/api/visits/:id/clinical-notes", section(),
              [](Request& q) { return Response(visitNotes(q)); });
        // Doctor notes are open to the note writers' group, while the other writing routes use the
        // ward group of careAccess.
        r.post("/api/visits/:id/clinical-notes", inpatient::doctorNoteAccess(),
               [](Request& q) { return Response(addVisitNote(q), 201); });
        r.get("/api/nursing-notes", section(),
              [](Request& q) { return Response(listBy(q, "nursing-notes")); });
        r.post("/api/nursing-notes", inpatient::careAccess(),
               [](Request& q) { return Response(addNursingNote(q), 201); });
        r.get("/api/fluid-balance", section(), [](Request& q) { return Response(listFluids(q)); });
        r.post("/api/fluid-balance", inpatient::careAccess(),
               [](Request& q) { return Response(addFluid(q), 201); });
        r.get("/api/nursing-care-plans", section(),
              [](Request& q) { return Response(listBy(q, "nursing-care-plans")); });
        r.post("/api/nursing-care-plans", inpatient::careAccess(),
               [](Request& q) { return Response(addPlan(q), 201); });
        r.patch("/api/nursing-care-plans/:id", inpatient::careAccess(),
                [](Request& q) { return Response(movePlan(q)); });
        r.get("/api/medication-administrations", section(),
              [](Request& q) { return Response(listBy(q, "medication-administrations")); });
        r.post("/api/medication-administrations", inpatient::careAccess(),
               [](Request& q) { return Response(scheduleDose(q), 201); });
        r.patch("/api/medication-administrations/:id", inpatient::careAccess(),
                [](Request& q) { return Response(markDose(q)); });
        r.get("/api/inpatients/:id/preauthorisations", section(),
              [](Request& q) { return Response(listPre(q)); });
        r.post("/api/inpatients/:id/preauthorisations", inpatient::careAccess(),
               [](Request& q) { return Response(addPre(q), 201); });
        r.patch("/api/inpatients/:id/preauthorisations/:preId", inpatient::careAccess(),
                [](Request& q) { return Response(movePre(q)); });
        r.get("/api/inpatients/:id/ipd-history", section(),
              [](Request& q) { return Response(history(q)); });
        // The flag is read once, when the routes are set up. Without it the import path is not
        // registered at all, so changing the flag needs the routes to be built again.
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES"))
            r.post("/api/test/inpatient/history", RouteAccess::user(),
                   [](Request& q) { return Response(importHistory(q)); });
    }
};

} // namespace
} // namespace svc

// Stands outside the namespaces and so needs the svc prefix. The unnamed namespace does not appear
// in the name, since its members are visible in the one around it, though only within this source
// file.
VELMORA_SERVICE_MODULE(svc::InpatientClinicalModule)
