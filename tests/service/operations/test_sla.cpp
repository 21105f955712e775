// Service-level rules over HTTP as each role, their presets, and the engine: an appointment
// entering a rule's status starts a tracker, the pass warns and breaches it at the injected
// times, the breach makes the escalation role's task, leaving the status resolves it, and
// the live list and metrics are read from the trackers.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QtTest>

namespace {
// Gives an id as plain text whether it arrives as a string or a number: "abc" stays abc and 7
// becomes 7. Dumping a string would keep its quotes and spoil the paths built from it. The record
// must have an id.
std::string sid(const Json& r) {
    return r["id"].is_string() ? r["id"].get<std::string>() : r["id"].dump();
}
QString qid(const Json& r) {
    return QString::fromStdString(sid(r));
}
} // namespace

// Each test makes its own rule, brings a record into the status or stage it watches and reads the
// trackers back through the live list. Rules stay in the service from one test to the next, so one
// appointment may be tracked by several of them, and trackersOf() picks out those of a single
// rule. The preset test expects exactly six rules and therefore has to stay ahead of the tests
// that add more.
class TestSla : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // Tokens of the two signed-in roles, and a second site where no test books anything, used to
    // show that filtering by site works.
    QString _nurse, _reception, _siteB;
    Json _patient;
    // Counts the bookings made so far, so that each gets its own hour.
    int _booked = 0;

    // Returns the status and message of a refusal, or 200 with an empty message when the call went
    // through. Only ApiException is caught; any other exception ends the test.
    std::pair<int, QString> refusal(const QString& method, const QString& path, const Json& body,
                                    const QString& token = {}) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            return {e.status, e.message};
        }
        return {200, {}};
    }
    Json rules(const QString& token = {}) {
        return _s.request("GET", "/api/admin/sla/rules", nullptr, token)["data"];
    }
    // Returns null when no rule has the id. The loop runs over the returned list itself, whose
    // lifetime the range-for extends, and the match is copied out.
    Json ruleById(const std::string& id) {
        for (const Json& r : rules())
            if (sid(r) == id)
                return r;
        return nullptr;
    }
    // The query is appended as it stands, so it has to begin with a question mark, as in
    // "?siteId=".
    Json trackersOf(const std::string& ruleId, const QString& query = {}) {
        Json out = Json::array();
        // Kept in a variable because ["data"] of a temporary would dangle in the loop below.
        const Json live = _s.request("GET", "/api/app/sla/live" + query);
        for (const Json& t : live["data"])
            if (t["rule_id"] == ruleId)
                out.push_back(t);
        // An empty array when the rule has no live tracker, so callers check the size before they
        // take element 0.
        return out;
    }
    Json book() {
        // The first booking is for 24 hours from now, the second for 25, so all lie in the future
        // and no two share a time.
        const QString when = QDateTime::currentDateTimeUtc()
                                 .addDays(1)
                                 .addSecs(3600 * _booked++)
                                 .toString(Qt::ISODate);
        return _s.request("POST", "/api/appointments",
                          {{"patientId", _patient["id"]}, {"scheduledFor", when.toStdString()}});
    }
    // Runs the engine as if it were the given moment, so half an hour can go by without waiting.
    // The time is sent in UTC with milliseconds, the same format that msOf() reads.
    Json pass(qint64 atMs) {
        const QString at =
            QDateTime::fromMSecsSinceEpoch(atMs, Qt::UTC).toString(Qt::ISODateWithMs);
        return _s.request("POST", "/api/test/sla/pass", {{"at", at.toStdString()}});
    }
    static qint64 msOf(const Json& iso) {
        return QDateTime::fromString(QString::fromStdString(iso.get<std::string>()),
                                     Qt::ISODateWithMs)
            .toMSecsSinceEpoch();
    }

