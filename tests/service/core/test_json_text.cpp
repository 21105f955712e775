// Reply text: values written as Json::dump writes them, byte for byte, and stored documents
// answered as their text with members added (the one place that opens an object's text, so no
// reply is cut with a stray comma or a lost brace).
#include "core/json_text.h"

#include "core/core.h"

#include <QtTest>

#include <limits>
#include <random>
#include <stdexcept>

using svc::Json;

namespace {

// The expected text in writesWhatDumpWrites. Indent -1 gives the compact form and false leaves
// non-ASCII characters unescaped. The replace handler turns invalid UTF-8 into U+FFFD, where the
// default handler would throw on the broken strings used below.
std::string dumped(const Json& v) {
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A value of random shape whose strings hold any bytes, mostly plain text.
Json randomValue(std::mt19937& rng, int depth) {
    // Both bounds are inclusive. From depth 4 on only the scalar kinds 0 to 5 can be drawn, so the
    // recursion always ends.
    std::uniform_int_distribution<int> kind(0, depth > 3 ? 5 : 7);
    const auto bytes = [&] {
        std::string s;
        const int n = std::uniform_int_distribution<int>(0, 12)(rng);
        for (int i = 0; i < n; ++i) {
            const int r = std::uniform_int_distribution<int>(0, 9)(rng);
            // Six draws in ten give a letter from a to f; the others give any byte, so quotes,
            // control characters and broken UTF-8 turn up among plain text.
            s += r < 6 ? char('a' + r) : char(std::uniform_int_distribution<int>(0, 255)(rng));
        }
        return s;
    };
    switch (kind(rng)) {
    case 0:
        return nullptr;
    case 1:
        return std::uniform_int_distribution<int>(0, 1)(rng) == 1;
    case 2:
        // Zero and below here, the unsigned range in the next case: together they reach both of
        // Json's integer forms and their extremes.
        return std::uniform_int_distribution<std::int64_t>(std::numeric_limits<std::int64_t>::min(),
                                                           0)(rng);
    case 3:
        return std::uniform_int_distribution<std::uint64_t>()(rng);
    case 4:
        return std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
    case 5:
        return bytes();
    case 6: {
        Json a = Json::array();
        for (int i = std::uniform_int_distribution<int>(0, 4)(rng); i > 0; --i)
            a.push_back(randomValue(rng, depth + 1));
        return a;
    }
    default: {
        Json o = Json::object();
        // The count is drawn once, in the initializer. Keys may repeat, and a repeated key
        // overwrites the earlier member, so the object can end up with fewer members than were
        // drawn.
        for (int i = std::uniform_int_distribution<int>(0, 4)(rng); i > 0; --i)
            o[bytes()] = randomValue(rng, depth + 1);
        return o;
    }
    }
}

} // namespace

// Qt Test runs each private slot as a test of its own. They share no members, so their order does
// not matter.
class TestJsonText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void writesWhatDumpWrites() {
        // Integer -0 is plain 0, while the double -0.0 keeps its sign. NaN and infinity have no
        // JSON form and are dumped as null. The control character string passes its length, 9,
        // because it starts with a NUL that would otherwise end it at once.
        const std::vector<Json> cases = {
            nullptr,
            true,
            false,
            0,
            -0,
            7,
            -7,
            std::numeric_limits<std::int64_t>::min(),
            std::numeric_limits<std::uint64_t>::max(),
            0.0,
            -0.0,
            1.0,
            0.1,
            -2.5,
            1e300,
            5e-324,
            123456789012345678.0,
            std::numeric_limits<double>::quiet_NaN(),
            std::numeric_limits<double>::infinity(),
            "",
            "plain",
            "say \"hi\" \\ / back",
            std::string("\0\x01\x1f\x7f\b\f\n\r\t", 9),
            "K\xC3\xA9nya \xE2\x82\xAC \xF0\x9F\x8F\xA5", // two-, three- and four-byte forms
            "cut \xC3",
            "lone \x80 tail",
            "overlong \xC0\xAF",
            "\xE0\x80\xAF",
            "surrogate \xED\xA0\x80",
            "past the last \xF4\x90\x80\x80",
            "\xF5\x80\x80\x80",
            "\xE2\x82",
            "\xF0\x9F\x8F",
            "mixed \xFFok\xC3\xA9\xC3",
            Json::array(),
            Json::object(),
            Json::array({1, "a", nullptr, Json::array({})}),
            Json{{"z", 1}, {"a", Json{{"k\"ey", "v"}, {"\xC3", "bad key"}}}, {"m", {1.5, -3}}},
            Json::binary({1, 2, 3}),
            Json(Json::value_t::discarded)};
        for (const Json& v : cases)
            QCOMPARE(QByteArray::fromStdString(svc::jsonText(v)),
                     QByteArray::fromStdString(dumped(v)));
        // The fixed seed repeats the same sequence on each run, so a failing value can be
        // reproduced.
        std::mt19937 rng(20261227);
        for (int i = 0; i < 3000; ++i) {
            const Json v = randomValue(rng, 0);
            const std::string expected = dumped(v);
            QVERIFY2(svc::jsonText(v) == expected, expected.c_str());
        }
    }

    void addsMembers() {
        struct Case {
            std::string in;
            std::vector<std::pair<std::string, std::string>> more;
            std::string out;
        };
        // Each added value is JSON text inserted as it stands, while its key is plain text that
        // gets quoted and escaped. Space before the closing brace stays and space after it is
        // dropped. The comma depends on the object having members: {} takes "n":1 without one. A
        // brace inside a string, as in "b":"}", must not be taken for the end.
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
            // Parsing throws on malformed text, so this also guards against a mistake in the
            // expected strings themselves.
            QVERIFY2(Json::parse(got).is_object(), got.c_str());
        }
    }

    void makesRoomKeepingKeysAndValues() {
        Json doc =
            Json::parse(R"({"b":[1,{"x":"long enough to be its own block"}],"a":null,"c":2})");
        const std::string before = doc.dump();
        svc::makeRoom(doc, 6);
        QCOMPARE(doc.dump(), before);
        // Three members plus room for six more make 9. Asking for capacity() relies on object_t
        // being a vector-like container.
        QVERIFY(doc.get_ref<Json::object_t&>().capacity() >= 9);
        doc["d"] = 4;
        // The old text without its closing brace, followed by the new member: "d" must come last
        // and the others keep their order.
        QCOMPARE(doc.dump(), before.substr(0, before.size() - 1) + ",\"d\":4}");
        // On an array, a string or null the call must change nothing, and must not turn the value
        // into an object.
        for (Json other : {Json::array({1, 2}), Json("text"), Json()}) {
            const std::string was = other.dump();
            svc::makeRoom(other, 3);
            QCOMPARE(other.dump(), was);
        }
    }

    void refusesWhatIsNoObject() {
        // The sixth text is a JSON string that contains braces, so finding a { and a } somewhere
        // is not enough to accept a text.
        for (const std::string bad : {"", " ", "{", "}", "[1]", "\"{}\"", "null"}) {
            bool refused = false;
            try {
                svc::withMembers(bad, {{"n", "1"}});
            } catch (const std::invalid_argument&) {
                // Only std::invalid_argument counts as a refusal; an exception of another type is
                // not caught here.
                refused = true;
            }
            QVERIFY2(refused, bad.c_str());
        }
    }
};

QTEST_GUILESS_MAIN(TestJsonText)
#include "test_json_text.moc"
