// Consent and access over HTTP: wording versioned per consent type by the service and switched
// by the organisation's administrators only, grants and consents as the patient's side leaves
// them (read-only here), the access log with its filters, and the summary's counts.
#include "partners_support.h"

#include <QtTest>

#include <memory>

using namespace partners_test;

// Runs one service through the life of consent: publishing wordings, recording consents and grants
// through test routes, logging access, then reading the totals. Qt Test runs the slots in the
// order they are declared, and they build on each other: the wordings of the first slot are used
// by the consents, the grants feed the detail and the summary, and the access events add up across
// two slots. A slot that is added, moved or run alone therefore changes the counts that later
// slots expect.
class TestConsent : public QObject {
    Q_OBJECT

    std::unique_ptr<Service> s;
    std::string admin, doctor;
    // Set when Amina's grant is made and needed by the slot that reads a grant's detail, which
    // therefore has to run later.
    std::string grantId;

    Json wording() { return s->get("/api/network/consent-templates", admin).body; }
    // Gives the stored wording, or null for any answer but 201, so callers can read its fields
    // only after a successful publication.
    Json publish(const std::string& type, const std::string& title) {
        const Reply r = s->post("/api/network/consent-templates",
                                {{"consentType", type},
                                 {"title", title},
                                 {"summary", "Who may read your record."},
                                 {"body", "The full wording."}},
                                admin);
        return r.status == 201 ? r.body : Json();
    }

private Q_SLOTS:
    void initTestCase() {
        s = std::make_unique<Service>(QStringList{"VELMORA_SERVICE_TEST_ROUTES=1"});
        const auto a = signin::startAsFirstAdmin(*s);
        // An empty token means the sign-in failed; the service's error output is then shown as the
        // reason.
        QVERIFY2(!a.token.empty(), s->errors().constData());
        admin = a.token;
        doctor = signin::signInStaff(*s, admin, a.siteId, "doc@clinic.example", "DOCTOR");
    }

    void wordingIsNumberedPerTypeWithOneInForce() {
        const Json first = publish("PRACTITIONER_ACCESS", "Sharing with partners");
        const Json second = publish("PRACTITIONER_ACCESS", "Sharing with partners (2)");
        const Json other = publish("REFERRAL_SHARING", "Referrals");
        // Numbers run per type: the second PRACTITIONER_ACCESS wording gets 2, while the first
        // REFERRAL_SHARING one starts again at 1.
        QCOMPARE(first["version"], 1);
        QCOMPARE(second["version"], 2);
        QCOMPARE(other["version"], 1);
        QVERIFY(!second["effectiveDate"].get<std::string>().empty());
        const Json list = wording();
        QCOMPARE(list.size(), 3u);
        // Keyed by id so that the checks don't depend on the order in which the list arrives.
        std::map<std::string, bool> active;
        for (const auto& t : list) {
            active[t["id"].get<std::string>()] = t["active"].get<bool>();
            // No consent has been given yet; the uses are counted once the later slot has recorded
            // some.
            QCOMPARE(t["usedCount"], 0);
        }
        QCOMPARE(active[first["id"].get<std::string>()], false);
        QCOMPARE(active[second["id"].get<std::string>()], true);
        // Switching the first back on puts the second out of force.
        const std::string path = "/api/network/consent-templates/" + first["id"].get<std::string>();
        QCOMPARE(s->call("PATCH", path, Json{{"active", true}}, admin).status, 200);
        // Only the one type is compared, as the referral wording has its own version in force. The
        // expected value is the id test itself: true for the first wording and false for the
        // second.
        for (const auto& t : wording())
            if (t["consentType"] == "PRACTITIONER_ACCESS")
                QCOMPARE(t["active"].get<bool>(), t["id"] == first["id"]);
    }

