// The report routes of the real service: who may run each report, the period and site they
// read, the OPD and billing figures, the organisation's figures for its own organisation only,
// the paged staff activity and the service-made CSV files.
#include "api/desktop_api.h"
#include "service_session.h"
#include "signin_harness.h"

#include <QDateTime>
#include <QtTest>

// Runs the report routes against one real service and checks the figures after each slot has added
// its own patients, orders, stock or money. The slots share the service, its site and the role
// tokens, and nothing is cleared between them. QtTest runs them in declaration order, and many
// totals count what earlier slots left behind, while several zero checks hold only until a later
// slot adds the first record. Moving a slot, or adding a visit or payment to one, therefore
// changes the numbers expected further down.
class TestReports : public QObject {
    Q_OBJECT

    ServiceSession _s;
    QString _nurse, _cashier, _reception, _accountant, _doctor;
    // Begins with "&", ready to follow the site_id parameter. It is fixed once in initTestCase and
    // covers the whole run.
    QString _period;

    Json req(const QString& method, const QString& path, const Json& body = nullptr,
             const QString& token = {}) {
        return _s.request(method, path, body, token);
    }
    static QString id(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }
    // Turns the outcome into a value, so a table of cases can compare it: the status and message
    // of a refusal, or 200 with an empty text when the request returns. Exceptions of other types
    // pass through.
    std::pair<int, QString> refusal(const QString& path, const QString& token = {}) {
        try {
            _s.request("GET", path, nullptr, token);
        } catch (const ApiException& e) {
            return {e.status, e.message};
        }
        return {200, {}};
    }
    // Gives the full path with site and period, so callers add further parameters with a leading
    // "&".
    QString report(const QString& name) const {
        return "/api/reports/" + name + "?site_id=" + _s.siteId + _period;
    }
    // Builds the whole chain that a bill needs: patient, OPD visit, invoice, one item, and a cash
    // payment by the cashier. The Json it returns is the invoice as first created, before the item
    // and the payment, so its amounts are not the final ones. With paid at 0 no payment is sent.
    Json invoiceOf(const char* first, double price, double paid) {
        const Json p = req("POST", "/api/patients",
                           {{"firstName", first}, {"lastName", "Report"}, {"sex", "F"}});
        const Json v = req(
            "POST", "/api/visits",
            {{"patientId", p["id"]}, {"visitType", "OPD"}, {"siteId", _s.siteId.toStdString()}});
        const Json inv = req("POST", "/api/invoices", {{"visitId", v["id"]}});
        req("POST", "/api/invoices/" + id(inv) + "/items",
            {{"description", "Consultation"}, {"unitPrice", price}, {"quantity", 1}});
        if (paid > 0)
            req("POST", "/api/invoices/" + id(inv) + "/payments",
                {{"amount", paid}, {"method", "CASH"}}, _cashier);
        return inv;
    }

private Q_SLOTS:
    void initTestCase() {
        // Has to precede start(), as the environment is handed over when a process starts.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _nurse = _s.signIn("NURSE");
        _cashier = _s.signIn("CASHIER");
        _reception = _s.signIn("RECEPTION");
        _accountant = _s.signIn("ACCOUNTANT");
        _doctor = _s.signIn("DOCTOR");
        QVERIFY2(!_nurse.isEmpty() && !_cashier.isEmpty() && !_reception.isEmpty() &&
                     !_accountant.isEmpty() && !_doctor.isEmpty(),
                 qPrintable(_s.error()));
        // One day to either side of the start, in UTC, so that what the slots write during the run
        // falls inside. The instants contain colons, hence the percent-encoding.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        _period = "&from=" + QUrl::toPercentEncoding(now.addDays(-1).toString(Qt::ISODateWithMs)) +
                  "&to=" + QUrl::toPercentEncoding(now.addDays(1).toString(Qt::ISODateWithMs));
        // Amina pays 4000 of 10000 and still owes 6000; Brenda pays her 6000 in full. These two
        // invoices are the base of the billing, organisation and cashbook totals below.
        invoiceOf("Amina", 10000, 4000);
        invoiceOf("Brenda", 6000, 6000);
    }

    // The cases pair an allowed role with a refused one for most routes. All of them use a good
    // site and period, so a 403 can only be due to the role.
    void eachReportOnlyForItsRoles() {
        struct Case {
            const char* report;
            QString token;
            int status;
        } cases[] = {
            {"billing-detail", _nurse, 403},
            {"billing-detail", _cashier, 200},
            {"billing-detail", _accountant, 200},
            {"cashier-summary", _doctor, 403},
            {"opd-summary", _reception, 200},
            {"opd-summary", _cashier, 403},
            {"lab-summary", _doctor, 200},
            {"lab-summary", _reception, 403},
            {"staff-activity-records", _doctor, 403},
            {"staff-list", _nurse, 403},
            {"triage-summary", _nurse, 200},
            {"triage-summary", _cashier, 403},
        };
        for (const auto& c : cases) {
            const auto got = refusal(report(c.report), c.token);
            QVERIFY2(got.first == c.status, c.report);
            // A refusal must also carry a text, not just the status.
            if (c.status == 403)
                QVERIFY(!got.second.isEmpty());
        }
        // A refusal leaves the invoices as they were.
        QCOMPARE(req("GET", report("billing-detail"))["summary"]["invoiceCount"], Json(2));
    }

