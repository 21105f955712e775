// AI assist and decision support in the real service: threads, escalations, a visit's context,
// and the language-model service the clinic names (a stub of it on 127.0.0.1 here).
#include "api/api_base.h"
#include "http_stub.h"
#include "service_session.h"

#include <QtTest>

// The slots share one service and one stub model, and saved AI settings last from slot to slot.
// The slot that expects no setup must therefore run before the first save, and the one that points
// the service at a dead port comes last.
class TestAiService : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // Stands in for the language model and keeps the requests it received, so slots can check what
    // was really sent out.
    HttpStub _model;
    // _doctor is the token of a signed-in doctor. Calls made without a token may change the AI
    // settings, which a doctor may not. _visitId is the visit the decision support routes work on.
    QString _doctor, _visitId;

    // Turns a failed request into a status that QCOMPARE can check. A request that goes through
    // gives 200, whatever its real success status, so an expected refusal that does not happen
    // fails the test. The message and code are written on failure only, and a missing code becomes
    // an empty string.
    int refused(const QString& method, const QString& path, const Json& body,
                QString* message = nullptr, const QString& token = {}, QString* code = nullptr) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            if (message)
                *message = e.message;
            if (code)
                *code = e.code.value_or(QString());
            return e.status;
        }
        return 200;
    }

    void useModel() {
        _s.request("PUT", "/api/ai/settings",
                   {{"endpoint",
                     "http://127.0.0.1:" + std::to_string(_model.port()) + "/v1/chat/completions"},
                    {"model", "small"},
                    {"apiKey", "key-123"}});
    }

