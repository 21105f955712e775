// The staff and organisation routes against the real service: rights and custom roles,
// account checks, departments, sites, visiting doctors and visitor passes.
#include "signin_harness.h"

#include <QtTest>

using namespace signin;

// The slots share one running Service and keep adding to its data. Qt Test runs initTestCase first
// and the others in declaration order, so a check may rest on what an earlier slot left behind:
// the role matrix is counted before a custom role exists, and a new slot that leaves a site or
// department behind can break a later count.
class TestStaffService : public QObject {
    Q_OBJECT

    Service service;
    // The administrator's access token from the first run. Slots also read it with claimsOf to get
    // the administrator's own user and organisation ids.
    std::string admin;
    // siteA is the administrator's own site, taken from the token's claims. siteB is the second
    // site that initTestCase creates, used to show that rights and filters stop at a site's
    // border.
    std::string siteA, siteB;

    // Puts the method first and always carries a body, which suits the PUT calls. Requests without
    // a body go straight to service.call with std::nullopt.
    Reply send(const std::string& method, const std::string& path, const Json& body,
               const std::string& token) {
        return service.call(method, path, body, token);
    }

    // An account of the role at the site, signed in; its id and token.
    std::pair<std::string, std::string> staffAt(const std::string& email, const std::string& role,
                                                const std::string& site) {
        // The account is made with the administrator's token. Callers check that the returned
        // token is not empty, because a failed sign-in would otherwise look like a refused right
        // in the checks that follow. Each caller uses its own email address, since all accounts
        // land in the same service.
        const StaffAccount a = newStaff(service, admin, site, email, role, "Staff " + role);
        return {a.id, a.token};
    }

    // Searches the role's list for one feature key. A missing key gives JSON null, which cannot
    // equal true or false, so a caller's check fails instead of passing by accident. The role
    // itself must be in the reply, because a const lookup does not add it.
    static Json entryOf(const Json& reply, const std::string& role, const std::string& key) {
        for (const Json& e : reply["permissions"][role])
            if (e["feature"] == key)
                return e;
        return nullptr;
    }

    // Builds a save request from a role matrix reply: the role's whole list goes back, as the
    // settings page of a client would hold it, with the caller's edit applied. For NURSE that is
    // 59 entries even when one flag changes.
    static Json body59(const std::string& role, const Json& from,
                       std::function<void(Json&)> change = {}) {
        Json list = Json::array();
        for (const Json& e : from["permissions"][role]) {
            Json copy = e;
            // fromDb belongs to the reply, where it tells a stored right from a default, so it is
            // dropped from what is sent.
            copy.erase("fromDb");
            list.push_back(copy);
        }
        Json b = {{"roleName", role}, {"permissions", list}};
        // The edit runs last and gets the whole body, so it can alter roleName as well as single
        // permissions.
        if (change)
            change(b);
        return b;
    }

private Q_SLOTS:
    // Each step feeds the next: the first run yields the token, the token's claims yield siteA,
    // and the token is needed to create siteB. If a check fails here, Qt Test runs none of the
    // other slots.
    void initTestCase() {
        QVERIFY(service.start());
        Reply r = completeFirstRun(service, "Correct-Horse-42");
        QCOMPARE(r.status, 200);
        admin = r.text("accessToken");
        // A missing claim would give an empty id here, without a failure until a later slot uses
        // it.
        siteA = claimsOf(admin).value("siteId", "");
        Reply b = service.post("/api/sites",
                               {{"name", "Annex"}, {"code", "ANX"}, {"siteType", "MAIN_HOSPITAL"}},
                               admin);
        QCOMPARE(b.status, 201);
        siteB = b.text("id");
    }

