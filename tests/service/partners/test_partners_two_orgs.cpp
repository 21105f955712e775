// Two organisations on two local services sharing one central system: Alder adds a clinic with
// its licence and cannot verify it; the platform's staff signed in at Birch choose Alder, verify
// the licence and the provider and activate it; Alder then sees it active and eligible, while
// Birch's own administrator cannot reach Alder's providers. Offline, every route says so.
#include "partners_support.h"

#include <QtTest>

#include <memory>

using namespace partners_test;

// Walks one clinic provider from draft to active through two running services, with each private
// slot continuing where the one before it stopped. Qt Test runs the slots in declaration order,
// and that order matters: the second slot stores the provider and licence ids that later ones put
// in their paths, and the refusal slots need the licence still pending. Tokens and organisation
// ids come from the setup slot. A new slot has to fit the provider's status at its place in the
// sequence.
class TestPartnersTwoOrgs : public QObject {
    Q_OBJECT

    QTemporaryDir shared;
    // Declared after the shared directory, so both services are destroyed before the directory is
    // removed.
    std::unique_ptr<Service> alder, birch;
    std::string alderAdmin, birchAdmin, platform, alderOrg, birchOrg;
    std::string clinicId, licenceId;
    Json birchAccounts = Json::array();

    // The common central directory is what joins the two services; only the clinic name and
    // administrator's address differ between them.
    std::unique_ptr<Service> clinicService(const QString& name, const QString& email) {
        return std::make_unique<Service>(QStringList{
            "VELMORA_CENTRAL_DIR=" + shared.path() + "/central", "VELMORA_ADMIN_EMAIL=" + email,
            "VELMORA_CLINIC_NAME=" + name, "VELMORA_SERVICE_TEST_ROUTES=1"});
    }
    // Names Alder's organisation in the query, joining with "&" when the path already has one:
    // "/api/network/provider-credentials?status=PENDING" gains "&organizationId=...", while
    // "/api/network/providers" gains "?organizationId=...". Needs alderOrg, so it is of use only
    // after setup.
    std::string asAlder(const std::string& path) {
        return path + (path.find('?') == std::string::npos ? "?" : "&") +
               "organizationId=" + alderOrg;
    }

private Q_SLOTS:
    // A failed check here makes Qt Test skip the remaining slots, so they can rely on the tokens
    // and ids being filled in.
    void initTestCase() {
        QVERIFY(shared.isValid());
        alder = clinicService("Alder Clinic", "admin@alder.example");
        birch = clinicService("Birch Clinic", "admin@birch.example");
        const auto a = signin::startAsFirstAdmin(*alder);
        QVERIFY2(!a.token.empty(), alder->errors().constData());
        const auto b = signin::startAsFirstAdmin(*birch);
        QVERIFY2(!b.token.empty(), birch->errors().constData());
        alderAdmin = a.token;
        birchAdmin = b.token;
        alderOrg = signin::organizationOf(*alder);
        birchOrg = signin::organizationOf(*birch);
        // With equal ids, the cross-organisation refusals below would prove nothing.
        QVERIFY(alderOrg != birchOrg);
        // Alder's first sync makes it one of the platform's hospitals, the picker's choices.
        Reply synced = alder->post("/api/desktop/sync/run", Json::object(), alderAdmin);
        QVERIFY2(synced.status == 200, synced.body.dump().c_str());
        // This account signs in at Birch and under Birch's organisation, so its later access to
        // Alder has to come from its role, not from its home.
        platform = seededSignIn(*birch, birchAccounts, "verifier@platform.example",
                                "PLATFORM_SUPPORT_ADMIN", birchOrg, b.siteId);
        QVERIFY(!platform.empty());
    }

