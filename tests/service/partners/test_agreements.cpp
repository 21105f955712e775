// Provider agreements over HTTP as the organisation's administrator: a draft's refusals, its
// documents, sending, the partner's view and acceptance (a test route stands for the partner's
// side), activation, termination, cancellation, the expiry sweep on a moved clock, the filters
// and counts, and the policy that makes an agreement in force a condition of eligibility.
#include "partners_support.h"

#include <QCryptographicHash>
#include <QtTest>

#include <functional>
#include <memory>

using namespace partners_test;

namespace {
// Dates go out as ISO days in UTC, counted from this process's own clock. Moving the service's
// clock through the test route does not shift them, so after a jump of 50 days the service's today
// is inDays(50).
std::string inDays(int days) {
    return QDateTime::currentDateTimeUtc().addDays(days).date().toString(Qt::ISODate).toStdString();
}
const std::string kAgreements = "/api/network/provider-agreements";
} // namespace

// The slots share one service and run in the order they are declared, and later ones count on what
// earlier ones left behind. The summary counts and the filter results are made of agreements that
// earlier slots terminated, cancelled or let expire, so adding, removing or reordering a slot can
// change the expected numbers.
class TestAgreements : public QObject {
    Q_OBJECT

    std::unique_ptr<Service> s;
    // Tokens of three accounts: the organisation's administrator, a doctor used to show refusals
    // by role, and a platform account that moves providers through review.
    std::string admin, doctor, platform;
    Json accounts = Json::array();
    std::string clinic, lab; // two active providers

    // Takes a provider through its whole onboarding. The location and the verified licence are put
    // in place before the transitions start. The replies are not checked here, so a step that
    // fails shows up later, for instance in the eligibility check at the end of initTestCase.
    std::string activeProvider(const std::string& name, const std::string& type) {
        Reply p = s->post("/api/network/providers", provider(name, type), admin);
        const std::string id = p.text("id");
        s->post("/api/network/providers/" + id + "/locations", location("Main"), admin);
        Reply c = multipart(*s, "/api/network/providers/" + id + "/credentials", admin,
                            {{"credentialType", "FACILITY_LICENCE"}, {"expiryDate", "2099-12-31"}},
                            "licence.pdf", kPdf);
        // The licence is verified through a test route, so the suite does not have to play the
        // reviewer's part for it.
        s->call("POST", "/api/test/partners/verify/" + c.text("id"), Json::object(), admin);
        // The organisation submits its own provider, and the platform account takes the three
        // steps after that. The comparison goes through std::string so that it compares the text
        // and not two pointers.
        for (const char* a : {"SUBMIT", "START_REVIEW", "VERIFY", "ACTIVATE"})
            s->post("/api/network/providers/" + id + "/transition", {{"action", a}},
                    a == std::string("SUBMIT") ? admin : platform);
        return id;
    }
    // Members of extra replace the defaults or add to them: {"agreementReference": "  AG-7  "}
    // takes the place of AG-1, while an expiryDate is added. Several drafts may carry the same
    // reference, as the three made for one provider further down do.
    Reply draft(const std::string& providerId, const Json& extra = Json::object()) {
        Json body = {{"agreementReference", "AG-1"},
                     {"agreementType", "REFERRAL_PARTNER_AGREEMENT"}};
        for (auto& [k, v] : extra.items())
            body[k] = v;
        return s->post("/api/network/providers/" + providerId + "/agreements", body, admin);
    }
    // The file name and content type stay those of a PDF whatever the bytes are, so a test that
    // passes other bytes shows how the service judges the content itself.
    Reply upload(const std::string& id, const std::string& kind, const std::string& bytes = kPdf) {
        return multipart(*s, kAgreements + "/" + id + "/documents", admin, {{"kind", kind}},
                         "agreement.pdf", bytes);
    }
    Json agreement(const std::string& id) { return s->get(kAgreements + "/" + id, admin).body; }
    // Runs one of the organisation's own steps. An empty who stands for the administrator, so a
    // test names an account just where the role matters.
    Reply act(const std::string& id, const std::string& action, const Json& body = Json::object(),
              const std::string& who = {}) {
        return s->post(kAgreements + "/" + id + "/" + action, body, who.empty() ? admin : who);
    }
    // The partner's moves go through a test route with the administrator's token, because this
    // suite has one organisation and no separate representative.
    Reply partner(const std::string& id, const std::string& move, const Json& body) {
        return s->post("/api/test/partners/agreements/" + id + "/" + move, body, admin);
    }
    // A sent agreement accepted by the partner and activated.
    std::string inForce(const std::string& providerId, const Json& extra = Json::object()) {
        // The order follows the agreement's life: sending needs the main document, and activation
        // needs the partner's answer. The replies in between are dropped; if one step fails,
        // activation fails too and the result is an empty string, which callers must check before
        // they use the id.
        const std::string id = draft(providerId, extra).text("id");
        upload(id, "MAIN");
        act(id, "send");
        partner(id, "accept", {{"name", "Rep"}});
        Reply r = act(id, "activate");
        return r.status == 200 ? id : std::string();
    }
    // Reads the status afresh from the provider's record each time, so it reflects the policy and
    // the clock as they stand at the call. A reply without a status text makes get throw, and the
    // test fails there.
    std::string eligibilityOf(const std::string& providerId) {
        return s->get("/api/network/providers/" + providerId, admin)
            .body["eligibility"]["status"]
            .get<std::string>();
    }
    // The hours are an offset from the real time, not a step added to the last one: 480 puts the
    // service 20 days ahead, a later 1200 puts it 50 days ahead, and 0 brings it back.
    void clock(int hours) { s->post("/api/test/partners/clock", {{"hours", hours}}, admin); }

private Q_SLOTS:
    // A failure here makes Qt Test skip the test slots, so none of them runs with an empty token
    // or without its providers.
    void initTestCase() {
        s = std::make_unique<Service>(QStringList{"VELMORA_SERVICE_TEST_ROUTES=1"});
        const auto a = signin::startAsFirstAdmin(*s);
        QVERIFY2(!a.token.empty(), s->errors().constData());
        admin = a.token;
        const std::string org = signin::organizationOf(*s);
        doctor = signin::signInStaff(*s, admin, a.siteId, "doc@clinic.example", "DOCTOR");
        // This must come before the providers are made, since activeProvider uses the platform
        // token for the review steps.
        platform = seededSignIn(*s, accounts, "staff@platform.example", "PLATFORM_SUPER_ADMIN", org,
                                a.siteId);
        clinic = activeProvider("Ntinda Clinic", "CLINIC");
        lab = activeProvider("Bukoto Hospital", "HOSPITAL");
        // With no agreement at all the clinic is eligible. That is the starting point for the
        // policy test, where the same provider loses eligibility because of the policy alone.
        QCOMPARE(eligibilityOf(clinic), "ELIGIBLE");
    }

