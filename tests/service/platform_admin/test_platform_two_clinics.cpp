// Two hospitals on two local services and the platform's operator on a third, all sharing one
// central system: the hospitals are listed with their counts once they sync, a rename reaches
// the central organisation, a role default reaches a hospital's doctor at its next sync unless
// the hospital saved its own, a move of one hospital into the other is all or nothing, a
// hospital's administrator is refused the platform's routes, and offline the console says so.
#include "access/central_store.h"
#include "signin_harness.h"

#include <QtTest>

using namespace signin;

namespace {
const std::string kPassword = "Correct-Horse-42";
const std::string kSecret = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP";

std::unique_ptr<svc::LocalCentral> openCentral(const QString& folder) {
    svc::LocalCentral::Options o;
    o.folder = folder.toStdString();
    o.installationId = "the-suite";
    o.shared = true;
    return std::make_unique<svc::LocalCentral>(o);
}
} // namespace

class TestPlatformTwoClinics : public QObject {
    Q_OBJECT

    QTemporaryDir shared;
    std::unique_ptr<Service> alder, birch, platform;
    std::string alderAdmin, birchAdmin, alderOrg, birchOrg, alderSite, op, alderDoctor;

    std::unique_ptr<Service> service(const QString& name, const QString& email) {
        return std::make_unique<Service>(QStringList{
            "VELMORA_CENTRAL_DIR=" + shared.path() + "/central", "VELMORA_ADMIN_EMAIL=" + email,
            "VELMORA_CLINIC_NAME=" + name, "VELMORA_SERVICE_TEST_ROUTES=1"});
    }
    Reply sync(Service& s, const std::string& token) {
        return s.call("POST", "/api/desktop/sync/run", std::nullopt, token);
    }
    Json hospital(const std::string& id) {
        const Reply r = platform->get("/api/platform/hospitals", op);
        for (const auto& h : r.body["data"])
            if (h["id"] == id)
                return h;
        return Json();
    }
    Reply withStepUp(const std::string& method, const std::string& path, const Json& body,
                     const std::string& token) {
        httplib::Client c("127.0.0.1", platform->port());
        httplib::Headers h = {{"x-desktop-token", platform->desktopToken()},
                              {"authorization", "Bearer " + op},
                              {"x-mfa-step-up", token}};
        auto res = c.Post(path, h, body.dump(), "application/json");
        Q_UNUSED(method);
        Reply r;
        if (res) {
            r.status = res->status;
            r.body = Json::parse(res->body, nullptr, false);
        }
        return r;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(shared.isValid());
        alder = service("Alder Clinic", "admin@alder.example");
        birch = service("Birch Clinic", "admin@birch.example");
        platform = service("Velmora Platform", "admin@platform.example");
        const FirstAdmin a = startAsFirstAdmin(*alder, kPassword);
        const FirstAdmin b = startAsFirstAdmin(*birch, kPassword);
        const FirstAdmin p = startAsFirstAdmin(*platform, kPassword);
        QVERIFY(!a.token.empty() && !b.token.empty() && !p.token.empty());
        alderAdmin = a.token;
        birchAdmin = b.token;
        alderSite = a.siteId;
        alderOrg = organizationOf(*alder);
        birchOrg = organizationOf(*birch);
        // The platform's operator, an online account of the third service's organisation.
        platform->writeSeed({{"accounts",
                              {{{"email", "operator@platform.example"},
                                {"password", kPassword},
                                {"role", "PLATFORM_SUPER_ADMIN"},
                                {"fullName", "Olu Operator"},
                                {"organizationId", organizationOf(*platform)},
                                {"siteId", p.siteId}}}}});
        const Reply in =
            platform->post("/api/desktop/auth/online-sign-in",
                           {{"email", "operator@platform.example"}, {"password", kPassword}});
        op = in.text("accessToken");
        QVERIFY2(!op.empty(), in.body.dump().c_str());
        platform->writeSeed({{"accounts",
                              {{{"email", "operator@platform.example"},
                                {"password", kPassword},
                                {"role", "PLATFORM_SUPER_ADMIN"},
                                {"organizationId", organizationOf(*platform)},
                                {"mfaSecret", kSecret}}}}});
        alderDoctor = signInStaff(*alder, alderAdmin, alderSite, "doc@alder.example", "DOCTOR");
        QVERIFY(!alderDoctor.empty());
    }

