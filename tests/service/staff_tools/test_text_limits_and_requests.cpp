// Limits of texts count characters as a person does, not the bytes of their encoding: 3,000
// accented letters are a message and a practice description, 4,001 are not. A practice's
// booking requests are listed whole.
#include "api/api_base.h"
#include "api/desktop_api.h"
#include "service_session.h"

#include <QtTest>

// Sends texts of two-byte letters to the site chat and to the practice description, and expects
// both to follow one limit of 4,000 characters. It then fills the booking list and expects it back
// without a cut. Both parts use the verified practice and the two tokens set up in initTestCase().
class TestTextLimitsAndRequests : public QObject {
    Q_OBJECT

    ServiceSession _s;
    QString _owner, _nurse;

    // The text has n characters but 2n bytes, so 3,000 letters take 6,000 bytes and a limit
    // counted in bytes would already refuse them.
    static std::string letters(int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += "\xC3\xA9"; // é, two bytes
        return s;
    }
    // The status of a refusal, or 200 for any success.
    int answer(const QString& method, const QString& path, const Json& body, const QString& token) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            return e.status;
        }
        return 200;
    }

private Q_SLOTS:
    void initTestCase() {
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _owner = _s.signIn(QStringLiteral("DOCTOR"));
        _nurse = _s.signIn(QStringLiteral("NURSE"));
        QVERIFY2(!_owner.isEmpty() && !_nurse.isEmpty(), qPrintable(_s.error()));
        // The practice record needs the owner's user id, which the sign-in token alone does not
        // give in plain form.
        const Json who = _s.request("GET", "/api/test/whoami", nullptr, _owner);
        _s.request("PUT", "/api/test/practice",
                   {{"tradingName", "Kato Family Clinic"},
                    {"ownerId", who["userId"]},
                    {"operational", true},
                    {"status", "VERIFIED"},
                    {"category", "GENERAL_PRACTICE"},
                    {"licenceNumber", "MC-1"},
                    {"siteId", _s.siteId.toStdString()},
                    {"staffLimit", 4},
                    {"publicEnabled", false}});
    }

    // 4,000 and 4,001 stand on either side of the limit.
    void limitsCountCharacters_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("status");
        QTest::newRow("3,000 accented letters") << 3000 << 200;
        QTest::newRow("4,000 accented letters") << 4000 << 200;
        QTest::newRow("4,001 accented letters") << 4001 << 400;
    }
    void limitsCountCharacters() {
        QFETCH(int, count);
        QFETCH(int, status);
        const std::string text = letters(count);
        QCOMPARE(answer("POST", "/api/site-chat/messages",
                        {{"siteId", _s.siteId.toStdString()}, {"content", text}}, _nurse),
                 status);
        QCOMPARE(answer("PATCH", "/api/practice/me", {{"publicDescription", text}}, _owner),
                 status);
        // An accepted text must come back whole, neither shortened nor broken inside a letter.
        if (status == 200)
            QCOMPARE(_s.request("GET", "/api/practice/me", nullptr, _owner)["publicDescription"],
                     Json(text));
    }

    void bookingRequestsAreListedWhole() {
        // No other slot here makes requests, so the count is exact. 501 is one more than a page of
        // 500 would show.
        _s.request("POST", "/api/test/practice/booking-requests/bulk",
                   {{"count", 501}, {"doc", {{"status", "NEW"}, {"patientName", "Ruth"}}}});
        const Json list = _s.request("GET", "/api/practice/booking-requests", nullptr, _owner);
        QCOMPARE(list["data"].size(), 501u);
        QCOMPARE(list["total"], Json(501));
    }
};

// Runs without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(TestTextLimitsAndRequests)
#include "test_text_limits_and_requests.moc"
