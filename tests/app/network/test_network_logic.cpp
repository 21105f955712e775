// The network pages' rules without widgets: paths, the tab jump, the status actions, the
// command centre's query string, words, times and pager, the appointment text and the booking
// card's actions.
#include "kit/web_kit.h"
#include "screens/network/network_logic.h"

#include <QtTest>

using namespace network;

// Most tests come in pairs: a `_data` slot fills a table, and Qt Test runs the slot of the same
// name once for each row. A new case is usually one more row, with its values in the order of the
// `addColumn` calls.
class TestNetworkLogic : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // Times are read in a zone of their own, so the suite does not depend on the machine's.
        qputenv("TZ", "Africa/Kampala");
    }

    void tabJump_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("tab");
        QTest::newRow("practitioners") << "practitioners" << 1;
        QTest::newRow("credentials") << "credentials" << 2;
        QTest::newRow("providers") << "providers" << 5;
        QTest::newRow("referrals") << "referrals" << 11;
        QTest::newRow("finance") << "finance" << 12;
        QTest::newRow("ai") << "ai" << 14;
        // "flow" is a section that `sectionShows` knows, as `views` checks below, but it has no
        // tab to jump to. The column is a plain int, so -1 stands for "no tab".
        QTest::newRow("unknown") << "flow" << -1;
        QTest::newRow("empty") << "" << -1;
    }
    void tabJump() {
        QFETCH(QString, key);
        QFETCH(int, tab);
        QCOMPARE(tabForKey(key).value_or(-1), tab);
    }

    void practitionerPaths_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("path");
        QTest::newRow("none") << ""
                              << ""
                              << "/api/network/practitioners";
        // The search is trimmed before it is tested for emptiness, so three spaces add neither a
        // `q` nor a bare question mark.
        QTest::newRow("spaces only") << ""
                                     << "   "
                                     << "/api/network/practitioners";
        // The outer spaces go and the inner one becomes a plus sign: " ann lee " is sent as
        // `ann+lee`. The parameter order is fixed because the test compares whole strings.
        QTest::newRow("status before q") << "ACTIVE"
                                         << " ann lee "
                                         << "/api/network/practitioners?status=ACTIVE&q=ann+lee";
        // Left as typed, "a&b=c" would split into `q=a` and a second parameter `b=c`; encoded, it
        // stays one search word.
        QTest::newRow("encoded") << ""
                                 << "a&b=c"
                                 << "/api/network/practitioners?q=a%26b%3Dc";
    }
    void practitionerPaths() {
        QFETCH(QString, status);
        QFETCH(QString, search);
        QFETCH(QString, path);
        QCOMPARE(practitionersPath(status, search), path);
    }

    void statusActions_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("actions");
        QTest::newRow("DRAFT") << "DRAFT" << QStringList{"SUBMIT"};
        // A rejected application offers the same single step as a draft, so it can be submitted
        // again.
        QTest::newRow("REJECTED") << "REJECTED" << QStringList{"SUBMIT"};
        QTest::newRow("APPLICATION_SUBMITTED")
            << "APPLICATION_SUBMITTED" << QStringList{"START_REVIEW", "REJECT"};
        QTest::newRow("UNDER_REVIEW") << "UNDER_REVIEW" << QStringList{"VERIFY", "REJECT"};
        QTest::newRow("VERIFIED") << "VERIFIED" << QStringList{"ACTIVATE", "SUSPEND", "TERMINATE"};
        QTest::newRow("ACTIVE") << "ACTIVE" << QStringList{"SUSPEND", "TERMINATE"};
        QTest::newRow("SUSPENDED") << "SUSPENDED" << QStringList{"REINSTATE", "TERMINATE"};
        QTest::newRow("EXPIRED") << "EXPIRED" << QStringList{"REINSTATE", "TERMINATE"};
        QTest::newRow("TERMINATED") << "TERMINATED" << QStringList{};
        // A status the table does not know gives no actions, the same as TERMINATED, rather than a
        // default set.
        QTest::newRow("other word") << "ARCHIVED" << QStringList{};
    }
    void statusActions() {
        QFETCH(QString, status);
        QFETCH(QStringList, actions);
        QStringList got;
        // The `network::` is needed: inside this class the plain name finds the test slot, which
        // hides the function brought in by the using directive.
        for (const StatusAction& a : network::statusActions(status)) {
            got << a.action;
            // This checks the flag both ways: the three actions that stop or refuse someone must
            // ask for a reason, and the others, such as SUBMIT or VERIFY, must not.
            QCOMPARE(a.needsReason,
                     a.action == "REJECT" || a.action == "SUSPEND" || a.action == "TERMINATE");
        }
        // Lists compare in order, so the sequence of the actions is part of the rule, not just the
        // set.
        QCOMPARE(got, actions);
    }

    void invitation() {
        // The label follows the invitation's state: a first invitation is sent, an open or expired
        // one is resent, and ACTIVE gives an empty label.
        QCOMPARE(inviteLabel("NONE"), QStringLiteral("Send invitation"));
        QCOMPARE(inviteLabel("INVITED"), QStringLiteral("Resend invitation"));
        QCOMPARE(inviteLabel("INVITATION_EXPIRED"), QStringLiteral("Resend invitation"));
        QCOMPARE(inviteLabel("ACTIVE"), QString());
        // Only a mail that left is "emailed".
        QCOMPARE(inviteSentence({{"emailStatus", "SENT"}, {"message", "x"}}),
                 QStringLiteral("Invitation emailed."));
        // For a status other than SENT the reply's own message is used, and a reply without one
        // falls back to a fixed sentence. In the SENT case above, the message "x" is ignored.
        QCOMPARE(inviteSentence({{"emailStatus", "QUEUED"}, {"message", "Queued for sending."}}),
                 QStringLiteral("Queued for sending."));
        QCOMPARE(inviteSentence({{"emailStatus", "NOT_CONFIGURED"}}),
                 QStringLiteral("Invitation created"));
    }

    void profileValues() {
        // The text is cut at its commas, and parts that are blank once trimmed are dropped:
        // "English, , French," has four parts, of which two remain.
        QCOMPARE(languagesOf("English, , French,"), (QStringList{"English", "French"}));
        QCOMPARE(languagesOf(" "), QStringList{});
        QCOMPARE(feeOf(""), Json(nullptr));
        // Text that is not a number gives null just as an empty field does, so a typing mistake is
        // not turned into a fee of 0.
        QCOMPARE(feeOf("abc"), Json(nullptr));
        QCOMPARE(feeOf("25000"), Json(25000));
        QCOMPARE(feeOf("12.5"), Json(12.5));
        QCOMPARE(textOrNull(""), Json(nullptr));
        // Only a truly empty text becomes null. A single space is kept as it is, unlike in
        // `languagesOf`, so this function does not trim.
        QCOMPARE(textOrNull(" "), Json(" "));
        QCOMPARE(codeWord(Json("INDEPENDENT_CONTRACTOR")),
                 QStringLiteral("Independent contractor"));
        // A null gives an empty string here, while `_pretty` shows a dash for it; the two are not
        // interchangeable.
        QCOMPARE(codeWord(Json(nullptr)), QString());
    }

    void queryString_data() {
        // Keys and values alternate in one flat list, since a string list is a type a test column
        // can hold directly; the test slot pairs them up again.
        QTest::addColumn<QStringList>("filterPairs");
        QTest::addColumn<QStringList>("extraPairs");
        QTest::addColumn<bool>("withFilters");
        QTest::addColumn<QString>("qs");
        QTest::newRow("preset alone") << QStringList{"preset", "LAST_7_DAYS"} << QStringList{}
                                      << true << "?preset=LAST_7_DAYS";
        QTest::newRow("page and limit")
            << QStringList{"preset", "LAST_7_DAYS"} << QStringList{"page", "2", "limit", "25"}
            << true << "?preset=LAST_7_DAYS&page=2&limit=25";
        // Empty values are dropped from both sources: `providerId` from the filters and `q` from
        // the extras.
        QTest::newRow("empty values left out")
            << QStringList{"preset", "LAST_7_DAYS", "providerId", "", "status", "SENT"}
            << QStringList{"q", ""} << true << "?preset=LAST_7_DAYS&status=SENT";
        // The extra value replaces the filter's value where it stands: `preset` becomes TODAY but
        // still comes before `status`, and it appears once.
        QTest::newRow("extra keeps the key's place")
            << QStringList{"preset", "LAST_7_DAYS", "status", "SENT"}
            << QStringList{"preset", "TODAY"} << true << "?preset=TODAY&status=SENT";
        QTest::newRow("without filters") << QStringList{"preset", "LAST_7_DAYS"}
                                         << QStringList{"q", "a b&c"} << false << "?q=a+b%26c";
        // With nothing to send the result is empty, without a lone question mark, so it can be
        // appended to a path as it is.
        QTest::newRow("nothing") << QStringList{} << QStringList{} << true << "";
    }
    void queryString() {
        QFETCH(QStringList, filterPairs);
        QFETCH(QStringList, extraPairs);
        QFETCH(bool, withFilters);
        QFETCH(QString, qs);
        Filters filters;
        // Testing `i + 1` keeps the read of the value inside the list; a last key without a value
        // would be skipped.
        for (int i = 0; i + 1 < filterPairs.size(); i += 2)
            filters.append({filterPairs[i], filterPairs[i + 1]});
        QList<QPair<QString, Json>> extra;
        for (int i = 0; i + 1 < extraPairs.size(); i += 2)
            extra.append({extraPairs[i], Json(extraPairs[i + 1].toStdString())});
        // Added to every row: a null extra must leave no trace, so no expected string mentions it.
        extra.append({QStringLiteral("ignored"), Json(nullptr)});
        QCOMPARE(_qs(filters, extra, withFilters), qs);
    }

    void words_data() {
        // The value is kept as JSON text so that a row can tell null, an empty string and a number
        // apart; the slot parses it. That is why the string rows carry escaped quotes.
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("pretty");
        QTest::newRow("null") << "null"
                              << "—";
        QTest::newRow("empty") << "\"\""
                               << "—";
        QTest::newRow("two words") << "\"EXPIRING_SOON\""
                                   << "Expiring soon";
        QTest::newRow("one") << "\"ACTION_NOW\""
                             << "Action now";
        QTest::newRow("number") << "3"
                                << "3";
    }
    void words() {
        QFETCH(QString, json);
        QFETCH(QString, pretty);
        QCOMPARE(_pretty(Json::parse(json.toStdString())), pretty);
    }

    void times_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("when");
        QTest::addColumn<QString>("local");
        // `when` is written in UTC and says so, while `local` follows the TZ set in
        // `initTestCase`: 09:05 UTC plus three hours is 12:05.
        QTest::newRow("utc") << "\"2026-03-04T09:05:00Z\""
                             << "04 Mar 2026, 09:05 UTC"
                             << "04 Mar 2026, 12:05";
        // The offset in the value counts: 23:30 at +03:00 is 20:30 UTC, and back in Kampala's zone
        // it is 23:30 again.
        QTest::newRow("offset") << "\"2026-03-04T23:30:00+03:00\""
                                << "04 Mar 2026, 20:30 UTC"
                                << "04 Mar 2026, 23:30";
        QTest::newRow("missing") << "null"
                                 << "—"
                                 << "—";
        // Text that is no time shows the same dash as a missing value; the raw word is not passed
        // on to the reader.
        QTest::newRow("garbage") << "\"soon\""
                                 << "—"
                                 << "—";
    }
    void times() {
        QFETCH(QString, json);
        QFETCH(QString, when);
        QFETCH(QString, local);
        const Json value = Json::parse(json.toStdString());
        QCOMPARE(_when(value), when);
        QCOMPARE(_dt(value), local);
    }

    void pager_data() {
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("previous");
        QTest::addColumn<bool>("next");
        // No records still make one page, so the text never reads "page 1 of 0" and both buttons
        // stay off.
        QTest::newRow("nothing") << 0 << 25 << 1 << "0 total · page 1 of 1" << false << false;
        // The page count is rounded up: 51 records at 25 a page fill two pages and leave one
        // record for a third.
        QTest::newRow("three pages") << 51 << 25 << 1 << "51 total · page 1 of 3" << false << true;
        QTest::newRow("middle") << 51 << 25 << 2 << "51 total · page 2 of 3" << true << true;
        QTest::newRow("last") << 51 << 25 << 3 << "51 total · page 3 of 3" << true << false;
        // A limit of 0 is raised to 1, which also avoids dividing by zero: 3 records then make 3
        // pages, so "next" is on.
        QTest::newRow("limit held at 1") << 3 << 0 << 1 << "3 total · page 1 of 3" << false << true;
    }
    void pager() {
        QFETCH(int, total);
        QFETCH(int, limit);
        QFETCH(int, page);
        QFETCH(QString, text);
        QFETCH(bool, previous);
        QFETCH(bool, next);
        const PagerState p = pagerOf({{"total", total}, {"limit", limit}}, page);
        QCOMPARE(p.text(), text);
        QCOMPARE(p.previous(), previous);
        QCOMPARE(p.next(), next);
    }

    void views() {
        QCOMPARE(splitView("compliance:ACTION_NOW"),
                 (QPair<QString, QString>{"compliance", "ACTION_NOW"}));
        // Only the first colon splits. What follows may hold colons of its own, and the page reads
        // it as a filter such as `priority:CRITICAL`.
        QCOMPARE(splitView("attention:priority:CRITICAL"),
                 (QPair<QString, QString>{"attention", "priority:CRITICAL"}));
        QCOMPARE(splitView("home"), (QPair<QString, QString>{"home", ""}));
        // `finance` is present but false and `compliance` has no entry at all; both must stay
        // hidden below. `flow` has no entry either, yet it shows once this reply is there.
        const Json home = {{"attention", Json::array()},
                           {"sections", {{"operations", true}, {"finance", false}}}};
        // Null stands for a home reply that has not arrived: "home" and "activity" show without
        // it, the other sections wait for it.
        QVERIFY(sectionShows("home", nullptr) && sectionShows("activity", nullptr));
        QVERIFY(!sectionShows("flow", nullptr) && !sectionShows("attention", nullptr));
        QVERIFY(sectionShows("attention", home) && sectionShows("flow", home));
        QVERIFY(!sectionShows("finance", home) && !sectionShows("compliance", home));
    }

    void referralPaths() {
        QCOMPARE(referralsPath("", "", "", false), QStringLiteral("/api/network/referrals"));
        QCOMPARE(referralsPath("", "", "   ", false), QStringLiteral("/api/network/referrals"));
        // The parameters come as status, urgency, `q`, `actionRequired`. The flag is written only
        // when it is true, as the first two checks show by its absence.
        QCOMPARE(referralsPath("SENT", "URGENT", "okello & co", true),
                 QStringLiteral("/api/network/referrals?status=SENT&urgency=URGENT&q=okello+%26+co&"
                                "actionRequired=true"));
        // DECLINED is not an end state here: such a referral can still be cancelled, while one
        // whose result is pending or whose service is completed cannot.
        QVERIFY(referralCancellable("DECLINED") && referralCancellable("ACCEPTED"));
        for (const char* s : {"CLOSED", "CANCELLED", "RESULT_PENDING", "SERVICE_COMPLETED"})
            QVERIFY(!referralCancellable(s));
    }

    void appointmentText() {
        const QDate day(2026, 5, 2);
        // With no time typed yet, picking a day fills in 09:00; with one typed, the next check
        // keeps 14:30 and changes only the day.
        QCOMPARE(appointmentWithDate("", day), QStringLiteral("2026-05-02 09:00"));
        QCOMPARE(appointmentWithDate("2026-04-01 14:30", day), QStringLiteral("2026-05-02 14:30"));
        QCOMPARE(appointmentWithTime("", QTime(8, 5), day), QStringLiteral("2026-05-02 08:05"));
        // The day passed in is only a fallback for an empty text. Here the text has its own date,
        // so 1 April stays and only the time changes.
        QCOMPARE(appointmentWithTime("2026-04-01 14:30", QTime(16, 0), day),
                 QStringLiteral("2026-04-01 16:00"));
        // Kampala is three hours ahead of UTC all year.
        QCOMPARE(scheduledAtUtc("2026-05-02 09:00"), QStringLiteral("2026-05-02T06:00:00.000Z"));
        // A date without a time is read as 09:00 local time, the same default as in
        // `appointmentWithDate`, so it gives 06:00 UTC.
        QCOMPARE(scheduledAtUtc("2026-05-02"), QStringLiteral("2026-05-02T06:00:00.000Z"));
    }

    void bookingPaths() {
        QCOMPARE(bookingsPath("", ""), QStringLiteral("/api/network-bookings"));
        // Each filter is independent: an empty status is left out and the date then becomes the
        // first parameter.
        QCOMPARE(bookingsPath("", "2026-05-02"),
                 QStringLiteral("/api/network-bookings?date=2026-05-02"));
        QCOMPARE(bookingsPath("ACCEPTED", "2026-05-02"),
                 QStringLiteral("/api/network-bookings?status=ACCEPTED&date=2026-05-02"));
    }
};

// The class is defined in a .cpp file with `Q_OBJECT`, so the moc output for it has to be included
// at the end, after the class.
QTEST_MAIN(TestNetworkLogic)
#include "test_network_logic.moc"