    // Runs before any slot saves rights, so what it reads are the defaults.
    void matrixListsEveryRoleWithItsDefaults() {
        Reply r = service.get("/api/admin/role-permissions", admin);
        QCOMPARE(r.status, 200);
        // A custom role's code becomes a key in this same map, so the count of 29 holds while
        // customRoles is empty.
        QCOMPARE(r.body["permissions"].size(), 29u);
        QCOMPARE(r.body["permissions"]["NURSE"].size(), 59u);
        QCOMPARE(r.body["customRoles"].size(), 0u);
        // Samples both directions: a nurse may delete in billing but not view finance. A matrix
        // that granted or denied everything would fail one of the two.
        const Json billing = entryOf(r.body, "NURSE", "billing");
        QCOMPARE(billing["canDelete"], true);
        QCOMPARE(billing["fromDb"], false);
        QCOMPARE(entryOf(r.body, "NURSE", "finance")["canView"], false);
        // Widget entries sit in the same list as features, with the same flags, and can be
        // viewable without being creatable.
        const Json triage = entryOf(r.body, "NURSE", "widget:triage-pending");
        QCOMPARE(triage["canView"], true);
        QCOMPARE(triage["canCreate"], false);
        QCOMPARE(entryOf(r.body, "GUEST", "widget:today-visits")["canView"], false);
    }

    // Follows a saved right to its two effects, the sections a user is shown and the routes that
    // answer. The nurse keeps one token throughout, so 403, then 200, then 403 again shows that
    // saves and resets act on people already signed in.
    void savedRightsDriveSidebarAndRoutes() {
        auto [nurseId, nurse] = staffAt("nurse@clinic.test", "NURSE", siteA);
        QVERIFY(!nurse.empty());
        // The refusal before the save proves that the later 200 comes from the saved right and not
        // from a default.
        QCOMPARE(service.get("/api/visitor-passes?site_id=" + siteA, nurse).status, 403);
        const Json before = service.get("/api/admin/role-permissions", admin).body;
        // One save both grants and removes: visitors gains canView, while billing, which nurses
        // have by default, loses all four flags.
        Json body = body59("NURSE", before, [](Json& b) {
            for (Json& e : b["permissions"]) {
                if (e["feature"] == "visitors")
                    e["canView"] = true;
                if (e["feature"] == "billing")
                    e = {{"feature", "billing"},
                         {"canView", false},
                         {"canCreate", false},
                         {"canEdit", false},
                         {"canDelete", false}};
            }
        });
        QCOMPARE(send("PUT", "/api/admin/role-permissions", body, admin).status, 200);
        const Json after = service.get("/api/admin/role-permissions", admin).body;
        // The request carried every entry of the role, yet just those that differ from the
        // defaults are stored. Visitors was changed and is marked as stored, patients was sent
        // back as it came.
        QCOMPARE(entryOf(after, "NURSE", "visitors")["fromDb"], true);
        QCOMPARE(entryOf(after, "NURSE", "patients")["fromDb"], false); // unchanged: not stored
        // The nurse asks for the rights of their own role here, which needs no administrator
        // rights, unlike the full matrix below.
        const Json sections = service.get("/api/role-permissions/my-role", nurse).body["sections"];
        QVERIFY(std::find(sections.begin(), sections.end(), "visitors") != sections.end());
        QVERIFY(std::find(sections.begin(), sections.end(), "billing") == sections.end());
        QCOMPARE(service.get("/api/visitor-passes?site_id=" + siteA, nurse).status, 200);

        // Naming a role limits the reset to it. This also puts NURSE back to its defaults for the
        // slots that follow.
        QCOMPARE(
            service
                .post("/api/admin/role-permissions/reset-defaults", {{"roleName", "NURSE"}}, admin)
                .status,
            200);
        QCOMPARE(service.get("/api/visitor-passes?site_id=" + siteA, nurse).status, 403);
        // Rights are the administrators' to change.
        QCOMPARE(send("PUT", "/api/admin/role-permissions", body, nurse).status, 403);
        // Reading the full matrix is refused to a nurse too, not just changing it.
        QCOMPARE(service.get("/api/admin/role-permissions", nurse).status, 403);
    }

