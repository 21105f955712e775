// One record found from the index by a value inside its lists ("items.id": a line's
// invoice), and counts of several values from the index alone: the lookups that replaced
// passes over a whole collection, which also missed what lay past a list's 10,000.
#include "core/records.h"
#include "core/request.h"

#include <QTemporaryDir>
#include <QtTest>

using svc::Json;

namespace {

// With byLine false the two list paths stay undeclared, which lets a test store records first and
// declare those filters later.
svc::Collection bills(bool byLine) {
    svc::Collection c;
    c.name = "bills";
    c.label = "bill";
    c.filters = {{"patientId", "patientId"}};
    if (byLine) {
        // A dotted path goes through lists: this one reaches the id of each object in items, the
        // next the id of the scheme object inside each payer.
        c.filters["itemId"] = "items.id";
        c.filters["payer"] = "payers.scheme.id";
    }
    return c;
}

// Members are destroyed in reverse order: records first, then the database it was built on, then
// the directory holding the file.
struct Store {
    QTemporaryDir dir;
    std::unique_ptr<svc::Db> db;
    std::unique_ptr<svc::Records> records;
    explicit Store(bool byLine = true) { open(byLine); }
    // Can be called again on the same file, as a restart would. The old records go before the
    // database they use is replaced, and migrations run before the collection is declared.
    void open(bool byLine) {
        records.reset();
        db = std::make_unique<svc::Db>((dir.path() + "/clinic.db").toStdString());
        db->migrate("core", svc::Records::migrations());
        records = std::make_unique<svc::Records>(*db);
        records->declare(bills(byLine));
    }
    // Line ids are unique to a bill, while patients and schemes repeat: bill(3) has patient p3,
    // lines line-3-a and line-3-b, and scheme "odd". The bare string in items is an element with
    // no id.
    Json bill(int i) {
        return {{"patientId", "p" + std::to_string(i % 7)},
                {"items",
                 {{{"id", "line-" + std::to_string(i) + "-a"}, {"amount", 10}},
                  {{"id", "line-" + std::to_string(i) + "-b"}, {"amount", 20}},
                  "not an object"}},
                {"payers", {{{"scheme", {{"id", i % 2 ? "odd" : "even"}}}}}}};
    }
    // Searches by the path "items.id", not by the filter's name itemId.
    std::vector<Json> byLine(const std::string& line) {
        return db->read([&](svc::Conn& c) {
            return svc::listFirst(c, *records, "bills", "items.id", line, 5);
        });
    }
};

} // namespace

// Each test builds its own Store in its own temporary directory, so no records carry over.
class TestListLookups : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aLineFindsItsRecordPastTheNewestTenThousand() {
        Store s;
        // One transaction for all 10,001 bills avoids a commit per bill. Bill 0 is created first
        // and so has 10,000 newer ones.
        s.db->write([&](svc::Tx& tx) {
            for (int i = 0; i < 10001; ++i)
                s.records->create(tx, "bills", s.bill(i));
        });
        // The match is on the second line, yet the whole bill comes back, its first line included.
        const auto oldest = s.byLine("line-0-b");
        QCOMPARE(oldest.size(), std::size_t(1));
        QCOMPARE(oldest[0]["items"][0]["id"].get<std::string>(), std::string("line-0-a"));
        QVERIFY(s.byLine("line-10001-a").empty());
        QVERIFY(s.byLine("not an object").empty());
        // An object inside a list inside an object: every payer's scheme.
        const auto counts = s.db->read([&](svc::Conn& c) {
            return s.records->countEach(c, "bills", "payers.scheme.id", {"odd", "even", "none"});
        });
        // Of 0 to 10,000, 5,000 are odd and 5,001 even. A value with no match still needs an entry
        // of 0, since at() throws on a missing key.
        QCOMPARE(counts.at("odd"), std::size_t(5000));
        QCOMPARE(counts.at("even"), std::size_t(5001));
        QCOMPARE(counts.at("none"), std::size_t(0));
    }

    void aChangedListChangesItsIndex() {
        Store s;
        const Json made = s.records->create("bills", s.bill(1));
        Json items = Json::array({{{"id", "line-new"}, {"amount", 5}}});
        s.records->update("bills", made["id"], {{"items", items}});
        // An index entry left over from the replaced list would still find the bill here.
        QVERIFY(s.byLine("line-1-a").empty());
        QCOMPARE(s.byLine("line-new").size(), std::size_t(1));
    }

    void aNewFilterIndexesWhatIsStored() {
        Store s(false);
        s.records->create("bills", s.bill(3));
        // Nothing is written after this, so the entry for line-3-b can only come from reopening
        // with the new filter.
        s.open(true); // the next start declares the line filter
        QCOMPARE(s.byLine("line-3-b").size(), std::size_t(1));
    }

    void countsOfNoValuesAndOfAnUnknownCollection() {
        Store s;
        const auto none = s.db->read(
            [&](svc::Conn& c) { return s.records->countEach(c, "bills", "patientId", {}); });
        QVERIFY(none.empty());
        bool refused = false;
        try {
            // An unknown collection must throw; a count of zero would look like a collection
            // without matches.
            s.db->read([&](svc::Conn& c) {
                return s.records->countEach(c, "nothing", "patientId", {"p1"});
            });
        } catch (const std::exception&) {
            refused = true;
        }
        QVERIFY(refused);
    }

    // "This site's or no site's": a missing, null or empty site matches, another site never,
    // alone or beside a strict filter, in the page and in its total.
    void aBlankValueMatchesWhereAskedFor() {
        Store s;
        // Ten bills fall to each of the five kinds. The last entry is never stored: those bills
        // get no siteId at all.
        const Json sites[] = {"north", "south", nullptr, "", Json()};
        s.db->write([&](svc::Tx& tx) {
            for (int i = 0; i < 50; ++i) {
                Json b = {{"patientId", i % 2 ? "p1" : "p2"}, {"n", i}};
                if (i % 5 != 4)
                    b["siteId"] = sites[i % 5];
                s.records->create(tx, "bills", b);
            }
        });
        const auto run = [&](const std::string& site, const std::string& patient,
                             std::size_t limit) {
            svc::ListQuery q;
            q.equals["siteId"] = site;
            if (!patient.empty())
                q.equals["patientId"] = patient;
            // Blank values match in addition to the site asked for; patientId is not listed, so it
            // stays strict.
            q.orBlank = {"siteId"};
            q.limit = limit;
            return s.records->list("bills", q);
        };
        const auto north = run("north", "", 100);
        // Ten each of north, null, empty and missing make 40; the ten south bills stay out.
        QCOMPARE(north.items.size(), std::size_t(40));
        for (const auto& b : north.items)
            QVERIFY(svc::isBlank(b, "siteId") || b["siteId"] == "north");
        // The total counts all matches, not just the page of 5.
        QCOMPARE(run("north", "", 5).total, std::size_t(40));
        QCOMPARE(run("", "", 100).items.size(), std::size_t(30));
        // p1 has the odd n, five in each kind, so four matching kinds give 20.
        QCOMPARE(run("north", "p1", 3).total, std::size_t(20));
        // No bill has site east, so only the 30 blank ones match, as with the empty site above.
        QCOMPARE(run("east", "", 100).items.size(), std::size_t(30));
    }
};

QTEST_GUILESS_MAIN(TestListLookups)
#include "test_list_lookups.moc"
