// The generic record store: documents kept as given, validation, filters, search, paging,
// and lists served from the indexes.
#include "core/records.h"
#include "core/request.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

using svc::Json;

namespace {

using K = svc::FieldRule::Kind;

// The collection that the tests share. Fields outside this list are still stored as given; the
// rules apply to the named ones. A filter maps the name used in a request to the document field,
// so "tag" in a query reads the "tags" field. siteId is not among the filters here, and
// severalFiltersGiveOneListWhicheverDrives adds it.
svc::Collection notes() {
    return {.name = "notes",
            .fields =
                {{.name = "title", .kind = K::Text, .required = true, .label = "Title"},
                 {.name = "priority", .kind = K::Integer, .label = "Priority"},
                 {.name = "amount", .kind = K::Number, .label = "Amount"},
                 {.name = "due", .kind = K::Date, .label = "Due date"},
                 {.name = "status", .kind = K::Text, .label = "Status", .oneOf = {"OPEN", "DONE"}}},
            .filters = {{"status", "status"}, {"patientId", "patientId"}, {"tag", "tags"}},
            .search = {"title", "patient.name"},
            .label = "note"};
}

// A fresh database file for one test, so documents and counts cannot leak between tests. The
// member order matters: destruction runs backwards, so the records go first, then the database
// they refer to, and the temporary directory is deleted last.
struct Store {
    QTemporaryDir dir;
    std::unique_ptr<svc::Db> db;
    std::unique_ptr<svc::Records> records;
    // The order is fixed: the database must exist and have its tables before a Records is built on
    // it, and the collection must be declared before a test creates or lists "notes".
    Store() {
        db = std::make_unique<svc::Db>((dir.path() + "/clinic.db").toStdString());
        db->migrate("core", svc::Records::migrations());
        records = std::make_unique<svc::Records>(*db);
        records->declare(notes());
    }
    // Reduces a listing to ids in the order list() gives them, newest first, so the comparisons
    // check order as well as membership. A document without an id would show up as an empty string
    // rather than throw.
    std::vector<std::string> ids(const svc::ListQuery& q) {
        std::vector<std::string> out;
        for (const auto& d : records->list("notes", q).items)
            out.push_back(d.value("id", ""));
        return out;
    }
};

} // namespace

