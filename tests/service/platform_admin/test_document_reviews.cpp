// The document reviews across hospitals page by page, as the console asks them: every page of
// a filter together is the whole list once, the count apart matches a recount after writes,
// a terminated provider's uploads wait for no decision, and a bad page request is refused
// with a sentence.
#include "api/api_base.h"
#include "service_session.h"

#include <QtTest>

#include <set>

namespace {
// Null and non-string values become an empty string, so a page without a next cursor ends the walk
// instead of raising a JSON type error.
QString q(const Json& v) {
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
}
} // namespace

// The slots share one running service and its records, and Qt runs them in the order they are
// declared. The expected numbers count on the uploads made in initTestCase, so countFollowsWrites,
// which adds more, has to stay after pagesWalkTheWholeListOnce.
class TestDocumentReviews : public QObject {
    Q_OBJECT
    ServiceSession _s;
    // The support operator's session token, sent with the review requests. It is empty when the
    // sign-in failed, which initTestCase checks before going on.
    QString _op;
    std::map<std::string, std::string> _org; // "a", "b", "c": the hospitals' ids

    // Writes straight into a hospital's collection through a test route, past the console's own
    // rules. With an empty id the caller uses the id that comes back; with a known id the same
    // record is written again or, with remove set, taken away.
    QString write(const std::string& org, const char* collection, const Json& body,
                  const std::string& id = {}, bool remove = false) {
        const Json r = _s.request("POST", "/api/test/platform/records",
                                  {{"collection", collection},
                                   {"organizationId", org},
                                   {"id", id},
                                   {"body", body},
                                   {"remove", remove}});
        return q(r["id"]);
    }
    // A provider of the hospital, named as the person, with one uploaded credential.
    QString put(const char* org, const char* type, const char* status, const char* name,
                const std::string& id = {}, const char* providerStatus = "DRAFT") {
        // The id is built from hospital and name, so "Ruth Okafor" in "a" is p-a-Ruth Okafor both
        // times and holds two credentials, while Milan Horak in "a" and in "b" are two providers.
        const std::string provider = std::string("p-") + org + "-" + name;
        write(_org[org], "partners_providers",
              {{"legalEntityName", name}, {"networkStatus", providerStatus}}, provider);
        // Passing the id of an earlier upload rewrites that credential, which is how
        // countFollowsWrites turns a pending one into a verified one.
        return write(_org[org], "partners_credentials",
                     {{"providerId", provider},
                      {"credentialType", type},
                      {"verificationStatus", status},
                      {"credentialNumber", std::string("N-") + name}},
                     id);
    }
    // The ids of the whole list for a query, as the unpaged route gives them.
    std::vector<QString> whole(const QString& query) {
        const Json r = _s.request("GET", "/api/platform/document-reviews?" + query, nullptr, _op);
        std::vector<QString> ids;
        for (const auto& c : r["data"])
            ids.push_back(q(c["id"]));
        return ids;
    }
    // Follows the next cursor from an empty start until a page brings none. Five rows with a limit
    // of 2 come as pages of 2, 2 and 1.
    std::vector<QString> walked(const QString& query, int limit) {
        std::vector<QString> ids;
        QString after;
        // The bound of 100 pages keeps a cursor that does not run out from hanging the test; the
        // ids gathered so far then go to the caller's comparison.
        for (int guard = 0; guard < 100; ++guard) {
            const Json r = _s.request("GET",
                                      "/api/platform/document-reviews?" + query +
                                          "&limit=" + QString::number(limit) + "&after=" + after,
                                      nullptr, _op);
            // QVERIFY leaves its function with a plain return, which does not compile where a
            // vector is returned. Inside the lambda it only leaves the lambda: the failure is
            // recorded and the walk goes on.
            [&] { QVERIFY(int(r["data"].size()) <= limit); }();
            for (const auto& c : r["data"])
                ids.push_back(q(c["id"]));
            after = q(r["next"]);
            if (after.isEmpty())
                return ids;
        }
        return ids;
    }
    // Asks for a page of one row because only the total is read. A missing total becomes -1, which
    // no list size can equal.
    long long counted(const QString& query) {
        const Json r = _s.request(
            "GET", "/api/platform/document-reviews?" + query + "&limit=1&count=true", nullptr, _op);
        return r.value("total", -1LL);
    }

private Q_SLOTS:
    void initTestCase() {
        // Set before the service starts, since the records below are written through its test
        // routes.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _op = _s.signIn("PLATFORM_SUPPORT_ADMIN");
        QVERIFY2(!_op.isEmpty(), qPrintable(_s.error()));
        for (const char* org : {"a", "b", "c"}) {
            const Json made = _s.request("POST", "/api/platform/organisations",
                                         {{"organisationName", std::string("Hospital ") + org},
                                          {"adminFirstName", "Ada"},
                                          {"adminLastName", "Admin"},
                                          {"adminEmail", std::string("admin@") + org + ".test"}},
                                         _op);
            // The service picks the ids, so they are kept by letter for the writes and for the
            // owner check in pageRowsNameTheirOwner.
            _org[org] = made["id"].get<std::string>();
        }
        // Eight uploads follow. Leaving out the terminated provider's, seven remain: five pending,
        // one verified and one rejected. The expected numbers in the table below come from these.
        put("a", "MEDICAL_LICENSE", "PENDING", "Ruth Okafor");
        put("a", "INDEMNITY", "PENDING", "Ruth Okafor");
        put("a", "DEGREE", "VERIFIED", "Milan Horak");
        put("b", "MEDICAL_LICENSE", "PENDING", "Milan Horak");
        put("b", "MEDICAL_LICENSE", "REJECTED", "Ines Duarte");
        put("b", "INDEMNITY", "PENDING", "Ines Duarte");
        put("c", "DEGREE", "PENDING", "Tomas Lind");
        // A terminated provider's upload waits for no decision.
        put("c", "DEGREE", "PENDING", "Vera Closed", {}, "TERMINATED");
    }

