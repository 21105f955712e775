// The network catalogue as the directory's catalogue view uses it, over HTTP: entries made with
// the form's members by the organisation's administrators only, the search and the count of
// offerings of each entry, and the import of the clinic's own active services that skips what
// is already listed.
#include "partners_support.h"

#include <QtTest>

#include <memory>

using namespace partners_test;

namespace {
// Checks the catalogue by posting entries and reading the list back through two small helpers. The
// tests share one service and build on each other in the order they are declared: the catalogue
// holds one entry after the first test, two after the search test and four after the import. The
// last test looks up an entry that the import made, so it cannot run alone.
const std::string kCatalogue = "/api/network/service-catalog";
}

// The second account, a doctor, exists to show that making and importing entries is refused by
// role.
class TestDirectoryCatalogue : public QObject {
    Q_OBJECT

    std::unique_ptr<Service> s;
    std::string admin, doctor;

    // The query is added as it stands, so a caller includes the leading "?"; without one, the full
    // list comes back.
    Json entries(const std::string& query = "") {
        return s->get(kCatalogue + query, admin).body["data"];
    }
    // Keeps the order of the reply, unlike a sorted comparison, so the tests that use it also
    // check the listing order.
    std::vector<std::string> namesOf(const std::string& query) {
        std::vector<std::string> out;
        // Held in a variable so that the entries outlive the loop over them.
        const Json list = entries(query);
        for (const auto& e : list)
            out.push_back(e["serviceName"].get<std::string>());
        return out;
    }

private Q_SLOTS:
    void initTestCase() {
        s = std::make_unique<Service>(QStringList{"VELMORA_SERVICE_TEST_ROUTES=1"});
        const auto a = signin::startAsFirstAdmin(*s);
        QVERIFY2(!a.token.empty(), s->errors().constData());
        admin = a.token;
        doctor = signin::signInStaff(*s, admin, a.siteId, "doc@clinic.example", "DOCTOR");
    }

    void anEntryKeepsTheFormsMembers() {
        const Reply made = s->post(kCatalogue,
                                   {{"serviceCode", "LAB-001"},
                                    {"serviceName", "Full blood count"},
                                    {"serviceType", "DIAGNOSTIC_TEST"},
                                    {"serviceCategory", "LABORATORY"},
                                    {"specialty", "Haematology"},
                                    {"description", nullptr}},
                                   admin);
        QCOMPARE(made.status, 201);
        // Read back through the list, so these checks cover what was stored and not just the reply
        // to the post.
        const Json list = entries();
        QCOMPARE(list.size(), 1u);
        const Json& e = list[0];
        QCOMPARE(e["serviceCode"], "LAB-001");
        QCOMPARE(e["serviceName"], "Full blood count");
        QCOMPARE(e["serviceType"], "DIAGNOSTIC_TEST");
        QCOMPARE(e["serviceCategory"], "LABORATORY");
        QCOMPARE(e["specialty"], "Haematology");
        // A description sent as null is listed as null. The count of 0 and the active flag below
        // were not sent, so they are the service's defaults.
        QVERIFY(e["description"].is_null());
        QCOMPARE(e["offeringCount"], 0);
        QCOMPARE(e["active"], true);
    }

    void refusalsKeepNothing() {
        struct Case {
            std::string token;
            Json body;
            int status;
        };
        // The doctor's body is otherwise acceptable, so the 403 comes from the role. The others
        // are a name of one letter, a code and a name sent as numbers, and a name that equals the
        // existing one after trimming and ignoring case.
        const std::vector<Case> cases = {
            {doctor, Json{{"serviceName", "Malaria smear"}}, 403},
            {admin, Json{{"serviceName", "M"}}, 400},
            {admin, Json{{"serviceName", "Malaria smear"}, {"serviceCode", 12}}, 400},
            {admin, Json{{"serviceName", 5}}, 400},
            {admin, Json{{"serviceName", " full BLOOD count "}}, 409},
        };
        for (const auto& c : cases) {
            const Reply r = s->post(kCatalogue, c.body, c.token);
            QCOMPARE(r.status, c.status);
            QVERIFY(!r.text("message").empty());
        }
        // A post with no body at all is refused as well, which is different from sending an empty
        // object.
        QCOMPARE(s->call("POST", kCatalogue, std::nullopt, admin).status, 400);
        // Still the single entry of the test before, so none of the six refused posts left
        // anything behind.
        QCOMPARE(entries().size(), 1u);
    }

