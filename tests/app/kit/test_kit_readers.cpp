// The kit's readers and formats, the review labels and the organisation scope.
#include "kit/common.h"
#include "kit/network_kit.h"
#include "kit/review_labels.h"
#include "kit/web_kit.h"
#include "kit/web_ui.h"

#include "api/api_base.h"

#include <QLabel>
#include <QtTest>

#include <ctime>

// addColumn and QFETCH carry values through Qt's meta-type system, which has to know Json. The
// macro must stand outside any namespace.
Q_DECLARE_METATYPE(Json)

namespace {
Json J(const char* text) {
    return Json::parse(text);
}
// A null pointer becomes "no value", while "" becomes a value that is empty. The review labels are
// tested with both.
std::optional<QString> opt(const char* s) {
    return s ? std::optional<QString>(QString::fromUtf8(s)) : std::nullopt;
}
} // namespace

// Many cases bear the name of the function they test. Inside the class that name means the case
// itself, so the calls are written with a leading :: to reach the kit's function.
class KitReadersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        // Three hours ahead of UTC, as in the examples.
        qputenv("TZ", "UTC-3");
        // The C library reads the changed variable again on this call. The expected times of the
        // date cases rest on it.
        tzset();
    }

    void jl_data() {
        QTest::addColumn<Json>("value");
        QTest::addColumn<int>("count");
        QTest::newRow("null") << Json() << 0;
        QTest::newRow("object") << J(R"({"a":1})") << 0;
        QTest::newRow("text") << J(R"("x")") << 0;
        // Of the five entries only the two objects are kept. Anything that is not a list gives an
        // empty result, even an object.
        QTest::newRow("mixed list") << J(R"([{"a":1},3,{"b":2},"t",null])") << 2;
    }
    void jl() {
        QFETCH(Json, value);
        QFETCH(int, count);
        QCOMPARE(::jl(value).size(), count);
    }

    void jm() {
        // What is not an object becomes an empty object, so a caller can look up keys without
        // checking first.
        QCOMPARE(::jm(J("[1,2]")), Json::object());
        QCOMPARE(::jm(J(R"({"a":1})")), J(R"({"a":1})"));
        QCOMPARE(::jm(Json()), Json::object());
    }

    void jn_data() {
        QTest::addColumn<Json>("value");
        QTest::addColumn<double>("number");
        QTest::newRow("null") << Json() << 0.0;
        QTest::newRow("word") << J(R"("abc")") << 0.0;
        // Numbers sent as text are read as numbers, but a word gives 0.
        QTest::newRow("numeric text") << J(R"("7.25")") << 7.25;
        QTest::newRow("12.5 text") << J(R"("12.5")") << 12.5;
        QTest::newRow("whole number") << J("3") << 3.0;
        QTest::newRow("decimal") << J("-2.5") << -2.5;
        // A boolean is not taken for a number, so true gives 0 and not 1.
        QTest::newRow("true") << J("true") << 0.0;
        QTest::newRow("object") << J(R"({"a":1})") << 0.0;
    }
    void jn() {
        QFETCH(Json, value);
        QFETCH(double, number);
        QCOMPARE(::jn(value), number);
    }

    void jd_data() {
        QTest::addColumn<Json>("value");
        QTest::addColumn<bool>("time");
        QTest::addColumn<bool>("year");
        QTest::addColumn<QString>("text");
        const Json utc = J(R"("2024-03-05T11:30:00Z")");
        // 11:30 UTC is 14:30 in the test's zone, as the next row shows. The time and year flags
        // decide which parts are printed.
        QTest::newRow("utc to local") << utc << false << true << "05 Mar 2024";
        QTest::newRow("with time") << utc << true << true << "05 Mar 2024, 14:30";
        QTest::newRow("without year") << utc << false << false << "05 Mar";
        // A date without a time is not shifted. Read as midnight UTC it would show 03:00 here.
        QTest::newRow("date alone is local midnight")
            << J(R"("2024-12-31")") << true << true << "31 Dec 2024, 00:00";
        // 23:30 at one hour ahead of UTC is 22:30 UTC, which is 01:30 of the next day locally, so
        // the day changes with the time.
        QTest::newRow("offset") << J(R"("2024-03-05T23:30:00+01:00")") << true << true
                                << "06 Mar 2024, 01:30";
        // Seconds and fractions are accepted and then dropped from the text.
        QTest::newRow("fraction") << J(R"("2024-01-09T08:05:06.123Z")") << true << true
                                  << "09 Jan 2024, 11:05";
        QTest::newRow("empty") << J(R"("")") << false << true << "—";
        QTest::newRow("null") << Json() << false << true << "—";
        QTest::newRow("word") << J(R"("soon")") << false << true << "—";
        // An impossible day gives the dash. It is not rolled over to 1 March.
        QTest::newRow("no such day") << J(R"("2024-02-30")") << false << true << "—";
    }
    void jd() {
        QFETCH(Json, value);
        QFETCH(bool, time);
        QFETCH(bool, year);
        QFETCH(QString, text);
        // The options are named at the call, since two bare booleans could be swapped without the
        // compiler noticing.
        QCOMPARE(::jd(value, {.time = time, .year = year}), text);
    }

    void jfmt_data() {
        QTest::addColumn<double>("number");
        QTest::addColumn<QString>("text");
        // Halves are rounded away from zero, on both sides: 0.5 gives 1 and -0.5 gives -1.
        QTest::newRow("millions, half up") << 1234567.5 << "1,234,568";
        QTest::newRow("negative") << -2500.0 << "-2,500";
        QTest::newRow("three digits") << 999.0 << "999";
        QTest::newRow("thousand") << 1000.0 << "1,000";
        QTest::newRow("zero") << 0.0 << "0";
        // The sign is kept when a small negative number rounds to zero.
        QTest::newRow("small negative") << -0.4 << "-0";
        QTest::newRow("half") << 0.5 << "1";
        QTest::newRow("negative half") << -0.5 << "-1";
        // This amount is beyond the range of a 32-bit integer, so the formatting must not pass
        // through one.
        QTest::newRow("billions") << 12345678901.0 << "12,345,678,901";
    }
    void jfmt() {
        QFETCH(double, number);
        QFETCH(QString, text);
        QCOMPARE(::jfmt(number), text);
    }

    void pname_data() {
        QTest::addColumn<Json>("patient");
        QTest::addColumn<QString>("name");
        QTest::newRow("both") << J(R"({"firstName":"Amina","lastName":"Okello"})")
                              << "Amina Okello";
        // A missing first name leaves no blank in front of the last name.
        QTest::newRow("last only") << J(R"({"lastName":"Okello"})") << "Okello";
        QTest::newRow("empty record") << Json::object() << "";
        QTest::newRow("none") << Json() << "";
        // A number in a name field is shown as text and not dropped.
        QTest::newRow("number") << J(R"({"firstName":7,"lastName":"X"})") << "7 X";
    }
    void pname() {
        QFETCH(Json, patient);
        QFETCH(QString, name);
        QCOMPARE(::pname(patient), name);
    }

    void codeLabel_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("shown");
        // Underscores become blanks and the letters after the first become small.
        QTest::newRow("two words") << "IN_PERSON"
                                   << "In person";
        QTest::newRow("one word") << "DOCTOR"
                                  << "Doctor";
        QTest::newRow("digits") << "LEVEL_2_CARE"
                                << "Level 2 care";
        QTest::newRow("already words") << "In person"
                                       << "In person";
        // Text that already has small letters is not a code and comes back unchanged.
        QTest::newRow("mixed case stays") << "McDonald"
                                          << "McDonald";
        QTest::newRow("empty") << ""
                               << "";
    }
    void codeLabel() {
        QFETCH(QString, code);
        QFETCH(QString, shown);
        QCOMPARE(::codeLabel(code), shown);
    }

    void methodLabel() {
        QCOMPARE(::methodLabel("CASH"), QStringLiteral("Cash"));
        QCOMPARE(::methodLabel("MOMO_MANUAL"), QStringLiteral("Mobile Money"));
        QCOMPARE(::methodLabel("BANK"), QStringLiteral("Bank Transfer"));
        QCOMPARE(::methodLabel("CHEQUE"), QStringLiteral("Cheque"));
        // The method must match a known code exactly, in capitals too. Other text is shown as it
        // came.
        QCOMPARE(::methodLabel("MOMO"), QStringLiteral("MOMO"));
        QCOMPARE(::methodLabel("cash"), QStringLiteral("cash"));
    }

    void webTime_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("text");
        // A time without a zone is taken as local and shown as it stands. The row ending in Z is
        // moved three hours on.
        QTest::newRow("after midnight") << "2024-03-05T00:05:00"
                                        << "00:05";
        QTest::newRow("morning") << "2024-03-05T09:30:00"
                                 << "09:30";
        QTest::newRow("noon") << "2024-03-05T12:00:00"
                              << "12:00";
        QTest::newRow("late") << "2024-03-05T23:59:00"
                              << "23:59";
        QTest::newRow("utc") << "2024-03-05T10:00:00Z"
                             << "13:00";
        // Without a date the text cannot be read as a moment, so it gives the dash.
        QTest::newRow("time only") << "14:30"
                                   << "—";
    }
    void webTime() {
        QFETCH(QString, value);
        QFETCH(QString, text);
        QCOMPARE(::webTime(Json(value.toStdString())), text);
    }

    void two() {
        QCOMPARE(::_two(7), QStringLiteral("07"));
        QCOMPARE(::_two(12), QStringLiteral("12"));
        // Two is the least width, not a limit: longer numbers are not cut.
        QCOMPARE(::_two(123), QStringLiteral("123"));
    }

    void rows() {
        // The "data" here is an object and not a list, so the search goes on to "items".
        QCOMPARE(::rows(J(R"({"data":{"a":1},"items":[{"x":1}]})")).size(), 1);
        QCOMPARE(::rows(J(R"({"data":[{"a":1},2,{"b":2}]})")).size(), 2);
        const Json both = J(R"({"data":[{"d":1}],"patients":[{"p":1},{"p":2}]})");
        // The order of the keys decides. With "patients" first two rows are found; with the
        // default keys the list under "data" is taken.
        QCOMPARE(::rows(both, {"patients", "data", "items"}).size(), 2);
        QCOMPARE(::rows(both).size(), 1);
        QCOMPARE(::rows(J(R"({"total":3})")).size(), 0);
        // A bare list has no key to look under and gives no rows.
        QCOMPARE(::rows(J("[1]")).size(), 0);
    }

    void friendly_data() {
        QTest::addColumn<Json>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("in progress") << J(R"("IN_PROGRESS")") << "In progress";
        QTest::newRow("pending review") << J(R"("PENDING_REVIEW")") << "Pending review";
        // The word "null" sent as text counts as missing, like a real null.
        QTest::newRow("null word") << J(R"("null")") << "";
        QTest::newRow("missing") << Json() << "";
        QTest::newRow("empty") << J(R"("")") << "";
    }
    void friendly() {
        QFETCH(Json, value);
        QFETCH(QString, text);
        QCOMPARE(NetKit::friendly(value), text);
    }

    void nbadge_data() {
        QTest::addColumn<Json>("status");
        QTest::addColumn<QString>("background");
        QTest::addColumn<QString>("shown");
        // Colours are chosen by a part of the word, so the order of the tests matters. INACTIVE
        // contains ACTIVE and would turn green if green were tried before red.
        QTest::newRow("inactive is red") << J(R"("INACTIVE")") << "#fee2e2"
                                         << "Inactive";
        QTest::newRow("ineligible is red") << J(R"("INELIGIBLE")") << "#fee2e2"
                                           << "Ineligible";
        QTest::newRow("active is green") << J(R"("ACTIVE")") << "#dcfce7"
                                         << "Active";
        // PARTIALLY_PAID contains PAID, so amber has to be decided before green.
        QTest::newRow("partially paid is amber") << J(R"("PARTIALLY_PAID")") << "#fef3c7"
                                                 << "Partially paid";
        QTest::newRow("expiring soon is amber") << J(R"("EXPIRING_SOON")") << "#fef3c7"
                                                << "Expiring soon";
        QTest::newRow("unpaid contains paid") << J(R"("UNPAID")") << "#dcfce7"
                                              << "Unpaid";
        // Small letters are matched here, unlike in the statusBadge case below.
        QTest::newRow("sent is blue") << J(R"("sent")") << "#dbeafe"
                                      << "Sent";
        QTest::newRow("null is grey") << Json() << "#f3f4f6"
                                      << "";
    }
    void nbadge() {
        QFETCH(Json, status);
        QFETCH(QString, background);
        QFETCH(QString, shown);
        std::unique_ptr<QLabel> badge(NetKit::nbadge(status));
        // The badge carries its colour as a property, so the test need not read a style sheet or
        // pixels.
        QCOMPARE(badge->property("badgeBackground").toString(), background);
        QCOMPARE(badge->text(), shown);
        // A label given by the caller replaces the text made from the status.
        std::unique_ptr<QLabel> labelled(NetKit::nbadge(status, QStringLiteral("Given")));
        QCOMPARE(labelled->text(), QStringLiteral("Given"));
    }

    void statusBadge_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("background");
        QTest::addColumn<QString>("shown");
        QTest::newRow("active") << "ACTIVE"
                                << "#dcfce7"
                                << "Active";
        QTest::newRow("suspended") << "SUSPENDED"
                                   << "#fee2e2"
                                   << "Suspended";
        QTest::newRow("overdue") << "OVERDUE"
                                 << "#ffedd5"
                                 << "Overdue";
        // This badge knows its codes in capitals only. Any other spelling falls to grey and is
        // shown as it came.
        QTest::newRow("lower case is grey") << "active"
                                            << "#f3f4f6"
                                            << "active";
    }
    void statusBadge() {
        QFETCH(QString, status);
        QFETCH(QString, background);
        QFETCH(QString, shown);
        std::unique_ptr<QLabel> badge(WebKit::statusBadge(Json(status.toStdString())));
        QCOMPARE(badge->property("badgeBackground").toString(), background);
        QCOMPARE(badge->text(), shown);
    }

    void jsonDecodeBytes() {
        QCOMPARE(::jsonDecodeBytes(R"([1,{"a":"é"}])"), J(R"([1,{"a":"é"}])"));
        // The byte C3 opens a two-byte UTF-8 character, and 28 cannot be its second byte. Broken
        // text must raise KitFailure instead of being patched up, and so must JSON that stops
        // halfway.
        QVERIFY_THROWS_EXCEPTION(KitFailure, ::jsonDecodeBytes(QByteArray("\"\xC3\x28\"")));
        QVERIFY_THROWS_EXCEPTION(KitFailure, ::jsonDecodeBytes("{"));
    }

    void netScope_data() {
        QTest::addColumn<QString>("scope");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("scoped");
        // A path that has a query gets the organisation added with "&", one without gets "?". The
        // blank in the value becomes "+".
        QTest::newRow("query already")
            << "org 7"
            << "/api/network/providers?status=ACTIVE"
            << "/api/network/providers?status=ACTIVE&organizationId=org+7";
        QTest::newRow("no query") << "org 7"
                                  << "/api/network/providers"
                                  << "/api/network/providers?organizationId=org+7";
        // "&" and "=" inside the value are encoded. Left as they are, they would split it into
        // further parameters.
        QTest::newRow("encoded") << "a&b=c"
                                 << "/api/network/x"
                                 << "/api/network/x?organizationId=a%26b%3Dc";
        QTest::newRow("other path") << "org 7"
                                    << "/api/patients"
                                    << "/api/patients";
        // The prefix is matched with its closing slash, so a path that merely begins with the same
        // word is left alone.
        QTest::newRow("network-bookings is not network/") << "org"
                                                          << "/api/network-bookings"
                                                          << "/api/network-bookings";
        QTest::newRow("no scope") << ""
                                  << "/api/network/providers"
                                  << "/api/network/providers";
    }
    void netScope() {
        QFETCH(QString, scope);
        QFETCH(QString, path);
        QFETCH(QString, scoped);
        // An empty scope in the table stands for no organisation chosen, in which case paths are
        // not changed.
        NetScope::organizationId = scope.isEmpty() ? std::nullopt : std::optional<QString>(scope);
        QCOMPARE(NetScope::q(path), scoped);
        // The scope is static and shared by all callers, so it is cleared before another case
        // runs.
        NetScope::organizationId.reset();
    }

    void queryValue() {
        // The two encoders differ on a blank: "+" in a query, "%20" in a path. The slash is
        // encoded in both, so an id with a slash stays one path segment. An accented letter is
        // encoded as its two UTF-8 bytes.
        QCOMPARE(::queryValue(QStringLiteral("a b&c/é")), QStringLiteral("a+b%26c%2F%C3%A9"));
        QCOMPARE(::pathSegment(QStringLiteral("a/b ?")), QStringLiteral("a%2Fb%20%3F"));
    }

    void reviewLabels_data() {
        QTest::addColumn<std::optional<QString>>("status");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("severity");
        QTest::addColumn<bool>("decide");
        QTest::addColumn<bool>("apply");
        // No status, an empty one and an unknown spelling all read as awaiting review, but with
        // severity 2, where the real AWAITING_REVIEW has 1.
        QTest::newRow("none") << opt(nullptr) << "Awaiting review" << 2 << true << false;
        QTest::newRow("empty") << opt("") << "Awaiting review" << 2 << true << false;
        QTest::newRow("lower ready") << opt("ready") << "Awaiting review" << 2 << true << false;
        QTest::newRow("awaiting") << opt("AWAITING_REVIEW") << "Awaiting review" << 1 << true
                                  << false;
        // READY is the one status in this table that may be applied.
        QTest::newRow("ready") << opt("READY") << "Ready to apply" << 0 << true << true;
        QTest::newRow("missing") << opt("MISSING_DEPENDENCY") << "Missing dependency" << 1 << true
                                 << false;
        QTest::newRow("duplicate")
            << opt("DUPLICATE_SUSPECTED") << "Duplicate suspected" << 2 << true << false;
        QTest::newRow("conflict") << opt("CONFLICT") << "Conflict" << 2 << true << false;
        QTest::newRow("deferred") << opt("DEFERRED") << "Deferred" << 1 << true << false;
        // APPLIED and REJECTED are closed: neither can be decided again nor applied.
        QTest::newRow("applied") << opt("APPLIED") << "Applied" << 0 << false << false;
        QTest::newRow("rejected") << opt("REJECTED") << "Rejected" << 1 << false << false;
    }
    void reviewLabels() {
        QFETCH(std::optional<QString>, status);
        QFETCH(QString, label);
        QFETCH(int, severity);
        QFETCH(bool, decide);
        QFETCH(bool, apply);
        QCOMPARE(statusLabel(status), label);
        QCOMPARE(statusSeverity(status), severity);
        QCOMPARE(canDecideStatus(status), decide);
        QCOMPARE(canApplyStatus(status), apply);
    }

    void entityLabels() {
        // No entity at all gives a general word, while a name the table does not know is shown as
        // it is.
        QCOMPARE(entityLabel(std::nullopt), QStringLiteral("Record"));
        QCOMPARE(entityLabel(QStringLiteral("patients")), QStringLiteral("Patient"));
        QCOMPARE(entityLabel(QStringLiteral("doctor_notes")), QStringLiteral("Clinical note"));
        QCOMPARE(entityLabel(QStringLiteral("care_releases")),
                 QStringLiteral("Care released before payment"));
        QCOMPARE(entityLabel(QStringLiteral("wards")), QStringLiteral("wards"));
    }

    void failureMessage() {
        // The template keeps the exact type of the exception, which make_exception_ptr needs to
        // store it whole.
        auto of = [](auto e) { return ::failureMessage(std::make_exception_ptr(e)); };
        // Only the message reaches the user, without the code or the HTTP status.
        QCOMPARE(of(ApiException(QStringLiteral("Bed taken"), QStringLiteral("CONFLICT"), 409)),
                 QStringLiteral("Bed taken"));
        // The prefix is taken off once, at the front. The same word later in the text belongs to
        // the message.
        QCOMPARE(of(std::runtime_error("Exception: bad Exception: twice")),
                 QStringLiteral("bad Exception: twice"));
        QCOMPARE(of(KitFailure(QStringLiteral("Could not read the chosen file"))),
                 QStringLiteral("Could not read the chosen file"));
        QCOMPARE(NetKit::err(std::make_exception_ptr(std::runtime_error("Exception: x"))),
                 QStringLiteral("x"));
    }
};

QTEST_MAIN(KitReadersTest)
#include "test_kit_readers.moc"
