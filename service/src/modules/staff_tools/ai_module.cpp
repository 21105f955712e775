// AI assist and decision support: the conversation threads and escalations the service keeps,
// a visit's clinical context read from its records, and the requests that go to the clinic's
// language-model service (summaries, draft replies, assessments and analyses).
#include "access/role_groups.h"
#include "core/module.h"
#include "core/request.h"
#include "modules/staff_tools/language_model.h"
#include "modules/visits/visits_common.h"

#include <chrono>

namespace svc {
namespace {

// The modes analyze accepts. Its error message spells the same list out by hand, so a new mode has
// to be added in both places.
const std::vector<std::string> kModes = {"SUMMARY", "DIFFERENTIAL", "RISK", "MEDICATION_REVIEW",
                                         "FOLLOW_UP"};

// The messages a screen sends: a list of {sender, content} texts, as one transcript.
std::string transcript(const Json& body) {
    // Two failures are kept apart: a missing or wrongly typed list is INVALID_FIELD, an empty one
    // MISSING_FIELDS. One bad entry refuses the whole request, so the model is not asked about
    // part of a conversation.
    auto it = body.find("messages");
    if (it == body.end() || !it->is_array())
        throw HttpError::badRequest("Send the conversation's messages as a list.", "INVALID_FIELD");
    if (it->empty())
        throw HttpError::badRequest("The conversation has no messages.", "MISSING_FIELDS");
    std::string out;
    for (const Json& m : *it) {
        if (!m.is_object())
            throw HttpError::badRequest("Each message must have a sender and a content.",
                                        "INVALID_FIELD");
        // One line for each message, in the order sent: {sender: "Desk", content: "Room 2 is
        // free"} becomes "Desk: Room 2 is free" and a line break.
        out += text(m, "sender") + ": " + text(m, "content") + "\n";
    }
    return out;
}

Json threadMessages(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        // Without this check an unknown id would look like a conversation that has no messages
        // yet.
        if (!clinic.records.get(c, "ai-threads", req.param("id")))
            throw HttpError::notFound("The conversation was not found.");
        Json data = Json::array();
        for (Json& m : visits::listBy(c, "ai-messages", "threadId", req.param("id")))
            data.push_back(std::move(m));
        return Json{{"data", data}, {"total", data.size()}};
    });
}

Json setEscalation(Request& req) {
    const Json body = req.jsonObject();
    // A missing status becomes an empty text and is refused by the check below.
    const std::string status = trim(optionalText(body, "status").value_or(""));
    if (status != "ACKNOWLEDGED" && status != "RESOLVED")
        throw HttpError::badRequest("The status must be ACKNOWLEDGED or RESOLVED.",
                                    "INVALID_FIELD");
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        // The escalation is read in the same write that changes it, so the check for RESOLVED
        // looks at the record about to be updated.
        auto esc = clinic.records.get(tx, "escalations", req.param("id"));
        if (!esc)
            throw HttpError::notFound("The escalation was not found.");
        // RESOLVED is final. An escalation may be resolved without being acknowledged first, and
        // acknowledging it again replaces the earlier acknowledgement.
        if (text(*esc, "status") == "RESOLVED")
            throw HttpError::conflict("This escalation is already resolved.", "ALREADY_RESOLVED");
        Json patch = {{"status", status}};
        // The word is the prefix of the three field names: RESOLVED fills resolvedById,
        // resolvedByName and resolvedAt. Resolving leaves the acknowledged fields out of the
        // patch, so both steps can be kept on one record.
        const std::string who = status == "RESOLVED" ? "resolved" : "acknowledged";
        patch[who + "ById"] = caller.userId;
        patch[who + "ByName"] = caller.name;
        patch[who + "At"] = nowIso();
        return clinic.records.update(tx, "escalations", req.param("id"), patch);
    });
}

Json summarize(Request& req) {
    // The transcript is built, and a bad body refused, before the model is asked. The summary only
    // goes back in the reply; nothing is stored here.
    const std::string t = transcript(req.jsonObject());
    return {{"summary", tools::askModel(req.clinic(),
                                        "Summarise this conversation between clinic staff in a "
                                        "few sentences. Plain text only.",
                                        t)}};
}

