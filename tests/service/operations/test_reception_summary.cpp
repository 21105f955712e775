// The reception's shift summary in the real service: the records of a morning and of a night
// that runs past midnight are counted inside their windows (local times), with visits by type,
// payments by method and their sum, referrals by status and incidents.
#include "api/api_base.h"
#include "api/desktop_api.h"
#include "service_session.h"

#include <QUrl>
#include <QtTest>

// One service and one set of seeded records serve the whole class. initTestCase signs in two roles
// and seeds once, and the tests after it only read, so they don't depend on each other's order.
// Queries that should succeed call the session directly, while those that should be refused go
// through status(). A record added to the seed can move the totals of either window, so check it
// against both.
class TestReceptionSummary : public QObject {
    Q_OBJECT

    ServiceSession _s;
    QString _reception, _pharmacist;

    // Only the site id is percent-encoded. The date and times go in exactly as given, which lets
    // badQueriesAndRoles send malformed ones through the same helper.
    QString path(const QString& date, const QString& start, const QString& end) const {
        return "/api/reception/shift-summary?site_id=" +
               QString::fromUtf8(QUrl::toPercentEncoding(_s.siteId)) + "&date=" + date +
               "&shiftStart=" + start + "&shiftEnd=" + end;
    }
    // Turns the outcome into one number to compare: 200 for any request that doesn't throw, the
    // refusal's status otherwise. A refusal with an empty message gives -1, so it fails a
    // comparison with 400, 403 or 404 even when its status is right.
    int status(const QString& p, const QString& token) {
        try {
            _s.request("GET", p, nullptr, token);
        } catch (const ApiException& e) {
            return e.message.isEmpty() ? -1 : e.status; // a refusal says why
        }
        return 200;
    }

private Q_SLOTS:
    void initTestCase() {
        // Set before start(), so the service has it from its launch; the seeding below goes
        // through a route under /api/test.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _reception = _s.signIn("RECEPTION");
        _pharmacist = _s.signIn("PHARMACIST");
        // A morning, an evening before the night, the night on both sides of midnight, and the
        // next morning.
        _s.request("POST", "/api/test/reception/seed",
                   {{"siteId", _s.siteId.toStdString()},
                    {"patients",
                     {"2026-03-10T08:00:00", "2026-03-10T22:30:00", "2026-03-11T06:30:00",
                      "2026-03-11T08:00:00"}},
                    {"visits",
                     {{{"type", "OPD"}, {"at", "2026-03-10T09:00:00"}},
                      {{"type", "OPD"}, {"at", "2026-03-10T10:00:00"}},
                      {{"type", "EMERGENCY"}, {"at", "2026-03-10T23:10:00"}},
                      {{"type", "EMERGENCY"}, {"at", "2026-03-11T02:00:00"}},
                      {{"type", "OPD"}, {"at", "2026-03-10T20:00:00"}}}},
                    {"referrals",
                     {{{"status", "COMPLETED"}, {"at", "2026-03-10T11:00:00"}},
                      {{"status", "SENT"}, {"at", "2026-03-11T05:00:00"}}}},
                    {"incidents", {"2026-03-11T01:00:00"}},
                    {"payments",
                     {{{"method", "CASH"}, {"amount", 20000}, {"at", "2026-03-10T09:30:00"}},
                      {{"method", "MPESA"}, {"amount", "15,500"}, {"at", "2026-03-10T13:59:00"}},
                      {{"method", "CASH"}, {"amount", 7000}, {"at", "2026-03-10T21:30:00"}},
                      {{"method", "CARD"}, {"amount", 3000}, {"at", "2026-03-11T06:59:00"}},
                      {{"method", "CASH"}, {"amount", 1000}, {"at", "2026-03-11T07:00:00"}}}}});
    }

    // The window 07:00 to 14:00 takes the patient of 08:00, the visits of 09:00 and 10:00 and the
    // referral of 11:00. The payments are 20000 at 09:30 and 15500 at 13:59, so 35500. The second
    // amount is seeded as the text "15,500" and must still add up as a number.
    void morning() {
        const Json r = _s.request("GET", path("2026-03-10", "07:00", "14:00"), nullptr, _reception);
        QCOMPARE(r["summary"], Json({{"patientsRegistered", 1},
                                     {"visitsCreated", 2},
                                     {"referralsMade", 1},
                                     {"paymentsCollected", 35500},
                                     {"incidentsReported", 0}}));
        QCOMPARE(r["breakdowns"]["visitsByType"], Json::parse(R"([{"type":"OPD","count":2}])"));
        QCOMPARE(
            r["breakdowns"]["paymentsByMethod"],
            Json::parse(R"([{"method":"CASH","amount":20000},{"method":"MPESA","amount":15500}])"));
        QCOMPARE(r["breakdowns"]["referralsByStatus"],
                 Json::parse(R"([{"status":"COMPLETED","count":1}])"));
    }

    // An end earlier than the start means the window closes on the following day. The cash of
    // 21:30 and the card payment of 06:59 make 7000 + 3000 = 10000. The 1000 paid at exactly 07:00
    // is left out, so the end itself is outside the window, and the visit of 20:00 comes before
    // it.
    void nightRunsIntoTheNextDay() {
        const Json r = _s.request("GET", path("2026-03-10", "21:00", "07:00"), nullptr, _reception);
        QCOMPARE(r["summary"], Json({{"patientsRegistered", 2},
                                     {"visitsCreated", 2},
                                     {"referralsMade", 1},
                                     {"paymentsCollected", 10000},
                                     {"incidentsReported", 1}}));
        QCOMPARE(r["breakdowns"]["visitsByType"],
                 Json::parse(R"([{"type":"EMERGENCY","count":2}])"));
        // Arrays compare in order: the methods are expected by name, not by amount, since CARD
        // with 3000 comes before CASH with 7000 here, and CASH with 20000 before MPESA with 15500
        // in the morning.
        QCOMPARE(
            r["breakdowns"]["paymentsByMethod"],
            Json::parse(R"([{"method":"CARD","amount":3000},{"method":"CASH","amount":7000}])"));
    }

    // With nothing to count, the sum must be the number 0 and the breakdown an empty array, not
    // null or a missing field.
    void anEmptyWindow() {
        const Json r = _s.request("GET", path("2026-03-12", "07:00", "14:00"), nullptr, _reception);
        QCOMPARE(r["summary"]["paymentsCollected"], Json(0));
        QCOMPARE(r["breakdowns"]["paymentsByMethod"], Json::array());
    }

    void badQueriesAndRoles() {
        QCOMPARE(status(path("2026-03-10", "7am", "14:00"), _reception), 400);
        QCOMPARE(status(path("10-03-2026", "07:00", "14:00"), _reception), 400);
        // This query carries no shift times, and the unknown site must still be answered with 404
        // rather than a complaint about them.
        QCOMPARE(status("/api/reception/shift-summary?site_id=nowhere&date=2026-03-10", _reception),
                 404);
        // The same query succeeds for the reception in morning(), so the role alone is the reason
        // for this refusal.
        QCOMPARE(status(path("2026-03-10", "07:00", "14:00"), _pharmacist), 403);
    }
};

QTEST_GUILESS_MAIN(TestReceptionSummary)
#include "test_reception_summary.moc"
