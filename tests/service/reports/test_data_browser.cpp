// The data browser's routes of the real service: administrators only, the 20 categories and
// nothing else, whole-number paging, search over the columns shown, the CSV of a category or a
// page, export error reports that expire after 24 hours, and every category read from the
// records the clinic keeps, with the patient joined where a record names only its id.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QtTest>

// Fills a running service with known records through its ordinary routes, then reads them back
// through the data browser's list, CSV and error report routes. initTestCase adds the 120 drugs
// and the patient Grace Nakato on which the paging, search and export slots base their exact
// counts. The slots share that one service, so a new drug, or another patient called Nakato or
// Auma, would upset counts elsewhere. Requests without a token act as the administrator, and the
// nurse's token shows what other staff are refused.
class TestDataBrowser : public QObject {
    Q_OBJECT

    ServiceSession _s;
    QString _nurse;

    Json get(const QString& path, const QString& token = {}) {
        return _s.request("GET", path, nullptr, token);
    }
    // Gives the status of a refusal, or 200 for any request that does not throw. Only ApiException
    // is caught, so a failure of another kind ends the test.
    int status(const QString& path, const QString& token = {}) {
        try {
            _s.request("GET", path, nullptr, token);
        } catch (const ApiException& e) {
            return e.status;
        }
        return 200;
    }
    // Names the service's main site in each query. The extra part is appended as written, so it
    // must begin with "&" and already be percent-encoded.
    QString browse(const QString& category, const QString& more = {}) const {
        return "/api/admin/data-browser?category=" + category + "&siteId=" + _s.siteId + more;
    }

private Q_SLOTS:
    void initTestCase() {
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _nurse = _s.signIn("NURSE");
        QVERIFY2(!_nurse.isEmpty(), qPrintable(_s.error()));
        // 120 drugs make pages of 50, 50 and 20. The number is padded in the name but not in the
        // sku, so item 7 is "Drug 007" with "SKU-7"; the searches below rely on both forms. The
        // first item has a blank unit.
        for (int i = 0; i < 120; ++i)
            _s.request("POST", "/api/items",
                       {{"name", QString("Drug %1").arg(i, 3, 10, QChar('0')).toStdString()},
                        {"sku", QString("SKU-%1").arg(i).toStdString()},
                        {"unit", i == 0 ? "" : "tab"}});
        _s.request("POST", "/api/patients",
                   {{"firstName", "Grace"}, {"lastName", "Nakato"}, {"sex", "F"}});
    }

    void administratorsOnlyAndTheTwentyKeys() {
        // The category is valid, so the 403 comes from the nurse's role and not from the query.
        QCOMPARE(status(browse("drugs"), _nurse), 403);
        // An unknown category, a missing one, SQL text in its place and paging that is not a whole
        // number from zero up must each give 400, not an empty page.
        for (const QString& bad :
             QStringList{"/api/admin/data-browser?category=users&siteId=" + _s.siteId,
                         "/api/admin/data-browser?siteId=" + _s.siteId,
                         browse("drugs'; DROP TABLE records; --"), browse("drugs", "&limit=ten"),
                         browse("drugs", "&offset=-1"), browse("drugs", "&limit=1.5")})
            QVERIFY2(status(bad) == 400, qPrintable(bad));
        // All 120 drugs are still there after the SQL text above. With limit=1 this also shows
        // that the total counts every match, not the rows on the page.
        QCOMPARE(get(browse("drugs", "&limit=1"))["total"], Json(120));
        const QStringList keys = {
            "patients",         "visits",        "drugs",        "consumables",  "extra-charges",
            "lab-tests",        "procedures",    "radiology",    "diseases",     "dental",
            "invoices",         "payments",      "lab-orders",   "admissions",   "radiology-orders",
            "theatre-bookings", "prescriptions", "appointments", "expenditures", "diagnoses"};
        for (const QString& k : keys) {
            const Json page = get(browse(k, "&limit=1&offset=0"));
            QVERIFY2(page["total"].is_number(), qPrintable(k));
            QVERIFY2(!page.contains("hint"), qPrintable(k)); // each maps to its records
        }
    }