    void alderAddsAClinicWithItsLicence() {
        Reply made = alder->post("/api/network/providers",
                                 provider("Lakeside Clinic Ltd", "CLINIC"), alderAdmin);
        QCOMPARE(made.status, 201);
        clinicId = made.text("id");
        QCOMPARE(made.body["networkStatus"], "DRAFT");
        QCOMPARE(alder
                     ->post("/api/network/providers/" + clinicId + "/locations",
                            location("Main site"), alderAdmin)
                     .status,
                 201);
        // The far-off expiry keeps the licence in date whenever the test runs, and the same date
        // is read back once the clinic is active.
        Reply up =
            multipart(*alder, "/api/network/providers/" + clinicId + "/credentials", alderAdmin,
                      {{"credentialType", "FACILITY_LICENCE"},
                       {"credentialNumber", "FL-2231"},
                       {"expiryDate", "2099-06-30"}},
                      "licence.pdf", kPdf);
        QCOMPARE(up.status, 201);
        QCOMPARE(up.body["verificationStatus"], "PENDING");
        licenceId = up.text("id");
        QCOMPARE(alder
                     ->post("/api/network/providers/" + clinicId + "/transition",
                            {{"action", "SUBMIT"}}, alderAdmin)
                     .body["networkStatus"],
                 "APPLICATION_SUBMITTED");
    }

    // Tries both steps kept for the platform, verifying and starting the review, between two reads
    // of the provider. Comparing updatedAt as well as the status also catches a refused request
    // that still touched the record.
    void alderCannotVerifyItsOwn() {
        const Json before = alder->get("/api/network/providers/" + clinicId, alderAdmin).body;
        Reply v = alder->post("/api/network/provider-credentials/" + licenceId + "/verify",
                              {{"method", "DOCUMENT_REVIEW"}}, alderAdmin);
        QCOMPARE(v.status, 403);
        QVERIFY(!v.message().empty());
        Reply move = alder->post("/api/network/providers/" + clinicId + "/transition",
                                 {{"action", "START_REVIEW"}}, alderAdmin);
        QCOMPARE(move.status, 403);
        QCOMPARE(alder->get("/api/network/provider-context", alderAdmin).body["canVerify"], false);
        const Json after = alder->get("/api/network/providers/" + clinicId, alderAdmin).body;
        QCOMPARE(after["networkStatus"], before["networkStatus"]);
        QCOMPARE(after["updatedAt"], before["updatedAt"]);
    }

    // Expects two kinds of refusal: 403 when Birch's administrator names Alder's organisation, and
    // 404 when the request stays in Birch's scope, where Alder's provider id is not found.
    void birchsOwnAdministratorCannotReachAlder() {
        for (const char* path : {"/api/network/providers", "/api/network/provider-context",
                                 "/api/network/provider-credentials?status=PENDING"}) {
            Reply r = birch->get(asAlder(path), birchAdmin);
            QCOMPARE(r.status, 403);
            QVERIFY(!r.message().empty());
        }
        Reply v = birch->post(asAlder("/api/network/provider-credentials/" + licenceId + "/verify"),
                              {{"method", "DOCUMENT_REVIEW"}}, birchAdmin);
        QCOMPARE(v.status, 403);
        // Alder's ids mean nothing in Birch's own scope.
        QCOMPARE(birch->get("/api/network/providers/" + clinicId, birchAdmin).status, 404);
        QCOMPARE(birch
                     ->call("PATCH", "/api/network/providers/" + clinicId,
                            Json{{"website", "https://forged.example"}}, birchAdmin)
                     .status,
                 404);
        QCOMPARE(birch
                     ->post("/api/network/providers/" + clinicId + "/transition",
                            {{"action", "SUBMIT"}}, birchAdmin)
                     .status,
                 404);
        // Read through Alder, because the 404 given to Birch does not by itself show that the
        // PATCH wrote nothing.
        QVERIFY(
            alder->get("/api/network/providers/" + clinicId, alderAdmin).body["website"].is_null());
        // Without the scope Birch sees only its own, empty list.
        QCOMPARE(birch->get("/api/network/providers", birchAdmin).body.size(), 0u);
        // An organisation the network does not know is refused to the platform too.
        QCOMPARE(birch->get("/api/network/providers?organizationId=nobody", platform).status, 403);
    }

