// The partner providers of one organisation over HTTP as its administrator: the list's columns,
// filters and counts, duplicates, the profile, status moves, locations, uploads, invitations,
// the requirement policy, offerings and participation, a closed record, and who may use them.
#include "core/request.h"
#include "partners_support.h"

#include <QtTest>

#include <memory>

using namespace partners_test;

namespace {
// Joins the two as they stand and escapes nothing, so callers write the query already encoded, as
// in "q=kira%20lab".
std::string q(const std::string& path, const std::string& query) {
    return path + "?" + query;
}
} // namespace

// Runs every slot against one service and one organisation, so providers pile up from slot to
// slot. Qt runs the slots in the order they are declared, and some depend on it:
// createRefusesBadBodiesAndDuplicates expects an empty list, and listColumnsFiltersAndCounts
// expects its two providers plus one. A slot that makes providers before these two changes their
// counts. Slots that move the service's clock put it back to 0 before they end, since the later
// ones read the same clock.
class TestPartnersService : public QObject {
    Q_OBJECT

    std::unique_ptr<Service> s;
    // The first three are session tokens, chosen per call to act as that person; site and org are
    // ids.
    std::string admin, doctor, platform, site, org;
    Json accounts = Json::array();

    // Fields in extra are laid over the standard body, so a field named in both takes the value
    // from extra. An empty string stands for any reply other than 201.
    std::string make(const std::string& name, const std::string& type,
                     const Json& extra = Json::object()) {
        Json body = provider(name, type);
        for (auto& [k, v] : extra.items())
            body[k] = v;
        Reply r = s->post("/api/network/providers", body, admin);
        return r.status == 201 ? r.text("id") : std::string();
    }
    // Sends no wish about the primary mark; a provider's first location gets it anyway, as
    // listColumnsFiltersAndCounts checks.
    std::string addLocation(const std::string& id, const std::string& name) {
        return s->post("/api/network/providers/" + id + "/locations", location(name), admin)
            .text("id");
    }
    // Returns the whole reply and not just the id, because some callers check a refusal, such as
    // the 409 of a terminated provider.
    Reply uploadLicence(const std::string& id, const std::string& expiry,
                        const std::string& type = "FACILITY_LICENCE",
                        const std::string& replaces = {}) {
        std::vector<Part> fields = {{"credentialType", type}, {"expiryDate", expiry}};
        if (!replaces.empty())
            fields.push_back({"replacesCredentialId", replaces});
        return multipart(*s, "/api/network/providers/" + id + "/credentials", admin, fields,
                         "licence.pdf", kPdf);
    }
    // Reads the record again on each call, so a copy taken before some requests can be compared
    // with one taken after them.
    Json detail(const std::string& id) {
        return s->get("/api/network/providers/" + id, admin).body;
    }
    // Reads the row from the list, not from the provider's own page, because the slots check the
    // list's computed columns. Null when the id is not listed.
    Json rowOf(const std::string& id) {
        for (const auto& r : s->get("/api/network/providers", admin).body)
            if (r["id"] == id)
                return r;
        return Json();
    }
    // Sorted, so the expected names do not depend on the list's order. Repeats are kept: two
    // providers of the same name must appear twice.
    std::vector<std::string> namesOf(const std::string& query) {
        std::vector<std::string> out;
        for (const auto& r : s->get(q("/api/network/providers", query), admin).body)
            out.push_back(r["legalEntityName"].get<std::string>());
        std::sort(out.begin(), out.end());
        return out;
    }
    // The platform's staff verify a credential as if from another organisation: the central
    // store is written the way their decision writes it.
    void markVerified(const std::string& credentialId) {
        // Insists on 200, so a slot that expects the verification to be refused has to call the
        // route itself, as aTerminatedProviderRefusesEveryChange does.
        Reply r =
            s->call("POST", "/api/test/partners/verify/" + credentialId, Json::object(), admin);
        QVERIFY2(r.status == 200, r.body.dump().c_str());
    }

private Q_SLOTS:
    // The order matters: the administrator's token and site are needed to sign in the doctor, and
    // the organisation's id to seed the platform account.
    void initTestCase() {
        s = std::make_unique<Service>(QStringList{"VELMORA_SERVICE_TEST_ROUTES=1"});
        const auto a = signin::startAsFirstAdmin(*s);
        QVERIFY2(!a.token.empty(), s->errors().constData());
        admin = a.token;
        site = a.siteId;
        org = signin::organizationOf(*s);
        doctor = signin::signInStaff(*s, admin, site, "doc@clinic.example", "DOCTOR");
        QVERIFY(!doctor.empty());
        // This account belongs to the same organisation as the providers. That is why its own
        // attempt to verify a credential is refused later, and why markVerified goes through a
        // test route.
        platform =
            seededSignIn(*s, accounts, "staff@platform.example", "PLATFORM_SUPER_ADMIN", org, site);
        QVERIFY(!platform.empty());
    }

    void onlyAdministratorsAndThePlatformUseThem() {
        QCOMPARE(s->get("/api/network/providers", doctor).status, 403);
        QCOMPARE(s->post("/api/network/providers", provider("Any Clinic", "CLINIC"), doctor).status,
                 403);
        const Json ctx = s->get("/api/network/provider-context", admin).body;
        QCOMPARE(ctx["canVerify"], false);
        QCOMPARE(ctx["canChooseOrganisation"], false);
        // The field must be absent altogether for an administrator, not merely empty, so that
        // nothing about other organisations is hinted at.
        QVERIFY(!ctx.contains("organisations"));
        QCOMPARE(ctx["organization"]["id"], org);
        // Holds because no slot has saved a policy yet; aPolicyChangeRecomputesEligibility does so
        // further down.
        QCOMPARE(ctx["requirements"]["isDefault"], true);
        QVERIFY(!ctx["sites"].empty());
        // Naming one's own organisation is no change of scope; naming another is refused.
        QCOMPARE(s->get("/api/network/providers?organizationId=" + org, admin).status, 200);
        QCOMPARE(s->get("/api/network/providers?organizationId=other-org", admin).status, 403);
        const Json pctx = s->get("/api/network/provider-context", platform).body;
        QCOMPARE(pctx["canVerify"], true);
        QCOMPARE(pctx["canChooseOrganisation"], true);
    }