    // Each case starts from a valid NURSE save and spoils one thing, so the status can be tied to
    // that one change.
    void badSavesAreRefused() {
        const Json from = service.get("/api/admin/role-permissions", admin).body;
        struct Case {
            const char* what;
            std::function<void(Json&)> change;
            int status;
        };
        // Bad content gives 400, while a real role that the caller may not change gives 403. Flags
        // must be JSON booleans: the text "true" and the number 1 are refused rather than
        // converted. An organisation administrator may change neither their own role nor one above
        // it.
        const std::vector<Case> cases = {
            {"unknown key", [](Json& b) { b["permissions"][0]["feature"] = "nonsense"; }, 400},
            {"text flag", [](Json& b) { b["permissions"][0]["canView"] = "true"; }, 400},
            {"number flag", [](Json& b) { b["permissions"][3]["canEdit"] = 1; }, 400},
            {"unknown role", [](Json& b) { b["roleName"] = "WIZARD"; }, 400},
            {"own role", [](Json& b) { b["roleName"] = "ORG_ADMIN"; }, 403},
            {"higher role", [](Json& b) { b["roleName"] = "INSTITUTIONAL_OWNER"; }, 403}};
        for (const Case& c : cases) {
            Json b = body59("NURSE", from, c.change);
            if (b["roleName"] != "NURSE")
                b["permissions"] = from["permissions"]["NURSE"];
            // The case's label is printed on failure, since all cases share this line.
            QVERIFY2(send("PUT", "/api/admin/role-permissions", b, admin).status == c.status,
                     c.what);
        }
    }

    // The rule is that a caller manages roles below their own. The same edit is sent for
    // SITE_ADMIN by two callers and refused to just one of them, so the refusal depends on rank
    // and not on the content.
    void siteAdministratorManagesOnlyLowerRolesAndResetsOnlyThose() {
        auto [saId, sa] = staffAt("sa-rights@clinic.test", "SITE_ADMIN", siteA);
        QVERIFY(!sa.empty());
        const Json from = service.get("/api/admin/role-permissions", admin).body;
        // Clears all four flags of one feature, so the entry differs from its default and has to
        // be stored.
        auto withoutHelp = [](Json& b) {
            for (Json& e : b["permissions"])
                if (e["feature"] == "help")
                    e["canView"] = e["canCreate"] = e["canEdit"] = e["canDelete"] = false;
        };
        QCOMPARE(
            send("PUT", "/api/admin/role-permissions", body59("SITE_ADMIN", from, withoutHelp), sa)
                .status,
            403);
        // Besides showing that the higher role may do it, this leaves a stored SITE_ADMIN right
        // that the site administrator's reset below must not touch.
        QCOMPARE(send("PUT", "/api/admin/role-permissions", body59("SITE_ADMIN", from, withoutHelp),
                      admin)
                     .status,
                 200);
        QCOMPARE(send("PUT", "/api/admin/role-permissions", body59("GUEST", from, withoutHelp), sa)
                     .status,
                 200);
        // Without a roleName the reset covers the roles the caller may manage, and it succeeds
        // instead of failing on those out of reach.
        QCOMPARE(
            service.post("/api/admin/role-permissions/reset-defaults", Json::object(), sa).status,
            200);
        // GUEST is back to its default, while SITE_ADMIN keeps its stored entry, although the
        // reset named neither of them.
        const Json after = service.get("/api/admin/role-permissions", admin).body;
        QCOMPARE(entryOf(after, "GUEST", "help")["fromDb"], false);
        QCOMPARE(entryOf(after, "SITE_ADMIN", "help")["fromDb"], true);
        // Clears the stored change, so that accountChecks meets a site administrator with default
        // rights.
        QCOMPARE(service
                     .post("/api/admin/role-permissions/reset-defaults",
                           {{"roleName", "SITE_ADMIN"}}, admin)
                     .status,
                 200);
    }