    void thePlatformVerifiesAndActivatesForAlder() {
        const Json ctx = birch->get(asAlder("/api/network/provider-context"), platform).body;
        QCOMPARE(ctx["canVerify"], true);
        QCOMPARE(ctx["canChooseOrganisation"], true);
        bool listsAlder = false;
        // Asks only that Alder is among the choices, since other organisations may be listed too.
        for (const auto& o : ctx["organisations"])
            listsAlder = listsAlder || o["id"] == alderOrg;
        QVERIFY(listsAlder);

        const Json pending =
            birch->get(asAlder("/api/network/provider-credentials?status=PENDING"), platform).body;
        // Exactly one also shows that the refused attempts in the earlier slots left the licence
        // pending.
        QVERIFY2(pending.size() == 1u, pending.dump().c_str());
        QCOMPARE(pending[0]["providerName"], "Lakeside Clinic Ltd");
        // Tried while the application is only submitted and the licence unverified. The answer is
        // 409, not 403: the role may act, but the provider's state does not allow it yet.
        Reply early = birch->post(asAlder("/api/network/providers/" + clinicId + "/transition"),
                                  {{"action", "ACTIVATE"}}, platform);
        QCOMPARE(early.status, 409);

        Reply v = birch->post(
            asAlder("/api/network/provider-credentials/" + licenceId + "/verify"),
            {{"method", "REGULATOR_REGISTER_CHECK"}, {"source", "Public register"}}, platform);
        QCOMPARE(v.status, 200);
        QCOMPARE(v.body["isCurrent"], true);
        // Each move starts from the status the last one left, so the first failure ends the slot
        // and prints the reply.
        for (const char* action : {"START_REVIEW", "VERIFY", "ACTIVATE"}) {
            Reply m = birch->post(asAlder("/api/network/providers/" + clinicId + "/transition"),
                                  {{"action", action}}, platform);
            QVERIFY2(m.status == 200, m.body.dump().c_str());
        }
    }

    // Reads through Alder's own service what was written through Birch's, with no sync run in
    // between.
    void alderSeesItActiveAndEligible() {
        const Json list = alder->get("/api/network/providers", alderAdmin).body;
        // The array check matters because size() on a JSON object counts its keys, so a one-key
        // error reply would otherwise pass as one provider.
        QVERIFY2(list.size() == 1u && list.is_array(), list.dump().c_str());
        QVERIFY2(list[0]["networkStatus"] == "ACTIVE", list.dump().c_str());
        QCOMPARE(list[0]["eligibilityStatus"], "ELIGIBLE");
        // One valid out of one required: the verified facility licence is all this clinic needs.
        QCOMPARE(list[0]["requiredCredentials"], Json({{"valid", 1}, {"total", 1}}));
        QCOMPARE(list[0]["licenceExpiry"]["expiryDate"], "2099-06-30");
        const Json detail = alder->get("/api/network/providers/" + clinicId, alderAdmin).body;
        QCOMPARE(detail["eligibility"]["eligible"], true);
        QCOMPARE(detail["eligibility"]["capabilities"]["canReceiveNewReferrals"], true);
        const Json history = detail["statusHistory"];
        // The newest entry is last, and its role shows that the platform, not Alder's
        // administrator, made the final move.
        QCOMPARE(history.back()["toStatus"], "ACTIVE");
        QCOMPARE(history.back()["byRole"], "PLATFORM_SUPPORT_ADMIN");
    }

    // Covers reads and writes alike. The POSTs carry empty bodies and must still get 503, so the
    // offline answer has to come before any complaint about the content. Keep this slot last: a
    // failed check leaves before the connection is restored, and a later slot would find Alder
    // offline.
    void offlineEveryRouteSaysSo() {
        alder->setCentralOffline(true);
        for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
                 {"GET", "/api/network/providers"},
                 {"GET", "/api/network/provider-context"},
                 {"POST", "/api/network/providers"},
                 {"POST", "/api/network/providers/" + clinicId + "/transition"}}) {
            Reply r = alder->call(method, path, Json::object(), alderAdmin);
            QCOMPARE(r.status, 503);
            QCOMPARE(r.code(), std::string("NEEDS_INTERNET"));
            QVERIFY(r.message().find("internet") != std::string::npos);
        }
        // The same service must answer again without a restart.
        alder->setCentralOffline(false);
        QCOMPARE(alder->get("/api/network/providers", alderAdmin).status, 200);
    }
};

// Runs on a core application without a GUI. The .moc include below is needed because the Q_OBJECT
// class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestPartnersTwoOrgs)
#include "test_partners_two_orgs.moc"
