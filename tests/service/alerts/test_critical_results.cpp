// Critical results: limits set by the medical director and administrators wait for a clinical
// reviewer, whose approval records who signed in (the typed name is kept as a reference); a
// parameter saved again retires its former limit; the escalation time is a whole number of
// minutes that the escalation pass reads; the imaging alerts' switch has its own reviewer;
// laboratory results outside an approved limit raise one alert each on their visit.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QDateTime>
#include <QtTest>

// Takes limits, settings and alerts through their whole life over HTTP, with a separate role for
// each right. The slots share one service and depend on their declared order: the first expects no
// limits at all, the escalation slot expects exactly two open alerts, and the laboratory slot
// comes last and works with the 45 minutes set before it. Limits are set by the director or an
// administrator and approved by a clinician, and results saved for a lab order are then measured
// against the approved ones.
class TestCriticalResults : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // One token per role, signed in once: the director and the organisation's administrator set
    // limits, the doctor approves them, the technician saves results, and the cashier stands for
    // staff who may read but not change.
    QString _director, _doctor, _cashier, _orgAdmin, _labTech;
    // Carries the alerts raised by hand. The laboratory slot makes a visit of its own, so its list
    // of alerts starts empty.
    Json _visit;

    static QString id(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }
    // Status and message together, so a refusal can be compared in one step; an accepted request
    // gives 200 and an empty text.
    std::pair<int, QString> refusal(const QString& method, const QString& path, const Json& body,
                                    const QString& token) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            return {e.status, e.message};
        }
        return {200, {}};
    }
    // Read as the cashier, which shows on each call that reading limits needs none of the rights
    // to set or approve them.
    Json limits() { return _s.request("GET", "/api/critical-alerts/limits", nullptr, _cashier); }
    // Finds a limit by id in the full list, retired ones included. An unknown id gives null, so
    // comparing one of its fields with true or false fails.
    Json limitOf(const QString& limitId) {
        // Held in a local because the loop's references point into it; looping over a member of
        // the temporary reply would leave them dangling.
        const Json all = limits();
        for (const auto& l : all["data"])
            if (id(l) == limitId)
                return l;
        return nullptr;
    }
    Json settings() {
        return _s.request("GET", "/api/critical-alerts/settings", nullptr, _cashier);
    }
    // The bounds are texts, as a form would send them; the service has to turn them into numbers.
    static Json potassium() {
        return {{"parameterName", "Potassium"},
                {"unit", "mmol/L"},
                {"lowLimit", "2.5"},
                {"highLimit", "6.5"}};
    }

