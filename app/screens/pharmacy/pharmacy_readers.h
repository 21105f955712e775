// What the pharmacy's screens read out of records, without widgets.
#pragma once

#include "json.h"
#include "kit/common.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace pharm {

// A decimal number as text that always has a digit after the point: 25 -> "25.0".
QString decimalText(double value);
// "UGX " and the amount rounded to a whole number (halves away from zero), grouped by ",".
QString money(double amount);
// The value of the first " | " segment of notes that starts with "<label>:", trimmed; "—" when
// none does.
QString notePart(const QString& notes, const QString& label);
// A whole number typed into a field ("1,200" too, as the kit reads amounts), none when the
// text is not one.
std::optional<qint64> wholeText(const QString& text);
// 2 expired, 1 expiring within 90 days, 0 otherwise (no date or later); a day without a time
// is local midnight.
int expiryState(const Json& expiry, const QDateTime& now);
// "Dr. <name>" without doubling a title already there; "Doctor" for none.
QString drToName(const std::optional<QString>& name);

// What a dispensation did to the stock, as the toast says it: every line taken from stock, or
// which medicines were handed over outside it (no stock item, so no stock moved).
QString dispensedMessage(const Json& dispensation);

struct Trend {
    QString label;
    int count = 0;
    int share = 0; // percent of all cancelled rows with a reason
};
// The most frequent cancellation reasons (at most 8) of the cancelled rows, and how many
// cancelled rows with a reason there are.
QList<Trend> cancellationTrends(const JsonList& rows, int* total = nullptr);

} // namespace pharm
