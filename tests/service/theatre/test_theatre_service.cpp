// Theatre bookings with their safety record, the mortuary register and physiotherapy in the
// real service.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QtTest>

namespace {
// Expects the id to be a JSON string; get() throws for another type, which ends the test at the
// record that lacks it.
QString id(const Json& record) {
    return QString::fromStdString(record["id"].get<std::string>());
}
} // namespace

// Runs whole care paths against one started service: theatre booking to invoice, safety record to
// discharge, mortuary admission to release, physiotherapy referral to report. The slots share the
// service, its site and one patient, and Qt Test runs them in the order written, so what one slot
// stores or approves is still there for the next. req() is for steps that must succeed and
// status() for those whose refusal is the point. Within a slot most requests build on the state
// left by the one before, so moving a line can change the expected result.
class TestTheatreService : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // Created once in initTestCase() and used by each slot. The mortuary slot searches for "nakat"
    // and expects one match, so a second patient with such a name would break it.
    Json _patient;

    // The status of a refusal, 200 when the request went through.
    int status(const QString& method, const QString& path, const Json& body = nullptr,
               const QString& token = {}, QString* message = nullptr, QString* code = nullptr) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            // Both out parameters are optional and are written only on a refusal. After a request
            // that went through they still hold the value of an earlier call.
            if (message)
                *message = e.message;
            if (code)
                *code = e.code.value_or(QString());
            return e.status;
        }
        return 200;
    }

    // A request that names the refusal when it is refused.
    Json req(const QString& method, const QString& path, const Json& body = nullptr,
             const QString& token = {}) {
        // The warning is printed before the rethrow because the exception alone would not say
        // which request failed. Rethrowing stops the slot, so later lines never work on a missing
        // record.
        try {
            return _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            qWarning("%s %s: %d %s", qPrintable(method), qPrintable(path), e.status,
                     qPrintable(e.message));
            throw;
        }
    }

    // Returns the first procedure with exactly this name, or null when there is none. book() reads
    // the id of what it is given, so the name must exist.
    Json procedure(const QString& name) {
        for (const auto& p : rows(req("GET", "/api/theatre/procedures?siteId=" + _s.siteId)))
            if (QString::fromStdString(p.value("name", "")) == name)
                return p;
        return nullptr;
    }

    // A null room books without a theatre, while proc must be a real record. The time is passed on
    // as text, in the UTC form the callers write.
    Json book(const Json& proc, const Json& room, const QString& when) {
        return req("POST", "/api/theatre/bookings",
                   {{"patientId", _patient["id"]},
                    {"procedureId", proc["id"]},
                    {"theatreId", room.is_null() ? Json() : room["id"]},
                    {"surgeonUserId", nullptr},
                    {"scheduledFor", when.toStdString()},
                    {"notes", nullptr},
                    {"siteId", _s.siteId.toStdString()}});
    }

