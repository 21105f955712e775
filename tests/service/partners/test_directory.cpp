// The network's service directory over HTTP as the administrator: every provider's offerings in
// one list with the reasons one cannot take requests, its filters and their refusals, an
// offering's edit that keeps the pricing members it does not send, and catalogue entry edits.
#include "partners_support.h"

#include <QtTest>

#include <memory>

using namespace partners_test;

// Sends requests to one shared service instance and checks the status codes and JSON that come
// back. initTestCase signs in three accounts, takes a clinic through to activation, leaves a
// hospital short of it and gives each one offering. Qt Test runs the slots in the order they are
// declared, and that order matters: the first test activates the clinic's offering, and filters()
// then expects it to be the active, eligible one. The pricing test changes the hospital's offering
// only after the filters have relied on its price.
class TestDirectory : public QObject {
    Q_OBJECT

    std::unique_ptr<Service> s;
    // Tokens passed as the last argument of a request, so the same call can be tried under
    // different roles.
    std::string admin, doctor, platform;
    Json accounts = Json::array();
    // Ids set once in initTestCase: clinic owns activeOffer and lab owns draftOffer. Despite its
    // name, activeOffer stays inactive until the first test activates it.
    std::string activeOffer, draftOffer, clinic, lab;

    // Makes a provider with one location, named after it with " site" added, and returns its id.
    // The replies to the later steps are not checked here, so a step that failed shows up only in
    // the tests that read the directory.
    std::string provider(const std::string& name, const std::string& type, bool activate) {
        const std::string id =
            s->post("/api/network/providers", partners_test::provider(name, type), admin)
                .text("id");
        s->post("/api/network/providers/" + id + "/locations", location(name + " site"), admin);
        if (!activate)
            return id;
        // The licence is uploaded and marked verified before the transitions start. Its expiry
        // lies far ahead so that the result does not depend on the day the test runs.
        Reply c = multipart(*s, "/api/network/providers/" + id + "/credentials", admin,
                            {{"credentialType", "FACILITY_LICENCE"}, {"expiryDate", "2099-12-31"}},
                            "licence.pdf", kPdf);
        s->call("POST", "/api/test/partners/verify/" + c.text("id"), Json::object(), admin);
        // The actions run in this order, each from the state the one before it left. The
        // administrator submits and the platform account takes the other three. Comparing with a
        // std::string compares the text, not the pointers.
        for (const char* a : {"SUBMIT", "START_REVIEW", "VERIFY", "ACTIVATE"})
            s->post("/api/network/providers/" + id + "/transition", {{"action", a}},
                    a == std::string("SUBMIT") ? admin : platform);
        return id;
    }
    // Adds a fixed-price offering at the provider's first location and returns its id. It needs
    // the location that provider() posted, and it reads the provider back because that location's
    // id was not kept.
    std::string offer(const std::string& providerId, const std::string& internalId, int price) {
        const Json locs = s->get("/api/network/providers/" + providerId, admin).body["locations"];
        return s
            ->post("/api/network/providers/" + providerId + "/services",
                   {{"locationId", locs[0]["id"]},
                    {"internalServiceId", internalId},
                    {"pricingType", "FIXED"},
                    {"cashPrice", price},
                    {"currency", "UGX"}},
                   admin)
            .text("id");
    }
    // Fetches the whole directory afresh on each call, so a test sees the effect of the edit it
    // has just made. The row is returned by value because the reply ends with the function.
    Json rowOf(const std::string& id) {
        const Reply r = s->get(kDirectory, admin);
        for (const auto& o : r.body)
            if (o["id"] == id)
                return o;
        // An id that is not listed gives a null value, not a failure at this point.
        return Json();
    }
    std::vector<std::string> idsOf(const std::string& query) {
        std::vector<std::string> out;
        const Reply r = s->get(kDirectory + "?" + query, admin);
        for (const auto& o : r.body)
            out.push_back(o["id"].get<std::string>());
        // Sorted so that callers compare which offerings were found and not the order they came
        // in.
        std::sort(out.begin(), out.end());
        return out;
    }

private Q_SLOTS:
    void initTestCase() {
        s = std::make_unique<Service>(QStringList{"VELMORA_SERVICE_TEST_ROUTES=1"});
        const auto a = signin::startAsFirstAdmin(*s);
        QVERIFY2(!a.token.empty(), s->errors().constData());
        admin = a.token;
        const std::string org = signin::organizationOf(*s);
        doctor = signin::signInStaff(*s, admin, a.siteId, "doc@clinic.example", "DOCTOR");
        platform = seededSignIn(*s, accounts, "staff@platform.example", "PLATFORM_SUPER_ADMIN", org,
                                a.siteId);
        for (const char* name : {"Malaria test", "Ultrasound scan"})
            s->post("/api/service-catalog",
                    {{"name", name}, {"price", 15000}, {"category", "LABORATORY"}}, admin);
        const Json internal = s->get("/api/network/internal-services?q=", admin).body["data"];
        // Both services must be listed, since the two offerings below take entries 0 and 1. Entry
        // 0 has to be the malaria test, which the first test confirms by name.
        QCOMPARE(internal.size(), 2u);
        clinic = provider("Wandegeya Clinic", "CLINIC", true);
        lab = provider("Kamwokya Hospital", "HOSPITAL", false);
        // The two prices lie far apart so that a price limit can separate them: filters() uses
        // 50000, 20000 and 19999, and 90000 is above each of these.
        activeOffer = offer(clinic, internal[0]["id"], 20000);
        draftOffer = offer(lab, internal[1]["id"], 90000);
        QVERIFY(!activeOffer.empty() && !draftOffer.empty());
    }

