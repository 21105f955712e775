// Remote consultations: the site's video and audio appointments, their payment, the
// session (refused while payment is required, unless an organisation administrator
// overrides it), the join link and one encounter note per appointment.
#include "access/role_groups.h"
#include "core/bulk_records.h"
#include "core/module.h"
#include "modules/diagnostics/diagnostics_common.h"
#include "modules/patients/patients_common.h"
#include "modules/visits/visits_common.h"

namespace svc {
namespace {

// The keys saveNote copies from the request. Anything else in the body is ignored, so a caller
// cannot set a note's ids or its finalized flag by sending them.
const std::vector<std::string> kNoteKeys = {"chiefComplaint", "assessment", "plan", "prescriptions",
                                            "followUpNotes"};

// An unknown id and an appointment of another type get the same answer, so the callers need no
// type check of their own. It reads through the caller's connection, which keeps the check and the
// work that follows it in one transaction.
Json requireAppointment(Conn& c, Records& records, const std::string& id) {
    auto a = records.get(c, "appointments", id);
    if (!a || (text(*a, "appointmentType") != "VIDEO" && text(*a, "appointmentType") != "AUDIO"))
        throw HttpError::notFound("The telemedicine appointment was not found.");
    return *a;
}

// PAID once an invoice carrying the appointment is settled; else REQUIRED with what is due.
Json paymentOf(Conn& c, Records& records, const Json& appointment) {
    // The appointment's own fee is the first figure for what is due; a fee that is missing or does
    // not read counts as 0.
    double due = amountOf(appointment.value("fee", Json())).value_or(0);
    // Without an invoices collection the search is skipped and the fee stands. The search goes
    // through the patient's invoices and then matches the appointment, because one patient can
    // have invoices for other things.
    if (records.has("invoices"))
        for (const auto& inv :
             listWhere(c, records, "invoices", "patientId", text(appointment, "patientId")))
            if (text(inv, "appointmentId") == text(appointment, "id") &&
                text(inv, "status") != "VOID") {
                // One settled invoice ends the search at once, even when an unpaid one for the
                // same appointment came before it in the list.
                if (text(inv, "status") == "PAID")
                    return {{"status", "PAID"}, {"requiredAmount", 0}, {"currency", "UGX"}};
                // An open invoice's balance takes the place of the fee: with a fee of 50000 and a
                // balance of 20000, 20000 is due. A balance that does not read leaves the earlier
                // figure.
                due = amountOf(inv.value("balance", Json())).value_or(due);
            }
    return {{"status", "REQUIRED"}, {"requiredAmount", due}, {"currency", "UGX"}};
}

// An appointment can have several sessions, since startSession allows a new one after the last has
// ended. At most one is asked for here, so which of them counts as the latest rests on the order
// listFirst returns.
std::optional<Json> latestSession(Conn& c, Records& records, const std::string& appointmentId) {
    auto found = listFirst(c, records, "telemed-sessions", "appointmentId", appointmentId, 1);
    if (found.empty())
        return std::nullopt;
    return found.front();
}

// One result is enough: saveNote looks here before it creates, within the same write, and updates
// the note it finds instead of adding a second.
std::optional<Json> noteOf(Conn& c, Records& records, const std::string& appointmentId) {
    auto found = listFirst(c, records, "telemed-encounters", "appointmentId", appointmentId, 1);
    if (found.empty())
        return std::nullopt;
    return found.front();
}

// The site's video and audio appointments, newest first, paged and counted over every match.
Json appointments(Request& req) {
    ClinicContext& clinic = req.clinic();
    const diag::Paging page = diag::pagingOf(req);
    diag::Selection s;
    s.collection = "appointments";
    s.anyOf.push_back({"appointmentType", {"VIDEO", "AUDIO"}});
    // siteId wins over site_id when both are sent. With neither, or with an empty text, no site
    // condition is added and the appointments of all sites are listed.
    const std::string site =
        req.queryValue("siteId").value_or(req.queryValue("site_id").value_or(""));
    if (!site.empty())
        s.anyOf.push_back({"siteId", {site}});
    return clinic.db.read([&](Conn& c) {
        diag::Lookup look(c, clinic.records);
        Json data = Json::array();
        // The callback fills data during the call, while the call itself returns the total; data
        // may therefore be moved into the reply only after it.
        const std::size_t total = diag::eachOnPage(c, s, page, [&](const std::string& body) {
            Json a = Json::parse(body);
            const Json& p = look.get("patients", text(a, "patientId"));
            // The patient is consulted for a name only when the appointment has none. The
            // is_object test covers a patient that was not found, and then the name stays blank.
            if (p.is_object() && isBlank(a, "patientName"))
                a["patientName"] = pat::fullName(p);
            // Blank reasons show the notes instead. This changes the reply alone; nothing is
            // written back to the appointment.
            if (isBlank(a, "reason") && !isBlank(a, "notes"))
                a["reason"] = a["notes"];
            // The status is worked out afresh for each row and not stored, so it follows the
            // invoices. Each row costs a search of that patient's invoices, which makes the page
            // size matter.
            a["paymentStatus"] = paymentOf(c, clinic.records, a)["status"];
            data.push_back(std::move(a));
        });
        return Json{{"data", std::move(data)},
                    {"total", total},
                    {"limit", page.limit},
                    {"offset", page.offset}};
    });
}

// Both start routes end here, with override telling them apart. The appointment, payment and
// session checks run in the same write as the creation, so they judge the state the new session is
// added to.
Json startSession(Request& req, const std::string& appointmentId, bool override) {
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    // Checked before the write begins, and only for an override; an ordinary start is held back by
    // the payment instead of by a role.
    if (override && !visits::hasRole(caller, groups::organisationAdministrators()))
        throw HttpError::forbidden("Only an organisation administrator may start without payment.");
    return clinic.db.write([&](Tx& tx) {
        const Json a = requireAppointment(tx, clinic.records, appointmentId);
        // With an override the payment is not looked at, so the session is created whether or not
        // the appointment was paid for.
        if (!override && text(paymentOf(tx, clinic.records, a), "status") != "PAID")
            throw HttpError::conflict("The patient has not yet paid for this appointment.",
                                      "PAYMENT_REQUIRED");
        // A session that is WAITING or LIVE blocks another one. An ENDED session does not, so a
        // consultation that was cut off can be started again.
        if (auto s = latestSession(tx, clinic.records, text(a, "id"));
            s && text(*s, "status") != "ENDED")
            throw HttpError::conflict("This appointment already has a session.", "SESSION_EXISTS");
        // The session starts as WAITING and becomes LIVE on the first join. The patient and site
        // are copied from the appointment, and the caller stands in as provider when the
        // appointment names none.
        Json doc = {
            {"appointmentId", a["id"]},
            {"patientId", a.value("patientId", Json())},
            {"siteId", a.value("siteId", Json())},
            {"status", "WAITING"},
            {"provider", isBlank(a, "providerName") ? Json(caller.name) : a["providerName"]},
            {"createdById", caller.userId},
            {"createdByName", caller.name},
            {"paymentOverride", override}};
        // Who overrode the payment, in which role and when, is kept on the session. Ordinary
        // sessions lack these four fields and carry paymentOverride as false.
        if (override) {
            doc["overrideById"] = caller.userId;
            doc["overrideByName"] = caller.name;
            doc["overrideByRole"] = caller.role;
            doc["overrideAt"] = nowIso();
        }
        return clinic.records.create(tx, "telemed-sessions", doc, &caller);
    });
}

// The id in this route is the appointment's, not the session's. Although it serves a GET it needs
// a write transaction, because joining changes the session.
Json join(Request& req) {
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        const Json a = requireAppointment(tx, clinic.records, req.param("id"));
        auto s = latestSession(tx, clinic.records, text(a, "id"));
        if (!s || text(*s, "status") == "ENDED")
            throw HttpError::conflict("Create the session first.", "NO_SESSION");
        // Each join sets LIVE, but the start is recorded once: if one person joins at 09:00 and
        // another at 09:05, startedAt and startedByName keep the first.
        Json patch = {{"status", "LIVE"}};
        if (isBlank(*s, "startedAt")) {
            patch["startedAt"] = nowIso();
            patch["startedByName"] = caller.name;
        }
        Json session = clinic.records.update(tx, "telemed-sessions", text(*s, "id"), patch);
        std::string url;
        // A site that is missing, or has no settings object, leaves joinUrl empty. The session is
        // LIVE by then all the same, so the caller has to handle an empty link.
        if (auto site = clinic.records.get(tx, "sites", text(a, "siteId")))
            if ((*site)["settings"].is_object())
                url = trim(text((*site)["settings"], "telemedMeetingUrl"));
        return Json{{"joinUrl", url}, {"session", session}};
    });
}

