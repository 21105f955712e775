// The dashboard's day is the computer's local day, in a zone set here for the service and the
// suite alike: at UTC+3 and at UTC-10, a record of just before local midnight is yesterday's,
// one of just after is today's, and a telemedicine time written in UTC counts by its local day.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QDateTime>
#include <QtTest>

#include <ctime>
#include <memory>

class TestDashboardZones : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void localDay_data() {
        QTest::addColumn<QByteArray>("zone");
        QTest::newRow("UTC+3") << QByteArray("<+03>-3");
        QTest::newRow("UTC-10") << QByteArray("<-10>10");
    }
    void localDay() {
        QFETCH(QByteArray, zone);
        qputenv("TZ", zone);
        tzset();
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        auto s = std::make_unique<ServiceSession>();
        QVERIFY2(s->start(), qPrintable(s->error()));
        const QDate today = QDate::currentDate();
        auto at = [&](int days, int h, int m) {
            return QDateTime(today.addDays(days), QTime(h, m)).toUTC().toString(Qt::ISODateWithMs);
        };
        const Json p =
            s->request("POST", "/api/patients", {{"firstName", "Zone"}, {"lastName", "Day"}});
        auto visitAt = [&](const QString& when) {
            const Json v =
                s->request("POST", "/api/visits",
                           {{"patientId", p["id"]}, {"siteId", s->siteId.toStdString()}});
            s->request(
                "POST", "/api/test/dashboard/patch",
                {{"collection", "visits"}, {"id", v["id"]}, {"createdAt", when.toStdString()}});
        };
        visitAt(at(-1, 23, 59)); // yesterday, a minute before midnight
        visitAt(at(0, 0, 1));    // today, a minute after
        visitAt(at(0, 23, 58));
        visitAt(at(1, 0, 1)); // tomorrow
        // Telemedicine times in UTC ("Z"): their text's date is another day here.
        for (const QString& when : {at(-1, 23, 30), at(0, 0, 30), at(0, 23, 30), at(1, 0, 30)})
            s->request("POST", "/api/test/dashboard/appointments/bulk",
                       {{"count", 1},
                        {"doc",
                         {{"patientId", p["id"]},
                          {"appointmentType", "VIDEO"},
                          {"scheduledFor", when.toStdString()}}}});
        const Json r =
            s->request("GET", "/api/dashboard/summary?date=" + today.toString(Qt::ISODate) +
                                  "&sources=visits,telemed");
        QCOMPARE(r["visits"]["today"].get<int>(), 2);
        QCOMPARE(r["telemed"]["today"].get<int>(), 2);
        // Without a date the service takes its own local day, the same one.
        const Json own = s->request("GET", "/api/dashboard/summary?sources=visits");
        QCOMPARE(own["date"].get<std::string>(), today.toString(Qt::ISODate).toStdString());
    }
};

QTEST_GUILESS_MAIN(TestDashboardZones)
#include "test_dashboard_zones.moc"