    void badPeriodsAndSitesAre400() {
        // Each path has one thing wrong: no site, dates that cannot be read, no period, an end
        // before its start, a page that is no number, an unknown activity type. In the first one
        // mid(1) drops the "&" of _period, because there the period follows the "?" directly.
        for (const QString& path :
             QStringList{"/api/reports/opd-summary" + QString("?") + _period.mid(1),
                         "/api/reports/opd-summary?site_id=" + _s.siteId + "&from=yesterday&to=x",
                         "/api/reports/opd-summary?site_id=" + _s.siteId,
                         "/api/reports/billing-detail?site_id=" + _s.siteId +
                             "&from=2025-03-02T00:00:00Z&to=2025-03-01T00:00:00Z",
                         report("staff-activity-records") + "&page=two",
                         report("staff-activity-records") + "&activity_type=surgery"})
            QVERIFY2(refusal(path).first == 400, qPrintable(path));
    }

    void theBillingDetailAndTheOpdSummary() {
        const Json d = req("GET", report("billing-detail"));
        // 10000 + 6000 billed, 4000 + 6000 collected, which leaves Amina's 6000 outstanding.
        QCOMPARE(d["summary"]["totalBilled"], Json(16000.0));
        QCOMPARE(d["summary"]["totalCollected"], Json(10000.0));
        QCOMPARE(d["summary"]["totalOutstanding"], Json(6000.0));
        QCOMPARE(d["paymentMethods"][0]["method"], Json("CASH"));
        QCOMPARE(d["rows"].size(), 2u);
        // The newest invoice comes first: Brenda's was made second and stands in row 0 with
        // nothing due, Amina's in row 1 with 6000.
        QCOMPARE(d["rows"][0]["patientName"], Json("Brenda Report"));
        QCOMPARE(d["rows"][0]["amountDue"], Json(0.0));
        QCOMPARE(d["rows"][1]["amountDue"], Json(6000.0));

        const Json o = req("GET", report("opd-summary"), nullptr, _reception);
        QCOMPARE(o["totalVisits"], Json(2));
        QCOMPARE(o["opdVisits"], Json(2));
        QCOMPARE(o["uniquePatients"], Json(2));
        // Collects the keys in the order in which the reply holds them, since the order is part of
        // what is checked. Sorted by name, CLOSED would come first and the comparison would fail.
        std::vector<std::string> keys;
        for (const auto& [k, v] : o["statusBreakdown"].items())
            keys.push_back(k);
        // The visits' own status words in their order: none that no visit can have.
        QCOMPARE(keys, (std::vector<std::string>{"REGISTERED", "WAITING_NURSE", "IN_TRIAGE",
                                                 "WAITING_DOCTOR", "IN_CONSULT", "LAB_REQUESTED",
                                                 "WAITING_BILLING", "CLOSED"}));
        // Another site's period holds nothing; a report without a source gives zeros.
        QCOMPARE(req("GET", "/api/reports/opd-summary?site_id=elsewhere" + _period)["totalVisits"],
                 Json(0));
        // Has to run before theInpatientsOfTheSite, which makes the first admissions. With none
        // there the ward breakdown must still be an array and not null.
        const Json ipd = req("GET", report("ipd-summary"));
        QCOMPARE(ipd["admissionsInPeriod"], Json(0));
        QVERIFY(ipd["wardBreakdown"].is_array());
    }

    void theInpatientsOfTheSite() {
        const Json ward =
            req("POST", "/api/wards",
                {{"name", "Ward A"}, {"dailyRate", "50000"}, {"siteId", _s.siteId.toStdString()}});
        // Each patient gets a bed of her own in the one ward, so the census must find two beds
        // with both occupied.
        for (const char* first : {"Irene", "Joan"}) {
            const Json p =
                req("POST", "/api/patients", {{"firstName", first}, {"lastName", "Ipd"}});
            const Json bed =
                req("POST", "/api/beds",
                    {{"wardId", ward["id"]}, {"bedNumber", std::string("B-") + first}});
            // The admission names patient, ward and bed by id, so all three must exist by now.
            req("POST", "/api/admissions",
                {{"patientId", p["id"]}, {"wardId", ward["id"]}, {"bedId", bed["id"]}});
        }
        const Json sum = req("GET", report("ipd-summary"), nullptr, _doctor);
        QCOMPARE(sum["admissionsInPeriod"], Json(2));
        QCOMPARE(sum["currentInpatients"], Json(2));
        // Index 0 is sure to be Ward A only because it is the one ward so far;
        // theWardsDosesNotesAndCarePlans adds another later.
        QCOMPARE(sum["wardBreakdown"][0]["ward"], Json("Ward A"));
        QCOMPARE(sum["wardBreakdown"][0]["count"], Json(2));
        const Json census = req("GET", report("ipd-census"), nullptr, _nurse);
        QCOMPARE(census["currentlyAdmitted"], Json(2));
        QCOMPARE(census["wardSummary"][0]["total_beds"], Json(2));
        QCOMPARE(census["wardSummary"][0]["occupied"], Json(2));
        QCOMPARE(census["periodAdmissions"].size(), 2u);
        QCOMPARE(refusal(report("ipd-census"), _cashier).first, 403);
    }