// Here the id is the session's own, unlike join, which takes the appointment's. Ending it lets
// startSession create another for that appointment.
Json endSession(Request& req) {
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        auto s = clinic.records.get(tx, "telemed-sessions", req.param("id"));
        if (!s)
            throw HttpError::notFound("The session was not found.");
        // Refusing a second end keeps the first endedAt and endedByName from being overwritten.
        if (text(*s, "status") == "ENDED")
            throw HttpError::conflict("This session has already ended.", "SESSION_ENDED");
        return clinic.records.update(
            tx, "telemed-sessions", req.param("id"),
            {{"status", "ENDED"}, {"endedAt", nowIso()}, {"endedByName", caller.name}});
    });
}

Json saveNote(Request& req) {
    const Json body = req.jsonObject();
    Json fields = Json::object();
    // Every key is written on each save: one without a text in the body is stored as an empty
    // text. The form must therefore send the whole note, since sending just the plan would blank
    // the assessment.
    for (const auto& k : kNoteKeys)
        fields[k] = optionalText(body, k.c_str()).value_or("");
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        const Json a = requireAppointment(tx, clinic.records, text(body, "appointmentId"));
        fields["updatedByName"] = caller.name;
        // The first save creates the note and later ones update it, so the caller need not know
        // whether one exists.
        if (auto n = noteOf(tx, clinic.records, text(a, "id"))) {
            // A note whose finalized field is missing compares unequal to true and can still be
            // edited.
            if ((*n)["finalized"] == Json(true))
                throw HttpError::conflict("This encounter note was finalized: it cannot change.",
                                          "NOTE_FINALIZED");
            return clinic.records.update(tx, "telemed-encounters", text(*n, "id"), fields);
        }
        Json doc = {{"appointmentId", a["id"]},
                    {"patientId", a.value("patientId", Json())},
                    {"siteId", a.value("siteId", Json())},
                    {"finalized", false}};
        for (auto it = fields.begin(); it != fields.end(); ++it)
            doc[it.key()] = it.value();
        return clinic.records.create(tx, "telemed-encounters", doc, &caller);
    });
}

