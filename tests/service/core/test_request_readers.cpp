// The one reader of figures that every module uses (amountOf, wholeOf, positiveAmount), held
// against what the four readers it replaced took: each row says what the patients module's
// money, finance's amountOf, the theatre's wholeNumber and the clinics' number read, and what
// the one rule reads now.
#include "core/request.h"

#include <QtTest>

#include <ctime>

using svc::Json;

namespace {

// n: refused; otherwise the value read.
using Read = std::optional<double>;
const Read n = std::nullopt;

struct Row {
    Json in;
    Read money, finance, theatre, clinics; // the old readers
    Read amount;                           // amountOf now
    Read whole;                            // wholeOf now
};

} // namespace

class TestRequestReaders : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void oneRuleForEveryReader() {
        const std::vector<Row> rows = {
            // in                money    finance  theatre  clinics  amount   whole
            {Json("5000"), 5000, 5000, 5000, 5000, 5000, 5000},
            {Json(" 12 "), 12, 12, 12, 12, 12, 12},
            {Json(-3), -3, -3, -3, -3, -3, -3},
            {Json("-20"), -20, -20, -20, -20, -20, -20},
            {Json("12.50"), 12.5, 12.5, n, 12.5, 12.5, n},
            {Json(2.0), 2, 2, 2, 2, 2, 2},
            // Thousands commas in groups of three: only finance and the clinics took them.
            {Json("1,500"), n, 1500, n, 1500, 1500, 1500},
            {Json("1,250,000.50"), n, 1250000.5, n, 1250000.5, 1250000.5, n},
            {Json("15,00"), n, n, n, n, n, n},
            // What the older readers took that the rule refuses.
            {Json("+5"), 5, 5, n, n, n, n},
            {Json(".5"), 0.5, 0.5, n, n, n, n},
            {Json("5."), 5, 5, n, n, n, n},
            {Json("1e3"), n, n, n, n, n, n},
            {Json("0x16"), n, n, n, n, n, n},
            {Json(1e13), 1e13, 1e13, 1e13, n, n, n},
            {Json("10000000000000"), 1e13, 1e13, 1e13, n, n, n},
            {Json(""), n, n, n, n, n, n},
            {Json("abc"), n, n, n, n, n, n},
            {Json(nullptr), n, n, n, n, n, n},
            {Json(true), n, n, n, n, n, n},
        };
        for (const auto& r : rows) {
            const std::string what = r.in.dump();
            QVERIFY2(svc::amountOf(r.in) == r.amount, what.c_str());
            const auto w = svc::wholeOf(r.in);
            QVERIFY2(w.has_value() == r.whole.has_value(), what.c_str());
            if (w)
                QVERIFY2(static_cast<double>(*w) == *r.whole, what.c_str());
            // Where the old readers agreed with each other on a refusal, the rule refuses too.
            if (!r.money && !r.finance && !r.theatre && !r.clinics)
                QVERIFY2(!r.amount && !r.whole, what.c_str());
        }
    }

    void positiveAmounts() {
        QCOMPARE(svc::positiveAmount(Json("1,250.505"), "The price"), 1250.51);
        QCOMPARE(svc::positiveAmount(Json(40), "The price"), 40.0);
        for (const Json& bad : {Json("0"), Json(-5), Json("0x10"), Json("+5"), Json(nullptr)}) {
            try {
                svc::positiveAmount(bad, "The price");
                QFAIL(bad.dump().c_str());
            } catch (const svc::HttpError& e) {
                QCOMPARE(e.status, 400);
                QCOMPARE(QString::fromStdString(e.code), QStringLiteral("INVALID_AMOUNT"));
                QCOMPARE(QString::fromStdString(e.message()),
                         QStringLiteral("The price must be a number above 0, such as 5000."));
            }
        }
        try {
            svc::positiveAmount(Json(2e12), "The price");
            QFAIL("2e12 was taken");
        } catch (const svc::HttpError& e) {
            QCOMPARE(QString::fromStdString(e.message()),
                     QStringLiteral("The price is too large."));
        }
    }

    void texts() {
        const Json body = {
            {"a", "  x  "}, {"n", 12}, {"f", 1.5}, {"o", Json::object()}, {"z", nullptr}};
        QCOMPARE(svc::text(body, "a"), std::string("  x  "));
        QCOMPARE(svc::trimmedText(body, "a"), std::string("x"));
        QCOMPARE(svc::text(body, "n"), std::string("12"));
        QCOMPARE(svc::text(body, "o"), std::string());
        QVERIFY(svc::isBlank(body, "missing"));
        QVERIFY(!svc::optionalText(body, "z"));
        QVERIFY(!svc::optionalText(body, "missing"));
        QCOMPARE(*svc::optionalText(body, "a"), std::string("  x  "));
        try {
            svc::optionalText(body, "n");
            QFAIL("a number was taken as a text");
        } catch (const svc::HttpError& e) {
            QCOMPARE(QString::fromStdString(e.code), QStringLiteral("INVALID_FIELD"));
        }
    }

    void caseAndBlanks() {
        // ASCII letters change case; other bytes (a UTF-8 letter) stay as they are.
        QCOMPARE(svc::lower("Okello-ÉTÉ Ward 3"), std::string("okello-ÉtÉ ward 3"));
        QCOMPARE(svc::upper("pt-9 éa"), std::string("PT-9 éA"));
        QCOMPARE(svc::folded(" \t Grace@Clinic.UG \r\n"), std::string("grace@clinic.ug"));
        QCOMPARE(svc::trim(" \t\r\n"), std::string());
        // A text member read without a copy; empty for anything else.
        const Json body = {{"a", "x"}, {"n", 12}};
        QCOMPARE(svc::textOf(body, "a"), std::string_view("x"));
        QCOMPARE(svc::textOf(body, "n"), std::string_view());
        QCOMPARE(svc::textOf(Json::array(), "a"), std::string_view());
        QCOMPARE(svc::textOf(static_cast<const Json*>(nullptr)), std::string_view());
        // Stored camel-case keys as the screens read them.
        QCOMPARE(svc::snakeKeys({{"patientId", 1}, {"id", "x"}, {"visitIDs", 2}}),
                 Json({{"patient_id", 1}, {"id", "x"}, {"visit_i_ds", 2}}));
    }

    void numbersFromTextAndQueries() {
        // Texts (settings, cells, path segments, queries) read by the one rule.
        QCOMPARE(svc::wholeFromText(" 60 "), std::optional<long long>(60));
        QCOMPARE(svc::wholeFromText("1,000"), std::optional<long long>(1000));
        for (const char* refused : {"", "0x16", "1e3", "+5", "12abc", "-4", "1.5"})
            QVERIFY2(!svc::wholeFromText(refused), refused);
        QCOMPARE(svc::wholeFromText("-4", {.negative = true}), std::optional<long long>(-4));
        QCOMPARE(svc::amountFromText("1,250.50"), std::optional<double>(1250.5));
        QVERIFY(!svc::amountFromText("inf"));
        svc::Request req;
        req.query = {{"limit", " 25 "}, {"blank", " "}, {"bad", "25abc"}, {"minus", "-2"}};
        QCOMPARE(svc::queryWhole(req, "limit"), std::optional<long long>(25));
        QVERIFY(!svc::queryWhole(req, "missing"));
        QVERIFY(!svc::queryWhole(req, "blank"));
        for (const auto& [key, sentence] :
             {std::pair{"bad", "The bad must be a whole number of 0 or more."},
              std::pair{"minus", "The number of rows must be a whole number of 0 or more."}}) {
            try {
                svc::queryWhole(req, key, key == std::string("minus") ? "number of rows" : "");
                QFAIL(key);
            } catch (const svc::HttpError& e) {
                QCOMPARE(e.status, 400);
                QCOMPARE(QString::fromStdString(e.code), QStringLiteral("INVALID_FIELD"));
                QCOMPARE(QString::fromUtf8(e.what()), QString::fromUtf8(sentence));
            }
        }
    }

    // A count in a query is digits only: "1,000" is neither 1 nor 1000 but a 400.
    void countsInAQuery() {
        svc::Request req;
        req.query = {{"limit", "25"}, {"blank", ""}, {"huge", "99999999999999999999"}};
        QCOMPARE(svc::queryCount(req, "limit"), std::optional<std::size_t>(25));
        QVERIFY(!svc::queryCount(req, "missing"));
        QVERIFY(!svc::queryCount(req, "blank"));
        QCOMPARE(svc::queryCount(req, "huge"), std::optional<std::size_t>(1000000000));
        for (const char* refused : {"1,000", " 25", "25 ", "-1", "+1", "1.5", "1e3", "abc"}) {
            req.query = {{"offset", refused}};
            try {
                svc::requirePaging(req);
                QFAIL(refused);
            } catch (const svc::HttpError& e) {
                QCOMPARE(e.status, 400);
                QCOMPARE(QString::fromUtf8(e.what()),
                         QStringLiteral("The offset must be a whole number of 0 or more."));
            }
        }
    }

    void days() {
        QVERIFY(svc::isDate("2024-02-29"));
        QVERIFY(!svc::isDate("2023-02-29"));
        QVERIFY(!svc::isDate("2024-13-01"));
        QCOMPARE(svc::dayAfter("2024-02-28"), std::string("2024-02-29"));
        QCOMPARE(svc::dayAfter("2023-12-31"), std::string("2024-01-01"));
        // Instants with a zone do not depend on the computer's.
        QCOMPARE(*svc::parseIso("2024-03-01T10:00:00Z"), 1709287200000LL);
        QCOMPARE(*svc::parseIso("2024-03-01T13:00:00+03:00"), 1709287200000LL);
        QCOMPARE(*svc::parseIso("2024-03-01T10:00:00.250Z"), 1709287200250LL);
        QVERIFY(!svc::parseIso("2024-03-01T25:00:00Z"));
        QVERIFY(!svc::parseIso("yesterday"));
        QCOMPARE(svc::addDays("2024-03-01", -1), std::string("2024-02-29"));
        QCOMPARE(svc::addDays("2024-01-01", 366), std::string("2025-01-01"));
        QCOMPARE(svc::utcDate(1709251199999LL), std::string("2024-02-29"));
        QCOMPARE(svc::utcDate(-1), std::string("1969-12-31"));
        // A screen's end of a day runs to the end of its last second.
        QCOMPARE(svc::periodEndMs(1709287199000LL), 1709287199999LL);
        QCOMPARE(svc::periodEndMs(1709287199500LL), 1709287199500LL);
    }

    // The clinic's day of a stored text, in zones whose date is not UTC's.
    void clinicDays() {
        struct Case {
            const char* zone;
            const char* text;
            const char* day;
        };
        const Case cases[] = {
            {"EAT-3", "2026-12-28T21:30:00.000Z", "2026-12-29"},    // 00:30 there
            {"EAT-3", "2026-12-28T20:59:59.999Z", "2026-12-28"},    // 23:59:59.999 there
            {"<-12>+12", "2026-12-29T11:50:00.000Z", "2026-12-28"}, // 23:50 there
            {"<-12>+12", "2026-12-29T12:00:00.000Z", "2026-12-29"},
            {"<-12>+12", "2026-12-29T02:00:00+03:00", "2026-12-28"},
            {"<-12>+12", "2026-12-28 23:50", "2026-12-28"}, // a local time is its own day
            {"EAT-3", "2026-12-28", "2026-12-28"},          // a plain date too
            {"EAT-3", "2026-02-30", ""},
            {"EAT-3", "soon", ""},
        };
        const QByteArray was = qgetenv("TZ");
        for (const Case& c : cases) {
            qputenv("TZ", c.zone);
            tzset();
            QCOMPARE(svc::localDayOf(c.text), std::string(c.day));
        }
        if (was.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", was);
        tzset();
    }
};

QTEST_GUILESS_MAIN(TestRequestReaders)
#include "test_request_readers.moc"
