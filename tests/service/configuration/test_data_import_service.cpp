// The import routes of the real service: verdicts, batches, scope and refusals.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QtTest>

namespace {
QString q(const Json& v) {
    return QString::fromStdString(v.get<std::string>());
}
} // namespace

class TestDataImportService : public QObject {
    Q_OBJECT
    ServiceSession _s;
    // Id of a second site, made in initTestCase; the stock test uses it to import an item the
    // clinic already has at another site.
    QString _site2;

    // The extra fields are written last and replace those of the same name, so a test can swap the
    // type or site or add a switch such as updateExisting.
    Json body(const char* type, Json rows, Json extra = Json::object()) {
        Json b = {{"type", type}, {"rows", std::move(rows)}, {"siteId", _s.siteId.toStdString()}};
        for (auto& [k, v] : extra.items())
            b[k] = v;
        return b;
    }
    Json preview(const Json& b, const QString& token = {}) {
        return _s.request("POST", "/api/admin/data-import/preview", b, token);
    }
    Json commit(const Json& b) { return _s.request("POST", "/api/admin/data-import/commit", b); }
    // Gives the status of the error, or 200 when the call goes through, so a request that was
    // wrongly accepted fails the caller's compare. The code comes back empty if the error carries
    // none. Other kinds of exception are not caught and end the test.
    int refused(const QString& path, const Json& b, QString* code = nullptr,
                const QString& token = {}) {
        try {
            _s.request("POST", path, b, token);
        } catch (const ApiException& e) {
            if (code)
                *code = e.code.value_or(QString());
            return e.status;
        }
        return 200;
    }
    static QStringList statuses(const Json& reply) {
        QStringList out;
        for (const auto& r : reply["rows"])
            out << q(r["status"]);
        return out;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        // The new site's id is read straight from the reply; a refused creation throws here,
        // before the other slots run.
        _site2 = q(_s.request("POST", "/api/sites", {{"name", "Annex"}, {"code", "ANX"}})["id"]);
    }