class TestRecords : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Checks the exact layout of a stored document: id in front, the body's keys in the order they
    // came, then siteId, createdAt and updatedAt. Sorted keys would put "alpha" before "zeta" and
    // fail.
    void createKeepsKeyOrderAndNumberForms() {
        Store s;
        Json body = Json::parse(R"({"title":"BP check","zeta":1,"alpha":1.0,"big":12345678901234,
                                    "price":2.50,"nested":{"b":1,"a":[1.5,2]}})");
        // None of the keys but title has a field rule, so this also shows that undeclared and
        // nested values are accepted.
        Json made = s.records->create("notes", body);
        std::vector<std::string> keys;
        for (auto& [k, v] : made.items())
            keys.push_back(k);
        QCOMPARE(keys, (std::vector<std::string>{"id", "title", "zeta", "alpha", "big", "price",
                                                 "nested", "siteId", "createdAt", "updatedAt"}));
        Json back = *s.records->get("notes", made["id"].get<std::string>());
        // Comparing the dumped text is stricter than comparing the values, since it also catches a
        // changed key order or number form between what create() returned and what was stored.
        QCOMPARE(back.dump(), made.dump());
        // A number keeps its kind but not its spelling: 1.0 stays a decimal and does not become 1,
        // the large integer is not rounded, while 2.50 is written back as 2.5.
        QVERIFY(back.dump().find(R"("zeta":1,"alpha":1.0,"big":12345678901234,"price":2.5)") !=
                std::string::npos);
        QCOMPARE(back["nested"].dump(), std::string(R"({"b":1,"a":[1.5,2]})"));
        QVERIFY(back["createdAt"].get<std::string>().back() == 'Z');
    }

    // The order of precedence for siteId: a value in the body wins, then the caller's site, and
    // with neither the key is still written, holding null.
    void siteComesFromTheBodyOrTheCaller() {
        Store s;
        svc::Caller caller;
        caller.siteId = "site-9";
        QCOMPARE(s.records->create("notes", {{"title", "a"}}, &caller)["siteId"], Json("site-9"));
        QCOMPARE(s.records->create("notes", {{"title", "b"}, {"siteId", "s1"}}, &caller)["siteId"],
                 Json("s1"));
        QVERIFY(s.records->create("notes", {{"title", "c"}})["siteId"].is_null());
    }

    // Each row pairs a body that breaks one rule with the exact message. The messages use the
    // field's label ("Due date"), not its key ("due"), so changing a label in notes() changes the
    // text expected here.
    void validationRefuses_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << QByteArray(R"({"priority":1})") << "Title is required.";
        // Two spaces count as no title at all, and so does the explicit null below; both give the
        // same message as a missing key.
        QTest::newRow("blank") << QByteArray(R"({"title":"  "})") << "Title is required.";
        QTest::newRow("null") << QByteArray(R"({"title":null})") << "Title is required.";
        QTest::newRow("text kind") << QByteArray(R"({"title":5})") << "Title must be text.";
        QTest::newRow("integer") << QByteArray(R"({"title":"a","priority":1.5})")
                                 << "Priority must be a whole number.";
        // A numeric string is not converted: "12" is refused although it reads as a number.
        QTest::newRow("number") << QByteArray(R"({"title":"a","amount":"12"})")
                                << "Amount must be a number.";
        QTest::newRow("date") << QByteArray(R"({"title":"a","due":"07/03/2025"})")
                              << "Due date must be a date (YYYY-MM-DD).";
        QTest::newRow("one of") << QByteArray(R"({"title":"a","status":"LOST"})")
                                << "Status must be one of OPEN, DONE.";
    }
    void validationRefuses() {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        Store s;
        // QFAIL leaves the test function, so the count after the block is reached only when
        // create() threw an HttpError.
        try {
            s.records->create("notes", Json::parse(body.toStdString()));
            QFAIL("accepted");
        } catch (const svc::HttpError& e) {
            QCOMPARE(e.status, 400);
            QCOMPARE(e.code, std::string("VALIDATION"));
            QCOMPARE(QString::fromStdString(e.message()), message);
        }
        // A refused body must leave nothing behind, so the check has to come before the write or
        // undo it.
        QCOMPARE(s.records->count("notes"), std::size_t(0));
    }

    // An update is a merge: keys it does not name keep their values and places, and the rules are
    // then applied to the merged result.
    void updateMergesAndRevalidates() {
        Store s;
        Json a = s.records->create("notes", {{"title", "a"}, {"status", "OPEN"}, {"x", 1}});
        std::string id = a["id"];
        // The patch mixes keys the caller may change with two it may not. id and createdAt are
        // ignored without an error, so a client can send a whole document back.
        Json b = s.records->update("notes", id,
                                   {{"status", "DONE"},
                                    {"id", "other"},
                                    {"createdAt", "1999"},
                                    {"x", nullptr},
                                    {"added", true}});
        QCOMPARE(b["id"], Json(id));
        QCOMPARE(b["createdAt"], a["createdAt"]);
        QCOMPARE(b["status"], Json("DONE"));
        // A null in the patch is stored as null; it does not delete the key, which is why "x"
        // still appears in the key list below.
        QVERIFY(b["x"].is_null());
        std::vector<std::string> keys;
        for (auto& [k, v] : b.items())
            keys.push_back(k);
        // Existing keys hold their positions, and a new one goes to the very end, after updatedAt,
        // not among the body's earlier keys.
        QCOMPARE(keys, (std::vector<std::string>{"id", "title", "status", "x", "siteId",
                                                 "createdAt", "updatedAt", "added"}));
        // the index follows the change
        QCOMPARE(s.ids({.equals = {{"status", "DONE"}}}), std::vector<std::string>{id});
        // The old value's index row has to go too; otherwise the document would be listed under
        // both OPEN and DONE.
        QVERIFY(s.ids({.equals = {{"status", "OPEN"}}}).empty());
        // The patch on its own is refused for an empty title, and the next line shows the stored
        // document was left as it was.
        QVERIFY_THROWS_EXCEPTION(svc::HttpError, s.records->update("notes", id, {{"title", ""}}));
        QCOMPARE(s.records->get("notes", id)->value("title", ""), std::string("a"));
        // Updating an unknown id throws; it does not create the document.
        QVERIFY_THROWS_EXCEPTION(svc::HttpError, s.records->update("notes", "nope", {{"a", 1}}));
    }

    // The second remove() returns false rather than throwing, so the result tells whether there
    // was something to delete. The two lists check the filter rows and the search rows separately,
    // since either could outlive the document.
    void removeTakesTheDocumentAndItsIndexRows() {
        Store s;
        std::string id = s.records->create("notes", {{"title", "gone"}, {"status", "OPEN"}})["id"];
        QVERIFY(s.records->remove("notes", id));
        QVERIFY(!s.records->remove("notes", id));
        QVERIFY(!s.records->get("notes", id));
        QVERIFY(s.ids({.equals = {{"status", "OPEN"}}}).empty());
        QVERIFY(s.ids({.search = "gone"}).empty());
    }

    void filtersSearchAndPaging() {
        Store s;
        std::vector<std::string> made;
        // The fields are derived from i so that the totals can be worked out by hand: every third
        // note is DONE, the first ten belong to p1, odd ones carry "urgent", and only number 7 has
        // the name Grace Wanjiku.
        for (int i = 0; i < 30; ++i)
            made.push_back(s.records->create(
                "notes",
                {{"title", "Note " + std::to_string(i)},
                 {"status", i % 3 == 0 ? "DONE" : "OPEN"},
                 {"patientId", i < 10 ? "p1" : "p2"},
                 {"tags", i % 2 ? Json::array({"urgent", "lab"}) : Json::array({"lab"})},
                 {"patient", {{"name", i == 7 ? "Grace Wanjiku" : "Other Person"}}}})["id"]);
        // newest first
        auto all = s.records->list("notes", {});
        QCOMPARE(all.total, std::size_t(30));
        QCOMPARE(all.items.front()["id"], Json(made.back()));
        QCOMPARE(s.records->list("notes", {.equals = {{"status", "DONE"}}}).total, std::size_t(10));
        // Filters combine with "and": DONE is 0, 3, 6, ... 27, and of those only 0, 3, 6 and 9 are
        // below 10, giving 4.
        QCOMPARE(
            s.records->list("notes", {.equals = {{"status", "DONE"}, {"patientId", "p1"}}}).total,
            std::size_t(4));
        // An array field matches on each of its elements, so the 15 odd notes with ["urgent",
        // "lab"] are found by "urgent". In ListQuery the key is the document field "tags", not the
        // request name "tag".
        QCOMPARE(s.records->list("notes", {.equals = {{"tags", "urgent"}}}).total, std::size_t(15));
        // search: trigram index, case-insensitive, inside nested fields; and short texts
        QCOMPARE(s.ids({.search = "wanJIKU"}), std::vector<std::string>{made[7]});
        QCOMPARE(s.ids({.search = "Grace Wan"}), std::vector<std::string>{made[7]});
        // The space is part of the text searched for: "Note 2" and "Note 20" to "Note 29" contain
        // "e 2", which makes 11.
        QCOMPARE(s.records->list("notes", {.search = "e 2"}).total, std::size_t(11));
        // A percent sign is an ordinary character here. Taken as a LIKE wildcard it would match
        // all 30 notes.
        QCOMPARE(s.records->list("notes", {.search = "%"}).total, std::size_t(0));
        QCOMPARE(s.records->list("notes", {.search = "\"quoted"}).total, std::size_t(0));
        // odd texts are searched for as they are, never as query syntax
        for (const char* odd : {"   ", "a\"b", "ab*", "::", "NEAR", "x OR y", "é", "(((", "\\"})
            QCOMPARE(s.records->list("notes", {.search = odd}).total, std::size_t(0));
        // paging keeps the total
        auto page = s.records->list("notes", {.limit = 5, .offset = 10});
        QCOMPARE(page.total, std::size_t(30));
        QCOMPARE(page.items.size(), std::size_t(5));
        // Newest first, position 0 is made[29], so an offset of 10 lands on made[19].
        QCOMPARE(page.items.front()["id"], Json(made[19]));
    }

    // The step from request parameters to a ListQuery, without a database. Names in snake case are
    // turned into the field's form, and siteId is accepted although notes() does not declare it as
    // a filter.
    void queryNamesMapOntoFilters() {
        auto c = notes();
        auto q = svc::ListQuery::fromQuery(c, {{"patient_id", "p1"},
                                               {"site_id", "s1"},
                                               {"status", ""},
                                               {"q", "bp"},
                                               {"limit", "20"},
                                               {"page", "3"},
                                               {"unknown", "x"}});
        // The empty status and the unknown name are both left out. Kept as a filter, an empty
        // status would ask for documents whose status is empty instead of not filtering.
        QCOMPARE(q.equals,
                 (std::map<std::string, std::string>{{"patientId", "p1"}, {"siteId", "s1"}}));
        QCOMPARE(q.search, std::string("bp"));
        QCOMPARE(q.limit, std::size_t(20));
        // Pages count from 1, so page 3 at 20 a page skips (3 - 1) * 20 = 40.
        QCOMPARE(q.offset, std::size_t(40));
        QCOMPARE(svc::ListQuery::fromQuery(c, {{"limit", "999999"}}).limit, std::size_t(10000));
        // This value does not fit in 32 bits. It must still end at the upper bound, not wrap round
        // to some small limit or be refused.
        QCOMPARE(svc::ListQuery::fromQuery(c, {{"limit", "99999999999"}}).limit,
                 std::size_t(10000));
        // No limit, or an empty one, asks for the whole list; a page number alone pages by
        // the store's page.
        QVERIFY(!svc::ListQuery::fromQuery(c, {{"limit", ""}}).limit);
        QVERIFY(!svc::ListQuery::fromQuery(c, {{"status", "OPEN"}}).limit);
        const auto paged = svc::ListQuery::fromQuery(c, {{"page", "2"}});
        QCOMPARE(paged.limit, std::size_t(10000));
        QCOMPARE(paged.offset, std::size_t(10000));
        // A limit that is too large is lowered, but a negative one is refused, as is a date that
        // cannot be read.
        QVERIFY_THROWS_EXCEPTION(svc::HttpError, svc::ListQuery::fromQuery(c, {{"limit", "-3"}}));
        QVERIFY_THROWS_EXCEPTION(svc::HttpError,
                                 svc::ListQuery::fromQuery(c, {{"dateTo", "soon"}}));
    }

    // listJson() builds its text for the reply, so it is checked against list(): the same first
    // document, the total of all matches (3) and not of the page (2), and the limit that was asked
    // for.
    void listJsonIsTheSameList() {
        Store s;
        for (int i = 0; i < 3; ++i) {
            std::string title(1, 't');
            title += std::to_string(i);
            s.records->create("notes", {{"title", title}, {"n", i + 0.5}});
        }
        Json j = Json::parse(s.records->listJson("notes", {.limit = 2}));
        QCOMPARE(j["total"], Json(3));
        QCOMPARE(j["limit"], Json(2));
        QCOMPARE(j["data"].size(), std::size_t(2));
        QCOMPARE(j["data"][0], s.records->list("notes", {}).items[0]);
    }

    // Declaring a collection with a filter it did not have before must index the documents already
    // stored. Without that step the new filter would miss both notes, since they were written when
    // "ward" was not indexed.
    void newFiltersIndexExistingDocuments() {
        Store s;
        s.records->create("notes", {{"title", "a"}, {"ward", "W1"}});
        s.records->create("notes", {{"title", "b"}, {"ward", "W2"}});
        auto c = notes();
        c.filters["ward"] = "ward";
        // A second Records on the same database stands for a program started again with a changed
        // declaration.
        svc::Records again(*s.db);
        again.declare(c);
        QCOMPARE(again.list("notes", {.equals = {{"ward", "W2"}}}).total, std::size_t(1));
    }

    // Asks SQLite how it would run the two basic list queries. A lost index would leave the
    // results right and only make them slow, so no other kind of check would notice it.
    void listsUseTheIndexes() {
        Store s;
        auto plan = [&](const std::string& sql, const std::vector<svc::Value>& params) {
            std::string out;
            s.db->read([&](svc::Conn& c) {
                // Column 3 of EXPLAIN QUERY PLAN holds the readable description of a step, such as
                // "SEARCH i USING ..."; the columns before it are ids.
                for (const auto& r : c.query("EXPLAIN QUERY PLAN " + sql, params))
                    out += r.text(3) + "\n";
            });
            return out;
        };
        std::string filtered =
            plan("SELECT r.body FROM record_index i JOIN records r ON r.seq = i.seq WHERE "
                 "i.collection = ? AND i.field = ? AND i.value = ? ORDER BY i.seq DESC LIMIT 10",
                 {"notes", "status", "OPEN"});
        QVERIFY2(filtered.find("SEARCH i USING") != std::string::npos, filtered.c_str());
        // SEARCH means that an index narrows the rows, while SCAN walks a whole table. Finding the
        // first is not enough, since the joined table could still be scanned.
        QVERIFY2(filtered.find("SCAN") == std::string::npos, filtered.c_str());
        std::string plain = plan("SELECT r.body FROM records r WHERE r.collection = ? ORDER BY "
                                 "r.seq DESC LIMIT 10",
                                 {"notes"});
        QVERIFY2(plain.find("SEARCH r USING INDEX records_by_collection") != std::string::npos,
                 plain.c_str());
    }

    // Searches too short for a trigram, and searches made of digits, must agree with the longer
    // ones and stay in step with updates and removals.
    void shortAndDigitSearchesFollowEdits() {
        Store s;
        std::string a = s.records->create("notes", {{"title", "Ka 0772123456"}})["id"];
        std::string b = s.records->create("notes", {{"title", "Oka PT-000123"}})["id"];
        std::string c = s.records->create("notes", {{"title", "Zed 256772123000"}})["id"];
        using Ids = std::vector<std::string>;
        // one and two characters, any case; digits alone, anywhere in a run of digits
        QCOMPARE(s.ids({.search = "KA"}), (Ids{b, a}));
        QCOMPARE(s.ids({.search = "z"}), Ids{c});
        // The leading space is dropped for a short search: "Zed" opens the title with no space
        // before it, yet it is found. With nothing but spaces, as in the next check, the answer is
        // empty and not the whole collection.
        QCOMPARE(s.ids({.search = " z"}), Ids{c});
        QVERIFY(s.ids({.search = "  "}).empty());
        // "7721" sits in the middle of both 0772123456 and 256772123000, so a digit search is not
        // tied to the start of a number. The newer document c comes first.
        QCOMPARE(s.ids({.search = "7721"}), (Ids{c, a}));
        QCOMPARE(s.ids({.search = "123456"}), Ids{a});
        QCOMPARE(s.ids({.search = "000123"}), Ids{b});
        QCOMPARE(s.ids({.search = "0123"}), Ids{b});
        QCOMPARE(s.ids({.search = "2123000"}), Ids{c});
        // Six of these seven digits are in a's number, but a partial match must not count.
        QVERIFY(s.ids({.search = "1234567"}).empty());
        // an edit replaces the pieces; a removal drops them
        s.records->update("notes", a, {{"title", "Lu 0700999888"}});
        // Old pieces left behind by the update would still find a under its former number.
        QVERIFY(s.ids({.search = "123456"}).empty());
        QCOMPARE(s.ids({.search = "ka"}), Ids{b});
        QCOMPARE(s.ids({.search = "999"}), Ids{a});
        QCOMPARE(s.ids({.search = "lu"}), Ids{a});
        s.records->remove("notes", b);
        QVERIFY(s.ids({.search = "ka"}).empty());
        QVERIFY(s.ids({.search = "000123"}).empty());
    }

    // A new document's search rows are written at the commit: its own write finds it before,
    // and writers sharing a commit, some of them failing, leave exactly the stored ones.
    void newDocumentsAreSearchableInTheirWriteAndAfterASharedCommit() {
        // The write covers the cases in turn: created and searched, created and then updated,
        // created and then removed, all before the commit. Each search goes through list(tx, ...),
        // which has to see the rows this transaction has not yet committed.
        Store s;
        s.db->write([&](svc::Tx& tx) {
            const std::string a = s.records->create(tx, "notes", {{"title", "Ward 4711"}})["id"];
            QCOMPARE(s.records->list(tx, "notes", {.search = "ward"}).total, std::size_t(1));
            s.records->update(tx, "notes", a, {{"title", "Clinic 4712"}});
            const std::string b = s.records->create(tx, "notes", {{"title", "Ward 4713"}})["id"];
            s.records->remove(tx, "notes", b);
            QCOMPARE(s.records->list(tx, "notes", {.search = "4712"}).total, std::size_t(1));
            QCOMPARE(s.records->list(tx, "notes", {.search = "ward"}).total, std::size_t(0));
            // Many in one write: some written out on the way, the rest at the commit.
            std::vector<std::string> ids;
            for (int i = 0; i < 300; ++i)
                ids.push_back(s.records->create(
                    tx, "notes", {{"title", "Bed " + std::to_string(5000 + i)}})["id"]);
            // The edits touch a document from the start of the run and the very last one, so both
            // those already written out and those still waiting for the commit have to be replaced
            // correctly.
            s.records->update(tx, "notes", ids[5], {{"title", "Cot 5005"}});
            s.records->update(tx, "notes", ids[299], {{"title", "Cot 5299"}});
            s.records->remove(tx, "notes", ids[6]);
        });
        // Of 300 beds, two were renamed to cots and one was removed, which leaves 297.
        QCOMPARE(s.records->list("notes", {.search = "bed"}).total, std::size_t(297));
        QCOMPARE(s.ids({.search = "cot"}).size(), std::size_t(2));
        // These would come back if the rows written at the commit were made from the text at
        // creation and not from the latest one. "bed 5005" needs the old word beside the number,
        // as "Cot 5005" still contains 5005.
        for (const char* gone : {"5006", "bed 5005", "bed 5299"})
            QVERIFY(s.ids({.search = gone}).empty());
        QCOMPARE(s.ids({.search = "clinic"}).size(), std::size_t(1));
        QCOMPARE(s.ids({.search = "cl"}).size(), std::size_t(1));
        QVERIFY(s.ids({.search = "ward"}).empty());
        QVERIFY(s.ids({.search = "4713"}).empty());

        // Counts the writes that came back without an exception. It is atomic because eight
        // threads raise it, and it is read only after they have been joined.
        std::atomic<int> kept{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 25; ++i) {
                    const std::string title =
                        "Shared " + std::to_string(t) + "x" + std::to_string(100 + i);
                    try {
                        s.db->write([&](svc::Tx& tx) {
                            s.records->create(tx, "notes", {{"title", title}});
                            // Holding the write open for a moment gives the other threads time to
                            // queue up, which makes shared commits likely.
                            std::this_thread::sleep_for(std::chrono::microseconds(200));
                            // The throw comes after create(), so there is a document to undo. For
                            // each t it hits 5 of the 25 values of i, 40 of the 200 writes in all,
                            // and the others in the same commit must survive.
                            if ((i + t) % 5 == 0)
                                throw std::runtime_error("refused");
                        });
                        ++kept;
                    } catch (const std::runtime_error&) {
                    }
                }
            });
        for (auto& th : threads)
            th.join();
        QVERIFY(kept.load() < 200);
        QCOMPARE(s.records->list("notes", {.search = "shared"}).total, std::size_t(kept.load()));
        for (int t = 0; t < 8; ++t)
            for (int i = 0; i < 25; ++i) {
                // The "x" keeps the pieces apart: "3x107" can match only thread 3's title number
                // 107. Checking each title separately shows which were kept, where the total alone
                // could hide one lost and one wrongly stored.
                const std::string digits = std::to_string(t) + "x" + std::to_string(100 + i);
                QCOMPARE(s.ids({.search = digits}).size(), std::size_t((i + t) % 5 == 0 ? 0 : 1));
            }
        // The document from the first write is still found after the failed ones were undone.
        QCOMPARE(s.ids({.search = "4712"}).size(), std::size_t(1));
    }

    void aValueRepeatedInTheSearchedFieldsIsIndexedOnce() {
        Store s;
        const std::string id = s.records->create(
            "notes", {{"title", "0772123456"}, {"patient", {{"name", "0772123456"}}}})["id"];
        // Reads the indexed text directly, because a search finds the document whether a value was
        // stored once or twice. The row's rowid is the document's seq, and the row must exist, as
        // the result is used without a test.
        const auto storedText = [&] {
            return s.db->read([&](svc::Conn& c) {
                return c
                    .one("SELECT t.text FROM record_search t JOIN records r ON r.seq = t.rowid "
                         "WHERE r.id = ?",
                         {id})
                    ->text(0);
            });
        };
        QCOMPARE(storedText(), std::string("0772123456"));
        using Ids = std::vector<std::string>;
        for (const char* search : {"0772123456", "23456", "77"})
            QCOMPARE(s.ids({.search = search}), Ids{id});
        // The stored digits have no space in them, and a space inside a search is not skipped.
        QVERIFY(s.ids({.search = "0772 1"}).empty());
        // Once the two differ, each is searched again.
        s.records->update("notes", id,
                          {{"title", "0772 123456"}, {"patient", {{"name", "0772123456"}}}});
        // Distinct values are joined with a space in the order of the search fields. The next two
        // searches each match one half: "0772 1" is only in the title, "72123" only in the name.
        QCOMPARE(storedText(), std::string("0772 123456 0772123456"));
        QCOMPARE(s.ids({.search = "0772 1"}), Ids{id});
        QCOMPARE(s.ids({.search = "72123"}), Ids{id});
        s.records->remove("notes", id);
        QVERIFY(s.ids({.search = "0772"}).empty());
    }

    void aLargeBatchIsSearchableAndLeavesTheMergingAsItWas() {
        Store s;
        std::vector<Json> bodies;
        for (int i = 0; i < 300; ++i)
            bodies.push_back({{"title", "Batch " + std::to_string(1000 + i)}});
        s.db->write([&](svc::Tx& tx) { s.records->createMany(tx, "notes", std::move(bodies)); });
        // a small write after it, and the searches of every kind
        s.records->create("notes", {{"title", "Single 7777"}});
        // The batch runs from 1000 to 1299. "Batch 11" fits 1100 to 1199, so 100; "129" fits 1129
        // and 1290 to 1299, so 11. The rows cover a long text, a single letter and digits of
        // different lengths.
        for (const auto& [search, total] :
             std::vector<std::pair<std::string, std::size_t>>{{"Batch 11", 100},
                                                              {"b", 300},
                                                              {"129", 11},
                                                              {"1299", 1},
                                                              {"7777", 1},
                                                              {"Single", 1}})
            QCOMPARE(s.records->list("notes", {.search = search}).total, total);
        // FTS5 keeps a table's options in a companion table ending in _config. Whatever a large
        // batch does to automerge, both tables must hold 4 afterwards, or later small writes would
        // go on with a different merging setting.
        for (const char* table : {"record_search", "record_pieces"}) {
            const auto merge = s.db->read([&](svc::Conn& c) {
                return c.one(std::string("SELECT v FROM ") + table +
                             "_config WHERE k = 'automerge'");
            });
            QVERIFY(merge);
            QCOMPARE(merge->integer(0), std::int64_t(4));
        }
    }

    void aFileWithItsPiecesAsRowsIsIndexedAgain() {
        // A file from before the pieces' full-text table: its short and digit pieces were
        // rows of record_grams.
        QTemporaryDir dir;
        svc::Db db((dir.path() + "/clinic.db").toStdString());
        svc::Migrations steps = svc::Records::migrations();
        // Dropping the last migration gives a database with the earlier layout, to be filled by
        // hand. A migration added later has to be taken into account here, since pop_back()
        // removes just the newest one.
        steps.pop_back();
        db.migrate("core", steps);
        db.write([](svc::Tx& tx) {
            // Plain SQL is used because the present Records would write the new tables. The seq of
            // 7 ties the document, its search text and its grams together.
            tx.exec("INSERT INTO records (seq, collection, id, created_at, updated_at, body) "
                    "VALUES (7, 'notes', 'n1', 'x', 'x', ?)",
                    {Json{{"id", "n1"}, {"title", "Grace 0772123"}}.dump()});
            tx.exec("INSERT INTO record_search (rowid, text) VALUES (7, 'Grace 0772123')");
            tx.exec(
                "INSERT INTO record_grams VALUES ('notes', 'sgr', 7), ('notes', 'd0772123', 7)");
            tx.exec("INSERT INTO record_layout VALUES ('notes', 'as it was')");
        });
        // Running the full list on the older file adds the step left out above; declare() then has
        // to make the stored note searchable again.
        db.migrate("core", svc::Records::migrations());
        svc::Records records(db);
        records.declare(notes());
        // One search for each way in: two characters, one character in the other case, digits from
        // the start and the middle of the number, and a word long enough for trigrams.
        for (const char* search : {"gr", "G", "0772", "2123", "grace"}) {
            const auto found = records.list("notes", {.search = search});
            QCOMPARE(found.total, std::size_t(1));
            QCOMPARE(found.items.at(0)["id"], Json("n1"));
        }
        // Declared again as it is: nothing is indexed twice.
        svc::Records again(db);
        again.declare(notes());
        QCOMPARE(again.list("notes", {.search = "gr"}).total, std::size_t(1));
        // Removed through one Records and searched through the other: the index lives in the
        // database, not in the object.
        records.remove("notes", "n1");
        QCOMPARE(again.list("notes", {.search = "gr"}).total, std::size_t(0));
        QCOMPARE(again.list("notes", {.search = "0772"}).total, std::size_t(0));
    }

    void totalsPastTheCapAreCapped() {
        Store s;
        for (const char* title : {"Visit 0", "Visit 1", "Visit 2", "Visit 3", "Visit 10",
                                  "Visit 11", "Visit 12", "Visit 13"})
            s.records->create("notes", {{"title", title}, {"status", "OPEN"}});
        // Eight titles match, but counting stops at the cap of 5 and totalCapped says so. The page
        // itself is not affected.
        auto capped = s.records->list("notes", {.search = "visit", .limit = 3, .totalCap = 5});
        QCOMPARE(capped.total, std::size_t(5));
        QVERIFY(capped.totalCapped);
        QCOMPARE(capped.items.size(), std::size_t(3));
        // Exactly at the cap: "it 1" is in "Visit 1" and "Visit 10" to "Visit 13", five in all, so
        // the total is exact. The flag must mean more than 5, not 5 or more.
        auto exact = s.records->list("notes", {.search = "it 1", .totalCap = 5});
        QCOMPARE(exact.total, std::size_t(5));
        QVERIFY(!exact.totalCapped);
        auto filtered =
            s.records->list("notes", {.equals = {{"status", "OPEN"}}, .limit = 2, .totalCap = 5});
        QVERIFY(filtered.totalCapped);
        // a whole read counts what it gives
        auto all = s.records->list("notes", {.equals = {{"status", "OPEN"}}, .totalCap = 5});
        QCOMPARE(all.total, std::size_t(8));
        QVERIFY(!all.totalCapped);
        // the whole collection's count is kept, so it stays exact
        s.records->remove("notes", s.records->list("notes", {}).items[0]["id"]);
        // Seven are left after the removal, above the cap, yet the total is exact because there is
        // no filter or search to count through. It also shows that the kept count follows
        // removals.
        auto whole = s.records->list("notes", {.limit = 1, .totalCap = 5});
        QCOMPARE(whole.total, std::size_t(7));
        QVERIFY(!whole.totalCapped);
        Json j =
            Json::parse(s.records->listJson("notes", {.search = "v", .limit = 2, .totalCap = 5}));
        QCOMPARE(j["total"], Json(5));
        QCOMPARE(j["totalCapped"], Json(true));
    }

    // The result of several filters must not depend on which one the store starts from. The same
    // list is worked out in plain C++ from the rules that made the data and compared id by id.
    void severalFiltersGiveOneListWhicheverDrives() {
        // 7,200 OPEN and 4,500 on site s1 (both wider than the probe), p1 on 18 of them.
        Store s;
        std::vector<std::string> made;
        s.db->write([&](svc::Tx& tx) {
            for (int i = 0; i < 9000; ++i)
                made.push_back(s.records->create(tx, "notes",
                                                 {{"title", "n"},
                                                  {"status", i % 5 == 4 ? "DONE" : "OPEN"},
                                                  {"patientId", i % 500 == 0 ? "p1" : "p2"},
                                                  {"siteId", i % 2 ? "s1" : "s2"},
                                                  {"kind", i % 3 ? "a" : "b"}})["id"]);
        });
        // siteId and kind become filters after the 9,000 notes were stored, so the cases also rely
        // on declare() indexing what is there.
        auto c = notes();
        c.filters["siteId"] = "siteId";
        c.filters["kind"] = "kind";
        s.records->declare(c);
        // Walks downwards to give the newest first, as list() does; "made" is in order of
        // creation.
        auto expected = [&](int from, int to, const std::function<bool(int)>& keep) {
            std::vector<std::string> out;
            for (int i = to; i >= from; --i)
                if (keep(i))
                    out.push_back(made[static_cast<std::size_t>(i)]);
            return out;
        };
        const auto open = [](int i) { return i % 5 != 4; };
        const auto s1 = [](int i) { return i % 2 == 1; };
        const auto b = [](int i) { return i % 3 == 0; };
        struct Case {
            svc::ListQuery q;
            std::function<bool(int)> keep;
            std::size_t total;
        };
        // The totals follow from the remainders. In every ten notes, numbers 1, 3, 5 and 7 are
        // both OPEN and on s1, so 3,600; a third of those have kind "b", so 1,200. Odd multiples
        // of three are one in six, so 1,500.
        const std::vector<Case> cases = {
            // a narrow filter beside wide ones
            {{.equals = {{"status", "OPEN"}, {"patientId", "p1"}}},
             [&](int i) { return open(i) && i % 500 == 0; },
             18},
            // wide filters alike: counted by merging, paged by lookups
            {{.equals = {{"status", "OPEN"}, {"siteId", "s1"}}, .limit = 20},
             [&](int i) { return open(i) && s1(i); },
             3600},
            {{.equals = {{"status", "OPEN"}, {"siteId", "s1"}, {"kind", "b"}}, .limit = 7},
             [&](int i) { return open(i) && s1(i) && b(i); },
             1200},
            // a page short of its limit counts itself, also past the first
            {{.equals = {{"siteId", "s1"}, {"kind", "b"}}, .limit = 900, .offset = 1000},
             [&](int i) { return s1(i) && b(i); },
             1500},
            // past the end: nothing shown, the total still told
            {{.equals = {{"siteId", "s1"}, {"kind", "b"}}, .limit = 50, .offset = 5000},
             [&](int i) { return s1(i) && b(i); },
             1500},
            {{.equals = {{"status", "OPEN"}, {"siteId", "nowhere"}}}, [](int) { return false; }, 0},
        };
        for (const auto& k : cases) {
            const auto got = s.records->list("notes", k.q);
            QCOMPARE(got.total, k.total);
            QVERIFY(!got.totalCapped);
            auto all = expected(0, 8999, k.keep);
            // The offset is held to the size of the list, since the case with offset 5,000 over
            // 1,500 matches would otherwise move the iterator past the end. With offset 1,000 and
            // limit 900 the page is the remaining 500.
            const std::size_t from = std::min(k.q.offset, all.size());
            std::vector<std::string> page(
                all.begin() + static_cast<std::ptrdiff_t>(from),
                all.begin() + static_cast<std::ptrdiff_t>(
                                  std::min(all.size(), from + k.q.limit.value_or(all.size()))));
            std::vector<std::string> ids;
            for (const auto& d : got.items)
                ids.push_back(d.value("id", ""));
            QCOMPARE(ids, page);
        }
        // the cap still holds on a merged count
        auto capped = s.records->list(
            "notes",
            {.equals = {{"status", "OPEN"}, {"siteId", "s1"}}, .limit = 1, .totalCap = 100});
        QCOMPARE(capped.total, std::size_t(100));
        QVERIFY(capped.totalCapped);
    }

    // The dated notes are the three oldest of 10,050, so in newest-first order they come after the
    // first 10,000. Filtering just one page of matches would find none of them.
    void keptListsReadEveryMatch() {
        // More matches than a page can hold: the kept ones are found among all of them.
        Store s;
        std::vector<std::string> made;
        s.db->write([&](svc::Tx& tx) {
            for (int i = 0; i < 10050; ++i)
                made.push_back(
                    s.records->create(tx, "notes",
                                      {{"title", "n"},
                                       {"status", "DONE"},
                                       {"due", i < 3 ? Json("2020-01-0" + std::to_string(i + 1))
                                                     : Json(nullptr)}})["id"]);
        });
        // Dates written as YYYY-MM-DD sort correctly as text. The test for empty is needed because
        // an empty text sorts before any date and would let undated notes in. Of the three dates,
        // the first two pass.
        const auto early = [](const std::string& due) {
            return !due.empty() && due < "2020-01-03";
        };
        Json j = Json::parse(
            s.records->listJsonWhere("notes", {.equals = {{"status", "DONE"}}}, "due", early));
        QCOMPARE(j["total"], Json(2));
        QCOMPARE(j["data"].size(), std::size_t(2));
        QCOMPARE(j["data"][0]["id"], Json(made[1]));
        QCOMPARE(j["data"][1]["id"], Json(made[0]));
        // Offset and limit apply to the documents the function kept, not to the stored ones:
        // skipping one of the two leaves the oldest, and the total stays 2.
        Json paged = Json::parse(s.records->listJsonWhere(
            "notes", {.equals = {{"status", "DONE"}}, .limit = 1, .offset = 1}, "due", early));
        QCOMPARE(paged["total"], Json(2));
        QCOMPARE(paged["data"].size(), std::size_t(1));
        QCOMPARE(paged["data"][0]["id"], Json(made[0]));
    }

    void shapedRowsAndPairCounts() {
        Store s;
        s.records->create("notes", {{"title", "a"}, {"status", "OPEN"}, {"patientId", "p1"}});
        s.records->create("notes", {{"title", "b"}, {"status", "OPEN"}, {"patientId", "p1"}});
        s.records->create("notes", {{"title", "c"}, {"status", "DONE"}, {"patientId", "p1"}});
        s.records->create("notes", {{"title", "d \"q\""}, {"patientId", "p2"}});
        s.db->read([&](svc::Conn& c) {
            using Pair = std::pair<std::string, std::string>;
            // The key is the pair of field values, and a document without a status is counted
            // under an empty text rather than left out.
            const std::map<Pair, std::size_t> want = {
                {{"p1", "OPEN"}, 2}, {{"p1", "DONE"}, 1}, {{"p2", ""}, 1}};
            QCOMPARE(s.records->countBy(c, "notes", "patientId", "status"), want);
            // Starts at a wrong value on purpose, so the check shows that rowsJson() sets it.
            std::size_t n = 9;
            const Json rows =
                Json::parse(s.records->rowsJson(c, "notes", {.equals = {{"patientId", "p2"}}},
                                                {{"name", "title"}, {"state", "status"}}, n));
            QCOMPARE(n, std::size_t(1));
            // Each pair in the shape is the output name, then the document field. The quotes in
            // the title must survive as valid JSON, and the missing status comes out as an empty
            // text, not as null.
            QCOMPARE(rows, Json::array({{{"name", "d \"q\""}, {"state", ""}}}));
            const Json open = Json::parse(s.records->rowsJson(
                c, "notes", {.equals = {{"status", "OPEN"}}}, {{"t", "title"}}, n));
            QCOMPARE(open, Json::array({{{"t", "b"}}, {{"t", "a"}}}));
            QCOMPARE(n, std::size_t(2));
        });
    }

    // The expected step names the table that should drive the query. SQLite describes a full-text
    // lookup as a SCAN of a virtual table, so SCAN is the wanted word in three rows. The last has
    // no search text, so a filter has to drive.
    void searchesAndFiltersUseTheIndexes_data() {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("driver");
        QTest::newRow("trigram") << "grace"
                                 << "SCAN t VIRTUAL TABLE";
        QTest::newRow("two characters") << "gr"
                                        << "SCAN g VIRTUAL TABLE";
        QTest::newRow("digits") << "0772"
                                << "SCAN g VIRTUAL TABLE";
        QTest::newRow("filters alone") << ""
                                       << "SEARCH i USING PRIMARY KEY";
    }

    void searchesAndFiltersUseTheIndexes() {
        QFETCH(QString, search);
        QFETCH(QString, driver);
        Store s;
        s.records->create("notes", {{"title", "Grace 0772"}, {"status", "OPEN"}});
        // explain() gives the plan for the store's own query, unlike listsUseTheIndexes, which
        // writes its SQL out by hand.
        const std::string plan =
            s.records->explain("notes", {.equals = {{"status", "OPEN"}, {"patientId", "p1"}},
                                         .search = search.toStdString()});
        QVERIFY2(plan.find(driver.toStdString()) != std::string::npos, plan.c_str());
        QVERIFY2(plan.find("SCAN r") == std::string::npos, plan.c_str());
        QVERIFY2(plan.find("SCAN x") == std::string::npos, plan.c_str());
        // TEMP B-TREE appears when SQLite has to sort or group rows itself. Its absence means the
        // newest-first order comes from the index, so a page need not collect all matches first.
        QVERIFY2(plan.find("TEMP B-TREE") == std::string::npos, plan.c_str());
    }

    // A call names its page (one page at most: more is refused rather than cut), or names
    // none and gets every match with its exact total; one bounded on purpose takes what it
    // names.
    void aReadPastAPageIsWholeOrRefused() {
        Store s;
        const std::size_t n = svc::ListQuery::kPage + 1;
        std::vector<Json> bodies;
        for (std::size_t i = 0; i < n; ++i)
            bodies.push_back({{"title", "Note " + std::to_string(i)}, {"status", "OPEN"}});
        s.db->write([&](svc::Tx& tx) { s.records->createMany(tx, "notes", std::move(bodies)); });
        svc::ListQuery past;
        past.limit = n;
        // A logic_error and not an HttpError: asking for more than a page is a mistake in the
        // calling code, not bad input from a request.
        QVERIFY_THROWS_EXCEPTION(std::logic_error, s.records->list("notes", past));
        QVERIFY_THROWS_EXCEPTION(std::logic_error, s.records->listJson("notes", past));
        svc::ListQuery page;
        page.limit = svc::ListQuery::kPage;
        QCOMPARE(s.records->list("notes", page).items.size(), svc::ListQuery::kPage);
        // Without a limit: the plain list, a search, a filter, from an offset, as JSON, shaped.
        struct Whole {
            svc::ListQuery q;
            std::size_t n;
        };
        // One document more than a page holds, so a hidden cut at the page size would show. In the
        // last case the total is n - 10: with no limit it counts what is returned, whereas a
        // limited page tells all matches.
        for (const Whole& w : {Whole{{}, n}, Whole{{.search = "note"}, n},
                               Whole{{.equals = {{"status", "OPEN"}}}, n},
                               Whole{{.equals = {{"status", "OPEN"}}, .offset = 10}, n - 10}}) {
            const auto got = s.records->list("notes", w.q);
            QCOMPARE(got.items.size(), w.n);
            QCOMPARE(got.total, w.n);
            QVERIFY(!got.totalCapped);
        }
        const Json j = Json::parse(s.records->listJson("notes", {.search = "note"}));
        QCOMPARE(j["data"].size(), n);
        QCOMPARE(j["total"], Json(n));
        // No limit was asked for, so the reply names the number of documents it holds.
        QCOMPARE(j["limit"], Json(n));
        QCOMPARE(j["totalCapped"], Json(false));
        s.db->read([&](svc::Conn& c) {
            std::size_t count = 0;
            const Json rows =
                Json::parse(s.records->rowsJson(c, "notes", {}, {{"t", "title"}}, count));
            QCOMPARE(count, n);
            QCOMPARE(rows.size(), n);
            // The oldest note is the last row, which shows that the extra document is really there
            // and that the order holds to the end.
            QCOMPARE(rows.back()["t"], Json("Note 0"));
            QCOMPARE(svc::listAll(c, *s.records, "notes", {}).size(), n);
            const auto open = svc::listWhere(c, *s.records, "notes", "status", "OPEN");
            QCOMPARE(open.size(), n);
            QCOMPARE(open.back().value("title", ""), std::string("Note 0")); // newest first
            // The count of 3 is a bound the caller chose, so the result is cut to it even though
            // many more match.
            QCOMPARE(svc::listFirst(c, *s.records, "notes", "status", "OPEN", 3).size(),
                     std::size_t(3));
        });
    }
};

// Makes a main() that runs the test slots with a QCoreApplication, so no display is needed. The
// .moc file has to be included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(TestRecords)
#include "test_records.moc"
