// The network bookings page's rules that need no widget: the date and money texts, the booking
// card's badge, lines and buttons, the handover warning, the service requests' actions and the
// quotation's body, and the participation card's badge and switches.
#pragma once

#include "json.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QTime>

#include <optional>

namespace bookings {

// "07 Mar 2025, 14:05" in local time; a value that reads as no date-time as it stands; the
// empty text for nothing.
QString _fmt(const Json& value);
// "UGX 1,234,568": the amount to the whole unit (halves away from zero), grouped by threes,
// after the currency (UGX when none).
QString _cur(const Json& amount, const Json& currency);

// A badge's words and its colour group: amber, blue, green, grey, red, purple or white.
struct Badge {
    QString text;
    QString tone;
};
Badge bookingBadge(const Json& status);
Badge requestBadge(const Json& status);
Badge participationBadge(const Json& record);

// The status filter's choices: value and label, "All statuses" first.
QList<QPair<QString, QString>> statusChoices();
// "No network bookings yet." or "... match these filters.".
QString emptyLine(bool filtered);

// The card's texts.
QString patientFact(const Json& booking);
QString whenFact(const Json& booking);
QString matchingLine(const Json& booking);
// The red line of a cancelled booking; empty otherwise.
QString cancelLine(const Json& booking);
// The incomplete-handover warning, or none.
std::optional<QString> _incomplete(const Json& booking, const QDateTime& now);
// One history entry: "• <when> · <type> → <to>".
QString historyLine(const Json& entry);

// A card button: its key (accept, match, checkIn, emergency, openVisit, reschedule, cancel,
// noShow, history), label and kind; guarded buttons wait while an action runs.
struct CardButton {
    enum class Kind { Filled, Danger, Secondary, Outline, Ghost };
    QString key;
    QString label;
    Kind kind = Kind::Filled;
    bool guarded = true;
};
QList<CardButton> cardButtons(const Json& booking, bool historyOpen, const QDateTime& now);

// What a service request offers.
struct RequestActions {
    bool quote = false;
    bool confirm = false;
    bool decline = false;
};
RequestActions requestActions(const Json& request);
// The request panel's lines (empty when the request has nothing for that line).
QString requestPatientLine(const Json& request);
QString requestPickupLine(const Json& request);
QString requestLocationLine(const Json& request);
QString requestSummary(const Json& request);
// The quoted price's starting text: the estimate's amount, else the price's, else empty.
QString quotedPriceStart(const Json& request);
// The quoted price as a number above 0, or none.
std::optional<double> quotedPrice(const QString& text);
// The charge rows as sent: a row with both texts empty left out, the amount a whole number
// when it reads as one, else a decimal, 0 when it does not read.
Json chargeRows(const QList<QPair<QString, QString>>& rows);
// The validity in days: 7 when it does not read, then held between 1 and 90.
int validityDays(const QString& text);
// The quotation's body, its expiry counted from now.
Json quotationBody(const QString& price, const QList<QPair<QString, QString>>& charges,
                   const QString& notes, const QString& days, const QDateTime& now);

// A moment as sent: the local date and time in UTC, ISO 8601 with milliseconds and "Z".
QString utcMoment(QDate date, QTime time);

// The participation switches for the recorded status and the page's role.
struct ParticipationButton {
    QString status; // the status it sends
    QString label;
    bool filled = false;
    bool enabled = true;
};
QList<ParticipationButton> participationButtons(const Json& record,
                                                const std::optional<QString>& role);
// The confirm dialog's title and body for a target status.
QPair<QString, QString> participationQuestion(const QString& target);

} // namespace bookings