    void createRefusesBadBodiesAndDuplicates() {
        struct Case {
            Json body;
            int status;
        };
        // A body that is malformed or names something unknown gets 400: a one-letter name, an
        // unknown type, a number for a name, a parent that does not exist. Linking to someone
        // else's organisation is well formed but not allowed, hence 403.
        const std::vector<Case> cases = {
            {Json::object(), 400},
            {{{"legalEntityName", "X"}, {"providerType", "CLINIC"}}, 400},
            {{{"legalEntityName", "Good Name"}, {"providerType", "SPACESHIP"}}, 400},
            {{{"legalEntityName", 12}, {"providerType", "CLINIC"}}, 400},
            {{{"legalEntityName", "Good Name"},
              {"providerType", "CLINIC"},
              {"linkedOrganizationId", "someone-else"}},
             403},
            {{{"legalEntityName", "Good Name"},
              {"providerType", "CLINIC"},
              {"parentProviderId", "missing"},
              {"ownershipType", "HOSPITAL_OWNED"}},
             400},
        };
        // Each refusal must also carry a message, since a bare status would leave the user with
        // nothing to read.
        for (const auto& c : cases) {
            Reply r = s->post("/api/network/providers", c.body, admin);
            QVERIFY2(r.status == c.status, c.body.dump().c_str());
            QVERIFY(!r.message().empty());
        }
        // None of the refused bodies may have left a record behind. This works because no earlier
        // slot creates a provider.
        QCOMPARE(s->get("/api/network/providers", admin).body.size(), 0u);

        const std::string id = make("Mulago Heights Clinic", "CLINIC");
        QVERIFY(!id.empty());
        // Names are compared without regard to case, outer spaces or repeated inner ones: "
        // mulago   heights CLINIC " counts as "Mulago Heights Clinic".
        Reply dup = s->post("/api/network/providers",
                            provider("  mulago   heights CLINIC ", "CLINIC"), admin);
        QCOMPARE(dup.status, 409);
        QCOMPARE(dup.code(), std::string("DUPLICATE"));
        QVERIFY(dup.message().find("already") != std::string::npos);
        // The refusal names the provider already there, so the user can be led to it.
        QCOMPARE(dup.text("existingId"), id);
        // The same name as another type is another provider.
        QVERIFY(!make("Mulago Heights Clinic", "LABORATORY").empty());
    }

    void listColumnsFiltersAndCounts() {
        const std::string lab =
            make("Kira Diagnostics", "LABORATORY", {{"tradingName", "Kira Lab"}});
        addLocation(lab, "Kira branch");
        const std::string second = addLocation(lab, "Ntinda branch");
        QVERIFY(!second.empty());
        const Json row = rowOf(lab);
        // Neither location asked to be primary, so the first one added holds the mark.
        QCOMPARE(row["locationCount"], 2);
        QCOMPARE(row["primaryLocation"]["locationName"], "Kira branch");
        QCOMPARE(row["primaryLocation"]["cityOrDistrict"], "Kampala");
        // A laboratory needs its facility and laboratory licences by the built-in policy.
        QCOMPARE(row["requiredCredentials"], Json({{"valid", 0}, {"total", 2}}));
        // The provider is still a draft, and that outranks the two licences it lacks, so the
        // verdict is NOT_ACTIVE and not a missing credential.
        QCOMPARE(row["eligibilityStatus"], "NOT_ACTIVE");
        // With no licence yet the column is left out of the row, not sent as null.
        QVERIFY(!row.contains("licenceExpiry"));
        QVERIFY(row["outstandingActions"].dump().find("Upload the laboratory licence") !=
                std::string::npos);

        // Uploaded after the checks above and left unverified, so it feeds the
        // credentialStatus=PENDING case without giving any provider a verified credential.
        QCOMPARE(uploadLicence(lab, "2099-01-31").status, 201);
        struct Case {
            std::string query;
            std::vector<std::string> names;
        };
        // "kira lab" is found through the trading name, as the legal name is Kira Diagnostics.
        // INELIGIBLE finds nothing because all three providers are drafts and so NOT_ACTIVE.
        // Kampala matches by city, since neither location's name has it. Filters sent blank act as
        // if they were not sent.
        const std::vector<Case> cases = {
            {"q=kira%20lab", {"Kira Diagnostics"}},
            {"q=heights", {"Mulago Heights Clinic", "Mulago Heights Clinic"}},
            {"type=LABORATORY", {"Kira Diagnostics", "Mulago Heights Clinic"}},
            {"status=DRAFT&type=CLINIC", {"Mulago Heights Clinic"}},
            {"eligibility=INELIGIBLE", {}},
            {"eligibility=NOT_ACTIVE&q=kira", {"Kira Diagnostics"}},
            {"credentialStatus=PENDING", {"Kira Diagnostics"}},
            {"credentialStatus=VERIFIED", {}},
            {"location=kampala", {"Kira Diagnostics"}},
            {"location=gulu", {}},
            {"q=&type=&status=",
             {"Kira Diagnostics", "Mulago Heights Clinic", "Mulago Heights Clinic"}},
        };
        for (const auto& c : cases)
            QVERIFY2(namesOf(c.query) == c.names,
                     (c.query + " " + Json(namesOf(c.query)).dump()).c_str());
        // A value outside the known ones is refused with 400, where an empty list would look like
        // a true answer. For expiryDays both text and 0 are refused.
        for (const char* bad : {"type=BOAT", "status=LOST", "eligibility=MAYBE",
                                "credentialStatus=OLD", "expiryDays=soon", "expiryDays=0"})
            QCOMPARE(s->get(q("/api/network/providers", bad), admin).status, 400);

        // The three are the two Mulago Heights providers and Kira Diagnostics. Kira still counts
        // as missing a required credential, because its one upload is only pending.
        const Json sum = s->get("/api/network/providers/summary", admin).body;
        QCOMPARE(sum["total"], 3);
        QCOMPARE(sum["draft"], 3);
        QCOMPARE(sum["active"], 0);
        QCOMPARE(sum["missingRequiredCredential"], 3);
        // Checks only that these counts are present; their values are not looked at here.
        for (const char* key :
             {"awaitingReview", "verified", "suspended", "expired", "renewalPending"})
            QVERIFY2(sum.contains(key), key);
    }

