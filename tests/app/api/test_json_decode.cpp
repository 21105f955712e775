/*
 * Holds json_decode to one measure: for a given text it must give what nlohmann's Json::parse
 * gives, be that a value or a refusal. Both results are turned into strings, with number kinds
 * spelled out, so one comparison covers values and exceptions alike. Rows of fixed texts cover
 * valid and invalid input, and seeded random edits cover the ground between. The last two tests
 * send bodies through DesktopApi against an HttpStub, to check how decoded and refused replies
 * reach a caller.
 */
#include "api/desktop_api.h"
#include "http_stub.h"
#include "json_decode.h"

#include <QtTest>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace {

// The size is passed along because a view made from the pointer alone would end at the first NUL,
// and several rows hold one. The view borrows the bytes, so the array must outlive it.
std::string_view view(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// The value with every number's kind spelled out (u unsigned, i signed, f and its bits for a
// decimal), since Json's == finds 0 equal to 0.0 and to a signed 0.
std::string typed(const Json& value) {
    // Recurses once per nesting level, so it suits the 3,000-deep row but is kept away from the
    // 100,000-deep reply.
    switch (value.type()) {
    case Json::value_t::object: {
        std::string out = "{";
        // Keys are written in iteration order, so two objects with the same members in another
        // order give different strings. {"z":1,"a":2} becomes {"z":u1,"a":u2,}.
        for (const auto& [key, item] : value.items())
            out += Json(key).dump() + ":" + typed(item) + ",";
        return out + "}";
    }
    case Json::value_t::array: {
        std::string out = "[";
        for (const Json& item : value)
            out += typed(item) + ",";
        return out + "]";
    }
    // The letter is what tells the kinds apart: 0 gives u0 and -0 gives i0, though dump writes 0
    // for both.
    case Json::value_t::number_unsigned:
        return std::string(1, 'u').append(value.dump());
    case Json::value_t::number_integer:
        return std::string(1, 'i').append(value.dump());
    case Json::value_t::number_float:
        // The bits make the comparison exact to the last place: 1.0 becomes
        // f1.0/4607182418800017408, and a neighbouring double would change the second number.
        return std::string(1, 'f')
            .append(value.dump())
            .append("/")
            .append(std::to_string(std::bit_cast<std::uint64_t>(value.get<double>())));
    // Has no quotes, so it can't be mistaken for a JSON string holding the same word, which dump
    // would quote.
    case Json::value_t::discarded:
        return "discarded";
    default:
        return value.dump();
    }
}

// What a decoder makes of a text: the typed value, or "refused: " and the exception's words.
template <typename Decode> std::string outcome(Decode&& decode, std::string_view text) {
    // typed runs inside the try as well, so an exception from dump is also reported as a refusal.
    // Exceptions of other types pass through and fail the test.
    try {
        return typed(decode(text));
    } catch (const Json::exception& e) {
        return std::string("refused: ") + e.what();
    }
}

std::string byNlohmann(std::string_view text) {
    return outcome([](std::string_view t) { return Json::parse(t.data(), t.data() + t.size()); },
                   text);
}

std::string byDecoder(std::string_view text) {
    return outcome([](std::string_view t) { return json_decode::parse(t); }, text);
}

// The text with every byte outside printable ASCII as \xNN.
std::string shown(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // Where char is signed, a byte such as 0xE9 is negative and the shift below would give a
        // negative index into hex.
        const auto u = static_cast<unsigned char>(c);
        // The backslash is escaped too, as \x5C, so a \x in the output always stands for one byte
        // of the text.
        if (u >= 0x20 && u < 0x7F && u != '\\') {
            out += c;
        } else {
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 0x0F];
        }
    }
    return out;
}

// nested(2) is [[1]]. The 1 in the middle gives a walk down the levels something to find at the
// end.
QByteArray nested(int depth) {
    return QByteArray(depth, '[') + "1" + QByteArray(depth, ']');
}

