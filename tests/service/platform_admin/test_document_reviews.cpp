// The document reviews across hospitals page by page, as the console asks them: every page of
// a filter together is the whole list once, the count apart matches a recount after writes,
// and a bad page request is refused with a sentence.
#include "api/api_base.h"
#include "service_session.h"

#include <QtTest>

#include <set>

namespace {
QString q(const Json& v) {
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
}
} // namespace

class TestDocumentReviews : public QObject {
    Q_OBJECT
    ServiceSession _s;
    QString _op;

    QString put(const Json& body, const std::string& id = {}) {
        const Json r =
            _s.request("POST", "/api/test/platform/records",
                       {{"collection", "network_credentials"}, {"id", id}, {"body", body}});
        return q(r["id"]);
    }
    Json credential(const char* org, const char* type, const char* status, const char* name) {
        return {{"organizationId", org},
                {"credentialType", type},
                {"verificationStatus", status},
                {"practitionerName", name},
                {"credentialNumber", std::string("N-") + name}};
    }
    // The ids of the whole list for a query, as the unpaged route gives them.
    std::vector<QString> whole(const QString& query) {
        const Json r = _s.request("GET", "/api/platform/document-reviews?" + query, nullptr, _op);
        std::vector<QString> ids;
        for (const auto& c : r["data"])
            ids.push_back(q(c["id"]));
        return ids;
    }
    std::vector<QString> walked(const QString& query, int limit) {
        std::vector<QString> ids;
        QString after;
        for (int guard = 0; guard < 100; ++guard) {
            const Json r = _s.request("GET",
                                      "/api/platform/document-reviews?" + query +
                                          "&limit=" + QString::number(limit) + "&after=" + after,
                                      nullptr, _op);
            [&] { QVERIFY(int(r["data"].size()) <= limit); }();
            for (const auto& c : r["data"])
                ids.push_back(q(c["id"]));
            after = q(r["next"]);
            if (after.isEmpty())
                return ids;
        }
        return ids;
    }
    long long counted(const QString& query) {
        const Json r = _s.request(
            "GET", "/api/platform/document-reviews?" + query + "&limit=1&count=true", nullptr, _op);
        return r.value("total", -1LL);
    }

private Q_SLOTS:
    void initTestCase() {
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _op = _s.signIn("PLATFORM_SUPPORT_ADMIN");
        QVERIFY2(!_op.isEmpty(), qPrintable(_s.error()));
        put(credential("org-a", "MEDICAL_LICENSE", "PENDING", "Ruth Okafor"));
        put(credential("org-a", "INDEMNITY", "PENDING", "Ruth Okafor"));
        put(credential("org-a", "DEGREE", "VERIFIED", "Milan Horak"));
        put(credential("org-b", "MEDICAL_LICENSE", "PENDING", "Milan Horak"));
        put(credential("org-b", "MEDICAL_LICENSE", "REJECTED", "Ines Duarte"));
        put(credential("org-b", "INDEMNITY", "PENDING", "Ines Duarte"));
        put(credential("org-c", "DEGREE", "PENDING", "Tomas Lind"));
    }

    void pagesWalkTheWholeListOnce_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("expected");
        QTest::newRow("pending") << "status=PENDING&type=&q=" << 5;
        QTest::newRow("every status") << "status=&type=&q=" << 7;
        QTest::newRow("a type") << "status=PENDING&type=MEDICAL_LICENSE&q=" << 2;
        QTest::newRow("a name, any case") << "status=PENDING&type=&q=INES" << 1;
        QTest::newRow("the owner's id") << "status=&type=&q=org-b" << 3;
        QTest::newRow("nothing matches") << "status=PENDING&type=&q=zzz" << 0;
    }
    void pagesWalkTheWholeListOnce() {
        QFETCH(QString, query);
        QFETCH(int, expected);
        std::vector<QString> all = whole(query);
        QCOMPARE(int(all.size()), expected);
        for (int limit : {1, 2, 500}) {
            std::vector<QString> pages = walked(query, limit);
            QCOMPARE(std::set<QString>(pages.begin(), pages.end()).size(), pages.size());
            std::sort(pages.begin(), pages.end());
            std::sort(all.begin(), all.end());
            QCOMPARE(pages, all);
        }
        QCOMPARE(counted(query), (long long)expected);
    }

    void pageRowsNameTheirOwner() {
        const Json r = _s.request("GET", "/api/platform/document-reviews?status=REJECTED&limit=10",
                                  nullptr, _op);
        QCOMPARE(r["data"].size(), 1u);
        QCOMPARE(q(r["data"][0]["ownerOrganizationId"]), QStringLiteral("org-b"));
        QCOMPARE(r["canReview"], Json(true));
        QVERIFY(!r.contains("total"));
    }

    void countFollowsWrites() {
        const QString query = QStringLiteral("status=PENDING&type=&q=");
        const QString added = put(credential("org-c", "INDEMNITY", "PENDING", "Lena Park"));
        const QString verified = put(credential("org-c", "DEGREE", "PENDING", "Ola Berg"));
        put(credential("org-c", "DEGREE", "VERIFIED", "Ola Berg"), verified.toStdString());
        const QString gone = put(credential("org-a", "DEGREE", "PENDING", "Kai Moss"));
        _s.request(
            "POST", "/api/test/platform/records",
            {{"collection", "network_credentials"}, {"id", gone.toStdString()}, {"remove", true}});
        QVERIFY(!added.isEmpty());
        const auto recount = (long long)whole(query).size();
        QCOMPARE(recount, 6LL);
        QCOMPARE(counted(query), recount);
        QCOMPARE((long long)walked(query, 4).size(), recount);
    }

    void badPagesRefused_data() {
        QTest::addColumn<QString>("query");
        QTest::newRow("limit 0") << "limit=0";
        QTest::newRow("limit over 500") << "limit=501";
        QTest::newRow("limit a word") << "limit=many";
        QTest::newRow("limit with decimals") << "limit=1.5";
        QTest::newRow("count not a truth") << "limit=5&count=maybe";
    }
    void badPagesRefused() {
        QFETCH(QString, query);
        try {
            _s.request("GET", "/api/platform/document-reviews?status=PENDING&" + query, nullptr,
                       _op);
            QFAIL("not refused");
        } catch (const ApiException& e) {
            QCOMPARE(e.status, 400);
            QCOMPARE(e.code.value_or(QString()), QStringLiteral("INVALID_FIELD"));
            QVERIFY(!e.message.isEmpty());
        }
    }

    void hospitalStaffRefused() {
        const QString admin = _s.signIn("ORG_ADMIN");
        try {
            _s.request("GET", "/api/platform/document-reviews?status=PENDING&limit=5", nullptr,
                       admin);
            QFAIL("not refused");
        } catch (const ApiException& e) {
            QCOMPARE(e.status, 403);
        }
    }
};

QTEST_GUILESS_MAIN(TestDocumentReviews)
#include "test_document_reviews.moc"