    void profileSaveAndItsRefusals() {
        const std::string id = make("Nakawa Pharmacy", "PHARMACY");
        // Mixes a new name, text, a null and a false in one request, to show that an explicit null
        // and a false are accepted as values.
        Reply ok = s->call("PATCH", "/api/network/providers/" + id,
                           Json{{"legalEntityName", "Nakawa Pharmacy Ltd"},
                                {"website", "https://nakawa.example"},
                                {"primaryContactPhone", nullptr},
                                {"publicDirectoryListed", false}},
                           admin);
        QCOMPARE(ok.status, 200);
        QCOMPARE(ok.body["legalEntityName"], "Nakawa Pharmacy Ltd");
        QCOMPARE(ok.body["website"], "https://nakawa.example");
        QCOMPARE(ok.body["publicDirectoryListed"], false);
        // Taken after the good save, so the comparison at the end shows whether a refused edit,
        // such as the website sent as a number, changed anything.
        const Json before = detail(id);
        for (const Json& bad : {Json{{"legalEntityName", ""}}, Json{{"website", 5}},
                                Json{{"publicDirectoryListed", "no"}}}) {
            QCOMPARE(s->call("PATCH", "/api/network/providers/" + id, bad, admin).status, 400);
        }
        QCOMPARE(s->call("PATCH", "/api/network/providers/" + id,
                         Json{{"legalEntityName", "Kira Diagnostics"}}, admin)
                     .status,
                 200); // another type's name
        QCOMPARE(s->call("PATCH", "/api/network/providers/nope", Json::object(), admin).status,
                 404);
        Json after = detail(id);
        QCOMPARE(after["website"], before["website"]);
    }

    void movesAsTheAdministrator() {
        const std::string id = make("Bweyogerere Clinic", "CLINIC");
        // Takes the token as an argument so the same move can be tried as the administrator and as
        // the platform.
        auto move = [&](const Json& body, const std::string& token) {
            return s->post("/api/network/providers/" + id + "/transition", body, token);
        };
        // The same request succeeds a few lines on once a location exists, so the missing location
        // is what blocks it here.
        Reply noLocation = move({{"action", "SUBMIT"}}, admin);
        QCOMPARE(noLocation.status, 409);
        QVERIFY(noLocation.message().find("location") != std::string::npos);
        addLocation(id, "Main");
        QCOMPARE(move({{"action", "SUBMIT"}}, admin).body["networkStatus"],
                 "APPLICATION_SUBMITTED");
        struct Case {
            Json body;
            int status;
        };
        // Three kinds of refusal: 400 for an action that is missing or unknown, 403 for one that
        // belongs to the platform, and 409 for one the administrator may take but not from this
        // status. The platform's actions carry what they need, so the role is what refuses them.
        const std::vector<Case> cases = {
            {Json::object(), 400},
            {{{"action", "FLY"}}, 400},
            {{{"action", "START_REVIEW"}}, 403},
            {{{"action", "REJECT"}, {"notes", "Incomplete"}}, 403},
            {{{"action", "SUSPEND"}, {"notes", "Too early"}}, 409},
        };
        for (const auto& c : cases)
            QVERIFY2(move(c.body, admin).status == c.status, c.body.dump().c_str());
        // Five refused moves later the status is still the one the accepted submission gave.
        QCOMPARE(detail(id)["networkStatus"], "APPLICATION_SUBMITTED");
        // The platform: a reason is needed to reject, and is kept.
        QCOMPARE(move({{"action", "REJECT"}, {"notes", "   "}}, platform).status, 400);
        // Notes of spaces alone count as no reason, and a real reason is stored trimmed. The same
        // text must appear on the provider and in the newest history entry.
        Reply rejected = move({{"action", "REJECT"}, {"notes", "  Licence unreadable "}}, platform);
        QCOMPARE(rejected.status, 200);
        QCOMPARE(rejected.body["statusReason"], "Licence unreadable");
        QCOMPARE(rejected.body["statusHistory"].back()["notes"], "Licence unreadable");
        // Even the platform cannot start a review of a rejected application: the status refuses it
        // here, not the role.
        QCOMPARE(move({{"action", "START_REVIEW"}}, platform).status, 409);
    }

    void locationsKeepOnePrimary() {
        const std::string id = make("Entebbe Imaging", "IMAGING_CENTRE");
        const std::string first = addLocation(id, "Airport road");
        // Posted directly because addLocation has no way to ask for the primary mark.
        Reply second =
            s->post("/api/network/providers/" + id + "/locations", location("Town", true), admin);
        QCOMPARE(second.status, 201);
        const Json d = detail(id);
        QCOMPARE(d["locations"].size(), 2u);
        // Making the second location primary must clear the first; otherwise two would hold the
        // mark at once. The locations come in the order they were added.
        QCOMPARE(d["locations"][0]["isPrimary"], false);
        QCOMPARE(d["locations"][1]["isPrimary"], true);
        // Unticking the primary hands it to the other location: one primary stays.
        QCOMPARE(s->call("PATCH", "/api/network/provider-locations/" + second.text("id"),
                         Json{{"isPrimary", false}}, admin)
                     .status,
                 200);
        const Json unticked = detail(id);
        QCOMPARE(unticked["locations"][0]["isPrimary"], true);
        QCOMPARE(unticked["locations"][1]["isPrimary"], false);
        struct Case {
            Json body;
        };
        // Each bad body starts from a complete location and spoils one field, so the 400 can be
        // put down to that field. A latitude of 123 is a proper number but beyond the 90 degrees
        // that exist.
        Json noName = location("x");
        noName["locationName"] = "  ";
        Json badLat = location("x");
        badLat["latitude"] = "north";
        Json farLat = location("x");
        farLat["latitude"] = 123.0;
        Json badHours = location("x");
        badHours["operatingHours"] = "always";
        for (const Json& bad : {Json::object(), noName, badLat, farLat, badHours})
            QCOMPARE(s->post("/api/network/providers/" + id + "/locations", bad, admin).status,
                     400);
        // An edit touches only the fields it sends: the name stays although it was left out. A
        // region of spaces is stored as null, so blank text and no value do not become two
        // different things.
        Reply edit = s->call("PATCH", "/api/network/provider-locations/" + first,
                             Json{{"isActive", false}, {"region", "  "}}, admin);
        QCOMPARE(edit.status, 200);
        QCOMPARE(edit.body["isActive"], false);
        QCOMPARE(edit.body["region"], nullptr);
        QCOMPARE(edit.body["locationName"], "Airport road");
        QCOMPARE(
            s->call("PATCH", "/api/network/provider-locations/nope", Json::object(), admin).status,
            404);
        // Still two: the refused bodies added none, and a closed location stays on the record.
        QCOMPARE(detail(id)["locations"].size(), 2u);
    }