    void aDraftRefusesBadBodiesAndOtherRoles() {
        struct Case {
            const char* name;
            Json body;
        };
        // Lengths are judged without the surrounding spaces: " A " has three characters but counts
        // as one letter and is refused.
        const std::vector<Case> cases = {
            {"reference of one letter", {{"agreementReference", " A "}}},
            {"reference not text", {{"agreementReference", 12}}},
            {"unknown type", {{"agreementReference", "AG"}, {"agreementType", "HANDSHAKE"}}},
            {"unknown model", {{"agreementReference", "AG"}, {"commercialModel", "BARTER"}}},
            {"unreadable date", {{"agreementReference", "AG"}, {"effectiveDate", "soon"}}},
            {"ends before it starts",
             {{"agreementReference", "AG"},
              {"effectiveDate", "2027-01-02"},
              {"expiryDate", "2027-01-01"}}},
            {"flag not a truth value", {{"agreementReference", "AG"}, {"slaRequired", "yes"}}},
        };
        for (const auto& c : cases) {
            Reply r = s->post("/api/network/providers/" + clinic + "/agreements", c.body, admin);
            QVERIFY2(r.status == 400, c.name);
            // The wording is left open; what matters is that the screens have a sentence to show.
            QVERIFY2(!r.text("message").empty(), c.name);
        }
        QCOMPARE(s->post("/api/network/providers/" + clinic + "/agreements",
                         {{"agreementReference", "AG"}}, doctor)
                     .status,
                 403);
        QCOMPARE(s->get(kAgreements, doctor).status, 403);
        QCOMPARE(draft("no-such-provider").status, 404);
        QCOMPARE(s->get(kAgreements + "/no-such", admin).status, 404);
        // The list is still empty, so none of the refused bodies left a half-made agreement
        // behind. This holds because no earlier step creates one.
        QCOMPARE(s->get(kAgreements, admin).body, Json::array());

        Reply ok = draft(clinic, {{"agreementReference", "  AG-7  "}});
        QCOMPARE(ok.status, 201);
        QCOMPARE(ok.body["status"], "DRAFT");
        // The reference is kept as typed, spaces included, unlike the reason of a cancellation,
        // which is stored trimmed.
        QCOMPARE(ok.body["agreementReference"], "  AG-7  ");
        QCOMPARE(ok.body["agreementVersion"], "v1");
        QCOMPARE(ok.body["commercialModel"], "NO_COMMERCIAL_FEE");
        // Json() is null: a draft with no expiry date reports the member as null instead of
        // leaving it out.
        QCOMPARE(ok.body["expiryDate"], Json());
        QCOMPARE(ok.body["providerName"], "Ntinda Clinic");
        QCOMPARE(ok.body["history"].size(), 1u);
        // Cancelled so that no open draft of the clinic reaches the later counts.
        act(ok.text("id"), "cancel", {{"reason", "test draft"}});
    }

