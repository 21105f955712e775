// The money figures of a period, read from the invoices and the payments kept inside them:
// what the dashboard, the reports and the cashier's desk show of a day.
#pragma once

#include "core/module.h"

#include <string>

namespace svc::billing {

// {totalCollected, totalOutstanding} of [fromMs, toMs): payments received in the period net
// of refunds, and the balances of the open invoices raised in it.
Json financeSummary(Conn& c, long long fromMs, long long toMs);

// The local day [from, to) of a YYYY-MM-DD date; 400 for anything else.
struct LocalDay {
    std::string date;
    long long from = 0, to = 0;
};
LocalDay localDay(const std::string& date);
// Today's, or the day the query names under `key`.
LocalDay dayOfQuery(const Request& req, const std::string& key = "date");

} // namespace svc::billing
