// Two hospitals on two local services and the platform's operator on a third, all sharing one
// central system: the hospitals are listed with their counts once they sync, a rename reaches
// the central organisation, a role default reaches a hospital's doctor at its next sync unless
// the hospital saved its own, a hospital's upload is reviewed from the console, a move is all
// or nothing and refused for a hospital that keeps records online, the operators' own
// organisation is no hospital, a hospital's administrator is refused the platform's routes,
// and offline the console says so.
#include "../partners/partners_support.h"
#include "access/central_store.h"
#include "signin_harness.h"

#include <QtTest>

using namespace signin;

namespace {
// Shared by the three first administrators and the seeded platform accounts. The upload test sends
// it again to unlock Alder's online session, so it has to match what startAsFirstAdmin was given.
const std::string kPassword = "Correct-Horse-42";
// Seeded as the operator's mfaSecret and passed to codeNow for the step-up, so both places must
// use the same value.
const std::string kSecret = "JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI";

// Opens the central store directly, without HTTP, so a test can check what was really stored and
// not only what a route reports. The folder must be the one handed to the services in
// VELMORA_CENTRAL_DIR, and it is opened as shared because they are still running on it.
std::unique_ptr<svc::LocalCentral> openCentral(const QString& folder) {
    svc::LocalCentral::Options o;
    o.folder = folder.toStdString();
    o.installationId = "the-suite";
    o.shared = true;
    return std::make_unique<svc::LocalCentral>(o);
}
} // namespace

// Qt Test runs the slots in the order they are declared, and later ones build on earlier ones. The
// patient added in the first makes Alder's move refusable, the rename decides which name confirms
// that move, and the step-up token is fetched one slot before the move uses it. Reordering the
// slots, or running one alone, can therefore break it.
class TestPlatformTwoClinics : public QObject {
    Q_OBJECT

    QTemporaryDir shared;
    // Declared after the temporary folder, so they are destroyed before it: the services stop
    // using the central store before its folder is removed.
    std::unique_ptr<Service> alder, birch, platform;
    // Bearer tokens for the two administrators, the operator (op) and Alder's doctor, next to the
    // ids of the organisations and Alder's site. initTestCase fills them and the slots only read
    // them.
    std::string alderAdmin, birchAdmin, alderOrg, birchOrg, alderSite, op, alderDoctor;
    // Set by theOperatorsOwnOrganisationIsNoHospital and used again by moveIsAllOrNothing, which
    // checks first that it is not empty.
    std::string stepUpToken;