private Q_SLOTS:
    void initTestCase() {
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        // Like the line before it, set ahead of the start so that the service has it from the
        // beginning. One later test waits at most ten seconds for a pass that nobody asks for, so
        // the interval has to be short.
        qputenv("VELMORA_SLA_PASS_SECONDS", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _nurse = _s.signIn("NURSE");
        _reception = _s.signIn("RECEPTION");
        QVERIFY(!_nurse.isEmpty() && !_reception.isEmpty());
        _siteB = qid(_s.request("POST", "/api/sites", {{"name", "Annex"}, {"code", "ANX"}}));
        _patient = _s.request("POST", "/api/patients",
                              {{"firstName", "Ruth"}, {"lastName", "Nakato"}, {"sex", "F"}});
    }

    void presetsAreInsertedOnce() {
        // The first load adds six rules and the second is skipped with none added, so the list
        // below must hold 6 + 0 = 6.
        const Json first = _s.request("POST", "/api/admin/sla/presets/load");
        QCOMPARE(first["skipped"], Json(false));
        QCOMPARE(first["inserted"], Json(6));
        const Json again = _s.request("POST", "/api/admin/sla/presets/load");
        QCOMPARE(again["skipped"], Json(true));
        QCOMPARE(again["inserted"], Json(0));
        QCOMPARE(rules().size(), std::size_t(6));
        // The presets are already loaded by now, yet the nurse gets 403 and not the "skipped"
        // answer.
        QCOMPARE(refusal("POST", "/api/admin/sla/presets/load", nullptr, _nurse).first, 403);
    }

    void badRulesAndOtherRolesAreRefused() {
        // A valid body that most bad ones copy with a single field changed, so a refusal can only
        // come from that field. It is posted itself further down, which proves that it is
        // acceptable.
        const Json good = {{"scope", "ORG"},
                           {"entityType", "VISIT"},
                           {"targetMinutes", 60},
                           {"warnBeforeMinutes", 10},
                           {"escalationRolesJson", {"NURSE"}},
                           {"createTaskOnBreach", true}};
        const auto with = [&](const char* key, Json value) {
            Json b = good;
            if (value.is_null() && std::string(key) == "-")
                return b;
            b[key] = std::move(value);
            return b;
        };
        // Leaving a field out needs its own copy, since with() can only set a value.
        Json noTarget = good;
        noTarget.erase("targetMinutes");
        const std::vector<std::pair<const char*, Json>> bad = {
            {"an unknown kind of record", with("entityType", "PRESCRIPTION")},
            {"an unknown scope", with("scope", "WARD")},
            {"a target of 0", with("targetMinutes", 0)},
            {"a negative target", with("targetMinutes", -5)},
            {"a fractional target", with("targetMinutes", 12.5)},
            {"a target in words", with("targetMinutes", "soon")},
            {"no target", noTarget},
            {"a negative lead", with("warnBeforeMinutes", -1)},
            {"roles that are no list", with("escalationRolesJson", "NURSE")},
            {"a role that does not exist", with("escalationRolesJson", Json({"NURSE", "WIZARD"}))},
            {"a switch that is no flag", with("createTaskOnBreach", "yes")},
            {"no body", nullptr},
        };
        // Taken as a baseline because rules from the preset test are still there; the checks below
        // compare with it and not with a fixed number.
        const std::size_t before = rules().size();
        for (const auto& [what, body] : bad) {
            const auto [status, message] = refusal("POST", "/api/admin/sla/rules", body);
            // The case's description is the failure message, so a bad body that was accepted can
            // be told from the others.
            QVERIFY2(status == 400, what);
            QVERIFY2(!message.isEmpty(), what);
        }
        QCOMPARE(rules().size(), before);

        // A nurse reads the rules but changes none of them.
        const Json made = _s.request("POST", "/api/admin/sla/rules", good);
        // One more than the baseline: the rule just made, seen by a nurse, who may read the list.
        QCOMPARE(rules(_nurse).size(), before + 1);
        const auto [status, message] = refusal("POST", "/api/admin/sla/rules", good, _nurse);
        QCOMPARE(status, 403);
        QVERIFY(!message.isEmpty());
        QCOMPARE(
            refusal("PATCH", "/api/admin/sla/rules/" + qid(made), {{"targetMinutes", 5}}, _nurse)
                .first,
            403);
        QCOMPARE(refusal("PATCH", "/api/admin/sla/rules/" + qid(made) + "/toggle", nullptr, _nurse)
                     .first,
                 403);
        // The whole rule is compared with the answer from its creation, so any field altered by
        // the nurse's refused edit or toggle would show.
        QCOMPARE(ruleById(sid(made)), made);
        QCOMPARE(rules().size(), before + 1);
        QCOMPARE(
            refusal("PATCH", "/api/admin/sla/rules/no-such-rule", {{"targetMinutes", 5}}).first,
            404);

        // Edited, switched off and on by an administrator.
        const Json edited = _s.request("PATCH", "/api/admin/sla/rules/" + qid(made),
                                       {{"targetMinutes", 45}, {"stageKey", "WAITING_DOCTOR"}});
        QCOMPARE(edited["targetMinutes"], Json(45));
        QCOMPARE(edited["stageKey"], Json("WAITING_DOCTOR"));
        // The edit didn't mention the roles, so they must keep their value: a PATCH changes only
        // the fields it names.
        QCOMPARE(edited["escalationRolesJson"], Json({"NURSE"}));
        // Edits are held to the same limits as new rules. A target of 0 is refused, and the 45
        // stored before it stays.
        QCOMPARE(
            refusal("PATCH", "/api/admin/sla/rules/" + qid(made), {{"targetMinutes", 0}}).first,
            400);
        QCOMPARE(ruleById(sid(made))["targetMinutes"], Json(45));
        // A new rule starts switched on, so one toggle turns it off. The next line reads it back
        // to show that the change was stored and not just returned.
        QCOMPARE(_s.request("PATCH", "/api/admin/sla/rules/" + qid(made) + "/toggle")["isActive"],
                 Json(false));
        QCOMPARE(ruleById(sid(made))["isActive"], Json(false));
    }

    void anAppointmentIsTrackedWarnedBreachedEscalatedAndResolved() {
        // With a target of 30 minutes and a lead of 5, the warning is due at 25 minutes and the
        // breach at 30. The rule has to exist before the booking, because a tracker starts when a
        // record enters the status.
        const Json rule = _s.request("POST", "/api/admin/sla/rules",
                                     {{"scope", "ORG"},
                                      {"entityType", "APPOINTMENT"},
                                      {"statusKey", "PENDING"},
                                      {"targetMinutes", 30},
                                      {"warnBeforeMinutes", 5},
                                      {"escalationRolesJson", {"RECEPTION"}},
                                      {"createTaskOnBreach", true}});
        const Json appt = book();
        Json mine = trackersOf(sid(rule));
        QCOMPARE(mine.size(), std::size_t(1));
        Json t = mine[0];
        QCOMPARE(t["entity_id"], appt["id"]);
        QCOMPARE(t["status"], Json("ACTIVE"));
        QCOMPARE(t["target_minutes"], Json(30));
        // The rule was given no name, so the tracker's is put together from its kind of record and
        // its status.
        QCOMPARE(t["rule_name"], Json("APPOINTMENT · PENDING"));
        // Pass times are counted from the start the service recorded, so a gap between the booking
        // and this line can't shift them.
        const qint64 started = msOf(t["started_at"]);

        // One minute short of the warning at 25, so nothing changes; 26 is past it, and 31 is past
        // the target of 30. The service's own passes run at the real time, far short of 25
        // minutes, and don't interfere.
        pass(started + 24 * 60000);
        QCOMPARE(trackersOf(sid(rule))[0]["status"], Json("ACTIVE"));
        pass(started + 26 * 60000);
        QCOMPARE(trackersOf(sid(rule))[0]["status"], Json("WARNED"));
        const Json breach = pass(started + 31 * 60000);
        // At least one and not exactly one, since trackers of other rules may breach in the same
        // pass.
        QVERIFY(breach["tasks"].get<int>() >= 1);
        QCOMPARE(trackersOf(sid(rule))[0]["status"], Json("BREACHED"));

        // The reception's task, not the nurse's.
        const auto taskOf = [&](const QString& token) {
            // The list depends on the token, so the same lookup can show that one role has the
            // task and the other doesn't.
            const Json list = _s.request("GET", "/api/tasks?assignedToMe=1", nullptr, token);
            for (const Json& task : list["data"])
                if (task["entity_id"] == appt["id"])
                    return task;
            // Null when the user has no task for this appointment, which is the result expected
            // for the nurse.
            return Json();
        };
        const Json task = taskOf(_reception);
        QVERIFY(task.is_object());
        QCOMPARE(task["status"], Json("TODO"));
        QCOMPARE(task["assigned_role"], Json("RECEPTION"));
        QCOMPARE(task["entity_type"], Json("APPOINTMENT"));
        QCOMPARE(task["priority"], Json("HIGH"));
        QVERIFY(taskOf(_nurse).is_null());

        // Another site's monitor does not list it; confirming the booking resolves it.
        QCOMPARE(trackersOf(sid(rule), "?siteId=" + _siteB).size(), std::size_t(0));
        // The same tracker must appear for its own site, or the empty list for the other one could
        // just mean that the filter drops everything.
        QCOMPARE(trackersOf(sid(rule), "?siteId=" + _s.siteId).size(), std::size_t(1));
        _s.request("PATCH", "/api/appointments/" + qid(appt) + "/status",
                   {{"status", "CONFIRMED"}});
        // The live list holds only unresolved trackers, so leaving PENDING empties it even though
        // the tracker had already breached.
        QCOMPARE(trackersOf(sid(rule)).size(), std::size_t(0));

        const Json m = _s.request("GET", "/api/admin/sla/metrics?siteId=" + _s.siteId);
        // The breach stays a breach once its record moved on.
        long long breached = -1;
        // The summary has one row for each status. If BREACHED has none, the count stays at -1 and
        // the check below fails.
        for (const Json& row : m["summary"])
            if (row["status"] == "BREACHED")
                breached = row["count"].get<long long>();
        QVERIFY(breached >= 1);
        bool appointmentResolution = false;
        // Confirming the appointment gave its tracker an end, so an average resolution time for
        // pending appointments must now exist.
        for (const Json& row : m["avgResolution"])
            appointmentResolution |=
                row["entity_type"] == "APPOINTMENT" && row["status_key"] == "PENDING";
        QVERIFY(appointmentResolution);
        // The trend has 30 entries, and the last one must contain the breach made above.
        QCOMPARE(m["breachTrends"].size(), std::size_t(30));
        QVERIFY(m["breachTrends"].back()["breach_count"].get<int>() >= 1);
        // Has to come before the next two lines, which read the first element.
        QVERIFY(!m["topBottlenecks"].empty());
        QCOMPARE(m["topBottlenecks"][0]["entity_type"], Json("APPOINTMENT"));
        QCOMPARE(m["topBottlenecks"][0]["status_key"], Json("PENDING"));
        const Json other = _s.request("GET", "/api/admin/sla/metrics?siteId=" + _siteB);
        QCOMPARE(other["topBottlenecks"].size(), std::size_t(0));
        // A site without breaches gets an empty trend, not 30 entries of zero.
        QCOMPARE(other["breachTrends"].size(), std::size_t(0));
    }

    void aVisitsStatusAndItsWorkflowStageAreFollowedApart() {
        // Two rules for the same kind of record, one watching the visit's status and the other its
        // workflow stage, so one visit can have a tracker under each.
        const Json byStatus = _s.request("POST", "/api/admin/sla/rules",
                                         {{"entityType", "VISIT"},
                                          {"statusKey", "REGISTERED"},
                                          {"targetMinutes", 20},
                                          {"warnBeforeMinutes", 5}});
        const Json byStage = _s.request("POST", "/api/admin/sla/rules",
                                        {{"entityType", "VISIT"},
                                         {"stageKey", "review"},
                                         {"targetMinutes", 45},
                                         {"warnBeforeMinutes", 5}});
        const Json wf =
            _s.request("POST", "/api/admin/workflows",
                       {{"name", "Clinic review"}, {"entityType", "VISIT"}, {"scope", "ORG"}});
        const QString stages = "/api/admin/workflows/" + qid(wf) + "/stages";
        // Intake is created first and the first move goes from there to review, so the instance
        // has to begin on it.
        const Json intake =
            _s.request("POST", stages, {{"stageKey", "intake"}, {"stageName", "Intake"}});
        const Json review =
            _s.request("POST", stages, {{"stageKey", "review"}, {"stageName", "Review"}});
        const Json done = _s.request("POST", stages, {{"stageKey", "done"}, {"stageName", "Done"}});
        const QString transitions = "/api/admin/workflows/" + qid(wf) + "/transitions";
        // Neither transition asks for an approval, so each move takes effect at once and the
        // trackers can be checked straight after it.
        _s.request("POST", transitions,
                   {{"fromStageId", intake["id"]},
                    {"toStageId", review["id"]},
                    {"transitionName", "Review"}});
        _s.request("POST", transitions,
                   {{"fromStageId", review["id"]},
                    {"toStageId", done["id"]},
                    {"transitionName", "Close"}});
        const Json visit =
            _s.request("POST", "/api/visits",
                       {{"patientId", _patient["id"]}, {"siteId", _s.siteId.toStdString()}});
        // The status tracker starts with the visit itself, before any workflow runs on it.
        QCOMPARE(trackersOf(sid(byStatus)).size(), std::size_t(1));
        const Json instance = _s.request(
            "POST", "/api/workflows/instances",
            {{"entityType", "VISIT"}, {"entityId", visit["id"]}, {"workflowId", wf["id"]}});
        const QString move = "/api/workflows/instances/" + qid(instance) + "/move";
        _s.request("PATCH", move, {{"toStageId", review["id"]}});
        // The stage's tracker starts; the status's one goes on.
        QCOMPARE(trackersOf(sid(byStage)).size(), std::size_t(1));
        // Names the stage key that the rule was made with, not the stage's id or its display name.
        QCOMPARE(trackersOf(sid(byStage))[0]["stage_key"], Json("review"));
        QCOMPARE(trackersOf(sid(byStatus)).size(), std::size_t(1));
        // Leaving review resolves the stage's tracker alone. The visit's status never changed, so
        // its own tracker must still be live.
        _s.request("PATCH", move, {{"toStageId", done["id"]}});
        QCOMPARE(trackersOf(sid(byStage)).size(), std::size_t(0));
        QCOMPARE(trackersOf(sid(byStatus)).size(), std::size_t(1));
    }

    void thePeriodicPassRunsByItself() {
        // Warned from its start: the lead is the whole target.
        const Json rule = _s.request("POST", "/api/admin/sla/rules",
                                     {{"entityType", "APPOINTMENT"},
                                      {"statusKey", "PENDING"},
                                      {"targetMinutes", 5},
                                      {"warnBeforeMinutes", 5}});
        // A target of 5 less a lead of 5 puts the warning at minute 0, so the very next pass gives
        // it. pass() isn't called here: the service has to act by itself.
        book();
        // Only the number is checked, because a quick pass may have warned the tracker already. It
        // also makes sure that element 0 exists for the next line.
        QCOMPARE(trackersOf(sid(rule)).size(), std::size_t(1));
        // The macro evaluates its first argument again on each try, so each one sends a new
        // request until the status matches or ten seconds are over. The target of five minutes is
        // too far off for a breach to come in between.
        QTRY_COMPARE_WITH_TIMEOUT(trackersOf(sid(rule))[0]["status"], Json("WARNED"), 10000);
    }

    void aSwitchedOffRuleStartsNothing() {
        const Json rule = _s.request("POST", "/api/admin/sla/rules",
                                     {{"entityType", "APPOINTMENT"},
                                      {"statusKey", "PENDING"},
                                      {"targetMinutes", 10},
                                      {"warnBeforeMinutes", 0}});
        // Switched off before the booking, so the rule is already inactive when the appointment
        // enters PENDING.
        _s.request("PATCH", "/api/admin/sla/rules/" + qid(rule) + "/toggle");
        book();
        // Active rules from earlier tests may still track this booking, so only the trackers of
        // the switched-off rule are counted.
        QCOMPARE(trackersOf(sid(rule)).size(), std::size_t(0));
    }
};

QTEST_MAIN(TestSla)
#include "test_sla.moc"
