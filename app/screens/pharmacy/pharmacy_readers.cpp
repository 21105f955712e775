/*
 * Turns record fields and typed text into the values and sentences the pharmacy screens show. The
 * functions keep no state between calls and answer missing or unreadable input with a fallback
 * such as a dash, zero or no value.
 */
#include "screens/pharmacy/pharmacy_readers.h"

#include "kit/amounts.h"
#include "kit/web_kit.h"

#include <QRegularExpression>

#include <cmath>

namespace pharm {

// Ten decimals are written and the trailing zeros cut: 2.5 becomes "2.5000000000", then "2.5". The
// cut stops at the point, so 100 keeps its zeros and ends as "100.0".
QString decimalText(double value) {
    QString t = QString::number(value, 'f', 10);
    while (t.endsWith(QLatin1Char('0')))
        t.chop(1);
    if (t.endsWith(QLatin1Char('.')))
        t += QLatin1Char('0');
    return t;
}

QString money(double amount) {
    return QStringLiteral("UGX ") + jfmt(std::round(amount));
}

// With "Dosage: 1x3 | Duration: 5 days" and the label "Duration" the result is "5 days". The match
// is case-sensitive, and a label with nothing after it gives an empty text, not the dash.
QString notePart(const QString& notes, const QString& label) {
    const QString lead = label + QLatin1Char(':');
    for (const QString& part : notes.split(QStringLiteral(" | ")))
        if (part.startsWith(lead))
            return part.mid(lead.size()).trimmed();
    return QStringLiteral("—");
}

std::optional<qint64> wholeText(const QString& text) {
    // The sign is taken off before readAmount sees the text and put back at the end: "-12" is read
    // as 12 and returned as -12.
    QString t = text.trimmed();
    const bool minus = t.startsWith(QLatin1Char('-'));
    if (minus || t.startsWith(QLatin1Char('+')))
        t = t.mid(1);
    const auto v = readAmount(t, {.whole = true}).value;
    if (!v)
        return std::nullopt;
    return minus ? -static_cast<qint64>(*v) : static_cast<qint64>(*v);
}

// Text that cannot be read as a date counts as 0, the same as no date.
int expiryState(const Json& expiry, const QDateTime& now) {
    const QString t = jsonText(expiry).trimmed();
    if (t.isEmpty())
        return 0;
    QDateTime at;
    const QDate day = QDate::fromString(t.left(10), Qt::ISODate);
    if (t.size() <= 10) {
        if (!day.isValid())
            return 0;
        at = QDateTime(day, QTime(0, 0));
    } else {
        at = QDateTime::fromString(t, Qt::ISODateWithMs);
        if (!at.isValid())
            at = QDateTime::fromString(t, Qt::ISODate);
        if (!at.isValid())
            return 0;
    }
    // The comparison is strict: an expiry exactly at now is still 1, while today's date without a
    // time is 2 once midnight has passed.
    if (at < now)
        return 2;
    if (at < now.addSecs(7776000))
        return 1;
    return 0;
}

QString dispensedMessage(const Json& dispensation) {
    QStringList outside;
    const Json& listed = jv(dispensation, "outsideStock");
    if (listed.is_array())
        for (const Json& n : listed)
            outside << jsonText(n);
    const JsonList lines = jl(jv(dispensation, "lines"));
    if (outside.isEmpty())
        return QStringLiteral("Drugs dispensed. Stock has been reduced.");
    const QString names = outside.join(QStringLiteral(", "));
    // With two names for two lines nothing came from stock; with two names for three lines the
    // message below names the two exceptions.
    if (outside.size() >= lines.size())
        return QStringLiteral("Drugs dispensed outside stock: ") + names +
               QStringLiteral(". No stock item is linked, so the stock was not changed.");
    return QStringLiteral("Drugs dispensed. Stock has been reduced, except for ") + names +
           QStringLiteral(", which ") +
           (outside.size() == 1 ? QStringLiteral("is") : QStringLiteral("are")) +
           QStringLiteral(" outside stock.");
}

QString drToName(const std::optional<QString>& name) {
    if (!name)
        return QStringLiteral("Doctor");
    static const QRegularExpression title(QStringLiteral("^dr\\.?\\s*"),
                                          QRegularExpression::CaseInsensitiveOption);
    QString n = *name;
    n.remove(title);
    return QStringLiteral("Dr. ") + n;
}

// Reasons are grouped without regard to case, and the first spelling met becomes the label. keys
// runs parallel to groups, so an index found in one is valid in the other until the sort.
QList<Trend> cancellationTrends(const JsonList& rows, int* total) {
    QList<Trend> groups;
    QStringList keys;
    int n = 0;
    for (const Json& r : rows) {
        if (js(r, "status") != QLatin1String("CANCELLED"))
            continue;
        const QString reason = js(r, "cancellationReason").trimmed();
        if (reason.isEmpty())
            continue;
        ++n;
        const QString key = reason.toLower();
        const auto at = keys.indexOf(key);
        if (at < 0) {
            keys << key;
            groups.append({reason, 1, 0});
        } else {
            ++groups[at].count;
        }
    }
    // A stable sort keeps reasons with equal counts in the order they were first met.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const Trend& a, const Trend& b) { return a.count > b.count; });
    if (groups.size() > 8)
        groups = groups.mid(0, 8);
    // n also counts the reasons cut off above, so the shares may add up to less than 100. For
    // example, 3 of 7 gives 42.86, shown as 43.
    for (Trend& g : groups)
        g.share = static_cast<int>(std::round(100.0 * g.count / n));
    if (total)
        *total = n;
    return groups;
}

} // namespace pharm
