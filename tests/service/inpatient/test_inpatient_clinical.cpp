// The clinical record of a stay in the real service: authors and times from the token and the
// clock, the status tables of plans, doses and pre-authorisations, writes refused once the
// patient is discharged, fluid entries by local day and the imported history.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QtTest>

// Writes clinical records against two stays and checks what the service keeps, replaces or
// refuses. One stay remains open throughout and the other is discharged in initTestCase, so the
// same kind of request can be tried on both sides of a discharge. Many requests carry forged
// authors, times or statuses, and the replies must show that the service put its own in their
// place. The slots share the open stay and Qt Test runs them in the order declared, so the record
// counts they expect depend on what earlier slots stored.
class TestInpatientClinical : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // What signing in as a nurse returned. It is passed as the last argument of a request that
    // should be made in the nurse's name.
    QString _nurse;
    // _adm is the open stay and _visit holds just its visit's id, not the whole visit. _gone is
    // the discharged stay; it must stay discharged for the 409 rows of refusals to hold.
    Json _ward, _patient, _visit, _adm, _gone;

    // Gives the error status of a refused request and 200 for one that returns normally, so
    // accepted and refused writes can be compared in the same way. The message pointer may be null
    // when only the code matters.
    int status(const QString& method, const QString& path, const Json& body,
               QString* message = nullptr) {
        try {
            _s.request(method, path, body);
        } catch (const ApiException& e) {
            if (message)
                *message = e.message;
            return e.status;
        }
        return 200;
    }
    static QString id(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }
    // Creates a patient, a bed and an admission, with a visit on request. The admission reply is
    // returned; the visit's id goes out through the pointer, as JSON null when no visit was made.
    Json admitted(const std::string& first, bool withVisit, Json* visit = nullptr) {
        Json p = _s.request("POST", "/api/patients", {{"firstName", first}, {"lastName", "Ayo"}});
        Json bed = _s.request(
            "POST", "/api/beds",
            {{"wardId", _ward["id"]}, {"bedNumber", "C-" + first}, {"status", "AVAILABLE"}});
        Json v = nullptr;
        if (withVisit)
            v = _s.request("POST", "/api/visits",
                           {{"patientId", p["id"]}, {"siteId", _s.siteId.toStdString()}})["id"];
        if (visit)
            *visit = v;
        return _s.request("POST", "/api/admissions",
                          {{"patientId", p["id"]},
                           {"wardId", _ward["id"]},
                           {"bedId", bed["id"]},
                           {"visitId", v}});
    }

