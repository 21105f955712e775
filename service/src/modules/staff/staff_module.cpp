// Departments with their specialties and staff, the users list, visiting doctors, and the
// other staff and organisation routes (rights, sites, visitor passes).
#include "access/people_admin.h"
#include "access/people_store.h"
#include "access/role_groups.h"
#include "core/module.h"
#include "modules/operations/staffing.h"
#include "modules/patients/patients_common.h"
#include "modules/staff/staff_departments.h"
#include "modules/staff/staff_routes.h"

#include <set>

namespace svc {
namespace {

// Keeps departments, their specialties, visiting doctors and the assignment of users to
// departments. Changes to departments, specialties and assignments follow one path: the body is
// checked, a write transaction opens, the site is checked against the stored records, and only
// then is anything written. Assignments live in their own table, user_departments, whose position
// column carries the order that the department and user lists follow. Other modules read the same
// table through the functions at the end, and routes() hands two of them to the staffing hook.
FieldRule textRule(std::string name, bool required, std::string label) {
    FieldRule r;
    r.name = std::move(name);
    r.kind = FieldRule::Kind::Text;
    r.required = required;
    r.label = std::move(label);
    return r;
}

// 409 when another department of the site has this code.
void checkCodeFree(Conn& c, Records& records, const Json& doc) {
    // A department without a code cannot clash. createDepartment refuses a blank code earlier, so
    // this matters for updates.
    const std::string code = text(doc, "code");
    if (code.empty())
        return;
    // Taken before the search: otherwise two requests at the same moment could both find the code
    // free and both store it. The site is part of the key, so equal codes at two sites do not wait
    // for each other.
    c.lock("department-code:" + text(doc, "siteId") + ":" + code); // taken once at a site
    ListQuery q;
    // Searches by code alone, as the collection declares no filter for the site; the loop compares
    // the sites.
    q.equals["code"] = code;
    for (const Json& other : records.list(c, "departments", q).items)
        if (other.value("id", "") != doc.value("id", "") && other["siteId"] == doc["siteId"])
            throw HttpError::conflict("Another department of this site has the code " + code + ".",
                                      "CODE_TAKEN");
}

// A site administrator keeps the departments of their own and granted sites only.
void checkDepartmentSite(Request& req, const Json& siteId) {
    // A siteId that is not text, such as the null of an organisation's department, is passed on as
    // an empty string, and requireManagedSite decides on it.
    people::requireManagedSite(req.clinic(), req.user(),
                               siteId.is_string() ? siteId.get<std::string>() : std::string(),
                               "You can only manage departments at the sites you manage.");
}

// The department's site; none (the organisation's) when it has none or is gone.
Json departmentSite(Conn& c, Records& records, const std::string& id) {
    auto d = records.get(c, "departments", id);
    // Null stands for both cases, so callers that must tell a missing department from one without
    // a site look it up first.
    return d ? d->value("siteId", Json()) : Json();
}

Json createDepartment(Request& req) {
    Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    if (trim(text(body, "name")).empty() || trim(text(body, "code")).empty())
        throw HttpError::badRequest("Enter the department's name and code.", "MISSING_FIELDS");
    return clinic.db.write([&](Tx& tx) {
        // A blank siteId skips the lookup; one that is given must name a stored site.
        if (!isBlank(body, "siteId") && !clinic.records.get(tx, "sites", text(body, "siteId")))
            throw HttpError::badRequest("The site was not found.", "INVALID_SITE");
        // Only an absent siteId takes the caller's site. An explicit null stays null and makes the
        // department the organisation's.
        if (!body.contains("siteId"))
            body["siteId"] = req.user().siteId.empty() ? Json() : Json(req.user().siteId);
        // Comes after the default is filled in, so the right is checked for the site that will be
        // stored.
        checkDepartmentSite(req, body["siteId"]);
        checkCodeFree(tx, clinic.records, body);
        return clinic.records.create(tx, "departments", body, &req.user());
    });
}

Json updateDepartment(Request& req) {
    Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    // The body holds only the fields to change: a missing name keeps the old one, while a blank
    // one is refused.
    if (body.contains("name") && trim(text(body, "name")).empty())
        throw HttpError::badRequest("Enter the department's name.", "MISSING_FIELDS");
    body.erase("siteId"); // a department stays at its site
    return clinic.db.write([&](Tx& tx) {
        // The merged document serves the checks; only the body is saved. With code "ER" stored and
        // a body of just a new name, merged still has "ER" and the stored site, so the code check
        // sees the department as it will be.
        Json merged = clinic.records.require("departments", req.param("id"));
        // Uses the stored site, before the body is laid over it.
        checkDepartmentSite(req, merged.value("siteId", Json()));
        for (auto& [k, v] : body.items())
            merged[k] = v;
        checkCodeFree(tx, clinic.records, merged);
        return clinic.records.update(tx, "departments", req.param("id"), body);
    });
}

// The department goes with its specialties and its staff assignments.
Json deleteDepartment(Request& req) {
    ClinicContext& clinic = req.clinic();
    const std::string id = req.param("id");
    return clinic.db.write([&](Tx& tx) {
        auto dep = clinic.records.get(tx, "departments", id);
        if (!dep)
            throw HttpError::notFound("The department was not found.");
        // The right is checked before the first removal, on the document read in this transaction.
        checkDepartmentSite(req, dep->value("siteId", Json()));
        clinic.records.remove(tx, "departments", id);
        // Specialties point to their department by id, so they are found through that filter and
        // removed one by one.
        for (const Json& s : listWhere(tx, clinic.records, "specialties", "departmentId", id))
            clinic.records.remove(tx, "specialties", s.value("id", ""));
        // The table has no foreign key, so these rows would outlive the department, and
        // assignments() would go on naming an id that no longer exists.
        tx.exec("DELETE FROM user_departments WHERE department_id = ?", {id});
        return Json{{"ok", true}, {"id", id}};
    });
}

void requireDepartment(Conn& c, Records& records, const Json& body) {
    // A missing department is a 400 here and not a 404, because it is a field of the body and not
    // the address of the request.
    if (!records.get(c, "departments", text(body, "departmentId")))
        throw HttpError::badRequest("Choose a department that exists.", "INVALID_DEPARTMENT");
}

Json createSpecialty(Request& req) {
    Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    if (trim(text(body, "name")).empty())
        throw HttpError::badRequest("Enter the specialty's name.", "MISSING_FIELDS");
    return clinic.db.write([&](Tx& tx) {
        requireDepartment(tx, clinic.records, body);
        // A specialty keeps no site of its own: the right to change it comes from its department's
        // site.
        checkDepartmentSite(req, departmentSite(tx, clinic.records, text(body, "departmentId")));
        return clinic.records.create(tx, "specialties", body, &req.user());
    });
}

Json updateSpecialty(Request& req) {
    Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    if (body.contains("name") && trim(text(body, "name")).empty())
        throw HttpError::badRequest("Enter the specialty's name.", "MISSING_FIELDS");
    return clinic.db.write([&](Tx& tx) {
        const Json before = clinic.records.require("specialties", req.param("id"));
        // Checks the department the specialty belongs to now, whatever the body says.
        checkDepartmentSite(req, departmentSite(tx, clinic.records, text(before, "departmentId")));
        // A move needs the right at both ends: taking a specialty from a department of one site to
        // that of another passes only if the caller manages both sites.
        if (body.contains("departmentId")) {
            requireDepartment(tx, clinic.records, body);
            checkDepartmentSite(req,
                                departmentSite(tx, clinic.records, text(body, "departmentId")));
        }
        return clinic.records.update(tx, "specialties", req.param("id"), body);
    });
}

Json deleteSpecialty(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        const Json s = clinic.records.require("specialties", req.param("id"));
        // If the department is gone, its site is null and the check runs with an empty site id.
        checkDepartmentSite(req, departmentSite(tx, clinic.records, text(s, "departmentId")));
        clinic.records.remove(tx, "specialties", req.param("id"));
        return Json{{"ok", true}, {"id", req.param("id")}};
    });
}

