// The laboratory queue, the imaging inbox, the telemedicine list and the decision-support
// dashboard over more than 10,000 records: every match is filtered, counted and paged by the
// service, the newest first, and days or page numbers that are not such are refused.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QDateTime>
#include <QtTest>

namespace {
// An instant long past and its calendar day where the suite runs (the service shares the zone).
const char* kLongAgo = "2021-03-10T12:00:00.000Z";
// The date filters go by local calendar day, so the UTC instant is turned to local time before its
// date is taken. Noon UTC on 10 March gives 2021-03-10 at UTC+3 but 2021-03-11 at UTC+13. addDays
// then gives the neighbouring days that must miss the record.
QString dayOf(const char* iso, int addDays = 0) {
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs)
        .toLocalTime()
        .date()
        .addDays(addDays)
        .toString(QStringLiteral("yyyy-MM-dd"));
}
} // namespace

// Each test fills its own kind of record in one shared service and checks exact totals, so the
// slots do not depend on one another, but one more record of the same kind would shift the counts.
// Where a list takes a site, records at a second site show that the filter leaves them out.
class TestWholeLists : public QObject {
    Q_OBJECT

    ServiceSession _s;
    QString _labTech, _radiologist, _doctor, _orgAdmin;
    std::string _siteA, _siteB;

    // Sends the whole batch as one request. The checks rely on the records being numbered from 0
    // in their field n, so a batch of 10001 ends with 10000. Without createdAt the key is left out
    // of the body, and such records rank as newer than those dated kLongAgo.
    void bulk(const QString& what, int count, Json doc, const char* createdAt = nullptr) {
        Json body = {{"count", count}, {"doc", std::move(doc)}};
        if (createdAt)
            body["createdAt"] = createdAt;
        _s.request("POST", "/api/test/" + what + "/bulk", body);
    }

    // The status, code and sentence of a refused read (200 when it went through).
    struct Refusal {
        int status = 200;
        QString code, message;
    };
    // Hands a refusal back as data; a read that succeeds gives the defaults, status 200 and empty
    // strings.
    Refusal refused(const QString& path, const QString& token) {
        try {
            _s.request("GET", path, nullptr, token);
        } catch (const ApiException& e) {
            return {e.status, e.code.value_or(QString()), e.message};
        }
        return {};
    }

    // Dates that are no dates and counts that are no numbers, on any of these lists.
    void refusesBadQueries(const QString& path, const QString& token, bool withDates,
                           bool withPages = true) {
        // The date flag sorts each row into dates or paging. 2021-02-30 has the right shape but no
        // such day exists, and 2021-3-1 is a real day without zero padding; both must be refused.
        const struct {
            const char* query;
            const char* code;
            bool date;
        } cases[] = {
            {"dateFrom=2021-02-30", "INVALID_DATE", true},
            {"dateTo=yesterday", "INVALID_DATE", true},
            {"dateFrom=2021-3-1", "INVALID_DATE", true},
            {"limit=ten", "INVALID_FIELD", false},
            {"limit=1.5", "INVALID_FIELD", false},
            {"offset=-1", "INVALID_FIELD", false},
            {"page=two", "INVALID_FIELD", false},
        };
        for (const auto& c : cases) {
            // Leaves out the kind the caller switched off: with withDates false the three date
            // rows are skipped and the four paging rows run.
            if (c.date ? !withDates : !withPages)
                continue;
            // The ampersand needs a path that already holds a question mark.
            const Refusal r = refused(path + "&" + c.query, token);
            QVERIFY2(r.status == 400, c.query);
            QCOMPARE(r.code, QString::fromLatin1(c.code));
            QVERIFY2(r.message.endsWith('.') && r.message.size() > 20, qPrintable(r.message));
        }
    }

private Q_SLOTS:
    void initTestCase() {
        // Has to be in the environment before start(), as bulk depends on the test routes.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _labTech = _s.signIn("LAB_TECHNICIAN");
        _radiologist = _s.signIn("RADIOLOGIST");
        _doctor = _s.signIn("DOCTOR");
        _orgAdmin = _s.signIn("ORG_ADMIN");
        QVERIFY(!_labTech.isEmpty() && !_radiologist.isEmpty() && !_doctor.isEmpty() &&
                !_orgAdmin.isEmpty());
        _siteA = _s.siteId.toStdString();
        _siteB = _s.request("POST", "/api/sites", {{"name", "Annex"}, {"code", "ANX"}})["id"];
    }

