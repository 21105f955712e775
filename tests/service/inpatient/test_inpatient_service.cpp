// Wards, beds and admissions in the real service: who may keep wards, admitting into an
// available bed, discharge and transfer moving the beds, the lists and the dashboard figures.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QDate>
#include <QtTest>

// Walks wards, beds and admissions through one running service and checks each step by reading the
// state back. The helpers create a ward with its beds, a patient and an admission; refused() turns
// an expected failure into its status code. Calls without a token run under the session's default
// identity, which may keep wards, and the nurse's token is passed where her limits are tested. All
// tests share the session and some leave wards and patients behind, so they look up their own
// records by id, name or search and avoid fixed totals.
class TestInpatientService : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // Token from the sign-in in initTestCase, handed over explicitly in the calls that act as the
    // nurse.
    QString _nurse;

    // Returns the status of the refusal, or 200 if the request went through, so a request accepted
    // by mistake shows up as 200 against the expected code. The message is written only on a
    // refusal and only if the caller asked for it.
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

    // Creates the ward first, because every bed needs its id, then beds numbered from 1:
    // ward("North", 3) gives B1, B2 and B3. The rate is sent as a string by default. The returned
    // reply dates from before the beds were added.
    Json ward(const std::string& name, int beds, const Json& rate = "50000") {
        Json w = _s.request("POST", "/api/wards",
                            {{"name", name},
                             {"wardType", "GENERAL"},
                             {"dailyRate", rate},
                             {"location", nullptr},
                             {"siteId", _s.siteId.toStdString()},
                             {"totalBeds", beds}});
        for (int i = 1; i <= beds; ++i)
            _s.request("POST", "/api/beds",
                       {{"wardId", w["id"]},
                        {"bedNumber", QStringLiteral("B%1").arg(i).toStdString()},
                        {"status", "AVAILABLE"}});
        return w;
    }
    // Asks the service on every call, so statuses are current. Tests index the result and count on
    // the beds coming in the order they were made, with B1 at 0 and B2 at 1.
    Json beds(const Json& w) {
        return _s.request("GET", "/api/wards/" + QString::fromStdString(w["id"]) + "/beds")["data"];
    }
    Json patient(const std::string& first) {
        return _s.request("POST", "/api/patients", {{"firstName", first}, {"lastName", "Okello"}});
    }
    // Sends values the service is expected to settle itself: another doctor, a null rate and a
    // status of DISCHARGED. The admission test checks that the reply does not simply echo them.
    // The visit is null unless a test links one.
    Json admit(const Json& p, const Json& w, const Json& bed, const Json& visit = nullptr) {
        return _s.request("POST", "/api/admissions",
                          {{"patientId", p["id"]},
                           {"siteId", _s.siteId.toStdString()},
                           {"wardId", w["id"]},
                           {"bedId", bed["id"]},
                           {"admittingDoctorId", "someone-else"},
                           {"diagnosis", "Malaria"},
                           {"dailyRate", nullptr},
                           {"visitId", visit},
                           {"status", "DISCHARGED"}});
    }
    // Gives a JSON null when no bed has the number. Its "status" is then null too, so a comparison
    // with a real status fails instead of passing unnoticed.
    static Json bedNamed(const Json& list, const std::string& number) {
        for (const auto& b : list)
            if (b["bedNumber"] == number)
                return b;
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _nurse = _s.signIn(QStringLiteral("NURSE"));
        QVERIFY(!_nurse.isEmpty());
    }

    void wardsCountTheirBedsAndRefuseDuplicates() {
        // Three beds are declared and three created, so either way of counting gives the total
        // expected below.
        Json w = ward("North", 3);
        Json list = _s.request("GET", "/api/wards?site_id=" + _s.siteId)["data"];
        bool found = false;
        for (const auto& x : list)
            if (x["id"] == w["id"]) {
                found = true;
                QCOMPARE(x["totalBeds"].get<long long>(), 3LL);
            }
        QVERIFY(found);
        // B2 already exists in this ward, which is a conflict and so 409. The same number in
        // another ward is fine, as every ward made here has a B1.
        QCOMPARE(refused("POST", "/api/beds",
                         {{"wardId", w["id"]}, {"bedNumber", "B2"}, {"status", "AVAILABLE"}}),
                 409);
        // Each body has one bad value, so each 400 has one cause: an unknown type, a rate that is
        // no number, and a name made of blanks.
        QCOMPARE(refused("POST", "/api/wards", {{"name", "X"}, {"wardType", "CANTEEN"}}), 400);
        QCOMPARE(refused("POST", "/api/wards", {{"name", "X"}, {"dailyRate", "lots"}}), 400);
        QCOMPARE(refused("POST", "/api/wards", {{"name", "  "}}), 400);
    }

    void aNurseReadsWardsButMayNotKeepThem() {
        Json w = ward("Nurse view", 1);
        // The read comes first and shows that the nurse's token works, so the refusals below are
        // about her role and not about the sign-in.
        QVERIFY(_s.request("GET", "/api/wards?site_id=" + _s.siteId, nullptr, _nurse)["data"]
                    .is_array());
        const QString id = QString::fromStdString(w["id"]);
        const Json bed = beds(w)[0];
        const QString bedId = QString::fromStdString(bed["id"]);
        QCOMPARE(refused("POST", "/api/wards", {{"name", "Mine"}}, _nurse), 403);
        QCOMPARE(refused("PATCH", "/api/wards/" + id, {{"name", "Mine"}}, _nurse), 403);
        QCOMPARE(refused("DELETE", "/api/wards/" + id, nullptr, _nurse), 403);
        // The ward has no bed Z, so the request could not be refused as a duplicate; the 403 comes
        // from the role.
        QCOMPARE(refused("POST", "/api/beds", {{"wardId", w["id"]}, {"bedNumber", "Z"}}, _nurse),
                 403);
        QCOMPARE(refused("PATCH", "/api/beds/" + bedId, {{"status", "MAINTENANCE"}}, _nurse), 403);
        // The bed is free, so occupancy is no reason to refuse its removal either.
        QCOMPARE(refused("DELETE", "/api/beds/" + bedId, nullptr, _nurse), 403);
    }

    void admissionTakesTheBedAndDischargeFreesIt() {
        Json w = ward("East", 2);
        Json p = patient("Grace");
        // A copy from before the admission. Its id stays valid through the renaming below, but its
        // status goes stale, so the status is read again through beds().
        Json bed = beds(w)[0];
        Json a = admit(p, w, bed);
        QCOMPARE(a["status"], "ADMITTED"); // the client's status is ignored
        QCOMPARE(a["patientName"], "Grace Okello");
        QCOMPARE(a["wardName"], "East");
        QCOMPARE(a["bedNumber"], "B1");
        QCOMPARE(a["dailyRate"].get<double>(), 50000.0); // from the ward
        QVERIFY(a["admittingDoctorId"] != "someone-else");
        // The bed is changed by the admission alone; no request of its own sets it to OCCUPIED.
        QCOMPARE(bedNamed(beds(w), "B1")["status"], "OCCUPIED");

        // The same bed, or the same patient, again.
        QCOMPARE(
            refused(
                "POST", "/api/admissions",
                {{"patientId", patient("Other")["id"]}, {"wardId", w["id"]}, {"bedId", bed["id"]}}),
            409);
        QCOMPARE(
            refused("POST", "/api/admissions",
                    {{"patientId", p["id"]}, {"wardId", w["id"]}, {"bedId", beds(w)[1]["id"]}}),
            409);
        QString why;
        // Ward and bed are both missing. This is an incomplete request, 400, and not a conflict,
        // and the text is what the user is told.
        QCOMPARE(refused("POST", "/api/admissions", {{"patientId", p["id"]}}, {}, &why), 400);
        QCOMPARE(why, QStringLiteral("Select patient, ward and bed."));

        // The occupied bed keeps its status and cannot go; nor can its ward.
        const QString bedId = QString::fromStdString(bed["id"]);
        // Freeing the bed by hand would leave an admitted patient in a bed offered to others, so
        // that goes through discharge or transfer.
        QCOMPARE(refused("PATCH", "/api/beds/" + bedId, {{"status", "AVAILABLE"}}), 409);
        QCOMPARE(refused("DELETE", "/api/beds/" + bedId, nullptr), 409);
        QCOMPARE(refused("DELETE", "/api/wards/" + QString::fromStdString(w["id"]), nullptr), 409);
        // Renaming it keeps it occupied.
        _s.request("PATCH", "/api/beds/" + bedId, {{"bedNumber", "B1a"}, {"status", "OCCUPIED"}});
        QCOMPARE(bedNamed(beds(w), "B1a")["status"], "OCCUPIED");

        // The patient profile sees the open admission.
        Json active = _s.request("GET", "/api/patients/" + QString::fromStdString(p["id"]) +
                                            "/active-admission");
        QCOMPARE(active["id"], a["id"]);

        const QString path = "/api/admissions/" + QString::fromStdString(a["id"]);
        // Asking for ADMITTED is a bad request, 400, while the second discharge further down is a
        // conflict with the present state, 409.
        QCOMPARE(refused("PATCH", path, {{"status", "ADMITTED"}}), 400);
        // The discharge date is sent on purpose and must not be taken over. An empty instruction
        // text does not stop the discharge.
        Json d = _s.request("PATCH", path,
                            {{"status", "DISCHARGED"},
                             {"dischargeDate", "2001-01-01T00:00:00Z"},
                             {"dischargeSummary", "Well"},
                             {"dischargeInstructions", ""}});
        QCOMPARE(d["status"], "DISCHARGED");
        QVERIFY(d["dischargeDate"] != "2001-01-01T00:00:00Z");
        // Looked up as B1a, the name given above; B1 would no longer be found.
        QCOMPARE(bedNamed(beds(w), "B1a")["status"], "AVAILABLE");
        QCOMPARE(refused("PATCH", path, {{"status", "DISCHARGED"}}), 409);
        // Free again, the ward can go with its beds.
        _s.request("DELETE", "/api/wards/" + QString::fromStdString(w["id"]));
    }

    void aVisitMustBeThePatients() {
        Json w = ward("Visits", 1);
        Json p = patient("Ruth");
        Json other = patient("Sam");
        Json v = _s.request("POST", "/api/visits",
                            {{"patientId", other["id"]}, {"siteId", _s.siteId.toStdString()}});
        // Everything but the visit is in order, since patient, ward and bed would do for an
        // admission, so the 400 comes from the visit belonging to the other patient.
        QCOMPARE(refused("POST", "/api/admissions",
                         {{"patientId", p["id"]},
                          {"wardId", w["id"]},
                          {"bedId", beds(w)[0]["id"]},
                          {"visitId", v["id"]}}),
                 400);
        // The refusal must come without taking the bed, or it would stay blocked with nobody in
        // it.
        QCOMPARE(bedNamed(beds(w), "B1")["status"], "AVAILABLE");
    }

    // The outpatient visit that led to an admission is an inpatient's in the day's queue while
    // the patient is on the ward, and stays out of the outpatient steps once discharged.
    void linkedVisitLeavesTheOutpatientQueue() {
        Json w = ward("Linked", 1);
        Json p = patient("Tendo");
        Json v = _s.request("POST", "/api/visits",
                            {{"patientId", p["id"]}, {"siteId", _s.siteId.toStdString()}});
        // Reads the day's queue anew on each call and picks this visit, so each check sees the
        // state of that moment. The visit was posted without a date and is looked for under today.
        // A null comes back if it is not listed.
        const auto row = [&] {
            const Json queue = _s.request("GET", "/api/visits?site_id=" + _s.siteId + "&date=" +
                                                     QDate::currentDate().toString(Qt::ISODate));
            for (const auto& r : queue["data"])
                if (r["id"] == v["id"])
                    return r;
            return Json();
        };
        QCOMPARE(row()["isIPD"], Json(false));
        // A null row has no such key either; the check before this one already fails in that case.
        QVERIFY(!row().contains("admissionStatus"));
        Json a = admit(p, w, beds(w)[0], v["id"]);
        QCOMPARE(row()["isIPD"], Json(true));
        _s.request("PATCH", "/api/admissions/" + QString::fromStdString(a["id"]),
                   {{"status", "DISCHARGED"}, {"dischargeSummary", "Well"}});
        QCOMPARE(row()["isIPD"], Json(false));
        // The status stays on the row after discharge although isIPD is false again, which tells
        // this visit from one that never led to an admission.
        QCOMPARE(row()["admissionStatus"], Json("DISCHARGED"));
    }

    void transferMovesBedAndWard() {
        Json from = ward("Surgical", 1);
        Json to = ward("Recovery", 2, "80000");
        Json p = patient("Joy");
        Json a = admit(p, from, beds(from)[0]);
        // The second bed, B2, is the target, so B1 of the new ward stays free for the other
        // patient below.
        Json target = beds(to)[1];
        Json moved = _s.request("POST", "/api/inpatients/transfer",
                                {{"admissionId", a["id"]},
                                 {"newWardId", to["id"]},
                                 {"newBedId", target["id"]},
                                 {"notes", "Step down"}});
        QCOMPARE(moved["wardName"], "Recovery");
        QCOMPARE(moved["bedNumber"], "B2");
        // Both ends are checked: the bed left behind must be free again and the new one taken.
        QCOMPARE(bedNamed(beds(from), "B1")["status"], "AVAILABLE");
        QCOMPARE(bedNamed(beds(to), "B2")["status"], "OCCUPIED");
        // Into an occupied bed: refused, nothing moves.
        Json q = patient("Faith");
        // Now both beds of Recovery are taken, B1 by Faith and B2 by Joy.
        admit(q, to, beds(to)[0]);
        QCOMPARE(refused("POST", "/api/inpatients/transfer",
                         {{"admissionId", a["id"]},
                          {"newWardId", to["id"]},
                          {"newBedId", beds(to)[0]["id"]},
                          {"notes", ""}}),
                 409);
        // A refused transfer must not have let go of the patient's present bed on the way.
        QCOMPARE(bedNamed(beds(to), "B2")["status"], "OCCUPIED");
    }

    void listsSearchAndDatesAndDashboard() {
        Json w = ward("Lists", 3);
        Json p1 = patient("Agnes");
        Json p2 = patient("Brenda");
        Json a1 = admit(p1, w, beds(w)[0]);
        admit(p2, w, beds(w)[1]);
        // Of three beds two were taken and one is freed here, which gives the dashboard figures
        // checked below: 3 beds, 1 occupied, 2 available.
        _s.request("PATCH", "/api/admissions/" + QString::fromStdString(a1["id"]),
                   {{"status", "DISCHARGED"}});
        const QString site = _s.siteId;
        // Number of admissions listed for the site; the query is appended as it is, so it must
        // begin with an ampersand. Searching by name keeps admissions of the other tests out of
        // the count.
        auto count = [&](const QString& query) {
            return _s.request("GET", "/api/admissions?site_id=" + site + query)["data"].size();
        };
        const QString today = QDate::currentDate().toString(Qt::ISODate);
        const QString tomorrow = QDate::currentDate().addDays(1).toString(Qt::ISODate);
        // The patient is stored as Agnes, so the search must ignore case.
        QCOMPARE(count("&status=DISCHARGED&search=agnes"), 1u);
        QCOMPARE(count("&status=DISCHARGED&search=brenda"), 0u);
        QCOMPARE(count("&status=ADMITTED&search=brenda"), 1u);
        // Both limits are today and the discharge still counts, so the range includes its first
        // and its last day.
        QCOMPARE(count("&status=DISCHARGED&search=agnes&date_from=" + today + "&date_to=" + today),
                 1u);
        QCOMPARE(count("&status=DISCHARGED&search=agnes&date_from=" + tomorrow), 0u);
        // A date that cannot be read is refused, not dropped, as dropping it would quietly return
        // an unfiltered list.
        QCOMPARE(refused("GET", "/api/admissions?date_from=soon", nullptr), 400);

        Json dash = _s.request("GET", "/api/inpatients/dashboard?siteId=" + site);
        Json mine;
        // The dashboard covers the whole site, including wards left by other tests, so the ward is
        // picked by id.
        for (const auto& x : dash["wards"])
            if (x["id"] == w["id"])
                mine = x;
        QCOMPARE(mine["actual_beds"].get<long long>(), 3LL);
        QCOMPARE(mine["occupied_beds"].get<long long>(), 1LL);
        QCOMPARE(mine["available_beds"].get<long long>(), 2LL);
        const auto admitted =
            _s.request("GET", "/api/admissions?site_id=" + site + "&status=ADMITTED")["data"]
                .size();
        // Compared with the length of the admitted list and not with a number, because other tests
        // leave patients on their wards, such as Joy and Faith.
        QCOMPARE(dash["stats"]["currently_admitted"].get<std::size_t>(), admitted);
        // At least the discharge of Agnes; other tests may have added more.
        QVERIFY(dash["stats"]["total_discharged"].get<long long>() >= 1);
        bool listed = false;
        for (const auto& r : dash["currentAdmissions"])
            listed = listed || r["patient_name"] == "Brenda Okello";
        QVERIFY(listed);
    }
};

QTEST_GUILESS_MAIN(TestInpatientService)
#include "test_inpatient_service.moc"
