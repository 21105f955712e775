// Amounts and numbers as people type them or forms send them, read one strict way: digits,
// thousands commas only in groups of three ("50,000", "1,000,000.50"), a decimal point, and a
// minus only where the caller allows one. Hexadecimal, exponents, inf, nan, a plus sign and
// blanks inside are refused; blanks around a text are not part of it.
#pragma once

#include "core/core.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace svc {

// The largest amount billing takes, either side of zero.
inline constexpr double kAmountLimit = 1e12;

struct NumberRule {
    bool negative = false;       // a leading minus (or a negative JSON number) is allowed
    double limit = kAmountLimit; // the size it may not pass, either side of zero
};

// A JSON number or a text holding one; none for anything else or beyond the limit.
std::optional<double> readAmount(const Json& value, NumberRule rule = {});
// The same without decimals: a JSON number must be whole, a text holds no decimal point.
std::optional<long long> readWhole(const Json& value, NumberRule rule = {});

// A text read by the same rules: a value that came as text (a query, a setting, a cell).
std::optional<double> amountFromText(std::string_view text, NumberRule rule = {});
std::optional<long long> wholeFromText(std::string_view text, NumberRule rule = {});

// As above, but a value that is none is refused with 400 INVALID_FIELD naming the field
// ("The unit cost must be ...").
double requireAmount(const Json& value, const std::string& field, NumberRule rule = {});
long long requireWhole(const Json& value, const std::string& field, NumberRule rule = {});

// A count sent in a query (a limit, an offset, a page): digits only, with no sign, comma,
// point or blank, so "1,000" is no count rather than 1 or 1000. None for an empty text (the
// screens' "no limit"); a count past `most` reads as `most`. Anything else is refused with 400
// INVALID_FIELD "The <name> must be a whole number of 0 or more.".
std::optional<std::size_t> countFromText(std::string_view name, std::string_view text,
                                         std::size_t most = 1000000000);

// Characters of a UTF-8 text (code points), as a person counts them, not bytes.
std::size_t charLength(std::string_view text);

} // namespace svc
