/*
 * Turns loosely typed service values into display text, bar widths, jump targets and filter
 * choices. No function here keeps state between calls. A timing goes from _stat through _dur to
 * roundHalfAway, and funnel figures pass through countOf first, so unusable input ends as N/A or 0
 * instead of NaN. Jumps, actions and reasons come back as optionals, where none means there is
 * nothing to open or send.
 */
#include "screens/network/command_sections_logic.h"

#include "kit/web_kit.h"
#include "screens/network/network_logic.h"

#include <cmath>

namespace network {

qint64 roundHalfAway(double value) {
    return static_cast<qint64>(std::round(value)); // std::round takes halves away from zero
}

QString _dur(const Json& seconds) {
    if (!seconds.is_number())
        return QStringLiteral("N/A");
    const double s = seconds.get<double>();
    // NaN compares false with the limits below, so without the finite test it would fall through
    // to the days branch.
    if (!std::isfinite(s) || s < 0)
        return QStringLiteral("N/A");
    // The limits test the unrounded seconds: 90 reaches minutes, where 1.5 rounds to 2 min, and
    // 5400 reaches hours as 1.5 h.
    if (s < 60)
        return QString::number(roundHalfAway(s)) + QStringLiteral(" s");
    if (s < 3600)
        return QString::number(roundHalfAway(s / 60)) + QStringLiteral(" min");
    if (s < 86400)
        return QString::number(s / 3600, 'f', 1) + QStringLiteral(" h");
    return QString::number(s / 86400, 'f', 1) + QStringLiteral(" d");
}

QString _stat(const Json& timing) {
    if (!timing.is_object())
        return QStringLiteral("N/A");
    const Json& n = jv(timing, "n");
    // contains runs before the lookup because a const Json must not be indexed by a missing key.
    // An n that is no number does not lead to N/A.
    if ((n.is_number() && n.get<double>() == 0) || !timing.contains("median") ||
        timing["median"].is_null())
        return QStringLiteral("N/A");
    return _dur(timing["median"]) + QStringLiteral(" (n=") + jsonText(n) + QLatin1Char(')');
}

QString _pct(const Json& rate) {
    if (!rate.is_number() || !std::isfinite(rate.get<double>()))
        return QStringLiteral("N/A");
    // 0.125 becomes 12.5 and reads 13%. Values outside 0 to 1 are not clamped.
    return QString::number(roundHalfAway(rate.get<double>() * 100)) + QLatin1Char('%');
}

double countOf(const Json& value) {
    const double n = jn(value);
    return std::isfinite(n) ? n : 0;
}

QString funnelShare(const Json& count, const Json& base) {
    const double b = countOf(base);
    if (!(b > 0))
        return QStringLiteral("N/A");
    // A count of 30 on a base of 40 gives 75%; a count above the base goes past 100%.
    return QString::number(roundHalfAway(countOf(count) / b * 100)) + QLatin1Char('%');
}

double funnelLargest(const Json& stages) {
    // Starting at 1 gives an empty or all-zero funnel a divisor above 0.
    double largest = 1;
    for (const Json& s : jl(stages))
        largest = std::max(largest, countOf(jv(s, "count")));
    return largest;
}

int funnelBar(const Json& count, double largest) {
    // A negative count draws no bar. With largest at 40, a count of 30 gives 0.75 x 120 = 90
    // pixels.
    const double c = std::max(0.0, countOf(count));
    return int(std::lround(c / std::max(1.0, largest) * 120));
}

std::optional<Jump> activityJump(const Json& linkType, const Json& linkId) {
    const QString type = linkType.is_string() ? jsonText(linkType) : QString();
    // A null id becomes an empty string here, which still counts as present in the Jump, unlike in
    // linkJump.
    const QString id = linkId.is_null() ? QString() : jsonText(linkId);
    if (type == QLatin1String("referral"))
        return Jump{QStringLiteral("referrals"), id};
    if (type == QLatin1String("responsibility"))
        return Jump{QStringLiteral("responsibility"), id};
    if (type == QLatin1String("provider"))
        return Jump{QStringLiteral("providers"), id};
    if (type == QLatin1String("finance"))
        return Jump{QStringLiteral("finance"), std::nullopt};
    return std::nullopt;
}

std::optional<Jump> linkJump(const Json& link) {
    if (!link.is_object())
        return std::nullopt;
    const QString tab = js(link, "tab");
    if (tab.isEmpty() || !tabForKey(tab))
        return std::nullopt;
    const Json& id = jv(link, "id");
    return Jump{tab, id.is_null() ? std::nullopt : std::optional<QString>(jsonText(id))};
}

QString presetChoice(const QMap<QString, QString>& local, const QString& localKey,
                     const QString& argument, const QStringList& words) {
    // contains decides, not a test for empty: a choice cleared to empty in the tab still beats the
    // argument.
    if (local.contains(localKey))
        return local.value(localKey);
    return words.contains(argument) ? argument : QString();
}

AttentionQuery attentionQuery(const QString& argument, const QMap<QString, QString>& local) {
    AttentionQuery q;
    QString presetStatus, presetPriority;
    // The prefix is 9 characters long, so priority:HIGH presets HIGH. One argument sets only one
    // of priority, escalated and status.
    if (argument.startsWith(QLatin1String("priority:")))
        presetPriority = argument.mid(9);
    else if (argument == QLatin1String("escalated"))
        q.escalated = true;
    else if (!argument.isEmpty())
        presetStatus = argument;
    q.status = local.contains(QStringLiteral("aStatus")) ? local.value(QStringLiteral("aStatus"))
                                                         : presetStatus;
    // An empty status, whether chosen or left out, falls back to UNRESOLVED, while an empty
    // priority stays empty.
    if (q.status.isEmpty())
        q.status = QStringLiteral("UNRESOLVED");
    q.priority = local.contains(QStringLiteral("aPriority"))
                     ? local.value(QStringLiteral("aPriority"))
                     : presetPriority;
    q.type = local.value(QStringLiteral("aType"));
    return q;
}

ExceptionOffer exceptionOffer(const Json& exception, bool canManage) {
    ExceptionOffer o;
    // Only a JSON true counts; a string or the number 1 leaves the exception inactive, with
    // nothing offered.
    const bool active = jv(exception, "active") == Json(true);
    o.sourceButton = active && jv(exception, "link").is_object();
    o.management =
        canManage && active && js(exception, "managementStatus") != QLatin1String("DISMISSED");
    // Built on management, so it is never offered without the right, on an inactive exception or
    // on a dismissed one.
    o.escalate = o.management && js(exception, "escalation") != QLatin1String("ESCALATED");
    return o;
}

std::optional<ExceptionAction> exceptionAction(const QString& action, const QString& assignee,
                                               const QString& reason) {
    if (action == QLatin1String("acknowledge"))
        return ExceptionAction{action, Json::object(), QStringLiteral("Acknowledged")};
    if (action == QLatin1String("escalate"))
        return ExceptionAction{action, Json::object(), QStringLiteral("Escalated")};
    if (action == QLatin1String("assign"))
        return ExceptionAction{
            action, {{"assigneeUserId", assignee.toStdString()}}, QStringLiteral("Assigned")};
    if (action == QLatin1String("dismiss"))
        return ExceptionAction{
            action, {{"reason", reason.trimmed().toStdString()}}, QStringLiteral("Dismissed")};
    return std::nullopt;
}

std::optional<QString> dismissReason(const QString& typed) {
    // Trimming comes before the length test, so two letters padded with spaces are refused.
    const QString reason = typed.trimmed();
    if (reason.size() < 3)
        return std::nullopt;
    return reason;
}
} // namespace network