    void labQueueReachesEveryOrder() {
        bulk("lab-orders", 3, {{"siteId", _siteA}, {"status", "COMPLETED"}, {"old", true}},
             kLongAgo);
        bulk("lab-orders", 10001, {{"siteId", _siteA}, {"status", "ORDERED"}});
        bulk("lab-orders", 5, {{"siteId", _siteB}, {"status", "ORDERED"}});
        const QString base = "/api/lab-orders?site_id=" + _s.siteId;

        const Json all = _s.request("GET", base, nullptr, _labTech);
        // 3 old and 10001 new orders at the first site; the 5 at the other site do not count.
        QCOMPARE(all["total"], Json(10004));
        QCOMPARE(all["totalCapped"], Json(false));
        // Without a limit a read returns 10000 rows at most, while total still tells of all 10004.
        QCOMPARE(all["data"].size(), std::size_t(10000));
        QCOMPARE(all["data"][0]["n"], Json(10000)); // the newest first
        QCOMPARE(all["data"][0]["invoicePaid"], Json(false));

        // The 10,001st and older ones are a page away, by offset or by page.
        for (const QString& q :
             {QStringLiteral("&offset=10000"), QStringLiteral("&limit=50&page=201")}) {
            // Pages count from 1, so page 201 of 50 starts at 200 * 50 = 10000, the same place as
            // the plain offset. Four of the 10004 rows remain: the first of the new batch, n 0,
            // then the three old ones.
            const Json tail = _s.request("GET", base + q, nullptr, _labTech);
            QCOMPARE(tail["total"], Json(10004));
            QCOMPARE(tail["data"].size(), std::size_t(4));
            QCOMPARE(tail["data"][0]["n"], Json(0));
            QCOMPARE(tail["data"][3]["old"], Json(true));
            QCOMPARE(tail["offset"], Json(10000));
        }

        // The days of creation reach the oldest orders, both bounds included.
        const QString day = dayOf(kLongAgo);
        // Both spellings of the date parameters must work. Ending a day before the old orders
        // finds 0, starting a day after them finds the 10001 new ones, and limit=1 shortens the
        // page but not the total.
        const struct {
            QString query;
            int total;
        } days[] = {
            {"&dateFrom=" + day + "&dateTo=" + day, 3},
            {"&date_from=" + day + "&date_to=" + day, 3},
            {"&dateTo=" + day, 3},
            {"&dateTo=" + dayOf(kLongAgo, -1), 0},
            {"&dateFrom=" + dayOf(kLongAgo, 1), 10001},
            {"&dateFrom=" + day + "&status=COMPLETED", 3},
            {"&dateTo=" + day + "&status=ORDERED", 0},
            {"&status=ORDERED&limit=1", 10001},
        };
        for (const auto& d : days) {
            const Json got = _s.request("GET", base + d.query, nullptr, _labTech);
            QVERIFY2(got["total"] == Json(d.total), qPrintable(d.query));
        }
        const Json old =
            _s.request("GET", base + "&dateFrom=" + day + "&dateTo=" + day, nullptr, _labTech);
        QCOMPARE(old["data"].size(), std::size_t(3));
        for (const auto& o : old["data"])
            QCOMPARE(o["status"], Json("COMPLETED"));
        // Every site's orders without a site.
        QCOMPARE(_s.request("GET", "/api/lab-orders?limit=1", nullptr, _labTech)["total"],
                 Json(10009));

        refusesBadQueries(base, _labTech, true);
    }

    void imagingInboxPagesNewestFirst() {
        // The other batches copy this document and change one field each. The order of writing
        // matters, as the DONE order has to be the newest at the first site.
        const Json exam = {
            {"siteId", _siteA}, {"status", "ORDERED"}, {"examType", "XRAY"}, {"bodyPart", "Chest"}};
        bulk("radiology-orders", 10001, exam);
        Json cancelled = exam;
        cancelled["status"] = "CANCELLED";
        bulk("radiology-orders", 2, cancelled);
        Json done = exam;
        done["status"] = "DONE";
        bulk("radiology-orders", 1, done);
        Json elsewhere = exam;
        elsewhere["siteId"] = _siteB;
        bulk("radiology-orders", 3, elsewhere);
        const QString base = "/api/imaging/inbox?siteId=" + _s.siteId;

        const Json first = _s.request("GET", base + "&limit=50", nullptr, _radiologist);
        QCOMPARE(first["total"], Json(10002)); // cancelled orders are no requests
        QCOMPARE(first["data"].size(), std::size_t(50));
        QCOMPARE(first["data"][0]["status"], Json("DONE"));
        // A stored ORDERED is shown as REQUESTED. The two cancelled orders were written between
        // this one and the DONE one, so it stands second only because they are left out.
        QCOMPARE(first["data"][1]["status"], Json("REQUESTED"));
        QCOMPARE(first["data"][1]["body_part"], Json("Chest"));
        QCOMPARE(first["limit"], Json(50));

        const Json last = _s.request("GET", base + "&limit=50&page=201", nullptr, _radiologist);
        QCOMPARE(last["total"], Json(10002));
        QCOMPARE(last["data"].size(), std::size_t(2));
        QCOMPARE(last["offset"], Json(10000));
        const Json whole = _s.request("GET", base, nullptr, _radiologist);
        QCOMPARE(whole["data"].size(), std::size_t(10000));
        for (const auto& r : whole["data"])
            QVERIFY(r["status"] != Json("CANCELLED") && r["site_id"] == Json(_siteA));

        // The filter takes the inbox's own words: REQUESTED finds the 10001 stored as ORDERED, ALL
        // equals no filter, and asking for CANCELLED outright still finds nothing.
        const struct {
            const char* status;
            int total;
        } statuses[] = {
            {"REQUESTED", 10001}, {"DONE", 1}, {"REPORTED", 0}, {"ALL", 10002}, {"CANCELLED", 0}};
        for (const auto& st : statuses) {
            const Json got =
                _s.request("GET", base + "&limit=5&status=" + st.status, nullptr, _radiologist);
            QVERIFY2(got["total"] == Json(st.total), st.status);
        }
        refusesBadQueries(base, _radiologist, false);
    }