    void imagingOrdersOfThePeriod() {
        const Json p = req("POST", "/api/patients", {{"firstName", "Xena"}, {"lastName", "Ray"}});
        // This visit is one of the four that the organisation's figures count further down.
        const Json v = req(
            "POST", "/api/visits",
            {{"patientId", p["id"]}, {"visitType", "OPD"}, {"siteId", _s.siteId.toStdString()}});
        req("POST", "/api/radiology-orders",
            {{"visitId", v["id"]}, {"bodyPart", "Chest"}, {"examType", "XRAY"}}, _doctor);
        const Json r = req("GET", report("radiology-summary"), nullptr, _doctor);
        QCOMPARE(r["total"], Json(1));
        QCOMPARE(r["ordered"], Json(1));
        QCOMPARE(r["byType"][0]["exam_type"], Json("XRAY"));
        QCOMPARE(r["topBodyParts"][0]["body_part"], Json("Chest"));
        // The order was never finished, so there is no turnaround to average: the reply says null,
        // not 0.
        QVERIFY(r["avgTurnaroundMins"].is_null());
        // Zero holds only up to pharmacyReturnsOfThePeriod, which makes the first dispensation.
        // The lists must be arrays even when empty.
        const Json d = req("GET", report("dispensation-log"), nullptr, _nurse);
        QCOMPARE(d["total"], Json(0));
        QVERIFY(d["byPharmacist"].is_array() && d["recent"].is_array());
    }

    // One patient is triaged twice in a single visit, which keeps the number of triages (2) apart
    // from the number of patients (1).
    void triageAndConsultationsOfThePeriod() {
        const Json p =
            req("POST", "/api/patients", {{"firstName", "Tina"}, {"lastName", "Vitals"}});
        const Json v = req(
            "POST", "/api/visits",
            {{"patientId", p["id"]}, {"visitType", "OPD"}, {"siteId", _s.siteId.toStdString()}});
        const QString visit = "/api/visits/" + id(v);
        req("POST", visit + "/triage", {{"vitalsJson", {{"temperature", 36.6}, {"pulse", 80}}}},
            _nurse);
        // The temperature is sent as text here and as a number above; the average below comes out
        // right only if both are read.
        req("POST", visit + "/triage", {{"vitalsJson", {{"temperature", "37.1"}, {"pulse", 91}}}},
            _nurse);
        // The doctor's note is what the clinical summary counts as the consultation, and it adds
        // one row to the staff activity.
        req("POST", visit + "/doctor-note", {{"complaints", "Cough"}}, _doctor);
        req("POST", visit + "/diagnoses", {{"description", "Malaria"}, {"icdCode", "B54"}},
            _doctor);
        const Json t = req("GET", report("triage-summary"), nullptr, _nurse);
        QCOMPARE(t["total"], Json(2));
        QCOMPARE(t["uniquePatients"], Json(1));
        // (36.6 + 37.1) / 2 = 36.85, given with one decimal as 36.9. The pulse is (80 + 91) / 2 =
        // 85.5, given as the whole number 86.
        QCOMPARE(t["avgTemp"], Json(36.9));
        QCOMPARE(t["avgPulse"], Json(86));
        QCOMPARE(t["byNurse"][0]["role"], Json("NURSE"));
        QCOMPARE(t["byNurse"][0]["triage_count"], Json(2));
        const Json c = req("GET", report("clinical-summary"), nullptr, _doctor);
        QCOMPARE(c["totalConsultations"], Json(1));
        QCOMPARE(c["byDoctor"][0]["role"], Json("DOCTOR"));
        QCOMPARE(c["topDiagnoses"][0]["icd_code"], Json("B54"));
        QCOMPARE(c["topDiagnoses"][0]["count"], Json(1));
    }

    void theOrganisationsFiguresOnlyForItsOwn() {
        const QString base = "/api/reports/org-kpi?org_id=";
        // The accountant may run this report, as the request below shows, so the 403 comes from
        // the foreign organisation. The cashier is refused even for her own one.
        QCOMPARE(refusal(base + "another-org" + _period, _accountant).first, 403);
        QCOMPARE(refusal(base + _s.organizationId + _period, _cashier).first, 403);
        const Json k = req("GET", base + _s.organizationId + _period, nullptr, _accountant);
        // Four visits so far: Amina, Brenda, Xena and Tina. The two inpatients were admitted
        // without a visit and do not count. The revenue is the money paid, 4000 + 6000, not the
        // 16000 billed.
        QCOMPARE(k["totals"]["visits"], Json(4));
        QCOMPARE(k["totals"]["revenue"], Json(10000.0));
    }