private Q_SLOTS:
    void initTestCase() {
        // Set before the session starts, so that a service started afterwards can see it. The
        // imported history further down is seeded through a route under /api/test.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _nurse = _s.signIn(QStringLiteral("NURSE"));
        _ward = _s.request("POST", "/api/wards",
                           {{"name", "Clinical"}, {"siteId", _s.siteId.toStdString()}});
        _adm = admitted("Ada", true, &_visit);
        _gone = admitted("Ben", true);
        // Discharged through the ordinary admission route, so the later refusals rest on a real
        // change of status.
        _s.request("PATCH", "/api/admissions/" + id(_gone), {{"status", "DISCHARGED"}});
    }

    // Checks that an author named in the body is ignored, first for a clinical note on the visit,
    // then for a nursing note made under the nurse's sign-in.
    void notesTakeTheirAuthorFromTheToken() {
        const QString visit = QString::fromStdString(_visit.get<std::string>());
        Json n = _s.request("POST", "/api/visits/" + visit + "/clinical-notes",
                            {{"noteType", "CONSULT"},
                             {"content", "Improving"},
                             {"assessment", ""},
                             {"plan", "Continue"},
                             {"authorName", "Someone Else"}});
        QCOMPARE(n["noteType"], "CONSULT");
        QVERIFY(n["authorName"] != "Someone Else");
        // The empty assessment was sent as text and comes back as null, so a blank optional part
        // counts as absent.
        QVERIFY(n["assessment"].is_null());
        QCOMPARE(_s.request("GET", "/api/visits/" + visit + "/clinical-notes")["data"].size(), 1u);
        Json nn = _s.request("POST", "/api/nursing-notes",
                             {{"admissionId", _adm["id"]},
                              {"nurseId", "forged"},
                              {"noteType", "OBSERVATION"},
                              {"content", "Slept well"}},
                             _nurse);
        QVERIFY(nn["nurseId"] != "forged");
        // Being different from "forged" is not enough, since a dropped author would pass that
        // check too. An id must be present, and get throws if the field is null.
        QVERIFY(!nn["nurseId"].get<std::string>().empty());
        QCOMPARE(_s.request("GET", "/api/nursing-notes?admission_id=" + id(_adm))["data"].size(),
                 1u);
    }

    // Lists writes that must fail, with the expected status and exact message. 400 marks a body
    // that is wrong in itself; 409 marks a sound body refused because the stay has ended. The rows
    // read ids from _adm and _gone, which initTestCase has filled by the time Qt Test calls this.
    void refusals_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        const Json a = _adm["id"], g = _gone["id"];
        // Bodies travel through the table as JSON text, because a QString column needs no extra
        // type registration; refusals parses them back.
        const auto b = [](const Json& j) { return QString::fromStdString(j.dump()); };
        const QString fluid = "/api/fluid-balance", plans = "/api/nursing-care-plans",
                      doses = "/api/medication-administrations";
        const QString whole = "The volume must be a whole number of millilitres, 1 or more.";
        QTest::newRow("blank note")
            << "POST"
            << "/api/nursing-notes" << b({{"admissionId", a}, {"content", "  "}}) << 400
            << "The note is required.";
        // PROGRESS is not among the five types the message names.
        QTest::newRow("unknown note type")
            << "POST"
            << "/api/nursing-notes"
            << b({{"admissionId", a}, {"noteType", "PROGRESS"}, {"content", "x"}}) << 400
            << "Choose a note type: general, observation, medication, procedure or incident.";
        QTest::newRow("zero volume")
            << "POST" << fluid << b({{"admissionId", a}, {"entryType", "INTAKE"}, {"volumeMl", 0}})
            << 400 << whole;
        // The volume comes as text here and as a number in the row above, and both get the same
        // message.
        QTest::newRow("decimal volume")
            << "POST" << fluid
            << b({{"admissionId", a}, {"entryType", "INTAKE"}, {"volumeMl", "12.5"}}) << 400
            << whole;
        // Urine belongs to output. The category is known, but it does not fit an intake entry.
        QTest::newRow("category of the other type")
            << "POST" << fluid
            << b({{"admissionId", a},
                  {"entryType", "INTAKE"},
                  {"category", "URINE"},
                  {"volumeMl", 5}})
            << 400 << "That category does not belong to intake.";
        // An output of 5 ml would be accepted for an open stay, so the refusal comes from the
        // discharge alone.
        QTest::newRow("fluid after discharge")
            << "POST" << fluid << b({{"admissionId", g}, {"entryType", "OUTPUT"}, {"volumeMl", 5}})
            << 409 << "The patient has been discharged; fluid entries can no longer be changed.";
        QTest::newRow("plan without goal")
            << "POST" << plans << b({{"admissionId", a}, {"problem", "Pain"}, {"goal", " "}}) << 400
            << "The goal is required.";
        QTest::newRow("plan after discharge")
            << "POST" << plans << b({{"admissionId", g}, {"problem", "Pain"}, {"goal", "Comfort"}})
            << 409 << "The patient has been discharged; care plans can no longer be changed.";
        QTest::newRow("dose after discharge")
            << "POST" << doses
            << b({{"admissionId", g}, {"medicationName", "PCM"}, {"dosage", "1g"}}) << 409
            << "The patient has been discharged; doses can no longer be changed.";
        QTest::newRow("dose of an unknown route")
            << "POST" << doses
            << b({{"admissionId", a},
                  {"medicationName", "PCM"},
                  {"dosage", "1g"},
                  {"route", "RECTAL"}})
            << 400 << "Choose a route: oral, IV, IM, SC, topical or inhaled.";
        // The insurer is made of blanks, so it has to be trimmed before it is checked.
        QTest::newRow("blank insurer")
            << "POST"
            << "/api/inpatients/" + id(_adm) + "/preauthorisations" << b({{"insurerName", "  "}})
            << 400 << "The insurer is required.";
    }
    // Runs once per row. The status is compared first, and a mismatch ends the row before the
    // message is looked at.
    void refusals() {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QString, body);
        QFETCH(int, code);
        QFETCH(QString, message);
        QString got;
        QCOMPARE(status(method, path, Json::parse(body.toStdString()), &got), code);
        QCOMPARE(got, message);
    }

    // The entry claims a time in 2001 but must be listed under today, which shows that the
    // service's clock sets the time. The count of one also shows that the refused fluid rows for
    // this stay left nothing behind.
    void fluidsAreListedByTheirLocalDay() {
        Json e = _s.request("POST", "/api/fluid-balance",
                            {{"admissionId", _adm["id"]},
                             {"entryType", "OUTPUT"},
                             {"volumeMl", 400},
                             {"recordedByUserId", "forged"},
                             {"recordedAt", "2001-01-01T00:00:00Z"}},
                            _nurse);
        // No category was sent; an output entry without one becomes URINE.
        QCOMPARE(e["category"], "URINE");
        QVERIFY(e["recordedByUserId"] != "forged");
        // The day on the local clock, not the UTC day, because that is how the entries are
        // grouped.
        const QString today = QDate::currentDate().toString(Qt::ISODate);
        const QString base = "/api/fluid-balance?admission_id=" + id(_adm) + "&date=";
        QCOMPARE(_s.request("GET", base + today)["data"].size(), 1u);
        QCOMPARE(_s.request("GET", base + "2001-01-01")["data"].size(), 0u);
        // A date that cannot be read is an error, not a day without entries.
        QCOMPARE(status("GET", base + "yesterday", nullptr), 400);
    }

    // Checks that plans and doses start in a fixed status whatever the body says, and that once
    // they have left it a further move is refused with 409.
    void plansAndDosesMoveOnce() {
        Json plan = _s.request("POST", "/api/nursing-care-plans",
                               {{"admissionId", _adm["id"]},
                                {"problem", "Pain"},
                                {"goal", "Comfort"},
                                {"status", "ACHIEVED"},
                                {"createdByUserId", "forged"}});
        // ACHIEVED was sent, yet a new plan starts as ACTIVE.
        QCOMPARE(plan["status"], "ACTIVE");
        QVERIFY(plan["createdByUserId"] != "forged");
        const QString p = "/api/nursing-care-plans/" + id(plan);
        // ACTIVE is not accepted as a target, so this gives 400 even while the plan is active. The
        // last move gives 409 instead: ACHIEVED is a proper target, but the plan has already
        // become REVISED.
        QCOMPARE(status("PATCH", p, {{"status", "ACTIVE"}}), 400);
        QCOMPARE(_s.request("PATCH", p, {{"status", "REVISED"}})["status"], "REVISED");
        QCOMPARE(status("PATCH", p, {{"status", "ACHIEVED"}}), 409);

        Json dose = _s.request("POST", "/api/medication-administrations",
                               {{"admissionId", _adm["id"]},
                                {"medicationName", "Ceftriaxone"},
                                {"dosage", "1g"},
                                {"route", "IV"},
                                {"scheduledTime", "2026-03-05T11:30:00.000Z"},
                                {"status", "GIVEN"}});
        // The GIVEN in the body is ignored, while the scheduled time is kept to the millisecond. A
        // planned time is the caller's to choose; the time of giving is not.
        QCOMPARE(dose["status"], "SCHEDULED");
        QCOMPARE(dose["scheduledTime"], "2026-03-05T11:30:00.000Z");
        // The patient leaves; the morning's dose is still recorded.
        Json late = admitted("Cleo", false);
        // Must be created before the discharge: a new dose is refused afterwards, but an existing
        // one can still be marked as given.
        Json d2 =
            _s.request("POST", "/api/medication-administrations",
                       {{"admissionId", late["id"]}, {"medicationName", "PCM"}, {"dosage", "1g"}});
        _s.request("PATCH", "/api/admissions/" + id(late), {{"status", "DISCHARGED"}});
        Json given = _s.request("PATCH", "/api/medication-administrations/" + id(d2),
                                {{"status", "GIVEN"},
                                 {"administeredAt", "1999-01-01T00:00:00Z"},
                                 {"administeredByUserId", "forged"}},
                                _nurse);
        QCOMPARE(given["status"], "GIVEN");
        // Searching backwards from position 0 tests only the start of the text, so this says that
        // the time does not begin with the 1999 that was sent.
        QVERIFY(given["administeredAt"].get<std::string>().rfind("1999", 0) != 0);
        QVERIFY(given["administeredByUserId"] != "forged");
        Json held = _s.request("PATCH", "/api/medication-administrations/" + id(dose),
                               {{"status", "HELD"}});
        // A held dose was not given, so it carries no time of giving; the field may be missing or
        // null.
        QVERIFY(!held.contains("administeredAt") || held["administeredAt"].is_null());
        // HELD is final, and the dose cannot become GIVEN later.
        QCOMPARE(
            status("PATCH", "/api/medication-administrations/" + id(dose), {{"status", "GIVEN"}}),
            409);
    }

    // Walks one request from REQUESTED through APPROVED to EXPIRED and tries the moves that are
    // not allowed: straight to EXPIRED, and back from EXPIRED to APPROVED.
    void preauthorisationsFollowTheirTable() {
        const QString base = "/api/inpatients/" + id(_adm) + "/preauthorisations";
        Json req = _s.request("POST", base, {{"insurerName", " Kestrel "}, {"notes", "ICU"}});
        // The spaces around the insurer's name are trimmed before it is stored.
        QCOMPARE(req["insurer_name"], "Kestrel");
        QCOMPARE(req["status"], "REQUESTED");
        // There is no end date before approval; approving sets it.
        QVERIFY(req["valid_until"].is_null());
        const QString one = base + "/" + id(req);
        QCOMPARE(status("PATCH", one, {{"status", "EXPIRED"}}), 409);
        Json ok = _s.request("PATCH", one, {{"status", "APPROVED"}, {"reference", "JB-77"}});
        QCOMPARE(ok["reference"], "JB-77");
        // Approval lasts 30 days from the current UTC day: approved on 1 March, it runs to 31
        // March. The first ten characters of the timestamp are the date.
        QCOMPARE(QString::fromStdString(ok["valid_until"]).left(10),
                 QDateTime::currentDateTimeUtc().addDays(30).date().toString(Qt::ISODate));
        QCOMPARE(_s.request("PATCH", one, {{"status", "EXPIRED"}})["status"], "EXPIRED");
        QCOMPARE(status("PATCH", one, {{"status", "APPROVED"}}), 409);
        // Another admission's path does not reach it.
        QCOMPARE(status("PATCH", "/api/inpatients/" + id(_gone) + "/preauthorisations/" + id(req),
                        {{"status", "CANCELLED"}}),
                 404);
        // The moves changed the one record and added none, and the blank insurer refused earlier
        // left no record either.
        QCOMPARE(_s.request("GET", base)["data"].size(), 1u);
    }

    // Starts with a stay that has no visit, where the history must be empty rather than an error,
    // then seeds records for the open stay and reads them back.
    void historyHoldsTheVisitsImportedRecords() {
        Json none =
            _s.request("GET", "/api/inpatients/" + id(admitted("Dan", false)) + "/ipd-history");
        QCOMPARE(none["items"].size(), 0u);
        QVERIFY(none["legacyAdmissionNo"].is_null());
        // The inner braces make lists of objects; with one pair fewer around the single booking,
        // its fields would form a plain object. Of the two items, the one whose notes read "no
        // colon" must not be listed.
        _s.request("POST", "/api/test/inpatient/history",
                   {{"admissionId", _adm["id"]},
                    {"legacyAdmissionNo", 4411},
                    {"items",
                     {{{"drugName", "Ceftriaxone"},
                       {"dosage", "1g"},
                       {"quantity", 2},
                       {"unitPrice", 5000},
                       {"status", "DISPENSED"},
                       {"notes", "IMPORT:PRESCRIPTION:3"},
                       {"createdAt", "2024-02-01T09:00:00Z"},
                       {"legacyAdmissionNo", "A-1"}},
                      {{"drugName", "Plain row"}, {"notes", "no colon"}}}},
                    {"theatreBookings",
                     {{{"procedureName", "Appendectomy"},
                       {"theatreName", "Main"},
                       {"scheduledFor", "2024-02-02T08:00:00Z"},
                       {"status", "COMPLETED"}}}}});
        // Fields inside the rows were seeded in camel case and come back in snake case, while the
        // stay's own legacyAdmissionNo keeps its spelling.
        Json h = _s.request("GET", "/api/inpatients/" + id(_adm) + "/ipd-history");
        QCOMPARE(h["legacyAdmissionNo"], 4411);
        QCOMPARE(h["items"].size(), 1u);
        QCOMPARE(h["items"][0]["drug_name"], "Ceftriaxone");
        QCOMPARE(h["items"][0]["unit_price"], 5000);
        QCOMPARE(h["items"][0]["created_at"], "2024-02-01T09:00:00Z");
        QCOMPARE(h["items"][0]["legacy_admission_no"], "A-1");
        QCOMPARE(h["theatreBookings"][0]["procedure_name"], "Appendectomy");
        // The booking was seeded without a number and reports null; it does not take over the
        // stay's 4411.
        QVERIFY(h["theatreBookings"][0]["legacy_admission_no"].is_null());
    }
};

// The record checks need only an event loop and no window, hence the main without a GUI.
QTEST_GUILESS_MAIN(TestInpatientClinical)
#include "test_inpatient_clinical.moc"
