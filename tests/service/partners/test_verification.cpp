// A hospital's verification through the online pages, two organisations on one central system:
// Alder's administrator starts the profile and uploads its licence; the platform's operators
// signed in at Birch reject it asking for a replacement, one uploads the replacement Alder
// handed over and cannot verify it himself, the other verifies and moves the hospital to
// ACTIVE. Refusals leave the records as they were; offline every page says so.
#include "partners_support.h"

#include <QtTest>

#include <memory>

using namespace partners_test;

namespace {
// Both first administrators are created with this password in initTestCase, and it is sent again
// whenever one of them opens an online session.
const std::string kPassword = "Correct-Horse-42";
// at() sends this for each Birch token other than birchAdmin, so it must match the password the
// seeded operators hold. If it didn't, the unlock would fail and birchOpener would keep its old
// value.
const std::string kSeeded = "Seeded-pass-123";
// The path is joined straight onto the prefix, so it comes without a leading slash:
// "hospital-verification" becomes "/api/desktop/online/any/network/hospital-verification".
std::string any(const std::string& path) {
    return "/api/desktop/online/any/network/" + path;
}
} // namespace

// Walks one hospital from having no profile to being active, through two services that share a
// central folder. Qt Test runs the private slots in the order they are declared, and here they
// form one story: ids and statuses left by one slot are the starting point of the next, so slots
// can't be reordered or run alone. Changes are made by either side, while most checks read Alder's
// page again through page() and item(), so they assert what the hospital itself sees.
class TestVerification : public QObject {
    Q_OBJECT

    QTemporaryDir shared;
    // Declared after the shared folder, so they are destroyed before it: members go in reverse
    // order, and both services are gone by the time the folder is removed.
    std::unique_ptr<Service> alder, birch;
    // The tokens and alderOrg are set in initTestCase. The other ids are filled in as the story
    // reaches them: hospitalId when the profile starts, ownLicence by the hospital's upload,
    // handedOver by the operator's.
    std::string alderAdmin, birchAdmin, op1, op2, alderOrg, hospitalId, ownLicence, handedOver;
    Json birchAccounts = Json::array();
    // Token of the user whose unlock last succeeded at Birch. It starts empty, so the first call
    // of at() for a Birch user has to unlock.
    std::string birchOpener;

    // The online session belongs to the user who opened it: switching operators at Birch opens
    // it again as the next one.
    Service& at(const std::string& token) {
        // Alder has a single user in this test, and initTestCase opens that session once, so there
        // is nothing to switch.
        if (token == alderAdmin)
            return *alder;
        if (token != birchOpener) {
            const std::string& password = token == birchAdmin ? kPassword : kSeeded;
            // Comparing the field with true turns a refusal that lacks it into false. The service
            // is returned either way, so a failed unlock shows up in the caller's own status
            // check.
            const bool opened =
                birch->post("/api/desktop/review/unlock", {{"password", password}}, token)
                    .body["unlocked"] == true;
            // Recorded only on success, so after a failed unlock the next call with this token
            // tries again instead of assuming the session is open.
            if (opened)
                birchOpener = token;
        }
        return *birch;
    }

