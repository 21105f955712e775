// The licence monitoring's kept summary of the practitioners' credentials: after uploads,
// verifications, a rejection, an expiry moved and practitioner changes, the summary read from
// what is kept equals the one counted again from the credentials, and a change shows at once.
#include "practitioner_calls.h"

#include <QtTest>

using namespace practitioner_calls;

namespace {

std::string inDays(int days) {
    return QDate::currentDate().addDays(days).toString(Qt::ISODate).toStdString();
}

} // namespace

class TestLicensingSummary : public QObject {
    Q_OBJECT

    ServiceSession _s;

    Outcome call(const QString& method, const QString& path, const Json& body = nullptr) {
        return practitioner_calls::call(_s, method, path, body);
    }
    Json summary() { return _s.request("GET", "/api/network/licensing/summary"); }
    // The summary as it is, and as counted again from the credentials.
    void expectKeptEqualsRecount() {
        const Json kept = summary();
        QVERIFY(call("POST", "/api/test/network/licensing-summary/forget", Json::object())
                    .body["forgotten"]
                    .get<int>() > 0);
        QCOMPARE(summary(), kept);
    }
    Json rowOf(const Json& s, const QString& who, const char* type) {
        for (const auto& r : s["rows"])
            if (r["practitionerId"] == who.toStdString() && r["credentialType"] == type)
                return r;
        return Json();
    }

private Q_SLOTS:
    void initTestCase() {
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
    }

    void keptCredentialsEqualARecount() {
        const QString ann = practitioner(_s, "Dr Ann Ober", "ann@sum.test", "Family medicine");
        const QString ben = practitioner(_s, "Dr Ben Kato", "ben@sum.test", "Cardiology");
        credential(_s, ann, "PROFESSIONAL_REGISTRATION", "");
        const QString licence = credential(_s, ann, "ANNUAL_PRACTISING_LICENCE", inDays(40));
        credential(_s, ben, "PROFESSIONAL_REGISTRATION", inDays(300));
        // Ben's licence rejected, a renewal of Ann's waiting.
        const QString rejected =
            credential(_s, ben, "ANNUAL_PRACTISING_LICENCE", inDays(90), false);
        QCOMPARE(call("POST", "/api/network/credentials/" + rejected + "/reject",
                      {{"notes", "Unreadable scan"}})
                     .status,
                 200);
        credential(_s, ann, "ANNUAL_PRACTISING_LICENCE", inDays(400), false);
        // The first counts the summary from the credentials; each write after keeps it.
        expectKeptEqualsRecount();

        Json s = summary();
        QCOMPARE(rowOf(s, ann, "ANNUAL_PRACTISING_LICENCE")["expiryDate"], inDays(40));
        QCOMPARE(rowOf(s, ann, "ANNUAL_PRACTISING_LICENCE")["renewalPending"], true);
        QCOMPARE(rowOf(s, ben, "ANNUAL_PRACTISING_LICENCE")["state"], "MISSING");

        // Ann's licence lapses, Ben's new one is verified, Ben changes specialty.
        QCOMPARE(call("POST", "/api/test/network/credentials/" + licence + "/expiry",
                      {{"expiryDate", inDays(-3)}})
                     .status,
                 200);
        credential(_s, ben, "ANNUAL_PRACTISING_LICENCE", inDays(25));
        QCOMPARE(
            call("PATCH", "/api/network/practitioners/" + ben, {{"specialty", "Radiology"}}).status,
            200);
        s = summary();
        QCOMPARE(rowOf(s, ann, "ANNUAL_PRACTISING_LICENCE")["state"], "EXPIRED");
        QCOMPARE(rowOf(s, ann, "ANNUAL_PRACTISING_LICENCE")["daysRemaining"], -3);
        QCOMPARE(rowOf(s, ben, "ANNUAL_PRACTISING_LICENCE")["state"], "EXPIRING");
        QCOMPARE(rowOf(s, ben, "ANNUAL_PRACTISING_LICENCE")["specialty"], "Radiology");
        expectKeptEqualsRecount();
    }
};

QTEST_GUILESS_MAIN(TestLicensingSummary)
#include "test_licensing_summary.moc"