    void customRolesAreMadeCheckedScopedAndRemoved() {
        struct Bad {
            Json body;
            int status;
        };
        // A blank name, an unknown site and a base role as high as ORG_ADMIN are all refused as
        // bad input with 400. The last differs from editing that role's rights, which gives 403.
        const std::vector<Bad> bad = {{{{"displayName", "  "}}, 400},
                                      {{{"displayName", "X"}, {"siteId", "nowhere"}}, 400},
                                      {{{"displayName", "X"}, {"baseRole", "ORG_ADMIN"}}, 400}};
        for (const Bad& b : bad)
            QCOMPARE(service.post("/api/admin/custom-roles", b.body, admin).status, b.status);
        Reply made = service.post("/api/admin/custom-roles",
                                  {{"displayName", "Triage Nurse"},
                                   {"siteId", siteB},
                                   {"baseRole", "NURSE"},
                                   {"description", "Front desk triage"}},
                                  admin);
        QCOMPARE(made.status, 201);
        // The service makes the code, and it stands wherever a built-in role name would: in the
        // matrix, in new accounts and in role changes.
        const std::string code = made.text("roleName");
        // Searching backwards from position 0 can match at the very start only, so this is a
        // prefix check.
        QVERIFY(code.rfind("CUSTOM_", 0) == 0);
        // Names are compared without regard to case. This request names no site and still clashes
        // with the role made for siteB.
        QCOMPARE(service.post("/api/admin/custom-roles", {{"displayName", "triage nurse"}}, admin)
                     .status,
                 409);
        // The new role starts with its base role's rights. Inpatient and the triage widget are
        // viewable and finance is not, the last two just as the matrix slot found for NURSE.
        const Json all = service.get("/api/admin/role-permissions", admin).body;
        QCOMPARE(all["customRoles"].size(), 1u);
        QCOMPARE(entryOf(all, code, "inpatient")["canView"], true);
        QCOMPARE(entryOf(all, code, "finance")["canView"], false);
        QCOMPARE(entryOf(all, code, "widget:triage-pending")["canView"], true);

        // The role grants its rights at its own site only.
        auto [atB, tokenB] = staffAt("triage-b@clinic.test", code, siteB);
        // The account at the wrong site can be created and can sign in. It is the rights that are
        // missing: no sections, and 403 where the same role at siteB gets 200.
        auto [atA, tokenA] = staffAt("triage-a@clinic.test", code, siteA);
        QVERIFY(!tokenB.empty() && !tokenA.empty());
        // A loose lower bound, so that changes to the nurse's default sections need no edit here.
        // It just has to be clearly apart from the zero of the other account.
        QVERIFY(service.get("/api/role-permissions/my-role", tokenB).body["sections"].size() > 5);
        QCOMPARE(service.get("/api/role-permissions/my-role", tokenA).body["sections"].size(), 0u);
        QCOMPARE(service.get("/api/patients?q=zz", tokenA).status, 403);
        QCOMPARE(service.get("/api/patients?q=zz", tokenB).status, 200);

        const std::string id = made.text("id");
        // The role is deleted while two accounts still hold it, so being in use does not block the
        // removal.
        QCOMPARE(
            service.call("DELETE", "/api/admin/custom-roles/" + id, std::nullopt, admin).status,
            200);
        const Json gone = service.get("/api/admin/role-permissions", admin).body;
        QCOMPARE(gone["customRoles"].size(), 0u);
        QVERIFY(!gone["permissions"].contains(code));
        // The token that got 200 before the deletion now gets 403, so a holder loses the rights at
        // once and not at the next sign-in.
        QCOMPARE(service.get("/api/patients?q=zz", tokenB).status, 403);
        // Once removed, the code counts as an unknown role and can no longer be given to anybody.
        QCOMPARE(
            service.call("PATCH", "/api/admin/users/" + atB + "/role", Json{{"role", code}}, admin)
                .status,
            400);
        // Removing the role left its site alone. The count is siteA and siteB, so sites made by
        // other slots must be gone or not yet made at this point.
        QCOMPARE(service.get("/api/admin/sites", admin).body["data"].size(), 2u);
    }

