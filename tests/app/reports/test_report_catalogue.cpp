// The report catalogue on fixture replies: each report's tiles and sections, the billing total
// row, the radiology rate, durations, theatre's optional tiles, who sees which report, the
// period presets on a fixed clock in two time zones, and the export rows, CSV and print page.
#include "screens/reports/report_catalogue.h"

#include <QtTest>

#include <ctime>

using namespace reports;

namespace {
// Exercises the report catalogue as plain functions on hand-written JSON, with no service and no
// widgets. A report is looked up by id, then asked for its request path, its tiles or its
// sections, and the same results feed the export rows, the CSV text and the print page. The
// helpers flatten tiles, sections and reports to string lists so that one comparison covers
// content and order. The process's time zone is the one state the slots share.
QStringList labels(const QList<Stat>& s) {
    QStringList out;
    // A tile reads "label=value", with "|note" added only when it has a note, as in
    // "Completed=3|75% completion rate".
    for (const auto& x : s)
        out << x.label + "=" + x.value + (x.note ? "|" + *x.note : QString());
    return out;
}
QStringList titles(const QList<Sec>& s) {
    QStringList out;
    for (const auto& x : s)
        out << x.title;
    return out;
}
// Keeps the order of the catalogue, so the comparisons below check the order of the reports and
// not just which are visible.
QStringList ids(const QList<const Rep*>& reps) {
    QStringList out;
    for (const Rep* r : reps)
        out << r->id;
    return out;
}
// Changes the zone for the whole process. tzset() makes the C library read TZ again; without it
// local times could go on using the old zone.
void setZone(const char* tz) {
    qputenv("TZ", tz);
    tzset();
}
} // namespace

