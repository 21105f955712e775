// The audit entry of a created record: the stored document as it is, less any secret at any
// depth (a password, key, token or hash).
#include "api/desktop_api.h"
#include "service_session.h"

#include <QtTest>

namespace {
// JSON written with single quotes, which these texts never hold otherwise.
Json j(const QByteArray& text) {
    return Json::parse(QByteArray(text).replace('\'', '"').toStdString());
}
} // namespace

class TestRecordsBulkAudit : public QObject {
    Q_OBJECT
    ServiceSession _s;

private Q_SLOTS:
    void initTestCase() {
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
    }

    void createdEntryIsTheStoredDocumentWithoutSecrets_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("logged"); // the members the entry keeps, less the store's
        QTest::newRow("no secret") << QByteArray("{'title':'Plain','tags':['a'],'n':1}")
                                   << QByteArray("{'title':'Plain','tags':['a'],'n':1}");
        QTest::newRow("a key at the top") << QByteArray("{'title':'Top','apiKey':'k-1','n':2}")
                                          << QByteArray("{'title':'Top','n':2}");
        QTest::newRow("a hash inside an object")
            << QByteArray("{'title':'Inner','login':{'user':'u','passwordHash':'h'}}")
            << QByteArray("{'title':'Inner','login':{'user':'u'}}");
        QTest::newRow("a token in a list of objects")
            << QByteArray("{'title':'Listed','links':[{'url':'x','Token':'t'},{'url':'y'}]}")
            << QByteArray("{'title':'Listed','links':[{'url':'x'},{'url':'y'}]}");
    }
    void createdEntryIsTheStoredDocumentWithoutSecrets() {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, logged);
        const Json made = _s.request("POST", "/api/test/notes", j(body));
        const std::string id = made["id"].get<std::string>();
        const Json page = _s.request("GET", "/api/audit-logs?entity=note&action=CREATED&q=" +
                                                QString::fromStdString(id));
        QCOMPARE(page["rows"].size(), std::size_t(1));
        Json entry = page["rows"][0]["afterValue"];
        QCOMPARE(entry["id"], made["id"]);
        for (const char* k : {"id", "siteId", "createdAt", "updatedAt"})
            entry.erase(k);
        QCOMPARE(entry.dump(), j(logged).dump());
        // The record itself keeps every member.
        const Json stored = _s.request("GET", "/api/test/notes/" + QString::fromStdString(id));
        QCOMPARE(stored.dump(), made.dump());
    }
};

QTEST_GUILESS_MAIN(TestRecordsBulkAudit)
#include "test_records_bulk_audit.moc"
