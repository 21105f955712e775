// The approvals inbox's filter and texts, apart from its page: the day a request was raised,
// the date range and search text it must pass, the count line and the card's date.
#pragma once

#include "kit/common.h"

#include <QString>

namespace approvals {

struct Filter {
    QString from; // yyyy-MM-dd or empty
    QString to;
    QString search; // as typed: not trimmed
};

// created_at (else createdAt) up to its first "T".
QString dayOf(const Json& request);
// What the search looks in: type, record, requester, notes and title, joined, lower case.
QString searchText(const Json& request);
bool passes(const Json& request, const Filter& filter);
JsonList filtered(const JsonList& requests, const Filter& filter);
// The same with each request's searchText made once beforehand (a list that is searched at
// every keystroke).
JsonList filtered(const JsonList& requests, const QStringList& searchTexts, const Filter& filter);
// "3 of 10 approvals", "1 approval".
QString countText(qsizetype shown, qsizetype loaded);
// "05 Mar 2026, 09:07" in local time; empty when unreadable.
QString cardDate(const Json& value);
// PENDING reads "Pending".
QString statusLabel(const QString& status);

} // namespace approvals