private Q_SLOTS:
    void initTestCase() {
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _director = _s.signIn("MEDICAL_DIRECTOR");
        _doctor = _s.signIn("DOCTOR");
        _cashier = _s.signIn("CASHIER");
        _orgAdmin = _s.signIn("ORG_ADMIN");
        _labTech = _s.signIn("LAB_TECHNICIAN");
        QVERIFY2(!_director.isEmpty() && !_doctor.isEmpty() && !_cashier.isEmpty() &&
                     !_orgAdmin.isEmpty(),
                 qPrintable(_s.error()));
        const Json p = _s.request("POST", "/api/patients",
                                  {{"firstName", "Rose"}, {"lastName", "Akello"}, {"sex", "F"}});
        _visit = _s.request("POST", "/api/visits",
                            {{"patientId", p["id"]}, {"siteId", _s.siteId.toStdString()}});
    }

    // Follows one limit from refusal through approval to replacement and retirement. The steps
    // build on each other, since both 409 answers for an approval depend on what happened before.
    void aLimitIsSetRefusedAndApprovedByAClinicalReviewer() {
        // Who sets limits: the medical director and the administrators.
        for (const QString& token : {_cashier, _doctor})
            QCOMPARE(refusal("POST", "/api/critical-alerts/limits", potassium(), token).first, 403);
        // The refused attempts above must have stored nothing.
        QCOMPARE(limits()["data"].size(), 0u);
        const Json l = _s.request("POST", "/api/critical-alerts/limits", potassium(), _director);
        QCOMPARE(l["approved"], Json(false));
        QCOMPARE(l["isActive"], Json(true));
        // Sent as the text "2.5" and given back as a number.
        QCOMPARE(l["lowLimit"], Json(2.5));

        const QString approve = "/api/critical-alerts/limits/" + id(l) + "/approve";
        const Json review = {{"reviewerName", "Dr. Okello"}, {"reason", "Lab SOP 12"}};
        // Only the medical director, doctors and consultants approve.
        for (const QString& token : {_cashier, _orgAdmin})
            QCOMPARE(refusal("POST", approve, review, token).first, 403);
        // A name of blanks counts as no name.
        QCOMPARE(refusal("POST", approve, {{"reviewerName", " "}, {"reason", "x"}}, _doctor),
                 std::pair(400, QString("Give the clinical reviewer's name.")));
        QCOMPARE(
            refusal("POST", approve, {{"reviewerName", "Dr. Okello"}, {"reason", ""}}, _doctor),
            std::pair(400, QString("Give the reason or the approval reference.")));
        QCOMPARE(refusal("POST", approve, {{"reviewerName", 5}, {"reason", "x"}}, _doctor).first,
                 400);
        // None of the refused approvals may have changed the limit.
        QCOMPARE(limitOf(id(l))["approved"], Json(false));

        const Json ok = _s.request("POST", approve, review, _doctor);
        QCOMPARE(ok["approved"], Json(true));
        // The signed-in approver, not the typed name, is the one who approved.
        QCOMPARE(ok["reviewerName"], Json("Doctor Tester"));
        QCOMPARE(ok["reviewerReference"], Json("Dr. Okello"));
        QCOMPARE(ok["approvalReason"], Json("Lab SOP 12"));
        // Approval is given once; repeating it is a conflict, while an id that does not exist is
        // 404.
        QCOMPARE(refusal("POST", approve, review, _doctor).first, 409);
        QCOMPARE(refusal("POST", "/api/critical-alerts/limits/nope/approve", review, _doctor).first,
                 404);

        // Saving the parameter again retires the approved limit: the new one waits.
        Json changed = potassium();
        changed["highLimit"] = 6.0;
        // Lower case and a trailing space still mean the same parameter, so the save must replace
        // the limit for "Potassium" and not stand beside it. The bound is a number this time,
        // which is accepted as well as a text.
        changed["parameterName"] = "potassium ";
        const Json again = _s.request("POST", "/api/critical-alerts/limits", changed, _orgAdmin);
        QCOMPARE(again["approved"], Json(false));
        // The former limit stays in the list as inactive, so the record of who approved it is not
        // lost. The replacement does not inherit the approval.
        QCOMPARE(limitOf(id(l))["isActive"], Json(false));
        QCOMPARE(limitOf(id(again))["isActive"], Json(true));
        QCOMPARE(refusal("POST", approve, review, _doctor).first, 409);

        // DELETE retires, once.
        const QString path = "/api/critical-alerts/limits/" + id(again);
        // The doctor may approve a limit but not retire one.
        QCOMPARE(refusal("DELETE", path, nullptr, _doctor).first, 403);
        // The reply is the limit itself with isActive false: deleting retires the record rather
        // than removing it.
        QCOMPARE(_s.request("DELETE", path, nullptr, _director)["isActive"], Json(false));
        QCOMPARE(refusal("DELETE", path, nullptr, _director).first, 409);
        QCOMPARE(refusal("DELETE", "/api/critical-alerts/limits/nope", nullptr, _director).first,
                 404);
    }

    void limitsRefused_data() {
        // The body is kept as JSON text so that a row can hold a wrong type or leave a field out.
        QTest::addColumn<QString>("body"); // JSON
        QTest::addColumn<QString>("message");
        QTest::newRow("no parameter") << R"({"parameterName":" ","lowLimit":"1"})"
                                      << "Name the parameter the limit is for.";
        // An empty text means that this side has no bound. One empty side is allowed, two are not.
        QTest::newRow("no bound") << R"({"parameterName":"Sodium","lowLimit":"","highLimit":""})"
                                  << "Give a critical low, a critical high or both.";
        QTest::newRow("low above high")
            << R"({"parameterName":"Sodium","lowLimit":"160","highLimit":"120"})"
            << "The critical low must be below the critical high.";
        // The comparison is strict: with equal bounds no value could lie between them.
        QTest::newRow("low equal to high")
            << R"({"parameterName":"Sodium","lowLimit":"120","highLimit":"120"})"
            << "The critical low must be below the critical high.";
        QTest::newRow("a bound that is no number")
            << R"({"parameterName":"Sodium","lowLimit":"abc"})"
            << "The critical low must be a number.";
        QTest::newRow("a parameter that is no text") << R"({"parameterName":7,"lowLimit":"1"})"
                                                     << "parameterName must be a text.";
    }
    void limitsRefused() {
        QFETCH(QString, body);
        QFETCH(QString, message);
        // Taken before the request and compared afterwards, so a refusal that still stored the
        // limit would be noticed.
        const auto before = limits()["data"].size();
        const auto got = refusal("POST", "/api/critical-alerts/limits",
                                 Json::parse(body.toStdString()), _director);
        QCOMPARE(got.first, 400);
        QCOMPARE(got.second, message);
        QCOMPARE(limits()["data"].size(), before);
    }

    // The accepted range is 1 to 1440 minutes, one day, so 0 and 1441 are the first values outside
    // it. A fraction is not rounded, a flag is not read as 1, and a missing value is refused like
    // a wrong one.
    void theEscalationTimeIsAWholeNumberOfMinutes_data() {
        QTest::addColumn<QString>("body");
        QTest::newRow("zero") << R"({"escalationMinutes":0})";
        QTest::newRow("past a day") << R"({"escalationMinutes":1441})";
        QTest::newRow("a fraction") << R"({"escalationMinutes":30.5})";
        QTest::newRow("letters") << R"({"escalationMinutes":"soon"})";
        QTest::newRow("empty") << R"({"escalationMinutes":""})";
        QTest::newRow("a flag") << R"({"escalationMinutes":true})";
        QTest::newRow("missing") << R"({})";
    }
    void theEscalationTimeIsAWholeNumberOfMinutes() {
        QFETCH(QString, body);
        const Json before = settings();
        const auto got = refusal("PUT", "/api/critical-alerts/settings",
                                 Json::parse(body.toStdString()), _director);
        QCOMPARE(got.first, 400);
        QCOMPARE(got.second,
                 QString("The escalation time must be a whole number of minutes from 1 to 1440."));
        // The whole settings object must be unchanged, not just the minutes.
        QCOMPARE(settings(), before);
    }

    // Sets 45 minutes and places one alert on each side of it, 40 and 50 minutes old. Under a
    // limit of about half an hour both would escalate and the count would be 2, so the result of 1
    // shows that the pass uses the saved value.
    void theEscalationPassReadsTheMinutes() {
        QCOMPARE(
            refusal("PUT", "/api/critical-alerts/settings", {{"escalationMinutes", 45}}, _cashier)
                .first,
            403);
        // The imaging switch is not set through the settings.
        const Json s =
            _s.request("PUT", "/api/critical-alerts/settings",
                       {{"escalationMinutes", 45}, {"imagingApproved", true}}, _director);
        QCOMPARE(s["escalationMinutes"], Json(45));
        // The request asked for true. The other field is saved and this one is passed over,
        // because the switch has a route with its own reviewer.
        QCOMPARE(s["imagingApproved"], Json(false));

        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Dates the alert back from the same instant that the pass receives as nowMs, so the ages
        // are exact.
        auto raise = [&](const char* what, int minutesAgo) {
            return _s.request(
                "POST", "/api/test/critical-alerts",
                {{"visitId", _visit["id"]},
                 {"parameter", what},
                 {"detail", "Very high"},
                 {"raisedAt",
                  now.addSecs(-minutesAgo * 60).toString(Qt::ISODateWithMs).toStdString()}});
        };
        const Json recent = raise("Glucose", 40);
        const Json old = raise("Troponin", 50);
        QCOMPARE(_s.request("POST", "/api/test/critical-alerts/escalate",
                            {{"nowMs", now.toMSecsSinceEpoch()}})["escalated"],
                 Json(1));
        const Json open = _s.request("GET", "/api/critical-alerts?status=OPEN", nullptr, _cashier);
        // Escalation leaves an alert open, so both are still listed. The number also relies on no
        // earlier slot having raised an alert.
        QCOMPARE(open["data"].size(), 2u);
        for (const auto& a : open["data"]) {
            QCOMPARE(a["patientName"], Json("Rose Akello"));
            QCOMPARE(a["visitCode"], _visit["visitCode"]);
            // For each alert the two sides must agree: it is marked as escalated exactly when it
            // is the 50-minute one.
            QCOMPARE(id(a) == id(old), a.contains("escalatedAt") && !a["escalatedAt"].is_null());
        }
        // Guards the loop above, which would prove little if both alerts had the same id.
        QVERIFY(id(recent) != id(old));
    }

    // Turning the switch on needs a reviewer's name and a reason; turning it off needs neither.
    // The checks go from refusals to the accepted request, so the last state is on.
    void imagingAlertsNeedAReviewer() {
        const QString path = "/api/critical-alerts/settings/imaging-approval";
        const Json on = {{"approved", true}, {"reviewerName", "Dr. Apio"}, {"reason", "Board"}};
        QCOMPARE(refusal("POST", path, on, _cashier).first, 403);
        QCOMPARE(refusal("POST", path, {{"approved", false}}, _director).first, 200);
        QCOMPARE(refusal("POST", path, {{"approved", true}, {"reason", "Board"}}, _doctor),
                 std::pair(400, QString("Give the clinical reviewer's name.")));
        // The text "yes" is not taken for true; the field must be a flag.
        QCOMPARE(refusal("POST", path, {{"approved", "yes"}}, _doctor).first, 400);
        const Json off = _s.request("POST", path, {{"approved", false}}, _doctor);
        QCOMPARE(off["imagingApproved"], Json(false));
        const Json s = _s.request("POST", path, on, _doctor);
        QCOMPARE(s["imagingApproved"], Json(true));
        // As with limits, the signed-in user is recorded as the reviewer and the typed name is
        // kept beside it as a reference.
        QCOMPARE(s["imagingReviewerName"], Json("Doctor Tester"));
        QCOMPARE(s["imagingReviewerReference"], Json("Dr. Apio"));
        QCOMPARE(settings()["imagingApproved"], Json(true));
    }

    // One visit's order: every kind of value and limit in one panel, saved, corrected twice,
    // escalated and acknowledged.
    void labResultsRaiseAlertsFromApprovedLimits() {
        // Sets a limit as the director and, if asked, approves it as the doctor. An empty low or
        // high leaves that side unbounded.
        auto limit = [&](const char* name, const char* unit, const char* low, const char* high,
                         bool approve) {
            const Json l = _s.request(
                "POST", "/api/critical-alerts/limits",
                {{"parameterName", name}, {"unit", unit}, {"lowLimit", low}, {"highLimit", high}},
                _director);
            if (approve)
                _s.request("POST", "/api/critical-alerts/limits/" + id(l) + "/approve",
                           {{"reviewerName", "Dr. Okello"}, {"reason", "Lab SOP 12"}}, _doctor);
            return l;
        };
        // Five limits, of which one may raise an alert. The values sent below would break all five
        // by number alone: lactate 9.1 is over 4 but its limit is unapproved, calcium 4.2 is over
        // 3 but its limit is retired, chloride 150 is in another unit, and troponin is not a plain
        // number.
        limit("Sodium", "mmol/L", "120", "160", true);
        limit("Lactate", "mmol/L", "", "4", false); // never approved
        const Json calcium = limit("Calcium", "mmol/L", "1.5", "3", true);
        _s.request("DELETE", "/api/critical-alerts/limits/" + id(calcium), nullptr, _director);
        limit("Chloride", "mmol/L", "80", "120", true); // sent in another unit below
        limit("Troponin", "ng/L", "", "50", true);      // sent as a text

        const Json p = _s.request("POST", "/api/patients",
                                  {{"firstName", "Grace"}, {"lastName", "Namuli"}, {"sex", "F"}});
        const Json v = _s.request("POST", "/api/visits",
                                  {{"patientId", p["id"]}, {"siteId", _s.siteId.toStdString()}});
        const QString visitId = id(v);
        const Json order = _s.request("POST", "/api/visits/" + visitId + "/lab-orders",
                                      {{"testsJson", Json::array({"Electrolytes"})}}, _doctor);
        const QString base = "/api/lab-orders/" + id(order);
        _s.request("PATCH", base + "/status", {{"status", "SAMPLE_COLLECTED"}}, _labTech);
        // Saves the whole panel as the technician and returns the visit's alerts as the doctor
        // sees them. Only sodium varies between calls, so a change in the alerts comes from that
        // value or from saving again.
        auto save = [&](const char* sodium, bool partial) {
            auto prm = [](const char* name, const char* value, const char* unit) {
                return Json{{"name", name}, {"result", value}, {"unit", unit}};
            };
            const Json panel = {
                {"testName", "Electrolytes"},
                {"isPanel", true},
                {"parameters",
                 Json::array({prm("Sodium", sodium, "mmol/L"), prm("Lactate", "9.1", "mmol/L"),
                              prm("Calcium", "4.2", "mmol/L"), prm("Chloride", "150", "mg/dL"),
                              prm("Troponin", ">5000", "ng/L")})}};
            _s.request("POST", base + "/results",
                       {{"resultJson", Json::array({panel})}, {"partial", partial}}, _labTech);
            return _s.request("GET", "/api/critical-alerts/by-visit/" + visitId, nullptr,
                              _doctor)["data"];
        };

        // Only the approved limit in the value's unit and a number raise an alert.
        Json shown = save("118", true);
        // Sodium at 118 lies below 120 and the other four parameters stay silent, each for its own
        // reason.
        QCOMPARE(shown.size(), 1u);
        QCOMPARE(shown[0]["status"], Json("OPEN"));
        QCOMPARE(shown[0]["parameter"], Json("Sodium"));
        QCOMPARE(shown[0]["value"], Json("118"));
        // The alert keeps the bound that was broken as text with its unit, and the detail spells
        // out the same facts with the panel's name.
        QCOMPARE(shown[0]["limit"], Json("low < 120 mmol/L"));
        QCOMPARE(shown[0]["labOrderId"], order["id"]);
        QCOMPARE(shown[0]["patientId"], p["id"]);
        QCOMPARE(shown[0]["detail"], Json("Sodium 118 mmol/L is below the critical low of 120 "
                                          "mmol/L (Electrolytes)"));
        const QString alertId = id(shown[0]);

        // A correction still outside updates the one alert; back inside, the alert stays.
        shown = save("117", true);
        QCOMPARE(shown.size(), 1u);
        QCOMPARE(id(shown[0]), alertId);
        QCOMPARE(shown[0]["value"], Json("117"));
        // 135 lies within 120 to 160. The alert is neither closed nor given the new value: it
        // keeps 117, the last critical one, until someone acknowledges it.
        shown = save("135", false);
        QCOMPARE(shown.size(), 1u);
        QCOMPARE(shown[0]["status"], Json("OPEN"));
        QCOMPARE(shown[0]["value"], Json("117"));

        // The critical results page lists it with its patient; escalation names the director.
        auto onPage = [&]() -> Json {
            const Json open =
                _s.request("GET", "/api/critical-alerts?status=OPEN", nullptr, _cashier);
            for (const auto& a : open["data"])
                if (id(a) == alertId)
                    return a;
            return nullptr;
        };
        QCOMPARE(onPage()["patientName"], Json("Grace Namuli"));
        // Another site's staff do not work it off.
        const Json branch = _s.request("POST", "/api/sites", {{"name", "Branch"}, {"code", "BR"}});
        // The same role as the one the alert escalates to, but at the new site: the role alone
        // must not bring the alert into view.
        const QString elsewhere =
            _s.signIn("MEDICAL_DIRECTOR", "md.branch@clinic.test", id(branch));
        const Json theirs =
            _s.request("GET", "/api/critical-alerts?status=OPEN", nullptr, elsewhere);
        for (const auto& a : theirs["data"])
            QVERIFY(id(a) != alertId);
        QVERIFY(onPage()["escalatedAt"].is_null());
        // Two hours ahead, well past the 45 minutes saved earlier. Handing the pass a later time
        // replaces the wait.
        const qint64 later = QDateTime::currentMSecsSinceEpoch() + 2 * 3600 * 1000;
        // The count is not compared, because the 40-minute glucose alert from an earlier slot is
        // still open and old enough by then.
        _s.request("POST", "/api/test/critical-alerts/escalate", {{"nowMs", later}});
        const Json escalated = onPage();
        QVERIFY(!escalated["escalatedAt"].is_null());
        QCOMPARE(escalated["escalatedTo"], Json("MEDICAL_DIRECTOR"));
        // A missing name reads as an empty text here and fails the check.
        QVERIFY(!escalated.value("escalatedToName", std::string()).empty());

        // Acknowledged once, with its note.
        const QString ack = "/api/critical-alerts/" + alertId + "/acknowledge";
        const Json done = _s.request("POST", ack, {{"note", "Called the ward"}}, _doctor);
        QCOMPARE(done["status"], Json("ACKNOWLEDGED"));
        QCOMPARE(done["acknowledgementNote"], Json("Called the ward"));
        // The second attempt is refused with its reason, and the first note stands.
        QCOMPARE(refusal("POST", ack, {{"note", "again"}}, _doctor),
                 std::pair(409, QString("This alert is no longer open.")));
        // Once acknowledged the alert leaves the open list, although it had been escalated.
        QVERIFY(onPage().is_null());
    }
};

// Runs on a QCoreApplication without a display, as the suite only talks to the service.
QTEST_GUILESS_MAIN(TestCriticalResults)
#include "test_critical_results.moc"
