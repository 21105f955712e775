/*
 * Turns dates, times, amounts, sizes, counts and record codes into the text that screens show. The
 * Json overloads read the value first and then meet the typed formatters, except dayDate and
 * dayDateTime, which hand a Json value straight to jd. A value that cannot be read ends as the
 * dash kNone. The code functions look their word up in a table of their own through fromTable and
 * fall back to codeWords. Nothing is kept between calls but those constant tables.
 */
#include "kit/words.h"

#include "kit/common.h"
#include "kit/roles.h"
#include "kit/web_kit.h"

#include <QHash>

#include <cmath>

namespace {
// Also a marker inside this code: moneyText compares with it to tell a missing amount from a real
// one.
const QString kNone = QStringLiteral("—");

// A word from the table, else the code's own words.
QString fromTable(const QHash<QString, QString>& table, const QString& code) {
    // Trimmed and upper-cased for the lookup, so " opd " finds "OPD". Table keys must therefore be
    // written in upper case, or they are never found.
    const QString key = code.trimmed().toUpper();
    const auto it = table.constFind(key);
    // The fallback gets the code as it came, not the upper-cased key.
    return it != table.cend() ? *it : codeWords(code);
}
} // namespace

QString dayDate(const Json& value) {
    return jd(value);
}

QString dayDate(const QDate& date) {
    // The C locale's month names: the same text on every machine.
    return date.isValid() ? date.toString(QStringLiteral("dd MMM yyyy")) : kNone;
}

// The move to local time comes before the date is taken, so an instant at 22:30 UTC reads as the
// next day where the clock is three hours ahead.
QString dayDate(const QDateTime& at) {
    return at.isValid() ? dayDate(at.toLocalTime().date()) : kNone;
}

QString dayDateTime(const Json& value) {
    return jd(value, {.time = true});
}

// Both halves convert the same instant to local time on their own, so the day and the clock agree
// around midnight too.
QString dayDateTime(const QDateTime& at) {
    return at.isValid() ? dayDate(at) + QStringLiteral(", ") + clockTime(at) : kNone;
}

QString dayDateOf(const QString& iso) {
    // The trimmed copy serves only for reading. A text that cannot be read goes back as iso
    // itself, with its outer spaces.
    const QString text = iso.trimmed();
    if (text.isEmpty())
        return {};
    // Ten characters is the length of "2026-12-27", a date with no time. It is read as a plain
    // QDate, so no time zone can shift it to another day.
    if (text.size() == 10) {
        const QDate date = QDate::fromString(text, Qt::ISODate);
        return date.isValid() ? dayDate(date) : iso;
    }
    QString at = text;
    // Position 10 is the one right after the date. A picker's "2026-12-27 14:05" becomes
    // "2026-12-27T14:05" before it is parsed.
    if (at.size() > 10 && at[10] == QLatin1Char(' '))
        at[10] = QLatin1Char('T');
    const auto parsed = parseIsoDateTime(at);
    return parsed ? dayDateTime(*parsed) : iso;
}

QString clockTime(const Json& value) {
    const auto parsed = parseIsoDateTime(jsonText(value));
    return parsed ? clockTime(*parsed) : kNone;
}

QString clockTime(const QDateTime& at) {
    if (!at.isValid())
        return kNone;
    // Seconds are cut off, not rounded: 14:05:59 reads "14:05".
    const QTime t = at.toLocalTime().time();
    return _two(t.hour()) + QLatin1Char(':') + _two(t.minute());
}

QString amountText(double amount) {
    // Infinity and NaN have no digits to group, and the qint64 conversion below needs a finite
    // value.
    if (!std::isfinite(amount))
        return QStringLiteral("0");
    // Rounding to whole cents comes first, so that a carry is seen before the text is split: 1.999
    // gives 200 cents and reads "2", not "1" with 100 cents.
    const double cents = std::round(amount * 100.0);
    if (std::fmod(cents, 100.0) == 0.0)
        return jfmt(cents / 100.0);
    // The whole part may come from the unrounded amount, because a carry into the next whole
    // number has already returned above.
    const QString whole = jfmt(std::trunc(amount));
    // Between -1 and 0 the whole part is zero and has no minus of its own, so -0.5 gets it here.
    const QString sign = amount < 0 && std::trunc(amount) == 0 ? QStringLiteral("-") : QString();
    // fmod keeps the sign of the amount, so -1234.5 leaves -50 and abs makes it 50. The padding
    // keeps 5 cents as "05".
    return sign + whole + QLatin1Char('.') +
           QString::number(qint64(std::abs(std::fmod(cents, 100.0))))
               .rightJustified(2, QLatin1Char('0'));
}

