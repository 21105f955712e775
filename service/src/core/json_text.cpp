/*
 * Builds compact JSON text by appending to a caller's string. appendJson walks a value recursively
 * and hands scalars to small writers; strings go through appendJsonString, which tries a fast path
 * driven by a byte table and falls back to the library's dumper when the bytes are not well-formed
 * UTF-8. withMembers uses the same string writer to splice members into an object held as text,
 * without parsing it. makeRoom works on the value tree instead, enlarging an object's storage
 * before keys are added.
 */
#include "core/json_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace svc {
namespace {

using Json = nlohmann::ordered_json;

// 0: copied as it is; 1: written as an escape; 2: leads a multi-byte UTF-8 sequence (or is
// not UTF-8 at all).
constexpr std::array<unsigned char, 256> kClass = [] {
    std::array<unsigned char, 256> c{};
    // JSON forbids raw control bytes in a string; 0x7F is not among them and stays in class 0.
    for (int b = 0; b < 0x20; ++b)
        c[b] = 1;
    c['"'] = 1;
    c['\\'] = 1;
    for (int b = 0x80; b < 0x100; ++b)
        c[b] = 2;
    return c;
}();

// The length of the well-formed UTF-8 sequence at p, or 0 (overlong forms, surrogates and
// code points past U+10FFFF are not well formed).
std::size_t sequenceAt(const unsigned char* p, const unsigned char* end) {
    const auto tail = [](unsigned char b) { return b >= 0x80 && b <= 0xBF; };
    const std::size_t left = static_cast<std::size_t>(end - p);
    const unsigned char b = p[0];
    // C0 and C1 are left out because they could only start overlong forms: C0 80 would be a
    // two-byte zero.
    if (b >= 0xC2 && b <= 0xDF)
        return left >= 2 && tail(p[1]) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        if (left < 3 || !tail(p[2]))
            return 0;
        // The second byte's range depends on the lead. E0 80 80 would be overlong, so E0 needs A0
        // or more; ED A0 80 would be the surrogate U+D800, so ED stops at 9F.
        const unsigned char lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
        return p[1] >= lo && p[1] <= hi ? 3 : 0;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        if (left < 4 || !tail(p[2]) || !tail(p[3]))
            return 0;
        // F0 90 80 80 is U+10000, the first code point that needs four bytes, and F4 8F BF BF is
        // U+10FFFF, the last there is.
        const unsigned char lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
        return p[1] >= lo && p[1] <= hi ? 4 : 0;
    }
    return 0;
}

void appendEscape(std::string& out, unsigned char b) {
    switch (b) {
    case '"':
        out += "\\\"";
        return;
    case '\\':
        out += "\\\\";
        return;
    case '\b':
        out += "\\b";
        return;
    case '\t':
        out += "\\t";
        return;
    case '\n':
        out += "\\n";
        return;
    case '\f':
        out += "\\f";
        return;
    case '\r':
        out += "\\r";
        return;
    default: {
        static constexpr char hex[] = "0123456789abcdef";
        const char u[] = {'\\', 'u', '0', '0', hex[b >> 4], hex[b & 0xF]};
        out.append(u, sizeof u);
    }
    }
}

// Quoted and escaped; false (out then holds a partial text) when text is not well-formed UTF-8.
bool appendWellFormed(std::string& out, std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    out += '"';
    while (p < end) {
        const auto* run = p;
        while (p < end && kClass[*p] == 0)
            ++p;
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        if (p == end)
            break;
        if (kClass[*p] == 1) {
            appendEscape(out, *p++);
            continue;
        }
        const std::size_t n = sequenceAt(p, end);
        if (n == 0)
            return false;
        out.append(reinterpret_cast<const char*>(p), n);
        p += n;
    }
    out += '"';
    return true;
}

template <typename Number> void appendNumber(std::string& out, Number n) {
    // The longest results, such as -9223372036854775808, take 20 characters. to_chars writes no
    // terminating zero, so the length comes from the returned pointer.
    char buffer[24];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, n);
    out.append(buffer, static_cast<std::size_t>(written.ptr - buffer));
}

