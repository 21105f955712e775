// Writes at their record's site, in a clinic of two sites: a workflow on a record of the north
// clinic runs there, its approval waits in the north inbox and is decided there or by a role
// that works across sites; every write that names a record of another site is refused to the
// staff of the main site, and taken from the north's own staff and the organisation's
// administrators.
#include "api/api_base.h"
#include "service_session.h"

#include <QUrl>
#include <QtTest>

// Drives a running service over HTTP as seven signed-in users, split between a main site and a
// north clinic, and compares the status of each write with what the service then holds.
// initTestCase makes the tokens, ids and north records, and the other slots read them from shared
// fields. Qt Test runs the slots in the order they are declared, and that order matters: the table
// of writes works through one task, one shift alert, one equipment request and one rule, and
// refusedWritesChangedNothing then reads the state those rows left behind. Approval tests make a
// new visit each time, so they don't disturb each other.
class TestSiteWrites : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // Site ids: _main is the session's own site, _north is created under it in initTestCase.
    QString _main, _north;
    // Looked up with at(), so a misspelt name throws std::out_of_range instead of sending a
    // request with an empty token.
    std::map<QString, QString> _who; // tokens by name
    // _a and _b are the workflow's first and second stage; the only transition leads from _a to _b
    // and needs an approval.
    Json _patient, _wf, _a, _b;
    QString _task, _alert, _equipmentRequest, _rule;

    // A missing key, a null and a value that isn't text all give an empty string, so callers test
    // isEmpty() to learn that an answer lacked the field. The contains check has to come first,
    // because a const object can't be indexed by a key it lacks.
    static QString str(const Json& r, const char* k) {
        return r.contains(k) && r[k].is_string() ? QString::fromStdString(r[k].get<std::string>())
                                                 : QString();
    }
    // Encodes a value for a query string, so that a character such as & in an id can't end the
    // parameter early.
    static QString q(const QString& v) { return QString::fromUtf8(QUrl::toPercentEncoding(v)); }
    Json req(const QString& method, const QString& path, const Json& body = nullptr,
             const QString& who = {}) {
        // An empty name passes on an empty token and skips the lookup, which would throw for it. A
        // refusal isn't caught here: it leaves as an ApiException, so req suits only calls that
        // are expected to succeed.
        return _s.request(method, path, body, who.isEmpty() ? QString() : _who.at(who));
    }
    // 200 for a write taken, else its refusal's status (negative when it gave no sentence).
    int status(const QString& method, const QString& path, const Json& body, const QString& who) {
        try {
            _s.request(method, path, body, _who.at(who));
        } catch (const ApiException& e) {
            // A refusal without a message becomes, for example, -403, which doesn't equal an
            // expected 403. Every check for a refusal therefore also checks that the service
            // explained it.
            return e.message.isEmpty() ? -e.status : e.status;
        }
        // Stands for any call that returned without an exception; the real success code isn't
        // read.
        return 200; // taken
    }
    QString northVisit() {
        return str(req("POST", "/api/visits",
                       {{"patientId", _patient["id"]}, {"siteId", _north.toStdString()}}, "org"),
                   "id");
    }
    // A north visit's workflow started by the organisation's administrator (of the main site)
    // and moved by the mover, so that it waits for approval.
    std::pair<Json, Json> waiting(const QString& mover) {
        // This answer shows the instance as it was before the move. Callers that need its present
        // stage read it again through instance().
        const Json in = req("POST", "/api/workflows/instances",
                            {{"entityType", "VISIT"},
                             {"entityId", northVisit().toStdString()},
                             {"workflowId", _wf["id"]}},
                            "org");
        // The transition requires approval, so this call leaves the instance on its first stage
        // and puts an approval in the queue.
        req("PATCH", "/api/workflows/instances/" + str(in, "id") + "/move",
            {{"toStageId", _b["id"]}}, mover);
        // The whole answer is kept in a named variable, because looping directly over ["data"] of
        // a temporary would leave the loop with a reference into a destroyed object.
        const Json pending = req("GET", "/api/approvals?status=PENDING", nullptr, "org");
        for (const auto& a : pending["data"])
            if (a["instance_id"] == in["id"])
                return {in, a};
        // No approval was found. The null second value is why callers check is_object() before
        // they use it.
        return {in, nullptr};
    }
    // Answers whether the user's own pending list holds the approval. A refused request throws
    // instead of giving false, so a false result means that the list was served without it.
    bool inInbox(const QString& who, const Json& approval) {
        const Json inbox = req("GET", "/api/approvals?status=PENDING", nullptr, who);
        for (const auto& a : inbox["data"])
            if (a["id"] == approval["id"])
                return true;
        return false;
    }
    // Reads the instance afresh as the organisation's administrator, who may see it although it
    // belongs to the north.
    Json instance(const Json& in) {
        return req("GET", "/api/workflows/instances/" + str(in, "id"), nullptr, "org");
    }

