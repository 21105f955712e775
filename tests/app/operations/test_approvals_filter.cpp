// The approvals inbox's filter without its page: days at both ends included, a search that
// keeps its blanks and ignores capitals, the count line and the card's date.
#include "screens/operations/approvals_filter.h"

#include <QtTest>

// Calls the approvals functions directly, with no service and no widgets. filter() runs once per
// row of filter_data() over the same four requests, and the other slots stand alone.
class TestApprovalsFilter : public QObject {
    Q_OBJECT

    static Json request(const char* created, const char* type = "REFUND") {
        Json r = {{"entity_type", type},
                  {"entity_id", "INV-9"},
                  {"requested_by_name", "Amos Okello"},
                  {"notes", "Fee waiver"},
                  {"title", "Waivers"}};
        // With a null date the key is left out altogether, which makes the undated request of the
        // filter cases.
        if (created)
            r["created_at"] = created;
        return r;
    }

private Q_SLOTS:
    // "kept" lists positions in the list built by filter(): 0 is 4 March at 23:59, 1 is 5 March, 2
    // is 6 March at midnight and the one EXPENDITURE, 3 has no date.
    void filter_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QList<int>>("kept");
        QTest::newRow("nothing set") << ""
                                     << ""
                                     << "" << QList<int>{0, 1, 2, 3};
        // The neighbours lie one minute before the day and at the first instant after it, so a
        // bound that is off by a little would let one in.
        QTest::newRow("one day, both ends") << "2026-03-05"
                                            << "2026-03-05"
                                            << "" << QList<int>{1};
        // Reversed bounds are not swapped: nothing passes, the undated request included.
        QTest::newRow("from after to") << "2026-04-01"
                                       << "2026-03-01"
                                       << "" << QList<int>{};
        // The undated request has an empty day, which a to date alone does not shut out.
        QTest::newRow("a to date keeps the undated") << ""
                                                     << "2026-03-04"
                                                     << "" << QList<int>{0, 3};
        // 5 March itself passes, so the lower bound is inclusive.
        QTest::newRow("a from date drops the undated") << "2026-03-05"
                                                       << ""
                                                       << "" << QList<int>{1, 2};
        QTest::newRow("capitals") << ""
                                  << ""
                                  << "FEE WAIVER" << QList<int>{0, 1, 2, 3};
        // The title is "Waivers" with nothing after it, so the blank makes the search miss.
        // Trimmed, it would match all four.
        QTest::newRow("a trailing blank") << ""
                                          << ""
                                          << "waivers " << QList<int>{};
        QTest::newRow("requester") << ""
                                   << ""
                                   << "okello" << QList<int>{0, 1, 2, 3};
        // Part of a word is enough, and the type is searched too: EXPENDITURE matches, REFUND does
        // not.
        QTest::newRow("type") << ""
                              << ""
                              << "expend" << QList<int>{2};
    }
    void filter() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, search);
        QFETCH(QList<int>, kept);
        // The times are UTC and the expected days are the ones written in them, so the cases hold
        // in whatever zone the suite runs.
        const JsonList all = {request("2026-03-04T23:59:00Z"), request("2026-03-05T08:00:00Z"),
                              request("2026-03-06T00:00:00Z", "EXPENDITURE"), request(nullptr)};
        QList<int> got;
        for (int i = 0; i < all.size(); ++i)
            if (approvals::passes(all[i], {from, to, search}))
                got << i;
        QCOMPARE(got, kept);
    }

    // request() writes created_at; this covers the createdAt spelling, and an object with neither,
    // which gives an empty day and no error.
    void theDayFallsBackToCamelCase() {
        QCOMPARE(approvals::dayOf({{"createdAt", "2026-01-02T10:00:00Z"}}),
                 QStringLiteral("2026-01-02"));
        QCOMPARE(approvals::dayOf(Json::object()), QString());
    }

    // "x of y" appears when the two numbers differ; when they are equal one number is enough. The
    // singular is for a lone approval, so zero of four stays plural.
    void countText_data() {
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("loaded");
        QTest::addColumn<QString>("text");
        QTest::newRow("some") << 3 << 10 << "3 of 10 approvals";
        QTest::newRow("one") << 1 << 1 << "1 approval";
        QTest::newRow("none of four") << 0 << 4 << "0 of 4 approvals";
        QTest::newRow("all") << 5 << 5 << "5 approvals";
    }
    void countText() {
        QFETCH(int, shown);
        QFETCH(int, loaded);
        QFETCH(QString, text);
        QCOMPARE(approvals::countText(shown, loaded), text);
    }

    void cardDateAndStatus() {
        // Starts from a local time and converts it to UTC, so the expected 09:07 is right in any
        // time zone although the text passed in differs.
        const QDateTime local(QDate(2026, 3, 5), QTime(9, 7));
        const std::string iso = local.toUTC().toString(Qt::ISODate).toStdString();
        QCOMPARE(approvals::cardDate(iso), QStringLiteral("05 Mar 2026, 09:07"));
        // Text that is no date, and a null, give an empty string.
        QCOMPARE(approvals::cardDate("soon"), QString());
        QCOMPARE(approvals::cardDate(nullptr), QString());
        QCOMPARE(approvals::statusLabel("APPROVED"), QStringLiteral("Approved"));
    }
};

// No widgets are used here, so a core application is enough and no display is needed.
QTEST_GUILESS_MAIN(TestApprovalsFilter)
#include "test_approvals_filter.moc"
