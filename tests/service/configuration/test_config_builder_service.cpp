// Access and the rules of the configuration records and the disease catalogue.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QtTest>

class TestConfigBuilderService : public QObject {
    Q_OBJECT
    ServiceSession _s;

    // Gives the status of a refusal, or 200 for any request that returns without an ApiException.
    // It drops the reply, so checks that need the record call request directly.
    int status(const QString& method, const QString& path, const Json& body,
               const QString& token = {}) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            return e.status;
        }
        return 200;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(_s.start(), qPrintable(_s.error())); }

    // Supplies the rows for onlyAdministrators, which Qt Test runs once for each row with the two
    // columns fetched by name.
    void onlyAdministrators_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("picklists") << "GET"
                                   << "/api/admin/config/picklists";
        QTest::newRow("forms") << "POST"
                               << "/api/admin/config/forms";
        QTest::newRow("templates") << "GET"
                                   << "/api/admin/config/print-templates";
        QTest::newRow("catalogue") << "GET"
                                   << "/api/admin/disease-catalog";
        QTest::newRow("import preview") << "POST"
                                        << "/api/admin/data-import/preview";
        QTest::newRow("organisations") << "GET"
                                       << "/api/organizations";
    }
    void onlyAdministrators() {
        QFETCH(QString, method);
        QFETCH(QString, path);
        // Static, so the nurse signs in on the first row and the other rows reuse the token.
        static const QString nurse = _s.signIn(QStringLiteral("NURSE"));
        // The POST rows send an empty object and still expect 403, not 400: the role is judged
        // before the content.
        QCOMPARE(status(method, path, Json::object(), nurse), 403);
    }

    void recordRules() {
        // A site-scoped record needs one of the clinic's sites.
        QCOMPARE(status("POST", "/api/admin/config/picklists",
                        {{"key", "A"}, {"name", "A"}, {"scope", "SITE"}, {"siteId", nullptr}}),
                 400);
        // A site id that is present but matches no site is refused like a null one.
        QCOMPARE(status("POST", "/api/admin/config/picklists",
                        {{"key", "A"}, {"name", "A"}, {"scope", "SITE"}, {"siteId", "nowhere"}}),
                 400);
        // The same key is allowed in another scope.
        const Json org = _s.request("POST", "/api/admin/config/picklists",
                                    {{"key", "wards list"}, {"name", "Wards"}, {"scope", "ORG"}});
        // The key is stored in capitals with the space turned into an underscore. "WARDS_LIST"
        // below is therefore a duplicate in the ORG scope, while the SITE scope accepts it.
        QCOMPARE(org["key"], Json("WARDS_LIST"));
        QCOMPARE(status("POST", "/api/admin/config/picklists",
                        {{"key", "WARDS_LIST"}, {"name", "Again"}, {"scope", "ORG"}}),
                 409);
        QCOMPARE(status("POST", "/api/admin/config/picklists",
                        {{"key", "WARDS_LIST"},
                         {"name", "Site"},
                         {"scope", "SITE"},
                         {"siteId", _s.siteId.toStdString()}}),
                 200);
        // Items: a place p moves the item there and numbers the set 0..n-1.
        const QString items =
            "/api/admin/config/picklists/" + QString::fromStdString(org["id"]) + "/items";
        // Ids in order of creation, so ids[0] is "a" and ids[1] is "b" wherever the items stand
        // later.
        std::vector<std::string> ids;
        for (const char* v : {"a", "b", "c", "d"})
            ids.push_back(
                _s.request("POST", items, {{"value", v}, {"label", v}, {"sortOrder", 0}})["id"]);
        // Writes each value followed by its place, in the order the service lists them, so one
        // comparison covers both the sequence and the numbering.
        auto order = [&] {
            std::string out;
            const Json list = _s.request("GET", items);
            for (const auto& i : list["data"])
                out += i["value"].get<std::string>() + std::to_string(i["sort_order"].get<int>());
            return out;
        };
        QCOMPARE(order(), std::string("d0c1b2a3")); // each new item was put first
        // Moves "a" from place 3 to place 1: without it the set is d, c, b, and putting it back at
        // 1 gives d, a, c, b, numbered 0 to 3.
        _s.request("PATCH", "/api/admin/config/picklist-items/" + QString::fromStdString(ids[0]),
                   {{"sortOrder", 1}});
        QCOMPARE(order(), std::string("d0a1c2b3"));
        // A place past the end means the last one. "b" already stands at 3, so asking for 99
        // changes nothing and leaves no gap in the numbers.
        _s.request("PATCH", "/api/admin/config/picklist-items/" + QString::fromStdString(ids[1]),
                   {{"sortOrder", 99}});
        QCOMPARE(order(), std::string("d0a1c2b3"));
        // Values are unique within a set; a different label does not make the item a new one.
        QCOMPARE(status("POST", items, {{"value", "a"}, {"label", "again"}}), 409);

        // Forms: fields need distinct names; versions copy and start switched off.
        QCOMPARE(status("POST", "/api/admin/config/forms",
                        {{"key", "F"},
                         {"title", "F"},
                         {"schemaJson", {{"fields", {{{"name", "x"}}, {{"name", "x"}}}}}}}),
                 400);
        const Json form = _s.request("POST", "/api/admin/config/forms",
                                     {{"key", "F"}, {"title", "F"}, {"schemaJson", nullptr}});
        // A null schema is stored as an empty list of fields, and a form that names no target
        // applies to visits.
        QCOMPARE(form["schema_json"], Json({{"fields", Json::array()}}));
        QCOMPARE(form["applies_to"], Json("VISIT"));
        const QString base = "/api/admin/config/forms/" + QString::fromStdString(form["id"]);
        // Both copies are made from the first form, yet the second is number 3: the number follows
        // the versions that exist, not the one copied.
        const Json v2 = _s.request("POST", base + "/version", nullptr);
        const Json v3 = _s.request("POST", base + "/version", nullptr);
        QCOMPARE(v3["version"], Json(3));
        QCOMPARE(v2["is_active"], Json(false));
        // Switching on version 3 has to switch off the version that was active. The count below
        // runs over every form, which works because the only forms stored here are versions of
        // "F"; the one with duplicate field names was refused.
        _s.request("PATCH", "/api/admin/config/forms/" + QString::fromStdString(v3["id"]),
                   {{"isActive", true}});
        int activeCount = 0;
        const Json forms = _s.request("GET", "/api/admin/config/forms");
        for (const auto& f : forms["data"])
            activeCount += f["is_active"] == Json(true) ? 1 : 0;
        QCOMPARE(activeCount, 1);
    }
};

QTEST_MAIN(TestConfigBuilderService)
#include "test_config_builder_service.moc"
