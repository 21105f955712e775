// The providers list reads each provider's columns from its own record. After a mix of
// location, credential, renewal, hospital-document, policy and clock changes, the list equals
// the one derived afresh from every location and credential, filters included.
#include "partners_support.h"

#include <QtTest>

#include <memory>

using namespace partners_test;

// Drives a running service over HTTP and, after each group of writes, compares the providers list
// with a test route's recomputation of it. One slot builds two providers step by step, and
// sameAsRecomputed takes a label for the step, so a mismatch names the change that caused it. The
// helpers need the service and the administrator's token, which initTestCase sets up first. The
// steps lean on each other: the renewal needs the verified licence, and the clock moves last
// because it ages every date entered before.
class TestPartnersColumns : public QObject {
    Q_OBJECT

    std::unique_ptr<Service> s;
    std::string admin;

    // Gives an empty string for any reply other than 201, so the caller has to check the id before
    // building paths from it.
    std::string make(const std::string& name, const std::string& type) {
        Reply r = s->post("/api/network/providers", provider(name, type), admin);
        return r.status == 201 ? r.text("id") : std::string();
    }
    // Takes the id from the reply without looking at the status; for the clinic, the later count
    // of two locations shows that both were stored.
    std::string addLocation(const std::string& id, const std::string& name, bool primary) {
        return s
            ->post("/api/network/providers/" + id + "/locations", location(name, primary), admin)
            .text("id");
    }
    // With no credential to replace, the field is left out of the form altogether instead of being
    // sent blank. With one, the upload is a renewal of that credential.
    std::string upload(const std::string& id, const std::string& type, const std::string& expiry,
                       const std::string& replaces = {}) {
        std::vector<Part> fields = {{"credentialType", type}, {"expiryDate", expiry}};
        if (!replaces.empty())
            fields.push_back({"replacesCredentialId", replaces});
        return multipart(*s, "/api/network/providers/" + id + "/credentials", admin, fields,
                         "doc.pdf", kPdf)
            .text("id");
    }
    // A failed QVERIFY2 returns from this helper alone: the slot is marked as failed but runs on,
    // so later mismatches may only be an echo of this one.
    void verify(const std::string& credentialId) {
        Reply r =
            s->call("POST", "/api/test/partners/verify/" + credentialId, Json::object(), admin);
        QVERIFY2(r.status == 200, r.body.dump().c_str());
    }
    // The stored columns against a recomputation, for the whole list and some filters.
    void sameAsRecomputed(const char* when) {
        // The empty query compares the whole list. The others go to both routes unchanged, so a
        // row that a filter wrongly keeps or drops shows up as well as a wrong column.
        for (const char* query :
             {"", "?location=entebbe", "?credentialStatus=PENDING", "?credentialStatus=EXPIRED",
              "?expiryDays=90", "?eligibility=INELIGIBLE"}) {
            const Json stored = s->get(std::string("/api/network/providers") + query, admin).body;
            const Json fresh =
                s->get(std::string("/api/test/partners/providers-recomputed") + query, admin).body;
            // An error reply may be an object, which the comparison by position below cannot take,
            // so anything but an array stops here with its text.
            QVERIFY2(stored.is_array() && !stored.is_null(), stored.dump().c_str());
            std::string diff;
            // Runs to the longer of the two lists, so a missing row counts as a difference: with 2
            // stored rows and 3 fresh ones, index 2 prints "-" against the fresh row. Rows are
            // paired by position, so the order has to agree too.
            for (std::size_t i = 0; i < std::max(stored.size(), fresh.size()); ++i)
                if (i >= stored.size() || i >= fresh.size() || stored[i] != fresh[i])
                    diff += "\nstored: " + (i < stored.size() ? stored[i].dump() : "-") +
                            "\nfresh:  " + (i < fresh.size() ? fresh[i].dump() : "-");
            QVERIFY2(diff.empty(), (std::string(when) + " " + query + diff).c_str());
        }
    }
    // Fetches the list anew on each call, so it shows the state after the latest write; null when
    // no row has the id.
    Json rowOf(const std::string& id) {
        for (const auto& r : s->get("/api/network/providers", admin).body)
            if (r["id"] == id)
                return r;
        return Json();
    }

private Q_SLOTS:
    // The test variable has to be given as the service starts, before the slot calls the
    // recompute, verify and clock routes under /api/test.
    void initTestCase() {
        s = std::make_unique<Service>(QStringList{"VELMORA_SERVICE_TEST_ROUTES=1"});
        const auto a = signin::startAsFirstAdmin(*s);
        QVERIFY2(!a.token.empty(), s->errors().constData());
        admin = a.token;
    }

