/*
 * Turns the service's JSON into the values the service-level screens show, as plain functions
 * without state or widgets. Some take a rule, some a live tracker and some the metrics reply.
 * Fractions are rounded in one place, roundHalfAway(), so minutes and counts follow the same rule
 * on the screens that use it.
 */
#include "screens/operations/sla_logic.h"

#include "kit/web_kit.h"

#include <algorithm>
#include <cmath>

namespace sla {

long long roundHalfAway(double x) {
    return std::llround(x);
}

// A camel-case key holding null counts as missing, so the snake-case one is tried. The result is a
// reference, so use it only while the rule lives.
const Json& ruleValue(const Json& rule, std::string_view camel, std::string_view snake) {
    const Json& v = jv(rule, camel);
    return v.is_null() ? jv(rule, snake) : v;
}

// The difference is rounded, not its parts: 60.5 less 15 is 45.5 and gives 46.
long long warnAt(const Json& rule) {
    return roundHalfAway(jn(ruleValue(rule, "targetMinutes", "target_minutes")) -
                         jn(ruleValue(rule, "warnBeforeMinutes", "warn_before_minutes")));
}

QString ruleKey(const Json& rule) {
    // An empty stage key (the form always sends one) leaves the status key to show.
    for (std::string_view key : {"stageKey", "stage_key", "statusKey", "status_key"}) {
        const Json& v = jv(rule, key);
        if (!v.is_null() && !jsonText(v).isEmpty())
            return jsonText(v);
    }
    return {};
}

// A missing or null flag differs from false, so such a rule counts as active.
bool ruleActive(const Json& rule) {
    return ruleValue(rule, "isActive", "is_active") != Json(false);
}

namespace {
// Numbers of a tracker may come as texts; anything unreadable is 0.
double number(const Json& tracker, std::string_view key) {
    const Json& v = jv(tracker, key);
    if (v.is_number())
        return v.get<double>();
    bool ok = false;
    // " 45 " gives 45. Qt also reads "nan" and "inf" as numbers, so the finite test turns those
    // into 0.
    const double n = js(tracker, key).trimmed().toDouble(&ok);
    return ok && std::isfinite(n) ? n : 0;
}
} // namespace

Card trackerCard(const Json& tracker) {
    const double elapsed = std::max(0.0, number(tracker, "elapsed_minutes"));
    const double target = number(tracker, "target_minutes");
    const double remaining = number(tracker, "remaining_minutes");
    const QString status = js(tracker, "status");
    // No time left means breached whatever the status says, and this outranks WARNED. A remaining
    // time that can't be read is 0 and so counts here too.
    const bool breached = status == QLatin1String("BREACHED") || remaining <= 0;
    const bool warned = status == QLatin1String("WARNED");
    Card card;
    card.state = breached ? CardState::Breached : warned ? CardState::Warned : CardState::OnTrack;
    // Without a target the bar is full, which also avoids dividing by zero. 30 of 60 gives 0.5; 90
    // of 60 is held at 1.
    card.progress = target <= 0 ? 1.0 : std::clamp(elapsed / target, 0.0, 1.0);
    card.caption =
        QString::number(roundHalfAway(elapsed)) + QStringLiteral(" of ") +
        QString::number(roundHalfAway(target)) + QStringLiteral(" min · ") +
        (breached ? QStringLiteral("overdue")
                  : QString::number(roundHalfAway(remaining)) + QStringLiteral(" min left"));
    // The first key that isn't null gives the title, even if its text is empty; with none of them
    // the title stays empty.
    for (std::string_view key : {"rule_name", "name", "entity_id"}) {
        if (!jv(tracker, key).is_null()) {
            card.title = js(tracker, key);
            break;
        }
    }
    return card;
}

QString trackerGroup(const Json& tracker) {
    if (!jv(tracker, "department_id").is_null())
        return js(tracker, "department_id");
    return js(tracker, "entity_type");
}

long long statusCount(const Json& metrics, const QString& status) {
    for (const Json& row : jl(jv(metrics, "summary")))
        if (js(row, "status") == status)
            return roundHalfAway(jn(jv(row, "count")));
    return 0;
}

// With 6 active, 1 warned, 1 breached and none resolved the rate is 1 / 8, shown as "12.5%". Other
// statuses stay out of the total, and a total of 0 gives "0.0%".
QString breachRateText(const Json& metrics) {
    long long total = 0;
    for (const char* s : {"ACTIVE", "WARNED", "BREACHED", "RESOLVED"})
        total += statusCount(metrics, QString::fromLatin1(s));
    const double rate =
        total < 1 ? 0.0
                  : double(statusCount(metrics, QStringLiteral("BREACHED"))) / double(total) * 100;
    return QString::number(rate, 'f', 1) + QStringLiteral("%");
}

std::optional<long long> meanResolution(const Json& metrics) {
    const JsonList rows = jl(jv(metrics, "avgResolution"));
    if (rows.isEmpty())
        return std::nullopt;
    // Each row weighs the same, however many resolutions it stands for: rows of 10 and 21 give
    // 15.5, rounded to 16.
    double sum = 0;
    for (const Json& row : rows)
        sum += jn(jv(row, "avg_resolution_minutes"));
    return roundHalfAway(sum / double(rows.size()));
}

} // namespace sla
