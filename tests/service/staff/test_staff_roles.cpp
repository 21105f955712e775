// Who may do what to whom, over HTTP as each role: the people list's fields, deleted custom
// roles and their codes, the owner above the organisation's administrators, and a site
// administrator kept to their own and granted sites.
#include "signin_harness.h"

#include <QtTest>

#include <map>

using namespace signin;

// One service and one set of accounts serve every slot, and Qt Test runs the slots in the order
// declared. What a slot changes is therefore still there for the next: a person whose role was
// changed must be changed back, and new accounts must not upset the counts that other slots check.
class TestStaffRoles : public QObject {
    Q_OBJECT

    Service service;
    // This token also reads the stored records for the before and after comparisons, so no case
    // may switch this account off or lower its role.
    std::string admin, adminId; // the first administrator: ORG_ADMIN
    // From the site administrator's side these are three different things: A is their own site, B
    // is granted to them in initTestCase, and C stays out of reach.
    std::string siteA, siteB, siteC;
    // One account for each role under test. Lookups with at() throw on a role that was never set
    // up, instead of quietly sending an empty token.
    std::map<std::string, std::string> tokens, ids; // by role

    using Account = StaffAccount;

    // An account made by `by`, signed in once with its own password.
    Account staff(const std::string& email, const std::string& role, const std::string& site,
                  const std::string& by) {
        // The caller chooses who makes the account because rank decides what may be made: the
        // second organisation administrator, for example, is made with the owner's token.
        return newStaff(service, by, site, email, role, "Staff " + role);
    }

    // Works for the accounts made by staff() and for the seeded owner, as they all end up with
    // this password. The whole reply is returned so that a refused sign-in can be examined too.
    Reply signIn(const std::string& email) {
        return service.post("/api/desktop/auth/online-sign-in",
                            {{"email", email}, {"password", "Own-pass-123"}});
    }

    // Finds the person in the administrator's list, since that list is what the tests compare.
    // Somebody no longer listed gives null, which differs from the record read earlier, so a
    // deletion that should have been refused is noticed.
    Json userRecord(const std::string& id) {
        const Json all = service.get("/api/admin/users", admin).body["data"];
        for (const Json& u : all)
            if (u["id"] == id)
                return u;
        return nullptr;
    }

    // The status is not looked at here. initTestCase checks instead that the ids it receives are
    // not empty.
    std::string siteMade(const std::string& name, const std::string& code) {
        return service
            .post("/api/sites", {{"name", name}, {"code", code}, {"siteType", "MAIN_HOSPITAL"}},
                  admin)
            .text("id");
    }

    // One request as a role; on a refusal, `stored` must read the same before and after.
    struct Case {
        // The first field only words the failure message. The role is a key into tokens, so it
        // picks the account that sends the request.
        std::string what, role, method, path;
        // Null stands for a request without a body, as in most of the DELETE cases.
        Json body;
        int status;
        std::string code;                  // of a refusal
        // It is a function and not a value because run calls it twice and needs a fresh read from
        // the service each time. Accepted cases leave it out.
        std::function<Json()> stored = {}; // the record the request would change
    };

    // Sends the cases one after the other against the same data, so a case may rely on what an
    // earlier one did. A failed check returns from this function only: the remaining cases are
    // skipped, the slot is marked as failed, and the caller carries on after the call.
    void run(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            const Json before = c.stored ? c.stored() : Json();
            // A null body is turned into an empty optional, so that it is not passed on as a JSON
            // null.
            Reply r =
                service.call(c.method, c.path, c.body.is_null() ? std::optional<Json>() : c.body,
                             tokens.at(c.role));
            // Built before the checks so that every failure names the role, the attempt, the
            // status and the reply; the line number alone would be the same for all cases.
            const std::string what =
                c.role + ": " + c.what + " gave " + std::to_string(r.status) + " " + r.body.dump();
            QVERIFY2(r.status == c.status, what.c_str());
            // An accepted request is judged by its status alone. What follows applies to refusals.
            if (c.status < 400)
                continue;
            QVERIFY2(r.code() == c.code, what.c_str());
            QVERIFY2(!r.message().empty(), what.c_str());
            // The status only says that the request was refused. Comparing the record shows that
            // nothing was written before the refusal.
            if (c.stored)
                QVERIFY2(c.stored() == before, (what + ": the record changed").c_str());
        }
    }

