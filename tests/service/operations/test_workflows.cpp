// Workflow definitions as administrators build them (stages with keys unique in their
// workflow, transitions joining two of its stages), and instances that move only along a
// transition.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QtTest>

// The tests share the service, the tokens and one patient, but each makes its own workflows and
// visits, so none depends on what another left behind. Requests without a token build the
// definitions; those with a nurse's or doctor's token show what a role may do.
class TestWorkflows : public QObject {
    Q_OBJECT

    ServiceSession _s;
    QString _nurse, _doctor;
    Json _patient;

    static QString id(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }
    // Gives the status and message of a refused request, or 200 and no message when it was
    // answered, so an unexpected success shows up as a wrong status.
    std::pair<int, QString> refusal(const QString& method, const QString& path, const Json& body,
                                    const QString& token = {}) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            return {e.status, e.message};
        }
        return {200, {}};
    }
    // The same for the checks that need only the status.
    int refused(const QString& method, const QString& path, const Json& body,
                const QString& token = {}) {
        return refusal(method, path, body, token).first;
    }
    // Finds the workflow in the administrators' list with its present stages and transitions, or
    // returns null when it is gone. Tests use it to see what was really stored after a refusal or
    // a deletion.
    Json workflow(const QString& wid) {
        const Json reply = _s.request("GET", "/api/admin/workflows");
        for (const auto& w : reply["data"])
            if (w["id"] == Json(wid.toStdString()))
                return w;
        return nullptr;
    }
    // The new workflow has no stages yet; a test adds them in the order it wants them to be
    // sorted.
    Json makeWorkflow(const std::string& name) {
        return _s.request("POST", "/api/admin/workflows",
                          {{"name", name}, {"entityType", "VISIT"}, {"scope", "SITE"}});
    }
    // Adds a stage named after its key, so key "a" gives the name "a stage". Fields in extra are
    // laid over the body and may replace the two set here.
    Json stage(const Json& wf, const std::string& key, Json extra = Json::object()) {
        Json body = {{"stageKey", key}, {"stageName", key + " stage"}};
        for (auto& [k, v] : extra.items())
            body[k] = v;
        return _s.request("POST", "/api/admin/workflows/" + id(wf) + "/stages", body);
    }
    // Makes a new visit on each call. A record with an open instance of a workflow cannot start it
    // again, so tests must not share one.
    Json visit() {
        return _s.request("POST", "/api/visits",
                          {{"patientId", _patient["id"]}, {"siteId", _s.siteId.toStdString()}});
    }