    void reasonsFollowTheProviderAndTheOffering() {
        // Gives the reason codes of an offering in the order the service lists them. The row is
        // kept in a named variable because the loop refers into it.
        auto codes = [&](const std::string& id) {
            std::vector<std::string> out;
            const Json row = rowOf(id);
            for (const auto& r : row["eligibility"]["reasons"])
                out.push_back(r["code"].get<std::string>());
            return out;
        };
        using V = std::vector<std::string>;
        QCOMPARE(codes(activeOffer), V{"SERVICE_INACTIVE"});
        // The provider's reason comes before the offering's own. The extra parentheses keep the
        // macro from splitting its arguments at the comma inside the braces.
        QCOMPARE(codes(draftOffer),
                 (V{std::string("PROVIDER_INELIGIBLE"), std::string("SERVICE_INACTIVE")}));
        // This activation outlasts the test, and the ELIGIBLE and ACTIVE cases in filters() depend
        // on it.
        QCOMPARE(
            s->post(kDirectory + "/" + activeOffer + "/activate", Json::object(), admin).status,
            200);
        const Json row = rowOf(activeOffer);
        // The whole object is compared, so an eligible row must still carry an empty list of
        // reasons.
        QCOMPARE(row["eligibility"], Json({{"eligible", true}, {"reasons", Json::array()}}));
        QCOMPARE(row["providerName"], "Wandegeya Clinic");
        QCOMPARE(row["locationName"], "Wandegeya Clinic site");
        QCOMPARE(row["serviceName"], "Malaria test");
        QCOMPARE(s->get(kDirectory, doctor).status, 403);
    }

    void filters() {
        using V = std::vector<std::string>;
        struct Case {
            std::string query;
            V ids;
        };
        // Text filters ignore case, and q finds both provider and service names. The price limit
        // is inclusive: the offering at 20000 passes maxPrice=20000 and drops out at 19999. Both
        // offerings are in LABORATORY, so in the last case it is the status that decides.
        const std::vector<Case> cases = {
            {"", V{activeOffer, draftOffer}},
            {"q=kamwokya", V{draftOffer}},
            {"q=MALARIA", V{activeOffer}},
            {"providerId=" + clinic, V{activeOffer}},
            {"providerType=HOSPITAL", V{draftOffer}},
            {"location=wandegeya", V{activeOffer}},
            {"maxPrice=50000", V{activeOffer}},
            {"maxPrice=20000", V{activeOffer}},
            {"maxPrice=19999", V{}},
            {"eligibility=ELIGIBLE", V{activeOffer}},
            {"eligibility=INELIGIBLE", V{draftOffer}},
            {"status=ACTIVE&providerType=CLINIC", V{activeOffer}},
            {"category=LABORATORY&status=DRAFT", V{draftOffer}},
        };
        for (const auto& c : cases) {
            V want = c.ids;
            std::sort(want.begin(), want.end());
            QVERIFY2(idsOf(c.query) == want, c.query.c_str());
        }
        // An unknown type or eligibility, a price that is not a number and a negative price are
        // refused with a message, not ignored.
        for (const char* bad :
             {"providerType=CASTLE", "eligibility=MAYBE", "maxPrice=cheap", "maxPrice=-5"}) {
            const Reply r = s->get(kDirectory + "?" + bad, admin);
            QVERIFY2(r.status == 400 && !r.text("message").empty(), bad);
        }
    }

