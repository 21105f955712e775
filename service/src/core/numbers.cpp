/*
 * Turns JSON values and typed texts into bounded numbers. A text is trimmed, checked and stripped
 * of commas by plainDecimal, then parsed, while a JSON number skips those steps; both must pass
 * the rule's sign and size check. The read functions answer a bad value with an empty optional,
 * the FromText forms wrap their text as a JSON string to reuse them, and the require forms turn
 * the empty result into a 400 through refuse. countFromText stands apart, with its own digit loop
 * and a ceiling instead of a rule.
 */
#include "core/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace svc {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view trimmed(std::string_view t) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!t.empty() && blank(t.front()))
        t.remove_prefix(1);
    while (!t.empty() && blank(t.back()))
        t.remove_suffix(1);
    return t;
}

// The text without its commas when it is a plain decimal of the accepted form.
std::optional<std::string> plainDecimal(std::string_view t, bool negative, bool decimals) {
    std::string out;
    if (!t.empty() && t.front() == '-') {
        if (!negative)
            return std::nullopt;
        // The sign is set aside first, so the grouping checks below count digits and commas only.
        // A second minus then fails as a non-digit.
        out += '-';
        t.remove_prefix(1);
    }
    const auto dot = t.find('.');
    // Without a point, dot is npos and this takes the rest of the text.
    std::string_view whole = t.substr(0, dot);
    if (dot != std::string_view::npos) {
        const std::string_view frac = t.substr(dot + 1);
        // A point needs digits after it: "5." is refused.
        if (!decimals || frac.empty())
            return std::nullopt;
        for (char c : frac)
            if (!isDigit(c))
                return std::nullopt;
    }
    // Catches an empty text, a lone "-" and ".5".
    if (whole.empty())
        return std::nullopt;
    if (whole.find(',') != std::string_view::npos) {
        // 1 to 3 digits, then groups of exactly three; a grouped number starts with no zero.
        const auto first = whole.find(',');
        if (first == 0 || first > 3 || whole.front() == '0')
            return std::nullopt;
        // Each group is a comma and three digits, four characters: "1,000" leaves 4 after its
        // first digit and passes, "1,00" leaves 3 and is refused.
        if ((whole.size() - first) % 4 != 0)
            return std::nullopt;
        // Commas must stand at exactly every fourth place from the first one, so "1,0000000" has
        // the right length but fails.
        for (std::size_t i = first; i < whole.size(); ++i)
            if (((i - first) % 4 == 0) != (whole[i] == ','))
                return std::nullopt;
    }
    for (char c : whole) {
        if (c == ',')
            continue;
        if (!isDigit(c))
            return std::nullopt;
        out += c;
    }
    if (dot != std::string_view::npos)
        out += t.substr(dot);
    return out;
}

// The limit itself is accepted. Negative zero passes even where negatives are refused, since it
// compares equal to 0.
bool within(double v, const NumberRule& rule) {
    return std::isfinite(v) && (rule.negative || v >= 0) && std::fabs(v) <= rule.limit;
}

} // namespace

std::optional<double> readAmount(const Json& value, NumberRule rule) {
    double v = 0;
    if (value.is_number()) {
        v = value.get<double>();
    } else if (value.is_string()) {
        const std::string& raw = value.get_ref<const std::string&>();
        // The length is taken before trimming, so surrounding blanks count towards the 64.
        if (raw.size() > 64)
            return std::nullopt;
        const auto plain = plainDecimal(trimmed(raw), rule.negative, true);
        if (!plain)
            return std::nullopt;
        const auto [end, ec] = std::from_chars(plain->data(), plain->data() + plain->size(), v,
                                               std::chars_format::fixed);
        // Both tests are needed: ec reports a number out of range, end a parse that stopped before
        // the last character.
        if (ec != std::errc() || end != plain->data() + plain->size())
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!within(v, rule))
        return std::nullopt;
    return v == 0 ? 0.0 : v; // no negative zero
}