    void uploadsAreCheckedByTheirBytes() {
        const std::string id = make("Ggaba Dental", "DENTAL_CLINIC");
        const std::string path = "/api/network/providers/" + id + "/credentials";
        struct Case {
            std::vector<Part> fields;
            std::string name, bytes;
            int status;
        };
        // The first file is named as a PDF but its bytes do not start like one, so it gets 415
        // whatever its name says. The rest get 400 for the form: no file, an unknown type, no
        // expiry, a day that does not exist (31 February), an issue date after the expiry, and a
        // location that is not this provider's.
        const std::vector<Case> cases = {
            {{{"credentialType", "FACILITY_LICENCE"}, {"expiryDate", "2030-01-01"}},
             "fake.pdf",
             "MZ\x90\x00 not a document",
             415},
            {{{"credentialType", "FACILITY_LICENCE"}, {"expiryDate", "2030-01-01"}}, "", "", 400},
            {{{"credentialType", "PASSPORT"}, {"expiryDate", "2030-01-01"}}, "a.pdf", kPdf, 400},
            {{{"credentialType", "FACILITY_LICENCE"}}, "a.pdf", kPdf, 400}, // needs its expiry
            {{{"credentialType", "FACILITY_LICENCE"}, {"expiryDate", "2030-02-31"}},
             "a.pdf",
             kPdf,
             400},
            {{{"credentialType", "FACILITY_LICENCE"},
              {"issuedDate", "2030-01-02"},
              {"expiryDate", "2030-01-01"}},
             "a.pdf",
             kPdf,
             400},
            {{{"credentialType", "FACILITY_LICENCE"},
              {"expiryDate", "2030-01-01"},
              {"locationId", "elsewhere"}},
             "a.pdf",
             kPdf,
             400},
        };
        for (const auto& c : cases) {
            Reply r = multipart(*s, path, admin, c.fields, c.name, c.bytes);
            QVERIFY2(r.status == c.status, r.body.dump().c_str());
            QVERIFY(!r.message().empty());
        }
        // 11 * 1024 * 1024 is 11534336 bytes, behind a proper PDF start so that the content is not
        // what is refused. The form also lacks its expiry date, yet the answer is 413: size is
        // judged before the fields.
        const std::string big(11 * 1024 * 1024, 'a');
        QCOMPARE(multipart(*s, path, admin, {{"credentialType", "FACILITY_LICENCE"}}, "big.pdf",
                           "%PDF-" + big)
                     .status,
                 413);
        // No refused upload may leave a credential record behind.
        QCOMPARE(s->get(path, admin).body.size(), 0u);
        Reply ok = uploadLicence(id, "2031-05-01");
        QCOMPARE(ok.status, 201);
        // The stored file's id is not given out; the document is reached through the credential's
        // id instead.
        QVERIFY(!ok.body.contains("fileId"));
        // A plain client is used so that the raw bytes and the content type can be compared. It
        // has to send both the desktop token and the session's bearer token by itself.
        httplib::Client client("127.0.0.1", s->port());
        auto doc =
            client.Get(("/api/network/provider-credentials/" + ok.text("id") + "/document").c_str(),
                       httplib::Headers{{"x-desktop-token", s->desktopToken()},
                                        {"authorization", "Bearer " + admin}});
        // The result is empty when the request could not be made, so this has to come before it is
        // dereferenced.
        QVERIFY(doc);
        QCOMPARE(doc->status, 200);
        QCOMPARE(doc->body, kPdf);
        QCOMPARE(doc->get_header_value("Content-Type"), std::string("application/pdf"));
    }

