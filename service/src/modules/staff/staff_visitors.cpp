// Visitor passes: issued per site for a patient, completed once when the visitor leaves.
#include "access/people_store.h"
#include "core/module.h"
#include "modules/patients/patients_common.h"
#include "modules/staff/staff_routes.h"

namespace svc::staff {
namespace {

// A date and a time of day; a date alone is no end of a visit.
bool isDateTime(const Json& body, const std::string& key) {
    // The text is trimmed before it is measured, so padding cannot push a bare date over the
    // length limit. "2024-05-01" has exactly 10 characters and fails; "2024-05-01T18:00" has 16
    // and goes on to parseIso, which has the last word.
    const std::string t = trim(text(body, key));
    return t.size() > 10 && parseIso(t).has_value();
}

// Works on its own copy of the pass: the patient and issuer are attached to the reply and are not
// written to the record. Both keys are set on every path, to null when the person is not found, so
// a screen can tell "unknown" from "not sent".
Json withPeople(Conn& c, Records& records, Json pass) {
    if (auto p = records.get(c, "patients", text(pass, "patientId")))
        pass["patient"] = {{"id", (*p)["id"]},
                           {"firstName", p->value("firstName", Json())},
                           {"lastName", p->value("lastName", Json())},
                           {"patientCode", p->value("patientCode", Json())}};
    else
        pass["patient"] = nullptr;
    // The issuer comes from the people store, not from a records collection, and only the id, name
    // and role are passed on.
    if (auto u = people::byId(c, text(pass, "issuedById")))
        pass["issuer"] = {{"id", u->id}, {"fullName", u->fullName}, {"role", u->role}};
    else
        pass["issuer"] = nullptr;
    return pass;
}

Json listPasses(Request& req) {
    ClinicContext& clinic = req.clinic();
    // The page and the people on it are read over the same connection, with a patient and an
    // issuer lookup for each pass listed.
    return clinic.db.read([&](Conn& c) {
        const auto list = clinic.records.list(
            c, "visitor-passes",
            ListQuery::fromQuery(clinic.records.collection("visitor-passes"), req.query));
        Json data = Json::array();
        for (const Json& p : list.items)
            data.push_back(withPeople(c, clinic.records, p));
        // The total is the list's own figure, not the length of data.
        return Json{{"data", data}, {"total", list.total}};
    });
}

Json issuePass(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    const std::string visitor = trim(text(body, "visitorName"));
    if (visitor.empty())
        throw HttpError::badRequest("Enter the visitor's name.", "MISSING_FIELDS");
    // A missing validUntil fails here too, since an empty text is no date and time. validFrom is
    // optional and is checked only when it is filled in.
    if (!isDateTime(body, "validUntil"))
        throw HttpError::badRequest("validUntil must be a date and time.", "INVALID_FIELD");
    if (!isBlank(body, "validFrom") && !isDateTime(body, "validFrom"))
        throw HttpError::badRequest("validFrom must be a date and time.", "INVALID_FIELD");
    // A site named in the body wins over the caller's own. The caller's may be empty as well,
    // which is why the write below still checks for an empty id.
    std::string siteId = trim(text(body, "siteId"));
    if (siteId.empty())
        siteId = caller.siteId;
    // The patient and the site are looked up in the same write that creates the pass, so the
    // checks and the new record belong to one transaction.
    return clinic.db.write([&](Tx& tx) {
        if (isBlank(body, "patientId") ||
            !clinic.records.get(tx, "patients", text(body, "patientId")))
            throw HttpError::badRequest("Choose a patient who is registered.", "INVALID_PATIENT");
        if (siteId.empty() || !clinic.records.get(tx, "sites", siteId))
            throw HttpError::badRequest("The site was not found.", "INVALID_SITE");
        // Only these body fields are copied. The status and the issuer are set here, so values
        // sent for them have no effect, and a blank validFrom becomes the current time.
        Json doc = {
            {"patientId", text(body, "patientId")},
            {"visitorName", visitor},
            {"visitorPhone", trim(text(body, "visitorPhone"))},
            {"visitorNationalId", trim(text(body, "visitorNationalId"))},
            {"relationship", trim(text(body, "relationship"))},
            {"purpose", trim(text(body, "purpose"))},
            {"siteId", siteId},
            {"validFrom", isBlank(body, "validFrom") ? nowIso() : trim(text(body, "validFrom"))},
            {"validUntil", trim(text(body, "validUntil"))},
            {"status", "ACTIVE"},
            {"issuedById", caller.userId}};
        return withPeople(tx, clinic.records,
                          clinic.records.create(tx, "visitor-passes", doc, &caller));
    });
}

// Only the status moves, and only from ACTIVE to COMPLETED.
Json completePass(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    // Compared as JSON values: a missing status is null and is refused, and so is "completed" in
    // lower case.
    if (body.value("status", Json()) != Json("COMPLETED"))
        throw HttpError::badRequest("A pass can only be completed.", "INVALID_FIELD");
    return clinic.db.write([&](Tx& tx) {
        // Reading the pass inside the write ties the status check to the update. A second request
        // for the same pass finds COMPLETED and gets the conflict, so completedAt and
        // completedById keep their first values.
        auto pass = clinic.records.get(tx, "visitor-passes", req.param("id"));
        if (!pass)
            throw HttpError::notFound("The visitor pass was not found.");
        if (pass->value("status", Json()) != Json("ACTIVE"))
            throw HttpError::conflict("This visitor pass is no longer active.", "NOT_ACTIVE");
        Json patch = {{"status", "COMPLETED"},
                      {"completedAt", nowIso()},
                      {"completedById", req.user().userId}};
        return withPeople(tx, clinic.records,
                          clinic.records.update(tx, "visitor-passes", req.param("id"), patch));
    });
}

} // namespace

void addVisitorRoutes(Router& r) {
    // One access rule covers reading, issuing and completing passes.
    const auto section = RouteAccess::inSection("visitors");
    r.get("/api/visitor-passes", section, [](Request& q) { return Response(listPasses(q)); });
    r.post("/api/visitor-passes", section, [](Request& q) { return Response(issuePass(q), 201); });
    r.patch("/api/visitor-passes/:id", section,
            [](Request& q) { return Response(completePass(q)); });
}

} // namespace svc::staff