    void listedWithTheirCountsAfterSyncing() {
        QVERIFY(hospital(alderOrg).is_null());
        QCOMPARE(
            alder->post("/api/patients", {{"firstName", "Ann"}, {"lastName", "Alder"}}, alderAdmin)
                .status,
            201);
        QCOMPARE(sync(*alder, alderAdmin).status, 200);
        QCOMPARE(sync(*birch, birchAdmin).status, 200);
        const Json a = hospital(alderOrg), b = hospital(birchOrg);
        QCOMPARE(a["name"], "Alder Clinic");
        QCOMPARE(a["patients"], 1);
        QCOMPARE(a["sites"], 1);
        QCOMPARE(a["users"], 2); // the administrator and the doctor
        QCOMPARE(b["patients"], 0);
        QVERIFY(hospital(organizationOf(*platform)).is_null());
    }

    void renamedCentrally() {
        QCOMPARE(platform
                     ->call("PATCH", "/api/platform/hospitals/" + alderOrg,
                            Json{{"name", " Alder Hospital "}}, op)
                     .status,
                 200);
        auto central = openCentral(shared.path() + "/central");
        QCOMPARE(central->organization(alderOrg)->value("name", ""), "Alder Hospital");
    }

    void roleDefaultReachesTheDoctorUnlessTheHospitalSavedItsOwn() {
        QCOMPARE(alder->get("/api/expenditures?site_id=" + alderSite, alderDoctor).status, 403);
        Json roles = platform->get("/api/platform/roles", op).body["roles"];
        Json perms;
        for (const auto& r : roles)
            if (r["role"] == "DOCTOR")
                perms = r["perms"];
        for (auto& p : perms)
            if (p["feature"] == "expenditures")
                p["canView"] = true;
        QCOMPARE(platform
                     ->call("PUT", "/api/platform/roles/DOCTOR/permissions",
                            Json{{"permissions", perms}}, op)
                     .status,
                 200);
        // Not before Alder's next sync.
        QCOMPARE(alder->get("/api/expenditures?site_id=" + alderSite, alderDoctor).status, 403);
        QCOMPARE(sync(*alder, alderAdmin).status, 200);
        QVERIFY(alder->get("/api/expenditures?site_id=" + alderSite, alderDoctor).status != 403);

        // Alder's own choice stays, whatever the platform's default says.
        const Json own = {{"roleName", "DOCTOR"},
                          {"permissions",
                           {{{"feature", "expenditures"},
                             {"canView", false},
                             {"canCreate", false},
                             {"canEdit", false},
                             {"canDelete", false}}}}};
        QCOMPARE(alder->call("PUT", "/api/admin/role-permissions", own, alderAdmin).status, 200);
        QCOMPARE(sync(*alder, alderAdmin).status, 200);
        QCOMPARE(alder->get("/api/expenditures?site_id=" + alderSite, alderDoctor).status, 403);
    }

    void moveIsAllOrNothing() {
        const Reply up = platform->post("/api/auth/mfa/step-up", {{"token", codeNow(kSecret)}}, op);
        QCOMPARE(up.status, 200);
        const std::string token = up.text("stepUpToken");
        const Json body = {{"targetId", alderOrg}, {"confirmName", "birch clinic"}};
        const std::string path = "/api/platform/hospitals/" + birchOrg + "/move-data";
        const Json before = hospital(birchOrg);

        platform->post("/api/test/platform/fail-move", {{"halfway", true}});
        QCOMPARE(withStepUp("POST", path, body, token).status, 409);
        platform->post("/api/test/platform/fail-move", {{"halfway", false}});
        QCOMPARE(hospital(birchOrg), before);
        QCOMPARE(hospital(alderOrg)["sites"], 1);

        QCOMPARE(withStepUp("POST", path, body, token).status, 200);
        QCOMPARE(hospital(alderOrg)["sites"], 2);
        QCOMPARE(hospital(birchOrg)["users"], 0);
        auto central = openCentral(shared.path() + "/central");
        QCOMPARE(central->accountByEmail("admin@birch.example")->organizationId, alderOrg);
    }

    void hospitalAdministratorRefused() {
        for (const char* p : {"/api/platform/hospitals", "/api/platform/roles",
                              "/api/platform/users", "/api/platform/document-reviews"})
            QCOMPARE(alder->get(p, alderAdmin).status, 403);
        QCOMPARE(alder
                     ->post("/api/platform/organisations",
                            {{"organisationName", "Mine"},
                             {"adminFirstName", "A"},
                             {"adminLastName", "B"},
                             {"adminEmail", "a@b.example"}},
                            alderAdmin)
                     .status,
                 403);
    }

    void offlineSaysSo() {
        platform->setCentralOffline(true);
        const Reply r = platform->get("/api/platform/hospitals", op);
        platform->setCentralOffline(false);
        QCOMPARE(r.status, 503);
        QCOMPARE(r.code(), "NEEDS_INTERNET");
    }
};

QTEST_GUILESS_MAIN(TestPlatformTwoClinics)
#include "test_platform_two_clinics.moc"
