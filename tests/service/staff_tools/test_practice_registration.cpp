// A practice comes to exist and is verified without test routes: the clinic's administrator
// registers the clinic, the platform's operator verifies it from the list of practices, and
// the clinic takes the verification up at its next read; before that nothing changes.
#include "api/api_base.h"
#include "service_session.h"

#include <QtTest>

// Takes one organisation from no practice at all to a verified one, using the clinic's own routes
// and the platform operator's list. The first test registers the practice and leaves it pending;
// the second needs exactly that state to verify it, so the two cannot be swapped or run alone.
// status() turns refusals into numbers and error codes, and listed() shows the same practice from
// the operator's side.
class TestPracticeRegistration : public QObject {
    Q_OBJECT

    ServiceSession _s;
    QString _op, _doctor;

    // Returns 200 for any request that does not throw. On a refusal the error code is copied out,
    // or an empty string when the exception has none, so one variable can be reused without
    // keeping an older code.
    int status(const QString& method, const QString& path, const Json& body, const QString& token,
               QString* code = nullptr) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            if (code)
                *code = e.code.value_or(QString());
            return e.status;
        }
        return 200;
    }
    // Searches the operator's list for this session's organisation and gives a null value when it
    // is not there, which the test uses to prove that nothing was registered.
    Json listed() {
        const Json list = _s.request("GET", "/api/platform/practices", nullptr, _op);
        for (const auto& p : list["data"])
            if (p["id"] == _s.organizationId.toStdString())
                return p;
        return Json();
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _op = _s.signIn(QStringLiteral("PLATFORM_SUPER_ADMIN"), QStringLiteral("op@platform.test"));
        _doctor = _s.signIn(QStringLiteral("DOCTOR"));
        QVERIFY2(!_op.isEmpty() && !_doctor.isEmpty(), qPrintable(_s.error()));
    }

    void registeredByTheAdministrator() {
        QVERIFY(!_s.request("GET", "/api/practice/me").contains("tradingName"));
        const Json good = {{"tradingName", "Kato Family Clinic"},
                           {"category", "GENERAL_PRACTICE"},
                           {"licenceNumber", "MC-2201"},
                           {"licenceExpiry", "2028-06-30"}};
        struct Case {
            const char* what;
            Json body;
            QString token;
            int status;
        };
        // Returns a copy of the valid body with one key removed, leaving the original intact for
        // the later rows and the real registration.
        const auto without = [&](const char* key) {
            Json b = good;
            b.erase(key);
            return b;
        };
        Json shortName = good, badExpiry = good;
        // Three characters as typed but one letter without the spaces, so a length check has to
        // work on the trimmed name.
        shortName["tradingName"] = " K ";
        badExpiry["licenceExpiry"] = "next year";
        const std::vector<Case> cases = {
            {"a doctor", good, _doctor, 403},
            {"no name", without("tradingName"), QString(), 400},
            {"a name of one letter", shortName, QString(), 400},
            {"no licence", without("licenceNumber"), QString(), 400},
            {"no category", without("category"), QString(), 400},
            {"an unreadable expiry", badExpiry, QString(), 400},
        };
        for (const auto& c : cases)
            QVERIFY2(status("POST", "/api/practice/registration", c.body, c.token) == c.status,
                     c.what);
        // After all the refusals neither the clinic's own view nor the operator's list may show a
        // practice.
        QVERIFY(!_s.request("GET", "/api/practice/me").contains("tradingName"));
        QVERIFY(listed().is_null());

        // The same body the doctor was refused with is now accepted, which also proves that the
        // rows above failed for their one changed field.
        const Json me = _s.request("POST", "/api/practice/registration", good);
        QCOMPARE(me["tradingName"], "Kato Family Clinic");
        QCOMPARE(me["operational"], false);
        QCOMPARE(me["status"], "PENDING_VERIFICATION");
        QCOMPARE(me["isOwner"], true);
        QCOMPARE(me["staff"]["limit"], 5);
        QString code;
        // Repeats the valid registration: the conflict is that a practice already exists, not
        // anything in the body.
        QCOMPARE(status("POST", "/api/practice/registration", good, QString(), &code), 409);
        QCOMPARE(code, QStringLiteral("ALREADY_A_PRACTICE"));
        // Not verified yet: nothing changes.
        QCOMPARE(status("POST", "/api/practice/services", {{"name", "Check-up"}, {"price", "1"}},
                        QString(), &code),
                 409);
        QCOMPARE(code, QStringLiteral("NOT_VERIFIED"));
        const Json row = listed();
        QCOMPARE(row["practiceName"], "Kato Family Clinic");
        QCOMPARE(row["status"], "PENDING_VERIFICATION");
        QCOMPARE(row["licenceNumber"], "MC-2201");
    }

    void verifiedFromThePlatformsList() {
        const QString path = "/api/platform/practices/" + _s.organizationId + "/verify";
        // The clinic's administrator may not verify their own practice. This is tried while it is
        // still pending, so the 403 is about the person and not the state.
        QCOMPARE(status("POST", path, Json::object(), _s.adminToken), 403);
        QCOMPARE(status("POST", "/api/platform/practices/nobody/verify", Json::object(), _op), 404);
        const Json verified = _s.request("POST", path, Json::object(), _op);
        QCOMPARE(verified["status"], "VERIFIED");
        QString code;
        // The state has moved on from pending, so a second verification is a conflict and not a
        // silent repeat.
        QCOMPARE(status("POST", path, Json::object(), _op, &code), 409);
        QCOMPARE(code, QStringLiteral("NOT_PENDING"));

        // This read has to come before the service is added, because it is where the clinic takes
        // up the verification.
        const Json me = _s.request("GET", "/api/practice/me");
        QCOMPARE(me["operational"], true);
        QCOMPARE(me["status"], "VERIFIED");
        const Json service = _s.request("POST", "/api/practice/services",
                                        {{"name", "Check-up"}, {"price", "20000"}});
        QCOMPARE(service["name"], "Check-up");
    }
};

QTEST_GUILESS_MAIN(TestPracticeRegistration)
#include "test_practice_registration.moc"
