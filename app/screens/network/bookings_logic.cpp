/*
 * Turns the booking and request records sent by the server into what the network pages show, and
 * typed form text into what they send back. The functions keep no changing state and touch no
 * widgets, and the ones that compare with the clock take now as an argument, so the same input
 * gives the same answer. Small helpers for dates, money and presence carry the shared rules, and
 * the line builders join their results. Most unknown status codes fall through to a neutral result
 * and do not stop the page.
 */
#include "screens/network/bookings_logic.h"

#include "kit/common.h"
#include "kit/web_kit.h"
#include "kit/words.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace bookings {

namespace {

// An empty string counts as absent, just like a field that was left out.
bool present(const Json& record, std::string_view key) {
    return !js(record, key).isEmpty();
}

// The scheduled time as an instant; none when it does not read.
std::optional<QDateTime> scheduled(const Json& booking) {
    const QString at = js(booking, "scheduledFor");
    if (at.isEmpty())
        return std::nullopt;
    // Callers compare the result with now, so text that does not parse must give no value and not
    // an invalid date.
    auto parsed = parseIsoDateTime(at);
    if (!parsed || !parsed->isValid())
        return std::nullopt;
    return parsed;
}

// Puts commas between groups of three, working from the right: 1234567 becomes 1234,567 and then
// 1,234,567. The sign is added last so that it is not counted as a digit; -123 stays -123 and gets
// no comma.
QString grouped(qint64 whole) {
    QString digits = QString::number(whole < 0 ? -whole : whole);
    for (int i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    return (whole < 0 ? QStringLiteral("-") : QString()) + digits;
}

} // namespace

// Null gives an empty text, and a value that does not read as a date is shown as it came.
QString _fmt(const Json& value) {
    if (value.is_null())
        return {};
    const QString raw = jsonText(value);
    const auto at = parseIsoDateTime(raw);
    if (!at || !at->isValid())
        return raw;
    return dayDateTime(*at);
}

// Accepts the amount as a number or as text and shows it in whole units: "1500.5" with no currency
// becomes "UGX 1,501". Text that is not a number counts as 0.
QString _cur(const Json& amount, const Json& currency) {
    bool ok = false;
    double n = amount.is_number() ? amount.get<double>() : jsonText(amount).trimmed().toDouble(&ok);
    if (!amount.is_number() && !ok)
        n = 0;
    if (!std::isfinite(n))
        n = 0;
    QString code = currency.is_null() ? QString() : jsonText(currency).trimmed();
    if (code.isEmpty())
        code = QStringLiteral("UGX");
    return code + QLatin1Char(' ') + grouped(static_cast<qint64>(std::round(n)));
}

// A status outside this list appears as its own code on a white badge.
Badge bookingBadge(const Json& status) {
    const QString s = status.is_null() ? QString() : jsonText(status);
    if (s == QLatin1String("REQUESTED"))
        return {QStringLiteral("New request"), QStringLiteral("amber")};
    if (s == QLatin1String("ACCEPTED"))
        return {QStringLiteral("Accepted"), QStringLiteral("blue")};
    if (s == QLatin1String("CHECKED_IN"))
        return {QStringLiteral("Checked in"), QStringLiteral("green")};
    if (s == QLatin1String("COMPLETED"))
        return {QStringLiteral("Visit completed"), QStringLiteral("grey")};
    if (s == QLatin1String("CANCELLED"))
        return {QStringLiteral("Cancelled"), QStringLiteral("red")};
    if (s == QLatin1String("NO_SHOW"))
        return {QStringLiteral("No-show"), QStringLiteral("red")};
    return {s, QStringLiteral("white")};
}

// Looks the status up in a table built once, on the first call. An unlisted status keeps its code
// as the label, in grey.
Badge requestBadge(const Json& status) {
    const QString s = status.is_null() ? QString() : jsonText(status);
    static const QList<std::tuple<QString, QString, QString>> table = {
        {QStringLiteral("PENDING_HOSPITAL_REVIEW"), QStringLiteral("New request"),
         QStringLiteral("amber")},
        {QStringLiteral("QUOTATION_SENT"), QStringLiteral("Quotation sent"),
         QStringLiteral("grey")},
        {QStringLiteral("ACCEPTED_BY_PATIENT"), QStringLiteral("Accepted by patient"),
         QStringLiteral("amber")},
        {QStringLiteral("DECLINED_BY_PATIENT"), QStringLiteral("Declined by patient"),
         QStringLiteral("grey")},
        {QStringLiteral("CONFIRMED"), QStringLiteral("Confirmed"), QStringLiteral("grey")},
        {QStringLiteral("EXPIRED"), QStringLiteral("Expired"), QStringLiteral("grey")},
        {QStringLiteral("CANCELLED"), QStringLiteral("Cancelled"), QStringLiteral("grey")},
    };
    for (const auto& [word, label, tone] : table)
        if (word == s)
            return {label, tone};
    return {s, QStringLiteral("grey")};
}

Badge participationBadge(const Json& record) {
    // The flag outranks the status: an ACCEPTED hospital whose flag is not true falls through and
    // gets a grey "Accepted".
    if (jv(record, "acceptingBookings") == Json(true))
        return {QStringLiteral("Accepting Velmora bookings"), QStringLiteral("green")};
    const QString s = js(record, "status");
    // Needs its own wording, because the general rule below changes only the letter case and would
    // give "Not_accepted".
    if (s == QLatin1String("NOT_ACCEPTED"))
        return {QStringLiteral("Not joined"), QStringLiteral("grey")};
    if (s.isEmpty())
        return {QString(), QStringLiteral("grey")};
    // WITHDRAWN becomes "Withdrawn".
    return {s.left(1) + s.mid(1).toLower(), QStringLiteral("grey")};
}

QList<QPair<QString, QString>> statusChoices() {
    // The empty code stands for no filter.
    return {{QString(), QStringLiteral("All statuses")},
            {QStringLiteral("REQUESTED"), QStringLiteral("New requests")},
            {QStringLiteral("ACCEPTED"), QStringLiteral("Accepted")},
            {QStringLiteral("CHECKED_IN"), QStringLiteral("Checked in")},
            {QStringLiteral("CANCELLED"), QStringLiteral("Cancelled")},
            {QStringLiteral("NO_SHOW"), QStringLiteral("No-show")}};
}

QString emptyLine(bool filtered) {
    return QStringLiteral("No network bookings") +
           (filtered ? QStringLiteral(" match these filters") : QStringLiteral(" yet")) +
           QStringLiteral(".");
}

// Birth date and phone are added only when present, so no separator is left hanging.
QString patientFact(const Json& booking) {
    const Json r = jm(jv(booking, "requester"));
    QString out = js(r, "firstName") + QLatin1Char(' ') + js(r, "lastName");
    if (present(r, "dateOfBirth"))
        out += QStringLiteral(" · ") + js(r, "dateOfBirth");
    if (present(r, "phone"))
        out += QStringLiteral(" · ") + js(r, "phone");
    return out;
}

QString whenFact(const Json& booking) {
    QString out = _fmt(jv(booking, "scheduledFor"));
    // The count is a double, but QString::number prints 2.0 as "2", which gives "(rescheduled
    // 2×)".
    const double count = jn(jv(booking, "rescheduleCount"));
    if (count > 0)
        out += QStringLiteral(" (rescheduled ") + QString::number(count) + QStringLiteral("×)");
    return out;
}

// A linked hospital record takes precedence over a claimed ID, which is mentioned only while
// nothing is linked. Without either, the line says that no record is matched.
QString matchingLine(const Json& booking) {
    if (present(booking, "hospitalPatientId")) {
        // Any basis other than PROVISIONAL_CREATED, including a missing one, reads as "existing".
        const QString basis =
            js(booking, "associationBasis") == QLatin1String("PROVISIONAL_CREATED")
                ? QStringLiteral("provisional")
                : QStringLiteral("existing");
        const QString match = js(booking, "identityMatch");
        // Stays empty for any other identityMatch, so the sentence then makes no statement about
        // the ID.
        QString part;
        if (match == QLatin1String("CONFIRMED"))
            part = QStringLiteral(" (Velmora ID confirmed by a verified local link)");
        else if (match == QLatin1String("UNCONFIRMED"))
            part = QStringLiteral(" (claimed Velmora ID could not be confirmed)");
        return QStringLiteral("Matched to a ") + basis +
               QStringLiteral(" record at this hospital") + part + QStringLiteral(".");
    }
    if (present(jm(jv(booking, "requester")), "claimedVelmoraPatientId"))
        return QStringLiteral("A Velmora Patient ID was claimed. It is a hint only and does not "
                              "prove who the patient is.");
    return QStringLiteral("No patient record matched yet.");
}

QString cancelLine(const Json& booking) {
    if (js(booking, "bookingStatus") != QLatin1String("CANCELLED"))
        return {};
    // Only PATIENT names the patient; any other value, or none, reads as the hospital.
    QString out =
        QStringLiteral("Cancelled by ") + (js(booking, "cancelledBy") == QLatin1String("PATIENT")
                                               ? QStringLiteral("the patient")
                                               : QStringLiteral("the hospital"));
    if (present(booking, "cancelledAt"))
        out += QStringLiteral(" on ") + _fmt(jv(booking, "cancelledAt"));
    if (present(booking, "cancelReason"))
        out += QStringLiteral(": ") + js(booking, "cancelReason");
    return out;
}

// Returns a warning for a booking that stopped halfway, or nothing. It covers a check-in without a
// visit and an accepted booking whose time is well past.
std::optional<QString> _incomplete(const Json& booking, const QDateTime& now) {
    const QString status = js(booking, "bookingStatus");
    if (status == QLatin1String("CHECKED_IN") && !present(booking, "visitId"))
        return QStringLiteral("Checked in but no visit is linked. Contact support with the "
                              "reference.");
    if (status == QLatin1String("ACCEPTED")) {
        const auto at = scheduled(booking);
        // Allows two hours of grace. For a 10:00 appointment there is no warning at exactly 12:00,
        // but there is one a second later. A time that does not read gives no warning.
        if (at && *at < now.addSecs(-7200))
            return QStringLiteral("Appointment time has passed and the patient was not checked "
                                  "in.");
    }
    return std::nullopt;
}

QString historyLine(const Json& entry) {
    QString out = QStringLiteral("• ") + _fmt(jv(entry, "at")) + QStringLiteral(" · ") +
                  codeLabel(js(entry, "type")).toLower();
    // The event type is put into words, but the new state after the arrow is shown as its raw
    // code.
    if (present(entry, "to"))
        out += QStringLiteral(" → ") + js(entry, "to");
    return out;
}

// Chooses the actions for one booking card; the order of the list is the order they are added in.
// Accept needs REQUESTED, matching and check-in split the ACCEPTED state between them, and History
// is there for every status.
QList<CardButton> cardButtons(const Json& booking, bool historyOpen, const QDateTime& now) {
    using K = CardButton::Kind;
    const QString status = js(booking, "bookingStatus");
    const bool requested = status == QLatin1String("REQUESTED");
    const bool accepted = status == QLatin1String("ACCEPTED");
    const bool matched = present(booking, "hospitalPatientId");
    QList<CardButton> out;
    if (requested)
        out << CardButton{QStringLiteral("accept"), QStringLiteral("Accept booking")};
    // An accepted booking gets either this button or the check-in button, never both: a hospital
    // record must be linked before the normal check-in is offered.
    if (accepted && !matched)
        out << CardButton{QStringLiteral("match"), QStringLiteral("Match or register patient")};
    if (accepted && matched)
        out << CardButton{QStringLiteral("checkIn"),
                          QStringLiteral("Confirm arrival and check in")};
    // Offered without a matched record and even before the booking is accepted.
    if (requested || accepted)
        out << CardButton{QStringLiteral("emergency"), QStringLiteral("Emergency check-in"),
                          K::Danger};
    // Depends on the linked visit alone and not on the status.
    if (present(booking, "visitId"))
        out << CardButton{QStringLiteral("openVisit"), QStringLiteral("Open visit"), K::Secondary,
                          false};
    if (requested || accepted)
        out << CardButton{QStringLiteral("reschedule"), QStringLiteral("Reschedule"), K::Outline}
            << CardButton{QStringLiteral("cancel"), QStringLiteral("Cancel"), K::Outline};
    if (accepted) {
        const auto at = scheduled(booking);
        // No grace period here, unlike in _incomplete: for a 10:00 appointment the button is there
        // at 10:30, while the overdue warning is not yet shown.
        if (at && *at < now)
            out << CardButton{QStringLiteral("noShow"), QStringLiteral("No-show"), K::Outline};
    }
    out << CardButton{QStringLiteral("history"),
                      historyOpen ? QStringLiteral("Hide history") : QStringLiteral("History"),
                      K::Ghost, false};
    return out;
}

// Maps the request's status to the three flags of RequestActions, in the order its fields are
// declared. CONFIRMED and CANCELLED turn all three off, and an unknown status leaves just the last
// one on.
RequestActions requestActions(const Json& request) {
    const QString s = js(request, "status");
    const Json price = jv(request, "price");
    // The FIXED type alone is not enough: the price must be an object with an amount, or a new
    // request does not get the second flag.
    const bool fixed = js(request, "pricingType") == QLatin1String("FIXED") && price.is_object() &&
                       !jv(price, "amount").is_null();
    if (s == QLatin1String("PENDING_HOSPITAL_REVIEW"))
        return {true, fixed, true};
    if (s == QLatin1String("QUOTATION_SENT") || s == QLatin1String("DECLINED_BY_PATIENT") ||
        s == QLatin1String("EXPIRED"))
        return {true, false, true};
    if (s == QLatin1String("ACCEPTED_BY_PATIENT"))
        return {false, true, true};
    if (s == QLatin1String("CONFIRMED") || s == QLatin1String("CANCELLED"))
        return {false, false, false};
    return {false, false, true};
}

// Joins name, phone, time and reference. Phone and cart reference are added only when present; the
// time and reference parts are always written.
QString requestPatientLine(const Json& request) {
    const Json p = jm(jv(request, "patient"));
    QString out = js(p, "firstName") + QLatin1Char(' ') + js(p, "lastName");
    if (present(p, "phone"))
        out += QStringLiteral(" · ") + js(p, "phone");
    out += QStringLiteral(" · ") + _fmt(jv(request, "scheduledFor")) + QStringLiteral(" · ") +
           js(request, "reference");
    if (present(request, "cartReference"))
        out += QStringLiteral(" · Cart ") + js(request, "cartReference") +
               QStringLiteral(" (quoted separately)");
    return out;
}

QString requestPickupLine(const Json& request) {
    const Json d = jm(jv(request, "details"));
    // A request without a pickup address has no such line, and the empty text tells the caller so.
    if (!present(d, "pickupAddress"))
        return {};
    QString out = QStringLiteral("Pickup: ") + js(d, "pickupAddress") + QStringLiteral(" → ") +
                  js(d, "destinationAddress");
    // The distance is always commented on, so a missing one is not mistaken for a short trip.
    out += present(request, "distanceKm")
               ? QStringLiteral(" (") + js(request, "distanceKm") + QStringLiteral(" km by road)")
               : QStringLiteral(" (distance not calculated)");
    if (jv(d, "emergency") == Json(true))
        out += QStringLiteral(" · EMERGENCY");
    return out;
}

// Empty unless the request has a patient address. Units follow the pricing type: 3 units read "3
// day(s)" for PER_DAY and "3 visit(s)" for any other type.
QString requestLocationLine(const Json& request) {
    const Json d = jm(jv(request, "details"));
    if (!present(d, "patientAddress"))
        return {};
    QString out =
        QStringLiteral("Location: ") + js(d, "patientAddress") + QStringLiteral(" · ") +
        js(d, "careType") + QStringLiteral(" · ") + js(d, "units") + QLatin1Char(' ') +
        (js(request, "pricingType") == QLatin1String("PER_DAY") ? QStringLiteral("day(s)")
                                                                : QStringLiteral("visit(s)"));
    if (present(d, "schedule"))
        out += QStringLiteral(" · ") + js(d, "schedule");
    return out;
}

QString requestSummary(const Json& request) {
    const Json est = jv(request, "estimate");
    QString out = est.is_object() ? QStringLiteral("Estimated total ") +
                                        _cur(jv(est, "amount"), jv(est, "currency"))
                                  : QStringLiteral("No estimate: quotation needed");
    const JsonList quotes = jl(jv(request, "quotations"));
    if (!quotes.isEmpty()) {
        // The first entry is presented as the latest, so this relies on the list arriving newest
        // first.
        const Json& q = quotes.first();
        out += QStringLiteral(" · Latest quotation ") +
               _cur(jv(q, "totalAmount"), jv(q, "currency")) + QStringLiteral(" (rev ") +
               js(q, "revision") + QStringLiteral(", ") + js(q, "status").toLower() +
               QStringLiteral(")");
    }
    return out;
}

// The text a quotation's price field starts with. The estimate wins over the listed price, and an
// estimate whose amount is null falls back to that price.
QString quotedPriceStart(const Json& request) {
    const Json est = jv(request, "estimate");
    if (est.is_object() && !jv(est, "amount").is_null())
        return js(est, "amount");
    const Json price = jv(request, "price");
    if (price.is_object())
        return js(price, "amount");
    return {};
}

std::optional<double> quotedPrice(const QString& text) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v) || v <= 0)
        return std::nullopt;
    return v;
}

