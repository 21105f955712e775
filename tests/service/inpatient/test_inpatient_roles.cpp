// Who may change a stay, in the real service: the clinical roles admit, discharge, transfer,
// hold beds, write notes, fluids, plans and doses, and charge and invoice the stay; the other
// roles of the inpatient section (the kitchen, theatre assistants) only read, and a refusal
// leaves every stored record as it was. Doctor notes are the prescribers' and the admins'.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QDate>
#include <QtTest>

#include <map>

// Checks each role against a fixed table of named requests, all sent to one running service
// session. route() turns a name and a Stay into a method, path and body, send() issues it under a
// role's token, and stored() reads the affected records back as one string. The refusal test
// expects 403 and equal strings before and after; the acceptance test expects success and
// different strings. A last test sends plain reads under the read-only roles. The session must be
// started first, because every request and sign-in goes through it.
class TestInpatientRoles : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // Filled by token() on a role's first use, so a role signs in once for the whole run. An empty
    // token from a failed sign-in is kept too, and later rows of that role then stop at the same
    // check.
    std::map<QString, QString> _tokens;
    // Raised by each stay() and appended to ward names, patient names and referral references, so
    // stays built in one run do not share them.
    int _made = 0;

    // One admitted stay with a record of every kind, beds to move to, and a bed hold.
    struct Stay {
        // Replies as they stood at creation. Later changes do not reach them, so they serve for
        // ids, while the current state is read through stored().
        Json ward, visit, adm, dose, plan, pre, charge, hold, referral;
        // Spare targets, one per route that needs something unused: admit takes newPatient and
        // newBed, arrive takes arriving, hold bed takes freeBed and transfer takes toBed.
        Json newPatient, arriving, freeBed, newBed, toBed;
    };

    static QString id(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }
    std::string site() const { return _s.siteId.toStdString(); }
    // Passes no token, so the records are set up under the session's default identity and not
    // under the role being tested.
    Json post(const QString& path, const Json& body) { return _s.request("POST", path, body); }

    // Looks the role up before signing in, so the sign-in happens only on a miss.
    QString token(const QString& role) {
        auto it = _tokens.find(role);
        if (it == _tokens.end())
            it = _tokens.emplace(role, _s.signIn(role)).first;
        return it->second;
    }

    Json patient(const std::string& first) {
        return post("/api/patients", {{"firstName", first}, {"lastName", "Roles"}});
    }

    // Builds in dependency order, since each body takes ids from earlier replies: ward, then beds,
    // patient, visit, admission, and then the records that hang on the admission. R1 is occupied
    // by the admission and R3 by the reservation; R2, R4 and R5 stay unused for the routes.
    Stay stay() {
        const std::string tag = std::to_string(++_made);
        Stay st;
        st.ward = post("/api/wards", {{"name", "Roles " + tag}, {"siteId", site()}});
        // Reads the ward through the captured st, so it may be called only after st.ward is set.
        auto bed = [&](const char* n) {
            return post("/api/beds", {{"wardId", st.ward["id"]}, {"bedNumber", n}});
        };
        const Json first = bed("R1");
        st.toBed = bed("R2");
        const Json held = bed("R3");
        st.freeBed = bed("R4");
        st.newBed = bed("R5");
        const Json p = patient("Stay" + tag);
        st.visit = post("/api/visits", {{"patientId", p["id"]}, {"siteId", site()}});
        // The visit is tied to the admission here. The doctor note route writes to that visit,
        // while the nursing records are written to the admission.
        st.adm = post("/api/admissions", {{"patientId", p["id"]},
                                          {"wardId", st.ward["id"]},
                                          {"bedId", first["id"]},
                                          {"visitId", st.visit["id"]}});
        // Sent without a status; the "dose given" route later patches this record to GIVEN.
        st.dose =
            post("/api/medication-administrations",
                 {{"admissionId", st.adm["id"]}, {"medicationName", "PCM"}, {"dosage", "1g"}});
        st.plan = post("/api/nursing-care-plans",
                       {{"admissionId", st.adm["id"]}, {"problem", "Pain"}, {"goal", "Comfort"}});
        st.pre = post("/api/inpatients/" + id(st.adm) + "/preauthorisations",
                      {{"insurerName", "Kestrel"}});
        st.charge = post("/api/inpatients/" + id(st.adm) + "/charges", {{"chargeType", "PROCEDURE"},
                                                                        {"description", "Dressing"},
                                                                        {"qty", 1},
                                                                        {"unitPrice", 15000}});
        // Referrals are created through a path under /api/test, which is why initTestCase sets the
        // test routes variable.
        auto referral = [&](const std::string& ref) {
            return post("/api/test/inpatient/referrals", {{"reference", ref + tag},
                                                          {"status", "ACCEPTED"},
                                                          {"urgency", "ROUTINE"},
                                                          {"patientName", "Sent " + ref},
                                                          {"accessValid", true},
                                                          {"siteId", site()}});
        };
        // Two referrals are needed: the first is used up by this reservation, the second stays
        // free for the "hold bed" route. In the first stay their references are RH1 and RN1.
        st.hold = post("/api/inpatients/reservations",
                       {{"referralId", referral("RH")["id"]}, {"bedId", held["id"]}});
        st.referral = referral("RN");
        st.newPatient = patient("New" + tag);
        st.arriving = patient("Arriving" + tag);
        return st;
    }

    // The request of a route on the stay.
    static std::tuple<QString, QString, Json> route(const QString& name, const Stay& st) {
        // Prefix for what is addressed through the admission. Removing a charge, arriving and
        // releasing go by the id of the charge or the reservation instead.
        const QString adm = "/api/inpatients/" + id(st.adm);
        if (name == "admit")
            return {"POST",
                    "/api/admissions",
                    {{"patientId", st.newPatient["id"]},
                     {"wardId", st.ward["id"]},
                     {"bedId", st.newBed["id"]}}};
        if (name == "discharge")
            return {"PATCH", "/api/admissions/" + id(st.adm), {{"status", "DISCHARGED"}}};
        // Stays within the same ward, so only the bed changes, from R1 to R2.
        if (name == "transfer")
            return {"POST",
                    "/api/inpatients/transfer",
                    {{"admissionId", st.adm["id"]},
                     {"newWardId", st.ward["id"]},
                     {"newBedId", st.toBed["id"]}}};
        if (name == "nursing note")
            return {"POST",
                    "/api/nursing-notes",
                    {{"admissionId", st.adm["id"]}, {"content", "Comfortable"}}};
        if (name == "doctor note")
            return {"POST",
                    "/api/visits/" + id(st.visit) + "/clinical-notes",
                    {{"content", "Improving"}}};
        if (name == "fluid")
            return {"POST",
                    "/api/fluid-balance",
                    {{"admissionId", st.adm["id"]}, {"entryType", "INTAKE"}, {"volumeMl", 100}}};
        if (name == "care plan")
            return {"POST",
                    "/api/nursing-care-plans",
                    {{"admissionId", st.adm["id"]}, {"problem", "Fever"}, {"goal", "Afebrile"}}};
        if (name == "plan status")
            return {"PATCH", "/api/nursing-care-plans/" + id(st.plan), {{"status", "REVISED"}}};
        if (name == "schedule dose")
            return {"POST",
                    "/api/medication-administrations",
                    {{"admissionId", st.adm["id"]}, {"medicationName", "ORS"}, {"dosage", "1L"}}};
        if (name == "dose given")
            return {
                "PATCH", "/api/medication-administrations/" + id(st.dose), {{"status", "GIVEN"}}};
        if (name == "pre-authorisation")
            return {"POST", adm + "/preauthorisations", {{"insurerName", "Orchid"}}};
        if (name == "pre-authorisation status")
            return {"PATCH",
                    adm + "/preauthorisations/" + id(st.pre),
                    {{"status", "APPROVED"}, {"reference", "J-1"}}};
        if (name == "charge")
            return {"POST",
                    adm + "/charges",
                    {{"chargeType", "CONSUMABLE"},
                     {"description", "Gloves"},
                     {"qty", 2},
                     {"unitPrice", 500}}};
        // The request carries no fields, so the body is a JSON null; finalise does the same.
        if (name == "remove charge")
            return {"DELETE", "/api/inpatients/charges/" + id(st.charge), nullptr};
        if (name == "finalise")
            return {"POST", adm + "/finalize-invoice", nullptr};
        if (name == "hold bed")
            return {"POST",
                    "/api/inpatients/reservations",
                    {{"referralId", st.referral["id"]}, {"bedId", st.freeBed["id"]}}};
        if (name == "arrive")
            return {"POST",
                    "/api/inpatients/reservations/" + id(st.hold) + "/arrive",
                    {{"patientId", st.arriving["id"]}}};
        // Reached by falling through, with no test of the name. "release" ends here, and so would
        // any name without a branch above, so a new entry in routes() needs its own branch or it
        // would send a release.
        return {"POST",
                "/api/inpatients/reservations/" + id(st.hold) + "/release",
                {{"reason", "Went elsewhere"}}};
    }

    // The names route() understands, used by both data functions to make rows. They also form part
    // of the row names, so they must stay distinct.
    static QStringList routes() {
        return {"admit",         "discharge",     "transfer",          "nursing note",
                "doctor note",   "fluid",         "care plan",         "plan status",
                "schedule dose", "dose given",    "pre-authorisation", "pre-authorisation status",
                "charge",        "remove charge", "finalise",          "hold bed",
                "arrive",        "release"};
    }

    // Everything a route of the table could change, as the administrator reads it.
    std::string stored(const Stay& st) {
        const QString a = id(st.adm);
        // The fluid route posts no date, so its entry is looked for under the current day.
        const QString today = QDate::currentDate().toString(Qt::ISODate);
        Json all = Json::array();
        // The order is fixed because the replies are compared by position. The first two lists
        // belong to patients who are not admitted yet, so an admission made by admit or arrive
        // shows up there; the ward's beds show a discharge, a transfer or a hold.
        for (const QString& path :
             {"/api/admissions?patientId=" + id(st.newPatient),
              "/api/admissions?patientId=" + id(st.arriving),
              "/api/admissions?patientId=" +
                  QString::fromStdString(st.adm["patientId"].get<std::string>()),
              "/api/wards/" + id(st.ward) + "/beds", "/api/nursing-notes?admission_id=" + a,
              "/api/visits/" + id(st.visit) + "/clinical-notes",
              "/api/fluid-balance?admission_id=" + a + "&date=" + today,
              "/api/nursing-care-plans?admission_id=" + a,
              "/api/medication-administrations?admission_id=" + a,
              "/api/inpatients/" + a + "/preauthorisations", "/api/inpatients/" + a + "/charges",
              "/api/inpatients/reservations?siteId=" + _s.siteId}) {
            Json got = _s.request("GET", path);
            all.push_back(got);
        }
        // Only the invoices of the bill are kept, which is where finalising shows. A difference
        // elsewhere in the bill reply does not count as a change.
        all.push_back(_s.request("GET", "/api/inpatients/" + a + "/bill")["invoices"]);
        return all.dump();
    }

    // Turns a refusal into its status and message so that a test can compare them. Any success
    // becomes 200, whatever code the service gave, and errors other than ApiException pass through
    // to the caller.
    std::pair<int, QString> send(const QString& role, const QString& name, const Stay& st) {
        const auto [method, path, body] = route(name, st);
        try {
            _s.request(method, path, body, token(role));
        } catch (const ApiException& e) {
            return {e.status, e.message};
        }
        return {200, {}};
    }