private Q_SLOTS:
    void initTestCase() {
        // Set before start() so that it is in the environment when the service comes up.
        // mortuaryRegister() relies on a route under /api/test to move an admission back in time.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _patient = req("POST", "/api/patients",
                       {{"firstName", "Grace"}, {"lastName", "Nakato"}, {"gender", "F"}});
    }

    void roomsProceduresAndBookings() {
        const Json room = req("POST", "/api/theatre/theatres",
                              {{"name", "  Main Theatre "}, {"siteId", _s.siteId.toStdString()}});
        // The name was sent with spaces at both ends and is expected trimmed; is_active was not
        // sent and is expected to be true.
        QCOMPARE(room["name"], Json("Main Theatre"));
        QCOMPARE(room["is_active"], Json(true));
        req("POST", "/api/theatre/procedures",
            {{"name", "Site Only"},
             {"standardDurationMinutes", 45},
             {"siteId", _s.siteId.toStdString()}});
        req("POST", "/api/theatre/procedures",
            {{"name", "Org Wide"}, {"standardDurationMinutes", 30}, {"siteId", nullptr}});
        // A second site separates the two scopes: a procedure stored with a null siteId must be
        // listed here too, and one stored for the first site must not.
        const Json other = req("POST", "/api/sites", {{"name", "Branch"}, {"code", "BR"}});
        const auto there = rows(req("GET", "/api/theatre/procedures?siteId=" + id(other)));
        QStringList names;
        for (const auto& p : there)
            names << QString::fromStdString(p["name"].get<std::string>());
        QVERIFY(names.contains("Org Wide") && names.contains("Appendectomy"));
        QVERIFY(!names.contains("Site Only"));
        // Not created by this test: the service already has it, with no site of its own. Its 60
        // minutes are what the overlap check below works with.
        const Json appendix = procedure("Appendectomy");
        QCOMPARE(appendix["code"], Json("PROC-APP"));
        QVERIFY(appendix["site_id"].is_null());

        const Json b = book(appendix, room, "2031-03-07T06:00:00.000Z");
        QCOMPARE(b["status"], Json("BOOKED"));
        QCOMPARE(b["patient_name"], Json("Grace Nakato"));
        QCOMPARE(b["theatre_name"], Json("Main Theatre"));
        QCOMPARE(b["standard_duration_minutes"], Json(60));
        // 06:30 overlaps the hour from 06:00; 07:00 does not.
        QString message;
        QCOMPARE(status("POST", "/api/theatre/bookings",
                        {{"patientId", _patient["id"]},
                         {"procedureId", appendix["id"]},
                         {"theatreId", room["id"]},
                         {"scheduledFor", "2031-03-07T06:30:00.000Z"},
                         {"siteId", _s.siteId.toStdString()}},
                        {}, &message),
                 409);
        // The refusal has to name the theatre that is taken.
        QVERIFY(message.contains("Main Theatre"));
        // The first booking holds the room from 06:00 to 07:00 with the end left out, so a booking
        // that starts exactly at 07:00 fits.
        book(appendix, room, "2031-03-07T07:00:00.000Z");
        const QString nurse = _s.signIn("NURSE");
        QCOMPARE(status("POST", "/api/theatre/theatres", {{"name", "Minor"}}, nurse), 403);

        const QString path = "/api/theatre/bookings/" + id(b);
        // Two are expected, the 06:00 and the 07:00 booking; the refused 06:30 one must not have
        // been stored.
        QCOMPARE(
            rows(req("GET", "/api/theatre/bookings?siteId=" + _s.siteId + "&status=BOOKED")).size(),
            2);
        // Status moves: each change once, any other refused with a sentence.
        QCOMPARE(status("PATCH", path + "/status", {{"status", "COMPLETED"}}, {}, &message), 409);
        // The sentence uses the readable names Booked and Completed, not the stored status words.
        QCOMPARE(message, QString("A booking that is Booked cannot be moved to Completed."));
        // No checklist has been filled in, yet the move passes. Once safetyRecordAndSettings() has
        // approved the safety settings such a move is refused, so this slot has to run before that
        // one.
        QCOMPARE(req("PATCH", path + "/status", {{"status", "IN_PROGRESS"}})["status"],
                 Json("IN_PROGRESS"));
        // Repeating a move is refused like a wrong one, and a booking in progress can no longer be
        // cancelled.
        QCOMPARE(status("PATCH", path + "/status", {{"status", "IN_PROGRESS"}}), 409);
        QCOMPARE(status("PATCH", path + "/status", {{"status", "CANCELLED"}}), 409);

        // Consumables and the invoice: a second call adds only what is new.
        for (const auto& [body, code] : std::vector<std::pair<Json, int>>{
                 {{{"description", "Gloves"}, {"qty", 0}, {"unitCost", 10}}, 400},
                 {{{"description", "Gloves"}, {"qty", 1.5}, {"unitCost", 10}}, 400},
                 {{{"description", "Gloves"}, {"qty", 2}, {"unitCost", -1}}, 400},
                 // Bounded as billing's amounts: 1e308 was stored with a null total.
                 {{{"description", "Gloves"}, {"qty", 2}, {"unitCost", 1e308}}, 400},
                 {{{"description", "Gloves"}, {"qty", 2}, {"unitCost", 1e12 + 1}}, 400},
                 {{{"description", "Gloves"}, {"qty", 2}, {"unitCost", "0x16"}}, 400},
                 {{{"description", "Gloves"}, {"qty", 2}, {"unitCost", "1e3"}}, 400},
                 {{{"description", "Gloves"}, {"qty", 2}, {"unitCost", "inf"}}, 400},
                 {{{"description", " "}, {"qty", 2}, {"unitCost", 1}}, 400}})
            QCOMPARE(status("POST", path + "/consumables", body), code);
        // The refused bodies above must leave nothing behind, or the invoice totals below would be
        // off. Here 3 x 2500 gives 7500.
        const Json gloves =
            req("POST", path + "/consumables",
                {{"description", "Gloves"}, {"qty", 3}, {"unitCost", 2500.0}, {"itemId", nullptr}});
        QCOMPARE(gloves["total_cost"], Json(7500.0));
        const Json first = req("POST", path + "/generate-invoice", Json::object());
        // The gloves account for 7500 of the 1507500, which leaves 1500000 for the operation
        // itself.
        QCOMPARE(first["totalAmount"], Json(1507500.0));
        // Called again with nothing new to bill, it must give the same total and not charge the
        // operation or the gloves twice.
        QCOMPARE(req("POST", path + "/generate-invoice", Json::object())["totalAmount"],
                 Json(1507500.0));
        // The gloves are on the invoice by now, so deleting them is a conflict.
        QCOMPARE(status("DELETE", "/api/theatre/consumables/" + id(gloves)), 409);
        // Added after the invoice was made: the next call must put it on the same invoice, 1507500
        // + 4000 = 1511500.
        const Json sutures = req("POST", path + "/consumables",
                                 {{"description", "Sutures"}, {"qty", 1}, {"unitCost", 4000}});
        const Json again = req("POST", path + "/generate-invoice", Json::object());
        QCOMPARE(again["invoiceNumber"], first["invoiceNumber"]);
        QCOMPARE(again["totalAmount"], Json(1511500.0));
        const Json inv =
            req("GET",
                "/api/invoices/" + QString::fromStdString(again["invoiceId"].get<std::string>()));
        // One line for the operation, one for the gloves and one for the sutures.
        QCOMPARE(inv["items"].size(), 3u);
        // Never invoiced, so it can still be deleted, unlike the gloves. The booking is then back
        // to its two billed consumables.
        const Json spare = req("POST", path + "/consumables",
                               {{"description", "Spare"}, {"qty", 1}, {"unitCost", 1}});
        QCOMPARE(status("DELETE", "/api/theatre/consumables/" + id(spare)), 200);
        QCOMPARE(req("GET", path)["consumables"].size(), 2u);
        Q_UNUSED(sutures);
    }

    void safetyRecordAndSettings() {
        const Json room = req("POST", "/api/theatre/theatres",
                              {{"name", "Second"}, {"siteId", _s.siteId.toStdString()}});
        const Json b = book(procedure("Hernia Repair"), room, "2031-04-01T06:00:00.000Z");
        const QString path = "/api/theatre/bookings/" + id(b);
        // Four roles, because the rights differ: the director approves the settings, the site
        // admin edits them, the assistant fills in the safety record and the doctor decides the
        // discharge.
        const QString director = _s.signIn("MEDICAL_DIRECTOR");
        const QString siteAdmin = _s.signIn("SITE_ADMIN");
        const QString assistant = _s.signIn("THEATRE_ASSISTANT");
        const QString doctor = _s.signIn("DOCTOR");

        Json settings = req("GET", "/api/theatre/safety/settings");
        // The values in force before anything is saved: a total of 8 for the ward and 9 for home.
        QCOMPARE(settings["aldrete"], Json({{"minWard", 8}, {"minHome", 9}}));
        QCOMPARE(settings["wording"]["SIGN_IN"][0]["key"], Json("identity_confirmed"));
        const Json approval = {
            {"enabled", true}, {"reviewerName", "Dr. Okello"}, {"reason", "Board minute 4"}};
        QCOMPARE(status("POST", "/api/theatre/safety/settings/approval", approval, siteAdmin), 403);
        // Sent by the director, who may approve, so the 400 is about the reason of spaces and not
        // about the role.
        Json blank = approval;
        blank["reason"] = "  ";
        QCOMPARE(status("POST", "/api/theatre/safety/settings/approval", blank, director), 400);
        settings = req("POST", "/api/theatre/safety/settings/approval", approval, director);
        QCOMPARE(settings["approved"], Json(true));
        // The approver is the user who is signed in, not the reviewerName typed into the body.
        QCOMPARE(settings["approvedByName"], Json("Medical_director Tester"));

        // Saving wording withdraws the approval; items keep their keys.
        Json wording = {{"SIGN_IN", {"  Surgical site marked ", "", "Consent signed"}},
                        {"TIME_OUT", {"Patient, site and procedure confirmed"}},
                        {"SIGN_OUT", Json::array()}};
        QCOMPARE(status("PUT", "/api/theatre/safety/settings",
                        {{"wording", wording}, {"aldrete", {{"minWard", "8"}, {"minHome", 9}}}},
                        assistant),
                 403);
        // The minimum may come as text, but it must be a number: "eight" is refused here and "8"
        // is accepted below.
        QCOMPARE(status("PUT", "/api/theatre/safety/settings",
                        {{"wording", wording}, {"aldrete", {{"minWard", "eight"}, {"minHome", 9}}}},
                        siteAdmin),
                 400);
        settings =
            req("PUT", "/api/theatre/safety/settings",
                {{"wording", wording}, {"aldrete", {{"minWard", "8"}, {"minHome", 9}}}}, siteAdmin);
        QCOMPARE(settings["approved"], Json(false));
        // The label was sent with spaces around it. Trimmed, it is the text of a known item, so
        // the item keeps the key site_marked, which the ticks below use.
        QCOMPARE(settings["wording"]["SIGN_IN"][0],
                 Json({{"key", "site_marked"}, {"label", "Surgical site marked"}}));
        // Three entries were sent and the empty one is dropped, which puts "Consent signed" at
        // index 1.
        QCOMPARE(settings["wording"]["SIGN_IN"].size(), 2u);
        // Sent as the text "8" and given back as a number.
        QCOMPARE(settings["aldrete"]["minWard"], Json(8));
        // The save above withdrew the approval. It is given again here because the rest of the
        // slot expects the gate to be enforced.
        settings = req("POST", "/api/theatre/safety/settings/approval", approval, director);

        Json safety = req("GET", path + "/safety");
        // Sign Out is not among the missing checklists, so the start of the operation waits for
        // the first two only.
        QCOMPARE(safety["gate"], Json({{"enforced", true}, {"missing", {"Sign In", "Time Out"}}}));
        QString code;
        // The code tells this 409 apart from the one for a move that the status order forbids.
        QCOMPARE(status("PATCH", path + "/status", {{"status", "IN_PROGRESS"}}, {}, nullptr, &code),
                 409);
        QCOMPARE(code, QString("CHECKLIST_INCOMPLETE"));

        const Json signIn = settings["wording"]["SIGN_IN"];
        // Read from the answer, as the test does not know which key the service gave to this
        // label.
        const std::string consentKey = signIn[1]["key"].get<std::string>();
        QString message;
        // Marked complete with one of the two items ticked: refused, and the message must give the
        // label of the open item.
        QCOMPARE(status("PUT", path + "/checklists/SIGN_IN",
                        {{"items", {{"site_marked", true}}},
                         {"teamMembers", Json::array()},
                         {"complete", true}},
                        assistant, &message),
                 400);
        QVERIFY(message.contains("Consent signed"));
        const Json ticked = {{"items", {{"site_marked", true}, {consentKey, true}}},
                             {"teamMembers", {{{"name", "Ann"}, {"role", "scrub nurse"}}}},
                             {"complete", true}};
        // The same body that succeeds for the assistant on the next line, so the refusal is about
        // the role.
        QCOMPARE(status("PUT", path + "/checklists/SIGN_IN", ticked, director), 403);
        safety = req("PUT", path + "/checklists/SIGN_IN", ticked, assistant);
        QCOMPARE(safety["checklists"][0]["team_json"][0]["name"], Json("Ann"));
        // A completed checklist is closed; even an identical second save is a conflict.
        QCOMPARE(status("PUT", path + "/checklists/SIGN_IN", ticked, assistant), 409);
        QCOMPARE(safety["gate"]["missing"], Json({"Time Out"}));
        // The reworded Time Out has one item, which is ticked by its key procedure_confirmed. The
        // team is left out here and that is accepted.
        safety = req("PUT", path + "/checklists/TIME_OUT",
                     {{"items", {{"procedure_confirmed", true}}}, {"complete", true}}, assistant);
        QCOMPARE(safety["gate"]["missing"], Json::array());

        // Scores need a started booking; a void needs a reason.
        const Json good = {{"activity", "2"},
                           {"respiration", "2"},
                           {"circulation", "1"},
                           {"consciousness", "2"},
                           {"oxygenSaturation", "1"}};
        // The five parts are complete and add up to 2 + 2 + 1 + 2 + 1 = 8, but the booking is
        // still Booked, so the score is refused.
        QCOMPARE(status("POST", path + "/recovery-scores", good, assistant), 409);
        // Passes now because the gate has nothing missing.
        req("PATCH", path + "/status", {{"status", "IN_PROGRESS"}});
        Json partial = good;
        partial.erase("activity");
        // The booking is in progress by now, so this 400 is about the part left out, and the next
        // one about a part of "3".
        QCOMPARE(status("POST", path + "/recovery-scores", partial, assistant), 400);
        partial["activity"] = "3";
        QCOMPARE(status("POST", path + "/recovery-scores", partial, assistant), 400);
        // Readings during the operation are closed to the doctor, who may still decide the
        // discharge below.
        QCOMPARE(
            status("POST", path + "/intraop", {{"entryType", "VITALS"}, {"pulse", "80"}}, doctor),
            403);
        safety = req("POST", path + "/intraop",
                     {{"entryType", "VITALS"}, {"pulse", "80"}, {"systolic", ""}}, assistant);
        // The four readings are stored as the text that was sent, with an empty text for those
        // left out. The entry type is not part of them.
        QCOMPARE(safety["intraop"][0]["data_json"],
                 Json({{"pulse", "80"}, {"systolic", ""}, {"diastolic", ""}, {"spo2", ""}}));
        safety = req("POST", path + "/recovery-scores", good, assistant);
        QCOMPARE(safety["recoveryScores"][0]["total"], Json(8));
        const QString scoreId = id(safety["recoveryScores"][0]);
        // Six characters with the spaces but three once trimmed, which is too short for a reason.
        QCOMPARE(status("POST", "/api/theatre/safety/recovery/" + scoreId + "/void",
                        {{"reason", " abc  "}}, assistant),
                 400);
        // Characters count, not bytes: "ééé" is six bytes but three characters.
        QCOMPARE(status("POST", "/api/theatre/safety/recovery/" + scoreId + "/void",
                        {{"reason", "ééé"}}, assistant),
                 400);

        // Below the home minimum refused; at the ward minimum recorded once.
        QCOMPARE(status("POST", path + "/recovery-discharge", {{"destination", "HOME"}}, assistant),
                 403);
        // The doctor may discharge, but the total of 8 is below the 9 needed for home. In the call
        // before, the assistant was stopped by role.
        QCOMPARE(status("POST", path + "/recovery-discharge", {{"destination", "HOME"}}, doctor,
                        nullptr, &code),
                 409);
        // The variable still held CHECKLIST_INCOMPLETE from the refusal further up, so this also
        // shows that it was written anew.
        QCOMPARE(code, QString("ALDRETE_TOO_LOW"));
        // The total of 8 equals the ward minimum, and equal is enough.
        safety = req("POST", path + "/recovery-discharge", {{"destination", "WARD"}}, doctor);
        QCOMPARE(safety["discharges"][0]["aldrete_total"], Json(8));
        // A discharge already stands, so a second one is refused whatever its destination.
        QCOMPARE(status("POST", path + "/recovery-discharge", {{"destination", "ICU"}}, doctor),
                 409);
        safety =
            req("POST", "/api/theatre/safety/discharge/" + id(safety["discharges"][0]) + "/void",
                {{"reason", "Wrong ward"}}, doctor);
        // Voiding keeps the record in the list and marks it with a time. A second void of the same
        // record is therefore a conflict, not a missing record.
        QVERIFY(!safety["discharges"][0]["voided_at"].is_null());
        QCOMPARE(status("POST",
                        "/api/theatre/safety/discharge/" + id(safety["discharges"][0]) + "/void",
                        {{"reason", "Wrong ward"}}, doctor),
                 409);
    }

    void mortuaryRegister() {
        const Json a = req("POST", "/api/mortuary/admissions",
                           {{"patientName", " Grace Nakato "},
                            {"age", 54},
                            {"gender", "FEMALE"},
                            {"timeOfDeath", nullptr},
                            {"causeOfDeathProvisional", ""},
                            {"nextOfKinName", "Paul"},
                            {"nextOfKinPhone", ""},
                            {"nextOfKinPhone2", ""},
                            {"notes", ""},
                            {"patientId", _patient["id"]}});
        // Worked out from today's date, as the reference carries the current year. The 0001
        // expects this to be the first admission the service numbers, so no earlier slot may add
        // one.
        const QString year = QString::number(QDate::currentDate().year());
        QVERIFY(QString::fromStdString(a["referenceNo"].get<std::string>())
                    .startsWith("MORT-" + year + "-0001"));
        QCOMPARE(a["patientName"], Json("Grace Nakato"));
        QCOMPARE(status("POST", "/api/mortuary/admissions", {{"patientName", "  "}}), 400);
        // An age sent as text is read as a number, and a fraction is refused.
        QCOMPARE(
            status("POST", "/api/mortuary/admissions", {{"patientName", "X"}, {"age", "12.5"}}),
            400);
        const QString path = "/api/mortuary/admissions/" + id(a);

        // Admitted a moment ago, so no alert yet. This is the baseline for the check after the
        // admission is moved back.
        QCOMPARE(rows(req("GET", "/api/mortuary/alerts")).size(), 0);
        // Moves the admission 15 days back through the test route, since a long stay cannot be
        // waited for. The alert, the date filter and the storage days below rest on it.
        req("POST", "/api/test/mortuary/admissions/" + id(a) + "/admitted-days-ago",
            {{"days", 15}});
        const auto alerts = rows(req("GET", "/api/mortuary/alerts"));
        QCOMPARE(alerts.size(), 1);
        QCOMPARE(alerts[0]["days_in_mortuary"], Json(15));
        const auto listed = rows(req("GET", "/api/mortuary/admissions?status=ADMITTED"));
        QCOMPARE(listed[0]["longStayAlert"], Json(true));
        // The list row names the field reference_no, while the single record has referenceNo; both
        // must carry the same value.
        QCOMPARE(listed[0]["reference_no"], a["referenceNo"]);
        const QString today = QDate::currentDate().toString(Qt::ISODate);
        // The admission now dates from 15 days ago, so a list that starts today must leave it out.
        QCOMPARE(rows(req("GET", "/api/mortuary/admissions?from=" + today)).size(), 0);

        const Json pm = req("POST", "/api/mortuary/pm-requests",
                            {{"admissionId", a["id"]},
                             {"pmType", "CLINICAL"},
                             {"requestedBy", ""},
                             {"scheduledDate", nullptr},
                             {"pmDoctorUserId", nullptr}});
        // One request is already open for this admission, so a second is a conflict.
        QCOMPARE(status("POST", "/api/mortuary/pm-requests",
                        {{"admissionId", a["id"]}, {"pmType", "CLINICAL"}}),
                 409);
        QCOMPARE(req("GET", path)["status"], Json("PM_REQUESTED"));
        // Saving a draft of the findings must not move the admission on; only completed set to
        // true does, below.
        req("PATCH", "/api/mortuary/pm-requests/" + id(pm),
            {{"findingsText", "Draft"}, {"completed", false}});
        QCOMPARE(req("GET", path)["status"], Json("PM_REQUESTED"));
        const Json done = req("PATCH", "/api/mortuary/pm-requests/" + id(pm),
                              {{"findingsText", "Final"}, {"completed", true}});
        QCOMPARE(done["completed"], Json(true));
        QVERIFY(done["completedAt"].is_string());
        QCOMPARE(req("GET", path)["status"], Json("PM_DONE"));

        QCOMPARE(status("POST", "/api/mortuary/releases",
                        {{"admissionId", a["id"]}, {"releasedToName", " "}}),
                 400);
        const Json rel = req("POST", "/api/mortuary/releases",
                             {{"admissionId", a["id"]},
                              {"releasedToName", "Paul"},
                              {"releasedToRelationship", "Son"},
                              {"idNumber", ""},
                              {"burialPermitNo", ""}});
        // Storage runs from the moved admission date: 15 days, and 300000 over 15 days comes to
        // 20000 a day.
        QCOMPARE(rel["storageDays"], Json(15));
        QCOMPARE(rel["storageFeesUgx"], Json(300000.0));
        QCOMPARE(status("POST", "/api/mortuary/releases",
                        {{"admissionId", a["id"]}, {"releasedToName", "Paul"}}),
                 409);
        const Json after = req("GET", path);
        QCOMPARE(after["release"]["releasedToName"], Json("Paul"));
        // The stay was long enough for an alert, but the release ends it, both on the record and
        // in the alerts list.
        QCOMPARE(after["longStayAlert"], Json(false));
        QCOMPARE(rows(req("GET", "/api/mortuary/alerts")).size(), 0);

        // Written in lower case and cut short, the text must still find Nakato.
        const Json found = req("GET", "/api/patients/search?q=nakat&limit=5");
        QCOMPARE(found["patients"].size(), 1u);
        QCOMPARE(found["patients"][0]["firstName"], Json("Grace"));
        // Signed in only so that a doctor exists for the user list.
        const QString doctor = _s.signIn("DOCTOR");
        Q_UNUSED(doctor);
        for (const auto& u : rows(req("GET", "/api/users?role=DOCTOR&siteId=" + _s.siteId))) {
            QCOMPARE(u["role"], Json("DOCTOR"));
            // The user list must not carry the password hash to the caller.
            QVERIFY(!u.contains("passwordHash"));
        }
        // The loop above would pass over an empty list without checking anything, so the list is
        // required to hold someone.
        QVERIFY(!rows(req("GET", "/api/users?role=DOCTOR&siteId=" + _s.siteId)).isEmpty());
    }

    void physiotherapy() {
        const Json visit =
            req("POST", "/api/visits", {{"patientId", _patient["id"]}, {"visitType", "OPD"}});
        // Opened before the session is recorded, so the visit has an invoice when the session fee
        // is billed. The answer itself is not needed.
        const Json inv = req("POST", "/api/invoices", {{"visitId", visit["id"]}});
        Q_UNUSED(inv);
        const Json site = req("GET", "/api/sites/" + _s.siteId);
        // The fee is added to the settings as they stand and the whole object is sent back, so the
        // other settings are not lost.
        Json settings = site.value("settings", Json::object());
        settings["physioSessionFeeUgx"] = 30000;
        req("PATCH", "/api/sites/" + _s.siteId, {{"settings", settings}});

        QCOMPARE(status("POST", "/api/physio/referrals",
                        {{"patientId", _patient["id"]}, {"diagnosis", " "}}),
                 400);
        const Json r = req("POST", "/api/physio/referrals",
                           {{"patientId", _patient["id"]},
                            {"visitId", visit["id"]},
                            {"siteId", _s.siteId.toStdString()},
                            {"diagnosis", "Frozen shoulder"},
                            {"treatmentGoal", "Full range"}});
        QCOMPARE(r["status"], Json("PENDING"));
        const Json session = {{"referralId", r["id"]},
                              {"siteId", _s.siteId.toStdString()},
                              {"sessionDate", "2031-01-05"},
                              {"durationMins", 45},
                              {"modalitiesJson", {"TENS"}},
                              {"progressNotes", nullptr},
                              {"painScore", 4},
                              {"nextSessionNotes", nullptr}};
        for (const auto& [key, value] :
             std::vector<std::pair<const char*, Json>>{{"painScore", 11},
                                                       {"painScore", -1},
                                                       {"durationMins", 0},
                                                       {"durationMins", 4.5}}) {
            // A fresh copy for each case, so that one field is wrong at a time: a pain score of 11
            // or -1, a duration of 0 or 4.5 minutes.
            Json bad = session;
            bad[key] = value;
            QCOMPARE(status("POST", "/api/physio/sessions", bad), 400);
        }
        const Json made = req("POST", "/api/physio/sessions", session);
        // The session must have been billed: it names the invoice item that was made for it.
        QVERIFY(made["billingInvoiceItemId"].is_string());
        const QString path = "/api/physio/referrals/" + id(r);
        // The first session moves the referral from PENDING to ACTIVE. The count of 1 also shows
        // that the four refused sessions were not stored.
        QCOMPARE(req("GET", path)["status"], Json("ACTIVE"));
        QCOMPARE(req("GET", path)["sessionCount"], Json(1));
        QCOMPARE(rows(req("GET", "/api/physio/referrals?status=ACTIVE"))[0]["sessionCount"],
                 Json(1));
        // The new status is fine but CURED is not an accepted outcome; the next request differs in
        // the outcome and an empty summary, and passes.
        QCOMPARE(status("PATCH", path, {{"status", "DISCHARGED"}, {"dischargeOutcome", "CURED"}}),
                 400);
        QCOMPARE(req("PATCH", path,
                     {{"status", "DISCHARGED"},
                      {"dischargeOutcome", "IMPROVED"},
                      {"dischargeSummary", ""}})["status"],
                 Json("DISCHARGED"));
        // Already discharged, so the same change is a conflict the second time.
        QCOMPARE(
            status("PATCH", path, {{"status", "DISCHARGED"}, {"dischargeOutcome", "IMPROVED"}}),
            409);
        // The body that was accepted before is refused now, as a discharged referral takes no more
        // sessions.
        QCOMPARE(status("POST", "/api/physio/sessions", session), 409);

        // The session is dated 5 January 2031 and falls in the range. The referral was sent
        // without a date of its own and must not be listed for that month.
        const Json report = req("GET", "/api/physio/reports?from=2031-01-01&to=2031-01-31");
        QCOMPARE(report["sessions"].size(), 1u);
        QCOMPARE(report["sessions"][0]["therapist_name"], made["recordedByName"]);
        QCOMPARE(report["sessions"][0]["pain_score"], Json(4));
        QCOMPARE(report["referrals"].size(), 0u);
    }
};

// Unlike the guiless main, this one creates the application object for the Qt modules that are
// linked, which may need a display platform.
QTEST_MAIN(TestTheatreService)
#include "test_theatre_service.moc"