    // Operators work from Birch and must name the hospital's organisation in the query. The "?" is
    // added blindly, so the path may not already carry a query.
    std::string forAlder(const std::string& path) { return path + "?organizationId=" + alderOrg; }
    Json page() { return alder->get(any("hospital-verification"), alderAdmin).body; }
    Json item(const Json& record, const std::string& type) {
        // The record must hold checklist.items, since reading through a const Json does not create
        // missing keys. The first row of the type wins; with no such row the result is null, which
        // equals none of the expected statuses.
        for (const auto& i : record["checklist"]["items"])
            if (i["credentialType"] == type)
                return i;
        return Json();
    }
    // Needs hospitalId, so the profile must have been started. at() runs first so that the
    // caller's session is the open one. Alder's administrator acts on its own organisation and
    // sends the plain path; an operator's path names Alder.
    Reply move(const std::string& token, const std::string& action) {
        Service& s = at(token);
        const std::string path = any("providers/" + hospitalId + "/transition");
        return s.post(token == alderAdmin ? path : forAlder(path), {{"action", action}}, token);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(shared.isValid());
        // Both services get the same central folder, and that is what lets a decision taken at
        // Birch appear on Alder's page.
        const QString central = "VELMORA_CENTRAL_DIR=" + shared.path() + "/central";
        alder = std::make_unique<Service>(
            QStringList{central, "VELMORA_ADMIN_EMAIL=admin@alder.example",
                        "VELMORA_CLINIC_NAME=Alder Hospital", "VELMORA_SERVICE_TEST_ROUTES=1"});
        birch = std::make_unique<Service>(
            QStringList{central, "VELMORA_ADMIN_EMAIL=admin@birch.example",
                        "VELMORA_CLINIC_NAME=Birch Clinic", "VELMORA_SERVICE_TEST_ROUTES=1"});
        const auto a = signin::startAsFirstAdmin(*alder, kPassword);
        const auto b = signin::startAsFirstAdmin(*birch, kPassword);
        QVERIFY(!a.token.empty() && !b.token.empty());
        alderAdmin = a.token;
        birchAdmin = b.token;
        alderOrg = signin::organizationOf(*alder);
        const std::string birchOrg = signin::organizationOf(*birch);
        // Both operators belong to Birch's organisation and site, not Alder's, so they reach the
        // hospital only by naming alderOrg.
        op1 = seededSignIn(*birch, birchAccounts, "one@platform.example", "PLATFORM_SUPPORT_ADMIN",
                           birchOrg, b.siteId);
        op2 = seededSignIn(*birch, birchAccounts, "two@platform.example", "PLATFORM_SUPER_ADMIN",
                           birchOrg, b.siteId);
        QVERIFY(!op1.empty() && !op2.empty());
        QCOMPARE(alder->post("/api/desktop/review/unlock", {{"password", kPassword}}, alderAdmin)
                     .body["unlocked"],
                 true);
        // Checks at() itself before the other slots lean on it: it must return Birch and record
        // op1 as the session's owner.
        QVERIFY(&at(op1) == birch.get() && birchOpener == op1);
    }

    void beforeStartingThereIsNothingToDo() {
        const Json r = page();
        QVERIFY2(!r.contains("profile"), r.dump().c_str());
        // The whole object is compared, so an extra or missing flag fails as well as a wrong one.
        QCOMPARE(r["viewer"],
                 Json({{"platform", false}, {"canUpload", true}, {"canVerify", false}}));
        QCOMPARE(r["verification"]["eligible"], false);
        QVERIFY(r["checklist"]["items"].empty());
        // The form also lacks a credential number, which earns a 400 once a profile exists.
        // Getting 409 here shows that the missing profile is reported first.
        Reply up = multipart(*alder, any("hospital-verification/documents"), alderAdmin,
                             {{"credentialType", "FACILITY_LICENCE"}}, "l.pdf", kPdf);
        QCOMPARE(up.status, 409);
        QVERIFY(!up.message().empty());
    }

    void startingOpensTheChecklistFromThePolicy() {
        Reply made = alder->post(any("hospital-verification/profile"), Json::object(), alderAdmin);
        QVERIFY2(made.status == 201, made.body.dump().c_str());
        QCOMPARE(made.body["profile"]["networkStatus"], "DRAFT");
        hospitalId = made.body["profile"]["id"].get<std::string>();
        Reply again = alder->post(any("hospital-verification/profile"), Json::object(), alderAdmin);
        QCOMPARE(again.status, 409);
        QCOMPARE(again.code(), std::string("ALREADY_STARTED"));
        const Json r = page();
        // The id is still the first one, so the refused second start did not replace the profile.
        QCOMPARE(r["profile"]["id"], hospitalId);
        const Json licence = item(r, "FACILITY_LICENCE");
        QCOMPARE(licence["status"], "MISSING");
        QCOMPARE(licence["required"], true);
        QCOMPARE(licence["needsExpiry"], true);
        QVERIFY(!licence.contains("credential"));
        // Other kinds' rows of the default policy do not apply to a hospital.
        QCOMPARE(r["checklist"]["items"].size(), 1u);
        QCOMPARE(r["checklist"]["summary"]["requiredMissing"], 1);
        QCOMPARE(r["checklist"]["summary"]["complete"], false);
    }

