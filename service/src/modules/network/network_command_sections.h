// The command centre's sections beyond the home and its lists: the activity feed, compliance,
// metrics, performance, flow, and the exceptions derived from the network's records with the
// management kept on them.
#pragma once

#include "modules/partners/network_common.h"

#include <functional>
#include <string>
#include <vector>

namespace svc::network::figures {
class Kept;
}

namespace svc::network::command {

// Where each exception is managed: one document per exception key of the organisation.
inline constexpr const char* kExceptionManagement = "network_exception_management";

// The finance side's exceptions, as its module reports them: {recordId, code, label, reference,
// providerName, since, referralId}. The finance module registers it; none until then.
using FinanceExceptionSource = std::function<std::vector<Json>(Scope&)>;
void setFinanceExceptionSource(FinanceExceptionSource source);

// The home's attention block: {counts:{total, escalated, unacknowledged, byPriority}, top}
// over the unresolved exceptions, so each card's number is its list's total.
Json attentionSummary(Scope& s, const figures::Kept* kept = nullptr);
// The home's compliance block: {actionNow, expiringSoon, providerWarnings,
// practitionerWarnings} over the compliance list's items.
Json complianceSummary(Scope& s);

// Durations between a referral's events, in seconds, with how many referrals had both times;
// the median of an even sample is the mean of its middle two.
struct Timing {
    double median = 0;
    long long n = 0;
};
Timing medianOf(std::vector<double> seconds);
Json timingJson(const Timing& t); // {median (null when n is 0), n}

} // namespace svc::network::command
