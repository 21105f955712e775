// The command centre's and the referrals tab's rules without widgets, a table of cases each:
// the time text, the query string, the pager, where "Open" on a list row goes, the referral
// tiles' sums and a referral card's grey line.
#include "kit/web_kit.h"
#include "screens/network/network_logic.h"

#include <QtTest>

using namespace network;

namespace {
// The text must be a whole JSON value, so a table row that means a string carries its own escaped
// quotes: "\"\"" parses to an empty string, while "null" parses to a null value.
Json parse(const QString& json) {
    return Json::parse(json.toStdString());
}
} // namespace

// Qt Test pairs a slot such as when() with when_data(), which fills a table, and runs the slot
// once per row. QFETCH finds a column by its name and type, so both halves must change together.
// JSON travels through the tables as text, which keeps the columns plain Qt types, and parse()
// turns it into a value inside the test.
class TestCommandLogic : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the tables, so the two zoneless rows of when_data are read in this zone.
    void initTestCase() {
        // A zone of its own, three hours east of UTC all year, so no case depends on the
        // machine's.
        qputenv("TZ", "Africa/Kampala");
    }

    // Every time is shown in UTC to the minute, and anything that is not a real date gives a dash
    // instead of an error.
    void when_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("text");
        QTest::newRow("utc") << "\"2024-03-05T14:07:09Z\""
                             << "05 Mar 2024, 14:07 UTC";
        // 16:07 at two hours east is 14:07 UTC, the same moment as the row above.
        QTest::newRow("offset") << "\"2024-03-05T16:07:00+02:00\""
                                << "05 Mar 2024, 14:07 UTC";
        // Seconds are cut and not rounded: 59.999 seconds past 14:07 stays 14:07.
        QTest::newRow("milliseconds") << "\"2024-03-05T14:07:59.999Z\""
                                      << "05 Mar 2024, 14:07 UTC";
        QTest::newRow("no zone is local time") << "\"2024-03-05T17:07:00\""
                                               << "05 Mar 2024, 14:07 UTC";
        // Midnight on 5 March at UTC+3 is 21:00 on 4 March in UTC, so the day shown differs from
        // the day given.
        QTest::newRow("a date alone is local midnight") << "\"2024-03-05\""
                                                        << "04 Mar 2024, 21:00 UTC";
        // Taking three hours from 01:30 on 1 January moves the day, the month and the year back
        // together.
        QTest::newRow("across the year") << "\"2025-01-01T01:30:00+03:00\""
                                         << "31 Dec 2024, 22:30 UTC";
        QTest::newRow("missing") << "null"
                                 << "—";
        QTest::newRow("empty") << "\"\""
                               << "—";
        QTest::newRow("no date") << "\"n/a\""
                                 << "—";
        // 2024 is a leap year, yet February still ends on the 29th. The date must be refused, not
        // rolled over into March.
        QTest::newRow("impossible day") << "\"2024-02-30T10:00:00Z\""
                                        << "—";
    }
    void when() {
        QFETCH(QString, json);
        QFETCH(QString, text);
        QCOMPARE(_when(parse(json)), text);
    }

    // filterPairs is a flat list of key, value, key, value. extraJson is an array of pairs and not
    // an object, so that the order of the extras is fixed and a value can be a number or null.
    void queryString_data() {
        QTest::addColumn<QStringList>("filterPairs");
        QTest::addColumn<QString>("extraJson");
        QTest::addColumn<bool>("withFilters");
        QTest::addColumn<QString>("qs");
        QTest::newRow("a list's page")
            << QStringList{"preset", "LAST_7_DAYS"} << "[[\"page\",2],[\"limit\",25]]" << true
            << "?preset=LAST_7_DAYS&page=2&limit=25";
        QTest::newRow("blanks as plus, reserved encoded")
            << QStringList{"preset", "CUSTOM", "q", "a b/c?d=e"} << "[]" << true
            << "?preset=CUSTOM&q=a+b%2Fc%3Fd%3De";
        // Three entries drop out here: the filter with an empty value, the null extra and the
        // extra with empty text. None of them leaves a bare "key=" behind.
        QTest::newRow("missing and empty extras left out")
            << QStringList{"preset", "LAST_7_DAYS", "locationId", ""}
            << "[[\"status\",null],[\"type\",\"\"]]" << true << "?preset=LAST_7_DAYS";
        // preset keeps its first position and takes the new value TODAY, while page, which no
        // filter holds, goes to the end. Appending both would send preset twice.
        QTest::newRow("an extra replaces its key in place")
            << QStringList{"preset", "LAST_7_DAYS", "status", "SENT"}
            << "[[\"preset\",\"TODAY\"],[\"page\",3]]" << true
            << "?preset=TODAY&status=SENT&page=3";
        // With withFilters false the preset filter is ignored altogether and the query is built
        // from the extras alone.
        QTest::newRow("without the filters") << QStringList{"preset", "LAST_7_DAYS"}
                                             << "[[\"status\",\"UNRESOLVED\"],[\"limit\",25]]"
                                             << false << "?status=UNRESOLVED&limit=25";
        // When nothing is left the result is empty text, without a lone question mark.
        QTest::newRow("nothing left") << QStringList{"providerId", ""} << "[]" << true << "";
    }
    void queryString() {
        QFETCH(QStringList, filterPairs);
        QFETCH(QString, extraJson);
        QFETCH(bool, withFilters);
        QFETCH(QString, qs);
        Filters filters;
        // The bound i + 1 keeps the value's index inside the list, so an empty list gives no
        // filters and a trailing key without a value would be skipped.
        for (int i = 0; i + 1 < filterPairs.size(); i += 2)
            filters.append({filterPairs[i], filterPairs[i + 1]});
        QList<QPair<QString, Json>> extra;
        // Each entry needs a string first and a value second. The value stays Json, so _qs itself
        // has to deal with numbers, null and empty text.
        for (const Json& pair : parse(extraJson))
            extra.append({QString::fromStdString(pair[0].get<std::string>()), pair[1]});
        QCOMPARE(_qs(filters, extra, withFilters), qs);
    }

    // The page count is total divided by limit, rounded up, and at least 1. Previous is on above
    // page 1 and next is on below the last page.
    void pager_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("previous");
        QTest::addColumn<bool>("next");
        // Zero rows still make one page, so the text never reads "page 1 of 0".
        QTest::newRow("empty list")
            << "{\"total\":0,\"limit\":25}" << 1 << "0 total · page 1 of 1" << false << false;
        QTest::newRow("exactly one page")
            << "{\"total\":25,\"limit\":25}" << 1 << "25 total · page 1 of 1" << false << false;
        // 26 rows at 25 a page need a second page for the last row. With the row above, this pins
        // the rounding at the page boundary.
        QTest::newRow("one more than a page")
            << "{\"total\":26,\"limit\":25}" << 2 << "26 total · page 2 of 2" << true << false;
        // The text "51.9" is read as a number and cut to 51. 51 / 25 is a little over 2, which
        // makes 3 pages.
        QTest::newRow("total as text, truncated") << "{\"total\":\"51.9\",\"limit\":25}" << 1
                                                  << "51 total · page 1 of 3" << false << true;
        QTest::newRow("no limit reads as 1")
            << "{\"total\":3}" << 2 << "3 total · page 2 of 3" << true << true;
        // A limit of 5000 counts as 1000, so 2500 rows make 3 pages. Without the cap they would
        // fit on one and next would be off.
        QTest::newRow("limit held at 1000") << "{\"total\":2500,\"limit\":5000}" << 1
                                            << "2500 total · page 1 of 3" << false << true;
        // 300000 rows at one a page would make 300000 pages. The cap makes page 100000 the last,
        // so next is off there although rows remain.
        QTest::newRow("pages held at 100000")
            << "{\"total\":300000,\"limit\":1}" << 100000 << "300000 total · page 100000 of 100000"
            << true << false;
        QTest::newRow("nothing at all") << "{}" << 1 << "0 total · page 1 of 1" << false << false;
    }
    void pager() {
        QFETCH(QString, reply);
        QFETCH(int, page);
        QFETCH(QString, text);
        QFETCH(bool, previous);
        QFETCH(bool, next);
        // The page number comes from the caller, and the reply supplies the total and the limit.
        const PagerState p = pagerOf(parse(reply), page);
        QCOMPARE(p.text(), text);
        QCOMPARE(p.previous(), previous);
        QCOMPARE(p.next(), next);
    }

    void openRow_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("row");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("id"); // "(none)" for no id
        // The row's own id is used although a referralId is present, because the responsibility
        // tab opens the care record and not its referral.
        QTest::newRow("responsibility")
            << "resp"
            << "{\"id\":\"c1\",\"referralId\":\"r1\"}" << true << "responsibility"
            << "c1";
        // The two ids differ on purpose: providerId wins over id when both are there. The location
        // row below covers the fallback to id.
        QTest::newRow("provider by its providerId")
            << "provider"
            << "{\"id\":\"x\",\"providerId\":\"p1\"}" << true << "providers"
            << "p1";
        QTest::newRow("location without providerId") << "location"
                                                     << "{\"id\":\"l1\"}" << true << "providers"
                                                     << "l1";
        // A numeric id must come out as the text "42", since the target's id is a string.
        QTest::newRow("practitioner, number id") << "practitioner"
                                                 << "{\"id\":42}" << true << "practitioners"
                                                 << "42";
        // Neither t1 nor r1 is passed on: the target is valid and its id is unset, which is
        // different from an invalid target.
        QTest::newRow("transfer opens without a record")
            << "transfer"
            << "{\"id\":\"t1\",\"referralId\":\"r1\"}" << true << "continuity"
            << "(none)";
        QTest::newRow("referral") << "referral"
                                  << "{\"id\":\"r9\",\"referralId\":\"r9\"}" << true << "referrals"
                                  << "r9";
        // A kind with no rule of its own falls back to its referral. The differing ids show that
        // r2, the referralId, is taken and not z.
        QTest::newRow("unknown kind with a referral")
            << "result"
            << "{\"id\":\"z\",\"referralId\":\"r2\"}" << true << "referrals"
            << "r2";
        QTest::newRow("unknown kind without a referral") << "result"
                                                         << "{\"id\":\"z\"}" << false << ""
                                                         << "(none)";
        // An empty referralId counts as missing, even for the referral kind, and the row's id is
        // not used in its place.
        QTest::newRow("empty referral id") << "referral"
                                           << "{\"id\":\"z\",\"referralId\":\"\"}" << false << ""
                                           << "(none)";
    }
    void openRow() {
        QFETCH(QString, kind);
        QFETCH(QString, row);
        QFETCH(bool, valid);
        QFETCH(QString, tab);
        QFETCH(QString, id);
        const OpenTarget t = openTarget(kind, parse(row));
        QCOMPARE(t.valid, valid);
        QCOMPARE(t.tab, tab);
        QCOMPARE(t.id.value_or(QStringLiteral("(none)")), id);
    }

    // The values are listed in the order of referralTiles(), one for each of its seven tiles.
    void tiles_data() {
        QTest::addColumn<QString>("counts");
        QTest::addColumn<QStringList>("values");
        QTest::newRow("no counts") << "null" << QStringList{"0", "0", "0", "0", "0", "0", "0"};
        // One tile covers both statuses, so it shows 2 + 1 = 3.
        QTest::newRow("sent and received add up")
            << "{\"SENT\":2,\"RECEIVED\":1}" << QStringList{"0", "3", "0", "0", "0", "0", "0"};
        // The tiles add up to 20. The other 9 of the 29 are CANCELLED, which has no tile, and the
        // "total" key is not taken for a status.
        QTest::newRow("this service's words")
            << "{\"CONSENT_PENDING\":4,\"ACCEPTED\":2,\"SERVICE_COMPLETED\":1,\"RESULT_PENDING\":5,"
               "\"DECLINED\":1,\"CLOSED\":7,\"CANCELLED\":9,\"total\":29}"
            << QStringList{"4", "0", "2", "1", "5", "1", "7"};
        // A count that is text or null adds 0 and does not spoil the other tiles: DECLINED still
        // shows 2.
        QTest::newRow("non-numeric counts are 0")
            << "{\"SENT\":\"many\",\"CLOSED\":null,\"DECLINED\":2}"
            << QStringList{"0", "0", "0", "0", "0", "2", "0"};
    }
    void tiles() {
        QFETCH(QString, counts);
        QFETCH(QStringList, values);
        QStringList got;
        for (const ReferralTile& t : referralTiles())
            got << QString::number(tileCount(parse(counts), t.statuses));
        // Comparing whole lists also checks how many tiles there are, so a new tile needs a new
        // value in every row of the table.
        QCOMPARE(got, values);
        // The sums alone would not notice a renamed tile, so the first and last labels are checked
        // as well.
        QCOMPARE(referralTiles().first().label, QStringLiteral("Awaiting patient"));
        QCOMPARE(referralTiles().last().label, QStringLiteral("Closed"));
    }

    // The line is joined from parts with a middle dot. A missing destination or time has its own
    // wording, while a missing action drops out together with its separator.
    void referralLines_data() {
        QTest::addColumn<QString>("referral");
        QTest::addColumn<QString>("line");
        QTest::newRow("full")
            << "{\"patient\":{\"name\":\"Grace Auma\"},\"practitionerName\":\"Dr Okello\","
               "\"destination\":{\"providerName\":\"Lake Lab\"},"
               "\"updatedAt\":\"2024-03-05T14:07:09Z\",\"actionRequired\":\"RESPOND\"}"
            << "Grace Auma · from Dr Okello · to Lake Lab · 2024-03-05 · Action needed";
        QTest::newRow("no destination, no action")
            << "{\"patient\":{\"name\":\"Al Roy\"},\"practitionerName\":\"Dr B\","
               "\"destination\":null,\"updatedAt\":\"2024-03-05T14:07:09Z\",\"actionRequired\":"
               "null}"
            << "Al Roy · from Dr B · to not chosen · 2024-03-05";
        // Absent keys behave like the nulls of the row above, and a missing time shows a dash.
        QTest::newRow("no time")
            << "{\"patient\":{\"name\":\"Al Roy\"},\"practitionerName\":\"Dr B\"}"
            << "Al Roy · from Dr B · to not chosen · —";
        // Text shorter than a full date passes through unchanged and is not turned into a dash,
        // unlike in the when() table.
        QTest::newRow("a short time as it is")
            << "{\"patient\":{\"name\":\"A\"},\"practitionerName\":\"B\",\"updatedAt\":\"2024\"}"
            << "A · from B · to not chosen · 2024";
    }
    void referralLines() {
        QFETCH(QString, referral);
        QFETCH(QString, line);
        QCOMPARE(referralLine(parse(referral)), line);
    }
};

// The test class is declared in this .cpp, so the moc output included below has to be named after
// this file for its slots to be found.
QTEST_MAIN(TestCommandLogic)
#include "test_command_logic.moc"