    void patientsPreviewCommitAndUpdate() {
        // One row for each outcome: a good one with a column the template lacks, the same code in
        // small letters, a blank code, a blank last name, and a date in the wrong form.
        const Json rows = {
            {{"Patient Code", "IMP-1"},
             {"First Name", "Amina"},
             {"Last Name", "Nakato"},
             {"Sex", "Female"},
             {"Ward", "x"}},
            {{"Patient Code", "imp-1"}, {"First Name", "Amina"}, {"Last Name", "Again"}},
            {{"Patient Code", ""}, {"First Name", "Brian"}, {"Last Name", "Okello"}},
            {{"Patient Code", "IMP-3"}, {"First Name", "Cate"}, {"Last Name", ""}},
            {{"Patient Code", "IMP-4"},
             {"First Name", "Dan"},
             {"Last Name", "Opio"},
             {"Date of Birth", "31/12/1990"}}};
        const Json p = preview(body("PATIENTS", rows));
        QCOMPARE(statuses(p), QStringList({"NEW", "EXISTS", "NEW", "INVALID", "INVALID"}));
        // Two new, two invalid and one existing add up to the five rows sent.
        QCOMPARE(p["counts"]["new"], Json(2));
        QCOMPARE(p["counts"]["invalid"], Json(2));
        QCOMPARE(p["counts"]["exists"], Json(1));
        QCOMPARE(p["patientOriginalCount"], Json(5));
        // Five rows less the one that repeats IMP-1 in small letters; the two invalid rows still
        // count here.
        QCOMPARE(p["patientDedupedCount"], Json(4));
        QCOMPARE(p["unknownColumns"], Json::array({"Ward"}));
        QCOMPARE(p["truncated"], Json(false));
        QCOMPARE(q(p["rows"][3]["reason"]), QStringLiteral("Last Name is required."));
        QVERIFY(q(p["rows"][4]["reason"]).contains("YYYY-MM-DD"));
        // The data follows the template's columns.
        QCOMPARE(p["rows"][0]["data"].begin().key(), std::string("Patient Code"));
        // This row itself sent three cells. The five are Patient Code, First Name, Last Name, Sex
        // and Date of Birth, so known columns are gathered over all the rows and each row's data
        // has every one of them.
        QCOMPARE(p["rows"][1]["data"].size(), std::size_t(5)); // the known columns, not Ward
        // A preview stores nothing.
        QCOMPARE(_s.request("GET", "/api/patients?patientCode=IMP-1")["total"], Json(0));

        const Json c = commit(body("PATIENTS", rows));
        QCOMPARE(c["insertedCount"], Json(2));
        QCOMPARE(c["skippedCount"], Json(3));
        const Json stored = _s.request("GET", "/api/patients?patientCode=IMP-1")["patients"][0];
        // The file says Female and the patient is stored with F, so the cell is turned into the
        // stored form.
        QCOMPARE(stored["sex"], Json("F"));
        QCOMPARE(stored["siteId"], Json(_s.siteId.toStdString()));
        // Sent again (as after a failed batch): nothing is stored twice.
        const Json again = commit(body("PATIENTS", rows));
        QCOMPARE(again["insertedCount"], Json(0));
        // Two rows were stored by the first commit, IMP-1 and Brian. Brian's row has no code to
        // match by, so the search for Okello below makes sure that he was not registered a second
        // time.
        QCOMPARE(again["dvDupSkipped"], Json(2));
        QCOMPARE(_s.request("GET", "/api/patients?q=Okello")["total"], Json(1));

        // Update: only non-empty cells overwrite, matched by code or national ID.
        const Json upd = {{{"Patient Code", "IMP-1"},
                           {"First Name", "Amina"},
                           {"Last Name", "Nakato"},
                           {"Phone", "0772000111"},
                           {"Sex", ""}}};
        QCOMPARE(statuses(preview(body("PATIENTS", upd))), QStringList({"EXISTS"}));
        Json on = body("PATIENTS", upd, {{"updateExisting", true}});
        // The same row changes from EXISTS to UPDATE by the switch alone.
        QCOMPARE(statuses(preview(on)), QStringList({"UPDATE"}));
        QCOMPARE(commit(on)["updatedCount"], Json(1));
        const Json after = _s.request("GET", "/api/patients?patientCode=IMP-1")["patients"][0];
        QCOMPARE(after["phone"], Json("0772000111"));
        QCOMPARE(after["sex"], Json("F"));
    }

    void refusals_data() {
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<QString>("role");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        // The first column is JSON text laid over a good request. An empty role means the call is
        // made without a token of its own, as the clinic's administrator.
        QTest::newRow("orgId from a clinic admin")
            << QByteArray(R"({"orgId":"x"})") << "" << 403 << "FORBIDDEN";
        // This role may name an organisation, as platformAdminImportsIntoOpenClinic shows, but not
        // one other than the open clinic.
        QTest::newRow("another organisation") << QByteArray(R"({"orgId":"elsewhere"})")
                                              << "PLATFORM_SUPER_ADMIN" << 403 << "FORBIDDEN";
        QTest::newRow("site of no clinic")
            << QByteArray(R"({"siteId":"nowhere"})") << "" << 400 << "INVALID_SITE";
        QTest::newRow("not an administrator") << QByteArray("{}") << "NURSE" << 403 << "FORBIDDEN";
        // A type the import knows but cannot store yet answers 409, while a word it does not know
        // at all answers 400.
        QTest::newRow("type without a store")
            << QByteArray(R"({"type":"PAYMENTS"})") << "" << 409 << "TYPE_NOT_READY";
        QTest::newRow("unknown type")
            << QByteArray(R"({"type":"SPACESHIPS"})") << "" << 400 << "UNKNOWN_TYPE";
    }
    void refusals() {
        QFETCH(QByteArray, extra);
        QFETCH(QString, role);
        QFETCH(int, status);
        QFETCH(QString, code);
        // The row is a good one, so a refusal comes from the field or role under test and not from
        // the row.
        Json b = body("PATIENTS", Json::array({{{"First Name", "A"}, {"Last Name", "B"}}}));
        const Json more = Json::parse(extra.toStdString());
        for (auto& [k, v] : more.items())
            b[k] = v;
        const QString token = role.isEmpty() ? QString() : _s.signIn(role);
        QString got;
        // The call is made inside this compare and fills got, so the check of the code has to come
        // after it.
        QCOMPARE(refused("/api/admin/data-import/commit", b, &got, token), status);
        QCOMPARE(got, code);
    }