Json draftReply(Request& req) {
    const Json body = req.jsonObject();
    const std::string t = transcript(body);
    const std::string goal = trim(optionalText(body, "goal").value_or("respond helpfully"));
    // The goal becomes part of the instruction, while the conversation travels separately as the
    // input text.
    return {{"draft", tools::askModel(req.clinic(),
                                      "Draft the next reply in this conversation between clinic "
                                      "staff. Goal: " +
                                          goal + ". Plain text only.",
                                      t)}};
}

Json clinicalAssist(Request& req) {
    const Json body = req.jsonObject();
    const std::string patientId = trim(optionalText(body, "patientId").value_or(""));
    const std::string symptoms = trim(optionalText(body, "symptoms").value_or(""));
    // Either one is enough. The patient ID is passed on as a reference text; no record is read for
    // it here, unlike analyze, which works from the visit's records.
    if (patientId.empty() && symptoms.empty())
        throw HttpError::badRequest("Enter a patient ID or describe the symptoms.",
                                    "MISSING_FIELDS");
    const std::string answer = tools::askModel(
        req.clinic(),
        "You advise a clinician. Give possible causes, what to check next and warning signs. "
        "Advisory only: the clinician decides. Plain text only.",
        "Patient reference: " + patientId + "\nSymptoms: " + symptoms);
    return {{"patientId", patientId},
            {"assessment", answer},
            {"advisory", "Advisory only: a clinician decides."}};
}

// ---- Decision support ----

Json pick(const Json& doc, const std::vector<const char*>& keys) {
    // Keys that are absent or null are left out: asked for sex and dob, {"sex": "F", "dob": null}
    // gives {"sex": "F"}. The result is an object even when nothing matches, so callers can look
    // fields up in it but must not count on one being there.
    Json out = Json::object();
    for (const char* k : keys)
        if (doc.contains(k) && !doc[k].is_null())
            out[k] = doc[k];
    return out;
}

// What the records of a visit say, read here and never sent anywhere by itself.
Json visitContext(Conn& c, Records& records, const std::string& visitId) {
    const Json v = visits::requireVisit(c, records, visitId);
    // Starts as an object, not null, because analyze calls value() on it, which throws on a null.
    // A visit whose patient record is not found therefore gives {} here and a null patientId in
    // the saved analysis.
    Json patient = Json::object();
    if (auto p = records.get(c, "patients", text(v, "patientId")))
        patient =
            pick(*p, {"id", "patientCode", "firstName", "lastName", "sex", "dob", "allergies"});
    // Takes the rows of one collection that belong to this visit and cuts each down to the named
    // keys. A field added to those records stays out of the context until it is named below. The
    // captures are references, so the lambda must not outlive this call.
    auto listOf = [&](const char* collection, const std::vector<const char*>& keys) {
        Json out = Json::array();
        for (const Json& d : visits::listBy(c, collection, "visitId", visitId))
            out.push_back(pick(d, keys));
        return out;
    };
    Json labs = Json::array();
    for (const Json& o : visits::listBy(c, "lab-orders", "visitId", visitId))
        labs.push_back(pick(o, {"testName", "status", "results", "createdAt"}));
    // Some facts are listed under two names, such as spo2 and oxygenSaturation, or code and
    // icdCode. pick keeps whichever a record has, so neither spelling is lost.
    return {{"visit", pick(v, {"id", "visitCode", "visitType", "status", "startedAt", "createdAt",
                               "chiefComplaint"})},
            {"patient", patient},
            {"triage", listOf("triage", {"temperature", "bloodPressure", "pulse", "respiratoryRate",
                                         "spo2", "oxygenSaturation", "weight", "height",
                                         "chiefComplaint", "notes", "createdAt"})},
            {"notes", listOf("doctor-notes", {"noteType", "content", "subjective", "objective",
                                              "assessment", "plan", "createdAt"})},
            {"diagnoses", listOf("diagnoses", {"code", "icdCode", "name", "description",
                                               "diagnosisType", "isPrimary"})},
            {"prescriptions", listOf("prescription-items", {"drugName", "dosage", "frequency",
                                                            "duration", "quantity", "status"})},
            {"labResults", labs}};
}

Json context(Request& req) {
    ClinicContext& clinic = req.clinic();
    // Shows the clinician the same context that analyze starts from, including the patient fields
    // analyze drops before asking the model.
    return clinic.db.read(
        [&](Conn& c) { return visitContext(c, clinic.records, req.param("id")); });
}

