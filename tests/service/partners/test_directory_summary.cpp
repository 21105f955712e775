// The directory's kept summary of the providers: after a mix of writes (offerings added,
// edited, switched and removed, a provider renamed and moved, a location added) every
// provider's kept entry equals one counted from its records, and the directory shows the
// changes; an organisation whose records predate the summary has it counted once, at the first
// read, with the same rows and counts as before.
#include "partners_support.h"

#include <QtTest>

#include <memory>

using namespace partners_test;

// Both slots share one service and one set of seeded records, and Qt Test runs them in the order
// they are declared, so the second slot reads the directory as the first one left it. Records are
// changed through the ordinary routes, while the /api/test routes seed data and show the kept
// summary beside a fresh count.
class TestDirectorySummary : public QObject {
    Q_OBJECT

    std::unique_ptr<Service> s;
    std::string admin;

    // Without a limit the directory answers with a bare array of rows. With ?limit it answers with
    // an object holding "data" and "total", which is why the paged reads below pick a field out of
    // the body.
    Json whole() { return s->get(kDirectory, admin).body; }

    // The service does the counting twice and returns both results per provider, so this check
    // needs no counting rules of its own.
    void expectKeptEqualsRecount() {
        const Json entries = s->get("/api/test/partners/offering-counts", admin).body;
        // An empty reply would let the loop pass without comparing anything, so it is refused
        // first.
        QVERIFY(entries.is_object() && !entries.empty());
        for (const auto& [id, e] : entries.items())
            QVERIFY2(e["kept"] == e["recounted"], (id + ": " + e.dump()).c_str());
    }

    Json summaryVersions() { return s->get("/api/test/partners/directory-summary", admin).body; }

private Q_SLOTS:
    void initTestCase() {
        s = std::make_unique<Service>(QStringList{"VELMORA_SERVICE_TEST_ROUTES=1"});
        const auto a = signin::startAsFirstAdmin(*s);
        QVERIFY2(!a.token.empty(), s->errors().constData());
        admin = a.token;
        // The providers are made with no offerings here. The offerings come from the next call
        // alone, so its answer must be 6 providers x 4 = 24.
        QCOMPARE(s->post("/api/test/partners/bulk",
                         {{"providers", 6}, {"credentialsEach", 2}, {"offerings", 0}}, admin)
                     .status,
                 200);
        QCOMPARE(s->post("/api/test/partners/offerings", {{"offeringsEach", 4}}, admin)
                     .body["offerings"],
                 24);
    }