void appendDouble(std::string& out, double x) {
    // JSON has no text for NaN or infinity.
    if (!std::isfinite(x)) {
        out += "null";
        return;
    }
    // The shortest text that reads back as the same double, as Json::dump writes it ("1.0").
    char buffer[64];
    const char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, x);
    out.append(buffer, static_cast<std::size_t>(end - buffer));
}

} // namespace

void appendJsonString(std::string& out, std::string_view text) {
    // out may already hold the start of a larger text, so a failed attempt is cut back to this
    // mark, not cleared.
    const std::size_t mark = out.size();
    if (appendWellFormed(out, text))
        return;
    // Rare: the library's own replacement of what is not UTF-8.
    out.resize(mark);
    out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void appendJson(std::string& out, const Json& value) {
    switch (value.type()) {
    case Json::value_t::object: {
        const auto& fields = value.get_ref<const Json::object_t&>();
        out += '{';
        bool first = true;
        for (const auto& [key, item] : fields) {
            if (!first)
                out += ',';
            first = false;
            appendJsonString(out, key);
            out += ':';
            appendJson(out, item);
        }
        out += '}';
        return;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& item : value.get_ref<const Json::array_t&>()) {
            if (!first)
                out += ',';
            first = false;
            appendJson(out, item);
        }
        out += ']';
        return;
    }
    case Json::value_t::string:
        appendJsonString(out, value.get_ref<const std::string&>());
        return;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        return;
    case Json::value_t::number_integer:
        appendNumber(out, value.get<std::int64_t>());
        return;
    // Kept apart from signed numbers: 18446744073709551615 read as int64_t would come out as -1.
    case Json::value_t::number_unsigned:
        appendNumber(out, value.get<std::uint64_t>());
        return;
    case Json::value_t::number_float:
        appendDouble(out, value.get<double>());
        return;
    case Json::value_t::null:
        out += "null";
        return;
    case Json::value_t::binary:
    case Json::value_t::discarded:
        out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    }
}

std::string jsonText(const Json& value) {
    std::string out;
    appendJson(out, value);
    return out;
}

std::string withMembers(std::string text,
                        const std::vector<std::pair<std::string, std::string>>& members) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.back()))
        text.pop_back();
    std::size_t first = 0;
    while (first < text.size() && blank(text[first]))
        ++first;
    // The size is tested first, so an empty or blank text is not indexed. Only the outer braces
    // are checked, not what lies between them.
    if (text.size() < first + 2 || text[first] != '{' || text.back() != '}')
        throw std::invalid_argument("not a JSON object text");
    text.pop_back(); // the closing brace
    std::size_t last = text.size();
    // For "{ }" last steps back over the blank to 1, which equals first + 1: the object counts as
    // empty and gets no comma. The blank itself stays in the text.
    while (last > first + 1 && blank(text[last - 1]))
        --last;
    bool empty = last == first + 1; // nothing after the opening brace
    for (const auto& [key, value] : members) {
        if (!empty)
            text += ',';
        empty = false;
        appendJsonString(text, key);
        text += ':';
        // Pasted unescaped: a string value must arrive already quoted.
        text += value;
    }
    text += '}';
    return text;
}

void makeRoom(nlohmann::ordered_json& object, std::size_t more) {
    if (!object.is_object())
        return;
    auto& map = object.get_ref<nlohmann::ordered_json::object_t&>();
    if (map.capacity() >= map.size() + more)
        return;
    nlohmann::ordered_json::object_t room;
    // Reserved in one go, so the loop never reallocates, which would copy the values already
    // moved.
    room.reserve(map.size() + more);
    for (auto& [key, value] : map)
        room.emplace_back(key, std::move(value)); // the keys once each: no search
    // The new storage replaces the old, so references to the object's former members no longer
    // hold.
    map = std::move(room);
}

} // namespace svc