    void theSearchLooksInCodeNameCategoryAndSpecialty() {
        s->post(kCatalogue, {{"serviceName", "Chest X-ray"}, {"serviceCategory", "IMAGING"}},
                admin);
        using V = std::vector<std::string>;
        // An empty search gives both entries by name, so the X-ray comes first although it was
        // made last.
        QCOMPARE(namesOf("?q="), (V{"Chest X-ray", "Full blood count"}));
        // Each search reaches the entry through a different member: "lab-0" is found in the code
        // LAB-001, "haemat" in the specialty and "imaging" in the category. None of these words is
        // in the entry's name.
        QCOMPARE(namesOf("?q=lab-0"), V{"Full blood count"});
        QCOMPARE(namesOf("?q=haemat"), V{"Full blood count"});
        QCOMPARE(namesOf("?q=imaging"), V{"Chest X-ray"});
        QCOMPARE(namesOf("?q=nothing"), V{});
    }

    void importAddsTheClinicsActiveServicesOnce() {
        // Two new ones, one named like an entry already listed, one switched off.
        for (const char* name : {"Malaria test", "Ultrasound scan", "Chest X-ray"})
            QCOMPARE(s->post("/api/service-catalog",
                             {{"name", name}, {"price", 15000}, {"category", "LABORATORY"}}, admin)
                         .status,
                     201);
        // Switched off from the start. It must not appear in the names listed after the import.
        const Reply off =
            s->post("/api/service-catalog",
                    {{"name", "Dental cleaning"}, {"price", 9000}, {"isActive", false}}, admin);
        QCOMPARE(off.status, 201);
        const std::string path = kCatalogue + "/import-internal";
        const Reply refused = s->post(path, Json::object(), doctor);
        QCOMPARE(refused.status, 403);
        // The refused import added nothing: these are the blood count and the X-ray from the
        // earlier tests.
        QCOMPARE(entries().size(), 2u);
        const Reply first = s->post(path, Json::object(), admin);
        QCOMPARE(first.status, 200);
        // Of four services, the X-ray is already listed by name and the dental cleaning is
        // inactive, which leaves two.
        QCOMPARE(first.body["imported"], 2);
        using V = std::vector<std::string>;
        QCOMPARE(namesOf(""),
                 (V{"Chest X-ray", "Full blood count", "Malaria test", "Ultrasound scan"}));
        // A repeated import finds the names it added before and adds nothing, so the list stays at
        // four.
        QCOMPARE(s->post(path, Json::object(), admin).body["imported"], 0);
        QCOMPARE(entries().size(), 4u);
    }

    void theCountFollowsTheOfferings() {
        // This provider is never verified or activated, and its offering is counted all the same.
        const std::string id = s->post("/api/network/providers",
                                       partners_test::provider("Wandegeya Clinic", "CLINIC"), admin)
                                   .text("id");
        s->post("/api/network/providers/" + id + "/locations", location("Main site"), admin);
        const Json locs = s->get("/api/network/providers/" + id, admin).body["locations"];
        std::string malaria;
        const Json list = entries();
        // The id is looked up by name because the import's reply is not used for ids. An empty
        // result means that the import test did not leave its entry.
        for (const auto& e : list)
            if (e["serviceName"] == "Malaria test")
                malaria = e["id"].get<std::string>();
        QVERIFY(!malaria.empty());
        const Reply o =
            s->post("/api/network/providers/" + id + "/services",
                    {{"locationId", locs[0]["id"]}, {"catalogServiceId", malaria}}, admin);
        QCOMPARE(o.status, 201);
        const Json after = entries("?q=malaria");
        QCOMPARE(after.size(), 1u);
        // The same entry counted from its listing: one offering now refers to it through
        // catalogServiceId.
        QCOMPARE(after[0]["offeringCount"], 1);
    }
};

QTEST_GUILESS_MAIN(TestDirectoryCatalogue)
#include "test_directory_catalogue.moc"