private Q_SLOTS:
    void initTestCase() {
        // Set before start(), so the variable is already in place when the service comes up.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
    }

    void refusedRolesChangeNothing_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("route");
        // Three roles times eighteen routes gives 54 rows, and the two doctor note rows below make
        // 56.
        for (const char* role : {"KITCHEN_STAFF", "THEATRE_ASSISTANT", "PLASTICS_ASSISTANT"})
            for (const QString& r : routes())
                QTest::newRow(qPrintable(QString(role) + " " + r)) << QString(role) << r;
        // A visit's doctor notes are not the nurses' to write, here as on the visit.
        QTest::newRow("NURSE doctor note") << "NURSE"
                                           << "doctor note";
        QTest::newRow("MIDWIFE doctor note") << "MIDWIFE"
                                             << "doctor note";
    }
    void refusedRolesChangeNothing() {
        QFETCH(QString, role);
        QFETCH(QString, route);
        // Checked before anything is sent, because an empty token would not stand for the role and
        // the result would say nothing about it.
        QVERIFY2(!token(role).isEmpty(), qPrintable(_s.error()));
        // Static, so all rows share one stay, built by the first row that gets here. That works
        // because a refused request must leave it untouched, which every row checks at its end.
        static const Stay st = stay();
        // Read anew in each row, so a row is compared with the state just before its own request.
        const std::string before = stored(st);
        const auto [code, message] = send(role, route, st);
        QCOMPARE(code, 403);
        // The exact text is compared as well, so a 403 given for some other reason does not pass
        // for the role check.
        QCOMPARE(message,
                 QStringLiteral("Your role does not allow this. Ask an administrator for access."));
        QCOMPARE(stored(st), before);
    }

    void clinicalRolesKeepTheStay_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("route");
        // The doctor gets all eighteen routes and the nurse seventeen, without the doctor note
        // that the refusal test covers.
        for (const QString& r : routes()) {
            QTest::newRow(qPrintable("DOCTOR " + r)) << "DOCTOR" << r;
            if (r != "doctor note")
                QTest::newRow(qPrintable("NURSE " + r)) << "NURSE" << r;
        }
        // These five roles are sampled with three routes each, one for admitting, one for nursing
        // work and one for billing.
        for (const char* role :
             {"MIDWIFE", "CONSULTANT", "ANAESTHESIOLOGIST", "MEDICAL_DIRECTOR", "SITE_ADMIN"})
            for (const char* r : {"admit", "dose given", "finalise"})
                QTest::newRow(qPrintable(QString(role) + " " + r)) << QString(role) << QString(r);
        QTest::newRow("CONSULTANT doctor note") << "CONSULTANT"
                                                << "doctor note";
    }
    void clinicalRolesKeepTheStay() {
        QFETCH(QString, role);
        QFETCH(QString, route);
        QVERIFY2(!token(role).isEmpty(), qPrintable(_s.error()));
        // A new stay for each row, unlike the refusal test: an accepted request uses it up. After
        // a discharge, for example, the same admission could not serve the transfer row.
        const Stay st = stay();
        const std::string before = stored(st);
        const auto [code, message] = send(role, route, st);
        QVERIFY2(code == 200, qPrintable(message));
        // Any difference is enough; which record changed, and how, is not looked at here.
        QVERIFY(stored(st) != before);
    }

    void readOnlyRolesStillRead_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("path");
        // Two roles times nine paths gives 18 rows. The paths hold placeholders because no stay
        // exists yet when the rows are made.
        for (const char* role : {"KITCHEN_STAFF", "THEATRE_ASSISTANT"})
            for (const char* p :
                 {"/api/wards?site_id=%s", "/api/admissions?status=ADMITTED",
                  "/api/inpatients/dashboard?siteId=%s", "/api/inpatients/reservations?siteId=%s",
                  "/api/nursing-notes?admission_id=%a",
                  "/api/medication-administrations?admission_id=%a", "/api/inpatients/%a/charges",
                  "/api/inpatients/%a/bill", "/api/visits/%v/clinical-notes"})
                QTest::newRow(qPrintable(QString(role) + " " + p)) << QString(role) << QString(p);
    }
    void readOnlyRolesStillRead() {
        QFETCH(QString, role);
        QFETCH(QString, path);
        // Reads change nothing, so one stay serves all rows.
        static const Stay st = stay();
        // %s becomes the site, %a the admission and %v the visit, so "/api/inpatients/%a/bill"
        // ends up with the admission's id in the middle. Row names keep the placeholders.
        path.replace("%s", _s.siteId).replace("%a", id(st.adm)).replace("%v", id(st.visit));
        // A refusal would throw out of request() and fail the row, so getting past this call
        // already shows that the role may read.
        const Json reply = _s.request("GET", path, nullptr, token(role));
        QVERIFY(reply.is_object());
    }
};

// Runs the tests on a core application without a GUI, so no display is needed.
QTEST_GUILESS_MAIN(TestInpatientRoles)
#include "test_inpatient_roles.moc"