    void wordingRefusalsKeepNothing() {
        // Relies on the wordings published by the slot above; with an empty list there would be no
        // first entry to patch.
        const Json before = wording();
        const std::string path =
            "/api/network/consent-templates/" + before[0]["id"].get<std::string>();
        // One refused request each; a body of nullopt stands for a request without one, which is
        // different from an empty object.
        struct Case {
            std::string method, path, token;
            std::optional<Json> body;
            int status;
        };
        const std::string post = "/api/network/consent-templates";
        const Json good = {{"consentType", "PRACTITIONER_ACCESS"},
                           {"title", "T"},
                           {"summary", "S"},
                           {"body", "B"}};
        // Each bad body is a copy of the good one with a single field spoilt, so a 400 can only
        // come from that field. The title here is blanks only, which counts as empty.
        Json noTitle = good;
        noTitle["title"] = "  ";
        Json badType = good;
        badType["consentType"] = "practitioner access";
        Json wrongType = good;
        wrongType["body"] = 3;
        // The doctor's requests carry bodies that are in order, so their 403 comes from the role
        // and not from the content.
        const std::vector<Case> cases = {
            {"POST", post, doctor, good, 403},
            {"POST", post, admin, std::nullopt, 400},
            {"POST", post, admin, noTitle, 400},
            {"POST", post, admin, badType, 400},
            {"POST", post, admin, wrongType, 400},
            {"PATCH", path, doctor, Json{{"active", false}}, 403},
            {"PATCH", path, admin, Json{{"active", "no"}}, 400},
            {"PATCH", path, admin, Json::object(), 400},
            {"PATCH", "/api/network/consent-templates/nope", admin, Json{{"active", false}}, 404},
        };
        // The status and a message for the reader are both part of a refusal.
        for (const auto& c : cases) {
            const Reply r = s->call(c.method, c.path, c.body, c.token);
            QCOMPARE(r.status, c.status);
            QVERIFY(!r.text("message").empty());
        }
        // Comparing the whole list also catches a changed active flag or version, not just an
        // extra wording.
        QCOMPARE(wording(), before);
    }

    void grantsAndConsentsAsThePatientLeftThem() {
        // The end lies far ahead, so this is the grant that stays ACTIVE through the remaining
        // slots.
        const Reply g = s->post("/api/test/partners/consent",
                                {{"consentType", "PRACTITIONER_ACCESS"},
                                 {"patientName", "Amina Nakato"},
                                 {"patientCode", "P-0001"},
                                 {"granteeLabel", "Dr Okello, Kamwokya Hospital"},
                                 {"purpose", "REFERRAL"},
                                 {"scopes", {"PATIENT_DEMOGRAPHICS_MINIMUM", "VITALS"}},
                                 {"expiresAt", "2099-01-31"}},
                                admin);
        QCOMPARE(g.status, 201);
        grantId = g.text("grantId");
        // The end is already past when the grant is made, so it reads as EXPIRED without any move
        // of the clock.
        const Reply ended = s->post("/api/test/partners/consent",
                                    {{"consentType", "PRACTITIONER_ACCESS"},
                                     {"patientName", "Brian Ssali"},
                                     {"granteeLabel", "Mengo Lab"},
                                     {"purpose", "DIAGNOSTICS"},
                                     {"expiresAt", "2001-01-01"}},
                                    admin);
        QCOMPARE(ended.status, 201);
        // With grant set to false only a consent is recorded. That is why there are four consents
        // below but three grants, and why this one is PENDING.
        const Reply pending = s->post("/api/test/partners/consent",
                                      {{"consentType", "REFERRAL_SHARING"},
                                       {"patientName", "Carol Auma"},
                                       {"granteeLabel", "Mengo Lab"},
                                       {"grant", false}},
                                      admin);
        QCOMPARE(pending.status, 201);
        const Reply revokedOne = s->post("/api/test/partners/consent",
                                         {{"consentType", "PRACTITIONER_ACCESS"},
                                          {"patientName", "David Mugisha"},
                                          {"granteeLabel", "Dr Okello, Kamwokya Hospital"},
                                          {"purpose", "TREATMENT"}},
                                         admin);
        // The answer is not checked here; the count of one REVOKED grant below shows that the
        // revocation took effect.
        s->post("/api/test/partners/consent/revoke/" + revokedOne.text("grantId"), Json::object(),
                admin);

        // Takes the query with its leading question mark, or an empty string for the unfiltered
        // list.
        const auto count = [&](const std::string& query) {
            return s->get("/api/network/access-grants" + query, admin).body.size();
        };
        QCOMPARE(count(""), 3u);
        QCOMPARE(count("?status=ACTIVE"), 1u);
        QCOMPARE(count("?status=EXPIRED"), 1u); // its end has passed
        QCOMPARE(count("?status=REVOKED"), 1u);
        // The search reads the grantee's label and ignores case: Amina's and David's grants both
        // name Dr Okello, and the revoked one is still found.
        QCOMPARE(count("?q=okello"), 2u);
        // The search also reads the patient's name, and both filters must hold.
        QCOMPARE(count("?q=amina&status=ACTIVE"), 1u);
        // An unknown status is refused, so a mistyped filter can't pass for an empty result.
        QCOMPARE(s->get("/api/network/access-grants?status=GONE", admin).status, 400);

        const Json consents = s->get("/api/network/consents", admin).body;
        QCOMPARE(consents.size(), 4u);
        // The wording version the patient saw is kept on the consent and counted on the wording.
        for (const auto& c : consents)
            if (c["patientName"] == "Carol Auma") {
                QCOMPARE(c["status"], "PENDING");
                // Carol's consent is on REFERRAL_SHARING, whose only version is 1.
                QCOMPARE(c["version"], 1);
            }
        // Three consents are on PRACTITIONER_ACCESS and one is on REFERRAL_SHARING, so the uses
        // over all wordings add up to 4. The pending one counts too.
        long long used = 0;
        for (const auto& t : wording())
            used += t["usedCount"].get<long long>();
        QCOMPARE(used, 4);
    }

