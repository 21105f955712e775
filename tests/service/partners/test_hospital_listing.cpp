// The organisation's one hospital listing: the network bookings page's participation card and
// the hospital's verification name the same record on every read, also when two hospital
// records were kept from before a second one was refused; a second "hospital itself" is
// refused with the existing record to open.
#include "partners_support.h"

#include <QtTest>

#include <memory>

using namespace partners_test;

class TestHospitalListing : public QObject {
    Q_OBJECT

    std::unique_ptr<Service> s;
    std::string admin, platform, site, org, hospital;
    Json accounts = Json::array();

    // The add-provider dialog's body for "The hospital itself".
    Json itself(const std::string& name) {
        Json body = provider(name, "HOSPITAL");
        body["linkedOrganizationId"] = org;
        return body;
    }
    std::string participationHospital() {
        return s->get("/api/network-bookings/participation", admin).text("hospitalProviderId");
    }
    std::string verificationHospital() {
        const Json v = s->get("/api/network/hospital-verification", admin).body;
        return v.contains("profile") ? v["profile"].value("id", "") : std::string();
    }

private Q_SLOTS:
    void initTestCase() {
        s = std::make_unique<Service>(QStringList{"VELMORA_SERVICE_TEST_ROUTES=1"});
        const auto a = signin::startAsFirstAdmin(*s);
        QVERIFY2(!a.token.empty(), s->errors().constData());
        admin = a.token;
        site = a.siteId;
        org = signin::organizationOf(*s);
        platform =
            seededSignIn(*s, accounts, "staff@platform.example", "PLATFORM_SUPER_ADMIN", org, site);
        QVERIFY(!platform.empty());
        // The verification page reads online records: the administrator opens the session.
        QCOMPARE(s->post("/api/desktop/review/unlock", {{"password", "Correct-Horse-42"}}, admin)
                     .body["unlocked"],
                 true);
        Reply made = s->post("/api/network/providers", itself("Mengo Hospital"), admin);
        QCOMPARE(made.status, 201);
        hospital = made.text("id");
    }

    void aSecondHospitalItselfIsRefused() {
        for (const std::string& token : {admin, platform}) {
            Reply again = s->post("/api/network/providers?organizationId=" + org,
                                  itself("Mengo Teaching Hospital"), token);
            QCOMPARE(again.status, 409);
            QCOMPARE(again.code(), std::string("HOSPITAL_EXISTS"));
            // The dialog shows its duplicate notice for a sentence that says "already".
            QVERIFY2(again.text("message").find("already") != std::string::npos,
                     again.body.dump().c_str());
            QCOMPARE(again.text("existingId"), hospital);
        }
        QCOMPARE(
            s->post("/api/network/hospital-verification/profile", Json::object(), admin).status,
            409);
        // Departments attach to it, and another hospital is still a partner.
        Json pharmacy = provider("Mengo Pharmacy", "PHARMACY");
        pharmacy["linkedOrganizationId"] = org;
        pharmacy["parentProviderId"] = hospital;
        pharmacy["ownershipType"] = "HOSPITAL_OWNED";
        QCOMPARE(s->post("/api/network/providers", pharmacy, admin).status, 201);
        QCOMPARE(s->post("/api/network/providers", provider("Kibuli Hospital", "HOSPITAL"), admin)
                     .status,
                 201);
        int hospitals = 0;
        for (const auto& p : s->get("/api/network/providers", admin).body)
            hospitals += p.value("providerType", "") == "HOSPITAL";
        QCOMPARE(hospitals, 2);
    }

    void everyReadNamesTheSameHospital() {
        // A second hospital itself kept from before the rule: newer, active, and with the id
        // that comes first.
        Reply kept = s->post("/api/test/partners/providers",
                             {{"id", "00000000-0000-4000-8000-000000000001"},
                              {"legalEntityName", "Mengo Hospital Annex"},
                              {"providerType", "HOSPITAL"},
                              {"linkedOrganizationId", org},
                              {"parentProviderId", nullptr},
                              {"networkStatus", "ACTIVE"},
                              {"createdAt", "2099-01-01T00:00:00.000Z"},
                              {"updatedAt", "2099-01-01T00:00:00.000Z"}},
                             admin);
        QCOMPARE(kept.status, 201);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(participationHospital(), hospital);
            QCOMPARE(verificationHospital(), hospital);
        }
        const Json card = s->get("/api/network-bookings/participation", admin).body;
        QCOMPARE(card["verified"], false);
        QCOMPARE(card["acceptingBookings"], false);
        Reply changed = s->call("PUT", "/api/network-bookings/participation",
                                Json{{"status", "SUSPENDED"}}, admin);
        QCOMPARE(changed.status, 200);
        QCOMPARE(changed.text("hospitalProviderId"), hospital);
        // Still refused with the two on record.
        Reply third = s->post("/api/network/providers", itself("Mengo Hospital West"), admin);
        QCOMPARE(third.status, 409);
        QCOMPARE(third.text("existingId"), hospital);
    }
};

QTEST_GUILESS_MAIN(TestHospitalListing)
#include "test_hospital_listing.moc"
