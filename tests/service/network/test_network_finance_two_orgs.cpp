// Two organisations on two local services sharing one central system: Birch refers a patient to
// Alder, Alder completes the service, Birch's check makes the financial record, Birch settles
// Alder's payable, Alder disputes it and Birch resolves the dispute; Alder never reaches Birch's
// records.
#include "signin_harness.h"

#include <QtTest>

using namespace signin;

// Qt Test runs the slots in the order they are declared, and they depend on it: the first stores
// the referral id, the second stores the settlement and dispute ids, and the third builds its
// paths from all of them. Moving a slot or running one alone leaves those ids empty.
class TestNetworkFinanceTwoOrgs : public QObject {
    Q_OBJECT

    QTemporaryDir shared;
    // Members are destroyed in reverse order, so both services go before the temporary directory
    // they keep their central data in.
    std::unique_ptr<Service> alder, birch;
    std::string alderAdmin, birchAdmin, alderOrg, birchOrg;
    std::string referral, settlement, dispute;

    // Both services get the same central directory, and that is how they meet. Only the clinic
    // name and administrator's address differ, so a change here affects both sides.
    std::unique_ptr<Service> clinicService(const QString& name, const QString& email) {
        return std::make_unique<Service>(QStringList{
            "VELMORA_CENTRAL_DIR=" + shared.path() + "/central", "VELMORA_ADMIN_EMAIL=" + email,
            "VELMORA_CLINIC_NAME=" + name, "VELMORA_SERVICE_TEST_ROUTES=1"});
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(shared.isValid());
        alder = clinicService("Alder Clinic", "admin@alder.example");
        birch = clinicService("Birch Clinic", "admin@birch.example");
        const FirstAdmin a = startAsFirstAdmin(*alder);
        QVERIFY2(!a.token.empty(), alder->errors().constData());
        const FirstAdmin b = startAsFirstAdmin(*birch);
        QVERIFY2(!b.token.empty(), birch->errors().constData());
        alderAdmin = a.token;
        birchAdmin = b.token;
        alderOrg = organizationOf(*alder);
        birchOrg = organizationOf(*birch);
        QVERIFY(!alderOrg.empty() && alderOrg != birchOrg);
    }

    // The terms belong to Birch, the paying side, and must be stored before the sync that prices
    // the referral with them.
    void aldersCompletedServiceGetsOneRecordAtBirch() {
        QCOMPARE(
            birch
                ->post("/api/test/network/finance/terms",
                       {{"providerId", alderOrg},
                        {"providerSharePercent", 90},
                        {"prices", {{"Echocardiogram", {{"amount", 400}, {"currency", "USD"}}}}}},
                       birchAdmin)
                .status,
            200);
        Reply made = birch->post("/api/test/network/referrals",
                                 {{"direction", "OUTGOING"},
                                  {"otherOrganizationId", alderOrg},
                                  {"providerName", "Alder Clinic"},
                                  {"patientName", "Nia Bell"},
                                  {"serviceName", "Echocardiogram"}},
                                 birchAdmin);
        QCOMPARE(made.status, 201);
        referral = made.text("id");
        // Alder moves the referral by the id Birch was given, which works only because both
        // services see the same central record.
        QCOMPARE(alder
                     ->post("/api/test/network/referrals/" + referral + "/move",
                            {{"status", "SERVICE_COMPLETED"}}, alderAdmin)
                     .status,
                 200);
        QCOMPARE(
            birch->post("/api/network/finance/sync", Json::object(), birchAdmin).body["created"],
            Json(1));
        // A second sync over the same completed referral must create nothing, so repeating it
        // cannot pay Alder twice.
        QCOMPARE(
            birch->post("/api/network/finance/sync", Json::object(), birchAdmin).body["created"],
            Json(0));
        // The transaction is looked up by the referral's id; no separate transaction id is needed.
        const Reply rec = birch->get("/api/network/finance/transactions/" + referral, birchAdmin);
        QCOMPARE(rec.status, 200);
        // The price of 400 at a 90 percent provider share gives 400 × 0.90 = 360 payable to Alder.
        QCOMPARE(rec.body["providerPayableAmount"], Json(360.0));
        // Alder's own sync makes nothing of a referral it received.
        QCOMPARE(
            alder->post("/api/network/finance/sync", Json::object(), alderAdmin).body["created"],
            Json(0));
    }

