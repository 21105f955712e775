// The responsibility buckets' kept counts held to a count of every record made afresh: after a
// mix of writes (records of every stage, due days and holders, handovers asked, cancelled and
// taken, a coordination moved, a transfer confirmed, a doctor suspended) and with the clock
// moved past due times and the stale mark, the summary and each bucket's pages, in order, equal
// the recount; counts forgotten are made again on the next read.
#include "care_support.h"

#include <QtTest>

using namespace care_test;

// Each step changes the records through the routes and then calls same, which holds the kept
// counts against the recount. The steps build on one another, so a difference belongs to the step
// named in the message, provided the earlier ones passed.
class TestCareCounts : public QObject {
    Q_OBJECT

    ServiceSession _s;
    QString _amina, _ben, _cleo, _grace;

    // Reads page after page until it has as many ids as the reported total, or a page comes back
    // empty. The limit of 7 is small so that buckets run over several pages and a row lost or
    // repeated at a page's edge shows. The loop stops after 99 pages, or 693 rows.
    QStringList pagesOf(const QString& query, int* total) {
        QStringList out;
        for (int page = 1; page < 100; ++page) {
            // The page number is filled in before the query, so a percent sign inside the query is
            // not taken for a place marker.
            const Json r =
                _s.request("GET", QStringLiteral("/api/network/responsibility?limit=7&page=%1&%2")
                                      .arg(page)
                                      .arg(query));
            *total = r["total"].get<int>();
            for (const auto& row : r["rows"])
                out << idOf(row);
            // The empty page ends the loop when the total is too high; the caller's comparison
            // then reports the difference.
            if (r["rows"].empty() || out.size() >= *total)
                break;
        }
        return out;
    }

    static QStringList idsOf(const Json& list) {
        QStringList out;
        for (const auto& id : list)
            out << QString::fromStdString(id.get<std::string>());
        return out;
    }

    // The summary and every bucket's pages against the recount.
    void same(const char* when) {
        // Both are read with no write between them, so they describe the same records. A failed
        // check leaves only this function: the calling slot goes on, but the test is reported as
        // failed.
        const Json fresh = _s.request("GET", "/api/test/partners/care/recount");
        const Json kept = _s.request("GET", "/api/network/responsibility/summary");
        QVERIFY2(
            kept["counts"] == fresh["counts"],
            qPrintable(QString::fromStdString(std::string(when) + ": " + kept["counts"].dump() +
                                              " against " + fresh["counts"].dump())));
        QVERIFY2(kept["staleHandovers"] == fresh["staleHandovers"], when);
        QVERIFY2(kept["actionRequired"] == fresh["actionRequired"], when);
        int total = 0;
        for (const auto& [bucket, ids] : fresh["order"].items()) {
            // The total and the ids are checked apart, since a kept count can be wrong while the
            // rows are right. The lists are compared in order, not as sets.
            const QStringList pages = pagesOf("bucket=" + QString::fromStdString(bucket), &total);
            QVERIFY2(total == static_cast<int>(ids.size()),
                     (std::string(when) + " " + bucket).c_str());
            QVERIFY2(pages == idsOf(ids), (std::string(when) + " " + bucket).c_str());
        }
        QVERIFY2(pagesOf({}, &total) == idsOf(fresh["all"]), when);
        // The recount has no list by type, so the expected one is picked from all the ids, which
        // keeps their order.
        QStringList followUps;
        for (const auto& id : fresh["all"])
            if (fresh["types"][id.get<std::string>()] == "FOLLOW_UP")
                followUps << QString::fromStdString(id.get<std::string>());
        QVERIFY2(pagesOf("type=FOLLOW_UP", &total) == followUps, when);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(startNetwork(_s), qPrintable(_s.error()));
        _amina = doctor(_s, "Amina Yusuf", "Cardiology");
        _ben = doctor(_s, "Ben Okello", "Radiology");
        _cleo = doctor(_s, "Cleo Nantume", "Paediatrics");
        _grace = patient(_s, "Grace", "Obi");
    }