    // A site administrator's reach is tested with one doctor at each site, then widened by a
    // grant. After that come limits that hold for the organisation administrator too.
    void accountChecks() {
        auto [saId, sa] = staffAt("sa-a@clinic.test", "SITE_ADMIN", siteA);
        auto [otherId, other] = staffAt("doc-b@clinic.test", "DOCTOR", siteB);
        auto [mineId, mine] = staffAt("doc-a@clinic.test", "DOCTOR", siteA);
        QVERIFY(!sa.empty() && !other.empty() && !mine.empty());
        // Sent twice unchanged, refused first and accepted after the grant, so the site access
        // alone makes the difference.
        const Json newAtB = {{"fullName", "New Person"},
                             {"email", "new-b@clinic.test"},
                             {"role", "NURSE"},
                             {"password", "Starting-pass-1"},
                             {"siteId", siteB}};
        QCOMPARE(service.post("/api/admin/users", newAtB, sa).status, 403);
        QCOMPARE(service.call("PATCH", "/api/admin/users/" + otherId, Json{{"isActive", false}}, sa)
                     .status,
                 403);
        // The same request as the refused one, for the doctor at the caller's own site. It leaves
        // that account inactive.
        QCOMPARE(service.call("PATCH", "/api/admin/users/" + mineId, Json{{"isActive", false}}, sa)
                     .status,
                 200);
        // Granted a site, the site administrator works there too.
        QCOMPARE(
            service.post("/api/admin/users/" + saId + "/site-access", {{"siteId", siteB}}, admin)
                .status,
            201);
        QCOMPARE(service.post("/api/admin/users", newAtB, sa).status, 201);

        // Administrators can neither switch off nor demote themselves. Both attempts give 400
        // rather than 403, since the caller does have the right to do this to others.
        const std::string self = claimsOf(admin).value("userId", "");
        QCOMPARE(service.call("PATCH", "/api/admin/users/" + self, Json{{"isActive", false}}, admin)
                     .status,
                 400);
        QCOMPARE(
            service
                .call("PATCH", "/api/admin/users/" + self + "/role", Json{{"role", "NURSE"}}, admin)
                .status,
            400);
        QCOMPARE(service
                     .call("PATCH", "/api/admin/users/" + otherId + "/role",
                           Json{{"role", "WIZARD"}}, admin)
                     .status,
                 400);
    }