    void birchSettlesAndAlderDisputes() {
        // The period is wide enough to take in the transaction on whatever day the test runs. It
        // is the only one, so the total equals its payable of 360.
        Reply st = birch->post("/api/network/finance/settlements",
                               {{"providerId", alderOrg},
                                {"currency", "USD"},
                                {"periodStart", "2000-01-01"},
                                {"periodEnd", "2999-12-31"}},
                               birchAdmin);
        QCOMPARE(st.status, 201);
        settlement = st.text("id");
        QCOMPARE(st.body["total"], Json(360.0));
        // Alder raises the dispute with its own token but names Birch as the organisation, since
        // the settlement is Birch's.
        Reply raised = alder->post("/api/test/network/finance/disputes",
                                   {{"organizationId", birchOrg},
                                    {"providerName", "Alder Clinic"},
                                    {"settlementId", settlement},
                                    {"reason", "The agreed share is 95%"}},
                                   alderAdmin);
        QCOMPARE(raised.status, 201);
        dispute = raised.text("id");

        const Reply list = birch->get("/api/network/finance/disputes", birchAdmin);
        // A failed check leaves the slot here, so reading element 0 for its version below never
        // meets an empty list.
        QVERIFY2(list.body.is_array() && list.body.size() == 1, list.body.dump().c_str());
        // Alder pays no one here: its own list holds none of Birch's disputes.
        QCOMPARE(alder->get("/api/network/finance/disputes", alderAdmin).body, Json::array());
        // The version comes from the list just read, so the decision is made against the dispute
        // as Birch last saw it.
        const Reply resolved = birch->post("/api/network/finance/disputes/" + dispute + "/resolve",
                                           {{"status", "RESOLVED"},
                                            {"notes", "Share confirmed at 90%"},
                                            {"expectedVersion", list.body[0]["version"]}},
                                           birchAdmin);
        QCOMPARE(resolved.status, 200);
        const Reply seen = alder->get("/api/test/network/finance/disputes/" + dispute, alderAdmin);
        QCOMPARE(seen.body["status"], Json("RESOLVED"));
        QCOMPARE(seen.body["resolutionNotes"], Json("Share confirmed at 90%"));
    }

    void alderNeverReachesBirchsRecords() {
        struct Case {
            std::string method, path;
        };
        const std::vector<Case> cases = {
            {"GET", "/api/network/finance/transactions/" + referral},
            {"GET", "/api/network/finance/settlements/" + settlement},
            {"POST", "/api/network/finance/transactions/" + referral + "/void"},
            {"POST", "/api/network/finance/disputes/" + dispute + "/resolve"},
        };
        for (const auto& c : cases) {
            // One body serves both POST routes: the reason is for the void, the status and version
            // for the resolve. The expected answer is 404 rather than 403, which does not tell
            // Alder that the id exists.
            const Reply r =
                c.method == "GET"
                    ? alder->get(c.path, alderAdmin)
                    : alder->post(c.path,
                                  {{"reason", "x"}, {"status", "REJECTED"}, {"expectedVersion", 1}},
                                  alderAdmin);
            QVERIFY2(r.status == 404, (c.path + " " + r.body.dump()).c_str());
        }
        QCOMPARE(alder->get("/api/network/finance/transactions?", alderAdmin).body["total"],
                 Json(0));
        // Read back as Birch, the record is still active, so the refused void changed nothing.
        QCOMPARE(
            birch->get("/api/network/finance/transactions/" + referral, birchAdmin).body["status"],
            Json("ACTIVE"));
    }
};

QTEST_GUILESS_MAIN(TestNetworkFinanceTwoOrgs)
#include "test_network_finance_two_orgs.moc"
