// The disease catalogue paged to its last page past 10,000 diseases with its exact total, page
// numbers that are no numbers refused; and the code of a satellite clinic deployed from a
// template kept apart from every other site's code whatever its letter case.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QtTest>

class TestCataloguePages : public QObject {
    Q_OBJECT

    ServiceSession _s;
    QString _orgAdmin;

    // The status of a read, and the sentence of a refusal.
    int status(const QString& path, QString* message) {
        try {
            _s.request("GET", path, nullptr, _orgAdmin);
        } catch (const ApiException& e) {
            *message = e.message;
            return e.status;
        }
        return 200;
    }

private Q_SLOTS:
    void initTestCase() {
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _orgAdmin = _s.signIn("ORG_ADMIN");
        QVERIFY(!_orgAdmin.isEmpty());
    }

    void diseaseCatalogueReachesItsLastPage() {
        _s.request("POST", "/api/test/disease-catalog/bulk", {{"count", 10051}});
        const QString path = "/api/admin/disease-catalog?limit=50&page=";
        const struct {
            QString query;
            int total;
            std::size_t rows;
        } pages[] = {
            {path + "1", 10051, 50},
            {path + "201", 10051, 50},
            {path + "202", 10051, 1},
            {path + "203", 10051, 0},
            {path + "101&category=Odd", 5025, 25},
            {path + "1&search=Disease%201", 1162, 50},
        };
        for (const auto& p : pages) {
            const Json got = _s.request("GET", p.query, nullptr, _orgAdmin);
            QVERIFY2(got["total"] == Json(p.total), qPrintable(p.query));
            QVERIFY2(got["rows"].size() == p.rows, qPrintable(p.query));
            QCOMPARE(got["stats"]["total"], Json(10051));
            QCOMPARE(got["stats"]["categories"], Json({"Even", "Odd"}));
            QCOMPARE(got["stats"]["hidden"], Json(0));
        }
        // Oldest first, as imported: the last page holds the last disease.
        QCOMPARE(_s.request("GET", path + "202", nullptr, _orgAdmin)["rows"][0]["diseaseCode"],
                 Json("D10050"));

        for (const char* bad : {"page=two", "limit=-5", "offset=1e3", "limit=50.0"}) {
            QString message;
            QVERIFY2(status(QStringLiteral("/api/admin/disease-catalog?") + bad, &message) == 400,
                     bad);
            QVERIFY2(message.endsWith("must be a whole number of 0 or more."), qPrintable(message));
        }
    }

    void satelliteCodesDifferWhateverTheirCase() {
        const std::string main = _s.siteId.toStdString();
        _s.request("POST", "/api/sites", {{"name", "Old Juba"}, {"code", "jubabran"}});
        const Json tpl = _s.request("POST", "/api/site-templates", {{"name", "Branch"}});
        const QString apply = "/api/site-templates/" +
                              QString::fromStdString(tpl["id"].get<std::string>()) + "/apply";
        const Json first =
            _s.request("POST", apply, {{"name", "Juba Branch"}, {"parentSiteId", main}});
        QCOMPARE(first["code"], Json("JUBABRAN-2"));
        _s.request("POST", "/api/sites", {{"name", "Other"}, {"code", " Jubabran-3 "}});
        const Json second =
            _s.request("POST", apply, {{"name", "juba branch"}, {"parentSiteId", main}});
        QCOMPARE(second["code"], Json("JUBABRAN-4"));
        QCOMPARE(second["siteType"], Json("SATELLITE_CLINIC"));
    }
};

QTEST_MAIN(TestCataloguePages)
#include "test_catalogue_pages.moc"