    void platformAdminImportsIntoOpenClinic() {
        const QString psa = _s.signIn("PLATFORM_SUPER_ADMIN");
        const Json orgs = _s.request("GET", "/api/organizations", nullptr, psa);
        // The test takes the first organisation's id, so it first makes sure there is exactly one
        // to take.
        QCOMPARE(orgs["organizations"].size(), std::size_t(1));
        Json b = body("PATIENTS", Json::array({{{"First Name", "Psa"}, {"Last Name", "Made"}}}),
                      {{"orgId", orgs["organizations"][0]["id"]}});
        QCOMPARE(_s.request("POST", "/api/admin/data-import/commit", b, psa)["insertedCount"],
                 Json(1));
    }

    void columnsAndCells() {
        // Last Name is missing from every row, which gives another sentence than a blank cell in a
        // column that is there ("Last Name is required.").
        const Json missing = preview(body("PATIENTS", Json::array({{{"First Name", "A"}}})));
        QCOMPARE(q(missing["rows"][0]["reason"]),
                 QStringLiteral("The file has no Last Name column."));
        // One character over the limit of 2,000, so a check that is off by one lets it through and
        // fails the test.
        const std::string longText(2001, 'x');
        const Json tooLong = preview(
            body("PATIENTS", Json::array({{{"First Name", "A"}, {"Last Name", longText}}})));
        QCOMPARE(q(tooLong["rows"][0]["reason"]),
                 QStringLiteral("Last Name is longer than 2,000 characters."));
        // Values are data, never SQL.
        const Json odd =
            preview(body("PATIENTS", Json::array({{{"First Name", "x'); DROP TABLE records;--"},
                                                   {"Last Name", "\" OR 1=1"}}})));
        QCOMPARE(statuses(odd), QStringList({"NEW"}));
    }

    void templateIsTheHeaderRow() {
        auto api = _s.api(_s.adminToken);
        const QByteArray csv =
            blockOn(api->sendBytes("/api/admin/data-import/template", {{"type", "DISEASES"}}));
        // The file starts with the UTF-8 byte order mark, which tells spreadsheet programs the
        // encoding. The literal is split after it because a hex escape takes in every hex digit
        // that follows, and the D of Disease is one.
        QCOMPARE(csv, QByteArray("\xEF\xBB\xBF"
                                 "Disease Code,Disease Name,ICD Code,Category\r\n"));
    }

