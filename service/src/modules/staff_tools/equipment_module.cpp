// The site's equipment register, its maintenance, the staff's shift reports and equipment
// requests. Everyone reads and files reports and requests; the equipment managers add
// equipment, schedule and complete maintenance and decide requests.
#include "access/people_admin.h"
#include "access/role_groups.h"
#include "core/module.h"
#include "core/request.h"

namespace svc {
namespace {

// Handlers call this before they check any field, so someone without the role gets the 403
// whatever else is wrong with the body.
void requireManager(const Caller& caller) {
    if (!groups::has(groups::equipmentManagers(), caller.role))
        throw HttpError::forbidden("Only the equipment managers may do this.");
}

// A day as YYYY-MM-DD, or empty; anything else is refused naming the field.
std::string dayOf(const Json& body, const std::string& key, const std::string& label) {
    const std::string d = trim(optionalText(body, key).value_or(""));
    // An empty day passes, and the caller decides what it means: scheduleMaintenance stores it
    // empty, while completeMaintenance and submitShiftReport put in today's date.
    if (!d.empty() && !isDate(d))
        throw HttpError::badRequest(label + " must be a date written as YYYY-MM-DD.",
                                    "INVALID_DATE");
    return d;
}

// The text as typed, trimmed; the fallback when it is empty.
std::string wordOf(const Json& body, const std::string& key, const std::string& fallback) {
    // The word is not held against a list and its case is kept. A maintenanceType of only blanks
    // becomes ROUTINE, while "yearly" is stored as it stands.
    const std::string w = trim(optionalText(body, key).value_or(""));
    return w.empty() ? fallback : w;
}

// Takes the site named in the body, else the caller's own. The result can still be empty when
// neither exists; the lookup is then skipped and requireSiteOf judges the empty site.
std::string siteFor(Request& req, const Json& body) {
    std::string site = trim(optionalText(body, "siteId").value_or(""));
    if (site.empty())
        site = req.user().siteId;
    if (!site.empty() && !req.clinic().records.get("sites", site))
        throw HttpError::badRequest("The chosen site was not found.", "NOT_FOUND");
    // The return value is not used, so a refusal has to arrive as an exception. It covers the
    // caller's own site as well as a named one.
    people::requireSiteOf(req, site);
    return site;
}

Json addEquipment(Request& req) {
    const Json body = req.jsonObject();
    requireManager(req.user());
    const std::string name = trim(optionalText(body, "name").value_or(""));
    if (name.empty())
        throw HttpError::badRequest("Enter the equipment's name.", "MISSING_FIELDS");
    Json doc = {{"name", name}};
    // Fields that are missing are stored as empty strings, so a reader finds all five keys. Other
    // keys in the body are ignored.
    for (const char* k : {"model", "serialNumber", "department", "location", "notes"})
        doc[k] = trim(optionalText(body, k).value_or(""));
    // The status is set here and not read from the body, so new equipment starts as OPERATIONAL
    // whatever was sent.
    doc["status"] = "OPERATIONAL";
    doc["siteId"] = siteFor(req, body);
    return req.clinic().records.create("equipment", doc, &req.user());
}

Json scheduleMaintenance(Request& req) {
    const Json body = req.jsonObject();
    requireManager(req.user());
    const std::string equipmentId = trim(optionalText(body, "equipmentId").value_or(""));
    const std::string type = wordOf(body, "maintenanceType", "ROUTINE");
    const std::string day = dayOf(body, "scheduledDate", "The scheduled date");
    ClinicContext& clinic = req.clinic();
    // The equipment is read in the transaction that creates the entry, so the entry takes the site
    // the equipment has at that moment.
    return clinic.db.write([&](Tx& tx) {
        // An empty id never reaches the store; it ends in the same 400 as an unknown one.
        auto equipment =
            equipmentId.empty() ? std::nullopt : clinic.records.get(tx, "equipment", equipmentId);
        if (!equipment)
            throw HttpError::badRequest("The equipment was not found.", "NOT_FOUND");
        // The maintenance is kept at the equipment's site (equipment of no site: the one named).
        std::string site = text(*equipment, "siteId");
        // The body's site counts only when the equipment has none. If the equipment is at site A
        // and the body names B, the entry goes to A and the caller is checked against A.
        if (site.empty())
            site = siteFor(req, body);
        // The equipment's own site has not been checked up to here, since siteFor ran only for
        // equipment without one. Without this line a manager could schedule work at a site that is
        // not theirs.
        people::requireSiteOf(req, site, &tx);
        Json doc = {{"equipmentId", equipmentId},
                    {"maintenanceType", type},
                    {"scheduledDate", day},
                    {"frequency", trim(optionalText(body, "frequency").value_or(""))},
                    {"notes", trim(optionalText(body, "notes").value_or(""))},
                    {"status", "SCHEDULED"},
                    {"siteId", site}};
        return clinic.records.create(tx, "equipment-maintenance", doc, &req.user());
    });
}

Json completeMaintenance(Request& req) {
    const Json body = req.jsonObject();
    requireManager(req.user());
    const std::string status = trim(optionalText(body, "status").value_or(""));
    // The one change offered is to COMPLETED, matched exactly, so "completed" in lower case is
    // refused. No route here sets an entry back to SCHEDULED.
    if (status != "COMPLETED")
        throw HttpError::badRequest("Maintenance can only be marked COMPLETED.", "INVALID_FIELD");
    std::string day = dayOf(body, "completedDate", "The completion date");
    if (day.empty())
        day = localDate(nowEpochMs());
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        auto m = clinic.records.get(tx, "equipment-maintenance", req.param("id"));
        if (!m)
            throw HttpError::notFound("The maintenance entry was not found.");
        // The site is checked before the status, so a caller refused for the site does not learn
        // whether the work is done.
        people::requireSiteOf(req, text(*m, "siteId"), &tx);
        // The test and the update share one transaction. A second completion gets the conflict and
        // cannot replace the date and name recorded by the first.
        if (text(*m, "status") == "COMPLETED")
            throw HttpError::conflict("This maintenance is already completed.",
                                      "ALREADY_COMPLETED");
        return clinic.records.update(tx, "equipment-maintenance", req.param("id"),
                                     {{"status", "COMPLETED"},
                                      {"completedDate", day},
                                      {"completedById", req.user().userId},
                                      {"completedByName", req.user().name}});
    });
}

