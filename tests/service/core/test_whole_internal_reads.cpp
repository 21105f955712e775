// Figures the service works out from more records than one page of the store (10,000) see every
// record: the paid refunds a cashbook sums, a stay's pending charges, the fee import's check
// for fees kept already, and a day's appointments listed without a limit. Counts in a query are
// digits only, on every list that reads them.
#include "api/api_base.h"
#include "service_session.h"

#include <QDir>
#include <QFile>
#include <QtTest>

class TestWholeInternalReads : public QObject {
    Q_OBJECT

    ServiceSession _s;
    static constexpr int kPastAPage = 10001;

    Json req(const QString& method, const QString& path, const Json& body = nullptr) {
        return _s.request(method, path, body);
    }
    // The refusal's status and sentence; 200 and nothing when it was answered.
    std::pair<int, QString> refusal(const QString& path) {
        try {
            req("GET", path);
        } catch (const ApiException& e) {
            return {e.status, e.message};
        }
        return {200, {}};
    }

private Q_SLOTS:
    void initTestCase() {
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
    }

    // Refunds paid without an invoice leave the till: the day's cashbook counts every one.
    void cashbookSumsEveryPaidRefund() {
        req("POST", "/api/test/finance/refunds/bulk",
            {{"count", kPastAPage},
             {"doc",
              {{"status", "PAID"},
               {"amount", 2},
               {"paidAt", "2026-03-07T12:00:00.000Z"},
               {"reason", "Overpaid"},
               {"invoiceRef", "R"}}}});
        // Two days either side of the refunds' day: the same whatever the time zone.
        const Json book = req(
            "GET", "/api/finance/daily-cashbook?from=2026-03-05T00:00:00&to=2026-03-09T23:59:59");
        QCOMPARE(book["totalRefunds"], Json(2.0 * kPastAPage));
    }

    // A stay's pending charges are listed and counted whole.
    void aStaysChargesAreWhole() {
        const Json ward = req(
            "POST", "/api/wards",
            {{"name", "Long stay"}, {"dailyRate", "1000"}, {"siteId", _s.siteId.toStdString()}});
        const Json patient =
            req("POST", "/api/patients", {{"firstName", "Nalwoga"}, {"lastName", "Kato"}});
        const Json bed = req("POST", "/api/beds", {{"wardId", ward["id"]}, {"bedNumber", "L-1"}});
        const Json stay = req("POST", "/api/admissions",
                              {{"patientId", patient["id"]},
                               {"wardId", ward["id"]},
                               {"bedId", bed["id"]},
                               {"visitId", nullptr}});
        const QString id = QString::fromStdString(stay["id"].get<std::string>());
        req("POST", "/api/test/inpatients/" + id + "/charges/bulk", {{"count", kPastAPage}});
        const Json charges = req("GET", "/api/inpatients/" + id + "/charges");
        QCOMPARE(charges["total"], Json(kPastAPage));
        QCOMPARE(charges["data"].size(), std::size_t(kPastAPage));
    }

    // The import skips a fee kept already, the newest of more than a page of them included.
    void feeImportSeesEveryKeptFee() {
        req("POST", "/api/test/custom-fees/bulk",
            {{"count", kPastAPage},
             {"numbered", {"itemCode"}},
             {"doc",
              {{"sourceType", "INSURANCE"},
               {"insuranceName", "Kestrel"},
               {"itemCode", "K"},
               {"itemName", "Test"},
               {"itemCategory", "Test"},
               {"customFee", 1500},
               {"currency", "Uganda Shs."},
               {"siteId", nullptr},
               {"requiresPayment", true}}}});
        QDir(_s.serviceDataDir()).mkpath(QStringLiteral("imports"));
        QFile f(_s.serviceDataDir() + QStringLiteral("/imports/custom-fees.csv"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("sourceType,insuranceName,itemCode,itemName,itemCategory,customFee\r\n");
        // The first fee and the last one made (custom fees list oldest first), and a new one.
        f.write("INSURANCE,Kestrel,K0,Test,Test,1500\r\n");
        f.write(QStringLiteral("INSURANCE,Kestrel,K%1,Test,Test,1500\r\n")
                    .arg(kPastAPage - 1)
                    .toUtf8());
        f.write("INSURANCE,Kestrel,NEW-1,Test,Test,1500\r\n");
        f.close();
        const Json done = req("POST", "/api/admin/import-custom-fees");
        QCOMPARE(done["skipped"], Json(2));
        QCOMPARE(done["imported"], Json(1));
    }

    // A list asked for without a limit is the whole list, and a page says the whole's total.
    void aDaysAppointmentsAreWhole() {
        const Json patient =
            req("POST", "/api/patients", {{"firstName", "Akello"}, {"lastName", "Opio"}});
        req("POST", "/api/test/telemed/appointments/bulk",
            {{"count", kPastAPage},
             {"doc",
              {{"patientId", patient["id"]},
               {"day", "2026-03-07"},
               {"scheduledFor", "2026-03-07T09:00:00.000Z"},
               {"appointmentType", "CONSULTATION"},
               {"status", "CONFIRMED"},
               {"siteId", _s.siteId.toStdString()}}}});
        const Json day = req("GET", "/api/appointments?day=2026-03-07");
        QCOMPARE(day["data"].size(), std::size_t(kPastAPage));
        QCOMPARE(day["total"], Json(kPastAPage));
        QCOMPARE(day["data"][kPastAPage - 1]["patientId"], patient["id"]);
        const Json page = req("GET", "/api/appointments?day=2026-03-07&limit=20&offset=10000");
        QCOMPARE(page["data"].size(), std::size_t(1));
    }

    // One rule for a count in a query: digits only, else a 400 with a sentence.
    void countsAreDigitsOnly_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("sentence");
        const QString limit = QStringLiteral("The limit must be a whole number of 0 or more.");
        QTest::newRow("prescription items, comma")
            << "/api/prescription-items?limit=1,000" << 400 << limit;
        QTest::newRow("prescription items, digits")
            << "/api/prescription-items?limit=1000" << 200 << QString();
        QTest::newRow("visits, comma") << "/api/visits?limit=1,000" << 400 << limit;
        QTest::newRow("store list, comma") << "/api/patients?limit=1,000" << 400 << limit;
        QTest::newRow("store list, blank is all") << "/api/patients?limit=" << 200 << QString();
        QTest::newRow("shift alerts, sign") << "/api/shifts/alerts?limit=-5" << 400 << limit;
        QTest::newRow("live trackers, point") << "/api/app/sla/live?offset=1.5" << 400
                                              << "The offset must be a whole number of 0 or more.";
        QTest::newRow("disease catalogue, page") << "/api/admin/disease-catalog?page=2,000" << 400
                                                 << "The page must be a whole number of 0 or more.";
    }
    void countsAreDigitsOnly() {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, sentence);
        const auto [got, said] = refusal(path);
        QCOMPARE(got, status);
        QCOMPARE(said, sentence);
    }
};

QTEST_GUILESS_MAIN(TestWholeInternalReads)
#include "test_whole_internal_reads.moc"
