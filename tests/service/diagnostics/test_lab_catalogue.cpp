// The laboratory's own tests and panels: a new clinic starts with reference ranges for the
// results that can be flagged, and a clinic made before the ranges gets them on its next
// opening without a test added twice or a value of its own overwritten.
#include "signin_harness.h"

#include <QtTest>

#include <map>

using namespace signin;

namespace {

std::map<std::string, Json> byCode(const Json& reply) {
    std::map<std::string, Json> out;
    for (const auto& t : reply["data"])
        out[t.value("code", "")] = t;
    return out;
}

} // namespace

class TestLabCatalogue : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aNewClinicsTestsCarryTheirRanges() {
        Service service;
        const FirstAdmin admin = startAsFirstAdmin(service);
        QVERIFY(!admin.token.empty());
        const Reply tests = service.get("/api/lab-tests?site_id=" + admin.siteId, admin.token);
        QCOMPARE(tests.status, 200);
        const auto codes = byCode(tests.body);
        QCOMPARE(codes.size(), tests.body["data"].size()); // each code once
        const Json& hb = codes.at("HB");
        QCOMPARE(hb["name"], "Haemoglobin");
        QCOMPARE(hb["normalRange"], "12-16");
        QCOMPARE(hb["unitMeasure"], "g/dL");
        QCOMPARE(hb["resultDataType"], "NUMBER");
        QCOMPARE(hb["specimenType"], "BLOOD");

        // Every test either names a panel or carries a range; every panel line carries one.
        const Reply panels = service.get("/api/lab-panels", admin.token);
        QCOMPARE(panels.status, 200);
        std::set<std::string> panelCodes;
        for (const auto& p : panels.body["data"]) {
            panelCodes.insert(p.value("code", ""));
            for (const auto& line : p["parameters"])
                QVERIFY2(!line.value("referenceRange", "").empty(), line.dump().c_str());
        }
        for (const auto& [code, t] : codes)
            QVERIFY2(panelCodes.count(code) || !t.value("normalRange", "").empty(),
                     t.dump().c_str());
    }

    void anOlderClinicGetsTheRangesItLacks() {
        QTemporaryDir keep;
        const QString data = keep.path() + "/data";
        std::string organization;
        {
            Service first({}, data);
            QVERIFY(!startAsFirstAdmin(first).token.empty());
            organization = organizationOf(first);
        }
        // The clinic as the earlier seed left it: no ranges and no Haemoglobin; since then it
        // renamed one test and wrote its own range on another.
        {
            auto clinicDb =
                harness::openClinicDb(data + "/clinics/" + QString::fromStdString(organization));
            svc::Db& db = *clinicDb;
            svc::Records records(db);
            svc::Collection tests;
            tests.name = "lab-tests";
            tests.newestFirst = false;
            tests.search = {"name", "code"};
            records.declare(tests);
            db.write([&](svc::Tx& tx) {
                const svc::Dialect& d = tx.dialect();
                const std::string bare = d.without(
                    d.doc(), {"normalRange", "unitMeasure", "resultDataType", "specimenType"});
                tx.exec("UPDATE records SET body = " + (d.postgres() ? bare + "::text" : bare) +
                        " WHERE collection = 'lab-tests'");
                svc::ListQuery all;
                all.limit = 1000;
                for (const auto& t : records.list(tx, "lab-tests", all).items) {
                    const std::string code = t.value("code", "");
                    const std::string id = t["id"].get<std::string>();
                    if (code == "HB")
                        records.remove(tx, "lab-tests", id);
                    else if (code == "WDL")
                        records.update(tx, "lab-tests", id, {{"name", "Widal (tube)"}});
                    else if (code == "RBS")
                        records.update(tx, "lab-tests", id, {{"normalRange", "4.0-7.0"}});
                }
            });
        }
        Service second({}, data);
        QVERIFY(second.start());
        auto [email, unused] = initialAdmin(second);
        Q_UNUSED(unused);
        const Reply in = second.post("/api/desktop/auth/unlock",
                                     {{"email", email}, {"password", "Correct-Horse-42"}});
        QCOMPARE(in.status, 200);
        const Reply tests = second.get("/api/lab-tests", in.text("accessToken"));
        QCOMPARE(tests.status, 200);
        const auto codes = byCode(tests.body);
        QCOMPARE(codes.size(), tests.body["data"].size());
        QCOMPARE(codes.count("HB"), std::size_t(0)); // nothing added
        QCOMPARE(codes.at("MRDT")["normalRange"], "Negative");
        QCOMPARE(codes.at("AFB")["specimenType"], "SPUTUM");
        QCOMPARE(codes.at("RBS")["normalRange"], "4.0-7.0"); // the clinic's own value
        QCOMPARE(codes.at("RBS")["unitMeasure"], "mmol/L");  // a key it lacked
        QVERIFY(!codes.at("WDL").contains("normalRange"));   // no longer the seeded test
    }
};

QTEST_MAIN(TestLabCatalogue)
#include "test_lab_catalogue.moc"