    void eachCategoryShowsTheClinicsRecords() {
        const std::string site = _s.siteId.toStdString();
        // The records are made by the roles that do this work in a clinic: the doctor orders the
        // test, the cashier takes the payment and an accountant enters the expenditure.
        const QString doctor = _s.signIn("DOCTOR"), cashier = _s.signIn("CASHIER");
        const Json p = _s.request("POST", "/api/patients",
                                  {{"firstName", "Lydia"}, {"lastName", "Auma"}, {"sex", "F"}});
        const Json v =
            _s.request("POST", "/api/visits", {{"patientId", p["id"]}, {"siteId", site}});
        const QString visitId = QString::fromStdString(v["id"]);
        _s.request("POST", "/api/visits/" + visitId + "/lab-orders",
                   {{"testsJson", Json::array({"Haemoglobin"})}}, doctor);
        const Json inv = _s.request("POST", "/api/invoices", {{"visitId", v["id"]}});
        const QString invId = QString::fromStdString(inv["id"]);
        _s.request("POST", "/api/invoices/" + invId + "/items",
                   {{"description", "Consultation"}, {"unitPrice", 5000}, {"quantity", 1}});
        _s.request("POST", "/api/invoices/" + invId + "/payments",
                   {{"amount", 3000}, {"method", "CASH"}}, cashier);
        _s.request("POST", "/api/expenditures",
                   {{"category", "Cash-025"},
                    {"amount", 20000},
                    {"description", "Water"},
                    {"siteId", site}},
                   _s.signIn("ACCOUNTANT"));
        // This test creates no procedure. It looks up Appendectomy by name in the list the service
        // already offers, because the booking needs its id.
        const Json procs = get("/api/theatre/procedures?siteId=" + _s.siteId);
        Json appendix;
        for (const auto& proc : procs["data"])
            if (proc["name"] == "Appendectomy")
                appendix = proc;
        _s.request("POST", "/api/theatre/bookings",
                   {{"patientId", p["id"]},
                    {"procedureId", appendix["id"]},
                    {"visitId", v["id"]},
                    {"scheduledFor", "2031-03-07T06:00:00.000Z"},
                    {"siteId", site}});

        // The value is kept as Json so that one table can hold text and numbers, and the
        // comparison checks the type as well: the text "3000" would not equal 3000.0.
        struct Case {
            QString category, search, column;
            Json value;
        };
        const std::string code = v["visitCode"];
        const std::string number = p["patientCode"];
        // Searching "auma" has to find lab orders and payments although they were posted with no
        // patient name, so the service must reach the patient through the visit or the invoice.
        const QList<Case> cases = {
            {"visits", "auma", "patientName", "Lydia Auma"},
            {"visits", "auma", "patientNumber", number},
            {"lab-orders", "auma", "patientName", "Lydia Auma"},
            {"lab-orders", "auma", "patientNumber", number},
            {"lab-orders", "auma", "visitCode", code},
            {"payments", "auma", "method", "CASH"},
            {"payments", "auma", "amount", 3000.0},
            {"payments", "auma", "invoiceNumber", inv["invoiceNumber"]},
            {"expenditures", "water", "category", "Cash-025"},
            {"expenditures", "water", "amount", 20000.0},
            {"theatre-bookings", "auma", "procedureName", "Appendectomy"},
            {"theatre-bookings", "auma", "visitCode", code},
            {"procedures", "appendectomy", "shortName", "Appendix"},
        };
        for (const Case& c : cases) {
            const Json page = get(browse(c.category, "&search=" + c.search));
            // Checked before the row is read: QVERIFY2 leaves the test on failure, so rows[0] is
            // not touched when the search found nothing.
            QVERIFY2(page["total"] == Json(1), qPrintable(c.category));
            QVERIFY2(page["rows"][0][c.column.toStdString()] == c.value,
                     qPrintable(c.category + " " + c.column + ": " +
                                QString::fromStdString(page["rows"][0].dump())));
        }
        // The payment was posted without a reference, so the RCT- number is one the service gave
        // it.
        QVERIFY(
            get(browse("payments"))["rows"][0]["reference"].get<std::string>().starts_with("RCT-"));
        // Dental services are the catalogue's DENTAL services, and no other.
        _s.request("POST", "/api/service-catalog",
                   {{"name", "Scaling"},
                    {"serviceCode", "DEN-SC"},
                    {"category", "DENTAL"},
                    {"price", 30000}});
        // "Scaling" and "Scalp wound care" both match the search "sca", so only the category can
        // keep the second one out of the dental list.
        _s.request("POST", "/api/service-catalog",
                   {{"name", "Scalp wound care"}, {"category", "MINOR"}, {"price", 10000}});
        const Json dental = get(browse("dental", "&search=sca"));
        QCOMPARE(dental["total"], Json(1));
        QCOMPARE(dental["rows"][0]["code"], Json("DEN-SC"));
    }

    // A site's own administrator browses that site: another site's records are refused, and
    // naming no site means their own.
    void aSiteAdministratorBrowsesTheirOwnSite() {
        const QString annex = QString::fromStdString(
            _s.request("POST", "/api/sites", {{"name", "Annex"}, {"code", "ANX"}})["id"]);
        // The third argument places this administrator at the Annex instead of the main site.
        const QString siteAdmin = _s.signIn("SITE_ADMIN", "annex.admin@clinic.test", annex);
        QVERIFY2(!siteAdmin.isEmpty(), qPrintable(_s.error()));
        // Counted first because earlier slots have already added patients. With no site named, the
        // organisation's administrator sees every site, so this total must rise by exactly one.
        const Json before = get("/api/admin/data-browser?category=patients")["total"];
        _s.request("POST", "/api/patients",
                   {{"firstName", "Okot"},
                    {"lastName", "Annex"},
                    {"sex", "M"},
                    {"siteId", annex.toStdString()}});
        // browse() names the main site, which is not the Annex administrator's own, hence the
        // refusal.
        QCOMPARE(status(browse("patients"), siteAdmin), 403);
        // The same administrator with no site in the query gets the Annex alone: one patient,
        // although the main site has several. Naming the Annex outright must give the same total.
        const Json own = get("/api/admin/data-browser?category=patients", siteAdmin);
        QCOMPARE(own["total"], Json(1));
        QCOMPARE(own["rows"][0]["name"], Json("Okot Annex"));
        QCOMPARE(
            get("/api/admin/data-browser?category=patients&siteId=" + annex, siteAdmin)["total"],
            Json(1));
        // The organisation's administrator still chooses any site, or all.
        QCOMPARE(get("/api/admin/data-browser?category=patients")["total"].get<int>(),
                 before.get<int>() + 1);
    }