private Q_SLOTS:
    // Order matters here: the administrator's token comes first because the sites and the accounts
    // are made with it, and the sites come before the access granted at the end.
    void initTestCase() {
        QVERIFY(service.start());
        Reply r = completeFirstRun(service, "Correct-Horse-42");
        QCOMPARE(r.status, 200);
        admin = r.text("accessToken");
        adminId = claimsOf(admin).value("userId", "");
        siteA = claimsOf(admin).value("siteId", "");
        siteB = siteMade("Annex", "ANX");
        siteC = siteMade("Lakeside", "LKS");
        QVERIFY(!siteB.empty() && !siteC.empty());
        // The first administrator goes into the maps as well, so that the tables of cases can name
        // them by role like anyone else.
        tokens["ORG_ADMIN"] = admin;
        ids["ORG_ADMIN"] = adminId;

        // The owner comes from the central system: nobody in the clinic ranks high enough.
        service.writeSeed({{"accounts",
                            {{{"email", "owner@clinic.test"},
                              {"password", "Own-pass-123"},
                              {"fullName", "Olive Owner"},
                              {"role", "INSTITUTIONAL_OWNER"},
                              {"organizationId", organizationOf(service)},
                              {"siteId", siteA}}}}});
        // The sign-in shows that the seeded account has arrived, and it supplies the owner's token
        // and id.
        Reply owner = signIn("owner@clinic.test");
        QCOMPARE(owner.status, 200);
        tokens["INSTITUTIONAL_OWNER"] = owner.text("accessToken");
        ids["INSTITUTIONAL_OWNER"] = owner.body["user"]["id"];

        // All five work at site A. Cases at another site therefore differ from allowed ones in the
        // site and not in the person.
        for (const char* role :
             {"SITE_ADMIN", "DOCTOR", "NURSE", "RECEPTION", "MEDICAL_DIRECTOR"}) {
            const std::string lower = QString(role).toLower().toStdString();
            Account a = staff(lower + "@clinic.test", role, siteA, admin);
            // Caught here by role name; otherwise the first sign of trouble would be a puzzling
            // refusal in a later slot.
            QVERIFY2(!a.token.empty(), role);
            tokens[role] = a.token;
            ids[role] = a.id;
        }
        // This grant is what separates site B from site C in siteAdministratorKeepsToTheirSites.
        QCOMPARE(service
                     .post("/api/admin/users/" + ids["SITE_ADMIN"] + "/site-access",
                           {{"siteId", siteB}}, admin)
                     .status,
                 201);
    }

    void peopleListShowsContactsToAdministratorsOnly() {
        // The department needs a member, and the nurse is put into it below; otherwise its list of
        // people would be empty and there would be no fields to check.
        Reply dep = service.post("/api/departments",
                                 {{"name", "Wards"}, {"code", "WRD"}, {"siteId", siteA}}, admin);
        QCOMPARE(dep.status, 201);
        QCOMPARE(service
                     .call("PUT", "/api/users/" + ids["NURSE"] + "/departments",
                           Json{{"departmentIds", {dep.text("id")}}}, admin)
                     .status,
                 200);
        // The expected keys are a JSON array, so the comparison covers their order as well as
        // their names. An added field, a missing one or a different order all fail.
        const Json full = {"id", "fullName", "email", "role", "siteId", "isActive"};
        const Json picked = {"id", "fullName", "role"};
        const std::vector<std::pair<std::string, Json>> cases = {
            {"ORG_ADMIN", full},  {"INSTITUTIONAL_OWNER", full},
            {"SITE_ADMIN", full}, {"MEDICAL_DIRECTOR", picked},
            {"DOCTOR", picked},   {"NURSE", picked},
            {"RECEPTION", picked}};
        // Seven roles on three paths make 21 lists. The plain list, the filtered one and the
        // department's members must all hide the same fields, so that none of them is a way round
        // the others.
        for (const auto& [role, keys] : cases)
            for (const std::string& path :
                 {std::string("/api/users"), "/api/users?role=DOCTOR&siteId=" + siteA,
                  "/api/departments/" + dep.text("id") + "/users"}) {
                Reply r = service.get(path, tokens.at(role));
                QVERIFY2(r.status == 200, (role + " " + path).c_str());
                // An empty list would pass the loop below without checking anything.
                QVERIFY2(!r.body["data"].empty(), (role + " " + path).c_str());
                for (const Json& u : r.body["data"]) {
                    // Starts as an empty array and not as null, so a person without any fields is
                    // still compared as a list.
                    Json got = Json::array();
                    for (const auto& [k, v] : u.items())
                        got.push_back(k);
                    QVERIFY2(got == keys, (role + " " + path + ": " + u.dump()).c_str());
                }
            }
        // The filters still pick the doctors of a site for everyone.
        const Json doctors =
            service.get("/api/users?role=DOCTOR&siteId=" + siteA, tokens["NURSE"]).body["data"];
        // Only the doctor from initTestCase works at site A. The doctor made in a later slot
        // belongs to site C, and any further one at site A before this point would break the
        // count.
        QCOMPARE(doctors.size(), 1u);
        QCOMPARE(doctors[0]["id"], ids["DOCTOR"]);
    }

    void deletedCustomRoleIsRefusedAndItsCodeNeverReturns() {
        Reply made = service.post("/api/admin/custom-roles",
                                  {{"displayName", "Triage"}, {"baseRole", "NURSE"}}, admin);
        QCOMPARE(made.status, 201);
        // The code comes from the service and is not the display name. Accounts hold this code as
        // their role, which is why its reuse matters.
        const std::string oldCode = made.text("roleName");
        Account triage = staff("triage@clinic.test", oldCode, siteA, admin);
        QVERIFY(!triage.token.empty());
        // Shows that the role works while it exists, so the refusals below can only come from its
        // deletion.
        QCOMPARE(service.get("/api/patients?q=zz", triage.token).status, 200);

        QCOMPARE(
            service
                .call("DELETE", "/api/admin/custom-roles/" + made.text("id"), std::nullopt, admin)
                .status,
            200);
        // All four parts count: the code tells a removed role from an ordinary lack of permission,
        // the message gives the person something to read, and a refused sign-in must not hand out
        // a token along the way.
        auto refused = [&](const Reply& r) {
            return r.status == 403 && r.code() == "ROLE_REMOVED" && !r.message().empty() &&
                   !r.body.contains("accessToken");
        };
        // This token was issued before the deletion and is still being sent, so the role has to be
        // checked at each request and not just at sign-in.
        QVERIFY(refused(service.get("/api/role-permissions/my-role", triage.token)));
        QVERIFY(refused(service.get("/api/users", triage.token)));
        // The password is still right; it is the role that stops the sign-in.
        QVERIFY(refused(signIn("triage@clinic.test")));

        // A role of the same name gets a new code: the old holders gain nothing from it.
        Reply again = service.post("/api/admin/custom-roles",
                                   {{"displayName", "Triage"}, {"baseRole", "NURSE"}}, admin);
        QCOMPARE(again.status, 201);
        QVERIFY(again.text("roleName") != oldCode);
        // Asked again now that a role with the same display name exists. Had the old code come
        // back, this token would work once more.
        QVERIFY(refused(service.get("/api/patients?q=zz", triage.token)));
        QVERIFY(refused(signIn("triage@clinic.test")));
        // The deletion and the new role leave the person's record with the old code. An
        // administrator has to give them another role, as happens at the end of this slot.
        QCOMPARE(userRecord(triage.id)["role"], oldCode);

        // A code nobody holds any more is not given again either.
        Reply scribe = service.post("/api/admin/custom-roles", {{"displayName", "Scribe"}}, admin);
        QCOMPARE(
            service
                .call("DELETE", "/api/admin/custom-roles/" + scribe.text("id"), std::nullopt, admin)
                .status,
            200);
        Reply scribe2 = service.post("/api/admin/custom-roles", {{"displayName", "Scribe"}}, admin);
        QCOMPARE(scribe2.status, 201);
        QVERIFY(scribe2.text("roleName") != scribe.text("roleName"));

        // Given a role that exists, the person works again on the same sign-in.
        QCOMPARE(service
                     .call("PATCH", "/api/admin/users/" + triage.id + "/role",
                           Json{{"role", again.text("roleName")}}, admin)
                     .status,
                 200);
        // The same token as before the deletion is used. It works although it was issued under the
        // old role, so the role must be read from the current record.
        QCOMPARE(service.get("/api/patients?q=zz", triage.token).status, 200);
        QCOMPARE(signIn("triage@clinic.test").status, 200);
    }

    void ownerRanksAboveTheOrganisationAdministrator() {
        // Made by the owner and kept apart from the first administrator, so that it can be
        // switched off below without cutting off the token that reads the records.
        Account second =
            staff("second-admin@clinic.test", "ORG_ADMIN", siteA, tokens["INSTITUTIONAL_OWNER"]);
        QVERIFY(!second.token.empty());
        const std::string owner = "/api/admin/users/" + ids["INSTITUTIONAL_OWNER"];
        const std::string nurse = "/api/admin/users/" + ids["NURSE"];
        const std::string other = "/api/admin/users/" + second.id;
        // These read through the service at each call, as run needs one reading before the request
        // and another after it.
        auto ownerRecord = [this] { return userRecord(ids["INSTITUTIONAL_OWNER"]); };
        auto nurseRecord = [this] { return userRecord(ids["NURSE"]); };
        // For creations there is no single record to watch, so the whole list is compared: one
        // more person in it would show.
        auto everyone = [this] { return service.get("/api/admin/users", admin).body["data"]; };
        // Complete and with an unused address, so that the role is the only ground for refusing
        // it.
        const Json newOwner = {{"fullName", "New Owner"},
                               {"email", "new-owner@clinic.test"},
                               {"role", "INSTITUTIONAL_OWNER"},
                               {"password", "Starting-pass-1"},
                               {"siteId", siteA}};
        const Json newOrgAdmin = {{"fullName", "New Admin"},
                                  {"email", "new-admin@clinic.test"},
                                  {"role", "ORG_ADMIN"},
                                  {"password", "Starting-pass-1"},
                                  {"siteId", siteA}};
        const std::string R = "ROLE_FORBIDDEN";
        // The refusals come first, while the owner and the nurse are as initTestCase left them.
        // The accepted cases undo each other: the second administrator is switched off and on
        // again, and the nurse is raised to ORG_ADMIN and brought back to NURSE, which the next
        // slot needs. The supervisor mark stays.
        run({
            {"create an owner", "ORG_ADMIN", "POST", "/api/admin/users", newOwner, 403, R,
             everyone},
            {"switch an owner off",
             "ORG_ADMIN",
             "PATCH",
             owner,
             {{"isActive", false}},
             403,
             R,
             ownerRecord},
            {"delete an owner",
             "ORG_ADMIN",
             "DELETE",
             owner,
             {{"reason", "Left"}},
             403,
             R,
             ownerRecord},
            {"change an owner's role",
             "ORG_ADMIN",
             "PATCH",
             owner + "/role",
             {{"role", "NURSE"}},
             403,
             R,
             ownerRecord},
            {"reset an owner's password",
             "ORG_ADMIN",
             "PATCH",
             owner,
             {{"password", "Taken-over-123"}},
             403,
             R,
             ownerRecord},
            {"make an owner a supervisor",
             "ORG_ADMIN",
             "PATCH",
             owner + "/supervisor",
             {{"isSupervisor", true}},
             403,
             R,
             ownerRecord},
            {"change a nurse into an owner",
             "ORG_ADMIN",
             "PATCH",
             nurse + "/role",
             {{"role", "INSTITUTIONAL_OWNER"}},
             403,
             R,
             nurseRecord},
            {"create an organisation administrator", "SITE_ADMIN", "POST", "/api/admin/users",
             newOrgAdmin, 403, R, everyone},
            {"switch an owner off",
             "SITE_ADMIN",
             "PATCH",
             owner,
             {{"isActive", false}},
             403,
             R,
             ownerRecord},
            {"change a nurse into an owner",
             "SITE_ADMIN",
             "PATCH",
             nurse + "/role",
             {{"role", "INSTITUTIONAL_OWNER"}},
             403,
             R,
             nurseRecord},
            // Equals and those below stay theirs to manage.
            {"switch another administrator off",
             "ORG_ADMIN",
             "PATCH",
             other,
             {{"isActive", false}},
             200,
             ""},
            {"switch them on again",
             "INSTITUTIONAL_OWNER",
             "PATCH",
             other,
             {{"isActive", true}},
             200,
             ""},
            {"make a nurse a supervisor",
             "ORG_ADMIN",
             "PATCH",
             nurse + "/supervisor",
             {{"isSupervisor", true}},
             200,
             ""},
            {"change a nurse into an organisation administrator",
             "INSTITUTIONAL_OWNER",
             "PATCH",
             nurse + "/role",
             {{"role", "ORG_ADMIN"}},
             200,
             ""},
            {"change them back",
             "ORG_ADMIN",
             "PATCH",
             nurse + "/role",
             {{"role", "NURSE"}},
             200,
             ""},
        });
        // After the refused attempts to switch the owner off, delete them, change their role and
        // reset their password, their earlier token must still work.
        QCOMPARE(service.get("/api/patients?q=zz", tokens["INSTITUTIONAL_OWNER"]).status, 200);
    }

    void siteAdministratorKeepsToTheirSites() {
        // The two departments share a name and a code and differ in their site, so the site alone
        // decides between a refusal and a success.
        Reply depA = service.post("/api/departments",
                                  {{"name", "Surgery"}, {"code", "SRG"}, {"siteId", siteA}}, admin);
        Reply depC = service.post("/api/departments",
                                  {{"name", "Surgery"}, {"code", "SRG"}, {"siteId", siteC}}, admin);
        // A specialty is sent with a department and no site, so it belongs to site C only through
        // depC. The cases below check that this link is followed.
        Reply specC = service.post("/api/specialties",
                                   {{"name", "Ortho"}, {"departmentId", depC.text("id")}}, admin);
        QVERIFY(depA.status == 201 && depC.status == 201 && specC.status == 201);
        const std::string siteD = siteMade("Hilltop", "HLT"); // empty, so a delete would go
        Account doctorC = staff("doctor-c@clinic.test", "DOCTOR", siteC, admin);
        QVERIFY(!doctorC.token.empty());

        // Returns a reader to be called later by run. The path is captured by copy because the
        // argument is often a temporary that is gone by then.
        auto get = [this](const std::string& path) {
            return [this, path] { return service.get(path, admin).body; };
        };
        // Whole lists are used for creations and deletions, where an entry would appear or vanish,
        // and for specialties in every refusal.
        auto sites = [this] { return service.get("/api/sites", admin).body["data"]; };
        auto departments = [this] { return service.get("/api/departments", admin).body["data"]; };
        auto specialties = [this] { return service.get("/api/specialties", admin).body["data"]; };
        auto everyone = [this] { return service.get("/api/admin/users", admin).body["data"]; };
        const std::string nurseDeps = "/api/users/" + ids["NURSE"] + "/departments";
        const std::string S = "SITE_FORBIDDEN";
        // An ordinary nurse, whom a site administrator could add at home; only the site is out of
        // bounds.
        const Json newAtC = {{"fullName", "New Nurse"},
                             {"email", "new-nurse-c@clinic.test"},
                             {"role", "NURSE"},
                             {"password", "Starting-pass-1"},
                             {"siteId", siteC}};
        // The code goes into the name as well, so SAT-B becomes "Clinic SAT-B". The parent decides
        // the outcome: under site C it is refused, under the granted site B it is made.
        auto satellite = [](const std::string& code, const Json& parent) {
            return Json{{"name", "Clinic " + code},
                        {"code", code},
                        {"siteType", "SATELLITE_CLINIC"},
                        {"parentSiteId", parent},
                        {"isActive", true}};
        };
        // The order is part of the test. Site D and specC must outlast the site administrator's
        // refused attempts, because the organisation's administrator deletes them at the end. The
        // EYE department is refused at site C and for every site before it is made at A and B. The
        // nurse's refused move into both departments comes before the accepted one into depA
        // alone.
        run({
            // people
            {"add a nurse at another site", "SITE_ADMIN", "POST", "/api/admin/users", newAtC, 403,
             S, everyone},
            {"switch off a doctor of another site",
             "SITE_ADMIN",
             "PATCH",
             "/api/admin/users/" + doctorC.id,
             {{"isActive", false}},
             403,
             S,
             [&] { return userRecord(doctorC.id); }},
            {"move a nurse to another site",
             "SITE_ADMIN",
             "PATCH",
             "/api/admin/users/" + ids["NURSE"],
             {{"siteId", siteC}},
             403,
             S,
             [&] { return userRecord(ids["NURSE"]); }},
            // sites
            {"rename another site",
             "SITE_ADMIN",
             "PATCH",
             "/api/sites/" + siteC,
             {{"name", "Mine now"}},
             403,
             S,
             get("/api/sites/" + siteC)},
            {"switch another site off",
             "SITE_ADMIN",
             "PATCH",
             "/api/sites/" + siteC,
             {{"isActive", false}},
             403,
             S,
             get("/api/sites/" + siteC)},
            {"delete another site", "SITE_ADMIN", "DELETE", "/api/sites/" + siteD, nullptr, 403, S,
             sites},
            {"add a satellite under another site", "SITE_ADMIN", "POST", "/api/sites",
             satellite("SAT-C", siteC), 403, S, sites},
            {"add a main hospital",
             "SITE_ADMIN",
             "POST",
             "/api/sites",
             {{"name", "Own hospital"}, {"code", "OWN"}, {"siteType", "MAIN_HOSPITAL"}},
             403,
             S,
             sites},
            {"rename their own site",
             "SITE_ADMIN",
             "PATCH",
             "/api/sites/" + siteA,
             {{"name", "Main site"}},
             200,
             ""},
            {"rename a granted site",
             "SITE_ADMIN",
             "PATCH",
             "/api/sites/" + siteB,
             {{"name", "Annex"}},
             200,
             ""},
            {"add a satellite under a granted site", "SITE_ADMIN", "POST", "/api/sites",
             satellite("SAT-B", siteB), 201, ""},
            // departments and specialties
            {"add a department at another site",
             "SITE_ADMIN",
             "POST",
             "/api/departments",
             {{"name", "Eyes"}, {"code", "EYE"}, {"siteId", siteC}},
             403,
             S,
             departments},
            {"add a department for every site",
             "SITE_ADMIN",
             "POST",
             "/api/departments",
             {{"name", "Eyes"}, {"code", "EYE"}, {"siteId", nullptr}},
             403,
             S,
             departments},
            {"rename another site's department",
             "SITE_ADMIN",
             "PATCH",
             "/api/departments/" + depC.text("id"),
             {{"name", "Mine"}},
             403,
             S,
             get("/api/departments/" + depC.text("id"))},
            {"delete another site's department", "SITE_ADMIN", "DELETE",
             "/api/departments/" + depC.text("id"), nullptr, 403, S, departments},
            {"add a specialty there",
             "SITE_ADMIN",
             "POST",
             "/api/specialties",
             {{"name", "Hands"}, {"departmentId", depC.text("id")}},
             403,
             S,
             specialties},
            {"rename a specialty there",
             "SITE_ADMIN",
             "PATCH",
             "/api/specialties/" + specC.text("id"),
             {{"name", "Mine"}},
             403,
             S,
             specialties},
            {"move a specialty here from there",
             "SITE_ADMIN",
             "PATCH",
             "/api/specialties/" + specC.text("id"),
             {{"departmentId", depA.text("id")}},
             403,
             S,
             specialties},
            {"delete a specialty there", "SITE_ADMIN", "DELETE",
             "/api/specialties/" + specC.text("id"), nullptr, 403, S, specialties},
            {"put a nurse in another site's department",
             "SITE_ADMIN",
             "PUT",
             nurseDeps,
             {{"departmentIds", {depA.text("id"), depC.text("id")}}},
             403,
             S,
             get(nurseDeps)},
            {"add a department at their site",
             "SITE_ADMIN",
             "POST",
             "/api/departments",
             {{"name", "Eyes"}, {"code", "EYE"}, {"siteId", siteA}},
             201,
             ""},
            {"add a department at a granted site",
             "SITE_ADMIN",
             "POST",
             "/api/departments",
             {{"name", "Eyes"}, {"code", "EYE"}, {"siteId", siteB}},
             201,
             ""},
            {"rename their department",
             "SITE_ADMIN",
             "PATCH",
             "/api/departments/" + depA.text("id"),
             {{"name", "General surgery"}},
             200,
             ""},
            {"add a specialty to it",
             "SITE_ADMIN",
             "POST",
             "/api/specialties",
             {{"name", "Hands"}, {"departmentId", depA.text("id")}},
             201,
             ""},
            {"put a nurse in their department",
             "SITE_ADMIN",
             "PUT",
             nurseDeps,
             {{"departmentIds", {depA.text("id")}}},
             200,
             ""},
            // the organisation's administrators are not limited to a site
            {"rename any site",
             "ORG_ADMIN",
             "PATCH",
             "/api/sites/" + siteC,
             {{"name", "Lakeside"}},
             200,
             ""},
            {"delete an empty site", "ORG_ADMIN", "DELETE", "/api/sites/" + siteD, nullptr, 200,
             ""},
            {"rename any department",
             "INSTITUTIONAL_OWNER",
             "PATCH",
             "/api/departments/" + depC.text("id"),
             {{"name", "Surgery"}},
             200,
             ""},
            {"delete any specialty", "ORG_ADMIN", "DELETE", "/api/specialties/" + specC.text("id"),
             nullptr, 200, ""},
        });
        // The nurse keeps a department of another site that the site administrator did not touch.
        QCOMPARE(service
                     .call("PUT", nurseDeps,
                           Json{{"departmentIds", {depA.text("id"), depC.text("id")}}}, admin)
                     .status,
                 200);
        // The same account was refused in the table when it tried to add depC. Here the nurse is
        // already in it, so naming it changes nothing at the other site; the only change is
        // leaving depA, which is theirs to decide.
        QCOMPARE(service
                     .call("PUT", nurseDeps, Json{{"departmentIds", {depC.text("id")}}},
                           tokens["SITE_ADMIN"])
                     .status,
                 200);
        // Two departments have become one: depA was dropped from the list.
        QCOMPARE(service.get(nurseDeps, admin).body["data"].size(), 1u);
    }
};

QTEST_MAIN(TestStaffRoles)
#include "test_staff_roles.moc"
