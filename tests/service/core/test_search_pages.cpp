// Searches of three or more characters give the page and total a plain scan of the documents
// gives, whichever way the store finds the page (on a server: the trigram index's page and
// total at once, or past the cap the newest documents tested one by one), over a table of
// common, rare, clustered and filtered terms, both orders, offsets and capped totals.
#include "service_harness.h"

#include "core/crypto.h"
#include "core/records.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using svc::Json;

namespace {

constexpr int kPeople = 3000;

svc::Collection people(const std::string& name, bool newestFirst) {
    return {.name = name,
            .filters = {{"ward", "ward"}, {"tag", "tags"}},
            .search = {"name", "code"},
            .newestFirst = newestFirst,
            .label = "person"};
}

// Document i's name: "Nakato" on every second one, "Achieng" on the oldest half only (many
// matches, none among the newest), "Zawadi" on a few.
std::string nameOf(int i) {
    std::string n = i % 2 == 0 ? "Nakato" : "Okello";
    n += i < kPeople / 2 ? " Achieng" : " Mugisha";
    if (i % 500 == 7)
        n += " Zawadi";
    return n + (i % 3 == 0 ? " Amina" : " Grace");
}

// a then b (GCC 12 warns wrongly about a text literal added before a temporary string).
std::string cat(std::string a, const std::string& b) {
    a += b;
    return a;
}

std::string lowered(std::string s) {
    for (char& ch : s)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

struct Store {
    QTemporaryDir dir;
    std::unique_ptr<svc::Db> db;
    std::unique_ptr<svc::Records> records;
    std::vector<std::string> ids; // in the order made
    Store() {
        if (harness::onServer())
            db = std::make_unique<svc::Db>(
                svc::Db::Server{harness::testServerUrl(),
                                cat("search_", svc::crypto::randomHex(6))},
                svc::Db::Options{});
        else
            db = std::make_unique<svc::Db>((dir.path() + "/clinic.db").toStdString());
        db->migrate("core", svc::Records::migrations());
        records = std::make_unique<svc::Records>(*db);
        declare();
        db->write([&](svc::Tx& tx) {
            std::vector<Json> bodies, oldest, others;
            for (int i = 0; i < kPeople; ++i) {
                Json b = {{"id", cat("p", std::to_string(i))},
                          {"name", nameOf(i)},
                          {"code", cat("PT-", std::to_string(100000 + i))},
                          {"ward", i % 3 == 0 ? "A" : "B"},
                          {"tags", Json::array({cat("t", std::to_string(i % 4))})}};
                ids.push_back(b["id"]);
                bodies.push_back(b);
                oldest.push_back(b);
                if (i % 6 == 0)
                    others.push_back(b);
            }
            records->createMany(tx, "people", std::move(bodies));
            records->createMany(tx, "oldest", std::move(oldest));
            // The same texts in another collection never reach these lists.
            records->createMany(tx, "others", std::move(others));
        });
    }
    void declare() {
        records->declare(people("people", true));
        records->declare(people("oldest", false));
        records->declare(people("others", true));
    }
};

struct Expected {
    std::vector<std::string> page;
    std::size_t total = 0;
    bool capped = false;
};

// The page and total by reading every document.
Expected scan(const std::vector<std::string>& ids, bool newestFirst, const svc::ListQuery& q) {
    std::vector<std::string> all;
    for (int k = 0; k < kPeople; ++k) {
        const int i = newestFirst ? kPeople - 1 - k : k;
        const std::string text = lowered(cat(nameOf(i) + " PT-", std::to_string(100000 + i)));
        if (text.find(lowered(q.search)) == std::string::npos)
            continue;
        if (q.equals.count("ward") && q.equals.at("ward") != (i % 3 == 0 ? "A" : "B"))
            continue;
        if (q.equals.count("tags") && q.equals.at("tags") != cat("t", std::to_string(i % 4)))
            continue;
        all.push_back(ids[static_cast<std::size_t>(i)]);
    }
    Expected e;
    for (std::size_t k = q.offset; k < all.size() && (!q.limit || e.page.size() < *q.limit); ++k)
        e.page.push_back(all[k]);
    // Only a page's total is capped: a whole read counts what it gives.
    e.capped = q.limit && all.size() > q.totalCap;
    e.total = e.capped ? q.totalCap : all.size();
    return e;
}

} // namespace

class TestSearchPages : public QObject {
    Q_OBJECT

