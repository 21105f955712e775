// The one eligibility computation other modules call: a provider's status, its current and
// pending credentials and the requirement rows give the verdict, the credential states and the
// agreements' say.
#include "core/request.h"
#include "modules/partners/partners.h"
#include "modules/partners/partners_labels.h"

#include <QtTest>

using svc::Json;
using namespace svc::partners;
using svc::utcDate;

namespace {
// 2026-03-01T12:00:00Z
constexpr long long kNow = 1772366400000LL;

// Status and current flag are set apart because a credential can be verified without being the
// current one, which one case relies on. A null expiry has to become a JSON null here, since a
// JSON string cannot be built from a null pointer.
Json cred(const char* type, const char* status, bool current, const char* expiry) {
    return {{"credentialType", type},
            {"verificationStatus", status},
            {"isCurrent", current},
            {"expiryDate", expiry ? Json(expiry) : Json()}};
}

// Makes a JSON array even of a single row, so the policy reaches eligibilityOf as a list in every
// case.
Json rows(std::initializer_list<Json> r) {
    return Json(r);
}

// A null type makes the row apply to the clinic used below, whereas "PHARMACY" does not. With 30
// as the widest warning day, a licence that expires 19 days ahead is already EXPIRING.
Json row(const char* credential, Json type = nullptr, bool required = true, bool active = true) {
    return {{"providerType", std::move(type)},
            {"credentialType", credential},
            {"requiredForActivation", required},
            {"mustHaveExpiryDate", true},
            {"active", active},
            {"warningDays", {30, 7}}};
}
} // namespace