    void pagesAndSearch() {
        // Offset 100 of 120 leaves 20 rows on the third page, while the total stays 120.
        const Json third = get(browse("drugs", "&limit=50&offset=100"));
        QCOMPARE(third["total"], Json(120));
        QCOMPARE(third["rows"].size(), 20u);
        QVERIFY(third["rows"][0].contains("sellingPrice"));
        // A limit above the number of records returns them all and is not an error.
        QCOMPARE(get(browse("drugs", "&limit=500"))["rows"].size(), 120u);
        // The lower-case search matches upper-case skus, and anywhere in the text rather than the
        // whole value.
        const Json found = get(browse("drugs", "&search=sku-11"));
        QCOMPARE(found["total"], Json(11)); // SKU-11, SKU-110 ... SKU-119
        // %20 is the encoded space, so this looks for "DRUG 007". It matches the padded name in
        // any case and leads to the unpadded sku.
        QCOMPARE(get(browse("drugs", "&search=DRUG%20007"))["rows"][0]["sku"], Json("SKU-7"));
        const Json patient = get(browse("patients", "&search=nakato"));
        QCOMPARE(patient["total"], Json(1));
        QCOMPARE(patient["rows"][0]["name"], Json("Grace Nakato"));
        // The value posted as "sex" is shown in the "gender" column.
        QCOMPARE(patient["rows"][0]["gender"], Json("F"));
        // %25 decodes to a percent sign, which must be searched for as a plain character. Taken as
        // a wildcard it would match every patient.
        QCOMPARE(get(browse("patients", "&search=%25"))["total"], Json(0));
    }

    void categoryAndPageCsv() {
        auto api = _s.api(_s.adminToken);
        const QByteArray all = blockOn(api->sendBytes(
            "/api/admin/data-browser/export?category=drugs&siteId=" + _s.siteId + "&search="));
        // The byte order mark comes first, then the column names in a fixed order. The hex escape
        // stops at "s", which is no hex digit.
        QVERIFY(
            all.startsWith("\xEF\xBB\xBFsku,name,unit,costPrice,sellingPrice,stockQuantity\r\n"));
        // One header and 120 drugs, each line ended by CRLF, make 121. The category export is not
        // cut to a page.
        QCOMPARE(all.count("\r\n"), 121);
        const QByteArray page = blockOn(
            api->sendBytes("/api/admin/data-browser/export?category=drugs&siteId=" + _s.siteId +
                           "&search=&exportOffset=100&exportLimit=50"));
        // Offset 100 leaves 20 of the 120 drugs, fewer than the limit of 50, and the header makes
        // 21 lines.
        QCOMPARE(page.count("\r\n"), 21);
    }

    void errorReportsExpireAfterADay() {
        const Json errors = Json::array(
            {{{"rowIndex", 3}, {"id", "r-3"}, {"label", "Drug 3"}, {"reason", "No id"}}});
        // ageHours sets the report's age, so expiry can be tested without waiting. At 1 hour this
        // one is within the 24 hours, and the next, at 25, is just past them.
        const Json fresh = _s.request("POST", "/api/test/data-browser/error-reports",
                                      {{"category", "drugs"}, {"ageHours", 1}, {"errors", errors}});
        const Json old = _s.request("POST", "/api/test/data-browser/error-reports",
                                    {{"category", "drugs"}, {"ageHours", 25}, {"errors", errors}});
        const Json list = get("/api/admin/data-browser/export/errors/list");
        // The expired report must be missing from the list, not shown as expired.
        QCOMPARE(list["reports"].size(), 1u);
        QCOMPARE(list["reports"][0]["key"], fresh["key"]);
        // Derived from the errors stored with the report, of which there is one.
        QCOMPARE(list["reports"][0]["skippedCount"], Json(1));
        const QString one = "/api/admin/data-browser/export/errors?key=";
        QCOMPARE(get(one + QString::fromStdString(fresh["key"].get<std::string>()))["errors"],
                 errors);
        // An expired key answers 410 and an unknown one 404, so a caller can tell a report that is
        // gone from one that was never there.
        QCOMPARE(status(one + QString::fromStdString(old["key"].get<std::string>())), 410);
        QCOMPARE(status(one + "no-such-report"), 404);
        // The key is valid and still fresh, so the nurse's 403 is down to the role.
        QCOMPARE(status(one + QString::fromStdString(fresh["key"].get<std::string>()), _nurse),
                 403);
    }
};

// Runs the slots without a GUI application object, in the order they are declared.
QTEST_GUILESS_MAIN(TestDataBrowser)
#include "test_data_browser.moc"