Json analyze(Request& req) {
    const Json body = req.jsonObject();
    const std::string question = trim(optionalText(body, "question").value_or(""));
    // A request without a mode is a SUMMARY. The match against kModes is exact, so "risk" is
    // refused.
    const std::string mode = trim(optionalText(body, "mode").value_or("SUMMARY"));
    if (question.empty())
        throw HttpError::badRequest("Enter the question about this visit.", "MISSING_FIELDS");
    if (std::find(kModes.begin(), kModes.end(), mode) == kModes.end())
        throw HttpError::badRequest(
            "The mode must be SUMMARY, DIFFERENTIAL, RISK, MEDICATION_REVIEW or FOLLOW_UP.",
            "INVALID_FIELD");
    ClinicContext& clinic = req.clinic();
    // The read is over before the model is asked, so a slow answer does not hold the database. ctx
    // stays whole because the patient's id is needed again when the analysis is saved; the cuts
    // below are made on a copy.
    Json ctx =
        clinic.db.read([&](Conn& c) { return visitContext(c, clinic.records, req.param("id")); });
    // Names, codes and ids of the patient stay on this computer.
    Json sent = ctx;
    // Replaces the patient with a new object of three fields instead of erasing the unwanted ones,
    // so a field later added to visitContext's patient is not sent unless it is named here as
    // well.
    sent["patient"] = pick(ctx["patient"], {"sex", "dob", "allergies"});
    sent["visit"].erase("id");
    const std::string instruction =
        "You support a clinician's decision about one visit. Mode: " + mode +
        ". Answer the question from the visit's records. Advisory only: the clinician "
        "decides. Plain text only.";
    // Every request is logged with how it went, answered or not.
    tools::ModelUse use;
    // The steady clock is used because a change of the computer's time would distort a duration
    // measured on the wall clock.
    const auto started = std::chrono::steady_clock::now();
    // Measures at the moment it is called, so the failed and the successful path each log their
    // own duration in milliseconds.
    const auto took = [&] {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - started)
                                          .count());
    };
    std::string answer;
    try {
        answer = tools::askModel(clinic, instruction,
                                 "Question: " + question + "\nVisit records (JSON): " + sent.dump(),
                                 &use);
    } catch (const HttpError& e) {
        // use.reached tells the two failures apart: FAILED when the service was reached but gave
        // no usable answer, UNAVAILABLE when it was not reached. The error is then thrown on
        // unchanged, so the client sees askModel's own status and no analysis is saved.
        tools::logRequest(clinic, mode, use.reached ? "FAILED" : "UNAVAILABLE", use, took());
        throw;
    }
    tools::logRequest(clinic, mode, "SUCCEEDED", use, took());
    const Caller& caller = req.user();
    // Only an answered question gets this far. The record keeps the question and mode beside the
    // answer, and history lists it later. The visit id is the one in the route.
    return clinic.records.create("cds-analyses",
                                 {{"visitId", req.param("id")},
                                  {"patientId", ctx["patient"].value("id", Json())},
                                  {"mode", mode},
                                  {"question", question},
                                  {"answer", answer},
                                  {"advisory", "Advisory only: the clinician decides."},
                                  {"requestedById", caller.userId},
                                  {"requestedByName", caller.name}},
                                 &caller);
}

// A request that names no limit gets a page of this many, with its total.
constexpr std::size_t kHistoryPage = 200;

Json history(Request& req) {
    ListQuery q = ListQuery::fromQuery(req.clinic().records.collection("cds-analyses"), req.query);
    // The page size is set only when the query has no limit at all; a limit that was sent is left
    // as fromQuery read it.
    if (!req.query.count("limit"))
        q.limit = kHistoryPage;
    auto r = req.clinic().records.list("cds-analyses", q);
    Json data = Json::array();
    for (Json& d : r.items)
        data.push_back(std::move(d));
    // The total is the list's own figure, so a screen can tell when the page does not hold
    // everything.
    return {{"data", data}, {"total", r.total}};
}

// ---- Test routes: the threads and escalations come from elsewhere ----

Json seedThread(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    // The thread and its messages are created in one write. The thread comes first because each
    // message stores its id.
    return clinic.db.write([&](Tx& tx) {
        Json t = Json::object();
        // Other keys in the body are ignored, and a key that was not sent is left off the record
        // instead of being stored as null.
        for (const char* k : {"subject", "title", "status"})
            if (body.contains(k))
                t[k] = body[k];
        Json made = clinic.records.create(tx, "ai-threads", t, &req.user());
        for (const Json& m : objects(body, "messages"))
            clinic.records.create(tx, "ai-messages",
                                  {{"threadId", made["id"]},
                                   {"sender", m.value("sender", Json(""))},
                                   {"content", m.value("content", Json(""))}},
                                  &req.user());
        return made;
    });
}