    void keptCountsEqualARecount() {
        const std::string a = _amina.toStdString(), c = _cleo.toStdString();
        // Two are well past, two lie half an hour either side of now, one is more than a day ahead
        // and one record has no due time. With six statuses each that makes 36 records.
        const std::vector<Json> dues = {inHours(-80), inHours(-26), inHours(-0.5),
                                        inHours(0.5), inHours(30),  nullptr};
        const char* statuses[] = {"ACTIVE",           "PENDING_ACCEPTANCE",
                                  "TRANSFER_PENDING", "REASSIGNMENT_REQUIRED",
                                  "COMPLETED",        "CANCELLED"};
        const char* types[] = {"FOLLOW_UP", "RESULT_REVIEW", "CONSULTATION"};
        int n = 0;
        for (const Json& due : dues)
            for (const char* status : statuses) {
                // Six statuses and three types keep step, so a status always gets the same type:
                // ACTIVE falls on n = 0, 6, 12 and so on, where n % 3 is 0, a FOLLOW_UP. The
                // handovers below need those.
                Json body = {{"type", types[n % 3]},
                             {"status", status},
                             {"patientName", "Mix " + std::to_string(n)}};
                // A record with no due time leaves the key out instead of sending null.
                if (!due.is_null())
                    body["dueAt"] = due;
                // The remainder by four picks the holder: n = 1 goes to Cleo, n = 3 to nobody, and
                // n = 0 and 2 to Amina.
                if (n % 4 == 1)
                    body["holderId"] = c;
                else if (n % 4 != 3)
                    body["holderId"] = a;
                if (std::string(status) == "TRANSFER_PENDING")
                    body["handoverTo"] = {{"id", _ben.toStdString()}, {"name", "Ben Okello"}};
                record(_s, body);
                ++n;
            }
        record(_s, {{"type", "FOLLOW_UP"}, {"holderId", a}, {"dueAt", inHours(5)}, {"count", 12}});
        same("as made");

        // Handovers asked, cancelled and taken; a coordination moved.
        const Json page =
            _s.request("GET", "/api/network/responsibility?bucket=ACTIVE&type=FOLLOW_UP&limit=200");
        // Rows 0 to 2 are used below. The mix alone gives three: ACTIVE at n = 18, 24 and 30, due
        // in half an hour, in 30 hours and never; the three before them are overdue.
        QVERIFY(page["rows"].size() >= 3u);
        const QString base = "/api/network/responsibility/";
        const Json ask = {{"toPractitionerId", _ben.toStdString()}, {"reason", "Leave"}};
        // Three records end in three different ways: the first handover stays open, the second is
        // cancelled and the third is taken.
        _s.request("POST", base + idOf(page["rows"][0]) + "/handover", ask);
        _s.request("POST", base + idOf(page["rows"][1]) + "/handover", ask);
        _s.request("POST", base + idOf(page["rows"][1]) + "/cancel-handover", Json::object());
        _s.request("POST", base + idOf(page["rows"][2]) + "/handover", ask);
        _s.request("POST",
                   "/api/test/partners/care/records/" + idOf(page["rows"][2]) + "/accept-handover",
                   Json::object());
        const Json coord = record(_s, {{"type", "REFERRAL_COORDINATION"}, {"holderId", a}});
        _s.request("POST", base + idOf(coord) + "/reassign-coordination", ask);
        same("after handovers");

        // A doctor leaves: her care needs someone else, with no care record written.
        _s.request("POST", "/api/network/practitioners/" + _cleo + "/transition",
                   {{"action", "SUSPEND"}, {"notes", "On leave"}});
        same("after a doctor left");

        // Her follow-up goes to another doctor with the patient's word.
        const Json fu = record(
            _s, {{"type", "FOLLOW_UP"}, {"holderId", c}, {"patientId", _grace.toStdString()}});
        const Json t = _s.request("POST", "/api/network/care-transfers",
                                  {{"patientId", _grace.toStdString()},
                                   {"toPractitionerId", _ben.toStdString()},
                                   {"fromPractitionerId", c},
                                   {"transferType", "FOLLOW_UP_TRANSFER"},
                                   {"followUpId", fu["id"]},
                                   {"reason", "Arranged by the clinic"}});
        // Checked while the transfer is open as well as after it, since asking and confirming are
        // separate writes.
        same("with a transfer waiting");
        _s.request("POST", "/api/test/partners/care-transfers/" + idOf(t) + "/respond",
                   {{"party", "PATIENT"}, {"accept", true}});
        // Makes sure the follow-up really changed hands; otherwise the comparison below could pass
        // with nothing moved.
        QCOMPARE(_s.request("GET", base + idOf(fu))["holder"]["id"], Json(_ben.toStdString()));
        same("after the transfer");

        // Time moves on: due times pass, handovers go stale, today is another day.
        for (int hours : {1, 25, 49}) {
            // One hour passes the record due in half an hour, 25 hours the one due in 5, and 49
            // hours the one due in 30. No record is written in between, so the counts must follow
            // the clock alone.
            _s.request("POST", "/api/test/partners/clock", {{"hours", hours}});
            same(("clock +" + std::to_string(hours) + " h").c_str());
            // Put back each time, so the steps are 1, 25 and 49 hours from now and do not add up.
            _s.request("POST", "/api/test/partners/clock", {{"hours", -hours}});
        }
    }

    void forgottenCountsAreMadeAgain() {
        const Json before = _s.request("GET", "/api/network/responsibility/summary");
        _s.request("POST", "/api/test/partners/care/forget-counts", Json::object());
        // The whole summary is compared, so the stale and action figures must come back too.
        QCOMPARE(_s.request("GET", "/api/network/responsibility/summary"), before);
        // A write after forgetting counts from the records too, not from nothing.
        _s.request("POST", "/api/test/partners/care/forget-counts", Json::object());
        // Nothing is read between forgetting and this write, as a read would make the counts again
        // and hide the case.
        record(_s, {{"type", "CONSULTATION"}, {"holderId", _amina.toStdString()}});
        same("after forgetting");
    }
};

QTEST_MAIN(TestCareCounts)
#include "test_care_counts.moc"