    void fromDraftToTerminated() {
        // The flag makes a second document necessary: this draft can be sent once both MAIN and
        // DATA_SHARING are there.
        const std::string id = draft(clinic, {{"dataSharingRequired", true}}).text("id");
        // The whole record is kept, history included, so the comparison after the refusals also
        // catches an event logged for a step that did not happen.
        const Json before = agreement(id);
        // Documents follow the status; sending needs the documents the draft lists.
        QCOMPARE(upload(id, "SIGNED").status, 409);
        QCOMPARE(upload(id, "NOTES").status, 400);
        // The name and type still say PDF, so the 415 comes from the bytes, which lack the %PDF
        // opening.
        QCOMPARE(upload(id, "MAIN", "plain text").status, 415);
        QCOMPARE(act(id, "send").status, 409);
        QCOMPARE(act(id, "activate").status, 409);
        QCOMPARE(act(id, "terminate", {{"terminationDate", inDays(0)}, {"reason", "ended"}}).status,
                 409);
        QCOMPARE(agreement(id), before);
        QCOMPARE(upload(id, "MAIN").status, 201);
        // With MAIN alone the draft is still incomplete, and the message has to name the document
        // that is absent.
        Reply missing = act(id, "send");
        QCOMPARE(missing.status, 409);
        QVERIFY(missing.text("message").find("data-sharing") != std::string::npos);
        QCOMPARE(upload(id, "DATA_SHARING").status, 201);
        // The draft is complete by now, so the doctor's refusal can come from the role alone.
        QCOMPARE(act(id, "send", Json::object(), doctor).status, 403);
        Reply sent = act(id, "send");
        QCOMPARE(sent.status, 200);
        QCOMPARE(sent.body["status"], "SENT");
        QVERIFY(!sent.text("sentAt").empty());
        // Sending freezes the documents: the same upload that gave 201 on the draft now gives 409,
        // so the partner answers the file that was sent.
        QCOMPARE(upload(id, "MAIN").status, 409);
        QCOMPARE(s->get(kAgreements + "/" + id + "/documents/MAIN", admin).status, 200);
        QCOMPARE(s->get(kAgreements + "/" + id + "/documents/SLA", admin).status, 404);

        QCOMPARE(partner(id, "view", {{"name", "Amina Okello"}}).body["status"], "VIEWED");
        // Having been viewed is not enough; activation waits for an acceptance or a signed copy.
        QCOMPARE(act(id, "activate").status, 409);
        Reply accepted = partner(id, "accept", {{"name", "Amina Okello"}, {"ip", "10.1.2.3"}});
        QCOMPARE(accepted.status, 200);
        const Json a = accepted.body;
        QCOMPARE(a["status"], "ACCEPTED");
        QCOMPARE(a["acceptedByName"], "Amina Okello");
        QCOMPARE(a["acceptedIp"], "10.1.2.3");
        QVERIFY(!a["acceptedAt"].get<std::string>().empty());
        // The digest is worked out here from the bytes that were uploaded, as lower-case hex, so
        // the accepted record is tied to the exact content and not just to a file name.
        const std::string digest =
            QCryptographicHash::hash(QByteArray::fromStdString(kPdf), QCryptographicHash::Sha256)
                .toHex()
                .toStdString();
        QCOMPARE(a["acceptedDocumentSha256"], digest);
        // The reply carries the accepted digest and must not carry a fileDigests member as well.
        QVERIFY(!a.contains("fileDigests"));
        // A sent agreement can still be cancelled, but an accepted one cannot.
        QCOMPARE(act(id, "cancel", {{"reason", "too late"}}).status, 409);

        QCOMPARE(act(id, "activate").body["status"], "ACTIVE");
        const Json active = agreement(id);
        // In turn: no date, a date that cannot be read, a reason too short once trimmed ("  no  "
        // leaves two letters), and a reason that is not text.
        for (const Json& bad : {Json{{"reason", "ended early"}},
                                Json{{"terminationDate", "next week"}, {"reason", "ended"}},
                                Json{{"terminationDate", inDays(0)}, {"reason", "  no  "}},
                                Json{{"terminationDate", inDays(0)}, {"reason", 5}}})
            QCOMPARE(act(id, "terminate", bad).status, 400);
        QCOMPARE(agreement(id), active);
        // A termination dated today takes effect in the reply itself.
        Reply ended =
            act(id, "terminate", {{"terminationDate", inDays(0)}, {"reason", "Clinic closed"}});
        QCOMPARE(ended.status, 200);
        QCOMPARE(ended.body["status"], "TERMINATED");
        QCOMPARE(ended.body["terminationReason"], "Clinic closed");
        QCOMPARE(upload(id, "SIGNED").status, 409);
        std::vector<std::string> events;
        for (const auto& e : ended.body["history"])
            events.push_back(e["eventType"].get<std::string>());
        // Exactly the steps that succeeded, oldest first. The two uploads are MAIN and
        // DATA_SHARING; the refused sends, uploads and activations must leave no entry.
        const std::vector<std::string> expected = {
            "CREATED", "DOCUMENT_UPLOADED", "DOCUMENT_UPLOADED", "SENT",
            "VIEWED",  "ACCEPTED",          "ACTIVATED",         "TERMINATED"};
        QCOMPARE(events, expected);
    }