    void storedColumnsFollowEveryWrite() {
        const std::string clinic = make("Lakeside Clinic", "CLINIC");
        const std::string lab = make("Hill Laboratory", "LABORATORY");
        QVERIFY(!clinic.empty() && !lab.empty());
        // Neither provider has a location or credential yet, so this compares the columns as
        // creation alone leaves them.
        sameAsRecomputed("new providers");

        // Locations: a second one takes the primary mark, the first is closed.
        const std::string first = addLocation(clinic, "Kampala Road", false);
        const std::string second = addLocation(clinic, "Entebbe Wing", true);
        Json closed = location("Kampala Road");
        closed["isActive"] = false;
        QCOMPARE(s->call("PATCH", "/api/network/provider-locations/" + first, closed, admin).status,
                 200);
        addLocation(lab, "Jinja", false);
        const Json row = rowOf(clinic);
        // The closed location still counts: two were added, one is inactive, and the column says
        // 2.
        QCOMPARE(row["locationCount"], 2);
        QVERIFY2(row["primaryLocation"]["id"] == second, (row.dump() + " " + second).c_str());
        // The lower-case filter finds the clinic by its Entebbe Wing, so case does not matter; the
        // laboratory in Jinja stays out.
        const Json near = s->get("/api/network/providers?location=entebbe", admin).body;
        QCOMPARE(near.size(), std::size_t(1));
        QCOMPARE(near[0]["id"], clinic);
        sameAsRecomputed("locations");

        // Credentials: verified, renewed (pending beside the current one), and a second type.
        const std::string licence = upload(clinic, "FACILITY_LICENCE", "2026-12-31");
        verify(licence);
        upload(clinic, "FACILITY_LICENCE", "2028-12-31", licence);
        const std::string labFacility = upload(lab, "FACILITY_LICENCE", "2030-01-01");
        verify(labFacility);
        // Left unverified on purpose of the comparison: the laboratory now has one verified and
        // one pending credential of different types.
        upload(lab, "LABORATORY_LICENCE", "2027-06-30");
        sameAsRecomputed("credentials");
        // The pending renewal runs to 2028, but the column keeps the verified licence's date until
        // the renewal is verified too.
        QCOMPARE(rowOf(clinic)["licenceExpiry"]["expiryDate"], "2026-12-31");

        // The renewal verified becomes the current licence.
        for (const auto& c :
             s->get("/api/network/providers/" + clinic + "/credentials", admin).body)
            if (c["verificationStatus"] == "PENDING")
                verify(c["id"].get<std::string>());
        QCOMPARE(rowOf(clinic)["licenceExpiry"]["expiryDate"], "2028-12-31");
        sameAsRecomputed("renewal");

        // The hospital's own verification record and its document upload.
        Reply made = s->post("/api/network/hospital-verification/profile", Json::object(), admin);
        QVERIFY2(made.status == 201, made.body.dump().c_str());
        Reply doc = multipart(*s, "/api/network/hospital-verification/documents", admin,
                              {{"credentialType", "FACILITY_LICENCE"},
                               {"credentialNumber", "FL-1"},
                               {"expiryDate", "2027-03-01"}},
                              "l.pdf", kPdf);
        QVERIFY2(doc.status == 201, doc.body.dump().c_str());
        sameAsRecomputed("hospital document");

        // A policy that also asks clinics for indemnity cover, then the clock two years on.
        Json rows = s->get("/api/network/provider-requirements", admin).body["rows"];
        // The new row is added to those just read, because the PUT takes the whole list of rows
        // and not a single addition.
        rows.push_back({{"providerType", "CLINIC"},
                        {"credentialType", "PROFESSIONAL_INDEMNITY"},
                        {"requiredForActivation", true},
                        {"mustHaveExpiryDate", false},
                        {"active", true},
                        {"warningDays", {30}}});
        QCOMPARE(s->call("PUT", "/api/network/provider-requirements", Json{{"rows", rows}}, admin)
                     .status,
                 200);
        sameAsRecomputed("policy");
        // 24 * 730 hours is 730 days. No provider is written in this step, so columns that depend
        // on the date have to follow the clock by themselves.
        s->post("/api/test/partners/clock", {{"hours", 24 * 730}}, admin);
        sameAsRecomputed("two years on");
        s->post("/api/test/partners/clock", {{"hours", 0}}, admin);
    }
};

QTEST_GUILESS_MAIN(TestPartnersColumns)
#include "test_partners_columns.moc"