    void pagesWalkTheWholeListOnce_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("expected");
        QTest::newRow("pending") << "status=PENDING&type=&q=" << 5;
        // Seven of the eight: an empty status lets every status through, yet the terminated
        // provider's upload stays out.
        QTest::newRow("every status") << "status=&type=&q=" << 7;
        // Ruth's and Milan's licences; the one of Ines is rejected and so falls to the status
        // filter.
        QTest::newRow("a type") << "status=PENDING&type=MEDICAL_LICENSE&q=" << 2;
        // Ines has two uploads, but only her indemnity is pending.
        QTest::newRow("a name, any case") << "status=PENDING&type=&q=INES" << 1;
        // The search text also matches the hospital's name, so all three uploads of "b" come back
        // whatever their status.
        QTest::newRow("the owner's name") << "status=&type=&q=hospital b" << 3;
        QTest::newRow("nothing matches") << "status=PENDING&type=&q=zzz" << 0;
    }
    void pagesWalkTheWholeListOnce() {
        QFETCH(QString, query);
        QFETCH(int, expected);
        std::vector<QString> all = whole(query);
        QCOMPARE(int(all.size()), expected);
        // One row a page, a size that leaves a part-filled last page for odd totals, and the
        // largest limit the route accepts.
        for (int limit : {1, 2, 500}) {
            std::vector<QString> pages = walked(query, limit);
            // A set drops repeats, so equal sizes mean no row came on two pages.
            QCOMPARE(std::set<QString>(pages.begin(), pages.end()).size(), pages.size());
            // Both sides are sorted first, so this compares which rows came and not their order.
            std::sort(pages.begin(), pages.end());
            std::sort(all.begin(), all.end());
            QCOMPARE(pages, all);
        }
        QCOMPARE(counted(query), (long long)expected);
    }

    void pageRowsNameTheirOwner() {
        const Json r = _s.request("GET", "/api/platform/document-reviews?status=REJECTED&limit=10",
                                  nullptr, _op);
        // The licence of Ines in "b" is the only rejected upload.
        QCOMPARE(r["data"].size(), 1u);
        QCOMPARE(r["data"][0]["ownerOrganizationId"], _org["b"]);
        QCOMPARE(r["data"][0]["ownerOrganizationName"], "Hospital b");
        QCOMPARE(r["data"][0]["providerName"], "Ines Duarte");
        QCOMPARE(r["canReview"], Json(true));
        // The total is sent only on request; this query leaves out count=true.
        QVERIFY(!r.contains("total"));
    }

    void countFollowsWrites() {
        const QString query = QStringLiteral("status=PENDING&type=&q=");
        const QString added = put("c", "INDEMNITY", "PENDING", "Lena Park");
        const QString verified = put("c", "DEGREE", "PENDING", "Ola Berg");
        put("c", "DEGREE", "VERIFIED", "Ola Berg", verified.toStdString());
        const QString gone = put("a", "DEGREE", "PENDING", "Kai Moss");
        // With remove set the body does not matter, so an empty object is sent.
        write(_org["a"], "partners_credentials", Json::object(), gone.toStdString(), true);
        QVERIFY(!added.isEmpty());
        const auto recount = (long long)whole(query).size();
        // The five pending uploads from the setup plus Lena's. Ola's was verified and Kai's
        // removed, so neither counts.
        QCOMPARE(recount, 6LL);
        QCOMPARE(counted(query), recount);
        // Six rows with a limit of 4 make a full page and one of two.
        QCOMPARE((long long)walked(query, 4).size(), recount);
    }

    // The limit has to be a whole number from 1 to 500, so 0 and 501 sit just outside each end.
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
            // The error code is optional; a refusal without one reads as an empty string and fails
            // here.
            QCOMPARE(e.code.value_or(QString()), QStringLiteral("INVALID_FIELD"));
            QVERIFY(!e.message.isEmpty());
        }
    }

    // A hospital's own administrator is signed in but is no operator, so the answer is 403 for the
    // role, with a page request that is valid in itself.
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

// Runs on a core application without a window system. The moc file is included below because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestDocumentReviews)
#include "test_document_reviews.moc"