private Q_SLOTS:
    void initTestCase() {
        // Set before the service starts, since a later change could come too late for it to
        // notice. The setup below relies on routes under /api/test/.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        // When initTestCase fails, Qt Test skips the other test functions, so a service that
        // didn't start is reported once with its own error.
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _main = _s.siteId;
        // The north is a child of the main site, so the refusals below also show that staff of a
        // parent site gain no rights over its child.
        _north = str(_s.request("POST", "/api/sites",
                                {{"name", "North Clinic"},
                                 {"code", "NORTH"},
                                 {"siteType", "SATELLITE_CLINIC"},
                                 {"parentSiteId", _main.toStdString()}}),
                     "id");
        QVERIFY(!_north.isEmpty());
        // Has to follow the creation of the north site, whose id the north users are signed in
        // with. The main users are signed in without naming a site.
        _who = {{"nurseMain", _s.signIn("NURSE")},
                {"nurseNorth", _s.signIn("NURSE", "nurse.north@clinic.test", _north)},
                {"doctorMain", _s.signIn("DOCTOR")},
                {"doctorNorth", _s.signIn("DOCTOR", "doctor.north@clinic.test", _north)},
                {"adminMain", _s.signIn("SITE_ADMIN", "admin.main@clinic.test")},
                {"adminNorth", _s.signIn("SITE_ADMIN", "admin.north@clinic.test", _north)},
                {"org", _s.signIn("ORG_ADMIN")}};
        // Names the user whose sign-in failed, which would otherwise show up later as a puzzling
        // refusal.
        for (const auto& [name, token] : _who)
            QVERIFY2(!token.isEmpty(), qPrintable(name + ": " + _s.error()));

        _patient = req("POST", "/api/patients",
                       {{"firstName", "Amina"}, {"lastName", "Okello"}, {"sex", "F"}});
        _wf = req("POST", "/api/admin/workflows",
                  {{"name", "Discharge"}, {"entityType", "VISIT"}, {"scope", "SITE"}});
        const QString stages = "/api/admin/workflows/" + str(_wf, "id") + "/stages";
        // The ward stage is made before the home stage, and instances are expected to begin on it:
        // the approval test finds them there until the decision.
        _a = req("POST", stages, {{"stageKey", "ward"}, {"stageName", "Ward"}});
        _b = req("POST", stages, {{"stageKey", "home"}, {"stageName", "Home"}});
        // No approver roles are listed, so the transition itself names nobody. The tests then
        // expect the north's administrator and the organisation's to be able to decide, and the
        // main site's to be refused.
        req("POST", "/api/admin/workflows/" + str(_wf, "id") + "/transitions",
            {{"fromStageId", _a["id"]},
             {"toStageId", _b["id"]},
             {"transitionName", "Discharge"},
             {"requiresApproval", true},
             {"approverRolesJson", nullptr}});

        // The north clinic's records that the table writes.
        const std::string north = _north.toStdString();
        req("POST", "/api/test/tasks/bulk",
            {{"count", 1}, {"title", "North chart"}, {"siteId", north}, {"assignedRole", "NURSE"}});
        // The id is taken from the first row of the north's task list, not from the bulk call's
        // answer, so this must run before anything else adds tasks there.
        _task = str(req("GET", "/api/tasks?siteId=" + q(_north), nullptr, "org")["data"][0], "id");
        // The document carries the site under both spellings of the key, and this route returns
        // the new id as "first" instead of "id".
        _alert = str(req("POST", "/api/test/shifts/alerts/bulk",
                         {{"count", 1},
                          {"doc",
                           {{"site_id", north},
                            {"siteId", north},
                            {"alert_type", "UNDERSTAFFED"},
                            {"status", "OPEN"}}}}),
                     "first");
        _equipmentRequest =
            str(req("POST", "/api/equipment-requests",
                    {{"equipmentName", "Infusion pump"}, {"siteId", north}}, "nurseNorth"),
                "id");
        // Starts with a target of 30 minutes. A later row changes it to 45, so the final check can
        // tell that the edit was stored.
        _rule = str(req("POST", "/api/admin/sla/rules",
                        {{"scope", "SITE"},
                         {"siteId", north},
                         {"entityType", "VISIT"},
                         {"targetMinutes", 30}},
                        "adminNorth"),
                    "id");
        // An empty id would leave the table with paths that name no record, and its expected
        // refusals would then test the wrong thing.
        QVERIFY(!_task.isEmpty() && !_alert.isEmpty() && !_equipmentRequest.isEmpty() &&
                !_rule.isEmpty());
    }

    void anApprovalWaitsAndIsDecidedAtItsRecordsSite() {
        // The starter belongs to the main site and the mover to the north, so a site copied from
        // the starter would show up in the next checks.
        const auto [in, approval] = waiting("doctorNorth");
        QVERIFY(approval.is_object());
        // The visit's site, not the starter's.
        QCOMPARE(str(in, "siteId"), _north);
        QCOMPARE(str(approval, "siteId"), _north);
        // Both inboxes are checked: the north's proves that the approval is listed at all, the
        // main site's that it isn't listed everywhere.
        QVERIFY(inInbox("adminNorth", approval));
        QVERIFY(!inInbox("adminMain", approval));
        const QString path = "/api/approvals/" + str(approval, "id");
        // An approval can be given through its own path or through its instance, so both are tried
        // and both must refuse.
        QCOMPARE(status("POST", path + "/approve", Json::object(), "adminMain"), 403);
        QCOMPARE(status("POST", "/api/workflows/instances/" + str(in, "id") + "/approve",
                        Json::object(), "adminMain"),
                 403);
        // Must be read before the north approves. The instance still being on its first stage
        // shows that neither refused attempt moved it.
        QCOMPARE(instance(in)["current_stage_id"], _a["id"]);
        QCOMPARE(str(req("POST", path + "/approve", {{"decisionNotes", "Home care arranged"}},
                         "adminNorth"),
                     "status"),
                 QStringLiteral("APPROVED"));
        // Approving completes the waiting move by itself; no second move request is sent.
        QCOMPARE(instance(in)["current_stage_id"], _b["id"]);

        // The organisation's administrator decides at every site.
        const auto [again, second] = waiting("doctorNorth");
        // The first approval is already decided, so this one comes from a new visit and a new
        // instance.
        QVERIFY(second.is_object());
        QCOMPARE(str(req("POST", "/api/approvals/" + str(second, "id") + "/reject", Json::object(),
                         "org"),
                     "status"),
                 QStringLiteral("REJECTED"));
    }

    void anotherSitesInstanceIsNotTheirs() {
        const auto [in, approval] = waiting("doctorNorth");
        QVERIFY(approval.is_object());
        // Opening the instance directly gives 403, while the list below is served and merely
        // leaves it out.
        QCOMPARE(status("GET", "/api/workflows/instances/" + str(in, "id"), nullptr, "nurseMain"),
                 403);
        const Json main = req("GET", "/api/workflows/instances", nullptr, "nurseMain");
        for (const auto& i : main["data"])
            QVERIFY(i["id"] != in["id"]);
        // The counterpart of the loop above: the same instance must appear for the north's nurse,
        // or its absence from the main list would prove nothing.
        bool listed = false;
        const Json north = req("GET", "/api/workflows/instances", nullptr, "nurseNorth");
        for (const auto& i : north["data"])
            listed = listed || i["id"] == in["id"];
        QVERIFY(listed);
        // The body names no site, so the refusal has to come from the site of the visit. The visit
        // is new, so no earlier instance on it can be the cause.
        QCOMPARE(status("POST", "/api/workflows/instances",
                        {{"entityType", "VISIT"},
                         {"entityId", northVisit().toStdString()},
                         {"workflowId", _wf["id"]}},
                        "doctorMain"),
                 403);
        // A refund runs at the site of the invoice it pays back.
        const Json refunds = req("POST", "/api/admin/workflows",
                                 {{"name", "Refunds"}, {"entityType", "REFUND"}, {"scope", "ORG"}});
        // One stage is enough, because the refund's instance is started but never moved.
        req("POST", "/api/admin/workflows/" + str(refunds, "id") + "/stages",
            {{"stageKey", "asked"}, {"stageName", "Asked"}});
        const Json invoice =
            req("POST", "/api/invoices",
                {{"patientId", _patient["id"]}, {"visitId", northVisit().toStdString()}}, "org");
        // str() gives an empty string for a missing field, so without this check the comparison
        // below could pass with both sites empty.
        QVERIFY(!str(invoice, "siteId").isEmpty());
        // The entity id of a REFUND instance is the id of the invoice; no separate refund record
        // is made.
        const Json refund = req(
            "POST", "/api/workflows/instances",
            {{"entityType", "REFUND"}, {"entityId", invoice["id"]}, {"workflowId", refunds["id"]}},
            "org");
        QCOMPARE(str(refund, "siteId"), str(invoice, "siteId"));
        // Asked by the organisation's administrator, who may write at both sites, so the answer is
        // about the missing visit and not about rights.
        QCOMPARE(
            status(
                "POST", "/api/workflows/instances",
                {{"entityType", "VISIT"}, {"entityId", "no-such-visit"}, {"workflowId", _wf["id"]}},
                "org"),
            404);
    }

    // Qt Test calls this after initTestCase and just before the test it feeds, so the record ids
    // are already filled in. The columns must keep the order and types in which each row is
    // streamed below.
    void anotherSitesRecordsAreWrittenOnlyAcrossSites_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("who");
        QTest::addColumn<int>("expected");
        const std::string north = _north.toStdString(), main = _main.toStdString();
        struct Row {
            const char* name;
            QString method, path;
            Json body;
            const char* who;
            int expected;
        };
        const QString task = "/api/tasks/" + _task;
        const QString alert = "/api/shifts/alerts/" + _alert;
        const QString request = "/api/equipment-requests/" + _equipmentRequest;
        const QString rule = "/api/admin/sla/rules/" + _rule;
        // Used by two rows, first refused to a main nurse and then taken from a north nurse, so
        // only the user differs between them.
        const Json incident = {
            {"siteId", north}, {"category", "Other"}, {"description", "Wet floor in the ward"}};
        // Each record's refusals come before the writes that are taken, so that those still
        // find it as it was.
        const std::vector<Row> rows = {
            {"task moved by a main nurse",
             "PATCH",
             task,
             {{"status", "IN_PROGRESS"}},
             "nurseMain",
             403},
            {"task commented by a main nurse",
             "POST",
             task + "/comments",
             {{"body", "Seen"}},
             "nurseMain",
             403},
            {"task moved by a north nurse",
             "PATCH",
             task,
             {{"status", "IN_PROGRESS"}},
             "nurseNorth",
             200},
            {"task commented by a north nurse",
             "POST",
             task + "/comments",
             {{"body", "Seen"}},
             "nurseNorth",
             200},
            {"task finished by the organisation administrator",
             "PATCH",
             task,
             {{"status", "DONE"}},
             "org",
             200},
            {"shift alert acknowledged at the main site", "POST", alert + "/acknowledge",
             Json::object(), "adminMain", 403},
            {"shift alert acknowledged at the north", "POST", alert + "/acknowledge",
             Json::object(), "adminNorth", 200},
            {"shift alert resolved by the organisation administrator", "POST", alert + "/resolve",
             Json::object(), "org", 200},
            {"equipment request decided at the main site",
             "PATCH",
             request,
             {{"status", "APPROVED"}},
             "adminMain",
             403},
            {"equipment request decided by the organisation administrator",
             "PATCH",
             request,
             {{"status", "APPROVED"}},
             "org",
             200},
            {"equipment added to the north by the main site",
             "POST",
             "/api/equipment",
             {{"name", "Monitor"}, {"siteId", north}},
             "adminMain",
             403},
            {"equipment added to the north by its own administrator",
             "POST",
             "/api/equipment",
             {{"name", "Monitor"}, {"siteId", north}},
             "adminNorth",
             200},
            {"SLA rule switched at the main site", "PATCH", rule + "/toggle", Json::object(),
             "adminMain", 403},
            {"SLA rule edited at the main site",
             "PATCH",
             rule,
             {{"targetMinutes", 45}},
             "adminMain",
             403},
            {"SLA rule moved to the main site by the north",
             "PATCH",
             rule,
             {{"siteId", main}},
             "adminNorth",
             403},
            {"SLA rule made for the north at the main site",
             "POST",
             "/api/admin/sla/rules",
             {{"scope", "SITE"}, {"siteId", north}, {"entityType", "VISIT"}, {"targetMinutes", 20}},
             "adminMain",
             403},
            {"SLA rule edited at the north",
             "PATCH",
             rule,
             {{"targetMinutes", 45}},
             "adminNorth",
             200},
            {"SLA rule switched by the organisation administrator", "PATCH", rule + "/toggle",
             Json::object(), "org", 200},
            {"incident reported for the north by a main nurse", "POST", "/api/incidents", incident,
             "nurseMain", 403},
            {"incident reported by a north nurse", "POST", "/api/incidents", incident, "nurseNorth",
             200},
        };
        // The body travels as text, so the table needs only types that Qt's meta-type system
        // already knows; the test parses it back.
        for (const Row& r : rows)
            QTest::newRow(r.name) << r.method << r.path << QString::fromStdString(r.body.dump())
                                  << QString(r.who) << r.expected;
    }
    void anotherSitesRecordsAreWrittenOnlyAcrossSites() {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QString, body);
        QFETCH(QString, who);
        QFETCH(int, expected);
        // Runs once for each row, in row order. Accepted writes persist, so later rows for a
        // record meet the state that earlier ones left.
        QCOMPARE(status(method, path, Json::parse(body.toStdString()), who), expected);
    }

    void refusedWritesChangedNothing() {
        // Depends on the table having run: the task's final status, its comment and the rule's new
        // target all come from accepted rows.
        const Json task = req("GET", "/api/tasks?siteId=" + q(_north), nullptr, "org")["data"][0];
        QCOMPARE(str(task, "status"), QStringLiteral("DONE"));
        // Two nurses sent the same comment. Only the north nurse's was accepted, so a count of 2
        // would mean that the refused one was stored too.
        QCOMPARE(req("GET", "/api/tasks/" + _task + "/comments", nullptr, "org")["data"].size(),
                 1u);
        QCOMPARE(status("GET", "/api/tasks/" + _task + "/comments", nullptr, "nurseMain"), 403);
        bool seen = false;
        // Had the refused move to the main site taken effect, the rule would be missing from the
        // north's list and seen would stay false.
        const Json rules = req("GET", "/api/admin/sla/rules?siteId=" + q(_north), nullptr, "org");
        for (const auto& r : rules["data"])
            if (str(r, "id") == _rule) {
                seen = true;
                QCOMPARE(str(r, "siteId"), _north);
                // Created with 30 and edited to 45 by the north's administrator.
                QCOMPARE(r["targetMinutes"], Json(45));
            }
        QVERIFY(seen);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc file has to be
// included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestSiteWrites)
#include "test_site_writes.moc"
