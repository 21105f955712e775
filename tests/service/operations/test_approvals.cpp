// Approvals of workflow moves: decided once, by a holder of one of the transition's approver
// roles (none named: an administrator) who is not the requester; an approved move happens.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QtTest>

// The tests share one service and one workflow of three stages, _a to _b to _c, built in
// initTestCase, where both moves need approval. Each test calls waiting() for a visit and instance
// of its own, with the doctor as requester, and then decides the approval as one person or
// another. Approvals stay in the service from test to test, and the last test counts on the
// decided ones left by those before it.
class TestApprovals : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // These are sign-in tokens. A request given none goes out as the session's own sign-in, which
    // acts as the administrator here.
    QString _nurse, _doctor, _accountant;
    Json _patient, _wf, _a, _b, _c;

    // Throws if the record is null, as it is when waiting() finds no approval, so the test fails
    // at that point.
    static QString id(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }
    // Turns a refusal into its status and message so that both can be compared. A call that goes
    // through gives 200 and an empty message, whatever its exact success status was.
    std::pair<int, QString> refusal(const QString& method, const QString& path, const Json& body,
                                    const QString& token = {}) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            return {e.status, e.message};
        }
        return {200, {}};
    }
    Json stage(const std::string& key) {
        return _s.request("POST", "/api/admin/workflows/" + id(_wf) + "/stages",
                          {{"stageKey", key}, {"stageName", key}});
    }
    // Null roles leave the transition without named approvers. Fields are sent in camelCase, but
    // the stage records come back in snake_case, hence stage_name.
    void transition(const Json& from, const Json& to, Json roles) {
        _s.request("POST", "/api/admin/workflows/" + id(_wf) + "/transitions",
                   {{"fromStageId", from["id"]},
                    {"toStageId", to["id"]},
                    {"transitionName", "To " + to["stage_name"].get<std::string>()},
                    {"requiresApproval", true},
                    {"approverRolesJson", roles}});
    }
    // A new instance at the first stage, moved by the doctor so that it waits for approval.
    std::pair<Json, Json> waiting() {
        // A fresh visit for each call keeps the instance apart from those of other tests.
        const Json v =
            _s.request("POST", "/api/visits",
                       {{"patientId", _patient["id"]}, {"siteId", _s.siteId.toStdString()}});
        const Json in = _s.request(
            "POST", "/api/workflows/instances",
            {{"entityType", "VISIT"}, {"entityId", v["id"]}, {"workflowId", _wf["id"]}}, _doctor);
        // The doctor makes the move and so becomes the requester, which the tests on self-approval
        // rely on. The comment comes back as the approval's notes.
        const Json moved =
            _s.request("PATCH", "/api/workflows/instances/" + id(in) + "/move",
                       {{"toStageId", _b["id"]}, {"comment", "Fee waiver"}}, _doctor);
        // The move must be reported as needing approval while the instance still stands at _a.
        // Otherwise a null approval is returned for the caller to trip over.
        if (moved["requiresApproval"] != Json(true) || moved["current_stage_id"] != _a["id"])
            return {in, nullptr};
        // Other tests may have left approvals pending, so the right one is found by its instance
        // and not by its place in the list.
        const Json list = _s.request("GET", "/api/approvals?status=PENDING");
        for (const auto& a : list["data"])
            if (a["instance_id"] == in["id"])
                return {in, a};
        return {in, nullptr};
    }
    Json instance(const Json& in) {
        return _s.request("GET", "/api/workflows/instances/" + id(in));
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _nurse = _s.signIn("NURSE");
        _doctor = _s.signIn("DOCTOR");
        _accountant = _s.signIn("ACCOUNTANT");
        _patient = _s.request("POST", "/api/patients",
                              {{"firstName", "Ruth"}, {"lastName", "Nakato"}, {"sex", "F"}});
        _wf = _s.request("POST", "/api/admin/workflows",
                         {{"name", "Waivers"}, {"entityType", "VISIT"}, {"scope", "ORG"}});
        // The stages come before the transitions, which need their ids.
        _a = stage("asked");
        _b = stage("waived");
        _c = stage("closed");
        // Two plain strings in braces make a JSON array. The first test compares the roles in this
        // order.
        transition(_a, _b, {"ACCOUNTANT", "DOCTOR"});
        // No roles are named here, so this second step is the one left to an administrator.
        transition(_b, _c, nullptr);
    }

    // The refused tries come before the valid decision, since after it they would meet an approval
    // that is already decided.
    void theApproverRoleDecidesOnceAndTheMoveHappens() {
        const auto [in, approval] = waiting();
        // waiting() gives null when no approval came about. Stopping here keeps the checks below
        // from reading a null record.
        QVERIFY(approval.is_object());
        QCOMPARE(approval["status"], Json("PENDING"));
        QCOMPARE(approval["entity_type"], Json("VISIT"));
        QCOMPARE(approval["notes"], Json("Fee waiver"));
        QCOMPARE(approval["approver_roles_json"], Json({"ACCOUNTANT", "DOCTOR"}));
        QVERIFY(!approval["requested_by_email"].get<std::string>().empty());
        const QString path = "/api/approvals/" + id(approval);
        // Waiting: a second move is refused.
        QCOMPARE(refusal("PATCH", "/api/workflows/instances/" + id(in) + "/move",
                         {{"toStageId", _b["id"]}}, _doctor)
                     .first,
                 409);

        // A nurse is not among the transition's roles, and the refusal must also say why.
        const auto nurse = refusal("POST", path + "/approve", {{"decisionNotes", "ok"}}, _nurse);
        QCOMPARE(nurse.first, 403);
        QVERIFY(!nurse.second.isEmpty());
        // The doctor holds an approver role but asked for it.
        QCOMPARE(refusal("POST", path + "/approve", {{"decisionNotes", "mine"}}, _doctor).first,
                 403);
        // Neither refused try may have moved the instance or decided the approval.
        QCOMPARE(instance(in)["current_stage_id"], _a["id"]);
        // This is the first test to make an approval, so the only pending row is this one and the
        // first place is enough.
        QCOMPARE(_s.request("GET", "/api/approvals?status=PENDING")["data"][0]["status"],
                 Json("PENDING"));

        // The accountant meets both conditions: a named role, and not the person who asked.
        const Json decided = _s.request("POST", path + "/approve",
                                        {{"decisionNotes", "Within policy"}}, _accountant);
        QCOMPARE(decided["status"], Json("APPROVED"));
        QCOMPARE(decided["decision_notes"], Json("Within policy"));
        QVERIFY(!decided["approved_by_email"].get<std::string>().empty());
        const Json moved = instance(in);
        QCOMPARE(moved["current_stage_id"], _b["id"]);
        QVERIFY(moved["pending_move"].is_null());

        // The same person now tries the opposite decision. The 409 and the unchanged notes show
        // that the first decision stands.
        const auto again =
            refusal("POST", path + "/reject", {{"decisionNotes", nullptr}}, _accountant);
        QCOMPARE(again.first, 409);
        QVERIFY(again.second.contains("already"));
        QCOMPARE(_s.request("GET", "/api/approvals?status=APPROVED")["data"][0]["decision_notes"],
                 Json("Within policy"));
    }

    // The move asked for again at the end stays pending, so later tests cannot expect the list to
    // be empty.
    void aRejectionLeavesTheRecordWhereItWas() {
        const auto [in, approval] = waiting();
        const Json decided = _s.request("POST", "/api/approvals/" + id(approval) + "/reject",
                                        {{"decisionNotes", ""}}, _accountant);
        QCOMPARE(decided["status"], Json("REJECTED"));
        // An empty note was sent and comes back as null, not as an empty string.
        QVERIFY(decided["decision_notes"].is_null());
        const Json back = instance(in);
        QCOMPARE(back["current_stage_id"], _a["id"]);
        QVERIFY(back["pending_move"].is_null());
        // It may be asked again.
        _s.request("PATCH", "/api/workflows/instances/" + id(in) + "/move",
                   {{"toStageId", _b["id"]}}, _doctor);
    }

    // The first approval only brings the instance to _b, from where the transition without roles
    // starts.
    void withoutApproverRolesAnAdministratorDecides() {
        const auto [in, first] = waiting();
        // A decision needs no body: null is sent, and the move must still go through for the next
        // request to start from _b.
        _s.request("POST", "/api/approvals/" + id(first) + "/approve", nullptr, _accountant);
        _s.request("PATCH", "/api/workflows/instances/" + id(in) + "/move",
                   {{"toStageId", _c["id"]}}, _doctor);
        Json second;
        const Json reply = _s.request("GET", "/api/approvals?status=PENDING");
        for (const auto& a : reply["data"])
            if (a["instance_id"] == in["id"])
                second = a;
        QVERIFY(second["approver_roles_json"].is_null());
        const QString path = "/api/approvals/" + id(second) + "/approve";
        // The accountant could decide the step before but not this one: the right to decide
        // belongs to the transition, not to the instance.
        QCOMPARE(refusal("POST", path, nullptr, _accountant).first, 403);
        // The instance's own route decides the same approval by the same rule.
        QCOMPARE(refusal("POST", "/api/workflows/instances/" + id(in) + "/approve",
                         {{"approve", true}}, _doctor)
                     .first,
                 403);
        // No token is given, so the administrator decides. The instance reaches _c, which no
        // transition leaves, and comes back as COMPLETED.
        const Json done = _s.request("POST", "/api/workflows/instances/" + id(in) + "/approve",
                                     {{"approve", true}, {"comment", "Closed"}});
        QCOMPARE(done["status"], Json("COMPLETED"));
        // Even the administrator gets 409 on the approval's own route, because the instance's
        // route has already decided that same approval.
        QCOMPARE(refusal("POST", path, nullptr).first, 409);
    }

    // Needs the decided approvals of the tests above. Run alone it would see one approval in both
    // lists, and 1 is not less than 1.
    void theListFiltersByStatusAndSite() {
        waiting();
        const auto all = _s.request("GET", "/api/approvals")["data"].size();
        const auto pending = _s.request("GET", "/api/approvals?status=PENDING")["data"];
        QVERIFY(!pending.empty());
        QVERIFY(pending.size() < all);
        for (const auto& a : pending)
            QCOMPARE(a["status"], Json("PENDING"));
        // The visits were all made at this site, so adding the site must not drop a row.
        const auto here =
            _s.request("GET", "/api/approvals?status=PENDING&siteId=" + _s.siteId)["data"];
        QCOMPARE(here.size(), pending.size());
        // An unknown site gives an empty list and not an error.
        QCOMPARE(_s.request("GET", "/api/approvals?status=PENDING&siteId=elsewhere")["data"].size(),
                 std::size_t(0));
        // Reception may not even read the list.
        QCOMPARE(refusal("GET", "/api/approvals", nullptr, _s.signIn("RECEPTION")).first, 403);
        for (const char* bad : {"/api/approvals/nope/approve", "/api/approvals/nope/reject"})
            QCOMPARE(refusal("POST", bad, nullptr, _accountant).first, 404);
        // The accountant could decide this approval, so the 400 comes from the note being a
        // number.
        QCOMPARE(refusal("POST", "/api/approvals/" + id(pending[0]) + "/approve",
                         {{"decisionNotes", 5}}, _accountant)
                     .first,
                 400);
    }
};

QTEST_GUILESS_MAIN(TestApprovals)
#include "test_approvals.moc"
