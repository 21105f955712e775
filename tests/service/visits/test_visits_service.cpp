// The visit routes of the real service: creation, the queue's filters, the visit record,
// status moves, deletion and the clinical records kept per visit.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QDate>
#include <QtTest>

// Runs the visit routes from creation to deletion against one service session. The bodies of the
// tests are the methods ending in Steps, which are not slots; the slots of the same names run them
// through step(), so that a refused request becomes an ordinary test failure and the following
// tests still run. initTestCase() prepares the tokens, a small disease catalogue and the patient.
// That patient is shared, so visits made by earlier tests are still there later, and tests pick
// out their own by id or code.
class TestVisitsService : public QObject {
    Q_OBJECT

    ServiceSession _s;
    QString _doctor, _nurse, _reception;
    Json _patient;

    static QString id(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }

    // Entries in extra replace defaults of the same key. queueFiltersSteps() uses this to put a
    // visit at another site or on an earlier day.
    Json visit(Json extra = Json::object()) {
        Json body = {{"patientId", _patient["id"]}, {"siteId", _s.siteId.toStdString()}};
        for (auto& [k, v] : extra.items())
            body[k] = v;
        return _s.request("POST", "/api/visits", body);
    }

    // message is optional and is written on a refusal alone; after a request that passes it keeps
    // its old value. The 200 means that nothing was thrown, not that the service sent exactly that
    // status.
    int refused(const QString& method, const QString& path, const Json& body,
                const QString& token = {}, QString* message = nullptr) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            if (message)
                *message = e.message;
            return e.status;
        }
        return 200;
    }

    // Keeps the order of the reply, so a comparison with a whole list also checks the sorting.
    QStringList codes(const QString& query) {
        QStringList out;
        const Json reply = _s.request("GET", "/api/visits?" + query);
        for (const auto& v : reply["data"])
            out << QString::fromStdString(v["visitCode"].get<std::string>());
        return out;
    }

    // Runs a step of a test; a refused request fails the test with the service's sentence.
    template <class F> static bool step(F&& f) {
        // A failed QCOMPARE or QVERIFY inside f returns from f without throwing, so step() still
        // gives true. That failure is already recorded by Qt Test. False means that a request was
        // refused where the test expected it to pass.
        try {
            f();
            return true;
        } catch (const ApiException& e) {
            qWarning("refused: %s", qPrintable(e.message));
            return false;
        }
    }

    void creationFillsTheServiceKeysSteps() {
        const Json dep =
            _s.request("POST", "/api/departments", {{"name", "Outpatients"}, {"code", "OPD"}});
        const Json doc = _s.request("POST", "/api/admin/providers",
                                    {{"displayName", "Dr Okello"},
                                     {"providerType", "DOCTOR"},
                                     {"specialtyName", "Paediatrics"},
                                     {"departmentId", dep["id"]},
                                     {"siteId", _s.siteId.toStdString()}});
        // No siteId: the caller's site, else the first.
        const Json v = _s.request("POST", "/api/visits",
                                  {{"patientId", _patient["id"]},
                                   {"departmentId", dep["id"]},
                                   {"toSeeDoctorId", doc["id"]},
                                   {"category", "Follow-Up"},
                                   {"status", "CLOSED"}});
        // The body asked for CLOSED, but a new visit starts as REGISTERED whatever the caller
        // sends.
        QCOMPARE(v["status"], Json("REGISTERED"));
        // rfind with position 0 can match at the start alone, so this tests that the code begins
        // with V.
        QVERIFY(v["visitCode"].get<std::string>().rfind("V", 0) == 0);
        QCOMPARE(v["siteId"], Json(_s.siteId.toStdString()));
        QVERIFY(!v["siteName"].get<std::string>().empty());
        // Ids were sent; the service adds the names that belong to them.
        QCOMPARE(v["departmentName"], Json("Outpatients"));
        QCOMPARE(v["toSeeDoctorName"], Json("Dr Okello"));
        // What was sent as category comes back as consultationType.
        QCOMPARE(v["consultationType"], Json("Follow-Up"));
        // A word that is no visit type is bad input, 400, while a patient that does not exist is
        // not found, 404.
        QCOMPARE(
            refused("POST", "/api/visits", {{"patientId", _patient["id"]}, {"visitType", "SPA"}}),
            400);
        QCOMPARE(refused("POST", "/api/visits", {{"patientId", "nobody"}}), 404);
    }

    void queueFiltersSteps() {
        const Json other = _s.request("POST", "/api/sites", {{"name", "Annex"}, {"code", "ANX"}});
        // The days are reckoned from the current date, so the test and the service have to agree
        // on which day it is.
        const QString today = QDate::currentDate().toString("yyyy-MM-dd");
        const QString yesterday = QDate::currentDate().addDays(-1).toString("yyyy-MM-dd");
        const QString threeAgo = QDate::currentDate().addDays(-3).toString("yyyy-MM-dd");
        const Json a = visit({{"visitType", "OPD"}});
        const Json b = visit({{"visitDate", yesterday.toStdString()}});
        const Json c = visit({{"visitDate", threeAgo.toStdString()}});
        const Json elsewhere = visit({{"siteId", other["id"]}});
        // Moves a past the nurse without a triage note, which is what the triage_skipped filter
        // looks for below.
        _s.request("PATCH", "/api/visits/" + id(a) + "/status", {{"status", "IN_CONSULT"}});
        const QString site = "site_id=" + _s.siteId;
        const auto code = [](const Json& v) { return QString::fromStdString(v["visitCode"]); };

        // Today's list is searched and not compared whole, because
        // creationFillsTheServiceKeysSteps() has left a visit of today at the same site.
        QVERIFY(codes(site + "&date=" + today).contains(code(a)));
        QVERIFY(!codes(site + "&date=" + today).contains(code(b)));
        QVERIFY(!codes(site + "&date=" + today).contains(code(elsewhere)));
        // No other test dates a visit to yesterday, so the list can be compared exactly.
        QCOMPARE(codes(site + "&date=" + yesterday), QStringList{code(b)});
        // Both ends of the range count, and the older visit comes first. The parentheses around
        // the list protect its comma from the macro.
        QCOMPARE(codes(site + "&dateFrom=" + threeAgo + "&dateTo=" + yesterday),
                 (QStringList{code(c), code(b)}));
        // Holds at any time of day: yesterday began less than 48 hours ago, while the day three
        // days back ended at least 48 hours ago.
        QVERIFY(codes(site + "&hours=48").contains(code(b)));
        QVERIFY(!codes(site + "&hours=48").contains(code(c)));
        QVERIFY(codes(site + "&status=IN_CONSULT").contains(code(a)));
        QVERIFY(!codes(site + "&status=REGISTERED").contains(code(a)));
        QVERIFY(codes(site + "&triage_skipped=true").contains(code(a)));

        // Picks the row of a by id, since other visits of today are in the reply too. Without a
        // match the lambda gives a null Json.
        const Json row = [&] {
            const Json reply = _s.request("GET", "/api/visits?" + site + "&date=" + today);
            for (const auto& v : reply["data"])
                if (v["id"] == a["id"])
                    return v;
            return Json();
        }();
        QCOMPARE(row["patient"]["firstName"], Json("Amina"));
        QCOMPARE(row["hasTriage"], Json(false));
        QCOMPARE(row["isIPD"], Json(false));
        QVERIFY(!row.contains("visitDay"));

        _s.request("POST", "/api/visits/" + id(a) + "/triage",
                   {{"vitalsJson", {{"temperature", "36.8"}}}, {"notes", ""}}, _nurse);
        // The triage note just added takes the visit out of the filter, though its status was not
        // set again.
        QVERIFY(!codes(site + "&triage_skipped=true").contains(code(a)));
        QCOMPARE(refused("GET", "/api/visits?status=WAITING", nullptr), 400);
        QCOMPARE(refused("GET", "/api/visits?date=yesterday", nullptr), 400);
    }

    void statusWordsSteps() {
        const Json v = visit();
        // One visit goes through the words in this order, so the last round also shows that
        // closedAt disappears when a closed visit is moved back.
        for (const char* s : {"WAITING_NURSE", "CLOSED", "REGISTERED"}) {
            const Json r = _s.request("PATCH", "/api/visits/" + id(v) + "/status", {{"status", s}});
            QCOMPARE(r["status"], Json(s));
            // Wrapped in std::string because comparing two const char pointers would compare
            // addresses and not the words.
            QCOMPARE(r.contains("closedAt"), std::string(s) == "CLOSED");
        }
        QCOMPARE(refused("PATCH", "/api/visits/" + id(v) + "/status", {{"status", "DONE"}}), 400);
    }

    void clinicalRecordsAndTheirRulesSteps() {
        const Json v = visit();
        const QString path = "/api/visits/" + id(v);
        // The nurse comes from the token, whatever the body says.
        QCOMPARE(refused("POST", path + "/triage",
                         {{"vitalsJson", {{"weight", "70"}}}, {"nurseName", "Someone"}}, _nurse),
                 400);
        const Json t = _s.request(
            "POST", path + "/triage",
            {{"vitalsJson", {{"weight", "70"}, {"height", "175"}}}, {"notes", "calm"}}, _nurse);
        // No nurse was named in this body, so a filled name has to come from the token.
        QVERIFY(!t["nurseName"].get<std::string>().empty());
        const Json edited = _s.request("PATCH", "/api/triage-notes/" + id(t),
                                       {{"vitalsJson", {{"weight", "71"}, {"bmi", 23.2}}}}, _nurse);
        // Sending vitalsJson replaces the whole object: the height of 175 is gone. Comparing the
        // dumped text also pins the types and the order, with weight still a string and bmi a
        // number.
        QCOMPARE(edited["vitalsJson"].dump(), std::string(R"({"weight":"71","bmi":23.2})"));

        // Nurses and reception write no doctor notes.
        const Json note = {{"complaints", "Cough"},
                           {"assessment", ""},
                           {"plan", ""},
                           {"clinicalDataJson", nullptr}};
        QCOMPARE(refused("POST", path + "/doctor-note", note, _nurse), 403);
        // A note cannot carry the visit's status; the extra key is refused and not dropped.
        QCOMPARE(refused("POST", path + "/doctor-note", {{"complaints", "x"}, {"status", "CLOSED"}},
                         _doctor),
                 400);
        const Json n = _s.request("POST", path + "/doctor-note", note, _doctor);
        // Saving the doctor's note moves the visit on by itself, as no status was sent.
        QCOMPARE(_s.request("GET", path)["status"], Json("WAITING_BILLING"));
        // Sends the plan alone. The complaint has to survive this, which the preview further down
        // shows.
        _s.request("PATCH", "/api/doctor-notes/" + id(n), {{"plan", "Rest"}}, _doctor);

        const Json dx =
            _s.request("POST", path + "/diagnoses",
                       {{"description", "Malaria"}, {"icdCode", "B54"}, {"notes", " x "}});
        // Notes on a diagnosis keep their blanks, while a description of nothing but blanks is
        // refused.
        QCOMPARE(dx["notes"], Json(" x "));
        _s.request("POST", path + "/diagnoses", {{"description", "Cough"}});
        QCOMPARE(refused("POST", path + "/diagnoses", {{"description", "  "}}), 400);

        // Prescriptions: clinical roles only; quantities whole.
        const Json rx = {{"visitId", v["id"]}, {"drugName", "Amoxicillin"}, {"quantity", 15}};
        QCOMPARE(refused("POST", "/api/prescription-items", rx, _reception), 403);
        // Copied from rx, so the fraction is the one difference from the body that is accepted
        // next.
        Json bad = rx;
        bad["quantity"] = 2.5;
        QCOMPARE(refused("POST", "/api/prescription-items", bad, _doctor), 400);
        const Json item = _s.request("POST", "/api/prescription-items", rx, _doctor);
        QCOMPARE(item["status"], Json("PENDING"));
        // The body gave the visit alone; the patient is taken from it.
        QCOMPARE(item["patientId"], _patient["id"]);
        // Exactly one item: the two refused requests have stored nothing.
        QCOMPARE(_s.request("GET", "/api/prescription-items?visit_id=" + id(v))["data"].size(),
                 std::size_t(1));

        const Json full = _s.request("GET", path);
        QCOMPARE(full["triageNotes"].size(), std::size_t(1));
        QCOMPARE(full["doctorNotes"][0]["plan"], Json("Rest"));
        QCOMPARE(full["diagnoses"][0]["description"], Json("Cough")); // newest first
        QCOMPARE(full["patient"]["lastName"], Json("Nakato"));

        // The patient's visit list carries the doctor, the note and the first diagnosis.
        const Json mine = _s.request("GET", "/api/patients/" +
                                                QString::fromStdString(_patient["id"]) + "/visits");
        for (const auto& row : mine["data"])
            if (row["id"] == v["id"]) {
                // Complaint and plan are joined, and the empty assessment leaves no gap between
                // them.
                QCOMPARE(row["clinicalPreview"], Json("Cough · Rest"));
                // B54 is Malaria, the diagnosis recorded first, although the visit's own list puts
                // the later Cough at the top.
                QCOMPARE(row["primaryDx"]["icdCode"], Json("B54"));
                QVERIFY(row["seenByDoctorName"].is_string());
            }

        // Corrections: the triage's vital signs inside vitalsJson; only the dialog's fields.
        _s.request("POST", "/api/record-corrections",
                   {{"recordType", "triage"},
                    {"recordId", t["id"]},
                    {"fields", {{"weight", "72"}, {"notes", "rechecked"}}},
                    {"reason", "Scale was off"}});
        const Json corrected = _s.request("GET", path)["triageNotes"][0];
        // The correction was sent as a flat weight field and has to land inside vitalsJson,
        // turning 71 into 72. A weight beside vitalsJson would mean it was stored in the wrong
        // place.
        QCOMPARE(corrected["vitalsJson"]["weight"], Json("72"));
        QCOMPARE(corrected["notes"], Json("rechecked"));
        QVERIFY(!corrected.contains("weight"));
        // Pairs of a record type and a field its correction does not accept. The records are real,
        // so the 400 is due to the field and not to a missing record.
        for (const auto& [type, record, field] :
             {std::tuple{"clinical_note", n, "status"}, std::tuple{"prescription", item, "visitId"},
              std::tuple{"triage", t, "patientId"}, std::tuple{"visit", v, "status"},
              std::tuple{"visit", v, "chiefComplaint"}})
            QCOMPARE(refused("POST", "/api/record-corrections",
                             {{"recordType", type},
                              {"recordId", record["id"]},
                              {"fields", {{field, "x"}}},
                              {"reason", "test"}}),
                     400);

        // The patient's timeline carries the notes and diagnoses kept apart from the visit.
        const Json timeline = _s.request(
            "GET", "/api/patients/" + QString::fromStdString(_patient["id"]) + "/timeline");
        for (const auto& e : timeline["data"])
            if (e["id"] == v["id"]) {
                QCOMPARE(e["doctorNotes"].size(), std::size_t(1));
                // Both diagnoses are there, Malaria and Cough; the blank one that was refused is
                // not.
                QCOMPARE(e["diagnoses"].size(), std::size_t(2));
                QCOMPARE(e["triageNotes"].size(), std::size_t(1));
            }

        // Nothing new on a closed visit.
        _s.request("PATCH", path + "/status", {{"status", "CLOSED"}});
        QCOMPARE(refused("POST", path + "/triage", {{"vitalsJson", Json::object()}}, _nurse), 409);
        QCOMPARE(refused("POST", path + "/diagnoses", {{"description", "Late"}}), 409);
        // The same body was accepted while the visit was open, so the conflict comes from the
        // closing. Closing therefore has to stay at the end of this test.
        QCOMPARE(refused("POST", "/api/prescription-items", rx, _doctor), 409);
    }

    void deletionSteps() {
        const Json v = visit();
        const QString path = "/api/visits/" + id(v);
        _s.request("POST", path + "/triage", {{"vitalsJson", {{"pulse", "80"}}}}, _nurse);
        _s.request("POST", path + "/diagnoses", {{"description", "Flu"}});
        // An invoice without payments does not hold up the deletion; it goes with the visit, as
        // the 404 below shows.
        const Json inv = _s.request("POST", "/api/invoices",
                                    {{"patientId", _patient["id"]}, {"visitId", v["id"]}});
        // The two refusals come before the real deletion, which also shows that neither of them
        // removed the visit.
        QCOMPARE(refused("DELETE", path, {{"reason", "duplicate"}}, _doctor), 403);
        QCOMPARE(refused("DELETE", path, {{"reason", "   "}}), 400);
        _s.request("DELETE", path, {{"reason", " duplicate "}});
        QCOMPARE(refused("GET", path, nullptr), 404);
        QCOMPARE(refused("GET", "/api/invoices/" + id(inv), nullptr), 404);

        const Json paid = visit();
        const Json bill = _s.request("POST", "/api/invoices",
                                     {{"patientId", _patient["id"]}, {"visitId", paid["id"]}});
        _s.request("POST", "/api/invoices/" + id(bill) + "/items",
                   {{"description", "Consultation"}, {"unitPrice", 20000}});
        // A part payment, 5000 of 20000, is already enough to block the deletion.
        _s.request("POST", "/api/invoices/" + id(bill) + "/payments",
                   {{"amount", 5000}, {"method", "CASH"}});
        QString message;
        // The empty token is there so that the last argument, message, can be passed.
        QCOMPARE(refused("DELETE", "/api/visits/" + id(paid), {{"reason", "wrong"}}, {}, &message),
                 409);
        QCOMPARE(message, QStringLiteral(
                              "Visits with recorded payments cannot be deleted. Void the payments "
                              "first."));
        const Json read = _s.request("GET", "/api/visits/" + id(paid));
        // The invoice has a single line, so the whole payment of 5000 is counted on it, and the
        // line total stays 20000.
        QCOMPARE(read["invoices"][0]["items"][0]["paidAmount"], Json(5000.0));
        QCOMPARE(read["invoices"][0]["items"][0]["lineTotal"], Json(20000.0));
    }

    void catalogueAndMessagesSteps() {
        const Json found = _s.request("GET", "/api/disease-catalog?q=malaria&limit=20");
        // Both malaria entries brought in by initTestCase() match, whether the word stands first
        // or last and whatever its case.
        QVERIFY(found["data"].size() >= 2);
        // I10 does not occur in the name Essential hypertension, so this entry is found by its
        // code.
        QVERIFY(_s.request("GET", "/api/disease-catalog?q=I10")["data"].size() >= 1);
        QCOMPARE(refused("POST", "/api/sms/quick-send", {{"phone", "0772"}, {"message", "  "}}),
                 400);
        // A null patientId is accepted, so a message need not belong to a patient. The reply says
        // that it is queued, not that it was delivered.
        const Json sent =
            _s.request("POST", "/api/sms/quick-send",
                       {{"phone", "0772"}, {"message", " Hi"}, {"patientId", nullptr}});
        QCOMPARE(sent["queued"], Json(true));
    }
