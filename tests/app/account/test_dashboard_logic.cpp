// The dashboard's decisions case by case: panels and quick actions by role, the greeting by
// the hour, how names, codes, amounts and initials read, the same local day (in a zone set
// here), and the activity card's title and summary line.
#include "screens/account/dashboard_logic.h"

#include <QtTest>

#include <ctime>

using OptText = std::optional<QString>;
// Registers the optional as a metatype so it can be a test data column. An empty optional means no
// role or name at all, which the rows keep apart from an empty string.
Q_DECLARE_METATYPE(OptText)

class TestDashboardLogic : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once, ahead of the data functions and cases, so no local time is worked
    // out before the zone is set.
    void initTestCase() {
        // POSIX counts the hours to add to local time to reach UTC, so -3 puts the zone three
        // hours ahead of UTC. The angle brackets are needed because the zone's name holds a sign
        // and digits.
        qputenv("TZ", "<+03>-3");
        // Makes the C library read TZ again; without it an earlier zone could stay in use.
        tzset();
    }

    // The lists are compared whole, so a panel's place in its list is checked as well as its
    // presence.
    void panelsByRole_data() {
        QTest::addColumn<OptText>("role");
        QTest::addColumn<QStringList>("panels");
        // Expected both for a role without panels of its own and for no role.
        const QStringList fallback = {"today-visits", "recent-visits-list"};
        const QStringList pharmacy = {"pharm-dispense-queue", "pharm-low-stock", "daily-revenue",
                                      "pharm-dispense-list"};
        const QStringList admin = {"today-visits", "daily-revenue",      "open-invoices",
                                   "pending-labs", "recent-visits-list", "pending-referrals",
                                   "telemed-today"};
        QTest::newRow("pharmacist") << OptText("PHARMACIST") << pharmacy;
        QTest::newRow("pharmacy admin") << OptText("PHARMACY_ADMIN") << pharmacy;
        QTest::newRow("lab") << OptText("LAB_TECHNICIAN")
                             << QStringList{"lab-pending-list", "lab-completed-count",
                                            "recent-lab-list"};
        // Money panels do not make this role a cashier: roleGroups expects no quick actions and
        // isCashierRole false for it.
        QTest::newRow("cashier extra")
            << OptText("CASHIER_EXTRA")
            << QStringList{"daily-revenue", "open-invoices", "today-visits"};
        QTest::newRow("reception")
            << OptText("RECEPTION")
            << QStringList{"today-visits", "appointments-today", "recent-visits-list", "appt-list"};
        QTest::newRow("doctor") << OptText("DOCTOR")
                                << QStringList{"doctor-queue", "today-visits", "pending-labs",
                                               "doc-queue-list", "pending-referrals"};
        // The doctor's list without pending-labs, the rest in the same order.
        QTest::newRow("consultant")
            << OptText("CONSULTANT")
            << QStringList{"doctor-queue", "today-visits", "doc-queue-list", "pending-referrals"};
        QTest::newRow("midwife") << OptText("MIDWIFE")
                                 << QStringList{"today-visits", "triage-pending", "pending-labs",
                                                "recent-visits-list"};
        QTest::newRow("owner") << OptText("INSTITUTIONAL_OWNER") << admin;
        // These roles get the default pair even where the name resembles one above, such as
        // PHARMACY_TECH or RECEPTIONIST. A match on part of the name in panelsFor would break
        // these rows.
        for (const char* r :
             {"PHARMACY_TECH", "LAB_ADMIN", "RECEPTIONIST", "RADIOGRAPHER", "PORTER"})
            QTest::newRow(r) << OptText(QString::fromLatin1(r)) << fallback;
        QTest::newRow("none") << OptText() << fallback;
    }
    void panelsByRole() {
        QFETCH(OptText, role);
        QFETCH(QStringList, panels);
        QCOMPARE(dash::panelsFor(role), panels);
    }

    // Which sources a page asks for, and what each panel opens.
    void sourcesAndPages() {
        // The order is not that of the panels: the dispense queue is the pharmacist's first panel,
        // yet stock comes before pharmacy. Four panels add three sources here, and inpatients and
        // sla are asked for besides.
        QCOMPARE(dash::sourcesFor(dash::panelsFor(QStringLiteral("PHARMACIST"))),
                 (QStringList{"inpatients", "sla", "stock", "pharmacy", "finance"}));
        QCOMPARE(dash::sourcesFor(dash::panelsFor(std::nullopt)),
                 (QStringList{"inpatients", "sla", "visits"}));
        // Here referrals and telemed stand between inpatients and sla, so the two sources common
        // to these three cases are not a fixed pair at the front.
        QCOMPARE(
            dash::sourcesFor(dash::panelsFor(QStringLiteral("SITE_ADMIN"))),
            (QStringList{"inpatients", "referrals", "telemed", "sla", "visits", "lab", "finance"}));
        // The numbers are the page ids a click hands on. Two panels may share one, as both money
        // panels do with 6, and an unknown panel gives 0.
        const QList<QPair<QString, int>> pages = {
            {"today-visits", 1},    {"pharm-dispense-queue", 2}, {"appt-list", 3},
            {"recent-lab-list", 4}, {"pharm-low-stock", 5},      {"daily-revenue", 6},
            {"open-invoices", 6},   {"pending-referrals", 73},   {"telemed-today", 85},
            {"unknown-panel", 0}};
        for (const auto& [panel, page] : pages)
            QCOMPARE(dash::pageOf(panel), page);
        // The two names differ in kind: appt-list is drawn as rows, while appointments-today is a
        // card with one figure.
        QVERIFY(dash::isList("appt-list"));
        QVERIFY(!dash::isList("appointments-today"));
    }

    // The rows sit on both sides of each change of greeting, at 12:00 and 17:00.
    void greeting_data() {
        QTest::addColumn<QTime>("at");
        QTest::addColumn<OptText>("name");
        QTest::addColumn<QString>("text");
        QTest::newRow("11:59") << QTime(11, 59) << OptText("Amina") << "Good morning, Amina";
        QTest::newRow("12:00") << QTime(12, 0) << OptText("Amina") << "Good afternoon, Amina";
        // The last second before evening still reads as afternoon, and without a name the comma
        // goes too.
        QTest::newRow("16:59") << QTime(16, 59, 59) << OptText() << "Good afternoon";
        QTest::newRow("17:00") << QTime(17, 0) << OptText("Amina") << "Good evening, Amina";
        // An empty name reads like a missing one, and midnight already counts as morning.
        QTest::newRow("empty name") << QTime(0, 0) << OptText("") << "Good morning";
    }
    void greeting() {
        QFETCH(QTime, at);
        QFETCH(OptText, name);
        QFETCH(QString, text);
        QCOMPARE(dash::greeting(at, name), text);
    }

    // The column what picks the function under test. The name and initials rows pass the whole
    // object, the others only its member v.
    void texts_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("text");
        // The nested patient wins over a firstName on the row itself, so X must not appear.
        QTest::newRow("name of patient")
            << "name"
            << R"({"patient":{"firstName":"Amina","lastName":"Okello"},"firstName":"X"})"
            << "Amina Okello";
        // Without a patient object the row's own names serve. Outer spaces are trimmed, and a null
        // last name leaves no trailing gap.
        QTest::newRow("name of row") << "name"
                                     << R"({"firstName":" Brian ","lastName":null})"
                                     << "Brian";
        QTest::newRow("no name") << "name"
                                 << R"({"patient":{}})"
                                 << "";
        // Statuses have wording of their own: swapping the underscore for a space would give
        // "Waiting doctor".
        QTest::newRow("status") << "status"
                                << R"({"v":"WAITING_DOCTOR"})"
                                << "Waiting for doctor";
        QTest::newRow("no status") << "status"
                                   << R"({})"
                                   << "";
        // The general rule for codes: underscores become spaces and only the first letter stays a
        // capital.
        QTest::newRow("code") << "code"
                              << R"({"v":"MOBILE_MONEY"})"
                              << "Mobile money";
        // This code has its own wording with a capital M in the second word, so the general rule
        // must not reach it.
        QTest::newRow("method") << "code"
                                << R"({"v":"MOMO_MANUAL"})"
                                << "Mobile Money";
        // Amounts are rounded to whole shillings, not cut off: 1234567.6 becomes 1,234,568.
        QTest::newRow("amount") << "amount"
                                << R"({"v":1234567.6})"
                                << "UGX 1,234,568";
        QTest::newRow("amount as text") << "amount"
                                        << R"({"v":"25000"})"
                                        << "UGX 25,000";
        // Text that is no number counts as 0; activity relies on the same when it adds up
        // payments.
        QTest::newRow("unreadable amount") << "amount"
                                           << R"({"v":"abc"})"
                                           << "UGX 0";
        QTest::newRow("missing amount") << "amount"
                                        << R"({})"
                                        << "UGX 0";
        // The minus sign stands after the currency, next to the digits.
        QTest::newRow("negative amount") << "amount"
                                         << R"({"v":-2500})"
                                         << "UGX -2,500";
        // Plain numbers have no grouping and lose a zero fraction, while the next row keeps its
        // .5.
        QTest::newRow("plain total") << "plain"
                                     << R"({"v":10000.0})"
                                     << "10000";
        QTest::newRow("plain fraction") << "plain"
                                        << R"({"v":"2500.5"})"
                                        << "2500.5";
        // Letters keep the case they have in the record: "amina" gives a small a.
        QTest::newRow("initials") << "initials"
                                  << R"({"patient":{"firstName":"amina","lastName":"Okello"}})"
                                  << "aO";
        QTest::newRow("initials accent")
            << "initials"
            << "{\"patient\":{\"firstName\":\"E\u0301mile\",\"lastName\":\"\"}}"
            << "E\u0301";
        QTest::newRow("no patient") << "initials"
                                    << R"({"visitCode":"V-1"})"
                                    << "?";
        // Blank names lead to the same question mark as no patient, never to an empty badge.
        QTest::newRow("empty names") << "initials"
                                     << R"({"patient":{"firstName":""}})"
                                     << "?";
    }
    void texts() {
        QFETCH(QString, what);
        QFETCH(QString, json);
        QFETCH(QString, text);
        const Json j = Json::parse(json.toStdString());
        // A row without v passes a null value, which is how the missing status and missing amount
        // cases arise.
        const Json v = j.contains("v") ? j["v"] : Json();
        // The last branch takes whatever is left, so a misspelt what in a new row would run
        // initials.
        if (what == "name")
            QCOMPARE(dash::personName(j), text);
        else if (what == "status")
            QCOMPARE(dash::statusText(v), text);
        else if (what == "code")
            QCOMPARE(dash::codeText(v), text);
        else if (what == "amount")
            QCOMPARE(dash::amountText(v), text);
        else if (what == "plain")
            QCOMPARE(dash::plainNumber(v), text);
        else
            QCOMPARE(dash::initials(j), text);
    }

    // Local time here is UTC+3.
    void sameDay_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("same");
        // A time without zone or offset is read as local.
        QTest::newRow("local midday") << R"("2026-03-05T12:00:00")" << true;
        // 21:30 UTC on the 4th is 00:30 here on the 5th, so comparing the date in the text would
        // fail.
        QTest::newRow("utc, next day here") << R"("2026-03-04T21:30:00Z")" << true;
        // The reverse case: 22:00 UTC on the 5th is already 01:00 here on the 6th.
        QTest::newRow("utc, same date there, not here") << R"("2026-03-05T22:00:00Z")" << false;
        // 20:00 at ten hours behind UTC is 06:00 UTC on the 6th, or 09:00 here, a day after now.
        QTest::newRow("offset") << R"("2026-03-05T20:00:00-10:00")" << false;
        // Null, unreadable text and a bare number answer false rather than throw.
        QTest::newRow("missing") << "null" << false;
        QTest::newRow("unreadable") << R"("today")" << false;
        QTest::newRow("number") << "5" << false;
    }
    void sameDay() {
        QFETCH(QString, json);
        QFETCH(bool, same);
        // Built without a zone, so it is 09:00 local time on the 5th.
        const QDateTime now(QDate(2026, 3, 5), QTime(9, 0));
        QCOMPARE(dash::sameLocalDay(Json::parse(json.toStdString()), now), same);
    }

    // The quick actions and the two yes or no answers are separate groupings of roles, so one row
    // checks the three side by side.
    void roleGroups_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<bool>("cashier");
        QTest::addColumn<bool>("activity");
        QTest::newRow("cashier") << "CASHIER" << QStringList{"Billing"} << true << true;
        QTest::newRow("accountant") << "ACCOUNTANT" << QStringList{"Billing"} << true << true;
        QTest::newRow("cashier extra") << "CASHIER_EXTRA" << QStringList{} << false << false;
        QTest::newRow("reception")
            << "RECEPTION" << QStringList{"Queue", "Appointments", "Register Visit"} << false
            << false;
        // Same actions as RECEPTION, although panelsByRole gives this role only the default
        // panels.
        QTest::newRow("receptionist")
            << "RECEPTIONIST" << QStringList{"Queue", "Appointments", "Register Visit"} << false
            << false;
        // Activity without being a cashier: the two answers do not follow one another.
        QTest::newRow("pharmacy tech")
            << "PHARMACY_TECH" << QStringList{"Pharmacy", "Stock"} << false << true;
        QTest::newRow("lab admin") << "LAB_ADMIN" << QStringList{"Lab Queue"} << false << true;
        QTest::newRow("records") << "RECORDS_OFFICER" << QStringList{} << false << false;
        QTest::newRow("none") << "" << QStringList{} << false << false;
    }
    void roleGroups() {
        QFETCH(QString, role);
        QFETCH(QStringList, actions);
        QFETCH(bool, cashier);
        QFETCH(bool, activity);
        QStringList labels;
        // Only the labels are gathered, in order; the page behind an action is checked for the
        // cashier alone, further down.
        for (const auto& [label, page] : dash::quickActions(role))
            labels << label;
        QCOMPARE(labels, actions);
        QCOMPARE(dash::isCashierRole(role), cashier);
        QCOMPARE(dash::isActivityRole(role), activity);
        // Billing opens the same page as the daily-revenue and open-invoices panels in
        // sourcesAndPages.
        if (role == "CASHIER")
            QCOMPARE(dash::quickActions(role).first().second, 6);
    }

    // Both cards need a fitting role. For inpatients a count of 0 hides the card even from the
    // nurse, and 4 does not bring it to the cashier.
    void extraCards() {
        QVERIFY(dash::showsInpatients(QStringLiteral("NURSE"), 1));
        QVERIFY(!dash::showsInpatients(QStringLiteral("NURSE"), 0));
        QVERIFY(!dash::showsInpatients(QStringLiteral("CASHIER"), 4));
        QVERIFY(dash::showsSlaBreaches(QStringLiteral("CASHIER"), 2));
        QVERIFY(!dash::showsSlaBreaches(QStringLiteral("NURSE"), 2));
        // No role is treated as one that does not see breaches.
        QVERIFY(!dash::showsSlaBreaches(std::nullopt, 2));
    }

    void activity_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("summary");
        // Lists missing from the reply count as 0, and the title then has no suffix.
        QTest::newRow("nothing") << "{}"
                                 << "My Activity Today"
                                 << "0 dispensations · 0 lab results · 0 payments by you today";
        QTest::newRow("lab only") << R"({"labResultsList":[{},{}]})"
                                  << "My Activity Today — lab results"
                                  << "0 dispensations · 2 lab results · 0 payments by you today";
        // Payments decide the title even with other work present. The sum is 1500 + 2500 + 0 =
        // 4,000, since "x" adds nothing, yet that payment is still one of the 3 counted. The
        // amount in brackets appears only when there are payments.
        QTest::newRow("payments win")
            << R"({"dispensationsList":[{}],"labResultsList":[{}],"paymentsList":[{"amount":"1500"},{"amount":2500},{"amount":"x"}]})"
            << "My Payments Collected Today"
            << "1 dispensations · 1 lab results · 3 payments (UGX 4,000) by you today";
    }
    void activity() {
        QFETCH(QString, json);
        QFETCH(QString, title);
        QFETCH(QString, summary);
        const Json a = Json::parse(json.toStdString());
        QCOMPARE(dash::activityTitle(a), title);
        QCOMPARE(dash::activitySummary(a), summary);
    }
};

// These functions need no widgets, so a core application without a display is enough.
QTEST_GUILESS_MAIN(TestDashboardLogic)
#include "test_dashboard_logic.moc"
