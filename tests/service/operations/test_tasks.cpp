// Tasks over HTTP as each role: the list by assignee or role, site, status and priority; the
// forward steps only, by the assignee's role or an administrator; comments with the author
// from the token, a blank one refused. The tasks come from the engine's breaches.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QtTest>

namespace {
// Returns the record's id as a QString, ready to be joined into a path. The id must be there as
// text, since get<std::string>() throws on another kind.
QString qid(const Json& r) {
    return QString::fromStdString(r["id"].get<std::string>());
}
} // namespace

class TestTasks : public QObject {
    Q_OBJECT

    ServiceSession _s;
    QString _nurse, _reception, _doctor;
    Json _forReception, _forNurse;

    // Turns a refusal into a value: the exception's status and message, or 200 with an empty
    // message when the request goes through. A case that expects 403 thus fails on an answered
    // request instead of passing unseen.
    std::pair<int, QString> refusal(const QString& method, const QString& path, const Json& body,
                                    const QString& token = {}) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            return {e.status, e.message};
        }
        return {200, {}};
    }
    Json list(const QString& query, const QString& token = {}) {
        return _s.request("GET", "/api/tasks" + query, nullptr, token)["data"];
    }
    // Looks the task up again in the full list, so a check sees what the service holds now and not
    // the copy kept in the field. A task that is gone gives null, whose status then matches no
    // expected text.
    Json task(const Json& t) {
        for (const Json& x : list(QString()))
            if (x["id"] == t["id"])
                return x;
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase() {
        // Set before start, so that the service finds it when it comes up; the pass that makes the
        // tasks below goes through a test route.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _nurse = _s.signIn("NURSE");
        _reception = _s.signIn("RECEPTION");
        _doctor = _s.signIn("DOCTOR");
        // The target is 10 minutes and two roles are named for escalation. One breach therefore
        // makes two tasks, one for RECEPTION and one for NURSE; changing the role list changes the
        // counts checked below.
        _s.request("POST", "/api/admin/sla/rules",
                   {{"entityType", "APPOINTMENT"},
                    {"statusKey", "PENDING"},
                    {"targetMinutes", 10},
                    {"warnBeforeMinutes", 0},
                    {"escalationRolesJson", {"RECEPTION", "NURSE"}},
                    {"createTaskOnBreach", true}});
        const Json patient = _s.request(
            "POST", "/api/patients", {{"firstName", "Ruth"}, {"lastName", "Nakato"}, {"sex", "F"}});
        // The appointment itself is a day away, yet the breach comes within the hour: the target
        // runs on how long it stays PENDING, not on its scheduled time.
        const QString when = QDateTime::currentDateTimeUtc().addDays(1).toString(Qt::ISODate);
        _s.request("POST", "/api/appointments",
                   {{"patientId", patient["id"]}, {"scheduledFor", when.toStdString()}});
        // The pass is told to run as if it were an hour from now. 60 minutes is past the target of
        // 10, so the breach is found without waiting.
        const QString later =
            QDateTime::currentDateTimeUtc().addSecs(3600).toString(Qt::ISODateWithMs);
        QCOMPARE(_s.request("POST", "/api/test/sla/pass", {{"at", later.toStdString()}})["tasks"],
                 Json(2));
        const Json mine = list("?assignedToMe=1", _reception);
        QCOMPARE(mine.size(), std::size_t(1));
        _forReception = mine[0];
        // The role checked next makes sure this is the nurse's task and not the reception's, as
        // the later role cases depend on which is which.
        _forNurse = list("?assignedToMe=1", _nurse)[0];
        QCOMPARE(_forNurse["assigned_role"], Json("NURSE"));
    }

    void listsByAssigneeSiteStatusAndPriority() {
        // DOCTOR is not among the escalation roles, so nothing is assigned to the doctor. With
        // assignedToMe=0 the filter is off and both tasks are listed.
        QCOMPARE(list("?assignedToMe=1", _doctor).size(), std::size_t(0));
        QCOMPARE(list("?assignedToMe=0", _doctor).size(), std::size_t(2));
        // All four filters hold at once and still leave the reception's task. The two lists after
        // it change one value each, to LOW and to DONE, and come back empty.
        QCOMPARE(
            list("?assignedToMe=1&siteId=" + _s.siteId + "&status=TODO&priority=HIGH", _reception)
                .size(),
            std::size_t(1));
        QCOMPARE(list("?assignedToMe=1&priority=LOW", _reception).size(), std::size_t(0));
        QCOMPARE(list("?assignedToMe=1&status=DONE", _reception).size(), std::size_t(0));
        for (const char* bad : {"?assignedToMe=maybe", "?status=FINISHED", "?priority=URGENT"}) {
            // A filter value outside the known ones is an error with a message, not an empty list
            // that would look like no work to do.
            const auto [status, message] = refusal("GET", QString("/api/tasks") + bad, nullptr);
            QVERIFY2(status == 400 && !message.isEmpty(), bad);
        }
    }

    void stepsGoForwardByWhomTheTaskIsFor() {
        const QString path = "/api/tasks/" + qid(_forReception);
        struct Case {
            const char* what;
            Json body;
            QString token;
            int status;
        };
        // Each case sends one wrong thing to the same task. The first two carry valid statuses and
        // fail on the role alone (403), the next three on the body (400), and the last is a valid
        // status that is no step forward (409).
        const std::vector<Case> refused = {
            {"a doctor is not the reception", {{"status", "IN_PROGRESS"}}, _doctor, 403},
            {"a nurse is not the reception", {{"status", "DONE"}}, _nurse, 403},
            {"an unknown status", {{"status", "FINISHED"}}, _reception, 400},
            {"a status that is no text", {{"status", 2}}, _reception, 400},
            {"no status", Json::object(), _reception, 400},
            {"back to where it is", {{"status", "TODO"}}, _reception, 409},
        };
        for (const Case& c : refused) {
            const auto [status, message] = refusal("PATCH", path, c.body, c.token);
            QVERIFY2(status == c.status && !message.isEmpty(), c.what);
            QCOMPARE(task(_forReception)["status"], Json("TODO"));
        }
        QCOMPARE(_s.request("PATCH", path, {{"status", "IN_PROGRESS"}}, _reception)["status"],
                 Json("IN_PROGRESS"));
        // From IN_PROGRESS neither the step back nor a repeat of the same status is taken; both
        // are conflicts with the present state.
        QCOMPARE(refusal("PATCH", path, {{"status", "TODO"}}, _reception).first, 409);
        QCOMPARE(refusal("PATCH", path, {{"status", "IN_PROGRESS"}}, _reception).first, 409);
        QCOMPARE(_s.request("PATCH", path, {{"status", "DONE"}}, _reception)["status"],
                 Json("DONE"));
        // DONE is the end: the role that closed the task cannot open it again.
        QCOMPARE(refusal("PATCH", path, {{"status", "IN_PROGRESS"}}, _reception).first, 409);
        QCOMPARE(list("?assignedToMe=1&status=DONE", _reception).size(), std::size_t(1));
        // An administrator closes the nurse's task in one step.
        QCOMPARE(
            _s.request("PATCH", "/api/tasks/" + qid(_forNurse), {{"status", "DONE"}})["status"],
            Json("DONE"));
        // Sent without a token, as the administrator's step above, so the role is no obstacle and
        // the unknown id alone gives 404.
        QCOMPARE(refusal("PATCH", "/api/tasks/no-such-task", {{"status", "DONE"}}).first, 404);
    }

    void commentsCarryTheirAuthorAndBlankOnesAreRefused() {
        const QString path = "/api/tasks/" + qid(_forNurse) + "/comments";
        // Four ways of having no text: only white space, a number, a missing field and no body.
        // The nurse may comment on this task, as the later request shows, so 400 comes from the
        // body.
        for (const Json& body :
             {Json{{"body", "   \n "}}, Json{{"body", 12}}, Json::object(), Json(nullptr)}) {
            const auto [status, message] = refusal("POST", path, body, _nurse);
            QVERIFY2(status == 400 && !message.isEmpty(), body.dump().c_str());
        }
        // None of the refused bodies left a comment behind, so the count of two further down
        // starts from zero.
        QCOMPARE(_s.request("GET", path)["data"].size(), std::size_t(0));
        // The text is kept as typed, outer spaces included. The author's name sent in the body is
        // ignored: the reply carries Nurse Tester, the name of the token's account.
        const Json made = _s.request(
            "POST", path, {{"body", "  Called the patient  "}, {"author_first_name", "Someone"}},
            _nurse);
        QCOMPARE(made["body"], Json("  Called the patient  "));
        QCOMPARE(made["author_first_name"], Json("Nurse"));
        QCOMPARE(made["author_last_name"], Json("Tester"));
        _s.request("POST", path, {{"body", "<b>Second</b>"}}, _reception);
        // The doctor, to whom neither task is assigned, reads both comments. The later one comes
        // second, and its markup is returned as plain text, unchanged.
        const Json all = _s.request("GET", path, nullptr, _doctor)["data"];
        QCOMPARE(all.size(), std::size_t(2));
        QCOMPARE(all[1]["body"], Json("<b>Second</b>"));
        QCOMPARE(refusal("GET", "/api/tasks/no-such-task/comments", nullptr).first, 404);
        QCOMPARE(refusal("POST", "/api/tasks/no-such-task/comments", {{"body", "x"}}).first, 404);
    }
};

// The class is declared in a .cpp file, so the moc output has to be included after it; without
// that include its meta-object code would be missing at link time.
QTEST_MAIN(TestTasks)
#include "test_tasks.moc"
