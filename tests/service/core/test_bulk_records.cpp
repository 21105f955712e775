// Many documents made in one go: the same documents, counts and search hits as made one by one,
// and a batch's search rows right after savepoints rolled back, updates and searches inside it.
#include "core/records.h"

#include <QTemporaryDir>
#include <QtTest>

using svc::Json;

namespace {

using K = svc::FieldRule::Kind;

// Only name is declared with a rule; phone, code, ward and tags are stored and searched or
// filtered without one. A filter pair ends in the document's field, and the tests filter by that
// second name: tags, not tag.
svc::Collection people() {
    return {.name = "people",
            .fields = {{.name = "name", .kind = K::Text, .required = true, .label = "Name"}},
            .filters = {{"ward", "ward"}, {"tag", "tags"}},
            .search = {"name", "phone", "code"},
            .label = "person"};
}

// Members go in reverse order of declaration: records first, since it was built on *db, then the
// database, and the temporary folder last, so the database is closed before its folder is deleted.
struct Store {
    QTemporaryDir dir;
    std::unique_ptr<svc::Db> db;
    std::unique_ptr<svc::Records> records;
    Store() {
        db = std::make_unique<svc::Db>((dir.path() + "/clinic.db").toStdString());
        db->migrate("core", svc::Records::migrations());
        records = std::make_unique<svc::Records>(*db);
        records->declare(people());
        records->declare({.name = "plain", .label = "plain record"}); // nothing searched
    }
    // The names a list finds, in its order.
    QStringList names(const svc::ListQuery& q, const std::string& collection = "people") {
        QStringList out;
        for (const auto& d : records->list(collection, q).items)
            out << QString::fromStdString(d.value("name", ""));
        return out;
    }
    svc::ListQuery search(const std::string& text) {
        svc::ListQuery q;
        q.search = text;
        return q;
    }
};

// Forty documents whose fields overlap in different ways. For i = 17: name "Nakato 17 Amina",
// phone 0772100017, code PT-17, ward A since 17 % 3 is 2, tag t1. Ward B goes to the 13 multiples
// of 3.
std::vector<Json> bodies() {
    std::vector<Json> out;
    for (int i = 1; i <= 40; ++i) {
        const QString n = QString::number(i);
        out.push_back(
            {{"name",
              QStringLiteral("Nakato %1 %2").arg(n, i % 2 ? "Amina" : "Grace").toStdString()},
             {"phone", QString::number(772100000 + i).prepend('0').toStdString()},
             {"code", ("PT-" + n).toStdString()},
             {"ward", i % 3 ? "A" : "B"},
             {"tags", Json::array({("t" + QString::number(i % 4)).toStdString()})}});
    }
    return out;
}

// What a document says, less what differs between any two stores.
Json kept(Json d) {
    // Ids and times are set by the store, so two equal documents would differ here. The copy is
    // changed, the caller's document is not.
    for (const char* k : {"id", "createdAt", "updatedAt"})
        d.erase(k);
    return d;
}

} // namespace

