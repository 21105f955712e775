// The one reader of typed amounts: what it takes, what it refuses and the sentence it gives.
#include "kit/amounts.h"
#include "kit/common.h"
#include "kit/web_kit.h"

#include <QtTest>

// Checks readAmount and the helpers built around the same amounts through tables: each _data slot
// fills rows, and Qt Test runs the slot of the matching name once per row. Accepted texts must
// give the same number from readAmount and parseAmount, while refused ones must give neither a
// value nor a plain text. Further rows switch on the whole and positive rules one at a time, and
// the last test follows a refusal into the KitFailure that requireAmount throws.
class TestKitAmounts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reads_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("value");
        QTest::newRow("plain") << "50000" << 50000.0;
        QTest::newRow("grouped") << "50,000" << 50000.0;
        QTest::newRow("two groups") << "1,250,000" << 1250000.0;
        QTest::newRow("grouped decimals") << "1,234.50" << 1234.5;
        QTest::newRow("decimals") << "0.75" << 0.75;
        QTest::newRow("blanks around") << "  20,000 " << 20000.0;
        QTest::newRow("zero") << "0" << 0.0;
        QTest::newRow("short group") << "999" << 999.0;
        // The limit itself is accepted; the rules table refuses the same number plus one.
        QTest::newRow("at the limit") << "1,000,000,000,000" << 1e12;
    }
    void reads() {
        QFETCH(QString, typed);
        QFETCH(double, value);
        const AmountReading r = readAmount(typed);
        // This must come before the dereference below: a failed check leaves the slot, so an empty
        // optional is never read.
        QVERIFY2(r.value, qPrintable(r.problem));
        QCOMPARE(*r.value, value);
        QVERIFY(r.problem.isEmpty());
        QCOMPARE(parseAmount(typed), std::optional<double>(value));
        // The plain text keeps its digits as typed: "1,234.50" becomes "1234.50", with the last
        // zero kept.
        QCOMPARE(plainAmount(typed), std::optional<QString>(typed.trimmed().remove(',')));
    }

    void refuses_data() {
        QTest::addColumn<QString>("typed");
        // Well-formed numbers in other notations, such as "1e5" and "0x1F", are refused too, and a
        // point needs digits on both sides. "0,500" fails though "0" and "0.75" pass.
        const char* const refused[] = {
            "5o,000", "50,00", "5,0000",    ",500",     "500,",      "0,500", "1,,000", "50 000",
            "1.2.3",  "1.",    ".5",        "-500",     "+500",      "0x1F",  "1e5",    "1E5",
            "inf",    "nan",   "UGX 5,000", "50.000,5", "1,000.5,0", "٥٠٠٠",  "5000x",  "١,٠٠٠"};
        for (const char* t : refused)
            QTest::newRow(t) << QString::fromUtf8(t);
    }
    void refuses() {
        QFETCH(QString, typed);
        const AmountReading r = readAmount(typed);
        QVERIFY(!r.value);
        // A malformed text is not an empty one, so callers can tell the two apart.
        QVERIFY(!r.empty);
        QCOMPARE(r.problem, QStringLiteral("The amount must be a number, with commas only between "
                                           "groups of three (50,000) and at most one decimal "
                                           "point."));
        QVERIFY(!parseAmount(typed));
        QVERIFY(!plainAmount(typed));
    }

    // Each rule says its own sentence, named by what the field holds.
    void rules_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("whole");
        QTest::addColumn<bool>("positive");
        QTest::addColumn<QString>("problem");
        QTest::newRow("empty") << "  " << false << false << "The quantity is required.";
        // "2.5" fails only because whole is set; the sentence then leaves out the decimal point.
        QTest::newRow("a decimal count")
            << "2.5" << true << false
            << "The quantity must be a whole number, with commas only between groups of three "
               "(50,000).";
        QTest::newRow("zero where more is asked")
            << "0" << false << true << "The quantity must be more than zero.";
        QTest::newRow("past the limit") << "1,000,000,000,001" << false << false
                                        << "The quantity may not be more than 1,000,000,000,000.";
        // Eighty nines are far past the limit, yet the expected sentence is the one for a
        // malformed number.
        QTest::newRow("a long text")
            << QString(80, QLatin1Char('9')) << false << false
            << "The quantity must be a number, with commas only between groups of three (50,000) "
               "and at most one decimal point.";
        QTest::newRow("a grouped count") << "1,200" << true << true << "";
    }
    void rules() {
        QFETCH(QString, typed);
        QFETCH(bool, whole);
        QFETCH(bool, positive);
        QFETCH(QString, problem);
        const AmountRule rule{
            .what = QStringLiteral("The quantity"), .whole = whole, .positive = positive};
        const AmountReading r = readAmount(typed, rule);
        QCOMPARE(r.problem, problem);
        // An empty problem in a row stands for success, so a value and a sentence never come
        // together.
        QCOMPARE(r.value.has_value(), problem.isEmpty());
        QCOMPARE(r.empty, typed.trimmed().isEmpty());
    }

    // A dialog's check: the sentence goes to the field it names.
    void requireNamesTheField() {
        QCOMPARE(requireAmount(QStringLiteral("20,000"), QStringLiteral("payAmount")), 20000.0);
        try {
            requireAmount(QStringLiteral("5o,000"), QStringLiteral("payAmount"));
            // Reached only when requireAmount returns instead of throwing.
            QFAIL("5o,000 was read");
        } catch (const KitFailure& e) {
            QCOMPARE(e.field, QStringLiteral("payAmount"));
            QVERIFY(e.message.startsWith(QStringLiteral("The amount must be a number")));
        }
    }
};

QTEST_GUILESS_MAIN(TestKitAmounts)
#include "test_kit_amounts.moc"