    void staffActivityPagesAndItsCsv() {
        req("POST", "/api/test/audit-entries",
            {{"count", 120},
             {"action", "CREATED"},
             {"entity", "triage_note"},
             {"siteId", _s.siteId.toStdString()}});
        // The nurse's two triages and the doctor's note of this suite count too.
        const Json all = req("GET", report("staff-activity-records") + "&page=1&page_size=50");
        // 120 entries made here, two triages by the nurse and one note by the doctor. The total
        // covers all pages, though the page holds 50 rows at most.
        QCOMPARE(all["total"], Json(123));
        // The filter wants a user id, which the test reads from the claims in the nurse's own
        // token.
        const Json nurse = req(
            "GET", report("staff-activity-records") + "&user_id=" +
                       QString::fromStdString(
                           signin::claimsOf(_nurse.toStdString())["userId"].get<std::string>()));
        QCOMPARE(nurse["total"], Json(2));
        QCOMPARE(nurse["records"][0]["staffRole"], Json("NURSE"));
        QCOMPARE(nurse["records"][0]["patientName"], Json("Tina Vitals"));
        // Narrows the list to the administrator, to whom the 120 entries belong. This keeps the
        // paging figures free of the nurse's and the doctor's rows.
        const QString mine =
            "&user_id=" +
            QString::fromStdString(
                signin::claimsOf(_s.adminToken.toStdString())["userId"].get<std::string>());
        const Json first =
            req("GET", report("staff-activity-records") + mine + "&page=1&page_size=50");
        QCOMPARE(first["total"], Json(120));
        QCOMPARE(first["pageSize"], Json(50));
        QCOMPARE(first["records"].size(), 50u);
        // The entries were stored with the entity triage_note; the report shows them as the
        // activity TRIAGE.
        QCOMPARE(first["records"][0]["activityType"], Json("TRIAGE"));
        // 120 rows in pages of 50 give 50, 50 and 20, so the third page is the short one.
        QCOMPARE(
            req("GET", report("staff-activity-records") + mine + "&page=3&page_size=50")["records"]
                .size(),
            20u);
        // A page size of 500 is not refused but cut down to 200, and the reply names the size
        // really used.
        QCOMPARE(req("GET", report("staff-activity-records") + "&page_size=500")["pageSize"],
                 Json(200));
        // No lab result has been entered yet. This has to stay ahead of
        // aLabOrderOfTwoTestsAndItsResult, which makes the first one.
        QCOMPARE(req("GET", report("staff-activity-records") + "&activity_type=lab")["total"],
                 Json(0));
        auto api = _s.api(_s.adminToken);
        // The answer is CSV and not JSON, so it is fetched as raw bytes through the client;
        // blockOn waits for the result.
        const QByteArray csv = blockOn(
            api->sendBytes(report("staff-activity-records-export") + "&activity_type=triage"));
        // The file begins with the UTF-8 byte order mark. In the literal the last hex escape ends
        // at the S, which is no hex digit; a heading that starts with a letter from A to F would
        // have to go into a separate literal.
        QVERIFY(
            csv.startsWith("\xEF\xBB\xBFStaff,Role,Activity,Patient,Visit Code,Date / Time\r\n"));
        // One heading line and 122 triages, the 120 entries and the nurse's two. The doctor's note
        // is filtered out by the activity type.
        QCOMPARE(csv.count("\r\n"), 123);
        const QByteArray bill = blockOn(api->sendBytes(report("billing-detail-export")));
        QVERIFY(bill.contains("Brenda Report"));
        // Brenda's line: 6000 billed, 6000 paid, nothing due. The export writes amounts with two
        // decimals and ends its lines with CR LF.
        QVERIFY(bill.contains(",6000.00,6000.00,0.00,PAID,CASH\r\n"));
        const QByteArray lab = blockOn(api->sendBytes(report("lab-export")));
        // Without a single lab order the export still has its mark and its heading line.
        QVERIFY(lab.startsWith("\xEF\xBB\xBFOrdered,Test,Patient,Status,Completed\r\n"));
    }

    // Two tests on one order, resulted: each test counts once, the export names the patient
    // and the staff activity's laboratory row names the patient and the visit.
    void aLabOrderOfTwoTestsAndItsResult() {
        const QString lab = _s.signIn("LAB_TECHNICIAN");
        const Json p = req("POST", "/api/patients",
                           {{"firstName", "Hope"}, {"lastName", "Lab"}, {"sex", "F"}});
        const Json v = req("POST", "/api/visits",
                           {{"patientId", p["id"]}, {"siteId", _s.siteId.toStdString()}});
        // The suite's first lab order, so the summary below can expect a total of exactly 1.
        const Json o = req("POST", "/api/visits/" + id(v) + "/lab-orders",
                           {{"testsJson", Json::array({"Haemoglobin", "Malaria RDT"})}}, _doctor);
        const QString base = "/api/lab-orders/" + id(o);
        // The order goes through sample collection before the results are entered, both done by
        // the laboratory role.
        req("PATCH", base + "/status", {{"status", "SAMPLE_COLLECTED"}}, lab);
        // One result for each test of the order, given in a single request. With both in, the
        // order counts as completed.
        req("POST", base + "/results",
            {{"resultJson", Json::array({{{"testName", "Haemoglobin"}, {"result", "13.1"}},
                                         {{"testName", "Malaria RDT"}, {"result", "Negative"}}})}},
            lab);
        const Json summary = req("GET", report("lab-summary"), nullptr, _doctor);
        QCOMPARE(summary["totalOrders"], Json(1));
        QCOMPARE(summary["completed"], Json(1));
        // The names must come in this order. Both have the count 1, so the comparison also fixes
        // how the tie is listed.
        QCOMPARE(summary["topTests"], Json::array({{{"name", "Haemoglobin"}, {"count", 1.0}},
                                                   {{"name", "Malaria RDT"}, {"count", 1.0}}}));
        auto api = _s.api(_s.adminToken);
        const QByteArray csv = blockOn(api->sendBytes(report("lab-export")));
        const std::string patient = "Hope Lab (" + p["patientCode"].get<std::string>() + ")";
        // The two test names share one field and are joined by a comma, so the CSV has to put that
        // field in quotes. The patient's code comes from the reply, as the service gives it out.
        QVERIFY2(csv.contains(QByteArray(",\"Haemoglobin, Malaria RDT\",") + patient.c_str() +
                              ",COMPLETED,"),
                 csv.constData());
        const Json rows = req("GET", report("staff-activity-records") + "&activity_type=lab");
        // Two results entered in one request make one activity row, not two.
        QCOMPARE(rows["total"], Json(1));
        QCOMPARE(rows["records"][0]["activityType"], Json("LAB_RESULT"));
        QCOMPARE(rows["records"][0]["patientName"], Json("Hope Lab"));
        QCOMPARE(rows["records"][0]["visitCode"], v["visitCode"]);
    }