    // The own organisation's platform staff may not decide either; the test route stands in
    // for the platform of another organisation, as the two-organisation suite does for real.
    void renewalBecomesCurrentOnceVerifiedAndExpiryLapses() {
        const std::string id = make("Kansanga Clinic", "CLINIC");
        addLocation(id, "Main");
        // The far expiry keeps the licence clear of every warning day, so the provider can reach
        // ELIGIBLE and not EXPIRING.
        const std::string first = uploadLicence(id, "2099-12-31").text("id");
        Reply own = s->post("/api/network/provider-credentials/" + first + "/verify",
                            {{"method", "DOCUMENT_REVIEW"}}, platform);
        QCOMPARE(own.status, 403);
        markVerified(first);
        // The four moves take a draft to active and work only in this order. The administrator
        // submits and the platform does the rest. Comparing as std::string compares the text,
        // where two char pointers would compare addresses.
        for (const char* a : {"SUBMIT", "START_REVIEW", "VERIFY", "ACTIVATE"})
            QCOMPARE(s->post("/api/network/providers/" + id + "/transition", {{"action", a}},
                             a == std::string("SUBMIT") ? admin : platform)
                         .status,
                     200);
        QCOMPARE(rowOf(id)["eligibilityStatus"], "ELIGIBLE");

        const std::string renewal =
            uploadLicence(id, "2100-12-31", "FACILITY_LICENCE", first).text("id");
        QVERIFY(!renewal.empty());
        Json elig = detail(id)["eligibility"];
        // An unverified renewal leaves the current licence in force: the state stays VALID and
        // only the flag shows that something waits.
        QCOMPARE(elig["credentials"][0]["state"], "VALID");
        QCOMPARE(elig["credentials"][0]["renewalPending"], true);
        // One, although other providers have pending uploads too: those have no current credential
        // beside them, so they are first uploads and not renewals.
        QCOMPARE(s->get("/api/network/providers/summary", admin).body["renewalPending"], 1);
        markVerified(renewal);
        const Json creds = s->get("/api/network/providers/" + id + "/credentials", admin).body;
        // Verifying the renewal has to do both halves: the old licence stops being current and
        // points to its successor, and the new one becomes current. Doing only one would leave two
        // current licences or none.
        for (const auto& c : creds) {
            if (c["id"] == first) {
                QCOMPARE(c["isCurrent"], false);
                QCOMPARE(c["replacedById"], renewal);
            } else {
                QCOMPARE(c["isCurrent"], true);
            }
        }

        // A licence that lapses turns the active provider EXPIRED, with its history.
        const std::string other = make("Kabalagala Clinic", "CLINIC");
        addLocation(other, "Main");
        // Ten days ahead falls inside the warning days, so the provider starts as EXPIRING, and it
        // is well passed when the clock moves 30 days on. It is taken from today's date so that it
        // does not go stale.
        const std::string soon =
            QDateTime::currentDateTimeUtc().addDays(10).date().toString(Qt::ISODate).toStdString();
        markVerified(uploadLicence(other, soon).text("id"));
        for (const char* a : {"SUBMIT", "START_REVIEW", "VERIFY", "ACTIVATE"})
            s->post("/api/network/providers/" + other + "/transition", {{"action", a}},
                    a == std::string("SUBMIT") ? admin : platform);
        QCOMPARE(detail(other)["networkStatus"], "ACTIVE");
        QCOMPARE(rowOf(other)["eligibilityStatus"], "EXPIRING");
        s->post("/api/test/partners/clock", {{"hours", 24 * 30}}, admin);
        // The test posts no transition here: with the clock past the expiry, the next read already
        // shows the new status, and the history has an EXPIRE entry for it.
        const Json lapsed = rowOf(other);
        QCOMPARE(lapsed["networkStatus"], "EXPIRED");
        QCOMPARE(lapsed["eligibilityStatus"], "INELIGIBLE_CREDENTIAL_EXPIRED");
        QCOMPARE(detail(other)["statusHistory"].back()["action"], "EXPIRE");
        // Just this clinic: the other uploads so far either run to 2099 or later, or were not
        // verified.
        QCOMPARE(namesOf("credentialStatus=EXPIRED"),
                 std::vector<std::string>{"Kabalagala Clinic"});
        // Reinstating is refused even to the platform while the licence is still lapsed.
        QCOMPARE(s->post("/api/network/providers/" + other + "/transition",
                         {{"action", "REINSTATE"}}, platform)
                     .status,
                 409);
        // Puts the service's clock back for the slots after this one, which would otherwise see
        // licences and invitations 30 days older.
        s->post("/api/test/partners/clock", {{"hours", 0}}, admin);
    }

    void aPolicyChangeRecomputesEligibility() {
        const std::string id = make("Kawempe Clinic", "CLINIC");
        addLocation(id, "Main");
        markVerified(uploadLicence(id, "2099-01-01").text("id"));
        for (const char* a : {"SUBMIT", "START_REVIEW", "VERIFY", "ACTIVATE"})
            s->post("/api/network/providers/" + id + "/transition", {{"action", a}},
                    a == std::string("SUBMIT") ? admin : platform);
        QCOMPARE(rowOf(id)["eligibilityStatus"], "ELIGIBLE");
        // The first row has no provider type and so applies to clinics along with the rest; the
        // second adds a credential for clinics alone, which this one does not have.
        const Json rows = {{{"providerType", nullptr},
                            {"credentialType", "FACILITY_LICENCE"},
                            {"requiredForActivation", true},
                            {"mustHaveExpiryDate", true},
                            {"active", true},
                            {"warningDays", {60, 30}}},
                           {{"providerType", "CLINIC"},
                            {"credentialType", "PROFESSIONAL_INDEMNITY"},
                            {"requiredForActivation", true},
                            {"mustHaveExpiryDate", false},
                            {"active", true},
                            {"warningDays", Json::array()}}};
        // Refused in turn: no rows, rows that are not a list, a blank credential type, a negative
        // warning day, an unknown provider type and an unknown credential type.
        for (const Json& bad :
             {Json::object(), Json{{"rows", "all"}}, Json{{"rows", {{{"credentialType", ""}}}}},
              Json{{"rows", {{{"credentialType", "OTHER"}, {"warningDays", {-5}}}}}},
              Json{{"rows", {{{"credentialType", "OTHER"}, {"providerType", "CASTLE"}}}}},
              Json{{"rows", {{{"credentialType", "PASSPORT"}, {"requiredForActivation", true}}}}}})
            QCOMPARE(s->call("PUT", "/api/network/provider-requirements", bad, admin).status, 400);
        // Still the built-in policy, so none of the refused bodies was saved, not even in part.
        QCOMPARE(s->get("/api/network/provider-requirements", admin).body["isDefault"], true);
        Reply saved =
            s->call("PUT", "/api/network/provider-requirements", Json{{"rows", rows}}, admin);
        QCOMPARE(saved.status, 200);
        const Json policy = s->get("/api/network/provider-requirements", admin).body;
        QCOMPARE(policy["isDefault"], false);
        // The rows come back exactly as sent, in the same order and with the null type and the
        // empty warning days kept.
        QCOMPARE(policy["rows"], rows);
        // Nothing about the clinic was written since it was ELIGIBLE; the policy alone changed.
        // Two rows now apply and the facility licence meets one of them, hence 1 of 2.
        const Json row = rowOf(id);
        QCOMPARE(row["eligibilityStatus"], "INELIGIBLE_MISSING_CREDENTIAL");
        QCOMPARE(row["requiredCredentials"], Json({{"valid", 1}, {"total", 2}}));
        // INELIGIBLE as a filter takes in the more exact verdicts, here
        // INELIGIBLE_MISSING_CREDENTIAL.
        QCOMPARE(namesOf("eligibility=INELIGIBLE&q=kawempe"),
                 std::vector<std::string>{"Kawempe Clinic"});
        // Saving an empty list takes the indemnity row away again, so the clinic returns to
        // ELIGIBLE without any change to its own credentials.
        s->call("PUT", "/api/network/provider-requirements", Json{{"rows", Json::array()}}, admin);
        QCOMPARE(rowOf(id)["eligibilityStatus"], "ELIGIBLE");
    }

