/*
 * Turns JSON replies into the words, figures and printable HTML of the shift pages, keeping no
 * changing state, so calls need no order. Fields are mostly reduced to text by txt, while times
 * pass through one private reader, instant, which moves them to local time before an hour or a day
 * is taken from them. Input that does not read ends as empty text, a dash or a zero instead of an
 * error. The two HTML builders rest on these smaller functions and put the data through esc as
 * they join it to the markup.
 */
#include "screens/operations/shifts_rules.h"

#include "kit/common.h"
#include "kit/web_kit.h"
#include "kit/words.h"

#include <cmath>

namespace shiftrules {
namespace {

// Only a string can be an instant: a JSON number gives nothing, even if it was meant as a
// timestamp. The result is already in local time, so callers take the hour or date from it
// directly.
std::optional<QDateTime> instant(const Json& value) {
    if (!value.is_string())
        return std::nullopt;
    const QString t = QString::fromStdString(value.get<std::string>());
    auto at = parseIsoDateTime(t);
    if (!at)
        return std::nullopt;
    return at->toLocalTime();
}

QString esc(const QString& text) {
    return WebKit::_htmlEsc(text);
}

// Pads to two digits with zeros: 7 gives "07", and a longer number is left whole.
QString two(int n) {
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

} // namespace

QString txt(const Json& value) {
    return value.is_null() ? QString() : jsonText(value);
}

// Midnight comes back from timeOfDay as "00:00", which is not empty, so the dashes stand only for
// a time that did not read.
QString hm(const Json& value) {
    const QString t = timeOfDay(value);
    return t.isEmpty() ? QStringLiteral("--") : t;
}

QString timeOfDay(const Json& value) {
    const auto at = instant(value);
    // Seconds are dropped, not rounded: 14:05:59 gives 14:05.
    return at ? two(at->time().hour()) + QLatin1Char(':') + two(at->time().minute()) : QString();
}

QString hms(const QDateTime& at) {
    const QTime t = at.time();
    return two(t.hour()) + QLatin1Char(':') + two(t.minute()) + QLatin1Char(':') + two(t.second());
}

// Ten characters are taken as a plain calendar date with no zone, so "2026-03-10" stays 10 March
// on any machine. Other text goes through instant and may land on another day: 22:30 UTC on 10
// March is 11 March where local time is UTC+3.
QString day(const Json& value) {
    QDate date;
    if (value.is_string()) {
        const QString t = QString::fromStdString(value.get<std::string>());
        if (t.size() == 10)
            date = QDate::fromString(t, Qt::ISODate);
        else if (auto at = instant(value))
            date = at->date();
    }
    // This must come before the lookup below: an invalid date has day of week 0, which would index
    // the list at -1.
    if (!date.isValid())
        return {};
    static const QStringList days = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                     "Friday", "Saturday", "Sunday"};
    // Qt counts Monday as 1 and Sunday as 7, so Tuesday (2) reads index 1.
    return days[date.dayOfWeek() - 1] + QStringLiteral(", ") + dayDate(date);
}

QString alertText(const Json& alert) {
    QString message = js(alert, "message");
    const QString id = txt(jv(alert, "department_id"));
    const QString name = js(alert, "department_name");
    // An empty id has to be kept out, since replacing an empty string would insert the name
    // between all the characters of the message. When the name is missing the id stays in the
    // text. The replacement covers each place where the id occurs.
    if (!id.isEmpty() && !name.isEmpty() && jv(alert, "department_name").is_string())
        message.replace(id, name);
    return message;
}

// "A_B_C" becomes "A B_C"; a status without an underscore comes back unchanged.
QString statusWord(const QString& status) {
    QString s = status;
    const int at = s.indexOf(QLatin1Char('_'));
    if (at >= 0)
        s[at] = QLatin1Char(' ');
    return s;
}

QString bannerText(int notes) {
    return QString::number(notes) + QStringLiteral(" handover note") +
           (notes == 1 ? QString() : QStringLiteral("s")) +
           QStringLiteral(" from the previous shift");
}

// Compares each rule with the whole live list. Ids and roles are compared as text, so a department
// id of 7 matches "7". Rules keep their order, and live records that no rule names give no row.
QList<Json> coverageRows(const Json& rules, const Json& liveStaff) {
    const JsonList live = jl(liveStaff);
    QList<Json> out;
    for (const Json& rule : jl(rules)) {
        double active = 0;
        for (const Json& l : live)
            if (txt(jv(l, "department_id")) == txt(jv(rule, "department_id")) &&
                txt(jv(l, "role")) == txt(jv(rule, "role")))
                active = jn(jv(l, "active_count"));
        const Json& name = jv(rule, "department_name");
        // Only a null name falls back to the department id; an empty name is kept as it is. The
        // texts become std::string because the JSON type takes those for its strings.
        out.push_back(
            Json{{"dept", name.is_null() ? Json(txt(jv(rule, "department_id")).toStdString())
                                         : Json(txt(name).toStdString())},
                 {"role", txt(jv(rule, "role")).toStdString()},
                 {"required", jn(jv(rule, "minimum_required"))},
                 {"active", active}});
    }
    return out;
}

Bar coverageBar(double required, double active) {
    Bar b;
    b.met = active >= required;
    // A requirement of zero or less gives a full bar and also avoids dividing by zero. Otherwise 3
    // of 4 gives 0.75, and 5 of 4 is held at 1.0, so overstaffing does not overrun the track.
    b.fill = required <= 0 ? 1.0 : std::clamp(active / required, 0.0, 1.0);
    b.color = b.met ? QColor(0x16, 0xA3, 0x4A) : QColor(0xDC, 0x26, 0x26);
    return b;
}

// Returns at the first row with the status, so a second row with the same status is not added. The
// status must match exactly, including case.
qint64 attendanceCount(const QList<Json>& rows, const QString& status) {
    for (const Json& r : rows)
        if (js(r, "attendance_status") == status)
            return std::llround(jn(jv(r, "count")));
    return 0;
}

QString money(const Json& value) {
    double n = 0;
    if (value.is_number()) {
        n = value.get<double>();
    } else if (value.is_string()) {
        bool ok = false;
        // Text must be a plain number once the spaces around it are trimmed: "1,200" fails to
        // parse and counts as 0. The isfinite test is needed because "inf" and "nan" do parse, and
        // rounding them has no meaningful result.
        const double d = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
        n = ok && std::isfinite(d) ? d : 0;
    }
    const long long whole = std::llround(n); // halves away from zero
    QString digits = QString::number(whole < 0 ? -whole : whole);
    // Works from the right so that earlier insertions do not shift the later positions: 1234567
    // becomes "1234,567" at 4, then "1,234,567" at 1. The sign is left out until the end,
    // otherwise -123 would gain a comma straight after the minus.
    for (int i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    return whole < 0 ? QLatin1Char('-') + digits : digits;
}

QString shiftLabel(const QString& shiftType) {
    if (shiftType == QLatin1String("MORNING"))
        return QStringLiteral("Morning (7am-1pm)");
    if (shiftType == QLatin1String("AFTERNOON"))
        return QStringLiteral("Afternoon (1pm-7pm)");
    if (shiftType == QLatin1String("NIGHT"))
        return QStringLiteral("Night (7pm-7am)");
    return shiftType;
}

QString dateTime(const Json& value) {
    const auto at = instant(value);
    return at ? dayDateTime(*at) : QString();
}

// An empty name counts as missing, just like null. The text returned is not escaped; handoverHtml
// does that.
QString person(const Json& report, const char* nameKey, const char* idKey) {
    const QString name = txt(jv(report, nameKey));
    if (!name.isEmpty())
        return name;
    const QString id = txt(jv(report, idKey));
    return id.isEmpty() ? QStringLiteral("—") : id;
}

// Builds the page from top to bottom as one string. The patient table is left out when there are
// no patients, and the notes section when the notes are null or absent.
QString handoverHtml(const Json& report) {
    const JsonList patients = jl(jv(report, "patientSummaries"));
    QString html =
        QStringLiteral("<html><head><meta charset=\"utf-8\"></head>"
                       "<body style=\"font-family:Arial;font-size:12px;padding:20px;\">"
                       "<h1 style=\"font-size:16px;\">Clinical Shift Handover Report</h1>");
    html += QStringLiteral("<p style=\"color:#666;\">Date: ") +
            esc(dayDateOf(txt(jv(report, "shiftDate")))) + QStringLiteral(" | Shift: ") +
            esc(shiftLabel(txt(jv(report, "shiftType")))) + QStringLiteral("</p>");
    html += QStringLiteral("<p style=\"color:#666;\">Handed over by: ") +
            esc(person(report, "handoverByName", "handoverByUserId")) + QStringLiteral(" | To: ") +
            esc(person(report, "handoverToName", "handoverToUserId")) + QStringLiteral("</p>");
    auto cell = [](const Json& s, const char* key) {
        const QString v = txt(jv(s, key));
        return QStringLiteral("<td style=\"border:1px solid #ccc;padding:6px;\">") +
               esc(v.isEmpty() ? QStringLiteral("—") : v) + QStringLiteral("</td>");
    };
    if (!patients.isEmpty()) {
        html += QStringLiteral("<h2 style=\"font-size:14px;\">Patient Summaries</h2>"
                               "<table style=\"width:100%;border-collapse:collapse;\"><tr>"
                               "<th>Patient</th><th>Key Issues</th><th>Pending Actions</th>"
                               "<th>Alerts</th></tr>");
        for (const Json& s : patients) {
            // The patient's cell falls back to the id and, with neither present, stays blank; the
            // other three cells show a dash when empty.
            QString name = txt(jv(s, "patientName"));
            if (name.isEmpty())
                name = txt(jv(s, "patientId"));
            html += QStringLiteral("<tr><td style=\"border:1px solid #ccc;padding:6px;\">") +
                    esc(name) + QStringLiteral("</td>") + cell(s, "keyIssues") +
                    cell(s, "pendingActions") + cell(s, "alerts") + QStringLiteral("</tr>");
        }
        html += QStringLiteral("</table>");
    }
    // The key is checked first because reading an absent key from a const JSON object with [] is
    // undefined. Notes that are an empty string still print their heading.
    if (report.is_object() && report.contains("generalNotes") && !report["generalNotes"].is_null())
        html += QStringLiteral("<h2 style=\"font-size:14px;\">General Notes</h2><p>") +
                esc(txt(report["generalNotes"])) + QStringLiteral("</p>");
    return html + QStringLiteral("</body></html>");
}

// Gathers the rows of the three breakdowns first, then joins header, figures, tables and signature
// boxes in print order.
QString summarySheetHtml(const Json& reply, const SheetContext& x) {
    const Json summary = jm(jv(reply, "summary"));
    const Json breakdowns = jm(jv(reply, "breakdowns"));
    // Gives text that is already escaped, so the callers below add it without esc; a second pass
    // would turn "&amp;" into "&amp;amp;".
    auto figure = [&](const char* key) {
        const Json& v = jv(summary, key);
        return v.is_null() ? QStringLiteral("0") : esc(txt(v));
    };
    const QString head =
        QStringLiteral("text-align:left;padding:4px;border-bottom:2px solid #000;");
    const QString td = QStringLiteral("padding:4px;border-bottom:1px solid #ddd;");
    // Escapes the title, headings and cells itself, so callers hand over raw text. The exception
    // is foot, which is added as it stands and must be finished HTML rows. With no rows, one line
    // carries the empty text beside a blank cell.
    auto table = [&](const QString& title, const QString& a, const QString& b,
                     const QList<QPair<QString, QString>>& rowsOf, const QString& empty,
                     const QString& foot) {
        QString t = QStringLiteral("<h3>") + esc(title) +
                    QStringLiteral("</h3><table style=\"width:100%;border-collapse:collapse;\"><tr>"
                                   "<th style=\"") +
                    head + QStringLiteral("\">") + esc(a) + QStringLiteral("</th><th style=\"") +
                    head + QStringLiteral("\">") + esc(b) + QStringLiteral("</th></tr>");
        if (rowsOf.isEmpty())
            t += QStringLiteral("<tr><td style=\"") + td + QStringLiteral("\">") + esc(empty) +
                 QStringLiteral("</td><td style=\"") + td + QStringLiteral("\"></td></tr>");
        for (const auto& [l, r] : rowsOf)
            t += QStringLiteral("<tr><td style=\"") + td + QStringLiteral("\">") + esc(l) +
                 QStringLiteral("</td><td style=\"") + td + QStringLiteral("\">") + esc(r) +
                 QStringLiteral("</td></tr>");
        return t + foot + QStringLiteral("</table>");
    };
    QList<QPair<QString, QString>> visits, payments, referrals;
    for (const Json& v : jl(jv(breakdowns, "visitsByType")))
        visits.append({txt(jv(v, "type")), txt(jv(v, "count"))});
    // Amounts go through money, so a missing one prints as 0, whereas a missing count in the other
    // two tables prints as blank.
    for (const Json& p : jl(jv(breakdowns, "paymentsByMethod")))
        payments.append({txt(jv(p, "method")), money(jv(p, "amount"))});
    for (const Json& r : jl(jv(breakdowns, "referralsByStatus")))
        referrals.append({txt(jv(r, "status")).toLower(), txt(jv(r, "count"))});
    // The total is the summary's own figure, not a sum of the payment rows, and the same text
    // serves the header line and the table's foot. Without payment rows there is no foot, so the
    // table shows only its empty text.
    const QString total = money(jv(summary, "paymentsCollected"));
    const QString foot = payments.isEmpty()
                             ? QString()
                             : QStringLiteral("<tr><td style=\"") + td +
                                   QStringLiteral("\"><b>Total</b></td><td style=\"") + td +
                                   QStringLiteral("\"><b>") + esc(total) +
                                   QStringLiteral("</b></td></tr>");
    const QString line = QStringLiteral("height:60px;border-bottom:1px dashed #000;");
    QString html = QStringLiteral("<html><head><meta charset=\"utf-8\"></head>"
                                  "<body style=\"font-family:sans-serif;padding:20px;\">"
                                  "<h1>Daily Shift Handover Report</h1>");
    html += QStringLiteral("<p>Site: ") +
            esc(x.siteName.isEmpty() ? QStringLiteral("Current Site") : x.siteName) +
            QStringLiteral(" | Date: ") + esc(dayDateOf(x.date)) + QStringLiteral(" | Shift: ") +
            esc(x.shiftLabel) + QStringLiteral(" (") + esc(x.start) + QStringLiteral(" - ") +
            esc(x.end) + QStringLiteral(")</p>");
    html += QStringLiteral("<p>Generated by: ") + esc(x.userName) + QStringLiteral(" on ") +
            esc(dayDateTime(x.now)) + QStringLiteral("</p>");
    html += QStringLiteral("<p>Patients Registered: ") + figure("patientsRegistered") +
            QStringLiteral(" | Visits Created: ") + figure("visitsCreated") +
            QStringLiteral(" | Referrals Made: ") + figure("referralsMade") +
            QStringLiteral(" | Payments Collected: ") + esc(total) +
            QStringLiteral(" UGX | Incidents Reported: ") + figure("incidentsReported") +
            QStringLiteral("</p>");
    html += table(QStringLiteral("Visits Breakdown"), QStringLiteral("Visit Type"),
                  QStringLiteral("Count"), visits, QStringLiteral("No visits recorded"), {});
    html += table(QStringLiteral("Payments Breakdown"), QStringLiteral("Method"),
                  QStringLiteral("Amount (UGX)"), payments, QStringLiteral("No payments recorded"),
                  foot);
    html += table(QStringLiteral("Referrals & Bookings Status"), QStringLiteral("Status"),
                  QStringLiteral("Count"), referrals, QStringLiteral("No referrals recorded"), {});
    html +=
        QStringLiteral("<table style=\"width:100%;margin-top:48px;\"><tr>"
                       "<td style=\"width:50%;\"><b>Outgoing Staff Signature</b><div style=\"") +
        line + QStringLiteral("\"></div>") + esc(x.userName) +
        QStringLiteral("</td><td><b>Incoming Staff Signature</b><div style=\"") + line +
        QStringLiteral("\"></div>Name: ________________________</td></tr></table>");
    return html + QStringLiteral("</body></html>");
}

} // namespace shiftrules