// Decides how much of each user is shown, not who may call a route; the routes take their access
// rule from the same list of roles.
bool isStaffAdmin(const Caller& caller) {
    const auto& admins = groups::administrators();
    return std::find(admins.begin(), admins.end(), caller.role) != admins.end();
}

// The people of the clinic as other pages pick them: never a password; e-mail, site and
// state only for the administrators, the others see a name and a role to choose.
Json userSummary(const people::User& u, bool full) {
    // Each field is named here, so a field added to the user type stays out of the replies until
    // it is listed.
    if (!full)
        return {{"id", u.id}, {"fullName", u.fullName}, {"role", u.role}};
    return {{"id", u.id},
            {"fullName", u.fullName},
            {"email", u.email},
            {"role", u.role},
            {"siteId", u.siteId.empty() ? Json() : Json(u.siteId)},
            {"isActive", u.isActive}};
}

Json listUsers(Request& req) {
    // An absent parameter becomes an empty string, which means no filter.
    const std::string role = req.queryValue("role").value_or("");
    const std::string site = req.queryValue("siteId").value_or("");
    const bool full = isStaffAdmin(req.user());
    return req.clinic().db.read([&](Conn& c) {
        Json data = Json::array();
        // A person without a site works at every site.
        for (const auto& u : people::all(c))
            if (!u.deleted && (role.empty() || u.role == role) &&
                (site.empty() || u.siteId.empty() || u.siteId == site))
                data.push_back(userSummary(u, full));
        return Json{{"data", data}, {"total", data.size()}};
    });
}

