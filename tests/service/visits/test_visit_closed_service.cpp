// A closed visit keeps its clinical records as they were: its diagnoses, triage notes and
// doctor notes are neither removed nor edited. A visit from which the patient lies admitted is
// not deleted. The queue's list refuses dates and counts that are none.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QtTest>

// Checks what may still be changed on a visit by sending the same edits to visits in different
// states. visitWithRecords() builds a visit and returns it as read back, and changes() turns that
// record into requests with their ids, bodies and role tokens. The closed, open and reopened tests
// differ in the status set beforehand, so a different answer can be put down to that status.
// refusal() hands back the status and the sentence of a refused request, and initTestCase()
// supplies the shared tokens and patient.
class TestVisitClosedService : public QObject {
    Q_OBJECT

    ServiceSession _s;
    QString _doctor, _nurse;
    Json _patient;

    static QString id(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }

    Json visit() {
        return _s.request("POST", "/api/visits",
                          {{"patientId", _patient["id"]}, {"siteId", _s.siteId.toStdString()}});
    }
    Json read(const Json& v) { return _s.request("GET", "/api/visits/" + id(v)); }

    std::pair<int, QString> refusal(const QString& method, const QString& path, const Json& body,
                                    const QString& token = {}) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            return {e.status, e.message};
        }
        // No exception counts as 200 with an empty sentence, so a caller expecting a refusal fails
        // on the status.
        return {200, {}};
    }

    // A visit with one triage note, one doctor note and one diagnosis.
    Json visitWithRecords() {
        const Json v = visit();
        _s.request("POST", "/api/visits/" + id(v) + "/triage",
                   {{"vitalsJson", {{"temperature", "36.8"}}}, {"notes", "Calm"}}, _nurse);
        _s.request("POST", "/api/visits/" + id(v) + "/doctor-note",
                   {{"complaints", "Cough"}, {"assessment", "URTI"}, {"plan", "Fluids"}}, _doctor);
        _s.request("POST", "/api/visits/" + id(v) + "/diagnoses",
                   {{"description", "Upper respiratory infection"}, {"icdCode", "J06"}}, _doctor);
        return read(v);
    }

    // The three changes of a visit's records, as the workspace's tabs send them.
    struct Change {
        QString method, path;
        Json body;
        QString token;
    };
    // Index 0 of the three lists is read without a check, so full must hold a diagnosis, a triage
    // note and a doctor note, as visitWithRecords() returns them. The requests touch different
    // records, so none depends on another having run.
    QList<std::pair<const char*, Change>> changes(const Json& full) {
        return {
            {"remove the diagnosis",
             {"DELETE", "/api/diagnoses/" + id(full["diagnoses"][0]), nullptr, _doctor}},
            {"edit the triage note",
             {"PATCH", "/api/triage-notes/" + id(full["triageNotes"][0]),
              Json{{"vitalsJson", {{"temperature", "39.0"}}}, {"notes", "Feverish"}}, _nurse}},
            {"edit the doctor note",
             {"PATCH", "/api/doctor-notes/" + id(full["doctorNotes"][0]),
              Json{{"complaints", "Fever"}, {"assessment", "Malaria"}, {"plan", "Test"}}, _doctor}},
        };
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _doctor = _s.signIn("DOCTOR");
        _nurse = _s.signIn("NURSE");
        // An empty token counts as a failed sign-in. Going on with one would send the later
        // requests without the role they are meant to test.
        QVERIFY2(!_doctor.isEmpty() && !_nurse.isEmpty(), qPrintable(_s.error()));
        _patient = _s.request("POST", "/api/patients",
                              {{"firstName", "Closed"}, {"lastName", "Visit"}, {"sex", "F"}});
    }

    void aClosedVisitsRecordsAreReadOnly() {
        const Json before = visitWithRecords();
        _s.request("PATCH", "/api/visits/" + id(before) + "/status", {{"status", "CLOSED"}});
        // Read again after closing, because closing itself changes the visit. Compared with this
        // state, a difference found later would come from the refused edits.
        const Json closed = read(before);
        for (const auto& [what, c] : changes(closed)) {
            const auto [status, message] = refusal(c.method, c.path, c.body, c.token);
            QVERIFY2(status == 409, what);
            QCOMPARE(message,
                     QStringLiteral("This visit is closed: its records can no longer be changed."));
        }
        const Json after = read(before);
        for (const char* list : {"diagnoses", "triageNotes", "doctorNotes"})
            QCOMPARE(after[list], closed[list]);
        // These two are drawn from the diagnoses and the doctor's note, so an edit that slipped
        // through could show here as well.
        QCOMPARE(after["primaryDx"], closed["primaryDx"]);
        QCOMPARE(after["clinicalPreview"], closed["clinicalPreview"]);
    }

    void anOpenVisitsRecordsChange() {
        const Json full = visitWithRecords();
        // The counterpart of the closed visit: the same requests pass here, which shows that their
        // ids, bodies and tokens are valid.
        for (const auto& [what, c] : changes(full))
            QVERIFY2(refusal(c.method, c.path, c.body, c.token).first == 200, what);
        const Json after = read(full);
        QCOMPARE(after["diagnoses"].size(), 0u);
        QCOMPARE(after["triageNotes"][0]["notes"], Json("Feverish"));
        QCOMPARE(after["doctorNotes"][0]["complaints"], Json("Fever"));
    }

    void aReopenedVisitsRecordsChangeAgain() {
        const Json full = visitWithRecords();
        _s.request("PATCH", "/api/visits/" + id(full) + "/status", {{"status", "CLOSED"}});
        // Moving the status away from CLOSED is enough. The lock follows the present status, not
        // whether the visit was once closed.
        _s.request("PATCH", "/api/visits/" + id(full) + "/status", {{"status", "IN_CONSULT"}});
        QCOMPARE(
            refusal("DELETE", "/api/diagnoses/" + id(full["diagnoses"][0]), nullptr, _doctor).first,
            200);
    }

    void aVisitThePatientIsAdmittedFromIsNotDeleted() {
        const Json w = _s.request("POST", "/api/wards",
                                  {{"name", "Ward C"},
                                   {"wardType", "GENERAL"},
                                   {"dailyRate", "40000"},
                                   {"siteId", _s.siteId.toStdString()},
                                   {"totalBeds", 1}});
        const Json bed =
            _s.request("POST", "/api/beds",
                       {{"wardId", w["id"]}, {"bedNumber", "C1"}, {"status", "AVAILABLE"}});
        const Json v = visitWithRecords();
        // The admission names the visit as well as the patient. That link is what holds back the
        // deletion below.
        _s.request("POST", "/api/admissions",
                   {{"patientId", _patient["id"]},
                    {"wardId", w["id"]},
                    {"bedId", bed["id"]},
                    {"visitId", v["id"]},
                    {"diagnosis", "Pneumonia"}},
                   _doctor);
        const auto [status, message] =
            refusal("DELETE", "/api/visits/" + id(v), {{"reason", "Entered twice"}});
        QCOMPARE(status, 409);
        QCOMPARE(message, QStringLiteral("The patient is admitted from this visit: discharge the "
                                         "patient before deleting the visit."));
        // The refused deletion must not have taken part of the visit with it, so its records are
        // compared with those read before the admission.
        const Json after = read(v);
        QCOMPARE(after["isIPD"], Json(true));
        QCOMPARE(after["diagnoses"], v["diagnoses"]);
        QCOMPARE(after["triageNotes"], v["triageNotes"]);

        // A visit without an admission still goes.
        const Json other = visit();
        // The patient is still admitted at this point, so the block belongs to the visit named in
        // the admission and not to the patient's other visits.
        QCOMPARE(refusal("DELETE", "/api/visits/" + id(other), {{"reason", "Entered twice"}}).first,
                 200);
    }

    // Qt Test calls this first and then runs the test of the same name once per row. Column names
    // and types must match the QFETCH lines there.
    void theListRefusesDatesAndCountsThatAreNone_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("message");
        // February 2026 has 28 days, so the 30th is well formed but no real date.
        QTest::newRow("a day that is no day") << "date=2026-02-30"
                                              << "Dates must be written as YYYY-MM-DD.";
        QTest::newRow("a date in another form") << "dateFrom=30/01/2026"
                                                << "Dates must be written as YYYY-MM-DD.";
        QTest::newRow("a limit that is a word") << "limit=ten"
                                                << "The limit must be a whole number of 0 or more.";
        QTest::newRow("a negative offset") << "offset=-5"
                                           << "The offset must be a whole number of 0 or more.";
        QTest::newRow("a page with a fraction") << "page=1.5"
                                                << "The page must be a whole number of 0 or more.";
    }
    void theListRefusesDatesAndCountsThatAreNone() {
        QFETCH(QString, query);
        QFETCH(QString, message);
        const auto [status, said] = refusal("GET", "/api/visits?" + query, nullptr, _nurse);
        QCOMPARE(status, 400);
        QCOMPARE(said, message);
        // Repeated for every row: the same parameters pass with sound values. An offset of 0 is
        // allowed, and 28 February is the last day of that month.
        QCOMPARE(
            refusal("GET", "/api/visits?limit=5&offset=0&date=2026-02-28", nullptr, _nurse).first,
            200);
    }
};

QTEST_GUILESS_MAIN(TestVisitClosedService)
#include "test_visit_closed_service.moc"