// There is no manager check, since anyone admitted to the equipment section may file a report. The
// submitter comes from the token, and siteFor settles the site.
Json submitShiftReport(Request& req) {
    const Json body = req.jsonObject();
    const std::string shift = wordOf(body, "shiftType", "MORNING");
    std::string day = dayOf(body, "shiftDate", "The shift date");
    if (day.empty())
        day = localDate(nowEpochMs());
    Json data = Json::array();
    // A missing reportData and an explicit null both give an empty list. An object or a string is
    // refused, but the entries of a list are stored without being looked at.
    if (body.contains("reportData") && !body["reportData"].is_null()) {
        if (!body["reportData"].is_array())
            throw HttpError::badRequest("The report data must be a list.", "INVALID_FIELD");
        data = body["reportData"];
    }
    const Caller& caller = req.user();
    Json doc = {{"shiftType", shift},
                {"shiftDate", day},
                {"reportData", data},
                {"notes", trim(optionalText(body, "notes").value_or(""))},
                {"submittedById", caller.userId},
                {"submittedByName", caller.name},
                {"siteId", siteFor(req, body)}};
    return req.clinic().records.create("shift-reports", doc, &caller);
}

// Open to everyone in the section, like shift reports. It starts as PENDING, the only status
// decideRequest will act on, so a different starting value would leave the request undecidable.
Json raiseRequest(Request& req) {
    const Json body = req.jsonObject();
    const std::string name = trim(optionalText(body, "equipmentName").value_or(""));
    if (name.empty())
        throw HttpError::badRequest("Enter the equipment's name.", "MISSING_FIELDS");
    const std::string type = wordOf(body, "requestType", "REPAIR");
    const std::string priority = wordOf(body, "priority", "MEDIUM");
    const Caller& caller = req.user();
    Json doc = {{"equipmentName", name},
                {"requestType", type},
                {"priority", priority},
                {"justification", trim(optionalText(body, "justification").value_or(""))},
                {"status", "PENDING"},
                {"requestedById", caller.userId},
                {"requestedByName", caller.name},
                {"siteId", siteFor(req, body)}};
    return req.clinic().records.create("equipment-requests", doc, &caller);
}

