// The children's ward type in the real service: PEDIATRIC is the code the wards page sends;
// wards an earlier version stored as PAEDIATRIC read as the same type in the lists, their
// filters, paging and the dashboard, and keep working when edited.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QtTest>

// Checks that two spellings of one ward type behave as a single type. initTestCase creates four
// wards, one of them through a test path that keeps the old spelling, and the tests then read,
// filter, page and edit them. The expected lists depend on those four being the only wards in the
// session and on their order of creation, so another ward added here would change the results.
class TestWardTypes : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // Replies from creation, used for their ids and for the type the service answered with at that
    // moment.
    Json _old, _new, _given, _general;

    static QString id(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }
    std::string site() const { return _s.siteId.toStdString(); }

    // Keeps the order of the reply, so comparing with an expected list checks the sorting as well
    // as the choice of wards.
    QStringList names(const QString& query) {
        QStringList out;
        const Json reply = _s.request("GET", "/api/wards?" + query);
        for (const auto& w : reply["data"])
            out << QString::fromStdString(w["name"].get<std::string>());
        return out;
    }

private Q_SLOTS:
    void initTestCase() {
        // Must come before start(); the first ward below is created through a path under
        // /api/test.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        // Oldest first: the stored word, the new code, the old word sent again, another type.
        _old =
            _s.request("POST", "/api/test/inpatient/wards",
                       {{"name", "Stored before"}, {"wardType", "PAEDIATRIC"}, {"siteId", site()}});
        _new = _s.request("POST", "/api/wards",
                          {{"name", "Sent now"}, {"wardType", "PEDIATRIC"}, {"siteId", site()}});
        _given =
            _s.request("POST", "/api/wards",
                       {{"name", "Old word sent"}, {"wardType", "PAEDIATRIC"}, {"siteId", site()}});
        _general = _s.request("POST", "/api/wards",
                              {{"name", "General"}, {"wardType", "GENERAL"}, {"siteId", site()}});
        // Makes sure the old word really came through unchanged. Without such a ward the later
        // tests would pass without proving anything.
        QCOMPARE(_old["wardType"], "PAEDIATRIC");
    }

    void newWardsStoreTheCode() {
        QCOMPARE(_new["wardType"], "PEDIATRIC");
        // This ward was sent with the old word through the ordinary path, so the service turned it
        // into the code on the way in.
        QCOMPARE(_given["wardType"], "PEDIATRIC");
    }

    void filtersTreatBothAsOne_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        const QStringList children = {"Stored before", "Sent now", "Old word sent"};
        QTest::newRow("code") << "wardType=PEDIATRIC" << children;
        QTest::newRow("old word") << "wardType=PAEDIATRIC" << children;
        QTest::newRow("snake case") << "ward_type=PEDIATRIC" << children;
        // The site is known here because Qt Test runs initTestCase before the data functions.
        QTest::newRow("with the site") << "wardType=PEDIATRIC&site_id=" + _s.siteId << children;
        QTest::newRow("other site") << "wardType=PEDIATRIC&site_id=elsewhere" << QStringList{};
        QTest::newRow("first page")
            << "wardType=PEDIATRIC&limit=2" << QStringList{"Stored before", "Sent now"};
        // Three wards match; skipping two leaves one. If the spellings were fetched separately,
        // the pages would be cut in the wrong places.
        QTest::newRow("second page")
            << "wardType=PEDIATRIC&limit=2&offset=2" << QStringList{"Old word sent"};
        QTest::newRow("search") << "wardType=PAEDIATRIC&q=stored" << QStringList{"Stored before"};
        QTest::newRow("another type") << "wardType=GENERAL" << QStringList{"General"};
    }
    void filtersTreatBothAsOne() {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        QCOMPARE(names(query), expected);
        const Json reply = _s.request("GET", "/api/wards?" + query);
        // The total counts all matches, not the rows of the page: with limit=2 two names come back
        // and the total is still 3. Without a limit both numbers agree.
        QCOMPARE(reply["total"].get<qsizetype>(),
                 query.contains("limit") ? qsizetype(3) : expected.size());
    }

    void repliesReadTheStoredWordAsTheCode() {
        const Json list = _s.request("GET", "/api/wards?site_id=" + _s.siteId);
        int seen = 0;
        for (const auto& w : list["data"])
            if (w["id"] == _old["id"]) {
                QCOMPARE(w["wardType"], "PEDIATRIC");
                ++seen;
            }
        // Listed, and listed once; a ward missing from the reply would otherwise skip the check in
        // the loop.
        QCOMPARE(seen, 1);
        const Json dash = _s.request("GET", "/api/inpatients/dashboard?siteId=" + _s.siteId);
        int children = 0;
        for (const auto& w : dash["wards"]) {
            QVERIFY(w["ward_type"] != "PAEDIATRIC");
            children += w["ward_type"] == "PEDIATRIC" ? 1 : 0;
        }
        // The stored ward and the two that were sent; the general ward does not count.
        QCOMPARE(children, 3);
        // An edit of the old ward that leaves the type alone keeps working.
        const Json renamed =
            _s.request("PATCH", "/api/wards/" + id(_old), {{"name", "Stored before"}});
        QCOMPARE(renamed["wardType"], "PEDIATRIC");
        const Json retyped = _s.request("PATCH", "/api/wards/" + id(_old),
                                        {{"name", "Stored before"}, {"wardType", "PEDIATRIC"}});
        QCOMPARE(retyped["wardType"], "PEDIATRIC");
        // After both edits the ward still matches the filter, and no second one has appeared.
        QCOMPARE(names("wardType=PEDIATRIC").size(), 3);
    }

    void unknownTypesAreStillRefused() {
        try {
            // One letter more than the valid code, so the type must match as a whole and not by
            // its beginning.
            _s.request("POST", "/api/wards", {{"name", "X"}, {"wardType", "PEDIATRICS"}});
            // Ends the test with a failure if the request went through, since the checks in the
            // handler would then be skipped.
            QFAIL("accepted");
        } catch (const ApiException& e) {
            QCOMPARE(e.status, 400);
            QCOMPARE(e.message, QStringLiteral("Choose a ward type: general, private, ICU, "
                                               "maternity, paediatric or surgical."));
        }
    }
};

QTEST_GUILESS_MAIN(TestWardTypes)
#include "test_ward_types.moc"
