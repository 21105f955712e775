// Stored documents answered as their text with members added: the one place that opens an
// object's text, so no reply is cut with a stray comma or a lost brace.
#include "core/json_text.h"

#include "core/core.h"

#include <QtTest>

#include <stdexcept>

using svc::Json;

class TestJsonText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void addsMembers() {
        struct Case {
            std::string in;
            std::vector<std::pair<std::string, std::string>> more;
            std::string out;
        };
        const std::vector<Case> cases = {
            {"{\"id\":\"a\"}", {{"n", "1"}}, "{\"id\":\"a\",\"n\":1}"},
            {"{}", {{"n", "1"}}, "{\"n\":1}"},
            {"{ }", {{"n", "1"}}, "{ \"n\":1}"},
            {" {\"id\":1} \n", {{"x", "null"}, {"y", "[1]"}}, " {\"id\":1,\"x\":null,\"y\":[1]}"},
            {"{\"id\":1}", {}, "{\"id\":1}"},
            {"{\"a\":{\"b\":\"}\"}}", {{"c", "true"}}, "{\"a\":{\"b\":\"}\"},\"c\":true}"},
            {"{\"id\":1}", {{"say \"hi\"", "\"x\""}}, "{\"id\":1,\"say \\\"hi\\\"\":\"x\"}"},
        };
        for (const auto& c : cases) {
            const std::string got = svc::withMembers(c.in, c.more);
            QCOMPARE(QString::fromStdString(got), QString::fromStdString(c.out));
            QVERIFY2(Json::parse(got).is_object(), got.c_str());
        }
    }

    void refusesWhatIsNoObject() {
        for (const std::string bad : {"", " ", "{", "}", "[1]", "\"{}\"", "null"}) {
            bool refused = false;
            try {
                svc::withMembers(bad, {{"n", "1"}});
            } catch (const std::invalid_argument&) {
                refused = true;
            }
            QVERIFY2(refused, bad.c_str());
        }
    }
};

QTEST_GUILESS_MAIN(TestJsonText)
#include "test_json_text.moc"