    void theStaffListOfASite() {
        const Json got = req("GET", "/api/reports/staff-list?site_id=" + _s.siteId);
        bool nurse = false;
        for (const Json& r : got["data"]) {
            // No row of the list may carry the password hash.
            QVERIFY(!r.contains("passwordHash"));
            // Keeps a nurse once found; the other rows and their order do not matter.
            nurse = nurse || r["role"] == "NURSE";
        }
        QVERIFY(nurse);
    }
    void theWardsDosesNotesAndCarePlans() {
        const Json ward =
            req("POST", "/api/wards",
                {{"name", "Ward N"}, {"dailyRate", "50000"}, {"siteId", _s.siteId.toStdString()}});
        const Json bed = req("POST", "/api/beds", {{"wardId", ward["id"]}, {"bedNumber", "N-1"}});
        const Json p = req("POST", "/api/patients", {{"firstName", "Nora"}, {"lastName", "Ward"}});
        const Json a = req("POST", "/api/admissions",
                           {{"patientId", p["id"]}, {"wardId", ward["id"]}, {"bedId", bed["id"]}});
        // Now, in UTC, which lies inside _period, so the doses are counted in the summary.
        const std::string at =
            QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
        std::vector<Json> doses;
        // The four doses are alike on purpose: only the status given to each afterwards tells them
        // apart.
        for (int i = 0; i < 4; ++i)
            doses.push_back(req("POST", "/api/medication-administrations",
                                {{"admissionId", a["id"]},
                                 {"medicationName", "Paracetamol"},
                                 {"dosage", "1 g"},
                                 {"scheduledTime", at}},
                                _nurse));
        // Doses 0 and 1 are given and 2 is missed, while 3 keeps its first status. The pairs are
        // deduced as int and const char*, so they share one type and can stand in one braced list.
        for (const auto& [dose, status] :
             {std::pair{0, "GIVEN"}, std::pair{1, "GIVEN"}, std::pair{2, "MISSED"}})
            req("PATCH", "/api/medication-administrations/" + id(doses[dose]), {{"status", status}},
                _nurse);
        // GENERAL is written first but only once, so the breakdown below can show that it is
        // ordered by count and not by time.
        for (const char* type : {"GENERAL", "OBSERVATION", "OBSERVATION"})
            req("POST", "/api/nursing-notes",
                {{"admissionId", a["id"]}, {"noteType", type}, {"content", "Comfortable"}}, _nurse);
        req("POST", "/api/nursing-care-plans",
            {{"admissionId", a["id"]}, {"problem", "Pain"}, {"goal", "Pain free"}}, _nurse);

        const Json n = req("GET", report("nursing-summary"), nullptr, _nurse);
        const Json mar = n["mar"];
        QCOMPARE(mar["total_scheduled"], Json(4));
        QCOMPARE(mar["administered"], Json(2));
        QCOMPARE(mar["missed"], Json(1));
        // Two of the four scheduled doses were given: 2 / 4 is 50 percent. The untouched dose
        // stays in the divisor.
        QCOMPARE(mar["compliance_rate"], Json(50));
        // The same nurse made the four doses and set the statuses, so they fall into one group of
        // 4.
        QCOMPARE(mar["byNurse"].size(), std::size_t(1));
        QCOMPARE(mar["byNurse"][0]["total"], Json(4));
        QVERIFY(!mar["byNurse"][0]["nurse_name"].get<std::string>().empty());
        QCOMPARE(mar["byStatus"][0], Json::parse(R"({"status": "GIVEN", "count": 2})"));
        QCOMPARE(n["notes"]["total"], Json(3));
        // OBSERVATION with 2 notes stands before GENERAL with 1.
        QCOMPARE(n["notes"]["byType"][0],
                 Json::parse(R"({"note_type": "OBSERVATION", "count": 2})"));
        QCOMPARE(n["carePlans"]["total"], Json(1));
        // The plan was sent without a status and is counted as ACTIVE.
        QCOMPARE(n["carePlans"]["byStatus"][0], Json::parse(R"({"status": "ACTIVE", "count": 1})"));
        QCOMPARE(refusal(report("nursing-summary"), _cashier).first, 403);
    }