private Q_SLOTS:
    void initTestCase() {
        // Must come before start, so that the service finds the setting when it comes up.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _nurse = _s.signIn("NURSE");
        _doctor = _s.signIn("DOCTOR");
        _patient = _s.request("POST", "/api/patients",
                              {{"firstName", "Amos"}, {"lastName", "Okello"}, {"sex", "M"}});
    }

    void workflowsKeepSnakeCaseKeys() {
        const Json wf = makeWorkflow("Visit flow");
        QCOMPARE(wf["entity_type"], Json("VISIT"));
        QCOMPARE(wf["scope"], Json("SITE"));
        QCOMPARE(wf["is_active"], Json(true));
        // A new workflow carries empty arrays, not null or missing fields, so a reader can loop
        // over them at once.
        QCOMPARE(wf["stages"], Json::array());
        QCOMPARE(wf["transitions"], Json::array());
        const QString path = "/api/admin/workflows/" + id(wf);
        // The name is trimmed before it is stored, as the reply without the outer spaces shows.
        QCOMPARE(_s.request("PATCH", path, {{"name", "  Renamed  "}})["name"], Json("Renamed"));
        // The toggle takes no body and turns the present value round: true becomes false here, and
        // the second call at the end brings back true.
        QCOMPARE(_s.request("PATCH", path + "/toggle")["is_active"], Json(false));
        // An inactive workflow is still listed for the builder, not for a record's start.
        QVERIFY(!workflow(id(wf)).is_null());
        const Json active =
            _s.request("GET", "/api/admin/workflows?entityType=VISIT&isActive=true");
        for (const auto& w : active["data"])
            QVERIFY(w["id"] != wf["id"]);
        QCOMPARE(_s.request("PATCH", path + "/toggle")["is_active"], Json(true));
    }

    void badWorkflowBodiesAreRefused() {
        // Each body has one thing wrong, so the case's name tells which check was missed. A name
        // of spaces counts as no name, and a number is not turned into text.
        const QList<std::pair<const char*, Json>> cases{
            {"no body", nullptr},
            {"no name", {{"entityType", "VISIT"}}},
            {"blank name", {{"name", "  "}, {"entityType", "VISIT"}}},
            {"name of another kind", {{"name", 5}, {"entityType", "VISIT"}}},
            {"unknown type", {{"name", "X"}, {"entityType", "PARCEL"}}},
            {"unknown scope", {{"name", "X"}, {"entityType", "VISIT"}, {"scope", "WARD"}}}};
        // The count is taken first and compared at the end, which shows that none of the refused
        // requests stored or removed a workflow.
        const auto before = _s.request("GET", "/api/admin/workflows")["data"].size();
        for (const auto& [what, body] : cases) {
            const auto [status, message] = refusal("POST", "/api/admin/workflows", body);
            QVERIFY2(status == 400, what);
            QVERIFY2(!message.isEmpty(), what);
        }
        // The body is valid, so the nurse is refused for the role alone.
        QCOMPARE(refused("POST", "/api/admin/workflows", {{"name", "N"}, {"entityType", "VISIT"}},
                         _nurse),
                 403);
        QCOMPARE(refused("PATCH", "/api/admin/workflows/nope", {{"name", "N"}}), 404);
        QCOMPARE(refused("DELETE", "/api/admin/workflows/nope", nullptr), 404);
        QCOMPARE(_s.request("GET", "/api/admin/workflows")["data"].size(), before);
    }

    // Without a sortOrder a stage goes to the end: the first gets 1 and the second 2. A given
    // order is kept as sent, 10 for the third, even though it leaves a gap.
    void stagesTakeTheNextOrderAndAKeyOfTheirOwn() {
        const Json wf = makeWorkflow("Stages");
        QCOMPARE(stage(wf, "intake")["sort_order"], Json(1));
        QCOMPARE(stage(wf, "review")["sort_order"], Json(2));
        const Json late = stage(wf, "late", {{"sortOrder", 10}, {"allowedRolesJson", {"NURSE"}}});
        QCOMPARE(late["allowed_roles_json"], Json({"NURSE"}));
        // A key already used in this workflow is a conflict, and the message names the key so the
        // administrator can see which one to change.
        const auto [status, message] = refusal("POST", "/api/admin/workflows/" + id(wf) + "/stages",
                                               {{"stageKey", "intake"}, {"stageName", "Again"}});
        QCOMPARE(status, 409);
        QVERIFY(message.contains("intake"));
        // Intake, review and late: the refused second intake was not added.
        QCOMPARE(workflow(id(wf))["stages"].size(), std::size_t(3));
        // A missing body, a missing key, a missing name, an order that is no number and roles that
        // are no array are all errors of the body, hence 400 and not 409.
        for (const Json& body :
             {Json(nullptr), Json{{"stageName", "No key"}}, Json{{"stageKey", "k"}},
              Json{{"stageKey", "k"}, {"stageName", "N"}, {"sortOrder", "x"}},
              Json{{"stageKey", "k"}, {"stageName", "N"}, {"allowedRolesJson", "NURSE"}}})
            QCOMPARE(refused("POST", "/api/admin/workflows/" + id(wf) + "/stages", body), 400);
        // Editing keeps the key unique too, and may keep its own.
        const QString path = "/api/admin/workflow-stages/" + id(late);
        // Another stage already holds "review". The next edit sends the stage's own key "late" and
        // passes, so a stage is not counted as a duplicate of itself.
        QCOMPARE(refused("PATCH", path, {{"stageKey", "review"}}), 409);
        const Json edited =
            _s.request("PATCH", path, {{"stageKey", "late"}, {"stageName", "Discharge"}});
        QCOMPARE(edited["stage_name"], Json("Discharge"));
        // The edit did not send an order, and the stage keeps its 10: fields left out of a PATCH
        // are not reset.
        QCOMPARE(edited["sort_order"], Json(10));
        QCOMPARE(refused("PATCH", "/api/admin/workflow-stages/nope", {{"stageName", "X"}}), 404);
        QCOMPARE(refused("POST", "/api/admin/workflows/" + id(wf) + "/stages",
                         {{"stageKey", "x"}, {"stageName", "X"}}, _nurse),
                 403);
    }

    void transitionsJoinTwoStagesOfTheirWorkflow() {
        const Json wf = makeWorkflow("Transitions");
        const Json a = stage(wf, "a"), b = stage(wf, "b");
        // A real stage, but of another workflow, so a refusal of it rests on where it belongs and
        // not on an unknown id.
        const Json other = stage(makeWorkflow("Other"), "z");
        const QString add = "/api/admin/workflows/" + id(wf) + "/transitions";
        // Builds a transition with approval off and no approver roles; a test then changes the one
        // field it is about.
        const auto body = [&](const Json& from, const Json& to, const std::string& label) {
            return Json{{"fromStageId", from["id"]},
                        {"toStageId", to["id"]},
                        {"transitionName", label},
                        {"requiresApproval", false},
                        {"approverRolesJson", nullptr}};
        };
        // Three refusals by body: a target in another workflow, a stage joined to itself, and a
        // label of spaces only.
        QCOMPARE(refused("POST", add, body(a, other, "Out")), 400);
        QCOMPARE(refused("POST", add, body(a, a, "Loop")), 400);
        QCOMPARE(refused("POST", add, body(a, b, "   ")), 400);
        // The text "yes" is not taken as true: the field must be a boolean.
        Json odd = body(a, b, "Go");
        odd["requiresApproval"] = "yes";
        QCOMPARE(refused("POST", add, odd), 400);
        QCOMPARE(workflow(id(wf))["transitions"].size(), std::size_t(0));

        // Roles chosen and then approval switched off are not kept.
        Json roles = body(a, b, "Send");
        roles["approverRolesJson"] = {"ACCOUNTANT"};
        // The request sends ACCOUNTANT with approval off. It is accepted, but the reply has null
        // for the roles.
        const Json t = _s.request("POST", add, roles);
        QCOMPARE(t["transition_name"], Json("Send"));
        QCOMPARE(t["requires_approval"], Json(false));
        QVERIFY(t["approver_roles_json"].is_null());
        const QString path = "/api/admin/workflow-transitions/" + id(t);
        // With approval switched on in the same request the roles are kept, so the two fields have
        // to be judged together.
        const Json asked = _s.request(
            "PATCH", path, {{"requiresApproval", true}, {"approverRolesJson", {"ACCOUNTANT"}}});
        QCOMPARE(asked["approver_roles_json"], Json({"ACCOUNTANT"}));
        // An edit is held to the same rule as a new transition, or a workflow could be joined to a
        // foreign stage afterwards.
        QCOMPARE(refused("PATCH", path, {{"toStageId", other["id"]}}), 400);
        QCOMPARE(
            refused("PATCH", "/api/admin/workflow-transitions/nope", {{"transitionName", "x"}}),
            404);

        // A stage goes with its transitions; a workflow with its stages.
        _s.request("DELETE", "/api/admin/workflow-stages/" + id(b));
        // Stage b was the target of the only transition. Deleting it leaves stage a alone and
        // takes the transition with it, so none points to a missing stage.
        const Json left = workflow(id(wf));
        QCOMPARE(left["stages"].size(), std::size_t(1));
        QCOMPARE(left["transitions"].size(), std::size_t(0));
        _s.request("DELETE", "/api/admin/workflows/" + id(wf));
        QVERIFY(workflow(id(wf)).is_null());
        // Stage a was never deleted by itself; 404 shows that it went with its workflow.
        QCOMPARE(refused("DELETE", "/api/admin/workflow-stages/" + id(a), nullptr), 404);
    }

    // The transitions are a to b and b to c, with none from a to c. The test tries the jump first,
    // then walks the two steps to the end.
    void instancesMoveOnlyAlongATransition() {
        const Json wf = makeWorkflow("Intake flow");
        const Json a = stage(wf, "a"), b = stage(wf, "b"), c = stage(wf, "c");
        _s.request("POST", "/api/admin/workflows/" + id(wf) + "/transitions",
                   {{"fromStageId", a["id"]},
                    {"toStageId", b["id"]},
                    {"transitionName", "Review"},
                    {"requiresApproval", false}});
        _s.request("POST", "/api/admin/workflows/" + id(wf) + "/transitions",
                   {{"fromStageId", b["id"]},
                    {"toStageId", c["id"]},
                    {"transitionName", "Close"},
                    {"requiresApproval", false}});
        const Json v = visit();
        const Json start = {
            {"entityType", "VISIT"}, {"entityId", v["id"]}, {"workflowId", wf["id"]}};
        // The start names no stage, and the instance stands on a, the first in sort order.
        const Json in = _s.request("POST", "/api/workflows/instances", start, _doctor);
        QCOMPARE(in["current_stage_id"], a["id"]);
        QCOMPARE(in["current_stage_name"], Json("a stage"));
        // The same visit cannot be in the same workflow twice while the first instance is open.
        QCOMPARE(refused("POST", "/api/workflows/instances", start, _doctor), 409);
        const QString move = "/api/workflows/instances/" + id(in) + "/move";
        // Stage c belongs to the workflow, so the request itself is in order; it conflicts with
        // where the record stands, hence 409. An unknown or missing stage, tried below, is an
        // error of the body and gives 400.
        const auto [status, message] =
            refusal("PATCH", move, {{"toStageId", c["id"]}, {"comment", "skip"}}, _doctor);
        QCOMPARE(status, 409);
        QVERIFY(message.contains("No transition"));
        // Read back from the service: the refused move left the record on stage a.
        QCOMPARE(_s.request("GET", "/api/workflows/instances/" + id(in))["current_stage_id"],
                 a["id"]);
        QCOMPARE(refused("PATCH", move, {{"toStageId", "nope"}}, _doctor), 400);
        QCOMPARE(refused("PATCH", move, Json::object(), _doctor), 400);
        QCOMPARE(
            refused("PATCH", "/api/workflows/instances/nope/move", {{"toStageId", "x"}}, _doctor),
            404);
        const Json atB = _s.request("PATCH", move, {{"toStageId", b["id"]}}, _doctor);
        QCOMPARE(atB["current_stage_id"], b["id"]);
        QCOMPARE(atB["requiresApproval"], Json(false));
        // No transition leads out of c, so arriving there completes the instance. A further move
        // is then refused with 409.
        const Json atC = _s.request("PATCH", move, {{"toStageId", c["id"]}}, _doctor);
        QCOMPARE(atC["status"], Json("COMPLETED"));
        QCOMPARE(refused("PATCH", move, {{"toStageId", c["id"]}}, _doctor), 409);
        // Completed: another may start.
        _s.request("POST", "/api/workflows/instances", start, _doctor);
        QCOMPARE(
            refused("POST", "/api/workflows/instances",
                    {{"entityType", "PARCEL"}, {"entityId", v["id"]}, {"workflowId", wf["id"]}},
                    _doctor),
            400);
        // The type is known here and only the record is not, so the answer is 404, where the
        // unknown type above gave 400.
        QCOMPARE(refused("POST", "/api/workflows/instances",
                         {{"entityType", "VISIT"}, {"entityId", "nope"}, {"workflowId", wf["id"]}},
                         _doctor),
                 404);
    }

    void aStagesRolesExistAndHoldTheMovesIntoIt() {
        const Json wf = makeWorkflow("Triage flow");
        // Roles are codes of this clinic's roles.
        QCOMPARE(refused("POST", "/api/admin/workflows/" + id(wf) + "/stages",
                         {{"stageKey", "w"}, {"stageName", "W"}, {"allowedRolesJson", {"WIZARD"}}}),
                 400);
        // Each stage names one role, NURSE for the first and DOCTOR for the second, so the moves
        // below show which stage's roles count.
        const Json a = stage(wf, "triage", {{"allowedRolesJson", {"NURSE"}}});
        const Json b = stage(wf, "review", {{"allowedRolesJson", {"DOCTOR"}}});
        // A list that holds NURSE twice, in two spellings, is refused as a whole although its
        // first entry is valid.
        QCOMPARE(refused("PATCH", "/api/admin/workflow-stages/" + id(a),
                         {{"allowedRolesJson", {"NURSE", "nurse"}}}),
                 400);
        _s.request("POST", "/api/admin/workflows/" + id(wf) + "/transitions",
                   {{"fromStageId", a["id"]},
                    {"toStageId", b["id"]},
                    {"transitionName", "Send to doctor"},
                    {"requiresApproval", false}});
        const Json v = visit();
        // The nurse starts the instance and it stands on the triage stage, whose roles include
        // NURSE.
        const Json in = _s.request(
            "POST", "/api/workflows/instances",
            {{"entityType", "VISIT"}, {"entityId", v["id"]}, {"workflowId", wf["id"]}}, _nurse);
        const QString move = "/api/workflows/instances/" + id(in) + "/move";
        // The review is the doctors' stage: the nurse does not move the record into it.
        QCOMPARE(refused("PATCH", move, {{"toStageId", b["id"]}}, _nurse), 403);
        // The refusal for the role left the record in triage, so the doctor's move below begins
        // from the same place.
        QCOMPARE(_s.request("GET", "/api/workflows/instances/" + id(in))["current_stage_id"],
                 a["id"]);
        // The doctor is not among the roles of triage but may move the record out of it: the roles
        // of the stage being entered decide, not those of the stage being left.
        QCOMPARE(_s.request("PATCH", move, {{"toStageId", b["id"]}}, _doctor)["current_stage_id"],
                 b["id"]);
    }
};

QTEST_GUILESS_MAIN(TestWorkflows)
#include "test_workflows.moc"