Json decideRequest(Request& req) {
    const Json body = req.jsonObject();
    requireManager(req.user());
    const std::string status = trim(optionalText(body, "status").value_or(""));
    // PENDING is refused here too, so this route cannot reopen a request.
    if (status != "APPROVED" && status != "REJECTED")
        throw HttpError::badRequest("The decision must be APPROVED or REJECTED.", "INVALID_FIELD");
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        auto r = clinic.records.get(tx, "equipment-requests", req.param("id"));
        if (!r)
            throw HttpError::notFound("The equipment request was not found.");
        people::requireSiteOf(req, text(*r, "siteId"), &tx);
        // A decision is final: sending REJECTED for an APPROVED request gives the conflict and
        // keeps the first decider's name and time. Reading and updating in one transaction is what
        // makes this hold.
        if (text(*r, "status") != "PENDING")
            throw HttpError::conflict("This request was already decided.", "ALREADY_DECIDED");
        return clinic.records.update(tx, "equipment-requests", req.param("id"),
                                     {{"status", status},
                                      {"decidedById", req.user().userId},
                                      {"decidedByName", req.user().name},
                                      {"decidedAt", nowIso()}});
    });
}

// A list of the working site: the query's site when the caller may read it, else their own.
Response siteList(Request& req, const std::string& collection) {
    Records& records = req.clinic().records;
    ListQuery q = ListQuery::fromQuery(records.collection(collection), req.query);
    const std::string site = people::siteToRead(req);
    // The siteId from the query is taken out and replaced by the one siteToRead returned, so a
    // site it did not approve never reaches the filter. When it returns an empty site, the list
    // has no site filter.
    q.equals.erase("siteId");
    if (!site.empty())
        q.equals["siteId"] = site;
    return Response::rawJson(records.listJson(collection, q));
}

// The site is known only once the record is loaded, so the check follows the read and uses the
// record's site, not one named in the request.
Response siteRecord(Request& req, const std::string& collection) {
    Json doc = req.clinic().records.require(collection, req.param("id"));
    people::requireSiteOf(req, text(doc, "siteId"));
    return Response(std::move(doc));
}

class EquipmentModule : public Module {
public:
    std::string name() const override { return "staff-tools-equipment"; }

    void collections(Records& r) override {
        // These names are repeated in routes, where they serve as both path and collection, so the
        // two lists must be changed together.
        for (const char* name :
             {"equipment", "equipment-maintenance", "shift-reports", "equipment-requests"}) {
            Collection c;
            c.name = name;
            c.filters = {{"status", "status"}};
            // The name is a char pointer, and comparing it directly with a literal would compare
            // addresses, so it is made a string first.
            if (std::string(name) == "equipment") {
                c.label = "equipment";
                c.search = {"name", "model", "serialNumber"};
            } else if (std::string(name) == "equipment-maintenance") {
                c.label = "maintenance entry";
                // Lets the maintenance list be narrowed to one piece of equipment as well as by
                // status.
                c.filters["equipmentId"] = "equipmentId";
            } else if (std::string(name) == "shift-reports") {
                c.label = "shift report";
            } else {
                c.label = "equipment request";
            }
            r.declare(c);
        }
    }

    void routes(Router& r, ServiceContext&) override {
        // The section admits staff to all these routes; the narrower rule for managers is applied
        // inside the handlers.
        const auto section = RouteAccess::inSection("equipment");
        for (const std::string name :
             {"equipment", "equipment-maintenance", "shift-reports", "equipment-requests"}) {
            // The name is captured by value because the handler runs long after the loop variable
            // is gone.
            r.get("/api/" + name, section, [name](Request& q) { return siteList(q, name); });
            r.get("/api/" + name + "/:id", section,
                  [name](Request& q) { return siteRecord(q, name); });
        }
        r.post("/api/equipment", section,
               [](Request& q) { return Response(addEquipment(q), 201); });
        r.post("/api/equipment-maintenance", section,
               [](Request& q) { return Response(scheduleMaintenance(q), 201); });
        r.patch("/api/equipment-maintenance/:id", section,
                [](Request& q) { return Response(completeMaintenance(q)); });
        r.post("/api/shift-reports", section,
               [](Request& q) { return Response(submitShiftReport(q), 201); });
        r.post("/api/equipment-requests", section,
               [](Request& q) { return Response(raiseRequest(q), 201); });
        r.patch("/api/equipment-requests/:id", section,
                [](Request& q) { return Response(decideRequest(q)); });
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::EquipmentModule)