    void aSignedCopyAndACancellation() {
        const std::string id = draft(lab).text("id");
        upload(id, "MAIN");
        act(id, "send");
        // A signed copy on a sent agreement stands in for the partner's acceptance: it moves the
        // status to SIGNED, from which activation works without the partner's route.
        QCOMPARE(upload(id, "SIGNED").body["status"], "SIGNED");
        QCOMPARE(act(id, "activate").body["status"], "ACTIVE");
        // Once active, an agreement ends by termination and no longer by cancellation.
        QCOMPARE(act(id, "cancel", {{"reason", "changed mind"}}).status, 409);
        // This leaves the hospital with a terminated agreement, which the policy test counts and
        // the filter test lists.
        act(id, "terminate", {{"terminationDate", inDays(0)}, {"reason", "done with it"}});

        const std::string other = draft(lab).text("id");
        upload(other, "MAIN");
        act(other, "send");
        QCOMPARE(act(other, "cancel", {{"reason", " x "}}).status, 400);
        Reply r = act(other, "cancel", {{"reason", "  Wrong partner  "}});
        QCOMPARE(r.body["status"], "CANCELLED");
        // The reason is stored without its outer spaces.
        QCOMPARE(r.body["cancellationReason"], "Wrong partner");
        QCOMPARE(act(other, "send").status, 409);
    }