    void badUploadsAreRefusedAndStoreNothing() {
        struct Case {
            const char* what;
            std::vector<Part> fields;
            std::string name, bytes;
            int status;
        };
        // Each entry spoils an otherwise plausible upload. The "MZ" bytes keep the name l.pdf, so
        // 415 must come from the content. The last file is kPdf followed by 10 * 1024 * 1024 =
        // 10485760 bytes of filler: it still starts as a PDF and passes 10 MB by just the length
        // of kPdf.
        const std::vector<Case> cases = {
            {"unknown kind", {{"credentialType", "PASSPORT"}}, "l.pdf", kPdf, 400},
            {"no number or expiry",
             {{"credentialType", "FACILITY_LICENCE"}, {"expiryDate", "2030-01-01"}},
             "l.pdf",
             kPdf,
             400},
            {"no file",
             {{"credentialType", "FACILITY_LICENCE"},
              {"credentialNumber", "FL-1"},
              {"expiryDate", "2030-01-01"}},
             "",
             "",
             400},
            {"not a document",
             {{"credentialType", "FACILITY_LICENCE"},
              {"credentialNumber", "FL-1"},
              {"expiryDate", "2030-01-01"}},
             "l.pdf",
             "MZ this is a program",
             415},
            {"replaces another's",
             {{"credentialType", "FACILITY_LICENCE"},
              {"credentialNumber", "FL-1"},
              {"expiryDate", "2030-01-01"},
              {"replacesCredentialId", "no-such-credential"}},
             "l.pdf",
             kPdf,
             400},
            {"over 10 MB",
             {{"credentialType", "FACILITY_LICENCE"},
              {"credentialNumber", "FL-1"},
              {"expiryDate", "2030-01-01"}},
             "l.pdf",
             kPdf + std::string(10u * 1024 * 1024, 'x'),
             413},
        };
        const Json before = page();
        for (const auto& c : cases) {
            Reply r = multipart(*alder, any("hospital-verification/documents"), alderAdmin,
                                c.fields, c.name, c.bytes);
            QVERIFY2(r.status == c.status, (std::string(c.what) + ": " + r.body.dump()).c_str());
            QVERIFY2(!r.message().empty(), c.what);
        }
        // One comparison after the whole loop is enough: an upload stored by any of the cases
        // would change the licence's row or the summary.
        QCOMPARE(page()["checklist"], before["checklist"]);
    }

    void theHospitalsOwnUploadAwaitsReview() {
        // receivedFrom is sent on purpose. It has meaning only when somebody else uploads for the
        // hospital, so below it must read back as null.
        Reply up = multipart(*alder, any("hospital-verification/documents"), alderAdmin,
                             {{"credentialType", "FACILITY_LICENCE"},
                              {"credentialNumber", "FL-100"},
                              {"expiryDate", "2030-01-01"},
                              {"receivedFrom", "ignored for the hospital itself"}},
                             "licence.pdf", kPdf);
        QVERIFY2(up.status == 201, up.body.dump().c_str());
        ownLicence = up.text("id");
        const Json licence = item(page(), "FACILITY_LICENCE");
        QCOMPARE(licence["status"], "UPLOADED");
        QCOMPARE(licence["credential"]["id"], ownLicence);
        QCOMPARE(licence["credential"]["uploadedOnBehalf"], false);
        QVERIFY(licence["credential"]["receivedFrom"].is_null());
        QCOMPARE(licence["credential"]["expiryDate"], "2030-01-01");
    }