    void keptEntriesFollowEveryWrite() {
        expectKeptEqualsRecount();
        const Json rows = whole();
        QCOMPARE(rows.size(), 24u);
        // Rows 0 and 4 must belong to different providers: the first gains an offering, the second
        // loses two and is renamed. The second must keep some rows after the removal, or its new
        // name could not show in the directory.
        const std::string first = rows[0]["providerId"], second = rows[4]["providerId"];
        QVERIFY(first != second);
        // A catalogue entry offered at the first provider's location.
        const Reply entry = s->post("/api/network/service-catalog",
                                    {{"name", "Echocardiogram"}, {"category", "IMAGING"}}, admin);
        QVERIFY2(entry.status == 201 || entry.status == 200, entry.body.dump().c_str());
        const Reply added = s->post("/api/network/providers/" + first + "/services",
                                    {{"locationId", rows[0]["locationId"]},
                                     {"catalogServiceId", entry.body["id"]},
                                     {"cashPrice", 1500}},
                                    admin);
        QVERIFY2(added.status == 201, added.body.dump().c_str());
        // A draft's price and availability edited, an active one switched off and on again.
        std::string offering, active;
        // Only the first four rows are searched, because rows 4 and 5 are removed further down and
        // an offering picked from them would be gone by the final reads.
        for (std::size_t i = 0; i < 4; ++i) {
            if (rows[i]["status"] == "DRAFT" && offering.empty())
                offering = rows[i]["id"];
            if (rows[i]["status"] == "ACTIVE" && active.empty())
                active = rows[i]["id"];
        }
        QVERIFY(!offering.empty() && !active.empty());
        // The price of 900 is chosen to sit exactly on the limit of the maxPrice=900 search at the
        // end.
        const Reply edited =
            s->call("PATCH", kDirectory + "/" + offering,
                    Json{{"cashPrice", 900}, {"availabilityType", "ON_REQUEST"}}, admin);
        QVERIFY2(edited.status == 200, edited.body.dump().c_str());
        // The order matters: the offering starts ACTIVE, so it is switched off first, and it ends
        // in the status it began with.
        for (const char* move : {"deactivate", "activate"})
            QCOMPARE(s->post(kDirectory + "/" + active + "/" + move, Json::object(), admin).status,
                     200);
        QCOMPARE(s->post("/api/network/providers/" + second + "/services/remove",
                         {{"ids", Json::array({rows[4]["id"], rows[5]["id"]})}}, admin)
                     .body["removed"],
                 2);
        // The provider renamed and given a second location.
        QCOMPARE(s->call("PATCH", "/api/network/providers/" + second,
                         Json{{"tradingName", "Renamed Diagnostics"}}, admin)
                     .status,
                 200);
        QCOMPARE(s->post("/api/network/providers/" + second + "/locations", location("Gulu branch"),
                         admin)
                     .status,
                 201);
        expectKeptEqualsRecount();
        const Json after = whole();
        // 24 seeded rows, plus the one added, minus the two removed, gives 23. The rename, the
        // edit and the second location add no rows.
        QCOMPARE(after.size(), 23u);
        bool renamed = false, added1500 = false;
        for (const auto& o : after) {
            renamed = renamed ||
                      (o["providerId"] == second && o["providerName"] == "Renamed Diagnostics");
            added1500 = added1500 || (o["serviceName"] == "Echocardiogram" &&
                                      o["cashPrice"] == 1500 && o["providerId"] == first);
        }
        QVERIFY(renamed);
        QVERIFY(added1500);
        // A row priced 900 must pass maxPrice=900, so the limit is inclusive. The page limit of 50
        // is above the 23 rows, so the edited offering cannot be missing merely because it fell on
        // a later page.
        const Reply cheap = s->get(kDirectory + "?limit=50&maxPrice=900", admin);
        bool edit = false;
        for (const auto& o : cheap.body["data"])
            edit = edit || o["id"] == offering;
        QVERIFY(edit);
    }

    void recordsBeforeTheSummaryAreCountedOnce() {
        // The rows, the catalogue and the filtered total are saved while the summary is still
        // kept, as the answers that the reads after the forget must repeat.
        const Json before = whole();
        const Json catalogue = s->get("/api/network/service-catalog", admin).body;
        const Json total = s->get(kDirectory + "?limit=5&status=ACTIVE", admin).body["total"];
        // More than zero documents must be dropped, otherwise the rest of the slot would be
        // testing a summary that had never been kept.
        QVERIFY(s->post("/api/test/partners/directory-summary/forget", Json::object(), admin)
                    .body["forgotten"]
                    .get<int>() > 0);
        // This comes before the next directory read: it shows that the summary is really gone and
        // that asking for its versions does not itself bring it back.
        QCOMPARE(summaryVersions(), Json::object());
        // This read finds no summary, so it sets off the one count and must still give the same
        // rows in the same order.
        QCOMPARE(whole(), before);
        const Json counted = summaryVersions();
        QCOMPARE(counted.size(), 17u); // its documents and their stamp
        QCOMPARE(s->get(kDirectory + "?limit=5&status=ACTIVE", admin).body["total"], total);
        QCOMPARE(s->get("/api/network/service-catalog", admin).body, catalogue);
        QCOMPARE(summaryVersions(), counted); // read, not counted again
        expectKeptEqualsRecount();
    }
};

QTEST_GUILESS_MAIN(TestDirectorySummary)
#include "test_directory_summary.moc"
