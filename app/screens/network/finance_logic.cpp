/*
 * Turns finance values into text and a claim's status into its possible actions. For money,
 * numberOf reads the amount, zeroDecimal decides whether cents are shown and grouped writes the
 * whole part. The functions work on their arguments alone, and an amount that cannot be read
 * becomes a dash instead of an error.
 */
#include "screens/network/finance_logic.h"

#include <QSet>
#include <QUrl>

#include <cmath>
#include <regex>

namespace network {

namespace {

bool zeroDecimal(const QString& code) {
    static const QSet<QString> codes = {"UGX", "RWF", "JPY", "KRW", "XOF", "XAF", "BIF", "CLP",
                                        "DJF", "GNF", "ISK", "KMF", "PYG", "VND", "VUV"};
    return codes.contains(code);
}

std::optional<long double> numberOf(const Json& v) {
    if (v.is_number())
        return static_cast<long double>(v.get<double>());
    if (!v.is_string())
        return std::nullopt;
    // The pattern keeps out forms that strtold would accept, such as hex, inf and nan, and also
    // text with separators: 1,000 gives none while 1e3 is read.
    static const std::regex plain(
        "^\\s*[-+]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][-+]?[0-9]+)?\\s*$");
    const std::string s = v.get<std::string>();
    if (!std::regex_match(s, plain))
        return std::nullopt;
    return std::strtold(s.c_str(), nullptr);
}

QString grouped(unsigned long long whole) {
    const QString digits = QString::number(whole);
    QString out;
    for (int i = 0; i < digits.size(); ++i) {
        // Counts from the right: in 1234567 a comma goes in where 6 and 3 digits are left, giving
        // 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

} // namespace

QString fmtMoney(const Json& amount, const Json& currency) {
    static const QString none = QString::fromUtf8("\u2014");
    const auto n = numberOf(amount);
    if (!n || !std::isfinite(static_cast<double>(*n)))
        return none;
    const QString code =
        currency.is_string() ? QString::fromStdString(currency.get<std::string>()).toUpper() : "";
    const bool zero = !code.isEmpty() && zeroDecimal(code);
    const bool negative = *n < 0;
    const long double a = std::fabs(*n);
    // Below this limit the whole part fits in unsigned long long; larger amounts show the dash.
    if (a >= 9.2e18L)
        return none;
    // Round once, to the smallest unit shown, then split into whole units and cents.
    const long double units = std::round(a * (zero ? 1.0L : 100.0L));
    // 1.999 gives 200 units and so 2.00, the carry being done before the split. 1500.5 in UGX
    // gives 1501 units and no cents.
    const auto whole = static_cast<unsigned long long>(zero ? units : std::floor(units / 100));
    const int cents = zero ? 0 : static_cast<int>(std::fmod(units, 100.0L));
    const QString text = zero
                             ? grouped(whole)
                             : grouped(whole) + '.' + QString::number(cents).rightJustified(2, '0');
    QString out = negative ? "-" : "";
    if (!code.isEmpty())
        out += code + ' ';
    return out + text;
}

QString dayText(const Json& value) {
    if (value.is_null())
        return QString::fromUtf8("\u2014");
    const QString s = value.is_string() ? QString::fromStdString(value.get<std::string>())
                                        : QString::fromStdString(value.dump());
    return s.size() >= 10 ? s.left(10) : s;
}

QString financeQuery(const QList<QPair<QString, QString>>& filters) {
    QStringList parts;
    for (const auto& [key, value] : filters) {
        if (value.isEmpty())
            continue;
        // Spaces are left out of the encoding so that they can become + afterwards; a typed plus
        // is already %2B by then, so the two stay apart.
        QString encoded = QString::fromUtf8(QUrl::toPercentEncoding(value, " "));
        encoded.replace(' ', '+');
        parts << key + '=' + encoded;
    }
    return parts.join('&');
}

// The match is exact, upper case included; a status not listed here, or an empty one, offers no
// action.
QList<ClaimAction> claimActions(const QString& status) {
    if (status == "DRAFT")
        return {{"SUBMIT", "Submit"}};
    if (status == "SUBMITTED")
        return {{"QUERY", "Mark queried"}, {"APPROVE", "Approve"}, {"REJECT", "Reject"}};
    if (status == "QUERIED")
        return {{"RESUBMIT", "Resubmit"}, {"REJECT", "Reject"}};
    if (status == "REJECTED")
        return {{"RESUBMIT", "Resubmit"}};
    if (status == "APPROVED")
        return {{"MARK_PAID", "Record payment"}};
    return {};
}

} // namespace network
