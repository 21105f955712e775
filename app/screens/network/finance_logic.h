// The network finance tab's rules that need no widget: money and day texts, the overview's
// query text and the claim actions of each status.
#pragma once

#include "json.h"

#include <QList>
#include <QPair>
#include <QString>

namespace network {

// An amount (a number or its plain text) in its currency: whole units for the zero-decimal
// currencies, two decimals otherwise, "," between groups of three digits. The amount is rounded
// once to the units shown, so 2.999 USD is "USD 3.00". "—" for no amount, a text that is not a
// plain number, and a number that is not finite or beyond a 64-bit integer.
QString fmtMoney(const Json& amount, const Json& currency);
// A date-time as its day: the first ten characters; shorter text as it is; "—" for none.
QString dayText(const Json& value);
// The overview's filters in the order they were first set, the empty ones left out, values
// encoded as query components with "+" for a blank.
QString financeQuery(const QList<QPair<QString, QString>>& filters);

struct ClaimAction {
    QString code, label;
};
// The actions a claim in the status offers, in button order; none for an unknown status.
QList<ClaimAction> claimActions(const QString& status);

} // namespace network