    void adverseReactionsOfThePeriod() {
        const Json p = req("POST", "/api/patients",
                           {{"firstName", "Ada"}, {"lastName", "Reaction"}, {"sex", "F"}});
        // One patient with three reactions of different severity, of which only the first is
        // flagged. The tuple members are deduced as const char*, so names of different length
        // still give one tuple type.
        for (const auto& [drug, severity, flag] :
             {std::tuple{"Penicillin", "SEVERE", true}, std::tuple{"Aspirin", "MILD", false},
              std::tuple{"Sulfa", "LIFE_THREATENING", false}})
            req("POST", "/api/adverse-drug-reactions",
                {{"patientId", p["id"]},
                 {"drugName", drug},
                 {"severity", severity},
                 {"reactionDescription", "Rash"},
                 {"flagOnPatient", flag}},
                _doctor);
        const Json r = req("GET", report("adr-returns"), nullptr, _doctor);
        QCOMPARE(r["adr"]["total"], Json(3));
        // Three reactions, but all of them Ada's.
        QCOMPARE(r["adr"]["unique_patients"], Json(1));
        // LIFE_THREATENING counts as severe together with SEVERE; MILD does not.
        QCOMPARE(r["adr"]["severe"], Json(2));
        QCOMPARE(r["adr"]["flagged"], Json(1));
        QCOMPARE(r["adr"]["recent"].size(), std::size_t(3));
        QCOMPARE(r["adr"]["recent"][0]["patient_name"], Json("Ada Reaction"));
        QCOMPARE(r["adr"]["recent"][0]["reaction_description"], Json("Rash"));
        QVERIFY(!r["adr"]["recent"][0]["reported_by"].get<std::string>().empty());
        // No medicine has been returned yet; pharmacyReturnsOfThePeriod makes the first returns
        // and reads this same report again.
        QCOMPARE(r["returns"]["total"], Json(0));
        QVERIFY(r["returns"]["recent"].is_array());
        QCOMPARE(refusal(report("adr-returns"), _cashier).first, 403);
    }

    void theStockOfTheSiteAndItsMovements() {
        const std::string site = _s.siteId.toStdString();
        // Makes an item of this site. The reorder level is what the low-stock report measures the
        // stock against.
        auto item = [&](const char* name, const char* sku, double level) {
            return req("POST", "/api/items",
                       {{"name", name},
                        {"sku", sku},
                        {"unit", "tab"},
                        {"reorderLevel", level},
                        {"siteId", site}});
        };
        const Json low = item("Low Drug", "LOW-1", 50);
        // Gets no stock at all below, so it must be listed as out of stock although no inventory
        // row exists for it.
        item("Gone Drug", "NONE-1", 10);
        const Json plenty = item("Plenty Drug", "PLENTY-1", 5);
        req("POST", "/api/inventory",
            {{"itemId", low["id"]}, {"qtyOnHand", 20}, {"batchNo", "B1"}, {"siteId", site}});
        req("POST", "/api/inventory",
            {{"itemId", plenty["id"]}, {"qtyOnHand", 100}, {"batchNo", "B2"}, {"siteId", site}});
        // Takes 4 of the 100, which leaves 96, far above the reorder level of 5.
        req("POST", "/api/stock-movements",
            {{"itemId", plenty["id"]},
             {"type", "ADJUSTMENT_MINUS"},
             {"qty", 4},
             {"reason", "Broken"},
             {"siteId", site}});

        const Json l = req("GET", "/api/reports/low-stock?site_id=" + _s.siteId);
        // Low Drug has 20 against a level of 50 and Gone Drug has 0 against 10. The one out of
        // stock is part of the 2, not added to it.
        QCOMPARE(l["totalLowStock"], Json(2));
        QCOMPARE(l["outOfStock"], Json(1));
        // Sorted by name, so that the checks do not depend on the order of the list.
        std::map<std::string, Json> byName;
        for (const Json& i : l["items"])
            byName[i["name"].get<std::string>()] = i;
        QCOMPARE(byName["Low Drug"]["current_stock"], Json(20.0));
        QCOMPARE(byName["Low Drug"]["reorder_level"], Json(50.0));
        QCOMPARE(byName["Gone Drug"]["sku"], Json("NONE-1"));
        // Asked with count, because operator[] on the map would create the entry it looks for.
        QVERIFY(!byName.count("Plenty Drug"));
        QCOMPARE(req("GET", "/api/reports/low-stock?site_id=elsewhere")["totalLowStock"], Json(0));

        const Json m = req("GET", report("stock-movement-log"));
        // Nobody posted a RECEIVE movement: the two inventory entries were logged as such. With
        // the adjustment that makes the three movements below.
        QCOMPARE(m["byType"][0], Json::parse(R"({"type": "RECEIVE", "count": 2})"));
        QCOMPARE(m["movements"].size(), std::size_t(3));
        // The list starts with the newest movement, the adjustment.
        const Json latest = m["movements"][0];
        QCOMPARE(latest["type"], Json("ADJUSTMENT_MINUS"));
        QCOMPARE(latest["item_name"], Json("Plenty Drug"));
        QCOMPARE(latest["sku"], Json("PLENTY-1"));
        // The quantity stays positive; the type ADJUSTMENT_MINUS tells that stock went out.
        QCOMPARE(latest["qty"], Json(4));
        QCOMPARE(latest["unit"], Json("tab"));
        QCOMPARE(latest["reason"], Json("Broken"));
        QVERIFY(!latest["performed_by"].get<std::string>().empty());
        QCOMPARE(refusal(report("stock-movement-log"), _cashier).first, 403);
    }