    std::unique_ptr<Store> _store;

    void compareAll() {
        struct Case {
            const char* name;
            svc::ListQuery q;
        };
        const std::vector<Case> cases = {
            {"common", {.search = "nakato", .limit = 50}},
            {"common, any case", {.search = "NaKaTo", .limit = 50}},
            {"common, a later page", {.search = "nakato", .limit = 50, .offset = 400}},
            {"common, one", {.search = "grace", .limit = 1}},
            {"common, past the end", {.search = "nakato", .limit = 50, .offset = 1600}},
            {"common, the last few", {.search = "nakato", .limit = 50, .offset = 1480}},
            {"many, but none among the newest", {.search = "achieng", .limit = 50}},
            {"many, none among the newest, a later page",
             {.search = "achieng", .limit = 20, .offset = 700}},
            {"rare", {.search = "zawadi", .limit = 50}},
            {"none", {.search = "qqq", .limit = 50}},
            {"across words", {.search = "ato Ach", .limit = 50}},
            {"a code", {.search = "PT-1029", .limit = 50}},
            {"with a filter", {.equals = {{"ward", "A"}}, .search = "nakato", .limit = 30}},
            {"with two filters",
             {.equals = {{"ward", "B"}, {"tags", "t1"}}, .search = "okello", .limit = 25}},
            {"filtered to nothing",
             {.equals = {{"ward", "A"}, {"tags", "t9"}}, .search = "nakato", .limit = 25}},
            {"a capped total", {.search = "grace", .limit = 40, .totalCap = 100}},
            // Past the cap the newest documents are tested one by one.
            {"capped, walked", {.search = "nakato", .limit = 10, .totalCap = 100}},
            {"capped, walked, a later page",
             {.search = "nakato", .limit = 10, .offset = 30, .totalCap = 100}},
            {"capped, walked with a filter",
             {.equals = {{"ward", "A"}}, .search = "amina", .limit = 10, .totalCap = 100}},
            {"capped, none among the newest", {.search = "achieng", .limit = 10, .totalCap = 100}},
            {"every match", {.search = "mugisha"}},
        };
        for (const char* collection : {"people", "oldest"}) {
            const bool newestFirst = std::string(collection) == "people";
            for (const auto& c : cases) {
                const auto got = _store->records->list(collection, c.q);
                const Expected want = scan(_store->ids, newestFirst, c.q);
                std::vector<std::string> ids;
                for (const auto& d : got.items)
                    ids.push_back(d.value("id", ""));
                const QByteArray what = QByteArray(collection) + ": " + c.name;
                QVERIFY2(ids == want.page, what.constData());
                QVERIFY2(got.total == want.total, what.constData());
                QVERIFY2(got.totalCapped == want.capped, what.constData());
                // The reply the routes send says the same.
                const Json j = Json::parse(_store->records->listJson(collection, c.q));
                QVERIFY2(j["data"].size() == want.page.size(), what.constData());
                QVERIFY2(j["total"] == Json(want.total), what.constData());
            }
        }
    }

private Q_SLOTS:
    void initTestCase() { _store = std::make_unique<Store>(); }

    void pagesAreThoseOfAPlainScan() { compareAll(); }

    void searchesFollowEditsAndRemovals() {
        Store s;
        svc::Records& r = *s.records;
        r.update("people", "p2999", {{"name", "Kyomuhendo"}});
        r.remove("people", "p2997");
        const auto got = r.list("people", {.search = "okello", .limit = 3});
        std::vector<std::string> ids;
        for (const auto& d : got.items)
            ids.push_back(d.value("id", ""));
        QCOMPARE(ids, (std::vector<std::string>{"p2995", "p2993", "p2991"}));
        QCOMPARE(got.total, std::size_t(kPeople / 2 - 2));
        QCOMPARE(r.list("people", {.search = "kyomuhendo"}).total, std::size_t(1));
    }

    void serverRowsCopiedInWithoutTheirCollectionAreNamed() {
        if (!harness::onServer())
            QSKIP("a server's search rows only");
        // A clinic moved onto the server copies its search rows before its records.
        _store->db->write(
            [&](svc::Tx& tx) { tx.exec("UPDATE record_search SET collection = NULL"); });
        _store->declare();
        compareAll();
    }
};

QTEST_GUILESS_MAIN(TestSearchPages)
#include "test_search_pages.moc"