// A user marked deleted is treated like one that never existed, so both give 404.
people::User requireUser(Conn& c, const std::string& id) {
    auto u = people::byId(c, id);
    if (!u || u->deleted)
        throw HttpError::notFound("The staff member was not found.");
    return *u;
}

Json departmentUsers(Request& req) {
    ClinicContext& clinic = req.clinic();
    const bool full = isStaffAdmin(req.user());
    return clinic.db.read([&](Conn& c) {
        if (!clinic.records.get(c, "departments", req.param("id")))
            throw HttpError::notFound("The department was not found.");
        Json data = Json::array();
        // user_id settles ties: on a server, the rows that were there before the position column
        // was added all hold 0.
        c.each("SELECT user_id FROM user_departments WHERE department_id = ? ORDER BY position, "
               "user_id",
               {req.param("id")}, [&](const Row& r) {
                   auto u = people::byId(c, r.text(0));
                   // An assignment can name a user who is gone or marked deleted; such a row is
                   // passed over.
                   if (u && !u->deleted)
                       data.push_back(userSummary(*u, full));
               });
        return Json{{"data", data}};
    });
}

Json userDepartments(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        requireUser(c, req.param("uid"));
        Json data = Json::array();
        c.each("SELECT department_id FROM user_departments WHERE user_id = ? ORDER BY position",
               {req.param("uid")}, [&](const Row& r) {
                   // An id without a stored department is left out, so the list can be shorter
                   // than the rows in the table.
                   if (auto d = clinic.records.get(c, "departments", r.text(0)))
                       data.push_back(*d);
               });
        return Json{{"data", data}};
    });
}

// The whole list at once: every id must name a department.
Json putUserDepartments(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    if (!body.contains("departmentIds") || !body["departmentIds"].is_array())
        throw HttpError::badRequest("departmentIds must be a list of department ids.",
                                    "INVALID_FIELD");
    std::vector<std::string> ids;
    for (const Json& v : body["departmentIds"]) {
        if (!v.is_string())
            throw HttpError::badRequest("departmentIds must be a list of department ids.",
                                        "INVALID_FIELD");
        // Drops repeats and keeps the first place: B, A, B becomes B, A. A repeat would break the
        // table's primary key on insert.
        if (std::find(ids.begin(), ids.end(), v.get<std::string>()) == ids.end())
            ids.push_back(v.get<std::string>());
    }
    clinic.db.write([&](Tx& tx) {
        requireUser(tx, req.param("uid"));
        // All ids are looked up before the first row is deleted, so a wrong id changes nothing.
        for (const auto& id : ids)
            if (!clinic.records.get(tx, "departments", id))
                throw HttpError::badRequest("A chosen department was not found.",
                                            "INVALID_DEPARTMENT");
        // Every department joined or left must be one the caller keeps.
        std::set<std::string> changed(ids.begin(), ids.end());
        tx.each("SELECT department_id FROM user_departments WHERE user_id = ?", {req.param("uid")},
                [&](const Row& r) {
                    const std::string id = r.text(0);
                    // Leaves what differs between the old and new lists. With A and B stored and B
                    // and C sent, the set starts as B, C; A is not in it and is added, B is
                    // erased, and A and C remain. This works because the primary key lets each
                    // stored department come up only once.
                    if (!changed.erase(id))
                        changed.insert(id);
                });
        // Departments that stay are not checked, so an administrator can send back a list that
        // includes another site's department the user already has.
        for (const auto& id : changed)
            checkDepartmentSite(req, departmentSite(tx, clinic.records, id));
        // All rows are deleted and written again, even for departments that stay, because the
        // order of the new list must become the new positions.
        tx.exec("DELETE FROM user_departments WHERE user_id = ?", {req.param("uid")});
        // The next position comes from the highest in the whole table, so each row lands after the
        // one before it: if 7 is the highest left, two departments get 8 and 9. The user thereby
        // moves to the end of the people list of each of these departments.
        for (const auto& id : ids)
            tx.exec("INSERT INTO user_departments (user_id, department_id, position) SELECT ?, ?, "
                    "coalesce(max(position), 0) + 1 FROM user_departments",
                    {req.param("uid"), id});
    });
    // Runs after the write has ended, so the reply shows the list as stored.
    return userDepartments(req);
}