    // Covers the code rules first, then links a specialty and a user to one department, so that
    // its deletion at the end has something to clean up.
    void departmentsSpecialtiesAndAssignments() {
        // The code is required: this request differs from the accepted one below just by lacking
        // it.
        QCOMPARE(service.post("/api/departments", {{"name", "Surgery"}, {"siteId", siteA}}, admin)
                     .status,
                 400);
        Reply surgery = service.post(
            "/api/departments", {{"name", "Surgery"}, {"code", "SURG"}, {"siteId", siteA}}, admin);
        QCOMPARE(surgery.status, 201);
        // A code must be unique within its site, not across the organisation. SURG is refused a
        // second time at siteA, even under another name, and accepted at siteB.
        QCOMPARE(service
                     .post("/api/departments",
                           {{"name", "Surgery 2"}, {"code", "SURG"}, {"siteId", siteA}}, admin)
                     .status,
                 409);
        QCOMPARE(service
                     .post("/api/departments",
                           {{"name", "Surgery"}, {"code", "SURG"}, {"siteId", siteB}}, admin)
                     .status,
                 201);
        // Both sites now have a Surgery department, so a count of 1 proves that the filter works.
        QCOMPARE(service.get("/api/departments?siteId=" + siteA, admin).body["data"].size(), 1u);
        const std::string dep = surgery.text("id");
        QCOMPARE(
            service.post("/api/specialties", {{"name", "Ortho"}, {"departmentId", "none"}}, admin)
                .status,
            400);
        QCOMPARE(service.post("/api/specialties", {{"name", "Ortho"}, {"departmentId", dep}}, admin)
                     .status,
                 201);
        const std::string user = claimsOf(admin).value("userId", "");
        const std::string path = "/api/users/" + user + "/departments";
        // A one-element brace list becomes a JSON array here, so the body is departmentIds holding
        // one unknown id.
        QCOMPARE(send("PUT", path, Json{{"departmentIds", {"missing"}}}, admin).status, 400);
        QCOMPARE(send("PUT", path, Json{{"departmentIds", {dep}}}, admin).status, 200);
        // The assignment can be read from both ends, from the department to its users and from the
        // user to their departments.
        QCOMPARE(service.get("/api/departments/" + dep + "/users", admin).body["data"].size(), 1u);
        QCOMPARE(service.get(path, admin).body["data"][0]["id"], dep);
        QVERIFY(service.get("/api/users", admin).body["data"][0].contains("role"));
        // The list of users goes to clients, so the stored password hash must stay out of it.
        QVERIFY(!service.get("/api/users", admin).body["data"][0].contains("passwordHash"));

        QCOMPARE(service.call("DELETE", "/api/departments/" + dep, std::nullopt, admin).status,
                 200);
        // Deleting the department took its specialty and its user assignment along. Nothing is
        // left pointing at an id that no longer exists.
        QCOMPARE(service.get("/api/specialties", admin).body["data"].size(), 0u);
        QCOMPARE(service.get(path, admin).body["data"].size(), 0u);
    }

    void sitesAreCheckedAndKeptWhileInUse() {
        struct Case {
            Json body;
            int status;
        };
        // The code "anx" clashes with the Annex's ANX from initTestCase, so site codes are
        // compared without regard to case. An unknown parent or a foreign organisation is bad
        // input, not a conflict.
        const std::vector<Case> cases = {
            {{{"name", " "}, {"code", "X1"}}, 400},
            {{{"name", "Dup"}, {"code", "anx"}}, 409},
            {{{"name", "Bad parent"}, {"code", "BP"}, {"parentSiteId", "nowhere"}}, 400},
            {{{"name", "Other org"}, {"code", "OO"}, {"organizationId", "elsewhere"}}, 400}};
        for (const Case& c : cases)
            QCOMPARE(service.post("/api/sites", c.body, admin).status, c.status);
        Reply sat = service.post("/api/sites",
                                 {{"name", "Downtown"},
                                  {"code", "SAT-1"},
                                  {"siteType", "SATELLITE_CLINIC"},
                                  {"parentSiteId", siteA},
                                  {"isActive", true}},
                                 admin);
        QCOMPARE(sat.status, 201);
        // The request named no organisation, so the new site takes the caller's.
        QCOMPARE(sat.body["organizationId"], claimsOf(admin).value("organizationId", ""));
        // A satellite cannot be a parent itself, which keeps the site tree to one level below a
        // main site.
        QCOMPARE(
            service
                .post(
                    "/api/sites",
                    {{"name", "Under satellite"}, {"code", "US"}, {"parentSiteId", sat.text("id")}},
                    admin)
                .status,
            400);
        // The uniqueness of codes holds on changes as well as on creation.
        QCOMPARE(
            service.call("PATCH", "/api/sites/" + sat.text("id"), Json{{"code", "MAIN"}}, admin)
                .status,
            409);
        // The first site is in use, by staff accounts among others, so it is kept and the reply
        // must explain why.
        Reply deleted = service.call("DELETE", "/api/sites/" + siteA, std::nullopt, admin);
        QCOMPARE(deleted.status, 409);
        QVERIFY(!deleted.message().empty());
        // Nothing was attached to the satellite, so it can go. That brings the organisation back
        // to two sites.
        QCOMPARE(service.call("DELETE", "/api/sites/" + sat.text("id"), std::nullopt, admin).status,
                 200);
    }

