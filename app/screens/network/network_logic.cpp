/*
 * Works out request paths, display texts and choices for the network pages from plain values and
 * JSON replies, without widgets or requests. The lists it holds are constant; filters and view
 * keys are kept by the screens and passed in. _qs() turns filters into a query, splitView() and
 * sectionShows() settle which section is drawn and offered, and openTarget() names the tab a row
 * leads to. Codes are compared letter for letter, case included.
 */
#include "screens/network/network_logic.h"

#include "kit/common.h"
#include "kit/web_kit.h"
#include "kit/words.h"

#include <QTimeZone>

#include <cmath>

namespace network {

namespace {

// The parts must be encoded already. With none the path stays bare, without a trailing question
// mark.
QString joinQuery(const QString& path, const QStringList& parts) {
    return parts.isEmpty() ? path : path + QLatin1Char('?') + parts.join(QLatin1Char('&'));
}

} // namespace

// ---- The network page ----

std::optional<int> tabForKey(const QString& key) {
    // The numbers are positions in tabLabels(): "credentials" gives 2, which is Credential Review.
    // Moving a label there means changing its number here. Position 0, the command centre, has no
    // key, and an unknown key gives no tab.
    static const QList<QPair<QString, int>> table = {
        {QStringLiteral("practitioners"), 1},   {QStringLiteral("credentials"), 2},
        {QStringLiteral("licensing"), 3},       {QStringLiteral("contracts"), 4},
        {QStringLiteral("providers"), 5},       {QStringLiteral("hospitals"), 6},
        {QStringLiteral("agreements"), 7},      {QStringLiteral("services"), 8},
        {QStringLiteral("consent"), 9},         {QStringLiteral("continuity"), 10},
        {QStringLiteral("referrals"), 11},      {QStringLiteral("finance"), 12},
        {QStringLiteral("responsibility"), 13}, {QStringLiteral("ai"), 14},
    };
    for (const auto& [word, tab] : table)
        if (word == key)
            return tab;
    return std::nullopt;
}

const QStringList& tabLabels() {
    static const QStringList labels = {
        QStringLiteral("Command Centre"),    QStringLiteral("Practitioners"),
        QStringLiteral("Credential Review"), QStringLiteral("Licensing"),
        QStringLiteral("Contracts"),         QStringLiteral("Partner Providers"),
        QStringLiteral("Hospitals"),         QStringLiteral("Provider Agreements"),
        QStringLiteral("Service Directory"), QStringLiteral("Consent & Access"),
        QStringLiteral("Care Continuity"),   QStringLiteral("Referrals"),
        QStringLiteral("Finance"),           QStringLiteral("Care responsibility"),
        QStringLiteral("AI advisory"),
    };
    return labels;
}

// A search of blanks alone is left out. Status ACTIVE with the search " lim " gives
// /api/network/practitioners?status=ACTIVE&q=lim.
QString practitionersPath(const QString& status, const QString& search) {
    QStringList parts;
    if (!status.isEmpty())
        parts << QStringLiteral("status=") + queryValue(status);
    const QString q = search.trimmed();
    if (!q.isEmpty())
        parts << QStringLiteral("q=") + queryValue(q);
    return joinQuery(QStringLiteral("/api/network/practitioners"), parts);
}

// statusActions() spells out the same codes, so a code renamed here must be renamed there too.
const QStringList& networkStatuses() {
    static const QStringList words = {
        QStringLiteral("DRAFT"),        QStringLiteral("APPLICATION_SUBMITTED"),
        QStringLiteral("UNDER_REVIEW"), QStringLiteral("VERIFIED"),
        QStringLiteral("ACTIVE"),       QStringLiteral("SUSPENDED"),
        QStringLiteral("EXPIRED"),      QStringLiteral("REJECTED"),
        QStringLiteral("TERMINATED"),
    };
    return words;
}

const QStringList& relationships() {
    static const QStringList words = {QStringLiteral("INTERNAL"),
                                      QStringLiteral("INDEPENDENT_CONTRACTOR"),
                                      QStringLiteral("PARTNER_FACILITY"), QStringLiteral("OTHER")};
    return words;
}

const QStringList& credentialTypes() {
    static const QStringList words = {
        QStringLiteral("PROFESSIONAL_REGISTRATION"),  QStringLiteral("ANNUAL_PRACTISING_LICENCE"),
        QStringLiteral("SPECIALIST_REGISTRATION"),    QStringLiteral("DEGREE"),
        QStringLiteral("POSTGRADUATE_QUALIFICATION"), QStringLiteral("IDENTIFICATION"),
        QStringLiteral("PROFESSIONAL_INDEMNITY"),     QStringLiteral("OTHER"),
    };
    return words;
}

// UNDER_REVIEW becomes "Under review". Text that reads "null" counts as empty, and the empty case
// has to leave before t[0], which needs at least one character. Unlike _pretty(), this gives an
// empty text and no dash.
QString codeWord(const Json& value) {
    QString t = valueText(value);
    if (t.isEmpty() || t == QLatin1String("null"))
        return QString();
    t = t.toLower().replace(QLatin1Char('_'), QLatin1Char(' '));
    t[0] = t[0].toUpper();
    return t;
}

// Collects the rows whose from list holds the status, in the table's order. VERIFIED gets
// Activate, Suspend and Terminate; TERMINATED stands in no from list and gets nothing.
QList<StatusAction> statusActions(const QString& s) {
    struct Row {
        StatusAction action;
        QStringList from;
    };
    // The third value is set on the rows that suspend, reject or terminate and left at its default
    // on the others.
    static const QList<Row> table = {
        {{QStringLiteral("SUBMIT"), QStringLiteral("Submit application")},
         {QStringLiteral("DRAFT"), QStringLiteral("REJECTED")}},
        {{QStringLiteral("START_REVIEW"), QStringLiteral("Start review")},
         {QStringLiteral("APPLICATION_SUBMITTED")}},
        {{QStringLiteral("VERIFY"), QStringLiteral("Verify practitioner")},
         {QStringLiteral("UNDER_REVIEW")}},
        {{QStringLiteral("ACTIVATE"), QStringLiteral("Activate")}, {QStringLiteral("VERIFIED")}},
        {{QStringLiteral("SUSPEND"), QStringLiteral("Suspend"), true},
         {QStringLiteral("ACTIVE"), QStringLiteral("VERIFIED")}},
        {{QStringLiteral("REINSTATE"), QStringLiteral("Reinstate")},
         {QStringLiteral("SUSPENDED"), QStringLiteral("EXPIRED")}},
        {{QStringLiteral("REJECT"), QStringLiteral("Reject application"), true},
         {QStringLiteral("APPLICATION_SUBMITTED"), QStringLiteral("UNDER_REVIEW")}},
        {{QStringLiteral("TERMINATE"), QStringLiteral("Terminate"), true},
         {QStringLiteral("ACTIVE"), QStringLiteral("VERIFIED"), QStringLiteral("SUSPENDED"),
          QStringLiteral("EXPIRED")}},
    };
    QList<StatusAction> out;
    for (const Row& row : table)
        if (row.from.contains(s))
            out << row.action;
    return out;
}

// An empty result means there is no invitation to offer, which holds for every account state but
// these three.
QString inviteLabel(const QString& accountStatus) {
    if (accountStatus == QLatin1String("NONE"))
        return QStringLiteral("Send invitation");
    if (accountStatus == QLatin1String("INVITED") ||
        accountStatus == QLatin1String("INVITATION_EXPIRED"))
        return QStringLiteral("Resend invitation");
    return QString();
}

QString inviteSentence(const Json& reply) {
    // Only a mail that left is "emailed"; a queued or unconfigured mail says so in the
    // service's own sentence.
    if (js(reply, "emailStatus") == QLatin1String("SENT"))
        return QStringLiteral("Invitation emailed.");
    // The fallback says only that the invitation exists, not that a mail went out.
    const QString message = js(reply, "message");
    return message.isEmpty() ? QStringLiteral("Invitation created") : message;
}

// "English, , Malay" gives two entries. Order and repeats stay as typed.
QStringList languagesOf(const QString& text) {
    QStringList out;
    for (const QString& piece : text.split(QLatin1Char(','))) {
        const QString t = piece.trimmed();
        if (!t.isEmpty())
            out << t;
    }
    return out;
}

Json feeOf(const QString& text) {
    bool ok = false;
    const double fee = text.trimmed().toDouble(&ok);
    if (text.trimmed().isEmpty() || !ok || !std::isfinite(fee))
        return nullptr;
    // Whole amounts go out as integers, so "150" and "150.0" both give 150, while "150.5" keeps
    // its fraction. The bound lies below 2^53, up to which a double holds every whole number
    // exactly, and well inside qint64, so the cast loses nothing.
    if (fee == std::floor(fee) && std::fabs(fee) < 9e15)
        return static_cast<qint64>(fee);
    return fee;
}

// The text is not trimmed, so a single blank is sent as a blank and not as null.
Json textOrNull(const QString& text) {
    if (text.isEmpty())
        return nullptr;
    return text.toStdString();
}

// ---- The command centre ----

QString filterValue(const Filters& filters, const QString& key) {
    // A filter that was never set and one set to empty read the same.
    for (const auto& [k, v] : filters)
        if (k == key)
            return v;
    return QString();
}

// Changes a known key in place and appends a new one, so the keys keep their order. The command
// centre uses the finished path as its cache key, where another order would count as another
// request. Clearing a filter stores an empty text, which _qs() skips.
void putFilter(Filters& filters, const QString& key, const QString& value) {
    for (auto& entry : filters)
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    filters.append({key, value});
}

// A filled extra replaces the filter of the same key; an empty one is skipped and so cannot clear
// it. Filters with preset LAST_7_DAYS and an empty status, plus the extra page 2, give
// "?preset=LAST_7_DAYS&page=2". With withFilters false the extras stand alone. Keys are written as
// they are, only values are encoded.
QString _qs(const Filters& filters, const QList<QPair<QString, Json>>& extra, bool withFilters) {
    Filters map;
    if (withFilters)
        map = filters;
    for (const auto& [key, value] : extra) {
        const QString text = valueText(value);
        if (text.isEmpty())
            continue;
        putFilter(map, key, text);
    }
    QStringList parts;
    for (const auto& [key, value] : map)
        if (!value.isEmpty())
            parts << key + QLatin1Char('=') + queryValue(value);
    return parts.isEmpty() ? QString() : QLatin1Char('?') + parts.join(QLatin1Char('&'));
}

// PATIENT_ARRIVED becomes "Patient arrived". Empty text leaves early with a dash, which also keeps
// t[0] inside the text.
QString _pretty(const Json& value) {
    QString t = valueText(value).replace(QLatin1Char('_'), QLatin1Char(' ')).toLower();
    if (t.isEmpty())
        return QStringLiteral("—");
    t[0] = t[0].toUpper();
    return t;
}

// Shows the time in UTC and says so, whatever the machine's zone. Empty or unreadable values give
// a dash.
QString _when(const Json& value) {
    const QString text = valueText(value);
    if (text.isEmpty())
        return QStringLiteral("—");
    const std::optional<QDateTime> at = parseIsoDateTime(text);
    if (!at || !at->isValid())
        return QStringLiteral("—");
    const QDateTime utc = at->toUTC();
    return dayDate(utc.date()) + QStringLiteral(", ") + utc.toString(QStringLiteral("HH:mm")) +
           QStringLiteral(" UTC");
}

QString PagerState::text() const {
    return QString::number(total) + QStringLiteral(" total · page ") + QString::number(page) +
           QStringLiteral(" of ") + QString::number(pages);
}

PagerState pagerOf(const Json& reply, qint64 page) {
    PagerState p;
    p.total = static_cast<qint64>(std::trunc(jn(jv(reply, "total"))));
    // The lower bound keeps the division below from dividing by zero when the limit is 0.
    p.limit = std::clamp<qint64>(static_cast<qint64>(std::trunc(jn(jv(reply, "limit")))), 1, 1000);
    // Taken from the caller as it is, neither read from the reply nor held to the page count.
    p.page = page;
    // Rounds up: 45 rows at 20 a page give (45 + 19) / 20 = 3. No rows still make one page, so the
    // text reads "0 total · page 1 of 1".
    const qint64 pages = p.total <= 0 ? 0 : (p.total + p.limit - 1) / p.limit;
    p.pages = std::clamp<qint64>(pages, 1, 100000);
    return p;
}

// The tab words returned are keys of tabForKey(). Kinds not named here go by the row's referralId;
// without one the default target comes back, which names no tab.
OpenTarget openTarget(const QString& kind, const Json& row) {
    const auto idOf = [&row](const char* key) -> std::optional<QString> {
        const QString id = valueText(jv(row, key));
        if (id.isEmpty())
            return std::nullopt;
        return id;
    };
    if (kind == QLatin1String("resp"))
        return {true, QStringLiteral("responsibility"), idOf("id")};
    if (kind == QLatin1String("provider") || kind == QLatin1String("location")) {
        // A location opens the page of its provider, so providerId comes first; a row without it
        // is opened by its own id.
        std::optional<QString> id = idOf("providerId");
        return {true, QStringLiteral("providers"), id ? id : idOf("id")};
    }
    if (kind == QLatin1String("practitioner"))
        return {true, QStringLiteral("practitioners"), idOf("id")};
    // Care continuity opens as a whole, with no record chosen.
    if (kind == QLatin1String("transfer"))
        return {true, QStringLiteral("continuity"), std::nullopt};
    const std::optional<QString> referral = idOf("referralId");
    if (!referral)
        return {};
    return {true, QStringLiteral("referrals"), referral};
}

// Cuts at the first colon only, so the argument may hold colons itself: "list:a:b" gives "list"
// and "a:b". Without a colon the argument is empty.
QPair<QString, QString> splitView(const QString& view) {
    const int colon = view.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return {view, QString()};
    return {view.left(colon), view.mid(colon + 1)};
}

bool sectionShows(const QString& key, const Json& home) {
    if (key == QLatin1String("home") || key == QLatin1String("activity"))
        return true;
    // The entry only has to be present, whatever its value; the sections below need a true.
    if (key == QLatin1String("attention"))
        return home.is_object() && home.contains("attention");
    const Json sections = jm(jv(home, "sections"));
    // Only the boolean true switches a section on; a 1, the text "true" or a missing entry does
    // not.
    const auto on = [&sections](const char* k) { return jv(sections, k) == Json(true); };
    if (key == QLatin1String("compliance"))
        return on("compliance");
    if (key == QLatin1String("finance"))
        return on("finance");
    // Flow, providers, practitioners, services and metrics share this one switch.
    return on("operations");
}

// ---- Referrals ----

QString referralsPath(const QString& status, const QString& urgency, const QString& search,
                      bool actionRequiredOnly) {
    QStringList parts;
    if (!status.isEmpty())
        parts << QStringLiteral("status=") + queryValue(status);
    if (!urgency.isEmpty())
        parts << QStringLiteral("urgency=") + queryValue(urgency);
    const QString q = search.trimmed();
    if (!q.isEmpty())
        parts << QStringLiteral("q=") + queryValue(q);
    // Left out when not set, rather than sent as false.
    if (actionRequiredOnly)
        parts << QStringLiteral("actionRequired=true");
    return joinQuery(QStringLiteral("/api/network/referrals"), parts);
}

// Differs from _when() in that the parsed time goes to dayDateTime() without a conversion to UTC
// here.
QString _dt(const Json& value) {
    const QString text = valueText(value);
    if (text.isEmpty())
        return QStringLiteral("—");
    const std::optional<QDateTime> at = parseIsoDateTime(text);
    if (!at || !at->isValid())
        return QStringLiteral("—");
    return dayDateTime(*at);
}

namespace {
// An appointment is kept as text with a blank between date and time, such as "2025-03-04 14:30".
// Text without a blank is taken as a date alone.
QString datePart(const QString& appointment) {
    return appointment.section(QLatin1Char(' '), 0, 0);
}
// Empty when there is no blank; the callers then put 09:00 in its place.
QString timePart(const QString& appointment) {
    const int space = appointment.lastIndexOf(QLatin1Char(' '));
    return space < 0 ? QString() : appointment.mid(space + 1);
}
} // namespace

QString appointmentWithDate(const QString& appointment, QDate date) {
    // The time already chosen is kept: "2025-03-04 14:30" moved to 6 March gives "2025-03-06
    // 14:30".
    const QString time = timePart(appointment);
    return date.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ') +
           (time.isEmpty() ? QStringLiteral("09:00") : time);
}

// Keeps the date already chosen. When the time is picked first there is none, and the caller's
// today fills in.
QString appointmentWithTime(const QString& appointment, QTime time, QDate today) {
    const QString date = appointment.isEmpty() ? today.toString(QStringLiteral("yyyy-MM-dd"))
                                               : datePart(appointment);
    return date + QLatin1Char(' ') + time.toString(QStringLiteral("HH:mm"));
}

// Reads the appointment as the machine's local time: "2025-03-04 09:00" in a zone eight hours
// ahead of UTC gives 2025-03-04T01:00:00.000Z. The date part has to be in yyyy-MM-dd form.
QString scheduledAtUtc(const QString& appointment) {
    const QDate date = QDate::fromString(datePart(appointment), QStringLiteral("yyyy-MM-dd"));
    QString time = timePart(appointment);
    if (time.isEmpty())
        time = QStringLiteral("09:00");
    const QTime t = QTime::fromString(time, QStringLiteral("HH:mm"));
    // A time that cannot be read falls back to nine o'clock, just as a missing one does.
    const QDateTime local(date, t.isValid() ? t : QTime(9, 0));
    // The format writes no zone, so the Z is added by hand; it is right only because toUTC() ran
    // first.
    return local.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

// Lists the states that rule cancelling out, so any other status, even an unknown one, counts as
// cancellable.
bool referralCancellable(const QString& status) {
    static const QStringList closed = {QStringLiteral("CLOSED"), QStringLiteral("CANCELLED"),
                                       QStringLiteral("RESULT_PENDING"),
                                       QStringLiteral("SERVICE_COMPLETED")};
    return !closed.contains(status);
}

// No status stands in two tiles, so tileCount() counts a referral once at most. CANCELLED is in
// none of them, so the tiles need not add up to the number of all referrals.
const QList<ReferralTile>& referralTiles() {
    static const QList<ReferralTile> tiles = {
        {QStringLiteral("Awaiting patient"),
         {QStringLiteral("PATIENT_SELECTION_REQUIRED"), QStringLiteral("PATIENT_CONSENT_REQUIRED"),
          QStringLiteral("CONSENT_PENDING")}},
        {QStringLiteral("Sent / received"), {QStringLiteral("SENT"), QStringLiteral("RECEIVED")}},
        {QStringLiteral("Accepted / scheduled"),
         {QStringLiteral("ACCEPTED"), QStringLiteral("APPOINTMENT_SCHEDULED")}},
        {QStringLiteral("In progress"),
         {QStringLiteral("PATIENT_ARRIVED"), QStringLiteral("SERVICE_IN_PROGRESS"),
          QStringLiteral("SERVICE_COMPLETED")}},
        {QStringLiteral("Result pending"), {QStringLiteral("RESULT_PENDING")}},
        {QStringLiteral("Declined"), {QStringLiteral("DECLINED")}},
        {QStringLiteral("Closed"), {QStringLiteral("CLOSED")}},
    };
    return tiles;
}

// With SENT at 3 and RECEIVED at 2 the tile for both shows 5. A status that is missing from
// counts, or whose entry is no number, adds nothing.
qint64 tileCount(const Json& counts, const QStringList& statuses) {
    qint64 sum = 0;
    for (const QString& status : statuses) {
        const Json& n = jv(counts, status.toStdString());
        if (n.is_number())
            sum += static_cast<qint64>(n.get<double>());
    }
    return sum;
}

// Joins the parts into one line, such as "A · from B · to not chosen · 2025-03-04" for a referral
// without a destination object.
QString referralLine(const Json& referral) {
    const Json& destination = jv(referral, "destination");
    const QString to = destination.is_object() ? valueText(jv(destination, "providerName"))
                                               : QStringLiteral("not chosen");
    // Shown by its first ten characters, which in an ISO time are the date, with no change of time
    // zone.
    const QString updated = valueText(jv(referral, "updatedAt"));
    QString line = valueText(jv(jm(jv(referral, "patient")), "name")) + QStringLiteral(" · from ") +
                   valueText(jv(referral, "practitionerName")) + QStringLiteral(" · to ") + to +
                   QStringLiteral(" · ") +
                   (updated.isEmpty() ? QStringLiteral("—") : updated.left(10));
    if (!jv(referral, "actionRequired").is_null() &&
        !valueText(jv(referral, "actionRequired")).isEmpty())
        line += QStringLiteral(" · Action needed");
    return line;
}

// ---- Bookings ----

QString bookingsPath(const QString& status, const QString& date) {
    // With neither a status nor a date the bare path goes out, without any filter.
    QStringList parts;
    if (!status.isEmpty())
        parts << QStringLiteral("status=") + queryValue(status);
    if (!date.isEmpty())
        parts << QStringLiteral("date=") + queryValue(date);
    return joinQuery(QStringLiteral("/api/network-bookings"), parts);
}

} // namespace network