    void thePolicyDecidesEligibility() {
        for (const Json& bad : {Json::object(), Json{{"providerAgreementRequired", "yes"}}})
            QCOMPARE(s->call("PUT", "/api/network/provider-agreement-policy", bad, admin).status,
                     400);
        QCOMPARE(s->call("PUT", "/api/network/provider-agreement-policy",
                         Json{{"providerAgreementRequired", true}}, doctor)
                     .status,
                 403);
        // Still false after the bad bodies and the doctor's attempt, so the refused requests
        // changed nothing.
        QCOMPARE(s->get(kAgreements + "/summary", admin).body["policyRequired"], false);
        QCOMPARE(s->call("PUT", "/api/network/provider-agreement-policy",
                         Json{{"providerAgreementRequired", true}}, admin)
                     .status,
                 200);
        // Neither provider has one in force now.
        QCOMPARE(eligibilityOf(clinic), "INELIGIBLE_AGREEMENT_REQUIRED");
        Json sum = s->get(kAgreements + "/summary", admin).body;
        QCOMPARE(sum["policyRequired"], true);
        // Two are missing, the clinic and the hospital: what they hold by now is cancelled or
        // terminated, and neither status meets the policy.
        QVERIFY2(sum["missingRequiredAgreement"] == 2, sum.dump().c_str());
        Json mine = s->get("/api/network/providers/" + clinic + "/agreements", admin).body;
        QCOMPARE(mine["agreementEligibility"], Json({{"required", true}, {"ok", false}}));

        // An end 45 days away falls inside the 60-day count and outside the 30-day one, which
        // separates the two below.
        const std::string id = inForce(clinic, {{"expiryDate", inDays(45)}});
        QVERIFY(!id.empty());
        QCOMPARE(eligibilityOf(clinic), "ELIGIBLE");
        mine = s->get("/api/network/providers/" + clinic + "/agreements", admin).body;
        QCOMPARE(mine["agreementEligibility"]["ok"], true);
        sum = s->get(kAgreements + "/summary", admin).body;
        QCOMPARE(sum["active"], 1);
        QCOMPARE(sum["expiring60"], 1);
        QCOMPARE(sum["expiring30"], 0);
        // Just the hospital is left without one.
        QCOMPARE(sum["missingRequiredAgreement"], 1);
        // The two are the clinic's from fromDraftToTerminated and the hospital's from
        // aSignedCopyAndACancellation.
        QCOMPARE(sum["terminated"], 2);

        // The sweep: near its end the agreement is EXPIRING, past it EXPIRED.
        clock(24 * 20);
        // 45 less 20 leaves 25 days: inside the 30-day count, outside the 14-day one. An EXPIRING
        // agreement is still in force, so the clinic stays eligible.
        QCOMPARE(agreement(id)["status"], "EXPIRING");
        sum = s->get(kAgreements + "/summary", admin).body;
        QCOMPARE(sum["expiring30"], 1);
        QCOMPARE(sum["expiring14"], 0);
        QCOMPARE(eligibilityOf(clinic), "ELIGIBLE");
        clock(24 * 50);
        // Five days past the end. The clinic now gets a different status from a provider that
        // never had an agreement in force.
        QCOMPARE(eligibilityOf(clinic), "INELIGIBLE_AGREEMENT_EXPIRED");
        const Json expired = agreement(id);
        QCOMPARE(expired["status"], "EXPIRED");
        // The last entry belongs to the system, since no account asked for the expiry.
        QCOMPARE(expired["history"].back()["actorRole"], "SYSTEM");
        // The date is today by the moved clock, so the refusal comes from the EXPIRED status and
        // not from the date.
        QCOMPARE(act(id, "terminate", {{"terminationDate", inDays(50)}, {"reason", "late"}}).status,
                 409);
        // The clock and the policy are put back because the service is shared: the filters below
        // count days from the real date. The clinic's agreement stays EXPIRED all the same.
        clock(0);
        s->call("PUT", "/api/network/provider-agreement-policy",
                Json{{"providerAgreementRequired", false}}, admin);
        QCOMPARE(eligibilityOf(lab), "ELIGIBLE");
    }

    void filters() {
        // Turns each hit into "STATUS/provider" and sorts the result, so the tests do not depend
        // on the order in which the service lists agreements.
        auto refs = [&](const std::string& query) {
            std::vector<std::string> out;
            const Reply r = s->get(kAgreements + "?" + query, admin);
            for (const auto& a : r.body)
                out.push_back(a["status"].get<std::string>() + "/" +
                              a["providerName"].get<std::string>());
            std::sort(out.begin(), out.end());
            return out;
        };
        using V = std::vector<std::string>;
        QCOMPARE(refs("providerId=" + lab),
                 (V{"CANCELLED/Bukoto Hospital", "TERMINATED/Bukoto Hospital"}));
        // Filters narrow together: the hospital's terminated agreement matches the provider type
        // but not the status.
        QCOMPARE(refs("providerType=HOSPITAL&status=CANCELLED"), V{"CANCELLED/Bukoto Hospital"});
        // The drafts in this suite are referral agreements, so a known type without a match gives
        // an empty list, not an error.
        QCOMPARE(refs("type=NETWORK_PARTICIPATION_AGREEMENT"), V{});
        QCOMPARE(refs("status=EXPIRED"), V{"EXPIRED/Ntinda Clinic"});
        // Ten days away is within 14 and not within 7. The filter takes in drafts too, not just
        // agreements in force.
        const std::string soon = draft(lab, {{"expiryDate", inDays(10)}}).text("id");
        QCOMPARE(refs("expiryDays=14"), V{"DRAFT/Bukoto Hospital"});
        QCOMPARE(refs("expiryDays=7"), V{});
        // An unknown or malformed value is refused, so a mistyped filter cannot pass for an empty
        // result.
        for (const char* bad : {"status=LOST", "type=HANDSHAKE", "providerType=CASTLE",
                                "expiryDays=-1", "expiryDays=soon"})
            QVERIFY2(s->get(kAgreements + "?" + bad, admin).status == 400, bad);
        act(soon, "cancel", {{"reason", "not needed"}});
    }