    void transitionsFollowTheirRules() {
        // Who may take which move, and what each needs; every refusal leaves the status.
        QCOMPARE(move(alderAdmin, "SUBMIT").code(), std::string("NEEDS_LOCATION"));
        // A location is the one thing the refused SUBMIT lacked; with it in place the same move
        // succeeds in the table below.
        QCOMPARE(alder
                     ->post("/api/network/providers/" + hospitalId + "/locations",
                            location("Main site"), alderAdmin)
                     .status,
                 201);
        // An empty code means the code is not checked. The field after is the status expected once
        // the move has been tried, whether it was accepted or refused.
        struct Case {
            std::string token, action;
            int status;
            std::string code, after;
        };
        // The rows depend on their order, as each starts from the status the previous one left.
        // VERIFY by op1 shows why: from APPLICATION_SUBMITTED it is an INVALID_TRANSITION, but
        // from UNDER_REVIEW it gets as far as the credentials and fails with CREDENTIALS_REQUIRED.
        const std::vector<Case> cases = {
            {alderAdmin, "START_REVIEW", 403, "", "DRAFT"},
            {alderAdmin, "SUBMIT", 200, "", "APPLICATION_SUBMITTED"},
            {alderAdmin, "START_REVIEW", 403, "", "APPLICATION_SUBMITTED"},
            {op1, "VERIFY", 409, "INVALID_TRANSITION", "APPLICATION_SUBMITTED"},
            {op1, "START_REVIEW", 200, "", "UNDER_REVIEW"},
            {alderAdmin, "VERIFY", 403, "", "UNDER_REVIEW"},
            // The licence still waits for review.
            {op1, "VERIFY", 409, "CREDENTIALS_REQUIRED", "UNDER_REVIEW"},
            {op1, "ACTIVATE", 409, "INVALID_TRANSITION", "UNDER_REVIEW"},
        };
        for (const auto& c : cases) {
            Reply r = move(c.token, c.action);
            const std::string what = c.action + ": " + r.body.dump();
            QVERIFY2(r.status == c.status, what.c_str());
            if (!c.code.empty())
                QCOMPARE(r.code(), c.code);
            if (c.status != 200)
                QVERIFY2(!r.message().empty(), what.c_str());
            // Read as Alder even after an operator's move, so a successful START_REVIEW at Birch
            // is also shown to reach the hospital's side.
            QCOMPARE(page()["profile"]["networkStatus"], c.after);
        }
    }

    void aRejectionAsksForAReplacement() {
        // Sent without at(), so the online session is still the one op1 opened while op2 makes the
        // decision.
        Reply no =
            birch->post(forAlder("/api/network/provider-credentials/" + ownLicence + "/reject"),
                        {{"notes", "The scan is unreadable"}, {"requestReplacement", true}}, op2);
        QVERIFY2(no.status == 200, no.body.dump().c_str());
        const Json r = page();
        QCOMPARE(item(r, "FACILITY_LICENCE")["status"], "REJECTED");
        // Exactly one request is expected, and its reason is the text of the reviewer's notes.
        QCOMPARE(r["checklist"]["requests"], Json::array({{{"credentialType", "FACILITY_LICENCE"},
                                                           {"reason", "The scan is unreadable"}}}));
        QCOMPARE(r["checklist"]["summary"]["requiredMissing"], 1);
    }

    void anOnBehalfUploadNeedsAnotherOperator() {
        const std::string path = forAlder(any("hospital-verification/documents"));
        const std::vector<Part> fields = {{"credentialType", "FACILITY_LICENCE"},
                                          {"credentialNumber", "FL-101"},
                                          {"expiryDate", "2030-01-01"},
                                          {"replacesCredentialId", ownLicence}};
        // Nothing says who handed the document over, so an operator's upload is refused. at(op1)
        // also makes sure op1 owns the session, which the second upload relies on when it uses
        // birch directly.
        Reply unnamed = multipart(at(op1), path, op1, fields, "licence.pdf", kPdf);
        QCOMPARE(unnamed.status, 400);
        std::vector<Part> named = fields;
        named.push_back({"receivedFrom", "Dr Amina Obi"});
        named.push_back({"receivedAt", "2026-12-20"});
        named.push_back({"receivedNote", "Handed over at the office"});
        Reply up = multipart(*birch, path, op1, named, "licence.pdf", kPdf);
        QVERIFY2(up.status == 201, up.body.dump().c_str());
        handedOver = up.text("id");

        // Alder reads it as its own, marked as received on its behalf.
        const Json r = page();
        const Json licence = item(r, "FACILITY_LICENCE");
        QCOMPARE(licence["status"], "UPLOADED");
        QCOMPARE(licence["credential"]["id"], handedOver);
        QCOMPARE(licence["credential"]["uploadedOnBehalf"], true);
        QCOMPARE(licence["credential"]["receivedFrom"], "Dr Amina Obi");
        QCOMPARE(licence["credential"]["receivedAt"], "2026-12-20");
        QVERIFY(r["checklist"]["requests"].empty());
        // An upload waiting for review no longer counts as missing, yet the checklist is complete
        // only once it is verified: 0 missing and complete false hold together here.
        QCOMPARE(r["checklist"]["summary"]["requiredMissing"], 0);
        QCOMPARE(r["checklist"]["summary"]["complete"], false);
        const Json seen = at(op1).get(forAlder(any("hospital-verification")), op1).body;
        QCOMPARE(seen["viewer"],
                 Json({{"platform", true}, {"canUpload", true}, {"canVerify", true}}));
        QCOMPARE(item(seen, "FACILITY_LICENCE")["credential"]["id"], handedOver);

        const std::string verify =
            forAlder("/api/network/provider-credentials/" + handedOver + "/verify");
        // op1 may verify in general, as canVerify above shows, but uploaded this very document, so
        // the same request that succeeds for op2 gets 403.
        Reply own = at(op1).post(verify, {{"method", "DOCUMENT_REVIEW"}}, op1);
        QCOMPARE(own.status, 403);
        QVERIFY(!own.message().empty());
        QCOMPARE(item(page(), "FACILITY_LICENCE")["status"], "UPLOADED");
        Reply other = at(op2).post(verify, {{"method", "DOCUMENT_REVIEW"}}, op2);
        QVERIFY2(other.status == 200, other.body.dump().c_str());
        const Json done = page();
        QCOMPARE(item(done, "FACILITY_LICENCE")["status"], "VERIFIED");
        QCOMPARE(done["checklist"]["summary"]["complete"], true);
    }