    void visitsFindingsAndUpdateRules() {
        // The visits find their patient by code, so VIS-1 has to be registered first.
        commit(body("PATIENTS", Json::array({{{"Patient Code", "VIS-1"},
                                              {"First Name", "Vera"},
                                              {"Last Name", "Visit"}}})));
        // The first visit brings its own code and no notes, the second has notes but no code, and
        // the third names a patient nobody registered and is the one skipped. The checks below
        // build on these two stored visits.
        const Json visits = {
            {{"Visit Code", "OLD-1"}, {"Patient Code", "VIS-1"}, {"Visit Date", "2024-01-05"}},
            {{"Patient Code", "VIS-1"}, {"Visit Date", "2024-02-07"}, {"Clinical Notes", "Cough"}},
            {{"Patient Code", "NOBODY"}, {"Visit Date", "2024-02-07"}}};
        const Json c = commit(body("PATIENT_VISITS", visits));
        QCOMPARE(c["insertedCount"], Json(2));
        QCOMPARE(c["skippedCount"], Json(1));
        // Notes fill a visit that has none, only with the switch on.
        const Json notes = {{{"Visit Code", "OLD-1"},
                             {"Patient Code", "VIS-1"},
                             {"Visit Date", "2024-01-05"},
                             {"Clinical Notes", "Fever"}}};
        // Without the switch the visit is found but left as it is, so its notes are still empty
        // when the commit below fills them.
        const Json off = preview(body("PATIENT_VISITS", notes));
        QCOMPARE(statuses(off), QStringList({"EXISTS"}));
        QCOMPARE(off["dvVisitsFound"], Json(1));
        QCOMPARE(commit(body("PATIENT_VISITS", notes, {{"updateExisting", true}}))["updatedCount"],
                 Json(1));
        // This visit is found by patient and date, as the row has no code. It already says Cough,
        // so Other does not replace it even with the switch on.
        const Json noted = {
            {{"Patient Code", "VIS-1"}, {"Visit Date", "2024-02-07"}, {"Clinical Notes", "Other"}}};
        QCOMPARE(statuses(preview(body("PATIENT_VISITS", noted, {{"updateExisting", true}}))),
                 QStringList({"EXISTS"}));

        // Findings go to visits found by code, else patient code and date.
        const Json findings = {
            {{"Visit Code", "OLD-1"},
             {"Patient Code", "VIS-1"},
             {"Visit Date", ""},
             {"Presenting Complaint", "Headache"},
             {"Assessment", "Migraine"}},
            {{"Patient Code", "VIS-1"}, {"Visit Date", "2023-12-31"}, {"Plan", "Rest"}}};
        const Json f = commit(body("OPD_CLINICAL_FINDINGS", findings));
        QCOMPARE(f["insertedCount"], Json(1));
        QCOMPARE(f["dvUnmatchedVisits"], Json(1));
        // The visit now has findings with another assessment. The row is EXISTS without the switch
        // and counts as an update with it, so unlike visit notes, findings already there do not
        // stop an update.
        const Json again = {{{"Visit Code", "OLD-1"},
                             {"Patient Code", "VIS-1"},
                             {"Visit Date", ""},
                             {"Assessment", "Tension headache"}}};
        QCOMPARE(statuses(preview(body("OPD_CLINICAL_FINDINGS", again))), QStringList({"EXISTS"}));
        QCOMPARE(commit(body("OPD_CLINICAL_FINDINGS", again,
                             {{"updateExisting", true}}))["updatedCount"],
                 Json(1));
    }

    void itemsWithOpeningStock() {
        // The first item has all it needs; the second has a price that is no number and is the one
        // skipped.
        const Json drugs = {{{"Item Code", "PCM500"},
                             {"Name", "Paracetamol 500mg"},
                             {"Unit Price", "200"},
                             {"Opening Stock", "100"}},
                            {{"Name", "Amoxicillin"}, {"Unit Price", "lots"}}};
        Json orgWide = body("DRUGS", drugs);
        // body() puts the site in each request, so it has to be taken out again to import for the
        // whole clinic.
        orgWide.erase("siteId");
        const Json c = commit(orgWide);
        QCOMPARE(c["insertedCount"], Json(1));
        QCOMPARE(c["skippedCount"], Json(1));
        // The same item at a site: opening stock is added once for that site.
        Json atSite = body("DRUGS", Json::array({drugs[0]}));
        atSite["siteId"] = _site2.toStdString();
        const Json p = preview(atSite);
        // The item is found by its code, yet the verdict is UPDATE without updateExisting, because
        // this site has no opening stock of it so far.
        QCOMPARE(statuses(p), QStringList({"UPDATE"}));
        QCOMPARE(p["dvItemsFound"], Json(1));
        QCOMPARE(commit(atSite)["updatedCount"], Json(1));
        // After the commit the same request finds nothing left to add, so sending the file twice
        // does not double the stock.
        QCOMPARE(statuses(preview(atSite)), QStringList({"EXISTS"}));
    }
};

QTEST_MAIN(TestDataImportService)
#include "test_data_import_service.moc"
