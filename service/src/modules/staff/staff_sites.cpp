// Creating, changing and deleting the clinic's sites (the main hospitals and their
// satellite clinics).
#include "access/people_admin.h"
#include "access/role_groups.h"
#include "core/module.h"
#include "core/request.h"
#include "modules/patients/patients_common.h"
#include "modules/staff/staff_routes.h"

#include <algorithm>
#include <cctype>

namespace svc::staff {
namespace {

// Lists, reads, creates, changes and deletes the records of the "sites" collection, in which a
// satellite points to its main hospital through parentSiteId. Creating and changing first check
// the body's form, then check inside the write transaction what depends on other sites: that the
// code is free and the parent is a main hospital. Changes also have to pass
// people::requireManagedSite, which ties an administrator to the sites they manage. Deleting goes
// through only when nothing refers to the site any more.
bool isMain(const Json& site) {
    // Either sign is enough: the type MAIN_HOSPITAL, or no parent. Records without a siteType are
    // thus judged by their parent alone.
    return site.value("siteType", Json()) == Json("MAIN_HOSPITAL") ||
           !site.contains("parentSiteId") || site["parentSiteId"].is_null();
}

// Compares codes trimmed and without regard to case, so " ab1" and "AB1" are the same. selfId lets
// a site keep its own code on update; createSite passes an empty one because the record has no id
// yet.
void checkCode(Conn& c, Records& records, const std::string& code, const std::string& selfId) {
    // The lock name is lowercased like the comparison, so spellings that differ only in case wait
    // for each other. It must be taken before the list is read.
    c.lock("site-code:" + lower(code)); // a code is taken once, whichever computer asks
    for (const Json& s : records.list(c, "sites", ListQuery{}).items)
        if (s.value("id", "") != selfId && lower(trim(text(s, "code"))) == lower(code))
            throw HttpError::conflict("Another site already has the code " + code + ".",
                                      "CODE_TAKEN");
}

void checkParent(Conn& c, Records& records, const Json& body, const std::string& selfId) {
    if (!body.contains("parentSiteId") || body["parentSiteId"].is_null())
        return;
    const std::string parent = text(body, "parentSiteId");
    // An empty id or the site's own id is not looked up at all and falls into the same
    // INVALID_PARENT error, so a site cannot be its own parent.
    auto site = parent.empty() || parent == selfId ? std::nullopt : records.get(c, "sites", parent);
    if (!site || !isMain(*site))
        throw HttpError::badRequest("The parent must be a main hospital of this organisation.",
                                    "INVALID_PARENT");
}

// Judges only the keys that are present, which lets createSite and the partial updateSite share
// it. A null siteType passes, but a null isActive does not.
void checkShape(const Json& body, ClinicContext& clinic) {
    if (body.contains("siteType") && !body["siteType"].is_null() &&
        body["siteType"] != Json("MAIN_HOSPITAL") && body["siteType"] != Json("SATELLITE_CLINIC"))
        throw HttpError::badRequest("The site type must be MAIN_HOSPITAL or SATELLITE_CLINIC.",
                                    "INVALID_FIELD");
    if (body.contains("isActive") && !body["isActive"].is_boolean())
        throw HttpError::badRequest("isActive must be true or false.", "INVALID_FIELD");
    // Null, empty and this organisation's id all pass, and none of them is used: createSite
    // overwrites the value and updateSite drops it.
    if (body.contains("organizationId") && !body["organizationId"].is_null() &&
        body["organizationId"] != Json("") && body["organizationId"] != Json(clinic.organizationId))
        throw HttpError::badRequest("The site must belong to this organisation.",
                                    "INVALID_ORGANIZATION");
}

// A site administrator changes only their own and granted sites, and adds satellite clinics
// under those alone.
void checkManaged(Request& req, const std::string& siteId) {
    people::requireManagedSite(req.clinic(), req.user(), siteId,
                               "You can only change the sites you manage.");
}

void checkManagedParent(Request& req, const Json& body) {
    // Without a parent the empty id is passed on, so requireManagedSite also decides who may add a
    // site that stands on its own.
    const bool hasParent = body.contains("parentSiteId") && !body["parentSiteId"].is_null();
    people::requireManagedSite(req.clinic(), req.user(),
                               hasParent ? text(body, "parentSiteId") : std::string(),
                               "You can only add satellite clinics to the sites you manage.");
}

Json createSite(Request& req) {
    Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    const std::string name = trim(text(body, "name"));
    const std::string code = trim(text(body, "code"));
    if (name.empty() || code.empty())
        throw HttpError::badRequest("Name and code are required.", "MISSING_FIELDS");
    // Has to come before organizationId is overwritten below; otherwise a foreign organisation
    // would be replaced silently instead of refused.
    checkShape(body, clinic);
    body["name"] = name;
    body["code"] = code;
    body["organizationId"] = clinic.organizationId;
    if (!body.contains("isActive"))
        body["isActive"] = true;
    body.erase("siteId"); // a site is no record of another site
    checkManagedParent(req, body);
    return clinic.db.write([&](Tx& tx) {
        checkCode(tx, clinic.records, code, "");
        checkParent(tx, clinic.records, body, "");
        // Puts the key back as an explicit null, so the new record states that it belongs to no
        // site.
        body["siteId"] = nullptr;
        return clinic.records.create(tx, "sites", body, &req.user());
    });
}

// Changes only what the body names; absent keys are neither checked nor touched.
Json updateSite(Request& req) {
    Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    const std::string id = req.param("id");
    checkShape(body, clinic);
    // Name and code may be left out but not blanked. The trimmed value goes back into the body, so
    // checkCode and the stored record see the same text.
    for (const char* key : {"name", "code"})
        if (body.contains(key)) {
            const std::string v = trim(text(body, key));
            if (v.empty())
                throw HttpError::badRequest("Name and code are required.", "MISSING_FIELDS");
            body[key] = v;
        }
    // Neither link can be changed by an update, whatever the client sends.
    body.erase("siteId");
    body.erase("organizationId");
    return clinic.db.write([&](Tx& tx) {
        // Existence is checked before the caller's rights, so an unknown id gives "not found" and
        // not a refusal.
        if (!clinic.records.get(tx, "sites", id))
            throw HttpError::notFound("The site was not found.");
        checkManaged(req, id);
        // A parent sent as null counts as a change of parent too and is checked; an update of the
        // name alone skips this.
        if (body.contains("parentSiteId"))
            checkManagedParent(req, body);
        if (body.contains("code"))
            checkCode(tx, clinic.records, text(body, "code"), id);
        checkParent(tx, clinic.records, body, id);
        return clinic.records.update(tx, "sites", id, body);
    });
}

// Only an empty site goes; anything that points at it keeps it.
Json deleteSite(Request& req) {
    ClinicContext& clinic = req.clinic();
    const std::string id = req.param("id");
    return clinic.db.write([&](Tx& tx) {
        if (!clinic.records.get(tx, "sites", id))
            throw HttpError::notFound("The site was not found.");
        checkManaged(req, id);
        // Site records are left out here because satellites are looked for below, and deleted
        // users do not hold a site. Access granted to a site does, even when nobody is based
        // there.
        bool holds =
            tx.one("SELECT 1 FROM records WHERE site_id = ? AND collection <> 'sites' LIMIT 1",
                   {id}) ||
            tx.one("SELECT 1 FROM users WHERE site_id = ? AND deleted_at IS NULL LIMIT 1", {id}) ||
            tx.one("SELECT 1 FROM site_access WHERE site_id = ? LIMIT 1", {id});
        // The link to the parent is a field inside the site record, so satellites are found by
        // going through the list. A site without a parent yields null, which equals no id.
        for (const Json& s : clinic.records.list(tx, "sites", ListQuery{}).items)
            holds = holds || s.value("parentSiteId", Json()) == Json(id);
        if (holds)
            throw HttpError::conflict("This site still holds records, staff or satellite "
                                      "clinics, so it cannot be deleted. Deactivate it instead.",
                                      "SITE_IN_USE");
        // Runs in the same transaction as the checks above, so it acts on the state they saw.
        clinic.records.remove(tx, "sites", id);
        return Json{{"ok", true}, {"id", id}};
    });
}

// Every site names its organisation, also the ones brought in from the central system.
Json withOrganization(ClinicContext& clinic, Json site) {
    // Fills in the answer only: site is a copy, and the stored record stays as it is.
    if (!site.contains("organizationId") || site["organizationId"].is_null())
        site["organizationId"] = clinic.organizationId;
    return site;
}

Json listSites(Request& req) {
    ClinicContext& clinic = req.clinic();
    const ListQuery query = ListQuery::fromQuery(clinic.records.collection("sites"), req.query);
    auto list = clinic.records.list("sites", query);
    // The caller's own site first: pages that work on the first site of the list work on it.
    const std::string own = req.user().siteId;
    // The stable form keeps the order of the other sites: A, B, C with C as the caller's own
    // becomes C, A, B. A caller without a site gets the list unchanged.
    std::stable_partition(list.items.begin(), list.items.end(),
                          [&](const Json& s) { return !own.empty() && text(s, "id") == own; });
    Json data = Json::array();
    for (const Json& s : list.items)
        data.push_back(withOrganization(clinic, s));
    // total comes from the record list, not from the number of items sent. When the query sets no
    // limit, the number of items sent is reported as the limit.
    return {{"data", data},
            {"total", list.total},
            {"limit", query.limit.value_or(data.size())},
            {"offset", query.offset}};
}

} // namespace

void addSiteRoutes(Router& r) {
    // Only the three writing routes use this; both reading routes are open to users who are not
    // administrators.
    const auto admins = RouteAccess::onlyRoles(groups::administrators());
    r.get("/api/sites", RouteAccess::user(), [](Request& q) { return Response(listSites(q)); });
    // A single site passes through withOrganization as well, so it has the same form as in the
    // list.
    r.get("/api/sites/:id", RouteAccess::user(), [](Request& q) {
        return Response(
            withOrganization(q.clinic(), q.clinic().records.require("sites", q.param("id"))));
    });
    r.post("/api/sites", admins, [](Request& q) { return Response(createSite(q), 201); });
    r.patch("/api/sites/:id", admins, [](Request& q) { return Response(updateSite(q)); });
    r.del("/api/sites/:id", admins, [](Request& q) { return Response(deleteSite(q)); });
}

} // namespace svc::staff
