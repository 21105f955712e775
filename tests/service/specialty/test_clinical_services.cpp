// The clinical services' switches and rights in the real service.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QtTest>

// Switches clinical services on and off through the API and checks what each role, at each site,
// may then see and do. Requests sent without a token act as the administrator; the others use
// tokens signed in for a role and, where it matters, for a site. A refusal surfaces as an
// ApiException, whose status the checks compare. The session is shared by the slots, so a switch
// set in one is still set in the next, and the slots that depend on a switch set it themselves
// first.
class TestClinicalServices : public QObject {
    Q_OBJECT

    ServiceSession _s;

    // Returns the status of the refusal, or 200 when nothing was thrown. A 200 therefore also
    // means that the switch has really been changed.
    int refused(const Json& body, const QString& token = {}, const QString& query = {}) {
        try {
            // The query is appended as it is, so callers bring the leading question mark.
            _s.request("POST", "/api/specialty/enable" + query, body, token);
        } catch (const ApiException& e) {
            return e.status;
        }
        return 200;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(_s.start(), qPrintable(_s.error())); }

    void switchedWithReviewerAndRightsPerRole() {
        const Json off = _s.request("GET", "/api/specialty/status");
        QCOMPARE(off["canManage"], Json(true));
        QCOMPARE(off["enabled"]["HOME_CARE"]["enabled"], Json(false));
        QCOMPARE(off["enabled"].size(), 8u);

        const QString nurse = _s.signIn(QStringLiteral("NURSE"));
        const QString dentist = _s.signIn(QStringLiteral("DENTIST"));
        const Json on = {{"specialty", "HOME_CARE"},
                         {"enabled", true},
                         {"reviewerName", "Dr. Okello"},
                         {"reason", "Board minute 12"}};
        // The body is complete and valid, so the 403 can only come from the nurse's role.
        QCOMPARE(refused(on, nurse), 403);
        // Each pass spoils one field of a valid body, so a 400 points at that field. Two spaces
        // count as no reviewer, and the text "yes" is not taken for a boolean.
        for (const auto& [key, value] :
             std::vector<std::pair<const char*, Json>>{{"reviewerName", "  "},
                                                       {"reason", ""},
                                                       {"specialty", "SURGERY"},
                                                       {"enabled", "yes"}}) {
            // A fresh copy each time keeps one spoiled field from hiding the next.
            Json body = on;
            body[key] = value;
            QCOMPARE(refused(body), 400);
        }
        const Json after = _s.request("POST", "/api/specialty/enable", on);
        QCOMPARE(after["enabled"]["HOME_CARE"]["enabled"], Json(true));
        // The name is sent as reviewerName but comes back as reviewer.
        QCOMPARE(after["enabled"]["HOME_CARE"]["reviewer"], Json("Dr. Okello"));

        const Json n = _s.request("GET", "/api/specialty/status", nullptr, nurse);
        QCOMPARE(n["allowed"]["HOME_CARE"], Json({{"read", true}, {"write", true}}));
        // This slot never switches DENTAL on, yet the nurse's rights to it are listed: allowed
        // follows the role, while enabled follows the switch.
        QCOMPARE(n["allowed"]["DENTAL"], Json({{"read", true}, {"write", false}}));
        QCOMPARE(n["canManage"], Json(false));
        // The dentist is the reverse of the nurse: no reading of HOME_CARE, but writing in DENTAL.
        const Json d = _s.request("GET", "/api/specialty/status", nullptr, dentist);
        QCOMPARE(d["allowed"]["HOME_CARE"]["read"], Json(false));
        QCOMPARE(d["allowed"]["DENTAL"]["write"], Json(true));

        // Switching off sends the whole body again, reviewer and reason included.
        Json back = on;
        back["enabled"] = false;
        QCOMPARE(
            _s.request("POST", "/api/specialty/enable", back)["enabled"]["HOME_CARE"]["enabled"],
            Json(false));
    }

