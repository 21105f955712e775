// The documents holding any of several values of a filtered field, read at once, are those of
// one list filtered on each value, and the first of a value is that list's first: in the same
// order, with values asked twice or never stored, many values, list fields, another
// collection's rows under the same values, and the fields alone read as the documents hold them.
#include "service_harness.h"

#include "core/crypto.h"
#include "core/records.h"
#include "core/request.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using svc::Json;

namespace {

constexpr int kPatients = 400;

// a then b (GCC 12 warns wrongly about a text literal added before a temporary string).
std::string cat(std::string a, const std::string& b) {
    a += b;
    return a;
}

std::string patientOf(int i) {
    return cat("p", std::to_string(i));
}

svc::Collection visits(const std::string& name, bool newestFirst) {
    return {.name = name,
            .filters = {{"patientId", "patientId"}, {"ward", "wards"}},
            .newestFirst = newestFirst,
            .label = "visit"};
}

struct Store {
    QTemporaryDir dir;
    std::unique_ptr<svc::Db> db;
    std::unique_ptr<svc::Records> records;
    Store() {
        if (harness::onServer())
            db = std::make_unique<svc::Db>(
                svc::Db::Server{harness::testServerUrl(), cat("any_", svc::crypto::randomHex(6))},
                svc::Db::Options{});
        else
            db = std::make_unique<svc::Db>((dir.path() + "/clinic.db").toStdString());
        db->migrate("core", svc::Records::migrations());
        records = std::make_unique<svc::Records>(*db);
        records->declare(visits("visits", true));
        records->declare(visits("oldest", false));
        records->declare(visits("others", true));
        // Patient i has i % 5 visits (none for every fifth), written interleaved so that
        // each one's documents are scattered through the collection.
        db->write([&](svc::Tx& tx) {
            std::vector<Json> bodies, others;
            for (int round = 0; round < 4; ++round)
                for (int i = 0; i < kPatients; ++i) {
                    if (round >= i % 5)
                        continue;
                    Json b = {{"patientId", patientOf(i)},
                              {"round", round},
                              {"wards", Json::array({cat("w", std::to_string(i % 3)),
                                                     cat("w", std::to_string(round))})}};
                    if (round == 1)
                        b["amount"] = 12.50;
                    bodies.push_back(b);
                    if (i % 7 == 0)
                        others.push_back(b);
                }
            records->createMany(tx, "visits", bodies);
            records->createMany(tx, "oldest", std::move(bodies));
            records->createMany(tx, "others", std::move(others));
        });
    }

    std::vector<Json> one(const std::string& name, const std::string& field,
                          const std::string& value) {
        return db->read(
            [&](svc::Conn& c) { return svc::listWhere(c, *records, name, field, value); });
    }
    std::optional<Json> first(const std::string& name, const std::string& field,
                              const std::string& value) {
        return db->read([&](svc::Conn& c) { return records->first(c, name, field, value); });
    }
    std::map<std::string, std::vector<Json>> any(const std::string& name, const std::string& field,
                                                 const std::vector<std::string>& values,
                                                 const std::vector<std::string>& paths = {}) {
        return db->read(
            [&](svc::Conn& c) { return records->listAnyOf(c, name, field, values, paths); });
    }
};

} // namespace

class TestRecordsAny : public QObject {
    Q_OBJECT

    std::unique_ptr<Store> _s;

private Q_SLOTS:
    void initTestCase() { _s = std::make_unique<Store>(); }

    void sameAsOneListPerValue_data() {
        QTest::addColumn<QString>("collection");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QStringList>("values");
        QStringList all;
        for (int i = 0; i < kPatients; ++i)
            all << QString::fromStdString(patientOf(i));
        QTest::newRow("a few, newest first")
            << "visits"
            << "patientId" << QStringList{"p1", "p4", "p13", "p399"};
        QTest::newRow("oldest first") << "oldest"
                                      << "patientId" << QStringList{"p4", "p13"};
        QTest::newRow("never stored, none, asked twice")
            << "visits"
            << "patientId" << QStringList{"p3", "nobody", "p5", "p3", "", "p3"};
        QTest::newRow("every patient and then some") << "visits"
                                                     << "patientId" << all + all;
        QTest::newRow("a list field") << "visits"
                                      << "wards" << QStringList{"w0", "w2", "w9"};
        QTest::newRow("a few of another collection")
            << "others"
            << "patientId" << QStringList{"p7", "p14", "p1", "p399"};
        QTest::newRow("a field no collection filters") << "visits"
                                                       << "round" << QStringList{"0", "1"};
    }
    void sameAsOneListPerValue() {
        QFETCH(QString, collection);
        QFETCH(QString, field);
        QFETCH(QStringList, values);
        const std::string name = collection.toStdString(), f = field.toStdString();
        std::vector<std::string> asked;
        for (const auto& v : values)
            asked.push_back(v.toStdString());
        const auto got = _s->any(name, f, asked);
        std::map<std::string, std::vector<Json>> expected;
        for (const auto& v : asked)
            if (auto docs = _s->one(name, f, v); !docs.empty())
                expected[v] = std::move(docs);
        QCOMPARE(got.size(), expected.size());
        for (const auto& [v, docs] : expected) {
            QVERIFY2(got.count(v), v.c_str());
            QCOMPARE(Json(got.at(v)).dump(), Json(docs).dump());
        }
        // The first document of a value is that list's first, or none.
        for (const auto& v : asked) {
            const auto first = _s->first(name, f, v);
            QCOMPARE(first.has_value(), expected.count(v) > 0);
            if (first)
                QCOMPARE(first->dump(), expected.at(v).front().dump());
        }
    }

    // Other collections hold documents under the same values: none of them is answered.
    void onlyTheCollectionsOwn() {
        const auto got = _s->any("others", "patientId", {"p7", "p1", "p3"});
        QCOMPARE(got.size(), std::size_t(1));
        QCOMPARE(got.at("p7").size(), std::size_t(2));
        QVERIFY(_s->any("visits", "patientId", {}).empty());
    }

    // Fields alone are the documents' own values, in their order, null where absent.
    void fieldsAsTheDocumentsHoldThem() {
        const auto whole = _s->any("visits", "patientId", {"p4", "p9", "p0"});
        const auto fields = _s->any("visits", "patientId", {"p4", "p9", "p0"},
                                    {"round", "amount", "wards", "missing.deep"});
        QCOMPARE(fields.size(), whole.size());
        for (const auto& [v, docs] : whole) {
            QCOMPARE(fields.at(v).size(), docs.size());
            for (std::size_t k = 0; k < docs.size(); ++k) {
                const Json want = {docs[k]["round"], docs[k].value("amount", Json()),
                                   docs[k]["wards"], nullptr};
                QCOMPARE(fields.at(v)[k], want);
            }
        }
        QCOMPARE(whole.at("p4").size(), std::size_t(4));
    }
};

QTEST_GUILESS_MAIN(TestRecordsAny)
#include "test_records_any.moc"
