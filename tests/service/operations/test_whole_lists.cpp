// Lists of the shift and queue pages hold more records than any fixed count: each is read whole,
// with its total, however many there are (a list past its old cap by one record each).
#include "api/api_base.h"
#include "api/desktop_api.h"
#include "service_session.h"

#include <QUrl>
#include <QtTest>

// One test body runs once for each data row: it fills one list through the service, then reads it
// back by the row's path. The rows share a service that is not emptied in between, so each row
// must fill a list that no other row adds to.
class TestWholeLists : public QObject {
    Q_OBJECT

    ServiceSession _s;

    // Percent-encodes a value for use in a query, so that a character such as & in an id cannot
    // end the parameter.
    static QString q(const QString& v) { return QString::fromUtf8(QUrl::toPercentEncoding(v)); }
    Json req(const QString& method, const QString& path, const Json& body = nullptr) {
        return _s.request(method, path, body);
    }
    // Asks a test route for count records made from one document, which spares over a thousand
    // separate requests.
    void bulk(const QString& path, int count, const Json& doc) {
        req("POST", path, {{"count", count}, {"doc", doc}});
    }

private Q_SLOTS:
    void initTestCase() {
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
    }

    // Each count is one above a round number, 1001 or 5001, so a list cut at 1000 or 5000 would
    // come back one short. SITE stands for the site id and is filled in by the test body.
    void everyListIsWhole_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("count");
        QTest::newRow("tasks") << "/api/tasks?siteId=SITE" << 1001;
        QTest::newRow("shift alerts") << "/api/shifts/alerts?siteId=SITE" << 1001;
        QTest::newRow("handover notes")
            << "/api/shifts/handover?siteId=SITE&date=2026-05-01" << 1001;
        QTest::newRow("clinical handovers")
            << "/api/clinical-handovers?siteId=SITE&date=2026-05-01" << 1001;
        QTest::newRow("live SLA trackers") << "/api/app/sla/live?siteId=SITE" << 5001;
    }
    void everyListIsWhole() {
        QFETCH(QString, path);
        QFETCH(int, count);
        const std::string site = _s.siteId.toStdString();
        // The row's name chooses how the records are made. A name without a branch falls through
        // to the SLA trackers, so a new row needs its own branch here.
        const QString name = QString::fromUtf8(QTest::currentDataTag());
        if (name == "tasks") {
            req("POST", "/api/test/tasks/bulk",
                {{"count", count}, {"title", "Escalated"}, {"siteId", site}});
        } else if (name == "shift alerts") {
            bulk("/api/test/shifts/alerts/bulk", count,
                 {{"alert_type", "LATE_ARRIVAL"},
                  {"status", "ACTIVE"},
                  {"site_id", site},
                  {"siteId", site},
                  {"message", "Late"}});
        } else if (name == "handover notes") {
            // The shift date must equal the date in the row's path, 2026-05-01, or the list would
            // not show these notes. The clinical handovers below are tied to their path in the
            // same way.
            bulk("/api/test/shifts/handover/bulk", count,
                 {{"shift_date", "2026-05-01"},
                  {"site_id", site},
                  {"siteId", site},
                  {"notes", "Bed"}});
        } else if (name == "clinical handovers") {
            bulk("/api/test/clinical-handovers/bulk", count,
                 {{"shiftDate", "2026-05-01"}, {"siteId", site}, {"shiftType", "NIGHT"}});
        } else {
            // The rule is made first, for the same entity type and status as the trackers that
            // follow.
            req("POST", "/api/admin/sla/rules",
                {{"entityType", "APPOINTMENT"}, {"statusKey", "PENDING"}, {"targetMinutes", 30}});
            req("POST", "/api/test/sla/track",
                {{"entityType", "APPOINTMENT"},
                 {"status", "PENDING"},
                 {"siteId", site},
                 {"count", count}});
        }
        // The replacement is case-sensitive, so siteId=SITE changes only after the equals sign and
        // the parameter's name stays whole.
        path.replace(QStringLiteral("SITE"), q(_s.siteId));
        const Json list = req("GET", path);
        // Both are compared: the first catches a list that is cut, the second a total that counts
        // something other than the records made.
        QCOMPARE(list["data"].size(), std::size_t(count));
        QCOMPARE(list["total"], Json(count));
    }
};

QTEST_GUILESS_MAIN(TestWholeLists)
#include "test_whole_lists.moc"