Json createVisitingDoctor(Request& req) {
    Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    const std::string first = trim(text(body, "firstName"));
    const std::string last = trim(text(body, "lastName"));
    if (first.empty() || last.empty())
        throw HttpError::badRequest("First and last name are required.", "MISSING_FIELDS");
    std::string siteId = trim(text(body, "siteId"));
    // A blank site falls back to the caller's own. When that is empty too, the doctor is stored
    // with a null site.
    if (siteId.empty())
        siteId = req.user().siteId;
    return clinic.db.write([&](Tx& tx) {
        if (!siteId.empty() && !clinic.records.get(tx, "sites", siteId))
            throw HttpError::badRequest("The site was not found.", "INVALID_SITE");
        // The document is built field by field, so anything else in the body is not stored.
        Json doc = {
            {"firstName", first},
            {"lastName", last},
            {"fullName", trim(text(body, "fullName")).empty() ? first + " " + last
                                                              : trim(text(body, "fullName"))},
            {"specialization", trim(text(body, "specialization"))},
            {"visitingDoctorCode", "VD-" + pat::padded(pat::nextNumber(tx, "visiting-doctor"), 4)},
            {"isVisiting", true},
            {"siteId", siteId.empty() ? Json() : Json(siteId)}};
        return clinic.records.create(tx, "visiting-doctors", doc, &req.user());
    });
}

// Brings together the table, the four collections and the routes. It holds no data of its own; the
// handlers take everything from the request.
class StaffModule : public Module {
public:
    std::string name() const override { return "staff"; }