// Takes the note's own id, while the route that reads a note takes the appointment's. Finalizing
// goes one way: saveNote refuses the note afterwards and no route here clears the flag.
Json finalizeNote(Request& req) {
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        auto n = clinic.records.get(tx, "telemed-encounters", req.param("id"));
        if (!n)
            throw HttpError::notFound("The encounter note was not found.");
        if ((*n)["finalized"] == Json(true))
            throw HttpError::conflict("This encounter note was already finalized.",
                                      "NOTE_FINALIZED");
        return clinic.records.update(
            tx, "telemed-encounters", req.param("id"),
            {{"finalized", true}, {"finalizedAt", nowIso()}, {"finalizedByName", caller.name}});
    });
}

// Declares the two collections this module owns and its routes, which share one section.
// Appointments, invoices, patients and sites are read from collections not declared here.
class TelemedModule : public Module {
public:
    std::string name() const override { return "diagnostics-telemed"; }
    void collections(Records& r) override {
        Collection s;
        s.name = "telemed-sessions";
        s.label = "session";
        // appointmentId is the field latestSession searches by; noteOf does the same on the
        // encounters below.
        s.filters = {{"appointmentId", "appointmentId"}, {"status", "status"}};
        r.declare(s);
        Collection n;
        n.name = "telemed-encounters";
        n.label = "encounter note";
        n.filters = {{"appointmentId", "appointmentId"}, {"patientId", "patientId"}};
        r.declare(n);
    }

    void routes(Router& r, ServiceContext& service) override {
        const auto tm = RouteAccess::inSection("telemedicine");
        // The bulk route writes appointments straight into the collection, so it exists only where
        // the test flag is set.
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES"))
            serveBulk(r, "/api/test/telemed/appointments/bulk", "appointments");
        r.get("/api/telemed/appointments", tm,
              [](Request& q) { return Response(appointments(q)); });
        // The id is the appointment's. requireAppointment runs first, so an appointment of another
        // type is answered as not found and not with a payment status.
        r.get("/api/telemed/appointment-payment/:id", tm, [](Request& q) {
            ClinicContext& clinic = q.clinic();
            return Response(clinic.db.read([&](Conn& c) {
                return paymentOf(c, clinic.records,
                                 requireAppointment(c, clinic.records, q.param("id")));
            }));
        });
        // Looked up by the appointment's id, although the path speaks of sessions; the end route
        // below expects the session's id, which this reply carries.
        r.get("/api/telemed/sessions/:id", tm, [](Request& q) {
            ClinicContext& clinic = q.clinic();
            return Response(clinic.db.read([&](Conn& c) {
                auto s = latestSession(c, clinic.records, q.param("id"));
                if (!s)
                    throw HttpError::notFound("No session was created for this appointment.");
                return *s;
            }));
        });
        r.post("/api/telemed/sessions", tm, [](Request& q) {
            return Response(startSession(q, text(q.jsonObject(), "appointmentId"), false), 201);
        });
        r.post("/api/telemed/:id/override-start", tm,
               [](Request& q) { return Response(startSession(q, q.param("id"), true), 201); });
        r.get("/api/telemed/sessions/:id/join", tm, [](Request& q) { return Response(join(q)); });
        r.post("/api/telemed/sessions/:id/end", tm,
               [](Request& q) { return Response(endSession(q)); });
        // The id is the appointment's; the finalize route needs the id of the note returned here.
        r.get("/api/telemed/encounter-summary/:id", tm, [](Request& q) {
            ClinicContext& clinic = q.clinic();
            return Response(clinic.db.read([&](Conn& c) {
                auto n = noteOf(c, clinic.records, q.param("id"));
                if (!n)
                    throw HttpError::notFound("No encounter note was written yet.");
                return *n;
            }));
        });
        r.post("/api/telemed/encounter-summary", tm,
               [](Request& q) { return Response(saveNote(q)); });
        r.post("/api/telemed/encounter-summary/:id/finalize", tm,
               [](Request& q) { return Response(finalizeNote(q)); });
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::TelemedModule)
