// The figures the service-level screens derive from what the service sends: the warning
// time of a rule, a tracker card's state, progress and caption, and the metrics headline.
#pragma once

#include "json.h"

#include <QString>

#include <optional>

namespace sla {

// Whole number nearest to x, halves away from zero (2.5 gives 3, -2.5 gives -3).
long long roundHalfAway(double x);

// A record's value under its camel-case key, else under its snake-case key.
const Json& ruleValue(const Json& rule, std::string_view camel, std::string_view snake);

// The minute of the warning: target less lead, rounded; negative when the lead is longer.
long long warnAt(const Json& rule);
// The rule's stage key, else its status key (empty ones skipped); empty when neither is set.
QString ruleKey(const Json& rule);
// Off only when the stored value is false.
bool ruleActive(const Json& rule);

enum class CardState { OnTrack, Warned, Breached };
struct Card {
    CardState state = CardState::OnTrack;
    double progress = 0; // 0 to 1
    QString caption;     // "30 of 60 min · 30 min left", "... · overdue"
    QString title;
};
// The card of one live tracker.
Card trackerCard(const Json& tracker);
// The heading a tracker is grouped under: its department, else its kind of record.
QString trackerGroup(const Json& tracker);

// count of the first summary row of the status, rounded; 0 when none.
long long statusCount(const Json& metrics, const QString& status);
// "12.5%": breaches of all trackers counted, one decimal.
QString breachRateText(const Json& metrics);
// The mean of the rows' mean resolutions, rounded; none without rows.
std::optional<long long> meanResolution(const Json& metrics);

} // namespace sla