    Migrations schemaSteps() const override {
        // The steps build on each other: the second alters the table the first creates. The
        // primary key allows one row per user and department, and since it starts with user_id,
        // the separate index serves lookups by department.
        return {R"sql(
CREATE TABLE user_departments (
    user_id TEXT NOT NULL,
    department_id TEXT NOT NULL,
    PRIMARY KEY (user_id, department_id)
);
CREATE INDEX user_departments_by_department ON user_departments (department_id);
)sql",
                // Lists keep the order people and departments were joined in, on a server too
                // (which has no rowid): SQLite's rows take theirs as it.
                Migration("ALTER TABLE user_departments ADD COLUMN position INTEGER NOT NULL "
                          "DEFAULT 0; UPDATE user_departments SET position = rowid;",
                          "ALTER TABLE user_departments ADD COLUMN position BIGINT NOT NULL "
                          "DEFAULT 0;")};
    }

    void collections(Records& r) override {
        Collection d;
        d.name = "departments";
        // The code is optional in the rule although createDepartment demands one, so a stored
        // department may lack it.
        d.fields = {textRule("name", true, "Department name"), textRule("code", false, "Code")};
        // checkCodeFree searches by this filter.
        d.filters = {{"code", "code"}};
        d.search = {"name", "code"};
        d.newestFirst = false;
        d.label = "department";
        r.declare(d);

        Collection s;
        s.name = "specialties";
        s.fields = {textRule("name", true, "Specialty name")};
        // deleteDepartment finds the specialties to remove through this filter.
        s.filters = {{"departmentId", "departmentId"}};
        s.search = {"name"};
        s.newestFirst = false;
        s.label = "specialty";
        r.declare(s);

        Collection v;
        v.name = "visiting-doctors";
        v.search = {"fullName", "specialization", "visitingDoctorCode"};
        v.newestFirst = false;
        v.label = "visiting doctor";
        r.declare(v);

        Collection p;
        p.name = "visitor-passes";
        p.filters = {{"status", "status"}, {"patientId", "patientId"}};
        p.search = {"visitorName", "visitorPhone"};
        p.label = "visitor pass";
        r.declare(p);
    }

    void routes(Router& r, ServiceContext&) override {
        // The shifts (below this module) read the assignments through their own hook.
        staffing::set({staff::assignments, staff::departmentsOf});
        const auto admins = RouteAccess::onlyRoles(groups::administrators());
        // Any signed-in user may read departments; changing them is for administrators, whose
        // sites the handlers then check.
        r.get("/api/departments", RouteAccess::user(), [](Request& q) {
            ClinicContext& clinic = q.clinic();
            return Response::rawJson(clinic.records.listJson(
                "departments",
                ListQuery::fromQuery(clinic.records.collection("departments"), q.query)));
        });
        r.post("/api/departments", admins,
               [](Request& q) { return Response(createDepartment(q), 201); });
        r.patch("/api/departments/:id", admins,
                [](Request& q) { return Response(updateDepartment(q)); });
        r.del("/api/departments/:id", admins,
              [](Request& q) { return Response(deleteDepartment(q)); });
        r.get("/api/departments/:id", RouteAccess::user(), [](Request& q) {
            return Response(q.clinic().records.require("departments", q.param("id")));
        });
        r.get("/api/departments/:id/users", RouteAccess::user(),
              [](Request& q) { return Response(departmentUsers(q)); });

        CrudOptions specs;
        specs.writeAccess = admins;
        // The generic writes are off because they would skip the handlers below, which check the
        // department and the caller's right at its site.
        specs.create = specs.update = specs.remove = false;
        serveCrud(r, "/api/specialties", "specialties", specs);
        r.post("/api/specialties", admins,
               [](Request& q) { return Response(createSpecialty(q), 201); });
        r.patch("/api/specialties/:id", admins,
                [](Request& q) { return Response(updateSpecialty(q)); });
        r.del("/api/specialties/:id", admins,
              [](Request& q) { return Response(deleteSpecialty(q)); });

        // Open to every signed-in user, as listUsers itself cuts the entries down for those who
        // are not administrators.
        r.get("/api/users", RouteAccess::user(), [](Request& q) { return Response(listUsers(q)); });
        r.get("/api/users/:uid/departments", RouteAccess::user(),
              [](Request& q) { return Response(userDepartments(q)); });
        r.put("/api/users/:uid/departments", admins,
              [](Request& q) { return Response(putUserDepartments(q)); });

        CrudOptions visiting;
        visiting.writeAccess = admins;
        // The generic create is replaced by the route below, which builds the name and the code.
        // No change or removal is offered here.
        visiting.create = visiting.update = visiting.remove = false;
        serveCrud(r, "/api/visiting-doctors", "visiting-doctors", visiting);
        r.post("/api/visiting-doctors", admins,
               [](Request& q) { return Response(createVisitingDoctor(q), 201); });

        staff::addRightsRoutes(r);
        staff::addSiteRoutes(r);
        staff::addVisitorRoutes(r);
    }
};

} // namespace

std::map<std::string, std::vector<std::string>> staff::assignments(Conn& c) {
    std::map<std::string, std::vector<std::string>> out;
    // One pass in position order over the whole table also leaves each user's own list in order. A
    // user without assignments has no entry in the map.
    c.each("SELECT user_id, department_id FROM user_departments ORDER BY position", {},
           [&](const Row& r) { out[r.text(0)].push_back(r.text(1)); });
    return out;
}

// Gives an empty list, not an error, for a user who is unknown or has no department.
std::vector<std::string> staff::departmentsOf(Conn& c, const std::string& userId) {
    std::vector<std::string> out;
    c.each("SELECT department_id FROM user_departments WHERE user_id = ? ORDER BY position",
           {userId}, [&](const Row& r) { out.push_back(r.text(0)); });
    return out;
}

std::map<std::string, std::string> staff::firstDepartments(Conn& c) {
    std::map<std::string, std::string> first;
    for (auto& [user, departments] : assignments(c))
        first.emplace(user, departments.front());
    return first;
}

} // namespace svc

VELMORA_SERVICE_MODULE(svc::StaffModule)