    // The services differ only in clinic name and administrator email. The same central folder is
    // what lets one see what another sent, and the test routes are needed later to inject a failed
    // move and a search connection.
    std::unique_ptr<Service> service(const QString& name, const QString& email) {
        return std::make_unique<Service>(QStringList{
            "VELMORA_CENTRAL_DIR=" + shared.path() + "/central", "VELMORA_ADMIN_EMAIL=" + email,
            "VELMORA_CLINIC_NAME=" + name, "VELMORA_SERVICE_TEST_ROUTES=1"});
    }
    // Runs a sync on demand, so a test can assert the state just before and just after one.
    Reply sync(Service& s, const std::string& token) {
        return s.call("POST", "/api/desktop/sync/run", std::nullopt, token);
    }
    // Finds one hospital in the operator's list, asking the platform afresh on every call. An id
    // that is not listed gives a null Json, which the tests use to mean "not a listed hospital".
    // Whole results can also be compared to show that nothing changed.
    Json hospital(const std::string& id) {
        const Reply r = platform->get("/api/platform/hospitals", op);
        for (const auto& h : r.body["data"])
            if (h["id"] == id)
                return h;
        return Json();
    }
    // Sends a request with its own client because the x-mfa-step-up header has to go along. It
    // always acts as the operator on the platform service; the token argument is the step-up
    // token, not the bearer token.
    Reply withStepUp(const std::string& method, const std::string& path, const Json& body,
                     const std::string& token) {
        httplib::Client c("127.0.0.1", platform->port());
        httplib::Headers h = {{"x-desktop-token", platform->desktopToken()},
                              {"authorization", "Bearer " + op},
                              {"x-mfa-step-up", token}};
        // Any method other than PATCH, DELETE and GET is sent as POST. GET ignores the body, so
        // its callers pass nullptr.
        auto res = method == "PATCH"    ? c.Patch(path, h, body.dump(), "application/json")
                   : method == "DELETE" ? c.Delete(path, h, body.dump(), "application/json")
                   : method == "GET"    ? c.Get(path, h)
                                        : c.Post(path, h, body.dump(), "application/json");
        Reply r;
        // With no response the Reply stays as it was constructed, and the caller's status check
        // reports the failure.
        if (res) {
            r.status = res->status;
            // Exceptions are switched off, so a body that is not JSON becomes a discarded value
            // and does not throw out of the test.
            r.body = Json::parse(res->body, nullptr, false);
        }
        return r;
    }

private Q_SLOTS:
    // Runs before the other slots; if a check fails here, Qt Test skips them all, so they can rely
    // on the tokens and ids being set.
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
        // The first seed carries no mfaSecret, so email and password are the whole sign-in at this
        // point. The secret is added only afterwards, once op is held.
        const Reply in =
            platform->post("/api/desktop/auth/online-sign-in",
                           {{"email", "operator@platform.example"}, {"password", kPassword}});
        op = in.text("accessToken");
        QVERIFY2(!op.empty(), in.body.dump().c_str());
        // Seeds the same email again, now with the secret that the later step-up code is computed
        // from.
        platform->writeSeed({{"accounts",
                              {{{"email", "operator@platform.example"},
                                {"password", kPassword},
                                {"role", "PLATFORM_SUPER_ADMIN"},
                                {"organizationId", organizationOf(*platform)},
                                {"mfaSecret", kSecret}}}}});
        // This doctor is Alder's second user, which the count of 2 in the first test depends on.
        alderDoctor = signInStaff(*alder, alderAdmin, alderSite, "doc@alder.example", "DOCTOR");
        QVERIFY(!alderDoctor.empty());
    }

    void listedWithTheirCountsAfterSyncing() {
        // Having a first administrator on the local service is not enough to be listed; the entry
        // appears only after the sync below.
        QVERIFY(hospital(alderOrg).is_null());
        // This one patient gives the count of 1 below and is later the record that stops Alder
        // from being moved.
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
        // The name is sent with a space on each side and is expected back trimmed, as "Alder
        // Hospital". The move test confirms with this new name.
        QCOMPARE(platform
                     ->call("PATCH", "/api/platform/hospitals/" + alderOrg,
                            Json{{"name", " Alder Hospital "}}, op)
                     .status,
                 200);
        auto central = openCentral(shared.path() + "/central");
        QCOMPARE(central->organization(alderOrg)->value("name", ""), "Alder Hospital");
    }

    void roleDefaultReachesTheDoctorUnlessTheHospitalSavedItsOwn() {
        // The starting point: the doctor is refused before anything changes, so the later success
        // can only come from the new default. The same token is used throughout, which shows that
        // no new sign-in is needed.
        QCOMPARE(alder->get("/api/expenditures?site_id=" + alderSite, alderDoctor).status, 403);
        // Takes the doctor's full permission list, switches on one flag and sends the whole list
        // back, so the other features keep their values.
        Json roles = platform->get("/api/platform/roles", op).body["roles"];
        Json perms;
        for (const auto& r : roles)
            if (r["role"] == "DOCTOR")
                perms = r["perms"];
        // Iterates by reference, since the edit has to land in perms itself.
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
        // Only the permission is under test, so any status but 403 is accepted.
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
        // Syncing after the hospital's own save gives the platform's default, still canView true,
        // a chance to overwrite it. The 403 that follows shows it did not.
        QCOMPARE(sync(*alder, alderAdmin).status, 200);
        QCOMPARE(alder->get("/api/expenditures?site_id=" + alderSite, alderDoctor).status, 403);
    }

    // What a hospital uploads for its verification is listed, whoever's it is, and each row's
    // decision reaches it; a rejection asking for a replacement is a request to that hospital.
    void aHospitalsUploadIsReviewedFromTheConsole() {
        using partners_test::multipart;
        // The profile is created, from an empty object, before the first document is uploaded.
        QCOMPARE(
            alder->post("/api/network/hospital-verification/profile", Json::object(), alderAdmin)
                .status,
            201);
        // Uploads a licence that replaces nothing. The replacement further down is posted
        // separately because it must also carry replacesCredentialId.
        const auto upload = [&](const char* number) {
            return multipart(*alder, "/api/network/hospital-verification/documents", alderAdmin,
                             {{"credentialType", "FACILITY_LICENCE"},
                              {"credentialNumber", number},
                              {"expiryDate", "2031-01-31"}},
                             "licence.pdf", partners_test::kPdf);
        };
        const Reply first = upload("FL-1");
        QVERIFY2(first.status == 201, first.body.dump().c_str());
        // Asks the platform again on each call, so the result follows every upload and decision.
        const auto pending = [&] {
            return platform->get("/api/platform/document-reviews?status=PENDING&type=&q=", op)
                .body["data"];
        };
        Json rows = pending();
        QCOMPARE(rows.size(), 1u);
        QCOMPARE(rows[0]["id"], first.body["id"]);
        QCOMPARE(rows[0]["ownerOrganizationId"], alderOrg);
        QCOMPARE(rows[0]["credentialType"], "FACILITY_LICENCE");
        QCOMPARE(rows[0]["credentialNumber"], "FL-1");
        QVERIFY(!rows[0]["providerName"].get<std::string>().empty());
        // The row describes the document but does not expose the id of its stored file.
        QVERIFY(!rows[0].contains("fileId"));
        // The console's paths: the row's id, its owner as the organisation.
        const std::string base = "/api/network/provider-credentials/";
        const std::string owner = "?organizationId=" + alderOrg;
        // The rejection takes the row off the pending list, and requestReplacement turns it into a
        // request whose reason is the text sent as notes.
        QCOMPARE(platform
                     ->post(base + first.text("id") + "/reject" + owner,
                            {{"notes", "The scan is cut off."}, {"requestReplacement", true}}, op)
                     .status,
                 200);
        QVERIFY(pending().empty());
        Json requests = platform->get("/api/platform/document-requests", op).body["data"];
        QCOMPARE(requests.size(), 1u);
        QCOMPARE(requests[0]["organizationId"], alderOrg);
        QCOMPARE(requests[0]["reason"], "The scan is cut off.");
        QCOMPARE(requests[0]["credentialType"], "FACILITY_LICENCE");
        // The hospital's own page is an online record: read inside its online session.
        QCOMPARE(
            alder->post("/api/desktop/review/unlock", {{"password", kPassword}}, alderAdmin).status,
            200);
        const Json page =
            alder->get("/api/network/hospital-verification", alderAdmin).body["checklist"];
        // The hospital sees the same single request that the console listed.
        QCOMPARE(page["requests"].size(), 1u);

        // The replacement answers the request and is verified from its own row.
        Reply replaced =
            multipart(*alder, "/api/network/hospital-verification/documents", alderAdmin,
                      {{"credentialType", "FACILITY_LICENCE"},
                       {"credentialNumber", "FL-2"},
                       {"expiryDate", "2031-01-31"},
                       {"replacesCredentialId", first.text("id")}},
                      "licence.pdf", partners_test::kPdf);
        QVERIFY2(replaced.status == 201, replaced.body.dump().c_str());
        // The upload alone closes the request; the new document has not been verified yet.
        QVERIFY(platform->get("/api/platform/document-requests", op).body["data"].empty());
        rows = pending();
        QCOMPARE(rows.size(), 1u);
        QCOMPARE(rows[0]["credentialNumber"], "FL-2");
        const Reply verified =
            platform->post(base + rows[0]["id"].get<std::string>() + "/verify" + owner,
                           {{"method", "DOCUMENT_REVIEW"}}, op);
        QVERIFY2(verified.status == 200, verified.body.dump().c_str());
        QCOMPARE(verified.body["verificationStatus"], "VERIFIED");
        // No status is picked, so decided documents count as well: FL-1 rejected and FL-2 verified
        // make a total of 2, while limit=1 returns a single row.
        const Json all =
            platform->get("/api/platform/document-reviews?status=&limit=1&count=true", op).body;
        QCOMPARE(all["total"], 2);
        QCOMPARE(all["data"].size(), 1u);
        // Only FL-2 counts here, as FL-1 was rejected.
        QCOMPARE(platform->get("/api/platform/hospitals/" + alderOrg + "/listing-status", op)
                     .body["verification"]["verifiedDocuments"],
                 1);
    }

    void theOperatorsOwnOrganisationIsNoHospital() {
        const std::string own = organizationOf(*platform);
        // One step-up serves every call in this slot and the next.
        const Reply up = platform->post("/api/auth/mfa/step-up", {{"token", codeNow(kSecret)}}, op);
        QCOMPARE(up.status, 200);
        stepUpToken = up.text("stepUpToken");
        const std::string path = "/api/platform/hospitals/" + own;
        // The confirmation matches the organisation's name apart from case, and the step-up is
        // valid, so the 404s below come from the organisation not being a hospital.
        const Json confirm = {{"confirmName", "velmora platform"}};
        QCOMPARE(withStepUp("PATCH", path, {{"name", "Renamed"}}, stepUpToken).status, 404);
        QCOMPARE(withStepUp("GET", path + "/listing-status", nullptr, stepUpToken).status, 404);
        QCOMPARE(withStepUp("DELETE", path, confirm, stepUpToken).status, 404);
        // Tried as the source of a move here and as the target just below, where Birch is the
        // source and is confirmed by its own name.
        Json from = confirm;
        from["targetId"] = alderOrg;
        QCOMPARE(withStepUp("POST", path + "/move-data", from, stepUpToken).status, 404);
        const Json into = {{"targetId", own}, {"confirmName", "birch clinic"}};
        QCOMPARE(withStepUp("POST", "/api/platform/hospitals/" + birchOrg + "/move-data", into,
                            stepUpToken)
                     .status,
                 404);
        // Read from the store to show that neither the rename, the delete nor the moves left a
        // trace, and that the operator's account is still in place.
        auto central = openCentral(shared.path() + "/central");
        QCOMPARE(central->organization(own)->value("name", ""), "Velmora Platform");
        QCOMPARE(central->accountByEmail("operator@platform.example")->organizationId, own);
    }

    // A hospital that keeps records online is not moved; one with nothing but its sites and
    // staff is, whole, and never with the platform's own accounts.
    void moveIsAllOrNothing() {
        QVERIFY(!stepUpToken.empty());
        // Cedar exists only centrally, with no local service, so it has its one site and its
        // administrator but no patients.
        const Reply made = platform->post("/api/platform/organisations",
                                          {{"organisationName", "Cedar Clinic"},
                                           {"adminFirstName", "Cleo"},
                                           {"adminLastName", "Cedar"},
                                           {"adminEmail", "admin@cedar.example"}},
                                          op);
        QCOMPARE(made.status, 201);
        const std::string cedar = made.text("id");
        // The helper has a platform role but belongs to Cedar, so the move has to leave this
        // account behind.
        platform->writeSeed({{"accounts",
                              {{{"email", "operator@platform.example"},
                                {"password", kPassword},
                                {"role", "PLATFORM_SUPER_ADMIN"},
                                {"organizationId", organizationOf(*platform)},
                                {"mfaSecret", kSecret}},
                               {{"email", "helper@platform.example"},
                                {"password", kPassword},
                                {"role", "PLATFORM_SUPPORT_ADMIN"},
                                {"organizationId", cedar}}}}});
        platform->get("/api/desktop/status"); // applies the seed

        // A snapshot for checking that the refused move and the failed one both leave Alder
        // exactly as it was.
        const Json alderBefore = hospital(alderOrg);
        // Confirmed with the name given by renamedCentrally. The refusal comes from the patient
        // synced in the first test, which is why the message has to mention patients.
        const Reply held =
            withStepUp("POST", "/api/platform/hospitals/" + alderOrg + "/move-data",
                       {{"targetId", birchOrg}, {"confirmName", "alder hospital"}}, stepUpToken);
        QCOMPARE(held.status, 409);
        QCOMPARE(held.body.value("code", ""), "HOLDS_ONLINE_RECORDS");
        QVERIFY(held.body.value("message", "").find("patients") != std::string::npos);
        QCOMPARE(hospital(alderOrg), alderBefore);

        // Alder is now the target. Its own patients do not prevent that, since it is the source
        // that must hold no online records.
        const Json body = {{"targetId", alderOrg}, {"confirmName", "cedar clinic"}};
        const std::string path = "/api/platform/hospitals/" + cedar + "/move-data";
        const Json before = hospital(cedar);
        // Makes the next move fail partway. It has to be switched off again before the real move
        // below.
        platform->post("/api/test/platform/fail-move", {{"halfway", true}});
        QCOMPARE(withStepUp("POST", path, body, stepUpToken).status, 409);
        platform->post("/api/test/platform/fail-move", {{"halfway", false}});
        // Both sides are compared, so a site or user that had left Cedar or reached Alder before
        // the failure would show up.
        QCOMPARE(hospital(cedar), before);
        QCOMPARE(hospital(alderOrg), alderBefore);

        // The same path and body now succeed, so the earlier 409 came from the injected failure
        // and not from the request.
        const Reply moved = withStepUp("POST", path, body, stepUpToken);
        QVERIFY2(moved.status == 200, moved.body.dump().c_str());
        // One user moved: Cedar's administrator. The helper is not counted.
        QCOMPARE(moved.body["moved"], Json({{"sites", 1}, {"users", 1}, {"patients", 0}}));
        QCOMPARE(hospital(alderOrg)["sites"], alderBefore["sites"].get<int>() + 1);
        // Zero although the helper still belongs to Cedar, as the last check shows: the listed
        // count leaves out platform accounts.
        QCOMPARE(hospital(cedar)["users"], 0);
        auto central = openCentral(shared.path() + "/central");
        QCOMPARE(central->accountByEmail("admin@cedar.example")->organizationId, alderOrg);
        QCOMPARE(central->accountByEmail("helper@platform.example")->organizationId, cedar);
    }

    void theSearchConsoleIsReadFromItsConnection() {
        // Reads the flag afresh each time, so the three checks follow it from false to true and
        // back. The connection is made through a test route but removed through the platform's
        // own.
        const auto connected = [&] {
            return platform->get("/api/platform/seo/intelligence", op)
                .body["searchConsoleConnected"];
        };
        QCOMPARE(connected(), false);
        QCOMPARE(platform
                     ->post("/api/test/market/search-console",
                            {{"connected", true}, {"property", "sc-domain:velmora.example"}}, op)
                     .status,
                 201);
        QCOMPARE(connected(), true);
        QCOMPARE(
            platform->call("DELETE", "/api/platform/seo/gsc/connection", std::nullopt, op).status,
            200);
        QCOMPARE(connected(), false);
    }

    // The token is valid on Alder's own service and works there in the other tests, so 403 is
    // about the role. Both reading and creating are covered.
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
        // Put back online before the checks, because a failing QCOMPARE returns at once and would
        // leave the platform offline.
        platform->setCentralOffline(false);
        QCOMPARE(r.status, 503);
        QCOMPARE(r.code(), "NEEDS_INTERNET");
    }
};

// Supplies main with a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestPlatformTwoClinics)
#include "test_platform_two_clinics.moc"