    void telemedicineListsEveryCall() {
        bulk("telemed/appointments", 10001, {{"siteId", _siteA}, {"appointmentType", "VIDEO"}});
        // Newer visits in person do not push calls out of the list.
        bulk("telemed/appointments", 30, {{"siteId", _siteA}, {"appointmentType", "IN_PERSON"}});
        // Written after the visits in person, which makes it the newest call at this site and the
        // first row below.
        bulk("telemed/appointments", 1,
             {{"siteId", _siteA}, {"appointmentType", "AUDIO"}, {"notes", "Review"}});
        bulk("telemed/appointments", 2, {{"siteId", _siteB}, {"appointmentType", "VIDEO"}});
        const QString base = "/api/telemed/appointments?siteId=" + _s.siteId;

        const Json all = _s.request("GET", base, nullptr, _doctor);
        // 10001 video calls and 1 audio call; the 30 visits in person and the other site's 2 calls
        // are left out.
        QCOMPARE(all["total"], Json(10002));
        QCOMPARE(all["data"].size(), std::size_t(10000));
        QCOMPARE(all["data"][0]["appointmentType"], Json("AUDIO"));
        QCOMPARE(all["data"][0]["reason"], Json("Review"));
        QCOMPARE(all["data"][0]["paymentStatus"], Json("REQUIRED"));
        for (const auto& a : all["data"])
            QVERIFY(a["appointmentType"] != Json("IN_PERSON"));
        // Two of the 10002 rows are left, n 1 and then n 0.
        const Json tail = _s.request("GET", base + "&offset=10000", nullptr, _doctor);
        QCOMPARE(tail["data"].size(), std::size_t(2));
        QCOMPARE(tail["data"][1]["n"], Json(0));
        refusesBadQueries(base, _doctor, false);
    }

    void feedbackDashboardCountsEveryRating() {
        bulk("cds-feedback", 10001, {{"rating", "HELPFUL"}}, kLongAgo);
        bulk("cds-feedback", 3, {{"rating", "HARMFUL"}, {"clinicianNotes", "Wrong dose"}});
        const QString path = "/api/cds/feedback/dashboard";

        const Json all = _s.request("GET", path, nullptr, _orgAdmin);
        QCOMPARE(all["total"], Json(10004));
        QCOMPARE(all["helpful"], Json(10001));
        QCOMPARE(all["harmful"], Json(3));
        QCOMPARE(all["notHelpful"], Json(0));
        // 10001 of 10004 is 99.97 percent, which one decimal rounds up to 100.0 in spite of the
        // three harmful ratings.
        QCOMPARE(all["helpfulRate"], Json("100.0"));
        // The dashboard returns every rating at once, with no cut at 10000 rows as on the lists
        // above.
        QCOMPARE(all["feedbackItems"].size(), std::size_t(10004));
        QCOMPARE(all["feedbackItems"][0]["rating"], Json("HARMFUL"));
        QCOMPARE(all["feedbackItems"][0]["clinicianNotes"], Json("Wrong dose"));
        QVERIFY(all["feedbackItems"][0]["createdAt"].is_string());
        // The last row is one of the old ratings, sent without notes, and the absent text reads as
        // null.
        QVERIFY(all["feedbackItems"][10003]["clinicianNotes"].is_null());

        const QString day = dayOf(kLongAgo);
        const Json old =
            _s.request("GET", path + "?dateFrom=" + day + "&dateTo=" + day, nullptr, _orgAdmin);
        QCOMPARE(old["total"], Json(10001));
        QCOMPARE(old["harmful"], Json(0));
        QCOMPARE(old["feedbackItems"].size(), std::size_t(10001));
        QCOMPARE(old["helpfulRate"], Json("100.0"));
        // Starting a day later leaves the three harmful ratings: 0 of 3 are helpful, hence 0.0.
        const Json recent =
            _s.request("GET", path + "?dateFrom=" + dayOf(kLongAgo, 1), nullptr, _orgAdmin);
        QCOMPARE(recent["total"], Json(3));
        QCOMPARE(recent["helpfulRate"], Json("0.0"));
        // The dummy x opens the query string for the helper's ampersand. The date rows run here
        // and the paging rows are switched off.
        refusesBadQueries(path + "?x=", _orgAdmin, true, false);
    }
};

QTEST_MAIN(TestWholeLists)
#include "test_whole_lists.moc"
