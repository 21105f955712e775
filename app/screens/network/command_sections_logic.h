// The rules of the command centre's sections that need no widget: how durations, medians and
// rates read, the funnel's shares and bars, where a link goes, which filters a view's argument
// presets, and what an exception offers.
#pragma once

#include "json.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace network {

// Seconds as "45 s", "2 min", "1.5 h" or "1.0 d"; "N/A" for no number or below 0.
QString _dur(const Json& seconds);
// A timing {median, n} as "2.0 h (n=12)"; "N/A" when no object, n is 0 or no median.
QString _stat(const Json& timing);
// A fraction as "76%"; "N/A" for no number.
QString _pct(const Json& rate);
// A whole number rounded with halves away from zero.
qint64 roundHalfAway(double value);

// A count as the funnel reads it: a number, else 0.
double countOf(const Json& value);
// The share of the first stage: "75%", or "N/A" when the base is not above 0.
QString funnelShare(const Json& count, const Json& base);
// The bar's width in pixels: count / largest x 120, the largest being at least 1.
int funnelBar(const Json& count, double largest);
// The greatest count of the stages, at least 1.
double funnelLargest(const Json& stages);

// A jump to a tab of the network page with an optional record id.
struct Jump {
    QString tab;
    std::optional<QString> id;
};
// The activity feed's "Open": by the event's link type; none for a type it does not know.
std::optional<Jump> activityJump(const Json& linkType, const Json& linkId);
// A "link" object {tab, id} of a compliance item or an exception; none when it names no tab
// of the network page.
std::optional<Jump> linkJump(const Json& link);

// The compliance filters: the choice made in the tab wins, else the argument when it is one
// of the words, else empty.
QString presetChoice(const QMap<QString, QString>& local, const QString& localKey,
                     const QString& argument, const QStringList& words);

// The attention list's filters for a view argument and the choices made in the tab.
struct AttentionQuery {
    QString status, priority, type;
    bool escalated = false;
};
AttentionQuery attentionQuery(const QString& argument, const QMap<QString, QString>& local);

// What the exception view offers, by the exception's state and the user's right.
struct ExceptionOffer {
    bool sourceButton = false;
    bool management = false;
    bool escalate = false;
};
ExceptionOffer exceptionOffer(const Json& exception, bool canManage);
// A management action of an exception: its path word, the body it sends and its toast.
struct ExceptionAction {
    QString action;
    Json body;
    QString toast;
};
// The action for the word with the chosen manager and the typed reason (trimmed); none for a
// word the exceptions do not have.
std::optional<ExceptionAction> exceptionAction(const QString& action, const QString& assignee = {},
                                               const QString& reason = {});

// The dismissal reason as sent (trimmed), or none when it is shorter than 3 characters.
std::optional<QString> dismissReason(const QString& typed);

} // namespace network