QString amountText(const Json& value) {
    if (value.is_number())
        return amountText(value.get<double>());
    if (value.is_string()) {
        // parseAmount has the first say on a text. Only what it refuses is tried as a plain
        // C-locale number, which takes forms such as "1e3" but no grouping commas.
        if (const auto typed = parseAmount(jsonText(value).trimmed()))
            return amountText(*typed);
        const QString text = jsonText(value).trimmed();
        bool ok = false;
        const double number = text.toDouble(&ok);
        if (ok)
            return amountText(number);
    }
    return kNone;
}

QString moneyText(double amount) {
    return QStringLiteral("UGX ") + amountText(amount);
}

QString moneyText(const Json& value) {
    // Without this test a missing amount would read as the currency followed by a dash.
    const QString amount = amountText(value);
    return amount == kNone ? kNone : QStringLiteral("UGX ") + amount;
}

QString byteSizeText(qint64 bytes) {
    if (bytes < 1024)
        return plural(bytes, QStringLiteral("byte"));
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    // Worked case: 1,048,064 bytes are 1023.5 KB, which would round to 1,024 KB. The loop divides
    // once more, 0.9995 MB gives 10 tenths, and the text is "1 MB". The last unit has no next one,
    // so large sizes stay in TB.
    double size = double(bytes) / 1024.0;
    int unit = 0;
    // What would round up to 1,024 of a unit reads as one of the next.
    while (size >= (unit == 0 ? 1023.5 : 1023.95) && unit < 3) {
        size /= 1024.0;
        ++unit;
    }
    // Whole kilobytes; one decimal above, dropped when it is nought.
    const qint64 tenths = unit == 0 ? std::llround(size) * 10 : std::llround(size * 10.0);
    QString text = jfmt(double(tenths / 10));
    if (tenths % 10 != 0)
        text += QLatin1Char('.') + QString::number(tenths % 10);
    return text + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString byteSizeText(const Json& value) {
    if (value.is_number())
        return byteSizeText(value.get<qint64>());
    bool ok = false;
    // The whole text must be an integer; "12.5" or "12 KB" ends as the dash.
    const qint64 bytes = jsonText(value).trimmed().toLongLong(&ok);
    return ok ? byteSizeText(bytes) : kNone;
}

QString plural(qint64 count, const QString& one, const QString& many) {
    // Minus one takes the singular as well, and zero the plural. An empty many means that the
    // plural is one with an "s".
    const QString noun =
        count == 1 || count == -1 ? one : (many.isEmpty() ? one + QLatin1Char('s') : many);
    return jfmt(double(count)) + QLatin1Char(' ') + noun;
}

QString roleWord(const QString& code) {
    // A blank code is answered here, so roleLabel is asked only about codes with some text.
    return code.trimmed().isEmpty() ? QString() : roleLabel(code.trimmed());
}

QString visitTypeWord(const QString& code) {
    // Built on the first call and kept, as are the tables of the functions below; later calls only
    // read it.
    static const QHash<QString, QString> table{
        {QStringLiteral("OPD"), QStringLiteral("Outpatient (OPD)")},
        {QStringLiteral("IPD"), QStringLiteral("Inpatient (IPD)")},
        {QStringLiteral("EMERGENCY"), QStringLiteral("Emergency")},
        {QStringLiteral("PHARMACY_ONLY"), QStringLiteral("Pharmacy only")},
        {QStringLiteral("LAB_ONLY"), QStringLiteral("Lab only")},
        {QStringLiteral("RADIOLOGY_ONLY"), QStringLiteral("Radiology only")},
        {QStringLiteral("REFERRAL_BOOKING"), QStringLiteral("Referral booking")},
    };
    return fromTable(table, code);
}

QString visitStatusWord(const QString& code) {
    static const QHash<QString, QString> table{
        {QStringLiteral("REGISTERED"), QStringLiteral("Registered")},
        {QStringLiteral("WAITING_NURSE"), QStringLiteral("Waiting for nurse")},
        {QStringLiteral("IN_TRIAGE"), QStringLiteral("In triage")},
        {QStringLiteral("WAITING_DOCTOR"), QStringLiteral("Waiting for doctor")},
        {QStringLiteral("IN_CONSULT"), QStringLiteral("In consultation")},
        {QStringLiteral("LAB_REQUESTED"), QStringLiteral("Lab requested")},
        {QStringLiteral("WAITING_BILLING"), QStringLiteral("Waiting for billing")},
        {QStringLiteral("CLOSED"), QStringLiteral("Closed")},
    };
    return fromTable(table, code);
}

QString statusWord(const QString& code) {
    return codeWords(code);
}

QString wardTypeWord(const QString& code) {
    static const QHash<QString, QString> table{
        {QStringLiteral("GENERAL"), QStringLiteral("General")},
        {QStringLiteral("ICU"), QStringLiteral("ICU")},
        {QStringLiteral("MATERNITY"), QStringLiteral("Maternity")},
        {QStringLiteral("PEDIATRIC"), QStringLiteral("Paediatric")},
        {QStringLiteral("SURGICAL"), QStringLiteral("Surgical")},
        {QStringLiteral("PRIVATE"), QStringLiteral("Private")},
    };
    return fromTable(table, code);
}

QString noteTypeWord(const QString& code) {
    static const QHash<QString, QString> table{
        {QStringLiteral("PROGRESS"), QStringLiteral("Progress")},
        {QStringLiteral("ADMISSION"), QStringLiteral("Admission")},
        {QStringLiteral("CONSULT"), QStringLiteral("Consultation")},
        {QStringLiteral("OPERATIVE"), QStringLiteral("Operative")},
        {QStringLiteral("DISCHARGE"), QStringLiteral("Discharge")},
        {QStringLiteral("GENERAL"), QStringLiteral("General")},
        {QStringLiteral("OBSERVATION"), QStringLiteral("Observation")},
        {QStringLiteral("MEDICATION"), QStringLiteral("Medication")},
        {QStringLiteral("PROCEDURE"), QStringLiteral("Procedure")},
        {QStringLiteral("INCIDENT"), QStringLiteral("Incident")},
    };
    return fromTable(table, code);
}

QString examTypeWord(const QString& code) {
    // Two spellings of a code may share a word: "XRAY" and "X_RAY" both read "X-ray".
    static const QHash<QString, QString> table{
        {QStringLiteral("XRAY"), QStringLiteral("X-ray")},
        {QStringLiteral("X_RAY"), QStringLiteral("X-ray")},
        {QStringLiteral("CT"), QStringLiteral("CT scan")},
        {QStringLiteral("MRI"), QStringLiteral("MRI")},
        {QStringLiteral("ULTRASOUND"), QStringLiteral("Ultrasound")},
        {QStringLiteral("FLUOROSCOPY"), QStringLiteral("Fluoroscopy")},
        {QStringLiteral("MAMMOGRAPHY"), QStringLiteral("Mammography")},
        {QStringLiteral("OTHER"), QStringLiteral("Other")},
    };
    return fromTable(table, code);
}

QString routeWord(const QString& code) {
    static const QHash<QString, QString> table{
        {QStringLiteral("ORAL"), QStringLiteral("Oral")},
        {QStringLiteral("PO"), QStringLiteral("Oral")},
        {QStringLiteral("IV"), QStringLiteral("Intravenous (IV)")},
        {QStringLiteral("IM"), QStringLiteral("Intramuscular (IM)")},
        {QStringLiteral("SC"), QStringLiteral("Subcutaneous (SC)")},
        {QStringLiteral("TOPICAL"), QStringLiteral("Topical")},
        {QStringLiteral("INHALED"), QStringLiteral("Inhaled")},
        {QStringLiteral("NG_TUBE"), QStringLiteral("Nasogastric tube")},
        {QStringLiteral("PR"), QStringLiteral("Rectal (PR)")},
        {QStringLiteral("SL"), QStringLiteral("Under the tongue (SL)")},
    };
    return fromTable(table, code);
}

QString codeWords(const QString& code) {
    return codeLabel(code);
}
