// What the clinic dashboard decides from a role, a time and a record: which panels a role
// sees, which figures it asks the service for, and how a row, an amount or a greeting reads.
// Pure functions, so that each can be checked case by case.
#pragma once

#include "json.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace dash {

// The role's panels in order; a role outside the table, or none, gets the default pair.
QStringList panelsFor(const std::optional<QString>& role);
// A panel whose id ends in "-list" is a list; every other id is a stat card.
bool isList(const QString& panel);
// The summary's sources the panels need, "inpatients" and "sla" always.
QStringList sourcesFor(const QStringList& panels);
// The source whose figure or rows a panel shows.
QString sourceOf(const QString& panel);
// The page a panel opens (0 for none).
int pageOf(const QString& panel);

// "Good morning" before 12, "Good afternoon" before 17, then "Good evening"; ", <name>"
// after it when there is a name.
QString greeting(const QTime& at, const std::optional<QString>& name);
// The row's patient (or the row itself): first and last name joined by a blank, trimmed.
QString personName(const Json& row);
// A code as the panels show it: "_" as blanks, in lower case ("waiting doctor").
QString statusText(const Json& status);
// A code as the extras show it: "_" as blanks, the letters as they are ("MOBILE MONEY").
QString codeText(const Json& code);
// Whether the value is a date-time on the same local calendar day as now.
bool sameLocalDay(const Json& value, const QDateTime& now);
// An amount as a number: a number as it is, a text as the number it holds, anything else 0.
double amountOf(const Json& value);
// "UGX " and the amount in whole shillings with thousands separators.
QString amountText(const Json& value);
// A finance total as the plain number the service sent ("10000", "2500.5").
QString plainNumber(const Json& value);
// The first character, as a reader sees it, of the patient's first and last names; "?"
// without a patient record.
QString initials(const Json& visit);

// Role groups of the extras (compared exactly).
bool isCashierRole(const QString& role);   // CASHIER, ACCOUNTANT
bool isReceptionRole(const QString& role); // RECEPTION, RECEPTIONIST
bool isActivityRole(const QString& role);
// The quick actions of a role: label and page, in order.
QList<QPair<QString, int>> quickActions(const QString& role);
// The two extra cards: inpatients and service-level breaches, by role and count.
bool showsInpatients(const std::optional<QString>& role, qint64 count);
bool showsSlaBreaches(const std::optional<QString>& role, qint64 count);

// The activity card's title and its summary line.
QString activityTitle(const Json& activity);
QString activitySummary(const Json& activity);

} // namespace dash