// Converts the typed charge rows to JSON, in the same order. A row is skipped only when both label
// and amount are empty; a label without a readable amount is kept with amount 0.
Json chargeRows(const QList<QPair<QString, QString>>& rows) {
    Json out = Json::array();
    for (const auto& [label, amountText] : rows) {
        const QString amount = amountText.trimmed();
        if (label.isEmpty() && amount.isEmpty())
            continue;
        Json value = 0;
        bool whole = false;
        // Whole numbers are tried first so that they stay integers in the JSON: "5000" is sent as
        // 5000 and "12.5" as a double.
        const qlonglong n = amount.toLongLong(&whole);
        if (whole) {
            value = n;
        } else {
            bool ok = false;
            const double d = amount.toDouble(&ok);
            if (ok && std::isfinite(d))
                value = d;
        }
        out.push_back({{"label", label.toStdString()}, {"amount", value}});
    }
    return out;
}

// Text that is not a whole number, such as "" or "7.5", means 7 days. Numbers are held between 1
// and 90, so "0" gives 1 and "120" gives 90.
int validityDays(const QString& text) {
    bool ok = false;
    const int days = text.trimmed().toInt(&ok);
    if (!ok)
        return 7;
    return std::clamp(days, 1, 90);
}

Json quotationBody(const QString& price, const QList<QPair<QString, QString>>& charges,
                   const QString& notes, const QString& days, const QDateTime& now) {
    // The Z in the format is a plain letter, so the time must already be UTC for the text to be
    // true. From 08:00 UTC on 1 March, an empty days field gives 08:00 UTC on 8 March.
    const QString expires = now.toUTC()
                                .addDays(validityDays(days))
                                .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
    // A price that quotedPrice refuses goes out as 0, so a caller that wants to stop there has to
    // test quotedPrice beforehand.
    return {{"baseAmount", quotedPrice(price).value_or(0)},
            {"additionalCharges", chargeRows(charges)},
            {"notes", notes.toStdString()},
            {"expiresAt", expires.toStdString()}};
}

