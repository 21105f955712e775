// The clinic's day on a computer whose date is not UTC's: in a zone where it is just past
// midnight now (so UTC still has yesterday) and in one twelve hours behind UTC, a payment is
// filed in the cashbook (to the end of the second the finance pages send) and printed on its
// receipt under the local day, an import of
// yesterday 23:50 is a visit of yesterday beside today's, and a record in the last half
// second of a day is in that day's report.
#include "service_session.h"

#include <httplib.h>

#include <QDateTime>
#include <QUrl>
#include <QtTest>

#include <memory>
#include <vector>

namespace {
QString q(const Json& v) {
    return v.is_string() ? QString::fromStdString(v.get<std::string>())
                         : QString::fromStdString(v.dump());
}

struct Zone {
    QString tz;        // as TZ takes it
    int eastHours = 0; // east of UTC
    std::unique_ptr<ServiceSession> s;

    QDateTime local(qint64 ms) const {
        return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).addSecs(eastHours * 3600LL);
    }
    QDate today() const { return local(QDateTime::currentMSecsSinceEpoch()).date(); }
    // A local wall time of the zone as the instant the service is sent.
    QString instant(const QDate& day, const QTime& time) const {
        return QDateTime(day, time, Qt::UTC)
            .addSecs(-eastHours * 3600LL)
            .toString(Qt::ISODateWithMs);
    }
    // The local day's period as the screens send it: 00:00:00.000 to 23:59:59.000.
    QString period(const QDate& day) const {
        return "?site_id=" + s->siteId +
               "&from=" + QUrl::toPercentEncoding(instant(day, QTime(0, 0))) +
               "&to=" + QUrl::toPercentEncoding(instant(day, QTime(23, 59, 59)));
    }
    Json report(const char* name, const QDate& day) const {
        return s->request("GET", QStringLiteral("/api/reports/%1").arg(name) + period(day));
    }
    Json import(const char* type, const Json& rows, bool commit) const {
        return s->request(
            "POST", QStringLiteral("/api/admin/data-import/%1").arg(commit ? "commit" : "preview"),
            {{"type", type}, {"rows", rows}, {"siteId", s->siteId.toStdString()}});
    }
    std::string patient(const char* code) const {
        import("PATIENTS",
               Json::array(
                   {{ {"Patient Code", code},
                      {"First Name", "Day"},
                      { "Last Name",
                        code } }}),
               true);
        return s->request(
            "GET", QStringLiteral("/api/patients?patientCode=%1").arg(code))["patients"][0]["id"];
    }
};
} // namespace

class TestClinicDay : public QObject {
    Q_OBJECT
    std::vector<Zone> _zones;

private Q_SLOTS:
    void initTestCase() {
        // Whatever the hour, the first zone's date is a day ahead of UTC's for the next hour.
        const int ahead = 24 - QDateTime::currentDateTimeUtc().time().hour();
        for (auto [tz, east] : {std::pair{QStringLiteral("ZZZ-%1").arg(ahead), ahead},
                                std::pair{QStringLiteral("YYY+12"), -12}}) {
            Zone z{tz, east, std::make_unique<ServiceSession>()};
            qputenv("TZ", tz.toUtf8());
            QVERIFY2(z.s->start(), qPrintable(z.s->error()));
            _zones.push_back(std::move(z));
        }
        qunsetenv("TZ");
    }

    void aPaymentIsFiledAndPrintedOnItsLocalDay() {
        for (const Zone& z : _zones) {
            const Json p = z.s->request("POST", "/api/patients",
                                        {{"firstName", "Cash"}, {"lastName", "Book"}});
            const QString inv =
                q(z.s->request("POST", "/api/invoices", {{"patientId", p["id"]}})["id"]);
            z.s->request("POST", "/api/invoices/" + inv + "/items",
                         {{"description", "Consultation"}, {"unitPrice", 700}, {"quantity", 1}});
            const Json paid = z.s->request("POST", "/api/invoices/" + inv + "/payments",
                                           {{"amount", 700}, {"method", "CASH"}});
            const qint64 at =
                QDateTime::fromString(q(paid["payments"].back()["receivedAt"]), Qt::ISODateWithMs)
                    .toMSecsSinceEpoch();
            const QDate day = z.local(at).date();
            const QString dayText = day.toString(Qt::ISODate);

            const Json book = z.report("cashier-daily", day);
            QCOMPARE(book["dailyTotals"].size(), std::size_t(1));
            QCOMPARE(q(book["dailyTotals"][0]["day"]), dayText);
            QCOMPARE(book["dailyTotals"][0]["total"], Json(700));
            QCOMPARE(z.report("cashier-daily", day.addDays(-1))["dailyTotals"].size(),
                     std::size_t(0));

            // The finance pages cut at UTC+3 and send the end of a period on a whole second:
            // a payment within that second is in the cashbook.
            auto at3 = [](qint64 ms) {
                return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)
                    .addSecs(3 * 3600)
                    .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
            };
            const Json cash =
                z.s->request("GET", "/api/finance/daily-cashbook?from=" +
                                        QUrl::toPercentEncoding(at3(at - 3600 * 1000)) +
                                        "&to=" + QUrl::toPercentEncoding(at3(at)));
            QCOMPARE(cash["summary"]["totalPayments"], Json(700));

            httplib::Client http("127.0.0.1", z.s->port);
            const auto r = http.Get("/api/invoices/" + inv.toStdString() + "/receipt",
                                    {{"x-desktop-token", z.s->desktopToken.toStdString()},
                                     {"authorization", "Bearer " + z.s->adminToken.toStdString()}});
            QVERIFY(r && r->status == 200);
            QVERIFY2(QString::fromStdString(r->body).contains("Date: " + dayText),
                     qPrintable(z.tz));
        }
    }

    void anImportOfYesterdayEveningIsAVisitOfYesterday() {
        for (const Zone& z : _zones) {
            const std::string id = z.patient("CD-1");
            z.s->request("POST", "/api/visits",
                         {{"patientId", id}, {"siteId", z.s->siteId.toStdString()}});
            const QDate yesterday = z.today().addDays(-1);
            const Json row = Json::array(
                {{{"Patient Code", "CD-1"},
                  {"Visit Date", (yesterday.toString(Qt::ISODate) + " 23:50").toStdString()}}});
            QCOMPARE(z.import("PATIENT_VISITS", row, false)["rows"][0]["status"], Json("NEW"));
            QCOMPARE(z.import("PATIENT_VISITS", row, true)["insertedCount"], Json(1));
            QCOMPARE(z.report("opd-summary", yesterday)["totalVisits"], Json(1));
            QCOMPARE(z.import("PATIENT_VISITS", row, false)["rows"][0]["status"], Json("EXISTS"));
        }
    }

    void theLastHalfSecondOfADayIsInThatDaysReport() {
        for (const Zone& z : _zones) {
            z.patient("CD-2");
            const QDate day = z.today().addDays(-10);
            const Json row = Json::array(
                {{{"Patient Code", "CD-2"},
                  {"Visit Date", (day.toString(Qt::ISODate) + " 23:59:59.500").toStdString()}}});
            QCOMPARE(z.import("PATIENT_VISITS", row, true)["insertedCount"], Json(1));
            QCOMPARE(z.report("opd-summary", day)["totalVisits"], Json(1));
            QCOMPARE(z.report("opd-summary", day.addDays(1))["totalVisits"], Json(0));
        }
    }
};

QTEST_GUILESS_MAIN(TestClinicDay)
#include "test_clinic_day.moc"