class TestReportCatalogue : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Starts from a known zone, whatever the machine is set to.
    void initTestCase() { setZone("UTC"); }
    void cleanupTestCase() { setZone("UTC"); }

    void theCatalogueAndWhoSeesIt() {
        QCOMPARE(reps().size(), 22);
        // No role means no restriction, so the full catalogue is visible.
        QCOMPARE(visible(std::nullopt).size(), 22);
        const QStringList director = ids(visible(QStringLiteral("MEDICAL_DIRECTOR")));
        QVERIFY(!director.contains("hiv-cohort") && !director.contains("org-kpi"));
        // The 22 reports less the two ruled out above.
        QCOMPARE(director.size(), 20);
        QCOMPARE(ids(visible(QStringLiteral("ACCOUNTANT"))),
                 QStringList({"cashier", "finance", "cashier-daily", "finance-ext", "org-kpi"}));
        // A role that no report names sees nothing, rather than everything.
        QVERIFY(visible(QStringLiteral("JANITOR")).isEmpty());
        QCOMPARE(ids(visible(QStringLiteral("RECEPTION"))), QStringList({"opd", "referrals"}));
    }

    void requestPaths() {
        // The same period as UTC instants. A path uses either these or the plain dates, depending
        // on the report, so both forms are handed to url().
        const QString fi = "2025-03-01T00:00:00.000Z", ti = "2025-03-31T23:59:59.000Z";
        // The reports differ in more than their path: low stock takes no period, theatre spells
        // the parameter siteId, and org-kpi is asked by organisation and not by site.
        struct Case {
            const char* id;
            QString path;
        } cases[] = {
            {"opd", "/api/reports/opd-summary?site_id=s1&from=2025-03-01T00%3A00%3A00.000Z&to="
                    "2025-03-31T23%3A59%3A59.000Z"},
            {"pharmacy", "/api/pharmacy/reports?site_id=s1&from=2025-03-01&to=2025-03-31"},
            {"lowstock", "/api/reports/low-stock?site_id=s1"},
            {"theater", "/api/theatre/report?siteId=s1&from=2025-03-01&to=2025-03-31"},
            {"org-kpi", "/api/reports/org-kpi?org_id=o1&from=2025-03-01T00%3A00%3A00.000Z&to="
                        "2025-03-31T23%3A59%3A59.000Z"},
            {"hiv-cohort",
             "/api/hiv/cohort-summary?quarter_start=2025-03-01&quarter_end=2025-03-31&site_id=s1"},
        };
        for (const auto& c : cases)
            QCOMPARE(repById(c.id)->url("s1", "o1", "2025-03-01", "2025-03-31", fi, ti), c.path);
        // This report exists in the catalogue but yields no tiles and no sections.
        QVERIFY(repById("staff-activity")->stats(Json::object(), "").isEmpty());
        QVERIFY(repById("staff-activity")->secs(Json::object(), "").isEmpty());
    }

    void valueFunctions() {
        QCOMPARE(_n(Json()), QStringLiteral("0"));
        QCOMPARE(_s(Json()), QStringLiteral("—"));
        QCOMPARE(_s(Json(12.5)), QStringLiteral("12.5"));
        QCOMPARE(_m(Json("1234567.5")), QStringLiteral("1,234,568"));
        QCOMPARE(_u(Json(-2500)), QStringLiteral("UGX -2,500"));
        // The unrounded value picks the unit: 59.6 is under 60 and stays in minutes although it
        // rounds to "60 min", while 60 itself becomes "1.0 hrs". Hours keep one decimal: 95 / 60 =
        // 1.58, shown as 1.6.
        struct M {
            Json v;
            QString shown;
        } mins[] = {{Json(), "—"},          {Json(45), "45 min"},  {Json(59.4), "59 min"},
                    {Json(59.6), "60 min"}, {Json(60), "1.0 hrs"}, {Json(90), "1.5 hrs"},
                    {Json(95), "1.6 hrs"},  {Json(120), "2.0 hrs"}};
        for (const auto& m : mins)
            QCOMPARE(_mins(m.v), m.shown);
        const Bars b = _tp(Json::array({{{"name", "FULL_BLOOD_COUNT"}, {"count", "3.5"}},
                                        {{"count", "x"}},
                                        {{"name", "Malaria"}}}),
                           "name");
        QCOMPARE(b.size(), 3);
        QCOMPARE(b[0], qMakePair(QStringLiteral("Full blood count"), 3.5));
        QCOMPARE(b[1], qMakePair(QString(), 0.0));
        QCOMPARE(b[2].second, 0.0);
        // Bars show one decimal even for a whole number, which is why counts in the export read
        // "12.0".
        QCOMPARE(barNumber(12), QStringLiteral("12.0"));
        QCOMPARE(barNumber(3.5), QStringLiteral("3.5"));
    }

    void eachReportOnAFixtureReply() {
        // A reply without the members: zeros, dashes, UGX 0; "when present" sections left out.
        const Json empty = Json::object();
        // A missing count of visits is a dash, while missing money is a zero amount.
        QCOMPARE(labels(repById("opd")->stats(empty, "")).first(),
                 QStringLiteral("Total Visits=—"));
        QCOMPARE(labels(repById("cashier")->stats(empty, "")).first(),
                 QStringLiteral("Total Collected=UGX 0"));
        QVERIFY(repById("cashier")->secs(empty, "").isEmpty());
        // These two sections stay even with nothing to show, unlike the cashier's.
        QCOMPARE(titles(repById("opd")->secs(empty, "")),
                 QStringList({"Top Services", "Visit Status Breakdown"}));

        const Json opd = {{"totalVisits", 12},
                          {"opdVisits", 10},
                          {"selfRequestVisits", 1},
                          {"uniquePatients", 9},
                          {"topServices", Json::array({{{"name", "OPD"}, {"count", 10}}})},
                          {"statusBreakdown", {{"WAITING_DOCTOR", 2}, {"COMPLETED", 10}}}};
        const auto opdSecs = repById("opd")->secs(opd, "");
        // Status codes are put into words, and the rows are not sorted by name: Completed would
        // otherwise come first.
        QCOMPARE(opdSecs[1].rows,
                 QList<QStringList>({{"Waiting for doctor", "2"}, {"Completed", "10"}}));
        // A section is drawn either as bars or as a table of rows.
        QVERIFY(opdSecs[0].isBars() && !opdSecs[1].isBars());

        const Json lab = {{"totalOrders", 4},
                          {"completed", 3},
                          {"completionRate", 75},
                          {"avgTurnaroundMins", 95}};
        QVERIFY(labels(repById("lab")->stats(lab, "")).contains("Completed=3|75% completion rate"));
        QVERIFY(labels(repById("lab")->stats(lab, ""))
                    .contains("Avg. Turnaround=1.6 hrs|completed orders"));

        // The rate is worked out from the two counts: 3 of 4 is 75%. A total of zero, or none at
        // all, must give 0% and not a division by zero.
        struct Rad {
            Json reply;
            QString note;
        } rad[] = {{{{"total", 4}, {"completed", 3}}, "75% rate"},
                   {{{"total", 0}, {"completed", 0}}, "0% rate"},
                   {Json::object(), "0% rate"}};
        for (const auto& r : rad)
            QCOMPARE(*repById("radiology")->stats(r.reply, "")[1].note, r.note);

        // A revenue of zero is shown as a dash here, whereas the cashier report writes UGX 0.
        QCOMPARE(repById("pharmacy")->stats({{"revenue", 0}}, "")[2].value, QStringLiteral("—"));
        QCOMPARE(repById("pharmacy")->stats({{"revenue", 5000}}, "")[2].value,
                 QStringLiteral("UGX 5,000"));
        // An average of 0 is taken as no reading.
        QCOMPARE(repById("triage")->stats({{"avgTemp", 0}}, "")[2].value, QStringLiteral("—"));
        QCOMPARE(repById("triage")->stats({{"avgTemp", 36.8}}, "")[2].value,
                 QStringLiteral("36.8°C"));

        // Counts the tiles for a given summary. Three are fixed; the others appear when their
        // member is present, even with the value 0, as booked shows.
        const auto theatre = [](const Json& s) {
            return repById("theater")->stats({{"summary", s}}, "").size();
        };
        QCOMPARE(theatre({{"total", 1}}), 3);
        QCOMPARE(theatre({{"total", 1}, {"booked", 0}}), 4);
        QCOMPARE(theatre({{"total", 1}, {"booked", 0}, {"in_progress", 1}}), 5);

        const Json stock = {
            {"movements",
             Json::array(
                 {{{"item_name", "Gauze"}, {"sku", ""}, {"qty", 5}, {"type", "IN"}},
                  {{"item_name", "Paracetamol"}, {"sku", "PCM-1"}, {"qty", 2}, {"unit", "box"}}})}};
        const auto st = repById("stock")->secs(stock, "")[0].rows;
        // An empty sku adds no brackets to the name; a filled one does, as in the second row.
        QCOMPARE(st[0][2], QStringLiteral("Gauze"));
        QCOMPARE(st[0][4], QStringLiteral("—"));
        QCOMPARE(st[1][2], QStringLiteral("Paracetamol (PCM-1)"));
        // The unit follows the quantity when the movement has one.
        QCOMPARE(st[1][3], QStringLiteral("2 box"));

        // The second argument names the tab, which decides the part of the reply that is read. A
        // member missing from that part counts as 0.
        QCOMPARE(repById("nursing")->stats({{"carePlans", {{"total", 2}}}}, "careplans")[1].value,
                 QStringLiteral("0"));
        // The time is cut off, leaving the day.
        QCOMPARE(repById("cashier-daily")
                     ->secs({{"dailyTotals", Json::array({{{"day", "2025-03-04T00:00:00.000Z"}}})}},
                            "")[0]
                     .rows[0][0],
                 QStringLiteral("2025-03-04"));
        // With nothing pending the tile has no note, instead of a note saying 0.
        QVERIFY(!repById("finance-ext")->stats({{"pendingRefunds", 0}}, "")[2].note);
        QCOMPARE(*repById("finance-ext")->stats({{"pendingRefunds", 2}}, "")[2].note,
                 QStringLiteral("2 pending"));
        // The total arrives as text, is read as a number and is rounded to a whole amount before
        // it becomes a bar: 12.5 gives 13.
        QCOMPARE(repById("finance-ext")
                     ->secs({{"expendByCategory",
                              Json::array({{{"category", "FUEL_COSTS"}, {"total", "12.5"}}})}},
                            "expenditure")[0]
                     .bars[0],
                 qMakePair(QStringLiteral("Fuel costs"), 13.0));
        // The number of tiles does not depend on the reply: an empty one still gives 14.
        QCOMPARE(repById("hiv-cohort")->stats(empty, "").size(), 14);
        QCOMPARE(repById("hiv-cohort")->stats(empty, "")[12].value, QStringLiteral("—"));
        // A site that owes nothing gets a dash in the last column checked here, not a zero.
        QCOMPARE(repById("org-kpi")
                     ->secs({{"sites", Json::array({{{"site_name", "Main"},
                                                     {"site_code", "MN"},
                                                     {"outstanding", 0}}})}},
                            "")[0]
                     .rows[0][6],
                 QStringLiteral("—"));
    }

    void theBillingTotalRow() {
        const Rep* f = repById("finance");
        // The invoice table is the last section of the finance report, and its total row, when
        // there is one, is the last row of that table.
        auto detail = [&](const Json& rows) { return f->secs({{"rows", rows}}, "").last().rows; };
        // Without invoices there is no total row either.
        QVERIFY(detail(Json::array()).isEmpty());
        // The code is a dash here, which must be read as no code: the name stands alone, not as
        // "Amina K (—)".
        const auto one = detail(Json::array({{{"invoiceNumber", "INV-1"},
                                              {"patientName", "Amina K"},
                                              {"patientCode", "—"},
                                              {"totalAmount", 10000},
                                              {"amountPaid", 10000},
                                              {"amountDue", 0}}}));
        QCOMPARE(one.size(), 2);
        QCOMPARE(one[0][2], QStringLiteral("Amina K"));
        QCOMPARE(one[0][6], QStringLiteral("—"));
        // One invoice is written in the singular. The cells under columns that cannot be added up
        // stay empty, and a sum of 0 due is a dash.
        QCOMPARE(one[1], QStringList({"TOTAL — 1 invoice", "", "", "", "UGX 10,000", "UGX 10,000",
                                      "—", "", ""}));
        const auto two = detail(Json::array({{{"patientName", "B"},
                                              {"patientCode", "P-2"},
                                              {"totalAmount", 5000},
                                              {"amountPaid", 1000},
                                              {"amountDue", 4000}},
                                             {{"patientName", "C"},
                                              {"totalAmount", 3000},
                                              {"amountPaid", 0},
                                              {"amountDue", 3000}}}));
        QCOMPARE(two[0][2], QStringLiteral("B (P-2)"));
        // Amounts due in the rows carry no currency, while the total does: 4,000 + 3,000 gives
        // "UGX 7,000".
        QCOMPARE(two[0][6], QStringLiteral("4,000"));
        QCOMPARE(two[2][0], QStringLiteral("TOTAL — 2 invoices"));
        QCOMPARE(two[2][6], QStringLiteral("UGX 7,000"));
        // The search keeps the total row only when it matches.
        QCOMPARE(searched(two, "p-2").size(), 1);
        QCOMPARE(searched(two, "total").size(), 1);
    }

    // One zone lies ahead of UTC and one behind, so a date that slipped through UTC would come out
    // a day off in one of them.
    void presetsOnAFixedClock_data() {
        QTest::addColumn<QByteArray>("zone");
        QTest::newRow("Kampala") << QByteArray("Africa/Kampala");
        QTest::newRow("New York") << QByteArray("America/New_York");
    }
    void presetsOnAFixedClock() {
        QFETCH(QByteArray, zone);
        setZone(zone.constData());
        // A Wednesday. Weeks run from Monday to Sunday, so this week starts on the 10th and stops
        // at today, and last week is the full span from the 3rd to the 9th.
        const QDateTime wed(QDate(2025, 3, 12), QTime(10, 0));
        QCOMPARE(preset("last-week", wed), qMakePair(QDate(2025, 3, 3), QDate(2025, 3, 9)));
        QCOMPARE(preset("this-week", wed), qMakePair(QDate(2025, 3, 10), QDate(2025, 3, 12)));
        // Goes back seven days and includes today, from the 5th to the 12th.
        QCOMPARE(preset("7", wed), qMakePair(QDate(2025, 3, 5), QDate(2025, 3, 12)));
        // This one means yesterday alone and does not reach today.
        QCOMPARE(preset("1", wed), qMakePair(QDate(2025, 3, 11), QDate(2025, 3, 11)));
        QCOMPARE(preset("this-quarter", wed), qMakePair(QDate(2025, 1, 1), QDate(2025, 3, 12)));
        const QDateTime monday(QDate(2025, 3, 10), QTime(9, 0));
        // On a Monday the week so far is that single day.
        QCOMPARE(preset("this-week", monday), qMakePair(QDate(2025, 3, 10), QDate(2025, 3, 10)));
        // Sunday closes the week that began on the 10th; it does not open a new one.
        const QDateTime sunday(QDate(2025, 3, 16), QTime(9, 0));
        QCOMPARE(preset("this-week", sunday).first, QDate(2025, 3, 10));
        // From January the previous month lies in the year before.
        QCOMPARE(preset("last-month", QDateTime(QDate(2025, 1, 20), QTime(8, 0))),
                 qMakePair(QDate(2024, 12, 1), QDate(2024, 12, 31)));
        // The month's real length is used: February 2024 has 29 days.
        QCOMPARE(preset("last-month", QDateTime(QDate(2024, 3, 20), QTime(8, 0))).second,
                 QDate(2024, 2, 29));
        QCOMPARE(preset("theatre-year", wed).first, QDate(2025, 1, 1));
        // The first date offered depends on the report: for 15 May it is the start of the month,
        // the start of the quarter on 1 April, or the day itself.
        QCOMPARE(proposed(*repById("ipd"), QDate(2025, 5, 15)).first, QDate(2025, 5, 1));
        QCOMPARE(proposed(*repById("hiv-cohort"), QDate(2025, 5, 15)).first, QDate(2025, 4, 1));
        QCOMPARE(proposed(*repById("opd"), QDate(2025, 5, 15)).first, QDate(2025, 5, 15));
        const bool kampala = zone == "Africa/Kampala";
        // False asks for the start of the local day. Kampala is three hours ahead, so its midnight
        // falls at 21:00 UTC the day before; New York is five behind on 1 March, which gives
        // 05:00.
        QCOMPARE(utcInstant("2025-03-01", false), kampala
                                                      ? QStringLiteral("2025-02-28T21:00:00.000Z")
                                                      : QStringLiteral("2025-03-01T05:00:00.000Z"));
        // True asks for the day's last second. Summer time has begun in New York by 31 March, so
        // the offset is now four hours and not five.
        QCOMPARE(utcInstant("2025-03-31", true), kampala
                                                     ? QStringLiteral("2025-03-31T20:59:59.000Z")
                                                     : QStringLiteral("2025-04-01T03:59:59.000Z"));
        // Puts the shared zone back for the slot that follows.
        setZone("UTC");
    }

    void exportRowsCsvAndThePrintPage() {
        const Rep* nursing = repById("nursing");
        // The title is turned into lower case with hyphens, and both dates of the period follow
        // it.
        QCOMPARE(fileBase(title(*nursing, "mar"), "2025-03-01", "2025-03-31"),
                 QStringLiteral("nursing-mar-mar-compliance-2025-03-01-to-2025-03-31"));
        const Json lab = {{"totalOrders", 2},
                          {"topTests", Json::array({{{"name", "CBC"}, {"count", 12}}})}};
        const auto rows = exportRows(*repById("lab"), lab, "");
        QCOMPARE(rows.first(), QStringList({"Metric", "Value"}));
        QCOMPARE(rows[1], QStringList({"Total Orders", "2"}));
        // After the tiles, a section adds an empty row, its title, its column headings and then
        // its data.
        QCOMPARE(
            rows.mid(rows.size() - 4),
            QList<QStringList>({{}, {"Top Tests Ordered"}, {"Name", "Count"}, {"CBC", "12.0"}}));
        // A section without data still writes its headings. These rows are used again for the
        // print page below.
        const auto noBars = exportRows(*repById("lab"), Json::object(), "");
        QCOMPARE(noBars.last(), QStringList({"Name", "Count"}));
        QCOMPARE(csvCell("a,b"), QStringLiteral("\"a,b\""));
        // A quote inside a cell is doubled and the cell is put in quotes.
        QCOMPARE(csvCell("say \"hi\""), QStringLiteral("\"say \"\"hi\"\"\""));
        // A lone carriage return does not cause a cell to be quoted.
        QCOMPARE(csvCell("a\rb"), QStringLiteral("a\rb"));
        // Rows are parted by CR LF, and nothing follows the last one.
        QCOMPARE(csvText({{"a", "b"}, {"c,d", "e"}}), QStringLiteral("a,b\r\n\"c,d\",e"));
        const QString page = printPage("Main & <Co>", "Lab", "2025-03-01", "2025-03-31", noBars,
                                       QDateTime(QDate(2025, 3, 31), QTime(14, 5)));
        QVERIFY(page.startsWith(
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Lab</title>"
            "<style>body{font-family:Arial,sans-serif;margin:20px;font-size:12px}"));
        // The name of the site is escaped, so its & and angle brackets print as text and do not
        // become tags.
        QVERIFY(page.contains(
            "<h1>Main &amp; &lt;Co&gt;</h1><p>Lab &nbsp;|&nbsp; Period: 01 Mar 2025 → "
            "31 Mar 2025 &nbsp;|&nbsp; Generated: 31 Mar 2025, 14:05</p>"));
        // A row with a title alone becomes a heading, and the headings after it open a table,
        // which is closed even when no data follows.
        QVERIFY(
            page.contains("<h2>Top Tests Ordered</h2><table><tr><th>Name</th><th>Count</th></tr>"
                          "</table></body></html>"));
        // The printing layer prints the page: it asks no browser to.
        QVERIFY(!page.contains("<script>"));
        // Quotes and apostrophes are left as they are; in this text the ampersand alone is
        // replaced.
        QCOMPARE(esc("\"a' & b\""), QStringLiteral("\"a' &amp; b\""));
    }
};

// Nothing here needs a window, so this main creates just a QCoreApplication and the test runs
// without a display.
QTEST_GUILESS_MAIN(TestReportCatalogue)
#include "test_report_catalogue.moc"
