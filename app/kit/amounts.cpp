/*
 * Checks a typed amount in stages and gives either a number or the sentence to show. readAmount
 * trims the text, has plain check the grouping and strip the commas, converts the result, then
 * applies the limit and the rule on zero; the first stage that fails decides the sentence.
 * requireAmount turns a refusal into a KitFailure, while amountToSend reads with the default rule.
 */
#include "kit/amounts.h"

#include "kit/common.h"

#include <cmath>

namespace {
// ASCII only: QChar::isDigit would also take the digits of other scripts.
bool digit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The text without its commas when it has the accepted form, else none.
std::optional<QString> plain(const QString& t, bool decimals) {
    // Splits at the first point; a second one lands in frac and fails the digit test. "5." and
    // ".5" are both refused, as each side needs a digit.
    const qsizetype dot = t.indexOf(QLatin1Char('.'));
    const QString whole = dot < 0 ? t : t.left(dot);
    if (dot >= 0) {
        const QString frac = t.mid(dot + 1);
        if (!decimals || frac.isEmpty())
            return std::nullopt;
        for (QChar c : frac)
            if (!digit(c))
                return std::nullopt;
    }
    if (whole.isEmpty())
        return std::nullopt;
    const qsizetype first = whole.indexOf(QLatin1Char(','));
    // For "1,250,000" first is 1 and 9 - 1 = 8 divides by 4, so commas must stand at 1 and 5 and
    // nowhere else after first.
    if (first >= 0) {
        // One to three digits, then groups of exactly three; a grouped number starts with no 0.
        if (first == 0 || first > 3 || whole.front() == QLatin1Char('0') ||
            (whole.size() - first) % 4 != 0)
            return std::nullopt;
        for (qsizetype i = first; i < whole.size(); ++i)
            if (((i - first) % 4 == 0) != (whole[i] == QLatin1Char(',')))
                return std::nullopt;
    }
    QString out;
    for (QChar c : whole) {
        if (c == QLatin1Char(','))
            continue;
        if (!digit(c))
            return std::nullopt;
        out += c;
    }
    if (dot >= 0)
        out += t.mid(dot);
    return out;
}

QString limitText(double limit) {
    QString digits = QString::number(limit, 'f', 0);
    // Works from the right: "1000000" gets a comma at 4, then at 1, giving "1,000,000".
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    return digits;
}
} // namespace

AmountReading readAmount(const QString& typed, const AmountRule& rule) {
    AmountReading out;
    const QString t = typed.trimmed();
    if (t.isEmpty()) {
        out.empty = true;
        out.problem = rule.what + QStringLiteral(" is required.");
        return out;
    }
    const auto text = t.size() > 64 ? std::nullopt : plain(t, !rule.whole);
    bool ok = false;
    const double v = text ? text->toDouble(&ok) : 0;
    if (!text || !ok || !std::isfinite(v)) {
        out.problem = rule.what + (rule.whole ? QStringLiteral(" must be a whole number, with "
                                                               "commas only between groups of "
                                                               "three (50,000).")
                                              : QStringLiteral(" must be a number, with commas "
                                                               "only between groups of three "
                                                               "(50,000) and at most one "
                                                               "decimal point."));
        return out;
    }
    // The limit itself is accepted.
    if (v > rule.limit) {
        out.problem = rule.what + QStringLiteral(" may not be more than ") + limitText(rule.limit) +
                      QLatin1Char('.');
        return out;
    }
    if (rule.positive && v <= 0) {
        out.problem = rule.what + QStringLiteral(" must be more than zero.");
        return out;
    }
    out.value = v;
    return out;
}

QString amountToSend(const QString& typed) {
    const QString t = typed.trimmed();
    // value is an optional, so this asks whether there is a number; a typed "0" counts as read.
    return readAmount(t).value ? QString(t).remove(QLatin1Char(',')) : t;
}

double requireAmount(const QString& typed, const QString& field, const AmountRule& rule) {
    const AmountReading r = readAmount(typed, rule);
    if (!r.value)
        throw KitFailure(r.problem, field);
    return *r.value;
}