    void invitationsAreHashedMailedAndExpire() {
        const std::string id = make("Naguru Home Care", "HOME_CARE");
        // Refused in turn: an empty body, no email, an email without an @, and a first name that
        // is a number.
        for (const Json& bad : {Json::object(), Json{{"firstName", "A"}, {"lastName", "B"}},
                                Json{{"firstName", "A"}, {"lastName", "B"}, {"email", "nobody"}},
                                Json{{"firstName", 1}, {"lastName", "B"}, {"email", "a@b.c"}}})
            QCOMPARE(s->post("/api/network/providers/" + id + "/invite", bad, admin).status, 400);
        const Json who = {
            {"firstName", " Ruth "}, {"lastName", "Achen"}, {"email", "ruth@naguru.example"}};
        Reply first = s->post("/api/network/providers/" + id + "/invite", who, admin);
        QCOMPARE(first.status, 201);
        QCOMPARE(first.body["name"], "Ruth Achen");
        // The secret travels by mail alone: the administrator who sends the invitation must not
        // see it in the reply.
        QVERIFY(!first.body.dump().empty() && first.body.dump().find("token") == std::string::npos);
        Reply second = s->post("/api/network/providers/" + id + "/invite", who, admin);
        QCOMPARE(second.status, 201);
        // Inviting the same person again adds a second entry and revokes the first, so one usable
        // link remains while the record of both is kept. Not even the token's hash is shown.
        const Json reps = detail(id)["representatives"];
        QCOMPARE(reps.size(), 2u);
        QVERIFY(!reps[0]["invitation"]["revokedAt"].is_null());
        QVERIFY(reps[1]["invitation"]["revokedAt"].is_null());
        QVERIFY(reps.dump().find("tokenHash") == std::string::npos);
        const long long sent =
            *svc::parseIso(reps[1]["invitation"]["invitedAt"].get<std::string>());
        const long long expires =
            *svc::parseIso(reps[1]["invitation"]["expiresAt"].get<std::string>());
        // 72 hours is 259200000 milliseconds. Both times come from the service, so the difference
        // is exact however long the test takes.
        QCOMPARE(expires - sent, 72LL * 3600 * 1000);

        // The mails in the clinic's outbox carry the links, sealed at rest; only the newest
        // still works.
        auto db = harness::openClinicDb(s->dataDir() + "/clinics/" + QString::fromStdString(org));
        // Reads the stored rows straight from the clinic's database, because the test route
        // further down gives the bodies in readable form. With no mails at all these checks would
        // not run; the count of two tokens below covers that.
        db->read([&](svc::Conn& c) {
            c.each("SELECT body FROM mail_outbox", {}, [&](const svc::Row& r) {
                QVERIFY(r.text(0).find("token=") == std::string::npos);
                QVERIFY(r.text(0).find("Ruth") == std::string::npos);
            });
        });
        std::vector<std::string> tokens;
        const Reply outbox = s->get("/api/test/mail/outbox", admin);
        QVERIFY2(outbox.status == 200, outbox.body.dump().c_str());
        // Every mail must be Ruth's, so this relies on no earlier slot having sent one. The tokens
        // are used below as the older first and the newer second.
        for (const auto& m : outbox.body["data"]) {
            QCOMPARE(m["recipient"], "ruth@naguru.example");
            QCOMPARE(m["sealed"], true);
            const std::string body = m["body"].get<std::string>();
            const auto at = body.find("token=");
            QVERIFY(at != std::string::npos);
            // "token=" is 6 characters long, so the token starts at at + 6 and ends before the
            // line break. With at = 40 and the break at 78, it takes 78 - 40 - 6 = 32 characters
            // from position 46.
            tokens.push_back(body.substr(at + 6, body.find('\n', at) - at - 6));
        }
        QCOMPARE(tokens.size(), 2u);
        // Sent without a session, because the invited person has no account yet; the body
        // therefore has to say which organisation the invitation belongs to.
        auto accept = [&](const std::string& token,
                          const std::string& password = "Naguru-rep-2026") {
            return s->call("POST", "/api/network/provider-invitations/accept",
                           Json{{"organizationId", org}, {"token", token}, {"password", password}},
                           {});
        };
        // A replaced link and an unknown one are told apart: the first gets its own code, the
        // second a plain 404.
        QCOMPARE(accept(tokens[0]).code(), std::string("INVITATION_SUPERSEDED"));
        QCOMPARE(accept("made-up").status, 404);
        // Past its 72 hours the link is refused; within them it works once.
        s->post("/api/test/partners/clock", {{"hours", 73}}, admin);
        // 73 hours is one past the limit. Being refused as expired does not spend the link, since
        // the same one is accepted further down.
        QCOMPARE(accept(tokens[1]).code(), std::string("INVITATION_EXPIRED"));
        // The hours set the clock's distance from real time and do not add up: 73 + 71 would be
        // well past the limit, yet the link works again at 71.
        s->post("/api/test/partners/clock", {{"hours", 71}}, admin);
        // A password too short leaves the link unspent.
        Reply weak = accept(tokens[1], "short");
        QCOMPARE(weak.status, 400);
        QVERIFY(!weak.message().empty());
        QVERIFY(detail(id)["representatives"][1]["invitation"]["acceptedAt"].is_null());
        // The same token as in the refused try with the short password, so that try must not have
        // used it up. A second acceptance is then refused with a code of its own.
        Reply used = accept(tokens[1]);
        QVERIFY2(used.status == 200, used.body.dump().c_str());
        QCOMPARE(accept(tokens[1]).code(), std::string("INVITATION_USED"));
        s->post("/api/test/partners/clock", {{"hours", 0}}, admin);
        const Json rep = detail(id)["representatives"][1];
        QVERIFY(!rep["invitation"]["acceptedAt"].is_null());
        // Ties the representative on the provider's record to the account that the acceptance
        // created.
        QCOMPARE(rep["accountId"], used.body["accountId"]);
        // The representative's own online account takes the password they set.
        Reply in = s->post("/api/desktop/auth/online-sign-in",
                           {{"email", "ruth@naguru.example"}, {"password", "Naguru-rep-2026"}});
        // The counter-check: a wrong password must give the very code that the right one must not,
        // or the comparison below would prove nothing.
        Reply wrong = s->post("/api/desktop/auth/online-sign-in",
                              {{"email", "ruth@naguru.example"}, {"password", "Not-the-one-1"}});
        // The password is the account's (the desktop has no pages for this role yet).
        QVERIFY2(in.code() != "INVALID_CREDENTIALS", in.body.dump().c_str());
        QCOMPARE(wrong.code(), std::string("INVALID_CREDENTIALS"));
    }