    void aGrantsDetailHasItsConsentAndActivity() {
        // One allowed and one denied event are tied to Amina's grant; they are the two events of
        // its detail and part of the log's totals in the next slot.
        for (const char* outcome : {"ALLOWED", "DENIED"})
            QCOMPARE(s->post("/api/test/partners/consent/access",
                             {{"grantId", grantId},
                              {"patientName", "Amina Nakato"},
                              {"granteeLabel", "Dr Okello, Kamwokya Hospital"},
                              {"eventType", "RECORD_VIEWED"},
                              {"scope", "VITALS,LAB_RESULTS"},
                              {"reasonCodes", Json::array({"OUT_OF_SCOPE"})},
                              {"outcome", outcome}},
                             admin)
                         .status,
                     201);
        const Reply d = s->get("/api/network/access-grants/" + grantId, admin);
        QCOMPARE(d.status, 200);
        QCOMPARE(d.body["patientCode"], "P-0001");
        QCOMPARE(d.body["consent"]["version"], 1);
        QCOMPARE(d.body["events"].size(), 2u);
        QCOMPARE(s->get("/api/network/access-grants/nope", admin).status, 404);
    }

    void theLogAndTheSummary() {
        // Names no grant, so it belongs to the log alone, and it is dated far back to keep it out
        // of the summary's recent refusals.
        s->post("/api/test/partners/consent/access",
                {{"patientName", "Brian Ssali"},
                 {"actorRole", "LAB_TECHNICIAN"},
                 {"eventType", "RESULT_VIEWED"},
                 {"outcome", "DENIED"},
                 {"createdAt", "2001-02-01T10:00:00Z"}},
                admin);
        const auto count = [&](const std::string& query) {
            return s->get("/api/network/access-history" + query, admin).body.size();
        };
        // Two events come from the previous slot and one from this one. Of these, one from each
        // slot was denied, which gives the 2 below.
        QCOMPARE(count(""), 3u);
        QCOMPARE(count("?outcome=DENIED"), 2u);
        QCOMPARE(count("?q=brian&outcome=DENIED"), 1u);
        // As with the grants, an unknown filter value is an error and not an empty list.
        QCOMPARE(s->get("/api/network/access-history?outcome=MAYBE", admin).status, 400);
        // The totals come from the earlier slots: Amina's grant is active, David's revoked,
        // Brian's expired, and Carol's consent pending.
        const Json sum = s->get("/api/network/consent-summary", admin).body;
        QCOMPARE(sum["grants"]["ACTIVE"], 1);
        QCOMPARE(sum["grants"]["REVOKED"], 1);
        QCOMPARE(sum["grants"]["EXPIRED"], 1);
        QCOMPARE(sum["consents"]["PENDING"], 1);
        QCOMPARE(sum["deniedLast7Days"], 1); // the old refusal is outside the week
    }

    void onlyTheNetworksAdministratorsRead() {
        // The doctor is signed in at the same clinic, so it is the role that is refused and not a
        // missing session.
        QCOMPARE(s->get("/api/network/consent-summary", doctor).status, 403);
        QCOMPARE(s->get("/api/network/access-grants", doctor).status, 403);
    }
};

QTEST_GUILESS_MAIN(TestConsent)
#include "test_consent.moc"
