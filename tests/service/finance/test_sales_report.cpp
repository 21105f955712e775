// The sales report over more invoices than it reads at once: its sums, counts and rows against
// invoices of known figures written in bulk, voided ones and ones of other days among them.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QDateTime>
#include <QtTest>

// Writes a known set of invoices straight into the service's store through a test route, then asks
// for one day's sales report and compares it with figures worked out by hand. The bulk() calls
// decide both the sums and the row order, so a change to a count, an amount or their sequence
// means working out the expected values again. Summary and rows are checked apart: the sums cover
// all 1,101 invoices that count, while only the first 500 are sent as rows.
class TestSalesReport : public QObject {
    Q_OBJECT

    ServiceSession _s;
    QString _accountant;

    // The day three hours ahead of UTC: at 22:30 UTC it is already 01:30 of the next day. Taking
    // the UTC date would ask for the wrong day during the last three hours before midnight UTC.
    static QString financeDay() {
        return QDateTime::currentDateTimeUtc().addSecs(10800).date().toString(Qt::ISODate);
    }
    // Stores count invoices from the same document in one request, so they share number and
    // patient. createdAt is left out of the body when empty.
    void bulk(int count, Json doc, const QString& createdAt = {}) {
        Json body = {{"count", count}, {"doc", std::move(doc)}};
        if (!createdAt.isEmpty())
            body["createdAt"] = createdAt.toStdString();
        _s.request("POST", "/api/test/invoices/bulk", body, _accountant);
    }
    // An invoice of 1,000 with 600 paid in cash.
    static Json plain(const char* number) {
        // All of these name one patient, so however many are written they add 1 to patientCount.
        return {{"invoiceNumber", number},
                {"patientId", "patient-a"},
                {"patientName", "Plain Patient"},
                {"status", "PART_PAID"},
                {"items",
                 Json::array(
                     {{{"description", "Consultation"}, {"amount", 1000}, {"status", "ACTIVE"}}})},
                {"payments", Json::array({{{"method", "CASH"}, {"amount", 600}}})},
                {"totalAmount", 1000},
                {"totalPaid", 600},
                {"balance", 400}};
    }

private Q_SLOTS:
    void initTestCase() {
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1"); // the invoices written in bulk
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _accountant = _s.signIn("ACCOUNTANT");
        QVERIFY2(!_accountant.isEmpty(), qPrintable(_s.error()));
    }

    void sumsEveryInvoiceOfThePeriodAndSendsTheFirstStored() {
        // Five payments, a refund among them, and the total written as text with a comma.
        bulk(1, {{"invoiceNumber", "ODD"},
                 {"patientId", "patient-b"},
                 {"status", "PART_PAID"},
                 {"items", Json::array({{{"description", "Scan"}, {"status", "ACTIVE"}},
                                        {{"description", "Struck"}, {"status", "VOID"}}})},
                 {"payments", Json::array({{{"method", "CASH"}, {"amount", 100}},
                                           {{"method", "MOMO_MANUAL"}, {"amount", 200}},
                                           {{"method", "CARD_MANUAL"}, {"amount", 300}},
                                           {{"method", "CASH"}, {"amount", 50}},
                                           {{"method", "CASH"}, {"amount", -70}}})},
                 {"totalAmount", "1,250.50"},
                 {"totalPaid", 580},
                 {"balance", 670.5}});
        // Its 600 in cash stays in the document, so counting the voided ones would show in the
        // money sums as well as in invoiceCount.
        Json voided = plain("VOIDED");
        voided["status"] = "VOID";
        // An amount found nowhere else: the three together would raise totalBilled by 299,997.
        voided["totalAmount"] = 99999;
        bulk(3, voided);
        bulk(400, plain("A"));
        // Written later than the rest but made on days outside the period.
        bulk(50, plain("OLD"), QDateTime::currentDateTimeUtc().addDays(-40).toString(Qt::ISODate));
        // 1 + 400 + 700 gives the 1,101 invoices that count; the 3 voided and 50 old ones do not.
        bulk(700, plain("B"));

        const QString day = financeDay();
        // The period runs from the first to the last second of the finance day; %3A is the colon
        // of the time, escaped for the URL.
        const Json rep = _s.request("GET",
                                    "/api/reports/sales-report?from=" + day +
                                        "T00%3A00%3A00&to=" + day + "T23%3A59%3A59",
                                    nullptr, _accountant);
        const Json& s = rep["summary"];
        // Billed is 1,100 x 1,000 + 1,250.50, collected 1,100 x 600 + 580, outstanding 1,100 x 400
        // + 670.50. byCash is 660,000 + 100 + 50 with the refund of 70 left in; only netCash takes
        // it off: 660,150 + 200 + 300 - 70 = 660,580. The values are whole numbers or halves,
        // which a double holds exactly, so == is enough.
        for (const auto& [key, value] : {std::pair{"invoiceCount", 1101.0},
                                         {"patientCount", 2.0},
                                         {"totalBilled", 1101250.5},
                                         {"totalCollected", 660580.0},
                                         {"totalOutstanding", 440670.5},
                                         {"byCash", 660150.0},
                                         {"byMomo", 200.0},
                                         {"byCard", 300.0},
                                         {"byAccount", 0.0},
                                         {"totalRefunded", 70.0},
                                         {"netCash", 660580.0}})
            QVERIFY2(
                s[key].get<double>() == value,
                qPrintable(QString::fromLatin1(key) + " " + QString::fromStdString(s[key].dump())));
        // Counts every invoice of the period, not the rows sent.
        QCOMPARE(rep["totalRows"].get<int>(), 1101);

        const Json& rows = rep["rows"];
        QCOMPARE(rows.size(), 500u);
        // Stored first, so it leads the rows.
        const Json& odd = rows[0];
        QCOMPARE(odd["invoiceNo"], Json("ODD"));
        QCOMPARE(odd["billed"].get<double>(), 1250.5);
        // 100 + 50: the refund lowers totalPaid to 580 but not the cash column.
        QCOMPARE(odd["cashPaid"].get<double>(), 150.0);
        QCOMPARE(odd["momoPaid"].get<double>(), 200.0);
        QCOMPARE(odd["cardPaid"].get<double>(), 300.0);
        QCOMPARE(odd["totalPaid"].get<double>(), 580.0);
        QCOMPARE(odd["outstanding"].get<double>(), 670.5);
        // The struck item is void and is not named among the services.
        QCOMPARE(odd["services"], Json("Scan"));
        // In the order they were stored: the 400 first, then the first 99 of the later 700.
        for (std::size_t i = 1; i < rows.size(); ++i)
            QCOMPARE(rows[i]["invoiceNo"], Json(i <= 400 ? "A" : "B"));
    }
};

// Starts the test with a QCoreApplication only; the moc output is included after it because the
// Q_OBJECT class lives in this .cpp.
QTEST_GUILESS_MAIN(TestSalesReport)
#include "test_sales_report.moc"
