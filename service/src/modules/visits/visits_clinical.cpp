// The clinical records of a visit: triage notes, doctor notes and diagnoses, each kept in a
// collection of its own keyed by the visit; quick text messages. Prescriptions and stock are
// the pharmacy's, laboratory and radiology orders the diagnostics module's.
#include "access/role_groups.h"
#include "core/module.h"
#include "modules/operations/sla.h"
#include "modules/patients/patients_common.h"
#include "modules/visits/visits_common.h"

namespace svc {
namespace {

using visits::listBy;
using visits::onlyKeys;
using visits::requireOpen;
using visits::requireVisit;

// Keys every clinical record of a visit takes from the visit itself.
Json fromVisit(const Json& visit) {
    // The ids come from the stored visit, not from the request, so a caller cannot attach a record
    // to another patient or site. A visit without a patient or site gives null for that key.
    return {{"visitId", visit["id"]},
            {"patientId", visit.value("patientId", Json())},
            {"siteId", visit.value("siteId", Json())}};
}

// Returns a copy of the value under key. A missing key, null, a list or a plain text are all
// refused with the same 400, so callers need no check of their own.
Json requireObject(const Json& body, const char* key, const char* what) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_object())
        throw HttpError::badRequest(std::string(what) + " must be a record of values.",
                                    "INVALID_FIELD");
    return *it;
}

// ---- Triage ----

Json addTriage(Request& req) {
    // The body is checked in full before the transaction starts, so a malformed request never
    // holds the database for writing.
    const Json body = onlyKeys(req.jsonObject(), {"vitalsJson", "notes"}, "a triage note");
    const Json vitals = requireObject(body, "vitalsJson", "The vital signs");
    const auto notes = optionalText(body, "notes");
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        // Existence comes first and openness second, so an unknown id answers 404 and a closed
        // visit 409. Both checks run in the transaction that adds the note and thus judge the same
        // stored visit.
        const Json v = requireVisit(tx, clinic.records, req.param("id"));
        requireOpen(v);
        Json doc = fromVisit(v);
        doc["vitalsJson"] = vitals;
        doc["notes"] = notes.value_or("");
        doc["nurseId"] = caller.userId;
        doc["nurseName"] = caller.name;
        Json made = clinic.records.create(tx, "triage", doc, &caller);
        // Has to follow the create: the digest is worked out from the stored notes, and this one
        // is what turns hasTriage to true.
        visits::refreshDigest(tx, clinic.records, text(v, "id"));
        return made;
    });
}

// No digest refresh is needed here, since hasTriage depends on a note being there and not on what
// it says.
Json editTriage(Request& req) {
    const Json body = onlyKeys(req.jsonObject(), {"vitalsJson", "notes"}, "a triage note");
    // Holds only what the request sent, so a vitalsJson left out is not touched. When it is sent
    // it must be an object, as at creation.
    Json patch = Json::object();
    if (body.contains("vitalsJson"))
        patch["vitalsJson"] = requireObject(body, "vitalsJson", "The vital signs");
    if (auto n = optionalText(body, "notes"))
        patch["notes"] = *n;
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        auto note = clinic.records.get(tx, "triage", req.param("id"));
        if (!note)
            throw HttpError::notFound("The triage note was not found.");
        // The path names the note, not the visit, so the visit is found through the note's own
        // visitId.
        visits::requireVisitOfRecordOpen(tx, clinic.records, *note);
        return clinic.records.update(tx, "triage", req.param("id"), patch);
    });
}

// ---- Doctor notes ----

Json noteBody(const Json& raw) {
    // Shared by addNote and editNote. Only the keys that were sent reach the result: an edit can
    // use it directly as a patch, while addNote fills the gaps with empty texts and null.
    const Json body =
        onlyKeys(raw, {"complaints", "assessment", "plan", "clinicalDataJson"}, "a doctor note");
    Json out = Json::object();
    for (const char* key : {"complaints", "assessment", "plan"})
        if (auto t = optionalText(body, key))
            out[key] = *t;
    if (body.contains("clinicalDataJson")) {
        const Json& data = body["clinicalDataJson"];
        // Null is let through, unlike for vital signs, so an edit can clear the clinical data.
        if (!data.is_null() && !data.is_object())
            throw HttpError::badRequest("The clinical data must be a record of values.",
                                        "INVALID_FIELD");
        out["clinicalDataJson"] = data;
    }
    return out;
}

Json addNote(Request& req) {
    const Json body = noteBody(req.jsonObject());
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        const Json v = requireVisit(tx, clinic.records, req.param("id"));
        requireOpen(v);
        // Must be read before the create below, after which the list is never empty. Only the
        // first note moves the visit to WAITING_BILLING; a second note leaves the status alone, so
        // a visit that staff have since set to LAB_REQUESTED stays there.
        const bool first = listBy(tx, "doctor-notes", "visitId", text(v, "id")).empty();
        Json doc = fromVisit(v);
        doc["complaints"] = body.value("complaints", Json(""));
        doc["assessment"] = body.value("assessment", Json(""));
        doc["plan"] = body.value("plan", Json(""));
        doc["clinicalDataJson"] = body.value("clinicalDataJson", Json());
        doc["doctorId"] = caller.userId;
        doc["doctorName"] = caller.name;
        Json made = clinic.records.create(tx, "doctor-notes", doc, &caller);
        // The consultation is written: the visit goes on to the cashier.
        if (first)
            sla::tracked(tx, "VISIT",
                         clinic.records.update(tx, "visits", text(v, "id"),
                                               {{"status", "WAITING_BILLING"}}));
        // Runs after the status update and patches only the digest keys, so the new status is
        // kept.
        visits::refreshDigest(tx, clinic.records, text(v, "id"));
        return made;
    });
}