    // A service switched off at a site stays off there: the token's site decides, and only the
    // roles that work across sites may name another one in the query.
    void aSwitchHoldsAtItsOwnSite() {
        const QString a = _s.siteId;
        const QString b = QString::fromStdString(
            _s.request("POST", "/api/sites", {{"name", "Branch"}, {"code", "BR"}})["id"]
                .get<std::string>());
        const Json on = {{"specialty", "HOME_CARE"},
                         {"enabled", true},
                         {"reviewerName", "Dr. Okello"},
                         {"reason", "Board minute 14"}};
        Json off = on;
        off["enabled"] = false;
        _s.request("POST", "/api/specialty/enable", on); // at A, the administrator's own site
        // Only B is switched off here. From now on A is on and B is off, which the table of cases
        // relies on.
        _s.request("POST", "/api/specialty/enable?siteId=" + b, off);
        // Switching at a site nobody knows is refused and changes nothing.
        QCOMPARE(refused(on, {}, "?siteId=nowhere"), 404);
        // The comparison covers the whole object, so it also shows that the reviewer is kept while
        // the service is off.
        QCOMPARE(_s.request("GET", "/api/specialty/status?siteId=" + b)["enabled"]["HOME_CARE"],
                 Json({{"enabled", false}, {"reviewer", "Dr. Okello"}}));

        const QString nurseA = _s.signIn(QStringLiteral("NURSE"), {}, a);
        const QString nurseB = _s.signIn(QStringLiteral("NURSE"), {}, b);
        const QString directorA = _s.signIn(QStringLiteral("MEDICAL_DIRECTOR"), {}, a);
        const QString directorB = _s.signIn(QStringLiteral("MEDICAL_DIRECTOR"), {}, b);
        const QString siteAdminB = _s.signIn(QStringLiteral("SITE_ADMIN"), {}, b);
        // An empty token acts as the administrator in this class, so a failed sign-in would
        // otherwise run its case with the wrong rights.
        QVERIFY(!nurseA.isEmpty() && !nurseB.isEmpty() && !directorA.isEmpty() &&
                !directorB.isEmpty() && !siteAdminB.isEmpty());
        struct Case {
            const char* who;
            QString token, query;
            int status;
        };
        // With A on and B off, the status tells which site decided. The nurse at B naming A still
        // gets 409, so her query is ignored; the director at B naming A gets 200, so his is
        // followed. The site administrator is held to the token's site like the nurse.
        const std::vector<Case> cases = {
            {"nurse at B", nurseB, {}, 409},
            {"nurse at B naming A", nurseB, "?siteId=" + a, 409},
            {"nurse at A", nurseA, {}, 200},
            {"nurse at A naming B", nurseA, "?siteId=" + b, 200},
            {"site admin at B naming A", siteAdminB, "?siteId=" + a, 409},
            {"director at A naming B", directorA, "?siteId=" + b, 409},
            {"director at B naming A", directorB, "?siteId=" + a, 200},
            {"director at B", directorB, {}, 409},
            {"organisation administrator naming B", _s.adminToken, "?siteId=" + b, 409},
            {"director naming no known site", directorA, "?siteId=nowhere", 404},
        };
        for (const auto& c : cases) {
            // Starts at 200 because a request that goes through throws nothing.
            int status = 200;
            QString message;
            try {
                _s.request("GET", "/api/specialty/home-visits" + c.query, nullptr, c.token);
            } catch (const ApiException& e) {
                status = e.status;
                message = e.message;
            }
            // Carries the case's name into the failure message, which a bare comparison of two
            // numbers would not.
            QVERIFY2(status == c.status, c.who);
            // Other refusals use 409 as well, so the text is checked to be sure the switch was the
            // reason.
            if (status == 409)
                QCOMPARE(message, QStringLiteral("This clinical service is switched off."));
            const bool shownOn = status == 200;
            // The status route must pick the same site as the visits route did. The unknown site
            // is left out, as it has no switch to show.
            if (status != 404)
                QVERIFY2(_s.request("GET", "/api/specialty/status" + c.query, nullptr,
                                    c.token)["enabled"]["HOME_CARE"]["enabled"] == Json(shownOn),
                         c.who);
        }
        // The switch at A is as it was.
        QCOMPARE(_s.request("GET", "/api/specialty/status", nullptr,
                            nurseA)["enabled"]["HOME_CARE"]["enabled"],
                 Json(true));
    }

    // Consent is held per patient and per channel, and granting it for e-mail needs an address on
    // record.
    void reminderConsentPerPatient() {
        const Json withMail =
            _s.request("POST", "/api/patients",
                       {{"firstName", "Ann"}, {"lastName", "Auma"}, {"email", "ann@example.org"}});
        const Json without =
            _s.request("POST", "/api/patients", {{"firstName", "Bo"}, {"lastName", "Okot"}});
        auto path = [](const Json& p) {
            return "/api/patients/" + QString::fromStdString(p["id"].get<std::string>()) +
                   "/reminder-consent";
        };
        const Json first = _s.request("GET", path(withMail));
        QCOMPARE(first["email"], Json({{"consent", false}, {"hasAddress", true}}));
        // No mail channel is set up here, yet consent can be granted below: the two are kept
        // apart.
        QCOMPARE(first["channels"]["email"]["configured"], Json(false));
        const Json granted =
            _s.request("POST", path(withMail), {{"channel", "EMAIL"}, {"granted", true}});
        QCOMPARE(granted["email"]["consent"], Json(true));
        // Reads the consent back, to show it was stored and not merely echoed in the reply.
        QCOMPARE(_s.request("GET", path(withMail))["email"]["consent"], Json(true));
        // Starts at 0, so a grant that is wrongly accepted fails the check for 409.
        int status = 0;
        try {
            _s.request("POST", path(without), {{"channel", "EMAIL"}, {"granted", true}});
        } catch (const ApiException& e) {
            status = e.status;
        }
        QCOMPARE(status, 409);
        QCOMPARE(_s.request("GET", path(without))["email"]["hasAddress"], Json(false));
    }
};

QTEST_MAIN(TestClinicalServices)
#include "test_clinical_services.moc"