    // An agreement in force ends on or after the day it took effect.
    void notTerminatedBeforeItsEffectiveDate() {
        // Activation is allowed before the effective date, so the agreement is active today and
        // takes effect in three days.
        const std::string id = inForce(clinic, {{"effectiveDate", inDays(3)}});
        QVERIFY(!id.empty());
        const Json before = agreement(id);
        Reply early = act(id, "terminate", {{"terminationDate", inDays(1)}, {"reason", "early"}});
        QCOMPARE(early.status, 400);
        // The message must give the earliest date that would be accepted.
        QVERIFY(early.text("message").find(inDays(3)) != std::string::npos);
        QCOMPARE(agreement(id), before);
        // The effective date itself is allowed: day 1 is refused, day 3 passes.
        QCOMPARE(act(id, "terminate", {{"terminationDate", inDays(3)}, {"reason", "ended"}}).status,
                 200);
    }

    // A terminated provider's record is closed: none of its agreements moves or takes a
    // document, whatever step it had reached.
    void aTerminatedProvidersAgreementsRefuseEveryStep() {
        // A provider of its own, because closing the clinic or the hospital would spoil them for
        // other slots.
        const std::string gone = activeProvider("Kisenyi Clinic", "CLINIC");
        const std::string drafted = draft(gone).text("id");
        const std::string sent = draft(gone).text("id");
        upload(sent, "MAIN");
        QCOMPARE(act(sent, "send").status, 200);
        const std::string accepted = draft(gone).text("id");
        upload(accepted, "MAIN");
        act(accepted, "send");
        QCOMPARE(partner(accepted, "accept", {{"name", "Rep"}}).status, 200);
        // The draft gets its main document while that is still possible. Without it, the send
        // below would be refused for the lack of a document and not because the provider is
        // closed.
        upload(drafted, "MAIN");
        QCOMPARE(s->post("/api/network/providers/" + gone + "/transition",
                         {{"action", "TERMINATE"}, {"notes", "Licence withdrawn"}}, platform)
                     .status,
                 200);
        struct Step {
            const char* name;
            std::function<Reply()> run;
            std::string agreementId;
        };
        // The steps are stored as functions so that the loop can take a snapshot before each one
        // runs.
        const std::vector<Step> steps = {
            {"send a draft", [&] { return act(drafted, "send"); }, drafted},
            {"add a document to a draft", [&] { return upload(drafted, "SLA"); }, drafted},
            {"cancel a draft",
             [&] {
                 return act(drafted, "cancel", {{"reason", "closed"}});
             },
             drafted},
            {"the partner views",
             [&] {
                 return partner(sent, "view", {{"name", "Rep"}});
             },
             sent},
            {"the partner accepts",
             [&] {
                 return partner(sent, "accept", {{"name", "Rep"}});
             },
             sent},
            {"a signed copy", [&] { return upload(accepted, "SIGNED"); }, accepted},
            {"activate", [&] { return act(accepted, "activate"); }, accepted},
        };
        for (const auto& step : steps) {
            const Json before = agreement(step.agreementId);
            const Reply r = step.run();
            // The code is checked along with the status, since a 409 also answers a step taken in
            // the wrong order.
            QVERIFY2(r.status == 409 && r.code() == "TERMINATED", step.name);
            QVERIFY2(agreement(step.agreementId) == before, step.name);
        }
        // A closed provider cannot be given a new agreement either.
        QCOMPARE(draft(gone).status, 409);
    }
};

// Starts the suite with a QCoreApplication, so it needs no display.
QTEST_GUILESS_MAIN(TestAgreements)
#include "test_agreements.moc"