// A list reply of about the given size, records as the service sends them.
QByteArray recordList(qsizetype bytes) {
    QByteArray out = "[";
    // The size is tested before a record is added, so the result runs past the target by up to one
    // record and the closing bracket.
    for (int i = 0; out.size() < bytes; ++i) {
        if (i)
            out += ',';
        // Mixes what the decoder must keep apart: decimals from 0.5 to 6.5, whole numbers, nested
        // objects, empty arrays and, in every tenth record, the string "VV-0" with a -0 that is no
        // number.
        out += "{\"id\":\"pat-" + QByteArray::number(i) + "\",\"patientNo\":\"VV-" +
               QByteArray::number(i % 10) + "\",\"balance\":" + QByteArray::number(i % 7) +
               ".5,\"visits\":" + QByteArray::number(i % 3) +
               ",\"site\":{\"id\":\"site-1\",\"name\":\"Main clinic\"},\"tags\":[]}";
    }
    return out + "]";
}

} // namespace

// Qt Test runs each test slot once per row of the _data slot with the same name. editedTextsAgree
// has none and runs once.
class JsonDecodeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Valid texts: the same value as Json::parse, number kinds and key order included.
    void sameValue_data() {
        QTest::addColumn<QByteArray>("text");
        // Left empty, it means that agreement with Json::parse is enough.
        QTest::addColumn<QByteArray>("expected"); // the typed form, where it is worth spelling out
        QTest::newRow("key order kept")
            << QByteArray("{\"z\":1,\"a\":{\"y\":2,\"b\":3},\"m\":[]}")
            << QByteArray("{\"z\":u1,\"a\":{\"y\":u2,\"b\":u3,},\"m\":[],}");
        QTest::newRow("repeated key: last value, first place")
            << QByteArray("{\"a\":1,\"b\":0,\"a\":{\"c\":2},\"b\":[3]}")
            << QByteArray("{\"a\":{\"c\":u2,},\"b\":[u3,],}");
        QTest::newRow("whole numbers apart from decimals")
            << QByteArray("[1,1.0,-1,-1.0,0,1e2]") << QByteArray();
        // Three kinds of zero: 0 is u0, -0 is i0, and -0.0 and -0e0 are decimals whose sign bit
        // alone is set, f-0.0/9223372036854775808.
        QTest::newRow("-0 signed, 0 unsigned, -0.0 a decimal")
            << QByteArray("[0,-0,-0.0,0.0,-0e0]") << QByteArray();
        // The escaped quote in "x\"-0" doesn't end the string, so the -0 after it is still text,
        // while the bare -0 that follows is a number.
        QTest::newRow("-0 among strings that hold -0")
            << QByteArray(
                   "{\"no\":\"VV-0\",\"a\":[0, -0 ,\"x\\\"-0\",-0],\"b\":-0,\"c\":\"-0\",\"d\":0}")
            << QByteArray();
        QTest::newRow("-0 alone") << QByteArray("-0") << QByteArray("i0");
        QTest::newRow("-0 text with zeros and no -0 number")
            << QByteArray("[\"a,-0\",0,\"[-0\",0]") << QByteArray("[\"a,-0\",u0,\"[-0\",u0,]");
        // Numbers without a minus are unsigned up to 2^64 - 1, so 9223372036854775807 is a u as
        // well; -2^63 is the lowest i.
        QTest::newRow("64-bit limits")
            << QByteArray("[18446744073709551615,9223372036854775807,9223372036854775808,"
                          "-9223372036854775808]")
            << QByteArray();
        // The first two are one step past the limits of the row above: 2^64 and -2^63 - 1.
        QTest::newRow("integers past 64 bits become decimals")
            << QByteArray("[18446744073709551616,-9223372036854775809,"
                          "123456789012345678901234567890]")
            << QByteArray();
        // Too small is not an error, unlike too large: 1e-400 becomes 0.0 and -1e-400 becomes
        // -0.0. 5e-324 is the smallest double above zero.
        QTest::newRow("exponents")
            << QByteArray("[1e0,1E+2,2.5e-3,-4E-0,1e308,1.7976931348623157e308,5e-324,"
                          "2.2250738585072011e-308,1e-400,-1e-400]")
            << QByteArray();
        // 9007199254740993 is 2^53 + 1, halfway between two doubles, and goes to the even one,
        // 9007199254740992. The last number lies just under halfway between 1.0 and the next
        // double, so it goes down to 1.0.
        QTest::newRow("decimals that round")
            << QByteArray("[0.1,0.30000000000000004,9007199254740993.0,"
                          "3.141592653589793238462643383279,1.00000000000000011102230246251565]")
            << QByteArray();
        QTest::newRow("unicode escapes")
            << QByteArray("[\"\\u00e9\\u4e2d\\u0041\",\"\\u0000\",\"\\u001f\",\"\\/"
                          "\\\\\\\"\\b\\f\\n\\r\\t\"]")
            << QByteArray();
        // Each pair joins into one character: d83d and de00 give U+1F600, and dbff with dfff gives
        // the highest one, U+10FFFF.
        QTest::newRow("surrogate pairs")
            << QByteArray("[\"\\ud83d\\ude00\",\"\\uD834\\uDD1E\",\"a\\udbff\\udfffb\"]")
            << QByteArray();
        QTest::newRow("UTF-8 as it is") << QByteArray("[\"Añá 中文 😀\"]") << QByteArray();
        QTest::newRow("escaped and empty keys")
            << QByteArray("{\"\":1,\"\\u0061\":2,\"a\\\"b\":3,\"\\u0000\":4}") << QByteArray();
        QTest::newRow("nested arrays")
            << QByteArray("[[],[[]],[[1,[2,[3,[]]]]],{\"a\":[[{}]]}]") << QByteArray();
        // Deep enough to pass that limit, yet shallow enough for typed, which recurses. The
        // replies test goes deeper without it.
        QTest::newRow("nesting past simdjson's 1024") << nested(3000) << QByteArray();
        QTest::newRow("top-level scalars: number") << QByteArray("42") << QByteArray("u42");
        QTest::newRow("top-level scalars: text") << QByteArray("\"ok\"") << QByteArray();
        QTest::newRow("top-level scalars: null") << QByteArray("null") << QByteArray("null");
        QTest::newRow("literals") << QByteArray("[true,false,null]") << QByteArray();
        QTest::newRow("blanks around and between")
            << QByteArray(" \t\r\n{ \"a\" :\n[ 1 , 2 ] }\n ") << QByteArray();
        QTest::newRow("byte order mark")
            << QByteArray("\xEF\xBB\xBF{\"a\":1}") << QByteArray("{\"a\":u1,}");
        // Json::parse stops at a NUL byte outside a string; so does the decoder.
        QTest::newRow("NUL after the value ends the text")
            << QByteArray("{\"a\":1}\0garbage", 16) << QByteArray("{\"a\":u1,}");
        QTest::newRow("a 1 MB list") << recordList(1 << 20) << QByteArray();
    }
    void sameValue() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        const std::string wanted = byNlohmann(view(text));
        // Without this, a row that isn't valid JSON would pass unnoticed, as both sides would be
        // refused in the same words.
        QVERIFY2(!wanted.starts_with("refused"), wanted.c_str());
        QCOMPARE(byDecoder(view(text)), wanted);
        QCOMPARE(typed(json_decode::parseOrDiscard(view(text))), wanted);
        // The decoder already equals wanted here, so this pins both of them to the spelled-out
        // form.
        if (!expected.isEmpty())
            QCOMPARE(QByteArray::fromStdString(wanted), expected);
    }

    // Texts that are not JSON: refused with the exception Json::parse throws.
    void sameRefusal_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("blanks only") << QByteArray(" \n\t ");
        QTest::newRow("invalid UTF-8 byte") << QByteArray("[\"a\xFF\"]");
        QTest::newRow("overlong UTF-8") << QByteArray("[\"\xC0\xAF\"]");
        QTest::newRow("UTF-8 surrogate") << QByteArray("[\"\xED\xA0\x80\"]");
        QTest::newRow("cut UTF-8 sequence") << QByteArray("[\"\xE4\xB8\"]");
        QTest::newRow("UTF-8 outside strings") << QByteArray("[1,\xC3\xA9]");
        // The literal is split because a hex escape takes in every hex digit that follows, and the
        // next letter is an a.
        QTest::newRow("Latin-1 text") << QByteArray("{\"name\":\"Ma\xF1"
                                                    "ana\"}");
        // One mark at the start is skipped; the second is then an unexpected byte.
        QTest::newRow("two byte order marks") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF{}");
        QTest::newRow("byte order mark only") << QByteArray("\xEF\xBB\xBF");
        QTest::newRow("half a byte order mark") << QByteArray("\xEF\xBB{}");
        // In the rows with a NUL the length is given by hand, since QByteArray would otherwise
        // stop at the first NUL.
        QTest::newRow("UTF-16 byte order mark") << QByteArray("\xFF\xFE{\0}\0", 6);
        QTest::newRow("NUL first") << QByteArray("\0{}", 3);
        QTest::newRow("NUL inside a string") << QByteArray("[\"a\0b\"]", 7);
        QTest::newRow("NUL inside an object") << QByteArray("{\"a\":\0 1}", 9);
        QTest::newRow("cut object") << QByteArray("{\"a\":1,\"b\":");
        QTest::newRow("cut string") << QByteArray("{\"a\":\"tex");
        QTest::newRow("cut escape") << QByteArray("[\"\\u00");
        QTest::newRow("cut number") << QByteArray("[1.");
        QTest::newRow("cut literal") << QByteArray("[tru");
        // Dropping 7 bytes leaves the text ending in "tag, inside the last record's final key, so
        // the fault shows only after a megabyte of good input.
        QTest::newRow("cut list reply") << recordList(1 << 20).chopped(7);
        QTest::newRow("trailing garbage") << QByteArray("{\"a\":1}x");
        QTest::newRow("two values") << QByteArray("{} {}");
        QTest::newRow("trailing comma") << QByteArray("[1,2,]");
        QTest::newRow("missing comma") << QByteArray("{\"a\":1 \"b\":2}");
        QTest::newRow("mismatched brackets") << QByteArray("[1}");
        // Well formed, but beyond the largest double, about 1.798e308. Json::parse throws
        // out_of_range here, not parse_error, and the decoder must match that too.
        QTest::newRow("number too large") << QByteArray("[1e400]");
        QTest::newRow("negative number too large") << QByteArray("[-1.8e308]");
        QTest::newRow("leading zero") << QByteArray("[01]");
        QTest::newRow("leading plus") << QByteArray("[+1]");
        QTest::newRow("bare decimal point") << QByteArray("[.5]");
        QTest::newRow("exponent without digits") << QByteArray("[1e]");
        QTest::newRow("NaN and Infinity") << QByteArray("[NaN,Infinity]");
        QTest::newRow("lone high surrogate") << QByteArray("[\"\\ud800\"]");
        QTest::newRow("lone low surrogate") << QByteArray("[\"\\udc00\"]");
        QTest::newRow("high surrogate then letter") << QByteArray("[\"\\ud800\\u0041\"]");
        QTest::newRow("raw control character") << QByteArray("[\"a\x01\"]");
        QTest::newRow("raw line break in string") << QByteArray("[\"a\nb\"]");
        QTest::newRow("unknown escape") << QByteArray("[\"\\x41\"]");
        QTest::newRow("single quotes") << QByteArray("{'a':1}");
        QTest::newRow("comment") << QByteArray("[1 /* one */]");
        QTest::newRow("key without quotes") << QByteArray("{a:1}");
        QTest::newRow("HTML page") << QByteArray("<html><body>502</body></html>");
    }
    void sameRefusal() {
        QFETCH(QByteArray, text);
        const std::string wanted = byNlohmann(view(text));
        QVERIFY2(wanted.starts_with("refused"), wanted.c_str());
        // The whole message is compared, so the error number and any position it names must agree
        // as well.
        QCOMPARE(byDecoder(view(text)), wanted);
        // parseOrDiscard reports the same refusal as a discarded value and must not throw.
        QCOMPARE(typed(json_decode::parseOrDiscard(view(text))), std::string("discarded"));
    }

    // Small random edits of valid texts, most of them no longer JSON: every one is read or refused
    // exactly as Json::parse reads or refuses it.
    void editedTextsAgree() {
        const std::vector<std::string> seeds = {
            "{\"a\":[1,-0,0,-1,2.5,-0.0,1e2,1E-2,18446744073709551615,true,false,null],"
            "\"b\":{\"c\":\"x\\u00e9\\ud83d\\ude00\\n\\\"\",\"d\":[]},\"a\":3,\"s\":\"VV-0\",\"z\":"
            "0}",
            "[-0]", "[0,-0,\"-0\",\"a\\\"-0\",-0]", "\xEF\xBB\xBF[1]", "{\"\":0,\"k\":\"é\"}"};
        const char piecesText[] = "{}[],:\"\\-0123456789.eE+ \tnutrfals\0\xEF\xBB\xBF\xC3\xA9\xFF";
        // The pieces hold a NUL in the middle, so the length comes from sizeof, less the closing
        // NUL. Built from the pointer alone, the string would lose all the bytes after it, the
        // UTF-8 ones among them.
        const std::string pieces(piecesText, sizeof piecesText - 1);
        // The fixed seed gives the same texts on every run, so a disagreement can be repeated.
        // Plain remainders are used below because the standard fixes the output of mt19937 but not
        // that of its distributions.
        std::mt19937 random(20240611);
        int read = 0;
        for (int round = 0; round < 20000; ++round) {
            std::string text = seeds[random() % seeds.size()];
            for (int edit = 0, edits = 1 + random() % 3; edit < edits; ++edit) {
                // The + 1 lets an insertion land after the last byte. For [-0], at runs from 0 to
                // 4; an erase or overwrite at 4 changes nothing, hence the checks below.
                const std::size_t at = random() % (text.size() + 1);
                const char piece = pieces[random() % pieces.size()];
                switch (random() % 3) {
                case 0:
                    text.insert(text.begin() + at, piece);
                    break;
                case 1:
                    if (at < text.size())
                        text.erase(at, 1);
                    break;
                default:
                    if (at < text.size())
                        text[at] = piece;
                }
            }
            const std::string wanted = byNlohmann(text);
            read += !wanted.starts_with("refused");
            // The text may hold control bytes or broken UTF-8, so the failure message passes it
            // through shown. The first disagreement ends the test.
            if (byDecoder(text) != wanted)
                QFAIL(("the decoder disagrees on " + shown(text)).c_str());
        }
        // That is 5% of the 20,000 rounds. Without it the test could pass on refusals alone.
        QVERIFY(read > 1000); // the edits leave enough valid texts to compare values too
    }

    // Through the client: a reply that is not JSON is the usual format failure, a valid one the
    // value Json::parse gives, whatever its size or depth.
    void replies_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<int>("depth"); // of a text nested this deep, rather than a record list
        const QByteArray large = recordList(8 << 20);
        QTest::newRow("8 MB list") << large << true << 0;
        QTest::newRow("8 MB list cut short") << large.chopped(100) << false << 0;
        // The list itself is complete; the one extra bracket must make the whole reply unreadable.
        QTest::newRow("8 MB list with garbage after") << large + "]" << false << 0;
        QTest::newRow("nested 100,000 deep") << nested(100000) << true << 100000;
        // Depth stays 0 because an unreadable reply returns before depth is looked at.
        QTest::newRow("nested 100,000 deep, not closed") << nested(100000).chopped(1) << false << 0;
        QTest::newRow("invalid UTF-8") << QByteArray("{\"name\":\"Ma\xF1"
                                                     "ana\"}")
                                       << false << 0;
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF{\"a\":1}") << true << 0;
        QTest::newRow("number too large") << QByteArray("{\"total\":1e999}") << false << 0;
    }
    void replies() {
        QFETCH(QByteArray, body);
        QFETCH(bool, readable);
        QFETCH(int, depth);
        HttpStub stub;
        stub.on("/api/list", StubReply::text(body, 200, "application/json"));
        DesktopApi api(stub.port(), QStringLiteral("desk-token"));
        // Wrapped in a lambda so that the request is made inside the try for unreadable bodies and
        // outside it for readable ones.
        auto call = [&] { return syncWait(api.getList(QStringLiteral("/api/list"))); };
        if (!readable) {
            try {
                call();
                // Reached only if the call returned. A failure of another type isn't caught below
                // and fails the test too.
                QFAIL("no failure raised");
            } catch (const ApiFormatError& e) {
                QCOMPARE(e.message, QStringLiteral("The service's reply could not be read."));
            }
            return;
        }
        const Json reply = call();
        if (depth) {
            // Walked, not compared: comparing recurses once per level.
            const Json* at = &reply.at("data");
            int levels = 0;
            // Each step goes into the only element and counts one level. For [[1]] it counts 2 and
            // stops at the 1, which is no array.
            for (; at->is_array() && at->size() == 1; at = &(*at)[0])
                ++levels;
            QCOMPARE(levels, depth);
            QCOMPARE(typed(*at), std::string("u1"));
            return;
        }
        Json expected = Json::parse(body.constData(), body.constData() + body.size());
        // The client hands back an object as it is and puts anything else under "data", so a list
        // must be wrapped before comparing, while {"a":1} is not.
        if (!expected.is_object())
            expected = Json{{"data", std::move(expected)}};
        if (body.size() < 10000)
            QCOMPARE(typed(reply), typed(expected));
        else
            QVERIFY(reply == expected); // kinds are checked above; this keeps the suite fast
    }

    // A refusal's body is read by the same decoder: its sentence when it is JSON, the status
    // sentence when it is not.
    void refusalBodies_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("sentence") << QByteArray("{\"message\":\"Already paid.\",\"code\":\"PAID\"}")
                                  << "Already paid.";
        QTest::newRow("with a byte order mark")
            << QByteArray("\xEF\xBB\xBF{\"message\":\"Gone.\"}") << "Gone.";
        QTest::newRow("cut short")
            << QByteArray("{\"message\":\"Alre") << "The request failed (409).";
        QTest::newRow("invalid UTF-8") << QByteArray("{\"message\":\"Ma\xF1"
                                                     "ana\"}")
                                       << "The request failed (409).";
        // This one is valid JSON, but an array has no message to show, so the status sentence is
        // used as well.
        QTest::newRow("deep") << nested(50000) << "The request failed (409).";
    }
    void refusalBodies() {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        HttpStub stub;
        // The 409 here must match the number in the expected status sentences and the status
        // checked at the end.
        stub.on("/api/pay", StubReply::text(body, 409, "application/json"));
        DesktopApi api(stub.port(), QStringLiteral("desk-token"));
        try {
            syncWait(api.postJson(QStringLiteral("/api/pay"), Json::object()));
            // A 409 has to raise. Returning a value would otherwise skip both checks and pass.
            QFAIL("no failure raised");
        } catch (const ApiException& e) {
            QCOMPARE(e.message, message);
            QCOMPARE(e.status, 409);
        }
    }
};

// Runs the tests under a QCoreApplication, which gives the client an event loop without needing a
// display.
QTEST_GUILESS_MAIN(JsonDecodeTest)
#include "test_json_decode.moc"