    void visitingDoctorsGetCodes() {
        // A blank last name is refused, and the refusal uses up no number: the first doctor
        // accepted below still gets VD-0001.
        QCOMPARE(
            service.post("/api/visiting-doctors", {{"firstName", "Ann"}, {"lastName", " "}}, admin)
                .status,
            400);
        Reply one = service.post("/api/visiting-doctors",
                                 {{"firstName", "Ann"},
                                  {"lastName", "Okello"},
                                  {"fullName", "Ann Okello"},
                                  {"siteId", ""}},
                                 admin);
        QCOMPARE(one.status, 201);
        QCOMPARE(one.body["visitingDoctorCode"], "VD-0001");
        // The record falls to the administrator's own site.
        QCOMPARE(one.body["siteId"], siteA);
        Reply two =
            service.post("/api/visiting-doctors",
                         {{"firstName", "Ben"}, {"lastName", "Lule"}, {"siteId", siteB}}, admin);
        // Numbers run on across sites: VD-0001 went to siteA, and the first doctor at siteB gets
        // VD-0002 instead of starting again.
        QCOMPARE(two.body["visitingDoctorCode"], "VD-0002");
        QCOMPARE(service.get("/api/visiting-doctors", admin).body["data"].size(), 2u);
    }

    void visitorPassesIssueAndCompleteOnce() {
        Reply patient =
            service.post("/api/patients", {{"firstName", "Grace"}, {"lastName", "Nambi"}}, admin);
        QCOMPARE(patient.status, 201);
        const std::string pid = patient.text("id");
        // The valid request that every bad case copies. Its end lies far in the future, so the
        // pass cannot lapse while the test runs.
        const Json good = {{"patientId", pid},
                           {"visitorName", "Peter"},
                           {"siteId", siteA},
                           {"validUntil", "2099-01-01T20:59:00.000Z"}};
        struct Case {
            const char* key;
            Json value;
        };
        // Each case replaces one value. A plain date such as 2099-01-01 is refused along with
        // "soon", so validUntil needs a time as well.
        for (const Case& c : std::vector<Case>{{"patientId", "nobody"},
                                               {"visitorName", "  "},
                                               {"validUntil", "2099-01-01"},
                                               {"validUntil", "soon"}}) {
            Json b = good;
            b[c.key] = c.value;
            QVERIFY2(service.post("/api/visitor-passes", b, admin).status == 400, c.key);
        }
        Reply pass = service.post("/api/visitor-passes", good, admin);
        QCOMPARE(pass.status, 201);
        QCOMPARE(pass.body["status"], "ACTIVE");
        // The reply embeds the patient and the issuer instead of bare ids, so a pass can be shown
        // without further requests.
        QCOMPARE(pass.body["patient"]["firstName"], "Grace");
        QCOMPARE(pass.body["issuer"]["role"], "ORG_ADMIN");
        const Json list = service.get("/api/visitor-passes?site_id=" + siteA, admin).body["data"];
        // A count of 1 also shows that the four refused requests stored nothing.
        QCOMPARE(list.size(), 1u);
        QCOMPARE(list[0]["issuer"]["fullName"], "Clinic Administrator");
        QCOMPARE(service.get("/api/visitor-passes?site_id=" + siteB, admin).body["data"].size(),
                 0u);
        const std::string path = "/api/visitor-passes/" + pass.text("id");
        // The one step a pass can take is from ACTIVE to COMPLETED. Setting ACTIVE is bad input
        // with 400, while completing twice is a valid request that comes too late and gives 409.
        QCOMPARE(service.call("PATCH", path, Json{{"status", "ACTIVE"}}, admin).status, 400);
        QCOMPARE(service.call("PATCH", path, Json{{"status", "COMPLETED"}}, admin).status, 200);
        QCOMPARE(service.call("PATCH", path, Json{{"status", "COMPLETED"}}, admin).status, 409);
    }
};

QTEST_MAIN(TestStaffService)
#include "test_staff_service.moc"