Json editNote(Request& req) {
    const Json patch = noteBody(req.jsonObject());
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        auto note = clinic.records.get(tx, "doctor-notes", req.param("id"));
        if (!note)
            throw HttpError::notFound("The doctor note was not found.");
        visits::requireVisitOfRecordOpen(tx, clinic.records, *note);
        Json saved = clinic.records.update(tx, "doctor-notes", req.param("id"), patch);
        // The visit shows the doctor's name and a preview taken from its latest note, so an edited
        // text would leave the preview stale without this. Editing an older note recomputes the
        // same preview.
        visits::refreshDigest(tx, clinic.records, text(*note, "visitId"));
        return saved;
    });
}

// ---- Diagnoses ----

Json addDiagnosis(Request& req) {
    const Json body =
        onlyKeys(req.jsonObject(), {"description", "icdCode", "diseaseCode", "category", "notes"},
                 "a diagnosis");
    // Trimming serves the emptiness test alone: a text of blanks is refused, while the description
    // is stored below as it was typed.
    const std::string description = trim(optionalText(body, "description").value_or(""));
    if (description.empty())
        throw HttpError::badRequest("Enter the diagnosis.", "MISSING_FIELDS");
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        const Json v = requireVisit(tx, clinic.records, req.param("id"));
        requireOpen(v);
        Json doc = fromVisit(v);
        doc["description"] = body["description"];
        // A code that was not given is stored as null, so each diagnosis carries all three keys.
        for (const char* key : {"icdCode", "diseaseCode", "category"})
            doc[key] = optionalText(body, key) ? body[key] : Json();
        doc["notes"] = optionalText(body, "notes").value_or("");
        doc["recordedById"] = caller.userId;
        doc["recordedByName"] = caller.name;
        Json made = clinic.records.create(tx, "diagnoses", doc, &caller);
        visits::refreshDigest(tx, clinic.records, text(v, "id"));
        return made;
    });
}

Json removeDiagnosis(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        auto dx = clinic.records.get(tx, "diagnoses", req.param("id"));
        if (!dx)
            throw HttpError::notFound("The diagnosis was not found.");
        // dx is read before the removal, both to reach the visit for this check and to supply the
        // visitId for the refresh once the record is gone.
        visits::requireVisitOfRecordOpen(tx, clinic.records, *dx);
        clinic.records.remove(tx, "diagnoses", req.param("id"));
        // The visit's primaryDx is its oldest remaining diagnosis. Removing the first of two makes
        // the second primary; removing the last one sets primaryDx to null.
        visits::refreshDigest(tx, clinic.records, text(*dx, "visitId"));
        return Json{{"ok", true}, {"id", req.param("id")}};
    });
}

// ---- Quick messages ----

Json quickSms(Request& req) {
    // The body does not go through onlyKeys: keys other than phone, message and patientId are
    // ignored, not refused.
    const Json body = req.jsonObject();
    const std::string phone = trim(text(body, "phone"));
    const std::string message = text(body, "message");
    if (phone.empty())
        throw HttpError::badRequest("Enter the phone number.", "MISSING_FIELDS");
    if (trim(message).empty())
        throw HttpError::badRequest("Type the message.", "MISSING_FIELDS");
    // size() counts bytes, not characters: 2000 plain Latin letters fit, but in UTF-8 an "é" takes
    // two bytes, so 1001 of them are already too long.
    if (message.size() > 2000)
        throw HttpError::badRequest("The message is too long.", "TOO_LONG");
    const Caller& caller = req.user();
    // The request only stores the message as QUEUED and answers at once; "queued" in the reply
    // does not mean delivered.
    Json made = req.clinic().records.create("sms-outbox",
                                            {{"phone", phone},
                                             {"message", message},
                                             {"patientId", body.value("patientId", Json())},
                                             {"status", "QUEUED"},
                                             {"sentById", caller.userId},
                                             {"sentByName", caller.name}},
                                            &caller);
    return Json{{"ok", true}, {"queued", true}, {"id", made["id"]}};
}

class VisitClinicalModule : public Module {
public:
    std::string name() const override { return "visit-clinical"; }

    // Only the outbox is declared here. The triage, doctor-notes and diagnoses collections used
    // above are declared by VisitsModule, which therefore has to be part of the same service.
    void collections(Records& r) override {
        Collection sms;
        sms.name = "sms-outbox";
        sms.label = "message";
        sms.filters = {{"status", "status"}, {"patientId", "patientId"}};
        r.declare(sms);
    }

    void routes(Router& r, ServiceContext&) override {
        const auto section = RouteAccess::inSection("visits");
        r.post("/api/visits/:id/triage", section,
               [](Request& q) { return Response(addTriage(q), 201); });
        r.patch("/api/triage-notes/:id", section,
                [](Request& q) { return Response(editTriage(q)); });
        // Doctor notes are limited to the note-writing roles, for adding and editing alike,
        // whereas triage, diagnoses and messages are open to whoever has the visits section.
        const auto writers = RouteAccess::onlyRoles(groups::noteWriters());
        r.post("/api/visits/:id/doctor-note", writers,
               [](Request& q) { return Response(addNote(q), 201); });
        r.patch("/api/doctor-notes/:id", writers, [](Request& q) { return Response(editNote(q)); });
        r.post("/api/visits/:id/diagnoses", section,
               [](Request& q) { return Response(addDiagnosis(q), 201); });
        r.del("/api/diagnoses/:id", section,
              [](Request& q) { return Response(removeDiagnosis(q)); });

        r.post("/api/sms/quick-send", section, [](Request& q) { return Response(quickSms(q)); });
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::VisitClinicalModule)
