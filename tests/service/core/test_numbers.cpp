// The one reader of amounts and whole numbers, and the character count of minimum lengths:
// what the older readers took (hexadecimal, exponents, a plus sign, loose commas) is refused.
#include "core/numbers.h"

#include <QtTest>

using svc::Json;

namespace {

// One input with the outcome expected of it. A case that leaves out the third member gets negative
// = false, which is why "-20" marked true is taken while "-5" without it is refused.
struct Case {
    Json in;
    std::optional<double> amount; // none: refused
    bool negative = false;        // read with a minus allowed
};

} // namespace

class TestNumbers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void amounts() {
        const std::vector<Case> cases = {
            // Taken.
            {Json("5000"), 5000},
            {Json(" 5000 "), 5000},
            {Json("50,000"), 50000},
            {Json("1,000,000.50"), 1000000.5},
            {Json("999"), 999},
            {Json("0"), 0},
            {Json("0.75"), 0.75},
            {Json("007"), 7},
            {Json("12.345"), 12.345},
            {Json(2500), 2500},
            {Json(12.5), 12.5},
            {Json("-20"), -20, true},
            {Json("-1,500.25"), -1500.25, true},
            {Json(-3), -3, true},
            {Json("1,000,000,000,000"), 1e12},
            // Refused: what strtod and the older readers took.
            {Json("0x16"), {}},
            {Json("0X1A"), {}},
            {Json("1e3"), {}},
            {Json("1E3"), {}},
            {Json("1e308"), {}},
            {Json(1e308), {}},
            {Json("inf"), {}},
            {Json("-inf"), {}, true},
            {Json("nan"), {}},
            {Json("infinity"), {}},
            {Json("+5"), {}},
            {Json("-5"), {}},
            {Json(-5), {}},
            {Json("5 000"), {}},
            {Json("5\t000"), {}},
            {Json("50,00"), {}},
            {Json("5,0000"), {}},
            {Json(",500"), {}},
            {Json("500,"), {}},
            {Json("1,0,0"), {}},
            {Json("1,000,00"), {}},
            {Json("0,500"), {}},
            {Json("1,000.5,0"), {}},
            {Json("12."), {}},
            {Json(".5"), {}},
            {Json("1.2.3"), {}},
            {Json("--5"), {}, true},
            {Json("5-"), {}, true},
            {Json(""), {}},
            {Json("  "), {}},
            {Json("abc"), {}},
            {Json("12abc"), {}},
            {Json("١٢"), {}}, // digits of another script
            {Json("1,000,000,000,001"), {}},
            {Json(1e12 + 1), {}},
            {Json(nullptr), {}},
            {Json(true), {}},
            {Json::array({5}), {}},
            {Json::object(), {}},
            {Json(std::string(200, '9')), {}},
        };
        for (const auto& c : cases) {
            // Only negative is set here, so the limit keeps its default. The table pins that
            // default from both sides: 1,000,000,000,000 is still taken and one more is refused,
            // as text and as a number.
            const auto got = svc::readAmount(c.in, {.negative = c.negative});
            // Presence is compared first, and a mismatch ends the test here. Past this line a
            // value in got means c.amount holds one too, so the dereference below never meets an
            // empty optional.
            QVERIFY2(got.has_value() == c.amount.has_value(), c.in.dump().c_str());
            // Compared with == because QCOMPARE on doubles allows a small relative difference: it
            // would take 1e12 and 1e12 + 1 for equal.
            if (got)
                QVERIFY2(*got == *c.amount, c.in.dump().c_str());
        }
        // A negative zero is zero, so it never shows as "-0".
        QVERIFY(!std::signbit(*svc::readAmount(Json("-0"), {.negative = true})));
        // The limit is the caller's.
        QVERIFY(!svc::readAmount(Json("301"), {.limit = 300}));
        // The limit itself is allowed: 300 passes where 301 was refused just above.
        QCOMPARE(*svc::readAmount(Json("300"), {.limit = 300}), 300.0);
    }

    // The JSON number 3.0 is whole and gives 3, but the text "3.0" is refused: in text a decimal
    // point rules the value out whatever follows it. The last two numeric cases exceed a signed
    // 64-bit integer; 18446744073709551615 would turn into -1 if it were merely cast.
    void wholes() {
        const std::vector<std::pair<Json, std::optional<long long>>> cases = {
            {Json("25"), 25},
            {Json("1,000"), 1000},
            {Json(40), 40},
            {Json(3.0), 3},
            {Json(" 8 "), 8},
            {Json("2.5"), {}},
            {Json("3.0"), {}},
            {Json(2.5), {}},
            {Json("0x16"), {}},
            {Json("1e2"), {}},
            {Json("+4"), {}},
            {Json("-4"), {}},
            {Json(-4), {}},
            {Json("4 0"), {}},
            {Json("10,00"), {}},
            {Json(""), {}},
            {Json("99999999999999999999"), {}},
            {Json(18446744073709551615ULL), {}},
            {Json(nullptr), {}},
        };
        for (const auto& [in, want] : cases) {
            // Comparing the two optionals checks presence and value at once: two empty ones are
            // equal, and an empty one never equals a number.
            const auto got = svc::readWhole(in);
            QVERIFY2(got == want, in.dump().c_str());
        }
        QCOMPARE(*svc::readWhole(Json("-4"), {.negative = true}), -4LL);
    }

    void refusalNamesTheField() {
        // QFAIL is reached only if nothing was thrown. An exception of another type is not caught
        // here, so it fails the test as well.
        try {
            svc::requireAmount(Json("0x16"), "The unit cost");
            QFAIL("0x16 was taken");
        } catch (const svc::HttpError& e) {
            QCOMPARE(e.status, 400);
            QCOMPARE(QString::fromStdString(e.code), QStringLiteral("INVALID_FIELD"));
            // Only the start of the message is fixed: the field name as the caller passed it, then
            // the rule. The wording after that may change without touching this test.
            QVERIFY(e.message().starts_with("The unit cost must be a number of 0 or more"));
        }
        try {
            svc::requireWhole(Json("2.5"), "The quantity");
            QFAIL("2.5 was taken");
        } catch (const svc::HttpError& e) {
            QVERIFY(e.message().starts_with("The quantity must be a whole number"));
        }
        QCOMPARE(svc::requireAmount(Json("1,250.50"), "The price"), 1250.5);
    }

    void characters() {
        // The expected counts are cast to std::size_t because QCOMPARE wants both sides to have
        // the same type.
        QCOMPARE(svc::charLength(""), std::size_t(0));
        QCOMPARE(svc::charLength("abc"), std::size_t(3));
        QCOMPARE(svc::charLength("été"), std::size_t(3));      // 5 bytes
        QCOMPARE(svc::charLength("日本語"), std::size_t(3));   // 9 bytes
        // Two characters also rules out counting UTF-16 units, which would give 4 here, as each of
        // these takes a surrogate pair.
        QCOMPARE(svc::charLength("🙂🙂"), std::size_t(2)); // 8 bytes
    }
};

QTEST_GUILESS_MAIN(TestNumbers)
#include "test_numbers.moc"