// Reads date and time as local to this computer and drops the seconds: 14:05:42 on a machine at
// UTC+3 becomes 11:05:00.000Z.
QString utcMoment(QDate date, QTime time) {
    return QDateTime(date, QTime(time.hour(), time.minute()))
        .toUTC()
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// Offers the moves allowed from the current status, and only to the two roles named below; anyone
// else gets an empty list. ACCEPTED leads to Pause and Withdraw, SUSPENDED to Accept and Withdraw,
// and NOT_ACCEPTED or WITHDRAWN to Accept alone.
QList<ParticipationButton> participationButtons(const Json& record,
                                                const std::optional<QString>& role) {
    if (!role ||
        (*role != QLatin1String("ORG_ADMIN") && *role != QLatin1String("INSTITUTIONAL_OWNER")))
        return {};
    const QString s = js(record, "status");
    QList<ParticipationButton> out;
    if (s != QLatin1String("ACCEPTED"))
        out << ParticipationButton{QStringLiteral("ACCEPTED"),
                                   QStringLiteral("Accept network participation"), true,
                                   jv(record, "networkEnabled") == Json(true)};
    if (s == QLatin1String("ACCEPTED"))
        out << ParticipationButton{QStringLiteral("SUSPENDED"), QStringLiteral("Pause")};
    if (s != QLatin1String("NOT_ACCEPTED") && s != QLatin1String("WITHDRAWN"))
        out << ParticipationButton{QStringLiteral("WITHDRAWN"), QStringLiteral("Withdraw")};
    return out;
}

// Gives the title and body of the confirmation for a target status, using the codes
// participationButtons hands out. Any target other than ACCEPTED or SUSPENDED gets the withdrawal
// question, so a new target needs its own case here.
QPair<QString, QString> participationQuestion(const QString& target) {
    if (target == QLatin1String("ACCEPTED"))
        return {QStringLiteral("Accept Velmora network participation?"),
                QStringLiteral("Eligible practitioners at this hospital can then receive Velmora "
                               "patient bookings. Your own patients and workflow are not "
                               "affected. No fees are created by bookings.")};
    const QString body = QStringLiteral("No new Velmora bookings will be accepted. Emergency care "
                                        "and existing visits are not affected.");
    if (target == QLatin1String("SUSPENDED"))
        return {QStringLiteral("Pause Velmora bookings?"), body};
    return {QStringLiteral("Withdraw from Velmora network?"), body};
}

} // namespace bookings