class TestBulkRecords : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The texts differ in length and in what they match: 772 stands in all forty phones, 100012 in
    // just that of i = 12, zebra in nothing. With both columns empty the plain list is compared.
    // grace in ward A leaves 14 documents, the 20 even ones less the 6 that are multiples of 3.
    void manyAtOnceAsOneByOne_data() {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("ward");
        QTest::newRow("every one") << ""
                                   << "";
        QTest::newRow("a name (phrase)") << "amina"
                                         << "";
        QTest::newRow("one letter") << "g"
                                    << "";
        QTest::newRow("two letters") << "ce"
                                     << "";
        QTest::newRow("digits of a phone") << "100012"
                                           << "";
        QTest::newRow("three common digits") << "772"
                                             << "";
        QTest::newRow("a code") << "PT-17"
                                << "";
        QTest::newRow("a filter") << ""
                                  << "B";
        QTest::newRow("a search and a filter") << "grace"
                                               << "A";
        QTest::newRow("nothing matches") << "zebra"
                                         << "";
    }
    void manyAtOnceAsOneByOne() {
        QFETCH(QString, search);
        QFETCH(QString, ward);
        // single is the yardstick: its bodies go in through one create after another, while bulk
        // gets the same forty in one createMany inside one write.
        Store single, bulk;
        std::vector<Json> made, madeBulk;
        for (const auto& b : bodies())
            made.push_back(single.records->create("people", b));
        bulk.db->write(
            [&](svc::Tx& tx) { madeBulk = bulk.records->createMany(tx, "people", bodies()); });
        QCOMPARE(madeBulk.size(), made.size());
        for (std::size_t i = 0; i < made.size(); ++i) {
            QCOMPARE(kept(madeBulk[i]).dump(), kept(made[i]).dump());
            const std::string id = madeBulk[i]["id"].get<std::string>();
            // What createMany returned must also be what it stored, id and times included, as this
            // compares whole documents.
            QCOMPARE(bulk.records->get("people", id)->dump(), madeBulk[i].dump());
            QVERIFY(madeBulk[i]["createdAt"].is_string());
        }
        QCOMPARE(bulk.records->count("people"), single.records->count("people"));
        svc::ListQuery q;
        q.search = search.toStdString();
        if (!ward.isEmpty())
            q.equals.emplace("ward", ward.toStdString());
        const auto a = single.records->list("people", q), b = bulk.records->list("people", q);
        QCOMPARE(b.total, a.total);
        QCOMPARE(bulk.names(q), single.names(q));
    }

    void refusedBodyStoresNothing() {
        Store s;
        s.records->create("people", {{"name", "Kept"}});
        auto list = bodies();
        // The sixth body is the bad one, so five good ones stand before it in the list. None of
        // them may stay behind.
        list[5] = {{"phone", "0772"}}; // no name
        try {
            s.db->write([&](svc::Tx& tx) { s.records->createMany(tx, "people", list); });
            QFAIL("a body without a name was stored");
        } catch (const svc::HttpError& e) {
            QCOMPARE(e.status, 400);
            QCOMPARE(e.message(), std::string("Name is required."));
        }
        QCOMPARE(s.records->count("people"), std::size_t(1));
        QCOMPARE(s.records->list("people", {}).total, std::size_t(1));
        // The other refused bodies have Nakato in their names, and Kept holds neither text. A hit
        // here would be a search row left by a document that isn't stored.
        QCOMPARE(s.names(s.search("nakato")), QStringList());
        QCOMPARE(s.names(s.search("na")), QStringList());
    }

    void ownIdsAreKeptAndRefusedWhenTaken() {
        Store s;
        s.records->create("people", {{"id", "p-1"}, {"name", "First"}});
        std::vector<Json> made;
        s.db->write([&](svc::Tx& tx) {
            made = s.records->createMany(tx, "people", {{{"id", "p-2"}, {"name", "Second"}}});
        });
        QCOMPARE(made[0]["id"], Json("p-2"));
        try {
            s.db->write([&](svc::Tx& tx) {
                // p-3 is free and comes first, p-1 is taken. The clash must undo both, so p-3 is
                // found neither by id nor by search and the count stays at First and Second.
                s.records->createMany(
                    tx, "people",
                    {{{"id", "p-3"}, {"name", "Third"}}, {{"id", "p-1"}, {"name", "Again"}}});
            });
            QFAIL("a taken id was stored again");
        } catch (const svc::HttpError& e) {
            QCOMPARE(e.status, 409);
        }
        QVERIFY(!s.records->get("people", "p-3"));
        QCOMPARE(s.names(s.search("third")), QStringList());
        QCOMPARE(s.records->count("people"), std::size_t(2));
    }

    // Rows undone by a savepoint, documents changed or removed inside the batch, and a search
    // half-way: the batch's rows are those of the documents as they are finally stored.
    void batchRowsFollowWhatIsStored() {
        Store s;
        // Made before the batch opens, so its search rows are already stored when the batch
        // changes its name.
        const std::string old = s.records->create("people", {{"name", "Older Opio"}})["id"];
        s.db->write([&](svc::Tx& tx) {
            // The batch is tied to this transaction and lasts until finish() below; the creates,
            // updates and removes in between go through the ordinary calls with the same tx.
            svc::Records::SearchBatch batch(*s.records, tx);
            s.records->create(tx, "people", {{"name", "Amina Kept"}});
            const std::string changed =
                s.records->create(tx, "people", {{"name", "Brian Before"}})["id"];
            const std::string gone =
                s.records->create(tx, "people", {{"name", "Cate Removed"}})["id"];
            s.records->create(tx, "plain", {{"name", "Plain Amina"}});
            // As the import undoes a row: its change to the kept count goes with it.
            tx.exec("SAVEPOINT row");
            // ROLLBACK TO undoes rows in the database, not what the Tx object holds, so the counts
            // are marked before the create and put back after the rollback. The savepoint outlives
            // ROLLBACK TO, hence the RELEASE.
            auto counts = tx.countsMark();
            s.records->create(tx, "people", {{"name", "Dan Undone"}});
            tx.exec("ROLLBACK TO row");
            tx.restoreCounts(counts);
            tx.exec("RELEASE row");
            // A search in the batch finds what the batch made so far.
            QCOMPARE(s.names(s.search("amina")), QStringList({"Amina Kept"}));
            s.records->update(tx, "people", changed, {{"name", "Brian After"}});
            s.records->remove(tx, "people", gone);
            s.records->update(tx, "people", old, {{"name", "Older Okello"}});
            s.records->create(tx, "people", {{"name", "Eve Late"}});
            tx.exec("SAVEPOINT row");
            counts = tx.countsMark();
            s.records->create(tx, "people", {{"name", "Fred Undone"}});
            // This search runs inside the savepoint, unlike the first one, and must see Fred. The
            // rollback then has to take away whatever rows the search needed, or undone and un
            // would still find him after the commit.
            QCOMPARE(s.names(s.search("undone")), QStringList({"Fred Undone"}));
            tx.exec("ROLLBACK TO row");
            tx.restoreCounts(counts);
            tx.exec("RELEASE row");
            batch.finish();
        });
        // Read after the commit. k stands in Kept and in Okello, so it gives two names; un would
        // hit just the two names that were rolled back.
        for (const auto& [text, want] : std::vector<std::pair<std::string, QStringList>>{
                 {"amina", {"Amina Kept"}},
                 {"after", {"Brian After"}},
                 {"before", {}},
                 {"removed", {}},
                 {"undone", {}},
                 {"un", {}},
                 {"okello", {"Older Okello"}},
                 {"opio", {}},
                 {"late", {"Eve Late"}},
                 {"k", {"Amina Kept", "Older Okello"}}})
            QCOMPARE(s.names(s.search(text)), want);
        QCOMPARE(s.records->count("people"), std::size_t(4));
        QCOMPARE(s.names({}, "plain"), QStringList({"Plain Amina"}));
    }

    // A batch left by an exception writes nothing: its transaction rolls back whole.
    void batchLeftByAnExceptionRollsBack() {
        Store s;
        try {
            s.db->write([&](svc::Tx& tx) {
                // Unwinding destroys the batch without finish() having run, and then the
                // transaction rolls back.
                svc::Records::SearchBatch batch(*s.records, tx);
                s.records->create(tx, "people", {{"name", "Never Stored"}});
                throw svc::HttpError::badRequest("stop");
            });
        } catch (const svc::HttpError&) {
        }
        QCOMPARE(s.records->count("people"), std::size_t(0));
        // The next write is no part of a batch.
        s.records->create("people", {{"name", "Stored Now"}});
        QCOMPARE(s.names(s.search("stored")), QStringList({"Stored Now"}));
    }

    // An update writes only the rows that changed; what it leaves must still be found.
    void updatesKeepTheUnchangedRows() {
        Store s;
        const std::string id =
            s.records->create("people", {{"name", "Amina Nakato"},
                                         {"phone", "0772123456"},
                                         {"ward", "A"},
                                         {"tags", Json::array({"x", "y"})}})["id"];
        // The body gives just the changed fields; name and ward stay. Tag y is in both lists, x
        // goes and z comes, so one update covers a row kept, one removed and one added.
        s.records->update("people", id,
                          {{"phone", "0772999888"}, {"tags", Json::array({"y", "z"})}});
        const auto by = [](const std::string& field, const std::string& value) {
            svc::ListQuery q;
            q.equals.emplace(field, value);
            return q;
        };
        QCOMPARE(s.names(by("tags", "y")), QStringList({"Amina Nakato"}));
        QCOMPARE(s.names(by("tags", "x")), QStringList());
        QCOMPARE(s.names(by("tags", "z")), QStringList({"Amina Nakato"}));
        // amina and am come from the untouched name, 999888 and 88 from the new phone, and 123456
        // was in the old one.
        for (const auto& [text, found] : std::vector<std::pair<std::string, bool>>{
                 {"amina", true}, {"999888", true}, {"123456", false}, {"am", true}, {"88", true}})
            QCOMPARE(s.names(s.search(text)).size(), found ? 1 : 0);
        // ward is a filter and not a searched field, so the name's search rows must come through
        // this update as they were.
        s.records->update("people", id, {{"ward", "B"}});
        QCOMPARE(s.names(s.search("amina")), QStringList({"Amina Nakato"}));
        QCOMPARE(s.names(by("ward", "B")), QStringList({"Amina Nakato"}));
    }
};

QTEST_GUILESS_MAIN(TestBulkRecords)
#include "test_bulk_records.moc"
