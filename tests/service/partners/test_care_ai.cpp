// The AI advisory's figures from the decision-support request log: requests answered, failed
// and made while the provider was unavailable, their latency and prompt tokens, by provider and
// by purpose (a stub of the provider on 127.0.0.1); nothing of what was asked leaves the route.
#include "care_support.h"
#include "http_stub.h"

#include <QtTest>

using namespace care_test;

// Qt Test runs initTestCase first, then the slots in the order they are declared. The single test
// here makes exactly five requests and knows each one's outcome, so another analyze call would
// shift nearly every figure it checks.
class TestCareAi : public QObject {
    Q_OBJECT

    ServiceSession _s;
    HttpStub _model;
    QString _doctor, _visit;

    // The model name stays "small" for each endpoint, so only the address can split the provider
    // rows.
    void useEndpoint(const std::string& endpoint) {
        _s.request("PUT", "/api/ai/settings", {{"endpoint", endpoint}, {"model", "small"}});
    }

    // The question carries the patient's name on purpose, which gives the search for "Amina" at
    // the end something to find if the log's text leaked.
    int analyze(const char* mode) {
        const Outcome o = call(_s, "POST", "/api/cds/visits/" + _visit + "/analyze",
                               {{"question", "What next for Amina?"}, {"mode", mode}}, _doctor);
        return o.status;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(startNetwork(_s), qPrintable(_s.error()));
        _doctor = _s.signIn(QStringLiteral("DOCTOR"));
        QVERIFY2(!_doctor.isEmpty(), qPrintable(_s.error()));
        _model.on("POST", "/v1/chat/completions", [](const StubRequest&) {
            return StubReply::json(
                {{"choices",
                  {{{"message", {{"role", "assistant"}, {"content", "Check the INR."}}}}}},
                 {"usage", {{"prompt_tokens", 120}, {"completion_tokens", 9}}}});
        });
        _model.on("POST", "/v1/broken", [](const StubRequest&) {
            return StubReply::json({{"error", "busy"}}, 500);
        });
        const Json patient =
            _s.request("POST", "/api/patients", {{"firstName", "Amina"}, {"lastName", "Kato"}});
        const Json visit =
            _s.request("POST", "/api/visits", {{"patientId", patient["id"]}, {"visitType", "OPD"}});
        _visit = idOf(visit);
    }

    void figuresFromTheLog() {
        const Json none = _s.request("GET", "/api/network/ai/operations");
        QCOMPARE(none["requests"].get<int>(), 0);
        for (const char* k : {"successRate", "averageLatencyMs", "promptTokens"})
            QVERIFY2(!none.contains(k), k); // nothing to work them out from
        QCOMPARE(none["failed"].get<int>(), 0);

        // Refused before any provider is called, yet still logged: it counts as a request and as
        // unavailable.
        QCOMPARE(analyze("RISK"), 409); // no provider named yet
        const std::string host = "http://127.0.0.1:" + std::to_string(_model.port());
        useEndpoint(host + "/v1/chat/completions");
        QCOMPARE(analyze("RISK"), 200); // answered
        QCOMPARE(analyze("SUMMARY"), 200);
        useEndpoint(host + "/v1/broken");
        QCOMPARE(analyze("RISK"), 502);
        // Nobody listens on this port. The caller sees 502 just as for the broken provider, but
        // the log counts it as unavailable, not as failed.
        useEndpoint("http://127.0.0.1:" + std::to_string(closedPort()) + "/v1");
        QCOMPARE(analyze("RISK"), 502);

        const Json ai = _s.request("GET", "/api/network/ai/operations");
        QCOMPARE(ai["requests"].get<int>(), 5);
        QCOMPARE(ai["succeeded"].get<int>(), 2);
        QCOMPARE(ai["failed"].get<int>(), 1);
        QCOMPARE(ai["unavailable"].get<int>(), 2);
        // Two answered out of five is 40 per cent; the refused and unreachable ones stay in the
        // divisor.
        QCOMPARE(ai["successRate"].get<int>(), 40);
        // Two answers at 120 prompt tokens each.
        QCOMPARE(ai["promptTokens"].get<int>(), 240);
        QCOMPARE(ai["last24h"].get<int>(), 5);
        // Timed: the three the provider answered, however they went.
        QVERIFY(ai["averageLatencyMs"].is_number_integer() &&
                ai["averageLatencyMs"].get<int>() >= 0);
        // Five requests but four here, as the first had no provider to name. The port is not part
        // of the name, so three endpoints on one host share a row.
        QCOMPARE(ai["byProvider"],
                 Json::array({{{"provider", "127.0.0.1"}, {"model", "small"}, {"requests", 4}}}));
        QCOMPARE(ai["byPurpose"], Json::array({{{"purpose", "RISK"}, {"requests", 4}},
                                               {{"purpose", "SUMMARY"}, {"requests", 1}}}));
        const std::string text = ai.dump();
        // The name was in the question and "INR" in the stub's answer, so both directions are
        // covered.
        QVERIFY(text.find("Amina") == std::string::npos);
        QVERIFY(text.find("INR") == std::string::npos);
    }
};

QTEST_MAIN(TestCareAi)
#include "test_care_ai.moc"
