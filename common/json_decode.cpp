#include "json_decode.h"

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Json::parse skips one byte order mark at the start; simdjson refuses it.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The parser keeps its buffers (reserved at about fifteen times the text, touched far less) for
// the next reply, which then spares their first-use page faults; a parser for a larger reply
// than this lets them go when done.
constexpr std::size_t kKeptCapacity = 4u << 20;

bool continuesNumber(char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Whether text may hold the number -0: a "-0" that ends there, after the start, a bracket, a
// colon or a comma. "VV-0" or "1987-04-12" in a string are not.
bool mayHoldNegativeZero(std::string_view text) {
    for (std::size_t at = text.find("-0"); at != std::string_view::npos;
         at = text.find("-0", at + 1)) {
        if (at + 2 < text.size() && continuesNumber(text[at + 2]))
            continue;
        std::size_t before = at;
        while (before > 0 && isBlank(text[before - 1]))
            --before;
        if (before == 0 || text[before - 1] == '[' || text[before - 1] == ':' ||
            text[before - 1] == ',')
            return true;
    }
    return false;
}

// simdjson reads "0" and "-0" alike, while Json::parse keeps "0" unsigned and "-0" signed. For
// each whole-number zero of a valid text, in text order, whether it is "-0"; empty when the
// text holds no -0 (the usual case: only otherwise is the text walked through).
std::vector<bool> zeroSigns(std::string_view text) {
    std::vector<bool> signs;
    if (!mayHoldNegativeZero(text))
        return signs;
    const char* const end = text.data() + text.size();
    for (const char* at = text.data(); at < end;) {
        const char c = *at;
        if (c == '"') {
            // To the closing quote: one not escaped by an odd number of backslashes.
            const char* close = at;
            for (;;) {
                close = static_cast<const char*>(std::memchr(close + 1, '"', end - close - 1));
                if (!close)
                    return signs; // not reached for a valid text
                const char* slash = close;
                while (slash[-1] == '\\')
                    --slash;
                if ((close - slash) % 2 == 0)
                    break;
            }
            at = close + 1;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            const char* stop = at + 1;
            while (stop < end && continuesNumber(*stop))
                ++stop;
            const std::string_view token(at, static_cast<std::size_t>(stop - at));
            if (token == "0" || token == "-0")
                signs.push_back(token[0] == '-');
            at = stop;
        } else {
            ++at;
        }
    }
    // Never empty now, so the builder tells "no -0 anywhere" from "these zeros".
    signs.push_back(false);
    return signs;
}

class Builder {
public:
    explicit Builder(const std::vector<bool>& signs) : signs_(signs) {}

    Json build(element value) {
        switch (value.type()) {
        case element_type::OBJECT: {
            Json out(Json::value_t::object);
            auto& fields = out.get_ref<Json::object_t&>();
            const simdjson::dom::object object = value.get_object().value_unsafe();
            fields.reserve(object.size());
            for (const simdjson::dom::key_value_pair field : object) {
                // A repeated key keeps its first place and takes the last value, as in Json::parse.
                Json item = build(field.value);
                auto [at, fresh] = fields.emplace(field.key, std::move(item));
                if (!fresh)
                    at->second = std::move(item);
            }
            return out;
        }
        case element_type::ARRAY: {
            Json out(Json::value_t::array);
            auto& items = out.get_ref<Json::array_t&>();
            const simdjson::dom::array array = value.get_array().value_unsafe();
            items.reserve(array.size());
            for (const element item : array)
                items.push_back(build(item));
            return out;
        }
        case element_type::STRING:
            return Json(std::string(value.get_string().value_unsafe()));
        case element_type::INT64: {
            const std::int64_t number = value.get_int64().value_unsafe();
            if (number < 0 || (number == 0 && negativeZero()))
                return Json(number);
            return Json(static_cast<std::uint64_t>(number));
        }
        case element_type::UINT64:
            return Json(value.get_uint64().value_unsafe());
        case element_type::DOUBLE:
            return Json(value.get_double().value_unsafe());
        case element_type::BOOL:
            return Json(value.get_bool().value_unsafe());
        case element_type::NULL_VALUE:
            return Json(nullptr);
        }
        return Json(nullptr);
    }

    // Whether every zero found in the text was met in the value; otherwise the two disagree.
    bool consistent() const { return signs_.empty() || next_ + 1 == signs_.size(); }

private:
    bool negativeZero() {
        if (signs_.empty())
            return false;
        if (next_ + 1 >= signs_.size()) {
            next_ = signs_.size(); // more zeros than the text holds: not consistent
            return false;
        }
        return signs_[next_++];
    }

    const std::vector<bool>& signs_;
    std::size_t next_ = 0;
};

simdjson::dom::parser& keptParser() {
    static thread_local simdjson::dom::parser parser;
    return parser;
}

// The value, or nothing when simdjson refuses the text.
std::optional<Json> fast(std::string_view text) {
    if (text.starts_with(kByteOrderMark))
        text.remove_prefix(kByteOrderMark.size());
    std::optional<simdjson::dom::parser> large;
    simdjson::dom::parser& parser = text.size() <= kKeptCapacity ? keptParser() : large.emplace();
    element root;
    if (parser.parse(text.data(), text.size()).get(root) != simdjson::SUCCESS)
        return std::nullopt;
    const std::vector<bool> signs = zeroSigns(text);
    Builder builder(signs);
    Json value = builder.build(root);
    if (!builder.consistent())
        return std::nullopt;
    return value;
}

} // namespace

namespace json_decode {

Json parse(std::string_view text) {
    if (std::optional<Json> value = fast(text))
        return std::move(*value);
    return Json::parse(text.data(), text.data() + text.size());
}

void releaseKept() {
    keptParser() = simdjson::dom::parser();
}

Json parseOrDiscard(std::string_view text) {
    if (std::optional<Json> value = fast(text))
        return std::move(*value);
    return Json::parse(text.data(), text.data() + text.size(), nullptr, false);
}

} // namespace json_decode