    void theReferralsTheSiteMade() {
        const Json p = req("POST", "/api/patients",
                           {{"firstName", "Rita"}, {"lastName", "Referred"}, {"sex", "F"}});
        // Makes a booking without a destination, which decides how byDestination groups them
        // below.
        auto refer = [&](const char* type) {
            return req("POST", "/api/referrals-bookings",
                       {{"patientId", p["id"]},
                        {"bookingType", type},
                        {"createdAtSiteId", _s.siteId.toStdString()}});
        };
        auto move = [&](const Json& r, const char* status) {
            req("PATCH", "/api/referrals-bookings/" + id(r) + "/status", {{"status", status}});
        };
        const Json scheduled = refer("XRAY");
        // This one goes through RECEIVED to SCHEDULED, and SCHEDULED is what the summary counts as
        // confirmed.
        move(scheduled, "RECEIVED");
        move(scheduled, "SCHEDULED");
        const Json closed = refer("XRAY");
        move(closed, "CLOSED");
        move(refer("MRI"), "CANCELLED");
        // Left in its first status: it counts in the total, but is neither confirmed, completed
        // nor cancelled.
        refer("XRAY");
        const Json r = req("GET", report("referrals-summary"), nullptr, _reception);
        // Four bookings: one scheduled, one closed, one cancelled, one untouched.
        QCOMPARE(r["total"], Json(4));
        QCOMPARE(r["confirmed"], Json(1));
        QCOMPARE(r["completed"], Json(1));
        QCOMPARE(r["cancelled"], Json(1));
        // Three of the four are XRAY, so that type leads before the single MRI. The 3.0 matches a
        // whole 3 as well, since numbers compare by value.
        QCOMPARE(r["byType"][0], Json::parse(R"({"booking_type": "XRAY", "count": 3.0})"));
        // With no destination named, the four bookings fall into a single group.
        QCOMPARE(r["byDestination"].size(), std::size_t(1));
        QCOMPARE(r["byDestination"][0]["count"], Json(4.0));
        QCOMPARE(refusal(report("referrals-summary"), _cashier).first, 403);
        QCOMPARE(req("GET", "/api/reports/referrals-summary?site_id=elsewhere" + _period)["total"],
                 Json(0));
    }

    // Late: it adds its own payment, expenditure, income and refunds to the site.
    void theCashbookAndTheWiderFinanceFigures() {
        // Opened before Carol pays, so that her 2500 goes to this shift. The earlier payments of
        // 4000 and 6000 were taken before there was a shift.
        const Json shift =
            req("POST", "/api/finance/shifts/open", {{"openingFloatAmount", 0}}, _cashier);
        invoiceOf("Carol", 5000, 2500);
        req("POST", "/api/finance/expenditure",
            {{"amount", 1500}, {"category", "Fuel"}, {"description", "Generator"}}, _cashier);
        req("POST", "/api/finance/expenditure",
            {{"amount", 500}, {"category", "Fuel"}, {"description", "Boda"}}, _cashier);
        // The day is taken in UTC like the period, so that both mean the same day whatever the
        // local zone.
        const std::string today =
            QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate).toStdString();
        req("POST", "/api/finance/other-income",
            {{"incomeSource", "Canteen"},
             {"incomeDate", today},
             {"amount", 3000},
             {"paymentMethod", "CASH"}},
            _cashier);
        const Json paid =
            req("POST", "/api/finance/refunds",
                {{"amount", 700}, {"reason", "Double charge"}, {"invoiceRef", "X-1"}}, _cashier);
        // The refund is asked for by the cashier, approved by the accountant and then paid by the
        // cashier, in that order.
        req("PATCH", "/api/finance/refunds/" + id(paid) + "/approve", nullptr, _accountant);
        req("PATCH", "/api/finance/refunds/" + id(paid) + "/pay", {{"method", "CASH"}}, _cashier);
        // Stays without approval, so it must show as pending and be left out of the refunds paid.
        req("POST", "/api/finance/refunds", {{"amount", 200}, {"reason", "Waiting"}}, _cashier);

        const Json d = req("GET", report("cashier-daily"), nullptr, _accountant);
        // 4000 + 6000 + 2500 for the whole period, whether or not a shift was open.
        QCOMPARE(d["totalCollected"], Json(12500.0));
        QCOMPARE(d["totalOtherIncome"], Json(3000.0));
        // Only the refund that was paid out counts; the waiting 200 does not.
        QCOMPARE(d["totalRefunds"], Json(700.0));
        // 1500 for the generator and 500 for the boda.
        QCOMPARE(d["totalExpenditure"], Json(2000.0));
        QCOMPARE(d["dailyTotals"].size(), std::size_t(1));
        QCOMPARE(d["dailyTotals"][0]["payments"], Json(3));
        QCOMPARE(d["dailyTotals"][0]["invoices"], Json(3));
        QCOMPARE(d["shiftSummary"].size(), std::size_t(1));
        QCOMPARE(d["shiftSummary"][0]["status"], Json("OPEN"));
        // Only Carol's payment, the one made after the shift was opened.
        QCOMPARE(d["shiftSummary"][0]["collected"], Json(2500.0));
        QCOMPARE(d["shiftSummary"][0]["opened_at"], shift["openedAt"]);