    void offeringsDecisionsAndBulkActions() {
        const std::string id = make("Kololo Laboratory", "LABORATORY");
        const std::string loc = addLocation(id, "Kololo");
        for (const char* name : {"Full blood count", "Malaria test", "Urinalysis"})
            QCOMPARE(s->post("/api/service-catalog",
                             {{"name", name}, {"price", 15000}, {"category", "LABORATORY"}}, admin)
                         .status,
                     201);
        // The lower-case search finds "Malaria test" alone among the three services just added.
        const Json internal = s->get("/api/network/internal-services?q=malaria", admin).body;
        QCOMPARE(internal["data"].size(), 1u);
        const std::string malaria = internal["data"][0]["id"];
        const std::string base = "/api/network/providers/" + id + "/services";
        Reply added = s->post(base,
                              {{"locationId", loc},
                               {"internalServiceId", malaria},
                               {"pricingType", "FIXED"},
                               {"cashPrice", 1500},
                               {"currency", " ugx "}},
                              admin);
        // A new offering starts as a draft, and its currency is trimmed and put in capitals: " ugx
        // " becomes "UGX".
        QCOMPARE(added.status, 201);
        QCOMPARE(added.body["status"], "DRAFT");
        QCOMPARE(added.body["currency"], "UGX");
        // One service can be offered once per location; the repeat is refused although it gives no
        // price.
        QCOMPARE(s->post(base, {{"locationId", loc}, {"internalServiceId", malaria}}, admin).code(),
                 std::string("DUPLICATE"));
        // Refused in turn: no location, no service, a location that is not this provider's, a
        // price that is text, and a catalogue service that does not exist.
        for (const Json& bad :
             {Json::object(), Json{{"locationId", loc}},
              Json{{"locationId", "x"}, {"internalServiceId", malaria}},
              Json{{"locationId", loc}, {"internalServiceId", malaria}, {"cashPrice", "cheap"}},
              Json{{"locationId", loc}, {"catalogServiceId", "nope"}}})
            QCOMPARE(s->post(base, bad, admin).status, 400);
        // Three services less the one already offered leaves 2. Repeating the call offers 0, so it
        // can be run again without making duplicates.
        Reply all = s->post(base + "/add-all", {{"locationId", loc}}, admin);
        QCOMPARE(all.body["offered"], 2);
        QCOMPARE(s->post(base + "/add-all", {{"locationId", loc}}, admin).body["offered"], 0);
        const Json list = s->get(base, admin).body["data"];
        QCOMPARE(list.size(), 3u);

        const std::string one = added.text("id");
        const std::string dec = "/api/network/provider-services/" + one + "/";
        // A draft has no change waiting, so there is nothing to approve and the answer is 409.
        QCOMPARE(s->post(dec + "approve", Json::object(), admin).status, 409);
        QCOMPARE(s->post(dec + "activate", Json::object(), admin).body["status"], "ACTIVE");
        Reply edit = s->call("PATCH", "/api/network/provider-services/" + one,
                             Json{{"cashPrice", 2000}}, admin);
        // A new price for an active offering is held back: 1500 stays in force with the change
        // marked as pending, and 2000 takes over only once it is approved.
        QCOMPARE(edit.body["hasPendingChanges"], true);
        QCOMPARE(edit.body["cashPrice"], 1500);
        // "no" is not accepted as a reason, and the refused rejection leaves the change waiting,
        // as the approval after it shows.
        QCOMPARE(s->post(dec + "reject", {{"reason", "no"}}, admin).status, 400);
        QCOMPARE(s->post(dec + "approve", Json::object(), admin).body["cashPrice"], 2000);
        // The decision is part of the path, so an unknown one is a 404 and not a 400.
        QCOMPARE(s->post(dec + "fly", Json::object(), admin).status, 404);
        // Two and not three, because the malaria test was activated by itself above and is not
        // counted again.
        QCOMPARE(s->post(base + "/activate-all", Json::object(), admin).body["activated"], 2);

        std::vector<std::string> ids;
        for (const auto& o : list)
            ids.push_back(o["id"]);
        QCOMPARE(
            s->post(base + "/visibility", {{"ids", ids}, {"visible", true}}, admin).body["updated"],
            3);
        // The visible flag has to be given, and the ids have to be a list: "all" is not a
        // shorthand for every offering.
        QCOMPARE(s->post(base + "/visibility", {{"ids", ids}}, admin).status, 400);
        QCOMPARE(s->post(base + "/visibility", {{"ids", "all"}, {"visible", true}}, admin).status,
                 400);
        // An offering a referral names stays.
        QCOMPARE(s->post("/api/test/partners/services/" + ids[0] + "/in-use", Json::object(), admin)
                     .status,
                 200);
        // One offering that has to stay does not stop the others: of three ids two go, one is
        // kept, and the reply counts both.
        Reply removed = s->post(base + "/remove", {{"ids", ids}}, admin);
        QCOMPARE(removed.body["removed"], 2);
        QCOMPARE(removed.body["kept"], 1);
        QCOMPARE(s->get(base, admin).body["data"].size(), 1u);
    }