private Q_SLOTS:
    void initTestCase() {
        // Set before the service starts, so that it starts with the variable in its environment.
        // The /api/test routes later create threads and escalations directly.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _doctor = _s.signIn(QStringLiteral("DOCTOR"));
        QVERIFY2(!_doctor.isEmpty(), qPrintable(_s.error()));
        // The stub echoes the second message of the conversation. A slot can thus tell from the
        // answer whether its own text reached the model: symptoms of "cough" must come back inside
        // "Answer to: ...".
        _model.on("POST", "/v1/chat/completions", [](const StubRequest& r) {
            const Json body = r.json();
            const std::string asked = body["messages"][1]["content"].get<std::string>();
            return StubReply::json(
                {{"choices",
                  {{{"message", {{"role", "assistant"}, {"content", "Answer to: " + asked}}}}}}});
        });
        // The name and phone are distinctive on purpose, because a later slot searches the
        // outgoing request for them.
        const Json patient = _s.request(
            "POST", "/api/patients",
            {{"firstName", "Amina"}, {"lastName", "Kato"}, {"sex", "F"}, {"phone", "0772111222"}});
        const Json visit =
            _s.request("POST", "/api/visits", {{"patientId", patient["id"]}, {"visitType", "OPD"}});
        _visitId = QString::fromStdString(visit["id"].get<std::string>());
    }

    void withoutTheServiceNothingLeaves() {
        QString message, code;
        const Json body = {{"messages", {{{"sender", "Nurse"}, {"content", "Bed 4 has a fever"}}}}};
        QCOMPARE(refused("POST", "/api/ai/summarize", body, &message, _doctor, &code), 409);
        QCOMPARE(code, QStringLiteral("NOT_CONFIGURED"));
        // Who sets the service, and where: the same sentence the pages show up front.
        const QString notSetUp =
            QStringLiteral("The AI service is not set up for this clinic. An administrator sets "
                           "its address, model and key on the Email page, under AI service.");
        QCOMPARE(message, notSetUp);
        // The status route succeeds even without a setup, so a page can show the sentence before
        // the user tries anything.
        const Json status = _s.request("GET", "/api/ai/status", nullptr, _doctor);
        QCOMPARE(status["configured"], Json(false));
        QCOMPARE(QString::fromStdString(status["message"].get<std::string>()), notSetUp);
        // The question and mode are valid here, so the 409 comes from the missing setup and not
        // from bad input.
        QCOMPARE(refused("POST", "/api/cds/visits/" + _visitId + "/analyze",
                         {{"question", "Risk?"}, {"mode", "RISK"}}, nullptr, _doctor, &code),
                 409);
        QCOMPARE(_model.requests.size(), 0);
        // Nothing entered the history either.
        QCOMPARE(_s.request("GET", "/api/cds/audit-history", nullptr, _doctor)["data"].size(), 0u);
    }

    void onlyAdministratorsNameTheServiceAndOnlyOverTls() {
        // The address itself is acceptable, so the 403 is about who is asking.
        QCOMPARE(refused("PUT", "/api/ai/settings", {{"endpoint", "https://ai.example.org/v1"}},
                         nullptr, _doctor),
                 403);
        QString code;
        // Plain http to a remote host would carry the key and clinical text unencrypted. It has
        // its own code, AI_TLS, which sets it apart from a malformed address.
        QCOMPARE(refused("PUT", "/api/ai/settings", {{"endpoint", "http://ai.example.org/v1"}},
                         nullptr, {}, &code),
                 400);
        QCOMPARE(code, QStringLiteral("AI_TLS"));
        // A value of the wrong type and a scheme other than http or https are both refused.
        for (const Json& bad : {Json{{"endpoint", 5}}, Json{{"endpoint", "ftp://x/y"}}})
            QCOMPARE(refused("PUT", "/api/ai/settings", bad), 400);
        const Json saved = _s.request("PUT", "/api/ai/settings",
                                      {{"endpoint", "https://ai.example.org/v1"}, {"apiKey", "k"}});
        QCOMPARE(saved["keySet"], Json(true));
        QVERIFY(!saved.contains("apiKey")); // the key never comes back
        // Replaces the example address saved above with the stub's, so no later request goes to an
        // outside host.
        useModel();
    }

    void summariesDraftsAndAssessmentsComeFromTheService() {
        useModel();
        const Json body = {{"messages", {{{"sender", "Nurse"}, {"content", "Bed 4 has a fever"}}}},
                           {"goal", "respond helpfully"}};
        // The nurse's sentence in the summary shows the whole path: from the request to the model
        // and back through the service.
        const Json summary = _s.request("POST", "/api/ai/summarize", body, _doctor);
        QVERIFY(summary["summary"].get<std::string>().find("Bed 4 has a fever") !=
                std::string::npos);
        // The key saved in the settings travels as a bearer token, and the saved model name goes
        // in the body.
        QCOMPARE(_model.last().header("authorization"), QByteArray("Bearer key-123"));
        QCOMPARE(_model.last().json()["model"], Json("small"));
        QVERIFY(_s.request("POST", "/api/ai/draft-reply", body, _doctor)["draft"].is_string());
        const Json assess = _s.request("POST", "/api/ai/clinical-assist",
                                       {{"patientId", "PT-1"}, {"symptoms", "cough"}}, _doctor);
        QVERIFY(assess["assessment"].get<std::string>().find("cough") != std::string::npos);
        // The messages must be a non-empty array: absent, plain text and an empty list are all
        // refused.
        for (const Json& bad :
             {Json::object(), Json{{"messages", "x"}}, Json{{"messages", Json::array()}}})
            QCOMPARE(refused("POST", "/api/ai/summarize", bad, nullptr, _doctor), 400);
        // A blank patient id with no symptoms leaves nothing to assess. Symptoms alone are enough
        // to get past this check, as the last slot shows.
        QCOMPARE(refused("POST", "/api/ai/clinical-assist", {{"patientId", " "}}, nullptr, _doctor),
                 400);
    }

    void threadsAndEscalations() {
        const Json t = _s.request(
            "POST", "/api/test/ai-threads",
            {{"subject", "Night shift"},
             {"messages",
              {{{"sender", "A"}, {"content", "one"}}, {{"sender", "B"}, {"content", "two"}}}}});
        const QString id = QString::fromStdString(t["id"].get<std::string>());
        const Json msgs =
            _s.request("GET", "/api/ai/threads/" + id + "/messages", nullptr, _doctor);
        QCOMPARE(msgs["data"].size(), 2u);
        // The messages come back in the order they were given.
        QCOMPARE(msgs["data"][0]["content"], Json("one"));
        QCOMPARE(refused("GET", "/api/ai/threads/nope/messages", nullptr, nullptr, _doctor), 404);

        const Json e = _s.request("POST", "/api/test/escalations", {{"reason", "Fall risk"}});
        const QString path =
            "/api/escalations/" + QString::fromStdString(e["id"].get<std::string>());
        // OPEN is no status that a user can set, hence 400.
        QCOMPARE(refused("PATCH", path, {{"status", "OPEN"}}, nullptr, _doctor), 400);
        QCOMPARE(_s.request("PATCH", path, {{"status", "ACKNOWLEDGED"}}, _doctor)["status"],
                 Json("ACKNOWLEDGED"));
        QCOMPARE(_s.request("PATCH", path, {{"status", "RESOLVED"}}, _doctor)["status"],
                 Json("RESOLVED"));
        // An escalation moves forward from ACKNOWLEDGED to RESOLVED and not back. The value is
        // valid, but the state forbids it, so this is 409.
        QCOMPARE(refused("PATCH", path, {{"status", "ACKNOWLEDGED"}}, nullptr, _doctor), 409);
        // Read again to show that the refused change left the status alone.
        QCOMPARE(_s.request("GET", path, nullptr, _doctor)["status"], Json("RESOLVED"));
    }

    void analysesUseTheVisitsRecordsAndEnterTheHistory() {
        useModel();
        const Json ctx =
            _s.request("GET", "/api/cds/visits/" + _visitId + "/context", nullptr, _doctor);
        QCOMPARE(ctx["patient"]["firstName"], Json("Amina"));
        // The visit has no such records yet. The lists must still be there as empty arrays, so a
        // page can loop over them without checking.
        for (const char* k : {"triage", "notes", "diagnoses", "prescriptions", "labResults"})
            QVERIFY2(ctx[k].is_array(), k);
        QCOMPARE(refused("GET", "/api/cds/visits/none/context", nullptr, nullptr, _doctor), 404);

        const Json a = _s.request("POST", "/api/cds/visits/" + _visitId + "/analyze",
                                  {{"question", "What next?"}, {"mode", "FOLLOW_UP"}}, _doctor);
        QCOMPARE(a["mode"], Json("FOLLOW_UP"));
        // The patient's name and phone stay on this computer.
        const QByteArray sent = _model.last().body;
        QVERIFY(!sent.contains("Amina") && !sent.contains("0772111222"));
        QVERIFY(sent.contains("What next?"));
        // The first entry is this question, as the analysis refused before the setup was never
        // recorded.
        const Json h = _s.request("GET", "/api/cds/audit-history", nullptr, _doctor);
        QCOMPARE(h["data"][0]["question"], Json("What next?"));
        // An unknown mode and a blank question are refused as bad input, even with the model set
        // up.
        QCOMPARE(refused("POST", "/api/cds/visits/" + _visitId + "/analyze",
                         {{"question", "x"}, {"mode", "GUESS"}}, nullptr, _doctor),
                 400);
        QCOMPARE(refused("POST", "/api/cds/visits/" + _visitId + "/analyze", {{"question", "  "}},
                         nullptr, _doctor),
                 400);
        // Two ratings of the answer reach the feedback page's list.
        for (const char* rating : {"HELPFUL", "NOT_HELPFUL"})
            _s.request("POST", "/api/cds/feedback",
                       {{"visitId", _visitId.toStdString()}, {"rating", rating}}, _doctor);
        // One rating of each kind was sent, so equal counts of 1 show that they are tallied apart.
        // The dashboard is read without the doctor's token.
        const Json dash = _s.request("GET", "/api/cds/feedback/dashboard");
        QCOMPARE(dash["helpful"], Json(1));
        QCOMPARE(dash["notHelpful"], Json(1));
    }

    void aFailingServiceIsASentence() {
        // Nothing listens on this port, so the connection fails without a wait for a timeout. This
        // replaces the stub's address for good.
        _s.request("PUT", "/api/ai/settings",
                   {{"endpoint", "http://127.0.0.1:" + std::to_string(closedPort()) + "/v1"}});
        QString message, code;
        // A service that is set up but cannot be reached gives 502, apart from the 409 for one not
        // set up. The wording is left open, but there must be some message to show.
        QCOMPARE(refused("POST", "/api/ai/clinical-assist", {{"symptoms", "cough"}}, &message,
                         _doctor, &code),
                 502);
        QCOMPARE(code, QStringLiteral("AI_FAILED"));
        QVERIFY(!message.isEmpty());
    }
};

QTEST_MAIN(TestAiService)
#include "test_ai_service.moc"