// Calls the eligibility and date functions directly, with no service running, so each verdict
// follows from the inputs written beside it. The fixed kNow keeps the dates from ageing. The one
// thing shared between slots is the agreement check, which is held outside this object and must be
// taken away again by the slot that sets it.
class TestPartnersEligibility : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each case gives one clinic a status, credentials and a policy, then checks the verdict and
    // the first requirement's state separately, because the two can differ.
    void verdicts() {
        struct Case {
            const char* name;
            const char* status;
            std::vector<Json> creds;
            Json policy;
            const char* verdict;
            const char* state; // of the first requirement, "" for none
            // True only where a pending credential stands beside a current one. A pending one on
            // its own gives the state PENDING and no renewal.
            bool renewal;
        };
        const Json licence = rows({row("FACILITY_LICENCE")});
        // Dates are read against 2026-03-01: 2026-03-20 is 19 days off and inside the 30-day
        // warning, 2027-01-01 is 306 days off and VALID. The expiry day itself still counts, the
        // day after does not. The provider's status outranks its credentials: a draft with a valid
        // licence is NOT_ACTIVE, and a suspended one with none is SUSPENDED, not missing a
        // credential.
        const std::vector<Case> cases = {
            {"valid",
             "ACTIVE",
             {cred("FACILITY_LICENCE", "VERIFIED", true, "2027-01-01")},
             licence,
             "ELIGIBLE",
             "VALID",
             false},
            {"within the warning days",
             "ACTIVE",
             {cred("FACILITY_LICENCE", "VERIFIED", true, "2026-03-20")},
             licence,
             "EXPIRING",
             "EXPIRING",
             false},
            {"expires today still counts",
             "ACTIVE",
             {cred("FACILITY_LICENCE", "VERIFIED", true, "2026-03-01")},
             licence,
             "EXPIRING",
             "EXPIRING",
             false},
            {"expired yesterday",
             "ACTIVE",
             {cred("FACILITY_LICENCE", "VERIFIED", true, "2026-02-28")},
             licence,
             "INELIGIBLE_CREDENTIAL_EXPIRED",
             "EXPIRED",
             false},
            {"only pending",
             "ACTIVE",
             {cred("FACILITY_LICENCE", "PENDING", false, "2027-01-01")},
             licence,
             "INELIGIBLE_MISSING_CREDENTIAL",
             "PENDING",
             false},
            {"only rejected",
             "ACTIVE",
             {cred("FACILITY_LICENCE", "REJECTED", false, "2027-01-01")},
             licence,
             "INELIGIBLE_MISSING_CREDENTIAL",
             "MISSING",
             false},
            {"renewal waiting beside the current",
             "ACTIVE",
             {cred("FACILITY_LICENCE", "VERIFIED", true, "2026-03-10"),
              cred("FACILITY_LICENCE", "PENDING", false, "2028-03-10")},
             licence,
             "EXPIRING",
             "EXPIRING",
             true},
            {"a verified one that is not current",
             "ACTIVE",
             {cred("FACILITY_LICENCE", "VERIFIED", false, "2027-01-01")},
             licence,
             "INELIGIBLE_MISSING_CREDENTIAL",
             "MISSING",
             false},
            {"another type's row",
             "ACTIVE",
             {},
             rows({row("PHARMACY_LICENCE", "PHARMACY")}),
             "ELIGIBLE",
             "",
             false},
            {"an inactive row",
             "ACTIVE",
             {},
             rows({row("FACILITY_LICENCE", nullptr, true, false)}),
             "ELIGIBLE",
             "",
             false},
            {"a row not needed for activation",
             "ACTIVE",
             {},
             rows({row("FACILITY_LICENCE", nullptr, false)}),
             "ELIGIBLE",
             "",
             false},
            {"draft",
             "DRAFT",
             {cred("FACILITY_LICENCE", "VERIFIED", true, "2027-01-01")},
             licence,
             "NOT_ACTIVE",
             "VALID",
             false},
            {"suspended", "SUSPENDED", {}, licence, "SUSPENDED", "MISSING", false},
            {"terminated", "TERMINATED", {}, licence, "TERMINATED", "MISSING", false},
            {"expired status, licence renewed",
             "EXPIRED",
             {cred("FACILITY_LICENCE", "VERIFIED", true, "2027-01-01")},
             licence,
             "NOT_ACTIVE",
             "VALID",
             false},
        };
        for (const auto& c : cases) {
            // The provider is a clinic in every case, which is why the pharmacy row leaves no
            // requirement to check.
            const Json provider = {
                {"id", "p1"}, {"providerType", "CLINIC"}, {"networkStatus", c.status}};
            const Json e = eligibilityOf("org", provider, c.creds, c.policy, kNow);
            QVERIFY2(e["status"] == c.verdict, (std::string(c.name) + ": " + e.dump()).c_str());
            // EXPIRING is a warning and not a refusal, so two verdicts count as eligible, and new
            // referrals must follow the same flag.
            QCOMPARE(e["eligible"].get<bool>(),
                     std::string(c.verdict) == "ELIGIBLE" || std::string(c.verdict) == "EXPIRING");
            QCOMPARE(e["capabilities"]["canReceiveNewReferrals"], e["eligible"]);
            // With no requirement that applies, the list must be empty; the other branch may then
            // rely on an element at index 0.
            if (std::string(c.state).empty()) {
                QVERIFY2(e["credentials"].empty(), c.name);
            } else {
                QVERIFY2(e["credentials"][0]["state"] == c.state, c.name);
                QCOMPARE(e["credentials"][0]["renewalPending"].get<bool>(), c.renewal);
            }
        }
    }

    void agreementsHaveTheirSay() {
        const Json provider = {
            {"id", "p1"}, {"providerType", "CLINIC"}, {"networkStatus", "ACTIVE"}};
        // Objects for this one organisation and provider; nullopt means the agreements have
        // nothing to say.
        setAgreementCheck(
            [](const std::string& org, const Json& p) -> std::optional<AgreementVerdict> {
                if (org == "org" && p["id"] == "p1")
                    return AgreementVerdict{"INELIGIBLE_AGREEMENT_REQUIRED",
                                            "A signed agreement is required."};
                return std::nullopt;
            });
        // No credentials and an empty policy leave nothing else that could refuse, so the verdict
        // can come from the agreement check alone.
        Json e = eligibilityOf("org", provider, {}, Json::array(), kNow);
        QCOMPARE(e["status"], "INELIGIBLE_AGREEMENT_REQUIRED");
        QCOMPARE(e["eligible"], false);
        QCOMPARE(e["reasons"][0]["message"], "A signed agreement is required.");
        // An expired licence outranks the agreement.
        e = eligibilityOf("org", provider,
                          {cred("FACILITY_LICENCE", "VERIFIED", true, "2020-01-01")},
                          rows({row("FACILITY_LICENCE")}), kNow);
        QCOMPARE(e["status"], "INELIGIBLE_CREDENTIAL_EXPIRED");
        // Without this the check would stay in place for whatever runs next in the process. The
        // same inputs then give ELIGIBLE, which shows that the check alone caused the refusal.
        setAgreementCheck(nullptr);
        QCOMPARE(eligibilityOf("org", provider, {}, Json::array(), kNow)["status"], "ELIGIBLE");
    }

    void calendarDays() {
        struct Case {
            const char* date;
            long long day;
        };
        // Days are counted from 1970-01-01 as 0. For 2000-03-01 that is 30 * 365 = 10950, plus 7
        // leap days, plus 60 days of January and a leap February: 11017. The last date is a leap
        // day itself.
        for (const auto& c : std::vector<Case>{{"1970-01-01", 0},
                                               {"2000-03-01", 11017},
                                               {"2026-03-01", 20513},
                                               {"2024-02-29", 19782}})
            QCOMPARE(dayNumber(c.date), c.day);
        // kNow is noon, so the time of day has to be dropped and not rounded up to the next date.
        QCOMPARE(utcDate(kNow), std::string("2026-03-01"));
        QCOMPARE(utcDate(0), std::string("1970-01-01"));
        // Text that is no date gives 0, the same number as 1970-01-01, so a caller cannot tell the
        // two apart by the result.
        QCOMPARE(dayNumber("nonsense"), 0LL);
        // Goes from milliseconds to a date and back to a day number across a year's end: 20513 +
        // 400 = 20913, which is 2027-04-05. The LL keeps the product, 34560000000, from
        // overflowing 32 bits.
        QCOMPARE(dayNumber(utcDate(kNow + 86400000LL * 400)), dayNumber("2026-03-01") + 400);
    }
};

QTEST_GUILESS_MAIN(TestPartnersEligibility)
#include "test_partners_eligibility.moc"