private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _doctor = _s.signIn("DOCTOR");
        _nurse = _s.signIn("NURSE");
        _reception = _s.signIn("RECEPTION");
        // An empty token counts as a failed sign-in; the role checks of the tests would mean
        // nothing with one.
        QVERIFY(!_doctor.isEmpty() && !_nurse.isEmpty() && !_reception.isEmpty());
        // A small disease catalogue, brought in as the configuration's import does.
        _s.request("POST", "/api/admin/data-import/commit",
                   {{"type", "DISEASES"},
                    {"rows", Json::array({{{"Disease Code", "B50.9"},
                                           {"Disease Name", "Falciparum malaria"},
                                           {"ICD Code", "B50.9"},
                                           {"Category", "Infectious"}},
                                          {{"Disease Code", "B54"},
                                           {"Disease Name", "Malaria, unspecified"},
                                           {"ICD Code", "B54"},
                                           {"Category", "Infectious"}},
                                          {{"Disease Code", "I10"},
                                           {"Disease Name", "Essential hypertension"},
                                           {"ICD Code", "I10"},
                                           {"Category", "Cardiovascular"}}})}});
        _patient = _s.request("POST", "/api/patients",
                              {{"firstName", "Amina"}, {"lastName", "Nakato"}, {"sex", "F"}});
    }
    void creationFillsTheServiceKeys() {
        // The lambda captures this, because step() is static and has no object of its own.
        QVERIFY(step([this] { creationFillsTheServiceKeysSteps(); }));
    }
    void queueFilters() {
        QVERIFY(step([this] { queueFiltersSteps(); }));
    }
    void statusWords() {
        QVERIFY(step([this] { statusWordsSteps(); }));
    }
    void clinicalRecordsAndTheirRules() {
        QVERIFY(step([this] { clinicalRecordsAndTheirRulesSteps(); }));
    }
    void deletion() {
        QVERIFY(step([this] { deletionSteps(); }));
    }
    void catalogueAndMessages() {
        QVERIFY(step([this] { catalogueAndMessagesSteps(); }));
    }
};

// Starts a QCoreApplication, so the test runs without a display. The moc output is included after
// the class because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestVisitsService)
#include "test_visits_service.moc"
