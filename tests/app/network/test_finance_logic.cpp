// The network finance tab's rules without widgets: money and day texts, the overview's query
// text and each claim status's actions.
#include "screens/network/finance_logic.h"

#include <QtTest>

using namespace network;

// QtTest pairs a slot with the one of the same name ending in _data and runs it once per row, so a
// failure is reported under the row's name and the remaining rows still run.
class TestFinanceLogic : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Amount and currency are JSON text, so a row can tell the number 1500 from the text "1500.5"
    // and can pass null. The expected text depends on the currency: UGX and JPY show no decimals,
    // while USD, KES, EUR and a missing currency show two.
    void money_data() {
        QTest::addColumn<QString>("amount"); // JSON text
        QTest::addColumn<QString>("currency");
        QTest::addColumn<QString>("shown");
        const QString none = QString::fromUtf8("\u2014");
        QTest::newRow("lower-case zero-decimal") << "1500"
                                                 << "\"ugx\""
                                                 << "UGX 1,500";
        // Numeric text is accepted as an amount, and the half in 1500.5 is rounded away from zero
        // to 1,501.
        QTest::newRow("text halves away") << "\"1500.5\""
                                          << "\"UGX\""
                                          << "UGX 1,501";
        // The minus sign goes before the currency code, not between the code and the digits.
        QTest::newRow("negative") << "-1234.5"
                                  << "\"USD\""
                                  << "-USD 1,234.50";
        QTest::newRow("millions") << "1234567.891"
                                  << "\"KES\""
                                  << "KES 1,234,567.89";
        QTest::newRow("no currency") << "12"
                                     << "null"
                                     << "12.00";
        QTest::newRow("zero") << "0"
                              << "\"JPY\""
                              << "JPY 0";
        QTest::newRow("euro") << "999"
                              << "\"EUR\""
                              << "EUR 999.00";
        // Rounding 2.999 to cents gives 100 cents, which must carry into the units as 3.00. The
        // next row checks the same for an amount given as text, where 0.995 becomes 1.00.
        QTest::newRow("cents carry the unit") << "2.999"
                                              << "\"USD\""
                                              << "USD 3.00";
        QTest::newRow("text cents carry") << "\"0.995\""
                                          << "\"USD\""
                                          << "USD 1.00";
        QTest::newRow("no amount") << "null"
                                   << "\"USD\"" << none;
        QTest::newRow("empty text") << "\"\""
                                    << "\"USD\"" << none;
        // Grouped digits are refused rather than read up to the comma, which would turn 1,500 into
        // 1.
        QTest::newRow("comma") << "\"1,500\""
                               << "\"UGX\"" << none;
        QTest::newRow("currency sign") << "\"$15\""
                                       << "\"USD\"" << none;
        // A signed 64-bit integer ends near 9.22e18, so 1e19 cannot be held in one. Such amounts
        // show the dash instead of a wrapped or clipped number, whether they come as a number or
        // as text.
        QTest::newRow("beyond 64 bits") << "1e19"
                                        << "\"USD\"" << none;
        QTest::newRow("beyond 64 bits as text") << "\"1e300\""
                                                << "\"UGX\"" << none;
    }
    // Both columns are parsed here, so a row whose text is not valid JSON makes the parser throw
    // rather than fail a comparison. Text values therefore need their own inner quotes.
    void money() {
        QFETCH(QString, amount);
        QFETCH(QString, currency);
        QFETCH(QString, shown);
        QCOMPARE(fmtMoney(Json::parse(amount.toStdString()), Json::parse(currency.toStdString())),
                 shown);
    }

    // JSON text has no way to write NaN or infinity, so these values are built directly instead of
    // being rows of the table above.
    void notFinite() {
        QCOMPARE(fmtMoney(Json(std::nan("")), Json("USD")), QString::fromUtf8("\u2014"));
        QCOMPARE(fmtMoney(Json(INFINITY), Json("USD")), QString::fromUtf8("\u2014"));
    }

    // A date-time is cut down to its date, a value shorter than a full date is shown as it stands,
    // and null gives the dash.
    void day_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("shown");
        QTest::newRow("date-time") << "\"2024-05-01T10:30:00Z\""
                                   << "2024-05-01";
        QTest::newRow("short") << "\"2024-05\""
                               << "2024-05";
        QTest::newRow("none") << "null" << QString::fromUtf8("\u2014");
    }
    void day() {
        QFETCH(QString, value);
        QFETCH(QString, shown);
        QCOMPARE(dayText(Json::parse(value.toStdString())), shown);
    }

    // Pairs are written in the order given and those with an empty value are left out, so no
    // "providerId=" appears. A space becomes a plus sign, and the & and = inside a value are
    // escaped so that they cannot split it into another parameter.
    void query() {
        QCOMPARE(financeQuery({}), QString());
        QCOMPARE(financeQuery({{"paymentStatus", "PAID"}, {"providerId", ""}, {"q", "x ray"}}),
                 QStringLiteral("paymentStatus=PAID&q=x+ray"));
        QCOMPARE(financeQuery({{"q", "a&b=c"}}), QStringLiteral("q=a%26b%3Dc"));
    }

    // The codes are listed in the order the function returns them, so reordering a status's
    // actions fails the test too. PAID and an unknown status both expect no actions.
    void claimActionTable_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("codes");
        QTest::newRow("draft") << "DRAFT"
                               << "SUBMIT";
        QTest::newRow("submitted") << "SUBMITTED"
                                   << "QUERY APPROVE REJECT";
        QTest::newRow("queried") << "QUERIED"
                                 << "RESUBMIT REJECT";
        QTest::newRow("rejected") << "REJECTED"
                                  << "RESUBMIT";
        QTest::newRow("approved") << "APPROVED"
                                  << "MARK_PAID";
        QTest::newRow("paid") << "PAID"
                              << "";
        QTest::newRow("unknown") << "LOST"
                                 << "";
    }
    // An empty list joins to empty text, which is how the rows without actions match.
    void claimActionTable() {
        QFETCH(QString, status);
        QFETCH(QString, codes);
        QStringList got;
        for (const auto& a : claimActions(status))
            got << a.code;
        QCOMPARE(got.join(' '), codes);
    }
};

// The rules are plain functions, so no GUI application is created.
QTEST_GUILESS_MAIN(TestFinanceLogic)
#include "test_finance_logic.moc"
