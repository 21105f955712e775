// The clinical services' switches and rights in the real service.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QtTest>

class TestClinicalServices : public QObject {
    Q_OBJECT

    ServiceSession _s;

    int refused(const Json& body, const QString& token = {}) {
        try {
            _s.request("POST", "/api/specialty/enable", body, token);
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
        QCOMPARE(refused(on, nurse), 403);
        for (const auto& [key, value] :
             std::vector<std::pair<const char*, Json>>{{"reviewerName", "  "},
                                                       {"reason", ""},
                                                       {"specialty", "SURGERY"},
                                                       {"enabled", "yes"}}) {
            Json body = on;
            body[key] = value;
            QCOMPARE(refused(body), 400);
        }
        const Json after = _s.request("POST", "/api/specialty/enable", on);
        QCOMPARE(after["enabled"]["HOME_CARE"]["enabled"], Json(true));
        QCOMPARE(after["enabled"]["HOME_CARE"]["reviewer"], Json("Dr. Okello"));

        const Json n = _s.request("GET", "/api/specialty/status", nullptr, nurse);
        QCOMPARE(n["allowed"]["HOME_CARE"], Json({{"read", true}, {"write", true}}));
        QCOMPARE(n["allowed"]["DENTAL"], Json({{"read", true}, {"write", false}}));
        QCOMPARE(n["canManage"], Json(false));
        const Json d = _s.request("GET", "/api/specialty/status", nullptr, dentist);
        QCOMPARE(d["allowed"]["HOME_CARE"]["read"], Json(false));
        QCOMPARE(d["allowed"]["DENTAL"]["write"], Json(true));

        Json back = on;
        back["enabled"] = false;
        QCOMPARE(
            _s.request("POST", "/api/specialty/enable", back)["enabled"]["HOME_CARE"]["enabled"],
            Json(false));
    }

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
        QCOMPARE(first["channels"]["email"]["configured"], Json(false));
        const Json granted =
            _s.request("POST", path(withMail), {{"channel", "EMAIL"}, {"granted", true}});
        QCOMPARE(granted["email"]["consent"], Json(true));
        QCOMPARE(_s.request("GET", path(withMail))["email"]["consent"], Json(true));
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