    void anEditKeepsThePricingItDoesNotSend() {
        const std::string path = kDirectory + "/" + draftOffer;
        // Kept in a variable so that the stored surcharge can be compared whole after the second
        // edit.
        const Json surcharge = {{"label", "Night call"}, {"kind", "FLAT"}, {"value", 5000}};
        QCOMPARE(s->call("PATCH", path,
                         Json{{"pricingType", "PER_KM"},
                              {"pricingConfig", {{"perKm", 700}, {"surcharge", surcharge}}}},
                         admin)
                     .status,
                 200);
        // Sends baseFee alone. If the service replaced the pricing object instead of merging into
        // it, perKm and surcharge would be gone from the row read next.
        QCOMPARE(s->call("PATCH", path, Json{{"pricingConfig", {{"baseFee", 2000}}}}, admin).status,
                 200);
        const Json cfg = rowOf(draftOffer)["pricingConfig"];
        QCOMPARE(cfg["surcharge"], surcharge);
        QCOMPARE(cfg["perKm"], 700);
        QCOMPARE(cfg["baseFee"], 2000);
        // Naming the surcharge as null removes it, and only it.
        s->call("PATCH", path, Json{{"pricingConfig", {{"surcharge", nullptr}}}}, admin);
        const Json after = rowOf(draftOffer)["pricingConfig"];
        QCOMPARE(after["surcharge"], Json());
        QCOMPARE(after["perKm"], 700);
    }

    void catalogueEntryEdits() {
        const Reply made = s->post("/api/network/service-catalog",
                                   {{"name", "X-ray"}, {"category", "IMAGING"}}, admin);
        QCOMPARE(made.status, 201);
        const std::string id = made.text("id");
        s->post("/api/network/service-catalog", {{"name", "CT scan"}}, admin);
        const std::string path = "/api/network/service-catalog/" + id;
        struct Case {
            Json body;
            int status;
        };
        // The entry made just above exists for the 409 case: " ct SCAN " equals "CT scan" once
        // spaces are trimmed and case is ignored. The others are a name of one letter and values
        // of the wrong JSON type.
        const std::vector<Case> refusals = {
            {Json{{"serviceName", "X"}}, 400},
            {Json{{"serviceName", " ct SCAN "}}, 409},
            {Json{{"active", "no"}}, 400},
            {Json{{"specialty", 4}}, 400},
        };
        for (const auto& c : refusals)
            QCOMPARE(s->call("PATCH", path, c.body, admin).status, c.status);
        QCOMPARE(s->call("PATCH", path, Json{{"active", false}}, doctor).status, 403);
        QCOMPARE(
            s->call("PATCH", "/api/network/service-catalog/nope", Json{{"active", false}}, admin)
                .status,
            404);
        // Nothing of the refused edits was kept.
        const Json same = s->call("PATCH", path, Json::object(), admin).body;
        QCOMPARE(same["name"], "X-ray");
        QCOMPARE(same["active"], true);
        QVERIFY(!same.contains("specialty"));
        // Switching an entry off leaves its name and category alone, and it can still be edited
        // while off.
        const Reply off = s->call("PATCH", path, Json{{"active", false}}, admin);
        QCOMPARE(off.status, 200);
        QCOMPARE(off.body["active"], false);
        QCOMPARE(off.body["name"], "X-ray");
        QCOMPARE(off.body["category"], "IMAGING");
        // The edit sends serviceName but the reply gives name. The outer spaces are trimmed, and
        // active stays false because this edit does not mention it.
        const Reply renamed =
            s->call("PATCH", path,
                    Json{{"serviceName", " Chest X-ray "}, {"specialty", "Radiology"}}, admin);
        QCOMPARE(renamed.body["name"], "Chest X-ray");
        QCOMPARE(renamed.body["active"], false);
        QCOMPARE(s->call("PATCH", path, Json{{"active", true}}, admin).body["name"], "Chest X-ray");
        QCOMPARE(renamed.body["specialty"], "Radiology");
    }
};

// Runs without a GUI application, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestDirectory)
#include "test_directory.moc"