std::optional<long long> readWhole(const Json& value, NumberRule rule) {
    // A JSON 25.0 is accepted as 25 and 25.5 is refused. The text "25.0" is refused further down,
    // because texts are read with decimals off.
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // The size check comes before the cast, since casting a double that long long cannot hold
        // is undefined.
        if (!within(d, rule) || d != std::floor(d))
            return std::nullopt;
        return static_cast<long long>(d);
    }
    // Must come before the signed case: the JSON library also calls unsigned values integers, and
    // one above the long long range would turn negative there. No sign check is needed here.
    if (value.is_number_unsigned()) {
        const auto u = value.get<unsigned long long>();
        if (static_cast<double>(u) > rule.limit)
            return std::nullopt;
        return static_cast<long long>(u);
    }
    if (value.is_number_integer()) {
        const auto n = value.get<long long>();
        if (!within(static_cast<double>(n), rule))
            return std::nullopt;
        return n;
    }
    if (!value.is_string())
        return std::nullopt;
    const std::string& raw = value.get_ref<const std::string&>();
    if (raw.size() > 64)
        return std::nullopt;
    const auto plain = plainDecimal(trimmed(raw), rule.negative, false);
    // The largest long long has 19 digits. A minus and leading zeros count too; a 19-digit value
    // that is still too large is caught by from_chars.
    if (!plain || plain->size() > 19)
        return std::nullopt;
    long long n = 0;
    const auto [end, ec] = std::from_chars(plain->data(), plain->data() + plain->size(), n);
    if (ec != std::errc() || end != plain->data() + plain->size() ||
        !within(static_cast<double>(n), rule))
        return std::nullopt;
    return n;
}

std::optional<double> amountFromText(std::string_view text, NumberRule rule) {
    return readAmount(Json(std::string(text)), rule);
}

std::optional<long long> wholeFromText(std::string_view text, NumberRule rule) {
    return readWhole(Json(std::string(text)), rule);
}

namespace {
std::string limitText(double limit) {
    // 1e12 reads as 1,000,000,000,000.
    const std::string digits = std::to_string(static_cast<long long>(limit));
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the digits left are a multiple of three: 1000000 gets one with
        // six left and one with three left.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

// Being noreturn, it lets requireAmount and requireWhole end on this call without a return value.
[[noreturn]] void refuse(const std::string& field, const NumberRule& rule, bool whole) {
    std::string m = field + " must be " + (whole ? "a whole number" : "a number") +
                    (rule.negative ? "" : " of 0 or more") + " up to " + limitText(rule.limit) +
                    (whole ? ", such as 25 or 1,000." : ", such as 5000 or 1,250.50.");
    throw HttpError::badRequest(m, "INVALID_FIELD");
}
} // namespace

std::optional<std::size_t> countFromText(std::string_view name, std::string_view text,
                                         std::size_t most) {
    if (text.empty())
        return std::nullopt;
    std::size_t n = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9')
            throw HttpError::badRequest("The " + std::string(name) +
                                            " must be a whole number of 0 or more.",
                                        "INVALID_FIELD");
        // Once n has passed most it stops growing, so a long run of digits does not overflow, yet
        // the later characters are still checked. With most 1000, "99999" stops at 9999 and is
        // returned as 1000.
        n = n > most ? n : n * 10 + static_cast<std::size_t>(ch - '0');
    }
    return std::min(n, most);
}

double requireAmount(const Json& value, const std::string& field, NumberRule rule) {
    if (auto v = readAmount(value, rule))
        return *v;
    refuse(field, rule, false);
}

long long requireWhole(const Json& value, const std::string& field, NumberRule rule) {
    if (auto v = readWhole(value, rule))
        return *v;
    refuse(field, rule, true);
}

std::size_t charLength(std::string_view text) {
    std::size_t n = 0;
    // Bytes of the form 10xxxxxx continue a character and are skipped, so a two-byte letter counts
    // once.
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

} // namespace svc