// Ties the handlers above to the service: collections declares the record types they read and
// write, routes puts them behind their sections. The macro at the end of the file registers the
// class.
class AiAssistModule : public Module {
public:
    std::string name() const override { return "staff-tools-ai"; }

    void collections(Records& r) override {
        Collection threads;
        threads.name = "ai-threads";
        threads.label = "conversation";
        threads.filters = {{"status", "status"}};
        r.declare(threads);

        Collection messages;
        messages.name = "ai-messages";
        messages.label = "message";
        messages.filters = {{"threadId", "threadId"}};
        // Messages are the one collection here that turns newest-first off, since a conversation
        // is read from its beginning.
        messages.newestFirst = false;
        r.declare(messages);

        Collection esc;
        esc.name = "escalations";
        esc.label = "escalation";
        esc.filters = {{"status", "status"}};
        r.declare(esc);

        Collection analyses;
        analyses.name = "cds-analyses";
        analyses.label = "analysis";
        // Declared so that the analyses can be narrowed by visit and by mode; history builds its
        // query from this declaration.
        analyses.filters = {{"visitId", "visitId"}, {"mode", "mode"}};
        r.declare(analyses);

        Collection requests;
        // The name comes from the constant in the language-model header, so the declaration and
        // other users of that constant cannot drift apart.
        requests.name = tools::kRequestLog;
        requests.label = "decision-support request";
        r.declare(requests);

        Collection settings;
        settings.name = "ai-settings";
        settings.label = "AI setting";
        r.declare(settings);
    }

    void routes(Router& r, ServiceContext& service) override {
        // Two sections guard two groups of routes: conversations and escalations under one,
        // decision support under the other. Access to one does not by itself open the other.
        const auto ai = RouteAccess::inSection("ai-assist");
        const auto cds = RouteAccess::inSection("cds");
        CrudOptions list;
        list.access = ai;
        // The generic routes built from these options offer no create, update or remove.
        // Escalations change only through the PATCH route below, which keeps the rule that
        // RESOLVED is final.
        list.create = list.update = list.remove = false;
        serveCrud(r, "/api/ai/threads", "ai-threads", list);
        r.get("/api/ai/threads/:id/messages", ai,
              [](Request& q) { return Response(threadMessages(q)); });
        serveCrud(r, "/api/escalations", "escalations", list);
        r.patch("/api/escalations/:id", ai, [](Request& q) { return Response(setEscalation(q)); });
        r.post("/api/ai/summarize", ai, [](Request& q) { return Response(summarize(q)); });
        r.post("/api/ai/draft-reply", ai, [](Request& q) { return Response(draftReply(q)); });
        r.post("/api/ai/clinical-assist", ai,
               [](Request& q) { return Response(clinicalAssist(q)); });

        r.get("/api/cds/visits/:id/context", cds, [](Request& q) { return Response(context(q)); });
        // Answers 201 because a successful analysis leaves a new record behind; the other model
        // routes store nothing and keep the default status.
        r.post("/api/cds/visits/:id/analyze", cds,
               [](Request& q) { return Response(analyze(q), 201); });
        r.get("/api/cds/audit-history", cds, [](Request& q) { return Response(history(q)); });

        tools::addModelSettingRoutes(r);

        // Without the flag these routes are not registered at all. With it, RouteAccess::user()
        // applies to them instead of a section.
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES")) {
            r.post("/api/test/ai-threads", RouteAccess::user(),
                   [](Request& q) { return Response(seedThread(q), 201); });
            r.post("/api/test/escalations", RouteAccess::user(), [](Request& q) {
                Json body = q.jsonObject();
                // Gives a test escalation a starting status that setEscalation can move on from; a
                // status in the body is kept, so a test can also start from RESOLVED.
                if (!body.contains("status"))
                    body["status"] = "OPEN";
                return Response(q.clinic().records.create("escalations", body, &q.user()), 201);
            });
        }
    }
};

} // namespace
} // namespace svc

// Stands outside the namespace, hence the qualified class name.
VELMORA_SERVICE_MODULE(svc::AiAssistModule)