        const Json f = req("GET", report("finance-extended"), nullptr, _accountant);
        QCOMPARE(f["totalExpenditure"], Json(2000.0));
        // Both expenditures bear the category Fuel and merge into one row of 2000.
        QCOMPARE(f["expendByCategory"], Json::parse(R"([{"category": "Fuel", "total": 2000.0}])"));
        QCOMPARE(f["otherIncomeBySource"][0]["source"], Json("Canteen"));
        QCOMPARE(f["otherIncomeBySource"][0]["count"], Json(1));
        QCOMPARE(f["totalRefundsPaid"], Json(700.0));
        QCOMPARE(f["pendingRefunds"], Json(1));
        // The register lists both refunds, the paid one and the waiting one.
        QCOMPARE(f["refundRegister"].size(), std::size_t(2));
        // Amina owes 6000 and Carol 2500.
        QCOMPARE(f["totalOutstanding"], Json(8500.0));
        QCOMPARE(f["outstandingByPayer"][0]["payer"], Json("PATIENT"));
        // One payer group holds the whole 12500, the same sum that the cashbook gives as
        // collected.
        QCOMPARE(f["revenueByPayer"][0]["total"], Json(12500.0));
        QCOMPARE(refusal(report("finance-extended"), _nurse).first, 403);

        const Json k = req("GET", "/api/reports/org-kpi?org_id=" + _s.organizationId + _period,
                           nullptr, _accountant);
        QCOMPARE(k["totals"]["expenditure"], Json(2000.0));
        // 12500 collected less 2000 spent. The other income of 3000 and the refund of 700 do not
        // enter this figure.
        QCOMPARE(k["totals"]["netRevenue"], Json(10500.0));
    }
    // After the stock and cashbook cases: it moves stock and takes a payment.
    void pharmacyReturnsOfThePeriod() {
        const std::string site = _s.siteId.toStdString();
        const Json it =
            req("POST", "/api/items", {{"name", "Amoxil"}, {"sku", "AMX"}, {"unit", "tab"}});
        // A stock of 50, enough for the 10 tablets dispensed below.
        req("POST", "/api/inventory",
            {{"itemId", it["id"]}, {"qtyOnHand", 50}, {"batchNo", "R1"}, {"siteId", site}});
        const Json p = req("POST", "/api/patients",
                           {{"firstName", "Rose"}, {"lastName", "Returns"}, {"sex", "F"}});
        const Json v = req("POST", "/api/visits",
                           {{"patientId", p["id"]}, {"visitType", "OPD"}, {"siteId", site}});
        // Linked to the stock item by inventoryItemId. Ten tablets at 100 each make the 1000 that
        // is paid below.
        const Json rx = req("POST", "/api/prescription-items",
                            {{"visitId", v["id"]},
                             {"drugName", "Amoxil"},
                             {"dosage", "500 mg"},
                             {"duration", "5 days"},
                             {"quantity", 10},
                             {"unitPrice", "100"},
                             {"inventoryItemId", it["id"]}},
                            _doctor);
        // Billing puts the prescription on an invoice and answers with that invoice's id, which
        // the payment needs.
        const Json bill =
            req("POST", "/api/prescription-items/" + id(rx) + "/bill", Json::object());
        req("POST",
            "/api/invoices/" + QString::fromStdString(bill["invoiceId"].get<std::string>()) +
                "/payments",
            {{"amount", 1000}, {"method", "CASH"}});
        // Hands out the full 10, so the returns of 2 and 3 stay within what the patient received.
        req("POST", "/api/visits/" + id(v) + "/dispensations",
            {{"items", {{{"name", "Amoxil"}, {"itemId", it["id"]}, {"qty", 10}}}}});
        // Both returns refer to the same prescription and differ only in quantity, by which the
        // newest is recognised below.
        auto ret = [&](int qty) {
            return req("POST", "/api/pharmacy/returns",
                       {{"prescriptionItemId", rx["id"]},
                        {"patientId", p["id"]},
                        {"itemId", it["id"]},
                        {"quantityReturned", qty},
                        {"reason", "Wrong strength"}});
        };
        const Json rejected = ret(2);
        // Only the first return is decided; the second, of 3, stays pending.
        req("PATCH", "/api/pharmacy/returns/" + id(rejected),
            {{"status", "REJECTED"}, {"processedNotes", "Opened pack"}});
        ret(3);
        const Json r = req("GET", report("adr-returns"), nullptr, _doctor)["returns"];
        // One rejected and one pending return: a rejected one still counts in the total.
        QCOMPARE(r["total"], Json(2));
        QCOMPARE(r["rejected"], Json(1));
        QCOMPARE(r["pending"], Json(1));
        QCOMPARE(r["accepted"], Json(0));
        // The newest return comes first, so row 0 is the one of 3 tablets, not the rejected one of
        // 2.
        QCOMPARE(r["recent"][0]["quantity_returned"], Json(3));
        QCOMPARE(r["recent"][0]["patient_name"], Json("Rose Returns"));
        QCOMPARE(r["recent"][0]["drug_name"], Json("Amoxil"));
    }
};

QTEST_GUILESS_MAIN(TestReports)
#include "test_reports.moc"