    void participationNeedsAnActiveHospitalAndAReason() {
        const std::string hospital = make("Nsambya Hospital", "HOSPITAL");
        const std::string path = "/api/network/providers/" + hospital + "/booking-participation";
        // Read before any write, so it shows a hospital that has not chosen yet: not accepting,
        // not verified, and with a text saying what stands in the way.
        const Json before = s->get(path, admin).body;
        QCOMPARE(before["acceptingBookings"], false);
        QCOMPARE(before["verified"], false);
        QVERIFY(before["verificationBlocker"].is_string());
        // A reason of three letters gets 400 although this hospital could not accept anyway, so
        // the body is judged before the state. The same status with a proper reason gets 409
        // below.
        QCOMPARE(
            s->call("PUT", path, Json{{"status", "ACCEPTED"}, {"reason", "abc"}}, admin).status,
            400);
        QCOMPARE(s->call("PUT", path, Json{{"status", "OPEN"}, {"reason", "Asked by phone"}}, admin)
                     .status,
                 400);
        QCOMPARE(
            s->call("PUT", path, Json{{"status", "ACCEPTED"}, {"reason", "Asked by phone"}}, admin)
                .status,
            409);
        // Stepping back needs no verification, so the unverified hospital that may not accept
        // bookings may still suspend them.
        Reply paused = s->call("PUT", path,
                               Json{{"status", "SUSPENDED"}, {"reason", "Asked by phone"}}, admin);
        QCOMPARE(paused.status, 200);
        QCOMPARE(paused.body["status"], "SUSPENDED");
        // The one record the network bookings page shows too.
        QCOMPARE(s->get("/api/network-bookings/participation", admin).body["status"], "SUSPENDED");
        QCOMPARE(s->call("PUT", "/api/network-bookings/participation",
                         Json{{"status", "WITHDRAWN"}}, admin)
                     .status,
                 200);
        // A change made on the bookings page is read back here: both pages work on one record, in
        // both directions.
        QCOMPARE(s->get(path, admin).body["status"], "WITHDRAWN");
        // The reason given with the change has to be found in the audit log, not just checked and
        // dropped.
        const Json audit = s->get("/api/audit-logs?action=NETWORK_PARTICIPATION", admin).body;
        QVERIFY2(audit.dump().find("Asked by phone") != std::string::npos, audit.dump().c_str());

        // The institution link: a hospital of the network, never itself.
        const std::string pharmacy = make("Nsambya Pharmacy", "PHARMACY");
        const std::string link = "/api/network/providers/" + pharmacy + "/institution";
        // Naming oneself as the parent is refused for the pharmacy here and for the hospital
        // below, so being a hospital makes no exception.
        QCOMPARE(s->call("PUT", link,
                         Json{{"parentProviderId", pharmacy}, {"ownershipType", "HOSPITAL_OWNED"}},
                         admin)
                     .status,
                 400);
        QCOMPARE(s->call("PUT", link,
                         Json{{"parentProviderId", hospital}, {"ownershipType", "OWNED"}}, admin)
                     .status,
                 400);
        QCOMPARE(s->call("PUT", "/api/network/providers/" + hospital + "/institution",
                         Json{{"parentProviderId", hospital}, {"ownershipType", "HOSPITAL_OWNED"}},
                         admin)
                     .status,
                 400);
        Reply linked = s->call(
            "PUT", link, Json{{"parentProviderId", hospital}, {"ownershipType", "HOSPITAL_OWNED"}},
            admin);
        QCOMPARE(linked.body["parentProviderId"], hospital);
        // Sending null for both fields takes the link away again.
        QCOMPARE(s->call("PUT", link,
                         Json{{"parentProviderId", nullptr}, {"ownershipType", nullptr}}, admin)
                     .body["parentProviderId"],
                 nullptr);

        const Json ready = s->get("/api/network/providers/listing-readiness", admin).body;
        QCOMPARE(ready["listedPublicly"], 0);
        // A lower bound, because the total depends on how many providers the earlier slots made;
        // this slot alone made two. With none listed, each provider shown must say what blocks it.
        QVERIFY(ready["total"].get<int>() >= 2);
        for (const auto& p : ready["providers"])
            QVERIFY(!p["blockers"].empty());
    }

    void aTerminatedProviderRefusesEveryChange() {
        const std::string id = make("Wandegeya Clinic", "CLINIC");
        const std::string loc = addLocation(id, "Main");
        markVerified(uploadLicence(id, "2099-01-01").text("id"));
        for (const char* a : {"SUBMIT", "START_REVIEW", "VERIFY", "ACTIVATE"})
            s->post("/api/network/providers/" + id + "/transition", {{"action", a}},
                    a == std::string("SUBMIT") ? admin : platform);
        // Has to be uploaded before the termination, as uploads are refused after it. It is left
        // pending to see what becomes of it.
        const std::string pending = uploadLicence(id, "2100-01-01").text("id");
        QCOMPARE(s->post("/api/network/providers/" + id + "/transition",
                         {{"action", "TERMINATE"}, {"notes", "Closed down"}}, admin)
                     .status,
                 200);
        const Json before = detail(id);
        const std::string p = "/api/network/providers/" + id;
        struct Case {
            std::string method, path;
            Json body;
        };
        // Mostly requests that would be accepted on a live provider, so that the termination is
        // what refuses them. Even a visibility change with an empty list of ids is turned down.
        const std::vector<Case> cases = {
            {"PATCH", p, {{"website", "x"}}},
            {"POST", p + "/transition", {{"action", "REINSTATE"}}},
            {"POST", p + "/locations", location("New")},
            {"PATCH", "/api/network/provider-locations/" + loc, {{"locationName", "New"}}},
            {"POST",
             p + "/invite",
             {{"firstName", "A"}, {"lastName", "B"}, {"email", "a@b.example"}}},
            {"PUT", p + "/institution", {{"parentProviderId", nullptr}}},
            {"POST", p + "/services/activate-all", Json::object()},
            {"POST", p + "/services/visibility", {{"ids", Json::array()}, {"visible", true}}},
        };
        for (const auto& c : cases) {
            Reply r = s->call(c.method, c.path, c.body, admin);
            QVERIFY2(r.status == 409, (c.method + " " + c.path).c_str());
            // The code matters as much as the 409, which other refusals share, such as a duplicate
            // or a move from the wrong status.
            QCOMPARE(r.code(), std::string("TERMINATED"));
        }
        QCOMPARE(uploadLicence(id, "2101-01-01").status, 409);
        // Calls the route directly because markVerified insists on 200. A credential uploaded
        // before the end cannot be verified after it.
        QCOMPARE(
            s->call("POST", "/api/test/partners/verify/" + pending, Json::object(), admin).status,
            409);
        const Json after = detail(id);
        // The unchanged time stamp shows that no refused request touched the record, not even by
        // saving it with the same values.
        QCOMPARE(after["updatedAt"], before["updatedAt"]);
        QCOMPARE(after["eligibilityStatus"], "TERMINATED");
        // Its pending upload waits for no decision: it leaves the review queue.
        const Json queue =
            s->get("/api/network/provider-credentials?status=PENDING", platform).body;
        // The queue is read as the platform, whose staff decide on uploads; other providers'
        // pending ones may well be in it.
        for (const auto& c : queue)
            QVERIFY(c["id"] != pending);
    }
};

QTEST_GUILESS_MAIN(TestPartnersService)
#include "test_partners_service.moc"