    void theVerifiedHospitalIsActivated() {
        // The order matters: ACTIVATE straight from UNDER_REVIEW was refused earlier as an invalid
        // transition, so VERIFY has to come first.
        for (const char* action : {"VERIFY", "ACTIVATE"}) {
            Reply r = move(op2, action);
            QVERIFY2(r.status == 200, r.body.dump().c_str());
        }
        const Json r = page();
        QCOMPARE(r["profile"]["networkStatus"], "ACTIVE");
        QCOMPARE(r["verification"]["eligible"], true);
        QCOMPARE(r["participation"], "PARTICIPATING");
        // The hospital can fetch the document the platform uploaded for it.
        Reply doc = alder->call("GET", any("provider-credentials/" + handedOver + "/document"),
                                std::nullopt, alderAdmin);
        QCOMPARE(doc.status, 200);
    }

    void aLicencePastItsExpiryReadsExpired() {
        // Moves the clock by 24 * 365 * 5 = 43800 hours, or 1825 days, which has to carry it
        // beyond the licence's expiryDate of 2030-01-01. Nothing else is changed, so EXPIRED
        // follows from the time of reading alone, and the required licence counts as missing
        // again.
        QCOMPARE(
            alder->post("/api/test/partners/clock", {{"hours", 24 * 365 * 5}}, alderAdmin).status,
            200);
        const Json r = page();
        QCOMPARE(item(r, "FACILITY_LICENCE")["status"], "EXPIRED");
        QCOMPARE(r["checklist"]["summary"]["requiredMissing"], 1);
        QCOMPARE(r["verification"]["eligible"], false);
        QCOMPARE(alder->post("/api/test/partners/clock", {{"hours", 0}}, alderAdmin).status, 200);
    }

    void anotherOrganisationIsNotNamedAndOfflineSaysSo() {
        // birchAdmin is no platform operator. at() opens the session for this user first, so the
        // 403 is about naming another organisation and not about a closed session.
        Reply r = at(birchAdmin).get(forAlder(any("hospital-verification")), birchAdmin);
        QCOMPARE(r.status, 403);
        QVERIFY(!r.message().empty());
        alder->setCentralOffline(true);
        // These are the plain paths without the online prefix; both reading and starting a profile
        // must give the same code while the central system is out of reach.
        for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
                 {"GET", "/api/network/hospital-verification"},
                 {"POST", "/api/network/hospital-verification/profile"}}) {
            Reply off = alder->call(method, path, Json::object(), alderAdmin);
            QCOMPARE(off.status, 503);
            QCOMPARE(off.code(), std::string("NEEDS_INTERNET"));
        }
        alder->setCentralOffline(false);
    }
};

QTEST_GUILESS_MAIN(TestVerification)
#include "test_verification.moc"
